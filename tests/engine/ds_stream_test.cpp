/*
 * Pins down the byte format of DSStream and the rules for its position and its files. Values are
 * packed into a stream and compared with literal bytes, or read back through a second stream built
 * on the same data, which starts at position 0. Integers are stored high byte first, and a string
 * as a four-byte count followed by one Mac OS Roman byte per character. Two parameterized suites
 * run tables of cases, one for exact output and one for reads that must throw; single tests cover
 * offsets, limits, shared buffers and disk files.
 */
#include "engine/ds_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct GoldenCase {
    const char* name;
    std::function<void(DSStream&)> write;
    // The whole content of the stream after the calls. Its size is also the expected final
    // position, so the calls of a row must finish at the end of the data.
    Bytes expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of GoldenCase.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenBytes : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenBytes, WritesExactBytes) {
    DSStream s;
    GetParam().write(s);
    EXPECT_EQ(s.data(), GetParam().expected);
    EXPECT_EQ(s.position(), static_cast<int32_t>(GetParam().expected.size()));
}

// The double -2.5 is -1.25 x 2: sign bit set, exponent field 1023 + 1 = 0x400, fraction starting
// with 0x4, hence C0 04. A string is converted whole or not at all: one character that Mac OS
// Roman lacks, or broken UTF-8, gives a count of 0, and the 'a' before the Chinese character is
// dropped too. The closing lambda turns the case names into test names, which may hold only
// letters, digits and underscores, hence DoubleMinus2_5.
INSTANTIATE_TEST_SUITE_P(
    EveryValueKind, GoldenBytes,
    testing::Values(
        GoldenCase{"Int1", [](DSStream& s) { s.packInt(1); }, {0, 0, 0, 1}},
        GoldenCase{"IntMinus2", [](DSStream& s) { s.packInt(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
        GoldenCase{"Long", [](DSStream& s) { s.packLong(0x01020304); }, {1, 2, 3, 4}},
        GoldenCase{"Short", [](DSStream& s) { s.packShort(0x1234); }, {0x12, 0x34}},
        GoldenCase{"ShortNegative", [](DSStream& s) { s.packShort(-1); }, {0xFF, 0xFF}},
        GoldenCase{"Double1", [](DSStream& s) { s.packDouble(1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        GoldenCase{"DoubleMinus2_5", [](DSStream& s) { s.packDouble(-2.5); }, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
        GoldenCase{"BoolTrue", [](DSStream& s) { s.packBool(true); }, {0, 0, 0, 1}},
        GoldenCase{"BoolFalse", [](DSStream& s) { s.packBool(false); }, {0, 0, 0, 0}},
        GoldenCase{"StringAbc", [](DSStream& s) { s.packNSString("abc"); }, {0, 0, 0, 3, 'a', 'b', 'c'}},
        GoldenCase{"StringEAcute", [](DSStream& s) { s.packNSString("\xC3\xA9"); }, {0, 0, 0, 1, 0x8E}},
        GoldenCase{"StringEuroAndApple", [](DSStream& s) { s.packNSString("\xE2\x82\xAC\xEF\xA3\xBF"); },
                   {0, 0, 0, 2, 0xDB, 0xF0}},
        GoldenCase{"StringEmpty", [](DSStream& s) { s.packNSString(""); }, {0, 0, 0, 0}},
        GoldenCase{"StringChinese", [](DSStream& s) { s.packNSString("a\xE4\xB8\xAD"); }, {0, 0, 0, 0}},
        GoldenCase{"StringInvalidUtf8", [](DSStream& s) { s.packNSString("\xC3"); }, {0, 0, 0, 0}},
        GoldenCase{"RawBytes", [](DSStream& s) { const uint8_t b[] = {9, 8, 7}; s.pack(b, 3); }, {9, 8, 7}},
        GoldenCase{"OverwriteAfterSkipBack",
                   [](DSStream& s) { s.packInt(1); s.packInt(2); s.skipBackward(4); s.packInt(-1); },
                   {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        GoldenCase{"GapAfterSkipForwardIsZero",
                   [](DSStream& s) { s.skipForward(2); s.packShort(0x0102); }, {0, 0, 1, 2}}),
    [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST(DSStream, ReadsBackEveryValueKind) {
    DSStream w;
    w.packInt(-123456);
    w.packShort(-300);
    w.packDouble(3.141592653589793);
    w.packBool(true);
    w.packNSString("Caf\xC3\xA9 \xE2\x80\x94 \xE2\x84\xA2");
    w.packNSString("");

    // The data carries no type marks, so the reads have to follow the order of the writes.
    DSStream r(w.data());
    EXPECT_EQ(r.unpackInt(), -123456);
    EXPECT_EQ(r.unpackShort(), -300);
    EXPECT_EQ(r.unpackDouble(), 3.141592653589793);
    EXPECT_TRUE(r.unpackBool());
    EXPECT_EQ(r.unpackNSString(), "Caf\xC3\xA9 \xE2\x80\x94 \xE2\x84\xA2");
    // An empty string does not come back as empty: a count of 0 is read as the text ERROR. Its
    // four count bytes are still consumed, as the position check shows.
    EXPECT_EQ(r.unpackNSString(), "ERROR");
    EXPECT_EQ(r.position(), r.length());
}

TEST(DSStream, ReadsNonZeroAsTrueAndDecodesEveryByte) {
    const Bytes bytes = {0, 0, 0, 2, 0, 0, 0, 3, 0xFF, 0x80, 0x41};
    DSStream r(bytes);
    EXPECT_TRUE(r.unpackBool());
    // The literal is split before the A because a hex escape takes in every hex digit that
    // follows, and A is one.
    EXPECT_EQ(r.unpackNSString(), "\xCB\x87\xC3\x84" "A");  // caron, A with diaeresis, A
}

TEST(DSStream, DoubleSpecialValuesRoundTrip) {
    DSStream w;
    w.packDouble(-0.0);
    w.packDouble(INFINITY);
    w.packDouble(NAN);
    DSStream r(w.data());
    // Kept in a variable because two checks need it and a second read would move on to the next
    // value. The sign bit is tested apart, since -0.0 compares equal to 0.0.
    const double negZero = r.unpackDouble();
    EXPECT_EQ(negZero, 0.0);
    EXPECT_TRUE(std::signbit(negZero));
    EXPECT_EQ(r.unpackDouble(), INFINITY);
    EXPECT_TRUE(std::isnan(r.unpackDouble()));
}

TEST(DSStream, PackAtOffsetGrowsWithZerosAndKeepsPosition) {
    DSStream s;
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    s.pack(six, 6);
    s.skipBackward(2);
    const uint8_t four[] = {0xA, 0xB, 0xC, 0xD};
    s.pack(four, 10, 4);
    // The write starts at offset 10 while the data ends at 6, so bytes 6 to 9 are filled with
    // zeros and the size becomes 14. The position stays at 6 - 2 = 4, because a write with an
    // offset ignores it.
    EXPECT_EQ(s.data(), (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0xA, 0xB, 0xC, 0xD}));
    EXPECT_EQ(s.position(), 4);
}

TEST(DSStream, PeekAndPokeUseBytesAsStoredAndKeepPosition) {
    DSStream s;
    const uint8_t raw[] = {0x11, 0x22, 0x33, 0x44};
    // Poking into an empty stream makes it grow by four bytes, yet the position stays at 0, so the
    // peeks below read the same bytes again.
    s.pokeInt(raw);
    EXPECT_EQ(s.position(), 0);
    EXPECT_EQ(s.data(), (Bytes{0x11, 0x22, 0x33, 0x44}));
    uint8_t back[4] = {};
    s.peekInt(back);
    EXPECT_EQ(Bytes(back, back + 4), Bytes(raw, raw + 4));
    uint8_t two[2] = {};
    s.peekShort(two);
    EXPECT_EQ(two[0], 0x11);
    EXPECT_EQ(s.position(), 0);
}

// Reads that fall outside the data throw and leave the position where it was.
struct BadRead {
    const char* name;
    Bytes data;
    // A signed distance from the start; a negative one puts the position before the data.
    int32_t skip;
    std::function<void(DSStream&)> read;
};
void PrintTo(const BadRead& c, std::ostream* os) { *os << c.name; }

class RangeErrors : public testing::TestWithParam<BadRead> {};

TEST_P(RangeErrors, ThrowAndKeepPosition) {
    DSStream s(GetParam().data);
    if (GetParam().skip >= 0) s.skipForward(GetParam().skip); else s.skipBackward(-GetParam().skip);
    const int32_t before = s.position();
    // A string read takes its count first, so after a bad count the position has to return to
    // where the count began. With a count of 9 and two bytes left, it must be 0 again and not 4.
    EXPECT_THROW(GetParam().read(s), StreamRangeError);
    EXPECT_EQ(s.position(), before);
}

// The counts cover three kinds of damage: 9 is more than the data holds, FF FF FF FE is -2, and 7F
// FF FF FF is the largest int32, which would overflow if the position were added to it in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    ShortAndDamagedData, RangeErrors,
    testing::Values(
        BadRead{"IntWithThreeBytesLeft", {0, 0, 0, 0, 1, 2, 3}, 4, [](DSStream& s) { s.unpackInt(); }},
        BadRead{"DoublePastEnd", {0, 0, 0, 0}, 0, [](DSStream& s) { s.unpackDouble(); }},
        BadRead{"ShortOnEmpty", {}, 0, [](DSStream& s) { s.unpackShort(); }},
        BadRead{"StringCountLargerThanData", {0, 0, 0, 9, 'a', 'b'}, 0, [](DSStream& s) { s.unpackNSString(); }},
        BadRead{"StringNegativeCount", {0xFF, 0xFF, 0xFF, 0xFE, 'a'}, 0, [](DSStream& s) { s.unpackNSString(); }},
        BadRead{"StringHugeCount", {0x7F, 0xFF, 0xFF, 0xFF}, 0, [](DSStream& s) { s.unpackNSString(); }},
        BadRead{"ReadBeforeStart", {1, 2, 3, 4, 5, 6, 7, 8}, -4, [](DSStream& s) { s.unpackInt(); }},
        BadRead{"RawReadPastEnd", {1, 2}, 1, [](DSStream& s) { uint8_t b[2]; s.unpackInto(b, 2); }},
        BadRead{"OffsetReadPastEnd", {1, 2}, 0, [](DSStream& s) { uint8_t b[2]; s.unpackInto(b, 1, 2); }},
        BadRead{"PeekPastEnd", {1, 2, 3}, 0, [](DSStream& s) { uint8_t b[4]; s.peekInt(b); }}),
    [](const testing::TestParamInfo<BadRead>& info) { return std::string(info.param.name); });

TEST(DSStream, RefusesWritesBeforeTheStart) {
    DSStream s;
    s.packInt(7);
    s.skipBackward(8);
    EXPECT_THROW(s.packInt(1), StreamRangeError);
    // From position -4 these seven bytes would reach into the data, up to offset 2. The write is
    // refused as a whole and no part of it is stored.
    EXPECT_THROW(s.packNSString("abc"), StreamRangeError);
    EXPECT_EQ(s.data(), (Bytes{0, 0, 0, 7}));
    EXPECT_EQ(s.position(), -4);
    const uint8_t b = 1;
    EXPECT_THROW(s.pack(&b, -1, 1), StreamRangeError);
}

TEST(DSStream, PositionArithmeticSaturates) {
    DSStream s;
    s.skipForward(INT32_MAX);
    s.skipForward(INT32_MAX);
    EXPECT_EQ(s.position(), INT32_MAX);
    // The end of this write would lie beyond the int32 range. It has to throw before the buffer
    // grows, which the empty data confirms.
    EXPECT_THROW(s.packInt(1), StreamRangeError);
    EXPECT_TRUE(s.data().empty());
    s.skipBackward(INT32_MAX);
    s.skipBackward(INT32_MAX);
    // The three steps back lead from 2147483647 to 0, then to -2147483647, and the last one stops
    // at INT32_MIN instead of wrapping round.
    s.skipBackward(INT32_MAX);
    EXPECT_EQ(s.position(), INT32_MIN);
}

TEST(DSStream, MutableDataWorksOnTheCallersBuffer) {
    Bytes buffer = {0, 0, 0, 5};
    {
        // The stream refers to the buffer without owning it, so the buffer has to outlive it.
        // Reading the int leaves the position at 4, the end, and the short is therefore appended.
        DSStream s = DSStream::initWithMutableData(buffer);
        EXPECT_EQ(s.unpackInt(), 5);
        s.packShort(0x0102);
    }
    EXPECT_EQ(buffer, (Bytes{0, 0, 0, 5, 1, 2}));
}

TEST(DSStream, PrivateCopyLeavesTheOriginal) {
    const Bytes original = {1, 2, 3, 4};
    DSStream s(original);
    s.packInt(0);
    EXPECT_EQ(original, (Bytes{1, 2, 3, 4}));
}

TEST(DSStreamFiles, RoundTripThroughAFile) {
    testing_support::TempDir dir;
    const std::string path = dir.file("Sprite 1.ZTSprite");
    DSStream w;
    w.packInt(42);
    w.packNSString("Ship");
    // The writer stands at position 12, the end of its data, and still the file gets the content
    // from the first byte on.
    ASSERT_TRUE(w.writeToFile(path));
    EXPECT_TRUE(DSStream::isFileThere(path));

    auto r = DSStream::initFromFile(path);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->position(), 0);
    EXPECT_EQ(r->unpackInt(), 42);
    EXPECT_EQ(r->unpackNSString(), "Ship");
}

TEST(DSStreamFiles, MissingFolderOrEmptyFileGivesNoStream) {
    testing_support::TempDir dir;
    testing_support::writeFileBytes(dir.file("empty"), "");
    // The second path is the folder itself: it exists, but it counts as no file. An empty file is
    // treated like a missing one by both functions.
    for (const std::string& p : {dir.file("missing"), dir.path().string(), dir.file("empty")}) {
        EXPECT_FALSE(DSStream::initFromFile(p).has_value()) << p;
        EXPECT_FALSE(DSStream::isFileThere(p)) << p;
    }
}

TEST(DSStreamFiles, ReplacesAtomicallyAndKeepsTheOldFileOnFailure) {
    testing_support::TempDir dir;
    const std::string path = dir.file("Game 1");
    testing_support::writeFileBytes(path, "old");

    DSStream w;
    w.packInt(1);
    ASSERT_TRUE(w.writeToFile(path));
    // The length is given because the text begins with zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(testing_support::readFileBytes(path), std::string("\0\0\0\1", 4));

    // A folder that does not exist: the write fails, reports it, and leaves no stray file.
    EXPECT_FALSE(w.writeToFile(dir.file("no/such/folder/Game 2")));

    // A target we cannot replace (a non-empty folder in the way): the old contents stay.
    const std::string blocked = dir.file("blocked");
    std::filesystem::create_directories(blocked + "/inside");
    EXPECT_FALSE(w.writeToFile(blocked));
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));

    size_t entries = 0;
    // The iterator does not descend into folders, so "inside" is not counted.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // "Game 1" and "blocked": no temporary file left behind
}

}  // namespace
