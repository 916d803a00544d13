// Session datagrams: the wire images below were written out by hand from the header layout, the
// seal (SipHash-2-4 keyed by the first 16 bytes of the session key, over the destination byte and
// the datagram with its CRC field 0; 8 zero bytes without a key), the CRC-16/KERMIT definition and
// the scrambler's fixed parameters, never taken from the writer, so a writer and a reader that
// agree with each other but not with the wire still fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/peer_datagram.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A pool-sized datagram buffer in its own block.
class Buffer {
public:
    explicit Buffer(uint32_t capacity = kNT_DatagramLimit)
        : block_(new uint8_t[sizeof(NetDatagramBuffer) + capacity]()) {
        buf()->capacity = capacity;
    }
    NetDatagramBuffer* buf() { return reinterpret_cast<NetDatagramBuffer*>(block_.get()); }
    uint8_t* data() { return NetBuffer_Data(buf()); }
    void set(const Bytes& b) {
        if (!b.empty()) std::memcpy(data(), b.data(), b.size());
        buf()->length = uint32_t(b.size());
    }
    Bytes get() { return Bytes(data(), data() + buf()->length); }

private:
    std::unique_ptr<uint8_t[]> block_;
};

struct Golden {
    const char* name;
    uint16_t noiseDraws;  // renoise calls before the write (each draws the next table value)
    uint32_t word;
    uint16_t flags;
    uint32_t id, lastRequest, lastResponse;
    Bytes payload;
    bool keyed;           // sealed with kKey, else with the empty seal
    uint8_t destination;
    Bytes plain;  // the unscrambled datagram
    Bytes wire;   // as sent
};

// The session key of the sealed images: bytes 0 to 31.
const uint8_t* key() {
    static const auto k = [] {
        std::array<uint8_t, kNT_KeySize> a{};
        for (uint32_t i = 0; i < kNT_KeySize; ++i) a[i] = uint8_t(i);
        return a;
    }();
    return k.data();
}
NT_Seal sealOf(bool keyed, uint8_t destination) { return NT_Seal{keyed ? key() : nullptr, destination}; }

