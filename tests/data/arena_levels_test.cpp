// The two-player arenas and the sample custom levels as the generated set holds them, read back
// through the engine and the game's own level reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "data/arena_levels.h"
#include "data/scene_builder.h"
#include "engine/custom_level.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "generated_set.h"
#include "support/temp_dir.h"

namespace {

using namespace data_test;
namespace fs = std::filesystem;

struct Loaded {
    // Declared before the engine because members are built in order and the engine is constructed
    // from it.
    StillClock clock;
    ZTEngine engine{clock};
    Loaded() { engine.loadProject(projectFile()); }
    // Follows the engine's linked list in order. The pointers are borrowed from the engine, so
    // they hold only while this object lives and its scene is not replaced.
    std::vector<const ZTEngineSprite*> sprites() const {
        std::vector<const ZTEngineSprite*> v;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) v.push_back(s);
        return v;
    }
};

int countNamed(const std::vector<const ZTEngineSprite*>& v, const std::string& name) {
    return static_cast<int>(std::count_if(v.begin(), v.end(), [&](auto* s) { return s->getName() == name; }));
}
int countType(const std::vector<const ZTEngineSprite*>& v, int32_t type) {
    return static_cast<int>(std::count_if(v.begin(), v.end(), [&](auto* s) { return game::typeOf(*s) == type; }));
}

// Every room's walls are pieces no longer than the cull-sized piece, and together they still
// close the room: each point along the four sides, corners included, is inside a piece.
void expectClosedByShortPieces(const std::vector<const ZTEngineSprite*>& v) {
    std::vector<const ZTEngineSprite*> walls;
    for (const ZTEngineSprite* s : v)
        if (s->getName() == "Wall" && s->getSolidState() == game::kSolidWall) walls.push_back(s);
    // Also stops the test before the bounds below are taken from an empty list, which would leave
    // them infinite.
    ASSERT_GE(walls.size(), 8u) << "four sides, each in pieces";
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const ZTEngineSprite* w : walls) {
        EXPECT_LE(std::max(w->getSizeX(), w->getSizeY()), resgen::kWallPieceLength + 2);
        // The bounds come from the pieces' centres, so the sampled rectangle runs along the middle
        // of the walls rather than their outer faces, and its corners lie where the centre lines
        // meet.
        x0 = std::min(x0, w->getCenterPositionX()), x1 = std::max(x1, w->getCenterPositionX());
        y0 = std::min(y0, w->getCenterPositionY()), y1 = std::max(y1, w->getCenterPositionY());
    }
    auto covered = [&](double x, double y) {
        return std::any_of(walls.begin(), walls.end(), [&](const ZTEngineSprite* w) {
            return const_cast<ZTEngineSprite*>(w)->pointInContact({static_cast<float>(x), static_cast<float>(y)});
        });
    };
    int gaps = 0;
    // 1/512 is exact in binary, so t lands on 1 and both ends of a side are tested: 513 steps,
    // four points each. On a side 1024 long the points are 2 apart.
    for (double t = 0; t <= 1; t += 1 / 512.0) {
        const double x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
        for (auto [px, py] : {std::pair{x, y0}, std::pair{x, y1}, std::pair{x0, y}, std::pair{x1, y}})
            if (!covered(px, py) && ++gaps < 5) ADD_FAILURE() << "a gap in the wall at " << px << ", " << py;
    }
    // The count covers every gap found, though only the first four are reported with their
    // position, to keep a badly open room readable.
    EXPECT_EQ(gaps, 0);
}

TEST(Arenas, EachIsAMatchFieldWithoutLocksMessagesOrGates) {
    const char* names[] = {"Wasteland", "Factory", "Volcano", "Ice Caves", "Forest", "Crazy Zone"};
    int bosses = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // A fresh engine for each arena, so no sprite of the previous one is counted.
        Loaded l;
        l.engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + name + ".ZTScene");
        const auto v = l.sprites();
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(countNamed(v, "Game Start 1"), 1);
        EXPECT_EQ(countNamed(v, "Game Start 2"), 1);
        // Each of the four types must be there on its own, whereas the next check takes two types
        // together: two of one and none of the other will do.
        for (int32_t weapon = 134; weapon <= 137; ++weapon) EXPECT_GE(countType(v, weapon), 1) << weapon;
        EXPECT_GE(countType(v, 157) + countType(v, 158), 2);
        EXPECT_GE(countType(v, 176), 2);
        EXPECT_GE(countType(v, 76) + countNamed(v, "Force Field"), 1);
        // Summed over all six arenas and checked after the loop: exactly one boss in the whole
        // set, whichever arena has it.
        bosses += countNamed(v, "Boss");
        expectClosedByShortPieces(v);
        for (const ZTEngineSprite* s : v) {
            const std::string& n = s->getName();
            EXPECT_NE(n, "Boss Warning");
            EXPECT_NE(n, "Race Start");
            // Matches the text anywhere in the name, so a numbered or coloured gate is caught too.
            EXPECT_EQ(n.find("Gate"), std::string::npos) << n;
            EXPECT_FALSE(game::typeOf(*s) >= 58 && game::typeOf(*s) <= 63) << "a door or switch: " << n;
            // Type 164 also serves for force fields, which an arena may have; under another name
            // it counts as a trigger and fails.
            if (game::typeOf(*s) == 164) { EXPECT_TRUE(n == "Force Field") << "a trigger: " << n; }
            if (s->getSolidState() == 3 && n != "Boss") { EXPECT_EQ(s->getExtra2(), 0) << "a colour lock on " << n; }
        }
    }
    EXPECT_EQ(bosses, 1);
}

