// The recursive lock, the global lock, the flag and counter helpers, deferred context and critical
// sections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/core/lib_locks.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_runtime_internal.h"

namespace {

// The fixture gives every TEST_F a freshly started library, so the global lock exists in the body
// and is gone again afterwards. The ASSERT in SetUp keeps a body from running on a failed start.
// Suites written with plain TEST get neither step.
class LocksTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Lib_Init(), kLibErrNone); }
    void TearDown() override { Lib_Terminate(); }
};

// Runs `body` on another thread and waits for it.
template <class Body>
void onOtherThread(Body body) {
    // Joining before the return lets `body` capture the caller's locals by reference. It also
    // means that what the other thread checked or changed is finished before the caller's next
    // line.
    std::thread other(body);
    other.join();
}

TEST_F(LocksTest, RecursiveLockReentersOnOneThreadAndExcludesAnother) {
    LibLock* lock = nullptr;
    ASSERT_EQ(Lib_NewLock(&lock), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Lib_AcquireLock(lock, kLibDurationForever), 0);
    int32_t depth = 0;
    ASSERT_EQ(Lib_GetLockDepth(lock, &depth), 0);
    EXPECT_EQ(depth, 3);

    onOtherThread([&] {
        // Starts at -1 so that a 0 can only come from the call. The depth reported is the calling
        // thread's own: 0 here, while the owner sees 3.
        int32_t otherDepth = -1;
        Lib_GetLockDepth(lock, &otherDepth);
        EXPECT_EQ(otherDepth, 0);
        EXPECT_EQ(Lib_AcquireLock(lock, kLibDurationImmediate), kMPTimeoutErr);
        EXPECT_EQ(Lib_AcquireLock(lock, 5), kMPTimeoutErr);      // 5 ms
        EXPECT_EQ(Lib_AcquireLock(lock, -500), kMPTimeoutErr);   // 500 µs
        // A thread that doesn't own the lock can't release it. The owner's three successful
        // releases further down show that this attempt took nothing off the depth.
        EXPECT_EQ(Lib_ReleaseLock(lock), kMPInsufficientResourcesErr);
    });
    EXPECT_EQ(Lib_DisposeLock(lock), kMPInsufficientResourcesErr);  // held: nothing freed

    for (int i = 0; i < 3; ++i) EXPECT_EQ(Lib_ReleaseLock(lock), 0);
    EXPECT_EQ(Lib_ReleaseLock(lock), kMPInsufficientResourcesErr);
    // Only another thread can prove that the lock is free, since the former owner would get it by
    // re-entry even if a level were left over.
    onOtherThread([&] {
        EXPECT_EQ(Lib_AcquireLock(lock, kLibDurationImmediate), 0);
        EXPECT_EQ(Lib_ReleaseLock(lock), 0);
    });
    EXPECT_EQ(Lib_DisposeLock(lock), 0);
}

// Whether it waits without limit or for a time (in ms or µs), a waiter gets the lock once the
// owner lets go, and holds it as any owner does.
TEST_F(LocksTest, WaiterGetsTheLockWhenTheOwnerReleasesIt) {
    // Positive durations are milliseconds and negative ones microseconds, so 20000 and -20000000
    // both mean 20 s. That is far longer than the owner keeps the lock, so the timed waits should
    // end by getting it and not by timing out.
    for (const int32_t duration : {int32_t(kLibDurationForever), int32_t(20000), int32_t(-20000000)}) {
        LibLock* lock = nullptr;
        ASSERT_EQ(Lib_NewLock(&lock), 0);
        ASSERT_EQ(Lib_AcquireLock(lock, kLibDurationForever), 0);
        std::atomic<bool> got{false};
        std::thread waiter([&] {
            EXPECT_EQ(Lib_AcquireLock(lock, duration), 0) << duration;
            EXPECT_EQ(Lib_AcquireLock(lock, kLibDurationImmediate), 0) << duration;  // re-entered
            int32_t depth = 0;
            Lib_GetLockDepth(lock, &depth);
            EXPECT_EQ(depth, 2) << duration;
            // Set while the lock is still held, so the flag can't become true before the owner has
            // let go.
            got = true;
            Lib_ReleaseLock(lock);
            Lib_ReleaseLock(lock);
        });
        // Gives the waiter time to block in its acquire. If it starts late the check below still
        // holds, because it can't pass the acquire until the release.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(got.load());
        Lib_ReleaseLock(lock);
        // The join must come before the disposal, which is refused while a lock is held, and
        // before `lock` and `got` go out of scope, since the waiter uses both by reference.
        waiter.join();
        EXPECT_TRUE(got.load());
        EXPECT_EQ(Lib_DisposeLock(lock), 0);
    }
}

