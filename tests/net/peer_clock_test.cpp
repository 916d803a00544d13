// The session clock and how it follows the authority, the estimates behind heartbeats and
// resends, the tolerance block and check, the timer pass, and the pool and raw-queue rules.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "net/peer_test_support.h"

namespace {

using peer_test::asBuffer;
using peer_test::ip;

// Repeats the samples cyclically until the whole window is written, so {30} gives a flat window
// and {10, 100} gives half of each. An empty list writes zeros, which the estimates below treat as
// a window without samples.
void fillWindow(NT_Stats* stats, uint32_t window, const std::vector<uint32_t>& samples) {
    for (uint32_t i = 0; i < kNT_WindowSize; ++i) stats->rtt[window][i] = samples.empty() ? 0 : samples[i % samples.size()];
}

// Gives consecutive values, one per window slot: ramp(40) starts at 40 and rises by one. Since
// every position holds a different value, an expected result shows which position an estimate
// picked.
std::vector<uint32_t> ramp(uint32_t from) {
    std::vector<uint32_t> v(kNT_WindowSize);
    std::iota(v.begin(), v.end(), from);
    return v;
}

class PeerClock : public peer_test::SessionRecord {};

TEST_F(PeerClock, SessionTimeNeverReadsZeroNorGoesBack) {
    // With the base at the current time the elapsed time is 0, which the session clock must report
    // as 1.
    s_->clockBase = uint32_t(Lib_GetMilliseconds());
    EXPECT_EQ(NT_SessionTime(s_), 1u);
    clock_.advanceMilliseconds(500);
    EXPECT_EQ(NT_SessionGetTime(s_), 500u);
    // The authority's clock is 300 ms behind: following it moves the base forward.
    NT_FollowClock(s_, 1, true, kNT_WindowLink, 0, 0, 200);
    // t0 and t1 are both 0, so there is no half round trip to add and the remote time of 200 is
    // taken as it stands.
    EXPECT_EQ(NT_SessionTime(s_), 200u);
    EXPECT_EQ(NT_SessionGetTime(s_), 500u) << "the public clock holds until it catches up";
    // 200 + 301 = 501, the first value past the 500 already handed out, so the public clock moves
    // again.
    clock_.advanceMilliseconds(301);
    EXPECT_EQ(NT_SessionGetTime(s_), 501u);
    s_->flags |= 1u << kNT_FlagStopped;
    EXPECT_EQ(NT_SessionTime(s_), 1u);
}

// Each case sets up one clock exchange with member 1 and checks whether the local clock jumps by
// the full offset or stays where it was.
TEST_F(PeerClock, FollowingTheAuthority) {
    addMember(1);
    struct Case {
        const char* what;
        std::vector<uint32_t> link;  // member 1's link window; empty: both windows empty
        uint32_t roundTrip;          // t1 - t0
        int32_t offset;              // remote time + half round trip - local time
        bool force, moves;
    };
    // One sample out of line sets the spread, wherever it lies in the window: slot 7 is neither
    // the first nor the last, so the samples have to be ordered before the extremes are compared.
    std::vector<uint32_t> spread59(kNT_WindowSize, 10), spread60(kNT_WindowSize, 10);
    spread59[7] = 68;  // s31 - s0 + 1 = 59
    spread60[7] = 69;
    // The cases sit on both sides of each limit. An offset of 60 is followed at a spread of 59 but
    // not at 60, while 100 is followed at either. A window of 10s accepts a round trip of 20,
    // whose half is 10; a window of 5s refuses 22, whose half is 11. Force overrides both tests,
    // as the last case shows with a half round trip of 200 and an offset of only 5.
    const Case cases[] = {
        {"60 ms with a spread of 59", spread59, 20, 60, false, true},
        {"60 ms with a spread of 60", spread60, 20, 60, false, false},
        {"-60 ms with a spread of 59", spread59, 20, -60, false, true},
        {"19 ms never", std::vector<uint32_t>(kNT_WindowSize, 10), 20, 19, false, false},
        {"100 ms whatever the spread", spread60, 20, 100, false, true},
        {"half round trip over the estimate", std::vector<uint32_t>(kNT_WindowSize, 5), 22, 500, false, false},
        {"no samples yet", {}, 20, 5, false, true},
        {"forced", std::vector<uint32_t>(kNT_WindowSize, 5), 400, 5, true, true},
    };
    for (const Case& c : cases) {
        // Puts the session time at about 10000, so that subtracting a round trip of up to 400 or
        // applying an offset of -60 cannot wrap below zero.
        s_->clockBase = uint32_t(Lib_GetMilliseconds()) - 10000;
        // Clears the samples of the case before. The case without samples needs the other window
        // empty as well.
        s_->members[1].stats = NT_Stats{};
        fillWindow(&s_->members[1].stats, kNT_WindowLink, c.link);
        const uint32_t t1 = now(), t0 = t1 - c.roundTrip;
        // Works back from the wanted offset. With t1 = 10000, a round trip of 20 and an offset of
        // 60, t0 is 9980 and remote is 10060 - 10 = 10050; adding the half round trip again gives
        // 10060, 60 ahead of t1.
        const uint32_t remote = uint32_t(int32_t(t1) + c.offset) - c.roundTrip / 2;
        NT_FollowClock(s_, 1, c.force, kNT_WindowLink, t0, t1, remote);
        EXPECT_EQ(now(), c.moves ? uint32_t(int32_t(t1) + c.offset) : t1) << c.what;
    }
}

TEST_F(PeerClock, EstimatesFromTheWindows) {
    struct Case {
        const char* what;
        std::vector<uint32_t> link, transaction;
        uint32_t heartbeat, linkLevel, comparison;
        uint32_t resend[3];  // transaction window, default 100, per loss level
    };
    // The heartbeat estimate reads the transaction window, so the rows with only link samples keep
    // the default of 100. For ramp(40) it is 55, the value at position 15; the resend times at
    // loss levels 1 and 2 are 67 and 64, positions 27 and 24. The link level changes between 49
    // and 50 and again between 120 and 121. The comparison reaches 2 once transactions are 20
    // slower than the link, not at 19.
    const Case cases[] = {
        {"empty", {}, {}, 100, 1, 1, {150, 150, 150}},
        {"flat 30", {30}, {30}, 30, 0, 0, {50, 30, 30}},
        {"half fast samples", {10, 100}, {10, 100}, 10, 0, 0, {20, 20, 20}},
        {"ramp from 40", ramp(40), ramp(40), 55, 0, 0, {80, 67, 64}},
        {"ramp from 60", ramp(60), ramp(60), 75, 1, 1, {109, 87, 84}},
        {"link 49", {49}, {}, 100, 0, 1, {150, 150, 150}},
        {"link 50", {50}, {}, 100, 1, 1, {150, 150, 150}},
        {"link 120", {120}, {}, 100, 1, 1, {150, 150, 150}},
        {"link 121", {121}, {}, 100, 2, 1, {150, 150, 150}},
        {"transactions 20 slower", {60}, {80}, 80, 1, 2, {100, 80, 80}},
        {"transactions 19 slower", {61}, {80}, 80, 1, 1, {100, 80, 80}},
        {"transactions 20 % slower", {100}, {120}, 120, 1, 2, {140, 120, 120}},
        {"transactions 19 % slower", {100}, {119}, 119, 2 - 1, 1, {139, 119, 119}},
    };
    for (const Case& c : cases) {
        NT_Stats stats{};
        fillWindow(&stats, kNT_WindowLink, c.link);
        fillWindow(&stats, kNT_WindowTransaction, c.transaction);
        EXPECT_EQ(NT_HeartbeatEstimate(&stats, 0), c.heartbeat) << c.what;
        EXPECT_EQ(NT_LinkLevel(&stats), c.linkLevel) << c.what;
        EXPECT_EQ(NT_WindowComparison(&stats), c.comparison) << c.what;
        for (uint32_t level = 0; level < 3; ++level)
            EXPECT_EQ(NT_ResendTimeout(&stats, kNT_WindowTransaction, 100, level), c.resend[level]) << c.what << level;
    }
    NT_Stats empty{};
    // A caller's default is used as given when there are no samples; the 0 passed in the loop
    // stood for 100.
    EXPECT_EQ(NT_HeartbeatEstimate(&empty, 40), 40u);
    // A default of 0 gives the same 150 as the default of 100 did in the empty row.
    EXPECT_EQ(NT_ResendTimeout(&empty, kNT_WindowLink, 0, 0), 150u);

    struct Loss {
        uint32_t lost, received, level;
    };
    // The share of lost datagrams does not decide alone: 3 of 100 is level 0, yet 10 of 1000, only
    // 1 %, is level 2. Five lost with none received must still give a level, without dividing by
    // zero.
    for (const Loss& l : {Loss{3, 100, 0}, Loss{4, 100, 1}, Loss{10, 1000, 2}, Loss{8, 100, 2}, Loss{7, 100, 1},
                          Loss{5, 0, 1}}) {
        EXPECT_EQ(NT_LossLevelFor(l.lost, l.received), l.level) << l.lost << "/" << l.received;
        NT_Stats stats{};
        // Counted at 1000 and read at 2500: the counters have to give the same level as the bare
        // numbers 1.5 seconds later.
        NT_Count(&stats, 1000, kNT_CountLost, l.lost);
        NT_Count(&stats, 1000, kNT_CountRecv, l.received);
        EXPECT_EQ(NT_LossLevel(&stats, 2500), l.level) << "from the counters";
    }
}

TEST_F(PeerClock, SettingTheTolerance) {
    // Fields left at 0 ask for nothing special: they read back below as the defaults.
    NT_Tolerance more{};
    more.value[kNT_TolPkt] = 16;
    more.value[kNT_TolPktExtra] = 16;
    NT_SessionSetTolerance(s_, &more);
    // Growth is the rise in the sum of both pool sizes: 16 + 16 = 32, less the 12 the session
    // started with.
    EXPECT_EQ(s_->poolGrowth, 20u);
    NT_Tolerance got;
    NT_SessionGetTolerance(s_, &got);
    const uint32_t expected[kNT_TolCount] = {16, 16, 32, 100, 0, 1000, 5000, 3, 20, 1000};
    for (uint32_t i = 0; i < kNT_TolCount; ++i) EXPECT_EQ(got.value[i], expected[i]) << i;

    NT_Tolerance fewer{};
    fewer.value[kNT_TolPkt] = 2;
    NT_SessionSetTolerance(s_, &fewer);
    EXPECT_EQ(s_->tolerance.value[kNT_TolPkt], 16u) << "pool sizes are only ever raised";
    EXPECT_EQ(s_->poolGrowth, 20u);

    // A hostile block: everything at its highest.
    NT_Tolerance hostile;
    for (uint32_t& v : hostile.value) v = 0xFFFFFFFFu;
    NT_SessionSetTolerance(s_, &hostile);
    NT_SessionGetTolerance(s_, &got);
    // Each field has its own ceiling, except that the fifth reads 0 whatever is asked and the last
    // accepts the full 32-bit range.
    const uint32_t clamped[kNT_TolCount] = {64, 64, 1024, 10000, 0, 10000, 60000, 1000, 1000, 0xFFFFFFFFu};
    for (uint32_t i = 0; i < kNT_TolCount; ++i) EXPECT_EQ(got.value[i], clamped[i]) << i;
    // Growth not yet carried out adds up: 64 + 64 is 96 more than the 32 asked for before, on top
    // of the 20 still waiting.
    EXPECT_EQ(s_->poolGrowth, 20u + 96u);

    // The lower limits differ by field: a blg of 1 is accepted, while lcy is raised to 10 and tmt
    // to 1000.
    NT_Tolerance low{};
    low.value[kNT_TolBlg] = 1;
    low.value[kNT_TolLcy] = 1;
    low.value[kNT_TolLcyMax] = 5;
    low.value[kNT_TolTmt] = 7;
    NT_SessionSetTolerance(s_, &low);
    EXPECT_EQ(s_->tolerance.value[kNT_TolBlg], 1u);
    EXPECT_EQ(s_->tolerance.value[kNT_TolLcy], 10u);
    EXPECT_EQ(s_->tolerance.value[kNT_TolLcyMax], 10u) << "never below lcy";
    EXPECT_EQ(s_->tolerance.value[kNT_TolTmt], 1000u);
}

// Travels through the session's userData pointer: the procedure records each percentage in seen
// and answers with dropMember.
struct Decision {
    std::vector<uint16_t> seen;
    bool dropMember = false;
};

// Relies on userData pointing at a Decision. It writes only the last out parameter and leaves the
// other flag as the caller set it.
void decide(NT_Session, void* userData, uint16_t, uint16_t percent, uint16_t, bool*, bool* dropMember) {
    auto* d = static_cast<Decision*>(userData);
    d->seen.push_back(percent);
    *dropMember = d->dropMember;
}

TEST_F(PeerClock, ToleranceHysteresis) {
    addMember(1);
    Decision decision;
    // The session holds only a pointer to the local decision, so that object must outlive every
    // check made here.
    s_->toleranceProc = decide;
    s_->userData = &decision;
    struct Step {
        uint16_t percent, stored;
        bool passedOn;
    };
    // The steps depend on their order, since each percentage is judged against the value the step
    // before left stored. 55 after 60 is a fall of 5, so 60 stays; 50 is a fall of 10, so it
    // replaces 60.
    const Step steps[] = {
        {30, 30, false}, {50, 50, false},  // 50 % is not passed on
        {60, 60, true},  {55, 60, false},  // a fall of less than 10 is kept
        {50, 50, false}, {50, 50, false},  // a fall of 10 is taken
        {65, 65, true},  {0, 0, false},
    };
    for (const Step& st : steps) {
        // Comparing the call count before and after shows whether this step reached the procedure,
        // even when the same percentage comes twice.
        const size_t before = decision.seen.size();
        EXPECT_FALSE(NT_ToleranceCheck(s_, 1, kNT_ReasonLcy, st.percent));
        EXPECT_EQ(s_->members[1].tolerance[kNT_ReasonLcy], st.stored) << st.percent;
        EXPECT_EQ(decision.seen.size() > before, st.passedOn) << st.percent;
    }
    EXPECT_EQ(s_->violationMask, 0u) << "a procedure that marks nothing keeps the member";
    decision.dropMember = true;
    // True means this call marked the member; the mark is bit 1 of the mask, for member 1.
    EXPECT_TRUE(NT_ToleranceCheck(s_, 1, kNT_ReasonErr, 80));
    EXPECT_EQ(s_->violationMask, 0x2u);
    EXPECT_FALSE(NT_ToleranceCheck(s_, 1, kNT_ReasonBlg, 90)) << "already marked";
}

TEST_F(PeerClock, WithoutAProcedureAHundredPercentDropsTheMember) {
    addMember(1);
    addMember(2);
    EXPECT_FALSE(NT_ToleranceCheck(s_, 1, kNT_ReasonFlr, 99));
    EXPECT_EQ(s_->violationMask, 0u);
    // Without a procedure the limit is exactly 100: 99 above left no mark. Member 2 is bit 2,
    // hence 0x4, and the valid mask 0x7 covers members 0 to 2 until the pass removes it.
    EXPECT_TRUE(NT_ToleranceCheck(s_, 2, kNT_ReasonFlr, 100));
    EXPECT_EQ(s_->violationMask, 0x4u);
    EXPECT_EQ(s_->validMask, 0x7u) << "marks wait for the timer pass";
    NT_TimerPass(s_, now());
    EXPECT_EQ(s_->validMask, 0x3u);
    EXPECT_EQ(s_->violationMask, 0u);
}

TEST_F(PeerClock, AnUnansweredRequestTimesOut) {
    addMember(1);
    NetDatagramBuffer* request = take();
    // The buffer's word holds the time the request was sent, and the timer pass measures its age
    // from there.
    NT_GetBufferInfo(request)->word = now();
    NT_GetBufferInfo(request)->member = 1;
    Queue_Enqueue(&s_->members[1].outgoingRequests, &request->header.link);
    clock_.advanceMilliseconds(4000);
    // Makes the member's heartbeat due, so this pass looks at it. An age of 4000 against a
    // time-out of 5000 gives the 80 % expected below, too little to drop the member.
    s_->members[1].nextHeartbeat = now();
    NT_TimerPass(s_, now());
    EXPECT_EQ(s_->members[1].tolerance[kNT_ReasonTmt], 80);
    EXPECT_EQ(s_->validMask, 0x3u);
    clock_.advanceMilliseconds(1000);
    NT_TimerPass(s_, now());
    EXPECT_EQ(s_->members[1].tolerance[kNT_ReasonTmt], 0) << "cleared with the member";
    EXPECT_EQ(s_->validMask, 0x1u) << "dropped at 100 %";
}

TEST_F(PeerClock, HeartbeatsAndPings) {
    addMember(1);
    addMember(2);
    NT_Member* m = &s_->members[1];
    // A flat 300 fixes the heartbeat estimate, which is then both the next interval and, against
    // the latency limit of 1000, the 30 % checked below.
    fillWindow(&m->stats, kNT_WindowTransaction, {300});
    s_->unreliablePingMask = s_->reliablePingMask = 0;
    const uint32_t t = now();
    s_->nextRotation = t + 100000;  // the rotation is looked at on its own below
    m->nextHeartbeat = t + 10;  // due 10 ms early
    // One millisecond beyond the 10 ms allowance, so this member has to be left alone in the same
    // pass.
    s_->members[2].nextHeartbeat = t + 11;
    NT_TimerPass(s_, t);
    EXPECT_EQ(m->nextHeartbeat, t + 300) << "the interval follows the estimate";
    EXPECT_EQ(s_->members[2].nextHeartbeat, t + 11);
    EXPECT_EQ(m->tolerance[kNT_ReasonLcy], 30);

    // A member quiet for half the time-out is pinged reliably, by the authority.
    m->lastRecvPacketId = 5;
    m->lastReceive = t;
    // 2500 is exactly half of the default time-out of 5000.
    clock_.advanceMilliseconds(2500);
    m->nextHeartbeat = now();
    NT_MemberHeartbeat(s_, 1, now());
    EXPECT_EQ(s_->reliablePingMask, 0x2u);
    // The heartbeat only sets the bit in the mask; the timer pass sends the ping and clears the
    // bit.
    NT_TimerPass(s_, now());
    EXPECT_EQ(s_->reliablePingMask, 0u);
    EXPECT_EQ(m->pingsOutstanding, 1u);
    EXPECT_EQ(m->flags, kNT_MemberPingOutstanding | kNT_MemberPingReliable);
    m->lastRecvPacketId = 0;
    // Left in the queue, the request would reach the time-out after the 5000 ms below and the
    // member would be dropped before the expiry could be checked.
    NT_DrainQueue(s_, &m->outgoingRequests);  // the ping request, which no link carried
    clock_.advanceMilliseconds(5000);
    NT_TimerPass(s_, now());
    EXPECT_EQ(m->pingsOutstanding, 0u) << "an unanswered ping expires";
    // Only the outstanding mark goes. The reliable mark stays as a record of the last kind of
    // ping, which the rotation needs in order to alternate.
    EXPECT_EQ(m->flags, kNT_MemberPingReliable);

    // The rotation alternates reliable and unreliable pings over the active members.
    s_->nextRotation = 0;
    s_->rotationIndex = 0;
    // Member 2 also had a reliable ping last, so its turn must produce an unreliable one.
    s_->members[2].flags = kNT_MemberPingReliable;
    s_->members[2].rotationCounter = 0;
    NT_HeartbeatRotation(s_, now());
    NT_HeartbeatRotation(s_, now() + 1999);  // not yet
    EXPECT_EQ(s_->rotationIndex, 1);
    EXPECT_EQ(s_->reliablePingMask, 0u) << "member 1's last ping was reliable";
    EXPECT_EQ(s_->unreliablePingMask, 0x2u);
    NT_HeartbeatRotation(s_, now() + 2000);
    EXPECT_EQ(s_->rotationIndex, 2);
    EXPECT_EQ(s_->unreliablePingMask, 0x6u);
    s_->members[2].flags = kNT_MemberPingOutstanding;
    s_->unreliablePingMask = s_->reliablePingMask = 0;
    // Steps back to member 1, so that the next turn falls on member 2, whose ping is still
    // outstanding.
    s_->rotationIndex = 1;
    NT_HeartbeatRotation(s_, now() + 4000);
    EXPECT_EQ(s_->reliablePingMask | s_->unreliablePingMask, 0u) << "a ping still outstanding between multiples of 8";
}

TEST_F(PeerClock, PoolGrowthRules) {
    struct Case {
        const char* what;
        uint32_t request, pool, free, peak, members;
        bool dry;
        uint32_t growth;
    };
    // Each row is one idle pass. With 36 buffers a quarter is 9, so 10 free adds nothing and 9
    // free adds 8. A new peak of one more member adds 12, the packet and extra sizes together. At
    // 1020 only 4 fit under the ceiling of 1024.
    const Case cases[] = {
        {"a growth request", 7, 36, 36, 2, 2, false, 7},
        {"a new peak", 0, 36, 36, 1, 2, false, 12},
        {"more than a quarter free", 0, 36, 10, 2, 2, false, 0},
        {"a quarter free", 0, 36, 9, 2, 2, false, 8},
        {"ran dry", 0, 36, 20, 2, 2, true, 8},
        {"at the ceiling", 0, 1020, 0, 2, 2, false, 4},
        {"past the ceiling", 40, 1024, 0, 2, 2, false, 0},
    };
    for (const Case& c : cases) {
        // Called with no block, this keeps a pkt size raised by an earlier row; the sum after the
        // loop depends on that.
        NT_SessionSetTolerance(s_, nullptr);
        ASSERT_EQ(NT_GrowPool(s_, c.pool - s_->poolSize), 0);
        // Buffers held here still count in poolSize but are not free, which gives the wanted ratio
        // of free to total.
        std::vector<NetDatagramBuffer*> held;
        while (Queue_Count(&s_->pool) > c.free) held.push_back(asBuffer(Queue_Dequeue(&s_->pool)));
        s_->poolGrowth = c.request;
        s_->peakMembers = c.peak;
        s_->memberCount = uint16_t(c.members);
        if (c.dry) s_->flags |= 1u << kNT_FlagPoolDry;
        const uint32_t before = s_->poolSize;
        NT_PoolIdle(s_);
        EXPECT_EQ(s_->poolSize - before, c.growth) << c.what;
        EXPECT_LE(s_->poolSize, uint32_t(kNT_PoolCeiling));
        // A pass that grows the pool must also clear the dry mark.
        EXPECT_FALSE(c.growth > 0 && Lib_TestBit(&s_->flags, kNT_FlagPoolDry)) << c.what;
        // The held buffers go back first so that the queue owns all of them when it is freed. The
        // size and flags are then reset by hand for the next row.
        for (NetDatagramBuffer* b : held) NT_FreeBuffer(s_, b);
        Queue_FreeAll(&s_->pool);
        s_->poolSize = 0;
        s_->flags = 0;
    }
    EXPECT_EQ(s_->tolerance.value[kNT_TolPkt], 11u) << "raised by each of the three passes that found it short";
}

TEST_F(PeerClock, ASendThatFindsThePoolEmpty) {
    s_->peakMembers = 2;
    NetDatagramBuffer* b = NT_TakeSendBuffer(s_, true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(s_->poolSize, 4u);
    // The true argument charges the shortage to the extra size, up from 4 to 5, and leaves pkt
    // alone.
    EXPECT_EQ(s_->tolerance.value[kNT_TolPktExtra], 5u);
    NT_FreeBuffer(s_, b);
    Queue_FreeAll(&s_->pool);
    s_->poolSize = 0;

    Lib_EnterDeferred(false);
    EXPECT_EQ(NT_TakeSendBuffer(s_, false), nullptr) << "deferred context never allocates";
    Lib_LeaveDeferred(false);
    // A failed take in deferred context only leaves the dry mark, which a later idle pass acts on;
    // pkt stays at its starting 8.
    EXPECT_TRUE(Lib_TestBit(&s_->flags, kNT_FlagPoolDry));
    EXPECT_EQ(s_->tolerance.value[kNT_TolPkt], 8u);

    s_->poolSize = kNT_PoolCeiling;  // as if every buffer were out
    EXPECT_EQ(NT_TakeSendBuffer(s_, false), nullptr);
    EXPECT_EQ(NT_TakeRawBuffer(s_), nullptr);
    s_->poolSize = 0;

    // The transport finding no receive buffer: outside deferred context the pool grows by 4; inside,
    // unread raw datagrams make room.
    NT_NoReceiveBuffer(s_);
    EXPECT_EQ(Queue_Count(&s_->pool), 4u);
    NT_QueueRaw(s_, take());
    // Overwrites the dry mark from above as well, so the flags below show only what the next calls
    // do.
    s_->flags = 1u << kNT_FlagRawEvent;
    Lib_EnterDeferred(false);
    NT_NoReceiveBuffer(s_);
    EXPECT_TRUE(Queue_IsEmpty(&s_->incomingRaw));
    EXPECT_EQ(s_->flags, 0u);
    // Nothing is left to drop this time, so the shortage can only be noted.
    NT_NoReceiveBuffer(s_);
    EXPECT_EQ(s_->flags, 1u << kNT_FlagPoolDry);
    Lib_LeaveDeferred(false);
}

TEST_F(PeerClock, RawQueueLimits) {
    NetDatagramBuffer* raws[6];
    for (uint32_t i = 0; i < 6; ++i) {
        raws[i] = take();
        // The lengths 100 to 105 tell the buffers apart, so the head of the queue shows which one
        // was dropped.
        raws[i]->length = 100 + i;
        NT_QueueRaw(s_, raws[i]);
    }
    ASSERT_EQ(Queue_Count(&s_->incomingRaw), 5u);
    EXPECT_EQ(asBuffer(s_->incomingRaw.head.load())->length, 101u) << "the oldest was dropped";
    NT_RawIdle(s_);
    NT_RawIdle(s_);
    EXPECT_EQ(Queue_Count(&s_->incomingRaw), 5u);
    // The queue is full, so this arrival also pushes out the oldest entry and the count stays at
    // 5.
    NT_QueueRaw(s_, take());  // an arrival starts the count again
    NT_RawIdle(s_);
    NT_RawIdle(s_);
    EXPECT_EQ(Queue_Count(&s_->incomingRaw), 5u);
    NT_RawIdle(s_);
    EXPECT_TRUE(Queue_IsEmpty(&s_->incomingRaw)) << "three unread passes drop them all";
}

TEST_F(PeerClock, LocalAddressesAreRefreshedEveryTenSeconds) {
    NT_LocalAddressIdle(s_);
    const uint32_t first = s_->localRefresh;
    EXPECT_NE(first, 0u);
    clock_.advanceMilliseconds(10000);
    NT_LocalAddressIdle(s_);
    // Exactly ten seconds is not enough. The stamp counts in seconds, so the next pass, at eleven,
    // moves it by 11.
    EXPECT_EQ(s_->localRefresh, first);
    clock_.advanceMilliseconds(1000);
    NT_LocalAddressIdle(s_);
    EXPECT_EQ(s_->localRefresh, first + 11);
    uint16_t slot = 0;
    const NetworkAddress joiner = ip(0x7F000005, 7000);
    ASSERT_EQ(NT_ClaimSlot(s_, &joiner, &slot), 0);
    // Claiming a slot sets the stamp to 0, which makes a refresh due without waiting for the ten
    // seconds.
    EXPECT_EQ(s_->localRefresh, 0u) << "refreshed at the next idle pass";
}

TEST_F(PeerClock, AMovedAddressOfARemovedMemberNamesNobody) {
    const NetworkAddress first = ip(0x7F00FF01, 5000), moved = ip(0x7F00FF01, 40000);
    uint16_t slot = 0;
    ASSERT_EQ(NT_ClaimSlot(s_, &first, &slot), 0);
    ASSERT_EQ(NT_InsertMember(s_, slot, &first), 0);
    // A datagram from the new address carrying the member's index only notes the move;
    // NT_ProveAddress makes it count, and the old address then remains in the history.
    ASSERT_EQ(NT_NoteAddressChange(s_, &moved, NT_MakeFlags(kNT_Pkt, kNT_ClassUser, slot, true)), slot);
    NT_ProveAddress(s_, slot, now());
    ASSERT_EQ(NT_FindMember(s_, &first, s_->validMask), slot) << "the old address, through the history";
    ASSERT_EQ(NT_RemoveMember(s_, slot, nullptr, nullptr), 0);
    const NetworkAddress next = ip(0x7F00FF02, 6000);
    uint16_t nextSlot = 0;
    ASSERT_EQ(NT_ClaimSlot(s_, &next, &nextSlot), 0);
    EXPECT_EQ(nextSlot, slot);
    // The slot is in use again, so a history entry left from its former holder would make the old
    // address pass for the new member.
    EXPECT_EQ(NT_FindMember(s_, &first, s_->validMask), -1);
    uint16_t fresh = 0;
    ASSERT_EQ(NT_ClaimSlot(s_, &first, &fresh), 0);
    EXPECT_EQ(fresh, slot + 1) << "a join request from the old address takes a slot of its own";

    // An entry of a member outside the mask is no sender either.
    const NetworkAddress movedAgain = ip(0x7F00FF02, 41000);
    ASSERT_EQ(NT_NoteAddressChange(s_, &movedAgain, NT_MakeFlags(kNT_Pkt, kNT_ClassUser, nextSlot, true)), nextSlot);
    NT_ProveAddress(s_, nextSlot, now());
    // The slot was claimed but NT_InsertMember was not called, so the member is in the valid mask
    // and not in the active one. The lookup through the history must respect whichever mask it is
    // given.
    EXPECT_EQ(NT_FindMember(s_, &next, s_->activeMask), -1) << "still joining";
    EXPECT_EQ(NT_FindMember(s_, &next, s_->validMask), nextSlot);
}

TEST_F(PeerClock, LinkStatsAndMemberTolerance) {
    addMember(1);
    fillWindow(&s_->stats, kNT_WindowLink, {40});
    // The byte count passed is 0, which the total below turns into 1.
    NT_CountDatagram(&s_->stats, now(), kNT_CountSent, kNT_CountSentBytes, 0);
    clock_.advanceMilliseconds(3000);
    NT_LinkStats stats;
    NT_SessionGetLinkStats(s_, &stats);
    EXPECT_EQ(stats.one, 1);
    EXPECT_EQ(stats.link[0], 40u);
    EXPECT_EQ(stats.sentBytes.total, 1u) << "a datagram counts at least one byte";
    EXPECT_EQ(stats.sentDatagrams.last10s, 1u);
    EXPECT_EQ(stats.seconds, 3u);

    s_->members[1].tolerance[kNT_ReasonErr] = 45;
    uint32_t out[kNT_ReasonCount];
    EXPECT_EQ(NT_SessionGetMemberTolerance(s_, 1, out), 1);
    EXPECT_EQ(out[kNT_ReasonErr], 45u);
    // Member 2 was never added, and 40 lies beyond the five-bit member index; both must return 0.
    EXPECT_EQ(NT_SessionGetMemberTolerance(s_, 2, out), 0);
    EXPECT_EQ(NT_SessionGetMemberTolerance(s_, 40, out), 0);
}

}  // namespace
