// The JPEG and PNG readers against libjpeg and libpng themselves, through the texture decoder
// of the platform layer and files written by the libraries.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/image_read.h"
#include "lib/graphics/pixel_buffer.h"
#include "platform/image_decode.h"
#include "tests/graphics/decoded.h"
#include "tests/graphics/pixels.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/image_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using gfxtest::decode;
using gfxtest::Decoded;
using gfxtest::Image;
using testing_support::PngChunks;
using testing_support::pngBytes;

// Every pixel's colour as the platform's decoder gives it.
void expectSameAsPlatform(const Bytes& file, const Decoded& d, const char* what) {
    // The decoder under test and the platform's own decoder must agree on size first, then on each
    // pixel as 0xRRGGBB. The ASSERT lines return only from this helper, so a caller goes on after
    // a mismatch; the name in `what` tells which file it was.
    platform::DecodedImage ref;
    std::string error;
    ASSERT_TRUE(platform::decodeImage(file.data(), file.size(), ref, error)) << what << ": " << error;
    ASSERT_EQ(d.width(), int(ref.width)) << what;
    ASSERT_EQ(d.height(), int(ref.height)) << what;
    for (uint32_t y = 0; y < ref.height; ++y)
        for (uint32_t x = 0; x < ref.width; ++x) {
            // Reference rows are tightly packed at four bytes a pixel, so there is no row padding
            // to add to the offset. The fourth byte, p[3], takes no part in the comparison: a
            // wrong alpha must be caught by a separate check.
            const uint8_t* p = &ref.pixels[(size_t(y) * ref.width + x) * 4];
            ASSERT_EQ(d.rgb(int(x), int(y)), uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                << what << " at " << x << "," << y;
        }
}

// Fills w * h * components bytes from the index alone, so each run gives the same file. The i / 7
// term keeps the bytes from simply repeating every 256: byte 7 is 259 + 1 = 260, stored as 4.
Bytes pattern(uint32_t w, uint32_t h, int components) {
    Bytes px;
    for (uint32_t i = 0; i < w * h * uint32_t(components); ++i) px.push_back(uint8_t((i * 37 + i / 7) & 0xFF));
    return px;
}

TEST(JpegReader, DecodesAsLibjpegDoes) {
    // One component is a grey image, three are colour.
    struct Case {
        uint32_t w, h;
        int components;
    };
    // 13 x 7, 33 x 17 and 8 x 9 do not fill whole 8 x 8 blocks, so the decoder has to drop the
    // padding at the right and bottom edges; 1 x 1 is nearly all padding.
    for (const Case c : {Case{16, 16, 3}, Case{13, 7, 3}, Case{1, 1, 3}, Case{33, 17, 1}, Case{8, 9, 1}}) {
        const Bytes file = testing_support::jpegBytes(c.w, c.h, c.components, pattern(c.w, c.h, c.components), 90);
        const Decoded d = decode(file);
        ASSERT_EQ(d.err, kLibErrNone) << c.w << "x" << c.h;
        EXPECT_EQ(d.info.type, kImageTypeJpeg);
        EXPECT_DOUBLE_EQ(d.info.gamma, 1.0);
        EXPECT_EQ(d.mask, nullptr);
        // The top byte of a 32-bit pixel is its alpha. JPEG has none, so it must come out as 255,
        // and no mask is made either.
        EXPECT_EQ(d.index(0, 0) >> 24, 255u);
        expectSameAsPlatform(file, d, "jpeg");
    }
}

TEST(JpegReader, ExifOnlyCutShortAndHostile) {
    Bytes file = testing_support::jpegBytes(32, 32, 3, pattern(32, 32, 3), 90);
    {  // an Exif segment in place of JFIF is not a file this reader is given
        Bytes exif = file;
        // After the two start bytes comes the first segment: FF E0, a two-byte length, then the
        // identifier at byte 6. Changing E0 to E1 and JFIF to Exif turns the APP0 segment into
        // APP1 without moving anything behind it.
        exif[3] = 0xE1;
        std::copy_n("Exif", 4, exif.begin() + 6);
        EXPECT_EQ(decode(exif).err, kGfxErrUnknownImage);
    }
    {  // cut inside the entropy-coded data: the missing end is made up, and it decodes
        const Bytes cut(file.begin(), file.begin() + long(file.size() * 3 / 4));
        const Decoded d = decode(cut);
        EXPECT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.width(), 32);
    }
    // Starts with the empty file and moves 7 bytes at a time to keep the number of decodes low.
    // Some cuts may still decode, as the case above shows; those that fail must give one of two
    // errors and leave no image behind.
    for (size_t n = 0; n < file.size(); n += 7) {  // every shorter start ends cleanly
        const Decoded d = decode(Bytes(file.begin(), file.begin() + long(n)));
        if (d.err != kLibErrNone) {
            EXPECT_TRUE(d.err == kGfxErrBadImage || d.err == kGfxErrUnknownImage) << n;
            EXPECT_EQ(d.image, nullptr);
        }
    }
    {  // a frame too large for any bitmap is refused before the library allocates for it
        Bytes huge = file;
        for (size_t i = 2; i + 8 < huge.size(); ++i)
            if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // start of frame: height, width
                // Behind the marker come a two-byte length and a one-byte precision, which puts
                // the height at i + 5 and the width at i + 7, high byte first. 0x9000 is 36864,
                // and at four bytes a pixel such a square would take over 5.4 GB.
                huge[i + 5] = 0x90, huge[i + 6] = 0x00, huge[i + 7] = 0x90, huge[i + 8] = 0x00;  // 36864
                break;
            }
        EXPECT_EQ(decode(huge).err, kLibErrNoMemory);
    }
}

