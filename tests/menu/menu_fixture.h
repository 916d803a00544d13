#pragma once
// The menu controller on a headless engine: a data folder with scene files written by the
// test, recording stand-ins for the application object, the gameplay controller, the display,
// the sound and the later menu screens, and helpers that point at and click sprites by name.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_scene_catalog.h"
#include "app/prefs/preference_keys.h"
#include "app/sound/recording_sound_sink.h"
#include "engine/ds_stream.h"
#include "engine/engine_services.h"
#include "engine/network_session.h"
#include "net/network_lobby.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "lib/markup/iml.h"
#include "platform/events.h"
#include "platform/key_map.h"
#include "support/engine_stand_ins.h"
#include "support/temp_dir.h"

namespace menu_test {

using namespace menu_scene;

// Counts frames; `onDraw` sees the scene as it is drawn.
struct RecordingDisplay final : MenuDisplay {
    // pointAt scales by these, so a test that changes them still hits the sprite it names.
    double width = 800, height = 600;
    int draws = 0, swaps = 0;
    std::function<void()> onDraw;

    // Counts before calling the hook, so onDraw reads draws as 1 during the first frame.
    void drawSprites() override {
        ++draws;
        if (onDraw) onDraw();
    }
    void swap() override { ++swaps; }
    double getScreenWidth() const override { return width; }
    double getScreenHeight() const override { return height; }
};

// Lower-case letters for the letter keys, digits for the number row, nothing for the rest.
struct FakeKeyCharacters final : KeyCharacters {
    // Just these eight codes give text; another code yields an empty string until a test adds it.
    // The entries for 10 and 33 are one character each but two bytes long in UTF-8, so length in
    // bytes is not length in characters.
    std::map<int32_t, std::string> characters = {
        {0, "a"}, {1, "s"}, {6, "z"}, {7, "x"}, {18, "1"}, {41, ";"}, {10, "\xC2\xA7"}, {33, "\xC3\xA9"},
    };
    std::string character(int32_t code) const override {
        const auto it = characters.find(code);
        return it == characters.end() ? "" : it->second;
    }
};

// The application object: logs its commands ("hide", "quit", "fullscreen:1", "resolution:1024",
// "save", "startNetworking:<name>", "stopNetworking", "saveSystemVolume", "deviceVolume:255",
// "cursor").
struct FakeApp final : MenuAppServices {
    std::vector<std::string> log;
    // The one stored state for window and full screen: getFullscreenFlag returns its opposite, so
    // the two cannot disagree.
    bool window = true;
    bool changeSysVol = false;
    bool extras = false;
    bool finished = false;
    int32_t resolution = 800;
    std::set<std::pair<int32_t, int32_t>> modes = {{640, 480}, {800, 600}, {1024, 768}};
    // Starts outside the screen, so the pointer rests on nothing visible until pointAt moves it.
    std::pair<double, double> pointer{-100, -100};
    std::array<bool, 128> keys{};
    std::function<void()> onCheckKeys;  // runs before each poll: press keys, advance the clock
    int checks = 0;
    uint16_t savedVolume = 100;
    // Plain pointers that FakeApp does not own. The fixture sets sound and game; session stays
    // null unless a test supplies one.
    SoundSink* sound = nullptr;
    MenuGameServices* game = nullptr;
    NetworkSession* session = nullptr;
    std::function<void()> onSave;
    std::function<void(bool)> onFullscreen;  // what the real one does after switching

    // prefs::ApplicationSettings
    void setExtrasUnlockedFlag(bool v) override { extras = v; }
    void setFinishedGameFlag(bool v) override { finished = v; }
    bool getExtrasUnlockedFlag() const override { return extras; }
    bool getFinishedGameFlag() const override { return finished; }
    bool getChangeSysVolFlag() const override { return changeSysVol; }
    bool getFullscreenFlag() const override { return !window; }
    int32_t getScreenResolution() const override { return resolution; }
    std::optional<std::pair<double, double>> getWindowOrigin() const override { return std::nullopt; }

