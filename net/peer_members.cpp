// The session record's life, its member table and states, address lookup and the buffer pool.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_memory.h"
#include "net/peer_session_private.h"

namespace {

// Host 0 counts as local. Zeros inside localHosts are unused places, so they are skipped in the
// comparison.
bool isLocalHost(const NT_SessionPrivate* s, uint32_t host) {
    if (host == 0) return true;
    for (uint32_t h : s->localHosts)
        if (h != 0 && h == host) return true;
    return false;
}

}  // namespace

// The record is pushed at the front of the list and takes no member table yet; NT_AllocateMembers
// supplies that. No lock is taken here. On failure *out is null and the list is unchanged.
LibStatus NT_SessionCreate(NT_SessionPrivate** listHead, NT_SessionPrivate** out, NT_EventProc eventProc,
                           NT_ToleranceProc toleranceProc, void* userData) {
    *out = nullptr;
    auto* s = new (std::nothrow) NT_SessionPrivate{};
    if (!s) return kLibErrNoMemory;
    s->eventProc = eventProc;
    s->toleranceProc = toleranceProc;
    s->userData = userData;
    s->lastSentPacketId = 1;
    s->next = *listHead;
    *listHead = s;
    *out = s;
    return kLibErrNone;
}

// Accepts null, and frees a record even if it is not in the list. Buffers from all queues go back
// to the pool first, then the pool is freed as a whole, so each block is released from one place.
void NT_SessionUnlinkAndFree(NT_SessionPrivate** listHead, NT_SessionPrivate* s) {
    if (!s) return;
    // `at` points to the link that leads to the record, so the first record and a later one are
    // unlinked in the same way.
    for (NT_SessionPrivate** at = listHead; *at; at = &(*at)->next) {
        if (*at == s) {
            *at = s->next;
            break;
        }
    }
    NT_FreeMembers(s);
    LibQueue* queues[] = {&s->sendReturn, &s->received, &s->incomingPackets, &s->incomingRequests,
                          &s->incomingResponses, &s->incomingRaw};
    for (LibQueue* q : queues) NT_DrainQueue(s, q);
    for (LibQueue& q : s->scratch) NT_DrainQueue(s, &q);
    if (s->currentRequest) NT_FreeBuffer(s, s->currentRequest);
    // Must follow every drain above, since each of them puts buffers into this pool.
    Queue_FreeAll(&s->pool);
    // delete does not clear memory, so the keys are wiped while the record still exists.
    NT_WipeKeys(s);
    delete s;
}

namespace {

// The ends and count of a queue, held aside while its LibQueue object is destroyed and built
// again. The elements are not touched and stay linked to each other, so restoring these three
// values brings the whole queue back.
struct QueueContents {
    LibQueueElement* head;
    LibQueueElement* tail;
    uint32_t count;
};
QueueContents saveQueue(const LibQueue& q) { return {q.head.load(), q.tail, q.count.load()}; }
void restoreQueue(LibQueue& q, const QueueContents& c) {
    q.head.store(c.head);
    q.tail = c.tail;
    q.count.store(c.count);
}

}  // namespace

// Returns the record to its initial values at the same address, so pointers to it and its place in
// the list stay good. Callbacks, endpoint, link, section, pool and two queues are carried across;
// members, keys, settings and other queued datagrams are not.
void NT_SessionResetForReuse(NT_SessionPrivate* s) {
    NT_SessionLock(s);
    {
        NT_GlobalLock lock;
        NT_FreeMembers(s);
        // sendReturn and received are missing here because their contents are carried over below
        // instead of being drained.
        LibQueue* emptied[] = {&s->incomingPackets, &s->incomingRequests, &s->incomingResponses, &s->incomingRaw};
        for (LibQueue* q : emptied) NT_DrainQueue(s, q);
        for (LibQueue& q : s->scratch) NT_DrainQueue(s, &q);
        if (s->currentRequest) NT_FreeBuffer(s, s->currentRequest);
        NT_SessionPrivate* const next = s->next;
        const NT_EventProc eventProc = s->eventProc;
        const NT_ToleranceProc toleranceProc = s->toleranceProc;
        void* const userData = s->userData;
        NetEndpoint* const endpoint = s->endpoint;
        const NT_LinkProc link = s->link;
        void* const linkData = s->linkData;
        CriticalSection* const section = s->section;
        const uint32_t poolSize = s->poolSize;  // the pool stays, so its count does too
        // Taken after the drains, so the saved pool includes the buffers they returned.
        const QueueContents pool = saveQueue(s->pool), sendReturn = saveQueue(s->sendReturn),
                            received = saveQueue(s->received);
        NT_WipeKeys(s);
        // The record is destroyed and built again in place, which gives every field its initial
        // value; a field that must survive needs a save above and a restore below.
        s->~NT_SessionPrivate();
        new (s) NT_SessionPrivate{};
        s->next = next;
        s->eventProc = eventProc;
        s->toleranceProc = toleranceProc;
        s->userData = userData;
        s->endpoint = endpoint;
        s->link = link;
        s->linkData = linkData;
        s->section = section;
        s->poolSize = poolSize;
        restoreQueue(s->pool, pool);
        restoreQueue(s->sendReturn, sendReturn);
        restoreQueue(s->received, received);
        // Replaces all earlier flags, so a waiting raw event or a dry pool is forgotten as well.
        s->flags = 1u << kNT_FlagStopped;
    }
    NT_SessionUnlock(s);
}

