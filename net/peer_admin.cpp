// The library's own messages between members: joining, member changes, leaving and dropping out,
// heartbeat pings, password, lock and ban-list changes, resend requests and address probes.
//
// Every message is read by the strict reader of peer_admin_wire and every index it carries is
// checked against the slot count before it touches a table. Messages that would change who is a
// member or who may join (Removed naming another member, Password, BanList, Change) are taken
// only from the authority.
#include <algorithm>
#include <cstring>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_string.h"
#include "net/peer_admin_wire.h"
#include "net/peer_session_private.h"

namespace {

struct Payload {
    const uint8_t* bytes;
    uint32_t length;
};
// The length is capped at the buffer's capacity before it is used. A datagram shorter than its
// header gives a null pointer and length 0, and NT_AdminReceive hands that pair straight to
// NT_ParseAdmin.
Payload payloadOf(NetDatagramBuffer* b) {
    const uint32_t length = std::min(b->length, b->capacity);
    if (length < kNT_HeaderSize) return {nullptr, 0};
    return {NetBuffer_Data(b) + kNT_HeaderSize, length - kNT_HeaderSize};
}

// The range test must come first, because shifting a 32-bit value by 32 or more is undefined. A
// sender of -1 cast to unsigned becomes a huge index and fails here too.
bool valid(const NT_SessionPrivate* s, uint32_t member) { return member < s->slots && (s->validMask & (1u << member)); }
bool active(const NT_SessionPrivate* s, uint32_t member) {
    return member < s->slots && (s->activeMask & (1u << member));
}
bool ownIs(const NT_SessionPrivate* s, uint16_t state) { return s->ownState && *s->ownState == state; }
uint32_t othersMask(const NT_SessionPrivate* s) { return s->validMask & ~(1u << s->ownIndex); }

LibStatus sendPacket(NT_SessionPrivate* s, uint32_t mask, const uint8_t* bytes, uint32_t length) {
    return NT_SendPacket(s, mask, bytes, length, kNT_ClassAdmin);
}
LibStatus sendRaw(NT_SessionPrivate* s, const NetworkAddress* to, const uint8_t* bytes, uint32_t length) {
    return NT_SendRaw(s, to, bytes, length, kNT_ClassAdmin, false);
}
// Answers a request with its own buffer, or frees the buffer when it is no request.
void answer(NT_SessionPrivate* s, NetDatagramBuffer* b, uint16_t member, uint16_t kind, const uint8_t* bytes,
            uint32_t length) {
    if (kind == kNT_Req) NT_SendResponse(s, member, b, bytes, length, kNT_ClassAdmin);
    else NT_FreeBuffer(s, b);
}

// Returns the index of the first matching entry, or -1. An IP source is rebuilt from its host
// alone, as storeBan does with the addresses it keeps, so a banned host matches whatever port it
// comes from. A subnet entry matches every address its broadcast address covers.
int32_t findBan(const NT_SessionPrivate* s, const NetworkAddress* source) {
    NetworkAddress bare;
    NetAddr_Copy(&bare, source);
    if (NetAddr_GetFamily(&bare) == kNetFamilyIP) {
        uint32_t host = 0;
        NetAddr_GetIP(&bare, nullptr, &host);
        NetAddr_MakeIP(&bare, 0, host);
    }
    for (uint32_t i = 0; i < kNT_BanListSize; ++i) {
        const NT_BanEntry& e = s->banList[i];
        if (NetAddr_IsEmpty(&e.address)) continue;
        if (e.subnet ? NetAddr_IsBroadcastFor(&e.address, &bare) : NetAddr_Equal(&e.address, &bare))
            return int32_t(i);
    }
    return -1;
}

// ---- Join, at the host

void handleJoinRequest(NT_SessionPrivate* s, const NetworkAddress* from, const NT_AdminMessage& m) {
    uint8_t out[kNT_PayloadLimit];
    int32_t result = 0;
    const char* banText = nullptr;
    // The first failing test decides the answer, so a banned host learns of the ban and not
    // whether its password was right. The ban test also picks up the text that goes out with the
    // refusal.
    if (!ownIs(s, kNT_Active)) result = kNT_ErrNoAnswer;
    else if (Str_Compare(m.kind, s->kind) != 0) result = kNT_ErrKind;
    else if (s->locked) result = kNT_ErrLocked;
    else if (const int32_t ban = findBan(s, from); ban >= 0) {
        result = kNT_ErrBanned;
        banText = s->banList[ban].text;
    } else if (Str_Compare(m.password, s->password) != 0) result = kNT_ErrPassword;
    if (result != 0) {
        sendRaw(s, from, out, NT_BuildJoinRefused(out, result, banText));
        return;
    }
    // Only the authority hands out slots. Another member that passes the same tests sends the
    // joiner the authority's address instead, and handleJoinReply then repeats the request there.
    if (s->authority != s->ownIndex) {
        if (s->authority < s->slots) sendRaw(s, from, out, NT_BuildJoinRedirect(out, &s->members[s->authority].address));
        return;
    }
    // The slot is only offered here: it is taken when a Ready from this address echoes the check
    // value, so a request with a forged source takes nothing.
    int32_t slot = NT_FindMember(s, from, s->validMask);
    if (slot < 0) {
        for (uint16_t i = 0; i < s->slots && slot < 0; ++i)
            if (!(s->validMask & (1u << i))) slot = i;
    }
    if (slot < 0) {
        sendRaw(s, from, out, NT_BuildJoinRefused(out, kNT_ErrFull, nullptr));
        return;
    }
    NT_AdminMessage r{};
    r.result = 0;
    r.validMask = s->validMask | (1u << slot);
    r.slots = s->slots;
    // The joiner is counted in advance, as in validMask above, unless its slot is already valid
    // and therefore already in memberCount.
    r.memberCount = uint16_t(s->memberCount + ((s->validMask >> slot) & 1 ? 0 : 1));
    r.hostIndex = s->ownIndex;
    r.assignedIndex = uint16_t(slot);
    r.tolerance = s->tolerance;
    r.echoedTime = m.time;
    r.hostTime = NT_SessionTime(s);
    r.passwordStamp = s->passwordStamp;
    std::memcpy(r.identity, s->identity, 16);
    // The check is computed from the joiner's address, request time and public key. handleReady
    // tests the echoed value against the address and key that arrive with the Ready, so nothing
    // about the joiner has to be recorded in the member table at this point.
    r.check = NT_JoinCheck(s, from, m.time, m.publicKey);
    std::memcpy(r.publicKey, s->publicKey, kNT_PublicKeySize);
    Lib_LockGlobal();
    for (uint16_t i = 0; i < s->slots; ++i) NetAddr_Copy(&r.addresses[i], &s->members[i].address);
    // The offered slot's table entry does not hold the joiner yet, so its address is filled in as
    // seen from here.
    NetAddr_Copy(&r.addresses[slot], from);
    Lib_UnlockGlobal();
    sendRaw(s, from, out, NT_BuildJoinReply(out, r));
}

// Sealed with the link key of the joiner's public key, which is all the joiner can open yet; an
// accepting reply carries the session key under the same exchange.
void readyReply(NT_SessionPrivate* s, const NetworkAddress* to, int32_t member, int32_t result,
                const uint8_t* joinerKey) {
    uint8_t link[kNT_KeySize], wrap[kNT_KeySize], wrapped[kNT_KeySize];
    // Without the joiner's public key there is no link key to seal with, so no reply is sent at
    // all. The same holds when the key makes no link.
    if (!joinerKey || !NT_HostLinkKeys(s, joinerKey, link, wrap)) return;
    NT_WrapSessionKey(s->sessionKey, wrap, wrapped);
    uint8_t out[kNT_ReadyReplyKeyedLength];
    const uint32_t n = NT_BuildReadyReply(out, result, s->hasSessionKey ? wrapped : nullptr);
    // A member that still has its slot is addressed by its bit. A joiner that never got one, or
    // has lost it, is reached by bare address, which is why callers pass -1 in that case.
    if (member >= 0 && valid(s, uint32_t(member))) NT_SendPacket(s, 1u << member, out, n, kNT_ClassAdmin, link);
    else NT_SendRaw(s, to, out, n, kNT_ClassAdmin, false, link);
    for (uint8_t* key : {link, wrap, wrapped}) std::memset(key, 0, kNT_KeySize);
}

const uint8_t* joinerKeyOf(const NT_SessionPrivate* s, uint16_t member) {
    return member < s->slots && s->members[member].hasJoinerKey ? s->members[member].joinerKey : nullptr;
}

// This is the second half of the join at the host. A sender that is already a member is at most
// answered again. An unknown one must echo a valid check, and then it gets its slot, its key is
// stored, and it is inserted either at once or after the other members have agreed.
void handleReady(NT_SessionPrivate* s, const NetworkAddress* from, int32_t sender, uint16_t headerFlags,
                 const NT_AdminMessage& m) {
    if (sender >= 0) {
        // Its first reply was lost; the member joined with this very key.
        const uint8_t* key = joinerKeyOf(s, uint16_t(sender));
        if (active(s, uint32_t(sender)) && key && std::memcmp(key, m.publicKey, kNT_PublicKeySize) == 0)
            readyReply(s, from, sender, 0, key);
        return;
    }
    if (s->authority != s->ownIndex || !ownIs(s, kNT_Active) || !NT_JoinCheckValid(s, from, m.check, m.publicKey))
        return;
    // The joiner has already set itself up under the index it was offered and puts that index in
    // the header. Without a sender the value is 0xFFFF, which matches no slot, so the claim below
    // is refused.
    const uint16_t claimed = (headerFlags & kNT_FlagHasSender) ? uint16_t((headerFlags >> kNT_SenderShift) & 0x1F) : 0xFFFF;
    uint16_t slot = 0;
    const LibStatus r = NT_ClaimSlot(s, from, &slot);
    // The claimed slot has to be the one offered. If two joiners were both offered slot 2 and the
    // other was faster, this one gets a different slot or an error; a wrongly numbered slot is
    // given back, and the joiner is told the session is full.
    if (r != kLibErrNone || slot != claimed) {
        if (r == kLibErrNone) NT_DropMember(s, slot, nullptr);
        readyReply(s, from, -1, kNT_ErrFull, m.publicKey);
        return;
    }
    // The key is stored in the member because the reply may go out much later, from completeChange
    // once the others have acknowledged, or again when a repeated Ready shows that the first reply
    // was lost.
    std::memcpy(s->members[slot].joinerKey, m.publicKey, kNT_PublicKeySize);
    s->members[slot].hasJoinerKey = 1;
    if (NT_MemberReady(s, slot) != kLibErrNone) {
        readyReply(s, from, slot, kNT_ErrNotMember, m.publicKey);
        return;
    }
    // With just the host and the joiner there is nobody else to inform, so the insert and the
    // reply happen at once. Otherwise a member change runs first, and its reply flag makes
    // completeChange send the accepting reply after the last acknowledgement.
    if (s->memberCount == 2) {
        NT_InsertAndReport(s, slot, from);
        readyReply(s, from, slot, 0, joinerKeyOf(s, slot));
    } else {
        NT_StartMemberChange(s, slot, from, true);
    }
    NT_SendBanList(s, slot);
}

// ---- Join, at the joiner

void handleJoinReply(NT_SessionPrivate* s, const NetworkAddress* from, const NT_AdminMessage& m) {
    // Until the join is answered, slot 0 holds the address being asked, and a reply from elsewhere
    // is ignored. Result 1 is a redirect, 0 an offer, and other values a refusal that is kept in
    // joinResult.
    if (!ownIs(s, kNT_Joining) || !s->members || !NetAddr_Equal(from, &s->members[0].address)) return;
    if (m.result == 1) {
        Lib_LockGlobal();
        NetAddr_Copy(&s->members[0].address, &m.addresses[0]);
        Lib_UnlockGlobal();
        NT_SendJoinRequest(s);
        return;
    }
    if (m.result != 0) {
        NT_DropMember(s, s->joinTarget, nullptr);
        NT_DropMember(s, s->ownIndex, nullptr);
        if (m.result == kNT_ErrBanned) NT_NoteBanText(m.banText);
        s->joinResult = m.result;
        return;
    }
    // The member table was allocated beforehand, so an offer with more slots than it holds is
    // dropped. So is one that gives us the host's own index.
    if (m.slots > s->allocatedSlots || m.assignedIndex == m.hostIndex) return;
    if (!NT_JoinerLinkKeys(s, m.publicKey)) return;  // a host key that makes no link: no join
    const uint32_t now = NT_SessionTime(s);
    Lib_LockGlobal();
    // The host becomes the join target under its own index; its address is the one we reached.
    NetworkAddress host, self;
    // Both addresses go through locals because the indexes may overlap. If hostIndex equals our
    // present ownIndex, writing the host's address in place would destroy our own before it was
    // copied to assignedIndex.
    NetAddr_Copy(&host, &s->members[0].address);
    NetAddr_Copy(&self, &s->members[s->ownIndex].address);
    NetAddr_Copy(&s->members[m.hostIndex].address, &host);
    NetAddr_Copy(&s->members[m.assignedIndex].address, &self);
    NT_SetUpMembers(s, m.validMask, m.slots, m.assignedIndex, m.hostIndex, kNT_Ready, m.addresses);
    for (uint16_t i = 0; i < m.slots; ++i) {
        if (i == m.assignedIndex || !(m.validMask & (1u << i))) continue;
        NetworkAddress a;
        // The address is copied out first, since NT_InitMember is given it while working on the
        // very entry it came from.
        NetAddr_Copy(&a, &s->members[i].address);
        NT_InitMember(s, i, &a, false);
    }
    Lib_UnlockGlobal();
    NT_SessionSetTolerance(s, &m.tolerance);
    std::memcpy(s->identity, m.identity, 16);
    // The echoed request time, the arrival time and the host's time together make the first clock
    // sample, so the joiner starts out on the host's session time.
    NT_FollowClock(s, m.hostIndex, true, kNT_WindowTransaction, m.echoedTime, now, m.hostTime);
    s->lastTime = 0;
    s->passwordStamp = m.passwordStamp;
    s->joinCheck = m.check;
    (void)now;
}

void handleReadyReply(NT_SessionPrivate* s, int32_t sender, const NT_AdminMessage& m) {
    // Counts only while our Ready is waiting for an answer, and only from the member we are
    // joining through. A repeated reply after the join has completed therefore does nothing.
    if (!ownIs(s, kNT_Ready) || sender != s->joinTarget) return;
    if (m.result == 0) {
        // An acceptance without a wrapped session key is ignored, and the state stays at Ready.
        // NT_OwnReady must come after NT_SetSessionKey, so that the member does not become active
        // without the key.
        if (!m.hasWrappedKey) return;
        uint8_t key[kNT_KeySize];
        // The same function wraps at the host and unwraps here, with the wrap key that belongs to
        // this exchange.
        NT_WrapSessionKey(m.wrappedKey, s->wrapKey, key);
        NT_SetSessionKey(s, key);
        std::memset(key, 0, sizeof key);
        NT_OwnReady(s);
        return;
    }
    for (uint16_t i = 0; i < s->slots; ++i)
        if (valid(s, i)) NT_DropMember(s, i, nullptr);
    s->joinResult = m.result;
}

// ---- Member changes

void stepChange(NT_SessionPrivate* s, uint16_t member);

// Runs when nobody is left to ask. An address in the change means the member is inserted, an empty
// one means it is removed. The entry is copied and cleared first, because the insert and remove
// deliver events, and the address is still needed for the reply afterwards.
void completeChange(NT_SessionPrivate* s, uint16_t member) {
    NT_MemberChange c = s->changes[member];
    s->changes[member] = NT_MemberChange{};
    if (!NetAddr_IsEmpty(&c.address)) {
        NT_InsertAndReport(s, member, &c.address);
        if (c.reply) readyReply(s, &c.address, member, 0, joinerKeyOf(s, member));
    } else {
        NT_RemoveAndReport(s, member);
    }
}

// Members are asked one at a time, lowest index first. With pending 0b1100 member 2 gets the
// Change; its ack leaves 0b1000 and member 3 is asked; the next ack leaves 0 and the change
// completes. Masking with validMask drops members that have gone in the meantime, so the change
// does not wait for them.
void stepChange(NT_SessionPrivate* s, uint16_t member) {
    NT_MemberChange* c = &s->changes[member];
    c->pending &= s->validMask;
    if (c->pending == 0) {
        completeChange(s, member);
        return;
    }
    uint16_t to = 0;
    while (!(c->pending & (1u << to))) ++to;
    uint8_t out[kNT_PayloadLimit];
    const uint32_t n = NT_BuildChange(out, c->start, member, &c->address);
    // A request that could not be sent is only marked here. NT_MemberChangeTimeouts comes back to
    // it when the pool has buffers again.
    c->resend = NT_SendRequest(s, to, out, n, kNT_ClassAdmin) != kLibErrNone;
}

void handleChange(NT_SessionPrivate* s, NetDatagramBuffer* b, int32_t sender, const NT_AdminMessage& m) {
    // Nobody may insert or remove us through a Change; our own departure goes through Leave and
    // Removed.
    if (sender != s->authority || m.member >= s->slots || m.member == s->ownIndex) {
        NT_FreeBuffer(s, b);
        return;
    }
    if (!NetAddr_IsEmpty(&m.address)) {
        // An insert into a slot that is still taken removes the old holder first, so the
        // application sees a member leave before the next one joins under the same index.
        if (valid(s, m.member)) NT_RemoveAndReport(s, m.member);
        NT_InsertAndReport(s, m.member, &m.address);
    } else if (valid(s, m.member)) {
        NT_RemoveAndReport(s, m.member);
    }
    // The insert and remove above deliver events, after which the member table may be gone. This
    // file tests s->members again after such calls, and then frees the buffer instead of answering
    // with it.
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t out[12];
    answer(s, b, uint16_t(sender), kNT_Req, out, NT_BuildChangeAck(out, m.time, m.member));
}

void handleChangeAck(NT_SessionPrivate* s, int32_t sender, const NT_AdminMessage& m) {
    if (!ownIs(s, kNT_Active) || !active(s, uint32_t(sender)) || m.member >= s->slots) return;
    NT_MemberChange* c = &s->changes[m.member];
    // The ack echoes the start time of the change it belongs to, so a late one from an earlier
    // change of the same slot is ignored. A start of 0 means no change is running; without that
    // test an ack carrying time 0 would match an idle entry.
    if (c->start == 0 || c->start != m.time) return;
    c->pending &= ~(1u << sender) & s->validMask;
    stepChange(s, m.member);
}

// ---- Leaving

void handleLeave(NT_SessionPrivate* s, NetDatagramBuffer* b, int32_t sender, uint16_t kind, const NT_AdminMessage& m) {
    // Copied now, because the buffer is either freed or turned into the answer before the address
    // is used.
    const NetworkAddress from = b->address;
    if (m.member >= s->slots) {
        NT_FreeBuffer(s, b);
        return;
    }
    const uint16_t index = m.member;
    // A Leave that names us means we have been put out, and one that names the authority ends the
    // session for us as well. Both lead to NT_DropOut, which removes every other member.
    if (index == s->ownIndex || index == s->authority) {
        NT_FreeBuffer(s, b);
        NT_DropOut(s);
        return;
    }
    // A Leave may arrive more than once. If a removal of this member is already running, starting
    // it again would reset its pending mask and ask everybody from the beginning.
    const bool removing = s->changes[index].start != 0 && NetAddr_IsEmpty(&s->changes[index].address);
    if (!removing && active(s, index)) {
        // The authority has the others acknowledge the removal before it takes effect. Other
        // members simply remove the leaver at once.
        if (s->authority == s->ownIndex) NT_StartMemberChange(s, index, nullptr, false);
        else NT_RemoveAndReport(s, index);
    }
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t out[8];
    NT_BuildIndex(out, kNT_Removed, index);
    // The sender is tested again because the removal may just have dropped it. With nobody else to
    // ask, the change completes inside NT_StartMemberChange; the leaver then has no slot for a
    // response and gets Removed at its bare address.
    if (kind == kNT_Req && valid(s, uint32_t(sender))) {
        answer(s, b, uint16_t(sender), kind, out, 8);
    } else {
        NT_FreeBuffer(s, b);
        sendRaw(s, &from, out, 8);
    }
}

void handleRemoved(NT_SessionPrivate* s, int32_t sender, const NT_AdminMessage& m) {
    if (m.member >= s->slots) return;
    if (m.member == s->ownIndex) {
        // Our own removal is accepted only as the answer to a Leave we sent, that is while we are
        // in the Leaving state, and only from a known member.
        if (ownIs(s, kNT_Leaving) && sender >= 0) NT_DropMember(s, s->ownIndex, nullptr);
        return;
    }
    if (sender == s->authority && active(s, m.member)) NT_RemoveAndReport(s, m.member);
}

// ---- Ping

void handlePing(NT_SessionPrivate* s, NetDatagramBuffer* b, uint16_t sender, uint16_t kind, const NT_AdminMessage& m,
                uint32_t now) {
    NT_Member* member = &s->members[sender];
    // A ping is returned with one of our own, so both ends measure the link. The outstanding flag
    // stops the two from pinging each other without end: the member that pinged first still has
    // its ping open and does not send another.
    if (!(member->flags & kNT_MemberPingOutstanding) && active(s, sender)) NT_SendPing(s, sender, true);
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t pong[12];
    // The pong returns the pinger's time unchanged and adds ours. The first gives the round trip,
    // the second lets the pinger follow our clock.
    NT_BuildTimes(pong, kNT_Pong, m.time, now);
    if (kind == kNT_Req) {
        answer(s, b, sender, kind, pong, 12);
    } else {
        NT_FreeBuffer(s, b);
        sendPacket(s, 1u << sender, pong, 12);
    }
}

void handlePong(NT_SessionPrivate* s, uint16_t sender, uint16_t kind, const NT_AdminMessage& m, uint32_t now) {
    // A ping sent at 1000 whose pong arrives at 1080 gives 80. Negative trips, trips over 4999 and
    // a zero time are dropped before they can touch the statistics or the clock.
    const int32_t rtt = NT_TimeDiff(now, m.time);
    if (m.time == 0 || rtt < 0 || rtt > 4999) return;
    NT_Member* member = &s->members[sender];
    const bool reliable = kind == kNT_Resp;
    // Only a pong that answers an open ping may move the clock, and only when it comes from an
    // authority other than ourselves. When the last open ping is answered, the deadline is lifted.
    if (member->pingsOutstanding > 0) {
        if (--member->pingsOutstanding == 0) {
            member->pingDeadline = 0;
            member->flags &= ~kNT_MemberPingOutstanding;
        }
        if (sender == s->authority && sender != s->ownIndex)
            NT_FollowClock(s, sender, false, reliable ? kNT_WindowTransaction : kNT_WindowLink, m.time, now, m.time2);
    }
    // Only unreliable pongs add a link sample here; the round trip of a reliable one goes to the
    // clock alone.
    if (!reliable) {
        NT_AddRttSample(&s->stats, kNT_WindowLink, uint32_t(rtt));
        NT_AddRttSample(&member->stats, kNT_WindowLink, uint32_t(rtt));
    }
}

// ---- Password, lock and ban list

void handlePassword(NT_SessionPrivate* s, NetDatagramBuffer* b, uint16_t sender, const NT_AdminMessage& m) {
    // The stamps are compared by signed difference, so the order survives the wrap of the clock:
    // after 0xFFFFFFF0 a stamp of 0x10 is 32 later and counts as newer. A repeat with an equal
    // stamp changes nothing but is still acknowledged below, so the sender can stop waiting.
    if (sender == s->authority && (s->passwordStamp == 0 || int32_t(m.time - s->passwordStamp) > 0)) {
        Str_CopyN(s->password, m.password, sizeof s->password);
        s->passwordStamp = m.time;
        s->passwordChanger = sender;
        s->passwordAcksPending = 0;
        NT_DeliverEvent(s, kNT_EventPassword, sender);
    }
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t out[8];
    answer(s, b, sender, kNT_Req, out, NT_BuildSimple(out, kNT_PasswordAck, m.time));
}

void handleLock(NT_SessionPrivate* s, NetDatagramBuffer* b, uint16_t sender, const NT_AdminMessage& m) {
    // Any member may change the lock, and the newest stamp wins, compared by signed difference as
    // for the password. Clearing the pending acks ends the wait for an older change of our own.
    if (s->lockStamp == 0 || int32_t(m.time - s->lockStamp) > 0) {
        s->locked = m.flag;
        s->lockStamp = m.time;
        s->lockChanger = sender;
        s->lockAcksPending = 0;
        NT_DeliverEvent(s, kNT_EventLock, sender);
    }
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t out[8];
    answer(s, b, sender, kNT_Req, out, NT_BuildSimple(out, kNT_LockAck, m.time));
}

// The flag byte holds the member index in its low five bits, 0x20 for a subnet and 0x40 for
// adding; without 0x40 the entry is taken off the list. Addresses are brought to the form findBan
// compares, a broadcast address for a subnet or a bare host for a single IP address.
void storeBan(NT_SessionPrivate* s, const NT_BanWireEntry& e) {
    NetworkAddress address;
    NetAddr_Copy(&address, &e.address);
    const bool subnet = (e.flags & 0x20) != 0;
    if (subnet) {
        NetAddr_MakeBroadcast(&address, &address);
    } else if (NetAddr_GetFamily(&address) == kNetFamilyIP) {
        uint32_t host = 0;
        NetAddr_GetIP(&address, nullptr, &host);
        NetAddr_MakeIP(&address, 0, host);
    }
    if (NetAddr_IsEmpty(&address)) return;
    const uint16_t index = e.flags & 0x1F;
    int32_t found = -1;
    for (uint32_t i = 0; i < kNT_BanListSize && found < 0; ++i) {
        const NT_BanEntry& b = s->banList[i];
        if (NetAddr_IsEmpty(&b.address)) continue;
        // A single address also counts as found when a listed subnet covers it.
        if (NetAddr_Equal(&b.address, &address) || (b.subnet && NetAddr_IsBroadcastFor(&b.address, &address)))
            found = int32_t(i);
    }
    if (e.flags & 0x40) {
        NT_BanEntry* slot = nullptr;
        if (found >= 0) {
            NT_BanEntry* old = &s->banList[found];
            // An entry is replaced only when a subnet takes the place of a single address. A
            // repeated ban, or one that a listed subnet already covers, leaves the list as it is.
            if (old->subnet || !subnet) return;
            slot = old;
        } else {
            for (NT_BanEntry& b : s->banList)
                if (!slot && NetAddr_IsEmpty(&b.address)) slot = &b;
            if (!slot) return;  // a full list takes nothing more
        }
        // Our own index or one outside the slots stands for no member and is stored as -1.
        // NT_SendBanList relies on this when it sends an entry that has no member.
        slot->member = index == s->ownIndex || index >= s->slots ? int16_t(-1) : int16_t(index);
        slot->subnet = subnet;
        NetAddr_Copy(&slot->address, &address);
        Str_CopyN(slot->text, e.text, sizeof slot->text);
    } else if (found >= 0) {
        // The later entries move down one place to close the gap, and the freed last entry is
        // cleared so that it is not listed twice.
        for (uint32_t i = uint32_t(found); i + 1 < kNT_BanListSize; ++i) s->banList[i] = s->banList[i + 1];
        s->banList[kNT_BanListSize - 1] = NT_BanEntry{};
    }
}

void handleBanList(NT_SessionPrivate* s, NetDatagramBuffer* b, uint16_t sender, const NT_AdminMessage& m) {
    if (sender == s->authority) {
        bool ended = false;
        uint32_t at = 0;
        Lib_LockGlobal();
        for (;;) {
            NT_BanWireEntry e{};
            bool end = false;
            if (!NT_ReadBanEntry(m.body, m.bodyLength, &at, &e, &end)) {
                // A long list comes in several requests, and only the last one carries the end
                // mark. Reaching the end of the body therefore means more may follow, and the
                // event waits, so the application hears of the list once and not once per message.
                ended = at < m.bodyLength;  // a bad entry ends the list; running out does not
                break;
            }
            if (end) {
                ended = true;
                break;
            }
            storeBan(s, e);
        }
        Lib_UnlockGlobal();
        if (ended) NT_DeliverEvent(s, kNT_EventBanList, sender);
    }
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t out[8];
    answer(s, b, sender, kNT_Req, out, NT_BuildSimple(out, kNT_BanListAck, 0));
}

// ---- Address probes

void sendProbePair(NT_SessionPrivate* s, uint16_t member, uint32_t now) {
    // Sends one probe to the address in use and one to the address the member seems to have moved
    // to, both with the history entry's lastUse. The ack must bring that value back, which ties it
    // to this entry.
    NT_Member* m = &s->members[member];
    if (m->historyIndex >= kNT_AddressHistorySize) return;
    const NT_AddressEntry& e = s->history[m->historyIndex];
    if (e.member != member || e.lastUse == 0) {  // the entry names someone else now
        m->probeTime = 0;
        return;
    }
    uint8_t out[kNT_PayloadLimit];
    NetworkAddress current, moved;
    NetAddr_Copy(&current, &m->address);
    NetAddr_Copy(&moved, &e.address);
    const LibStatus a = sendRaw(s, &current, out, NT_BuildAddressProbe(out, e.lastUse, false, &current));
    const LibStatus b = sendRaw(s, &moved, out, NT_BuildAddressProbe(out, e.lastUse, true, &moved));
    // The time is moved on only when both probes went out. After a failure it stays as it was, so
    // NT_RepeatAddressProbe does not wait a fresh interval for a pair that was never complete.
    if (a == kLibErrNone && b == kLibErrNone && s->members) s->members[member].probeTime = now;
}

void handleAddressProbe(NT_SessionPrivate* s, uint16_t prober, const NT_AdminMessage& m) {
    NT_Member* own = &s->members[s->ownIndex];
    Lib_LockGlobal();
    bool listed = false;
    for (const NetworkAddress& a : own->recentAddresses) listed = listed || NetAddr_Equal(&a, &m.address);
    if (!listed) {
        // The newest address goes in front and the oldest falls off the end. An address already in
        // the list does not move, so repeated probes do not push the others out.
        for (uint32_t i = kNT_RecentAddresses - 1; i > 0; --i) own->recentAddresses[i] = own->recentAddresses[i - 1];
        NetAddr_Copy(&own->recentAddresses[0], &m.address);
    }
    Lib_UnlockGlobal();
    if (NT_gTrackerHooks.addressChanged) NT_gTrackerHooks.addressChanged(s->endpoint);
    NT_DeliverEvent(s, kNT_EventAddress, s->ownIndex);
    if (!s->members) return;
    // A packet names its sender: the prober knows it by that even at an address not yet proven.
    uint8_t out[kNT_PayloadLimit];
    sendPacket(s, 1u << prober, out, NT_BuildAddressAck(out, m.time, &m.address));
}

// The ack carries the session key's seal, so it is the member's own: it proves the address it
// came from. A router that still forwards the old port brings both probes to the member, whose
// answers then come from the new port; an answer from the current address only says that it
// still works, and the probe runs on until the new address answers or its time is up.
void handleAddressAck(NT_SessionPrivate* s, uint16_t sender, const NetworkAddress* from, const NT_AdminMessage& m,
                      uint32_t now) {
    NT_Member* member = &s->members[sender];
    if (member->probeTime == 0 || member->historyIndex >= kNT_AddressHistorySize) return;
    NT_AddressEntry* e = &s->history[member->historyIndex];
    if (e->member != sender) {  // the entry names someone else now
        member->probeTime = 0;
        return;
    }
    // An ack for an earlier use of the history entry carries another lastUse and is ignored.
    if (e->lastUse != m.time) return;
    Lib_LockGlobal();
    const bool fromMoved = NetAddr_Equal(from, &e->address);
    const bool echoesMoved = NetAddr_Equal(&m.address, &e->address);
    Lib_UnlockGlobal();
    // Either sign is enough: the ack came from the new address, or it answers the probe that was
    // sent there. An ack that shows neither concerns the current address and leaves the probe
    // running.
    if (!fromMoved && !echoesMoved) return;
    NT_ProveAddress(s, sender, now);
    member->probeTime = 0;
    NT_DeliverEvent(s, kNT_EventAddress, sender);
}

// ---- Relay through the authority

// The inner datagram of a Relay: at least a header whose length word is its size and whose
// sender is the originator.
bool innerValid(const NT_AdminMessage& m, uint16_t* kind, uint16_t* id) {
    if (m.bodyLength < kNT_HeaderSize || m.bodyLength > kNT_DatagramLimit) return false;
    if ((NT_Get16(m.body + kNT_OffsetLength) & kNT_LengthMask) != m.bodyLength) return false;
    const uint16_t flags = NT_Get16(m.body + kNT_OffsetFlags);
    if (!(flags & kNT_FlagHasSender) || ((flags >> kNT_SenderShift) & 0x1F) != m.member) return false;
    *kind = flags & kNT_FlagKindMask;
    *id = NT_Get16(m.body + kNT_OffsetId);
    return true;
}

// Hands the inner datagram to the receive path as if the originator had sent it.
void deliverInner(NT_SessionPrivate* s, const NT_AdminMessage& m, uint32_t now) {
    NetDatagramBuffer* b = NT_TakeRawBuffer(s);
    // Without a free buffer the datagram is dropped here, as if it had been lost on the way.
    if (!b) return;
    std::memcpy(NetBuffer_Data(b), m.body, m.bodyLength);
    b->length = m.bodyLength;
    // A Relay carries its inner datagram unscrambled so that the authority can read the header.
    // The receive path is given the scrambled form, so the bytes are scrambled again, and the
    // address is set to the originator's and not the relaying member's.
    NT_Scramble(NetBuffer_Data(b), uint16_t(b->length), true);
    NetAddr_Copy(&b->address, &s->members[m.member].address);
    NT_Receive(s, b, now, true);
}

// The mask is narrowed to the one receiver, so a member that gets the forwarded Relay finds only
// its own bit in it.
LibStatus relayOn(NT_SessionPrivate* s, uint16_t to, const NT_AdminMessage& m, bool reliable) {
    uint8_t out[kNT_PayloadLimit];
    const uint32_t n = NT_BuildRelay(out, m.member, 1u << to, m.body, m.bodyLength);
    return reliable ? NT_SendRequest(s, to, out, n, kNT_ClassAdmin) : sendPacket(s, 1u << to, out, n);
}

void handleRelay(NT_SessionPrivate* s, NetDatagramBuffer* b, uint16_t sender, uint16_t kind, const NT_AdminMessage& m,
                 uint32_t now) {
    uint16_t innerKind = 0, innerId = 0;
    const bool inner = innerValid(m, &innerKind, &innerId) && valid(s, m.member) && m.member != s->ownIndex;
    const uint32_t self = 1u << s->ownIndex;
    if (kind != kNT_Req) {
        if (inner && innerKind == kNT_Pkt) {
            // The authority passes an unreliable datagram on to each active member in the mask,
            // leaving out itself, the originator and the member it came from. Its own copy is
            // delivered afterwards if its bit is set.
            if (s->authority == s->ownIndex)
                for (uint16_t d = 0; d < s->slots; ++d)
                    if ((m.mask & (1u << d)) && active(s, d) && d != s->ownIndex && d != m.member && d != sender)
                        relayOn(s, d, m, false);
            if (s->members && (m.mask & self)) deliverInner(s, m, now);
        }
        NT_FreeBuffer(s, b);
        return;
    }
    uint8_t out[16];
    if (!inner || (innerKind != kNT_Req && innerKind != kNT_Resp)) {
        // Even an unusable Relay request is answered, with an empty response, so the sender's
        // request is completed.
        answer(s, b, sender, kind, out, 0);
        return;
    }
    uint32_t forwarded = 0;
    uint16_t relayNumber = 0;
    bool failed = false;
    if (m.mask & self) {
        deliverInner(s, m, now);
        forwarded = self;
    } else {
        const uint32_t others = m.mask & ~self;
        // Clearing the lowest set bit leaves 0 only when there was one bit: 0b0100 & 0b0011 is 0,
        // but 0b0110 & 0b0101 is 0b0100. A reliable datagram has a single receiver, so several
        // bits count as a failed forward.
        const bool one = others != 0 && (others & (others - 1)) == 0;
        uint16_t d = 0;
        while (one && !(others & (1u << d))) ++d;
        const NT_MemberChange& c = s->changes[d < 32 ? d : 0];
        // A member that is not active yet can still be reached while it is being added, provided
        // the change does not owe it a ready reply.
        const bool reachable = one && d < s->slots &&
                               (active(s, d) || (valid(s, d) && c.start != 0 && !NetAddr_IsEmpty(&c.address) && !c.reply));
        if (reachable && relayOn(s, d, m, true) == kLibErrNone) {
            forwarded = 1u << d;
            // Noted before relayNumber is read below, so the result already covers this response.
            // The originator takes the number as proof of how far its responses to this member
            // have got.
            if (innerKind == kNT_Resp) s->members[d].relayNumber[m.member] = innerId;
        } else {
            failed = true;
        }
        if (s->members && one && d < s->slots) relayNumber = s->members[d].relayNumber[m.member];
    }
    if (!s->members) {
        NT_FreeBuffer(s, b);
        return;
    }
    // On failure the inner kind and id go back to the originator, which then finds the held
    // datagram and sends it directly. On success both are 0.
    answer(s, b, sender, kind, out,
           NT_BuildRelayResult(out, forwarded, failed ? innerKind : 0, failed ? innerId : 0, relayNumber));
}

void handleRelayResult(NT_SessionPrivate* s, const NT_AdminMessage& m, uint32_t now) {
    const uint32_t forwarded = m.mask & s->activeMask & ~(1u << s->ownIndex);
    if (forwarded != 0 && m.relayNumber != 0) {
        uint16_t lowest = 0;
        while (!(forwarded & (1u << lowest))) ++lowest;
        NT_Member* to = &s->members[lowest];
        // The wire carries only the low 16 bits of the id; they are extended to the full id
        // nearest to what this member has already acknowledged.
        const uint32_t acked = NT_ExtendId(m.relayNumber, to->ackedResponseId);
        // The id must lie beyond the last one acknowledged and not beyond the last request
        // received from this member, since a response bears the id of the request it answers. An
        // old or impossible number frees nothing.
        if (int32_t(acked - to->ackedResponseId) > 0 && int32_t(acked - to->lastRecvRequestId) <= 0) {
            to->ackedResponseId = acked;
            to->lastAck = now;
            LibQueue waiting{};
            // The queue is emptied into a local one and refilled with what is kept, which
            // preserves the order. With acked at 7, responses 5 and 7 are freed and 8 goes back.
            Queue_MoveAll(&waiting, &to->outgoingResponses);
            while (LibQueueElement* e = Queue_Dequeue(&waiting)) {
                auto* r = NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e));
                if (int32_t(NT_GetBufferInfo(r)->id - acked) <= 0) NT_FreeBuffer(s, r);
                else Queue_Enqueue(&to->outgoingResponses, e);
            }
        }
    }
    if (m.innerId == 0 || (m.innerKind != kNT_Req && m.innerKind != kNT_Resp)) return;
    // Forwarding failed: the held datagram goes out directly.
    for (uint16_t i = 0; i < s->slots; ++i) {
        if (!valid(s, i) || i == s->ownIndex) continue;
        LibQueue* q = m.innerKind == kNT_Req ? &s->members[i].outgoingRequests : &s->members[i].outgoingResponses;
        LibQueue all{};
        Queue_MoveAll(&all, q);
        NetDatagramBuffer* retry = nullptr;
        while (LibQueueElement* e = Queue_Dequeue(&all)) {
            auto* r = NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e));
            NT_BufferInfo* info = NT_GetBufferInfo(r);
            // Only a held datagram qualifies, compared by the 16 bits the result carries. The
            // first match is left out of the queue, because NT_Transmit is handed it below with
            // the held mark removed.
            if (!retry && (info->state & kNT_BufferHeld) && uint16_t(info->id) == m.innerId) retry = r;
            else Queue_Enqueue(q, e);
        }
        if (retry) {
            NT_GetBufferInfo(retry)->state &= ~kNT_BufferHeld;
            NT_Transmit(s, retry, i);
            return;
        }
    }
}

}  // namespace

