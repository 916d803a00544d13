// The sprite types and scripts that play names, read back from the generated project as the
// engine loads them: each type with the solid state of its role, each script there, and
// the short-lived effects ending by their own scripts, so that play does not pile up sprites.
#include <gtest/gtest.h>

#include <set>

#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "generated_set.h"

namespace {

using namespace data_test;

constexpr int32_t kScriptDie = 0;

struct Project {
    StillClock clock;
    ZTEngine engine{clock};
    Project() { engine.loadProject(projectFile()); }

    int32_t live() const {
        int32_t n = 0;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) ++n;
        return n;
    }
    bool alive(const ZTEngineSprite* sprite) const {
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s == sprite) return true;
        return false;
    }
};

// The solid state each role needs by default; levels and the code may set it otherwise.
struct TypeRole {
    std::vector<int32_t> types;
    int32_t solid;
};

TEST(TypesOfPlay, EachHasTheSolidStateOfItsRole) {
    const TypeRole roles[] = {
        {{27, 159, 160, 29, 282, 144, 281, 143, 283, 142, 145}, 2},  // ships and player shots
        {{120, 121, 193, 196, 197, 206, 215, 226, 241, 252, 260, 264, 265, 266, 267, 272, 273, 274, 275, 276, 285, 165}, 3},
        {{125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 277, 278, 279, 280, 157, 158, 284, 162, 164,
          176, 76, 95, 289, 290, 291},
         4},                                     // pickups, triggers and ground that acts on contact
        {{55, 58, 59, 60, 61, 62, 63}, 1},       // breakables, doors and switches
    };
    Project p;
    for (const TypeRole& role : roles)
        for (int32_t n : role.types) {
            SCOPED_TRACE(n);
            const auto type = p.engine.getMasterSpriteNumber(n);
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(type->getDefaultSolidState(), role.solid);
        }
    // Enemy shots carry the colour lock that marks them.
    EXPECT_EQ(p.engine.getMasterSpriteNumber(165)->getExtra2(), 6);
}

TEST(ScriptsOfPlay, EveryScriptPlayStartsIsThereAndTheEffectsEnd) {
    Project p;
    const std::set<int32_t> ending = {3, 5, 7, 10, 16, 22, 23, 24, 34, 76, 101};  // effects that must go
    for (int32_t n : {3, 5, 7, 10, 16, 22, 23, 24, 26, 34, 57, 69, 70, 76, 99, 100, 101}) {
        SCOPED_TRACE(n);
        const auto script = p.engine.getScriptNumber(n);
        ASSERT_NE(script, nullptr);
        ASSERT_GT(script->getNumberOfCommands(), 0);
        if (ending.count(n)) { EXPECT_EQ(script->getLastCommand()->command, kScriptDie); }
    }
}

// A beam burst lays a new segment and glow every pass; each must be drawn once and then go.
TEST(ShortLivedSprites, BeamSegmentsAndGlowsOutliveTheirPassAndThenGo) {
    for (int32_t hz : {85, 60}) {
        for (int32_t type : {145, 163}) {
            SCOPED_TRACE(std::to_string(type) + " at " + std::to_string(hz) + " Hz");
            Project p;
            p.engine.setScreenRefreshRate(hz);
            for (int i = 0; i < 7; ++i) p.engine.spriteHandelingTimerFire();  // off a whole tick
            const auto made = p.engine.newSprite(type, 100, 100);
            ASSERT_NE(made, nullptr);
            p.engine.spriteHandelingTimerFire();
            EXPECT_TRUE(p.alive(made.get())) << "gone before it was drawn";
            for (int i = 0; i < 2; ++i) p.engine.spriteHandelingTimerFire();
            EXPECT_FALSE(p.alive(made.get()));
        }
    }
}

TEST(ShortLivedSprites, AnOpenedDoorGoesInsteadOfStayingAWallSliver) {
    Project p;
    const auto door = p.engine.newSprite(58, 100, 100);
    ASSERT_NE(door, nullptr);
    door->setScript(p.engine.getScriptNumber(10), p.engine.getZTTicks());
    for (int i = 0; i < 200 && p.alive(door.get()); ++i) p.engine.spriteHandelingTimerFire();
    EXPECT_FALSE(p.alive(door.get()));
}

// Sixty seconds of firing, shot by shot at each weapon's quickest rate, on the engine alone:
// the live sprites level off as the shots' scripts end them.
TEST(ShortLivedSprites, SixtySecondsOfFiringKeepTheLiveSpritesBounded) {
    struct Weapon {
        const char* name;
        std::vector<int32_t> types;  // made together
        int32_t every;               // ticks between shots
        int32_t bound;
    };
    const Weapon weapons[] = {
        {"pellets", {29}, 2, 90},      {"super pellets", {282}, 2, 90}, {"beam", {145, 163}, 1, 8},
        {"wave", {144}, 13, 20},       {"super wave", {281}, 10, 25},   {"homing", {143}, 7, 30},
        {"super homing", {283}, 6, 30}, {"missile", {142}, 61, 5},
    };
    for (const Weapon& w : weapons) {
        SCOPED_TRACE(w.name);
        Project p;
        int32_t most = 0;
        for (int32_t tick = 0; tick < 60 * 85; ++tick) {
            if (tick % w.every == 0) {
                for (int32_t type : w.types) ASSERT_NE(p.engine.newSprite(type, 100, 100), nullptr);
            }
            p.engine.spriteHandelingTimerFire();
            most = std::max(most, p.live());
        }
        EXPECT_LE(most, w.bound);
    }
}

}  // namespace
