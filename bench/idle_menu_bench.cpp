// The game left alone: the program runs headless through its start-up into the main menu and
// stays there; the figures are its processor time per second of wall time, against one core, and
// how often a second its threads went to sleep of their own accord (waking each time after).
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_folders.h"

namespace {

// Runs the program for `ticks` system ticks (60 a second) with its own settings folders and
// answers its processor seconds, wall seconds and voluntary context switches.
bool runIdle(int ticks, double& cpu, double& wall, double& sleeps) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("zarnok-idle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        useOwnFolders(home, ZARNOK_BENCH_RESOURCES);
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("ZARNOK_TEST_QUIT_AFTER_TICKS", std::to_string(ticks).c_str(), 1);
        ::execl(ZARNOK_BENCH_GAME, ZARNOK_BENCH_GAME, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return false;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    sleeps = static_cast<double>(usage.ru_nvcsw);
    std::filesystem::remove_all(home);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The difference of a long and a short run leaves the menu alone, without the start-up.
void BM_IdleMainMenu(benchmark::State& state) {
    for (auto _ : state) {
        double cpuShort = 0, wallShort = 0, sleepsShort = 0, cpuLong = 0, wallLong = 0, sleepsLong = 0;
        if (!runIdle(900, cpuShort, wallShort, sleepsShort) || !runIdle(1800, cpuLong, wallLong, sleepsLong)) {
            state.SkipWithError("the game did not run");
            return;
        }
        state.counters["cores"] = (cpuLong - cpuShort) / (wallLong - wallShort);
        state.counters["wakeups_per_s"] = (sleepsLong - sleepsShort) / (wallLong - wallShort);
        state.counters["startup_cpu_s"] = cpuShort;
    }
}
BENCHMARK(BM_IdleMainMenu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