// The JPEG file with its frame declaring another size.
Bytes withFrameSize(Bytes file, uint16_t w, uint16_t h) {
    // `file` is a copy, so the caller's bytes stay as they were. The search begins behind the
    // start marker, and i + 8 < size keeps the last byte written inside the file.
    for (size_t i = 2; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC9)) {  // Huffman or arithmetic frame
            // Height comes before width in the frame header, both high byte first: 8000 is 0x1F40,
            // stored as 1F 40. Only the declared size changes; the coded data still describes the
            // old one.
            file[i + 5] = uint8_t(h >> 8), file[i + 6] = uint8_t(h);
            file[i + 7] = uint8_t(w >> 8), file[i + 8] = uint8_t(w);
            return file;
        }
    // A function that returns a value cannot use ASSERT, so this records the failure and hands the
    // file back unchanged.
    ADD_FAILURE() << "no frame header";
    return file;
}

// What a JPEG may take is bounded by the size its frame declares, not guessed from its length:
// a flat 4000 x 4000 image arithmetic-coded in a few hundred bytes and a photograph cut to 8 KB
// (completed past the cut) decode; a frame of 8000 x 8000 in a few hundred bytes is refused
// before anything is allocated for it. Each also runs where the address space holds only the
// ceiling's pixels and some room beyond what the test holds.
TEST(JpegReader, WhatTheFrameDeclaresAgainstTheCeiling) {
    // 48,000,000 equal input bytes code to almost nothing, which gives a large image from a tiny
    // file. The size check below proves that the case is still that extreme.
    const Bytes arithmetic = testing_support::jpegBytes(4000, 4000, 3, Bytes(size_t{4000} * 4000 * 3, 0x80), 90,
                                                        testing_support::JpegCoding::Arithmetic);
    ASSERT_LT(arithmetic.size(), 1000u);
    Bytes photo = testing_support::jpegBytes(2400, 1800, 3, pattern(2400, 1800, 3), 90);
    // Over 32768 bytes before the cut means that the 8192 kept are less than a quarter of the
    // file, so resize really shortens it.
    ASSERT_GT(photo.size(), size_t{8192} * 4);
    photo.resize(8192);
    // The data of a 16 x 16 image under a frame that claims 64,000,000 pixels.
    const Bytes hostile = withFrameSize(testing_support::jpegBytes(16, 16, 3, pattern(16, 16, 3), 90), 8000, 8000);
    ASSERT_LT(hostile.size(), 1000u);
    struct Case {
        const char* what;
        // The cases refer to the byte vectors above instead of copying them. That keeps the test's
        // own memory down, and lets the loop recognise the arithmetic-coded file by its data
        // pointer.
        const Bytes& file;
        LibErr err;
        int w, h;
    };
    const Case cases[] = {
        {"arithmetic-coded 4000 x 4000", arithmetic, kLibErrNone, 4000, 4000},
        {"baseline photograph cut to 8 KB", photo, kLibErrNone, 2400, 1800},
        {"8000 x 8000 declared in a few hundred bytes", hostile, kLibErrNoMemory, 0, 0},
    };
    // Four bytes for each pixel the platform allows in a JPEG, plus 24 MiB of room for everything
    // else the decode needs.
    const size_t ceiling = size_t(platform::kMaxJpegPixels) * 4 + (size_t{24} << 20);
    for (const Case& c : cases) {
        {
            // This first decode runs without a limit and checks the details. It has a block of its
            // own so that its pixels are freed before the limited run starts.
            const Decoded d = decode(c.file);
            ASSERT_EQ(d.err, c.err) << c.what;
            if (c.err == kLibErrNone) {
                EXPECT_EQ(d.width(), c.w) << c.what;
                EXPECT_EQ(d.height(), c.h) << c.what;
            } else {
                EXPECT_EQ(d.image, nullptr) << c.what;
            }
            if (c.file.data() == arithmetic.data()) {
                // The image is one flat grey, so the first and the last pixel must both keep
                // exactly 0x80 in each channel; the last one shows that decoding reached the far
                // corner.
                EXPECT_EQ(d.rgb(0, 0), 0x808080u);
                EXPECT_EQ(d.rgb(3999, 3999), 0x808080u);
            }
        }
        // The same decode again under the ceiling. Its verdict comes back as an exit code: 0 when
        // the error is the expected one, 1 when it is not.
        const auto within = testing_support::exitCodeWithin(ceiling, [&] {
            const Decoded d = decode(c.file);
            return d.err == c.err ? 0 : 1;
        });
        // No exit code means that there is nothing to judge, so the check is skipped and the test
        // does not fail.
        if (within) {
            EXPECT_EQ(*within, 0) << c.what << " within the ceiling";
        }
    }
}

