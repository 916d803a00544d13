#pragma once
// The generator's own pseudo-random stream: SplitMix64, so that every picture, sound and tune
// comes out the same on every machine and every run (no clock, no system entropy).
#include <cstdint>

namespace resgen {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t next64();                        // the next raw 64-bit value
    uint32_t next32() { return static_cast<uint32_t>(next64() >> 32); }
    double unit();                            // uniform in [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n);                         // uniform integer in [0, n); 0 when n <= 0
    double signedUnit() { return range(-1.0, 1.0); }
    Rng fork(uint64_t salt);                  // an independent stream derived from this one

private:
    uint64_t state_;
};

// A stable seed from a text, so each resource has its own stream whatever order it is made in.
uint64_t seedFromName(const char* name);

}  // namespace resgen
