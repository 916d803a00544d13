// The sample custom levels of the generated set, played headless: a quest won with its best
// time kept, a time limit run out, and a save at a station resumed by "Try again".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_extensions.h"
#include "app/prefs/preference_keys.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

constexpr int kRate = 60;

void playSample(Scenario& s, const std::string& file) { s.playCustomLevel(file); }

bool pageShows(Scenario& s, const std::string& name) { return s.onPage(name) != nullptr; }

// Flies straight ahead (the start marker faces the goal) until the level is won.
void flyToTheGoal(Scenario& s) {
    s.hold("Forward").tickUntil([&] { return s.game().customQuestFinished; }, 60 * kRate).release("Forward");
}

TEST(SamplePlay, TheRaceIsWonAndOnlyAFasterWinReplacesTheBestTime) {
    Scenario s({.rate = kRate});
    s.start();
    const std::string key = prefs::customLevelBestTimeKey("Sprint.ZarnokMap");

    playSample(s, "Sprint.ZarnokMap");
    ASSERT_TRUE(s.game().gameRunningFlag);
    EXPECT_EQ(s.game().customQuestType, 2);
    s.step("first run");
    flyToTheGoal(s);
    ASSERT_TRUE(s.game().customQuestFinished);
    s.tickUntil([&] { return pageShows(s, "A New Best Time!"); }, 2 * kRate);  // on the next second
    EXPECT_TRUE(pageShows(s, "A New Best Time!"));
    const auto best = s.preferences().getInt(key);
    ASSERT_TRUE(best);

    playSample(s, "Sprint.ZarnokMap");
    s.step("a slower run").tick(5 * kRate);
    flyToTheGoal(s);
    ASSERT_TRUE(s.game().customQuestFinished);
    s.tickUntil([&] { return pageShows(s, "Level Complete"); }, 2 * kRate);
    EXPECT_TRUE(pageShows(s, "Level Complete"));
    EXPECT_GT(s.game().gameSeconds, *best);
    EXPECT_EQ(s.preferences().getInt(key), best) << "the faster time stays";
}

// Launches the program and starts the sample, which holds that quest.
void startQuest(Scenario& s, const std::string& file, int32_t quest) {
    s.start();
    playSample(s, file);
    ASSERT_TRUE(s.game().gameRunningFlag);
    ASSERT_EQ(s.game().customQuestType, quest);
}

// Each race sample flown straight to its goal (the start marker faces it), the turning
// page of "Spin Cycle" included.
TEST(SamplePlay, EachRaceSampleIsWon) {
    for (const char* file : {"Sprint.ZarnokMap", "Spin Cycle.ZarnokMap", "Extras/Deep Cave.ZarnokMap"}) {
        SCOPED_TRACE(file);
        Scenario s({.rate = kRate});
        ASSERT_NO_FATAL_FAILURE(startQuest(s, file, 2));
        GameDelegate& g = s.game();
        flyToTheGoal(s);
        EXPECT_TRUE(g.customQuestFinished);
        s.tickUntil([&] { return pageShows(s, "A New Best Time!"); }, 2 * kRate);
        EXPECT_TRUE(pageShows(s, "A New Best Time!"));
    }
}

// The star samples: five stars collected, the ship put on each in turn, each star's note closed;
// the timed one well within its two minutes.
TEST(SamplePlay, EachStarSampleIsWonWithFiveStars) {
    for (const char* file : {"Star Gazer.ZarnokMap", "Rest Stop.ZarnokMap", "Against the Clock.ZarnokMap"}) {
        SCOPED_TRACE(file);
        Scenario s({.rate = kRate});
        ASSERT_NO_FATAL_FAILURE(startQuest(s, file, 3));
        GameDelegate& g = s.game();
        s.tick(kRate);
        std::vector<std::pair<double, double>> stars;
        for (const auto& head : {s.engine().getSpriteList(), s.engine().getHiddenSpriteList()})  // off screen: hidden
            for (const ZTEngineSprite* p = head.get(); p; p = p->getNext().get())
                if (game::typeOf(*p) == game::kTypeStar) stars.emplace_back(p->getCenterPositionX(), p->getCenterPositionY());
        ASSERT_GE(stars.size(), 5u);
        for (const auto& [x, y] : stars) {
            g.Player->setCenterPositionX(x, y);
            g.Player->setSpeedX(0, 0);
            // The camera follows and the star, culled while off screen, comes back into play.
            s.tickUntil([&] { return pageShows(s, "A Star!"); }, kRate);
            if (pageShows(s, "A Star!")) {
                g.resume();  // what the note's button does
                s.tick(3);
            }
        }
        EXPECT_GE(g.playerStars, 5);
        s.tickUntil([&] { return g.customQuestFinished; }, 2 * kRate);
        EXPECT_TRUE(g.customQuestFinished);
        s.tickUntil([&] { return pageShows(s, "A New Best Time!"); }, 2 * kRate);
        EXPECT_TRUE(pageShows(s, "A New Best Time!")) << "won, not timed out";
    }
}

