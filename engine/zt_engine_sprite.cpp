/*
 * Keeps the state of one sprite and answers questions about it: where it is, what it touches,
 * which script it runs and whether it has moved. Positions are stored as the top-left corner,
 * while turning, scaling and hit tests work from the centre, which is the type's pivot times the
 * scale. Setters that change geometry mark the transform as stale, and the hit tests rebuild it
 * when next needed. The engine is reached through the sprite's type, so a sprite without a type
 * skips whatever needs the engine. Parent and target are weak links, and a child follows its
 * parent by adding the parent's change since the last sync.
 */
#include "engine/zt_engine_sprite.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "lib/core/real_to_int.h"

namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;
constexpr int32_t kOrphanScript = 24;  // started on a child whose parent dies

CLibraryRand& fallbackRand() {
    static CLibraryRand cLibrary;  // stateless: forwards to the C library's own generator
    return cLibrary;
}

#ifndef ZARNOK_ENGINE_EDITOR
// Brings an angle difference into -180..180 by whole turns. Huge values are reduced first,
// so the loops stay short whatever the input.
double wrapHalfTurn(double v) {
    // After this at most one turn remains to be corrected. An infinite value becomes NaN, which
    // fails both loop conditions and so ends them.
    if (std::fabs(v) > 1.0e6) v = std::fmod(v, 360.0);
    while (v > 180) v -= 360;
    while (v < -180) v += 360;
    return v;
}
#endif

}  // namespace

// The last command time starts one tick before the first, an elapsed time of -1, because
// getNextCommandNumber looks for strictly later times and would otherwise pass over a command at
// time 0.
ZTEngineSprite::ZTEngineSprite(int32_t systemTicksNow)
    : firstCommandTime(systemTicksNow), lastCommandTime(systemTicksNow - 1) {}

ZTEngineSprite::~ZTEngineSprite() {
    // Release the rest of a list iteratively: a long chain of owning links must not unwind
    // recursively.
    Ref next = std::move(NextSprite);
    // A count of 1 means this chain is the sole owner. A sprite also held elsewhere ends the walk
    // and keeps the rest of its chain.
    while (next && next.use_count() == 1) {
        // The link is taken out before the sprite is released, so its own destructor finds nothing
        // left to unwind.
        Ref after = std::move(next->NextSprite);
        next = std::move(after);
    }
}

ZTEngine* ZTEngineSprite::getEngine() const {
    return MasterSprite ? MasterSprite->getEngine() : nullptr;
}

CRandSource& ZTEngineSprite::cRand() const {
    ZTEngine* engine = getEngine();
    return engine ? engine->getRandSource() : fallbackRand();
}

ZTEngineSprite::Ref ZTEngineSprite::copy() const {
    auto s = std::make_shared<ZTEngineSprite>(firstCommandTime);
    // Set directly, since setMasterSprite would shift the position by the pivot. It must come
    // before the state, because setSizeX derives the scale from the type. List links, uniqueID and
    // the random seed are not copied.
    s->MasterSprite = MasterSprite;
    s->assignStateFrom(*this);
    return s;
}

#ifdef ZARNOK_ENGINE_EDITOR
void ZTEngineSprite::restoreFrom(const ZTEngineSprite& copy) {
    MasterSprite = copy.MasterSprite;
    assignStateFrom(copy);
}
#endif

