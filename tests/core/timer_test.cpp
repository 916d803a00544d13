// One-shot timer tasks, fired by a manual clock on the library's timer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_locks.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_runtime_internal.h"
#include "lib/core/lib_timer.h"

namespace {

using namespace std::chrono_literals;

// What a callback saw, and a way to wait for it. The waits are bounds against a hang, not timing.
struct Probe {
    // Held by record and by both readers, because the callback writes from the timer thread while
    // the test waits on its own.
    std::mutex guard;
    std::condition_variable changed;
    int runs = 0;
    std::thread::id thread;
    bool deferred = false;
    int32_t globalDepth = 0;
    int32_t reprimeMs = 0;  // primes its timer again with this from inside the callback

    // Runs on the timer thread, so the thread id, deferred flag and lock depth it stores describe
    // the callback's surroundings, not the test's.
    void record(TimerTask* timer) {
        const std::lock_guard<std::mutex> hold(guard);
        ++runs;
        thread = std::this_thread::get_id();
        deferred = Lib_IsDeferred();
        globalDepth = lib_internal::globalLockDepth();
        // Primes before the guard is released, so once waitForRuns returns, the next period is
        // already armed and the test may advance the clock at once.
        if (reprimeMs != 0) Lib_PrimeTimer(timer, reprimeMs);
        changed.notify_all();
    }
    // Asks for at least n runs, so a callback that came before the wait still counts; false means
    // 30 seconds went by without enough of them.
    bool waitForRuns(int n) {
        std::unique_lock<std::mutex> hold(guard);
        return changed.wait_for(hold, 30s, [&] { return runs >= n; });
    }
    int count() {
        const std::lock_guard<std::mutex> hold(guard);
        return runs;
    }
};

void recordRun(TimerTask* timer, void* probe) { static_cast<Probe*>(probe)->record(timer); }

// Polls for state that has no condition variable to signal it, such as an atomic set inside a
// callback; false after 30 seconds.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class TimerTest : public testing::Test {
protected:
    void SetUp() override {
        // The manual clock goes in before Lib_Init and comes out only after Lib_Terminate, so the
        // library never runs on a clock that is about to be destroyed with the fixture.
        Lib_SetClockSource(&clock_);
        ASSERT_EQ(Lib_Init(), kLibErrNone);
    }
    void TearDown() override {
        Lib_Terminate();
        Lib_SetClockSource(nullptr);
    }

    // Advances the clock and waits until the timer thread has fired everything due by then: a
    // sentinel timer due at the same moment fires after them.
    void advanceAndSettle(uint64_t ms) {
        TimerTask sentinel{};
        Probe done;
        ASSERT_EQ(Lib_CreateTimer(&sentinel, &done, recordRun), kLibErrNone);
        // Primed before the clock moves, so the sentinel falls due exactly at the end of the
        // advance. With 49 ms, a timer primed for 50 at the same moment stays pending.
        Lib_PrimeTimer(&sentinel, static_cast<int32_t>(ms));
        clock_.advanceMilliseconds(ms);
        ASSERT_TRUE(done.waitForRuns(1));
        // The sentinel and its probe are locals, so the library must let go of them before this
        // returns.
        Lib_DisposeTimer(&sentinel);
    }

    LibManualClock clock_;
};

TEST_F(TimerTest, FiresOnceAfterItsDelayOnAnotherThreadHoldingTheGlobalLock) {
    TimerTask timer{};
    Probe probe;
    ASSERT_EQ(Lib_CreateTimer(&timer, &probe, recordRun), kLibErrNone);
    EXPECT_NE(timer.block, nullptr);
    // The result is the time that was still left on the timer; a new timer had none.
    EXPECT_EQ(Lib_PrimeTimer(&timer, 50), 0u);

    advanceAndSettle(49);
    EXPECT_EQ(probe.count(), 0);
    // 49 + 1 reaches the 50 ms delay exactly, which pins the firing to that millisecond. The
    // further 1000 ms then show that it does not repeat.
    clock_.advanceMilliseconds(1);
    ASSERT_TRUE(probe.waitForRuns(1));
    advanceAndSettle(1000);
    EXPECT_EQ(probe.count(), 1);

    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_TRUE(probe.deferred);
    EXPECT_EQ(probe.globalDepth, 1);
    // Deferred is a state of the callback's thread; the test thread does not see it even after a
    // callback has run.
    EXPECT_FALSE(Lib_IsDeferred());
    EXPECT_EQ(Lib_DisposeTimer(&timer), 0u);
}