// ---- Dispatch

void NT_AdminReceive(NT_SessionPrivate* s, NetDatagramBuffer* b, int32_t sender, uint16_t kind, uint32_t now) {
    const Payload p = payloadOf(b);
    NT_AdminMessage m;
    if (!s->members || !NT_ParseAdmin(p.bytes, p.length, kind, &m)) {
        NT_FreeBuffer(s, b);
        return;
    }
    const NetworkAddress from = b->address;
    const uint16_t headerFlags = NT_GetBufferInfo(b)->flags;
    const bool known = sender >= 0 && valid(s, uint32_t(sender));
    // These four types may come from somebody who is not a member yet, or no longer is. The types
    // after the known test need a valid sender, because their handlers use it as an index.
    switch (m.type) {
        case kNT_JoinRequest: NT_FreeBuffer(s, b); handleJoinRequest(s, &from, m); return;
        case kNT_JoinReply: NT_FreeBuffer(s, b); handleJoinReply(s, &from, m); return;
        case kNT_ReadyMessage: NT_FreeBuffer(s, b); handleReady(s, &from, known ? sender : -1, headerFlags, m); return;
        case kNT_Removed:
            NT_FreeBuffer(s, b);
            handleRemoved(s, known ? sender : -1, m);
            return;
        default: break;
    }
    if (!known) {
        NT_FreeBuffer(s, b);
        return;
    }
    const uint16_t who = uint16_t(sender);
    switch (m.type) {
        case kNT_ReadyReply: NT_FreeBuffer(s, b); handleReadyReply(s, sender, m); return;
        case kNT_Leave: handleLeave(s, b, sender, kind, m); return;
        case kNT_Change: handleChange(s, b, sender, m); return;
        case kNT_ChangeAck: NT_FreeBuffer(s, b); handleChangeAck(s, sender, m); return;
        case kNT_Ping: handlePing(s, b, who, kind, m, now); return;
        case kNT_Pong: NT_FreeBuffer(s, b); handlePong(s, who, kind, m, now); return;
        case kNT_Password: handlePassword(s, b, who, m); return;
        case kNT_PasswordAck:
            NT_FreeBuffer(s, b);
            // An ack of an older password change carries another stamp and must not clear a bit of
            // the current one.
            if (m.time == s->passwordStamp) Lib_AtomicClearBit(&s->passwordAcksPending, who);
            return;
        case kNT_BanList: handleBanList(s, b, who, m); return;
        case kNT_BanListAck: NT_FreeBuffer(s, b); return;
        case kNT_Lock: handleLock(s, b, who, m); return;
        case kNT_LockAck:
            NT_FreeBuffer(s, b);
            if (m.time == s->lockStamp) Lib_AtomicClearBit(&s->lockAcksPending, who);
            return;
        case kNT_ResendRequest:
            NT_FreeBuffer(s, b);
            NT_HandleResendRequest(s, who, m.base, m.mask, m.flag, now);
            return;
        case kNT_AddressProbe: NT_FreeBuffer(s, b); handleAddressProbe(s, who, m); return;
        case kNT_AddressAck: NT_FreeBuffer(s, b); handleAddressAck(s, who, &from, m, now); return;
        case kNT_Relay: handleRelay(s, b, who, kind, m, now); return;
        case kNT_RelayResult:
            NT_FreeBuffer(s, b);
            if (kind == kNT_Resp) handleRelayResult(s, m, now);
            return;
        default: NT_FreeBuffer(s, b); return;
    }
}

