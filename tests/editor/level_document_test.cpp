/*
 * Checks that a LevelDocument survives saving and loading, shares one engine with other documents
 * and tracks unsaved changes, and that prepareEditorEngine adjusts two sprite types. Sprites
 * spawned through the fixture land in the engine's current list, so a test makes a document key
 * before it builds that document's scene. When the window resigns key, the document keeps its list
 * and camera for its next turn. Saved files are judged from several sides: by the game's own
 * reader and scene loader, by the editor's readFromFile, and as raw bytes against a golden text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "editor/level_document.h"
#include "engine/level_file.h"
#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "engine_fakes.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using namespace engine_test;
using testing_support::FileSizeLimit;
using testing_support::TempDir;
using Strings = std::vector<std::string>;

// Collects alerts instead of showing them, so a test can count them and compare the exact wording.
// The open panel yields no path, so no test here can get a file through it.
struct RecordingAlerts final : DocumentDialogs {
    std::vector<std::string> shown;  // "title|text|button"
    void showAlert(const std::string& title, const std::string& text, const std::string& button) override {
        shown.push_back(title + "|" + text + "|" + button);
    }
    std::optional<std::string> runOpenPanel(const std::string&) override { return std::nullopt; }
};

// One shared engine with two sprite types, as the editor's documents share theirs.
struct EditorFixture : EngineFixture {
    // The order of these two calls fixes the type numbers. Every fixture therefore numbers its
    // types alike, and a scene saved from one engine can be loaded into the engine of another
    // fixture.
    int32_t big = addType(40, 40, 20, 20);
    int32_t small = addType(20, 10, 10, 5);
    RecordingAlerts alerts;
    TempDir dir;
    EditorFixture() { engine.setFonts(std::make_shared<FixedFonts>()); }

    // The document gets plain pointers to this fixture's alerts and engine, so the fixture has to
    // outlive it. Tests declare the fixture first, which makes it the last to be destroyed.
    std::unique_ptr<LevelDocument> document() {
        auto doc = std::make_unique<LevelDocument>(&alerts);
        doc->setSpriteEngine(&engine);
        return doc;
    }
};

// Settings with every value distinct from the defaults and from each other where it can be.
LevelSettings everySetting() {
    LevelSettings s;
    s.name = "Lava Run";
    s.creator = "Ann Example";
    // The dash lies outside ASCII, and the ampersand and angle brackets have to be escaped in XML,
    // so a fault in either encoding changes the text that is read back.
    s.description = "Across the lava \u2013 fast & <careful>.";
    s.startRotation = -90;
    s.shieldEnergy = 150;
    s.missiles = 5;
    s.missilesMax = 10;
    s.hasMissiles = true;
    // The flags alternate so that two swapped neighbours are noticed. On the next two lines each S
    // flag is the opposite of its plain partner, for example hasPellets true and hasSPellets
    // false, which exposes a key stored under the other group's name.
    s.hasYellow = true, s.hasRed = false, s.hasGreen = true, s.hasBlue = false;
    s.hasPellets = true, s.hasBeam = false, s.hasWave = true, s.hasHoming = false;
    s.hasSPellets = false, s.hasSBeam = true, s.hasSWave = false, s.hasSHoming = true;
    s.shipType = 2;
    s.shieldType = 1;
    s.music = 3;
    s.quest = 2;
    s.timeLimit = 125;
    return s;
}

// The document's scene in the engine: a ship on layer 1, its gun (a dotted child) on 5 and a
// text on 10.
void buildScene(EditorFixture& f) {
    // Spawning puts the newest sprite at the head, so the list runs text, gun, ship. The expected
    // lists in the tests depend on this order of calls.
    ZTEngineSprite* ship = f.spawn(f.big, 100, 50, "Ship");
    ship->setLayer(1);
    ship->setRotation(45);
    ship->setColorR(0.5, 0.25, 1, 0.75);
    ZTEngineSprite* gun = f.spawn(f.small, 110, 60, "Ship.Gun");
    gun->setLayer(5);
    gun->setExtra2(1001);
    gun->setTiledFlag(true);
    // The text starts out with the ordinary big type. Only its solid state marks it as text, and
    // after loading it is expected to have the engine's text master sprite instead.
    ZTEngineSprite* text = f.spawn(f.big, 0, 0, "Find the exit");
    text->setSizeX(1, 24);
    text->setSolidState(kSolidText);
    text->setExtra1(3);
    text->setLayer(10);
}

// Name and layer of every record of a scene stream, in file order.
std::vector<std::pair<std::string, int32_t>> recordLayers(const std::vector<uint8_t>& scene) {
    DSStream stream(scene);
    // Records are collected until readSceneEntry returns an empty result. A scene that ends early
    // gives a shorter list, so comparing whole lists also checks the number of records.
    std::vector<std::pair<std::string, int32_t>> out;
    while (const auto record = readSceneEntry(stream)) out.emplace_back(record->name, record->layer);
    return out;
}

// Walks from head to tail, so the newest sprite comes first, the reverse of the order in a file. A
// null head gives an empty list.
std::vector<std::pair<std::string, int32_t>> listLayers(const ZTEngine::SpriteRef& head) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get()) out.emplace_back(s->getName(), s->getLayer());
    return out;
}

using Layers = std::vector<std::pair<std::string, int32_t>>;

// Saves with one engine, reads the file with the game's reader, then loads the scene into a second
// engine. Nothing from the editor's memory can hide a value missing from the file.
TEST(LevelDocumentFile, TheGameReadsEveryKeyAndTheSceneTheEditorWrote) {
    EditorFixture f;
    auto doc = f.document();
    doc->windowDidBecomeKey();
    doc->settings = everySetting();
    buildScene(f);
    // Raised by hand so that the check after saving proves that writeToFile clears it.
    doc->changedFlag = 1;
    const std::string path = f.dir.file("Lava.ZarnokMap");
    ASSERT_TRUE(doc->writeToFile(path));
    EXPECT_FALSE(doc->isDocumentEdited());
    // The editor's own sprites keep their drawing layers.
    EXPECT_EQ(listLayers(f.engine.getSpriteList()), (Layers{{"Find the exit", 10}, {"Ship.Gun", 5}, {"Ship", 1}}));

    std::string error;
    const auto level = readCustomLevelFile(path, &error);
    ASSERT_TRUE(level) << error;
    EXPECT_EQ(level->formatVersion, 1);
    EXPECT_EQ(level->name, "Lava Run");
    EXPECT_EQ(level->creator, "Ann Example");
    EXPECT_EQ(level->description, "Across the lava \u2013 fast & <careful>.");
    EXPECT_EQ(level->startRotation, -90);
    EXPECT_EQ((std::vector<int32_t>{level->shieldEnergy, level->missiles, level->missilesMax}),
              (std::vector<int32_t>{150, 5, 10}));
    EXPECT_EQ((std::vector<bool>{level->hasMissiles, level->hasYellow, level->hasRed, level->hasGreen, level->hasBlue}),
              (std::vector<bool>{true, true, false, true, false}));
    EXPECT_EQ((std::vector<int32_t>{level->hasPellets, level->hasBeam, level->hasWave, level->hasHoming,
                                    level->hasSPellets, level->hasSBeam, level->hasSWave, level->hasSHoming}),
              (std::vector<int32_t>{1, 0, 1, 0, 0, 1, 0, 1}));
    EXPECT_EQ((std::vector<int32_t>{level->shipType, level->shieldType, level->music, level->quest, level->timeLimit}),
              (std::vector<int32_t>{2, 1, 3, 2, 125}));

    // On disk the layers are 13 higher, written tail to head.
    EXPECT_EQ(recordLayers(level->scene), (Layers{{"Ship", 14}, {"Ship.Gun", 18}, {"Find the exit", 23}}));

    // The game's loading brings them back, with the child linked and the fields intact.
    EditorFixture game;
    // The return value is the number of sprites loaded. The second fixture has added the same two
    // types in the same order, so the type numbers in the file mean the same here.
    EXPECT_EQ(loadCustomLevelScene(game.engine, *level), 3);
    EXPECT_EQ(listLayers(game.engine.getSpriteList()), (Layers{{"Find the exit", 10}, {"Ship.Gun", 5}, {"Ship", 1}}));
    ZTEngineSprite* ship = game.engine.getSpriteWithName("Ship");
    ZTEngineSprite* gun = game.engine.getSpriteWithName("Ship.Gun");
    ZTEngineSprite* text = game.engine.getSpriteWithName("Find the exit");
    EXPECT_EQ(gun->getParent().get(), ship);
    EXPECT_DOUBLE_EQ(ship->getRotation(), 45);
    EXPECT_DOUBLE_EQ(ship->getPositionX(), 100);
    EXPECT_DOUBLE_EQ(ship->getColorGreen(), 0.25);
    EXPECT_EQ(gun->getExtra2(), 1001);
    EXPECT_TRUE(gun->getTiledFlag());
    EXPECT_EQ(text->getMasterSprite(), game.engine.getTextMasterSprite().get());
    EXPECT_EQ(text->getExtra1(), 3);
}

// Writer and reader share one engine, but the reader never becomes key. Its sprites must therefore
// arrive in its own SceneSpriteList without disturbing what the engine shows.
TEST(LevelDocumentFile, TheEditorReadsBackWhatItWrote) {
    EditorFixture f;
    auto writer = f.document();
    writer->windowDidBecomeKey();
    writer->settings = everySetting();
    buildScene(f);
    const std::string path = f.dir.file("Lava.ZarnokMap");
    ASSERT_TRUE(writer->writeToFile(path));
    writer->windowDidResignKey();

    auto reader = f.document();
    // The file stores -90, so a 7 left afterwards would mean that the stored rotation was not
    // applied. The raised changed flag on the next line likewise has to be cleared by reading.
    reader->settings.startRotation = 7;  // what the interface gave the field
    reader->changedFlag = 1;
    std::string error;
    ASSERT_TRUE(reader->readFromFile(path, &error)) << error;
    EXPECT_EQ(reader->settings, everySetting());
    EXPECT_FALSE(reader->isDocumentEdited());
    EXPECT_TRUE(f.alerts.shown.empty());
    // The new list is the reader's, not in the engine, which still shows the writer's list.
    EXPECT_EQ(listLayers(reader->SceneSpriteList), (Layers{{"Find the exit", 10}, {"Ship.Gun", 5}, {"Ship", 1}}));
    // Resigning key stored the list in the writer but left it in the engine as well, so both still
    // give the same sprites. The next check compares the heads themselves: equal contents must
    // still be separate sprites.
    EXPECT_EQ(listLayers(f.engine.getSpriteList()), listLayers(writer->SceneSpriteList));
    EXPECT_NE(reader->SceneSpriteList, writer->SceneSpriteList);

    // Reading again replaces the list rather than adding to it.
    ASSERT_TRUE(reader->readFromFile(path));
    // Three sprites, not six: the second read starts a new list.
    EXPECT_EQ(listLayers(reader->SceneSpriteList).size(), 3u);
}

// Wraps ready-made entries in the property list frame. The entries are inserted as they are, so
// callers supply the tabs, line ends and any escaping. The golden test compares against this text
// byte for byte, so a change here alters its expected file too.
std::string xmlLevel(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n";
}

TEST(LevelDocumentFile, ReadingTakesMissingKeysAsZeroAndKeepsTheStartRotation) {
    struct Case {
        const char* what;
        std::string entries;
        int32_t startRotation;
        size_t warnings;
    };
    // Start Rotation is the one setting that keeps its earlier value when its key is absent: 33
    // stays 33 in the first two cases, while the stored 180 replaces it in the third. A later
    // format version adds a warning but does not make reading fail.
    const std::vector<Case> cases = {
        {"no keys at all", "", 33, 0},
        {"a later version", "\t<key>Format version</key>\n\t<integer>2</integer>\n", 33, 1},
        {"this version and a rotation",
         "\t<key>Format version</key>\n\t<integer>1</integer>\n\t<key>Start Rotation</key>\n\t<integer>180</integer>\n",
         180, 0},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        const std::string path = f.dir.file("Level.ZarnokMap");
        testing_support::writeFileBytes(path, xmlLevel(c.entries));
        auto doc = f.document();
        // Every setting is filled first, so a value that reading failed to reset would differ from
        // the default settings expected below.
        doc->settings = everySetting();
        doc->settings.startRotation = 33;
        ASSERT_TRUE(doc->readFromFile(path)) << c.what;
        LevelSettings expected;
        expected.startRotation = c.startRotation;
        EXPECT_EQ(doc->settings, expected) << c.what;
        // Without a scene key the document ends up with no list at all.
        EXPECT_EQ(doc->SceneSpriteList, nullptr) << c.what;
        // Must stop the test on a mismatch, because the next step indexes the first alert.
        ASSERT_EQ(f.alerts.shown.size(), c.warnings) << c.what;
        if (c.warnings) {
            EXPECT_EQ(f.alerts.shown[0],
                      "Version warning|Warning, this file was saved with a later version of Zarnok Editor. This "
                      "version might not be able read all of the information in the file.|OK");
        }
    }
}

TEST(LevelDocumentFile, AFileThatIsNotALevelChangesNothing) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The cases fail at different depths: the text does not parse, the root has the wrong kind,
    // one value has the wrong type, and the scene data ends too soon. The last two get past the
    // outer structure, so they show that nothing is applied to the document before the whole file
    // has been accepted.
    const std::vector<Case> cases = {
        {"not a property list", "hello"},
        {"a list, not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"text where a number belongs", xmlLevel("\t<key>Missiles</key>\n\t<string>five</string>\n")},
        {"a scene cut off", xmlLevel("\t<key>ZTScene</key>\n\t<data>AAAAEQ==</data>\n")},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        const std::string path = f.dir.file("Bad.ZarnokMap");
        testing_support::writeFileBytes(path, c.bytes);
        auto doc = f.document();
        doc->windowDidBecomeKey();
        // The document is key, so this sprite is its current scene, and a failed read has to leave
        // it in the engine.
        f.spawn(f.big, 1, 2, "Kept")->setLayer(3);
        doc->settings = everySetting();
        doc->changedFlag = 1;
        std::string error;
        EXPECT_FALSE(doc->readFromFile(path, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(doc->settings, everySetting()) << c.what;
        EXPECT_TRUE(doc->isDocumentEdited()) << c.what;
        EXPECT_EQ(listLayers(f.engine.getSpriteList()), (Layers{{"Kept", 3}})) << c.what;
    }
    EditorFixture f;
    // This document has neither dialogs nor an engine, and the call passes no error string. A
    // missing file must still give a plain false.
    LevelDocument noEngine;
    EXPECT_FALSE(noEngine.readFromFile(f.dir.file("Missing.ZarnokMap")));
}

// The scene of the small level below: "W" (type 2, no script) at (8, 4), 20 x 10, white, layer 2
// stored as 15, then the end marker.
#define GOLDEN_SCENE                                                            \
    "\tAAAAAVcAAAACAAAAAEAgAAAAAAAAQBAAAAAAAABANAAAAAAAAEAkAAAAAAAAP/AAAAAA\n" \
    "\tAAA/8AAAAAAAAD/wAAAAAAAAP/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAPAAAAAAAAAAAA\n" \
    "\tAAAAAAAADVtFbmQgb2YgRmlsZV0=\n"

// Pins the exact bytes of a saved file: keys in sorted order, flags as the integers 0 and 1, and
// an empty description still written as an empty string. Any change in layout, even one that the
// readers accept, fails here.
TEST(LevelDocumentFile, GoldenXmlOfASmallLevel) {
    EditorFixture f;
    auto doc = f.document();
    doc->windowDidBecomeKey();
    doc->settings.name = "Tiny";
    doc->settings.creator = "Bo";
    doc->settings.description = "";
    // Expected in the file as 270, so the rotation is stored as typed and not folded to -90.
    doc->settings.startRotation = 270;
    doc->settings.shieldEnergy = 100;
    doc->settings.missilesMax = 3;
    doc->settings.hasBlue = true;
    doc->settings.hasSHoming = true;
    doc->settings.music = 6;
    doc->settings.timeLimit = 60;
    // The small type is 20 x 10, which is where the size in the stored record comes from.
    ZTEngineSprite* wall = f.spawn(f.small, 8, 4, "W");
    wall->setLayer(2);
    const std::string path = f.dir.file("Tiny.ZarnokMap");
    ASSERT_TRUE(doc->writeToFile(path));

    // The scene: one record of 4 + 1 + 100 bytes and the end marker, base64 in lines of 68.
    const std::string expected = xmlLevel(
        "\t<key>Creator</key>\n\t<string>Bo</string>\n"
        "\t<key>Description</key>\n\t<string></string>\n"
        "\t<key>Format version</key>\n\t<integer>1</integer>\n"
        "\t<key>HasBeam</key>\n\t<integer>0</integer>\n"
        "\t<key>HasBlue</key>\n\t<integer>1</integer>\n"
        "\t<key>HasGreen</key>\n\t<integer>0</integer>\n"
        "\t<key>HasHoming</key>\n\t<integer>0</integer>\n"
        "\t<key>HasMissiles</key>\n\t<integer>0</integer>\n"
        "\t<key>HasPellets</key>\n\t<integer>0</integer>\n"
        "\t<key>HasRed</key>\n\t<integer>0</integer>\n"
        "\t<key>HasSBeam</key>\n\t<integer>0</integer>\n"
        "\t<key>HasSHoming</key>\n\t<integer>1</integer>\n"
        "\t<key>HasSPellets</key>\n\t<integer>0</integer>\n"
        "\t<key>HasSWave</key>\n\t<integer>0</integer>\n"
        "\t<key>HasWave</key>\n\t<integer>0</integer>\n"
        "\t<key>HasYellow</key>\n\t<integer>0</integer>\n"
        "\t<key>Missiles</key>\n\t<integer>0</integer>\n"
        "\t<key>Missiles Max</key>\n\t<integer>3</integer>\n"
        "\t<key>Music</key>\n\t<integer>6</integer>\n"
        "\t<key>Name</key>\n\t<string>Tiny</string>\n"
        "\t<key>Quest</key>\n\t<integer>0</integer>\n"
        "\t<key>Shield Energy</key>\n\t<integer>100</integer>\n"
        "\t<key>Shield Type</key>\n\t<integer>0</integer>\n"
        "\t<key>Ship Type</key>\n\t<integer>0</integer>\n"
        "\t<key>Start Rotation</key>\n\t<integer>270</integer>\n"
        "\t<key>TimeLimit</key>\n\t<integer>60</integer>\n"
        "\t<key>ZTScene</key>\n\t<data>\n" GOLDEN_SCENE "\t</data>\n");
    // The scene's base64 lines hold 68 + 68 + 28 = 164 characters with one padding sign, which
    // makes 122 bytes: the record's 105 and 17 for the end marker.
    EXPECT_EQ(testing_support::readFileBytes(path), expected);
}

// A good save comes first, so there is an old file to lose. The rename then makes the new contents
// differ from it, and an overwrite could not go unnoticed.
TEST(LevelDocumentFile, AFailedSaveLeavesTheOldFileAndTheDocumentAsTheyWere) {
    EditorFixture f;
    auto doc = f.document();
    doc->windowDidBecomeKey();
    doc->settings = everySetting();
    f.spawn(f.big, 1, 2, "Rock")->setLayer(4);
    const std::string path = f.dir.file("Level.ZarnokMap");
    ASSERT_TRUE(doc->writeToFile(path));
    const std::string before = testing_support::readFileBytes(path);

    doc->settings.name = "Renamed";
    doc->changedFlag = 1;
    {
        // Sixteen bytes is far less than any level needs, so the write breaks off partway. The
        // inner block ends the limit before the checks that follow.
        FileSizeLimit limit(16);
        EXPECT_FALSE(doc->writeToFile(path));
    }
    EXPECT_EQ(testing_support::readFileBytes(path), before);
    EXPECT_TRUE(doc->isDocumentEdited());
    // Layers are raised by 13 for the file, so 17 here would mean that the failed save had left
    // the stored value on the live sprite.
    EXPECT_EQ(listLayers(f.engine.getSpriteList()), (Layers{{"Rock", 4}}));
    Strings left;
    // Lists the whole folder, because a partly written temporary file would show up as a second
    // entry.
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, Strings{"Level.ZarnokMap"});

    // A folder that does not exist fails the same way.
    EXPECT_FALSE(doc->writeToFile(f.dir.file("missing/Level.ZarnokMap")));
}

// The first document is saved while the engine shows the second one's sprites, so its scene has to
// come from its own SceneSpriteList.
TEST(LevelDocumentFile, SavingADocumentThatIsNotKeyWritesItsOwnScene) {
    EditorFixture f;
    auto first = f.document();
    first->windowDidBecomeKey();
    f.spawn(f.big, 0, 0, "First")->setLayer(1);
    first->windowDidResignKey();
    auto second = f.document();
    second->windowDidBecomeKey();
    f.spawn(f.small, 0, 0, "Second")->setLayer(2);
    // A hidden sprite sits in a separate engine list. It gives the save something else that could
    // leak into the first document's file, and the check below makes sure that the list really is
    // in use.
    f.engine.hideSprite(f.spawn(f.small, 0, 0, "Hidden by a script"));
    ASSERT_NE(f.engine.getHiddenSpriteList(), nullptr);

    const std::string path = f.dir.file("First.ZarnokMap");
    ASSERT_TRUE(first->writeToFile(path));
    const auto level = readCustomLevelFile(path);
    ASSERT_TRUE(level);
    EXPECT_EQ(recordLayers(level->scene), (Layers{{"First", 14}}));
    // The engine still shows the second document's list, with its layers untouched.
    EXPECT_EQ(listLayers(f.engine.getSpriteList()), (Layers{{"Second", 2}}));
    // The layer raised for the file, 1 to 14, must be back to 1 on the document's own list too.
    EXPECT_EQ(listLayers(first->SceneSpriteList), (Layers{{"First", 1}}));
}

// Two documents take turns as key, each with different sprites and a different camera, so anything
// carried over from the other would show.
TEST(LevelDocumentSharing, EachDocumentGetsItsSpritesAndCameraBack) {
    EditorFixture f;
    auto first = f.document();
    auto second = f.document();
    first->windowDidBecomeKey();
    f.spawn(f.big, 0, 0, "A");
    // Sets both camera axes despite its name: the checks below read back 10 for x and 20 for y.
    f.engine.setOffsetX(10, 20);
    first->windowDidResignKey();

    second->windowDidBecomeKey();
    // A document that becomes key for the first time starts with an empty scene and the camera at
    // 0, not with what the first one left behind.
    EXPECT_EQ(f.engine.getSpriteList(), nullptr);
    EXPECT_EQ(f.engine.getOffsetX(), 0);
    f.spawn(f.small, 0, 0, "B1");
    f.spawn(f.small, 0, 0, "B2");
    f.engine.setOffsetX(-5, 7);
    second->windowDidResignKey();

    first->windowDidBecomeKey();
    EXPECT_EQ(EngineFixture::names(f.engine.getSpriteList()), Strings{"A"});
    EXPECT_EQ(f.engine.getOffsetX(), 10);
    EXPECT_EQ(f.engine.getOffsetY(), 20);
    first->windowDidResignKey();

    second->windowDidBecomeKey();
    EXPECT_EQ(EngineFixture::names(f.engine.getSpriteList()), (Strings{"B2", "B1"}));
    EXPECT_EQ(f.engine.getOffsetX(), -5);

    // Closing the key document empties the engine; the other's sprites live on.
    second->close();
    EXPECT_EQ(f.engine.getSpriteList(), nullptr);
    EXPECT_EQ(EngineFixture::names(first->SceneSpriteList), Strings{"A"});
    // The first document is not key now, so closing it has to release the list it holds itself.
    first->close();
    EXPECT_EQ(first->SceneSpriteList, nullptr);
}

// An edit is judged against the previous one, by control and by text. After Name with "a", Name
// with "a" again changes nothing, Name with "ab" counts because the text differs, and TimeLimit
// with "a" counts because the control differs. Check boxes and pop-up menus count at once.
TEST(LevelDocumentChanges, TextFieldsCountAsEditedWhenTheTextOrTheFieldChanges) {
    struct Step {
        LevelControl sender;
        std::string name;  // the name field's text at the time
        bool editedAfter;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    using C = LevelControl;
    const std::vector<Case> cases = {
        {"the first field only starts the record", {{C::Name, "a", false}}},
        {"the same text again", {{C::Name, "a", false}, {C::Name, "a", false}}},
        {"a changed text", {{C::Name, "a", false}, {C::Name, "ab", true}}},
        {"another field", {{C::Name, "a", false}, {C::TimeLimit, "a", true}}},
        {"a check box", {{C::CheckBox, "", true}}},
        {"a pop-up menu", {{C::PopUpMenu, "", true}}},
    };
    for (const Case& c : cases) {
        // A new document for each case starts without a recorded field. It has no engine or
        // dialogs, so fieldEdited has to work without them.
        LevelDocument doc;
        for (const Step& step : c.steps) {
            // The text is set before the call because fieldEdited compares the settings as they
            // stand at that moment.
            doc.settings.name = step.name;
            doc.fieldEdited(step.sender);
            EXPECT_EQ(doc.isDocumentEdited(), step.editedAfter) << c.what;
        }
    }
}

}  // namespace

namespace {

TEST(LevelDocumentEngine, PaperEdgeTypesAreSizedAsInTheGame) {
    EditorFixture f;
    while (f.engine.getNumberOfMasterSprites() < 292) f.addType(8, 8, 4, 4);
    // The loop has filled the engine up to 292 types, so the next two get the numbers 293 and 294.
    // The assertion below stops the test if they do not, since the sizes checked later belong to
    // those numbers.
    const int32_t strip = f.addType(5, 7, 2, 3);
    const int32_t edge = f.addType(30, 12, 15, 6);
    ASSERT_EQ((std::vector<int32_t>{strip, edge}), (std::vector<int32_t>{293, 294}));
    // Only the edge type is given this map position, so the 64 expected on the strip shows that it
    // now shares the edge's place in the map.
    f.engine.getMasterSpriteNumber(edge)->setSpriteMapX(64);
    prepareEditorEngine(f.engine);

    const auto e = f.engine.getMasterSpriteNumber(edge);
    const auto s = f.engine.getMasterSpriteNumber(strip);
    // The edge goes from 30 x 12 with its pivot at (15, 6) to 12 x 12 with its pivot at (0, 12).
    // The strip is widened from 5 to 12 and keeps its height of 7.
    EXPECT_EQ((std::vector<double>{e->getPivotX(), e->getSizeX(), e->getSizeY(), e->getPivotY()}),
              (std::vector<double>{0, 12, 12, 12}));
    EXPECT_EQ((std::vector<double>{s->getSizeX(), s->getSpriteMapX(), s->getSizeY()}),
              (std::vector<double>{12, 64, 7}));

    // An engine without those types is left as it is.
    EditorFixture small;
    // This engine has only the fixture's own few types, so the call must cope with the two numbers
    // being absent.
    prepareEditorEngine(small.engine);
    EXPECT_EQ(small.engine.getMasterSpriteNumber(small.big)->getSizeX(), 40);
}

}  // namespace
