#pragma once
// The transfer engine: copies, scales and tiles pixels between bitmaps of any layouts in
// software, with an optional 8-bit mask and a transfer kind (TransparencyInfo), and the two
// rebuilds made on it: re-basing or resizing a bitmap, and growing a small one for tiling.
//
// Rectangles are in each bitmap's bounds coordinates, right and bottom exclusive. A null
// destination or source rectangle means that bitmap's bounds; a null TransparencyInfo chooses
// the kind from the mask and the source's alpha.
#include <cstdint>

#include "lib/graphics/bitmap.h"

// Copies `sourceRect` of `source` into `destRect` of `dest`, scaling by nearest-neighbour
// stepping when the sizes differ. 0, or the lock error.
LibErr Bitmap_CopyRect(GraphicsObject* dest, const IntRect* destRect, bool writeAlpha, GraphicsObject* source,
                       GraphicsObject* mask, const TransparencyInfo* mode, const IntRect* sourceRect);

// Fills `destRect` of `dest` with the whole source repeated from `origin` (null: (0, 0)).
LibErr Bitmap_TileRect(GraphicsObject* dest, const IntRect* destRect, const IntPoint* origin, bool writeAlpha,
                       GraphicsObject* source, GraphicsObject* mask, const TransparencyInfo* mode);

// Moves the bounds to `rect`, rebuilding (and scaling) the pixels when the size changes; the
// mask follows. 0, -7305 locked, -7004 no memory, or the mask copy's error.
LibErr Bitmap_SetBounds(GraphicsObject* object, GraphicsObject* mask, const IntRect* rect);

// Repeats a bitmap narrower or lower than 128 pixels until both sides reach 128, keeping its
// top-left corner; the mask follows. 0, -7305 locked, -7004 no memory, -7001 an empty bitmap.
LibErr Bitmap_GrowToTile(GraphicsObject* object, GraphicsObject* mask);