// ---- Sending

LibStatus NT_SendJoinRequest(NT_SessionPrivate* s) {
    uint8_t out[kNT_JoinRequestLength];
    const uint32_t n = NT_BuildJoinRequest(out, NT_SessionTime(s), s->kind, s->password, s->publicKey);
    // While joining, slot 0 holds the address to ask. handleJoinReply overwrites it on a redirect
    // and calls this again.
    return sendRaw(s, &s->members[0].address, out, n);
}

LibStatus NT_SendReady(NT_SessionPrivate* s) {
    if (!s->hasLinkKey) return kLibErrState;
    uint8_t out[kNT_ReadyLength];
    const uint32_t n = NT_BuildReady(out, s->joinCheck, s->publicKey);
    // The session key arrives only with the reply to this message, so the Ready is sealed with the
    // link key that the host's public key gave.
    return NT_SendPacket(s, 1u << s->joinTarget, out, n, kNT_ClassAdmin, s->linkKey);
}

LibStatus NT_SendPing(NT_SessionPrivate* s, uint16_t member, bool reliable) {
    const uint32_t now = NT_SessionTime(s);
    uint8_t ping[12];
    NT_BuildTimes(ping, kNT_Ping, now, 0);
    // The ping is marked before it is sent, so that its pong finds it outstanding.
    NT_MarkPing(s, member, reliable, now);
    return reliable ? NT_SendRequest(s, member, ping, sizeof ping, kNT_ClassAdmin) : sendPacket(s, 1u << member, ping, 12);
}

