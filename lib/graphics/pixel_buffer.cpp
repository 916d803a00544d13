/*
 * Allocates, locks, rebuilds and frees the pixel memory behind bitmaps. Pixels live in a bitmap's
 * own handle, in a window's buffer, or in another bitmap's memory seen through a view; kind
 * decides how the address is found and who frees it. The first lock compares the bitmap with its
 * window, device or pixel map, rebuilds it if needed and pins the address, and the last unlock
 * lets go, so outside views baseAddress is valid only while locked. Colour table seeds, drawn from
 * one shared counter, reveal a changed table to that first lock.
 */
#include "lib/graphics/pixel_buffer.h"

#include <algorithm>
#include <cstring>

#include "lib/core/lib_locks.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/port.h"
#include "lib/graphics/transfer.h"
#include "lib/graphics/window.h"

namespace {

int32_t gNextColorTableSeed = 1024;  // main thread only

// Image files ask for these sizes, so they are refused before anything is allocated.
constexpr int64_t kMaxPixelBytes = int64_t(256) << 20;

// Seeds of the two-entry colour table (white, black) of direct pixel maps.
constexpr int32_t kDirectSeed16 = 15;
constexpr int32_t kDirectSeed32 = 24;

bool contains(const IntRect& outer, const IntRect& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Whether the storage can be pinned now, without changing anything.
bool lockable(const Bitmap* bm) {
    switch (bm->kind) {
    case kBitmapKindWindow:
        // The buffer must cover the whole port, or pin would compute an address outside it.
        return bm->window != nullptr && bm->window->system != nullptr &&
               contains(bm->window->bufferBounds, bm->window->portBounds);
    case kBitmapKindView: return bm->baseAddress != nullptr;
    default: return bm->pixMap != nullptr && bm->pixMap->storage != nullptr;
    }
}

// The address is that of the top-left pixel of the bitmap's bounds: with a port top of 20 and a
// buffer top of 0, the window case steps 20 rows into the buffer. Row size is taken afresh from
// the window each time. An own-storage handle is locked before it is dereferenced, so that the
// address read stays good.
void pin(Bitmap* bm) {
    if (bm->kind == kBitmapKindView) return;
    if (bm->kind == kBitmapKindWindow) {
        WindowRecord* w = bm->window;
        const int64_t rowBytes = w->system->rowBytes();
        bm->rowBytes = int32_t(rowBytes);
        bm->baseAddress = w->system->buffer() + (int64_t(w->portBounds.top) - w->bufferBounds.top) * rowBytes +
                          (int64_t(w->portBounds.left) - w->bufferBounds.left) * 4;
        return;
    }
    Mem_LockHandle(bm->pixMap->storage, true);
    bm->baseAddress = reinterpret_cast<uint8_t*>(*bm->pixMap->storage);
}

// A view keeps its address, because it got one at creation and pin would not compute it again. For
// the other kinds a null baseAddress marks the bitmap as unlocked, which PixBuf_NewView relies on.
void unpin(Bitmap* bm) {
    if (bm->kind == kBitmapKindView) return;
    bm->baseAddress = nullptr;
    if (bm->kind == kBitmapKindOwnStorage && bm->pixMap && bm->pixMap->storage)
        Mem_LockHandle(bm->pixMap->storage, false);
}

void disposePixMap(PixMap* pm) {
    if (pm == nullptr || pm->version == 0) return;  // a window's pixel map belongs to the window
    Mem_DisposeHandle(pm->storage);
    Mem_DisposePtr(pm->colorTable);
    Mem_DisposePtr(pm);
}

}  // namespace

// Returns null for a format or size it refuses as well as for a failed allocation. On success the
// pixels are zeroed and unlocked, and the caller owns the object and ends it with Bitmap_Dispose.
GraphicsObject* Bitmap_Create(const IntRect* bounds, PixelFormatCode format, const Palette* palette) {
    if (format == kPixelIndexed8 && palette == nullptr) {
        if (Bitmap_InitPalettes() != kLibErrNone) return nullptr;
        palette = &Bitmap_StandardPalette;
    }
    uint8_t spare, bits[4] = {}, shifts[4] = {}, masks[4];
    uint16_t multipliers[4];
    const int32_t bytesPerPixel = Bitmap_DescribeFormat(format, &spare, bits, shifts, masks, multipliers);
    if (bytesPerPixel < 0) return nullptr;

    // The pixel map's bounds are 16-bit, so larger bitmaps cannot be described.
    const int64_t width = int64_t(bounds->right) - bounds->left;
    const int64_t height = int64_t(bounds->bottom) - bounds->top;
    // Width and height were computed in 64 bits, so extreme edges cannot overflow before this
    // test. An empty rectangle passes; a reversed one is refused.
    if (width < 0 || height < 0 || bounds->left < INT16_MIN || bounds->top < INT16_MIN ||
        bounds->right > INT16_MAX || bounds->bottom > INT16_MAX)
        return nullptr;
    const int32_t depth = 8 * bytesPerPixel;
    // Rows are padded to a multiple of 32 bytes: 10 pixels of 32 bits need 40 bytes, and (40 + 31)
    // & ~31 gives 64. The product needs 64 bits, since 16-bit bounds still allow 65535 rows of
    // 262144 bytes, about 17 GB. A bitmap of 8192 by 8192 at 32 bits hits the limit exactly and is
    // accepted.
    const int64_t rowBytes = (depth * width / 8 + 31) & ~int64_t(31);
    const int64_t storageBytes = rowBytes * height;
    if (storageBytes > kMaxPixelBytes) return nullptr;

    Bitmap* bm = nullptr;
    GraphicsObject* object = Bitmap_NewObject(nullptr, nullptr, &bm);
    if (object == nullptr) return nullptr;
    bm->bytesPerPixel = bytesPerPixel;
    bm->spare = spare;
    std::copy(bits, bits + 4, bm->channelBits);
    std::copy(shifts, shifts + 4, bm->channelShifts);
    std::copy(masks, masks + 4, bm->channelMasks);
    std::copy(multipliers, multipliers + 4, bm->multipliers);
    bm->depth = depth;
    bm->bounds = *bounds;
    bm->kind = kBitmapKindOwnStorage;

    auto* pm = static_cast<PixMap*>(Mem_NewPtrClear(sizeof(PixMap)));
    if (pm == nullptr) {
        Bitmap_DisposeObject(object);
        return nullptr;
    }
    bm->pixMap = pm;  // from here on, disposing the object frees the pixel map too
    if (depth <= 8) {
        pm->colorTable = static_cast<ColorTable*>(Mem_NewPtrClear(sizeof(ColorTable)));
        if (pm->colorTable == nullptr) {
            Bitmap_DisposeObject(object);
            return nullptr;
        }
        PixBuf_FillColorTable(pm->colorTable, palette);
    } else {
        // Direct pixel maps carry a two-entry table, white then black, with a fixed seed.
        pm->colorTable = static_cast<ColorTable*>(Mem_NewPtrClear(sizeof(ColorTable)));
        if (pm->colorTable == nullptr) {
            Bitmap_DisposeObject(object);
            return nullptr;
        }
        pm->colorTable->seed = depth == 16 ? kDirectSeed16 : kDirectSeed32;
        pm->colorTable->size = 1;
        pm->colorTable->table[0] = ColorSpec{0, 0xFFFF, 0xFFFF, 0xFFFF};
        pm->colorTable->table[1] = ColorSpec{1, 0, 0, 0};
    }
    pm->storage = Mem_NewHandle(size_t(storageBytes));
    if (pm->storage == nullptr) {
        Bitmap_DisposeObject(object);
        return nullptr;
    }
    Mem_Zero(*pm->storage, size_t(storageBytes));
    pm->rowBytes = int32_t(rowBytes);
    Geom_ToQDRect(&pm->bounds, bounds);
    pm->version = 2;
    pm->pixelType = depth > 8 ? 16 : 0;
    pm->pixelSize = static_cast<int16_t>(depth);
    pm->cmpCount = depth > 8 ? 3 : 1;

    bm->rowBytes = pm->rowBytes;
    bm->baseAddress = nullptr;
    bm->colorTableSeed = pm->colorTable->seed;
    if (const ColorTable* ct = depth <= 8 ? pm->colorTable : nullptr) {
        bm->palette.count = uint32_t(ct->size + 1);
        for (uint32_t i = 0; i < bm->palette.count; ++i)
            bm->palette.entries[i] = ArgbColor{255, static_cast<uint8_t>(ct->table[i].red >> 8),
                                               static_cast<uint8_t>(ct->table[i].green >> 8),
                                               static_cast<uint8_t>(ct->table[i].blue >> 8)};
        PixBuf_BuildInverseTable(ct, bm->inverseTable);
        // The colour table has no alpha, so alpha comes from the caller's palette after the
        // colours were read back from the table. The colours survive the round trip: 200 * 257 =
        // 51400, and 51400 >> 8 is 200.
        for (uint32_t i = 0; i < bm->palette.count; ++i) bm->palette.entries[i].alpha = palette->entries[i].alpha;
        bm->colorTableSeed = ct->seed;
    }
    bm->layoutKey = palette == &Bitmap_GreyPalette ? kLayoutKeyGrey : Bitmap_ComputeLayoutKey(bm);
    return object;
}

int32_t Bitmap_Dispose(GraphicsObject* object) {
    return Bitmap_DisposeObject(object);
}

namespace {

// Rebuilds what no longer matches its window, device or pixel map; run at every first lock.
LibErr revalidate(GraphicsObject* object, bool* rebuilt) {
    Bitmap* bm = object->bitmap;
    if (bm->kind == kBitmapKindView) return kLibErrNone;
    if (bm->kind == kBitmapKindWindow) {
        WindowRecord* w = bm->window;
        if (w == nullptr || w->system == nullptr) return kGfxErrPixels;
        if (!Geom_EqualRects(&bm->bounds, &w->portBounds)) {
            bm->bounds = w->portBounds;
            *rebuilt = true;
        }
        return kLibErrNone;
    }
    if (bm->pixMap == nullptr) return kGfxErrPixels;
    const bool follows = bm->flags & kBitmapFlagFollows;
    const IntRect mapBounds = Geom_FromQDRectValue(&bm->pixMap->bounds);
    IntRect wanted = mapBounds;
    // A following bitmap takes its size from the window, or failing that the device. Any other
    // keeps its pixel map's bounds, so a change to those bounds also leads to a rebuild.
    if (follows && bm->window) wanted = bm->window->portBounds;
    else if (follows && bm->device) wanted = bm->device->bounds;
    const bool sizeChanged = !Geom_EqualRects(&wanted, &bm->bounds) ||
                             !Geom_EqualRects(&wanted, &mapBounds);
    const bool colourChanged = bm->pixMap->pixelSize != bm->depth ||
                               (bm->window && bm->device != PixBuf_FindWindowDevice(bm->window)) ||
                               (bm->pixMap->colorTable && bm->pixMap->colorTable->seed != bm->colorTableSeed);
    if (!sizeChanged && !colourChanged) return kLibErrNone;

    // The replacement is built before anything is swapped, so a failed allocation leaves the
    // object as it was. No old pixels are copied across here; the rebuilt flag is how the caller
    // learns of the change.
    GraphicsObject* made;
    if (bm->window || bm->device) {
        const IntRect* rect = follows ? nullptr : &wanted;
        made = bm->window ? Bitmap_NewForWindow(bm->window, rect) : Bitmap_NewForDevice(bm->device, rect);
        if (made == nullptr) return kLibErrNoMemory;
        Bitmap_SwapObjects(object, made);
        // Each port draws into the object that now holds it.
        if (object->bitmap->port && (object->bitmap->flags & kBitmapFlagOwnsPort)) object->bitmap->port->pixels = object;
        if (made->bitmap->port && (made->bitmap->flags & kBitmapFlagOwnsPort)) made->bitmap->port->pixels = made;
    } else {
        Palette palette{};
        const ColorTable* ct = bm->pixMap->colorTable;
        if (bm->depth <= 8 && ct) {
            palette.count = uint32_t(ct->size + 1);
            for (uint32_t i = 0; i < palette.count && i < kPaletteMaxEntries; ++i)
                palette.entries[i] = ArgbColor{bm->palette.entries[i].alpha, uint8_t(ct->table[i].red >> 8),
                                               uint8_t(ct->table[i].green >> 8), uint8_t(ct->table[i].blue >> 8)};
        }
        // Each channel width becomes one hex digit of the format: widths 1, 5, 5, 5 give 0x1555.
        // The top bit is carried over from the layout key.
        const uint8_t* b = bm->channelBits;
        const PixelFormatCode code = bm->depth <= 8 ? kPixelIndexed8
                                                    : (PixelFormatCode(b[0]) << 12 | PixelFormatCode(b[1]) << 8 |
                                                       PixelFormatCode(b[2]) << 4 | b[3] | (bm->layoutKey & 0x80000000u));
        made = Bitmap_Create(&wanted, code, bm->depth <= 8 ? &palette : nullptr);
        if (made == nullptr) return kLibErrNoMemory;
        Bitmap_SwapPixels(object, made);
    }
    Bitmap_DisposeObject(made);  // with the replaced storage
    *rebuilt = true;
    return kLibErrNone;
}

// Only a lock that finds the count at 0 revalidates and pins. Nested locks just add to the count,
// so the address does not change under an earlier holder.
LibErr lockOne(GraphicsObject* object, bool* rebuilt) {
    Bitmap* bm = object->bitmap;
    if (bm->lockCount == 0) {
        if (const LibErr err = revalidate(object, rebuilt); err != kLibErrNone) return err;
        // revalidate may have exchanged the object's bitmap and disposed of the old one, so the
        // pointer is fetched again.
        bm = object->bitmap;
        if (!lockable(bm)) return kGfxErrPixels;
        pin(bm);
    }
    Lib_AtomicAdd(&bm->lockCount, 1);
    return kLibErrNone;
}

void unlockOne(Bitmap* bm) {
    if (bm->lockCount <= 0) return;
    // The result of the add is taken as the count before it, so 1 marks the last unlock.
    if (Lib_AtomicAdd(&bm->lockCount, -1) == 1) unpin(bm);
}

}  // namespace

// A success must be paired with Bitmap_UnlockPixels. A null mask object means no mask, whereas one
// without a bitmap is a parameter error, found before anything is locked.
LibErr Bitmap_LockPixels(GraphicsObject* object, GraphicsObject* maskObject, bool* rebuiltOut) {
    bool scratch = false;
    bool* rebuilt = rebuiltOut ? rebuiltOut : &scratch;
    *rebuilt = false;
    Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr) return kLibErrParam;
    Bitmap* mask = Bitmap_FindBitmap(maskObject);
    if (maskObject != nullptr && mask == nullptr) return kLibErrParam;
    if (const LibErr err = lockOne(object, rebuilt); err != kLibErrNone) return err;
    if (mask && mask != object->bitmap) {
        bool maskRebuilt = false;
        if (const LibErr err = lockOne(maskObject, &maskRebuilt); err != kLibErrNone) {
            unlockOne(object->bitmap);  // nothing stays locked after a failure
            return err;
        }
    }
    return kLibErrNone;
}

