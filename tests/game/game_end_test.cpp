// The end of play: game over, the two-player aftermath, the co-operative highscore, the end
// sequence with its closing, the ranking of the full-game time and the bestiary unlocks.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "app/saves/saved_game.h"
#include "game_fixture.h"
#include "net/network_packet.h"

namespace game_test {
namespace {

using SpriteRef = ZTEngine::SpriteRef;

// One sprite of a scene a test writes: a text sprite unless it has a type.
struct Spr {
    // The text the sprite is written with, and the key under which placeOf remembers its x.
    std::string name;
    double alpha = 1;
    double grey = 0;
    int32_t type = 0;
};

// Made afresh for each case of a table, so its members are public.
struct EndFixture : GameFixture {
    using GameFixture::app, GameFixture::dir, GameFixture::engine, GameFixture::game, GameFixture::menu,
        GameFixture::preferences, GameFixture::runningSolo, GameFixture::sounds;
    // testing::Test leaves TestBody pure virtual. The empty override makes the fixture a concrete
    // class, so a test can create one as a local variable, several times over in a loop.
    void TestBody() override {}

    // The Scenes folder is made here because writeScene writes straight into it. The saves folder
    // is only named, not created, so the never-saved case of the game over test can check that it
    // does not exist.
    EndFixture() {
        engine.setFonts(std::make_shared<FixedFonts>());
        engine.setPath(dir.path().string());
        std::filesystem::create_directories(dir.path() / "Scenes");
        game.savedGamesFolder = dir.file("saves");
    }

    // Texts replace the names the sprites are written with, so the tests find them again by
    // their place: each sprite of a scene stands at its own x.
    std::multimap<std::string, double> placeOf;
    // Runs on through all scenes of one fixture and is not reset, so no two written sprites share
    // an x: the first stands at 100, the next at 125, then 150.
    double nextX = 100;

    // Writes one record per sprite and notes its x under its name. Writing a scene a second time
    // replaces the file but adds new places beside the old ones. The ASSERT leaves only this
    // helper, so a failure here marks the test as failed without stopping its body.
    void writeScene(const std::string& name, const std::vector<Spr>& sprites) {
        DSStream stream;
        double& x = nextX;
        for (const Spr& s : sprites) {
            SpriteListRecord r;
            r.name = s.name;
            placeOf.emplace(s.name, x);
            r.spriteType = s.type ? s.type : 1;
            r.solidState = s.type ? 0 : 99;
            r.extra1 = 1;
            r.x = x;
            x += 25;
            r.y = 100;
            r.width = 20;
            r.height = 20;
            r.layer = 3;
            r.alpha = s.alpha;
            r.red = r.green = r.blue = s.grey;
            r.writeTo(stream);
        }
        // The reader needs the end marker after the last record, so it is packed once the loop is
        // done.
        stream.packNSString(kSceneEndMarker);
        ASSERT_TRUE(stream.writeToFile(dir.file("Scenes/" + name + ".ZTScene")));
    }

    // Walks the list and returns the first sprite standing at an x recorded for the name, or null.
    // A name can have several places, as "Block" has in the end scenes; the list searched decides
    // which one is found. The exact comparison of doubles holds because the places are small whole
    // numbers, and it relies on the game leaving x alone when it changes a text.
    ZTEngineSprite* placed(const SpriteRef& head, const std::string& name) {
        const auto [first, last] = placeOf.equal_range(name);
        for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
            for (auto it = first; it != last; ++it)
                if (s->getPositionX() == it->second) return s;
        return nullptr;
    }
    // The sprites written as `name`, whatever they show now.
    ZTEngineSprite* overlay(const std::string& name) { return placed(game.OverlaySpriteList, name); }
    // Like overlay, but searches the engine's current sprite list, where the end sequence and the
    // time scenes are shown.
    ZTEngineSprite* visible(const std::string& name) { return placed(engine.getSpriteList(), name); }
    std::string overlayText(const std::string& name) {
        ZTEngineSprite* s = overlay(name);
        return s ? s->getName() : "<none>";
    }

    // This and the colour checks below answer false for null, so a sprite missing from the scene
    // fails the expectation too.
    static bool isTransparent(const ZTEngineSprite* s) { return s && s->getColorAlpha() == 0; }
    // Wants full opacity as well as black, so it also proves that a sprite written with alpha 0
    // has been brought up.
    static bool isBlack(const ZTEngineSprite* s) {
        return s && s->getColorRed() == 0 && s->getColorGreen() == 0 && s->getColorBlue() == 0 && s->getColorAlpha() == 1;
    }
    // Red and blue are enough to tell the players apart: 226/255 and 0 here, 38/255 and 202/255
    // for player 2. The quotients are compared exactly, so the game has to arrive at the same
    // doubles.
    static bool isPlayer1Red(const ZTEngineSprite* s) {
        return s && s->getColorRed() == 226 / 255.0 && s->getColorBlue() == 0 && s->getColorAlpha() == 1;
    }
    static bool isPlayer2Blue(const ZTEngineSprite* s) {
        return s && s->getColorRed() == 38 / 255.0 && s->getColorBlue() == 202 / 255.0 && s->getColorAlpha() == 1;
    }
    // Compares whole entries, arguments included; menuEntries matches by beginning.
    bool menuLogged(const std::string& entry) const {
        return std::find(menu.log.begin(), menu.log.end(), entry) != menu.log.end();
    }
    // rfind from position 0 can match only at the start of an entry. The order of the log is kept,
    // so callers can compare whole sequences of calls.
    std::vector<std::string> menuEntries(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& e : menu.log)
            if (e.rfind(prefix, 0) == 0) found.push_back(e);
        return found;
    }

