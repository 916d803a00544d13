/*
 * Translates admin messages between wire bytes and NT_AdminMessage. NT_ParseAdmin reads the type,
 * checks that the datagram kind may carry it, then checks the length before taking fields from
 * fixed offsets. The builders write to those same offsets, so a layout change has to be made on
 * both sides. Addresses go through one shared reader and writer pair, which also converts the
 * family's byte order. Ban lists and relayed datagrams are not unpacked by NT_ParseAdmin: the
 * message points into the input bytes, and NT_ReadBanEntry then walks a ban list entry by entry.
 * Nothing is kept between calls.
 */
#include "net/peer_admin_wire.h"

#include <algorithm>
#include <cstring>

#include "net/peer_datagram.h"

namespace {

// A sender that fills all 32 bytes without a NUL loses the last one, leaving 31 characters. The
// field must be at least 1 byte long.
void copyText(char* dst, const uint8_t* src, uint32_t field) {
    std::memcpy(dst, src, field);
    dst[field - 1] = 0;  // forced to end inside its field
}

// Clearing the field first supplies the NUL and keeps old buffer contents off the wire. Null text
// gives an empty field, and 40 characters into a field of 32 are cut to 31.
void putText(uint8_t* dst, const char* text, uint32_t field) {
    std::memset(dst, 0, field);
    if (text) std::memcpy(dst, text, std::min<size_t>(std::strlen(text), field - 1));
}

// Bytes 2 and 3 are written as zero and NT_ParseAdmin does not look at them, so message fields
// start at offset 4.
uint32_t header(uint8_t* out, uint16_t type) {
    NT_Put16(out, type);
    NT_Put16(out + 2, 0);
    return 4;
}

// The types each datagram kind may carry.
bool allowedOn(uint16_t type, uint16_t kind) {
    // Kinds 2 and 3 pair up: a Change, Password, BanList or Lock comes on 2 and its ack on 3. The
    // same Password on kind 0 is refused before any of its fields are read.
    switch (kind) {
        case 0:
        case 1:
            switch (type) {
                case kNT_JoinRequest: case kNT_JoinReply: case kNT_ReadyMessage: case kNT_ReadyReply: case kNT_Leave:
                case kNT_Removed: case kNT_Ping: case kNT_Pong: case kNT_ResendRequest: case kNT_Relay:
                case kNT_RelayResult: case kNT_AddressProbe: case kNT_AddressAck: return true;
                default: return false;
            }
        case 2:
            switch (type) {
                case kNT_Leave: case kNT_Change: case kNT_Ping: case kNT_Password: case kNT_BanList: case kNT_Lock:
                case kNT_Relay: return true;
                default: return false;
            }
        case 3:
            switch (type) {
                case kNT_Removed: case kNT_ChangeAck: case kNT_Pong: case kNT_PasswordAck: case kNT_BanListAck:
                case kNT_LockAck: case kNT_RelayResult: return true;
                default: return false;
            }
        default: return false;
    }
}

// For messages that end with an address. Requiring the end to match refuses trailing bytes: from
// offset 12, a 16-byte address ends at 12 + 4 + 16 = 32, so a length of 33 fails.
bool exactlyOneAddress(const uint8_t* p, uint32_t length, uint32_t at, NetworkAddress* out) {
    return NT_ReadWireAddress(p, length, &at, out) && at == length;
}

bool memberIndex(uint16_t index) { return index < 32; }

bool parseJoinReply(const uint8_t* p, uint32_t length, NT_AdminMessage* m) {
    // 88 bytes is the shortest reply of any result, so the result can be read before the layout is
    // known. Each case then checks its own length.
    if (length < kNT_JoinRefusedLength) return false;
    m->result = int32_t(NT_Get32(p + 4));
    switch (m->result) {
        case 0: {
            if (length < kNT_JoinReplyFixed) return false;
            m->validMask = NT_Get32(p + 8);
            m->slots = NT_Get16(p + 12);
            m->memberCount = NT_Get16(p + 14);
            m->hostIndex = NT_Get16(p + 16);
            m->assignedIndex = NT_Get16(p + 18);
            // The slot limit must hold before the address loop below, because addresses has 32
            // entries. Both indexes must name a slot in that list, while memberCount is a count
            // and may equal slots.
            if (m->slots == 0 || m->slots > 32 || m->hostIndex >= m->slots || m->assignedIndex >= m->slots ||
                m->memberCount > m->slots)
                return false;
            // No bit may be set for a slot that does not exist: with 4 slots, mask 0x0F shifts to
            // 0 and passes, 0x10 shifts to 1 and fails. At 32 slots every bit is usable, and
            // shifting a 32-bit value by 32 would be undefined.
            if (m->slots < 32 && (m->validMask >> m->slots) != 0) return false;
            for (uint32_t i = 0; i < 10; ++i) m->tolerance.value[i] = NT_Get32(p + 20 + 4 * i);
            m->echoedTime = NT_Get32(p + 60);
            m->hostTime = NT_Get32(p + 64);
            m->passwordStamp = NT_Get32(p + 68);
            std::memcpy(m->identity, p + 72, 16);
            m->check = NT_Get32(p + 88);
            std::memcpy(m->publicKey, p + 92, kNT_PublicKeySize);
            uint32_t at = kNT_JoinReplyFixed;
            // Unused slots are on the wire too, as a zero length word, so an address's position is
            // its slot number.
            for (uint16_t i = 0; i < m->slots; ++i)
                if (!NT_ReadWireAddress(p, length, &at, &m->addresses[i])) return false;
            m->addressCount = m->slots;
            return at == length;
        }
        case 1: {
            m->addressCount = 1;
            return exactlyOneAddress(p, length, kNT_JoinRefusedLength, &m->addresses[0]);
        }
        case -8107:
        case -8108:
        case -8109:
        case -8111: return length == kNT_JoinRefusedLength;
        case -8110: {
            // This refusal has its own layout, with the text at offset 8 and 264 bytes in all, not
            // the 88 of the other refusals.
            if (length != 8 + kNT_BanTextSize) return false;
            const uint8_t* text = p + 8;
            // Text with no NUL is refused rather than cut, so banText is always a terminated
            // string when this returns true.
            if (!std::memchr(text, 0, kNT_BanTextSize)) return false;
            std::memcpy(m->banText, text, kNT_BanTextSize);
            return true;
        }
        default: return false;
    }
}

}  // namespace

