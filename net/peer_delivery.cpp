// Delivery between members: packets to a member mask, reliable requests with exactly one
// response each, raw datagrams to any address; the receive path with its duplicate and stale
// filters, acknowledgements, gap windows and in-order delivery; and the resends.
#include <algorithm>
#include <cstring>

#include "net/net_datagram.h"
#include "net/peer_admin_wire.h"
#include "net/peer_session_private.h"


namespace {

// Carries datagrams between members and keeps requests and responses in order and repeatable. A
// send fills a pool buffer and its NT_BufferInfo and passes it to NT_Transmit; once sent or
// refused, the buffer reaches NT_Route, which queues it for resending, sends a packet on to its
// next member, or frees it. NT_Receive opens, checks and sorts what arrives, and its
// acknowledgements and responses empty those queues again. NT_ResendPass and
// NT_HandleResendRequest choose from the queues what goes out once more. The functions share the
// session's state under its lock, which NT_TransmitOutside and NT_SessionTransportProc take
// themselves.
constexpr LibStatus kNetErrSendFailed = -7106;  // what a transport would report for a failed send

// Buffers are queued by their header.link, so the cast back relies on that link lying at the very
// start of the buffer. Null passes through, which ends the dequeue loops when a queue runs empty.
NetDatagramBuffer* asBuffer(LibQueueElement* e) {
    return e ? NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e)) : nullptr;
}

uint16_t kindOf(uint16_t flags) { return flags & kNT_FlagKindMask; }
// Keeps both class bits. A datagram with neither or both of them equals neither class and falls
// into the error branches of the switches.
uint16_t classOf(uint16_t flags) { return flags & (kNT_ClassUser | kNT_ClassAdmin); }
// The range test comes first, so a negative or too large index does not reach the shift.
bool isMember(const NT_SessionPrivate* s, uint32_t mask, int32_t m) {
    return m >= 0 && m < s->slots && (mask & (1u << m));
}
// False for every state while ownState is null.
bool ownStateIs(const NT_SessionPrivate* s, uint16_t state) { return s->ownState && *s->ownState == state; }

// The session total is counted in any case; a member of -1 or out of range adds nothing more.
void countSent(NT_SessionPrivate* s, int32_t member, uint32_t length, uint32_t now) {
    NT_CountDatagram(&s->stats, now, kNT_CountSent, kNT_CountSentBytes, length);
    if (member >= 0 && member < s->slots)
        NT_CountDatagram(&s->members[member].stats, now, kNT_CountSent, kNT_CountSentBytes, length);
}

void countEvent(NT_SessionPrivate* s, int32_t member, uint32_t counter, uint32_t now, uint32_t amount = 1) {
    NT_Count(&s->stats, now, counter, amount);
    if (member >= 0 && member < s->slots) NT_Count(&s->members[member].stats, now, counter, amount);
}

// The tolerance is checked at once, so a single bad datagram can be the one that marks its sender.
void countError(NT_SessionPrivate* s, int32_t member, uint32_t now) {
    countEvent(s, member, kNT_CountErrors, now);
    NT_CheckErrors(s, member, now);
}

// Ends a run of send failures: NT_CountSendFailure starts from 0 again once the member is heard.
// For a sender of -1 only the session's own time is noted.
void heardFrom(NT_SessionPrivate* s, int32_t member, uint32_t now) {
    s->lastReceive = now;
    if (member < 0 || member >= s->slots) return;
    s->members[member].lastReceive = now;
    s->members[member].failureCount = 0;
}

// Refuses an oversized payload, which NT_WriteHeader would otherwise cut without a word. It also
// keeps the later casts of the length to uint16_t exact.
LibStatus checkPayload(uint32_t length) { return length > kNT_PayloadLimit ? kLibErrParam : kLibErrNone; }

// The elements of `queue` in order, taken off it.
struct Taken {
    LibQueue q{};
    // The source is emptied up front, so a loop can put elements back on the same queue without
    // meeting them again.
    explicit Taken(LibQueue* from) { Queue_MoveAll(&q, from); }
    NetDatagramBuffer* next() { return asBuffer(Queue_Dequeue(&q)); }
};

// Frees the buffers of `queue` whose IDs are at or before `last`, the rest staying in order: one
// hold of the queues' lock, however many there are.
void freeUpTo(NT_SessionPrivate* s, LibQueue* queue, uint32_t last) {
    LibQueue done{};
    Queue_MoveIf(
        &done, queue,
        [](const LibQueueElement* e, void* upTo) {
            NT_BufferInfo* info = NT_GetBufferInfo(asBuffer(const_cast<LibQueueElement*>(e)));
            // The signed difference holds across the wrap of the ids: with last at 2, id
            // 0xFFFFFFFF gives -3 and is freed. An element without info stays.
            return info && int32_t(info->id - *static_cast<const uint32_t*>(upTo)) <= 0;
        },
        &last);
    NT_DrainQueue(s, &done);
}

// The buffer must already be off its queue. After NT_Transmit it belongs to the transport, or has
// been routed back if refused, so it is not touched again here.
void resend(NT_SessionPrivate* s, NT_Member* m, NetDatagramBuffer* b, const NetworkAddress* to, bool renoise,
            uint32_t now) {
    NT_BufferInfo* info = NT_GetBufferInfo(b);
    const NT_Seal seal{NT_SessionSealKey(s), uint8_t(m->index)};  // queued ones are requests and responses
    // Works on the scrambled bytes and leaves them scrambled, which is why NT_Renoise is then told
    // they are.
    NT_RefreshAck(b, seal, m->lastRecvResponseId);
    if (renoise) {
        NT_Renoise(b, &s->noise, seal, true);
        ++info->retries;
    }
    if (to) NetAddr_Copy(&b->address, to);
    // Only the last send time moves. info->word keeps the first one, from which NT_ResendPass
    // reckons a request's age.
    info->sendTime = now;
    countEvent(s, m->index, kNT_CountResends, now);
    countSent(s, m->index, b->length, now);
    NT_Transmit(s, b, m->index);
}

