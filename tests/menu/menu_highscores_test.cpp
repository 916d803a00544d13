// The local co-operative highscore table with its preferences, the rankings without a tracker,
// and the three highscore scenes.
#include "app/menu/menu_highscores.h"
#include "menu_fixture.h"
#include "platform/preferences.h"

namespace menu_test {
namespace {

using prefs::HighscoreField;

// Adds a preferences file in the fixture's data directory and a highscore table that works on it
// without a tracker. The clock passed in returns a fixed text, so a stored date can be compared
// exactly. Members are built in the order of their declaration, after the base, so menu, data and
// store exist before highscores takes them.
struct HighscoreFixture : MenuFixture {
    platform::Preferences store{data.file("preferences.plist")};
    MenuHighscores highscores{menu, &store, nullptr, [] { return std::string("12:00 2026-12-19"); }};

    // The real table takes the second place among the extensions and the recording stub fills the
    // others, so goToMenu lets the table under test fill its scenes.
    HighscoreFixture() { menu.setExtensions({&screens, &highscores, &screens, &screens}); }

    // Places 1 to 11 scored as given, named "P<n>".
    void storeTable(const std::vector<int32_t>& scores) {
        // Places count from 1 and the vector from 0. A list shorter than the table leaves the
        // later places without any keys, which the scene test uses to get an empty row.
        for (int32_t p = 1; p <= static_cast<int32_t>(scores.size()); ++p) {
            store.setString(prefs::highscoreKey(p, HighscoreField::Name), "P" + std::to_string(p));
            store.setString(prefs::highscoreKey(p, HighscoreField::Level), "Level " + std::to_string(p));
            store.setString(prefs::highscoreKey(p, HighscoreField::Date), "date " + std::to_string(p));
            store.setInt(prefs::highscoreKey(p, HighscoreField::Score), scores[static_cast<size_t>(p - 1)]);
        }
        // The keys were written straight to the store, so the table has to read them before
        // getEntry can return them.
        highscores.loadHighscores();
    }
    // Reads as many places as the table has, so comparing the result with an eleven-element vector
    // also checks kPlaces.
    std::vector<int32_t> scores() const {
        std::vector<int32_t> all;
        for (int32_t p = 1; p <= MenuHighscores::kPlaces; ++p) all.push_back(highscores.getEntry(p).score);
        return all;
    }
    void writeTableScene(const std::string& name) {
        // The notice comes first and becomes row 0. After it, odd rows hold a Highscore sprite and
        // even rows the Level sprite of the same place, up to row 6.
        std::vector<SceneSprite> sprites = {label("Network unavailable")};
        for (int32_t p = 1; p <= 3; ++p) {
            sprites.push_back(label("Highscore" + std::to_string(p)));
            sprites.push_back(label("Level" + std::to_string(p)));
        }
        writeScene(name, sprites);
    }
    // The sprites of the scene by their place from the top: their names become their captions.
    ZTEngineSprite* row(int32_t index) {
        std::vector<ZTEngineSprite*> all;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) all.push_back(s);
        // Filling a scene overwrites the sprite names, so a row is found by its height on the
        // page. Sorting makes the index independent of the order in which the engine links its
        // sprites.
        std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->getPositionY() < b->getPositionY(); });
        return index < static_cast<int32_t>(all.size()) ? all[static_cast<size_t>(index)] : nullptr;
    }
};

// Strictly falling, with 50 in the last place: 700 ties with place 4, 650 falls between places 4
// and 5, and 49 misses the table by one point.
const std::vector<int32_t> kFull = {1000, 900, 800, 700, 600, 500, 400, 300, 200, 100, 50};

TEST(LocalHighscores, AScoreEqualToPlaceFoursTakesPlaceFive) {
    HighscoreFixture f;
    f.storeTable(kFull);

    // A tie goes below the score that was there first. Places 5 to 10 each move down one and the
    // 50 drops out.
    EXPECT_EQ(f.highscores.registerHighscore(700, "Volcano"), 5);

    EXPECT_EQ(f.scores(), (std::vector<int32_t>{1000, 900, 800, 700, 700, 600, 500, 400, 300, 200, 100}));
    const MenuHighscores::Entry& placed = f.highscores.getEntry(5);
    // The place keeps this lower-case name until update2PlayerOverlay sets one. An empty typed
    // name gives "Anonymous" with a capital instead.
    EXPECT_EQ(placed.name, "anonymous");
    EXPECT_EQ(placed.level, "Volcano");
    EXPECT_EQ(placed.date, "12:00 2026-12-19");
    EXPECT_EQ(f.highscores.getEntry(6).name, "P5");
    EXPECT_EQ(f.highscores.getEntry(11).name, "P10");  // the old place 11 is gone
}

