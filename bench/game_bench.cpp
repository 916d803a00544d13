// One frame of play (the frame step, then rendering), headless: on a busy made-up level (150
// scripted enemies firing, 100 live player shots and a boss, with the ship in the middle), and on
// the busiest level of the solo world. Read against the 85-Hz budget of 11.76 ms a frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "data/levels.h"
#include "engine/engine_host.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "game/game_services.h"
#include "support/engine_stand_ins.h"
#include "bench_play.h"

namespace {

std::shared_ptr<ZTEngineScript> script(ZTEngine& engine, std::initializer_list<_structTagCommand> commands) {
    auto s = std::make_shared<ZTEngineScript>();
    for (const _structTagCommand& c : commands) s->addCommand(c.command, c.time, c.intValue, c.value1, c.value2, c.value3, c.value4);
    engine.addScript(s);
    return s;
}

// Made by hand on the play's engine, with no resource set.
struct BusyLevel : bench_play::Play {
    BusyLevel() {
        clock.ms = 100'000;
        engine.setRandSource(&rand);
        engine.setScreenRefreshRate(85);
        for (int32_t i = 1; i <= 300; ++i) {
            auto type = std::make_shared<ZTEngineMasterSprite>(&engine);
            type->setSizeX(40);
            type->setSizeY(40);
            type->setPivotX(20);
            type->setPivotY(20);
            type->setContactSizeX(40);
            type->setContactSizeY(40);
            engine.addMasterSprite(type);
        }
        for (int32_t i = 1; i <= 100; ++i) engine.addScript(std::make_shared<ZTEngineScript>());
        // Enemy shots live a second; enemies fire twice every 40 ticks.
        const auto shotLife = script(engine, {{0, 85, 0, 0, 0, 0, 0}});  // Die
        engine.getMasterSpriteNumber(game::kTypeEnemyShot)->setDefaultScript(shotLife->getNumber());
        const auto turret = script(engine, {{game::kCommandFire, 5, game::kTypeEnemyShot, 3, 0, 0, 0},
                                            {game::kCommandFire, 25, game::kTypeEnemyShot, 3, 30, 0, 0},
                                            {1, 40, 0, 0, 0, 0, 0}});

        host.game = &game;
        game.setAppServices(&app);
        game.Player = engine.newSprite(game::kTypeShip1, 0, 0);
        game.Player->setCenterPositionX(400, 300);
        game.Player->setSolidState(game::kSolidPlayer);
        game.Player->setExtra1(1);
        game.p1Data.PlayerSprite = game.Player;
        game.p1Data.playerShield = 1'000'000;  // the frame stays busy: the ship never dies
        game.p2Data.playerShield = 100;
        game.gameRunningFlag = true;

        uint32_t seed = 987654321u;
        auto next = [&seed](uint32_t range) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>((seed >> 8) % range);
        };
        for (int i = 0; i < 150; ++i) {
            auto e = engine.newSprite(200, next(1600) - 400, next(1200) - 300);
            e->setSolidState(game::kSolidEnemy);
            e->setExtra1(1'000'000);
            e->setRotation(next(360));
            e->setScript(turret, engine.getZTTicks() - static_cast<int32_t>(next(40)));
        }
        for (int i = 0; i < 100; ++i) {
            auto s = engine.newSprite(game::kTypePellet, next(800), next(600));
            s->setSolidState(game::kSolidPlayer);
            s->setExtra1(1);
            s->setExtra2(game::kColorYellow);
            s->setSpeedX(next(7) - 3, next(7) - 3);
        }
        game.Boss = engine.newSprite(game::kTypeEndBoss, 600, 200);
        game.Boss->setName("Boss");
        game.Boss->setSolidState(game::kSolidEnemy);
        game.Boss->setExtra1(1'000'000);
        game.bossMode = true;
        engine.spriteHandelingCounterReset();
        game.lastGameSecondTick = engine.getZTTicks();
    }
};

void BM_FrameOfABusyLevel(benchmark::State& state) {
    BusyLevel level;
    int64_t frames = 0;
    for (auto _ : state) {
        level.clock.ms += frames % 6 == 5 ? 11 : 12;  // 85 frames a second
        level.clock.ticks = static_cast<uint32_t>(uint64_t{level.clock.ms} * 60 / 1000);
        level.game.handle();
        level.game.render();
        ++frames;
    }
    int sprites = 0;
    for (const ZTEngineSprite* s = level.engine.getSpriteList().get(); s; s = s->getNext().get()) ++sprites;
    state.counters["sprites"] = sprites;
    state.SetLabel("85 Hz budget: 11.76 ms a frame");
}
BENCHMARK(BM_FrameOfABusyLevel)->Unit(benchmark::kMicrosecond);

// The busiest level of the solo world as the generated resource set has it, started as the menus
// start a game (overlay, culling on), the ship where most of the level lies in reach, the camera on it.
void BM_FrameOfTheBusiestSoloLevel(benchmark::State& state) {
    const resgen::Level& busiest = resgen::busiestLevel();
    bench_play::Play play;
    if (!play.open(nullptr)) {
        state.SkipWithError("no generated resource set; build the resources target first");
        return;
    }
    if (!play.startSolo(busiest)) {
        state.SkipWithError("the level gave no ship");
        return;
    }
    const resgen::Waypoint mid = resgen::busiestPlace(busiest);
    play.moveShip(mid.x, mid.y);
    for (auto _ : state) play.frame();
    state.counters["visible"] = play.visibleSprites();
    state.SetLabel(busiest.name + ", " + std::to_string(busiest.records.size()) +
                   " sprites, in play; 85 Hz budget: 11.76 ms a frame");
}
BENCHMARK(BM_FrameOfTheBusiestSoloLevel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
