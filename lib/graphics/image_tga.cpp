// Truevision TGA: colour-mapped, true-colour and grey images, uncompressed or run-length
// encoded, with the TGA 2.0 footer and extension area (key colour, gamma, alpha meaning).
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"

using namespace image_reader;

namespace {

constexpr size_t kHeader = 18;
constexpr size_t kFooter = 26;
constexpr size_t kExtensionSize = 495;
// The footer holds the signature in bytes 8 to 24, and byte 25 must be zero. A file without it is
// still accepted as a TGA: readExtension then reports success and leaves present false.
constexpr char kSignature[] = "TRUEVISION-XFILE.";

struct Extension {
    bool present = false;
    uint8_t key[4] = {};  // blue, green, red, alpha
    uint32_t gammaNumerator = 0, gammaDenominator = 0;
    uint8_t attributes = 0;
};

// Stretches five bits to eight by repeating the top three bits at the bottom, which keeps both
// ends of the range: 31 gives 248 + 7 = 255, 16 gives 128 + 4 = 132 and 0 stays 0.
uint8_t widen5(uint32_t c) {
    return uint8_t(c * 8 + c / 4);
}

// Red sits in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; bit 15 is ignored and alpha is
// set to 255. So 0x7C00 becomes red 255, green 0, blue 0.
ArgbColor fromWord(uint32_t v) {
    return ArgbColor{255, widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31)};
}

// The footer and the extension area it points at; the cursor is left where it was.
LibErr readExtension(MemoryStream* s, Extension* ext) {
    const uint32_t back = s->position;
    if (s->size <= 44) return kLibErrNone;
    uint8_t foot[kFooter];
    if (const LibErr err = seek(s, s->size - kFooter); err != kLibErrNone) return err;
    if (const LibErr err = MemoryStream_Read(s, foot, kFooter); err != kLibErrNone) return err;
    s->position = back;
    if (std::memcmp(foot + 8, kSignature, 17) != 0 || foot[25] != 0) return kLibErrNone;
    const uint32_t extOffset = le32(foot), devOffset = le32(foot + 4);
    // Both offsets are tested before the zero check, so a bad second offset fails the image even
    // though nothing here reads what it points at. An offset of 0 passes and means there is no
    // such area.
    if (extOffset >= s->size || devOffset >= s->size) return kGfxErrBadImage;
    if (extOffset == 0) return kLibErrNone;
    uint8_t area[kExtensionSize];
    if (const LibErr err = seek(s, extOffset); err != kLibErrNone) return err;
    uint32_t size;
    if (read16(s, &size) != kLibErrNone || size != kExtensionSize) {
        s->position = back;
        return kLibErrNone;  // another size: not ours to read
    }
    s->position = extOffset;
    if (const LibErr err = MemoryStream_Read(s, area, kExtensionSize); err != kLibErrNone) return err;
    s->position = back;
    ext->present = true;
    std::memcpy(ext->key, area + 470, 4);
    ext->gammaNumerator = le16(area + 478);
    ext->gammaDenominator = le16(area + 480);
    ext->attributes = area[494];
    return ext->attributes > 3 ? LibErr(kGfxErrBadImage) : LibErr(kLibErrNone);
}

// One pixel as alpha, red, green, blue (indexed: the index in byte 0).
void decodePixel(const uint8_t* p, int depth, bool alpha, uint8_t out[4]) {
    // The file stores blue first, so 24-bit and 32-bit pixels are turned round: bytes 10, 20, 30
    // come out as 255, 30, 20, 10. The 8-bit case writes byte 0 and leaves the other three as they
    // were.
    switch (depth) {
    case 8: out[0] = p[0]; break;
    case 16: {
        const uint32_t v = le16(p);
        const ArgbColor c = fromWord(v);
        out[0] = alpha && (v & 0x8000) ? 0 : 255;
        out[1] = c.red, out[2] = c.green, out[3] = c.blue;
        break;
    }
    case 24: out[0] = 255, out[1] = p[2], out[2] = p[1], out[3] = p[0]; break;
    default: out[0] = alpha ? p[3] : 255, out[1] = p[2], out[2] = p[1], out[3] = p[0]; break;
    }
}

}  // namespace

// Swaps whole four-byte pixels from both ends towards the middle, so it must run on decoded pixels
// and not on raw file bytes. A count of 5 swaps 0 with 4 and 1 with 3; a count of 0 or 1 changes
// nothing.
void ImageRead_TgaReverseRow(uint8_t* pixels, int32_t count) {
    for (int32_t i = 0, j = count - 1; i < j; ++i, --j)
        for (int k = 0; k < 4; ++k) std::swap(pixels[4 * i + k], pixels[4 * j + k]);
}

