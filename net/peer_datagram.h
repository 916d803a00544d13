#pragma once
// The peer session's datagram: a 16-byte big-endian header, a payload of at most 1476 bytes, an
// 8-byte seal, a CRC-16 over the whole datagram and the session's byte scrambler on top. The same
// endpoint also carries bare datagrams (tracker text, probes); a received datagram that fails the
// check is one of those and gets its received bytes back unchanged.
//
// The seal is a SipHash-2-4 MAC over the index of the member it is meant for and the datagram
// (its CRC field taken as 0), under the session key that the join handshake hands to each member. A
// datagram made without the key cannot carry a seal that opens, whatever source it claims; the
// few handshake messages sent before a key exists carry an empty seal.
//
// Every reader here is bounded by the buffer's length and capacity: a datagram from the network
// is never read past what arrived.
#include <atomic>
#include <cstdint>

#include "net/net_transport.h"

// Big-endian fields of datagrams and admin messages.
inline uint16_t NT_Get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t NT_Get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void NT_Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void NT_Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Header layout (offsets in bytes, all fields big-endian).
enum : uint32_t {
    kNT_OffsetLength = 0,        // u16: bits 0-10 total length, bits 11-15 noise
    kNT_OffsetCrc = 2,           // u16: CRC-16/KERMIT with this field 0; 0 = not checked
    kNT_OffsetWord = 4,          // u32: mask (Pkt), first send time (Req), echoed word (Resp)
    kNT_OffsetFlags = 8,         // u16: kind, class, sender index
    kNT_OffsetId = 10,           // u16
    kNT_OffsetLastRequest = 12,  // u16: last request received in order (Req, Resp)
    kNT_OffsetLastResponse = 14, // u16: last response received in order (Req, Resp)
    kNT_HeaderSize = 16,
    kNT_PayloadLimit = 1476,
    kNT_SealSize = 8,            // after the payload
    kNT_DatagramLimit = kNT_HeaderSize + kNT_PayloadLimit + kNT_SealSize,  // the capacity of every pool buffer
    kNT_KeySize = 32,
};

// Whom a seal names: the member a request, a response or a raw datagram is for; a packet names
// its members in its header word and is sealed for any.
enum : uint8_t { kNT_AnyDestination = 0xFF };

// What a datagram is sealed with: the key (null: an empty seal) and the member it is for.
struct NT_Seal {
    const uint8_t* key;  // kNT_KeySize bytes
    uint8_t destination;
};

enum NT_DatagramKind : uint16_t { kNT_Raw = 0, kNT_Pkt = 1, kNT_Req = 2, kNT_Resp = 3 };

enum NT_MessageClass : uint16_t { kNT_ClassUser = 0x100, kNT_ClassAdmin = 0x200 };

enum : uint16_t {
    kNT_FlagKindMask = 0x00FF,
    kNT_FlagHasSender = 0x0400,
    kNT_SenderShift = 11,
    kNT_LengthMask = 0x07FF,
    kNT_NoiseShift = 11,
};

// The header as numbers; IDs as they travel (16 bits).
struct NT_DatagramHeader {
    uint16_t lengthWord;
    uint16_t crc;
    uint32_t word;
    uint16_t flags;
    uint16_t id;
    uint16_t lastRecvRequestId;
    uint16_t lastRecvResponseId;
};

// The noise sequence that fills the five free bits of the length word. One per session (it only
// makes resends look different on the wire); the counter may be stepped from any thread.
struct NT_Noise {
    std::atomic<uint32_t> counter{0};  // draws so far
    std::atomic<uint16_t> current{0};  // the value last drawn, 0 before the first draw
};
uint16_t NT_NextNoise(NT_Noise* noise);  // steps the sequence; returns the new current value

// ---- Building
uint16_t NT_MakeFlags(uint16_t kind, uint16_t messageClass, uint16_t sender, bool withSender);
uint16_t NT_Crc16(const uint8_t* bytes, uint32_t length);  // CRC-16/KERMIT
// Writes the header, payload and seal into a pool buffer, sets its length (the payload cut to
// 1476 bytes and to the capacity), computes the CRC and scrambles. The payload may already lie at
// offset 16.
void NT_WriteHeader(NetDatagramBuffer* buffer, const NT_Noise* noise, const NT_Seal& seal, uint32_t word,
                    uint16_t flags, uint32_t id, uint32_t lastRecvRequestId, uint32_t lastRecvResponseId,
                    const void* payload, uint16_t payloadLength);

// ---- The scrambler: one routine for both directions, in place.
void NT_Scramble(uint8_t* bytes, uint16_t length, bool encode);

// ---- Receiving
// True when the (already unscrambled) datagram in the buffer is a session datagram.
bool NT_CheckDatagram(const NetDatagramBuffer* buffer);
// Unscrambles and checks: true leaves the plain datagram, seal and all, in the buffer; false
// restores the bytes exactly as they arrived (a bare datagram).
bool NT_OpenReceived(NetDatagramBuffer* buffer);
// Whether the seal of an opened datagram was made with `key` for `destination`.
bool NT_SealValid(const NetDatagramBuffer* buffer, const uint8_t* key, uint8_t destination);
// Takes the seal off an opened datagram whose seal was checked: header and payload remain.
void NT_StripSeal(NetDatagramBuffer* buffer);
// The header of a checked, plain datagram; false (header zeroed) when fewer than 16 bytes.
bool NT_ReadHeader(const NetDatagramBuffer* buffer, NT_DatagramHeader* header);
uint32_t NT_GetWord(const NetDatagramBuffer* buffer);   // 0 when shorter than a header
uint16_t NT_GetFlags(const NetDatagramBuffer* buffer);  // 0 when shorter than a header
uint32_t NT_GetId(const NetDatagramBuffer* buffer, uint32_t reference);  // extended
uint32_t NT_GetLastRecvRequestId(const NetDatagramBuffer* buffer, uint32_t reference);
uint32_t NT_GetLastRecvResponseId(const NetDatagramBuffer* buffer, uint32_t reference);
uint32_t NT_ExtendId(uint16_t id, uint32_t reference);  // at most 16384 behind, 49152 ahead
// Copies min(capacity, length - 16) payload bytes and puts the count into *capacity (of a
// datagram whose seal is off).
void NT_CopyPayload(const NetDatagramBuffer* buffer, void* destination, uint16_t* capacity);

// ---- Rewriting a queued, scrambled datagram before a resend (sealed again with `seal`)
void NT_RefreshAck(NetDatagramBuffer* buffer, const NT_Seal& seal, uint32_t lastRecvResponseId);
void NT_Renoise(NetDatagramBuffer* buffer, NT_Noise* noise, const NT_Seal& seal,
                bool scrambled);  // always leaves it scrambled
