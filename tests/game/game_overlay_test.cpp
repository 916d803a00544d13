// The heads-up overlay, hints, the pause menu with its map, resuming and leaving play.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "overlay_fixture.h"
#include "net/network_packet.h"
#include "platform/events.h"

namespace game_test {
namespace {

using SpriteRef = ZTEngine::SpriteRef;

// Adds a one-player scene to the rig. A test sets the game's fields first and then calls showHud,
// because the texts and colours are worked out once, at the end of that call.
struct OverlayFixture : OverlayRig {
    OverlayFixture() {
        // An entry is a name, then a tag, then a sprite type. The texts are read back by tag, and
        // the entries with tag 0 are pictures looked up by name. The types given here are what a
        // picture keeps if the game doesn't change it.
        writeScene("Overlay", {{"clock", 400}, {"shield", 102}, {"shield2", 202}, {"missiles", 100},
                               {"missiles2", 200}, {"weapon", 99}, {"weapon2", 299}, {"score", 301}, {"score2", 302},
                               {"MissileIcon", 0, 50}, {"Ship", 0, 27}, {"Shield", 0, 138}, {"Shield2", 0, 138},
                               {"GunColor", 0, 129}});
    }
    // Swapping in an empty list before loading keeps the scene's sprites out of the world's list.
    // The second swap puts the world back and hands the loaded list to the game, and adjustOverlay
    // then needs that list in place. Tests that change state afterwards call adjustOverlay again
    // on the same sprites.
    void showHud() {
        auto world = engine.setSpriteList(nullptr);
        engine.loadSpriteListFromFile(data.file("Scenes/Overlay.ZTScene"));
        game.OverlaySpriteList = engine.setSpriteList(world);
        game.adjustOverlay();
    }
};

TEST(HeadsUp, Clocks) {
    struct Case {
        bool race;
        int32_t minutes, seconds;
        const char* text;
        bool red;
    };
    // The red limit counts the whole time left: 0:10 is red, while 0:11 and 1:10 are not, although
    // 1:10 also has ten in its seconds. A race puts all its time into the seconds, so 0 and 75
    // must read 1:15, and its clock stays uncoloured even at 0:05.
    const Case cases[] = {
        {false, 1, 5, "1:05", false}, {false, 0, 10, "0:10", true}, {false, 1, 10, "1:10", false},
        {false, 0, 11, "0:11", false}, {true, 0, 75, "1:15", false}, {true, 0, 5, "0:05", false},
    };
    for (const Case& c : cases) {
        OverlayFixture f;
        f.game.racingGameFlag = c.race;
        f.game.matchMinutes = c.minutes;
        f.game.matchSeconds = c.seconds;
        f.showHud();
        EXPECT_EQ(f.tagText(400), c.text);
        EXPECT_EQ(OverlayRig::isRed(f.overlayTag(400)), c.red) << c.text;
    }
}

TEST(HeadsUp, ShieldTurnsRedOnlyJustAfterAWarning) {
    struct Case {
        int32_t shield;
        bool firstUpgrade;
        int32_t ticksSinceWarning;
        bool red;
    };
    // Red needs both a low shield and a recent warning. Without the first upgrade 20 counts as low
    // and 30 does not; with it 30 and 49 are low and 50 is not. The warning colours the text up to
    // 39 ticks after it, and at 40 the colour is gone.
    const Case cases[] = {
        {20, false, 0, true}, {20, false, 39, true}, {20, false, 40, false}, {30, false, 0, false},
        {30, true, 0, true},  {49, true, 39, true},  {50, true, 0, false},
    };
    for (const Case& c : cases) {
        OverlayFixture f;
        f.game.p1Data.playerShield = c.shield;
        f.game.p1Data.hasShields1 = c.firstUpgrade;
        // The warning is dated back from the game's present tick, so the age is exact as long as
        // nothing moves the clock before showHud.
        f.game.lastWarningTick = f.game.now() - c.ticksSinceWarning;
        f.showHud();
        EXPECT_EQ(f.tagText(102), std::to_string(c.shield) + "%");
        EXPECT_EQ(OverlayRig::isRed(f.overlayTag(102)), c.red) << c.shield << " " << c.ticksSinceWarning;
        EXPECT_EQ(OverlayRig::isRed(f.overlay("Ship")), c.red);
    }
    OverlayFixture f;  // in a two-player game the ship stays black; player 2's text has its own limit
    f.game.twoPlayerMode = true;
    f.game.p1Data.playerShield = 20;
    // No upgrade is set for player 2 here, yet 49 must be red, whereas the first player's 30
    // without the upgrade was not.
    f.game.p2Data.playerShield = 49;
    f.game.lastWarningTick = f.game.now();
    f.showHud();
    EXPECT_FALSE(OverlayRig::isRed(f.overlay("Ship")));
    EXPECT_TRUE(OverlayRig::isRed(f.overlayTag(202)));
    EXPECT_EQ(f.tagText(202), "49%");
}

TEST(HeadsUp, WeaponTexts) {
    struct Case {
        int32_t color, type, level;
        const char* text;
    };
    // Level 2 puts "s. " before the weapon's word. Colour 0 or type 0 gives a single blank instead
    // of a word. The comparison is exact, so the blank after some of the words is part of what is
    // expected.
    const Case cases[] = {
        {1, 1, 1, "pellets "}, {1, 2, 1, "beam "},     {1, 3, 1, "wave "},     {1, 4, 1, "homing"},
        {2, 1, 2, "s. pellets"}, {2, 2, 2, "s. beam"}, {2, 3, 2, "s. wave"}, {2, 4, 2, "s. homing "},
        {0, 3, 1, " "},        {1, 0, 0, " "},
    };
    for (const Case& c : cases) {
        OverlayFixture f;
        f.game.p1Data.playerWeaponColor = c.color;
        f.game.p1Data.playerWeaponType = c.type;
        // All four weapons get the same level, so the type alone decides which word appears, and
        // the table needs no column for each weapon.
        f.game.p1Data.hasPellets = f.game.p1Data.hasBeam = f.game.p1Data.hasWave = f.game.p1Data.hasHoming = c.level;
        f.showHud();
        EXPECT_EQ(f.tagText(99), c.text);
        // playerWeaponUpgraded is a result here: the test never sets it, and filling the overlay
        // has to derive it from the level of the weapon in use.
        EXPECT_EQ(f.game.p1Data.playerWeaponUpgraded, c.level == 2 && c.type != 0);
    }
}

TEST(HeadsUp, PlayerTwosColumn) {
    OverlayFixture f;
    f.game.twoPlayerMode = true;
    f.game.p1Data.playerScore = 100;
    f.game.p2Data.playerScore = 50;
    f.game.p2Data.playerWeaponType = 2;
    // For player 2 the upgraded flag is given directly instead of through a weapon level, and the
    // "s. " in the text has to follow from it.
    f.game.p2Data.playerWeaponUpgraded = true;
    f.game.p2Data.playerMissiles = 3;
    f.game.p2Data.hasMissiles = true;
    f.game.p2Data.hasShields1 = true;
    f.game.p2Data.playerShield = 150;
    f.showHud();
    EXPECT_EQ(f.tagText(299), "s. beam");
    EXPECT_EQ(f.tagText(200), "3");
    EXPECT_EQ(f.overlayTag(200)->getColorAlpha(), 1);
    // 100 and 50 make 150 in the first score, while the second score still shows player 2's own
    // 50.
    EXPECT_EQ(f.tagText(301), "150");  // co-operative: the sum
    EXPECT_EQ(f.tagText(302), "50");
    EXPECT_EQ(OverlayRig::typeOf(f.overlay("Shield2")), 138);
    EXPECT_EQ(f.overlay("Shield2")->getColorAlpha(), 1);
    // Only the mode changes, and the same sprites are filled again. The first score must fall from
    // 150 back to the player's own 100, so the sum may not be stored in playerScore.
    f.game.vsMode = true;
    f.game.adjustOverlay();
    EXPECT_EQ(f.tagText(301), "100");
}

TEST(HeadsUp, ShieldIconsMissilesAndGunColour) {
    struct Case {
        bool first, second;
        int32_t shield;
        int32_t type;
        bool shown;
    };
    // With both upgrades the icon is 140 up to and including 200 and becomes 139 above that, as
    // 250 shows. It is visible only above 100: at exactly 100 the type is already 140 but the
    // alpha is 0. Without upgrades a shield of 150 shows no icon, and the type stays the scene's
    // 138.
    const Case cases[] = {
        {true, false, 150, 138, true}, {true, true, 150, 140, true}, {true, true, 250, 139, true},
        {true, true, 200, 140, true},  {true, true, 100, 140, false}, {false, false, 150, 138, false},
    };
    for (const Case& c : cases) {
        OverlayFixture f;
        f.game.p1Data.hasShields1 = c.first;
        f.game.p1Data.hasShields2 = c.second;
        f.game.p1Data.playerShield = c.shield;
        f.showHud();
        EXPECT_EQ(OverlayRig::typeOf(f.overlay("Shield")), c.type) << c.shield;
        EXPECT_EQ(f.overlay("Shield")->getColorAlpha(), c.shown ? 1 : 0) << c.shield;
    }

    OverlayFixture f;
    f.game.p1Data.playerMissiles = 4;
    f.game.p1Data.playerWeaponColor = 3;
    f.showHud();
    EXPECT_EQ(f.tagText(100), "4");
    EXPECT_EQ(f.overlayTag(100)->getColorAlpha(), 0);  // no launcher
    EXPECT_EQ(f.overlay("MissileIcon")->getColorAlpha(), 0);
    // Colour 3 gives type 132 and colour 0 below gives 129, which is 129 plus the colour in both
    // cases.
    EXPECT_EQ(OverlayRig::typeOf(f.overlay("GunColor")), 132);
    EXPECT_DOUBLE_EQ(f.overlay("GunColor")->getColorGreen(), 141 / 255.0);
    EXPECT_EQ(OverlayRig::typeOf(f.overlay("Ship")), 27);
    // The second half works on the sprites that the first half already changed. The hidden missile
    // parts must come back, and the gun colour must return from 132 to 129 and be hidden, so
    // adjustOverlay may not count on a freshly loaded scene.
    f.game.p1Data.hasMissiles = true;
    f.game.p1Data.playerWeaponColor = 0;
    f.game.p1Data.hasShip3 = true;
    f.game.adjustOverlay();
    EXPECT_EQ(f.overlayTag(100)->getColorAlpha(), 1);
    EXPECT_EQ(f.overlay("MissileIcon")->getColorAlpha(), 1);
    EXPECT_EQ(f.overlay("GunColor")->getColorAlpha(), 0);
    EXPECT_EQ(OverlayRig::typeOf(f.overlay("GunColor")), 129);
    EXPECT_EQ(OverlayRig::typeOf(f.overlay("Ship")), 160);
}

TEST(HeadsUp, CustomLevelTexts) {
    OverlayRig f;
    f.writeScene("OverlayCustom", {{"CurrentLevel"}, {"CustomInfo"}, {"clock", 401}});
    f.game.customMode = true;
    f.game.currentLevel = "Spiral";
    f.game.customQuestType = 3;
    f.game.playerStars = 2;
    // A negative matchSeconds stands for a level without a time limit. The clock then shows the
    // play time, 65 seconds as "time 1:05". Once a limit is set below, the wording changes to
    // "time left" and the red limit applies.
    f.game.matchSeconds = -1;
    f.game.gameSeconds = 65;
    auto world = f.engine.setSpriteList(nullptr);
    f.engine.loadSpriteListFromFile(f.data.file("Scenes/OverlayCustom.ZTScene"));
    f.game.OverlaySpriteList = f.engine.setSpriteList(world);
    f.game.adjustOverlay();
    // The sprite is found under the level's name, because a text sprite's name is the text it
    // shows. The scene itself holds only the placeholder CurrentLevel.
    EXPECT_NE(f.overlay("Spiral"), nullptr);
    EXPECT_NE(f.overlay("Stars 2/5 "), nullptr);
    EXPECT_EQ(f.tagText(401), "time 1:05");
    f.game.matchMinutes = 0;
    f.game.matchSeconds = 9;
    f.game.adjustOverlay();
    EXPECT_EQ(f.tagText(401), "time left 0:09");
    EXPECT_TRUE(OverlayRig::isRed(f.overlayTag(401)));

    // A name of any length stays on the screen, cut where it would leave it.
    f.game.currentLevel = std::string(150, 'L');
    // After the first pass the title reads Spiral, so the scene is loaded again to have the
    // CurrentLevel placeholder back for the long name.
    world = f.engine.setSpriteList(nullptr);
    f.engine.loadSpriteListFromFile(f.data.file("Scenes/OverlayCustom.ZTScene"));
    f.game.OverlaySpriteList = f.engine.setSpriteList(world);
    f.game.adjustOverlay();
    const ZTEngineSprite* title = nullptr;
    // The title can't be looked up by its full name, since where it is cut depends on the screen's
    // width. The walk finds it by its first letters instead.
    for (const ZTEngineSprite* s = f.game.OverlaySpriteList.get(); s; s = s->getNext().get())
        if (s->getName().starts_with("LLL")) title = s;
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->getName().ends_with("...")) << title->getName();
    // The right edge counts, not only the start: position plus width must not pass the width of
    // the screen.
    EXPECT_LE(title->getPositionX() + title->getSizeX(), f.engine.getSizeX());
}

// Without a time limit the clock counts the play time on screen as it passes, not only when
// something else changes the overlay.
TEST(HeadsUp, ACustomLevelsPlayTimeRunsOnTheOverlay) {
    OverlayRig f;
    f.writeScene("OverlayCustom", {{"CurrentLevel"}, {"CustomInfo"}, {"clock", 401}});
    f.game.customMode = true;
    f.game.customQuestType = 2;
    f.game.matchSeconds = -1;
    f.loadOverlay("OverlayCustom");
    f.game.p1Data.playerShield = f.game.p2Data.playerShield = 100;  // no low-shield warnings
    // The rate fixes how many ticks make a second. At 85 Hz a frame lasts about 11.8 ms, close to
    // the 12 ms steps used below.
    f.engine.setScreenRefreshRate(85);
    f.game.handle();
    f.game.gameSeconds = 58;
    // The running second is made to start at the present tick, so that the first step to 0:59
    // falls a full second later and not at some leftover fraction.
    f.game.lastGameSecondTick = f.engine.getZTTicks();
    f.game.adjustOverlay();
    EXPECT_EQ(f.tagText(401), "time 0:58");
    // 90 frames of 12 ms are 1080 ms, so each round passes one second. The surplus adds up to only
    // 240 ms after three rounds, too little for an extra second. Starting from 0:58 takes the
    // count across the full minute. adjustOverlay isn't called in the loop, so handle alone must
    // refresh the text.
    for (const char* shown : {"time 0:59", "time 1:00", "time 1:01"}) {
        for (int frame = 0; frame < 90; ++frame) {  // a little over a second at 85 Hz
            f.clock.ms += 12;
            f.game.handle();
        }
        EXPECT_EQ(f.tagText(401), shown);
    }
}

// ---- Hints ----

TEST(Hints, TheFirstRuleThatAppliesSetsTheLines) {
    // The numbers in set are the indexes of savedFlags to switch on, and stars is the star count
    // that goes with them. The five lines are compared with the texts under tags 1 to 5.
    struct Case {
        const char* what;
        std::vector<int32_t> set;
        int32_t stars;
        std::array<const char*, 5> lines;
    };
    // These flags get a case past the rules that answer early in the game. With only 23 set, the
    // first-boss hint comes up before anything later is looked at.
    const std::vector<int32_t> early = {23, 51, 2};
    // The list is taken by value, so it can be extended and returned without touching the table's
    // own lists.
    auto with = [&](std::vector<int32_t> more) {
        more.insert(more.end(), early.begin(), early.end());
        return more;
    };
    // The order of the rules is what is tested, so neighbouring cases differ by little: flag 73
    // added to flag 1 turns the general missile hint into the Factory one, and with equal flags a
    // tenth star turns the end-zone hint into the default. Blanks at the start or end of a line
    // are part of the comparison.
    const Case cases[] = {
        {"nothing seen", {}, 0,
         {"Sometimes your path is blocked by", "forcefields. Try to find switches", "to deactivate them to move on.", "", ""}},
        {"no first boss; rule 4 never gets its turn", {23}, 0,
         {"Try to get to the first boss. Maybe", "it will guard something the will help", "you to move on to new areas.",
          "Bosses can be quite dangerous, so be", "sure to save before you fight them."}},
        {"volcano without the heat shield", with({72}), 0,
         {"Sometimes you will be forced to go", "through dangerous areas to get where", "you want to.",
          "Careful maneuvering and full shields", "will get you far."}},
        {"missiles before the factory", with({1}), 0,
         {"With the missiles you can blast your", "way into many new areas. Switches", "for forcefields are another",
          "thing to be on the lookout", "for."}},
        {"missiles in the factory", with({1, 73}), 0,
         {"With the missiles you can blast your", "way into many new areas. Even in the",
          "Factory there seemed to be some walls", "that looked like they could be destroyed",
          "with a couple of missiles."}},
        {"the blue gun", with({53, 54, 3}), 0,
         {"With your new blue gun you will be ", "able to enter the Ice Caves through ",
          "the Factory. Be careful and look out ", "for traps in the icy maze!", " "}},
        {"stars for the end zone", with({53, 54, 55, 56, 76}), 9,
         {"To open the gates in the end zone", "you'll have to find all the stars", "that are hidden in the areas.",
          "Perhaps the color of the gates has", "something to do with the areas?"}},
        {"all stars: the default", with({53, 54, 55, 56, 76}), 10,
         {" ", " ", "         No hints at this point", " ", " "}},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps the flags of one case from reaching the next, where an
        // earlier rule could answer in place of the one meant.
        OverlayRig f;
        f.writeScene("HintMessage", {{"Hint Line 1", 1}, {"Hint Line 2", 2}, {"Hint Line 3", 3}, {"Hint Line 4", 4},
                                     {"Hint Line 5", 5}});
        auto world = f.engine.setSpriteList(nullptr);
        f.engine.loadSpriteListFromFile(f.data.file("Scenes/HintMessage.ZTScene"));
        f.game.OverlaySpriteList = f.engine.setSpriteList(world);
        for (int32_t n : c.set) f.game.savedFlags[static_cast<size_t>(n)] = 1;
        f.game.playerStars = c.stars;
        f.game.loadHintMessage();
        // Lines count from 0 in the table and tags from 1 in the scene. All five are checked, so a
        // short hint also has to clear the lines it doesn't use.
        for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(f.tagText(i + 1), c.lines[static_cast<size_t>(i)]) << c.what << " line " << i + 1;
    }
}

// ---- Pause menu and its map ----

struct PauseFixture : OverlayRig {
    // The map's corner in the scene, from which the tests work out what they expect: corner, plus
    // the level's offset, plus 0.02637 times the world coordinate. In the Wasteland, with offset
    // 73, world x 1000 lands at 100 + 73 + 26.37 = 199.37.
    static constexpr double kMapX = 100, kMapY = 100;
    PauseFixture() {
        // After the type come position and size. The overview pieces stand at different heights,
        // so a marker's y tells which piece it was put on. The map's 200 by 150 serves only as a
        // start, since the game has to give it the size of the picture it selects.
        std::vector<Spr> pause = {
            {"Map", 0, 1, kMapX, kMapY, 200, 150},  {"PlayerMarker1", 0, 2},  {"PlayerMarker2", 0, 3, 500, 500},
            {"TargetMarker1", 0, 4},                {"TargetMarker2", 0, 5},  {"no map", 0, 0, 300, 300},
            {"MiniWasteland", 0, 6, 600, 100},      {"MiniVolcano", 0, 7, 600, 140},
            {"MiniFactory", 0, 8, 600, 180},        {"MiniIceCaves", 0, 9, 600, 220},
            {"MiniForest", 0, 10, 600, 260},        {"MiniEndZone", 0, 11, 600, 300},
            {"Gate1", 0, 12},                       {"Yellow", 0, 13, 50, 400}, {"Red", 0, 14, 80, 400},
            {"Pellets", 0, 15, 50, 450},            {"Wave", 0, 16, 80, 450}, {"Select1", 0, 17}, {"Select2", 0, 18},
            {"Stars"}, {"Star", 0, 19}, {"Hint"},
        };
        // The solo and custom pause menus get the same content, so any difference between them in
        // a test comes from the game's mode.
        writeScene("PauseMenu", pause);
        writeScene("PauseMenuCustom", pause);
        writeScene("PauseMenu2P", {{"Map", 0, 1}});
        // Pausing also adds the heads-up display to the menu, so the scenes it may load for the
        // different modes have to exist as well.
        writeScene("Overlay", {{"shield", 102}});
        writeScene("OverlayCustom", {{"shield", 102}});
        writeScene("OverlayRace", {{"clock", 400}});
        // The expected marker positions take (1000, 2000) to be the ship's centre, so changing it
        // here means changing them too.
        addShip(1000, 2000);
    }
    struct Point {
        double x, y;
    };
    // A name that isn't in the overlay gives (-1, -1), so a missing sprite shows up as a wrong
    // position in the comparison and not as a crash.
    Point centre(const std::string& name) {
        ZTEngineSprite* s = overlay(name);
        return s ? Point{s->getCenterPositionX(), s->getCenterPositionY()} : Point{-1, -1};
    }
};

TEST(PauseMap, OriginAndMapTypeByLevel) {
    struct Case {
        const char* level;
        double dx, dy;
        int32_t type;
        const char* piece;
    };
    // Each row gives the offset of the area's grid from the map's corner, the type of the map
    // picture and the overview piece that marks the area. The track and the tutorial have no piece
    // of their own and are marked on the Wasteland's and the End Zone's.
    const Case cases[] = {
        {"The Wasteland", 73, 26, 235, "MiniWasteland"}, {"The Factory", 63, 24, 236, "MiniFactory"},
        {"The Volcano", 58, 39, 237, "MiniVolcano"},     {"The Ice Caves", 50, 37, 238, "MiniIceCaves"},
        {"The Forest", 76, 15, 239, "MiniForest"},       {"The End Zone", 0, 0, 231, "MiniEndZone"},
        {"RaceTrack", 0, 0, 230, "MiniWasteland"},       {"Tutorial", 0, 0, 232, "MiniEndZone"},
    };
    for (const Case& c : cases) {
        PauseFixture f;
        f.game.currentLevel = c.level;
        f.game.pause();
        const auto ship = f.centre("PlayerMarker1");
        // For the Forest this is 100 + 76 + 26.37 = 202.37 across and, on the next line, 100 + 15
        // + 52.74 = 167.74 down.
        EXPECT_NEAR(ship.x, PauseFixture::kMapX + c.dx + 0.02637 * 1000, 1e-9) << c.level;
        EXPECT_NEAR(ship.y, PauseFixture::kMapY + c.dy + 0.02637 * 2000, 1e-9) << c.level;
        ZTEngineSprite* map = f.overlay("Map");
        EXPECT_EQ(OverlayRig::typeOf(map), c.type) << c.level;
        EXPECT_EQ(map->getColorAlpha(), 1);
        // The picture at its type's size, round the middle of the area's grid of map cells.
        EXPECT_EQ(map->getSizeX(), map->getMasterSprite()->getSizeX()) << c.level;
        // World point (1685, 2145) has to lie under the middle of the picture, whatever the
        // picture's size. The Wasteland's centre is therefore 100 + 73 + 44.43, about 217.43.
        EXPECT_NEAR(map->getCenterPositionX(), PauseFixture::kMapX + c.dx + 0.02637 * 1685, 1e-9) << c.level;
        EXPECT_NEAR(map->getCenterPositionY(), PauseFixture::kMapY + c.dy + 0.02637 * 2145, 1e-9) << c.level;
        // The area marker must sit exactly on its piece of the overview, so these two are compared
        // without a tolerance.
        const auto here = f.centre("PlayerMarker2"), piece = f.centre(c.piece);
        EXPECT_EQ(here.x, piece.x) << c.level;
        EXPECT_EQ(here.y, piece.y) << c.level;
    }
}

TEST(PauseMap, GoalFollowsTheProgressTable) {
    PauseFixture f;
    f.game.currentLevel = "The Forest";
    // These two flags select a goal in the Forest. The player is in that area, so both the
    // detailed map and the overview have to mark it.
    f.game.savedFlags[51] = f.game.savedFlags[55] = 1;
    f.game.pause();
    const auto goal = f.centre("TargetMarker1");
    // The goal is at world (5060, -333), which gives 100 + 76 + 133.43 = 309.43 across and 100 +
    // 15 - 8.78 = 106.22 down. The negative coordinate puts it above the grid's origin, and it
    // must not be clamped.
    EXPECT_NEAR(goal.x, PauseFixture::kMapX + 76 + 0.02637 * 5060, 1e-9);
    EXPECT_NEAR(goal.y, PauseFixture::kMapY + 15 + 0.02637 * -333, 1e-9);
    EXPECT_EQ(f.overlay("TargetMarker1")->getColorAlpha(), 1);
    EXPECT_EQ(f.centre("TargetMarker2").y, f.centre("MiniForest").y);

    PauseFixture elsewhere;  // the goal lies in another area: only the overview marks it
    elsewhere.game.currentLevel = "The Factory";
    elsewhere.game.savedFlags[51] = elsewhere.game.savedFlags[55] = 1;
    elsewhere.game.pause();
    EXPECT_EQ(elsewhere.overlay("TargetMarker1")->getColorAlpha(), 0);

    PauseFixture end;
    end.game.currentLevel = "The End Zone";
    // Flag 63 moves the goal on to the End Zone. Although the player is already there, the
    // detailed map shows no target, and only the overview marks the area.
    end.game.savedFlags[51] = end.game.savedFlags[55] = end.game.savedFlags[63] = 1;
    end.game.pause();
    EXPECT_EQ(end.overlay("TargetMarker1")->getColorAlpha(), 0);
    EXPECT_EQ(end.centre("TargetMarker2").y, end.centre("MiniEndZone").y);
}

TEST(PauseMap, NoMapInCustomLevelsAndEarlyInARace) {
    struct Case {
        bool custom, race;
        int32_t seconds;
        bool map;
        const char* level;
    };
    // A race has its map from second 40 on, so 39 and 40 lie on either side of the limit. The
    // tutorial stands for an ordinary level, which has its map at second 0.
    for (const Case c : {Case{true, false, 0, false, "Spiral"}, Case{false, true, 39, false, "RaceTrack"},
                         Case{false, true, 40, true, "RaceTrack"}, Case{false, false, 0, true, "Tutorial"}}) {
        SCOPED_TRACE(c.level);
        PauseFixture f;
        f.game.customMode = c.custom;
        f.game.racingGameFlag = c.race;
        f.game.matchSeconds = c.seconds;
        f.game.currentLevel = c.level;
        f.game.pause();
        EXPECT_EQ(f.overlay("Map")->getColorAlpha(), c.map ? 1 : 0);
        EXPECT_EQ(f.overlay("PlayerMarker2")->getColorAlpha(), c.map ? 1 : 0);
        // The "no map" notice is present in both cases and is only moved between layers, 8 when it
        // is needed and 3 when there is a map.
        EXPECT_EQ(f.overlay("no map")->getLayer(), c.map ? 3 : 8);
        // Without a map the ship's marker is pushed 2000 to the right, to 100 + 2000 + 26.37 =
        // 2126.37, while the map sprite itself keeps its place and is only made transparent.
        const double expectX = PauseFixture::kMapX + (c.map ? 0 : 2000) + 0.02637 * 1000;
        if (!c.map) {
            EXPECT_EQ(f.overlay("Map")->getPositionX(), PauseFixture::kMapX) << "an unused map stays where the scene put it";
        }
        EXPECT_NEAR(f.centre("PlayerMarker1").x, expectX, 1e-9);
        // The hint button goes away in custom levels only. A race without a map still keeps it.
        EXPECT_EQ(f.overlay("Hint") == nullptr, c.custom);
        EXPECT_EQ(f.overlayOfType(250).size(), 0u);
    }
    PauseFixture track;  // the scene puts the area marker on the map's corner
    // This scene has no overview pieces, so the area marker has none to move to and stays on the
    // map's corner. The same level has its map in the 40-second case above, where the pieces
    // exist.
    track.writeScene("PauseMenu", {{"Map", 0, 1, 100, 100}, {"PlayerMarker2", 0, 3, 100, 100}, {"no map"}});
    track.game.currentLevel = "RaceTrack";
    track.game.pause();
    EXPECT_EQ(track.overlay("Map")->getColorAlpha(), 0);
    EXPECT_EQ(track.overlay("no map")->getLayer(), 8);
}

TEST(PauseMap, IconsOfUnseenMarkersDoorsAndStations) {
    PauseFixture f;
    f.game.currentLevel = "The End Zone";  // no offset
    // The expected icon positions are worked out from the centre, which lies 10 to the right of
    // and below the corner given here.
    SpriteRef marker = f.engine.newSprite(251, 990, 1990);  // centre (1000, 2000)
    SpriteRef hiddenMarker = f.engine.newSprite(251, 1990, 1990);
    f.engine.hideSprite(hiddenMarker.get());
    SpriteRef door = f.engine.newSprite(58, 490, 490);
    // The door is 100 long and 20 wide. Only the length is carried over to its icon, whose
    // thickness is fixed.
    door->setSizeX(20, 100);
    door->setRotation(30);
    door->setColorR(1, 0, 0, 0.5);
    // This door lies on layer 10 and must get no icon, which is why just one icon of type 165 is
    // expected below.
    SpriteRef highDoor = f.engine.newSprite(59, 0, 0);
    highDoor->setLayer(10);
    SpriteRef station = f.engine.newSprite(162, 2990, 2990);
    // Solid state 4 gives the station an icon, while the other one with state 0 gets none.
    station->setSolidState(4);
    SpriteRef usedStation = f.engine.newSprite(162, 0, 0);
    usedStation->setSolidState(0);
    f.game.pause();

    const auto markers = f.overlayOfType(250);
    ASSERT_EQ(markers.size(), 2u);
    bool sawWorld = false;
    for (ZTEngineSprite* m : markers) {
        EXPECT_EQ(m->getLayer(), 7);
        // The icons may come in any order, so the one for the world marker is picked out by its x,
        // 100 + 26.37 = 126.37. Its y is one point above the plain map position: 100 + 52.74 - 1 =
        // 151.74.
        if (std::abs(m->getCenterPositionX() - (100 + 0.02637 * 1000)) < 1e-9) {
            sawWorld = true;
            EXPECT_NEAR(m->getCenterPositionY(), 100 + 0.02637 * 2000 - 1, 1e-9);
        }
    }
    EXPECT_TRUE(sawWorld);
    const auto doors = f.overlayOfType(165);
    ASSERT_EQ(doors.size(), 1u);
    // 3 + 0.02637 * 100 comes to 5.637.
    EXPECT_NEAR(doors[0]->getSizeX(), 3 + 0.02637 * 100, 1e-9);  // as long as the door on the map, and a little
    EXPECT_EQ(doors[0]->getSizeY(), 3);
    // The icon's long side runs along x and the door's along y, so a quarter turn is added to the
    // door's own 30 degrees.
    EXPECT_EQ(doors[0]->getRotation(), 120);
    EXPECT_EQ(doors[0]->getLayer(), 6);
    EXPECT_TRUE(OverlayRig::isRed(doors[0]));
    // The centre is read from the door and not written as a number, because the door was resized
    // after it was placed.
    EXPECT_NEAR(doors[0]->getCenterPositionX(), 100 + 0.02637 * door->getCenterPositionX(), 1e-9);
    const auto stations = f.overlayOfType(146);
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0]->getSizeX(), 10);
    EXPECT_NEAR(stations[0]->getCenterPositionX(), 100 + 0.02637 * 3000, 1e-9);
    EXPECT_EQ(stations[0]->getColorGreen(), 0.9);
}

