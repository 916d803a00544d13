// The collision pass: contacts between movers and what they touch, damage to ships and
// enemies, crushing, and the beam's hit test.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "engine/network_session.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "net/network_packet.h"

namespace {

using game::typeOf;

constexpr int32_t kScrapeSparkKind = 2;  // red, as lava's

// States outside 1 to 98 are passed over by checkCollide and checkSpriteCollide.
bool inPlay(int32_t solid) { return solid >= 1 && solid <= 98; }
bool isEnemyShot(const ZTEngineSprite& s) {
    return s.getSolidState() == game::kSolidEnemy && s.getExtra2() == game::kEnemyShotExtra2;
}
// Unlike isEnemyShot, this does not look at the solid state.
bool isMovingEnemyShot(const ZTEngineSprite& s) {
    return s.getSpeedX() + s.getSpeedY() != 0 && s.getExtra2() == game::kEnemyShotExtra2;
}
bool isWaveShot(const ZTEngineSprite& s) {
    const int32_t t = typeOf(s);
    return t == game::kTypeWave || t == game::kTypeSuperWave;
}
// On a wall, extra1 can hold this mark instead of a strength. Such a wall's rotation is the
// direction of its normal, which pushOff and the pellet bounce rely on.
bool isFlatWall(const ZTEngineSprite& s) {
    return s.getSolidState() == game::kSolidWall && s.getExtra1() == game::kFlatWallExtra1;
}
bool hasScript(const ZTEngineSprite& s) { return s.getScript() != nullptr; }
// Width plus height, not an area or a diagonal: a 20 by 20 sprite measures 40 and falls under the
// limit of 42 in checkSpriteCollide.
double extent(const ZTEngineSprite& s) { return s.getSizeX() + s.getSizeY(); }
// Killed in this pass: it stays in the list until disposal but takes no further part.
bool gone(const ZTEngineSprite& s) { return s.getKissOfDeathFlag() || s.getDeadFlag(); }

// The four probe points of a sprite: its centre moved to the middle of each side of its
// contact box, turned with the sprite.
std::array<ZTPoint, 4> probePoints(const ZTEngineSprite& a) {
    const ZTEngineMasterSprite* type = a.getMasterSprite();
    const double cx = a.getCenterPositionX(), cy = a.getCenterPositionY();
    // Without a master sprite there is no contact box, so all four probes fall on the centre.
    if (!type) {
        const ZTPoint c{static_cast<float>(cx), static_cast<float>(cy)};
        return {c, c, c, c};
    }
    // Offsets are taken from the pivot and then scaled. A contact box starting at 10 and 44 wide,
    // with the pivot at 32, reaches from -22 to 22 at scale 1 and from -44 to 44 at scale 2.
    const double left = type->getContactX() * a.getScaleX() - type->getPivotX() * a.getScaleX();
    const double right = left + type->getContactSizeX() * a.getScaleX();
    const double top = type->getContactY() * a.getScaleY() - type->getPivotY() * a.getScaleY();
    const double bottom = top + type->getContactSizeY() * a.getScaleY();
    const double theta = a.getRotation() * game::kDegToRad;
    // The u axis runs along the sprite's width and v along its height, both turned by its
    // rotation.
    const double ux = std::cos(theta), uy = std::sin(theta);
    const double vx = std::cos(theta + game::kQuarterTurn), vy = std::sin(theta + game::kQuarterTurn);
    auto at = [&](double along, double x, double y) {
        return ZTPoint{static_cast<float>(cx + along * x), static_cast<float>(cy + along * y)};
    };
    return {at(left, ux, uy), at(right, ux, uy), at(top, vx, vy), at(bottom, vx, vy)};
}

ZTPoint centreOf(const ZTEngineSprite& s) {
    return {static_cast<float>(s.getCenterPositionX()), static_cast<float>(s.getCenterPositionY())};
}

// The unit vector from b's centre to a's; none when they coincide.
void unitFrom(const ZTEngineSprite& b, const ZTEngineSprite& a, double& dx, double& dy) {
    // Coinciding centres give 0, 0, so callers then apply no push instead of dividing by zero.
    dx = a.getCenterPositionX() - b.getCenterPositionX();
    dy = a.getCenterPositionY() - b.getCenterPositionY();
    const double length = std::hypot(dx, dy);
    if (length > 0) dx /= length, dy /= length;
    else dx = dy = 0;
}

// A long sprite (one side at least twice the other) pushes what hits it out through its nearest
// side, not away from its centre: near one end of a long wall its centre lies far along the wall,
// and a push from there would slide a ship along the wall and into it.
bool isLong(const ZTEngineSprite& s) {
    // Signs are ignored. A 100 by 40 sprite is long, since 100 reaches 80; a 60 by 40 one is not.
    const double w = std::fabs(s.getSizeX()), h = std::fabs(s.getSizeY());
    return std::max(w, h) >= 2 * std::min(w, h);
}
void outOfNearestSide(const ZTEngineSprite& b, const ZTEngineSprite& a, double& dx, double& dy) {
    const double theta = b.getRotation() * std::numbers::pi / 180;
    const double ux = std::cos(theta), uy = std::sin(theta), vx = -uy, vy = ux;
    const double px = a.getCenterPositionX() - b.getCenterPositionX(), py = a.getCenterPositionY() - b.getCenterPositionY();
    // Turns the offset into b's own axes, where its sides are straight. For an unrotated 200 by 20
    // wall and a centre at 90, 15 from its middle, ou is -10 and ov is 5, so the push is straight
    // along v; a push from the centre would go mostly along the wall.
    const double lu = px * ux + py * uy, lv = px * vx + py * vy;
    // How far outside each pair of sides a's centre lies (negative: between them).
    const double ou = std::fabs(lu) - std::fabs(b.getSizeX()) / 2;
    const double ov = std::fabs(lv) - std::fabs(b.getSizeY()) / 2;
    // A centre exactly on an axis counts as the positive side, so a direction always comes out.
    const double su = lu < 0 ? -1 : 1, sv = lv < 0 ? -1 : 1;
    double nu = 0, nv = 0;
    if (ou > 0 && ov > 0) nu = su * ou, nv = sv * ov;  // beyond a corner: away from it
    else if (ou > ov) nu = su;
    else nv = sv;
    // Back to world axes, then scaled to length 1, because the corner case yields distances and
    // not a unit vector.
    dx = nu * ux + nv * vx, dy = nu * uy + nv * vy;
    const double length = std::hypot(dx, dy);
    if (length > 0) dx /= length, dy /= length;
}

// The way a mover a is pushed off b: a flat wall pushes along its normal (its rotation), a door
// out of the side a is on, a long wall out of its nearest side, anything else away from its centre.
void pushOff(const ZTEngineSprite& b, const ZTEngineSprite& a, double& dx, double& dy) {
    // The order of the cases matters: a flat wall may also be long, and its rotation must win over
    // its nearest side.
    if (isFlatWall(b)) {
        dx = std::cos(b.getRotation() * game::kDegToRad), dy = std::sin(b.getRotation() * game::kDegToRad);
    } else if (game::isDoorType(typeOf(b))) {
        dx = std::cos(b.getRotation() * game::kDegToRad), dy = std::sin(b.getRotation() * game::kDegToRad);
        const double bx = b.getCenterPositionX(), by = b.getCenterPositionY();
        const double ax = a.getCenterPositionX(), ay = a.getCenterPositionY();
        // Compares a point 3 along the normal with the door's centre and flips the normal if that
        // point is farther from a. For a door at 0 with rotation 0 and a at -10, the distances are
        // 13 and 10, so the push becomes -1, 0.
        if (std::hypot(bx + 3 * dx - ax, by + 3 * dy - ay) > std::hypot(bx - ax, by - ay)) dx = -dx, dy = -dy;
    } else if (b.getSolidState() == game::kSolidWall && isLong(b)) {
        outOfNearestSide(b, a, dx, dy);
    } else {
        unitFrom(b, a, dx, dy);
    }
}

}  // namespace

