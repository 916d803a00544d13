#pragma once
// The one conversion of a real number to a 32-bit integer: truncation toward zero, with defined
// results where a plain cast is undefined (NaN gives 0; values beyond the range saturate).
#include <cmath>
#include <cstdint>
#include <limits>

constexpr int32_t truncToInt32(double v) {
    if (v != v) return 0;  // NaN
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The same for unsigned 32-bit results: negative values and NaN give 0.
constexpr uint32_t truncToUInt32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}