    // A local or network two-player match whose clock has run down.
    void matchOver(bool vs, int32_t score1, int32_t score2) {
        // Gives the match a ship, healthy shields and the running flag, which the aftermath tests
        // start from. A test that wants another level or time left on the clock must set it after
        // matchOver, since both are overwritten below.
        runningSolo();
        game.twoPlayerMode = true;
        game.vsMode = vs;
        game.matchMinutes = game.matchSeconds = 0;
        game.p1Data.playerScore = score1;
        game.p2Data.playerScore = score2;
        game.currentLevel = "Factory";
    }
};

// ---- Game over ----------------------------------------------------------------------------

TEST(GameOver, TheWreckExplodesTheWorldRunsTwoSecondsThenTheMessage) {
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved game" : "never saved");
        EndFixture f;
        f.writeScene("GameOverMessage", {{"Try again"}});
        f.runningSolo(300, 200);
        f.game.currentLevel = "The Wasteland";
        // Saving to slot 2 before the death gives gameOver a file to update; the count read back
        // from it at the end can only have been written after this point.
        if (saved) {
            ASSERT_TRUE(f.game.saveGameToFile(2));
        }
        // A live timer with an empty action, there to be cancelled: the fake app drops it from its
        // map, so an empty map and a zero id together show that it was stopped and forgotten.
        f.game.monsterTimer = f.app.addRepeatingTimer(1, [] {});
        // Damage has taken the shield past zero; gameOver must bring it back to exactly 0.
        f.game.p1Data.playerShield = -5;
        int32_t drawsBefore = f.app.count("draw");

        const uint32_t start = f.app.tickCount();
        f.game.gameOver();

        // The fake clock counts 60 ticks a second, so 120 ticks are the two seconds. The 120 draws
        // over the same span mean one picture per tick.
        EXPECT_EQ(f.app.tickCount() - start, 120u);
        EXPECT_EQ(f.app.count("draw") - drawsBefore, 120);
        EXPECT_EQ(f.game.p1Data.playerShield, 0);
        EXPECT_EQ(f.sounds().front(), "BangBig");
        EXPECT_TRUE(f.app.timers.empty());
        EXPECT_EQ(f.game.monsterTimer, 0u);
        // The ship is made invisible but stays in place as a sprite, so game.Player is still valid
        // after the call.
        EXPECT_EQ(f.game.Player->getColorAlpha(), 0);
        EXPECT_EQ(f.game.Player->getSolidState(), 4);
        // Game over does not end the running state; the message lies over a game that still counts
        // as running.
        EXPECT_TRUE(f.game.gameRunningFlag);
        EXPECT_NE(f.overlay("Try again"), nullptr);
        // The change of delegate has to be the last thing the application hears, after the two
        // seconds have been played out.
        EXPECT_EQ(f.app.log.back(), "delegate 1");
        EXPECT_EQ(f.game.playerDeaths, 1);

        const std::string slot = saved_game::slotPath(f.game.savedGamesFolder, 2);
        // With a slot in use the death is also written to disk at once. Without one, nothing may
        // be created, not even the folder.
        if (saved) {
            const auto g = saved_game::readFile(slot);
            ASSERT_TRUE(g);
            EXPECT_EQ(g->playerDeaths, 1);
        } else {
            EXPECT_FALSE(std::filesystem::exists(f.game.savedGamesFolder));
        }
    }
}

// ---- Aftermath ----------------------------------------------------------------------------