void Bitmap_UnlockPixels(GraphicsObject* object, GraphicsObject* maskObject) {
    Bitmap* bm = Bitmap_FindBitmap(object);
    Bitmap* mask = Bitmap_FindBitmap(maskObject);
    if (mask && mask != bm) unlockOne(mask);
    if (bm) unlockOne(bm);
}

// Frees what the bitmap owns, the port by its flag and the pixel map by its kind, and merely lets
// go of memory borrowed from a window or another bitmap. Clearing the flag and the pointers makes
// a second call free nothing.
void PixBuf_ReleaseStorage(Bitmap* bitmap) {
    if (bitmap->flags & kBitmapFlagOwnsPort) Port_Dispose(bitmap->port);
    bitmap->flags &= ~kBitmapFlagOwnsPort;
    if (bitmap->kind == kBitmapKindOwnStorage) disposePixMap(bitmap->pixMap);
    bitmap->baseAddress = nullptr;
    bitmap->pixMap = nullptr;
    bitmap->device = nullptr;
    bitmap->window = nullptr;
    bitmap->port = nullptr;
}

// The size field holds the last index, so 256 colours store 255 and an empty palette stores -1.
// The factor 257 repeats the byte: 0x80 becomes 0x8080 and 255 becomes 65535. A new seed is taken
// on each call so that holders of the old one notice the refill.
void PixBuf_FillColorTable(ColorTable* table, const Palette* palette) {
    const uint32_t count = std::min(palette->count, kPaletteMaxEntries);
    table->seed = gNextColorTableSeed++;
    table->flags = 0;
    table->size = static_cast<int16_t>(int32_t(count) - 1);
    for (uint32_t i = 0; i < count; ++i) {
        const ArgbColor& c = palette->entries[i];
        table->table[i] = ColorSpec{0, uint16_t(c.red * 257), uint16_t(c.green * 257), uint16_t(c.blue * 257)};
    }
}