const std::vector<Golden>& goldens() {
    static const std::vector<Golden> g = {
        {"user packet from member 3 to members 1 and 2", 0, 0x00000006, 0x1D01, 2, 0, 0, {'H', 'i', '!'}, false, 0xFF,
         {0x00, 0x1B, 0xF4, 0x2A, 0x00, 0x00, 0x00, 0x06, 0x1D, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x48, 0x69,
          0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xE9, 0x61, 0x27, 0x50, 0xA7, 0xF4, 0xA7, 0x7C, 0xE9, 0x4E, 0x9E, 0x4D, 0x4F, 0x4F, 0x7A, 0xE9, 0xBC, 0x9D,
          0xBF, 0x7A, 0xD3, 0x3D, 0xD3, 0x3D, 0xD3, 0x9E, 0xD3}},
        {"admin request from member 0, IDs cut to 16 bits", 0, 0x12345678, 0x0602, 0x10005, 0x1FFFF, 7, {}, false, 0xFF,
         {0x00, 0x18, 0x05, 0xFB, 0x12, 0x34, 0x56, 0x78, 0x06, 0x02, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x07, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xE9, 0x25, 0x7F, 0xC6, 0xB5, 0xDD, 0x19, 0x37, 0xD5, 0x3F, 0xE9, 0xF1, 0x58, 0x61, 0xE9, 0x99, 0xF4, 0x7A,
          0x4F, 0xA7, 0xE9, 0xA7, 0x7A, 0x3D}},
        {"the same request with the first noise value 0x13", 1, 0x12345678, 0x0602, 5, 0xFFFF, 7, {}, false, 0xFF,
         {0x98, 0x18, 0x93, 0x00, 0x12, 0x34, 0x56, 0x78, 0x06, 0x02, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x07, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0x71, 0x62, 0xE9, 0xD3, 0x5D, 0x09, 0xF1, 0x45, 0xF2, 0x3F, 0xA7, 0x38, 0x16, 0x85, 0xF4, 0x48, 0xD3, 0x7A,
          0x4F, 0x7A, 0xA7, 0x4F, 0x4F, 0x7A}},
        {"raw datagram whose CRC computes to 0", 0, 0, 0x0100, 0, 0, 0, {0x7D, 0xE2}, false, 0xFF,
         {0x00, 0x1A, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7D, 0xE2,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         {0xE9, 0x60, 0x2C, 0x61, 0x7A, 0x4F, 0xF4, 0x4F, 0x9F, 0x4F, 0xA7, 0xD3, 0xD3, 0xE9, 0xD3, 0x7A, 0x32, 0xAD,
          0x7A, 0x3D, 0xE9, 0x7A, 0xD3, 0x7A, 0xA7, 0x9E}},
        {"sealed user packet from member 1 to member 1 of the mask", 0, 0x00000002, 0x0D01, 9, 0, 0, {'s', 'e', 'a', 'l'},
         true, 0xFF,
         {0x00, 0x1C, 0x42, 0xAA, 0x00, 0x00, 0x00, 0x02, 0x0D, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x73, 0x65,
          0x61, 0x6C, 0x52, 0x47, 0xD2, 0xC8, 0x2E, 0xA7, 0x53, 0x1F},
         {0xD3, 0x53, 0x91, 0xE5, 0xE9, 0x3D, 0x9E, 0xD1, 0x77, 0x7B, 0xD3, 0x97, 0x4F, 0x3D, 0x3D, 0x7A, 0x3C, 0x91,
          0xFF, 0x16, 0x81, 0x7A, 0x01, 0x1B, 0x13, 0x00, 0xCD, 0x81}},
        {"sealed user request from member 1 for member 0", 0, 0x1000, 0x0D02, 3, 1, 2, {'a', 's', 'k'}, true, 0,
         {0x00, 0x1B, 0xB8, 0x63, 0x00, 0x00, 0x10, 0x00, 0x0D, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x61, 0x73,
          0x6B, 0x98, 0xC3, 0x74, 0xC8, 0x3A, 0xD1, 0x96, 0xCC},
         {0xE9, 0x61, 0x6B, 0x19, 0x7A, 0xA7, 0x5F, 0xF4, 0x77, 0xF6, 0xE9, 0x4C, 0xA7, 0xF5, 0xD3, 0xEB, 0x88, 0x09,
          0xF5, 0x4B, 0x2A, 0x9D, 0x56, 0x9D, 0xEC, 0x45, 0x52}},
    };
    return g;
}

// A 224-byte datagram (past the short-datagram threshold): payload bytes 0..199, the empty seal.
Bytes longPlain() {
    Bytes b = {0x00, 0xE0, 0x34, 0xA4, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 200; ++i) b.push_back(uint8_t(i));
    b.resize(b.size() + kNT_SealSize, 0);
    return b;
}
const Bytes kLongWireHead = {0xA7, 0x7E, 0x93, 0x4D, 0xA7, 0x3D, 0x3D, 0x4F, 0x4F, 0xE8, 0x9E, 0xA7,
                             0x9E, 0xF4, 0xD3, 0x9E, 0x7A, 0x9F, 0x78, 0x9D, 0xED, 0xF1, 0xEF, 0xD4};
const Bytes kLongWireTail = {0x7A, 0x4F, 0x4F, 0xE9, 0x4F, 0x7A, 0xD3, 0xA7};

TEST(PeerDatagram, CrcIsKermit) {
    const char* digits = "123456789";
    EXPECT_EQ(NT_Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x2189);
}

TEST(PeerDatagram, WriterProducesTheWireImages) {
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        NT_Noise noise;
        Buffer b;
        for (int i = 0; i < g.noiseDraws; ++i) NT_NextNoise(&noise);
        NT_WriteHeader(b.buf(), &noise, sealOf(g.keyed, g.destination), g.word, g.flags, g.id, g.lastRequest,
                       g.lastResponse, g.payload.data(), uint16_t(g.payload.size()));
        EXPECT_EQ(b.get(), g.wire);
    }
    NT_Noise noise;
    Buffer b;
    const Bytes plain = longPlain();
    NT_WriteHeader(b.buf(), &noise, sealOf(false, 0xFF), 0, 0x0001, 0, 0, 0, plain.data() + 16, 200);
    const Bytes wire = b.get();
    ASSERT_EQ(wire.size(), 224u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 24), kLongWireHead);
    EXPECT_EQ(Bytes(wire.end() - 8, wire.end()), kLongWireTail);
}

