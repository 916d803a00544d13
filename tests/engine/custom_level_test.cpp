/*
 * Checks how a custom level is read from a property list and how its stored scene is then put into
 * an engine. Level bytes come from fixture files or from XML built in memory, and a refused level
 * comes back empty with a reason in the optional error string. A level that was read goes on to
 * loadCustomLevelScene, which returns the number of sprites made and leaves sprites already in the
 * engine alone. LevelEngine has to supply the sprite types and fonts before a scene is loaded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine_fakes.h"
#include "support/temp_dir.h"

namespace {

using namespace engine_test;
using Strings = std::vector<std::string>;

// The fixtures folder: ZARNOK_TEST_FIXTURES, else found from this source file's place.
std::string fixture(const std::string& name) {
    // getenv gives null when the variable is unset. The fallback climbs from tests/engine/ to
    // tests/ and then into fixtures. If the compiler was given a relative path, __FILE__ is
    // relative too, and the fallback depends on the working directory.
    const char* root = std::getenv("ZARNOK_TEST_FIXTURES");
    const std::filesystem::path folder =
        root ? std::filesystem::path(root) : std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
    return (folder / "levels" / name).string();
}

// The entries go in unescaped between the dictionary tags, so a caller can also pass values of the
// wrong type or broken text.
std::string xmlLevel(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

// The size is passed along with the pointer, so bytes such as 0xff reach the parser unchanged and
// an empty string arrives as size zero.
std::optional<CustomLevel> parse(const std::string& bytes, std::string* error = nullptr) {
    return parseCustomLevel(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

// An engine with the two sprite types the fixtures' scenes use.
struct LevelEngine : EngineFixture {
    LevelEngine() {
        engine.setFonts(std::make_shared<FixedFonts>());
        addType(40, 40, 20, 20);
        addType(20, 10, 10, 5);
    }
};

TEST(CustomLevelFile, EveryKeyInTheXmlAndTheBinaryForm) {
    // Both forms go through the same expectations, so a key handled differently in one of them
    // shows up under its file name.
    for (const char* file : {"every-key.ZarnokMap", "every-key-binary.ZarnokMap"}) {
        std::string error;
        const auto level = readCustomLevelFile(fixture(file), &error);
        // ASSERT leaves the test here, because the lines below dereference the level.
        ASSERT_TRUE(level) << file << ": " << error;
        EXPECT_EQ(level->formatVersion, 1) << file;
        EXPECT_EQ(level->name, "Lava Run") << file;
        EXPECT_EQ(level->creator, "Ann Example") << file;
        EXPECT_EQ(level->description, "Across the lava \u2013 fast.") << file;
        EXPECT_EQ(level->shieldEnergy, 150) << file;
        EXPECT_EQ(level->missiles, 5) << file;
        EXPECT_EQ(level->missilesMax, 10) << file;
        EXPECT_EQ(level->startRotation, 90) << file;
        EXPECT_TRUE(level->hasMissiles) << file;
        EXPECT_EQ((std::vector<bool>{level->hasYellow, level->hasRed, level->hasGreen, level->hasBlue}),
                  (std::vector<bool>{true, false, true, false})) << file;
        // These eight are kept as integers, unlike the four colours above: a stored 2 stays 2 and
        // is not flattened to true.
        EXPECT_EQ((std::vector<int32_t>{level->hasPellets, level->hasBeam, level->hasWave, level->hasHoming,
                                        level->hasSPellets, level->hasSBeam, level->hasSWave, level->hasSHoming}),
                  (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 0, 1})) << file;
        EXPECT_EQ(level->shipType, 2) << file;
        EXPECT_EQ(level->shieldType, 1) << file;
        EXPECT_EQ(level->music, 3) << file;
        EXPECT_EQ(customLevelMusic(level->music), "Ice Caves") << file;
        EXPECT_EQ(level->quest, 2) << file;
        EXPECT_EQ(level->timeLimit, 125) << file;

        // A new engine for each file, so the sprite list below holds this scene's sprites and
        // nothing from the previous turn.
        LevelEngine e;
        EXPECT_EQ(loadCustomLevelScene(e.engine, *level), 3) << file;
        ZTEngine& engine = e.engine;
        EXPECT_EQ(EngineFixture::names(engine.getSpriteList()), (Strings{"Find the exit", "Ship.Gun", "Ship"}));
        EXPECT_EQ(engine.getSpriteWithName("Ship")->getLayer(), 1) << file;
        EXPECT_EQ(engine.getSpriteWithName("Ship.Gun")->getLayer(), 2) << file;
        EXPECT_EQ(engine.getSpriteWithName("Find the exit")->getLayer(), 10) << file;
        // Compares pointers, not names: the loaded gun has to hang on the very ship that was
        // loaded with it.
        EXPECT_EQ(engine.getSpriteWithName("Ship.Gun")->getParent().get(), engine.getSpriteWithName("Ship"));
        EXPECT_EQ(engine.getSpriteWithName("Ship.Gun")->getExtra2(), 1001) << file;
        EXPECT_EQ(engine.getSpriteWithName("Find the exit")->getMasterSprite(), engine.getTextMasterSprite().get());
    }
}

TEST(CustomLevelFile, MissingKeysReadAsZeroNoTextAndAnEmptyScene) {
    const auto level = readCustomLevelFile(fixture("keys-missing.ZarnokMap"));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->name, "Bare");
    EXPECT_EQ(level->quest, 1);
    // Missing texts, format version and start rotation stay nullopt, so they can be told from a
    // stored zero; the other numbers and flags fall back to 0 or false.
    EXPECT_EQ(level->creator, std::nullopt);
    EXPECT_EQ(level->description, std::nullopt);
    EXPECT_EQ(level->formatVersion, std::nullopt);
    EXPECT_EQ(level->startRotation, std::nullopt);
    EXPECT_EQ(level->shieldEnergy, 0);
    EXPECT_FALSE(level->hasMissiles);
    EXPECT_EQ(level->hasSHoming, 0);
    EXPECT_EQ(level->timeLimit, 0);
    EXPECT_EQ(customLevelMusic(level->music), "Wasteland");
    EXPECT_TRUE(level->scene.empty());

    LevelEngine e;
    e.spawn(1, 0, 0, "already there");
    EXPECT_EQ(loadCustomLevelScene(e.engine, *level), 0);
    EXPECT_EQ(EngineFixture::names(e.engine.getSpriteList()), (Strings{"already there"}));
}

TEST(CustomLevelFile, CutOffSceneRefusesTheWholeLevel) {
    std::string error;
    // One bad record costs the whole level, not just the scene, and the reason names both the key
    // and the record.
    EXPECT_FALSE(readCustomLevelFile(fixture("bad-scene.ZarnokMap"), &error));
    EXPECT_NE(error.find("\"ZTScene\""), std::string::npos) << error;
    EXPECT_NE(error.find("record 2"), std::string::npos) << error;
}

TEST(CustomLevelFile, SceneLayersComeDownOnlyForTheSpritesLoaded) {
    LevelEngine e;
    ZTEngineSprite* before = e.spawn(1, 0, 0, "before");
    before->setLayer(20);
    DSStream scene;
    ZTEngineSprite* made = e.spawn(2, 0, 0, "stored");
    made->setLayer(14);
    // Saved while both sprites are alive, then "stored" is killed and disposed of, so a sprite of
    // that name found later can only have come from the scene.
    e.engine.saveSpriteListToStream(scene);
    e.engine.killSprite(made);
    e.engine.disposeOfDeadSprites();

    CustomLevel level;
    level.scene = scene.data();
    EXPECT_EQ(loadCustomLevelScene(e.engine, level), 2);  // "before" was in the scene too
    EXPECT_EQ(EngineFixture::names(e.engine.getSpriteList()), (Strings{"stored", "before", "before"}));
    // Both loaded sprites come down by 13, from 14 to 1 and from 20 to 7, so they keep their
    // distance of 6 layers. The original "before" stays at 20.
    EXPECT_EQ(e.engine.getSpriteList()->getLayer(), 1);
    EXPECT_EQ(e.engine.getSpriteList()->getNext()->getLayer(), 7);
    EXPECT_EQ(before->getLayer(), 20);
}

TEST(CustomLevelFile, FlagsReadFromBooleansAndIntegers) {
    // One stored value, read as a boolean and as an integer. Any of the non-zero numbers here
    // counts as true, -1 included, and 1.9 becomes 1 because the fraction is dropped, not rounded.
    struct Case { const char* value; bool flag; int32_t number; };
    const Case cases[] = {
        {"<true/>", true, 1}, {"<false/>", false, 0}, {"<integer>1</integer>", true, 1},
        {"<integer>0</integer>", false, 0}, {"<integer>2</integer>", true, 2},
        {"<integer>-1</integer>", true, -1}, {"<real>1.9</real>", true, 1},
    };
    for (const Case& c : cases) {
        const std::string v = c.value;
        std::string error;
        // The same value goes under two boolean keys and two integer keys, so one parse checks
        // both readings.
        const auto level = parse(xmlLevel("<key>HasMissiles</key>" + v + "<key>HasRed</key>" + v +
                                          "<key>HasBeam</key>" + v + "<key>HasSWave</key>" + v),
                                 &error);
        ASSERT_TRUE(level) << c.value << ": " << error;
        EXPECT_EQ(level->hasMissiles, c.flag) << c.value;
        EXPECT_EQ(level->hasRed, c.flag) << c.value;
        EXPECT_EQ(level->hasBeam, c.number) << c.value;
        EXPECT_EQ(level->hasSWave, c.number) << c.value;
    }
}

TEST(CustomLevelFile, NumbersOutsideThe32BitRangeAreClamped) {
    const auto level = parse(xmlLevel("<key>Start Rotation</key><integer>-90</integer>"
                                      "<key>TimeLimit</key><integer>99999999999</integer>"
                                      "<key>Missiles</key><integer>-99999999999</integer>"
                                      "<key>Shield Energy</key><real>1e300</real>"));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->startRotation, -90);
    EXPECT_EQ(level->timeLimit, 2147483647);
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // literal before the minus sign is applied.
    EXPECT_EQ(level->missiles, -2147483647 - 1);
    // Converting 1e300 straight to a 32-bit integer is undefined in C++, so the limit has to be
    // applied while the value is still a double.
    EXPECT_EQ(level->shieldEnergy, 2147483647);
}

TEST(CustomLevelFile, BadFilesAreRefusedWithAReason) {
    struct Case { const char* name; std::string bytes; const char* reason; };
    // Each reason is a piece of text the error must contain: the quoted key when one value is
    // wrong, a general word when the whole file is. The cut at 70 bytes falls two characters into
    // the first key tag, after 39 bytes of XML header, 22 of the plist line and 7 of the
    // dictionary line.
    const Case cases[] = {
        {"name not text", xmlLevel("<key>Name</key><integer>3</integer>"), "\"Name\""},
        {"missiles as text", xmlLevel("<key>Missiles</key><string>5</string>"), "\"Missiles\""},
        {"flag as text", xmlLevel("<key>HasRed</key><string>yes</string>"), "\"HasRed\""},
        {"rotation as array", xmlLevel("<key>Start Rotation</key><array/>"), "\"Start Rotation\""},
        {"scene as text", xmlLevel("<key>ZTScene</key><string>scene</string>"), "\"ZTScene\""},
        {"scene not closed", xmlLevel("<key>ZTScene</key><data>AAAAAUE=</data>"), "\"ZTScene\""},
        {"not UTF-8", xmlLevel("<key>Creator</key><string>\xff\xfe</string>"), "\"Creator\""},
        {"an array", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>", "dictionary"},
        {"not a property list", "Sprite list\n", "property list"},
        {"cut off", xmlLevel("<key>Name</key><string>x</string>").substr(0, 70), "property list"},
        {"empty", "", "empty"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.bytes, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(readCustomLevelFile(fixture("no-such-level.ZarnokMap"), &error));
    // For a file that cannot be opened only the presence of a reason is checked, not its wording.
    EXPECT_FALSE(error.empty());
}

}  // namespace