    // MenuAppServices
    bool hasGameWindow() const override { return window; }
    // The state flips before the hook runs, so onFullscreen already sees the new mode through
    // hasGameWindow and getFullscreenFlag.
    void setFullscreenFlag(bool fullscreen) override {
        log.push_back(std::string("fullscreen:") + (fullscreen ? "1" : "0"));
        window = !fullscreen;
        if (onFullscreen) onFullscreen(fullscreen);
    }
    // Stores the width as given, without comparing it with modes; a caller that cares asks
    // checkFullscreenModeWidth first.
    void setScreenResolution(int32_t width) override {
        log.push_back("resolution:" + std::to_string(width));
        resolution = width;
    }
    // Width and height must match as a pair: 800 by 600 is found, 800 by 480 is not, though both
    // numbers occur in the set.
    bool checkFullscreenModeWidth(int32_t w, int32_t h) const override { return modes.count({w, h}) != 0; }
    std::pair<double, double> getPointerLocation() const override { return pointer; }
    void unhideCursor() override { log.push_back("cursor"); }
    void hide() override { log.push_back("hide"); }
    void requestQuit() override { log.push_back("quit"); }
    // The hook runs inside the poll, so a key it sets in keys is visible to the getKey calls that
    // follow. checks is raised first, which lets the hook act on the nth poll.
    void checkKeys() override {
        ++checks;
        if (onCheckKeys) onCheckKeys();
    }
    // The range test comes before the array access, so -1 or 128 reads as a key that is not
    // pressed instead of indexing outside the array.
    bool getKey(int32_t code) const override { return code >= 0 && code < 128 && keys[static_cast<size_t>(code)]; }
    void setChangeSysVolFlag(bool raised) override { changeSysVol = raised; }
    void saveSystemVolume() override { log.push_back("saveSystemVolume"); }
    uint16_t getSavedSystemVolume() const override { return savedVolume; }
    void setDeviceVolume(uint16_t v) override { log.push_back("deviceVolume:" + std::to_string(v)); }
    // The comma expression runs onSave for its effect and then yields true, so saving succeeds
    // with or without a hook.
    bool savePreferences() override {
        log.push_back("save");
        return onSave ? (onSave(), true) : true;
    }
    SoundSink* getSoundSystem() override { return sound; }
    MenuGameServices* getGameServices() override { return game; }
    NetworkSession* getNetworkSession() override { return session; }
    uint32_t getNetworkTimestamp() override { return 4242; }
    // Reports success but creates no session; getNetworkSession keeps returning whatever the test
    // stored.
    bool startNetworking(const std::string& name) override {
        log.push_back("startNetworking:" + name);
        return true;
    }
    void stopNetworking() override { log.push_back("stopNetworking"); }
    void changeDelegate(int32_t which) override { log.push_back("changeDelegate:" + std::to_string(which)); }
    std::string getBundleVersion() const override { return "1.2.3"; }

    // Networking's window requests, timers and clocks: "attention", "cancelAttention:<id>",
    // "timer:<seconds>".
    NetworkLobby* lobby = nullptr;
    bool active = true;
    // Raised before it is returned, so the first request gets id 1 and 0 is never handed out at
    // the start.
    int32_t attentionIds = 0;
    // These clocks stand still until a test changes them, and they are separate from the fixture's
    // FakeClock.
    uint32_t nowMs = 100000, nowSeconds = 1800000000;
    uint64_t nowUs = 0x1234567890ull;
    int delays = 0;
    std::function<void()> onDelay;
    std::vector<std::function<void()>> timers;
    NetworkLobby* getNetworkLobby() override { return lobby; }
    bool getActiveFlag() const override { return active; }
    int32_t requestUserAttention() override {
        log.push_back("attention");
        return ++attentionIds;
    }
    void cancelUserAttentionRequest(int32_t id) override { log.push_back("cancelAttention:" + std::to_string(id)); }
    // Nothing fires by itself: a test calls the stored function. The id is the list's size after
    // the insert, so the first timer is 1 and its callback is timers[0]. The log drops fractions,
    // so 0.5 seconds is written as "timer:0".
    TimerId addRepeatingTimer(double seconds, std::function<void()> fire) override {
        log.push_back("timer:" + std::to_string(static_cast<int>(seconds)));
        timers.push_back(std::move(fire));
        return timers.size();
    }
    uint32_t milliseconds() override { return nowMs; }
    uint64_t microseconds() override { return nowUs; }
    uint32_t localSeconds() override { return nowSeconds; }
    // Ignores the requested time and leaves nowMs alone. A test whose code waits for time to pass
    // has to advance the clock in onDelay.
    void delayPumpingIdle(uint32_t) override {
        ++delays;
        if (onDelay) onDelay();
    }

