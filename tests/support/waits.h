#pragma once
// Waits on work that goes on by itself (the kernel, a notifier or timer thread, another process).
// A wait ends as soon as its condition holds; its limit only keeps a broken test from hanging, so
// it is many times what an idle machine needs and holds on a machine loaded at several times its
// cores.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "lib/core/lib_timer.h"

namespace testing_support {

constexpr std::chrono::seconds kWaitLimit{60};

// Runs `turn` and checks `done` (once each time) until it holds or `limit` of real time has
// passed, sleeping `pause` after each check that failed; true when it holds.
inline bool waitUntil(const std::function<bool()>& done, const std::function<void()>& turn = nullptr,
                      std::chrono::microseconds pause = std::chrono::milliseconds(1),
                      std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (turn) turn();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
}

// Returns once every library timer due by the clock's present reading has run: a timer of its own,
// due now, fires after them (timers fire in due order). With the manual clock, called after each
// move so the clock never runs ahead of the timer thread. False when the limit passed first.
// Not from a timer callback or while holding the library's global lock.
inline bool runDueTimers() {
    std::atomic<bool> fired{false};
    TimerTask marker{};
    if (Lib_CreateTimer(&marker, &fired, [](TimerTask*, void* flag) {
            static_cast<std::atomic<bool>*>(flag)->store(true);
        }) != 0)
        return false;
    Lib_PrimeTimer(&marker, -2);  // any negative delay but -1 is due at once
    const bool ran = waitUntil([&] { return fired.load(); }, nullptr, std::chrono::microseconds(20));
    Lib_DisposeTimer(&marker);
    return ran;
}

}  // namespace testing_support
