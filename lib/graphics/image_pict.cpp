// QuickDraw pictures made of pixel maps, read by walking their opcodes: everything that does not
// change pixels is skipped, drawing this reader cannot reproduce is refused, and the pixel-map
// opcodes are decoded into a bitmap of the picture's frame.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/transfer.h"

using namespace image_reader;

namespace {

// Turns a QuickDraw picture into one bitmap. ImageRead_Pict finds the start, reads the frame and
// version, then loops over the opcodes: lookup() classes each one, skipData() or skipPixPat()
// steps over its data, and bitsOp() decodes pixel maps. The state between opcodes lives in Reader,
// above all the current bitmap and its bounds. A pixel map with another destination or an unlike
// depth replaces the bitmap rather than adding to it. The walk depends on the stream standing at
// the next opcode after each handler, as nothing resynchronises it.
constexpr size_t kPreamble = 512;

// Data-length codes of the opcode table.
enum : int {
    // These are negative so that they can share a field with plain byte counts. kOneCount,
    // kTwoCount and kFourCount give the fixed bytes that precede a count byte.
    kHandled = -1,
    kLength16 = -2,
    kLength32 = -3,
    kSized16 = -4,
    kOneCount = -6,
    kTwoCount = -7,
    kFourCount = -8,
    kLongComment = -9,
};

struct OpInfo {
    int length;
    bool unsupported;
};

// The order of the tests matters: 0x02FF has 2 bytes of data and must be caught before the general
// rule for 0x0100 to 0x7FFF, which takes twice the high byte and would give 4. By that rule 0x0C01
// has 2 * 12 = 24 bytes.
OpInfo lookup(uint32_t op) {
    if (op <= 0xA1) {
        if (op == 0x00) return {0, false};
        if (op == 0x01) return {kSized16, false};
        if (op == 0x02 || op == 0x09 || op == 0x0A || op == 0x10) return {8, false};
        if (op == 0x03 || op == 0x05 || op == 0x08 || op == 0x0D || op == 0x15 || op == 0x16) return {2, false};
        if (op == 0x04 || op == 0x11) return {1, false};
        if (op == 0x06 || op == 0x07 || op == 0x0B || op == 0x0C || op == 0x0E || op == 0x0F) return {4, false};
        if (op >= 0x12 && op <= 0x14) return {kHandled, false};
        if ((op >= 0x17 && op <= 0x19) || op == 0x1C || op == 0x1E) return {0, false};
        if (op == 0x1A || op == 0x1B || op == 0x1D || op == 0x1F) return {6, false};
        static constexpr int kLines[4] = {8, 4, 6, 2};
        static constexpr int kText[4] = {kFourCount, kOneCount, kOneCount, kTwoCount};
        if (op >= 0x20 && op <= 0x23) return {kLines[op - 0x20], true};
        if (op >= 0x24 && op <= 0x27) return {kLength16, true};
        if (op >= 0x28 && op <= 0x2B) return {kText[op - 0x28], true};
        if (op == 0x2C) return {kFourCount, false};
        if (op == 0x2D) return {10, false};
        if (op == 0x2E) return {8, false};
        if (op == 0x2F) return {kLength16, false};
        if (op >= 0x30 && op <= 0x37) return {8, op != 0x32};
        if ((op >= 0x38 && op <= 0x3F) || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F)) return {0, true};
        if ((op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57)) return {8, true};
        if (op >= 0x60 && op <= 0x67) return {12, true};
        if (op >= 0x68 && op <= 0x6F) return {4, true};
        if ((op >= 0x70 && op <= 0x74) || (op >= 0x80 && op <= 0x84)) return {kSized16, true};
        if ((op >= 0x75 && op <= 0x77) || (op >= 0x85 && op <= 0x87)) return {kLength16, true};
        if ((op >= 0x78 && op <= 0x7F) || (op >= 0x88 && op <= 0x8F)) return {0, true};
        if (op == 0x90 || op == 0x91 || (op >= 0x98 && op <= 0x9B)) return {kHandled, false};
        if ((op >= 0x92 && op <= 0x97) || (op >= 0x9C && op <= 0x9F)) return {kLength16, false};
        if (op == 0xA0) return {2, false};
        return {kLongComment, false};
    }
    if (op <= 0xAF) return {kLength16, false};
    if (op <= 0xCF) return {0, false};
    if (op <= 0xFE) return {kLength32, false};
    if (op == 0x02FF) return {2, false};
    if (op == 0x0C00) return {24, false};
    if (op >= 0x0100 && op <= 0x7FFF) return {int(2 * (op >> 8)), false};
    if (op == 0x8000) return {0, false};
    if (op == 0x8200 || op == 0x8201) return {0, true};
    return {kLength32, false};
}

