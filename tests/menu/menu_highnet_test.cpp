// The network side of the highscore screens on a scripted tracker client and the library's
// manual clock: rank queries and their time limits, the posts, the two list loads with their
// loading scene and placeholders, and the background refresh.
#include "app/menu/menu_highscores.h"
#include "fake_menu_tracker.h"
#include "lib/core/lib_clock.h"
#include "menu_fixture.h"
#include "platform/preferences.h"

namespace menu_test {
namespace {

// A record as the tracker would return it for the highscore list. The second player's entry is
// left out when empty, so the row then names one player. The fixed time falls on Nov 14, 2023, the
// date expected in the rows.
TrackerRecord scoreRecord(const std::string& score, const std::string& name, const std::string& second = "") {
    TrackerRecord r{{{"$KIND", "ZARNOK"}, {"$SCORE", score}, {"$NAME", name}}};
    if (!second.empty()) r.entries.emplace_back("$NAME$PLAYER2", second);
    r.entries.emplace_back("$LEVEL", "Factory");
    r.entries.emplace_back("$LOCATION", "Loopland");
    r.entries.emplace_back("$TIME", "1700000000");
    return r;
}

// Has neither a level nor a $TIME, so the detail line of a best time has nothing between "at" and
// the location.
TrackerRecord timeRecord(const std::string& seconds, const std::string& name) {
    return {{{"$KIND", "ZARNOK"}, {"$GAMETIME", seconds}, {"$GAMEPERCENT", "97"}, {"$NAME", name},
             {"$LOCATION", "Loopland"}}};
}

// Runs the real highscores against the fake tracker on a clock that moves only by the program's
// own waits and the tests' advances, so time limits of many seconds pass at once and can be
// checked closely.
struct NetFixture : MenuFixture {
    LibManualClock libClock;
    platform::Preferences store{data.file("preferences.plist")};
    FakeMenuTrackerService tracker;
    MenuHighscores highscores{menu, &store, &tracker, [] { return std::string("12:00 2026-12-19"); }};
    FakeSession session;  // hosting as set by each case
    std::vector<std::string> drawn;  // the loading scene's progress text at each frame

    NetFixture() {
        // The clock source is global. A second fixture in the same test takes it over, so the
        // first one must not be used for timed work after that.
        Lib_SetClockSource(&libClock);
        // Only the highscores are real here. The recording screens fill the other three places, so
        // that the menu has something to call there.
        menu.setExtensions({&screens, &highscores, &screens, &screens});
        for (const char* scene : {"HighscoresNetMenu", "HighscoresNet1PMenu"}) {
            // The notice comes first and then caption and detail line of each place in turn, 23
            // sprites in all. rowSprites relies on this order.
            std::vector<SceneSprite> sprites = {label("Network unavailable")};
            for (int32_t p = 1; p <= 11; ++p) {
                sprites.push_back(label("Highscore" + std::to_string(p)));
                sprites.push_back(label("Level" + std::to_string(p)));
            }
            writeScene(scene, sprites);
        }
        writeScene("LoadingNetHighscores", {label("0%")});
        writeScene("LoadingNetTimes", {label("0%")});
        writeScene("NetTimeout", {button("Back")});
        // Keeps the caption at each frame while a loading scene is current. rfind with position 0
        // matches only at the start of the name, and the head of the sprite list is the scene's
        // single label, the progress text.
        display.onDraw = [this] {
            if (menu.getCurrentMenu().rfind("Loading", 0) == 0 && engine.getSpriteList())
                drawn.push_back(engine.getSpriteList()->getName());
        };
    }
    // The destructor body runs before the members are destroyed, so the library lets go of
    // libClock while it still exists.
    ~NetFixture() { Lib_SetClockSource(nullptr); }

