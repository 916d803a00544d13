// The solo mission played through on the real program, headless and without drawing: from
// "Game Start" through every area in the order the hints lead, in legs that each start from the
// slot saved at the station where the last one ended, to the end sequence. The pause map's goal
// and the hint are read along the way; every routed gate is passed; the race is lost at 41
// seconds, the ship lost and "Try again" taken, and the race then won at 40; the forest race is
// won on the way. The pilot (tour.h) carries the ship; a level that cannot be played through
// stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "app/menu/menu_delegate.h"
#include "data/gate_routes.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "game/game_scene_catalog.h"
#include "scenario/tour.h"

namespace scenario {
namespace {

constexpr int kRate = 60;
constexpr int kSecond = kRate;  // handling ticks

// Pickup types of the solo world.
constexpr int32_t kShip2 = 125, kShip3 = 126, kShield1 = 127, kShield2 = 128, kMissiles = 129, kYellowInk = 130,
                  kRedInk = 131, kBlueInk = 132, kGreenInk = 133, kPellets = 134, kBeam = 135, kWave = 136, kHoming = 137,
                  kSuperPellets = 277, kSuperBeam = 278, kSuperHoming = 280, kStar = 176;
constexpr int32_t kWaveWeapon = 3;
constexpr int32_t kRedColour = 2, kGreenColour = 4;

int32_t link(int32_t entry) { return 1000 + entry; }

// The first line of each hint, as the progress table chooses it.
constexpr const char* kHintForceFields = "Sometimes your path is blocked by";
constexpr const char* kHintFirstBoss = "Try to get to the first boss. Maybe";
constexpr const char* kHintDanger = "Sometimes you will be forced to go";
constexpr const char* kHintHotParticles = "With the upgraded ship you will no longer";
constexpr const char* kHintBlueGun = "With your new blue gun you will be ";
constexpr const char* kHintGreenGun = "With the green gun you will be able to";
constexpr const char* kHintStrongEngines = "This ship has stronger engines than";
constexpr const char* kHintUpgradeAgain = "To go through the forcefields you";
constexpr const char* kHintStars = "To open the gates in the end zone";
constexpr const char* kNoHint = "         No hints at this point";

struct Goal {
    const char* level;  // nullptr: the End Zone, no marker on the map
    double x, y;
};

const char* overviewPiece(const std::string& level) {
    if (level == "The Wasteland" || level == "RaceTrack") return "MiniWasteland";
    if (level == "The Factory") return "MiniFactory";
    if (level == "The Volcano") return "MiniVolcano";
    if (level == "The Ice Caves") return "MiniIceCaves";
    if (level == "The Forest") return "MiniForest";
    return "MiniEndZone";
}

class World {
public:
    explicit World(Scenario& s) : s_(s), t(s) {}

    GameDelegate& g() { return s_.game(); }

    // Opens the pause menu by its key, reads the goal off the map and the hint off its page,
    // and goes back to play.
    void checkPause(const Goal& goal, const char* hint) {
        s_.step("pause in " + g().currentLevel);
        s_.hold("Menu").tick(2).release("Menu").tick(2);
        ASSERT_TRUE(s_.onPage("Resume")) << "the pause menu in " << g().currentLevel;
        const ZTEngineSprite* map = s_.onPage("Map");
        const ZTEngineSprite* target = s_.onPage("TargetMarker1");
        const ZTEngineSprite* area = s_.onPage("TargetMarker2");
        ASSERT_TRUE(map && target && area);
        // The map's picture holds the area's grid round its middle.
        const double ox = map->getCenterPositionX() - resgen::kAreaMapScale * resgen::kGridCentreX;
        const double oy = map->getCenterPositionY() - resgen::kAreaMapScale * resgen::kGridCentreY;
        if (goal.level && g().currentLevel == goal.level) {
            EXPECT_EQ(target->getColorAlpha(), 1) << "the goal shows on this area's map";
            EXPECT_NEAR(target->getCenterPositionX(), ox + resgen::kAreaMapScale * goal.x, 0.5);
            EXPECT_NEAR(target->getCenterPositionY(), oy + resgen::kAreaMapScale * goal.y, 0.5);
        } else {
            EXPECT_EQ(target->getColorAlpha(), 0) << "the goal lies in another area";
        }
        const ZTEngineSprite* piece = s_.onPage(overviewPiece(goal.level ? goal.level : "The End Zone"));
        ASSERT_TRUE(piece);
        EXPECT_NEAR(area->getCenterPositionX(), piece->getCenterPositionX(), 0.5) << "the goal's area on the overview";
        EXPECT_NEAR(area->getCenterPositionY(), piece->getCenterPositionY(), 0.5);
        ASSERT_TRUE(s_.clickOnPage("Hint"));
        ASSERT_TRUE(s_.onPage("A Hint")) << "the hint page";
        EXPECT_TRUE(s_.onPage(hint)) << "the hint \"" << hint << "\" in " << g().currentLevel;
        ASSERT_TRUE(s_.clickOnPage(game_scene::kMessageButton));
        s_.tick(2);
        EXPECT_EQ(s_.app().getCurrentDelegate(), static_cast<SceneDelegate*>(&g())) << "back in play";
    }

