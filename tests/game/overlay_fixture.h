#pragma once
// The gameplay controller with the overlay and in-game scenes: scene files written by the test
// into a data folder, text sprites measured by fixed fonts, and the recording stand-ins of
// game_fixture.h. A plain object, so that table tests make a fresh one per case.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "game_fixture.h"
#include "support/temp_dir.h"

namespace game_test {

// One sprite of a scene a test writes: a text sprite unless it has a type.
struct Spr {
    std::string name;
    int32_t extra2 = 0;
    int32_t type = 0;  // 0: a text sprite
    double x = 100, y = 100, w = 20, h = 20;
    int32_t layer = 3;
    double alpha = 1;
    int32_t solid = -1;  // -1: 99 for text, else 0
};

struct OverlayRig {
    testing_support::TempDir data;
    FakeClock clock;
    ZTEngine engine{clock};
    std::shared_ptr<FixedFonts> fonts = std::make_shared<FixedFonts>();
    FakeSession session;
    FakeGameApp app{clock};
    FakeGameMenu menu;
    GameDelegate game{engine};
    RecordingSoundSink& sound = app.sound;

    OverlayRig() {
        clock.ms = 5000;
        engine.setFonts(fonts);
        engine.setPath(data.path().string());
        std::filesystem::create_directories(data.path() / "Scenes");
        addSquareSpriteTypes(engine, 300);
        app.engine = &engine;
        game.setAppServices(&app);
        game.setMenuServices(&menu);
        game.gameRunningFlag = true;
    }

    // Writes "Scenes/<name>.ZTScene".
    void writeScene(const std::string& name, const std::vector<Spr>& sprites) {
        DSStream stream;
        for (const Spr& s : sprites) {
            SpriteListRecord r;
            r.name = s.name;
            r.spriteType = s.type ? s.type : 1;
            r.solidState = s.solid >= 0 ? s.solid : (s.type ? 0 : 99);
            r.extra1 = s.type ? 0 : 1;
            r.x = s.x;
            r.y = s.y;
            r.width = s.w;
            r.height = s.h;
            r.layer = s.layer;
            r.extra2 = s.extra2;
            r.alpha = s.alpha;
            r.writeTo(stream);
        }
        stream.packNSString(kSceneEndMarker);
        ASSERT_TRUE(stream.writeToFile(data.file("Scenes/" + name + ".ZTScene")));
    }

    // A scene loaded as the overlay list, the world staying in the engine.
    void loadOverlay(const std::string& name) {
        auto world = engine.setSpriteList(nullptr);
        engine.loadSpriteListFromFile(data.file("Scenes/" + name + ".ZTScene"));
        game.OverlaySpriteList = engine.setSpriteList(world);
    }

    // A ship in the world list.
    void addShip(double x = 1000, double y = 2000, double alpha = 1) {
        game.Player = engine.newSprite(27, x - 10, y - 10);
        game.Player->setColorR(1, 1, 1, alpha);
    }

    // Lookups in the overlay list, by name or Extra2.
    ZTEngineSprite* overlay(const std::string& name) {
        auto world = engine.setSpriteList(game.OverlaySpriteList);
        ZTEngineSprite* s = engine.getSpriteWithName(name);
        game.OverlaySpriteList = engine.setSpriteList(world);
        return s;
    }
    ZTEngineSprite* overlayTag(int32_t tag) {
        auto world = engine.setSpriteList(game.OverlaySpriteList);
        ZTEngineSprite* s = engine.getSpriteWithExtra2(tag);
        game.OverlaySpriteList = engine.setSpriteList(world);
        return s;
    }
    std::vector<ZTEngineSprite*> overlayOfType(int32_t type) {
        std::vector<ZTEngineSprite*> found;
        for (ZTEngineSprite* s = game.OverlaySpriteList.get(); s; s = s->getNext().get())
            if (typeOf(s) == type) found.push_back(s);
        return found;
    }
    std::string tagText(int32_t tag) {
        ZTEngineSprite* s = overlayTag(tag);
        return s ? s->getName() : "<none>";
    }
    bool logged(const std::vector<std::string>& log, const std::string& entry) const {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    static bool isRed(const ZTEngineSprite* s) {
        return s && s->getColorRed() == 1 && s->getColorGreen() == 0 && s->getColorBlue() == 0 && s->getColorAlpha() == 1;
    }
    static int32_t typeOf(const ZTEngineSprite* s) {
        return s && s->getMasterSprite() ? s->getMasterSprite()->getNumber() : 0;
    }
    std::vector<std::string> sounds() const { return app.sound.soundNames(); }
};

}  // namespace game_test