TEST(PauseMenu, WeaponSelectorsStarsAndHandOver) {
    PauseFixture f;
    f.game.currentLevel = "The Wasteland";
    // Yellow and the wave weapon are all the player is given, and the menu must drop the icons of
    // what isn't owned. The selectors have to follow colour 1 to Yellow and type 3 to Wave.
    f.game.p1Data.hasYellow = true;
    f.game.p1Data.playerWeaponColor = 1;
    f.game.p1Data.hasWave = 2;
    f.game.p1Data.playerWeaponType = 3;
    f.game.savedFlags[71] = 1;  // the Wasteland has been entered; the others not
    f.game.pause();
    EXPECT_EQ(f.overlay("Red"), nullptr);
    EXPECT_EQ(f.overlay("Pellets"), nullptr);
    // Level 2 replaces the scene's type 16 by 279, so an upgraded weapon has its own picture in
    // the menu.
    EXPECT_EQ(OverlayRig::typeOf(f.overlay("Wave")), 279);
    EXPECT_EQ(f.centre("Select1").x, f.centre("Yellow").x);
    EXPECT_EQ(f.centre("Select2").y, f.centre("Wave").y);
    EXPECT_EQ(f.overlay("Star"), nullptr);
    EXPECT_EQ(f.overlay("MiniWasteland")->getColorAlpha(), 1);
    EXPECT_EQ(f.overlay("MiniVolcano")->getColorAlpha(), 0);
    EXPECT_NE(f.overlayTag(102), nullptr);  // the heads-up display joins the pause scene
    EXPECT_EQ(f.sounds(), std::vector<std::string>{"Menu"});
    EXPECT_TRUE(f.logged(f.app.log, "delegate 1"));
    EXPECT_TRUE(f.logged(f.menu.log, "setKeysHeldFlag"));
    EXPECT_EQ(f.game.pausedTime, 5000u);
    // The two negations come down to this: the engine must not find Map, although the overlay has
    // it. Pausing builds the menu in a list of its own and has to put the world's list back
    // afterwards.
    EXPECT_NE(f.engine.getSpriteWithName("Map") == nullptr, false);  // the world list is back
}