void raiseEvent(NT_SessionPrivate* s, uint16_t event, uint16_t member) { NT_DeliverEvent(s, event, member); }

// An admin AddressAck: the one datagram from a member's new port that is read before the port
// is proven, since it is the proof.
bool answersProbe(NetDatagramBuffer* b, uint16_t flags) {
    // Runs after the seal is off, so the two bytes behind the header are the start of the payload.
    // A shorter message is refused before they are read.
    const uint32_t length = std::min(b->length, b->capacity);
    if (classOf(flags) != kNT_ClassAdmin || length < kNT_HeaderSize + 2) return false;
    return NT_Get16(NetBuffer_Data(b) + kNT_HeaderSize) == kNT_AddressAck;
}

// Session datagrams from no member: anyone may send them, so they are dropped and counted apart,
// never held against the tolerance.
void dropStranger(NT_SessionPrivate* s, NetDatagramBuffer* b) {
    ++s->strangerDatagrams;
    NT_FreeBuffer(s, b);
}

// A datagram that is no member's own to this side: forged, or a member's replayed from elsewhere.
void dropRejected(NT_SessionPrivate* s, NetDatagramBuffer* b) {
    ++s->rejectedDatagrams;
    NT_FreeBuffer(s, b);
}

}  // namespace

// ---- Sending

namespace {

// Leaves a datagram for the session's endpoint to the caller; false when it goes at once (no
// caller asked, or it goes over a test link).
bool leaveForLater(NT_SessionPrivate* s, NetDatagramBuffer* buffer, uint16_t member, NT_Outgoing* later) {
    // When this is true the caller owns the sending: the datagram goes out only when *later is
    // handed to NT_TransmitOutside.
    if (!later || s->link || !s->endpoint) return false;
    later->buffer = buffer;
    later->member = member;
    return true;
}

// A datagram the link or the endpoint did not take (`r`): a failed send counts against its
// member, and the buffer goes where it would have gone once sent, so requests stay queued for
// resends. Under the session lock.
void takeBackRefused(NT_SessionPrivate* s, NetDatagramBuffer* buffer, int32_t member, LibStatus r) {
    // Other refusals, such as having neither link nor endpoint, are not held against the member.
    if (r == kNetErrSendFailed && member >= 0) NT_CountSendFailure(s, uint16_t(member));
    NT_Route(s, buffer, NT_SessionTime(s));
}

}  // namespace

// The endpoint is called without taking the session lock; the lock is taken only to put a refused
// buffer back. A null buffer means nothing was left to send.
LibStatus NT_TransmitOutside(NT_SessionPrivate* s, const NT_Outgoing& outgoing) {
    if (!outgoing.buffer) return kLibErrNone;
    const LibStatus r = NetEndpoint_SendDatagram(s->endpoint, outgoing.buffer);
    if (r == kLibErrNone) return r;
    NT_SessionLock(s);
    takeBackRefused(s, outgoing.buffer, outgoing.member, r);
    NT_SessionUnlock(s);
    return r;
}

// A test link takes precedence over the endpoint. On failure the buffer has already been routed or
// freed, so callers must not use it whatever the result.
LibStatus NT_Transmit(NT_SessionPrivate* s, NetDatagramBuffer* buffer, int32_t member) {
    const LibStatus r = s->link        ? s->link(s, buffer, s->linkData)
                        : s->endpoint ? NetEndpoint_SendDatagram(s->endpoint, buffer)
                                      : kNetErrState;
    if (r != kLibErrNone) takeBackRefused(s, buffer, member, r);
    return r;
}

void NT_Route(NT_SessionPrivate* s, NetDatagramBuffer* buffer, uint32_t now) {
    NT_BufferInfo* info = NT_GetBufferInfo(buffer);
    if (!info) return;
    const uint16_t kind = kindOf(info->flags);
    // Requests and responses wait here for their acknowledgement, but only while their member is
    // still valid. The state bit shows that info->member was really set; without it the buffer is
    // freed below.
    if ((kind == kNT_Req || kind == kNT_Resp) && isMember(s, s->validMask, info->member) &&
        (info->state & kNT_BufferSenderKnown)) {
        NT_Member* m = &s->members[info->member];
        LibQueue* q = kind == kNT_Req ? &m->outgoingRequests : &m->outgoingResponses;
        Queue_Enqueue(q, &buffer->header.link);
        NT_CheckMemberBacklog(s, info->member, Queue_Count(q));
        return;
    }
    // User packets travel on only while this side is active, admin packets in any state.
    if (kind == kNT_Pkt && info->destinationMask != 0 &&
        (classOf(info->flags) == kNT_ClassAdmin || ownStateIs(s, kNT_Active))) {
        for (uint16_t i = 0; i < 32 && info->destinationMask != 0; ++i) {
            const uint32_t bit = 1u << i;
            if (!(info->destinationMask & bit)) continue;
            // One buffer serves the destinations in turn. A mask of 0b10100 goes to member 2,
            // comes back and goes to member 4, then is freed. Clearing the bit before sending also
            // bounds the recursion when NT_Transmit fails and calls back into this function.
            info->destinationMask &= ~bit;
            // A member that has left since the packet was built is passed over.
            if (!isMember(s, s->validMask, i)) continue;
            info->member = i;
            info->state |= kNT_BufferSenderKnown;
            NetAddr_Copy(&buffer->address, &s->members[i].address);
            countSent(s, i, buffer->length, now);
            NT_Transmit(s, buffer, i);
            return;
        }
    }
    NT_FreeBuffer(s, buffer);
}

