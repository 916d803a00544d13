// The editor program as a process in a real X window (run under Xvfb): a level name typed with
// the X server's test keyboard and mouse, then two quit signals in a row, as a logout or a
// closing terminal sends them. The unsaved level is kept beside the custom-level folder.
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
#include <vector>

#include "engine/level_file.h"
#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "support/temp_dir.h"

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The X server's test extension, loaded at run time (its headers are not needed).
struct XTest {
    // Members are initialised in declaration order, so the handle must stay above the three
    // pointers looked up in it. A failed load leaves all of them null, and ok() then turns the
    // test into a skip.
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned, Bool, unsigned long);
    using Key = int (*)(Display*, unsigned, Bool, unsigned long);
    Motion motion = lib ? reinterpret_cast<Motion>(dlsym(lib, "XTestFakeMotionEvent")) : nullptr;
    Button button = lib ? reinterpret_cast<Button>(dlsym(lib, "XTestFakeButtonEvent")) : nullptr;
    Key key = lib ? reinterpret_cast<Key>(dlsym(lib, "XTestFakeKeyEvent")) : nullptr;
    ~XTest() {
        // The three pointers lead into this library, so none may be called afterwards. In the test
        // XCloseDisplay comes before this, while the library is still loaded.
        if (lib) dlclose(lib);
    }
    bool ok() const { return motion && button && key; }
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    // The steady clock keeps the limit right even when the system's time of day is changed during
    // the wait.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the limit counts a condition that came true during the final sleep, and
    // gives a limit of zero one check.
    return done();
}

std::optional<std::string> nameOf(Display* d, Window w) {
    char* name = nullptr;
    // A window without a title and one that has just gone both give no name. The string belongs to
    // Xlib, so it is copied before XFree.
    if (!XFetchName(d, w, &name) || !name) return std::nullopt;
    std::string out = name;
    XFree(name);
    return out;
}