void ZTEngineSprite::assignStateFrom(const ZTEngineSprite& from) {
    setPositionX(from.PositionX, from.PositionY);
    setSizeX(from.SizeX, from.SizeY);
    setSpeedX(from.SpeedX, from.SpeedY);
    setSpeedRotation(from.SpeedRotation);
    setColorR(from.Red, from.Green, from.Blue, from.Alpha);
    setRotation(from.Rotation);
    // These follow the setters above, because setSizeX recomputes spriteWidth and setRotation
    // overwrites lastRotationChange.
    spriteWidth = from.spriteWidth;
    lastRotationChange = from.lastRotationChange;
    savedParentRotation = from.savedParentRotation;
    savedParentPositionX = from.savedParentPositionX;
    savedParentPositionY = from.savedParentPositionY;
    savedRotation = from.savedRotation;
    savedPositionX = from.savedPositionX;
    savedPositionY = from.savedPositionY;
    scriptLoops = from.scriptLoops;
    HasMovedFlag = from.HasMovedFlag;
    TiledFlag = from.TiledFlag;
    isTargetedFlag = from.isTargetedFlag;
    isEditFieldFlag = from.isEditFieldFlag;
    wallBehaviour = from.wallBehaviour;
    Extra1 = from.Extra1;
    Extra2 = from.Extra2;
    Extra3 = from.Extra3;
    setName(from.GivenName);
    Script = from.Script;
    firstCommandTime = from.firstCommandTime;
    lastCommandTime = from.lastCommandTime;
    storedScript = from.storedScript;
    storedFirstCommandTime = from.storedFirstCommandTime;
    storedLastCommandTime = from.storedLastCommandTime;
    HiddenFlag = from.HiddenFlag;
    HasChildrenFlag = from.HasChildrenFlag;
    TargetSprite = from.TargetSprite;
    // Copied as a plain link: setParent would take the parent's present position as the saved one
    // and lose the change still to be followed.
    ParentSprite = from.ParentSprite;
    // Assigned directly, since setSolidState would measure a text sprite again and swap its type.
    SolidState = from.SolidState;
    Layer = from.Layer;
}

std::string ZTEngineSprite::description() const {
    auto flag = [](bool b) { return b ? "TRUE" : "FALSE"; };
    char buf[512];
    // A long name cuts the text off at 511 characters instead of overrunning the buffer.
    std::snprintf(buf, sizeof buf,
                  "ZTEngineSprite '%s' type: %i  script=%i   solid:%i  layer:%i  extra1:%i "
                  "extra2:%i X=%i Y=%i Rot=%i   Next:%p Prev:%p HiddenFlag:%s "
                  "HasChildrenFlag:%s deadFlag:%s",
                  GivenName.c_str(), MasterSprite ? MasterSprite->getNumber() : 0,
                  Script ? Script->getNumber() : 0, SolidState, Layer, Extra1, Extra2,
                  truncToInt32(PositionX), truncToInt32(PositionY), truncToInt32(Rotation),
                  static_cast<const void*>(NextSprite.get()),
                  static_cast<const void*>(PreviousSprite), flag(HiddenFlag),
                  flag(HasChildrenFlag), flag(deadFlag));
    return buf;
}

// --- Geometry -------------------------------------------------------------------------------

void ZTEngineSprite::setPositionX(double x, double y) {
    PositionX = x;
    PositionY = y;
    needToAdjustTransform = true;
}

// At PositionX 100 with pivot 60 and scale 0.5 the centre is 130. Without a type the pivot counts
// as 0 and the centre is the position itself.
double ZTEngineSprite::getCenterPositionX() const {
    return PositionX + (MasterSprite ? MasterSprite->getPivotX() : 0) * ScaleX;
}

double ZTEngineSprite::getCenterPositionY() const {
    return PositionY + (MasterSprite ? MasterSprite->getPivotY() : 0) * ScaleY;
}

void ZTEngineSprite::setCenterPositionX(double x, double y) {
    PositionX = x - (MasterSprite ? MasterSprite->getPivotX() : 0) * ScaleX;
    PositionY = y - (MasterSprite ? MasterSprite->getPivotY() : 0) * ScaleY;
    needToAdjustTransform = true;
}

// Keeps the top-left corner in place, so the centre moves, unlike scaleX. The scale follows from
// the type: 60 wide for a type of 120 gives 0.5.
void ZTEngineSprite::setSizeX(double w, double h) {
    SizeX = w;
    SizeY = h;
    if (MasterSprite) {
        ScaleX = w / MasterSprite->getSizeX();
        ScaleY = h / MasterSprite->getSizeY();
    }
    updateWidth();
    needToAdjustTransform = true;
}

