#pragma once
// The gameplay controller on a headless engine: a clock moved by hand, blank sprite types and
// scripts numbered as the game uses them, recording stand-ins for the application object and
// the menus, and the engine's host answering with the controller.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/sound/recording_sound_sink.h"
#include "engine/engine_host.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "game/game_services.h"
#include "platform/preferences.h"
#include "support/engine_stand_ins.h"
#include "support/temp_dir.h"

namespace game_test {

// The application object: one clock for engine milliseconds and system ticks.
struct FakeGameApp final : GameAppServices {
    FakeClock& clock;
    RecordingSoundSink sound;
    SoundSink* soundOverride = nullptr;  // answers in place of `sound` when set
    ZTEngine* engine = nullptr;
    NetworkSession* net = nullptr;
    std::set<int32_t> keys;
    std::vector<std::string> log;       // "event", "cursor", "delegate 1", "draw", "swap", ...
    bool quitting = false;
    bool window = true;
    bool active = true;
    bool finished = false;
    std::string resources;
    std::function<void()> onEvent;      // runs inside each pump round
    std::function<void()> onDraw;       // runs inside each drawSprites
    uint32_t msPerBriefWait = 1000 / 60;  // each brief wait moves the clock one system tick
    std::map<TimerId, std::function<void()>> timers;
    TimerId nextTimer = 1;

    explicit FakeGameApp(FakeClock& c) : clock(c) {}

    ZTEngine* getSpriteEngine() override { return engine; }
    SoundSink* getSoundSystem() override { return soundOverride ? soundOverride : &sound; }
    NetworkSession* getNetworkSession() override { return net; }
    bool hostAgain() override { log.push_back("host"); return true; }
    void stopNetworking() override { log.push_back("stopNetworking"); }
    uint32_t getNetworkTimestamp() override { return clock.ms; }
    bool getKey(int32_t code) const override { return keys.count(code) != 0; }
    void sendEvent() override {
        log.push_back("event");
        if (onEvent) onEvent();
    }
    void waitBriefly() override { advanceMs(msPerBriefWait); }
    uint32_t tickCount() override { return clock.ticks; }
    uint64_t microseconds() override { return static_cast<uint64_t>(clock.ms) * 1000; }
    bool isQuitting() const override { return quitting; }
    bool hasGameWindow() const override { return window; }
    bool getActiveFlag() const override { return active; }
    void hideCursorUntilMouseMoves() override { log.push_back("cursor"); }
    void unhideCursor() override { log.push_back("unhideCursor"); }
    void drawSprites() override {
        log.push_back("draw");
        if (onDraw) onDraw();
    }
    void swap() override { log.push_back("swap"); }
    void changeDelegate(int32_t which) override { log.push_back("delegate " + std::to_string(which)); }
    TimerId addRepeatingTimer(double, std::function<void()> fire) override {
        timers[nextTimer] = std::move(fire);
        return nextTimer++;
    }
    void cancelTimer(TimerId id) override { timers.erase(id); }
    bool playCurrent = true;
    bool isPlayCurrent() const override { return playCurrent; }
    bool extrasUnlocked = false;
    bool getExtrasUnlockedFlag() const override { return extrasUnlocked; }
    void setExtrasUnlockedFlag(bool on) override { extrasUnlocked = on; }
    bool getFinishedGameFlag() const override { return finished; }
    void setFinishedGameFlag(bool on) override { finished = on; }
    std::string getResourcesPath() const override { return resources; }
    platform::Preferences& getPreferences() override { return *preferences; }
    platform::Preferences* preferences = nullptr;  // the fixture's store

    // Milliseconds and system ticks move together.
    void advanceMs(uint32_t ms) {
        clock.ms += ms;
        clock.ticks = static_cast<uint32_t>(static_cast<uint64_t>(clock.ms) * 60 / 1000);
    }
    int count(const std::string& entry) const {
        int n = 0;
        for (const std::string& e : log) n += e == entry ? 1 : 0;
        return n;
    }
};

// The menus: every call logged ("goToMenu CustomTimeOutMessage", "fixPaperEdges", ...).
struct FakeGameMenu final : GameMenuServices {
    std::vector<std::string> log;
    int32_t highscoreId = 0;
    int32_t p1Wins = 0, p2Wins = 0, minutes = 4;
    bool muteMusic = false;
    int32_t netRank = 0;                                   // what rankNetTime answers
    std::function<void(const std::string&)> onGoToMenu;   // shows the scene, where a test needs it

