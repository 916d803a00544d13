#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/menu/menu_delegate.h"
#include "app/sound/sound_sink.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "platform/key_map.h"
#include "support/engine_stand_ins.h"

namespace scenario {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
// Integer division gives 16,666,666 ns, so 60 system ticks fall 40 ns short of a second. A
// handling tick at rate 60 is cut the same way and therefore equals exactly one system tick.
constexpr int64_t kSystemTick = kSecond / 60;

// Shortens long text to a number for the digest. std::hash may differ between library builds, so
// the result is for comparing runs of one program, not for storing.
std::string joinHash(const std::string& text) { return std::to_string(std::hash<std::string>{}(text)); }

}  // namespace

// ---- The platform ----

class ScenarioPlatform final : public AppPlatform {
public:
    explicit ScenarioPlatform(const Options& o) : options(o) {}

    // The clock starts at 3600 seconds, so the first value is 216000, not 0. Tests should compare
    // differences.
    uint32_t tickCount() override { return static_cast<uint32_t>(now / kSystemTick); }
    uint64_t microseconds() override { return static_cast<uint64_t>(now / 1000); }
    uint32_t milliseconds() override { return static_cast<uint32_t>(now / 1'000'000); }
    // A fixed base plus simulated seconds: the host's clock is never read, so dates and seeds
    // taken from it repeat from run to run.
    uint32_t localSeconds() override { return 1'700'000'000u + static_cast<uint32_t>(now / kSecond); }
    // Moves the clock without firing timers. Those that fall due meanwhile are late and are caught
    // up by runUntil, once each.
    void waitBriefly() override { now += kSystemTick; }

    std::string systemProductVersion() override { return "10.4.11"; }
    uint64_t processorClockHz() override { return 2'000'000'000; }
    bool isSecureEventInputEnabled() override { return false; }
    std::optional<std::pair<int, int>> mainDisplaySize() override { return std::make_pair(1920, 1080); }
    bool hasDisplayMode(int, int) override { return true; }
    void initLibraries() override {}

    TimerId addRepeatingTimer(double seconds, std::function<void()> fire) override {
        // Rounds to whole nanoseconds: a sixtieth of a second becomes 16,666,667. The minimum of 1
        // matters, because a timer with interval 0 would stay due for ever and runUntil would not
        // end.
        const int64_t interval = std::max<int64_t>(1, static_cast<int64_t>(seconds * kSecond + 0.5));
        // The first firing comes one interval from now. Ids only rise and the map is sorted by id,
        // which is what gives timers with equal deadlines their creation order.
        timers[nextId] = {interval, now + interval, std::move(fire)};
        return nextId++;
    }
    void cancelTimer(TimerId id) override { timers.erase(id); }
    std::optional<platform::Event> takeOneEvent() override {
        // The hook runs before the queue is looked at, so an event it queues can be returned by
        // this same call.
        if (onPump) onPump();
        if (events.empty()) return std::nullopt;
        platform::Event e = events.front();
        events.pop_front();
        return e;
    }
    void runMainLoop(const std::function<void(const platform::Event&)>& handler) override {
        // Ends on a quit request, or when no timer is left. Time jumps from deadline to deadline,
        // with no real waiting.
        while (!quit && !timers.empty()) {
            deliver(handler);
            runUntil(nextDeadline());
        }
    }
    void requestQuit() override { quit = true; }

    // One bit for each key code from 0 to 127: code 83 sets bit 3 of byte 10. Codes outside that
    // range are dropped, which keeps the index inside the map.
    platform::KeyMap pollKeyMap() override {
        platform::KeyMap map{};
        for (const int32_t code : keys)
            if (code >= 0 && code < 128) map[static_cast<size_t>(code) / 8] |= static_cast<uint8_t>(1u << (code % 8));
        return map;
    }
    std::pair<double, double> pointerLocation() override { return pointer; }
    void setCursorVisible(bool) override {}
    void setCursorHiddenUntilMouseMoves(bool) override {}
    void beep() override {}
    void report(const std::string& text) override { reports.push_back(text); }

    std::unique_ptr<AppEngine> initFullscreen(int, int, int, const std::string& projectPath, EngineHost& host,
                                              std::string&) override;
    std::unique_ptr<AppEngine> initIntoOGLView(const platform::WindowSpec&, const std::string& projectPath,
                                               EngineHost& host, std::string&) override;
    std::unique_ptr<AppSound> createSoundSystem(const std::string&) override;

    // Fires every timer due up to `until` in deadline order (ties in creation order); a late
    // timer fires once and then skips what it missed. The clock ends at `until`.
    void runUntil(int64_t until) {
        while (!quit) {
            // The search starts afresh after each firing, because a callback may add or cancel
            // timers and an iterator kept from before could be stale.
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.deadline <= until && (due == timers.end() || it->second.deadline < due->second.deadline))
                    due = it;
            if (due == timers.end()) break;
            Timer& t = due->second;
            // A callback that waited may have moved the clock past this deadline already; the
            // maximum keeps time from running backwards.
            now = std::max(now, t.deadline);
            t.deadline += t.interval;
            // With interval 10, deadline 100 and the clock at 135, the next deadline of 110 has
            // passed too, so it becomes 145 and the missed firings are skipped.
            if (t.deadline <= now) t.deadline = now + t.interval;
            const std::function<void()> fire = t.fire;  // the timer may go while it fires
            fire();
        }
        now = std::max(now, until);
    }
    int64_t nextDeadline() const {
        // Looks at most one second ahead, so the main loop comes back to the event queue even when
        // the next timer is far off.
        int64_t next = now + kSecond;
        for (const auto& [id, t] : timers) next = std::min(next, t.deadline);
        return next;
    }
    void deliver(const std::function<void(const platform::Event&)>& handler) {
        while (!events.empty() && !quit) {
            // Copied and removed before the handler runs, since the handler may take or queue
            // events itself. Events it adds are delivered in the same pass; after a quit request
            // the rest stay queued.
            const platform::Event e = events.front();
            events.pop_front();
            handler(e);
        }
    }

    struct Timer {
        int64_t interval;
        int64_t deadline;
        std::function<void()> fire;
    };
    Options options;
    int64_t now = 3600 * kSecond;
    std::map<TimerId, Timer> timers;
    TimerId nextId = 1;
    std::deque<platform::Event> events;
    // A set, so holding a key twice still needs a single release.
    std::set<int32_t> keys;
    std::pair<double, double> pointer{0, 0};
    std::vector<std::string> reports;
    std::function<void()> onPump;
    bool quit = false;
    int frames = 0;
    // Neither this pointer nor core owns its object. The sound system and the engine set them when
    // built and clear them when destroyed, so both can be null and are checked in the digest and
    // the sound queries.
    ScenarioSound* sound = nullptr;
    ZTEngine* core = nullptr;
};

// ---- The engine on a headless screen ----

class ScenarioEngine final : public AppEngine, private EngineClock {
public:
    ScenarioEngine(ScenarioPlatform& platform, EngineHost& host, const std::string& projectPath)
        : platform_(platform), rand_(platform.options.seed), core_(*this, &host) {
        // The seeded source goes in before the project is loaded, so draws made from then on
        // repeat for the same seed.
        core_.setRandSource(&rand_);
        core_.loadProject(projectPath);
        core_.LoadFontData();  // text sprites measure, so captions can be pointed at
        core_.setScreenRefreshRate(platform.options.rate);
        // Set last: until the project and font are loaded, the platform still reports no engine.
        platform.core = &core_;
    }
    ~ScenarioEngine() override { platform_.core = nullptr; }