// Finds the nearest entry for colours of four bits per component, with red in the highest bits of
// the index. The factor 17 spreads 0 to 15 over 0 to 255, so index 0x0F0 stands for (0, 255, 0).
// The largest squared distance, 3 * 255 * 255 = 195075, fits in an int. An empty table maps
// everything to 0.
void PixBuf_BuildInverseTable(const ColorTable* table, uint8_t inverseOut[kInverseTableSize]) {
    const int entries = table->size + 1;
    for (size_t i = 0; i < kInverseTableSize; ++i) {
        const int r = int((i >> 8) & 0xF) * 17, g = int((i >> 4) & 0xF) * 17, b = int(i & 0xF) * 17;
        int best = 0;
        int bestDistance = INT32_MAX;
        for (int e = 0; e < entries; ++e) {
            const int dr = (table->table[e].red >> 8) - r;
            const int dg = (table->table[e].green >> 8) - g;
            const int db = (table->table[e].blue >> 8) - b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {  // ties keep the lower index
                bestDistance = d;
                best = e;
            }
        }
        inverseOut[i] = static_cast<uint8_t>(best);
    }
}

// The result says whether the table was altered, not whether the key is now unique. An altered
// table gets a new seed, so a bitmap's colorTableSeed no longer matches it and the next first lock
// rebuilds unless that copy is updated too.
bool PixBuf_MakeKeyColorUnique(ColorTable* table, int32_t key) {
    if (table == nullptr || key < 0 || key > table->size) return false;
    ColorSpec& k = table->table[key];
    const auto duplicated = [&] {
        for (int32_t i = 0; i <= table->size; ++i)
            if (i != key && table->table[i].red == k.red && table->table[i].green == k.green &&
                table->table[i].blue == k.blue)
                return true;
        return false;
    };
    bool changed = false;
    // Below 768 attempts only the low byte of a component moves, so the 8-bit colour is kept;
    // 257 entries can never all be told apart by fewer.
    for (int32_t attempt = 0; attempt < 768 && duplicated(); ++attempt) {
        // Attempts 0 to 2 flip nothing. Attempt 3 turns a red of 0x8080 into 0x8081, 4 and 5 do
        // the same for green and blue, and later flips add to what earlier ones left. The largest,
        // 767 / 3 = 255, stays within the low byte.
        const uint16_t flip = uint16_t(attempt / 3);
        uint16_t& c = attempt % 3 == 0 ? k.red : attempt % 3 == 1 ? k.green : k.blue;
        c ^= flip;
        changed |= flip != 0;
    }
    if (changed) table->seed = gNextColorTableSeed++;
    return changed;
}