// Its stars left where they are, the timed sample is lost when the clock runs out.
TEST(SamplePlay, ATimedLevelRunsOutOfTime) {
    Scenario s({.rate = kRate});
    s.start();
    playSample(s, "Against the Clock.ZarnokMap");
    ASSERT_TRUE(s.game().gameRunningFlag);
    EXPECT_EQ(s.game().matchMinutes, 2);
    EXPECT_EQ(s.game().customQuestType, 3) << "a quest to win before the time runs out";
    s.step("wait").tickUntil([&] { return pageShows(s, "Time Is Up"); }, 125 * kRate);
    EXPECT_TRUE(pageShows(s, "Time Is Up"));
    EXPECT_FALSE(s.game().customQuestFinished);
}

TEST(SamplePlay, ASaveAtTheStationIsResumedByTryAgainWithThePlayTimeKept) {
    Scenario s({.rate = kRate});
    s.start();
    playSample(s, "Rest Stop.ZarnokMap");
    GameDelegate& g = s.game();
    ASSERT_TRUE(g.gameRunningFlag);
    s.step("play a while").tick(4 * kRate);
    // Put the ship on the station, as flying there would.
    ZTEngineSprite* station = s.engine().getSpriteWithName("Save station ring 1");
    ASSERT_NE(station, nullptr);
    g.Player->setCenterPositionX(station->getCenterPositionX(), station->getCenterPositionY());
    s.step("touch the station").tick(3);
    ASSERT_EQ(g.lastSaveFile, 999);
    EXPECT_TRUE(pageShows(s, "Saved"));
    EXPECT_EQ(g.currentSaveStation, "Save station ring 1");
    const int32_t savedAt = g.gameSeconds;
    EXPECT_GE(savedAt, 3);

    s.step("try again");
    g.tryAgain();
    s.tick(3);
    EXPECT_TRUE(g.gameRunningFlag);
    EXPECT_EQ(g.lastSaveFile, 999);
    EXPECT_GE(g.gameSeconds, savedAt) << "the play time runs on from the save";
    ZTEngineSprite* again = s.engine().getSpriteWithName("Save station ring 1");
    ASSERT_NE(again, nullptr);
    EXPECT_NEAR(g.Player->getCenterPositionX(), again->getCenterPositionX(), 40) << "back at the station";
    EXPECT_NEAR(g.Player->getCenterPositionY(), again->getCenterPositionY(), 40);
}

// The entries of the custom-level list, as its screen reads them when shown.
std::vector<CustomLevelEntry> listed(Scenario& s) {
    s.app().getMenuDelegate()->goToMenu("PlayCustomMenu");
    auto* menu = dynamic_cast<MenuDelegate*>(s.app().getMenuDelegate());
    std::vector<CustomLevelEntry> v;
    if (!menu || !menu->getExtensions().lists) return v;
    const MenuListScreens& lists = *menu->getExtensions().lists;
    for (int32_t i = 0; i < lists.getCustomLevels(); ++i) v.push_back(*lists.getCustomLevel(i));
    return v;
}

int countNamed(const std::vector<CustomLevelEntry>& v, const std::string& name) {
    return static_cast<int>(std::count_if(v.begin(), v.end(), [&](const CustomLevelEntry& e) { return e.name == name; }));
}

TEST(SamplePlay, TheListShowsTheSamplesAndTheUsersLevelsButNoBrokenFile) {
    namespace fs = std::filesystem;
    Scenario s({.rate = kRate});
    s.start();
    const fs::path shipped = fs::path(s.app().getResourcesPath()).parent_path() / "Custom Levels";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(xdg);
    const fs::path own = fs::path(xdg) / "zarnok-prime" / "Custom Levels";
    fs::create_directories(own);
    fs::copy_file(shipped / "Extras" / "Deep Cave.ZarnokMap", own / "Mine.ZarnokMap", fs::copy_options::overwrite_existing);
    // A copy cut short in the middle of its scene.
    const auto whole = fs::file_size(shipped / "Sprint.ZarnokMap");
    fs::copy_file(shipped / "Sprint.ZarnokMap", own / "Broken.ZarnokMap", fs::copy_options::overwrite_existing);
    fs::resize_file(own / "Broken.ZarnokMap", whole / 2);

    s.step("the list");
    const auto entries = listed(s);
    EXPECT_EQ(entries.size(), 8u) << "seven samples and the player's copy";
    for (const char* name : {"Against the Clock", "Boss Hunt", "Sprint", "Star Gazer", "Spin Cycle", "Rest Stop"})
        EXPECT_EQ(countNamed(entries, name), 1) << name;
    EXPECT_EQ(countNamed(entries, "Deep Cave"), 2) << "the sample in its sub-folder and the player's copy";
    for (const CustomLevelEntry& e : entries) {
        EXPECT_NE(e.file, "Broken.ZarnokMap");
        EXPECT_FALSE(e.creator.empty()) << e.file;
        EXPECT_EQ(e.questStatus, 1) << e.file << ": every sample has a quest, none done yet";
        if (e.name == "Deep Cave" && e.folder.find("zarnok-prime") == std::string::npos) {
            EXPECT_EQ(e.file, "Extras/Deep Cave.ZarnokMap");
        }
    }

    playSample(s, "Broken.ZarnokMap");
    EXPECT_FALSE(s.game().gameRunningFlag) << "a broken file starts nothing";

    playSample(s, "Mine.ZarnokMap");
    ASSERT_TRUE(s.game().gameRunningFlag) << "the player's own level plays like a sample";
    flyToTheGoal(s);
    EXPECT_TRUE(s.game().customQuestFinished);
    fs::remove_all(own);
}

}  // namespace
}  // namespace scenario