    ZTEngine& core() override { return core_; }
    void OGLViewToFullscreen(int, int, int) override { window_ = false; }
    void fullscreenToOGLView(const platform::WindowSpec&) override { window_ = true; }
    void setOGLView(const platform::WindowSpec&) override {}
    double getScreenWidth() const override { return 800; }
    double getScreenHeight() const override { return 600; }
    int getRefreshRate() override { return platform_.options.rate; }
    void setSize(double x, double y) override { core_.setSizeX(x, y); }
    void setAutomatedRenderTimer(bool) override {}
    void setAutomatedHandelingTimer(bool) override {}
    void setClearBackgroundFlag(bool) override {}
    // A result of zero or less counts as a failed load.
    bool loadSpriteListFromFile(const std::string& path) override { return core_.loadSpriteListFromFile(path) > 0; }
    void showStartupMessage(const std::string&) override {}
    void drawSprites() override { core_.drawSprites(); }
    // Nothing is shown; a swap just counts as one frame for the digest.
    void swap() override { ++platform_.frames; }
    void finish() override {}
    void resetModelViewMatrix() override {}
    void exit() override {}
    bool hasWindow() const override { return window_; }
    void centreWindow() override {}
    void minimizeWindow() override {}
    void closeWindow() override {}
    std::optional<std::pair<int, int>> windowPosition() const override {
        if (!window_) return std::nullopt;
        return std::make_pair(560, 240);
    }

private:
    uint32_t milliseconds() const override { return platform_.milliseconds(); }
    uint32_t systemTicks() const override { return platform_.tickCount(); }