    // The end of a leg: saved at the station; the next leg begins from that slot.
    bool nextLeg(const std::string& station) {
        const std::string here = g().currentLevel;
        if (!t.save(station)) return false;
        t.load(g().lastSaveFile);
        EXPECT_EQ(g().currentSaveStation, station);
        EXPECT_TRUE(g().gameRunningFlag);
        return g().currentLevel == here || t.fail("the slot did not load into " + here);
    }

    bool through(int32_t gate) {
        const auto& route = data_test::routes().at(gate);
        const std::string from = g().currentLevel;
        if (!t.gate(gate)) return false;
        secondsIn[from] += (s_.handlingTicks() - since) / static_cast<double>(kSecond);
        since = s_.handlingTicks();
        EXPECT_EQ(g().currentLevel, route.first) << "gate " << gate;
        const ZTEngineSprite* marker = t.named(route.second);
        EXPECT_TRUE(marker && g().Player) << "gate " << gate << " to " << route.second;
        if (marker && g().Player) {
            EXPECT_NEAR(g().Player->getCenterPositionX(), marker->getCenterPositionX(), 80) << "gate " << gate;
            EXPECT_NEAR(g().Player->getCenterPositionY(), marker->getCenterPositionY(), 80) << "gate " << gate;
        }
        return true;
    }
    // Out through a gate and straight back through the gate beside the arrival marker.
    bool bounce(int32_t out, int32_t back) { return through(out) && through(back); }

    bool locks(const std::string& area, int count) {
        for (int i = 1; i <= count; ++i)
            if (!t.shootSwitch(area + " Lock " + std::to_string(i))) return false;
        return true;
    }

    bool star(int number) { return t.take(t.ofType(kStar, link(40 + number))); }

    // The level's colour door of that ink.
    ZTEngineSprite* colourDoor(int32_t colour) {
        return t.find([colour](const ZTEngineSprite& p) { return game::typeOf(p) == 58 && p.getExtra2() == colour; });
    }

    // Into the arena through its start trigger, then the fight.
    bool arena(const std::string& start, const std::string& boss, int32_t entry) {
        ZTEngineSprite* trigger = t.named(start);
        if (!trigger) return t.fail("no \"" + start + "\"");
        const std::string doorName = boss == "Boss" ? "Boss Door 1" : "Mini Boss Door 1";
        const auto closed = [&] {
            const ZTEngineSprite* door = t.named(doorName);
            return door && door->getSolidState() == game::kSolidWall;
        };
        if (!t.visit(trigger, closed)) return false;
        if (start == "Boss Start") {
            EXPECT_TRUE(g().bossMode) << "the fight is on";
        }
        EXPECT_TRUE(closed()) << "the arena closes behind the ship";
        // Into the arena, to within a shot or two of the boss.
        const ZTEngineSprite* b = t.named(boss);
        if (!b) return t.fail("no \"" + boss + "\"");
        const auto near = [&] {
            const ZTEngineSprite* ship = g().Player.get();
            return ship && std::hypot(ship->getCenterPositionX() - b->getCenterPositionX(),
                                      ship->getCenterPositionY() - b->getCenterPositionY()) < 220;
        };
        if (!t.goTo(b->getCenterPositionX(), b->getCenterPositionY(), near)) return false;
        if (!t.fight(boss, 240 * kSecond)) return false;
        t.tick();
        EXPECT_FALSE(g().bossMode);
        EXPECT_EQ(g().savedFlags[static_cast<size_t>(entry)], 1) << boss << " of " << g().currentLevel;
        return true;
    }

    // The race track: the clock runs from "Race Start"; the ship waits before "Race Finish"
    // until the clock shows `seconds`.
    bool race(int seconds) {
        ZTEngineSprite* start = t.named("Race Start");
        if (!start || !t.named("Race Finish")) return t.fail("no race");
        if (!t.visit(start, [&] { return g().racingGameFlag; })) return false;
        if (!t.goTo("Before Finish")) return false;
        EXPECT_LT(g().matchSeconds, seconds) << "the ship is there in time";
        while (g().matchSeconds < seconds) t.tick();
        EXPECT_EQ(g().matchSeconds, seconds);
        t.forgetNotes();
        return t.goTo("After Finish");
    }

