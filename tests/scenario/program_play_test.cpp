// The program itself, headless, driven by its menu captions and the players' keys: a local
// match started from the two-player set-up screen and played to its end, the arena that
// finishing the game unlocks, and a custom level chosen from the list and played to its quest.
#include <gtest/gtest.h>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_extensions.h"
#include "engine/zt_engine_sprite.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

constexpr int kRate = 60;

bool pageShows(Scenario& s, const std::string& name) { return s.onPage(name) != nullptr; }

// Clicks through the captions in turn, each of which must show.
void clickThrough(Scenario& s, std::initializer_list<const char*> captions) {
    // A failed ASSERT leaves just this helper and the calling test goes on, so a caller that
    // depends on the new screen has to check the menu or the running flag itself.
    for (const char* c : captions) {
        ASSERT_TRUE(s.clickCaption(c)) << c << " on " << s.currentMenu();
        // Two ticks let the click take effect before the next caption is looked up.
        s.tick(2);
    }
}

TEST(ProgramPlay, ACooperativeMatchFromTheSetUpScreenIsPlayedByBothPlayersToItsEnd) {
    Scenario s({.rate = kRate});
    s.start();
    clickThrough(s, {"Play", "2P Local", "Cooperation"});
    ASSERT_EQ(s.currentMenu(), "2PCoopMenu");
    // The trailing space tells the minutes arrow "< " from the level arrow "<", so the string must
    // keep it.
    clickThrough(s, {">", "< ", "< ", "< "});  // "Wasteland", for one minute
    clickThrough(s, {"Play!"});
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    EXPECT_TRUE(g.twoPlayerMode);
    EXPECT_FALSE(g.vsMode);
    EXPECT_EQ(g.currentLevel, "Wasteland");
    EXPECT_EQ(g.matchMinutes, 1);

    const double x1 = g.Player->getCenterPositionX(), x2 = g.Player2->getCenterPositionX();
    // Keys stay held until released, so both ships fly and fire through the same two seconds.
    s.step("both fly").hold("Forward").hold("Forward2").hold("Fire").hold("Fire2").tick(2 * kRate);
    EXPECT_GT(g.Player->getCenterPositionX(), x1) << "player 1 flies towards player 2";
    EXPECT_LT(g.Player2->getCenterPositionX(), x2) << "and player 2 towards player 1";
    EXPECT_GT(g.p1Data.statShots, 0);
    EXPECT_GT(g.p2Data.statShots, 0);
    s.release("Forward").release("Forward2").hold("Left").hold("Right2");
    // Two seconds are already played, so a limit of 62 leaves room beyond the one-minute match.
    s.step("to the end").tickUntil([&] { return g.matchMinutes == 0 && g.matchSeconds == 0; }, 62 * kRate);
    s.release("Left").release("Right2").release("Fire").release("Fire2").tick(2);
    EXPECT_TRUE(pageShows(s, "Well Played") || pageShows(s, "A High Score!")) << "the end of the match";
}

TEST(ProgramPlay, CrazyZoneIsOfferedOnlyOnceTheGameIsFinished) {
    Scenario s({.rate = kRate});
    s.start();
    clickThrough(s, {"Play", "2P Local", "Cooperation", "<", "< ", "< ", "< "});  // level 6, one minute
    clickThrough(s, {"Play!"});
    EXPECT_FALSE(s.game().gameRunningFlag) << "locked until the solo mission is finished";
    EXPECT_EQ(s.currentMenu(), "2PCoopMenu");

    // Setting the flag stands for finishing the solo mission. The refused start left the set-up
    // screen with its choices in place, so pressing "Play!" again is enough.
    s.app().setFinishedGameFlag(true);
    clickThrough(s, {"Play!"});
    ASSERT_TRUE(s.game().gameRunningFlag);
    EXPECT_EQ(s.game().currentLevel, "Crazy Zone");
    EXPECT_NE(s.engine().getSpriteWithName("Boss"), nullptr);
}

TEST(ProgramPlay, ACustomLevelChosenFromTheListIsPlayedToItsQuest) {
    Scenario s({.rate = kRate});
    s.start();
    clickThrough(s, {"Play", "Custom Levels"});
    ASSERT_EQ(s.currentMenu(), "PlayCustomMenu");
    // Scroll until "Sprint" is the first row.
    auto* menu = dynamic_cast<MenuDelegate*>(s.app().getMenuDelegate());
    ASSERT_TRUE(menu && menu->getExtensions().lists);
    const MenuListScreens& lists = *menu->getExtensions().lists;
    // Stays -1 when no entry matches, which the assertion below catches. If two entries shared the
    // name, the later one would be used.
    int32_t index = -1;
    for (int32_t i = 0; i < lists.getCustomLevels(); ++i)
        if (lists.getCustomLevel(i)->name == "Sprint") index = i;
    ASSERT_GE(index, 0);
    while (lists.getCustomListOffset() < std::min(index, lists.getCustomLevels() - 3) && s.clickCaption("ScrollDown")) s.tick(2);
    // The list shows three rows and scrolling stops at the count less three. With seven levels,
    // index 2 gives offset 2 and row 1, while index 6 stops at offset 4 and gives row 3.
    const int32_t row = index - lists.getCustomListOffset() + 1;
    ASSERT_TRUE(row >= 1 && row <= 3);
    clickThrough(s, {row == 1 ? "Custom1" : row == 2 ? "Custom2" : "Custom3"});

    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    EXPECT_TRUE(g.customMode);
    EXPECT_EQ(g.currentLevel, "Sprint");
    // The quest normally ends the hold; 60 seconds is just the limit, and the check below tells
    // the two apart.
    s.step("fly").hold("Forward").tickUntil([&] { return g.customQuestFinished; }, 60 * kRate).release("Forward");
    EXPECT_TRUE(g.customQuestFinished);
    s.tickUntil([&] { return pageShows(s, "A New Best Time!"); }, 2 * kRate);
    EXPECT_TRUE(pageShows(s, "A New Best Time!"));
}

}  // namespace
}  // namespace scenario
