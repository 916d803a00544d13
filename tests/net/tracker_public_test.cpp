// The tracker's public calls on loopback: a client sharing a hosting peer session's endpoint,
// opening and closing, status, and the hooks the peer session calls, from its notifier thread too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net_datagram.h"
#include "net/peer_session.h"
#include "net/port_map.h"
#include "net/tracker_private.h"
#include "fake_router.h"
#include "platform/net_socket.h"
#include "support/waits.h"
#include "tracker_test_support.h"

namespace {

using namespace transport_test;

// The system's sockets, noting the time-to-live each datagram left with.
class TtlSockets : public platform::DatagramSockets {
public:
    struct Sent {
        uint32_t ttl;
        std::string text;
        platform::Ipv4Address to;
    };
    bool setTimeToLive(int fd, uint32_t ttl) override {
        if (!DatagramSockets::setTimeToLive(fd, ttl)) return false;
        std::lock_guard<std::mutex> hold(guard_);
        ttl_[fd] = ttl;
        return true;
    }
    platform::SocketStatus sendTo(int fd, const platform::Ipv4Address& to, const void* data, size_t length) override {
        {
            std::lock_guard<std::mutex> hold(guard_);
            const auto it = ttl_.find(fd);
            sent_.push_back({it == ttl_.end() ? 64u : it->second, std::string(static_cast<const char*>(data), length), to});
        }
        return DatagramSockets::sendTo(fd, to, data, length);
    }
    std::vector<Sent> sent() {
        std::lock_guard<std::mutex> hold(guard_);
        return sent_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(guard_);
        sent_.clear();
    }

private:
    std::mutex guard_;
    std::map<int, uint32_t> ttl_;
    std::vector<Sent> sent_;
};

class TrackerPublicTest : public tracker_test::LoopbackTracker {
protected:
    void SetUp() override {
        settings.datagramSockets = &sockets;
        LoopbackTracker::SetUp();
        ASSERT_EQ(NT_Startup(), 0);
        NT_SessionSettings anyPort;  // the session's own address has no port: the system chooses one
        anyPort.defaultPort = 0;
        NT_SetSessionSettings(anyPort);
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
        NT_SetSessionSettings({});
        PortMap_SetSettings({});
        LoopbackTracker::TearDown();
    }

    void openShared() {
        ASSERT_EQ(Vesker_OpenShared(&client, this, onEvent, endpoint, tracker.udpText().c_str(), "Zarnok", "ann", ""), 0);
    }
    void openOwn(bool tcp = false) {
        const std::string server = tcp ? tracker.tcpText() : tracker.udpText();
        ASSERT_EQ(Vesker_Open(&client, this, onEvent, server.c_str(), tcp, "Zarnok", "", ""), 0);
    }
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

