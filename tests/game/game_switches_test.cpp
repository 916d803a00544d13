// Switches and what shares their name, races, warnings, gates, the pen reveal, boss deaths and
// the waves of the final fight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_roles.h"
#include "game_fixture.h"

namespace {

using game_test::GameFixture;
using Ref = ZTEngine::SpriteRef;

// The walls and markers of these tests, and the doors opened or closed by name, share this one
// type, so only the name and the solid state tell them apart.
constexpr int32_t kWallTypeForTests = 10;

// The tests start from a running solo game and call the handlers directly, so no ship has to be
// flown into a switch or trigger. Sprites are made with named(), and the checks then read back
// what a handler changed in them.
class Switches : public GameFixture {
protected:
    Switches() { runningSolo(); }
    // Name, solid state, extra1 and an opaque grey are set explicitly, whatever the type's
    // defaults are. A later change of solid state, name or alpha is therefore measured against a
    // known start.
    Ref named(int32_t type, const std::string& name, int32_t solid, double x = 600, double y = 300) {
        Ref s = sprite(type, x, y);
        s->setName(name);
        s->setSolidState(solid);
        s->setExtra1(5);
        s->setColorR(0.5, 0.5, 0.5, 1);
        return s;
    }
    // Sprites already marked for death are left out, so the result is right even before
    // disposeOfDeadSprites() has run.
    int count(int32_t type) const {
        int n = 0;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            n += game::typeOf(*s) == type && !s->getKissOfDeathFlag() ? 1 : 0;
        return n;
    }
};

TEST_F(Switches, ASwitchOperatesWhatSharesItsNameOnce) {
    // Four sprites share one name but differ in type or solid state, so a single hit shows that
    // each is treated in its own way: the door runs its script, the trigger field goes inert, the
    // wall is untouched.
    Ref sw = named(game::kTypeSwitch1, "Red Gate", game::kSolidWall);
    Ref wall = named(kWallTypeForTests, "Red Gate", game::kSolidWall);
    Ref field = named(game::kTypeTrigger, "Red Gate", game::kSolidPickup);
    Ref door = named(game::kTypeColorDoor, "Red Gate", game::kSolidWall);
    game.hitSwitch(sw.get(), false);
    EXPECT_TRUE(GameDelegate::runsScript(*door, game::kScriptDoorOpens));
    EXPECT_EQ(field->getSolidState(), game::kSolidInert);
    EXPECT_EQ(wall->getSolidState(), game::kSolidWall) << "a wall stays a wall";
    // The used switch has its name replaced by a single space, so it no longer shares a name with
    // the others.
    EXPECT_EQ(sw->getName(), " ");
    EXPECT_EQ(game.gamePercent, 1);
    EXPECT_EQ(sounds(), std::vector<std::string>{"Switch"});

    // The recorded requests are emptied so that the next check hears only the second hit.
    app.sound.requests.clear();
    game.hitSwitch(sw.get(), false);
    EXPECT_TRUE(sounds().empty()) << "a used switch does nothing";
    EXPECT_EQ(game.gamePercent, 1);

    Ref quiet = named(game::kTypeSwitch1, "Quiet", game::kSolidWall);
    // With true as the second argument the switch stays silent, where false gave "Switch" above.
    game.hitSwitch(quiet.get(), true);
    EXPECT_TRUE(sounds().empty());

    // An editor-made level names everything "Sprite": such a switch operates only itself.
    Ref plain = named(game::kTypeSwitch2, "Sprite", game::kSolidWall);
    Ref enemy = named(40, "Sprite", game::kSolidEnemy);
    game.hitSwitch(plain.get(), true);
    EXPECT_EQ(enemy->getSolidState(), game::kSolidEnemy);
    EXPECT_EQ(enemy->getName(), "Sprite");
}

TEST_F(Switches, RacesAndWarnings) {
    // Each trigger has a pair of cases on either side of its time limit, and the limit itself
    // still wins: 40 s opens the door for "Race Finish" and 41 s does not; for "ForestRace" it is
    // 25 and 26.
    struct Case {
        const char* trigger;
        int32_t seconds;
        bool doorGone;
    } cases[] = {{"Race Finish", 40, true}, {"Race Finish", 41, false}, {"ForestRace", 25, true}, {"ForestRace", 26, false}};
    for (const Case& c : cases) {
        Ref door = named(kWallTypeForTests, "Race Door", game::kSolidWall);
        Ref end = named(kWallTypeForTests, "ForestRaceEnd", game::kSolidInert);
        end->setPositionX(3000, 3000);
        Ref t = named(game::kTypeTrigger, c.trigger, game::kSolidPickup);
        // "ForestRace" both starts and ends a race. With the flag already set, the activation
        // counts as the finish; the clock test below uses the same trigger with the flag off to
        // start one.
        game.racingGameFlag = true;
        game.matchSeconds = c.seconds;
        game.triggerActivated(t.get());
        EXPECT_FALSE(game.racingGameFlag) << c.trigger << " " << c.seconds;
        EXPECT_EQ(door->getKissOfDeathFlag(), c.doorGone) << c.trigger << " " << c.seconds;
        if (std::string(c.trigger) == "ForestRace" && !c.doorGone) {
            EXPECT_EQ(game.Player->getPositionX(), 3000) << "the loser is put at the race's end";
        }
        // Two truth values are compared, so all four cases are checked: only a won "ForestRace" is
        // renamed, while a lost one and "Race Finish" keep their names.
        EXPECT_EQ(t->getName() == "no more race", std::string(c.trigger) == "ForestRace" && c.doorGone);
        // Door and end marker go before the next case, so that a lookup by name cannot find a
        // leftover from this one.
        engine.killSprite(door.get());
        engine.killSprite(end.get());
        engine.disposeOfDeadSprites();
    }
    Ref early = named(game::kTypeTrigger, "ForestRace", game::kSolidPickup);
    game.racingGameFlag = true;
    // 2 s would be well within the winning 25, yet it counts as neither won nor lost; only the
    // racing flag is cleared.
    game.matchSeconds = 2;
    game.triggerActivated(early.get());
    EXPECT_FALSE(game.racingGameFlag);
    EXPECT_EQ(early->getName(), "ForestRace") << "no result under 3 s";

    Ref warning = named(game::kTypeTrigger, "Boss Warning", game::kSolidPickup);
    game.triggerActivated(warning.get());
    EXPECT_TRUE(game.seenBossWarning);
    EXPECT_EQ(game.activatedTrigger, nullptr);
}

// A race's clock counts from its start, however long the ship was in the level before.
TEST_F(Switches, ARaceClockCountsFromItsStart) {
    for (const char* start : {"Race Start", "ForestRace"}) {
        SCOPED_TRACE(start);
        runningSolo();
        game.racingGameFlag = false;
        Ref marker = named(kWallTypeForTests, "ForestRaceStart", game::kSolidInert);
        Ref t = named(game::kTypeTrigger, start, game::kSolidPickup);
        // Thirty seconds of play pass before the race, at 86 ticks to a second. A clock that ran
        // on from the level's start would show about 30 below instead of 0.
        runTicks(86 * 30);
        game.triggerActivated(t.get());
        ASSERT_TRUE(game.racingGameFlag);
        // One tick short of a full second must still read 0; the 86th tick turns it to 1.
        runTicks(85);
        EXPECT_EQ(game.matchSeconds, 0);
        runTicks(1);
        EXPECT_EQ(game.matchSeconds, 1);
        game.racingGameFlag = false;
        engine.killSprite(marker.get());
        engine.killSprite(t.get());
        engine.disposeOfDeadSprites();
    }
}

TEST_F(Switches, TheLastFightClosesTheDoorAndItsMarkerVanishes) {
    // The door starts inert, that is open, so finding a wall afterwards proves that the trigger
    // closed it.
    Ref door = named(kWallTypeForTests, "Boss Door", game::kSolidInert);
    Ref marker = named(kWallTypeForTests, "Preboss Start marker", game::kSolidInert, 900, 300);
    Ref start = named(game::kTypeTrigger, "Preboss Start", game::kSolidPickup);
    game.triggerActivated(start.get());
    EXPECT_TRUE(game.bossMode);
    EXPECT_EQ(door->getSolidState(), game::kSolidWall);
    EXPECT_EQ(marker->getColorAlpha(), 0) << "the marker goes, it is not painted black";
}

TEST_F(Switches, GatesWithoutARouteAreIgnoredAnd999LeavesTheGame) {
    Ref gate6 = named(game::kTypeTrigger, "Gate", game::kSolidPickup);
    // A gate's extra2 says where it leads. Number 6 has no route here, so the player and event
    // handling must survive the activation.
    gate6->setExtra2(6);
    game.triggerActivated(gate6.get());
    EXPECT_TRUE(game.Player) << "play goes on";
    EXPECT_TRUE(game.respondToEventsFlag);

    Ref gate999 = named(game::kTypeTrigger, "Gate", game::kSolidPickup);
    gate999->setExtra2(999);
    // The exit flight runs inside triggerActivated(), so the application's ticks are read on both
    // sides of the call; 60 of them make a second.
    const uint32_t before = app.tickCount();
    game.triggerActivated(gate999.get());
    EXPECT_FALSE(game.Player);
    EXPECT_GE(app.tickCount() - before, 60u) << "a second of exit flight";
    EXPECT_FALSE(game.gameRunningFlag);
}

TEST_F(Switches, ThePenRevealTakes40TicksAndGivesTheLayerBack) {
    Ref boss = named(40, "Boss", game::kSolidEnemy);
    boss->setLayer(3);
    const uint32_t before = app.tickCount();
    // Two clocks are compared across the reveal: the application's ticks must advance by 40 to 42
    // while the engine's stay put.
    const int32_t engineTicks = engine.getZTTicks();
    game.penDrawThisSprite(boss.get());
    EXPECT_GE(app.tickCount() - before, 40u);
    EXPECT_LE(app.tickCount() - before, 42u);
    EXPECT_EQ(boss->getLayer(), 3);
    EXPECT_TRUE(game.respondToEventsFlag);
    EXPECT_EQ(engine.getZTTicks(), engineTicks) << "handling stood still";
    ZTEngineSprite* pen = engine.getSpriteWithExtra2(game::kPenExtra2);
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->getSpeedX(), 12);
    // Afterwards the engine does not catch up the time the reveal took.
    frame(1000 / 85);
    // A frame of 11 ms is worth a tick or so. Catching up the 40 application ticks of the reveal
    // would add dozens.
    EXPECT_LE(engine.getZTTicks() - engineTicks, 2);
}

