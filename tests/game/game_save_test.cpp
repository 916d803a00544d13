// Saving, loading and the death count through the gameplay controller's state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>

#include "game/game_delegate.h"
#include "app/saves/saved_game.h"
#include "support/engine_stand_ins.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFileBytes;
using testing_support::writeFileBytes;

// Drives GameDelegate's saving, loading and death counting against real files in a temporary
// folder. A test usually fills a SaveFixture with comet(), saves it into a slot, then compares the
// file's bytes or loads the slot into a second delegate built on the same engine. Values that play
// would not produce are put into a slot by reading it as a SavedGame, changing fields and writing
// it back. The slot number in lastSaveFile links the steps: a successful save or load sets it, and
// recordPlayerDeath uses it to find the file to update.
struct SaveFixture {
    testing_support::TempDir dir;
    FakeClock clock;
    ZTEngine engine{clock};
    GameDelegate game{engine};
    // Initialised from dir, so dir has to stay declared above it; clock, engine and game depend on
    // one another in the same way.
    std::string folder = dir.file("data/zarnok-prime");  // made with its parents on the first save

    SaveFixture() { game.savedGamesFolder = folder; }
    std::string slot(int32_t n) const { return saved_game::slotPath(folder, n); }

    // "Comet" in "The Forest" at "Save station 3".
    void comet() {
        game.currentGameName = "Comet";
        game.currentLevel = "The Forest";
        game.currentSaveStation = "Save station 3";
        game.gamePercent = 16;
        game.savedFlags[51] = 1;
        // The last entry of the flag table. Its four bytes start at 9996 and end where the percent
        // begins, at 10000, so a table stored one entry short would shift or lose something.
        game.savedFlags[2499] = 7;
        game.p1Data.playerMissiles = 4;
        game.playerMissilesMax = 10;
        game.p1Data.playerShield = 75;
        game.p1Data.playerWeaponColor = 2;
        game.p1Data.playerWeaponType = 3;
        game.p1Data.hasWave = 2;
        game.p1Data.hasRed = true;
        game.p1Data.hasShip2 = true;
        game.gameSeconds = 600;
        game.playerStars = 3;
        game.p1Data.statShots = 321;
        game.playerDeaths = 2;
    }
};

// Reads four bytes, highest first, as a signed number: FF FF FF FB gives -5. Each char goes
// through uint8_t before it is widened, because a signed char of 0x80 or more would otherwise fill
// the upper bits with ones. The offset is not checked, so callers settle the size of the string
// first.
int32_t intAt(const std::string& b, size_t offset) {
    const auto u = [&](size_t i) { return uint32_t{static_cast<uint8_t>(b[offset + i])}; };
    return static_cast<int32_t>(u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3));
}

TEST(GameSave, GoldenBytesOfASave) {
    SaveFixture f;
    f.comet();
    ASSERT_TRUE(f.game.saveGameToFile(3));
    EXPECT_EQ(f.game.lastSaveFile, 3);
    const std::string b = readFileBytes(f.folder + "/Game 3");
    // 2500 flags of four bytes make 10000, nine numbers follow up to 10036, then two texts with a
    // length before each (4 + 16 and 4 + 14) reach 10074. Fourteen numbers, the shots and the
    // deaths add 64 more, giving 10138. A field added anywhere but at the end moves the offsets
    // checked below.
    ASSERT_EQ(b.size(), 10138u);
    EXPECT_EQ(intAt(b, 4 * 51), 1);
    EXPECT_EQ(intAt(b, 10000), 16);
    // The percent is stored twice, at 10000 and again at 10024, and both copies have to agree.
    EXPECT_EQ(intAt(b, 10024), 16);
    EXPECT_EQ(intAt(b, 10036), 0x10);
    EXPECT_EQ(b.substr(10040, 16), "Comet.The Forest");
    EXPECT_EQ(intAt(b, 10056), 0x0E);
    EXPECT_EQ(b.substr(10060, 14), "Save station 3");
    EXPECT_EQ(intAt(b, 10074 + 4 * 7), 2);   // wave: the super form
    EXPECT_EQ(intAt(b, 10074 + 4 * 11), 1);  // second ship
    EXPECT_EQ(intAt(b, 10130), 321);         // shots
    EXPECT_EQ(intAt(b, 10134), 2);           // deaths last
}

