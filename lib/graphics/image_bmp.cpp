// Windows and OS/2 bitmaps: "BM" files and the first image of a "BA" array; 1 to 32 bits per
// pixel, uncompressed, RLE8, RLE4 and bit fields.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"

using namespace image_reader;

namespace {

constexpr size_t kFileHeader = 14;
// Covers the fields used below, the last of which is the third mask, ending at byte 52.
constexpr size_t kInfoKept = 56;

// Where one colour's bits lie in a pixel value, and the factor that stretches them to a full byte.
struct Channel {
    uint32_t mask;
    int shift, bits;
    uint16_t multiplier;
};

constexpr uint16_t kMultipliers[9] = {0, 0xFFFF, 0x5555, 0x2492, 0x1111, 0x0842, 0x0410, 0x0204, 0x0101};

// A mask wider than 8 bits keeps its top 8.
Channel channelOf(uint32_t mask) {
    Channel c{mask, 0, 0, 0};
    // A mask of 0 has no lowest bit for the loops below to find. It can occur because
    // ImageRead_Bmp also calls this for palette images, whose mask fields are not checked.
    if (mask == 0) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    int top = 31;
    while (!((mask >> top) & 1)) --top;
    c.bits = top - c.shift + 1;
    // Mask 0x3FF00000 starts at shift 20 with 10 bits and becomes shift 22 with 8 bits.
    if (c.bits > 8) {
        c.shift += c.bits - 8;
        c.bits = 8;
    }
    c.multiplier = kMultipliers[c.bits];
    return c;
}

uint8_t expand(const Channel& c, uint32_t v) {
    // With mask 0x7C00 the field is 5 bits at shift 10; its value 31 times 0x0842 is 65534, and
    // the high byte is 255. Value 16 gives 132.
    return uint8_t(((((v & c.mask) >> c.shift) & ((1u << c.bits) - 1)) * c.multiplier) >> 8);
}

// Rows of indices in reading order, stored as they complete.
class RleRows {
public:
    RleRows(GraphicsObject* image, uint8_t* row, bool topDown, int32_t rowCount)
        : image_(image), row_(row), topDown_(topDown), rows_(rowCount) {
        IntRect b;
        Bitmap_GetBounds(image, &b);
        width_ = b.right - b.left;
        // The row buffer must hold this many bytes, the width rounded up to a multiple of 4: width
        // 5 needs 8. Rows wrap at this length, not at the width.
        padded_ = (int64_t(width_) + 3) & ~int64_t(3);
    }
    bool done() const { return y_ >= rows_; }
    // One pixel; a complete row is stored first.
    void put(uint8_t v) {
        // A full row waits until another pixel comes, so an end-of-row code right after the last
        // pixel stores that row and does not add a blank one.
        if (x_ >= padded_) endRow();
        if (done()) return;
        row_[x_++] = v;
    }
    void endRow() {  // the rest of the row 0, stored, the next row begins
        if (done()) return;
        // The minimum is needed because advance can carry x_ past the end of the buffer.
        for (int64_t i = std::min(x_, padded_); i < padded_; ++i) row_[i] = 0;
        // Rows arrive bottom first unless topDown_ is set: of 3 rows, the first to complete is
        // stored as row 2.
        Bitmap_SetIndexedRow(image_, nullptr, topDown_ ? y_ : rows_ - 1 - y_, row_);
        ++y_;
        x_ = 0;
    }
    void advance(int64_t n) {  // a delta: the pixels passed over are 0; past the row nothing is kept
        for (int64_t i = 0; i < n; ++i, ++x_)
            if (x_ < padded_) row_[x_] = 0;
    }
    int64_t x() const { return x_; }

private:
    GraphicsObject* image_;
    uint8_t* row_;
    bool topDown_;
    int32_t rows_;
    int32_t width_;
    int64_t padded_;
    int64_t x_ = 0;
    int32_t y_ = 0;
};

LibErr readPair(MemoryStream* s, uint8_t* a, uint8_t* b) {
    uint8_t two[2];
    const LibErr err = MemoryStream_Read(s, two, 2);
    *a = two[0];
    *b = two[1];
    return err;
}

}  // namespace

