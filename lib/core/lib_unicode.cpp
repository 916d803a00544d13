/*
 * Converts text between UTF-8, UTF-16, UTF-32 and MacRoman, and measures, copies, compares and
 * searches zero-terminated UTF-16 strings. Three resumable cores advance a source pointer, a
 * target position and a character budget; convertLenient restarts them after each refused unit,
 * and convertInto adds the byte capacity and the terminator for the Into and Size functions. A
 * null target makes the same path count without writing. The string functions step by whole
 * characters, so a surrogate pair is not split. The intern table and its fallback ring are shared
 * between threads under one mutex.
 */
#include "lib/core/lib_unicode.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "lib/core/lib_encoding.h"
#include "lib/core/lib_hash.h"
#include "lib/core/lib_text_tables.h"
#include "lib/core/mac_roman.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxBmp = 0xFFFF;
constexpr char32_t kMaxUtf16 = 0x10FFFF;

bool isHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// The constant is (0xD800 << 10) + 0xDC00 - 0x10000, so one subtraction removes both surrogate
// bases and adds the start of the supplementary range: 0xD83D, 0xDE00 gives 0x361D200 - 0x35FDC00
// = 0x1F600. The caller must have checked that the units are a high and a low one.
char32_t combine(char32_t high, char32_t low) { return (high << 10) + low - 0x35FDC00; }

// The reference tables of UTF-8: trailing bytes by first byte, the offsets that the sum of the
// shifted bytes carries, and the mark of a first byte by sequence length.
constexpr uint8_t trailingBytes(uint8_t first) {
    // Continuation bytes (0x80 to 0xBF) also give 0, and bytes from 0xF8 up give 4 or 5.
    // Text_IsLegalUtf8 refuses them later, so this result alone does not make a sequence valid.
    return first < 0xC0 ? 0 : first < 0xE0 ? 1 : first < 0xF0 ? 2 : first < 0xF8 ? 3 : first < 0xFC ? 4 : 5;
}
// Subtracting one offset strips the marker bits of all the bytes at once. For C3 A9 the sum is
// (0xC3 << 6) + 0xA9 = 0x3169, and less 0x3080 that is 0xE9.
constexpr char32_t kUtf8Offsets[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};
constexpr uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// A null pointer or a negative count means no limit; only an exact 0 stops. countChar leaves
// negative counts alone, so an unlimited budget stays unlimited.
bool limitReached(const ptrdiff_t* charsLeft) { return charsLeft && *charsLeft == 0; }
void countChar(ptrdiff_t* charsLeft) {
    if (charsLeft && *charsLeft > 0) --*charsLeft;
}

// An odd byte count rounds down to whole units, and a negative one becomes SIZE_MAX, which serves
// as no limit.
size_t unitsOf(ptrdiff_t bytes) { return bytes < 0 ? SIZE_MAX : size_t(bytes) / 2; }
ptrdiff_t noLimitIfNegative(ptrdiff_t n) { return n < 0 ? kTextNoLimit : n; }

