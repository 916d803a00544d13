#pragma once
// The peer session's admin messages as bytes: a strict reader that accepts only the exact layout
// of each type on the datagram kinds that may carry it, with every integer range-checked, and the
// writers of each type. A message from the network is never read past what arrived.
#include <cstdint>

#include "net/net_address.h"
#include "net/peer_stats.h"

enum NT_AdminType : uint16_t {
    kNT_JoinRequest = 0,
    kNT_JoinReply = 1,
    kNT_ReadyMessage = 2,
    kNT_ReadyReply = 3,
    kNT_Leave = 4,
    kNT_Removed = 5,
    kNT_Change = 6,
    kNT_ChangeAck = 7,
    kNT_Ping = 8,
    kNT_Pong = 9,
    kNT_Password = 10,
    kNT_PasswordAck = 11,
    kNT_BanList = 12,
    kNT_BanListAck = 13,
    kNT_Lock = 14,
    kNT_LockAck = 15,
    kNT_ResendRequest = 16,
    kNT_Relay = 18,
    kNT_RelayResult = 19,
    kNT_AddressProbe = 20,
    kNT_AddressAck = 21,
};

enum : uint32_t {
    kNT_PublicKeySize = 32,       // a key pair's public half, exchanged in the join handshake
    kNT_JoinRequestLength = 104,  // up to and with the joiner's public key
    kNT_JoinReplyFixed = 124,  // up to and with the host's public key; the address list follows
    kNT_ReadyLength = 40,      // the check value and the joiner's public key
    kNT_ReadyReplyKeyedLength = 40,  // an accepting reply with the session key
    kNT_JoinRefusedLength = 88,
    kNT_BanTextSize = 256,     // at most 255 characters and the NUL
    kNT_BanMessageLimit = 1456,  // ban entries of one message stay below this
};

// Every field any type has; the reader fills those of the type it read.
struct NT_AdminMessage {
    uint16_t type;
    uint32_t time, time2;  // JoinRequest, Ping, Pong, Change/ChangeAck start, stamps, probe history time
    char kind[32], password[32];  // NUL-terminated
    int32_t result;
    uint32_t validMask;
    uint16_t slots, memberCount, hostIndex, assignedIndex;
    NT_Tolerance tolerance;
    uint32_t echoedTime, hostTime, passwordStamp;
    uint8_t identity[16];
    uint32_t check;  // JoinReply and Ready: the value only the real joiner learns
    uint8_t publicKey[kNT_PublicKeySize];   // JoinRequest, Ready: the joiner's; JoinReply: the host's
    uint8_t wrappedKey[kNT_PublicKeySize];  // accepting ReadyReply: the session key under the link
    bool hasWrappedKey;
    uint16_t addressCount;
    NetworkAddress addresses[32];  // JoinReply list, redirect target
    char banText[kNT_BanTextSize];
    uint16_t member;  // Leave, Removed, Change, ChangeAck, Relay originator
    NetworkAddress address;  // Change, AddressProbe, AddressAck
    uint8_t flag;   // Lock locked, AddressProbe new-address flag, ResendRequest which
    uint32_t mask;  // Relay destination, RelayResult forwarded, ResendRequest missing
    uint32_t base;  // ResendRequest
    uint16_t innerKind, innerId, relayNumber;
    const uint8_t* body;  // BanList entries, Relay inner datagram (into the parsed bytes)
    uint32_t bodyLength;
};

// Reads one admin payload arriving on a datagram of `kind` (0 Raw, 1 Pkt, 2 Req, 3 Resp); false
// for anything that is not exactly a message of a type allowed on that kind.
bool NT_ParseAdmin(const uint8_t* bytes, uint32_t length, uint16_t kind, NT_AdminMessage* out);

// A wire address (u32 length, the address bytes, its family big-endian): false when it runs past
// `length` or names more than 256 bytes. Advances *at.
bool NT_ReadWireAddress(const uint8_t* bytes, uint32_t length, uint32_t* at, NetworkAddress* out);
uint32_t NT_WireAddressSize(const NetworkAddress* a);
uint32_t NT_WriteWireAddress(uint8_t* out, const NetworkAddress* a);

// One ban-list entry; false when it runs past the payload, its address is too long or its text
// has no NUL within 256 bytes. End of list: *end true.
struct NT_BanWireEntry {
    uint8_t flags;  // bit 7 end, bit 6 add, bit 5 subnet, bits 0-4 member
    NetworkAddress address;
    char text[kNT_BanTextSize];
};
bool NT_ReadBanEntry(const uint8_t* bytes, uint32_t length, uint32_t* at, NT_BanWireEntry* out, bool* end);

// Writers: each returns the payload length written into `out` (at least 1476 bytes of room).
uint32_t NT_BuildJoinRequest(uint8_t* out, uint32_t time, const char* kind, const char* password,
                             const uint8_t* publicKey);
uint32_t NT_BuildJoinReply(uint8_t* out, const NT_AdminMessage& m);  // result 0: the list of m.slots
uint32_t NT_BuildReady(uint8_t* out, uint32_t check, const uint8_t* publicKey);
// Accepting (result 0) with the wrapped session key, else the bare result.
uint32_t NT_BuildReadyReply(uint8_t* out, int32_t result, const uint8_t* wrappedKey);
uint32_t NT_BuildJoinRedirect(uint8_t* out, const NetworkAddress* authority);
uint32_t NT_BuildJoinRefused(uint8_t* out, int32_t result, const char* banText);
uint32_t NT_BuildSimple(uint8_t* out, uint16_t type, uint32_t word);  // 8-byte types
uint32_t NT_BuildIndex(uint8_t* out, uint16_t type, uint16_t member);  // Leave, Removed
uint32_t NT_BuildChange(uint8_t* out, uint32_t start, uint16_t member, const NetworkAddress* address);
uint32_t NT_BuildChangeAck(uint8_t* out, uint32_t start, uint16_t member);
uint32_t NT_BuildTimes(uint8_t* out, uint16_t type, uint32_t first, uint32_t second);  // Ping, Pong
uint32_t NT_BuildLock(uint8_t* out, uint32_t stamp, bool locked);
uint32_t NT_BuildResendRequest(uint8_t* out, uint32_t base, uint32_t missing, uint8_t which);
uint32_t NT_BuildRelay(uint8_t* out, uint16_t originator, uint32_t mask, const uint8_t* inner, uint32_t innerLength);
uint32_t NT_BuildRelayResult(uint8_t* out, uint32_t forwarded, uint16_t innerKind, uint16_t innerId,
                             uint16_t relayNumber);
uint32_t NT_BuildAddressProbe(uint8_t* out, uint32_t historyTime, bool newAddress, const NetworkAddress* address);
uint32_t NT_BuildAddressAck(uint8_t* out, uint32_t historyTime, const NetworkAddress* address);
uint32_t NT_BuildPassword(uint8_t* out, uint32_t stamp, const char* password);
