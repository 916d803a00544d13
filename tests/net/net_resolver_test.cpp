// Resolver endpoints and the blocking lookup, on a name lookup that stays inside the process
// (the system's own is asked only about "localhost").
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_memory.h"
#include "lib/core/lib_string.h"
#include "net/net_resolver.h"
#include "net/tracker_settings.h"
#include "transport_test_support.h"

namespace {

using namespace transport_test;

// A name table in the process, with a gate that can hold lookups back.
struct FakeNames {
    std::map<std::string, std::vector<uint32_t>> hosts;
    std::map<uint32_t, std::string> names;
    // Guards the fields below as well as the gate, since lookups run on threads of their own while
    // the test reads the counts.
    std::mutex guard;
    std::condition_variable changed;
    std::vector<std::string> asked;
    bool gateOpen = true;
    int running = 0;
    // The highest value running has reached, which shows how many lookups overlapped.
    int mostRunning = 0;

    // The returned functions keep a pointer to this object, so it has to outlive every lookup
    // still running; TearDown waits for that.
    NetNameLookup lookup() {
        NetNameLookup l;
        l.hostsForName = [this](const std::string& name, uint32_t* out, int max) {
            std::unique_lock<std::mutex> hold(guard);
            asked.push_back(name);
            mostRunning = std::max(mostRunning, ++running);
            // The request is recorded before the gate is tested, so a test can see that a lookup
            // has begun while it is still held back.
            changed.notify_all();
            // Waiting releases the guard, so other lookups can enter and be counted, and setGate
            // can get in to open the gate.
            changed.wait(hold, [&] { return gateOpen; });
            --running;
            int n = 0;
            if (auto it = hosts.find(name); it != hosts.end())
                for (uint32_t h : it->second)
                    if (n < max) out[n++] = h;
            // At most max addresses are written; an unknown name gives 0.
            return n;
        };
        // Address to name does not pass the gate, so it answers even while the gate is closed.
        l.nameForHost = [this](uint32_t host, std::string* name) {
            const std::lock_guard<std::mutex> hold(guard);
            auto it = names.find(host);
            if (it == names.end()) return false;
            *name = it->second;
            return true;
        };
        return l;
    }
    void setGate(bool open) {
        const std::lock_guard<std::mutex> hold(guard);
        gateOpen = open;
        // All waiting lookups are woken, since several may be held at the same gate.
        changed.notify_all();
    }
    size_t askedCount() {
        const std::lock_guard<std::mutex> hold(guard);
        return asked.size();
    }
};

class ResolverTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        names.hosts["router.test"] = {host(10, 0, 0, 9)};
        names.hosts["multi.test"] = {host(10, 0, 0, 1), host(10, 0, 0, 2)};
        // A name that resolves to address 0, which has to be treated as no address at all.
        names.hosts["zero.test"] = {0};
        // The trailing dot is there to show that it is taken off the result.
        names.names[host(10, 0, 0, 7)] = "gw.example.";
        names.names[host(10, 0, 0, 8)] = "plain";
        NetEndpoint_SetNameLookup(names.lookup());
    }
    void TearDown() override {
        // The order matters: a lookup held at the gate would never finish, so the gate is opened
        // first. Only when none is running may the lookup be replaced and names go away.
        names.setGate(true);
        EXPECT_TRUE(eventually([] { return NetEndpoint_GetLookupsRunning() == 0; }));
        // An empty lookup puts the system's own back in place.
        NetEndpoint_SetNameLookup({});
        Lib_SetClockSource(nullptr);
        TransportTest::TearDown();
    }
    FakeNames names;
};

struct TextCase {
    const char* text;
    LibStatus status;
    const char* address;  // as NetAddr_ToText writes it
    bool looksUp;
};