LibStatus NT_SendPacket(NT_SessionPrivate* s, uint32_t mask, const void* payload, uint32_t length, uint16_t cls,
                        const uint8_t* linkKey) {
    if (const LibStatus r = checkPayload(length)) return r;
    if (!s->members) return kLibErrState;
    NetDatagramBuffer* b = NT_TakeSendBuffer(s, false);
    if (!b) return kNT_ErrNoBuffer;
    // User packets reach active members and admin packets all valid ones, this side excepted. If
    // nobody is left, the call still succeeds and the buffer goes back.
    mask &= (cls == kNT_ClassUser ? s->activeMask : s->validMask) & ~(1u << s->ownIndex);
    if (mask == 0) {
        NT_FreeBuffer(s, b);
        return kLibErrNone;
    }
    NT_BufferInfo* info = NT_GetBufferInfo(b);
    *info = NT_BufferInfo{};
    // word keeps the full mask as written in the header, while NT_Route uses up destinationMask
    // bit by bit.
    info->word = info->destinationMask = mask;
    info->flags = NT_MakeFlags(kNT_Pkt, cls, s->ownIndex, true);
    // Numbering the first packet 1 matters to the receiver, which treats an extended id of 0 as an
    // error.
    info->id = Lib_AtomicAdd(&s->lastSentPacketId, 1) + 1;
    const NT_Seal seal{linkKey ? linkKey : NT_SessionSealKey(s), kNT_AnyDestination};
    NT_WriteHeader(b, &s->noise, seal, mask, info->flags, info->id, 0, 0, payload, uint16_t(length));
    // If the relay takes the buffer, it must not be routed here as well.
    if (!NT_RelayOutgoing(s, b)) NT_Route(s, b, NT_SessionTime(s));
    return kLibErrNone;
}

LibStatus NT_SendRequest(NT_SessionPrivate* s, uint16_t member, const void* payload, uint32_t length, uint16_t cls,
                         NT_Outgoing* later) {
    if (const LibStatus r = checkPayload(length)) return r;
    // Admin requests may go to a member that is valid but not yet active.
    if (!isMember(s, cls == kNT_ClassUser ? s->activeMask : s->validMask, member)) return kNT_ErrNotMember;
    NetDatagramBuffer* b = NT_TakeSendBuffer(s, true);
    if (!b) return kNT_ErrNoBuffer;
    NT_Member* m = &s->members[member];
    const uint32_t now = NT_SessionTime(s);
    NT_BufferInfo* info = NT_GetBufferInfo(b);
    *info = NT_BufferInfo{};
    // The send time travels in the header word and comes back in the response, where
    // NT_DeliverResponses works out the round trip from it.
    info->word = info->sendTime = now;
    info->flags = NT_MakeFlags(kNT_Req, cls, s->ownIndex, true);
    // The id is drawn only after the checks have passed and a buffer is in hand. A number drawn
    // and not sent would leave a hole, and the receiver would hold back the requests behind it.
    info->id = Lib_AtomicAdd(&m->lastSentRequestId, 1) + 1;
    info->member = member;
    info->state = kNT_BufferSenderKnown;
    NetAddr_Copy(&b->address, &m->address);
    NT_WriteHeader(b, &s->noise, NT_Seal{NT_SessionSealKey(s), uint8_t(member)}, now, info->flags, info->id,
                   m->lastRecvRequestId, m->lastRecvResponseId, payload, uint16_t(length));
    // Taken after NT_WriteHeader, so these are the bytes as sent, already scrambled.
    std::memcpy(info->savedHead, NetBuffer_Data(b), sizeof(info->savedHead));
    // The member's count includes relayed requests; the session's count, below the relay test,
    // holds only those sent directly.
    NT_CountDatagram(&m->stats, now, kNT_CountSent, kNT_CountSentBytes, b->length);
    if (NT_RelayOutgoing(s, b)) return kLibErrNone;
    NT_CountDatagram(&s->stats, now, kNT_CountSent, kNT_CountSentBytes, b->length);
    if (leaveForLater(s, b, member, later)) return kLibErrNone;
    return NT_Transmit(s, b, member);
}

// Takes over the request's buffer and builds the response in it. The buffer is used up on the
// error paths too, so the caller must not free it after a failure.
LibStatus NT_SendResponse(NT_SessionPrivate* s, uint16_t member, NetDatagramBuffer* request, const void* payload,
                          uint32_t length, uint16_t cls, NT_Outgoing* later) {
    if (const LibStatus r = checkPayload(length)) {
        NT_FreeBuffer(s, request);
        return r;
    }
    if (!isMember(s, cls == kNT_ClassUser ? s->activeMask : s->validMask, member)) {
        NT_FreeBuffer(s, request);
        return kNT_ErrNotMember;
    }
    NT_Member* m = &s->members[member];
    const uint32_t now = NT_SessionTime(s);
    NT_BufferInfo* info = NT_GetBufferInfo(request);
    // Read before the info is cleared. The response carries the request's own id and send time,
    // which is how the other side matches it and measures the round trip.
    const uint32_t word = info->word, id = info->id;
    *info = NT_BufferInfo{};
    info->word = word;
    info->id = id;
    info->sendTime = now;
    info->flags = NT_MakeFlags(kNT_Resp, cls, s->ownIndex, true);
    info->member = member;
    info->state = kNT_BufferSenderKnown;
    NetAddr_Copy(&request->address, &m->address);
    NT_WriteHeader(request, &s->noise, NT_Seal{NT_SessionSealKey(s), uint8_t(member)}, word, info->flags, id,
                   m->lastRecvRequestId, m->lastRecvResponseId, payload, uint16_t(length));
    // Counted for both the session and the member before the relay gets its chance, unlike a
    // request.
    countSent(s, member, request->length, now);
    if (NT_RelayOutgoing(s, request)) return kLibErrNone;
    if (leaveForLater(s, request, member, later)) return kLibErrNone;
    return NT_Transmit(s, request, member);
}

