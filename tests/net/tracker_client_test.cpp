// The tracker client's connection against the loopback test tracker, on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "lib/core/lib_clock.h"
#include "net/net_resolver.h"
#include "net/tracker_client.h"
#include "net/tracker_settings.h"
#include "net_test_guard.h"
#include "test_tracker.h"
#include "tracker_test_support.h"
#include "transport_test_support.h"

namespace {

using namespace transport_test;

class TrackerClientTest : public TransportTest {
protected:
    void SetUp() override {
        Lib_SetClockSource(&clock);
        TransportTest::SetUp();
        NetEndpoint_SetNameLookup(tracker_test::countingLookup(&lookups));
        ASSERT_TRUE(tracker.ok());
        NET_TEST_GUARD((netfake::NetTestTargets{tracker.udpText(), "none", "", &table}));
    }
    void TearDown() override {
        TrackerClient_Close(client);
        NetEndpoint_SetNameLookup({});
        TransportTest::TearDown();
        Lib_SetClockSource(nullptr);
    }

    static void onEvent(TrackerClient*, void* user, uint32_t, uint32_t event) {
        // Every login also raises the NAT kind (event 9); the NAT tests follow that.
        if (event != kTrackerEventNatKind) static_cast<TrackerClientTest*>(user)->events.push_back(event);
    }

    void open(uint32_t mode = kTrackerModeDatagram) {
        const std::string server = mode == kTrackerModeStream ? tracker.tcpText() : tracker.udpText();
        ASSERT_EQ(TrackerClient_Open(mode, server.c_str(), "Zarnok", "ann", "secret", onEvent,
                                     this, &client),
                  0);
        settle();
    }

    // Lets datagrams travel both ways at the present time.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            NetEndpoint_IdleAll();
            tracker.Poll(3);
            NetEndpoint_IdleAll();
            status = TrackerClient_Idle(client);
        }
    }

    // Moves the clock in tenths of a second until `done` holds or `seconds` have passed.
    bool advance(double seconds, const std::function<bool()>& done = [] { return false; }) {
        for (int i = 0; i < int(seconds * 10); ++i) {
            clock.advanceMilliseconds(100);
            settle();
            if (done()) return true;
        }
        return false;
    }

    double seconds() const { return double(clock.uptimeNanoseconds()) / 1e9; }
    size_t hellos() const { return tracker.ArrivalsOf("HELLO").size(); }
    int32_t state() const { return TrackerClient_GetState(client); }

    LibManualClock clock;
    netfake::TestTracker tracker{[this] { return double(clock.uptimeNanoseconds()) / 1e9; }};
    const std::map<std::string, std::string> table{};
    TrackerClient* client = nullptr;
    std::vector<uint32_t> events;
    std::atomic<int> lookups{0};
    LibStatus status = 0;
};

TEST_F(TrackerClientTest, HelloIsResentAfterFiveSecondsAndGivenUpAfterTen) {
    tracker.script().silent = true;
    const double start = seconds();
    open();
    ASSERT_EQ(hellos(), 1u);
    EXPECT_EQ(state(), kTrackerHelloSent);
    ASSERT_TRUE(advance(6, [&] { return hellos() == 2; }));
    EXPECT_NEAR(tracker.ArrivalsOf("HELLO")[1].time - start, 5.1, 0.15);
    ASSERT_TRUE(advance(6, [&] { return state() == kTrackerOffline; }));
    EXPECT_NEAR(seconds() - start, 10.1, 0.15);
    EXPECT_EQ(events, std::vector<uint32_t>{kTrackerEventOffline});
    EXPECT_EQ(hellos(), 2u);
    // After the outage (20 s of silence by then: a 30 s wait) the next login tries again, and
    // resends its HELLO once more.
    const double offline = seconds();
    ASSERT_TRUE(advance(35, [&] { return hellos() == 3; }));
    EXPECT_NEAR(seconds() - offline, 30.5, 1.1);
    ASSERT_TRUE(advance(6, [&] { return hellos() == 4; }));
    const auto sent = tracker.ArrivalsOf("HELLO");
    EXPECT_NEAR(sent[3].time - sent[2].time, 5.1, 0.15);
    // The password went out in the login and nowhere else.
    EXPECT_EQ(netfake::Get(tracker.ArrivalsOf("HELLO")[0].message, "$PASS"), "secret");
}

