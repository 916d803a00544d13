// The start-up and shutdown sequences in order, against the recording platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app_fakes.h"

namespace app_test {
namespace {

using ::testing::ElementsAreArray;

// The part of the log that covers loading the sounds. The handleMusic entries come after 1, 8, 7,
// 8 and 7 loads, so the music is serviced while the loading goes on. The start-up test compares
// this list entry by entry, so a sound added, removed or moved in the application has to be
// changed here too, and may shift the handleMusic entries after it.
const std::vector<std::string> kSoundLoads = {
    "sound.loadSound Silence.aif",   "sound.handleMusic",            "sound.loadSound Pellet.aif",
    "sound.loadSound EnemyFire.aif", "sound.loadSound Hit.aif",      "sound.loadSound Homing.aif",
    "sound.loadSound Wave.aif",      "sound.loadSound Tick.aif",     "sound.loadSound Warning.aif",
    "sound.loadSound BangSmall.aif", "sound.handleMusic",            "sound.loadSound BangMedium.aif",
    "sound.loadSound BangBig.aif",   "sound.loadSound Beam.aif",     "sound.loadSound BulletHit.aif",
    "sound.loadSound Click.aif",     "sound.loadSound Missile.aif",  "sound.loadSound Pickup.aif",
    "sound.handleMusic",             "sound.loadSound SaveStation.aif", "sound.loadSound Switch.aif",
    "sound.loadSound Menu.aif",      "sound.loadSound Freeze.aif",   "sound.loadSound Door.aif",
    "sound.loadSound Pen1.aif",      "sound.loadSound Pen2.aif",     "sound.loadSound Pen3.aif",
    "sound.handleMusic",             "sound.loadSound Pen4.aif",     "sound.loadSound Pen5.aif",
    "sound.loadSound Paper1.aif",    "sound.loadSound Paper2.aif",   "sound.loadSound Paper3.aif",
    "sound.loadSound Upgrade.aif",   "sound.loadSound TimeUp.aif",   "sound.handleMusic",
};

// Joins the parts in the order given, so that the shared list of sound loads can stand in the
// middle of a longer expected log.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(StartUp, RunsInOrderInAWindowWithoutNetwork) {
    AppRig rig;
    // The log is compared as a whole, so one extra, missing or swapped call fails the test. The
    // centred origin is (1920 - 800) / 2 = 560 across and (1080 - 600) / 2 = 240 down. The two
    // timers of 0.016667 seconds each fire about 60 times a second.
    rig.startUp();
    // 1920 x 1080 display: the 800 x 600 window centred; stored origins count from the bottom.
    const std::vector<std::string> expected = concat({
        {"platform.initLibraries",
         "engine.initIntoOGLView 800x600 at 560,240 'Zarnok Prime' /res/Data/Project.ZTProject",
         "engine.setSize 800x600", "engine.setAutomatedRenderTimer 0", "engine.setAutomatedHandelingTimer 0",
         "engine.setClearBackgroundFlag 0", "engine.load /res/Data/Scenes/LoadingScreen.ZTScene", "sound.create",
         "menu.create", "menu.setAppDelegate", "menu.setNewVersion -", "menu.setHighscoreURL -",
         "menu.setNewVersionURL -", "menu.fixPaperEdges",
         // The first loading screen.
         "engine.drawSprites [Loading music...]", "engine.swap", "sound.loadMusic Boss.mp3",
         "sound.loadMusic Wasteland.mp3", "sound.loadMusic Factory.mp3", "sound.loadMusic Ice Caves.mp3",
         "sound.loadMusic Volcano.mp3", "sound.loadMusic Forest.mp3", "sound.loadMusic Menu.mp3", "game.create",
         "game.setAppDelegate",
         "sound.handleMusic",  // waiting out the first screen's 240 ticks
         // The second loading screen.
         "engine.load /res/Data/Scenes/LoadingScreen2.ZTScene", "menu.fixPaperEdges",
         "engine.drawSprites [Loading preferences...]", "engine.swap", "menu.loadHighscores",
         "sound.playMusic Menu", "engine.drawSprites [Loading sound...]", "engine.swap"},
        kSoundLoads,
        {// The menus become current.
         "engine.setSize 800x600", "platform.cursorHiddenUntilMouseMoves 0", "platform.cursorVisible 1",
         "menu.mouseUp nil", "engine.resetModelViewMatrix", "engine.drawSprites [ ]", "engine.swap",
         "sound.handleMusic",  // the rest of the start-up's 540 ticks, at most 120
         "platform.addTimer #1 0.016667", "platform.addTimer #2 0.016667", "menu.goToMenu MainMenu",
         "engine.drawSprites [ ]", "engine.swap", "engine.drawSprites [ ]"},
    });
    // ElementsAreArray asks for the same length as well as the same order, so calls logged after
    // the last expected line fail too.
    EXPECT_THAT(rig.log.lines, ElementsAreArray(expected));
    EXPECT_FALSE(rig.app().getStartingUpFlag());
    EXPECT_EQ(rig.app().getCurrentDelegate(), &rig.menu());
    EXPECT_TRUE(rig.app().getActiveFlag());
}

TEST(StartUp, FullScreenTakesTheRateOfTheProcessorAndFallsBackToAModeTheDisplayHas) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.store.setInt("Screen Resolution", 1024);
    // The stored width of 1024 now has no matching display mode, which forces the fallback to 800
    // x 600.
    rig.platform.modes.erase({1024, 768});
    rig.platform.cpuHz = 700'000'000;
    rig.platform.fullscreenWidthFor = [](int w) { return w; };
    rig.startUp();
    EXPECT_EQ(rig.log.lines.at(1), "engine.initFullscreen 800x600 75 /res/Data/Project.ZTProject");
    // The application reports the size it really got, not the 1024 that was stored.
    EXPECT_EQ(rig.app().getScreenResolution(), 800);
    EXPECT_EQ(rig.app().width(), 800);
    EXPECT_EQ(rig.app().height(), 600);
    EXPECT_TRUE(rig.app().getFullscreenFlag());
}

