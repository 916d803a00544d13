// The engine's hot paths, headless: the handling tick, culling, the level checksum, lookups,
// the sprite random stream, and scenes written to and read from a stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/ds_stream.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "sprite_world.h"

namespace {

using bench_world::FixedRand;
using bench_world::Kinds;

// A headless engine holding a populated level, the view at the origin; its clock stands still,
// so each handling tick is exactly one pass.
struct World : engine_test::EngineFixture {
    FixedRand fixedRand;
    Kinds kinds{*this};

    explicit World(int32_t sprites) {
        engine.setRandSource(&fixedRand);
        engine.spriteHandelingCounterReset();
        bench_world::populate(engine, kinds, sprites);
    }
    ~World() {
        engine.killSpriteList(engine.getSpriteList());
        engine.killSpriteList(engine.getHiddenSpriteList());
    }
};

int32_t countList(const ZTEngine::SpriteRef& head) {
    int32_t n = 0;
    for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get()) ++n;
    return n;
}

// Handling ticks: each a pass over every sprite (motion, parents, due script commands) and the
// clock one tick on. The scripts all started with the level, so the hunters steer together once
// every 30 ticks: an iteration is one such cycle of 30 ticks, with the mean and the busiest tick
// as counters. Culling is off, so every sprite stays in the pass.
constexpr int kTicksPerCycle = 30;

void runCycles(benchmark::State& state, World& w) {
    using Clock = std::chrono::steady_clock;
    Clock::duration busiest{}, total{};
    for (auto _ : state) {
        for (int t = 0; t < kTicksPerCycle; ++t) {
            const auto start = Clock::now();
            w.engine.spriteHandelingTimerFire();
            const auto took = Clock::now() - start;
            busiest = std::max(busiest, took);
            total += took;
        }
    }
    const auto ticks = static_cast<double>(state.iterations() * kTicksPerCycle);
    state.SetItemsProcessed(state.iterations() * kTicksPerCycle * state.range(0));
    state.counters["tick_mean_us"] = std::chrono::duration<double, std::micro>(total).count() / ticks;
    state.counters["tick_max_us"] = std::chrono::duration<double, std::micro>(busiest).count();
}

void BM_HandlingTicks(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    runCycles(state, w);
    state.counters["sprites"] = countList(w.engine.getSpriteList());
}
BENCHMARK(BM_HandlingTicks)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Time per sprite and tick at two sizes in one run: steering that scales keeps the ratio of the
// larger level's cost per sprite to the smaller's near 1.
void BM_HandlingTicksScaling(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    World small(1000), large(5000);
    Clock::duration smallTime{}, largeTime{};
    for (auto _ : state) {
        for (int t = 0; t < kTicksPerCycle; ++t) {
            const auto start = Clock::now();
            small.engine.spriteHandelingTimerFire();
            const auto between = Clock::now();
            large.engine.spriteHandelingTimerFire();
            smallTime += between - start;
            largeTime += Clock::now() - between;
        }
    }
    const double ticks = static_cast<double>(state.iterations() * kTicksPerCycle);
    const double perSmall = std::chrono::duration<double, std::nano>(smallTime).count() / (ticks * 1000);
    const double perLarge = std::chrono::duration<double, std::nano>(largeTime).count() / (ticks * 5000);
    state.counters["ns_per_sprite_1000"] = perSmall;
    state.counters["ns_per_sprite_5000"] = perLarge;
    state.counters["ratio_5000_over_1000"] = perLarge / perSmall;
}
BENCHMARK(BM_HandlingTicksScaling)->Unit(benchmark::kMillisecond);

// The same ticks without the hunters' steering (every hunter's script taken away): what motion
// and the cheap commands cost, against which the wall look-ups of the hunters show.
void BM_HandlingTicksWithoutHunters(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    for (ZTEngineSprite* s = w.engine.getSpriteList().get(); s; s = s->getNext().get())
        if (s->getMasterSprite()->getNumber() == w.kinds.hunter) s->setScript(nullptr, 0);
    runCycles(state, w);
}
BENCHMARK(BM_HandlingTicksWithoutHunters)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Culling while the view pans across the level: hiding far sprites, the windowed sweep of the
// hidden list bringing near ones back.
void BM_CullingSweep(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    w.engine.setCullSpritesFlag(true);
    double x = 0;
    for (auto _ : state) {
        x = x < 2400 ? x + 8 : 0;
        w.engine.setOffsetX(-x + 800, -x * 0.75 + 600);
        w.engine.handleSpriteCulling();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["visible"] = countList(w.engine.getSpriteList());
}
BENCHMARK(BM_CullingSweep)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// What a handling pass costs per sprite that neither moves nor runs a script (walls), against a
// bare walk of the same list that reads one field per sprite; culling is off. The ratio is
// measured in the same run; instructions per sprite come from a profile of these two functions.
__attribute__((noinline)) int32_t bareWalk(const ZTEngine& engine) {
    int32_t layers = 0;
    for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) layers += s->getLayer();
    return layers;
}

