// Steering the ships from the polled keys, the weapons and missiles, the thruster flames, and
// the key bindings and sensitivities the preferences keep.
#include "game/game_delegate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "app/prefs/game_preferences.h"
#include "engine/network_session.h"
#include "game/game_roles.h"
#include "net/network_packet.h"

namespace {

// The action names of the key-binding menu and the preferences, and the binding each names.
struct KeySlot {
    std::string_view action;
    // A pointer to member rather than to a value lets the one table serve both p1Inputs and
    // p2Inputs.
    int32_t _structPlayerInputs::*field;
};
// setKey and getKey both walk this table, so a row added here can be written and read at once. No
// action here may equal another one plus "2", or the player-2 matching would become ambiguous.
constexpr std::array<KeySlot, 8> kKeySlots = {{
    {"Fire", &_structPlayerInputs::fireKey},
    {"Left", &_structPlayerInputs::leftKey},
    {"Right", &_structPlayerInputs::rightKey},
    {"Forward", &_structPlayerInputs::forwardKey},
    {"Backward", &_structPlayerInputs::backKey},
    {"Missile", &_structPlayerInputs::missileKey},
    {"CycleColor", &_structPlayerInputs::cycleColorKey},
    {"CycleType", &_structPlayerInputs::cycleTypeKey},
}};

}  // namespace

// Play polls the keyboard; key presses reach it only through the bindings.
void GameDelegate::keyDown(const platform::Event&) {}

// "Menu", a player-1 action, or the same followed by "2" for player 2; other names are ignored.
void GameDelegate::setKey(const std::string& action, int32_t code) {
    // The menu key sits outside the table because both players share it, so "Menu2" matches
    // nothing and is ignored.
    if (action == "Menu") {
        menuKey = code;
        return;
    }
    for (const KeySlot& slot : kKeySlots) {
        // "Fire" equals the row's action and sets player 1's key. "Fire2" is one character longer,
        // ends in '2' and starts with "Fire", so it sets player 2's.
        if (action == slot.action) p1Inputs.*slot.field = code;
        else if (action.size() == slot.action.size() + 1 && action.back() == '2' &&
                 std::string_view(action).substr(0, slot.action.size()) == slot.action)
            p2Inputs.*slot.field = code;
    }
}

// Uses the same name matching as setKey. An unknown name gives 0, which a caller can't tell from a
// binding stored as 0.
int32_t GameDelegate::getKey(const std::string& action) const {
    if (action == "Menu") return menuKey;
    for (const KeySlot& slot : kKeySlots) {
        if (action == slot.action) return p1Inputs.*slot.field;
        if (action.size() == slot.action.size() + 1 && action.back() == '2' &&
            std::string_view(action).substr(0, slot.action.size()) == slot.action)
            return p2Inputs.*slot.field;
    }
    return 0;
}

// Factors are clamped on the way in, so controlPlayer can use them as they are. The getters answer
// in whole percent, not in the unit the setters take.
void GameDelegate::setTurnSensitivity(double factor) { turnSensitivity = prefs::clampSensitivity(factor); }
void GameDelegate::setAccSensitivity(double factor) { accSensitivity = prefs::clampSensitivity(factor); }
int32_t GameDelegate::getTurnSensitivity() const { return prefs::sensitivityPercent(turnSensitivity); }
int32_t GameDelegate::getAccSensitivity() const { return prefs::sensitivityPercent(accSensitivity); }
int32_t GameDelegate::getWeaponColor() const { return p1Data.playerWeaponColor; }
void GameDelegate::setWeaponColor(int32_t color) { p1Data.playerWeaponColor = color; }
int32_t GameDelegate::getWeaponType() const { return p1Data.playerWeaponType; }

void GameDelegate::setWeaponType(int32_t type) {
    p1Data.playerWeaponType = type;
    // A positive fireDelay is what fireBeamSegment takes as the start of a new burst, and 1 also
    // drops any long wait the previous beam burst left behind.
    p1Data.fireDelay = 1;
    beamOff(p1Data, true);
}

using game::kDegToRad;

