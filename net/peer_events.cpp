// Event delivery: one routine for every event of a session, so the event procedure is never
// entered twice at once; what arrives meanwhile is recorded and delivered after it returns.
#include <algorithm>
#include <utility>

#include "net/peer_session_private.h"

namespace {

// Peeks at the head without removing it, under the global lock. Returns `none` when the queue has
// drained since the caller's check, the element has no buffer info, or its sender is not marked as
// known.
uint16_t firstSender(LibQueue* queue, uint16_t none) {
    Lib_LockGlobal();
    LibQueueElement* e = queue->head.load();
    uint16_t member = none;
    if (e) {
        // The cast relies on the queue element sitting at the very start of the NetBuffer.
        const NT_BufferInfo* info = NT_GetBufferInfo(NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e)));
        if (info && (info->state & kNT_BufferSenderKnown)) member = info->member;
    }
    Lib_UnlockGlobal();
    return member;
}

bool isOpen(const NT_SessionPrivate* s) { return Lib_TestBit(&s->flags, kNT_FlagOpen); }

// Whether an event goes to the procedure now; fills in the member of the queue events.
bool deliverable(NT_SessionPrivate* s, uint16_t event, uint16_t* member) {
    switch (event) {
        // The atomic calls return the bit's old value, so this both opens the session and tells
        // whether it was closed before. A second hosted or joined event without a close between
        // them is not delivered.
        case kNT_EventHosted:
        case kNT_EventJoined: return !Lib_AtomicSetBit(&s->flags, kNT_FlagOpen);
        case kNT_EventClosed: return Lib_AtomicClearBit(&s->flags, kNT_FlagOpen);
        case kNT_EventPacket:
            if (!isOpen(s) || Queue_IsEmpty(&s->incomingPackets)) return false;
            // The bit marks the event as already announced. While it stays set, further arrivals
            // in this queue raise no new event; nothing in this routine clears it after the call.
            if (Lib_AtomicSetBit(&s->flags, kNT_FlagPacketEvent)) return false;
            *member = firstSender(&s->incomingPackets, kNT_MaxMembers);
            return true;
        case kNT_EventRequest:
            if (!isOpen(s) || Queue_IsEmpty(&s->incomingRequests)) return false;
            if (Lib_AtomicSetBit(&s->flags, kNT_FlagRequestEvent)) return false;
            *member = firstSender(&s->incomingRequests, kNT_MaxMembers);
            return true;
        case kNT_EventResponse:
            if (!isOpen(s) || Queue_IsEmpty(&s->incomingResponses)) return false;
            if (Lib_AtomicSetBit(&s->flags, kNT_FlagResponseEvent)) return false;
            *member = firstSender(&s->incomingResponses, kNT_MaxMembers);
            return true;
        case kNT_EventRaw:
            if (Queue_IsEmpty(&s->incomingRaw)) return false;
            if (Lib_AtomicSetBit(&s->flags, kNT_FlagRawEvent)) return false;
            *member = firstSender(&s->incomingRaw, 0);
            return true;
        case kNT_EventPassword:
        case kNT_EventLock: return isOpen(s);
        default: return true;
    }
}

// Runs while another event is being delivered. Records are bits, so repeats merge: the same member
// joining twice before the loop gets to it yields one event.
void record(NT_SessionPrivate* s, uint16_t event, uint16_t member) {
    switch (event) {
        case kNT_EventMemberJoined:
            if (member < kNT_MaxMembers) Lib_AtomicSetBit(&s->joinsPending, member);
            break;
        case kNT_EventMemberLeft:
            if (member < kNT_MaxMembers) Lib_AtomicSetBit(&s->leavesPending, member);
            break;
        case kNT_EventPassword: Lib_AtomicSetBit(&s->flags, kNT_FlagPasswordPending); break;
        case kNT_EventBanList:
            // One slot only, so a later ban list event replaces the member of an earlier one still
            // waiting.
            s->banListMember = member;
            Lib_AtomicSetBit(&s->flags, kNT_FlagBanListPending);
            break;
        case kNT_EventLock: Lib_AtomicSetBit(&s->flags, kNT_FlagLockPending); break;
        default: break;  // the queue events are found again from their queues
    }
}

// Gives the lowest set bit, or -1 for an empty mask: 0b1100 gives 2. Pending members therefore
// come out by index, not by arrival.
int lowestBit(uint32_t mask) {
    for (int i = 0; i < 32; ++i)
        if (mask & (1u << i)) return i;
    return -1;
}

