// Preparing games, starting play, level loading and custom levels, on scenes and level files the
// tests write.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/prefs/preference_keys.h"
#include "app/saves/saved_game.h"
#include "engine/level_file.h"
#include "engine/ds_stream.h"
#include "game/game_roles.h"
#include "game_fixture.h"

namespace game_test {
namespace {

namespace fs = std::filesystem;

// Checks how a game is prepared and brought into play: new, tutorial, match and custom games, the
// work done on a level's sprites after loading, and what happens when play cannot start. Tests
// build sprites, write them out as scene or level files, call one of the preparing methods and
// then loadLevel or startGame, which act on what was prepared. Results are read from the game's
// fields, the engine's visible and hidden sprite lists, and the sounds, menu calls and log entries
// recorded along the way. CustomLevels adds the steps for levels that carry their own settings.
class GameSetUp : public GameFixture {
protected:
    // The folders must exist before a test writes into them, and the engine's path must point at
    // the data folder before names such as "Scenes/Overlay2PComp.ZTScene" can lead to the files
    // written here.
    GameSetUp() {
        fs::create_directories(dataFolder() / "Scenes");
        fs::create_directories(customFolder());
        engine.setPath(dataFolder().string());
    }
    fs::path dataFolder() const { return fs::path(app.resources) / "Data"; }
    fs::path customFolder() const { return fs::path(app.resources).parent_path() / "Custom Levels"; }

