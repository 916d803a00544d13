#pragma once
// What the play rules read off a sprite: solid states, the Extra conventions, the script numbers
// the game starts and every sprite-type number the game tests or creates. The numbers are fixed
// by the level data; never renumber them. Also the shared helpers: pan to a sprite, rnd(n), and
// the two degree-to-radian factors.
#include <cstdint>

class ZTEngine;
class ZTEngineSprite;

namespace game {

// ---- Solid states in play ----
inline constexpr int32_t kSolidInert = 0;
inline constexpr int32_t kSolidWall = 1;
inline constexpr int32_t kSolidPlayer = 2;   // ships and player projectiles
inline constexpr int32_t kSolidEnemy = 3;
inline constexpr int32_t kSolidPickup = 4;   // pickups and trigger areas
inline constexpr int32_t kSolidText = 99;

// ---- Extra1 / Extra2 conventions ----
inline constexpr int32_t kFlatWallExtra1 = -1;
inline constexpr int32_t kBeamSegmentExtra1 = 2;
inline constexpr int32_t kPopUpFontExtra1 = 2;
inline constexpr int32_t kColorYellow = 1, kColorRed = 2, kColorBlue = 3, kColorGreen = 4;
inline constexpr int32_t kColorMissile = 5;                 // single-player missile
inline constexpr int32_t kColorPlayer1 = 11, kColorPlayer2 = 12;
inline constexpr int32_t kColorMissile2P1 = 21, kColorMissile2P2 = 22;  // until they burst
inline constexpr int32_t kEnemyShotExtra2 = 6;              // on a solid-3 sprite
inline constexpr int32_t kHardPiecesExtra2 = 6;             // on a type-55 object
inline constexpr int32_t kNeverHomedExtra2 = 7;             // end-boss decoys
inline constexpr int32_t kProxyExtra2 = -1;
inline constexpr int32_t kShieldBubbleP1 = 901, kShieldBubbleP2 = 902;
inline constexpr int32_t kFlameP1 = 12001, kFlameP2 = 12002;
inline constexpr int32_t kArenaTouchableExtra2 = 99998;
inline constexpr int32_t kPenExtra2 = 99999;
inline constexpr int32_t kFirstLinkId = 1001, kLastLinkId = 3499;  // tie a sprite to savedFlags
inline constexpr int32_t kLinkBase = 1000;                         // entry = link id - 1000
inline constexpr int32_t kHitFlashTicks = 12;                      // Extra3 after a hit

// ---- Scripts the game starts ----
inline constexpr int32_t kScriptShrapnel = 3;
inline constexpr int32_t kScriptSpark = 5;
inline constexpr int32_t kScriptPlainSpark = 7;
inline constexpr int32_t kScriptDoorOpens = 10;
inline constexpr int32_t kScriptMissileBurst2P = 16;
inline constexpr int32_t kScriptRedSpark = 22;       // also two blobs that merge
inline constexpr int32_t kScriptGreenSpark = 23;
inline constexpr int32_t kScriptVanish = 24;
inline constexpr int32_t kScriptUsed = 26;           // a used save station, a fired "Spin"
inline constexpr int32_t kScriptMissileSpark = 34;
inline constexpr int32_t kScriptBigBang = 35;        // its Set ID to 150 bangs
inline constexpr int32_t kScriptBossDies = 57;
inline constexpr int32_t kScriptLastBoss = 69, kScriptLastBossLid = 70;
inline constexpr int32_t kScriptPopUp = 76;
inline constexpr int32_t kScriptDecoy = 99;
inline constexpr int32_t kScriptGuardian = 100;
inline constexpr int32_t kScriptAlreadyUsed = 101;

// ---- Script command codes the frame step listens to ----
inline constexpr int32_t kCommandSetId = 2;
inline constexpr int32_t kCommandSetColor = 10;
inline constexpr int32_t kCommandSpawn = 15;
inline constexpr int32_t kCommandFire = 21;

// ---- Sprite types ----
inline constexpr int32_t kTypeShip1 = 27, kTypeShip2 = 159, kTypeShip3 = 160;
inline constexpr int32_t kTypeFlame1 = 247, kTypeFlame2 = 248, kTypeFlame3 = 249;
inline constexpr int32_t kTypeShadow = 240;
inline constexpr int32_t kTypeChainLink = 246;
inline constexpr int32_t kTypeBubbleHit = 138, kTypeBubbleStrong = 139, kTypeBubbleWeak = 140;
inline constexpr int32_t kTypePellet = 29;          // also every hit spark
inline constexpr int32_t kTypeSuperPellet = 282;
inline constexpr int32_t kTypeWave = 144, kTypeSuperWave = 281;
inline constexpr int32_t kTypeHoming = 143, kTypeSuperHoming = 283;
inline constexpr int32_t kTypeMissile = 142;
inline constexpr int32_t kTypeBeamSegment = 145;
inline constexpr int32_t kTypeBeamGlow = 163;
inline constexpr int32_t kFirstUnsyncedEnemyThing = 272, kLastUnsyncedEnemyThing = 276;
inline constexpr int32_t kTypeEnemyShot = 165;      // also the world map's door icon
inline constexpr int32_t kTypeDebris1 = 30, kTypeDebris4 = 33;
inline constexpr int32_t kTypeVanishingEffect = 154;
inline constexpr int32_t kTypeSmallPuff = 35, kTypeLargePuff = 150;
inline constexpr int32_t kTypeFlash = 244;
inline constexpr int32_t kTypeBlobSplash = 156;
inline constexpr int32_t kTypeDebris120 = 181, kTypeDebris121 = 182;
inline constexpr int32_t kTypeShrapnel2P = 183;
inline constexpr int32_t kTypeBreakable = 55;
inline constexpr int32_t kTypeHardPiece = 179, kTypePiece = 180;
inline constexpr int32_t kTypeLargeBlob1 = 264, kTypeLargeBlob2 = 265;
inline constexpr int32_t kTypeSmallBlob1 = 266, kTypeSmallBlob2 = 267;
inline constexpr int32_t kTypeSlowGround = 289;
inline constexpr int32_t kTypeLava1 = 76, kTypeLava2 = 95;
inline constexpr int32_t kTypeColorDoor = 58;
inline constexpr int32_t kFirstDoorType = 58, kLastDoorType = 61;
inline constexpr int32_t kTypeSwitch1 = 62, kTypeSwitch2 = 63;
inline constexpr int32_t kTypeLinkedWall1 = 64, kTypeLinkedWall2 = 65;
inline constexpr int32_t kTypePickupShip2 = 125, kTypePickupShip3 = 126;
inline constexpr int32_t kTypePickupShield1 = 127, kTypePickupShield2 = 128;
inline constexpr int32_t kTypePickupMissiles = 129;
inline constexpr int32_t kTypePickupYellow = 130, kTypePickupGreen = 133;
inline constexpr int32_t kTypePickupPellets = 134, kTypePickupHoming = 137;
inline constexpr int32_t kTypePickupSuperPellets = 277, kTypePickupSuperHoming = 280;
inline constexpr int32_t kTypeSparkle = 141;
inline constexpr int32_t kTypeShieldRefill = 157, kTypeMissileRefill = 158, kTypeBigShieldRefill = 284;
inline constexpr int32_t kTypeSaveStation = 162;
inline constexpr int32_t kTypeTrigger = 164;
inline constexpr int32_t kTypeStar = 176;
inline constexpr int32_t kTypeEndBoss = 226;
inline constexpr int32_t kTypeMapMarker = 251;
inline constexpr int32_t kTypeMapUnvisited = 250, kTypeMapSaveStation = 146;
inline constexpr int32_t kFirstAreaMapType = 235, kLastAreaMapType = 239;
inline constexpr int32_t kTypePenStroke = 296;
inline constexpr int32_t kTypeEndSequence = 297;

// ---- Predicates on type numbers ----
constexpr bool isShipType(int32_t t) { return t == kTypeShip1 || t == kTypeShip2 || t == kTypeShip3; }
constexpr bool isDoorType(int32_t t) { return t >= kFirstDoorType && t <= kLastDoorType; }
constexpr bool isSwitchType(int32_t t) { return t == kTypeSwitch1 || t == kTypeSwitch2; }
constexpr bool isUnsyncedEnemyThing(int32_t t) { return t >= kFirstUnsyncedEnemyThing && t <= kLastUnsyncedEnemyThing; }
constexpr bool isBlobType(int32_t t) { return t >= kTypeLargeBlob1 && t <= kTypeSmallBlob2; }
constexpr bool isSmallBlobType(int32_t t) { return t == kTypeSmallBlob1 || t == kTypeSmallBlob2; }
constexpr bool isLavaType(int32_t t) { return t == kTypeLava1 || t == kTypeLava2; }
constexpr bool isSlowGroundType(int32_t t) { return t >= kTypeSlowGround && t <= 291; }
constexpr bool isDebrisType(int32_t t) { return t >= kTypeDebris1 && t <= kTypeDebris4; }
// Types that blow up on a ship, taking their Extra1 plus 5 from its shield.
constexpr bool isExploderType(int32_t t) { return t == 193 || t == 196 || t == 206 || t == 215 || t == 252; }
// The collectables the level pre-processing knows (type 124 is not one).
constexpr bool isCollectableType(int32_t t) {
    return (t >= kTypePickupShip2 && t <= kTypePickupHoming) || t == kTypeStar ||
           (t >= kTypePickupSuperPellets && t <= kTypePickupSuperHoming);
}
// Enemy types whose script FIRE the frame step voices as "EnemyFire".
constexpr bool isEnemyFireType(int32_t t) { return t == 165 || t == 209 || t == 212 || t == 246; }
// Monsters of the end-boss waves.
constexpr bool isEndBossMonsterType(int32_t t) {
    return t == 51 || t == 196 || t == 197 || t == 241 || t == 260 || t == 264 || t == 285;
}

// ---- Link ids ----
constexpr bool isLinkId(int32_t extra2) { return extra2 >= kFirstLinkId && extra2 <= kLastLinkId; }
// An enemy's colour lock lets this shot colour hurt it: 0 or a link id locks nothing.
constexpr bool colorLockAdmits(int32_t lock, int32_t shotColor) {
    return lock == 0 || lock > kLinkBase || lock < kColorYellow || lock > kColorGreen || lock == shotColor;
}

// ---- Angles ----
inline constexpr double kDegToRad = 3.14 / 180;                      // every play rule
inline constexpr double kThrustDegToRad = 3.14159265358979323846 / 180;  // the forward thrust only
inline constexpr double kQuarterTurn = 3.14159265358979323846 / 2;

// ---- Weapon colours ----
// The ink of a weapon colour as 8-bit channels; 11 and 12 are the two-player colours.
struct Ink {
    int32_t r = 0, g = 0, b = 0;
};
constexpr bool weaponInk(int32_t color, Ink& ink) {
    switch (color) {
    case kColorYellow: ink = {246, 178, 26}; return true;
    case kColorRed:
    case kColorPlayer1: ink = {226, 7, 0}; return true;
    case kColorBlue:
    case kColorPlayer2: ink = {38, 141, 202}; return true;
    case kColorGreen: ink = {0, 170, 0}; return true;
    default: return false;
    }
}

// ---- Shared helpers ----
// The type number of a sprite; 0 without a type.
int32_t typeOf(const ZTEngineSprite& sprite);
// Pan of a sound played at a sprite: 0 at the view's left edge, 1 at its right.
double panFor(const ZTEngine& engine, const ZTEngineSprite& sprite);
// rnd(n): 0 … n − 1 from the engine's random source; 0 for n below 1.
int32_t rnd(ZTEngine& engine, int32_t n);

}  // namespace game