// Builds 16 bytes: four of address, four for the port or its counterpart, then two clock values.
// The clocks tell apart sessions made one after another at the same address.
void NT_MakeIdentity(NT_SessionPrivate* s, const NetworkAddress* bound, const NetworkAddress* primary) {
    uint8_t* id = s->identity;
    // The IP branch writes only six of the first eight bytes, so the other two need this zero.
    std::memset(id, 0, sizeof(s->identity));
    if (NetAddr_IsAppleTalk(bound)) {
        uint16_t network = 0;
        uint8_t node = 0, socket = 0;
        NetAddr_GetAppleTalk(bound, &network, &node, &socket, nullptr);
        // High byte first: network 0x1234 gives 0x12, 0x34.
        id[0] = uint8_t(network >> 8);
        id[1] = uint8_t(network);
        id[2] = node;
        id[3] = socket;
        NT_Put32(id + 4, 0xFFFFFFFFu);
    } else {
        uint16_t port = 0;
        uint32_t host = 0;
        NetAddr_GetIP(bound, &port, &host);
        // An endpoint bound to no particular host reports 0, so the primary address supplies the
        // host. The port still comes from the bound address.
        if (host == 0 && primary) NetAddr_GetIP(primary, nullptr, &host);
        std::memcpy(id, &host, 4);
        std::memcpy(id + 4, &port, 2);
    }
    NT_Put32(id + 8, Lib_GetUtcSeconds());
    // Only the low 32 bits are kept; they separate identities made within the same second.
    NT_Put32(id + 12, uint32_t(Lib_GetMicroseconds()));
}

LibStatus NT_AllocateMembers(NT_SessionPrivate* s, uint16_t slots) {
    if (slots == 0 || slots > kNT_MaxMembers) return kLibErrParam;
    auto* members = new (std::nothrow) NT_Member[slots]{};
    if (!members) return kLibErrNoMemory;
    // The old table goes only once the new one exists, so a failed allocation leaves the session
    // as it was.
    NT_FreeMembers(s);
    s->members = members;
    s->slots = s->allocatedSlots = slots;
    // The records are marked fresh because their queues have never been set up.
    for (uint16_t i = 0; i < slots; ++i) NT_InitMember(s, i, nullptr, true);
    s->lastSentPacketId = 1;
    return kLibErrNone;
}

void NT_FreeMembers(NT_SessionPrivate* s) {
    if (!s->members) return;
    // Goes by allocatedSlots, because NT_SetUpMembers can make slots smaller while records beyond
    // it still hold buffers.
    for (uint16_t i = 0; i < s->allocatedSlots; ++i) {
        NT_Member* m = &s->members[i];
        NT_DrainQueue(s, &m->incomingRequests);
        NT_DrainQueue(s, &m->incomingResponses);
        NT_DrainQueue(s, &m->outgoingRequests);
        NT_DrainQueue(s, &m->outgoingResponses);
    }
    delete[] s->members;
    s->members = nullptr;
    // It pointed into the deleted table. slots keeps its value, so a loop over slots must test
    // members first.
    s->ownState = nullptr;
    s->allocatedSlots = 0;
}

// Prepares a record for a new occupant. With `fresh` the queues are initialised and `address` is
// ignored; otherwise a null address clears the stored one. The state and the masks are left to the
// caller.
void NT_InitMember(NT_SessionPrivate* s, uint16_t index, const NetworkAddress* address, bool fresh) {
    NT_Member* m = &s->members[index];
    m->index = index;
    if (fresh) {
        // Only for new records: initialising a queue in use would lose the buffers linked in it.
        Queue_Init(&m->incomingRequests);
        Queue_Init(&m->incomingResponses);
        Queue_Init(&m->outgoingRequests);
        Queue_Init(&m->outgoingResponses);
        m->lastReceive = m->lastAck = m->lastResendPass = m->nextHeartbeat = 1;
        NetAddr_Clear(&m->address);
    } else {
        const uint32_t now = NT_SessionTime(s);
        // Starting from now keeps the previous occupant's silence from counting against the new
        // one.
        m->lastReceive = m->lastAck = m->lastResendPass = now;
        m->nextHeartbeat = NT_TimeAdd(now, s->tolerance.value[kNT_TolLcy]);
        if (address) NetAddr_Copy(&m->address, address);
        else NetAddr_Clear(&m->address);
    }
    m->flags = 0;
    m->hasJoinerKey = 0;
    // Numbering starts over with the new occupant; NT_PurgeMember relies on lastRecvResponseId to
    // find the next response in order.
    m->lastRecvPacketId = m->lastSentRequestId = m->lastRecvRequestId = 0;
    m->ackedRequestId = m->lastRecvResponseId = m->ackedResponseId = 0;
    m->requestGaps = m->responseGaps = NT_GapWindow{};
    m->pingsOutstanding = 0;
    // Neighbouring slots start at different counts: slot 3 at 3, slot 8 at 0 again, slot 9 at 1.
    m->rotationCounter = index % 8;
    std::memset(&m->stats, 0, sizeof(m->stats));
}