TEST(GameSave, LoadingSplitsTheLevelTextAndAppliesTheSlot) {
    struct Case {
        std::optional<std::string> savedName;
        const char* expectName;
        const char* level;
    };
    // The level text is name, dot, level, and a name may hold dots itself. "My.Game.The Forest"
    // must therefore be split at its last dot; splitting at the first would give the name "My" and
    // the level "Game.The Forest".
    const Case cases[] = {
        {"Comet", "Comet", "The Forest"},
        {"My.Game", "My.Game", "The Forest"},
        {std::nullopt, "Kept", "The Wasteland"},  // no name: the name in play stays
    };
    for (const Case& c : cases) {
        SaveFixture f;
        f.comet();
        f.game.currentGameName = c.savedName;
        f.game.currentLevel = c.level;
        ASSERT_TRUE(f.game.saveGameToFile(7));

        // A second delegate starts without the saver's values, so whatever matches below must have
        // come through the file. The mode flags are switched on first because loading an ordinary
        // slot has to clear them, not merely leave them alone.
        GameDelegate loaded(f.engine);
        loaded.savedGamesFolder = f.folder;
        loaded.currentGameName = "Kept";
        loaded.networked = loaded.isServer = loaded.twoPlayerMode = true;
        loaded.customMode = true;
        loaded.loadGameFromFile(7);
        EXPECT_EQ(loaded.currentGameName, std::optional<std::string>(c.expectName));
        EXPECT_EQ(loaded.currentLevel, c.level);
        EXPECT_EQ(loaded.currentSaveStation, "Save station 3");
        EXPECT_EQ(loaded.lastSaveFile, 7);
        EXPECT_FALSE(loaded.networked || loaded.isServer || loaded.twoPlayerMode || loaded.customMode);
        EXPECT_EQ(loaded.gamePercent, 16);
        EXPECT_EQ(loaded.savedFlags, f.game.savedFlags);
        EXPECT_EQ(loaded.p1Data.playerShield, 75);
        EXPECT_EQ(loaded.p1Data.playerWeaponColor, 2);
        EXPECT_TRUE(loaded.p1Data.hasShip2);
        EXPECT_EQ(loaded.playerMissilesMax, 10);
        EXPECT_EQ(loaded.p1Data.statShots, 321);
        EXPECT_EQ(loaded.playerDeaths, 2);
    }
}

// A stored percent of 0 marks a slot as empty, and a missing file counts the same. Both begin a
// new game at percent 1 in the first level, with lastSaveFile going from 2 back to 0 so that a
// later death is not written into the slot.
TEST(GameSave, AnEmptyOrMissingSlotStartsANewGame) {
    for (const bool missing : {false, true}) {
        SaveFixture f;
        f.comet();
        f.game.gamePercent = 0;
        ASSERT_TRUE(f.game.saveGameToFile(2));
        if (missing) fs::remove(f.slot(2));
        // Loads into the delegate that still holds the comet values in memory, so flag 51 reading
        // 0 afterwards shows that the new game cleared the old progress.
        f.game.loadGameFromFile(2);
        EXPECT_EQ(f.game.lastSaveFile, 0) << missing;
        EXPECT_EQ(f.game.currentLevel, "The Wasteland") << missing;
        EXPECT_EQ(f.game.gamePercent, 1) << missing;
        EXPECT_EQ(f.game.savedFlags[51], 0) << missing;
    }
}

