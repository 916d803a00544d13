// The game's step of the made-level check: the levels the editor's step saved, put where the
// player's levels go, listed by the custom-level menu and played by the real program headless.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/menu/menu_delegate.h"
#include "app/prefs/preference_keys.h"
#include "engine/custom_level.h"
#include "game/game_roles.h"
#include "made_level_shared.h"
#include "scenario/scenario.h"

namespace {

namespace fs = std::filesystem;
namespace ml = made_level;
using scenario::Scenario;

// The player's "Custom Levels" folder, holding the editor's levels.
void installMadeLevels() {
    const fs::path own = fs::path(std::getenv("XDG_DATA_HOME")) / "zarnok-prime" / "Custom Levels";
    fs::create_directories(own);
    for (const char* f : {ml::kRaceFile, ml::kTimeoutFile}) {
        ASSERT_TRUE(fs::is_regular_file(fs::path(ml::folder()) / f)) << f << ": the editor's step did not run";
        fs::copy_file(fs::path(ml::folder()) / f, own / f, fs::copy_options::overwrite_existing);
    }
}

MenuDelegate& menu(Scenario& s) { return dynamic_cast<MenuDelegate&>(*s.app().getMenuDelegate()); }

// Whether the custom-level list shows a text on one of its pages (the samples of the resource
// set are listed too, three rows a page).
bool listShows(Scenario& s, const std::string& text) {
    MenuListScreens* lists = menu(s).getExtensions().lists;
    if (!lists) return s.engine().getSpriteWithName(text) != nullptr;
    bool shown = false;
    const int32_t levels = lists->getCustomLevels();
    for (int32_t offset = 0; offset < levels && !shown; offset += 3) {
        lists->setCustomListOffset(offset);
        menu(s).goToMenu("PlayCustomMenu");  // the scene fills its rows as it opens
        shown = s.engine().getSpriteWithName(text) != nullptr;
    }
    lists->setCustomListOffset(0);
    menu(s).goToMenu("PlayCustomMenu");
    return shown;
}

// What a click on the level's row does: the level chosen, the game current, play started.
void startCustom(Scenario& s, const std::string& file) {
    s.game().preCustomGameLevel(file);
    s.app().changeDelegate(2);
    s.game().startGame();
    s.step("started " + file).tick(1);
}

// The in-game message shown over play holds a sprite of this caption.
bool messageShows(Scenario& s, const std::string& caption) {
    for (const ZTEngineSprite* o = s.game().getOverlayList().get(); o; o = o->getNext().get())
        if (o->getName() == caption) return true;
    return false;
}

ZTEngineSprite* named(Scenario& s, const std::string& name) { return s.engine().superGetSpriteWithName(name); }

TEST(MadeLevel, TheGameListsThePlaysTheEditorsRaceToItsGoal) {
    installMadeLevels();
    Scenario s({.rate = 60});
    s.start();

    // The list shows the level as the editor named it.
    menu(s).goToMenu("PlayCustomMenu");
    ASSERT_EQ(s.currentMenu(), "PlayCustomMenu");
    for (const char* text : {ml::kRaceName, ml::kRaceCreator, ml::kRaceDescription})
        EXPECT_TRUE(listShows(s, text)) << "the list shows " << text;

    startCustom(s, ml::kRaceFile);
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    EXPECT_TRUE(g.customMode);
    EXPECT_EQ(g.customQuestType, 2);
    EXPECT_EQ(g.matchMinutes, 1);
    EXPECT_EQ(g.matchSeconds, 30);
    EXPECT_TRUE(g.p1Data.hasMissiles);
    EXPECT_TRUE(g.p1Data.hasRed);
    EXPECT_EQ(g.currentCustomMusic, customLevelMusic(1));
    EXPECT_FALSE(customLevelMusic(1).empty());

    // Every sprite on its editor layer, the wheel linked to its car, the ship at the start.
    ZTEngineSprite* car = named(s, "Car");
    ZTEngineSprite* wheel = named(s, "Car.Wheel");
    ASSERT_TRUE(car && wheel);
    EXPECT_EQ(car->getLayer(), ml::kCarLayer);
    EXPECT_EQ(wheel->getLayer(), ml::kWheelLayer);
    EXPECT_EQ(wheel->getParent().get(), car);
    ZTEngineSprite* goal = named(s, "Race Goal");
    ASSERT_TRUE(goal);
    EXPECT_EQ(goal->getLayer(), 5);
    ASSERT_TRUE(g.Player);
    EXPECT_NEAR(g.Player->getCenterPositionX(), ml::kStartX, 2);
    EXPECT_NEAR(g.Player->getCenterPositionY(), ml::kStartY, 2);

    EXPECT_FALSE(g.customQuestFinished) << "the goal lies ahead";

    // Forward flies the ship into the goal; the race is won with a best time.
    s.step("fly").hold("Forward");
    s.tickUntil([&] { return messageShows(s, "A New Best Time!"); }, 60 * 20);
    s.release("Forward");
    EXPECT_TRUE(g.customQuestFinished);
    EXPECT_TRUE(messageShows(s, "A New Best Time!")) << "ship at " << (g.Player ? g.Player->getCenterPositionY() : 0);
    const auto best = s.preferences().getInt(prefs::customLevelBestTimeKey(ml::kRaceFile));
    ASSERT_TRUE(best);
    EXPECT_GE(*best, 0);
    EXPECT_LT(*best, ml::kRaceTimeLimit);
}

TEST(MadeLevel, TheGameEndsTheEditorsLevelWhenItsTimeRunsOut) {
    installMadeLevels();
    Scenario s({.rate = 60});
    s.start();
    // The list and the level show what the editor saved last.
    menu(s).goToMenu("PlayCustomMenu");
    EXPECT_TRUE(listShows(s, ml::kTimeoutName));
    EXPECT_FALSE(listShows(s, "Draft"));
    startCustom(s, ml::kTimeoutFile);
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    EXPECT_EQ(g.matchMinutes * 60 + g.matchSeconds, ml::kTimeoutLimit);
    s.step("wait").tickUntil([&] { return messageShows(s, "Time Is Up"); }, 60 * (ml::kTimeoutLimit + 5));
    EXPECT_TRUE(messageShows(s, "Time Is Up")) << g.matchMinutes << ":" << g.matchSeconds;
    EXPECT_EQ(g.matchMinutes * 60 + g.matchSeconds, 0);
    EXPECT_FALSE(g.customQuestFinished);
    EXPECT_FALSE(s.preferences().getInt(prefs::customLevelBestTimeKey(ml::kTimeoutFile)));
}

}  // namespace