// The next recorded event, taken off the records; false when none is left.
bool nextPending(NT_SessionPrivate* s, uint16_t* event, uint16_t* member) {
    // Joins go first and leaves last, so a waiting join is announced before that member's queued
    // data, and a waiting leave after it.
    if (const int i = lowestBit(s->joinsPending); i >= 0) {
        Lib_AtomicClearBit(&s->joinsPending, uint32_t(i));
        *event = kNT_EventMemberJoined;
        *member = uint16_t(i);
        return true;
    }
    if (isOpen(s)) {
        struct QueueEvent {
            LibQueue* queue;
            uint32_t flag;
            uint16_t event;
        };
        const QueueEvent waiting[] = {{&s->incomingResponses, kNT_FlagResponseEvent, kNT_EventResponse},
                                      {&s->incomingRequests, kNT_FlagRequestEvent, kNT_EventRequest},
                                      {&s->incomingPackets, kNT_FlagPacketEvent, kNT_EventPacket},
                                      {&s->incomingRaw, kNT_FlagRawEvent, kNT_EventRaw}};
        // Nothing is taken off here; deliverable() sets the bit and finds the real sender, so the
        // member 0 is a placeholder. Testing the bit keeps a queue that is still full from being
        // picked forever.
        for (const QueueEvent& q : waiting)
            if (!Queue_IsEmpty(q.queue) && !Lib_TestBit(&s->flags, q.flag)) {
                *event = q.event;
                *member = 0;
                return true;
            }
    }
    struct FlagEvent {
        uint32_t flag;
        uint16_t event;
        uint16_t member;
    };
    // The password and lock members are read now, not when the event was recorded, so the event
    // carries the latest changer.
    const FlagEvent flagged[] = {{kNT_FlagPasswordPending, kNT_EventPassword, s->passwordChanger},
                                 {kNT_FlagBanListPending, kNT_EventBanList, s->banListMember},
                                 {kNT_FlagLockPending, kNT_EventLock, s->lockChanger}};
    for (const FlagEvent& f : flagged)
        if (Lib_AtomicClearBit(&s->flags, f.flag)) {
            *event = f.event;
            *member = f.member;
            return true;
        }
    if (const int i = lowestBit(s->leavesPending); i >= 0) {
        Lib_AtomicClearBit(&s->leavesPending, uint32_t(i));
        *event = kNT_EventMemberLeft;
        *member = uint16_t(i);
        return true;
    }
    return false;
}

bool isQueueEvent(uint16_t event) {
    return event == kNT_EventRequest || event == kNT_EventResponse || event == kNT_EventPacket ||
           event == kNT_EventRaw;
}

// Delivers the held queue events in the order they were first raised; the hold stays.
void deliverHeld(NT_SessionPrivate* s) {
    if (s->heldCount == 0) return;
    // Four are enough: there are four queue events and NT_DeliverEvent holds each one once.
    uint16_t held[4];
    const uint8_t count = s->heldCount;
    std::copy(s->heldEvents, s->heldEvents + count, held);
    s->heldCount = 0;
    // With the depth left above zero, NT_DeliverEvent would just hold these events again.
    const uint8_t depth = std::exchange(s->holdDepth, uint8_t(0));
    for (uint8_t i = 0; i < count; ++i) NT_DeliverEvent(s, held[i], 0);
    s->holdDepth = depth;
}

}  // namespace

void NT_HoldQueueEvents(NT_SessionPrivate* s) { ++s->holdDepth; }

void NT_ReleaseQueueEvents(NT_SessionPrivate* s) {
    // Only the outermost release goes on: depth 2 drops to 1 and returns, depth 1 drops to 0 and
    // delivers. Testing for 0 first keeps an unmatched release from wrapping the counter.
    if (s->holdDepth == 0 || --s->holdDepth > 0) return;
    deliverHeld(s);
    // The backlog is what the owner left waiting once it was told.
    if (std::exchange(s->backlogCheckHeld, false) && s->members) NT_CheckSessionBacklog(s);
}

// The session lock must be re-entrant, since deliverHeld() calls back into this function while it
// is held.
void NT_DeliverEvent(NT_SessionPrivate* s, uint16_t event, uint16_t member) {
    NT_SessionLock(s);
    if (s->holdDepth > 0) {
        if (isQueueEvent(event)) {
            if (std::find(s->heldEvents, s->heldEvents + s->heldCount, event) == s->heldEvents + s->heldCount)
                s->heldEvents[s->heldCount++] = event;
            NT_SessionUnlock(s);
            return;
        }
        // Any other event first flushes the held ones, so that a member's leaving, say, does not
        // overtake packets raised before it.
        deliverHeld(s);
    }
    // Already delivering, for instance when the procedure itself raised this event: the loop
    // further up picks up the record once the procedure returns.
    if (Lib_AtomicSetBit(&s->flags, kNT_FlagDelivering)) {
        record(s, event, member);
        NT_SessionUnlock(s);
        return;
    }
    for (;;) {
        // deliverable() must come first, because it also updates the open and announced bits,
        // which have to change even when no procedure is set.
        if (deliverable(s, event, &member) && s->eventProc) {
            s->eventCode = event;
            s->eventMember = member;
            s->eventProc(s, s->userData, event, member);
        }
        if (!nextPending(s, &event, &member)) break;
    }
    s->eventCode = 0;
    Lib_AtomicClearBit(&s->flags, kNT_FlagDelivering);
    NT_SessionUnlock(s);
}