    // The sprites `build` makes, as a scene stream; the engine's lists are left as they were.
    std::vector<uint8_t> sceneBytes(const std::function<void()>& build, int32_t layerShift = 0) {
        // Takes the engine's current list away and keeps it, so that build starts from an empty
        // list and only its sprites are written to the stream.
        ZTEngine::SpriteRef saved = engine.setSpriteList(nullptr);
        build();
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            s->setLayer(s->getLayer() + layerShift);
        DSStream out;
        engine.saveSpriteListToStream(out);
        // The inner call puts the kept list back and returns the temporary one, which is then
        // killed. Sprites made by build are gone after this, so a test has to look its sprites up
        // again once the level is loaded.
        engine.killSpriteList(engine.setSpriteList(std::move(saved)));
        return out.data();
    }
    void writeScene(const std::string& level, const std::function<void()>& build) {
        const std::vector<uint8_t> bytes = sceneBytes(build);
        testing_support::writeFileBytes((dataFolder() / "Scenes" / (level + ".ZTScene")).string(),
                                        std::string(bytes.begin(), bytes.end()));
    }
    // Custom level files store layers 13 higher than play uses them: a rock on layer 5 is written
    // as 18 and comes back as 5. A failed ASSERT_TRUE ends this helper but not the test that
    // called it.
    void writeCustom(const std::string& file, const LevelSettings& settings, const std::function<void()>& build) {
        ASSERT_TRUE(writeLevelFile((customFolder() / file).string(), settings, sceneBytes(build, 13)));
    }
    // extra2 is the link id that ties a sprite to the progress table, where id 1201 belongs to
    // flag 201. The default of 0 means no link.
    ZTEngine::SpriteRef named(int32_t type, const std::string& name, double x, double y, int32_t extra2 = 0) {
        ZTEngine::SpriteRef s = sprite(type, x, y);
        s->setName(name);
        s->setExtra2(extra2);
        return s;
    }
    ZTEngineSprite* find(const std::string& name) const { return engine.superGetSpriteWithName(name); }
    // Counts across the visible and the hidden list, because a sprite may be in either. Sprites
    // already marked to die are left out even while they are still listed.
    int countType(int32_t type) const {
        int n = 0;
        for (const auto& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
            for (const ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
                n += game::typeOf(*s) == type && !s->getKissOfDeathFlag() ? 1 : 0;
        return n;
    }
    // A menu page on screen, as when the menus start a game.
    void menuPage() { sprite(5, 400, 300)->setLayer(1); }
    // Gives 0 both for a missing sprite and for one without a script, so a failed lookup shows up
    // as a wrong number rather than a crash.
    int scriptOf(const ZTEngineSprite* s) const { return s && s->getScript() ? s->getScript()->getNumber() : 0; }
};

TEST_F(GameSetUp, ANewGameStartsFreshButKeepsHardModeAndResetsDeaths) {
    // Leaves traces of an earlier game, so the checks below tell a real reset from values that
    // were never touched.
    game.hardMode = true;
    game.playerDeaths = 7;
    game.savedFlags[300] = 1;
    game.p1Data.hasBeam = 2;
    game.loadNewGame();
    EXPECT_TRUE(game.hardMode) << "the menu decides it afterwards";
    EXPECT_EQ(game.playerDeaths, 0);
    EXPECT_EQ(game.savedFlags[300], 0);
    // A new game starts at 1 rather than 0 because a saved percent of 0 would make its slot count
    // as empty when loaded.
    EXPECT_EQ(game.gamePercent, 1);
    EXPECT_EQ(game.p1Data.hasBeam, 0);
    EXPECT_EQ(game.p1Data.hasPellets, 1);
    EXPECT_TRUE(game.p1Data.hasYellow);
    EXPECT_EQ(game.p1Data.playerShield, 100);
    EXPECT_EQ(game.currentLevel, "The Wasteland");
    EXPECT_EQ(game.currentSaveStation, "Game Start");
    EXPECT_EQ(game.getGameKind(), GameKind::Solo);

    // hardMode is still on from the first half, since loadNewGame leaves it alone. That is what
    // makes the next check meaningful: preparing the tutorial does clear it.
    game.loadTutorialGame();
    EXPECT_FALSE(game.hardMode) << "a tutorial after a hard game is not hard";
    EXPECT_EQ(game.currentLevel, "Tutorial");
    EXPECT_EQ(game.currentSaveStation, "Tutorial Start");
    EXPECT_EQ(game.getGameKind(), GameKind::Tutorial);
}

TEST_F(GameSetUp, AMatchArmsBothPlayersAlikeAndStartsAtGameStart1WhateverIsAsked) {
    writeScene("Arena", [&] {
        named(30, "Game Start 1", 1000, 800)->setRotation(45);
        named(30, "Game Start 2", 1200, 800);
        // Asked for by name when the level is loaded below, yet the ships must appear at the two
        // numbered markers instead.
        named(30, "Elsewhere", 3000, 3000);
    });
    game.load2PGameVs(true, 3, "Arena", 777);
    EXPECT_TRUE(game.twoPlayerMode);
    EXPECT_TRUE(game.vsMode);
    EXPECT_FALSE(game.networked);
    EXPECT_EQ(game.randomSeed, 777u);
    EXPECT_EQ(game.matchMinutes, 3);
    EXPECT_EQ(game.matchSeconds, 0);
    EXPECT_DOUBLE_EQ(game.shadowScore, 0.00042);
    for (const _structPlayerData* p : {&game.p1Data, &game.p2Data}) {
        // Four weapons at their upgraded value of 2 add up to 8.
        EXPECT_EQ(p->hasPellets + p->hasBeam + p->hasWave + p->hasHoming, 8);
        EXPECT_TRUE(p->hasShields1 && p->hasShields2 && p->hasMissiles);
        EXPECT_EQ(p->playerMissiles, 5);
    }
    EXPECT_EQ(game.p1Data.playerWeaponColor, 11);
    EXPECT_EQ(game.p2Data.playerWeaponColor, 12);
    EXPECT_EQ(game.getOverlayScene(), "Scenes/Overlay2PComp.ZTScene");

    ASSERT_TRUE(game.loadLevel("Arena", "Elsewhere"));
    EXPECT_DOUBLE_EQ(game.Player->getCenterPositionX(), 1000);
    EXPECT_DOUBLE_EQ(game.Player->getRotation(), 45);
    EXPECT_DOUBLE_EQ(game.Player2->getCenterPositionX(), 1200);
    // The view is moved so that player 1, standing at 1000, appears at 400 across the screen,
    // which takes an offset of -600.
    EXPECT_DOUBLE_EQ(engine.getOffsetX(), 400 - 1000);
    EXPECT_EQ(game::typeOf(*game.Player2), 27);
    ASSERT_TRUE(game.p1Data.PlayerShadow && game.p2Data.PlayerShadow);
    EXPECT_EQ(game.p2Data.PlayerShadow->getParent(), game.Player2);
    EXPECT_EQ(game.p1Data.PlayerShadow->getLayer(), 2);
    EXPECT_EQ(countType(game::kTypeMapMarker), 0) << "matches have no map";
}

TEST_F(GameSetUp, LevelNamesThatReachOutsideTheScenesAreRefused) {
    game.loadNewGame();
    // A level name becomes part of a path, so separators and parent steps are refused before it is
    // used, and the level in play stays the one it was.
    for (const char* bad : {"../Preferences", "Scenes/../../x", "a/b", ".."}) {
        EXPECT_FALSE(game.loadLevel(bad, "Game Start")) << bad;
        EXPECT_EQ(game.currentLevel, "The Wasteland") << bad;
    }
    // Written straight into the field, as a name that did not pass through loadLevel could be.
    // startGame has to refuse it as well, with the "Hit" sound and no running game.
    game.currentLevel = "../../etc/passwd";
    sprite(5, 1, 1);
    game.startGame();
    EXPECT_FALSE(game.gameRunningFlag);
    EXPECT_EQ(sounds(), std::vector<std::string>{"Hit"});
    EXPECT_EQ(app.log.back(), "delegate 1");
}

TEST_F(GameSetUp, TheMapGridCoversTheAreaWithoutTheCellsSeen) {
    struct Case {
        const char* level;
        // An area owns 22 columns by 18 rows of cells, 396 link ids in a row: 1100 to 1495 for the
        // first, 1537 to 1932 for the third. The entry flag is separate and is set when the area
        // is entered. "RaceTrack" shares the numbers of "The Wasteland", so cells seen in one are
        // seen in both.
        int32_t entry, firstId, lastId;
    } cases[] = {
        {"The Wasteland", 71, 1100, 1495}, {"RaceTrack", 71, 1100, 1495},   {"The Factory", 73, 1537, 1932},
        {"Volcano", 72, 1974, 2369},       {"The Ice Caves", 74, 2411, 2806}, {"Forest", 75, 2848, 3243},
    };
    for (const Case& c : cases) {
        game.loadNewGame();
        // The progress table is indexed by link id less 1000, so cell 1100 is flag 100. Marking
        // the first cell as seen should cost exactly one marker.
        game.savedFlags[c.firstId - 1000] = 1;  // the top-left cell was seen
        ASSERT_TRUE(game.loadLevel(c.level, "Game Start"));
        EXPECT_EQ(game.savedFlags[c.entry], 1) << c.level;
        int markers = 0, lowest = 1 << 30, highest = 0;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) {
            if (game::typeOf(*s) != game::kTypeMapMarker) continue;
            ++markers;
            lowest = std::min(lowest, s->getExtra2());
            highest = std::max(highest, s->getExtra2());
        }
        // 396 cells less the one seen leave 395, and the lowest id left is therefore the second
        // cell's.
        EXPECT_EQ(markers, 22 * 18 - 1) << c.level;
        EXPECT_EQ(lowest, c.firstId + 1) << c.level;
        EXPECT_EQ(highest, c.lastId) << c.level;
    }
    const ZTEngineSprite* m = engine.getSpriteWithName("Map marker 21,17");
    ASSERT_NE(m, nullptr);
    // Column 21 and row 17 are the last ones, counted from 0. With 370 between cells this marker
    // stands at 7770 - 2200 = 5570 across and 6290 - 1000 = 5290 down.
    EXPECT_DOUBLE_EQ(m->getCenterPositionX(), 370 * 21 - 2200);
    EXPECT_DOUBLE_EQ(m->getCenterPositionY(), 370 * 17 - 1000);
    EXPECT_EQ(m->getColor(), (ZTColor{1, 0, 0, 1}));

    game.loadNewGame();
    ASSERT_TRUE(game.loadLevel("Tutorial", "Tutorial Start"));
    EXPECT_EQ(countType(game::kTypeMapMarker), 0);
}

TEST_F(GameSetUp, TheShipTypeFollowsTheUpgrades) {
    struct Case {
        bool ship2, ship3;
        int32_t type;
    } cases[] = {{false, false, 27}, {true, false, 159}, {true, true, 160}, {false, true, 160}};
    // The third ship wins over the second, even when the second was never collected. The level has
    // no scene written for it here, so no start marker moves the ship.
    for (const Case& c : cases) {
        game.loadNewGame();
        game.p1Data.hasShip2 = c.ship2;
        game.p1Data.hasShip3 = c.ship3;
        ASSERT_TRUE(game.loadLevel("Nowhere", "Game Start"));
        EXPECT_EQ(game::typeOf(*game.Player), c.type);
        EXPECT_DOUBLE_EQ(game.Player->getPositionX(), 400) << "no marker: the ship stays where it was made";
    }
}

TEST_F(GameSetUp, UsedAndUnusedLinksAreBroughtInLineWithTheProgressTable) {
    writeScene("Links", [&] {
        ZTEngine::SpriteRef enemy = named(100, "Blob", 0, 0, 1201);
        enemy->setSolidState(game::kSolidEnemy);
        enemy->setExtra1(50);
        ZTEngine::SpriteRef pickup = named(game::kTypePickupYellow + 1, "Red", 100, 0, 1202);
        pickup->setSolidState(game::kSolidPickup);
        named(game::kFirstDoorType + 1, "Door", 200, 0, 1203);
        named(game::kTypePickupPellets, "Unused", 300, 0, 1204)->setSolidState(game::kSolidPickup);
        named(game::kTypeSwitch1, "Lever", 400, 0, 1205)->setSolidState(game::kSolidWall);
        named(70, "Plate", 500, 0, 1206)->setColorR(0.5, 0.5, 0.5, 0.4);
        // 900 is too low to be a link id, so this sprite must come through unchanged although it
        // shares its type with the linked plate.
        named(70, "Plain", 600, 0, 900);
        named(70, "FireKey", 0, 0);
        named(70, "MenuKey", 0, 0);
    });
    game.loadNewGame();
    game.setKey("Fire", 49);
    game.setKey("Menu", 53);
    // 1204 is left out on purpose: its pickup is the one that was not collected, and it must stay
    // and gain a sparkle while the linked sprites around it are treated as used.
    for (int32_t id : {1201, 1202, 1203, 1205, 1206}) game.savedFlags[id - 1000] = 1;
    ASSERT_TRUE(game.loadLevel("Links", "Game Start"));
    ZTEngineSprite* enemy = nullptr;
    // Found by type, because a used enemy has its name replaced by a single space and can no
    // longer be looked up by it.
    for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
        if (game::typeOf(*s) == 100) enemy = s;
    ASSERT_NE(enemy, nullptr);
    EXPECT_EQ(enemy->getName(), " ");
    EXPECT_EQ(enemy->getSolidState(), 0);
    EXPECT_EQ(enemy->getExtra1(), 0);
    EXPECT_EQ(scriptOf(enemy), game::kScriptAlreadyUsed);

    // A used door, unlike the used enemy and switch, can still be found by its link id. It is
    // given the script that opens it instead of being emptied out.
    const ZTEngineSprite* door = engine.getSpriteWithExtra2(1203);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(scriptOf(door), game::kScriptDoorOpens);

    // A used switch loses both its name and its link id, which leaves only the type to find it by.
    // Counting them as well shows that there is still just one.
    const ZTEngineSprite* lever = nullptr;
    int levers = 0;
    for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) {
        if (game::typeOf(*s) == game::kTypeSwitch1) {
            lever = s;
            ++levers;
        }
    }
    ASSERT_EQ(levers, 1);
    EXPECT_EQ(lever->getName(), " ");
    EXPECT_EQ(lever->getExtra2(), 0);
    EXPECT_EQ(lever->getSolidState(), game::kSolidWall) << "a used switch stays a wall";

