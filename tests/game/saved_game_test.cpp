/*
 * Pins down the byte layout of a save slot and how slot files behave on disk. The tests build one
 * filled-in sample, encode it, and either read the bytes at fixed offsets or damage, lengthen or
 * alter them before decoding again. Offsets after the two texts depend on the texts' lengths, so
 * the constants here hold just for the sample's 16 and 14 bytes. The fixture-based tests write the
 * same sample into a temporary folder and compare raw file bytes before and after each operation.
 */
#include "app/saves/saved_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

using saved_game::SavedGame;
using Bytes = std::vector<uint8_t>;

// Joins four bytes, highest first, without asking the decoder under test. Each byte is widened to
// unsigned before the shift, so a first byte of 0x80 or more does not shift into the sign of an
// int. There is no bounds check: offset + 3 must lie inside the vector.
int32_t intAt(const Bytes& b, size_t offset) {
    return static_cast<int32_t>(uint32_t{b[offset]} << 24 | uint32_t{b[offset + 1]} << 16 |
                                uint32_t{b[offset + 2]} << 8 | uint32_t{b[offset + 3]});
}

// "Comet" in "The Forest" at "Save station 3", every field distinct.
SavedGame comet() {
    SavedGame g;
    // The pattern repeats 0 to 6, so neighbouring entries differ. The last one, 2499, is 7 * 357
    // and holds 0.
    for (int32_t i = 0; i < saved_game::kProgressEntries; ++i) g.savedFlags[static_cast<size_t>(i)] = i % 7;
    g.gamePercent = 42;
    g.playerMissiles = 5;
    g.playerMissilesMax = 10;
    g.playerShield = 80;
    g.weaponColor = 3;
    g.weaponType = 3;
    g.gameSeconds = 3725;
    g.hardMode = true;
    g.levelText = saved_game::levelText("Comet", "The Forest");
    g.saveStation = "Save station 3";
    g.hasYellow = g.hasBlue = g.hasMissiles = true;
    // These two are levels rather than flags, so 1 and 2 must come through as different numbers.
    g.hasPellets = 1;
    g.hasWave = 2;
    g.hasShields1 = g.hasShip2 = true;
    g.playerStars = 4;
    g.statShots = 1234;
    g.playerDeaths = 7;
    return g;
}

TEST(SavedGameFile, GoldenLayout) {
    const Bytes b = saved_game::encode(comet());
    // 10,000 for the table, 9 * 4 for the numbers, 4 + 16 and 4 + 14 for the counted texts, and 16
    // * 4 for the tail make 10,138. This has to be an ASSERT because the reads below index without
    // checking.
    ASSERT_EQ(b.size(), 10138u);
    EXPECT_EQ(intAt(b, 0), 0);
    EXPECT_EQ(intAt(b, 4 * 2499), 2499 % 7);
    EXPECT_EQ(intAt(b, 10000), 42);     // percent
    EXPECT_EQ(intAt(b, 10004), 5);      // missiles
    EXPECT_EQ(intAt(b, 10008), 10);     // capacity
    EXPECT_EQ(intAt(b, 10012), 80);     // shield
    EXPECT_EQ(intAt(b, 10016), 3);      // colour
    EXPECT_EQ(intAt(b, 10020), 3);      // type
    EXPECT_EQ(intAt(b, 10024), 42);     // percent again
    EXPECT_EQ(intAt(b, 10028), 3725);   // play time
    EXPECT_EQ(intAt(b, 10032), 1);      // hard
    // Each text is preceded by a four-byte count, high byte first. "Comet.The Forest" is 5 + 1 +
    // 10 = 16 bytes, hence 0x10, and no terminator follows it.
    EXPECT_EQ((Bytes{b.begin() + 10036, b.begin() + 10040}), (Bytes{0, 0, 0, 0x10}));
    EXPECT_EQ(std::string(b.begin() + 10040, b.begin() + 10056), "Comet.The Forest");
    EXPECT_EQ((Bytes{b.begin() + 10056, b.begin() + 10060}), (Bytes{0, 0, 0, 0x0E}));
    EXPECT_EQ(std::string(b.begin() + 10060, b.begin() + 10074), "Save station 3");
    const size_t tail = 10074;  // 10,044 + a + b
    // Sixteen numbers, four bytes each even for the flags. Index 5 is the pellets level, and 13 to
    // 15 are stars, shots and deaths.
    const int32_t expected[] = {1, 0, 1, 0, 1,  1, 0, 2, 0,  1, 0, 1, 0,  4, 1234, 7};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(intAt(b, tail + 4 * i), expected[i]) << "field " << i;
    EXPECT_EQ(intAt(b, b.size() - 4), 7);  // deaths last
}

