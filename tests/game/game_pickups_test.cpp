// Pickups in solo and two-player play, save stations, trigger areas, the kill score and its
// combo, hit sparks, and what a destroyed sprite leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "game/game_roles.h"
#include "engine/zt_engine_script.h"
#include "app/saves/saved_game.h"
#include "overlay_fixture.h"

namespace {

using game_test::OverlayRig;
using game_test::Spr;
using Ref = ZTEngine::SpriteRef;

// The fixture writes one scene for each of these names, and take() looks for the same names
// afterwards. A message scene absent from this list would make take() answer "" even though the
// scene had opened.
const char* const kMessages[] = {"Ship2Message",       "Ship3Message",     "Shield1Message", "Shield2Message",
                                 "MissilesMessage",    "MoreMissilesMessage", "YellowMessage", "RedMessage",
                                 "BlueMessage",        "GreenMessage",     "GreenMessageExtra", "PelletsMessage",
                                 "BeamMessage",        "StarMessage",      "SuperWaveMessage", "SaveMenu",
                                 "SaveMenuCustom",     "SaveMenuReadOnly"};

// Each test gets its own instance, so nothing carries over between tests. Within one test, the
// score, flags and weapons do build up from step to step. The usual path is pickup() to place a
// sprite, take() to hand it to the game, then checks on p1Data, the game and the sprite itself.
struct Pickups : ::testing::Test {
    // Must stay the first member, because the two references below bind to its parts and members
    // are initialised in the order of declaration.
    OverlayRig f;
    ZTEngine& engine = f.engine;
    GameDelegate& game = f.game;

