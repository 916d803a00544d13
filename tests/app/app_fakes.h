/*
 * Lets a test run a GameApplication on fakes and then read back what it did. A test sets knobs on
 * the fakes in an AppRig, starts the application, acts on it, and compares the text lines the
 * fakes have written to the rig's Log. The platform, the controller factory and the network
 * services give away what they create through unique_ptr but keep raw pointers, which is how a
 * test reaches the engine, the controllers or the session afterwards. Knobs that shape start-up
 * have to be set before the application is first made.
 */
#pragma once
// A recording stand-in for everything the application object is built on: the platform (a clock
// moved by hand, queued events, timers fired on demand), the engine on its screen (with a real
// GL-free core), the sound system, both controllers, the network session and the tracker.
// Every call that matters to the order of things goes into one shared log.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/absent_controllers.h"
#include "app/shell/app_controllers.h"
#include "app/shell/app_network.h"
#include "app/shell/app_platform.h"
#include "app/shell/game_application.h"
#include "engine/zt_engine.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

namespace app_test {

// Entries are plain text made of owner, call and arguments, such as "platform.addTimer #3
// 0.016667", so the order of calls on different fakes can be compared as one list. Tests clear it
// after start-up to leave only the lines of the action under test.
struct Log {
    std::vector<std::string> lines;
    // Lets a test step in at the moment a certain call is logged. A callback that causes another
    // line to be logged is run again for that line, so it needs its own stop condition.
    std::function<void(const std::string&)> onAdd;  // runs after each line is added
    void add(const std::string& line);
    // The entries that start with one of the prefixes, in order.
    std::vector<std::string> only(const std::vector<std::string>& prefixes) const;
    bool contains(const std::string& line) const;
    // An absent entry sorts behind every present one: indexOf(a) < indexOf(b) fails when a is
    // absent, but still holds when only b is, so b needs a check of its own.
    size_t indexOf(const std::string& line) const;  // lines.size() when absent
    void clear() { lines.clear(); }
};

// Declared ahead because the two classes refer to each other: the engine works from the platform,
// and the platform keeps a pointer to the engine it made.
class FakePlatform;

// The engine on its screen: display changes and frames logged, the core real.
class RecordingEngine final : public AppEngine, private EngineClock {
public:
    // Takes no Log of its own; the platform's log() supplies it. The platform is kept by reference
    // and must outlive the engine.
    RecordingEngine(FakePlatform& platform, EngineHost& host, bool fullscreen, int width, int height);
    ~RecordingEngine() override;

    ZTEngine& core() override { return core_; }
    // The log shows the mode asked for, not the one the display took: with fullscreenWidthFor
    // turning 1024 into 1152, the line still reads "1024x768 85".
    void OGLViewToFullscreen(int width, int height, int rate) override;
    void fullscreenToOGLView(const platform::WindowSpec& window) override;
    void setOGLView(const platform::WindowSpec& window) override;
    double getScreenWidth() const override { return screenWidth; }
    double getScreenHeight() const override { return screenHeight; }
    int getRefreshRate() override { return refreshRate; }
    void setSize(double x, double y) override;
    void setAutomatedRenderTimer(bool on) override;
    void setAutomatedHandelingTimer(bool on) override;
    void setClearBackgroundFlag(bool on) override;
    bool loadSpriteListFromFile(const std::string& path) override;
    void showStartupMessage(const std::string& text) override;
    void drawSprites() override;
    void swap() override;
    void finish() override;
    void presentLastFrame() override;
    void resetModelViewMatrix() override;
    void exit() override;
    bool hasWindow() const override { return window; }
    void centreWindow() override;
    void minimizeWindow() override;
    bool requestAttention() override;
    void cancelAttention() override;
    void closeWindow() override;
    std::optional<std::pair<int, int>> windowPosition() const override;

    // What hasWindow() answers; the display tests expect it to be false once the application has
    // gone to full screen.
    bool window = true;
    // The real screen, as opposed to the size given to setSize: the tests see setSize 800x600 even
    // after a 1024x768 mode was asked for.
    double screenWidth = 800, screenHeight = 600;
    // The rate the display reports, whatever was requested: the tests ask for 85 and still expect
    // timers of 0.016667 seconds, which is 1/60.
    int refreshRate = 60;
    std::pair<int, int> position{0, 0};
    // The width the display really takes for a full-screen request (default: the one asked).
    std::function<int(int requestedWidth)> fullscreenWidthFor;
    std::string shownMessage;  // the text sprite's name at the last drawSprites
    std::map<std::string, uint32_t> loadTick;  // scene path: the tick it was loaded at

private:
    // Private overrides, so the clock can be read only through an EngineClock reference, and
    // private inheritance lets only this class hand one out.
    uint32_t milliseconds() const override;
    uint32_t systemTicks() const override;