class FromText : public ResolverTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(FromText, GivesTheAddress) {
    const TextCase& c = GetParam();
    // The record starts with a valid address, so a failure that left it untouched would show in
    // the text below.
    NetworkAddress a = ip(1, 2, 3, 4, 5);
    EXPECT_EQ(NetAddr_FromText(kNetworkTcpIp, c.text, &a), c.status);
    EXPECT_EQ(text(a), c.address);
    EXPECT_EQ(names.askedCount(), c.looksUp ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromText,
    ::testing::Values(TextCase{"10.0.0.7:13698", 0, "10.0.0.7:13698", false},
                      TextCase{"10.0.0.7", 0, "10.0.0.7", false},
                      TextCase{"0.0.0.0", 0, "0.0.0.0", false},
                      TextCase{"10.0.0.7,80", 0, "10.0.0.7:80", false},
                      TextCase{"10.0.0.7 80", 0, "10.0.0.7:80", false},
                      TextCase{"10.0.0.7:", 0, "10.0.0.7", false},
                      TextCase{"10.0.0.7:8x", 0, "10.0.0.7:8", false},
                      TextCase{"10.0.0.7:65535", 0, "10.0.0.7:65535", false},
                      TextCase{"10.0.0.7:65536", kNetErrNoAddress, "", false},
                      TextCase{"10.0.0.7:99999999999999", kNetErrNoAddress, "", false},
                      TextCase{"router.test:5000", 0, "10.0.0.9:5000", true},
                      TextCase{"multi.test", 0, "10.0.0.1", true},
                      TextCase{"zero.test", kNetErrNoAddress, "", true},
                      TextCase{"nowhere.test", kNetErrNoAddress, "", true},
                      TextCase{"10.0.0.256", kNetErrNoAddress, "", true},
                      TextCase{"", kNetErrNoAddress, "", false},
                      TextCase{":80", kNetErrNoAddress, "", false}));

TEST_F(ResolverTest, OverlongTextIsCutToTheRequestSize) {
    const std::string name = std::string(300, 'n');
    NetworkAddress a;
    EXPECT_EQ(NetAddr_FromText(kNetworkTcpIp, name.c_str(), &a), kNetErrNoAddress);
    ASSERT_EQ(names.askedCount(), 1u);
    // The request holds 255 characters and a terminator; the cut name is still looked up.
    EXPECT_EQ(names.asked[0], std::string(255, 'n'));
}

// The test depends on the machine's own hosts file, so it is skipped where that has no localhost
// entry.
TEST_F(ResolverTest, SystemLookupFindsLocalhost) {
    std::ifstream hostsFile("/etc/hosts");
    std::stringstream contents;
    contents << hostsFile.rdbuf();
    if (contents.str().find("localhost") == std::string::npos) GTEST_SKIP() << "no localhost entry";
    NetEndpoint_SetNameLookup({});
    NetworkAddress a;
    ASSERT_EQ(NetAddr_FromText(kNetworkTcpIp, "localhost:13698", &a), 0);
    EXPECT_EQ(text(a), "127.0.0.1:13698");
}

TEST_F(ResolverTest, AnAppleTalkResolverCannotBind) {
    NetworkAddress a;
    // The network is checked when the resolver binds, so even dotted text, which needs no lookup,
    // fails here.
    EXPECT_EQ(NetAddr_FromText(kNetworkAppleTalk, "10.0.0.7", &a), kNetErrOpen);
    EXPECT_TRUE(NetAddr_IsEmpty(&a));
}

// An endpoint owned by an event log, with its own queues.
struct ResolverFixture {
    LibQueue results{};
    LibQueue spare{};
    EventLog log;
    NetEndpoint* ep = nullptr;
    std::vector<NetResolverRequest*> made;

