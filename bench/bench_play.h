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
#include <random>
#include <string>
#include <vector>

#include "data/level_space.h"
#include "data/levels.h"
#include "data/scenes.h"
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

// A way through a level's open space with its doors open: from where the ship starts to each of
// the level's named places, the nearest next, as points to fly through in turn. What else stops a
// ship (cracked walls, moving blocks, force fields) is flown round.
inline std::vector<resgen::SpacePoint> routeThrough(const resgen::Level& level, resgen::SpacePoint start) {
    resgen::SpaceGrid space(level.records, 45);
    for (const SpriteListRecord& r : level.records)
        if ((r.solidState == 1 && !resgen::isStandingWall(r) && !game::isDoorType(r.spriteType) &&
             !game::isSwitchType(r.spriteType)) ||
            r.name == "Force Field")
            space.closeRect(r.x + r.width / 2, r.y + r.height / 2, r.width, r.height, r.rotation);
    std::vector<resgen::SpacePoint> places;
    for (const auto& [name, p] : level.points) places.push_back({p.x, p.y});
    std::vector<resgen::SpacePoint> way;
    resgen::SpacePoint at = start;
    while (!places.empty()) {
        std::vector<resgen::SpacePoint> best;
        size_t bestIndex = 0;
        double bestLength = 1e300;
        for (size_t i = 0; i < places.size(); ++i) {
            const double straight = std::hypot(places[i].x - at.x, places[i].y - at.y);
            if (straight >= bestLength) continue;
            std::vector<resgen::SpacePoint> leg = space.route(at, places[i], 60);
            if (leg.empty()) continue;
            double length = 0;
            for (size_t k = 1; k < leg.size(); ++k) length += std::hypot(leg[k].x - leg[k - 1].x, leg[k].y - leg[k - 1].y);
            if (length < bestLength) bestLength = length, best = std::move(leg), bestIndex = i;
        }
        places.erase(places.begin() + static_cast<long>(bestIndex));
        if (best.empty()) continue;  // nowhere else to go from here
        way.insert(way.end(), best.begin(), best.end());
        at = way.back();
    }
    return way;
}

// A pilot that flies the ship along a way by its keys, as a player would: it turns towards a
// point a little ahead on the way and thrusts while it faces it, up to a cruising speed. A point
// it makes no headway to for three seconds (something in the way) is passed over; at the end of
// the way it turns back along it.
struct Pilot {
    std::vector<resgen::SpacePoint> way;
    size_t next = 0;
    int step = 1;
    double bestDistance = 1e300;
    int sinceCloser = 0;

    static constexpr int kLeft = platform::vk::LeftArrow, kRight = platform::vk::RightArrow, kForward = platform::vk::UpArrow;

    void bind(GameDelegate& game) {
        game.setKey("Left", kLeft);
        game.setKey("Right", kRight);
        game.setKey("Forward", kForward);
    }
    // The keys to hold for this frame.
    void steer(const ZTEngineSprite& ship, std::array<bool, 128>& held) {
        held = {};
        if (way.size() < 2) return;
        const double x = ship.getCenterPositionX(), y = ship.getCenterPositionY();
        const auto reached = [&](size_t i) { return std::hypot(way[i].x - x, way[i].y - y) < 70; };
        while (reached(next) || sinceCloser > 3 * 85) advance();
        const double d = std::hypot(way[next].x - x, way[next].y - y);
        if (d < bestDistance - 1) bestDistance = d, sinceCloser = 0;
        else ++sinceCloser;
        // Rotation 0 faces up the screen.
        const double wanted = std::atan2(way[next].y - y, way[next].x - x) * 180 / 3.14159265358979 + 90;
        const double turn = std::remainder(wanted - ship.getRotation(), 360.0);
        if (turn > 4) held[kRight] = true;
        if (turn < -4) held[kLeft] = true;
        const double speed = std::hypot(ship.getSpeedX(), ship.getSpeedY());
        held[kForward] = std::abs(turn) < 35 && speed < 5;
    }
    void advance() {
        if ((step > 0 && next + 1 >= way.size()) || (step < 0 && next == 0)) step = -step;
        next = static_cast<size_t>(static_cast<long>(next) + step);
        bestDistance = 1e300;
        sinceCloser = 0;
    }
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
        // Every door of the level open, as in a game that has opened them all: switched ones
        // stand open from the start, and those opened by a shot of their colour are gone.
        for (const SpriteListRecord& r : level.records)
            if ((game::isDoorType(r.spriteType) || game::isSwitchType(r.spriteType)) && game::isLinkId(r.extra2))
                game.savedFlags[static_cast<size_t>(r.extra2 - game::kLinkBase)] = 1;
        if (!start()) return false;
        for (const ZTEngine::SpriteRef& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
            for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
                if (game::isDoorType(game::typeOf(*s)) && !game::isLinkId(s->getExtra2())) engine.killSprite(s);
        engine.disposeOfDeadSprites();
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
        if (kinds.empty() || pilot.way.empty()) return have;
        std::mt19937 random(1234);
        resgen::SceneSpec filler;
        for (int i = have; i < total; ++i) {
            SpriteListRecord r = kinds[random() % kinds.size()];
            const resgen::SpacePoint& near = pilot.way[random() % pilot.way.size()];
            r.x = near.x + static_cast<double>(random() % 1200) - 600 - r.width / 2;
            r.y = near.y + static_cast<double>(random() % 900) - 450 - r.height / 2;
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
        game.render();
        ++frames;
    }

    int visibleSprites() const {
        int n = 0;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) ++n;
        return n;
    }

private:
    bool start() {
        game.startGame();
        if (!game.Player) return false;
        for (_structPlayerData* p : {&game.p1Data, &game.p2Data}) p->playerShield = 1'000'000;  // the frame stays busy
        return game.gameRunningFlag;
    }
};

}  // namespace bench_play
