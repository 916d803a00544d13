/*
 * Steps a 64-bit state and scrambles it into repeatable random numbers, and hashes names into
 * seeds.
 */
#include "data/rng.h"

namespace resgen {

uint64_t Rng::next64() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result stays below 1.
double Rng::unit() {
    return static_cast<double>(next64() >> 11) * (1.0 / 9007199254740992.0);
}

int Rng::below(int n) {
    if (n <= 0) return 0;
    return static_cast<int>(next64() % static_cast<uint64_t>(n));
}

// Advances this stream too, so the order of forks matters.
Rng Rng::fork(uint64_t salt) {
    return Rng(next64() ^ (salt * 0xD1B54A32D192ED03ULL));
}

uint64_t seedFromName(const char* name) {
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (const char* p = name; *p; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace resgen
