#include <gtest/gtest.h>

#include "app/shell/version_compare.h"

namespace {

TEST(VersionCompare, RunsOfDigitsCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"1.9", "1.10", -1}, {"1.10", "1.9", 1},  {"1.0", "1.0", 0},   {"1.0", "1.00", 0},
        {"1.0", "1.0.1", -1}, {"2", "10", -1},    {"1.0b2", "1.0b10", -1}, {"1.0a", "1.0b", -1},
        {"", "1", -1},        {"1.O.1", "1.0.1", 1},  // the letter O orders after every digit
        {"99999999999999999999", "100000000000000000000", -1},  // beyond any integer type
    };
    for (const Case& c : cases) {
        const int got = compareVersions(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    }
}

TEST(VersionCompare, CutsNeverSplitACharacter) {
    EXPECT_EQ(cutUtf8("abc", 255), "abc");
    EXPECT_EQ(cutUtf8("abcdef", 3), "abc");
    EXPECT_EQ(cutUtf8("ab\xC3\xA9", 3), "ab");           // é would be cut in two
    EXPECT_EQ(cutUtf8("a\xE2\x82\xAC" "b", 4), "a\xE2\x82\xAC");  // € fits exactly
}

}  // namespace
