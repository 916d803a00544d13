#pragma once
// One-shot millisecond timers whose callbacks run on the library's timer thread, in deferred
// context, holding the global lock for the whole call. A callback that wants a period primes its
// timer again. Timers follow the library's clock source (lib_clock.h).
#include <cstdint>

#include "lib/core/lib_errors.h"

struct TimerTask;
using TimerProc = void (*)(TimerTask* timer, void* userData);

// Owned by the caller; all zero after Lib_DisposeTimer and before Lib_CreateTimer.
struct TimerTask {
    void* block;         // the timer's own record inside the library
    TimerProc callback;  // called when the timer fires
    void* userData;      // passed to the callback
    uint8_t inCallback;  // 1 while the callback runs (written by the timer thread)
};

// Makes an unarmed timer: 0, or -7004 when memory or the timer thread cannot be had (nothing is
// left behind then). A record that is still a live timer is disposed of first.
LibErr Lib_CreateTimer(TimerTask* timer, void* userData, TimerProc callback);

// Arms the timer: 0 stops it, -1 re-arms it with the time that was left, any other delay (in ms;
// negative as 0) fires it once after that long. Returns the milliseconds that were left before;
// a timer being disposed of is not armed (result 0).
uint32_t Lib_PrimeTimer(TimerTask* timer, int32_t delayMs);

// Cancels the timer, waits until a callback running on another thread has returned (with the
// global lock released meanwhile, at any depth), removes it and clears the record. Returns the
// milliseconds that were left. May be called from the timer's own callback. After it returns the
// callback does not run again.
uint32_t Lib_DisposeTimer(TimerTask* timer);
