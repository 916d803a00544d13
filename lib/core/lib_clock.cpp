/*
 * Derives ticks, milliseconds, microseconds, elapsed seconds and wall-clock seconds from one
 * replaceable time source. Each getter asks the current source anew, so a change of source takes
 * effect at the next call. Millisecond and microsecond readings pass through separate guards that
 * hide small backward steps, and elapsed seconds build on the guarded milliseconds. Changing the
 * source or moving the manual clock's uptime calls clockMoved after the new values are stored.
 */
#include "lib/core/lib_clock.h"

#include <cerrno>
#include <ctime>

#include "lib/core/lib_runtime_internal.h"
#include "lib/core/real_to_int.h"

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000ull;

LibSystemClock gSystemClock;
std::atomic<LibClockSource*> gSource{nullptr};

// Millisecond clock value at which the elapsed seconds count from 0 (Lib_Init sets it).
std::atomic<uint64_t> gElapsedStartMs{0};

// Guards against a reading behind the previous one taken within 2 ticks. Unlocked by design:
// concurrent readers may each update them.
struct ClockGuard {
    std::atomic<uint64_t> lastValue{0};
    std::atomic<uint32_t> lastTick{0};

    uint64_t filter(uint64_t value, uint32_t tick) {
        const uint64_t previous = lastValue.load(std::memory_order_relaxed);
        // The signed difference survives counter wrap: from 0xFFFFFFFF to 1 is a distance of 2.
        const int32_t tickDistance = static_cast<int32_t>(tick - lastTick.load(std::memory_order_relaxed));
        // A reading of 998 one tick after 1000 returns 1000. Beyond 2 ticks the lower value is
        // accepted, so a clock set far back is followed.
        if (previous != 0 && tickDistance >= -2 && tickDistance <= 2 && previous > value) value = previous;
        lastTick.store(tick, std::memory_order_relaxed);
        lastValue.store(value, std::memory_order_relaxed);
        return value;
    }
};
ClockGuard gMillisecondGuard;
ClockGuard gMicrosecondGuard;

// A tick is 1/60 s = 50,000,000 / 3 ns; exact for uptimes below 190 years.
uint32_t ticksOf(uint64_t uptimeNs) { return static_cast<uint32_t>(uptimeNs * 3 / 50'000'000); }

}  // namespace

// ---- System clock

uint64_t LibSystemClock::uptimeNanoseconds() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

int64_t LibSystemClock::utcSeconds() const { return static_cast<int64_t>(std::time(nullptr)); }

int64_t LibSystemClock::localOffsetSeconds() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Without a local time the offset is 0, which makes local time equal UTC.
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

void LibSystemClock::sleepUntil(uint64_t uptimeNs) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(uptimeNs / kNsPerSecond);
    until.tv_nsec = static_cast<long>(uptimeNs % kNsPerSecond);
    // The deadline is absolute, so restarting after a signal doesn't lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// ---- Manual clock

LibManualClock::LibManualClock(uint64_t uptimeNs, int64_t utc, int64_t localOffset)
    : uptime_(uptimeNs), utc_(utc), localOffset_(localOffset) {}

// The wall clock stays where it is; only moveBy changes both.
void LibManualClock::setUptime(uint64_t uptimeNs) {
    uptime_.store(uptimeNs);
    lib_internal::clockMoved();
}

void LibManualClock::advanceMilliseconds(uint64_t ms) { moveBy(ms * 1'000'000ull); }

void LibManualClock::sleepUntil(uint64_t uptimeNs) {
    const uint64_t now = uptime_.load();
    // A wake-up time already reached moves nothing, so sleeping never turns the clock back.
    if (uptimeNs > now) moveBy(uptimeNs - now);
}

void LibManualClock::moveBy(uint64_t ns) {
    // Carries part seconds over: 700 ms left plus 400 ms adds one UTC second and keeps 100 ms.
    const uint64_t wall = wallRemainderNs_.load() + ns;
    wallRemainderNs_.store(wall % kNsPerSecond);
    utc_.fetch_add(static_cast<int64_t>(wall / kNsPerSecond));
    uptime_.fetch_add(ns);
    lib_internal::clockMoved();
}

// ---- Source selection

void Lib_SetClockSource(LibClockSource* source) {
    // Only the pointer is kept, so the source must outlive its use here.
    gSource.store(source);
    lib_internal::clockMoved();
}

LibClockSource& Lib_GetClockSource() {
    LibClockSource* const source = gSource.load();
    return source ? *source : gSystemClock;
}

namespace lib_internal {

void setElapsedStart(uint64_t milliseconds) { gElapsedStartMs.store(milliseconds); }

}  // namespace lib_internal

// ---- Clocks

uint32_t Lib_GetTicks() { return ticksOf(Lib_GetClockSource().uptimeNanoseconds()); }

uint32_t Lib_GetTicksPerSecond() { return 60; }

uint64_t Lib_GetMilliseconds() {
    const uint64_t ns = Lib_GetClockSource().uptimeNanoseconds();
    // Adding half a unit rounds to nearest: 1,500,000 ns gives 2 ms.
    return gMillisecondGuard.filter((ns + 500'000) / 1'000'000, ticksOf(ns));
}

uint64_t Lib_GetMicroseconds() {
    const uint64_t ns = Lib_GetClockSource().uptimeNanoseconds();
    return gMicrosecondGuard.filter((ns + 500) / 1000, ticksOf(ns));
}

uint32_t Lib_GetElapsedSeconds() {
    // In floating point, a start later than now gives a negative difference instead of wrapping to
    // a huge unsigned one.
    const double since = static_cast<double>(Lib_GetMilliseconds()) - static_cast<double>(gElapsedStartMs.load());
    return truncToUInt32(since / 1000.0);
}

uint32_t Lib_GetUtcSeconds() { return static_cast<uint32_t>(Lib_GetClockSource().utcSeconds()); }

uint32_t Lib_GetLocalSeconds() {
    const LibClockSource& source = Lib_GetClockSource();
    return static_cast<uint32_t>(source.utcSeconds() + source.localOffsetSeconds());
}
