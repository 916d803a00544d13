// The collision rules: ships pushing and scraping, hit flashes and shield bubbles, the target
// rules of every shot colour, bouncing super pellets, crushing, waves, exploders, enemy shots,
// and the two forms of the contact search.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "game/game_roles.h"
#include "game_fixture.h"

namespace {

using game_test::GameFixture;
using Ref = ZTEngine::SpriteRef;

constexpr int32_t kEnemyType = 40, kBlockType = 41, kSmallBlockType = 42, kPickupType = 130, kWallType = 3;

// Builds contacts by hand: the tests place sprites of known size and mostly pass a pair straight
// to handleCollisionBetween, so a rule is tried without the contact search having to find the pair
// first.
class Collisions : public GameFixture {
protected:
    Collisions() {
        shape(game::kTypeShip1, 40, 40);
        shape(game::kTypeShip2, 40, 40);
        shape(kEnemyType, 40, 40);
        shape(kBlockType, 200, 200);
        shape(kSmallBlockType, 50, 50);
        shape(kPickupType, 20, 20);
        shape(kWallType, 32, 32);
        shape(game::kTypePellet, 8, 8);
        shape(game::kTypeSuperPellet, 8, 8);
        shape(game::kTypeWave, 30, 10);
        shape(game::kTypeEnemyShot, 8, 8);
        shape(193, 40, 40);
        shape(game::kTypeDebris1, 6, 6);
        // The ship starts black with solid state and Extra1 set, because later checks read its
        // colour and shield effects against that start. It is 40 x 40 about (400, 300), so its
        // edges lie at 380 and 420 across, 280 and 320 down.
        runningSolo();
        game.p1Data.playerNumber = 1;
        game.Player->setSolidState(game::kSolidPlayer);
        game.Player->setColorR(0, 0, 0, 1);
        game.Player->setExtra1(1);
    }

    // Changes the master sprite, so it holds for the whole type. The pivot is the middle and the
    // contact box is the full size, which lets the tests work out overlaps from centres: a 200
    // wide block at x = 490 reaches from 390 to 590.
    void shape(int32_t type, double w, double h) {
        auto t = engine.getMasterSpriteNumber(type);
        t->setSizeX(w);
        t->setSizeY(h);
        t->setPivotX(w / 2);
        t->setPivotY(h / 2);
        t->setContactX(0);
        t->setContactY(0);
        t->setContactSizeX(w);
        t->setContactSizeY(h);
    }

    // The two extras mean different things by kind of sprite: hit points and lock for an enemy,
    // damage and colour for a pellet, the colour in extra1 for a switch. Black is set so that a
    // later tint, such as the blue of a freeze, can be told from the start.
    Ref make(int32_t type, double x, double y, int32_t solid, int32_t extra1 = 1, int32_t extra2 = 0) {
        Ref s = sprite(type, x, y);
        s->setSolidState(solid);
        s->setExtra1(extra1);
        s->setExtra2(extra2);
        s->setColorR(0, 0, 0, 1);
        return s;
    }

    // A freeze is recognised partly by the script being gone, so a script is started here unless
    // the caller wants an enemy that has none to lose.
    Ref enemy(int32_t hp, int32_t lock, bool scripted = true) {
        Ref e = make(kEnemyType, 600, 300, game::kSolidEnemy, hp, lock);
        if (scripted) game.startScript(*e, 30, engine.getZTTicks());
        return e;
    }