TEST(LockCodesTest, NullArgumentsGiveTheParameterError) {
    LibLock* lock = nullptr;
    int32_t depth = 0;
    EXPECT_EQ(Lib_NewLock(nullptr), kParamErr);
    EXPECT_EQ(Lib_DisposeLock(nullptr), kParamErr);
    EXPECT_EQ(Lib_AcquireLock(nullptr, kLibDurationForever), kParamErr);
    EXPECT_EQ(Lib_ReleaseLock(nullptr), kParamErr);
    EXPECT_EQ(Lib_GetLockDepth(nullptr, &depth), kParamErr);
    ASSERT_EQ(Lib_NewLock(&lock), 0);
    EXPECT_EQ(Lib_GetLockDepth(lock, nullptr), kParamErr);
    EXPECT_EQ(Lib_DisposeLock(lock), 0);
}

TEST_F(LocksTest, GlobalLockTakenThreeTimesNeedsThreeReleases) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Lib_LockGlobal(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Lib_UnlockGlobal(), 0);
    EXPECT_EQ(Lib_UnlockGlobal(), kMPInsufficientResourcesErr);
}

TEST(GlobalLockTest, ExistsOnlyWhileTheLibraryIsInitialised) {
    // Makes the starting state certain, whether or not the library was running before this test.
    Lib_Terminate();
    EXPECT_EQ(Lib_LockGlobal(), kParamErr);
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    EXPECT_EQ(Lib_LockGlobal(), 0);
    EXPECT_EQ(Lib_UnlockGlobal(), 0);
    Lib_Terminate();
    EXPECT_EQ(Lib_LockGlobal(), kParamErr);
    // The code differs from the one for unlocking a global lock that exists but isn't held, which
    // is kMPInsufficientResourcesErr.
    EXPECT_EQ(Lib_UnlockGlobal(), kParamErr);

    // Without the lock the helpers still change the word.
    int32_t word = 5;
    EXPECT_EQ(Lib_AtomicAdd(&word, 2), 5);
    EXPECT_EQ(word, 7);
}