// ---- Resume ----

TEST(Resume, RefusedAfterAGameOverAndAtTheMatchsEnd) {
    struct Case {
        bool twoPlayer;
        double alpha;
        int32_t minutes, seconds;
        bool resumes;
    };
    // In a solo game only the ship's alpha decides, so a clock at 0:00 doesn't matter. With two
    // players a half-transparent ship may resume at 1:00 but not at 0:00, and an alpha of 0.99
    // refuses even with 2:00 left.
    const Case cases[] = {
        {false, 1, 0, 0, true},    {false, 0, 3, 0, false},  // a solo game over
        {true, 0.5, 1, 0, true},   // a respawning ship at a whole minute
        {true, 0.5, 0, 0, false},  {true, 0.99, 2, 0, false},  // the match-over mark
    };
    for (const Case& c : cases) {
        PauseFixture f;
        f.game.twoPlayerMode = c.twoPlayer;
        f.game.Player->setColorR(1, 1, 1, c.alpha);
        f.game.matchMinutes = c.minutes;
        f.game.matchSeconds = c.seconds;
        f.game.currentLevel = "The Wasteland";
        f.game.pause();
        // Pausing has already written to the log and asked for the Menu sound. Without clearing
        // both, the checks below would see the pause's entries as well as those of resume.
        f.app.log.clear();
        f.sound.requests.clear();
        f.game.resume();
        EXPECT_EQ(f.logged(f.app.log, "delegate 2"), c.resumes) << c.alpha << " " << c.minutes;
        EXPECT_EQ(f.sounds(), std::vector<std::string>{c.resumes ? "Menu" : "Hit"});
        EXPECT_EQ(f.overlay("Map") == nullptr, c.resumes);  // a refusal leaves the menu up
    }
}