bool GameDelegate::isShip(const ZTEngineSprite* s) const {
    // The null test comes first, as an empty Player or Player2 would otherwise match a null
    // sprite.
    return s && (s == Player.get() || s == Player2.get());
}

// A ship is recognised through either the player record's own sprite or the delegate's reference.
// Null is turned away first for the same reason as in isShip, and other sprites give null.
_structPlayerData* GameDelegate::playerOf(const ZTEngineSprite* ship) {
    if (!ship) return nullptr;
    if (ship == p1Data.PlayerSprite.get() || ship == Player.get()) return &p1Data;
    if (ship == p2Data.PlayerSprite.get() || ship == Player2.get()) return &p2Data;
    return nullptr;
}

bool GameDelegate::hasShieldAuthority(const _structPlayerData& player) const {
    if (!networked) return true;
    // In a networked game the server decides player 1's shield and the other side player 2's, so
    // one hit is not taken off twice. Players are told apart by address: pass the member itself,
    // not a copy.
    return &player == &p1Data ? isServer : !isServer;
}

void GameDelegate::damagePlayer(_structPlayerData& player, int32_t damage) {
    // Without authority nothing changes here, yet callers still show the flash and play the sound.
    if (!hasShieldAuthority(player)) return;
    // Stops at zero: 30 less 50 gives 0. The packet below carries this resulting shield, not the
    // damage.
    player.playerShield = std::max(0, player.playerShield - damage);
    if (!networked) return;
    if (NetworkSession* s = session())
        if (auto packet = NetworkPacket::initGameEventWithKind(kGameEventShieldHit, networkTime(), player.playerShield))
            if (const PacketBytes& bytes = packet->getRawPacket()) s->send(*bytes, true);
}

