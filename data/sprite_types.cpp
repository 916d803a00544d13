#include "data/sprite_types.h"

#include <map>

#include "data/scripts.h"
#include "engine/zt_engine_master_sprite.h"

namespace resgen {

namespace {

// Solid states in play.
constexpr int32_t kInert = 0, kWall = 1, kPlayerSide = 2, kEnemy = 3, kPickup = 4;
// Colour lock 6 on an enemy-side sprite marks an enemy shot.
constexpr int32_t kEnemyShotTag = 6;

// How a type behaves: its defaults, and how much of its picture counts for contact.
struct Role {
    int32_t solid = kInert;
    int32_t layer = 5;
    int32_t script = 0;
    int32_t extra1 = 0, extra2 = 0;
    double contact = 1.0;  // share of the picture, centred
};

// Layers in play, from the bottom: 1 backgrounds, 2 ground, 3 walls and fixtures, 4 pickups,
// 5 enemies and what lies under a ship, 6 ships, 7 shots and bubbles, 8 effects, 9 the pen.
// Menus: 3 sheets, 4 pictures, 6 check boxes and setting buttons, 10 text.
Role roleOf(int32_t n) {
    using namespace script;
    switch (n) {
    case 1: return {kInert, 3};                                   // paper sheet
    case 2: case 3: case 5: case 6: return {kWall, 3};
    case 4: return {kWall, 3, 0, -1};                             // flat wall: its normal is its rotation
    case 7: return {kInert, 4};                                   // the title
    case 8: return {kInert, 1};                                   // the desk
    case 9: case 10: case 11: case 12: return {kInert, 6};        // setting and list buttons
    case 13: case 14: case 15: case 16: case 17: return {kInert, 8};  // heads-up and in-game page art
    case 27: case 159: case 160: return {kPlayerSide, 6, 0, 100, 0, 0.7};
    case 29: return {kPlayerSide, 7, kShotLife, 10};
    case 282: return {kPlayerSide, 7, kShotLife, 20};             // bounces while Extra1 > 2
    case 144: return {kPlayerSide, 7, kShotLife, 6};
    case 281: return {kPlayerSide, 7, kShotLife, 10};
    case 143: return {kPlayerSide, 7, kHoming, 8};
    case 283: return {kPlayerSide, 7, kHoming, 14};
    case 142: return {kPlayerSide, 7, kShotLife, 40};
    case 145: return {kPlayerSide, 7, kBeamPass, 2};              // beam segment: one per pass
    case 163: return {kInert, 7, kBeamPass};                      // beam glow, likewise
    case 138: case 139: case 140: return {kInert, 7};             // shield bubbles
    case 240: case 246: case 247: case 248: case 249: return {kInert, 5};
    case 165: return {kEnemy, 7, kEnemyShotLife, 5, kEnemyShotTag, 0.8};
    case 209: return {kEnemy, 7, kEnemyShotLife, 4, kEnemyShotTag, 0.8};
    case 212: return {kEnemy, 7, kEnemyShotLife, 6, kEnemyShotTag, 0.8};
    case 30: case 31: case 32: case 33: case 154: return {kPlayerSide, 8, kTumble, 1};  // vanish on contact
    case 179: case 180: case 181: case 182: case 183: return {kInert, 8, kTumble};
    case 35: case 150: return {kInert, 8, kPuff};
    case 244: return {kInert, 8, kFlash};
    case 156: return {kInert, 8, kPuff};
    case 120: return {kEnemy, 5, kWander, 30, 0, 0.8};
    case 121: return {kEnemy, 5, kChaseAndFire, 40, 0, 0.8};
    case 193: case 196: case 206: case 215: case 252: return {kEnemy, 5, kRush, 20, 0, 0.8};
    case 197: return {kEnemy, 5, kChase, 60, 0, 0.8};
    case 241: return {kEnemy, 5, kFlutter, 20, 0, 0.8};
    case 260: return {kEnemy, 5, kPulse, 40, 0, 0.8};
    case 285: return {kEnemy, 5, kDart, 50, 0, 0.8};
    case 51: return {kEnemy, 5, kChase, 30, 0, 0.9};              // also the menus' empty box
    case 55: return {kWall, 3, 0, 30};                            // breakable; also the ticked box
    case 264: case 265: return {kEnemy, 5, kCreep, 60, 0, 0.85};
    case 266: case 267: return {kEnemy, 5, kCreep, 20, 0, 0.85};
    case 226: return {kEnemy, 5, kBossHover, 3000, 0, 0.8};
    case 272: return {kEnemy, 5, kDrift, 50, 0, 0.8};
    case 273: return {kEnemy, 5, kTurret, 80, 0, 0.9};
    case 274: return {kEnemy, 5, kSpin, 200, 0, 0.85};
    case 275: return {kEnemy, 5, kSpin, 120, 0, 0.8};
    case 276: return {kEnemy, 5, kDrift, 60, 0, 0.8};
    case 76: case 95: case 289: case 290: case 291: return {kPickup, 2, 0, 1};  // ground that acts on contact
    case 58: return {kWall, 3, 0, 0, 1};                          // opened by a yellow shot until set otherwise
    case 59: case 60: case 61: return {kWall, 3};                 // 60 is drawn as a force field's band
    case 66: case 67: return {kInert, 2};                         // a gate's ring, its arrival pad
    case 69: return {kWall, 3, 0, 120};                           // a cracked wall
    case 62: case 63: return {kWall, 3, 0, 1};                    // operated by a yellow shot until set otherwise
    case 64: case 65: return {kInert, 3};                         // walls once their link is used
    case 141: return {kInert, 4, kTwinkle};
    case 157: case 158: case 284: return {kPickup, 4, 0, 1, 0, 0.9};
    case 162: return {kPickup, 3, 0, 1, 0, 0.8};
    case 164: return {kPickup, 2, 0, 1};
    case 176: return {kPickup, 4, kSlowTurn, 1, 0, 0.85};
    case 251: return {kInert, 0};                                 // map marker: bookkeeping, never drawn
    case 230: case 231: case 232: case 235: case 236: case 237: case 238: case 239: case 297: return {kInert, 5};
    case 146: case 250: return {kInert, 7};
    case 296: return {kInert, 9};
    case 43: return {kInert, 2};                                  // hidden from menus by the menus themselves
    case 292: return {kInert, 3};
    case 293: case 294: return {kInert, 2};
    default: break;
    }
    if ((n >= 125 && n <= 137) || (n >= 277 && n <= 280)) return {kPickup, 4, 0, 1, 0, 0.85};
    return {kInert, 0};
}

}  // namespace

std::vector<SpriteTypeSpec> spriteTypeSpecs(const AtlasSet& atlases) {
    std::map<int32_t, const SpriteType*> drawn;
    for (const SpriteType& t : atlases.types) drawn[t.type] = &t;
    std::vector<SpriteTypeSpec> specs;
    for (int32_t n = 1; n <= kSpriteTypeCount; ++n) {
        SpriteTypeSpec s;
        s.number = n;
        const auto it = drawn.find(n);
        if (it == drawn.end()) {
            // A number the game does not use: a tiny type on layer 0, never drawn.
            s.name = "Unused";
            s.atlas = 8;
            s.rect = {0, 0, 1, 1};
            s.pivotX = s.pivotY = 0.5;
            specs.push_back(s);
            continue;
        }
        const SpriteType& t = *it->second;
        const Role r = roleOf(n);
        s.name = t.role;
        s.atlas = t.atlas;
        s.rect = t.rect;
        s.pivotX = t.rect.w / 2.0;
        s.pivotY = t.rect.h / 2.0;
        s.contactW = t.rect.w * r.contact;
        s.contactH = t.rect.h * r.contact;
        s.contactX = (t.rect.w - s.contactW) / 2;
        s.contactY = (t.rect.h - s.contactH) / 2;
        s.script = r.script;
        s.solidState = r.solid;
        s.layer = r.layer;
        s.extra1 = r.extra1;
        s.extra2 = r.extra2;
        specs.push_back(s);
    }
    return specs;
}

void applySpriteTypeSpec(const SpriteTypeSpec& s, ZTEngineMasterSprite& t) {
    t.setName(s.name);
    t.setSpriteMapNumber(s.atlas);
    t.setSpriteMapX(s.rect.x);
    t.setSpriteMapY(s.rect.y);
    t.setSizeX(s.rect.w);
    t.setSizeY(s.rect.h);
    t.setPivotX(s.pivotX);
    t.setPivotY(s.pivotY);
    t.setContactX(s.contactX);
    t.setContactY(s.contactY);
    t.setContactSizeX(s.contactW);
    t.setContactSizeY(s.contactH);
    t.setDefaultScript(s.script);
    t.setDefaultSolidState(s.solidState);
    t.setDefaultLayer(s.layer);
    t.setExtra1(s.extra1);
    t.setExtra2(s.extra2);
}

}  // namespace resgen