    // The whole mission from the first frame of a new game to the end boss's death.
    void play() {
        GameDelegate& game = g();
        ASSERT_EQ(game.currentLevel, "The Wasteland");
        checkPause({"The Wasteland", -1580, 3450}, kHintForceFields);

        s_.step("the wasteland: ink and the station");
        ASSERT_TRUE(t.take(t.ofType(kYellowInk, 0)));
        ASSERT_TRUE(t.take(t.ofType(kPellets, 0)));
        ASSERT_TRUE(t.save("Wasteland Station"));

        s_.step("the race, lost");
        ASSERT_TRUE(through(17));
        ASSERT_TRUE(race(41));
        EXPECT_TRUE(t.sawNote("Too Slow")) << "lost at 41 seconds";
        EXPECT_NE(t.named("Race Door"), nullptr) << "the door stays shut";

        s_.step("game over");
        const int32_t deaths = game.playerDeaths;
        game.p1Data.playerShield = 0;
        s_.tickUntil([&] { return s_.onPage("Try again") != nullptr; }, 4 * kSecond);
        ASSERT_TRUE(s_.clickOnPage("Try again"));
        s_.tick(2);
        ASSERT_EQ(game.currentLevel, "The Wasteland") << "back at the station's level";
        EXPECT_EQ(game.currentSaveStation, "Wasteland Station");
        EXPECT_EQ(game.playerDeaths, deaths + 1);
        const ZTEngineSprite* station = t.named("Wasteland Station");
        ASSERT_TRUE(station && game.Player);
        EXPECT_NEAR(game.Player->getCenterPositionX(), station->getCenterPositionX(), 40);
        EXPECT_NEAR(game.Player->getCenterPositionY(), station->getCenterPositionY(), 40);

        s_.step("the race, won");
        ASSERT_TRUE(through(17));
        ASSERT_TRUE(race(40));
        EXPECT_TRUE(t.sawNote("You Made It!")) << "won at 40 seconds";
        EXPECT_EQ(t.named("Race Door"), nullptr) << "the door to the prize is gone";
        ASSERT_TRUE(t.take(t.ofType(kSuperPellets, link(8))));
        ASSERT_TRUE(through(18));

        s_.step("the wasteland: one idea a room, then the first boss");
        ASSERT_TRUE(t.shootSwitch("Door 21"));
        ASSERT_TRUE(t.take(t.ofType(kRedInk, link(5))));
        ASSERT_TRUE(t.openWay(colourDoor(kRedColour)));
        ASSERT_TRUE(t.shootSwitch("Force Field"));
        checkPause({"The Wasteland", -1580, 3450}, kHintFirstBoss);
        ASSERT_TRUE(t.shootSwitch("Lock 22"));
        ASSERT_TRUE(star(1));
        ASSERT_TRUE(locks("Wasteland", 2));
        ASSERT_TRUE(arena("Boss Start", "Boss", 2));
        ASSERT_TRUE(t.shootSwitch("Way 51"));
        checkPause({"The Volcano", -418, 1018}, kNoHint);
        ASSERT_TRUE(t.take(t.ofType(kMissiles, link(16))));
        ASSERT_TRUE(t.openWay(t.named("Cracked Wall")));
        ASSERT_TRUE(star(2));
        ASSERT_TRUE(t.shootSwitch("Wasteland Lock 3"));
        ASSERT_TRUE(through(4));

        s_.step("the volcano: its boss");
        ASSERT_TRUE(bounce(8, 4));
        ASSERT_TRUE(nextLeg("Volcano Station"));
        checkPause({"The Volcano", -418, 1018}, kHintDanger);
        ASSERT_TRUE(t.take(t.ofType(kMissiles, link(1))));
        ASSERT_TRUE(locks("Volcano", 4));
        ASSERT_TRUE(arena("Boss Start", "Boss", 52));
        checkPause({"The Factory", 1714, 3595}, kHintDanger);

        s_.step("to the lower factory");
        ASSERT_TRUE(through(9));
        ASSERT_TRUE(through(106));
        ASSERT_TRUE(t.shootSwitch("Wasteland Lock 4"));
        ASSERT_TRUE(t.shootSwitch("Wasteland Lock 5"));
        ASSERT_TRUE(through(3));
        ASSERT_TRUE(star(6));
        ASSERT_TRUE(nextLeg("Lower Station"));
        ASSERT_TRUE(locks("Factory Floor", 7));
        ASSERT_TRUE(arena("Mini Boss Start", "Mini Boss", 53));
        ASSERT_TRUE(t.take(t.ofType(kShip2, link(10))));
        ASSERT_TRUE(t.take(t.ofType(kSuperBeam, link(14))));
        checkPause({"The Volcano", -1295, 3533}, kHintDanger);

        s_.step("the deep volcano");
        ASSERT_TRUE(through(5));
        ASSERT_TRUE(through(2));
        ASSERT_TRUE(through(7));
        ASSERT_TRUE(star(3));
        ASSERT_TRUE(t.shootSwitch("Lava 25"));
        checkPause({"The Volcano", -1295, 3533}, kHintHotParticles);
        ASSERT_TRUE(star(4));
        ASSERT_TRUE(locks("Volcano Deep", 3));
        ASSERT_TRUE(t.shootSwitch("Blue 54"));
        ASSERT_TRUE(t.take(t.ofType(kBlueInk, link(3))));
        ASSERT_TRUE(t.take(t.ofType(kShield1, link(24))));
        ASSERT_TRUE(t.take(t.ofType(kMissiles, link(17))));
        checkPause({"The Ice Caves", -406, 2431}, kHintBlueGun);

        s_.step("the factory's blue door");
        ASSERT_TRUE(through(9));
        ASSERT_TRUE(t.openWay(t.find([](const ZTEngineSprite& p) { return game::typeOf(p) == 58; })));
        ASSERT_TRUE(t.take(t.ofType(kBeam, link(7))));
        ASSERT_TRUE(star(5));

        s_.step("the ice caves");
        ASSERT_TRUE(through(10));
        ASSERT_TRUE(bounce(15, 10));
        ASSERT_TRUE(nextLeg("Ice Station"));
        ASSERT_TRUE(star(7));
        ASSERT_TRUE(t.shootSwitch("Ice 29"));
        ASSERT_TRUE(t.take(t.ofType(kGreenInk, link(4))));
        ASSERT_TRUE(locks("Ice", 1));
        ASSERT_TRUE(star(8));
        ASSERT_TRUE(locks("Ice Deep", 4));
        ASSERT_TRUE(arena("Boss Start", "Boss", 55));
        checkPause({"The Forest", 5060, -333}, kHintGreenGun);
        ASSERT_TRUE(t.openWay(t.find([](const ZTEngineSprite& p) { return game::typeOf(p) == 58; })));
        ASSERT_TRUE(t.take(t.ofType(kShield2, link(12))));
        ASSERT_TRUE(t.take(t.ofType(kMissiles, link(18))));

        s_.step("the forest");
        ASSERT_TRUE(through(16));
        ASSERT_TRUE(through(14));
        ASSERT_TRUE(t.openWay(t.find([](const ZTEngineSprite& p) { return game::typeOf(p) == 58; })));  // shut again
        ASSERT_TRUE(through(11));
        ASSERT_TRUE(nextLeg("Forest Station"));
        ASSERT_TRUE(t.take(t.ofType(kWave, link(6))));
        ASSERT_TRUE(locks("Forest Path", 3));
        ZTEngineSprite* post = t.named("ForestRace");
        ASSERT_TRUE(post);
        t.forgetNotes();
        ASSERT_TRUE(t.visit(post, [&] { return game.racingGameFlag; }));  // the post puts the ship on the start line
        EXPECT_TRUE(t.sawNote("A Forest Race"));
        for (int i = 0; i < 5 * kSecond; ++i) t.tick();
        ASSERT_TRUE(t.visit(post, [&] { return !game.racingGameFlag; }));
        EXPECT_TRUE(t.sawNote("You Made It!")) << "the forest race won";
        EXPECT_FALSE(game.racingGameFlag);
        ASSERT_TRUE(star(10));
        ASSERT_TRUE(t.take(t.ofType(kHoming, link(9))));
        ASSERT_TRUE(locks("Forest", 2));
        ASSERT_TRUE(star(9));
        ASSERT_TRUE(locks("Deep Forest", 3));

        ASSERT_TRUE(arena("Boss Start", "Boss", 56));
        ASSERT_TRUE(t.take(t.ofType(kSuperHoming, link(13))));
        ASSERT_TRUE(t.take(t.ofType(kMissiles, link(19))));
        checkPause({"The Factory", 3017, -517}, kHintUpgradeAgain);

        s_.step("the third ship");
        ASSERT_TRUE(through(12));
        ASSERT_TRUE(t.openWay(colourDoor(kGreenColour)));
        ASSERT_TRUE(bounce(1, 12));
        ASSERT_TRUE(through(2));
        ASSERT_TRUE(t.openWay(t.find([](const ZTEngineSprite& p) { return game::typeOf(p) == 58; })));
        ASSERT_TRUE(locks("Factory", 3));
        ASSERT_TRUE(t.shootSwitch("Ship 11", kWaveWeapon, 160));
        ASSERT_TRUE(t.take(t.ofType(kShip3, link(11))));
        checkPause({"The Factory", 3017, -517}, kHintStrongEngines);
        ASSERT_TRUE(t.shootSwitch("End 63"));  // past the force field, on the third ship's engines
        checkPause({nullptr, 0, 0}, kHintStrongEngines);

        s_.step("the end zone");
        ASSERT_TRUE(through(100));
        ASSERT_TRUE(bounce(99, 100));
        ASSERT_TRUE(nextLeg("End Station"));
        EXPECT_EQ(game.playerStars, 10);
        checkPause({nullptr, 0, 0}, kNoHint);
        finalFight();
    }

