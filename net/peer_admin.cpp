// The library's own messages between members: heartbeat pings, resend requests, member changes,
// leaving and dropping out.
#include <algorithm>
#include <cstring>

#include "net/peer_session_private.h"

namespace {

enum : uint16_t { kPing = 8, kPong = 9, kResendRequest = 16 };

void removeAndReport(NT_SessionPrivate* s, uint16_t member) {
    bool wasActive = false;
    NetDatagramBuffer* kept = nullptr;
    if (NT_RemoveMember(s, member, &wasActive, &kept) != kLibErrNone) return;
    if (kept) NT_DeliverResponses(s, member, kept, NT_SessionTime(s));
    if (wasActive) NT_DeliverEvent(s, kNT_EventMemberLeft, member);
}

struct Payload {
    const uint8_t* bytes;
    uint32_t length;
};
Payload payloadOf(NetDatagramBuffer* b) {
    const uint32_t length = std::min(b->length, b->capacity);
    if (length < kNT_HeaderSize) return {nullptr, 0};
    return {NetBuffer_Data(b) + kNT_HeaderSize, length - kNT_HeaderSize};
}

void handlePing(NT_SessionPrivate* s, NetDatagramBuffer* b, uint16_t sender, uint16_t kind, const Payload& p,
                uint32_t now) {
    NT_Member* m = &s->members[sender];
    if (!(m->flags & kNT_MemberPingOutstanding) && (s->activeMask & (1u << sender))) NT_SendPing(s, sender, true);
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t pong[12] = {};
    NT_Put16(pong, kPong);
    std::memcpy(pong + 4, p.bytes + 4, 4);
    NT_Put32(pong + 8, now);
    if (kind == kNT_Req) {
        NT_SendResponse(s, sender, b, pong, sizeof pong, kNT_ClassAdmin);
    } else {
        NT_FreeBuffer(s, b);
        NT_SendPacket(s, 1u << sender, pong, sizeof pong, kNT_ClassAdmin);
    }
}

void handlePong(NT_SessionPrivate* s, uint16_t sender, uint16_t kind, const Payload& p, uint32_t now) {
    const uint32_t echoed = NT_Get32(p.bytes + 4), remote = NT_Get32(p.bytes + 8);
    const int32_t rtt = NT_TimeDiff(now, echoed);
    if (echoed == 0 || rtt < 0 || rtt > 4999) return;
    NT_Member* m = &s->members[sender];
    const bool reliable = kind == kNT_Resp;
    if (m->pingsOutstanding > 0) {
        if (--m->pingsOutstanding == 0) {
            m->pingDeadline = 0;
            m->flags &= ~kNT_MemberPingOutstanding;
        }
        if (sender == s->authority && sender != s->ownIndex)
            NT_FollowClock(s, sender, false, reliable ? kNT_WindowTransaction : kNT_WindowLink, echoed, now, remote);
    }
    if (!reliable) {
        NT_AddRttSample(&s->stats, kNT_WindowLink, uint32_t(rtt));
        NT_AddRttSample(&m->stats, kNT_WindowLink, uint32_t(rtt));
    }
}

}  // namespace

void NT_AdminReceive(NT_SessionPrivate* s, NetDatagramBuffer* b, int32_t sender, uint16_t kind, uint32_t now) {
    const Payload p = payloadOf(b);
    const bool known = sender >= 0 && sender < s->slots && (s->validMask & (1u << sender));
    if (p.length < 4 || !known) {
        NT_FreeBuffer(s, b);
        return;
    }
    const uint16_t type = NT_Get16(p.bytes);
    const bool unsequencedOrPacket = kind == kNT_Raw || kind == kNT_Pkt;
    if (type == kPing && p.length == 12 && (kind == kNT_Pkt || kind == kNT_Req)) {
        handlePing(s, b, uint16_t(sender), kind, p, now);
        return;
    }
    if (type == kPong && p.length == 12 && (unsequencedOrPacket || kind == kNT_Resp)) {
        handlePong(s, uint16_t(sender), kind, p, now);
    } else if (type == kResendRequest && p.length == 16 && unsequencedOrPacket) {
        const uint8_t which = p.bytes[12];
        if (which <= 1) NT_HandleResendRequest(s, uint16_t(sender), NT_Get32(p.bytes + 4), NT_Get32(p.bytes + 8), which, now);
    }
    NT_FreeBuffer(s, b);
}

LibStatus NT_SendPing(NT_SessionPrivate* s, uint16_t member, bool reliable) {
    const uint32_t now = NT_SessionTime(s);
    uint8_t ping[12] = {};
    NT_Put16(ping, kPing);
    NT_Put32(ping + 4, now);
    NT_MarkPing(s, member, reliable, now);
    return reliable ? NT_SendRequest(s, member, ping, sizeof ping, kNT_ClassAdmin)
                    : NT_SendPacket(s, 1u << member, ping, sizeof ping, kNT_ClassAdmin);
}

LibStatus NT_SendResendRequest(NT_SessionPrivate* s, uint16_t member, uint32_t base, uint32_t missing, uint8_t which) {
    uint8_t message[16] = {};
    NT_Put16(message, kResendRequest);
    NT_Put32(message + 4, base);
    NT_Put32(message + 8, missing);
    message[12] = which;
    return NT_SendPacket(s, 1u << member, message, sizeof message, kNT_ClassAdmin);
}

bool NT_RelayOutgoing(NT_SessionPrivate*, NetDatagramBuffer*) { return false; }

bool NT_RendezvousCapture(NT_SessionPrivate*, NetDatagramBuffer*) { return false; }

void NT_StartAddressProbe(NT_SessionPrivate*, uint16_t, uint32_t) {}

void NT_RepeatAddressProbe(NT_SessionPrivate*, uint16_t, uint32_t) {}

void NT_MemberChangeTimeouts(NT_SessionPrivate*, uint32_t) {}

void NT_DropViolator(NT_SessionPrivate* s, uint16_t member) { removeAndReport(s, member); }

void NT_DropOut(NT_SessionPrivate* s) {
    Lib_AtomicSetBit(&s->flags, kNT_FlagBusy);
    Lib_AtomicSetBit(&s->recentMask, s->ownIndex);
    for (uint16_t i = 0; i < s->slots && s->members; ++i)
        if (i != s->ownIndex && (s->validMask & (1u << i))) removeAndReport(s, i);
    Lib_AtomicClearBit(&s->flags, kNT_FlagBusy);
}