TEST(StartUp, StoredResolutionsBecomeWindowSizes) {
    struct Case {
        int stored;
        const char* window;
    };
    // Widths outside the range are pulled to its ends: 500 becomes 640 x 480 and 2000 becomes 1280
    // x 1024. A width between the usual ones is kept as it is, so 900 gives 900 x 600.
    for (const Case c : {Case{500, "640x480"}, Case{2000, "1280x1024"}, Case{900, "900x600"},
                         Case{1024, "1024x768"}, Case{800, "800x600"}}) {
        AppRig rig;
        rig.store.setInt("Screen Resolution", c.stored);
        rig.startUp();
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a test of the prefix. The space after the size keeps a longer number from matching.
        EXPECT_EQ(rig.log.lines.at(1).rfind(std::string("engine.initIntoOGLView ") + c.window + " ", 0), 0u)
            << c.stored << ": " << rig.log.lines.at(1);
        // std::stoi stops at the "x", so "640x480" gives the expected width 640.
        EXPECT_EQ(rig.app().getScreenResolution(), std::stoi(c.window)) << c.stored;
    }
}

TEST(StartUp, StoredWindowOriginCountsFromTheBottomOfTheDisplay) {
    AppRig rig;
    rig.store.setInt("Window X", 30);
    rig.store.setInt("Window Y", 100);
    rig.startUp();
    // The engine is given the distance from the top: 1080 - 600 - 100 = 380. The horizontal origin
    // needs no conversion.
    EXPECT_EQ(rig.log.lines.at(1),
              "engine.initIntoOGLView 800x600 at 30,380 'Zarnok Prime' /res/Data/Project.ZTProject");
    // Saved again as it was read.
    const auto origin = rig.app().getWindowOrigin();
    // Stops the test when there is no origin, since the next lines dereference it.
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->first, 30);
    EXPECT_EQ(origin->second, 100);
}

