// The session clock and how it follows the authority, the estimates drawn from the round-trip
// windows and traffic counters, and the tolerance block with its check.
#include <algorithm>
#include <cstring>

#include "lib/core/lib_clock.h"
#include "net/peer_session_private.h"

namespace {

// Sets the session clock from a remote one, turns round-trip samples and counters into timeouts
// and levels, and measures members against the tolerance block. Samples enter through
// NT_AddRttSample, newest first; its first sample fills the whole window, so a 0 in slot 0 means
// empty and a reader that has ruled this out can sort or search the full window. The backlog,
// error and send failure checks turn their counts into percentages with NT_Percent and pass them
// to NT_ToleranceCheck, which leaves its verdict in violationMask. These checks take no lock
// themselves, unlike the NT_Session getters and the tolerance setter.
bool windowEmpty(const NT_Stats* stats, uint32_t window) { return stats->rtt[window][0] == 0; }

// Sorts a copy, because the window itself must stay in order of arrival. Callers rule out an empty
// window first, so out[0] is the fastest real sample.
void sortedWindow(const NT_Stats* stats, uint32_t window, uint32_t out[kNT_WindowSize]) {
    std::copy(stats->rtt[window], stats->rtt[window] + kNT_WindowSize, out);
    std::sort(out, out + kNT_WindowSize);
}

// Bounds of what a tolerance block may ask for: a host must not be able to make a joiner's pool
// grow without end or its timers fire never or all the time.
struct Bounds {
    uint32_t low, high;
};
// Indexed like NT_Tolerance::value, so the rows must follow the order of the kNT_Tol constants. A
// row {0, 0} pins its value to 0.
constexpr Bounds kBounds[kNT_TolCount] = {
    {0, 64}, {0, 64}, {1, 1024}, {10, 10000}, {0, 0}, {10, 10000}, {1000, 60000}, {0, 1000}, {0, 1000}, {0, 0xFFFFFFFFu},
};

}  // namespace

// Readings do not run backwards when the clock is set back: with lastTime 5000 and a fresh reading
// of 4990, the answer is 5000. The signed difference keeps this right when the 32-bit time wraps.
uint32_t NT_SessionGetTime(NT_Session s) {
    NT_SessionLock(s);
    uint32_t t = NT_SessionTime(s);
    if (s->lastTime != 0 && int32_t(t - s->lastTime) < 0) t = s->lastTime;
    s->lastTime = t;
    NT_SessionUnlock(s);
    return t;
}

namespace {

// Whether a clock answer with half round trip `half` and arrival `t1` moves the clock, judged by
// the member's windows.
bool worthFollowing(const NT_Stats* stats, uint32_t window, uint32_t half, uint32_t t1, uint32_t target) {
    // With no samples at all there is nothing to judge the answer by, so it is taken.
    if (windowEmpty(stats, kNT_WindowLink) && windowEmpty(stats, kNT_WindowTransaction)) return true;
    if (windowEmpty(stats, window) || t1 == 0) return false;
    uint32_t w[kNT_WindowSize];
    sortedWindow(stats, window, w);
    // Twice the fastest sample plus the spread, each further rank weighing half as much. Sorted
    // samples 40, 44, 48, 48 and so on give 80 + 4 + 4 + 2 + 1 = 91, so a half above 91 is
    // refused.
    uint64_t estimate = 2ull * w[0];
    for (uint32_t i = 0; i < kNT_WindowSize - 1; ++i) estimate += (w[i + 1] - w[0]) >> i;
    if (half > estimate) return false;
    const int32_t d = int32_t(t1 - target);
    // Widened before the sign is turned, since the lowest int32_t has no positive counterpart in
    // 32 bits.
    const uint32_t offset = d < 0 ? uint32_t(-int64_t(d)) : uint32_t(d);
    // Offsets under 20 are left alone. From 20 to 99 they must exceed the window's spread by more
    // than 1: with a spread of 30, 31 stays and 32 moves the clock.
    return offset >= 100 || (offset >= 20 && offset > w[kNT_WindowSize - 1] - w[0] + 1);
}

}  // namespace