TEST(PeerDatagram, ReaderOpensTheWireImages) {
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        Buffer b;
        b.set(g.wire);
        ASSERT_TRUE(NT_OpenReceived(b.buf()));
        EXPECT_EQ(b.get(), g.plain);
        NT_DatagramHeader h;
        ASSERT_TRUE(NT_ReadHeader(b.buf(), &h));
        EXPECT_EQ(h.lengthWord & kNT_LengthMask, g.plain.size());
        EXPECT_EQ(h.word, g.word);
        EXPECT_EQ(NT_GetWord(b.buf()), g.word);
        EXPECT_EQ(NT_GetFlags(b.buf()), g.flags);
        EXPECT_EQ(NT_GetId(b.buf(), g.id), g.id);
        EXPECT_EQ(NT_GetLastRecvRequestId(b.buf(), g.lastRequest), g.lastRequest);
        EXPECT_EQ(NT_GetLastRecvResponseId(b.buf(), g.lastResponse), g.lastResponse);
        EXPECT_EQ(NT_SealValid(b.buf(), key(), g.destination), g.keyed);
        NT_StripSeal(b.buf());
        Bytes out(1500, 0xEE);
        uint16_t count = 1500;
        NT_CopyPayload(b.buf(), out.data(), &count);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + count), g.payload);
    }
}

// A seal opens only under its key, for its destination, over the bytes it was made for; the CRC
// field and nothing else may change under it.
TEST(PeerDatagram, ASealOpensOnlyForItsKeyDestinationAndBytes) {
    const Golden& g = goldens()[5];  // the sealed request for member 0
    auto opened = [&](const Bytes& wire) {
        auto b = std::make_unique<Buffer>();
        b->set(wire);
        EXPECT_TRUE(NT_OpenReceived(b->buf()));
        return b;
    };
    EXPECT_TRUE(NT_SealValid(opened(g.wire)->buf(), key(), 0));
    EXPECT_FALSE(NT_SealValid(opened(g.wire)->buf(), key(), 1)) << "meant for member 0, not 1";
    EXPECT_FALSE(NT_SealValid(opened(g.wire)->buf(), nullptr, 0)) << "no key opens nothing";
    uint8_t other[kNT_KeySize];
    std::memcpy(other, key(), kNT_KeySize);
    other[15] ^= 1;  // the last byte of the half that keys the seal
    EXPECT_FALSE(NT_SealValid(opened(g.wire)->buf(), other, 0)) << "another key";
    // Any byte of header, payload or seal changed, with a CRC made to match: the seal fails.
    for (size_t i = 0; i < g.plain.size(); ++i) {
        if (i >= 1 && i <= 3) continue;  // the length (then no datagram of this size) and the CRC field
        Bytes bad = g.plain;
        bad[i] ^= i == 0 ? 0x80 : 0x01;  // in byte 0, a noise bit
        bad[2] = bad[3] = 0;
        const uint16_t crc = NT_Crc16(bad.data(), uint32_t(bad.size()));
        bad[2] = uint8_t(crc >> 8);
        bad[3] = uint8_t(crc);
        NT_Scramble(bad.data(), uint16_t(bad.size()), true);
        EXPECT_FALSE(NT_SealValid(opened(bad)->buf(), key(), 0)) << "byte " << i;
    }
    // The seal leaves with the strip: header and payload remain.
    auto b = opened(g.wire);
    NT_StripSeal(b->buf());
    EXPECT_EQ(b->buf()->length, g.plain.size() - kNT_SealSize);
}

