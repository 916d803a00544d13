#include "lib/core/lib_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_locks.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_runtime_internal.h"

namespace {

// The library's record of one timer. Fields are guarded by TimerThread::guard.
struct TimerBlock {
    TimerTask* task = nullptr;
    bool armed = false;
    uint64_t deadlineNs = 0;
    uint64_t armOrder = 0;  // ties at one deadline fire in arming order
    uint64_t leftNs = 0;    // time left when it was last taken off, 0 after a firing
    int32_t lastDelay = 0;
    uint64_t armedAtMs = 0;
    bool cancelled = false;           // disposal under way
    bool inCallback = false;
    bool disposedInCallback = false;  // disposed by its own callback: the record is not ours now
    std::thread::id callbackThread;
};

uint32_t millisecondsOf(uint64_t ns) { return static_cast<uint32_t>((ns / 1000 + 500) / 1000); }

// The one thread on which every timer fires, in due order.
class TimerThread {
public:
    std::mutex guard;  // a leaf: nothing else is locked while it is held
    std::condition_variable wake;
    std::condition_variable callbackDone;
    std::vector<std::shared_ptr<TimerBlock>> blocks;

    // Starts the thread when it is not running; false when it cannot be started.
    bool start() {
        const std::lock_guard<std::mutex> hold(guard);
        if (running_) return true;
        const uint64_t generation = ++generation_;
        try {
            worker_ = std::thread([this, generation] { run(generation); });
        } catch (const std::system_error&) {
            return false;
        }
        running_ = true;
        return true;
    }

    void stop() {
        {
            const std::lock_guard<std::mutex> hold(guard);
            if (!running_) return;
            ++generation_;  // the running loop ends at its next turn
            running_ = false;
            wake.notify_all();
        }
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();  // shutdown from inside a callback: the loop ends when it returns
        else
            worker_.join();
    }

    std::shared_ptr<TimerBlock> find(const void* block) {
        for (const auto& b : blocks)
            if (b.get() == block) return b;
        return nullptr;
    }

    uint64_t nextOrder() { return ++order_; }

private:
    void run(uint64_t generation) {
        std::unique_lock<std::mutex> hold(guard);
        while (generation == generation_) {
            std::shared_ptr<TimerBlock> due;
            for (const auto& b : blocks)
                if (b->armed && (!due || b->deadlineNs < due->deadlineNs ||
                                 (b->deadlineNs == due->deadlineNs && b->armOrder < due->armOrder)))
                    due = b;
            if (!due) {
                wake.wait(hold);
                continue;
            }
            LibClockSource& clock = Lib_GetClockSource();
            const uint64_t now = clock.uptimeNanoseconds();
            if (due->deadlineNs > now) {
                if (clock.runsInRealTime())
                    wake.wait_for(hold, std::chrono::nanoseconds(due->deadlineNs - now));
                else
                    wake.wait(hold);
                continue;
            }
            fire(*due, hold);
        }
    }

    void fire(TimerBlock& block, std::unique_lock<std::mutex>& hold) {
        block.armed = false;
        block.leftNs = 0;
        block.lastDelay = 0;
        TimerTask* const task = block.task;
        if (block.cancelled || !task || !task->callback) return;
        const TimerProc callback = task->callback;
        void* const userData = task->userData;
        block.inCallback = true;
        block.callbackThread = std::this_thread::get_id();
        std::atomic_ref<uint8_t>(task->inCallback).store(1);
        hold.unlock();

        Lib_BeginToolboxAccess();
        Lib_EnterDeferred(true);
        callback(task, userData);
        Lib_LeaveDeferred(true);
        Lib_EndToolboxAccess();

        hold.lock();
        if (!block.disposedInCallback) std::atomic_ref<uint8_t>(task->inCallback).store(0);
        block.inCallback = false;
        block.callbackThread = std::thread::id();
        callbackDone.notify_all();
    }

    std::thread worker_;
    bool running_ = false;
    uint64_t generation_ = 0;
    uint64_t order_ = 0;
};

// Kept for the life of the process: a detached timer thread may still be finishing a callback.
TimerThread& timerThread() {
    static TimerThread* const instance = new TimerThread;
    return *instance;
}
std::atomic<bool> gTimerThreadMade{false};

// Every live timer, in creation order; changed only under the global lock.
std::vector<TimerTask*> gTimers;

bool isListed(const TimerTask* timer) { return std::find(gTimers.begin(), gTimers.end(), timer) != gTimers.end(); }

void disposeEveryTimer() {
    for (;;) {
        Lib_LockGlobal();
        TimerTask* const first = gTimers.empty() ? nullptr : gTimers.front();
        Lib_UnlockGlobal();
        if (!first) break;
        Lib_DisposeTimer(first);
    }
    timerThread().stop();
}

// Takes the block off the schedule and answers the time it had left. Under the thread's guard.
uint64_t takeOff(TimerBlock& block, uint64_t nowNs) {
    if (block.armed) {
        block.leftNs = block.deadlineNs > nowNs ? block.deadlineNs - nowNs : 0;
        block.armed = false;
    }
    return block.leftNs;
}

}  // namespace