TEST_F(TrackerClientTest, AnUnreachableServerIsGivenUpAfterThreeSeconds) {
    netfake::Peer closed;
    {
        netfake::Fd gone = netfake::UdpBind(netfake::Loopback(1));
        closed = netfake::LocalPeer(gone.get());
    }
    ASSERT_EQ(TrackerClient_Open(kTrackerModeDatagram, closed.Text().c_str(), "Zarnok", "", "", onEvent, this, &client), 0);
    const double start = seconds();
    settle();
    ASSERT_TRUE(advance(11, [&] { return state() == kTrackerOffline; }));
    EXPECT_NEAR(seconds() - start, 3.1, 0.15);
}

TEST_F(TrackerClientTest, LoginThenPingAfterThirtySilentSecondsAndOfflineAfterOneThirty) {
    open();
    ASSERT_EQ(state(), kTrackerOnline);
    EXPECT_EQ(TrackerClient_GetHostId(client), 5001u);
    EXPECT_EQ(events, std::vector<uint32_t>{kTrackerEventOnline});
    tracker.script().silent = true;
    const double online = seconds();
    ASSERT_TRUE(advance(40, [&] { return !tracker.ArrivalsOf("PING").empty(); }));
    EXPECT_NEAR(tracker.ArrivalsOf("PING")[0].time - online, 31, 1.1);
    ASSERT_TRUE(advance(140, [&] { return state() == kTrackerOffline; }));
    EXPECT_NEAR(seconds() - online, 131, 1.1);
    EXPECT_EQ(tracker.ArrivalsOf("PING").size(), 4u);  // at about 31, 62, 93 and 124 s
    EXPECT_STREQ(TrackerClient_GetLastReason(client), "Lost connection to server");
}

TEST_F(TrackerClientTest, WaitBeforeTheNextLoginGrowsWithTheSilence) {
    const struct {
        uint32_t silence, wait;
    } cases[] = {{0, 10}, {14, 10}, {20, 30}, {59, 30}, {60, 60}, {600, 180}, {1800, 360}, {7200, 900}, {86400, 3600}};
    for (const auto& c : cases) EXPECT_EQ(TrackerClient_RetryWait(c.silence), c.wait) << c.silence;
}

TEST_F(TrackerClientTest, AChangedInstanceLogsInAgainAtOnce) {
    open();
    ASSERT_EQ(state(), kTrackerOnline);
    tracker.script().instance = "2";
    ASSERT_TRUE(advance(40, [&] { return hellos() == 2; }));
    EXPECT_EQ(events, (std::vector<uint32_t>{kTrackerEventOnline, kTrackerEventOffline, kTrackerEventOnline}));
    EXPECT_EQ(state(), kTrackerOnline);
    EXPECT_STREQ(TrackerClient_GetLastReason(client), "Server has been restarted");
}

TEST_F(TrackerClientTest, ARefusedLoginEndsForGood) {
    tracker.script().refuseLogin = "Bad password";
    open();
    EXPECT_EQ(state(), kTrackerRefused);
    EXPECT_EQ(status, kNetErrRefused);
    EXPECT_EQ(events, std::vector<uint32_t>{kTrackerEventOffline});
    const size_t arrived = tracker.arrivals().size();
    advance(30);
    EXPECT_EQ(TrackerClient_Idle(client), kNetErrRefused);
    EXPECT_EQ(tracker.arrivals().size(), arrived);
}