TEST(GameSave, WeaponUpgradeFollowsTheCurrentType) {
    struct Case {
        int32_t type, wave, beam;
        bool upgraded;
    };
    // The upgraded flag is worked out from the weapon in hand: type 3 looks at hasWave, type 2 at
    // hasBeam, and the value 2 means upgraded. With type 3, wave 1 and beam 2 the answer is false,
    // since the upgraded beam is not the weapon in use. Type 0 is no weapon and gives false even
    // with both at 2.
    for (const Case c : {Case{3, 2, 0, true}, Case{3, 1, 2, false}, Case{2, 1, 2, true}, Case{0, 2, 2, false}}) {
        SaveFixture f;
        f.comet();
        f.game.p1Data.playerWeaponType = c.type;
        f.game.p1Data.hasWave = c.wave;
        f.game.p1Data.hasBeam = c.beam;
        ASSERT_TRUE(f.game.saveGameToFile(1));
        // Set to the opposite of the expected answer, so a load that leaves the flag untouched
        // fails in each case.
        f.game.p1Data.playerWeaponUpgraded = !c.upgraded;
        f.game.loadGameFromFile(1);
        EXPECT_EQ(f.game.p1Data.playerWeaponUpgraded, c.upgraded) << c.type << " " << c.wave << " " << c.beam;
    }
}

TEST(GameSave, TheCustomSlotKeepsCustomMode) {
    SaveFixture f;
    f.comet();
    f.game.customMode = true;
    ASSERT_TRUE(f.game.saveGameToFile(999));
    // Wipes the progress in memory, so flag 51 can come back only from the file. Slot 999 differs
    // from an ordinary slot in that loading it leaves customMode on.
    f.game.savedFlags.fill(0);
    f.game.loadGameFromFile(999);
    EXPECT_TRUE(f.game.customMode);
    EXPECT_EQ(f.game.savedFlags[51], 1);
    EXPECT_EQ(f.game.lastSaveFile, 999);
}

// A custom level's progress slot that does not read whole applies nothing of itself.
TEST(GameSave, ADamagedSlotChangesNothing) {
    SaveFixture f;
    f.comet();
    ASSERT_TRUE(f.game.saveGameToFile(999));
    const std::string whole = readFileBytes(f.slot(999));
    // The cuts fall in different parts of the layout: nothing at all, inside the first number, one
    // byte short of the flag table, before the length of the level text, inside that text, right
    // after the station text, inside the numbers that follow, and one byte short of the death
    // count. The last one shows that the file has to be read to its end before the first field is
    // applied.
    for (const size_t cut : {size_t{0}, size_t{3}, size_t{9999}, size_t{10036}, size_t{10050}, size_t{10074},
                             size_t{10100}, whole.size() - 1}) {
        writeFileBytes(f.slot(999), whole.substr(0, cut));
        GameDelegate g(f.engine);
        g.savedGamesFolder = f.folder;
        g.customMode = true;
        g.currentLevel = "Custom";
        g.p1Data.playerShield = 100;
        // Flag 5 is 9 here and 0 in the file, flag 51 the other way round with 0 and 1. Together
        // they reveal a flag table that was copied over before the damage was noticed.
        g.savedFlags[5] = 9;
        g.loadGameFromFile(999);
        EXPECT_EQ(g.currentLevel, "Custom") << cut;
        EXPECT_EQ(g.p1Data.playerShield, 100) << cut;
        EXPECT_EQ(g.savedFlags[5], 9) << cut;
        EXPECT_EQ(g.savedFlags[51], 0) << cut;
        EXPECT_EQ(g.playerDeaths, 0) << cut;
        EXPECT_EQ(g.gamePercent, 0) << cut;
    }
}