// Picks the deepest device that the window touches, the first one among equals. A null or
// off-screen window meets none, so a second pass tries devices anywhere in a very wide area, and
// the main device is the last resort.
GDHandle PixBuf_FindWindowDevice(WindowRef window) {
    const IntRect global = window ? Window_GlobalBounds(window) : IntRect{};
    const IntRect everywhere{-32000, -32000, 32000, 32000};
    for (const IntRect* area : {&global, &everywhere}) {
        GDHandle best = nullptr;
        for (int32_t i = 0; i < Port_DeviceCount(); ++i) {
            GDHandle d = Port_DeviceAt(i);
            IntRect meet;
            Geom_SectRect(&meet, &d->bounds, area);
            if (!Geom_IsRectEmpty(&meet) && (best == nullptr || d->depth > best->depth)) best = d;
        }
        if (best) return best;
    }
    return Port_MainDevice();
}

namespace {

PixelFormatCode formatForDepth(int32_t depth) {
    return depth == 16 ? kPixel1555 : depth == 8 ? kPixelIndexed8 : kPixel8888;
}

// Without a rectangle the bitmap follows its window or device. For a buffered window the object
// borrows the window's port and buffer, and rect decides nothing but that flag, since
// PixBuf_AttachPort takes the port's bounds. Otherwise the object gets storage and a port of its
// own.
GraphicsObject* newOffscreen(WindowRef window, GDHandle device, const IntRect* rect) {
    Canvas* canvas = nullptr;
    Bitmap* bm = nullptr;
    GraphicsObject* object = Bitmap_NewObject(&canvas, nullptr, &bm);
    if (object == nullptr) return nullptr;
    if (device == nullptr) device = window ? PixBuf_FindWindowDevice(window) : Port_MainDevice();
    const uint32_t flags = rect ? 0 : kBitmapFlagFollows;
    LibErr err;
    if (window && window->buffered) {
        err = PixBuf_AttachPort(object, window->port, device, window, flags, kBitmapKindWindow);
    } else {
        const IntRect r = rect ? *rect : window ? window->portBounds : device->bounds;
        GraphicsObject* world = Bitmap_Create(&r, formatForDepth(device->depth), nullptr);
        if (world == nullptr) {
            Bitmap_DisposeObject(object);
            return nullptr;
        }
        // The object already exists with its canvas, so the new pixels are swapped into it and
        // world is disposed of with what the object held before.
        Bitmap_SwapPixels(object, world);
        Bitmap_DisposeObject(world);
        GrafPort* port = Port_New(object);
        if (port == nullptr) {
            Bitmap_DisposeObject(object);
            return nullptr;
        }
        err = PixBuf_AttachPort(object, port, device, window, flags | kBitmapFlagOwnsPort, kBitmapKindOwnStorage);
    }
    if (err == kLibErrNone) err = Canvas_Attach(canvas, nullptr, bm->port, false);
    if (err != kLibErrNone) {
        Bitmap_DisposeObject(object);
        return nullptr;
    }
    canvas->state.window = window;  // invalidation reaches the window the offscreen draws for
    return object;
}

}  // namespace

