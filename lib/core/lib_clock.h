#pragma once
// The library's clocks: tick counts (sixtieths of a second), monotonic millisecond and microsecond
// clocks, whole seconds since Lib_Init, and wall-clock seconds since 1970. Every clock reads one
// clock source, which tests replace with a manual one.
#include <atomic>
#include <cstdint>

// Where the library's clocks take their time from.
class LibClockSource {
public:
    virtual ~LibClockSource() = default;
    virtual uint64_t uptimeNanoseconds() const = 0;    // monotonic, since system start-up
    virtual int64_t utcSeconds() const = 0;            // wall clock, seconds since 1970-01-01 UTC
    virtual int64_t localOffsetSeconds() const = 0;    // local wall clock minus UTC, in seconds
    virtual void sleepUntil(uint64_t uptimeNs) = 0;    // returns once the uptime has reached it
    virtual bool runsInRealTime() const = 0;           // false: time moves only when told to
};

// The machine's own clocks (CLOCK_MONOTONIC, the system time and the local time zone).
class LibSystemClock final : public LibClockSource {
public:
    uint64_t uptimeNanoseconds() const override;
    int64_t utcSeconds() const override;
    int64_t localOffsetSeconds() const override;
    void sleepUntil(uint64_t uptimeNs) override;
    bool runsInRealTime() const override { return true; }
};

// A clock that stands still until it is set or advanced; sleeping on it moves it to the wake-up
// time at once. Moving it wakes the timer thread, so timer tasks fire by this clock.
class LibManualClock final : public LibClockSource {
public:
    explicit LibManualClock(uint64_t uptimeNs = 1'000'000'000ull * 3600, int64_t utc = 1'700'000'000,
                            int64_t localOffset = 0);
    uint64_t uptimeNanoseconds() const override { return uptime_.load(); }
    int64_t utcSeconds() const override { return utc_.load(); }
    int64_t localOffsetSeconds() const override { return localOffset_.load(); }
    void sleepUntil(uint64_t uptimeNs) override;
    bool runsInRealTime() const override { return false; }

    void setUptime(uint64_t uptimeNs);          // may also go backwards
    void advanceMilliseconds(uint64_t ms);      // uptime and wall clock move together
    void setUtcSeconds(int64_t utc) { utc_.store(utc); }
    void setLocalOffsetSeconds(int64_t offset) { localOffset_.store(offset); }

private:
    void moveBy(uint64_t ns);

    std::atomic<uint64_t> uptime_;
    std::atomic<uint64_t> wallRemainderNs_{0};  // wall-clock nanoseconds not yet a whole second
    std::atomic<int64_t> utc_;
    std::atomic<int64_t> localOffset_;
};

void Lib_SetClockSource(LibClockSource* source);  // null: back to the system clock
LibClockSource& Lib_GetClockSource();

uint32_t Lib_GetTicks();             // sixtieths of a second since system start-up
uint32_t Lib_GetTicksPerSecond();    // always 60
uint64_t Lib_GetMilliseconds();      // since start-up, rounded; never behind a reading 2 ticks ago
uint64_t Lib_GetMicroseconds();      // since start-up, rounded; its own guard
uint32_t Lib_GetElapsedSeconds();    // whole seconds since Lib_Init, the first second reading 1
uint32_t Lib_GetUtcSeconds();        // UTC seconds since 1970-01-01 00:00
uint32_t Lib_GetLocalSeconds();      // local wall-clock seconds since 1970-01-01 00:00
