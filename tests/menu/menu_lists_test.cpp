// The saved-game list and the custom-level list: what each row shows of the slot files and the
// level folders, scrolling, and files that are damaged or do not belong.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "app/menu/menu_lists.h"
#include "app/menu/menu_text_fit.h"
#include "app/saves/saved_game.h"
#include "menu_fixture.h"
#include "platform/preferences.h"

namespace menu_test {
namespace {

namespace fs = std::filesystem;
using saved_game::SavedGame;

// Checks the saved-game list and the custom-level list by opening their menus over a temporary
// folder and reading the resulting sprites and files back. The constructor registers the lists
// with the menu and writes a three-row scene for each page. A test then puts slot files, level
// files, stored times or an offset in place and opens the page with goToMenu, or calls
// setUpGameList for the overlay. That order matters, because the rows are filled at that moment.
// Row sprites change their captions, so row() records a tag for each and at(), text() and
// isHidden() look them up through it.
struct ListFixture : MenuFixture {
    // Declared first because the paths below are built from it, and the store and the lists are in
    // turn built from those. Reordering these members would use them before they are constructed.
    testing_support::TempDir folders;
    std::string dataFolder = folders.file("data");
    std::string resources = folders.file("resources");
    platform::Preferences store{folders.file("prefs.plist")};
    MenuLists lists{menu, &store, {dataFolder, resources}};

    ListFixture() {
        // Keeps the fixture's other screens and replaces only the lists, so that goToMenu reaches
        // the object the tests query.
        MenuExtensions ext = screens.all();
        ext.lists = &lists;
        menu.setExtensions(ext);
        fs::create_directories(dataFolder);
        std::vector<SceneSprite> solo = {image("GameUp"), image("GameDown")};
        // Gives GameName1 to GameName3 and so on. The scroll arrows above stay untagged, as they
        // are looked up by name with find().
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            for (const char* name : {"GameName", "Slot", "Percent", "Level"}) solo.push_back(row(label(name + n)));
            for (const char* name : {"Ship", "Shield"}) solo.push_back(row(image(name + n)));
        }
        writeScene("PlayMenu1P", solo);
        std::vector<SceneSprite> custom = {label("no levels found"), image("ScrollUp"), image("ScrollDown")};
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            for (const char* name : {"StarString", "CustomName", "CustomCreator", "CustomDescription", "by"})
                custom.push_back(row(label(name + n)));
            custom.push_back(row(image("CustomStar" + n)));
            // Left untagged on purpose: the tests ask whether a sprite can still be found under
            // this name, which tells whether the row can be clicked.
            custom.push_back(image("Custom" + n));
        }
        writeScene("PlayCustomMenu", custom);
    }

    // Row sprites are found by a tag of their own, since their captions are their names.
    std::map<std::string, int32_t> tags;
    // Set before the constructor body runs, although it is declared below it, so the first row
    // sprite, GameName1, gets 5000, Slot1 gets 5001 and so on. Tagging a name a second time
    // replaces its entry in the map, and at() then finds the newer sprite. Tests that write their
    // own page rely on this.
    int32_t nextTag = 5000;
    SceneSprite row(SceneSprite s) {
        s.extra2 = nextTag++;
        tags[s.name] = s.extra2;
        return s;
    }
    // Gives null for a name that was never tagged, so callers check the result or go through
    // text().
    ZTEngineSprite* at(const std::string& name) {
        const auto it = tags.find(name);
        return it == tags.end() ? nullptr : findTag(it->second);
    }

    // A failed ASSERT_TRUE here leaves only this helper; the calling test is marked as failed but
    // runs on.
    void save(int32_t slot, const SavedGame& g) {
        ASSERT_TRUE(saved_game::writeFile(saved_game::slotPath(dataFolder, slot), g));
    }
    std::string text(const std::string& name) {
        ZTEngineSprite* s = at(name);
        return s ? s->getName() : "<none>";
    }
    // A missing sprite does not count as hidden, so expecting true also proves that the sprite is
    // still there.
    static bool hidden(const ZTEngineSprite* s) { return s && s->getColorAlpha() == 0; }
    // Tries the tag first and falls back to the name, for untagged sprites such as "no levels
    // found".
    bool isHidden(const std::string& name) { return hidden(at(name) ? at(name) : find(name)); }
};

