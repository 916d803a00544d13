// Pickups collected by the ships, scoring and combos, hit sparks, and what a destroyed sprite
// leaves behind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/network_session.h"
#include "engine/zt_engine_master_sprite.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "platform/user_folders.h"

namespace {

using game::typeOf;

constexpr int32_t kTypePopUp = 252;
constexpr int32_t kTypeWallDebris1 = 120, kTypeWallDebris2 = 121;

// Any of these three names makes a trigger push the ship in getPickupSprite instead of being used
// up.
bool isForceField(const std::string& name) {
    return name == "Force Field" || name == "Super Force Field" || name == "Super Force Field2";
}

}  // namespace

// The world turns by a random amount, once while the area's own script runs.
void GameDelegate::spinTrigger(ZTEngineSprite& area) {
    if (runsScript(area, game::kScriptUsed)) return;
    // The new turn is added to the target already set, so turns from several areas accumulate
    // until a SpinBack trigger sets the target to 0.
    gameTargetRotation += 55 + rnd(70);
    rnd(70);  // drawn and discarded, as both peers do
    // One correction is enough while the old target lies within 0 to 360: 340 plus a turn of 60
    // gives 400, which becomes 40. A target of exactly 360 is left as it is.
    if (gameTargetRotation < 0) gameTargetRotation += 360;
    if (gameTargetRotation > 360) gameTargetRotation -= 360;
    // Starting the script is what arms the guard at the top. Without it, each further contact with
    // the area would add another turn.
    startScript(area, game::kScriptUsed, now());
}

// Retires a pickup without removing the sprite here. Clearing extra1 matters to the refills, which
// grant something only while it is above zero, and the inert state takes the sprite out of its
// former solid role. With vanish false the sprite gets the same treatment but no vanishing script
// is started.
void GameDelegate::consumePickup(ZTEngineSprite& p, bool vanish) {
    if (vanish && !runsScript(p, game::kScriptVanish)) startScript(p, game::kScriptVanish, now());
    p.setExtra1(0);
    p.setSolidState(game::kSolidInert);
}

