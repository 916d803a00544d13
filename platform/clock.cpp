#include "platform/clock.h"

#include <cmath>
#include <ctime>

namespace platform {

namespace {

// Clocks before their origin read as 0 rather than wrapping to huge counts.
uint64_t nonNegative(int64_t nanos) { return nanos < 0 ? 0 : static_cast<uint64_t>(nanos); }

}  // namespace

int64_t SystemClock::nowNanos() const {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

void ManualClock::advanceSeconds(double seconds) { advance(secondsToNanos(seconds)); }

uint32_t tickCount60(const Clock& clock) {
    const uint64_t n = nonNegative(clock.nowNanos());
    // Split to keep n * 60 from overflowing for clocks that have run for centuries.
    const uint64_t whole = n / kNanosPerSecond, part = n % kNanosPerSecond;
    return static_cast<uint32_t>(whole * 60 + part * 60 / kNanosPerSecond);
}

uint64_t milliseconds(const Clock& clock) { return nonNegative(clock.nowNanos()) / 1'000'000; }

uint64_t microseconds(const Clock& clock) { return nonNegative(clock.nowNanos()) / 1'000; }

int64_t secondsToNanos(double seconds) {
    if (!(seconds == seconds)) return 0;  // NaN
    const double n = std::round(seconds * static_cast<double>(kNanosPerSecond));
    if (n >= 9.2e18) return INT64_MAX;
    if (n <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(n);
}

}  // namespace platform
