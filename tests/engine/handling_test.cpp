#include <gtest/gtest.h>

#include "engine_fakes.h"

namespace {

using namespace engine_test;
using Strings = std::vector<std::string>;

// An engine at clock 10 whose network-clock base has just been aligned at 1000 ms.
struct Ticks : EngineFixture, testing::Test {
    Ticks() {
#ifndef ZARNOK_ENGINE_EDITOR
        attachHost();
#endif
        for (int i = 0; i < 10; ++i) engine.spriteHandelingTimerFire();  // the network clock at 0
#ifndef ZARNOK_ENGINE_EDITOR
        host.ms = 1000;
#endif
        engine.spriteHandelingCounterReset();
#ifndef ZARNOK_ENGINE_EDITOR
        game.log.clear();
#endif
    }
    Strings gameSteps(int passes) {
        Strings out;
        for (int i = 0; i < passes; ++i) out.insert(out.end(), {"keys", "collide", "camera"});
        return out;
    }
};

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Ticks, CatchUpInAGameRunsTheGamesStepsAfterEachExtraPass) {
    ASSERT_EQ(engine.getZTTicksInternal(), 10);
    host.ms = 1100;  // 8.5 ticks ahead
    engine.spriteHandelingTimerFire();
    EXPECT_EQ(engine.getZTTicksInternal(), 19);  // the normal pass and 8 extra ones
    EXPECT_EQ(game.log, gameSteps(8));
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Ticks, OutsideAGameAtMostOneExtraPass) {
    struct Case { const char* name; bool withGame; bool running; };
    for (const Case c : {Case{"no controller", false, true}, Case{"not running", true, false}}) {
        EngineFixture f;
        f.attachHost(c.withGame);
        f.game.running = c.running;
        f.host.ms = 20 * 1000 / 85 + 1;  // 20 ticks behind
        f.engine.spriteHandelingTimerFire();
        EXPECT_EQ(f.engine.getZTTicksInternal(), 2) << c.name;
        EXPECT_EQ(f.game.log, Strings{}) << c.name;
    }
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Ticks, PausedTimeIsNeverCaughtUp) {
    engine.pauseHandling();
    host.ms = 50000;
    engine.spriteHandelingTimerFire();
    engine.spriteHandelingTimerFire();
    EXPECT_EQ(engine.getZTTicksInternal(), 12);
    engine.resumeHandling();  // the base moves on by the 49 paused seconds
    engine.spriteHandelingTimerFire();
    EXPECT_EQ(engine.getZTTicksInternal(), 13);
    EXPECT_EQ(game.log, Strings{});

    engine.resumeHandling();  // without a pause: nothing changes
    host.ms += 100;           // now 8.5 ticks due from the shifted base, less the 3 run ahead
    engine.spriteHandelingTimerFire();
    EXPECT_EQ(engine.getZTTicksInternal(), 19);
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Ticks, ResetRealignsAfterAStall) {
    host.ms = 900000;  // a long stall, forgiven by the reset
    engine.spriteHandelingCounterReset();
    engine.spriteHandelingTimerFire();
    EXPECT_EQ(engine.getZTTicksInternal(), 11);
    EXPECT_EQ(game.log, Strings{});
}
#endif

TEST_F(Ticks, MotionIsScaledToTheRefreshRate) {
    engine.setScreenRefreshRate(60);
    ZTEngineSprite* s = spawn(addType(10, 10, 5, 5), 0, 0, "s");
    s->setSpeedX(1, -2);
    s->setSpeedRotation(3);
    engine.handleSprites();
    EXPECT_DOUBLE_EQ(s->getPositionX(), 85.0 / 60);
    EXPECT_DOUBLE_EQ(s->getPositionY(), -2 * 85.0 / 60);
    EXPECT_DOUBLE_EQ(s->getRotation(), 3 * 85.0 / 60);
    EXPECT_DOUBLE_EQ(engine.getRefreshRateComp(), 85.0 / 60);
}

TEST_F(Ticks, HandlingCounterIsSampledOnceASecond) {
    clock.ticks = 0;
    engine.spriteHandelingCounterReset();
    for (int i = 0; i < 30; ++i) engine.spriteHandelingTimerFire();
    clock.ticks = 60;
    engine.spriteHandelingTimerFire();
    EXPECT_EQ(engine.getHandelingCounterDisplay(), 31);
}

TEST_F(Ticks, ChildrenFollowTheirParentOnePassLate) {
    const int32_t type = addType(10, 10, 5, 5);
    ZTEngineSprite* parent = spawn(type, 0, 0, "parent");
    parent->setSpeedX(2, 0);
    ZTEngineSprite* child = spawn(type, 10, 0, "child");
    child->setParent(parent);
    // The child (at the head) is handled before its parent moves, so it lags one pass.
    engine.handleSprites();
    EXPECT_EQ(parent->getPositionX(), 2);
    EXPECT_EQ(child->getPositionX(), 10);
    engine.handleSprites();
    EXPECT_EQ(child->getPositionX(), 12);
    engine.hideSprite(parent);
    engine.handleSprites();
    EXPECT_EQ(child->getPositionX(), 12);  // a hidden parent is not followed
}

struct ScriptStepping : EngineFixture, testing::Test {
    int32_t type = addType(10, 10, 5, 5);
    ZTEngineSprite* sprite = nullptr;
    void run(const std::vector<_structTagCommand>& commands) {
        sprite = spawn(type, 0, 0, "s");
        sprite->setScript(engine.getScriptNumber(addScript(commands)), engine.getZTTicks());
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) engine.spriteHandelingTimerFire();
    }
};

TEST_F(ScriptStepping, CommandsRunWhenDueAndOnlyOnce) {
    // Started at tick 0; each tick's pass sees the clock one tick later.
    run({{24, 0, 1, 0, 0, 0, 0}, {24, 3, 2, 0, 0, 0, 0}, {25, 3, 7, 0, 0, 0, 0}});
    const std::pair<int, int32_t> expect[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
    int ran = 0;
    for (auto [pass, extra1] : expect) {
        passes(pass - ran);
        ran = pass;
        EXPECT_EQ(sprite->getExtra1(), extra1) << pass;
    }
    EXPECT_EQ(sprite->getExtra2(), 7);
    EXPECT_EQ(rand.draws, 6);  // two for each command, once each
    passes(20);
    EXPECT_EQ(rand.draws, 6);
}

TEST_F(ScriptStepping, AnOverdueRunOfCommandsAllRunInOnePass) {
    run({{24, 0, 1, 0, 0, 0, 0}, {24, 2, 2, 0, 0, 0, 0}, {25, 4, 3, 0, 0, 0, 0}});
#ifndef ZARNOK_ENGINE_EDITOR
    engine.pauseHandling();  // nothing is caught up: the clock moves one tick a pass
#endif
    sprite->setScript(nullptr, 0);
    sprite->setScript(engine.getScriptNumber(engine.getNumberOfScripts()), -10);
    passes(1);
    EXPECT_EQ(sprite->getExtra1(), 2);
    EXPECT_EQ(sprite->getExtra2(), 3);
}

TEST_F(ScriptStepping, DieStopsTheSpritesCommandsAndItIsGoneAfterThePass) {
    run({{0, 0, 0, 0, 0, 0, 0}, {24, 0, 5, 0, 0, 0, 0}});
    passes(1);
    EXPECT_EQ(rand.draws, 2);
    EXPECT_EQ(engine.getSpriteList(), nullptr);
}

}  // namespace
