/*
 * Drives stream endpoints over real loopback TCP connections, from connect, offer and accept
 * through data exchange to orderly or abortive release, and checks states, events and buffer
 * counts along the way. An endpoint, its queues and its event log travel together as a Side.
 * Buffers leave the free queue to be sent or filled, turn up in the send-return or received queue,
 * and go back to the free queue by hand. Asynchronous steps are waited for with pumpUntil, or
 * eventually when a notifier thread is running. The framing part sends known byte strings in small
 * pieces and compares the received buffers with the messages the rule should cut out.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/core/lib_memory.h"
#include "net/net_stream.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

// An empty queue yields null, which ends the loop in drain and fails the assertion in sendText.
NetStreamBuffer* takeStream(LibQueue* q) { return NetBuffer_AsStream(NetBuffer_Take(q)); }

// Built from pointer and length, so zero bytes inside a message survive the comparison.
std::string bytesOf(NetStreamBuffer* b) { return std::string(reinterpret_cast<const char*>(NetBuffer_Data(b)), b->length); }

// Idle events depend on how often the endpoints were pumped, so exact event lists are compared
// without them.
std::vector<uint32_t> withoutIdle(const std::vector<uint32_t>& events) {
    std::vector<uint32_t> kept;
    for (uint32_t e : events)
        if (e != kNetEventIdle) kept.push_back(e);
    return kept;
}

// Makes the prefix for the length rule. The number counts its own four bytes too: 9 announces the
// prefix plus the five bytes of "hello".
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);  // the framing reads the machine's own order
    return s;
}

class StreamTest : public TransportTest {
protected:
    // Holds references to queues and a log that the fixture hands out, so a copied Side still
    // works on the same queues, log and endpoint.
    struct Side {
        Queues& q;
        EventLog& log;
        NetEndpoint* ep;
    };

    void TearDown() override {
        // The endpoints were opened with pointers to the queues and logs of the base fixture, so
        // they are closed before its own teardown runs.
        for (NetEndpoint* ep : streams) NetEndpoint_CloseStream(ep);
        streams.clear();
        TransportTest::TearDown();
    }

    // Sending and receiving draw on the same pool here: sendText takes its buffers from
    // freeReceive, where the endpoint also finds room for incoming data. The buffer count
    // therefore limits both directions together.
    Side open(uint32_t buffers = 8, uint32_t capacity = 256) {
        Queues& q = queues();
        EventLog& log = newLog();
        EXPECT_EQ(NetBuffer_AddToPool(&q.freeReceive, kNetBufferStream, buffers, capacity), 0);
        NetEndpoint* ep = NetEndpoint_OpenStream(kNetworkTcpIp, &log, EventLog::proc, &q.sendReturn, &q.freeReceive,
                                                 &q.received, &q.expedited);
        EXPECT_NE(ep, nullptr);
        streams.push_back(ep);
        return Side{q, log, ep};
    }

    // The capacity matters more than in open, because it bounds the longest message that can
    // arrive in one piece. Longer lines are split, while a longer length prefix breaks the
    // connection.
    Side openFramed(const NetFramingRule& rule, uint32_t buffers, uint32_t capacity) {
        Queues& q = queues();
        EventLog& log = newLog();
        EXPECT_EQ(NetBuffer_AddToPool(&q.freeReceive, kNetBufferStream, buffers, capacity), 0);
        NetEndpoint* ep = NetEndpoint_OpenFramed(kNetworkTcpIp, &log, EventLog::proc, rule, &q.sendReturn,
                                                 &q.freeReceive, &q.received, &q.expedited);
        EXPECT_NE(ep, nullptr);
        streams.push_back(ep);
        return Side{q, log, ep};
    }

    // A listener on 127.0.0.1 and a free port, which `where` receives.
    Side listenOnLoopback(NetworkAddress* where) {
        Side listener = open(1, 16);
        *where = loopback();
        // Listen writes the port it was given back into the address, which callers then use as the
        // target of Connect.
        EXPECT_EQ(NetEndpoint_Listen(listener.ep, where), 0);
        EXPECT_NE(portNumber(*where), 0);
        return listener;
    }

    // A listener on 127.0.0.1, a client connected to it and the accepted end.
    struct Pair {
        Side client;
        Side server;
    };
    // Both ends must be idle on entry. Each call opens a fresh listener that stays in streams
    // until teardown, so a test may call this again after unbinding its two ends. The result
    // repeats the arguments and can be ignored.
    Pair connectPair(Side client, Side server) {
        NetworkAddress where;
        Side listener = listenOnLoopback(&where);
        EXPECT_EQ(NetEndpoint_Connect(client.ep, nullptr, &where, 0), 0);
        // Accept before an offer has arrived would fail with kNetErrState, so the listener's state
        // is awaited first.
        EXPECT_TRUE(pumpUntil([&] { return NetEndpoint_GetState(listener.ep) == kNetStateOffered; }));
        EXPECT_EQ(NetEndpoint_Accept(listener.ep, server.ep), 0);
        EXPECT_EQ(NetEndpoint_GetState(listener.ep), kNetStateListening);
        EXPECT_TRUE(pumpUntil([&] { return NetEndpoint_GetState(client.ep) == kNetStateBound; }));
        return Pair{client, server};
    }

    // Needs a free buffer at least as large as the text. After a successful send the buffer
    // belongs to the endpoint until it shows up in sendReturn. A failed ASSERT leaves this helper
    // but not the test that called it.
    void sendText(Side& from, const std::string& bytes) {
        NetStreamBuffer* b = takeStream(&from.q.freeReceive);
        ASSERT_NE(b, nullptr);
        ASSERT_LE(bytes.size(), b->capacity);
        std::memcpy(NetBuffer_Data(b), bytes.data(), bytes.size());
        b->length = uint32_t(bytes.size());
        ASSERT_EQ(NetEndpoint_SendStream(from.ep, b), 0);
    }

    // Sent buffers come back to the sender's pool.
    static void recycleSent(Side& s) { Queue_MoveAll(&s.q.freeReceive, &s.q.sendReturn); }

    // Received buffers as text, in order, back into the pool.
    static std::vector<std::string> drain(Side& s) {
        std::vector<std::string> got;
        while (NetStreamBuffer* b = takeStream(&s.q.received)) {
            // The bytes are copied before the buffer goes back to the pool, where it may be filled
            // again.
            got.push_back(bytesOf(b));
            Queue_Enqueue(&s.q.freeReceive, &b->header.link);
        }
        return got;
    }

    // TCP keeps the order of bytes but not the borders between sends, so unframed text is compared
    // only after joining the pieces.
    static std::string joined(const std::vector<std::string>& parts) {
        std::string all;
        for (const std::string& p : parts) all += p;
        return all;
    }

    // Endpoints that TearDown will close. A test that closes one itself must also remove it from
    // here, or it would be closed twice.
    std::vector<NetEndpoint*> streams;
};

TEST_F(StreamTest, ConnectAcceptAndExchangeBothWays) {
    Side client = open();
    Side server = open();
    Pair p = connectPair(client, server);
    EXPECT_EQ(p.server.log.count(kNetEventConnected), 1);
    EXPECT_EQ(p.client.log.count(kNetEventConnected), 1);

    NetworkAddress clientLocal, clientRemote, serverLocal, serverRemote;
    ASSERT_EQ(NetEndpoint_GetStreamAddresses(client.ep, &clientLocal, &clientRemote), 0);
    ASSERT_EQ(NetEndpoint_GetStreamAddresses(server.ep, &serverLocal, &serverRemote), 0);
    // What one end calls its local address must be the remote address of the other.
    EXPECT_EQ(text(clientLocal), text(serverRemote));
    EXPECT_EQ(text(clientRemote), text(serverLocal));

    sendText(client, "hello server");
    sendText(server, "hello client");
    ASSERT_TRUE(pumpUntil([&] { return !Queue_IsEmpty(&server.q.received) && !Queue_IsEmpty(&client.q.received); }));
    EXPECT_EQ(joined(drain(server)), "hello server");
    EXPECT_EQ(joined(drain(client)), "hello client");
    EXPECT_EQ(client.log.count(kNetEventSent), 1);
    // The sent buffer waits here until someone recycles it; it does not return to the free queue
    // by itself.
    EXPECT_EQ(Queue_Count(&client.q.sendReturn), 1u);
}

TEST_F(StreamTest, RefusedOfferAndClosedPortDisconnectTheClient) {
    NetworkAddress where;
    Side listener = listenOnLoopback(&where);
    Side client = open();
    ASSERT_EQ(NetEndpoint_Connect(client.ep, nullptr, &where, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return NetEndpoint_GetState(listener.ep) == kNetStateOffered; }));
    EXPECT_EQ(listener.log.count(kNetEventOffered), 1);
    // A null endpoint refuses the offer. The client is then disconnected, while the listener
    // listens on and has no remote address any more.
    ASSERT_EQ(NetEndpoint_Accept(listener.ep, nullptr), 0);
    EXPECT_EQ(NetEndpoint_GetState(listener.ep), kNetStateListening);
    NetworkAddress remote;
    EXPECT_EQ(NetEndpoint_GetStreamAddresses(listener.ep, nullptr, &remote), 0);
    EXPECT_TRUE(NetAddr_IsEmpty(&remote));
    EXPECT_TRUE(pumpUntil([&] { return client.log.count(kNetEventDisconnected) == 1; }));
    EXPECT_EQ(NetEndpoint_GetState(client.ep), kNetStateDisconnected);
    EXPECT_EQ(NetEndpoint_Accept(listener.ep, nullptr), kNetErrState);  // nothing offered

    // Nothing listens once the listener is gone: refused at once, or disconnected soon after.
    NetEndpoint_CloseStream(listener.ep);
    streams.erase(std::find(streams.begin(), streams.end(), listener.ep));
    Side late = open();
    // A connect without a time-out may fail in the call or be reported later by an event. The two
    // paths end in different states: idle after an immediate refusal, disconnected after the
    // event.
    const LibStatus r = NetEndpoint_Connect(late.ep, nullptr, &where, 0);
    if (r == 0) {
        EXPECT_TRUE(pumpUntil([&] { return late.log.count(kNetEventDisconnected) == 1; }));
        EXPECT_EQ(NetEndpoint_GetState(late.ep), kNetStateDisconnected);
    } else {
        EXPECT_EQ(r, kNetErrRefused);
        EXPECT_EQ(NetEndpoint_GetState(late.ep), kNetStateIdle);
    }
}

TEST_F(StreamTest, ConnectWithATimeOutWaitsForTheConnection) {
    NetworkAddress where;
    [[maybe_unused]] Side listener = listenOnLoopback(&where);  // kept open for the connection
    Side client = open();
    NetworkAddress local = loopback();
    // The kernel completes the connection before anyone accepts it.
    ASSERT_EQ(NetEndpoint_Connect(client.ep, &local, &where, 60000), 0);
    // Nothing is pumped in between: Connect did the waiting, so the state and the logged event are
    // already in place.
    EXPECT_EQ(NetEndpoint_GetState(client.ep), kNetStateBound);
    EXPECT_EQ(client.log.count(kNetEventConnected), 1);
    EXPECT_NE(portNumber(local), 0);
    NetworkAddress bound;
    ASSERT_EQ(NetEndpoint_GetStreamAddresses(client.ep, &bound, nullptr), 0);
    EXPECT_EQ(text(bound), text(local));
}

TEST_F(StreamTest, OperationsRefusedInTheWrongState) {
    Side s = open();
    NetStreamBuffer* b = takeStream(&s.q.freeReceive);
    b->length = 1;
    // A refused send leaves the buffer with the caller, which is why the same one is tried again
    // on the listener and then queued as free by hand.
    EXPECT_EQ(NetEndpoint_SendStream(s.ep, b), kNetErrState);
    EXPECT_EQ(NetEndpoint_Disconnect(s.ep), kNetErrState);
    // Filled in beforehand so that the checks below prove the failing call empties both addresses.
    NetworkAddress local = loopback(1234), remote = loopback(1);
    EXPECT_EQ(NetEndpoint_GetStreamAddresses(s.ep, &local, &remote), kNetErrState);
    EXPECT_TRUE(NetAddr_IsEmpty(&local));
    EXPECT_TRUE(NetAddr_IsEmpty(&remote));
    NetworkAddress where = loopback();
    ASSERT_EQ(NetEndpoint_Listen(s.ep, &where), 0);
    EXPECT_EQ(NetEndpoint_SendStream(s.ep, b), kNetErrState);  // a listener carries no data
    EXPECT_EQ(NetEndpoint_Connect(s.ep, nullptr, &where, 0), kNetErrState);
    Queue_Enqueue(&s.q.freeReceive, &b->header.link);
    EXPECT_EQ(NetEndpoint_OpenStream(kNetworkAppleTalk, nullptr, nullptr, &s.q.sendReturn, &s.q.freeReceive,
                                     &s.q.received, &s.q.expedited),
              nullptr);
}

TEST_F(StreamTest, OrderlyReleaseOnBothSidesAndAbortiveUnbind) {
    Side client = open();
    Side server = open();
    connectPair(client, server);
    // Disconnect ends the client's sending direction alone; it stays in the releasing state and
    // can still receive until the server ends its side.
    ASSERT_EQ(NetEndpoint_Disconnect(client.ep), 0);
    EXPECT_EQ(NetEndpoint_GetState(client.ep), kNetStateReleasing);
    ASSERT_TRUE(pumpUntil([&] { return server.log.count(kNetEventPeerReleased) == 1; }));
    EXPECT_EQ(NetEndpoint_GetState(server.ep), kNetStatePeerReleased);
    EXPECT_EQ(NetEndpoint_Disconnect(server.ep), kNetErrState);
    // The side that was released may still send; the releasing side still receives.
    sendText(server, "last words");
    ASSERT_TRUE(pumpUntil([&] { return !Queue_IsEmpty(&client.q.received); }));
    EXPECT_EQ(joined(drain(client)), "last words");
    // Cleared so that the exact list below holds just what the unbind itself reports.
    server.log.clear();
    ASSERT_EQ(NetEndpoint_UnbindStream(server.ep, true), 0);
    EXPECT_EQ(withoutIdle(server.log.events()), (std::vector<uint32_t>{kNetEventReset}));
    EXPECT_EQ(NetEndpoint_GetState(server.ep), kNetStateIdle);
    ASSERT_TRUE(pumpUntil([&] { return client.log.count(kNetEventDisconnected) == 1; }));
    EXPECT_EQ(NetEndpoint_GetState(client.ep), kNetStateDisconnected);
    // An abort reaches the peer as a disconnect. An orderly release would have been logged as
    // kNetEventPeerReleased instead.
    EXPECT_EQ(client.log.count(kNetEventPeerReleased), 0);

    // Both ends can connect again; an abortive unbind disconnects the peer at once.
    ASSERT_EQ(NetEndpoint_UnbindStream(client.ep, false), 0);
    connectPair(client, server);
    server.log.clear();
    ASSERT_EQ(NetEndpoint_UnbindStream(client.ep, false), 0);
    ASSERT_TRUE(pumpUntil([&] { return server.log.count(kNetEventDisconnected) == 1; }));
    EXPECT_EQ(server.log.count(kNetEventPeerReleased), 0);
}

TEST_F(StreamTest, DisconnectWaitsUntilAHeldBackSendHasGoneOut) {
    // One buffer for each of the 128 sends, as none is recycled. The server's eight buffers of
    // 4096 bytes hold 32 KiB, so they must go round at least 256 times to take in the 8 MiB.
    Side client = open(128, 64 * 1024);
    Side server = open(8, 4096);
    connectPair(client, server);
    size_t got = 0;
    bool dataAfterRelease = false;
    // The reading happens inside the event handler because the test body is stuck in Disconnect
    // while the held-back data goes out. Without a reader there, the sends could not finish.
    server.log.onEvent = [&](uint32_t event) {
        if (event == kNetEventData) {
            dataAfterRelease = dataAfterRelease || server.log.count(kNetEventPeerReleased) > 0;
            got += joined(drain(server)).size();
        }
    };
    std::string block(64 * 1024, 'x');
    for (int i = 0; i < 128; ++i) sendText(client, block);
    // Loopback cannot take 8 MB at once: the rest waits for the reader.
    EXPECT_LT(client.log.count(kNetEventSent), 128);
    ASSERT_EQ(NetEndpoint_Disconnect(client.ep), 0);
    EXPECT_EQ(client.log.count(kNetEventSent), 128);
    ASSERT_TRUE(pumpUntil([&] { return server.log.count(kNetEventPeerReleased) == 1; }));
    EXPECT_EQ(got, 128u * block.size());
    EXPECT_FALSE(dataAfterRelease);
    // The handler captures locals of this test by reference, and closing the endpoints in teardown
    // happens after those are gone.
    server.log.onEvent = nullptr;
}

TEST_F(StreamTest, SendHandleSpreadsOverBuffersOrRefusesWhenDry) {
    Side client = open(4, 16);
    Side server = open(8, 256);
    connectPair(client, server);
    std::string message;
    for (int i = 0; i < 40; ++i) message += char('a' + i % 26);
    MemHandle h = Mem_NewHandleFromBytes(message.data(), message.size());
    // 40 bytes over buffers of 16 make 16 + 16 + 8, hence three sent events. The handle stays with
    // the caller, who sends it again below and disposes of it at the end.
    ASSERT_EQ(NetEndpoint_SendHandle(client.ep, nullptr, h), 0);
    EXPECT_EQ(client.log.count(kNetEventSent), 3);
    std::string got;
    ASSERT_TRUE(pumpUntil([&] {
        got += joined(drain(server));
        return got.size() >= message.size();
    }));
    EXPECT_EQ(got, message);

    // One buffer left cannot hold 40 bytes: nothing is sent and every buffer taken comes back.
    EXPECT_EQ(Queue_Count(&client.q.freeReceive), 1u);
    client.log.clear();
    EXPECT_EQ(NetEndpoint_SendHandle(client.ep, nullptr, h), kLibErrNoMemory);
    EXPECT_EQ(client.log.count(kNetEventNeedBuffers), 1);
    EXPECT_EQ(client.log.count(kNetEventSent), 0);
    EXPECT_EQ(Queue_Count(&client.q.freeReceive), 1u);

    MemHandle empty = Mem_NewHandle(0);
    // An empty handle counts as success and uses no buffer.
    EXPECT_EQ(NetEndpoint_SendHandle(client.ep, nullptr, empty), 0);
    EXPECT_EQ(client.log.count(kNetEventSent), 0);
    Mem_DisposeHandle(empty);
    Mem_DisposeHandle(h);
}

TEST_F(StreamTest, SendHandleOnADatagramEndpointRefusesWhatDoesNotFit) {
    Queues& q = queues();
    EventLog& log = newLog();
    NetEndpoint* sender = openDatagram(q, log, 2, 1492);
    bindLoopback(sender);
    Queues& rq = queues();
    EventLog& rlog = newLog();
    NetEndpoint* receiver = openDatagram(rq, rlog, 2, 2048);
    const NetworkAddress to = bindLoopback(receiver);

    // One byte too many: refused whole, the buffer back in the free queue, nothing sent.
    const std::string tooLong(1493, 'x');
    MemHandle h = Mem_NewHandleFromBytes(tooLong.data(), tooLong.size());
    // A datagram is not spread over buffers as a stream message is: the two free ones could hold
    // 2984 bytes together, yet 1493 bytes are refused because one holds 1492.
    EXPECT_EQ(NetEndpoint_SendHandle(sender, &to, h), kLibErrNoMemory);
    EXPECT_EQ(Queue_Count(&q.freeReceive), 2u);
    Mem_DisposeHandle(h);

    std::string exact(1492, 'y');
    // Distinct first and last bytes make a shifted or shortened payload show up in the comparison.
    exact[0] = 'a';
    exact[1491] = 'z';
    h = Mem_NewHandleFromBytes(exact.data(), exact.size());
    ASSERT_EQ(NetEndpoint_SendHandle(sender, &to, h), 0);
    ASSERT_TRUE(pumpUntil([&] { return !Queue_IsEmpty(&rq.received); }));
    NetDatagramBuffer* got = take(&rq.received);
    EXPECT_EQ(payload(got), exact);  // the first datagram to arrive is the whole one
    Queue_Enqueue(&rq.freeReceive, &got->header.link);
    Mem_DisposeHandle(h);
    (void)log;
    (void)rlog;
}

TEST_F(StreamTest, ConnectTimeOutToAFullBacklogUnbinds) {
    // A listener that never accepts, its backlog filled by raw connections.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With the smallest backlog, a few unaccepted connections are enough to leave further
    // connection attempts unanswered.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, since a connect that meets the full backlog would otherwise hang the test
        // here.
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    NetworkAddress where = loopback(ntohs(a.sin_port));
    Side client = open();
    EXPECT_EQ(NetEndpoint_Connect(client.ep, nullptr, &where, 300), kLibErrTimeout);
    // After the time-out the endpoint is unbound again: its state is zero and it has no local
    // address, though the connect had already begun.
    EXPECT_EQ(NetEndpoint_GetState(client.ep), 0u);
    NetworkAddress local;
    NetEndpoint_GetStreamAddresses(client.ep, &local, nullptr);
    EXPECT_TRUE(NetAddr_IsEmpty(&local));
    for (int f : fillers) ::close(f);
    ::close(listener);
}

// ---- Framing

struct FramingCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters and digits.
    const char* name;
    NetFramingRule rule;
    std::string wire;
    // One entry for each buffer expected in the received queue, including the parts of a message
    // too long for one buffer and any unfinished rest that the release flushes out.
    std::vector<std::string> messages;
};

class FramingTest : public StreamTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, MessagesSplitOverManySmallReadsArriveWhole) {
    const FramingCase& c = GetParam();
    Side client = open(4, 256);
    Side server = openFramed(c.rule, 16, 32);
    connectPair(client, server);
    // Three bytes at a time, each piece read before the next is sent.
    for (size_t at = 0; at < c.wire.size(); at += 3) {
        sendText(client, c.wire.substr(at, 3));
        ASSERT_TRUE(pumpUntil([&] { return client.log.count(kNetEventSent) == int(at / 3 + 1); }));
        // The client owns four buffers but sends up to 14 pieces, for 40 bytes, so each one must
        // be returned before the pool runs dry.
        recycleSent(client);
        for (int i = 0; i < 3; ++i) NetEndpoint_Idle();
    }
    ASSERT_EQ(NetEndpoint_Disconnect(client.ep), 0);  // a flush delivers what the rule leaves open
    ASSERT_TRUE(pumpUntil([&] { return server.log.count(kNetEventPeerReleased) == 1; }));
    EXPECT_EQ(drain(server), c.messages);
    EXPECT_EQ(server.log.count(kNetEventData), int(c.messages.size()));
    // After the drain the whole pool is back, so the framer holds on to no buffer.
    EXPECT_EQ(Queue_Count(&server.q.freeReceive), 16u);
}

// Expected cuts with server buffers of 32 bytes. Line ends at CR LF, LF or a lone CR, and "GH"
// comes out at the release; CrLf passes over a lone LF. Forty bytes fill one buffer and leave 8. A
// length of 2, less than the prefix itself, yields the bare four-byte prefix, just as 4 does.
// Strings with zero bytes carry explicit sizes, and the Procedure literals are broken after the
// escapes because "a" and "c" would be read as further hex digits.
const FramingCase kFramingCases[] = {
    {"Line", {kNetFrameLine, nullptr}, "ABC\r\nD\nEF\rGH", {"ABC\r\n", "D\n", "EF\r", "GH"}},
    {"CrLf", {kNetFrameCrLf, nullptr}, "one\ntwo\r\nthre\r\n", {"one\ntwo\r\n", "thre\r\n"}},
    {"Zero", {kNetFrameZero, nullptr}, std::string("ab\0cdefgh\0", 10), {std::string("ab\0", 3), std::string("cdefgh\0", 7)}},
    {"FullBuffer", {kNetFrameFullBuffer2, nullptr}, std::string(40, 'z'), {std::string(32, 'z'), std::string(8, 'z')}},
    {"Length",
     {kNetFrameLength, nullptr},
     le32(9) + "hello" + le32(2) + le32(4) + le32(6) + "ok",
     {le32(9) + "hello", le32(2), le32(4), le32(6) + "ok"}},
    {"LineLongerThanABuffer", {kNetFrameLine, nullptr}, std::string(40, 'q') + "\n", {std::string(32, 'q'), std::string(8, 'q') + "\n"}},
    {"Procedure",
     {0, [](void*, void*, const NetStreamBuffer* b, bool) -> int32_t {
          // The first byte counts the bytes that follow it.
          const uint8_t* d = reinterpret_cast<const uint8_t*>(b + 1);
          // Returns the full message length including the count byte, or -1 while that byte has
          // not arrived. A count of 2 gives 3, and a count of 0 gives a message of one byte. The
          // result may exceed what is there so far: the message with count 5 needs 6 bytes but is
          // cut after its first three.
          return b->length == 0 ? -1 : int32_t(d[0]) + 1;
      }},
     std::string("\x02" "ab" "\x05" "cdefg" "\x00", 10),
     {std::string("\x02" "ab", 3), std::string("\x05" "cdefg", 6), std::string(1, '\0')}},
};

INSTANTIATE_TEST_SUITE_P(Rules, FramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST_F(StreamTest, LengthPrefixLongerThanABufferBreaksTheConnectionOff) {
    Side client = open(4, 256);
    Side server = openFramed({kNetFrameLength, nullptr}, 8, 32);
    connectPair(client, server);
    // Seven good bytes, then a prefix announcing 1000 where a buffer holds 32. The complete first
    // message must still be delivered before the connection is broken off.
    sendText(client, le32(7) + "abc" + le32(1000) + std::string(20, 'j'));
    ASSERT_TRUE(pumpUntil([&] { return server.log.count(kNetEventDisconnected) == 1; }));
    EXPECT_EQ(drain(server), (std::vector<std::string>{le32(7) + "abc"}));
    EXPECT_EQ(NetEndpoint_GetState(server.ep), kNetStateDisconnected);
    EXPECT_EQ(Queue_Count(&server.q.freeReceive), 8u);  // nothing of the bad frame is kept
    EXPECT_TRUE(pumpUntil([&] { return client.log.count(kNetEventDisconnected) == 1; }));
    // The endpoint starts clean after an unbind.
    ASSERT_EQ(NetEndpoint_UnbindStream(server.ep, false), 0);
    ASSERT_EQ(NetEndpoint_UnbindStream(client.ep, false), 0);
    connectPair(client, server);
    // Leftover bytes of the bad frame would be taken for the start of this prefix, so its clean
    // arrival shows that the unbind emptied the framer.
    sendText(client, le32(6) + "ok");
    ASSERT_TRUE(pumpUntil([&] { return !Queue_IsEmpty(&server.q.received); }));
    EXPECT_EQ(drain(server), (std::vector<std::string>{le32(6) + "ok"}));
}

TEST_F(StreamTest, MessagesHeldForBuffersAreDeliveredBeforeTheRelease) {
    Side client = open(4, 256);
    Side server = openFramed({kNetFrameLine, nullptr}, 1, 64);
    connectPair(client, server);
    // Both lines go out in one send. With its single buffer the server can deliver neither, and
    // reports that it needs more.
    sendText(client, "ab\ncd\n");
    ASSERT_TRUE(pumpUntil([&] { return server.log.count(kNetEventNeedBuffers) >= 1; }));
    ASSERT_EQ(NetEndpoint_Disconnect(client.ep), 0);
    // Nothing is expected to happen, so there is no condition to wait for; a fixed number of idle
    // passes gives a premature data or release event the chance to appear.
    for (int i = 0; i < 20; ++i) NetEndpoint_Idle();
    EXPECT_EQ(server.log.count(kNetEventData), 0);
    EXPECT_EQ(server.log.count(kNetEventPeerReleased), 0);
    EXPECT_EQ(NetEndpoint_GetState(server.ep), kNetStateBound);  // keep reading: messages are pending

    ASSERT_EQ(NetBuffer_AddToPool(&server.q.freeReceive, kNetBufferStream, 2, 64), 0);
    ASSERT_TRUE(pumpUntil([&] { return server.log.count(kNetEventPeerReleased) == 1; }));
    EXPECT_EQ(drain(server), (std::vector<std::string>{"ab\n", "cd\n"}));
    // Other events may fall in between, so just these two kinds are kept: both messages must come
    // before the release.
    std::vector<uint32_t> order;
    for (uint32_t e : server.log.events())
        if (e == kNetEventData || e == kNetEventPeerReleased) order.push_back(e);
    EXPECT_EQ(order, (std::vector<uint32_t>{kNetEventData, kNetEventData, kNetEventPeerReleased}));
    EXPECT_EQ(NetEndpoint_GetState(server.ep), kNetStatePeerReleased);
}

class StreamThreadTest : public StreamTest {
protected:
    // Set in the constructor because the test framework runs it before SetUp.
    StreamThreadTest() { notifierThread = true; }
};

TEST_F(StreamThreadTest, FramedExchangeOnTheNotifierThread) {
    // Enough buffers for the twenty lines without recycling, whereas the server has 16 and depends
    // on drained ones coming back.
    Side client = open(24, 256);
    Side server = openFramed({kNetFrameLine, nullptr}, 16, 64);
    NetworkAddress where;
    Side listener = listenOnLoopback(&where);
    ASSERT_EQ(NetEndpoint_Connect(client.ep, nullptr, &where, 0), 0);
    ASSERT_TRUE(eventually([&] { return NetEndpoint_GetState(listener.ep) == kNetStateOffered; }));
    ASSERT_EQ(NetEndpoint_Accept(listener.ep, server.ep), 0);
    ASSERT_TRUE(eventually([&] { return NetEndpoint_GetState(client.ep) == kNetStateBound; }));
    for (int i = 0; i < 20; ++i) sendText(client, "line " + std::to_string(i) + "\n");
    std::vector<std::string> got;
    // Fewer buffers than lines: the idle pass resumes the framer once drained buffers are back.
    ASSERT_TRUE(pumpUntil([&] {
        // The notifier thread works on the same queues, so the global lock is held while drain
        // moves buffers between them.
        Lib_LockGlobal();
        for (std::string& m : drain(server)) got.push_back(m);
        Lib_UnlockGlobal();
        return got.size() == 20;
    }));
    // The assertion above guarantees twenty entries, so the index stays in range, and the
    // comparison also proves the order.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], "line " + std::to_string(i) + "\n");
    ASSERT_EQ(NetEndpoint_UnbindStream(client.ep, false), 0);
    EXPECT_TRUE(eventually([&] { return server.log.count(kNetEventDisconnected) == 1; }));
}

}  // namespace