    // Carries the player's solid state and moves at 5 along x, so that being stopped by a target
    // shows as a speed of 0. It is put at the same place as the enemy.
    Ref pellet(int32_t color, int32_t damage = 2, int32_t type = game::kTypePellet) {
        Ref p = make(type, 600, 300, game::kSolidPlayer, damage, color);
        p->setSpeedX(5, 0);
        return p;
    }
};

TEST_F(Collisions, TwoShipsPushApartUnharmed) {
    game.twoPlayerMode = true;
    game.Player2 = make(game::kTypeShip2, 420, 300, game::kSolidPlayer);
    game.p2Data.PlayerSprite = game.Player2;
    // The first ship flies at its neighbour 20 to the right. Its 2 is halved to 1 and the push of
    // 1 cancels that, while the other ship gets the same push the opposite way.
    game.Player->setSpeedX(2, 0);
    game.handleCollisionBetween(game.Player.get(), game.Player2.get());
    EXPECT_DOUBLE_EQ(game.Player->getSpeedX(), 1 - 1);  // half its speed, then pushed back along -x
    EXPECT_DOUBLE_EQ(game.Player2->getSpeedX(), 1);
    EXPECT_EQ(game.p1Data.playerShield, 100);
    EXPECT_EQ(game.p2Data.playerShield, 100);
    EXPECT_EQ(game.Player->getExtra3(), 0) << "no scrape between ships";
}

// A long wall pushes a ship out through the side it is nearest, however far along the wall it
// is; a square block pushes away from its centre. Each case: the wall's size and rotation, the
// ship's place from the wall's centre, and the way it is pushed.
TEST_F(Collisions, ALongWallPushesOutThroughItsNearestSideABlockFromItsCentre) {
    struct Case {
        double w, h, rotation, x, y, pushX, pushY;
    };
    // Each part of a unit push at 45 degrees. The wall of 1000 x 32 ends at 500 and 16 from its
    // centre, so a ship at (520, 36) is 20 past the corner both ways and leaves diagonally. At
    // (470, -36) it is still within the length, so the push is straight up and not along the line
    // from the centre.
    const double diagonal = std::sqrt(0.5);
    for (const Case c : {Case{1000, 32, 0, 470, -36, 0, -1},   // near the end of a long wall, above it
                         Case{1000, 32, 0, -300, 36, 0, 1},    // below it
                         Case{1000, 32, 90, 36, 470, 1, 0},    // turned upright: out through its side at +x
                         Case{1000, 32, 0, 520, 36, diagonal, diagonal},  // beyond its end's corner
                         Case{64, 32, 0, 10, -30, 0, -1},      // a wall's short end piece
                         Case{200, 200, 0, 90, 90, diagonal, diagonal}}) {  // a block: from its centre
        Ref wall = make(kWallType, 500, 300, game::kSolidWall, 0);
        wall->setSizeX(c.w, c.h);
        // Placed after the resize, so the table's offsets count from (500, 300) whatever the new
        // size did to the position.
        wall->setCenterPositionX(500, 300);
        wall->setRotation(c.rotation);
        game.Player->setCenterPositionX(500 + c.x, 300 + c.y);
        game.Player->setSpeedX(-c.pushX * 2, -c.pushY * 2);  // flying into it
        game.Player->setExtra3(5);                             // no scrape in the way
        game.handleCollisionBetween(game.Player.get(), wall.get());
        // The approach speed is halved and the push, scaled by the refresh rate, is added. For a
        // push of (0, -1) the ship comes in at y speed 2, keeps 1 and ends at 1 - rc.
        const double rc = engine.getRefreshRateComp();
        EXPECT_NEAR(game.Player->getSpeedX(), -c.pushX + c.pushX * rc, 1e-9) << c.w << " " << c.rotation << " " << c.x;
        EXPECT_NEAR(game.Player->getSpeedY(), -c.pushY + c.pushY * rc, 1e-9) << c.w << " " << c.rotation << " " << c.x;
        engine.killSprite(wall.get());
        engine.disposeOfDeadSprites();
    }
}

// A scrape is told like any other hit: the sound, the flash, the shield shown anew, and the red
// spark lava leaves, on the side of the ship that touches the wall.
TEST_F(Collisions, AWallScrapeSoundsFlashesAndSparksWhereTheShipTouches) {
    struct Case {
        double x, y;        // the ship's centre; a long wall lies along y = 300
        double sparkSideY;  // which way from the ship the spark lies
    };
    // The wall covers y from 284 to 316 and the ship reaches 20 from its centre, so both cases
    // overlap it by 6. The sparks belong at 286 and 314. The second ship is 300 off the wall's
    // middle, which would pull the spark sideways if it were aimed at the wall's centre.
    for (const Case c : {Case{500, 270, 1}, Case{800, 330, -1}}) {
        Ref wall = make(kWallType, 500, 300, game::kSolidWall, 0);
        wall->setSizeX(1000, 32);
        wall->setCenterPositionX(500, 300);
        game.Player->setCenterPositionX(c.x, c.y);
        game.Player->setExtra3(0);
        game.p1Data.playerShield = 80;
        game.handleCollisionBetween(game.Player.get(), wall.get());
        EXPECT_EQ(game.p1Data.playerShield, 79);
        EXPECT_EQ(game.Player->getExtra3(), 12) << "the flash";
        EXPECT_EQ(sounds().back(), "Hit");
        const ZTEngineSprite* spark = nullptr;
        // Type alone does not tell a spark from a shot, as both are pellets; the script number
        // does.
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s->getMasterSprite()->getNumber() == game::kTypePellet && s->getScript() && s->getScript()->getNumber() == game::kScriptRedSpark) spark = s;
        ASSERT_NE(spark, nullptr) << "a red spark";
        EXPECT_NEAR(spark->getCenterPositionX(), c.x, 1e-6);
        EXPECT_NEAR(spark->getCenterPositionY(), c.y + c.sparkSideY * 16, 1e-6) << "on the wall's side";
        // Leaves just the ship, or the next case could find this spark. The walk reads getNext
        // after killSprite, so it relies on dead sprites staying linked until
        // disposeOfDeadSprites.
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s != game.Player.get()) engine.killSprite(s);
        engine.disposeOfDeadSprites();
    }
}

