// Drawing through the engine's OpenGL calls on SDL's offscreen driver (Mesa's software renderer),
// read against an anchor in the same run: two full-screen blended textured quads. Each frame ends
// with a finish, so its rasterising is counted in it; the processor time is the whole process's
// (the renderer rasterises on threads of its own).
#include <benchmark/benchmark.h>

#include <SDL_opengl.h>

#include <cmath>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "data/levels.h"
#include "engine/engine_display.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_files.h"
#include "platform/gl_window.h"
#include "bench_play.h"
#include "rasteriser_threads.h"
#include "sprite_world.h"
#include "thread_seconds.h"

namespace {

// A window on SDL's offscreen driver unless told otherwise; none (and the run skipped) when
// there is no OpenGL.
std::unique_ptr<platform::GLWindow> benchWindow(benchmark::State& state, bool keepOffscreenFrame = false) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string error;
    platform::WindowSpec spec;
    spec.keepOffscreenFrame = keepOffscreenFrame;
    std::unique_ptr<platform::GLWindow> window = platform::GLWindow::open(spec, error);
    if (!window) state.SkipWithError(("no GL window: " + error).c_str());
    return window;
}

// Where frames go: straight into the window's buffer, or offscreen and copied at each present;
// and how many workers the software rasteriser has.
std::string frameTarget(const platform::GLWindow& window) {
    return std::string(window.drawsIntoWindow() ? "into the window" : "offscreen, copied") + ", " + rasteriserThreads();
}