// Applies a pickup to player 1's data and ship. The switch grants the effect and may clear
// consumed or set a message; the shared tail then applies the limits, redraws the overlay, retires
// the pickup and opens the message scene. A new case should rely on that tail instead of returning
// early.
void GameDelegate::getPickupSprite(ZTEngineSprite* sprite) {
    ZTEngineSprite* ship = p1Data.PlayerSprite.get();
    if (!sprite || !ship) return;
    ZTEngineSprite& p = *sprite;
    _structPlayerData& me = p1Data;
    const int32_t type = typeOf(p);
    // Consumption is the default, so a case for something that must stay in the world has to clear
    // this itself.
    bool consumed = true;
    bool vanish = true;  // a consumed pickup plays its vanishing script
    std::optional<std::string> message;

    // Ids in the link range index savedFlags after kLinkBase is subtracted. Triggers are left out
    // and do not set their flag here.
    if (game::isLinkId(p.getExtra2()) && type != game::kTypeTrigger) {
        savedFlags[p.getExtra2() - game::kLinkBase] = 1;
        const int32_t link = p.getExtra2();
        p.setExtra2(0);  // the others tied to this link react; this one plays its own script
        levelPreProcessing();
        p.setExtra2(link);
    }

    // Changes the look of the existing ship and its flame by swapping their master sprites, so
    // position and speed are not touched here. The hasShip flags must be set before the call,
    // because the flame type counts them: ship 2 alone gives kTypeFlame1 + 1, both flags give
    // kTypeFlame1 + 2.
    const auto becomeShip = [&](int32_t shipType) {
        if (auto t = SpriteEngine->getMasterSpriteNumber(shipType)) ship->setMasterSprite(t);
        if (ZTEngineSprite* flame = SpriteEngine->superGetSpriteWithExtra2(game::kFlameP1)) {
            const int32_t flameType = game::kTypeFlame1 + (me.hasShip2 ? 1 : 0) + (me.hasShip3 ? 1 : 0);
            if (auto t = SpriteEngine->getMasterSpriteNumber(flameType)) flame->setMasterSprite(t);
        }
    };

    switch (type) {
    case game::kTypeLava1:
    case game::kTypeLava2:
        consumed = false;
        // Either better ship is immune to lava. For the first ship only a draw of 1 hurts, so
        // contact costs shield now and then instead of on each call.
        if (!me.hasShip2 && !me.hasShip3 && rnd(3) == 1) {
            me.playerShield -= 1;
            const double x = ship->getCenterPositionX() + rnd(40) - 20;
            const double y = ship->getCenterPositionY() + rnd(40) - 20;
            spawnBulletHitX(x, y, 2);
            playSound("Hit");
        }
        break;
    case game::kTypePickupShip2:
        // This is a request for 300; the limit after the switch lowers it if shieldMaximum() is
        // smaller.
        me.playerShield = 300;
        me.hasShip2 = true, me.hasShip3 = false;
        gamePercent += 1;
        becomeShip(game::kTypeShip2);
        message = "Ship2Message";
        break;
    case game::kTypePickupShip3:
        gamePercent += 1;
        me.playerShield = 300;
        me.hasShip2 = me.hasShip3 = true;
        becomeShip(game::kTypeShip3);
        message = "Ship3Message";
        break;
    case game::kTypePickupShield1:
        gamePercent += 1;
        me.playerShield = 200;
        me.hasShields1 = true;
        message = "Shield1Message";
        break;
    case game::kTypePickupShield2:
        gamePercent += 1;
        me.playerShield = 300;
        me.hasShields1 = me.hasShields2 = true;
        message = "Shield2Message";
        break;
    case game::kTypePickupMissiles:
        gamePercent += 1;
        me.hasMissiles = true;
        // The capacity grows along with the stock, and it also selects the message: starting from
        // 0, the first pickup makes it 5 and shows the introduction, the second makes it 10 and
        // shows the shorter notice.
        playerMissilesMax += 5;
        me.playerMissiles += 5;
        message = playerMissilesMax == 5 ? "MissilesMessage" : "MoreMissilesMessage";
        break;
    case game::kTypePickupYellow:
        me.hasYellow = true;
        me.playerWeaponColor = game::kColorYellow;
        message = "YellowMessage";
        break;
    case 131:
    case 132:
        gamePercent += 1;
        (type == 131 ? me.hasRed : me.hasBlue) = true;
        me.playerWeaponColor = type == 131 ? game::kColorRed : game::kColorBlue;
        message = type == 131 ? "RedMessage" : "BlueMessage";
        break;
    case game::kTypePickupGreen:
        gamePercent += 1;
        me.hasGreen = true;
        me.playerWeaponColor = game::kColorGreen;
        // The first green pickup while the extras are still locked shows the longer message and
        // unlocks them, so later ones fall through to the plain message. The plain one is also
        // used when there is no AppDelegate.
        if (AppDelegate && !AppDelegate->getExtrasUnlockedFlag()) {
            message = "GreenMessageExtra";
            AppDelegate->setExtrasUnlockedFlag(true);
        } else {
            message = "GreenMessage";
        }
        break;
    case game::kTypePickupPellets:
        // Ownership is a level: 1 for the ordinary weapon, 2 for the super one. Taking the maximum
        // keeps an ordinary pickup from lowering a level 2 already held.
        me.hasPellets = std::max(me.hasPellets, 1);
        me.playerWeaponType = 1;
        message = "PelletsMessage";
        break;
    case 135:
    case 136:
    case game::kTypePickupHoming: {
        static const char* const kNames[] = {"BeamMessage", "WaveMessage", "HomingMessage"};
        gamePercent += 1;
        int32_t& owned = type == 135 ? me.hasBeam : type == 136 ? me.hasWave : me.hasHoming;
        owned = std::max(owned, 1);
        // Pickup types map to weapon numbers by subtraction: 135 becomes weapon 2 with message
        // index 0, and 136 becomes weapon 3 with index 1. The super pickups below must arrive at
        // the same numbers.
        me.playerWeaponType = type - 133;
        message = kNames[type - 135];
        break;
    }
    case game::kTypePickupSuperPellets:
    case 278:
    case 279:
    case game::kTypePickupSuperHoming: {
        static const char* const kNames[] = {"SuperPelletsMessage", "SuperBeamMessage", "SuperWaveMessage",
                                             "SuperHomingMessage"};
        gamePercent += 1;
        // Gives the same numbering as the ordinary pickups: 278 becomes weapon 2, the beam, and
        // 279 becomes weapon 3, the wave. Message names start at index 0, hence weapon - 1.
        const int32_t weapon = type - 276;
        int32_t& owned = weapon == 1 ? me.hasPellets : weapon == 2 ? me.hasBeam : weapon == 3 ? me.hasWave : me.hasHoming;
        owned = 2;
        me.playerWeaponType = weapon;
        me.playerWeaponUpgraded = true;
        message = kNames[weapon - 1];
        break;
    }
    case game::kTypeShieldRefill:
    case game::kTypeMissileRefill:
    case game::kTypeBigShieldRefill:
        // consumePickup sets extra1 to 0, so touching a refill again while it is still vanishing
        // neither sounds nor grants anything.
        if (p.getExtra1() > 0) {
            playSound("Pickup");
            if (type == game::kTypeShieldRefill) me.playerShield += 25;
            else if (type == game::kTypeMissileRefill) me.playerMissiles += 1;
            else me.playerShield += 100;
        }
        break;
    case game::kTypeStar:
        playerStars += 1;
        gamePercent += 2;
        message = "StarMessage";
        break;
    case game::kTypeSaveStation:
        // The station stays in the world; whether it still works is decided inside useSaveStation.
        consumed = false;
        // A station already used this visit opens nothing.
        if (std::string scene = useSaveStation(p); !scene.empty()) message = std::move(scene);
        break;
    case game::kTypeTrigger: {
        const std::string& name = p.getName();
        if (isForceField(name)) {
            consumed = false;
            const double rc = SpriteEngine->getRefreshRateComp();
            double f = 0.3 * rc * rc;
            // The weaker push for ship 3 belongs to the plain field only, since it hangs on the
            // else. With a compensation factor of 1 the push is 0.3, or 0.2 with ship 3, and 0.5
            // for the super fields.
            if (name != "Force Field") f = 0.5 * rc;
            else if (me.hasShip3) f = 0.2 * rc;
            // The sprite's rotation is the direction of the push; it is added to the present
            // speed, so staying inside the field keeps accelerating the ship.
            const double heading = p.getRotation() * game::kDegToRad;
            ship->setSpeedX(ship->getSpeedX() + f * std::cos(heading), ship->getSpeedY() + f * std::sin(heading));
        } else if (name == "Spin") {
            consumed = false;
            spinTrigger(p);
        } else if (name == "SpinBack") {
            consumed = false;
            if (gameTargetRotation != 0) gameTargetRotation = 0;
        } else {
            // Other triggers are only recorded here for later handling. They go inert without a
            // vanishing script, except ForestRace, which is not consumed and can be touched again.
            activatedTrigger = spriteRefOf(p);
            consumed = name != "ForestRace";
            vanish = false;
        }
        break;
    }
    default:
        if (game::isSlowGroundType(type)) {
            consumed = false;
            // The slowdown compounds over contacts that draw a 1: a speed of 10 drops to 7, then
            // to 4.9.
            if (rnd(3) == 1) ship->setSpeedX(ship->getSpeedX() * 0.7, ship->getSpeedY() * 0.7);
        }
        break;
    }

    // Derived again from the owned level for whichever weapon is now selected, so an ordinary
    // pickup of a weapon held at level 2 does not switch its upgrade off.
    me.playerWeaponUpgraded = ownedLevel(me, me.playerWeaponType) == 2;
    // Limits come after the switch so that the cases can simply add: with 10 missiles and a
    // maximum of 10, a refill goes to 11 and is cut back to 10 here. Only the upper bound is
    // applied.
    me.playerShield = std::min(me.playerShield, shieldMaximum());
    me.playerMissiles = std::min(me.playerMissiles, playerMissilesMax);
    refreshOverlay();
    if (consumed) consumePickup(p, vanish);
    // The scene opens last, when the player's values are final and the pickup can no longer be
    // collected.
    if (message) goToMenu(*message);
}