// Builds the least that is listed as a game: the station must not be empty and the percent must
// not be 0, or the row reads "empty slot". The level text holds the game's name and the level,
// parted by a dot.
SavedGame game(const char* levelText, int32_t percent = 10) {
    SavedGame g;
    g.levelText = levelText;
    g.saveStation = "Save station 1";
    g.gamePercent = percent;
    return g;
}

// ---- Saved games ----

TEST(SavedGameList, SlotsOneAndFiveScrollUntilSlotSixShows) {
    // The count is the highest slot in use, not the number of files: slots 1 and 5 give 5.
    ListFixture f;
    f.save(1, game("Comet.The Forest"));
    f.save(5, game("Nova.Ice Caves"));
    struct Case {
        int32_t offset;
        bool down;
    };
    // Offset n shows slots n + 1 to n + 3. "GameDown" goes once count + 1 < offset + 4: at offset
    // 2 that is 6 < 6, so it stays, and at offset 3 it is 6 < 7, so it goes. The player can thus
    // reach slot 6, the empty one after the last game.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}}) {
        f.menu.setSavedGameOffset(c.offset);
        f.menu.goToMenu("PlayMenu1P");
        EXPECT_EQ(f.lists.getNumberOfSavedGames(), 5);
        EXPECT_EQ(f.find("GameDown") != nullptr, c.down) << c.offset;
        EXPECT_EQ(f.find("GameUp") != nullptr, c.offset > 0) << c.offset;
        if (!c.down) {
            // The fixture's scene has no sprite of this name. It is expected, with alpha 0, when
            // "GameDown" can no longer be found.
            EXPECT_TRUE(f.isHidden("blablabl"));
        }
    }
    // Offset 1 shows slots 2 to 4, the gap between the two games, so all three rows are empty but
    // still carry their slot numbers.
    f.menu.setSavedGameOffset(1);
    f.menu.goToMenu("PlayMenu1P");
    for (const char* row : {"GameName1", "GameName2", "GameName3"}) EXPECT_EQ(f.text(row), "empty slot");
    EXPECT_EQ(f.text("Slot1"), "2");
    EXPECT_EQ(f.text("Slot3"), "4");
    ZTEngineSprite* empty = f.at("GameName1");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getSizeY(), 14);
    // An empty row keeps only its caption and its number; its other four sprites stay in the scene
    // with alpha 0.
    for (int i = 1; i <= 3; ++i) {
        for (const char* part : {"Ship", "Shield", "Percent", "Level"})
            EXPECT_TRUE(f.isHidden(part + std::to_string(i))) << part << i;
    }
    // Takes a slot number, not a row: slot 5 is answered although the page shows 2 to 4. A slot
    // without a file gives 0.
    EXPECT_EQ(f.lists.getSavedGamePercent(5), 10);
    EXPECT_EQ(f.lists.getSavedGamePercent(2), 0);
}

TEST(SavedGameList, NeverARowHundred) {
    ListFixture f;
    // 99 is the last slot, so the list must stop with it in the bottom row instead of offering an
    // empty slot after it.
    f.save(99, game("Comet.The Forest"));
    f.game.lastSaveSlot = 99;
    f.lists.scrollToLastSaveSlot();
    // 99 - 3 = 96, which puts slots 97, 98 and 99 in the three rows.
    EXPECT_EQ(f.menu.getSavedGameOffset(), 96);
    f.menu.setSavedGameOffset(97);  // what "GameDown" asks for next
    EXPECT_EQ(f.menu.getSavedGameOffset(), 96);
    f.menu.goToMenu("PlayMenu1P");
    EXPECT_EQ(f.text("Slot3"), "99");
    EXPECT_EQ(f.find("GameDown"), nullptr);  // 99 + 1 < 96 + 4 does not hold, the last slot does
    EXPECT_EQ(f.text("GameName3"), "Comet");

    // Slot 1 already shows at offset 0; taking 3 off as for slot 99 would give -2.
    f.game.lastSaveSlot = 1;
    f.lists.scrollToLastSaveSlot();
    EXPECT_EQ(f.menu.getSavedGameOffset(), 0);
}

