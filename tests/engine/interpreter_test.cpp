#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine_fakes.h"

namespace {

using namespace engine_test;
using Strings = std::vector<std::string>;

// A 40 x 20 sprite (pivot 20, 10) at (100, 100), centre (120, 110), solid state 2.
struct InterpreterFixture : EngineFixture {
    int32_t shipType = addType(40, 20, 20, 10, 2);
    int32_t shotType = addType(10, 10, 5, 5, 2);
    int32_t wallType = addType(100, 100, 50, 50, 1);
    ZTEngine::SpriteRef ship = engine.newSprite(shipType, 100, 100);
    InterpreterFixture() { ship->setName("ship"); }

    void exec(int32_t code, int32_t intValue = 0, double v1 = 0, double v2 = 0, double v3 = 0,
              double v4 = 0) {
        ship->doScriptCommand({code, 0, intValue, v1, v2, v3, v4}, engine);
    }
    void start(const std::vector<_structTagCommand>& commands) {
        ship->setScript(engine.getScriptNumber(addScript(commands)), engine.getZTTicks());
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) engine.spriteHandelingTimerFire();
    }
};

// Small scripts run over a number of passes.
struct ScriptCase {
    const char* name;
    std::vector<_structTagCommand> commands;
    int passes;
    std::function<void(InterpreterFixture&)> check;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

struct Interpreter : InterpreterFixture, testing::Test {};
struct ScriptRuns : testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptRuns, Run) {
    InterpreterFixture f;
    f.start(GetParam().commands);
    f.passes(GetParam().passes);
    GetParam().check(f);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, ScriptRuns,
    testing::Values(
        ScriptCase{"Return3TurnsThirtyDegrees",
                   {{7, 0, 0, 10, 0, 0, 0}, {1, 0, 3, 0, 0, 0, 0}},
                   8,
                   [](InterpreterFixture& f) {
                       EXPECT_EQ(f.ship->getRotation(), 30);
                       EXPECT_EQ(f.rand.draws, 6 * 2);
                   }},
        ScriptCase{"Return0RepeatsForEver",
                   {{7, 0, 0, 10, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}},
                   7,
                   [](InterpreterFixture& f) {
                       EXPECT_EQ(f.ship->getRotation(), 70);  // stored unwrapped
                       EXPECT_EQ(f.ship->getScriptLoops(), 0);
                   }},
        ScriptCase{"Wait40DelaysLaterCommandsBy40",
                   {{14, 0, 0, 40, 0, 0, 0}, {24, 0, 1, 0, 0, 0, 0}, {25, 5, 2, 0, 0, 0, 0}},
                   44,
                   [](InterpreterFixture& f) {
                       EXPECT_EQ(f.ship->getExtra1(), 1);  // due in the WAIT's own pass
                       EXPECT_EQ(f.ship->getExtra2(), 0);
                       f.passes(1);
                       EXPECT_EQ(f.ship->getExtra2(), 2);  // at tick 45 = 5 + 40
                   }},
        ScriptCase{"DieInThePass",
                   {{0, 0, 0, 0, 0, 0, 0}, {24, 0, 5, 0, 0, 0, 0}},
                   1,
                   [](InterpreterFixture& f) {
                       EXPECT_TRUE(f.ship->getKissOfDeathFlag());
                       EXPECT_EQ(f.ship->getName(), "ship (dead)");
                       EXPECT_EQ(f.ship->getExtra1(), 0);  // the command after DIE never ran
                       EXPECT_TRUE(f.ship->getDeadFlag());
                       EXPECT_EQ(f.engine.getSpriteList(), nullptr);
                       EXPECT_EQ(f.rand.draws, 2);  // DIE draws too
                   }},
        ScriptCase{"RotationSpeedMovesEveryPass",
                   {{12, 0, 0, 2.5, 0, 0, 0}},
                   4,
                   // Motion comes before the scripts within a pass: three moving passes.
                   [](InterpreterFixture& f) { EXPECT_EQ(f.ship->getRotation(), 7.5); }},
        ScriptCase{"SpawnedSpritesWaitForTheNextPass",
                   {{8, 0, 0, 3, 0, 0, 0}, {15, 0, 2, 0, 0, 0, 0}},
                   1,
                   [](InterpreterFixture& f) {
                       ZTEngineSprite* spawned = f.engine.getSpriteList().get();
                       ASSERT_NE(spawned, f.ship.get());
                       EXPECT_EQ(spawned->getSpeedX(), 3);      // the spawner's speed
                       EXPECT_EQ(spawned->getCenterPositionX(), 120);  // not moved yet
                       f.passes(1);
                       EXPECT_EQ(spawned->getCenterPositionX(), 123);
                   }}));

