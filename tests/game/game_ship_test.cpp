// Flying the ship from the polled keys: cadence of every weapon, the beam burst, colour and type
// cycling, turning, thrust and drag, the beam's reach, and the Beam events of a network game.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "game/game_roles.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "game_fixture.h"
#include "net/network_packet.h"

namespace {

using game_test::GameFixture;

// The tests only need these codes to be distinct: the constructor binds each to an action, and a
// test presses it by putting the same constant in `app.keys`.
constexpr int32_t kFire = 49, kLeft = 123, kRight = 124, kForward = 126, kBack = 125, kMissile = 58,
                  kCycleColor = 6, kCycleType = 7, kMenu = 53;
constexpr int32_t kWallType = 10;

// Shared setup for the flying tests: one running game with player 1's ship under control. Tests
// press keys by writing `app.keys`, advance with `step()`, and read the outcome from `p1Data` or
// by counting live sprites.
class ShipControl : public GameFixture {
protected:
    ShipControl() {
        game.setKey("Fire", kFire);
        game.setKey("Left", kLeft);
        game.setKey("Right", kRight);
        game.setKey("Forward", kForward);
        game.setKey("Backward", kBack);
        game.setKey("Missile", kMissile);
        game.setKey("CycleColor", kCycleColor);
        game.setKey("CycleType", kCycleType);
        game.setKey("Menu", kMenu);
        runningSolo();
        game.p1Data.playerNumber = 1;
        // Full alpha is needed for the keys to steer or fire; at 0.5 the ship ignores them, as the
        // fading test further down shows.
        ship().setColorR(0, 0, 0, 1);
        // Beam segments and glows end by their own script after one pass, as in the game's set.
        const int32_t dies = engine.getNumberOfScripts() + 1;
        // `dies` was computed before this script is added, so it is the number the new script is
        // about to get: with 5 scripts present it is 6. Adding another script in between would
        // break the match.
        auto script = std::make_shared<ZTEngineScript>();
        script->addCommand(kScriptDie, 1, 0, 0, 0, 0, 0);
        engine.addScript(script);
        engine.getMasterSpriteNumber(game::kTypeBeamSegment)->setDefaultScript(dies);
        engine.getMasterSpriteNumber(game::kTypeBeamGlow)->setDefaultScript(dies);
        auto beamType = engine.getMasterSpriteNumber(game::kTypeBeamSegment);
        beamType->setSizeX(10);
        beamType->setSizeY(8);
        auto wall = engine.getMasterSpriteNumber(kWallType);
        wall->setSizeX(40);
        wall->setSizeY(400);
        // Contact box and pivot put the wall's centre at its position, so its near face lies 20
        // units before that point. The beam reach test relies on this offset.
        wall->setContactSizeX(40);
        wall->setContactSizeY(400);
        wall->setPivotX(20);
        wall->setPivotY(200);
    }

    ZTEngineSprite& ship() { return *game.p1Data.PlayerSprite; }

    // Removes all sprites but the ship. `getNext()` is read after `killSprite()`, so killing must
    // leave the list links intact; the sprites are unlinked only by the dispose call after the
    // loop.
    void clearShots() {
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s != &ship()) engine.killSprite(s);
        engine.disposeOfDeadSprites();
    }

    // Grants all four colours and sets each weapon type to `level`, where 1 is the normal and 2
    // the super form. `playerWeaponUpgraded` is left alone, so tests that call the beam code
    // directly set it themselves.
    void arm(int32_t color, int32_t type, int32_t level = 1) {
        _structPlayerData& p = game.p1Data;
        p.hasYellow = p.hasRed = p.hasBlue = p.hasGreen = true;
        p.hasPellets = p.hasBeam = p.hasWave = p.hasHoming = level;
        p.playerWeaponColor = color;
        p.playerWeaponType = type;
    }

    // One engine tick, then the control pass.
    void step() {
        // The tick comes first, so a shot created by `updateKeys()` is counted by the caller
        // before any engine tick has run over it.
        engine.spriteHandelingTimerFire();
        game.updateKeys();
    }

    // Sprites already killed can still be in the list, so the dead flag is checked to count live
    // ones only.
    int count(int32_t type) const {
        int n = 0;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            n += game::typeOf(*s) == type && !s->getDeadFlag() ? 1 : 0;
        return n;
    }