void ZTEngineSprite::scaleX(double fx, double fy) {
    // The centre depends on the scale, so it is read before the change and restored afterwards.
    // With pivot 60, doubling a sprite at 100 from scale 1 keeps the centre at 160 and moves the
    // corner to 40.
    const double cx = getCenterPositionX();
    const double cy = getCenterPositionY();
    ScaleX *= fx;
    SizeX *= fx;
    ScaleY *= fy;
    SizeY *= fy;
    updateWidth();
    setCenterPositionX(cx, cy);
}

void ZTEngineSprite::updateWidth() {
    const double px = (MasterSprite ? MasterSprite->getPivotX() : 0) * ScaleX;
    const double py = (MasterSprite ? MasterSprite->getPivotY() : 0) * ScaleY;
    // A squared distance, which pointInContact compares with squared distances and so needs no
    // root. A 120 x 120 sprite with pivot 60 gives 36000, a reach of about 190. It has to be
    // recomputed whenever size, scale or pivot changes.
    spriteWidth = SizeX * SizeX + px * px + SizeY * SizeY + py * py;
}

void ZTEngineSprite::setRotation(double degrees) {
    // Taken before the wrap, so going from 350 to 370 records a change of 20 while Rotation
    // becomes 10. The wrap corrects by a single turn, and exactly 360 stays 360.
    lastRotationChange = degrees - Rotation;
    Rotation = degrees;
    if (degrees > 360) Rotation = degrees - 360;
    if (Rotation < 0) Rotation += 360;
    needToAdjustTransform = true;
}

void ZTEngineSprite::setSpeedX(double x, double y) {
#ifndef ZARNOK_ENGINE_EDITOR
    // A new speed opposed to the pending correction, or a full stop, cancels what is left of the
    // position and speed smoothing. Otherwise the remaining interpolate steps would keep pushing
    // the sprite the old way.
    if (x * interpSpeedX < 0 || y * interpSpeedY < 0 || (x == 0 && y == 0)) {
        interpPositionX = interpPositionY = 0;
        interpSpeedX = interpSpeedY = 0;
    }
#endif
    SpeedX = x;
    SpeedY = y;
}

void ZTEngineSprite::setMasterSprite(std::shared_ptr<ZTEngineMasterSprite> type) {
    // The position is moved to the pivot of the old type and then back by the pivot of the new
    // one, so the centre stays put. At 100 with scale 1, changing the pivot from 60 to 20 goes
    // through 160 to 140.
    if (MasterSprite) {
        PositionX += MasterSprite->getPivotX() * ScaleX;
        PositionY += MasterSprite->getPivotY() * ScaleY;
    }
    MasterSprite = std::move(type);
    if (MasterSprite) {
        PositionX -= MasterSprite->getPivotX() * ScaleX;
        PositionY -= MasterSprite->getPivotY() * ScaleY;
        // The sprite keeps its scale and takes its size from the new type. A text sprite also
        // keeps its solid state, so it goes on being treated as text.
        SizeX = MasterSprite->getSizeX() * ScaleX;
        SizeY = MasterSprite->getSizeY() * ScaleY;
        updateWidth();
        if (SolidState != kSolidText) SolidState = MasterSprite->getDefaultSolidState();
    }
    needToAdjustTransform = true;
}

void ZTEngineSprite::setColorR(double r, double g, double b, double a) {
    Red = r;
    Green = g;
    Blue = b;
    Alpha = a;
}

// --- Hit tests ------------------------------------------------------------------------------

