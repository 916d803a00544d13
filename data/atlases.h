#pragma once
// The texture atlases and the table of what each sprite type is cut from: the atlas, the role
// and the rectangle. The sprite-type files (sprite_types.h) add pivot, contact box and defaults.
#include <cstdint>
#include <string>
#include <vector>

#include "data/canvas.h"
#include "data/sketch.h"

namespace resgen {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

constexpr int kAtlasGutter = 2;  // clear pixels around each picture so filtering never bleeds

struct AtlasInfo {
    int32_t number;      // index in the engine's atlas table
    std::string name;    // the project file's name for it
    std::string file;    // image in Data/Textures/
    int size;            // the square its pictures are laid out in, a power of two up to 1024
};

// Draws one sprite into a canvas of exactly its size (0, 0 to w, h).
using DrawSprite = void (*)(Sketch& sk, double w, double h);

struct SpriteArt {
    int type;            // the sprite-type number the game knows it by
    const char* role;
    int32_t atlas;
    int w, h;            // size in atlas pixels = unscaled size in world units
    DrawSprite draw;
    int fixedX = -1, fixedY = -1;  // a set place in the atlas, for types the code re-cuts
};

struct SpriteType {
    int type;
    std::string role;
    int32_t atlas;
    Rect rect;
};

// Every atlas, the three font atlases first (0, 1, 2).
const std::vector<AtlasInfo>& atlasList();
// The art of every sprite type, in type order.
const std::vector<SpriteArt>& spriteArt();

struct AtlasSet {
    // One per entry of atlasList() from 3 on (index - 3): the part of the atlas's square that
    // holds its pictures, with sides that are powers of two, as the engine loads them unscaled.
    std::vector<Canvas> images;
    std::vector<SpriteType> types;  // in type order
};

// Packs and draws every picture atlas (not the fonts); throws std::runtime_error when the
// art does not fit its atlas.
AtlasSet buildAtlases();
// The atlases built once for the whole run (textures and sprite types both need them).
const AtlasSet& atlasSet();

}  // namespace resgen
