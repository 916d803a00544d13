/*
 * Formats text printf-style into a caller's buffer. Str_FormatV walks the format once, copying
 * plain characters and parsing each directive into a Directive; the conversion then takes its
 * argument from the va_list and sends its text to a Sink, directly or through putInteger and
 * putText. The Sink alone tracks the room left, so parsing goes on after the buffer is full and
 * arguments are still taken in order. The two variadic functions wrap their arguments in a va_list
 * and hand over to Str_FormatV.
 */
#include "lib/core/lib_format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Output that stops, silently, once the room before the terminator is used up.
class Sink {
public:
    // One byte is held back for the terminator: a size of 10 stores at most 9 characters, and a
    // size of 1 stores none.
    Sink(char* buf, ptrdiff_t size)
        : buf_(buf), unlimited_(size == kStrUnbounded), room_(size > 0 ? size_t(size) - 1 : 0) {}

    void put(char c) {
        if (!unlimited_ && room_ == 0) return;
        buf_[written_++] = c;
        if (!unlimited_) --room_;
    }
    void put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    void repeat(char c, size_t n) {
        // Without this clamp a huge width, which can reach INT_MAX, would spin through the loop
        // long after the buffer is full.
        if (!unlimited_) n = std::min(n, room_);
        for (size_t i = 0; i < n; ++i) put(c);
    }
    // Counts the characters stored, not those asked for, so it stops rising once the output is cut
    // off.
    size_t written() const { return written_; }
    void terminate(ptrdiff_t size) {
        // With a size of zero not even the terminator may be written, as the buffer has no byte
        // for it.
        if (unlimited_ || size > 0) buf_[written_] = 0;
    }

private:
    char* buf_;
    bool unlimited_;
    size_t room_;
    size_t written_ = 0;
};

enum class Length { Int, Short, Long, LongLong };

// One parsed directive. For width and precision, -1 differs from 0: a precision of 0 prints no
// digits for the value zero and no characters of a string, while -1 sets no limit.
struct Directive {
    bool zero = false, left = false, plus = false, blank = false, alt = false;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    Length length = Length::Int;
};

// Decimal digits of a width or precision; absurd values are held at INT_MAX.
int readNumber(const char*& p) {
    // Clamping after every digit keeps the next multiplication by ten far inside long long. With
    // no digits at all the result is 0, so a lone '.' means precision 0.
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = std::min<long long>(v * 10 + (*p - '0'), INT_MAX);
        ++p;
    }
    return int(v);
}

void putInteger(Sink& out, const Directive& dir, bool negative, uint64_t magnitude, unsigned base,
                bool upperCase) {
    const char* digitSet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const bool nonZero = magnitude != 0;
    // The longest case is a 64-bit value in octal, 22 digits, so 24 is enough. Digits are gathered
    // lowest first and sent out in reverse.
    char digits[24];
    size_t n = 0;
    if (magnitude != 0 || dir.precision != 0) {
        do {
            digits[n++] = digitSet[magnitude % base];
            magnitude /= base;
        } while (magnitude);
    } else if (dir.blank) {
        digits[n++] = ' ';
    }
    const size_t minDigits = dir.precision < 0 ? 1 : size_t(dir.precision);
    // Precision is a minimum digit count: 42 with precision 5 has two digits and gets three zeros,
    // giving 00042.
    const size_t leadingZeros = minDigits > n ? minDigits - n : 0;
    const char sign = negative ? '-' : dir.plus && nonZero ? '+' : 0;
    const size_t length = (sign ? 1 : 0) + leadingZeros + n;
    if (sign) out.put(sign);
    if (dir.width >= 0 && size_t(dir.width) > length)
        out.repeat(dir.zero ? '0' : ' ', size_t(dir.width) - length);
    out.repeat('0', leadingZeros);
    while (n) out.put(digits[--n]);
}

void putText(Sink& out, const Directive& dir, const char* text, size_t length) {
    if (dir.width >= 0 && size_t(dir.width) > length) {
        const size_t pad = size_t(dir.width) - length;
        if (!dir.left) out.repeat(' ', pad);
        out.put(text, length);
        if (dir.left) out.repeat(' ', pad);
    } else {
        out.put(text, length);
    }
}

}  // namespace

