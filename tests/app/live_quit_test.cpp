// A quit signal while the program is busy inside a click: the custom level the click chose is
// still loading (its page turns and its intro draw frame by frame, each frame waiting for the
// next tick), and the quit ends the load at its next look instead of after it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>

#include "live_program.h"

namespace {

using live::LiveProgram;
using live::Step;

TEST(LiveQuit, ASignalWhileACustomLevelLoadsEndsTheLoadAtItsNextFrame) {
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Play", "KVRPlayMenu"}, {"Custom Levels", "PlayCustomMenu"}});
    bool signalled = false;
    uint32_t signalTick = 0;
    std::set<uint32_t> ticksWaitedAfter;  // the ticks in which the load still waited for a frame
    steps.push_back({"a level chosen", [&] {
                         if (!p.click("Custom1")) return false;
                         // The signal comes once the load waits for its first frame.
                         p.platform().duringWait = [&] {
                             if (!p.playing()) return;
                             if (signalled) {
                                 ticksWaitedAfter.insert(p.app().tickCount());
                                 return;
                             }
                             signalled = true;
                             signalTick = p.app().tickCount();
                             std::raise(SIGTERM);
                         };
                         return true;
                     }});
    steps.push_back({"ended by the signal", [] { return false; }});
    EXPECT_FALSE(p.run(steps)) << "the script ran to its end";
    EXPECT_EQ(p.failedStep(), "") << "the program ran until the script gave up, not ended by the signal";
    EXPECT_EQ(p.stoppedAt(), "ended by the signal") << "the program ended at an earlier step";
    EXPECT_TRUE(signalled) << "the load never waited for a frame in play";
    std::string after;
    for (const uint32_t tick : ticksWaitedAfter) after += " " + std::to_string(tick);
    EXPECT_LE(ticksWaitedAfter.size(), 1u)
        << "the load went on frame by frame after the signal at tick " << signalTick << ": it waited in ticks" << after;
}

// The load runs inside the click, so nothing takes the click's own release from the queue until it
// ends: its pauses between frames must still pause, not return at once on the waiting event.
TEST(LiveLoad, ACustomLevelsLoadPausesBetweenItsFramesInsteadOfSpinning) {
    using Clock = std::chrono::steady_clock;
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Play", "KVRPlayMenu"}, {"Custom Levels", "PlayCustomMenu"}});
    long pauses = 0;
    Clock::time_point first, last;
    steps.push_back({"a level chosen", [&] {
                         if (!p.click("Custom1")) return false;
                         p.platform().duringWait = [&] {
                             if (!p.playing()) return;
                             last = Clock::now();
                             if (pauses++ == 0) first = last;
                         };
                         return true;
                     }});
    int ticksInPlay = 0;
    steps.push_back({"a second of play", [&] { return p.playing() && p.game().gameRunningFlag && ++ticksInPlay > 60; }});
    ASSERT_TRUE(p.run(steps)) << p.failedStep();
    ASSERT_GT(pauses, 0) << "the load never paused";
    // Each pause lasts a millisecond at least, however loaded the machine.
    const long spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count();
    EXPECT_LE(pauses, spanMs + 1) << pauses << " pauses in " << spanMs << " ms of loading";
}

}  // namespace
