#pragma once
// Every sprite type of the project, 1 to kSpriteTypeCount: the drawn ones cut from the atlases
// with a pivot, contact box and defaults that suit their role in play or in the menus, and
// unused numbers in between as types that are never drawn (layer 0).
#include <cstdint>
#include <string>
#include <vector>

#include "data/atlases.h"

class ZTEngineMasterSprite;

namespace resgen {

// The highest type number the game uses (297, the end sequence), so the project counts that many.
constexpr int32_t kSpriteTypeCount = 297;

struct SpriteTypeSpec {
    int32_t number = 0;
    std::string name;
    int32_t atlas = 0;
    Rect rect;                    // in the atlas; also the unscaled size
    double pivotX = 0, pivotY = 0;
    double contactX = 0, contactY = 0, contactW = 1, contactH = 1;
    int32_t script = 0;           // default script, 0 for none
    int32_t solidState = 0;
    int32_t layer = 0;            // 0: never drawn
    int32_t extra1 = 0, extra2 = 0;
};

// Types 1 to kSpriteTypeCount in order, placed as the atlases were packed.
std::vector<SpriteTypeSpec> spriteTypeSpecs(const AtlasSet& atlases);

// Copies a spec into a type of an engine (its number is the engine's to give).
void applySpriteTypeSpec(const SpriteTypeSpec& spec, ZTEngineMasterSprite& type);

}  // namespace resgen