// A ship hit by anything: the damage, the flash, the sound and the shield display.
void GameDelegate::hitShip(ZTEngineSprite& ship, int32_t damage) {
    _structPlayerData* player = playerOf(&ship);
    // Sprites that belong to neither player are ignored.
    if (!player) return;
    damagePlayer(*player, damage);
    // A flash under way is not restarted, though the damage has been taken all the same. Callers
    // that want one hit per flash must test extra3 themselves.
    if (ship.getExtra3() == 0) ship.setExtra3(game::kHitFlashTicks);
    playSoundAt("Hit", ship);
    refreshOverlay();
}

void GameDelegate::stepHitFlash(ZTEngineSprite& sprite) {
    if (sprite.getExtra3() <= 0) return;
    // Red rises and the other two fall while the count is above 6, then the change is reversed. A
    // count starting at 12 makes six steps each way, which cancel out; another start would leave
    // the tint shifted.
    const double shift = sprite.getExtra3() > 6 ? 0.2 : -0.2;
    sprite.setColorR(sprite.getColorRed() + shift, sprite.getColorGreen() - shift, sprite.getColorBlue() - shift,
                     sprite.getColorAlpha());
    sprite.setExtra3(sprite.getExtra3() - 1);
}

int32_t GameDelegate::shieldMaximum() const {
    // Gives 100, 200 or 300, going by player 1's upgrades.
    return 100 + 100 * ((p1Data.hasShields1 ? 1 : 0) + (p1Data.hasShields2 ? 1 : 0));
}

void GameDelegate::aimAtAShip(ZTEngineSprite& sprite) {
    // An enemy that has a target keeps it, and one with a parent gets none.
    if (sprite.getSolidState() != game::kSolidEnemy || sprite.getTarget() || sprite.getParent()) return;
    ZTEngineSprite* target = Player.get();
    // The random draw is made just in two-player mode, and player 2 is chosen on an odd draw if
    // that ship exists.
    if (twoPlayerMode && (sprite.random() & 1) != 0 && Player2) target = Player2.get();
    sprite.setTarget(target);
}

void GameDelegate::checkCollide() {
    // Weapon type 3 on either player makes resting sprites search for contacts too, as explained
    // at the mover test below.
    const bool wavesFly = p1Data.playerWeaponType == 3 || p2Data.playerWeaponType == 3;
    for (SpriteRef s = SpriteEngine->getSpriteList(); s;) {
        // Taken before any handling, because the sprite may be killed during its own turn.
        SpriteRef next = s->getNext();
        ZTEngineSprite& sprite = *s;
        const int32_t solid = sprite.getSolidState();
        if (!inPlay(solid) || gone(sprite)) {
            s = std::move(next);
            continue;
        }
        aimAtAShip(sprite);
        if (sprite.getExtra3() > 0) {
            stepHitFlash(sprite);
            // Redraws the display near the end of the boss's flash, when one step is left.
            if (bossMode && s == Boss && sprite.getExtra3() == 1) refreshOverlay();
        }
        // Placed after aiming and flashing, so a sprite with no strength left still does both but
        // starts no contacts.
        if (sprite.getExtra1() < 1) {
            s = std::move(next);
            continue;
        }
        // Resting sprites normally wait to be found by movers. Waves are the exception:
        // handleCollisionBetween treats a wave as b, so while waves can fly a resting target must
        // look for them itself.
        const bool mover = (sprite.getSpeedX() == 0 && sprite.getSpeedY() == 0 && wavesFly) ||
                           sprite.getHasMovedFlag() || solid == game::kSolidPickup;
        if (mover) {
            ZTEngineSprite* from = SpriteEngine->getSpriteList().get();
            // Each mover searches from the head of the list, one found sprite at a time, until
            // nothing is left, the handler says stop, or the mover itself is killed.
            while (from && !gone(sprite)) {
                ZTEngineSprite* found = checkSpriteCollide(&sprite, from);
                if (!found) break;
                const SpriteRef keep = found->getNext();  // the walk goes on after the found sprite
                if (!handleCollisionBetween(&sprite, found)) break;
                from = keep.get();
            }
        }
        s = std::move(next);
    }

    for (int32_t n = 1; n <= (twoPlayerMode ? 2 : 1); ++n) {
        _structPlayerData& player = n == 1 ? p1Data : p2Data;
        ZTEngineSprite* ship = (n == 1 ? Player : Player2).get();
        // A ship whose shield is used up is neither crushed nor given a bubble.
        if (!ship || player.playerShield <= 0) continue;
        crushCheckSprite(ship);
        // Resets the tint once the flash has ended, and also during a flash while the shield is at
        // least 100.
        if (player.playerShield > 99 || ship->getExtra3() == 0)
            ship->setColorR(0, 0, 0, n == 1 ? ship->getColorAlpha() : 1);
        const int32_t marker = n == 1 ? game::kShieldBubbleP1 : game::kShieldBubbleP2;
        // The marker in extra2 keeps it to one bubble for each ship at a time.
        if (ship->getExtra3() != 0 && player.playerShield > 100 && !SpriteEngine->superGetSpriteWithExtra2(marker)) {
            // Without the second upgrade the plain type is used. With it, a shield of 150 gives
            // the weak bubble and 250 the strong one.
            const int32_t type = !player.hasShields2        ? game::kTypeBubbleHit
                                 : player.playerShield <= 200 ? game::kTypeBubbleWeak
                                                              : game::kTypeBubbleStrong;
            SpriteRef bubble = SpriteEngine->newSprite(type, 0, 0);
            if (!bubble) continue;
            bubble->setColorR(0, 0, 0, 1);
            // With extra1 at 0 the bubble starts no contacts in checkCollide and takes no damage
            // in shotHitsTarget.
            bubble->setExtra1(0);
            bubble->setExtra2(marker);
            bubble->setExtra3(game::kHitFlashTicks);
            bubble->setRotation(ship->getRotation());
            bubble->setCenterPositionX(ship->getCenterPositionX(), ship->getCenterPositionY());
            // As a child of the ship the bubble is left out of the ship's probe test in
            // checkSpriteCollide.
            bubble->setParent(ship);
            startScript(*bubble, game::kScriptVanish, now() + 20);
        }
    }
    if (endSequenceDue) {
        // Cleared before the call, so one boss death starts the sequence once.
        endSequenceDue = false;
        theEnd();
    }
}