// Flags, kind and pointers are set before the window is tested, so after kGfxErrPixels the bitmap
// is half attached and newOffscreen disposes of it. Of the old flags only the temporary-memory one
// survives.
LibErr PixBuf_AttachPort(GraphicsObject* object, CGrafPtr port, GDHandle device, WindowRef window, uint32_t flags,
                         int32_t kind) {
    Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr || port == nullptr) return kLibErrParam;
    bm->flags = (bm->flags & kBitmapFlagTempMemory) | flags;
    bm->device = device;
    bm->window = window;
    bm->port = port;
    bm->kind = kind;
    if (kind == kBitmapKindWindow) {
        if (window == nullptr || window->system == nullptr) return kGfxErrPixels;
        uint8_t spare, bits[4] = {}, shifts[4] = {}, masks[4];
        uint16_t multipliers[4];
        const int32_t depth = device ? device->depth : 32;
        bm->bytesPerPixel = Bitmap_DescribeFormat(formatForDepth(depth), &spare, bits, shifts, masks, multipliers);
        bm->depth = 8 * bm->bytesPerPixel;
        bm->spare = spare;
        std::memcpy(bm->channelBits, bits, 4);
        std::memcpy(bm->channelShifts, shifts, 4);
        std::memcpy(bm->channelMasks, masks, 4);
        std::memcpy(bm->multipliers, multipliers, sizeof multipliers);
        bm->bounds = window->portBounds;
        // Borrowed from the window: the kind set above keeps PixBuf_ReleaseStorage from freeing
        // it. The address stays null until the first lock pins it.
        bm->pixMap = &window->pixMap;
        bm->rowBytes = window->system->rowBytes();
        bm->baseAddress = nullptr;
        bm->lockCount = 0;
        bm->palette.count = 0;
        bm->colorTableSeed = kDirectSeed32;
        bm->layoutKey = Bitmap_ComputeLayoutKey(bm);
    }
    return kLibErrNone;
}

