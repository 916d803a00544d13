// GIF 87a and 89a: the first image of the file, as an 8-bit indexed bitmap with the file's
// colour table.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"

using namespace image_reader;

namespace {

// Decodes the first image of a GIF stream. ImageRead_Gif reads the header and colour tables, walks
// the blocks up to the image descriptor, creates the bitmap and then runs the LZW loop. CodeReader
// hands that loop one code at a time, Tables holds the strings as chains of prefix codes, and Rows
// tells which bitmap row a finished line belongs to. All reading moves one stream position, so the
// steps must keep the order of the format.
constexpr int kMaxCodes = 4096;

LibErr readTable(MemoryStream* s, uint32_t entries, Palette* out) {
    uint8_t rgb[3];
    out->count = entries;
    for (uint32_t i = 0; i < entries; ++i) {
        if (const LibErr err = MemoryStream_Read(s, rgb, 3); err != kLibErrNone) return err;
        out->entries[i] = ArgbColor{255, rgb[0], rgb[1], rgb[2]};
    }
    return kLibErrNone;
}

// Ends at the zero length byte that closes the chain; the caller must stand on a length byte, not
// inside a block.
LibErr skipSubBlocks(MemoryStream* s) {
    for (;;) {
        uint8_t n;
        if (const LibErr err = read8(s, &n); err != kLibErrNone) return err;
        if (n == 0) return kLibErrNone;
        if (const LibErr err = skip(s, n); err != kLibErrNone) return err;
    }
}

// Codes from the data sub-blocks, least significant bit first.
class CodeReader {
public:
    explicit CodeReader(MemoryStream* s) : s_(s) {}
    // New bytes go in above the bits still held, and the code comes off the bottom. With width 3
    // the byte 0x8C (10001100) gives 4, then 1, and leaves 10 as the low bits of the next code.
    // The caller's widths stop at 12, so at most 11 + 8 = 19 bits are held in the 32-bit buffer.
    LibErr next(int width, int* code) {
        while (bits_ < width) {
            if (left_ == 0) {
                uint8_t n;
                if (const LibErr err = read8(s_, &n); err != kLibErrNone) return err;
                if (n == 0) return kGfxErrBadImage;  // the data ended before its end code
                if (const LibErr err = MemoryStream_Read(s_, block_, n); err != kLibErrNone) return err;
                left_ = n;
                at_ = 0;
            }
            buffer_ |= uint32_t(block_[at_++]) << bits_;
            bits_ += 8;
            --left_;
        }
        *code = int(buffer_ & ((1u << width) - 1));
        buffer_ >>= width;
        bits_ -= width;
        return kLibErrNone;
    }

private:
    MemoryStream* s_;
    uint8_t block_[255];
    int left_ = 0, at_ = 0;
    uint32_t buffer_ = 0;
    int bits_ = 0;
};

// A string is stored as its last byte and the code of everything before it. Walking the prefixes
// yields the bytes backwards, and stack turns them round.
struct Tables {
    uint16_t prefix[kMaxCodes];
    uint8_t suffix[kMaxCodes];
    uint8_t stack[kMaxCodes];
};

// Row order: plain, or the four interlace passes.
class Rows {
public:
    Rows(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) { settle(); }
    bool next(int32_t* row) {
        if (row_ >= height_) return false;
        *row = row_;
        row_ += interlaced_ ? kStep[pass_] : 1;
        settle();
        return true;
    }

private:
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    // Called by the constructor and after each step, so row_ is a valid row until the last pass
    // runs out. With height 3 the order is 0, 2, 1: row 8 is out, pass 1 would start at 4 and is
    // out too, pass 2 gives row 2 and pass 3 row 1.
    void settle() {  // a pass with no rows in the image is passed over
        while (interlaced_ && row_ >= height_ && pass_ < 3) row_ = kStart[++pass_];
    }
    int32_t height_;
    bool interlaced_;
    int pass_ = 0;
    int32_t row_ = 0;
};

}  // namespace