// In a network match both machines load the arena alike; every pickup that goes when taken
// needs a synchronised identity, or the taker's peer is never told and keeps showing it.
TEST(Arenas, EveryPickupThatGoesWhenTakenHasTheSameIdentityOnBothMachines) {
    for (const char* name : {"Wasteland", "Factory", "Volcano", "Ice Caves", "Forest", "Crazy Zone"}) {
        SCOPED_TRACE(name);
        // Two engines stand for the two machines of a match.
        Loaded a, b;
        for (Loaded* l : {&a, &b}) {
            // Both counters start alike and before the load, so that identities given out while
            // the scene is read can agree. Resetting after the load would be too late for these
            // sprites.
            l->engine.resetSynchronizedCounter(true, 4242);
            l->engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + name + ".ZTScene");
        }
        const auto va = a.sprites(), vb = b.sprites();
        // Sprites are paired by their place in the list, so the loop is only meaningful, and vb[i]
        // only in range, when the sizes match.
        ASSERT_EQ(va.size(), vb.size());
        int pickups = 0;
        for (size_t i = 0; i < va.size(); ++i) {
            const int32_t type = game::typeOf(*va[i]);
            // Lava, slow ground and triggers share the pickups' solid state but are not things a
            // player takes away, so they need no shared identity.
            if (va[i]->getSolidState() != game::kSolidPickup || game::isLavaType(type) || game::isSlowGroundType(type) ||
                type == game::kTypeTrigger)
                continue;
            ++pickups;
            // Checked apart from equality, because two sprites without an identity would both hold
            // 0 and compare equal.
            EXPECT_NE(va[i]->getUniqueID(), 0u) << "type " << type << " at " << va[i]->getCenterPositionX() << ", "
                                                << va[i]->getCenterPositionY();
            EXPECT_EQ(va[i]->getUniqueID(), vb[i]->getUniqueID());
            if (type != game::kTypeStar) { EXPECT_EQ(va[i]->getScript(), nullptr) << "a weapon or refill runs no script"; }
        }
        // Keeps the test from passing because the filter above skipped everything.
        EXPECT_GE(pickups, 8);
    }
}

// The samples, written once for the test program as the build writes them.
fs::path samplesFolder() {
    // Static, so the folder outlives the first call; the samples are generated by the lambda on
    // that call and later calls get the same path.
    static const testing_support::TempDir dir;
    static const fs::path folder = [] {
        resgen::GeneratorReport report;
        resgen::generateSampleLevels(dir.file("Custom Levels"), report);
        return fs::path(dir.file("Custom Levels"));
    }();
    return folder;
}

TEST(SampleLevels, ReadBackWhole_OnePerQuest_EachKindOfLevelThere) {
    std::set<int32_t> quests, music;
    // Each flag is gathered with |= over all the files: one sample showing the feature is enough,
    // and none has to show them all.
    bool timed = false, spinning = false, station = false, nested = false, longText = false;
    int files = 0;
    // Recursive because some samples lie in subfolders, which the nested flag checks.
    for (const auto& entry : fs::recursive_directory_iterator(samplesFolder())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        std::string error;
        const auto level = readCustomLevelFile(entry.path().string(), &error);
        ASSERT_TRUE(level) << error;
        EXPECT_EQ(entry.path().extension(), ".ZarnokMap");
        // All three texts must be present before they are dereferenced below.
        ASSERT_TRUE(level->name && level->creator && level->description);
        EXPECT_FALSE(level->name->empty());
        EXPECT_FALSE(level->creator->empty());
        quests.insert(level->quest);
        music.insert(level->music);
        // Every sample can be won: a time limit only ever races a quest.
        EXPECT_GT(level->quest, 0) << "a sample says what wins it";
        timed |= level->quest > 0 && level->timeLimit > 0;
        longText |= level->description->size() > 65;
        nested |= entry.path().parent_path() != samplesFolder();

        Loaded l;
        // Beyond parsing, the level is built in an engine, so the checks that follow see real
        // sprites rather than the file's records.
        const int32_t read = loadCustomLevelScene(l.engine, *level);
        const auto v = l.sprites();
        EXPECT_GT(read, 0);
        // Single-player levels have one unnumbered start, unlike the arenas' numbered pair.
        EXPECT_EQ(countNamed(v, "Game Start"), 1);
        for (const ZTEngineSprite* s : v) {
            EXPECT_LT(s->getExtra2(), 1000) << "a link id on " << s->getName();
            EXPECT_GE(s->getLayer(), 0);
            EXPECT_LT(s->getLayer(), 13);
        }
        expectClosedByShortPieces(v);
        // Each quest needs its means of winning in the scene: 1 a boss, 2 a race goal, 3 at least
        // five sprites of type 176.
        if (level->quest == 1) { EXPECT_EQ(countNamed(v, "Boss"), 1); }
        if (level->quest == 2) { EXPECT_GE(countNamed(v, "Race Goal"), 1); }
        if (level->quest == 3) { EXPECT_GE(countType(v, 176), 5); }
        // Needs both a non-zero start rotation and a sprite named Spin in the same level; an
        // absent rotation counts as 0.
        spinning |= level->startRotation.value_or(0) != 0 && countNamed(v, "Spin") > 0;
        station |= countType(v, 162) > 0;
    }
    // Ties the files on disk to the generator's list, so a sample that was not written, or a stray
    // extra file, fails.
    EXPECT_EQ(files, static_cast<int>(resgen::sampleLevels().size()));
    EXPECT_EQ(quests, (std::set<int32_t>{1, 2, 3}));
    EXPECT_GE(music.size(), 4u);
    EXPECT_TRUE(timed);
    EXPECT_TRUE(spinning);
    EXPECT_TRUE(station);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(longText);
}

}  // namespace