TEST(SavedGameList, RowTexts) {
    ListFixture f;
    SavedGame hard = game("Comet.The Forest");
    hard.hardMode = true;
    // 3725 = 1 * 3600 + 2 * 60 + 5, shown as 1:02:05. Hours are not padded, minutes and seconds
    // are.
    hard.gameSeconds = 3725;
    // With both shield flags the row shows type 139, with the first alone 138. Ships go the same
    // way: the second alone gives 159, the second and third together 160.
    hard.hasShields1 = hard.hasShields2 = true;
    hard.hasShip2 = true;
    f.save(1, hard);
    // There is no dot in this level text, so all of it is the level and the row makes up a name
    // from the slot number, "Game # 2".
    SavedGame plain = game("The Wasteland");
    plain.gameSeconds = 59;
    plain.hasShields1 = true;
    plain.hasShip2 = plain.hasShip3 = true;
    f.save(2, plain);
    // The text is split at its last dot, so a game's name may contain dots itself: "My.Game" and
    // "The Forest".
    f.save(3, game("My.Game.The Forest"));
    // Must be set before the menu opens, since the green is given while the rows are filled.
    f.game.lastSaveSlot = 2;

    f.menu.goToMenu("PlayMenu1P");
    EXPECT_EQ(f.text("GameName1"), "Comet");
    EXPECT_EQ(f.text("Level1"), "The Forest [HARD]");
    EXPECT_EQ(f.text("Percent1"), "1:02:05");
    EXPECT_EQ(MenuFixture::typeOf(f.at("Ship1")), 159);
    EXPECT_EQ(MenuFixture::typeOf(f.at("Shield1")), 139);
    EXPECT_EQ(f.text("GameName2"), "Game # 2");
    EXPECT_EQ(f.text("Level2"), "The Wasteland");
    EXPECT_EQ(f.text("Percent2"), "0:00:59");
    EXPECT_EQ(MenuFixture::typeOf(f.at("Ship2")), 160);
    EXPECT_EQ(MenuFixture::typeOf(f.at("Shield2")), 138);
    EXPECT_EQ(f.text("GameName3"), "My.Game");
    EXPECT_TRUE(f.isHidden("Shield3"));

    // The last saved slot is green, the others keep their ink.
    for (const char* name : {"GameName2", "Ship2", "Shield2", "Percent2", "Level2"}) {
        const ZTEngineSprite* s = f.at(name);
        ASSERT_NE(s, nullptr) << name;
        // Compared exactly, so the colour has to keep the full double value; a pass through float
        // would break this.
        EXPECT_EQ(s->getColorGreen(), 2.0 / 3.0) << name;
        EXPECT_EQ(s->getColorRed(), 0) << name;
    }
    EXPECT_TRUE(MenuFixture::isNormal(f.at("GameName1")));
}

// Only a percent of 0 marks an empty slot: a game stored below 0 is listed like any other.
TEST(SavedGameList, APercentBelowZeroIsAGame) {
    ListFixture f;
    SavedGame odd = game("Comet.The Forest", -5);
    // A negative time is shown as 0:00:00, not with a minus sign.
    odd.gameSeconds = -40;
    f.save(1, odd);
    // This slot has a whole file, and the 0 percent alone makes its row read as empty.
    f.save(2, game("The Wasteland", 0));
    f.menu.goToMenu("PlayMenu1P");
    EXPECT_EQ(f.lists.getSavedGamePercent(1), -5);
    EXPECT_EQ(f.text("GameName1"), "Comet");
    EXPECT_EQ(f.text("Level1"), "The Forest");
    EXPECT_EQ(f.text("Percent1"), "0:00:00");
    for (const char* name : {"GameName1", "Level1", "Percent1", "Ship1"}) EXPECT_FALSE(f.isHidden(name)) << name;
    EXPECT_EQ(f.text("GameName2"), "empty slot");
    EXPECT_TRUE(f.isHidden("Level2"));
}