LibStatus NT_SendRaw(NT_SessionPrivate* s, const NetworkAddress* address, const void* payload, uint32_t length,
                     uint16_t cls, bool, const uint8_t* linkKey) {
    if (const LibStatus r = checkPayload(length)) return r;
    const uint16_t family = NetAddr_GetFamily(address);
    // With no endpoint, IP addresses are expected.
    const uint16_t ownKind = s->endpoint ? NetEndpoint_GetNetworkKind(s->endpoint) : uint16_t(kNetworkTcpIp);
    if (family != (ownKind == kNetworkAppleTalk ? kNetFamilyAppleTalk : kNetFamilyIP)) return kNT_ErrNotMember;
    NetDatagramBuffer* b = NT_TakeRawBuffer(s);
    if (!b) return kNT_ErrNoBuffer;
    NT_BufferInfo* info = NT_GetBufferInfo(b);
    *info = NT_BufferInfo{};
    info->flags = NT_MakeFlags(kNT_Raw, cls, 0, false);
    NetAddr_Copy(&b->address, address);
    const int32_t member = s->members ? NT_FindMember(s, address, s->validMask) : -1;
    // User data for an address outside the session goes bare, with no header, seal or scrambling.
    // Members and admin messages get the full datagram.
    if (member < 0 && cls == kNT_ClassUser) {
        // An empty payload may come with a null pointer, which memcpy must not be given.
        if (length > 0) std::memcpy(NetBuffer_Data(b), payload, length);
        b->length = length;
    } else {
        const NT_Seal seal{linkKey ? linkKey : NT_SessionSealKey(s), kNT_AnyDestination};
        NT_WriteHeader(b, &s->noise, seal, 0, info->flags, 0, 0, 0, payload, uint16_t(length));
    }
    if (member >= 0) {
        info->member = uint16_t(member);
        info->state = kNT_BufferSenderKnown;
    }
    const uint32_t now = NT_SessionTime(s);
    NT_CountDatagram(&s->stats, now, kNT_CountSent, kNT_CountSentBytes, b->length);
    return NT_Transmit(s, b, member);
}

// ---- Receiving

uint32_t NT_UpdateGaps(NT_GapWindow* g, uint32_t id) {
    // Bit k of missing stands for id base - 1 - k. From base 10, id 13 sets bits 0 and 1 for 12
    // and 11 and returns 2 newly lost; id 11 arriving later clears bit 1 and returns 0.
    const int32_t d = int32_t(id - g->base);
    if (d < 0) {
        // A late id more than 32 below the base has no bit left and is ignored. The widening keeps
        // the negation from overflowing.
        if (-int64_t(d) - 1 < 32) g->missing &= ~(1u << (-d - 1));
        return 0;
    }
    if (d == 0) return 0;
    // A jump of 32 or more pushes out every older bit; the test also keeps the shift within the
    // width of the type.
    const uint64_t shifted = d >= 32 ? 0 : uint64_t(g->missing) << d;
    const uint64_t skipped = d - 1 >= 32 ? 0xFFFFFFFFull : (1ull << (d - 1)) - 1;
    g->missing = uint32_t(shifted | skipped);
    g->base = id;
    return uint32_t(d - 1);
}