    for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) {
        // Several sprites here have type 70; the alpha of 0.4 picks out the plate. Its colour
        // channels go to 0 while the alpha is kept.
        if (game::typeOf(*s) == 70 && s->getColorAlpha() == 0.4) {
            EXPECT_EQ(s->getColor(), (ZTColor{0, 0, 0, 0.4})) << "black, its alpha kept";
            EXPECT_EQ(s->getSolidState(), 0);
        }
    }
    EXPECT_NE(engine.getSpriteWithName("Plain"), nullptr) << "sprites without a link stay as they are";

    // The unused pickup sparkles, once.
    EXPECT_EQ(countType(game::kTypeSparkle), 1);
    // Runs the same pass again over sprites it has already handled. Without a check for an
    // existing companion, a second sparkle would be added on the same pickup.
    game.levelPreProcessing();
    EXPECT_EQ(countType(game::kTypeSparkle), 1) << "never a second companion";

    EXPECT_NE(engine.getSpriteWithName("key49"), nullptr) << "the fire key label shows the bound key";
    EXPECT_NE(engine.getSpriteWithName("key53"), nullptr);
}

TEST_F(GameSetUp, AUsedHiddenPickupVanishes) {
    game.loadNewGame();
    ZTEngine::SpriteRef pickup = named(game::kTypePickupGreen, "Green", 50, 50, 1300);
    pickup->setSolidState(game::kSolidPickup);
    // The pickup now sits in the hidden list, so the pass has to walk that list too. The reference
    // held in this test keeps the sprite available for the checks below.
    engine.hideSprite(pickup.get());
    game.savedFlags[300] = 1;
    sprite(5, 0, 0);  // the visible list is not empty
    game.levelPreProcessing();
    EXPECT_EQ(scriptOf(pickup.get()), game::kScriptVanish);
    EXPECT_EQ(pickup->getColorAlpha(), 0);
    EXPECT_EQ(pickup->getSolidState(), 0);
}

TEST_F(GameSetUp, EnemiesTargetTheShips) {
    game.loadNewGame();
    // Set by hand because no level is loaded in this test, and the pass can point enemies only at
    // ships that already exist.
    game.Player = sprite(27, 0, 0);
    ZTEngine::SpriteRef enemy = sprite(100, 100, 100);
    enemy->setSolidState(game::kSolidEnemy);
    game.levelPreProcessing();
    EXPECT_EQ(enemy->getTarget(), game.Player);
}

TEST_F(GameSetUp, CustomLevelLinksAreGivenFreshIds) {
    game.loadNewGame();
    // The boss and its start marker are paired through their names. The 5 is not a usable link id,
    // so the two get a new one together.
    named(1, "Boss", 0, 0, 5);
    named(1, "Boss Start", 0, 0, 0);
    named(1, "Taken", 0, 0, 1001);
    ZTEngine::SpriteRef a = named(game::kTypeSwitch1, "Gate lever", 0, 0, 0);
    ZTEngine::SpriteRef b = named(game::kTypeSwitch2, "Gate lever", 0, 0, 0);
    a->setSolidState(game::kSolidWall);
    b->setSolidState(game::kSolidWall);
    // Carries the name of the two switches, which is what ties it to them. Its extra1 starts at 3
    // to show that linking sets it back to 0.
    ZTEngine::SpriteRef door = named(game::kFirstDoorType, "Gate lever", 0, 0, 0);
    door->setExtra1(3);
    // The two sprites differ in type and name and have only the id 2700 in common. When that id is
    // replaced by one below 2500, both must receive the same new one, or the link between them
    // would be lost.
    ZTEngine::SpriteRef far1 = named(40, "Far", 0, 0, 2700);
    ZTEngine::SpriteRef far2 = named(41, "Far too", 0, 0, 2700);
    ZTEngine::SpriteRef pickup = named(game::kTypeStar, "Star", 0, 0, 0);
    pickup->setSolidState(game::kSolidPickup);
    // Two stations with the same name, so the rings made for them have to be numbered 1 and 2 to
    // be told apart.
    named(game::kTypeSaveStation, "Station", 0, 0, 0);
    named(game::kTypeSaveStation, "Station", 0, 0, 0);

    game.customLevelSetUpFlags();
    const ZTEngineSprite* boss = engine.getSpriteWithName("Boss");
    EXPECT_EQ(boss->getExtra2(), 1002) << "1001 is taken";
    EXPECT_EQ(engine.getSpriteWithName("Boss Start")->getExtra2(), 1002);
    EXPECT_GE(a->getExtra2(), 1001);
    EXPECT_EQ(b->getExtra2(), a->getExtra2()) << "switches of one name share one id";
    EXPECT_EQ(door->getExtra2(), a->getExtra2()) << "and so does their door";
    EXPECT_EQ(door->getExtra1(), 0);
    EXPECT_LT(far1->getExtra2(), 2500);
    EXPECT_EQ(far2->getExtra2(), far1->getExtra2()) << "relinked everywhere";
    EXPECT_TRUE(game::isLinkId(pickup->getExtra2()));
    EXPECT_NE(engine.getSpriteWithName("Save station ring 1"), nullptr);
    EXPECT_NE(engine.getSpriteWithName("Save station ring 2"), nullptr);

    // Counts distinct ids of 1000 and above. The boss and its marker share one, as do the two
    // switches and their door, and as do the two far sprites; with the taken 1001 and the star
    // that makes five.
    std::set<int32_t> ids;
    for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
        if (s->getExtra2() >= 1000) ids.insert(s->getExtra2());
    EXPECT_EQ(ids.size(), 5u) << "taken, boss, switches, far, star";
}

TEST_F(GameSetUp, TheFreeIdIsTheLowestUnusedAndStopsAt2199) {
    EXPECT_EQ(game.getFreeExtra2Value(), 1001);
    // Ids 1001 and 1003 are in use, so the gap at 1002 is the answer, not the number after the
    // highest.
    named(1, "a", 0, 0, 1001);
    named(1, "b", 0, 0, 1003);
    EXPECT_EQ(game.getFreeExtra2Value(), 1002);
    // Fills the range to its end. With no gap left the search does not go beyond 2199 and keeps
    // answering with that number.
    for (int32_t id = 1002; id <= 2199; ++id) named(1, "x", 0, 0, id);
    EXPECT_EQ(game.getFreeExtra2Value(), 2199);
}

// ---- Custom levels ----

class CustomLevels : public GameSetUp {
protected:
    // The least these tests need: one colour and one weapon. The shield of 150 differs from the
    // 100 of a new game, so finding 150 in play shows that it came from the level file.
    LevelSettings base() const {
        LevelSettings s;
        s.name = "Test Run";
        s.shieldEnergy = 150;
        s.hasYellow = true;
        s.hasPellets = true;
        return s;
    }
    // Preparing only records which level is wanted; the file is judged and loaded by startGame.
    // The menu page has to be on screen before that, as it is when a player starts from the menus.
    void start(const std::string& file) {
        game.preCustomGameLevel(file, customFolder().string());
        menuPage();
        game.startGame();
    }
    // Writes to the same file name each time, so a test that loops plays the settings of the
    // current round.
    void startWith(const LevelSettings& settings) {
        writeCustom("level.ZarnokMap", settings, [&] { named(30, "Game Start", 900, 700)->setLayer(14); });
        start("level.ZarnokMap");
    }
};

TEST_F(CustomLevels, TheLevelsKeysSetTheShipAndTheClock) {
    struct Case {
        const char* what;
        std::function<void(LevelSettings&)> set;
        std::function<void(GameDelegate&)> check;
    } cases[] = {
        {"Ship Type 2", [](LevelSettings& s) { s.shipType = 2; },
         [](GameDelegate& g) {
             // One number in the file sets two flags: ship type 2 gives both upgrades, and with
             // them ship sprite 160.
             EXPECT_TRUE(g.p1Data.hasShip2 && g.p1Data.hasShip3);
             EXPECT_EQ(game::typeOf(*g.Player), 160);
         }},
        {"no missile launcher", [](LevelSettings& s) { s.missiles = 5, s.missilesMax = 9, s.hasMissiles = false; },
         [](GameDelegate& g) {
             // The file asks for 5 missiles of 9, but without the launcher neither number is taken
             // over. The next case is the same file with the launcher.
             EXPECT_EQ(g.p1Data.playerMissiles, 0);
             EXPECT_EQ(g.playerMissilesMax, 0);
         }},
        {"missile launcher", [](LevelSettings& s) { s.missiles = 5, s.missilesMax = 9, s.hasMissiles = true; },
         [](GameDelegate& g) {
             EXPECT_EQ(g.p1Data.playerMissiles, 5);
             EXPECT_EQ(g.playerMissilesMax, 9);
         }},
        {"no colour, no weapon", [](LevelSettings& s) { s.hasYellow = false, s.hasPellets = false; },
         [](GameDelegate& g) {
             EXPECT_EQ(g.p1Data.playerWeaponColor, 0);
             EXPECT_EQ(g.p1Data.playerWeaponType, 0);
         }},
        {"blue and a super wave", [](LevelSettings& s) { s.hasYellow = s.hasPellets = false, s.hasBlue = s.hasSWave = true; },
         [](GameDelegate& g) {
             // With neither yellow nor pellets, the ship starts with what the level does give:
             // blue is colour 3 and wave is weapon type 3. The super wave is stored as hasWave 2,
             // not in a flag of its own.
             EXPECT_EQ(g.p1Data.playerWeaponColor, 3);
             EXPECT_EQ(g.p1Data.playerWeaponType, 3);
             EXPECT_EQ(g.p1Data.hasWave, 2);
         }},
        {"TimeLimit 125", [](LevelSettings& s) { s.timeLimit = 125; },
         [](GameDelegate& g) {
             // 125 seconds become 2 minutes and 5 seconds. A limit of 0 sets the seconds to -1 in
             // the next case, which keeps it apart from a clock that stands at 0:00.
             EXPECT_EQ(g.matchMinutes, 2);
             EXPECT_EQ(g.matchSeconds, 5);
         }},
        {"TimeLimit 0", [](LevelSettings& s) { s.timeLimit = 0; },
         [](GameDelegate& g) { EXPECT_EQ(g.matchSeconds, -1); }},
        {"Start Rotation", [](LevelSettings& s) { s.startRotation = 90; },
         [](GameDelegate& g) {
             EXPECT_EQ(g.gameTargetRotation, 90);
             EXPECT_LT(g.gameRotation, 1) << "the world turns there from 0";
         }},
        {"Shield Type 1", [](LevelSettings& s) { s.shieldType = 1; },
         [](GameDelegate& g) { EXPECT_TRUE(g.p1Data.hasShields1 && !g.p1Data.hasShields2); }},
    };
    // The cases share one game object, so each start must also undo what the level before it set.
    // hardMode is switched on again every round because starting a custom level has to turn it
    // off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelSettings s = base();
        c.set(s);
        game.hardMode = true;
        startWith(s);
        ASSERT_TRUE(game.gameRunningFlag);
        c.check(game);
        EXPECT_EQ(game.p1Data.playerShield, 150);
        EXPECT_EQ(game.currentLevel, "Test Run");
        EXPECT_EQ(game.currentCustomLevel, "level.ZarnokMap");
        EXPECT_FALSE(game.hardMode);
        EXPECT_DOUBLE_EQ(game.Player->getCenterPositionX(), 900);
        EXPECT_EQ(game.getOverlayScene(), "Scenes/OverlayCustom.ZTScene");
    }
}