TEST(Aftermath, LocalVersusWinnerAndTallies) {
    struct Case {
        int32_t score1, score2;
        bool winnerSprite;
        const char* winner;
        int32_t wins1, wins2;
    };
    // Every case starts from tallies of 2 and 1. So 500 : 200 gives 3 and 1, 100 : 200 gives 2 and
    // 2, and a draw leaves both as they were.
    const Case cases[] = {
        {500, 200, true, "Player 1", 3, 1},
        {100, 200, true, "Player 2", 2, 2},
        {300, 300, true, "Draw!", 2, 1},
        {500, 200, false, nullptr, 3, 1},  // a win counts without a "Winner" sprite
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.score1) + " : " + std::to_string(c.score2));
        EndFixture f;
        std::vector<Spr> scene = {{"Wins1"}, {"Wins2"}, {"Score1"}, {"Score2"}, {"Level"}, {"Time"}};
        if (c.winnerSprite) scene.push_back({"Winner"});
        f.writeScene("AftermathMenuComp", scene);
        f.menu.p1Wins = 2;
        f.menu.p2Wins = 1;
        f.menu.minutes = 3;
        f.matchOver(true, c.score1, c.score2);

        f.game.goTo2PAftermath();

        // Either way of opening the scene is accepted: through the menus, or by a single change of
        // delegate.
        EXPECT_TRUE(f.menuLogged("goToMenu AftermathMenuComp") || f.app.count("delegate 1") == 1);
        EXPECT_EQ(f.menu.p1Wins, c.wins1);
        EXPECT_EQ(f.menu.p2Wins, c.wins2);
        // The case without a "Winner" sprite has no text to look at, but its tallies are still
        // checked below. The colour of a draw is left to ADrawShowsOnceThePeersStatisticsCome.
        if (c.winner) {
            EXPECT_EQ(f.overlayText("Winner"), c.winner);
            if (c.score1 > c.score2) {
                EXPECT_TRUE(EndFixture::isPlayer1Red(f.overlay("Winner")));
            } else if (c.score1 < c.score2) {
                EXPECT_TRUE(EndFixture::isPlayer2Blue(f.overlay("Winner")));
            }
        }
        EXPECT_EQ(f.overlayText("Wins1"), std::to_string(c.wins1));
        EXPECT_TRUE(EndFixture::isPlayer1Red(f.overlay("Wins1")));
        EXPECT_EQ(f.overlayText("Wins2"), std::to_string(c.wins2));
        EXPECT_TRUE(EndFixture::isPlayer2Blue(f.overlay("Wins2")));
        EXPECT_EQ(f.overlayText("Score1"), std::to_string(c.score1));
        EXPECT_EQ(f.overlayText("Level"), "Factory");
        // The time shown is the chosen match length from the menu, 3 minutes, and not the run-down
        // clock, which stands at 0:00.
        EXPECT_EQ(f.overlayText("Time"), "3:00");
        // A completed call leaves the ship at 0.99. The refused call in
        // PeerStatisticsWhileTheOwnClockRunsChangeNothing leaves it at 1, so the value tells the
        // two apart.
        EXPECT_EQ(f.game.Player->getColorAlpha(), 0.99);
        EXPECT_TRUE(f.game.displayedAftermath);
    }
}