// What may stand in a slot's place. A damaged slot is set aside as "Game <n>.damaged" and its
// row says so; an empty file, or one that read whole with empty texts or no percent, is an
// empty slot; bytes after the last field are a later version's.
TEST(SavedGameList, DamagedSlotsAreSetAsideAndSaidSo) {
    // Encoded once to bytes, so that the cases can cut, pad or enlarge a game that is otherwise
    // whole.
    const std::vector<uint8_t> whole = saved_game::encode(game("Comet.The Forest"));
    const std::string wholeText(whole.begin(), whole.end());
    enum class Shown { Game, Empty, Damaged };
    struct Case {
        // The name goes into the failure messages, and make() puts something at the slot's path
        // before the menu is opened.
        const char* what;
        std::function<void(const std::string& path)> make;
        Shown shown;
    };
    // The FIFO and the link to /dev/zero guard against opening whatever lies at the path: a plain
    // read would wait for a writer on the first and find no end on the second. The lambdas hold
    // wholeText by reference, so it has to outlive this table.
    const Case cases[] = {
        {"cut inside the weapon levels", [&](const std::string& p) { testing_support::writeFileBytes(p, wholeText.substr(0, 10100)); }, Shown::Damaged},
        {"random bytes", [&](const std::string& p) { testing_support::writeFileBytes(p, std::string(3000, '\x9C')); }, Shown::Damaged},
        {"a folder", [&](const std::string& p) { fs::create_directories(p); }, Shown::Damaged},
        {"a FIFO", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, Shown::Damaged},
        {"a link to /dev/zero", [&](const std::string& p) { fs::create_symlink("/dev/zero", p); }, Shown::Damaged},
        {"200 MB", [&](const std::string& p) {
             // Starts with a whole game just as "padded" does, so the size alone must make this
             // one damaged, while four extra bytes are let through.
             testing_support::writeFileBytes(p, wholeText);
             // Grows the file to 209,715,200 bytes; the added part reads as zeros.
             fs::resize_file(p, 200u << 20);
         }, Shown::Damaged},
        {"empty", [&](const std::string& p) { testing_support::writeFileBytes(p, ""); }, Shown::Empty},
        {"without a station", [&](const std::string& p) {
             SavedGame noStation = game("Comet.The Forest");
             noStation.saveStation = "";
             ASSERT_TRUE(saved_game::writeFile(p, noStation));
         }, Shown::Empty},
        {"percent 0", [&](const std::string& p) { ASSERT_TRUE(saved_game::writeFile(p, game("Comet.The Forest", 0))); }, Shown::Empty},
        {"padded", [&](const std::string& p) { testing_support::writeFileBytes(p, wholeText + std::string(4, '\0')); }, Shown::Game},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no ".damaged" copy from the case before can be found.
        ListFixture f;
        // Slot 2 with slot 1 left free: the count must come out as 2 even when what lies in the
        // slot is empty or damaged.
        const std::string path = saved_game::slotPath(f.dataFolder, 2);
        c.make(path);
        // Only regular files below 1 MiB are compared byte for byte. The test itself must not read
        // the FIFO or /dev/zero either, and the check for a regular file comes first because
        // file_size cannot measure a folder or a FIFO.
        const bool small = fs::is_regular_file(path) && fs::file_size(path) < (1u << 20);
        const std::string before = small ? testing_support::readFileBytes(path) : "";
        for (int visit = 1; visit <= 2; ++visit) {  // the second visit finds the copy
            f.menu.goToMenu("PlayMenu1P");
            // On the second visit to a damaged slot nothing is left at its path, so the copy alone
            // must keep the slot counted and its row captioned.
            EXPECT_EQ(f.lists.getNumberOfSavedGames(), 2) << c.what;
            const char* expected = c.shown == Shown::Game ? "Comet" : c.shown == Shown::Empty ? "empty slot" : "damaged slot";
            EXPECT_EQ(f.text("GameName2"), expected) << c.what << ", visit " << visit;
            EXPECT_EQ(f.lists.getSavedGamePercent(2), c.shown == Shown::Game ? 10 : 0) << c.what;
            if (c.shown == Shown::Damaged) {
                EXPECT_EQ(f.text("Level2"), "kept as Game 2.damaged") << c.what;
                EXPECT_FALSE(f.isHidden("Level2")) << c.what;
                // symlink_status looks at the link itself. Following it would report on /dev/zero,
                // not on whether the link was moved.
                EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.what;
                EXPECT_TRUE(fs::exists(fs::symlink_status(path + ".damaged"))) << c.what;
                if (small) { EXPECT_EQ(testing_support::readFileBytes(path + ".damaged"), before) << c.what; }
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".damaged"))) << c.what;
                // A slot shown as a game or as empty is left in place with its bytes unchanged,
                // even the padded one.
                EXPECT_EQ(testing_support::readFileBytes(path), before) << c.what;
            }
        }
    }
}

