#pragma once
// Stand-ins for what the engine takes from outside: a clock tests set by hand, a C library
// generator that plays back a scripted sequence, fonts of fixed glyph width, and a host that
// records the calls the engine makes.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/engine_stand_ins.h"
#include "engine/engine_host.h"
#include "engine/engine_services.h"
#include "engine/network_session.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"

namespace engine_test {

using ::FakeClock;
using ::FakeSession;
using ::FixedFonts;

// Plays back the queued values, then `fallback` for ever; counts the draws.
struct ScriptedRand final : CRandSource {
    std::deque<int32_t> queue;
    int32_t fallback = 0;
    int draws = 0;
    int32_t rand() override {
        ++draws;
        if (queue.empty()) return fallback;
        const int32_t v = queue.front();
        queue.pop_front();
        return v;
    }
};

#ifndef ZARNOK_ENGINE_EDITOR
// The gameplay side: logs each call in order ("keys", "collide", "camera", "kill:<name>" with
// ":hidden" while the sprite is still flagged hidden,
// "synch?<type>", "contention?<name>", "create:<name>:<useColor>").
struct FakeGame final : EngineGameDelegate {
    std::vector<std::string> log;
    bool running = true;
    std::vector<int32_t> synchedTypes;
    bool contention = false;
    bool isGameRunning() override { return running; }
    void updateKeys() override { log.push_back("keys"); }
    void checkCollide() override { log.push_back("collide"); }
    void handleCamera() override { log.push_back("camera"); }
    void onKillSprite(ZTEngineSprite* s) override {
        log.push_back("kill:" + s->getName() + (s->getHiddenFlag() ? ":hidden" : ""));
        if (onKill) onKill(s);
    }
    std::function<void(ZTEngineSprite*)> onKill;  // lets a test act inside the callback
    bool doISynchThisMasterSprite(int32_t type) override {
        log.push_back("synch?" + std::to_string(type));
        for (int32_t t : synchedTypes)
            if (t == type) return true;
        return false;
    }
    bool isSpriteInContention(ZTEngineSprite* s) override {
        log.push_back("contention?" + s->getName());
        return contention;
    }
    void prepareCreateRequest(ZTEngineSprite* s, bool useColor) override {
        log.push_back("create:" + s->getName() + ":" + (useColor ? "1" : "0"));
    }
};

struct FakeHost final : EngineHost {
    uint32_t ms = 0;
    FakeGame* game = nullptr;
    FakeSession* session = nullptr;
    int unexpected = 0;
    uint32_t getNetworkTimestamp() override { return ms; }
    EngineGameDelegate* getGameDelegate() override { return game; }
    NetworkSession* getNetworkSession() override { return session; }
    void onUnexpectedNetworkState() override { ++unexpected; }
};
#endif

// A headless engine with a scripted generator, a host with a game (attach with `attachHost`;
// the game's build only) and a table of sprite types made by `addType`.
struct EngineFixture {
    FakeClock clock;
    ScriptedRand rand;
#ifndef ZARNOK_ENGINE_EDITOR
    FakeHost host;
    FakeGame game;
#endif
    ZTEngine engine{clock};
    EngineFixture() { engine.setRandSource(&rand); }
#ifndef ZARNOK_ENGINE_EDITOR
    void attachHost(bool withGame = true) {
        host.game = withGame ? &game : nullptr;
        engine.setHost(&host);
    }
#endif

    // A type of the given size and pivot, its contact box the whole rectangle; returns its number.
    int32_t addType(double w, double h, double pivotX, double pivotY, int32_t solid = 0,
                    int32_t layer = 1) {
        auto t = std::make_shared<ZTEngineMasterSprite>(&engine);
        t->setSizeX(w);
        t->setSizeY(h);
        t->setPivotX(pivotX);
        t->setPivotY(pivotY);
        t->setContactSizeX(w);
        t->setContactSizeY(h);
        t->setDefaultSolidState(solid);
        t->setDefaultLayer(layer);
        engine.addMasterSprite(t);
        return t->getNumber();
    }

    // A script of the given commands (code, time, int, v1..v4); returns its number. Script 1 is
    // "[Not scripted]", so the first call also enters that one.
    int32_t addScript(const std::vector<_structTagCommand>& commands) {
        if (engine.getNumberOfScripts() == 0) engine.addScript(std::make_shared<ZTEngineScript>());
        auto s = std::make_shared<ZTEngineScript>();
        for (const auto& c : commands)
            s->addCommand(c.command, c.time, c.intValue, c.value1, c.value2, c.value3, c.value4);
        engine.addScript(s);
        return s->getNumber();
    }

    // Fills the script table up to `number` with empty scripts, so that a given number exists.
    void padScriptsTo(int32_t number) {
        while (engine.getNumberOfScripts() < number) engine.addScript(std::make_shared<ZTEngineScript>());
    }

    // A sprite of a type in the visible list, named.
    ZTEngineSprite* spawn(int32_t type, double x, double y, const std::string& name) {
        auto s = engine.newSprite(type, x, y);
        if (s) s->setName(name);
        return s.get();
    }

    // Names of a list from the head.
    static std::vector<std::string> names(const ZTEngine::SpriteRef& head) {
        std::vector<std::string> out;
        for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get()) out.push_back(s->getName());
        return out;
    }
};

}  // namespace engine_test
