/*
 * Checks sprite types: how they are saved to and loaded from files, which values they refuse, and
 * what a sprite made from one inherits. The file tests work in a temporary folder that serves as
 * the engine's path; they either save a type and inspect the raw bytes, or write bytes by hand and
 * load them through newWithFile. The later tests need no files and cover the setters, the creation
 * of sprites and the limits of the engine's tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/ds_stream.h"
#include "engine_fakes.h"
#include "support/temp_dir.h"

namespace {

using namespace engine_test;
using testing_support::TempDir;

// Decodes with the same stream class the engine's files use, so the byte order need not be
// repeated here. The caller must make sure that eight bytes follow the offset.
double doubleAt(const std::string& bytes, size_t offset) {
    DSStream s(bytes.data() + offset, 8);
    return s.unpackDouble();
}

int32_t intAt(const std::string& bytes, size_t offset) {
    DSStream s(bytes.data() + offset, 4);
    return s.unpackInt();
}

// File names given to the engine are relative to the Sprites folder under its path, so the folder
// must exist before a test saves or writes anything. file() gives the full path of the same file
// for direct access.
struct TypeFiles : EngineFixture, testing::Test {
    TempDir dir;
    TypeFiles() {
        engine.setPath(dir.path().string());
        std::filesystem::create_directories(dir.path() / "Sprites");
    }
    std::string file(const std::string& name) { return dir.file("Sprites/" + name); }
};

// Every field gets a different value, so two fields swapped in the file cannot cancel out, and -14
// shows that the sign survives.
TEST_F(TypeFiles, WritesEachFieldAtItsOffset) {
    ZTEngineMasterSprite t(&engine);
    t.setSpriteMapX(1.5);
    t.setSpriteMapY(2.5);
    t.setSizeX(30);
    t.setSizeY(40);
    t.setPivotX(5);
    t.setPivotY(6);
    t.setContactX(7);
    t.setContactY(8);
    t.setContactSizeX(9);
    t.setContactSizeY(10);
    t.setSpriteMapNumber(3);
    t.setDefaultScript(11);
    t.setDefaultSolidState(12);
    t.setDefaultLayer(13);
    t.setExtra1(-14);
    t.setExtra2(15);
    t.setName("Ship");
    ASSERT_TRUE(t.saveToFile("Sprite 4.ZTSprite"));

    const std::string b = testing_support::readFileBytes(file("Sprite 4.ZTSprite"));
    // Ten doubles take 80 bytes, six ints 24, the name's count 4 and "Ship" 4, which makes 112.
    // This has to be an ASSERT, since the reads below use fixed offsets into the string.
    ASSERT_EQ(b.size(), 112u);
    const std::pair<size_t, double> doubles[] = {{0, 1.5}, {8, 2.5}, {16, 30}, {24, 40},
                                                 {32, 5},  {40, 6},   {48, 7},  {56, 8},
                                                 {64, 9},  {72, 10}};
    for (auto [offset, value] : doubles) EXPECT_EQ(doubleAt(b, offset), value) << offset;
    // The entry at 104 is not a field of its own but the count in front of the name, 4 for "Ship".
    const std::pair<size_t, int32_t> ints[] = {{80, 3},   {84, 11}, {88, 12},
                                               {92, 13},  {96, -14}, {100, 15}, {104, 4}};
    for (auto [offset, value] : ints) EXPECT_EQ(intAt(b, offset), value) << offset;
    EXPECT_EQ(b.substr(108), "Ship");

    auto back = ZTEngineMasterSprite::newWithFile("Sprite 4.ZTSprite", &engine);
    EXPECT_EQ(back->getPivotX(), 5);
    EXPECT_EQ(back->getContactX(), 7);
    EXPECT_EQ(back->getContactSizeY(), 10);
    EXPECT_EQ(back->getSpriteMapNumber(), 3);
    EXPECT_EQ(back->getDefaultLayer(), 13);
    EXPECT_EQ(back->getExtra1(), -14);
    EXPECT_EQ(back->getName(), "Ship");
}

// Builds a sprite-type file from its fields, to read back what another writer may have made.
std::string typeFile(const double (&d)[10], const int32_t (&i)[6], const std::string& name) {
    // The order is the file layout: map position, size, pivot, contact position and contact size
    // as x and y pairs, then atlas number, script, solid state, layer and the two extras. A list
    // that is too short is filled up with zeros by the language.
    DSStream s;
    for (double v : d) s.packDouble(v);
    for (int32_t v : i) s.packInt(v);
    s.packNSString(name);
    return std::string(s.data().begin(), s.data().end());
}

TEST_F(TypeFiles, SmallContactBoxesSurviveButDegenerateSizesGetTheMinimums) {
    testing_support::writeFileBytes(
        file("Sprite 1.ZTSprite"),
        typeFile({0, 0, 0, -3, 1, 1, 0, 0, 0.0000005, 0}, {0, 0, 0, 1, 0, 0}, "Thin"));
    auto t = ZTEngineMasterSprite::newWithFile("Sprite 1.ZTSprite", &engine);
    EXPECT_EQ(t->getSizeX(), 1.0);
    EXPECT_EQ(t->getSizeY(), 1.0);
    // This width is below the minimum of 0.000001 and still stays, because loading replaces only
    // sizes that are not positive. The contact height of 0 does get the minimum.
    EXPECT_EQ(t->getContactSizeX(), 0.0000005);  // positive: kept as the file holds it
    EXPECT_EQ(t->getContactSizeY(), 0.000001);
    engine.addMasterSprite(t);
    auto sprite = engine.newSprite(t->getNumber(), 0, 0);
    // A sprite's scale relates its size to that of its type, so a width of 0 taken over from the
    // file could turn it into infinity or NaN.
    EXPECT_TRUE(std::isfinite(sprite->getScaleX()));
    EXPECT_TRUE(std::isfinite(sprite->getScaleY()));
}

TEST_F(TypeFiles, AtlasNumberOutsideTheTableMeansNoAtlas) {
    // One number below the table, one just past its 500 entries and one far beyond. The number is
    // kept as read, but looking up the atlas must give null instead of reading outside the table.
    for (int32_t number : {-1, 500, 1 << 30}) {
        testing_support::writeFileBytes(
            file("Sprite 2.ZTSprite"),
            typeFile({0, 0, 10, 10, 5, 5, 0, 0, 10, 10}, {number, 0, 0, 1, 0, 0}, "X"));
        auto t = ZTEngineMasterSprite::newWithFile("Sprite 2.ZTSprite", &engine);
        EXPECT_EQ(t->getSpriteMapNumber(), number);
        EXPECT_EQ(t->getSpriteMap(), nullptr);
    }
}

TEST_F(TypeFiles, MissingEmptyOrCutFilesLeaveTheDefaultsWithAnEmptyName) {
    testing_support::writeFileBytes(file("Sprite 5.ZTSprite"), "");
    const std::string full =
        typeFile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5}, "Name");
    // The whole file has 112 bytes, so 100 bytes end before the second extra and the name. Sizes 3
    // and 4 are intact in the cut file, yet the type must keep its default of 120: a file is taken
    // whole or not at all.
    testing_support::writeFileBytes(file("Sprite 6.ZTSprite"), full.substr(0, 100));
    for (const char* name : {"Sprite 9.ZTSprite", "Sprite 5.ZTSprite", "Sprite 6.ZTSprite"}) {
        auto t = ZTEngineMasterSprite::newWithFile(name, &engine);
        EXPECT_EQ(t->getName(), "") << name;
        EXPECT_EQ(t->getSizeX(), 120) << name;
        EXPECT_EQ(t->getPivotY(), 60) << name;
        EXPECT_EQ(t->getSpriteMapNumber(), 1) << name;
        EXPECT_EQ(t->getDefaultLayer(), 1) << name;
    }
}

TEST_F(TypeFiles, NameOfCountZeroReadsAsError) {
    testing_support::writeFileBytes(
        file("Sprite 3.ZTSprite"), typeFile({0, 0, 10, 10, 5, 5, 0, 0, 10, 10}, {0, 0, 0, 1, 0, 0}, ""));
    // An empty name in a complete file becomes "ERROR", whereas a file that cannot be read leaves
    // the name empty, so the two cases can be told apart.
    EXPECT_EQ(ZTEngineMasterSprite::newWithFile("Sprite 3.ZTSprite", &engine)->getName(), "ERROR");
}

TEST(MasterSpriteSetters, SizesKeepTheirMinimums) {
    ZTEngineMasterSprite t(nullptr);
    // NaN compares false with everything, so a check that only asks whether the value is below the
    // minimum would let it through.
    const double values[] = {0, -5, std::nan("")};
    for (double v : values) {
        t.setSizeX(v);
        t.setContactSizeY(v);
        EXPECT_EQ(t.getSizeX(), 1.0);
        EXPECT_EQ(t.getContactSizeY(), 0.000001);
    }
    t.setSizeX(2.5);
    EXPECT_EQ(t.getSizeX(), 2.5);
}

TEST(MasterSprite, NewSpriteTakesTheTypesDefaultsAndStartsItsScript) {
    EngineFixture f;
    const int32_t waitScript = f.addScript({{14, 0, 0, 10, 0, 0, 0}});
    auto t = f.engine.getMasterSpriteNumber(f.addType(120, 60, 60, 30, 3, 4));
    t->setExtra1(7);
    t->setExtra2(8);
    t->setDefaultScript(waitScript);
    f.clock.ticks = 500;  // the platform tick count, which the script clock must not take

    auto s = t->newSpriteAtX(10, 20);
    EXPECT_EQ(s->getPositionX(), 10);
    EXPECT_EQ(s->getPositionY(), 20);
    EXPECT_EQ(s->getSizeX(), 120);
    EXPECT_EQ(s->getScaleY(), 1);
    EXPECT_EQ(s->getLayer(), 4);
    EXPECT_EQ(s->getSolidState(), 3);
    EXPECT_EQ(s->getExtra1(), 7);
    EXPECT_EQ(s->getExtra2(), 8);
    EXPECT_EQ(s->getScript()->getNumber(), waitScript);
    // The script starts at time 0 even though the platform clock stands at 500. The last command
    // time of -1 lies before the script's first command, which is set for time 0.
    EXPECT_EQ(s->getFirstCommandTime(), 0);
    EXPECT_EQ(s->getLastCommandTime(), -1);
    EXPECT_EQ(s->getNext(), nullptr);  // in no list yet

    // Script numbers 0 and 1 both stand for no script, so the new sprite must hold null and not an
    // entry of the script table.
    for (int32_t none : {0, 1}) {
        t->setDefaultScript(none);
        EXPECT_EQ(t->newSpriteAtX(0, 0)->getScript(), nullptr) << none;
    }
}

}  // namespace

namespace {

// Type numbers run from 1 to 499 because 0 is not given out, so the 500th type is refused. A
// refused entry must not change the count either.
TEST(ResourceTables, NumberFromOneAndRefuseEntriesPastTheTable) {
    engine_test::EngineFixture f;
    for (int32_t i = 1; i <= 499; ++i) ASSERT_TRUE(f.engine.addMasterSprite(std::make_shared<ZTEngineMasterSprite>(&f.engine)));
    EXPECT_FALSE(f.engine.addMasterSprite(std::make_shared<ZTEngineMasterSprite>(&f.engine)));
    EXPECT_EQ(f.engine.getNumberOfMasterSprites(), 499);
    EXPECT_EQ(f.engine.getMasterSpriteNumber(499)->getNumber(), 499);
    EXPECT_EQ(f.engine.getMasterSpriteNumber(0), nullptr);
    EXPECT_EQ(f.engine.getMasterSpriteNumber(500), nullptr);
    EXPECT_EQ(f.engine.getScriptNumber(1), nullptr);

    // Atlases fill all 500 places, one more than types do, and a null entry takes up a place like
    // any other.
    for (int32_t i = 0; i < 500; ++i) ASSERT_TRUE(f.engine.addSpriteMap(nullptr));
    EXPECT_FALSE(f.engine.addSpriteMap(nullptr));
    EXPECT_EQ(f.engine.getNumberOfSpriteMaps(), 500);
}

}  // namespace
