// The PICT and pixel-pattern readers on pictures and patterns built byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/image_read.h"
#include "tests/graphics/decoded.h"

namespace {

using Bytes = std::vector<uint8_t>;
using gfxtest::decode;
using gfxtest::Decoded;

// Pictures and patterns store numbers high byte first, unlike the formats in the fixtures header.
// Bits above the low 16 are dropped.
void be16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void be32(Bytes& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}
// QuickDraw order: top, left, bottom, right. The cast to uint16_t keeps negative values in two's
// complement, so -16 is stored as FF F0.
void rect(Bytes& b, int top, int left, int bottom, int right) {
    for (int v : {top, left, bottom, right}) be16(b, uint32_t(uint16_t(v)));
}
void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// PackBits as literal runs of at most 128 bytes.
Bytes packBits(const Bytes& row) {
    // A header byte of n - 1 announces n bytes to copy. A row of 10 bytes becomes 09 and the 10
    // bytes, 11 in all. Repeats are not looked for, so the output is longer than the input by one
    // byte per run, and an empty row gives nothing.
    Bytes out;
    for (size_t at = 0; at < row.size(); at += 128) {
        const size_t n = std::min<size_t>(128, row.size() - at);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), row.begin() + long(at), row.begin() + long(at + n));
    }
    return out;
}

// A version 2 picture (or version 1 with one-byte opcodes) of `frame` holding `ops`.
Bytes picture(const Bytes& ops, int top = 0, int left = 0, int bottom = 4, int right = 4, bool v1 = false) {
    Bytes p;
    // The picture's size word, written as 0; the frame that follows it sets the size of the
    // decoded image.
    be16(p, 0);
    rect(p, top, left, bottom, right);
    if (v1) {
        // Version 1 is the one-byte opcode 11 with version 01. It has no header opcode and no
        // padding, and ends in a single FF.
        p.insert(p.end(), {0x11, 0x01});
        append(p, ops);
        p.push_back(0xFF);
        return p;
    }
    // Version 2 is the opcode 0011 with 02FF, followed by the header opcode 0C00 and its 24 data
    // bytes, all zero here. `ops` then starts at byte 40.
    p.insert(p.end(), {0x00, 0x11, 0x02, 0xFF});
    be16(p, 0x0C00);
    p.insert(p.end(), 24, 0);
    append(p, ops);
    // Version 2 opcodes start on even offsets, so operations of odd length are padded before the
    // end opcode.
    if (p.size() & 1) p.push_back(0);
    be16(p, 0x00FF);
    return p;
}

// A pixel map opcode (0x90, 0x91, 0x98, 0x99) of indexed rows.
Bytes indexedOp(uint32_t op, int bits, int width, int height, int rowBytes, const std::vector<Bytes>& rows,
                int dTop = 0, int dLeft = 0, int entries = 16, bool v1 = false, bool region = false) {
    // `rows` holds unpacked rows of rowBytes bytes each; packing is done here where the opcode
    // calls for it. The tests for damaged pictures patch the result at fixed offsets, so a change
    // in the field order or sizes must be carried over to them.
    Bytes b;
    if (v1) b.push_back(uint8_t(op));
    else be16(b, op);
    // The high bit marks a pixel map as opposed to a one-bit bitmap; the row length is in the bits
    // below it.
    be16(b, 0x8000 | uint32_t(rowBytes));
    rect(b, 0, 0, height, width);
    // Version, packing type and packed size, then both resolutions as 16.16 fixed point: 0x480000
    // is 72 per inch.
    be16(b, 0), be16(b, 0), be32(b, 0), be32(b, 0x480000), be32(b, 0x480000);
    be16(b, 0), be16(b, uint32_t(bits)), be16(b, 1), be16(b, uint32_t(bits));
    be32(b, 0), be32(b, 0), be32(b, 0);
    // Colour table: a seed, flags, and the number of entries less one.
    be32(b, 0), be16(b, 0), be16(b, uint32_t(entries - 1));
    // Each entry is its index and three 16-bit channels. Red grows with the index and its high
    // byte is the 8-bit colour: entry 9 has 0x9900, so 0x99. Green and blue stay the same in all
    // entries.
    for (int i = 0; i < entries; ++i) be16(b, uint32_t(i)), be16(b, uint32_t(i * 0x1100)), be16(b, 0x2200), be16(b, 0x3300);
    // Source rectangle, destination rectangle and transfer mode 0, a plain copy. Both rectangles
    // have the size of the map, so nothing is scaled.
    rect(b, 0, 0, height, width);
    rect(b, dTop, dLeft, dTop + height, dLeft + width);
    be16(b, 0);
    // The region opcodes have a clip region here. Size 10 is the size word itself and one
    // rectangle, which means that the region is just that rectangle.
    if (region) be16(b, 10), rect(b, dTop, dLeft, dTop + height, dLeft + width);
    // Rows shorter than 8 bytes are stored unpacked even under the two packing opcodes, and
    // without a count in front.
    const bool packed = (op == 0x98 || op == 0x99) && rowBytes >= 8;
    for (const Bytes& row : rows) {
        if (!packed) {
            append(b, row);
            continue;
        }
        const Bytes p = packBits(row);
        // One byte is enough for the count because the packed rows in these tests are at most 10
        // bytes long.
        b.push_back(uint8_t(p.size()));
        append(b, p);
    }
    if (!v1 && (b.size() & 1)) b.push_back(0);
    return b;
}

