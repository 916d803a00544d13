#pragma once
// What the runtime, lock, clock and timer modules of the library ask of each other. Not for use
// outside lib/core.
#include <cstdint>

namespace lib_internal {

// Global lock and per-thread deferred depth (lib_locks.cpp).
bool createGlobalLock();      // false when it cannot be made
void retireGlobalLock();      // the lock stops existing; its memory stays valid for late users
void setDeferredStorage(bool exists);  // per-thread depth from now on, or the process-wide one
int32_t globalLockDepth();    // how often the calling thread holds the global lock
void releaseGlobalLockFully(int32_t depth);   // undo `depth` acquires of the calling thread
void reacquireGlobalLock(int32_t depth);      // take it back to that depth

// Clocks (lib_clock.cpp).
void setElapsedStart(uint64_t milliseconds);

// Timer tasks (lib_timer.cpp): wake the timer thread after the clock source's time moved.
void clockMoved();

}  // namespace lib_internal
