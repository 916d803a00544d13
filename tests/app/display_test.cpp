// Window and full screen, screen resolutions, hiding and the about command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/screen_rules.h"
#include "app_fakes.h"

namespace app_test {
namespace {

using Calls = std::vector<std::string>;

// The cases sit on both sides of the steps: 600,999,999 Hz still gets 60 and 601,000,000 gets 75;
// 900 MHz gets 75 and 901 MHz gets 85. A clock of 0 lands in the slowest class.
TEST(ScreenRules, ProcessorClassesGiveTheFullScreenRate) {
    struct Case {
        uint64_t hz;
        int rate;
    };
    for (const Case c : {Case{0, 60}, Case{600'000'000, 60}, Case{600'999'999, 60}, Case{601'000'000, 75},
                         Case{900'000'000, 75}, Case{901'000'000, 85}, Case{3'500'000'000, 85}})
        EXPECT_EQ(refreshRateForProcessor(c.hz), c.rate) << c.hz;
}

// The width is held between 640 and 1280, so -5 and 500 become 640 and 2000 becomes 1280. A width
// between two standard ones keeps its value and takes the height of the step below: 900 gives
// 900x600.
TEST(ScreenRules, ResolutionsAreHeldToTheRangeAndTakeTheirHeight) {
    struct Case {
        int32_t resolution;
        std::pair<int, int> size;
    };
    for (const Case& c : {Case{500, {640, 480}}, Case{640, {640, 480}}, Case{800, {800, 600}}, Case{900, {900, 600}},
                         Case{1024, {1024, 768}}, Case{1280, {1280, 1024}}, Case{2000, {1280, 1024}},
                         Case{-5, {640, 480}}})
        EXPECT_EQ(screenSizeForResolution(c.resolution), c.size) << c.resolution;
}

// Exact lists pin the order: the display changes first, then the drawing size, then the timers are
// replaced, the old pair cancelled before the new pair is made. Timers #1 and #2 come from
// start-up. The menu is reloaded twice on the way.
TEST(FullScreen, ToggledFromTheMenusAndBack) {
    AppRig rig;
    rig.startUp();
    rig.log.clear();
    rig.app().toggleFullscreen();
    EXPECT_THAT(rig.log.lines,
                testing::ElementsAre("engine.OGLViewToFullscreen 800x600 85", "engine.setSize 800x600",
                                     "menu.reloadCurrentMenu", "platform.cancelTimer #1", "platform.cancelTimer #2",
                                     "platform.addTimer #3 0.016667", "platform.addTimer #4 0.016667",
                                     "platform.cursorHiddenUntilMouseMoves 0", "platform.cursorVisible 1",
                                     "menu.reloadCurrentMenu"));
    EXPECT_TRUE(rig.app().getFullscreenFlag());
    EXPECT_FALSE(rig.engine().hasWindow());

    rig.log.clear();
    // The window returns at 0,480 because 1080 - 600 = 480: with no stored place its lower left
    // corner sits in that of the display, until centring moves it.
    rig.app().toggleFullscreen();
    // No stored position: the window is centred, now and at the next handling tick.
    EXPECT_THAT(rig.log.lines,
                testing::ElementsAre("engine.fullscreenToOGLView 800x600 at 0,480 'Zarnok Prime'",
                                     "engine.setSize 800x600", "engine.centreWindow", "menu.reloadCurrentMenu",
                                     "platform.cancelTimer #3", "platform.cancelTimer #4",
                                     "platform.addTimer #5 0.016667", "platform.addTimer #6 0.016667",
                                     "platform.cursorVisible 1", "menu.reloadCurrentMenu",
                                     "platform.cursorHiddenUntilMouseMoves 0"));
    EXPECT_FALSE(rig.app().getFullscreenFlag());
    EXPECT_TRUE(rig.app().getCenterWindow());
}

// Going to full screen hides the cursor outright; coming back shows it again but keeps it hidden
// until the mouse moves. The two calls also swap their order.
TEST(FullScreen, InPlayTheCursorHidesAndNoMenuIsReloaded) {
    AppRig rig;
    rig.startUp();
    // Both steps are taken: one makes the game count as running, the other makes its controller
    // the current delegate.
    rig.game().running = true;
    rig.app().changeDelegate(2);
    rig.log.clear();
    rig.app().toggleFullscreen();
    EXPECT_EQ(rig.log.only({"menu.reload", "platform.cursor"}),
              (Calls{"platform.cursorHiddenUntilMouseMoves 0", "platform.cursorVisible 0"}));
    rig.log.clear();
    rig.app().toggleFullscreen();
    EXPECT_EQ(rig.log.only({"menu.reload", "platform.cursor"}),
              (Calls{"platform.cursorVisible 1", "platform.cursorHiddenUntilMouseMoves 1"}));
}

// The stored width of 1024 needs a 1024x768 mode, which this display lacks. The first request
// already asks for 800x600, so the mode list is consulted before the engine is, and the resolution
// follows.
TEST(FullScreen, ADisplayWithoutTheModeGetsEightHundredBySixHundred) {
    AppRig rig;
    rig.store.setInt("Screen Resolution", 1024);
    rig.platform.modes = {{640, 480}, {800, 600}};
    rig.startUp();
    rig.log.clear();
    rig.app().setFullscreenFlag(true);
    EXPECT_EQ(rig.log.lines.front(), "engine.OGLViewToFullscreen 800x600 85");
    EXPECT_EQ(rig.app().getScreenResolution(), 800);
}

// A window needs no display mode: 900x600 is accepted although the fake display does not list it.
// The drawing size stays 800x600 whatever the window measures.
TEST(ScreenResolution, InAWindowANewWindowOfThatSizeIsCentred) {
    struct Case {
        int32_t asked;
        const char* window;
        int32_t resolution;
    };
    for (const Case c : {Case{500, "640x480", 640}, Case{2000, "1280x1024", 1280}, Case{900, "900x600", 900}}) {
        AppRig rig;
        rig.startUp();
        rig.log.clear();
        rig.app().setScreenResolution(c.asked);
        EXPECT_THAT(rig.log.lines, testing::ElementsAre(std::string("engine.setOGLView ") + c.window + " 'Zarnok Prime'",
                                                        "engine.setSize 800x600"));
        EXPECT_EQ(rig.app().getScreenResolution(), c.resolution);
        // stoi stops at the "x", so "1280x1024" yields the width 1280.
        EXPECT_EQ(rig.app().width(), std::stoi(c.window));
    }
}

// The display answers the request for 1024 with 1152. That lies within 640 to 1280, so it becomes
// the resolution and no second request follows.
TEST(ScreenResolution, InFullScreenTheDisplaysOwnWidthIsKept) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.platform.fullscreenWidthFor = [](int w) { return w == 1024 ? 1152 : w; };
    rig.startUp();
    rig.log.clear();
    rig.app().setScreenResolution(1024);
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("engine.OGLViewToFullscreen 1024x768 85", "engine.setSize 800x600"));
    EXPECT_EQ(rig.app().getScreenResolution(), 1152);
}

// Asked for 1280, the display takes 1600, which is above the limit of 1280, so 800x600 is
// requested next. The drawing size is set once, after the mode that stays.
TEST(ScreenResolution, AWidthOutOfRangeFallsBackToEightHundredOnce) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.platform.fullscreenWidthFor = [](int w) { return w == 1280 ? 1600 : w; };
    rig.startUp();
    rig.log.clear();
    rig.app().setScreenResolution(1280);
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("engine.OGLViewToFullscreen 1280x1024 85",
                                                    "engine.OGLViewToFullscreen 800x600 85", "engine.setSize 800x600"));
    EXPECT_EQ(rig.app().getScreenResolution(), 800);
    EXPECT_EQ(rig.app().width(), 800);
}

TEST(ScreenResolution, WhenTheFallbackFailsTooItIsReportedAndNotTriedAgain) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.startUp();
    // Set on the live engine, after start-up, so that the first switch to full screen still
    // succeeds and only the later requests fail.
    rig.engine().fullscreenWidthFor = [](int) { return 0; };  // the display takes no mode at all
    rig.log.clear();
    rig.app().setScreenResolution(1024);
    // One request for 1024 and one for the fallback. The single report names the size first asked
    // for, not the fallback.
    EXPECT_EQ(rig.log.only({"engine.OGLViewToFullscreen"}).size(), 2u);
    const Calls reports = rig.log.only({"platform.report"});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], testing::HasSubstr("1024 x 768"));
    EXPECT_EQ(rig.app().getScreenResolution(), 800);  // what the preferences keep
}