TEST(PeerDatagram, EveryTruncationAndDamageIsRefusedAndRestored) {
    std::vector<Bytes> wires;
    for (const Golden& g : goldens()) wires.push_back(g.wire);
    for (const Bytes& wire : wires) {
        for (size_t n = 0; n < wire.size(); ++n) {
            Buffer b;
            const Bytes cut(wire.begin(), wire.begin() + n);
            b.set(cut);
            EXPECT_FALSE(NT_OpenReceived(b.buf())) << "length " << n;
            EXPECT_EQ(b.get(), cut);
        }
        // One bit changed anywhere: either the length word or the CRC no longer agrees.
        for (size_t i = 0; i < wire.size(); ++i) {
            Bytes bad = wire;
            bad[i] ^= 0x10;
            Buffer b;
            b.set(bad);
            const bool opened = NT_OpenReceived(b.buf());
            if (!opened) {
                EXPECT_EQ(b.get(), bad) << "byte " << i;
            } else {
                EXPECT_EQ(i, 0u);  // only a change of the noise bits alone may pass
            }
        }
        // A byte more than the length word names.
        Bytes longer = wire;
        longer.push_back(0);
        Buffer b;
        b.set(longer);
        EXPECT_FALSE(NT_OpenReceived(b.buf()));
        EXPECT_EQ(b.get(), longer);
    }
}

TEST(PeerDatagram, CrcFieldZeroIsNotChecked) {
    // Length word right, CRC 0, contents anything: accepted.
    Bytes plain = {0x00, 0x1C, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x03, 0x01, 0x12, 0x34, 0x56, 0x78,
                   0x9A, 0xBC, 0x01, 0x02, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8};
    Buffer b;
    b.set(plain);
    EXPECT_TRUE(NT_CheckDatagram(b.buf()));
    EXPECT_FALSE(NT_SealValid(b.buf(), key(), 0xFF)) << "its seal is still checked";
    plain[1] = 0x1B;  // but the length still has to agree
    b.set(plain);
    EXPECT_FALSE(NT_CheckDatagram(b.buf()));
    // A header without room for a seal, or the 15-byte prefix of one, is never a session datagram.
    for (const uint8_t n : {uint8_t(23), uint8_t(16), uint8_t(15)}) {
        Bytes shortOne(plain.begin(), plain.begin() + n);
        shortOne[1] = n;
        b.set(shortOne);
        EXPECT_FALSE(NT_CheckDatagram(b.buf())) << int(n);
    }
}

TEST(PeerDatagram, DecodeThenEncodeRestoresAnyBytes) {
    std::mt19937 rng(7);
    for (uint32_t n : {0u, 1u, 15u, 16u, 96u, 97u, 500u, 1500u}) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        Bytes work = b;
        NT_Scramble(work.data(), uint16_t(n), false);
        NT_Scramble(work.data(), uint16_t(n), true);
        EXPECT_EQ(work, b) << n;
    }
}

// The check sum and the scrambler as defined, a bit and a byte at a time, against the fast
// ones at lengths around the table and modulus edges (past 1021 the accumulator starts beyond
// the modulus).
uint16_t crcByDefinition(const Bytes& b) {
    uint16_t crc = 0;
    for (uint8_t x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return crc;
}

Bytes scrambleByDefinition(Bytes b, bool encode) {
    const auto rotl = [](uint8_t v, uint32_t n) { return n % 8 ? uint8_t((v << n % 8) | (v >> (8 - n % 8))) : v; };
    const uint32_t n = uint32_t(b.size()), m = n <= 96 ? 251 : 1021;
    uint32_t a = n;
    uint8_t k = 0xA7;
    for (auto& x : b) {
        const uint8_t key = rotl(k, a >> 2);
        const uint8_t s = encode ? uint8_t(x ^ key) : x;
        x = uint8_t(x ^ key);
        a += s ^ n;
        while (a >= m) a -= m;
        k = rotl(k, a >> 5);
    }
    return b;
}

TEST(PeerDatagram, CrcAndScramblerMatchTheirDefinitionsAtEveryKindOfLength) {
    std::mt19937 rng(11);
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 16u, 95u, 96u, 97u, 224u, 1021u, 1022u, 1500u, 2047u}) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        EXPECT_EQ(NT_Crc16(b.data(), n), crcByDefinition(b)) << n;
        for (const bool encode : {true, false}) {
            Bytes work = b;
            NT_Scramble(work.data(), uint16_t(n), encode);
            EXPECT_EQ(work, scrambleByDefinition(b, encode)) << n << (encode ? " encoded" : " decoded");
        }
    }
}