// A save station: full shield, then the save menu (or the custom level's own slot). Returns the
// scene to open.
std::string GameDelegate::useSaveStation(ZTEngineSprite& station) {
    if (!runsScript(station, game::kScriptUsed)) startScript(station, game::kScriptUsed, now());
    // Zero alpha is the mark of a used station, set at the end of this function. The empty result
    // tells getPickupSprite to open no scene, and neither shield nor sound is repeated.
    if (station.getColorAlpha() <= 0) return {};
    playSound("SaveStation");
    p1Data.playerShield = shieldMaximum();
    const bool writable = platform::isWritableFolder(getSaveFolder());
    std::string scene;
    if (customMode) {
        if (writable) {
            // The slot and station are changed before the save is attempted, so the old values are
            // kept here to be put back if it fails.
            const int32_t previousSlot = lastSaveFile;
            const std::string previousStation = currentSaveStation;
            currentSaveStation = station.getName();
            lastSaveFile = 999;
            if (saveGameToFile(999)) {
                scene = "SaveMenuCustom";
            } else {
                // A save that did not reach the disk is not offered as done.
                lastSaveFile = previousSlot;
                currentSaveStation = previousStation;
                scene = "SaveMenuReadOnly";
            }
        } else {
            scene = "SaveMenuReadOnly";
        }
    } else {
        if (writable) {
            if (menuServices) menuServices->scrollToLastSaveSlot();
            scene = "SaveMenu";
        } else {
            scene = "SaveMenuReadOnly";
        }
        // Recorded even when the folder is read-only, so the station counts as the current one
        // whether or not a save can follow.
        currentSaveStation = station.getName();
    }
    // Makes the station invisible and so used up for the alpha test above. This happens on each
    // path, including a failed custom save.
    station.setColorR(0, 0, 0, 0);
    return scene;
}