TEST(Resume, TheWorldGoesOnWithoutACatchUpBurst) {
    PauseFixture f;
    f.game.currentLevel = "The Wasteland";
    // One frame runs before the tick count is read, so the comparison starts from an engine that
    // is already going.
    f.engine.spriteHandelingTimerFire();
    const double before = f.engine.getZTTicksInternal();
    f.game.pause();
    // Ten seconds at 85 ticks a second are the 850 ticks that must not be made up for. The frame
    // fired while paused and the one after resuming may add a few, which the limit of 5 allows.
    f.clock.ms += 10000;
    f.engine.spriteHandelingTimerFire();  // the menu's frames while paused
    f.game.resume();
    f.engine.spriteHandelingTimerFire();
    EXPECT_LE(f.engine.getZTTicksInternal() - before, 5);  // not the 850 ticks of the pause
}

// ---- Network games, leaving play and in-game scenes ----

TEST(Pause, NetworkEventsNeverFromInsideAReceive) {
    // While a packet is being received, pause and resume may not send their events, but the menu
    // still has to be set up for a network pause. Both runs therefore expect setUpNetworkPause,
    // and only the number of packets differs.
    for (const bool recving : {false, true}) {
        PauseFixture f;
        f.app.net = &f.session;
        f.writeScene("KVRPauseMenu", {{"Back"}});
        f.writeScene("Overlay2PCoopNet", {{"shield", 102}});
        f.game.networked = f.game.twoPlayerMode = true;
        f.session.recving = recving;
        f.game.pause();
        f.game.resume();
        EXPECT_TRUE(f.logged(f.menu.log, "setUpNetworkPause"));
        // This has to be an assertion that ends the test, since the lines below index the first
        // two packets.
        ASSERT_EQ(f.session.sent.size(), recving ? 0u : 2u);
        if (!recving) {
            // The sent bytes are read back through the packet class itself, so kind and timestamp
            // are checked as a receiver would get them. The packet takes its bytes as a shared
            // constant vector, hence the copy.
            const auto pause = NetworkPacket::initWithPacket(std::make_shared<const std::vector<uint8_t>>(f.session.sent[0]));
            const auto resume = NetworkPacket::initWithPacket(std::make_shared<const std::vector<uint8_t>>(f.session.sent[1]));
            EXPECT_EQ(pause->getUserEventKind(), kUserEventPause);
            EXPECT_EQ(resume->getUserEventKind(), kUserEventResume);
            EXPECT_EQ(pause->getUserEventTimestamp(), 5000u);
        }
    }
}