    ResolverFixture() {
        ep = NetEndpoint_OpenResolver(kNetworkTcpIp, &log, EventLog::proc, &results, &spare);
    }
    // The endpoint is closed before the queues are emptied: it works on both, and closing can
    // still put unanswered requests into spare.
    ~ResolverFixture() {
        if (ep) NetEndpoint_CloseResolver(ep);
        NetBuffer_FreeAll(&results);
        NetBuffer_FreeAll(&spare);
    }
    // Makes one request and takes it straight out of the pool, so it belongs to the caller until
    // Resolve accepts it. An address given here goes into result, which for an empty hostText is
    // the input of the reverse lookup.
    NetResolverRequest* request(const char* hostText, const NetworkAddress* address = nullptr) {
        EXPECT_EQ(NetBuffer_AddToPool(&spare, kNetBufferResolver, 1, 0), 0);
        NetResolverRequest* r = NetBuffer_AsResolver(NetBuffer_Take(&spare));
        Str_CopyN(r->hostText, hostText, sizeof r->hostText);
        if (address) NetAddr_Copy(&r->result, address);
        return r;
    }
    // Gives the oldest finished request, or null when there is none; the caller then has to
    // dispose of it.
    NetResolverRequest* next() { return NetBuffer_AsResolver(NetBuffer_Take(&results)); }
};

struct NameCase {
    NetworkAddress address;
    const char* name;
};

class AddressToName : public ResolverTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(AddressToName, GivesTheHostName) {
    ResolverFixture f;
    ASSERT_EQ(NetEndpoint_BindResolver(f.ep), 0);
    // Drops the events of opening and binding, so the full list can be compared below.
    f.log.clear();
    NetResolverRequest* r = f.request("", &GetParam().address);
    ASSERT_EQ(NetEndpoint_Resolve(f.ep, r), 0);
    ASSERT_TRUE(eventually([&] { return f.log.count(kNetEventRequestDone) == 1; }));
    // The answer comes in the same request that was handed in, not in a copy.
    EXPECT_EQ(f.next(), r);
    EXPECT_STREQ(r->hostText, GetParam().name);
    EXPECT_EQ(f.log.events(), (std::vector<uint32_t>{kNetEventResolved, kNetEventRequestDone}));
    Mem_DisposePtr(r);
}

NetworkAddress appleTalk() {
    NetworkAddress a;
    NetAddr_MakeAppleTalk(&a, 1, 2, 3, 4);
    return a;
}

// The port is added only when it is not 0, and a trailing dot is removed. An unknown, empty or
// AppleTalk address gives an empty name, but its request still finishes with the same events.
INSTANTIATE_TEST_SUITE_P(Cases, AddressToName,
                         ::testing::Values(NameCase{ip(10, 0, 0, 7, 80), "gw.example:80"},
                                           NameCase{ip(10, 0, 0, 7), "gw.example"},
                                           NameCase{ip(10, 0, 0, 8, 65535), "plain:65535"},
                                           NameCase{ip(10, 0, 0, 99, 80), ""},
                                           NameCase{NetworkAddress{}, ""},
                                           NameCase{appleTalk(), ""}));

TEST_F(ResolverTest, RequestsAreWorkedOneAfterAnotherInOrder) {
    ResolverFixture f;
    ASSERT_EQ(NetEndpoint_BindResolver(f.ep), 0);
    // With the gate closed the first request stays in its lookup, which keeps the other two
    // waiting behind it.
    names.setGate(false);
    NetResolverRequest* a = f.request("router.test:1");
    NetResolverRequest* b = f.request("10.0.0.5:2");  // dotted: waits its turn all the same
    NetResolverRequest* c = f.request("multi.test:3");
    for (NetResolverRequest* r : {a, b, c}) ASSERT_EQ(NetEndpoint_Resolve(f.ep, r), 0);
    ASSERT_TRUE(eventually([&] { return names.askedCount() == 1; }));
    // The dotted request could be answered without a lookup, but it must not overtake the one
    // before it.
    EXPECT_EQ(f.next(), nullptr);
    names.setGate(true);
    ASSERT_TRUE(eventually([&] { return f.log.count(kNetEventRequestDone) == 3; }));
    EXPECT_EQ(names.mostRunning, 1);
    std::string got;
    for (NetResolverRequest* r = f.next(); r; r = f.next()) {
        got += text(r->result) + " ";
        Mem_DisposePtr(r);
    }
    EXPECT_EQ(got, "10.0.0.9:1 10.0.0.5:2 10.0.0.1:3 ");
}

TEST_F(ResolverTest, UnbindGivesUnansweredRequestsBackAndDropsTheLateAnswer) {
    ResolverFixture f;
    NetResolverRequest* early = f.request("10.0.0.5");
    EXPECT_EQ(NetEndpoint_Resolve(f.ep, early), kNetErrState);  // not bound yet: still ours
    Mem_DisposePtr(early);
    ASSERT_EQ(NetEndpoint_BindResolver(f.ep), 0);
    EXPECT_EQ(NetEndpoint_BindResolver(f.ep), kNetErrState);
    names.setGate(false);
    NetResolverRequest* a = f.request("router.test");
    NetResolverRequest* b = f.request("multi.test");
    ASSERT_EQ(NetEndpoint_Resolve(f.ep, a), 0);
    ASSERT_EQ(NetEndpoint_Resolve(f.ep, b), 0);
    // Now the first request is inside its lookup and the second still waits, so the unbind has to
    // deal with both kinds.
    ASSERT_TRUE(eventually([&] { return names.askedCount() == 1; }));
    NetEndpoint_UnbindResolver(f.ep);
    EXPECT_EQ(NetEndpoint_GetState(f.ep), kNetStateIdle);
    // Both requests are back in the pool, the one being looked up included; its thread must not
    // write to it any more.
    EXPECT_EQ(Queue_Count(&f.spare), 2u);
    names.setGate(true);
    ASSERT_TRUE(eventually([] { return NetEndpoint_GetLookupsRunning() == 0; }));
    EXPECT_EQ(f.next(), nullptr);
    // The lookup has finished by now, and its answer was thrown away instead of being written into
    // the returned request.
    EXPECT_TRUE(NetAddr_IsEmpty(&a->result));
    EXPECT_EQ(f.log.count(kNetEventRequestDone), 0);
    // Bound again, it answers as before.
    ASSERT_EQ(NetEndpoint_BindResolver(f.ep), 0);
    NetResolverRequest* again = NetBuffer_AsResolver(NetBuffer_Take(&f.spare));
    ASSERT_EQ(NetEndpoint_Resolve(f.ep, again), 0);
    ASSERT_TRUE(eventually([&] { return f.log.count(kNetEventRequestDone) == 1; }));
    NetResolverRequest* r = f.next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r->result), "10.0.0.9");
    Mem_DisposePtr(r);
}

