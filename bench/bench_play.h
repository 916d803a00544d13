#pragma once
// A game in play for the benchmarks: the gameplay controller on an engine with nothing behind it
// but a clock set by hand (and, where given, a GL window to draw into), started as the menus
// start it: the overlay loaded, culling on, the camera on the ship. One frame is the keys read, a
// handling pass and a rendering at 85 frames a second of that clock; in a solo level a pilot
// flies the ship through it by its keys.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/level_space.h"
#include "data/levels.h"
#include "data/scenes.h"
#include "flight.h"
#include "engine/ds_stream.h"
#include "engine/engine_display.h"
#include "engine/engine_host.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "game/game_services.h"
#include "platform/key_map.h"
#include "support/engine_stand_ins.h"

namespace bench_play {

// The application object with nothing behind it but the clock and the engine.
struct BenchApp final : GameAppServices {
    FakeClock& clock;
    ZTEngine& engine;
    BenchApp(FakeClock& c, ZTEngine& e) : clock(c), engine(e) {}
    ZTEngine* getSpriteEngine() override { return &engine; }
    SoundSink* getSoundSystem() override { return nullptr; }
    NetworkSession* getNetworkSession() override { return nullptr; }
    bool hostAgain() override { return false; }
    void stopNetworking() override {}
    uint32_t getNetworkTimestamp() override { return clock.ms; }
    bool getKey(int32_t code) const override { return code >= 0 && code < 128 && held[static_cast<size_t>(code)]; }
    std::array<bool, 128> held{};  // the keys the pilot holds
    void sendEvent() override {}
    void waitBriefly() override { clock.ms += 16, clock.ticks += 1; }
    uint32_t tickCount() override { return clock.ticks; }
    uint64_t microseconds() override { return uint64_t{clock.ms} * 1000; }
    bool isQuitting() const override { return false; }
    bool hasGameWindow() const override { return true; }
    bool getActiveFlag() const override { return true; }
    void hideCursorUntilMouseMoves() override {}
    void unhideCursor() override {}
    void drawSprites() override { engine.drawSprites(); }
    void swap() override { engine.swap(); }
    void changeDelegate(int32_t) override {}
    TimerId addRepeatingTimer(double, std::function<void()>) override { return 0; }
    void cancelTimer(TimerId) override {}
    bool getFinishedGameFlag() const override { return false; }
    void setFinishedGameFlag(bool) override {}
    platform::Preferences& getPreferences() override { std::abort(); }
    std::string getResourcesPath() const override { return {}; }
};

// The generated resource set's data folder (ZARNOK_RESOURCES overrides the build's).
inline std::string dataFolder() {
    const char* override_ = std::getenv("ZARNOK_RESOURCES");
    return std::string(override_ ? override_ : ZARNOK_BENCH_RESOURCES) + "/Data/";
}

// The first marker of a level whose name ends in " Start".
inline std::string startMarker(const resgen::Level& level) {
    for (const SpriteListRecord& r : level.records)
        if (r.name.size() > 6 && r.name.compare(r.name.size() - 6, 6, " Start") == 0) return r.name;
    return {};
}

struct Play {
    FakeClock clock;
    ClockHost host{clock};
    SeededRand rand;
    ZTEngine engine{clock, &host};
    BenchApp app{clock, engine};
    GameDelegate game{engine};
    Pilot pilot;
    std::optional<resgen::SpacePoint> camera;  // held there instead of following the ship
    int64_t frames = 0;

    // How the view is drawn: as the program draws (the shader programs, with the single-colour
    // parts of large opaque quads drawn plain on a software renderer), the programs alone, or
    // the fixed-function pipeline.
    enum class Pipeline { programs, programsOnly, fixedFunction };