// Full screen may run at the desktop's width; the window keeps the size chosen for it, and the
// next start opens that size.
TEST(WindowSize, AStartAfterFullScreenOpensTheStoredWindowSize) {
    // The saved width has to be 800 whether the preferences are written in full screen or after
    // the return to the window.
    for (const bool backToTheWindow : {false, true}) {
        SCOPED_TRACE(backToTheWindow ? "back in the window" : "quit in full screen");
        AppRig rig;
        // Toggling accepts 1920 as the running width, although setScreenResolution treats a width
        // above 1280 as out of range. Saving that width would make the next window far too large.
        rig.platform.fullscreenWidthFor = [](int) { return 1920; };
        rig.startUp();
        rig.app().toggleFullscreen();
        EXPECT_EQ(rig.app().getScreenResolution(), 1920) << "full screen runs at the desktop's width";
        if (backToTheWindow) rig.app().toggleFullscreen();
        ASSERT_TRUE(rig.app().savePreferences());
        EXPECT_EQ(rig.store.getInt("Screen Resolution"), 800);

        AppRig next;
        // A new rig has its own preferences file, so the one value under test is carried over by
        // hand.
        next.store.setInt("Screen Resolution", *rig.store.getInt("Screen Resolution"));
        next.startUp();
        const Calls opened = next.log.only({"engine.initIntoOGLView"});
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_THAT(opened[0], testing::HasSubstr("engine.initIntoOGLView 800x600 "));
    }
}

