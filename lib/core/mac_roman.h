#pragma once
// Strict Mac OS Roman codec: text is UTF-8 inside the program and Mac OS Roman only at the
// boundary of binary files and bitmap fonts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace macroman {

// The Unicode code point of one Mac OS Roman byte; every byte has one.
char32_t toUnicode(uint8_t byte);

// The Mac OS Roman byte of a code point, or nothing when the character set has none.
std::optional<uint8_t> fromUnicode(char32_t cp);

// UTF-8 to Mac OS Roman; nothing when the text is not valid UTF-8 or holds a character
// that Mac OS Roman cannot represent.
std::optional<std::string> encode(std::string_view utf8);

// UTF-8 to Mac OS Roman for showing: each character the set lacks, and each byte that is not
// UTF-8, becomes `standIn`.
std::string encodeShown(std::string_view utf8, char standIn = '?');

// Mac OS Roman to UTF-8; never fails.
std::string decode(std::string_view bytes);

}  // namespace macroman

namespace utf8 {

// Decodes the next code point at `pos`, advancing it; nothing on malformed input
// (overlong forms, surrogates, values above U+10FFFF, truncated sequences).
std::optional<char32_t> next(std::string_view text, size_t& pos);

// Appends the UTF-8 form of a code point (which must be a valid scalar value).
void append(std::string& out, char32_t cp);

}  // namespace utf8
