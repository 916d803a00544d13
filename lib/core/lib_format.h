#pragma once
// The library's own formatted printing. Conversions: d i u o x X (with the lengths h, l, ll, q
// and L), p, c, s (with '#' a Pascal string), n and %%. There is no floating point: a
// conversion such as %.2f takes its argument and appears in the output exactly as written.
// Unlike printf: the padding of a number goes between its sign and its digits, even with the
// '-' flag; '+' signs every value other than 0, unsigned ones too; a width also cuts a longer
// string; a null string prints "<NULL>"; '#' adds no prefix to a number.
#include <cstdarg>
#include <cstddef>

constexpr ptrdiff_t kStrUnbounded = -1;  // buffer size meaning "no limit"

// Formats into buf, writing at most size - 1 characters and the terminator; size 0 (or a
// negative size other than kStrUnbounded) writes nothing. Returns buf.
char* Str_FormatV(char* buf, ptrdiff_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
char* Str_Format(char* buf, ptrdiff_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
char* Str_FormatUnbounded(char* buf, const char* format, ...)  // Str_FormatV with no size limit
    __attribute__((format(printf, 2, 3)));