// A later version may append to the file; this one reads its own fields and plays on.
TEST(GameSave, ASlotWithBytesAfterItsFieldsLoads) {
    SaveFixture f;
    f.comet();
    ASSERT_TRUE(f.game.saveGameToFile(2));
    // The length of 4 must be given, because the literal begins with a zero byte and would
    // otherwise become an empty string, leaving the file unchanged.
    writeFileBytes(f.slot(2), readFileBytes(f.slot(2)) + std::string("\x00\x01\x02\x03", 4));
    GameDelegate loaded(f.engine);
    loaded.savedGamesFolder = f.folder;
    loaded.loadGameFromFile(2);
    EXPECT_EQ(loaded.lastSaveFile, 2);
    EXPECT_EQ(loaded.currentLevel, "The Forest");
    EXPECT_EQ(loaded.gamePercent, 16);
    EXPECT_EQ(loaded.playerDeaths, 2);
}

// A slot is played as it was stored, and saving it again writes the same file: a capacity far
// beyond the world's first upgrades and a percent below 0 (which is not an empty slot) included.
TEST(GameSave, ASlotLoadsAsStoredAndSavesBackByteForByte) {
    SaveFixture f;
    f.comet();
    ASSERT_TRUE(f.game.saveGameToFile(2));
    saved_game::SavedGame odd = *saved_game::readFile(f.slot(2));
    odd.playerMissilesMax = 5000;
    // Kept below the capacity of 5000, since missiles beyond the capacity are cut down to it on
    // loading and the file would then not come back the same.
    odd.playerMissiles = 4200;
    odd.gamePercent = -5;
    odd.playerShield = 450;
    odd.hasPellets = 7;
    ASSERT_TRUE(saved_game::writeFile(f.slot(2), odd));
    const std::string stored = readFileBytes(f.slot(2));
    // Makes sure the odd values really reached the disk. Bounding belongs to loading, not to
    // writeFile, and without this check a bounded file would make the comparison at the end prove
    // little.
    ASSERT_EQ(intAt(stored, 10008), 5000);
    ASSERT_EQ(intAt(stored, 10000), -5);

    GameDelegate loaded(f.engine);
    loaded.savedGamesFolder = f.folder;
    loaded.loadGameFromFile(2);
    EXPECT_EQ(loaded.lastSaveFile, 2) << "a percent below 0 is a game, not a new one";
    EXPECT_EQ(loaded.currentLevel, "The Forest");
    EXPECT_EQ(loaded.gamePercent, -5);
    EXPECT_EQ(loaded.playerMissilesMax, 5000);
    EXPECT_EQ(loaded.p1Data.playerMissiles, 4200);
    EXPECT_EQ(loaded.p1Data.playerShield, 450);
    ASSERT_TRUE(loaded.saveGameToFile(2));
    const std::string again = readFileBytes(f.slot(2));
    EXPECT_EQ(intAt(again, 10000), -5);
    EXPECT_EQ(intAt(again, 10024), -5);
    EXPECT_EQ(intAt(again, 10008), 5000);
    // Compares whole files, which also covers hasPellets at 7, a value no check above looks at.
    EXPECT_EQ(again, stored);
}