TEST(StartUp, WithoutNetworkTheFirstScreenStaysFourSecondsAndTheWholeStartUpSix) {
    AppRig rig;
    const uint32_t t0 = rig.platform.tickCount();
    rig.startUp();
    // The moment the second loading screen is loaded marks the end of the first one. At 60 ticks a
    // second, 240 ticks are the four seconds.
    const uint32_t second = rig.engine().loadTick.at("/res/Data/Scenes/LoadingScreen2.ZTScene") - t0;
    EXPECT_GE(second, 240u);
    EXPECT_LE(second, 241u);
    const uint32_t total = rig.platform.tickCount() - t0;
    // 240 ticks for the first screen and the capped last wait of 120 make 360, which is six
    // seconds. The upper bound leaves room for two ticks of overshoot.
    EXPECT_GE(total, 360u);  // 540 ticks at most, but the last wait is at most 120
    EXPECT_LE(total, 362u);
    EXPECT_EQ(rig.tracker.polls, 0);
}

TEST(StartUp, ATrackerThatAnswersAtOnceEndsEveryPollingLoopAfterOnePoll) {
    AppRig rig;
    rig.network.available = true;
    rig.tracker.answer.entries = {{"$VERSION", "1.0"}};
    rig.startUp();
    // The start-up has four polling loops, and each still polls once before it sees the answer.
    // The next test shows their limits when no answer comes.
    EXPECT_EQ(rig.tracker.polls, 4);
    EXPECT_EQ(rig.log.only({"tracker."}), std::vector<std::string>{"tracker.requestVersion Zarnok"});
    // The request goes out before the first music file is loaded, so the tracker can answer while
    // the loading continues.
    EXPECT_LT(rig.log.indexOf("tracker.requestVersion Zarnok"), rig.log.indexOf("sound.loadMusic Boss.mp3"));
    EXPECT_LT(rig.log.indexOf("engine.drawSprites [Checking version...]"), rig.log.indexOf("menu.mouseUp nil"));
}

TEST(StartUp, ASilentTrackerIsPolledToTheLimitsAndStartUpGoesOn) {
    AppRig rig;
    rig.network.available = true;
    // With this setting the fake tracker gives no answer, so each polling loop runs to its limit.
    rig.tracker.answerOnPoll = 0;
    const uint32_t t0 = rig.platform.tickCount();
    rig.startUp();
    // The limits of the four loops in turn, 250 polls together. The first two, 50 + 70 = 120, come
    // before the second loading screen.
    EXPECT_EQ(rig.tracker.polls, 50 + 70 + 50 + 80);
    // 120 polls of 3 ticks each already outlast the first screen's 240 ticks.
    const uint32_t second = rig.engine().loadTick.at("/res/Data/Scenes/LoadingScreen2.ZTScene") - t0;
    EXPECT_GE(second, 360u);
    EXPECT_LE(second, 400u);
    // The space at the end of the filter leaves out menu.setNewVersionURL. What remains is the
    // call that clears the version when the menu is made, so nothing was announced.
    EXPECT_EQ(rig.log.only({"menu.setNewVersion "}), std::vector<std::string>{"menu.setNewVersion -"});
    EXPECT_EQ(rig.app().getCurrentDelegate(), &rig.menu());
}

TEST(StartUp, WithoutANetworkTheTrackerIsNotAsked) {
    AppRig rig;
    rig.network.available = false;
    rig.startUp();
    EXPECT_TRUE(rig.log.only({"tracker."}).empty());
    EXPECT_FALSE(rig.log.contains("engine.drawSprites [Checking version...]"));
}

