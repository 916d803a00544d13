/*
 * Checks the C string, Pascal string and hex dump helpers, mostly against tables of expected
 * results. The size given to a bounded call covers the whole target with its terminator, so at
 * most size - 1 characters result and size 0 writes nothing. Guarded buffers reveal writes beyond
 * that size. Pascal strings keep their length in the first byte, which caps them at 255
 * characters.
 */
#include "lib/core/lib_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/core/lib_memory.h"

namespace {

// A buffer with guard bytes after `size`, to catch writes past the size given.
struct Guarded {
    char bytes[64];
    // The start text and its terminator must fit in the 64 bytes; what follows stays '#'.
    explicit Guarded(const char* start = "") {
        std::memset(bytes, '#', sizeof bytes);
        std::strcpy(bytes, start);
    }
    // Scans from the later of the size and the string's end, because start text may itself reach
    // past the size. With "keep" and size 0 the scan begins at index 5, just after the terminator.
    bool guardsIntact(size_t size) const {
        for (size_t i = std::max(size, std::strlen(bytes) + 1); i < sizeof bytes; ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
};

TEST(StrBounded, CopiesAndAppendsWithinTheSize) {
    struct Case {
        const char* op;
        const char* start;
        const char* src;
        size_t size;
        const char* result;
    };
    // "hello" needs six bytes, so size 6 keeps it whole and size 5 drops the 'o'. For concat the
    // size is the total, not the room left: "ab" plus "cdef" in 5 gives four characters, "abcd".
    const Case cases[] = {
        {"copy", "", "hello", 10, "hello"},
        {"copy", "", "hello", 6, "hello"},
        {"copy", "", "hello", 5, "hell"},
        {"copy", "", "hello", 1, ""},
        {"copy", "keep", "hello", 0, "keep"},
        {"upper", "", "Hello, World 9", 32, "HELLO, WORLD 9"},
        {"upper", "", "hello", 4, "HEL"},
        {"upper", "keep", "hello", 0, "keep"},
        {"concat", "ab", "cdef", 10, "abcdef"},
        {"concat", "ab", "cdef", 5, "abcd"},
        {"concat", "ab", "cdef", 3, "ab"},
        {"concat", "abcd", "x", 4, "abcd"},  // no terminator within the size: untouched
        {"concat", "ab", "x", 0, "ab"},
    };
    for (const Case& c : cases) {
        Guarded g(c.start);
        const std::string op = c.op;
        char* r = op == "copy"    ? Str_CopyN(g.bytes, c.src, c.size)
                  : op == "upper" ? Str_CopyUpper(g.bytes, c.src, c.size)
                                  : Str_ConcatN(g.bytes, c.src, c.size);
        EXPECT_EQ(r, g.bytes);
        EXPECT_STREQ(g.bytes, c.result) << op << " " << c.src << " " << c.size;
        EXPECT_TRUE(g.guardsIntact(c.size)) << op << " " << c.src << " " << c.size;
    }
}

TEST(StrBounded, SourceNeedNotBeTerminatedWithinTheSize) {
    // Measuring this source first would run off the array; the copy has to stop by the size alone.
    const char unterminated[3] = {'x', 'y', 'z'};
    char out[3];
    EXPECT_STREQ(Str_CopyN(out, unterminated, sizeof out), "xy");
}

TEST(Str, ComparesUnsignedAndFinds) {
    struct Cmp {
        const char *a, *b;
        size_t n;
        int full, bounded;
    };
    // The 0xE9 row tells signed from unsigned bytes: as a signed char it is negative and would
    // sort before 'z'. A bound of 0 makes any two strings equal.
    for (const Cmp& c : {Cmp{"abc", "abc", 3, 0, 0}, Cmp{"abc", "abd", 2, -1, 0}, Cmp{"abd", "abc", 3, 1, 1},
                         Cmp{"ab", "abc", 5, -1, -1}, Cmp{"\xE9", "z", 1, 1, 1}, Cmp{"a", "b", 0, -1, 0}}) {
        EXPECT_EQ(Str_Compare(c.a, c.b), c.full) << c.a << " " << c.b;
        EXPECT_EQ(Str_CompareN(c.a, c.b, c.n), c.bounded) << c.a << " " << c.b;
    }
    const char* text = "one two two";
    EXPECT_EQ(Str_Find(text, "two"), text + 4);
    EXPECT_EQ(Str_Find(text, "three"), nullptr);
    // Unlike strstr, an empty search text finds nothing.
    EXPECT_EQ(Str_Find(text, ""), nullptr);
    EXPECT_EQ(Str_FindAny(text, "wx"), text + 5);
    EXPECT_EQ(Str_FindAny(text, "xyz"), nullptr);
    EXPECT_EQ(Str_FindAny(text, ""), nullptr);
    char buf[] = "MiXed 1";
    EXPECT_STREQ(Str_ToLower(buf), "mixed 1");
    EXPECT_STREQ(Str_ToUpper(buf), "MIXED 1");
}

TEST(Str, NextTokenSplitsInPlace) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Neighbouring separators give an empty token, but one at the very end opens no further token,
    // so "a,,b," yields three. Empty text yields none.
    for (const Case& c : {Case{"a,b", {"a", "b"}}, Case{"a,,b,", {"a", "", "b"}}, Case{"", {}},
                          Case{"solo", {"solo"}}, Case{",x", {"", "x"}}}) {
        // A writable copy is needed, since the split puts terminators into the text.
        std::string storage = c.text;
        // Null marks the first call; after that the cursor decides where to go on, although the
        // loop keeps passing the start of the text.
        char* cursor = nullptr;
        std::vector<std::string> got;
        while (char* t = Str_NextToken(storage.data(), ',', &cursor)) {
            got.push_back(t);
            // Ends the loop if the cursor ever stops advancing.
            ASSERT_LT(got.size(), 10u);
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        if (!c.tokens.empty()) {
            EXPECT_STREQ(cursor, "");
        }
    }
}

TEST(Str, DecimalConversions) {
    // Ten digits for 4294967295 plus the terminator.
    char buf[11];
    struct Case {
        uint32_t v;
        const char* text;
    };
    for (const Case& c : {Case{0, "0"}, Case{7, "7"}, Case{10, "10"}, Case{4294967295u, "4294967295"}}) {
        EXPECT_STREQ(Str_FromUnsigned(buf, c.v), c.text);
        EXPECT_EQ(Str_ToUnsigned(c.text), c.v);
    }
    // Parsing stops at the first character that is not a digit. Blanks and signs are not skipped,
    // so the next two inputs give 0.
    EXPECT_EQ(Str_ToUnsigned("123abc"), 123u);
    EXPECT_EQ(Str_ToUnsigned(" 12"), 0u);
    EXPECT_EQ(Str_ToUnsigned("-5"), 0u);
    EXPECT_EQ(Str_ToUnsigned("4294967296"), 0u);  // wraps modulo 2^32
    EXPECT_EQ(Str_ToUnsigned("4294967297"), 1u);

    char* copy = Str_Duplicate("dup");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "dup");
    Mem_DisposePtr(copy);
}

TEST(StrPascal, ConversionsCopiesAndTheLimit) {
    unsigned char p[256];
    char c[300];
    Str_CToPascal("hello", p);
    EXPECT_EQ(p[0], 5);
    EXPECT_STREQ(Str_PascalToC(p, c), "hello");

    const std::string longText(300, 'L');
    Str_CToPascal(longText.c_str(), p);
    EXPECT_EQ(p[0], 255);

    std::strcpy(c, "in place");
    // Both forms of an eight-character string take nine bytes: the length byte in front replaces
    // the terminator behind, so the text shifts by one within the same buffer.
    unsigned char* asPascal = Str_CToPascalInPlace(c);
    EXPECT_EQ(asPascal[0], 8);
    EXPECT_EQ(std::memcmp(asPascal + 1, "in place", 8), 0);
    EXPECT_STREQ(Str_PascalToCInPlace(asPascal), "in place");

    unsigned char a[256], b[256];
    Str_CToPascal("abc", b);
    Str_PascalCopy(a, b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a + 1), a[0]), "abc");
    Str_PascalConcat(a, b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a + 1), a[0]), "abcabc");
    Str_CToPascal(std::string(250, 'x').c_str(), a);
    Str_PascalConcat(a, b);
    // The first append makes 253 characters, so only "ab" of the second "abc" fits below 255.
    Str_PascalConcat(a, b);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a + 251), 5), "abcab");
}