TEST_F(Collisions, AFlashingShipTakesNoFurtherDamageAndEndsBlack) {
    Ref wall = make(kBlockType, 500, 300, game::kSolidWall);
    game.handleCollisionBetween(game.Player.get(), wall.get());
    EXPECT_EQ(game.p1Data.playerShield, 99) << "scraping costs 1";
    EXPECT_EQ(game.Player->getExtra3(), 12);
    Ref e = enemy(10, 0);
    // The flash starts at 12 and checkCollide counts it down, so 11 passes stay inside it and the
    // single call after the loop brings it to 0.
    for (int i = 0; i < 11; ++i) {
        game.handleCollisionBetween(game.Player.get(), wall.get());
        game.handleCollisionBetween(game.Player.get(), e.get());
        game.checkCollide();
    }
    EXPECT_EQ(game.p1Data.playerShield, 99) << "flashing: neither scrape nor ramming hurts";
    // Both are moved out of reach before that last call, as a fresh contact could start a new
    // flash just as this one ends.
    wall->setCenterPositionX(2000, 2000);
    e->setCenterPositionX(2000, 2000);
    game.checkCollide();
    EXPECT_EQ(game.Player->getExtra3(), 0);
    EXPECT_EQ(game.Player->getColor(), (ZTColor{0, 0, 0, 1}));
    game.handleCollisionBetween(game.Player.get(), e.get());
    EXPECT_EQ(game.p1Data.playerShield, 94) << "rammed once the flash is over";
    EXPECT_EQ(sounds().back(), "Hit");
}

TEST_F(Collisions, AStrongShieldShowsOneBubbleInsteadOfTheFlash) {
    struct Case {
        int32_t shield;
        bool secondUpgrade;
        int32_t bubble;
    } cases[] = {{150, false, game::kTypeBubbleHit}, {150, true, game::kTypeBubbleWeak}, {250, true, game::kTypeBubbleStrong}};
    for (const Case& c : cases) {
        game.p1Data.playerShield = c.shield;
        game.p1Data.hasShields2 = c.secondUpgrade;
        // Sets the flash going directly, without a hit. The second checkCollide is there to prove
        // that a bubble already showing is not joined by another.
        game.Player->setExtra3(12);
        game.checkCollide();
        game.checkCollide();
        int bubbles = 0;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) {
            if (s->getExtra2() != game::kShieldBubbleP1) continue;
            ++bubbles;
            EXPECT_EQ(game::typeOf(*s), c.bubble) << c.shield;
            EXPECT_EQ(s->getParent(), game.Player);
            // Removed while counting, so the next case starts with no bubble and its count is its
            // own.
            engine.killSprite(s);
        }
        EXPECT_EQ(bubbles, 1) << c.shield;
        EXPECT_EQ(game.Player->getColorRed(), 0) << "no red flash above 99";
        engine.disposeOfDeadSprites();
    }
}