TEST(Aftermath, CoopLabelsAndHitRates) {
    struct Case {
        int32_t hits, shots;
        const char* rate;
    };
    // Hit rates are cut, not rounded: 3 of 7 is 42.86 percent and reads 42%. No shots at all must
    // read 0% rather than divide by zero.
    const Case cases[] = {{0, 0, "0%"}, {3, 7, "42%"}, {7, 7, "100%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EndFixture f;
        // All the sprites start at alpha 0, so the checks for opaque black prove that the game
        // raised the labels, while the tallies must stay as written.
        f.writeScene("AftermathMenuCoop", {{"Score", 0}, {"Score1", 0}, {"Shots1", 0}, {"Pickups1", 0}, {"Hit%1", 0},
                                           {"Score2", 0}, {"Shots2", 0}, {"Pickups2", 0}, {"Hit%2", 0},
                                           {"Wins1", 0}, {"Wins2", 0}});
        f.matchOver(false, 120, 80);
        f.game.p1Data.statHits = c.hits;
        f.game.p1Data.statShots = c.shots;
        f.game.p1Data.statPickups = 4;
        f.game.p2Data.statHits = 1;
        f.game.p2Data.statShots = 2;
        f.game.p2Data.statPickups = 6;

        f.game.goTo2PAftermath();

        EXPECT_EQ(f.overlayText("Score"), "200");
        EXPECT_EQ(f.overlayText("Score1"), "120");
        EXPECT_EQ(f.overlayText("Shots1"), std::to_string(c.shots));
        EXPECT_EQ(f.overlayText("Pickups1"), "4");
        EXPECT_EQ(f.overlayText("Hit%1"), c.rate);
        EXPECT_EQ(f.overlayText("Score2"), "80");
        EXPECT_EQ(f.overlayText("Pickups2"), "6");
        EXPECT_EQ(f.overlayText("Hit%2"), "50%");
        for (const char* name : {"Score", "Score1", "Hit%1", "Score2", "Hit%2"})
            EXPECT_TRUE(EndFixture::isBlack(f.overlay(name))) << name;
        // Player 1 leads 120 to 80, yet no win is counted: the scores are added up to 200 instead
        // of compared.
        EXPECT_EQ(f.menu.p1Wins + f.menu.p2Wins, 0);
        for (const char* tally : {"Wins1", "Wins2"})  // co-operation keeps no tallies to show
            EXPECT_EQ(f.overlay(tally)->getColorAlpha(), 0) << tally;
    }
}

TEST(Aftermath, NetworkVersusShowsTheOwnColumnUntilThePeersStatisticsCome) {
    EndFixture f;
    FakeSession session;
    session.hosting = true;
    session.playerName = "Ann";
    session.opponentName = "Bob";
    f.app.net = &session;
    f.writeScene("KVRAftermathComp", {{"Winner"}, {"Wins1"}, {"Wins2"}, {"Score"}, {"Score1"}, {"Shots1"}, {"Hit%1"},
                                      {"Pickups1"}, {"Score2"}, {"Shots2"}, {"Hit%2"}, {"Pickups2"}});
    f.matchOver(true, 900, 400);
    f.game.networked = f.game.isServer = true;
    f.game.p1Data.statShots = 10;
    f.game.p1Data.statHits = 5;
    f.game.p1Data.statPickups = 2;

    // The own clock reaches 0:00: the own statistics go out, the own column shows.
    f.game.goTo2PAftermath();
    // Asserted, not merely expected, because the next line reads the first packet.
    ASSERT_EQ(session.sent.size(), 1u);
    const auto stats = NetworkPacket::initWithPacket(std::make_shared<std::vector<uint8_t>>(session.sent[0]));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->getGameStatsScore(), 900);
    EXPECT_EQ(stats->getGameStatsShots(), 10);
    EXPECT_EQ(stats->getGameStatsHits(), 5);
    EXPECT_EQ(stats->getGameStatsPickups(), 2);
    EXPECT_EQ(f.overlayText("Score1"), "900");
    EXPECT_EQ(f.overlayText("Hit%1"), "50%");
    // The names include the total and the winner, since both depend on the peer. isTransparent is
    // false for a missing sprite, so they must exist and be hidden.
    for (const char* name : {"Winner", "Wins1", "Wins2", "Score", "Score2", "Shots2", "Hit%2", "Pickups2"})
        EXPECT_TRUE(EndFixture::isTransparent(f.overlay(name))) << name;
    // matchOver has already filled in 900 and 400, so a winner could be worked out. The win must
    // wait for receivedPeerStats all the same, or it would be counted on figures not yet
    // confirmed.
    EXPECT_EQ(f.menu.p1Wins, 0);
    EXPECT_EQ(std::count(f.menu.log.begin(), f.menu.log.end(), "setUpNetworkAftermath"), 1);

    // The peer's statistics arrive: the scene is completed, not made again, and nothing is sent.
    session.recving = true;
    // The flag is set by hand in place of an arriving packet; the peer's score of 400 is the one
    // matchOver stored.
    f.game.receivedPeerStats = true;
    f.game.goTo2PAftermath();
    // Still one packet and one set-up after two calls: the second call must recognise that its own
    // part is done.
    EXPECT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(std::count(f.menu.log.begin(), f.menu.log.end(), "setUpNetworkAftermath"), 1);
    EXPECT_EQ(f.overlayText("Winner"), "Ann");
    // The total is 900 + 400, shown in a versus match too.
    EXPECT_EQ(f.overlayText("Score"), "1300");
    EXPECT_EQ(f.overlayText("Score2"), "400");
    // The win is credited on the second call, and once over both.
    EXPECT_EQ(f.menu.p1Wins, 1);
}

// A draw held back until the peer's figures come shows as plainly as a win does.
TEST(Aftermath, ADrawShowsOnceThePeersStatisticsCome) {
    EndFixture f;
    FakeSession session;
    session.hosting = true;
    f.app.net = &session;
    f.writeScene("KVRAftermathComp", {{"Winner"}, {"Wins1"}, {"Wins2"}});
    f.matchOver(true, 400, 400);
    f.game.networked = f.game.isServer = true;
    f.game.goTo2PAftermath();
    // Hidden at first, so the opaque black expected after the second call shows that a draw goes
    // through the same reveal as a win.
    EXPECT_TRUE(EndFixture::isTransparent(f.overlay("Winner")));
    session.recving = true;
    f.game.receivedPeerStats = true;
    f.game.goTo2PAftermath();
    EXPECT_EQ(f.overlayText("Winner"), "Draw!");
    EXPECT_TRUE(EndFixture::isBlack(f.overlay("Winner")));
    EXPECT_EQ(f.menu.p1Wins + f.menu.p2Wins, 0);
}

