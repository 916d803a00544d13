#include "lib/core/lib_locks.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "lib/core/lib_runtime_internal.h"

// The owner re-enters without touching the mutex: only the owner thread ever stores its own id,
// so reading it back proves the hold, and the count is the owner's alone.
struct LibLock {
    std::timed_mutex held;  // locked for the whole of an owner's hold
    std::atomic<std::thread::id> owner{};
    int32_t count = 0;  // the owner's acquires; read and written by the owner only
    std::atomic<int32_t> waiters{0};  // threads blocked in Lib_AcquireLock; disposal must not free under them
};

namespace {

std::atomic<LibLock*> gGlobalLock{nullptr};

// Global locks of earlier Lib_Init runs. A thread racing with shutdown may still hold or be about
// to take one, so their memory is kept for the life of the process (reachable, hence no leak).
std::vector<LibLock*>* gRetiredLocks = nullptr;
std::mutex gRetiredGuard;

// Deferred depth: per thread once Lib_Init has made the storage, else one process-wide counter.
std::atomic<bool> gPerThreadDepth{false};
thread_local uint32_t tDeferredDepth = 0;
uint32_t gProcessDepth = 0;

uint32_t maskOf(uint32_t bit) { return 1u << (bit & 31u); }

// Runs `change` on the word under the global lock when the lock exists, unlocked otherwise.
template <class Change>
auto underGlobalLock(Change change) {
    const bool locked = Lib_LockGlobal() == 0;
    const auto result = change();
    if (locked) Lib_UnlockGlobal();
    return result;
}

template <class T>
T atomicAdd(T* word, int32_t amount) {
    return underGlobalLock([&] { return std::atomic_ref<T>(*word).fetch_add(static_cast<T>(amount)); });
}

template <class T>
T atomicSwap(T* word, T value) {
    return underGlobalLock([&] { return std::atomic_ref<T>(*word).exchange(value); });
}

// The calling thread holds the global lock (or no global lock exists, so nobody can).
bool callerMayLeaveProviderSection() {
    LibLock* const global = gGlobalLock.load();
    if (!global) return true;
    int32_t depth = 0;
    Lib_GetLockDepth(global, &depth);
    return depth > 0;
}

}  // namespace

// ---- Recursive lock

int32_t Lib_NewLock(LibLock** outLock) {
    if (!outLock) return kParamErr;
    *outLock = nullptr;
    LibLock* const lock = new (std::nothrow) LibLock;
    if (!lock) return kMemFullErr;
    *outLock = lock;
    return 0;
}

int32_t Lib_DisposeLock(LibLock* lock) {
    if (!lock) return kParamErr;
    // Held by the caller (which must not try the mutex it owns), by another thread, or waited for.
    if (lock->owner.load() == std::this_thread::get_id() || lock->waiters.load() != 0 || !lock->held.try_lock())
        return kMPInsufficientResourcesErr;
    lock->held.unlock();
    delete lock;
    return 0;
}

int32_t Lib_AcquireLock(LibLock* lock, int32_t duration) {
    if (!lock) return kParamErr;
    const std::thread::id me = std::this_thread::get_id();
    if (lock->owner.load(std::memory_order_relaxed) == me) {
        ++lock->count;
        return 0;
    }
    if (!lock->held.try_lock()) {
        if (duration == kLibDurationImmediate) return kMPTimeoutErr;
        lock->waiters.fetch_add(1);
        bool got = true;
        if (duration == kLibDurationForever) {
            lock->held.lock();
        } else {
            const auto wait = duration > 0 ? std::chrono::microseconds(int64_t{duration} * 1000)
                                           : std::chrono::microseconds(-int64_t{duration});
            got = lock->held.try_lock_for(wait);
        }
        lock->waiters.fetch_sub(1);
        if (!got) return kMPTimeoutErr;
    }
    lock->owner.store(me, std::memory_order_relaxed);
    lock->count = 1;
    return 0;
}

int32_t Lib_ReleaseLock(LibLock* lock) {
    if (!lock) return kParamErr;
    if (lock->owner.load(std::memory_order_relaxed) != std::this_thread::get_id() || lock->count <= 0)
        return kMPInsufficientResourcesErr;
    if (--lock->count == 0) {
        lock->owner.store(std::thread::id(), std::memory_order_relaxed);
        lock->held.unlock();
    }
    return 0;
}

int32_t Lib_GetLockDepth(LibLock* lock, int32_t* outCount) {
    if (!lock || !outCount) return kParamErr;
    *outCount = lock->owner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? lock->count : 0;
    return 0;
}

// ---- Global lock

int32_t Lib_LockGlobal() {
    LibLock* const global = gGlobalLock.load();
    return global ? Lib_AcquireLock(global, kLibDurationForever) : kParamErr;
}

int32_t Lib_UnlockGlobal() {
    LibLock* const global = gGlobalLock.load();
    return global ? Lib_ReleaseLock(global) : kParamErr;
}