TEST_F(Switches, BossDeathsDropOpenTheArenaAndBringTheMusicBack) {
    game.currentLevel = "The Forest";
    game.p1Data.hasMissiles = true;
    game.p1Data.playerMissiles = game.playerMissilesMax = 5;  // full shield and missiles
    Ref door = named(kWallTypeForTests, "Boss Door 1", game::kSolidWall);
    Ref boss = named(40, "Boss", game::kSolidEnemy);
    boss->setUniqueID(77, 123456, 0);
    engine.resetSynchronizedCounter(true, 99);
    game.Boss = boss;
    game.bossMode = true;
    game.handleBossDeath(boss.get());
    // The number of drops varies, so it is held to a range. It is kept because these refills still
    // count when the mini boss's drops are worked out as a difference below.
    const int drops = count(game::kTypeShieldRefill);
    EXPECT_GE(drops, 5);
    EXPECT_LE(drops, 9);
    EXPECT_EQ(door->getSolidState(), game::kSolidInert);
    EXPECT_FALSE(game.bossMode);
    EXPECT_EQ(game.gamePercent, 3);
    // Other requests may be recorded too, so the whole list is searched for the music of the
    // current level.
    bool forest = false;
    for (const SoundRequest& r : app.sound.requests) forest |= r.kind == SoundRequest::music && r.name == "Forest";
    EXPECT_TRUE(forest);

    Ref mini = named(40, "Mini Boss", game::kSolidEnemy);
    mini->setUniqueID(78, 654321, 0);
    game.p1Data.playerShield = 50;
    game.handleMiniBossDeath(mini.get());
    const int miniDrops = count(game::kTypeShieldRefill) - drops;
    EXPECT_GE(miniDrops, 0);
    EXPECT_LE(miniDrops, 5);

    game.twoPlayerMode = true;
    Ref boss2 = named(40, "Boss2", game::kSolidEnemy);
    boss2->setUniqueID(79, 777, 0);
    game.handleBossDeath(boss2.get());
    // The count covers the whole list, so 4 also means that the two solo deaths above left no
    // stars there.
    int stars = 0;
    for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
        if (game::typeOf(*s) == game::kTypeStar) {
            ++stars;
            EXPECT_EQ(s->getExtra2(), game::kFirstLinkId);
        }
    EXPECT_EQ(stars, 4);

    game.twoPlayerMode = false;
    game.customMode = true;
    game.customQuestType = 1;
    Ref boss3 = named(40, "Boss3", game::kSolidEnemy);
    game.handleBossDeath(boss3.get());
    EXPECT_TRUE(game.customQuestFinished);
}

