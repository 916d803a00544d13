/*
 * Writes small project files byte by byte, along with the sprite-type and script files they refer
 * to, and checks what ZTEngine loads from them and writes back. A project file holds an atlas
 * count, a name and a file string per atlas, then the number of sprite types and the number of
 * scripts; the types and scripts themselves are separate numbered files in the data folder. A test
 * first puts its files into the temporary folder and then calls loadProject. Saving is checked
 * against exact bytes or by loading the result into a second engine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "engine/ds_stream.h"
#include "engine_fakes.h"
#include "support/temp_dir.h"

namespace {

using namespace engine_test;
using testing_support::TempDir;

struct ProjectFile {
    std::vector<std::pair<std::string, std::string>> atlases;
    int32_t atlasCount = -1;  // -1: the number of entries
    int32_t types = 0;
    int32_t scripts = 0;
    // atlasCount replaces only the number written in front, not the entries themselves, so a test
    // can build a file that claims more atlases than it holds.
    std::string bytes() const {
        DSStream s;
        s.packInt(atlasCount < 0 ? static_cast<int32_t>(atlases.size()) : atlasCount);
        for (const auto& [name, file] : atlases) {
            s.packNSString(name);
            s.packNSString(file);
        }
        s.packInt(types);
        s.packInt(scripts);
        return std::string(s.data().begin(), s.data().end());
    }
};

// A data folder "Data/" in a temporary folder, with sprite-type and script files.
struct Projects : EngineFixture, testing::Test {
    // The order matters: members are initialised as declared, data is built from dir and project
    // from data.
    TempDir dir;
    std::string data = dir.file("Data/");
    std::string project = data + "Project.ZTProject";
    Projects() {
        std::filesystem::create_directories(data + "Sprites");
        std::filesystem::create_directories(data + "Scripts");
    }
    // A throwaway engine supplies the data path, so the fixture's engine does not get its path
    // from here and loadProject has to set it. A failed ASSERT leaves only this helper, not the
    // calling test.
    void writeType(int32_t n, const std::string& name, double width) {
        ZTEngine owner(clock);
        owner.setPath(data);
        ZTEngineMasterSprite t(&owner);
        t.setName(name);
        t.setSizeX(width);
        ASSERT_TRUE(t.saveToFile("Sprite " + std::to_string(n) + ".ZTSprite"));
    }
    void writeScript(int32_t n, const std::string& name, int32_t commands) {
        ZTEngineScript s;
        s.setName(name);
        for (int32_t i = 0; i < commands; ++i) s.addCommand(14, i, 0, 1, 0, 0, 0);
        ASSERT_TRUE(s.saveToFile(data + "Scripts/Script " + std::to_string(n) + ".ZTScript"));
    }
    void writeProject(const ProjectFile& p) { testing_support::writeFileBytes(project, p.bytes()); }
};

TEST_F(Projects, LoadsAtlasesTypesAndScriptsFromTheDataFolder) {
    // Width grows with the number, so type 2 must read back as 20; in the same way script 4 holds
    // four commands.
    for (int32_t n = 1; n <= 3; ++n) writeType(n, "Type " + std::to_string(n), 10.0 * n);
    for (int32_t n = 1; n <= 4; ++n) writeScript(n, "Script " + std::to_string(n), n);
    writeProject({{{"Main", "Main.png"}, {"Font", "Font.png"}}, -1, 3, 4});

    ASSERT_TRUE(engine.loadProject(project));
    EXPECT_EQ(engine.getPath(), data);
    ASSERT_EQ(engine.getNumberOfSpriteMaps(), 2);
    ASSERT_NE(engine.getSpriteMapEntry(1), nullptr);
    EXPECT_EQ(engine.getSpriteMapEntry(0)->name, "Main");
    EXPECT_EQ(engine.getSpriteMapEntry(1)->file, "Font.png");
    // Atlases count from 0, so with two of them index 2 is the first past the end and gives null,
    // while types and scripts are numbered from 1.
    EXPECT_EQ(engine.getSpriteMapEntry(2), nullptr);
    ASSERT_EQ(engine.getNumberOfMasterSprites(), 3);
    EXPECT_EQ(engine.getMasterSpriteNumber(3)->getName(), "Type 3");
    EXPECT_EQ(engine.getMasterSpriteNumber(3)->getNumber(), 3);
    EXPECT_EQ(engine.getMasterSpriteNumber(2)->getSizeX(), 20);
    ASSERT_EQ(engine.getNumberOfScripts(), 4);
    // The file says "Script 1", but number 1 carries this fixed name after a load.
    EXPECT_EQ(engine.getScriptNumber(1)->getName(), "[Not scripted]");
    EXPECT_EQ(engine.getScriptNumber(4)->getName(), "Script 4");
    EXPECT_EQ(engine.getScriptNumber(4)->getNumberOfCommands(), 4);
}

TEST_F(Projects, MissingEmptyAndCutOffProjectFiles) {
    EXPECT_FALSE(engine.loadProject(project));
    EXPECT_EQ(engine.getNumberOfMasterSprites(), 0);
    EXPECT_EQ(engine.getMasterSpriteNumber(1), nullptr);

    testing_support::writeFileBytes(project, "");
    EXPECT_FALSE(engine.loadProject(project));
    EXPECT_EQ(engine.getNumberOfSpriteMaps(), 0);

    // Cut inside the script count: the atlases and the sprite types read before stay.
    writeScript(1, "none", 0);
    const std::string whole = ProjectFile{{{"Main", "Main.png"}}, -1, 2, 1}.bytes();
    // The script count is the last four bytes, so dropping two leaves half of it.
    testing_support::writeFileBytes(project, whole.substr(0, whole.size() - 2));
    EXPECT_FALSE(engine.loadProject(project));
    EXPECT_EQ(engine.getNumberOfSpriteMaps(), 1);
    // No sprite-type files were written in this test; both types count all the same.
    EXPECT_EQ(engine.getNumberOfMasterSprites(), 2);
    EXPECT_EQ(engine.getNumberOfScripts(), 0);
}

TEST_F(Projects, CountsBeyondTheTablesLoadOnlyWhatFits) {
    struct Case { const char* name; int32_t atlasEntries; int32_t types; int32_t scripts;
                  int32_t wantAtlases; int32_t wantTypes; int32_t wantScripts; };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // Of 600 entries the first 500 are kept, yet the other 100 must still be read past, because
    // the type and script counts come after them. Types and scripts stop at 499, and negative
    // counts act as 0.
    const Case cases[] = {
        {"600 atlas entries", 600, 2, 1, 500, 2, 1},
        {"huge type and script counts", 1, kMax, kMax, 1, 499, 499},
        {"negative counts", 0, -5, std::numeric_limits<int32_t>::min(), 0, 0, 0},
    };
    for (const Case& c : cases) {
        ProjectFile p;
        for (int32_t i = 0; i < c.atlasEntries; ++i) p.atlases.emplace_back("A" + std::to_string(i), "a.png");
        p.types = c.types;
        p.scripts = c.scripts;
        writeProject(p);
        // A new engine for each case, since types from an earlier load stay and would add to the
        // count.
        ZTEngine fresh(clock);
        EXPECT_TRUE(fresh.loadProject(project)) << c.name;
        EXPECT_EQ(fresh.getNumberOfSpriteMaps(), c.wantAtlases) << c.name;
        EXPECT_EQ(fresh.getNumberOfMasterSprites(), c.wantTypes) << c.name;
        EXPECT_EQ(fresh.getNumberOfScripts(), c.wantScripts) << c.name;
        // With no atlases the index would be -1. For 600 entries the last one kept is index 499,
        // named "A499".
        if (c.wantAtlases > 0) {
            EXPECT_EQ(fresh.getSpriteMapEntry(c.wantAtlases - 1)->name,
                      "A" + std::to_string(c.wantAtlases - 1)) << c.name;
        }
    }

    // An atlas count claiming more entries than the file holds is a cut-off file (the type
    // count after the one entry reads as a string count beyond the data).
    ProjectFile claim{{{"Main", "Main.png"}}, kMax, 1000, 0};
    writeProject(claim);
    ZTEngine fresh(clock);
    EXPECT_FALSE(fresh.loadProject(project));
    EXPECT_EQ(fresh.getNumberOfSpriteMaps(), 1);
}

TEST_F(Projects, LoadingAgainEmptiesTheAtlasesButCountsTypesOn) {
    writeType(1, "One", 10);
    writeProject({{{"Main", "Main.png"}, {"Font", "Font.png"}}, -1, 1, 0});
    ASSERT_TRUE(engine.loadProject(project));
    writeProject({{{"Other", "Other.png"}}, -1, 1, 0});
    ASSERT_TRUE(engine.loadProject(project));
    EXPECT_EQ(engine.getNumberOfSpriteMaps(), 1);
    EXPECT_EQ(engine.getSpriteMapEntry(0)->name, "Other");
    EXPECT_EQ(engine.getSpriteMapEntry(1), nullptr);
    // The second load reads type file 1 again and appends it as number 2, behind the one from the
    // first load.
    EXPECT_EQ(engine.getNumberOfMasterSprites(), 2);
    EXPECT_EQ(engine.getMasterSpriteNumber(2)->getName(), "One");
}

TEST_F(Projects, WriterWritesTheCountOfTheEntriesItWrites) {
    const ProjectFile p{{{"Main", "Main.png"}, {"Font", "Font.png"}}, -1, 0, 0};
    writeProject(p);
    ASSERT_TRUE(engine.loadProject(project));
    engine.addMasterSprite(std::make_shared<ZTEngineMasterSprite>(&engine));
    engine.addScript(std::make_shared<ZTEngineScript>());
    engine.addScript(std::make_shared<ZTEngineScript>());
    // An atlas that came from no project file has no name or file to write.
    ASSERT_TRUE(engine.addSpriteMap(nullptr));
    // The null atlas takes a place in the engine's count, so this is 3 while the saved file must
    // say 2.
    ASSERT_EQ(engine.getNumberOfSpriteMaps(), 3);

    const std::string out = dir.file("Out.ZTProject");
    ASSERT_TRUE(engine.saveToFile(out));
    EXPECT_EQ(testing_support::readFileBytes(out), (ProjectFile{p.atlases, -1, 1, 2}.bytes()));
}

TEST_F(Projects, SavedResourcesLoadBackAsTheyWere) {
    const std::string saved = dir.file("Saved/Project.ZTProject");
    std::filesystem::create_directories(dir.file("Saved"));
    writeProject({{{"Main", "Main.png"}}, -1, 0, 0});
    ASSERT_TRUE(engine.loadProject(project));
    for (int32_t n = 1; n <= 2; ++n) {
        auto t = std::make_shared<ZTEngineMasterSprite>(&engine);
        t->setName("Saved type " + std::to_string(n));
        // Each type gets values of its own, so type 2 must come back with 2 and 102.
        t->setPivotX(n);
        t->setExtra2(100 + n);
        engine.addMasterSprite(t);
    }
    for (int32_t n = 1; n <= 3; ++n) {
        auto s = std::make_shared<ZTEngineScript>();
        s->setName("Saved script " + std::to_string(n));
        s->addCommand(14, n, n, 0, 0, 0, 0);
        engine.addScript(s);
    }
    // This also moves the engine's path to the new folder. The project file with the counts, which
    // the load below depends on, is written by saveToFile afterwards.
    ASSERT_TRUE(engine.saveResourcesToFile(saved));
    EXPECT_EQ(engine.getPath(), dir.file("Saved/"));
    ASSERT_TRUE(engine.saveToFile(saved));

    ZTEngine back(clock);
    ASSERT_TRUE(back.loadProject(saved));
    EXPECT_EQ(back.getSpriteMapEntry(0)->file, "Main.png");
    ASSERT_EQ(back.getNumberOfMasterSprites(), 2);
    EXPECT_EQ(back.getMasterSpriteNumber(2)->getName(), "Saved type 2");
    EXPECT_EQ(back.getMasterSpriteNumber(2)->getPivotX(), 2);
    EXPECT_EQ(back.getMasterSpriteNumber(2)->getExtra2(), 102);
    ASSERT_EQ(back.getNumberOfScripts(), 3);
    EXPECT_EQ(back.getScriptNumber(3)->getName(), "Saved script 3");
    EXPECT_EQ(back.getScriptNumber(3)->getCommandNumber(0)->intValue, 3);
}

}  // namespace