void ZTEngineSprite::adjustTransform() {
    // Subtract the centre, then turn by minus the rotation: the point in sprite space, pivot at
    // the origin. Sprites no larger than 10 x 10 are tested unrotated.
    Transform = ZTAffineTransform{};
    const double cx = getCenterPositionX();
    const double cy = getCenterPositionY();
    double cosR = 1, sinR = 0;
    if (SizeX > 10 || SizeY > 10) {
        cosR = std::cos(-Rotation * kDegrees);
        sinR = std::sin(-Rotation * kDegrees);
    }
    Transform.a = cosR;
    Transform.b = sinR;
    Transform.c = -sinR;
    Transform.d = cosR;
    // The translation is the turned centre negated, which puts the centre at the origin.
    // Unrotated, it is simply minus the centre.
    Transform.tx = -(cosR * cx - sinR * cy);
    Transform.ty = -(sinR * cx + cosR * cy);
    needToAdjustTransform = false;
}

bool ZTEngineSprite::pointInRect(ZTPoint p) {
    if (needToAdjustTransform) adjustTransform();
    double qx, qy;
    Transform.apply(p.x, p.y, qx, qy);
    // The corner relative to the pivot: size 120, pivot 60 and scale 1 accept -60 up to but not
    // including 60. With the far edge left out, two unrotated sprites side by side do not both
    // claim the border.
    const double ox = -(MasterSprite ? MasterSprite->getPivotX() : 0) * ScaleX;
    const double oy = -(MasterSprite ? MasterSprite->getPivotY() : 0) * ScaleY;
    return qx >= ox && qx < ox + SizeX && qy >= oy && qy < oy + SizeY;
}

bool ZTEngineSprite::pointInContact(ZTPoint p) {
    if (!MasterSprite) return false;
    const ZTEngineMasterSprite& m = *MasterSprite;
    // A cheap distance check comes first and rejects far points without the transform. It is
    // passed over when the contact box starts right of or below the pivot, since such a box may
    // reach beyond that distance.
    if (!(m.getContactX() > m.getPivotX() || m.getContactY() > m.getPivotY())) {
        const double dx = p.x - getCenterPositionX();
        const double dy = p.y - getCenterPositionY();
        if (spriteWidth <= dx * dx + dy * dy) return false;
    }
    if (SizeX < 5 && SizeY < 5) return true;
    if (needToAdjustTransform) adjustTransform();
    double qx, qy;
    Transform.apply(p.x, p.y, qx, qy);
    // Box corner relative to the pivot, scaled: contact 10, pivot 60 and scale 2 give -100, and a
    // contact size of 40 ends the box at -20.
    const double ox = m.getContactX() * ScaleX - m.getPivotX() * ScaleX;
    const double oy = m.getContactY() * ScaleY - m.getPivotY() * ScaleY;
    return qx >= ox && qx < ox + m.getContactSizeX() * ScaleX && qy >= oy &&
           qy < oy + m.getContactSizeY() * ScaleY;
}

// --- Links ----------------------------------------------------------------------------------

void ZTEngineSprite::setParent(ZTEngineSprite* parent) {
    // A dying parent counts as none, so no child is attached to a sprite about to go.
    if (!parent || parent->kissOfDeathFlag) {
        ParentSprite.reset();
        return;
    }
    // The link does not keep the parent alive. The parent must be owned by a shared pointer, or
    // the link comes out empty.
    ParentSprite = parent->weak_from_this();
    parent->HasChildrenFlag = true;
    // Without this the first sync would add the parent's whole offset from stale values instead of
    // only its movement from now on.
    rememberParent(*parent);
}

void ZTEngineSprite::rememberParent(const ZTEngineSprite& parent) {
    savedParentRotation = parent.Rotation;
    savedParentPositionX = parent.PositionX;
    savedParentPositionY = parent.PositionY;
}