TEST_F(Switches, TheEndBossWaves) {
    Ref marker = named(kWallTypeForTests, "Touch me", game::kSolidInert, 5000, 5000);
    marker->setExtra2(game::kArenaTouchableExtra2);
    Ref lastBoss = named(game::kTypeEndBoss, "LastBoss", game::kSolidInert, 6000, 5000);
    game.prepareEndBoss();
    // The waves hang on a timer registered by prepareEndBoss(). The test calls its callback by
    // hand, one call for each wave, so no time has to pass.
    ASSERT_NE(game.monsterTimer, 0u);
    ASSERT_EQ(app.timers.count(game.monsterTimer), 1u);

    // Unlike count(), this includes sprites marked for death; only the difference across one
    // firing is used.
    const auto monsters = [&] {
        int n = 0;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            n += game::isEndBossMonsterType(game::typeOf(*s)) ? 1 : 0;
        return n;
    };
    app.playCurrent = false;
    app.timers[game.monsterTimer]();
    EXPECT_EQ(game.endBossMonsterCount, 0) << "no wave while a menu is current";
    app.playCurrent = true;
    // The counter is not the number of monsters: these nine waves bring 31, while
    // endBossMonsterCount reads 20 after the tenth firing and 22 after the eleventh.
    const int32_t expected[] = {1, 2, 2, 3, 3, 4, 5, 5, 6};
    for (int32_t wave : expected) {
        const int before = monsters();
        app.timers[game.monsterTimer]();
        EXPECT_EQ(monsters() - before, wave) << "c = " << game.endBossMonsterCount;
    }
    app.timers[game.monsterTimer]();
    EXPECT_EQ(game.endBossMonsterCount, 20);
    EXPECT_EQ(marker->getSolidState(), game::kSolidPickup);
    // The id is copied because the last firing sets game.monsterTimer to 0, and the check that the
    // timer is gone needs the old value.
    const GameAppServices::TimerId timer = game.monsterTimer;
    app.timers[timer]();
    EXPECT_EQ(game.endBossMonsterCount, 22);
    EXPECT_EQ(game.monsterTimer, 0u);
    EXPECT_EQ(app.timers.count(timer), 0u) << "stopped";
    EXPECT_EQ(game.Boss, lastBoss);
    EXPECT_TRUE(game.bossMode);
    EXPECT_EQ(lastBoss->getSolidState(), game::kSolidEnemy);
}

}  // namespace