// Only what play could not go on with is bounded: counts below 0, a capacity beyond every
// upgrade of the world, missiles beyond the capacity, a weapon that names none, and counters
// with no room left to count.
TEST(GameSave, ValuesPlayCannotGoOnWithAreBounded) {
    // Each case changes one field of a good slot through store, loads it, and uses read to fetch
    // what play ended up with.
    struct Case {
        const char* what;
        std::function<void(saved_game::SavedGame&)> store;
        std::function<int32_t(const GameDelegate&)> read;
        int32_t expected;
    };
    const auto missiles = [](const GameDelegate& g) { return g.p1Data.playerMissiles; };
    const auto capacity = [](const GameDelegate& g) { return g.playerMissilesMax; };
    // The comet slot has a capacity of 10, so 11 missiles become 10. Counters near the top of the
    // range are held to INT32_MAX / 2, which is 1073741823 and leaves as much room again to count
    // upwards. An unknown colour falls back to 4 and an unknown weapon type to 0.
    const Case cases[] = {
        {"missiles below 0", [](auto& s) { s.playerMissiles = INT32_MIN; }, missiles, 0},
        {"missiles beyond the capacity", [](auto& s) { s.playerMissiles = 11; }, missiles, 10},
        {"capacity below 0", [](auto& s) { s.playerMissilesMax = -1; }, capacity, 0},
        {"capacity beyond the world's upgrades", [](auto& s) { s.playerMissilesMax = INT32_MAX; }, capacity,
         5 * saved_game::kProgressEntries},
        {"shield below 0", [](auto& s) { s.playerShield = -5; }, [](auto& g) { return g.p1Data.playerShield; }, 0},
        {"shield without room", [](auto& s) { s.playerShield = INT32_MAX; }, [](auto& g) { return g.p1Data.playerShield; },
         INT32_MAX / 2},
        {"percent without room", [](auto& s) { s.gamePercent = INT32_MAX; }, [](auto& g) { return g.gamePercent; },
         INT32_MAX / 2},
        {"colour", [](auto& s) { s.weaponColor = 11; }, [](auto& g) { return g.p1Data.playerWeaponColor; }, 4},
        {"type", [](auto& s) { s.weaponType = -3; }, [](auto& g) { return g.p1Data.playerWeaponType; }, 0},
        {"play time", [](auto& s) { s.gameSeconds = INT32_MIN; }, [](auto& g) { return g.gameSeconds; }, 0},
        {"stars", [](auto& s) { s.playerStars = -2; }, [](auto& g) { return g.playerStars; }, 0},
        {"shots", [](auto& s) { s.statShots = INT32_MAX; }, [](auto& g) { return g.p1Data.statShots; }, INT32_MAX / 2},
        {"deaths", [](auto& s) { s.playerDeaths = -1; }, [](auto& g) { return g.playerDeaths; }, 0},
    };
    for (const Case& c : cases) {
        SaveFixture f;
        f.comet();
        ASSERT_TRUE(f.game.saveGameToFile(2));
        saved_game::SavedGame odd = *saved_game::readFile(f.slot(2));
        c.store(odd);
        ASSERT_TRUE(saved_game::writeFile(f.slot(2), odd));
        GameDelegate loaded(f.engine);
        loaded.savedGamesFolder = f.folder;
        loaded.loadGameFromFile(2);
        // A bounded value does not turn the slot into an empty or damaged one; it is still played
        // under its own number.
        EXPECT_EQ(loaded.lastSaveFile, 2) << c.what;
        EXPECT_EQ(c.read(loaded), c.expected) << c.what;
    }
}

// Whatever damaged thing stands in a slot is moved aside, whole, before a save takes its place.
TEST(GameSave, SavingOverADamagedSlotSetsItAsideFirst) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    // The FIFO and the link are here because reading them as ordinary files would not finish:
    // opening a FIFO for reading waits for a writer, and /dev/zero has no end. The save has to
    // judge what stands there without getting stuck.
    const Case cases[] = {
        {"cut", [](const std::string& p) { writeFileBytes(p, std::string(5000, '\1')); }},
        {"a folder", [](const std::string& p) {
             fs::create_directories(p);
             writeFileBytes(p + "/inside", "kept");
         }},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        SaveFixture f;
        fs::create_directories(f.folder);
        c.make(f.slot(3));
        // Taken before the save, and with symlink_status, which looks at the link itself. Plain
        // status would follow it and report the device, hiding whether the link was moved as a
        // link.
        const auto kind = fs::symlink_status(f.slot(3)).type();
        f.comet();
        ASSERT_TRUE(f.game.saveGameToFile(3)) << c.what;
        EXPECT_EQ(fs::symlink_status(f.slot(3) + ".damaged").type(), kind) << c.what;
        EXPECT_EQ(saved_game::readFile(f.slot(3))->levelText, "Comet.The Forest") << c.what;
        if (kind == fs::file_type::regular) { EXPECT_EQ(readFileBytes(f.slot(3) + ".damaged"), std::string(5000, '\1')); }
        if (kind == fs::file_type::directory) { EXPECT_EQ(readFileBytes(f.slot(3) + ".damaged/inside"), "kept"); }
    }
}

