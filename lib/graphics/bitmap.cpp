/*
 * Creates and frees graphics objects, describes their pixel layouts and writes rows of pixels into
 * them. An object is a single zeroed block, a header followed by the facets asked for, so a null
 * facet pointer means the facet is absent and one free releases the block. Pixel addresses exist
 * only while a bitmap is locked: direct access locks, fills a record and must later unlock, while
 * the row writers lock for themselves when the caller has not. The swap functions exchange
 * contents between two objects and leave the headers in place, so pointers to the objects stay
 * valid. The built-in palettes and the counter for indexed layout keys are shared by the whole
 * process.
 */
#include "lib/graphics/bitmap.h"

#include <algorithm>
#include <cstring>

#include "lib/core/lib_memory.h"
#include "lib/core/lib_runtime.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/pixel_buffer.h"

Palette Bitmap_StandardPalette;
Palette Bitmap_GreyPalette;

namespace {

// Set only after both palettes are filled, so a call that failed in Lib_Init can be repeated.
bool gPalettesBuilt = false;
// Starts above 0x8888, the key of a four-times-8-bit direct layout, and above the shared grey key
// 0x8889.
LayoutKey gNextIndexedKey = kLayoutKeyFirstIndexed;  // main thread only

// 0xFFFF / (2^bits − 1), truncated, for channel bit counts 0..8.
constexpr uint16_t kMultipliers[9] = {0, 0xFFFF, 0x5555, 0x2492, 0x1111, 0x0842, 0x0410, 0x0204, 0x0101};

// Rounds up to the strictest standard alignment, which is a power of two as the bit mask requires.
// With an alignment of 16, 40 becomes 48 and 48 stays 48.
constexpr size_t roundUp(size_t n) {
    return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}
// Padded so that the first facet after the header is aligned for its type.
constexpr size_t kHeaderSize = roundUp(sizeof(GraphicsObject));

template <typename Facet>
void setBackLinks(Facet* facet, GraphicsObject* object) {
    facet->backLinks[0] = facet->backLinks[1] = facet->backLinks[2] = object;
}

void setAll(uint8_t out[4], uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    out[kChanAlpha] = a;
    out[kChanRed] = r;
    out[kChanGreen] = g;
    out[kChanBlue] = b;
}

// Widened before subtracting, so extreme bounds cannot overflow 32 bits.
int64_t widthOf(const Bitmap* bm) {
    return int64_t(bm->bounds.right) - bm->bounds.left;
}
int64_t heightOf(const Bitmap* bm) {
    return int64_t(bm->bounds.bottom) - bm->bounds.top;
}

// Locks both objects when either has no pixels at hand; true when the row may be written.
bool beginRow(GraphicsObject* object, GraphicsObject* maskObject, bool* locked) {
    *locked = false;
    // Points at the live record, so the base address filled in by the lock below shows up through
    // it.
    const Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr) return false;
    const Bitmap* mask = Bitmap_FindBitmap(maskObject);
    // A null base address means not locked. A caller that already holds the lock writes many rows
    // without locking again for each one.
    if (bm->baseAddress == nullptr || (mask != nullptr && mask->baseAddress == nullptr)) {
        if (Bitmap_BeginAccess(object, maskObject, nullptr, nullptr) != kLibErrNone) return false;
        *locked = true;
    }
    return bm->baseAddress != nullptr;
}

// Must run even when beginRow returned false, since that can happen after the lock was taken.
void endRow(GraphicsObject* object, GraphicsObject* maskObject, bool locked) {
    if (locked) Bitmap_EndAccess(object, maskObject);
}

// The mask row that matches image row `row`, or null when the mask is missing or too small;
// `count` is lowered to the mask's width.
uint8_t* maskRow(GraphicsObject* maskObject, int32_t row, int64_t* count) {
    // Rejects a row beyond the mask's height but not a negative one; the row writers have checked
    // for that before calling.
    const Bitmap* mask = Bitmap_FindBitmap(maskObject);
    if (mask == nullptr || mask->baseAddress == nullptr || mask->bytesPerPixel != 1) return nullptr;
    if (row >= heightOf(mask)) return nullptr;
    *count = std::min(*count, widthOf(mask));
    return mask->baseAddress + int64_t(row) * mask->rowBytes;
}

}  // namespace

