// Scenarios of the end of play on the real program: a new game started through the menus with a
// typed name, and the game over that follows the ship's death.
#include <gtest/gtest.h>

#include "app/menu/menu_delegate.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

// The name lookup reads whichever list the engine holds at that moment, so the overlay list takes
// the world's place for one lookup. The second swap must follow at once, or the engine would go on
// with the overlay as its world.
ZTEngineSprite* inOverlay(Scenario& s, const std::string& name) {
    GameDelegate& g = s.game();
    auto world = s.engine().setSpriteList(g.OverlaySpriteList);
    ZTEngineSprite* found = s.engine().getSpriteWithName(name);
    g.OverlaySpriteList = s.engine().setSpriteList(world);
    return found;
}

TEST(EndOfPlay, ANamedNewGameFromTheMenusEndsInTheGameOverMessage) {
    Scenario s({.rate = 60});
    s.level("The Wasteland", {Scenario::sprite(30, "Game Start", 40, 60)});
    s.start();
    for (const char* caption : {"Play", "Solo Mission", "New Game"})
        ASSERT_TRUE(s.clickCaption(caption)) << caption;
    ASSERT_EQ(s.currentMenu(), "PlayMenuNewGame");
    auto* menu = dynamic_cast<MenuDelegate*>(s.app().getMenuDelegate());
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->getNameField(), nullptr) << "the name field is focused";
    menu->getNameField()->setName("Ann");

    // The trailing space belongs to this page's caption and tells it from the main menu's "Play".
    ASSERT_TRUE(s.clickCaption("Play "));
    s.step("play").tickUntil([&] { return s.game().gameRunningFlag; }, 2000).tick(30);
    ASSERT_TRUE(s.check(s.game().gameRunningFlag, "the game runs"));
    EXPECT_EQ(s.game().currentGameName, "Ann");
    EXPECT_FALSE(s.game().isHardMode());
    EXPECT_EQ(s.game().currentLevel, "The Wasteland");

    s.game().p1Data.playerShield = 0;
    // One handling tick at 60 a second moves the clock by one system tick. The 120 expected below
    // come from waiting inside the death handling, where waitBriefly adds a system tick at a time.
    const uint32_t before = s.systemTicks();
    s.step("death").tick(1);
    EXPECT_GE(s.systemTicks() - before, 120u) << "the world runs on for two seconds";
    EXPECT_EQ(s.sounds("BangBig").size(), 1u);
    EXPECT_NE(inOverlay(s, "Try again"), nullptr) << "the game over message over the world";
    EXPECT_TRUE(s.game().gameRunningFlag);
    EXPECT_EQ(s.game().getGameDeaths(), 1);
}

}  // namespace
}  // namespace scenario