// Two-player counterpart of getPickupSprite, for either ship. Any ship other than Player2 is
// credited to player 1. No message scenes open here, and in a network game the pickup must pass
// the checks below before it changes anything.
void GameDelegate::getPickup2P(ZTEngineSprite* sprite, ZTEngineSprite* ship) {
    if (!sprite || !ship) return;
    ZTEngineSprite& p = *sprite;
    const int32_t n = ship == Player2.get() ? 2 : 1;
    _structPlayerData& me = n == 2 ? p2Data : p1Data;
    const int32_t type = typeOf(p);
    const std::string& name = p.getName();

    // These stay in the world after contact. The flag is used twice: they need no destroy request
    // to the peer, and they return before the pickup sound and consumePickup.
    const bool keeps = game::isLavaType(type) || game::isSlowGroundType(type) ||
                       (type == game::kTypeTrigger && (name == "Force Field" || name == "Spin" || name == "SpinBack"));
    // In a network game only the player's own side collects, and a pickup that goes away first
    // asks the peer.
    NetworkSession* s = session();
    // False while a received message is being handled, so the effect is then applied directly,
    // without the authority check or another request. A missing session counts as deciding.
    const bool deciding = networked && !(s && s->isRecving());
    if (deciding && !hasShieldAuthority(me)) return;
    // A false result leaves the pickup and the player's data untouched. Effects that keep their
    // sprite never reach the request because of the short circuit.
    if (deciding && !keeps && !prepareDestroyRequest(&p, nullptr, kDestroyPickup, false, false, 0)) return;

    switch (type) {
    case game::kTypeLava1:
    case game::kTypeLava2:
        if (rnd(3) == 1) {
            // Authority is tested again because the earlier check is skipped while receiving;
            // without this, the receiving side could report lava damage for a player it does not
            // control.
            if (networked && hasShieldAuthority(me)) handleLavaDamage(ship);
            me.playerShield -= 1;
            const double x = ship->getCenterPositionX() + rnd(40) - 20;
            const double y = ship->getCenterPositionY() + rnd(40) - 20;
            spawnBulletHitX(x, y, 2);
            playSoundAt("Hit", *ship);
        }
        break;
    case game::kTypePickupMissiles: me.playerMissiles += 100; break;
    case game::kTypePickupPellets:
    case 135:
    case 136:
    case game::kTypePickupHoming: {
        const int32_t weapon = type - 133;
        // The comparison must precede the assignment. Holding weapon 2 and taking pickup 135 (135
        // - 133 = 2) upgrades it; holding weapon 3 instead switches to a plain weapon 2.
        me.playerWeaponUpgraded = weapon == me.playerWeaponType;
        me.playerWeaponType = weapon;
        break;
    }
    case game::kTypeShieldRefill: me.playerShield += 50; break;
    case game::kTypeMissileRefill: me.playerMissiles += 1; break;
    case game::kTypeBigShieldRefill: me.playerShield += 100; break;
    case game::kTypeStar:
        scorePointsForKill(&p, n);
        me.statPickups += 1;
        break;
    case game::kTypeTrigger:
        if (name == "Force Field") {
            const double f = 0.3 * SpriteEngine->getRefreshRateComp();
            const double heading = p.getRotation() * game::kDegToRad;
            ship->setSpeedX(ship->getSpeedX() + f * std::cos(heading), ship->getSpeedY() + f * std::sin(heading));
        } else if (name == "Spin") {
            spinTrigger(p);
        } else if (name == "SpinBack") {
            if (gameTargetRotation != 0) gameTargetRotation = 0;
        }
        break;
    default:
        if (game::isSlowGroundType(type) && rnd(3) == 1)
            ship->setSpeedX(ship->getSpeedX() * 0.7, ship->getSpeedY() * 0.7);
        break;
    }

    // The shield is held to 0 to 300 on this path: 280 plus a refill of 50 ends at 300, and a lava
    // hit at 0 stays at 0. Missiles are not limited here.
    me.playerShield = std::clamp(me.playerShield, 0, 300);
    refreshOverlay();
    if (keeps) return;
    // extra1 has to be read before consumePickup clears it, or the sound would never play.
    if (p.getExtra1() > 0) playSoundAt("Pickup", *ship);
    consumePickup(p, true);
}

