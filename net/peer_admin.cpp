// The library's own messages between members: pings, member changes, leaving and dropping out.
#include "net/peer_session_private.h"

namespace {

void removeAndReport(NT_SessionPrivate* s, uint16_t member) {
    bool wasActive = false;
    NetDatagramBuffer* kept = nullptr;
    if (NT_RemoveMember(s, member, &wasActive, &kept) != kLibErrNone) return;
    if (kept) {
        NT_FreeBuffer(s, kept);
        NT_DrainQueue(s, &s->members[member].incomingResponses);
    }
    if (wasActive) NT_DeliverEvent(s, kNT_EventMemberLeft, member);
}

}  // namespace

LibStatus NT_SendPing(NT_SessionPrivate* s, uint16_t member, bool reliable) {
    NT_MarkPing(s, member, reliable, NT_SessionTime(s));
    return kLibErrNone;
}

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
