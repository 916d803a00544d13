// A quit signal while the program is busy inside a click: the custom level the click chose is
// still loading (its page turns and its intro draw frame by frame, each frame waiting for the
// next tick), and the quit ends the load at its next look instead of after it.
#include <gtest/gtest.h>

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
                             std::raise(SIGTERM);
                         };
                         return true;
                     }});
    steps.push_back({"ended by the signal", [] { return false; }});
    EXPECT_FALSE(p.run(steps));
    EXPECT_TRUE(signalled) << "the level never loaded";
    EXPECT_EQ(p.failedStep(), "") << "the program ended on the script's own quit, not the signal's";
    EXPECT_LE(ticksWaitedAfter.size(), 1u) << "the load went on frame by frame after the signal";
}

}  // namespace