    // Compares whole entries, so "resolution" does not match "resolution:1024".
    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
};

// The gameplay controller: bindings start at the defaults; logs "resume", "pause",
// "goToMenu:<scene>", "exitGameTo:<scene>", "wait:<ticks>", "drawOverlay", "setKey:<action>:<code>".
struct FakeGame final : MenuGameServices {
    // Also steers the fixture: find and findTag search the overlay while this is true.
    bool running = false;
    ZTEngine::SpriteRef overlay;
    std::map<std::string, int32_t> keys;
    int32_t turn = 100, acc = 100;
    std::string weapon = "Pellets";
    std::vector<std::string> log;
    std::function<void()> onDrawOverlay;

    FakeGame() {
        // Filled from the same table the preferences use, so getKey knows each listed action from
        // the start.
        for (const auto& b : prefs::kKeyBindings) keys[b.action] = b.defaultCode;
    }
    // Turns a factor into a whole percentage, rounded and held between 10 and 100: 0.456 gives 46,
    // 0.05 gives 5 and is raised to 10, 1.5 gives 150 and is cut to 100.
    static int32_t percentOf(double factor) {
        return std::clamp(static_cast<int32_t>(std::lround(factor * 100)), 10, 100);
    }
    void setTurnSensitivity(double f) override { turn = percentOf(f); }
    void setAccSensitivity(double f) override { acc = percentOf(f); }
    int32_t getTurnSensitivity() const override { return turn; }
    int32_t getAccSensitivity() const override { return acc; }
    // Overwrites the action's code without looking for another action that has the same one, so
    // duplicates can exist here.
    void setKey(const std::string& action, int32_t code) override {
        keys[action] = code;
        log.push_back("setKey:" + action + ":" + std::to_string(code));
    }
    // An unknown action gives -1, and the lookup uses find so that asking does not add an entry.
    int32_t getKey(const std::string& action) const override {
        const auto it = keys.find(action);
        return it == keys.end() ? -1 : it->second;
    }
    bool isGameRunning() override { return running; }
    ZTEngine::SpriteRef getOverlayList() override { return overlay; }
    void setOverlayList(ZTEngine::SpriteRef head) override { overlay = std::move(head); }
    // The entry is logged first, so the hook already finds "drawOverlay" in the log.
    void drawOverlay() override {
        log.push_back("drawOverlay");
        if (onDrawOverlay) onDrawOverlay();
    }
    std::string getWeaponName() const override { return weapon; }
    void resume() override { log.push_back("resume"); }
    void pause() override { log.push_back("pause"); }
    void goToMenu(const std::string& scene) override { log.push_back("goToMenu:" + scene); }
    void exitGameTo(const std::string& scene) override { log.push_back("exitGameTo:" + scene); }
    void wait(int32_t ticks) override { log.push_back("wait:" + std::to_string(ticks)); }
    int32_t lastSaveSlot = -1;
    int32_t getLastSaveSlot() const override { return lastSaveSlot; }

