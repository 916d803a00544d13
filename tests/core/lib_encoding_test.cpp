/*
 * Checks how text in a memory handle is recognised, named and converted to UTF-16. Detection is
 * tried in stages: a byte order mark or zero pattern, then a name declared in the first line, then
 * the byte values. Conversion takes an encoding name or, given null, relies on that detection. The
 * fixture builds the shared lookup tables before a test body runs, and one test frees them to see
 * them built again on use.
 */
#include "lib/core/lib_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/core/lib_memory.h"
#include "lib/core/lib_unicode.h"
#include "lib/core/mac_roman.h"

namespace {

// Owns a handle for one check.
struct Handle {
    MemHandle h;
    // The length is passed along, so zero bytes inside the text reach the handle.
    explicit Handle(const std::string& bytes) : h(Mem_NewHandleFromBytes(bytes.data(), bytes.size())) {}
    ~Handle() { Mem_DisposeHandle(h); }
    operator MemHandle() const { return h; }
    // Reads through the handle at the time of the call, so it shows the block as the library left
    // it, even after it moved or changed size.
    std::string bytes() const { return std::string(*h, Mem_GetHandleSize(h)); }
    // Takes the bytes as 16-bit units in the machine's own order. An odd last byte is dropped by
    // the division, and memcpy avoids any demand on the block's alignment.
    std::u16string units() const {
        std::u16string u(Mem_GetHandleSize(h) / 2, u'\0');
        std::memcpy(u.data(), *h, u.size() * 2);
        return u;
    }
};

// A literal with zeros in it needs its length: without one, "\0<\0a" would become an empty string.
std::string b(const char* s, size_t n) { return std::string(s, n); }

// One detection: the text, and the code, name and kind it must give.
struct DetectCase {
    std::string text;
    uint32_t code;
    const char* name;
    int32_t kind;
};

// Runs one detection and compares its four results. It serves only text without a byte order mark,
// since it expects the marker to be none.
void expectDetected(const DetectCase& c) {
    MemHandle h = Mem_NewHandleFromBytes(c.text.data(), c.text.size());
    char name[kTextNameSize];
    // The start values are arbitrary, so the checks below see what the call itself wrote.
    int32_t kind = 99;
    uint32_t marker = 1;
    EXPECT_EQ(TextDetectEncoding(h, name, &kind, &marker), c.code) << c.text;
    EXPECT_STREQ(name, c.name) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(marker, kTextMarkerNone) << c.text;
    Mem_DisposeHandle(h);
}

class TextEncoding : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs on tables
    // that could not be built.
    void SetUp() override { ASSERT_EQ(Text_InitTables(), kLibErrNone); }
};