// On the game's own aftermath pages the players' names head their columns, in their colours:
// "Player 1" and "Player 2" in a local match, the session's names over the network, a long one
// cut to its column; no placeholder of the scene shows.
TEST(Aftermath, TheNamesHeadTheColumnsOfTheGamesOwnPages) {
    // ZARNOK_TEST_RESOURCES must be set to the folder that holds Data before this test runs.
    const std::string data = std::string(std::getenv("ZARNOK_TEST_RESOURCES")) + "/Data/";
    // Forty wide letters, so that the name cannot fit its column and has to be cut.
    const std::string longName(40, 'W');
    struct Case {
        const char* scene;
        bool vs, networked;
        std::string host, client;
    };
    const Case cases[] = {
        {"AftermathMenuComp", true, false, "Player 1", "Player 2"},
        {"AftermathMenuCoop", false, false, "Player 1", "Player 2"},
        {"KVRAftermathComp", true, true, "Ada", longName},
        {"KVRAftermathCoop", false, true, "Ada", longName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        EndFixture f;
        // Replaces the temporary folder set by the constructor, so the scenes load from the game's
        // own data.
        f.engine.setPath(data);
        FakeSession session;
        session.hosting = true;
        session.playerName = "Ada";
        session.opponentName = longName;
        f.matchOver(c.vs, 300, 200);
        if (c.networked) {
            f.app.net = &session;
            f.game.networked = f.game.isServer = true;
            // The peer's figures count as present from the start, so a single call completes the
            // network pages.
            f.game.receivedPeerStats = true;
        }
        f.game.goTo2PAftermath();
        const ZTEngineSprite *heading1 = nullptr, *heading2 = nullptr, *score1 = nullptr, *score2 = nullptr;
        // These scenes were not made by writeScene, so placeOf knows nothing of them and the
        // sprites have to be found by the text they show.
        for (const ZTEngineSprite* s = f.game.OverlaySpriteList.get(); s; s = s->getNext().get()) {
            const std::string& text = s->getName();
            EXPECT_NE(text, "Player1");
            EXPECT_NE(text, "Player2");
            // Player 1 leads 300 to 200, so a versus page can also name him as the winner. The
            // height limit picks out the smaller heading.
            if (text == c.host && s->getSizeY() < 30) heading1 = s;
            // A cut name no longer equals the full one; it is recognised by the three dots at its
            // end.
            if (text == c.client || (text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0)) heading2 = s;
            // The scores 300 and 200 differ from each other and from their sum of 500, so each
            // text points to one column.
            if (text == "300") score1 = s;
            if (text == "200") score2 = s;
        }
        ASSERT_TRUE(heading1 && heading2 && score1 && score2);
        EXPECT_TRUE(EndFixture::isPlayer1Red(heading1));
        EXPECT_TRUE(EndFixture::isPlayer2Blue(heading2));
        EXPECT_EQ(heading1->getPositionX(), score1->getPositionX()) << "over the first column";
        EXPECT_EQ(heading2->getPositionX(), score2->getPositionX()) << "over the second";
        EXPECT_LT(heading1->getPositionY(), score1->getPositionY());
        // The distance between the two headings serves as the width of a column, and the second
        // heading may be no wider than that.
        const double column = heading2->getPositionX() - heading1->getPositionX();
        EXPECT_LE(heading2->getPositionX() + heading2->getSizeX(), heading2->getPositionX() + column) << heading2->getName();
        if (c.networked) {
            // The cut takes the end of the name and keeps its beginning.
            EXPECT_EQ(heading2->getName().rfind("WWW", 0), 0u) << heading2->getName();
            EXPECT_LT(heading2->getName().size(), longName.size()) << "cut to its column";
        }
    }
}

TEST(Aftermath, PeerStatisticsWhileTheOwnClockRunsChangeNothing) {
    EndFixture f;
    FakeSession session;
    session.recving = true;
    f.app.net = &session;
    f.writeScene("KVRAftermathComp", {{"Winner"}});
    f.matchOver(true, 1, 2);
    f.game.networked = true;
    // matchOver has run the clock down to 0:00, so the twelve seconds must be put back after it.
    f.game.matchSeconds = 12;
    f.game.receivedPeerStats = true;

    f.game.goTo2PAftermath();

    EXPECT_TRUE(session.sent.empty());
    EXPECT_FALSE(f.game.displayedAftermath);
    EXPECT_EQ(f.game.Player->getColorAlpha(), 1);
    // The scene was not even loaded: there is no "Winner" sprite at all, where the waiting
    // aftermath has a transparent one.
    EXPECT_EQ(f.overlay("Winner"), nullptr);
}

// ---- Co-operative highscore ---------------------------------------------------------------

TEST(CoopHighscore, PlacedScoresOpenTheNamingWithTheirRank) {
    struct Case {
        int32_t id;
        const char* scene;  // nullptr: the aftermath stays
        const char* rank;
    };
    // An id of 0 means that the score was not placed. The id 5 shows as "#5", while 305 opens the
    // network scene and shows as "#3", so the rank shown is not simply the id.
    const Case cases[] = {{0, nullptr, ""}, {5, "AftermathMenuCoopHighscore", "#5"},
                          {305, "AftermathMenuCoopHighscoreNet", "#3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EndFixture f;
        f.writeScene("AftermathMenuCoop", {{"Score1"}});
        if (c.scene) f.writeScene(c.scene, {{"Score"}, {"#"}, {"NameField"}});
        f.matchOver(false, 700, 300);
        // The registered score comes from shadowScore with its fraction cut off, 1234.9 to 1234,
        // while the scene shows the sum of the players' scores, 700 + 300.
        f.game.shadowScore = 1234.9;
        // Set after matchOver, which would put "Factory" back.
        f.game.currentLevel = "Volcano";
        f.menu.highscoreId = c.id;

        f.game.checkHighscore();

        EXPECT_TRUE(f.menuLogged("registerHighscore 1234 Volcano"));
        EXPECT_EQ(f.game.currentHighscoreID, c.id);
        if (!c.scene) {
            EXPECT_NE(f.overlay("Score1"), nullptr);
            EXPECT_FALSE(f.menuLogged("setNameField"));
            continue;
        }
        EXPECT_EQ(f.overlayText("#"), c.rank);
        EXPECT_EQ(f.overlayText("Score"), "1000");
        EXPECT_TRUE(f.menuLogged("setNameField"));
        EXPECT_EQ(f.sounds().back(), "Upgrade");

        f.game.submitHighscoreName("Duo", "", "");
        // The log joins the three names and the id with bars, so two empty names give "Duo|||5".
        // The id is the one checkHighscore stored in currentHighscoreID.
        EXPECT_TRUE(f.menuLogged("update2PlayerOverlay Duo|||" + std::to_string(c.id)));
    }
}

TEST(CoopHighscore, NamingWithoutAPlacedEntryDoesNothing) {
    EndFixture f;
    f.game.currentHighscoreID = 0;
    f.game.submitHighscoreName("X", "Y", "Z");
    EXPECT_TRUE(f.menuEntries("update2PlayerOverlay").empty());
}

// ---- End sequence -------------------------------------------------------------------------

struct EndSequence : EndFixture {
    std::vector<std::string> fading;  // "<scene>:<sprite> in|out" in the order they faded
    // The alpha at which a sprite was last seen partly faded, used to tell rising from falling.
    std::map<const ZTEngineSprite*, double> lastAlpha;
    std::string lastScene;

    // Every scene opens with a text naming it, from which the draw hook learns what is on screen.
    // The greys 0.2, 0.3 and 0.4 differ so that a test can tell which sprite a colour was taken
    // from.
    EndSequence() {
        writeScene("TheEnd", {{"scene TheEnd"}, {"Block 1"}, {"Block 2"}, {"Block 3"}, {"Block 4"}, {"Block 5"},
                              {"Block 6"}, {"the End", 0, 0.2}, {"GameTime", 0}, {"100% complete", 0}, {"Bullets", 0},
                              {"Deaths", 0}, {"Hard mode unlocked!", 0}, {"Crazy Zone arena unlocked!", 0}});
        writeScene("TheEnd2", {{"scene TheEnd2"}, {"Block2"}, {"Block", 0, 0.4}});
        for (const char* s : {"TheEnd3", "TheEnd4", "TheEnd5"}) writeScene(s, {{std::string("scene ") + s}, {"Block"}});
        writeScene("TheEnd6", {{"scene TheEnd6"}, {"Block"}, {"the End", 0, 0.3}, {"GameTime", 0}});
        // Each draw notes the sprite caught between transparent and opaque, and which way it goes.
        app.onDraw = [this] {
            std::string scene;
            ZTEngineSprite* between = nullptr;
            for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) {
                if (s->getName().rfind("scene ", 0) == 0) scene = s->getName().substr(6);
                // Resting sprites are left out, also those that stop just short of the ends, such
                // as a block at 0.01. If several are between, the last in the list is taken.
                if (s->getColorAlpha() > 0.015 && s->getColorAlpha() < 0.985) between = s;
            }
            if (!between || scene.empty()) return;
            if (scene != lastScene) lastAlpha.clear();  // a new scene's sprites may take old addresses
            lastScene = scene;
            const double alpha = between->getColorAlpha();
            const auto seen = lastAlpha.find(between);
            // A sprite seen for the first time has no earlier alpha, so below one half it counts
            // as coming in. Later an unchanged alpha counts as going out, so the record relies on
            // the alpha moving between draws of a fade. This must be worked out before the next
            // line overwrites the old value.
            const bool rising = seen == lastAlpha.end() ? alpha < 0.5 : alpha > seen->second;
            lastAlpha[between] = alpha;
            const std::string entry = scene + ":" + between->getName() + (rising ? " in" : " out");
            // The many draws of one fade give one entry; a new one is added when the sprite, scene
            // or direction changes.
            if (fading.empty() || fading.back() != entry) fading.push_back(entry);
        };
        runningSolo();
        // Gives the end sequence an overlay to remove; the short ending expects the list to be
        // null afterwards.
        game.OverlaySpriteList = engine.newSprite(1, 0, 0);
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds, shown as "1:02:05".
        game.gameSeconds = 3725;
        game.p1Data.statShots = 12;
        game.playerDeaths = 3;
    }
};

TEST(EndSequence, NinetyNinePercentPlaysTheShortEnding) {
    EndSequence f;
    // The highest percentage that still leads to the short ending.
    f.game.gamePercent = 99;
    f.game.theEnd();

    const std::vector<std::string> expected = {
        "TheEnd:Block 1 out", "TheEnd:Block 2 out",     "TheEnd:Block 3 out",          "TheEnd:Block 4 out",
        "TheEnd:Block 5 out", "TheEnd:Block 6 in",      "TheEnd:the End in",           "TheEnd:1:02:05 in",
        "TheEnd:99% complete in", "TheEnd:12 Bullets fired in", "TheEnd:Exploded 3 times in"};
    EXPECT_EQ(f.fading, expected);
    EXPECT_EQ(f.visible("GameTime")->getName(), "1:02:05");
    EXPECT_FALSE(f.game.gameRunningFlag);
    EXPECT_EQ(f.game.Player, nullptr);
    EXPECT_EQ(f.game.OverlaySpriteList, nullptr);
    EXPECT_TRUE(f.app.finished);
    const SoundRequest menuMusic{SoundRequest::music, "Menu"};
    EXPECT_EQ(std::count(f.app.sound.requests.begin(), f.app.sound.requests.end(), menuMusic), 1);
    // The closing texts and the notices take the grey of "the End".
    const ZTEngineSprite* deaths = f.visible("Deaths");
    ASSERT_NE(deaths, nullptr);
    EXPECT_DOUBLE_EQ(deaths->getColorRed(), 0.2);
    EXPECT_DOUBLE_EQ(deaths->getColorAlpha(), 1);
    // The notice is opaque at the end but has no entry in the expected fades: it appears at once
    // instead of fading in.
    const ZTEngineSprite* hard = f.visible("Hard mode unlocked!");
    EXPECT_DOUBLE_EQ(hard->getColorRed(), 0.2);
    EXPECT_DOUBLE_EQ(hard->getColorAlpha(), 1);
    const SoundRequest pickup{SoundRequest::sound, "Pickup", 0.9};
    // Two notices, but a single pickup sound for both.
    EXPECT_EQ(std::count(f.app.sound.requests.begin(), f.app.sound.requests.end(), pickup), 1);
}

TEST(EndSequence, AHundredPercentPlaysTheLongEnding) {
    EndSequence f;
    f.game.gamePercent = 100;
    f.game.theEnd();

    const std::vector<std::string> expected = {
        "TheEnd2:Block2 out", "TheEnd2:Block in", "TheEnd3:Block out", "TheEnd3:Block in",  "TheEnd4:Block out",
        "TheEnd4:Block in",   "TheEnd5:Block out", "TheEnd5:Block in", "TheEnd6:Block out", "TheEnd6:the End in",
        "TheEnd6:1:02:05 in"};
    EXPECT_EQ(f.fading, expected);
    // The blocks fade with the grey "Block" of the first long scene has.
    EXPECT_DOUBLE_EQ(f.visible("Block")->getColorRed(), 0.4);
    EXPECT_DOUBLE_EQ(f.visible("Block")->getColorAlpha(), 0.01);
    // GameTime is written black as well; its grey comes from "the End" of the same scene.
    EXPECT_DOUBLE_EQ(f.visible("GameTime")->getColorRed(), 0.3);
}

TEST(EndSequence, TheNoticesAndPickupComeOnlyTheFirstTime) {
    EndSequence f;
    // Marks the game as finished before, which is what holds back the notices and the sound.
    f.app.finished = true;
    f.game.gamePercent = 50;
    f.game.theEnd();
    EXPECT_EQ(std::count(f.sounds().begin(), f.sounds().end(), "Pickup"), 0);
    EXPECT_DOUBLE_EQ(f.visible("Hard mode unlocked!")->getColorAlpha(), 0);
    EXPECT_DOUBLE_EQ(f.visible("Crazy Zone arena unlocked!")->getColorAlpha(), 0);
}

TEST(EndSequence, WithoutTheEndTheClosingTextsComeInBlack) {
    EndSequence f;
    // Replaces the scene with one that lacks "the End". The written grey of 0.5 shows that the
    // text's own colour is overwritten with black and not kept.
    f.writeScene("TheEnd", {{"Deaths", 0, 0.5}});
    f.game.gamePercent = 10;
    f.game.theEnd();
    const ZTEngineSprite* deaths = f.visible("Deaths");
    ASSERT_NE(deaths, nullptr);
    EXPECT_TRUE(EndFixture::isBlack(deaths));
}

// ---- Full-game time -----------------------------------------------------------------------

TEST(GameTime, TheRankDecidesTheNextScene) {
    struct Case {
        int32_t rank, deaths;
        bool hard;
        const char* scene;
        const char* number;  // "#" of the time highscore
    };
    // Below rank 1000 the deaths do not matter: 999 passes with 50. At 1000 nine deaths still pass
    // and ten do not. The number shown is the rank plus one, so 999 reads "#1000".
    const Case cases[] = {
        {999, 50, false, "GameTimeHighscore", "#1000"}, {1000, 9, false, "GameTimeHighscore", "#1001"},
        {1000, 10, false, "MainMenu", nullptr},          {9999999, 0, false, "MainMenu", nullptr},
        {99998, 0, false, "GameTimeOldBetter", nullptr}, {99998, 0, true, "GameTimeOldBetter", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rank) + " " + c.scene);
        EndFixture f;
        f.writeScene("GameTimeHighscore", {{"GameTime"}, {"#"}, {"NameField"}});
        f.writeScene("GameTimeOldBetter", {{"GameTime"}, {"GameTime2"}});
        // The fake menus only log the call, so this hook loads the scene whose labels
        // checkGameTime then fills in. No file is written for MainMenu, and its cases look at no
        // sprites.
        f.menu.onGoToMenu = [&](const std::string& scene) {
            f.engine.killSpriteList(f.engine.getSpriteList());
            f.engine.loadSpriteListFromFile(f.dir.file("Scenes/" + scene + ".ZTScene"));
        };
        // The best times to compare with, one for each mode: 3725 seconds shows as 1:02:05 in
        // normal mode, and Checksum2 with 59 as 0:00:59 in hard mode.
        f.preferences.setInt("Checksum", 3725);
        f.preferences.setInt("Checksum2", 59);
        f.menu.netRank = c.rank;
        f.game.gameSeconds = 4000;
        f.game.playerDeaths = c.deaths;
        f.game.hardMode = c.hard;

        f.game.checkGameTime();

        EXPECT_TRUE(f.menuLogged("rankNetTime 4000"));
        // The whole list is compared, so a second change of scene would fail as well.
        EXPECT_EQ(f.menuEntries("goToMenu"), std::vector<std::string>{std::string("goToMenu ") + c.scene});
        if (c.number) {
            EXPECT_EQ(f.visible("GameTime")->getName(), "1:06:40");
            EXPECT_EQ(f.visible("#")->getName(), c.number);
            EXPECT_TRUE(f.menuLogged("setNameField"));
            EXPECT_EQ(f.sounds(), std::vector<std::string>{"Upgrade"});
        } else if (c.rank == 99998) {
            EXPECT_EQ(f.visible("GameTime")->getName(), "1:06:40");
            EXPECT_EQ(f.visible("GameTime2")->getName(), c.hard ? "0:00:59" : "1:02:05");
            EXPECT_EQ(f.sounds(), std::vector<std::string>{"Hit"});
        }
    }
}