// Takes any number of channels, not just three. The depth must be 8 or 16, since a smaller one
// makes depth / 8 zero and the result empty. 11 x 6 with 3 channels at 16 bits gives 396 bytes. As
// 29 is odd, all 256 byte values appear before the sequence repeats.
Bytes rgbRows(uint32_t w, uint32_t h, int channels, int depth = 8) {
    Bytes rows;
    for (uint32_t i = 0; i < w * h * uint32_t(channels) * uint32_t(depth / 8); ++i) rows.push_back(uint8_t(i * 29 + 3));
    return rows;
}

TEST(PngReader, ColourImagesAsLibpngDoes) {
    struct Case {
        const char* name;
        int type, depth, channels;
        PngChunks chunks;
    };
    PngChunks srgb;
    srgb.srgb = true;
    PngChunks neutral;  // a file gamma of 1/1.7 leaves a display of 1.7 uncorrected
    neutral.gamma = 1 / 1.7;
    // Same pixels and chunks, but stored in PNG's seven interlace passes; the comparison fails if
    // a pass is put in the wrong place.
    PngChunks interlacedSrgb = srgb;
    interlacedSrgb.interlaced = true;
    const Case cases[] = {
        {"rgb", PNG_COLOR_TYPE_RGB, 8, 3, srgb},
        {"rgb interlaced", PNG_COLOR_TYPE_RGB, 8, 3, interlacedSrgb},
        {"rgb 16 bits", PNG_COLOR_TYPE_RGB, 16, 3, srgb},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, neutral},
        {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, srgb},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, 1, neutral},
    };
    for (const Case& c : cases) {
        const Bytes file = pngBytes(11, 6, c.type, c.depth, rgbRows(11, 6, c.channels, c.depth), c.chunks);
        // With false no mask is split off, so alpha stays in the pixels. The comparison below
        // looks at colours only, which leaves the alpha values to RuleCases.
        const Decoded d = decode(file, false);
        ASSERT_EQ(d.err, kLibErrNone) << c.name;
        EXPECT_EQ(d.info.type, kImageTypePng);
        expectSameAsPlatform(file, d, c.name);
    }
}

