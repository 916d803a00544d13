// The script interpreter: one command carried out on one sprite, inside the engine's
// handling pass (or its hide operation).
#include <cmath>
#include <numbers>

#include "engine/engine_host.h"
#include "engine/network_session.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/real_to_int.h"

namespace {

// Rotations and bearings here are in degrees, while the cmath functions take radians: multiply by
// this to reach radians, divide by it to come back.
constexpr double kDegrees = std::numbers::pi / 180.0;

// A command's `command` field is compared with these numbers, so changing one changes what
// existing scripts do.
enum Code : int32_t {
    kDie = 0, kReturn = 1, kSetId = 2, kSetIdRelative = 3, kSetPosition = 4,
    kSetPositionRelative = 5, kSetRotation = 6, kSetRotationRelative = 7, kSetSpeed = 8,
    kSetSpeedRelative = 9, kSetColor = 10, kSetColorRelative = 11, kSetRotationSpeed = 12,
    kSetRotationSpeedRelative = 13, kWait = 14, kSpawn = 15, kSetScale = 16,
    kSetScaleRelative = 17, kReturnToPrevious = 18, kTurnTowardsTarget = 19,
    kSpeedForward = 20, kFire = 21, kProximity = 22, kExtra1Check = 23, kSetExtra1 = 24,
    kSetExtra2 = 25, kTargetClosest = 26,
};

#ifndef ZARNOK_ENGINE_EDITOR
// The host's decision before SPAWN and FIRE create anything: without a network session
// always; a client leaves the types the host synchronises to the host; and nothing is made
// while the game holds the spawning sprite in contention.
bool mayCreate(ZTEngine& engine, int32_t type, ZTEngineSprite* spawner) {
    NetworkSession* session = engine.getNetworkSession();
    if (!session) return true;
    EngineGameDelegate* game = engine.getGameDelegate();
    // A session without a game delegate has nobody to ask, so creation goes ahead as it does
    // without a network.
    if (!game) return true;
    if (!session->isHosting() && game->doISynchThisMasterSprite(type)) return false;
    return !game->isSpriteInContention(spawner);
}

// After creating: the game announces sprites of the types it synchronises.
void announceCreated(ZTEngine& engine, int32_t type, ZTEngineSprite* created, bool useColor) {
    EngineGameDelegate* game = engine.getGameDelegate();
    if (game && game->doISynchThisMasterSprite(type)) game->prepareCreateRequest(created, useColor);
}
#else
// Without network play SPAWN and FIRE always create, and announce nothing.
bool mayCreate(ZTEngine&, int32_t, ZTEngineSprite*) { return true; }
void announceCreated(ZTEngine&, int32_t, ZTEngineSprite*, bool) {}
#endif

// The result lies within -180 to 180: from (0, 0) to (0, 10) is 90, to (-10, 0) is 180. Two equal
// points give 0, since atan2 accepts two zeros.
double bearingDegrees(double fromX, double fromY, double toX, double toY) {
    return std::atan2(toY - fromY, toX - fromX) / kDegrees;
}

}  // namespace