namespace {

void processAcks(NT_SessionPrivate* s, NT_Member* m, const NT_DatagramHeader& h, uint32_t now) {
    // The 16-bit value is extended near the last one known and taken only if it moves forward, by
    // at most 32, and not past what was sent: with 7 acknowledged and 10 sent, 9 is taken and 12
    // is not. The request buffers stay queued, because only their responses release them.
    const uint32_t a = NT_ExtendId(h.lastRecvRequestId, m->ackedRequestId);
    if (int32_t(a - m->lastSentRequestId) <= 0 && int32_t(a - m->ackedRequestId) > 0 &&
        int32_t(a - m->ackedRequestId) <= 32)
        m->ackedRequestId = a;
    // Responses bear the ids of the requests they answer, so the last request received is their
    // upper limit.
    const uint32_t b = NT_ExtendId(h.lastRecvResponseId, m->ackedResponseId);
    if (int32_t(b - m->lastRecvRequestId) <= 0 && int32_t(b - m->ackedResponseId) > 0 &&
        int32_t(b - m->ackedResponseId) <= 32) {
        m->ackedResponseId = b;
        m->lastAck = now;
        freeUpTo(s, &m->outgoingResponses, b);
    } else if (b == m->ackedResponseId && int32_t(b - m->lastRecvRequestId) < 0) {
        // The member is alive and still misses an answer; this holds for the very first one
        // too (b = 0), which would otherwise never be sent again once lost.
        m->lastAck = now;
    }
}

// Decides whether a gap is reported at once: the link's fastest round trip is under 50, or the
// loss level or the window comparison stands at 2.
bool fastOrLossy(NT_Member* m, uint32_t now) {
    return NT_LinkLevel(&m->stats) == 0 || NT_LossLevel(&m->stats, now) == 2 || NT_WindowComparison(&m->stats) == 2;
}

void noteGaps(NT_SessionPrivate* s, NT_Member* m, NT_GapWindow* g, uint32_t id, uint8_t which, uint32_t now) {
    const uint32_t lost = NT_UpdateGaps(g, id);
    if (lost == 0) return;
    countEvent(s, m->index, kNT_CountLost, now, lost);
    NT_CheckErrors(s, m->index, now);
    // members is tested again because the error check can run the owner's toleranceProc.
    if (s->members && fastOrLossy(m, now)) NT_SendResendRequest(s, m->index, g->base, g->missing, which);
}

// The next waiting buffer with ID last + 1; stale ones and second candidates are dropped.
NetDatagramBuffer* nextInOrder(NT_SessionPrivate* s, NT_Member* m, LibQueue* waiting, uint32_t last, uint32_t now) {
    NetDatagramBuffer* next = nullptr;
    Taken all(waiting);
    while (NetDatagramBuffer* b = all.next()) {
        // With last at 5, id 7 goes back to wait, the first 6 is returned, and a second 6 or a 5
        // is dropped as a duplicate. The whole queue is walked because it is in order of arrival,
        // not of id.
        const int32_t d = int32_t(NT_GetBufferInfo(b)->id - last);
        if (d >= 2) {
            Queue_Enqueue(waiting, &b->header.link);
        } else if (d == 1 && !next) {
            next = b;
        } else {
            countEvent(s, m->index, kNT_CountDuplicates, now);
            NT_FreeBuffer(s, b);
        }
    }
    return next;
}

void deliverRequests(NT_SessionPrivate* s, NT_Member* m, NetDatagramBuffer* b, uint32_t now) {
    bool raised = false;
    while (b) {
        NT_BufferInfo* info = NT_GetBufferInfo(b);
        // Moved on before the request is handled, so a response sent from inside NT_AdminReceive
        // already acknowledges it. The id counts as received even if its class turns out to be
        // bad, so the sequence does not stall.
        m->lastRecvRequestId = info->id;
        switch (classOf(info->flags)) {
            case kNT_ClassUser:
                Queue_Enqueue(&s->incomingRequests, &b->header.link);
                // One event covers the whole run of requests that this arrival set free.
                raised = true;
                NT_CheckSessionBacklog(s);
                break;
            case kNT_ClassAdmin: NT_AdminReceive(s, b, m->index, kNT_Req, now); break;
            default:
                countError(s, m->index, now);
                NT_FreeBuffer(s, b);
        }
        // An admin request can remove the member or end the session; then its queue must not be
        // read any further.
        if (!s->members || !(s->validMask & (1u << m->index))) return;
        b = nextInOrder(s, m, &m->incomingRequests, m->lastRecvRequestId, now);
    }
    if (raised) raiseEvent(s, kNT_EventRequest, m->index);
}

}  // namespace

void NT_DeliverResponses(NT_SessionPrivate* s, uint16_t member, NetDatagramBuffer* b, uint32_t now) {
    NT_Member* m = &s->members[member];
    bool raised = false;
    while (b) {
        NT_BufferInfo* info = NT_GetBufferInfo(b);
        m->lastRecvResponseId = info->id;
        const uint16_t cls = classOf(info->flags);
        const bool purged = b->length == 0;  // an unanswered request of a removed member
        // User responses feed the windows. An admin response does so only while the member's
        // window is still empty, to give it a first value.
        if (!purged && (cls == kNT_ClassUser || m->stats.rtt[kNT_WindowTransaction][0] == 0)) {
            const int32_t rtt = NT_TimeDiff(now, info->word);
            // A negative time, as after the clock was set back, is no measurement and is left out.
            if (rtt >= 0) {
                NT_AddRttSample(&m->stats, kNT_WindowTransaction, uint32_t(rtt));
                NT_AddRttSample(&s->stats, kNT_WindowTransaction, uint32_t(rtt));
            }
        }
        switch (cls) {
            case kNT_ClassUser:
                Queue_Enqueue(&s->incomingResponses, &b->header.link);
                raised = true;
                NT_CheckSessionBacklog(s);
                break;
            case kNT_ClassAdmin:
                if (purged) NT_FreeBuffer(s, b);
                else NT_AdminReceive(s, b, member, kNT_Resp, now);
                break;
            default:
                countError(s, member, now);
                NT_FreeBuffer(s, b);
        }
        // Handling an admin response can end the session, after which the member's queues are
        // gone.
        if (!s->members) return;
        b = nextInOrder(s, m, &m->incomingResponses, m->lastRecvResponseId, now);
    }
    // Answered requests are done.
    freeUpTo(s, &m->outgoingRequests, m->lastRecvResponseId);
    if (raised) raiseEvent(s, kNT_EventResponse, member);
}

// A request or response `d` ids past the last one in order: a duplicate is counted and dropped
// (its acknowledgements still count); a new one is acknowledged, its gap noted, and it is
// delivered, or waits until the ids before it have come.
static void receiveSequenced(NT_SessionPrivate* s, NT_Member* m, const NT_DatagramHeader& h, int32_t sender,
                             NetDatagramBuffer* b, NT_BufferInfo* info, uint32_t id, int32_t d, bool request,
                             uint32_t now) {
    if (d <= 0) {
        // A recent duplicate can still bring a newer acknowledgement. From 32 behind on, its
        // 16-bit ids are too old to be used.
        if (d > -32) processAcks(s, m, h, now);
        countEvent(s, sender, kNT_CountDuplicates, now);
        NT_FreeBuffer(s, b);
        return;
    }
    // From here on the buffer carries the full 32-bit id, which the ordering and acknowledgement
    // code compares.
    info->id = id;
    heardFrom(s, sender, now);
    processAcks(s, m, h, now);
    noteGaps(s, m, request ? &m->requestGaps : &m->responseGaps, id, request ? 1 : 0, now);
    // Noting the gap may have run the tolerance callback, so the session is looked at again before
    // the buffer is queued.
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    if (d > 1) {
        LibQueue* early = request ? &m->incomingRequests : &m->incomingResponses;
        Queue_Enqueue(early, &b->header.link);
        NT_CheckMemberBacklog(s, uint16_t(sender), Queue_Count(early));
    } else if (request) {
        deliverRequests(s, m, b, now);
    } else {
        NT_DeliverResponses(s, uint16_t(sender), b, now);
    }
}