TEST_F(Collisions, TargetRulesByShotColour) {
    struct Case {
        // A pellet does 2 damage by default, so 10 becomes 8 wherever the shot counts. In the
        // first row the target keeps its 10 and no hit is scored, yet the pellet is still used up.
        const char* name;
        int32_t color, lock, hp;
        bool scripted;
        int32_t hpAfter, hits;
        bool frozen;
    } cases[] = {
        {"red on lock 4 only stops", game::kColorRed, 4, 10, true, 10, 0, false},
        {"red on lock 0", game::kColorRed, 0, 10, true, 8, 1, false},
        {"yellow on its own lock", game::kColorYellow, 1, 10, true, 8, 1, false},
        {"any colour on a link id", game::kColorGreen, 1500, 10, true, 8, 1, false},
        {"projectiles pass a lock below 1", game::kColorYellow, -3, 10, true, 8, 1, false},
        {"blue freezes a scripted enemy", game::kColorBlue, 0, 10, true, 8, 1, true},
        {"blue leaves an unscripted one", game::kColorBlue, 0, 10, false, 8, 1, false},
        {"blue does not freeze above 14", game::kColorBlue, 0, 20, true, 18, 1, false},
        {"yellow never freezes", game::kColorYellow, 0, 10, true, 8, 1, false},
        {"a kill", game::kColorYellow, 0, 2, true, 0, 1, false},
    };
    for (const Case& c : cases) {
        game.p1Data.statHits = 0;
        Ref t = enemy(c.hp, c.lock, c.scripted);
        Ref p = pellet(c.color);
        game.handleCollisionBetween(p.get(), t.get());
        EXPECT_EQ(t->getExtra1(), c.hpAfter) << c.name;
        EXPECT_EQ(game.p1Data.statHits, c.hits) << c.name;
        // Needs both signs of a freeze. For the unscripted enemy the script is missing from the
        // start, so there the colour alone decides, and it must not have turned blue.
        EXPECT_EQ(t->getColorBlue() > 0.5 && !t->getScript(), c.frozen) << c.name;
        EXPECT_TRUE(p->getKissOfDeathFlag()) << c.name;
        EXPECT_EQ(p->getSpeedX(), 0) << c.name;
    }
    // A beam burns through no lock below 1.
    Ref locked = enemy(10, -3);
    // Calls the shot rule directly with the beam kind. The lock of -3 is the one a yellow pellet
    // got through in the table, so the kind of shot makes the difference.
    game.shotHitsTarget(*locked, game::kColorYellow, 2, nullptr, GameDelegate::ShotKind::beam);
    EXPECT_EQ(locked->getExtra1(), 10);
}

TEST_F(Collisions, SwitchesCountOnlyTheirColourAndDoorsOpenOnce) {
    // A switch keeps its colour in Extra1, whereas the door below keeps it in Extra2 and has 1 in
    // Extra1.
    Ref sw = make(game::kTypeSwitch1, 600, 300, game::kSolidWall, game::kColorRed);
    game.handleCollisionBetween(pellet(game::kColorBlue).get(), sw.get());
    EXPECT_EQ(game.p1Data.statHits, 0);
    game.handleCollisionBetween(pellet(game::kColorRed).get(), sw.get());
    EXPECT_EQ(game.p1Data.statHits, 1);

    Ref door = make(game::kTypeColorDoor, 600, 300, game::kSolidWall, 1, game::kColorGreen);
    game.handleCollisionBetween(pellet(game::kColorGreen).get(), door.get());
    // The second matching shot meets a door already opening and must not sound it again, hence the
    // count of Door sounds over the whole test.
    game.handleCollisionBetween(pellet(game::kColorGreen).get(), door.get());
    EXPECT_TRUE(GameDelegate::runsScript(*door, game::kScriptDoorOpens));
    int doors = 0;
    for (const std::string& s : sounds()) doors += s == "Door" ? 1 : 0;
    EXPECT_EQ(doors, 1);
}

TEST_F(Collisions, ASuperPelletBouncesOffFlatWallsUntilItIsSpent) {
    Ref wall = make(kBlockType, 600, 300, game::kSolidWall, game::kFlatWallExtra1);
    wall->setRotation(45);
    for (int32_t startHp : {5, 4}) {  // 4: the hard-mode pellet, one point weaker
        Ref p = pellet(game::kColorYellow, startHp, game::kTypeSuperPellet);
        int bounces = 0;
        // The limit of 10 keeps the loop from hanging if the pellet were never spent. From 5
        // points it bounces three times and the fourth contact ends it; from 4 it bounces twice.
        while (!p->getKissOfDeathFlag() && bounces < 10) {
            // The last bounce left it moving along y, so the heading is put back to 0 to make the
            // expected angle the same each time.
            p->setSpeedX(5, 0);
            game.handleCollisionBetween(p.get(), wall.get());
            if (!p->getKissOfDeathFlag()) {
                ++bounces;
                // Heading 0: h = 180, new heading 2 × 45 − 180 = −90.
                EXPECT_NEAR(p->getSpeedX(), 0, 1e-9);
                EXPECT_NEAR(p->getSpeedY(), -5, 1e-9);
            }
        }
        EXPECT_EQ(bounces, startHp - 2) << startHp;
    }
}

