#include "net/peer_datagram.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "lib/core/lib_memory.h"

namespace {

// Fixed on both ends; any change here makes this build unable to talk to older ones.
constexpr uint8_t kScrambleSeed = 0xA7;
constexpr uint32_t kScrambleThreshold = 96;      // datagrams up to this length use the short modulus
constexpr uint32_t kScrambleShortModulus = 251;
constexpr uint32_t kScrambleLongModulus = 1021;
constexpr uint32_t kKeyRotateShift = 2;   // bits 2-4 of the accumulator rotate the key byte
constexpr uint32_t kStepRotateShift = 5;  // bits 5-7 rotate the running key

constexpr uint8_t kNoiseTable[32] = {
    0x13, 0x06, 0x1D, 0x0A, 0x01, 0x18, 0x0F, 0x14, 0x07, 0x1E, 0x03, 0x11, 0x0C, 0x19, 0x02, 0x16,
    0x09, 0x1B, 0x04, 0x10, 0x1F, 0x0B, 0x15, 0x00, 0x0E, 0x1A, 0x05, 0x12, 0x08, 0x1C, 0x0D, 0x17,
};

uint8_t rotl8(uint8_t v, uint32_t n) {
    n &= 7;
    return n == 0 ? v : uint8_t((v << n) | (v >> (8 - n)));
}

// Each byte's key turns with the accumulator of the scrambled bytes before it; one loop for each
// direction keeps the direction's test out of that chain.
template <bool kEncode>
void scramble(uint8_t* bytes, uint32_t n, uint32_t m) {
    uint32_t a = n;
    uint8_t k = kScrambleSeed;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t key = rotl8(k, a >> kKeyRotateShift);
        const uint8_t s = kEncode ? uint8_t(bytes[i] ^ key) : bytes[i];
        bytes[i] = uint8_t(bytes[i] ^ key);
        a += s ^ n;
        while (a >= m) a -= m;
        k = rotl8(k, a >> kStepRotateShift);
    }
}

uint16_t get16(const uint8_t* p) { return NT_Get16(p); }
uint32_t get32(const uint8_t* p) { return NT_Get32(p); }
void put16(uint8_t* p, uint16_t v) { NT_Put16(p, v); }
void put32(uint8_t* p, uint32_t v) { NT_Put32(p, v); }

// CRC-16/KERMIT (reflected polynomial 0x8408, no final XOR), eight bytes at a time from tables
// (slicing by 8): every datagram sent and received is summed, on the notifier thread.
struct CrcTables {
    uint16_t t[8][256];
    constexpr CrcTables() : t{} {
        for (uint32_t v = 0; v < 256; ++v) {
            uint16_t crc = uint16_t(v);
            for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
            t[0][v] = crc;
        }
        // t[k][v]: byte v followed by k zero bytes.
        for (int k = 1; k < 8; ++k)
            for (uint32_t v = 0; v < 256; ++v) t[k][v] = uint16_t((t[k - 1][v] >> 8) ^ t[0][t[k - 1][v] & 0xFF]);
    }
};
constexpr CrcTables kCrc;

// Continued from `crc`.
uint16_t crcUpdate(uint16_t crc, const uint8_t* bytes, uint32_t length) {
    const auto& t = kCrc.t;
    for (; length >= 8; length -= 8, bytes += 8) {
        crc = uint16_t(t[7][(crc ^ bytes[0]) & 0xFF] ^ t[6][((crc >> 8) ^ bytes[1]) & 0xFF] ^ t[5][bytes[2]] ^
                       t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]]);
    }
    for (; length > 0; --length, ++bytes) crc = uint16_t((crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF]);
    return crc;
}

// The bytes of the buffer that hold a datagram: never more than the block's capacity.
uint32_t usedLength(const NetDatagramBuffer* buffer) { return std::min(buffer->length, buffer->capacity); }