namespace {

// The sprites a walk of the visible list from `from` would test against the points: the
// engine's index gives those whose regions may hold a point, in list order; a walk of every
// sprite from `from` when the index cannot answer. Tests that end the walk at the first match
// answer alike either way.
template <typename Test>
ZTEngineSprite* firstFrom(ZTEngine& engine, ZTEngineSprite* from, std::span<const ZTPoint> points, Test test) {
    // Each type of test has its own vector, as the template is instantiated for each. A test must
    // not lead back into the same search, which would refill the vector during its walk.
    static std::vector<ZTEngineSprite*> nearby;  // main thread only; reused between probes
    // Candidates merely may hold a point, so the test has to call pointInContact itself.
    if (engine.getSpritesNear(points, from, nearby)) {
        for (ZTEngineSprite* c : nearby)
            if (test(*c)) return c;
        return nullptr;
    }
    for (ZTEngineSprite* c = from; c; c = c->getNext().get())
        if (test(*c)) return c;
    return nullptr;
}

}  // namespace

ZTEngineSprite* GameDelegate::checkSpriteCollide(ZTEngineSprite* a, ZTEngineSprite* list) {
    if (!a || !list) return nullptr;
    const int32_t solidA = a->getSolidState();
    // Small sprites and walls are tested by their centre alone. Here a drops out of its own search
    // because its solid state equals solidA, and two sprites of the same state do not meet.
    if (extent(*a) < 42 || solidA == game::kSolidWall) {
        const ZTPoint centre = centreOf(*a);
        return firstFrom(*SpriteEngine, list, std::span(&centre, 1), [&](ZTEngineSprite& c) {
            const int32_t solid = c.getSolidState();
            if (!inPlay(solid) || solid == solidA || solid == game::kSolidPickup || isMovingEnemyShot(c) || gone(c))
                return false;
            return c.pointInContact(centre);
        });
    }
    const std::array<ZTPoint, 4> probes = probePoints(*a);
    const bool aIsEnemy = solidA == game::kSolidEnemy;
    return firstFrom(*SpriteEngine, list, probes, [&](ZTEngineSprite& sprite) {
        ZTEngineSprite* c = &sprite;
        // A sprite passes through its own parent and children, such as a ship and its shield
        // bubble.
        if (c == a || c->getParent().get() == a || a->getParent().get() == c || gone(*c)) return false;
        const int32_t solid = c->getSolidState();
        // Enemy shots find the ship on their own turn, where handleCollisionBetween expects the
        // shot as a; finding them here as well would handle the pair from both sides.
        if (!inPlay(solid) || (isEnemyShot(*c) && solidA == game::kSolidPlayer)) return false;
        // Equal states, pickups and very small sprites are ignored except for three pairs: enemy
        // with enemy, a ship on a pickup, and player 1's ship on player 2's. The last works in one
        // direction, so the ships push apart once per pass.
        if (solid == solidA || solid == game::kSolidPickup || extent(*c) <= 22) {
            const bool bothEnemies = aIsEnemy && solid == game::kSolidEnemy && !isEnemyShot(*c);
            const bool shipOnPickup = isShip(a) && solid == game::kSolidPickup;
            const bool shipOnShip = a == Player.get() && c == Player2.get() && c;
            if (!bothEnemies && !shipOnPickup && !shipOnShip) return false;
        }
        for (const ZTPoint& p : probes)
            if (c->pointInContact(p)) return true;
        return false;
    });
}