// Works out the base points, extends or restarts the player's combo, adds the multiplied gain to
// the score and shows a floating number. The player argument says who is credited; any value other
// than 2 means player 1.
void GameDelegate::scorePointsForKill(ZTEngineSprite* sprite, int32_t player) {
    if (!sprite) return;
    ZTEngineSprite& k = *sprite;
    int32_t points = 0;
    // Checked first, so a destroyed ship costs 1000 points whatever its solid state is.
    if (&k == Player.get() || &k == Player2.get()) points = -1000;
    else if (typeOf(k) == game::kTypeStar) points = 1000;
    else if (k.getSolidState() == game::kSolidEnemy && k.getMasterSprite()) points = k.getMasterSprite()->getExtra1();
    // Sprites worth nothing leave before the statistics and the combo, so they neither extend a
    // combo nor restart its clock.
    if (points == 0) return;
    statKills += 1;

    SpriteRef popUp = SpriteEngine->newSprite(kTypePopUp, 0, 0);
    // The number on screen is optional: if the sprite cannot be made, the score is still counted
    // below.
    if (popUp) {
        popUp->setExtra1(game::kPopUpFontExtra1);
        popUp->setLayer(6);
        startScript(*popUp, game::kScriptPopUp, now());
        popUp->setSolidState(game::kSolidText);
        popUp->setSizeX(100, 15);
        popUp->setCenterPositionX(k.getCenterPositionX(), k.getCenterPositionY());
    }

    _structPlayerData& me = player == 2 ? p2Data : p1Data;
    // The window includes its last tick: after a kill at tick 100, one at 184 raises the
    // multiplier and one at 185 starts again at 1.
    if (now() - me.playerLastKillTick > 84) me.playerComboMultiplier = 1;
    else me.playerComboMultiplier += 1;
    // A loss ends the combo and is never multiplied, so it stays at 1000 however long the chain
    // was.
    if (points < 0) me.playerComboMultiplier = 1;
    me.playerLastKillTick = now();
    // Saturating: a long combo or a peer's score near the limit must not wrap it.
    const int32_t gain = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{points} * me.playerComboMultiplier, -kScoreLimit, kScoreLimit));
    const int32_t before = me.playerScore;
    me.playerScore = static_cast<int32_t>(std::clamp<int64_t>(int64_t{before} + gain, -kScoreLimit, kScoreLimit));
    // Takes the change that really happened and not the gain: if the score was 10 below the limit
    // and the gain is 300, only 10 is added. Both players feed this one total.
    shadowScore += me.playerScore - before;
    statLargestScore = std::max(statLargestScore, gain);

    if (popUp) {
        if (player == 2) popUp->setColorR(38 / 255.0, 141 / 255.0, 202 / 255.0, 1);
        else popUp->setColorR(226 / 255.0, 7 / 255.0, 0, 1);
        char text[40];
        // Shows the multiplier beside the base points, not their product: a third quick kill worth
        // 100 reads "3X 100" while the score rises by 300.
        if (me.playerComboMultiplier > 1) std::snprintf(text, sizeof text, "%dX %d", me.playerComboMultiplier, points);
        else std::snprintf(text, sizeof text, "%d", points);
        popUp->setName(text);
    }
    refreshOverlay();
}

