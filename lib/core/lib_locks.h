#pragma once
// Synchronisation of the library: a recursive lock, the one process-wide global lock, 32-bit flag
// and counter helpers that change a word under it, critical sections, and the per-thread count of
// deferred context (notifiers, timer callbacks).
//
// Lock order, kept by every path of the library and of its users:
//   1. A lock-based critical section (one with its own LibLock) may take the global lock inside
//      it; nothing enters a lock-based section while holding the global lock.
//   2. Timer callbacks and transport notifiers run in deferred context holding the global lock for
//      their whole run.
//   3. Entering a provider-bound critical section takes the global lock first (recursively), then
//      enters the provider's notifier; leaving undoes both in reverse. So whoever holds a provider's
//      notifier exclusion holds the global lock, taken before it, whether it is the main thread,
//      a timer callback or a notifier. A provider's own enter and leave must never block: the
//      global lock is what keeps its notifier out.
//   4. Disposing of a timer releases the global lock completely (at any depth) while it waits for a
//      running callback, and takes it back to the same depth afterwards.
// The peer session's lock (its endpoint's provider-bound section plus deferred context) therefore
// comes with the global lock already held, and the global lock taken inside it only re-enters.
#include <cstdint>

#include "lib/core/lib_errors.h"

// Codes of the platform's lock services, passed through unchanged by the recursive lock.
enum : int32_t {
    kParamErr = -50,                       // null lock or out argument
    kMemFullErr = -108,                    // the lock could not be allocated
    kMPTimeoutErr = -29296,                // a timed acquire ran out of time
    kMPInsufficientResourcesErr = -29298,  // not the owner, or still held
};

// Durations for Lib_AcquireLock: positive milliseconds, negative microseconds.
enum : int32_t {
    kLibDurationImmediate = 0,           // try once, never wait
    kLibDurationForever = 0x7FFFFFFF,  // wait without limit
};

// ---- Recursive lock: re-entered by its owner thread, excludes every other thread.
struct LibLock;
int32_t Lib_NewLock(LibLock** outLock);                    // *outLock = new free lock (or null)
int32_t Lib_DisposeLock(LibLock* lock);                    // frees it; refused while held
int32_t Lib_AcquireLock(LibLock* lock, int32_t duration);  // owner: count + 1; else wait
int32_t Lib_ReleaseLock(LibLock* lock);                    // last release by the owner frees it
int32_t Lib_GetLockDepth(LibLock* lock, int32_t* outCount);  // the caller's acquire count, 0 if not owner

// ---- The global lock (exists from Lib_Init to Lib_Shutdown; before and after: -50, no effect).
int32_t Lib_LockGlobal();    // acquire, waiting forever
int32_t Lib_UnlockGlobal();  // release once

// ---- Flag and counter helpers on 32-bit words. Bit n means bit (n mod 32), mask 1 << n.
int Lib_TestBit(const uint32_t* word, uint32_t bit);      // plain read, no lock
int Lib_CheckBit(const uint32_t* word, uint32_t bit);     // the same under a second name
int Lib_AtomicSetBit(uint32_t* word, uint32_t bit);       // previous bit; no lock when already set
int Lib_AtomicClearBit(uint32_t* word, uint32_t bit);     // previous bit; no lock when already clear
int32_t Lib_AtomicAdd(int32_t* word, int32_t amount);     // previous value; adds under the global lock
uint32_t Lib_AtomicAdd(uint32_t* word, int32_t amount);   // the same for unsigned words
int32_t Lib_AtomicSwap(int32_t* word, int32_t value);     // previous value; stores under the global lock
uint32_t Lib_AtomicSwap(uint32_t* word, uint32_t value);  // the same for unsigned words

// ---- Deferred context: how deeply the calling thread runs inside notifiers and timer callbacks.
void Lib_EnterDeferred(bool takeGlobalLock);     // depth + 1, then the global lock when asked
void Lib_LeaveDeferred(bool releaseGlobalLock);  // the global lock first when asked, then depth - 1
bool Lib_IsDeferred();                           // the calling thread's depth is above 0

// ---- Critical sections.

// A transport endpoint whose notifier a critical section holds off. Both calls are made with the
// global lock held and must not block.
class LibNotifierProvider {
public:
    virtual ~LibNotifierProvider() = default;
    // Holds the notifier off; true when this call took effect (it was not already held off).
    virtual bool enterNotifier() = 0;
    virtual void leaveNotifier() = 0;  // undoes an enter that took effect
};

constexpr uint32_t kCriticalSectionMagic = 0xdead1ce5;

// Owned by the caller, usually inside a larger record; all zero when cleared.
struct CriticalSection {
    uint32_t magic;                  // kCriticalSectionMagic once initialised
    LibLock* lock;                   // the section's own lock (lock-based sections)
    LibNotifierProvider* provider;   // the provider whose notifier it enters, else null
    uint16_t nesting;                // enter count of a provider-bound section
    uint8_t entered;                 // 1 while the outermost notifier enter is in effect
};

LibErr Lib_InitCriticalSection(CriticalSection* section);  // with its own lock; -7004 without one
LibErr Lib_InitProviderCriticalSection(CriticalSection* section, LibNotifierProvider* provider);
void Lib_EnterCriticalSection(CriticalSection* section);   // waits; re-entrant on one thread
void Lib_LeaveCriticalSection(CriticalSection* section);
LibErr Lib_DisposeCriticalSection(CriticalSection* section);  // -7002 (untouched) while entered
