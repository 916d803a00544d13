// Heartbeats, the ping rotation and the session's 50 ms pass.
#include <algorithm>

#include "net/peer_session_private.h"

// Records a ping as awaiting its answer for 5 s. If the deadline passes, NT_TimerPass clears the
// count and the outstanding flag; the reliable flag stays, because NT_HeartbeatRotation reads it
// to pick the other kind next time.
void NT_MarkPing(NT_SessionPrivate* s, uint16_t member, bool reliable, uint32_t now) {
    NT_Member* m = &s->members[member];
    m->flags |= kNT_MemberPingOutstanding;
    if (reliable) m->flags |= kNT_MemberPingReliable;
    else m->flags &= ~kNT_MemberPingReliable;
    ++m->pingsOutstanding;
    m->pingDeadline = NT_TimeAdd(now, 5000);
}

void NT_MemberHeartbeat(NT_SessionPrivate* s, uint16_t member, uint32_t now) {
    NT_Member* m = &s->members[member];
    const uint32_t* t = s->tolerance.value;
    // std::clamp needs its lower bound not above its upper one, so a latency limit set below the
    // minimum is raised to it.
    const uint32_t lcy = t[kNT_TolLcy], lcyMax = std::max(t[kNT_TolLcyMax], lcy);

    const uint32_t hb = NT_HeartbeatEstimate(&m->stats, t[kNT_TolReserved]);
    // Checked before clamping; the clamped interval could not show how far the estimate lies above
    // the limit.
    NT_ToleranceCheck(s, member, kNT_ReasonLcy, NT_Percent(hb, t[kNT_TolLcyMax]));

    const uint32_t interval = std::clamp(hb, lcy, lcyMax);
    if (m->probeTime != 0) NT_RepeatAddressProbe(s, member, now);
    m->nextHeartbeat = NT_TimeAdd(now, interval);

    const uint32_t level = NT_LossLevel(&m->stats, now);
    const uint32_t timeout = std::clamp(NT_ResendTimeout(&m->stats, kNT_WindowTransaction, interval, level), lcy, lcyMax);

    const bool sentSequenced = m->lastRecvPacketId > 0 || m->lastRecvRequestId > 0;
    // Half the request time-out: with the default 5000 ms, a member silent for 2500 ms gets a
    // reliable ping. Only the bit is set here; NT_TimerPass does the sending.
    const bool quiet = NT_TimeDiff(now, m->lastReceive) >= int32_t(t[kNT_TolTmt] / 2);
    const bool authorityInvolved = s->authority == s->ownIndex || s->authority == member;
    if (sentSequenced && quiet && authorityInvolved && Queue_IsEmpty(&m->outgoingRequests))
        Lib_AtomicSetBit(&s->reliablePingMask, member);

    const uint32_t oldest = NT_ResendPass(s, member, timeout, level, now);
    NT_ToleranceCheck(s, member, kNT_ReasonTmt, NT_Percent(oldest, t[kNT_TolTmt]));
}

void NT_HeartbeatRotation(NT_SessionPrivate* s, uint32_t now) {
    if (s->memberCount < 2 || s->slots == 0) return;
    if (s->nextRotation != 0 && NT_TimeDiff(now, s->nextRotation) < 0) return;
    s->nextRotation = NT_TimeAdd(now, 2000);
    // The slot count is no valid index, so it stands for "nobody found".
    uint16_t chosen = s->slots;
    // The search starts after the last choice and ends on it: with 4 slots and index 2 it tries 3,
    // 0, 1, 2.
    for (uint16_t step = 1; step <= s->slots; ++step) {
        const uint16_t i = uint16_t((s->rotationIndex + step) % s->slots);
        if (i != s->ownIndex && (s->activeMask & (1u << i))) {
            chosen = i;
            break;
        }
    }
    if (chosen == s->slots) return;
    s->rotationIndex = chosen;
    NT_Member* m = &s->members[chosen];
    if (chosen != s->authority) {
        const uint32_t before = m->rotationCounter++;
        // A member other than the authority is passed over while a ping is outstanding, except
        // when its counter was a multiple of 8. Skipped turns count too, so a silent member is
        // still tried now and then.
        if (before % 8 != 0 && (m->flags & kNT_MemberPingOutstanding)) return;
    }
    if (m->flags & kNT_MemberPingReliable) Lib_AtomicSetBit(&s->unreliablePingMask, chosen);
    else Lib_AtomicSetBit(&s->reliablePingMask, chosen);
}

void NT_TimerPass(NT_SessionPrivate* s, uint32_t now) {
    if (Lib_TestBit(&s->flags, kNT_FlagStopped) || !s->members) return;
    // 1. Heartbeats and expired pings.
    for (uint16_t i = 0; i < s->slots; ++i) {
        if (i == s->ownIndex || !(s->validMask & (1u << i))) continue;
        NT_Member* m = &s->members[i];
        // A heartbeat due within the next 10 ms runs now instead of waiting for another pass.
        if (NT_TimeDiff(NT_TimeAdd(now, 10), m->nextHeartbeat) >= 0) NT_MemberHeartbeat(s, i, now);
        if (m->pingsOutstanding > 0 && NT_TimeDiff(now, m->pingDeadline) >= 0) {
            m->pingsOutstanding = 0;
            m->pingDeadline = 0;
            m->flags &= ~kNT_MemberPingOutstanding;
        }
    }
    // 2. The removal clock, then the pings wanted.
    NT_RemovalClockTick(s, now);
    if (s->unreliablePingMask | s->reliablePingMask) {
        for (uint16_t i = 0; i < s->slots; ++i) {
            // A joining member's bits stay set, so its ping goes out in a pass after it has left
            // joiningMask.
            if (s->joiningMask & (1u << i)) continue;
            LibStatus sent = kLibErrNone;
            if (Lib_AtomicClearBit(&s->unreliablePingMask, i)) sent = NT_SendPing(s, i, false);
            else if (Lib_AtomicClearBit(&s->reliablePingMask, i)) sent = NT_SendPing(s, i, true);
            // After a failed send the slots not yet reached keep their bits for the next pass.
            if (sent != kLibErrNone) break;
        }
    }
    // 3. What runs only while no open, join or close is in progress.
    if (!Lib_TestBit(&s->flags, kNT_FlagBusy)) {
        NT_DeliverEvent(s, kNT_EventTick, s->ownIndex);
        if (!s->members) return;  // the event procedure closed the session
        NT_HeartbeatRotation(s, now);
        NT_MemberChangeTimeouts(s, now);
    }
    // 4. Violations found since the last pass.
    if (!s->members) return;
    // Our own violation comes first: once we drop out, there is no point in judging the others.
    if (Lib_AtomicClearBit(&s->violationMask, s->ownIndex)) {
        NT_DropOut(s);
        return;
    }
    // Dropping a member can end the session, so members is tested again before each slot.
    for (uint16_t i = 0; i < s->slots && s->members; ++i)
        if (i != s->ownIndex && Lib_AtomicClearBit(&s->violationMask, i)) NT_DropViolator(s, i);
}