TEST_F(TimerTest, StoppedOrDisposedBeforeItFiresItNeverRuns) {
    for (const bool dispose : {false, true}) {
        SCOPED_TRACE(dispose ? "disposed" : "primed with 0");
        TimerTask timer{};
        Probe probe;
        ASSERT_EQ(Lib_CreateTimer(&timer, &probe, recordRun), kLibErrNone);
        Lib_PrimeTimer(&timer, 500);
        clock_.advanceMilliseconds(200);
        // Both ways of stopping report what was left: primed for 500, 200 gone, so 300.
        EXPECT_EQ(dispose ? Lib_DisposeTimer(&timer) : Lib_PrimeTimer(&timer, 0), 300u);
        advanceAndSettle(1000);
        EXPECT_EQ(probe.count(), 0);
        // In the disposed pass this is a second disposal and must change nothing; in the other
        // pass it is the first. Either way the structure has to end up as all cleared bytes.
        Lib_DisposeTimer(&timer);
        const TimerTask cleared{};
        EXPECT_EQ(std::memcmp(&timer, &cleared, sizeof timer), 0);
    }
}

TEST_F(TimerTest, RearmingWithMinusOneUsesTheTimeThatWasLeft) {
    TimerTask timer{};
    Probe probe;
    ASSERT_EQ(Lib_CreateTimer(&timer, &probe, recordRun), kLibErrNone);
    Lib_PrimeTimer(&timer, 500);
    // The clock has not moved since priming, so the whole 500 ms is left, and the stopped timer
    // remembers it.
    EXPECT_EQ(Lib_PrimeTimer(&timer, 0), 500u);
    advanceAndSettle(2000);
    // The 2000 ms that passed while stopped do not count against the remembered time: -1 arms for
    // the full 500, so 499 is too early and one more millisecond fires it.
    EXPECT_EQ(Lib_PrimeTimer(&timer, -1), 500u);
    advanceAndSettle(499);
    EXPECT_EQ(probe.count(), 0);
    clock_.advanceMilliseconds(1);
    EXPECT_TRUE(probe.waitForRuns(1));
    Lib_DisposeTimer(&timer);
}

TEST_F(TimerTest, CallbackThatPrimesAgainRunsEveryPeriodUntilStopped) {
    TimerTask timer{};
    Probe probe;
    probe.reprimeMs = 50;
    ASSERT_EQ(Lib_CreateTimer(&timer, &probe, recordRun), kLibErrNone);
    Lib_PrimeTimer(&timer, 50);
    for (int i = 1; i <= 3; ++i) {
        clock_.advanceMilliseconds(50);
        // Each run must finish priming before the next advance, since the new 50 ms count from the
        // clock as the callback finds it: runs come at 50, 100 and 150.
        ASSERT_TRUE(probe.waitForRuns(i));
    }
    // The third callback primed at 150 and the clock still stands there, so all 50 ms are left.
    EXPECT_EQ(Lib_PrimeTimer(&timer, 0), 50u);
    advanceAndSettle(500);
    EXPECT_EQ(probe.count(), 3);
    Lib_DisposeTimer(&timer);
}

// The callback holds until the test lets it go.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::atomic<bool> finished{false};
    std::atomic<int> runs{0};
};

void waitAtGate(TimerTask*, void* data) {
    auto* gate = static_cast<Gate*>(data);
    // Counted before entered is set, so a test that has seen entered also sees the run; finished
    // comes last, just before the callback returns.
    ++gate->runs;
    gate->entered = true;
    while (!gate->open) std::this_thread::yield();
    gate->finished = true;
}