    Pickups() {
        // Scripts 1 … 120 (empty) so that pickups and areas can run theirs, and a clock well
        // past the start, so that the first kill is no combo.
        for (int32_t i = engine.getNumberOfScripts(); i < 120; ++i) engine.addScript(std::make_shared<ZTEngineScript>());
        // A kill 84 ticks after the last one still counts as a combo, so the clock has to be
        // beyond that before a last kill tick of 0 is safely old.
        for (int i = 0; i < 200; ++i) engine.spriteHandelingTimerFire();
        // Every scene holds one sprite named after the scene itself, which is what lets take()
        // recognise an open message by sprite name.
        for (const char* m : kMessages) f.writeScene(m, {Spr{m}});
        // Not in kMessages, so take() never reports this scene as a message.
        f.writeScene("OverlayNormal", {});
        game.savedGamesFolder = f.data.file("Saves");
        startWorld();
    }
    // A fresh world with player 1's ship.
    void startWorld() {
        // Dropping the whole list first means that tests which count sprites don't meet leftovers
        // from an earlier world.
        engine.setSpriteList(nullptr);
        f.addShip(400, 300);
        // The player data keeps its own reference to the ship, which would otherwise still point
        // at the sprite of the dropped list.
        game.p1Data.PlayerSprite = game.Player;
        game.p1Data.playerShield = 100;
    }
    // Puts the pickup at the ship's own position. For a shield refill extra1 is the charge: 1 is
    // full, 0 is spent. An empty name leaves the sprite's name as newSprite made it.
    Ref pickup(int32_t type, int32_t extra1 = 1, const std::string& name = {}) {
        Ref p = engine.newSprite(type, 400, 300);
        p->setSolidState(game::kSolidPickup);
        p->setExtra1(extra1);
        if (!name.empty()) p->setName(name);
        return p;
    }
    // Takes a pickup; answers the message scene it opened ("" for none) and brings play back.
    std::string take(const Ref& p) {
        // Calls the handler directly, so no collision pass has to run first.
        game.getPickupSprite(p.get());
        std::string opened;
        // A message may show up as a sprite in the engine or as an overlay, so both are searched.
        // The loop doesn't stop at a hit: if two were open, the later name in kMessages would win.
        for (const char* m : kMessages)
            if (engine.getSpriteWithName(m) || f.overlay(m)) opened = m;
        // Resumes only when a message opened. Left open, it could be found again by the next call
        // and reported for the wrong pickup.
        if (!opened.empty()) game.resume();
        return opened;
    }
};

TEST_F(Pickups, TheSoloTable) {
    EXPECT_EQ(take(pickup(game::kTypePickupShip2)), "Ship2Message");
    EXPECT_EQ(game.p1Data.playerShield, 100) << "300 cut to the maximum without shield upgrades";
    EXPECT_TRUE(game.p1Data.hasShip2);
    EXPECT_EQ(game::typeOf(*game.Player), game::kTypeShip2);

    EXPECT_EQ(take(pickup(game::kTypePickupMissiles)), "MissilesMessage");
    EXPECT_EQ(game.p1Data.playerMissiles, 5);
    // The first missile pickup brings the introduction and 5 missiles; the second gets the shorter
    // message and leaves the maximum at 10.
    EXPECT_EQ(take(pickup(game::kTypePickupMissiles)), "MoreMissilesMessage");
    EXPECT_EQ(game.playerMissilesMax, 10);

    EXPECT_EQ(take(pickup(game::kTypePickupGreen)), "GreenMessageExtra");
    EXPECT_EQ(take(pickup(game::kTypePickupGreen)), "GreenMessage") << "the extras unlock once";

    // Read just before the star, so the check for 2 more percent holds whatever the earlier
    // pickups added.
    const int32_t percent = game.gamePercent;
    EXPECT_EQ(take(pickup(game::kTypeStar)), "StarMessage");
    EXPECT_EQ(game.playerStars, 1);
    EXPECT_EQ(game.gamePercent, percent + 2);

    game.p1Data.playerShield = 50;
    take(pickup(game::kTypeShieldRefill, 0));
    EXPECT_EQ(game.p1Data.playerShield, 50) << "a spent refill gives nothing";
    // A charged refill adds 25 in solo play, 50 to 75, and is then used up: its state turns inert
    // and its charge drops to 0.
    Ref refill = pickup(game::kTypeShieldRefill, 1);
    take(refill);
    EXPECT_EQ(game.p1Data.playerShield, 75);
    EXPECT_EQ(refill->getSolidState(), game::kSolidInert);
    EXPECT_EQ(refill->getExtra1(), 0);

    // With the wave already owned, this pickup raises it from 1 to 2, and since weapon type 3 is
    // in use the weapon becomes upgraded at once.
    game.p1Data.hasWave = 1;
    game.p1Data.playerWeaponType = 3;
    EXPECT_EQ(take(pickup(279)), "SuperWaveMessage");
    EXPECT_EQ(game.p1Data.hasWave, 2);
    EXPECT_TRUE(game.p1Data.playerWeaponUpgraded);

    Ref linked = pickup(game::kTypePickupYellow);
    // An extra2 above 1000 links the sprite to a saved flag: 1042 - 1000 = 42, so taking it sets
    // savedFlags[42].
    linked->setExtra2(1042);
    take(linked);
    EXPECT_EQ(game.savedFlags[42], 1);
    EXPECT_EQ(linked->getExtra2(), 1042) << "restored after the pre-processing";
}

TEST_F(Pickups, SaveStationsSaveOnceAndSayWhenTheyCannot) {
    Ref station = pickup(game::kTypeSaveStation, 1, "Save station 3");
    game.p1Data.playerShield = 10;
    EXPECT_EQ(take(station), "SaveMenu");
    EXPECT_EQ(game.p1Data.playerShield, 100);
    EXPECT_EQ(game.currentSaveStation, "Save station 3");
    EXPECT_EQ(station->getColorAlpha(), 0) << "inert for the rest of the visit";
    // Cleared so that the count below covers the second touch alone, not the page opened by the
    // first.
    f.app.log.clear();
    EXPECT_EQ(take(station), "");
    EXPECT_EQ(std::count(f.app.log.begin(), f.app.log.end(), "delegate 1"), 0) << "touched again, it opens no page";

    // In custom mode the station opens another page and saves to slot 999.
    game.customMode = true;
    Ref custom = pickup(game::kTypeSaveStation, 1, "Goal station");
    EXPECT_EQ(take(custom), "SaveMenuCustom");
    EXPECT_EQ(game.lastSaveFile, 999);
    EXPECT_TRUE(std::filesystem::exists(saved_game::slotPath(game.savedGamesFolder, 999)));

    if (::geteuid() != 0) {  // root writes anywhere
        const std::string locked = f.data.file("Locked");
        // The folder has to exist before its mode is changed. Mode 0500 lets the owner list and
        // enter it but not create files, so the save fails.
        std::filesystem::create_directories(locked);
        ::chmod(locked.c_str(), 0500);
        game.savedGamesFolder = locked;
        // A known slot number, to show that a failed save leaves lastSaveFile alone.
        game.lastSaveFile = 5;
        EXPECT_EQ(take(pickup(game::kTypeSaveStation, 1, "S")), "SaveMenuReadOnly");
        EXPECT_EQ(game.lastSaveFile, 5);
        ::chmod(locked.c_str(), 0700);
    }
    // Second way for a save to fail: a plain file stands where the folder should be. The parent
    // folder is created first, since fopen would otherwise return null and fclose would be called
    // on it.
    game.savedGamesFolder = f.data.file("Saves/file-in-the-way");
    std::filesystem::create_directories(f.data.file("Saves"));
    { std::FILE* in = std::fopen(game.savedGamesFolder.c_str(), "w"); std::fclose(in); }
    EXPECT_EQ(take(pickup(game::kTypeSaveStation, 1, "S2")), "SaveMenuReadOnly");
    EXPECT_TRUE(std::filesystem::is_regular_file(game.savedGamesFolder)) << "never removed";
}

TEST_F(Pickups, TriggerAreas) {
    engine.setScreenRefreshRate(60);
    // The expected speeds are scaled by this factor, so it is read after the refresh rate is set.
    const double rc = engine.getRefreshRateComp();
    Ref field = pickup(game::kTypeTrigger, 1, "Force Field");
    // Zeroed before each push, so the speed read afterwards is the field's contribution alone.
    game.Player->setSpeedX(0, 0);
    take(field);
    EXPECT_NEAR(game.Player->getSpeedX(), 0.3 * rc * rc, 1e-12);
    // With ship 3 the push is 0.2 * rc instead of 0.3 * rc * rc.
    game.p1Data.hasShip3 = true;
    game.Player->setSpeedX(0, 0);
    take(field);
    EXPECT_NEAR(game.Player->getSpeedX(), 0.2 * rc, 1e-12);
    EXPECT_EQ(field->getSolidState(), game::kSolidPickup) << "stays";

    Ref spin = pickup(game::kTypeTrigger, 1, "Spin");
    // The size of the turn isn't fixed here; only the result must lie within 0 to 360.
    game.gameTargetRotation = 300;
    take(spin);
    const double turned = game.gameTargetRotation;
    EXPECT_GE(turned, 0);
    EXPECT_LE(turned, 360);
    take(spin);
    EXPECT_EQ(game.gameTargetRotation, turned) << "once while its script runs";
    // A separate sprite, and it takes effect even though the spin was ignored just before.
    take(pickup(game::kTypeTrigger, 1, "SpinBack"));
    EXPECT_EQ(game.gameTargetRotation, 0);

    Ref race = pickup(game::kTypeTrigger, 1, "ForestRace");
    take(race);
    EXPECT_EQ(game.activatedTrigger, race);
    // Cleared by hand, so the second take must set it anew for the check to pass.
    game.activatedTrigger = nullptr;
    take(race);
    EXPECT_EQ(game.activatedTrigger, race) << "fires again and again";
    // Unlike the force field and the race area, this one turns inert after a single use.
    Ref once = pickup(game::kTypeTrigger, 1, "Gate Area");
    take(once);
    EXPECT_EQ(once->getSolidState(), game::kSolidInert);
}

TEST_F(Pickups, TwoPlayerPickups) {
    game.twoPlayerMode = true;
    game.p1Data.playerWeaponType = 1;
    // getPickup2P is told which ship took the pickup, and these checks read the state directly
    // instead of looking for a message.
    game.getPickup2P(pickup(game::kTypePickupPellets).get(), game.Player.get());
    EXPECT_TRUE(game.p1Data.playerWeaponUpgraded) << "the type in use becomes super";
    // Switching to weapon type 3 also loses the upgrade gained for type 1.
    game.getPickup2P(pickup(136).get(), game.Player.get());
    EXPECT_EQ(game.p1Data.playerWeaponType, 3);
    EXPECT_FALSE(game.p1Data.playerWeaponUpgraded);

    // Close enough to the top for the refill to be cut: the shield stops at 300.
    game.p1Data.playerShield = 280;
    game.getPickup2P(pickup(game::kTypeBigShieldRefill).get(), game.Player.get());
    EXPECT_EQ(game.p1Data.playerShield, 300);

    game.getPickup2P(pickup(game::kTypeStar).get(), game.Player.get());
    EXPECT_EQ(game.p1Data.playerScore, 1000);
    // Three pickups were taken before the star, yet the count is 1: the weapons and the refill
    // don't add to it.
    EXPECT_EQ(game.p1Data.statPickups, 1);

    // A local match with a session still open: the network rules stay out of it.
    game.p1Data.playerShield = 100;
    // A session pointer alone changes nothing while networked is false, so the refill still gives
    // its 50, from 100 to 150.
    f.app.net = &f.session;
    game.getPickup2P(pickup(game::kTypeShieldRefill).get(), game.Player.get());
    EXPECT_EQ(game.p1Data.playerShield, 150);
    // Networked, the client leaves player 1's pickups to the host.
    game.networked = true;
    game.isServer = false;
    game.getPickup2P(pickup(game::kTypeShieldRefill).get(), game.Player.get());
    EXPECT_EQ(game.p1Data.playerShield, 150);
}

TEST_F(Pickups, KillScoresComboAndPopUps) {
    game.twoPlayerMode = true;
    // A kill's worth comes from extra1 of the type's master sprite, not of the sprite killed.
    auto enemyType = engine.getMasterSpriteNumber(40);
    enemyType->setExtra1(100);
    const auto kill = [&] {
        Ref e = engine.newSprite(40, 500, 300);
        e->setSolidState(game::kSolidEnemy);
        game.scorePointsForKill(e.get(), 1);
        return engine.getSpriteList();  // the pop-up is the newest sprite
    };
    kill();
    // 84 ticks is the last gap that still makes a combo. The kill counts double, 100 + 2 * 100 =
    // 300, while the pop-up shows the multiplier beside the plain worth.
    game.p1Data.playerLastKillTick = engine.getZTTicks() - 84;
    Ref popUp = kill();
    EXPECT_EQ(game.p1Data.playerComboMultiplier, 2);
    EXPECT_EQ(popUp->getName(), "2X 100");
    EXPECT_EQ(game.p1Data.playerScore, 300);
    // One tick more and the multiplier falls back to 1, giving 300 + 100 = 400. The largest single
    // score stays at the 200 of the combo.
    game.p1Data.playerLastKillTick = engine.getZTTicks() - 85;
    popUp = kill();
    EXPECT_EQ(game.p1Data.playerComboMultiplier, 1);
    EXPECT_EQ(popUp->getName(), "100");
    EXPECT_EQ(game.statLargestScore, 200);

    // Destroying a player's ship costs 1000 points, 400 - 1000 = -600, and does not raise the
    // combo.
    game.scorePointsForKill(game.Player.get(), 1);
    EXPECT_EQ(game.p1Data.playerScore, 400 - 1000);
    EXPECT_EQ(game.p1Data.playerComboMultiplier, 1);
    EXPECT_EQ(game.shadowScore, -600);
}

// A peer's Update may leave player 2's score anywhere; a kill saturates at the limit, both
// ways, and the shadow follows what the score really gained.
TEST_F(Pickups, KillScoresSaturateAtTheScoreLimit) {
    game.twoPlayerMode = true;
    Ref enemy = engine.newSprite(40, 500, 300);
    enemy->setSolidState(game::kSolidEnemy);
    // The largest int32_t, so adding it to a positive score would overflow unless the sum is
    // limited in a wider type or beforehand.
    engine.getMasterSpriteNumber(40)->setExtra1(std::numeric_limits<int32_t>::max());
    const struct {
        int32_t score;
        ZTEngineSprite* killed;
        int32_t expected;
    } cases[] = {
        {-GameDelegate::kScoreLimit + 1, game.Player.get(), -GameDelegate::kScoreLimit},
        {GameDelegate::kScoreLimit - 5, enemy.get(), GameDelegate::kScoreLimit},
        {0, enemy.get(), GameDelegate::kScoreLimit},  // a type worth more than the limit
    };
    for (const auto& c : cases) {
        game.p2Data.playerScore = c.score;
        // An old last kill keeps the multiplier out of each case, since the previous case has just
        // set a recent one.
        game.p2Data.playerLastKillTick = 0;
        const double shadow = game.shadowScore;
        game.scorePointsForKill(c.killed, 2);
        EXPECT_EQ(game.p2Data.playerScore, c.expected) << c.score;
        // The shadow moves by the real gain: -1, then 5, then the whole limit. Subtracting as
        // double avoids integer overflow.
        EXPECT_EQ(game.shadowScore - shadow, double(c.expected) - c.score) << c.score;
    }
}

TEST_F(Pickups, DeathEffects) {
    // Destroyed sprites are only flagged and may still be in the list, so flagged ones are left
    // out of the count.
    const auto count = [&](int32_t type) {
        int n = 0;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            n += game::typeOf(*s) == type && !s->getKissOfDeathFlag() ? 1 : 0;
        return n;
    };
    auto breakable = engine.getMasterSpriteNumber(game::kTypeBreakable);
    Ref hard = engine.newSprite(game::kTypeBreakable, 300, 300);
    // This extra2 value selects the hard pieces, 20 of them, each with extra1 at 100.
    hard->setExtra2(game::kHardPiecesExtra2);
    game.handleSpriteDeathEffect(hard.get());
    EXPECT_EQ(count(game::kTypeHardPiece), 20);
    for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
        if (game::typeOf(*s) == game::kTypeHardPiece) {
            EXPECT_EQ(s->getExtra1(), 100);
        }
    EXPECT_TRUE(hard->getKissOfDeathFlag());
    (void)breakable;

    // A linked wall sets its entry and never drops anything.
    startWorld();
    // A low shield, so the absence of refills isn't merely due to the player needing none.
    game.p1Data.playerShield = 10;
    Ref wall = engine.newSprite(60, 300, 300);
    wall->setSolidState(game::kSolidWall);
    // Same link as for pickups: 1100 - 1000 = 100.
    wall->setExtra2(1100);
    game.handleSpriteDeathEffect(wall.get());
    EXPECT_EQ(game.savedFlags[100], 1);
    EXPECT_EQ(count(game::kTypeShieldRefill) + count(game::kTypeBigShieldRefill), 0);
}

}  // namespace