// Clearing first leaves out empty when the length is bad, and *at moves only on success.
bool NT_ReadWireAddress(const uint8_t* p, uint32_t length, uint32_t* at, NetworkAddress* out) {
    NetAddr_Clear(out);
    // The order matters: with *at beyond length, the unsigned subtraction would wrap to a huge
    // number and the check would pass.
    if (*at > length || length - *at < 4) return false;
    const uint32_t n = NT_Get32(p + *at);
    if (n > kNetAddressBytes || n > length - *at - 4) return false;
    out->length = n;
    std::memcpy(out->bytes, p + *at + 4, n);
    // The wire has the family big-endian, while NetworkAddress holds it in host order, so wire
    // bytes 00 02 become 02 00 on a little-endian machine. Copying avoids an unaligned 16-bit
    // access. Addresses under two bytes have no family to convert.
    if (n >= 2) {
        const uint16_t family = NT_Get16(out->bytes);
        std::memcpy(out->bytes, &family, 2);
    }
    *at += 4 + n;
    return true;
}

// Never less than NT_WriteWireAddress writes for the same address, which lets NT_BuildJoinReply
// test for room beforehand.
uint32_t NT_WireAddressSize(const NetworkAddress* a) { return 4 + std::min(a->length, kNetAddressBytes); }

// An empty address is just a zero length word, 4 bytes. Otherwise the bytes are copied whole and
// the family is then overwritten in wire order.
uint32_t NT_WriteWireAddress(uint8_t* out, const NetworkAddress* a) {
    const uint32_t n = NetAddr_IsEmpty(a) ? 0 : std::min(a->length, kNetAddressBytes);
    NT_Put32(out, n);
    std::memcpy(out + 4, a->bytes, n);
    if (n >= 2) {
        uint16_t family;
        std::memcpy(&family, a->bytes, 2);
        NT_Put16(out + 4, family);
    }
    return 4 + n;
}

bool NT_ReadBanEntry(const uint8_t* p, uint32_t length, uint32_t* at, NT_BanWireEntry* out, bool* end) {
    *end = false;
    // Running out of bytes is a failure, not the end of the list, so a list cut short is told
    // apart from one closed by its end entry.
    if (*at >= length) return false;
    out->flags = p[*at];
    // The end entry is this one byte, with no address or text after it.
    if (out->flags & 0x80) {
        *end = true;
        ++*at;
        return true;
    }
    // The walk uses a local position, so a bad entry leaves *at where it started.
    uint32_t i = *at + 1;
    if (!NT_ReadWireAddress(p, length, &i, &out->address)) return false;
    // Limits the NUL search to both the payload and the text field: 40 bytes left searches 40, 400
    // left searches 256. A NUL found this way is at index 255 or lower, so the copy with its NUL
    // fits.
    const uint32_t room = std::min<uint32_t>(length - i, kNT_BanTextSize);
    const void* nul = std::memchr(p + i, 0, room);
    if (!nul) return false;
    const uint32_t textLength = uint32_t(static_cast<const uint8_t*>(nul) - (p + i));
    std::memcpy(out->text, p + i, textLength + 1);
    *at = i + textLength + 1;
    return true;
}