TEST(PictReader, PixelMapPictures) {
    {  // header and end only: opaque white, 32 bits, the frame
        const Decoded d = decode(picture({}, 0, 0, 3, 5));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.info.type, kImageTypePict);
        EXPECT_EQ(d.width(), 5);
        EXPECT_EQ(d.height(), 3);
        EXPECT_EQ(d.image->bitmap->depth, 32);
        EXPECT_EQ(d.rgb(4, 2), 0xFFFFFFu);
    }
    {  // PackBitsRect with rowBytes 6 is read unpacked
        // Four pixels and two padding bytes per row: a reader that took the width as the row
        // length would start the second row too early.
        const Bytes rows[] = {{1, 2, 3, 4, 0, 0}, {5, 6, 7, 8, 0, 0}};
        const Decoded d = decode(picture(indexedOp(0x98, 8, 4, 2, 6, {rows[0], rows[1]}), 0, 0, 2, 4));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.index(0, 0), 1u);
        EXPECT_EQ(d.index(3, 1), 8u);
    }
    {  // packed 8-bit rows; and a 4-bit map keeps index 9
        Bytes row(10, 0);
        for (int i = 0; i < 10; ++i) row[size_t(i)] = uint8_t(i * 3);
        const Decoded d = decode(picture(indexedOp(0x98, 8, 10, 1, 10, {row}), 0, 0, 1, 10));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.index(9, 0), 27u);
        // Two pixels a byte, high half first: 9A F0 is 9, 10, 15, 0.
        const Decoded f = decode(picture(indexedOp(0x90, 4, 4, 1, 2, {{0x9A, 0xF0}}), 0, 0, 1, 4));
        ASSERT_EQ(f.err, kLibErrNone);
        EXPECT_EQ(f.index(0, 0), 9u);
        EXPECT_EQ(f.index(1, 0), 10u);
        EXPECT_EQ(f.index(2, 0), 15u);
        EXPECT_EQ(f.image->bitmap->palette.entries[9].red, 0x99);
    }
    {  // a map at (100, 100) in a frame (0, 0, 50, 50) of its size ends on the frame
        const std::vector<Bytes> rows(50, Bytes(50, 7));
        const Decoded d = decode(picture(indexedOp(0x90, 8, 50, 50, 50, rows, 100, 100), 0, 0, 50, 50));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.image->bitmap->bounds.left, 0);
        EXPECT_EQ(d.image->bitmap->bounds.right, 50);
        EXPECT_EQ(d.index(49, 49), 7u);
    }
    {  // two maps with different destinations: only the second remains
        Bytes ops = indexedOp(0x90, 8, 4, 1, 4, {{1, 1, 1, 1}}, 0, 0);
        append(ops, indexedOp(0x90, 8, 4, 1, 4, {{2, 2, 2, 2}}, 1, 0));
        const Decoded d = decode(picture(ops, 0, 0, 1, 4));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.index(0, 0), 2u);
    }
    {  // PackBitsRgn with a plain rectangular region
        Bytes row(8, 4);
        const Decoded d = decode(picture(indexedOp(0x99, 8, 8, 1, 8, {row}, 0, 0, 16, false, true), 0, 0, 1, 8));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.index(7, 0), 4u);
    }
    {  // version 1 decodes like version 2
        Bytes row(8, 5);
        // The version flag goes to both builders: one writes the opcode as a single byte, the
        // other leaves out the version 2 header.
        const Decoded one = decode(picture(indexedOp(0x98, 8, 8, 1, 8, {row}, 0, 0, 16, true), 0, 0, 1, 8, true));
        ASSERT_EQ(one.err, kLibErrNone);
        EXPECT_EQ(one.index(3, 0), 5u);
    }
    {  // DirectBitsRect, 32 bits, packing type 4, three component planes
        Bytes op;
        be16(op, 0x9A);
        // Direct pixel maps have a four-byte base address in front of the row length, which the
        // indexed ones lack.
        be32(op, 0xFF);
        be16(op, 0x8000 | 8);  // two pixels: rowBytes 8
        rect(op, 0, 0, 1, 2);
        be16(op, 0), be16(op, 4), be32(op, 0), be32(op, 0x480000), be32(op, 0x480000);
        // Pixel type 16 is direct colour: 32 bits a pixel with three components of 8 bits. No
        // colour table follows, so the rectangles come next.
        be16(op, 16), be16(op, 32), be16(op, 3), be16(op, 8), be32(op, 0), be32(op, 0), be32(op, 0);
        rect(op, 0, 0, 1, 2);
        rect(op, 0, 0, 1, 2);
        be16(op, 0);
        // Packing type 4 stores a row by component: reds 10 11, greens 20 21, blues 30 31. The
        // first pixel takes the first byte of each, giving 0x102030.
        const Bytes planes = packBits({0x10, 0x11, 0x20, 0x21, 0x30, 0x31});
        op.push_back(uint8_t(planes.size()));
        append(op, planes);
        const Decoded d = decode(picture(op, 0, 0, 1, 2));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.rgb(0, 0), 0x102030u);
        EXPECT_EQ(d.rgb(1, 0), 0x112131u);
    }
}