    FakePlatform& platform_;
    // Declared after platform_, so the reference is already bound when the core is built and is
    // still there while the core is destroyed.
    ZTEngine core_;
};

// Creation and destruction are logged too, which places the sound system's lifetime among the
// other calls. Playing an effect leaves no line, so exact log comparisons are not disturbed by it,
// while music and loading do leave one.
class RecordingSound final : public AppSound {
public:
    explicit RecordingSound(Log& log) : log_(log) { log_.add("sound.create"); }
    ~RecordingSound() override { log_.add("sound.destroyed"); }
    void playSound(const std::string&) override {}
    void playSound(const std::string&, double) override {}
    void playSound(const std::string&, double, double) override {}
    void playMusic(const std::string& name) override { log_.add("sound.playMusic " + name); }
    void stopMusic() override { log_.add("sound.stopMusic"); }
    void pauseMusic() override { log_.add("sound.pauseMusic"); }
    void unpauseMusic() override { log_.add("sound.unpauseMusic"); }
    void handleMusic() override;  // logged once for a run of calls
    short getMusicVolume() const override { return music; }
    void setMusicVolume(short v) override { music = v; }
    short getSoundVolume() const override { return effects; }
    void setSoundVolume(short v) override { effects = v; }
    void loadMusic(const std::string& f) override { log_.add("sound.loadMusic " + f); }
    void loadSound(const std::string& f) override { log_.add("sound.loadSound " + f); }
    void exit() override { log_.add("sound.exit"); }
    uint16_t getDeviceVolume() override;
    void setDeviceVolume(uint16_t v) override;

    // Plain storage behind the getters and setters: nothing is clamped or logged, so a value out
    // of range would be read back just as the application set it.
    short music = 150, effects = 150;
    uint16_t deviceVolume = 180;

private:
    // The destructor writes here as well, so the log has to outlive the sound system.
    Log& log_;
};

// requestVersion only logs; the answer is fetched by polling getVersionResult. With answerOnPoll
// at 3, two polls come back without the answer and the third has it.
class FakeTracker final : public TrackerVersionClient {
public:
    explicit FakeTracker(Log& log) : log_(log) {}
    void requestVersion(const std::string& product) override { log_.add("tracker.requestVersion " + product); }
    TrackerRecord getVersionResult(const std::string& product) override;

    int answerOnPoll = 1;  // the poll that first sees the answer (0: never)
    TrackerRecord answer;  // without "$PRODUCT", which every record holds
    int polls = 0;

private:
    Log& log_;
};

// The menu settings are kept as the stand-in keeps them.
class RecordingMenu final : public AbsentMenuController {
public:
    explicit RecordingMenu(Log& log) : log_(log) { log_.add("menu.create"); }
    ~RecordingMenu() override { log_.add("menu.destroyed"); }

    void setAppDelegate(GameApplication* app) override;
    void handle() override;
    void render() override { log_.add("menu.render"); }
    void updateKeys() override { log_.add("menu.updateKeys"); }
    void keyDown(const platform::Event& e) override { log_.add("menu.keyDown " + e.text); }
    // Runs onMouseDown from inside the call, which lets a test call back into the application
    // while it is still dispatching the event.
    void mouseDown(const platform::Event& e) override;
    // The application also calls this without an event: the switch back to the menus is expected
    // to leave "menu.mouseUp nil".
    void mouseUp(const platform::Event* e) override { log_.add(e ? "menu.mouseUp" : "menu.mouseUp nil"); }
    void mouseDragged(const platform::Event&) override { log_.add("menu.mouseDragged"); }
    void handleActiveEvent(bool on) override { log_.add("menu.handleActiveEvent " + std::to_string(on)); }
    void goToMenu(const std::string& scene) override { log_.add("menu.goToMenu " + scene); }
    PacketBytes handleUpdate() override;
    // Answers false for any reason given. The flag is not logged, so a test cannot tell its value
    // from the log.
    bool handleDisconnect(const OptionalText& reason, bool) override {
        log_.add("menu.handleDisconnect " + reason.value_or("nil"));
        return false;
    }