// The remote time is taken as read half a round trip before arrival: t0 1000, t1 1040 and remote
// 5000 give a target of 5020. clockBase is the local millisecond count minus that target.
void NT_FollowClock(NT_SessionPrivate* s, uint16_t member, bool force, uint32_t window, uint32_t t0, uint32_t t1,
                    uint32_t remote) {
    const uint32_t half = t0 == 0 || t1 == 0 ? 0 : (t1 - t0) / 2;
    const uint32_t target = NT_TimeAdd(remote, half);
    window = window == kNT_WindowLink ? kNT_WindowLink : kNT_WindowTransaction;
    // A forced or first setting is decided before the member is looked at, so it needs no valid
    // member index.
    const bool set = force || s->clockBase == 0 ||
                     (s->members && member < s->slots && worthFollowing(&s->members[member].stats, window, half, t1, target));
    if (!set) return;
    const uint32_t base = uint32_t(Lib_GetMilliseconds()) - target;
    // 0 stands for a clock not yet set, so a base of 0 becomes 1; otherwise the next answer would
    // be taken unjudged.
    s->clockBase = base == 0 ? 1 : base;
}

void NT_AddRttSample(NT_Stats* stats, uint32_t window, uint32_t sample) {
    uint32_t* w = stats->rtt[window];
    // A stored 0 would make the window look empty.
    if (sample == 0) sample = 1;
    if (w[0] == 0) {
        std::fill(w, w + kNT_WindowSize, sample);
        return;
    }
    std::memmove(w + 1, w, sizeof(uint32_t) * (kNT_WindowSize - 1));
    w[0] = sample;
}

void NT_Count(NT_Stats* stats, uint32_t now, uint32_t counterIndex, uint32_t amount) {
    if (stats->firstActivity == 0 || NT_TimeDiff(now, stats->firstActivity) < 0) {
        const bool earlier = stats->firstActivity != 0;
        // When the clock has gone back behind the first activity, the start is placed 60000 before
        // now, so the elapsed time does not turn negative.
        stats->firstActivity = earlier ? NT_TimeAdd(now, uint32_t(-60000)) : now;
    }
    NT_CounterAdd(&stats->counter[counterIndex], now, amount);
}

void NT_CountDatagram(NT_Stats* stats, uint32_t now, uint32_t countIndex, uint32_t bytesIndex, uint32_t bytes) {
    NT_Count(stats, now, countIndex, 1);
    NT_Count(stats, now, bytesIndex, std::max<uint32_t>(bytes, 1));
}

// The sample of rank 15, but at most twice the fastest: with 40 and 90 the result is 80.
uint32_t NT_HeartbeatEstimate(const NT_Stats* stats, uint32_t fallback) {
    if (windowEmpty(stats, kNT_WindowTransaction)) return fallback == 0 ? 100 : fallback;
    uint32_t w[kNT_WindowSize];
    sortedWindow(stats, kNT_WindowTransaction, w);
    return std::min<uint64_t>(w[15], 2ull * w[0]);
}

uint32_t NT_LinkLevel(const NT_Stats* stats) {
    if (windowEmpty(stats, kNT_WindowLink)) return 1;
    const uint32_t s0 = *std::min_element(stats->rtt[kNT_WindowLink], stats->rtt[kNT_WindowLink] + kNT_WindowSize);
    return s0 < 50 ? 0 : s0 > 120 ? 2 : 1;
}

// Compares the fastest samples of windows 0 and 1. With m0 60, an m1 of 79 gives 1 and 80 gives 2;
// from 100 up the limit is 120 percent of m0.
uint32_t NT_WindowComparison(const NT_Stats* stats) {
    if (windowEmpty(stats, kNT_WindowLink) || windowEmpty(stats, kNT_WindowTransaction)) return 1;
    const uint64_t m0 = *std::min_element(stats->rtt[0], stats->rtt[0] + kNT_WindowSize);
    const uint64_t m1 = *std::min_element(stats->rtt[1], stats->rtt[1] + kNT_WindowSize);
    if (m1 < 50) return 0;
    if (m1 < 100) return m1 > m0 + 19 ? 2 : 1;
    return m1 * 100 >= m0 * 120 ? 2 : 1;
}