TEST(SavedGameFile, ReadsBackWhatItWrote) {
    const Bytes b = saved_game::encode(comet());
    const auto g = saved_game::decode(b.data(), b.size());
    ASSERT_TRUE(g);
    // Comparing the encoded bytes covers the whole stored record without needing an equality
    // operator on SavedGame.
    EXPECT_EQ(saved_game::encode(*g), b);
    EXPECT_EQ(g->levelText, "Comet.The Forest");
    EXPECT_EQ(g->saveStation, "Save station 3");
}

TEST(SavedGameFile, TextsCrossAsMacRoman) {
    SavedGame g = comet();
    g.levelText = "Caf\xC3\xA9.The Forest";  // é is one byte in the file
    const Bytes b = saved_game::encode(g);
    // The count is of stored bytes, not of the UTF-8 ones: the string has 16 bytes in memory, but
    // its two-byte é becomes the single byte 0x8E, which leaves 15.
    EXPECT_EQ(intAt(b, saved_game::kLevelTextOffset), 15);
    EXPECT_EQ(b[saved_game::kLevelTextOffset + 4 + 3], 0x8E);
    EXPECT_EQ(saved_game::decode(b.data(), b.size())->levelText, g.levelText);
}

// Every way a slot can be cut short: the whole file is refused.
TEST(SavedGameFile, RefusesFilesThatDoNotReadWhole) {
    const Bytes whole = saved_game::encode(comet());
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Only the top byte of the count changes. 0x7F makes it 0x7F000010, over two thousand million,
    // and 0xFF makes it 0xFF000010, which is -16,777,200 when read as signed.
    Bytes countTooLarge = whole;
    countTooLarge[saved_game::kLevelTextOffset] = 0x7F;
    Bytes negativeCount = whole;
    negativeCount[saved_game::kLevelTextOffset] = 0xFF;
    // The cuts fall both between fields and inside them: 10,045 is five bytes into the level text,
    // and 10,100 is 26 bytes into the tail, halfway through its seventh number.
    const Case cases[] = {
        {"empty", {}},
        {"inside the progress table", Bytes(whole.begin(), whole.begin() + 4000)},
        {"before the level text", Bytes(whole.begin(), whole.begin() + 10036)},
        {"inside the level text", Bytes(whole.begin(), whole.begin() + 10045)},
        {"inside the weapon levels", Bytes(whole.begin(), whole.begin() + 10100)},
        {"without the death count", Bytes(whole.begin(), whole.end() - 4)},
        {"one byte short", Bytes(whole.begin(), whole.end() - 1)},
        {"a string count beyond the data", countTooLarge},
        {"a negative string count", negativeCount},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(saved_game::decode(c.bytes.data(), c.bytes.size(), &why)) << c.what;
        // A refusal must also leave a reason in the caller's string.
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

// A later version may append fields: what follows the death count is left unread.
TEST(SavedGameFile, BytesAfterTheLastFieldAreAccepted) {
    const Bytes whole = saved_game::encode(comet());
    for (const Bytes& tail : {Bytes{0}, Bytes{1, 2, 3, 4}, Bytes(5000, 0xFF)}) {
        Bytes longer = whole;
        longer.insert(longer.end(), tail.begin(), tail.end());
        // Receives the offset just past the last field read, which stays at 10,138 however long
        // the tail is.
        size_t end = 0;
        const auto g = saved_game::decode(longer.data(), longer.size(), nullptr, &end);
        ASSERT_TRUE(g) << tail.size();
        EXPECT_EQ(saved_game::encode(*g), whole) << tail.size();
        EXPECT_EQ(end, whole.size()) << tail.size();
    }
}

// The reader keeps each value as the file holds it, however far from what play makes, and
// writes the same bytes back.
TEST(SavedGameFile, ValuesReadAsStoredAndWriteBackTheSame) {
    struct Case {
        const char* what;
        // A member pointer lets one loop set and read back a different field for each row.
        int32_t SavedGame::*field;
        int32_t stored;
        size_t offset;
    };
    const Case cases[] = {
        {"capacity", &SavedGame::playerMissilesMax, 5000, 10008},
        {"capacity", &SavedGame::playerMissilesMax, INT32_MIN, 10008},
        {"missiles above the capacity", &SavedGame::playerMissiles, 11, 10004},
        {"shield", &SavedGame::playerShield, INT32_MAX, 10012},
        {"shield", &SavedGame::playerShield, -5, 10012},
        {"colour", &SavedGame::weaponColor, 9, 10016},
        {"type", &SavedGame::weaponType, -3, 10020},
        {"percent", &SavedGame::gamePercent, -5, 10024},
        {"percent", &SavedGame::gamePercent, 250, 10024},
        {"play time", &SavedGame::gameSeconds, INT32_MIN, 10028},
        {"pellets", &SavedGame::hasPellets, 7, 10074 + 4 * 5},
        {"stars", &SavedGame::playerStars, -2, 10074 + 4 * 13},
        {"shots", &SavedGame::statShots, INT32_MIN, 10074 + 4 * 14},
        {"deaths", &SavedGame::playerDeaths, -7, 10074 + 4 * 15},
    };
    for (const Case& c : cases) {
        SavedGame odd = comet();
        odd.*c.field = c.stored;
        const Bytes bytes = saved_game::encode(odd);
        // Checks the raw offset before decoding, since two fields swapped in both encoder and
        // decoder would still survive a round trip.
        ASSERT_EQ(intAt(bytes, c.offset), c.stored) << c.what;
        const auto back = saved_game::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ((*back).*c.field, c.stored) << c.what;
        EXPECT_EQ(saved_game::encode(*back), bytes) << c.what << " stored as " << c.stored;
    }
}

TEST(SavedGameFile, LevelTextSplitsAtTheLastFullStop) {
    struct Case {
        std::optional<std::string> name;
        const char* level;
        const char* text;
    };
    const Case cases[] = {
        {"Comet", "The Forest", "Comet.The Forest"},
        {"My.Game", "The Forest", "My.Game.The Forest"},
        {std::nullopt, "The Wasteland", "The Wasteland"},
        {"", "The Wasteland", "The Wasteland"},  // no name typed
    };
    // "My.Game.The Forest" has two full stops and must split into "My.Game" and "The Forest". An
    // empty name adds no leading full stop, so the text cannot tell it from a missing one, and
    // both come back as nullopt.
    for (const Case& c : cases) {
        EXPECT_EQ(saved_game::levelText(c.name, c.level), c.text);
        const auto [name, level] = saved_game::splitLevelText(c.text);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(name, c.name && !c.name->empty() ? c.name : std::nullopt);
    }
}

// The order of the members matters: path is initialised from dir, so dir has to be declared first.
class SavedGameFiles : public testing::Test {
protected:
    testing_support::TempDir dir;
    std::string path = saved_game::slotPath(dir.path().string(), 3);
};

TEST_F(SavedGameFiles, SlotPathIsGameN) { EXPECT_EQ(path, dir.file("Game 3")); }

TEST_F(SavedGameFiles, FileRoundTripAndSizeLimit) {
    ASSERT_TRUE(saved_game::writeFile(path, comet()));
    EXPECT_EQ(saved_game::readFile(path)->playerDeaths, 7);

    // A file larger than any save is refused unread; a slot that big is never written.
    testing_support::writeFileBytes(path, std::string(saved_game::kMaxFileBytes + 1, '\0'));
    EXPECT_FALSE(saved_game::readFile(path));
    SavedGame huge = comet();
    // The station text alone uses up the whole limit, so the other fields push the encoded save
    // over it.
    huge.saveStation = std::string(saved_game::kMaxFileBytes, 'x');
    EXPECT_FALSE(saved_game::writeFile(path, huge));
    // The refused write must leave the earlier oversized file in place, neither truncated nor
    // removed.
    EXPECT_EQ(testing_support::readFileBytes(path).size(), saved_game::kMaxFileBytes + 1);
}

TEST_F(SavedGameFiles, RewritingDeathsChangesOnlyTheLastFourBytes) {
    ASSERT_TRUE(saved_game::writeFile(path, comet()));
    const std::string before = testing_support::readFileBytes(path);
    // Four different byte values show the order in which the count is stored. None is zero, so the
    // literal below can become a string without being cut short.
    ASSERT_TRUE(saved_game::rewriteDeaths(path, 0x01020304));
    const std::string after = testing_support::readFileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, after.size() - 4), before.substr(0, before.size() - 4));
    EXPECT_EQ(after.substr(after.size() - 4), std::string("\x01\x02\x03\x04"));
}