    // From the End Zone's station: the guardian, the waves, the last save and the end boss.
    void finalFight() {
        GameDelegate& game = g();
        s_.step("the last fight");
        ZTEngineSprite* start = t.named("Preboss Start");
        ASSERT_TRUE(start) << "the star doors are open";
        ASSERT_TRUE(t.visit(start, [&] { return game.bossMode; }));
        EXPECT_TRUE(game.bossMode);
        ASSERT_TRUE(t.fight("Preboss1", 120 * kSecond));
        EXPECT_TRUE(game.monsterTimer) << "the waves begin";
        const auto touchable = [&] {
            const ZTEngineSprite* st = t.ofType(game::kTypeSaveStation, 99998);
            return st && st->getSolidState() == game::kSolidPickup;
        };
        for (int i = 0; i < 60 * kSecond && !touchable(); ++i) {
            t.tick();
            t.keepShield();
        }
        ASSERT_TRUE(touchable()) << "the last station opens before the end boss; waves " << game.endBossMonsterCount << ", in play "
                                 << (s_.app().getCurrentDelegate() == static_cast<SceneDelegate*>(&game)) << ", running "
                                 << game.gameRunningFlag << ", try again " << (s_.onPage("Try again") != nullptr) << ", cancel "
                                 << (s_.onPage("Cancel") != nullptr) << ", resume " << (s_.onPage("Resume") != nullptr);
        ASSERT_TRUE(t.save("Last Station"));
        ZTEngineSprite* boss = t.named("LastBoss");
        ASSERT_TRUE(boss);
        for (int i = 0; i < 30 * kSecond && boss->getSolidState() != game::kSolidEnemy; ++i) {
            t.tick();
            t.keepShield();
        }
        ASSERT_EQ(boss->getSolidState(), game::kSolidEnemy) << "the end boss assembles";
        EXPECT_EQ(game.Boss.get(), boss);
        s_.step("the end boss");
        ASSERT_TRUE(t.fight("LastBoss", 600 * kSecond));
        secondsIn[game.currentLevel] += (s_.handlingTicks() - since) / static_cast<double>(kSecond);
        since = s_.handlingTicks();
        s_.tick(2);
        EXPECT_FALSE(game.gameRunningFlag) << "the end sequence has run";
    }

