// QuickDraw pixel patterns (the data of a 'ppat' resource): a pixel map with its own colour
// table and unpacked rows.
#include <vector>

#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"

using namespace image_reader;

namespace {

// Length of the pattern header in front of the pixel map: reading exactly this much leaves the
// cursor on the map. ImageRead_IsPixPat demands the same 28 as the header's map offset.
constexpr uint32_t kMapOffset = 28;

}  // namespace

// Header and map are read in sequence, then the colour table and the rows are reached by absolute
// seeks, so the stream must hold the file from its start and stand at position 0.
LibErr ImageRead_PixPat(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                        TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    Outs outs(imageOut, maskOut, transparencyOut, infoOut);
    uint8_t head[kMapOffset];
    if (const LibErr err = MemoryStream_Read(stream, head, kMapOffset); err != kLibErrNone) return outs.fail(err);
    const uint32_t dataOffset = be32(head + 6);
    PictPixMap pm{};
    if (const LibErr err = ImageRead_ReadDirectPixMap(stream, &pm); err != kLibErrNone) return outs.fail(err);
    const int64_t width = int64_t(pm.bounds.right) - pm.bounds.left, height = int64_t(pm.bounds.bottom) - pm.bounds.top;
    const int64_t rowBytes = pm.rowBytes & 0x3FFF;
    const int pixelSize = pm.pixelSize;
    const uint32_t tableOffset = pm.table;
    // The low 14 bits of rowBytes are the length; 0x4003 refuses bit 14 and lengths that are no
    // multiple of 4. Bit 15 passes: 0x8008 means 8 bytes a row.
    if (width <= 0 || height <= 0 || (pm.rowBytes & 0x4003) || tableOffset > stream->size)
        return outs.fail(kGfxErrBadImage);
    if (!(pixelSize == 1 || pixelSize == 2 || pixelSize == 4 || pixelSize == 8 || pixelSize == 16 || pixelSize == 32))
        return outs.fail(kGfxErrBadImage);
    // Keeps the unpacking below inside `raw`: 10 pixels of 8 bits need 80 bits, so a row of 8
    // bytes is refused.
    if (rowBytes * 8 < width * pixelSize) return outs.fail(kGfxErrBadImage);  // rows shorter than their pixels

    // Only indexed patterns have a palette: 2^pixel-size entries, transparent black at first.
    Palette palette{};
    if (pixelSize <= 8) {
        palette.count = 1u << pixelSize;
        if (tableOffset != 0) {
            ColorTable* table = static_cast<ColorTable*>(Mem_NewPtrClear(sizeof(ColorTable)));
            if (table == nullptr) return outs.fail(kLibErrNoMemory);
            LibErr err = seek(stream, tableOffset);
            if (err == kLibErrNone) err = ImageRead_ReadColorTable(stream, table);
            if (err == kLibErrNone)
                for (int32_t i = 0; i <= table->size; ++i) {
                    // `table->size` is the last index, not the count: a size of 3 gives four
                    // entries.
                    const ColorSpec& e = table->table[i];
                    // Bit 15 of the flags makes the position the index; otherwise the entry names
                    // its own. A value of -1 becomes 65535 here and is dropped by the range test.
                    const uint32_t index = (table->flags & 0x8000) ? uint32_t(i) : uint16_t(e.value);
                    if (index < palette.count)
                        palette.entries[index] = ArgbColor{255, uint8_t(e.red >> 8), uint8_t(e.green >> 8), uint8_t(e.blue >> 8)};
                }
            Mem_DisposePtr(table);
            if (err != kLibErrNone) return outs.fail(err);
        }
    }
    // The offset is compared first so that the subtraction cannot wrap. All rows must be present
    // before a bitmap is made for them.
    if (dataOffset > stream->size || uint64_t(height) * uint64_t(rowBytes) > stream->size - dataOffset ||
        pm.packType != 0)
        return outs.fail(kGfxErrBadImage);

    const IntRect bounds{0, 0, int32_t(width), int32_t(height)};
    outs.image() = Bitmap_Create(&bounds, pixelSize <= 8 ? kPixelIndexed8 : PixelFormatCode(pixelSize),
                                 pixelSize <= 8 ? &palette : nullptr);
    if (outs.image() == nullptr) return outs.fail(kLibErrNoMemory);
    outs.info->type = kImageTypePixPat;
    outs.info->gamma = 1.7;
    std::vector<uint8_t> raw, out;
    try {
        raw.resize(size_t(rowBytes));
        out.resize(size_t(width) * 4);
    } catch (const std::bad_alloc&) {
        return outs.fail(kLibErrNoMemory);
    }
    LibErr err = seek(stream, dataOffset);
    {
        // The block ends the lock before the last error check, so that outs.fail disposes an
        // unlocked image.
        const Access access(outs.image(), nullptr);
        if (access.err != kLibErrNone) return outs.fail(access.err);
        for (int32_t y = 0; y < int32_t(height) && err == kLibErrNone; ++y) {
            if ((err = MemoryStream_Read(stream, raw.data(), raw.size())) != kLibErrNone) break;
            for (int64_t x = 0; x < width; ++x) {
                if (pixelSize <= 8) {
                    const int perByte = 8 / pixelSize;
                    // Leftmost pixel in the highest bits. With 4 bits, x = 3 falls in byte 1 with
                    // a shift of 8 - 4 * 2 = 0, the low nibble.
                    out[size_t(x)] = uint8_t((raw[size_t(x / perByte)] >> (8 - pixelSize * (x % perByte + 1))) &
                                             ((1 << pixelSize) - 1));
                } else if (pixelSize == 16) {
                    const uint32_t v = be16(&raw[size_t(2 * x)]);
                    // Five bits a channel, the top bit unused; widen5 maps 31 to 248 + 7 = 255, so
                    // white stays white.
                    out[size_t(4 * x)] = 255, out[size_t(4 * x + 1)] = widen5((v >> 10) & 31),
                                   out[size_t(4 * x + 2)] = widen5((v >> 5) & 31), out[size_t(4 * x + 3)] = widen5(v & 31);
                } else {
                    out[size_t(4 * x)] = 255;
                    for (int k = 1; k < 4; ++k) out[size_t(4 * x + k)] = raw[size_t(4 * x + k)];
                }
            }
            if (pixelSize <= 8) Bitmap_SetIndexedRow(outs.image(), nullptr, y, out.data());
            else Bitmap_SetArgbRow(outs.image(), nullptr, y, out.data());
        }
    }
    if (err != kLibErrNone) return outs.fail(err);
    return kLibErrNone;
}
