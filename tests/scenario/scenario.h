#pragma once
// Scripted play, headless: the real application object with the real menus and gameplay
// controller, on a platform whose one clock moves only when the scenario says so. Timers fire in
// deadline order; every pump round and brief wait of a blocking sequence moves the clock one
// system tick, so nothing sleeps and a sequence always takes the same number of rounds.
//
//   Scenario s({.rate = 60});
//   s.level("Arena", {...sprites...});
//   s.start();                     // the start-up behind the loading screens
//   s.step("fly").newGame("Arena").hold("Forward").tick(200).release("Forward");
//   s.check(s.game().p1Data.playerShield > 0, "the ship lives");
//
// Probes read the controller, the engine and the sound log; digest() condenses the play state,
// so that two runs can be compared step by step.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/app_network.h"
#include "app/shell/app_platform.h"
#include "app/shell/game_application.h"
#include "program/menu_wiring.h"
#include "engine/engine_services.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_script.h"
#include "game/game_delegate.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

namespace scenario {

// One played sound or music call, with the system tick it came at.
struct Heard {
    std::string what;  // "sound Warning", "music Menu", "stopMusic", ...
    double pan = 0.5;
    double delay = 0;
    uint32_t tick = 0;
    bool operator==(const Heard&) const = default;
};

// The play state in named fields; two digests differ in the fields that name the difference.
struct Digest {
    std::map<std::string, std::string> fields;
    bool operator==(const Digest&) const = default;
    std::string differenceFrom(const Digest& other) const;  // "field: a != b; …", "" when equal
};

// What a run saw at the end of each step.
struct StepRecord {
    std::string step;
    uint32_t tick = 0;
    Digest digest;
};

class ScenarioPlatform;
class ScenarioSound;

struct Options {
    int rate = 85;         // refresh rate: the handling and render timers fire this often
    uint32_t seed = 1;     // the engine's C-library generator
    bool drawing = false;  // reserved: frames are counted, never drawn, headless
};

class Scenario {
public:
    explicit Scenario(Options options = {});
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // ---- Resources (before start) ----
    // A level scene "Scenes/<name>.ZTScene" of these records, added to a copy of the
    // generated resource set.
    void level(const std::string& name, const std::vector<SpriteListRecord>& sprites);
    static SpriteListRecord sprite(int32_t type, const std::string& name, double x, double y);

    // ---- Steps ----
    void start();                                // launching, up to the main menu
    // Quits as the program does on its way out and launches anew on the same preferences file.
    void restart();
    Scenario& step(const std::string& name);     // names what follows in checks and records
    Scenario& newGame(const std::string& level = "The Wasteland", const std::string& marker = "Game Start");
    // A custom level file of the list (relative to its folder), started as the list starts it.
    Scenario& playCustomLevel(const std::string& file);
    Scenario& hold(const std::string& action);   // by the bound key: "Fire", "Forward", "Left2" …
    Scenario& release(const std::string& action);
    Scenario& tick(int handlingTicks);           // the main loop for this many handling ticks
    Scenario& tickUntil(const std::function<bool()>& done, int limit);
    // The main loop for this many handling ticks, keeping no record of its own: for long
    // stretches of play, whose steps record where they end.
    Scenario& run(int handlingTicks);
    // Points at the menu button of that caption and clicks it; false when no such button shows.
    bool clickCaption(const std::string& caption);
    // The same for a button of the in-game page shown over the world.
    bool clickOnPage(const std::string& caption);
    // Key-down events typing the text, one a character (letters, digits and spaces).
    Scenario& type(const std::string& text);
    Scenario& queueQuit();
    Scenario& queueFocus(bool active);
    // Gives the named sprite a script of these commands from the present engine tick.
    Scenario& runScript(const std::string& spriteName, const std::vector<_structTagCommand>& commands);
    // Runs `during` inside every pump round of the blocking sequences (and the main loop).
    void onPump(std::function<void()> during);
    // Flying by the bound keys ("Left", "Right", "Forward", "Backward", "Fire"; player 2's
    // with "2"), a handling tick at a time, as a player steers: the ship turns toward the named
    // sprite (live or culled) and thrusts until its centre is within `within` units of it, or
    // until it is gone or turns inert (a pickup taken).
    // False when the sprite is missing or `limit` ticks pass first; every key it held is
    // released on the way out.
    bool flyTo(const std::string& spriteName, double within, int limit, int player = 1);
    bool flyTo(const ZTEngine::SpriteRef& target, double within, int limit, int player = 1);
    bool flyToPoint(double x, double y, double within, int limit, int player = 1);
    // Closes to `range` units of the named sprite, keeps facing it and holds Fire until `done`
    // holds — by default until the sprite is gone or inert (a destroyed boss turns inert).
    bool attack(const std::string& spriteName, int limit, double range = 220, int player = 1,
                const std::function<bool()>& done = {});
    bool attack(const ZTEngine::SpriteRef& target, int limit, double range = 220, int player = 1,
                const std::function<bool()>& done = {});

    // ---- Probes ----
    GameApplication& app() { return *application_; }
    GameDelegate& game();
    std::string currentMenu();          // the menu controller's scene
    platform::Preferences& preferences() { return *store_; }
    ZTEngine& engine();
    const std::vector<Heard>& heard() const;
    std::vector<std::string> sounds(const std::string& name) const;  // that sound's entries, "tick pan"
    int frames() const;          // frames ended (swaps)
    uint32_t systemTicks() const;
    int handlingTicks() const { return handlingTicks_; }
    bool quitRequested() const;
    int countType(int32_t type) const;  // live sprites of the type, both lists
    // The sprite of that name on the page play shows over the world (its overlay); none when
    // the page holds no such sprite. Texts set by play are names too.
    const ZTEngineSprite* onPage(const std::string& name);
    int seenMapCells() const;           // progress entries 100 … 2243 set
    Digest digest();
    const std::vector<StepRecord>& records() const { return records_; }

    // A failed check names the step, the tick and the digest.
    bool check(bool ok, const std::string& what);
    // "" when the two runs saw the same at every step; else the first step, its tick and the
    // digest difference.
    static std::string compareRuns(const Scenario& a, const Scenario& b);

private:
    void record();
    void click(double x, double y, const std::string& caption);
    // One tick of key steering toward (x, y): turns, thrusts or brakes, and holds Fire when
    // `fire` and the ship faces the point. The distance after the tick; negative without a ship.
    double steer(int player, double x, double y, double within, bool fire);
    void releaseFlying(int player);
    // Steers toward `where` until `over` holds, a tick at a time; keys wait while a page is
    // shown over the world.
    void fly(const std::function<std::pair<double, double>()>& where, double within, bool fire,
             const std::function<bool()>& over, int limit, int player);

    Options options_;
    testing_support::TempDir dir_;
    std::string resources_;
    std::unique_ptr<ScenarioPlatform> platform_;
    GameControllerFactory controllers_;
    NoNetworkServices network_;
    std::unique_ptr<platform::Preferences> store_;
    std::unique_ptr<GameApplication> application_;
    std::string step_ = "start";
    std::vector<StepRecord> records_;
    int handlingTicks_ = 0;
    std::vector<std::shared_ptr<ZTEngineScript>> scripts_;
};

}  // namespace scenario