// Reads byte pairs until all rows are stored or an end code comes. A non-zero first byte is a run
// length; after a zero, the second byte is a code, or from 3 up a count of literal pixels. The
// caller keeps the image's pixels accessible meanwhile, as ImageRead_Bmp does with Access. Data
// running out before either end is an error.
LibErr ImageRead_DecodeBmpRle(MemoryStream* stream, GraphicsObject* image, uint8_t* indexRow, bool topDown, bool rle4,
                              int32_t rowCount) {
    RleRows rows(image, indexRow, topDown, rowCount);
    while (!rows.done()) {
        uint8_t first, second;
        if (const LibErr err = readPair(stream, &first, &second); err != kLibErrNone) return err;
        if (first > 0) {
            // In RLE4 the two halves of the byte alternate: a run of 5 with 0xAB gives 10, 11, 10,
            // 11, 10.
            for (int i = 0; i < first && !rows.done(); ++i)
                rows.put(rle4 ? uint8_t(i % 2 == 0 ? second >> 4 : second & 15) : second);
            continue;
        }
        if (second == 0) {
            rows.endRow();
        } else if (second == 1) {
            while (!rows.done()) rows.endRow();
            // An early end is accepted: the rest of the current row and the rows still to come
            // have been stored as 0.
            return kLibErrNone;
        } else if (second == 2) {
            uint8_t dx, dy;
            if (const LibErr err = readPair(stream, &dx, &dy); err != kLibErrNone) return err;
            if (dy == 0) {
                rows.advance(dx);
            } else {
                // Saved because endRow resets the column. The cap bounds the work in advance,
                // which steps pixel by pixel. From column 3, a delta of 2 across and 2 down ends
                // two rows and advances by 5.
                const int64_t x = std::min<int64_t>(rows.x(), 1 << 16);
                rows.endRow();
                for (int i = 1; i < dy && !rows.done(); ++i) rows.endRow();
                rows.advance(x + dx);
            }
        } else {
            const size_t n = second;
            // Literal data is padded to an even number of bytes: 5 pixels take 6 bytes in RLE8 and
            // 4 in RLE4. The largest count, 255, takes 256 bytes in RLE8 and just fits `data`.
            const size_t bytes = rle4 ? ((n + 3) / 4) * 2 : n + (n & 1);
            uint8_t data[256];
            if (const LibErr err = MemoryStream_Read(stream, data, bytes); err != kLibErrNone) return err;
            for (size_t i = 0; i < n && !rows.done(); ++i)
                rows.put(rle4 ? uint8_t(i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 15) : data[i]);
        }
    }
    return kLibErrNone;
}