GraphicsObject* Bitmap_NewForWindow(WindowRef window, const IntRect* rect) {
    return window ? newOffscreen(window, nullptr, rect) : nullptr;
}

GraphicsObject* Bitmap_NewForWindowBounds(WindowRef window) {
    return Bitmap_NewForWindow(window, nullptr);
}

GraphicsObject* Bitmap_NewForDevice(GDHandle device, const IntRect* rect) {
    return device ? newOffscreen(nullptr, device, rect) : nullptr;
}

// The two arrays run in parallel, count rectangles in each. A window-kind bitmap has already drawn
// into the window's buffer, so sources goes unused and the destinations are simply flushed; other
// bitmaps are copied into the window first.
LibErr PixBuf_FlushToWindow(GraphicsObject* object, int32_t count, const IntRect* sources, const IntRect* destinations) {
    Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr || bm->window == nullptr || count < 0) return kLibErrParam;
    WindowRecord* window = bm->window;
    if (const LibErr err = Bitmap_BeginAccess(object, nullptr, nullptr, nullptr); err != kLibErrNone) return err;
    if (bm->kind != kBitmapKindWindow) {
        const TransparencyInfo copy{kTransparencyNone, 255, 0, 0, 0};
        for (int32_t i = 0; i < count; ++i)
            Bitmap_CopyRect(window->pixels, &destinations[i], false, object, nullptr, &copy, &sources[i]);
    }
    Window_FlushBuffer(window, destinations, count);
    Bitmap_EndAccess(object, nullptr);
    return kLibErrNone;
}