LibStatus NT_SendResendRequest(NT_SessionPrivate* s, uint16_t member, uint32_t base, uint32_t missing, uint8_t which) {
    uint8_t out[16];
    return sendPacket(s, 1u << member, out, NT_BuildResendRequest(out, base, missing, which));
}

LibStatus NT_SendLeave(NT_SessionPrivate* s, uint32_t mask, uint16_t member) {
    uint8_t out[8];
    return sendPacket(s, mask, out, NT_BuildIndex(out, kNT_Leave, member));
}

// Packs the list into as many requests as it needs, each starting with a 4-byte head. The outer
// loop goes on until the last entry is packed or a send fails.
void NT_SendBanList(NT_SessionPrivate* s, uint16_t member) {
    bool any = false;
    for (const NT_BanEntry& e : s->banList) any = any || !NetAddr_IsEmpty(&e.address);
    if (!any) return;  // nothing to forward: the new member's own list is empty too
    uint8_t out[kNT_PayloadLimit];
    uint32_t next = 0;
    for (;;) {
        uint32_t at = 4;
        NT_Put16(out, kNT_BanList);
        NT_Put16(out + 2, 0);
        while (next < kNT_BanListSize) {
            const NT_BanEntry& e = s->banList[next];
            if (NetAddr_IsEmpty(&e.address)) {
                ++next;
                continue;
            }
            const uint32_t textLength = uint32_t(strnlen(e.text, sizeof e.text - 1));
            const uint32_t size = 1 + NT_WireAddressSize(&e.address) + textLength + 1;
            // The comparison keeps the body at least one byte under the limit, which leaves room
            // for the closing 0x80 byte when this turns out to be the last message.
            if (at - 4 + size >= kNT_BanMessageLimit) break;
            // An entry without a member is sent with the receiver's own index, which storeBan
            // there turns back into -1.
            const uint16_t index = e.member < 0 ? member : uint16_t(e.member);
            // A subnet ban on member 3 gives 0x40 | 0x20 | 3, which is 0x63.
            out[at++] = uint8_t(0x40 | (e.subnet ? 0x20 : 0) | (index & 0x1F));
            at += NT_WriteWireAddress(out + at, &e.address);
            std::memcpy(out + at, e.text, textLength);
            out[at + textLength] = 0;
            at += textLength + 1;
            ++next;
        }
        const bool last = next >= kNT_BanListSize;
        if (last) out[at++] = 0x80;
        if (NT_SendRequest(s, member, out, at, kNT_ClassAdmin) != kLibErrNone || last) return;
    }
}