// The anchor: two quads over the whole 800 x 600 frame, textured from a 256 x 256 picture and
// blended, then presented.
void BM_TwoQuadAnchor(benchmark::State& state) {
    const auto window = benchWindow(state);
    if (!window) return;
    std::vector<uint8_t> rgba(256 * 256 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + i / 1024);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glViewport(0, 0, 800, 600);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 800, 600, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    int64_t frames = 0;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        const double shift = static_cast<double>(frames++ % 2) / 256;
        for (const double alpha : {0.8, 0.5}) {
            glColor4d(1, 1, 1, alpha);
            glBegin(GL_QUADS);
            glTexCoord2d(shift, 0);
            glVertex2d(0, 0);
            glTexCoord2d(shift, 1);
            glVertex2d(0, 600);
            glTexCoord2d(1 + shift, 1);
            glVertex2d(800, 600);
            glTexCoord2d(1 + shift, 0);
            glVertex2d(800, 0);
            glEnd();
        }
        window->present();
        window->finish();
    }
    glDeleteTextures(1, &texture);
    state.SetLabel(std::string("anchor, ") + frameTarget(*window));
}
BENCHMARK(BM_TwoQuadAnchor)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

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
    // The camera moves a pixel each frame, so every frame differs from the last and is drawn.
    int64_t frames = 0;
    const int32_t presentedBefore = engine.getPresentedFrames();
    for (auto _ : state) {
        engine.setOffsetX(static_cast<double>(frames++ % 64), 0);
        engine.drawSprites();
        engine.swap();
        window->finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["presented"] = benchmark::Counter(engine.getPresentedFrames() - presentedBefore) / double(frames);
    state.SetLabel(frameTarget(*window));
    engine.exit();
    std::filesystem::remove_all(data);
}
BENCHMARK(BM_DrawFrame)->Arg(1000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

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
        window->finish();
    }
    state.SetLabel(busiest->name + ", " + std::to_string(busiest->records.size()) + " sprites, " + frameTarget(*window));
    engine.exit();
}
BENCHMARK(BM_DrawBusiestLevel)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// A frame of play on the window, as the program plays it: the keys, the handling pass, the
// drawing with unchanged frames skipped, the present. Solo in The Factory, flown by its keys from
// its start through every place it reaches without opening a door, over and over; the same with
// the level filled to the scene limit of 10,000 sprites; or the two-player arena of the factory.
// Drawn as the program draws (0: the engine's shader programs, with the single-colour parts of
// the paper drawn plain), through the programs alone (1), or through the fixed-function pipeline
// (2).
// Or The Factory with the camera held on its origin, the view the editor opens it at, the ship
// turning where it starts.
enum class Played { factory, factoryFull, factoryAtOrigin, arena };
void playFrames(benchmark::State& state, Played played) {
    const bool arena = played == Played::arena;
    const auto window = benchWindow(state);
    if (!window) return;
    GLWindowView view(*window);
    bench_play::Play play;
    using Pipeline = bench_play::Play::Pipeline;
    const auto pipeline = static_cast<Pipeline>(state.range(0));
    if (!play.open(&view, true, pipeline)) {
        state.SkipWithError("no generated resource set; build the resources target first");
        return;
    }
    const resgen::Level* factory = nullptr;
    for (const resgen::Level& level : resgen::levels())
        if (level.name == "The Factory") factory = &level;
    if (!(arena ? play.startArena("Factory") : factory && play.startSolo(*factory))) {
        state.SkipWithError("the level gave no ship");
        play.engine.exit();
        return;
    }
    const int sprites = played == Played::factoryFull ? play.fillTo(*factory, kSceneSpriteLimit) : 0;
    if (played == Played::factoryAtOrigin) {
        play.pilot.way.clear();
        play.camera = resgen::SpacePoint{0, 0};
    }
    double flown = 0;
    double lastX = play.game.Player->getCenterPositionX(), lastY = play.game.Player->getCenterPositionY();
    const int32_t presentedBefore = play.engine.getPresentedFrames();
    const uint64_t plainBefore = play.engine.getGL()->pixelsDrawnPlain();
    int visible = 0, wayEnd = 0;
    const ThreadSeconds threads0 = threadSeconds();
    for (auto _ : state) {
        play.frame();
        window->finish();
        visible += play.visibleSprites();
        if (!wayEnd && play.pilot.ends > 0) wayEnd = play.frames;
        if (!play.game.Player) continue;
        const double x = play.game.Player->getCenterPositionX(), y = play.game.Player->getCenterPositionY();
        flown += std::hypot(x - lastX, y - lastY);
        lastX = x, lastY = y;
    }
    const ThreadSeconds threads = threadSeconds();
    // The processor time a frame of the main thread and of the rasteriser's workers.
    state.counters["main_ms"] = (threads.main - threads0.main) / double(play.frames) * 1000;
    state.counters["rasteriser_ms"] = (threads.rasteriser - threads0.rasteriser) / double(play.frames) * 1000;
    state.counters["visible"] = benchmark::Counter(visible) / double(play.frames);
    state.counters["flown"] = flown;  // world units the ship covered
    if (!play.pilot.way.empty()) {
        state.counters["way_end"] = wayEnd;  // the frame the far end of the way was reached at
        if (!wayEnd) state.SkipWithError("the ship did not reach the end of its way: the figure would leave views out");
    }
    // The share of a frame's pixels drawn as a single colour.
    state.counters["plain"] =
        benchmark::Counter(static_cast<double>(play.engine.getGL()->pixelsDrawnPlain() - plainBefore) / (800 * 600)) /
        double(play.frames);
    state.counters["presented"] =
        benchmark::Counter(play.engine.getPresentedFrames() - presentedBefore) / double(play.frames);
    state.SetLabel(std::string(arena     ? "2P arena Factory"
                               : sprites ? "The Factory filled to " + std::to_string(sprites) + " sprites, flown"
                               : play.camera ? "The Factory, the view at its origin"
                                             : "The Factory, flown") +
                   ", in play, " + frameTarget(*window) +
                   (pipeline == Pipeline::programs       ? ", programs, plain regions"
                    : pipeline == Pipeline::programsOnly ? ", programs"
                                                         : ", fixed function"));
    play.engine.exit();
}
// A flown row runs for the frames the pilot takes to fly the whole way once (2,328 in The Factory,
// full or not), so that every place on it counts, not only the first seconds of the flight.
constexpr int kFramesOverTheWay = 2400;
void BM_FrameOfTheFactoryInPlay(benchmark::State& state) { playFrames(state, Played::factory); }
void BM_FrameOfA10000SpriteLevelInPlay(benchmark::State& state) { playFrames(state, Played::factoryFull); }
void BM_FrameOfA2PArenaInPlay(benchmark::State& state) { playFrames(state, Played::arena); }
void BM_FrameOfTheFactoryAtItsOrigin(benchmark::State& state) { playFrames(state, Played::factoryAtOrigin); }
BENCHMARK(BM_FrameOfTheFactoryInPlay)->Arg(0)->Arg(1)->Arg(2)->Iterations(kFramesOverTheWay)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOfA10000SpriteLevelInPlay)->Arg(0)->Iterations(kFramesOverTheWay)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOfA2PArenaInPlay)->Arg(0)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOfTheFactoryAtItsOrigin)->Arg(0)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The present alone, after a frame of The Factory has been drawn and finished (not timed): into
// the window's buffer (0) and offscreen with the copy (1). A fixed count of frames: left to
// reach its time from the present alone, the untimed drawing around a cheap present would run
// for many minutes.
void BM_PresentAFrameOfTheFactory(benchmark::State& state) {
    const auto window = benchWindow(state, state.range(0) != 0);
    if (!window) return;
    GLWindowView view(*window);
    bench_play::Play play;
    if (!play.open(&view, false)) {
        state.SkipWithError("no generated resource set; build the resources target first");
        return;
    }
    const resgen::Level* factory = nullptr;
    for (const resgen::Level& level : resgen::levels())
        if (level.name == "The Factory") factory = &level;
    if (!factory || !play.startSolo(*factory)) {
        state.SkipWithError("the level gave no ship");
        play.engine.exit();
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        play.engine.drawSprites();
        play.engine.getDisplay()->gl().loadIdentity();
        window->finish();
        state.ResumeTiming();
        view.present();
        window->finish();
    }
    state.SetLabel(frameTarget(*window));
}
BENCHMARK(BM_PresentAFrameOfTheFactory)->Arg(0)->Arg(1)->Iterations(500)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
