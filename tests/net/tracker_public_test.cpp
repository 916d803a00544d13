// The tracker's public calls on loopback: a client sharing a hosting peer session's endpoint,
// opening and closing, status, and the hooks the peer session calls, from its notifier thread too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/net_datagram.h"
#include "net/peer_session.h"
#include "net/tracker_private.h"
#include "tracker_test_support.h"

namespace {

using namespace transport_test;

class TrackerPublicTest : public tracker_test::LoopbackTracker {
protected:
    void SetUp() override {
        LoopbackTracker::SetUp();
        ASSERT_EQ(NT_Startup(), 0);
        own = loopback();
        ASSERT_EQ(NT_SessionHost(&session, nullptr, nullptr, nullptr, &own, 4, "Zarnok", nullptr), 0);
        endpoint = NT_SessionGetEndpoint(session);
        sessionPeer = netfake::Peer{netfake::Loopback(1), portNumber(own)};
    }
    void TearDown() override {
        Vesker_Close(client, false);
        client = nullptr;
        if (session) NT_SessionClose(session);
        NT_Shutdown();
        LoopbackTracker::TearDown();
    }

    void openShared() {
        ASSERT_EQ(Vesker_OpenShared(&client, this, onEvent, endpoint, tracker.udpText().c_str(), "Zarnok", "ann", ""), 0);
    }
    void openOwn() { ASSERT_EQ(Vesker_Open(&client, this, onEvent, tracker.udpText().c_str(), false, "Zarnok", "", ""), 0); }
    bool online() { return pump([&] { return Vesker_GetStatus(client, nullptr, nullptr) == kTrackerStatusOnline; }); }

    // The next raw datagram the peer session hands out, waiting for it.
    std::string nextRaw(NetworkAddress* from = nullptr) {
        char buffer[256];
        uint16_t length = 0;
        NetworkAddress source;
        if (!pump([&] { return NT_SessionRecvRaw(session, &source, buffer, sizeof buffer, &length); })) return "(none)";
        if (from) *from = source;
        return std::string(buffer, length);
    }

    NT_Session session = nullptr;
    NetEndpoint* endpoint = nullptr;
    NetworkAddress own{};
    netfake::Peer sessionPeer;
};

TEST_F(TrackerPublicTest, ASessionAndItsClientShareOneEndpoint) {
    openShared();
    ASSERT_TRUE(online());
    // The login asked for probes and came from the session's own port; the client probed twice.
    const auto hellos = tracker.ArrivalsOf("HELLO");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].from, sessionPeer);
    EXPECT_EQ(netfake::Get(hellos[0].message, "PROBE"), "UDP");
    ASSERT_TRUE(pump([&] { return tracker.ArrivalsOf("PROBE").size() == 2; }));
    for (const auto& a : tracker.ArrivalsOf("PROBE")) {
        EXPECT_EQ(a.from, sessionPeer);
        EXPECT_EQ(a.text, kTrackerProbeText);
    }
    // The probe answers from the three probe sockets: the third host saw 127.0.0.1, ours.
    ASSERT_TRUE(pump([&] { return client->natKind == kTrackerNatDirect; }));
    NetworkAddress publicAddress;
    EXPECT_EQ(Vesker_GetNatKind(client, false, &own, &publicAddress), kTrackerNatDirect);
    EXPECT_EQ(text(publicAddress), text(own));

    // A stranger's datagram is the peer session's unless it is a probe answer.
    netfake::Fd stranger = netfake::UdpBind(netfake::Loopback(5));
    ASSERT_TRUE(stranger);
    netfake::SendTo(stranger.get(), sessionPeer, "VESKER RESULT PROBE $ADDRESS=127.0.0.1:1 ");
    netfake::SendTo(stranger.get(), sessionPeer, "VESKER RESULT PINGS");
    NetworkAddress from;
    EXPECT_EQ(nextRaw(&from), "VESKER RESULT PINGS");
    EXPECT_EQ(text(from).rfind("127.0.0.5:", 0), 0u);
    EXPECT_EQ(Vesker_GetStatus(client, nullptr, nullptr), kTrackerStatusOnline);
}

TEST_F(TrackerPublicTest, NatKindOfPortZeroAnswersWithoutAnIdleStep) {
    openShared();
    ASSERT_EQ(TrackerClient_GetState(client), kTrackerHelloDue);
    NetworkAddress out = ip(10, 0, 0, 1, 1);
    const NetworkAddress noPort = loopback();
    EXPECT_EQ(Vesker_GetNatKind(client, false, &noPort, &out), kTrackerNatUnknown);
    NetworkAddress appleTalk;
    NetAddr_MakeAppleTalk(&appleTalk, 1, 2, 3, 4);
    EXPECT_EQ(Vesker_GetNatKind(client, false, &appleTalk, &out), kTrackerNatUnknown);
    EXPECT_EQ(TrackerClient_GetState(client), kTrackerHelloDue);  // no step ran: HELLO not sent yet
    EXPECT_EQ(text(out), "10.0.0.1:1");                           // and the out untouched
    // With the session's port the step runs.
    Vesker_GetNatKind(client, false, &own, &out);
    EXPECT_EQ(TrackerClient_GetState(client), kTrackerHelloSent);
    EXPECT_EQ(text(out), text(own));  // nothing known yet: the local address itself
}