TEST_F(Collisions, OnlyAMovingBlockAgainstAnotherCrushes) {
    // The ship's probe points: (380, 300), (420, 300), (400, 280), (400, 320).
    Ref anchor = make(kEnemyType, 1000, 1000, game::kSolidInert);
    struct Case {
        const char* name;
        int32_t type;
        bool parented;
        int32_t shieldAfter;
    } cases[] = {
        {"moving block", kBlockType, true, 50},
        {"fixed block", kBlockType, false, 100},
        {"small moving block", kSmallBlockType, true, 100},
    };
    for (const Case& c : cases) {
        game.p1Data.playerShield = 100;
        // The large block reaches from x = 390 and holds three of the four probes, with the top
        // and bottom ones facing each other. The small one covers 380 to 430 by 275 to 325, so it
        // is not for want of contact that it spares the ship: its size does.
        Ref block = make(c.type, c.type == kBlockType ? 490 : 405, 300, game::kSolidWall);
        // Having a parent is what makes a block count as moving here; the anchor itself stays put,
        // far from the ship.
        if (c.parented) block->setParent(anchor.get());
        game.crushCheckSprite(game.Player.get());
        EXPECT_EQ(game.p1Data.playerShield, c.shieldAfter) << c.name;
        EXPECT_EQ(game.Player->getSolidState(), game::kSolidPlayer) << "restored";
        engine.killSprite(block.get());
        engine.disposeOfDeadSprites();
    }
}

TEST_F(Collisions, WavesExplodersEnemyShotsAndDebris) {
    Ref still = enemy(20, 0);
    Ref wave = make(game::kTypeWave, 600, 300, game::kSolidPlayer, 1, game::kColorYellow);
    // The wave does 1 damage on each of three passes, 20 down to 17, but the hit statistic must
    // rise once per target and not per pass.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(game.handleCollisionBetween(still.get(), wave.get()));
    EXPECT_EQ(still->getExtra1(), 17) << "hurt on every pass";
    EXPECT_EQ(game.p1Data.statHits, 1) << "counted once";

    for (bool hard : {false, true}) {
        game.hardMode = hard;
        game.p1Data.playerShield = 100;
        // The first blast starts a flash, and a flashing ship takes no damage, so without this the
        // hard-mode blast would cost nothing instead of 30.
        game.Player->setExtra3(0);
        Ref bomb = make(193, 420, 300, game::kSolidEnemy, 10);
        game.handleCollisionBetween(game.Player.get(), bomb.get());
        EXPECT_EQ(game.p1Data.playerShield, hard ? 70 : 85);
    }
    game.hardMode = false;

    game.p1Data.playerShield = 100;
    game.Player->setExtra3(0);
    game.Player->setSpeedX(0, 0);
    Ref shot = make(game::kTypeEnemyShot, 400, 300, game::kSolidEnemy, 4, game::kEnemyShotExtra2);
    // The shot's Extra1 of 4 comes off the shield, and its speed of 2 gives the resting ship a
    // knock of 1.
    shot->setSpeedX(2, 0);
    game.handleCollisionBetween(shot.get(), game.Player.get());
    EXPECT_EQ(game.p1Data.playerShield, 96);
    EXPECT_DOUBLE_EQ(game.Player->getSpeedX(), 1);
    EXPECT_TRUE(shot->getKissOfDeathFlag());

    Ref debris = make(game::kTypeDebris1, 400, 300, game::kSolidEnemy);
    game.handleCollisionBetween(debris.get(), game.Player.get());
    EXPECT_TRUE(debris->getKissOfDeathFlag());
}

TEST_F(Collisions, SmallMoversAreFoundByTheirCentreLargeOnesByProbes) {
    // The pickup covers 408 to 428, so its centre at 418 is inside the ship and the ship's probe
    // at 420 is inside it. Both searches start at the head of the list, which holds the mover too,
    // and must pass over it.
    Ref pickup = make(kPickupType, 418, 300, game::kSolidPickup);
    EXPECT_EQ(game.checkSpriteCollide(pickup.get(), engine.getSpriteList().get()), game.Player.get())
        << "the pickup's centre lies in the ship";
    EXPECT_EQ(game.checkSpriteCollide(game.Player.get(), engine.getSpriteList().get()), pickup.get())
        << "the ship's right probe lies in the pickup";
    // Now it begins at 422, two beyond the probe at 420, so the search must come back with null.
    pickup->setCenterPositionX(432, 300);
    EXPECT_EQ(game.checkSpriteCollide(game.Player.get(), engine.getSpriteList().get()), nullptr);
}

TEST_F(Collisions, ShieldsChangeOnlyOnTheSideWithAuthority) {
    FakeSession session;
    app.net = &session;
    game.networked = true;
    game.twoPlayerMode = true;
    for (bool host : {true, false}) {
        // Emptied for each role, so the message count belongs to that one call: the host lowers
        // the shield and sends one message, the other side does neither.
        session.sent.clear();
        game.isServer = host;
        game.p1Data.playerShield = 100;
        game.damagePlayer(game.p1Data, 10);
        EXPECT_EQ(game.p1Data.playerShield, host ? 90 : 100);
        EXPECT_EQ(session.sent.size(), host ? 1u : 0u);
    }
}

}  // namespace
