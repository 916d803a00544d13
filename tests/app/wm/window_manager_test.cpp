// The program in a real X window, as a player meets it on a desktop: run under Xvfb, with openbox
// as the window manager (tests/support/with_xvfb.sh --wm) and also without one. Where the window
// is and how big it is is read from the X server, not from the program.
#include <SDL.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "../live_program.h"

// Last: their macros would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using live::LiveProgram;
using live::Step;

// The X server's test extension, loaded at run time (its headers are not needed).
struct XTest {
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned, Bool, unsigned long);
    Motion motion = lib ? reinterpret_cast<Motion>(dlsym(lib, "XTestFakeMotionEvent")) : nullptr;
    Button button = lib ? reinterpret_cast<Button>(dlsym(lib, "XTestFakeButtonEvent")) : nullptr;
    ~XTest() {
        if (lib) dlclose(lib);
    }
    bool ok() const { return motion && button; }
};

// A connection of the test's own to the program's X server.
class XServer {
public:
    XServer() : display_(XOpenDisplay(nullptr)) {}
    ~XServer() {
        if (other_) XDestroyWindow(display_, other_);
        if (display_) XCloseDisplay(display_);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // A window manager has announced itself on the root window.
    bool hasWindowManager() const {
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display_, root(), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                              &after, &data) == Success &&
                           data && count == 1;
        if (data) XFree(data);
        return found;
    }

    // The game's own X window.
    static Window gameWindow() {
        SDL_Window* w = SDL_GL_GetCurrentWindow();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
        return info.info.x11.window;
    }

    // Top-left corner of the window's content on the screen.
    std::pair<int, int> contentPosition(Window w) const {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, root(), 0, 0, &x, &y, &child);
        return {x, y};
    }
    std::pair<int, int> contentSize(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        return {a.width, a.height};
    }
    // The outermost window holding it below the root: the window manager's frame, or the window
    // itself without one.
    std::pair<int, int> framePosition(Window w) const {
        for (;;) {
            Window rootOut = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display_, w, &rootOut, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == rootOut || parent == 0) break;
            w = parent;
        }
        return contentPosition(w);
    }

    // Moves the window as the window manager is asked to (it then places the frame there).
    void move(Window w, int x, int y) {
        XMoveWindow(display_, w, x, y);
        XFlush(display_);
    }

    // Another program's window, which takes the focus from the game.
    void openOtherWindow() {
        other_ = XCreateSimpleWindow(display_, root(), 0, 0, 200, 150, 0, 0, 0xFFFFFF);
        XStoreName(display_, other_, "Another program");
        XMapRaised(display_, other_);
        XSync(display_, False);
        if (!hasWindowManager()) XSetInputFocus(display_, other_, RevertToParent, CurrentTime);
        XFlush(display_);
    }

    // A real click of the left button at a point of the screen.
    bool clickAt(int x, int y) {
        if (!xtest_.ok()) return false;
        xtest_.motion(display_, -1, x, y, 0);
        xtest_.button(display_, 1, True, 0);
        xtest_.button(display_, 1, False, 0);
        XFlush(display_);
        return true;
    }

private:
    Display* display_;
    Window other_ = 0;
    XTest xtest_;
};

class RealWindow : public testing::Test {
protected:
    void SetUp() override {
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        if (!x_.ok() || !driver || std::string(driver) != "x11")
            GTEST_SKIP() << "needs an X server and SDL_VIDEODRIVER=x11 (run by with_xvfb.sh)";
        // The window manager announces itself once it runs; without one asked for, none comes.
        if (std::getenv("ZARNOK_TEST_WINDOW_MANAGER"))
            for (int i = 0; i < 300 && !x_.hasWindowManager(); ++i) SDL_Delay(100);
    }
    XServer x_;
};

// The centre of a button of the page, on the screen.
std::optional<std::pair<int, int>> onScreen(LiveProgram& p, XServer& x, const std::string& caption) {
    const ZTEngineSprite* b = p.button(caption);
    if (!b || b->getSizeX() <= 0) return std::nullopt;
    AppEngine& e = *p.app().getSpriteEngine();
    const auto [cx, cy] = x.contentPosition(XServer::gameWindow());
    const double mx = b->getPositionX() + b->getSizeX() / 2, my = b->getPositionY() + b->getSizeY() / 2;
    return std::make_pair(cx + static_cast<int>(mx * e.getScreenWidth() / p.engine().getSizeX()),
                          cy + static_cast<int>(my * e.getScreenHeight() / p.engine().getSizeY()));
}

// Where the game's window is at one start: its content and the frame around it.
struct Placement {
    std::pair<int, int> content, frame;
    std::optional<int64_t> storedX, storedY;  // what the start left in the preferences
};