// The stream is consumed in file order: header, the h[0] bytes after it, colour map, then rows.
// The extension can be fetched in between because readExtension puts the position back.
LibErr ImageRead_Tga(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    Outs outs(imageOut, maskOut, transparencyOut, infoOut);
    uint8_t h[kHeader];
    if (const LibErr err = MemoryStream_Read(stream, h, kHeader); err != kLibErrNone) return outs.fail(err);
    if (!ImageRead_IsTga(h, kHeader)) return outs.fail(kGfxErrBadImage);
    const uint32_t mapType = h[1], type = h[2], first = le16(h + 3), mapLength = le16(h + 5), entryBits = h[7];
    const int32_t xOrigin = int16_t(le16(h + 8)), yOrigin = int16_t(le16(h + 10));
    const int32_t width = int32_t(le16(h + 12)), height = int32_t(le16(h + 14));
    const int depth = h[16], descriptor = h[17], alphaBits = descriptor & 15;
    Extension ext;
    if (const LibErr err = readExtension(stream, &ext); err != kLibErrNone) return outs.fail(err);
    if (const LibErr err = skip(stream, h[0]); err != kLibErrNone) return outs.fail(err);

    Palette palette{};
    bool hasPalette = false;
    if (mapType == 1) {
        const size_t entryBytes = (entryBits + 7) / 8;
        std::vector<uint8_t> map;
        try {
            map.resize(size_t(mapLength) * entryBytes);
        } catch (const std::bad_alloc&) {
            return outs.fail(kLibErrNoMemory);
        }
        if (const LibErr err = MemoryStream_Read(stream, map.data(), map.size()); err != kLibErrNone)
            return outs.fail(err);
        // The map holds entries first to first + length − 1: pixel value v takes stored entry v − first.
        palette.count = std::min<uint32_t>(first + mapLength, 256);
        // The count is capped at 256 because an indexed pixel is one byte, but the whole map is
        // read so that the stream ends up at the pixels. With first 16 and length 16 the count is
        // 32: entries 0 to 15 stay opaque black and value 16 takes stored entry 0.
        for (uint32_t v = 0; v < palette.count; ++v) palette.entries[v] = ArgbColor{255, 0, 0, 0};
        for (uint32_t v = first; v < palette.count; ++v) {
            const uint8_t* e = &map[size_t(v - first) * entryBytes];
            palette.entries[v] = entryBytes == 2 ? fromWord(le16(e)) : ArgbColor{255, e[2], e[1], e[0]};
        }
        hasPalette = true;
    } else if (type == 3 || type == 11) {
        palette.count = 256;
        for (uint32_t j = 0; j < 256; ++j) palette.entries[j] = ArgbColor{255, uint8_t(j), uint8_t(j), uint8_t(j)};
        hasPalette = true;
    }

    // Bitmap rows are counted downwards, hence the negated y origin: origin (10, 20) with a 100 by
    // 50 image gives left 10, top -20, right 110, bottom 30.
    const IntRect bounds{xOrigin, -yOrigin, xOrigin + width, -yOrigin + height};
    const PixelFormatCode format = depth == 8 ? kPixelIndexed8 : PixelFormatCode(depth);
    if (depth == 8 && !hasPalette) {
        Bitmap_InitPalettes();
        palette = Bitmap_StandardPalette;
    }
    outs.image() = Bitmap_Create(&bounds, format, depth == 8 ? &palette : nullptr);
    if (outs.image() == nullptr) return outs.fail(kLibErrNoMemory);
    const Palette& pal = outs.image()->bitmap->palette;
    outs.info->type = kImageTypeTga;
    outs.info->gamma = ext.present && ext.gammaDenominator ? double(ext.gammaNumerator) / ext.gammaDenominator : 2.2;

    const bool key = ext.present && (ext.key[0] | ext.key[1] | ext.key[2] | ext.key[3]);
    if (key) {
        TransparencyInfo& t = *outs.transparency;
        if (depth == 8) {
            const uint8_t m = entryBits < 17 ? 0xF1 : 0xFF;
            // The first matching entry ends the search; without a match the transparency stays as
            // it was.
            for (uint32_t i = 0; i < pal.count; ++i) {
                const ArgbColor& e = pal.entries[i];
                if ((e.red & m) == (ext.key[2] & m) && (e.green & m) == (ext.key[1] & m) &&
                    (e.blue & m) == (ext.key[0] & m)) {
                    t = TransparencyInfo{kTransparencyKeyColor, uint8_t(i), 0, 0, 0};
                    break;
                }
            }
        } else if ((depth == 16 || depth == 32) && ext.attributes == 3) {
            t.kind = kTransparencyAlpha;
        } else {
            t = TransparencyInfo{kTransparencyKeyColor, 0, ext.key[2], ext.key[1], ext.key[0]};
        }
    }
    const bool alphaOk = (depth == 8 || depth == 24) ? alphaBits == 0 : depth == 16 ? alphaBits <= 1
                                                                                    : (alphaBits == 0 || alphaBits == 8);
    if (!alphaOk) return outs.fail(kGfxErrBadImage);
    // The alpha bits count whatever the header says of them, unless the extension area says
    // they mean nothing; an indexed image's mask comes from its palette.
    const bool useAlpha = depth != 24 && !(ext.present && ext.attributes <= 1);
    // A mask replaces any key colour or alpha kind set above, so the caller gets one description
    // of transparency.
    if (useAlpha && outs.wantsMask()) {
        outs.mask() = Bitmap_Create(&bounds, kPixelIndexed8, &Bitmap_GreyPalette);
        if (outs.mask() == nullptr) return outs.fail(kLibErrNoMemory);
        *outs.transparency = TransparencyInfo{kTransparencyMask, 255, 0, 0, 0};
    }
    GraphicsObject* mask = outs.wantsMask() ? outs.mask() : nullptr;

    const int bytes = depth / 8;
    std::vector<uint8_t> raw, pixels;
    try {
        raw.resize(size_t(width) * bytes);
        pixels.resize(size_t(width) * 4);
    } catch (const std::bad_alloc&) {
        return outs.fail(kLibErrNoMemory);
    }
    const bool rle = type >= 9;
    LibErr err = kLibErrNone;
    {
        // The enclosing block ends the lifetime of access before outs.fail handles a row error,
        // which is why the loop records err and breaks instead of returning.
        const Access access(outs.image(), mask);
        if (access.err != kLibErrNone) return outs.fail(access.err);
        for (int32_t k = 0; k < height && err == kLibErrNone; ++k) {
            if (!rle) {
                err = MemoryStream_Read(stream, raw.data(), raw.size());
            } else {
                for (int32_t x = 0; x < width && err == kLibErrNone;) {
                    uint8_t packet;
                    if ((err = read8(stream, &packet)) != kLibErrNone) break;
                    // The low seven bits hold the count less one, so 0x83 is a run of 4 pixels and
                    // 0x03 announces 4 literal ones. The row test that follows must come before
                    // any read, since raw has room for just one row.
                    const int32_t n = (packet & 127) + 1;
                    if (x + n > width) {
                        err = kGfxErrBadImage;  // a packet may not cross its row
                        break;
                    }
                    if (packet & 128) {
                        if ((err = MemoryStream_Read(stream, &raw[size_t(x) * bytes], bytes)) != kLibErrNone) break;
                        for (int32_t i = 1; i < n; ++i)
                            std::memcpy(&raw[size_t(x + i) * bytes], &raw[size_t(x) * bytes], bytes);
                    } else {
                        err = MemoryStream_Read(stream, &raw[size_t(x) * bytes], size_t(n) * bytes);
                    }
                    x += n;
                }
            }
            if (err != kLibErrNone) break;
            for (int32_t x = 0; x < width; ++x) decodePixel(&raw[size_t(x) * bytes], depth, useAlpha, &pixels[size_t(x) * 4]);
            if (descriptor & 0x10) ImageRead_TgaReverseRow(pixels.data(), width);
            // With bit 0x20 set the rows come top first; otherwise the first row read is the
            // bottom one, so with height 3, k = 0 lands on y = 2.
            const int32_t y = (descriptor & 0x20) ? k : height - 1 - k;
            if (depth == 8) {
                // raw can be reused for the indices because it is width bytes long at this depth
                // and its file bytes are already decoded. Packing them again picks up a reversal
                // done on pixels.
                for (int32_t x = 0; x < width; ++x) raw[size_t(x)] = pixels[size_t(x) * 4];
                Bitmap_SetIndexedRow(outs.image(), mask, y, raw.data());
            } else {
                Bitmap_SetArgbRow(outs.image(), mask, y, pixels.data());
            }
        }
    }
    if (err != kLibErrNone) return outs.fail(err);
    return kLibErrNone;
}