TEST(StartUp, OnlyANewerVersionIsAnnounced) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> answer;
        std::vector<std::string> expected;
    };
    // Neither 1.0 nor 0.9 is announced, while 1.0.1, 1.10 and a bare 2 are. Addresses are passed
    // on even without a version, and they reach the menu before the version does. The last case
    // sends 302 characters and expects 255: the "1." and 253 nines, so an overlong version is cut
    // and still announced.
    const Case cases[] = {
        {{{"$VERSION", "1.0"}}, {}},
        {{{"$VERSION", "0.9"}}, {}},
        {{{"$VERSION", "1.0.1"}}, {"menu.setNewVersion 1.0.1"}},
        {{{"$VERSION", "1.10"}}, {"menu.setNewVersion 1.10"}},
        {{{"$VERSION", "2"}, {"$URL$DOWNLOAD", "http://d"}, {"$URL$HIGHSCORES", "http://h"}},
         {"menu.setNewVersionURL http://d", "menu.setHighscoreURL http://h", "menu.setNewVersion 2"}},
        {{{"$URL$DOWNLOAD", "http://d"}}, {"menu.setNewVersionURL http://d"}},  // no "$VERSION": nothing new
        {{{"$VERSION", "1." + std::string(300, '9')}}, {"menu.setNewVersion 1." + std::string(253, '9')}},
    };
    for (const Case& c : cases) {
        AppRig rig;
        rig.network.available = true;
        rig.tracker.answer.entries = c.answer;
        rig.startUp();
        std::vector<std::string> announced;
        // The first filter also matches menu.setNewVersionURL. Lines ending in "-" are the
        // clearing calls made when the menu is created, and are dropped so that just what the
        // tracker's answer caused is compared.
        for (const std::string& l : rig.log.only({"menu.setNewVersion", "menu.setHighscoreURL"}))
            if (l.back() != '-') announced.push_back(l);
        EXPECT_EQ(announced, c.expected) << c.answer.front().second.substr(0, 10);
    }
}

TEST(StartUp, SecureKeyboardEntryOpensTheKeysWarningInstead) {
    AppRig rig;
    rig.platform.secureInput = true;
    rig.startUp();
    // The list holds a single entry, so the warning replaces the main menu and is not merely shown
    // before it.
    EXPECT_EQ(rig.log.only({"menu.goToMenu"}), std::vector<std::string>{"menu.goToMenu KeysWarningMessage"});
}

TEST(StartUp, MenuMusicStaysOffWhenMutedInMenus) {
    AppRig rig;
    rig.store.setInt("Mute music in menus flag", 1);
    rig.startUp();
    EXPECT_FALSE(rig.log.contains("sound.playMusic Menu"));
}

TEST(StartUp, RaisesTheSystemVolumeAndShutdownRestoresIt) {
    AppRig rig;
    rig.store.setInt("Change System Volume", 1);
    // A full run is needed here, because the volume is put back in the shutdown and startUp()
    // alone would not reach it.
    rig.run();
    const auto volume = rig.log.only({"sound.create", "sound.getDeviceVolume", "sound.setDeviceVolume", "sound.exit"});
    // The old volume has to be read before it is raised to 255, or there would be nothing to
    // restore. The 180 that was read goes back to the device before sound.exit.
    EXPECT_EQ(volume, (std::vector<std::string>{"sound.create", "sound.getDeviceVolume", "sound.setDeviceVolume 255",
                                                "sound.setDeviceVolume 180", "sound.exit"}));
    EXPECT_EQ(rig.app().getSavedSystemVolume(), 180);
}

TEST(StartUp, NoWindowAtAllEndsTheRunWithAReport) {
    AppRig rig;
    rig.platform.engineCanBeMade = false;
    // A failed start shows in the exit code as well as in the report. The sound is not created
    // either, so the start-up stops at the missing window.
    EXPECT_NE(rig.run(), 0);
    EXPECT_TRUE(rig.log.contains("platform.report The game window could not be opened: no display"));
    EXPECT_FALSE(rig.log.contains("platform.runMainLoop"));
    EXPECT_FALSE(rig.log.contains("sound.create"));
}

TEST(StartUp, ABrokenInstallationIsReportedAndEndsTheRunWithTheWindowClosed) {
    AppRig rig;
    // A fault set here makes the check of the installation fail with this text, without any real
    // files being involved.
    rig.installationFault = "The game cannot start: \"Data/Scenes/MainMenu.ZTScene\" is missing in its resources folder /res.";
    EXPECT_NE(rig.run(), 0);
    const std::string text = *rig.installationFault;
    EXPECT_TRUE(rig.log.contains("platform.report " + text));
    EXPECT_TRUE(rig.log.contains("engine.showStartupMessage " + text));
    // The message is shown in the game's own window, so it must come before the window is closed,
    // and the window is closed before the engine goes.
    EXPECT_LT(rig.log.indexOf("engine.showStartupMessage " + text), rig.log.indexOf("engine.closeWindow"));
    EXPECT_LT(rig.log.indexOf("engine.closeWindow"), rig.log.indexOf("engine.destroyed"));
    // It stops before anything waits on the missing files, and saves nothing.
    EXPECT_FALSE(rig.log.contains("engine.load /res/Data/Scenes/LoadingScreen.ZTScene"));
    EXPECT_FALSE(rig.log.contains("sound.create"));
    EXPECT_FALSE(rig.log.contains("platform.runMainLoop"));
    EXPECT_FALSE(rig.log.contains("menu.saveHighscores"));
    EXPECT_EQ(rig.app().getSpriteEngine(), nullptr);
}

