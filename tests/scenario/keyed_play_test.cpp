// Play steered by the bound keys alone, as a player at the keyboard: the ship turned and
// thrust toward what it is after and firing when it faces it.
#include <gtest/gtest.h>

#include <cmath>

#include "app/prefs/preference_keys.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

constexpr int kRate = 60;
constexpr int32_t kMarker = 43;  // start markers, invisible

bool pageShows(Scenario& s, const std::string& name) { return s.onPage(name) != nullptr; }

// A small field: the ship starts facing up, a beacon lies behind it to the left and an enemy
// off to the right.
void field(Scenario& s) {
    SpriteListRecord start = Scenario::sprite(kMarker, "Game Start", 0, 0);
    SpriteListRecord beacon = Scenario::sprite(kMarker, "Beacon", -400, 300);
    SpriteListRecord target = Scenario::sprite(120, "Target", 450, 150);
    target.width = target.height = 60;
    target.solidState = game::kSolidEnemy;
    target.extra1 = 30;
    s.level("The Wasteland", {start, beacon, target});
}

double headingTo(const ZTEngineSprite& ship, const ZTEngineSprite& to) {
    const double want = std::atan2(to.getCenterPositionY() - ship.getCenterPositionY(),
                                   to.getCenterPositionX() - ship.getCenterPositionX()) * 180 / 3.14159265358979323846;
    return std::remainder(ship.getRotation() - 90 - want, 360.0);
}

TEST(KeyedPlay, TheShipTurnsAndFliesToANamedSpriteThenShootsAnother) {
    Scenario s({.rate = kRate});
    field(s);
    s.start();
    s.step("new game").newGame();
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    const ZTEngineSprite& ship = *g.Player;
    const double startRotation = ship.getRotation();

    EXPECT_FALSE(s.flyTo("No such sprite", 40, kRate));
    EXPECT_FALSE(s.flyTo("Beacon", 40, 3)) << "too far for three ticks";
    ASSERT_TRUE(s.flyTo("Beacon", 40, 20 * kRate));
    const ZTEngineSprite& beacon = *s.engine().superGetSpriteWithName("Beacon");
    EXPECT_LE(std::hypot(ship.getCenterPositionX() - beacon.getCenterPositionX(),
                         ship.getCenterPositionY() - beacon.getCenterPositionY()), 40);
    EXPECT_GT(std::fabs(std::remainder(ship.getRotation() - startRotation, 360.0)), 90) << "turned round on the keys";
    s.step("coast").tick(2 * kRate);
    EXPECT_LT(std::hypot(ship.getSpeedX(), ship.getSpeedY()), 1) << "every key let go on arrival";

    ZTEngineSprite* target = s.engine().superGetSpriteWithName("Target");
    ASSERT_NE(target, nullptr);
    const auto keep = target->shared_from_this();
    const size_t bangs = s.sounds("BangMedium").size();
    ASSERT_TRUE(s.attack("Target", 20 * kRate, 200));
    EXPECT_TRUE(keep->getKissOfDeathFlag() || keep->getDeadFlag()) << "destroyed";
    EXPECT_EQ(s.sounds("BangMedium").size(), bangs + 1) << "blown up";
    EXPECT_GT(g.p1Data.statShots, 0);
    EXPECT_GT(std::hypot(ship.getCenterPositionX() - keep->getCenterPositionX(),
                         ship.getCenterPositionY() - keep->getCenterPositionY()), 100) << "shot from a distance";
}

// "Boss Hunt" won the way a player wins it: into the boss's arena through its start area,
// then shooting the boss down by the keys.
TEST(KeyedPlay, BossHuntIsWonByShootingTheBossDown) {
    Scenario s({.rate = kRate});
    s.start();
    s.playCustomLevel("Boss Hunt.ZarnokMap");
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    ASSERT_EQ(g.customQuestType, 1) << "defeat the boss";
    ZTEngineSprite* boss = s.engine().superGetSpriteWithName("Boss");
    ASSERT_NE(boss, nullptr);
    const auto keep = boss->shared_from_this();
    const int32_t hitPoints = boss->getExtra1();

    ASSERT_TRUE(s.flyTo("Boss Start", 40, 20 * kRate));
    s.tickUntil([&] { return g.bossMode; }, 2 * kRate);
    ASSERT_TRUE(g.bossMode) << "the start area opens the fight";
    EXPECT_EQ(g.Boss, keep);
    EXPECT_EQ(g.bossMaxHP, hitPoints);

    const int shotsBefore = g.p1Data.statShots;
    EXPECT_TRUE(s.attack("Boss", 90 * kRate, 220, 1, [&] { return g.customQuestFinished || !g.gameRunningFlag; }));
    const int32_t finishedAt = g.gameSeconds;
    ASSERT_TRUE(g.customQuestFinished) << "boss hit points left " << keep->getExtra1() << ", shield "
                                       << g.p1Data.playerShield;
    EXPECT_FALSE(g.bossMode);
    EXPECT_EQ(keep->getSolidState(), game::kSolidInert);
    EXPECT_GT(g.p1Data.statShots, shotsBefore) << "shot down, by the fire key";
    EXPECT_GT(g.p1Data.playerShield, 0) << "the ship lived through the fight";

    s.step("won").tickUntil([&] { return pageShows(s, "A New Best Time!"); }, 2 * kRate);
    EXPECT_TRUE(pageShows(s, "A New Best Time!"));
    EXPECT_EQ(s.preferences().getInt(prefs::customLevelBestTimeKey("Boss Hunt.ZarnokMap")), finishedAt);
}

}  // namespace
}  // namespace scenario