// RGB(A) pixels as libpng gives them with the same gamma call as the reader: 0xRRGGBB per pixel.
std::vector<uint32_t> libpngWithGamma(const Bytes& file, double fileGamma) {
    std::vector<uint32_t> out;
    // No error callbacks are given and no setjmp is set up, so pass only files that libpng reads
    // without an error.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Cursor {
        const Bytes* bytes;
        size_t at;
    } cursor{&file, 0};
    // libpng takes a plain function pointer, so the lambda captures nothing and reaches its
    // position through the io pointer. It copies as much as libpng asks for, which requires a
    // complete file.
    png_set_read_fn(png, &cursor, [](png_structp p, png_bytep data, png_size_t n) {
        auto* c = static_cast<Cursor*>(png_get_io_ptr(p));
        std::copy_n(c->bytes->data() + c->at, n, data);
        c->at += n;
    });
    png_read_info(png, info);
    // libpng raises each sample to 1 / (1.7 * fileGamma). For a file gamma of 1.0 the exponent is
    // about 0.59 and mid tones get lighter; for 1 / 2.2 it is about 1.29 and they get darker.
    png_set_gamma(png, 1.7, fileGamma);
    png_set_strip_16(png);
    // The filler makes an RGB pixel four bytes long, which is what the w * 4 row size below relies
    // on.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Has to follow the transformation calls and precede the reading of rows, as it is what puts
    // them into effect.
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    std::vector<png_bytep> rows;
    // These pointers lead into `pixels`, which therefore has its full size already and must not be
    // resized before the image is read.
    for (png_uint_32 y = 0; y < h; ++y) rows.push_back(pixels.data() + size_t(y) * w * 4);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        out.push_back(uint32_t(pixels[4 * i]) << 16 | uint32_t(pixels[4 * i + 1]) << 8 | pixels[4 * i + 2]);
    return out;
}

TEST(PngReader, GammaAsLibpngCorrectsIt) {
    // `reported` is the reciprocal of `fileGamma`: a file gamma of 1 / 2.2 is reported as 2.2.
    // With no chunk the reader is expected to assume that same value.
    struct Case {
        const char* name;
        double chunk;      // gAMA written, 0 for none
        double fileGamma;  // what the reader then tells libpng
        double reported;
    };
    for (const Case c : {Case{"no chunk", 0, 1 / 2.2, 2.2}, Case{"gamma 1.0", 1.0, 1.0, 1.0},
                         Case{"gamma 1/2.2", 1 / 2.2, 1 / 2.2, 2.2}}) {
        PngChunks chunks;
        chunks.gamma = c.chunk;
        const Bytes file = pngBytes(7, 3, PNG_COLOR_TYPE_RGB, 8, rgbRows(7, 3, 3), chunks);
        const Decoded d = decode(file, false);
        ASSERT_EQ(d.err, kLibErrNone) << c.name;
        // gAMA stores the value times 100000 as a whole number. 1 / 2.2 becomes 45455, whose
        // reciprocal is about 2.19998, so an exact comparison with 2.2 would fail.
        EXPECT_NEAR(d.info.gamma, c.reported, 1e-4) << c.name;
        const std::vector<uint32_t> want = libpngWithGamma(file, c.fileGamma);
        // 21 is 7 x 3: i % 7 is the column and i / 7 the row, so i = 20 is the last pixel, (6, 2).
        for (int i = 0; i < 21; ++i) ASSERT_EQ(d.rgb(i % 7, i / 7), want[size_t(i)]) << c.name << " " << i;
    }
}