TEST(GameTime, AMissingBestReadsZero) {
    EndFixture f;
    f.writeScene("GameTimeOldBetter", {{"GameTime"}, {"GameTime2"}});
    f.menu.onGoToMenu = [&](const std::string& scene) {
        f.engine.loadSpriteListFromFile(f.dir.file("Scenes/" + scene + ".ZTScene"));
    };
    f.menu.netRank = 99998;
    // 36000 seconds are ten hours: the hours grow to two digits when needed, while zero hours show
    // as a single 0.
    f.game.gameSeconds = 36000;
    f.game.checkGameTime();
    EXPECT_EQ(f.visible("GameTime")->getName(), "10:00:00");
    EXPECT_EQ(f.visible("GameTime2")->getName(), "0:00:00");
}

// ---- Bestiary -----------------------------------------------------------------------------

TEST(Bestiary, ProgressUnlocksPages) {
    struct Case {
        std::vector<int32_t> set;  // progress entries at 1
        std::vector<int32_t> pages;
    };
    // Page 9 comes up while 21, 22 and 23 are unset, so the other cases set these three to be rid
    // of it. Further progress also takes pages away: 72 brings 14 and 15, and adding 25 and 51
    // leaves none.
    const std::vector<Case> cases = {
        {{}, {9}},
        {{21, 22, 23}, {}},
        {{21, 22, 23, 72}, {14, 15}},
        {{21, 22, 23, 72, 25, 51}, {}},
        {{21, 22, 23, 1}, {19}},
        {{21, 22, 23, 10, 3, 4, 6}, {21, 22, 26, 30}},
        {{21, 22, 23, 1, 53, 9, 50}, {32, 33}},
    };
    for (const Case& c : cases) {
        EndFixture f;
        for (int32_t n : c.set) f.game.savedFlags[static_cast<size_t>(n)] = 1;
        f.game.unlockBestiarySections();
        std::vector<std::string> expected;
        for (int32_t p : c.pages) expected.push_back("unlockBestiary " + std::to_string(p));
        // Compares the full list of calls, so a page too many or another order fails too.
        EXPECT_EQ(f.menuEntries("unlockBestiary"), expected) << c.set.size();
    }
}

}  // namespace
}  // namespace game_test
