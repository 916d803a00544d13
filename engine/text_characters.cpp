/*
 * Steps through UTF-8 from the start of the text, so counts, offsets and replacements share the
 * same character boundaries.
 */
#include "engine/text_characters.h"

#include <algorithm>

#include "lib/core/mac_roman.h"

namespace text_characters {

namespace {
void step(std::string_view text, size_t& pos) {
    const size_t start = pos;
    // Counted from start, whatever pos holds after a failure, so a bad byte cannot stall the loops
    // below.
    if (!utf8::next(text, pos)) pos = start + 1;
}
}  // namespace

size_t count(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); step(text, pos)) ++n;
    return n;
}

size_t byteOffset(std::string_view text, size_t k) {
    size_t pos = 0;
    for (size_t i = 0; i < k && pos < text.size(); ++i) step(text, pos);
    return pos;
}

std::string replace(std::string_view text, size_t from, size_t to, std::string_view insertion) {
    // A reversed range becomes an insertion at from: 3 to 1 in "abcde" gives a = b = 3.
    const size_t a = byteOffset(text, from), b = std::max(a, byteOffset(text, to));
    std::string out(text.substr(0, a));
    out += insertion;
    out += text.substr(b);
    return out;
}

}  // namespace text_characters