void GameDelegate::crushCheckSprite(ZTEngineSprite* ship) {
    if (!ship) return;
    const int32_t solid = ship->getSolidState();
    // The ship is taken out of play while its surroundings are probed. The state is put back
    // below, so no return may come between.
    ship->setSolidState(game::kSolidInert);
    const std::array<ZTPoint, 4> probes = probePoints(*ship);
    int32_t inside = 0;
    bool moving = false;
    // Counts probes inside walls and enemies from the head, until more than two are; a sprite
    // holding no probe counts nothing, so the index's candidates in list order count alike.
    firstFrom(*SpriteEngine, SpriteEngine->getSpriteList().get(), probes, [&](ZTEngineSprite& sprite) {
        ZTEngineSprite* c = &sprite;
        const bool wall = c->getSolidState() == game::kSolidWall;
        const bool enemy = c->getSolidState() == game::kSolidEnemy && !isEnemyShot(*c);
        // Only pieces whose width and height add up to more than 100 can crush.
        if ((!wall && !enemy) || isMovingEnemyShot(*c) || extent(*c) <= 100) return false;
        const bool parented = c->getParent() != nullptr;
        // A piece without a parent must be a flat wall to count; one with a parent counts in any
        // case and is taken as moving.
        if (!parented && c->getExtra1() != game::kFlatWallExtra1) return false;
        for (const ZTPoint& p : probes) {
            if (!c->pointInContact(p)) continue;
            // Counts hits and not distinct probes. Two probes in a parented press and one in a
            // flat wall make 3, which crushes; three in flat walls alone do not, as nothing moves.
            ++inside;
            if (parented) moving = true;
        }
        return inside > 2;
    });
    ship->setSolidState(solid);
    if (inside > 2 && moving) crushDamage(ship);
}

void GameDelegate::crushDamage(ZTEngineSprite* ship) {
    // There is no wait for the flash to end, so a ship that stays caught loses shield on every
    // pass.
    if (ship) hitShip(*ship, 50);
}

// The effect of a shot of `color` and `damage` on `target`; `bullet` is the projectile (none for
// beams and waves); a wave counts a hit only while its shooter has none.
void GameDelegate::shotHitsTarget(ZTEngineSprite& target, int32_t color, int32_t damage, ZTEngineSprite* bullet,
                                  ShotKind kind) {
    // Any colour other than player 2's is credited to player 1.
    _structPlayerData& shooter = color == game::kColorPlayer2 ? p2Data : p1Data;
    const auto countHit = [&] {
        if (kind != ShotKind::wave) shooter.statHits += 1;
        else if (shooter.statHits == 0) shooter.statHits = 1;
    };
    const int32_t type = typeOf(target);
    if (game::isSwitchType(type)) {
        // A switch keeps its colour in extra1. One of colour 0 counts the hit but is not pressed.
        if (target.getExtra1() == color) {
            countHit();
            if (target.getExtra1() != 0) hitSwitch(&target, false);
        }
        return;
    }
    if (type == game::kTypeColorDoor) {
        if (target.getExtra2() == color) {
            countHit();
            // A door already opening still counts the hit but does not start over. The script runs
            // only if the destroy request is granted.
            if (!runsScript(target, game::kScriptDoorOpens) && prepareDestroyRequest(&target, nullptr, kDestroyDoor, false, false, 0)) {
                startScript(target, game::kScriptDoorOpens, now());
                playSoundAt("Door", target);
            }
        }
        return;
    }
    const int32_t lock = target.getExtra2();
    // The lock in extra2 admits its own colour, while 0 and values above 1000 admit every colour.
    // A negative lock yields to projectiles but not to beams or waves of another colour.
    const bool admits = lock == color || lock > 1000 || lock == 0 || (kind == ShotKind::projectile && lock < 1);
    if (target.getExtra1() < 1 || !admits) return;
    countHit();
    target.setExtra1(target.getExtra1() - damage);
    if (target.getExtra3() == 0) target.setExtra3(game::kHitFlashTicks);
    // The colour of the player on the other machine: player 2 as seen by the server, player 1 as
    // seen by the other side.
    const int32_t peerColor = isServer ? game::kColorPlayer2 : game::kColorPlayer1;
    const bool peersShot = networked && color == peerColor;
    if (target.getExtra1() <= 0) {
        if (peersShot) {
            // A target at 10 hit for 15 by the peer drops to -5 and is put back to 1, so it stays
            // alive here until the kill arrives.
            target.setExtra1(1);  // the peer's own destroy request decides
        } else if (prepareDestroyRequest(&target, bullet, kDestroyKill, true, false, 0)) {
            if (color == game::kColorPlayer1) scorePointsForKill(&target, 1);
            if (color == game::kColorPlayer2) scorePointsForKill(&target, 2);
            handleSpriteDeathEffect(&target);
        }
        return;
    }
    // A blue shot that leaves an unlocked, scripted target with 1 to 14 freezes it: 20 less 8
    // leaves 12 and freezes, 30 less 8 does not. Needing a script also keeps a frozen target from
    // being frozen again.
    if (target.getExtra1() <= 14 && !peersShot && lock == 0 && color == game::kColorBlue && hasScript(target) &&
        prepareDestroyRequest(&target, bullet, kDestroyKill, false, true, 0)) {
        playSoundAt("Freeze", target);
        target.setSpeedRotation(0);
        // Ends the flash, whose remaining steps would otherwise shift the frozen colour set below.
        target.setExtra3(0);
        // The missing script is what marks the target as frozen for the bounce in
        // handleCollisionBetween, which then slows it to a tenth.
        target.setScript(nullptr, now());
        target.setColorR(38 / 255.0, 141 / 255.0, 202 / 255.0, 1);
    }
}

