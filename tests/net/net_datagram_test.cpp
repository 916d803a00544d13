/*
 * Exercises datagram endpoints over real loopback sockets: binding, sending, receiving,
 * unreachable reports, options and unbinding. A buffer is taken from an owner's freeReceive queue,
 * filled and sent, and comes back on sendReturn; at the other end an arrival fills a buffer from
 * that owner's freeReceive and lands on received, from which drain recycles it. Each owner's
 * EventLog records what its endpoint reports, so a test can check both where buffers end up and
 * which events were raised. Without a notifier thread, traffic moves while the test pumps; with
 * one, the test only waits. A full socket is played by a replacement socket layer, which has to be
 * applied before the endpoints are opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/net_socket.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

// A port on 127.0.0.1 that nothing listens on: bound once, then released.
uint16_t closedPort() {
    platform::DatagramSockets& s = platform::systemDatagramSockets();
    const int fd = s.open();
    platform::Ipv4Address bound;
    // Asking for port 0 lets the system pick a free port, and the bind reports its choice through
    // bound.
    EXPECT_EQ(s.bind(fd, platform::Ipv4Address{host(127, 0, 0, 1), 0}, &bound), 0);
    // Once the socket is closed, a datagram sent to this port on loopback is answered with "port
    // unreachable", which the report tests rely on.
    s.close(fd);
    // The two bytes are joined high byte first, so the result does not depend on the machine's
    // byte order: bytes 0x1F, 0x90 give 0x1F90 = 8080.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&bound.port);
    return uint16_t(b[0] << 8 | b[1]);
}

// Loopback always has room, so a full socket is played by answering "would block" for a while.
class FlowControlledSockets : public platform::DatagramSockets {
public:
    platform::SocketStatus sendTo(int fd, const platform::Ipv4Address& to, const void* data, size_t length) override {
        // These refusals come first and return early, so they do not use up blockAfter.
        if (blockedSends > 0) {
            --blockedSends;
            return platform::SocketStatus::WouldBlock;
        }
        // The post-decrement does the counting. With 5, five sends pass while the value falls to
        // 0, the sixth sees 0 and is refused, and the value is left at -1, which switches the
        // check off again.
        if (blockAfter >= 0 && blockAfter-- == 0) return platform::SocketStatus::WouldBlock;
        return DatagramSockets::sendTo(fd, to, data, length);
    }
    // The next this many sends are refused. It counts down to 0, so a test can also read how many
    // refusals were used.
    std::atomic<int> blockedSends{0};
    std::atomic<int> blockAfter{-1};  // this many more sends go out, then one is refused
};

class DatagramTest : public TransportTest {
protected:
    FlowControlledSockets flowSockets;  // outlives the endpoints bound with it

    // One endpoint bound to 127.0.0.1, with its queues and its owner's log.
    struct Peer {
        // The queues and the log are held by reference, so a Peer can be returned by value while
        // the test and the endpoint go on using the same ones.
        Queues& q;
        EventLog& log;
        NetEndpoint* ep;
        NetworkAddress addr;
    };
    // buffers is the size of the endpoint's pool and capacity the bytes each buffer holds. With 0
    // buffers the peer has to ask for some before it can receive.
    Peer peer(uint32_t buffers = 8, uint32_t capacity = 256) {
        Queues& q = queues();
        EventLog& log = newLog();
        NetEndpoint* ep = openDatagram(q, log, buffers, capacity);
        return Peer{q, log, ep, bindLoopback(ep)};
    }

    // Sends one datagram from `from` and returns its buffer once it has come back.
    void sendFrom(NetEndpoint* from, Queues& q, const NetworkAddress& to, const std::string& bytes) {
        // The sender draws on the same pool it receives into. A sent buffer comes back on
        // sendReturn and is not put back here, so a test's pool must cover all its sends. A failed
        // ASSERT ends only this helper, not the calling test.
        NetDatagramBuffer* b = take(&q.freeReceive);
        ASSERT_NE(b, nullptr);
        fill(b, to, bytes);
        ASSERT_EQ(NetEndpoint_SendDatagram(from, b), 0);
    }
    // Datagrams received so far, as text, returning their buffers to the free queue.
    std::vector<std::string> drain(Queues& q) {
        std::vector<std::string> got;
        while (NetDatagramBuffer* b = take(&q.received)) {
            // The text is copied out before the buffer is queued as free, because from then on the
            // endpoint may fill it again.
            got.push_back(payload(b));
            Queue_Enqueue(&q.freeReceive, &b->header.link);
        }
        return got;
    }
};

class DatagramThreadTest : public DatagramTest {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp, so the choice is already made
    // when the fixture is set up.
    DatagramThreadTest() { notifierThread = true; }
};

}  // namespace

TEST_F(DatagramTest, BindToPortZeroReportsTheChosenPort) {
    Queues& q = queues();
    EventLog& log = newLog();
    NetEndpoint* ep = openDatagram(q, log);
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(log.events(), (std::vector<uint32_t>{kNetEventCreated, kNetEventReset}));
    EXPECT_EQ(NetEndpoint_GetState(ep), kNetStateIdle);
    NetworkAddress bound;
    // An endpoint that is not bound has no address to give: the query fails and the record is
    // empty.
    EXPECT_EQ(NetEndpoint_GetBoundAddress(ep, &bound), kNetErrState);
    EXPECT_TRUE(NetAddr_IsEmpty(&bound));

    const NetworkAddress local = bindLoopback(ep);
    EXPECT_NE(portNumber(local), 0);
    EXPECT_EQ(NetEndpoint_GetState(ep), kNetStateBound);
    ASSERT_EQ(NetEndpoint_GetBoundAddress(ep, &bound), 0);
    EXPECT_TRUE(NetAddr_Equal(&bound, &local));
    // rfind with position 0 is a "starts with" test; the port after the colon is different on each
    // run.
    EXPECT_EQ(text(bound).rfind("127.0.0.1:", 0), 0u);

    NetEndpoint_UnbindDatagram(ep, false);
    EXPECT_EQ(NetEndpoint_GetState(ep), kNetStateIdle);
    EXPECT_EQ(NetEndpoint_GetBoundAddress(ep, &bound), kNetErrState);
    // One reset comes from opening and one from the unbind.
    EXPECT_EQ(log.count(kNetEventReset), 2);

    // Any address, and no record at all, both take a free port; the endpoint binds again and again.
    NetworkAddress any = ip(0, 0, 0, 0);
    // The record is written as well as read: the chosen port replaces the 0 that was asked for.
    ASSERT_EQ(NetEndpoint_BindDatagram(ep, &any), 0);
    EXPECT_NE(portNumber(any), 0);
    EXPECT_EQ(NetEndpoint_BindDatagram(ep, nullptr), kNetErrState) << "already bound";
    NetEndpoint_UnbindDatagram(ep, false);
    // Without a record there is nowhere to write the chosen port, so it is read back with
    // GetBoundAddress.
    ASSERT_EQ(NetEndpoint_BindDatagram(ep, nullptr), 0);
    ASSERT_EQ(NetEndpoint_GetBoundAddress(ep, &bound), 0);
    EXPECT_NE(portNumber(bound), 0);
}

TEST_F(DatagramTest, BusyPortRefusesTheBind) {
    Queues& qa = queues();
    Queues& qb = queues();
    EventLog& la = newLog();
    EventLog& lb = newLog();
    NetEndpoint* a = openDatagram(qa, la);
    NetEndpoint* b = openDatagram(qb, lb);
    const NetworkAddress taken = bindLoopback(a);
    for (const NetworkAddress& ask : {taken, ip(0, 0, 0, 0, portNumber(taken))}) {
        // Bind takes a record it may write to, so each round works on a copy.
        NetworkAddress want = ask;
        EXPECT_EQ(NetEndpoint_BindDatagram(b, &want), kNetErrBind);
        EXPECT_EQ(NetEndpoint_GetState(b), kNetStateIdle);
    }
    // One reset from opening plus one for each of the two refused binds.
    EXPECT_EQ(lb.count(kNetEventReset), 3) << "each failed bind unbinds again";
    NetEndpoint_UnbindDatagram(a, false);
    NetworkAddress again = taken;
    EXPECT_EQ(NetEndpoint_BindDatagram(b, &again), 0) << "free once released";
}

TEST_F(DatagramTest, DatagramsTravelWithTheirSendersAddress) {
    const Peer pa = peer();
    const Peer pb = peer();
    // pa is const, but its queues and log are references, so qa and la can still be changed.
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;
    // The empty text sends a datagram of no bytes, which must arrive as a datagram of its own and
    // not be mistaken for "nothing there".
    for (const char* text : {"one", "", "three"}) sendFrom(a, qa, addrB, text);
    // No pumping has happened yet: when the socket has room, a send finishes within the call and
    // its buffer is already on sendReturn.
    EXPECT_EQ(la.count(kNetEventSent), 3);
    EXPECT_EQ(Queue_Count(&qa.sendReturn), 3u);
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qb.received) == 3; }));
    NetDatagramBuffer* first = take(&qb.received);
    // b sees the address a is bound to, so the receiver could answer to it directly.
    EXPECT_TRUE(NetAddr_Equal(&first->address, &addrA));
    EXPECT_EQ(payload(first), "one");
    Queue_Enqueue(&qb.freeReceive, &first->header.link);
    EXPECT_EQ(drain(qb), (std::vector<std::string>{"", "three"}));
    // What arrived together is handed over with one report.
    EXPECT_GE(lb.count(kNetEventData), 1);
    EXPECT_LE(lb.count(kNetEventData), 3);
    EXPECT_EQ(lb.count(kNetEventNeedBuffers), 0);
}

// A burst is taken in batches: every datagram in the order it came, one too long for its buffer
// dropped and counted on the way, and far fewer reports than datagrams.
TEST_F(DatagramTest, ABurstArrivesInOrderInBatches) {
    const Peer pa = peer(48, 256);
    // Only the receiver's buffers are small: a can send the 100 bytes of datagram 20, but they do
    // not fit into b's 64.
    const Peer pb = peer(48, 64);
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        const std::string text = i == 20 ? std::string(100, 'x') : "datagram " + std::to_string(i);
        sendFrom(a, qa, addrB, text);
        if (i != 20) sent.push_back(text);
    }
    // 40 are sent and one is dropped, which leaves 39.
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qb.received) == 39; }));
    EXPECT_EQ(drain(qb), sent);
    EXPECT_EQ(NetEndpoint_GetOversizeDrops(b), 1u);
    // One report per datagram would make 39, so this bound fails if batching is lost.
    EXPECT_LE(lb.count(kNetEventData), 10);
    EXPECT_EQ(Queue_Count(&qb.freeReceive), 48u) << "every buffer back, none kept by the endpoint";
}

// What the owner sends while it handles a batch waits for the batch to be handled; an owner that
// answers and then unbinds there still gets its answer out.
TEST_F(DatagramTest, AnswersSentWhileHandlingABatchGoOutAlsoWhenTheOwnerUnbindsThere) {
    Queues& qb = queues();
    EventLog& lb = newLog();
    NetEndpoint* b = nullptr;
    NetworkAddress to{};
    // The handler is installed before the endpoint is opened, because opening already raises
    // events. b is still null then, and the handler ignores them.
    lb.onEvent = [&](uint32_t event) {
        if (event != kNetEventData || !b) return;
        while (NetDatagramBuffer* in = take(&qb.received)) {
            // The received buffer itself carries the answer, so its text has to be read before
            // fill overwrites it.
            const std::string answer = "answer to " + payload(in);
            fill(in, to, answer);
            EXPECT_EQ(NetEndpoint_SendDatagram(b, in), 0);
        }
        // b is cleared before the unbind, so an event raised from inside it finds no endpoint and
        // does not send or unbind a second time.
        NetEndpoint* const self = std::exchange(b, nullptr);
        // true asks for waiting sends to be let out before the endpoint goes idle; without that
        // the answer would come back to the owner unsent.
        NetEndpoint_UnbindDatagram(self, true);
    };
    b = openDatagram(qb, lb);
    const NetworkAddress addrB = bindLoopback(b);
    const Peer pa = peer();
    auto& [qa, la, a, addrA] = pa;
    // The handler reads this when the datagram arrives, so it has to be set before the send below.
    to = addrA;
    sendFrom(a, qa, addrB, "x");
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qa.received) == 1; }));
    EXPECT_EQ(drain(qa), std::vector<std::string>{"answer to x"});
}

TEST_F(DatagramTest, EmptyPoolAsksOnceAndReceivesAfterARefill) {
    const Peer pa = peer();
    const Peer pb = peer(0);
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;
    sendFrom(a, qa, addrB, "first");
    sendFrom(a, qa, addrB, "second");
    ASSERT_TRUE(pumpUntil([&] { return lb.count(kNetEventNeedBuffers) > 0; }));
    // Both datagrams are still waiting in the socket during these passes, yet the request for
    // buffers must not be repeated.
    for (int i = 0; i < 20; ++i) NetEndpoint_Idle();
    EXPECT_EQ(lb.count(kNetEventNeedBuffers), 1);
    EXPECT_EQ(lb.count(kNetEventData), 0);

    ASSERT_EQ(NetBuffer_AddToPool(&qb.freeReceive, kNetBufferDatagram, 2, 64), 0);
    // One pass is enough for both datagrams, because the kernel kept them while the pool was
    // empty.
    NetEndpoint_Idle();
    EXPECT_EQ(drain(qb), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(lb.count(kNetEventNeedBuffers), 1);
}

TEST_F(DatagramTest, OversizedDatagramIsDroppedAndCounted) {
    const Peer pa = peer();
    // Two buffers of 4 bytes: "too long" has 8 bytes and is dropped, while "fits" has exactly 4
    // and just fills one.
    const Peer pb = peer(2, 4);
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;
    sendFrom(a, qa, addrB, "too long");
    sendFrom(a, qa, addrB, "fits");
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qb.received) == 1; }));
    EXPECT_EQ(NetEndpoint_GetOversizeDrops(b), 1u);
    // One of the two buffers holds "fits"; the other is free again although a datagram was
    // dropped.
    EXPECT_EQ(Queue_Count(&qb.freeReceive), 1u) << "the buffer went back";
    EXPECT_EQ(drain(qb), std::vector<std::string>{"fits"});
}

TEST_F(DatagramTest, UnreachableReportsWaitOneAtATime) {
    const Peer pa = peer();
    auto& [qa, la, a, addrA] = pa;
    ASSERT_EQ(NetEndpoint_SetOption(a, nullptr, kNetOptionReportUnreachable, 1), 0);
    const NetworkAddress first = loopback(closedPort());
    const NetworkAddress second = loopback(closedPort());

    sendFrom(a, qa, first, "lost");
    ASSERT_TRUE(pumpUntil([&] { return la.count(kNetEventUnreachable) == 1; }));

    // A second report while the first waits is dropped. The datagram to ourselves sent after it
    // arrives only once the kernel has answered the one before.
    sendFrom(a, qa, second, "lost too");
    sendFrom(a, qa, addrA, "marker");
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qa.received) == 1; }));
    // Further passes give a wrongly kept second report the chance to show up.
    for (int i = 0; i < 5; ++i) NetEndpoint_Idle();
    EXPECT_EQ(la.count(kNetEventUnreachable), 1);

    NetworkAddress reported;
    ASSERT_TRUE(NetEndpoint_TakeUnreachable(a, &reported));
    // The first report is the one kept; the later one did not overwrite it.
    EXPECT_TRUE(NetAddr_Equal(&reported, &first)) << text(reported);
    EXPECT_FALSE(NetEndpoint_TakeUnreachable(a, &reported)) << "once per report";
    // A failed take empties the record, so the address from the call before cannot be read again
    // by mistake.
    EXPECT_TRUE(NetAddr_IsEmpty(&reported));

    // Taking the report made room, so the same destination that was dropped before is now
    // reported.
    sendFrom(a, qa, second, "lost again");
    ASSERT_TRUE(pumpUntil([&] { return la.count(kNetEventUnreachable) == 2; }));
    ASSERT_TRUE(NetEndpoint_TakeUnreachable(a, &reported));
    EXPECT_TRUE(NetAddr_Equal(&reported, &second));

    // Switched off, nothing is reported.
    ASSERT_EQ(NetEndpoint_SetOption(a, nullptr, kNetOptionReportUnreachable, 0), 0);
    // Six sends and two markers that are never drained use up the default pool of 8, so a further
    // send here needs a larger one.
    sendFrom(a, qa, first, "unheard");
    sendFrom(a, qa, addrA, "marker");
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qa.received) == 2; }));
    EXPECT_EQ(la.count(kNetEventUnreachable), 2);
    EXPECT_FALSE(NetEndpoint_TakeUnreachable(a, &reported));
    // Sent means handed to the socket, not delivered: "lost", "lost too", a marker, "lost again",
    // "unheard" and another marker make 6.
    EXPECT_EQ(la.count(kNetEventSent), 6) << "every buffer came back, delivered or not";
}

TEST_F(DatagramTest, AReportLeftOnTheSocketDoesNotCostTheNextDatagram) {
    // The kernel hands an ICMP report over to the next send as its error, whatever that send's
    // destination; the datagram to the live peer must still go out.
    const Peer pa = peer();
    const Peer pb = peer();
    ASSERT_EQ(NetEndpoint_SetOption(pa.ep, nullptr, kNetOptionReportUnreachable, 1), 0);
    sendFrom(pa.ep, pa.q, loopback(closedPort()), "lost");
    sendFrom(pa.ep, pa.q, pb.addr, "delivered");
    // The two conditions belong to different endpoints and may come true in either order, so both
    // are waited for together.
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&pb.q.received) == 1 && pa.log.count(kNetEventUnreachable) == 1; }));
    EXPECT_EQ(drain(pb.q), std::vector<std::string>{"delivered"});
}

TEST_F(DatagramTest, OptionsByKind) {
    Queues& q = queues();
    Queues& qt = queues();
    EventLog& log = newLog();
    EventLog& lt = newLog();
    NetEndpoint* ep = openDatagram(q, log);
    uint32_t ttl = 0;
    // For this option a pointer to a value makes the call a read; with a null pointer the last
    // argument is the value to set.
    EXPECT_EQ(NetEndpoint_SetOption(ep, &ttl, kNetOptionTimeToLive, 0), kNetErrState) << "no socket yet";
    bindLoopback(ep);
    const struct {
        uint32_t set;
        uint32_t reads;
    } ttls[] = {{300, 255}, {2, 2}, {255, 255}, {64, 64}};
    // Values above the one-byte limit of the IP header are cut, not refused: 300 reads back as
    // 255.
    for (const auto& c : ttls) {
        ASSERT_EQ(NetEndpoint_SetOption(ep, nullptr, kNetOptionTimeToLive, c.set), 0);
        ASSERT_EQ(NetEndpoint_SetOption(ep, &ttl, kNetOptionTimeToLive, 0), 0);
        EXPECT_EQ(ttl, c.reads) << c.set;
    }
    EXPECT_EQ(NetEndpoint_SetOption(ep, nullptr, 0x12345, 1), kLibErrUnsupported);
    // A registered name belongs to AppleTalk, so an endpoint on TCP/IP refuses it even while
    // bound.
    EXPECT_EQ(NetEndpoint_SetOption(ep, const_cast<char*>("=:Zarnok"), kNetOptionRegisteredName, 1),
              kLibErrUnsupported);

    // AppleTalk is reported absent: an endpoint opens, takes its name option, but never binds.
    NetEndpoint* talk = NetEndpoint_OpenDatagram(kNetworkAppleTalk, &lt, EventLog::proc, &qt.sendReturn,
                                                 &qt.freeReceive, &qt.received, &qt.expedited);
    ASSERT_NE(talk, nullptr);
    // This endpoint is opened directly in order to choose its network, so it is entered in the
    // fixture's list by hand.
    opened.push_back(talk);
    EXPECT_EQ(NetEndpoint_SetOption(talk, const_cast<char*>("=:Zarnok@*"), kNetOptionRegisteredName, 1), 0);
    EXPECT_EQ(NetEndpoint_SetOption(talk, nullptr, kNetOptionRegisteredName, 0), 0);
    EXPECT_EQ(NetEndpoint_SetOption(talk, &ttl, kNetOptionTimeToLive, 0), kLibErrUnsupported);
    EXPECT_EQ(NetEndpoint_SetOption(talk, nullptr, kNetOptionReportUnreachable, 1), 0);
    NetworkAddress local;
    NetAddr_MakeAny(&local, kNetworkAppleTalk);
    // The failure differs from that of a busy port, which gives kNetErrBind.
    EXPECT_EQ(NetEndpoint_BindDatagram(talk, &local), kNetErrOpen);
    EXPECT_EQ(NetEndpoint_GetState(talk), kNetStateIdle);
    // The second reset comes from the failed bind, as it does on TCP/IP.
    EXPECT_EQ(lt.events(), (std::vector<uint32_t>{kNetEventCreated, kNetEventReset, kNetEventReset}));
}

TEST_F(DatagramTest, SendingNeedsABoundEndpoint) {
    Queues& q = queues();
    EventLog& log = newLog();
    NetEndpoint* ep = openDatagram(q, log);
    NetDatagramBuffer* b = take(&q.freeReceive);
    fill(b, loopback(9), "x");
    EXPECT_EQ(NetEndpoint_SendDatagram(ep, b), kNetErrState);
    EXPECT_EQ(b->header.link.owner, nullptr) << "the buffer stays with the caller";
    EXPECT_EQ(log.count(kNetEventSent), 0);
    // The refused send left the buffer in no queue, so the test has to put it back itself.
    Queue_Enqueue(&q.freeReceive, &b->header.link);
}

// Sends queued behind a full socket go out in their order, also when the socket fills again in
// the middle of the run that sends them.
TEST_F(DatagramTest, HeldBackSendsGoOutInTheirOrder) {
    FlowControlledSockets& sockets = flowSockets;
    // The replacement has to be applied before the peers are opened, as they take their sockets
    // from the settings.
    settings.datagramSockets = &sockets;
    apply();
    const Peer pa = peer(24);
    const Peer pb = peer(24);
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;
    // One refusal holds back all twenty: the later sends queue behind the first even though the
    // socket would take them, which is what keeps the order.
    sockets.blockedSends = 1;
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("datagram " + std::to_string(i));
    for (const std::string& t : texts) sendFrom(a, qa, addrB, t);
    EXPECT_EQ(la.count(kNetEventSent), 0) << "all wait behind the first";
    // Five go out, the sixth is refused and fourteen are still behind it. The sixth must keep its
    // place at the front when sending resumes.
    sockets.blockAfter = 5;  // within the first run of sends, with more still queued behind it
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qb.received) == texts.size(); }));
    EXPECT_EQ(drain(qb), texts);
    EXPECT_EQ(Queue_Count(&qa.sendReturn), texts.size());
}

TEST_F(DatagramTest, UnbindLetsAHeldBackDatagramOut) {
    FlowControlledSockets& sockets = flowSockets;
    settings.datagramSockets = &sockets;
    apply();
    const Peer pa = peer();
    const Peer pb = peer();
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;

    // The send itself uses one refusal, and the unbind meets the other two, so it has to try again
    // until the socket takes the datagram.
    sockets.blockedSends = 3;
    sendFrom(a, qa, addrB, "held back");
    EXPECT_EQ(la.count(kNetEventSent), 0) << "the socket is full";
    NetEndpoint_UnbindDatagram(a, true);
    EXPECT_EQ(sockets.blockedSends, 0);
    const std::vector<uint32_t> events = la.events();
    ASSERT_GE(events.size(), 2u);
    // The owner gets its buffer back before it hears that the endpoint is idle, so Sent has to
    // come directly before the final Reset.
    EXPECT_EQ(events[events.size() - 2], kNetEventSent) << "sent before the unbind finished";
    EXPECT_EQ(events.back(), kNetEventReset);
    EXPECT_EQ(Queue_Count(&qa.sendReturn), 1u);
    ASSERT_TRUE(pumpUntil([&] { return Queue_Count(&qb.received) == 1; }));
    EXPECT_EQ(drain(qb), std::vector<std::string>{"held back"});
}

TEST_F(DatagramTest, UnbindWithoutLettingOutKeepsTheHeldBackBuffer) {
    FlowControlledSockets& sockets = flowSockets;
    settings.datagramSockets = &sockets;
    apply();
    const Peer pa = peer(4);
    const Peer pb = peer();
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;
    // Far more refusals than this test can use up, so nothing leaves the socket.
    sockets.blockedSends = 1000;
    sendFrom(a, qa, addrB, "held back");
    sendFrom(a, qa, addrB, "queued behind it");
    EXPECT_EQ(Queue_Count(&qa.freeReceive), 2u);
    NetEndpoint_UnbindDatagram(a, false);
    EXPECT_EQ(la.count(kNetEventSent), 0);
    // Unsent buffers go back to the free queue and not to sendReturn, and no Sent event is raised
    // for them: 2 left in the pool plus 2 returned make 4.
    EXPECT_EQ(Queue_Count(&qa.freeReceive), 4u) << "both buffers are the owner's again";
    EXPECT_EQ(Queue_Count(&qa.sendReturn), 0u);
}

TEST_F(DatagramThreadTest, NotifierDeliversInDeferredContextOffTheMainThread) {
    Queues& qa = queues();
    Queues& qb = queues();
    EventLog& la = newLog();
    EventLog& lb = newLog();
    // Atomic, because the handler runs both on the notifier's thread and on the main thread.
    std::atomic<int> deferredData{0}, mainThreadData{0}, deferredOther{0};
    const std::thread::id mainThread = std::this_thread::get_id();
    // Installed before opening, so that the events raised by the API calls below are counted too.
    lb.onEvent = [&](uint32_t event) {
        const bool deferred = Lib_IsDeferred();
        if (event == kNetEventData) {
            if (deferred) ++deferredData;
            if (std::this_thread::get_id() == mainThread) ++mainThreadData;
        } else if (deferred) {
            ++deferredOther;
        }
    };
    NetEndpoint* a = openDatagram(qa, la);
    NetEndpoint* b = openDatagram(qb, lb);
    bindLoopback(a);
    const NetworkAddress addrB = bindLoopback(b);
    sendFrom(a, qa, addrB, "across");
    ASSERT_TRUE(eventually([&] { return lb.count(kNetEventData) == 1; }));
    // The data event has to come from the notifier alone: once in deferred context and not at all
    // on the main thread.
    EXPECT_EQ(deferredData, 1);
    EXPECT_EQ(mainThreadData, 0);
    EXPECT_EQ(deferredOther, 0) << "events of API calls come from the caller";
    EXPECT_EQ(drain(qb), std::vector<std::string>{"across"});
}

TEST_F(DatagramThreadTest, EmptyPoolAsksOnceAndTheIdlePassResumes) {
    const Peer pa = peer();
    const Peer pb = peer(0);
    auto& [qa, la, a, addrA] = pa;
    auto& [qb, lb, b, addrB] = pb;
    sendFrom(a, qa, addrB, "first");
    ASSERT_TRUE(eventually([&] { return lb.count(kNetEventNeedBuffers) == 1; }));
    sendFrom(a, qa, addrB, "second");
    // An idle pass from the main thread finds the pool still empty and must not ask again.
    NetEndpoint_Idle();
    EXPECT_EQ(lb.count(kNetEventNeedBuffers), 1);
    ASSERT_EQ(NetBuffer_AddToPool(&qb.freeReceive, kNetBufferDatagram, 2, 64), 0);
    // The second function runs an idle pass while waiting; that pass is what finds the refilled
    // pool and resumes receiving.
    ASSERT_TRUE(eventually([&] { return Queue_Count(&qb.received) == 2; }, [] { NetEndpoint_Idle(); }));
    EXPECT_EQ(drain(qb), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(lb.count(kNetEventNeedBuffers), 1);
}

TEST_F(DatagramThreadTest, UnreachableReportFromTheNotifier) {
    const Peer pa = peer();
    auto& [qa, la, a, addrA] = pa;
    ASSERT_EQ(NetEndpoint_SetOption(a, nullptr, kNetOptionReportUnreachable, 1), 0);
    const NetworkAddress dest = loopback(closedPort());
    sendFrom(a, qa, dest, "lost");
    // The test makes no idle call here, so the report has to come in through the notifier thread.
    ASSERT_TRUE(eventually([&] { return la.count(kNetEventUnreachable) == 1; }));
    NetworkAddress reported;
    ASSERT_TRUE(NetEndpoint_TakeUnreachable(a, &reported));
    EXPECT_TRUE(NetAddr_Equal(&reported, &dest));
}