    double seconds() const { return double(libClock.uptimeNanoseconds()) / 1e9; }
    // Writes the table into the store, best place first, and then loads it, since the highscores
    // work on the table they have read. Place p takes scores[p - 1].
    void storeTable(const std::vector<int32_t>& scores) {
        for (int32_t p = 1; p <= static_cast<int32_t>(scores.size()); ++p) {
            store.setString(prefs::highscoreKey(p, prefs::HighscoreField::Name), "P" + std::to_string(p));
            store.setInt(prefs::highscoreKey(p, prefs::HighscoreField::Score), scores[static_cast<size_t>(p - 1)]);
        }
        highscores.loadHighscores();
    }
    ZTEngineSprite* sprite(const std::string& name) { return engine.getSpriteWithName(name); }
    // Both lists loaded, one record each.
    void loadBothLists() {
        tracker.answers[4].records = {scoreRecord("10", "A")};
        tracker.answers[3].records = {timeRecord("100", "T")};
        highscores.getNetworkHighscores();
        highscores.getNetworkTimes();
    }
    // The row sprites of place p after the scene was filled: caption and detail line.
    std::pair<ZTEngineSprite*, ZTEngineSprite*> rowSprites(int32_t p) {
        std::vector<ZTEngineSprite*> all;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) all.push_back(s);
        std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->getPositionY() < b->getPositionY(); });
        return {all[static_cast<size_t>(2 * p - 1)], all[static_cast<size_t>(2 * p)]};
    }
};

// All eleven places taken, in falling order. A score of 40 is below the last one, and 650 fits
// between 700 and 600 as place 5.
const std::vector<int32_t> kFull = {1000, 900, 800, 700, 600, 500, 400, 300, 200, 100, 50};

// ---- Ranks ----------------------------------------------------------------------------------