TEST(SavedGameList, OverPlayTheSaveMenuIsFilledInTheOverlay) {
    ListFixture f;
    f.save(1, game("Comet.The Forest"));
    // Tagging GameName1 and Slot1 again points at() to the overlay's sprites. The overlay has just
    // one row and lacks its percent, level, ship and shield, so filling it must cope with absent
    // sprites.
    std::vector<SceneSprite> rows = {image("GameUp"), image("GameDown"), f.row(label("GameName1")), f.row(label("Slot1"))};
    f.showInGameMenu("SaveMenu", rows);
    f.game.lastSaveSlot = 1;
    // Called directly, as no goToMenu opens this page; the last slot has to be set before it for
    // the row to turn green.
    f.lists.setUpGameList();
    EXPECT_EQ(f.engine.getSpriteList(), nullptr);  // the world list is back in place
    EXPECT_EQ(f.text("GameName1"), "Comet");
    EXPECT_EQ(f.at("GameName1")->getColorGreen(), 2.0 / 3.0);
}

// ---- Custom levels ----

std::string levelXml(const std::string& name, const std::string& creator, const std::string& description, int quest) {
    // The texts go into the XML as they are, so callers must not pass characters such as & or <
    // that would need escaping.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>Name</key><string>" + name + "</string>\n"
           "<key>Creator</key><string>" + creator + "</string>\n"
           "<key>Description</key><string>" + description + "</string>\n"
           "<key>Quest</key><integer>" + std::to_string(quest) + "</integer>\n"
           "</dict>\n</plist>\n";
}

// Makes the parent folders too, and names "Ada" as the creator of each level it writes.
void writeLevel(const std::string& path, const std::string& name, int quest = 0, const std::string& description = "") {
    fs::create_directories(fs::path(path).parent_path());
    testing_support::writeFileBytes(path, levelXml(name, "Ada", description, quest));
}