// Computes and stores the CRC of a plain datagram whose CRC field is to be set.
void storeCrc(uint8_t* bytes, uint32_t length) {
    put16(bytes + kNT_OffsetCrc, 0);
    const uint16_t crc = NT_Crc16(bytes, length);
    put16(bytes + kNT_OffsetCrc, crc == 0 ? 0xFFFF : crc);
}

// The crypto library is set up once, before the first use from any thread.
void cryptoReady() {
    static const int ready = sodium_init();
    (void)ready;
}

static_assert(crypto_shorthash_siphash24_BYTES == kNT_SealSize, "the seal is one SipHash output");
static_assert(crypto_shorthash_siphash24_KEYBYTES <= kNT_KeySize, "the seal key is part of the session key");

// The seal of the `length` bytes before it (header and payload), the CRC field taken as 0:
// SipHash-2-4 over the destination byte and those bytes. Its key is the first half of the session
// key; the halves of a uniformly random key are themselves uniformly random keys. False (and no
// seal) when the bytes are longer than any datagram.
bool computeSeal(const uint8_t* bytes, uint32_t length, const NT_Seal& seal, uint8_t out[kNT_SealSize]) {
    if (!seal.key) {
        std::memset(out, 0, kNT_SealSize);
        return true;
    }
    uint8_t input[kNT_DatagramLimit + 1];
    if (length < kNT_HeaderSize || length > sizeof input - 1) return false;
    cryptoReady();
    input[0] = seal.destination;
    std::memcpy(input + 1, bytes, length);
    input[1 + kNT_OffsetCrc] = input[2 + kNT_OffsetCrc] = 0;
    crypto_shorthash_siphash24(out, input, 1 + length, seal.key);
    return true;
}

// Seals a plain datagram of `length` bytes (seal included) and stores its CRC when it has one.
void reseal(uint8_t* bytes, uint32_t length, const NT_Seal& seal, bool withCrc) {
    computeSeal(bytes, length - kNT_SealSize, seal, bytes + length - kNT_SealSize);
    if (withCrc) storeCrc(bytes, length);
}

uint32_t headerId(const NetDatagramBuffer* buffer, uint32_t offset, uint32_t reference) {
    if (usedLength(buffer) < kNT_HeaderSize) return 0;
    const auto* bytes = NetBuffer_Data(const_cast<NetDatagramBuffer*>(buffer));
    return NT_ExtendId(get16(bytes + offset), reference);
}

}  // namespace

uint16_t NT_NextNoise(NT_Noise* noise) {
    const uint32_t n = noise->counter.fetch_add(1);
    const uint16_t value = kNoiseTable[n % 32] & 0x1F;
    noise->current.store(value);
    return value;
}

uint16_t NT_MakeFlags(uint16_t kind, uint16_t messageClass, uint16_t sender, bool withSender) {
    uint16_t flags = uint16_t(kind | messageClass);
    if (withSender) flags = uint16_t(flags | kNT_FlagHasSender | ((sender & 0x1F) << kNT_SenderShift));
    return flags;
}

uint16_t NT_Crc16(const uint8_t* bytes, uint32_t length) { return crcUpdate(0, bytes, length); }

void NT_Scramble(uint8_t* bytes, uint16_t length, bool encode) {
    const uint32_t n = length;
    const uint32_t m = n <= kScrambleThreshold ? kScrambleShortModulus : kScrambleLongModulus;
    if (encode) scramble<true>(bytes, n, m);
    else scramble<false>(bytes, n, m);
}