    // An absent value is logged as "-", which keeps it apart from an empty string, where nothing
    // follows the space. The same holds for the two setters below.
    void setNewVersion(const OptionalText& v) override { log_.add("menu.setNewVersion " + v.value_or("-")); }
    void setHighscoreURL(const OptionalText& v) override { log_.add("menu.setHighscoreURL " + v.value_or("-")); }
    void setNewVersionURL(const OptionalText& v) override { log_.add("menu.setNewVersionURL " + v.value_or("-")); }
    void fixPaperEdges() override { log_.add("menu.fixPaperEdges"); }
    void reloadCurrentMenu() override { log_.add("menu.reloadCurrentMenu"); }
    void setInputField(ZTEngineSprite* f, int32_t w) override;
    void setNameField(ZTEngineSprite* f) override { log_.add(f ? "menu.setNameField" : "menu.setNameField nil"); }
    TrackerVersionClient* getVesker() override { return tracker; }
    // Only logs: the tracker pointer stays set, so getVesker goes on returning it after the
    // release.
    void releaseVesker() override { log_.add("menu.releaseVesker"); }

    // Loading and saving leave a line and touch no file, so the log is the only trace of them.
    void loadHighscores() override { log_.add("menu.loadHighscores"); }
    void saveHighscores() override { log_.add("menu.saveHighscores"); }

    // Not owned. It stays null unless the factory or a test sets it.
    TrackerVersionClient* tracker = nullptr;
    GameApplication* app = nullptr;
    std::function<void()> onHandle, onMouseDown;  // run inside those calls
    PacketBytes update;                           // what handleUpdate answers

private:
    Log& log_;
};

// The engine's calls and the control settings as the stand-in has them.
class RecordingGame final : public AbsentGameController {
public:
    explicit RecordingGame(Log& log) : log_(log) { log_.add("game.create"); }
    ~RecordingGame() override { log_.add("game.destroyed"); }

    void setAppDelegate(GameApplication* a) override;
    void handle() override;
    void render() override { log_.add("game.render"); }
    void updateKeys() override { log_.add("game.updateKeys"); }
    // Keys are not expected here in play, where the keyboard is polled instead; the line makes
    // such a call visible if one is ever routed.
    void keyDown(const platform::Event&) override { log_.add("game.keyDown"); }
    void mouseDown(const platform::Event&) override { log_.add("game.mouseDown"); }
    void handleActiveEvent(bool on) override { log_.add("game.handleActiveEvent " + std::to_string(on)); }
    void goToMenu(const std::string& scene) override { log_.add("game.goToMenu " + scene); }
    ZTEngine::SpriteRef getOverlayList() override { return overlay; }

    bool isGameRunning() override { return running; }

    // Independent of which controller is current: the about test sets it without calling
    // changeDelegate, and the request for the credits then goes to this controller.
    bool running = false;
    // A test that puts a sprite here keeps a second reference, so that it can still read the dead
    // flag after the application has quit.
    ZTEngine::SpriteRef overlay;
    GameApplication* app = nullptr;
    std::function<void()> onHandle;

private:
    Log& log_;
};

// Ownership of both controllers goes to the application. The raw pointers kept here are null until
// the application asks for its controllers, and must not be followed after it has destroyed them.
class FakeControllers final : public ControllerFactory {
public:
    explicit FakeControllers(Log& log) : log_(log) {}
    std::unique_ptr<AppMenuController> createMenuController(ZTEngine& engine) override;
    std::unique_ptr<AppGameController> createGameController(ZTEngine& engine) override;

    RecordingMenu* menu = nullptr;
    RecordingGame* game = nullptr;
    TrackerVersionClient* tracker = nullptr;  // handed to the menu controller

private:
    Log& log_;
};

// Plays a host still waiting for someone: isHosting is true, isConnected is false and there is no
// opponent name or address. Whether it counts as online is a separate knob.
class FakeSession final : public AppNetworkSession {
public:
    explicit FakeSession(Log& log) : log_(log) {}
    ~FakeSession() override;

    bool isHosting() const override { return true; }
    bool isConnected() const override { return false; }
    bool isRecving() const override { return recving; }
    uint32_t getTimestamp() const override { return timestamp; }
    uint32_t getLinkLatency() const override { return 1; }
    uint32_t getMillsecondsSinceLastRecv() const override { return 0; }
    bool send(const std::vector<uint8_t>& packet, bool reliable) override;
    void setDisconnectReason(int32_t reason) override { log_.add("session.setDisconnectReason " + std::to_string(reason)); }
    void onDisconnect(const std::optional<std::string>& r) override { log_.add("session.onDisconnect " + r.value_or("nil")); }
    std::string getPlayerName() const override { return name; }
    std::optional<std::string> getOpponentName() const override { return std::nullopt; }
    std::optional<std::string> getOpponentAddress() const override { return std::nullopt; }
    bool lock() override { return true; }

