// The harness itself: runs repeat exactly at every rate, a new game takes its fixed frames, a
// quit ends a blocking sequence, and a failure says where it happened.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "game/game_roles.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

// "The Wasteland" with a start marker and a turret; the map markers come with the area.
void arena(Scenario& s) {
    SpriteListRecord start = Scenario::sprite(30, "Game Start", 40, 60);
    // The scripts in the tests below are attached by this name, so it has to stay the same as the
    // one passed to runScript.
    SpriteListRecord turret = Scenario::sprite(200, "Turret", 300, -200);
    s.level("The Wasteland", {start, turret});
}

// A turret firing enemy shots every 30 ticks.
std::vector<_structTagCommand> turretScript() {
    std::vector<_structTagCommand> commands;
    // Twenty shots in all, at 10, 40, 70 and so on up to 580.
    for (int32_t t = 10; t < 600; t += 30) {
        _structTagCommand c;
        c.command = game::kCommandFire;
        c.time = t;
        c.intValue = game::kTypeEnemyShot;
        c.value1 = 2;
        commands.push_back(c);
    }
    return commands;
}

// Each key is released before the next step, so the turn is made without thrust and the last 200
// ticks run with no key held.
void flyAround(Scenario& s) {
    s.step("new game").newGame();
    s.step("turret").runScript("Turret", turretScript());
    s.step("fly").hold("Forward").tick(60).release("Forward");
    s.step("turn").hold("Left").tick(30).release("Left");
    s.step("drift").tick(200);
}

TEST(Scenario, OneRunTwiceSeesTheSameAtEveryRate) {
    for (const int rate : {60, 85}) {
        Scenario a({.rate = rate}), b({.rate = rate});
        // The first run is played to its end before the second starts, though both objects are
        // alive, so state leaking from one into the other would show up as a difference.
        for (Scenario* s : {&a, &b}) {
            arena(*s);
            s->start();
            flyAround(*s);
        }
        EXPECT_EQ(Scenario::compareRuns(a, b), "") << rate << " Hz";
        EXPECT_EQ(a.heard(), b.heard()) << rate << " Hz";
        EXPECT_EQ(a.records().size(), 5u) << "start, new game and three steps of play";
        EXPECT_TRUE(a.game().gameRunningFlag) << rate << " Hz";
    }
}

TEST(Scenario, ANewGameTakesItsFramesAndTheTurretFiresAlikeWithoutACatchUpBurst) {
    std::vector<std::vector<std::string>> fireLogs;
    std::vector<int> seen;
    for (int run = 0; run < 2; ++run) {
        Scenario s({.rate = 60});
        arena(s);
        s.start();
        const int framesBefore = s.frames();
        const uint32_t ticksBefore = s.systemTicks();
        s.step("new game").newGame();
        // newGame() blocks and pumps these 120 frames itself before it returns.
        EXPECT_EQ(s.frames() - framesBefore, 20 + 100) << "the page turn and the intro";
        EXPECT_GE(s.systemTicks() - ticksBefore, 120u);
        ASSERT_TRUE(s.game().gameRunningFlag);
        EXPECT_EQ(s.game().savedFlags[71], 1);

        s.step("turret").runScript("Turret", turretScript());
        // Read after the intro, so the counts below cover play alone.
        const int32_t engineBefore = s.engine().getZTTicks();
        s.step("first tick").tick(1);
        // One tick at 60 Hz is worth 85 / 60, about 1.4 engine ticks, so 1 or 2 are due; making up
        // for the 120 intro frames would add about 170.
        EXPECT_LE(s.engine().getZTTicks() - engineBefore, 2) << "no catch-up burst after the intro";
        s.step("play").tick(599);
        const int32_t played = s.engine().getZTTicks() - engineBefore;
        // The single tick and the 599 make 600, ten seconds at 60 Hz, which is 850 engine ticks;
        // the margin of 3 absorbs rounding.
        EXPECT_NEAR(played, 600 * 85 / 60, 3) << "the engine clock keeps pace with real time";

        fireLogs.push_back(s.sounds("EnemyFire"));
        seen.push_back(s.seenMapCells());
    }
    // Two silent runs would also compare equal, so the log must hold something first.
    EXPECT_FALSE(fireLogs[0].empty());
    EXPECT_EQ(fireLogs[0], fireLogs[1]);
    EXPECT_GT(seen[0], 0) << "the ship sees the cells around it";
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(Scenario, AQuitQueuedDuringTheIntroEndsTheRunWithinAFrame) {
    Scenario s;
    arena(s);
    s.start();
    const int framesBefore = s.frames();
    bool queued = false;
    int framesAtQuit = 0;
    // newGame() does not return until the sequence ends, so the quit has to come from inside the
    // pump. Frame 40 lies past the 20 of the page turn, and the flag keeps later pumps from
    // queueing a second quit.
    s.onPump([&] {
        if (!queued && s.frames() - framesBefore >= 40) {
            queued = true;
            framesAtQuit = s.frames();
            s.queueQuit();
        }
    });
    s.step("new game").newGame();
    EXPECT_TRUE(queued);
    EXPECT_TRUE(s.app().isQuitting());
    EXPECT_TRUE(s.quitRequested());
    EXPECT_LE(s.frames() - framesAtQuit, 1);
    const uint32_t ticks = s.systemTicks();
    s.tick(100);
    EXPECT_EQ(s.systemTicks(), ticks) << "nothing runs after the quit";
}

TEST(Scenario, TheMenusAreClickedByCaptionAndThePreferencesProbed) {
    Scenario s;
    s.start();
    EXPECT_EQ(s.currentMenu(), "MainMenu");
    ASSERT_TRUE(s.clickCaption("Play"));
    EXPECT_EQ(s.currentMenu(), "KVRPlayMenu");
    EXPECT_FALSE(s.clickCaption("No such button"));
    s.game().setKey("Fire", 12);
    EXPECT_TRUE(s.app().savePreferences());
    EXPECT_EQ(s.preferences().getInt("Fire key"), 12);
}

TEST(Scenario, AFailureNamesTheStepTheTickAndTheDifference) {
    Scenario a, b;
    for (Scenario* s : {&a, &b}) {
        arena(*s);
        s->start();
        s->step("new game").newGame();
    }
    // Both runs use the same step name and tick count and differ only in the held key, so the
    // first difference must come from the ship's motion.
    a.step("fly").hold("Forward").tick(40);
    b.step("fly").tick(40);
    const std::string difference = Scenario::compareRuns(a, b);
    EXPECT_NE(difference.find("step \"fly\""), std::string::npos) << difference;
    EXPECT_NE(difference.find("at system tick"), std::string::npos) << difference;
    EXPECT_NE(difference.find("ship:"), std::string::npos) << difference;

    // The macro swallows the expected failure and passes only if exactly one is raised with this
    // text in it; the step is still the last one named on this run.
    EXPECT_NONFATAL_FAILURE(a.check(a.game().p1Data.playerShield > 1000, "an impossible shield"),
                            "step \"fly\" at system tick");
    EXPECT_NONFATAL_FAILURE(a.check(false, "anything"), "digest:");
}

}  // namespace
}  // namespace scenario