namespace {

// A large blob on a script bursts into small blobs while few are about: four while fewer than
// 16 blobs are present (itself counted), two while fewer than 21, none past that; whatever
// the sprite streams draw.
TEST_F(Pickups, ABurstingBlobLeavesFewerPiecesTheMoreBlobsThereAre) {
    struct Case {
        int present;  // blobs of any kind when it bursts, itself included
        int pieces;
    };
    // Pairs on both sides of each threshold, 15 and 16, 20 and 21, plus a lone blob and a crowd of
    // 30.
    const Case cases[] = {{1, 4}, {15, 4}, {16, 2}, {20, 2}, {21, 0}, {30, 0}};
    const auto live = [&](int32_t type) {
        int n = 0;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            n += game::typeOf(*s) == type && !s->getKissOfDeathFlag() ? 1 : 0;
        return n;
    };
    auto script = std::make_shared<ZTEngineScript>();
    ASSERT_TRUE(engine.addScript(script));
    // Each seed goes into both rand and the blob's unique ID, and all six cases must give the same
    // counts under every seed.
    for (const uint32_t seed : {1u, 99u, 12345u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(c.present) + " present");
            startWorld();
            std::srand(seed);
            // Starts at 1 because the bursting blob makes up the total. The fillers are of the
            // second kind, so they count as blobs present but not as small blobs of the first
            // kind, which the pieces are.
            for (int i = 1; i < c.present; ++i)  // the others, large and small
                engine.newSprite(i % 2 ? game::kTypeSmallBlob2 : game::kTypeLargeBlob2, 100 + 10 * i, 100);
            Ref blob = engine.newSprite(game::kTypeLargeBlob1, 300, 300);
            blob->setUniqueID(7, seed, 0);
            blob->setScript(script, engine.getZTTicks());
            // Stops here if the setup is off, as the expected pieces mean nothing for another
            // number of blobs.
            ASSERT_EQ(game.countBlobs(), c.present);
            const int before = live(game::kTypeSmallBlob1);
            game.handleSpriteDeathEffect(blob.get());
            EXPECT_EQ(live(game::kTypeSmallBlob1) - before, c.pieces);
            // The splash is 10 sprites in every case, even when no small blobs are left behind.
            EXPECT_EQ(live(game::kTypeBlobSplash), 10) << "the splash";
            EXPECT_TRUE(blob->getKissOfDeathFlag());
        }
    }
    // Without its script a blob dies as any sprite does, in ordinary pieces.
    startWorld();
    // Same type as above but with no script set, so neither small blobs nor a splash may appear.
    Ref still = engine.newSprite(game::kTypeLargeBlob1, 300, 300);
    game.handleSpriteDeathEffect(still.get());
    EXPECT_EQ(live(game::kTypeSmallBlob1), 0);
    EXPECT_EQ(live(game::kTypeBlobSplash), 0);
}

}  // namespace