TEST(CustomLevelList, BothFoldersEachEntryWithItsFolder) {
    ListFixture f;
    const std::string own = f.dataFolder + "/Custom Levels";
    const std::string shipped = f.folders.file("Custom Levels");  // beside the resources
    writeLevel(shipped + "/Shipped.ZarnokMap", "Shipped");
    writeLevel(own + "/sub/deeper/Mine.ZarnokMap", "Mine");
    // Needs the own folder, which writing the level above has already made. This and the next two
    // files must not be listed: one has another extension, one is no property list, and one is a
    // valid list whose root is an array and not a dictionary.
    testing_support::writeFileBytes(own + "/notes.txt", "not a level");
    testing_support::writeFileBytes(own + "/Broken.ZarnokMap", "no dictionary here");
    testing_support::writeFileBytes(own + "/Array.ZarnokMap",
                                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    // The target is relative to "sub", so the link leads back to the level folder. Followed, it
    // would list Mine again by way of "sub/loop" and could go round without end.
    fs::create_directory_symlink("..", own + "/sub/loop");  // a link back up is not followed

    f.menu.goToMenu("PlayCustomMenu");
    ASSERT_EQ(f.lists.getCustomLevels(), 2);
    // The shipped folder is listed before the player's own. Each entry keeps its folder apart from
    // the file, whose path is relative to that folder and includes any subfolders.
    EXPECT_EQ(f.lists.getCustomLevel(0)->folder, shipped);
    EXPECT_EQ(f.lists.getCustomLevel(0)->file, "Shipped.ZarnokMap");
    EXPECT_EQ(f.lists.getCustomLevel(1)->folder, own);
    EXPECT_EQ(f.lists.getCustomLevel(1)->file, "sub/deeper/Mine.ZarnokMap");
    // Indexes run from 0, so with two levels 2 is already past the end and gives null.
    EXPECT_EQ(f.lists.getCustomLevel(2), nullptr);

    // Rows count from 1, so row 2 shows entry 1.
    EXPECT_EQ(f.text("CustomName2"), "Mine");
    EXPECT_EQ(f.text("CustomCreator2"), "Ada");
    EXPECT_EQ(f.text("by1"), "by");
    EXPECT_TRUE(f.isHidden("by3"));
    EXPECT_TRUE(f.isHidden("CustomName3"));
    EXPECT_EQ(f.find("Custom3"), nullptr);  // unclickable
    EXPECT_NE(f.find("Custom2"), nullptr);
    // The message stays in the scene when there are levels and is only made invisible.
    ZTEngineSprite* none = f.find("no levels found");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getColorAlpha(), 0);
    EXPECT_EQ(none->getLayer(), 2);
    // Two levels fit in three rows, so there is nothing to scroll to.
    EXPECT_EQ(f.find("ScrollUp"), nullptr);
    EXPECT_EQ(f.find("ScrollDown"), nullptr);
}

TEST(CustomLevelList, TheOwnFolderIsMadeAndAFileInTheWayKept) {
    ListFixture f;
    f.menu.goToMenu("PlayCustomMenu");
    // Only the data folder existed before; opening the page makes the level folder inside it, and
    // the still empty list shows its message.
    EXPECT_TRUE(fs::is_directory(f.dataFolder + "/Custom Levels"));
    EXPECT_FALSE(f.isHidden("no levels found"));

    ListFixture g;
    // A plain file with the folder's name must be neither replaced nor removed; the list just
    // comes out empty.
    testing_support::writeFileBytes(g.dataFolder + "/Custom Levels", "mine");
    g.menu.goToMenu("PlayCustomMenu");
    EXPECT_EQ(testing_support::readFileBytes(g.dataFolder + "/Custom Levels"), "mine");
    EXPECT_EQ(g.lists.getCustomLevels(), 0);
}

TEST(CustomLevelList, AHundredLevelsAtMost) {
    ListFixture f;
    // One file more than the list takes.
    for (int i = 0; i < 101; ++i)
        writeLevel(f.dataFolder + "/Custom Levels/Level " + std::to_string(i) + ".ZarnokMap", "L" + std::to_string(i));
    // Offset 97 puts levels 98 to 100 in the rows, so the third row is filled and still clickable,
    // with nothing below it.
    f.lists.setCustomListOffset(97);
    f.menu.goToMenu("PlayCustomMenu");
    EXPECT_EQ(f.lists.getCustomLevels(), 100);
    EXPECT_NE(f.find("ScrollUp"), nullptr);
    EXPECT_EQ(f.find("ScrollDown"), nullptr);  // 97 + 4 > 100
    EXPECT_NE(f.find("Custom3"), nullptr);
    // 96 + 4 = 100 is not above 100: one level remains below the rows, so the arrow is back.
    f.lists.setCustomListOffset(96);
    f.menu.goToMenu("PlayCustomMenu");
    EXPECT_NE(f.find("ScrollDown"), nullptr);
}

