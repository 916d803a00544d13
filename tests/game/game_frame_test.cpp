// The frame step of play on a hand-moved clock: map cells, the game second and its shield
// warning, the clocks, the script sounds, the catch-up, the camera and the blocking wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "game/game_roles.h"
#include "net/network_packet.h"
#include "game_fixture.h"

namespace game_test {
namespace {

// Steps the gameplay controller through single frames or runs of engine ticks and checks what each
// step leaves behind: game fields, sprites, recorded sounds and logged calls to the app. Most
// tests start a round with runningSolo, overwrite the few fields that matter, move time with frame
// or runTicks and then compare. The table tests run several cases on one fixture, so flags,
// sprites and recorded sounds carry over unless a case resets them or measures a difference. Two
// test doubles are plugged in through the app: a sound sink that looks at the engine while a sound
// plays, and a session that records what the step asks of it.
class FrameStep : public GameFixture {
protected:
    // One game second from now: the frame steps of 86 ticks.
    void oneGameSecond(int32_t rate = 85) { runTicks(86, rate); }
};

// The table probes both sides of each limit: a distance of 449 or 349 counts and 450 or 350 does
// not, in either direction. The id limits are exclusive as well: 1000 and 3500 are ignored, while
// 1001 and 3499 set the entries 1 and 2499.
TEST_F(FrameStep, AMapMarkerIsSeenWithin450By350OfTheShipAndOnlyWithALinkId) {
    struct Case {
        double dx, dy;
        int32_t extra2;
        bool seen;
    } cases[] = {
        {449, 0, 1200, true},   {450, 0, 1200, false},  {-449, 0, 1200, true}, {-450, 0, 1200, false},
        {0, 349, 1200, true},   {0, 350, 1200, false},  {0, -349, 1200, true}, {0, -350, 1200, false},
        {0, 0, 1000, false},    {0, 0, 1001, true},     {0, 0, 3499, true},    {0, 0, 3500, false},
    };
    for (const Case& c : cases) {
        // Flags and sprites outlive a case in the shared fixture. An entry left set by the
        // previous case would spoil the sum below, which has to be exactly 1 or 0.
        game.savedFlags.fill(0);
        engine.killSpriteList(engine.getSpriteList());
        engine.disposeOfDeadSprites();
        runningSolo(1000, 1000);
        ZTEngine::SpriteRef marker = sprite(game::kTypeMapMarker, 1000 + c.dx, 1000 + c.dy);
        marker->setExtra2(c.extra2);
        frame(12);
        const int32_t entry = c.extra2 - 1000;
        // The range is tested before the array is read: id 3500 gives entry 2500, one past the
        // last valid one, and counts as not marked.
        const bool marked = entry >= 0 && entry < 2500 && game.savedFlags[entry] == 1;
        EXPECT_EQ(marked, c.seen) << c.dx << "," << c.dy << " id " << c.extra2;
        const bool vanishing = marker->getScript() && marker->getScript()->getNumber() == game::kScriptVanish;
        EXPECT_EQ(vanishing, c.seen) << c.dx << "," << c.dy << " id " << c.extra2;
        int32_t set = 0;
        for (int32_t v : game.savedFlags) set += v;
        EXPECT_EQ(set, c.seen ? 1 : 0) << "nothing else is marked";
    }
}

// Pins the exact tick: after 85 ticks nothing has happened, and the 86th raises the counter. The
// tick of that second is stored in lastGameSecondTick, from which the next one is measured.
TEST_F(FrameStep, TheGameSecondComesAfter86TicksNot85) {
    runningSolo();
    runTicks(85);
    EXPECT_EQ(game.gameSeconds, 0);
    EXPECT_EQ(app.count("cursor"), 0);
    runTicks(1);
    EXPECT_EQ(game.gameSeconds, 1);
    EXPECT_EQ(game.lastGameSecondTick, engine.getZTTicks());
    EXPECT_EQ(app.count("cursor"), 1) << "in a window the cursor hides until the mouse moves";

    // The log keeps its entries, so a count that is still 1 after another full second means that
    // no further cursor call was made.
    app.window = false;
    oneGameSecond();
    EXPECT_EQ(game.gameSeconds, 2);
    EXPECT_EQ(app.count("cursor"), 1) << "full screen has no cursor to hide";
}

// The upgrade flag moves the warning limit: a shield of 30 warns with it and stays silent without
// it, while 24 warns even without it. With two players each ship is judged by itself and the pan
// tells them apart, 0.0 for the first and 1.0 for the second, against 0.5 in a solo game.
TEST_F(FrameStep, TheLowShieldWarningDependsOnTheFirstShieldUpgrade) {
    struct Case {
        bool twoPlayer;
        int32_t shield1;
        bool shields1;
        int32_t shield2;
        std::vector<SoundRequest> warnings;
    } cases[] = {
        {false, 30, false, 100, {}},
        {false, 30, true, 100, {{SoundRequest::sound, "Warning", 0.5}}},
        {false, 50, true, 100, {}},
        {false, 24, false, 100, {{SoundRequest::sound, "Warning", 0.5}}},
        {false, 0, true, 100, {}},  // dead ships do not warn
        {true, 20, false, 49, {{SoundRequest::sound, "Warning", 0.0}, {SoundRequest::sound, "Warning", 1.0}}},
        {true, 100, false, 50, {}},
        {true, 100, false, -5, {}},
    };
    for (const Case& c : cases) {
        app.sound.requests.clear();
        runningSolo();
        game.twoPlayerMode = c.twoPlayer;
        // A solo case has to clear the second ship again, because the case before it may have left
        // one.
        game.Player2 = c.twoPlayer ? sprite(27, 500, 300) : nullptr;
        game.p1Data.playerShield = c.shield1;
        game.p1Data.hasShields1 = c.shields1;
        game.p2Data.playerShield = c.shield2;
        oneGameSecond();
        // Other sounds can fall into the same second, such as the bang of a ship whose shield is
        // 0, so just the warnings are compared, with their pans and in their order.
        std::vector<SoundRequest> warnings;
        for (const SoundRequest& r : app.sound.requests)
            if (r.name == "Warning") warnings.push_back(r);
        EXPECT_EQ(warnings, c.warnings) << c.shield1 << " " << c.shields1 << " " << c.shield2;
        // Matters for the last case, where the second shield starts at -5; the step has to store
        // the raised value as well as stay silent.
        EXPECT_GE(game.p2Data.playerShield, 0) << "a negative shield is raised to 0";
    }
}

// The shield text is refreshed when the warning comes and once again 40 ticks later, at
// every refresh rate, so that it blinks once a game second.
TEST_F(FrameStep, TheRefreshAfterAWarningComesOnceAtEveryRate) {
    for (const int32_t rate : {60, 75, 85}) {
        runningSolo();
        game.p1Data.playerShield = 20;
        runTicks(86, rate);  // the first warning
        // The measurement below starts at the warning, so the test stops here if the warning did
        // not come on the game second itself.
        ASSERT_EQ(game.lastWarningTick, game.lastGameSecondTick);
        const int32_t warnedAt = game.lastWarningTick;
        const int32_t before = game.overlayRefreshes;
        int32_t refreshedAt = -1;
        // The window closes after about 80 ticks, before the next game second at 86 brings another
        // warning with its own refresh. As `before` is read after the first refresh, the one
        // counted here is the later one.
        while (engine.getZTTicks() - warnedAt < 80) {
            const int32_t count = game.overlayRefreshes;
            runTicks(1, rate);
            // Keeps just the first refresh. If none comes, refreshedAt stays -1 and the lower
            // bound below fails too.
            if (game.overlayRefreshes != count && refreshedAt < 0) refreshedAt = engine.getZTTicks();
        }
        EXPECT_EQ(game.overlayRefreshes - before, 1) << rate << " Hz";
        EXPECT_GE(refreshedAt - warnedAt, 40) << rate << " Hz";
        // One tick of slack is needed because below 85 Hz a frame can cover more than one tick: at
        // 60 Hz it lasts about 1.4 ticks, so the step may first look at tick 41.
        EXPECT_LE(refreshedAt - warnedAt, 41) << rate << " Hz";
    }
}

// The sound depends on the value after the count: 0:11 becomes 0:10 and ticks, while 2:30 becomes
// 2:29 in silence. At 1:00 a minute is borrowed, giving 0:59. The step from 0:01 to 0:00 still
// ticks before the end is announced, and a clock already at 0:00 stays there without ending the
// match again.
TEST_F(FrameStep, TheMatchClockTicksInItsLastTenSecondsAndEndsAtZero) {
    struct Case {
        int32_t minutes, seconds;
        int32_t minutesAfter, secondsAfter;
        std::vector<std::string> sounds;
    } cases[] = {
        {1, 0, 0, 59, {}},
        {0, 11, 0, 10, {"Tick"}},
        {0, 1, 0, 0, {"Tick", "TimeUp", "Menu"}},  // then the aftermath's scene
        {2, 30, 2, 29, {}},
        {0, 0, 0, 0, {}},  // no time left: nothing counts
    };
    for (const Case& c : cases) {
        app.sound.requests.clear();
        runningSolo();
        // Full shields on both ships keep the low-shield warning and a game over out of the sound
        // list, which is compared as a whole.
        game.p1Data.playerShield = 100;
        game.twoPlayerMode = true;
        game.Player2 = sprite(27, 500, 300);
        game.p2Data.playerShield = 100;
        game.matchMinutes = c.minutes;
        game.matchSeconds = c.seconds;
        oneGameSecond();
        EXPECT_EQ(game.matchMinutes, c.minutesAfter) << c.minutes << ":" << c.seconds;
        EXPECT_EQ(game.matchSeconds, c.secondsAfter) << c.minutes << ":" << c.seconds;
        EXPECT_EQ(sounds(), c.sounds) << c.minutes << ":" << c.seconds;
    }
}

TEST_F(FrameStep, ACustomLevelCountsDownOnlyWithATimeLimit) {
    runningSolo();
    game.customMode = true;
    // Seconds of -1 stand for a level without a limit. Over 300 ticks, more than three game
    // seconds, the value has to stay -1 and must not be counted down or taken for a time that has
    // run out.
    game.matchMinutes = 0;
    game.matchSeconds = -1;
    runTicks(300);
    EXPECT_EQ(game.matchSeconds, -1);
    EXPECT_TRUE(sounds().empty());

    // With a limit its end makes the ship invisible for the time-out scene.
    game.matchSeconds = 1;
    // The countdown measures from this tick, so setting it to now makes the one remaining second
    // end exactly one game second later, whatever the 300 ticks before did to it.
    game.matchLastSecondTicks = engine.getZTTicks();
    oneGameSecond();
    EXPECT_EQ(game.matchSeconds, 0);
    ASSERT_FALSE(sounds().empty());
    EXPECT_EQ(sounds().front(), "Tick") << "then the time-out scene's own sound";
    EXPECT_EQ(game.Player->getColorAlpha(), 0);

    // A solo game has no countdown at all.
    runningSolo();
    game.customMode = false;
    // The solo clock is given 30 seconds and a fresh start tick, so that customMode being off is
    // what keeps it from counting.
    game.matchSeconds = 30;
    game.matchLastSecondTicks = engine.getZTTicks();
    oneGameSecond();
    EXPECT_EQ(game.matchSeconds, 30);
}

// A level won within its time limit shows as much time gone on its clock as its best time
// records: neither counts the second it was won in.
TEST_F(FrameStep, AWonLevelsClockAndPlayTimeAgree) {
    runningSolo();
    game.customMode = true;
    game.customQuestType = 2;
    game.customQuestFinished = false;
    game.matchMinutes = 1;
    game.matchSeconds = 0;
    game.gameSeconds = 0;
    // Five whole seconds are played before the goal is marked as reached. The two seconds run
    // after it must show on neither clock, or the counts below would come out higher than 5.
    runTicks(86 * 5);
    game.customQuestFinished = true;  // the goal reached
    runTicks(86 * 2);
    EXPECT_EQ(game.gameSeconds, 5);
    // Turns the countdown back into time played: it began at 60 seconds and stands at 0:55, so 60
    // - 55 = 5, the same as gameSeconds.
    EXPECT_EQ(60 - (game.matchMinutes * 60 + game.matchSeconds), 5) << "0:55 left";
}

TEST_F(FrameStep, TheRaceClockCountsUp) {
    runningSolo();
    // The race uses the same matchSeconds field as the countdown; this flag reverses its
    // direction, so 0 is a start here and not an end.
    game.racingGameFlag = true;
    game.matchSeconds = 0;
    runTicks(86 * 3);
    EXPECT_EQ(game.matchSeconds, 3);
}

// The clocks of seconds keep pace with the engine clock however its frames come: late frames,
// and a network match catching up on its engine clock after it was held up, leave each clock
// where frames on time leave it for the same ticks, so that both sides of a match show one clock.
TEST_F(FrameStep, TheClocksLoseNoSecondToLateFramesOrAHeldUpMatch) {
    enum class Clock { Countdown, Race, PlayTime };
    struct Case {
        const char* what;
        uint32_t frameMs;  // between frames, at 85 Hz
        uint32_t holdUp;   // ms the game stood still once, mid-way
    } cases[] = {
        {"frames on time", 12, 0}, {"ten frames a second", 100, 0}, {"held up for 3 s", 12, 3000}, {"held up for 15 s", 12, 15'000},
    };
    for (const Clock clock : {Clock::Countdown, Clock::Race, Clock::PlayTime}) {
        // The clock after `ticks` of the engine, its frames coming as `c` says.
        const auto play = [&](const Case& c, int32_t ticks) {
            // Every run begins a new round, with the flags set so that just the clock under test
            // is of interest. The countdown starts at 9:00, far above the 35 seconds or so that
            // 3000 ticks last, so it cannot reach zero during a run.
            runningSolo();
            engine.setScreenRefreshRate(85);
            // Without this a long gap would be skipped as in a local game, and the held-up cases
            // would have no lost time to catch up on.
            game.networked = true;  // a network match catches up on the engine clock
            game.twoPlayerMode = clock == Clock::Countdown;
            game.Player2 = game.twoPlayerMode ? sprite(27, 500, 300) : nullptr;
            game.racingGameFlag = clock == Clock::Race;
            game.matchMinutes = clock == Clock::Countdown ? 9 : 0;
            game.matchSeconds = 0;
            game.gameSeconds = 0;
            const int32_t end = engine.getZTTicks() + ticks;
            bool heldUp = false;
            while (engine.getZTTicks() < end) {
                // The hold-up comes once, as a single long frame when less than half of the ticks
                // remain. Of 3000 ticks about 1500 are left then, and the longest hold-up of 15 s
                // is worth 1275, so normal frames still follow it.
                if (c.holdUp && !heldUp && end - engine.getZTTicks() < ticks / 2) {
                    frame(c.holdUp);
                    heldUp = true;
                    continue;
                }
                frame(c.frameMs);
            }
            switch (clock) {
                // Gives the seconds used up instead of those left, so that all three clocks can be
                // compared as numbers that grow.
                case Clock::Countdown: return 9 * 60 - (game.matchMinutes * 60 + game.matchSeconds);
                case Clock::Race: return game.matchSeconds;
                case Clock::PlayTime: return game.gameSeconds;
            }
            return 0;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (clock == Clock::Countdown ? ", countdown" : clock == Clock::Race ? ", race" : ", play time"));
            const int32_t start = engine.getZTTicks();
            const int32_t shown = play(c, 3000);
            // Long frames can overshoot the end: at 100 ms a frame is worth 8.5 ticks. The run on
            // time is therefore given the ticks that really passed, not the 3000 asked for.
            const int32_t ticks = engine.getZTTicks() - start;
            const int32_t onTime = play(cases[0], ticks);
            EXPECT_NEAR(shown, onTime, 1) << "after " << ticks << " ticks";
            // Ties the reference run itself to the rule of 86 ticks a second, so that two clocks
            // wrong in the same way do not pass; 3000 ticks give 34 seconds.
            EXPECT_NEAR(onTime, ticks / 86, 1);
        }
    }
}

TEST_F(FrameStep, NothingFollowsGameOverInTheSameStep) {
    runningSolo();
    game.customMode = true;
    game.matchMinutes = 0;
    game.matchSeconds = 1;
    // Stops one tick short of the game second. The next step then finds both the dead ship and a
    // countdown that is due, and the order of the two checks decides the result.
    runTicks(85);
    game.p1Data.playerShield = 0;  // dies on the frame the clock would run out
    runTicks(1);
    EXPECT_EQ(game.matchSeconds, 1) << "the countdown did not run";
    const std::vector<std::string> played = sounds();
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played.front(), "BangBig");
    EXPECT_EQ(std::count(played.begin(), played.end(), "Tick"), 0) << "no time-out over the game over";
}

TEST_F(FrameStep, AStarQuestIsWonAtFiveStarsOrMore) {
    for (const int32_t stars : {4, 5, 6}) {
        runningSolo();
        game.customMode = true;
        game.customQuestType = 3;
        game.customQuestFinished = false;
        // No time limit, so that the countdown cannot end the level or add anything to what is
        // measured.
        game.matchSeconds = -1;
        game.playerStars = stars;
        // Both counters are compared by difference, since runningSolo starts each round on the
        // same controller.
        const int32_t refreshes = game.overlayRefreshes, seconds = game.gameSeconds;
        oneGameSecond();
        // The stars are tested as "at least", not "exactly": 4 leaves the quest open, while 5 and
        // 6 both finish it. The quest is finished before the second is counted, so the winning
        // second adds nothing.
        EXPECT_EQ(game.customQuestFinished, stars >= 5) << stars;
        // The play time and its clock move on while the level is played, and stay at the second
        // it was won in.
        EXPECT_EQ(game.gameSeconds - seconds, stars >= 5 ? 0 : 1) << stars;
        EXPECT_EQ(game.overlayRefreshes - refreshes, stars >= 5 ? 0 : 1) << stars;
    }
}

TEST_F(FrameStep, ShadowsFollowTheirShipsInTwoPlayerGames) {
    runningSolo(300, 200);
    game.twoPlayerMode = true;
    game.matchMinutes = 3;
    game.Player2 = sprite(27, 700, 250);
    game.p2Data.PlayerSprite = game.Player2;
    game.p2Data.playerShield = 100;
    // Both shadows start at 0, 0 and without the ships' rotation, so equal values afterwards mean
    // that the step moved them. They are compared with the ships rather than with fixed numbers,
    // as a ship may itself move during the frame.
    game.p1Data.PlayerShadow = sprite(game::kTypeShadow, 0, 0);
    game.p2Data.PlayerShadow = sprite(game::kTypeShadow, 0, 0);
    game.Player->setRotation(30);
    game.Player2->setRotation(200);
    frame(12);
    EXPECT_DOUBLE_EQ(game.p1Data.PlayerShadow->getCenterPositionX(), game.Player->getCenterPositionX());
    EXPECT_DOUBLE_EQ(game.p1Data.PlayerShadow->getCenterPositionY(), game.Player->getCenterPositionY());
    EXPECT_DOUBLE_EQ(game.p1Data.PlayerShadow->getRotation(), 30);
    EXPECT_DOUBLE_EQ(game.p2Data.PlayerShadow->getCenterPositionX(), game.Player2->getCenterPositionX());
    EXPECT_DOUBLE_EQ(game.p2Data.PlayerShadow->getRotation(), 200);
}

// A sound that records how many shots of type 165 exist at the moment it is played.
struct ShotCountingSound final : SoundSink {
    // Held by reference and not owned: the engine has to outlive the sink, which reads its sprite
    // list and camera while a sound is being played.
    ZTEngine& engine;
    struct Heard {
        double pan;
        double offsetX;  // the camera then
        int shots;       // shots existing then
    };
    std::vector<Heard> enemyFire;
    explicit ShotCountingSound(ZTEngine& e) : engine(e) {}
    // Walks the visible sprite list, so shots moved to the hidden list are not counted.
    int shots() const {
        int n = 0;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            n += game::typeOf(*s) == game::kTypeEnemyShot ? 1 : 0;
        return n;
    }
    // The shorter overloads pass on to the longest one with the centre pan 0.5 and a last argument
    // of 0, so a sound is recorded in one place whichever overload the game calls.
    void playSound(const std::string& name) override { playSound(name, 0.5); }
    void playSound(const std::string& name, double pan) override { playSound(name, pan, 0); }
    void playSound(const std::string& name, double pan, double) override {
        if (name == "EnemyFire") enemyFire.push_back({pan, engine.getOffsetX(), shots()});
    }
    void playMusic(const std::string&) override {}
    void stopMusic() override {}
    void pauseMusic() override {}
    void unpauseMusic() override {}
    void handleMusic() override {}
    short getMusicVolume() const override { return 0; }
    void setMusicVolume(short) override {}
    short getSoundVolume() const override { return 0; }
    void setSoundVolume(short) override {}
};

TEST_F(FrameStep, EveryEnemyShotIsVoicedOncePannedBeforeItIsFiredAtEveryRate) {
    for (const int32_t rate : {60, 75, 85}) {
        // Removes the turret and the shots of the previous rate; otherwise the shot counts would
        // not start from zero.
        engine.killSpriteList(engine.getSpriteList());
        engine.disposeOfDeadSprites();
        ShotCountingSound counting(engine);
        app.soundOverride = &counting;
        runningSolo(300, 300);
        engine.setOffsetX(-100, 0);
        // A turret firing type 165 on ten ticks in a row, and once with a type that is silent.
        auto script = std::make_shared<ZTEngineScript>();
        // Ticks 3 to 12 give the ten shots. The one at tick 14 has another type, so an eleventh
        // sound would show that the type is not looked at.
        for (int32_t t = 3; t < 13; ++t) script->addCommand(game::kCommandFire, t, game::kTypeEnemyShot, 0, 0, 0, 0);
        script->addCommand(game::kCommandFire, 14, 30, 0, 0, 0, 0);
        script->setNumber(60);
        ZTEngine::SpriteRef turret = sprite(200, 500, 300);
        turret->setScript(script, engine.getZTTicks());
        runTicks(30, rate);
        ASSERT_EQ(counting.enemyFire.size(), 10u) << rate << " Hz";
        for (size_t i = 0; i < counting.enemyFire.size(); ++i) {
            const ShotCountingSound::Heard& h = counting.enemyFire[i];
            // For the first sound no shot may exist yet, for the second at most one, and so on.
            // The bound is not an equality because at a slower rate one frame can cover two firing
            // ticks and voice both shots before either exists.
            EXPECT_LE(h.shots, static_cast<int>(i)) << "voiced before it is fired, " << rate;
            // 440 + 60 is the turret's x of 500; with the camera offset recorded at that moment it
            // becomes a fraction of the 800 wide view. At an offset of -100 that is 400 / 800 =
            // 0.5.
            EXPECT_DOUBLE_EQ(h.pan, (440 + 60 + h.offsetX) / 800.0) << rate;
        }
        EXPECT_EQ(counting.shots(), 10) << rate;
        // The sink ends with this pass of the loop, so the app must let go of it first.
        app.soundOverride = nullptr;
    }
}

TEST_F(FrameStep, BangsAndTheHitFlashFollowTheCommandsDue) {
    runningSolo();
    auto bang = std::make_shared<ZTEngineScript>();
    bang->addCommand(game::kCommandSetId, 2, game::kTypeLargePuff, 0, 0, 0, 0);
    bang->addCommand(game::kCommandSpawn, 3, game::kTypeLargePuff, 0, 0, 0, 0);
    bang->setNumber(game::kScriptBigBang);
    ZTEngine::SpriteRef a = sprite(200, 400, 300);
    a->setScript(bang, engine.getZTTicks());

    auto flash = std::make_shared<ZTEngineScript>();
    flash->addCommand(game::kCommandSetColor, 2, 0, 0.5, 0, 0, 1);
    flash->addCommand(game::kCommandSetColor, 6, 0, 0, 0, 0, 1);
    flash->setNumber(61);
    ZTEngine::SpriteRef b = sprite(201, 400, 300);
    b->setScript(flash, engine.getZTTicks());
    b->setExtra3(5);
    runTicks(3);
    // The script sets its colour at tick 2, which lies within these three ticks, and the step
    // clears the counter when that command falls due.
    EXPECT_EQ(b->getExtra3(), 0) << "a visible colour ends the flash";
    b->setExtra3(5);
    runTicks(5);
    // The list covers the whole test: the two bang commands give two sounds in this order, and the
    // colour script adds none.
    EXPECT_EQ(sounds(), (std::vector<std::string>{"BangBig", "BangMedium"}));
}

TEST_F(FrameStep, ALocalGameSkipsAClockJumpInsteadOfCatchingUp) {
    runningSolo();
    runTicks(20);
    const int32_t before = engine.getZTTicks();
    // Ten seconds are worth 850 ticks. The step may play at most 85 of them but has to play at
    // least one, so the game goes on without a burst of missed play.
    frame(10'000);
    EXPECT_LE(engine.getZTTicks() - before, 85);
    EXPECT_GE(engine.getZTTicks() - before, 1);
    runTicks(10);
    EXPECT_EQ(game.gameSeconds, 0) << "the skipped time is not played";
}

TEST_F(FrameStep, ACatchUpWithinASecondRunsTheCatchUpPasses) {
    runningSolo();
    runTicks(20);
    const int32_t before = engine.getZTTicks();
    // Half a second is short enough to be played in full within one frame, unlike the ten seconds
    // of the test before.
    frame(500);
    EXPECT_EQ(engine.getZTTicks() - before, 43) << "42.5 ticks were due";
}

TEST_F(FrameStep, TheCameraEasesTowardTheShipsAndTheWorldTurnsTheShortWay) {
    game.gameRunningFlag = true;
    game.twoPlayerMode = true;
    game.Player = sprite(27, 600, 400);
    game.Player2 = sprite(27, 600, 400);
    engine.setOffsetX(0, 0);
    game.gameRotation = 10;
    game.gameTargetRotation = 350;
    game.handleCamera();
    // The camera covers a tenth of the way to centring the ships in an 800 by 600 view: (400 -
    // 600) / 10 = -20 and (300 - 400) / 10 = -10.
    EXPECT_DOUBLE_EQ(engine.getOffsetX(), -20);
    EXPECT_DOUBLE_EQ(engine.getOffsetY(), -10);
    // From 10 to 350 the short way is 20 degrees down through zero, not 340 up. A step is 0.025 of
    // it, so 10 - 0.5 = 9.5.
    EXPECT_DOUBLE_EQ(game.gameRotation, 9.5);

    // The midpoint of both ships, and the other way round.
    game.Player2 = sprite(27, 800, 600);
    engine.setOffsetX(0, 0);
    game.gameRotation = 350;
    game.gameTargetRotation = 10;
    game.handleCamera();
    // The midpoint is now 700, 500, which gives (400 - 700) / 10 = -30 and (300 - 500) / 10 = -20.
    EXPECT_DOUBLE_EQ(engine.getOffsetX(), -30);
    EXPECT_DOUBLE_EQ(engine.getOffsetY(), -20);
    EXPECT_DOUBLE_EQ(game.gameRotation, 350.5);

    // Without the second ship the camera stays; outside a game nothing moves.
    game.Player2 = nullptr;
    game.handleCamera();
    EXPECT_DOUBLE_EQ(engine.getOffsetX(), -30);
    game.gameRunningFlag = false;
    game.handleCamera();
    // The rotation eased once more in the call without a second ship, by 0.025 * 19.5, and then
    // stayed still in the call outside a game. The 360 brings the difference of -340.5 round to
    // the short way.
    EXPECT_DOUBLE_EQ(game.gameRotation, 350.5 + 0.025 * (10 - 350.5 + 360));
}

TEST_F(FrameStep, RenderingTurnsTheWorldOnlyWhileItIsDrawn) {
    game.gameRotation = 12;
    double seen = -1;
    // Samples the engine during the draw callback. The start value of -1 makes the test fail if
    // nothing is drawn at all.
    app.onDraw = [&] { seen = engine.getRotation(); };
    app.log.clear();
    game.render();
    EXPECT_EQ(app.log, (std::vector<std::string>{"draw", "swap"}));
    EXPECT_EQ(seen, 12);
    // The world's rotation is taken back after drawing, so whatever uses the engine between frames
    // sees it unturned.
    EXPECT_EQ(engine.getRotation(), 0);
}

TEST_F(FrameStep, WaitPumpsEventsAndMusicForItsTicksAndStopsAtAQuit) {
    const uint32_t start = app.tickCount();
    game.wait(30);
    EXPECT_GE(app.tickCount() - start, 30u);
    EXPECT_LE(app.tickCount() - start, 31u);
    // One music tick goes with each event pump, so neither can starve while the wait blocks.
    EXPECT_EQ(app.count("event"), app.sound.musicTicks);
    EXPECT_GE(app.count("event"), 30);

    app.log.clear();
    int rounds = 0;
    app.onEvent = [&] {
        // The quit arrives during the third pump and the wait has to notice it before a fourth,
        // although nearly all of its 600 ticks remain.
        if (++rounds == 3) app.quitting = true;
    };
    game.wait(600);
    EXPECT_EQ(app.count("event"), 3);
    game.wait(600);
    EXPECT_EQ(app.count("event"), 3) << "after a quit every wait returns at once";
}

TEST_F(FrameStep, OutsideNetworkGamesTheSynchronisationAnswersAtOnce) {
    engine.getMasterSpriteNumber(200)->setDefaultSolidState(game::kSolidEnemy);
    // Has the same solid state as type 200 and is still refused below, so the solid state alone
    // does not decide what is synchronised.
    engine.getMasterSpriteNumber(game::kTypeHardPiece)->setDefaultSolidState(game::kSolidEnemy);
    EXPECT_TRUE(game.doISynchThisMasterSprite(200));
    EXPECT_FALSE(game.doISynchThisMasterSprite(201));
    EXPECT_FALSE(game.doISynchThisMasterSprite(game::kTypeHardPiece));
    EXPECT_FALSE(game.doISynchThisMasterSprite(0));
    EXPECT_FALSE(game.doISynchThisMasterSprite(400));

    ZTEngine::SpriteRef s = sprite(200, 10, 10);
    s->setUniqueID(7, 7, 0);
    EXPECT_EQ(game.handleUpdate(), nullptr);
    EXPECT_EQ(game.handlePacket(makePacketBytes({0, 0, 0, 5, 1, 2, 3, 4})), nullptr);
    // True tells the caller to carry on by itself at once. In a network match the same destroy
    // request returns false, because the peer has to be heard first.
    EXPECT_TRUE(game.handleNewBullet(s.get()));
    EXPECT_TRUE(game.handleLavaDamage(s.get()));
    EXPECT_TRUE(game.prepareDestroyRequest(s.get(), nullptr, kDestroyKill, true, false, 0));
    EXPECT_FALSE(game.isSpriteInContention(s.get()));
    game.prepareCreateRequest(s.get(), true);
    game.onKillSprite(s.get());
    // The calls above must leave no trace on the sprite: it is not held back from view and its
    // extra value is untouched.
    EXPECT_FALSE(s->getKeepHidden());
    EXPECT_EQ(s->getExtra1(), 0);
}

// A session that answers how long it has been silent and records what the frame step asks.
struct WatchedSession final : NetworkSession {
    // Set by the test to the silence that the frame step should read, in milliseconds.
    uint32_t sinceLastRecv = 0;
    std::vector<int32_t> reasons;
    std::vector<std::vector<uint8_t>> reliable;
    bool isHosting() const override { return true; }
    bool isConnected() const override { return true; }
    bool isRecving() const override { return false; }
    uint32_t getTimestamp() const override { return 0; }
    uint32_t getLinkLatency() const override { return 1; }
    uint32_t getMillsecondsSinceLastRecv() const override { return sinceLastRecv; }
    bool send(const std::vector<uint8_t>& packet, bool isReliable) override {
        // Keeps just the reliable packets, so the regular unreliable traffic does not disturb a
        // count of requests.
        if (isReliable) reliable.push_back(packet);
        return true;
    }
    void setDisconnectReason(int32_t reason) override { reasons.push_back(reason); }
    void onDisconnect(const std::optional<std::string>&) override {}
    std::string getPlayerName() const override { return "me"; }
    std::optional<std::string> getOpponentName() const override { return std::nullopt; }
    std::optional<std::string> getOpponentAddress() const override { return std::nullopt; }
    bool lock() override { return true; }
};

// Both conditions are needed: more than 15 stalled updates, and a datagram received within the
// last 500 ms. A silence of 501 ms does not end the match here, nor does any count outside a
// network match.
TEST_F(FrameStep, ANetworkMatchEndsWhenThePeerStopsAnsweringWhileDatagramsStillArrive) {
    struct Case {
        bool networked;
        int32_t stalled;
        uint32_t silentMs;
        bool ends;
    } cases[] = {
        {true, 16, 500, true}, {true, 16, 501, false}, {true, 15, 0, false}, {false, 16, 0, false},
    };
    for (const Case& c : cases) {
        WatchedSession net;
        app.net = &net;
        app.log.clear();
        runningSolo();
        game.networked = c.networked;
        game.stalledUpdateCount = c.stalled;
        net.sinceLastRecv = c.silentMs;
        const int32_t ticks = engine.getZTTicks();
        frame(12);
        EXPECT_EQ(net.reasons, c.ends ? std::vector<int32_t>{-7} : std::vector<int32_t>{}) << c.stalled << " " << c.silentMs;
        EXPECT_EQ(app.count("host"), c.ends ? 1 : 0);
        // On the ending path the step returns before the engine advances, so the tick count stays
        // as it was; in the other cases it has to move.
        EXPECT_EQ(engine.getZTTicks() == ticks, c.ends) << "the step ends before the world moves";
    }
    app.net = nullptr;
}

TEST_F(FrameStep, KeypadStarStartsOneSpriteDumpRoundInANetworkMatch) {
    WatchedSession net;
    app.net = &net;
    runningSolo();
    // The key stays held for all three frames. The first shows that a solo game ignores it, the
    // last that holding it does not start a second round while one is pending.
    app.keys.insert(67);
    frame(12);
    EXPECT_TRUE(net.reliable.empty()) << "only network matches check their lists";

    game.networked = true;
    frame(12);
    ASSERT_EQ(net.reliable.size(), 1u);
    const auto packet = NetworkPacket::initWithPacket(makePacketBytes(net.reliable[0]));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->getPacketKind(), kPacketDumpRequest);
    // The round is set 4000 ms ahead, and the same moment is sent to the peer and kept locally, so
    // that both sides can take their lists at one time. It is read before the next frame moves the
    // clock.
    EXPECT_EQ(packet->getDumpTimestamp(), clock.ms + 4000);
    EXPECT_EQ(game.spriteDumpTimestamp, clock.ms + 4000);
    frame(12);
    EXPECT_EQ(net.reliable.size(), 1u) << "one round at a time";
    app.net = nullptr;
}

}  // namespace
}  // namespace game_test
