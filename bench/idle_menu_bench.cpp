// The game left alone: the program runs headless through its start-up into the main menu and
// stays there. The figures are its processor time per second of wall time, against one core; how
// often a second its threads went to sleep of their own accord (each such sleep ends in a
// wake-up); and its peak resident size against the anchor, a bare SDL window with an OpenGL
// context on the same driver, run alternately with it, and against the same window drawing one
// textured quad a frame (on a software renderer, drawing at all brings in its shader compiler);
// and its resident size at the main menu, a quarter of a second before it quits. The idle figures
// come twice: from the difference of a long and a short run (what each used in all), and read
// from the long run's threads over a window inside its menu time, which leaves out how much the
// start-up itself varies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_folders.h"
#include "thread_seconds.h"

namespace {

// What a child process used, as its parent reads it when it ends.
struct Child {
    double cpu = 0, wall = 0;  // seconds
    double sleeps = 0;         // voluntary context switches
    double peakMB = 0;         // peak resident size
    double lateMB = 0;         // resident size a quarter of a second before it ended
    // Over the window asked for (seconds after the start), as its threads tell while it runs.
    double windowCpu = 0, windowWall = 0, windowSleeps = 0;
};

// The number after `key` in a /proc status file; 0 when it cannot be read.
double statusField(const std::filesystem::path& file, const std::string& key) {
    std::ifstream status(file);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size());
    return 0;
}

// Processor seconds and voluntary context switches of a running process's threads so far, from
// /proc; none when it cannot be read.
struct Use {
    double cpu = 0, sleeps = 0;
};
std::optional<Use> threadsUse(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    Use use;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::optional<double> seconds = threadProcessorSeconds(task.path());
        if (!seconds) return std::nullopt;
        use.cpu += *seconds;
        use.sleeps += statusField(task.path() / "status", "voluntary_ctxt_switches:");
    }
    if (error) return std::nullopt;
    return use;
}

// The resident size of a running process, from /proc; 0 when it cannot be read.
double residentMB(pid_t pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:") / 1024;  // kilobytes
}

// Runs `program` headless with its own settings folders; false when it did not end well.
// `window`: from and to, in seconds after the start, for the window figures (none without).
bool runChild(const char* program, const char* argument, const char* argument2, int quitAfterTicks, Child& out,
              std::optional<std::pair<double, double>> window = std::nullopt) {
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
    std::optional<std::pair<double, Use>> windowStart;
    for (;;) {
        const pid_t ended = ::wait4(child, &status, WNOHANG, &usage);
        if (ended == child) break;
        if (ended != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        const double since = std::chrono::duration<double>(now - start).count();
        if (window && out.windowWall == 0 && since >= window->first) {
            if (const auto use = threadsUse(child)) {
                if (!windowStart) {
                    windowStart.emplace(since, *use);
                } else if (since >= window->second) {
                    out.windowWall = since - windowStart->first;
                    out.windowCpu = use->cpu - windowStart->second.cpu;
                    out.windowSleeps = use->sleeps - windowStart->second.sleeps;
                }
            }
        }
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
bool runGame(int ticks, Child& out, std::optional<std::pair<double, double>> window = std::nullopt) {
    return runChild(ZARNOK_BENCH_GAME, nullptr, nullptr, ticks, out, window);
}

// The difference of a long and a short run leaves the menu alone, without the start-up. The
// short run's length less its 15 menu seconds tells how long the start-up takes; the long run's
// window lies in its menu time, two seconds clear of either end.
void BM_IdleMainMenu(benchmark::State& state) {
    for (auto _ : state) {
        Child shortRun, longRun;
        if (!runGame(900, shortRun)) {
            state.SkipWithError("the game did not run");
            return;
        }
        const double startUp = std::max(shortRun.wall - 15, 0.0);
        if (!runGame(1800, longRun, std::pair{startUp + 2, startUp + 28})) {
            state.SkipWithError("the game did not run");
            return;
        }
        const double wall = longRun.wall - shortRun.wall;
        state.counters["cores"] = (longRun.cpu - shortRun.cpu) / wall;
        state.counters["wakeups_per_s"] = (longRun.sleeps - shortRun.sleeps) / wall;
        state.counters["startup_cpu_s"] = shortRun.cpu;
        if (longRun.windowWall > 0) {
            state.counters["window_cores"] = longRun.windowCpu / longRun.windowWall;
            state.counters["window_wakeups_per_s"] = longRun.windowSleeps / longRun.windowWall;
        }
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