    // The order of these members matters. The core uses the random source and, through this
    // object, the platform's clock, so it is built after both and destroyed before the random
    // source.
    ScenarioPlatform& platform_;
    SeededRand rand_;
    ZTEngine core_;
    bool window_ = true;
};

// ---- The sound system ----

class ScenarioSound final : public AppSound {
public:
    explicit ScenarioSound(ScenarioPlatform& platform) : platform_(platform) { platform.sound = this; }
    ~ScenarioSound() override { platform_.sound = nullptr; }

    // The shorter forms fill in a centred pan of 0.5 and no delay, so a sound is logged the same
    // way whichever form the game calls.
    void playSound(const std::string& name) override { playSound(name, 0.5, 0); }
    void playSound(const std::string& name, double pan) override { playSound(name, pan, 0); }
    void playSound(const std::string& name, double pan, double delay) override { add("sound " + name, pan, delay); }
    void playMusic(const std::string& name) override { add("music " + name); }
    void stopMusic() override { add("stopMusic"); }
    void pauseMusic() override { add("pauseMusic"); }
    void unpauseMusic() override { add("unpauseMusic"); }
    void handleMusic() override {}
    short getMusicVolume() const override { return music_; }
    void setMusicVolume(short v) override { music_ = v; }
    short getSoundVolume() const override { return sound_; }
    void setSoundVolume(short v) override { sound_ = v; }
    void loadMusic(const std::string&) override {}
    void loadSound(const std::string&) override {}
    void exit() override {}
    uint16_t getDeviceVolume() override { return 180; }
    void setDeviceVolume(uint16_t) override {}