    // The ticks (from 0) at which a shot of `type` appeared while the key was held.
    std::vector<int> shotTicks(int32_t key, int32_t type, int ticks) {
        // A shot is detected as a rise in the live count, so several sprites appearing in one step
        // give a single entry. The key stays held on return; callers that need it released must
        // clear `app.keys`.
        app.keys = {key};
        std::vector<int> at;
        for (int t = 0; t < ticks; ++t) {
            const int before = count(type);
            step();
            if (count(type) > before) at.push_back(t);
        }
        return at;
    }
};

TEST_F(ShipControl, EachWeaponFiresAtItsOwnCadence) {
    struct Case {
        const char* name;
        int32_t type, level, key, shotType, every;
    } cases[] = {
        {"pellets", 1, 1, kFire, game::kTypePellet, 2},
        {"super pellets", 1, 2, kFire, game::kTypeSuperPellet, 2},
        {"waves", 3, 1, kFire, game::kTypeWave, 13},
        {"super waves", 3, 2, kFire, game::kTypeSuperWave, 10},
        {"homing", 4, 1, kFire, game::kTypeHoming, 7},
        {"super homing", 4, 2, kFire, game::kTypeSuperHoming, 6},
    };
    for (const Case& c : cases) {
        arm(1, c.type, c.level);
        // Puts the last shot 100 ticks back, longer than the slowest cadence of 13, so that a case
        // never waits on the shots of the one before.
        game.p1Data.lastFireTick = engine.getZTTicks() - 100;
        const std::vector<int> at = shotTicks(c.key, c.shotType, 70);
        // Three shots give at least two gaps to compare; without this check a weapon that never
        // fired would pass the loop below unnoticed. At 13 ticks apart, 70 steps leave ample room.
        ASSERT_GE(at.size(), 3u) << c.name;
        for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], c.every) << c.name << " shot " << i;
        // Leftover shots that ended during the next case could hide a new one, since `shotTicks()`
        // looks only at the count.
        clearShots();
    }
}

// Holding the key for ticks 0 to 199 gives four presses 61 ticks apart, but the stock of two
// allows launches only at the first two. `statShots` therefore ends at 4 while the launch list has
// 2 entries.
TEST_F(ShipControl, MissilesEvery61TicksAndAPressCountsWithoutMissiles) {
    arm(1, 1);
    game.p1Data.hasMissiles = true;
    game.p1Data.playerMissiles = 2;
    game.p1Data.lastMissleFireTick = engine.getZTTicks() - 100;
    const std::vector<int> at = shotTicks(kMissile, game::kTypeMissile, 200);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[1] - at[0], 61);
    EXPECT_EQ(game.p1Data.playerMissiles, 0);
    EXPECT_EQ(game.p1Data.statShots, 4) << "presses at 0, 61, 122 and 183 all count";
    // The missile is found by its `Extra2` value, which holds the colour code.
    ZTEngineSprite* missile = engine.getSpriteWithExtra2(game::kColorMissile);
    ASSERT_NE(missile, nullptr);
    EXPECT_EQ(missile->getSolidState(), game::kSolidPlayer);
    EXPECT_EQ(missile->getColorRed() + missile->getColorGreen() + missile->getColorBlue(), 0);
}

TEST_F(ShipControl, ABeamBurstLasts41TicksThenCoolsDownWhileHeld) {
    arm(2, 2);
    // A `fireDelay` of 1 means the beam is ready, the same value that releasing the key restores
    // at the end of this test.
    game.p1Data.fireDelay = 1;
    game.p1Data.lastFireTick = engine.getZTTicks() - 100;
    app.keys = {kFire};
    std::vector<bool> on;
    for (int t = 0; t < 1100; ++t) {
        step();
        on.push_back(game.p1Data.beamActive);
    }
    for (int t = 0; t <= 40; ++t) EXPECT_TRUE(on[t]) << t;
    // The burst covers ticks 0 to 40 and the pause ticks 41 to 1041, which is 1001 ticks. ASSERT
    // stops at the first wrong tick rather than reporting hundreds.
    for (int t = 41; t < 1042; ++t) ASSERT_FALSE(on[t]) << "held through the cool-down, tick " << t;
    EXPECT_TRUE(on[1042]) << "a held key starts the next burst once the cool-down has passed";
    EXPECT_LE(count(game::kTypeBeamSegment), 2) << "segments end by their script";
    EXPECT_LE(count(game::kTypeBeamGlow), 2);

    // If the second burst lasts 41 ticks like the first, it ended at 1083 and a new cool-down is
    // running when the loop stops. Releasing the key cuts that short, so the next press fires at
    // once.
    app.keys.clear();
    step();
    EXPECT_FALSE(game.p1Data.beamActive);
    EXPECT_EQ(game.p1Data.fireDelay, 1) << "released: ready again at once";
    app.keys = {kFire};
    step();
    EXPECT_TRUE(game.p1Data.beamActive);
}