    Scenario& s_;
    Tour t;
    // The pilot's time in each level, visit by visit added up, to the gate out (in the End Zone,
    // to the end boss's fall).
    std::map<std::string, double> secondsIn;
    int since = 0;
};

void startByMenus(Scenario& s, bool hard) {
    s.start();
    if (hard) s.app().setFinishedGameFlag(true);  // hard games open once the mission is finished
    for (const char* caption : {"Play", "Solo Mission", hard ? "New Hard Game" : "New Game"}) {
        ASSERT_TRUE(s.clickCaption(caption)) << caption;
        s.tick(2);
    }
    s.type("Ann");
    ASSERT_TRUE(s.clickCaption(hard ? "Play  " : "Play "));
    s.tickUntil([&] { return s.game().gameRunningFlag; }, 100).tick(2);
    ASSERT_TRUE(s.game().gameRunningFlag);
    EXPECT_EQ(s.game().currentGameName, "Ann");
    EXPECT_EQ(s.game().isHardMode(), hard);
}

void playThrough(bool hard) {
    Scenario s({.rate = kRate});
    ASSERT_NO_FATAL_FAILURE(startByMenus(s, hard));
    World w(s);
    w.play();
    ASSERT_TRUE(w.t.failure.empty()) << w.t.failure;
    GameDelegate& g = s.game();
    EXPECT_GE(g.gamePercent, 100);
    EXPECT_NE(s.engine().getSpriteWithName("And the ship flies home."), nullptr) << "the long ending's last page";
    EXPECT_NE(s.engine().getSpriteWithName(std::to_string(g.gamePercent) + "% complete"), nullptr);
    EXPECT_TRUE(s.app().getFinishedGameFlag());
    std::set<int32_t> passed(w.t.gates.begin(), w.t.gates.end());
    for (const auto& [gate, route] : data_test::routes()) EXPECT_TRUE(passed.count(gate)) << "gate " << gate << " never passed";
    ::testing::Test::RecordProperty("shield_refills", w.t.refills);
    for (const auto& [level, seconds] : w.secondsIn) ::testing::Test::RecordProperty(level + " seconds", std::to_string(static_cast<int>(seconds)));
    ::testing::Test::RecordProperty("handling_ticks", s.handlingTicks());
}

TEST(SoloWorld, IsPlayedThroughToTheLongEnding) { playThrough(false); }

TEST(SoloWorld, IsPlayedThroughToTheLongEndingInHardMode) { playThrough(true); }

// Below 100 %: the End Zone reached with nine stars and much left behind.
TEST(SoloWorld, TheEndBelowAHundredPercentIsTheShortEnding) {
    Scenario s({.rate = kRate});
    s.start();
    GameDelegate& g = s.game();
    g.loadNewGame();
    // Every step of the way done but the last star.
    for (int32_t entry : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 22, 23, 24, 25, 51, 52, 53, 54, 55, 56, 63})
        g.savedFlags[static_cast<size_t>(entry)] = 1;
    for (int32_t star = 1; star <= 9; ++star) g.savedFlags[static_cast<size_t>(40 + star)] = 1;
    g.playerStars = 9;
    g.gamePercent = 60;
    g.currentLevel = "The End Zone";
    g.currentSaveStation = "Gate 99 Start";
    s.app().changeDelegate(2);
    g.startGame();
    s.tick(2);
    World w(s);
    w.checkPause({nullptr, 0, 0}, kHintStars);
    w.finalFight();
    ASSERT_TRUE(w.t.failure.empty()) << w.t.failure;
    EXPECT_LT(g.gamePercent, 100);
    EXPECT_EQ(s.engine().getSpriteWithName("And the ship flies home."), nullptr);
    EXPECT_NE(s.engine().getSpriteWithName(std::to_string(g.gamePercent) + "% complete"), nullptr);
}

TEST(SoloWorld, TheTutorialIsPlayedToItsGateBackToTheMenu) {
    Scenario s({.rate = kRate});
    s.start();
    for (const char* caption : {"Play", "Solo Mission", "Tutorial"}) {
        ASSERT_TRUE(s.clickCaption(caption)) << caption;
        s.tick(2);
    }
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    ASSERT_EQ(g.currentLevel, "Tutorial");
    Tour t(s);
    const int start = s.handlingTicks();
    EXPECT_EQ(t.named("FireKey"), nullptr) << "the key labels show the keys";
    ASSERT_TRUE(t.take(t.ofType(kYellowInk, 0)));
    ASSERT_TRUE(t.take(t.ofType(kPellets, 0)));
    ASSERT_TRUE(t.shootSwitch("Tutorial Door"));
    ASSERT_TRUE(t.gate(999));
    ::testing::Test::RecordProperty("Tutorial seconds", std::to_string((s.handlingTicks() - start) / kSecond));
    EXPECT_FALSE(g.gameRunningFlag);
    EXPECT_EQ(s.currentMenu(), "MainMenu");
}

}  // namespace
}  // namespace scenario