    std::vector<Heard> heard;

private:
    // The entry carries the system tick at which the sound was asked for; a requested delay is
    // stored beside it and not added.
    void add(const std::string& what, double pan = 0.5, double delay = 0) {
        heard.push_back({what, pan, delay, platform_.tickCount()});
    }
    ScenarioPlatform& platform_;
    short music_ = 150, sound_ = 150;
};

// Defined after the engine class because make_unique needs its complete type. The error text is
// left untouched.
std::unique_ptr<AppEngine> ScenarioPlatform::initFullscreen(int, int, int, const std::string& projectPath,
                                                            EngineHost& host, std::string&) {
    return std::make_unique<ScenarioEngine>(*this, host, projectPath);
}

std::unique_ptr<AppEngine> ScenarioPlatform::initIntoOGLView(const platform::WindowSpec&, const std::string& projectPath,
                                                             EngineHost& host, std::string&) {
    return std::make_unique<ScenarioEngine>(*this, host, projectPath);
}

std::unique_ptr<AppSound> ScenarioPlatform::createSoundSystem(const std::string&) {
    return std::make_unique<ScenarioSound>(*this);
}

// ---- Digests ----

std::string Digest::differenceFrom(const Digest& other) const {
    std::ostringstream out;
    // Collects the keys of both digests, so a field present on one side shows up as "(none)" on
    // the other. An empty result means no difference.
    std::set<std::string> keys;
    for (const auto& [k, v] : fields) keys.insert(k);
    for (const auto& [k, v] : other.fields) keys.insert(k);
    for (const std::string& k : keys) {
        const auto a = fields.find(k), b = other.fields.find(k);
        const std::string va = a == fields.end() ? "(none)" : a->second;
        const std::string vb = b == other.fields.end() ? "(none)" : b->second;
        if (va != vb) out << k << ": " << va << " != " << vb << "; ";
    }
    return out.str();
}

// ---- The scenario ----

Scenario::Scenario(Options options) : options_(options) {
    namespace fs = std::filesystem;
    // A private copy, so level() can replace scenes and preferences can be written without
    // touching the built set or another test.
    resources_ = dir_.file("resources");
    const char* built = std::getenv("ZARNOK_TEST_RESOURCES");
    // Without the variable, or with a path that is no folder, the scenario has just the empty
    // scene folder made below and the levels a test writes.
    if (built && fs::is_directory(built)) {
        fs::copy(built, resources_, fs::copy_options::recursive);
        // The sample custom levels lie beside the resources, where the game looks for them.
        const fs::path samples = fs::path(built).parent_path() / "Custom Levels";
        if (fs::is_directory(samples)) fs::copy(samples, dir_.file("Custom Levels"), fs::copy_options::recursive);
    }
    fs::create_directories(fs::path(resources_) / "Data" / "Scenes");
    platform_ = std::make_unique<ScenarioPlatform>(options_);
    store_ = std::make_unique<platform::Preferences>(dir_.file("preferences.plist"));
}

// The application is released here, while the platform, the stores and the controllers it was
// given references to still exist. The terminate call is skipped if a quit was already requested.
Scenario::~Scenario() {
    if (application_ && !platform_->quit) application_->applicationWillTerminate();
    application_.reset();
}

// Gives a black 120 by 120 sprite on layer 5. Fields not set here keep the record's defaults, so a
// test that needs a solid or linked sprite sets those itself before calling level().
SpriteListRecord Scenario::sprite(int32_t type, const std::string& name, double x, double y) {
    SpriteListRecord r;
    r.spriteType = type;
    r.name = name;
    r.x = x;
    r.y = y;
    r.width = 120;
    r.height = 120;
    r.layer = 5;
    r.red = r.green = r.blue = 0;
    return r;
}

// Overwrites a scene of the same name in the private copy. Call it before the level is loaded; the
// end marker after the records closes the scene.
void Scenario::level(const std::string& name, const std::vector<SpriteListRecord>& sprites) {
    DSStream out;
    for (const SpriteListRecord& r : sprites) r.writeTo(out);
    out.packNSString(kSceneEndMarker);
    out.writeToFile((std::filesystem::path(resources_) / "Data" / "Scenes" / (name + ".ZTScene")).string());
}

void Scenario::start() {
    GameApplication::Parts parts{*platform_, controllers_, network_, *store_, resources_};
    parts.installationFault = nullptr;  // the scenarios write their own levels over the set's
    application_ = std::make_unique<GameApplication>(parts);
    // The controllers get the application before the launch callbacks run, as those may already
    // turn to them.
    controllers_.setApplication(application_.get());
    application_->applicationWillFinishLaunching();
    application_->applicationDidFinishLaunching();
    record();
}

void Scenario::restart() {
    if (application_ && !platform_->quit) application_->applicationWillTerminate();
    // The application goes before the preferences it refers to are replaced. The new store reads
    // the file again, so a setting survives just if it was written out. The platform object stays,
    // so the clock and the records run on.
    application_.reset();
    platform_->quit = false;
    platform_->keys.clear();
    store_ = std::make_unique<platform::Preferences>(dir_.file("preferences.plist"));
    start();
}

Scenario& Scenario::step(const std::string& name) {
    step_ = name;
    return *this;
}

// Level and marker are set after loadNewGame, so they win over whatever it chose, and before
// startGame, which uses them.
Scenario& Scenario::newGame(const std::string& levelName, const std::string& marker) {
    GameDelegate& g = game();
    g.loadNewGame();
    g.currentLevel = levelName;
    g.currentSaveStation = marker;
    app().changeDelegate(2);
    g.startGame();
    record();
    return *this;
}

// Gives no sign of failure: for a broken file gameRunningFlag stays false, and the test has to
// check it.
Scenario& Scenario::playCustomLevel(const std::string& file) {
    step(file);
    GameDelegate& g = game();
    g.preCustomGameLevel(file);
    app().changeDelegate(2);
    g.startGame();
    record();
    return *this;
}

// Presses the key bound to the action at this moment and runs no tick. If the binding changes
// before release, release looks up the new key and the old one stays down.
Scenario& Scenario::hold(const std::string& action) {
    platform_->keys.insert(game().getKey(action));
    return *this;
}

Scenario& Scenario::release(const std::string& action) {
    platform_->keys.erase(game().getKey(action));
    return *this;
}

// Adds one record however many ticks are run; run() advances the same way without a record.
Scenario& Scenario::tick(int ticks) {
    run(ticks);
    record();
    return *this;
}

Scenario& Scenario::run(int ticks) {
    const int64_t interval = kSecond / options_.rate;
    for (int i = 0; i < ticks && !platform_->quit; ++i) {
        // Events go first, so a click queued before the tick reaches the application before that
        // tick's timers fire.
        platform_->deliver([this](const platform::Event& e) { app().sendEvent(&e); });
        platform_->runUntil(platform_->now + interval);
        ++handlingTicks_;
    }
    return *this;
}

// The condition is tested before a tick, so one that already holds costs no time. Nothing tells
// the caller whether it was met or the limit ran out; check it again afterwards.
Scenario& Scenario::tickUntil(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit && !done() && !platform_->quit; ++i) tick(1);
    return *this;
}