TEST_F(Interpreter, RandomPartsComeFromTwoDrawsPerCommand) {
    rand.queue = {125, 199};  // d1 = 0.25, d2 = 0.99
    exec(4, 0, 10, 20, 8, 100);
    EXPECT_DOUBLE_EQ(ship->getCenterPositionX(), 10 + 4);
    EXPECT_DOUBLE_EQ(ship->getCenterPositionY(), 20 - 98);
    rand.queue = {50, 0};  // d1 = 0.5: the single-range commands get no random part
    exec(12, 0, 3, 7);
    EXPECT_DOUBLE_EQ(ship->getSpeedRotation(), 3);
    EXPECT_EQ(rand.draws, 4);
    exec(99, 0, 1, 2, 3, 4);  // an unknown code: draws, and nothing else
    EXPECT_EQ(rand.draws, 6);
    EXPECT_EQ(ship->getLastCommandTime(), ship->getFirstCommandTime());
}

TEST_F(Interpreter, DirectSettersKeepTheirQuirks) {
    ship->setRotation(50);
    exec(6, 0, 400);  // no wrap, and the last change stays that of setRotation
    EXPECT_EQ(ship->getRotation(), 400);
    exec(7, 0, -500);
    EXPECT_EQ(ship->getRotation(), -100);

    ship->setSpeedX(1, 0);
#ifndef ZARNOK_ENGINE_EDITOR
    ship->setInterpolationX(ship->getPositionX() + 50, ship->getPositionY(), 0, 2, 0, 0, 0);
    exec(8, 0, 0, 0);  // speed 0 stored directly: the smoothing is not dropped
    ship->interpolate();
    EXPECT_EQ(ship->getPositionX(), 105);
    exec(9, 0, 1, 2);
    EXPECT_NEAR(ship->getSpeedX(), 1.1, 1e-12);  // a tenth of the smoothing came first
#else
    exec(8, 0, 0, 0);
    exec(9, 0, 1, 2);
    EXPECT_EQ(ship->getSpeedX(), 1);
#endif
    EXPECT_EQ(ship->getSpeedY(), 2);

    ship->setExtra3(5);
    exec(11, 0, -1, 0, 0, 0.5);
    EXPECT_EQ(ship->getColorAlpha(), 1.5);  // unclamped
    EXPECT_EQ(ship->getExtra3(), 5);
    exec(10, 0, 0, 0, 0, 0.3);
    EXPECT_EQ(ship->getExtra3(), 0);  // black clears the hit flash
    EXPECT_EQ(ship->getColorAlpha(), 0.3);
}

TEST_F(Interpreter, TypeChanges) {
    exec(2, shotType);
    EXPECT_EQ(ship->getMasterSprite()->getNumber(), shotType);
    EXPECT_EQ(ship->getCenterPositionX(), 120);
    exec(3, 1);
    EXPECT_EQ(ship->getMasterSprite()->getNumber(), wallType);
    exec(3, 5);  // no such type
    exec(2, 0);
    EXPECT_EQ(ship->getMasterSprite()->getNumber(), wallType);
}

TEST_F(Interpreter, ScaleFromOneAndRelative) {
    exec(17, 0, 2, 0);
    exec(16, 0, 3, 0);  // back to 1 first, then 3 on both axes
    EXPECT_DOUBLE_EQ(ship->getScaleX(), 3);
    EXPECT_DOUBLE_EQ(ship->getScaleY(), 3);
    EXPECT_DOUBLE_EQ(ship->getSizeX(), 120);
    EXPECT_DOUBLE_EQ(ship->getCenterPositionX(), 120);
    exec(17, 0, 0.5, 2);
    EXPECT_DOUBLE_EQ(ship->getScaleX(), 1.5);
    EXPECT_DOUBLE_EQ(ship->getScaleY(), 6);
}

TEST_F(Interpreter, ScaleZeroKeepsGeometryFinite) {
    exec(16, 0, 0, 0);
    EXPECT_EQ(ship->getScaleX(), 0);
    exec(16, 0, 2, 0);
    for (double v : {ship->getScaleX(), ship->getSizeX(), ship->getPositionX(), ship->getCenterPositionX()})
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_DOUBLE_EQ(ship->getScaleX(), 2);
    EXPECT_DOUBLE_EQ(ship->getSizeY(), 40);
    EXPECT_DOUBLE_EQ(ship->getCenterPositionX(), 120);
    EXPECT_TRUE(ship->pointInRect({120, 110}));
}