// The colour's ink with a small random shift in each channel, as every shot and spark has it.
void GameDelegate::inkWithOffset(ZTEngineSprite& sprite, int32_t color) {
    game::Ink ink;
    game::weaponInk(color, ink);
    // Each channel draws its own shift, so the hue varies as well as the brightness. A draw of 0
    // takes 0.1 off the channel and a draw of 10 leaves it unchanged.
    const double r = ink.r / 255.0 + rnd(20) * 0.01 - 0.1;
    const double g = ink.g / 255.0 + rnd(20) * 0.01 - 0.1;
    const double b = ink.b / 255.0 + rnd(20) * 0.01 - 0.1;
    sprite.setColorR(r, g, b, 1);
}

// Level 0 means not owned and level 2 means the super version, which callers test for with == 2.
// Types outside 1-4 count as not owned.
int32_t GameDelegate::ownedLevel(const _structPlayerData& p, int32_t type) {
    switch (type) {
    case 1: return p.hasPellets;
    case 2: return p.hasBeam;
    case 3: return p.hasWave;
    case 4: return p.hasHoming;
    default: return 0;
    }
}

namespace {

bool ownsColor(const _structPlayerData& p, int32_t color) {
    switch (color) {
    case 1: return p.hasYellow;
    case 2: return p.hasRed;
    case 3: return p.hasBlue;
    case 4: return p.hasGreen;
    default: return false;
    }
}

// The next of 1-4 after `current`: 2-4 only when `owned`, and past 4 the first owned one
// (0 when none is). Yellow and pellets are never skipped on the way up.
template <class Owned>
int32_t cycleNext(int32_t current, Owned owned) {
    // With colours 1 and 4 owned, going on from 2 tries 3, rejects it and returns 4. From 4 this
    // loop doesn't run at all and the one below returns 1.
    for (int32_t next = current + 1; next <= 4; ++next)
        if (next == 1 || owned(next)) return next;
    // The search restarts from 1 and may come back to `current`, so a player with a single owned
    // choice keeps it.
    for (int32_t first = 1; first <= 4; ++first)
        if (owned(first)) return first;
    return 0;
}

double centerX(const ZTEngineSprite& s) { return s.getCenterPositionX(); }
double centerY(const ZTEngineSprite& s) { return s.getCenterPositionY(); }

}  // namespace

// Describes player 1's weapon. The words carry their own trailing spaces: colour 2 with type 3 at
// level 2 gives "Red super wave ". An unlisted colour returns before the type's word is looked up.
std::string GameDelegate::getWeaponName() const {
    const _structPlayerData& p = p1Data;
    const int32_t type = p.playerWeaponType;
    std::string colorWord;
    switch (p.playerWeaponColor) {
    case 1: colorWord = "Yellow "; break;
    case 2:
    case 11: colorWord = "Red "; break;
    case 3:
    case 12: colorWord = "Blue "; break;
    case 4: colorWord = "Green "; break;
    default: return type != 0 ? "No color " : "No weapons ";
    }
    static const char* const kWords[] = {"nothing", "pellets ", "beam ", "wave ", "homing "};
    // The range check has to come before kWords is indexed with the type.
    if (type < 0 || type > 4) return colorWord + kWords[0];
    if (type != 0 && ownedLevel(p, type) == 2) return colorWord + "super " + kWords[type];
    return colorWord + kWords[type];
}

// Runs one polling pass. pause() doesn't end the pass, so the ships are still handled after the
// menu key is seen.
void GameDelegate::updateKeys() {
    if (!AppDelegate) return;
    // The shared menu key opens the pause menu once per press.
    if (AppDelegate->getKey(menuKey)) {
        if (!menuKeyHeld) {
            menuKeyHeld = true;
            pause();
        }
    } else {
        menuKeyHeld = false;
    }
    controlPlayer(p1Data, p1Inputs);
    // In a network game each machine steers its own ship with the player-1 bindings, so the
    // client's p1Inputs drive p2Data. The call for the other ship ends early in controlPlayer.
    if (twoPlayerMode) controlPlayer(p2Data, networked ? p1Inputs : p2Inputs);
}