// Only 4 to 9 losses are judged by share: 5 lost against 70 received is 7 percent, level 1;
// against 60 it is 8, level 2.
uint32_t NT_LossLevelFor(uint32_t lost, uint32_t received) {
    if (lost <= 3) return 0;
    if (lost > 9) return 2;
    if (received == 0) return 1;
    return uint64_t(lost) * 100 / received > 7 ? 2 : 1;
}

uint32_t NT_LossLevel(NT_Stats* stats, uint32_t now) {
    return NT_LossLevelFor(NT_CounterSum(&stats->counter[kNT_CountLost], now, 10),
                           NT_CounterSum(&stats->counter[kNT_CountRecv], now, 10));
}

// A higher level picks a lower rank and so an earlier resend. Twice the fastest sample caps it:
// w[0] 50 and w[29] 90 at level 0 give 110, cut to 100.
uint32_t NT_ResendTimeout(const NT_Stats* stats, uint32_t window, uint32_t fallback, uint32_t level) {
    if (windowEmpty(stats, window)) return fallback == 0 ? 150 : uint32_t(uint64_t(fallback) * 3 / 2);
    uint32_t w[kNT_WindowSize];
    sortedWindow(stats, window, w);
    const uint64_t t = level == 0 ? uint64_t(w[29]) + 20 : level == 1 ? w[27] : w[24];
    return uint32_t(std::min<uint64_t>(t, 2ull * w[0]));
}

// Rounds down to steps of 5: 7 of 30 gives 20. A limit of 0 gives 0, which switches that check
// off.
uint16_t NT_Percent(uint64_t value, uint32_t limit) {
    if (limit == 0) return 0;
    const uint64_t p = value * 20 / limit * 5;
    return uint16_t(std::min<uint64_t>(p, 65535));
}

// Each value that is 0 takes its default, the rest are clamped to what the pool and the timers can
// bear (a block comes from the host); the growth of pkt + pkt-extra goes into the pool request.
void NT_SessionSetTolerance(NT_Session s, const NT_Tolerance* block) {
    NT_SessionLock(s);
    NT_GlobalLock lock;
    uint32_t v[kNT_TolCount];
    for (uint32_t i = 0; i < kNT_TolCount; ++i) {
        const uint32_t given = block ? block->value[i] : 0;
        v[i] = given == 0 ? NT_DefaultTolerance(i) : given;
        v[i] = std::clamp(v[i], kBounds[i].low, kBounds[i].high);
    }
    v[kNT_TolLcyMax] = std::max(v[kNT_TolLcyMax], v[kNT_TolLcy]);
    uint32_t* t = s->tolerance.value;
    // The two pool sizes only rise. Neither new value is below the old one, so the unsigned growth
    // cannot wrap.
    const uint32_t pkt = std::max(t[kNT_TolPkt], v[kNT_TolPkt]);
    const uint32_t extra = std::max(t[kNT_TolPktExtra], v[kNT_TolPktExtra]);
    const uint32_t growth = pkt + extra - t[kNT_TolPkt] - t[kNT_TolPktExtra];
    if (growth > 0) s->poolGrowth += growth;
    t[kNT_TolPkt] = pkt;
    t[kNT_TolPktExtra] = extra;
    for (uint32_t i = kNT_TolBlg; i < kNT_TolCount; ++i)
        if (i != kNT_TolReserved) t[i] = v[i];
    NT_SessionUnlock(s);
}

void NT_SessionGetTolerance(NT_Session s, NT_Tolerance* out) {
    NT_SessionLock(s);
    *out = s->tolerance;
    NT_SessionUnlock(s);
}

LibStatus NT_SessionGetLinkStats(NT_Session s, NT_LinkStats* out) {
    NT_SessionLock(s);
    NT_StatsToLinkStats(&s->stats, NT_SessionTime(s), out);
    NT_SessionUnlock(s);
    return kLibErrNone;
}

int32_t NT_SessionGetMemberTolerance(NT_Session s, uint16_t member, uint32_t out[kNT_ReasonCount]) {
    std::fill(out, out + kNT_ReasonCount, 0u);
    NT_SessionLock(s);
    int32_t filled = 0;
    if (s->members && member < s->slots) {
        const uint32_t bit = 1u << member;
        // While kNT_FlagDelivering is set, a member in recentMask can still be read after it has
        // left activeMask.
        const bool recentWhileDelivering = Lib_TestBit(&s->flags, kNT_FlagDelivering) && (s->recentMask & bit);
        if ((s->activeMask & bit) || recentWhileDelivering) {
            for (uint32_t r = 0; r < kNT_ReasonCount; ++r) out[r] = s->members[member].tolerance[r];
            filled = 1;
        }
    }
    NT_SessionUnlock(s);
    return filled;
}