// Three starts: the first opens centred and the player moves the window; the next two open it
// where it was left, the frame as well as the content.
TEST_F(RealWindow, ThreeStartsLeaveTheWindowWhereItWas) {
    testing_support::TempDir dir;
    const std::string preferences = dir.file("preferences.plist");
    Placement at[3];
    for (int start = 0; start < 3; ++start) {
        LiveProgram p(preferences);
        Placement& here = at[start];
        std::vector<Step> steps = {p.menuShows("MainMenu")};
        steps.push_back({"placed", [&] {
                             const Window w = XServer::gameWindow();
                             here.content = x_.contentPosition(w);
                             here.frame = x_.framePosition(w);
                             if (start == 0) x_.move(w, 100, 80);
                             return w != 0;
                         }});
        if (start == 0) {
            // Moved where the window manager put it, and the program heard of it.
            steps.push_back({"moved", [&] {
                                 const auto now = x_.contentPosition(XServer::gameWindow());
                                 int sx = 0, sy = 0;
                                 SDL_GetWindowPosition(SDL_GL_GetCurrentWindow(), &sx, &sy);
                                 if (now == here.content || std::make_pair(sx, sy) != now) return false;
                                 here.content = now;
                                 here.frame = x_.framePosition(XServer::gameWindow());
                                 return true;
                             }});
        }
        ASSERT_TRUE(p.run(steps)) << "start " << start + 1 << " never came: " << p.failedStep();
        const platform::Preferences saved(preferences);
        here.storedX = saved.getInt("Window X");
        here.storedY = saved.getInt("Window Y");
    }
    for (int start = 1; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        EXPECT_EQ(at[start].content, at[0].content) << "the content moved";
        EXPECT_EQ(at[start].frame, at[0].frame) << "the frame moved";
        EXPECT_EQ(at[start].storedX, at[0].storedX);
        EXPECT_EQ(at[start].storedY, at[0].storedY);
    }
    // The stored place is the content's bottom-left corner, counted upwards from the bottom.
    int displayHeight = DisplayHeight(x_.display(), DefaultScreen(x_.display()));
    EXPECT_EQ(at[0].storedX, at[0].content.first);
    EXPECT_EQ(at[0].storedY, displayHeight - at[0].content.second - 600);
}

// A place kept from a larger display, its content at the very top: the window opens with its
// frame, title bar and all, on the screen.
TEST_F(RealWindow, AStoredPlaceAtTheTopKeepsTheTitleBarOnTheScreen) {
    testing_support::TempDir dir;
    const std::string preferences = dir.file("preferences.plist");
    const int displayHeight = DisplayHeight(x_.display(), DefaultScreen(x_.display()));
    {
        platform::Preferences stored(preferences);
        stored.setInt("Window X", 100);
        stored.setInt("Window Y", displayHeight - 600);  // counted upwards: the content's top at 0
        ASSERT_TRUE(stored.synchronize());
    }
    LiveProgram p(preferences);
    Placement here;
    ASSERT_TRUE(p.run({p.menuShows("MainMenu"), {"placed", [&] {
                           const Window w = XServer::gameWindow();
                           here.content = x_.contentPosition(w);
                           here.frame = x_.framePosition(w);
                           // Placed once the window manager has framed it, where one runs.
                           return w != 0 && (!std::getenv("ZARNOK_TEST_WINDOW_MANAGER") || here.frame != here.content);
                       }}}))
        << p.failedStep();
    EXPECT_GE(here.frame.second, 0) << "the frame's top on the screen";
    EXPECT_GE(here.content.second, here.frame.second);
    EXPECT_GE(here.frame.first, 0);
}

// 1024 x 768 chosen on the Options page; the screen has no such mode, so full screen runs at
// another; back in a window, the window is 1024 x 768 again, and that is what is kept.
TEST_F(RealWindow, LeavingFullScreenRestoresTheChosenResolution) {
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Options", "OptionsMenu"}});
    steps.push_back(p.clickOn("ResPlus"));
    steps.push_back(p.clickOn("Switch"));
    auto windowOf = [&](int w, int h) {
        return Step{"a window of " + std::to_string(w) + " x " + std::to_string(h), [&, w, h] {
                        const Window win = XServer::gameWindow();
                        return p.app().hasGameWindow() && win && x_.contentSize(win) == std::make_pair(w, h) &&
                               p.menu().getCurrentMenu() == "OptionsMenu";
                    }};
    };
    steps.push_back(windowOf(1024, 768));
    steps.push_back(p.clickOn("Fullscreen"));
    steps.push_back({"full screen", [&] {
                         EXPECT_FALSE(p.app().checkFullscreenModeWidth(1024, 768)) << "the screen has the mode";
                         return !p.app().hasGameWindow();
                     }});
    steps.push_back(p.clickOn("Fullscreen"));
    steps.push_back(windowOf(1024, 768));
    ASSERT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
    const platform::Preferences saved(p.preferencesFile());
    EXPECT_EQ(saved.getInt("Screen Resolution"), 1024);
}

// Another program has the focus; the player clicks a button of the game's page: the click that
// brings the window to the front also presses the button.
TEST_F(RealWindow, AClickOnAnInactiveWindowActs) {
    if (!x_.hasWindowManager()) GTEST_SKIP() << "the window manager gives the focus on a click";
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    steps.push_back({"another window in front", [&] {
                         x_.openOtherWindow();
                         return true;
                     }});
    steps.push_back({"the game inactive", [&] { return !p.app().getActiveFlag(); }});
    steps.push_back({"a click on Options", [&] {
                         const auto at = onScreen(p, x_, "Options");
                         return at && x_.clickAt(at->first, at->second);
                     }});
    steps.push_back(p.menuShows("OptionsMenu"));
    steps.push_back({"active", [&] { return p.app().getActiveFlag(); }});
    ASSERT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

}  // namespace