TEST(StartUp, ADamagedPreferencesFileIsReportedWithTheNameOfItsCopy) {
    AppRig rig;
    // The text breaks off inside a key, so it cannot be parsed as a property list. It is written
    // after the rig was made, which is why the next line loads it explicitly.
    testing_support::writeFileBytes(rig.store.path(), "<plist><dict><key>cut");
    ASSERT_EQ(rig.store.load(), platform::Preferences::LoadState::SetAside);
    rig.run();
    // The copy's name is the file's full path with ".damaged" added, so the player can find the
    // old settings.
    EXPECT_TRUE(rig.log.contains("platform.report The preferences file " + rig.store.path() + " was damaged; it was kept as " +
                                 rig.store.path() + ".damaged and the defaults are used."));
}

TEST(Shutdown, PreferencesThatCouldNotBeReadAreNotSavedAndTheMessageSaysSo) {
    AppRig rig;
    // A folder at the path of the file makes reading fail without relying on file permissions.
    std::filesystem::create_directories(rig.store.path());  // no file can be read there
    ASSERT_EQ(rig.store.load(), platform::Preferences::LoadState::Unreadable);
    rig.run();
    EXPECT_TRUE(rig.log.contains("platform.report The preferences were not saved: " + rig.store.path() +
                                 " could not be read, and is left as it is."));
    // This second message would mean that a save had been tried and had failed. After an
    // unreadable load no save may be tried, because it could replace settings that still exist.
    EXPECT_FALSE(rig.log.contains("platform.report The preferences could not be written to " + rig.store.path() + "."));
}

// ---- Quitting and the shutdown ----

// A quit while the loading screens are up ends the start-up at its next step, wherever it is:
// the menus never come, the main loop never runs, what was made is shut down, and the
// preferences are saved only when they had been loaded.
TEST(Shutdown, AQuitDuringStartUpEndsItAtItsNextStep) {
    struct Case {
        const char* arrivesAfter;  // the log line after which the quit is queued; "": before the start
        const char* neverSeen;     // a step that would have followed
        bool preferencesLoaded;
    };
    // The cases follow the order of the start-up. From menu.loadHighscores on, the preferences
    // count as loaded and the shutdown saves them; before that, saving could overwrite the stored
    // settings with values never read from them.
    const Case cases[] = {
        {"", "engine.load /res/Data/Scenes/LoadingScreen.ZTScene", false},
        {"sound.loadMusic Factory.mp3", "sound.loadMusic Volcano.mp3", false},
        {"game.setAppDelegate", "engine.load /res/Data/Scenes/LoadingScreen2.ZTScene", false},
        {"menu.loadHighscores", "sound.loadSound Pellet.aif", true},
        {"sound.loadSound Door.aif", "sound.loadSound Pen2.aif", true},
        {"engine.drawSprites [ ]", "menu.goToMenu MainMenu", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.arrivesAfter ? c.arrivesAfter : "before the start");
        AppRig rig;
        rig.platform.mainLoopTurns = 5;
        if (!*c.arrivesAfter) rig.platform.queue(plainEvent(platform::EventKind::Quit));
        // Called for each line as it is logged, so the quit enters the queue in the middle of the
        // start-up, at exactly the chosen step.
        rig.log.onAdd = [&rig, &c](const std::string& line) {
            if (line == c.arrivesAfter) rig.platform.queue(plainEvent(platform::EventKind::Quit));
        };
        // A quit by the player is a normal end, so the run returns 0 here, unlike a start that
        // failed.
        EXPECT_EQ(rig.run(), 0);
        rig.log.onAdd = nullptr;
        EXPECT_FALSE(rig.log.contains(c.neverSeen));
        EXPECT_FALSE(rig.log.contains("menu.goToMenu MainMenu"));
        EXPECT_FALSE(rig.log.contains("platform.runMainLoop"));
        EXPECT_TRUE(rig.log.contains("platform.requestQuit"));
        EXPECT_TRUE(rig.log.contains("engine.destroyed"));
        EXPECT_EQ(rig.log.contains("menu.saveHighscores"), c.preferencesLoaded);
        EXPECT_FALSE(rig.app().getStartingUpFlag());
        EXPECT_EQ(rig.app().getCurrentDelegate(), nullptr);
        EXPECT_TRUE(rig.app().isQuitting());
    }
}

