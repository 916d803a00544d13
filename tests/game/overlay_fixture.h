#pragma once
// The overlay and in-game menus' fixture: the gameplay controller on a headless engine, a data folder with scene files written by the
// test, sprite types 1 … 300, and recording stand-ins for the application object, the menus,
// the sound and the network session.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/sound/recording_sound_sink.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "overlay_rig.h"
#include "platform/preferences.h"
#include "support/engine_stand_ins.h"
#include "support/temp_dir.h"

namespace overlay_test {

// The application object: logs "changeDelegate:<n>", "hostAgain", "stopNetworking",
// "cancelTimer", "unhideCursor".
struct FakeGameApp final : GameAppServices {
    std::vector<std::string> log;
    ZTEngine* engine = nullptr;
    SoundSink* sound = nullptr;
    NetworkSession* session = nullptr;
    uint32_t timestamp = 5000;

    ZTEngine* getSpriteEngine() override { return engine; }
    SoundSink* getSoundSystem() override { return sound; }
    NetworkSession* getNetworkSession() override { return session; }
    bool hostAgain() override { return log.push_back("hostAgain"), true; }
    void stopNetworking() override { log.push_back("stopNetworking"); }
    uint32_t getNetworkTimestamp() override { return timestamp; }
    bool getKey(int32_t) const override { return false; }
    void sendEvent() override {}
    void waitBriefly() override {}
    uint32_t tickCount() override { return 0; }
    bool isQuitting() const override { return false; }
    bool hasGameWindow() const override { return true; }
    bool getActiveFlag() const override { return true; }
    void hideCursorUntilMouseMoves() override {}
    void unhideCursor() override { log.push_back("unhideCursor"); }
    void drawSprites() override {}
    void swap() override {}
    void changeDelegate(int32_t which) override { log.push_back("changeDelegate:" + std::to_string(which)); }
    TimerId addRepeatingTimer(double, std::function<void()>) override { return 1; }
    void cancelTimer(TimerId) override { log.push_back("cancelTimer"); }
    bool getFinishedGameFlag() const override { return false; }
    void setFinishedGameFlag(bool) override {}
    std::string getResourcesPath() const override { return {}; }
    bool extrasUnlocked = false;
    bool getExtrasUnlockedFlag() const override { return extrasUnlocked; }
    void setExtrasUnlockedFlag(bool on) override { extrasUnlocked = on; }
    uint64_t microseconds() override { return 0; }
    platform::Preferences& getPreferences() override { return preferences; }
    platform::Preferences preferences{"preferences.plist"};  // never synchronised here

    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
};

// The menus: logs "goToMenu:<scene>", "setUpGameList", "setUpNetworkPause", "render",
// "setKeysHeldFlag", "fixPaperEdges", "unlockBestiary:<n>".
struct FakeGameMenu final : GameMenuServices {
    std::vector<std::string> log;
    bool muteMusic = false;
    void goToMenu(const std::string& scene) override { log.push_back("goToMenu:" + scene); }
    void reloadCurrentMenu() override {}
    void fixPaperEdges() override { log.push_back("fixPaperEdges"); }
    void setNameField(ZTEngineSprite*) override {}
    void setInputField(ZTEngineSprite*, int32_t) override {}
    void setKeysHeldFlag() override { log.push_back("setKeysHeldFlag"); }
    void setGameRotation(double) override {}
    void render() override { log.push_back("render"); }
    bool getMuteMusicInMenusFlag() const override { return muteMusic; }
    void setMenuKeyFromBinding() override {}
    std::string getKeyName(int32_t code) const override { return "key" + std::to_string(code); }
    void unlockBestiary(int32_t pages) override { log.push_back("unlockBestiary:" + std::to_string(pages)); }
    void setUpGameList() override { log.push_back("setUpGameList"); }
    void scrollToLastSaveSlot() override {}
    int32_t registerHighscore(int32_t, const std::string&) override { return 0; }
    void update2PlayerOverlay(const std::string&, const std::string&, const std::string&, int32_t) override {}
    int32_t rankNetTime(int32_t) override { return 0; }
    int32_t getPlayer1Wins() const override { return 0; }
    void setPlayer1Wins(int32_t) override {}
    int32_t getPlayer2Wins() const override { return 0; }
    void setPlayer2Wins(int32_t) override {}
    int32_t getMatchMinutes() const override { return 4; }
    void setUpNetworkAftermath() override {}
    void setUpNetworkPause() override { log.push_back("setUpNetworkPause"); }

    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
};

using Spr = game_test::Spr;

struct GameFixture {
    testing_support::TempDir data;
    FakeClock clock;
    ZTEngine engine{clock};
    std::shared_ptr<FixedFonts> fonts = std::make_shared<FixedFonts>();
    RecordingSoundSink sound;
    FakeSession session;
    FakeGameApp app;
    FakeGameMenu menu;
    GameDelegate game{engine};

    GameFixture() {
        engine.setFonts(fonts);
        engine.setPath(data.path().string());
        std::filesystem::create_directories(data.path() / "Scenes");
        addSquareSpriteTypes(engine, 300);
        app.engine = &engine;
        app.sound = &sound;
        game.setAppServices(&app);
        game.setMenuServices(&menu);
        game.gameRunningFlag = true;
    }

    // Writes "Scenes/<name>.ZTScene".
    void writeScene(const std::string& name, const std::vector<Spr>& sprites) {
        game_test::writeSceneFile(data.file("Scenes/" + name + ".ZTScene"), sprites);
    }

    // A ship in the world list.
    void addShip(double x = 1000, double y = 2000, double alpha = 1) { game_test::addShipTo(engine, game, x, y, alpha); }

    // Lookups in the overlay list, by name or Extra2.
    ZTEngineSprite* overlay(const std::string& name) { return game_test::overlaySprite(engine, game, &name, 0); }
    ZTEngineSprite* overlayTag(int32_t tag) { return game_test::overlaySprite(engine, game, nullptr, tag); }
    std::vector<ZTEngineSprite*> overlayOfType(int32_t type) {
        std::vector<ZTEngineSprite*> found;
        for (ZTEngineSprite* s = game.OverlaySpriteList.get(); s; s = s->getNext().get())
            if (s->getMasterSprite() && s->getMasterSprite()->getNumber() == type) found.push_back(s);
        return found;
    }
    std::string tagText(int32_t tag) {
        ZTEngineSprite* s = overlayTag(tag);
        return s ? s->getName() : "<none>";
    }
    static bool isRed(const ZTEngineSprite* s) {
        return s && s->getColorRed() == 1 && s->getColorGreen() == 0 && s->getColorBlue() == 0 && s->getColorAlpha() == 1;
    }
    static int32_t typeOf(const ZTEngineSprite* s) {
        return s && s->getMasterSprite() ? s->getMasterSprite()->getNumber() : 0;
    }
    std::vector<std::string> sounds() const { return sound.soundNames(); }
};

}  // namespace overlay_test
