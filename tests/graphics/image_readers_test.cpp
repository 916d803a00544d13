// The BMP, TGA and GIF readers and the decoding entry, on files made by code from pixel tables.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/image_read.h"
#include "lib/graphics/pixel_buffer.h"
#include "tests/graphics/image_fixtures.h"
#include "tests/graphics/decoded.h"
#include "tests/graphics/pixels.h"

namespace {

using namespace gfxtest;

bool same(const ArgbColor& a, uint8_t al, uint8_t r, uint8_t g, uint8_t b) {
    return a.alpha == al && a.red == r && a.green == g && a.blue == b;
}

// Gives failure messages a readable colour, and lets two decoded pixels be compared as text. Eight
// digits and the terminator fit the buffer easily.
std::string hex(const ArgbColor& c) {
    char s[32];
    std::snprintf(s, sizeof s, "%02x%02x%02x%02x", c.alpha, c.red, c.green, c.blue);
    return s;
}

// ---- BMP ----

BmpSpec bmp24(int32_t w, int32_t h, const std::vector<uint32_t>& rgb) {
    // The size is set before bmpRows gets the spec, which is where it learns the row shape.
    // Colours are 0xRRGGBB in image order, top row first.
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.data = bmpRows(s, rgb);
    return s;
}

// The entries are not grey; what matters is that they differ. Red and green wrap at 256, but blue
// is 255 - i and stays distinct for up to 256 entries: entry 17 is (16, 136, 238).
std::vector<Rgb> greys(int n) {
    std::vector<Rgb> p;
    for (int i = 0; i < n; ++i) p.push_back(Rgb{uint8_t(i * 16), uint8_t(i * 8), uint8_t(255 - i)});
    return p;
}

TEST(BmpReader, PixelsAtEveryBitCount) {
    const std::vector<uint32_t> rgb = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    for (int32_t h : {2, -2}) {  // bottom-up and top-down store the same picture
        const Decoded d = decode(bmpFile(bmp24(2, h, rgb)));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.info.type, kImageTypeBmp);
        EXPECT_DOUBLE_EQ(d.info.gamma, 2.2);
        EXPECT_EQ(d.mask, nullptr);
        EXPECT_EQ(d.transparency.kind, kTransparencyNone);
        // i runs in image order, so pixel 2 is (0, 1). The shifted values narrow to uint8_t in
        // same(), which leaves just the wanted channel.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(same(d.at(i % 2, i / 2), 255, rgb[size_t(i)] >> 16, rgb[size_t(i)] >> 8, rgb[size_t(i)]))
                << h << " " << i;
    }
    for (uint16_t bits : {1, 4, 8}) {  // width 9: the 9th index from the next byte
        BmpSpec s;
        s.width = 9;
        s.height = 3;
        s.bitCount = bits;
        s.palette = greys(1 << bits);
        std::vector<uint32_t> idx;
        // The factor 7 is odd, so the low bits keep changing: at 1 bit the indices alternate 1, 0,
        // 1, and at 4 bits they start 3, 10, 1. At 8 bits the largest is 26 * 7 + 3 = 185, so none
        // repeats.
        for (int i = 0; i < 27; ++i) idx.push_back(uint32_t(i * 7 + 3) % (1u << bits));
        s.data = bmpRows(s, idx);
        const Decoded d = decode(bmpFile(s));
        ASSERT_EQ(d.err, kLibErrNone) << bits;
        for (int i = 0; i < 27; ++i) EXPECT_EQ(d.index(i % 9, i / 9), idx[size_t(i)]) << bits << " " << i;
        EXPECT_EQ(d.image->bitmap->palette.count, 1u << bits);
    }
    {  // 16 bits without bit fields: 5-5-5
        BmpSpec s;
        s.width = 2, s.height = 1, s.bitCount = 16;
        // 0x4210 has 16 in each 5-bit field. Widened to 8 bits it must give 132, which is 16 << 3
        // plus 16 >> 2; a bare shift would give 128 and would also keep 31 from reaching 255.
        s.data = bmpRows(s, {0x7FFF, 0x4210});
        const Decoded d = decode(bmpFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_TRUE(same(d.at(0, 0), 255, 255, 255, 255)) << hex(d.at(0, 0));
        EXPECT_TRUE(same(d.at(1, 0), 255, 132, 132, 132)) << hex(d.at(1, 0));
    }
    {  // bit fields 5-6-5, and 32 bits with a 16-bit-wide red mask keeping its top 8 bits
        BmpSpec s;
        s.width = 1, s.height = 1, s.bitCount = 16, s.compression = 3, s.infoSize = 56;  // masks in the header
        s.masks[0] = 0xF800, s.masks[1] = 0x07E0, s.masks[2] = 0x001F;
        // Red is 31 and green is 32, the top bit of its six. The check shifts red down by 3, so it
        // holds however the low three bits are filled.
        s.data = bmpRows(s, {0xF800 | (32 << 5)});
        const Decoded d = decode(bmpFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.at(0, 0).red >> 3, 31);
        BmpSpec w;
        w.width = 1, w.height = 1, w.bitCount = 32, w.compression = 3, w.infoSize = 56;
        w.masks[0] = 0xFFFF0000, w.masks[1] = 0x0000FF00, w.masks[2] = 0x000000FF;
        // The pixel is 0xAB123456. Its red field is 0xAB12, of which the top byte 0xAB must
        // survive; keeping the low byte would give 0x12.
        w.data = bmpRows(w, {0xAB120000u | 0x3456});
        const Decoded e = decode(bmpFile(w));
        ASSERT_EQ(e.err, kLibErrNone);
        EXPECT_TRUE(same(e.at(0, 0), 255, 0xAB, 0x34, 0x56)) << hex(e.at(0, 0));
    }
    {  // the first image of a "BA" array; a second array header is refused
        BmpSpec s = bmp24(2, 2, rgb);
        s.array = true;
        const Decoded d = decode(bmpFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_TRUE(same(d.at(1, 1), 255, 0xA0, 0xB0, 0xC0));
        Bytes twice = bmpFile(s);
        twice.insert(twice.begin() + 14, twice.begin(), twice.begin() + 14);
        EXPECT_EQ(decode(twice).err, kGfxErrUnknownImage);
    }
}

// Compression 1 goes with 8 bits and 2 with 4 bits. The height is positive, so the first row in
// the stream is the bottom row of the picture.
BmpSpec rle(uint16_t bits, int32_t w, int32_t h, Bytes data) {
    BmpSpec s;
    s.width = w, s.height = h, s.bitCount = bits, s.compression = bits == 8 ? 1 : 2;
    s.palette = greys(bits == 8 ? 256 : 16);
    s.data = std::move(data);
    return s;
}

TEST(BmpReader, RunLengthEscapes) {
    struct Case {
        const char* name;
        BmpSpec spec;
        std::vector<uint32_t> want;  // image order, row 0 on top
    };
    // Rows fill from the bottom up, and skipped pixels read as index 0. In "delta down a row" the
    // run {2, 6} fills x 0 and 1 of the bottom row, the delta (1, 1) moves to x 3 one row higher,
    // and {1, 3} writes the 3 there. In "rle4 absolute" five nibbles take three bytes, so a pad
    // byte follows to make the count even. In the last case four of the six pixels fill the bottom
    // row and two go to the row above.
    const Case cases[] = {
        {"run then end of line, end of bitmap", rle(8, 8, 3, {8, 5, 0, 0, 0, 1}),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"rle4 run alternates nibbles", rle(4, 3, 1, {3, 0x12, 0, 1}), {1, 2, 1}},
        {"delta along the row", rle(8, 8, 1, {4, 7, 0, 2, 2, 0, 2, 9, 0, 1}), {7, 7, 7, 7, 0, 0, 9, 9}},
        {"delta down a row", rle(8, 4, 3, {2, 6, 0, 2, 1, 1, 1, 3, 0, 1}), {0, 0, 0, 0, 0, 0, 0, 3, 6, 6, 0, 0}},
        {"absolute run, odd with its pad", rle(8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 4, 0, 1}), {1, 2, 3, 4}},
        {"rle4 absolute", rle(4, 5, 1, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}), {1, 2, 3, 4, 5}},
        {"a run wraps into the next row", rle(8, 4, 2, {6, 8, 0, 1}), {8, 8, 0, 0, 8, 8, 8, 8}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(bmpFile(c.spec));
        ASSERT_EQ(d.err, kLibErrNone) << c.name;
        const int w = c.spec.width;
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(d.index(int(i) % w, int(i) / w), c.want[i]) << c.name << " pixel " << i;
    }
}

TEST(BmpReader, RefusedHeaders) {
    const std::vector<uint32_t> rgb = {1, 2, 3, 4};
    struct Case {
        const char* name;
        BmpSpec spec;
        LibErr want;
    };
    std::vector<Case> cases;
    // Each case starts from a valid 2 × 2 image at 24 bits and applies its change afterwards. The
    // pixel data are not rebuilt, so they still match the old size and bit count, and the changed
    // field is what gets the file refused.
    auto add = [&](const char* name, auto change, LibErr want) {
        BmpSpec s = bmp24(2, 2, rgb);
        change(s);
        cases.push_back(Case{name, s, want});
    };
    add("negative width", [](BmpSpec& s) { s.width = -2; }, kGfxErrBadImage);
    add("zero width", [](BmpSpec& s) { s.width = 0; }, kGfxErrBadImage);
    // INT_MIN has no positive counterpart in 32 bits, so a top-down height of this value cannot
    // simply be negated.
    add("INT_MIN height", [](BmpSpec& s) { s.height = INT_MIN; }, kGfxErrBadImage);
    add("height past the bitmap limit", [](BmpSpec& s) { s.height = 40000; }, kGfxErrBadImage);
    // (the data offset kept past 53, which a shorter header would otherwise bring below)
    for (uint32_t n : {0u, 1u, 2u, 3u})
        add("tiny info size", [n](BmpSpec& s) { s.infoSize = n, s.offsetShift = 40; }, kGfxErrBadImage);
    // Twelve bytes is the length of the old core header, a real BMP form, but this reader is
    // expected to refuse it.
    add("core header", [](BmpSpec& s) { s.infoSize = 12, s.offsetShift = 40; }, kGfxErrBadImage);
    add("unknown bit count", [](BmpSpec& s) { s.bitCount = 7; }, kGfxErrBadImage);
    add("rle8 at 24 bits", [](BmpSpec& s) { s.compression = 1; }, kGfxErrBadImage);
    add("bit fields without masks", [](BmpSpec& s) { s.bitCount = 16, s.compression = 3; }, kGfxErrBadImage);
    // Eight bits can index only 256 entries, so a count of 300 is refused even though the stored
    // palette has the usual 256.
    add("300 colours at 8 bits", [](BmpSpec& s) { s.bitCount = 8, s.coloursUsed = 300, s.palette = greys(256); },
        kGfxErrBadImage);
    // A palette entry takes 4 bytes, so moving the offset back by 8 makes the pixel data begin at
    // the last two entries.
    add("data offset inside the palette", [](BmpSpec& s) { s.bitCount = 8, s.palette = greys(256), s.offsetShift = -8; },
        kGfxErrBadImage);
    // A row of two 24-bit pixels is 6 bytes, padded to 8. Keeping 8 bytes leaves one of the two
    // rows.
    add("rows missing", [](BmpSpec& s) { s.data.resize(8); }, kGfxErrBadImage);
    for (const Case& c : cases) {
        const Decoded d = decode(bmpFile(c.spec));
        EXPECT_EQ(d.err, c.want) << c.name;
        // A refused file must hand out no image, so the caller has nothing to release.
        EXPECT_EQ(d.image, nullptr) << c.name;
    }
}

// ---- TGA ----

TgaSpec tga24(uint8_t descriptor) {
    TgaSpec s;
    s.descriptor = descriptor;
    // Twelve bytes make the four pixels of a 2 × 2 image. Every byte differs, so a swapped
    // channel, row or column shows up in the checks.
    s.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // b g r per pixel, file order
    return s;
}

TEST(TgaReader, TypesOrdersAndRuns) {
    {  // bottom-up: the first file row is the last bitmap row; right-to-left reverses each row
        // Bit 0x20 of the descriptor means top row first and 0x10 means right to left. With
        // neither set, the first file pixel (1, 2, 3 as blue, green, red) lands at (0, 1) and the
        // last at (1, 0).
        const Decoded up = decode(tgaFile(tga24(0x00)));
        ASSERT_EQ(up.err, kLibErrNone);
        EXPECT_EQ(up.info.type, kImageTypeTga);
        EXPECT_TRUE(same(up.at(0, 1), 255, 3, 2, 1)) << hex(up.at(0, 1));
        EXPECT_TRUE(same(up.at(1, 0), 255, 12, 11, 10));
        // With both bits set, rows run from the top but each is mirrored, so the first file pixel
        // lands at (1, 0) and the second at (0, 0).
        const Decoded rtl = decode(tgaFile(tga24(0x30)));
        ASSERT_EQ(rtl.err, kLibErrNone);
        EXPECT_TRUE(same(rtl.at(1, 0), 255, 3, 2, 1));
        EXPECT_TRUE(same(rtl.at(0, 0), 255, 6, 5, 4));
    }
    {  // the same pixels with a footer and extension area, an image ID, and run-length packets
        TgaSpec plain = tga24(0x20);
        const Decoded a = decode(tgaFile(plain));
        TgaSpec dressed = plain;
        // Ten ID bytes sit between the header and the pixels, so a reader that does not step over
        // them would take the letters for colours.
        dressed.id = Bytes(10, 'i');
        dressed.extension = true;
        // The gamma is stored as a fraction: 22 / 10 gives the 2.2 checked below.
        dressed.gammaNum = 22, dressed.gammaDen = 10;
        const Decoded b = decode(tgaFile(dressed));
        TgaSpec runs = plain;
        runs.type = 10;
        // The low seven bits of a packet's first byte are its length minus one, and the high bit
        // marks a run. So 0x01 is followed by two pixels, and 0x81 by one pixel that is used twice
        // and fills the second row.
        runs.data = {0x01, 1, 2, 3, 4, 5, 6, 0x81, 7, 8, 9};  // 2 literal, then 2 repeated
        const Decoded c = decode(tgaFile(runs));
        ASSERT_EQ(a.err, kLibErrNone);
        ASSERT_EQ(b.err, kLibErrNone);
        ASSERT_EQ(c.err, kLibErrNone);
        EXPECT_DOUBLE_EQ(b.info.gamma, 2.2);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(hex(a.at(i % 2, i / 2)), hex(b.at(i % 2, i / 2))) << i;
        EXPECT_TRUE(same(c.at(0, 1), 255, 9, 8, 7));
        EXPECT_TRUE(same(c.at(1, 1), 255, 9, 8, 7));
    }
    {  // 16 bits with alpha: 0x7C00 opaque red, 0xFC00 transparent red; a mask takes the alpha
        TgaSpec s;
        s.depth = 16, s.width = 2, s.height = 1, s.descriptor = 0x21;
        // Low byte first: the pixels are 0x7C00 and 0xFC00. The top bit works as a transparency
        // flag here, so clear gives 255 in the mask and set gives 0, while the red stays 255 in
        // both.
        s.data = {0x00, 0x7C, 0x00, 0xFC};
        const Decoded d = decode(tgaFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.transparency.kind, kTransparencyMask);
        EXPECT_EQ(d.maskAt(0, 0), 255u);
        EXPECT_EQ(d.maskAt(1, 0), 0u);
        EXPECT_EQ(d.at(1, 0).red, 255);
    }
    {  // 32 bits whose extension says the alpha is to be ignored: no mask
        TgaSpec s;
        s.depth = 32, s.width = 1, s.height = 1, s.descriptor = 0x28, s.extension = true, s.attributes = 1;
        // The alpha byte is 0, so a reader that used it would make the pixel fully transparent.
        s.data = {1, 2, 3, 0};
        const Decoded d = decode(tgaFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.mask, nullptr);
        EXPECT_EQ(d.transparency.kind, kTransparencyNone);
    }
    {  // colour-mapped with a 24-bit map starting at index 3; the key colour finds its entry
        TgaSpec s;
        s.type = 1, s.depth = 8, s.width = 3, s.height = 1, s.mapBits = 24, s.mapFirst = 3;
        s.map = {0x112233, 0x445566, 0x778899, 0};  // entries 3 to 6
        s.data = {3, 4, 5};
        s.extension = true;
        // The key is stored as blue, green, red, alpha, so it reads 0x445566, the second entry
        // given. The map starts at 3, so the reported level is 4: the value the pixels use, not
        // the position within the map.
        s.key[0] = 0x66, s.key[1] = 0x55, s.key[2] = 0x44, s.key[3] = 0xFF;
        // The second argument says whether a mask is wanted. Without one the transparency is
        // reported as a key colour; a later case with a key asks for the mask and gets
        // kTransparencyMask instead.
        const Decoded d = decode(tgaFile(s), false);
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_TRUE(same(d.at(0, 0), 255, 0x11, 0x22, 0x33)) << hex(d.at(0, 0));
        EXPECT_TRUE(same(d.at(2, 0), 255, 0x77, 0x88, 0x99)) << hex(d.at(2, 0));
        EXPECT_EQ(d.transparency.kind, kTransparencyKeyColor);
        EXPECT_EQ(d.transparency.level, 4);
    }
    {  // grey, run-length, at an origin
        TgaSpec s;
        s.type = 11, s.depth = 8, s.width = 4, s.height = 1, s.x = 10, s.y = -5;
        // 0x83 is a run of 3 + 1 pixels, so two bytes cover the whole row.
        s.data = {0x83, 77};
        const Decoded d = decode(tgaFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.image->bitmap->bounds.left, 10);
        EXPECT_EQ(d.image->bitmap->bounds.right, 14);
        // The origin moves the bounds and not the pixels: x 10 with width 4 gives 10 to 14, and a
        // y of -5 comes out as top 5.
        EXPECT_EQ(d.image->bitmap->bounds.top, 5);
        for (int x = 0; x < 4; ++x) EXPECT_TRUE(same(d.at(x, 0), 255, 77, 77, 77));
    }
    // Each pixel is 4 bytes and the second argument counts pixels, so 4 covers all 16 bytes.
    uint8_t row[16] = {'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B', 'C', 'C', 'C', 'C', 'D', 'D', 'D', 'D'};
    ImageRead_TgaReverseRow(row, 4);
    EXPECT_EQ(std::string(row, row + 16), "DDDDCCCCBBBBAAAA");
}

// The alpha bits are read whatever count the descriptor gives them; only an extension area
// that says they mean nothing turns them off. An 8-bit image gets the mask asked for.
TEST(TgaReader, AlphaWhateverTheDescriptorCounts) {
    struct Case {
        const char* name;
        TgaSpec spec;
        bool mask;           // a mask made (and asked for)
        uint32_t maskLevel;  // its value at (0, 0): the pixel's alpha
    };
    // Builds a 1 × 1 spec, applies the edit and returns it, so each case can be written inside the
    // table as one expression.
    const auto with = [](auto edit) {
        TgaSpec s;
        s.width = 1, s.height = 1;
        edit(s);
        return s;
    };
    // At 32 bits the alpha byte 0x40 reaches the mask unchanged with a descriptor count of 0 or 8.
    // At 16 bits, 0xFC00 has its top bit set and gives 0. A grey pixel has no alpha of its own, so
    // its mask is 255. Attributes of 0 in an extension area switch the alpha off, and no mask is
    // made.
    const Case cases[] = {
        {"32 bits, 0 alpha bits", with([](TgaSpec& s) { s.depth = 32, s.data = {1, 2, 3, 0x40}; }), true, 0x40},
        {"32 bits, 8 alpha bits", with([](TgaSpec& s) { s.depth = 32, s.descriptor = 0x28, s.data = {1, 2, 3, 0x40}; }),
         true, 0x40},
        {"32 bits, alpha of no meaning", with([](TgaSpec& s) {
             s.depth = 32, s.data = {1, 2, 3, 0x40}, s.extension = true, s.attributes = 0;
         }), false, 0},
        {"16 bits, 0 alpha bits", with([](TgaSpec& s) { s.depth = 16, s.data = {0x00, 0xFC}; }), true, 0},
        {"grey", with([](TgaSpec& s) { s.type = 3, s.depth = 8, s.data = {77}; }), true, 255},
        {"mapped with a key colour", with([](TgaSpec& s) {
             s.type = 1, s.depth = 8, s.mapBits = 24, s.map = {0x445566}, s.data = {0};
             s.extension = true, s.attributes = 2;
             s.key[0] = 0x66, s.key[1] = 0x55, s.key[2] = 0x44, s.key[3] = 0xFF;
         }), true, 255},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(tgaFile(c.spec));
        ASSERT_EQ(d.err, kLibErrNone) << c.name;
        EXPECT_EQ(d.mask != nullptr, c.mask) << c.name;
        // maskLevel counts only where a mask is expected. The level in the transparency record
        // stays 255, since the real values sit in the mask.
        if (c.mask) {
            EXPECT_EQ(d.transparency.kind, kTransparencyMask) << c.name;
            EXPECT_EQ(d.transparency.level, 255) << c.name;
            EXPECT_EQ(d.maskAt(0, 0), c.maskLevel) << c.name;
        } else {
            EXPECT_EQ(d.transparency.kind, kTransparencyNone) << c.name;
        }
    }
}

TEST(TgaReader, RefusedData) {
    TgaSpec crossing = tga24(0x20);
    crossing.type = 10;
    // The packets add up to 3 + 1 = 4 pixels, exactly the size of the image. The total is
    // therefore right, and the refusal comes from the run crossing the row end.
    crossing.data = {0x82, 1, 2, 3, 0x00, 4, 5, 6};  // three pixels into a row of two
    EXPECT_EQ(decode(tgaFile(crossing)).err, kGfxErrBadImage);
    TgaSpec alpha = tga24(0x24);  // alpha bits at 24 bits
    EXPECT_EQ(decode(tgaFile(alpha)).err, kGfxErrBadImage);
    TgaSpec attributes = tga24(0x20);
    attributes.extension = true, attributes.attributes = 4;
    EXPECT_EQ(decode(tgaFile(attributes)).err, kGfxErrBadImage);
}

// ---- GIF ----

GifSpec gif(uint16_t w, uint16_t h, bool interlaced = false) {
    // Four colours need two bits, hence the minimum code size of 2. The pixels count 1, 2, 3, 0
    // over and over and are kept in image order, also for an interlaced file, so tests can compare
    // them directly with the decoded rows.
    GifSpec s;
    s.width = w, s.height = h, s.interlaced = interlaced;
    for (int i = 0; i < 4; ++i) s.global.push_back(Rgb{uint8_t(i * 60), uint8_t(i), uint8_t(200 - i)});
    for (int i = 0; i < w * h; ++i) s.pixels.push_back(uint8_t((i * 5 + 1) % 4));
    s.minimum = 2;
    return s;
}

TEST(GifReader, PixelsPlainAndInterlaced) {
    // An interlaced GIF stores its rows in four passes. Three rows come as 0, 2, 1, with the
    // second pass empty; nine rows come as 0, 8, 4, 2, 6, 1, 3, 5, 7, where every pass has at
    // least one row.
    for (const GifSpec& s : {gif(5, 3), gif(5, 3, true), gif(7, 9, true), gif(300, 40)}) {
        const Decoded d = decode(gifFile(s));
        ASSERT_EQ(d.err, kLibErrNone) << s.width << "x" << s.height;
        EXPECT_EQ(d.info.type, kImageTypeGif);
        EXPECT_EQ(d.info.interlaced, s.interlaced);
        for (int i = 0; i < s.width * s.height; ++i)
            ASSERT_EQ(d.index(i % s.width, i / s.width), s.pixels[size_t(i)]) << i;
    }
    {  // a long image fills the code table and clears it again
        GifSpec s = gif(200, 60);
        // Indices now use all 8 bits, so the minimum code size and the global table both have to
        // grow. The entries added by resize are black, which does no harm because indices are
        // compared and not colours.
        s.minimum = 8;
        for (size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = uint8_t(i * 31 / 7);
        s.global.resize(256);
        const Decoded d = decode(gifFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        // Checks every 97th of the 12000 pixels. A slip in the code table disturbs what follows
        // it, and the step moves across the columns as it goes down the rows.
        for (int i = 0; i < 200 * 60; i += 97) ASSERT_EQ(d.index(i % 200, i / 200), s.pixels[size_t(i)]) << i;
    }
}

TEST(GifReader, TransparencyBoundsAndTables) {
    {  // 89a with a global table keys its background index without any extension
        // Index 2 is keyed twice over: in the transparency level, and as alpha 0 in the palette
        // entry itself.
        GifSpec s = gif(2, 2);
        s.background = 2;
        const Decoded d = decode(gifFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.transparency.kind, kTransparencyKeyColor);
        EXPECT_EQ(d.transparency.level, 2);
        EXPECT_EQ(d.image->bitmap->palette.entries[2].alpha, 0);
    }
    {  // 87a with a graphic control extension is never transparent
        GifSpec s = gif(2, 2);
        // The index 1 given below must be ignored because the file says 87a.
        s.is89 = false;
        s.transparent = 1;
        const Decoded d = decode(gifFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.transparency.kind, kTransparencyNone);
    }
    {  // the extension's index wins; the image keeps its place; a local table of 4 entries
        GifSpec s = gif(5, 5);
        s.transparent = 3, s.left = 10, s.top = 20;
        s.local = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
        const Decoded d = decode(gifFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.transparency.level, 3);
        const IntRect& b = d.image->bitmap->bounds;
        // The rectangle is left, top, right, bottom, so 10 + 5 and 20 + 5 give the far edges. The
        // temporary array lives until the end of the full expression, long enough for the pointer
        // passed here.
        EXPECT_TRUE(Geom_EqualRects(&b, std::array<IntRect, 1>{IntRect{10, 20, 15, 25}}.data()));
        EXPECT_EQ(d.image->bitmap->palette.count, 4u);
    }
}

TEST(GifReader, HandMadeCodes) {
    GifSpec base = gif(4, 1);
    base.minimum = 2;  // clear 4, end 5, first free 6, codes 3 bits wide
    // Packs 3-bit codes low bits first, then puts the byte count in front and an empty sub-block
    // behind. {4, 1, 6, 1, 5} gives the bytes 0x8C 0x53. GIF widens its codes to 4 bits once entry
    // 7 exists, which here falls on the final 5; the zero bit that pads the last byte makes it
    // still read as 5. A longer list would need wider packing.
    const auto codes = [](std::vector<int> list) {
        Bytes packed;
        uint32_t buffer = 0;
        int bits = 0;
        for (int c : list) {
            buffer |= uint32_t(c) << bits;
            bits += 3;
            while (bits >= 8) packed.push_back(uint8_t(buffer)), buffer >>= 8, bits -= 8;
        }
        if (bits) packed.push_back(uint8_t(buffer));
        Bytes out{uint8_t(packed.size())};
        out.insert(out.end(), packed.begin(), packed.end());
        out.push_back(0);
        return out;
    };
    {  // 1, then 6 (the next free code: 1 1), then 1: four pixels 1 1 1 1
        GifSpec s = base;
        s.data = codes({4, 1, 6, 1, 5});
        const Decoded d = decode(gifFile(s));
        ASSERT_EQ(d.err, kLibErrNone);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(d.index(x, 0), 1u);
    }
    {  // a code above the next free code
        GifSpec s = base;
        // After the 1 the next free code is 6. Code 6 could still be worked out from the previous
        // string, as in the block above, but 7 refers to nothing yet.
        s.data = codes({4, 1, 7, 5});
        EXPECT_EQ(decode(gifFile(s)).err, kGfxErrUnknownImage);
    }
    {  // a zero-length sub-block before the end code
        GifSpec s = base;
        // 0x0C holds code 4 and then code 1 in its low six bits. The zero length then ends the
        // data, although bytes that carry a 5 follow it.
        s.data = {1, 0x0C, 0, 1, 0x05, 0};
        EXPECT_EQ(decode(gifFile(s)).err, kGfxErrBadImage);
    }
    {  // a minimum code size out of range
        GifSpec s = base;
        // The error here is kGfxErrUnknownImage, as for an impossible code, while the broken
        // sub-block chain above gives kGfxErrBadImage.
        s.minimum = 10;
        s.data = codes({4, 5});
        EXPECT_EQ(decode(gifFile(s)).err, kGfxErrUnknownImage);
    }
    {  // 65535 × 65535: refused before any pixel memory
        GifSpec s = base;
        s.width = s.height = 65535;
        s.data = codes({4, 5});
        EXPECT_EQ(decode(gifFile(s)).err, kLibErrNoMemory);
    }
}

// ---- The decoding entry ----

TEST(ImageDecode, UnknownDataAndTheKeyStep) {
    Decoded unknown = decode(Bytes(40, 'x'));
    EXPECT_EQ(unknown.err, kGfxErrUnknownImage);
    // On failure the records still hold their initial values, so a caller can read them without
    // checking the error first.
    EXPECT_EQ(unknown.image, nullptr);
    EXPECT_EQ(unknown.transparency.kind, kTransparencyNone);
    EXPECT_EQ(unknown.transparency.level, 255);
    EXPECT_EQ(unknown.info.type, 0u);
    EXPECT_EQ(decode(Bytes(15, 0)).err, kGfxErrUnknownImage);

    GifSpec s = gif(2, 2);
    // Entries 0, 1 and 3 share one colour. Keying by colour would then also drop pixels that use 0
    // or 3, so the decoder has to move the others away from the keyed entry.
    s.global = {{9, 9, 9}, {9, 9, 9}, {1, 2, 3}, {9, 9, 9}};
    s.background = 1;  // keyed, and the same colour as entries 0 and 3
    const Decoded keyed = decode(gifFile(s));
    ASSERT_EQ(keyed.err, kLibErrNone);
    const ColorTable* ct = keyed.image->bitmap->pixMap->colorTable;
    // size is the index of the last entry, not the count, hence the <=.
    for (int i = 0; i <= ct->size; ++i) {
        if (i == 1) continue;
        EXPECT_FALSE(ct->table[i].red == ct->table[1].red && ct->table[i].green == ct->table[1].green &&
                     ct->table[i].blue == ct->table[1].blue)
            << i;
    }
    // The bitmap keeps its own copy of the seed, and the two must agree after the table has been
    // changed.
    EXPECT_EQ(keyed.image->bitmap->colorTableSeed, ct->seed);
    // The third argument turns the key step off, so the equal colours must come through untouched.
    const Decoded plain = decode(gifFile(s), true, false);
    ASSERT_EQ(plain.err, kLibErrNone);
    const ColorTable* pt = plain.image->bitmap->pixMap->colorTable;
    // An 8-bit channel widens to 16 bits by a factor of 257, which repeats the byte: 9 becomes
    // 0x0909.
    EXPECT_EQ(pt->table[1].red, 9 * 257);
    EXPECT_EQ(pt->table[0].red, 9 * 257);
}

// Every fixture, and every shorter start of it, decodes or fails cleanly (run under the sanitizers).
std::vector<Bytes> allFixtures() {
    // The order matters: the seed writer below names the kind of each file by its position. Each
    // fixture must also decode in full, as the next test asserts before it starts cutting.
    const std::vector<uint32_t> rgb = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    std::vector<Bytes> out = {bmpFile(bmp24(2, 2, rgb)), bmpFile(rle(8, 8, 3, {8, 5, 0, 0, 0, 1})),
                              bmpFile(rle(4, 5, 1, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1})),
                              tgaFile(tga24(0x20)), gifFile(gif(5, 3, true))};
    TgaSpec dressed = tga24(0x00);
    // This file is bottom-up and has both run-length packets and an extension area, so cuts fall
    // inside packets, the extension and the footer.
    dressed.extension = true;
    dressed.type = 10;
    dressed.data = {0x01, 1, 2, 3, 4, 5, 6, 0x81, 7, 8, 9};
    out.push_back(tgaFile(dressed));
    GifSpec g = gif(4, 4);
    g.transparent = 2;
    out.push_back(gifFile(g));
    return out;
}

TEST(ImageDecode, EveryShorterStartFailsCleanly) {
    for (const Bytes& file : allFixtures()) {
        ASSERT_EQ(decode(file).err, kLibErrNone);
        // A start that already holds the whole picture (all but a trailer or footer) may decode.
        for (size_t n = 0; n < file.size(); ++n) {
            const Decoded d = decode(Bytes(file.begin(), file.begin() + long(n)));
            if (d.err == kLibErrNone) continue;
            // Only these two errors are allowed. A cut file that ended in kLibErrNoMemory, for
            // example, would fail here.
            EXPECT_TRUE(d.err == kGfxErrBadImage || d.err == kGfxErrUnknownImage) << n << " of " << file.size();
            EXPECT_EQ(d.image, nullptr);
        }
    }
}

// Writes the fixtures as fuzz seeds: run with --gtest_also_run_disabled_tests and
// ZARNOK_CORPUS_OUT set to the corpus folder.
TEST(ImageDecode, DISABLED_WriteFuzzSeeds) {
    const char* outDir = std::getenv("ZARNOK_CORPUS_OUT");
    // Leaves the test when the variable is unset, before a path is built from a null pointer.
    ASSERT_NE(outDir, nullptr);
    const std::vector<Bytes> files = allFixtures();
    // One kind for each fixture, in the order of allFixtures(). The loop runs to files.size(), so
    // a new fixture needs its entry here as well.
    const char* kinds[] = {"bmp", "bmp", "bmp", "tga", "gif", "tga", "gif"};
    for (size_t i = 0; i < files.size(); ++i)
        for (const std::string& dir : {std::string(kinds[i]), std::string("decode")}) {
            // Each file is written twice, to the folder of its own reader and to the one for the
            // decoding entry.
            const std::filesystem::path folder = std::filesystem::path(outDir) / ("image_" + dir);
            std::filesystem::create_directories(folder);
            // Binary mode keeps newline bytes in the data from being translated. The temporary
            // stream closes at the end of the statement, and a second run replaces the same files.
            std::ofstream(folder / ("fixture-" + std::to_string(i)), std::ios::binary)
                .write(reinterpret_cast<const char*>(files[i].data()), std::streamsize(files[i].size()));
        }
}

}  // namespace
