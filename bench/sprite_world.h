#pragma once
// A level-like population of sprites for the engine benchmarks: walls and background pieces
// without scripts, drifting pickups and particles on a looping script, a few hunters that
// target the player and steer around walls, some with a gun attached as a dotted child, and
// one player. Spread over 4 x 4 screens of 800 x 600 around the view. Built on the engine
// tests' stand-ins: a clock set by hand and a table of sprite types.
#include <cstdint>
#include <string>

#include "engine_fakes.h"

namespace bench_world {

// A cheap, fixed stream in place of the C library's generator, so every run draws alike.
struct FixedRand final : CRandSource {
    uint32_t state = 12345;
    int32_t rand() override {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>((state >> 1) & 0x7FFFFFFF);
    }
};

// The types and scripts of the population, entered into a headless engine's tables.
struct Kinds {
    int32_t wall = 0, scenery = 0, drifter = 0, hunter = 0, gun = 0, player = 0;
    int32_t driftScript = 0, huntScript = 0;

    explicit Kinds(engine_test::EngineFixture& f) {
        wall = f.addType(64, 64, 32, 32, 1, 3);
        scenery = f.addType(32, 32, 16, 16, 0, 1);
        drifter = f.addType(24, 24, 12, 12, 2, 5);
        hunter = f.addType(32, 32, 16, 16, 3, 6);
        gun = f.addType(16, 8, 8, 4, 0, 7);
        player = f.addType(32, 32, 16, 16, 3, 7);
        // Speed and spin with a random part, a colour step, a nudge, then again from the start.
        driftScript = f.addScript({{8, 0, 0, 0.5, 0.5, 0.5, 0.5},
                                   {12, 0, 0, 1, 1, 0, 0},
                                   {11, 10, 0, 0, 0, 0, 0},
                                   {9, 20, 0, 0, 0, 0.2, 0.2},
                                   {1, 40, 0, 0, 0, 0, 0}});
        // Find the player, turn towards it, move on round the walls, again every 30 ticks.
        huntScript = f.addScript({{26, 0, player, 0, 0, 0, 0},
                                  {19, 0, 0, 10, 0, 0, 0},
                                  {20, 0, 0, 1.5, 0.5, 0, 0},
                                  {1, 30, 0, 0, 0, 0, 0}});
    }
};

// Makes `count` sprites in the visible list, in the proportions of a level: 40 % walls, 20 %
// background, 35 % drifters, 5 % hunters (every second one with a gun child), and the player.
inline void populate(ZTEngine& engine, const Kinds& k, int32_t count) {
    uint32_t seed = 987654321u;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>((seed >> 8) % range);
    };
    auto place = [&](int32_t type, const std::string& name) {
        auto s = engine.newSprite(type, next(3200) - 1200, next(2400) - 900);
        s->setName(name);
        return s;
    };
    place(k.player, "Player");
    for (int32_t i = 1; i < count; ++i) {
        const int32_t slot = i % 20;
        if (slot < 8) {
            place(k.wall, "Wall " + std::to_string(i));
        } else if (slot < 12) {
            place(k.scenery, "Ground " + std::to_string(i));
        } else if (slot < 19) {
            auto s = place(k.drifter, "Drifter " + std::to_string(i));
            s->setScript(engine.getScriptNumber(k.driftScript), engine.getZTTicks());
        } else {
            const std::string name = "Hunter " + std::to_string(i);
            auto s = place(k.hunter, name);
            s->setScript(engine.getScriptNumber(k.huntScript), engine.getZTTicks());
            if ((i / 20) % 2 == 0 && ++i < count) {
                auto gun = engine.newSprite(k.gun, s->getPositionX() + 16, s->getPositionY());
                gun->setName(name + ".Gun");
                gun->setParent(s.get());
            }
        }
    }
}

}  // namespace bench_world
