// The editor's Run against the game in the same scene at the same rate: The Factory in both,
// each program a child process on the X server in DISPLAY (run under tests/support/with_xvfb.sh),
// whose display is made to report 85 Hz to both (display_rate_shim), so that both draw at 85
// frames a second by their own rules.
//
// The game: bench-program-rate, its ship flown by keys from the level's start, on its 800 x 600
// screen; its own figures. The editor: The Factory opened as a level file, its window resized so
// that the scene view is 800 x 600 too, the view scrolled by Control-drags until the ship's start
// lies at its centre, as the game's camera starts (or left at the level's origin), then its Run
// button clicked: all through the X server's test mouse and keyboard. Its processor time comes
// from wait4 and its frames from what it reports on quitting; a long run less a short one leaves
// the running scene without the start-up and the clicks.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "child_folders.h"
#include "support/factory_level.h"

// Last: its macros would clash with the headers above.
#include "support/x_test_input.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 85;
constexpr int kShortSeconds = 8, kLongSeconds = 18;
// The editor's window sized as a user would for a view of the game's screen, 800 x 600 (window
// points), and within it the scene view's top left and the Run button.
constexpr int kViewX = 8, kViewY = 50, kViewWidth = 800, kViewHeight = 600;
constexpr int kWindowWidth = kViewWidth + 294, kWindowHeight = kViewHeight + 58;
constexpr int kRunX = kWindowWidth - 110, kRunY = 67;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct X {
    Display* d = XOpenDisplay(nullptr);
    x_test_input::XTest xtest;
    X() {
        if (d) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X() {
        if (d) XCloseDisplay(d);
    }
    bool ok() const { return d && xtest.ok(); }
    void moveTo(Window w, int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
        xtest.motion(d, -1, rx, ry, 0);
        XSync(d, False);
        sleepMs(30);
    }
    void button(bool down) {
        xtest.button(d, 1, down ? True : False, 0);
        XSync(d, False);
        sleepMs(60);
    }
    void control(bool down) {
        xtest.key(d, XKeysymToKeycode(d, XStringToKeysym("Control_L")), down ? True : False, 0);
        XSync(d, False);
        sleepMs(60);
    }
    // A Control-drag in the view by (dx, dy) window points from its centre, in small steps.
    void scrollDrag(Window w, int dx, int dy) {
        const int x0 = kViewX + kViewWidth / 2, y0 = kViewY + kViewHeight / 2;
        moveTo(w, x0, y0);
        control(true);
        button(true);
        for (int i = 1; i <= 10; ++i) moveTo(w, x0 + dx * i / 10, y0 + dy * i / 10);
        button(false);
        control(false);
    }
};

struct Run {
    double cpu = 0;
    long frames = -1;
};

// The editor on `level` for `seconds` of its render ticks: scrolled by (scrollX, scrollY) world
// units at zoom 1, then running. False (and why) when it did not run to the end.
bool runEditor(const std::string& level, int seconds, double scrollX, double scrollY, Run& out, std::string& why) {
    const fs::path home = fs::temp_directory_path() / ("zarnok-editor-run-" + std::to_string(::getpid()));
    fs::create_directories(home);
    const std::string report = (home / "stderr").string();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        useOwnFolders(home, ZARNOK_BENCH_RESOURCES);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LD_PRELOAD", ZARNOK_BENCH_RATE_SHIM, 1);
        ::setenv("ZARNOK_BENCH_DISPLAY_HZ", std::to_string(kRate).c_str(), 1);
        ::setenv("ZARNOK_TEST_QUIT_AFTER_FRAMES", std::to_string(seconds * kRate).c_str(), 1);
        if (!std::freopen(report.c_str(), "w", stderr)) ::_exit(126);
        ::execl(ZARNOK_BENCH_EDITOR, ZARNOK_BENCH_EDITOR, level.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    X x;
    Window w = 0;
    const auto give = Clock::now() + std::chrono::seconds(30);
    while (x.ok() && !w && Clock::now() < give) {
        sleepMs(50);
        w = x_test_input::findWindow(x.d, DefaultRootWindow(x.d), "The Factory");
    }
    if (w) {
        sleepMs(500);  // the window shown and drawn
        XResizeWindow(x.d, w, kWindowWidth, kWindowHeight);
        XSetInputFocus(x.d, w, RevertToParent, CurrentTime);
        XSync(x.d, False);
        sleepMs(500);
        // The drag moves the view's world with the pointer: the camera offset grows by the drag.
        double left = scrollX, up = scrollY;
        while (std::abs(left) >= 1 || std::abs(up) >= 1) {
            const int dx = static_cast<int>(std::clamp(left, -350.0, 350.0));
            const int dy = static_cast<int>(std::clamp(up, -300.0, 300.0));
            x.scrollDrag(w, dx, dy);
            left -= dx, up -= dy;
        }
        x.moveTo(w, kRunX, kRunY);
        x.button(true);
        x.button(false);
        x.moveTo(w, kRunX, kRunY + 300);  // off the button, over the inspector
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) return false;
    out.cpu = childSeconds(usage);
    out.frames = editorFramesReported(report);
    fs::remove_all(home);
    if (!x.ok()) why = "no X server with the test extension in DISPLAY (run under tests/support/with_xvfb.sh)";
    else if (!w) why = "the editor's window did not appear";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.frames < 0) why = "the editor did not run to the end";
    return why.empty();
}

// The game's own figures from bench-program-rate on the same display at the same rate.
bool runGame(double& cpuPerFrame, double& fps, double& hz, std::string& why) {
    const fs::path out = fs::temp_directory_path() / ("zarnok-game-rate-" + std::to_string(::getpid()) + ".json");
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LD_PRELOAD", ZARNOK_BENCH_RATE_SHIM, 1);
        ::setenv("ZARNOK_BENCH_DISPLAY_HZ", std::to_string(kRate).c_str(), 1);
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
        const std::string file = "--benchmark_out=" + out.string();
        ::execl(ZARNOK_BENCH_GAME_RATE, ZARNOK_BENCH_GAME_RATE, file.c_str(), "--benchmark_out_format=json",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the game's benchmark did not run";
        return false;
    }
    std::ifstream in(out);
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    fs::remove(out);
    const auto field = [&](const char* name, double& value) {
        std::smatch m;
        if (!std::regex_search(json, m, std::regex(std::string("\"") + name + "\": ([0-9.e+-]+)"))) return false;
        value = std::stod(m[1]);
        return true;
    };
    if (!field("cpu_ms_per_frame", cpuPerFrame) || !field("presented_per_s", fps) || !field("display_hz", hz)) {
        why = "the game's benchmark gave no figures";
        return false;
    }
    return true;
}

void measure(benchmark::State& state, bool atTheStart) {
    const fs::path folder = fs::temp_directory_path() / ("zarnok-editor-factory-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string level = writeFactoryLevel(folder);
    const auto [startX, startY] = factoryStart();
    // At zoom 1 the view's centre shows the world point at its centre less the offset.
    const double scrollX = atTheStart ? kViewWidth / 2.0 - startX : 0, scrollY = atTheStart ? kViewHeight / 2.0 - startY : 0;
    for (auto _ : state) {
        double gameCpu = 0, gameFps = 0, gameHz = 0;
        Run shortRun, longRun;
        std::string why;
        if (level.empty()) why = "The Factory could not be written";
        if (why.empty()) runGame(gameCpu, gameFps, gameHz, why);
        if (why.empty()) runEditor(level, kShortSeconds, scrollX, scrollY, shortRun, why);
        if (why.empty()) runEditor(level, kLongSeconds, scrollX, scrollY, longRun, why);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            break;
        }
        const long frames = longRun.frames - shortRun.frames;
        const double wall = kLongSeconds - kShortSeconds;
        state.counters["game_cpu_ms_per_frame"] = gameCpu;
        state.counters["game_frames_per_s"] = gameFps;
        state.counters["game_display_hz"] = gameHz;
        state.counters["editor_frames_per_s"] = static_cast<double>(frames) / wall;
        if (frames > 0) {
            state.counters["editor_cpu_ms_per_frame"] = (longRun.cpu - shortRun.cpu) / static_cast<double>(frames) * 1000;
            state.counters["editor_over_game"] = state.counters["editor_cpu_ms_per_frame"] / gameCpu;
        }
    }
    state.SetLabel(atTheStart ? "the editor's view at the ship's start" : "the editor's view at the level's origin");
    fs::remove_all(folder);
}

void BM_EditorRunAtTheShipsStartAgainstTheGame(benchmark::State& state) { measure(state, true); }
void BM_EditorRunAtTheOriginAgainstTheGame(benchmark::State& state) { measure(state, false); }
BENCHMARK(BM_EditorRunAtTheShipsStartAgainstTheGame)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EditorRunAtTheOriginAgainstTheGame)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