void ZTEngineSprite::syncWithParent() {
    // Holds the parent for the length of the call, so it cannot vanish between the checks and the
    // reads.
    const Ref parent = getParent();
    if (!parent) return;
    if (parent->kissOfDeathFlag) {
        // An orphan is detached, made transparent and handed to the orphan script. Since the link
        // is gone, this happens once per parent.
        ParentSprite.reset();
        Alpha = 0;
        Extra1 = Extra2 = 0;
        if (ZTEngine* engine = getEngine())
            setScript(engine->getScriptNumber(kOrphanScript), engine->getZTTicks());
        return;
    }
    // The parent's change first, then added: both peers must round alike.
    setRotation(Rotation + (parent->Rotation - savedParentRotation));
    // Only the parent's shift is added, so a turning parent turns the child in place and does not
    // swing it round. A parent going from 100 to 103 moves the child by 3.
    setPositionX(PositionX + (parent->PositionX - savedParentPositionX),
                 PositionY + (parent->PositionY - savedParentPositionY));
    // Saved after both changes are applied, so the next sync adds only what is new.
    rememberParent(*parent);
}

void ZTEngineSprite::setTarget(ZTEngineSprite* target) {
    if (!target || target->kissOfDeathFlag) {
        TargetSprite.reset();
        return;
    }
    TargetSprite = target->weak_from_this();
    // Marks the other sprite. Choosing another target later does not clear the mark here.
    target->isTargetedFlag = true;
}

// --- Text sprites ---------------------------------------------------------------------------

void ZTEngineSprite::measureText() {
    ZTEngine* engine = getEngine();
    if (!engine) return;
    // Extra1 selects the font of a text sprite, and it must be current before the width is asked
    // for.
    engine->setCurrentFont(Extra1);
    SizeX = engine->getTextWidthInt(GivenName, SizeY);
    needToAdjustTransform = true;
}

void ZTEngineSprite::setSolidState(int32_t state) {
    SolidState = state;
    if (state != kSolidText || isEditFieldFlag) return;
    ZTEngine* engine = getEngine();
    if (!engine) return;
    engine->setCurrentFont(Extra1);
    const int32_t width = engine->getTextWidthInt(GivenName, SizeY);
    // Assigned directly so the top-left corner stays where it is. The size is set afterwards
    // because setSizeX divides by the size of the new type.
    MasterSprite = engine->getTextMasterSprite();
    setSizeX(width, SizeY);
}

void ZTEngineSprite::setExtra1(int32_t v) {
    Extra1 = v;
    // The font has changed, so the width no longer fits the text. Edit fields keep their width.
    if (SolidState == kSolidText && !isEditFieldFlag) measureText();
}

void ZTEngineSprite::setName(const std::string& name) {
    GivenName = name;
    if (isEditFieldFlag) {
        Extra2 = Extra3 = 0;
    } else if (SolidState == kSolidText) {
        measureText();
    }
}

// --- Script clock ---------------------------------------------------------------------------

void ZTEngineSprite::setScript(std::shared_ptr<ZTEngineScript> script, int32_t ticks) {
    if (script && script->getNumber() == 1) script.reset();  // "[Not scripted]"
    // A hidden sprite that gets its first script is shown again.
    if (!Script && script && HiddenFlag) {
        if (ZTEngine* engine = getEngine()) engine->showSprite(this);
    }
    // The outgoing script and its clock are kept before they are overwritten. unfreezeScriptTicks
    // also reads storedScript as the sign of a change made during a pause.
    storedScript = Script;
    storedFirstCommandTime = firstCommandTime;
    storedLastCommandTime = lastCommandTime;
    scriptLoops = 0;
    if (script && script == Script) {
        // Setting the running script again keeps its progress: first 100 and last 130 at tick 200
        // become 170 and 200, so the elapsed 30 ticks remain and earlier commands are not due
        // again.
        const int32_t ran = lastCommandTime - firstCommandTime;
        lastCommandTime = ticks;
        firstCommandTime = ticks - ran;
    } else {
        Script = std::move(script);
        firstCommandTime = ticks;
        lastCommandTime = ticks - 1;
    }
}