// Takes over the buffer: every path queues it, hands it on or frees it. The order matters, since
// the sender, the seal and the header must be settled before any sequence state of a member is
// changed.
void NT_Receive(NT_SessionPrivate* s, NetDatagramBuffer* b, uint32_t now, bool relayed) {
    NT_BufferInfo* info = NT_GetBufferInfo(b);
    if (!info || !s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    *info = NT_BufferInfo{};
    int32_t sender = NT_FindMember(s, &b->address, s->validMask);
    auto countForMember = [&] {
        if (!relayed && sender >= 0)
            NT_CountDatagram(&s->members[sender].stats, now, kNT_CountRecv, kNT_CountRecvBytes, b->length);
    };
    if (!relayed) NT_CountDatagram(&s->stats, now, kNT_CountRecv, kNT_CountRecvBytes, b->length);
    // On failure the bytes are back as they arrived, so what is queued below is the bare datagram
    // itself.
    if (!NT_OpenReceived(b)) {
        // A bare datagram: tracker text, probes, or anything else that is not ours.
        countForMember();
        info->flags = NT_MakeFlags(kNT_Raw, kNT_ClassUser, 0, false);
        // A captured buffer belongs to the rendezvous code, so it is neither queued nor freed
        // here.
        if (NT_RendezvousCapture(s, b)) return;
        NT_QueueRaw(s, b);
        raiseEvent(s, kNT_EventRaw, 0);
        return;
    }
    NT_DatagramHeader h;
    NT_ReadHeader(b, &h);
    // Whatever its source, a session datagram counts only with a seal of the session key; a
    // member's own datagram that comes back to it, or one meant for another member, is forged or
    // replayed from elsewhere.
    const uint16_t kind = kindOf(h.flags);
    const bool withSender = (h.flags & kNT_FlagHasSender) != 0;
    const uint16_t claimed = uint16_t((h.flags >> kNT_SenderShift) & 0x1F);
    // A datagram from a known member's address must also name that member as sender. Raw ones are
    // exempt, because NT_SendRaw writes no sender into the flags.
    if (!NT_SealOpens(s, b, h.flags) || (withSender && claimed == s->ownIndex) ||
        (kind == kNT_Pkt && !(h.word & (1u << s->ownIndex))) ||
        (sender >= 0 && kind != kNT_Raw && (!withSender || claimed != sender))) {
        dropRejected(s, b);
        return;
    }
    // Only after the seal was checked, as its bytes are gone afterwards. From here the length
    // covers header and payload alone, which is also what the member's byte count gets.
    NT_StripSeal(b);
    countForMember();
    info->word = info->destinationMask = h.word;
    info->flags = h.flags;
    info->sendTime = now;
    if (sender < 0) {
        // A member's new port is taken only from the member's answer to the probe of it.
        bool startProbe = false;
        const int32_t noted = NT_NoteAddressChange(s, &b->address, h.flags, &startProbe);
        if (noted >= 0 && startProbe) {
            NT_StartAddressProbe(s, uint16_t(noted), now);
            // Starting the probe sends a message, which can end the session.
            if (!s->members) {
                NT_FreeBuffer(s, b);
                return;
            }
        }
        if (noted >= 0 && answersProbe(b, h.flags)) {
            // Until the probe is answered the sender stays -1, so other datagrams from the new
            // port are treated as a stranger's.
            sender = noted;
            // countForMember ran while the sender was still unknown, so the member's share is
            // added here.
            if (!relayed)
                NT_CountDatagram(&s->members[sender].stats, now, kNT_CountRecv, kNT_CountRecvBytes, b->length);
        }
    }
    // 0 is also a real index; kNT_BufferSenderKnown in the state tells whether it means anything.
    info->member = sender >= 0 ? uint16_t(sender) : 0;
    info->state = (sender >= 0 ? uint32_t(kNT_BufferSenderKnown) : 0u) | (relayed ? uint32_t(kNT_BufferRelayed) : 0u) |
                  kNT_BufferHeader;
    const uint16_t cls = classOf(h.flags);
    NT_Member* m = sender >= 0 ? &s->members[sender] : nullptr;

    switch (kind) {
        case kNT_Raw:
            heardFrom(s, sender, now);
            if (cls == kNT_ClassAdmin) {
                NT_AdminReceive(s, b, sender, kNT_Raw, now);
            } else if (cls == kNT_ClassUser) {
                NT_QueueRaw(s, b);
                raiseEvent(s, kNT_EventRaw, info->member);
            } else if (!m) {
                dropStranger(s, b);
            } else {
                countError(s, sender, now);
                NT_FreeBuffer(s, b);
            }
            return;
        case kNT_Pkt: {
            // An admin packet from no member is still handed on, with -1 as its sender, while a
            // user packet from a stranger is dropped.
            if (!m && cls == kNT_ClassAdmin) {
                NT_AdminReceive(s, b, -1, kNT_Pkt, now);
                return;
            }
            if (!m) {
                dropStranger(s, b);
                return;
            }
            uint32_t id = NT_ExtendId(h.id, m->lastRecvPacketId);
            if (id == 0) {  // no sender of ours numbers a packet 0
                countError(s, sender, now);
                NT_FreeBuffer(s, b);
                return;
            }
            // Packets are not put back in order: one that is not newer than the last is dropped as
            // a duplicate.
            if (int32_t(id - m->lastRecvPacketId) <= 0) {
                if (relayed && id == m->lastRecvPacketId - 1) {
                    // A relayed packet one behind is taken under the last id: with 20 received, a
                    // relayed 19 passes as 20, and lastRecvPacketId does not step back.
                    id = m->lastRecvPacketId;
                } else {
                    countEvent(s, sender, kNT_CountDuplicates, now);
                    NT_FreeBuffer(s, b);
                    return;
                }
            }
            info->id = id;
            heardFrom(s, sender, now);
            m->lastRecvPacketId = id;
            if (cls == kNT_ClassAdmin) {
                NT_AdminReceive(s, b, sender, kNT_Pkt, now);
            } else if (cls == kNT_ClassUser && Lib_TestBit(&s->flags, kNT_FlagOpen)) {
                // A full queue gives up its oldest packets to make room for the new one.
                while (Queue_Count(&s->incomingPackets) >= kNT_PacketQueueLimit)
                    NT_FreeBuffer(s, asBuffer(Queue_Dequeue(&s->incomingPackets)));
                Queue_Enqueue(&s->incomingPackets, &b->header.link);
                raiseEvent(s, kNT_EventPacket, uint16_t(sender));
            } else {
                NT_FreeBuffer(s, b);
            }
            return;
        }
        case kNT_Req: {
            if (!m) break;
            const uint32_t id = NT_ExtendId(h.id, m->lastRecvRequestId);
            const int32_t d = int32_t(id - m->lastRecvRequestId);
            // The gap window remembers 32 ids, so a request further ahead than 31 is counted as an
            // error, not left to wait. A break leads to the code after the switch, which drops a
            // stranger's datagram and counts an error for a member.
            if (d > 31) break;
            receiveSequenced(s, m, h, sender, b, info, id, d, true, now);
            return;
        }
        case kNT_Resp: {
            if (!m) break;
            const uint32_t id = NT_ExtendId(h.id, m->lastRecvResponseId);
            if (int32_t(id - m->lastSentRequestId) > 0) break;  // answers nothing this side asked
            if (int32_t(m->lastSentRequestId - id) > 32) {
                // An answer this side took long ago, sent again (or replayed): a duplicate.
                countEvent(s, sender, kNT_CountDuplicates, now);
                NT_FreeBuffer(s, b);
                return;
            }
            receiveSequenced(s, m, h, sender, b, info, id, int32_t(id - m->lastRecvResponseId), false, now);
            return;
        }
        default: break;
    }
    if (!m) {
        dropStranger(s, b);
        return;
    }
    countError(s, sender, now);
    NT_FreeBuffer(s, b);
}

// ---- Resends

uint32_t NT_ResendPass(NT_SessionPrivate* s, uint16_t member, uint32_t d, uint32_t level, uint32_t now) {
    // Resends what has gone unanswered for longer than d and returns the age of the oldest queued
    // request, reckoned from its first sending, or 0 if none has aged.
    NT_Member* m = &s->members[member];
    // For 5000 after an address change, resends go to the member's current address in place of the
    // one stored in the buffer.
    const bool moved = m->addressChangeTime != 0 && NT_TimeDiff(now, m->addressChangeTime) < 5000;
    const NetworkAddress* to = moved ? &m->address : nullptr;

    // The level stretches the span: with d 100, level 1 allows 150 and level 2 allows 200.
    const bool recentAck = NT_TimeDiff(now, m->lastAck) < int32_t(d + level * d / 2);
    const bool ackSincePass = NT_TimeDiff(m->lastAck, m->lastResendPass) > 0;
    // Responses go again only after a fresh sign that the member still listens; processAcks renews
    // lastAck for this even when an acknowledgement does not move.
    if (recentAck || ackSincePass) {
        m->lastResendPass = now;
        // A third of the queue, rounded up and at most 4: 1 waiting gives 1, 4 give 2, 10 or more
        // give 4. Only ids that close to the acknowledged one are resent, so a pass does not flood
        // the link.
        const uint32_t w = std::min<uint32_t>((Queue_Count(&m->outgoingResponses) + 2) / 3, 4);
        Taken all(&m->outgoingResponses);
        while (NetDatagramBuffer* b = all.next()) {
            const NT_BufferInfo* info = NT_GetBufferInfo(b);
            // A buffer marked kNT_BufferHeld stays queued but is not sent.
            if (NT_TimeDiff(now, info->sendTime) > int32_t(d) && int32_t(info->id - m->ackedResponseId) <= int32_t(w) &&
                !(info->state & kNT_BufferHeld))
                resend(s, m, b, to, true, now);
            else Queue_Enqueue(&m->outgoingResponses, &b->header.link);
            // A refused resend can reach the tolerance callback and end the session, so this is
            // tested after each buffer.
            if (!s->members) return 0;
        }
    }
    uint32_t oldest = 0;
    const uint32_t w = std::min<uint32_t>((Queue_Count(&m->outgoingRequests) + 2) / 3, 4);
    Taken all(&m->outgoingRequests);
    while (NetDatagramBuffer* b = all.next()) {
        const NT_BufferInfo* info = NT_GetBufferInfo(b);
        // Measured from the first sending, so resends do not make a request look younger.
        const int32_t age = NT_TimeDiff(now, info->word);
        if (age > 0) oldest = std::max(oldest, uint32_t(age));
        if (NT_TimeDiff(now, info->sendTime) > int32_t(d) && int32_t(info->id - m->ackedRequestId) <= int32_t(w) &&
            !(info->state & kNT_BufferHeld))
            resend(s, m, b, to, true, now);
        else Queue_Enqueue(&m->outgoingRequests, &b->header.link);
        if (!s->members) return oldest;
    }
    return oldest;
}

void NT_HandleResendRequest(NT_SessionPrivate* s, uint16_t member, uint32_t base, uint32_t missing, uint8_t which,
                            uint32_t now) {
    if (!isMember(s, s->validMask, member)) return;
    NT_Member* m = &s->members[member];
    // With which set, the member lacks requests of this side; otherwise it lacks responses, which
    // are numbered by the requests received from it.
    const uint32_t top = which ? m->lastSentRequestId : m->lastRecvRequestId;
    const uint32_t acked = which ? m->lastRecvResponseId : m->ackedResponseId;
    // A base beyond what was sent, or behind what is already settled, is out of date or makes no
    // sense, and nothing is resent.
    if (int32_t(base - top) > 0 || int32_t(base - acked) < 0) return;
    for (uint32_t k = 0; k < 32; ++k) {
        if (!(missing & (1u << k))) continue;
        // How far the missing id lies below the settled one. With acked 20 and base 24, bit 4
        // means id 19, 1 below, and is cleared; an id 6 or more below makes the whole report count
        // as outdated.
        const int32_t below = int32_t(acked - (base - 1 - k));
        if (below >= 6) return;
        if (below >= 1) missing &= ~(1u << k);
    }
    if (missing == 0) return;
    // An empty link window gives 150, one and a half times the fallback of 100.
    const uint32_t e = NT_ResendTimeout(&m->stats, kNT_WindowLink, 100, NT_LossLevel(&m->stats, now));
    LibQueue* q = which ? &m->outgoingRequests : &m->outgoingResponses;
    Taken all(q);
    while (NetDatagramBuffer* b = all.next()) {
        const NT_BufferInfo* info = NT_GetBufferInfo(b);
        const int32_t k = int32_t(base - info->id);
        // Uses the bit order of NT_UpdateGaps, where bit k - 1 is the id k below the base. The
        // wait since the last send keeps repeated reports of one gap from setting off a resend
        // each time.
        if (k > 0 && k <= 32 && (missing & (1u << (k - 1))) && NT_TimeDiff(now, info->sendTime) >= int32_t(e))
            resend(s, m, b, nullptr, false, now);
        else Queue_Enqueue(q, &b->header.link);
        if (!s->members) return;
    }
}

// ---- The transport's events

void NT_SessionTransportProc(NetEndpoint* endpoint, void* ownerData, uint32_t event) {
    auto* s = static_cast<NT_SessionPrivate*>(ownerData);
    // The range test relies on the event constants being numbered in a row from kNetEventSent to
    // kNetEventNeedBuffers.
    if (!s || event < kNetEventSent || event > kNetEventNeedBuffers) return;
    NT_SessionLock(s);
    // A stopped session handles nothing more, but buffers the transport still hands back must be
    // returned to the pool.
    if (Lib_TestBit(&s->flags, kNT_FlagStopped)) {
        NT_DrainQueue(s, &s->received);
        NT_DrainQueue(s, &s->sendReturn);
        NT_SessionUnlock(s);
        return;
    }
    switch (event) {
        case kNetEventSent: {
            const uint32_t now = NT_SessionTime(s);
            // Sent buffers come home here, and NT_Route decides whether each waits for an answer,
            // goes to its next member or is freed.
            while (NetDatagramBuffer* b = asBuffer(Queue_Dequeue(&s->sendReturn))) {
                if (s->ownState && *s->ownState != kNT_Inactive) NT_Route(s, b, now);
                else NT_FreeBuffer(s, b);
            }
            break;
        }
        case kNetEventUnreachable: {
            NetworkAddress to;
            // One event can stand for several addresses, so they are taken until none is left or
            // this side is no longer active.
            while (ownStateIs(s, kNT_Active) && NetEndpoint_TakeUnreachable(endpoint, &to)) {
                const int32_t member = NT_FindMember(s, &to, s->validMask);
                if (member >= 0) NT_CountSendFailure(s, uint16_t(member));
                else if (NT_gTrackerHooks.addressUnreachable) NT_gTrackerHooks.addressUnreachable(&to);
            }
            break;
        }
        case kNetEventData:
        case kNetEventExpedited: {
            const uint32_t now = NT_SessionTime(s);
            // The owner hears of the batch once, when it is all in the queues.
            NT_HoldQueueEvents(s);
            while (NetDatagramBuffer* b = asBuffer(Queue_Dequeue(&s->received))) {
                // The tracker's filter looks first, at the bytes as they arrived. If it claims a
                // datagram, the session does not see it and the buffer is freed here.
                if (NT_gTrackerHooks.filterDatagram &&
                    NT_gTrackerHooks.filterDatagram(endpoint, NetBuffer_Data(b), b->length, &b->address))
                    NT_FreeBuffer(s, b);
                else if (s->ownState && *s->ownState != kNT_Inactive) NT_Receive(s, b, now, false);
                else NT_FreeBuffer(s, b);
            }
            NT_ReleaseQueueEvents(s);
            break;
        }
        case kNetEventNeedBuffers: NT_NoReceiveBuffer(s); break;
        default: break;
    }
    NT_SessionUnlock(s);
}

void NT_StartSequencesAt(NT_SessionPrivate* s, uint16_t member, uint32_t id) {
    NT_Member* m = &s->members[member];
    // The next request in either direction is then id + 1. Both sides need the same start, since a
    // request more than 31 ahead is refused.
    m->lastSentRequestId = m->lastRecvRequestId = m->ackedRequestId = id;
    m->lastRecvResponseId = m->ackedResponseId = id;
    // The windows start at the same id with nothing missing; otherwise the first request would
    // look like a long run of losses.
    m->requestGaps = m->responseGaps = NT_GapWindow{id, 0};
}