    // The project, headless or drawn into the view, where frames that look like the last one are
    // skipped as in the program unless told otherwise. False when there is no resource set.
    bool open(EngineView* view, bool skipUnchangedFrames = true, Pipeline pipeline = Pipeline::programs) {
        clock.ms = 100'000;
        engine.setRandSource(&rand);
        const std::string project = dataFolder() + "Project.ZTProject";
        if (view) {
            EngineDisplayServices services;
            services.processorClock = [] { return uint64_t{1'000'000'000}; };
            if (!skipUnchangedFrames) services.skipUnchangedFrames = EngineDisplayServices::SkipUnchangedFrames::off;
            services.fixedFunction = pipeline == Pipeline::fixedFunction;
            services.plainRegions = pipeline == Pipeline::programs;
            engine.initIntoOGLView(*view, project, services);
            engine.setSizeX(800, 600);
            if (engine.getNumberOfMasterSprites() == 0) return false;
        } else if (!engine.loadProject(project)) {
            return false;
        }
        engine.setScreenRefreshRate(85);
        engine.setClearBackgroundFlag(false);  // as the application has it: the paper covers the frame
        host.game = &game;
        game.setAppServices(&app);
        return true;
    }

    // A solo level from its start marker, or a two-player arena; false when no ship came.
    bool startSolo(const resgen::Level& level) {
        game.loadNewGame();
        game.currentLevel = level.name;
        game.currentSaveStation = startMarker(level);
        openSwitchedDoors(game, level);
        if (!start()) return false;
        removeColourDoors(engine);
        pilot.bind(game);
        pilot.way = routeThrough(level, {game.Player->getCenterPositionX(), game.Player->getCenterPositionY()});
        return true;
    }
    // The level filled up to `total` sprites with copies of its own small unscripted things that
    // stand in nobody's way, strewn at random over the floor the ship can reach.
    int fillTo(const resgen::Level& level, int total) {
        std::vector<SpriteListRecord> kinds;
        for (const SpriteListRecord& r : level.records)
            if (r.solidState == 0 && r.script == 0 && r.layer > 1 && r.width <= 200 && r.height <= 200) kinds.push_back(r);
        int have = 0;
        for (const ZTEngine::SpriteRef& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
            for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get()) ++have;
        // The floor: every point of the level's open space that the ship's start reaches.
        const resgen::SpaceGrid space(level.records, 20);
        const std::vector<uint8_t> reached = space.reach({game.Player->getCenterPositionX(), game.Player->getCenterPositionY()});
        std::vector<resgen::SpacePoint> floor;
        for (size_t i = 0; i < reached.size(); ++i)
            if (reached[i]) floor.push_back(space.point(static_cast<int>(i)));
        if (kinds.empty() || floor.empty()) return have;
        std::mt19937 random(1234);
        resgen::SceneSpec filler;
        for (int i = have; i < total; ++i) {
            SpriteListRecord r = kinds[random() % kinds.size()];
            const resgen::SpacePoint& at = floor[random() % floor.size()];
            r.x = at.x - r.width / 2;
            r.y = at.y - r.height / 2;
            r.rotation = static_cast<double>(random() % 360);
            filler.records.push_back(r);
        }
        DSStream stream(resgen::sceneBytes(filler));
        return have + engine.loadSpriteListFromStream(stream);
    }
    bool startArena(const std::string& arena) {
        game.load2PGameVs(true, 5, arena, 1234);
        return start();
    }

    // The ship moved to a point, the camera on it.
    void moveShip(double x, double y) {
        game.Player->setCenterPositionX(x, y);
        engine.setOffsetX(400 - x, 300 - y);
    }

    // One frame, the ship flown along the level by its keys (in an arena, where there is no way
    // to follow, it turns a little in each, so that no two frames look alike).
    void frame() {
        clock.ms += frames % 6 == 5 ? 11 : 12;
        clock.ticks = static_cast<uint32_t>(uint64_t{clock.ms} * 60 / 1000);
        if (!game.Player) return;
        if (pilot.way.empty()) game.Player->setRotation(game.Player->getRotation() + 1);
        else pilot.steer(*game.Player, app.held);
        game.updateKeys();  // as the application's handling tick: the keys, then the pass
        game.handle();
        if (camera) engine.setOffsetX(camera->x, camera->y);
        game.render();
        ++frames;
    }

    int visibleSprites() const { return spritesInVisibleList(engine); }

private:
    bool start() {
        game.startGame();
        if (!game.Player) return false;
        for (_structPlayerData* p : {&game.p1Data, &game.p2Data}) p->playerShield = 1'000'000;  // the frame stays busy
        return game.gameRunningFlag;
    }
};

}  // namespace bench_play