    void setAppDelegate(GameApplication*) override { log_.add("session.setAppDelegate"); }
    void setPlayerName(const std::string& n) override;
    bool host() override;
    bool isOnline() const override { return online; }
    void recv() override;
    void setIdleSince(uint32_t s) override { log_.add("session.setIdleSince " + std::to_string(s)); }
    bool advertise() override;

    bool online = false;
    bool hostResult = true;
    bool recving = false;
    // Points at a bool owned by the test, because a released session can no longer be asked. That
    // bool must outlive the session; null means nobody is watching.
    bool* alive = nullptr;  // cleared when the session is released
    // Fixed unless a test changes it; advancing the platform clock does not move it.
    uint32_t timestamp = 4242;
    std::string name;
    std::function<void()> onRecv;  // runs while the pass delivers

private:
    Log& log_;
};

class FakeNetwork final : public NetworkServices {
public:
    explicit FakeNetwork(Log& log) : log_(log) {}
    bool isNetworkAvailable() override { return available; }
    std::unique_ptr<AppNetworkSession> createSession() override;

    // Only what isNetworkAvailable answers. The about test leaves it false and startNetworking
    // still succeeds.
    bool available = false;
    bool sessionsCanBeMade = true;
    // This and online repeat knobs of the session because the application makes the session
    // itself, so a test has none to set beforehand.
    bool hostResult = true;
    bool online = false;
    // Not owned, and replaced when another session is made; once the application lets go of the
    // session this pointer must not be used.
    FakeSession* session = nullptr;  // the last one made

private:
    Log& log_;
};

class FakePlatform final : public AppPlatform {
public:
    explicit FakePlatform(Log& log) : log_(log) {}