TEST(Pause, NothingIsSentOutsideNetworkGames) {
    PauseFixture f;
    f.app.net = &f.session;  // a session open for the lobby, the game a local one
    f.game.currentLevel = "The Wasteland";
    f.game.pause();
    f.game.resume();
    EXPECT_TRUE(f.session.sent.empty());
    EXPECT_FALSE(f.logged(f.menu.log, "setUpNetworkPause"));
}

TEST(ExitGame, WhatBecomesOfTheNetwork) {
    struct Case {
        const char* scene;
        bool recving;
        const char* expect;  // nullptr: the session is left alone
    };
    // Going back to the lobby's list or chat opens the session for hosting again, the setup and
    // result pages keep it as it is, and the main menu ends it. During a receive even the main
    // menu leaves it alone.
    const Case cases[] = {
        {"KVRNetLobby_List", false, "hostAgain"}, {"KVRNetLobby_Chat", false, "hostAgain"},
        {"KVRNetSetup", false, nullptr},          {"KVRAftermathComp", false, nullptr},
        {"KVRAftermathCoopHighscore", false, nullptr}, {"MainMenu", false, "stopNetworking"},
        {"MainMenu", true, nullptr},
    };
    for (const Case& c : cases) {
        OverlayRig f;
        f.app.net = &f.session;
        f.session.recving = c.recving;
        f.game.networked = f.game.twoPlayerMode = true;
        f.game.exitGameTo(c.scene);
        // The pointer is tested first because a std::string can't be made from nullptr, which
        // marks the cases that expect no action.
        EXPECT_EQ(f.logged(f.app.log, "host"), c.expect && std::string(c.expect) == "hostAgain") << c.scene;
        EXPECT_EQ(f.logged(f.app.log, "stopNetworking"), c.expect && std::string(c.expect) == "stopNetworking") << c.scene;
        EXPECT_TRUE(f.session.sent.empty());
        EXPECT_TRUE(f.logged(f.menu.log, std::string("goToMenu ") + c.scene));
        EXPECT_FALSE(f.game.gameRunningFlag);
    }
    OverlayRig solo;  // outside network games nothing reaches the network
    solo.app.net = &solo.session;
    solo.game.exitGameTo("MainMenu");
    EXPECT_FALSE(solo.logged(solo.app.log, "stopNetworking"));
    const auto& asked = solo.app.sound.requests;
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const SoundRequest& r) {
        return r.kind == SoundRequest::music && r.name == "Menu";
    })) << "the menu music";
}

