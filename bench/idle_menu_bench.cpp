// The game left alone: the program runs headless through its start-up into the main menu and
// stays there. The figures are its processor time per second of wall time, against one core; how
// often a second its threads went to sleep of their own accord (each such sleep ends in a
// wake-up); and its peak resident size against the anchor, a bare SDL window with an OpenGL
// context on the same driver, run alternately with it, and against the same window drawing one
// textured quad a frame (on a software renderer, drawing at all brings in its shader compiler);
// and its resident size at the main menu, a quarter of a second before it quits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <thread>
#include <utility>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_folders.h"

namespace {

// What a child process used, as its parent reads it when it ends.
struct Child {
    double cpu = 0, wall = 0;  // seconds
    double sleeps = 0;         // voluntary context switches
    double peakMB = 0;         // peak resident size
    double lateMB = 0;         // resident size a quarter of a second before it ended
};

// The resident size of a running process, from /proc; 0 when it cannot be read.
double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;  // kilobytes
    return 0;
}

// Runs `program` headless with its own settings folders; false when it did not end well.
bool runChild(const char* program, const char* argument, const char* argument2, int quitAfterTicks, Child& out) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("zarnok-idle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        useOwnFolders(home, ZARNOK_BENCH_RESOURCES);
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("ZARNOK_TEST_QUIT_AFTER_TICKS", std::to_string(quitAfterTicks).c_str(), 1);
        ::execl(program, program, argument, argument2, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // Polled, to read its resident size while it runs.
    std::deque<std::pair<std::chrono::steady_clock::time_point, double>> resident;
    for (;;) {
        const pid_t ended = ::wait4(child, &status, WNOHANG, &usage);
        if (ended == child) break;
        if (ended != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        resident.emplace_back(now, residentMB(child));
        while (resident.size() > 1 && now - resident[1].first > std::chrono::milliseconds(250)) resident.pop_front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!resident.empty()) out.lateMB = resident.front().second;
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    out.sleeps = static_cast<double>(usage.ru_nvcsw);
    out.peakMB = static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
    std::filesystem::remove_all(home);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The game for `ticks` system ticks (60 a second).
bool runGame(int ticks, Child& out) { return runChild(ZARNOK_BENCH_GAME, nullptr, nullptr, ticks, out); }

// The difference of a long and a short run leaves the menu alone, without the start-up.
void BM_IdleMainMenu(benchmark::State& state) {
    for (auto _ : state) {
        Child shortRun, longRun;
        if (!runGame(900, shortRun) || !runGame(1800, longRun)) {
            state.SkipWithError("the game did not run");
            return;
        }
        const double wall = longRun.wall - shortRun.wall;
        state.counters["cores"] = (longRun.cpu - shortRun.cpu) / wall;
        state.counters["wakeups_per_s"] = (longRun.sleeps - shortRun.sleeps) / wall;
        state.counters["startup_cpu_s"] = shortRun.cpu;
    }
}
BENCHMARK(BM_IdleMainMenu)->Iterations(1)->Unit(benchmark::kSecond);

// Ten seconds in the main menu after the start-up, against each anchor for five.
void BM_MainMenuPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        Child anchor, drawing, game;
        if (!runChild(ZARNOK_BENCH_BARE_WINDOW, "5", nullptr, 0, anchor) ||
            !runChild(ZARNOK_BENCH_BARE_WINDOW, "5", "quad", 0, drawing) || !runGame(600, game)) {
            state.SkipWithError("the game or the anchor did not run");
            return;
        }
        state.counters["peak_MB"] = game.peakMB;
        state.counters["menu_resident_MB"] = game.lateMB;
        state.counters["anchor_MB"] = anchor.peakMB;
        state.counters["x_anchor"] = game.peakMB / anchor.peakMB;
        state.counters["drawing_anchor_MB"] = drawing.peakMB;
        state.counters["x_drawing_anchor"] = game.peakMB / drawing.peakMB;
    }
}
BENCHMARK(BM_MainMenuPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