LibErr PixBuf_FlushRect(GraphicsObject* object, int32_t count, const IntRect* rects) {
    return PixBuf_FlushToWindow(object, count, rects, rects);
}

// A non-null address shows that the source is locked. It must stay so while the view is in use,
// because the view takes no lock on it. The rectangle must be non-empty and lie inside the
// source's bounds.
GraphicsObject* PixBuf_NewView(GraphicsObject* locked, const IntRect* rect) {
    const Bitmap* from = Bitmap_FindBitmap(locked);
    if (from == nullptr || from->baseAddress == nullptr || rect == nullptr || !contains(from->bounds, *rect) ||
        Geom_IsRectEmpty(rect))
        return nullptr;
    Bitmap* bm = nullptr;
    GraphicsObject* view = Bitmap_NewObject(nullptr, nullptr, &bm);
    if (view == nullptr) return nullptr;
    // Copying the whole structure would overwrite the new object's own links, so they are saved
    // first and put back after.
    GraphicsObject* const links[3] = {bm->backLinks[0], bm->backLinks[1], bm->backLinks[2]};
    std::memcpy(bm, from, sizeof(Bitmap));
    std::copy(links, links + 3, bm->backLinks);
    // The copy must not keep any claim on the source: with this kind, no flags and null pointers,
    // releasing the view frees neither the source's port nor its pixel map.
    bm->kind = kBitmapKindView;
    bm->flags = 0;
    bm->lockCount = 0;
    bm->pixMap = nullptr;
    bm->port = nullptr;
    bm->window = nullptr;
    bm->bounds = *rect;
    // With rows of 416 bytes and 4 bytes per pixel, a view 10 rows down and 5 pixels in starts 10
    // * 416 + 5 * 4 = 4180 bytes after the source's address.
    bm->baseAddress = from->baseAddress + (int64_t(rect->top) - from->bounds.top) * from->rowBytes +
                      (int64_t(rect->left) - from->bounds.left) * from->bytesPerPixel;
    return view;
}