// Makes the visual effect of a hit at a point, with kind choosing colour, script and extras. The
// main spark is created without a script; the switch picks one and the last line starts it.
// Unlisted kinds get an uncoloured spark with the default script.
void GameDelegate::spawnBulletHitX(double x, double y, int32_t kind) {
    const auto spark = [&](int32_t script) -> SpriteRef {
        SpriteRef s = SpriteEngine->newSprite(game::kTypePellet, 0, 0);
        if (!s) return nullptr;
        s->setCenterPositionX(x, y);
        s->setSolidState(game::kSolidInert);
        s->setExtra1(0);
        // Script 0 means the caller starts one later, as is done for the main spark.
        if (script) startScript(*s, script, now());
        return s;
    };
    const auto flash = [&] {
        if (SpriteRef f = SpriteEngine->newSprite(game::kTypeFlash, 0, 0)) {
            f->setCenterPositionX(x, y);
            f->setSolidState(game::kSolidInert);
        }
    };
    SpriteRef s = spark(0);
    if (!s) return;
    int32_t script = game::kScriptSpark;
    switch (kind) {
    case 0:
        s->setLayer(8);
        inkWithOffset(*s, game::kColorYellow);
        script = rnd(2) == 1 ? game::kScriptPlainSpark : game::kScriptSpark;
        break;
    case 1: inkWithOffset(*s, game::kColorYellow); break;
    case 2:
        inkWithOffset(*s, game::kColorRed);
        script = game::kScriptRedSpark;
        break;
    case 3: inkWithOffset(*s, game::kColorBlue); break;
    case 4:
        inkWithOffset(*s, game::kColorGreen);
        script = game::kScriptGreenSpark;
        break;
    case 5:
        inkWithOffset(*s, game::kColorYellow);
        script = game::kScriptMissileSpark;
        playSoundAt("BangMedium", *s);
        flash();
        break;
    case 9:
        s->setColorR(0, 0, 0, 1);
        script = game::kScriptPlainSpark;
        // The second spark gets its script at creation, because the line after the switch starts
        // only the first one.
        if (SpriteRef second = spark(game::kScriptPlainSpark)) inkWithOffset(*second, game::kColorYellow);
        break;
    case 11: inkWithOffset(*s, game::kColorRed); break;
    case 12: inkWithOffset(*s, game::kColorBlue); break;
    case 21:
    case 22:
        inkWithOffset(*s, game::kColorYellow);
        script = game::kScriptMissileBurst2P;
        playSoundAt("BangMedium", *s);
        // The burst stops at the first failed creation instead of trying the rest. Kind 21 uses
        // player 1's colours and kind 22 player 2's, both for the ink and for the value stored in
        // extra2.
        for (int32_t i = 0; i < 20; ++i) {
            SpriteRef shrapnel = SpriteEngine->newSprite(game::kTypeShrapnel2P, x, y);
            if (!shrapnel) break;
            startScript(*shrapnel, game::kScriptShrapnel, now());
            inkWithOffset(*shrapnel, kind == 21 ? game::kColorRed : game::kColorBlue);
            shrapnel->setRotation(rnd(360));
            // Centres the draw around zero so that pieces fly both ways: a draw of 50 gives a
            // speed of 1, a draw of 150 gives -1.
            const double vx = (100 - rnd(200)) * 0.02;
            const double vy = (100 - rnd(200)) * 0.02;
            shrapnel->setSpeedX(vx, vy);
            shrapnel->setExtra2(kind == 21 ? game::kColorPlayer1 : game::kColorPlayer2);
        }
        break;
    default: break;
    }
    startScript(*s, script, now());
}

// Where a drop lands: the dying sprite's centre, or up to 40 points around it drawn from its
// own stream until one lies outside every wall.
bool GameDelegate::dropPoint(ZTEngineSprite& d, double& x, double& y) {
    x = d.getCenterPositionX();
    y = d.getCenterPositionY();
    const auto inWall = [this](double px, double py) {
        ZTEngineSprite* c = SpriteEngine->getSpriteContactAtPoint(ZTPoint{static_cast<float>(px), static_cast<float>(py)});
        return c && c->getSolidState() == game::kSolidWall;
    };
    // An empty spot, or contact with something that is not a wall, counts as free.
    if (!inWall(x, y)) return true;
    for (uint32_t attempt = 0; attempt < 40; ++attempt) {
        // The seed is a local copy, so the sprite's own seed is not altered by this line, and
        // adding the attempt number gives each try a different start.
        uint32_t seed = d.getRandSeed() + 43 + attempt;
        // The remainder shifts the point around the centre: 0 lands 20 to the left, 39 lands 19 to
        // the right.
        const double px = d.getCenterPositionX() - 20 + ZTEngineSprite::randomWithSeed(&seed, SpriteEngine->getRandSource()) % 40;
        const double py = d.getCenterPositionY() - 20 + ZTEngineSprite::randomWithSeed(&seed, SpriteEngine->getRandSource()) % 40;
        x = px, y = py;
        if (!inWall(x, y)) return true;
    }
    return true;  // the last point drawn
}