namespace scenario {
namespace {

// The program as a player meets it: the mission started from its menus with a typed name, then
// a minute of flying and shooting by keys, through whatever the ship runs into.
TEST(SoloMission, IsStartedFromTheMenusWithATypedNameAndFlownForAMinuteByKeys) {
    Scenario s({.rate = kRate});
    ASSERT_NO_FATAL_FAILURE(startByMenus(s, false));
    GameDelegate& g = s.game();
    const double x0 = g.Player->getCenterPositionX(), y0 = g.Player->getCenterPositionY();
    double farthest = 0;
    int tries = 0;
    s.step("a minute by keys").hold("Fire");
    for (int t = 0; t < 60 * kSecond; ++t) {
        const int phase = t % (3 * kSecond);
        if (phase == 0) s.hold("Forward");
        if (phase == 2 * kSecond) s.release("Forward").hold(t % (6 * kSecond) ? "Left" : "Right");
        if (phase == 2 * kSecond + 20) s.release("Left").release("Right");
        s.run(1);
        // The notes and the station's save menu it flies into are closed as a player would.
        if (s.onPage(game_scene::kMessageButton)) s.clickOnPage(game_scene::kMessageButton);
        if (s.onPage("Cancel")) s.clickOnPage("Cancel");
        if (s.onPage("Try again")) {
            ++tries;
            s.clickOnPage("Try again");
        }
        if (g.Player && g.currentLevel == "The Wasteland")
            farthest = std::max(farthest, std::hypot(g.Player->getCenterPositionX() - x0, g.Player->getCenterPositionY() - y0));
    }
    s.release("Fire").release("Forward").tick(1);
    EXPECT_TRUE(g.gameRunningFlag);
    EXPECT_FALSE(s.quitRequested());
    EXPECT_EQ(g.currentGameName, "Ann");
    EXPECT_GE(g.gameSeconds + tries, 50) << "the clock ran through the minute; in " << g.currentLevel << ", menu current "
                                         << (s.app().getCurrentDelegate() != static_cast<SceneDelegate*>(&g)) << ", page has Cancel "
                                         << (s.onPage("Cancel") != nullptr) << " Resume " << (s.onPage("Resume") != nullptr);
    EXPECT_GT(g.p1Data.statShots, 100);
    EXPECT_GT(farthest, 300) << "the ship flew";
}

}  // namespace
}  // namespace scenario