TEST(PeerDatagram, RenoiseChangesTheWireFromTheFirstByteButNotTheContents) {
    NT_Noise noise;
    const Golden& g = goldens()[0];
    Buffer b;
    b.set(g.wire);
    NT_Renoise(b.buf(), &noise, sealOf(false, 0xFF), true);
    const Bytes wire = b.get();
    EXPECT_NE(wire[0], g.wire[0]);
    EXPECT_NE(wire[15], g.wire[15]);  // the key stream after byte 0 follows the noise
    ASSERT_TRUE(NT_OpenReceived(b.buf()));
    Bytes expected = g.plain;
    expected[0] = 0x98;  // noise 0x13 in bits 11-15, length 27 below
    Bytes got = b.get();
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(Bytes(got.begin() + 4, got.end()), Bytes(expected.begin() + 4, expected.end()));
    // Each call draws the next value, also when the datagram was not scrambled yet.
    EXPECT_EQ(noise.current.load(), 0x13);
    Buffer plain;
    plain.set(got);
    NT_Renoise(plain.buf(), &noise, sealOf(false, 0xFF), false);
    EXPECT_EQ(noise.current.load(), 0x06);
    ASSERT_TRUE(NT_OpenReceived(plain.buf()));
    EXPECT_EQ(plain.get()[0], uint8_t((0x06 << 3) | 0x00));
}