template <typename T>
size_t lengthOf(const T* s) {
    // Counts the units before the zero, so the source has to be terminated; the callers add room
    // for the terminator themselves.
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Units of the character at s[0] (a non-zero unit): 2 for a well-formed pair, else 1.
size_t charUnits(const char16_t* s) { return isHigh(s[0]) && isLow(s[1]) ? 2 : 1; }
// A lone surrogate is returned as its own value. Looking at s[1] stays within the string, because
// a non-zero s[0] is followed at least by the terminator.
char32_t charValue(const char16_t* s) { return charUnits(s) == 2 ? combine(s[0], s[1]) : s[0]; }

// Writes the UTF-16 form of cp at dst[pos] when it fits before `end` (units); false when not.
bool putUtf16(char16_t* dst, size_t& pos, size_t end, char32_t cp) {
    const size_t n = cp > kMaxBmp ? 2 : 1;
    // Testing end < n first keeps end - n from wrapping round. A pair goes in whole or not at all:
    // with one unit of room U+1F600 fails and pos stays where it was.
    if (end < n || pos > end - n) return false;
    if (dst) {
        if (n == 2) {
            // The 20 bits left after taking off 0x10000 are split in two halves of ten: U+1F600
            // leaves 0xF600, giving 0xD83D and 0xDE00.
            dst[pos] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            dst[pos + 1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            dst[pos] = char16_t(cp);
        }
    }
    pos += n;
    return true;
}

// The strict wrappers' loop: convert, and where the core refuses a unit (or a UTF-8 text ends
// inside a sequence), put kTextRefusedChar in its place and go on one source unit further.
// Stops at the source end, at a zero unless `zeros`, at a full target or at the limit.
template <typename Src, typename Dst, typename Core>
size_t convertLenient(const Src* src, const Src* end, Dst* dst, size_t dstEnd, ptrdiff_t charLimit, bool zeros,
                      Core core) {
    size_t pos = 0;
    ptrdiff_t left = noLimitIfNegative(charLimit);
    // Strict mode is what makes the core stop at a bad unit instead of substituting its own
    // replacement, so that the loop below can decide what goes in.
    const uint32_t flags = kTextConvStrict | (zeros ? kTextConvZeros : 0);
    while (src < end) {
        // The core moves src, pos and left itself and leaves src on the unit it refused, so each
        // round resumes exactly where the last one stopped.
        const TextConvStatus st = core(&src, end, dst, &pos, dstEnd, &left, flags);
        if (st != kTextConvIllegal && st != kTextConvTruncated) break;
        if (limitReached(&left) || pos >= dstEnd) break;
        if (dst) dst[pos] = Dst(kTextRefusedChar);
        ++pos;
        // Only one source unit is skipped, so a bad UTF-8 sequence can give several marks: ED A0
        // 80, an encoded surrogate, is refused at ED and then again at A0 and at 80, three marks
        // in all.
        ++src;
        countChar(&left);
    }
    return pos;
}

// Converts a zero-terminated source into target (size in bytes, negative: unlimited),
// optionally terminated. Returns the units written before the terminator.
template <typename Src, typename Dst, typename Core>
size_t convertInto(Dst* target, const Src* src, ptrdiff_t targetBytes, ptrdiff_t charLimit, bool terminate, Core core) {
    // The capacity is counted in target units from here on: 10 bytes of UTF-16 are 5 units, which
    // leaves 4 for text when a terminator is wanted.
    size_t cap = targetBytes < 0 ? SIZE_MAX : size_t(targetBytes) / sizeof(Dst);
    if (terminate) {
        // With no room even for the terminator nothing is written, so the target is then not a
        // terminated string.
        if (cap == 0) return 0;
        --cap;
    }
    const size_t n = convertLenient(src, src + lengthOf(src), target, cap, charLimit, false, core);
    if (terminate && target) target[n] = 0;
    return n;
}

// Guards the table pointer, the ring and the ring index below; Text_InternUtf32 holds it from the
// lookup until the result is chosen.
std::mutex gInternMutex;
HashPrivate* gInternTable = nullptr;
char16_t gInternRing[8][256];
unsigned gInternNext = 0;

void appendUtf8(std::string& out, char32_t cp) {
    // A lone surrogate or a value past 0x10FFFF has no valid UTF-8 form and becomes U+FFFD, which
    // keeps the output well formed.
    utf8::append(out, (cp > kMaxUtf16 || isSurrogate(cp)) ? kReplacement : cp);
}

}  // namespace

// --- Conversion core

TextConvStatus Text_ConvertUtf32ToUtf16(const char32_t** src, const char32_t* srcEnd, char16_t* target,
                                        size_t* targetPos, size_t targetEnd, ptrdiff_t* charsLeft, uint32_t flags) {
    const bool strict = flags & kTextConvStrict;
    // Position and source are worked on as copies and stored back at the single exit, whatever the
    // status. On an early stop *src points at the first unit not consumed, so a caller can go on
    // from there.
    const char32_t* s = *src;
    size_t pos = *targetPos;
    TextConvStatus result = kTextConvDone;
    for (; s < srcEnd; ++s) {
        char32_t ch = *s;
        // The order of the tests decides the status: a zero is reported before a used-up limit,
        // and the limit before a bad unit, so a bad unit beyond the limit goes unnoticed. The zero
        // itself is not consumed.
        if (ch == 0 && !(flags & kTextConvZeros)) { result = kTextConvZero; break; }
        if (limitReached(charsLeft)) { result = kTextConvLimit; break; }
        if (isSurrogate(ch) || ch > kMaxUtf16) {
            if (strict) { result = kTextConvIllegal; break; }
            ch = kReplacement;
        }
        if (!putUtf16(target, pos, targetEnd, ch)) { result = kTextConvTargetFull; break; }
        countChar(charsLeft);
    }
    *src = s;
    *targetPos = pos;
    return result;
}

TextConvStatus Text_ConvertUtf16ToUtf8(const char16_t** src, const char16_t* srcEnd, char* target,
                                       size_t* targetPos, size_t targetEnd, ptrdiff_t* charsLeft, uint32_t flags) {
    const bool strict = flags & kTextConvStrict;
    const char16_t* s = *src;
    size_t pos = *targetPos;
    TextConvStatus result = kTextConvDone;
    while (s < srcEnd) {
        char32_t ch = *s;
        size_t units = 1;
        if (ch == 0 && !(flags & kTextConvZeros)) { result = kTextConvZero; break; }
        if (limitReached(charsLeft)) { result = kTextConvLimit; break; }
        // A high unit that ends the source counts as unpaired, because s[1] is read only inside
        // the range. Without the strict flag an unpaired surrogate passes through and is written
        // as three bytes: 0xD800 becomes ED A0 80.
        if (isHigh(ch) && s + 1 < srcEnd && isLow(s[1])) {
            ch = combine(ch, s[1]);
            units = 2;
        } else if (isSurrogate(ch) && strict) {
            result = kTextConvIllegal;
            break;
        }
        const size_t n = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        // Checked for the whole sequence before the first byte is written, so a full target never
        // ends in part of a character.
        if (targetEnd < n || pos > targetEnd - n) { result = kTextConvTargetFull; break; }
        if (target) {
            // Fills from the last byte backwards, six bits at a time, and what remains of ch goes
            // into the first byte: U+20AC gives AC, then 82, then 2 | 0xE0 = E2.
            for (size_t i = n - 1; i > 0; --i) {
                target[pos + i] = char(0x80 | (ch & 0x3F));
                ch >>= 6;
            }
            target[pos] = char(ch | kFirstByteMark[n]);
        }
        pos += n;
        s += units;
        countChar(charsLeft);
    }
    *src = s;
    *targetPos = pos;
    return result;
}

// Judges exactly one sequence, whose length must match what its first byte announces; all of those
// bytes must be readable.
bool Text_IsLegalUtf8(const char* sequence, size_t length) {
    const auto* p = reinterpret_cast<const uint8_t*>(sequence);
    if (length < 1 || length > 4) return false;
    const uint8_t first = p[0];
    // C0 and C1 could only begin overlong forms of ASCII, and anything above F4 would go past
    // U+10FFFF.
    if ((first >= 0x80 && first < 0xC2) || first > 0xF4) return false;
    if (trailingBytes(first) + 1u != length) return false;
    for (size_t i = 1; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return false;
    if (length >= 2) {
        const uint8_t second = p[1];
        // These first bytes narrow the range of the second: E0 80 and F0 80 would start overlong
        // forms, and F4 90 would start 0x110000. Encoded surrogates (ED A0 and up) pass here and
        // are caught by the decoder after it has built the value.
        if (first == 0xE0 && second < 0xA0) return false;
        if (first == 0xF0 && second < 0x90) return false;
        if (first == 0xF4 && second >= 0x90) return false;
    }
    return true;
}

TextConvStatus Text_ConvertUtf8ToUtf16(const char** src, const char* srcEnd, char16_t* target,
                                       size_t* targetPos, size_t targetEnd, ptrdiff_t* charsLeft, uint32_t flags) {
    const bool strict = flags & kTextConvStrict;
    const char* s = *src;
    size_t pos = *targetPos;
    TextConvStatus result = kTextConvDone;
    while (s < srcEnd) {
        const auto first = uint8_t(*s);
        if (first == 0 && !(flags & kTextConvZeros)) { result = kTextConvZero; break; }
        if (limitReached(charsLeft)) { result = kTextConvLimit; break; }
        const size_t extra = trailingBytes(first);
        // Fewer bytes are left than the first byte announces. This stops the call with or without
        // the strict flag and leaves the source on the first byte, so nothing is read past the end
        // and the call can be repeated once more bytes are there.
        if (extra >= size_t(srcEnd - s)) { result = kTextConvTruncated; break; }
        if (!Text_IsLegalUtf8(s, extra + 1)) {
            if (strict) { result = kTextConvIllegal; break; }
            if (!putUtf16(target, pos, targetEnd, kReplacement)) { result = kTextConvTargetFull; break; }
            // Moves on by one byte only, since the bytes after a bad first byte may begin a valid
            // character.
            ++s;
            countChar(charsLeft);
            continue;
        }
        char32_t ch = 0;
        for (size_t i = 0; i <= extra; ++i) ch = (ch << 6) + uint8_t(s[i]);
        ch -= kUtf8Offsets[extra];
        // Still needed after the legality test, which lets ED A0 80 through; it decodes to 0xD800.
        // Without the strict flag the whole sequence then becomes a single U+FFFD.
        if (isSurrogate(ch) || ch > kMaxUtf16) {
            if (strict) { result = kTextConvIllegal; break; }
            ch = kReplacement;
        }
        if (!putUtf16(target, pos, targetEnd, ch)) { result = kTextConvTargetFull; break; }
        s += extra + 1;
        countChar(charsLeft);
    }
    *src = s;
    *targetPos = pos;
    return result;
}

// --- Converting and sizing

char16_t* Text_Utf8ToUtf16Into(char16_t* target, const char* utf8, ptrdiff_t targetBytes, ptrdiff_t charLimit,
                               bool terminate) {
    // The unit count is dropped and the target returned. Refused input is marked in the text but
    // not reported to the caller.
    convertInto(target, utf8, targetBytes, charLimit, terminate, Text_ConvertUtf8ToUtf16);
    return target;
}

char* Text_Utf16ToUtf8Into(char* target, const char16_t* utf16, ptrdiff_t targetBytes, ptrdiff_t charLimit,
                           bool terminate) {
    convertInto(target, utf16, targetBytes, charLimit, terminate, Text_ConvertUtf16ToUtf8);
    return target;
}

char16_t* Text_Utf32ToUtf16Into(char16_t* target, const char32_t* utf32, ptrdiff_t targetBytes, ptrdiff_t charLimit,
                                bool terminate) {
    convertInto(target, utf32, targetBytes, charLimit, terminate, Text_ConvertUtf32ToUtf16);
    return target;
}

size_t Text_Utf8ToUtf16Size(const char* utf8, ptrdiff_t capacityBytes) {
    // Runs the real conversion with a null target, so the size agrees with what the Into function
    // would write, without the terminator. The template arguments are spelled out because the
    // target type cannot be deduced from nullptr.
    return 2 * convertInto<char, char16_t>(nullptr, utf8, capacityBytes, kTextNoLimit, false, Text_ConvertUtf8ToUtf16);
}

size_t Text_Utf16ToUtf8Size(const char16_t* utf16, ptrdiff_t capacityBytes) {
    return convertInto<char16_t, char>(nullptr, utf16, capacityBytes, kTextNoLimit, false, Text_ConvertUtf16ToUtf8);
}

size_t Text_Utf32ToUtf16Size(const char32_t* utf32, ptrdiff_t capacityBytes) {
    return 2 * convertInto<char32_t, char16_t>(nullptr, utf32, capacityBytes, kTextNoLimit, false,
                                               Text_ConvertUtf32ToUtf16);
}

char16_t* Text_Utf32ToUtf16(char16_t* target, const char32_t* utf32, ptrdiff_t targetBytes, ptrdiff_t charLimit) {
    return Text_Utf32ToUtf16Into(target, utf32, targetBytes, charLimit, true);
}

namespace text_detail {

std::u16string utf8BytesToUtf16(const char* bytes, size_t n) {
    std::u16string out(n, u'\0');  // never more units than bytes
    // The length comes from n and zeros are converted like other characters, so embedded zeros
    // survive; resize then trims the unused tail.
    out.resize(convertLenient(bytes, bytes + n, out.data(), out.size(), kTextNoLimit, true, Text_ConvertUtf8ToUtf16));
    return out;
}

std::u16string utf32UnitsToUtf16(const char32_t* units, size_t n) {
    // A code point needs at most two units, so this size is enough for any input.
    std::u16string out(2 * n, u'\0');
    out.resize(convertLenient(units, units + n, out.data(), out.size(), kTextNoLimit, true, Text_ConvertUtf32ToUtf16));
    return out;
}

// Requires i < n and leaves i after the character read. An unpaired surrogate is returned
// unchanged, for the caller to deal with.
char32_t nextChar(const char16_t* u, size_t n, size_t& i) {
    const char32_t c = u[i];
    if (isHigh(c) && i + 1 < n && isLow(u[i + 1])) {
        i += 2;
        return combine(c, u[i - 1]);
    }
    ++i;
    return c;
}

void appendUtf16Bytes(std::string& out, char32_t c) {
    char16_t u[2];
    size_t n = 0;
    putUtf16(u, n, 2, c);
    // The bytes go out in the machine's own byte order, two or four of them per character.
    out.append(reinterpret_cast<const char*>(u), n * 2);
}

}  // namespace text_detail

// --- UTF-16 strings

size_t Text_Utf16ByteLength(const char16_t* s) { return 2 * lengthOf(s); }

size_t Text_Utf16CharCount(const char16_t* s) {
    size_t n = 0;
    for (; *s; s += charUnits(s)) ++n;
    return n;
}

size_t Text_Utf16CharOffset(const char16_t* s, size_t n) {
    const char16_t* p = s;
    for (; *p && n; --n) p += charUnits(p);
    // A byte offset, not a unit index. Once the end is reached it points past the terminator: for
    // "ab", n = 1 gives 2, while n = 2 or more gives 6, the full size of the string.
    return *p ? size_t(p - s) * 2 : size_t(p - s + 1) * 2;
}

// Counts within a byte range as well as up to a zero, whichever comes first; an odd last byte is
// ignored.
size_t Text_Utf16CountChars(const char16_t* s, size_t byteCount) {
    const size_t units = byteCount / 2;
    size_t i = 0, n = 0;
    while (i < units && s[i]) {
        const size_t u = charUnits(s + i);
        if (i + u > units) break;  // a pair cut by the byte count is not counted
        i += u;
        ++n;
    }
    return n;
}

// An index past the end gives 0, because Text_Utf16CharPtr stops on the terminator.
char32_t Text_Utf16CharAt(const char16_t* s, size_t n) { return charValue(Text_Utf16CharPtr(s, n)); }

const char16_t* Text_Utf16CharPtr(const char16_t* s, size_t n) {
    for (; *s && n; --n) s += charUnits(s);
    return s;
}

const char16_t* Text_Utf16NextChar(const char16_t* pos, char32_t* cp) {
    if (cp) *cp = charValue(pos);
    // At the terminator the position does not move, so repeated calls stay inside the string and
    // keep yielding 0.
    return *pos ? pos + charUnits(pos) : pos;
}

bool Text_Utf16ReadChar(const char16_t** pos, char32_t* cp) {
    const char32_t c = charValue(*pos);
    if (cp) *cp = c;
    // At the end *cp has been set to 0 and the position still points at the terminator.
    if (c == 0) return false;
    *pos += charUnits(*pos);
    return true;
}

namespace {

// A unit at or above 0xD800, adjusted so that pairs sort after every other character.
int32_t orderUnit(const char16_t* s, size_t i) {
    const char16_t u = s[i];
    const bool paired = (isHigh(u) && isLow(s[i + 1])) || (isLow(u) && i > 0 && isHigh(s[i - 1]));
    // Lowering the rest by 0x2800 puts even 0xFFFF at 0xD7FF, just under the first surrogate.
    // U+FF5E becomes 0xD75E and so sorts before the pair of U+1F600, which begins with 0xD83D;
    // plain unit order would reverse them.
    return paired ? int32_t(u) : int32_t(u) - 0x2800;
}

int compareUnits(const char16_t* a, const char16_t* b, size_t maxChars) {
    size_t i = 0;
    // The limit counts characters of a, a pair being one. The strings are equal up to i, so b
    // cannot end earlier without showing a difference.
    for (size_t chars = 0; chars < maxChars; ++chars) {
        const size_t units = a[i] ? charUnits(a + i) : 1;
        for (size_t k = 0; k < units; ++k, ++i) {
            if (a[i] != b[i]) {
                // The adjustment matters only when both units are at or above 0xD800; with either
                // one lower, plain unit order is already code point order.
                if (a[i] >= 0xD800 && b[i] >= 0xD800) return orderUnit(a, i) - orderUnit(b, i);
                return int32_t(a[i]) - int32_t(b[i]);
            }
            if (a[i] == 0) return 0;
        }
    }
    return 0;
}

}  // namespace

int Text_Utf16Compare(const char16_t* a, const char16_t* b) { return compareUnits(a, b, SIZE_MAX); }

int Text_Utf16CompareN(const char16_t* a, const char16_t* b, size_t n) { return compareUnits(a, b, n); }

// Compares whole characters, so half of a pair in the set does not match inside a pair of s.
// Returns a pointer into s, or null when nothing matches.
const char16_t* Text_Utf16FindAny(const char16_t* s, const char16_t* set) {
    for (; *s; s += charUnits(s)) {
        const char32_t c = charValue(s);
        for (const char16_t* k = set; *k; k += charUnits(k))
            if (charValue(k) == c && charUnits(k) == charUnits(s)) return s;
    }
    return nullptr;
}

namespace {

// Copies whole characters of src to dst (capacity in units including the terminator), mapped
// through `map`; always terminates when there is room for the terminator.
template <typename Map>
char16_t* copyChars(char16_t* dst, const char16_t* src, size_t capUnits, ptrdiff_t charLimit, Map map) {
    if (capUnits == 0) return dst;
    size_t pos = 0, chars = 0;
    // One unit is held back for the terminator, so the write after the loop fits even when the
    // text was cut short.
    const size_t end = capUnits - 1;
    for (; *src && (charLimit < 0 || chars < size_t(charLimit)); ++chars) {
        // The target size follows the mapped character while the source advances by the original
        // one, so a mapping may change the number of units.
        if (!putUtf16(dst, pos, end, map(charValue(src)))) break;
        src += charUnits(src);
    }
    dst[pos] = 0;
    return dst;
}

char16_t* macRomanInto(char16_t* dst, const char* src, size_t capUnits, ptrdiff_t srcLimit, ptrdiff_t charLimit) {
    if (capUnits == 0) return dst;
    const TextCharRow* table = text_tables::decodingTable(text_tables::kDecodeMacRoman);
    size_t i = 0;
    // One byte makes one unit, so the byte limit and the character limit both apply to the same
    // index.
    for (; src[i] && i + 1 < capUnits && (srcLimit < 0 || i < size_t(srcLimit)) && (charLimit < 0 || i < size_t(charLimit));
         ++i)
        dst[i] = table[uint8_t(src[i])].unicode;
    dst[i] = 0;
    return dst;
}

// Applies a bounded append to the end of dst when it fills neither limit yet.
template <typename Append>
char16_t* appendWithin(char16_t* dst, ptrdiff_t totalBytes, ptrdiff_t totalChars, Append append) {
    // Both totals describe the finished string including what dst already holds, and the byte
    // total also covers the terminator. With 20 bytes and 4 units in place, the append gets 6
    // units: five of text and the terminator.
    const size_t cap = unitsOf(totalBytes);
    const size_t used = lengthOf(dst);
    const size_t chars = Text_Utf16CharCount(dst);
    if (used + 1 >= cap) return dst;
    if (totalChars >= 0 && chars >= size_t(totalChars)) return dst;
    append(dst + used, cap - used, totalChars < 0 ? kTextNoLimit : totalChars - ptrdiff_t(chars));
    return dst;
}

}  // namespace

char16_t* Text_Utf16Copy(char16_t* dst, const char16_t* src, ptrdiff_t dstBytes, ptrdiff_t charLimit) {
    return copyChars(dst, src, unitsOf(dstBytes), charLimit, [](char32_t c) { return c; });
}

char16_t* Text_Utf16CopyUpper(char16_t* dst, const char16_t* src, ptrdiff_t dstBytes, ptrdiff_t charLimit) {
    // Case mapping goes one character to one character, so the character limit means the same for
    // source and result.
    return copyChars(dst, src, unitsOf(dstBytes), charLimit, Text_ToUpper);
}

char16_t* Text_Utf16Concat(char16_t* dst, const char16_t* src, ptrdiff_t totalBytes, ptrdiff_t totalChars) {
    return appendWithin(dst, totalBytes, totalChars, [&](char16_t* at, size_t cap, ptrdiff_t chars) {
        copyChars(at, src, cap, chars, [](char32_t c) { return c; });
    });
}

char16_t* Text_Utf16AppendMacRoman(char16_t* dst, const char* macRoman, ptrdiff_t totalBytes, ptrdiff_t totalChars) {
    return appendWithin(dst, totalBytes, totalChars, [&](char16_t* at, size_t cap, ptrdiff_t chars) {
        macRomanInto(at, macRoman, cap, kTextNoLimit, chars);
    });
}

char16_t* Text_Utf16Duplicate(const char16_t* s) {
    const size_t bytes = Text_Utf16ByteLength(s) + 2;
    auto* copy = static_cast<char16_t*>(Mem_NewPtr(bytes));
    // The two extra bytes bring the terminator along with the copy. A failed allocation returns
    // null.
    if (copy) std::memcpy(copy, s, bytes);
    return copy;
}

// Bytes needed when each byte of s becomes one UTF-16 unit, as with MacRoman; the terminator is
// not included.
size_t Text_Utf16SizeOfCString(const char* s) { return 2 * std::strlen(s); }

char16_t* Text_MacRomanToUtf16(char16_t* dst, const char* macRoman, ptrdiff_t dstBytes, ptrdiff_t srcLimit) {
    return macRomanInto(dst, macRoman, unitsOf(dstBytes), srcLimit, kTextNoLimit);
}

char* Text_Utf16ToMacRoman(char* dst, const char16_t* s, ptrdiff_t dstSize, ptrdiff_t charLimit) {
    if (dstSize == 0) return dst;
    const size_t end = dstSize < 0 ? SIZE_MAX : size_t(dstSize) - 1;
    size_t n = 0;
    // Each character yields one byte, a surrogate pair included, so n serves both as the target
    // index and as the character count.
    for (; *s && n < end && (charLimit < 0 || n < size_t(charLimit)); ++n, s += charUnits(s))
        dst[n] = char(Text_UnicodeToMacRoman(charValue(s)));
    dst[n] = 0;
    return dst;
}

MemHandle Text_MacRomanHandleToUtf16(MemHandle h, bool addMark) {
    const size_t n = Mem_GetHandleSize(h);
    MemHandle out = Mem_NewHandle(2 * n);
    if (!out) return nullptr;
    const TextCharRow* table = text_tables::decodingTable(text_tables::kDecodeMacRoman);
    auto* units = reinterpret_cast<char16_t*>(*out);
    // Runs over the handle's size rather than to a zero, so zero bytes are converted too. memcpy
    // puts no alignment demand on the block.
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = table[uint8_t((*h)[i])].unicode;
        std::memcpy(units + i, &u, 2);
    }
    // If the mark cannot be added the new handle is disposed of, so a failure leaves nothing
    // allocated and h stays as it was.
    if (addMark && Text_AddBom(out) != kLibErrNone) {
        Mem_DisposeHandle(out);
        return nullptr;
    }
    return out;
}

MemHandle Text_Utf16HandleToMacRoman(MemHandle h) {
    // Works on a copy in the machine's byte order; an odd last byte is dropped. Zero units are
    // kept as zero bytes without going through the character mapping.
    std::u16string units(Mem_GetHandleSize(h) / 2, u'\0');
    std::memcpy(units.data(), *h, units.size() * 2);
    std::string bytes;
    for (size_t i = 0; i < units.size();) {
        const char32_t c = text_detail::nextChar(units.data(), units.size(), i);
        bytes.push_back(char(c == 0 ? 0 : Text_UnicodeToMacRoman(c)));
    }
    return Mem_NewHandleFromBytes(bytes.data(), bytes.size());
}

char32_t Text_ToUpper(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    // These blocks return unchanged before the table is consulted, so an entry added to
    // kUpperRanges for one of them would have no effect.
    if ((cp >= 0x600 && cp <= 0x1DFF) || (cp >= 0x2000 && cp <= 0x20FF) || (cp >= 0x2200 && cp <= 0x23FF) ||
        (cp >= 0x2500 && cp <= 0xFEFF))
        return cp;
    if (cp >= 0x10428 && cp <= 0x1044F) return cp - 40;
    if (cp > kMaxBmp) return cp;
    using text_tables::kUpperRanges;
    const auto* end = kUpperRanges + text_tables::kUpperRangeCount;
    // Finds the first range starting after cp; the one before it is the only candidate. This
    // relies on the table being sorted by its first character.
    const auto* it = std::upper_bound(kUpperRanges, end, cp,
                                      [](char32_t c, const text_tables::TextUpperRange& r) { return c < r.first; });
    if (it == kUpperRanges) return cp;
    const auto& r = *(it - 1);
    // The low byte of spanStep is the step and the rest is the span. With first 0x101, spanStep
    // 0x2E02 and delta -1, 0x103 maps to 0x102, while 0x102 is off the step and stays.
    const char32_t span = r.spanStep >> 8, step = r.spanStep & 0xFF;
    if (cp > r.first + span) return cp;
    // The span test comes first so that a single-character range never divides by its step, which
    // may then be 0.
    if (span > 0 && (cp - r.first) % step != 0) return cp;
    return char32_t(int32_t(cp) + r.delta);
}

const char16_t* Text_InternUtf32(const char32_t* literal) {
    static const char16_t kEmpty[1] = {0};
    if (!literal[0]) return kEmpty;
    // The key is the literal's content with its terminator, so equal literals at different
    // addresses share one entry: "ab" has a key of 12 bytes.
    const size_t keyBytes = (lengthOf(literal) + 1) * sizeof(char32_t);
    std::lock_guard<std::mutex> lock(gInternMutex);
    // Created on first use, under the lock. If that fails the pointer stays null, this call falls
    // back to the ring, and the next call tries again.
    if (!gInternTable) gInternTable = Hash_New(kHashByteKeys | kHashLarge | kHashUnique);
    if (gInternTable) {
        if (const char* hit = Hash_GetData(gInternTable, literal, keyBytes, nullptr, nullptr))
            return reinterpret_cast<const char16_t*>(hit);
    }
    char16_t work[256];
    // The size limit keeps at most 255 units and the terminator, which is also why the result fits
    // any ring slot.
    Text_Utf32ToUtf16(work, literal, sizeof work, kTextNoLimit);
    const size_t valueBytes = Text_Utf16ByteLength(work) + 2;
    if (gInternTable && Hash_Insert(gInternTable, literal, ptrdiff_t(keyBytes), work, ptrdiff_t(valueBytes), '=',
                                    false, kHashKeyBytes) == kLibErrNone) {
        // work vanishes on return, so the pointer handed out is the one the table reports for the
        // new entry.
        if (const char* stored = Hash_GetData(gInternTable, literal, keyBytes, nullptr, nullptr))
            return reinterpret_cast<const char16_t*>(stored);
    }
    // Used when there is no table, or it does not take or give back the entry. The slots are
    // reused in turn, so such a result lasts until eight more calls have ended here.
    char16_t* slot = gInternRing[gInternNext];
    gInternNext = (gInternNext + 1) % 8;
    std::memcpy(slot, work, valueBytes);
    return slot;
}

// --- Bridges

namespace {

template <typename Unit>
std::string unitsToUtf8(const uint8_t* p, size_t n, bool bigEndian) {
    std::u32string cps;
    const size_t count = n / sizeof(Unit);
    std::basic_string<Unit> units(count, Unit(0));
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (size_t k = 0; k < sizeof(Unit); ++k) {
            // Takes the bytes from the most significant down, whatever the machine's own order: 20
            // AC read as big-endian gives 0x20AC. Bytes left over after the last whole unit are
            // ignored.
            const uint8_t b = p[i * sizeof(Unit) + (bigEndian ? k : sizeof(Unit) - 1 - k)];
            v = (v << 8) | b;
        }
        units[i] = Unit(v);
    }
    std::string out;
    for (size_t i = 0; i < count;) {
        const bool first = i == 0;
        char32_t c;
        if constexpr (sizeof(Unit) == 2) c = text_detail::nextChar(units.data(), count, i);
        else c = units[i++];
        // Only a mark in first place is dropped; a later U+FEFF is kept as a character.
        if (!(first && c == 0xFEFF)) appendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string Text_CreateCFStringFromHandle(MemHandle h) {
    // p is kept across the calls below, so the handle is locked while it is in use and its earlier
    // lock state is put back at the end.
    const bool wasLocked = Mem_LockHandle(h, true);
    const auto* p = reinterpret_cast<const uint8_t*>(*h);
    const size_t n = Mem_GetHandleSize(h);
    uint32_t code = 0, marker = 0;
    std::string out;
    if (Text_DetectBom(h, &code, &marker)) {
        if (code == kTextEncodingUtf8) {
            // Skips the three bytes of the UTF-8 mark; the other encodings leave theirs for
            // unitsToUtf8 to drop.
            const std::string_view bytes(reinterpret_cast<const char*>(p) + 3, n - 3);
            for (size_t pos = 0; pos < bytes.size();) {
                const auto cp = utf8::next(bytes, pos);
                appendUtf8(out, cp ? *cp : kReplacement);
                if (!cp) ++pos;
            }
        } else if (code == kTextEncodingUtf16) {
            out = unitsToUtf8<char16_t>(p, n, marker == kTextMarkerUtf16BE);
        } else if (marker == kTextMarkerUtf32BE || marker == kTextMarkerUtf32LE) {
            out = unitsToUtf8<char32_t>(p, n, marker == kTextMarkerUtf32BE);
        } else {
            // The unusual byte orders: swap within 16-bit units, then read the other way.
            std::string swapped(reinterpret_cast<const char*>(p), n);
            for (size_t i = 0; i + 1 < n; i += 2) std::swap(swapped[i], swapped[i + 1]);
            // In 2143 order U+0041 is stored as 00 00 41 00; the swap makes it 00 00 00 41, which
            // is big-endian. Any other marker arriving here is read as little-endian after the
            // swap.
            out = unitsToUtf8<char32_t>(reinterpret_cast<const uint8_t*>(swapped.data()), n,
                                        marker == kTextMarkerUtf32BE2143);
        }
    } else {
        // The platform's own MacRoman, not the character table with its exceptions.
        out = macroman::decode(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    Mem_LockHandle(h, wasLocked);
    return out;
}

std::string Text_CreateCFStringFromUtf16(const char16_t* s, size_t n) {
    std::string out;
    // n counts characters, not units, and a zero ends the text earlier. The result is UTF-8, with
    // U+FFFD for lone surrogates.
    for (; *s && n; --n, s += charUnits(s)) appendUtf8(out, charValue(s));
    return out;
}