    uint32_t tickCount() override;
    uint64_t microseconds() override { return static_cast<uint64_t>(nowNanos / 1000); }
    // Whole milliseconds only, the rest is cut off. The cast to 32 bits makes the value start
    // again from zero after about 49.7 days of fake time.
    uint32_t milliseconds() override { return static_cast<uint32_t>(nowNanos / 1'000'000); }
    uint32_t localSeconds() override { return localSecondsAtZero + static_cast<uint32_t>(nowNanos / 1'000'000'000); }
    // Moves the clock instead of sleeping, so a loop that waits for a time limit costs no real
    // time: at 5 ms a call, one second takes 200 calls. With briefWaitNanos at 0 such a loop would
    // never end.
    void waitBriefly() override { nowNanos += briefWaitNanos; }

    std::string systemProductVersion() override { return productVersion; }
    uint64_t processorClockHz() override { return cpuHz; }
    bool isSecureEventInputEnabled() override { return secureInput; }
    std::optional<std::pair<int, int>> mainDisplaySize() override { return display; }
    // Both numbers must match: with the default modes 1024x768 is found but 1024x600 is not.
    bool hasDisplayMode(int width, int height) override { return modes.count({width, height}) != 0; }
    void initLibraries() override { log_.add("platform.initLibraries"); }

    // Nothing fires by itself as time moves on; a callback runs only when a test fires it or the
    // fake main loop does.
    TimerId addRepeatingTimer(double seconds, std::function<void()> fire) override;
    void cancelTimer(TimerId id) override;
    std::optional<platform::Event> takeOneEvent() override;
    void runMainLoop(const std::function<void(const platform::Event&)>& handler) override;
    void requestQuit() override;

    platform::KeyMap pollKeyMap() override;
    uint64_t windowExposures() override { return exposures; }
    std::pair<double, double> pointerLocation() override { return pointer; }
    void setCursorVisible(bool v) override { log_.add("platform.cursorVisible " + std::to_string(v)); }
    void setCursorHiddenUntilMouseMoves(bool h) override;
    void beep() override { log_.add("platform.beep"); }
    void report(const std::string& text) override { log_.add("platform.report " + text); }

    std::unique_ptr<AppEngine> initFullscreen(int width, int height, int rate, const std::string& projectPath,
                                              EngineHost& host, std::string& error) override;
    // The log line holds the size and the top-left corner, as in "800x600 at 283,84", and that is
    // where the window tests read the geometry the application chose.
    std::unique_ptr<AppEngine> initIntoOGLView(const platform::WindowSpec& window, const std::string& projectPath,
                                               EngineHost& host, std::string& error) override;
    std::unique_ptr<AppSound> createSoundSystem(const std::string& resourcesPath) override;

    // Test controls.
    void advanceSeconds(double s) { nowNanos += static_cast<int64_t>(s * 1e9); }
    void fireTimer(TimerId id);                 // once, now
    void fireTimers();                          // each timer once, in the order they were made
    std::vector<TimerId> timerIds() const;      // in the order they were made
    double timerInterval(TimerId id) const;
    // Only appends. An event stays queued until the application pumps it with sendEvent(nullptr)
    // or the main loop delivers it.
    void queue(const platform::Event& e) { events.push_back(e); }
    Log& log() { return log_; }

    // One hour in nanoseconds, the counter the clock readings are derived from. At the start
    // microseconds() gives 3,600,000,000, milliseconds() 3,600,000 and localSeconds()
    // 1,700,003,600.
    int64_t nowNanos = 3'600'000'000'000;
    int64_t briefWaitNanos = 5'000'000;
    uint32_t localSecondsAtZero = 1'700'000'000;
    std::string productVersion = "10.4.11";
    // Falls in the fastest processor class, from 901 MHz up, which is why the full-screen requests
    // in the tests ask for a rate of 85.
    uint64_t cpuHz = 2'000'000'000;
    bool secureInput = false;
    std::optional<std::pair<int, int>> display = std::make_pair(1920, 1080);
    uint64_t exposures = 0;  // windows uncovered so far
    std::set<std::pair<int, int>> modes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
    std::deque<platform::Event> events;
    platform::KeyMap keys{};
    std::pair<double, double> pointer{0, 0};
    bool engineCanBeMade = true;
    int engineRefreshRate = 60;
    // Set it before start-up. Once the engine exists, a change has to be made on the engine's own
    // function of the same name.
    std::function<int(int)> fullscreenWidthFor;  // handed to the engine made
    // The main loop: each turn delivers the queued events, then fires every timer once and
    // moves the clock on by one timer interval; `eachTurn` runs first. At most `mainLoopTurns`.
    std::function<void(int turn)> eachTurn;
    int mainLoopTurns = 3;
    bool quitRequested = false;

    // Neither pointer owns its object; the application received both through unique_ptr.
    RecordingEngine* engine = nullptr;
    RecordingSound* sound = nullptr;

private:
    struct Timer {
        double seconds;
        // Shared so that a firing can hold its own reference: a callback that cancels its own
        // timer would otherwise destroy the function while it is still running.
        std::shared_ptr<std::function<void()>> fire;
    };
    Log& log_;
    // Ids only rise and the map is sorted by them, so walking it gives the order of creation.
    // Numbers are not reused: with #1 and #2 cancelled, the next timer is #3.
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    std::function<void(const platform::Event&)> handler_;
};

// Events as the platform delivers them.
platform::Event mouseEvent(platform::EventKind kind, platform::MouseButton button = platform::MouseButton::Left);
// The key code and the typed text are given separately, and no modifiers means none held: Ctrl+Q
// is the code for Q, the text "q" and the Control modifier.
platform::Event keyEvent(int keyCode, std::string text = "", uint32_t modifiers = 0);
platform::Event plainEvent(platform::EventKind kind);

// The application object on the fakes, with its own preferences file.
struct AppRig {
    AppRig();
    GameApplication& app();          // made on first use, with the knobs as they are then
    void startUp();                  // launching, without the main loop
    int run();                       // the whole run: start-up, main loop, shutdown
    // This and the two accessors below follow pointers that are null until start-up has made the
    // objects, so call startUp() first.
    RecordingMenu& menu() { return *controllers.menu; }
    RecordingGame& game() { return *controllers.game; }
    RecordingEngine& engine() { return *platform.engine; }

    testing_support::TempDir dir;
    // Declared before the fakes that hold a reference to it, so it is built first and destroyed
    // after them, when late lines may still be written.
    Log log;
    FakePlatform platform{log};
    FakeControllers controllers{log};
    FakeNetwork network{log};
    FakeTracker tracker{log};
    platform::Preferences store;
    // Empty means that no fault is found.
    std::optional<std::string> installationFault;  // what the installation check finds
    // Declared last and therefore destroyed first, while the fakes, the preferences and the log it
    // works with still exist.
    std::unique_ptr<GameApplication> application;
};

}  // namespace app_test