LibErr ImageRead_Gif(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    Outs outs(imageOut, maskOut, transparencyOut, infoOut);
    uint8_t sig[6], screen[7];
    if (MemoryStream_Read(stream, sig, 6) != kLibErrNone || !ImageRead_IsGif(sig, 6))
        return outs.fail(kGfxErrUnknownImage);
    const bool is89 = sig[4] == '9';
    if (const LibErr err = MemoryStream_Read(stream, screen, 7); err != kLibErrNone) return outs.fail(err);
    Palette global{};
    const bool hasGlobal = screen[4] & 0x80;
    // The low three bits give the table size as a power of two: 0 means 2 entries, 7 means 2 << 7
    // = 256.
    if (hasGlobal)
        if (const LibErr err = readTable(stream, 2u << (screen[4] & 7), &global); err != kLibErrNone)
            return outs.fail(err);
    const uint8_t background = screen[5];

    bool control = false;
    int transparent = -1;
    for (;;) {
        uint8_t b;
        if (const LibErr err = read8(stream, &b); err != kLibErrNone) return outs.fail(err);
        if (b == ',') break;
        // Bytes that open neither an image nor an extension are passed over, so the loop ends only
        // at a comma or on a failure.
        if (b != '!') continue;
        uint8_t label;
        if (const LibErr err = read8(stream, &label); err != kLibErrNone) return outs.fail(err);
        if (label == 0xF9) {
            uint8_t n, data[255];
            if (read8(stream, &n) != kLibErrNone || MemoryStream_Read(stream, data, n) != kLibErrNone)
                return outs.fail(kGfxErrBadImage);
            control = true;
            if (n >= 4 && (data[0] & 1)) transparent = data[3];
        }
        // The first sub-block of a control extension was consumed above, so this takes the rest of
        // its chain; for other labels it takes the whole chain.
        if (const LibErr err = skipSubBlocks(stream); err != kLibErrNone) return outs.fail(err);
    }

    uint8_t d[9];
    if (const LibErr err = MemoryStream_Read(stream, d, 9); err != kLibErrNone) return outs.fail(err);
    const int32_t left = int32_t(le16(d)), top = int32_t(le16(d + 2));
    const int32_t width = int32_t(le16(d + 4)), height = int32_t(le16(d + 6));
    const bool interlaced = d[8] & 0x40;
    Palette palette{};
    if (d[8] & 0x80) {
        if (const LibErr err = readTable(stream, 2u << (d[8] & 7), &palette); err != kLibErrNone) return outs.fail(err);
    } else if (hasGlobal) {
        palette = global;
    } else {
        return outs.fail(kGfxErrUnknownImage);
    }
    // A GIF89a file keys its background index when it has a global table, or the index of a
    // graphic control extension that asked for one.
    int key = -1;
    if (is89 && (hasGlobal || control)) key = transparent >= 0 ? transparent : background;
    if (key >= 0) palette.entries[key].alpha = 0;

    const IntRect bounds{left, top, left + width, top + height};
    outs.image() = Bitmap_Create(&bounds, kPixelIndexed8, &palette);
    if (outs.image() == nullptr) return outs.fail(kLibErrNoMemory);
    outs.info->type = kImageTypeGif;
    outs.info->gamma = 0;
    outs.info->interlaced = interlaced;
    if (key >= 0) *outs.transparency = TransparencyInfo{kTransparencyKeyColor, uint8_t(key), 0, 0, 0};

    uint8_t minimum;
    if (const LibErr err = read8(stream, &minimum); err != kLibErrNone) return outs.fail(err);
    if (minimum < 2 || minimum > 9) return outs.fail(kGfxErrUnknownImage);
    std::unique_ptr<Tables> t(new (std::nothrow) Tables);
    std::vector<uint8_t> row;
    try {
        row.resize(size_t(width) + 1);
    } catch (const std::bad_alloc&) {
        return outs.fail(kLibErrNoMemory);
    }
    if (!t) return outs.fail(kLibErrNoMemory);

    const int clear = 1 << minimum, end = clear + 1;
    for (int c = 0; c < clear; ++c) t->prefix[c] = 0, t->suffix[c] = uint8_t(c);
    // Codes start one bit wider than the minimum to leave room for clear and end. A minimum of 2
    // gives clear 4, end 5, first free code 6 and 3-bit codes.
    int width_ = minimum + 1, nextFree = clear + 2, previous = -1, errors = 0;
    uint8_t firstChar = 0;
    int32_t x = 0;
    Rows rows(height, interlaced);
    CodeReader codes(stream);
    LibErr err = kLibErrNone;
    {
        const Access access(outs.image(), nullptr);
        if (access.err != kLibErrNone) return outs.fail(access.err);
        // Gathers indices until a row is full and only then asks Rows for its place. With a zero
        // width the pixels are decoded and dropped.
        const auto emit = [&](uint8_t index) -> LibErr {
            if (width == 0) return kLibErrNone;
            row[size_t(x++)] = index;
            if (x < width) return kLibErrNone;
            int32_t y;
            if (!rows.next(&y)) return kGfxErrBadImage;  // more rows than the image has
            Bitmap_SetIndexedRow(outs.image(), nullptr, y, row.data());
            x = 0;
            return kLibErrNone;
        };
        for (;;) {
            int code;
            if ((err = codes.next(width_, &code)) != kLibErrNone) break;
            if (code == clear) {
                width_ = minimum + 1;
                nextFree = clear + 2;
                previous = -1;
                continue;
            }
            if (code == end) {
                int32_t y;
                if (x > 0 && rows.next(&y)) Bitmap_SetIndexedRow(outs.image(), nullptr, y, row.data());
                break;
            }
            if (previous < 0) {  // the first code after a clear
                // No string precedes this code, so only one already in the table can be output;
                // others become 0. No entry is added for it.
                if (code >= nextFree) code = 0;
                firstChar = t->suffix[code];
                if ((err = emit(firstChar)) != kLibErrNone) break;
                previous = code;
                continue;
            }
            // A code beyond the next free one names no string. It is decoded as the next free code
            // so that the loop can go on, but the count refuses the image at the end.
            if (code > nextFree) {
                ++errors;
                code = nextFree;
            }
            // The string of `code` (or, for the next free code, of the previous code and its first byte).
            int top = 0, walk = code;
            if (code == nextFree) {
                t->stack[top++] = firstChar;
                walk = previous;
            }
            // A prefix is smaller than the code it belongs to, so the walk ends. The limit leaves
            // one slot for the push after the loop.
            while (walk >= clear && top < kMaxCodes - 1) {
                t->stack[top++] = t->suffix[walk];
                walk = t->prefix[walk];
            }
            t->stack[top++] = t->suffix[walk];
            firstChar = t->stack[top - 1];
            while (top > 0 && err == kLibErrNone) err = emit(t->stack[--top]);
            if (err != kLibErrNone) break;
            if (nextFree < kMaxCodes) {
                t->prefix[nextFree] = uint16_t(previous);  // always a defined code
                t->suffix[nextFree] = firstChar;
                ++nextFree;
                // With a minimum of 2, adding entry 7 makes nextFree 8, so the next code is read
                // with 4 bits. At 12 bits the width stays until a clear.
                if (nextFree == (1 << width_) && width_ < 12) ++width_;
            }
            previous = code;
        }
    }
    if (err != kLibErrNone) return outs.fail(err);
    if (errors > 0) return outs.fail(kGfxErrUnknownImage);
    return kLibErrNone;
}