TEST(NetworkRanks, AScoreBelowTheTableRanksOnTheNetwork) {
    NetFixture f;
    f.storeTable(kFull);
    // The count is the number of entries ranked ahead. Two ahead makes network place 3, returned
    // as 3 * 100, and the last two digits stay 0 because 40 gets no local place.
    f.tracker.answers[1].count = 2;
    f.libClock.setUtcSeconds(1'800'000'000);

    EXPECT_EQ(f.highscores.registerHighscore(40, "Volcano"), 300);
    ASSERT_EQ(f.tracker.log.searches.size(), 1u);
    const FakeTrackerLog::Search& s = f.tracker.log.searches[0];
    EXPECT_EQ(s.id, 1u);
    EXPECT_EQ(s.kind, 1u);
    EXPECT_EQ(s.flags, 0u);
    // The time bound is the clock's time less 60 seconds, 1800000000 - 60, so entries from the
    // last minute are not counted.
    EXPECT_EQ(s.query, "$SCORE>='40' $TIME<='1799999940' SORT='<$SCORE,>$TIME' COUNT");

    // A rank of 99 or more carries no network place.
    f.tracker.answers[1].count = 99;
    EXPECT_EQ(f.highscores.registerHighscore(40, "Volcano"), 0);
    // 98 ahead is place 99, the highest that fits the two digits, giving 9900. With 99 ahead it
    // would be place 100, and the result above was 0.
    f.tracker.answers[1].count = 98;
    EXPECT_EQ(f.highscores.registerHighscore(40, "Volcano"), 9900);
}

// Every way a rank query can end, with its result, the number of searches sent and the time it
// took on the manual clock. A result that can be decided without the tracker must send no search
// and take no time.
TEST(NetworkRanks, AsOneTable) {
    using Fixture = NetFixture;
    // Makes a set-up step that changes the tracker's status while the query is already waiting.
    // The hook keeps a reference to the fixture that owns the tracker, so it cannot outlive it.
    auto statusAtThirdPoll = [](int32_t status) {
        return [status](Fixture& f) {
            f.tracker.onPoll = [&f, status] {
                if (f.tracker.log.polls == 3) f.tracker.status = status;
            };
        };
    };
    // An answer after 0 polls means that no answer comes, which leaves the time limit or a change
    // of status to end the wait.
    auto silent = [](Fixture& f) { f.tracker.answers[1].answerAfterPolls = 0; };
    struct Case {
        const char* what;
        std::vector<std::function<void(Fixture&)>> setUp;
        std::function<int32_t(Fixture&)> ask;
        int32_t rank;
        size_t searches;
        // A range and not an exact value, because the wait goes in steps and ends at the first
        // step that sees the result.
        double least, most;  // seconds the answer takes
    };
    auto score = [](int32_t points) { return [points](Fixture& f) { return f.highscores.rankNetHighScore(points); }; };
    auto time = [](int32_t seconds) { return [seconds](Fixture& f) { return f.highscores.rankNetTime(seconds); }; };
    // The wait moves on by about 50 ms a poll: a status that changes at the third poll ends it
    // after some 0.15 s, and an answer due at the fifth after some 0.25 s. A silent tracker is
    // given ten seconds. While the client is still logging in the query waits, where offline or
    // refused gives up at once. A time equal to the stored best is not better, so 3000 is turned
    // away and 2999 is asked about.
    const Case cases[] = {
        {"a co-op score below all eleven, two counted",
         {[](Fixture& f) { f.storeTable(kFull); }, [](Fixture& f) { f.tracker.answers[1].count = 2; }},
         [](Fixture& f) { return f.highscores.registerHighscore(40, "Volcano"); }, 300, 1, 0, 0.1},
        {"a score of 0", {}, score(0), MenuHighscores::kRankNoScore, 0, 0, 0},
        {"a negative score", {}, score(-5), MenuHighscores::kRankNoScore, 0, 0, 0},
        {"a time equal to the stored best", {[](Fixture& f) { f.store.setInt("Checksum", 3000); }}, time(3000),
         MenuHighscores::kRankNotBetter, 0, 0, 0},
        {"a better time, the best of all",
         {[](Fixture& f) { f.store.setInt("Checksum", 3000); }, [](Fixture& f) { f.tracker.answers[1].count = 0; }},
         time(2999), 0, 1, 0, 0.1},
        {"an online tracker that never answers", {silent}, score(500), MenuHighscores::kRankUnreachable, 1, 10.0, 10.2},
        {"a tracker going offline mid-query", {silent, statusAtThirdPoll(0)}, score(500),
         MenuHighscores::kRankUnreachable, 1, 0.15, 0.2},
        {"a tracker refusing mid-query", {silent, statusAtThirdPoll(1)}, time(500), MenuHighscores::kRankUnreachable, 1,
         0.15, 0.2},
        {"a client still logging in",
         {[](Fixture& f) { f.tracker.status = 2; }, [](Fixture& f) { f.tracker.answers[1] = {{}, 4, 5}; },
          statusAtThirdPoll(MenuTrackerClient::kStatusOnline)},
         score(500), 4, 1, 0.25, 0.3},
        {"no network", {[](Fixture& f) { f.tracker.available = false; }}, score(500), MenuHighscores::kRankUnreachable,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        for (const auto& step : c.setUp) step(f);
        // Read after the set-up steps, so the range covers the question alone.
        const double start = f.seconds();
        EXPECT_EQ(c.ask(f), c.rank) << c.what;
        EXPECT_EQ(f.tracker.log.searches.size(), c.searches) << c.what;
        EXPECT_GE(f.seconds() - start, c.least) << c.what;
        EXPECT_LE(f.seconds() - start, c.most) << c.what;
    }
}

TEST(NetworkRanks, AFailedOpenIsNotRetriedUntilAnOperationAsks) {
    NetFixture f;
    f.tracker.opens = false;
    EXPECT_EQ(f.highscores.getVesker(), nullptr);
    EXPECT_EQ(f.highscores.getVesker(), nullptr);
    // Neither the repeated getter nor the background refresh may try again after a failed open,
    // which would otherwise be repeated on each pass. One attempt is counted for the three calls.
    f.highscores.prefetchNetworkHighscores();
    EXPECT_EQ(f.tracker.log.opens, 1);
    f.tracker.opens = true;
    // A rank query is an operation that needs the tracker, so it does open again, and now
    // succeeds.
    EXPECT_EQ(f.highscores.rankNetTime(100), 0);
    EXPECT_EQ(f.tracker.log.opens, 2);
    f.highscores.releaseVesker();
    // Two opens but one close, as the failed open left nothing to close.
    EXPECT_EQ(f.tracker.log.closes, 1);
}

// ---- Posts ----------------------------------------------------------------------------------

TEST(NetworkPosts, OnlyNetworkPlacedEntriesArePostedAndOnlyByTheHost) {
    struct Case {
        int32_t id;
        bool inSession, hosting;
        bool posted;
    };
    // The id carries both places, network * 100 + local: 305 is network place 3 and local place 5.
    // With 7 there is no network place, and 100, which has no local one, is not posted either.
    const Case cases[] = {
        {305, false, false, true},  // outside a network game
        {305, true, true, true},    // the host of a pair
        {305, true, false, false},  // the side that joined
        {7, false, false, false},   // a local place only
        {100, false, false, false},
    };
    for (const Case& c : cases) {
        NetFixture f;
        f.storeTable(kFull);
        f.tracker.answers[1].count = 2;
        // Score 650 goes in below 700 as local place 5, and two entries ahead on the network give
        // place 3, together 305. The post below takes score and level from this registration.
        ASSERT_EQ(f.highscores.registerHighscore(650, "Factory"), 305);
        f.session.hosting = c.hosting;
        // Without a session the hosting flag is never attached to the app, so the first case is
        // posted although hosting is false.
        if (c.inSession) f.app.session = &f.session;
        f.game.statBullets = 321;
        f.game.statKills = 12;
        f.game.statLargestScore = 90;
        f.highscores.update2PlayerOverlay("Duo", c.inSession ? "Partner" : "", "10.1.2.3:13698", c.id);
        // The last two digits name the local row that gets the player's name. An id such as 100
        // has none, so there is no entry to look at.
        if (c.id % 100 != 0) { EXPECT_EQ(f.highscores.getEntry(c.id % 100).name, "Duo") << c.id; }
        EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 0);
        ASSERT_EQ(f.tracker.log.inserts.size(), c.posted ? 1u : 0u) << c.id << c.inSession << c.hosting;
        // inserts[0] exists only when something was posted.
        if (!c.posted) continue;
        const FakeTrackerLog::Insert& post = f.tracker.log.inserts[0];
        EXPECT_EQ(post.id, 2u);
        EXPECT_EQ(post.kind, 1u);
        // The entries are compared as an ordered list, so the partner's name must follow directly
        // after the player's, and any additional entry, such as the address passed above, would
        // fail the test.
        std::vector<std::pair<std::string, std::string>> expected = {{"$NAME", "Duo"}};
        if (c.inSession) expected.emplace_back("$NAME$PLAYER2", "Partner");
        for (const auto& e : std::vector<std::pair<std::string, std::string>>{
                 {"$MODE", "2P COOP"}, {"$BULLETS", "321"}, {"$KILLS", "12"}, {"$LARGESTSCORE", "90"},
                 {"$SCORE", "650"}, {"$LEVEL", "Factory"}, {"$VERSION", "1.2.3"}})
            expected.push_back(e);
        EXPECT_EQ(post.record.entries, expected) << "no address of the second player";
    }
}

TEST(NetworkPosts, AFullGameTimeIsPostedWithTenStarsAndKeptAsTheBest) {
    // Nine and ten are the two sides of the limit: with nine stars nothing is posted and no best
    // is stored, even at 100 percent.
    for (int32_t stars : {9, 10}) {
        for (bool hard : {false, true}) {
            NetFixture f;
            f.game.gameStars = stars;
            f.game.hardMode = hard;
            f.highscores.updateCustomOverlay("Solo", 4000, 100, 12, 3);
            EXPECT_EQ(f.highscores.getNetTimesLoadedFlag(), 0);
            // Each mode keeps its best time under its own key, so a hard game must leave the
            // normal best alone and the other way round.
            const char* key = hard ? "Checksum2" : "Checksum";
            if (stars != 10) {
                EXPECT_TRUE(f.tracker.log.inserts.empty());
                EXPECT_FALSE(f.store.has(key));
                continue;
            }
            ASSERT_EQ(f.tracker.log.inserts.size(), 1u);
            const std::vector<std::pair<std::string, std::string>> expected = {
                {"$NAME", "Solo"},     {"$MODE", hard ? "HARD" : "NORMAL"}, {"$GAMETIME", "4000"}, {"$GAMEPERCENT", "100"},
                {"$BULLETS", "12"},    {"$DEATHS", "3"},                    {"$VERSION", "1.2.3"}};
            EXPECT_EQ(f.tracker.log.inserts[0].record.entries, expected);
            EXPECT_EQ(f.store.getInt(key), 4000);
            EXPECT_FALSE(f.store.has(hard ? "Checksum" : "Checksum2"));
            // The time just stored is now the best, and an equal one does not beat it, so this is
            // answered from the store.
            EXPECT_EQ(f.highscores.rankNetTime(4000), MenuHighscores::kRankNotBetter);
        }
    }
}

// ---- List loads -----------------------------------------------------------------------------

TEST(NetworkLists, NoRecordsShowOneHundredPercentAndHideEveryRow) {
    NetFixture f;
    // No records, none counted, and the answer due at the third poll, which leaves some frames in
    // which "Connecting..." can be seen.
    f.tracker.answers[4] = {{}, 0, 3};
    f.highscores.getNetworkHighscores();

    ASSERT_EQ(f.tracker.log.searches.size(), 1u);
    EXPECT_EQ(f.tracker.log.searches[0].id, 4u);
    // A list load asks for the records themselves with flag 1, where the rank queries use flag 0
    // and a COUNT.
    EXPECT_EQ(f.tracker.log.searches[0].flags, 1u);
    EXPECT_EQ(f.tracker.log.searches[0].query, "SORT='-$SCORE' LIMIT=11");
    EXPECT_EQ(f.menu.getCurrentMenu(), "LoadingNetHighscores");
    // front() and back() below need at least one frame.
    ASSERT_FALSE(f.drawn.empty());
    EXPECT_EQ(f.drawn.front(), "0%");
    EXPECT_EQ(f.drawn.back(), "100%");
    EXPECT_NE(std::find(f.drawn.begin(), f.drawn.end(), "Connecting..."), f.drawn.end());
    // The load waits in its own loop, so it has to keep the music going itself.
    EXPECT_GT(f.sound.musicTicks, 0);
    // An empty list is still a loaded one. It gets flag 1 and plain "empty" rows, not the names
    // used after a failure.
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 1);
    for (int32_t p = 1; p <= 11; ++p) EXPECT_EQ(f.highscores.getNetHighscore(p).name, "empty");

    // The rows are filled as the scene is entered. The load succeeded, so the notice is hidden
    // along with all the rows.
    f.menu.goToMenu("HighscoresNetMenu");
    EXPECT_EQ(f.sprite("Network unavailable")->getColorAlpha(), 0);
    for (int32_t p = 1; p <= 11; ++p) {
        EXPECT_EQ(f.rowSprites(p).first->getColorAlpha(), 0) << p;
        EXPECT_EQ(f.rowSprites(p).second->getColorAlpha(), 0) << p;
    }
}