TEST(PeerDatagram, RefreshAckRewritesTheFieldAndKeepsTheCrcRule) {
    // Checked datagram: field and CRC change, the result still checks.
    const Golden& req = goldens()[1];
    Buffer b;
    b.set(req.wire);
    NT_RefreshAck(b.buf(), sealOf(false, 0xFF), 0x20009);
    ASSERT_TRUE(NT_OpenReceived(b.buf()));
    Bytes got = b.get();
    EXPECT_EQ(got[14], 0x00);
    EXPECT_EQ(got[15], 0x09);
    EXPECT_NE(Bytes(got.begin() + 2, got.begin() + 4), Bytes(req.plain.begin() + 2, req.plain.begin() + 4));
    // Unchecked datagram (CRC 0): only the field changes.
    Bytes plain = {0x00, 0x18, 0x00, 0x00, 0, 0, 0, 1, 0x03, 0x01, 0, 4, 0, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    Buffer c;
    c.set(plain);
    NT_Scramble(c.data(), 24, true);
    NT_RefreshAck(c.buf(), sealOf(false, 0xFF), 6);
    NT_Scramble(c.data(), 24, false);
    plain[15] = 6;
    EXPECT_EQ(c.get(), plain);
    // A datagram first written without the key leaves with its seal once the key is known.
    Buffer d;
    d.set(goldens()[5].wire);
    ASSERT_TRUE(NT_OpenReceived(d.buf()));
    std::fill(d.data() + d.buf()->length - kNT_SealSize, d.data() + d.buf()->length, 0);
    NT_Scramble(d.data(), uint16_t(d.buf()->length), true);
    NT_RefreshAck(d.buf(), sealOf(true, 0), 2);
    EXPECT_EQ(d.get(), goldens()[5].wire);
}

TEST(PeerDatagram, WriterSizes) {
    NT_Noise noise;
    std::vector<uint8_t> payload(2000, 0x5A);
    struct Case {
        uint16_t payloadLength;
        uint32_t capacity;
        uint32_t expectedLength;
    };
    for (const Case& c : {Case{0, 1500, 24}, Case{1476, 1500, 1500}, Case{1477, 1500, 1500}, Case{2000, 1500, 1500},
                          Case{100, 60, 60}, Case{5, 20, 0}}) {
        Buffer b(c.capacity);
        NT_WriteHeader(b.buf(), &noise, sealOf(true, 0xFF), 1, 0x0001, 2, 0, 0, payload.data(), c.payloadLength);
        ASSERT_EQ(b.buf()->length, c.expectedLength) << c.payloadLength << "/" << c.capacity;
        if (c.expectedLength == 0) continue;
        ASSERT_TRUE(NT_OpenReceived(b.buf()));
        EXPECT_EQ((b.data()[0] << 8 | b.data()[1]) & kNT_LengthMask, c.expectedLength);
        EXPECT_TRUE(NT_SealValid(b.buf(), key(), 0xFF));
    }
    // A payload that already lies at offset 16 stays as it is.
    Buffer b;
    std::memcpy(b.data() + 16, "inplace", 7);
    NT_WriteHeader(b.buf(), &noise, sealOf(false, 0xFF), 0, 0x0100, 0, 0, 0, b.data() + 16, 7);
    ASSERT_TRUE(NT_OpenReceived(b.buf()));
    EXPECT_EQ(std::memcmp(b.data() + 16, "inplace", 7), 0);
}

TEST(PeerDatagram, CopyPayloadIsBounded) {
    Buffer b;
    Bytes plain = goldens()[0].plain;
    plain.resize(plain.size() - kNT_SealSize);  // the seal taken off: three payload bytes
    b.set(plain);
    uint8_t out[8] = {};
    struct Case {
        uint16_t capacity, copied;
    };
    for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{3, 3}, Case{8, 3}}) {
        uint16_t cap = c.capacity;
        NT_CopyPayload(b.buf(), out, &cap);
        EXPECT_EQ(cap, c.copied);
    }
    b.buf()->length = 15;
    uint16_t cap = 8;
    NT_CopyPayload(b.buf(), out, &cap);
    EXPECT_EQ(cap, 0);
    // A length word larger than the block never reads past it.
    b.buf()->length = 5000;
    cap = 8;
    NT_CopyPayload(b.buf(), out, &cap);
    EXPECT_EQ(cap, 8);
}

TEST(PeerDatagram, ExtendIdChoosesTheNearestBlock) {
    struct Case {
        uint16_t id;
        uint32_t reference, expected;
    };
    for (const Case& c : {
             Case{5, 0x1FFF0, 0x20005},             // just past the end of the reference's block
             Case{0xFFF0, 0x20005, 0x1FFF0},        // just before the start of the reference's block
             Case{0x1000, 0x5000, 0x1000},          // 16384 behind: same block
             Case{0x0FFF, 0x5000, 0x10FFF},         // 16385 behind: taken as far ahead
             Case{0xD000, 0x1000, 0xD000},          // 49152 ahead: same block
             Case{0xD001, 0x11000, 0x0D001},        // 49153 ahead: the block before
             Case{7, 7, 7},
             Case{0, 0, 0},
             Case{0xFFFF, 0, 0xFFFFFFFF},            // below 0 wraps like any 32-bit count
         }) {
        EXPECT_EQ(NT_ExtendId(c.id, c.reference), c.expected) << c.id << " against " << c.reference;
    }
}

TEST(PeerDatagram, MakeFlags) {
    EXPECT_EQ(NT_MakeFlags(kNT_Pkt, kNT_ClassUser, 3, true), 0x1D01);
    EXPECT_EQ(NT_MakeFlags(kNT_Req, kNT_ClassAdmin, 0, true), 0x0602);
    EXPECT_EQ(NT_MakeFlags(kNT_Resp, kNT_ClassUser, 31, true), 0xFD03);
    EXPECT_EQ(NT_MakeFlags(kNT_Raw, kNT_ClassUser, 5, false), 0x0100);
    EXPECT_EQ(NT_MakeFlags(kNT_Pkt, kNT_ClassUser, 33, true), 0x0D01);  // index kept to five bits
}

}  // namespace