    // Starting games and the in-game menus: "loadNewGame", "setGameName:<name>|nil", "setHardMode:1",
    // "loadGameFromFile:2", "saveGameToFile:2", "preCustomGameLevel:<file>", "load2PGameVs:1:3:<level>",
    // "startGame", "tryAgain", "loadHintMessage", "setWeaponColor:2", "setWeaponType:3",
    // "adjustOverlay", "submitHighscoreName:<name>|<p2>|<address>", "goTo2PAftermath", "checkGameTime".
    bool saveSucceeds = true;
    bool hardMode = false;
    int32_t gameSeconds = 0, gamePercent = 0, gameBullets = 0, gameDeaths = 0, gameStars = 0;
    int32_t statBullets = 0, statKills = 0, statLargestScore = 0;
    std::function<void()> onStartGame;
    void loadNewGame() override { log.push_back("loadNewGame"); }
    void loadTutorialGame() override { log.push_back("loadTutorialGame"); }
    // A missing name is written as "nil", which tells it apart from an empty one.
    void setGameName(const std::optional<std::string>& name) override { log.push_back("setGameName:" + name.value_or("nil")); }
    void setHardMode(bool hard) override {
        hardMode = hard;
        log.push_back(std::string("setHardMode:") + (hard ? "1" : "0"));
    }
    void loadGameFromFile(int32_t slot) override { log.push_back("loadGameFromFile:" + std::to_string(slot)); }
    // The attempt is logged even when saveSucceeds is false, so a test of the failure path can
    // still check the slot.
    bool saveGameToFile(int32_t slot) override {
        log.push_back("saveGameToFile:" + std::to_string(slot));
        return saveSucceeds;
    }
    // The folder is added after "@" only if there is one: file "a" gives "preCustomGameLevel:a",
    // with folder "b" it gives "preCustomGameLevel:a@b".
    void preCustomGameLevel(const std::string& file, const std::string& folder) override {
        log.push_back("preCustomGameLevel:" + file + (folder.empty() ? "" : "@" + folder));
    }
    void load2PGameVs(bool vs, int32_t minutes, const std::string& level) override {
        log.push_back(std::string("load2PGameVs:") + (vs ? "1" : "0") + ":" + std::to_string(minutes) + ":" + level);
    }
    // Network play: "load2PGameVs:1:3:<level>:<seed>", "handlePacket:<kind>:<sync on>",
    // "handleGameStats:1:2:3:4", "handleDisconnect:<text>|nil".
    std::function<bool()> syncOn;  // what handlePacket sees of the engine's synchronisation
    // The seed goes last, so this overload's entry has one field more than that of the overload
    // without a seed.
    void load2PGameVs(bool vs, int32_t minutes, const std::string& level, uint32_t seed) override {
        log.push_back(std::string("load2PGameVs:") + (vs ? "1" : "0") + ":" + std::to_string(minutes) + ":" + level +
                      ":" + std::to_string(seed));
    }
    // The kind is read from the packet's fourth byte. A null packet or one shorter than four bytes
    // is logged as -1 and never indexed. The sync flag is sampled during the call, since the
    // engine's state may differ afterwards, and the packet is returned as it came.
    PacketBytes handlePacket(const PacketBytes& packet) override {
        const int kind = packet && packet->size() >= 4 ? (*packet)[3] : -1;
        log.push_back("handlePacket:" + std::to_string(kind) + ":" + (syncOn && syncOn() ? "1" : "0"));
        return packet;
    }
    void handleGameStats(int32_t score, int32_t shots, int32_t hits, int32_t pickups) override {
        log.push_back("handleGameStats:" + std::to_string(score) + ":" + std::to_string(shots) + ":" +
                      std::to_string(hits) + ":" + std::to_string(pickups));
    }
    // Reports the disconnect as handled; the second argument is not recorded.
    bool handleDisconnect(const std::optional<std::string>& reason, bool) override {
        log.push_back("handleDisconnect:" + reason.value_or("nil"));
        return true;
    }
    // The hook runs inside the call, so a test can change the game's state before the controller
    // gets control back.
    void startGame() override {
        log.push_back("startGame");
        if (onStartGame) onStartGame();
    }
    void tryAgain() override { log.push_back("tryAgain"); }
    void loadHintMessage() override { log.push_back("loadHintMessage"); }
    void setWeaponColor(int32_t c) override { log.push_back("setWeaponColor:" + std::to_string(c)); }
    void setWeaponType(int32_t t) override { log.push_back("setWeaponType:" + std::to_string(t)); }
    void adjustOverlay() override { log.push_back("adjustOverlay"); }
    void submitHighscoreName(const std::string& a, const std::string& b, const std::string& c) override {
        log.push_back("submitHighscoreName:" + a + "|" + b + "|" + c);
    }
    void goTo2PAftermath() override { log.push_back("goTo2PAftermath"); }
    void checkGameTime() override { log.push_back("checkGameTime"); }
    bool isHardMode() const override { return hardMode; }
    int32_t getGameSeconds() const override { return gameSeconds; }
    int32_t getGamePercent() const override { return gamePercent; }
    int32_t getGameBullets() const override { return gameBullets; }
    int32_t getGameDeaths() const override { return gameDeaths; }
    int32_t getStatBullets() const override { return statBullets; }
    int32_t getStatKills() const override { return statKills; }
    int32_t getStatLargestScore() const override { return statLargestScore; }
    int32_t getGameStars() const override { return gameStars; }

    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
};

// Every later screen at once, logging each call ("setUpGameList", "caption:<caption>", ...).
struct RecordingScreens final : MenuListScreens, MenuHighscoreScreens, MenuNetworkScreens, MenuGameActions {
    // One log for the four interfaces, so the order of calls across different screens can be
    // checked too.
    std::vector<std::string> log;
    bool playerReady = false;
    bool timeoutOnNetworkRequest = false;  // the highscore requests leave for "NetTimeout"
    MenuDelegate* menu = nullptr;