const ZTEngineSprite* Scenario::onPage(const std::string& name) {
    GameDelegate& g = game();
    ZTEngine& e = engine();
    // Lets the lookup see the overlay page instead of the world. The result points into the
    // overlay list and should not be kept beyond the life of the page.
    ZTEngine::SpriteRef world = e.setSpriteList(g.OverlaySpriteList);
    const ZTEngineSprite* sprite = e.getSpriteWithName(name);
    g.OverlaySpriteList = e.setSpriteList(std::move(world));
    return sprite;
}

// Searches the engine's main list, which holds the menu screens; clickOnPage does the same for the
// overlay. A missing caption returns false without moving the clock.
bool Scenario::clickCaption(const std::string& caption) {
    const ZTEngineSprite* button = engine().getSpriteWithName(caption);
    if (!button) return false;
    click(button->getCenterPositionX(), button->getCenterPositionY(), caption);
    return true;
}

bool Scenario::clickOnPage(const std::string& caption) {
    const ZTEngineSprite* button = onPage(caption);
    if (!button) return false;
    click(button->getCenterPositionX(), button->getCenterPositionY(), caption);
    return true;
}

Scenario& Scenario::type(const std::string& text) {
    namespace vk = platform::vk;
    static const std::map<char, int> letters = {
        {'a', vk::A}, {'b', vk::B}, {'c', vk::C}, {'d', vk::D}, {'e', vk::E}, {'f', vk::F}, {'g', vk::G},
        {'h', vk::H}, {'i', vk::I}, {'j', vk::J}, {'k', vk::K}, {'l', vk::L}, {'m', vk::M}, {'n', vk::N},
        {'o', vk::O}, {'p', vk::P}, {'q', vk::Q}, {'r', vk::R}, {'s', vk::S}, {'t', vk::T}, {'u', vk::U},
        {'v', vk::V}, {'w', vk::W}, {'x', vk::X}, {'y', vk::Y}, {'z', vk::Z}, {'0', vk::Num0}, {'1', vk::Num1},
        {'2', vk::Num2}, {'3', vk::Num3}, {'4', vk::Num4}, {'5', vk::Num5}, {'6', vk::Num6}, {'7', vk::Num7},
        {'8', vk::Num8}, {'9', vk::Num9}, {' ', vk::Space}};
    for (const char c : text) {
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // values, which a plain char can have.
        const auto key = letters.find(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        platform::Event e;
        e.kind = platform::EventKind::KeyDown;
        // A character without a key in the table is still sent, with no key code but with its
        // text.
        e.keyCode = key == letters.end() ? vk::None : key->second;
        if (std::isupper(static_cast<unsigned char>(c))) e.modifiers = platform::modifier::Shift;
        e.text = std::string(1, c);
        platform_->events.push_back(e);
        e.kind = platform::EventKind::KeyUp;
        e.text.clear();
        platform_->events.push_back(e);
    }
    // A single tick delivers the whole queue: "Ann" makes six events, the first two with Shift.
    step("type " + text).tick(1);
    return *this;
}

void Scenario::click(double x, double y, const std::string& caption) {
    // The view is the logical screen: view pixels are engine units.
    platform_->pointer = {x, y};
    // Press and release are both queued before the tick, so they arrive in the same pass, and the
    // pointer stays where it was put.
    for (const platform::EventKind kind : {platform::EventKind::MouseDown, platform::EventKind::MouseUp}) {
        platform::Event e;
        e.kind = kind;
        e.button = platform::MouseButton::Left;
        e.clickCount = 1;
        platform_->events.push_back(e);
    }
    step("click " + caption).tick(1);
}

Scenario& Scenario::queueQuit() {
    platform::Event e;
    e.kind = platform::EventKind::Quit;
    platform_->events.push_back(e);
    return *this;
}

Scenario& Scenario::queueFocus(bool active) {
    platform::Event e;
    e.kind = active ? platform::EventKind::Activated : platform::EventKind::Deactivated;
    platform_->events.push_back(e);
    return *this;
}

Scenario& Scenario::runScript(const std::string& spriteName, const std::vector<_structTagCommand>& commands) {
    auto script = std::make_shared<ZTEngineScript>();
    for (const _structTagCommand& c : commands)
        script->addCommand(c.command, c.time, c.intValue, c.value1, c.value2, c.value3, c.value4);
    ZTEngine& e = engine();
    // A script the engine refuses is dropped without a message, and the sprite keeps what it had.
    if (!e.addScript(script)) return *this;
    scripts_.push_back(script);
    // The script starts at the current engine tick. If the sprite isn't found, the script stays
    // registered but unassigned.
    if (ZTEngineSprite* s = e.superGetSpriteWithName(spriteName)) s->setScript(script, e.getZTTicks());
    return *this;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// Brings an angle into -180 to 180, so the ship turns the shorter way: 233 becomes -127 and -200
// becomes 160.
double wrapDegrees(double a) {
    a = std::fmod(a, 360);
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    return a;
}

bool goneOrInert(const ZTEngineSprite& s) {
    return s.getKissOfDeathFlag() || s.getDeadFlag() || s.getSolidState() == 0;
}

}  // namespace

// Also releases keys that are not down, which changes nothing. Player 2's actions are named like
// player 1's with a "2" added.
void Scenario::releaseFlying(int player) {
    const std::string suffix = player == 2 ? "2" : "";
    for (const char* action : {"Left", "Right", "Forward", "Backward", "Fire"}) release(action + suffix);
}

// Sets the keys for one tick, runs it and returns the new distance, or -1 when the ship is missing
// before or after it.
double Scenario::steer(int player, double x, double y, double within, bool fire) {
    GameDelegate& g = game();
    ZTEngineSprite* ship = (player == 2 ? g.Player2 : g.Player).get();
    if (!ship) return -1;
    const std::string suffix = player == 2 ? "2" : "";
    const auto key = [&](const char* action, bool down) {
        if (down) hold(action + suffix);
        else release(action + suffix);
    };
    const double dx = x - ship->getCenterPositionX(), dy = y - ship->getCenterPositionY();
    const double d = std::hypot(dx, dy);
    // The heading the ship will settle on once its spin dies down (the spin decays by a tenth a tick).
    const double heading = ship->getRotation() - 90 + ship->getSpeedRotation() * 8;
    // Rotation 0 points up, which is -90 degrees here because y grows downwards. A target straight
    // to the right is at 0, giving an error of +90 and a turn to the right.
    const double error = wrapDegrees(std::atan2(dy, dx) * 180 / kPi - heading);
    // Within 3 degrees neither turn key is held, which keeps the ship from swinging to and fro
    // around its aim.
    key("Right", error > 3);
    key("Left", error < -3);
    // Closing speed: one the drag alone takes off before the ship arrives.
    const double closing = d > 0 ? (ship->getSpeedX() * dx + ship->getSpeedY() * dy) / d : 0;
    // The speed aimed for falls with the distance left: with within at 40, a distance of 200 gives
    // 6.4, cut to 5, then 90 gives 2, and at 40 it is 0.
    const double wanted = std::clamp((d - within) / 25, 0.0, 5.0);
    key("Forward", std::fabs(error) < 25 && closing < wanted);
    // The margin of 1.5 above the wanted speed leaves a band where the ship just drifts, so thrust
    // and brake don't alternate.
    key("Backward", closing > wanted + 1.5);
    key("Fire", fire && std::fabs(error) < 15);
    run(1);
    // Fetched again, because the tick may have replaced or removed the ship.
    ship = (player == 2 ? g.Player2 : g.Player).get();
    return ship ? std::hypot(x - ship->getCenterPositionX(), y - ship->getCenterPositionY()) : -1;
}

void Scenario::fly(const std::function<std::pair<double, double>()>& where, double within, bool fire,
                   const std::function<bool()>& over, int limit, int player) {
    for (int i = 0; i < limit && !over() && !platform_->quit; ++i) {
        // While another scene has control, such as a note over the world, the keys are let go and
        // time passes. Those ticks count towards the limit, and the note isn't dismissed here.
        if (app().getCurrentDelegate() != static_cast<SceneDelegate*>(&game())) {
            releaseFlying(player);
            run(1);
            continue;
        }
        // Asked anew before each step, so a moving target is followed.
        const auto [x, y] = where();
        if (steer(player, x, y, within, fire) < 0) break;
    }
    releaseFlying(player);
}

bool Scenario::flyToPoint(double x, double y, double within, int limit, int player) {
    const auto there = [&] {
        const ZTEngineSprite* ship = (player == 2 ? game().Player2 : game().Player).get();
        return ship && std::hypot(x - ship->getCenterPositionX(), y - ship->getCenterPositionY()) <= within;
    };
    fly([&] { return std::make_pair(x, y); }, within, false, there, limit, player);
    // The step is named after the flight, so its single record carries the new name, while a check
    // that fails during the flight still reports the previous step.
    step("fly to " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
    record();
    return there();
}

bool Scenario::flyTo(const ZTEngine::SpriteRef& target, double within, int limit, int player) {
    if (!target) return false;
    // Remembered from the start, because a marker that was never solid would otherwise count as
    // gone and the flight would end before it began.
    const bool solid = target->getSolidState() != 0;
    const auto there = [&] {
        const ZTEngineSprite* ship = (player == 2 ? game().Player2 : game().Player).get();
        return (solid && goneOrInert(*target)) ||
               (ship && std::hypot(target->getCenterPositionX() - ship->getCenterPositionX(),
                                   target->getCenterPositionY() - ship->getCenterPositionY()) <= within);
    };
    fly([&] { return std::make_pair(target->getCenterPositionX(), target->getCenterPositionY()); }, within, false,
        there, limit, player);
    step("fly to " + target->getName());
    record();
    return there();
}

bool Scenario::flyTo(const std::string& spriteName, double within, int limit, int player) {
    ZTEngineSprite* found = engine().superGetSpriteWithName(spriteName);
    // The shared reference made here lasts for the whole call, so the sprite stays readable even
    // if the engine drops it on the way.
    return found && flyTo(found->shared_from_this(), within, limit, player);
}

bool Scenario::attack(const ZTEngine::SpriteRef& target, int limit, double range, int player,
                      const std::function<bool()>& done) {
    if (!target) return false;
    // A condition given by the caller replaces the default test altogether, so the target's own
    // fate then counts only if that condition looks at it.
    const auto over = [&] { return done ? done() : goneOrInert(*target); };
    fly([&] { return std::make_pair(target->getCenterPositionX(), target->getCenterPositionY()); }, range, true, over,
        limit, player);
    step("attack " + target->getName());
    record();
    return over();
}

bool Scenario::attack(const std::string& spriteName, int limit, double range, int player,
                      const std::function<bool()>& done) {
    ZTEngineSprite* found = engine().superGetSpriteWithName(spriteName);
    return found && attack(found->shared_from_this(), limit, range, player, done);
}

void Scenario::onPump(std::function<void()> during) { platform_->onPump = std::move(during); }

// Needs start() to have run, since the result is dereferenced without a check.
GameDelegate& Scenario::game() { return *dynamic_cast<GameDelegate*>(application_->getGameDelegateController()); }

ZTEngine& Scenario::engine() { return *platform_->core; }

std::string Scenario::currentMenu() {
    const auto* menu = dynamic_cast<const MenuDelegate*>(application_->getMenuDelegate());
    return menu ? menu->getCurrentMenu() : std::string();
}

const std::vector<Heard>& Scenario::heard() const {
    // Gives callers a valid empty list to refer to while no sound system exists.
    static const std::vector<Heard> none;
    return platform_->sound ? platform_->sound->heard : none;
}

// Matches the whole name, so music entries and longer names are left out. An entry reads like
// "216300 0.500000": system tick, then pan.
std::vector<std::string> Scenario::sounds(const std::string& name) const {
    std::vector<std::string> out;
    for (const Heard& h : heard())
        if (h.what == "sound " + name) out.push_back(std::to_string(h.tick) + " " + std::to_string(h.pan));
    return out;
}

int Scenario::frames() const { return platform_->frames; }
uint32_t Scenario::systemTicks() const { return platform_->tickCount(); }
bool Scenario::quitRequested() const { return platform_->quit; }

int Scenario::countType(int32_t type) const {
    int n = 0;
    if (!platform_->core) return 0;
    // Sprites off screen are kept in the hidden list, so both are counted; those already marked
    // for removal are not.
    for (const auto& head : {platform_->core->getSpriteList(), platform_->core->getHiddenSpriteList()})
        for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
            n += s->getMasterSprite() && s->getMasterSprite()->getNumber() == type && !s->getKissOfDeathFlag();
    return n;
}

int Scenario::seenMapCells() const {
    GameDelegate* g = application_ ? dynamic_cast<GameDelegate*>(application_->getGameDelegateController()) : nullptr;
    if (!g) return 0;
    int n = 0;
    // Both ends are included, which makes 2144 progress entries; one counts once it is not zero,
    // whatever its value.
    for (int i = 100; i <= 2243; ++i) n += g->savedFlags[static_cast<size_t>(i)] != 0;
    return n;
}

Digest Scenario::digest() {
    Digest d;
    auto put = [&](const std::string& k, const auto& v) {
        std::ostringstream s;
        s << v;
        d.fields[k] = s.str();
    };
    put("systemTicks", systemTicks());
    put("frames", frames());
    std::string heardText;
    for (const Heard& h : heard()) heardText += h.what + "@" + std::to_string(h.tick) + "/" + std::to_string(h.pan) + ";";
    put("sounds", std::to_string(heard().size()) + " #" + joinHash(heardText));
    // Before the launch, or without an engine, the digest ends here with the platform's own
    // fields.
    if (!application_ || !platform_->core) return d;
    ZTEngine& e = engine();
    put("engineTicks", e.getZTTicks());
    put("spriteChecksum", e.spritelistChecksum());
    int visible = 0;
    for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) ++visible;
    put("sprites", visible);
    put("camera", std::to_string(e.getOffsetX()) + "," + std::to_string(e.getOffsetY()));
    GameDelegate& g = game();
    std::string flags;
    // Keeps the lowest three bits of an entry, so 1 and 9 look the same to the digest.
    for (int32_t v : g.savedFlags) flags += static_cast<char>('0' + (v & 7));
    put("progress", joinHash(flags));
    put("gamePercent", g.gamePercent);
    put("level", g.currentLevel);
    put("running", g.gameRunningFlag);
    put("gameSeconds", g.gameSeconds);
    put("rotation", g.gameRotation);
    const _structPlayerData& p = g.p1Data;
    put("p1", std::to_string(p.playerShield) + " shield " + std::to_string(p.playerScore) + " score " +
                  std::to_string(p.playerMissiles) + " missiles " + std::to_string(p.statShots) + " shots");
    // Left out when there is no ship, which a comparison then shows as "(none)".
    if (g.Player)
        put("ship", std::to_string(g.Player->getCenterPositionX()) + "," + std::to_string(g.Player->getCenterPositionY()) +
                        " @" + std::to_string(g.Player->getRotation()));
    return d;
}

void Scenario::record() { records_.push_back({step_, systemTicks(), digest()}); }

bool Scenario::check(bool ok, const std::string& what) {
    if (ok) return true;
    std::ostringstream out;
    out << "check failed in step \"" << step_ << "\" at system tick " << systemTicks() << " (handling tick "
        << handlingTicks_ << "): " << what << "\n  digest:";
    for (const auto& [k, v] : digest().fields) out << " " << k << "=" << v << ";";
    if (!records_.empty()) {
        // Shows what changed since the last record, which helps most after run() or steer(), as
        // they advance time without recording.
        const std::string since = digest().differenceFrom(records_.back().digest);
        if (!since.empty()) out << "\n  since step \"" << records_.back().step << "\": " << since;
    }
    ADD_FAILURE() << out.str();
    // The failure is reported without leaving the test; callers that must stop wrap the result in
    // an ASSERT.
    return false;
}

std::string Scenario::compareRuns(const Scenario& a, const Scenario& b) {
    const size_t n = std::min(a.records_.size(), b.records_.size());
    for (size_t i = 0; i < n; ++i) {
        const StepRecord& ra = a.records_[i];
        const StepRecord& rb = b.records_[i];
        // Returns at the first record that differs, since later ones would mostly repeat its
        // consequences. The lengths are compared after the common part has matched, and an empty
        // text means equal runs.
        if (ra.step != rb.step || ra.tick != rb.tick || !(ra.digest == rb.digest)) {
            std::ostringstream out;
            out << "step \"" << ra.step << "\" (record " << i << ") at system tick " << ra.tick;
            if (rb.step != ra.step || rb.tick != ra.tick) out << " vs step \"" << rb.step << "\" at " << rb.tick;
            out << ": " << ra.digest.differenceFrom(rb.digest);
            return out.str();
        }
    }
    if (a.records_.size() != b.records_.size())
        return "the runs took " + std::to_string(a.records_.size()) + " and " + std::to_string(b.records_.size()) +
               " steps";
    return {};
}

}  // namespace scenario