// Reads the headers, the palette if there is one, then the pixel rows from the offset the file
// gives. The image is created only after sizes, depth and compression have been checked, and each
// error leaves through outs.fail.
LibErr ImageRead_Bmp(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    Outs outs(imageOut, maskOut, transparencyOut, infoOut);
    uint8_t head[kFileHeader];
    bool array = false;
    for (;;) {
        if (const LibErr err = MemoryStream_Read(stream, head, kFileHeader); err != kLibErrNone) return outs.fail(err);
        if (head[0] == 'B' && head[1] == 'A') {
            // The array header is as long as a file header, and the loop then reads the first
            // image's own. A second array header is refused, so the loop runs at most twice.
            if (array || le32(head + 2) != 40) return outs.fail(kGfxErrUnknownImage);
            array = true;
            continue;
        }
        if (head[0] != 'B' || head[1] != 'M' || le32(head + 2) <= 54 || le32(head + 10) <= 53)
            return outs.fail(kGfxErrUnknownImage);
        break;
    }
    const uint32_t dataOffset = le32(head + 10);

    // Zeroed so that fields beyond a short header read as 0, meaning uncompressed and a full
    // palette.
    uint8_t info[kInfoKept] = {};
    if (const LibErr err = MemoryStream_Read(stream, info, 4); err != kLibErrNone) return outs.fail(err);
    const uint32_t infoSize = le32(info);
    // Without this, `kept - 4` would wrap to a huge unsigned size.
    if (infoSize < 4) return outs.fail(kGfxErrBadImage);
    const size_t kept = std::min<size_t>(infoSize, kInfoKept);
    if (const LibErr err = MemoryStream_Read(stream, info + 4, kept - 4); err != kLibErrNone) return outs.fail(err);
    if (const LibErr err = skip(stream, infoSize - kept); err != kLibErrNone) return outs.fail(err);

    const int32_t width = int32_t(le32(info + 4));
    const int32_t height = int32_t(le32(info + 8));
    const uint32_t bitCount = le16(info + 14);
    uint32_t compression = le32(info + 16);
    const uint32_t coloursUsed = le32(info + 32);
    uint32_t masks[3] = {le32(info + 40), le32(info + 44), le32(info + 48)};
    // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const int64_t rows = height < 0 ? -int64_t(height) : height;
    const bool topDown = height < 0;
    const bool knownDepth = bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
                            bitCount == 32;
    // The later steps rely on these limits. A colour count of at most 256 at 8 bits keeps the
    // palette loop inside its array, and the test for 32 bits avoids a shift by the full width of
    // the integer.
    if (width <= 0 || rows == 0 || width > kMaxSide || rows > kMaxSide || !knownDepth || compression > 3 ||
        (compression == 1 && bitCount != 8) || (compression == 2 && bitCount != 4) ||
        (compression == 3 && ((bitCount != 16 && bitCount != 32) || !masks[0] || !masks[1] || !masks[2])) ||
        (bitCount < 32 && coloursUsed > (1u << bitCount)))
        return outs.fail(kGfxErrBadImage);
    // Plain 16-bit and 32-bit pixels are turned into bit fields with the usual masks, so the row
    // loop has one way to read them.
    if (compression == 0 && bitCount == 16) {
        compression = 3;
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (compression == 0 && bitCount == 32) {
        compression = 3;
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
    const Channel red = channelOf(masks[0]), green = channelOf(masks[1]), blue = channelOf(masks[2]);

    Palette palette{};
    if (bitCount <= 8) {
        // A count of 0 stands for the full palette: 16 colours at 4 bits.
        palette.count = coloursUsed ? coloursUsed : 1u << bitCount;
        uint8_t entry[4];
        for (uint32_t i = 0; i < palette.count; ++i) {
            if (const LibErr err = MemoryStream_Read(stream, entry, 4); err != kLibErrNone) return outs.fail(err);
            // Entries lie in the file as blue, green, red and a fourth byte, which is ignored.
            palette.entries[i] = ArgbColor{255, entry[2], entry[1], entry[0]};
        }
    }
    // The offset is compared with the stream position, so it counts from the start of the data
    // even inside an array. It may leave a gap after the palette but not point back into what has
    // been read.
    if (dataOffset < stream->position) return outs.fail(kGfxErrBadImage);
    if (const LibErr err = seek(stream, dataOffset); err != kLibErrNone) return outs.fail(err);

    const IntRect bounds{0, 0, width, int32_t(rows)};
    // Depths of 1 and 4 bits are widened to 8-bit indices; deeper images keep the file's depth.
    outs.image() = Bitmap_Create(&bounds, bitCount <= 8 ? kPixelIndexed8 : bitCount, bitCount <= 8 ? &palette : nullptr);
    if (outs.image() == nullptr) return outs.fail(kLibErrNoMemory);
    outs.info->type = kImageTypeBmp;
    outs.info->gamma = 2.2;

    // File rows are padded to 4 bytes: width 5 at 24 bits is 120 bits, stored in 16 bytes.
    const int64_t stored = ((int64_t(width) * bitCount + 31) / 32) * 4;
    std::vector<uint8_t> row, indices, argb;
    try {
        row.resize(size_t(stored));
        // Must match the padded row length of RleRows, which fills the buffer up to there.
        indices.resize(size_t((int64_t(width) + 3) & ~int64_t(3)));
        argb.resize(size_t(width) * 4);
    } catch (const std::bad_alloc&) {
        return outs.fail(kLibErrNoMemory);
    }
    LibErr err;
    {
        // The inner block ends this access before a decoding error is passed to outs.fail below.
        const Access access(outs.image(), nullptr);
        if (access.err != kLibErrNone) return outs.fail(access.err);
        if (compression == 1 || compression == 2) {
            err = ImageRead_DecodeBmpRle(stream, outs.image(), indices.data(), topDown, compression == 2, int32_t(rows));
        } else {
            err = kLibErrNone;
            for (int64_t k = 0; k < rows && err == kLibErrNone; ++k) {
                if ((err = MemoryStream_Read(stream, row.data(), row.size())) != kLibErrNone) break;
                const int32_t y = int32_t(topDown ? k : rows - 1 - k);
                const uint8_t* r = row.data();
                if (bitCount <= 8) {
                    // Leftmost pixels sit in the highest bits: at 1 bit, x = 10 is bit 5 of byte
                    // 1.
                    for (int32_t x = 0; x < width; ++x)
                        indices[size_t(x)] = bitCount == 8   ? r[x]
                                             : bitCount == 4 ? uint8_t(x % 2 == 0 ? r[x / 2] >> 4 : r[x / 2] & 15)
                                                             : uint8_t((r[x / 8] >> (7 - x % 8)) & 1);
                    Bitmap_SetIndexedRow(outs.image(), nullptr, y, indices.data());
                    continue;
                }
                for (int32_t x = 0; x < width; ++x) {
                    uint8_t* out = &argb[size_t(x) * 4];
                    // Pixels are opaque whatever the file holds; the spare byte of a 32-bit pixel
                    // is not read as alpha.
                    out[0] = 255;
                    if (bitCount == 24) {
                        out[1] = r[3 * x + 2], out[2] = r[3 * x + 1], out[3] = r[3 * x];
                    } else {
                        const uint32_t v = bitCount == 16 ? le16(r + 2 * x) : le32(r + 4 * x);
                        out[1] = expand(red, v), out[2] = expand(green, v), out[3] = expand(blue, v);
                    }
                }
                Bitmap_SetArgbRow(outs.image(), nullptr, y, argb.data());
            }
        }
    }
    if (err != kLibErrNone) return outs.fail(err);
    return kLibErrNone;
}