// The message is cleared before anything else, so fields that its type does not use read as zero.
// A false return can leave it partly filled. m must not be null.
bool NT_ParseAdmin(const uint8_t* p, uint32_t length, uint16_t kind, NT_AdminMessage* m) {
    std::memset(m, 0, sizeof(*m));
    if (!p || length < 4) return false;
    m->type = NT_Get16(p);
    if (!allowedOn(m->type, kind)) return false;
    switch (m->type) {
        case kNT_JoinRequest:
            if (length != kNT_JoinRequestLength) return false;
            m->time = NT_Get32(p + 4);
            copyText(m->kind, p + 8, 32);
            copyText(m->password, p + 40, 32);
            std::memcpy(m->publicKey, p + 72, kNT_PublicKeySize);
            return true;
        case kNT_JoinReply: return parseJoinReply(p, length, m);
        case kNT_ReadyMessage:
            if (length != kNT_ReadyLength) return false;
            m->check = NT_Get32(p + 4);
            std::memcpy(m->publicKey, p + 8, kNT_PublicKeySize);
            return true;
        case kNT_ReadyReply:
            // The length and the result must agree: 40 bytes with result 0, or 8 bytes with a
            // nonzero result. An acceptance without a key and a refusal with one are both
            // rejected.
            if (length != 8 && length != kNT_ReadyReplyKeyedLength) return false;
            m->result = int32_t(NT_Get32(p + 4));
            if (length == kNT_ReadyReplyKeyedLength && m->result == 0) {
                std::memcpy(m->wrappedKey, p + 8, kNT_PublicKeySize);
                m->hasWrappedKey = true;
                return true;
            }
            return length == 8 && m->result != 0;
        case kNT_Leave:
        case kNT_Removed:
            if (length != 8) return false;
            m->member = NT_Get16(p + 4);
            return memberIndex(m->member);
        case kNT_Change:
            if (length < 12) return false;
            m->time = NT_Get32(p + 4);
            m->member = NT_Get16(p + 8);
            return memberIndex(m->member) && exactlyOneAddress(p, length, 12, &m->address);
        case kNT_ChangeAck:
            if (length != 12) return false;
            m->time = NT_Get32(p + 4);
            m->member = NT_Get16(p + 8);
            return memberIndex(m->member);
        case kNT_Ping:
        case kNT_Pong:
            if (length != 12) return false;
            m->time = NT_Get32(p + 4);
            m->time2 = NT_Get32(p + 8);
            return true;
        case kNT_Password:
            if (length != 40) return false;
            m->time = NT_Get32(p + 4);
            copyText(m->password, p + 8, 32);
            return true;
        case kNT_PasswordAck:
        case kNT_LockAck:
        case kNT_BanListAck:
            if (length != 8) return false;
            m->time = NT_Get32(p + 4);
            return true;
        case kNT_BanList:
            // Entries are not checked here, and an empty body passes too. The pointer is good only
            // as long as the caller's buffer.
            m->body = p + 4;
            m->bodyLength = length - 4;
            return true;
        case kNT_Lock:
            if (length != 12) return false;
            m->time = NT_Get32(p + 4);
            // Any nonzero byte counts as locked, unlike the ResendRequest flag below, where values
            // above 1 are refused.
            m->flag = p[8] != 0;
            return true;
        case kNT_ResendRequest:
            if (length != 16) return false;
            m->base = NT_Get32(p + 4);
            m->mask = NT_Get32(p + 8);
            m->flag = p[12];
            return m->flag <= 1;
        case kNT_Relay:
            // The 12 fixed bytes must be followed by at least 16 bytes of inner datagram, so 28 is
            // the shortest relay accepted.
            if (length < 12 + 16) return false;
            m->member = NT_Get16(p + 4);
            m->mask = NT_Get32(p + 8);
            m->body = p + 12;
            m->bodyLength = length - 12;
            return memberIndex(m->member);
        case kNT_RelayResult:
            if (length != 16) return false;
            m->mask = NT_Get32(p + 4);
            m->innerKind = NT_Get16(p + 8);
            m->innerId = NT_Get16(p + 10);
            m->relayNumber = NT_Get16(p + 12);
            return true;
        case kNT_AddressProbe:
            if (length < 12) return false;
            m->time = NT_Get32(p + 4);
            m->flag = p[8] != 0;
            return exactlyOneAddress(p, length, 12, &m->address);
        case kNT_AddressAck:
            if (length < 12) return false;
            m->time = NT_Get32(p + 4);
            return exactlyOneAddress(p, length, 12, &m->address);
        default: return false;
    }
}

