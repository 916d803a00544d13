// The generated project read back by the engine: every atlas, sprite type, script and font
// the project names is there, and the types and scripts keep the game's conventions.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "data/scripts.h"
#include "data/sprite_types.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_fonts.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "generated_set.h"
#include "support/temp_dir.h"

namespace {

using namespace data_test;
namespace fs = std::filesystem;

struct Project {
    StillClock clock;
    ZTEngine engine{clock};
    bool loaded = engine.loadProject(projectFile());
};

Project& project() {
    static Project p;
    return p;
}

TEST(Project, LoadsCompletelyWithNoFileMissing) {
    Project& p = project();
    ASSERT_TRUE(p.loaded);
    ZTEngine& e = p.engine;
    ASSERT_EQ(e.getNumberOfSpriteMaps(), 10);
    for (int32_t i = 0; i < e.getNumberOfSpriteMaps(); ++i) {
        const auto* entry = e.getSpriteMapEntry(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(fs::is_regular_file(dataFolder() + "Textures/" + entry->file)) << entry->file;
    }
    EXPECT_EQ(e.getNumberOfMasterSprites(), resgen::kSpriteTypeCount);
    for (int32_t n = 1; n <= e.getNumberOfMasterSprites(); ++n) {
        // A missing sprite-type file loads as a type with an empty name.
        EXPECT_FALSE(e.getMasterSpriteNumber(n)->getName().empty()) << "type " << n;
        EXPECT_EQ(e.getMasterSpriteNumber(n)->getNumber(), n);
    }
    EXPECT_EQ(e.getNumberOfScripts(), resgen::kScriptCount);
    for (int32_t n = 1; n <= e.getNumberOfScripts(); ++n)
        EXPECT_TRUE(fs::is_regular_file(dataFolder() + "Scripts/Script " + std::to_string(n) + ".ZTScript")) << n;
    EXPECT_EQ(e.getScriptNumber(1)->getName(), "[Not scripted]");
    EXPECT_EQ(e.getScriptNumber(1)->getNumberOfCommands(), 0);
}

TEST(Project, FontsZeroToTwoLoadOnTheirOwnAtlases) {
    ZTEngineFonts fonts;
    fonts.load(dataFolder());
    const ZTEngine& e = project().engine;
    for (int32_t f = 0; f <= 2; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(fonts.isFontActive(f));
        const auto* atlas = e.getSpriteMapEntry(fonts.getFontSpriteMapFont(f));
        ASSERT_NE(atlas, nullptr);
        EXPECT_EQ(atlas->file, "Font" + std::to_string(f) + ".png");
        fonts.setCurrentFont(f);
        EXPECT_GT(fonts.getTextWidth("Options", 30), 60);
        EXPECT_LT(fonts.getTextWidth("Options", 30), 200);
    }
    EXPECT_FALSE(fonts.isFontActive(3));
    // The start-up message draws from this before any atlas is loaded.
    EXPECT_GT(fs::file_size(dataFolder() + "Textures/Font.tiff"), 0u);
}

// Every type number the game tests or creates, by role.
const std::vector<int32_t>& typesTheGameUses() {
    static const std::vector<int32_t> v = [] {
        std::vector<int32_t> t = {1,   27,  159, 160, 247, 248, 249, 240, 246, 138, 139, 140, 29,  282, 144, 281, 143,
                                  283, 142, 145, 163, 165, 209, 212, 30,  31,  32,  33,  154, 35,  150, 244, 156, 181,
                                  182, 183, 120, 121, 55,  179, 180, 193, 196, 206, 215, 252, 264, 265, 266, 267, 51,
                                  197, 241, 260, 285, 289, 290, 291, 76,  95,  58,  59,  60,  61,  62,  63,  64,  65,
                                  141, 157, 158, 284, 162, 164, 176, 226, 251, 250, 146, 296, 297, 43,  292, 293, 294,
                                  13,  14,  15,  16,  17};
        for (int32_t n = 272; n <= 276; ++n) t.push_back(n);
        for (int32_t n = 125; n <= 137; ++n) t.push_back(n);
        for (int32_t n = 277; n <= 280; ++n) t.push_back(n);
        for (int32_t n = 235; n <= 239; ++n) t.push_back(n);
        return t;
    }();
    return v;
}

TEST(SpriteTypes, EveryTypeTheGameUsesIsDrawnFromInsideItsAtlas) {
    const ZTEngine& e = project().engine;
    for (int32_t n : typesTheGameUses()) {
        SCOPED_TRACE(n);
        const auto t = e.getMasterSpriteNumber(n);
        ASSERT_NE(t, nullptr);
        // The map marker only keeps the seen cells of the world map: it is never drawn.
        if (n == 251) EXPECT_EQ(t->getDefaultLayer(), 0);
        else EXPECT_GE(t->getDefaultLayer(), 1);
        EXPECT_LE(t->getDefaultLayer(), 10);
        ASSERT_GE(t->getSpriteMapNumber(), 3);  // 0 to 2 hold the fonts
        const auto* atlas = e.getSpriteMapEntry(t->getSpriteMapNumber());
        ASSERT_NE(atlas, nullptr);
        EXPECT_GT(t->getSizeX(), 1);
        EXPECT_GT(t->getSizeY(), 1);
        // The pivot and the contact box lie within the picture.
        EXPECT_GE(t->getContactX(), 0);
        EXPECT_LE(t->getContactX() + t->getContactSizeX(), t->getSizeX());
        EXPECT_LE(t->getContactY() + t->getContactSizeY(), t->getSizeY());
        EXPECT_GE(t->getPivotX(), 0);
        EXPECT_LE(t->getPivotX(), t->getSizeX());
    }
}

struct RoleCase {
    const char* role;
    std::vector<int32_t> types;
    int32_t solid;
};

// The game tells objects apart by these solid states; a sprite that takes part in the
// collision pass as a mover also needs an Extra1 of at least 1.
TEST(SpriteTypes, RolesHaveTheGamesSolidStates) {
    const std::vector<RoleCase> cases = {
        {"ships", {27, 159, 160}, 2},
        {"player shots", {29, 282, 144, 281, 143, 283, 142, 145}, 2},
        {"enemies", {120, 121, 193, 196, 206, 215, 252, 197, 241, 260, 285, 264, 265, 266, 267, 226, 272, 273, 274, 275, 276}, 3},
        {"enemy shots", {165, 209, 212}, 3},
        {"pickups", {125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 277, 278, 279, 280, 157, 158, 284, 176, 162}, 4},
        {"ground that acts on contact", {76, 95, 289, 290, 291}, 4},
        {"trigger area", {164}, 4},
        {"walls, doors, switches", {2, 3, 4, 5, 58, 59, 60, 61, 62, 63}, 1},
        {"effects", {35, 150, 244, 156, 138, 139, 140, 163, 240, 246, 247, 248, 249, 141}, 0},
    };
    const ZTEngine& e = project().engine;
    for (const RoleCase& c : cases)
        for (int32_t n : c.types) {
            const auto t = e.getMasterSpriteNumber(n);
            EXPECT_EQ(t->getDefaultSolidState(), c.solid) << c.role << ": type " << n;
            if (c.solid >= 2) {
                EXPECT_GE(t->getExtra1(), 1) << c.role << ": type " << n << " would never collide";
            }
        }
    for (int32_t n : {165, 209, 212}) EXPECT_EQ(e.getMasterSpriteNumber(n)->getExtra2(), 6) << "enemy shot " << n;
    EXPECT_EQ(e.getMasterSpriteNumber(4)->getExtra1(), -1) << "the flat wall";
}

TEST(SpriteTypes, CheckBoxesAndShadowPiecesFitTheMenusResizing) {
    const ZTEngine& e = project().engine;
    const auto empty = e.getMasterSpriteNumber(51), ticked = e.getMasterSpriteNumber(55);
    // A box changes type in place: both must be the same size.
    EXPECT_EQ(empty->getSizeX(), ticked->getSizeX());
    EXPECT_EQ(empty->getSizeY(), ticked->getSizeY());
    // The menus give the shadow edge the corner's width and atlas column.
    const auto edge = e.getMasterSpriteNumber(293), corner = e.getMasterSpriteNumber(294);
    EXPECT_EQ(edge->getSpriteMapNumber(), corner->getSpriteMapNumber());
    EXPECT_EQ(edge->getSpriteMapX(), corner->getSpriteMapX());
    EXPECT_EQ(edge->getSizeX(), corner->getSizeX());
}

TEST(Scripts, EveryScriptTheGameStartsHasCommands) {
    const ZTEngine& e = project().engine;
    for (int32_t n : {3, 5, 7, 10, 16, 22, 23, 24, 26, 34, 35, 57, 69, 70, 72, 76, 99, 100, 101})
        EXPECT_GT(e.getScriptNumber(n)->getNumberOfCommands(), 0) << "script " << n;
}

TEST(Scripts, EffectsStartedOnPassingSpritesEndInDeath) {
    // Sparks, pop-ups and vanishing objects are made by the hundred; each must go by itself.
    const ZTEngine& e = project().engine;
    for (int32_t n : {3, 5, 7, 16, 22, 23, 24, 34, 35, 57, 76, 101}) {
        const _structTagCommand* last = e.getScriptNumber(n)->getLastCommand();
        ASSERT_NE(last, nullptr) << n;
        EXPECT_EQ(last->command, 0) << "script " << n << " does not end in DIE";
    }
}

TEST(Scripts, CommandsAreInTimeOrderAndNameWhatExists) {
    const ZTEngine& e = project().engine;
    std::set<int32_t> defaults;
    for (int32_t n = 1; n <= e.getNumberOfMasterSprites(); ++n) defaults.insert(e.getMasterSpriteNumber(n)->getDefaultScript());
    for (int32_t s : defaults)
        if (s != 0) {
            EXPECT_NE(e.getScriptNumber(s), nullptr) << "default script " << s;
        }
    for (int32_t n = 1; n <= e.getNumberOfScripts(); ++n) {
        const auto script = e.getScriptNumber(n);
        int32_t time = 0;
        for (int32_t i = 0; i < script->getNumberOfCommands(); ++i) {
            const _structTagCommand& c = *script->getCommandNumber(i);
            EXPECT_GE(c.time, time) << "script " << n << " command " << i;
            time = c.time;
            EXPECT_GE(c.command, 0);
            EXPECT_LE(c.command, 26);
            if (c.command == 2 || c.command == 15 || c.command == 21) {  // SET ID, SPAWN, FIRE
                EXPECT_GE(e.getMasterSpriteNumber(c.intValue)->getDefaultLayer(), 1) << "script " << n << " makes an undrawn type";
            }
            if (c.command == 22 || c.command == 23) {  // switches to another script
                EXPECT_NE(e.getScriptNumber(c.intValue), nullptr) << "script " << n;
            }
        }
    }
}

TEST(Project, WritingTheLoadedProjectAgainGivesTheSameFiles) {
    // Reader and writer agree: what the engine read it writes back byte for byte.
    testing_support::TempDir dir;
    const std::string copy = dir.file("Project.ZTProject");
    ZTEngine& e = project().engine;
    ASSERT_TRUE(e.saveToFile(copy));
    EXPECT_EQ(testing_support::readFileBytes(copy), testing_support::readFileBytes(projectFile()));
    ASSERT_TRUE(e.saveResourcesToFile(copy));
    for (const char* f : {"Sprites/Sprite 1.ZTSprite", "Sprites/Sprite 160.ZTSprite", "Sprites/Sprite 297.ZTSprite",
                          "Scripts/Script 57.ZTScript", "Scripts/Script 101.ZTScript"})
        EXPECT_EQ(testing_support::readFileBytes(dir.file(f)), testing_support::readFileBytes(dataFolder() + f)) << f;
    e.setPath(dataFolder());
}

}  // namespace