TEST(NetworkLists, ProgressCountsTheRecordsIn) {
    NetFixture f;
    TrackerAnswer& a = f.tracker.answers[3];
    // Four records arriving one per poll from the second poll on, so each adds a quarter: 1 of 4
    // is 25%.
    for (int i = 0; i < 4; ++i) a.records.push_back(timeRecord(std::to_string(100 + i), "R"));
    a.recordsPerPoll = 1;
    a.answerAfterPolls = 2;
    f.highscores.getNetworkTimes();
    EXPECT_EQ(f.menu.getCurrentMenu(), "LoadingNetTimes");
    // The same text is drawn in several frames, so repeats in a row are folded and just the
    // changes are compared.
    std::vector<std::string> steps;
    for (const std::string& d : f.drawn)
        if (steps.empty() || steps.back() != d) steps.push_back(d);
    EXPECT_EQ(steps, (std::vector<std::string>{"0%", "Connecting...", "25%", "50%", "75%", "100%"}));
    EXPECT_EQ(f.tracker.log.searches.at(0).query, "$GAMETIME>1 SORT='>$GAMETIME' LIMIT=11");

    // Records counted against no matches: no percentage, and the load ends at its time limit.
    NetFixture g;
    // One record against a count of 0 gives nothing to divide by, so no percentage may be shown.
    // The load never reaches its end and leaves for the timeout scene.
    g.tracker.answers[3] = {{timeRecord("100", "R")}, 0, 1, 1, true};
    g.highscores.getNetworkTimes();
    EXPECT_NE(std::find(g.drawn.begin(), g.drawn.end(), "Connecting..."), g.drawn.end());
    for (const std::string& d : g.drawn) EXPECT_TRUE(d == "0%" || d == "Connecting...") << d;
    EXPECT_EQ(g.menu.getCurrentMenu(), "NetTimeout");
}