    TtlSockets sockets;
    NT_Session session = nullptr;
    NetEndpoint* endpoint = nullptr;
    NetworkAddress own{};
    netfake::Peer sessionPeer;
};

netfake::Message hostRecord(const std::string& address, const std::string& network, const std::string& privates = "") {
    netfake::Message m;
    netfake::Set(m, "$KIND", "ZARNOK");
    if (!address.empty()) netfake::Set(m, "$ADDRESS", address);
    if (!network.empty()) netfake::Set(m, "$NETWORK", network);
    if (!privates.empty()) netfake::Set(m, "$PRIVATE", privates);
    return m;
}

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


// The address the tracker gives others for this client is the one its login answer named, for the
// shared endpoint only, and none before it answered or with a client of its own endpoint.
TEST_F(TrackerPublicTest, TheAddressOthersSeeIsTheOneTheLoginAnswerNamed) {
    tracker.script().seenAddress = "203.0.113.7:4000";
    openShared();
    NetworkAddress out = ip(10, 0, 0, 1, 1);
    EXPECT_FALSE(Vesker_GetPublicAddress(client, &own, &out)) << "not answered yet";
    EXPECT_TRUE(NetAddr_IsEmpty(&out));
    ASSERT_TRUE(online());
    ASSERT_TRUE(Vesker_GetPublicAddress(client, &own, &out));
    EXPECT_EQ(text(out), "203.0.113.7:4000");
    NetworkAddress another = own;
    NetAddr_NextPort(&another);
    EXPECT_FALSE(Vesker_GetPublicAddress(client, &another, &out)) << "another endpoint";
    Vesker_Close(client, false);
    client = nullptr;
    openOwn();
    ASSERT_TRUE(online());
    EXPECT_FALSE(Vesker_GetPublicAddress(client, &own, &out)) << "a client with an endpoint of its own";
}

// A login answer that names its probe server by host name: the name is looked up while the
// client goes on, then the probes go out as they do for numbers. A name without an address
// leaves the client online and unprobed.
TEST_F(TrackerPublicTest, AProbeServerNamedByHostNameIsLookedUpAndProbed) {
    struct Case {
        const char* name;
        bool resolves;
    };
    for (const Case c : {Case{"probe.test", true}, Case{"nowhere.test", false}}) {
        std::atomic<int> asked{0};
        NetNameLookup names;
        names.hostsForName = [&](const std::string& name, uint32_t* hosts, int max) {
            ++asked;
            if (name != "probe.test" || max < 1) return 0;
            const uint8_t probeHost[4] = {127, 0, 0, 2};
            std::memcpy(&hosts[0], probeHost, 4);
            return 1;
        };
        NetEndpoint_SetNameLookup(names);
        tracker.script().probeName = c.name;
        tracker.script().probes = false;  // only the client's own probes are answered
        tracker.ClearLog();
        openShared();
        ASSERT_TRUE(online()) << c.name;
        if (c.resolves) {
            ASSERT_TRUE(pump([&] { return tracker.ArrivalsOf("PROBE").size() == 2; })) << c.name;
            for (const auto& a : tracker.ArrivalsOf("PROBE")) EXPECT_EQ(a.from, sessionPeer);
            EXPECT_EQ(text(client->probe), tracker.probe().Text()) << c.name;
            EXPECT_TRUE(pump([&] { return client->natKind > kTrackerNatRestrictive; })) << c.name;
        } else {
            ASSERT_TRUE(pump([&] { return asked > 0 && !client->names.resolver; })) << c.name;
            EXPECT_TRUE(tracker.ArrivalsOf("PROBE").empty()) << c.name;
            EXPECT_TRUE(NetAddr_IsEmpty(&client->probe)) << c.name;
            EXPECT_EQ(Vesker_GetStatus(client, nullptr, nullptr), kTrackerStatusOnline) << c.name;
        }
        EXPECT_EQ(asked.load(), 1) << c.name;
        Vesker_Close(client, false);
        client = nullptr;
        EXPECT_TRUE(pump([] { return NetEndpoint_GetLookupsRunning() == 0; }));
        NetEndpoint_SetNameLookup(tracker_test::countingLookup(&lookups));
    }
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
        bool tcp;
        bool orderly;
        size_t goodbyes;
    };
    const Case cases[] = {
        {"orderly close of an own UDP client says goodbye", false, false, true, 1},
        {"close without the flag sends nothing", false, false, false, 0},
        {"orderly close of a TCP client says goodbye", false, true, true, 1},
        {"TCP, without the flag", false, true, false, 0},
        {"orderly close of a shared client says goodbye", true, false, true, 1},
        {"shared, without the flag", true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.shared ? openShared() : openOwn(c.tcp);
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
        if (!c.tcp) { EXPECT_TRUE(NT_gTrackerHooks.addressUnreachable(&server)); }
        const netfake::Peer from = tracker.ArrivalsOf("HELLO").at(0).from;
        tracker.ClearLog();
        Vesker_Close(client, c.orderly);
        client = nullptr;
        EXPECT_FALSE(NT_gTrackerHooks.sessionClosing(endpoint));
        EXPECT_FALSE(NT_gTrackerHooks.addressUnreachable(&server));
        if (c.goodbyes) {
            ASSERT_TRUE(tracker.PollUntil([&] { return !tracker.ArrivalsOf("GOODBYE").empty(); }));
            EXPECT_EQ(tracker.ArrivalsOf("GOODBYE")[0].from, from);
            EXPECT_EQ(tracker.ArrivalsOf("GOODBYE")[0].tcp, c.tcp);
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

class TrackerJoinTest : public TrackerPublicTest {
protected:
    // The hosts a search lists, and a search for them that has every record in.
    void listHosts() {
        tracker.AddRecord("HOST", hostRecord("127.0.0.7:5000", "Consistent"));
        tracker.AddRecord("HOST", hostRecord("127.0.0.8:5000", "Restrictive"));
        tracker.AddRecord("HOST", hostRecord("127.0.0.9:5000", "Protective"));
        tracker.AddRecord("HOST", hostRecord("127.0.0.10:5000", "Consistent", "192.168.1.40:5000"));
        tracker.AddRecord("HOST", hostRecord("127.0.0.11", "Consistent"));
        HashPrivate* query = Hash_New(kHashExtended);
        ASSERT_EQ(Vesker_Search(client, 7, kTrackerRecordHost, 0, query), 0);
        Hash_Dispose(query);
        ASSERT_TRUE(pump([&] {
            int32_t received = 0;
            uint32_t count = 0;
            Vesker_GetSearchProgress(client, 7, &received, &count, nullptr);
            return count == 5 && received == 5;
        }));
    }
};

TEST_F(TrackerJoinTest, AdviceFromTheSearchRecordOfTheTarget) {
    openOwn();
    ASSERT_TRUE(online());
    listHosts();
    struct Case {
        uint32_t own;
        NetworkAddress target;
        uint32_t advice;
    };
    const Case cases[] = {
        {kTrackerNatConsistent, ip(127, 0, 0, 7, 5000), kTrackerJoinMatch},
        {kTrackerNatRestrictive, ip(127, 0, 0, 7, 5000), kTrackerJoinFails},
        {kTrackerNatPermissive, ip(127, 0, 0, 7, 5000), kTrackerJoinInvite},
        {kTrackerNatPermissive, ip(127, 0, 0, 8, 5000), kTrackerJoinInvite},
        {kTrackerNatConsistent, ip(127, 0, 0, 8, 5000), kTrackerJoinFails},
        {kTrackerNatRestrictive, ip(127, 0, 0, 9, 5000), kTrackerJoinMatch},
        {kTrackerNatConsistent, ip(192, 168, 1, 40, 5000), kTrackerJoinDirect},  // listed only privately
        {kTrackerNatConsistent, ip(127, 0, 0, 11, 13698), kTrackerJoinMatch},     // found by its host alone
        {kTrackerNatConsistent, ip(127, 0, 0, 12, 5000), kTrackerJoinDirect},     // not listed
    };
    uint16_t localPort = 6000;
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.target) + " own " + std::to_string(c.own));
        const NetworkAddress local = ip(192, 168, 1, 20, ++localPort);
        TrackerNat_UpdateTable(c.own, port(localPort), 0, 0);
        EXPECT_EQ(Vesker_GetJoinAdvice(client, false, &local, &c.target), c.advice);
    }
}

TEST_F(TrackerJoinTest, BeforeAJoinTheSharedClientOpensTheWay) {
    openShared();
    ASSERT_TRUE(online());
    ASSERT_TRUE(pump([&] { return client->natKind == kTrackerNatDirect; }));
    listHosts();
    const std::string self = text(own);
    sockets.clear();
    tracker.ClearLog();

    // A CONSISTENT host and a DIRECT side: the low time-to-live datagram, then an INVITE.
    const NetworkAddress consistent = ip(127, 0, 0, 7, 5000);
    EXPECT_TRUE(NT_gTrackerHooks.helpRejoin(endpoint, &own, &consistent));
    ASSERT_TRUE(pump([&] { return !tracker.ArrivalsOf("INVITE").empty(); }));
    const auto invite = tracker.ArrivalsOf("INVITE")[0].message;
    EXPECT_EQ(netfake::Get(invite, "$SENDER"), self);
    EXPECT_EQ(netfake::Get(invite, "$TARGET"), "127.0.0.7:5000");
    size_t pings = 0;
    for (const TtlSockets::Sent& d : sockets.sent()) {
        if (d.text == "VESKER RESULT PING") {
            ++pings;
            EXPECT_EQ(d.ttl, 2u);
        } else {
            EXPECT_NE(d.ttl, 2u) << "only the ping leaves with the low time-to-live";
        }
    }
    EXPECT_EQ(pings, 1u);

    // A PROTECTIVE host: a MATCH with method UDP, then the answer false after the pause.
    const NetworkAddress protective = ip(127, 0, 0, 9, 5000);
    EXPECT_FALSE(NT_gTrackerHooks.helpRejoin(endpoint, &own, &protective));
    ASSERT_TRUE(pump([&] { return !tracker.ArrivalsOf("MATCH").empty(); }));
    const auto match = tracker.ArrivalsOf("MATCH")[0].message;
    EXPECT_EQ(netfake::Get(match, "$SENDER"), self);
    EXPECT_EQ(netfake::Get(match, "$TARGET"), "127.0.0.9:5000");
    EXPECT_EQ(netfake::Get(match, "$METHOD"), "UDP");

    // Nothing known, or another endpoint: nothing is sent.
    tracker.ClearLog();
    const NetworkAddress unknown = ip(127, 0, 0, 12, 5000);
    EXPECT_FALSE(NT_gTrackerHooks.helpRejoin(endpoint, &own, &unknown));
    EXPECT_FALSE(NT_gTrackerHooks.helpRejoin(nullptr, &own, &consistent));
    tracker.Poll(20);
    EXPECT_TRUE(tracker.ArrivalsOf("INVITE").empty());
    EXPECT_TRUE(tracker.ArrivalsOf("MATCH").empty());
}

TEST_F(TrackerPublicTest, HostRecordsCarryTheNatFieldsAndGoOutAgainWhenTheKindRises) {
    tracker.script().probes = false;
    openShared();
    ASSERT_TRUE(online());
    HashPrivate* record = Hash_New(kHashExtended);
    Hash_AppendString(record, "$NAME", "Ann");
    ASSERT_EQ(Vesker_Insert(client, 1, kTrackerRecordHost, record), 0);
    Hash_Dispose(record);
    ASSERT_TRUE(pump([&] { return tracker.ArrivalsOf("INSERT").size() == 1; }));
    // RESTRICTIVE: no published address; the private list is every interface address but loopback.
    const std::string portText = std::to_string(portNumber(own));
    auto insert = tracker.ArrivalsOf("INSERT")[0].message;
    EXPECT_FALSE(netfake::Has(insert, "$ADDRESS"));
    EXPECT_EQ(netfake::Get(insert, "$PRIVATE"), "192.168.1.20:" + portText);
    EXPECT_EQ(netfake::Get(insert, "$NETWORK"), "Restrictive");

    // The probe host sees the same address: CONSISTENT, and the record goes out again.
    tracker.SendProbeAnswer(sessionPeer, 0, text(own));
    ASSERT_TRUE(pump([&] { return tracker.ArrivalsOf("INSERT").size() == 2; }));
    EXPECT_EQ(client->natKind, kTrackerNatConsistent);
    insert = tracker.ArrivalsOf("INSERT")[1].message;
    EXPECT_FALSE(netfake::Has(insert, "$ADDRESS"));  // the server writes it for a record without one
    EXPECT_EQ(netfake::Get(insert, "$PRIVATE"), "192.168.1.20:" + portText);
    EXPECT_EQ(netfake::Get(insert, "$NETWORK"), "Consistent");
    EXPECT_EQ(netfake::Get(insert, "$NAME"), "Ann");
    EXPECT_EQ(std::count(events.begin(), events.end(), kTrackerEventNatKind), 2);
    // The peer session re-bound the endpoint: the next step refreshes the aliases and posts again.
    NT_gTrackerHooks.addressChanged(endpoint);
    ASSERT_TRUE(pump([&] { return tracker.ArrivalsOf("INSERT").size() == 3; }));
    tracker.ClearLog();

    // A record naming its own local address: the public one is published in its place, and the
    // local one is the private address.
    record = Hash_New(kHashExtended);
    Hash_AppendString(record, "$ADDRESS", ("192.168.1.20:" + portText).c_str());
    ASSERT_EQ(Vesker_Insert(client, 1, kTrackerRecordHost, record), 0);
    Hash_Dispose(record);
    ASSERT_TRUE(pump([&] { return tracker.ArrivalsOf("INSERT").size() == 1; }));
    insert = tracker.ArrivalsOf("INSERT")[0].message;
    EXPECT_EQ(netfake::Get(insert, "$ADDRESS"), text(own));
    EXPECT_EQ(netfake::Get(insert, "$PRIVATE"), "192.168.1.20:" + portText);
    EXPECT_EQ(netfake::Get(insert, "$NETWORK"), "Consistent");
}

TEST_F(TrackerPublicTest, SearchReadingsIdsAndCancelsThroughThePublicCalls) {
    tracker.AddRecord("HOST", hostRecord("127.0.0.7:5000", "Consistent"));
    tracker.AddRecord("HOST", hostRecord("127.0.0.8:5000", "Direct"));
    openOwn();
    HashPrivate* query = Hash_New(kHashExtended);
    // Asked while still logging in: -1 received until the answer comes after the login.
    ASSERT_EQ(Vesker_Search(client, 5, kTrackerRecordHost, 0, query), 0);
    int32_t received = 7;
    uint32_t count = 7;
    bool notified = true;
    Vesker_GetSearchProgress(client, 5, &received, &count, &notified);
    EXPECT_EQ(received, -1);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(notified);
    ASSERT_TRUE(pump([&] {
        Vesker_GetSearchProgress(client, 5, &received, &count, nullptr);
        return count == 2 && received == 2;
    }));
    ASSERT_EQ(Vesker_Search(client, 6, kTrackerRecordHost, kTrackerSearchCountOnly, query), 0);
    ASSERT_TRUE(pump([&] {
        Vesker_GetSearchProgress(client, 6, &received, &count, nullptr);
        return count == 2;
    }));
    EXPECT_EQ(received, 0);  // a count-only search once answered
    Hash_Dispose(query);

    // An id never used reads 0 everywhere; results of unknown ids are null, past the slots empty.
    received = 7, count = 7, notified = true;
    EXPECT_EQ(Vesker_GetSearchProgress(client, 77, &received, &count, &notified), 0u);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(notified);
    EXPECT_EQ(Vesker_GetSearchResult(client, 77, 0), nullptr);
    HashPrivate* past = Vesker_GetSearchResult(client, 5, 2);
    ASSERT_NE(past, nullptr);
    EXPECT_TRUE(Hash_IsEmpty(past));
    EXPECT_TRUE(Hash_IsEmpty(Vesker_GetSearchResult(client, 6, 0)));
    HashPrivate* first = Vesker_GetSearchResult(client, 5, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(Hash_GetValue(first, "$NETWORK", nullptr), nullptr);

    // Ids: the counter passes over an id in use.
    ASSERT_EQ(Vesker_Insert(client, 1000, kTrackerRecordScore, nullptr), 0);
    uint32_t id = 0;
    EXPECT_EQ(Vesker_NewTransactionId(client, &id), 0);
    EXPECT_EQ(id, 1001u);
    EXPECT_EQ(Vesker_NewTransactionId(client, &id), 0);
    EXPECT_EQ(id, 1002u);
    // A second cancel of the same id finds nothing.
    EXPECT_EQ(Vesker_Cancel(client, 5), 0);
    EXPECT_EQ(Vesker_Cancel(client, 5), -7005);
}

TEST_F(TrackerPublicTest, TheRoutersAnswersOnTheSharedEndpointAreThePortMappers) {
    netfake::FakeRouter router;
    ASSERT_TRUE(router.ok());
    settings.gateway = "127.0.0.1";
    settings.gatewayLocalAddress = "127.0.0.1";
    apply();
    PortMapSettings mapSettings;
    mapSettings.natPmpPort = router.natPmp().port;
    PortMap_SetSettings(mapSettings);
    NET_TEST_GUARD((netfake::NetTestTargets{tracker.udpText(), settings.gateway, "", &table}));
    openShared();
    NetworkAddress routerAddress, external;
    // The NAT-PMP reply reaches the port mapper only when the filter claims it for the client.
    ASSERT_TRUE(pump([&] {
        router.Poll(1);
        return PortMap_GetRouter(TrackerClient_GetPortMapper(client), nullptr, &routerAddress, &external) ==
               kPortMapNatPmp;
    }));
    EXPECT_EQ(text(routerAddress), "127.0.0.1:" + std::to_string(router.natPmp().port));
    EXPECT_EQ(text(external), "198.51.100.7");
    // The peer session reports the gateway unreachable: the port mapper forgets it.
    EXPECT_TRUE(NT_gTrackerHooks.addressUnreachable(&routerAddress));
    Vesker_Idle(client);
    PortMap_GetRouter(TrackerClient_GetPortMapper(client), nullptr, &routerAddress, nullptr);
    EXPECT_TRUE(NetAddr_IsEmpty(&routerAddress));
    const NetworkAddress stranger = ip(127, 0, 0, 5, 9);
    EXPECT_FALSE(NT_gTrackerHooks.addressUnreachable(&stranger));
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
    ASSERT_TRUE(testing_support::waitUntil([&] { return sent.load() > 0; }));  // the opens meet traffic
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
    // The session still receives, and the filter, with no client left, claims nothing. The
    // stranger's last datagrams may still be on their way through the notifier; they come first.
    netfake::Fd last = netfake::UdpBind(netfake::Loopback(6));
    netfake::SendTo(last.get(), sessionPeer, "VESKER RESULT PROBE $ADDRESS=127.0.0.1:2 ");
    std::string got;
    for (uint32_t i = 0; i <= 2 * sent.load() && got != "VESKER RESULT PROBE $ADDRESS=127.0.0.1:2 " && got != "(none)"; ++i)
        got = nextRaw();
    EXPECT_EQ(got, "VESKER RESULT PROBE $ADDRESS=127.0.0.1:2 ");
}

}  // namespace