    // The same object fills the four places. They hold pointers to it, so it has to outlive the
    // controller's use of them.
    MenuExtensions all() { return {this, this, this, this}; }
    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }

    void setUpGameList() override { log.push_back("setUpGameList"); }
    void setUpCustomLevelList() override { log.push_back("setUpCustomLevelList"); }
    void scrollToLastSaveSlot() override { log.push_back("scrollToLastSaveSlot"); }
    int32_t getNumberOfSavedGames() const override { return 0; }
    int32_t getSavedGamePercent(int32_t) const override { return 0; }
    int32_t getCustomLevels() const override { return 0; }
    const CustomLevelEntry* getCustomLevel(int32_t) const override { return nullptr; }
    int32_t getCustomListOffset() const override { return customListOffset; }
    void setCustomListOffset(int32_t offset) override { customListOffset = offset; }
    // Kept as a plain value with no range check, and changes to it are not logged.
    int32_t customListOffset = 0;

    void setUpHighscores() override { log.push_back("setUpHighscores"); }
    void getNetworkHighscores() override { request("getNetworkHighscores"); }
    void getNetworkTimes() override { request("getNetworkTimes"); }
    void clearHighscores() override { log.push_back("clearHighscores"); }
    void loadHighscores() override { log.push_back("loadHighscores"); }
    void saveHighscores() override { log.push_back("saveHighscores"); }
    void prefetchNetworkHighscores() override { log.push_back("prefetch"); }
    TrackerVersionClient* getVesker() override { return nullptr; }
    void releaseVesker() override { log.push_back("releaseVesker"); }
    // With the timeout flag set, this calls back into the controller while its own request is
    // still running, so the scene changes in the middle of that call. The entry is logged before
    // that, and without a menu pointer nothing more happens.
    void request(const std::string& what) {
        log.push_back(what);
        if (timeoutOnNetworkRequest && menu) menu->goToMenu("NetTimeout");
    }

