/*
 * Tests the image decoder and its header probe on PNG and JPEG data built in memory. Small writers
 * over libpng, libjpeg and hand-assembled chunks make the fixtures; a few helpers then cut, flip
 * or patch the bytes so that a file lies about its size or breaks off. Good images are compared
 * pixel by pixel with the expected RGBA, and refused ones must give an error text and an emptied
 * result. A replaced global operator new records the largest request in a shared counter, which a
 * test has to reset just before the decode it measures.
 */
#include "platform/image_decode.h"

#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "support/address_space_limit.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

// The largest single request made through operator new since the last reset: a decoder that
// refuses an image must do so before it sets aside room for the pixels. The sanitizers keep
// operator new to themselves, so there only the refusal is checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCountsRequests = false;
#else
constexpr bool kCountsRequests = true;
#endif
// Constant-initialised, so it is ready even for allocations made while other globals are being
// constructed. Where operator new is not replaced it stays at whatever a test last stored, so a
// comparison with it means something only under kCountsRequests.
std::atomic<size_t> gLargestRequest{0};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Also serves new[] and the standard containers, whose default forms end up here. Memory that
// libpng or libjpeg takes with malloc directly is not counted.
void* operator new(size_t size) {
    size_t seen = gLargestRequest.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this size is stored or another thread has recorded one at least as large.
    while (size > seen && !gLargestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which would look like exhaustion here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Must stay paired with the malloc above: memory from the replaced operator new has to go back
// through free, in the plain and the sized form alike.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

using platform::DecodedImage;
using Bytes = std::vector<uint8_t>;

// ---- fixtures written with libpng and libjpeg themselves ----

struct PngSpec {
    // The tables below fill these fields by position, so inserting or reordering one silently
    // shifts values in every case that follows the old order.
    uint32_t width, height;
    int colourType, bitDepth;
    Bytes rows;  // packed rows in the file's own pixel layout
    std::vector<png_color> palette = {};
    Bytes paletteAlpha = {};                     // tRNS for palette images
    std::optional<png_color_16> colourKey = {};  // tRNS for grey or RGB images
    bool interlaced = false;
};

// libpng's write callback. The io pointer is the Bytes object that writePng registers, so the file
// grows in memory as libpng emits it.
void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Takes the spec by value because libpng wants non-const pointers to the rows, palette and alpha.
// An empty result means that writing failed, and the failure is then already recorded.
Bytes writePng(PngSpec s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in any later libpng call jumps back to this point with a non-zero value, so the
    // structures are released here and not at each call.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "cannot write the PNG fixture";
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    // The alpha list may be shorter than the palette; entries beyond it are opaque. The palette
    // case gives three alphas for four colours and expects 255 for the fourth.
    if (!s.paletteAlpha.empty())
        png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
    if (s.colourKey) png_set_tRNS(png, info, nullptr, 0, &*s.colourKey);
    // Writes the header along with the palette and transparency chunks, so these must have been
    // set by now.
    png_write_info(png, info);
    // Derived from the data, so it holds for any pixel layout: three 1-bit pixels in one row give
    // 1 byte, one 16-bit RGBA pixel gives 8. The height must not be zero and the rows must all be
    // equally long.
    const size_t rowBytes = s.rows.size() / s.height;
    std::vector<png_bytep> rows(s.height);
    for (uint32_t r = 0; r < s.height; ++r) rows[r] = s.rows.data() + r * rowBytes;
    // Takes whole rows in normal order for interlaced files too; libpng makes the Adam7 passes
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes writeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels, int quality = 100) {
    return testing_support::jpegBytes(width, height, components, pixels, quality);
}

// Repeats one pixel of any channel count, so the same helper makes grey, RGB and RGBA data, both
// as input and as expected output.
Bytes solid(uint32_t w, uint32_t h, Bytes pixel) {
    Bytes out;
    for (uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// A PNG chunk with its length and CRC, for hand-made headers.
void appendChunk(Bytes& out, const char type[4], const Bytes& data) {
    // The length counts the data alone, while the CRC further down covers type and data but not
    // the length. Both are stored high byte first.
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
}

// Signature, a header of the given size, and the start of an image data chunk.
Bytes pngHeaderOnly(uint32_t width, uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    // The CRC is correct even for absurd sizes, so a refusal cannot be put down to a damaged
    // header chunk.
    appendChunk(out, "IHDR", ihdr);
    // Declares 0x1000 = 4096 bytes of image data, of which none follow.
    out.insert(out.end(), {0, 0, 0x10, 0, 'I', 'D', 'A', 'T'});
    return out;
}

void expectEmpty(const DecodedImage& img) {
    EXPECT_EQ(img.width, 0u);
    EXPECT_EQ(img.height, 0u);
    EXPECT_TRUE(img.pixels.empty());
}

// ---- PNG ----

struct PngCase {
    const char* what;
    PngSpec spec;
    Bytes rgba;  // what the decoder must give, exactly
};

// googletest finds this by argument-dependent lookup; without it a failing case would be printed
// as a dump of the struct's raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.what; }

class PngTable : public testing::TestWithParam<PngCase> {};

TEST_P(PngTable, DecodesToExactRgba) {
    const PngCase& c = GetParam();
    const Bytes file = writePng(c.spec);
    ASSERT_FALSE(file.empty());
    DecodedImage img;
    std::string error;
    ASSERT_TRUE(platform::decodeImage(file, img, error)) << c.what << ": " << error;
    EXPECT_EQ(img.width, c.spec.width);
    EXPECT_EQ(img.height, c.spec.height);
    EXPECT_EQ(img.pixels, c.rgba) << c.what;
}

png_color rgb(uint8_t r, uint8_t g, uint8_t b) { return png_color{r, g, b}; }

// The expected bytes follow from the PNG rules. In the 1-bit case the leading bits 1, 0, 1 of the
// byte become 255, 0, 255 and the other five are padding. In the 16-bit case 0x12AB becomes 0x12.
// The colour key holds index, red, green, blue, grey, so {0, 4, 5, 6, 0} matches the second pixel
// only. Cases are named by index because test names cannot contain the spaces and commas of the
// descriptions.
INSTANTIATE_TEST_SUITE_P(
    Images, PngTable,
    testing::Values(
        PngCase{"2 x 2 RGBA, four colours and alphas",
                {2, 2, PNG_COLOR_TYPE_RGBA, 8,
                 {255, 0, 0, 255, 0, 255, 0, 128, /**/ 0, 0, 255, 0, 255, 255, 255, 64}},
                {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 64}},
        PngCase{"RGB gains opaque alpha",
                {2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}},
                {10, 20, 30, 255, 40, 50, 60, 255}},
        PngCase{"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}}, {7, 7, 7, 255, 200, 200, 200, 255}},
        PngCase{"grey with alpha", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {90, 33}}, {90, 90, 90, 33}},
        PngCase{"1-bit grey", {3, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}},
                {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        PngCase{"palette with per-entry alpha",
                {2, 2, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 3},
                 {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(9, 8, 7)}, {255, 128, 0}},
                {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 255}},
        PngCase{"RGB colour key becomes transparent",
                {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}, {}, {}, png_color_16{0, 4, 5, 6, 0}},
                {1, 2, 3, 255, 4, 5, 6, 0}},
        PngCase{"16 bits per channel keep the high byte",
                {1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0x78, 0x01}},
                {0x12, 0x34, 0x56, 0x78}},
        PngCase{"interlaced",
                {3, 3, PNG_COLOR_TYPE_RGBA, 8,
                 {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8,
                  9, 9, 9, 9},
                 {}, {}, std::nullopt, true},
                {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8,
                 9, 9, 9, 9}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Images, ProbeReadsTheHeaderOnly) {
    const Bytes png = writePng({3, 2, PNG_COLOR_TYPE_RGB, 8, Bytes(18, 0)});
    platform::ImageInfo info;
    std::string error;
    ASSERT_TRUE(platform::probeImage(png.data(), png.size(), info, error)) << error;
    EXPECT_EQ(info.format, platform::ImageFormat::Png);
    EXPECT_EQ(info.width, 3u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.bitsPerPixel, 24u);

    // The same info object is used again, so the JPEG probe has to overwrite the format and sizes
    // left from the PNG.
    const Bytes jpeg = writeJpeg(5, 4, 3, solid(5, 4, {1, 2, 3}));
    ASSERT_TRUE(platform::probeImage(jpeg.data(), jpeg.size(), info, error)) << error;
    EXPECT_EQ(info.format, platform::ImageFormat::Jpeg);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(info.height, 4u);
    EXPECT_EQ(info.bitsPerPixel, 24u);
}

// ---- JPEG ----

TEST(Images, JpegDecodesOpaque) {
    // A grey JPEG has one component in the file, but its value is expected in all three colour
    // channels of the output.
    struct Row { const char* what; int components; Bytes pixel; Bytes expected; };
    const Row rows[] = {
        {"colour", 3, {200, 100, 50}, {200, 100, 50}},
        {"grey", 1, {77}, {77, 77, 77}},
    };
    for (const Row& r : rows) {
        const Bytes file = writeJpeg(16, 8, r.components, solid(16, 8, r.pixel));
        DecodedImage img;
        std::string error;
        ASSERT_TRUE(platform::decodeImage(file, img, error)) << r.what << ": " << error;
        ASSERT_EQ(img.width, 16u);
        ASSERT_EQ(img.height, 8u);
        ASSERT_EQ(img.pixels.size(), 16u * 8 * 4);
        for (size_t i = 0; i < img.pixels.size(); i += 4) {
            EXPECT_EQ(img.pixels[i + 3], 255) << r.what;
            for (int ch = 0; ch < 3; ++ch)  // lossy, but a flat colour at top quality stays close
                EXPECT_NEAR(img.pixels[i + ch], r.expected[ch], 3) << r.what << " channel " << ch;
        }
    }
}

TEST(Images, JpegKeepsRowOrder) {
    Bytes pixels = solid(8, 16, {0, 0, 0});
    // 8 rows of 8 RGB pixels, 192 bytes. The edge falls between two 8 x 8 blocks, so compression
    // does not smear white into black and the limits below can be tight.
    for (size_t i = 0; i < 8 * 8 * 3; ++i) pixels[i] = 255;  // the top half white
    const Bytes file = writeJpeg(8, 16, 3, pixels);
    DecodedImage img;
    std::string error;
    ASSERT_TRUE(platform::decodeImage(file, img, error)) << error;
    EXPECT_GT(img.pixels[0], 240);                     // top left
    EXPECT_LT(img.pixels[(15 * 8 + 7) * 4], 15);       // bottom right
}

TEST(Images, AJpegLackingOnlyItsEndMarkerStillDecodes) {
    Bytes file = writeJpeg(8, 8, 3, solid(8, 8, {10, 200, 30}));
    // Makes sure that the last two bytes really are the end marker, so that the cut below removes
    // nothing of the image data.
    ASSERT_EQ(file[file.size() - 2], 0xFF);
    ASSERT_EQ(file[file.size() - 1], JPEG_EOI);
    file.resize(file.size() - 2);
    DecodedImage img;
    std::string error;
    EXPECT_TRUE(platform::decodeImage(file, img, error)) << error;
    EXPECT_EQ(img.width, 8u);
}

// ---- damaged and oversized input ----

Bytes withJpegSize(Bytes file, uint16_t width, uint16_t height) {
    // Starts after the two-byte start marker and looks for a baseline (C0) or progressive (C2)
    // frame header. After the marker come two length bytes and one of precision, which puts the
    // height at i + 5 and the width at i + 7, high byte first: 4097 is stored as 0x10, 0x01. The
    // coded pixels stay as they were, so the frame claims a size its data does not fill. An
    // arithmetic-coded file has another marker and is not matched.
    for (size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = static_cast<uint8_t>(height >> 8);
            file[i + 6] = static_cast<uint8_t>(height);
            file[i + 7] = static_cast<uint8_t>(width >> 8);
            file[i + 8] = static_cast<uint8_t>(width);
            return file;
        }
    }
    ADD_FAILURE() << "no frame header in the JPEG fixture";
    return file;
}

TEST(Images, DamagedAndOversizedImagesAreRefused) {
    const Bytes png = writePng({4, 4, PNG_COLOR_TYPE_RGBA, 8, solid(4, 4, {1, 2, 3, 4})});
    const Bytes jpeg = writeJpeg(16, 16, 3, solid(16, 16, {9, 9, 9}));
    auto cut = [](Bytes b, size_t keep) { b.resize(keep); return b; };
    auto flip = [](Bytes b, size_t at) { b[at] ^= 0x55; return b; };

    struct Row { const char* what; Bytes data; };
    // The PNG offsets count on the file layout. The end chunk is the last 12 bytes and the image
    // data's CRC the 4 before it, so size - 20 is the first of the last 4 data bytes. Offset 17 is
    // the second byte of the width, which the flip turns from 4 into 0x00550004 under an unchanged
    // CRC.
    const Row rows[] = {
        {"nothing", {}},
        {"not an image", {'I', 'I', '*', 0, 8, 0, 0, 0}},
        {"PNG signature only", cut(png, 8)},
        {"PNG cut in its header", cut(png, 20)},
        {"PNG cut in its image data", cut(png, png.size() - 20)},
        {"PNG without its end chunk", cut(png, png.size() - 12)},
        {"PNG image data damaged (CRC)", flip(png, png.size() - 20)},
        {"PNG header damaged (CRC)", flip(png, 17)},
        {"PNG wider than any texture", pngHeaderOnly(100000, 1)},
        {"PNG of too many pixels", pngHeaderOnly(16384, 16384)},
        {"PNG of zero width", pngHeaderOnly(0, 4)},
        {"JPEG start marker only", cut(jpeg, 3)},
        {"JPEG cut in its header", cut(jpeg, 40)},
        {"JPEG cut in its image data", cut(jpeg, jpeg.size() * 2 / 3)},
        {"JPEG of too many pixels", withJpegSize(jpeg, 60000, 60000)},
        {"JPEG of zero height", withJpegSize(jpeg, 16, 0)},
    };
    for (const Row& r : rows) {
        DecodedImage img;
        img.width = 7;  // stale contents must go
        img.pixels.assign(12, 0xEE);
        std::string error;
        EXPECT_FALSE(platform::decodeImage(r.data, img, error)) << r.what;
        EXPECT_FALSE(error.empty()) << r.what;
        expectEmpty(img);
        platform::ImageInfo info;
        info.width = 9;
        // The probe may accept a file whose damage lies past the header, so its verdict is left
        // open here; if it does refuse, the stale width must be gone. The first row passes size 0
        // with a pointer that may be null.
        const bool probed = platform::probeImage(r.data.data(), r.data.size(), info, error);
        if (!probed) {
            EXPECT_EQ(info.width, 0u) << r.what;
        }
    }
}

TEST(Images, AJpegDamagedInItsHeaderIsRefusedBeforeItsPixelsAreAllocated) {
    // A file of a few hundred bytes that claims 4333 x 9744 pixels (about 170 MB of RGBA), with stray bytes
    // before its frame header, which libjpeg only warns about.
    Bytes file = withJpegSize(writeJpeg(16, 16, 3, solid(16, 16, {9, 9, 9})), 4333, 9744);
    // Finds the FF C0 marker, so the fixture has to be a baseline JPEG. The stray bytes go
    // directly in front of it, between two segments.
    size_t frame = 2;
    while (!(file[frame] == 0xFF && file[frame + 1] == 0xC0)) ++frame;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(frame), {0x00, 0x11, 0x22});

    DecodedImage img;
    std::string error;
    // Reset only now, since building the fixture has itself gone through operator new.
    gLargestRequest = 0;
    EXPECT_FALSE(platform::decodeImage(file, img, error));
    if (kCountsRequests) {
        EXPECT_LT(gLargestRequest.load(), size_t{1} << 20);
    }
    // 4333 x 9744 is about 42 million pixels, which is also past the ceiling that the next test
    // probes, so this wording shows that the damage is what gets reported, not the size.
    EXPECT_NE(error.find("damaged JPEG image"), std::string::npos) << error;
    expectEmpty(img);
    platform::ImageInfo info;
    EXPECT_FALSE(platform::probeImage(file.data(), file.size(), info, error));
}

// What a JPEG may take is bounded by the size its frame declares against the ceiling, not by
// its length: an 8,000 x 8,000 frame in a few hundred bytes, or one just past the ceiling, is
// refused before anything is allocated for it; a flat 4,000 x 4,000 image arithmetic-coded in a
// few hundred bytes decodes, also where the address space holds no more than the ceiling's
// pixels beyond what the test holds; a small file declaring the ceiling's size is damaged.
TEST(Images, AJpegIsBoundedByTheSizeItDeclares) {
    const Bytes small = writeJpeg(16, 16, 3, solid(16, 16, {9, 9, 9}));
    struct Row { const char* what; Bytes data; };
    // 4097 x 4096 is 16,781,312 pixels, just one column of 4096 more than the 4096 x 4096 frame
    // that gets past the size check below.
    const Row refused[] = {
        {"8000 x 8000", withJpegSize(small, 8000, 8000)},
        {"4097 x 4096", withJpegSize(small, 4097, 4096)},
    };
    for (const Row& r : refused) {
        DecodedImage img;
        std::string error;
        gLargestRequest = 0;
        EXPECT_FALSE(platform::decodeImage(r.data, img, error)) << r.what;
        if (kCountsRequests) {
            EXPECT_LT(gLargestRequest.load(), size_t{1} << 20) << r.what;
        }
        EXPECT_NE(error.find("too large"), std::string::npos) << r.what << ": " << error;
        expectEmpty(img);
        platform::ImageInfo info;
        EXPECT_FALSE(platform::probeImage(r.data.data(), r.data.size(), info, error)) << r.what;
    }
    {
        DecodedImage img;
        std::string error;
        // The size is accepted here, so the error must come from the data: 16 x 16 pixels' worth
        // of it cannot fill the frame.
        EXPECT_FALSE(platform::decodeImage(withJpegSize(small, 4096, 4096), img, error));
        EXPECT_NE(error.find("damaged JPEG image"), std::string::npos) << error;
        expectEmpty(img);
    }

    // 16,000,000 pixels, a little under 4096 x 4096. Arithmetic coding is what gets a flat picture
    // of this size below the 1000 bytes asserted next.
    const Bytes flat = testing_support::jpegBytes(4000, 4000, 3, solid(4000, 4000, {128, 128, 128}), 90,
                                                  testing_support::JpegCoding::Arithmetic);
    ASSERT_LT(flat.size(), 1000u);
    platform::ImageInfo info;
    std::string error;
    ASSERT_TRUE(platform::probeImage(flat.data(), flat.size(), info, error)) << error;
    EXPECT_EQ(info.width, 4000u);
    DecodedImage img;
    ASSERT_TRUE(platform::decodeImage(flat, img, error)) << error;
    ASSERT_EQ(img.pixels.size(), size_t{4000} * 4000 * 4);
    EXPECT_EQ(img.pixels[0], 128);
    // The last four bytes are one RGBA pixel, so size - 2 is its blue; the final byte would be
    // alpha and say nothing about the colour.
    EXPECT_EQ(img.pixels[img.pixels.size() - 2], 128);
    // Allows four bytes for each pixel of the ceiling plus 24 MiB for everything else; the decoded
    // picture alone takes 64,000,000 bytes. The callback reports through its exit code, 0 for a
    // full decode, and an empty result skips the check.
    const auto within = testing_support::exitCodeWithin(size_t(platform::kMaxJpegPixels) * 4 + (size_t{24} << 20), [&] {
        DecodedImage again;
        std::string why;
        return platform::decodeImage(flat, again, why) && again.width == 4000 ? 0 : 1;
    });
    if (within) {
        EXPECT_EQ(*within, 0) << "within the ceiling";
    }
}

TEST(Images, TheFormatComesFromTheContentNotTheName) {
    testing_support::TempDir dir;
    const Bytes png = writePng({2, 2, PNG_COLOR_TYPE_RGBA, 8, solid(2, 2, {5, 6, 7, 8})});
    const std::string path = dir.file("Font.tiff");
    testing_support::writeFileBytes(path, std::string(png.begin(), png.end()));
    DecodedImage img;
    std::string error;
    ASSERT_TRUE(platform::decodeImageFile(path, img, error)) << error;
    EXPECT_EQ(img.pixels, solid(2, 2, {5, 6, 7, 8}));

    // img still holds the picture decoded above, so this also shows that a file that cannot be
    // read clears earlier contents.
    EXPECT_FALSE(platform::decodeImageFile(dir.file("missing.png"), img, error));
    expectEmpty(img);
}

}  // namespace