void NT_WriteHeader(NetDatagramBuffer* buffer, const NT_Noise* noise, const NT_Seal& seal, uint32_t word,
                    uint16_t flags, uint32_t id, uint32_t lastRecvRequestId, uint32_t lastRecvResponseId,
                    const void* payload, uint16_t payloadLength) {
    const uint32_t capacity = std::min<uint32_t>(buffer->capacity, kNT_DatagramLimit);
    if (capacity < kNT_HeaderSize + kNT_SealSize) {
        buffer->length = 0;
        return;
    }
    const uint32_t payloadBytes =
        std::min<uint32_t>({payloadLength, kNT_PayloadLimit, capacity - kNT_HeaderSize - kNT_SealSize});
    const uint32_t length = payloadBytes + kNT_HeaderSize + kNT_SealSize;
    uint8_t* bytes = NetBuffer_Data(buffer);
    const uint16_t noiseBits = noise ? noise->current.load() : 0;
    put16(bytes + kNT_OffsetLength, uint16_t((noiseBits << kNT_NoiseShift) | length));
    put16(bytes + kNT_OffsetCrc, 0);
    put32(bytes + kNT_OffsetWord, word);
    put16(bytes + kNT_OffsetFlags, flags);
    put16(bytes + kNT_OffsetId, uint16_t(id));
    put16(bytes + kNT_OffsetLastRequest, uint16_t(lastRecvRequestId));
    put16(bytes + kNT_OffsetLastResponse, uint16_t(lastRecvResponseId));
    if (payloadBytes > 0 && payload != bytes + kNT_HeaderSize) Mem_Copy(bytes + kNT_HeaderSize, payload, payloadBytes);
    buffer->length = length;
    reseal(bytes, length, seal, true);
    NT_Scramble(bytes, uint16_t(length), true);
}

bool NT_CheckDatagram(const NetDatagramBuffer* buffer) {
    const uint32_t length = usedLength(buffer);
    if (length < kNT_HeaderSize + kNT_SealSize) return false;
    const auto* bytes = NetBuffer_Data(const_cast<NetDatagramBuffer*>(buffer));
    if ((get16(bytes + kNT_OffsetLength) & kNT_LengthMask) != length) return false;
    const uint16_t field = get16(bytes + kNT_OffsetCrc);
    if (field == 0) return true;
    // The CRC covers the datagram with its own field 0: two zero bytes stand in for it.
    const uint8_t zeros[2] = {0, 0};
    uint16_t crc = crcUpdate(0, bytes, kNT_OffsetCrc);
    crc = crcUpdate(crc, zeros, 2);
    crc = crcUpdate(crc, bytes + kNT_OffsetWord, length - kNT_OffsetWord);
    return field == (crc == 0 ? 0xFFFF : crc);
}

bool NT_OpenReceived(NetDatagramBuffer* buffer) {
    const uint32_t length = usedLength(buffer);
    uint8_t* bytes = NetBuffer_Data(buffer);
    // A datagram longer than any length word can name is not ours; leave it as it came.
    if (length < kNT_HeaderSize || length > kNT_LengthMask) return false;
    NT_Scramble(bytes, uint16_t(length), false);
    if (NT_CheckDatagram(buffer)) return true;
    NT_Scramble(bytes, uint16_t(length), true);
    return false;
}

bool NT_SealValid(const NetDatagramBuffer* buffer, const uint8_t* key, uint8_t destination) {
    const uint32_t length = usedLength(buffer);
    if (!key || length < kNT_HeaderSize + kNT_SealSize) return false;
    const uint8_t* bytes = NetBuffer_Data(const_cast<NetDatagramBuffer*>(buffer));
    uint8_t expected[kNT_SealSize];
    if (!computeSeal(bytes, length - kNT_SealSize, NT_Seal{key, destination}, expected)) return false;
    return sodium_memcmp(expected, bytes + length - kNT_SealSize, kNT_SealSize) == 0;
}

void NT_StripSeal(NetDatagramBuffer* buffer) {
    if (usedLength(buffer) >= kNT_HeaderSize + kNT_SealSize) buffer->length = usedLength(buffer) - kNT_SealSize;
}

bool NT_ReadHeader(const NetDatagramBuffer* buffer, NT_DatagramHeader* header) {
    *header = NT_DatagramHeader{};
    if (usedLength(buffer) < kNT_HeaderSize) return false;
    const auto* p = NetBuffer_Data(const_cast<NetDatagramBuffer*>(buffer));
    header->lengthWord = get16(p + kNT_OffsetLength);
    header->crc = get16(p + kNT_OffsetCrc);
    header->word = get32(p + kNT_OffsetWord);
    header->flags = get16(p + kNT_OffsetFlags);
    header->id = get16(p + kNT_OffsetId);
    header->lastRecvRequestId = get16(p + kNT_OffsetLastRequest);
    header->lastRecvResponseId = get16(p + kNT_OffsetLastResponse);
    return true;
}