TEST_F(CustomLevels, MusicAndLayersComeFromTheFile) {
    LevelSettings s = base();
    // The file stores music as a number, and loading turns it into the name used for the request:
    // 3 gives "Ice Caves".
    s.music = 3;
    writeCustom("music.ZarnokMap", s, [&] {
        named(30, "Game Start", 900, 700)->setLayer(3);
        named(31, "Rock", 0, 0)->setLayer(5);
    });
    start("music.ZarnokMap");
    EXPECT_EQ(game.currentCustomMusic, "Ice Caves");
    bool played = false;
    // Looks through the whole list of requests, because this need not be the last piece of sound
    // asked for while the level starts.
    for (const SoundRequest& r : app.sound.requests) played |= r.kind == SoundRequest::music && r.name == "Ice Caves";
    EXPECT_TRUE(played);
    ASSERT_NE(find("Rock"), nullptr);
    EXPECT_EQ(find("Rock")->getLayer(), 5);
}

TEST_F(CustomLevels, ALevelThatDoesNotReadChangesNothing) {
    testing_support::writeFileBytes((customFolder() / "broken.ZarnokMap").string(), "not a property list");
    // Shield and play time are given values that a successful start would overwrite, so they show
    // whether anything was applied before the file was refused.
    game.p1Data.playerShield = 0;
    game.gameSeconds = 321;
    menuPage();
    const ZTEngineSprite* page = engine.getSpriteList().get();
    // One file that is there but does not parse, one that does not exist, and one whose name steps
    // out of the folder. The outcome has to be the same for the three.
    for (const char* file : {"broken.ZarnokMap", "missing.ZarnokMap", "../level.ZarnokMap"}) {
        game.preCustomGameLevel(file, customFolder().string());
        game.startGame();
        EXPECT_FALSE(game.gameRunningFlag) << file;
        EXPECT_EQ(engine.getSpriteList().get(), page) << "the list stays on screen";
        EXPECT_EQ(game.p1Data.playerShield, 0);
        EXPECT_EQ(game.gameSeconds, 321);
        EXPECT_EQ(sounds().back(), "Hit");
        EXPECT_EQ(app.log.back(), "delegate 1");
    }
}