char* Str_FormatV(char* buf, ptrdiff_t size, const char* format, va_list args) {
    // A null buffer returns at once, before the format or the arguments are read.
    if (!buf) return buf;
    Sink out(buf, size);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        const char* start = p++;
        Directive dir;
        // Flags may come in any order and may repeat. A leading zero is taken here, so %08d gives
        // the zero flag and width 8, not width 08.
        for (;; ++p) {
            if (*p == '0') dir.zero = true;
            else if (*p == '-') dir.left = true;
            else if (*p == '+') dir.plus = true;
            else if (*p == ' ') dir.blank = true;
            else if (*p == '#') dir.alt = true;
            else break;
        }
        if (*p == '*') {
            // Arguments are taken in the order width, precision, value. Any negative width given
            // this way counts as none.
            dir.width = std::max(va_arg(args, int), -1);
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            dir.width = readNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                dir.precision = std::max(va_arg(args, int), -1);
                ++p;
            } else {
                dir.precision = readNumber(p);
            }
        }
        if (*p == 'h') {
            dir.length = Length::Short;
            ++p;
        } else if (*p == 'l') {
            ++p;
            dir.length = Length::Long;
            if (*p == 'l') {
                dir.length = Length::LongLong;
                ++p;
            }
        } else if (*p == 'q' || *p == 'L') {
            dir.length = Length::LongLong;
            ++p;
        }
        const char conv = *p;
        // The format ended inside a directive. The unfinished text is copied as it stands, so
        // "50%" prints 50%, and the loop ends here because stepping on would pass the terminator.
        if (!conv) {
            out.put(start, size_t(p - start));
            break;
        }
        ++p;
        switch (conv) {
            case '%': out.put('%'); break;
            case 'd':
            case 'i': {
                // The type taken must match what the caller passed, or later arguments go out of
                // step. A short arrives promoted to int, so Short shares the int case.
                const long long v = dir.length == Length::LongLong ? va_arg(args, long long)
                                    : dir.length == Length::Long   ? va_arg(args, long)
                                                                    : va_arg(args, int);
                // Negating in unsigned arithmetic also works for the lowest long long, whose
                // magnitude has no signed form.
                const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
                putInteger(out, dir, v < 0, magnitude, 10, false);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                const unsigned long long v = dir.length == Length::LongLong ? va_arg(args, unsigned long long)
                                             : dir.length == Length::Long   ? va_arg(args, unsigned long)
                                                                             : va_arg(args, unsigned);
                putInteger(out, dir, false, v, conv == 'u' ? 10 : conv == 'o' ? 8 : 16, conv == 'X');
                break;
            }
            case 'p': {
                const auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
                out.put("0x", 2);
                // Prints every hex digit of the pointer, high ones first and with leading zeros:
                // 16 digits for a 64-bit pointer. Width and flags play no part.
                for (int shift = int(sizeof(v)) * 8 - 4; shift >= 0; shift -= 4)
                    out.put("0123456789ABCDEF"[(v >> shift) & 15]);
                break;
            }
            case 'c': out.put(char(va_arg(args, int))); break;
            case 's': {
                size_t limit = SIZE_MAX;
                if (dir.precision >= 0) limit = size_t(dir.precision);
                // For strings the width is a ceiling as well as a minimum: %5s prints "abcdefgh"
                // as "abcde" and pads "abc" to five.
                if (dir.width >= 0) limit = std::min(limit, size_t(dir.width));
                const char* text;
                size_t length;
                if (dir.alt) {
                    const auto* pascal = va_arg(args, const unsigned char*);
                    text = pascal ? reinterpret_cast<const char*>(pascal + 1) : "<NULL>";
                    // The alternate form reads a string whose first byte is its length, so its
                    // text needs no terminator. The 6 is the length of the "<NULL>" substitute.
                    length = pascal ? pascal[0] : 6;
                } else {
                    text = va_arg(args, const char*);
                    if (!text) text = "<NULL>";
                    // With a limit the text need not be terminated within it.
                    const void* end = limit == SIZE_MAX ? nullptr : std::memchr(text, 0, limit);
                    length = limit == SIZE_MAX ? std::strlen(text)
                             : end             ? size_t(static_cast<const char*>(end) - text)
                                               : limit;
                }
                putText(out, dir, text, std::min(length, limit));
                break;
            }
            case 'n': {
                // Stores how many characters have reached the buffer so far, through a pointer
                // whose type follows the length modifier.
                const size_t count = out.written();
                switch (dir.length) {
                    case Length::Short: *va_arg(args, short*) = short(count); break;
                    case Length::Long: *va_arg(args, long*) = long(count); break;
                    case Length::LongLong: *va_arg(args, long long*) = (long long)count; break;
                    case Length::Int: *va_arg(args, int*) = int(count); break;
                }
                break;
            }
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                // Not printed, but taken, so that the arguments after it stay in step.
                if (dir.length == Length::LongLong)
                    (void)va_arg(args, long double);
                else
                    (void)va_arg(args, double);
                out.put(start, size_t(p - start));
                break;
            // An unknown conversion is copied as written and takes no value argument, though any
            // '*' before it has already taken its own.
            default: out.put(start, size_t(p - start)); break;
        }
    }
    out.terminate(size);
    return buf;
}

char* Str_Format(char* buf, ptrdiff_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Str_FormatV(buf, size, format, args);
    va_end(args);
    return buf;
}

char* Str_FormatUnbounded(char* buf, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Nothing limits the output here, so the caller must provide a buffer that holds the whole
    // result and its terminator.
    Str_FormatV(buf, kStrUnbounded, format, args);
    va_end(args);
    return buf;
}