TEST(PictReader, RefusedAndHostilePictures) {
    Bytes line;
    // Opcode 20 draws a line between two points, 8 bytes of data. Drawing operations are refused
    // as unsupported, not skipped.
    be16(line, 0x20);
    line.insert(line.end(), 8, 0);
    const Decoded lineTo = decode(picture(line));
    EXPECT_EQ(lineTo.err, kLibErrUnsupported);
    EXPECT_EQ(lineTo.image, nullptr);
    {  // a map taller than its destination bitmap stores only the rows that fit
        const std::vector<Bytes> rows(6, Bytes(4, 3));
        Bytes op = indexedOp(0x90, 8, 4, 6, 4, rows);
        // the destination rectangle: 2 rows
        const size_t dst = 2 + 2 + 8 + 36 + 8 + 16 * 8 + 8;
        // `dst` adds up opcode, row length, bounds, the rest of the map, table head, 16 entries
        // and source rectangle to 192. Four bytes further is the bottom edge, which goes from 6 to
        // 2.
        op[dst + 4] = 0, op[dst + 5] = 2;
        const Decoded d = decode(picture(op, 0, 0, 2, 4));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.height(), 2);
        EXPECT_EQ(d.index(3, 1), 3u);
    }
    EXPECT_EQ(decode(picture(indexedOp(0x90, 8, 8, 1, 4, {Bytes(4, 1)}), 0, 0, 1, 8)).err, kGfxErrBadImage);  // rowBytes < width
    {  // a short PackBits row
        Bytes op = indexedOp(0x98, 8, 10, 1, 10, {Bytes(10, 1)});
        // The operation is 214 bytes long, already even, so no padding follows the row and its
        // count is exactly 12 bytes from the end.
        const size_t count = op.size() - 12;  // the row's byte count, then header and 10 bytes
        // The count claims 3 bytes where the packed row takes 11, too few to fill 10 pixels.
        op[count] = 3;
        EXPECT_NE(decode(picture(op, 0, 0, 1, 10)).err, kLibErrNone);
    }
    {  // a region of size 4
        Bytes op = indexedOp(0x99, 8, 8, 1, 8, {Bytes(8, 1)}, 0, 0, 16, false, true);
        const size_t size = 2 + 2 + 8 + 36 + 8 + 16 * 8 + 8 + 8 + 2;
        // A region needs at least 10 bytes for its size word and rectangle, so a size of 4 cannot
        // be right.
        op[size] = 0, op[size + 1] = 4;
        EXPECT_EQ(decode(picture(op, 0, 0, 1, 8)).err, kGfxErrBadImage);
    }
    // 0xFFF0 is -16 as a signed number, above the top at 16. Read as unsigned it would be 65520
    // and the frame would look valid.
    EXPECT_EQ(decode(picture({}, 0x0010, 0, int16_t(0xFFF0), 4)).err, kGfxErrBadImage);  // empty once signed
    const Bytes good = picture(indexedOp(0x98, 8, 10, 2, 10, {Bytes(10, 1), Bytes(10, 2)}), 0, 0, 2, 10);
    // Cuts the picture at each length. A failed decode may give any error here, but never an
    // image.
    for (size_t n = 0; n < good.size(); ++n) {
        const Decoded d = decode(Bytes(good.begin(), good.begin() + long(n)));
        if (d.err == kLibErrNone) continue;
        EXPECT_EQ(d.image, nullptr) << n;
    }
}

