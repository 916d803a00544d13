/*
 * Checks the transport's calls one result at a time: startup, address and gateway queries, event
 * delivery to owners, the idle walk and the buffer pools. Most tests use a fixture whose settings
 * they change and then put in force with apply() before asking again. Output arguments are often
 * filled with a made-up address first, so an empty one afterwards shows that the call cleared it.
 * Endpoints keep pointers to their owner's data and queues, so those have to outlive them, and
 * nothing happens on idle events until NetEndpoint_Idle is called.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_memory.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

class TransportNotStartedTest : public TransportTest {
protected:
    // Set in the constructor because gtest runs that before SetUp; a test that needs the transport
    // calls NetEndpoint_Startup itself.
    TransportNotStartedTest() { startTransport = false; }
};

}  // namespace

TEST_F(TransportNotStartedTest, StartupStartsOnlyTcpIp) {
    // The mask has one bit per network kind, so 3 asks for both. The error for mask 3 does not
    // undo TCP/IP, which means a failed startup can still leave a kind running.
    const struct {
        uint32_t mask;
        LibStatus result;
        bool tcpIpStarted;
    } cases[] = {
        {0, kNetErrNotLoaded, false},
        {2, kNetErrNotLoaded, false},  // AppleTalk is never present
        {4, kNetErrNotLoaded, false},
        {3, kNetErrNotLoaded, true},   // TCP/IP started before AppleTalk failed
        {1, kLibErrNone, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetEndpoint_Startup(c.mask), c.result) << c.mask;
        EXPECT_EQ(NetEndpoint_IsNetworkStarted(kNetworkTcpIp), c.tcpIpStarted) << c.mask;
        EXPECT_FALSE(NetEndpoint_IsNetworkStarted(kNetworkAppleTalk));
        // Needed after failures too: mask 3 leaves TCP/IP started, and without this call the next
        // case would begin with it running.
        NetEndpoint_Shutdown();
        EXPECT_FALSE(NetEndpoint_IsNetworkStarted(kNetworkTcpIp));
    }
    EXPECT_TRUE(NetEndpoint_IsNetworkPresent(kNetworkTcpIp));
    EXPECT_FALSE(NetEndpoint_IsNetworkPresent(kNetworkAppleTalk));
    EXPECT_FALSE(NetEndpoint_IsNetworkAvailable(kNetworkAppleTalk));
}

TEST_F(TransportNotStartedTest, AvailabilityFollowsTheInterfacesAndTheLoopbackSetting) {
    // A loopback address counts only when the setting says so, a second ordinary address makes the
    // flag irrelevant, and text that doesn't parse counts for nothing.
    const struct {
        std::vector<std::string> interfaces;
        bool loopbackCounts;
        bool available;
    } cases[] = {
        {{}, true, false},
        {{"127.0.0.1"}, false, false},
        {{"127.0.0.1"}, true, true},
        {{"127.0.0.1", "192.0.2.1"}, false, true},
        {{"not an address"}, true, false},
    };
    for (const auto& c : cases) {
        settings.localAddresses = c.interfaces;
        settings.loopbackCountsAsNetwork = c.loopbackCounts;
        apply();
        EXPECT_EQ(NetEndpoint_IsNetworkAvailable(kNetworkTcpIp), c.available) << c.interfaces.size();
    }
    // An empty list gave "not available" in the first case above, so the true result below can
    // only come from the started state.
    settings.localAddresses = std::vector<std::string>{};
    apply();
    ASSERT_EQ(NetEndpoint_Startup(1), 0);
    EXPECT_TRUE(NetEndpoint_IsNetworkAvailable(kNetworkTcpIp)) << "a started kind is available";
}

TEST_F(TransportNotStartedTest, MachineQueriesAnswerNothingBeforeStartup) {
    NetworkAddress entries[2] = {ip(1, 2, 3, 4, 5), ip(1, 2, 3, 4, 5)};
    EXPECT_EQ(NetEndpoint_GetLocalAddresses(kNetworkTcpIp, entries, 2), 0u);
    EXPECT_TRUE(NetAddr_IsEmpty(&entries[0]));
    EXPECT_TRUE(NetAddr_IsEmpty(&entries[1]));
    NetworkAddress primary = ip(1, 2, 3, 4);
    EXPECT_EQ(NetEndpoint_GetPrimaryAddress(kNetworkTcpIp, &primary), kNetErrNoAddress);
    // Even with a gateway configured, the call before startup returns 0 and leaves both addresses
    // empty. A caller therefore has to test the address and not just the status.
    settings.gateway = "127.0.0.1";
    apply();
    NetworkAddress gateway = ip(1, 2, 3, 4), local = ip(1, 2, 3, 4);
    EXPECT_EQ(NetEndpoint_GetGateway(nullptr, &gateway, &local), 0);
    EXPECT_TRUE(NetAddr_IsEmpty(&gateway));
    EXPECT_TRUE(NetAddr_IsEmpty(&local));
    EXPECT_EQ(NetEndpoint_GetNetworkInfo(kNetworkTcpIp, nullptr, 0x20000, 0), kLibErrState);
}

TEST_F(TransportTest, LocalAddressesCountEveryAddressAndFillWhatFits) {
    NetworkAddress entries[4];
    // A marker in the slot just past the size passed next; it would be overwritten if the call
    // wrote all three addresses.
    entries[1] = ip(9, 9, 9, 9, 9);
    // The result is the total number of addresses, not the number written: 3 here, with room for
    // 1.
    EXPECT_EQ(NetEndpoint_GetLocalAddresses(kNetworkTcpIp, entries, 1), 3u);
    EXPECT_EQ(text(entries[0]), "127.0.0.2");
    EXPECT_EQ(entries[0].length, 16u);
    EXPECT_EQ(text(entries[1]), "9.9.9.9:9") << "only the array's size is touched";

    EXPECT_EQ(NetEndpoint_GetLocalAddresses(kNetworkTcpIp, entries, 4), 3u);
    EXPECT_EQ(text(entries[0]), "127.0.0.2");
    EXPECT_EQ(text(entries[1]), "127.0.0.3");
    EXPECT_EQ(text(entries[2]), "127.0.0.1");
    EXPECT_TRUE(NetAddr_IsEmpty(&entries[3]));

    settings.localAddresses = std::vector<std::string>{"127.0.0.3", "bad", "127.0.0.3", "127.0.0.4"};
    apply();
    EXPECT_EQ(NetEndpoint_GetLocalAddresses(kNetworkTcpIp, entries, 4), 3u);
    EXPECT_EQ(text(entries[1]), "127.0.0.4") << "each address once";
    EXPECT_EQ(NetEndpoint_GetLocalAddresses(kNetworkAppleTalk, entries, 4), 0u);
    // A null array of size 0 is allowed and just gives the count, so a caller can size its array
    // first.
    EXPECT_EQ(NetEndpoint_GetLocalAddresses(kNetworkTcpIp, nullptr, 0), 3u);

    NetworkAddress primary;
    EXPECT_EQ(NetEndpoint_GetPrimaryAddress(kNetworkTcpIp, &primary), 0);
    EXPECT_EQ(text(primary), "127.0.0.3");
    settings.localAddresses = std::vector<std::string>{};
    apply();
    EXPECT_EQ(NetEndpoint_GetPrimaryAddress(kNetworkTcpIp, &primary), 0);
    EXPECT_EQ(text(primary), "127.0.0.1");
    EXPECT_EQ(NetEndpoint_GetPrimaryAddress(kNetworkAppleTalk, &primary), kNetErrNoAddress);
    EXPECT_TRUE(NetAddr_IsEmpty(&primary));
}

TEST_F(TransportTest, GatewayComesFromTheSettingsOrTheKernel) {
    const struct {
        const char* gateway;
        const char* local;
        LibStatus result;
        const char* gatewayText;
        const char* localText;
    } cases[] = {
        {"none", "", kLibErrNotFound, "", ""},
        {"none", "127.0.0.9", kLibErrNotFound, "", ""},
        {"127.0.0.1", "", kLibErrNone, "127.0.0.1", "127.0.0.1"},  // the kernel's way to it
        {"127.0.0.1", "127.0.0.9", kLibErrNone, "127.0.0.1", "127.0.0.9"},
        {"127.0.0.300", "", kLibErrNotFound, "", ""},
        // The kernel's route toward the loopback probe has no gateway.
        {"", "", kLibErrNotFound, "", ""},
    };
    for (const auto& c : cases) {
        settings.gateway = c.gateway;
        settings.gatewayLocalAddress = c.local;
        apply();
        NetworkAddress gateway = ip(1, 1, 1, 1), local = ip(1, 1, 1, 1);
        EXPECT_EQ(NetEndpoint_GetGateway(nullptr, &gateway, &local), c.result) << c.gateway;
        EXPECT_EQ(text(gateway), c.gatewayText) << c.gateway;
        EXPECT_EQ(text(local), c.localText) << c.gateway;
    }
    settings.gateway = "127.0.0.1";
    apply();
    NetworkAddress gateway;
    // The local address output is optional.
    EXPECT_EQ(NetEndpoint_GetGateway(nullptr, &gateway, nullptr), 0);
    EXPECT_EQ(text(gateway), "127.0.0.1");
    NetworkAddress appleTalk;
    NetAddr_MakeAppleTalk(&appleTalk, 1, 2, 3, 4);
    EXPECT_EQ(NetEndpoint_GetGateway(&appleTalk, &gateway, nullptr), kLibErrUnsupported);
    EXPECT_TRUE(NetAddr_IsEmpty(&gateway));
}

TEST_F(TransportTest, HostNameAndNetworkInfo) {
    char name[256];
    // Filling the array leaves no zero byte in it, so the length checks depend on the terminator
    // the call writes.
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(NetEndpoint_GetHostName(name), 0);
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_LT(std::strlen(name), 256u);
    EXPECT_EQ(NetEndpoint_GetNetworkInfo(kNetworkTcpIp, nullptr, 0x20000, 0), 0);
    EXPECT_EQ(NetEndpoint_GetNetworkInfo(kNetworkTcpIp, nullptr, 0x20001, 0), kLibErrUnsupported);
    // The started state is checked before the request: the number that is unsupported for TCP/IP
    // gives a state error for a kind that isn't running.
    EXPECT_EQ(NetEndpoint_GetNetworkInfo(kNetworkAppleTalk, nullptr, 0x20001, 2), kLibErrState);
}

TEST(TransportNotifyTest, NotifyCallsSetsABitOrDoesNothing) {
    uint32_t word = 0;
    NetEndpoint_Notify(kNetEventSetsBits, &word, nullptr, kNetEventData);
    // Event numbers wrap at 32 bits: 33 - 32 = 1. Shifting a 32-bit value by 33 directly would be
    // undefined in C++.
    NetEndpoint_Notify(kNetEventSetsBits, &word, nullptr, 33);  // bit 1
    EXPECT_EQ(word, (1u << 12) | (1u << 1));
    // Event 3 would set bit 3 (value 8), so an unchanged word shows that a null word or a null
    // proc makes the call do nothing.
    NetEndpoint_Notify(kNetEventSetsBits, nullptr, nullptr, 3);
    NetEndpoint_Notify(nullptr, &word, nullptr, 3);
    EXPECT_EQ(word, (1u << 12) | (1u << 1));
    EventLog log;
    NetEndpoint_Notify(EventLog::proc, &log, nullptr, kNetEventSent);
    EXPECT_EQ(log.events(), std::vector<uint32_t>{kNetEventSent});
}

TEST_F(TransportTest, OwnerWordCollectsEventBits) {
    uint32_t word = 0;
    Queues q;
    NetEndpoint* ep = NetEndpoint_OpenDatagram(kNetworkTcpIp, &word, kNetEventSetsBits, &q.sendReturn, &q.freeReceive,
                                               &q.received, &q.expedited);
    ASSERT_NE(ep, nullptr);
    opened.push_back(ep);
    // Opening alone reports events 0 and 1, giving 1 + 2 = 3. Binding and one idle pass then add
    // event 2, for 7.
    EXPECT_EQ(word, 0x3u);
    NetworkAddress local = loopback();
    ASSERT_EQ(NetEndpoint_BindDatagram(ep, &local), 0);
    NetEndpoint_Idle();
    EXPECT_EQ(word, 0x7u) << "event 2 on the idle pass";
    NetEndpointEventProc proc = nullptr;
    void* data = nullptr;
    NetEndpoint_GetOwner(ep, &proc, &data);
    EXPECT_EQ(proc, kNetEventSetsBits);
    EXPECT_EQ(data, &word);
    LibQueue *sendReturn, *freeReceive, *received, *expedited;
    NetEndpoint_GetQueues(ep, &sendReturn, &freeReceive, &received, &expedited);
    EXPECT_EQ(sendReturn, &q.sendReturn);
    EXPECT_EQ(freeReceive, &q.freeReceive);
    EXPECT_EQ(received, &q.received);
    EXPECT_EQ(expedited, &q.expedited);
    EXPECT_EQ(NetEndpoint_GetType(ep), kNetEndpointDatagram);
    EXPECT_EQ(NetEndpoint_GetNetworkKind(ep), kNetworkTcpIp);
    // Bits only accumulate, so the word is cleared to see just those that closing sets.
    word = 0;
    // The endpoint points at word and q, which are locals, so it must be closed before the test
    // body returns.
    closeEndpoint(ep);
    EXPECT_EQ(word, (1u << kNetEventReset) | (1u << kNetEventFreed));
}

TEST_F(TransportTest, IdleWalkSurvivesEndpointsClosingDuringTheirStep) {
    // Three bound endpoints; on its idle event the middle one closes itself and the last one.
    struct Owner {
        TransportTest* test;
        NetEndpoint* self = nullptr;
        NetEndpoint* alsoClose = nullptr;
        int idles = 0;
    };
    Queues q[3];
    Owner owners[3];
    NetEndpoint* eps[3];
    const auto proc = [](NetEndpoint*, void* data, uint32_t event) {
        Owner* o = static_cast<Owner*>(data);
        // Opening, binding and closing also call this proc, the last from inside the two close
        // calls below. Without this filter those events would count as idle steps and could close
        // the endpoints again.
        if (event != kNetEventIdle) return;
        ++o->idles;
        if (!o->alsoClose) return;
        // The endpoint next in line goes first, then the one being stepped, so afterwards neither
        // the current entry nor a remembered next one is valid for the walk.
        NetEndpoint_CloseDatagram(o->alsoClose);
        NetEndpoint_CloseDatagram(o->self);
        // Cleared so that a further idle event could not close either endpoint a second time.
        o->alsoClose = o->self = nullptr;
    };
    for (int i = 0; i < 3; ++i) {
        eps[i] = NetEndpoint_OpenDatagram(kNetworkTcpIp, &owners[i], proc, &q[i].sendReturn, &q[i].freeReceive,
                                          &q[i].received, &q[i].expedited);
        NetworkAddress local = loopback();
        ASSERT_EQ(NetEndpoint_BindDatagram(eps[i], &local), 0);
        owners[i].self = eps[i];
    }
    // The list is newest first: eps[2] steps first, then eps[1], then eps[0].
    owners[1].alsoClose = eps[0];
    NetEndpoint_Idle();
    EXPECT_EQ(owners[2].idles, 1);
    EXPECT_EQ(owners[1].idles, 1);
    EXPECT_EQ(owners[0].idles, 0) << "closed before its turn";
    // Only eps[2] is left in the list, so this pass raises its count from 1 to 2.
    NetEndpoint_Idle();
    EXPECT_EQ(owners[2].idles, 2);
    NetEndpoint_UnbindDatagram(eps[2], false);
    NetEndpoint_Idle();
    EXPECT_EQ(owners[2].idles, 2) << "no idle event in state 0";
    // These endpoints are not in the fixture's opened list, so the test closes the last one
    // itself.
    NetEndpoint_CloseDatagram(eps[2]);
}

TEST(NetBufferTest, PoolsMakeEachForm) {
    LibQueue q{};
    ASSERT_EQ(NetBuffer_AddToPool(&q, kNetBufferResolver, 2, 100), 0);
    ASSERT_EQ(NetBuffer_AddToPool(&q, kNetBufferDatagram, 1, 1492), 0);
    ASSERT_EQ(NetBuffer_AddToPool(&q, kNetBufferStream, 1, 4096), 0);
    // An unknown form is not an error but adds nothing: the total below is 2 + 1 + 1 = 4, without
    // these 5.
    ASSERT_EQ(NetBuffer_AddToPool(&q, 9, 5, 100), 0);
    EXPECT_EQ(Queue_Count(&q), 4u);
    EXPECT_GE(kNetResolverRequestSize, 536u);
    for (int i = 0; i < 2; ++i) {
        NetResolverRequest* r = NetBuffer_AsResolver(NetBuffer_Take(&q));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->header.userWord, nullptr);
        // A taken buffer is unlinked, so it can go straight into another queue.
        EXPECT_EQ(r->header.link.next, nullptr);
        EXPECT_TRUE(NetAddr_IsEmpty(&r->result));
        EXPECT_STREQ(r->hostText, "");
        // The whole request fits the block: writing its last byte is fine under the sanitizers.
        r->hostText[255] = 'z';
        // Each buffer is a block of its own, freed separately by whoever took it. They come out in
        // the order they were added: resolvers, datagram, stream.
        Mem_DisposePtr(r);
    }
    NetDatagramBuffer* d = NetBuffer_AsDatagram(NetBuffer_Take(&q));
    EXPECT_EQ(d->capacity, 1492u);
    EXPECT_EQ(d->length, 0u);
    NetBuffer_Data(d)[1491] = 1;
    Mem_DisposePtr(d);
    NetStreamBuffer* s = NetBuffer_AsStream(NetBuffer_Take(&q));
    EXPECT_EQ(s->capacity, 4096u);
    NetBuffer_Data(s)[4095] = 1;
    Mem_DisposePtr(s);
    EXPECT_EQ(NetBuffer_Take(&q), nullptr);
}

namespace {

LibQueue* gRefillQueue = nullptr;
int gRefillAfter = 0;
void refillLater() {
    // With gRefillAfter at 5, the first four calls count down to 1 and the fifth adds one buffer.
    // Later calls go below zero and add no more. A null queue switches the proc off without
    // counting.
    if (gRefillQueue && --gRefillAfter == 0) NetBuffer_AddToPool(gRefillQueue, kNetBufferDatagram, 1, 8);
}

}  // namespace

TEST(NetBufferTest, WaitForPumpsIdleUntilABufferOrTheTimeOut) {
    LibManualClock clock;
    // Installed before Lib_Init and removed after Lib_Terminate, since the clock is a local the
    // library must not use later.
    Lib_SetClockSource(&clock);
    ASSERT_EQ(Lib_Init(), 0);
    LibQueue q{};
    EXPECT_EQ(NetBuffer_WaitFor(&q, 0), nullptr);
    const uint64_t before = Lib_GetMilliseconds();
    // The time out is in seconds: a wait of 2 takes at least 2000 ms.
    EXPECT_EQ(NetBuffer_WaitFor(&q, 2), nullptr);
    EXPECT_GE(Lib_GetMilliseconds() - before, 2000u);

    gRefillQueue = &q;
    gRefillAfter = 5;
    Lib_AddIdleProc(refillLater);
    NetBuffer* b = NetBuffer_WaitFor(&q, 10);
    ASSERT_NE(b, nullptr);
    // "before" dates from the first wait, so the bound is its 2 seconds plus the 10 allowed here;
    // staying under it means the refill ended the wait.
    EXPECT_LT(Lib_GetMilliseconds() - before, 2000u + 10000u);
    Mem_DisposePtr(b);
    NetBuffer_AddToPool(&q, kNetBufferDatagram, 2, 8);
    // A time out of 0 still returns a buffer that is ready. Of the two added, one is left for
    // NetBuffer_FreeAll.
    EXPECT_NE(b = NetBuffer_WaitFor(&q, 0), nullptr);
    Mem_DisposePtr(b);
    NetBuffer_FreeAll(&q);
    EXPECT_TRUE(Queue_IsEmpty(&q));
    // The idle proc was never removed here, so this keeps it from touching q once the test has
    // returned.
    gRefillQueue = nullptr;
    Lib_Terminate();
    Lib_SetClockSource(nullptr);
}
