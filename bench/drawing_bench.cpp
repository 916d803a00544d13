// Drawing a level's sprites through the engine's OpenGL calls, on SDL's offscreen driver (Mesa's
// software renderer): one frame is drawSprites and the swap that presents it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "data/levels.h"
#include "engine/engine_display.h"
#include "engine/zt_engine.h"
#include "platform/gl_window.h"
#include "sprite_world.h"

namespace {

// A window on SDL's offscreen driver unless told otherwise; none (and the run skipped) when
// there is no OpenGL.
std::unique_ptr<platform::GLWindow> benchWindow(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string error;
    platform::WindowSpec spec;
    std::unique_ptr<platform::GLWindow> window = platform::GLWindow::open(spec, error);
    if (!window) state.SkipWithError(("no GL window: " + error).c_str());
    return window;
}

void BM_DrawFrame(benchmark::State& state) {
    const auto window = benchWindow(state);
    if (!window) return;
    GLWindowView view(*window);
    engine_test::EngineFixture f;
    ZTEngine& engine = f.engine;
    // An empty data folder: no fonts or atlases, so every sprite is one plain coloured quad.
    const std::filesystem::path data = std::filesystem::temp_directory_path() / ("zarnok-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(data);
    engine.setPath(data.string() + "/");
    EngineDisplayServices services;
    services.processorClock = [] { return uint64_t{1'000'000'000}; };
    engine.initIntoOGLView(view, "", services);
    bench_world::Kinds kinds(f);
    bench_world::populate(engine, kinds, static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        engine.drawSprites();
        engine.swap();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine.exit();
    std::filesystem::remove_all(data);
}
BENCHMARK(BM_DrawFrame)->Arg(1000)->Unit(benchmark::kMillisecond);

// The busiest solo level of the generated resource set, textured, drawn around the place where most of it lies, with
// the engine's culling as play runs it. The set is the build's (ZARNOK_RESOURCES overrides it).
void BM_DrawBusiestLevel(benchmark::State& state) {
    const char* override_ = std::getenv("ZARNOK_RESOURCES");
    const std::string data = std::string(override_ ? override_ : ZARNOK_BENCH_RESOURCES) + "/Data/";
    const resgen::Level* busiest = &resgen::busiestLevel();
    const auto window = benchWindow(state);
    if (!window) return;
    GLWindowView view(*window);
    engine_test::EngineFixture f;
    ZTEngine& engine = f.engine;
    EngineDisplayServices services;
    services.processorClock = [] { return uint64_t{1'000'000'000}; };
    services.skipUnchangedFrames = EngineDisplayServices::SkipUnchangedFrames::off;  // every frame drawn
    engine.initIntoOGLView(view, data + "Project.ZTProject", services);
    engine.setSizeX(800, 600);
    if (engine.loadSpriteListFromFile(data + "Scenes/" + busiest->name + ".ZTScene") <= 0) {
        state.SkipWithError("no generated resource set; build the resources target first");
        engine.exit();
        return;
    }
    const resgen::Waypoint mid = resgen::busiestPlace(*busiest);
    engine.setOffsetX(400 - mid.x, 300 - mid.y);
    for (int i = 0; i < 5; ++i) engine.handleSpriteCulling();
    for (auto _ : state) {
        engine.drawSprites();
        engine.swap();
    }
    state.SetLabel(busiest->name + ", " + std::to_string(busiest->records.size()) + " sprites");
    engine.exit();
}
BENCHMARK(BM_DrawBusiestLevel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
