// The program itself in The Factory: its start-up, main loop, timers, window and presents on SDL's
// offscreen driver (or the X server in DISPLAY when SDL_VIDEODRIVER says x11), with a game started
// as the menus start one, at the level's start marker, its doors open, and the ship flown through
// it by its keys. After two seconds at the start to settle, the ship flies the whole way through
// the level once, and the figures are over that flight: frames presented a second of wall time
// (the program renders at the display's rate, which it also reports), and the process's
// processor time a frame, also split into its main thread's, the software rasteriser's workers'
// and the other threads'.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/levels.h"
#include "flight.h"
#include "rasteriser_threads.h"
#include "thread_seconds.h"
#include "engine/engine_gl.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "game/game_scene_catalog.h"
#include "platform/key_map.h"
#include "platform/preferences.h"
#include "program/game_program.h"
#include "support/pushed_click.h"

namespace {

double processSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string startMarker(const std::string& levelName) {
    for (const resgen::Level& level : resgen::levels())
        if (level.name == levelName)
            for (const SpriteListRecord& r : level.records)
                if (r.name.size() > 6 && r.name.compare(r.name.size() - 6, 6, " Start") == 0) return r.name;
    return {};
}

// A note over play ("Right on!") answered as a player does: the pointer onto its button, a click.
void closeNote(GameApplication& app, GameDelegate& game) {
    ZTEngine& core = app.getSpriteEngine()->core();
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    ZTEngine::SpriteRef world = core.setSpriteList(game.OverlaySpriteList);
    const ZTEngineSprite* b = core.getSpriteWithName(game_scene::kMessageButton);
    int x = -1, y = -1;
    if (b && b->getSizeX() > 0) {  // a text has its size once drawn
        x = static_cast<int>((b->getPositionX() + b->getSizeX() / 2) * core.getScreenWidth() / core.getSizeX());
        y = static_cast<int>((b->getPositionY() + b->getSizeY() / 2) * core.getScreenHeight() / core.getSizeY());
    }
    game.OverlaySpriteList = core.setSpriteList(std::move(world));
    if (!window || x < 0) return;
    testing_support::pushLeftClick(window, x, y);
}

constexpr int kLongestFlight = 90 * 60;  // ticks; the way takes about 28 s at the display's rate

void BM_ProgramInTheFactory(benchmark::State& state) {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("zarnok-rate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::setenv("ZARNOK_RESOURCES", ZARNOK_BENCH_RESOURCES, 0);
    const std::string marker = startMarker("The Factory");
    const resgen::Level* factory = resgen::levelNamed("The Factory");
    for (auto _ : state) {
        GameProgram program;
        SdlAppPlatform& platform = program.platform;
        GameApplication& app = program.app;

        enum class Phase { menu, settling, measuring, done } phase = Phase::menu;
        bool busy = false;  // starting a game runs wait loops that fire this timer again
        int ticks = 0, phaseStart = 0;
        int32_t presented0 = 0;
        uint64_t plain0 = 0;
        double plainPerFrame = 0;
        double cpu0 = 0, fps = 0, cpuPerFrame = 0, rate = 0, seconds = 0;
        bool wayFlown = false;
        ThreadSeconds threads0, threadsPerFrame;
        auto wall0 = std::chrono::steady_clock::now();
        // A pilot flies the ship along a way through the level by its keys, pressed and let go
        // through SDL's event queue as a player's are.
        bench_play::Pilot pilot;
        std::array<bool, 128> held{}, pressed{};
        double flown = 0, lastX = 0, lastY = 0;
        int64_t visible = 0, visibleTicks = 0;
        platform.addRepeatingTimer(1.0 / 85, [&] {
            auto* game = dynamic_cast<GameDelegate*>(app.getGameDelegateController());
            if (busy || phase == Phase::menu || !game || !game->Player) return;
            if (app.getCurrentDelegate() != static_cast<SceneDelegate*>(game)) {
                closeNote(app, *game);  // a note stops play until it is answered
                return;
            }
            const double x = game->Player->getCenterPositionX(), y = game->Player->getCenterPositionY();
            if (phase != Phase::measuring) {  // the ship waits at its start until then
                lastX = x, lastY = y;
                return;
            }
            pilot.steer(*game->Player, held);
            flown += std::hypot(x - lastX, y - lastY);
            visible += bench_play::spritesInVisibleList(app.getSpriteEngine()->core());
            ++visibleTicks;
            lastX = x, lastY = y;
            for (const int code : {bench_play::Pilot::kLeft, bench_play::Pilot::kRight, bench_play::Pilot::kForward}) {
                if (held[static_cast<size_t>(code)] == pressed[static_cast<size_t>(code)]) continue;
                pressed[static_cast<size_t>(code)] = held[static_cast<size_t>(code)];
                SDL_Event e{};
                e.type = held[static_cast<size_t>(code)] ? SDL_KEYDOWN : SDL_KEYUP;
                e.key.state = held[static_cast<size_t>(code)] ? SDL_PRESSED : SDL_RELEASED;
                e.key.keysym.scancode = static_cast<SDL_Scancode>(platform::scancodeForVirtualKey(code));
                SDL_PushEvent(&e);
            }
        });
        platform.addRepeatingTimer(1.0 / 60, [&] {
            if (busy) return;
            ++ticks;
            auto* game = dynamic_cast<GameDelegate*>(app.getGameDelegateController());
            AppEngine* engine = app.getSpriteEngine();
            if (!game || !engine || app.getStartingUpFlag()) return;
            ZTEngine& core = engine->core();
            if (phase == Phase::menu) {
                if (!app.getCurrentDelegate() || ticks < 60) return;
                busy = true;
                app.changeDelegate(2);
                game->loadNewGame();
                game->currentLevel = "The Factory";
                game->currentSaveStation = marker;
                bench_play::openSwitchedDoors(*game, *factory);
                game->startGame();
                bench_play::removeColourDoors(core);
                pilot.bind(*game);
                if (game->Player)
                    pilot.way = bench_play::routeThrough(*factory, {game->Player->getCenterPositionX(), game->Player->getCenterPositionY()});
                busy = false;
                phase = Phase::settling;
                phaseStart = ticks;
                return;
            }
            if (phase == Phase::done) return;
            if (game->Player) game->p1Data.playerShield = 1'000'000;  // the ship never dies
            if (phase == Phase::settling && ticks - phaseStart >= 120) {
                phase = Phase::measuring;
                phaseStart = ticks;
                presented0 = core.getPresentedFrames();
                plain0 = core.getGL() ? core.getGL()->pixelsDrawnPlain() : 0;
                cpu0 = processSeconds();
                threads0 = threadSeconds();
                wall0 = std::chrono::steady_clock::now();
            } else if (phase == Phase::measuring && (pilot.ends > 0 || ticks - phaseStart >= kLongestFlight)) {
                wayFlown = pilot.ends > 0;
                const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
                seconds = wall;
                const int32_t frames = core.getPresentedFrames() - presented0;
                fps = frames / wall;
                rate = core.getRefreshRate();
                cpuPerFrame = frames > 0 ? (processSeconds() - cpu0) / frames * 1000 : 0;
                if (frames > 0) {
                    if (core.getGL())
                        plainPerFrame = static_cast<double>(core.getGL()->pixelsDrawnPlain() - plain0) /
                                        (core.getScreenWidth() * core.getScreenHeight()) / frames;
                    const ThreadSeconds t = threadSeconds();
                    threadsPerFrame = {(t.main - threads0.main) / frames * 1000,
                                       (t.rasteriser - threads0.rasteriser) / frames * 1000,
                                       (t.other - threads0.other) / frames * 1000};
                }
                phase = Phase::done;
                platform.postQuitEvent();
            }
        });
        app.run();
        if (phase != Phase::done) {
            state.SkipWithError("the game did not reach The Factory");
            break;
        }
        if (!wayFlown) {
            state.SkipWithError("the ship did not reach the end of its way: the figure would leave views out");
            break;
        }
        state.counters["presented_per_s"] = fps;
        state.counters["cpu_ms_per_frame"] = cpuPerFrame;
        // The processor time a frame split by thread: ends of threads that exited meanwhile are
        // missing here, so the three may sum to a little less.
        state.counters["main_ms_per_frame"] = threadsPerFrame.main;
        state.counters["rasteriser_ms_per_frame"] = threadsPerFrame.rasteriser;
        state.counters["other_ms_per_frame"] = threadsPerFrame.other;
        state.counters["display_hz"] = rate;
        state.counters["plain"] = plainPerFrame;  // the share of a frame's pixels drawn as a single colour
        state.counters["visible"] = visibleTicks ? double(visible) / double(visibleTicks) : 0;  // sprites in the visible list a tick
        state.counters["flown"] = flown;  // world units the ship covered while measured
        state.counters["flight_s"] = seconds;
    }
    state.SetLabel("The Factory, flown by keys, the whole program, " + rasteriserThreads());
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_ProgramInTheFactory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