TEST_F(TextEncoding, ByteOrderMarks) {
    struct Case {
        std::string bytes;
        const char* name;
        uint32_t code, marker;
    };
    // Without a mark, the place of '<' among the zeros gives width and byte order. Number the
    // bytes of the 32-bit value 0x0000003C from 1, the highest, to 4, the lowest: "0 0 < 0" has
    // byte 4 in third place, which is order 2143, and "0 < 0 0" has it in second place, order
    // 3412.
    const Case cases[] = {
        {"\xEF\xBB\xBF<x>", "UTF-8", kTextEncodingUtf8, kTextMarkerUtf8},
        {b("\xFE\xFF\0<", 4), "UTF-16", kTextEncodingUtf16, kTextMarkerUtf16BE},
        {b("\xFF\xFE<\0", 4), "UTF-16", kTextEncodingUtf16, kTextMarkerUtf16LE},
        {b("\0<\0a", 4), "UTF-16", kTextEncodingUtf16, kTextMarkerUtf16BE},
        {b("<\0a\0", 4), "UTF-16", kTextEncodingUtf16, kTextMarkerUtf16LE},
        {b("\0\0\xFE\xFF", 4), "UTF-32", kTextEncodingUtf32, kTextMarkerUtf32BE},
        {b("\0\0\0<", 4), "UTF-32", kTextEncodingUtf32, kTextMarkerUtf32BE},
        {b("\0\0\xFF\xFE", 4), "UTF-32", kTextEncodingUtf32, kTextMarkerUtf32BE2143},
        {b("\0\0<\0", 4), "UTF-32", kTextEncodingUtf32, kTextMarkerUtf32BE2143},
        {b("\0<\0\0", 4), "UTF-32", kTextEncodingUtf32, kTextMarkerUtf32LE3412},
        {b("<\0\0\0", 4), "UTF-32", kTextEncodingUtf32, kTextMarkerUtf32LE},
        {b("<\0", 2), "UTF-32", kTextEncodingUtf32, kTextMarkerUtf32LE},  // padded with zeros
        {"<xml", nullptr, kTextEncodingUnknown, kTextMarkerNone},
        {"\xEF\xBB", nullptr, kTextEncodingUnknown, kTextMarkerNone},
        {"", nullptr, kTextEncodingUnknown, kTextMarkerNone},
    };
    for (const Case& c : cases) {
        Handle h(c.bytes);
        uint32_t code = 1, marker = 1;
        const char* name = Text_DetectBom(h, &code, &marker);
        // A null name means that nothing was recognised; code and marker must then still be set,
        // to unknown and none.
        if (c.name) EXPECT_STREQ(name, c.name); else EXPECT_EQ(name, nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(marker, c.marker);
        // Filled beforehand, so that the empty text expected after a failed lookup shows that the
        // call cleared it.
        char out[kTextNameSize] = "x";
        EXPECT_EQ(Text_GetBomName(h, out), c.name != nullptr);
        EXPECT_STREQ(out, c.name ? c.name : "");
        // Native means little-endian 16-bit units, marked or not; UTF-32 with its low byte first
        // does not count.
        EXPECT_EQ(Text_IsNativeUtf16(h), c.marker == kTextMarkerUtf16LE);
    }
}

TEST_F(TextEncoding, UnmarkedNativeUtf16KeepsItsText) {
    Handle h(b("<\0A\0", 4));
    EXPECT_TRUE(Text_IsNativeUtf16(h));
    EXPECT_TRUE(Text_IsUsableAsIs(h));
    // The zero pattern is enough to recognise the text, but removal needs a real mark. Taking two
    // bytes off here would lose the '<'.
    EXPECT_EQ(Text_RemoveBom(h), kLibErrEncoding);
    EXPECT_EQ(h.bytes(), b("<\0A\0", 4));
}

TEST_F(TextEncoding, DeclaredEncodingInTheFirstLine) {
    // The name is found in any letter case, bare or in either kind of quotes, with blanks or tabs
    // around the equals sign. Most rows end in a byte above 127 so that the text is not plain
    // US-ASCII. The unknown shift_jis comes out as SHIFT, in capitals and cut at the underscore.
    const DetectCase cases[] = {
        {"<?xml encoding=windows-1252?>\xE9", kTextEncodingWindows1252, "Windows-1252", kTextKind8Bit},
        {"<?xml ENCODING = \"Windows-1252\"?>\n\x81", kTextEncodingWindows1252, "Windows-1252", kTextKind8Bit},
        {"<meta encoding\t=\t'latin-1'>\xE9", kTextEncodingIso8859_1, "ISO-8859-1", kTextKind8Bit},
        {"<x encoding=MacRoman>\x81", kTextEncodingMacRoman, "MacRoman", kTextKind8Bit},
        {"<x encoding=\"utf-8\">\xC3\xA9", kTextEncodingUtf8, "UTF-8", kTextKindUnicode},
        {"<x encoding=ascii>\xE9", kTextEncodingAscii, "US-ASCII", kTextKindAscii},
        // An unknown name stands while the bytes name no encoding either.
        {"<x encoding=shift_jis>\xA9", kTextEncodingUnknown, "SHIFT", kTextKind8Bit},
        {"<x encoding=shift_jis>\x81", kTextEncodingMacRoman, "MacRoman", kTextKind8Bit},
        // Only the first line counts.
        {"<x>\nencoding=windows-1252 \x81", kTextEncodingMacRoman, "MacRoman", kTextKind8Bit},
        // Without a byte above 127 the text is US-ASCII whatever it declares.
        {"<x encoding=windows-1252>", kTextEncodingAscii, "US-ASCII", kTextKindAscii},
    };
    for (const DetectCase& c : cases) expectDetected(c);
    // Not asked for the kind, the declaration stands without counting bytes.
    Handle plain("<x encoding=windows-1252>");
    char name[kTextNameSize];
    // The same text gives US-ASCII in the table above, so a null kind changes the returned code
    // and not just what is written out.
    EXPECT_EQ(TextDetectEncoding(plain, name, nullptr, nullptr), kTextEncodingWindows1252);
    EXPECT_STREQ(name, "Windows-1252");
}

// Bytes valid in all three encodings say nothing; the statistics follow the validity table,
// which gives MacRoman a character for every byte but 0xCB.
TEST_F(TextEncoding, EncodingByStatistics) {
    // A byte without a character rules an encoding out. 0xCB rules out MacRoman, 0x80 rules out
    // ISO-8859-1, and 0x81 rules out both ISO-8859-1 and Windows-1252. So "\x80 \xCB" leaves
    // Windows-1252 alone, while a lone 0xCB fits two encodings and is reported as ISO-8859-1.
    const DetectCase cases[] = {
        {"plain text", kTextEncodingAscii, "US-ASCII", kTextKindAscii},
        {"", kTextEncodingAscii, "US-ASCII", kTextKindAscii},
        {"(c) \xA9", kTextEncodingUnknown, "Unknown", kTextKind8Bit},
        {"euro \x80", kTextEncodingUnknown, "Unknown", kTextKind8Bit},   // also a MacRoman byte
        {"tilde \xD5", kTextEncodingUnknown, "Unknown", kTextKind8Bit},  // also a MacRoman byte
        {"\xCB", kTextEncodingIso8859_1, "ISO-8859-1", kTextKind8Bit},
        {"\x80 \xCB", kTextEncodingWindows1252, "Windows-1252", kTextKind8Bit},
        {"\x81", kTextEncodingMacRoman, "MacRoman", kTextKind8Bit},
        {"\x8D\xE9", kTextEncodingMacRoman, "MacRoman", kTextKind8Bit},
        {"\x81\xCB", kTextEncodingUnknown, "Unknown", kTextKind8Bit},  // no encoding holds both
        {b("ab\0\x81", 4), kTextEncodingAscii, "US-ASCII", kTextKindAscii},  // counting stops at a zero
    };
    for (const DetectCase& c : cases) expectDetected(c);
    EXPECT_TRUE(Text_IsUsableAsIs(Handle("plain")));
    EXPECT_TRUE(Text_IsUsableAsIs(Handle("\x81")));
    // The declaration decides here: 0xE9 is a character in all three 8-bit encodings and would not
    // settle it.
    EXPECT_TRUE(Text_IsUsableAsIs(Handle("<x encoding=macroman>\xE9")));
    EXPECT_FALSE(Text_IsUsableAsIs(Handle("\xCB")));
    EXPECT_FALSE(Text_IsUsableAsIs(Handle(b("\xFE\xFF\0<", 4))));
}

TEST_F(TextEncoding, ConvertToUtf16) {
    struct Case {
        std::string bytes;
        const char* name;
        std::u16string want;
    };
    const std::u16string bad(1, kTextRefusedChar);
    // A null name leaves the choice to detection. The result starts with U+FEFF when the source is
    // 8-bit or carried a mark; unmarked UTF-16 and UTF-32 stay unmarked. In order 2143 the bytes
    // 01 00 00 F6 read as 0x0001F600, which becomes a surrogate pair. The value 0x00110000 lies
    // just past the last code point, 0x10FFFF, and is replaced.
    const Case cases[] = {
        {"A\xE9", "ISO-8859-1", u"\uFEFFA\u00E9"},
        {"\x80\x81\x9E", "cp1252", u"\uFEFF\u20AC\u001A\u001A"},  // no rows for 0x81 and 0x9E
        {"\x80", "latin1", u"\uFEFF\u001A"},
        {"\xCB", nullptr, u"\uFEFF\u00CB"},  // detected as ISO-8859-1
        {b("\xFE\xFF\0A\xD8\x3D\xDE\0", 8), nullptr, u"\uFEFFA\U0001F600"},
        {b("\0<\0a", 4), nullptr, u"<a"},
        {"\xEF\xBB\xBF" "A\xC3\xA9\xC0!", nullptr, u"\uFEFFA\u00E9" + bad + u"!"},
        {"\xEF\xBB\xBF" "A", "UTF-8", u"\uFEFFA"},
        {b("\0\0\xFE\xFF\0\x01\xF6\0\0\0\0A", 12), nullptr, u"\uFEFF\U0001F600A"},
        {b("<\0\0\0\0\xF6\x01\0\0\0\x11\0", 12), nullptr, u"<\U0001F600" + bad},
        {b("\0\0\xFF\xFE\x01\0\0\xF6", 8), nullptr, u"\uFEFF\U0001F600"},
        {b("\0<\0\0\xF6\0\0\x01", 8), nullptr, u"<\U0001F600"},
        {b("\0\0\0<\0\0", 6), nullptr, u"<" + bad},  // a partial last unit
    };
    for (const Case& c : cases) {
        Handle h(c.bytes);
        // Stops at a failed conversion, because the units compared next would be unconverted
        // bytes.
        ASSERT_EQ(Text_ConvertToUtf16(h, c.name), kLibErrNone) << c.bytes;
        EXPECT_EQ(h.units(), c.want) << c.bytes;
    }
    // Texts that need no conversion stay as they are.
    for (const std::string& same : {std::string("plain"), std::string("\x81\xE9"), b("\xFF\xFE<\0", 4)}) {
        // The three are US-ASCII, MacRoman (0x81 rules out the other two) and native UTF-16, which
        // keeps its single mark.
        Handle h(same);
        EXPECT_EQ(Text_ConvertToUtf16(h, nullptr), kLibErrNone);
        EXPECT_EQ(h.bytes(), same);
    }
}

TEST_F(TextEncoding, ConvertToUtf16Refusals) {
    Handle declared("<x encoding=utf-8>\xC3\xA9");  // UTF-8 declared but unmarked
    // The declaration alone does not make UTF-8 convertible, and the refusal must leave the bytes
    // untouched.
    EXPECT_EQ(Text_ConvertToUtf16(declared, nullptr), kLibErrEncoding);
    EXPECT_EQ(declared.bytes(), "<x encoding=utf-8>\xC3\xA9");
    Handle unknown("\x81\xCB");
    EXPECT_EQ(Text_ConvertToUtf16(unknown, nullptr), kLibErrEncoding);
    // An unknown name is refused as well, with the same error as a failed detection.
    EXPECT_EQ(Text_ConvertToUtf16(unknown, "EBCDIC"), kLibErrEncoding);
    Handle locked("A\xE9");
    // Conversion makes the text longer, which a locked block does not allow. The same bytes and
    // name convert without trouble when unlocked.
    Mem_LockHandle(locked, true);
    EXPECT_EQ(Text_ConvertToUtf16(locked, "ISO-8859-1"), kLibErrState);
    Mem_LockHandle(locked, false);
    EXPECT_EQ(locked.bytes(), "A\xE9");
}

TEST_F(TextEncoding, AddAndRemoveTheMark) {
    Handle h(b("A\0", 2));
    EXPECT_EQ(Text_AddBom(h), kLibErrNone);
    EXPECT_EQ(h.bytes(), b("\xFF\xFE" "A\0", 4));
    // A second mark is refused instead of being put before the first.
    EXPECT_EQ(Text_AddBom(h), kLibErrState);
    EXPECT_EQ(Text_RemoveBom(h), kLibErrNone);
    EXPECT_EQ(h.bytes(), b("A\0", 2));
    EXPECT_EQ(Text_RemoveBom(h), kLibErrEncoding);
    // Removing a big-endian mark takes off two bytes and does not swap the rest, so the order is
    // no longer recorded in the text.
    Handle big(b("\xFE\xFF\0A", 4));
    EXPECT_EQ(Text_RemoveBom(big), kLibErrNone);
    EXPECT_EQ(big.bytes(), b("\0A", 2));
    Handle empty("");
    EXPECT_EQ(Text_RemoveBom(empty), kLibErrEncoding);
}

TEST_F(TextEncoding, EntitiesAndMacRomanLookups) {
    struct Case {
        const char* entity;
        uint8_t mac;
        char32_t unicode;
    };
    // For a MacRoman lookup, 0x1A means a known character that MacRoman lacks, and 0 means an
    // unknown entity. Letter case matters, as in &Eacute; and &eacute;. &AMP; and &YUML; are found
    // in capitals, but &OMEGA; is not.
    const Case cases[] = {
        {"&Eacute;", 0x83, 0xC9}, {"&eacute;", 0x8E, 0xE9}, {"&AMP;", 0x26, 0x26},  {"&amp;", 0x26, 0x26},
        {"&zcaron;", 0x1A, 0x17E}, {"&euro;", 0xDB, 0x20AC}, {"&nbsp;", 0xCA, 0xA0}, {"&Agrave;", 0x1A, 0xC0},
        {"&frasl;", 0xDA, 0x2044}, {"&Omega;", 0xBD, 0x3A9}, {"&OMEGA;", 0, 0}, {"&YUML;", 0xD8, 0xFF},
        {"&bogus;", 0, 0},         {"eacute", 0, 0},         {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text_EntityToMacRoman(c.entity), c.mac) << c.entity;
        EXPECT_EQ(Text_EntityToUnicode(c.entity), c.unicode) << c.entity;
    }
    EXPECT_EQ(Text_UnicodeToMacRoman('A'), 'A');
    EXPECT_EQ(Text_UnicodeToMacRoman(0xE9), 0x8E);
    EXPECT_EQ(Text_UnicodeToMacRoman(0x2044), 0xDA);  // the first row with that code point
    // The published mapping has this ligature at 0xDE, where the table carries U+2044 instead, so
    // it finds no row.
    EXPECT_EQ(Text_UnicodeToMacRoman(0xFB01), 0x1A);
    EXPECT_EQ(Text_UnicodeToMacRoman(0x4E00), 0x1A);
}

// The character table follows the published Mac OS Roman mapping except at its three
// documented places: 0xCB has no character, 0xDE and 0xDF carry U+2044.
TEST_F(TextEncoding, MacRomanAgreesWithThePublishedMappingElsewhere) {
    for (int byte = 0x80; byte < 0x100; ++byte) {
        // Room for one character and the closing zero; the size is passed in bytes, 4 here, not in
        // units.
        char16_t out[2];
        const char in[2] = {char(byte), 0};
        Text_MacRomanToUtf16(out, in, sizeof out, kTextNoLimit);
        const char32_t published = macroman::toUnicode(uint8_t(byte));
        if (byte == 0xCB) {
            EXPECT_EQ(out[0], 0x1A);
            EXPECT_EQ(Text_UnicodeToMacRoman(published), 0x1A);
        } else if (byte == 0xDE || byte == 0xDF) {
            EXPECT_EQ(out[0], 0x2044);
            EXPECT_EQ(Text_UnicodeToMacRoman(published), 0x1A);
        } else {
            EXPECT_EQ(out[0], published) << std::hex << byte;
            // The way back must give the same byte, so no earlier row may hold the same code
            // point.
            EXPECT_EQ(Text_UnicodeToMacRoman(published), byte) << std::hex << byte;
        }
    }
}

TEST_F(TextEncoding, EncodingNames) {
    struct Case {
        const char* name;
        const char* display;
        uint32_t code;
        int32_t kind;
    };
    const Case cases[] = {
        {"US-ASCII", "US-ASCII", kTextEncodingAscii, kTextKindAscii},
        {"ascii", "US-ASCII", kTextEncodingAscii, kTextKindAscii},
        {"macroman", "MacRoman", kTextEncodingMacRoman, kTextKind8Bit},
        {"WINDOWS-1252", "Windows-1252", kTextEncodingWindows1252, kTextKind8Bit},
        {"ms_ansi", "Windows-1252", kTextEncodingWindows1252, kTextKind8Bit},
        {"Cp1252", "Windows-1252", kTextEncodingWindows1252, kTextKind8Bit},
        {"iso-8859-1", "ISO-8859-1", kTextEncodingIso8859_1, kTextKind8Bit},
        {"Latin-1", "ISO-8859-1", kTextEncodingIso8859_1, kTextKind8Bit},
        {"latin1", "ISO-8859-1", kTextEncodingIso8859_1, kTextKind8Bit},
        {"cp819", "ISO-8859-1", kTextEncodingIso8859_1, kTextKind8Bit},
        {"utf-8", "UTF-8", kTextEncodingUtf8, kTextKindUnicode},
    };
    for (const Case& c : cases) {
        const TextEncodingRecord* r = Text_FindEncoding(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_STREQ(r->displayName, c.display);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->kind, c.kind);
        // Only the 8-bit encodings carry a decoding table.
        EXPECT_EQ(r->decodingTable != nullptr, c.kind == kTextKind8Bit);
    }
    // UTF-16 is reported by mark detection but cannot be looked up by name, and "UTF8" without its
    // hyphen is not an alias.
    for (const char* unknown : {"utf-16", "UTF8", "", "shift jis"}) EXPECT_EQ(Text_FindEncoding(unknown), nullptr);
}

TEST_F(TextEncoding, TablesFreedAreBuiltAgainOnUse) {
    // The fixture has just built the tables, so this call really frees them; the entity lookup and
    // the conversion then have to rebuild them unasked.
    Text_FreeTables();
    EXPECT_EQ(Text_EntityToMacRoman("&eacute;"), 0x8E);
    Text_FreeTables();
    Handle h("A\xE9");
    EXPECT_EQ(Text_ConvertToUtf16(h, "latin1"), kLibErrNone);
    EXPECT_EQ(h.units(), u"\uFEFFA\u00E9");
    EXPECT_EQ(Text_InitTables(), kLibErrNone);
    // Repeating the call on tables already built succeeds too.
    EXPECT_EQ(Text_InitTables(), kLibErrNone);
}

}  // namespace
