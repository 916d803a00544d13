#include <array>
#include <cstdio>
#include <new>

#include "lib/markup/iml_private.h"
#include "platform/url_opener.h"

namespace {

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
        if (c <= 0x1F || c == '%' || c == '\'' || c >= 0x7F) bits |= kImlClassUrlUnsafe;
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

extern const std::array<uint8_t, 256> ImlCharClass = buildCharClass();

LibStatus Iml_EscapeText(std::string& text, bool urlMode, bool escapeWhiteSpace, bool escapeQuotes) {
    uint8_t mask = urlMode ? kImlClassUrlUnsafe : kImlClassTextUnsafe;
    if (escapeWhiteSpace) mask |= kImlClassWhiteSpace;
    if (escapeQuotes) mask |= kImlClassQuote;
    try {
        std::string out;
        out.reserve(text.size());
        bool replaced = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            if (c <= 0x7E && (ImlCharClass[c] & mask) == 0) {
                out += static_cast<char>(c);
            } else if (urlMode && c == '%' && i + 1 == text.size() && !replaced) {
                out += '%';  // a trailing "%" of an untouched text is left as it is
            } else if (urlMode) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
                replaced = true;
            } else {
                out += markupEntity(c);
                replaced = true;
            }
        }
        text.swap(out);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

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