// A null address starts a removal, any other an insert. With validMask 0b1111, own index 0 and
// member 3 the pending mask is 0b0110. If nobody is left to ask, the change completes before this
// returns. A change already running for the slot is overwritten.
void NT_StartMemberChange(NT_SessionPrivate* s, uint16_t member, const NetworkAddress* address, bool reply) {
    if (member >= s->slots) return;
    NT_MemberChange* c = &s->changes[member];
    *c = NT_MemberChange{};
    c->start = NT_SessionTime(s);
    c->reply = reply;
    c->pending = s->validMask & ~(1u << s->ownIndex) & ~(1u << member);
    if (address) NetAddr_Copy(&c->address, address);
    stepChange(s, member);
}

bool NT_MemberChangeRunning(const NT_SessionPrivate* s) {
    for (const NT_MemberChange& c : s->changes)
        if (c.start != 0) return true;
    return false;
}

void NT_MemberChangeTimeouts(NT_SessionPrivate* s, uint32_t now) {
    for (uint16_t i = 0; i < s->slots && s->members; ++i) {
        NT_MemberChange* c = &s->changes[i];
        if (c->start == 0) continue;
        // After 5000 without all acks the two kinds end differently. A failed insert is undone:
        // everyone is told to drop the member, and the joiner is refused if it is owed a reply. A
        // removal goes through anyway, with a Leave to those who have not acknowledged it.
        if (NT_TimeDiff(now, c->start) > 5000) {
            const NT_MemberChange failed = *c;
            *c = NT_MemberChange{};
            if (!NetAddr_IsEmpty(&failed.address)) {
                uint8_t joinerKey[kNT_KeySize] = {};
                // The key is copied before NT_DropMember gives up the slot, because the refusal
                // still has to be sealed with it. The reply then goes to the bare address.
                const bool keyed = joinerKeyOf(s, i) != nullptr;
                if (keyed) std::memcpy(joinerKey, s->members[i].joinerKey, kNT_KeySize);
                NT_SendLeave(s, othersMask(s), i);
                NT_DropMember(s, i, nullptr);
                if (failed.reply && keyed) readyReply(s, &failed.address, -1, kNT_ErrJoinBroken, joinerKey);
            } else {
                NT_SendLeave(s, failed.pending & s->validMask, i);
                NT_RemoveAndReport(s, i);
            }
        } else if (c->resend && !Queue_IsEmpty(&s->pool)) {
            stepChange(s, i);
        }
    }
}

