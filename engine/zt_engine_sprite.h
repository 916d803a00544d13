#pragma once
// A live sprite: one object on screen with its own position, size, motion, colour, layer,
// solid state, free integers, script clock, parent and target links, engine-list links, and
// for network play an identity, its own random stream and smoothing toward received states
// (the editor's build, ZARNOK_ENGINE_EDITOR, has none of the network part; uniqueID stays 0).
//
// Geometry: world units, origin top left, y downward; the position is the top-left corner of
// the unrotated rectangle; the centre is position + type pivot x scale and the sprite turns
// about it; rotation in degrees, clockwise on screen; forward is (cos r, sin r).
//
// Ownership: sprites are shared objects. The engine list holds one reference through the
// `next` links and its head; disposal drops it, so a holder elsewhere keeps an inert, dead
// sprite rather than a dangling one. Type and script are shared; parent and target are weak.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/world_box.h"

class CRandSource;
class DSStream;
class SpriteGrid;
class ZTEngine;
class ZTEngineMasterSprite;
class ZTEngineScript;
struct _structTagCommand;

// A world point as the hit tests take it.
struct ZTPoint {
    float x = 0, y = 0;
};

// A 2-D affine map: (x, y) -> (a x + c y + tx, b x + d y + ty).
struct ZTAffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    void apply(double x, double y, double& outX, double& outY) const {
        outX = a * x + c * y + tx;
        outY = b * x + d * y + ty;
    }
};

// A sprite's colour and opacity as one value, for the editor's colour controls.
struct ZTColor {
    double red = 1, green = 1, blue = 1, alpha = 1;
    bool operator==(const ZTColor&) const = default;
};

// Solid states as the engine reads them.
enum ZTSolidState : int32_t {
    kSolidNone = 0,
    kSolidWall = 1,
    kSolidNeverPushed = 4,
    kSolidText = 99,  // every value above 98 is drawn as text
};

class ZTEngineSprite : public std::enable_shared_from_this<ZTEngineSprite> {
public:
    using Ref = std::shared_ptr<ZTEngineSprite>;

    // Creation. The script clock starts at the given platform tick count (init); a sprite is
    // usable once it has a type. `copy` is in no list and keeps no identity (see .cpp).
    explicit ZTEngineSprite(int32_t systemTicksNow = 0);
    ~ZTEngineSprite();
    ZTEngineSprite(const ZTEngineSprite&) = delete;
    ZTEngineSprite& operator=(const ZTEngineSprite&) = delete;
    Ref copy() const;
#ifdef ZARNOK_ENGINE_EDITOR
    // The editor's undo: takes the type and every field of `copy` but the list links, the
    // identity and the dying state, in the order copy sets them.
    void restoreFrom(const ZTEngineSprite& copy);
#endif
    std::string description() const;
#ifndef ZARNOK_ENGINE_EDITOR
    void logSpriteDetails() const {}
#endif
    void writeToStream(DSStream& stream) const;  // its scene record (zt_engine_files.cpp)

    // Engine reached through the type; none without a type.
    ZTEngine* getEngine() const;

    // Position and centre.
    double getPositionX() const { return PositionX; }
    double getPositionY() const { return PositionY; }
    void setPositionX(double x, double y);
    double getCenterPositionX() const;
    double getCenterPositionY() const;
    void setCenterPositionX(double x, double y);

    // Size and scale (size = type size x scale): setSizeX keeps the corner, scaleX the centre.
    double getSizeX() const { return SizeX; }
    double getSizeY() const { return SizeY; }
    double getScaleX() const { return ScaleX; }
    double getScaleY() const { return ScaleY; }
    void setSizeX(double w, double h);   // derives the scale from the type's size
    void scaleX(double fx, double fy);   // multiplies scale and size about the centre
    void updateWidth();                  // the quick-reject extent of the contact test

    // Rotation (kept within 0..360 by wrapping once each way) and motion per engine tick.
    double getRotation() const { return Rotation; }
    void setRotation(double degrees);
    double getSpeedX() const { return SpeedX; }
    double getSpeedY() const { return SpeedY; }
    void setSpeedX(double x, double y);  // reversing or stopping drops position smoothing
    double getSpeedRotation() const { return SpeedRotation; }
    void setSpeedRotation(double v) { SpeedRotation = v; }

    // Type: setting it keeps the centre in place and takes the type's solid state (not for
    // text sprites).
    ZTEngineMasterSprite* getMasterSprite() const { return MasterSprite.get(); }
    const std::shared_ptr<ZTEngineMasterSprite>& getMasterSpriteRef() const { return MasterSprite; }
    void setMasterSprite(std::shared_ptr<ZTEngineMasterSprite> type);

    // Colour multipliers, unchecked.
    void setColorR(double r, double g, double b, double a);
    double getColorRed() const { return Red; }
    double getColorGreen() const { return Green; }
    double getColorBlue() const { return Blue; }
    double getColorAlpha() const { return Alpha; }
    ZTColor getColor() const { return {Red, Green, Blue, Alpha}; }