TEST(CustomLevelList, DescriptionsAreCutByCharacters) {
    ListFixture f;
    f.fonts->glyphWidth = 0.1;  // narrow enough that only the count of characters cuts
    const std::string e = "\xC3\xA9";  // two bytes, one character
    // 65 characters take 130 bytes here and are kept whole. 66 are cut to 63 and three dots, so
    // counting bytes would shorten the first text and could split a character.
    std::string of65, of66;
    for (int i = 0; i < 65; ++i) of65 += e;
    of66 = of65 + "x";
    std::string of63;
    for (int i = 0; i < 63; ++i) of63 += e;
    const std::string folder = f.dataFolder + "/Custom Levels/";
    writeLevel(folder + "a.ZarnokMap", "A", 0, of65);
    f.menu.goToMenu("PlayCustomMenu");
    // Read from the entry and not from the row: the cut by count is made when the level is read.
    EXPECT_EQ(f.lists.getCustomLevel(0)->description, of65);
    // Overwrites the same file, so the second visit passes only if the folder is read afresh.
    writeLevel(folder + "a.ZarnokMap", "A", 0, of66);
    f.menu.goToMenu("PlayCustomMenu");
    EXPECT_EQ(f.lists.getCustomLevel(0)->description, of63 + "...");
    EXPECT_EQ(f.text("CustomDescription1"), of63 + "...");
}

TEST(CustomLevelList, QuestStarAndBestTime) {
    ListFixture f;
    const std::string folder = f.dataFolder + "/Custom Levels/";
    writeLevel(folder + "none.ZarnokMap", "None", 0);
    writeLevel(folder + "open.ZarnokMap", "Open", 2);
    writeLevel(folder + "done.ZarnokMap", "Done", 3);
    // Stored under the level's file name, not its title, and before the page opens. A quest with a
    // stored time has status 2, a quest without one status 1, and Quest 0 means status 0.
    f.store.setInt(prefs::customLevelBestTimeKey("done.ZarnokMap"), 125);
    f.menu.goToMenu("PlayCustomMenu");
    ASSERT_EQ(f.lists.getCustomLevels(), 3);
    for (int i = 1; i <= 3; ++i) {
        const CustomLevelEntry* level = f.lists.getCustomLevel(i - 1);
        const std::string n = std::to_string(i);
        ZTEngineSprite* star = f.at("CustomStar" + n);
        ZTEngineSprite* time = f.at("StarString" + n);
        ASSERT_TRUE(star && time);
        // Told apart by name, because a folder does not promise the order in which it gives its
        // files.
        if (level->name == "None") {
            EXPECT_EQ(level->questStatus, 0);
            EXPECT_TRUE(ListFixture::hidden(star));
            EXPECT_TRUE(ListFixture::hidden(time));
        } else if (level->name == "Open") {
            EXPECT_EQ(level->questStatus, 1);
            // A quest not yet won shows a grey, faded star and no time.
            EXPECT_TRUE(MenuFixture::isGreyed(star));
            EXPECT_LT(star->getColorAlpha(), 0.5) << "faded";
            EXPECT_TRUE(ListFixture::hidden(time));
        } else {
            EXPECT_EQ(level->questStatus, 2);
            // Won: the star in its own colours, neither greyed nor inked over.
            EXPECT_EQ(star->getColorRed(), 1);
            EXPECT_EQ(star->getColorGreen(), 1);
            EXPECT_EQ(star->getColorBlue(), 1);
            EXPECT_EQ(star->getColorAlpha(), 1);
            // 125 seconds is 2 * 60 + 5; unlike a saved game's time, this one has no hours.
            EXPECT_EQ(time->getName(), "2:05");
            EXPECT_EQ(time->getColorAlpha(), 1);
        }
    }
}