// Play that cannot start says why on a page of its own, with the way back to its list: a saved
// game in a level the game does not have, a custom level whose scene is cut, one that is gone.
TEST_F(CustomLevels, PlayThatCannotStartSaysWhy) {
    game.savedGamesFolder = (fs::path(app.resources).parent_path() / "saves").string();
    std::vector<uint8_t> scene = sceneBytes([&] { named(30, "Game Start", 900, 700); }, 13);
    scene.resize(scene.size() / 2);  // the settings read, the scene ends inside a record
    ASSERT_TRUE(writeLevelFile((customFolder() / "cut.ZarnokMap").string(), base(), scene));
    ZTEngine::SpriteRef refusal, reason, back;  // the page's sprites, named as the scene names them
    // Plays the part of the menu: asked for the refusal page, it replaces the sprite list with the
    // three sprites that page needs. The game then finds them by name and overwrites those names
    // with its text, so the references are the way to reach them afterwards.
    menu.onGoToMenu = [&](const std::string& name) {
        if (name != "PlayRefused") return;
        engine.killSpriteList(engine.getSpriteList());
        refusal = named(5, "Refusal", 150, 180);
        reason = named(5, "Reason", 150, 214);
        back = named(5, "Back", 150, 522);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* says;
        const char* because;
        // Where the page's way back leads, which depends on how play was started: the solo page
        // for a saved game, the level list for a custom level.
        const char* back;
    };
    const Case cases[] = {
        {"a slot in a missing level",
         [&] {
             game.loadNewGame();
             game.currentLevel = "Nowhere";
             // Any percent but 0 would do. At 0 the slot would count as empty, and loading it
             // would start a new game instead of reaching the missing level.
             game.gamePercent = 5;
             ASSERT_TRUE(game.saveGameToFile(4));
             // Loading accepts the unknown level name; the refusal comes later, from startGame.
             game.loadGameFromFile(4);
         },
         "The saved game is in \"Nowhere\",", "a level this game does not have.", "Solo Mission"},
        {"a custom level cut in its scene", [&] { game.preCustomGameLevel("cut.ZarnokMap", customFolder().string()); },
         "\"cut.ZarnokMap\" is not a readable level file:", "\"ZTScene\": the scene ends inside record 1",
         "Custom Levels"},
        {"a custom level that is gone", [&] { game.preCustomGameLevel("gone.ZarnokMap", customFolder().string()); },
         "\"gone.ZarnokMap\" is not a readable level file:", "it is not there any more", "Custom Levels"},
    };
    for (const Case& c : cases) {
        c.prepare();
        menu.log.clear();
        menuPage();
        game.startGame();
        EXPECT_FALSE(game.gameRunningFlag) << c.what;
        EXPECT_EQ(sounds().back(), "Hit") << c.what;
        EXPECT_EQ(app.log.back(), "delegate 1") << c.what;
        // Also guards the checks after it. The three references keep their sprites from the round
        // before, so this entry is what shows that the page was opened anew for this case.
        ASSERT_EQ(menu.log, std::vector<std::string>{"goToMenu PlayRefused"}) << c.what;
        ASSERT_TRUE(refusal && reason && back) << c.what;
        EXPECT_EQ(refusal->getName(), c.says) << c.what;
        // Searching backwards from position 0 tests for a beginning, so the reason may go on after
        // the words given here.
        EXPECT_EQ(reason->getName().rfind(c.because, 0), 0u) << c.what << ": " << reason->getName();
        EXPECT_EQ(back->getName(), c.back) << c.what;
    }
}