    // Hit tests on a world point: the whole rotated rectangle, and the type's contact box.
    bool pointInRect(ZTPoint p);
    bool pointInContact(ZTPoint p);
    void adjustTransform();  // rebuilds the world-to-sprite transform

    // Parent (followed) and target (aimed at); a dying sprite is refused as either.
    Ref getParent() const { return ParentSprite.lock(); }
    void setParent(ZTEngineSprite* parent);
    void syncWithParent();
    Ref getTarget() const { return TargetSprite.lock(); }
    void setTarget(ZTEngineSprite* target);

    // Engine-list links; only the engine's list operations set them.
    const Ref& getNext() const { return NextSprite; }
    void setNext(Ref next) { NextSprite = std::move(next); }
    ZTEngineSprite* getPrevious() const { return PreviousSprite; }
    void setPrevious(ZTEngineSprite* previous) { PreviousSprite = previous; }

    // Free integers, layer and flags. Extra1 of a text sprite is its font.
    int32_t getExtra1() const { return Extra1; }
    void setExtra1(int32_t v);
    int32_t getExtra2() const { return Extra2; }
    void setExtra2(int32_t v) { Extra2 = v; }
    int32_t getExtra3() const { return Extra3; }
    void setExtra3(int32_t v) { Extra3 = v; }
    int32_t getLayer() const { return Layer; }
    void setLayer(int32_t v) { Layer = v; }
    bool getTiledFlag() const { return TiledFlag; }
    void setTiledFlag(bool v) { TiledFlag = v; }
    bool getHiddenFlag() const { return HiddenFlag; }
    void setHiddenFlag(bool v);  // the engine's lists set it; others tell culling
    bool getIsTargetedFlag() const { return isTargetedFlag; }
    void setIsTargetedFlag(bool v) { isTargetedFlag = v; }
    bool getHasChildrenFlag() const { return HasChildrenFlag; }
    void setHasChildrenFlag(bool v) { HasChildrenFlag = v; }
#ifndef ZARNOK_ENGINE_EDITOR
    bool getKeepHidden() const { return keepHidden; }
    void setKeepHidden(bool v) { keepHidden = v; }
#endif
    bool getKissOfDeathFlag() const { return kissOfDeathFlag; }
    bool getDeadFlag() const { return deadFlag; }
    bool getIsEditFieldFlag() const { return isEditFieldFlag; }
    int32_t getWallBehaviour() const { return wallBehaviour; }
    void setWallBehaviour(int32_t v) { wallBehaviour = v; }

    // Solid state and name; a text sprite (99) is re-measured by both.
    int32_t getSolidState() const { return SolidState; }
    void setSolidState(int32_t state);
    const std::string& getName() const { return GivenName; }
    void setName(const std::string& name);

    // Script clock, in engine ticks.
    const std::shared_ptr<ZTEngineScript>& getScript() const { return Script; }
    void setScript(std::shared_ptr<ZTEngineScript> script, int32_t ticks);
    void freezeScriptTicks(int32_t ticks);    // the engine hides the sprite
    void unfreezeScriptTicks(int32_t ticks);  // the engine shows it again
    int32_t getFirstCommandTime() const { return firstCommandTime; }
    int32_t getLastCommandTime() const { return lastCommandTime; }
    int32_t getScriptLoops() const { return scriptLoops; }
    // Carries out one script command on this sprite (the interpreter).
    void doScriptCommand(const _structTagCommand& command, ZTEngine& engine);

    // Walls: whether the way along a heading is free, and the side to turn to (+1 or -1).
    bool checkAngle(double heading);
    int32_t pickDirection() const;

#ifndef ZARNOK_ENGINE_EDITOR
    // Network identity and the sprite's own random stream.
    ZTEngineSprite* setUniqueID(uint32_t id, uint32_t seed, int32_t player);
    uint32_t getUniqueID() const { return uniqueID; }
    uint32_t getRandSeed() const { return randSeed; }
    int32_t getPlayerNumber() const { return playerNumber; }
    int32_t random();
    // The bit-exact stream step; a zero seed word draws from the C library instead.
    static int32_t randomWithSeed(uint32_t* seed, CRandSource& cRand);

    // Network smoothing toward a received state, a tenth per pass over ten passes.
    void setInterpolationX(double x, double y, double rotation, double speedX, double speedY,
                           double speedRotation, int32_t staleMS);
    bool interpolate();  // always false: normal motion follows in the same pass
#endif

    // Moved test of the collision check.
    bool getHasMovedFlag();
    void setHasMovedFlag(bool moved);

    // Drawing in the engine's current GL state (zt_engine_sprite_draw.cpp); nothing without
    // a display. A type without a loaded atlas draws as a plain quad in the sprite's colour.
    void drawSprite();      // one quad, the tiles, or the text
    void drawTiles();       // inside drawSprite's transform
    void drawTextSprite();  // the name in font Extra1; an edit field with frame, selection, caret
    void drawContactBox();  // the editor's overlay of the contact box and the rectangle
    // Whether nothing drawSprite draws (with `contactBox`, nor drawContactBox) can reach the
    // world box `shown`; damaged geometry counts as reaching it.
    bool drawsOutside(const ZTWorldBox& shown, bool contactBox) const;
    // What drawSprite does besides drawing, for a sprite left out as drawing outside the view:
    // an edit field's selection is clamped and its caret's blink counted on.
    void drawNothing();