TEST(Shutdown, AQuitAfterTheStartUpShutsDownInOrder) {
    AppRig rig;
    rig.platform.eachTurn = [&](int turn) {
        if (turn == 0) {
            // With a session open and its timer running, the shutdown has more to release than
            // after a plain start.
            ASSERT_TRUE(rig.app().startNetworking("Ace"));
            rig.platform.queue(plainEvent(platform::EventKind::Quit));
        }
    };
    rig.platform.mainLoopTurns = 5;
    EXPECT_EQ(rig.run(), 0);
    EXPECT_TRUE(rig.platform.events.empty());
    const size_t loop = rig.log.indexOf("platform.runMainLoop");
    // The position is used as an iterator offset below, so a log without this line has to stop the
    // test here.
    ASSERT_LT(loop, rig.log.lines.size());
    // Looks at the lines before the loop alone: nothing may have asked to quit during the
    // start-up.
    EXPECT_FALSE(std::count(rig.log.lines.begin(), rig.log.lines.begin() + loop, "platform.requestQuit"));
    const std::vector<std::string> after(rig.log.lines.begin() + loop, rig.log.lines.end());
    // The order matters in several places. The network's timer and session go first, then the two
    // timers from the start-up, so none fires into something already released. The highscores are
    // saved while the menu still exists, and the engine is destroyed last, after the game and the
    // menu.
    const std::vector<std::string> expected = {
        "platform.runMainLoop",
        "platform.addTimer #3 0.062500",
        "network.createSession",
        "session.setAppDelegate",
        "session.setPlayerName Ace",
        "session.host",
        // The quit: no delegate any more, the loop ends.
        "engine.setSize 800x600",
        "platform.cursorVisible 1",
        "platform.requestQuit",
        "platform.mainLoopEnded",
        // The shutdown.
        "platform.cancelTimer #3",
        "session.released",
        "menu.releaseVesker",
        "platform.cursorVisible 1",
        "platform.cancelTimer #1",
        "platform.cancelTimer #2",
        "menu.saveHighscores",
        "sound.exit",
        "sound.destroyed",
        "engine.exit",
        "engine.closeWindow",
        "game.destroyed",
        "menu.destroyed",
        "engine.destroyed",
    };
    EXPECT_THAT(after, ElementsAreArray(expected));
    EXPECT_EQ(rig.app().getCurrentDelegate(), nullptr);
    EXPECT_TRUE(rig.app().isQuitting());
}

TEST(Shutdown, InFullScreenNoWindowIsClosed) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.run();
    EXPECT_TRUE(rig.log.contains("engine.exit"));
    // The engine is still shut down, but in full screen there is no window to close.
    EXPECT_FALSE(rig.log.contains("engine.closeWindow"));
}