TEST_F(CustomLevels, TheUsersFolderIsSearchedWhenNoFolderIsNamed) {
    // The variable must be set by the time this runs, because a path cannot be built from a null
    // pointer.
    const fs::path user = fs::path(std::getenv("XDG_DATA_HOME")) / "zarnok-prime" / "Custom Levels" / "pack";
    fs::create_directories(user);
    ASSERT_TRUE(writeLevelFile((user / "mine.ZarnokMap").string(), base(), {}));
    // No folder is passed, so the name is looked for below the user's own folder. A subfolder in
    // the name is allowed here, unlike in the names of the game's own levels.
    game.preCustomGameLevel("pack/mine.ZarnokMap");
    menuPage();
    game.startGame();
    EXPECT_TRUE(game.gameRunningFlag);
    EXPECT_EQ(game.currentLevel, "Test Run");
}

TEST_F(CustomLevels, AWinKeepsTheBestTime) {
    const std::string key = prefs::customLevelBestTimeKey("level.ZarnokMap");
    startWith(base());
    game.gameSeconds = 90;
    game.winCustomLevel();
    EXPECT_EQ(preferences.getInt(key), 90);
    EXPECT_EQ(game.Player->getColorAlpha(), 0);
    // A second object reading the same file shows that the win was written to disk at once and not
    // only kept in memory.
    platform::Preferences reread(preferences.path());
    EXPECT_EQ(reread.getInt(key), 90) << "written out";

    game.gameSeconds = 120;
    game.winCustomLevel();
    EXPECT_EQ(preferences.getInt(key), 90) << "a slower win keeps the old best";
    // The best time changes only for a lower one: 90 is stored first, 120 leaves it, 60 replaces
    // it.
    game.gameSeconds = 60;
    game.winCustomLevel();
    EXPECT_EQ(preferences.getInt(key), 60);
}

