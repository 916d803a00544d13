// Two-player matches and sample custom levels played headless on the generated resource set:
// each match mode to its end, a death and a respawn on the chain, and a sample played to its
// quest.
#include <gtest/gtest.h>


#include "engine/zt_engine_sprite.h"
#include "app/prefs/preference_keys.h"
#include "game/game_roles.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

// A local match on a generated arena, as the set-up screen starts it.
void startMatch(Scenario& s, bool vs, int minutes, const std::string& level) {
    s.step(level);
    GameDelegate& g = s.game();
    g.load2PGameVs(vs, minutes, level);
    s.app().changeDelegate(2);
    g.startGame();
}

// The clock of the match has run down.
bool matchOver(Scenario& s) { return s.game().matchMinutes == 0 && s.game().matchSeconds == 0; }

// A sprite of that name (or text) on the in-game page shown over the world.
bool pageShows(Scenario& s, const std::string& name) { return s.onPage(name) != nullptr; }

int32_t wins(Scenario& s, int player) {
    GameMenuServices* m = s.game().getMenuServices();
    return !m ? -1 : player == 1 ? m->getPlayer1Wins() : m->getPlayer2Wins();
}

constexpr int kRate = 60;
constexpr int kMinute = 62 * kRate;  // a one-minute match and a little over

TEST(ArenaMatch, BothShipsStartOnTheirMarkersAndTheChainTiesThem) {
    for (const char* level : {"Wasteland", "Factory", "Volcano", "Ice Caves", "Forest", "Crazy Zone"}) {
        Scenario s({.rate = kRate});
        s.start();
        startMatch(s, false, 1, level);
        s.tick(10);
        GameDelegate& g = s.game();
        ASSERT_TRUE(g.gameRunningFlag) << level;
        ASSERT_TRUE(g.Player && g.Player2) << level;
        EXPECT_LT(g.Player->getCenterPositionX(), g.Player2->getCenterPositionX()) << level;
        EXPECT_GT(s.countType(game::kTypeChainLink), 0) << level;
    }
}

TEST(ArenaMatch, VersusEndsInTheAftermathWithTheWinnersTallyOrADraw) {
    Scenario s({.rate = kRate});
    s.start();
    startMatch(s, true, 1, "Wasteland");
    s.tick(60);
    s.game().p1Data.playerScore += 500;  // as if player 1 had shot something
    s.step("to the end").tickUntil([&] { return matchOver(s); }, kMinute);
    ASSERT_TRUE(pageShows(s, "Match Over"));
    EXPECT_TRUE(pageShows(s, "Player 1")) << "the winner";
    EXPECT_FALSE(pageShows(s, "Draw!"));
    EXPECT_TRUE(pageShows(s, "Wasteland")) << "the level";
    EXPECT_EQ(wins(s, 1), 1);
    EXPECT_EQ(wins(s, 2), 0);

    startMatch(s, true, 1, "Volcano");
    // Both ships fly and get hit on the way; the scores are made equal just before the end.
    s.step("play").tickUntil([&] { return s.game().matchMinutes == 0 && s.game().matchSeconds <= 2; }, kMinute);
    s.game().p1Data.playerScore = s.game().p2Data.playerScore = 0;
    s.step("a draw").tickUntil([&] { return matchOver(s); }, 4 * kRate);
    ASSERT_TRUE(pageShows(s, "Match Over"));
    EXPECT_TRUE(pageShows(s, "Draw!"));
    EXPECT_EQ(wins(s, 1), 1) << "a draw counts for nobody";
    EXPECT_EQ(wins(s, 2), 0);
}

TEST(ArenaMatch, CooperationEndsWithItsScorePlacedInTheLocalTable) {
    Scenario s({.rate = kRate});
    s.start();
    startMatch(s, false, 1, "Forest");
    s.hold("Fire").hold("Fire2").tick(30 * kRate).release("Fire").release("Fire2");
    s.game().shadowScore += 1200;  // the pair's score, kept apart from the shown one
    s.step("to the end").tickUntil([&] { return matchOver(s); }, kMinute);
    ASSERT_TRUE(pageShows(s, "A High Score!"));
    EXPECT_EQ(s.game().currentHighscoreID, 1) << "the first place of an empty table";
    EXPECT_TRUE(pageShows(s, "#1"));
    const int32_t score = static_cast<int32_t>(s.game().shadowScore);
    s.game().submitHighscoreName("Ada and Bo", "", "");  // what the name field hands over

    s.step("restart").restart();
    platform::Preferences& p = s.preferences();
    EXPECT_EQ(p.getString(prefs::highscoreKey(1, prefs::HighscoreField::Name)), "Ada and Bo");
    EXPECT_EQ(p.getString(prefs::highscoreKey(1, prefs::HighscoreField::Level)), "Forest");
    EXPECT_EQ(p.getInt(prefs::highscoreKey(1, prefs::HighscoreField::Score)), score);
    EXPECT_EQ(p.getInt(prefs::highscoreKey(2, prefs::HighscoreField::Score)), 0);
}

TEST(ArenaMatch, ADeadShipRespawnsOnTheChainWithFreshShields) {
    Scenario s({.rate = kRate});
    s.start();
    startMatch(s, false, 1, "Factory");
    s.tick(30);
    GameDelegate& g = s.game();
    g.p2Data.playerShield = 0;
    s.step("dies").tick(2);
    std::pair<double, double> proxyAt;
    ASSERT_NE(g.p2Data.playerRespawnTick, 0);
    EXPECT_EQ(g.Player2->getColorAlpha(), 0);
    EXPECT_EQ(g.Player2->getSolidState(), game::kSolidInert);
    s.step("waits").tickUntil([&] {
        if (g.Player2Proxy) proxyAt = {g.Player2Proxy->getCenterPositionX(), g.Player2Proxy->getCenterPositionY()};
        return g.p2Data.playerRespawnTick == 0;
    }, 10 * kRate);
    EXPECT_EQ(g.p2Data.playerRespawnTick, 0);
    EXPECT_EQ(g.Player2->getColorAlpha(), 1);
    EXPECT_EQ(g.Player2->getSolidState(), game::kSolidPlayer);
    EXPECT_EQ(g.p2Data.playerShield, 100);
    EXPECT_NEAR(g.Player2->getCenterPositionX(), proxyAt.first, 20) << "back where the chain left it";
    EXPECT_NEAR(g.Player2->getCenterPositionY(), proxyAt.second, 20);
    EXPECT_EQ(g.p2Data.playerScore, -1000);
    EXPECT_GT(s.countType(game::kTypeChainLink), 0);
}

}  // namespace
}  // namespace scenario