TEST_F(ResolverTest, ALookupThatNeverAnswersTimesOut) {
    LibManualClock clock;
    Lib_SetClockSource(&clock);
    names.setGate(false);
    const uint64_t start = Lib_GetMilliseconds();
    NetworkAddress a;
    EXPECT_EQ(NetAddr_FromText(kNetworkTcpIp, "router.test", &a), kNetErrNoAddress);
    EXPECT_TRUE(NetAddr_IsEmpty(&a));
    // The limit is at least 10 seconds on the library's clock, which this test replaces.
    EXPECT_GE(Lib_GetMilliseconds() - start, 10000u);
    // The caller has given up, but the thread is still held at the gate and counts as running.
    EXPECT_EQ(NetEndpoint_GetLookupsRunning(), 1u);
    names.setGate(true);  // the late answer finds its resolver gone
    ASSERT_TRUE(eventually([] { return NetEndpoint_GetLookupsRunning() == 0; }));
    // The clock is a local object, so it has to be taken out before the test ends.
    Lib_SetClockSource(nullptr);
    EXPECT_EQ(NetAddr_FromText(kNetworkTcpIp, "router.test", &a), 0);
}

TEST_F(ResolverTest, ClosingRightAfterTheAnswerRacesNothing) {
    // The lookup thread lets go of the endpoint just as the blocking lookup closes it; whoever
    // lets go last frees it, once. Run under ThreadSanitizer by `make test-tsan`.
    for (int i = 0; i < 300; ++i) {
        NetworkAddress a;
        ASSERT_EQ(NetAddr_FromText(kNetworkTcpIp, "router.test:7", &a), 0) << i;
        ASSERT_EQ(text(a), "10.0.0.9:7");
    }
    for (int i = 0; i < 100; ++i) {
        ResolverFixture f;
        ASSERT_EQ(NetEndpoint_BindResolver(f.ep), 0);
        NetResolverRequest* r = f.request("multi.test");
        ASSERT_EQ(NetEndpoint_Resolve(f.ep, r), 0);
        // Closed the moment the answer is in, while the thread still holds the endpoint.
        ASSERT_TRUE(eventually([&] {
            // Checks in a tight loop, so that the close follows the answer as closely as possible;
            // eventually on its own might look too late to meet the thread still at work.
            for (int spin = 0; spin < 100000; ++spin) {
                if (f.log.count(kNetEventRequestDone) != 0) return true;
                std::this_thread::yield();
            }
            return false;
        }));
        Mem_DisposePtr(f.next());
    }
}

TEST_F(ResolverTest, EventsFollowTheEndpointsLife) {
    auto f = std::make_unique<ResolverFixture>();
    EXPECT_EQ(f->log.events(), (std::vector<uint32_t>{kNetEventCreated, kNetEventReset}));
    NetEndpoint_IdleAll();
    // An endpoint that is not bound gets no idle event; after the bind below it gets one per pass.
    EXPECT_EQ(f->log.count(kNetEventIdle), 0);
    ASSERT_EQ(NetEndpoint_BindResolver(f->ep), 0);
    EXPECT_EQ(NetEndpoint_GetState(f->ep), kNetStateBound);
    NetEndpoint_IdleAll();
    EXPECT_EQ(f->log.count(kNetEventIdle), 1);
    EventLog& log = f->log;
    NetEndpoint_CloseResolver(f->ep);
    // Cleared so that the fixture's destructor does not close the endpoint a second time.
    f->ep = nullptr;
    // Freed is the last event, so the owner may let go of its own data once it has seen it.
    EXPECT_EQ(log.events().back(), kNetEventFreed);
    // One reset from opening and one from closing while bound.
    EXPECT_EQ(log.count(kNetEventReset), 2);
}

}  // namespace