TEST_F(CustomLevels, TryAgainKeepsThePlayTimeOnlyAfterASaveInTheLevel) {
    // 0 stands for no save in this level and 999 for the custom slot. This test writes no slot
    // file, so the 77 seconds kept in the second round come from memory.
    for (const int32_t slot : {0, 999}) {
        startWith(base());
        game.gameSeconds = 77;
        game.lastSaveFile = slot;
        game.tryAgain();
        EXPECT_TRUE(game.gameRunningFlag);
        EXPECT_EQ(game.gameSeconds, slot == 999 ? 77 : 0) << slot;
    }
}

// A level's own missile capacity, however large, comes back from its save station after a
// death; a slot claiming more than the level and its upgrades can give is held to that.
TEST_F(CustomLevels, TheLevelsCapacityOutlivesASaveAndTryAgain) {
    LevelSettings s = base();
    s.hasMissiles = true;
    s.missiles = 4000;
    s.missilesMax = 5000;
    writeCustom("level.ZarnokMap", s, [&] {
        named(30, "Game Start", 900, 700)->setLayer(14);
        named(game::kTypeSaveStation, "Station", 1200, 700)->setLayer(14);
        // Has a link id, so it counts as an upgrade the player could collect; that raises the
        // capacity accepted from a slot later in this test.
        named(game::kTypePickupMissiles, "Upgrade", 1500, 700, 1200)->setLayer(14);
    });
    start("level.ZarnokMap");
    ASSERT_TRUE(game.gameRunningFlag);
    ASSERT_EQ(game.playerMissilesMax, 5000);
    ZTEngineSprite* station = nullptr;
    // The station may be in either list by now, so both are searched, stopping at the first one
    // found.
    for (const auto& head : {engine.getSpriteList(), engine.getHiddenSpriteList()})
        for (ZTEngineSprite* s = head.get(); s && !station; s = s->getNext().get())
            if (game::typeOf(*s) == game::kTypeSaveStation) station = s;
    ASSERT_NE(station, nullptr);
    // Using the station does two things checked here: it saves into slot 999 and returns the name
    // of the menu page to show.
    EXPECT_EQ(game.useSaveStation(*station), "SaveMenuCustom");
    ASSERT_EQ(game.lastSaveFile, 999);
    game.tryAgain();
    EXPECT_TRUE(game.gameRunningFlag);
    EXPECT_EQ(game.playerMissilesMax, 5000);
    EXPECT_EQ(game.p1Data.playerMissiles, 4000);

    // One linked upgrade in the level: 5005 at most.
    const std::string slot = saved_game::slotPath(game.getSaveFolder(), 999);
    saved_game::SavedGame claimed = *saved_game::readFile(slot);
    // The level gives 5000 and its single linked upgrade adds 5, so the claim of 9000 is brought
    // down to 5005 on loading.
    claimed.playerMissilesMax = 9000;
    ASSERT_TRUE(saved_game::writeFile(slot, claimed));
    game.tryAgain();
    EXPECT_EQ(game.playerMissilesMax, 5005);
}