// Fills the table in one go from a mask and, if given, a list of addresses that must reach to
// `slots` entries.
void NT_SetUpMembers(NT_SessionPrivate* s, uint32_t validMask, uint16_t slots, uint16_t ownIndex, uint16_t joinTarget,
                     uint16_t ownState, const NetworkAddress* addresses) {
    // The table is not enlarged here, so a larger count is cut to what was allocated.
    if (slots > s->allocatedSlots) slots = s->allocatedSlots;
    NetworkAddress savedTarget{};
    NetworkAddress savedOwn{};
    if (addresses) {
        // The addresses already stored for the join target and for this side are kept in place of
        // the list's entries.
        if (joinTarget < s->allocatedSlots) NetAddr_Copy(&savedTarget, &s->members[joinTarget].address);
        if (ownIndex < s->allocatedSlots) NetAddr_Copy(&savedOwn, &s->members[ownIndex].address);
    }
    s->memberCount = 0;
    s->slots = slots;
    s->ownIndex = ownIndex;
    s->joinTarget = joinTarget;
    // Every valid member is taken as active at once; nobody is left joining.
    s->validMask = s->activeMask = validMask;
    s->recentMask = s->joiningMask = s->unreliablePingMask = s->reliablePingMask = 0;
    s->removalClock = 0;
    for (uint16_t i = 0; i < slots; ++i) {
        NT_Member* m = &s->members[i];
        m->index = i;
        // Counting here, not in the mask, leaves out bits beyond the table.
        if (validMask & (1u << i)) {
            m->state = kNT_Active;
            ++s->memberCount;
        }
        if (addresses) {
            if (i == joinTarget) NetAddr_Copy(&m->address, &savedTarget);
            else if (i == ownIndex) NetAddr_Copy(&m->address, &savedOwn);
            else NetAddr_Copy(&m->address, &addresses[i]);
        }
    }
    // Has to follow the loop, which would otherwise overwrite this side's state with kNT_Active.
    if (ownIndex < slots) {
        s->ownState = &s->members[ownIndex].state;
        *s->ownState = ownState;
    }
    NT_ComputeAuthority(s);
}

// Starts the whole table over: every slot becomes inactive and leaves all masks, then this side
// alone gets `state`. memberCount and authority are not updated.
void NT_SetOwnState(NT_SessionPrivate* s, uint16_t state) {
    s->ownState = nullptr;
    s->removalClock = 0;
    s->validMask = s->activeMask = s->recentMask = s->joiningMask = 0;
    s->unreliablePingMask = s->reliablePingMask = 0;
    for (uint16_t i = 0; i < s->allocatedSlots; ++i) {
        s->members[i].state = kNT_Inactive;
        s->members[i].failureCount = 0;
    }
    // Without a table ownState stays null, which NT_OwnReady and NT_OwnLeaving answer with
    // kLibErrState.
    if (s->members && s->ownIndex < s->allocatedSlots) {
        s->ownState = &s->members[s->ownIndex].state;
        *s->ownState = state;
    }
}

// The authority is the lowest active slot: with slots 2 and 3 active it is 2. With none active it
// is `slots`, which is no valid index.
void NT_ComputeAuthority(NT_SessionPrivate* s) {
    uint16_t authority = s->slots;
    for (uint16_t i = 0; i < s->slots; ++i)
        if (s->activeMask & (1u << i)) {
            authority = i;
            break;
        }
    s->authority = authority;
}

LibStatus NT_ClaimSlot(NT_SessionPrivate* s, const NetworkAddress* address, uint16_t* index) {
    // NT_FindMember takes this lock again on the same thread, so it has to allow nesting.
    NT_GlobalLock lock;
    const int32_t known = NT_FindMember(s, address, s->validMask);
    // A joiner that asks again gets the slot it already holds, so repeated requests do not fill
    // the table.
    if (known >= 0) {
        *index = uint16_t(known);
        return kLibErrNone;
    }
    uint16_t slot = s->slots;
    for (uint16_t i = 0; i < s->slots; ++i)
        if (!(s->validMask & (1u << i))) {
            slot = i;
            break;
        }
    if (slot == s->slots) return kNT_ErrFull;
    // A slot that is free in validMask must not be active; if the masks disagree the claim is
    // refused before anything changes.
    if (s->activeMask & (1u << slot)) return kLibErrState;
    NT_InitMember(s, slot, address, false);
    // The slot is now valid and counted but not active. NT_MemberReady takes it to ready and
    // NT_InsertMember makes it active.
    s->members[slot].state = kNT_Joining;
    Lib_AtomicSetBit(&s->validMask, slot);
    Lib_AtomicSetBit(&s->joiningMask, slot);
    // The slot is in use again, so it no longer counts as recently left.
    Lib_AtomicClearBit(&s->recentMask, slot);
    ++s->memberCount;
    s->localRefresh = 0;  // a new joiner may sit on this machine: learn its addresses again
    *index = slot;
    return kLibErrNone;
}

