/*
 * Escapes text for use in markup or in URLs and opens web addresses through the host's program
 * starter. A table of class bits per byte value decides which characters must be replaced, and one
 * template serves both byte and UTF-16 strings by reading each character as a code point plus a
 * Mac OS Roman value. Opening a URL runs the same escaping first and hands on only the escaped
 * form.
 */
#include <array>
#include <cstdio>
#include <new>

#include "lib/core/lib_encoding.h"
#include "lib/markup/iml_private.h"
#include "platform/url_opener.h"

namespace {

// Classes overlap, so each entry is a set of bits: '=' is separator, special tag and punctuation
// at once, while a tab is white space and separator but not punctuation.
constexpr std::array<uint8_t, 256> buildCharClass() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        const bool name = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool tabOrLine = c == '\t' || c == '\n' || c == '\r';
        if (name) bits |= kImlClassName;
        if (tabOrLine || c == ' ') bits |= kImlClassWhiteSpace;
        if (tabOrLine || c == '=') bits |= kImlClassSeparator;
        for (const char s : {'#', '$', '(', '*', '+', '=', '?', '@', '[', '{', '~'})
            if (c == static_cast<unsigned char>(s)) bits |= kImlClassSpecialTag;
        if (!name && !tabOrLine) bits |= kImlClassPunctuation;
        if (c == '"' || c == '\'') bits |= kImlClassQuote;
        // Space is not in this class; it is escaped only when the caller asks for white space.
        if (c <= 0x1F || c == '%' || c == '\'' || c >= 0x7F) bits |= kImlClassUrlUnsafe;
        // Tab, line feed and carriage return are left out, so line structure survives text
        // escaping by default.
        if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == '&' || c == '<' || c == '>' ||
            c >= 0x7F)
            bits |= kImlClassTextUnsafe;
        t[c] = bits;
    }
    return t;
}

// Mac OS Roman bytes of the characters with named entities.
constexpr uint8_t kMacRomanNoBreakSpace = 0xCA;
constexpr uint8_t kMacRomanCopyright = 0xA9;
constexpr uint8_t kMacRomanRegistered = 0xA8;

// Characters without a named entity become decimal references, so a double quote (0x22) gives
// "&#34;".
std::string markupEntity(uint8_t c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case kMacRomanNoBreakSpace: return "&nbsp;";
    case kMacRomanCopyright: return "&copy;";
    case kMacRomanRegistered: return "&reg;";
    default: return "&#" + std::to_string(c) + ";";
    }
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern makes the table visible to
// other sources.
extern const std::array<uint8_t, 256> ImlCharClass = buildCharClass();

namespace {

// One character of the text: its code point and its Mac OS Roman value.
struct EscapeChar {
    char32_t code;
    uint8_t macRoman;
};

// Both overloads advance i past what they read. The cast to unsigned keeps bytes from 0x80 up from
// turning negative.
EscapeChar readChar(const std::string& text, size_t& i) {
    const auto c = static_cast<uint8_t>(text[i++]);
    return {c, c};
}

EscapeChar readChar(const std::u16string& text, size_t& i) {
    char32_t c = text[i++];
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. An unpaired surrogate is passed on as its own value.
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    return {c, Text_UnicodeToMacRoman(c)};
}

void appendAscii(std::string& out, const char* ascii) { out += ascii; }
void appendAscii(std::u16string& out, const char* ascii) {
    while (*ascii) out += static_cast<char16_t>(static_cast<uint8_t>(*ascii++));
}

// Replaces text in place, but only once the whole result is built, so running out of memory leaves
// it unchanged. A space becomes "%20" in URL mode and "&#32;" in text mode if white space is to be
// escaped.
template <typename Str>
LibStatus escape(Str& text, bool urlMode, bool escapeWhiteSpace, bool escapeQuotes) {
    constexpr bool kWide = sizeof(typename Str::value_type) == 2;
    uint8_t mask = urlMode ? kImlClassUrlUnsafe : kImlClassTextUnsafe;
    if (escapeWhiteSpace) mask |= kImlClassWhiteSpace;
    if (escapeQuotes) mask |= kImlClassQuote;
    try {
        Str out;
        out.reserve(text.size());
        bool replaced = false;
        for (size_t i = 0; i < text.size();) {
            const size_t at = i;
            const EscapeChar c = readChar(text, i);
            // Characters beyond 0xFE are written by code point, and must not be judged by the
            // class of their Mac OS Roman value.
            const bool wide = kWide && c.code > 0xFE;
            char buffer[16];
            if (c.macRoman <= 0x7E && !wide && (ImlCharClass[c.macRoman] & mask) == 0) {
                out.append(text, at, i - at);
                continue;
            }
            // "100%" stays as it is, but "a b%" with white space escaped becomes "a%20b%25",
            // because the space was already replaced.
            if (urlMode && c.code == '%' && i == text.size() && !replaced) {
                out.append(text, at, i - at);  // a trailing "%" of an untouched text is left as it is
                continue;
            }
            if (urlMode && wide) {
                // At least four hex digits are written, so U+0100 gives "%u0100" here and
                // "&#u0100;" in text mode.
                std::snprintf(buffer, sizeof buffer, "%%u%4.4lX", static_cast<unsigned long>(c.code));
                appendAscii(out, buffer);
            } else if (urlMode) {
                std::snprintf(buffer, sizeof buffer, "%%%02X", c.macRoman);
                appendAscii(out, buffer);
            } else if (wide) {
                std::snprintf(buffer, sizeof buffer, "&#u%4.4lX;", static_cast<unsigned long>(c.code));
                appendAscii(out, buffer);
            } else {
                appendAscii(out, markupEntity(c.macRoman).c_str());
            }
            replaced = true;
        }
        text.swap(out);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

}  // namespace

LibStatus Iml_EscapeText(std::string& text, bool urlMode, bool escapeWhiteSpace, bool escapeQuotes) {
    return escape(text, urlMode, escapeWhiteSpace, escapeQuotes);
}

LibStatus Iml_EscapeText(std::u16string& text, bool urlMode, bool escapeWhiteSpace, bool escapeQuotes) {
    return escape(text, urlMode, escapeWhiteSpace, escapeQuotes);
}

// A null text returns at once, with no beep or cursor change. Later failures, including lack of
// memory for the copy, run through to the end so that the beep and the arrow cursor follow.
LibStatus Iml_OpenUrl(const char* text) {
    if (!text) return kLibErrParam;
    ImlGlobals& g = imlGlobals();
    // Closed windows are purged here once interface contexts exist.
    LibStatus result = kLibErrNone;
    std::string url;
    try {
        url = text;
    } catch (const std::bad_alloc&) {
        result = kLibErrNoMemory;
    }
    if (result == kLibErrNone) result = Iml_EscapeText(url, true, true, false);
    if (result == kLibErrNone) {
        Iml_SetCursor(kImlCursorWatch);
        // Only web addresses go to the desktop: whatever else a text names (files, other
        // programs' schemes, options of the opener) is refused.
        const bool started = platform::isWebUrl(url) && g.host.startProgram &&
                             g.host.startProgram(platform::desktopOpenCommand(url));
        if (!started) result = kImlErrUrlRefused;
    }
    if (result != kLibErrNone && g.host.beep) g.host.beep();
    Iml_SetCursor(kImlCursorArrow);
    return result;
}