TEST(Shutdown, AQuitPumpedInsideABlockingSequenceWaitsUntilItHasReturned) {
    AppRig rig;
    rig.platform.eachTurn = [&](int turn) {
        if (turn != 0) return;
        // Runs from within the menu's handling, so the quit is taken while code of a delegate is
        // still on the call stack.
        rig.menu().onHandle = [&] {
            rig.menu().onHandle = nullptr;
            rig.platform.queue(plainEvent(platform::EventKind::Quit));
            // A blocking sequence pumping one event at a time, as the controllers' waits do.
            for (int i = 0; i < 3; ++i) rig.app().sendEvent(nullptr);
            // The quit has been accepted, but the engine must stay alive because the sequence that
            // pumped the event could still use it.
            EXPECT_TRUE(rig.app().isQuitting());
            EXPECT_NE(rig.app().getSpriteEngine(), nullptr);
            EXPECT_FALSE(rig.log.contains("engine.exit"));
            // Marks the return in the log, so that the checks after the run can place it between
            // the request to quit and the shutdown.
            rig.log.add("sequence.returns");
        };
    };
    rig.run();
    const size_t returned = rig.log.indexOf("sequence.returns");
    EXPECT_LT(rig.log.indexOf("platform.requestQuit"), returned);
    EXPECT_LT(returned, rig.log.indexOf("engine.exit"));
    // Events were pumped again after the quit, and still the shutdown may run just once.
    EXPECT_EQ(std::count(rig.log.lines.begin(), rig.log.lines.end(), "engine.exit"), 1);
    EXPECT_FALSE(rig.log.contains("menu.render"));  // nothing reached a delegate after the quit
}

// A whole run on the recording platform with stand-in controllers, on that preferences file.
void runOnStandIns(const std::string& file) {
    // The fake platform needs a log, but nobody reads it here: the run is judged by its exit code
    // and by the file it leaves.
    Log log;
    FakePlatform platform(log);
    AbsentControllerFactory controllers;
    NoNetworkServices network;
    platform::Preferences store(file);
    // Made last and so destroyed first, while the objects handed to it still exist.
    GameApplication app({platform, controllers, network, store, "/res", nullptr});  // no installation to check
    EXPECT_EQ(app.run(), 0);
}

TEST(Shutdown, PreferencesHandedToStandInControllersAreSavedUnchanged) {
    testing_support::TempDir dir;
    const std::string file = dir.file("prefs.plist");
    {
        // This store lives in its own block and is gone before the run. The run and the check each
        // open the file anew, so the values compared have been through the disk.
        platform::Preferences store(file);
        store.setDouble("Turn Sensitivity", 0.37);
        store.setInt("Fire key", 12);
        store.setString("Network Name", "Ace");
        store.setInt("Bestiary", 5);
        store.setInt("Saved game list offset", 7);
        store.setInt("High #1 Score", 9000);
        store.setInt("Screen Resolution", 1024);
        ASSERT_TRUE(store.synchronize());
    }
    runOnStandIns(file);

    const platform::Preferences saved(file);
    EXPECT_DOUBLE_EQ(saved.getDouble("Turn Sensitivity").value_or(0), 0.37);
    EXPECT_EQ(saved.getInt("Fire key"), 12);
    EXPECT_EQ(saved.getString("Network Name"), "Ace");
    EXPECT_EQ(saved.getInt("Bestiary"), 5);
    EXPECT_EQ(saved.getInt("Saved game list offset"), 7);
    EXPECT_EQ(saved.getInt("High #1 Score"), 9000);
    EXPECT_EQ(saved.getInt("Screen Resolution"), 1024);
    // Never set above, so its presence shows that the save also writes settings that were missing,
    // with their defaults.
    EXPECT_EQ(saved.getInt("Fullscreen"), 0);
}

// The network's settings are in the file after the first save, with their defaults, so that a
// player who opens it finds them; a value set there stays.
TEST(Shutdown, TheNetworkSettingsAreWrittenWithTheirDefaultsWhenMissing) {
    // The first pass starts without a file, so both settings must come from the run. The second
    // stores a tracker of its own, which has to survive while the missing gateway is still added.
    for (const bool named : {false, true}) {
        testing_support::TempDir dir;
        const std::string file = dir.file("prefs.plist");
        if (named) {
            platform::Preferences store(file);
            store.setString("Tracker Server", "127.0.0.1:9000");
            ASSERT_TRUE(store.synchronize());
        }
        runOnStandIns(file);
        const platform::Preferences saved(file);
        EXPECT_EQ(saved.getString("Tracker Server"), named ? "127.0.0.1:9000" : "tracker.invalid:42024");
        EXPECT_EQ(saved.getString("Router Gateway"), "");
    }
}

}  // namespace
}  // namespace app_test