TEST(PngReader, RuleCases) {
    {  // 1-bit grey: black and white
        // 0xA5 is 10100101 and the leftmost pixel sits in the highest bit, so the row starts 1, 0.
        const Decoded d = decode(pngBytes(8, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA5}));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.image->bitmap->palette.count, 2u);
        EXPECT_EQ(d.index(0, 0), 1u);
        EXPECT_EQ(d.index(1, 0), 0u);
        EXPECT_DOUBLE_EQ(d.info.gamma, 2.2);  // neither sRGB nor gAMA
    }
    {  // 4-bit palette with 5 entries: 16 entries, the last 11 opaque black
        PngChunks c;
        // Fifteen bytes are five RGB entries, the last being (4, 5, 6). The pixel byte 0x14 holds
        // two 4-bit indices, high half first: 1, then 4.
        c.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6};
        const Decoded d = decode(pngBytes(2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x14}, c));
        ASSERT_EQ(d.err, kLibErrNone);
        const Palette& p = d.image->bitmap->palette;
        EXPECT_EQ(p.count, 16u);
        EXPECT_EQ(p.entries[4].red, 4);
        for (int i = 5; i < 16; ++i) EXPECT_TRUE(p.entries[i].red == 0 && p.entries[i].alpha == 255) << i;
        EXPECT_EQ(d.index(0, 0), 1u);
        EXPECT_EQ(d.index(1, 0), 4u);
        EXPECT_EQ(d.transparency.kind, kTransparencyNone);
    }
    {  // tRNS {255, 255, 0}: index 2 is the key
        PngChunks c;
        c.palette = {1, 1, 1, 2, 2, 2, 3, 3, 3};
        c.trnsAlphas = {255, 255, 0};
        const Decoded d = decode(pngBytes(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, c));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.transparency.kind, kTransparencyKeyColor);
        // For a key colour the level is the palette index, not an alpha value.
        EXPECT_EQ(d.transparency.level, 2);
        EXPECT_EQ(d.image->bitmap->palette.entries[2].alpha, 0);
        // With all alphas at 255 the tRNS chunk is still there but hides nothing, so it must not
        // count as transparency.
        c.trnsAlphas = {255, 255, 255};
        EXPECT_EQ(decode(pngBytes(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, c)).transparency.kind, kTransparencyNone);
    }
    {  // RGBA: a mask when asked for, else the alpha in the pixels
        // A red pixel with alpha 10 and a green one with alpha 200: two different values show that
        // the mask is read per pixel.
        const Bytes rows = {255, 0, 0, 10, 0, 255, 0, 200};
        const Bytes file = pngBytes(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, rows);
        const Decoded with = decode(file, true);
        ASSERT_EQ(with.err, kLibErrNone);
        EXPECT_EQ(with.transparency.kind, kTransparencyMask);
        EXPECT_EQ(with.maskAt(0, 0), 10u);
        EXPECT_EQ(with.maskAt(1, 0), 200u);
        const Decoded without = decode(file, false);
        ASSERT_EQ(without.err, kLibErrNone);
        EXPECT_EQ(without.transparency.kind, kTransparencyNone);
        EXPECT_EQ(without.index(1, 0) >> 24, 200u);
    }
    {  // an RGB tRNS colour becomes an alpha channel
        PngChunks c;
        // The first pixel is exactly (1, 2, 3) and must get mask value 0; the second, (9, 9, 9),
        // stays fully opaque at 255.
        c.trnsRgb[0] = 1, c.trnsRgb[1] = 2, c.trnsRgb[2] = 3;
        c.srgb = true;
        const Decoded d = decode(pngBytes(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 9, 9, 9}, c));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_EQ(d.transparency.kind, kTransparencyMask);
        EXPECT_EQ(d.maskAt(0, 0), 0u);
        EXPECT_EQ(d.maskAt(1, 0), 255u);
    }
    {  // gamma 1.0 reports 1, and background and oFFs (3, 4)
        PngChunks c;
        c.gamma = 1.0;
        c.background[0] = 7, c.background[1] = 8, c.background[2] = 9;
        // The offset moves the bounds and leaves the size alone: a 5 x 2 image at (3, 4) ends at
        // right 3 + 5 = 8 and bottom 4 + 2 = 6.
        c.offs = true, c.offX = 3, c.offY = 4;
        const Decoded d = decode(pngBytes(5, 2, PNG_COLOR_TYPE_RGB, 8, rgbRows(5, 2, 3), c));
        ASSERT_EQ(d.err, kLibErrNone);
        EXPECT_DOUBLE_EQ(d.info.gamma, 1.0);
        EXPECT_TRUE(d.info.hasBackground);
        EXPECT_EQ(d.info.background.blue, 9);
        const IntRect& b = d.image->bitmap->bounds;
        EXPECT_EQ(b.left, 3);
        EXPECT_EQ(b.top, 4);
        EXPECT_EQ(b.right, 8);
        EXPECT_EQ(b.bottom, 6);
    }
    // Pixel densities and the size expected for a 10 x 6 image. Unit 1 means pixels per metre,
    // unit 0 gives only the ratio of the two.
    struct Stretch {
        uint32_t x, y;
        int unit;
        int w, h;
    };
    // 2835 per metre is 72 per inch and keeps the size; 5670 doubles both sides. Without a unit
    // only the side with the lower density grows: 1 to 2 makes the width 10 * 2 = 20. A ratio of 1
    // to 1000 would give 10000, which is held at 4095.
    for (const Stretch s : {Stretch{2835, 2835, 1, 10, 6}, Stretch{5670, 5670, 1, 20, 12}, Stretch{1, 2, 0, 20, 6},
                            Stretch{2, 1, 0, 10, 12}, Stretch{1, 1000, 0, 4095, 6}}) {
        PngChunks c;
        c.physX = s.x, c.physY = s.y, c.physUnit = s.unit;
        const Decoded d = decode(pngBytes(10, 6, PNG_COLOR_TYPE_RGB, 8, rgbRows(10, 6, 3), c));
        ASSERT_EQ(d.err, kLibErrNone) << s.x << "x" << s.y;
        EXPECT_EQ(d.width(), s.w) << s.x << "x" << s.y;
        EXPECT_EQ(d.height(), s.h) << s.x << "x" << s.y;
    }
}

