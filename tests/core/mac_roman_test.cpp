/*
 * Checks the conversion between Mac Roman bytes and Unicode in both directions, for single
 * characters and for whole UTF-8 strings. What has no counterpart must come back as an empty
 * optional, not as a substitute character.
 */
#include "lib/core/mac_roman.h"

#include <gtest/gtest.h>

namespace {

TEST(MacRoman, EveryByteRoundTripsThroughUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string text = macroman::decode(all);
    auto back = macroman::encode(text);
    // Stops the test here on failure, since the next line dereferences the optional.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

TEST(MacRoman, KnownMappings) {
    struct Case { uint8_t byte; char32_t cp; };
    for (auto c : {Case{0x41, U'A'}, Case{0x8E, U'\u00E9'}, Case{0xA5, U'\u2022'}, Case{0xCA, U'\u00A0'},
                   Case{0xDB, U'\u20AC'}, Case{0xF0, U'\uF8FF'}, Case{0xFF, U'\u02C7'}}) {
        EXPECT_EQ(macroman::toUnicode(c.byte), c.cp) << int(c.byte);
        EXPECT_EQ(macroman::fromUnicode(c.cp), c.byte) << int(c.byte);
    }
}

TEST(MacRoman, RefusesWhatItCannotRepresent) {
    EXPECT_FALSE(macroman::fromUnicode(U'\u4E2D'));
    EXPECT_FALSE(macroman::fromUnicode(U'\U0001F600'));
    // One unmappable character refuses the whole string, even after a valid start.
    EXPECT_FALSE(macroman::encode("ok \xE4\xB8\xAD"));
    // Malformed UTF-8: truncated, overlong, surrogate, stray continuation.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\x80"}) EXPECT_FALSE(macroman::encode(bad)) << bad;
}

}  // namespace