TEST(NetworkLists, RecordsReadAsRows) {
    NetFixture f;
    TrackerAnswer& scores = f.tracker.answers[4];
    // Places 4 and 5 hold records that make no row, so the later ones prove that rows keep their
    // places and are not moved up. Names are limited to 255 bytes: 300 letters are cut to 255, but
    // after 254 letters the next character takes two bytes and would be split, so that name ends
    // at 254.
    scores.records = {scoreRecord("5000", "Ann", "Bob"), scoreRecord("4000", "", "X"), scoreRecord("3000", ""),
                      TrackerRecord{{{"$KIND", "ZARNOK"}}}, scoreRecord("0", "Zero"),
                      scoreRecord("99999999999", std::string(300, 'a')),
                      scoreRecord("12", std::string(254, 'b') + "\xC3\xA9" + "tail")};
    f.highscores.getNetworkHighscores();
    EXPECT_EQ(f.highscores.getNetHighscore(1).name, "Ann and Bob");
    EXPECT_EQ(f.highscores.getNetHighscore(1).score, 5000);
    EXPECT_EQ(f.highscores.getNetHighscore(1).level, "Factory");
    EXPECT_EQ(f.highscores.getNetHighscore(1).location, "Loopland");
    EXPECT_EQ(f.highscores.getNetHighscore(1).date, "Nov 14, 2023");
    EXPECT_EQ(f.highscores.getNetHighscore(2).name, "Anonymous and X");
    EXPECT_EQ(f.highscores.getNetHighscore(3).name, "Anonymous");
    EXPECT_EQ(f.highscores.getNetHighscore(4).name, "empty") << "a record not yet in";
    EXPECT_EQ(f.highscores.getNetHighscore(5).name, "empty") << "a score of 0 is no row";
    // 99999999999 is more than 32 bits hold, and wrapping would turn it into an unrelated smaller
    // score.
    EXPECT_EQ(f.highscores.getNetHighscore(6).score, UINT32_MAX) << "read saturating";
    EXPECT_EQ(f.highscores.getNetHighscore(6).name, std::string(255, 'a'));
    EXPECT_EQ(f.highscores.getNetHighscore(7).name, std::string(254, 'b')) << "cut before a split character";
    EXPECT_EQ(f.highscores.getNetHighscore(8).name, "empty");

    // The rows are read from memory into the scene only when it is entered.
    f.menu.goToMenu("HighscoresNetMenu");
    EXPECT_EQ(f.rowSprites(1).first->getName(), "'Ann and Bob' 5000pts");
    EXPECT_EQ(f.rowSprites(1).first->getExtra1(), kHighlightedFont);
    EXPECT_EQ(f.rowSprites(1).second->getName(), "Factory at Nov 14, 2023    Loopland");
    EXPECT_EQ(f.rowSprites(4).first->getColorAlpha(), 0);

    TrackerAnswer& times = f.tracker.answers[3];
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5, shown as 1:02:05. Hours are written even when 0, and
    // a time of 0 is no row, as with the scores.
    times.records = {timeRecord("3725", "Fast"), timeRecord("59", ""), timeRecord("0", "None")};
    f.highscores.getNetworkTimes();
    EXPECT_EQ(f.highscores.getNetTime(1).time, "1:02:05");
    EXPECT_EQ(f.highscores.getNetTime(1).percent, "97%");
    EXPECT_EQ(f.highscores.getNetTime(2).time, "0:00:59");
    EXPECT_EQ(f.highscores.getNetTime(2).name, "Anonymous");
    EXPECT_EQ(f.highscores.getNetTime(3).name, "empty");
    EXPECT_EQ(f.highscores.getNetTime(3).time, "");

    f.menu.goToMenu("HighscoresNet1PMenu");
    EXPECT_EQ(f.rowSprites(1).first->getName(), "'Fast' 1:02:05");
    EXPECT_EQ(f.rowSprites(1).second->getName(), "97% at     Loopland");
    EXPECT_EQ(f.rowSprites(3).first->getColorAlpha(), 0);
}

