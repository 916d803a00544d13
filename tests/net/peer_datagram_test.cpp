// Session datagrams: the wire images below were written out by hand from the header layout, the
// CRC-16/KERMIT definition and the scrambler's fixed parameters, never taken from the writer, so a
// writer and a reader that agree with each other but not with the wire still fail.
#include <gtest/gtest.h>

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
    Bytes plain;  // the unscrambled datagram
    Bytes wire;   // as sent
};

const std::vector<Golden>& goldens() {
    static const std::vector<Golden> g = {
        {"user packet from member 3 to members 1 and 2", 0, 0x00000006, 0x1D01, 2, 0, 0, {'H', 'i', '!'},
         {0x00, 0x13, 0x53, 0x6B, 0x00, 0x00, 0x00, 0x06, 0x1D, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x48, 0x69, 0x21},
         {0x7A, 0x8D, 0xCD, 0x56, 0xE9, 0xA7, 0x7A, 0x3B, 0x52, 0xD2, 0x7A, 0xA5, 0x9E, 0x4F, 0xF4, 0x7A, 0x9B, 0x9D, 0xBF}},
        {"admin request from member 0, IDs cut to 16 bits", 0, 0x12345678, 0x0602, 0x10005, 0x1FFFF, 7, {},
         {0x00, 0x10, 0xF9, 0x22, 0x12, 0x34, 0x56, 0x78, 0x06, 0x02, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x07},
         {0x7A, 0x5F, 0xC4, 0xCB, 0x8C, 0x09, 0x6B, 0x91, 0x49, 0x3F, 0xF4, 0x7F, 0x61, 0x61, 0xA7, 0x7D}},
        {"the same request with the first noise value 0x13", 1, 0x12345678, 0x0602, 5, 0xFFFF, 7, {},
         {0x98, 0x10, 0x2C, 0x7B, 0x12, 0x34, 0x56, 0x78, 0x06, 0x02, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x07},
         {0xE2, 0x5F, 0xFF, 0x92, 0xE6, 0x7B, 0xBF, 0x37, 0x7C, 0x9C, 0xE9, 0xEC, 0x16, 0x58, 0x7A, 0x7D}},
        {"raw datagram whose CRC computes to 0", 0, 0, 0x0100, 0, 0, 0, {0x0F, 0xB3},
         {0x00, 0x12, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xB3},
         {0x7A, 0x5D, 0xC2, 0x85, 0x7A, 0x3D, 0xF4, 0xF4, 0x7B, 0xA7, 0x3D, 0xE9, 0xF4, 0xD3, 0xF4, 0x7A, 0xDC, 0xFC}},
    };
    return g;
}

// A 216-byte datagram (past the short-datagram threshold): payload bytes 0..199.
Bytes longPlain() {
    Bytes b = {0x00, 0xD8, 0x26, 0xDE, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 200; ++i) b.push_back(uint8_t(i));
    return b;
}
const Bytes kLongWireHead = {0xE9, 0x46, 0xCF, 0x91, 0x3D, 0x7A, 0xA7, 0x4F, 0x3D, 0x4E, 0xD3, 0x3D,
                             0x7A, 0x9E, 0x9E, 0xE9, 0xE9, 0xD2, 0xEB, 0x9D, 0x7E, 0x7F, 0x49, 0xF3};
const Bytes kLongWireTail = {0xFD, 0x12, 0x36, 0x8C, 0x5A, 0xF8, 0xBC, 0x88};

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
        NT_WriteHeader(b.buf(), &noise, g.word, g.flags, g.id, g.lastRequest, g.lastResponse, g.payload.data(),
                       uint16_t(g.payload.size()));
        EXPECT_EQ(b.get(), g.wire);
    }
    NT_Noise noise;
    Buffer b;
    const Bytes plain = longPlain();
    NT_WriteHeader(b.buf(), &noise, 0, 0x0001, 0, 0, 0, plain.data() + 16, 200);
    const Bytes wire = b.get();
    ASSERT_EQ(wire.size(), 216u);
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
        Bytes out(1500, 0xEE);
        uint16_t count = 1500;
        NT_CopyPayload(b.buf(), out.data(), &count);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + count), g.payload);
    }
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
    Bytes plain = {0x00, 0x14, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x03, 0x01, 0x12, 0x34,
                   0x56, 0x78, 0x9A, 0xBC, 0x01, 0x02, 0x03, 0x04};
    Buffer b;
    b.set(plain);
    EXPECT_TRUE(NT_CheckDatagram(b.buf()));
    plain[1] = 0x13;  // but the length still has to agree
    b.set(plain);
    EXPECT_FALSE(NT_CheckDatagram(b.buf()));
    // The 15-byte prefix of a valid header is never a session datagram.
    Bytes shortOne(plain.begin(), plain.begin() + 15);
    shortOne[1] = 15;
    b.set(shortOne);
    EXPECT_FALSE(NT_CheckDatagram(b.buf()));
}

