#pragma once
// Character positions in UTF-8 text: edit fields count carets and selections in characters.
// A byte that starts no valid sequence counts as one character.
#include <cstddef>
#include <string>
#include <string_view>

namespace text_characters {

size_t count(std::string_view text);
// The byte offset where character k starts; the text's length when it has fewer.
size_t byteOffset(std::string_view text, size_t k);
inline std::string first(std::string_view text, size_t k) { return std::string(text.substr(0, byteOffset(text, k))); }
// Characters from..to (clamped) replaced by the insertion.
std::string replace(std::string_view text, size_t from, size_t to, std::string_view insertion);

}  // namespace text_characters
