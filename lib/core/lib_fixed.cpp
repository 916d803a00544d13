/*
 * Converts between integers and 16.16 fixed point, and multiplies and divides unsigned values with
 * 64-bit intermediates so that overflow can be seen and saturated.
 */
#include "lib/core/lib_fixed.h"

Fixed Fixed_FromInt(int32_t v) {
    if (v > 32767) return INT32_MAX;
    if (v < -32768) return INT32_MIN;
    return v * 65536;
}

UnsignedFixed Fixed_FromUnsigned(uint32_t v) { return v > 65535 ? UINT32_MAX : v << 16; }

int32_t Fixed_ToInt(Fixed v) {
    // Rounding the magnitude keeps -x the negation of x (-1.0 stays -1).
    const int64_t magnitude = v < 0 ? -int64_t(v) : int64_t(v);
    // Keeps one fraction bit, adds one, then drops it: 1.5 is 98304, which gives 3, then 4, then
    // 2.
    const int64_t rounded = ((magnitude >> 15) + 1) >> 1;
    return int32_t(v < 0 ? -rounded : rounded);
}

uint32_t Fixed_ToUnsigned(UnsignedFixed v) { return ((v >> 15) + 1) >> 1; }

UnsignedFixed Fixed_MulUnsigned(UnsignedFixed a, UnsignedFixed b) {
    if (a == 0 || b == 0) return 0;
    const uint64_t product = uint64_t(a) * b;
    // After the shift by 16, bits from 48 up would not fit the 32-bit result.
    if (product >> 48) return UINT32_MAX;
    return UnsignedFixed(product >> 16);
}

UnsignedFixed Fixed_DivUnsigned(UnsignedFixed a, UnsignedFixed b) {
    if (a == 0 || b == 0) return 0;
    const uint64_t quotient = (uint64_t(a) << 16) / b;
    return quotient > UINT32_MAX ? UINT32_MAX : UnsignedFixed(quotient);
}