TEST_F(TimerTest, DisposalWaitsForARunningCallback) {
    TimerTask timer{};
    Gate gate;
    ASSERT_EQ(Lib_CreateTimer(&timer, &gate, waitAtGate), kLibErrNone);
    Lib_PrimeTimer(&timer, 10);
    clock_.advanceMilliseconds(10);
    ASSERT_TRUE(waitUntil([&] { return gate.entered.load(); }));

    std::atomic<bool> disposed{false};
    bool finishedWhenDisposed = false;
    // Disposal blocks until the callback returns, and the callback waits for this test to open the
    // gate, so disposing on the test thread would hang.
    std::thread disposer([&] {
        Lib_DisposeTimer(&timer);
        // Read straight after disposal returns: had it come back early, finished would still be
        // false. The join makes the plain bool readable from the test thread.
        finishedWhenDisposed = gate.finished;
        disposed = true;
    });
    EXPECT_FALSE(disposed.load());
    gate.open = true;
    disposer.join();
    EXPECT_TRUE(finishedWhenDisposed);
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST_F(TimerTest, DisposalWhileHoldingTheGlobalLockTwiceLetsTheCallbackFinish) {
    TimerTask timer{};
    Probe probe;
    ASSERT_EQ(Lib_CreateTimer(&timer, &probe, recordRun), kLibErrNone);
    ASSERT_EQ(Lib_LockGlobal(), 0);
    // Locked twice so that disposal has to give up a nested hold, not just one level.
    ASSERT_EQ(Lib_LockGlobal(), 0);
    Lib_PrimeTimer(&timer, 10);
    clock_.advanceMilliseconds(10);
    // The callback has begun and now waits for the global lock, which this thread holds.
    ASSERT_TRUE(waitUntil([&] { return std::atomic_ref<uint8_t>(timer.inCallback).load() == 1; }));

    // The callback cannot get the global lock while this thread holds it, so disposal has to
    // release both levels, let the callback run, and take both back. Hence one run and a depth of
    // 2 afterwards.
    Lib_DisposeTimer(&timer);
    EXPECT_EQ(probe.count(), 1);
    EXPECT_EQ(lib_internal::globalLockDepth(), 2);
    EXPECT_EQ(timer.block, nullptr);
    Lib_UnlockGlobal();
    Lib_UnlockGlobal();
}

// Disposal from inside the timer's own callback must not wait for that callback to end, or the
// timer thread would wait for itself.
void disposeSelf(TimerTask* timer, void* data) {
    ++*static_cast<std::atomic<int>*>(data);
    Lib_PrimeTimer(timer, 10);  // armed again, then disposed: it must not fire
    Lib_DisposeTimer(timer);
}

TEST_F(TimerTest, CallbackMayDisposeOfItsOwnTimer) {
    TimerTask timer{};
    std::atomic<int> runs{0};
    ASSERT_EQ(Lib_CreateTimer(&timer, &runs, disposeSelf), kLibErrNone);
    Lib_PrimeTimer(&timer, 10);
    clock_.advanceMilliseconds(10);
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 1; }));
    // The count rises before the callback disposes, so seeing 1 does not mean it is done. The
    // sentinel fires on the same thread, after the callback has returned, which makes the fields
    // below settled.
    advanceAndSettle(100);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(timer.block, nullptr);
    EXPECT_EQ(timer.callback, nullptr);
}

TEST_F(TimerTest, UnknownOrDisposedTimersAreLeftAlone) {
    // Never created, only zeroed: such a timer, like a null pointer, gives 0 and is not armed.
    TimerTask never{};
    EXPECT_EQ(Lib_PrimeTimer(&never, 50), 0u);
    EXPECT_EQ(Lib_DisposeTimer(&never), 0u);
    EXPECT_EQ(Lib_PrimeTimer(nullptr, 50), 0u);
    EXPECT_EQ(Lib_DisposeTimer(nullptr), 0u);

    TimerTask timer{};
    Probe probe;
    ASSERT_EQ(Lib_CreateTimer(&timer, &probe, recordRun), kLibErrNone);
    Lib_DisposeTimer(&timer);
    EXPECT_EQ(Lib_PrimeTimer(&timer, 10), 0u);
    EXPECT_EQ(Lib_DisposeTimer(&timer), 0u);
    advanceAndSettle(100);
    EXPECT_EQ(probe.count(), 0);
}

TEST_F(TimerTest, ShutdownDisposesOfEveryRemainingTimer) {
    TimerTask first{};
    TimerTask second{};
    Probe probe;
    ASSERT_EQ(Lib_CreateTimer(&first, &probe, recordRun), kLibErrNone);
    ASSERT_EQ(Lib_CreateTimer(&second, &probe, recordRun), kLibErrNone);
    Lib_PrimeTimer(&first, 50);
    Lib_PrimeTimer(&second, 60);
    Lib_Terminate();
    EXPECT_EQ(first.block, nullptr);
    EXPECT_EQ(second.block, nullptr);

    ASSERT_EQ(Lib_Init(), kLibErrNone);  // timers work again after a new start
    // Passes both 50 and 60, so a timer that had survived the shutdown would show up in the count.
    advanceAndSettle(100);
    EXPECT_EQ(probe.count(), 0);
}

TEST_F(TimerTest, RecreatingALiveTimerReplacesIt) {
    TimerTask timer{};
    Probe oldProbe;
    Probe newProbe;
    ASSERT_EQ(Lib_CreateTimer(&timer, &oldProbe, recordRun), kLibErrNone);
    Lib_PrimeTimer(&timer, 10);
    // Creating over a live timer drops its pending 10 ms as well as its old callback data, so
    // advancing 100 ms runs only the new probe.
    ASSERT_EQ(Lib_CreateTimer(&timer, &newProbe, recordRun), kLibErrNone);
    Lib_PrimeTimer(&timer, 20);
    advanceAndSettle(100);
    EXPECT_EQ(oldProbe.count(), 0);
    EXPECT_EQ(newProbe.count(), 1);
    Lib_DisposeTimer(&timer);
    // Nothing of the first creation may remain registered behind the second, so this finds no
    // timer.
    EXPECT_EQ(Lib_DisposeTimer(&timer), 0u);
}

}  // namespace