    // Edit fields (zt_engine_edit_field.cpp): a text sprite taking clicks, drags, keys and
    // paste; Extra2 and Extra3 are the selection in characters. All do nothing for a sprite
    // that is not an edit field. Only printable characters Mac OS Roman can hold get in.
    void makeEditField();
    void editFieldMouseDown(float x, float y);     // a world point: focus and caret
    void editFieldMouseDragged(float x, float y);  // widens the selection
    // A key: its virtual key code, modifier flags (platform/events.h) and the text it typed.
    void editFieldKey(int keyCode, uint32_t modifiers, const std::string& characters);

private:
    // Counts an edit field's caret blink on by a frame; whether the caret shows in this one.
    bool caretBlinkStep();
    friend class ZTEngine;    // list membership, kill and disposal
    friend class SpriteGrid;  // filing for the point lookups
    // Every change that moves a hit region passes here, so the point lookups' grid follows.
    void geometryChanged() {
        needToAdjustTransform = true;
        cullBox_.typeEpoch = 0;
        if (grid_ && gridStaleIndex_ < 0) markGridStale();
    }
    void markGridStale();
    void assignStateFrom(const ZTEngineSprite& from);  // what copy takes, after the type
    CRandSource& cRand() const;
    void measureText();     // a text sprite's width in its font
    int32_t editFieldWidth(size_t characters) const;  // w(k): the first k characters at 0.7 x SizeY
    size_t editFieldIndexAt(float x) const;           // the caret index under a world x
    void clampSelection();
    void rememberParent(const ZTEngineSprite& parent);  // the state the next follow starts from

    double PositionX = 0, PositionY = 0;
    double SizeX = 0, SizeY = 0;
    double ScaleX = 1, ScaleY = 1;
    double SpeedX = 0, SpeedY = 0;
    double SpeedRotation = 0;
    double Red = 1, Green = 1, Blue = 1, Alpha = 1;
    double Rotation = 0;
    double spriteWidth = 0;
    double lastRotationChange = 0;
    double savedParentRotation = 0, savedParentPositionX = 0, savedParentPositionY = 0;
    double savedRotation = 0, savedPositionX = 0, savedPositionY = 0;
    int32_t scriptLoops = 0;
    bool HasMovedFlag = false;
    bool TiledFlag = false;
    bool isTargetedFlag = false;
    bool isEditFieldFlag = false;
    int32_t wallBehaviour = 1;
    int32_t Extra1 = 0, Extra2 = 0, Extra3 = 0;
    ZTAffineTransform Transform;
    std::string GivenName = "Sprite";
    bool needToAdjustTransform = true;
    std::shared_ptr<ZTEngineScript> Script;
    int32_t firstCommandTime;
    int32_t lastCommandTime;
    std::shared_ptr<ZTEngineScript> storedScript;
    int32_t storedFirstCommandTime = 0, storedLastCommandTime = 0;
    uint32_t uniqueID = 0;
#ifndef ZARNOK_ENGINE_EDITOR
    uint32_t randSeed = 0;
    int32_t playerNumber = 0;
    bool keepHidden = false;
    int32_t interpStep = 32000;
    double interpPositionX = 0, interpPositionY = 0, interpRotation = 0;
    double interpSpeedX = 0, interpSpeedY = 0, interpSpeedRotation = 0;
#endif
    bool deadFlag = false;
    bool HiddenFlag = false;
    bool HasChildrenFlag = false;
    std::weak_ptr<ZTEngineSprite> TargetSprite;
    std::weak_ptr<ZTEngineSprite> ParentSprite;
    std::shared_ptr<ZTEngineMasterSprite> MasterSprite;
    Ref NextSprite;                          // owning: the list's reference to the rest
    ZTEngineSprite* PreviousSprite = nullptr;
    int32_t SolidState = 0;
    int32_t Layer = 0;
    bool kissOfDeathFlag = false;
    bool killInProgress = false;  // guards kills through a looping parent chain
    // The drawn rectangle's box in the world as culling last measured it, kept while the
    // sprite's geometry and the engine's count of sprite-type changes stay as they were then.
    struct CullBox {
        ZTWorldBox box;
        uint64_t typeEpoch = 0;  // 0: not measured since the last change
    };
    mutable CullBox cullBox_;
    // Filing in the point lookups' grid (none while not filed): list rank, stale mark, cells.
    SpriteGrid* grid_ = nullptr;
    int64_t gridRank_ = 0;
    int32_t gridStaleIndex_ = -1;
    int32_t gridX0_ = 0, gridY0_ = 0, gridX1_ = -1, gridY1_ = -1;
    bool gridWide_ = false;
    int32_t gridType_ = 0, gridTypeIndex_ = 0;
};