    void forgetLobbySprites() override { log.push_back("forgetLobbySprites"); }
    // Clears the flag without a log entry, unlike setPlayerIsReady, so a test has to look at
    // playerReady itself.
    void resetReadyStates() override { playerReady = false; }
    void setUpNetworkLobby() override { log.push_back("setUpNetworkLobby"); }
    void setUpNetworkSetup() override { log.push_back("setUpNetworkSetup"); }
    bool getPlayerIsReady() const override { return playerReady; }
    void setPlayerIsReady(bool ready) override {
        playerReady = ready;
        log.push_back(std::string("setPlayerIsReady:") + (ready ? "1" : "0"));
    }
    bool handleSetupAndMatch() override { return false; }
    void watchInvitation() override { log.push_back("watchInvitation"); }
    // Claims just sprites named "row"; a test names a sprite that way to stand for a lobby row,
    // and any other name is reported as not handled.
    bool clickLobbyRow(ZTEngineSprite& s) override {
        if (s.getName() != "row") return false;
        log.push_back("lobbyRow");
        return true;
    }
    void cancelInvitation() override { log.push_back("cancelInvitation"); }
    void refuseInvitation(const std::string& reason) override { log.push_back("refuseInvitation:" + reason); }
    PacketBytes handlePacket(const PacketBytes&) override { return nullptr; }
    void handleConnect(bool) override {}
    bool handleDisconnect(const OptionalText&, bool) override { return false; }
    void handleOnline() override {}
    void handleOffline() override {}
    void handleResults() override { log.push_back("handleResults"); }
    void handleMessage() override {}
    void handleProbe(uint32_t) override {}
    void handleInvite(const NetworkAddress&, const OptionalText&, const OptionalText&) override {}
    void handleCancel(const NetworkAddress&, const OptionalText&, const OptionalText&) override {}
    void handleRefuse(const NetworkAddress&, const OptionalText&) override {}
    void handlePing(uint32_t, const std::string&, const NetworkAddress&) override {}

    // Accepts whatever caption arrives, so the log shows which captions the controller passed on
    // instead of acting on them itself.
    bool dispatchCaption(const std::string& caption, ZTEngineSprite&, const ZTEngineSprite&) override {
        log.push_back("caption:" + caption);
        return true;
    }
    void clickEnter() override { log.push_back("enter"); }
};

// One sprite of a scene written by a test. Text sprites measure half their height per
// character; sprites without a position are laid out one under the other.
inline platform::Event eventOf(platform::EventKind kind, int keyCode = -1) {
    // Sets just the kind and key code. Mouse events carry no position from here; the pointer comes
    // from FakeApp.
    platform::Event e;
    e.kind = kind;
    e.keyCode = keyCode;
    return e;
}

// A marker compared for exact equality, on x and y separately, so a sprite can fix one axis and
// leave the other to writeScene.
inline constexpr double kAuto = -1e9;  // laid out by writeScene
// An aggregate whose helpers below fill the leading members by position: name, type, extra2,
// solid, x, y, w, h. Moving or inserting a member there changes what those helpers set, often
// without a compile error.
struct SceneSprite {
    std::string name;
    int32_t type = 1;
    int32_t extra2 = kTagButton;
    int32_t solid = kSolidText;
    double x = kAuto, y = kAuto, w = 0, h = 20;
    int32_t layer = 3;
    int32_t extra1 = kNormalFont;
    double alpha = 1;
};

inline SceneSprite button(const std::string& caption) { return {caption}; }
// Tag 0 replaces the default kTagButton, which a bare name would otherwise get.
inline SceneSprite label(const std::string& name, int32_t tag = 0) { return {name, 1, tag}; }
inline constexpr int32_t kImageType = 200;
// Sets solid to 0 in place of kSolidText and gives a real width, as an image has no text to
// measure.
inline SceneSprite image(const std::string& name, int32_t extra2 = kTagButton) {
    return {name, kImageType, extra2, 0, kAuto, kAuto, 40, 40};
}
inline SceneSprite checkBox(const std::string& name) { return {name, kEmptyBoxType, 0, 0, kAuto, kAuto, 20, 20}; }