// The server steers p1Data and the client p2Data. The test compares addresses, so the argument
// must be the delegate's own member; a copy would never match.
bool GameDelegate::isSteeredByPeer(const _structPlayerData& player) const {
    if (!networked) return false;
    return isServer ? &player == &p2Data : &player == &p1Data;
}

void GameDelegate::controlPlayer(_structPlayerData& player, const _structPlayerInputs& keys) {
    ZTEngineSprite* ship = player.PlayerSprite.get();
    if (!ship) return;
    // No keys are read for the peer's ship. Its flame follows peerThrust, and its beam is laid out
    // anew on each pass while beamActive is set, without touching the burst clock.
    if (isSteeredByPeer(player)) {
        idlePlayerFlames(player, peerThrust);
        if (player.beamActive && player.playerWeaponType == 2) fireBeamSegment(player, false);
        return;
    }
    // A ship whose alpha is not exactly 1 takes no input, and its drag, flame and held flags stay
    // as they were for this pass.
    if (ship->getColorAlpha() != 1.0) return;
    const auto down = [this](int32_t code) { return AppDelegate->getKey(code); };
    const double rc = SpriteEngine->getRefreshRateComp();

    // Colour and type cycling, single player only.
    const bool colorDown = down(keys.cycleColorKey), typeDown = down(keys.cycleTypeKey);
    if (twoPlayerMode) {
        player.cycleColorKeyHeld = false;
        player.cycleTypeKeyHeld = false;
    } else {
        // Acts only on the change from up to down, so holding the key cycles once. The held flag
        // is stored after the test, since storing it first would hide the press. The click sounds
        // even when the player has no weapon to cycle.
        if (colorDown && !player.cycleColorKeyHeld) {
            if (player.playerWeaponColor != 0 && player.playerWeaponType != 0) {
                player.playerWeaponColor =
                    cycleNext(player.playerWeaponColor, [&](int32_t c) { return ownsColor(player, c); });
                refreshOverlay();
            }
            playSound("Click");
        }
        player.cycleColorKeyHeld = colorDown;
        if (typeDown && !player.cycleTypeKeyHeld) {
            if (player.playerWeaponColor != 0 && player.playerWeaponType != 0) {
                player.playerWeaponType =
                    cycleNext(player.playerWeaponType, [&](int32_t t) { return ownedLevel(player, t) != 0; });
                // The upgraded flag belongs to the selected type, so it has to be worked out again
                // once the type has changed.
                player.playerWeaponUpgraded = ownedLevel(player, player.playerWeaponType) == 2;
                refreshOverlay();
            }
            playSound("Click");
        }
        player.cycleTypeKeyHeld = typeDown;
    }

    // Turning.
    const double k = turnSensitivity * 0.6 + 0.4;
    // k is 1.0 at sensitivity 1, 0.7 at 0.5 and 0.4 at 0, so turning never stops altogether. The
    // direct rotation answers at once, while the added spin carries on after release until drag
    // wears it down. Holding both keys cancels out.
    if (down(keys.leftKey)) {
        ship->setRotation(ship->getRotation() - 1.7 * k * rc);
        ship->setSpeedRotation(ship->getSpeedRotation() - 0.2 * k * rc);
    }
    if (down(keys.rightKey)) {
        ship->setRotation(ship->getRotation() + 1.7 * k * rc);
        ship->setSpeedRotation(ship->getSpeedRotation() + 0.2 * k * rc);
    }

    // Thrust, the same on both machines of a network game.
    double a = rc * (player.hasShip3 ? 0.35 : 0.3) * (accSensitivity * 0.4 + 0.6);
    // The fixed value drops the ship bonus, the sensitivity and the refresh compensation, all of
    // which may differ between machines. Otherwise, at rc 1, a ship without hasShip3 gets 0.3 at
    // sensitivity 1 and 0.24 at 0.5.
    if (networked) a = 0.3;
    if (down(keys.forwardKey)) {
        // Headings are the rotation less 90 degrees: a ship at rotation 0 has heading -90 and
        // accelerates by (0, -a).
        const double heading = (ship->getRotation() - 90) * game::kThrustDegToRad;
        ship->setSpeedX(ship->getSpeedX() + a * std::cos(heading), ship->getSpeedY() + a * std::sin(heading));
        idlePlayerFlames(player, true);
        accelerated = true;
    } else {
        idlePlayerFlames(player, false);
    }
    // Reverse pushes the opposite way at half strength and is tested separately from forward. With
    // both keys held the ship still gains 0.5 * a forwards, but `accelerated` ends up false.
    if (down(keys.backKey)) {
        const double heading = (ship->getRotation() + 90) * kDegToRad;
        ship->setSpeedX(ship->getSpeedX() + 0.5 * a * std::cos(heading),
                        ship->getSpeedY() + 0.5 * a * std::sin(heading));
        accelerated = false;
    }

    // Drag.
    ship->setSpeedX(ship->getSpeedX() + ship->getSpeedX() * rc * -0.045,
                    ship->getSpeedY() + ship->getSpeedY() * rc * -0.045);
    // Drag takes a share of the current speed, which caps it. At k and rc of 1, these lines alone
    // let a held turn key settle at a spin of 1.8, since (1.8 + 0.2) * 0.9 = 1.8.
    ship->setSpeedRotation(ship->getSpeedRotation() + ship->getSpeedRotation() * rc * -0.1);

    if (down(keys.missileKey)) fireMissile(player);
    // Called with the key up as well, because that call is what switches the beam off and makes it
    // ready again.
    fireWeapon(player, down(keys.fireKey));
}