void BM_UnscriptedPassAgainstBareWalk(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    engine_test::EngineFixture f;
    const int32_t wall = f.addType(64, 64, 32, 32, 1, 3);
    for (int32_t i = 0; i < state.range(0); ++i) f.engine.newSprite(wall, (i % 100) * 70.0, (i / 100) * 70.0);
    Clock::duration pass{}, walk{};
    for (auto _ : state) {
        const auto start = Clock::now();
        f.engine.handleSprites();
        const auto between = Clock::now();
        benchmark::DoNotOptimize(bareWalk(f.engine));
        pass += between - start;
        walk += Clock::now() - between;
    }
    const double sprites = static_cast<double>(state.iterations() * state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["pass_ns_per_sprite"] = std::chrono::duration<double, std::nano>(pass).count() / sprites;
    state.counters["walk_ns_per_sprite"] = std::chrono::duration<double, std::nano>(walk).count() / sprites;
    state.counters["pass_over_walk"] = static_cast<double>(pass.count()) / static_cast<double>(walk.count());
    f.engine.killSpriteList(f.engine.getSpriteList());
}
BENCHMARK(BM_UnscriptedPassAgainstBareWalk)->Arg(1000)->Arg(5000);

void BM_SpritelistChecksum(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(w.engine.spritelistChecksum());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpritelistChecksum)->Arg(1000)->Arg(5000);

// By name: the first sprite made (at the far end of the list) and a name nobody has.
void BM_GetSpriteWithName(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    const std::string name = state.range(1) ? "Player" : "Nobody";
    for (auto _ : state) benchmark::DoNotOptimize(w.engine.getSpriteWithName(name));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetSpriteWithName)->ArgsProduct({{1000, 5000}, {1, 0}})->ArgNames({"sprites", "found"});

// Picking at points across the view: argument 1 chooses the topmost sprite (0) or the topmost
// solid contact (1), the look-up the hunters' steering makes several times per command.
void BM_PointLookup(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    const bool contact = state.range(1) != 0;
    float x = 0;
    for (auto _ : state) {
        x = x < 800 ? x + 37 : 0;
        const ZTPoint p{x, x * 0.75f};
        benchmark::DoNotOptimize(contact ? w.engine.getSpriteContactAtPoint(p) : w.engine.getSpriteAtPoint(p));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PointLookup)->ArgsProduct({{1000, 5000}, {0, 1}})->ArgNames({"sprites", "contact"});

void BM_GetClosestSpriteType(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(w.engine.getClosestSpriteType(w.kinds.drifter, 400, 300));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetClosestSpriteType)->Arg(1000)->Arg(5000);

// The synchronised sprites' own stream, one draw.
void BM_RandomWithSeed(benchmark::State& state) {
    FixedRand fallback;
    uint32_t seed = 0x1234567u;
    for (auto _ : state) benchmark::DoNotOptimize(ZTEngineSprite::randomWithSeed(&seed, fallback));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomWithSeed);

void BM_SceneSave(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    int64_t bytes = 0;
    for (auto _ : state) {
        DSStream stream;
        w.engine.saveSpriteListToStream(stream);
        bytes += stream.length();
        benchmark::DoNotOptimize(stream.data().data());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SceneSave)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Reading a scene into an empty level: records, sprites, and the dotted children attached to
// their parents by name. Emptying the level again is left out of the time.
void BM_SceneLoad(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)));
    DSStream saved;
    w.engine.saveSpriteListToStream(saved);
    const std::vector<uint8_t> bytes = saved.data();
    w.engine.killSpriteList(w.engine.getSpriteList());
    for (auto _ : state) {
        DSStream stream(bytes);
        if (w.engine.loadSpriteListFromStream(stream) != state.range(0)) {
            state.SkipWithError("the scene did not read back whole");
            break;
        }
        state.PauseTiming();
        w.engine.killSpriteList(w.engine.getSpriteList());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SceneLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
