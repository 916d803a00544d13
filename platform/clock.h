#pragma once
// Monotonic clocks: the source every timer and tick count reads, real or driven by hand.
#include <atomic>
#include <cstdint>

namespace platform {

// A monotonic time source in nanoseconds from an arbitrary origin.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowNanos() const = 0;
};

// The system's monotonic clock (CLOCK_MONOTONIC: never steps with the wall clock).
class SystemClock final : public Clock {
public:
    int64_t nowNanos() const override;
};

// A clock that moves only when told to: for tests and headless simulation.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t startNanos = 0) : now_(startNanos) {}
    int64_t nowNanos() const override { return now_.load(); }
    void set(int64_t nanos) { now_.store(nanos); }
    void advance(int64_t nanos) { now_.fetch_add(nanos); }
    void advanceSeconds(double seconds);

private:
    std::atomic<int64_t> now_;
};

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// The clock in ticks of 1/60 second, as the library counts them (wraps at 32 bits).
uint32_t tickCount60(const Clock& clock);
// Milliseconds and microseconds on the same clock.
uint64_t milliseconds(const Clock& clock);
uint64_t microseconds(const Clock& clock);

// Converts seconds to whole nanoseconds, rounding to the nearest.
int64_t secondsToNanos(double seconds);

}  // namespace platform