LibStatus NT_MemberReady(NT_SessionPrivate* s, uint16_t index) {
    if (index >= s->slots) return kLibErrState;
    NT_Member* m = &s->members[index];
    // Only a joining member can become ready, so a repeated ready returns kLibErrState and changes
    // nothing.
    if (!(s->validMask & (1u << index)) || (s->activeMask & (1u << index)) || m->state != kNT_Joining)
        return kLibErrState;
    // Without this bit NT_RemovalClockTick no longer drops the member as an unfinished join.
    Lib_AtomicClearBit(&s->joiningMask, index);
    m->state = kNT_Ready;
    s->removalClock = 0;
    return kLibErrNone;
}

LibStatus NT_OwnReady(NT_SessionPrivate* s) {
    if (!s->ownState || *s->ownState != kNT_Ready) return kLibErrState;
    *s->ownState = kNT_Active;
    return kLibErrNone;
}

LibStatus NT_OwnLeaving(NT_SessionPrivate* s) {
    // The range test relies on the numeric order of the state constants.
    if (!s->ownState || *s->ownState < kNT_Joining || *s->ownState > kNT_Active) return kLibErrState;
    *s->ownState = kNT_Leaving;
    return kLibErrNone;
}

LibStatus NT_InsertMember(NT_SessionPrivate* s, uint16_t index, const NetworkAddress* address) {
    if (index >= s->slots) return kLibErrState;
    {
        NT_GlobalLock lock;
        // Lib_AtomicSetBit tells whether the bit was set before. A member from NT_ClaimSlot is
        // already counted, so counting again would raise memberCount twice for one join.
        if (!Lib_AtomicSetBit(&s->validMask, index)) {
            ++s->memberCount;
            Lib_AtomicSetBit(&s->unreliablePingMask, index);
            Lib_AtomicSetBit(&s->reliablePingMask, index);
        }
        Lib_AtomicSetBit(&s->activeMask, index);
        Lib_AtomicClearBit(&s->recentMask, index);
        Lib_AtomicClearBit(&s->joiningMask, index);
        // Tested before the authority is computed anew. On the authority the record keeps the
        // address and counters it has, such as those from NT_ClaimSlot; elsewhere it is set up
        // here.
        if (s->authority != s->ownIndex) NT_InitMember(s, index, address, false);
        s->members[index].state = kNT_Active;
        s->removalClock = 0;
        // A newcomer in a lower slot takes over: if the lowest active slot was 3 and slot 1 comes
        // in, the authority becomes 1.
        NT_ComputeAuthority(s);
    }
    return kLibErrNone;
}

namespace {

// The part that remove and drop share; false when the slot is not valid.
bool takeOut(NT_SessionPrivate* s, uint16_t index, bool recomputeAuthority, bool* wasActive,
             NetDatagramBuffer** keptResponse) {
    // The results are set before the slot is checked, so the caller can read them even after a
    // refusal.
    if (keptResponse) *keptResponse = nullptr;
    if (wasActive) *wasActive = false;
    if (index >= s->slots || !(s->validMask & (1u << index))) return false;
    {
        NT_GlobalLock lock;
        // Must be read before the bit is cleared below.
        if (wasActive) *wasActive = (s->activeMask & (1u << index)) != 0;
        Lib_AtomicClearBit(&s->validMask, index);
        Lib_AtomicClearBit(&s->activeMask, index);
        Lib_AtomicClearBit(&s->joiningMask, index);
        Lib_AtomicClearBit(&s->unreliablePingMask, index);
        Lib_AtomicClearBit(&s->reliablePingMask, index);
        // Stays set until NT_RemovalClockTick clears the mask or the slot is taken again.
        Lib_AtomicSetBit(&s->recentMask, index);
        if (s->memberCount > 0) --s->memberCount;
        if (recomputeAuthority) NT_ComputeAuthority(s);
        // A ban outlives its member, but the slot can go to someone else, so the entry is cut
        // loose from the slot number.
        for (NT_BanEntry& b : s->banList)
            if (!NetAddr_IsEmpty(&b.address) && b.member == int16_t(index)) b.member = -1;
    }
    // The masks are already clear here, so a lookup through validMask no longer finds the member
    // while its buffers go.
    NetDatagramBuffer* kept = NT_PurgeMember(s, index);
    // A caller that passes keptResponse owns that buffer and finds later responses still in
    // incomingResponses. Otherwise nobody will fetch them, so all go back to the pool.
    if (keptResponse) {
        *keptResponse = kept;
    } else if (kept) {
        NT_FreeBuffer(s, kept);
        NT_DrainQueue(s, &s->members[index].incomingResponses);
    }
    s->members[index].state = kNT_Inactive;
    s->members[index].failureCount = 0;
    s->removalClock = 0;
    return true;
}

}  // namespace