uint32_t NT_BuildJoinRequest(uint8_t* out, uint32_t time, const char* kind, const char* password,
                             const uint8_t* publicKey) {
    header(out, kNT_JoinRequest);
    NT_Put32(out + 4, time);
    putText(out + 8, kind, 32);
    putText(out + 40, password, 32);
    std::memcpy(out + 72, publicKey, kNT_PublicKeySize);
    return kNT_JoinRequestLength;
}

uint32_t NT_BuildReady(uint8_t* out, uint32_t check, const uint8_t* publicKey) {
    header(out, kNT_ReadyMessage);
    NT_Put32(out + 4, check);
    std::memcpy(out + 8, publicKey, kNT_PublicKeySize);
    return kNT_ReadyLength;
}

uint32_t NT_BuildReadyReply(uint8_t* out, int32_t result, const uint8_t* wrappedKey) {
    header(out, kNT_ReadyReply);
    NT_Put32(out + 4, uint32_t(result));
    // The reader accepts a zero result only together with the key, so a caller that accepts has to
    // pass one.
    if (result != 0 || !wrappedKey) return 8;
    std::memcpy(out + 8, wrappedKey, kNT_PublicKeySize);
    return kNT_ReadyReplyKeyedLength;
}

uint32_t NT_BuildJoinReply(uint8_t* out, const NT_AdminMessage& m) {
    std::memset(out, 0, kNT_JoinReplyFixed);
    header(out, kNT_JoinReply);
    NT_Put32(out + 4, uint32_t(m.result));
    NT_Put32(out + 8, m.validMask);
    NT_Put16(out + 12, m.slots);
    NT_Put16(out + 14, m.memberCount);
    NT_Put16(out + 16, m.hostIndex);
    NT_Put16(out + 18, m.assignedIndex);
    // Ten 4-byte words fill offsets 20 to 59, ending right where echoedTime begins at 60.
    for (uint32_t i = 0; i < 10; ++i) NT_Put32(out + 20 + 4 * i, m.tolerance.value[i]);
    NT_Put32(out + 60, m.echoedTime);
    NT_Put32(out + 64, m.hostTime);
    NT_Put32(out + 68, m.passwordStamp);
    std::memcpy(out + 72, m.identity, 16);
    NT_Put32(out + 88, m.check);
    std::memcpy(out + 92, m.publicKey, kNT_PublicKeySize);
    uint32_t at = kNT_JoinReplyFixed;
    for (uint16_t i = 0; i < m.slots && i < 32; ++i) {
        NetworkAddress empty{};
        // A slot outside validMask still writes an empty address. Skipping it would shift the
        // later addresses to lower slots.
        const NetworkAddress* a = (m.validMask & (1u << i)) ? &m.addresses[i] : &empty;
        // Stays within the room callers provide. A full list of 28-byte addresses takes 124 + 32 *
        // 32 = 1148 bytes.
        if (at + NT_WireAddressSize(a) > 1476) break;
        at += NT_WriteWireAddress(out + at, a);
    }
    return at;
}

// Result 1 makes the reader go straight to the single address at offset 88 and ignore the fixed
// bytes between.
uint32_t NT_BuildJoinRedirect(uint8_t* out, const NetworkAddress* authority) {
    std::memset(out, 0, kNT_JoinRefusedLength);
    header(out, kNT_JoinReply);
    NT_Put32(out + 4, 1);
    NT_Put16(out + 12, 1);
    return kNT_JoinRefusedLength + NT_WriteWireAddress(out + kNT_JoinRefusedLength, authority);
}

uint32_t NT_BuildJoinRefused(uint8_t* out, int32_t result, const char* banText) {
    // The reader demands these exact lengths: 264 for the result that carries text, 88 for the
    // others.
    const uint32_t length = result == -8110 ? 8 + kNT_BanTextSize : kNT_JoinRefusedLength;
    std::memset(out, 0, length);
    header(out, kNT_JoinReply);
    NT_Put32(out + 4, uint32_t(result));
    if (result == -8110) putText(out + 8, banText, kNT_BanTextSize);
    return length;
}