LibErr Bitmap_InitPalettes() {
    if (gPalettesBuilt) return kLibErrNone;
    if (const LibErr err = Lib_Init(); err != kLibErrNone) return err;

    static constexpr uint8_t kCube[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    static constexpr uint8_t kRamp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    Palette& cube = Bitmap_StandardPalette;
    cube.count = kPaletteMaxEntries;
    // The index is 36 × red step + 6 × green step + blue step, with step 0 the brightest: 0 is
    // white, 1 is (FF, FF, CC) and 215 is black.
    int n = 0;
    for (uint8_t r : kCube)
        for (uint8_t g : kCube)
            for (uint8_t b : kCube) cube.entries[n++] = ArgbColor{255, r, g, b};
    // Four ramps of 10 fill 215 to 254, which leaves exactly entry 255 for black.
    n = 215;  // the cube's black gives way to the first red
    for (uint8_t v : kRamp) cube.entries[n++] = ArgbColor{255, v, 0, 0};
    for (uint8_t v : kRamp) cube.entries[n++] = ArgbColor{255, 0, v, 0};
    for (uint8_t v : kRamp) cube.entries[n++] = ArgbColor{255, 0, 0, v};
    for (uint8_t v : kRamp) cube.entries[n++] = ArgbColor{255, v, v, v};
    cube.entries[255] = ArgbColor{255, 0, 0, 0};

    Bitmap_GreyPalette.count = kPaletteMaxEntries;
    for (uint32_t i = 0; i < kPaletteMaxEntries; ++i) {
        // Inverted on purpose of the index order: entry 0 is white and entry 255 black, as in the
        // standard palette.
        const auto v = static_cast<uint8_t>(255 - i);
        Bitmap_GreyPalette.entries[i] = ArgbColor{255, v, v, v};
    }
    gPalettesBuilt = true;
    return kLibErrNone;
}

// The out pointers choose the facets: a non-null one asks for its facet, within limits. Printing
// needs a canvas, and a canvas with printing gets no bitmap, so passing all three leaves
// *bitmapOut null. Asking for neither canvas nor bitmap returns null, as does running out of
// memory; the outputs are null in both cases.
GraphicsObject* Bitmap_NewObject(Canvas** canvasOut, PrintFacet** printOut, Bitmap** bitmapOut) {
    if (canvasOut) *canvasOut = nullptr;
    if (printOut) *printOut = nullptr;
    if (bitmapOut) *bitmapOut = nullptr;
    const bool wantCanvas = canvasOut != nullptr;
    const bool wantPrint = wantCanvas && printOut != nullptr;
    const bool wantBitmap = wantCanvas ? (!wantPrint && bitmapOut != nullptr) : bitmapOut != nullptr;
    if (!wantCanvas && !wantBitmap) return nullptr;

    size_t size = kHeaderSize;
    // Each offset is taken before its facet's size is added. For an absent facet it equals the
    // next one's offset and is not used.
    const size_t canvasAt = size;
    if (wantCanvas) size += roundUp(sizeof(Canvas));
    const size_t printAt = size;
    if (wantPrint) size += roundUp(sizeof(PrintFacet));
    const size_t bitmapAt = size;
    if (wantBitmap) size += roundUp(sizeof(Bitmap));

    // The zero fill matters: absent facets read as null, and a new bitmap starts unlocked with an
    // empty palette.
    auto* block = static_cast<uint8_t*>(Mem_NewPtrClear(size));
    if (block == nullptr) return nullptr;
    auto* object = reinterpret_cast<GraphicsObject*>(block);
    if (wantCanvas) {
        object->canvasLink = object;
        object->canvas = reinterpret_cast<Canvas*>(block + canvasAt);
        setBackLinks(object->canvas, object);
        *canvasOut = object->canvas;
    }
    if (wantPrint) {
        object->printingLink = object;
        object->printing = reinterpret_cast<PrintFacet*>(block + printAt);
        setBackLinks(object->printing, object);
        *printOut = object->printing;
    }
    if (wantBitmap) {
        object->bitmapLink = object;
        object->bitmap = reinterpret_cast<Bitmap*>(block + bitmapAt);
        setBackLinks(object->bitmap, object);
        *bitmapOut = object->bitmap;
    }
    return object;
}

// Tears down each facet that is present, clearing the links in both directions, then frees the
// block. Null is accepted and gives kLibErrNone, as does an object without a printing facet.
int32_t Bitmap_DisposeObject(GraphicsObject* object) {
    if (object == nullptr) return kLibErrNone;
    int32_t status = kLibErrNone;
    if (Canvas* canvas = object->canvas) {
        Canvas_Release(canvas);
        setBackLinks(canvas, nullptr);
        object->canvasLink = nullptr;
        object->canvas = nullptr;
    }
    if (PrintFacet* print = object->printing) {
        // Read now, because the facet disappears with the block.
        status = print->status;
        setBackLinks(print, nullptr);
        object->printingLink = nullptr;
        object->printing = nullptr;
    }
    if (Bitmap* bm = object->bitmap) {
        PixBuf_ReleaseStorage(bm);
        setBackLinks(bm, nullptr);
        object->bitmapLink = nullptr;
        object->bitmap = nullptr;
    }
    // The facets lie inside this block, so they are not freed one by one.
    Mem_DisposePtr(object);
    return status;
}

Canvas* Bitmap_GetCanvas(const GraphicsObject* object) {
    return object->canvas;
}

Bitmap* Bitmap_GetBitmap(const GraphicsObject* object) {
    return object->bitmap;
}

// Null for a null object as well as for one without a bitmap, so callers can pass an optional mask
// straight in.
Bitmap* Bitmap_FindBitmap(const GraphicsObject* object) {
    return object ? object->bitmap : nullptr;
}

// Gives an empty rectangle when there is no object or no bitmap; rectOut itself must not be null.
IntRect* Bitmap_GetBounds(const GraphicsObject* object, IntRect* rectOut) {
    const Bitmap* bm = Bitmap_FindBitmap(object);
    *rectOut = bm ? bm->bounds : IntRect{};
    return rectOut;
}

CGrafPtr Bitmap_GetDrawingPort(const GraphicsObject* object) {
    return object && object->canvas ? object->canvas->port : nullptr;
}

// Turns a format code into bit counts, shifts, masks and multipliers per channel, and returns the
// bytes per pixel. An unknown code returns -1 and leaves the caller's bit counts and shifts as
// they were. The four arrays must not be null; spareOut may be.
int32_t Bitmap_DescribeFormat(PixelFormatCode code, uint8_t* spareOut, uint8_t bitsOut[4],
                              uint8_t shiftsOut[4], uint8_t masksOut[4], uint16_t multipliersOut[4]) {
    if (spareOut) *spareOut = 0;
    const auto a = static_cast<uint8_t>((code >> 12) & 0xF);
    const auto r = static_cast<uint8_t>((code >> 8) & 0xF);
    const auto g = static_cast<uint8_t>((code >> 4) & 0xF);
    const auto b = static_cast<uint8_t>(code & 0xF);
    int32_t bytes = -1;
    switch (code) {
    case kPixelIndexed8:
        setAll(bitsOut, 8, 8, 8, 8);
        setAll(shiftsOut, 0, 8, 16, 24);
        bytes = 1;
        break;
    case kPixelX555:
    case kPixel1555:
        // The subtraction yields the alpha bit count: 0 for code 15, 1 for code 16. The 24 and 32
        // case below works the same way, giving 0 or 8.
        setAll(bitsOut, static_cast<uint8_t>(code - 15), 5, 5, 5);
        setAll(shiftsOut, 15, 10, 5, 0);
        bytes = 2;
        break;
    case kPixelX888:
    case kPixel8888:
        setAll(bitsOut, static_cast<uint8_t>(code - 24), 8, 8, 8);
        setAll(shiftsOut, 24, 16, 8, 0);
        bytes = 4;
        break;
    case kPixelNibble0555:
    case kPixelNibble1555:
    case kPixelNibble4444:
    case kPixelNibble0888:
    case kPixelNibble8888:
        setAll(bitsOut, a, r, g, b);
        // Each channel sits above the sum of the widths below it: 0x1555 gives shifts 15, 10, 5
        // and 0 for alpha, red, green and blue.
        setAll(shiftsOut, static_cast<uint8_t>(r + g + b), static_cast<uint8_t>(g + b), b, 0);
        bytes = (code == kPixelNibble0888 || code == kPixelNibble8888) ? 4 : 2;
        break;
    case kPixelRgba4444:
    case kPixelRgba8888:
        setAll(bitsOut, a, r, g, b);
        // Alpha is lowest here: 0x80004444 gives shifts 0, 12, 8 and 4 for alpha, red, green and
        // blue. The code's top bit falls outside the four nibbles.
        setAll(shiftsOut, 0, static_cast<uint8_t>(a + g + b), static_cast<uint8_t>(a + b), a);
        bytes = code == kPixelRgba4444 ? 2 : 4;
        break;
    default:
        break;
    }
    for (int c = 0; c < 4; ++c) {
        // Counts of 8 and more fill the whole byte; the caller's leftovers may hold anything.
        masksOut[c] = bitsOut[c] >= 8 ? 0xFF : static_cast<uint8_t>((1u << bitsOut[c]) - 1);
        // Scales a channel to 8 bits: for 5 bits the full value is 31 × 0x0842 = 65534, and
        // shifting right by 8 gives 255.
        multipliersOut[c] = bitsOut[c] <= 8 ? kMultipliers[bitsOut[c]] : 0;
    }
    return bytes;
}

// Not repeatable for indexed bitmaps: each call uses up a new number, so call it once per layout
// and store the result. For direct formats the key depends on the channels alone, 0x0555 for
// kPixelX555 and 0x80008888 for kPixelRgba8888.
LayoutKey Bitmap_ComputeLayoutKey(const Bitmap* bitmap) {
    if (bitmap->depth <= 8) return gNextIndexedKey++;
    const uint8_t* bits = bitmap->channelBits;
    const uint8_t* sh = bitmap->channelShifts;
    LayoutKey key = LayoutKey(bits[kChanAlpha] & 0xF) << 12 | LayoutKey(bits[kChanRed] & 0xF) << 8 |
                    LayoutKey(bits[kChanGreen] & 0xF) << 4 | LayoutKey(bits[kChanBlue] & 0xF);
    // Tells apart layouts with equal bit counts: kPixel8888 and kPixelRgba8888 would otherwise
    // both give 0x8888.
    if (sh[kChanRed] > sh[kChanGreen] && sh[kChanGreen] > sh[kChanBlue] && sh[kChanBlue] > sh[kChanAlpha])
        key |= 0x80000000u;
    return key;
}

LibErr Bitmap_BeginAccess(GraphicsObject* object, GraphicsObject* maskObject, BitmapAccess* accessOut,
                          bool* rebuiltOut) {
    if (rebuiltOut) *rebuiltOut = false;
    // Locking comes before filling, because the base addresses are set only while locked. On
    // failure accessOut is left untouched and no Bitmap_EndAccess is due.
    if (const LibErr err = Bitmap_LockPixels(object, maskObject, rebuiltOut); err != kLibErrNone) return err;
    if (accessOut) Bitmap_FillAccess(object, maskObject, accessOut);
    return kLibErrNone;
}

LibErr Bitmap_EndAccess(GraphicsObject* object, GraphicsObject* maskObject) {
    Bitmap_UnlockPixels(object, maskObject);
    return kLibErrNone;
}

// Copies the current state into the record and returns whether the bitmap is locked; it takes no
// lock itself. The addresses go stale once the pixels are unlocked or swapped, and palette and
// inverseTable point into the bitmap, so they must not outlive it.
bool Bitmap_FillAccess(GraphicsObject* object, GraphicsObject* maskObject, BitmapAccess* accessOut) {
    *accessOut = BitmapAccess{};
    const Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr) return false;
    BitmapAccess& a = *accessOut;
    a.bytesPerPixel = bm->bytesPerPixel;
    a.depth = bm->depth;
    a.rowBytes = bm->rowBytes;
    a.bounds = bm->bounds;
    a.baseAddress = bm->baseAddress;
    if (const Bitmap* mask = Bitmap_FindBitmap(maskObject)) {
        a.maskRowBytes = mask->rowBytes;
        a.maskBaseAddress = mask->baseAddress;
    }
    a.pixMap = bm->pixMap;
    a.object = object;
    if (object->canvas) {
        a.canvasPort = Bitmap_GetDrawingPort(object);
        a.canvasLink = object->canvasLink;
    }
    if (bm->bytesPerPixel == 1) {
        a.palette = &bm->palette;
        a.inverseTable = bm->inverseTable;
    }
    a.layoutKey = bm->layoutKey;
    std::memcpy(a.channelBits, bm->channelBits, 4);
    std::memcpy(a.channelShifts, bm->channelShifts, 4);
    std::memcpy(a.channelMasks, bm->channelMasks, 4);
    std::memcpy(a.multipliers, bm->multipliers, sizeof a.multipliers);
    a.spare = bm->spare;
    return bm->lockCount != 0;
}

