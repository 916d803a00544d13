// The editor program as a process in real X windows (each case on an Xvfb of its own): a level
// name typed with the X server's test keyboard and mouse, then two quit signals in a row, as a
// logout or a closing terminal sends them, which keep the unsaved level beside the custom-level
// folder; and under a window manager, the question before closing an edited level staying over
// its window when that window is clicked, read back from the screen, and answered; and the
// scrolling hand over the scene view while Control is held, read from the server's cursor; and
// the scene run and stopped, its frames drawn again in part, read back as the scene drawn whole.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/level_file.h"
#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "support/factory_level.h"
#include "support/temp_dir.h"

// Last: its macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include "support/x_test_input.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using x_test_input::findWindow;
using x_test_input::nameOf;
using x_test_input::XTest;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

struct Editor {
    pid_t pid = -1;
    std::optional<int> status;
    Editor(const std::vector<std::string>& environment, const std::string& level) {
        pid = fork();
        if (pid != 0) return;
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        execl(ZARNOK_EDITOR_PROGRAM, ZARNOK_EDITOR_PROGRAM, level.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool ended(std::chrono::seconds limit) {
        return waitFor([this] {
            int s = 0;
            if (!status && waitpid(pid, &s, WNOHANG) == pid) status = s;
            return status.has_value();
        }, limit);
    }
    ~Editor() {
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The X server for a test: Xlib's errors go by (a window can go between listing the tree and
// asking for its name: such a request fails and the walk goes on), and its test extension.
struct XSession {
    Display* d = nullptr;
    XTest xtest;
    XSession() {
        // An Xvfb starts over when its last client leaves, as an earlier case's do: it takes
        // connections again once it has.
        waitFor([this] { return (d = XOpenDisplay(nullptr)) != nullptr; }, std::chrono::seconds(30));
        if (d) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XSession() {
        if (d) XCloseDisplay(d);
    }
    Window root() const { return DefaultRootWindow(d); }

    // A click of the left button at (x, y) of window `w`.
    void click(Window w, int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, root(), x, y, &rx, &ry, &child);
        xtest.motion(d, -1, rx, ry, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xtest.button(d, 1, True, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xtest.button(d, 1, False, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A key (an X key symbol's name), with Control and Shift held when asked.
    void key(const char* name, bool control = false, bool shift = false) {
        const unsigned ctrl = XKeysymToKeycode(d, XStringToKeysym("Control_L"));
        const unsigned shiftKey = XKeysymToKeycode(d, XStringToKeysym("Shift_L"));
        const unsigned code = XKeysymToKeycode(d, XStringToKeysym(name));
        if (control) xtest.key(d, ctrl, True, 0);
        if (shift) xtest.key(d, shiftKey, True, 0);
        xtest.key(d, code, True, 0);
        xtest.key(d, code, False, 0);
        if (shift) xtest.key(d, shiftKey, False, 0);
        if (control) xtest.key(d, ctrl, False, 0);
        XSync(d, False);
    }
    // The "Level settings" tab, its "Name" field, then "kept" typed; tried again while the
    // window does not show the changed mark yet.
    bool typeIntoLevelName(Window w) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            click(w, 105, 37);
            click(w, 200, 59);
            for (const char* k : {"k", "e", "p", "t"}) key(k);
            if (waitFor([&] {
                    const auto name = nameOf(d, w);
                    return name && name->size() > 2 && name->substr(name->size() - 2) == " *";
                }, std::chrono::seconds(5)))
                return true;
        }
        return false;
    }
};

// A home with one empty level, "Level", in its custom-level folder, and the editor's
// environment over it.
struct LevelHome {
    testing_support::TempDir home;
    std::string data = home.file("data"), levels = data + "/zarnok-prime/Custom Levels";
    std::string level = levels + "/Level.ZarnokMap";
    std::string original;
    std::vector<std::string> environment;
    LevelHome() {
        fs::create_directories(levels);
        fs::create_directories(home.file("config"));
        DSStream scene;
        scene.packNSString(kSceneEndMarker);
        LevelSettings settings;
        settings.name = "Level";
        EXPECT_TRUE(writeLevelFile(level, settings, scene.mutableData()));
        original = testing_support::readFileBytes(level);
        environment = {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config"), "XDG_DATA_HOME=" + data,
                       "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                       std::string("ZARNOK_RESOURCES=") + std::getenv("ZARNOK_TEST_RESOURCES")};
    }
};

TEST(EditorProcess, TwoQuitSignalsInARowKeepTheTypedLevelInARecoveryFile) {
    XSession x;
    ASSERT_NE(x.d, nullptr) << "needs an X server (the test runs on an Xvfb of its own)";
    if (!x.xtest.ok()) GTEST_SKIP() << "libXtst.so.6 (Debian's libxtst6) is not installed: no test keyboard and mouse";
    struct Case {
        const char* what;
        int first, second;
    };
    for (const Case c : {Case{"TERM then HUP", SIGTERM, SIGHUP}, Case{"HUP then HUP", SIGHUP, SIGHUP}}) {
        LevelHome h;
        Editor editor(h.environment, h.level);
        ASSERT_GT(editor.pid, 0);
        Window w = 0;
        ASSERT_TRUE(waitFor([&] { return (w = findWindow(x.d, x.root(), "Level.ZarnokMap")) != 0; }, std::chrono::seconds(60)))
            << c.what << ": the level's window";
        ASSERT_TRUE(x.typeIntoLevelName(w)) << c.what << ": the window shows unsaved changes";

        ASSERT_EQ(kill(editor.pid, c.first), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(editor.pid, c.second);  // it may have ended already
        ASSERT_TRUE(editor.ended(std::chrono::seconds(60))) << c.what;
        ASSERT_TRUE(WIFEXITED(*editor.status)) << c.what << ": ended by signal " << WTERMSIG(*editor.status);
        EXPECT_EQ(WEXITSTATUS(*editor.status), 0) << c.what;

        const std::string kept = h.data + "/zarnok-prime/Level (unsaved).ZarnokMap";
        const std::optional<CustomLevel> recovered = readCustomLevelFile(kept);
        ASSERT_TRUE(recovered) << c.what << ": " << kept;
        EXPECT_NE(recovered->name.value_or("").find("kept"), std::string::npos) << c.what;
        EXPECT_EQ(testing_support::readFileBytes(h.level), h.original) << c.what << ": the level's own file";
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(h.data))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), h.data).string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"zarnok-prime/Custom Levels/Level.ZarnokMap",
                                                   "zarnok-prime/Level (unsaved).ZarnokMap"}))
            << c.what << ": no temporary left";
    }
}

// The cursor the server shows: its size and hot spot.
struct PointerImage {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    bool isHand() const { return width == 16 && height == 16 && xhot == 8 && yhot == 8; }
};

std::optional<PointerImage> shownCursor(Display* d) {
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    if (!image) return std::nullopt;
    const PointerImage shape{image->width, image->height, image->xhot, image->yhot};
    XFree(image);
    return shape;
}
bool handShown(Display* d) {
    const std::optional<PointerImage> shown = shownCursor(d);
    return shown && shown->isHand();
}

TEST(EditorProcess, ControlHeldOverTheSceneViewShowsTheHandUntilItIsLetGo) {
    XSession x;
    ASSERT_NE(x.d, nullptr) << "needs an X server (the test runs on an Xvfb of its own)";
    if (!x.xtest.ok()) GTEST_SKIP() << "libXtst.so.6 (Debian's libxtst6) is not installed: no test keyboard and mouse";
    int event = 0, error = 0, major = 5, minor = 0;
    ASSERT_TRUE(XFixesQueryExtension(x.d, &event, &error) && XFixesQueryVersion(x.d, &major, &minor) && major >= 1);
    LevelHome h;
    Editor editor(h.environment, h.level);
    ASSERT_GT(editor.pid, 0);
    Window w = 0;
    ASSERT_TRUE(waitFor([&] { return (w = findWindow(x.d, x.root(), "Level.ZarnokMap")) != 0; }, std::chrono::seconds(60)));
    XSetInputFocus(x.d, w, RevertToParent, CurrentTime);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x.d, w, x.root(), 300, 300, &rx, &ry, &child);  // inside the scene view
    // The pointer moved about the view, so that the editor draws frames meanwhile.
    const auto moveAbout = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            x.xtest.motion(x.d, -1, rx + 7 * (i % 5), ry + 3 * (i % 3), 0);
            XSync(x.d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    };
    moveAbout(5);
    ASSERT_TRUE(shownCursor(x.d));
    EXPECT_FALSE(shownCursor(x.d)->isHand()) << "no hand before Control is held";

    const unsigned control = XKeysymToKeycode(x.d, XStringToKeysym("Control_L"));
    x.xtest.key(x.d, control, True, 0);
    XSync(x.d, False);
    EXPECT_TRUE(waitFor([&] {
        moveAbout(1);
        return handShown(x.d);
    }, std::chrono::seconds(10))) << "the hand while Control is held";
    // It stays through the frames drawn while the key is held, not for one frame only.
    for (int i = 0; i < 10; ++i) {
        moveAbout(1);
        EXPECT_TRUE(handShown(x.d)) << "frame " << i << " with Control held";
    }
    x.xtest.key(x.d, control, False, 0);
    XSync(x.d, False);
    EXPECT_TRUE(waitFor([&] {
        moveAbout(1);
        return !handShown(x.d);
    }, std::chrono::seconds(10))) << "the arrow again once Control is let go";
    kill(editor.pid, SIGTERM);
    EXPECT_TRUE(editor.ended(std::chrono::seconds(60)));
}

// A window manager on the test's X server while it lives: openbox, with a home of its own.
struct WindowManager {
    testing_support::TempDir home;
    pid_t pid = -1;
    bool running = false;
    explicit WindowManager(XSession& x) {
        pid = fork();
        if (pid == 0) {
            setenv("HOME", home.path().c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Running once it names itself on the root window.
        const Atom check = XInternAtom(x.d, "_NET_SUPPORTING_WM_CHECK", False);
        running = pid > 0 && waitFor([&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            return property(x, x.root(), check).has_value();
        }, std::chrono::seconds(30)) && pid > 0;
    }
    ~WindowManager() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // A property of a window that lists windows.
    static std::vector<Window> windows(XSession& x, Window w, Atom name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Window> out;
        if (XGetWindowProperty(x.d, w, name, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success)
            return out;
        if (data && format == 32) out.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
        if (data) XFree(data);
        return out;
    }
    // A window-valued property of a window: its first window.
    static std::optional<Window> property(XSession& x, Window w, Atom name) {
        const std::vector<Window> list = windows(x, w, name);
        if (list.empty()) return std::nullopt;
        return list.front();
    }
};

// A window's rectangle on the screen.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

ScreenRect rectOf(XSession& x, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x.d, w, &a);
    ScreenRect r;
    Window child = 0;
    XTranslateCoordinates(x.d, w, x.root(), 0, 0, &r.x, &r.y, &child);
    r.width = a.width, r.height = a.height;
    return r;
}

// The screen's pixels in a rectangle (0xRRGGBB), as the X server shows them.
std::vector<uint32_t> screenshot(XSession& x, const ScreenRect& r) {
    std::vector<uint32_t> out;
    XImage* image = XGetImage(x.d, x.root(), r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
                              AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < r.height; ++y)
        for (int xx = 0; xx < r.width; ++xx) out.push_back(static_cast<uint32_t>(XGetPixel(image, xx, y)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

// The share of a dialog's pixels that show its own background (ImGui's light window grey): the
// dialog shows in its place when most do; the document's scene view under it has none.
double dialogShare(const std::vector<uint32_t>& pixels) {
    if (pixels.empty()) return 0;
    return static_cast<double>(std::count(pixels.begin(), pixels.end(), 0xF0F0F0u)) / static_cast<double>(pixels.size());
}

// The Factory run in the editor at its origin, where a saw turns and a star pulses, so that its
// frames are drawn again only where they changed, then stopped: what the screen shows is what the
// same scene drawn whole shows (a resize and back draws it whole).
TEST(EditorProcess, TheSceneRunAndStoppedLooksOnScreenAsDrawnWhole) {
    XSession x;
    ASSERT_NE(x.d, nullptr) << "needs an X server (the test runs on an Xvfb of its own)";
    if (!x.xtest.ok()) GTEST_SKIP() << "libXtst.so.6 (Debian's libxtst6) is not installed: no test keyboard and mouse";
    LevelHome h;
    const std::string level = writeFactoryLevel(h.levels);
    ASSERT_FALSE(level.empty());
    Editor editor(h.environment, level);
    ASSERT_GT(editor.pid, 0);
    Window w = 0;
    ASSERT_TRUE(waitFor([&] { return (w = findWindow(x.d, x.root(), "The Factory")) != 0; }, std::chrono::seconds(60)));
    constexpr int kWidth = 1094, kHeight = 658;  // a scene view of 800 x 600
    const auto resize = [&](int width, int height) {
        XResizeWindow(x.d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(x.d, False);
        waitFor([&] { return rectOf(x, w).width == width && rectOf(x, w).height == height; }, std::chrono::seconds(10));
    };
    // The window once two looks a little apart find it the same: drawn to the end, however loaded
    // the machine.
    const auto settled = [&] {
        std::vector<uint32_t> last = screenshot(x, rectOf(x, w)), now;
        waitFor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            now = screenshot(x, rectOf(x, w));
            const bool same = now == last;
            last = now;
            return same;
        }, std::chrono::seconds(20));
        return now;
    };
    resize(kWidth, kHeight);
    settled();
    XSetInputFocus(x.d, w, RevertToParent, CurrentTime);
    x.click(w, kWidth - 110, 67);  // Run
    std::this_thread::sleep_for(std::chrono::seconds(2));
    x.click(w, kWidth - 110, 67);  // Stop
    const std::vector<uint32_t> shown = settled();
    resize(kWidth + 40, kHeight + 30);
    settled();
    resize(kWidth, kHeight);
    const std::vector<uint32_t> whole = settled();
    ASSERT_EQ(shown.size(), whole.size());
    ASSERT_FALSE(shown.empty());
    size_t differ = 0;
    for (size_t i = 0; i < shown.size(); ++i) differ += shown[i] != whole[i];
    EXPECT_EQ(differ, 0u) << "pixels of the window that differ from the scene drawn whole";
    kill(editor.pid, SIGTERM);
    EXPECT_TRUE(editor.ended(std::chrono::seconds(60)));
}

TEST(EditorDialogs, WithoutAWindowManagerTheKeyboardGoesToTheQuestionAndBackToItsLevel) {
    XSession x;
    ASSERT_NE(x.d, nullptr) << "needs an X server (the test runs on an Xvfb of its own)";
    if (!x.xtest.ok()) GTEST_SKIP() << "libXtst.so.6 (Debian's libxtst6) is not installed: no test keyboard and mouse";
    LevelHome h;
    Editor editor(h.environment, h.level);
    ASSERT_GT(editor.pid, 0);
    Window level = 0;
    ASSERT_TRUE(waitFor([&] { return (level = findWindow(x.d, x.root(), "Level.ZarnokMap")) != 0; }, std::chrono::seconds(60)));
    ASSERT_TRUE(x.typeIntoLevelName(level));
    const auto focusIs = [&](Window w) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x.d, &focus, &revert);
        return focus == w;
    };
    // Each Ctrl+W reaches the level and asks, and the keyboard moves to the question; each Escape
    // reaches the question and cancels it, and the keyboard moves back to the level.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitFor([&] { return focusIs(level); }, std::chrono::seconds(30))) << "round " << round << ": the level has the keyboard";
        x.key("w", true);
        Window question = 0;
        ASSERT_TRUE(waitFor([&] { return (question = findWindow(x.d, x.root(), "Save changes?")) != 0; }, std::chrono::seconds(30)))
            << "round " << round << ": Ctrl+W at the level";
        EXPECT_TRUE(waitFor([&] { return focusIs(question); }, std::chrono::seconds(30))) << "round " << round << ": the question has the keyboard";
        x.key("Escape");
        ASSERT_TRUE(waitFor([&] { return findWindow(x.d, x.root(), "Save changes?") == 0; }, std::chrono::seconds(30)))
            << "round " << round << ": Escape at the question";
    }
    EXPECT_FALSE(editor.ended(std::chrono::seconds(0))) << "Cancel keeps the level open";
}

// The editor's questions on an X server that openbox manages, with the window it makes active.
struct ManagedDialogs : testing::Test {
    XSession x;
    std::optional<WindowManager> wm;
    Atom active = 0;
    void SetUp() override {
        ASSERT_NE(x.d, nullptr) << "needs an X server (the test runs on an Xvfb of its own)";
        if (!x.xtest.ok()) GTEST_SKIP() << "libXtst.so.6 (Debian's libxtst6) is not installed: no test keyboard and mouse";
        wm.emplace(x);
        if (!wm->running) GTEST_SKIP() << "openbox (scripts/install-deps) does not run here: no window manager";
        active = XInternAtom(x.d, "_NET_ACTIVE_WINDOW", False);
    }
    bool activeIs(Window w) { return WindowManager::property(x, x.root(), active) == w; }

    LevelHome h;
    std::optional<Editor> editor;  // last: ends before the window manager and the server
    // The editor on the home's level with "kept" typed into its name, back on the "Scene" tab (the
    // scene view lies where its questions come); 0 when that fails.
    Window openEditedLevel() {
        editor.emplace(h.environment, h.level);
        Window level = 0;
        if (editor->pid <= 0 ||
            !waitFor([&] { return (level = findWindow(x.d, x.root(), "Level.ZarnokMap")) != 0; }, std::chrono::seconds(60)) ||
            !waitFor([&] { return activeIs(level); }, std::chrono::seconds(30)) || !x.typeIntoLevelName(level))
            return 0;
        x.click(level, 30, 37);
        return level;
    }
};

TEST_F(ManagedDialogs, TheSaveQuestionStaysOverItsLevelWhenTheLevelIsClickedAndIsAnswered) {
    const Window level = openEditedLevel();
    ASSERT_NE(level, 0u) << "the level open, active and typed into";

    x.key("w", true);  // Ctrl+W: the question
    Window question = 0;
    ASSERT_TRUE(waitFor([&] { return (question = findWindow(x.d, x.root(), "Save changes?")) != 0; }, std::chrono::seconds(30)));
    // The window is there, unmapped, a moment before it is marked and shown.
    Window parent = 0;
    EXPECT_TRUE(waitFor([&] { return XGetTransientForHint(x.d, question, &parent) && parent == level; }, std::chrono::seconds(30)))
        << "marked as the level window's own";
    ASSERT_TRUE(waitFor([&] { return activeIs(question); }, std::chrono::seconds(30))) << "the question has the keyboard";
    const ScreenRect r = rectOf(x, question);
    std::vector<uint32_t> shown, before;
    ASSERT_TRUE(waitFor([&] {
        before = std::exchange(shown, screenshot(x, r));
        return dialogShare(shown) > 0.6 && shown == before;  // drawn, and at rest
    }, std::chrono::seconds(30))) << "the question on the screen, over its level: " << dialogShare(shown);

    // A click on the level beside the question: the level comes forward, and the question
    // with it, above it and with the keyboard again.
    const ScreenRect l = rectOf(x, level);
    ASSERT_TRUE(r.x - l.x > 150) << "room for a click beside the question";
    x.click(level, 100, l.height / 2);
    // The window manager restacks and the windows redraw after the focus moves, some time after
    // the click: settled once the question has the keyboard, lies above its level and shows as
    // before, at two looks a quarter of a second apart.
    const Atom stacking = XInternAtom(x.d, "_NET_CLIENT_LIST_STACKING", False);
    const auto questionOnTop = [&] {
        const std::vector<Window> order = WindowManager::windows(x, x.root(), stacking);
        const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
        return at(question) < static_cast<long>(order.size()) && at(question) > at(level);
    };
    std::vector<uint32_t> after;
    const auto asBefore = [&] { return activeIs(question) && questionOnTop() && (after = screenshot(x, r)) == shown; };
    EXPECT_TRUE(waitFor([&] {
        if (!asBefore()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return asBefore();
    }, std::chrono::seconds(30))) << "the question as it was, over its level and with the keyboard (active: " << activeIs(question)
                                  << ", above the level: " << questionOnTop() << ", share of its own grey " << dialogShare(after) << ")";

    // Answered with its "Save" button: the typed name is saved, the window closes and the
    // program ends with it.
    x.click(question, 259, 55);
    ASSERT_TRUE(editor->ended(std::chrono::seconds(60)))
        << "the last window closed (the question still there: " << (findWindow(x.d, x.root(), "Save changes?") != 0)
        << ", active: " << activeIs(question) << ", share of its own grey " << dialogShare(screenshot(x, r)) << ")";
    ASSERT_TRUE(WIFEXITED(*editor->status));
    EXPECT_EQ(WEXITSTATUS(*editor->status), 0);
    const std::optional<CustomLevel> saved = readCustomLevelFile(h.level);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->name.value_or("").find("kept"), std::string::npos) << saved->name.value_or("");
}

// Opening a level already open in a window behind another brings that window to the front,
// with the keyboard, instead of leaving it behind.
TEST_F(ManagedDialogs, OpeningALevelAlreadyOpenBringsItsWindowForward) {
    const Window level = openEditedLevel();
    ASSERT_NE(level, 0u) << "the level open, active and typed into";
    const Atom stacking = XInternAtom(x.d, "_NET_CLIENT_LIST_STACKING", False);
    const auto above = [&](Window a, Window b) {
        const std::vector<Window> order = WindowManager::windows(x, x.root(), stacking);
        const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
        return at(a) < static_cast<long>(order.size()) && at(b) < static_cast<long>(order.size()) && at(a) > at(b);
    };
    x.key("n", true);  // a new level, in front
    Window untitled = 0;
    ASSERT_TRUE(waitFor([&] { return (untitled = findWindow(x.d, x.root(), "Untitled")) != 0 && activeIs(untitled); },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(waitFor([&] { return above(untitled, level); }, std::chrono::seconds(30)));

    x.key("o", true);  // the open panel, in the custom-level folder, which holds only the level
    Window panel = 0;
    ASSERT_TRUE(waitFor([&] { return (panel = findWindow(x.d, x.root(), "Open level")) != 0 && activeIs(panel); },
                        std::chrono::seconds(30)));
    std::vector<uint32_t> seen, last;
    ASSERT_TRUE(waitFor([&] {
        last = std::exchange(seen, screenshot(x, rectOf(x, panel)));
        return dialogShare(seen) > 0.6 && seen == last;
    }, std::chrono::seconds(30))) << "the panel drawn";
    x.click(panel, 40, 62);  // its first entry
    x.key("Return");
    ASSERT_TRUE(waitFor([&] { return findWindow(x.d, x.root(), "Open level") == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(waitFor([&] { return activeIs(level) && above(level, untitled); }, std::chrono::seconds(30)))
        << "the level's window in front (active: " << activeIs(level) << ", above the new level: " << above(level, untitled)
        << ")";
    EXPECT_FALSE(findWindow(x.d, x.root(), "Level.ZarnokMap") != level) << "no second window of the level";
}

// A window under a dialog takes no press, however the interface reads the mouse: a click on a new
// level while the save panel of its quit is up places nothing in it.
TEST_F(ManagedDialogs, AClickOnALevelUnderItsSavePanelPlacesNothing) {
    editor.emplace(h.environment, h.level);
    Window level = 0, untitled = 0;
    ASSERT_TRUE(editor->pid > 0 && waitFor([&] { return (level = findWindow(x.d, x.root(), "Level.ZarnokMap")) != 0 && activeIs(level); },
                                           std::chrono::seconds(60)));
    x.key("n", true);
    ASSERT_TRUE(waitFor([&] { return (untitled = findWindow(x.d, x.root(), "Untitled")) != 0 && activeIs(untitled); },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(x.typeIntoLevelName(untitled));
    x.click(untitled, 30, 37);   // the "Scene" tab
    x.click(untitled, 919, 67);  // Place mode
    const auto pointAt = [&](Window w, int px, int py) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(x.d, w, x.root(), px, py, &rx, &ry, &child);
        x.xtest.motion(x.d, -1, rx, ry, 0);
        XSync(x.d, False);
    };
    pointAt(untitled, 1000, 700);  // over the inspector: no placer drawn in the scene
    const ScreenRect r = rectOf(x, untitled);
    const ScreenRect spot{r.x + 640, r.y + 80, 120, 80};  // the scene's top right, clear of the panel
    std::vector<uint32_t> before, last;
    ASSERT_TRUE(waitFor([&] { return (last = std::exchange(before, screenshot(x, spot))) == before && !before.empty(); },
                        std::chrono::seconds(30)));

    x.key("q", true);  // "Save changes?", then Save: the save panel
    ASSERT_TRUE(waitFor([&] { return findWindow(x.d, x.root(), "Save changes?") != 0; }, std::chrono::seconds(30)));
    x.key("Return");
    Window panel = 0;
    ASSERT_TRUE(waitFor([&] { return (panel = findWindow(x.d, x.root(), "Save level")) != 0 && activeIs(panel); },
                        std::chrono::seconds(30)));
    for (int i = 0; i < 3; ++i) x.click(untitled, 700, 120);
    ASSERT_TRUE(waitFor([&] { return activeIs(panel); }, std::chrono::seconds(30))) << "the panel keeps the keyboard";
    x.key("Escape");
    ASSERT_TRUE(waitFor([&] { return findWindow(x.d, x.root(), "Save level") == 0 && activeIs(untitled); }, std::chrono::seconds(30)));
    pointAt(untitled, 1000, 700);
    std::vector<uint32_t> after;
    EXPECT_TRUE(waitFor([&] { return (after = screenshot(x, spot)) == before; }, std::chrono::seconds(10)))
        << "the scene under the click is as it was";
}

// A folder picked in the open panel and opened shows what it holds, in the same panel; a level
// picked there then opens.
TEST_F(ManagedDialogs, OpeningAFolderInTheOpenPanelShowsWhatItHolds) {
    fs::create_directories(h.levels + "/Pack");
    const std::string inner = h.levels + "/Pack/Inner.ZarnokMap";
    fs::copy_file(h.level, inner);
    editor.emplace(h.environment, h.level);
    Window level = 0;
    ASSERT_TRUE(editor->pid > 0 && waitFor([&] { return (level = findWindow(x.d, x.root(), "Level.ZarnokMap")) != 0 && activeIs(level); },
                                           std::chrono::seconds(60)));
    Window panel = 0;
    std::vector<uint32_t> seen, last;
    const auto panelAtRest = [&] {
        return waitFor([&] {
            last = std::exchange(seen, screenshot(x, rectOf(x, panel)));
            return dialogShare(seen) > 0.6 && seen == last;
        }, std::chrono::seconds(30));
    };
    x.key("o", true);  // the custom-level folder: "Pack/" first, then the level
    ASSERT_TRUE(waitFor([&] { return (panel = findWindow(x.d, x.root(), "Open level")) != 0 && activeIs(panel); },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(panelAtRest()) << "the panel drawn";
    const std::vector<uint32_t> custom = seen;
    x.click(panel, 40, 62);  // its first entry
    x.key("Return");
    ASSERT_TRUE(waitFor([&] { return screenshot(x, rectOf(x, panel)) != custom; }, std::chrono::seconds(30)));
    ASSERT_TRUE(panelAtRest());
    EXPECT_EQ(findWindow(x.d, x.root(), "Open level"), panel) << "the panel is still open";
    EXPECT_EQ(findWindow(x.d, x.root(), "Cannot open the level"), 0u);
    x.click(panel, 40, 62);  // the level in the folder
    x.key("Return");
    EXPECT_TRUE(waitFor([&] { return findWindow(x.d, x.root(), "Inner.ZarnokMap") != 0; }, std::chrono::seconds(30)))
        << "the level in the folder opened";
}

// A window the context leaves loses its back buffer on a software renderer: the level comes back
// as it was once its question is gone, a question asked as another window closes shows itself,
// and Return answers with the button drawn as the default.
TEST_F(ManagedDialogs, WindowsShowThemselvesAgainAfterEachOtherAndReturnTakesTheDefault) {
    const auto shot = [&](Window w) { return screenshot(x, rectOf(x, w)); };
    const auto blackShare = [](const std::vector<uint32_t>& pixels) {
        return pixels.empty() ? 1.0 : static_cast<double>(std::count(pixels.begin(), pixels.end(), 0u)) / static_cast<double>(pixels.size());
    };
    // A dialog showing its own grey, and at rest: two looks a quarter of a second apart the same.
    std::vector<uint32_t> seen;
    const auto drawnAndAtRest = [&](Window w) {
        return waitFor([&] {
            const std::vector<uint32_t> last = std::exchange(seen, shot(w));
            return dialogShare(seen) > 0.6 && seen == last;
        }, std::chrono::seconds(30));
    };
    const auto asked = [&](const char* title) {
        Window w = 0;
        EXPECT_TRUE(waitFor([&] { return (w = findWindow(x.d, x.root(), title)) != 0 && activeIs(w); }, std::chrono::seconds(30)))
            << title << " asked, with the keyboard (found: " << (w != 0) << ", the active window: "
            << nameOf(x.d, WindowManager::property(x, x.root(), active).value_or(0)).value_or("none") << ")";
        return w;
    };

    const Window level = openEditedLevel();
    ASSERT_NE(level, 0u) << "the level open, active and typed into";
    // The level drawn, and at rest: two looks a quarter of a second apart the same.
    std::vector<uint32_t> before;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<uint32_t> last = std::exchange(before, shot(level));
        return blackShare(before) < 0.01 && before == last;
    }, std::chrono::seconds(30))) << "the level drawn; black share " << blackShare(before);
    // The level as before, once it has drawn itself again.
    std::vector<uint32_t> after;
    const auto levelAsBefore = [&] { return waitFor([&] { return (after = shot(level)) == before; }, std::chrono::seconds(30)); };

    // The question over the level, cancelled: the level shows as before, not a cleared window.
    x.key("w", true);
    const Window question = asked("Save changes?");
    ASSERT_NE(question, 0u);
    EXPECT_TRUE(drawnAndAtRest(question)) << "the question drawn";
    x.key("Escape");
    ASSERT_TRUE(waitFor([&] { return findWindow(x.d, x.root(), "Save changes?") == 0 && activeIs(level); }, std::chrono::seconds(30)));
    EXPECT_TRUE(levelAsBefore()) << "the level as before its question; black share " << blackShare(after);

    // Save As onto the level's own name: the panel closes and "Replace?" opens in its place, drawn.
    x.key("s", true, true);
    EXPECT_TRUE(drawnAndAtRest(asked("Save level"))) << "the panel drawn, its name field with the keyboard";
    x.key("l", false, true);
    for (const char* k : {"e", "v", "e", "l"}) x.key(k);
    x.key("Return");
    const Window replace = asked("Replace?");
    ASSERT_NE(replace, 0u);
    EXPECT_TRUE(drawnAndAtRest(replace)) << "the question drawn; black share " << blackShare(seen);
    // Return takes its default, Cancel: the file stays as it was.
    x.key("Return");
    ASSERT_TRUE(waitFor([&] { return findWindow(x.d, x.root(), "Replace?") == 0; }, std::chrono::seconds(30))) << "Return at Replace?";
    EXPECT_EQ(testing_support::readFileBytes(h.level), h.original) << "not replaced";
    ASSERT_TRUE(waitFor([&] { return activeIs(level); }, std::chrono::seconds(30)));
    EXPECT_TRUE(levelAsBefore()) << "the level as before its panel and question; black share " << blackShare(after);

    // Return at "Save changes?" saves, and the program ends with its last window.
    x.key("w", true);
    EXPECT_TRUE(drawnAndAtRest(asked("Save changes?")));
    x.key("Return");
    ASSERT_TRUE(editor->ended(std::chrono::seconds(60))) << "Return at Save changes?";
    const std::optional<CustomLevel> saved = readCustomLevelFile(h.level);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->name.value_or("").find("kept"), std::string::npos) << saved->name.value_or("");
}

}  // namespace
