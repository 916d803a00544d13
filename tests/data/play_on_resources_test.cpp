// The gameplay controller on the generated resource set: a new game starts in the Wasteland at
// its start marker under the solo heads-up display, and a minute of firing each weapon keeps
// the number of live sprites bounded (every shot, beam segment and spark ends by its script).
#include <gtest/gtest.h>

#include <set>

#include "data/levels.h"
#include "game/game_scene_catalog.h"
#include "game_fixture.h"
#include "gate_routes.h"
#include "generated_set.h"

namespace {

using namespace game_test;

class PlayOnTheResourceSet : public GameFixture {
protected:
    PlayOnTheResourceSet() : GameFixture(data_test::projectFile()) { app.resources = data_test::generatedRoot(); }

    void newGame() {
        game.loadNewGame();
        game.startGame();
    }

    // Live shots, beam pieces and what their hits leave (sparks, puffs, debris).
    int32_t liveShots() const {
        static const std::set<int32_t> kinds = {29, 282, 144, 281, 143, 283, 142, 145, 163, 30, 31, 32, 33, 35, 150, 244};
        int32_t n = 0;
        for (const auto& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
            for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
                n += s->getMasterSprite() && kinds.count(s->getMasterSprite()->getNumber());
        return n;
    }

    // Ticks of the application's handling timer at 85 Hz for `ticks` engine ticks, noting the most sprites alive.
    int32_t runTicks(int32_t ticks) {
        int32_t most = 0;
        const int32_t end = engine.getZTTicks() + ticks;
        uint64_t micros = 0;
        while (engine.getZTTicks() < end) {
            const uint64_t before = micros / 1000;
            micros += 1'000'000 / 85;
            app.advanceMs(static_cast<uint32_t>(micros / 1000 - before));
            game.updateKeys();  // the application's key handling, then its handling tick
            game.handle();
            most = std::max(most, liveShots());
        }
        return most;
    }
};

TEST_F(PlayOnTheResourceSet, ANewGameStartsAtTheWastelandsStartUnderTheHeadsUpDisplay) {
    newGame();
    ASSERT_TRUE(game.gameRunningFlag);
    EXPECT_EQ(game.currentLevel, "The Wasteland");
    ZTEngineSprite* start = engine.superGetSpriteWithName("Game Start");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(game.Player, nullptr);
    EXPECT_NEAR(game.Player->getCenterPositionX(), start->getCenterPositionX(), 1);
    EXPECT_NEAR(game.Player->getCenterPositionY(), start->getCenterPositionY(), 1);
    bool shieldLabel = false;
    for (const ZTEngineSprite* s = game.getOverlayList().get(); s; s = s->getNext().get()) shieldLabel |= s->getExtra2() == 102;
    EXPECT_TRUE(shieldLabel);
}

TEST_F(PlayOnTheResourceSet, AMinuteOfFiringEachWeaponKeepsTheLiveSpritesBounded) {
    newGame();
    ASSERT_TRUE(game.gameRunningFlag);
    _structPlayerData& p = game.p1Data;
    p.hasYellow = true;
    p.hasPellets = p.hasBeam = p.hasWave = p.hasHoming = 1;
    p.playerShield = 100000;  // the wasteland's monsters must not end the run
    const int32_t fire = game.getKey("Fire");
    runTicks(85);
    for (int32_t type = 1; type <= 4; ++type)
        for (int32_t level : {1, 2}) {
            SCOPED_TRACE("weapon " + std::to_string(type) + " level " + std::to_string(level));
            p.hasPellets = p.hasBeam = p.hasWave = p.hasHoming = level;
            p.playerWeaponColor = 1;
            p.playerWeaponType = type;
            p.playerShield = 100000;
            app.keys = {fire};
            const int32_t most = runTicks(60 * 85);
            app.keys.clear();
            runTicks(4 * 85);  // the last shots run out
            EXPECT_GT(most, 1) << "nothing was fired";
            EXPECT_LE(most, 250);
            EXPECT_LE(liveShots(), 10) << "shots outlive their time";
        }
}

// Every message of play, opened as play opens it, shows its button over the heads-up display;
// the button's action (resume) brings back play with the heads-up display alone.
TEST_F(PlayOnTheResourceSet, EachMessageOpensOverPlayAndItsButtonLeadsBack) {
    newGame();
    ASSERT_TRUE(game.gameRunningFlag);
    auto overlayHas = [&](const std::string& name, int32_t tag) {
        for (const ZTEngineSprite* s = game.getOverlayList().get(); s; s = s->getNext().get())
            if ((name.empty() || s->getName() == name) && (tag == 0 || s->getExtra2() == tag)) return true;
        return false;
    };
    int messages = 0;
    for (const game_scene::Scene& scene : game_scene::kScenes) {
        const std::string name = scene.name;
        if (name.size() < 7 || name.compare(name.size() - 7, 7, "Message") != 0) continue;
        if (scene.shownWith[0] != std::string(game_scene::kOverlay)) continue;  // custom levels' own
        SCOPED_TRACE(name);
        ++messages;
        app.log.clear();
        game.goToMenu(name);
        const char* way = name == "GameOverMessage" ? "Try again" : game_scene::kMessageButton;
        EXPECT_TRUE(overlayHas(way, menu_scene::kTagButton)) << "no way out";
        EXPECT_TRUE(overlayHas("", game_scene::kTagShield1)) << "the heads-up display is missing";
        EXPECT_EQ(app.count("delegate 1"), 1);
        if (name == "GameOverMessage") continue;  // its way out starts again (tryAgain)
        game.resume();
        EXPECT_EQ(app.count("delegate 2"), 1);
        EXPECT_FALSE(overlayHas(game_scene::kMessageButton, 0));
        EXPECT_TRUE(overlayHas("", game_scene::kTagShield1));
    }
    EXPECT_GE(messages, 25);
}

// Every gate of the solo world, taken from beside its own marker, carries the ship to the
// level and marker of its route (gate 999 back to the menus).
TEST_F(PlayOnTheResourceSet, EveryGateLeadsToItsLevelAndMarker) {
    newGame();
    int gates = 0;
    for (const resgen::Level& level : resgen::levels())
        for (const SpriteListRecord& r : level.records) {
            if (r.name != "Gate" || r.extra2 == 999) continue;
            const int32_t n = r.extra2;
            SCOPED_TRACE(level.name + ", gate " + std::to_string(n));
            ++gates;
            ASSERT_TRUE(game.loadLevel(level.name, "Gate " + std::to_string(n) + " Start"));
            ZTEngineSprite* gate = nullptr;
            for (ZTEngineSprite* s = engine.getSpriteList().get(); s && !gate; s = s->getNext().get())
                if (s->getName() == "Gate" && s->getExtra2() == n) gate = s;
            ASSERT_NE(gate, nullptr);
            game.gameRunningFlag = true;
            game.triggerActivated(gate);
            ASSERT_NE(game.Player, nullptr);
            const auto& [there, at] = data_test::routes().at(n);
            EXPECT_EQ(game.currentLevel, there);
            ZTEngineSprite* marker = engine.superGetSpriteWithName(at);
            ASSERT_NE(marker, nullptr);
            EXPECT_NEAR(game.Player->getCenterPositionX(), marker->getCenterPositionX(), 30);
            EXPECT_NEAR(game.Player->getCenterPositionY(), marker->getCenterPositionY(), 30);
        }
    EXPECT_EQ(gates, 19);
}

// The race track's race: won at 40 seconds (the door to the prize goes), lost at 41.
TEST_F(PlayOnTheResourceSet, TheRaceIsWonAtFortySecondsAndLostAtFortyOne) {
    newGame();
    for (int32_t seconds : {40, 41}) {
        SCOPED_TRACE(seconds);
        ASSERT_TRUE(game.loadLevel("RaceTrack", "Gate 18 Start"));
        game.gameRunningFlag = true;
        ZTEngineSprite* start = engine.superGetSpriteWithName("Race Start");
        ZTEngineSprite* finish = engine.superGetSpriteWithName("Race Finish");
        ASSERT_TRUE(start && finish);
        game.triggerActivated(start);
        EXPECT_TRUE(game.racingGameFlag);
        game.matchSeconds = seconds;
        game.triggerActivated(finish);
        EXPECT_FALSE(game.racingGameFlag);
        ZTEngineSprite* door = engine.superGetSpriteWithName("Race Door");
        EXPECT_EQ(door == nullptr || door->getKissOfDeathFlag(), seconds == 40);
    }
}

// The tutorial starts at its marker with the key names filled in, and its gate leads back to
// the main menu.
TEST_F(PlayOnTheResourceSet, TheTutorialRunsToItsGateBackToTheMenu) {
    game.loadTutorialGame();
    game.startGame();
    ASSERT_TRUE(game.gameRunningFlag);
    EXPECT_EQ(game.currentLevel, "Tutorial");
    EXPECT_EQ(engine.superGetSpriteWithName("FireKey"), nullptr) << "the key label keeps its placeholder";
    ZTEngineSprite* gate = engine.superGetSpriteWithName("Gate");
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->getExtra2(), 999);
    menu.log.clear();
    game.triggerActivated(gate);
    EXPECT_FALSE(game.gameRunningFlag);
    EXPECT_NE(std::find(menu.log.begin(), menu.log.end(), "goToMenu MainMenu"), menu.log.end());
}

}  // namespace