TEST(LocalHighscores, AScoreBelowEveryPlacePlacesNowhereAndNamesNothing) {
    HighscoreFixture f;
    f.storeTable(kFull);
    // 0 means that the score took no place. Passing that 0 on as the id must then rename nobody.
    EXPECT_EQ(f.highscores.registerHighscore(49, "Forest"), 0);
    f.highscores.update2PlayerOverlay("Ghost", "", "", 0);
    EXPECT_EQ(f.scores(), kFull);
    for (int32_t p = 1; p <= 11; ++p) EXPECT_EQ(f.highscores.getEntry(p).name, "P" + std::to_string(p));
}

TEST(LocalHighscores, TheTypedNameLandsInItsPlace) {
    struct Case {
        const char* typed;
        int32_t id;
        const char* name;
    };
    // 650 takes place 5. The ids 5 and 305 both name that place, so an id may carry an offset of
    // 300.
    const Case cases[] = {{"Duo", 5, "Duo"}, {"", 5, "Anonymous"}, {"Net pair", 305, "Net pair"}};
    for (const Case& c : cases) {
        HighscoreFixture f;
        f.storeTable(kFull);
        ASSERT_EQ(f.highscores.registerHighscore(650, "Factory"), 5);
        f.highscores.update2PlayerOverlay(c.typed, "", "", c.id);
        EXPECT_EQ(f.highscores.getEntry(5).name, c.name) << c.id;
        EXPECT_EQ(f.highscores.getEntry(4).name, "P4");
    }
}

TEST(LocalHighscores, AnIdBeyondTheTableNamesNothing) {
    HighscoreFixture f;
    f.storeTable(kFull);
    f.highscores.update2PlayerOverlay("X", "", "", 99);
    for (int32_t p = 1; p <= 11; ++p) EXPECT_EQ(f.highscores.getEntry(p).name, "P" + std::to_string(p));
}

TEST(LocalHighscores, SavedAndReadBack) {
    HighscoreFixture f;
    f.storeTable(kFull);
    f.highscores.registerHighscore(1200, "Ice Caves");
    f.highscores.update2PlayerOverlay("Top", "", "", 1);
    f.highscores.saveHighscores();
    // The table writes to the store and the store to its file. Both steps have to happen before a
    // second Preferences can read the same path.
    ASSERT_TRUE(f.store.synchronize());

    platform::Preferences reread(f.store.path());
    MenuHighscores again(f.menu, &reread);
    again.loadHighscores();
    for (int32_t p = 1; p <= 11; ++p) {
        EXPECT_EQ(again.getEntry(p).score, f.highscores.getEntry(p).score) << p;
        EXPECT_EQ(again.getEntry(p).name, f.highscores.getEntry(p).name) << p;
        EXPECT_EQ(again.getEntry(p).level, f.highscores.getEntry(p).level) << p;
        EXPECT_EQ(again.getEntry(p).date, f.highscores.getEntry(p).date) << p;
    }
    EXPECT_EQ(again.getEntry(1).name, "Top");
    // The key is spelled out here instead of built with highscoreKey, so a change to the stored
    // key format fails the test.
    EXPECT_EQ(reread.getInt("High #1 Score"), 1200);
}

TEST(LocalHighscores, WithoutTheFirstNameTheTableIsCleared) {
    HighscoreFixture f;
    f.storeTable(kFull);
    // Only one key is removed and the other ten places are still stored, yet the load clears all
    // eleven: the first name decides whether there is a table at all.
    f.store.remove(prefs::highscoreKey(1, HighscoreField::Name));
    f.highscores.loadHighscores();
    for (int32_t p = 1; p <= 11; ++p) {
        const MenuHighscores::Entry& e = f.highscores.getEntry(p);
        EXPECT_EQ(e.name, "(empty)");
        EXPECT_EQ(e.level, " ");
        EXPECT_EQ(e.date, " ");
        EXPECT_EQ(e.score, 0);
    }
}