LibStatus NT_RemoveMember(NT_SessionPrivate* s, uint16_t index, bool* wasActive, NetDatagramBuffer** keptResponse) {
    return takeOut(s, index, true, wasActive, keptResponse) ? kLibErrNone : kLibErrState;
}

LibStatus NT_DropMember(NT_SessionPrivate* s, uint16_t index, NetDatagramBuffer** keptResponse) {
    // Dropping this side's own slot leaves the authority as it was; NT_RemoveMember computes it
    // anew in every case.
    return takeOut(s, index, index != s->ownIndex, nullptr, keptResponse) ? kLibErrNone : kLibErrState;
}

// Clears what the session holds for a member and returns the next response in order, or null.
// Requests it never answered are turned into empty responses, so that whoever waits for them can
// still be given an end.
NetDatagramBuffer* NT_PurgeMember(NT_SessionPrivate* s, uint16_t index) {
    NT_Member* m = &s->members[index];
    NetDatagramBuffer* kept = nullptr;
    {
        NT_GlobalLock lock;
        // Every unanswered request becomes an empty response in the out-of-order queue.
        LibQueue* aside = &s->scratch[1];
        Queue_MoveAll(aside, &m->outgoingRequests);
        Queue_MoveAll(aside, &m->incomingResponses);
        while (LibQueueElement* e = Queue_Dequeue(aside)) {
            auto* buffer = NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e));
            NT_BufferInfo* info = NT_GetBufferInfo(buffer);
            buffer->length = 0;
            // Puts back the first payload bytes saved in the record.
            if (info) std::memcpy(NetBuffer_Data(buffer), info->savedHead, sizeof(info->savedHead));
            // If the last response taken was 7, the buffer with id 8 is handed out and 9 and 10
            // are queued for later.
            if (!kept && info && info->id == m->lastRecvResponseId + 1) kept = buffer;
            else Queue_Enqueue(&m->incomingResponses, e);
        }
        NT_DrainQueue(s, &m->incomingRequests);
        NT_DrainQueue(s, &m->outgoingResponses);
        // These queues are shared by all members, so only this member's buffers are picked out.
        NT_DrainMemberBuffers(s, &s->sendReturn, index);
        NT_DrainMemberBuffers(s, &s->received, index);
        NT_DrainMemberBuffers(s, &s->incomingRequests, index);
        NT_DrainMemberBuffers(s, &s->incomingResponses, index);
        // Clears this member's entry in every other record, so that the slot's next occupant does
        // not inherit it.
        for (uint16_t i = 0; i < s->allocatedSlots; ++i) s->members[i].relayNumber[index] = 0;
        // Its moved addresses name nobody now: the next member of the slot is someone else.
        for (NT_AddressEntry& e : s->history)
            if (e.lastUse != 0 && e.member == index) e = NT_AddressEntry{};
        std::memset(m->tolerance, 0, sizeof(m->tolerance));
        for (NetworkAddress& a : m->recentAddresses) NetAddr_Clear(&a);
        m->historyIndex = 0;
        m->addressChangeTime = 0;
        m->probeTime = 0;
        m->probeStart = 0;
        std::memset(m->joinerKey, 0, sizeof m->joinerKey);
        m->hasJoinerKey = 0;
    }
    // Without the next response in order the later ones are dropped too; otherwise they remain for
    // the caller to fetch or drain.
    if (!kept) NT_DrainQueue(s, &m->incomingResponses);
    return kept;
}

// One clock serves both recently left slots and unfinished joins. The first tick with something
// waiting starts it, and a tick at least 3000 later clears the former and drops the latter.
// Membership changes set it back to 0.
void NT_RemovalClockTick(NT_SessionPrivate* s, uint32_t now) {
    if (s->recentMask == 0 && s->joiningMask == 0) return;
    if (s->removalClock == 0) {
        s->removalClock = now;
        return;
    }
    // The signed difference survives the clock's wrap: from 0xFFFFFF00 to 0x00000AB8 is 256 + 2744
    // = 3000, which is enough.
    if (int32_t(now - s->removalClock) < 3000) return;
    NT_GlobalLock lock;
    // Must come before the drops, which mark their slots as recent again; those marks then last
    // for another round.
    Lib_AtomicSwap(&s->recentMask, 0u);
    for (uint16_t i = 0; i < s->slots; ++i)
        if (s->joiningMask & (1u << i)) NT_DropMember(s, i, nullptr);
    s->removalClock = 0;
}

