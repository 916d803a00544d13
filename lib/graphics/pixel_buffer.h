#pragma once
// Memory pixel buffers: bitmaps whose pixels live in a pixel map of the library's own making,
// their locking, and their colour and inverse tables.
#include <cstdint>

#include "lib/core/lib_memory.h"
#include "lib/graphics/bitmap.h"

struct ColorSpec {
    int16_t value;
    uint16_t red, green, blue;
};
struct ColorTable {
    int32_t seed;
    uint16_t flags;
    int16_t size;  // entry count − 1
    ColorSpec table[kPaletteMaxEntries];
};
struct PixMap {
    MemHandle storage;    // cleared rowBytes × height bytes
    int32_t rowBytes;     // each row padded to a multiple of 32 bytes
    QDRect bounds;
    int16_t version;      // 2: the storage is a handle
    int16_t pixelType;    // 16 direct, 0 indexed
    int16_t pixelSize;    // the depth
    int16_t cmpCount;     // 3 direct, 1 indexed
    ColorTable* colorTable;  // indexed only
};

constexpr int32_t kBitmapKindOwnStorage = 0;

GraphicsObject* Bitmap_Create(const IntRect* bounds, PixelFormatCode format, const Palette* palette);
int32_t Bitmap_Dispose(GraphicsObject* object);  // same as Bitmap_DisposeObject
LibErr Bitmap_LockPixels(GraphicsObject* object, GraphicsObject* maskObject, bool* rebuiltOut);
void Bitmap_UnlockPixels(GraphicsObject* object, GraphicsObject* maskObject);

void PixBuf_ReleaseStorage(Bitmap* bitmap);  // frees the pixel map and clears what pointed into it
void PixBuf_FillColorTable(ColorTable* table, const Palette* palette);
void PixBuf_BuildInverseTable(const ColorTable* table, uint8_t inverseOut[kInverseTableSize]);