TEST_F(TrackerClientTest, HostileDatagramsChangeNothingButTheProbeResult) {
    tracker.script().seenAddress = "evil.example:13698";  // a name: never looked up
    open();
    ASSERT_EQ(state(), kTrackerOnline);
    const netfake::Peer self = tracker.arrivals().back().from;

    // A forged probe answer from a stranger, carrying further lines that would disconnect the
    // client, inject a chat line and forge a login answer.
    tracker.SendForgedProbe(self, "VESKER RESULT='Gone' PING\r\nVESKER MESSAGE CXID=9 $MESSAGE=x\r\n"
                                  "VESKER RESULT HELLO $HOSTID=666");
    settle();
    EXPECT_EQ(state(), kTrackerOnline);
    EXPECT_EQ(TrackerClient_GetHostId(client), 5001u);
    EXPECT_TRUE(tracker.ArrivalsOf("RESULT").empty());  // nothing was answered
    NetworkAddress from, seen;
    TrackerClient_GetProbeResult(client, &from, &seen);
    EXPECT_EQ(text(from).rfind("127.0.0.3:", 0), 0u);
    EXPECT_EQ(text(seen), self.Text());

    tracker.SendZlibBomb(self);
    tracker.SendGarbageZlib(self);
    settle();
    EXPECT_EQ(state(), kTrackerOnline);
    EXPECT_EQ(events, std::vector<uint32_t>{kTrackerEventOnline});
    EXPECT_EQ(lookups.load(), 0);
}

TEST_F(TrackerClientTest, OverTcpAReconnectStartsBothStreamsAfresh) {
    open(kTrackerModeStream);
    ASSERT_TRUE(advance(2, [&] { return state() == kTrackerOnline; }));
    EXPECT_TRUE(tracker.arrivals().at(0).tcp);
    EXPECT_FALSE(netfake::Has(tracker.arrivals()[0].message, "VESKER"));  // no keyword on TCP

    tracker.TcpCloseAll();
    ASSERT_TRUE(advance(2, [&] { return state() == kTrackerOffline; }));
    EXPECT_STREQ(TrackerClient_GetLastReason(client), "Connection unexpectedly closed");
    // The new connection's first message and answer decode only with new streams on both sides.
    ASSERT_TRUE(advance(15, [&] { return state() == kTrackerOnline; }));
    EXPECT_EQ(hellos(), 2u);
    EXPECT_EQ(tracker.tcpConnections(), 1u);
    EXPECT_EQ(events, (std::vector<uint32_t>{kTrackerEventOnline, kTrackerEventOffline, kTrackerEventOnline}));
}

TEST_F(TrackerClientTest, OverTcpACutFrameOrABrokenStreamDisconnects) {
    open(kTrackerModeStream);
    ASSERT_TRUE(advance(2, [&] { return state() == kTrackerOnline; }));
    ASSERT_TRUE(tracker.TcpSendCutFrame());
    ASSERT_TRUE(advance(2, [&] { return state() == kTrackerOffline; }));

    ASSERT_TRUE(advance(15, [&] { return state() == kTrackerOnline; }));
    ASSERT_TRUE(tracker.TcpSendRaw(netfake::Frame("not a deflate stream")));
    ASSERT_TRUE(advance(2, [&] { return state() == kTrackerOffline; }));
    EXPECT_STREQ(TrackerClient_GetLastReason(client), "Connection unexpectedly closed");
}

TEST_F(TrackerClientTest, TheDefaultServerFailsAtOnceAndSendsNothing) {
    EXPECT_EQ(std::string(TrackerSettings{}.server), "tracker.invalid:42024");
    EXPECT_EQ(TrackerClient_Open(kTrackerModeDatagram, nullptr, "Zarnok", "", "", onEvent, this, &client),
              kNetErrNoAddress);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(lookups.load(), 0);
    tracker.Poll(10);
    EXPECT_TRUE(tracker.arrivals().empty());
}

}  // namespace