// Bytes appended after the fields stay as they were; the count is written in its own place.
TEST_F(SavedGameFiles, RewritingDeathsKeepsBytesAfterTheFields) {
    const Bytes whole = saved_game::encode(comet());
    // With five extra bytes the count is no longer at the end of the file: it still starts at
    // 10,134, so it has to be found from the layout and not from the file size.
    const std::string before = std::string(whole.begin(), whole.end()) + "later";
    testing_support::writeFileBytes(path, before);
    ASSERT_TRUE(saved_game::rewriteDeaths(path, 0x01020304));
    const std::string after = testing_support::readFileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, whole.size() - 4), before.substr(0, whole.size() - 4));
    EXPECT_EQ(after.substr(whole.size() - 4, 4), std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(after.substr(whole.size()), "later");
}

TEST_F(SavedGameFiles, RewritingDeathsLeavesOtherFilesAlone) {
    const Bytes whole = saved_game::encode(comet());
    // Neither content decodes as a whole save, so there is no known place for the count and the
    // file must keep its bytes.
    for (const std::string& bytes : {std::string("abc"), std::string(whole.begin(), whole.end() - 1)}) {
        testing_support::writeFileBytes(path, bytes);
        EXPECT_FALSE(saved_game::rewriteDeaths(path, 9));
        EXPECT_EQ(testing_support::readFileBytes(path), bytes);
    }
    // A missing slot is a failure too, and the attempt must not create it.
    EXPECT_FALSE(saved_game::rewriteDeaths(dir.file("Game 4"), 9));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Game 4")));
}

TEST_F(SavedGameFiles, FailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(saved_game::writeFile(path, comet()));
    const std::string before = testing_support::readFileBytes(path);
    SavedGame other = comet();
    other.gamePercent = 99;
    {
        // 4,096 bytes is less than the 10,138 the save needs, so the write cannot finish. The
        // inner block ends the limit's lifetime before the file is checked.
        testing_support::FileSizeLimit limit(4096);
        EXPECT_FALSE(saved_game::writeFile(path, other));
    }
    EXPECT_EQ(testing_support::readFileBytes(path), before);
}

}  // namespace