namespace scenario {
namespace {

// Where the ship comes into a level: its start marker, else the first gate's arrival.
std::string entryOf(const resgen::Level& l) {
    if (l.name == "The Wasteland") return "Game Start";
    if (l.name == "Tutorial") return "Tutorial Start";
    for (const SpriteListRecord& r : l.records)
        if (r.name == "Gate") return "Gate " + std::to_string(r.extra2) + " Start";
    return "";
}

double wayLength(const std::vector<resgen::SpacePoint>& way, resgen::SpacePoint from) {
    double d = 0;
    for (const auto& p : way) d += std::hypot(p.x - from.x, p.y - from.y), from = p;
    return d;
}

// A new game started in the level where the ship comes into it.
GameDelegate& newGameAtEntry(Scenario& s, const resgen::Level& level) {
    s.start();
    GameDelegate& g = s.game();
    g.loadNewGame();
    g.currentLevel = level.name;
    g.currentSaveStation = entryOf(level);
    s.app().changeDelegate(2);
    g.startGame();
    s.tick(2);
    return g;
}

// A boss that catches the ship bites like any monster: a pilot caught on it with full shields
// has seconds to get away, not the moment a hit of 25 every flash would leave.
TEST(SoloWorld, AShipCaughtByABossLastsSecondsOnIt) {
    int bosses = 0;
    for (const resgen::Level& level : resgen::levels()) {
        for (const char* name : {"Boss", "Mini Boss"}) {
            if (std::none_of(level.records.begin(), level.records.end(), [&](const SpriteListRecord& r) { return r.name == name; }))
                continue;
            SCOPED_TRACE(level.name + ": " + name);
            Scenario s({.rate = kRate});
            GameDelegate& g = newGameAtEntry(s, level);
            Tour t(s);
            ZTEngineSprite* boss = t.named(name);
            ASSERT_TRUE(g.Player && boss);
            ++bosses;
            g.p1Data.playerShield = 200;
            for (int t = 0; t < 2 * kSecond && g.Player; ++t) {
                g.Player->setCenterPositionX(boss->getCenterPositionX(), boss->getCenterPositionY());
                g.Player->setSpeedX(0, 0);
                s.tick(1);
            }
            EXPECT_LT(g.p1Data.playerShield, 200) << "the boss touched the ship";
            EXPECT_GE(g.p1Data.playerShield, 100) << "after two seconds on the boss";
        }
    }
    EXPECT_GE(bosses, 5);
}

// Every room of every level flown through by the bound keys, with the physics, from where the
// ship comes in: each time to the nearest room (or gate's arrival) not yet seen, along the open
// way. Doors, switches,
// pickups, triggers and monsters are cleared first, so that only the walls stand; the ship never
// leaves the floor the walls enclose.
TEST(SoloWorld, EveryRoomOfEveryLevelIsFlownThroughByKeysAndTheWallsHold) {
    for (const resgen::Level& level : resgen::levels()) {
        SCOPED_TRACE(level.name);
        Scenario s({.rate = kRate});
        GameDelegate& g = newGameAtEntry(s, level);
        ASSERT_TRUE(g.Player && g.currentLevel == level.name);
        ZTEngine& e = s.engine();
        std::vector<ZTEngine::SpriteRef> clear;
        for (const auto& head : {e.getSpriteList(), e.getHiddenSpriteList()})
            for (ZTEngine::SpriteRef p = head; p; p = p->getNext()) {
                const int32_t type = game::typeOf(*p);
                if (p.get() == g.Player.get()) continue;
                if ((type >= 58 && type <= 63) || p->getName() == "Cracked Wall" || p->getName() == "Crusher" ||
                    p->getSolidState() == game::kSolidPickup || p->getSolidState() == game::kSolidEnemy)
                    clear.push_back(p);
            }
        for (const auto& p : clear) e.killSprite(p.get());
        s.tick(2);

        const resgen::SpaceGrid floor(level.records, 6);
        const resgen::SpaceGrid ways(level.records, 45);
        const auto inside = floor.reach({g.Player->getCenterPositionX(), g.Player->getCenterPositionY()});
        int strayed = 0;
        std::string where;
        s.onPump([&] {
            const ZTEngineSprite* ship = g.Player.get();
            if (!ship) return;
            const int i = floor.index(ship->getCenterPositionX(), ship->getCenterPositionY());
            if (i < 0 || !inside[static_cast<size_t>(i)]) {
                if (!strayed++) where = std::to_string(ship->getCenterPositionX()) + "," + std::to_string(ship->getCenterPositionY());
            }
        });
        // The rooms, and the places the gates bring the ship to.
        std::map<std::string, resgen::Waypoint> rooms;
        for (const auto& [name, p] : level.points)
            if (name.rfind("Room ", 0) == 0) rooms[name] = p;
        for (const SpriteListRecord& r : level.records)
            if (r.name.rfind("Gate ", 0) == 0) rooms[r.name] = {r.x + r.width / 2, r.y + r.height / 2};
        ASSERT_GE(rooms.size(), 2u);
        while (!rooms.empty()) {
            const resgen::SpacePoint from{g.Player->getCenterPositionX(), g.Player->getCenterPositionY()};
            std::string next;
            std::vector<resgen::SpacePoint> best;
            for (const auto& [name, p] : rooms) {
                auto way = ways.route(from, {p.x, p.y}, 200);
                if (!way.empty() && (best.empty() || wayLength(way, from) < wayLength(best, from))) best = way, next = name;
            }
            ASSERT_FALSE(best.empty()) << "no way on to any of " << rooms.size() << " rooms";
            s.step("fly to " + next);
            for (const auto& p : best)
                if (!s.flyToPoint(p.x, p.y, 60, 30 * kSecond)) break;
            const resgen::Waypoint room = rooms[next];
            EXPECT_LT(std::hypot(g.Player->getCenterPositionX() - room.x, g.Player->getCenterPositionY() - room.y), 120)
                << next << " not reached";
            rooms.erase(next);
        }
        s.onPump({});
        EXPECT_EQ(strayed, 0) << "the ship left the floor at " << where;
        ::testing::Test::RecordProperty(level.name + " handling ticks", s.handlingTicks());
    }
}

}  // namespace
}  // namespace scenario