// The caller must have checked that the ship sprite exists, as it is dereferenced here without a
// test.
void GameDelegate::fireMissile(_structPlayerData& player) {
    const int32_t tick = now();
    // More than 60 ticks must pass: after a press at tick 100 the next one counts at 161. The tick
    // is stored even without missiles, so holding the key counts at that same pace.
    if (tick - player.lastMissleFireTick <= 60) return;
    player.statShots += 1;  // a press counts even without missiles
    player.lastMissleFireTick = tick;
    if (player.playerMissiles <= 0 || !player.hasMissiles) return;
    ZTEngineSprite* ship = player.PlayerSprite.get();
    player.playerMissiles -= 1;
    playSoundAt("Missile", *ship);
    // Follows the decrement so that the overlay is refreshed with the new count.
    refreshOverlay();
    const double angle = ship->getRotation() - 90;
    const double dx = std::cos(angle * kDegToRad), dy = std::sin(angle * kDegToRad);
    SpriteRef missile = SpriteEngine->newSprite(game::kTypeMissile, 0, 0);
    if (!missile) return;
    missile->scaleX(0.7, 0.7);
    missile->setRotation(angle);
    // The missile starts 25 units ahead of the ship's centre. Its speed of 7 is its own; the
    // ship's speed is not added.
    missile->setCenterPositionX(centerX(*ship) + 25 * dx, centerY(*ship) + 25 * dy);
    missile->setSpeedX(7 * dx, 7 * dy);
    missile->setColorR(0, 0, 0, 1);
    missile->setExtra2(!twoPlayerMode            ? game::kColorMissile
                       : player.playerNumber == 2 ? game::kColorMissile2P2
                                                  : game::kColorMissile2P1);
    missile->setSolidState(game::kSolidPlayer);
    // The missile is handed over last, once its position, speed, owner tag and solid state are all
    // set.
    handleNewBullet(missile.get());
}

void GameDelegate::beamOff(_structPlayerData& player, bool tellPeer) {
    // The early return means the peer is told once per switch-off, however often this is called
    // while the beam is already off.
    if (!player.beamActive) return;
    player.beamActive = false;
    if (tellPeer) sendBeamEvent(0);
}

// A timestamp of 0 reports the beam switched off; fireBeamSegment passes networkTime() to report
// it on. Outside a network game, or without a session, nothing is sent.
void GameDelegate::sendBeamEvent(uint32_t timestamp) {
    if (!networked) return;
    NetworkSession* s = session();
    if (!s) return;
    if (auto packet = NetworkPacket::initGameEventWithKind(kGameEventBeam, timestamp))
        if (const PacketBytes& bytes = packet->getRawPacket()) s->send(*bytes, true);
}