TEST_F(LocksTest, BitHelpersReturnThePreviousBit) {
    struct Case {
        uint32_t before;
        uint32_t bit;
        bool set;  // set or clear
        int previous;
        uint32_t after;
    };
    // Bit 33 wraps to 33 % 32 = 1, so setting it in 0 gives 0x2. Bit 63 wraps to 31, so clearing
    // it in 0xFFFFFFFF gives 0x7FFFFFFF. Rows whose bit already has the wanted state must leave
    // the word unchanged.
    const Case cases[] = {
        {0x0, 3, true, 0, 0x8},
        {0x8, 3, true, 1, 0x8},
        {0x0, 33, true, 0, 0x2},  // bit numbers wrap at 32
        {0x80000000u, 31, true, 1, 0x80000000u},
        {0xF, 0, false, 1, 0xE},
        {0xE, 0, false, 0, 0xE},
        {0xFFFFFFFFu, 63, false, 1, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        uint32_t word = c.before;
        // Both reading helpers are checked before the change, while the word still equals
        // `before`.
        EXPECT_EQ(Lib_TestBit(&word, c.bit), (c.before >> (c.bit % 32)) & 1) << c.before << " bit " << c.bit;
        EXPECT_EQ(Lib_CheckBit(&word, c.bit), Lib_TestBit(&word, c.bit));
        const int previous = c.set ? Lib_AtomicSetBit(&word, c.bit) : Lib_AtomicClearBit(&word, c.bit);
        EXPECT_EQ(previous, c.previous) << c.before << " bit " << c.bit;
        EXPECT_EQ(word, c.after) << c.before << " bit " << c.bit;
    }
}

TEST_F(LocksTest, AddAndSwapReturnThePreviousValue) {
    int32_t word = 10;
    EXPECT_EQ(Lib_AtomicAdd(&word, -15), 10);
    EXPECT_EQ(word, -5);
    EXPECT_EQ(Lib_AtomicSwap(&word, 42), -5);
    EXPECT_EQ(word, 42);

    uint32_t flags = 0xFFFFFFFFu;
    EXPECT_EQ(Lib_AtomicAdd(&flags, 1), 0xFFFFFFFFu);  // wraps
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(Lib_AtomicSwap(&flags, 7u), 0u);
    EXPECT_EQ(flags, 7u);
}

// All threads share both words. The counter must reach 4 * 20000 = 80000. In `bits`, thread t
// flips its own bit t, so an update that wasn't atomic could write back a stale copy of a
// neighbour's bit. At the end bits 0 to 3 are clear and the final marks t + 8 fill bits 8 to 11,
// which is 0xF00.
TEST_F(LocksTest, HelpersLoseNoChangeUnderContention) {
    int32_t counter = 0;
    uint32_t bits = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    // `t` is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Lib_AtomicAdd(&counter, 1);
                Lib_AtomicSetBit(&bits, static_cast<uint32_t>(t));
                Lib_AtomicClearBit(&bits, static_cast<uint32_t>(t));
            }
            Lib_AtomicSetBit(&bits, static_cast<uint32_t>(t + 8));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(bits, 0xF00u);
}

TEST_F(LocksTest, DeferredContextIsCountedPerThread) {
    EXPECT_FALSE(Lib_IsDeferred());
    Lib_EnterDeferred(false);
    Lib_EnterDeferred(false);
    EXPECT_TRUE(Lib_IsDeferred());
    onOtherThread([] {
        EXPECT_FALSE(Lib_IsDeferred());
        Lib_EnterDeferred(false);
        EXPECT_TRUE(Lib_IsDeferred());
        Lib_LeaveDeferred(false);
        Lib_LeaveDeferred(false);  // never below 0
        EXPECT_FALSE(Lib_IsDeferred());
    });
    Lib_LeaveDeferred(false);
    EXPECT_TRUE(Lib_IsDeferred());
    Lib_LeaveDeferred(false);
    EXPECT_FALSE(Lib_IsDeferred());
    // An extra leave at count 0. If it took the count to -1, the next enter would only bring it
    // back to 0 and the thread would not read as deferred.
    Lib_LeaveDeferred(false);
    Lib_EnterDeferred(false);
    EXPECT_TRUE(Lib_IsDeferred());  // the extra leave did not go below 0
    Lib_LeaveDeferred(false);
}

// Only the calls with true touch the global lock, while every call counts. The context count goes
// 1, 2, 1, 0 and the lock depth 1, 1, 1, 0, so each leave has to pass the same flag as its enter.
TEST_F(LocksTest, DeferredContextWithTheFlagHoldsTheGlobalLock) {
    Lib_EnterDeferred(true);
    EXPECT_EQ(lib_internal::globalLockDepth(), 1);
    Lib_EnterDeferred(false);
    EXPECT_EQ(lib_internal::globalLockDepth(), 1);
    Lib_LeaveDeferred(false);
    Lib_LeaveDeferred(true);
    EXPECT_EQ(lib_internal::globalLockDepth(), 0);
    EXPECT_FALSE(Lib_IsDeferred());
}