namespace scenario {
namespace {

// The notes a pickup or a trigger opens, and a station's save page, closed as a player would.
void closePages(Scenario& s) {
    GameDelegate& g = s.game();
    for (int i = 0; i < 10 && g.gameRunningFlag && s.app().getCurrentDelegate() != static_cast<SceneDelegate*>(&g); ++i) {
        if (s.onPage(game_scene::kMessageButton)) s.clickOnPage(game_scene::kMessageButton);
        else if (s.onPage("Cancel")) s.clickOnPage("Cancel");
        s.tick(2);
    }
}

// Flies by the bound keys along the open way to a point, a leg of the way at a time, closing the
// notes that open on the way.
bool flyAlong(Scenario& s, const resgen::SpaceGrid& ways, double x, double y, double within) {
    GameDelegate& g = s.game();
    if (!g.Player) return false;
    const auto way = ways.route({g.Player->getCenterPositionX(), g.Player->getCenterPositionY()}, {x, y}, 200);
    if (way.empty()) return false;
    for (size_t i = 0; i < way.size(); ++i) {
        bool there = false;
        for (int tries = 0; tries < 10 && !there && g.Player; ++tries) {
            there = s.flyToPoint(way[i].x, way[i].y, i + 1 == way.size() ? within : 60, 4 * kSecond);
            closePages(s);
        }
        if (!there) return false;
    }
    return true;
}

// The colour key pressed until the gun shoots in that ink.
void chooseColour(Scenario& s, int32_t colour) {
    for (int i = 0; i < 8 && s.game().p1Data.playerWeaponColor != colour; ++i) s.hold("CycleColor").tick(2).release("CycleColor").tick(2);
}

// A newcomer's first area, flown by the keys alone along the way its floor shows: each switch
// and door shot in its ink, the ink taken, the field switched off, the boss fought (the shield
// topped up: the flight does not dodge), out through the volcano's gate. The whole way takes the
// time a careful player needs, not more than about five minutes.
TEST(SoloWorld, TheWastelandIsFlownByKeysFromItsStartToTheVolcanoGateInAboutFiveMinutes) {
    Scenario s({.rate = kRate});
    ASSERT_NO_FATAL_FAILURE(startByMenus(s, false));
    GameDelegate& g = s.game();
    const resgen::Level& level = *resgen::levelNamed("The Wasteland");
    const resgen::Leg& leg = level.legs.front();
    const resgen::SpaceGrid ways(level.records, 45);
    const int start = s.handlingTicks();
    ZTEngine& e = s.engine();
    // The live sprite of a record of the level: the same type at the same place (a boss, that
    // moves, by its name).
    const auto live = [&](const SpriteListRecord& r) -> ZTEngine::SpriteRef {
        const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
        for (const auto& head : {e.getSpriteList(), e.getHiddenSpriteList()})
            for (ZTEngineSprite* p = head.get(); p; p = p->getNext().get())
                if (game::typeOf(*p) == r.spriteType &&
                    (r.name == "Boss" ? p->getName() == r.name : std::hypot(p->getCenterPositionX() - cx, p->getCenterPositionY() - cy) < 2))
                    return p->shared_from_this();
        return nullptr;
    };
    const auto keepShield = [&] {
        if (g.p1Data.playerShield < 60) g.p1Data.playerShield = 100;
    };
    s.onPump(keepShield);
    using Kind = resgen::PathStep::Kind;
    for (size_t k = 0; k < leg.steps.size(); ++k) {
        const resgen::PathStep& step = leg.steps[k];
        const SpriteListRecord& r = level.records[step.record];
        s.step(step.what);
        ZTEngine::SpriteRef target = live(r);
        ASSERT_TRUE(target || step.kind == Kind::Door || step.kind == Kind::Field) << "step " << k << ": " << step.what;
        const double tx = r.x + r.width / 2, ty = r.y + r.height / 2;
        closePages(s);
        switch (step.kind) {
            case Kind::Switch: case Kind::ColourDoor: {
                ASSERT_TRUE(flyAlong(s, ways, tx, ty, 170)) << "to " << step.what;
                chooseColour(s, step.kind == Kind::Switch ? r.extra1 : r.extra2);
                const auto used = [&] { return target->getName() == " " || target->getScript() || target->getDeadFlag(); };
                ASSERT_TRUE(s.attack(target, 20 * kSecond, 140, 1, used)) << step.what << " never gave way";
                break;
            }
            case Kind::Pickup:
                ASSERT_TRUE(flyAlong(s, ways, tx, ty, 60)) << "to " << step.what;
                ASSERT_TRUE(s.flyTo(target, 10, 10 * kSecond)) << step.what << " never taken";
                break;
            case Kind::Boss: {
                g.setWeaponType(1);
                const auto down = [&] { return target->getSolidState() != game::kSolidEnemy || target->getDeadFlag(); };
                ASSERT_TRUE(s.attack(target, 240 * kSecond, 220, 1, down)) << step.what << " still up";
                break;
            }
            case Kind::Gate:  // into it, until the level it leads to is there
                flyAlong(s, ways, tx, ty, 30);
                s.tickUntil([&] { return g.currentLevel != level.name; }, 10 * kSecond);
                ASSERT_NE(g.currentLevel, level.name) << "through " << step.what;
                break;
            default:  // a door or field opened, an arena's line: through it
                ASSERT_TRUE(flyAlong(s, ways, step.leave.x, step.leave.y, 80)) << "through " << step.what;
                break;
        }
    }
    s.onPump({});
    EXPECT_EQ(g.currentLevel, "The Volcano") << "out through the volcano's gate";
    const double minutes = (s.handlingTicks() - start) / static_cast<double>(kSecond) / 60;
    ::testing::Test::RecordProperty("minutes_by_keys", std::to_string(minutes));
    EXPECT_LT(minutes, 5.5);
}

}  // namespace
}  // namespace scenario