void GameDelegate::fireWeapon(_structPlayerData& player, bool fireDown) {
    const int32_t type = player.playerWeaponType;
    if (!fireDown || player.playerWeaponColor == 0 || type == 0) {
        if (type == 2) {
            player.fireDelay = 1;  // releasing the key makes the beam ready again
            beamOff(player, true);
        }
        return;
    }
    // Only single player derives the flag from the owned level. In two-player games it is used as
    // already stored.
    if (!twoPlayerMode) player.playerWeaponUpgraded = ownedLevel(player, type) == 2;
    const bool super = player.playerWeaponUpgraded;
    // Super waves fire every 10 ticks and super homing every 6 ("more than" the delay).
    if (type == 3) player.fireDelay = super ? 9 : 12;
    else if (type == 4) player.fireDelay = super ? 5 : 6;
    else if (type == 1) player.fireDelay = 1;
    const int32_t tick = now();
    // The wave's delay of 12 lets the next shot out on the 13th tick. The beam's delay is managed
    // by fireBeamSegment instead: 0 lets a running burst through on later ticks, and a long delay
    // blocks the beam after a burst.
    if (tick - player.lastFireTick <= player.fireDelay) {
        if (type == 2) beamOff(player, true);
        return;
    }
    // Waves only ever lift the count from 0 to 1, while the beam adds one for every pass that gets
    // this far.
    if (type != 3 || player.statShots == 0) player.statShots += 1;
    if (type == 2) {
        fireBeamSegment(player, true);
        return;
    }
    fireShot(player, type, super, tick);
}

void GameDelegate::fireShot(_structPlayerData& player, int32_t type, bool super, int32_t tick) {
    ZTEngineSprite* ship = player.PlayerSprite.get();
    const double rotation = ship->getRotation();
    // Has to be taken before lastFireTick is overwritten below, because the sound tests depend on
    // the real gap.
    const int32_t sinceLast = tick - player.lastFireTick;
    int32_t shotType = 0;
    double angle = 0, reach = 0, speed = 0, jitter = 0, jitterSpan = 0, jitterBase = 0;
    bool addShipSpeed = true;
    switch (type) {
    case 1:
        shotType = super ? game::kTypeSuperPellet : game::kTypePellet;
        // A draw of 1 fires dead ahead at rotation - 90; other draws spread the pellets by a few
        // degrees.
        angle = rotation - 91 + rnd(4);
        reach = 35, speed = super ? 7 : 6, jitterSpan = 120, jitterBase = 6;
        // Sounds on every fifth pellet of steady fire: the counter is 1 after a sounding shot and
        // reaches 5 after four silent ones. A gap of more than 20 ticks makes the next shot sound
        // at once.
        if (player.fireCounter > 4 || sinceLast > 20) {
            playSoundAt("Pellet", *ship);
            player.fireCounter = 0;
        }
        player.fireCounter += 1;
        break;
    case 3:
        shotType = super ? game::kTypeSuperWave : game::kTypeWave;
        // Super waves scatter widely, with a draw of 20 going straight ahead; for plain waves that
        // draw is 2.
        angle = super ? rotation - 110 + rnd(40) : rotation - 92 + rnd(5);
        reach = 25, speed = 3, addShipSpeed = false;
        playSoundAt("Wave", *ship);
        break;
    case 4:
        shotType = super ? game::kTypeSuperHoming : game::kTypeHoming;
        angle = rotation - 91 + rnd(4);
        reach = 25, speed = 5, jitterSpan = 40, jitterBase = 2;
        // The same counting as for pellets, but with a limit of 2 it sounds on every third shot.
        if (player.fireCounter > 2 || sinceLast > 20) {
            playSoundAt("Homing", *ship);
            player.fireCounter = 0;
        }
        player.fireCounter += 1;
        break;
    default: return;
    }
    player.lastFireTick = tick;
    const double dx = std::cos(angle * kDegToRad), dy = std::sin(angle * kDegToRad);
    double x = centerX(*ship) + reach * dx, y = centerY(*ship) + reach * dy;
    // Each axis gets its own offset. A pellet draw of 75 gives 75 / 10 = 7, less 6, so 1 unit; a
    // homing draw of 35 gives 3 - 2 = 1. Waves have no span and skip this.
    if (jitterSpan > 0) {
        // Integer division, as the spread is whole units.
        jitter = rnd(static_cast<int32_t>(jitterSpan)) / 10 - jitterBase;
        x += jitter;
        jitter = rnd(static_cast<int32_t>(jitterSpan)) / 10 - jitterBase;
        y += jitter;
    }
    SpriteRef shot = SpriteEngine->newSprite(shotType, 0, 0);
    if (!shot) return;
    if (type == 3) shot->scaleX(0.6, super ? 0.6 : 0.4);
    if (type == 4) shot->scaleX(super ? 1.0 : 0.6, super ? 1.0 : 0.6);
    // Pellets get a random rotation for looks only; their course comes from dx and dy.
    shot->setRotation(type == 1 ? rnd(360) : angle);
    shot->setCenterPositionX(x, y);
    double vx = speed * dx, vy = speed * dy;
    if (addShipSpeed) vx += ship->getSpeedX(), vy += ship->getSpeedY();
    shot->setSpeedX(vx, vy);
    if (hardMode && !twoPlayerMode) shot->setExtra1(shot->getExtra1() - 1);
    shot->setWallBehaviour(0);
    inkWithOffset(*shot, player.playerWeaponColor);
    shot->setExtra2(player.playerWeaponColor);
    shot->setSolidState(game::kSolidPlayer);
    // The target is null when no enemy qualifies.
    if (type == 4) shot->setTarget(getClosestEnemy());
    handleNewBullet(shot.get());
}