TEST(GameSave, AFailedSaveIsReportedAndKeepsTheOldFileAndSlot) {
    SaveFixture f;
    f.comet();
    ASSERT_TRUE(f.game.saveGameToFile(3));
    const std::string before = readFileBytes(f.slot(3));
    // Both values differ from the saved ones on purpose. A failed save that still moved
    // lastSaveFile would show as 3, and one that replaced the file would leave a percent of 40 in
    // it.
    f.game.lastSaveFile = 5;
    f.game.gamePercent = 40;
    {
        // 4096 bytes are fewer than the 10138 a save needs, so writing breaks off partway. The
        // slot keeps its old bytes only if the new ones are not written straight over them.
        testing_support::FileSizeLimit limit(4096);
        EXPECT_FALSE(f.game.saveGameToFile(3));
    }
    EXPECT_EQ(readFileBytes(f.slot(3)), before);
    EXPECT_EQ(f.game.lastSaveFile, 5);
}

TEST(GameSave, AFileWhereTheFolderShouldBeIsKept) {
    SaveFixture f;
    // Makes the parent only, because the name of the save folder itself is about to be taken by a
    // plain file.
    fs::create_directories(f.dir.file("data"));
    writeFileBytes(f.folder, "not a folder");
    f.comet();
    EXPECT_FALSE(f.game.saveGameToFile(1));
    EXPECT_EQ(readFileBytes(f.folder), "not a folder");
    EXPECT_EQ(f.game.lastSaveFile, 0);
    EXPECT_FALSE(f.game.saveGameToFile(0));    // no slot
    EXPECT_FALSE(f.game.saveGameToFile(100));
}

TEST(GameSave, RecordingADeathRewritesOnlyTheCount) {
    SaveFixture f;
    f.comet();
    ASSERT_TRUE(f.game.saveGameToFile(4));
    const std::string before = readFileBytes(f.slot(4));
    f.game.recordPlayerDeath();
    EXPECT_EQ(f.game.playerDeaths, 3);
    const std::string after = readFileBytes(f.slot(4));
    ASSERT_EQ(after.size(), before.size());
    // The death count is the last number in the file, so a death changes nothing but the final
    // four bytes, here from 2 to 3. The rest of the slot stays as it was at the last save,
    // whatever has happened in play since.
    EXPECT_EQ(after.substr(0, after.size() - 4), before.substr(0, before.size() - 4));
    EXPECT_EQ(intAt(after, after.size() - 4), 3);
}

TEST(GameSave, DeathsTouchNoFileInACustomLevelWithoutASlotOrInADamagedOne) {
    SaveFixture f;
    f.comet();
    ASSERT_TRUE(f.game.saveGameToFile(4));
    const std::string saved = readFileBytes(f.slot(4));

    // lastSaveFile is still 4 here, so it is customMode alone that keeps this death out of the
    // slot. The next death is kept out by lastSaveFile being 0.
    f.game.customMode = true;
    f.game.recordPlayerDeath();
    f.game.customMode = false;
    f.game.lastSaveFile = 0;
    f.game.recordPlayerDeath();
    EXPECT_EQ(readFileBytes(f.slot(4)), saved);
    EXPECT_EQ(f.game.playerDeaths, 4);

    // Three bytes cannot hold even the count, so the file is left as it stands.
    writeFileBytes(f.slot(6), "abc");
    f.game.lastSaveFile = 6;
    f.game.recordPlayerDeath();
    EXPECT_EQ(readFileBytes(f.slot(6)), "abc");

    f.game.lastSaveFile = 8;  // no file: only the counter moves
    f.game.recordPlayerDeath();
    EXPECT_FALSE(fs::exists(f.slot(8)));
    // The counter in memory rises with each of the four deaths, from 2 to 6, whether or not a file
    // could take the number.
    EXPECT_EQ(f.game.playerDeaths, 6);
}

}  // namespace