// The part before the switch runs for each command: it draws the random numbers, turns them into
// offsets and moves lastCommandTime to the command's own time. The cases then act on the sprite,
// and those that restart, delay or resume a script overwrite the times just set, so that
// assignment has to stay ahead of the switch.
void ZTEngineSprite::doScriptCommand(const _structTagCommand& command, ZTEngine& engine) {
    // Two draws for every command, whether it uses them or not: both peers must draw alike.
    CRandSource& cRandom = engine.getRandSource();
    const double d1 = (cRandom.rand() % 100) * 0.01;
    const double d2 = (cRandom.rand() % 100) * 0.01;
    // The fraction runs from 1 at a remainder of 0, through 0 at 50, to -0.98 at 99. With value3 =
    // 20 and a remainder of 25, d1 is 0.25 and r3 is 10.
    const double r3 = command.value3 * (1 - 2 * d1);
    const double r4 = command.value4 * (1 - 2 * d2);
    // Uses the first draw again, for the commands whose spread is in value2 or value3, so no case
    // needs a draw of its own and the count per command stays at two.
    auto randomPart = [d1](double range) { return range * (1 - 2 * d1); };
    lastCommandTime = firstCommandTime + command.time;

    const int32_t n = command.intValue;
    const double v1 = command.value1, v2 = command.value2, v3 = command.value3, v4 = command.value4;
    // The new script is started at the current tick; the sprite's present script is replaced at
    // once.
    auto switchToScript = [&](int32_t number) {
        setScript(engine.getScriptNumber(number), engine.getZTTicks());
    };

    switch (command.command) {
        case kDie:
            engine.killSprite(this);
            break;
        case kReturn:
            // n is the number of passes, 0 meaning without end. With n = 3 and a count starting at
            // 0, the first two returns restart the script and the third leaves the times alone, so
            // it runs on past this command.
            ++scriptLoops;
            if (n == 0 || scriptLoops < n) {
                const int32_t now = engine.getZTTicks();
                firstCommandTime = now;
                // Four ticks before the new start, so that even a command at time 0 lies after the
                // last one carried out.
                lastCommandTime = now - 4;
                if (n == 0) scriptLoops = 0;
            }
            break;
        case kSetId:
            // A number without a type leaves the sprite as it is.
            if (auto type = engine.getMasterSpriteNumber(n)) setMasterSprite(std::move(type));
            break;
        case kSetIdRelative:
            if (n != 0) {
                // A sprite without a type counts as number 0, so n = 5 then picks type 5.
                const int32_t current = MasterSprite ? MasterSprite->getNumber() : 0;
                if (auto type = engine.getMasterSpriteNumber(current + n)) setMasterSprite(std::move(type));
            }
            break;
        case kSetPosition:
            setCenterPositionX(v1 + r3, v2 + r4);
            break;
        case kSetPositionRelative:
            PositionX += v1 + r3;
            PositionY += v2 + r4;
            geometryChanged();
            break;
        case kSetRotation:  // stored as it is: no wrap, no change of lastRotationChange
            Rotation = v1 + randomPart(v2);
            geometryChanged();
            break;
        case kSetRotationRelative:
            Rotation = Rotation + v1 + randomPart(v2);
            geometryChanged();
            break;
        case kSetSpeed:  // stored as it is: pending network smoothing stays
            SpeedX = v1 + r3;
            SpeedY = v2 + r4;
            break;
        case kSetSpeedRelative:
            SpeedX += v1 + r3;
            SpeedY += v2 + r4;
            break;
        case kSetColor:
            setColorR(v1, v2, v3, v4);
            // Tests the colour as stored by the call above, not the command's values. The relative
            // command below leaves Extra3 alone even when it reaches black.
            if (Red + Green + Blue == 0) Extra3 = 0;
            break;
        case kSetColorRelative:
            setColorR(Red + v1, Green + v2, Blue + v3, Alpha + v4);
            break;
        case kSetRotationSpeed:
            SpeedRotation = v1 + randomPart(v2);
            break;
        case kSetRotationSpeedRelative:
            SpeedRotation += v1 + randomPart(v2);
            break;
        case kWait: {
            // Each part is truncated by itself: 1.6 and 1.6 wait 2 ticks, not 3. Moving both times
            // by the same amount keeps the script's place and delays whatever follows.
            const int32_t wait = truncToInt32(v1) + truncToInt32(randomPart(v2));
            firstCommandTime += wait;
            lastCommandTime += wait;
            break;
        }
        case kSpawn: {
            if (!mayCreate(engine, n, this)) break;
            const Ref s = engine.newSprite(n, 0, 0);
            if (!s) break;
            // Placed by its centre once it exists, offset from this sprite's centre. The
            // announcement comes last so that the game is handed the sprite with place, colour and
            // speed already set.
            s->setCenterPositionX(getCenterPositionX() + v1 + r3, getCenterPositionY() + v2 + r4);
            s->setColorR(Red, Green, Blue, Alpha);
            s->setSpeedX(SpeedX, SpeedY);
            announceCreated(engine, n, s.get(), true);
            break;
        }
        case kSetScale: {
            // Back to scale 1 first. A scale of 0 cannot be undone by its inverse, so such a
            // sprite is given scale 1 directly, about its centre, to keep its geometry finite.
            if (ScaleX != 0 && ScaleY != 0 && std::isfinite(ScaleX) && std::isfinite(ScaleY)) {
                // scaleX multiplies the present scale, so a sprite at 2 is first scaled by 0.5;
                // the call after this block then sets the wanted scale from 1.
                scaleX(1 / ScaleX, 1 / ScaleY);
            } else {
                // The centre is read before the size changes and put back after updateWidth(), so
                // the sprite does not shift.
                const double cx = getCenterPositionX(), cy = getCenterPositionY();
                ScaleX = ScaleY = 1;
                SizeX = MasterSprite ? MasterSprite->getSizeX() : 0;
                SizeY = MasterSprite ? MasterSprite->getSizeY() : 0;
                updateWidth();
                setCenterPositionX(cx, cy);
            }
            // A value2 of 0 means the same factor both ways, random part included; value4 is then
            // ignored.
            scaleX(v1 + r3, v2 == 0 ? v1 + r3 : v2 + r4);
            break;
        }
        case kSetScaleRelative:
            scaleX(v1 + r3, v2 == 0 ? v1 + r3 : v2 + r4);
            break;
        case kReturnToPrevious: {
            const int32_t now = engine.getZTTicks();
            Script = storedScript;
            lastCommandTime = now - 4;
            // Keeps the stored script's elapsed time, so it resumes where it stood. Stored times
            // 1000 and 1300 at tick 5000 become 4696 and 4996, still 300 apart.
            firstCommandTime = now - 4 - (storedLastCommandTime - storedFirstCommandTime);
            break;
        }
        case kTurnTowardsTarget: {
            const Ref target = getTarget();
            if (!target) break;
            double bearing = bearingDegrees(getCenterPositionX(), getCenterPositionY(),
                                            target->getCenterPositionX(), target->getCenterPositionY()) + v2;
            // A moving sprite with wallBehaviour 1 whose way to the target is blocked aims 110
            // degrees to one side instead.
            if ((SpeedX != 0 || SpeedY != 0) && wallBehaviour == 1 && !checkAngle(bearing))
                bearing += 110 * pickDirection();
            int32_t turn = truncToInt32(bearing - Rotation);
            // Takes the shorter way round: bearing 170 from rotation -170 gives 340, which becomes
            // -20. One wrap covers differences up to 540 degrees.
            if (turn > 180) turn = truncToInt32(turn - 360.0);
            if (turn < -180) turn = truncToInt32(turn + 360.0);
            // value1 is the largest turn one command may make, in either direction.
            if (turn > v1) turn = truncToInt32(v1);
            if (turn < -v1) turn = truncToInt32(-v1);
            // A turn that would exactly undo the last one becomes half of the last one, in its
            // direction, which stops the sprite swinging to and fro: after 10, a turn of -10
            // becomes 5.
            if (turn == -lastRotationChange) turn = truncToInt32(lastRotationChange * 0.5);
            setRotation(Rotation + turn);
            break;
        }
        case kSpeedForward: {
            // A wall under the sprite's own centre, looked up with the sprite itself not solid.
            const int32_t ownState = SolidState;
            SolidState = kSolidNone;
            ZTEngineSprite* wall = engine.getSpriteContactAtPoint(
                {static_cast<float>(getCenterPositionX()), static_cast<float>(getCenterPositionY())});
            // Must be restored before the test below, which reads the sprite's own SolidState.
            SolidState = ownState;
            // A wall that is this sprite's own child does not hold it.
            const bool stuck = wall && wall->SolidState == kSolidWall && wall->getParent().get() != this;
            const Ref target = getTarget();
            if (stuck && !getParent() && SolidState != kSolidNone && SolidState != kSolidNeverPushed) {
                double push;
                // Such a wall pushes along its own rotation; others push directly away from the
                // target, or from (0, 0) when there is none. A target at bearing 0 gives a push of
                // 180, a speed of about (-4, 0).
                if (wall->Extra1 == -1) {
                    push = wall->Rotation;
                } else {
                    const double tx = target ? target->getCenterPositionX() : 0;
                    const double ty = target ? target->getCenterPositionY() : 0;
                    push = bearingDegrees(getCenterPositionX(), getCenterPositionY(), tx, ty) + 180;
                }
                setSpeedX(4 * std::cos(push * kDegrees), 4 * std::sin(push * kDegrees));
                break;
            }
            const double v = v1 + randomPart(v2);
            // A negative speed moves the sprite backwards, so the opposite direction is the one to
            // check.
            const bool free = checkAngle(v < 0 ? Rotation + 180 : Rotation);
            if (target && !free && wallBehaviour == 1) {
                int32_t k = 15 * pickDirection();
                // The same guard against swinging as in the turn command: after 15, a turn of -15
                // becomes 7.
                if (k == -lastRotationChange) k = truncToInt32(lastRotationChange * 0.5);
                setRotation(Rotation + k);
                setSpeedX(0.5 * SpeedX, 0.5 * SpeedX);  // the x speed for both, as scripts expect
            } else {
                setSpeedX(v * std::cos(Rotation * kDegrees), v * std::sin(Rotation * kDegrees));
            }
            break;
        }
        case kFire: {
            if (!mayCreate(engine, n, this)) break;
            const Ref s = engine.newSprite(n, 0, 0);
            // The new sprite's direction: value2 is an offset from this sprite's rotation and
            // value3 its random spread.
            const double angle = Rotation + v2 + randomPart(v3);
            if (!s) break;
            const double c = std::cos(angle * kDegrees), sn = std::sin(angle * kDegrees);
            // Starts half of SizeX from the centre along the firing angle, SizeX serving both
            // axes: a size of 40 puts it 20 away in whatever direction.
            s->setCenterPositionX(getCenterPositionX() + c * SizeX * 0.5,
                                  getCenterPositionY() + sn * SizeX * 0.5);
            s->setRotation(angle);
            // This sprite's own speed is added: firing at 10 along angle 0 while moving at (3, 0)
            // gives (13, 0).
            s->setSpeedX(v1 * c + SpeedX, v1 * sn + SpeedY);
            announceCreated(engine, n, s.get(), false);
            break;
        }
        case kProximity: {
            const Ref target = getTarget();
            if (!target) break;
            const double d = std::hypot(target->getCenterPositionX() - getCenterPositionX(),
                                        target->getCenterPositionY() - getCenterPositionY());
            // The sign picks the test: 100 switches when the target is nearer than 100, -100 when
            // it is farther than 100.
            if (v1 > 0 ? d < v1 : d > -v1) switchToScript(n);
            break;
        }
        case kExtra1Check:
            if (Extra1 < truncToInt32(v1)) switchToScript(n);
            break;
        case kSetExtra1:
            setExtra1(n);
            break;
        case kSetExtra2:
            setExtra2(n);
            break;
        case kTargetClosest:
            // 0 drops the target; when no sprite of type n is found, the present target stays.
            if (n == 0) {
                setTarget(nullptr);
            } else if (ZTEngineSprite* closest =
                           engine.getClosestSpriteType(n, getCenterPositionX(), getCenterPositionY())) {
                setTarget(closest);
            }
            break;
        default:
            break;  // unknown codes do nothing beyond the common start
    }
}