TEST_F(Interpreter, ProximityBothWaysAndExtra1Check) {
    const int32_t other = addScript({{14, 0, 0, 1, 0, 0, 0}});
    auto target = engine.newSprite(shotType, 415, 105);  // centre (420, 110): 300 away
    struct Case { double distance; bool withTarget; bool switched; };
    const Case cases[] = {{200, true, false}, {301, true, true}, {-200, true, true},
                          {-300, true, false}, {-1, false, false}};
    for (const Case& c : cases) {
        ship->setScript(nullptr, 0);
        ship->setTarget(c.withTarget ? target.get() : nullptr);
        exec(22, other, c.distance);
        EXPECT_EQ(ship->getScript() != nullptr, c.switched) << c.distance;
    }
    ship->setScript(nullptr, 0);
    ship->setExtra1(3);
    exec(23, other, 3.9);  // 3 < trunc(3.9) is false
    EXPECT_EQ(ship->getScript(), nullptr);
    exec(23, other, 4);
    EXPECT_EQ(ship->getScript()->getNumber(), other);
}

TEST_F(Interpreter, TargetClosest) {
    auto near = engine.newSprite(shotType, 200, 100);
    auto far = engine.newSprite(shotType, 600, 100);
    exec(26, shotType);
    EXPECT_EQ(ship->getTarget(), near);
    exec(26, wallType);  // no living sprite of that type: the target stays
    EXPECT_EQ(ship->getTarget(), near);
    exec(26, 0);
    EXPECT_EQ(ship->getTarget(), nullptr);
    (void)far;
}

TEST_F(Interpreter, TurnTowardsTargetByWholeDegreesUpToTheLimit) {
    auto target = engine.newSprite(shotType, 115, 205);  // straight below: bearing 90
    ship->setTarget(target.get());
    exec(19, 0, 25);
    EXPECT_EQ(ship->getRotation(), 25);
    exec(19, 0, 100, 0.9);  // 90.9 - 25 truncated to 65
    EXPECT_EQ(ship->getRotation(), 90);
    ship->setRotation(350);  // -260 brought to +100, limited to 30
    exec(19, 0, 30);
    EXPECT_EQ(ship->getRotation(), 20);
    exec(19);  // a limit of 0 allows no turn
    EXPECT_EQ(ship->getRotation(), 20);
    // A turn that would exactly undo the last change is halved.
    ship->setRotation(100);
    ship->setRotation(90);  // last change -10
    target->setCenterPositionX(120 + 100 * std::cos(100 * std::numbers::pi / 180),
                               110 + 100 * std::sin(100 * std::numbers::pi / 180));
    exec(19, 0, 45);
    EXPECT_EQ(ship->getRotation(), 85);
    ship->setTarget(nullptr);
    exec(19, 0, 45);
    EXPECT_EQ(ship->getRotation(), 85);
}

TEST_F(Interpreter, FirePlacesTheShotAtTheFirersEdge) {
    ship->setSpeedX(1, 2);
    exec(21, shotType, 5, 90, 0);
    ZTEngineSprite* shot = engine.getSpriteList().get();
    ASSERT_NE(shot, ship.get());
    EXPECT_NEAR(shot->getCenterPositionX(), 120, 1e-9);
    EXPECT_NEAR(shot->getCenterPositionY(), 130, 1e-9);  // half the firer's width below
    EXPECT_EQ(shot->getRotation(), 90);
    EXPECT_NEAR(shot->getSpeedX(), 1, 1e-9);
    EXPECT_NEAR(shot->getSpeedY(), 7, 1e-9);
    const int32_t before = engine.getSuperSpriteCount();
    exec(21, 77, 5, 0, 0);  // no such type: nothing
    EXPECT_EQ(engine.getSuperSpriteCount(), before);
}

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Interpreter, SpawnAndFireAskTheHost) {
    FakeSession session;
    attachHost();
    host.session = &session;
    game.synchedTypes = {shotType};
    struct Case { const char* name; bool hosting; bool contention; bool created; Strings log; };
    const std::string shot = std::to_string(shotType), other = std::to_string(wallType);
    const Case cases[] = {
        {"client leaves synchronised types to the host", false, false, false, {"synch?" + shot}},
        {"host creates and announces", true, false, true,
         {"contention?ship", "synch?" + shot, "create:Sprite:1"}},
        {"nothing while in contention", true, true, false, {"contention?ship"}},
    };
    for (const Case& c : cases) {
        session.hosting = c.hosting;
        game.contention = c.contention;
        game.log.clear();
        const int32_t before = engine.getSuperSpriteCount();
        exec(15, shotType);
        EXPECT_EQ(engine.getSuperSpriteCount() - before, c.created ? 1 : 0) << c.name;
        EXPECT_EQ(game.log, c.log) << c.name;
    }
    session.hosting = false;
    game.contention = false;
    game.log.clear();
    exec(21, wallType, 1, 0, 0);  // a client creates the types it makes itself
    EXPECT_EQ(game.log, (Strings{"synch?" + other, "contention?ship", "synch?" + other}));
    session.hosting = true;
    game.log.clear();
    exec(21, shotType, 1, 0, 0);
    EXPECT_EQ(game.log, (Strings{"contention?ship", "synch?" + shot, "create:Sprite:0"}));

    host.session = nullptr;  // one machine: created, no contention asked
    game.log.clear();
    exec(15, shotType);
    EXPECT_EQ(game.log, (Strings{"synch?" + shot, "create:Sprite:1"}));
    EXPECT_EQ(rand.draws, 2 * 6);
}
#endif

