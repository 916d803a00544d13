// The editor left alone with a level open, and the same level with its scene running, and The
// Factory (the game's level, written as a level file) running: the program runs headless (or under
// the X server given in DISPLAY when ZARNOK_BENCH_X=1) and the figures are its processor time per
// second of wall time against one core, the frames its window drew per second, and the processor
// time a frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_folders.h"
#include "support/factory_level.h"

namespace {

struct Run {
    double cpu = 0, wall = 0;
    long frames = 0;
};

// Runs the editor on the level for `ticks` render ticks (60 a second) with its own settings
// folders; false when it did not run to the end.
bool runEditor(const std::string& level, int ticks, bool runScene, Run& out) {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("zarnok-editor-idle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const std::string report = (home / "stderr").string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        useOwnFolders(home, ZARNOK_BENCH_RESOURCES);
        const char* x = std::getenv("ZARNOK_BENCH_X");
        if (!(x && *x == '1')) ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("ZARNOK_TEST_QUIT_AFTER_FRAMES", std::to_string(ticks).c_str(), 1);
        if (runScene) ::setenv("ZARNOK_TEST_RUN_SCENE", "1", 1);
        if (!std::freopen(report.c_str(), "w", stderr)) ::_exit(126);
        ::execl(ZARNOK_BENCH_EDITOR, ZARNOK_BENCH_EDITOR, level.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return false;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.cpu = childSeconds(usage);
    out.frames = editorFramesReported(report);
    std::filesystem::remove_all(home);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.frames >= 0;
}

// The difference of a long and a short run leaves the editor at work or at rest, without its
// start-up.
void measure(benchmark::State& state, const std::string& level, bool runScene) {
    for (auto _ : state) {
        Run shortRun, longRun;
        if (level.empty() || !runEditor(level, 300, runScene, shortRun) || !runEditor(level, 900, runScene, longRun)) {
            state.SkipWithError("the editor did not run");
            return;
        }
        const double wall = longRun.wall - shortRun.wall;
        state.counters["cores"] = (longRun.cpu - shortRun.cpu) / wall;
        state.counters["frames_per_s"] = static_cast<double>(longRun.frames - shortRun.frames) / wall;
        if (longRun.frames > shortRun.frames)
            state.counters["cpu_ms_per_frame"] = (longRun.cpu - shortRun.cpu) / static_cast<double>(longRun.frames - shortRun.frames) * 1000;
        state.counters["startup_cpu_s"] = shortRun.cpu;
    }
}

void BM_EditorIdleWithALevelOpen(benchmark::State& state) { measure(state, ZARNOK_BENCH_LEVEL, false); }
void BM_EditorRunningTheScene(benchmark::State& state) { measure(state, ZARNOK_BENCH_LEVEL, true); }
void BM_EditorRunningTheFactory(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zarnok-editor-factory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    measure(state, writeFactoryLevel(folder), true);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EditorIdleWithALevelOpen)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorRunningTheScene)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorRunningTheFactory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