// One pass of the beam: a new segment laid out from the ship, and the burst's clock. The peer's
// beam is only laid out (`own` false): its bursts are the peer's to tell.
void GameDelegate::fireBeamSegment(_structPlayerData& player, bool own) {
    ZTEngineSprite* ship = player.PlayerSprite.get();
    SpriteRef segment = SpriteEngine->newSprite(game::kTypeBeamSegment, 0, 0);
    if (segment) {
        game::Ink ink;
        game::weaponInk(player.playerWeaponColor, ink);
        // Must be set before getBeamHitDistX, which reads it to tell whose beam this is and
        // whether it is super.
        segment->setExtra2(player.playerWeaponColor);
        segment->setColorR(ink.r / 255.0, ink.g / 255.0, ink.b / 255.0, 1);
        const double angle = ship->getRotation() - 90;
        const double x = centerX(*ship) + 30 * std::cos(angle * kDegToRad);
        const double y = centerY(*ship) + 30 * std::sin(angle * kDegToRad);
        segment->setSolidState(game::kSolidPlayer);
        // This call also resolves the hit, so its returned length isn't needed here.
        getBeamHitDistX(x, y, angle, segment.get());
    }
    if (!own) return;
    const int32_t tick = now();
    // A positive delay marks the first pass of a burst. Zeroing it lets later passes through
    // fireWeapon and keeps the start tick and the sound to once per burst.
    if (player.fireDelay > 0) {
        player.lastFireTick = tick;
        player.fireDelay = 0;
        playSoundAt("Beam", *ship);
    }
    // The peer is told only on the change from off to on, so beamActive must be tested before it
    // is set.
    if (tick - player.lastFireTick <= 40) {
        if (!player.beamActive) sendBeamEvent(networkTime());
        player.beamActive = true;
    } else {
        // A burst begun at tick 100 runs through 140. The pass at 141 ends it and, at a delay of
        // 1000, a held key fires again at 1142. Releasing the key cuts the wait short, as
        // fireWeapon then puts the delay back to 1.
        player.lastFireTick = tick;
        player.fireDelay = player.playerWeaponUpgraded ? 1500 : 1000;
        beamOff(player, true);
    }
}

