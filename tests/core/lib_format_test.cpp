/*
 * Compares the library's formatter with expected strings, many of which differ from what printf
 * gives. The tables call a helper that formats into a marked buffer and also reports writes beyond
 * the given size. A size of -1 means no limit, and the later tests turn to small buffers, stored
 * counts and the variadic entry points.
 */
#include "lib/core/lib_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Goes through Str_FormatV without the format check, so that the library's own conversions
// (%#s, verbatim %f) can be written in the tables.
std::string fmt(ptrdiff_t size, const char* format, ...) {
    char buf[256];
    // The marker lets the check below see a write at or past the given size.
    std::memset(buf, '#', sizeof buf);
    va_list args;
    va_start(args, format);
    EXPECT_EQ(Str_FormatV(buf, size, format, args), buf);
    va_end(args);
    if (size >= 0 && size < ptrdiff_t(sizeof buf)) {
        for (size_t i = size_t(size); i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << format << " wrote past " << size;
        // With size 0 not even a terminator is stored, so the buffer cannot be read as a string
        // and a fixed word stands for it.
        if (size == 0) return "<untouched>";
    }
    return buf;
}

TEST(StrFormat, IntegerConversions) {
    struct Case {
        std::string got, expected;
    };
    // The sign is written first and the padding follows it, so -42 in width 5 is '-', two blanks
    // and "42". The '-' flag does not left-align numbers. A precision of 0 prints nothing for the
    // value 0, apart from a requested blank.
    const Case cases[] = {
        {fmt(-1, "%5d", -42), "-  42"},
        {fmt(-1, "%05d", -42), "-0042"},
        {fmt(-1, "%-5d", 42), "   42"},
        {fmt(-1, "%+u", 7u), "+7"},
        {fmt(-1, "%+d|%+d|%+d", 5, 0, -5), "+5|0|-5"},
        {fmt(-1, "%d %i", INT32_MIN, 123), "-2147483648 123"},
        {fmt(-1, "%u", 4294967295u), "4294967295"},
        {fmt(-1, "%x %X %o", 0xBEEFu, 0xBEEFu, 8u), "beef BEEF 10"},
        {fmt(-1, "%#x", 255u), "ff"},
        {fmt(-1, "%.4d|%.0d|% .0d|%.0u", 42, 0, 0, 0u), "0042|| |"},
        {fmt(-1, "%6.3d", -7), "-  007"},
        {fmt(-1, "%*d|%.*d", 4, 1, 3, 2), "   1|002"},
        {fmt(-1, "%hd", 70000), "70000"},  // 'h' does not shorten
        {fmt(-1, "%ld %lu", -5000000000L, 5000000000UL), "-5000000000 5000000000"},
        {fmt(-1, "%lld %qd %Lx", -1LL, 9000000000LL, 0xFFFFFFFFFFULL), "-1 9000000000 ffffffffff"},
        {fmt(-1, "%llu", 18446744073709551615ULL), "18446744073709551615"},
        {fmt(-1, "%lld", (long long)INT64_MIN), "-9223372036854775808"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(StrFormat, TextPointerAndVerbatimConversions) {
    const unsigned char pascal[] = "\x05Hello";
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    struct Case {
        std::string got, expected;
    };
    // Width alone cuts text as well as padding it, but a precision takes over the cutting: "%6.2s"
    // keeps two letters and pads to six. Unknown or unfinished conversions are copied as written.
    const Case cases[] = {
        {fmt(-1, "[%3s]", "hello"), "[hel]"},  // the width also cuts
        {fmt(-1, "[%8s]", "hello"), "[   hello]"},
        {fmt(-1, "[%-8s]", "hello"), "[hello   ]"},
        {fmt(-1, "[%.2s]", "hello"), "[he]"},
        {fmt(-1, "[%6.2s]", "hello"), "[    he]"},
        {fmt(-1, "[%.3s]", unterminated), "[abc]"},  // reads no further than the precision
        {fmt(-1, "%s", (const char*)nullptr), "<NULL>"},
        {fmt(-1, "%#s|%#.2s", pascal, pascal), "Hello|He"},
        {fmt(-1, "%c%c%5c", 'o', 'k', '!'), "ok!"},
        {fmt(-1, "100%% %.2f done", 3.14159), "100% %.2f done"},
        {fmt(-1, "%.2f %d", 3.5, 7), "%.2f 7"},  // the real number is taken, not printed
        {fmt(-1, "%y%w%5k"), "%y%w%5k"},
        {fmt(-1, "trailing %5"), "trailing %5"},
        {fmt(-1, "%p", (void*)0x1A2B), "0x" + std::string(sizeof(void*) * 2 - 4, '0') + "1A2B"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(StrFormat, StopsAtTheBufferSize) {
    const char* twenty = "abcdefghijklmnopqrst";
    struct Case {
        std::string got, expected;
    };
    // The size includes the terminator, so 8 leaves room for seven characters. Padding is cut the
    // same way: "%08d" of 5 would be 00000005, and size 4 keeps "000".
    const Case cases[] = {
        {fmt(8, "%s", twenty), "abcdefg"},
        {fmt(8, "1234567890"), "1234567"},
        {fmt(4, "%08d", 5), "000"},
        {fmt(5, "%-20s|", "ab"), "ab  "},
        {fmt(1, "%s", twenty), ""},
        {fmt(0, "%s", twenty), "<untouched>"},
        {fmt(6, "%d%d", 1234, 5678), "12345"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(StrFormat, CountStoresWhatWasWritten) {
    int n = -1;
    long ln = -1;
    short hn = -1;
    long long lln = -1;
    char buf[16];
    // The first count is taken after "abc", the others after five digits more, so 3 and then 8.
    // The length modifier must match the type pointed to.
    Str_Format(buf, sizeof buf, "abc%n%ld%ln%hn%lln", &n, 12345L, &ln, &hn, &lln);
    EXPECT_STREQ(buf, "abc12345");
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ln, 8);
    EXPECT_EQ(hn, 8);
    EXPECT_EQ(lln, 8);
    // Seven letters are formatted, but size 5 lets four through, and %n reports those four.
    Str_Format(buf, 5, "abcdefg%n", &n);
    EXPECT_EQ(n, 4);  // what the buffer received
}

TEST(StrFormat, UnboundedAndVariadicForms) {
    char buf[64];
    EXPECT_STREQ(Str_FormatUnbounded(buf, "%s-%u", "id", 42u), "id-42");
    EXPECT_STREQ(Str_Format(buf, sizeof buf, "%lu:%.2lu", 9UL, 5UL), "9:05");
}

}  // namespace