// Stores one row of palette indices and, when there is a usable mask, the alpha of each index's
// palette entry. A row outside the bitmap, or a bitmap that is not 1 byte per pixel, is ignored
// without an error.
void Bitmap_SetIndexedRow(GraphicsObject* object, GraphicsObject* maskObject, int32_t row,
                          const uint8_t* indices) {
    bool locked;
    if (beginRow(object, maskObject, &locked)) {
        const Bitmap* bm = object->bitmap;
        const int64_t width = widthOf(bm);
        if (bm->bytesPerPixel == 1 && row >= 0 && row < heightOf(bm) && width > 0) {
            // The row offset is computed in 64 bits, since row × rowBytes can exceed 32 bits in a
            // large image.
            Mem_Copy(bm->baseAddress + int64_t(row) * bm->rowBytes, indices, size_t(width));
            int64_t count = width;
            if (uint8_t* m = maskRow(maskObject, row, &count))
                for (int64_t i = 0; i < count; ++i) m[i] = bm->palette.entries[indices[i]].alpha;
        }
    }
    endRow(object, maskObject, locked);
}

// Packs one row of 4-byte alpha, red, green, blue pixels into a 2- or 4-byte format. Other formats
// and rows out of range are ignored without an error.
void Bitmap_SetArgbRow(GraphicsObject* object, GraphicsObject* maskObject, int32_t row,
                       const uint8_t* argbBytes) {
    bool locked;
    if (beginRow(object, maskObject, &locked)) {
        const Bitmap* bm = object->bitmap;
        const int64_t width = widthOf(bm);
        const int bpp = bm->bytesPerPixel;
        if ((bpp == 2 || bpp == 4) && row >= 0 && row < heightOf(bm) && width > 0) {
            const uint8_t* bits = bm->channelBits;
            const uint8_t* sh = bm->channelShifts;
            // Sets every alpha bit the format has: 0x8000 for kPixel1555, and 0 where there is no
            // alpha channel.
            const uint32_t opaque = uint32_t(bm->channelMasks[kChanAlpha]) << sh[kChanAlpha];
            // Keeps the top bits of the 8-bit value: with 5 bits, 0xCC >> 3 is 25, then moved to
            // the channel's place.
            auto channel = [&](uint8_t v, int c) -> uint32_t {
                return bits[c] == 0 ? 0 : uint32_t(v >> (8 - std::min<int>(bits[c], 8))) << sh[c];
            };
            uint8_t* out = bm->baseAddress + int64_t(row) * bm->rowBytes;
            for (int64_t x = 0; x < width; ++x) {
                const uint8_t* s = argbBytes + 4 * x;
                const uint32_t v = opaque | channel(s[1], kChanRed) | channel(s[2], kChanGreen) |
                                   channel(s[3], kChanBlue);
                // Writing byte by byte fixes the stored order whatever the processor's own. Pure
                // red in kPixelX555 is 0x7C00 and is stored as 00 7C.
                for (int k = 0; k < bpp; ++k) out[x * bpp + k] = static_cast<uint8_t>(v >> (8 * k));
            }
            int64_t count = width;
            if (uint8_t* m = maskRow(maskObject, row, &count))
                for (int64_t i = 0; i < count; ++i) m[i] = argbBytes[4 * i];
        }
    }
    endRow(object, maskObject, locked);
}