void GameDelegate::idlePlayerFlames(_structPlayerData& player, bool thrust) {
    // The flame grows by 0.02 a pass up to 1.0 and shrinks by 0.05. Shrinking stops once the scale
    // is no longer above 0.5, so it can rest slightly below: 0.52 becomes 0.47.
    if (thrust) player.flameScale = std::min(1.0, player.flameScale + 0.02);
    else if (player.flameScale > 0.5) player.flameScale -= 0.05;
    ZTEngineSprite* ship = player.PlayerSprite.get();
    if (!ship) return;
    const int32_t marker = player.playerNumber == 2 ? game::kFlameP2 : game::kFlameP1;
    // The flame is found again by its extra2 marker, not through a stored pointer.
    ZTEngineSprite* flame = SpriteEngine->superGetSpriteWithExtra2(marker);
    // A spent flame is made transparent rather than removed, and the next thrust reuses it.
    if (player.flameScale < 0.5 && flame) {
        flame->setCenterPositionX(centerX(*ship), centerY(*ship));
        flame->setColorR(0, 0, 0, 0);
    }
    if (player.flameScale <= 0.5) return;
    // The type matters only when the flame is first made. The hasShip2 case relies on its flame
    // type being numbered directly after kTypeFlame1.
    const int32_t type = twoPlayerMode   ? game::kTypeFlame1
                         : player.hasShip3 ? game::kTypeFlame3
                                           : game::kTypeFlame1 + (player.hasShip2 ? 1 : 0);
    if (!flame) {
        SpriteRef made = SpriteEngine->newSprite(type, 0, 0);
        if (!made) return;
        // Without the marker the search above would miss this flame and each pass would make
        // another.
        made->setExtra2(marker);
        made->setColorR(246 / 255.0, 178 / 255.0, 26 / 255.0, 1);
        made->setCenterPositionX(centerX(*ship), centerY(*ship));
        made->setRotation(ship->getRotation());
        made->scaleX(1, player.flameScale);
        made->setParent(ship);
        return;
    }
    // scaleX multiplies the present scale, so the old one is undone first: at 0.6, 1 / 0.6 brings
    // it back to 1 before the new scale is applied. A scale of 0 can't be undone that way and is
    // skipped.
    if (flame->getScaleY() != 0) flame->scaleX(1, 1 / flame->getScaleY());
    flame->scaleX(1, player.flameScale);
    flame->setCenterPositionX(centerX(*ship), centerY(*ship));
    flame->setRotation(ship->getRotation());
    flame->setColorR(246 / 255.0, 178 / 255.0, 26 / 255.0, 1);
}

// Walks the whole sprite list and measures from player 1's ship. The result is a borrowed pointer,
// null when that ship is missing or nothing qualifies.
ZTEngineSprite* GameDelegate::getClosestEnemy() const {
    const ZTEngineSprite* ship = p1Data.PlayerSprite.get();
    if (!ship) return nullptr;
    const double sx = centerX(*ship), sy = centerY(*ship);
    ZTEngineSprite* best = nullptr;
    double bestDistance = 100000000;
    for (ZTEngineSprite* s = SpriteEngine->getSpriteList().get(); s; s = s->getNext().get()) {
        if (s->getLayer() >= 10 || s->getSolidState() != game::kSolidEnemy) continue;
        if (s->getExtra2() == game::kEnemyShotExtra2 || s->getExtra2() == game::kNeverHomedExtra2) continue;
        if (s->getExtra1() <= 0 || s == PlayerProxy.get() || s == Player2Proxy.get()) continue;
        const double distance = std::hypot(centerX(*s) - sx, centerY(*s) - sy);
        // The strict comparison keeps the earlier sprite in the list when two are equally far
        // away.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = s;
        }
    }
    return best;
}