IntRect toInt(const QDRect& r) {
    return IntRect{r.left, r.top, r.right, r.bottom};
}

// frame is the rectangle from the picture's header; bounds is that of the current bitmap, or of
// the next one to be made. While accessed is set, the image has an open access that must be ended
// before it is disposed of.
struct Reader {
    MemoryStream* s;
    bool version2 = false;
    IntRect frame{}, bounds{};
    GraphicsObject* image = nullptr;
    bool accessed = false;
    TransparencyInfo* transparency;
    ImageInfo* info;
};

// Returns Reader to the state before any pixels, including the caller's transparency and info
// records. bounds goes back to the frame, so a caller that wants another destination has to set it
// again afterwards.
void discard(Reader& r) {
    if (r.accessed) Bitmap_EndAccess(r.image, nullptr);
    r.accessed = false;
    Bitmap_DisposeObject(r.image);
    r.image = nullptr;
    r.bounds = r.frame;
    *r.transparency = TransparencyInfo{};
    *r.info = ImageInfo{};
}

LibErr makeBitmap(Reader& r, PixelFormatCode format, const Palette* palette, bool white) {
    r.image = Bitmap_Create(&r.bounds, format, palette);
    if (r.image == nullptr) return kLibErrNoMemory;
    r.info->type = kImageTypePict;
    r.info->gamma = 1.7;
    if (const LibErr err = Bitmap_BeginAccess(r.image, nullptr, nullptr, nullptr); err != kLibErrNone) return err;
    r.accessed = true;
    if (white) {
        const Bitmap* bm = r.image->bitmap;
        std::memset(bm->baseAddress, 255, size_t(bm->rowBytes) * size_t(bm->bounds.bottom - bm->bounds.top));
    }
    return kLibErrNone;
}

// Reads the length, if the opcode carries one, and then skips that much. kHandled must not get
// here: the default case would take -1 as 4294967295 bytes.
LibErr skipData(Reader& r, int length) {
    uint32_t n = 0;
    switch (length) {
    case kLength16: {
        if (const LibErr err = readBe16(r.s, &n); err != kLibErrNone) return err;
        break;
    }
    case kLength32: {
        if (const LibErr err = readBe32(r.s, &n); err != kLibErrNone) return err;
        if (int32_t(n) < 0) return kGfxErrUnknownImage;
        break;
    }
    case kSized16: {
        if (const LibErr err = readBe16(r.s, &n); err != kLibErrNone) return err;
        if (n < 2) return kGfxErrBadImage;  // the size counts itself
        n -= 2;
        break;
    }
    case kOneCount:
    case kTwoCount:
    case kFourCount: {
        if (const LibErr err = skip(r.s, length == kOneCount ? 1 : length == kTwoCount ? 2 : 4); err != kLibErrNone)
            return err;
        uint8_t count;
        if (const LibErr err = read8(r.s, &count); err != kLibErrNone) return err;
        n = count;
        break;
    }
    case kLongComment: {
        if (const LibErr err = skip(r.s, 2); err != kLibErrNone) return err;
        if (const LibErr err = readBe16(r.s, &n); err != kLibErrNone) return err;
        break;
    }
    default: n = uint32_t(length);
    }
    return skip(r.s, n);
}