// A pixel pattern: header, pixel map at 28, colour table after it, rows after that.
Bytes pattern(int bits, int width, int height, int rowBytes, const std::vector<uint16_t>& values, uint16_t flags,
              const Bytes& rows, int packType = 0, int top = 0, int left = 0) {
    Bytes b;
    be16(b, 1);
    be32(b, 28);
    // The header takes 28 bytes and the pixel map 50, so the colour table starts at 78. With four
    // 2-bit colours the rows begin at 78 + 8 + 32 = 118. Above 8 bits there is no table: its
    // offset is 0 and the rows start at 78.
    const uint32_t tableAt = bits <= 8 ? 78 : 0;
    const uint32_t dataAt = 78 + (bits <= 8 ? 8 + 8 * uint32_t(values.size()) : 0);
    be32(b, dataAt);
    b.insert(b.end(), 18, 0);
    be32(b, 0);
    be16(b, 0x8000 | uint32_t(rowBytes));
    rect(b, top, left, top + height, left + width);
    be16(b, 0), be16(b, uint32_t(packType)), be32(b, 0), be32(b, 0x480000), be32(b, 0x480000);
    be16(b, bits > 8 ? 16 : 0), be16(b, uint32_t(bits)), be16(b, 1), be16(b, uint32_t(bits)), be32(b, 0);
    be32(b, tableAt);
    be32(b, 0);
    if (bits <= 8) {
        be32(b, 0), be16(b, flags), be16(b, uint32_t(values.size() - 1));
        // Red tells the entries apart by their place in the list, whatever value they carry: 0x10
        // for the first, 0x20 for the second, and so on.
        for (size_t i = 0; i < values.size(); ++i)
            be16(b, values[i]), be16(b, uint32_t(0x1000 * (i + 1))), be16(b, 0), be16(b, 0);
    }
    append(b, rows);
    return b;
}

