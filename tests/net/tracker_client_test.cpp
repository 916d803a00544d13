// The tracker client's connection against the loopback test tracker, on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/tracker.h"
#include "tracker_test_support.h"

namespace {

using namespace tracker_test;

class TrackerClientTest : public TrackerFixture {
protected:
    size_t hellos() const { return tracker.ArrivalsOf("HELLO").size(); }
};

// The timing cases hold in both modes with an own endpoint.
class TrackerClientModes : public TrackerFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    bool tcp() const { return GetParam() == kTrackerModeStream; }
    size_t hellos() const { return tracker.ArrivalsOf("HELLO").size(); }
};

INSTANTIATE_TEST_SUITE_P(Modes, TrackerClientModes, ::testing::Values(kTrackerModeDatagram, kTrackerModeStream),
                         [](const auto& info) { return info.param == kTrackerModeStream ? "Tcp" : "Udp"; });

TEST_P(TrackerClientModes, HelloIsResentOnceOnUdpAndGivenUpAfterTenSeconds) {
    tracker.script().silent = true;
    open(GetParam());
    ASSERT_TRUE(advance(2, [&] { return hellos() == 1; }) || hellos() == 1);
    const double sent = tracker.ArrivalsOf("HELLO")[0].time;
    EXPECT_EQ(state(), kTrackerHelloSent);
    ASSERT_TRUE(advance(12, [&] { return state() == kTrackerOffline; }));
    EXPECT_NEAR(seconds() - sent, 10.1, 0.15);
    EXPECT_EQ(events, std::vector<uint32_t>{kTrackerEventOffline});
    if (tcp()) {
        EXPECT_EQ(hellos(), 1u);  // a stream loses nothing: no second HELLO
    } else {
        ASSERT_EQ(hellos(), 2u);
        EXPECT_NEAR(tracker.ArrivalsOf("HELLO")[1].time - sent, 5.1, 0.15);
    }
    // After the outage (20 s of silence by then: a 30 s wait) the next login tries again, and on
    // UDP resends its HELLO once more.
    const size_t before = hellos();
    const double offline = seconds();
    ASSERT_TRUE(advance(35, [&] { return hellos() == before + 1; }));
    EXPECT_NEAR(seconds() - offline, 30.5, 1.1);
    if (!tcp()) {
        ASSERT_TRUE(advance(6, [&] { return hellos() == before + 2; }));
        const auto again = tracker.ArrivalsOf("HELLO");
        EXPECT_NEAR(again[before + 1].time - again[before].time, 5.1, 0.15);
    }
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
    clients.push_back(client);
    const double start = seconds();
    settle();
    ASSERT_TRUE(advance(11, [&] { return state() == kTrackerOffline; }));
    EXPECT_NEAR(seconds() - start, 3.1, 0.15);
}