void ZTEngineSprite::freezeScriptTicks(int32_t ticks) {
    // Cleared so that a script stored during the pause can be noticed. The stored time becomes the
    // moment of the freeze, or 0 when there is no script to hold.
    storedScript.reset();
    storedFirstCommandTime = Script ? ticks : 0;
}

void ZTEngineSprite::unfreezeScriptTicks(int32_t ticks) {
    // With no script at the freeze, or one replaced since, the clock starts afresh. Otherwise both
    // times move on by the length of the pause: frozen at 500 and resumed at 560, they shift by 60
    // and the elapsed time is unchanged.
    if (storedFirstCommandTime == 0 || storedScript) {
        firstCommandTime = ticks;
        lastCommandTime = ticks - 1;
    } else {
        const int32_t stopped = ticks - storedFirstCommandTime;
        firstCommandTime += stopped;
        lastCommandTime += stopped;
    }
}

// --- Walls ----------------------------------------------------------------------------------

bool ZTEngineSprite::checkAngle(double heading) {
    // True means the way is free. Sprites without wall behaviour, attached to a parent or not
    // solid are not held back by walls.
    if (wallBehaviour == 0 || getParent() || SolidState == kSolidNone) return true;
    ZTEngine* engine = getEngine();
    if (!engine) return true;
    const double c = std::cos(heading * kDegrees);
    const double s = std::sin(heading * kDegrees);
    const double cx = getCenterPositionX();
    const double cy = getCenterPositionY();
    // Two probes along the heading, beyond the sprite's own size: a sprite 40 wide heading 0 looks
    // 54 and 68 to the right of its centre. The nearer one catches a wall that the farther one
    // would already have passed.
    for (double reach : {14.0, 28.0}) {
        const ZTPoint probe{static_cast<float>(cx + c * (SizeX + reach)),
                            static_cast<float>(cy + s * (SizeY + reach))};
        ZTEngineSprite* hit = engine->getSpriteContactAtPoint(probe);
        // The sprite itself and walls that are its own children do not block it.
        if (hit && hit != this && hit->SolidState == kSolidWall && hit->getParent().get() != this)
            return false;
    }
    return true;
}

int32_t ZTEngineSprite::pickDirection() const {
    const ZTEngine* engine = getEngine();
    const uint32_t ticks = engine ? engine->getSystemTicks() : 0;
    // The direction flips every 180 ticks for odd IDs and every 120 for even ones, so it depends
    // on clock and ID and draws no random number. An even ID gives 1 at tick 130 and -1 at tick
    // 250.
    const uint32_t quotient = ticks / ((uniqueID & 1) ? 180u : 120u);
    return (quotient & 1) ? 1 : -1;
}

#ifndef ZARNOK_ENGINE_EDITOR
// --- Identity and random stream -------------------------------------------------------------

ZTEngineSprite* ZTEngineSprite::setUniqueID(uint32_t id, uint32_t seed, int32_t player) {
    uniqueID = id;
    randSeed = seed;
    playerNumber = player;
    return this;
}

int32_t ZTEngineSprite::random() { return randomWithSeed(&randSeed, cRand()); }

int32_t ZTEngineSprite::randomWithSeed(uint32_t* seed, CRandSource& cRand) {
    // A seed of 0 means the sprite has no stream of its own, so the number comes from the shared C
    // library source, with the sign bit removed.
    if (*seed == 0) return static_cast<int32_t>(static_cast<uint32_t>(cRand.rand()) & 0x7FFFFFFFu);
    auto step = [](uint32_t s) -> uint32_t {
        const uint32_t a = 16807u * (s & 0xFFFFu);
        const uint32_t t = (a >> 16) + 16807u * (s >> 16);
        // Unsigned wrap-around is part of the sequence: a seed of 1 gives 16807 - 0x7FFFFFFF =
        // 0x800041A8. Any change to this arithmetic gives different numbers for the same seed.
        return (a & 0xFFFFu) + (t >> 15) + ((t & 0x7FFFu) << 16) - 0x7FFFFFFFu;
    };
    // Each call takes two steps, one for the upper 16 bits and one for the lower, and leaves the
    // second state in the seed. The final mask keeps the result from being negative.
    const uint32_t s1 = step(*seed);
    uint32_t hi = s1 & 0xFFFFu;
    if (hi == 0x8000u) hi = 0;
    const uint32_t s2 = step(s1);
    uint32_t lo = s2 & 0xFFFFu;
    if (lo == 0x8000u) lo = 0;
    *seed = s2;
    return static_cast<int32_t>(((hi << 16) | lo) & 0x7FFFFFFFu);
}