TEST(PixPatReader, Patterns) {
    {  // table values place the entries; with flag bit 15 their positions do
        const Bytes rows = {0x1B, 0, 0, 0};  // indices 0 1 2 3
        // The first entry carries the value 3 and so lands at index 3 with red 0x10; the second
        // carries 0 and lands at index 0 with red 0x20.
        const Decoded byValue = decode(pattern(2, 4, 1, 4, {3, 0, 1, 2}, 0, rows));
        ASSERT_EQ(byValue.err, kLibErrNone);
        EXPECT_EQ(byValue.info.type, kImageTypePixPat);
        const Palette& p = byValue.image->bitmap->palette;
        EXPECT_EQ(p.entries[3].red, 0x10);
        EXPECT_EQ(p.entries[0].red, 0x20);
        const Decoded byPlace = decode(pattern(2, 4, 1, 4, {3, 0, 1, 2}, 0x8000, rows));
        ASSERT_EQ(byPlace.err, kLibErrNone);
        EXPECT_EQ(byPlace.image->bitmap->palette.entries[0].red, 0x10);
        EXPECT_EQ(byPlace.index(3, 0), 3u);
    }
    {  // 4 entries at 4 bits: the rest transparent black
        const Decoded d = decode(pattern(4, 8, 1, 4, {0, 1, 2, 3}, 0, {0x01, 0x23, 0x45, 0x67}));
        ASSERT_EQ(d.err, kLibErrNone);
        const Palette& p = d.image->bitmap->palette;
        EXPECT_EQ(p.count, 16u);
        EXPECT_EQ(p.entries[9].alpha, 0);
        EXPECT_EQ(p.entries[9].red, 0);
    }
    {  // 16 and 32 bits, at bounds moved to the origin
        // 16-bit pixels have five bits a channel: 7C00 is full red, 001F full blue, and 31 must
        // widen to 255. The map lies at top 10, left 20.
        const Decoded d = decode(pattern(16, 2, 1, 4, {}, 0, {0x7C, 0x00, 0x00, 0x1F}, 0, 10, 20));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.rgb(0, 0), 0xFF0000u);
        EXPECT_EQ(d.rgb(1, 0), 0x0000FFu);
        EXPECT_EQ(d.image->bitmap->bounds.left, 0);
        const Decoded e = decode(pattern(32, 1, 1, 4, {}, 0, {0x00, 0x11, 0x22, 0x33}));
        ASSERT_EQ(e.err, kLibErrNone);
        EXPECT_EQ(e.rgb(0, 0), 0x112233u);
    }
    EXPECT_EQ(decode(pattern(8, 4, 1, 4, {0}, 0, {0, 0, 0, 0}, 1)).err, kGfxErrBadImage);       // packed
    // The 4000 data bytes are enough for 1000 pixels at 32 bits; only the stated row length of 4
    // is wrong, so that alone must cause the refusal.
    EXPECT_EQ(decode(pattern(32, 1000, 1, 4, {}, 0, Bytes(4000, 0))).err, kGfxErrBadImage);      // rowBytes short
    EXPECT_EQ(decode(pattern(8, 4, 2, 4, {0}, 0, {0, 0, 0, 0})).err, kGfxErrBadImage);          // a row missing
}

TEST(PictReader, DISABLED_WriteFuzzSeeds) {
    const char* outDir = std::getenv("ZARNOK_CORPUS_OUT");
    ASSERT_NE(outDir, nullptr);
    // Two pixel maps in one picture, so that this seed reaches the packed rows both with and
    // without a region.
    Bytes ops = indexedOp(0x98, 8, 10, 2, 10, {Bytes(10, 1), Bytes(10, 2)});
    append(ops, indexedOp(0x99, 8, 8, 1, 8, {Bytes(8, 4)}, 0, 0, 16, false, true));
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"image_pict/packbits", picture(ops, 0, 0, 2, 10)},
        {"image_pict/version1", picture(indexedOp(0x98, 8, 8, 1, 8, {Bytes(8, 5)}, 0, 0, 16, true), 0, 0, 1, 8, true)},
        {"image_decode/pixpat", pattern(2, 4, 1, 4, {3, 0, 1, 2}, 0, {0x1B, 0, 0, 0})},
    };
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = std::filesystem::path(outDir) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

}  // namespace
