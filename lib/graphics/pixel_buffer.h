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

constexpr int32_t kBitmapKindOwnStorage = 0;  // a pixel map of its own (memory bitmap or offscreen world)
constexpr int32_t kBitmapKindWindow = 1;      // a window's back buffer, no pixels of its own
constexpr int32_t kBitmapKindView = 2;        // a rectangle of another locked bitmap's pixels

constexpr uint32_t kBitmapFlagFollows = 1;     // an offscreen made without a rectangle follows its window or device
constexpr uint32_t kBitmapFlagOwnsPort = 2;    // the port is the offscreen world's own

GraphicsObject* Bitmap_Create(const IntRect* bounds, PixelFormatCode format, const Palette* palette);
int32_t Bitmap_Dispose(GraphicsObject* object);  // same as Bitmap_DisposeObject
LibErr Bitmap_LockPixels(GraphicsObject* object, GraphicsObject* maskObject, bool* rebuiltOut);
void Bitmap_UnlockPixels(GraphicsObject* object, GraphicsObject* maskObject);

void PixBuf_ReleaseStorage(Bitmap* bitmap);  // frees the pixel map (and an own port) and clears what pointed into it
void PixBuf_FillColorTable(ColorTable* table, const Palette* palette);
void PixBuf_BuildInverseTable(const ColorTable* table, uint8_t inverseOut[kInverseTableSize]);

// Makes the key entry's colour unlike every other entry by flipping low bits of its 16-bit
// components (its 8-bit colour stays); true when it changed anything (the table then has a new seed).
bool PixBuf_MakeKeyColorUnique(ColorTable* table, int32_t key);

// Offscreens drawing a window's contents: the window's own back buffer when it is buffered,
// else a world of `rect` (null: the window's port bounds, and the offscreen follows the window).
GraphicsObject* Bitmap_NewForWindow(WindowRef window, const IntRect* rect);
GraphicsObject* Bitmap_NewForWindowBounds(WindowRef window);
GraphicsObject* Bitmap_NewForDevice(GDHandle device, const IntRect* rect);  // null: the device's bounds
// Records a port's storage in an object's bitmap; -7300 when a window has no pixel map.
LibErr PixBuf_AttachPort(GraphicsObject* object, CGrafPtr port, GDHandle device, WindowRef window, uint32_t flags,
                         int32_t kind);
GDHandle PixBuf_FindWindowDevice(WindowRef window);  // the deepest screen the window overlaps
// Brings rectangles of a window offscreen to its window: 0, or the error of Bitmap_BeginAccess.
LibErr PixBuf_FlushToWindow(GraphicsObject* object, int32_t count, const IntRect* sources, const IntRect* destinations);
LibErr PixBuf_FlushRect(GraphicsObject* object, int32_t count, const IntRect* rects);

// A bitmap over `rect` (in the bounds of `locked`, which stays locked while the view lives) that
// shares its pixels, layout and palette; null when the rectangle leaves the bitmap.
GraphicsObject* PixBuf_NewView(GraphicsObject* locked, const IntRect* rect);
