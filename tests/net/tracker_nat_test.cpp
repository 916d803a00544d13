// NAT classification against the loopback test tracker and its probe hosts, the NAT table, the
// join-advice matrix and the best address of a search result.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/core/lib_hash.h"
#include "net/tracker_private.h"
#include "tracker_test_support.h"

namespace {

using namespace transport_test;

class TrackerNatTest : public tracker_test::LoopbackTracker {
protected:
    // A client on its own UDP endpoint, logged in; the tracker sends no probes by itself.
    void login() {
        tracker.script().probes = false;
        ASSERT_EQ(Vesker_Open(&client, this, onEvent, tracker.udpText().c_str(), false, "Zarnok", "ann", ""), 0);
        ASSERT_TRUE(pump([&] { return TrackerClient_GetState(client) == kTrackerOnline; }));
        self = tracker.ArrivalsOf("HELLO").at(0).from;
    }

    // One probe answer, handled.
    void probe(int from, const std::string& seen) {
        NetworkAddress before, ignored;
        TrackerClient_GetProbeResult(client, &before, &ignored);
        tracker.SendProbeAnswer(self, from, seen);
        ASSERT_TRUE(pump([&] {
            NetworkAddress source;
            TrackerClient_GetProbeResult(client, &source, &ignored);
            return !NetAddr_IsEmpty(&source) && !NetAddr_Equal(&source, &before);
        }));
    }

    uint32_t kind() { return client->natKind; }
    std::string seenWithPort(uint16_t p) const { return "127.0.0.1:" + std::to_string(p); }