namespace {

struct NumericCase {
    const char* text;
    const char* address;  // null: -7108
};

TEST_F(ResolverTest, NumericTextNeverAsksTheLookup) {
    // A name, an address with too few parts or a part above 255 fails here at once, whereas
    // NetAddr_FromText would take such text for a name and look it up.
    const NumericCase cases[] = {
        {"10.0.0.7:13698", "10.0.0.7:13698"}, {"10.0.0.7,80", "10.0.0.7:80"}, {"10.0.0.7 80", "10.0.0.7:80"},
        {"0.0.0.0", "0.0.0.0"},              {"10.0.0.7", "10.0.0.7"},       {"10.0.0.7:70000", nullptr},
        {"256.1.1.1", nullptr},              {"1.2.3", nullptr},             {"host.example", nullptr},
        {"", nullptr},                       {"router.test:80", nullptr},
    };
    for (const NumericCase& c : cases) {
        // Starts with a valid address, so the failing cases show that the record is emptied.
        NetworkAddress a = loopback(9);
        const LibStatus r = NetAddr_FromNumericText(c.text, &a);
        if (c.address) {
            EXPECT_EQ(r, 0) << c.text;
            EXPECT_EQ(text(a), c.address) << c.text;
        } else {
            EXPECT_EQ(r, kNetErrNoAddress) << c.text;
            EXPECT_TRUE(NetAddr_IsEmpty(&a)) << c.text;
        }
    }
    EXPECT_EQ(names.askedCount(), 0u);
}

TEST_F(ResolverTest, InvalidNamesFinishAtOnceWithoutALookup) {
    names.setGate(false);  // a lookup that was asked would hang the test
    // The ending "invalid" is reserved and never names a real host. It is recognised in either
    // case and with a trailing dot; text without a host part is refused in the same way.
    for (const char* t : {"tracker.invalid:42024", "TRACKER.INVALID", "a.invalid.", ":42024", ""}) {
        NetworkAddress a;
        EXPECT_EQ(NetAddr_FromText(kNetworkTcpIp, t, &a), kNetErrNoAddress) << t;
    }
    EXPECT_EQ(names.askedCount(), 0u);
    EXPECT_EQ(NetEndpoint_GetLookupsRunning(), 0u);
}

TEST_F(ResolverTest, AtMostFourLookupThreadsRunAtOnce) {
    names.setGate(false);
    // Held by pointer, because each endpoint keeps the addresses of its fixture's log and queues,
    // which must not move when the vector grows.
    std::vector<std::unique_ptr<ResolverFixture>> fixtures;
    for (int i = 0; i < 5; ++i) {
        fixtures.push_back(std::make_unique<ResolverFixture>());
        ResolverFixture& f = *fixtures.back();
        ASSERT_EQ(NetEndpoint_BindResolver(f.ep), 0);
        ASSERT_EQ(NetEndpoint_Resolve(f.ep, f.request("router.test")), 0);
    }
    // Each endpoint runs one lookup at a time, so five endpoints are needed to go past the limit
    // of four.
    ASSERT_TRUE(eventually([&] { return names.askedCount() == 4; }));
    EXPECT_EQ(NetEndpoint_GetLookupsRunning(), 4u);
    // The fifth came back at once, empty.
    ResolverFixture& fifth = *fixtures.back();
    ASSERT_TRUE(eventually([&] { return fifth.log.count(kNetEventRequestDone) == 1; }));
    NetResolverRequest* r = fifth.next();
    ASSERT_NE(r, nullptr);
    // Over the limit a request is not queued for later: it finishes with an empty address, just as
    // a failed lookup does.
    EXPECT_TRUE(NetAddr_IsEmpty(&r->result));
    Mem_DisposePtr(r);
    names.setGate(true);
    ASSERT_TRUE(eventually([] { return NetEndpoint_GetLookupsRunning() == 0; }));
    EXPECT_EQ(names.mostRunning, 4);
    // The four answered requests are still in their results queues and are freed by the fixtures'
    // destructors.
    fixtures.clear();
}

}  // namespace

namespace {

TEST_F(ResolverTest, TheDefaultTrackerServerResolvesToNothingAtOnce) {
    // A lookup that did start would be held at the gate, so this shows that the default server is
    // refused without asking.
    names.setGate(false);
    NetworkAddress a;
    EXPECT_EQ(NetAddr_FromText(kNetworkTcpIp, TrackerSettings{}.server.c_str(), &a), kNetErrNoAddress);
    EXPECT_EQ(NetAddr_FromNumericText(TrackerSettings{}.server.c_str(), &a), kNetErrNoAddress);
    EXPECT_EQ(names.askedCount(), 0u);
}

}  // namespace