TEST(NetworkLists, ASilentTrackerTimesOut) {
    struct Case {
        bool scores;
        double limit;
    };
    // The two loads have different limits, 20 seconds for the highscores and 30 for the best
    // times.
    for (const Case c : {Case{true, 20}, Case{false, 30}}) {
        NetFixture f;
        f.tracker.answers[c.scores ? 4u : 3u].answerAfterPolls = 0;
        const double start = f.seconds();
        if (c.scores) f.highscores.getNetworkHighscores();
        else f.highscores.getNetworkTimes();
        EXPECT_EQ(f.menu.getCurrentMenu(), "NetTimeout");
        EXPECT_GT(f.seconds() - start, c.limit);
        EXPECT_LT(f.seconds() - start, c.limit + 0.2);
        const MenuHighscores::NetRow& row = c.scores ? f.highscores.getNetHighscore(1) : f.highscores.getNetTime(1);
        // The placeholder tells how the load ended: after a timeout the highscore rows read
        // "empty2" with score 2, while the best times keep "empty" and 0.
        EXPECT_EQ(row.name, c.scores ? "empty2" : "empty");
        EXPECT_EQ(row.score, c.scores ? 2 : 0);
        // -1 means that the search was sent and is still outstanding, as distinct from 0 for a
        // list to be searched and 1 for a loaded one.
        EXPECT_EQ(c.scores ? f.highscores.getNetHighscoresLoadedFlag() : f.highscores.getNetTimesLoadedFlag(), -1);

        // The next visit resumes the outstanding search.
        f.tracker.answers[c.scores ? 4u : 3u] = {{}, 0, 1};
        // Emptied so that a new search would show. The visit has to pick up the answer to the one
        // already sent.
        f.tracker.log.searches.clear();
        if (c.scores) f.highscores.getNetworkHighscores();
        else f.highscores.getNetworkTimes();
        EXPECT_TRUE(f.tracker.log.searches.empty());
    }
}