TEST_P(TrackerClientModes, LoginThenPingAfterThirtySilentSecondsAndOfflineAfterOneThirty) {
    open(GetParam());
    ASSERT_TRUE(online(client));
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

// A server that answers each PING with something that is no message of the protocol is as
// silent as one that answers nothing: the login ends 130 s after the last real answer.
TEST_F(TrackerClientTest, JunkAnswersToPingEndTheLoginBySilence) {
    const struct {
        const char* what;
        uint32_t mode;
        std::string junk;
        bool raw;
    } cases[] = {
        {"bytes that do not inflate", kTrackerModeDatagram, std::string("\x78\x9c\x01\x02junk", 8), true},
        {"text that is no message", kTrackerModeDatagram, "hello there", false},
        {"the keyword and a verb nobody knows", kTrackerModeDatagram, "VESKER JUNK HOSTID=1 ", true},
        {"an answer naming nothing", kTrackerModeDatagram, "VESKER RESULT", false},
        {"over TCP, text that is no message", kTrackerModeStream, "hello there", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tracker.script().pingJunk.clear();
        client = nullptr;
        events.clear();
        open(c.mode);
        ASSERT_TRUE(online(client));
        tracker.ClearLog();
        tracker.script().pingJunk = c.junk;
        tracker.script().pingJunkRaw = c.raw;
        const double login = seconds();
        ASSERT_TRUE(advance(140, [&] { return state() == kTrackerOffline; }, 1000));
        EXPECT_NEAR(seconds() - login, 131, 1.1);
        EXPECT_EQ(arrivals("PING"), 4u);  // at about 31, 62, 93 and 124 s, each answered with junk
        EXPECT_EQ(tracker.sent().size(), 4u);
        EXPECT_STREQ(TrackerClient_GetLastReason(client), "Lost connection to server");
        EXPECT_EQ(events, (std::vector<uint32_t>{kTrackerEventOnline, kTrackerEventOffline}));
        TrackerClient_Close(client);
        clients.erase(std::find(clients.begin(), clients.end(), client));
    }
}

// A login answer whose host id does not fit 32 bits is dropped as any malformed answer is: the
// login waits, sends its HELLO once more and gives up; nothing goes out under a host id cut to fit.
TEST_F(TrackerClientTest, ALoginAnswerWhoseHostIdDoesNotFitIsRefused) {
    const struct {
        const char* hostId;
        bool taken;
    } cases[] = {
        {"123456789012345678901234567890", false},
        {"4294967296", false},
        {"12ab", false},
        {"-1", false},
        {"4294967295", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostId);
        client = nullptr;
        events.clear();
        tracker.ClearLog();
        tracker.script().hostIdText = c.hostId;
        open();
        ASSERT_TRUE(advance(11, [&] { return state() == kTrackerOffline || state() == kTrackerOnline; }));
        if (c.taken) {
            EXPECT_EQ(state(), kTrackerOnline);
            EXPECT_EQ(TrackerClient_GetHostId(client), 4294967295u);
            EXPECT_EQ(hellos(), 1u);
        } else {
            EXPECT_EQ(state(), kTrackerOffline);
            EXPECT_STREQ(TrackerClient_GetLastReason(client), "No response to connection request");
            EXPECT_EQ(hellos(), 2u);
            EXPECT_EQ(TrackerClient_GetHostId(client), 0u);
            EXPECT_EQ(events, std::vector<uint32_t>{kTrackerEventOffline});
        }
        TrackerClient_Close(client);
        clients.erase(std::find(clients.begin(), clients.end(), client));
    }
}

TEST_F(TrackerClientTest, WaitBeforeTheNextLoginGrowsWithTheSilence) {
    const struct {
        uint32_t silence, wait;
    } cases[] = {{0, 10}, {14, 10}, {20, 30}, {59, 30}, {60, 60}, {600, 180}, {1800, 360}, {7200, 900}, {86400, 3600}};
    for (const auto& c : cases) EXPECT_EQ(TrackerClient_RetryWait(c.silence), c.wait) << c.silence;
}

TEST_P(TrackerClientModes, AChangedInstanceLogsInAgainAtOnce) {
    open(GetParam());
    ASSERT_TRUE(online(client));
    tracker.script().instance = "2";
    ASSERT_TRUE(advance(40, [&] { return hellos() == 2; }));
    EXPECT_EQ(events, (std::vector<uint32_t>{kTrackerEventOnline, kTrackerEventOffline, kTrackerEventOnline}));
    EXPECT_EQ(state(), kTrackerOnline);
    EXPECT_STREQ(TrackerClient_GetLastReason(client), "Server has been restarted");
}

TEST_P(TrackerClientModes, ARefusedLoginEndsForGood) {
    tracker.script().refuseLogin = "Bad password";
    open(GetParam());
    advance(2, [&] { return state() == kTrackerRefused; });
    EXPECT_EQ(state(), kTrackerRefused);
    EXPECT_EQ(status, kNetErrRefused);
    EXPECT_EQ(events, std::vector<uint32_t>{kTrackerEventOffline});
    const size_t arrived = tracker.arrivals().size();
    advance(30);
    EXPECT_EQ(TrackerClient_Idle(client), kNetErrRefused);
    EXPECT_EQ(tracker.arrivals().size(), arrived);
}

TEST_F(TrackerClientTest, TwoUnreachableReportsWhileOnlineDisconnectAfterThreeSeconds) {
    open();
    ASSERT_EQ(state(), kTrackerOnline);
    const double login = seconds();
    tracker.CloseUdp();
    // One request: one report, which alone keeps the silent server's client online.
    HashPrivate* record = Hash_ParseString(kHashExtended, "$NAME=ann");
    ASSERT_EQ(Vesker_Insert(client, 1, kTrackerRecordHost, record), 0);
    advance(4);
    EXPECT_EQ(state(), kTrackerOnline);
    // A second report, more than 3 s after the server was last heard: given up at once.
    ASSERT_EQ(Vesker_Insert(client, 2, kTrackerRecordScore, record), 0);
    Hash_Dispose(record);
    ASSERT_TRUE(advance(0.5, [&] { return state() == kTrackerOffline; }));
    EXPECT_LT(seconds() - login, 4.6);
    EXPECT_STREQ(TrackerClient_GetLastReason(client), "Lost connection to server");
}

TEST_F(TrackerClientTest, HostileDatagramsChangeNothingButTheProbeResult) {
    tracker.script().seenAddress = "evil.example:13698";  // a name: looked up once, never waited on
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
    EXPECT_EQ(lookups.load(), 1);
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
    TrackerSettings_Set(TrackerSettings{});
    EXPECT_EQ(std::string(TrackerSettings_Get().server), "tracker.invalid:42024");
    EXPECT_EQ(TrackerClient_Open(kTrackerModeDatagram, nullptr, "Zarnok", "", "", onEvent, this, &client),
              kNetErrNoAddress);
    EXPECT_EQ(client, nullptr);
    // The version query without a client takes the same server.
    EXPECT_EQ(Vesker_RequestVersion(nullptr, "Zarnok"), kNetErrNoAddress);
    EXPECT_EQ(lookups.load(), 0);
    tracker.Poll(10);
    EXPECT_TRUE(tracker.arrivals().empty());
}

}  // namespace