TEST_F(TrackerPublicTest, InterfaceEdgeCases) {
    struct Case {
        const char* name;
        bool shared;
        bool orderly;
        size_t goodbyes;
    };
    const Case cases[] = {
        {"orderly close of an own UDP client says goodbye", false, true, 1},
        {"close without the flag sends nothing", false, false, 0},
        {"orderly close of a shared client says goodbye", true, true, 1},
        {"shared, without the flag", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.shared ? openShared() : openOwn();
        char motd[256] = "x", link[256] = "x";
        EXPECT_EQ(Vesker_GetStatus(client, motd, link), kTrackerStatusConnecting);
        EXPECT_STREQ(motd, "");
        EXPECT_STREQ(link, "");
        ASSERT_TRUE(online());
        EXPECT_EQ(Vesker_GetStatus(client, motd, link), kTrackerStatusOnline);
        EXPECT_STREQ(motd, "Welcome");
        EXPECT_STREQ(link, "http://127.0.0.1/motd");
        EXPECT_EQ(NT_gTrackerHooks.sessionClosing(endpoint), c.shared);
        NetworkAddress server;
        ASSERT_EQ(NetAddr_FromNumericText(tracker.udpText().c_str(), &server), 0);
        EXPECT_TRUE(NT_gTrackerHooks.addressUnreachable(&server));
        const netfake::Peer from = tracker.ArrivalsOf("HELLO").at(0).from;
        tracker.ClearLog();
        Vesker_Close(client, c.orderly);
        client = nullptr;
        EXPECT_FALSE(NT_gTrackerHooks.sessionClosing(endpoint));
        EXPECT_FALSE(NT_gTrackerHooks.addressUnreachable(&server));
        if (c.goodbyes) {
            ASSERT_TRUE(tracker.PollUntil([&] { return !tracker.ArrivalsOf("GOODBYE").empty(); }));
            EXPECT_EQ(tracker.ArrivalsOf("GOODBYE")[0].from, from);
        } else {
            tracker.Poll(50);
            Lib_Idle();
            tracker.Poll(50);
        }
        EXPECT_EQ(tracker.ArrivalsOf("GOODBYE").size(), c.goodbyes);
        tracker.ClearLog();
    }
    // The session lived on through its clients' closes.
    netfake::Fd stranger = netfake::UdpBind(netfake::Loopback(5));
    netfake::SendTo(stranger.get(), sessionPeer, "still here");
    EXPECT_EQ(nextRaw(), "still here");

    // A refused login is final.
    tracker.script().refuseLogin = "Go away";
    openOwn();
    ASSERT_TRUE(pump([&] { return Vesker_GetStatus(client, nullptr, nullptr) == kTrackerStatusFailed; }));
    EXPECT_EQ(Vesker_Idle(client), -7110);
}

// The notifier thread offers every datagram to the filter while the main thread opens and closes
// clients on the same endpoint: run under ThreadSanitizer by `make test-tsan`.
class TrackerPublicThreads : public TrackerPublicTest {
protected:
    TrackerPublicThreads() { notifierThread = true; }
};

TEST_F(TrackerPublicThreads, FilteringAgainstOpensAndCloses) {
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::thread stranger([&] {
        netfake::Fd fd = netfake::UdpBind(netfake::Loopback(5));
        while (!stop.load()) {
            netfake::SendTo(fd.get(), sessionPeer, "VESKER RESULT PROBE $ADDRESS=127.0.0.1:1 ");
            netfake::SendTo(fd.get(), sessionPeer, "someone else");
            ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 60; ++round) {
        openShared();
        for (int i = 0; i < 3; ++i) {
            Lib_Idle();
            tracker.Poll(1);
        }
        Vesker_Close(client, round % 2 == 0);
        client = nullptr;
    }
    stop.store(true);
    stranger.join();
    EXPECT_GT(sent.load(), 0u);
    // The session still receives, and the filter, with no client left, claims nothing.
    char buffer[256];
    uint16_t length = 0;
    NetworkAddress from;
    while (NT_SessionRecvRaw(session, &from, buffer, sizeof buffer, &length)) {
    }
    netfake::Fd last = netfake::UdpBind(netfake::Loopback(6));
    netfake::SendTo(last.get(), sessionPeer, "VESKER RESULT PROBE $ADDRESS=127.0.0.1:1 ");
    EXPECT_EQ(nextRaw(), "VESKER RESULT PROBE $ADDRESS=127.0.0.1:1 ");
}

}  // namespace
