/*
 * Checks the in-place compression and expansion of memory handles: zlib streams and a run-length
 * packing in units of one or two bytes. Each test loads a handle with known bytes, calls the
 * library on it and compares the handle afterwards, often with the header record that the call
 * fills in. Zlib itself serves as an independent partner, making streams for the library to expand
 * and expanding those it made. The refusal cases depend on the handle staying unchanged whenever a
 * call fails.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "lib/core/lib_memory.h"

namespace {

// Taken by size and not up to a terminator, because packed data may contain zero bytes.
std::string contents(MemHandle h) { return std::string(*h, Mem_GetHandleSize(h)); }

// Owns one memory handle for its scope. The library works in place on h, so bytes() shows the
// input before a call and the result after it.
struct Handle {
    MemHandle h;
    explicit Handle(const std::string& s) : h(Mem_NewHandleFromBytes(s.data(), s.size())) {}
    ~Handle() { Mem_DisposeHandle(h); }
    std::string bytes() const { return contents(h); }
};

// The buffer starts at zlib's worst-case size; compress then sets size to what it really used, and
// the rest is cut off.
std::string zlibCompress(const std::string& plain) {
    uLongf size = compressBound(plain.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
             plain.size());
    out.resize(size);
    return out;
}

// Repeatable test data: of every three blocks of 37 bytes one is all 'r' and two are noise. The
// noise takes the top byte of x, as the low bits of such a generator repeat after a short period.
std::string sample(size_t n) {
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245 + 12345;
        // Mixed runs and noise, so that both packet kinds appear.
        s += (i / 37) % 3 == 0 ? 'r' : char(x >> 24);
    }
    return s;
}

TEST(MemCompress, RoundTripsEveryMethod) {
    struct Case {
        // The method asked for, the one to expand with, and the one the header must record.
        // Aliases such as kMemMethodBest are recorded as the method really used, since expansion
        // does not accept them.
        uint32_t compress, expand, recorded;
    };
    const Case methods[] = {
        {kMemMethodZlib, kMemMethodZlib, kMemMethodZlib}, {kMemMethodBest, kMemMethodZlib, kMemMethodZlib},
        {kMemMethodAny, kMemMethodZlib, kMemMethodZlib},  {kMemMethodPack, kMemMethodPack, kMemMethodPack},
        {kMemMethodFast, kMemMethodPack, kMemMethodPack}, {kMemMethodPackWords, kMemMethodPackWords, kMemMethodPackWords},
        {kMemMethodNone, kMemMethodNone, kMemMethodNone},
    };
    // All inputs have an even length, the last one 1 + 4 + 254 + 5 = 264, because the method with
    // 16-bit units refuses odd sizes.
    const std::string inputs[] = {"ab", std::string(300, 'x'), sample(10000), sample(100000),
                                  std::string(1, '\0') + "aaab" + std::string(254, 'q') + "xyzzy"};
    for (const Case& m : methods) {
        for (const std::string& plain : inputs) {
            Handle h(plain);
            SqshHeader header;
            ASSERT_EQ(Mem_CompressHandle(h.h, m.compress, &header), kLibErrNone) << std::hex << m.compress;
            const std::string stored = h.bytes();
            EXPECT_EQ(header.tag, kSqshTag);
            EXPECT_EQ(header.method, m.recorded);
            EXPECT_EQ(header.uncompressedSize, plain.size());
            EXPECT_EQ(header.uncompressedCrc, Mem_Crc32(plain.data(), plain.size()));
            EXPECT_EQ(header.storedSize, stored.size());
            EXPECT_EQ(header.storedCrc, Mem_Crc32(stored.data(), stored.size()));
            EXPECT_EQ(header.reserved[0] | header.reserved[1], 0u);

            ASSERT_EQ(Mem_ExpandHandle(h.h, m.expand, &header), kLibErrNone) << std::hex << m.compress;
            EXPECT_EQ(h.bytes(), plain) << std::hex << m.compress << " " << plain.size();
            EXPECT_EQ(header.method, m.expand);
            EXPECT_EQ(header.uncompressedSize, plain.size());
            EXPECT_EQ(header.storedSize, stored.size());
        }
    }
}

TEST(MemCompress, ZlibIsOneStandardStream) {
    const std::string plain = sample(50000);
    Handle h(plain);
    ASSERT_EQ(Mem_CompressHandle(h.h, kMemMethodZlib), kLibErrNone);
    std::string back(plain.size(), '\0');
    uLongf size = back.size();
    const std::string stored = h.bytes();
    // Passed as the input available and returned as the input consumed, which is how bytes left
    // after the stream would show up.
    uLong used = stored.size();
    ASSERT_EQ(uncompress2(reinterpret_cast<Bytef*>(back.data()), &size,
                          reinterpret_cast<const Bytef*>(stored.data()), &used),
              Z_OK);
    EXPECT_EQ(used, stored.size());  // nothing after the stream
    EXPECT_EQ(back, plain);

    // And the other way: a stream made by zlib itself expands.
    Handle theirs(zlibCompress(plain));
    ASSERT_EQ(Mem_ExpandHandle(theirs.h, kMemMethodZlib), kLibErrNone);
    EXPECT_EQ(theirs.bytes(), plain);
}

TEST(MemCompress, PackBitsMakesTheExpectedPackets) {
    // The first byte of a packet gives its kind and count: n - 1 for a literal of n units, 257 - n
    // for a run. So 0x02 is followed by three units, and 0x83 (131) repeats one unit 126 times.
    struct Case {
        uint32_t method;
        // Expected strings with a zero byte need an explicit length, and literals are split after
        // an escape so that a following "a" or "b" is not read as another hex digit.
        std::string plain, packed;
    };
    const Case cases[] = {
        // 300 equal bytes: runs of 126, 87 and 87.
        {kMemMethodPack, std::string(300, 'x'), "\x83x\xAAx\xAAx"},
        {kMemMethodPack, std::string(127, 'y'), std::string("\xC1y\xC2y")},  // 64 + 63
        {kMemMethodPack, "abc", std::string("\x02" "abc")},
        // A literal ends once its last three units are equal, and keeps them.
        {kMemMethodPack, "abcccd", std::string("\x04" "abccc\x00" "d", 8)},
        {kMemMethodPack, "abbbbc", std::string("\x03" "abbb\x01" "bc")},
        {kMemMethodPack, "bbbbc", std::string("\xFD" "b\x00" "c", 4)},
        {kMemMethodPackWords, std::string("ABABABcd"), std::string("\xFE" "AB\x00" "cd", 6)},
    };
    for (const Case& c : cases) {
        Handle h(c.plain);
        ASSERT_EQ(Mem_CompressHandle(h.h, c.method), kLibErrNone);
        EXPECT_EQ(h.bytes(), c.packed) << c.plain;
        ASSERT_EQ(Mem_ExpandHandle(h.h, c.method), kLibErrNone);
        EXPECT_EQ(h.bytes(), c.plain);
    }
    // A literal holds at most 127 units.
    std::string noise;
    // No two neighbours are equal, so only literals appear: 127 + 73 units, with count bytes 126
    // and 72. The second packet starts at offset 128, and the total is 200 + 2 bytes.
    for (int i = 0; i < 200; ++i) noise += char(i);
    Handle h(noise);
    ASSERT_EQ(Mem_CompressHandle(h.h, kMemMethodPack), kLibErrNone);
    EXPECT_EQ(uint8_t((*h.h)[0]), 126);
    EXPECT_EQ(uint8_t((*h.h)[128]), 72);
    EXPECT_EQ(Mem_GetHandleSize(h.h), 202u);
}

TEST(MemCompress, EmptyHandleIsNoneWhateverTheMethod) {
    // Even an unknown method passes, because with nothing to convert the method is not looked at.
    for (uint32_t method : {kMemMethodZlib, kMemMethodPack, kMemMethodPackWords, kMemMethodBest, memFourCC("what")}) {
        Handle h("");
        SqshHeader header;
        EXPECT_EQ(Mem_CompressHandle(h.h, method, &header), kLibErrNone);
        EXPECT_EQ(header.method, kMemMethodNone);
        EXPECT_EQ(Mem_GetHandleSize(h.h), 0u);
        EXPECT_EQ(Mem_ExpandHandle(h.h, method, &header), kLibErrNone);
        EXPECT_EQ(header.method, kMemMethodNone);
        EXPECT_EQ(Mem_GetHandleSize(h.h), 0u);
    }
}

TEST(MemCompress, RefusalsLeaveTheHandleAsItWas) {
    const std::string packet = sample(3000);
    const std::string zipped = zlibCompress(packet);
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t method;
        LibErr err;
        bool expand;
        // Lowered in some cases to place the limit just below the output: two runs of 128 make 256
        // bytes against a limit of 255.
        size_t limit = kMemExpandLimit;
    };
    const Case cases[] = {
        {"odd size in 16-bit units", "abc", kMemMethodPackWords, kLibErrState, false},
        {"unknown compression", "abc", memFourCC("lzma"), kLibErrUnsupported, false},
        {"compression alias on expansion", zipped, kMemMethodBest, kLibErrUnsupported, true},
        {"fast on expansion", zipped, kMemMethodFast, kLibErrUnsupported, true},
        {"not a zlib stream", "plain text, not deflated", kMemMethodZlib, kLibErrState, true},
        {"zlib stream cut short", zipped.substr(0, zipped.size() / 2), kMemMethodZlib, kLibErrState, true},
        {"zlib stream without its check value", zipped.substr(0, zipped.size() - 2), kMemMethodZlib,
         kLibErrState, true},
        {"zlib check value wrong", zipped.substr(0, zipped.size() - 1) + char(zipped.back() ^ 1), kMemMethodZlib,
         kLibErrState, true},
        {"zlib beyond the limit", zipped, kMemMethodZlib, kLibErrNoMemory, true, packet.size() - 1},
        {"zlib bomb beyond the default limit", zlibCompress(std::string(kMemExpandLimit + 1, 'z')),
         kMemMethodZlib, kLibErrNoMemory, true},
        {"literal runs past the end", "\x05" "abc", kMemMethodPack, kLibErrState, true},
        {"run without its unit", "\x02" "abc\xFE", kMemMethodPack, kLibErrState, true},
        {"16-bit run with half a unit", "\xFE" "A", kMemMethodPackWords, kLibErrState, true},
        {"pack beyond the limit", "\x81x\x81x", kMemMethodPack, kLibErrNoMemory, true, 255},
    };
    for (const Case& c : cases) {
        Handle h(c.bytes);
        SqshHeader header;
        // A value that is not zero beforehand, so that the check below proves a failed call clears
        // the header.
        header.tag = 1;
        const LibErr err = c.expand ? Mem_ExpandHandle(h.h, c.method, &header, c.limit)
                                    : Mem_CompressHandle(h.h, c.method, &header);
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(h.bytes(), c.bytes) << c.what;
        EXPECT_EQ(header.tag, 0u) << c.what;
    }
}

// The limit is inclusive: 5000 bytes pass at 5000, and 256 at 256.
TEST(MemCompress, OutputExactlyAtTheLimitIsAccepted) {
    const std::string plain = sample(5000);
    Handle zipped(zlibCompress(plain));
    EXPECT_EQ(Mem_ExpandHandle(zipped.h, kMemMethodZlib, nullptr, plain.size()), kLibErrNone);
    EXPECT_EQ(zipped.bytes(), plain);
    Handle packed("\x81x\x81x");  // 128 + 128
    EXPECT_EQ(Mem_ExpandHandle(packed.h, kMemMethodPack, nullptr, 256), kLibErrNone);
    EXPECT_EQ(packed.bytes(), std::string(256, 'x'));
    Handle skipped("\x80\x80");  // no-op packets only
    // The count byte 0x80 produces nothing, so even a limit of 0 is kept and the handle ends up
    // empty.
    EXPECT_EQ(Mem_ExpandHandle(skipped.h, kMemMethodPack, nullptr, 0), kLibErrNone);
    EXPECT_EQ(Mem_GetHandleSize(skipped.h), 0u);
}

}  // namespace
