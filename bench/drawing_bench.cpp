// Drawing a level's sprites through the engine's OpenGL calls, on SDL's offscreen driver (Mesa's
// software renderer): one frame is drawSprites and the swap that presents it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "engine/engine_display.h"
#include "engine/zt_engine.h"
#include "platform/gl_window.h"
#include "sprite_world.h"

namespace {

void BM_DrawFrame(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // headless unless told otherwise
    std::string error;
    platform::WindowSpec spec;
    std::unique_ptr<platform::GLWindow> window = platform::GLWindow::open(spec, error);
    if (!window) {
        state.SkipWithError(("no GL window: " + error).c_str());
        return;
    }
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

}  // namespace

BENCHMARK_MAIN();