// Handles a datagram whose header names a member but whose address may be new. Returns the member
// if the datagram may be answered, else -1; *startProbe tells the caller that a new probe has
// begun. The member's own address changes only in NT_ProveAddress.
int32_t NT_NoteAddressChange(NT_SessionPrivate* s, const NetworkAddress* source, uint16_t headerFlags,
                             bool* startProbe) {
    if (startProbe) *startProbe = false;
    if (!(headerFlags & kNT_FlagHasSender)) return -1;
    // Five bits hold the sender, so 0 to 31 can arrive; the next test rejects what the table does
    // not have.
    const uint16_t index = uint16_t(headerFlags >> kNT_SenderShift) & 0x1F;
    if (index == s->ownIndex || index >= s->slots || !(s->validMask & (1u << index))) return -1;
    NT_GlobalLock lock;
    NT_Member* m = &s->members[index];
    if (NetAddr_GetFamily(source) != kNetFamilyIP || NetAddr_GetFamily(&m->address) != kNetFamilyIP) return -1;
    uint32_t sourceHost = 0, memberHost = 0;
    NetAddr_GetIP(source, nullptr, &sourceHost);
    NetAddr_GetIP(&m->address, nullptr, &memberHost);
    // Only a changed port is followed; another host cannot take over the member this way.
    if (sourceHost != memberHost) return -1;
    const uint32_t now = NT_SessionTime(s);
    if (m->probeTime != 0) {
        // The running probe's address may be answered from; any other waits for its turn.
        const bool probed = m->historyIndex < kNT_AddressHistorySize &&
                            s->history[m->historyIndex].member == index &&
                            NetAddr_Equal(&s->history[m->historyIndex].address, source);
        return probed ? index : -1;
    }
    // A flood from ever new ports starts at most one probe a second.
    if (m->probeStart != 0 && NT_TimeDiff(now, m->probeStart) < int32_t(kNT_ProbeSpacing)) return -1;
    // The table size stands for "not found" and also ends the loop once an entry matches.
    uint32_t chosen = kNT_AddressHistorySize;
    for (uint32_t i = 0; i < kNT_AddressHistorySize && chosen == kNT_AddressHistorySize; ++i)
        if (s->history[i].lastUse != 0 && s->history[i].member == index && NetAddr_Equal(&s->history[i].address, source))
            chosen = i;
    if (chosen == kNT_AddressHistorySize) {
        // With no entry for this address, the first unused one is taken, or else the one used
        // longest ago.
        chosen = 0;
        for (uint32_t i = 0; i < kNT_AddressHistorySize; ++i) {
            if (s->history[i].lastUse == 0) {
                chosen = i;
                break;
            }
            if (s->history[i].lastUse < s->history[chosen].lastUse) chosen = i;
        }
    }
    NT_AddressEntry* e = &s->history[chosen];
    // The entry may have belonged to another member. That member's probe then ends without effect,
    // because its checks compare this field.
    e->member = index;
    // NT_FindMember passes over the entry until NT_ProveAddress sets this.
    e->proven = 0;
    e->lastUse = Lib_GetElapsedSeconds();
    NetAddr_Copy(&e->address, source);
    m->historyIndex = chosen;
    m->probeTime = m->probeStart = now;
    if (startProbe) *startProbe = true;
    return index;
}

void NT_ProveAddress(NT_SessionPrivate* s, uint16_t member, uint32_t now) {
    NT_GlobalLock lock;
    NT_Member* m = &s->members[member];
    if (m->historyIndex >= kNT_AddressHistorySize) return;
    NT_AddressEntry* e = &s->history[m->historyIndex];
    // The entry may have been reused or cleared since the probe began, and historyIndex alone
    // would not show it.
    if (e->member != member || e->lastUse == 0) return;
    // Copied first, because after the swap the entry holds the old address.
    const NetworkAddress moved = e->address;
    // The old address stays in the history as proven, so datagrams still arriving from it are
    // matched to the member.
    std::swap(m->address, e->address);
    e->proven = 1;
    m->addressChangeTime = now;
    bool listed = false;
    for (const NetworkAddress& a : m->recentAddresses) listed = listed || NetAddr_Equal(&a, &moved);
    if (!listed) {
        // Shifts from the end so that nothing is overwritten before it is copied. The newest
        // address comes first and the oldest falls off.
        for (uint32_t i = kNT_RecentAddresses - 1; i > 0; --i) NetAddr_Copy(&m->recentAddresses[i], &m->recentAddresses[i - 1]);
        NetAddr_Copy(&m->recentAddresses[0], &moved);
    }
}

// Looks in three places: the exact address, then the same port on another address of this machine,
// then proven earlier addresses. Only slots in `mask` count; -1 means no match.
int32_t NT_FindMember(NT_SessionPrivate* s, const NetworkAddress* address, uint32_t mask) {
    NT_GlobalLock lock;
    if (!s->members) return -1;
    for (uint16_t i = 0; i < s->slots; ++i)
        if ((mask & (1u << i)) && NetAddr_Equal(&s->members[i].address, address)) return i;
    if (NetAddr_GetFamily(address) == kNetFamilyIP) {
        uint16_t port = 0;
        uint32_t host = 0;
        NetAddr_GetIP(address, &port, &host);
        // A program on this machine can be seen under several of its hosts, so two local hosts
        // count as equal and the port alone decides.
        if (isLocalHost(s, host)) {
            for (uint16_t i = 0; i < s->slots; ++i) {
                const NetworkAddress* a = &s->members[i].address;
                if (!(mask & (1u << i)) || NetAddr_GetFamily(a) != kNetFamilyIP) continue;
                uint16_t memberPort = 0;
                uint32_t memberHost = 0;
                NetAddr_GetIP(a, &memberPort, &memberHost);
                if (memberPort == port && isLocalHost(s, memberHost)) return i;
            }
        }
    }
    for (NT_AddressEntry& e : s->history) {
        // An entry naming a slot past the table, or a member outside the mask, is no sender.
        if (e.lastUse != 0 && e.proven && e.member < s->slots && (mask & (1u << e.member)) &&
            NetAddr_Equal(&e.address, address)) {
            // Recent use keeps the entry from being the first one replaced in
            // NT_NoteAddressChange.
            e.lastUse = Lib_GetElapsedSeconds();
            return e.member;
        }
    }
    return -1;
}