// A row's texts of any length stay on the sheet and clear of the best time and the star beside
// them; the page is laid out as the shipped one.
TEST(CustomLevelList, LongTextsStopBeforeWhatFollowsThemOnTheirLine) {
    ListFixture f;
    // The sheet's right edge is its x plus its width, 760. These must agree with the sheet,
    // StarString and CustomStar placed below, or the limits at the end would measure another page.
    constexpr double kSheetRight = 40 + 720, kTimeLeft = 560, kStarLeft = 650;
    std::vector<SceneSprite> page = {{"sheet", menu_scene::kPaperType, 0, 0, 40, 20, 720, 560, 2},
                                     label("no levels found"), image("ScrollUp"), image("ScrollDown")};
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        // The rows start at 150, 268 and 386.
        const double top = 150 + (i - 1) * 118;
        const auto text = [&](const char* name, double x, double y, double h) {
            SceneSprite s = f.row(label(name + n));
            s.x = x, s.y = top + y, s.h = h;
            return s;
        };
        page.push_back(text("CustomName", 150, 4, 28));
        page.push_back(text("by", 150, 38, 18));
        page.push_back(text("CustomCreator", 180, 38, 18));
        page.push_back(text("CustomDescription", 150, 64, 16));
        page.push_back(text("StarString", kTimeLeft, 8, 18));
        SceneSprite star = f.row(image("CustomStar" + n));
        star.x = kStarLeft, star.y = top + 20;
        page.push_back(star);
        // The click area ends at 140 + 540 = 680, but the texts are held to the sheet's edge at
        // 760, not to this.
        SceneSprite area = image("Custom" + n);
        area.x = 140, area.y = top, area.w = 540, area.h = 108;
        page.push_back(area);
    }
    // Entries 2 and 3 are "ScrollUp" and "ScrollDown", by their place in the list that page starts
    // with.
    page[2].x = page[3].x = 720;
    page[2].y = 150, page[3].y = 470;
    // Replaces the scene the constructor wrote, and must come before the menu is opened.
    f.writeScene("PlayCustomMenu", page);

    // 65 characters is the most a description may have uncut, so any dots in its row come from the
    // width and not from the count.
    const std::string wide(150, 'W'), description(65, 'W');
    const std::string folder = f.dataFolder + "/Custom Levels/";
    fs::create_directories(folder);
    testing_support::writeFileBytes(folder + "a won.ZarnokMap", levelXml(wide, wide, description, 3));
    testing_support::writeFileBytes(folder + "b plain.ZarnokMap", levelXml(wide, wide, description, 0));
    testing_support::writeFileBytes(folder + "c short.ZarnokMap", levelXml("Short", "Ada", "Fly.", 0));
    f.store.setInt(prefs::customLevelBestTimeKey("a won.ZarnokMap"), 125);
    f.menu.goToMenu("PlayCustomMenu");
    ASSERT_EQ(f.lists.getCustomLevels(), 3);

    for (int i = 1; i <= 3; ++i) {  // the rows come in the folder's order
        const CustomLevelEntry* level = f.lists.getCustomLevel(i - 1);
        ASSERT_NE(level, nullptr);
        const std::string n = std::to_string(i);
        // Five letters name the level well enough and keep 150 of them out of the failure message.
        SCOPED_TRACE(level->name.substr(0, 5) + " in row " + n);
        if (level->name == "Short") {
            EXPECT_EQ(f.text("CustomName" + n), "Short");
            EXPECT_EQ(f.text("CustomCreator" + n), "Ada");
            EXPECT_EQ(f.text("CustomDescription" + n), "Fly.");
            continue;
        }
        const bool won = level->questStatus == 2;
        const auto rightOf = [&](const std::string& name) {
            const ZTEngineSprite* s = f.at(name + n);
            // A missing sprite gives a right edge far beyond the limits, so the comparison fails.
            return s ? s->getPositionX() + s->getSizeX() : 1e9;
        };
        for (const char* name : {"CustomName", "CustomCreator", "CustomDescription"}) {
            const std::string shown = f.text(name + n);
            // Some of the text must remain before the dots; an empty caption or dots alone would
            // also stay within the limits.
            EXPECT_TRUE(shown.starts_with("WWW") && shown.ends_with("W...")) << name << ": " << shown;
        }
        // On a won row the name must end before the time at 560 and the creator before the star at
        // 650. Without them both may run on to the sheet's edge at 760, less the margin.
        EXPECT_LE(rightOf("CustomName"), (won ? kTimeLeft : kSheetRight) - menu_text::kPageMargin);
        EXPECT_LE(rightOf("CustomCreator"), (won ? kStarLeft : kSheetRight) - menu_text::kPageMargin);
        // Nothing follows the description on its line, so its limit is the same whether the level
        // is won or not.
        EXPECT_LE(rightOf("CustomDescription"), kSheetRight - menu_text::kPageMargin);
    }
}

}  // namespace
}  // namespace menu_test