    void goToMenu(const std::string& scene) override {
        log.push_back("goToMenu " + scene);
        if (onGoToMenu) onGoToMenu(scene);
    }
    void reloadCurrentMenu() override { log.push_back("reloadCurrentMenu"); }
    void fixPaperEdges() override { log.push_back("fixPaperEdges"); }
    void setNameField(ZTEngineSprite* f) override { log.push_back(f ? "setNameField" : "setNameField nil"); }
    void setInputField(ZTEngineSprite* f, int32_t) override { log.push_back(f ? "setInputField" : "setInputField nil"); }
    void setKeysHeldFlag() override { log.push_back("setKeysHeldFlag"); }
    void setGameRotation(double) override { log.push_back("setGameRotation"); }
    void render() override { log.push_back("render"); }
    bool getMuteMusicInMenusFlag() const override { return muteMusic; }
    void setMenuKeyFromBinding() override { log.push_back("setMenuKeyFromBinding"); }
    std::string getKeyName(int32_t code) const override { return "key" + std::to_string(code); }
    void unlockBestiary(int32_t pages) override { log.push_back("unlockBestiary " + std::to_string(pages)); }
    void setUpGameList() override { log.push_back("setUpGameList"); }
    void scrollToLastSaveSlot() override { log.push_back("scrollToLastSaveSlot"); }
    int32_t registerHighscore(int32_t score, const std::string& level) override {
        log.push_back("registerHighscore " + std::to_string(score) + " " + level);
        return highscoreId;
    }
    void update2PlayerOverlay(const std::string& a, const std::string& b, const std::string& c, int32_t id) override {
        log.push_back("update2PlayerOverlay " + a + "|" + b + "|" + c + "|" + std::to_string(id));
    }
    int32_t rankNetTime(int32_t seconds) override {
        log.push_back("rankNetTime " + std::to_string(seconds));
        return netRank;
    }
    int32_t getPlayer1Wins() const override { return p1Wins; }
    void setPlayer1Wins(int32_t w) override { p1Wins = w; }
    int32_t getPlayer2Wins() const override { return p2Wins; }
    void setPlayer2Wins(int32_t w) override { p2Wins = w; }
    int32_t getMatchMinutes() const override { return minutes; }
    void setUpNetworkAftermath() override { log.push_back("setUpNetworkAftermath"); }
    void setUpNetworkPause() override { log.push_back("setUpNetworkPause"); }
};

// Blank sprite types 1 … 300 (120 × 120, pivot at the centre) and empty scripts 1 … 120.
inline void addBlankProject(ZTEngine& engine, int32_t types = 300, int32_t scripts = 120) {
    for (int32_t i = 1; i <= types; ++i) engine.addMasterSprite(std::make_shared<ZTEngineMasterSprite>(&engine));
    for (int32_t i = 1; i <= scripts; ++i) engine.addScript(std::make_shared<ZTEngineScript>());
    engine.getScriptNumber(1)->setName("[Not scripted]");
}

// The blank project above, or the types and scripts of a project.
class GameFixture : public ::testing::Test {
protected:
    static constexpr int32_t kTypes = 300;
    static constexpr int32_t kScripts = 120;

    testing_support::TempDir dir;
    platform::Preferences preferences{dir.file("preferences.plist")};
    FakeClock clock;
    ClockHost host{clock};
    SeededRand rand;
    ZTEngine engine{clock, &host};
    FakeGameApp app{clock};
    FakeGameMenu menu;
    GameDelegate game{engine};

    GameFixture() : GameFixture(std::string()) {}
    // With a project file, its sprite types and scripts in place of the blank ones.
    explicit GameFixture(const std::string& project) {
        clock.ms = 100'000;
        app.advanceMs(0);
        engine.setRandSource(&rand);
        if (!project.empty()) {
            EXPECT_TRUE(engine.loadProject(project));
        } else {
            addBlankProject(engine, kTypes, kScripts);
        }
        engine.setScreenRefreshRate(85);
        app.engine = &engine;
        app.preferences = &preferences;
        app.resources = dir.file("resources");
        host.game = &game;
        game.setAppServices(&app);
        game.setMenuServices(&menu);
        engine.spriteHandelingCounterReset();
    }

    ZTEngine::SpriteRef sprite(int32_t type, double centreX, double centreY) {
        ZTEngine::SpriteRef s = engine.newSprite(type, 0, 0);
        s->setCenterPositionX(centreX, centreY);
        return s;
    }

    // A running solo game with player 1's ship centred at (x, y) and a healthy shield.
    void runningSolo(double x = 400, double y = 300) {
        game.Player = sprite(27, x, y);
        game.p1Data.PlayerSprite = game.Player;
        game.p1Data.playerShield = 100;
        game.p2Data.playerShield = 100;
        game.gameRunningFlag = true;
        game.lastGameSecondTick = engine.getZTTicks();
        game.matchLastSecondTicks = engine.getZTTicks();
    }

    // Moves every clock by `ms` and runs one frame step.
    void frame(uint32_t ms) {
        app.advanceMs(ms);
        game.handle();
    }

    // Frame steps at `rate` Hz until the engine clock has moved `ticks` on.
    void runTicks(int32_t ticks, int32_t rate = 85) {
        engine.setScreenRefreshRate(rate);
        const int32_t end = engine.getZTTicks() + ticks;
        uint64_t elapsedMicros = 0;
        while (engine.getZTTicks() < end) {
            const uint64_t before = elapsedMicros / 1000;
            elapsedMicros += 1'000'000 / static_cast<uint64_t>(rate);
            frame(static_cast<uint32_t>(elapsedMicros / 1000 - before));
        }
    }

    std::vector<std::string> sounds() const { return app.sound.soundNames(); }
};

}  // namespace game_test