TEST(ExitGame, ACustomLevelGoesBackToItsListWithoutUnlocks) {
    OverlayRig f;
    f.game.customMode = true;
    f.game.lastSaveFile = 999;
    // These flags are set so that the check for unlockBestiary entries means something: leaving a
    // custom level must not act on progress that is there.
    f.game.savedFlags[50] = f.game.savedFlags[56] = 1;
    // The timer does nothing when it fires. It is there so that leaving play has one to cancel,
    // and both the app's timer list and the stored id must be cleared.
    f.game.monsterTimer = f.app.addRepeatingTimer(1, [] {});
    f.menu.muteMusic = true;
    // The main menu is asked for, but a custom level has to lead to its own list instead.
    f.game.exitGameTo("MainMenu");
    EXPECT_TRUE(f.logged(f.menu.log, "goToMenu PlayCustomMenu"));
    EXPECT_EQ(f.game.lastSaveFile, 0);
    // rfind with position 0 matches only at the start of the entry, so this tests the prefix
    // whatever follows it.
    for (const std::string& entry : f.menu.log) EXPECT_NE(entry.rfind("unlockBestiary", 0), 0u) << entry;
    EXPECT_TRUE(f.app.timers.empty());
    EXPECT_EQ(f.game.monsterTimer, 0u);
    EXPECT_EQ(f.game.OverlaySpriteList, nullptr);
    for (const SoundRequest& r : f.sound.requests) EXPECT_NE(r.kind, SoundRequest::music);
}