// ---- Starting play ----

TEST_F(GameSetUp, ThePageTurnAndTheIntroTakeTheirFramesAndNoCatchUpFollows) {
    writeScene("The Wasteland", [&] { named(30, "Game Start", 2000, 1500); });
    testing_support::writeFileBytes((dataFolder() / "Scenes" / "Overlay.ZTScene").string(), "");
    game.loadNewGame();
    menuPage();
    // Drops what setting up has logged, so that the swaps counted below belong to startGame alone.
    app.log.clear();
    const uint32_t startTicks = app.tickCount();
    game.startGame();
    // 20 frames for the page turn and 100 for the intro, drawn inside startGame before it returns.
    // The tick check that follows expects at least one tick for each of them.
    EXPECT_EQ(app.count("swap"), 20 + 100);
    EXPECT_GE(app.tickCount() - startTicks, 120u);
    EXPECT_TRUE(game.gameRunningFlag);
    EXPECT_TRUE(game.respondToEventsFlag);
    // The entry flag of this area, the same 71 that the map grid test lists for it.
    EXPECT_EQ(game.savedFlags[71], 1);
    EXPECT_EQ(engine.getLayerDisplayFlag(10), 0);
    EXPECT_TRUE(engine.getCullSpritesFlag());
    EXPECT_EQ(game.getLastSaveSlot(), 0);

    int pens = 0, papers = 0;
    for (const std::string& s : sounds()) {
        pens += s.rfind("Pen", 0) == 0 ? 1 : 0;
        papers += s.rfind("Paper", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(papers, 1);
    EXPECT_EQ(pens, 8) << "one every nine frames while the radius is below 400";
    bool wasteland = false;
    for (const SoundRequest& r : app.sound.requests) wasteland |= r.kind == SoundRequest::music && r.name == "Wasteland";
    EXPECT_TRUE(wasteland);

    // The animations used up at least 120 ticks inside startGame. If the engine's time were not
    // brought up to date afterwards, the next frame would try to run all of them at once, and this
    // difference would be far above 2.
    const int32_t before = engine.getZTTicks();
    frame(12);
    EXPECT_LE(engine.getZTTicks() - before, 2) << "the animations' time is not caught up";
}

TEST_F(GameSetUp, AQuitDuringTheIntroEndsItAtTheNextFrame) {
    writeScene("The Wasteland", [&] { named(30, "Game Start", 2000, 1500); });
    game.loadNewGame();
    menuPage();
    app.onEvent = [&] {
        // 25 swaps lie past the 20 of the page turn, so the quit arrives during the intro. One
        // more swap is allowed for the frame already under way.
        if (app.count("swap") >= 25) app.quitting = true;
    };
    game.startGame();
    EXPECT_LE(app.count("swap"), 26);
    EXPECT_GE(app.count("swap"), 25);
}

TEST_F(GameSetUp, GetLastSaveSlotIsMinusOneOutsideAGame) {
    game.lastSaveFile = 4;
    EXPECT_EQ(game.getLastSaveSlot(), -1);
    // The slot number does not change between the two calls. Only the running flag decides whether
    // 4 or -1 is reported, which keeps -1 apart from the 0 of a running game without a save.
    game.gameRunningFlag = true;
    EXPECT_EQ(game.getLastSaveSlot(), 4);
}

}  // namespace
}  // namespace game_test