void NT_InsertAndReport(NT_SessionPrivate* s, uint16_t member, const NetworkAddress* address) {
    if (NT_InsertMember(s, member, address) != kLibErrNone) return;
    NT_DeliverEvent(s, kNT_EventMemberJoined, member);
}

void NT_RemoveAndReport(NT_SessionPrivate* s, uint16_t member) {
    if (member >= s->slots) return;
    // The member-left event may still read why the member went (the disconnect log does).
    uint16_t percentages[kNT_ReasonCount];
    std::memcpy(percentages, s->members[member].tolerance, sizeof percentages);
    bool wasActive = false;
    // Datagrams that the removal hands back are delivered before the member-left event, so the
    // application still sees them while the member counts as present.
    NetDatagramBuffer* kept = nullptr;
    if (NT_RemoveMember(s, member, &wasActive, &kept) != kLibErrNone) return;
    if (kept) NT_DeliverResponses(s, member, kept, NT_SessionTime(s));
    // A member that never became active was never reported as joined, so no departure is reported
    // for it either.
    if (!wasActive || !s->members) return;
    std::memcpy(s->members[member].tolerance, percentages, sizeof percentages);
    NT_DeliverEvent(s, kNT_EventMemberLeft, member);
    // The event may have let somebody else into the slot. The values are cleared only if it is
    // still free, so a new member's own are not wiped.
    if (s->members && !(s->validMask & (1u << member)))
        std::memset(s->members[member].tolerance, 0, sizeof s->members[member].tolerance);
}