void NT_RefreshLocalAddresses(NT_SessionPrivate* s) {
    // Cleared first, so that addresses the machine no longer has are forgotten.
    std::memset(s->localHosts, 0, sizeof(s->localHosts));
    NetworkAddress found[kNT_LocalAddresses];
    const uint32_t n = NetEndpoint_GetLocalAddresses(kNetworkTcpIp, found, kNT_LocalAddresses);
    for (uint32_t i = 0; i < n && i < kNT_LocalAddresses; ++i) NetAddr_GetIP(&found[i], nullptr, &s->localHosts[i]);
    s->localRefresh = Lib_GetElapsedSeconds();
}

// Adds up to `count` buffers. A count of 0 adds one, and only if the pool is empty. When memory
// runs out, the buffers made so far stay in the pool.
LibStatus NT_GrowPool(NT_SessionPrivate* s, uint32_t count) {
    uint32_t wanted = count == 0 && Queue_IsEmpty(&s->pool) ? 1 : count;
    // With 10 places left below the ceiling, a request for 20 adds 10; at the ceiling it adds none
    // and still succeeds.
    wanted = std::min(wanted, s->poolSize < kNT_PoolCeiling ? kNT_PoolCeiling - s->poolSize : 0u);
    for (uint32_t i = 0; i < wanted; ++i) {
        void* block = Mem_NewPtrClear(kNT_PoolBufferBlock);
        if (!block) return kLibErrNoMemory;
        auto* buffer = static_cast<NetDatagramBuffer*>(block);
        buffer->capacity = kNT_DatagramLimit;
        // The buffer's record lies in the same block, right behind the data area.
        buffer->header.userWord = NetBuffer_Data(buffer) + kNT_DatagramLimit;
        Queue_Enqueue(&s->pool, &buffer->header.link);
        // Counts every buffer made, including those taken out, so taking and freeing leave it
        // alone.
        ++s->poolSize;
    }
    if (count > 0 && !Queue_IsEmpty(&s->pool)) Lib_AtomicClearBit(&s->flags, kNT_FlagPoolDry);
    return kLibErrNone;
}

namespace {

// A buffer as the pool keeps it: no length, its record cleared.
void clearForPool(NetDatagramBuffer* buffer) {
    if (NT_BufferInfo* info = NT_GetBufferInfo(buffer)) std::memset(info, 0, sizeof(*info));
    buffer->length = 0;
}

}  // namespace

// The buffer must already be out of any queue, since its link is used again for the pool.
void NT_FreeBuffer(NT_SessionPrivate* s, NetDatagramBuffer* buffer) {
    if (!buffer) return;
    clearForPool(buffer);
    Queue_Enqueue(&s->pool, &buffer->header.link);
}

// A batch at a time: one hold of the queues' lock to take it, one to pool it.
void NT_DrainQueue(NT_SessionPrivate* s, LibQueue* queue) {
    LibQueueElement* taken[32];
    while (const uint32_t n = Queue_DequeueMany(queue, taken, 32)) {
        // Cleared before pooling, because another taker may get the buffer as soon as it is in the
        // pool.
        for (uint32_t i = 0; i < n; ++i) clearForPool(NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(taken[i])));
        Queue_EnqueueMany(&s->pool, taken, n);
    }
}

void NT_DrainMemberBuffers(NT_SessionPrivate* s, LibQueue* queue, uint16_t member) {
    NT_GlobalLock lock;
    LibQueue kept{};
    while (LibQueueElement* e = Queue_Dequeue(queue)) {
        auto* buffer = NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e));
        const NT_BufferInfo* info = NT_GetBufferInfo(buffer);
        // Buffers without a record or a known sender are kept, since they cannot be tied to the
        // member.
        if (info && (info->state & kNT_BufferSenderKnown) && info->member == member) NT_FreeBuffer(s, buffer);
        else Queue_Enqueue(&kept, e);
    }
    // The queue was emptied by the loop, so what is kept returns in its old order.
    Queue_MoveAll(queue, &kept);
}

namespace {

NetDatagramBuffer* takePool(NT_SessionPrivate* s) {
    LibQueueElement* e = Queue_Dequeue(&s->pool);
    return e ? NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e)) : nullptr;
}