    netfake::Peer self;
};

TEST_F(TrackerNatTest, OneReplyClassifiedByItsSourceAndWhatItSaw) {
    struct Case {
        const char* name;
        int from;          // 0 probe host, 1 the server's host on another port, 2 a third host
        std::string seen;  // "" the address the tracker saw; "+1" another port of it
        uint32_t kind;
        bool portRestricted;
    };
    const Case cases[] = {
        {"probe host, same address and port", 0, "", kTrackerNatConsistent, false},
        {"probe host, another port", 0, "+1", kTrackerNatRestrictive, false},
        {"server host, another port", 1, "", kTrackerNatRestrictive, true},
        {"third host, public host elsewhere", 2, "203.0.113.5:4000", kTrackerNatPermissive, false},
        {"third host, public host is ours", 2, "192.168.1.20:4000", kTrackerNatDirect, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        login();
        EXPECT_EQ(kind(), kTrackerNatRestrictive);  // every login
        EXPECT_EQ(events, (std::vector<uint32_t>{kTrackerEventNatKind, kTrackerEventOnline}));
        const std::string seen = c.seen.empty() ? self.Text() : c.seen == "+1" ? seenWithPort(self.port + 1) : c.seen;
        probe(c.from, seen);
        EXPECT_EQ(kind(), c.kind);
        EXPECT_EQ(client->portRestricted, c.portRestricted);
        const size_t rises = c.kind > kTrackerNatRestrictive ? 3 : 2;
        EXPECT_EQ(events.size(), rises);
        if (c.kind > kTrackerNatRestrictive) { EXPECT_EQ(events.back(), kTrackerEventNatKind); }
        Vesker_Close(client, false);
        client = nullptr;
        events.clear();
        tracker.ClearLog();
        TrackerNat_ClearTable();
    }
}

TEST_F(TrackerNatTest, AReportedNameIsNeverLookedUp) {
    login();
    tracker.SendProbeAnswer(self, 2, "peer.example:4000");
    probe(0, self.Text());
    EXPECT_EQ(kind(), kTrackerNatConsistent);  // the answer naming a host changed nothing
    EXPECT_EQ(lookups.load(), 0);
}

TEST_F(TrackerNatTest, TheKindOnlyRisesWhileConnectedAndTheTableKeepsThePublicAddress) {
    login();
    NetworkAddress local;
    ASSERT_EQ(NetEndpoint_GetBoundAddress(client->endpoint, &local), 0);
    probe(1, self.Text());  // the server's host on another port: restricted ports
    EXPECT_EQ(kind(), kTrackerNatRestrictive);
    probe(0, self.Text());  // then the probe host sees the same address
    EXPECT_EQ(kind(), kTrackerNatProtective);
    probe(2, "203.0.113.5:4000");
    EXPECT_EQ(kind(), kTrackerNatPermissive);
    probe(0, self.Text());
    EXPECT_EQ(kind(), kTrackerNatPermissive);  // never falls
    probe(1, self.Text());
    EXPECT_EQ(kind(), kTrackerNatPermissive);

    // The table holds the local port's best kind with the public address of that reply.
    TrackerNatEntry entry;
    uint16_t localPort = 0;
    NetAddr_GetIP(&local, &localPort, nullptr);
    ASSERT_TRUE(TrackerNat_LookupTable(localPort, 0, &entry));
    EXPECT_EQ(entry.kind, kTrackerNatPermissive);
    NetworkAddress publicAddress;
    NetAddr_MakeIP(&publicAddress, entry.publicPort, entry.publicHost);
    EXPECT_EQ(text(publicAddress), "203.0.113.5:4000");
    // Looked up by the public address as well, and through the public call.
    EXPECT_TRUE(TrackerNat_LookupTable(entry.publicPort, entry.publicHost, nullptr));
    NetworkAddress out;
    EXPECT_EQ(Vesker_GetNatKind(client, false, &local, &out), kTrackerNatPermissive);
    EXPECT_EQ(text(out), "203.0.113.5:4000");
    // A port nobody knows: nothing, and the local address itself as the public one.
    const NetworkAddress unknown = ip(192, 168, 1, 20, 9);
    EXPECT_EQ(Vesker_GetNatKind(client, false, &unknown, &out), kTrackerNatUnknown);
    EXPECT_EQ(text(out), "192.168.1.20:9");
}

TEST(TrackerNatTable, UpdatesKeepTheBestKindAndFindEntriesByEitherPort) {
    TrackerNat_ClearTable();
    const uint32_t publicHost = host(203, 0, 113, 7);
    TrackerNat_UpdateTable(kTrackerNatConsistent, port(5000), port(6000), publicHost);
    TrackerNat_UpdateTable(kTrackerNatRestrictive, port(5000), port(7000), host(203, 0, 113, 8));  // lower: kept
    TrackerNatEntry e;
    ASSERT_TRUE(TrackerNat_LookupTable(port(5000), 0, &e));
    EXPECT_EQ(e.kind, kTrackerNatConsistent);
    EXPECT_EQ(e.publicPort, port(6000));
    EXPECT_EQ(e.publicHost, publicHost);
    // Another local port with the same public address takes that entry over.
    TrackerNat_UpdateTable(kTrackerNatPermissive, port(5001), port(6000), publicHost);
    EXPECT_FALSE(TrackerNat_LookupTable(port(5000), 0, nullptr));
    ASSERT_TRUE(TrackerNat_LookupTable(port(6000), publicHost, &e));
    EXPECT_EQ(e.localPort, port(5001));
    EXPECT_EQ(e.kind, kTrackerNatPermissive);
    // Without a public host only the port is known: the local one.
    TrackerNat_UpdateTable(kTrackerNatConsistent, port(5002), 0, 0);
    ASSERT_TRUE(TrackerNat_LookupTable(port(5002), 0, &e));
    EXPECT_EQ(e.publicPort, port(5002));
    EXPECT_EQ(e.publicHost, 0u);
    TrackerNat_ClearTable();
}

TEST(TrackerNatAdvice, TheJoinAdviceMatrix) {
    // Rows: the host's published kind; columns: this side's kind 0 to 7.
    struct Row {
        uint32_t host;
        uint32_t advice[8];
    };
    const Row matrix[] = {
        {kTrackerNatUnknown, {0, 0, 0, 0, 0, 0, 0, 0}},
        {kTrackerNatRestrictive, {0, 0, 4, 4, 2, 2, 2, 0}},
        {kTrackerNatConsistent, {0, 0, 4, 1, 2, 2, 2, 0}},
        {kTrackerNatProtective, {0, 0, 1, 1, 1, 1, 1, 0}},
        {kTrackerNatPermissive, {0, 0, 0, 0, 0, 0, 0, 0}},
        {kTrackerNatDirect, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : matrix)
        for (uint32_t own = 0; own < 8; ++own)
            EXPECT_EQ(TrackerNat_Advice(row.host, own), row.advice[own]) << "host " << row.host << ", own " << own;
}

TEST(TrackerNatNames, KindNamesReadCaseBlindAndWrittenCapitalised) {
    const std::pair<const char*, uint32_t> read[] = {
        {"RESTRICTIVE", 2}, {"consistent", 3}, {"Protective", 4}, {"PERMISSIVE", 5}, {"direct", 6},
        {"", 1}, {"Open", 1}, {nullptr, 1}};
    for (const auto& [name, kind] : read) EXPECT_EQ(TrackerNat_KindFromName(name), kind) << (name ? name : "null");
    EXPECT_STREQ(TrackerNat_KindName(3), "Consistent");
    EXPECT_EQ(TrackerNat_KindName(1), nullptr);
    EXPECT_EQ(TrackerNat_KindName(7), nullptr);
}

HashPrivate* record(const std::vector<std::pair<const char*, const char*>>& entries) {
    HashPrivate* t = Hash_New(kHashExtended);
    for (const auto& [k, v] : entries) Hash_AppendString(t, k, v);
    return t;
}

TEST_F(TrackerNatTest, TwoPlayersBehindOneRouterReachEachOtherPrivately) {
    // This side: local address 192.168.1.20, public host 198.51.100.4 (as the tracker saw it).
    tracker.script().seenAddress = "198.51.100.4:40000";
    login();
    HashPrivate* other = record({{"$KIND", "ZARNOK"}, {"$ADDRESS", "198.51.100.4:40001"},
                                 {"$PRIVATE", "10.1.1.1:13698,\t 192.168.1.33:13698"}, {"$NETWORK", "Consistent"}});
    NetworkAddress address;
    TrackerNatKind kind = kTrackerNatOffline;
    EXPECT_TRUE(Vesker_GetResultAddress(client, 0, other, &address, &kind));
    EXPECT_EQ(text(address), "192.168.1.33:13698");
    EXPECT_EQ(kind, kTrackerNatDirect);

    // Another public host: its public address and its published kind.
    HashPrivate* far = record({{"$KIND", "ZARNOK"}, {"$ADDRESS", "203.0.113.9:13698"},
                               {"$PRIVATE", "192.168.1.33:13698"}, {"$NETWORK", "Consistent"}});
    EXPECT_TRUE(Vesker_GetResultAddress(client, 0, far, &address, &kind));
    EXPECT_EQ(text(address), "203.0.113.9:13698");
    EXPECT_EQ(kind, kTrackerNatConsistent);

    // Placeholders, names and records without an address.
    HashPrivate* placeholder = record({{"$KIND", "ZARNOK"}});
    EXPECT_FALSE(Vesker_GetResultAddress(client, 0, placeholder, &address, &kind));
    EXPECT_EQ(kind, kTrackerNatUnknown);
    EXPECT_FALSE(Vesker_GetResultAddress(client, 0, nullptr, &address, &kind));
    HashPrivate* named = record({{"$KIND", "ZARNOK"}, {"$ADDRESS", "host.example:13698"}});
    EXPECT_FALSE(Vesker_GetResultAddress(client, 0, named, &address, &kind));
    EXPECT_TRUE(NetAddr_IsEmpty(&address));
    HashPrivate* kindOnly = record({{"$KIND", "ZARNOK"}, {"$NETWORK", "direct"}});
    EXPECT_TRUE(Vesker_GetResultAddress(client, 0, kindOnly, &address, &kind));
    EXPECT_EQ(kind, kTrackerNatDirect);
    for (HashPrivate* t : {other, far, placeholder, named, kindOnly}) Hash_Dispose(t);
    EXPECT_EQ(lookups.load(), 0);
}

}  // namespace