// Members are destroyed in reverse order, so menu goes before the screens, game, app, display and
// engine it was given. Keep it declared after them.
struct MenuFixture {
    testing_support::TempDir data;
    FakeClock clock;
    ZTEngine engine{clock};
    std::shared_ptr<FixedFonts> fonts = std::make_shared<FixedFonts>();
    RecordingDisplay display;
    RecordingSoundSink sound;
    FakeApp app;
    FakeGame game;
    RecordingScreens screens;
    MenuDelegate menu{engine};
    std::vector<std::vector<std::string>> opened;  // programs the markup library started

    MenuFixture() {
        ImlHost host;
        // Records the command line and reports success without starting anything, so a web link
        // shows up as one entry in opened.
        host.startProgram = [this](const std::vector<std::string>& argv) {
            opened.push_back(argv);
            return true;
        };
        // The host is global to the markup library and its closure holds this fixture's address,
        // so two fixtures alive together would share the one set last.
        Iml_SetHost(host);
        engine.setFonts(fonts);
        engine.setPath(data.path().string());
        std::filesystem::create_directories(data.path() / "Scenes");
        addSquareSpriteTypes(engine, 300);
        sound.setMusicVolume(150);
        sound.setSoundVolume(150);
        app.sound = &sound;
        app.game = &game;
        screens.menu = &menu;
        menu.setAppServices(&app);
        menu.setDisplay(&display);
        menu.setExtensions(screens.all());
        menu.setKeyCharacters(std::make_unique<FakeKeyCharacters>());
    }
    // Puts the default host back, since the closure set in the constructor would otherwise point
    // at a destroyed fixture.
    ~MenuFixture() { Iml_SetHost(Iml_DefaultHost()); }
    // A copy would keep pointers to the first fixture's sound, game and menu, and its destructor
    // would reset the global host early.
    MenuFixture(const MenuFixture&) = delete;
    MenuFixture& operator=(const MenuFixture&) = delete;

    // Writes "Scenes/<name>.ZTScene" (or the given relative path) into the data folder.
    void writeScene(const std::string& name, const std::vector<SceneSprite>& sprites) {
        DSStream stream;
        // The next free y for sprites without one. A text 20 high, an image 40 high and another
        // text land at 40, 70 and 120.
        double row = 40;
        for (const SceneSprite& s : sprites) {
            SpriteListRecord r;
            r.name = s.name;
            r.spriteType = s.type;
            r.solidState = s.solid;
            r.x = s.x != kAuto ? s.x : 100;
            r.y = s.y != kAuto ? s.y : row;
            // Steps by at least 30, so low sprites do not overlap. A sprite with its own y leaves
            // the row where it is.
            if (s.y == kAuto) row += std::max(s.h, 20.0) + 10;
            r.width = s.w;
            r.height = s.h;
            r.layer = s.layer;
            r.extra1 = s.extra1;
            r.extra2 = s.extra2;
            r.alpha = s.alpha;
            r.red = r.green = r.blue = 0;  // ink
            r.writeTo(stream);
        }
        // The marker closes the list after the last record; with no sprites it is the whole file.
        stream.packNSString(kSceneEndMarker);
        // A name with a slash is taken as a path inside the data folder, any other goes through
        // scenePath. A failed assertion marks the test as failed but returns only from this
        // function, so the caller runs on.
        ASSERT_TRUE(stream.writeToFile(data.file(name.find('/') == std::string::npos ? scenePath(name) : name)));
    }

