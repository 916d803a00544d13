#include "lib/graphics/pixel_buffer.h"

#include <algorithm>

#include "lib/graphics/graphics_errors.h"

namespace {

int32_t gNextColorTableSeed = 1024;  // main thread only

// Image files ask for these sizes, so they are refused before anything is allocated.
constexpr int64_t kMaxPixelBytes = int64_t(256) << 20;

bool lockStorage(Bitmap* bm) {
    if (bm->pixMap == nullptr || bm->pixMap->storage == nullptr) return false;
    if (bm->lockCount == 0) {
        Mem_LockHandle(bm->pixMap->storage, true);
        bm->baseAddress = reinterpret_cast<uint8_t*>(*bm->pixMap->storage);
    }
    return true;
}

void unlockStorage(Bitmap* bm) {
    if (bm->lockCount <= 0) return;
    if (--bm->lockCount == 0) {
        bm->baseAddress = nullptr;
        if (bm->pixMap && bm->pixMap->storage) Mem_LockHandle(bm->pixMap->storage, false);
    }
}

void disposePixMap(PixMap* pm) {
    if (pm == nullptr) return;
    Mem_DisposeHandle(pm->storage);
    Mem_DisposePtr(pm->colorTable);
    Mem_DisposePtr(pm);
}

}  // namespace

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
    if (width < 0 || height < 0 || bounds->left < INT16_MIN || bounds->top < INT16_MIN ||
        bounds->right > INT16_MAX || bounds->bottom > INT16_MAX)
        return nullptr;
    const int32_t depth = 8 * bytesPerPixel;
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
    if (const ColorTable* ct = pm->colorTable) {
        bm->palette.count = uint32_t(ct->size + 1);
        for (uint32_t i = 0; i < bm->palette.count; ++i)
            bm->palette.entries[i] = ArgbColor{255, static_cast<uint8_t>(ct->table[i].red >> 8),
                                               static_cast<uint8_t>(ct->table[i].green >> 8),
                                               static_cast<uint8_t>(ct->table[i].blue >> 8)};
        PixBuf_BuildInverseTable(ct, bm->inverseTable);
        for (uint32_t i = 0; i < bm->palette.count; ++i) bm->palette.entries[i].alpha = palette->entries[i].alpha;
        bm->colorTableSeed = ct->seed;
    }
    bm->layoutKey = palette == &Bitmap_GreyPalette ? kLayoutKeyGrey : Bitmap_ComputeLayoutKey(bm);
    return object;
}

int32_t Bitmap_Dispose(GraphicsObject* object) {
    return Bitmap_DisposeObject(object);
}

LibErr Bitmap_LockPixels(GraphicsObject* object, GraphicsObject* maskObject, bool* rebuiltOut) {
    if (rebuiltOut) *rebuiltOut = false;
    Bitmap* bm = Bitmap_FindBitmap(object);
    if (bm == nullptr) return kLibErrParam;
    Bitmap* mask = Bitmap_FindBitmap(maskObject);
    if (maskObject != nullptr && mask == nullptr) return kLibErrParam;
    // Both must be lockable before either count moves, so a failure leaves nothing locked.
    const auto lockable = [](const Bitmap* b) { return b->pixMap != nullptr && b->pixMap->storage != nullptr; };
    if (!lockable(bm) || (mask && !lockable(mask))) return kGfxErrPixels;
    lockStorage(bm);
    ++bm->lockCount;
    if (mask && mask != bm) {
        lockStorage(mask);
        ++mask->lockCount;
    }
    return kLibErrNone;
}

void Bitmap_UnlockPixels(GraphicsObject* object, GraphicsObject* maskObject) {
    Bitmap* bm = Bitmap_FindBitmap(object);
    Bitmap* mask = Bitmap_FindBitmap(maskObject);
    if (mask && mask != bm) unlockStorage(mask);
    if (bm) unlockStorage(bm);
}

void PixBuf_ReleaseStorage(Bitmap* bitmap) {
    disposePixMap(bitmap->pixMap);
    bitmap->baseAddress = nullptr;
    bitmap->pixMap = nullptr;
    bitmap->device = nullptr;
    bitmap->window = nullptr;
    bitmap->port = nullptr;
}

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