uint32_t NT_BuildSimple(uint8_t* out, uint16_t type, uint32_t word) {
    header(out, type);
    NT_Put32(out + 4, word);
    return 8;
}

// Leave and Removed need this rather than NT_BuildSimple, because the reader takes their member
// from the two bytes at offset 4.
uint32_t NT_BuildIndex(uint8_t* out, uint16_t type, uint16_t member) {
    header(out, type);
    NT_Put16(out + 4, member);
    NT_Put16(out + 6, 0);
    return 8;
}

uint32_t NT_BuildChange(uint8_t* out, uint32_t start, uint16_t member, const NetworkAddress* address) {
    header(out, kNT_Change);
    NT_Put32(out + 4, start);
    NT_Put16(out + 8, member);
    NT_Put16(out + 10, 0);
    NetworkAddress empty{};
    // A null address is sent as an empty one, making a 16-byte message that the reader still
    // accepts.
    return 12 + NT_WriteWireAddress(out + 12, address ? address : &empty);
}

uint32_t NT_BuildChangeAck(uint8_t* out, uint32_t start, uint16_t member) {
    header(out, kNT_ChangeAck);
    NT_Put32(out + 4, start);
    NT_Put16(out + 8, member);
    NT_Put16(out + 10, 0);
    return 12;
}

uint32_t NT_BuildTimes(uint8_t* out, uint16_t type, uint32_t first, uint32_t second) {
    header(out, type);
    NT_Put32(out + 4, first);
    NT_Put32(out + 8, second);
    return 12;
}

uint32_t NT_BuildLock(uint8_t* out, uint32_t stamp, bool locked) {
    header(out, kNT_Lock);
    NT_Put32(out + 4, stamp);
    // Zeroes the whole word before its first byte is set; the other way round would wipe the flag.
    // The resend request and the address probe follow the same order.
    NT_Put32(out + 8, 0);
    out[8] = locked ? 1 : 0;
    return 12;
}

uint32_t NT_BuildResendRequest(uint8_t* out, uint32_t base, uint32_t missing, uint8_t which) {
    header(out, kNT_ResendRequest);
    NT_Put32(out + 4, base);
    NT_Put32(out + 8, missing);
    NT_Put32(out + 12, 0);
    out[12] = which;
    return 16;
}

uint32_t NT_BuildRelay(uint8_t* out, uint16_t originator, uint32_t mask, const uint8_t* inner, uint32_t innerLength) {
    header(out, kNT_Relay);
    NT_Put16(out + 4, originator);
    NT_Put16(out + 6, 0);
    NT_Put32(out + 8, mask);
    // Caps the whole message at 1476 bytes: an inner datagram of 1500 is cut to 1464.
    innerLength = std::min<uint32_t>(innerLength, 1476 - 12);
    // The inner bytes may already lie in out, hence memmove. They must not start within its first
    // 12 bytes, which have been overwritten by now.
    std::memmove(out + 12, inner, innerLength);
    return 12 + innerLength;
}

uint32_t NT_BuildRelayResult(uint8_t* out, uint32_t forwarded, uint16_t innerKind, uint16_t innerId,
                             uint16_t relayNumber) {
    header(out, kNT_RelayResult);
    NT_Put32(out + 4, forwarded);
    NT_Put16(out + 8, innerKind);
    NT_Put16(out + 10, innerId);
    NT_Put16(out + 12, relayNumber);
    NT_Put16(out + 14, 0);
    return 16;
}

uint32_t NT_BuildAddressProbe(uint8_t* out, uint32_t historyTime, bool newAddress, const NetworkAddress* address) {
    header(out, kNT_AddressProbe);
    NT_Put32(out + 4, historyTime);
    NT_Put32(out + 8, 0);
    out[8] = newAddress ? 1 : 0;
    return 12 + NT_WriteWireAddress(out + 12, address);
}

uint32_t NT_BuildAddressAck(uint8_t* out, uint32_t historyTime, const NetworkAddress* address) {
    header(out, kNT_AddressAck);
    NT_Put32(out + 4, historyTime);
    // Fills the place of the probe's flag word, so the address sits at offset 12 in both messages.
    NT_Put32(out + 8, 0);
    return 12 + NT_WriteWireAddress(out + 12, address);
}

// The stamp ends at offset 8 and the password field takes 32 bytes, giving the exact 40 the reader
// requires. A longer password is cut to 31 characters.
uint32_t NT_BuildPassword(uint8_t* out, uint32_t stamp, const char* password) {
    header(out, kNT_Password);
    NT_Put32(out + 4, stamp);
    putText(out + 8, password, 32);
    return 40;
}