TEST_F(Interpreter, SpeedForward) {
    ship->setRotation(0);
    auto wall = engine.newSprite(wallType, 175, 60);  // x 175..275 ahead of the centre (120, 110)
    exec(20, 0, 3);  // no target: drives on into the wall
    EXPECT_NEAR(ship->getSpeedX(), 3, 1e-12);
    EXPECT_NEAR(ship->getSpeedY(), 0, 1e-12);
    exec(20, 0, -2);  // backward: the way behind is free
    EXPECT_NEAR(ship->getSpeedX(), -2, 1e-12);

    // Blocked with a target: turn 15 degrees and halve the x speed into both components.
    auto target = engine.newSprite(shotType, 400, 100);
    ship->setTarget(target.get());
    ship->setSpeedX(4, 1);
    clock.ticks = 120;  // pickDirection: +1 for an even ID
    exec(20, 0, 3);
    EXPECT_EQ(ship->getRotation(), 15);
    EXPECT_EQ(ship->getSpeedX(), 2);
    EXPECT_EQ(ship->getSpeedY(), 2);
}

TEST_F(Interpreter, SpeedForwardPushesOutOfWalls) {
    auto wall = engine.newSprite(wallType, 70, 60);  // covers the centre (120, 110)
    auto target = engine.newSprite(shotType, 115, 405);  // below: pushed upward
    ship->setTarget(target.get());
    exec(20, 0, 3);
    EXPECT_NEAR(ship->getSpeedX(), 0, 1e-9);
    EXPECT_NEAR(ship->getSpeedY(), -4, 1e-9);

    wall->setExtra1(-1);  // a wall that pushes along its own rotation
    wall->setRotation(180);
    exec(20, 0, 3);
    EXPECT_NEAR(ship->getSpeedX(), -4, 1e-9);
    EXPECT_NEAR(ship->getSpeedY(), 0, 1e-9);

    ship->setSolidState(4);  // never pushed: drives on
    exec(20, 0, 3);
    EXPECT_NEAR(ship->getSpeedX(), 3, 1e-9);
    EXPECT_EQ(ship->getSolidState(), 4);
}

TEST_F(Interpreter, ReturnToThePreviousScript) {
    const int32_t first = addScript({{24, 0, 1, 0, 0, 0, 0}, {25, 30, 2, 0, 0, 0, 0}, {24, 60, 3, 0, 0, 0, 0}});
    const int32_t second = addScript({{18, 0, 0, 0, 0, 0, 0}});
    ship->setScript(engine.getScriptNumber(first), 0);
    passes(31);  // first has run up to its command at 30
    ship->setScript(engine.getScriptNumber(second), engine.getZTTicks());
    passes(1);
    EXPECT_EQ(ship->getScript()->getNumber(), first);
    EXPECT_EQ(ship->getLastCommandTime() - ship->getFirstCommandTime(), 30);
    passes(25);  // the rest of it 4 ticks earlier than its own spacing: 60 - 30 - 4
    EXPECT_EQ(ship->getExtra1(), 1);
    passes(1);
    EXPECT_EQ(ship->getExtra1(), 3);
}

}  // namespace
