// The library's clocks, read through a manual clock source.
#include <gtest/gtest.h>

#include <ctime>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"

namespace {

constexpr uint64_t kSecond = 1'000'000'000ull;
constexpr uint64_t kMs = 1'000'000ull;

class ClockTest : public testing::Test {
protected:
    // The library is handed the address of the fixture's own clock, so that each test moves time
    // by hand and no reading depends on how fast the test runs.
    void SetUp() override { Lib_SetClockSource(&clock_); }
    // Runs after tests that never called Lib_Init too. The null source goes in before clock_ is
    // destroyed, so the library keeps no pointer to a dead fixture.
    void TearDown() override {
        Lib_Terminate();
        Lib_SetClockSource(nullptr);
    }
    LibManualClock clock_{100 * kSecond, 1'700'000'000, 0};
};

TEST_F(ClockTest, ClocksConvertAndRoundTheUptime) {
    // Ticks are cut off, milliseconds and microseconds are rounded to nearest. A tick is
    // 16,666,666.67 ns, so 16,666,666 ns past 100 s is still tick 6000 and one more gives 6001,
    // while 16.67 ms already reads as 17.
    struct Case {
        uint64_t uptimeNs;
        uint32_t ticks;
        uint64_t ms;
        uint64_t us;
    };
    // Increasing, so that the backward guard never steps in.
    const Case cases[] = {
        {100 * kSecond, 6000, 100'000, 100'000'000},
        {100 * kSecond + 16'666'666, 6000, 100'017, 100'016'667},
        {100 * kSecond + 16'666'667, 6001, 100'017, 100'016'667},
        {101 * kSecond + 499'999, 6060, 101'000, 101'000'500},
        {101 * kSecond + 500'000, 6060, 101'001, 101'000'500},
        {101 * kSecond + 500'499, 6060, 101'001, 101'000'500},
        {101 * kSecond + 500'500, 6060, 101'001, 101'000'501},
    };
    for (const Case& c : cases) {
        clock_.setUptime(c.uptimeNs);
        EXPECT_EQ(Lib_GetTicks(), c.ticks) << c.uptimeNs;
        EXPECT_EQ(Lib_GetMilliseconds(), c.ms) << c.uptimeNs;
        EXPECT_EQ(Lib_GetMicroseconds(), c.us) << c.uptimeNs;
    }
    EXPECT_EQ(Lib_GetTicksPerSecond(), 60u);
}

// The first pair of readings sets what later ones are held to. Going back 20 ms is 1.2 ticks and
// is hidden; going back a full second is not.
TEST_F(ClockTest, ReadingsTakenWithinTwoTicksNeverGoBackwards) {
    clock_.setUptime(200 * kSecond);
    ASSERT_EQ(Lib_GetMilliseconds(), 200'000u);
    ASSERT_EQ(Lib_GetMicroseconds(), 200'000'000u);

    clock_.setUptime(200 * kSecond - 20 * kMs);  // one tick back: the earlier readings stand
    EXPECT_EQ(Lib_GetMilliseconds(), 200'000u);
    EXPECT_EQ(Lib_GetMicroseconds(), 200'000'000u);

    clock_.setUptime(199 * kSecond);  // 60 ticks back: the clock is believed
    EXPECT_EQ(Lib_GetMilliseconds(), 199'000u);
    EXPECT_EQ(Lib_GetMicroseconds(), 199'000'000u);
}

// The value is one plus the whole seconds since Lib_Init: 999 ms gives 1, 1000 ms gives 2, and
// 3601 s gives 3602.
TEST_F(ClockTest, ElapsedSecondsCountFromOneAtInit) {
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    EXPECT_EQ(Lib_GetElapsedSeconds(), 1u);
    clock_.advanceMilliseconds(999);
    EXPECT_EQ(Lib_GetElapsedSeconds(), 1u);
    clock_.advanceMilliseconds(1);
    EXPECT_EQ(Lib_GetElapsedSeconds(), 2u);
    clock_.advanceMilliseconds(3600 * 1000);
    EXPECT_EQ(Lib_GetElapsedSeconds(), 3602u);
}

TEST_F(ClockTest, WallClockSecondsAreUtcAndLocalSince1970) {
    clock_.setLocalOffsetSeconds(-5 * 3600);
    EXPECT_EQ(Lib_GetUtcSeconds(), 1'700'000'000u);
    EXPECT_EQ(Lib_GetLocalSeconds(), 1'700'000'000u - 5 * 3600);
    // Fractions are dropped: 1.5 s adds one second, and the next half completes the second.
    clock_.advanceMilliseconds(1500);
    EXPECT_EQ(Lib_GetUtcSeconds(), 1'700'000'001u);
    clock_.advanceMilliseconds(500);
    EXPECT_EQ(Lib_GetUtcSeconds(), 1'700'000'002u);
}

TEST(SystemClockTest, FollowsTheMachinesClocks) {
    Lib_SetClockSource(nullptr);
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t utc = Lib_GetUtcSeconds();
    EXPECT_GE(utc, before);
    // Five seconds of slack cover a slow machine between the two reads.
    EXPECT_LE(utc, before + 5);
    uint64_t last = Lib_GetMilliseconds();
    uint64_t lastUs = Lib_GetMicroseconds();
    // Equal neighbours pass, since many rounds fall within one millisecond.
    for (int i = 0; i < 10000; ++i) {
        const uint64_t ms = Lib_GetMilliseconds();
        const uint64_t us = Lib_GetMicroseconds();
        ASSERT_GE(ms, last);
        ASSERT_GE(us, lastUs);
        last = ms;
        lastUs = us;
    }
}

}  // namespace
