// Play steered by the bound keys alone, as a player at the keyboard: the ship turned and
// thrust toward what it is after and firing when it faces it.
#include <gtest/gtest.h>

#include <cmath>

#include "app/prefs/preference_keys.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "game/game_scene_catalog.h"
#include "platform/key_map.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

constexpr int kRate = 60;
constexpr int32_t kMarker = 43;  // start markers, invisible

bool pageShows(Scenario& s, const std::string& name) { return s.onPage(name) != nullptr; }

// A small field: the ship starts facing up, a beacon lies behind it to the left and an enemy
// off to the right.
void field(Scenario& s) {
    // Y grows downwards, so 300 lies behind a ship that faces up. The beacon is 500 units away
    // (400 and 300 as the sides) and about 127 degrees to the left of the starting heading, which
    // is what the test's turn of more than 90 degrees relies on.
    SpriteListRecord start = Scenario::sprite(kMarker, "Game Start", 0, 0);
    SpriteListRecord beacon = Scenario::sprite(kMarker, "Beacon", -400, 300);
    SpriteListRecord target = Scenario::sprite(120, "Target", 450, 150);
    target.width = target.height = 60;
    target.solidState = game::kSolidEnemy;
    target.extra1 = 30;
    s.level("The Wasteland", {start, beacon, target});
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

    // A name that matches nothing returns false before a key is pressed or a tick is run, so the
    // flights below still start from the marker.
    EXPECT_FALSE(s.flyTo("No such sprite", 40, kRate));
    EXPECT_FALSE(s.flyTo("Beacon", 40, 3)) << "too far for three ticks";
    ASSERT_TRUE(s.flyTo("Beacon", 40, 20 * kRate));
    const ZTEngineSprite& beacon = *s.engine().superGetSpriteWithName("Beacon");
    EXPECT_LE(std::hypot(ship.getCenterPositionX() - beacon.getCenterPositionX(),
                         ship.getCenterPositionY() - beacon.getCenterPositionY()), 40);
    // The remainder folds the difference into -180 to 180, so whole turns made on the way don't
    // count: 370 degrees would be read as 10.
    EXPECT_GT(std::fabs(std::remainder(ship.getRotation() - startRotation, 360.0)), 90) << "turned round on the keys";
    // Two seconds of drag bring the ship almost to rest. A Forward key still held after flyTo
    // would keep the speed up and fail the check.
    s.step("coast").tick(2 * kRate);
    EXPECT_LT(std::hypot(ship.getSpeedX(), ship.getSpeedY()), 1) << "every key let go on arrival";

    ZTEngineSprite* target = s.engine().superGetSpriteWithName("Target");
    ASSERT_NE(target, nullptr);
    // The shared reference keeps the sprite readable after the engine has dropped it; the plain
    // pointer gives no such hold.
    const auto keep = target->shared_from_this();
    // The sound log runs from the launch on, so the new bang is counted against what was heard
    // before the attack.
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
    // Read before the fight, because hits lower extra1, and bossMaxHP has to match the untouched
    // value.
    const int32_t hitPoints = boss->getExtra1();

    ASSERT_TRUE(s.flyTo("Boss Start", 40, 20 * kRate));
    s.tickUntil([&] { return g.bossMode; }, 2 * kRate);
    ASSERT_TRUE(g.bossMode) << "the start area opens the fight";
    EXPECT_EQ(g.Boss, keep);
    EXPECT_EQ(g.bossMaxHP, hitPoints);

    const int shotsBefore = g.p1Data.statShots;
    // The condition given here replaces attack's own test for a destroyed target. It also ends the
    // attack when the game stops, so a true result may mean a lost fight; the assertion on
    // customQuestFinished is what proves the win.
    EXPECT_TRUE(s.attack("Boss", 90 * kRate, 220, 1, [&] { return g.customQuestFinished || !g.gameRunningFlag; }));
    // Taken before further ticks run, since the stored best time is compared with the second in
    // which the quest ended.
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

namespace scenario {
namespace {

// A local match on one keyboard, as the set-up screen starts it.
void startLocalMatch(Scenario& s, bool versus, const std::string& level) {
    // Needs a started program. The match is loaded first, then the game is made the current
    // delegate, then play starts, the same order as in Scenario::newGame. Unlike newGame, it adds
    // no record of its own.
    s.step(level);
    GameDelegate& g = s.game();
    g.load2PGameVs(versus, 1, level);
    s.app().changeDelegate(2);
    g.startGame();
}

double apart(const ZTEngineSprite& a, const ZTEngineSprite& b) {
    return std::hypot(a.getCenterPositionX() - b.getCenterPositionX(), a.getCenterPositionY() - b.getCenterPositionY());
}

// One keyboard, two ships: player 2 on the keypad. The chain draws the ships together, drags
// the one that idles after the one that flies off and pulls that one back; a dead ship's
// proxy is dragged along, and the ship comes back 340 ticks later where the chain left it.
TEST(KeyedTether, BothShipsFlyByTheirOwnKeysOnTheChain) {
    Scenario s({.rate = kRate});
    s.start();
    startLocalMatch(s, false, "Wasteland");
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    ASSERT_TRUE(g.Player && g.Player2);
    // These references are used across player 2's death and return. That works because the dead
    // ship is the same sprite made transparent and inert, not a new one.
    ZTEngineSprite& p1 = *g.Player;
    ZTEngineSprite& p2 = *g.Player2;
    namespace vk = platform::vk;
    EXPECT_EQ(g.getKey("Forward2"), vk::Keypad5);
    EXPECT_EQ(g.getKey("Left2"), vk::Keypad1);
    EXPECT_EQ(g.getKey("Right2"), vk::Keypad3);
    EXPECT_NE(g.getKey("Forward"), g.getKey("Forward2"));

    const double startApart = apart(p1, p2);
    s.step("idle").tick(2 * kRate);
    EXPECT_LT(apart(p1, p2), startApart / 4) << "the chain draws the ships together";

    const double r1 = p1.getRotation(), r2 = p2.getRotation();
    s.step("player 2 turns").hold("Left2").tick(20).release("Left2");
    EXPECT_LT(p2.getRotation(), r2 - 20);
    // Compared exactly, with no tolerance: a key that reached the wrong ship for a single tick
    // would already show.
    EXPECT_EQ(p1.getRotation(), r1) << "player 1's ship answers only its own keys";
    s.step("player 1 turns").hold("Right").tick(20).release("Right");
    EXPECT_GT(p1.getRotation(), r1 + 20);

    const double y1 = p1.getCenterPositionY();
    // The point lies 600 units up the screen, so a smaller y means progress. The last argument
    // picks player 2's ship and keys.
    ASSERT_TRUE(s.flyToPoint(p2.getCenterPositionX(), p2.getCenterPositionY() - 600, 40, 10 * kRate, 2));
    EXPECT_LT(p1.getCenterPositionY(), y1 - 100) << "player 1, on no key, dragged after player 2";
    const double flownOff = apart(p1, p2);
    s.step("coast").tick(2 * kRate);
    EXPECT_LT(apart(p1, p2), flownOff / 2) << "the ship that flew off is pulled back";

    // Player 2 dies.
    g.p2Data.playerShield = 0;  // as the last hit leaves it
    s.step("dies").tick(1);
    const int32_t back = g.p2Data.playerRespawnTick;
    ASSERT_NE(back, 0);
    const int32_t died = s.engine().getZTTicks();
    // Engine ticks pass at about 85 a second, so the wait of 340 lasts about four seconds, or some
    // 240 handling ticks.
    EXPECT_EQ(back - died, 340);
    // Copied as numbers, because the sprite has moved by the time the distance is checked.
    const std::pair<double, double> diedAt{p2.getCenterPositionX(), p2.getCenterPositionY()};
    EXPECT_EQ(p2.getColorAlpha(), 0);
    EXPECT_EQ(p2.getSolidState(), game::kSolidInert);
    ASSERT_TRUE(g.Player2Proxy) << "a proxy carries the chain's end";
    EXPECT_EQ(g.p2Data.playerScore, -1000);

    // Player 1 flies off for two seconds, half the wait, dragging the proxy along.
    s.flyToPoint(p1.getCenterPositionX(), p1.getCenterPositionY() + 600, 40, 2 * kRate, 1);
    ASSERT_NE(g.p2Data.playerRespawnTick, 0);
    int32_t lastDead = s.engine().getZTTicks();
    std::pair<double, double> proxyAt;
    // Tick and proxy position are stored before each step, so when the loop ends they hold the
    // last moment at which the ship was still dead. The proxy is gone by then and could no longer
    // be asked. The cap of ten seconds keeps a ship that never returns from hanging the test.
    for (int i = 0; i < 10 * kRate && g.p2Data.playerRespawnTick != 0; ++i) {
        lastDead = s.engine().getZTTicks();
        if (g.Player2Proxy) proxyAt = {g.Player2Proxy->getCenterPositionX(), g.Player2Proxy->getCenterPositionY()};
        s.run(1);
    }
    s.step("respawned");
    ASSERT_EQ(g.p2Data.playerRespawnTick, 0);
    EXPECT_LE(lastDead, back) << "dead through the tick it was due";
    // A handling tick covers about 1.4 engine ticks (85 / 60), so a return noticed two handling
    // ticks late is still within 3, under the limit of 4.
    EXPECT_LE(s.engine().getZTTicks() - back, 4) << "and back within a handling tick or two of it";
    EXPECT_EQ(p2.getColorAlpha(), 1);
    EXPECT_EQ(p2.getSolidState(), game::kSolidPlayer);
    EXPECT_EQ(g.p2Data.playerShield, 100);
    EXPECT_EQ(g.p2Data.playerWeaponType, 1) << "pellets";
    EXPECT_FALSE(s.sounds("SaveStation").empty());
    EXPECT_FALSE(g.Player2Proxy) << "the proxy goes once the ship is back";
    // The two distances work together: over 300 from the place of death shows that the chain moved
    // the proxy, and under 30 from its last position shows that the ship took that place over.
    EXPECT_GT(std::hypot(p2.getCenterPositionX() - diedAt.first, p2.getCenterPositionY() - diedAt.second), 300)
        << "the proxy was dragged off with the chain";
    EXPECT_LT(std::hypot(p2.getCenterPositionX() - proxyAt.first, p2.getCenterPositionY() - proxyAt.second), 30)
        << "back where the chain left it";
}

}  // namespace
}  // namespace scenario

namespace scenario {
namespace {

// The entry is found by subtracting game::kLinkBase. Sprites that carry this same number in extra2
// belong together.
constexpr int32_t kLink = 1042;  // progress entry 42

// A red pickup ahead of the ship, tied by its link id to a door and a monster.
void linkedRed(Scenario& s) {
    // The marker faces up, so the pickup at y -300 is straight ahead. The door and the monster
    // stand 300 to either side at the same height, out of the ship's path.
    SpriteListRecord start = Scenario::sprite(kMarker, "Game Start", 0, 0);
    SpriteListRecord red = Scenario::sprite(131, "Red Ink Pickup", 0, -300);
    red.width = red.height = 32;
    red.solidState = game::kSolidPickup;
    red.extra1 = 1;
    red.extra2 = kLink;
    SpriteListRecord door = Scenario::sprite(60, "Linked Door", 300, -300);
    door.width = 40;
    door.solidState = game::kSolidWall;
    door.extra2 = kLink;
    SpriteListRecord monster = Scenario::sprite(120, "Linked Monster", -300, -300);
    monster.width = monster.height = 40;
    monster.solidState = game::kSolidEnemy;
    monster.extra1 = 30;
    monster.extra2 = kLink;
    s.level("The Wasteland", {start, red, door, monster});
}

TEST(KeyedPickups, FlyingIntoALinkedRedPickupSetsItsEntryAndActsOnItsLinkedSprites) {
    Scenario s({.rate = kRate});
    linkedRed(s);
    s.start();
    s.step("new game").newGame();
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    ZTEngine& e = s.engine();
    // References are taken before the flight because the pickup blanks the names of its linked
    // sprites, after which a lookup by name would no longer find the door or the monster.
    const auto pickup = e.superGetSpriteWithName("Red Ink Pickup")->shared_from_this();
    const auto door = e.superGetSpriteWithName("Linked Door")->shared_from_this();
    const auto monster = e.superGetSpriteWithName("Linked Monster")->shared_from_this();
    ASSERT_EQ(g.savedFlags[kLink - game::kLinkBase], 0);
    ASSERT_FALSE(g.p1Data.hasRed);
    const size_t menuSounds = s.sounds("Menu").size(), upgrades = s.sounds("Upgrade").size();

    // A distance of 0 is practically never met by position. The flight ends because the pickup was
    // solid at the start and turns inert when taken, so a true result means it was collected.
    ASSERT_TRUE(s.flyTo(pickup, 0, 10 * kRate));
    EXPECT_EQ(g.savedFlags[kLink - game::kLinkBase], 1) << "its entry is set";
    EXPECT_TRUE(g.p1Data.hasRed);
    EXPECT_EQ(g.p1Data.playerWeaponColor, game::kColorRed);
    EXPECT_EQ(pickup->getSolidState(), game::kSolidInert);
    EXPECT_EQ(pickup->getExtra2(), kLink) << "its own link kept";
    for (const auto& linked : {door, monster}) {
        SCOPED_TRACE(linked->getName());
        EXPECT_EQ(linked->getName(), " ");
        EXPECT_EQ(linked->getSolidState(), game::kSolidInert);
    }
    ASSERT_TRUE(door->getScript());
    EXPECT_EQ(door->getScript()->getNumber(), game::kScriptDoorOpens) << "the door opens";

    // The note over the world, with its sounds.
    EXPECT_NE(s.app().getCurrentDelegate(), static_cast<SceneDelegate*>(&g)) << "play waits under the note";
    EXPECT_TRUE(s.onPage("Red Ink"));
    GameMenuServices* menu = g.getMenuServices();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(s.onPage(menu->getKeyName(g.getKey("CycleColor")))) << "the colour key named";
    EXPECT_EQ(s.sounds("Menu").size(), menuSounds + 1);
    EXPECT_EQ(s.sounds("Upgrade").size(), upgrades + 1);

    // Read for a while, then "Right on!": play goes on where it stopped.
    s.step("reading").tick(3 * kRate);
    // Taken before the click, because clickOnPage runs a handling tick itself. With the one that
    // follows, two ticks give about 3 engine ticks; catching up on three seconds of reading would
    // give about 255.
    const int32_t before = e.getZTTicks();
    ASSERT_TRUE(s.clickOnPage(game_scene::kMessageButton));
    EXPECT_EQ(s.app().getCurrentDelegate(), static_cast<SceneDelegate*>(&g));
    s.step("resumed").tick(1);
    EXPECT_LE(e.getZTTicks() - before, 3) << "no catch-up burst for the time on the note";
    s.tick(kRate);
    // By now 62 handling ticks have run since the click, about 88 engine ticks at 85 a second,
    // inside the accepted 81 to 89.
    EXPECT_NEAR(e.getZTTicks() - before, 85, 4) << "then the clock keeps pace";
}

}  // namespace
}  // namespace scenario