TEST(NetworkLists, NoTrackerFillsPlaceholdersWithoutALoadingScene) {
    for (bool network : {false, true}) {
        NetFixture f;
        // In both rounds there is no client: in one because there is no network, in the other
        // because opening it fails.
        f.tracker.available = network;  // no network, or a network but no client
        f.tracker.opens = false;
        f.highscores.getNetworkHighscores();
        f.highscores.getNetworkTimes();
        // No scene was shown before, so an empty name means that neither the loading nor the
        // timeout scene was entered.
        EXPECT_EQ(f.menu.getCurrentMenu(), "");
        EXPECT_TRUE(f.drawn.empty());
        // "empty3" marks a list that had no tracker at all, where a timeout gives "empty2".
        EXPECT_EQ(f.highscores.getNetHighscore(11).name, "empty3");
        EXPECT_EQ(f.highscores.getNetHighscore(11).score, 2);
        EXPECT_EQ(f.highscores.getNetTime(11).name, "empty");
        f.menu.goToMenu("HighscoresNetMenu");
        // Here the notice is visible, the opposite of a load that found no records.
        EXPECT_EQ(f.sprite("Network unavailable")->getColorAlpha(), 1);
        EXPECT_EQ(f.rowSprites(1).first->getColorAlpha(), 0);
    }
}

TEST(NetworkLists, ALoadedListIsShownAgainUntilItChanges) {
    NetFixture f;
    f.loadBothLists();
    ASSERT_EQ(f.tracker.log.searches.size(), 2u);

    // Four minutes later both are shown as they are.
    f.libClock.advanceMilliseconds(240'000);
    f.highscores.prefetchNetworkHighscores();
    f.highscores.getNetworkHighscores();
    f.highscores.getNetworkTimes();
    EXPECT_EQ(f.tracker.log.searches.size(), 2u);

    // A NOTIFY of one list makes only that one search again.
    f.tracker.notify(3);
    // Id 7 is neither list's search, so this notice must change nothing. The count below rises by
    // one, for id 3.
    f.tracker.notify(7);
    f.highscores.getNetworkHighscores();
    f.highscores.getNetworkTimes();
    ASSERT_EQ(f.tracker.log.searches.size(), 3u);
    EXPECT_EQ(f.tracker.log.searches[2].id, 3u);
    f.tracker.notify(4);
    f.highscores.getNetworkHighscores();
    ASSERT_EQ(f.tracker.log.searches.size(), 4u);
    EXPECT_EQ(f.tracker.log.searches[3].id, 4u);

    // Posting a co-op entry makes the highscore list search again.
    f.highscores.update2PlayerOverlay("A", "", "", 201);
    f.highscores.getNetworkHighscores();
    EXPECT_EQ(f.tracker.log.searches.size(), 5u);
}

// Opening the page searches again when the loaded highscore list is older than the refresh, or
// when the tracker's watch of a list ended with the login (a tracker that went away or restarted
// tells of no change); the best times have no refresh of their own, and a search still
// outstanding is kept, to go out again with the next login.
TEST(NetworkLists, AnOpenedPageSearchesAgainWhenTheListIsStaleOrNoLongerWatched) {
    NetFixture f;
    f.loadBothLists();
    ASSERT_EQ(f.tracker.log.searches.size(), 2u);

    // One second past the refresh age. With no background pass in between, opening the page has to
    // notice the age itself.
    f.libClock.advanceMilliseconds(301'000);  // no menu tick came in between
    f.highscores.getNetworkTimes();
    EXPECT_EQ(f.tracker.log.searches.size(), 2u);
    f.tracker.answers[4].records = {scoreRecord("20", "B")};
    f.highscores.getNetworkHighscores();
    ASSERT_EQ(f.tracker.log.searches.size(), 3u);
    EXPECT_EQ(f.tracker.log.searches[2].id, 4u);
    EXPECT_EQ(f.highscores.getNetHighscore(1).name, "B");

    // Changes made while offline would never be reported, so both loaded lists drop to 0 and each
    // is searched again on its next visit, two searches more.
    f.tracker.goOffline();
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 0);
    EXPECT_EQ(f.highscores.getNetTimesLoadedFlag(), 0);
    f.highscores.getNetworkHighscores();
    f.highscores.getNetworkTimes();
    EXPECT_EQ(f.tracker.log.searches.size(), 5u);

    f.tracker.answers[3].answerAfterPolls = 0;
    // The notice makes the loaded times stale. Without it the visit would show them again and send
    // no search.
    f.tracker.notify(3);
    f.highscores.getNetworkTimes();  // times out, its search outstanding
    ASSERT_EQ(f.highscores.getNetTimesLoadedFlag(), -1);
    f.tracker.goOffline();
    // Going offline resets loaded lists, but an outstanding search keeps its -1.
    EXPECT_EQ(f.highscores.getNetTimesLoadedFlag(), -1);

    // A client opened anew watches nothing either.
    f.highscores.getNetworkHighscores();
    ASSERT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 1);
    f.highscores.releaseVesker();
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 0);
}