// Plays out a sprite's destruction: chooses debris, stores its link flag or rolls a drop, hands
// bosses to their own handlers, then spawns puffs and pieces, destroys the children and finally
// kills the sprite. The boss branches return early, so nothing after them, including killSprite,
// runs here for those sprites.
void GameDelegate::handleSpriteDeathEffect(ZTEngineSprite* sprite) {
    if (!sprite || sprite->getKissOfDeathFlag()) return;
    ZTEngineSprite& d = *sprite;
    const SpriteRef keep = spriteRefOf(d);  // stays alive through the effects
    for (int32_t i = 0; i < 14; ++i) stepHitFlash(d);

    const int32_t type = typeOf(d);
    const double w = d.getSizeX(), h = d.getSizeY();
    // Debris grows with area and the fraction is cut off: a 52 by 50 sprite gives 2600 / 260 + 2 =
    // 12 pieces. Blobs and breakables replace this count below.
    int32_t pieces = static_cast<int32_t>(w * h / 260 + 2);
    int32_t puffType = (w > 50 || h > 50) ? game::kTypeLargePuff : game::kTypeSmallPuff;
    int32_t puffs = 3;
    std::array<int32_t, 4> pieceTypes = {30, 31, 32, 33};
    if (type == kTypeWallDebris1 || type == kTypeWallDebris2) pieceTypes = {game::kTypeDebris120, game::kTypeDebris121, 32, 33};
    if ((type == game::kTypeLargeBlob1 || type == game::kTypeLargeBlob2) && d.getScript()) {
        puffType = game::kTypeBlobSplash;
        puffs = 10;
        pieceTypes = {game::kTypeSmallBlob1, game::kTypeSmallBlob1, game::kTypeSmallBlob1, game::kTypeSmallBlob1};
        const int32_t blobs = countBlobs();
        // Keeps splitting blobs from multiplying without end: with 15 present a large one leaves 4
        // small ones, with 18 it leaves 2, and from 21 on none.
        pieces = blobs < 16 ? 4 : blobs < 21 ? 2 : 0;
    }
    if (type == game::kTypeBreakable) {
        // Going inert before the wall test below also means a breakable never rolls for a drop.
        d.setSolidState(game::kSolidInert);
        puffType = game::kTypeLargePuff;
        puffs = 2;
        pieces = 20;
        if (d.getExtra2() == game::kHardPiecesExtra2) pieceTypes = {179, 179, 179, 179};
        else pieceTypes = {179, 179, 180, 180};
    }

    const bool linked = game::isLinkId(d.getExtra2());
    if (linked) {
        // Linked sprites store their flag instead of dropping anything. Those tied to the link are
        // told further down, after the boss branches.
        savedFlags[d.getExtra2() - game::kLinkBase] = 1;
    } else if (d.getSolidState() == game::kSolidWall && (d.random() & 1) != 0) {
        const _structPlayerData& me = p1Data;
        // Zero means no drop. Shield need is looked at first, then missile need may replace it.
        int32_t drop = 0;
        if (me.playerShield < shieldMaximum()) {
            const bool upgraded = me.hasShields1 || me.hasShields2;
            drop = upgraded && (d.random() & 1) != 0 && !hardMode ? game::kTypeBigShieldRefill : game::kTypeShieldRefill;
        } else if (twoPlayerMode && p2Data.playerShield < 300) {
            drop = game::kTypeShieldRefill;
        }
        if (me.hasMissiles && me.playerMissiles < playerMissilesMax) {
            const bool third = d.random() % 3 == 1;
            // A missile refill wins on one remainder in three, or whenever no shield is needed.
            if (third || drop == 0) drop = game::kTypeMissileRefill;
        }
        // With two players this final draw replaces the choice above, even when nothing was
        // needed, so a drop is always selected.
        if (twoPlayerMode) drop = (d.random() & 1) != 0 ? game::kTypeMissileRefill : game::kTypeShieldRefill;
        // Must come before dropPoint: while the dying sprite is still a wall, its own centre could
        // be reported as inside a wall and the drop pushed aside.
        d.setSolidState(game::kSolidInert);
        double x, y;
        if (drop != 0 && dropPoint(d, x, y))
            if (SpriteRef item = SpriteEngine->newSynchronizedSprite(drop, 0, 0, 0)) item->setCenterPositionX(x, y);
    }

    const std::string& name = d.getName();
    // No return here: this sprite goes on to the ordinary effects and is killed below.
    if (name == "Preboss1") prepareEndBoss();
    // Besides the two fixed names, exactly five characters are accepted, Boss1 to Boss6, so Boss7
    // or Boss12 is treated as an ordinary sprite.
    if (name == "LastBoss" || name == "Boss" || (name.size() == 5 && name.rfind("Boss", 0) == 0 && name[4] >= '1' && name[4] <= '6')) {
        handleBossDeath(&d);
        return;
    }
    if (name == "Mini Boss" || name == "Mini Boss 2") {
        handleMiniBossDeath(&d);
        return;
    }

    // Runs only now that the flag is stored, so the level processing can see it.
    if (linked) levelPreProcessing();
    playSoundAt(w > 140 ? "BangBig" : w > 50 ? "BangMedium" : "BangSmall", d);
    for (int32_t i = 0; i < puffs; ++i) {
        const double px = d.getPositionX() + w * rnd(100) / 100.0;
        const double py = d.getPositionY() + h * rnd(100) / 100.0;
        SpriteRef puff = SpriteEngine->newSprite(puffType, 0, 0);
        if (!puff) break;
        const double r = 0.9 + rnd(40) * 0.01 - 0.2;
        const double g = 0.4 + rnd(40) * 0.01 - 0.2;
        puff->setColorR(r, g, 0, 1);
        puff->setSolidState(game::kSolidInert);
        puff->setCenterPositionX(px, py);
    }
    if (puffType == game::kTypeLargePuff)
        if (SpriteRef f = SpriteEngine->newSprite(game::kTypeFlash, 0, 0)) {
            f->setCenterPositionX(d.getCenterPositionX(), d.getCenterPositionY());
            f->setSolidState(game::kSolidInert);
        }

    for (int32_t i = 0; i < pieces; ++i) {
        int32_t pieceType = pieceTypes[0];
        // Each line makes a fresh draw and a later hit overwrites an earlier one. With even draws
        // the first type remains in 27 of 64 cases and the last type comes up in 16 of 64.
        if (rnd(4) == 1) pieceType = pieceTypes[1];
        if (rnd(4) == 2) pieceType = pieceTypes[2];
        if (rnd(4) == 3) pieceType = pieceTypes[3];
        const double px = d.getPositionX() + w * (d.random() % 100) / 100.0;
        const double py = d.getPositionY() + h * (d.random() % 100) / 100.0;
        // Small blobs are created as synchronized sprites, while the other debris is made with the
        // plain call.
        SpriteRef piece = pieceType == game::kTypeSmallBlob1 ? SpriteEngine->newSynchronizedSprite(pieceType, 0, 0, 0)
                                                             : SpriteEngine->newSprite(pieceType, 0, 0);
        if (!piece) continue;
        if (pieceType == game::kTypeHardPiece || pieceType == game::kTypePiece) {
            const double vx = (600 - rnd(1200)) * 0.01;
            const double vy = (600 - rnd(1200)) * 0.01;
            piece->setSpeedX(vx, vy);
        }
        piece->setColorR(d.getColorRed(), d.getColorGreen(), d.getColorBlue(), 1);
        piece->setCenterPositionX(px, py);
        piece->setRotation(rnd(360));
        if (pieceType == game::kTypeHardPiece && d.getExtra2() == game::kHardPiecesExtra2) piece->setExtra1(100);
        if (piece->getUniqueID() != 0) aimAtAShip(*piece);
    }

    if (d.getHasChildrenFlag()) {
        // The next reference is taken before the child is handled, because the call kills the
        // child and the walk could not continue from it. Each child goes through this same
        // function, so its own children follow in turn.
        for (SpriteRef c = SpriteEngine->getSpriteList(); c;) {
            SpriteRef next = c->getNext();
            if (c->getParent().get() == &d) handleSpriteDeathEffect(c.get());
            c = std::move(next);
        }
    }
    SpriteEngine->killSprite(&d);
}

// Returns a reference sharing ownership with the existing ones. The sprite must already be owned
// by a shared pointer, or shared_from_this throws.
ZTEngine::SpriteRef GameDelegate::spriteRefOf(ZTEngineSprite& sprite) const { return sprite.shared_from_this(); }