TEST(PeerDatagram, DecodeThenEncodeRestoresAnyBytes) {
    std::mt19937 rng(7);
    for (uint32_t n : {0u, 1u, 15u, 16u, 96u, 97u, 500u, 1492u}) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        Bytes work = b;
        NT_Scramble(work.data(), uint16_t(n), false);
        NT_Scramble(work.data(), uint16_t(n), true);
        EXPECT_EQ(work, b) << n;
    }
}

TEST(PeerDatagram, RenoiseChangesTheWireFromTheFirstByteButNotTheContents) {
    NT_Noise noise;
    const Golden& g = goldens()[0];
    Buffer b;
    b.set(g.wire);
    NT_Renoise(b.buf(), &noise, true);
    const Bytes wire = b.get();
    EXPECT_NE(wire[0], g.wire[0]);
    EXPECT_NE(wire[15], g.wire[15]);  // the key stream after byte 0 follows the noise
    ASSERT_TRUE(NT_OpenReceived(b.buf()));
    Bytes expected = g.plain;
    expected[0] = 0x98;  // noise 0x13 in bits 11-15, length 19 below
    Bytes got = b.get();
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(Bytes(got.begin() + 4, got.end()), Bytes(expected.begin() + 4, expected.end()));
    // Each call draws the next value, also when the datagram was not scrambled yet.
    EXPECT_EQ(noise.current.load(), 0x13);
    Buffer plain;
    plain.set(got);
    NT_Renoise(plain.buf(), &noise, false);
    EXPECT_EQ(noise.current.load(), 0x06);
    ASSERT_TRUE(NT_OpenReceived(plain.buf()));
    EXPECT_EQ(plain.get()[0], uint8_t((0x06 << 3) | 0x00));
}

TEST(PeerDatagram, RefreshAckRewritesTheFieldAndKeepsTheCrcRule) {
    // Checked datagram: field and CRC change, the result still checks.
    const Golden& req = goldens()[1];
    Buffer b;
    b.set(req.wire);
    NT_RefreshAck(b.buf(), 0x20009);
    ASSERT_TRUE(NT_OpenReceived(b.buf()));
    Bytes got = b.get();
    EXPECT_EQ(got[14], 0x00);
    EXPECT_EQ(got[15], 0x09);
    EXPECT_NE(Bytes(got.begin() + 2, got.begin() + 4), Bytes(req.plain.begin() + 2, req.plain.begin() + 4));
    // Unchecked datagram (CRC 0): only the field changes.
    Bytes plain = {0x00, 0x10, 0x00, 0x00, 0, 0, 0, 1, 0x03, 0x01, 0, 4, 0, 3, 0, 2};
    Buffer c;
    c.set(plain);
    NT_Scramble(c.data(), 16, true);
    NT_RefreshAck(c.buf(), 6);
    NT_Scramble(c.data(), 16, false);
    plain[15] = 6;
    EXPECT_EQ(c.get(), plain);
}

TEST(PeerDatagram, WriterSizes) {
    NT_Noise noise;
    std::vector<uint8_t> payload(2000, 0x5A);
    struct Case {
        uint16_t payloadLength;
        uint32_t capacity;
        uint32_t expectedLength;
    };
    for (const Case& c : {Case{0, 1492, 16}, Case{1476, 1492, 1492}, Case{1477, 1492, 1492}, Case{2000, 1492, 1492},
                          Case{100, 60, 60}, Case{5, 10, 0}}) {
        Buffer b(c.capacity);
        NT_WriteHeader(b.buf(), &noise, 1, 0x0001, 2, 0, 0, payload.data(), c.payloadLength);
        ASSERT_EQ(b.buf()->length, c.expectedLength) << c.payloadLength << "/" << c.capacity;
        if (c.expectedLength == 0) continue;
        ASSERT_TRUE(NT_OpenReceived(b.buf()));
        EXPECT_EQ((b.data()[0] << 8 | b.data()[1]) & kNT_LengthMask, c.expectedLength);
    }
    // A payload that already lies at offset 16 stays as it is.
    Buffer b;
    std::memcpy(b.data() + 16, "inplace", 7);
    NT_WriteHeader(b.buf(), &noise, 0, 0x0100, 0, 0, 0, b.data() + 16, 7);
    ASSERT_TRUE(NT_OpenReceived(b.buf()));
    EXPECT_EQ(std::memcmp(b.data() + 16, "inplace", 7), 0);
}

TEST(PeerDatagram, CopyPayloadIsBounded) {
    Buffer b;
    b.set(goldens()[0].plain);  // three payload bytes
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