// Never goes above 64: 63 becomes 64, and 64 stays.
void raise(uint32_t* value) { *value = std::min<uint32_t>(*value + 1, 64); }

}  // namespace

NetDatagramBuffer* NT_TakeSendBuffer(NT_SessionPrivate* s, bool forRequest) {
    if (NetDatagramBuffer* b = takePool(s)) return b;
    // No memory is allocated in the deferred context. The flag makes the next NT_PoolIdle enlarge
    // the pool, and the caller must cope with null.
    if (NT_InDeferredContext()) {
        Lib_AtomicSetBit(&s->flags, kNT_FlagPoolDry);
        return nullptr;
    }
    // Raising the tolerance makes the later growth in NT_PoolIdle larger as well.
    raise(&s->tolerance.value[forRequest ? kNT_TolPktExtra : kNT_TolPkt]);
    // With a peak of 6 members this asks for 8 buffers. The result is not tested, because the next
    // take shows whether any were made.
    NT_GrowPool(s, s->peakMembers + 2);
    NetDatagramBuffer* b = takePool(s);
    if (!b) Lib_AtomicSetBit(&s->flags, kNT_FlagPoolDry);
    return b;
}

NetDatagramBuffer* NT_TakeRawBuffer(NT_SessionPrivate* s) { return takePool(s); }

// Takes at most one growth step a call: a posted request first, then a new peak of members, then a
// pool that runs low.
void NT_PoolIdle(NT_SessionPrivate* s) {
    // The swap reads and clears the request in one step, so one posted meanwhile is not lost.
    if (const uint32_t request = Lib_AtomicSwap(&s->poolGrowth, 0u)) {
        NT_GrowPool(s, request);
        return;
    }
    uint32_t* t = s->tolerance.value;
    if (s->memberCount > s->peakMembers) {
        s->peakMembers = s->memberCount;
        NT_GrowPool(s, t[kNT_TolPkt] + t[kNT_TolPktExtra]);
        return;
    }
    // Of 40 buffers, 11 still in the pool are enough, while 10 lead to growth. The dry flag leads
    // to it regardless of the count.
    if (!Lib_TestBit(&s->flags, kNT_FlagPoolDry) && Queue_Count(&s->pool) > s->poolSize / 4) return;
    raise(&t[kNT_TolPkt]);
    raise(&t[kNT_TolPktExtra]);
    NT_GrowPool(s, s->peakMembers * 2 + 4);
}

// Called when a datagram finds no buffer. Outside the deferred context the pool grows; inside it,
// waiting raw datagrams are given up to win buffers back.
void NT_NoReceiveBuffer(NT_SessionPrivate* s) {
    if (!NT_InDeferredContext()) {
        NT_GrowPool(s, 4);
        return;
    }
    if (Queue_IsEmpty(&s->incomingRaw)) {
        Lib_AtomicSetBit(&s->flags, kNT_FlagPoolDry);
        return;
    }
    // The datagrams the event announced are about to go, so the event goes too.
    Lib_AtomicClearBit(&s->flags, kNT_FlagRawEvent);
    NT_DrainQueue(s, &s->incomingRaw);
}

void NT_QueueRaw(NT_SessionPrivate* s, NetDatagramBuffer* buffer) {
    // The oldest datagrams make room for the new one, so the queue holds at most
    // kNT_RawQueueLimit.
    while (Queue_Count(&s->incomingRaw) >= kNT_RawQueueLimit) {
        LibQueueElement* oldest = Queue_Dequeue(&s->incomingRaw);
        if (!oldest) break;
        NT_FreeBuffer(s, NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(oldest)));
    }
    // A new arrival starts the count over, so NT_RawIdle drops the queue only after a quiet spell.
    s->rawIdleCounter = 0;
    Queue_Enqueue(&s->incomingRaw, &buffer->header.link);
}

void NT_RawIdle(NT_SessionPrivate* s) {
    if (Queue_IsEmpty(&s->incomingRaw)) {
        s->rawIdleCounter = 0;
        return;
    }
    // Counts calls, not time: two idle passes leave the queue alone and the third drops it.
    if (++s->rawIdleCounter <= 2) return;
    s->rawIdleCounter = 0;
    Lib_AtomicClearBit(&s->flags, kNT_FlagRawEvent);
    NT_DrainQueue(s, &s->incomingRaw);
}

void NT_LocalAddressIdle(NT_SessionPrivate* s) {
    // A session without an endpoint goes on and refreshes.
    if (s->endpoint && NetEndpoint_GetNetworkKind(s->endpoint) != kNetworkTcpIp) return;
    // At most one refresh in about ten seconds, unless NT_ClaimSlot has set localRefresh to 0 to
    // ask for one at once.
    if (s->localRefresh != 0 && Lib_GetElapsedSeconds() - s->localRefresh <= 10) return;
    NT_RefreshLocalAddresses(s);
}

void NT_SessionIdleOne(NT_SessionPrivate* s) {
    NT_PoolIdle(s);
    NT_RawIdle(s);
    NT_LocalAddressIdle(s);
}
