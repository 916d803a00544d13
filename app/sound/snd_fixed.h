#pragma once
// Unsigned 16.16 fixed-point arithmetic of the mixer's rates and ratios, saturating where the
// result does not fit.
#include <cstdint>

namespace snd_fixed {

// A whole number as 16.16; above 65535 gives 0xFFFFFFFF.
constexpr uint32_t fromUnsigned(uint32_t v) { return v > 0xFFFF ? 0xFFFFFFFFu : v << 16; }

// (a × b) >> 16; 0 when either is 0; 0xFFFFFFFF when the product needs more than 48 bits.
constexpr uint32_t mulUnsigned(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return 0;
    const uint64_t product = uint64_t{a} * b;
    return (product >> 48) != 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(product >> 16);
}

// (a << 16) / b; 0 when either is 0; 0xFFFFFFFF when the quotient does not fit 32 bits.
constexpr uint32_t divUnsigned(uint32_t a, uint32_t b) {
    if (a == 0 || b == 0) return 0;
    const uint64_t quotient = (uint64_t{a} << 16) / b;
    return quotient > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(quotient);
}

}  // namespace snd_fixed