TEST_F(ShipControl, CyclingFollowsTheOwnedSetAndAlwaysClicks) {
    struct Case {
        const char* name;
        bool yellow, red, blue, green;
        int32_t start;
        std::vector<int32_t> sequence;
    } colors[] = {
        {"all", true, true, true, true, 1, {2, 3, 4, 1}},
        {"only yellow", true, false, false, false, 1, {1, 1}},
        {"yellow and green", true, false, false, true, 1, {4, 1, 4}},
        {"red and blue", false, true, true, false, 2, {3, 2, 3}},
    };
    for (const Case& c : colors) {
        // `arm()` grants all colours, so the case's own ownership flags have to be written after
        // it.
        arm(c.start, 1);
        game.p1Data.hasYellow = c.yellow, game.p1Data.hasRed = c.red;
        game.p1Data.hasBlue = c.blue, game.p1Data.hasGreen = c.green;
        // Each press is followed by a step with no keys, because a held key counts as one press.
        // With yellow and green owned, 1 skips 2 and 3 to reach 4, then wraps back to 1.
        for (int32_t expected : c.sequence) {
            app.keys = {kCycleColor};
            step();
            app.keys.clear();
            step();
            EXPECT_EQ(game.p1Data.playerWeaponColor, expected) << c.name;
        }
    }

    // With no beam, type 1 goes to 3, then 4, then wraps to 1. Only homing is at level 2, so the
    // upgraded flag must turn on at 4 and off again afterwards.
    arm(1, 1);
    game.p1Data.hasBeam = 0;
    game.p1Data.hasHoming = 2;
    for (int32_t expected : {3, 4, 1}) {
        app.keys = {kCycleType};
        step();
        app.keys.clear();
        step();
        EXPECT_EQ(game.p1Data.playerWeaponType, expected);
        EXPECT_EQ(game.p1Data.playerWeaponUpgraded, expected == 4);
    }

    // Drops the clicks of the earlier presses, so the single "Click" expected below comes from the
    // press with no colour. The second step must add none.
    app.sound.requests.clear();
    game.p1Data.playerWeaponColor = 0;
    app.keys = {kCycleColor};
    step();
    EXPECT_EQ(game.p1Data.playerWeaponColor, 0) << "no colour: nothing to cycle";
    app.keys = {kCycleColor};
    step();  // still held: no second press
    EXPECT_EQ(sounds(), std::vector<std::string>{"Click"});
}

TEST_F(ShipControl, WeaponNames) {
    struct Case {
        int32_t color, type, level;
        const char* name;
    } cases[] = {
        {1, 1, 1, "Yellow pellets "}, {2, 2, 1, "Red beam "},        {3, 3, 2, "Blue super wave "},
        {4, 4, 2, "Green super homing "}, {12, 1, 1, "Blue pellets "}, {11, 0, 1, "Red nothing"},
        {0, 3, 1, "No color "},          {0, 0, 0, "No weapons "},
    };
    // No step runs between `arm()` and the name, so "super" must come from the owned level.
    // Colours 11 and 12 read as red and blue like 2 and 3, and a missing colour hides the type.
    // The trailing spaces are part of the expected text.
    for (const Case& c : cases) {
        arm(c.color, c.type, c.level);
        EXPECT_EQ(game.getWeaponName(), c.name);
    }
}