// Type 2 has a fixed body, an 8-byte pattern and a 6-byte colour, 14 in all. Type 1 carries a
// whole pixel map and is refused as unsupported.
LibErr skipPixPat(Reader& r) {
    uint32_t type;
    if (const LibErr err = readBe16(r.s, &type); err != kLibErrNone) return err;
    if (type == 1) return kLibErrUnsupported;
    if (type != 2) return kGfxErrUnknownImage;
    return skip(r.s, 14);
}

// One row of a pixel map into ARGB pixels or indices, at most `width` of them.
void convertRow(const uint8_t* row, size_t rowLength, int pixelSize, int packType, int cmpCount, bool packed,
                int64_t rowBytes, int32_t width, uint8_t* out) {
    if (pixelSize <= 8) {
        const int perByte = 8 / pixelSize;
        for (int32_t x = 0; x < width; ++x) {
            // Pixels are packed from the high bits down. At 2 bits a pixel, x = 5 is in byte 1
            // with shift 8 - 2 * 2 = 4, so bits 5 and 4 are taken.
            const size_t at = size_t(x / perByte);
            const int shift = 8 - pixelSize * (x % perByte + 1);
            out[x] = at < rowLength ? uint8_t((row[at] >> shift) & ((1 << pixelSize) - 1)) : 0;
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = out + 4 * x;
        p[0] = 255;
        if (pixelSize == 16) {
            // Five bits each of red, green and blue lie below an unused top bit. Pixels past the
            // end of the row become 0.
            const uint32_t v = size_t(2 * x + 1) < rowLength ? be16(row + 2 * x) : 0;
            p[1] = widen5((v >> 10) & 31), p[2] = widen5((v >> 5) & 31), p[3] = widen5(v & 31);
        } else if (packed) {
            // Each component has its own run of rowBytes / 4 bytes. With rowBytes 400, four
            // components put red at 100, green at 200 and blue at 300, after a first plane that is
            // ignored; three components put them at 0, 100 and 200.
            const int64_t plane = rowBytes / 4;
            const int64_t r0 = cmpCount == 4 ? plane : 0, g0 = cmpCount == 4 ? 2 * plane : plane,
                          b0 = cmpCount == 4 ? 3 * plane : 2 * plane;
            const auto at = [&](int64_t i) { return size_t(i) < rowLength ? row[i] : uint8_t(0); };
            p[1] = at(r0 + x), p[2] = at(g0 + x), p[3] = at(b0 + x);
        } else if (packType == 2) {
            const size_t i = size_t(3 * x);
            p[1] = i + 2 < rowLength ? row[i] : 0, p[2] = i + 2 < rowLength ? row[i + 1] : 0,
            p[3] = i + 2 < rowLength ? row[i + 2] : 0;
        } else {
            const size_t i = size_t(4 * x);
            p[1] = i + 3 < rowLength ? row[i + 1] : 0, p[2] = i + 3 < rowLength ? row[i + 2] : 0,
            p[3] = i + 3 < rowLength ? row[i + 3] : 0;
        }
    }
}

// Reads the parts in stored order: pixel map with its colour table if indexed, two rectangles,
// mode, a region for the odd opcodes, then the rows. Only the destination rectangle places the
// pixels.
LibErr bitsOp(Reader& r, uint32_t op) {
    PictPixMap pm{};
    ColorTable* colors = static_cast<ColorTable*>(Mem_NewPtrClear(sizeof(ColorTable)));
    if (colors == nullptr) return kLibErrNoMemory;
    struct Free {
        ColorTable* c;
        ~Free() { Mem_DisposePtr(c); }
    } freeColors{colors};
    const bool direct = op == 0x9A || op == 0x9B;
    LibErr err = direct ? ImageRead_ReadDirectPixMap(r.s, &pm) : ImageRead_ReadPixMap(r.s, &pm, colors);
    if (err != kLibErrNone) return err;
    QDRect src, dst;
    uint32_t mode;
    if ((err = ImageRead_ReadQDRect(r.s, &src)) != kLibErrNone) return err;
    if ((err = ImageRead_ReadQDRect(r.s, &dst)) != kLibErrNone) return err;
    if ((err = readBe16(r.s, &mode)) != kLibErrNone) return err;
    if (op == 0x91 || op == 0x99 || op == 0x9B) {
        QDRect region;
        if ((err = ImageRead_ReadRegion(r.s, &region)) != kLibErrNone) return err;
    }
    const int64_t rowBytes = pm.rowBytes & 0x3FFF;
    // Rows under 8 bytes are stored unpacked whatever the opcode. 0x90 and 0x91 are never packed,
    // and a direct map's packing types 1 and 2 mean unpacked rows.
    bool packed = (op == 0x98 || op == 0x99) ? rowBytes >= 8 : direct ? (pm.packType != 1 && rowBytes >= 8) : false;
    if (pm.packType > 4) return kGfxErrUnknownImage;
    if (direct && pm.packType == 2) packed = false;
    const int64_t height = int64_t(pm.bounds.bottom) - pm.bounds.top, width = int64_t(pm.bounds.right) - pm.bounds.left;
    const int pixelSize = pm.pixelSize;
    if (!(pixelSize == 1 || pixelSize == 2 || pixelSize == 4 || pixelSize == 8 || pixelSize == 16 || pixelSize == 32))
        return kGfxErrUnknownImage;
    if (height <= 0 || width <= 0) return kLibErrNone;  // nothing to store
    // A row holds at least the width's pixels (packing type 2 stores three bytes of four).
    const int64_t needed = direct && pm.packType == 2 ? width * 3 : (width * pixelSize + 7) / 8;
    // With packing type 2, a width of 100 and rowBytes of 400, a row stores 300 bytes and needs
    // 300. At 4 bits a pixel, a width of 5 needs (20 + 7) / 8 = 3.
    const int64_t stored = direct && pm.packType == 2 ? rowBytes * 3 / 4 : rowBytes;
    if (stored < needed) return kGfxErrBadImage;

    const IntRect dest = toInt(dst);
    // At first bounds is the frame, so a pixel map that covers the whole picture needs no change.
    // Maps of like depth with the same destination share a bitmap; another destination starts a
    // new one and drops what was drawn.
    if (!Geom_EqualRects(&dest, &r.bounds)) {
        discard(r);
        r.bounds = dest;
    }
    if (Geom_IsRectEmpty(&r.bounds)) return kLibErrNone;
    // Indexed and direct pixels cannot share a bitmap, and direct depths must match too. discard()
    // resets bounds to the frame, hence the second assignment.
    if (r.image && (r.image->bitmap->depth == 8) != (pixelSize <= 8)) discard(r), r.bounds = dest;
    if (r.image && pixelSize > 8 && r.image->bitmap->depth != pixelSize) discard(r), r.bounds = dest;
    if (r.image == nullptr) {
        Palette palette{};
        if (pixelSize <= 8) {
            // size is the last index, so 255 means 256 colours and -1 none. The components are 16
            // bits wide and keep their high byte.
            palette.count = uint32_t(colors->size + 1);
            for (uint32_t i = 0; i < palette.count && i < 256; ++i)
                palette.entries[i] = ArgbColor{255, uint8_t(colors->table[i].red >> 8), uint8_t(colors->table[i].green >> 8),
                                               uint8_t(colors->table[i].blue >> 8)};
        }
        const PixelFormatCode format = pixelSize <= 8 ? kPixelIndexed8 : PixelFormatCode(pixelSize);
        if ((err = makeBitmap(r, format, pixelSize <= 8 ? &palette : nullptr, false)) != kLibErrNone) return err;
    }
    // Rows go in at the destination's width, never past a source row nor the bitmap.
    const int32_t destWidth = r.bounds.right - r.bounds.left, destHeight = r.bounds.bottom - r.bounds.top;
    const int32_t storeWidth = int32_t(std::min<int64_t>(destWidth, width));
    std::vector<uint8_t> row, out;
    try {
        row.resize(size_t(stored) + 2);
        // Cleared once here: convertRow writes only storeWidth pixels, so when the destination is
        // wider than the source the rest of each row stays 0.
        out.assign(size_t(destWidth) * 4 + 4, 0);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    MemHandle packedRow = packed ? Mem_NewHandle(0) : nullptr;
    if (packed && packedRow == nullptr) return kLibErrNoMemory;
    // From here on failures leave the loop rather than return, so that packedRow is disposed of
    // below.
    for (int64_t y = 0; y < height && err == kLibErrNone; ++y) {
        const uint8_t* data = row.data();
        size_t length = size_t(stored);
        if (!packed) {
            err = MemoryStream_Read(r.s, row.data(), size_t(stored));
        } else {
            uint32_t count = 0;
            if (rowBytes > 250) err = readBe16(r.s, &count);
            else {
                uint8_t c8 = 0;
                err = read8(r.s, &c8);
                count = c8;
            }
            if (err != kLibErrNone) break;
            // The handle holds the packed bytes and, after the expansion, the row itself, so its
            // size is set anew for each row. Its address is taken again after the expansion
            // because the block may have moved.
            if ((err = Mem_SetHandleSize(packedRow, count)) != kLibErrNone) break;
            if ((err = MemoryStream_Read(r.s, *packedRow, count)) != kLibErrNone) break;
            err = Mem_ExpandHandle(packedRow, pixelSize == 16 ? kMemMethodPackWords : kMemMethodPack, nullptr,
                                   size_t(rowBytes) + 16);
            if (err != kLibErrNone) break;
            data = reinterpret_cast<const uint8_t*>(*packedRow);
            length = Mem_GetHandleSize(packedRow);
            // Packed 32-bit rows hold one plane of the width per component.
            const int64_t expanded = pixelSize == 32 ? int64_t(pm.cmpCount == 4 ? 4 : 3) * width : needed;
            if (int64_t(length) < expanded) {
                err = kGfxErrBadImage;  // the row came out short
                break;
            }
        }
        // Rows below the destination are still read and expanded, only not stored, to keep the
        // stream in step with the opcodes.
        if (err != kLibErrNone || y >= destHeight) continue;
        convertRow(data, length, pixelSize, direct ? pm.packType : 0, pm.cmpCount, packed && pixelSize == 32, rowBytes,
                   storeWidth, out.data());
        if (pixelSize <= 8) Bitmap_SetIndexedRow(r.image, nullptr, int32_t(y), out.data());
        else Bitmap_SetArgbRow(r.image, nullptr, int32_t(y), out.data());
    }
    Mem_DisposeHandle(packedRow);
    return err;
}

}  // namespace

LibErr ImageRead_ReadQDRect(MemoryStream* stream, QDRect* out) {
    uint8_t b[8];
    if (const LibErr err = MemoryStream_Read(stream, b, 8); err != kLibErrNone) return err;
    *out = QDRect{int16_t(be16(b)), int16_t(be16(b + 2)), int16_t(be16(b + 4)), int16_t(be16(b + 6))};
    return kLibErrNone;
}

// The stored size is the last index: 255 reads 256 entries, and a negative size reads none and is
// recorded as -1. A size of 256 or more is refused before anything is written to the table.
LibErr ImageRead_ReadColorTable(MemoryStream* stream, ColorTable* out) {
    uint8_t head[8];
    if (const LibErr err = MemoryStream_Read(stream, head, 8); err != kLibErrNone) return err;
    const int32_t size = int16_t(be16(head + 6));
    if (size >= 256) return kGfxErrBadImage;
    out->seed = int32_t(be32(head));
    out->flags = uint16_t(be16(head + 4));
    out->size = int16_t(std::max(size, -1));
    for (int32_t i = 0; i <= size; ++i) {
        uint8_t e[8];
        if (const LibErr err = MemoryStream_Read(stream, e, 8); err != kLibErrNone) return err;
        out->table[i] = ColorSpec{int16_t(be16(e)), uint16_t(be16(e + 2)), uint16_t(be16(e + 4)), uint16_t(be16(e + 6))};
    }
    return kLibErrNone;
}

namespace {

// The high bit of rowBytes tells the two forms apart. Without it the header ends after the bounds
// and most fields are filled in here, 0x00480000 being 72 in 16.16 fixed point. planeBytes, table
// and reserved are then left alone, which is why bitsOp passes a cleared struct.
LibErr readPixMapBody(MemoryStream* s, PictPixMap* out) {
    uint32_t v;
    if (const LibErr err = readBe16(s, &v); err != kLibErrNone) return err;
    out->rowBytes = uint16_t(v);
    if (const LibErr err = ImageRead_ReadQDRect(s, &out->bounds); err != kLibErrNone) return err;
    if (!(out->rowBytes & 0x8000)) {  // a bit map: one bit a pixel, black on white
        out->pixelSize = out->cmpCount = out->cmpSize = 1;
        out->hRes = out->vRes = 0x00480000;
        out->pixelType = out->packType = 0;
        return kLibErrNone;
    }
    uint8_t b[36];
    if (const LibErr err = MemoryStream_Read(s, b, 36); err != kLibErrNone) return err;
    out->version = int16_t(be16(b));
    out->packType = int16_t(be16(b + 2));
    out->packSize = int32_t(be32(b + 4));
    out->hRes = be32(b + 8);
    out->vRes = be32(b + 12);
    out->pixelType = int16_t(be16(b + 16));
    out->pixelSize = int16_t(be16(b + 18));
    out->cmpCount = int16_t(be16(b + 20));
    out->cmpSize = int16_t(be16(b + 22));
    out->planeBytes = be32(b + 24);
    out->table = be32(b + 28);
    out->reserved = be32(b + 32);
    return kLibErrNone;
}

}  // namespace

// A bit map has no colour table in the stream, so one is made up: index 0 is white and 1 black.
LibErr ImageRead_ReadPixMap(MemoryStream* stream, PictPixMap* out, ColorTable* colors) {
    if (const LibErr err = readPixMapBody(stream, out); err != kLibErrNone) return err;
    if (!(out->rowBytes & 0x8000)) {
        colors->size = 1;
        colors->table[0] = ColorSpec{0, 0xFFFF, 0xFFFF, 0xFFFF};
        colors->table[1] = ColorSpec{1, 0, 0, 0};
        return kLibErrNone;
    }
    return ImageRead_ReadColorTable(stream, colors);
}

LibErr ImageRead_ReadDirectPixMap(MemoryStream* stream, PictPixMap* out) {
    if (const LibErr err = skip(stream, 4); err != kLibErrNone) return err;  // base address
    return readPixMapBody(stream, out);
}

// Only the bounding rectangle is returned; the region's scan data is skipped. A plain rectangular
// region has size 10, 2 for the size and 8 for the bounds, and skips nothing more.
LibErr ImageRead_ReadRegion(MemoryStream* stream, QDRect* bounds) {
    uint32_t size;
    if (const LibErr err = readBe16(stream, &size); err != kLibErrNone) return err;
    if (size < 10) return kGfxErrBadImage;  // the size counts itself and the bounds
    if (const LibErr err = ImageRead_ReadQDRect(stream, bounds); err != kLibErrNone) return err;
    return skip(stream, size - 10);
}

LibErr ImageRead_Pict(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                      TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    Outs outs(imageOut, maskOut, transparencyOut, infoOut);
    Reader r{stream, false, {}, {}, nullptr, false, outs.transparency, outs.info};
    const auto fail = [&](LibErr err) {
        discard(r);
        ImageRead_InitInfo(outs.info);
        return outs.fail(err);
    };
    {
        uint8_t head[kPreamble + 12] = {};
        const size_t have = std::min<size_t>(sizeof head, stream->size);
        if (const LibErr err = MemoryStream_Read(stream, head, have); err != kLibErrNone) return fail(err);
        // The head read above covers a header at 0 or after the 512-byte preamble. The position is
        // set outright here, so how far the test read does not matter.
        if (const LibErr err = seek(stream, ImageRead_PictFindStart(head, have) ? 0 : kPreamble); err != kLibErrNone)
            return fail(err);
    }
    QDRect frame;
    if (const LibErr err = skip(stream, 2); err != kLibErrNone) return fail(err);
    if (const LibErr err = ImageRead_ReadQDRect(stream, &frame); err != kLibErrNone) return fail(err);
    r.frame = r.bounds = toInt(frame);
    if (Geom_IsRectEmpty(&r.frame)) return fail(kGfxErrBadImage);  // empty once sign-extended
    uint8_t b = 0;
    // Version 1 starts with the bytes 11 01, version 2 with 00 11 02 FF. Passing over zeros brings
    // both to the 11, and the FF is checked only for version 2.
    do {
        if (const LibErr err = read8(stream, &b); err != kLibErrNone) return fail(err);
    } while (b == 0);
    uint8_t v;
    if (b != 0x11 || read8(stream, &v) != kLibErrNone || (v != 1 && v != 2)) return fail(kGfxErrUnknownImage);
    if (v == 2) {
        uint8_t ff;
        if (read8(stream, &ff) != kLibErrNone || ff != 0xFF) return fail(kGfxErrUnknownImage);
        r.version2 = true;
    }

    for (;;) {
        uint32_t op;
        if (r.version2) {
            // Version 2 opcodes stand at even positions, so data of odd length is followed by a
            // pad byte. The 512-byte preamble is even and does not upset the test.
            if ((stream->position & 1) && skip(stream, 1) != kLibErrNone) return fail(kGfxErrBadImage);
            if (const LibErr err = readBe16(stream, &op); err != kLibErrNone) return fail(err);
        } else {
            uint8_t op8;
            if (const LibErr err = read8(stream, &op8); err != kLibErrNone) return fail(err);
            op = op8;
        }
        if (op == 0xFF) break;
        const OpInfo info = lookup(op);
        if (info.unsupported) return fail(kLibErrUnsupported);
        LibErr err;
        if (info.length != kHandled) err = skipData(r, info.length);
        else if (op >= 0x12 && op <= 0x14) err = skipPixPat(r);
        else err = bitsOp(r, op);
        if (err != kLibErrNone) return fail(err);
    }
    // A picture that left no bitmap gives a white one of the frame. An earlier pixel map may have
    // moved bounds, so it is set back first.
    if (r.image == nullptr) {
        r.bounds = r.frame;
        if (const LibErr err = makeBitmap(r, kPixel8888, nullptr, true); err != kLibErrNone) return fail(err);
    }
    if (r.accessed) Bitmap_EndAccess(r.image, nullptr);
    // Cleared at once, so that a failure in Bitmap_SetBounds does not make discard() end the
    // access a second time.
    r.accessed = false;
    if (!Geom_EqualRects(&r.image->bitmap->bounds, &r.frame))
        if (const LibErr err = Bitmap_SetBounds(r.image, nullptr, &r.frame); err != kLibErrNone) return fail(err);
    outs.image() = r.image;
    return kLibErrNone;
}