// --- Network smoothing ----------------------------------------------------------------------

void ZTEngineSprite::setInterpolationX(double x, double y, double rotation, double speedX,
                                       double speedY, double speedRotation, int32_t) {
    // Stores the gap between the received state and the present one and restarts the count.
    // interpolate then closes a tenth per call: 110 received at 100 means 1 per step.
    interpStep = 0;
    interpPositionX = x - PositionX;
    interpPositionY = y - PositionY;
    // Takes the short way round: from 350 to 10 the raw difference is -340, which becomes 20.
    interpRotation = wrapHalfTurn(rotation - Rotation);
    interpSpeedX = speedX - SpeedX;
    interpSpeedY = speedY - SpeedY;
    interpSpeedRotation = speedRotation - SpeedRotation;
    if (interpSpeedRotation < -180) interpSpeedRotation += 360;
    if (interpSpeedRotation > 180) interpSpeedRotation -= 360;
}

bool ZTEngineSprite::interpolate() {
    // Steps 0 to 9 are applied, ten tenths in all, after which calls change nothing. The result is
    // false in either case.
    if (interpStep > 9) return false;
    ++interpStep;
    // Written directly, since the setRotation call below marks the transform as stale anyway.
    PositionX += interpPositionX * 0.1;
    PositionY += interpPositionY * 0.1;
    setRotation(Rotation + interpRotation * 0.1);
    // Not done through setSpeedX, which could cancel the very correction being applied.
    SpeedX += interpSpeedX * 0.1;
    SpeedY += interpSpeedY * 0.1;
    SpeedRotation += interpSpeedRotation * 0.1;
    return false;
}
#endif

// --- Moved test -----------------------------------------------------------------------------

bool ZTEngineSprite::getHasMovedFlag() {
    HasMovedFlag = false;
    // Compares with the state last reported. Fractions are cut off, so a turn counts from 4
    // degrees and a shift from 5 units: 4.9 becomes 4, which is not above 4.
    const int64_t dr = truncToInt32(savedRotation - Rotation);
    const int64_t dx = truncToInt32(savedPositionX - PositionX);
    const int64_t dy = truncToInt32(savedPositionY - PositionY);
    bool moved = dr > 3 || dr < -3 || dx > 4 || dx < -4 || dy > 4 || dy < -4;
    // A sprite at rest is still reported in about one call in ten. The draw is made only when no
    // movement was found, so it advances the shared random source in that case alone.
    if (!moved) moved = cRand().rand() % 10 == 1;
    if (moved) {
        HasMovedFlag = true;
        // Saved only on a report, so a slow drift adds up over several calls until it crosses the
        // limit.
        savedRotation = Rotation;
        savedPositionX = PositionX;
        savedPositionY = PositionY;
    }
    return HasMovedFlag;
}

void ZTEngineSprite::setHasMovedFlag(bool moved) {
    HasMovedFlag = moved;
    if (moved) {
        // An offset of 9 exceeds both limits, so the next getHasMovedFlag reports movement
        // although it clears the flag first.
        savedRotation = Rotation + 9;
        savedPositionX = PositionX + 9;
        savedPositionY = PositionY + 9;
    }
}