TEST(InGameScene, UpgradeOnlyWithAnOpaqueShipOffTheSilentList) {
    struct Case {
        const char* scene;
        double alpha;
        bool upgrade;
    };
    // The upgrade sound needs both an opaque ship and a scene outside the silent list. The second
    // row fails on the alpha alone, and the rows after it on the scene alone.
    const Case cases[] = {
        {"UpgradeMessage", 1, true}, {"UpgradeMessage", 0.5, false}, {"SaveMenu", 1, false},
        {"HintMessage", 1, false},   {"BossWarningMenu", 1, false},  {"InGameOptionsMenu", 1, false},
    };
    for (const Case& c : cases) {
        OverlayRig f;
        f.writeScene("Overlay", {{"shield", 102}});
        f.writeScene(c.scene, {{"GameTime"}, {"FireKey", 77}, {"Back"}});
        f.addShip(0, 0, c.alpha);
        // 3725 seconds are 3600 + 2 * 60 + 5, shown as 1:02:05 with the minutes filled up to two
        // digits.
        f.game.gameSeconds = 3725;
        f.game.p1Inputs.fireKey = 49;
        f.game.goToMenu(c.scene);
        // The whole list is compared, so the order counts: the menu sound comes first and the
        // upgrade sound after it.
        std::vector<std::string> expected = {"Menu"};
        if (c.upgrade) expected.push_back("Upgrade");
        EXPECT_EQ(f.sounds(), expected) << c.scene << " " << c.alpha;
        EXPECT_EQ(f.logged(f.menu.log, "setUpGameList"), std::string(c.scene) == "SaveMenu");
        EXPECT_NE(f.overlay("time 1:02:05"), nullptr) << c.scene;
        EXPECT_EQ(f.tagText(77), "key49");
        EXPECT_NE(f.overlayTag(102), nullptr);
        EXPECT_TRUE(f.game.menuKeyHeld);
        EXPECT_TRUE(f.logged(f.app.log, "delegate 1"));
        EXPECT_EQ(f.engine.getSpriteList(), f.game.Player);  // the world list is back in the engine
    }
}

TEST(InGameScene, NetworkGamesKeepTheSynchronisedCounter) {
    for (const bool networked : {false, true}) {
        OverlayRig f;
        f.engine.resetSynchronizedCounter(true, 1234);
        const SpriteRef made = f.engine.newSynchronizedSprite(1, 0, 0, 1);
        // The second sprite's id marks how far the synchronised count has come before the scene is
        // opened.
        const uint32_t next = f.engine.newSynchronizedSprite(1, 0, 0, 1)->getUniqueID();
        f.game.networked = networked;
        f.game.goToMenu("RaceInfoMessage");
        f.engine.enableSynchronizedCounter();
        const uint32_t after = f.engine.newSynchronizedSprite(1, 0, 0, 1)->getUniqueID();
        // In a network game the count must go on past the earlier id, since the other side relies
        // on the same numbering. In a local game the new id must not be higher than the earlier
        // one.
        EXPECT_EQ(after > next, networked) << networked;
        EXPECT_TRUE(made);
    }
}

TEST(InGameScene, TheOptionsGreyTheButtonsAtTheirLimits) {
    OverlayRig f;
    f.writeScene("InGameOptionsMenu", {{"MusicPlus"}, {"MusicMinus"}, {"SoundPlus"}, {"SoundMinus"},
                                       {"TurnPlus"}, {"TurnMinus"}, {"AccPlus"}, {"AccMinus"}});
    // Music stands at its upper limit, sound and turning at their lower ones, and acceleration
    // between its limits. This covers a greyed plus, two greyed minuses and a pair in which
    // neither is grey.
    f.app.sound.setMusicVolume(250);
    f.app.sound.setSoundVolume(0);
    f.game.setTurnSensitivity(0.1);
    f.game.setAccSensitivity(0.5);
    f.game.goToMenu("InGameOptionsMenu");
    const std::pair<const char*, bool> expected[] = {
        {"MusicPlus", true}, {"MusicMinus", false}, {"SoundPlus", false}, {"SoundMinus", true},
        {"TurnPlus", false}, {"TurnMinus", true},   {"AccPlus", false},   {"AccMinus", false},
    };
    for (const auto& [name, grey] : expected) {
        ZTEngineSprite* s = f.overlay(name);
        ASSERT_NE(s, nullptr) << name;
        // Grey means a red part of 0.7 and full alpha together, so a button that was only made
        // transparent doesn't pass for one at its limit.
        EXPECT_EQ(s->getColorRed() == 0.7 && s->getColorAlpha() == 1, grey) << name;
    }
}

TEST(HeadsUp, NetworkPlayerNames) {
    struct Case {
        bool hosting;
        const char* own;
        std::optional<std::string> other;
        const char *name1, *name2;
    };
    // The first name belongs to the host on both machines. A client therefore shows the opponent's
    // name first and its own second. With an empty own name and no opponent's name the texts fall
    // back to Player 1 and Player 2.
    const Case cases[] = {
        {true, "Ada", std::string("Bob"), "Ada", "Bob"},
        {false, "Ada", std::string("Bob"), "Bob", "Ada"},
        {true, "", std::nullopt, "Player 1", "Player 2"},  // never told: no placeholder of the scene
    };
    for (const Case& c : cases) {
        OverlayRig f;
        f.writeScene("Overlay2PCoopNet", {{"PlayerName1", 1}, {"PlayerName2", 2}});
        f.loadOverlay("Overlay2PCoopNet");
        f.app.net = &f.session;
        f.session.hosting = c.hosting;
        f.session.playerName = c.own;
        f.session.opponentName = c.other;
        f.game.networked = f.game.twoPlayerMode = true;
        f.game.adjustOverlay();
        EXPECT_EQ(f.tagText(1), c.name1);
        EXPECT_EQ(f.tagText(2), c.name2);
    }
}