TEST_F(LocksTest, LockBasedSectionReentersAndRefusesDisposalWhileEntered) {
    CriticalSection section{};
    ASSERT_EQ(Lib_InitCriticalSection(&section), kLibErrNone);
    EXPECT_EQ(section.magic, kCriticalSectionMagic);
    Lib_EnterCriticalSection(&section);
    Lib_EnterCriticalSection(&section);
    // Tries the section's lock directly, because an immediate acquire reports a timeout where
    // entering the section returns nothing to check.
    onOtherThread([&] { EXPECT_EQ(Lib_AcquireLock(section.lock, kLibDurationImmediate), kMPTimeoutErr); });
    EXPECT_EQ(lib_internal::globalLockDepth(), 0);  // its own lock, not the global one

    // A refused disposal must leave the section intact, since the two leaves below still depend on
    // it.
    EXPECT_EQ(Lib_DisposeCriticalSection(&section), kLibErrState);
    EXPECT_EQ(section.magic, kCriticalSectionMagic);
    Lib_LeaveCriticalSection(&section);
    Lib_LeaveCriticalSection(&section);
    onOtherThread([&] {
        Lib_EnterCriticalSection(&section);
        Lib_LeaveCriticalSection(&section);
    });
    EXPECT_EQ(Lib_DisposeCriticalSection(&section), kLibErrNone);
    const CriticalSection cleared{};
    // Compares the whole struct, so a successful disposal has to zero every field, the magic and
    // the lock pointer included.
    EXPECT_EQ(std::memcmp(&section, &cleared, sizeof section), 0);
}

// Counts the notifier calls and returns a chosen result from enterNotifier, which tells the
// section whether a matching leave is owed. It also records the global lock depth at that moment,
// to show which of the two is taken first.
class FakeProvider : public LibNotifierProvider {
public:
    explicit FakeProvider(bool takesEffect) : takesEffect_(takesEffect) {}
    bool enterNotifier() override {
        ++enters;
        depthAtEnter = lib_internal::globalLockDepth();
        return takesEffect_;
    }
    void leaveNotifier() override { ++leaves; }
    int enters = 0;
    int leaves = 0;
    // -1 marks that enterNotifier has not been called yet.
    int32_t depthAtEnter = -1;

private:
    bool takesEffect_;
};

// The provider is entered once, at the outermost enter, while the global lock is taken at each
// level and so reaches 2. The inner leave only lowers that depth. The outermost one calls
// leaveNotifier, but only if enterNotifier returned true.
TEST_F(LocksTest, ProviderSectionLeavesTheNotifierOnlyAtTheOutermostLeave) {
    for (const bool takesEffect : {true, false}) {
        SCOPED_TRACE(takesEffect ? "enter took effect" : "enter had no effect");
        FakeProvider provider(takesEffect);
        CriticalSection section{};
        ASSERT_EQ(Lib_InitProviderCriticalSection(&section, &provider), kLibErrNone);
        EXPECT_EQ(section.lock, nullptr);

        Lib_EnterCriticalSection(&section);
        Lib_EnterCriticalSection(&section);
        EXPECT_EQ(provider.enters, 1);
        EXPECT_EQ(provider.depthAtEnter, 1);  // the global lock comes first
        EXPECT_EQ(lib_internal::globalLockDepth(), 2);
        Lib_LeaveCriticalSection(&section);
        EXPECT_EQ(provider.leaves, 0);
        Lib_LeaveCriticalSection(&section);
        EXPECT_EQ(provider.leaves, takesEffect ? 1 : 0);
        EXPECT_EQ(lib_internal::globalLockDepth(), 0);
        EXPECT_EQ(Lib_DisposeCriticalSection(&section), kLibErrNone);
    }
}

TEST_F(LocksTest, ProviderSectionLeftWithoutEnterKeepsTheCallersGlobalLock) {
    FakeProvider provider(true);
    CriticalSection section{};
    ASSERT_EQ(Lib_InitProviderCriticalSection(&section, &provider), kLibErrNone);
    // The caller's own hold puts the depth at 1. The unmatched leave must not use it up, or the
    // caller would lose the lock halfway through its work and the final unlock would have nothing
    // to release.
    ASSERT_EQ(Lib_LockGlobal(), 0);
    Lib_LeaveCriticalSection(&section);
    EXPECT_EQ(lib_internal::globalLockDepth(), 1);
    EXPECT_EQ(provider.leaves, 0);
    Lib_UnlockGlobal();
}

}  // namespace