TEST(WindowSize, NeverLargerThanTheDisplayNorOffIt) {
    struct Case {
        std::pair<int, int> display;
        int32_t stored;
        const char* window;  // size and top-left corner of the content
    };
    // A window too large for the display drops to the next smaller size and is centred: 1280x1024
    // on 1920x1080 gives (1920 - 1280) / 2 = 320 and (1080 - 1024) / 2 = 28. On 600x400 even
    // 640x480 is too large, and the negative offsets become 0,0.
    const Case cases[] = {
        {{1920, 1080}, 1280, "1280x1024 at 320,28"},
        {{1366, 768}, 1280, "800x600 at 283,84"},  // 1024 x 768 would leave no room for the title bar
        {{1024, 768}, 1024, "800x600 at 112,84"},
        {{800, 600}, 800, "640x480 at 80,60"},
        {{600, 400}, 800, "640x480 at 0,0"},  // the smallest size there is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        AppRig rig;
        rig.platform.display = c.display;
        rig.store.setInt("Screen Resolution", c.stored);
        rig.startUp();
        const Calls opened = rig.log.only({"engine.initIntoOGLView"});
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_THAT(opened[0], testing::HasSubstr(std::string("engine.initIntoOGLView ") + c.window + " "));
    }

    // A stored place beyond the display's edge comes back onto it.
    AppRig rig;
    rig.platform.display = {1366, 768};
    // The right edge limits X to 1366 - 800 = 566. The stored Y counts upwards from the display's
    // lower edge, so -500 is raised to 0, and the top of the window is then at 768 - 600 = 168.
    rig.store.setInt("Window X", 3000);
    rig.store.setInt("Window Y", -500);
    rig.startUp();
    EXPECT_THAT(rig.log.only({"engine.initIntoOGLView"}).at(0), testing::HasSubstr(" 800x600 at 566,168 "));
}

// Hiding from full screen has to leave it first, so the minimise call comes second and the
// full-screen flag is off afterwards. From a window the minimise call is the only one.
TEST(Hide, FromFullScreenTheWindowComesFirst) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.startUp();
    rig.log.clear();
    rig.app().hide();
    const Calls calls = rig.log.only({"engine.fullscreenToOGLView", "engine.minimizeWindow"});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "engine.minimizeWindow");
    EXPECT_FALSE(rig.app().getFullscreenFlag());

    AppRig windowed;
    windowed.startUp();
    windowed.log.clear();
    windowed.app().hide();
    EXPECT_THAT(windowed.log.lines, testing::ElementsAre("engine.minimizeWindow"));
}

// Hidden from a click, the window goes once the button is let go: taken away under the held
// button, it would come back with the press still counted and lose the next click.
TEST(Hide, FromAClickTheWindowGoesAtTheRelease) {
    AppRig rig;
    rig.startUp();
    rig.log.clear();
    const platform::Event down = mouseEvent(platform::EventKind::MouseDown), up = mouseEvent(platform::EventKind::MouseUp);
    rig.app().sendEvent(&down);
    rig.app().hide();  // as the menu's "Hide" does from the press
    EXPECT_TRUE(rig.log.only({"engine.minimizeWindow"}).empty());
    rig.app().sendEvent(&up);
    EXPECT_EQ(rig.log.only({"engine.minimizeWindow"}).size(), 1u);
    // A second click shows that the postponed hide was used up by the first release and does not
    // minimise the window again.
    rig.app().sendEvent(&down);
    rig.app().sendEvent(&up);
    EXPECT_EQ(rig.log.only({"engine.minimizeWindow"}).size(), 1u) << "once";
}

// The credits open through the menu controller, or through the game controller while a game runs;
// online there is only a beep and no change of menu.
TEST(About, GoesToTheCreditsUnlessOnline) {
    AppRig rig;
    // Takes effect only through a session. None exists until startNetworking, so the first two
    // requests still reach the credits.
    rig.network.online = true;
    rig.startUp();
    rig.log.clear();
    rig.app().presentAboutScreen();
    EXPECT_EQ(rig.log.only({"menu.goToMenu", "game.goToMenu"}), Calls{"menu.goToMenu CreditsMenu"});
    rig.game().running = true;
    rig.log.clear();
    rig.app().presentAboutScreen();
    EXPECT_EQ(rig.log.only({"menu.goToMenu", "game.goToMenu"}), Calls{"game.goToMenu CreditsMenu"});
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    rig.log.clear();
    rig.app().presentAboutScreen();
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("platform.beep"));
}

}  // namespace
}  // namespace app_test