uint32_t NT_GetWord(const NetDatagramBuffer* buffer) {
    if (usedLength(buffer) < kNT_HeaderSize) return 0;
    return get32(NetBuffer_Data(const_cast<NetDatagramBuffer*>(buffer)) + kNT_OffsetWord);
}

uint16_t NT_GetFlags(const NetDatagramBuffer* buffer) {
    if (usedLength(buffer) < kNT_HeaderSize) return 0;
    return get16(NetBuffer_Data(const_cast<NetDatagramBuffer*>(buffer)) + kNT_OffsetFlags);
}

uint32_t NT_GetId(const NetDatagramBuffer* buffer, uint32_t reference) {
    return headerId(buffer, kNT_OffsetId, reference);
}

uint32_t NT_GetLastRecvRequestId(const NetDatagramBuffer* buffer, uint32_t reference) {
    return headerId(buffer, kNT_OffsetLastRequest, reference);
}

uint32_t NT_GetLastRecvResponseId(const NetDatagramBuffer* buffer, uint32_t reference) {
    return headerId(buffer, kNT_OffsetLastResponse, reference);
}

uint32_t NT_ExtendId(uint16_t id, uint32_t reference) {
    uint32_t r = (reference & 0xFFFF0000u) | id;
    const int32_t d = int32_t(reference - r);
    if (d > 0x4000) r += 0x10000;
    else if (d < -0xC000) r -= 0x10000;
    return r;
}

void NT_CopyPayload(const NetDatagramBuffer* buffer, void* destination, uint16_t* capacity) {
    const uint32_t length = usedLength(buffer);
    const uint32_t available = length < kNT_HeaderSize ? 0 : length - kNT_HeaderSize;
    const uint32_t count = std::min<uint32_t>(*capacity, available);
    if (count > 0) Mem_Copy(destination, NetBuffer_Data(const_cast<NetDatagramBuffer*>(buffer)) + kNT_HeaderSize, count);
    *capacity = uint16_t(count);
}

void NT_RefreshAck(NetDatagramBuffer* buffer, const NT_Seal& seal, uint32_t lastRecvResponseId) {
    const uint32_t length = usedLength(buffer);
    if (length < kNT_HeaderSize + kNT_SealSize || length > kNT_DatagramLimit) return;
    uint8_t* bytes = NetBuffer_Data(buffer);
    NT_Scramble(bytes, uint16_t(length), false);
    // Sealed again even when the field stays: a datagram first sent before this side had the
    // session key goes out with it now.
    put16(bytes + kNT_OffsetLastResponse, uint16_t(lastRecvResponseId));
    reseal(bytes, length, seal, get16(bytes + kNT_OffsetCrc) != 0);
    NT_Scramble(bytes, uint16_t(length), true);
}

void NT_Renoise(NetDatagramBuffer* buffer, NT_Noise* noise, const NT_Seal& seal, bool scrambled) {
    const uint16_t value = NT_NextNoise(noise);
    const uint32_t length = usedLength(buffer);
    if (length < kNT_HeaderSize + kNT_SealSize || length > kNT_DatagramLimit) return;
    uint8_t* bytes = NetBuffer_Data(buffer);
    if (scrambled) NT_Scramble(bytes, uint16_t(length), false);
    const uint16_t lengthWord = get16(bytes + kNT_OffsetLength);
    put16(bytes + kNT_OffsetLength, uint16_t((value << kNT_NoiseShift) | (lengthWord & kNT_LengthMask)));
    reseal(bytes, length, seal, get16(bytes + kNT_OffsetCrc) != 0);
    NT_Scramble(bytes, uint16_t(length), true);
}