// The Leave goes out before the removal, while the member is still in the mask. It thus gets the
// message too, and a Leave that names it makes it drop out by itself.
void NT_DropViolator(NT_SessionPrivate* s, uint16_t member) {
    NT_SendLeave(s, othersMask(s), member);
    NT_RemoveAndReport(s, member);
}

void NT_DropOut(NT_SessionPrivate* s) {
    // The session is marked busy for the whole teardown. The earlier state is remembered, so a
    // caller that had already set the flag finds it still set afterwards.
    const bool wasBusy = Lib_AtomicSetBit(&s->flags, kNT_FlagBusy);
    Lib_AtomicSetBit(&s->recentMask, s->ownIndex);
    NT_SendLeave(s, othersMask(s), s->ownIndex);
    // s->members is tested on every turn because each removal may deliver an event that ends the
    // session.
    for (uint16_t i = 0; i < s->slots && s->members; ++i) {
        if (i == s->ownIndex || !valid(s, i)) continue;
        NT_SendLeave(s, 1u << i, s->ownIndex);
        NT_RemoveAndReport(s, i);
    }
    if (!wasBusy) Lib_AtomicClearBit(&s->flags, kNT_FlagBusy);
}

LibStatus NT_StartLock(NT_SessionPrivate* s, bool locked, uint32_t* stamp, uint32_t* pendingAtStart, bool* sent) {
    *sent = false;
    uint32_t next = NT_SessionTime(s);
    // The new stamp has to be later than the last one, or the others would take it for a repeat.
    // With lockStamp 500 and the clock still at 500 the result is 501. A sum that wraps to 0
    // becomes 1, since 0 means the lock was never changed.
    if (s->lockStamp != 0 && int32_t(s->lockStamp + 1 - next) > 0) next = s->lockStamp + 1 == 0 ? 1 : s->lockStamp + 1;
    *stamp = next;
    // Asking for the state the lock already has succeeds without sending anything, and sent stays
    // false.
    if ((s->lockStamp != 0 && int32_t(s->lockStamp - next) > 0) || (s->locked != 0) == locked) return kLibErrNone;
    const uint32_t others = othersMask(s);
    *pendingAtStart = s->validMask;
    s->lockAcksPending = others;
    if (others != 0) {
        uint8_t out[12];
        const uint32_t n = NT_BuildLock(out, next, locked);
        for (uint16_t i = 0; i < s->slots; ++i) {
            if (!(others & (1u << i))) continue;
            if (const LibStatus r = NT_SendRequest(s, i, out, n, kNT_ClassAdmin); r != kLibErrNone) {
                s->lockAcksPending = 0;
                return r;
            }
        }
    }
    s->locked = locked;
    s->lockStamp = next;
    s->lockChanger = s->ownIndex;
    *sent = true;
    NT_DeliverEvent(s, kNT_EventLock, s->ownIndex);
    return kLibErrNone;
}

