/*
 * Copies, compares, searches and converts C and Pascal strings in buffers the caller supplies;
 * Str_Duplicate alone allocates. Bounded routines measure with boundedLength, which stops at its
 * limit, so a source needs no terminator within that range. Copies into caller buffers use
 * memmove, which the in-place conversions need because their source and destination overlap.
 */
#include "lib/core/lib_string.h"

#include <algorithm>
#include <cstring>

#include "lib/core/lib_memory.h"

namespace {

// Plain ASCII ranges, independent of the locale; bytes of 128 and up pass unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// strcmp and strncmp promise only the sign of their result; this narrows it to -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }

// Bytes before the terminator, looking at no more than `max` bytes.
size_t boundedLength(const char* s, size_t max) {
    const void* end = std::memchr(s, 0, max);
    return end ? size_t(static_cast<const char*>(end) - s) : max;
}

}  // namespace

size_t Str_Length(const char* s) { return std::strlen(s); }

char* Str_Copy(char* dst, const char* src) {
    std::memmove(dst, src, std::strlen(src) + 1);
    return dst;
}

char* Str_Concat(char* dst, const char* src) {
    Str_Copy(dst + std::strlen(dst), src);
    return dst;
}

char* Str_CopyN(char* dst, const char* src, size_t size) {
    if (size == 0) return dst;
    // One byte is kept for the terminator: size 4 and "hello" give n = 3 and "hel". The rest of
    // dst is not padded.
    const size_t n = boundedLength(src, size - 1);
    std::memmove(dst, src, n);
    dst[n] = 0;
    return dst;
}

char* Str_ConcatN(char* dst, const char* src, size_t size) {
    const size_t used = boundedLength(dst, size);
    if (used == size) return dst;  // no terminator within the size: nothing is safe to touch
    // With "abcde" in a size of 8, 3 bytes are left, so appending "xyz" gives "abcdexy".
    Str_CopyN(dst + used, src, size - used);
    return dst;
}

char* Str_CopyUpper(char* dst, const char* src, size_t size) {
    Str_CopyN(dst, src, size);
    // Size 0 leaves dst unwritten, perhaps without a terminator for Str_ToUpper to stop at.
    if (size) Str_ToUpper(dst);
    return dst;
}

char* Str_ToUpper(char* s) {
    for (char* p = s; *p; ++p) *p = upper(*p);
    return s;
}

char* Str_ToLower(char* s) {
    for (char* p = s; *p; ++p) *p = lower(*p);
    return s;
}

int Str_Compare(const char* a, const char* b) { return sign(std::strcmp(a, b)); }

int Str_CompareN(const char* a, const char* b, size_t n) { return sign(std::strncmp(a, b, n)); }

const char* Str_Find(const char* text, const char* pattern) {
    // strstr would report an empty pattern as found at the start.
    if (!*pattern) return nullptr;
    return std::strstr(text, pattern);
}

char* Str_Find(char* text, const char* pattern) {
    return const_cast<char*>(Str_Find(static_cast<const char*>(text), pattern));
}

const char* Str_FindAny(const char* text, const char* set) {
    // strcspn gives the full length when nothing matches, which lands on the terminator.
    const char* p = text + std::strcspn(text, set);
    return *p ? p : nullptr;
}

char* Str_FindAny(char* text, const char* set) {
    return const_cast<char*>(Str_FindAny(static_cast<const char*>(text), set));
}

char* Str_NextToken(char* text, char separator, char** cursor) {
    // `*cursor` must be null on the first call; after that it holds the position and `text` is
    // ignored. Empty tokens count, except at the end: "a,,b" yields "a", "" and "b", while "a,"
    // yields just "a". Separator 0 returns the whole rest.
    char* start = *cursor ? *cursor : text;
    if (!start || !*start) return nullptr;
    char* cut = separator ? std::strchr(start, separator) : nullptr;
    if (cut) {
        *cut = 0;
        *cursor = cut + 1;
    } else {
        *cursor = start + std::strlen(start);
    }
    return start;
}

char* Str_Duplicate(const char* s) {
    const size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(Mem_NewPtr(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

char* Str_FromUnsigned(char* buf, uint32_t value) {
    // Ten digits fit the largest value, 4294967295. They come out lowest first, 305 as 5, 0, 3,
    // and are reversed below; the do-while makes 0 print as "0".
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (size_t i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
    buf[n] = 0;
    return buf;
}

uint32_t Str_ToUnsigned(const char* s) {
    uint32_t v = 0;
    // Stops at the first non-digit: "12x" gives 12, while "" or "-5" gives 0.
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + uint32_t(*s - '0');
    return v;
}

char* Str_PascalToC(const unsigned char* pascal, char* cbuf) {
    // A zero byte inside the Pascal text is copied too, and ends the C string early.
    std::memmove(cbuf, pascal + 1, pascal[0]);
    cbuf[pascal[0]] = 0;
    return cbuf;
}

unsigned char* Str_CToPascal(const char* cstr, unsigned char* pbuf) {
    const size_t n = boundedLength(cstr, 255);
    std::memmove(pbuf + 1, cstr, n);
    pbuf[0] = uint8_t(n);
    return pbuf;
}

char* Str_PascalToCInPlace(unsigned char* s) {
    // Saved first, since the move overwrites the length byte. The text slides down one place and
    // the terminator takes the freed last byte.
    const size_t n = s[0];
    std::memmove(s, s + 1, n);
    s[n] = 0;
    return reinterpret_cast<char*>(s);
}

unsigned char* Str_CToPascalInPlace(char* s) {
    // Measured before the move overwrites the terminator; the length byte takes its room, so the
    // buffer need not grow.
    const size_t n = boundedLength(s, 255);
    std::memmove(s + 1, s, n);
    auto* p = reinterpret_cast<unsigned char*>(s);
    p[0] = uint8_t(n);
    return p;
}

unsigned char* Str_PascalCopy(unsigned char* dst, const unsigned char* src) {
    std::memmove(dst, src, size_t(src[0]) + 1);
    return dst;
}

unsigned char* Str_PascalConcat(unsigned char* dst, const unsigned char* src) {
    // Limits the append to the room left: 250 bytes plus 10 takes just 5 and ends at 255.
    const size_t n = std::min<size_t>(src[0], 255 - dst[0]);
    std::memmove(dst + 1 + dst[0], src + 1, n);
    dst[0] = uint8_t(dst[0] + n);
    return dst;
}

size_t Str_HexDumpLine(const void* data, size_t length, size_t offset, char* hex, char* text) {
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const uint8_t*>(data);
    char* h = hex;
    for (size_t i = 0; i < 16; ++i) {
        // For length 18 and offset 16, the first two places show bytes 16 and 17, and the other
        // fourteen are filler that keeps the columns aligned.
        const size_t at = offset + i;
        const bool inside = at >= offset && at < length;  // also guards against wrap-around
        const uint8_t b = inside ? bytes[at] : 0;
        if (h) {
            *h++ = inside ? kDigits[b >> 4] : ':';
            *h++ = inside ? kDigits[b & 15] : ':';
            if (i % 4 == 3) *h++ = ' ';
        }
        if (text) text[i] = !inside ? ':' : (b >= 32 && b <= 126) ? char(b) : '*';
    }
    if (h) *h = 0;
    if (text) text[16] = 0;
    return offset + 16;
}