// The answer tells checkCollide whether a should go on looking: true continues after b, false ends
// a's search for this pass. The cases are tried in order, and an enemy or ship may bounce first
// and still reach a later case.
bool GameDelegate::handleCollisionBetween(ZTEngineSprite* a, ZTEngineSprite* b) {
    if (!a || !b) return false;
    bool result = false;
    const int32_t typeA = typeOf(*a), typeB = typeOf(*b);

    // Pickups and trigger areas.
    if (a->getSolidState() == game::kSolidPickup || b->getSolidState() == game::kSolidPickup) {
        ZTEngineSprite* taken = nullptr;
        ZTEngineSprite* by = nullptr;
        // A dead player's proxy has a ship's type but collects nothing.
        const auto collects = [this](const ZTEngineSprite* s, int32_t type) {
            return game::isShipType(type) && s != PlayerProxy.get() && s != Player2Proxy.get() &&
                   s->getExtra2() != game::kProxyExtra2;
        };
        // A trigger is not taken when it is the one searching, so it fires on the ship's turn and
        // not a second time on its own.
        if (collects(b, typeB) && typeA != game::kTypeTrigger) taken = a, by = b;
        else if (collects(a, typeA)) taken = b, by = a;
        if (taken) {
            if (twoPlayerMode) getPickup2P(taken, by);
            else getPickupSprite(taken);
        }
        // Touching a pickup does not stop the search, so a ship can meet a wall behind it in the
        // same pass.
        return true;
    }

    const bool aIsShip = isShip(a), bIsShip = isShip(b);
    const bool aIsEnemy = a->getSolidState() == game::kSolidEnemy && !isEnemyShot(*a);
    if (aIsEnemy || aIsShip) {
        bool destroyed = false;
        // Two small blobs merge into a large one.
        if (typeA == game::kTypeSmallBlob1 && typeB == game::kTypeSmallBlob2 && hasScript(*a) && hasScript(*b) &&
            (!networked || prepareDestroyRequest(a, b, kDestroyMerge, false, false, 0))) {
            if (SpriteRef blob = SpriteEngine->newSynchronizedSprite(game::kTypeLargeBlob1, 0, 0, 0)) {
                blob->setCenterPositionX((a->getCenterPositionX() + b->getCenterPositionX()) / 2,
                                         (a->getCenterPositionY() + b->getCenterPositionY()) / 2);
                blob->setColorR(0, 0, 0, 1);
                blob->setRotation(a->random() % 360);
                if (blob->getUniqueID() != 0) aimAtAShip(*blob);
            }
            startScript(*a, game::kScriptRedSpark, now());
            startScript(*b, game::kScriptRedSpark, now());
        }
        if (a == Player.get() && b == Player2.get()) {
            // The two ships push each other apart, unharmed.
            double dx, dy;
            unitFrom(*b, *a, dx, dy);
            // Each ship keeps half its speed and gets a push of 1 away from the other. A ship
            // flying right at 4 into a resting one goes on at 1, and the other moves off at 1.
            a->setSpeedX(0.5 * a->getSpeedX() + dx, 0.5 * a->getSpeedY() + dy);
            b->setSpeedX(0.5 * b->getSpeedX() - dx, 0.5 * b->getSpeedY() - dy);
            result = false;
        } else {
            // Bounce.
            if (isWaveShot(*b)) {
                result = false;
            } else if ((a->getSpeedX() != 0 || a->getSpeedY() != 0) && b->getSolidState() != game::kSolidPlayer) {
                // Marks the sprite as a mover, which checkCollide looks for when choosing who
                // searches.
                a->setHasMovedFlag(true);
                double dx, dy;
                pushOff(*b, *a, dx, dy);
                // On a skipped frame the halving and push are done one extra time. Ignoring the
                // rate factor, a speed of 4 against a push of 1 becomes 3 after one step and 2.5
                // after two.
                if (AppDelegate && AppDelegate->getFrameSkipFlag())
                    a->setSpeedX(0.5 * a->getSpeedX() + dx, 0.5 * a->getSpeedY() + dy);
                const double rc = SpriteEngine->getRefreshRateComp();
                double vx = 0.5 * a->getSpeedX() + dx * rc, vy = 0.5 * a->getSpeedY() + dy * rc;
                if (aIsEnemy && !hasScript(*a)) vx *= 0.1, vy *= 0.1;
                a->setSpeedX(vx, vy);
                // The search goes on, so in a corner both walls get to push.
                result = true;
            } else {
                result = false;
            }

            // Scraping along walls and anything that is not an enemy: a hit like any other, with the
            // red spark lava leaves, on the side the ship touches.
            if (aIsShip && b->getSolidState() != game::kSolidEnemy && a->getExtra3() == 0 && !p1Data.hasShip3) {
                _structPlayerData* player = playerOf(a);
                // Hard mode doubles the damage for player 1 alone.
                const int32_t damage = player == &p1Data && hardMode ? 2 : 1;
                a->setExtra3(game::kHitFlashTicks);
                hitShip(*a, damage);
                double dx, dy;
                pushOff(*b, *a, dx, dy);
                const double reach = 0.4 * a->getSizeX();
                // The push points away from b, so going against it reaches the touching side. A
                // ship 50 wide gets its spark 20 from the centre.
                spawnBulletHitX(a->getCenterPositionX() - dx * reach, a->getCenterPositionY() - dy * reach, kScrapeSparkKind);
            }

            // An enemy rams a ship.
            const bool shipAndEnemy = (aIsShip && b->getSolidState() == game::kSolidEnemy) ||
                                      (bIsShip && a->getSolidState() == game::kSolidEnemy);
            const int32_t flash1 = Player ? Player->getExtra3() : 0, flash2 = Player2 ? Player2->getExtra3() : 0;
            // A flash on either ship holds off ramming for both.
            if (shipAndEnemy && flash1 == 0 && flash2 == 0) {
                const bool proxy = a == PlayerProxy.get() || a == Player2Proxy.get() || b == PlayerProxy.get() ||
                                   b == Player2Proxy.get();
                const bool contention = networked && (isSpriteInContention(a) || isSpriteInContention(b));
                int32_t damage = 5;
                // Proxies, two sprites of the first ship type and contested sprites do no ramming
                // damage. The raise to 25 below applies just to damage that is not 0.
                if (proxy || (typeA == game::kTypeShip1 && typeB == game::kTypeShip1) || contention) damage = 0;
                else playSoundAt("Hit", *a);
                if (damage != 0 && ((typeA >= 274 && typeA <= 276) || (typeB >= 274 && typeB <= 276))) damage = 25;
                ZTEngineSprite* enemy = aIsShip ? b : a;
                ZTEngineSprite* other = aIsShip ? a : b;
                if (game::isExploderType(typeOf(*enemy)) && !contention) {
                    // Replaces whatever was chosen above with the exploder's remaining strength
                    // plus 5, so one with 20 left deals 25. The ship pays this even if the destroy
                    // request is refused.
                    damage = enemy->getExtra1() + 5;
                    if (prepareDestroyRequest(enemy, isShip(other) ? nullptr : other, kDestroyKill, false, false, 0)) {
                        handleSpriteDeathEffect(enemy);
                        destroyed = true;
                    }
                }
                if (damage != 0) {
                    // Either sprite may be the ship, so both are checked. The flash is set here
                    // because damagePlayer, unlike hitShip, does not start one.
                    for (ZTEngineSprite* s : {a, b}) {
                        if (s == Player.get() && Player) {
                            s->setExtra3(game::kHitFlashTicks);
                            damagePlayer(p1Data, hardMode ? damage * 2 : damage);
                        } else if (s == Player2.get() && Player2) {
                            s->setExtra3(game::kHitFlashTicks);
                            damagePlayer(p2Data, damage);
                        }
                    }
                }
                refreshOverlay();
                // The enemy is already dealt with, so none of the shot cases below may handle it
                // again.
                if (destroyed) return result;
            }
        }
    }

    // Debris and effects vanish on contact.
    if (game::isDebrisType(typeA) || typeA == game::kTypeVanishingEffect) {
        SpriteEngine->killSprite(a);
        return result;
    }

    // A beam segment burns what it reaches.
    if (typeA == game::kTypeBeamSegment) {
        spawnBulletHitX(a->getCenterPositionX(), a->getCenterPositionY(), a->getExtra2());
        // For a beam segment extra2 is the colour and extra1 the damage. The segment is not killed
        // here.
        shotHitsTarget(*b, a->getExtra2(), a->getExtra1(), nullptr, ShotKind::beam);
        return result;
    }

    // A wave washes over what it touches.
    if (isWaveShot(*b) && a->getSolidState() != game::kSolidPickup) {
        if (rnd(10) == 1) {
            const double x = a->getPositionX() + a->getSizeX() * rnd(100) / 100.0;
            const double y = a->getPositionY() + a->getSizeY() * rnd(100) / 100.0;
            spawnBulletHitX(x, y, b->getExtra2());
        }
        // The roles are swapped here: b is the shot and a the target. The wave is not used up and
        // can reach other sprites.
        shotHitsTarget(*a, b->getExtra2(), b->getExtra1(), nullptr, ShotKind::wave);
        return true;
    }

    // An enemy shot hits a ship or the scenery.
    if (isEnemyShot(*a) && b->getSolidState() != game::kSolidEnemy &&
        (b->getSolidState() != game::kSolidPlayer || bIsShip)) {
        // Steps back by one move so that the spark appears in front of the surface and not inside
        // it.
        a->setPositionX(a->getPositionX() - a->getSpeedX(), a->getPositionY() - a->getSpeedY());
        const bool red = typeA == game::kTypeEnemyShot || a->getColorRed() == 1.0;
        spawnBulletHitX(a->getCenterPositionX(), a->getCenterPositionY(), red ? 2 : 1);
        if (bIsShip) {
            // The shot passes half its speed on to the ship.
            b->setSpeedX(b->getSpeedX() + 0.5 * a->getSpeedX(), b->getSpeedY() + 0.5 * a->getSpeedY());
            const int32_t damage = b == Player.get() && hardMode ? a->getExtra1() * 2 : a->getExtra1();
            hitShip(*b, damage);
        } else if (b->getExtra1() > 0 && (b->getExtra2() == 0 || b->getExtra2() == game::kEnemyShotExtra2)) {
            b->setExtra1(b->getExtra1() - a->getExtra1());
            if (b->getExtra3() == 0) b->setExtra3(game::kHitFlashTicks);
            if (b->getExtra1() <= 0 && prepareDestroyRequest(b, a, kDestroyKill, false, false, 0))
                handleSpriteDeathEffect(b);
        }
        SpriteEngine->killSprite(a);
        return result;
    }

    // A player projectile.
    if (a->getSolidState() == game::kSolidPlayer && a->getExtra1() > 0 && !aIsShip && !isWaveShot(*a)) {
        // Each bounce off a flat wall costs one of extra1. At 2 the pellet no longer bounces and
        // hits like any other projectile.
        if (typeA == game::kTypeSuperPellet && a->getExtra1() > 2 && b->getExtra1() == game::kFlatWallExtra1) {
            a->setExtra1(a->getExtra1() - 1);
            a->setPositionX(a->getPositionX() - a->getSpeedX(), a->getPositionY() - a->getSpeedY());
            constexpr double kPi = 3.14159265358979323846;
            const double heading = std::atan2(a->getSpeedY(), a->getSpeedX()) * 180 / kPi;
            // Mirrors the reversed heading about the wall's normal. With the normal at 0 and a
            // heading of 135, h is 315 and the new angle -315, which is 45. The cast drops
            // fractions of a degree, and the speed is set to 5 whatever it was.
            const int32_t h = static_cast<int32_t>(std::fmod(heading + 180, 360));
            const double bounced = (2 * b->getRotation() - h) * kPi / 180;
            a->setSpeedX(5 * std::cos(bounced), 5 * std::sin(bounced));
            return result;
        }
        const int32_t color = a->getExtra2();
        if (color != game::kColorRed && color != game::kColorMissile)
            a->setPositionX(a->getPositionX() - a->getSpeedX(), a->getPositionY() - a->getSpeedY());
        a->setSpeedX(0, 0);
        // A sprite of the missile colour that is not itself a missile leaves no spark.
        if (!(color == game::kColorMissile && typeA != game::kTypeMissile)) {
            if (typeA != game::kTypeVanishingEffect)
                spawnBulletHitX(a->getCenterPositionX(), a->getCenterPositionY(), color);
            // Turns the missile's colour into its owner's before shotHitsTarget reads extra2, or
            // the hit and the kill would not be credited to the right player. The spark above
            // still uses the old colour.
            if (typeA == game::kTypeMissile && color == game::kColorMissile2P1) a->setExtra2(game::kColorPlayer1);
            if (typeA == game::kTypeMissile && color == game::kColorMissile2P2) a->setExtra2(game::kColorPlayer2);
        }
        if (typeA == game::kTypeHoming) {
            const double x = a->getPositionX() + a->getSizeX() * rnd(100) / 100.0;
            const double y = a->getPositionY() + a->getSizeY() * rnd(100) / 100.0;
            if (SpriteRef puff = SpriteEngine->newSprite(game::kTypeSmallPuff, x, y)) {
                puff->setColorR(a->getColorRed(), a->getColorGreen(), a->getColorBlue(), 1);
                puff->setSolidState(game::kSolidInert);
            }
        }
        shotHitsTarget(*b, a->getExtra2(), a->getExtra1(), a, ShotKind::projectile);
        // Killed last, because shotHitsTarget hands the projectile on with its destroy requests.
        SpriteEngine->killSprite(a);
        return false;
    }
    return result;
}

// The first wall or enemy (not an enemy shot) of the visible list whose contact box holds the point.
ZTEngineSprite* GameDelegate::checkBeamCollide(ZTPoint point) {
    return firstFrom(*SpriteEngine, SpriteEngine->getSpriteList().get(), std::span(&point, 1), [&](ZTEngineSprite& s) {
        const int32_t solid = s.getSolidState();
        const bool wall = solid == game::kSolidWall;
        // Enemy shots are left out, so a beam passes through them.
        const bool enemy = solid == game::kSolidEnemy && s.getExtra2() != game::kEnemyShotExtra2;
        return (wall || enemy) && s.pointInContact(point);
    });
}
