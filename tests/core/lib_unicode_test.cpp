/*
 * Checks UTF-16 string helpers and the conversions among UTF-8, UTF-16, UTF-32 and MacRoman. Many
 * calls take two limits: the target's size in bytes, terminator included, and a number of
 * characters, where a surrogate pair counts as one; kTextNoLimit lifts either. The core converters
 * instead advance a source pointer and a target position and return the reason they stopped, so a
 * caller can carry on from there. Text in handles has no terminator and is measured by the
 * handle's size.
 */
#include "lib/core/lib_unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/core/lib_memory.h"

namespace {

// Reads up to the first zero unit, so it fits only terminated buffers.
std::u16string units(const char16_t* s) { return std::u16string(s); }

TEST(Utf16Strings, MeasureAndWalkWithPairs) {
    // 'A', U+1F600 as a pair, U+00E9.
    const char16_t s[] = {u'A', 0xD83D, 0xDE00, 0x00E9, 0};
    EXPECT_EQ(Text_Utf16ByteLength(s), 8u);
    EXPECT_EQ(Text_Utf16CharCount(s), 3u);
    EXPECT_EQ(Text_Utf16CharAt(s, 1), char32_t(0x1F600));
    EXPECT_EQ(Text_Utf16CharAt(s, 2), char32_t(0xE9));
    // Index 3 is the end and 9 lies beyond it; both read as 0, so this result does not tell the
    // two apart.
    EXPECT_EQ(Text_Utf16CharAt(s, 3), char32_t(0));
    EXPECT_EQ(Text_Utf16CharAt(s, 9), char32_t(0));
    EXPECT_EQ(Text_Utf16CharOffset(s, 2), 6u);
    EXPECT_EQ(Text_Utf16CharOffset(s, 3), 10u);  // shorter: just past the terminator
    EXPECT_EQ(Text_Utf16CharPtr(s, 2), s + 3);
    // Past the end the pointer form stops on the terminator, unit 4, whereas the offset form above
    // goes one unit further, to byte 10.
    EXPECT_EQ(Text_Utf16CharPtr(s, 7), s + 4);
    // The second argument is in bytes: 2 covers 'A', 6 adds the pair, and 100 is cut short by the
    // terminator.
    EXPECT_EQ(Text_Utf16CountChars(s, 2), 1u);
    EXPECT_EQ(Text_Utf16CountChars(s, 4), 1u);  // the pair is cut: not counted
    EXPECT_EQ(Text_Utf16CountChars(s, 6), 2u);
    EXPECT_EQ(Text_Utf16CountChars(s, 100), 3u);

    const char16_t pairOnly[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(Text_Utf16ByteLength(pairOnly), 4u);
    EXPECT_EQ(Text_Utf16CharCount(pairOnly), 1u);
    EXPECT_EQ(Text_Utf16CharAt(pairOnly, 0), char32_t(0x1F600));
}

// The '!' behind the terminator is bait: a reader that joined 0xD800 with whatever follows would
// step over the zero and find it.
TEST(Utf16Strings, LoneSurrogatesNeverLeadPastTheTerminator) {
    // A high surrogate right before the terminator, and one before a plain unit.
    const char16_t endsHigh[] = {u'x', 0xD800, 0, u'!', 0};
    const char16_t* p = endsHigh;
    char32_t cp = 1;
    p = Text_Utf16NextChar(p, &cp);
    EXPECT_EQ(cp, char32_t('x'));
    p = Text_Utf16NextChar(p, &cp);
    EXPECT_EQ(cp, char32_t(0xD800));
    EXPECT_EQ(p, endsHigh + 2);
    // At the terminator the walk yields 0 and stays put, so further calls cannot leave the string.
    p = Text_Utf16NextChar(p, &cp);
    EXPECT_EQ(cp, char32_t(0));
    EXPECT_EQ(p, endsHigh + 2);

    std::vector<char32_t> read;
    // Text_Utf16ReadChar reports the end by returning false and leaves the cursor on the
    // terminator.
    const char16_t* q = endsHigh;
    while (Text_Utf16ReadChar(&q, &cp)) read.push_back(cp);
    EXPECT_EQ(read, (std::vector<char32_t>{'x', 0xD800}));
    EXPECT_EQ(q, endsHigh + 2);

    // 0xDBFF has no low half after it, so it counts as a character of its own and the 'a' is not
    // swallowed.
    const char16_t highThenPlain[] = {0xDBFF, u'a', 0};
    EXPECT_EQ(Text_Utf16CharCount(highThenPlain), 2u);
    EXPECT_EQ(Text_Utf16CharAt(highThenPlain, 0), char32_t(0xDBFF));
    EXPECT_EQ(Text_Utf16CharAt(highThenPlain, 1), char32_t('a'));
}

TEST(Utf16Strings, CompareInCodePointOrder) {
    const char16_t pair[] = {0xD800, 0xDC00, 0};
    const char16_t fffd[] = {0xFFFD, 0};
    const char16_t e000[] = {0xE000, 0};
    const char16_t d7ff[] = {0xD7FF, 0};
    // By raw units 0xD800 would sort below 0xFFFD, but the pair stands for U+10000, which is
    // higher.
    EXPECT_GT(Text_Utf16Compare(pair, fffd), 0);
    EXPECT_LT(Text_Utf16Compare(fffd, pair), 0);
    // These two values border the surrogate range on either side, so special treatment of
    // surrogates must not disturb their order.
    EXPECT_GT(Text_Utf16Compare(e000, d7ff), 0);
    EXPECT_EQ(Text_Utf16Compare(u"abc", u"abc"), 0);
    EXPECT_LT(Text_Utf16Compare(u"ab", u"abc"), 0);
    EXPECT_GT(Text_Utf16Compare(u"abd", u"abc"), 0);
    EXPECT_EQ(Text_Utf16CompareN(u"abX", u"abY", 2), 0);
    EXPECT_LT(Text_Utf16CompareN(u"abX", u"abY", 3), 0);
    // n counts characters: a shared pair is one of them.
    const char16_t a[] = {0xD83D, 0xDE00, u'x', 0};
    const char16_t b[] = {0xD83D, 0xDE00, u'y', 0};
    EXPECT_EQ(Text_Utf16CompareN(a, b, 1), 0);
    // Shows that n is not in units: two units would cover just the shared pair and compare equal,
    // while two characters reach 'x' and 'y'.
    EXPECT_LT(Text_Utf16CompareN(a, b, 2), 0);
}

TEST(Utf16Strings, FindAnyMatchesPairsWhole) {
    const char16_t s[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
    const char16_t lowOnly[] = {0xDE00, 0};
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(Text_Utf16FindAny(s, u"xb"), s + 3);
    // The lone 0xDE00 equals the second half of the pair in s, but half a pair is no match.
    EXPECT_EQ(Text_Utf16FindAny(s, lowOnly), nullptr);
    EXPECT_EQ(Text_Utf16FindAny(s, pair), s + 1);
    EXPECT_EQ(Text_Utf16FindAny(s, u"z"), nullptr);
}

TEST(Utf16Strings, CopyKeepsWholeCharactersWithinBothLimits) {
    const char16_t withPair[] = {u'A', 0xD83D, 0xDE00, u'B', 0};
    struct Case {
        const char16_t* src;
        ptrdiff_t bytes;
        ptrdiff_t chars;
        std::u16string want;
    };
    // Six bytes hold three units, one of them the terminator. After 'A' only one is free, so the
    // pair is left out; eight bytes take it whole. A limit of two characters copies three units
    // here. Two bytes have room for the terminator alone.
    const Case cases[] = {
        {u"ABCD", 6, kTextNoLimit, u"AB"},
        {withPair, 6, kTextNoLimit, u"A"},  // never the first half of the pair alone
        {withPair, 8, kTextNoLimit, std::u16string(withPair, 3)},
        {withPair, kTextNoLimit, 2, std::u16string(withPair, 3)},
        {u"ABCD", 2, kTextNoLimit, u""},
        {u"ABCD", kTextNoLimit, 0, u""},
    };
    for (const Case& c : cases) {
        char16_t buf[16];
        // The filler shows which units the copy touched.
        std::fill(std::begin(buf), std::end(buf), char16_t(0x7777));
        Text_Utf16Copy(buf, c.src, c.bytes, c.chars);
        EXPECT_EQ(units(buf), c.want) << c.bytes << " " << c.chars;
        if (c.bytes > 0) {
            // With a limit of 6 bytes the first unit outside the target is buf[3].
            EXPECT_EQ(buf[c.bytes / 2], 0x7777) << "wrote past the target";
        }
    }
    // Zero bytes leave no room even for a terminator, so nothing is written. A character limit of
    // zero, by contrast, still writes an empty string.
    char16_t untouched[2] = {0x7777, 0x7777};
    Text_Utf16Copy(untouched, u"A", 0, kTextNoLimit);
    EXPECT_EQ(untouched[0], 0x7777);
}

TEST(Utf16Strings, ConcatAndAppendCountWhatTheTargetHolds) {
    char16_t buf[8] = {u'a', u'b', 0};
    // The limits cover what the target already holds: of six units "ab" takes two and the
    // terminator one, so only "cde" gets in.
    Text_Utf16Concat(buf, u"cdefgh", 12, kTextNoLimit);  // six units in all
    EXPECT_EQ(units(buf), u"abcde");
    Text_Utf16Concat(buf, u"x", 12, kTextNoLimit);  // already full
    EXPECT_EQ(units(buf), u"abcde");
    char16_t buf2[8] = {u'a', 0};
    // The character limit works the same way: 'a' is one of the three, leaving two for "xy".
    Text_Utf16Concat(buf2, u"xyz", kTextNoLimit, 3);
    EXPECT_EQ(units(buf2), u"axy");
    Text_Utf16Concat(buf2, u"q", kTextNoLimit, 3);
    EXPECT_EQ(units(buf2), u"axy");
    char16_t buf3[8] = {u'>', 0};
    Text_Utf16AppendMacRoman(buf3, "\x8E\xDB!", 16, kTextNoLimit);
    EXPECT_EQ(units(buf3), u">\u00E9\u20AC!");
}

TEST(Utf16Strings, UpperCaseMapping) {
    struct Case {
        char32_t in, out;
    };
    // Each character maps to exactly one other, so 0xDF stays, its usual capital form being two
    // letters. The result may lie in a different block, as with 0xFF, 0xB5 and 0x131.
    const Case cases[] = {
        {'a', 'A'},        {'z', 'Z'},         {'A', 'A'},        {'1', '1'},        {0xB5, 0x39C},
        {0xE9, 0xC9},      {0xF7, 0xF7},       {0xFF, 0x178},     {0x101, 0x100},    {0x102, 0x102},
        {0x12F, 0x12E},    {0x131, 0x49},      {0x3C2, 0x3A3},    {0x430, 0x410},    {0x561, 0x531},
        {0x1F80, 0x1F88},  {0x2170, 0x2160},   {0x217F, 0x216F},  {0x24D0, 0x24B6},  {0x24E9, 0x24CF},
        {0xFF41, 0xFF21},  {0xFF5A, 0xFF3A},   {0x10428, 0x10400}, {0x1044F, 0x10427},
        // Mappings added to Unicode later stay out; blocks that are never searched stay as they are.
        {0x180, 0x180},    {0x23C, 0x23C},     {0x10D0, 0x10D0},  {0xDF, 0xDF},      {0x4E00, 0x4E00},
        {0x1F600, 0x1F600},
    };
    for (const Case& c : cases) EXPECT_EQ(Text_ToUpper(c.in), c.out) << std::hex << uint32_t(c.in);

    char16_t buf[8];
    // The pair is U+10428, whose capital is U+10400. Mapping has to work on the joined character;
    // here only the low half changes, from 0xDC28 to 0xDC00.
    const char16_t deseret[] = {u'a', 0xD801, 0xDC28, 0x00E9, 0};
    Text_Utf16CopyUpper(buf, deseret, sizeof buf, kTextNoLimit);
    const char16_t want[] = {u'A', 0xD801, 0xDC00, 0x00C9, 0};
    EXPECT_EQ(units(buf), units(want));
}

TEST(UnicodeConversion, Utf8RefusedInputBecomesOneMarkPerByte) {
    struct Case {
        const char* in;
        std::u16string want;
    };
    const std::u16string bad(1, kTextRefusedChar);
    // After a refusal decoding resumes at the very next byte. In the overlong three-byte form the
    // first byte gets a mark, then each 0x80 is a stray continuation with its own. That also lets
    // the 'A' after 0xC3 survive. Some literals are split because a hex escape would absorb a
    // following letter such as 'A'.
    const Case cases[] = {
        {"A\xC3\xA9", u"A\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC0", bad},                         // a first byte that is never legal
        {"\xC0\xAF", bad + bad},               // overlong '/'
        {"\xE0\x80\x80", bad + bad + bad},     // overlong three-byte form
        {"\xED\xA0\x80", bad + bad + bad},     // an encoded surrogate
        {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
        {"\xC3" "A", bad + u"A"},              // a sequence cut by a plain byte
        {"ok\xE2\x82", u"ok" + bad + bad},     // the text ends inside a sequence
        {"\x80x", bad + u"x"},                 // a stray continuation byte
        {"\xF8\x88\x80\x80\x80", bad + bad + bad + bad + bad},
    };
    for (const Case& c : cases) {
        char16_t buf[32];
        Text_Utf8ToUtf16Into(buf, c.in, sizeof buf, kTextNoLimit, true);
        EXPECT_EQ(units(buf), c.want) << c.in;
        // The size is in bytes without the terminator, and it must count the marks for refused
        // bytes as well.
        EXPECT_EQ(Text_Utf8ToUtf16Size(c.in, kTextNoLimit), c.want.size() * 2) << c.in;
    }
}

TEST(UnicodeConversion, CoreStatusAndPositions) {
    // A pair does not fit in one remaining unit: the source stays before it.
    const char32_t src[] = {U'a', 0x1F600, U'b'};
    const char32_t* p = src;
    char16_t out[4] = {};
    size_t pos = 0;
    EXPECT_EQ(Text_ConvertUtf32ToUtf16(&p, src + 3, out, &pos, 2, nullptr, kTextConvStrict), kTextConvTargetFull);
    EXPECT_EQ(p, src + 1);
    EXPECT_EQ(pos, 1u);

    // The character count runs out.
    p = src;
    pos = 0;
    // Counts characters, not units: 'a' and the pair use it up while three units are written.
    ptrdiff_t left = 2;
    EXPECT_EQ(Text_ConvertUtf32ToUtf16(&p, src + 3, out, &pos, 4, &left, kTextConvStrict), kTextConvLimit);
    EXPECT_EQ(p, src + 2);
    EXPECT_EQ(pos, 3u);

    // Strict refuses values above U+10FFFF and surrogates; lenient writes U+FFFD.
    const char32_t big[] = {0x110000, 0xD800};
    p = big;
    pos = 0;
    // The source stays on the refused value and the position does not move, so the lenient call
    // below can start from the same place without a reset.
    EXPECT_EQ(Text_ConvertUtf32ToUtf16(&p, big + 2, out, &pos, 4, nullptr, kTextConvStrict), kTextConvIllegal);
    EXPECT_EQ(p, big);
    EXPECT_EQ(Text_ConvertUtf32ToUtf16(&p, big + 2, out, &pos, 4, nullptr, 0), kTextConvDone);
    EXPECT_EQ(out[0], 0xFFFD);
    EXPECT_EQ(out[1], 0xFFFD);

    // A zero ends the text unless zeros are converted too.
    const char* z = "a\0b";
    const char* q = z;
    pos = 0;
    // Without a target the converter only counts units, hence the unlimited capacity.
    EXPECT_EQ(Text_ConvertUtf8ToUtf16(&q, z + 3, nullptr, &pos, SIZE_MAX, nullptr, kTextConvStrict), kTextConvZero);
    // Stops on the zero itself, not after it.
    EXPECT_EQ(q, z + 1);
    q = z;
    pos = 0;
    EXPECT_EQ(Text_ConvertUtf8ToUtf16(&q, z + 3, nullptr, &pos, SIZE_MAX, nullptr, kTextConvStrict | kTextConvZeros),
              kTextConvDone);
    EXPECT_EQ(pos, 3u);

    // UTF-8 ending inside a sequence.
    const char* cut = "\xE2\x82";
    q = cut;
    pos = 0;
    // Truncated is kept apart from illegal: these bytes begin a valid sequence that more input
    // could complete, so the source stays at its start.
    EXPECT_EQ(Text_ConvertUtf8ToUtf16(&q, cut + 2, out, &pos, 4, nullptr, kTextConvStrict), kTextConvTruncated);
    EXPECT_EQ(q, cut);
}

TEST(UnicodeConversion, LegalUtf8Sequences) {
    struct Case {
        const char* seq;
        bool legal;
    };
    // The second byte's range depends on the first. After 0xE0 it starts at 0xA0, since 0x9F would
    // give an overlong form; after 0xF0 at 0x90 for the same reason; after 0xF4 it ends at 0x8F,
    // because 0x90 would pass U+10FFFF. A true result does not mean the converter takes the
    // sequence: 0xED 0xA0 0x80 passes here but becomes three marks in the table above.
    const Case cases[] = {
        {"A", true},          {"\xC2\x80", true},      {"\xC1\xBF", false},     {"\xE0\xA0\x80", true},
        {"\xE0\x9F\xBF", false}, {"\xED\xA0\x80", true},  // no special rule after 0xED
        {"\xF0\x90\x80\x80", true}, {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x8F\xBF\xBF", true},
        {"\xF4\x90\x80\x80", false}, {"\xF4\x41\x80\x80", false}, {"\xF5\x80\x80\x80", false},
        {"\xE2\x28\xA1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Text_IsLegalUtf8(c.seq, std::strlen(c.seq)), c.legal) << c.seq;
}

TEST(UnicodeConversion, Utf16AndUtf32ToOtherForms) {
    const char16_t s[] = {u'A', 0x00E9, 0xD83D, 0xDE00, 0xDC00, u'z', 0};
    char buf[32];
    Text_Utf16ToUtf8Into(buf, s, sizeof buf, kTextNoLimit, true);
    EXPECT_EQ(std::string(buf), "A\xC3\xA9\xF0\x9F\x98\x80\x13z");  // the lone low surrogate is refused
    // One byte for 'A', two for U+00E9, four for the pair, one for the mark and one for 'z'.
    EXPECT_EQ(Text_Utf16ToUtf8Size(s, kTextNoLimit), 9u);
    EXPECT_EQ(Text_Utf16ToUtf8Size(s, 4), 3u);  // capacity cuts before the pair's four bytes
    Text_Utf16ToUtf8Into(buf, s, 4, kTextNoLimit, true);
    EXPECT_EQ(std::string(buf), "A\xC3\xA9");
    Text_Utf16ToUtf8Into(buf, s, sizeof buf, 2, true);
    EXPECT_EQ(std::string(buf), "A\xC3\xA9");

    const char32_t wide[] = {U'x', 0x1F600, 0x110000, U'y', 0};
    char16_t out[16];
    Text_Utf32ToUtf16(out, wide, sizeof out, kTextNoLimit);
    const char16_t want[] = {u'x', 0xD83D, 0xDE00, kTextRefusedChar, u'y', 0};
    EXPECT_EQ(units(out), units(want));
    // Five units: 'x', the pair, one mark for the value above U+10FFFF, and 'y'.
    EXPECT_EQ(Text_Utf32ToUtf16Size(wide, kTextNoLimit), 10u);
    // After 'x' one unit is free before the terminator, too little for the pair, and the copy ends
    // there instead of going on to a later character that would fit.
    Text_Utf32ToUtf16(out, wide, 6, kTextNoLimit);  // room for two units and the terminator
    EXPECT_EQ(units(out), u"x");
}

TEST(UnicodeConversion, MacRomanThroughTheCharacterTable) {
    char buf[8];
    const char16_t s[] = {0x00E9, 0x4E00, u'a', 0x00C0, 0xD83D, 0xDE00, 0};
    Text_Utf16ToMacRoman(buf, s, sizeof buf, kTextNoLimit);
    // The pair is one character and so gives one 0x1A, not two.
    EXPECT_EQ(std::string(buf), "\x8E\x1A" "a\x1A\x1A");  // the table gives Agrave no byte
    Text_Utf16ToMacRoman(buf, s, 3, kTextNoLimit);
    EXPECT_EQ(std::string(buf), "\x8E\x1A");
    Text_Utf16ToMacRoman(buf, s, sizeof buf, 1);
    EXPECT_EQ(std::string(buf), "\x8E");

    char16_t out[8];
    // This table reads 0xDE as U+2044, whereas Text_CreateCFStringFromHandle below reads the same
    // byte as U+FB01. The two readings of MacRoman are separate and must not be merged.
    Text_MacRomanToUtf16(out, "\x8E\xDE\xCB" "A", sizeof out, kTextNoLimit);
    EXPECT_EQ(units(out), u"\u00E9\u2044\u001AA");
    // Eight bytes are four units: three characters and the terminator.
    Text_MacRomanToUtf16(out, "abcdef", 8, kTextNoLimit);
    EXPECT_EQ(units(out), u"abc");
    Text_MacRomanToUtf16(out, "abcdef", sizeof out, 2);
    EXPECT_EQ(units(out), u"ab");
}

TEST(UnicodeConversion, HandlesBetweenMacRomanAndUtf16) {
    MemHandle mac = Mem_NewHandleFromBytes("A\x8E", 2);
    // True puts the byte order mark 0xFF 0xFE in front: two bytes plus two units make six. Without
    // it the size is four.
    MemHandle wide = Text_MacRomanHandleToUtf16(mac, true);
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(Mem_GetHandleSize(wide), 6u);
    EXPECT_EQ(std::string(*wide, 6), std::string("\xFF\xFE" "A\0\xE9\0", 6));
    MemHandle plain = Text_MacRomanHandleToUtf16(mac, false);
    EXPECT_EQ(Mem_GetHandleSize(plain), 4u);
    // Conversions return new handles and leave their source alone, which is why mac could be used
    // twice and all six are disposed at the end.
    MemHandle back = Text_Utf16HandleToMacRoman(plain);
    EXPECT_EQ(std::string(*back, Mem_GetHandleSize(back)), "A\x8E");
    const char16_t pair[] = {0xD83D, 0xDE00, u'b'};
    MemHandle p = Mem_NewHandleFromBytes(pair, sizeof pair);
    MemHandle pm = Text_Utf16HandleToMacRoman(p);
    EXPECT_EQ(std::string(*pm, Mem_GetHandleSize(pm)), "\x1A" "b");
    for (MemHandle h : {mac, wide, plain, back, p, pm}) Mem_DisposeHandle(h);
}

TEST(UnicodeConversion, BridgesToProgramStrings) {
    struct Case {
        std::string bytes;
        std::string want;
    };
    // The encoding is worked out from the bytes. A byte order mark decides if there is one and is
    // dropped from the result. Otherwise zero bytes after '<' tell: one means UTF-16, three mean
    // UTF-32, both little-endian. Bytes with neither sign are read as MacRoman. Malformed parts
    // become U+FFFD. Explicit lengths keep the embedded zeros in the strings.
    const Case cases[] = {
        {"caf\x8E \xDE", "caf\xC3\xA9 \xEF\xAC\x81"},  // MacRoman as the platform reads it
        {"\xEF\xBB\xBF" "A\xC3\xA9\xFF", "A\xC3\xA9\xEF\xBF\xBD"},
        {std::string("\xFE\xFF\x00" "A\xD8\x3D\xDE\x00", 8), "A\xF0\x9F\x98\x80"},
        {std::string("\xFF\xFE" "A\x00\x00\xD8", 6), "A\xEF\xBF\xBD"},
        {std::string("<\0a\0", 4), "<a"},
        {std::string("\x00\x00\xFE\xFF\x00\x00\x00" "A", 8), "A"},
        {std::string("<\0\0\0\x00\xF6\x01\x00", 8), "<\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        MemHandle h = Mem_NewHandleFromBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(Text_CreateCFStringFromHandle(h), c.want);
        // A handle left locked would refuse later edits with kLibErrState.
        EXPECT_FALSE(Mem_IsHandleLocked(h));
        Mem_DisposeHandle(h);
    }
    const char16_t s[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
    // The count is in characters, so 2 includes the whole pair; 99 stops at the terminator.
    EXPECT_EQ(Text_CreateCFStringFromUtf16(s, 2), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(Text_CreateCFStringFromUtf16(s, 99), "a\xF0\x9F\x98\x80" "b");
}

TEST(UnicodeInterning, EqualLiteralsShareOneCopy) {
    const char16_t* a = Text_InternUtf32(U"Zarnok \U0001F600");
    const char16_t* b = Text_InternUtf32(U"Zarnok \U0001F600");
    const char16_t* c = Text_InternUtf32(U"Zarnok");
    // Compares addresses, not text: equal contents must give the same copy. The results are
    // shared, so the test does not dispose them.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(units(a), u"Zarnok \U0001F600");
    EXPECT_EQ(units(c), u"Zarnok");
    EXPECT_EQ(units(Text_InternUtf32(U"")), u"");
    std::u32string longText(400, U'x');
    // Interned text is cut to 255 units.
    EXPECT_EQ(units(Text_InternUtf32(longText.c_str())), std::u16string(255, u'x'));
}

TEST(Utf16Strings, DuplicateAndSizes) {
    char16_t* d = Text_Utf16Duplicate(u"h\u00E9");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(units(d), u"h\u00E9");
    // Unlike an interned string, the duplicate belongs to the caller.
    Mem_DisposePtr(d);
    EXPECT_EQ(Text_Utf16SizeOfCString("abc"), 6u);
    EXPECT_EQ(Text_Utf8ToUtf16Size("\xC3\xA9\xF0\x9F\x98\x80", kTextNoLimit), 6u);
    // The capacity is in bytes: U+00E9 takes two and the pair would bring it to six, over the five
    // allowed.
    EXPECT_EQ(Text_Utf8ToUtf16Size("\xC3\xA9\xF0\x9F\x98\x80", 5), 2u);
}

}  // namespace