TEST(NetworkLists, TheBackgroundRefreshKeepsTheHighscoresWarm) {
    NetFixture f;
    // The answer is due at the second poll, so starting the search and polling it are separate
    // passes.
    f.tracker.answers[4] = {{scoreRecord("10", "A")}, -1, 2};
    f.highscores.prefetchNetworkHighscores();  // starts the search
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), -1);
    ASSERT_EQ(f.tracker.log.searches.size(), 1u);
    f.highscores.prefetchNetworkHighscores();  // polls it once: complete
    f.libClock.advanceMilliseconds(1000);
    // Remembered to show that opening the page costs a single poll: the search is already complete
    // and only its results are read.
    const uint32_t polls = static_cast<uint32_t>(f.tracker.log.polls);
    f.highscores.getNetworkHighscores();       // reads the results at once
    EXPECT_EQ(f.tracker.log.searches.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(f.tracker.log.polls), polls + 1);
    EXPECT_EQ(f.highscores.getNetHighscore(1).name, "A");
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 1);

    // Five minutes after the load the list goes stale, and the next pass searches again.
    f.libClock.advanceMilliseconds(299'000);
    f.highscores.prefetchNetworkHighscores();
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 1);
    f.libClock.advanceMilliseconds(1'100);
    f.highscores.prefetchNetworkHighscores();
    // The pass that finds the list stale only marks it. The search goes out in the pass after,
    // which is why the count is still 1 here.
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 0);
    EXPECT_EQ(f.tracker.log.searches.size(), 1u);
    f.highscores.prefetchNetworkHighscores();
    EXPECT_EQ(f.tracker.log.searches.size(), 2u);

    // While the best times are being searched the refresh leaves the tracker alone.
    NetFixture g;
    // A silent search for the times leaves them at -1. A highscore search started now would push
    // that one out, so the refresh has to hold back.
    g.tracker.answers[3].answerAfterPolls = 0;
    g.highscores.getNetworkTimes();  // times out, its search outstanding
    ASSERT_EQ(g.highscores.getNetTimesLoadedFlag(), -1);
    g.tracker.log.searches.clear();
    g.highscores.prefetchNetworkHighscores();
    EXPECT_TRUE(g.tracker.log.searches.empty());
    EXPECT_EQ(g.highscores.getNetHighscoresLoadedFlag(), 0);
}

TEST(NetworkLists, OnlyOneListSearchIsKeptOutstanding) {
    NetFixture f;
    f.tracker.answers[3].answerAfterPolls = 0;
    f.tracker.answers[4].answerAfterPolls = 0;
    f.highscores.getNetworkTimes();
    f.highscores.getNetworkHighscores();  // the times' search is given up for this one
    EXPECT_EQ(f.highscores.getNetTimesLoadedFlag(), 0);
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), -1);
    f.highscores.getNetworkTimes();
    // It works both ways: whichever list is opened last owns the one search, and the other falls
    // back to 0.
    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 0);
    // Times, highscores, times again: a search that was given up has to be sent anew, unlike one
    // that merely timed out, which is resumed.
    ASSERT_EQ(f.tracker.log.searches.size(), 3u);
    EXPECT_EQ(f.tracker.log.searches[2].id, 3u);
}

}  // namespace
}  // namespace menu_test