TEST(HighscoreScenes, TheLocalTableShowsItsRowsAndHidesEmptyOnes) {
    HighscoreFixture f;
    f.storeTable({1000, 900});
    f.store.remove(prefs::highscoreKey(2, HighscoreField::Level));  // an absent text shows empty
    f.highscores.loadHighscores();
    f.writeTableScene("HighscoresMenu");

    f.menu.goToMenu("HighscoresMenu");

    EXPECT_EQ(f.row(1)->getName(), "'P1' 1000pts");
    EXPECT_EQ(f.row(1)->getExtra1(), kHighlightedFont);
    // The line is built from the level, " at ", the date and five blanks. With no level stored,
    // row 4 begins directly with the blank before "at".
    EXPECT_EQ(f.row(2)->getName(), "Level 1 at date 1     ");
    EXPECT_EQ(f.row(3)->getName(), "'P2' 900pts");
    EXPECT_EQ(f.row(4)->getName(), " at date 2     ");
    // An empty place is hidden through its alpha and keeps the name from the scene file.
    EXPECT_EQ(f.row(5)->getColorAlpha(), 0);
    EXPECT_EQ(f.row(6)->getColorAlpha(), 0);
    EXPECT_EQ(f.row(5)->getName(), "Highscore3");
}

TEST(HighscoreScenes, NetworkScenesShowNetworkUnavailableWithEveryRowHidden) {
    for (const char* scene : {"HighscoresNetMenu", "HighscoresNet1PMenu"}) {
        HighscoreFixture f;
        f.writeTableScene(scene);
        f.highscores.getNetworkHighscores();
        f.highscores.getNetworkTimes();
        // Without a tracker the lists hold placeholders, whose fixed values are checked here. They
        // must not show up as rows in the scene below.
        EXPECT_EQ(f.highscores.getNetHighscore(1).name, "empty3");
        EXPECT_EQ(f.highscores.getNetHighscore(1).score, 2);
        EXPECT_EQ(f.highscores.getNetTime(1).name, "empty");

        f.menu.goToMenu(scene);

        EXPECT_EQ(f.row(0)->getColorAlpha(), 1) << scene;
        for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(f.row(i)->getColorAlpha(), 0) << scene << " " << i;
    }
}

TEST(Rankings, WithoutATrackerOnlyThePersonalBestAnswers) {
    struct Case {
        bool hard;
        int32_t seconds;
        int32_t rank;
    };
    const Case cases[] = {
        {false, 3000, MenuHighscores::kRankNotBetter},   // equal to the best
        {false, 2999, MenuHighscores::kRankUnreachable},  // better: the tracker would be asked
        {true, 3000, MenuHighscores::kRankUnreachable},   // hard mode has its own best
        {true, 4000, MenuHighscores::kRankNotBetter},
    };
    for (const Case& c : cases) {
        HighscoreFixture f;
        // The best time is kept under "Checksum", and under "Checksum2" for hard mode; fewer
        // seconds are better. So 3000 only equals the normal best but beats the hard one of 3500,
        // which 4000 does not.
        f.store.setInt("Checksum", 3000);
        f.store.setInt("Checksum2", 3500);
        f.game.hardMode = c.hard;
        EXPECT_EQ(f.highscores.rankNetTime(c.seconds), c.rank) << c.hard << " " << c.seconds;
    }
    HighscoreFixture f;
    // With no best stored even a slow time counts as an improvement and gets as far as the
    // tracker.
    EXPECT_EQ(f.highscores.rankNetTime(5000), MenuHighscores::kRankUnreachable) << "no best stored";
    // A score of 0 is turned down before the tracker matters, so it has its own result.
    EXPECT_EQ(f.highscores.rankNetHighScore(0), MenuHighscores::kRankNoScore);
    EXPECT_EQ(f.highscores.rankNetHighScore(500), MenuHighscores::kRankUnreachable);
}

TEST(Rankings, AFinishedGameOfflineKeepsNoPersonalBest) {
    HighscoreFixture f;
    f.game.gameStars = 10;
    f.highscores.updateCustomOverlay("Solo", 4000, 100, 12, 3);
    // The finished game leaves no best time behind, so a later rankNetTime still finds nothing to
    // compare with.
    EXPECT_FALSE(f.store.has("Checksum"));
    EXPECT_EQ(f.highscores.getNetTimesLoadedFlag(), 0);
}

}  // namespace
}  // namespace menu_test
