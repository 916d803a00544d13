#pragma once
// Graphics objects: one block bundling the facets of a picture (drawing canvas, bitmap, printing),
// the bitmap record with its pixel format and channel layout, layout keys, the two built-in
// palettes, direct pixel access and the row writers every image reader stores pixels through.
//
// Pixels: row y (0 at the top of the bounds) starts at base + y × rowBytes; pixel x takes
// bytesPerPixel bytes at x × bytesPerPixel. 2- and 4-byte pixels are unsigned integers stored
// least significant byte first; a 1-byte pixel is a palette index. Channel c of value v is
// (v >> shift[c]) & mask[c], and its 8-bit form (channel × multiplier[c]) >> 8.
#include <cstddef>
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/graphics/geometry.h"

// Platform records the storage is held in. The pixel map is the library's own (pixel_buffer.h);
// devices, windows and ports belong to the drawing layer and are opaque here.
struct PixMap;
using PixMapHandle = PixMap*;
struct GDevice;
using GDHandle = GDevice*;
struct WindowRecord;
using WindowRef = WindowRecord*;
struct GrafPort;
using CGrafPtr = GrafPort*;

struct GraphicsObject;

using PixelFormatCode = uint32_t;
constexpr PixelFormatCode kPixelIndexed8 = 8;          // palette index
constexpr PixelFormatCode kPixelX555 = 15;             // 2 bytes, no alpha
constexpr PixelFormatCode kPixel1555 = 16;             // 2 bytes, 1-bit alpha on top
constexpr PixelFormatCode kPixelX888 = 24;             // 4 bytes, no alpha
constexpr PixelFormatCode kPixel8888 = 32;             // 4 bytes, alpha in the top byte
constexpr PixelFormatCode kPixelNibble0555 = 0x0555;   // a, r, g, b bit counts in the code's nibbles,
constexpr PixelFormatCode kPixelNibble1555 = 0x1555;   // alpha above red above green above blue
constexpr PixelFormatCode kPixelNibble4444 = 0x4444;
constexpr PixelFormatCode kPixelNibble0888 = 0x0888;
constexpr PixelFormatCode kPixelNibble8888 = 0x8888;
constexpr PixelFormatCode kPixelRgba4444 = 0x80004444;  // red above green above blue above alpha
constexpr PixelFormatCode kPixelRgba8888 = 0x80008888;

// Channel order in every per-channel array.
enum : int { kChanAlpha = 0, kChanRed = 1, kChanGreen = 2, kChanBlue = 3 };

// Equal keys (and equal depths) mean the same pixel layout. Direct formats: the bit counts as
// nibbles a r g b, plus bit 31 when red is above green above blue above alpha. Indexed bitmaps:
// a fresh number each, except that all grey-palette bitmaps share kLayoutKeyGrey.
using LayoutKey = uint32_t;
constexpr LayoutKey kLayoutKeyGrey = 0x8889;
constexpr LayoutKey kLayoutKeyFirstIndexed = 0x888A;

constexpr uint32_t kBitmapFlagTempMemory = 0x80000000u;  // storage in temporary memory
constexpr size_t kInverseTableSize = 8192;

struct Pattern {
    uint8_t rows[8];  // row y & 7, bit 7 − (x & 7): set bits take the foreground
};

struct PenState {
    QDPoint location;
    QDPoint size;  // h = width, v = height
    int16_t mode;
    Pattern pattern;
};

struct CanvasState {                  // what the canvas layer keeps besides its port
    WindowRef window;                 // the window whose port it is, or null
    uint8_t stateSaved;               // the saved port state below is put back at release
    int32_t alignment;                // 0 centred, 1 right-aligned, other values left-aligned
    int32_t ascent, descent, leading, lineHeight, widest;  // of the current font
    uint8_t fontName[256];            // Pascal string
    RgnHandle savedClip;              // the port's clip at attach time (owned)
    RGBColor savedFore, savedBack;
    PenState savedPen;
    int16_t savedFont, savedSize, savedFace, savedMode;
};

struct Canvas {                       // drawing facet
    GraphicsObject* backLinks[3];     // all hold the owning header
    CGrafPtr port;                    // the port it draws into, or null
    CanvasState state;                // exchanged whole by Bitmap_SwapObjects
};

struct PrintFacet {                   // printing facet; torn down with the object
    GraphicsObject* backLinks[3];
    CGrafPtr port;
    int32_t status;                   // what Bitmap_DisposeObject returns
    uint8_t documentOpen, pageOpen;
    void* session;
    uint8_t reserved[24];
};

struct Bitmap {                       // pixel facet
    GraphicsObject* backLinks[3];     // all hold the owning header
    // Bitmap_SwapPixels exchanges everything from bytesPerPixel through kind.
    int32_t bytesPerPixel;            // 1, 2 or 4 (-1 for an unknown format)
    int32_t depth;                    // 8 × bytesPerPixel
    uint32_t flags;                   // kBitmapFlag…; the rest belong to the pixel buffers
    int32_t lockCount;                // 0 = unlocked
    LayoutKey layoutKey;
    uint8_t spare;
    uint8_t channelBits[4];           // per channel, alpha red green blue
    uint8_t channelShifts[4];
    uint8_t channelMasks[4];
    uint16_t multipliers[4];          // channel value × multiplier >> 8 = 0..255
    IntRect bounds;                   // the top-left pixel is at baseAddress
    int32_t rowBytes;
    uint8_t* baseAddress;             // non-null only while locked
    PixMapHandle pixMap;
    GDHandle device;
    WindowRef window;
    CGrafPtr port;
    int32_t colorTableSeed;
    int32_t kind;                     // 0 own storage; other values port-backed
    Palette palette;                  // count 0 for direct formats
    uint8_t inverseTable[kInverseTableSize];  // (r>>4)<<8 | (g>>4)<<4 | (b>>4) → nearest index
};