TEST_F(ShipControl, TurningThrustAndDragFollowRateAndSensitivity) {
    struct Case {
        int32_t rate;
        double turn, acc;
        bool ship3, networked;
    } cases[] = {
        {85, 1.0, 1.0, false, false}, {60, 1.0, 1.0, false, false}, {85, 0.1, 0.5, false, false},
        {60, 0.3, 0.1, true, false},  {60, 0.3, 0.1, true, true},
    };
    for (const Case& c : cases) {
        engine.setScreenRefreshRate(c.rate);
        const double rc = engine.getRefreshRateComp();
        game.setTurnSensitivity(c.turn);
        game.setAccSensitivity(c.acc);
        game.p1Data.hasShip3 = c.ship3;
        game.networked = c.networked;
        game.isServer = true;  // the host steers player 1
        // Rotation, speed and spin carry over from the previous case and would add to the expected
        // values, so they are reset each time.
        ship().setRotation(90);  // nose along +x
        ship().setSpeedX(0, 0);
        ship().setSpeedRotation(0);
        app.keys = {kRight, kForward};
        // Calls the control pass without an engine tick, so the results hold only what the keys
        // and drag did, not a tick's movement.
        game.updateKeys();
        ASSERT_EQ(ship().getColorAlpha(), 1.0);
        // Sensitivity scales only 60% of the turn rate: 1.0 gives a factor of 1, and 0.1 still
        // gives 0.46.
        const double k = c.turn * 0.6 + 0.4;
        EXPECT_NEAR(ship().getRotation(), 90 + 1.7 * k * rc, 1e-9) << c.rate;
        // Drag acts in the same pass as the turn: with `rc` and `k` at 1, a spin of 0.2 is left at
        // 0.18.
        EXPECT_NEAR(ship().getSpeedRotation(), 0.2 * k * rc * (1 - 0.1 * rc), 1e-9) << c.rate;
        // An `acc` of 0.5 gives a factor of 0.8, so a normal ship at `rc` 1 gains 0.24. In a
        // network game the gain is a flat 0.3, whatever the ship, sensitivity or rate, though the
        // drag below still scales with `rc`.
        double a = rc * (c.ship3 ? 0.35 : 0.3) * (c.acc * 0.4 + 0.6);
        if (c.networked) a = 0.3;
        // Thrust follows the heading after this pass's turn. Rotation 0 points up, so 90 is
        // subtracted to get the angle from +x; at full sensitivity and `rc` 1 that leaves 1.7
        // degrees.
        const double heading = (90 + 1.7 * k * rc - 90) * 3.14159265358979323846 / 180;
        EXPECT_NEAR(ship().getSpeedX(), a * std::cos(heading) * (1 - 0.045 * rc), 1e-9) << c.rate;
        EXPECT_TRUE(game.accelerated);
        app.keys = {kBack};
        game.updateKeys();
        EXPECT_FALSE(game.accelerated);
    }
}

TEST_F(ShipControl, AFadingShipIsNotControlledAndTheMenuKeyActsOncePerPress) {
    arm(1, 1);
    ship().setColorR(0, 0, 0, 0.5);
    ship().setRotation(0);
    app.keys = {kLeft, kForward, kFire};
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(ship().getRotation(), 0);
    EXPECT_EQ(ship().getSpeedX(), 0);
    EXPECT_EQ(count(game::kTypePellet), 0);

    // The ship was set to half alpha above, yet the menu key must still register. `menuKeyHeld`
    // stays set until the key is released, which is what limits a press to one action.
    app.keys = {kMenu};
    game.updateKeys();
    EXPECT_TRUE(game.menuKeyHeld);
    app.keys.clear();
    game.updateKeys();
    EXPECT_FALSE(game.menuKeyHeld);
}

class BeamReach : public ShipControl {
protected:
    // Lays out one beam segment of `color` from the ship's nose and answers its length.
    double fireOnce(double rotation) {
        // Rotation 90 becomes angle 0, so the segment starts 30 units to the right of the ship's
        // centre.
        ship().setRotation(rotation);
        ZTEngine::SpriteRef beam = engine.newSprite(game::kTypeBeamSegment, 0, 0);
        beam->setExtra2(game.p1Data.playerWeaponColor);
        const double angle = rotation - 90;
        const double x = ship().getCenterPositionX() + 30 * std::cos(angle * game::kDegToRad);
        const double y = ship().getCenterPositionY() + 30 * std::sin(angle * game::kDegToRad);
        // Keeps the segment so a test can inspect the size and hidden flag it has after the call.
        // The next `fireOnce()` replaces it, so earlier values must be copied first.
        last = beam;
        return game.getBeamHitDistX(x, y, angle, beam.get());
    }
    ZTEngine::SpriteRef last;
};

