#pragma once
// The real program in this process, on SDL's offscreen and dummy drivers, driven the way a player
// drives it: the pointer moved by SDL's own warp, mouse buttons and keys pushed into SDL's event
// queue. A script of steps runs once per main-loop tick (60 a second); each step is tried until
// it holds, with a generous limit, and the program quits after the last one.
#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "app/menu/menu_delegate.h"
#include "app/shell/game_application.h"
#include "program/menu_wiring.h"
#include "support/pushed_click.h"
#include "app/shell/sdl_app_platform.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "platform/preferences.h"
#include "support/keep_libraries.h"
#include "support/temp_dir.h"

namespace live {

// The real platform. `duringPoll` runs inside every keyboard poll, which is where the program's
// blocking loops read the keys: a test presses a key there when a loop waits for one. The
// blocking loops' pauses run `duringWait`, as no timer (and so no step) fires in them.
class LivePlatform final : public SdlAppPlatform {
public:
    platform::KeyMap pollKeyMap() override {
        if (duringPoll) duringPoll();
        return SdlAppPlatform::pollKeyMap();
    }
    void waitBriefly() override {
        if (duringWait) duringWait();
        SdlAppPlatform::waitBriefly();
    }
    std::function<void()> duringPoll, duringWait;
};

struct Step {
    std::string what;
    std::function<bool()> done;  // tried each tick until it answers true
};

class LiveProgram {
public:
    static constexpr int kStepLimitTicks = 60 * 60;  // a minute for each step, however loaded the machine

    // A preferences file of its own, or `preferencesFile` kept from run to run.
    explicit LiveProgram(const std::string& preferencesFile = "")
        : store_(preferencesFile.empty() ? dir_.file("preferences.plist") : preferencesFile) {
        controllers_.setApplication(&app_);
    }
    ~LiveProgram() { platform_.duringPoll = platform_.duringWait = nullptr; }

    // Runs the program through the steps; false when one never held (that step named, with the
    // menu and whether play ran) or when the program ended before the last one.
    bool run(std::vector<Step> steps) {
        size_t at = 0;
        int ticksOnStep = 0;
        bool over = false;
        platform_.addRepeatingTimer(1.0 / 60, [&] {
            if (over || app_.getStartingUpFlag() || !app_.getSpriteEngine()) return;
            if (at == 0 && ticksOnStep == 0) testing_support::keepLoadedLibrariesMapped();  // the GL window is open
            if (at == steps.size() || ++ticksOnStep > kStepLimitTicks) {
                if (at < steps.size())
                    failed_ = steps[at].what + " (the menu shows " + menu().getCurrentMenu() +
                              (game().gameRunningFlag ? ", over play)" : ")");
                over = true;
                platform_.postQuitEvent();
                return;
            }
            if (steps[at].done()) {
                ++at;
                ticksOnStep = 0;
            }
        });
        app_.run();
        stoppedAt_ = at < steps.size() ? steps[at].what : "";
        return failed_.empty() && at == steps.size();
    }
    const std::string& failedStep() const { return failed_; }
    // The step the script was on when the program ended, by its limit or otherwise; "" after the last.
    const std::string& stoppedAt() const { return stoppedAt_; }

    GameApplication& app() { return app_; }
    LivePlatform& platform() { return platform_; }
    MenuDelegate& menu() { return dynamic_cast<MenuDelegate&>(*app_.getMenuDelegate()); }
    GameDelegate& game() { return dynamic_cast<GameDelegate&>(*app_.getGameDelegateController()); }
    ZTEngine& engine() { return app_.getSpriteEngine()->core(); }
    const std::string& preferencesFile() const { return store_.path(); }
    bool playing() { return app_.getCurrentDelegate() == app_.getGameDelegateController(); }

    // The button of that caption on the page shown: the menu scene, or the page over play.
    const ZTEngineSprite* button(const std::string& caption) {
        if (game().gameRunningFlag) {
            for (const ZTEngineSprite* s = game().OverlaySpriteList.get(); s; s = s->getNext().get())
                if (s->getName() == caption) return s;
            return nullptr;
        }
        return engine().getSpriteWithName(caption);
    }

    // Moves the pointer onto the button and clicks it; false while no such button shows.
    bool click(const std::string& caption) {
        const ZTEngineSprite* b = button(caption);
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        // A text is measured when it is first drawn: until then it has no size to point at.
        if (!b || !window || b->getSizeX() <= 0 || b->getSizeY() <= 0) return false;
        AppEngine& e = *app_.getSpriteEngine();
        // The middle of its rectangle (a text's position is its top-left corner).
        const double mx = b->getPositionX() + b->getSizeX() / 2, my = b->getPositionY() + b->getSizeY() / 2;
        const int x = static_cast<int>(mx * e.getScreenWidth() / engine().getSizeX());
        const int y = static_cast<int>(my * e.getScreenHeight() / engine().getSizeY());
        testing_support::pushLeftClick(window, x, y);
        return true;
    }

    static void key(bool down, SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
        SDL_Event ev{};
        ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        if (SDL_Window* window = SDL_GL_GetCurrentWindow()) ev.key.windowID = SDL_GetWindowID(window);
        ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        ev.key.keysym.scancode = scancode;
        ev.key.keysym.sym = sym;
        ev.key.keysym.mod = mod;
        SDL_PushEvent(&ev);
    }
    // Every key-down pushed so far has been taken from the queue by the program.
    static bool keysTaken() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN) == 0; }

    // Steps: a click (tried until the button shows), and a wait for a condition.
    Step clickOn(const std::string& caption) {
        return {"click " + caption, [this, caption] { return click(caption); }};
    }
    Step menuShows(const std::string& scene) {
        return {"menu " + scene, [this, scene] { return !game().gameRunningFlag && menu().getCurrentMenu() == scene; }};
    }
    // Clicks through the captions, each leading to the next menu.
    void through(std::vector<Step>& steps, const std::vector<std::pair<std::string, std::string>>& clicks) {
        for (const auto& [caption, scene] : clicks) {
            steps.push_back(clickOn(caption));
            steps.push_back(menuShows(scene));
        }
    }

private:
    testing_support::TempDir dir_;
    LivePlatform platform_;
    GameControllerFactory controllers_;
    NoNetworkServices network_;
    platform::Preferences store_;
    GameApplication app_{{platform_, controllers_, network_, store_, std::getenv("ZARNOK_TEST_RESOURCES")}};
    std::string failed_, stoppedAt_;
};

}  // namespace live