    // A scene shown over a running game: written, loaded into the gameplay controller's overlay;
    // the engine's list stays the world.
    void showInGameMenu(const std::string& name, const std::vector<SceneSprite>& sprites) {
        writeScene(name, sprites);
        // The engine loads into its own list, so the world is taken out first, the scene is loaded
        // into the empty place, and the second swap puts the world back and yields the loaded list
        // as the overlay.
        auto world = engine.setSpriteList(nullptr);
        engine.loadSpriteListFromFile(data.file(scenePath(name)));
        game.overlay = engine.setSpriteList(world);
        // From here on find, findTag and click work on the overlay.
        game.running = true;
    }

    // A sprite by name: in the overlay while a game runs, else in the engine's list.
    ZTEngineSprite* find(const std::string& name) {
        if (!game.running) return engine.getSpriteWithName(name);
        // The engine searches its own list, so the overlay is lent to it for the lookup. Without
        // the swap back, the menu would stay in place of the world.
        auto world = engine.setSpriteList(game.overlay);
        ZTEngineSprite* s = engine.getSpriteWithName(name);
        game.overlay = engine.setSpriteList(world);
        return s;
    }
    // The same lookup by extra2, which still finds a label after its name has been replaced by its
    // text.
    ZTEngineSprite* findTag(int32_t tag) {
        if (!game.running) return engine.getSpriteWithExtra2(tag);
        auto world = engine.setSpriteList(game.overlay);
        ZTEngineSprite* s = engine.getSpriteWithExtra2(tag);
        game.overlay = engine.setSpriteList(world);
        return s;
    }

    // The pointer, in screen pixels, on the middle of the sprite.
    void pointAt(const ZTEngineSprite& s) {
        // Scales the sprite's middle from scene units to screen pixels. With a scene 640 wide and
        // a display 800 wide, a sprite at x 100 and 40 wide has its middle at 120, which becomes
        // 120 * 800 / 640 = 150.
        app.pointer = {(s.getPositionX() + s.getSizeX() / 2) * display.width / engine.getSizeX(),
                       (s.getPositionY() + s.getSizeY() / 2) * display.height / engine.getSizeY()};
    }
    // Sends both halves of a click with the pointer unmoved. mouseUp takes a pointer, so the event
    // needs a named local that lives through the call.
    void press() {
        menu.mouseDown(eventOf(platform::EventKind::MouseDown));
        const platform::Event up = eventOf(platform::EventKind::MouseUp);
        menu.mouseUp(&up);
    }
    // Points at the sprite and clicks; false when the scene has no such sprite.
    bool click(const std::string& name) {
        // The sprite is not touched after press, because the click may replace the scene it
        // belongs to. True means the click was sent, not that it had an effect.
        ZTEngineSprite* s = find(name);
        if (!s) return false;
        pointAt(*s);
        press();
        return true;
    }
    // goToMenu with a fresh record of what happened.
    void show(const std::string& name) {
        menu.goToMenu(name);
        clearLogs();
    }
    // Empties the logs and sound requests but leaves counters such as draws and checks, the opened
    // list and the stored state as they are.
    void clearLogs() {
        sound.requests.clear();
        app.log.clear();
        game.log.clear();
        screens.log.clear();
    }

    // Compares exactly, so the color must have been set to 0.7 itself. Alpha is not looked at, and
    // a null sprite is not grey.
    static bool isGreyed(const ZTEngineSprite* s) {
        return s && s->getColorRed() == 0.7 && s->getColorGreen() == 0.7 && s->getColorBlue() == 0.7;
    }
    // Unlike isGreyed this includes alpha, so a black sprite that is half faded is not normal.
    static bool isNormal(const ZTEngineSprite* s) {
        return s && s->getColorRed() == 0 && s->getColorGreen() == 0 && s->getColorBlue() == 0 && s->getColorAlpha() == 1;
    }
    // Gives 0 both for a null sprite and for one without a master sprite, so a test can compare
    // types without checking for null first.
    static int32_t typeOf(const ZTEngineSprite* s) { return s && s->getMasterSprite() ? s->getMasterSprite()->getNumber() : 0; }
    std::vector<std::string> sounds() const { return sound.soundNames(); }
};

}  // namespace menu_test