TEST_F(BeamReach, StopsAtAWallAndKeepsToItsRangeAndTheView) {
    engine.setSizeX(800, 600);
    arm(1, 2);
    // A wall 100 units ahead of the nose.
    ZTEngine::SpriteRef wall = sprite(kWallType, 400 + 30 + 100, 300);
    // The wall's centre is at x 530 and its near face at 510, which is 80 units from the nose at
    // 430. The bounds of 70 and 100 allow for contact boxes without letting the beam reach the
    // centre.
    wall->setSolidState(game::kSolidWall);
    const double toWall = fireOnce(90);
    EXPECT_GT(toWall, 70);
    EXPECT_LT(toWall, 100);
    EXPECT_FALSE(last->getHiddenFlag());

    engine.killSprite(wall.get());
    engine.disposeOfDeadSprites();
    EXPECT_DOUBLE_EQ(fireOnce(90), 200) << "a normal beam reaches 200 at most";

    game.p1Data.playerWeaponUpgraded = true;
    const double super = fireOnce(90);
    EXPECT_GT(super, 200);
    // With the nose at 430 and a limit of 820, the super beam may be at most 390 long here.
    EXPECT_LE(400 + 30 + super, 400 + 410 + 10) << "never beyond the view";
    EXPECT_TRUE(last->getHiddenFlag());
    game.gameRotation = 10;
    EXPECT_GT(fireOnce(90), super) << "a rotated world widens the view to 650";
    EXPECT_LE(fireOnce(90), 650 + 10);
}

TEST_F(BeamReach, SuperWidthIsDoubledAndTheGlowFollowsItsOwner) {
    engine.setSizeX(800, 600);
    arm(1, 2);
    game.p1Data.lastFireTick = engine.getZTTicks() - 100;
    fireOnce(90);
    // Read before the second call replaces `last`. The normal beam is 0.8 of the base height and
    // the super beam twice the base, so a base of 8 would give 6.4 and 16.
    const double normalHeight = last->getSizeY();
    game.p1Data.playerWeaponUpgraded = true;
    fireOnce(90);
    EXPECT_NEAR(last->getSizeY(), normalHeight / 0.8 * 2, 1e-9);
    ZTEngineSprite* glow = nullptr;
    for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
        if (game::typeOf(*s) == game::kTypeBeamGlow) glow = s;
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->getParent().get(), &ship());
}

TEST_F(ShipControl, NetworkBeamEventsGoReliablyOnlyWhenNetworked) {
    FakeSession session;
    app.net = &session;
    arm(2, 2);
    game.p1Data.fireDelay = 1;
    game.p1Data.lastFireTick = engine.getZTTicks() - 100;
    app.keys = {kFire};
    for (int i = 0; i < 5; ++i) step();
    EXPECT_TRUE(session.sent.empty()) << "not networked";

    // Networking is switched on while the beam is burning, so the release that follows is the
    // first event sent.
    game.networked = true;
    game.isServer = true;
    app.keys.clear();
    step();
    ASSERT_EQ(session.sent.size(), 1u) << "beam off on release";
    app.keys = {kFire};
    // 45 steps outlast the 41-tick burst but not the cool-down, so exactly one on and one off are
    // added, at indexes 1 and 2. A zero timestamp marks the off event.
    for (int i = 0; i < 45; ++i) step();
    ASSERT_EQ(session.sent.size(), 3u) << "on, then off at the end of the burst";
    auto on = NetworkPacket::initWithPacket(makePacketBytes(session.sent[1]));
    auto off = NetworkPacket::initWithPacket(makePacketBytes(session.sent[2]));
    ASSERT_TRUE(on && off);
    EXPECT_EQ(on->getGameEventKind(), kGameEventBeam);
    EXPECT_NE(on->getGameEventTimestamp(), 0u);
    EXPECT_EQ(off->getGameEventTimestamp(), 0u);
}

}  // namespace