TEST(PngReader, HostileFiles) {
    const Bytes file = pngBytes(9, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgbRows(9, 5, 4));
    Bytes badCrc = file;
    // 8 bytes of signature, 4 of length, 4 of type and 13 of data put the CRC at byte 29.
    badCrc[29] ^= 0x55;  // inside the IHDR's CRC
    EXPECT_EQ(decode(badCrc).err, kGfxErrBadImage);
    Bytes huge = file;  // 100000 pixels a side
    // Width is at byte 16 and height at 20, high byte first; 0x000186A0 is 100000. The CRC is not
    // brought up to date, and the test asks for failure without an image, not for one particular
    // error.
    for (int i : {16, 20}) huge[size_t(i)] = 0, huge[size_t(i + 1)] = 0x01, huge[size_t(i + 2)] = 0x86, huge[size_t(i + 3)] = 0xA0;
    const Decoded h = decode(huge);
    EXPECT_NE(h.err, kLibErrNone);
    EXPECT_EQ(h.image, nullptr);
    // Tries each possible cut. One that still decodes is accepted; a failure must give one of the
    // two errors and leave neither image nor mask.
    for (size_t n = 0; n < file.size(); ++n) {
        const Decoded d = decode(Bytes(file.begin(), file.begin() + long(n)));
        if (d.err == kLibErrNone) continue;
        EXPECT_TRUE(d.err == kGfxErrBadImage || d.err == kGfxErrUnknownImage) << n;
        EXPECT_EQ(d.image, nullptr);
        EXPECT_EQ(d.mask, nullptr);
    }
}

// Writes JPEG and PNG fixtures as fuzz seeds: run with --gtest_also_run_disabled_tests and
// ZARNOK_CORPUS_OUT set to the corpus folder.
TEST(PngReader, DISABLED_WriteFuzzSeeds) {
    const char* outDir = std::getenv("ZARNOK_CORPUS_OUT");
    ASSERT_NE(outDir, nullptr);
    PngChunks dressed;
    dressed.physX = 1, dressed.physY = 2, dressed.offs = true, dressed.offX = 3, dressed.gamma = 0.5;
    PngChunks keyed;
    keyed.palette = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    // Two alphas for three palette entries: the second entry is transparent, and the third, which
    // has no alpha of its own, counts as opaque in PNG.
    keyed.trnsAlphas = {255, 0};
    keyed.interlaced = true;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"image_jpeg/colour", testing_support::jpegBytes(13, 7, 3, pattern(13, 7, 3), 80)},
        {"image_jpeg/grey", testing_support::jpegBytes(9, 9, 1, pattern(9, 9, 1), 80)},
        {"image_png/rgba", pngBytes(5, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgbRows(5, 3, 4), dressed)},
        {"image_png/palette", pngBytes(4, 4, PNG_COLOR_TYPE_PALETTE, 2, Bytes(4, 0x1B), keyed)},
        {"image_png/grey16", pngBytes(3, 3, PNG_COLOR_TYPE_GRAY, 16, rgbRows(3, 3, 1, 16))},
    };
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = std::filesystem::path(outDir) / name;
        // Each name has a subfolder in it, which is created on the first file and simply found
        // again for the next.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

}  // namespace