// True means b has been taken over; false leaves it with the caller for the direct way. The
// authority itself does not relay, and neither does a member without a valid authority.
bool NT_RelayOutgoing(NT_SessionPrivate* s, NetDatagramBuffer* b) {
    if (!s->members || s->authority >= s->slots || s->authority == s->ownIndex) return false;
    NT_BufferInfo* info = NT_GetBufferInfo(b);
    const uint16_t kind = info->flags & kNT_FlagKindMask;
    const uint32_t authority = 1u << s->authority;
    uint32_t mask = 0;
    if (kind == kNT_Pkt) mask = info->destinationMask;
    else if (kind == kNT_Req || kind == kNT_Resp) mask = 1u << info->member;
    // A datagram meant for the authority alone gains nothing from a detour. Kinds other than these
    // three leave the mask at 0 and also go straight.
    if ((mask & ~authority) == 0 || b->length + 12 > kNT_PayloadLimit) return false;  // straight, or too big to wrap
    uint8_t inner[kNT_DatagramLimit];
    // Unscrambling is done on a copy, so b keeps the form it needs if it has to be sent directly
    // after all.
    std::memcpy(inner, NetBuffer_Data(b), b->length);
    NT_Scramble(inner, uint16_t(b->length), false);
    uint8_t out[kNT_PayloadLimit];
    const uint32_t n = NT_BuildRelay(out, s->ownIndex, mask, inner, b->length);
    if (kind == kNT_Pkt) {
        if (sendPacket(s, authority, out, n) != kLibErrNone) return false;
        NT_FreeBuffer(s, b);
        return true;
    }
    if (NT_SendRequest(s, s->authority, out, n, kNT_ClassAdmin) != kLibErrNone) return false;
    // The original is kept until the outcome is known: handleRelayResult either clears the mark
    // and sends it directly after a failed forward, or frees a response once the relay number
    // covers it.
    info->state |= kNT_BufferHeld;  // the authority delivers it; no direct resend
    NT_Route(s, b, NT_SessionTime(s));
    return true;
}

// Takes the first matching ping from inside the rendezvous network and keeps its source address.
// Once an address is stored, later pings are no longer captured and go the usual way. On true the
// buffer has already been freed.
bool NT_RendezvousCapture(NT_SessionPrivate* s, NetDatagramBuffer* b) {
    static const char kPing[] = "VESKER RESULT PING";
    if (Lib_TestBit(&s->flags, kNT_FlagTraversal) || NetAddr_IsEmpty(&s->rendezvousNetwork) ||
        !NetAddr_IsEmpty(&s->rendezvousAddress))
        return false;
    // sizeof counts the terminating zero, which is not sent, so the datagram must be exactly 18
    // bytes.
    if (b->length != sizeof kPing - 1 || std::memcmp(NetBuffer_Data(b), kPing, sizeof kPing - 1) != 0) return false;
    if (!NetAddr_IsBroadcastFor(&s->rendezvousNetwork, &b->address)) return false;
    NetAddr_Copy(&s->rendezvousAddress, &b->address);
    NT_FreeBuffer(s, b);
    return true;
}

void NT_StartAddressProbe(NT_SessionPrivate* s, uint16_t member, uint32_t now) { sendProbePair(s, member, now); }

void NT_RepeatAddressProbe(NT_SessionPrivate* s, uint16_t member, uint32_t now) {
    NT_Member* m = &s->members[member];
    if (NT_TimeDiff(now, m->probeStart) >= int32_t(kNT_ProbeLifetime)) {
        m->probeTime = 0;  // nobody answered: a later datagram from the address may try again
        return;
    }
    // Pairs go out at least 250 apart, counted from the last complete pair, until an ack settles
    // the matter or the lifetime runs out.
    if (NT_TimeDiff(now, m->probeTime) >= 250) sendProbePair(s, member, now);
}