// The first window below `root` whose title begins with `title`.
Window findWindow(Display* d, Window root, const std::string& title) {
    Window parent = 0, rootOut = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &rootOut, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // rfind with position 0 is a prefix test, so "Level.ZarnokMap *" matches as well. A
        // window's own title is tried before its children's, and the search goes to any depth
        // because a window manager may wrap the program's window in a frame of its own.
        if (const auto name = nameOf(d, children[i]); name && name->rfind(title, 0) == 0) found = children[i];
        if (!found) found = findWindow(d, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

struct Editor {
    pid_t pid = -1;
    std::optional<int> status;
    Editor(const std::vector<std::string>& environment, const std::string& level) {
        // The parent returns at once with the child's pid, or with -1 when fork fails, which the
        // test checks before going on. The lines below run in the child alone.
        pid = fork();
        if (pid != 0) return;
        // putenv keeps the pointer instead of copying the text. The strings live in the caller's
        // vector, which the child still has when execl hands the environment on.
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        execl(ZARNOK_EDITOR_PROGRAM, ZARNOK_EDITOR_PROGRAM, level.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and the buffered output
        // copied from the test process, and 127 then fails the exit status check.
        _exit(127);
    }
    bool ended(std::chrono::seconds limit) {
        return waitFor([this] {
            int s = 0;
            // A reaped child must not be waited for again, since its pid may by then belong to
            // another process. The status is therefore kept, and later calls return true from it.
            if (!status && waitpid(pid, &s, WNOHANG) == pid) status = s;
            return status.has_value();
        }, limit);
    }
    ~Editor() {
        // The pid must be above 0: kill with -1 would reach every process this user may signal. A
        // child already reaped by ended() is left alone for the same reason as there.
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(EditorProcess, TwoQuitSignalsInARowKeepTheTypedLevelInARecoveryFile) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << "needs an X server (the test runs on an Xvfb of its own)";
    // A window can go between listing the tree and asking for its name: such a request fails
    // and the walk goes on, instead of Xlib ending the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XTest xtest;
    if (!xtest.ok()) {
        XCloseDisplay(d);
        GTEST_SKIP() << "libXtst.so.6 (Debian's libxtst6) is not installed: no test keyboard and mouse";
    }
    struct Case {
        const char* what;
        int first, second;
    };
    for (const Case c : {Case{"TERM then HUP", SIGTERM, SIGHUP}, Case{"HUP then HUP", SIGHUP, SIGHUP}}) {
        // Declared before the editor, so on every way out of the loop body, a failed assertion
        // included, the editor is killed and reaped before its folder object is destroyed.
        testing_support::TempDir home;
        const std::string data = home.file("data"), levels = data + "/zarnok-prime/Custom Levels";
        fs::create_directories(levels);
        fs::create_directories(home.file("config"));
        DSStream scene;
        scene.packNSString(kSceneEndMarker);
        LevelSettings settings;
        // The name must not contain "kept", because finding that word in the recovered level is
        // the proof that the typing was saved.
        settings.name = "Level";
        const std::string level = levels + "/Level.ZarnokMap";
        ASSERT_TRUE(writeLevelFile(level, settings, scene.mutableData()));
        const std::string original = testing_support::readFileBytes(level);

        // Home, configuration and data all lead into the temporary folder, so the user's own are
        // not used. The x11 driver gives the editor a window the test keyboard and mouse can
        // reach, and leak reports are off so that they cannot change the exit status.
        const std::vector<std::string> environment = {
            "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config"), "XDG_DATA_HOME=" + data,
            "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
            std::string("ZARNOK_RESOURCES=") + std::getenv("ZARNOK_TEST_RESOURCES")};
        Editor editor(environment, level);
        ASSERT_GT(editor.pid, 0);
        const Window root = DefaultRootWindow(d);
        Window w = 0;
        ASSERT_TRUE(waitFor([&] { return (w = findWindow(d, root, "Level.ZarnokMap")) != 0; }, std::chrono::seconds(60)))
            << c.what << ": the level's window";

        // The "Level settings" tab, its "Name" field, then typing; tried again while the window
        // does not show the changed mark yet.
        auto at = [&](int x, int y) {
            int rx = 0, ry = 0;
            Window child = 0;
            // The test extension moves the pointer in screen coordinates, so the point is
            // translated from the window's to the root's. Each XSync makes the server handle the
            // step before the pause, and the pauses give the editor time to see press and release
            // apart.
            XTranslateCoordinates(d, w, root, x, y, &rx, &ry, &child);
            xtest.motion(d, -1, rx, ry, 0);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            xtest.button(d, 1, True, 0);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            xtest.button(d, 1, False, 0);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        bool marked = false;
        for (int attempt = 0; attempt < 5 && !marked; ++attempt) {
            // Typed keys go to the window with the focus, which nothing else hands over when no
            // window manager runs.
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            at(105, 37);
            at(200, 59);
            for (const char* k : {"k", "e", "p", "t"}) {
                const unsigned code = XKeysymToKeycode(d, XStringToKeysym(k));
                xtest.key(d, code, True, 0);
                xtest.key(d, code, False, 0);
            }
            XSync(d, False);
            marked = waitFor([&] {
                const auto name = nameOf(d, w);
                // The size check comes first, as size() - 2 would wrap round on a shorter title.
                return name && name->size() > 2 && name->substr(name->size() - 2) == " *";
            }, std::chrono::seconds(5));
        }
        ASSERT_TRUE(marked) << c.what << ": the window shows unsaved changes";

        ASSERT_EQ(kill(editor.pid, c.first), 0);
        // Two signals of the same kind sent back to back may merge into one while the first is
        // pending. The short gap lets both arrive, the second while the first may still be being
        // handled.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(editor.pid, c.second);  // it may have ended already
        ASSERT_TRUE(editor.ended(std::chrono::seconds(60))) << c.what;
        // A signal that simply kills the editor ends the test here. WEXITSTATUS below has a
        // meaning only after a normal exit.
        ASSERT_TRUE(WIFEXITED(*editor.status)) << c.what << ": ended by signal " << WTERMSIG(*editor.status);
        EXPECT_EQ(WEXITSTATUS(*editor.status), 0) << c.what;

        const std::string kept = data + "/zarnok-prime/Level (unsaved).ZarnokMap";
        const std::optional<CustomLevel> recovered = readCustomLevelFile(kept);
        ASSERT_TRUE(recovered) << c.what << ": " << kept;
        // Searching for the word passes whether the typing replaced the old name or was added to
        // it, and also when a second attempt typed it twice.
        EXPECT_NE(recovered->name.value_or("").find("kept"), std::string::npos) << c.what;
        EXPECT_EQ(testing_support::readFileBytes(level), original) << c.what << ": the level's own file";
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(data))
            if (e.is_regular_file()) files.push_back(fs::relative(e.path(), data).string());
        // The directory walk has no fixed order, so the paths are sorted before they are compared
        // with the full expected list.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"zarnok-prime/Custom Levels/Level.ZarnokMap",
                                                   "zarnok-prime/Level (unsaved).ZarnokMap"}))
            << c.what << ": no temporary left";
    }
    XCloseDisplay(d);
}

}  // namespace