namespace {

// A competition's hit figure from play: each player fires pellets at an enemy of its own, which
// is taken away after a few, and fires on at nothing; every pellet fired is a shot, every one
// that struck a hit, and the aftermath shows each player's hits per shot.
TEST_F(ShipControl, ACompetitionsHitFigureIsThePelletsThatStruckOverThoseFired) {
    constexpr int32_t kEnemyType = 40, kFire2 = 12;
    for (const int32_t type : {game::kTypePellet, kEnemyType}) {
        auto t = engine.getMasterSpriteNumber(type);
        const double side = type == kEnemyType ? 60 : 8;
        t->setSizeX(side);
        t->setSizeY(side);
        t->setPivotX(side / 2);
        t->setPivotY(side / 2);
        t->setContactSizeX(side);
        t->setContactSizeY(side);
    }
    // With one point per pellet, the drop in an enemy's `Extra1` equals the number of pellets that
    // struck it, a count independent of `statHits`.
    engine.getMasterSpriteNumber(game::kTypePellet)->setExtra1(1);  // one point of damage each
    game.setKey("Fire2", kFire2);
    game.twoPlayerMode = game.vsMode = true;
    game.Player2 = sprite(27, 900, 300);
    game.Player2->setColorR(0, 0, 0, 1);
    game.p2Data.PlayerSprite = game.Player2;
    game.p2Data.playerNumber = 2;
    game.p2Data.playerShield = 100;
    for (_structPlayerData* p : {&game.p1Data, &game.p2Data}) {
        p->hasPellets = 1;
        p->playerWeaponType = 1;
        p->statShots = p->statHits = 0;
        p->lastFireTick = engine.getZTTicks() - 100;
    }
    game.p1Data.playerWeaponColor = game::kColorPlayer1;
    game.p2Data.playerWeaponColor = game::kColorPlayer2;
    ZTEngine::SpriteRef targets[2] = {sprite(kEnemyType, 400, 150), sprite(kEnemyType, 900, 150)};
    for (const auto& t : targets) {
        t->setSolidState(game::kSolidEnemy);
        // Far more points than the pellets can take, so neither enemy runs out during the test.
        t->setExtra1(1000);
        t->setExtra2(0);
        t->setColorR(0, 0, 0, 1);
    }
    // Like `step()`, but with collisions checked between tick and keys, so a new pellet gets an
    // engine tick before it is first tested.
    auto pass = [&] {
        engine.spriteHandelingTimerFire();
        game.checkCollide();
        game.updateKeys();
    };
    // Player 1 fires 4 pellets at its enemy, player 2 8 at its own; once they are there, both
    // fire 6 more each at nothing, and the last pellets fly out.
    app.keys = {kFire, kFire2};
    // Pellets leave every second tick, so 8 passes make 4 for each player. The next 8 bring player
    // 2 to 8, and the 12 passes later add 6 each, for totals of 10 and 14.
    for (int t = 0; t < 8; ++t) pass();
    app.keys = {kFire2};
    for (int t = 0; t < 8; ++t) pass();
    app.keys.clear();
    for (int t = 0; t < 40; ++t) pass();  // the pellets reach the enemies
    app.keys = {kFire, kFire2};
    // The enemies are moved away rather than killed, because their remaining points are read
    // below.
    for (const auto& t : targets) t->setPositionX(-5000, -5000);
    for (int t = 0; t < 12; ++t) pass();
    app.keys.clear();
    for (int t = 0; t < 200; ++t) pass();
    const int32_t struck1 = 1000 - targets[0]->getExtra1(), struck2 = 1000 - targets[1]->getExtra1();
    EXPECT_EQ(game.p1Data.statShots, 10);
    EXPECT_EQ(game.p2Data.statShots, 14);
    EXPECT_EQ(struck1, 4) << "each pellet in front of the enemy struck it";
    EXPECT_EQ(struck2, 8);
    EXPECT_EQ(game.p1Data.statHits, struck1);
    EXPECT_EQ(game.p2Data.statHits, struck2);

    // The aftermath's figures: 4 of 10 and 8 of 14.
    const std::filesystem::path data = dir.file("data");
    std::filesystem::create_directories(data / "Scenes");
    DSStream scene;
    // A minimal scene with just the four named sprites for the figures, written before the
    // aftermath is opened. The end marker must follow the last record.
    for (const char* name : {"Hit%1", "Hit%2", "Shots1", "Shots2"}) {
        SpriteListRecord r;
        r.name = name;
        r.spriteType = 1;
        r.solidState = 99;
        r.width = r.height = 20;
        r.layer = 3;
        r.writeTo(scene);
    }
    scene.packNSString(kSceneEndMarker);
    ASSERT_TRUE(scene.writeToFile((data / "Scenes" / "AftermathMenuComp.ZTScene").string()));
    engine.setPath(data.string() + "/");
    game.matchMinutes = game.matchSeconds = 0;
    game.goTo2PAftermath();
    std::map<std::string, std::string> shown;
    // The figures appear as names of overlay sprites, so the map serves only as a set of names. 8
    // of 14 is 57.14%, shown as 57%.
    for (const ZTEngineSprite* s = game.OverlaySpriteList.get(); s; s = s->getNext().get()) shown[s->getName()] = "";
    EXPECT_TRUE(shown.count("40%")) << "player 1: 4 hits of 10 shots";
    EXPECT_TRUE(shown.count("57%")) << "player 2: 8 hits of 14 shots";
    EXPECT_TRUE(shown.count("10") && shown.count("14"));
}

}  // namespace