// After the other player leaves the session no longer gives its name, and the heads-up scene
// loaded next (the pause page, back to play) shows the names it showed before, on either side,
// also once the session is gone: no placeholder of the scene shows.
TEST(HeadsUp, ThePeersNameStaysOnceItHasLeft) {
    for (const bool hosting : {true, false}) {
        OverlayRig f;
        f.writeScene("Overlay2PCompNet", {{"PlayerName1", 1}, {"PlayerName2", 2}});
        f.loadOverlay("Overlay2PCompNet");
        f.app.net = &f.session;
        f.session.hosting = hosting;
        f.session.playerName = "Ada";
        f.session.opponentName = "Bob";
        f.game.networked = f.game.twoPlayerMode = f.game.vsMode = true;
        // The game's own flag must agree with the session's hosting. It is what still tells the
        // sides apart once the session is gone.
        f.game.isServer = hosting;
        // The names are shown once while the session still knows both, which is the only chance to
        // remember them.
        f.game.adjustOverlay();
        const std::string host = hosting ? "Ada" : "Bob", client = hosting ? "Bob" : "Ada";
        ASSERT_EQ(f.tagText(1), host);
        // The order matters, as the second round builds on the first: at first only the peer's
        // name is missing, and then the session is gone too.
        for (const bool sessionGone : {false, true}) {
            f.session.opponentName.reset();  // the peer left
            if (sessionGone) f.app.net = nullptr;
            // Dropping the list and loading the scene again brings the placeholders back, so the
            // right texts can't be left over from the earlier sprites.
            f.game.killOverlayList();
            f.loadOverlay("Overlay2PCompNet");
            f.game.adjustOverlay();
            f.game.drawOverlay();
            EXPECT_EQ(f.tagText(1), host) << sessionGone;
            EXPECT_EQ(f.tagText(2), client) << sessionGone;
        }
    }
}

TEST(HeadsUp, DrawingLeavesTheWorldInTheEngine) {
    OverlayRig f;
    f.writeScene("Overlay", {{"shield", 102}});
    f.loadOverlay("Overlay");
    f.addShip();
    // The handle is kept to compare with after drawing, which swaps lists and must leave the same
    // overlay in the game and the world in the engine.
    const auto overlay = f.game.OverlaySpriteList;
    f.game.drawOverlay();
    EXPECT_EQ(f.engine.getSpriteList(), f.game.Player);
    EXPECT_EQ(f.game.OverlaySpriteList, overlay);
    f.game.killOverlayList();
    EXPECT_EQ(f.game.OverlaySpriteList, nullptr);
    EXPECT_EQ(f.engine.getSpriteList(), f.game.Player);
}

TEST(PlayEvents, MouseDownAndDeactivationPause) {
    OverlayRig f;
    f.writeScene("PauseMenu", {{"Back"}});
    f.game.respondToEventsFlag = false;
    f.game.mouseDown(platform::Event{});
    EXPECT_FALSE(f.logged(f.app.log, "delegate 1"));
    f.game.respondToEventsFlag = true;
    f.game.mouseDown(platform::Event{});
    EXPECT_TRUE(f.logged(f.app.log, "delegate 1"));
    // Becoming active renders nothing. Losing the focus afterwards must render exactly twice, and
    // as the log isn't cleared in between, the count covers both calls.
    f.game.handleActiveEvent(true);
    EXPECT_FALSE(f.logged(f.menu.log, "render"));
    f.game.handleActiveEvent(false);
    EXPECT_EQ(std::count(f.menu.log.begin(), f.menu.log.end(), "render"), 2);
}

}  // namespace
}  // namespace game_test

namespace game_test {
namespace {

// The heads-up scenes of the game's own resource set, filled for each local mode.
TEST(HeadsUpScenes, EachLocalModesSceneIsFilled) {
    // The variable has to be set, since a std::string can't be made from a null pointer. If it is
    // set but the scene isn't found below it, the test is skipped and doesn't fail.
    const std::string data = std::string(std::getenv("ZARNOK_TEST_RESOURCES")) + "/Data/";
    if (!std::filesystem::exists(data + "Scenes/Overlay.ZTScene")) GTEST_SKIP() << "no resource set at " << data;
    struct Case {
        const char* what;
        bool custom, twoPlayer, versus;
        int32_t clockTag;
        const char* clock;
    };
    // Custom levels have their clock under tag 401 and with words in front, the two-player modes
    // under 400 with the bare time. For the solo game no clock text is checked, which the nullptr
    // says.
    const Case cases[] = {
        {"solo", false, false, false, 0, nullptr},
        {"custom", true, false, false, 401, "time left 1:05"},
        {"co-operative", false, true, false, 400, "1:05"},
        {"versus", false, true, true, 400, "1:05"},
    };
    for (const Case& c : cases) {
        OverlayRig f;
        f.engine.setPath(data);
        f.game.customMode = c.custom;
        f.game.twoPlayerMode = c.twoPlayer;
        f.game.vsMode = c.versus;
        f.game.matchMinutes = 1;
        f.game.matchSeconds = 5;
        f.game.p1Data.playerShield = 20;
        f.game.p1Data.playerWeaponColor = 1;
        f.game.p1Data.playerWeaponType = 2;
        f.game.p1Data.hasBeam = 1;
        // With the warning at the present tick, a shield of 20 is both low and freshly warned
        // about, so the text has to be red in all four modes.
        f.game.lastWarningTick = f.game.now();
        auto world = f.engine.setSpriteList(nullptr);
        // getOverlayScene chooses the file from the mode flags, so they must be set before this
        // line. A scene that doesn't load ends the test here, before the lookups by tag.
        ASSERT_GT(f.engine.loadSpriteListFromFile(data + f.game.getOverlayScene()), 0) << c.what;
        f.game.OverlaySpriteList = f.engine.setSpriteList(world);
        f.game.adjustOverlay();
        EXPECT_EQ(f.tagText(102), "20%") << c.what;
        EXPECT_TRUE(OverlayRig::isRed(f.overlayTag(102))) << c.what;
        EXPECT_EQ(f.tagText(99), "beam ") << c.what;
        EXPECT_EQ(f.overlayTag(100)->getColorAlpha(), 0) << c.what;  // no launcher
        if (c.clock) {
            EXPECT_EQ(f.tagText(c.clockTag), c.clock) << c.what;
        }
    }
}

TEST(HeadsUpScenes, TheSoloPauseMenuPlacesTheShipOnItsMap) {
    const std::string data = std::string(std::getenv("ZARNOK_TEST_RESOURCES")) + "/Data/";
    if (!std::filesystem::exists(data + "Scenes/PauseMenu.ZTScene")) GTEST_SKIP() << "no resource set at " << data;
    OverlayRig f;
    f.engine.setPath(data);
    f.game.currentLevel = "The Forest";
    f.game.savedFlags[75] = 1;
    f.addShip(1000, 2000);
    f.game.pause();
    ZTEngineSprite* map = f.overlay("Map");
    ZTEngineSprite* marker = f.overlay("PlayerMarker1");
    ASSERT_TRUE(map && marker);
    EXPECT_EQ(OverlayRig::typeOf(map), 239);
    // The picture draws the grid round its middle: the ship lies where the picture has (1000, 2000).
    EXPECT_NEAR(marker->getCenterPositionX(), map->getCenterPositionX() + 0.02637 * (1000 - 1685), 1e-3);
    // The ship is 145 above the middle of the grid, so its marker lies 3.82 above the picture's
    // centre, and by the line before 18.06 to its left. Measuring from the centre avoids depending
    // on where the resource's scene puts the map.
    EXPECT_NEAR(marker->getCenterPositionY(), map->getCenterPositionY() + 0.02637 * (2000 - 2145), 1e-3);
    EXPECT_TRUE(f.logged(f.app.log, "delegate 1"));
}

}  // namespace
}  // namespace game_test