TEST(StrHexDump, FullPartialAndPastTheEnd) {
    std::string data = "ABCD\x01\x7F\x80 xyz~0123456789";
    char hex[kHexDumpHexSize], text[kHexDumpTextSize];
    EXPECT_EQ(Str_HexDumpLine(data.data(), data.size(), 0, hex, text), 16u);
    EXPECT_STREQ(hex, "41424344 017F8020 78797A7E 30313233 ");
    EXPECT_STREQ(text, "ABCD*** xyz~0123");
    // Only six of the 22 bytes are left, yet the returned offset still advances by a full 16.
    // Missing bytes show as colons, which keeps the columns aligned.
    EXPECT_EQ(Str_HexDumpLine(data.data(), data.size(), 16, hex, text), 32u);
    EXPECT_STREQ(hex, "34353637 3839:::: :::::::: :::::::: ");
    EXPECT_STREQ(text, "456789::::::::::");
    // Four groups of eight digits and a blank make 36 characters; the constant adds the
    // terminator.
    EXPECT_EQ(std::strlen(hex), kHexDumpHexSize - 1);
    // Either output may be left out.
    EXPECT_EQ(Str_HexDumpLine(data.data(), data.size(), 32, nullptr, text), 48u);
    EXPECT_STREQ(text, "::::::::::::::::");
    EXPECT_EQ(Str_HexDumpLine(data.data(), data.size(), 0, hex, nullptr), 16u);
}

}  // namespace
