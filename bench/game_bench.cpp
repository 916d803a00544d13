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

namespace {

// The application object with nothing behind it but the clock and the engine.
struct BenchApp final : GameAppServices {
    FakeClock& clock;
    ZTEngine& engine;
    BenchApp(FakeClock& c, ZTEngine& e) : clock(c), engine(e) {}
    ZTEngine* getSpriteEngine() override { return &engine; }
    SoundSink* getSoundSystem() override { return nullptr; }
    NetworkSession* getNetworkSession() override { return nullptr; }
    bool hostAgain() override { return false; }
    void stopNetworking() override {}
    uint32_t getNetworkTimestamp() override { return clock.ms; }
    bool getKey(int32_t) const override { return false; }
    void sendEvent() override {}
    void waitBriefly() override { clock.ms += 16, clock.ticks += 1; }
    uint32_t tickCount() override { return clock.ticks; }
    uint64_t microseconds() override { return uint64_t{clock.ms} * 1000; }
    bool isQuitting() const override { return false; }
    bool hasGameWindow() const override { return true; }
    bool getActiveFlag() const override { return true; }
    void hideCursorUntilMouseMoves() override {}
    void unhideCursor() override {}
    void drawSprites() override { engine.drawSprites(); }
    void swap() override { engine.swap(); }
    void changeDelegate(int32_t) override {}
    TimerId addRepeatingTimer(double, std::function<void()>) override { return 0; }
    void cancelTimer(TimerId) override {}
    bool getFinishedGameFlag() const override { return false; }
    void setFinishedGameFlag(bool) override {}
    platform::Preferences& getPreferences() override { std::abort(); }
    std::string getResourcesPath() const override { return {}; }
};

std::shared_ptr<ZTEngineScript> script(ZTEngine& engine, std::initializer_list<_structTagCommand> commands) {
    auto s = std::make_shared<ZTEngineScript>();
    for (const _structTagCommand& c : commands) s->addCommand(c.command, c.time, c.intValue, c.value1, c.value2, c.value3, c.value4);
    engine.addScript(s);
    return s;
}

struct BusyLevel {
    FakeClock clock;
    ClockHost host{clock};
    SeededRand rand;
    ZTEngine engine{clock, &host};
    BenchApp app{clock, engine};
    GameDelegate game{engine};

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

// The busiest level of the solo world as the generated resource set has it (ZARNOK_RESOURCES
// overrides the build's), loaded by the game as a gate loads it, the ship where most of it lies in reach.
void BM_FrameOfTheBusiestSoloLevel(benchmark::State& state) {
    const char* override_ = std::getenv("ZARNOK_RESOURCES");
    const std::string data = std::string(override_ ? override_ : ZARNOK_BENCH_RESOURCES) + "/Data/";
    const resgen::Level* busiest = &resgen::busiestLevel();
    FakeClock clock;
    clock.ms = 100'000;
    ClockHost host{clock};
    SeededRand rand;
    ZTEngine engine{clock, &host};
    engine.setRandSource(&rand);
    if (!engine.loadProject(data + "Project.ZTProject")) {
        state.SkipWithError("no generated resource set; build the resources target first");
        return;
    }
    engine.setScreenRefreshRate(85);
    BenchApp app{clock, engine};
    GameDelegate game{engine};
    host.game = &game;
    game.setAppServices(&app);
    game.loadNewGame();
    std::string marker;
    for (const SpriteListRecord& r : busiest->records)
        if (marker.empty() && r.name.size() > 6 && r.name.compare(r.name.size() - 6, 6, " Start") == 0) marker = r.name;
    game.loadLevel(busiest->name, marker);
    if (!game.Player) {
        state.SkipWithError("the level gave no ship");
        return;
    }
    const resgen::Waypoint mid = resgen::busiestPlace(*busiest);
    game.Player->setCenterPositionX(mid.x, mid.y);
    game.p1Data.playerShield = 1'000'000;  // the frame stays busy: the ship never dies
    game.gameRunningFlag = true;
    engine.setOffsetX(400 - mid.x, 300 - mid.y);
    engine.spriteHandelingCounterReset();
    game.lastGameSecondTick = engine.getZTTicks();
    int64_t frames = 0;
    for (auto _ : state) {
        clock.ms += frames % 6 == 5 ? 11 : 12;  // 85 frames a second
        clock.ticks = static_cast<uint32_t>(uint64_t{clock.ms} * 60 / 1000);
        game.handle();
        game.render();
        ++frames;
    }
    int sprites = 0;
    for (const ZTEngineSprite* p = engine.getSpriteList().get(); p; p = p->getNext().get()) ++sprites;
    state.counters["visible"] = sprites;
    state.SetLabel(busiest->name + ", " + std::to_string(busiest->records.size()) + " sprites; 85 Hz budget: 11.76 ms a frame");
}
BENCHMARK(BM_FrameOfTheBusiestSoloLevel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