namespace lib_internal {

bool createGlobalLock() {
    if (gGlobalLock.load()) return true;
    LibLock* lock = nullptr;
    if (Lib_NewLock(&lock) != 0) return false;
    gGlobalLock.store(lock);
    return true;
}

void retireGlobalLock() {
    LibLock* const lock = gGlobalLock.exchange(nullptr);
    if (!lock) return;
    const std::lock_guard<std::mutex> hold(gRetiredGuard);
    if (!gRetiredLocks) gRetiredLocks = new std::vector<LibLock*>;
    gRetiredLocks->push_back(lock);
}

void setDeferredStorage(bool exists) { gPerThreadDepth.store(exists); }

int32_t globalLockDepth() {
    LibLock* const global = gGlobalLock.load();
    int32_t depth = 0;
    if (global) Lib_GetLockDepth(global, &depth);
    return depth;
}

void releaseGlobalLockFully(int32_t depth) {
    for (int32_t i = 0; i < depth; ++i) Lib_UnlockGlobal();
}

void reacquireGlobalLock(int32_t depth) {
    for (int32_t i = 0; i < depth; ++i) Lib_LockGlobal();
}

}  // namespace lib_internal

// ---- Flag and counter helpers

int Lib_TestBit(const uint32_t* word, uint32_t bit) {
    return (std::atomic_ref<const uint32_t>(*word).load() & maskOf(bit)) ? 1 : 0;
}

int Lib_CheckBit(const uint32_t* word, uint32_t bit) { return Lib_TestBit(word, bit); }

int Lib_AtomicSetBit(uint32_t* word, uint32_t bit) {
    if (Lib_TestBit(word, bit)) return 1;
    const uint32_t mask = maskOf(bit);
    return underGlobalLock([&] { return (std::atomic_ref<uint32_t>(*word).fetch_or(mask) & mask) ? 1 : 0; });
}

int Lib_AtomicClearBit(uint32_t* word, uint32_t bit) {
    if (!Lib_TestBit(word, bit)) return 0;
    const uint32_t mask = maskOf(bit);
    return underGlobalLock([&] { return (std::atomic_ref<uint32_t>(*word).fetch_and(~mask) & mask) ? 1 : 0; });
}

int32_t Lib_AtomicAdd(int32_t* word, int32_t amount) { return atomicAdd(word, amount); }
uint32_t Lib_AtomicAdd(uint32_t* word, int32_t amount) { return atomicAdd(word, amount); }
int32_t Lib_AtomicSwap(int32_t* word, int32_t value) { return atomicSwap(word, value); }
uint32_t Lib_AtomicSwap(uint32_t* word, uint32_t value) { return atomicSwap(word, value); }

// ---- Deferred context

void Lib_EnterDeferred(bool takeGlobalLock) {
    if (gPerThreadDepth.load())
        ++tDeferredDepth;
    else
        Lib_AtomicAdd(&gProcessDepth, 1);
    if (takeGlobalLock) Lib_LockGlobal();
}

void Lib_LeaveDeferred(bool releaseGlobalLock) {
    if (releaseGlobalLock) Lib_UnlockGlobal();
    if (gPerThreadDepth.load()) {
        if (tDeferredDepth > 0) --tDeferredDepth;
        return;
    }
    std::atomic_ref<uint32_t> depth(gProcessDepth);
    uint32_t seen = depth.load();
    while (seen > 0 && !depth.compare_exchange_weak(seen, seen - 1)) {
    }
}

bool Lib_IsDeferred() {
    if (gPerThreadDepth.load()) return tDeferredDepth > 0;
    return std::atomic_ref<uint32_t>(gProcessDepth).load() > 0;
}

// ---- Critical sections

LibErr Lib_InitCriticalSection(CriticalSection* section) {
    if (!section) return kLibErrParam;
    std::memset(section, 0, sizeof *section);
    section->magic = kCriticalSectionMagic;
    if (Lib_NewLock(&section->lock) != 0) {
        std::memset(section, 0, sizeof *section);
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}

LibErr Lib_InitProviderCriticalSection(CriticalSection* section, LibNotifierProvider* provider) {
    if (!section) return kLibErrParam;
    std::memset(section, 0, sizeof *section);
    section->magic = kCriticalSectionMagic;
    section->provider = provider;
    return kLibErrNone;
}

void Lib_EnterCriticalSection(CriticalSection* section) {
    if (!section) return;
    if (!section->provider) {
        Lib_AcquireLock(section->lock, kLibDurationForever);
        return;
    }
    // The global lock comes first (see the lock order above); it also guards nesting and entered.
    Lib_LockGlobal();
    if (section->nesting == 0) section->entered = section->provider->enterNotifier() ? 1 : 0;
    ++section->nesting;
}

void Lib_LeaveCriticalSection(CriticalSection* section) {
    if (!section) return;
    if (!section->provider) {
        Lib_ReleaseLock(section->lock);
        return;
    }
    if (section->nesting == 0 || !callerMayLeaveProviderSection()) return;
    if (--section->nesting == 0 && section->entered) {
        section->entered = 0;
        section->provider->leaveNotifier();
    }
    Lib_UnlockGlobal();
}

LibErr Lib_DisposeCriticalSection(CriticalSection* section) {
    if (!section) return kLibErrParam;
    if (section->lock && Lib_DisposeLock(section->lock) != 0) return kLibErrState;
    std::memset(section, 0, sizeof *section);
    return kLibErrNone;
}