struct GraphicsObject {               // header; the facets follow it in the same block
    GraphicsObject* canvasLink;       // the header itself when the facet is present, else null
    GraphicsObject* bitmapLink;
    GraphicsObject* printingLink;
    Canvas* canvas;
    Bitmap* bitmap;
    PrintFacet* printing;
};

struct BitmapAccess {                 // what direct pixel code needs, filled by Bitmap_FillAccess
    int32_t bytesPerPixel;
    int32_t depth;
    int32_t rowBytes;
    int32_t maskRowBytes;             // 0 without a mask
    IntRect bounds;
    uint8_t* baseAddress;
    uint8_t* maskBaseAddress;         // null without a mask
    PixMapHandle pixMap;
    GraphicsObject* object;
    CGrafPtr canvasPort;              // only when the object has a Canvas
    GraphicsObject* canvasLink;       // only then
    const Palette* palette;           // only for 1 byte per pixel
    const uint8_t* inverseTable;      // only for 1 byte per pixel
    LayoutKey layoutKey;
    uint8_t channelBits[4];
    uint8_t channelShifts[4];
    uint8_t channelMasks[4];
    uint16_t multipliers[4];
    uint8_t spare;
};

// How an image's transparency is given, and how a transfer treats it.
enum : int32_t {
    kTransparencyNone = 0,         // opaque copy
    kTransparencyMask = 1,         // a separate 8-bit mask object (level 255)
    kTransparencyAlpha = 2,        // the image's own alpha channel
    kTransparencyConstant = 3,     // constant opacity in level
    kTransparencyMaskConstant = 4, // mask and constant opacity
    kTransparencyKeyColor = 5,     // key: palette index in level, or red green blue (level 0)
};
struct TransparencyInfo {
    int32_t kind;
    uint8_t level, red, green, blue;
};
static_assert(sizeof(TransparencyInfo) == 8);

// Built-in palettes (256 opaque entries each), valid after Bitmap_InitPalettes.
extern Palette Bitmap_StandardPalette;  // colour cube, four ramps, black at 255
extern Palette Bitmap_GreyPalette;      // entry i = 255 - i in each colour: mask bitmaps

LibErr Bitmap_InitPalettes();  // once per process; the library runtime first

// Objects and facets.
GraphicsObject* Bitmap_NewObject(Canvas** canvasOut, PrintFacet** printOut, Bitmap** bitmapOut);
int32_t Bitmap_DisposeObject(GraphicsObject* object);   // frees facets and block; printing status
Canvas* Bitmap_GetCanvas(const GraphicsObject* object);
Bitmap* Bitmap_GetBitmap(const GraphicsObject* object);
Bitmap* Bitmap_FindBitmap(const GraphicsObject* object);  // null-safe
IntRect* Bitmap_GetBounds(const GraphicsObject* object, IntRect* rectOut);
CGrafPtr Bitmap_GetDrawingPort(const GraphicsObject* object);  // the Canvas's port

// Pixel formats and layouts.
int32_t Bitmap_DescribeFormat(PixelFormatCode code, uint8_t* spareOut, uint8_t bitsOut[4],
                              uint8_t shiftsOut[4], uint8_t masksOut[4], uint16_t multipliersOut[4]);
LayoutKey Bitmap_ComputeLayoutKey(const Bitmap* bitmap);  // takes a fresh key for indexed bitmaps

// Direct access; each successful Bitmap_BeginAccess is paired with one Bitmap_EndAccess.
LibErr Bitmap_BeginAccess(GraphicsObject* object, GraphicsObject* maskObject, BitmapAccess* accessOut,
                          bool* rebuiltOut);
LibErr Bitmap_EndAccess(GraphicsObject* object, GraphicsObject* maskObject);
bool Bitmap_FillAccess(GraphicsObject* object, GraphicsObject* maskObject, BitmapAccess* accessOut);

// Row writers of the image readers: one row of width pixels, row 0 at the top.
void Bitmap_SetIndexedRow(GraphicsObject* object, GraphicsObject* maskObject, int32_t row,
                          const uint8_t* indices);  // mask byte = palette alpha of the index
void Bitmap_SetArgbRow(GraphicsObject* object, GraphicsObject* maskObject, int32_t row,
                       const uint8_t* argbBytes);   // image stored opaque; source alpha to the mask

// Putting rebuilt storage in place.
void Bitmap_SwapPixels(GraphicsObject* a, GraphicsObject* b);   // layout and storage, not palettes
void Bitmap_SwapObjects(GraphicsObject* a, GraphicsObject* b);  // also canvas state and ports