// Exchanges layout, lock count, bounds and storage as one run of bytes. The back links before the
// run and the palette and inverse table after it stay with their bitmaps. Does nothing if either
// bitmap is missing or both are the same.
void Bitmap_SwapPixels(GraphicsObject* a, GraphicsObject* b) {
    Bitmap* ba = Bitmap_FindBitmap(a);
    Bitmap* bb = Bitmap_FindBitmap(b);
    if (ba == nullptr || bb == nullptr || ba == bb) return;
    // Depends on the field order of Bitmap: a field moved into or out of this span changes what is
    // swapped.
    constexpr size_t from = offsetof(Bitmap, bytesPerPixel);
    constexpr size_t to = offsetof(Bitmap, kind) + sizeof(Bitmap::kind);
    auto* pa = reinterpret_cast<uint8_t*>(ba);
    auto* pb = reinterpret_cast<uint8_t*>(bb);
    std::swap_ranges(pa + from, pa + to, pb + from);
}

// Canvas state and ports change hands only when both objects have a canvas; the pixels are swapped
// whenever both have a bitmap.
void Bitmap_SwapObjects(GraphicsObject* a, GraphicsObject* b) {
    if (a == nullptr || b == nullptr || a == b) return;
    Canvas* ca = a->canvas;
    Canvas* cb = b->canvas;
    if (ca && cb) std::swap(ca->state, cb->state);
    Bitmap_SwapPixels(a, b);
    if (ca && cb) std::swap(ca->port, cb->port);
    // Bitmap_SwapPixels carried the bitmaps' ports across too. This must come after both swaps, so
    // that each bitmap ends up with the port its own canvas now holds.
    if (a->bitmap && ca) a->bitmap->port = ca->port;
    if (b->bitmap && cb) b->bitmap->port = cb->port;
}