// Probes along the heading in steps of 10 until something is hit or the view is left, then sizes
// and places the segment, adds a glow at the muzzle and resolves the hit. `beam` must already
// carry its colour and extra2.
double GameDelegate::getBeamHitDistX(double x0, double y0, double angle, ZTEngineSprite* beam) {
    const double stepX = 10 * std::cos(angle * kDegToRad), stepY = 10 * std::sin(angle * kDegToRad);
    // Without a display (headless play) the view's own size stands in for the screen's.
    const double screenW = SpriteEngine->getScreenWidth() > 0 ? SpriteEngine->getScreenWidth() : SpriteEngine->getSizeX();
    const double screenH = SpriteEngine->getScreenHeight() > 0 ? SpriteEngine->getScreenHeight() : SpriteEngine->getSizeY();
    // The centre of the view, corrected by the scroll offset so it can be compared with sprite
    // positions.
    const double cx = screenW / 2 - SpriteEngine->getOffsetX();
    const double cy = screenH / 2 - SpriteEngine->getOffsetY();
    // A turned view gets the same larger reach on both axes.
    const double reachX = gameRotation == 0 ? 410 : 650, reachY = gameRotation == 0 ? 310 : 650;
    double x = x0, y = y0;
    ZTEngineSprite* hit = nullptr;
    // The view bounds the march; the cap only guards a view of absurd size.
    for (int32_t steps = 0; steps < 1000; ++steps) {
        x += stepX;
        y += stepY;
        hit = checkBeamCollide(ZTPoint{static_cast<float>(x), static_cast<float>(y)});
        // Sprites of the player's side and pickups don't stop the beam; the march carries on past
        // them.
        if (hit && (hit->getSolidState() == game::kSolidPlayer || hit->getSolidState() == game::kSolidPickup))
            hit = nullptr;
        if (hit || std::fabs(x - cx) > reachX || std::fabs(y - cy) > reachY) break;
    }
    // Half a step back puts the end between the last two probes: a hit on the fifth gives 50 - 5 =
    // 45 units.
    x -= stepX / 2;
    y -= stepY / 2;
    double length = std::hypot(x - x0, y - y0);

    const _structPlayerData& local = (networked && !isServer) ? p2Data : p1Data;
    const int32_t t = now() - local.lastFireTick;
    // The width narrows during a burst, from 1.2 at its start to 0.8 at tick 20 and 0.42 at tick
    // 39.
    double width = t < 40 ? 1.2 - 0.02 * t : 1.0;
    const bool ownerIsP2 = beam->getExtra2() >= 12;
    const bool super = (beam->getExtra2() < 12 && p1Data.playerWeaponUpgraded) ||
                       (beam->getExtra2() == 12 && p2Data.playerWeaponUpgraded);
    beam->setExtra1(game::kBeamSegmentExtra1);
    if (super) {
        // The super beam keeps its full length. It is anchored at the far end and turned back
        // towards the ship.
        width *= 2;
        beam->setRotation(angle - 180);
        beam->setCenterPositionX(x, y);
        beam->setHiddenFlag(true);
    } else {
        width *= 0.8;
        // A plain beam reaches 200 units. A hit on step 20 gives 195 and counts; one on step 25
        // gives 245, so the beam is cut to 200 from the muzzle and the hit is dropped.
        if (length <= 200) {
            beam->setRotation(angle - 180);
            beam->setCenterPositionX(x, y);
        } else {
            beam->setRotation(angle);
            beam->setCenterPositionX(x0, y0);
            length = 200;
            hit = nullptr;
        }
    }
    beam->setSizeX(length, beam->getSizeY());
    beam->scaleX(1, width);

    ZTEngineSprite* owner = (ownerIsP2 ? p2Data : p1Data).PlayerSprite.get();
    if (SpriteRef glow = SpriteEngine->newSprite(game::kTypeBeamGlow, 0, 0)) {
        glow->setColorR(beam->getColorRed(), beam->getColorGreen(), beam->getColorBlue(), 1);
        glow->setRotation(angle);
        glow->setCenterPositionX(x0, y0);
        if (owner) {
            glow->setParent(owner);
            // Moved on by the ship's speed, as the beam is below, so that both keep up with a
            // moving ship.
            glow->setPositionX(glow->getPositionX() + owner->getSpeedX(), glow->getPositionY() + owner->getSpeedY());
        }
    }
    if (owner) beam->setPositionX(beam->getPositionX() + owner->getSpeedX(), beam->getPositionY() + owner->getSpeedY());
    // Resolved last, when the segment has its final size, place and extra1.
    if (hit) handleCollisionBetween(beam, hit);
    return length;
}