namespace lib_internal {

void clockMoved() {
    if (!gTimerThreadMade.load()) return;
    TimerThread& thread = timerThread();
    const std::lock_guard<std::mutex> hold(thread.guard);
    thread.wake.notify_all();
}

}  // namespace lib_internal

LibErr Lib_CreateTimer(TimerTask* timer, void* userData, TimerProc callback) {
    if (!timer) return kLibErrParam;
    Lib_LockGlobal();
    const bool live = isListed(timer);
    Lib_UnlockGlobal();
    if (live) Lib_DisposeTimer(timer);

    std::memset(timer, 0, sizeof *timer);
    timer->callback = callback;
    timer->userData = userData;

    Lib_LockGlobal();
    try {
        gTimers.push_back(timer);
    } catch (const std::bad_alloc&) {
        Lib_UnlockGlobal();
        std::memset(timer, 0, sizeof *timer);
        return kLibErrNoMemory;
    }
    Lib_UnlockGlobal();

    gTimerThreadMade.store(true);
    TimerThread& thread = timerThread();
    std::shared_ptr<TimerBlock> block;
    try {
        block = std::make_shared<TimerBlock>();
        block->task = timer;
        const std::lock_guard<std::mutex> hold(thread.guard);
        thread.blocks.push_back(block);
    } catch (const std::bad_alloc&) {
        block.reset();
    }
    if (block) timer->block = block.get();
    if (!block || !thread.start()) {
        Lib_DisposeTimer(timer);  // also drops the block from the thread's list
        return kLibErrNoMemory;
    }
    Lib_AddExitProc(disposeEveryTimer);
    return kLibErrNone;
}

uint32_t Lib_PrimeTimer(TimerTask* timer, int32_t delayMs) {
    if (!timer) return 0;
    // The global lock keeps a disposal from freeing the block under us.
    Lib_LockGlobal();
    uint64_t left = 0;
    if (isListed(timer) && timer->block) {
        TimerThread& thread = timerThread();
        const std::lock_guard<std::mutex> hold(thread.guard);
        if (const auto block = thread.find(timer->block); block && !block->cancelled) {
            const uint64_t now = Lib_GetClockSource().uptimeNanoseconds();
            left = takeOff(*block, now);
            if (delayMs != 0) {
                const uint64_t delayNs = delayMs == -1 ? left
                                         : delayMs > 0 ? static_cast<uint64_t>(delayMs) * 1'000'000ull
                                                       : 0;
                block->deadlineNs = now + delayNs;
                block->armOrder = thread.nextOrder();
                block->armed = true;
            }
            block->lastDelay = delayMs;
            block->armedAtMs = (now + 500'000) / 1'000'000;
            thread.wake.notify_all();
        }
    }
    Lib_UnlockGlobal();
    return millisecondsOf(left);
}

uint32_t Lib_DisposeTimer(TimerTask* timer) {
    if (!timer) return 0;
    Lib_LockGlobal();
    if (!isListed(timer)) {
        Lib_UnlockGlobal();
        std::memset(timer, 0, sizeof *timer);
        return 0;
    }
    uint64_t left = 0;
    if (timer->block) {
        TimerThread& thread = timerThread();
        std::unique_lock<std::mutex> hold(thread.guard);
        const std::shared_ptr<TimerBlock> block = thread.find(timer->block);
        if (block) {
            block->cancelled = true;
            // The callback needs the global lock: give it up completely while waiting for it.
            hold.unlock();
            const int32_t depth = lib_internal::globalLockDepth();
            lib_internal::releaseGlobalLockFully(depth);
            hold.lock();
            const std::thread::id me = std::this_thread::get_id();
            thread.callbackDone.wait(hold, [&] { return !block->inCallback || block->callbackThread == me; });
            if (block->inCallback) block->disposedInCallback = true;  // our own callback, returning
            left = takeOff(*block, Lib_GetClockSource().uptimeNanoseconds());
            std::erase(thread.blocks, block);
            hold.unlock();
            lib_internal::reacquireGlobalLock(depth);
        }
    }
    // Looked up again: another disposal may have run while the lock was given up.
    if (const auto it = std::find(gTimers.begin(), gTimers.end(), timer); it != gTimers.end()) gTimers.erase(it);
    if (gTimers.empty()) gTimers.shrink_to_fit();
    Lib_UnlockGlobal();
    std::memset(timer, 0, sizeof *timer);
    return millisecondsOf(left);
}