bool NT_ToleranceCheck(NT_SessionPrivate* s, uint16_t member, uint16_t reason, uint16_t percent) {
    if (!s->members || member >= s->slots || reason >= kNT_ReasonCount) return false;
    uint16_t& stored = s->members[member].tolerance[reason];
    if (percent <= stored) {
        // A stored level falls only by 10 or more, so small swings are not reported again: from
        // 60, a 55 changes nothing, while a 50 is stored and lets a later 60 count as a rise.
        if (stored >= uint32_t(percent) + 10) stored = percent;
        return false;
    }
    stored = percent;
    if (percent <= 50) return false;
    const uint32_t marks = s->violationMask;
    // Once the member or this side is marked, no further verdict is asked for.
    if ((marks & (1u << member)) || (marks & (1u << s->ownIndex))) return false;
    bool dropSelf = false, dropMember = false;
    if (s->toleranceProc) s->toleranceProc(s, s->userData, reason, percent, member, &dropSelf, &dropMember);
    else dropMember = percent >= 100;
    if (dropSelf) Lib_AtomicSetBit(&s->violationMask, s->ownIndex);
    else if (dropMember) Lib_AtomicSetBit(&s->violationMask, member);
    return dropSelf || dropMember;
}

void NT_CheckMemberBacklog(NT_SessionPrivate* s, uint16_t member, uint32_t queueLength) {
    NT_ToleranceCheck(s, member, kNT_ReasonBlg, NT_Percent(queueLength, s->tolerance.value[kNT_TolBlg]));
}

void NT_CheckSessionBacklog(NT_SessionPrivate* s) {
    // A batch being handled is counted once its events have been delivered.
    if (s->holdDepth > 0) {
        s->backlogCheckHeld = true;
        return;
    }
    // The limit grows with the membership: 4 members at 100 each allow 400, so 300 waiting is 75
    // percent, charged to this side's own index.
    const uint32_t limit = uint32_t(s->memberCount) * s->tolerance.value[kNT_TolBlg];
    const uint32_t waiting = std::max(Queue_Count(&s->incomingRequests), Queue_Count(&s->incomingResponses));
    NT_ToleranceCheck(s, s->ownIndex, kNT_ReasonBlg, NT_Percent(waiting, limit));
}

void NT_CheckErrors(NT_SessionPrivate* s, int32_t member, uint32_t now) {
    const uint32_t limit = s->tolerance.value[kNT_TolErr];
    if (member >= 0 && s->members && member < s->slots) {
        NT_Counter* c = s->members[member].stats.counter;
        const uint64_t bad = uint64_t(NT_CounterSum(&c[kNT_CountErrors], now, 10)) + NT_CounterSum(&c[kNT_CountLost], now, 10);
        NT_ToleranceCheck(s, uint16_t(member), kNT_ReasonErr, NT_Percent(bad, limit));
    }
    NT_Counter* c = s->stats.counter;
    const uint64_t bad = uint64_t(NT_CounterSum(&c[kNT_CountErrors], now, 10)) + NT_CounterSum(&c[kNT_CountLost], now, 10);
    // Session errors are divided by half the membership, rounded up: 90 errors among 4 members
    // count as 45.
    const uint32_t share = std::max<uint32_t>(1, (uint32_t(s->memberCount) + 1) / 2);
    NT_ToleranceCheck(s, s->ownIndex, kNT_ReasonErr, NT_Percent(bad / share, limit));
}

void NT_CountSendFailure(NT_SessionPrivate* s, uint16_t member) {
    if (!s->members || member >= s->slots) return;
    // Hearing from the member sets the count back to 0, so this measures failures with no sign of
    // life between them.
    const uint32_t failures = ++s->members[member].failureCount;
    NT_ToleranceCheck(s, member, kNT_ReasonFlr, NT_Percent(failures, s->tolerance.value[kNT_TolFlr]));
}
