#pragma once
// Image files written with libjpeg and libpng, for the tests of the image decoders and the atlases.
#include <cstdint>
#include <vector>

namespace testing_support {

// Pixels of `components` bytes (1 grey, 3 RGB; rows packed, top first) as a JPEG file's bytes:
// baseline Huffman coding, or arithmetic coding.
enum class JpegCoding { Huffman, Arithmetic };
std::vector<uint8_t> jpegBytes(uint32_t width, uint32_t height, int components, const std::vector<uint8_t>& pixels,
                               int quality = 100, JpegCoding coding = JpegCoding::Huffman);

// What a PNG file holds besides its pixels; each chunk is written only when asked for.
struct PngChunks {
    bool interlaced = false;
    std::vector<uint8_t> palette;       // PLTE as r, g, b triplets
    std::vector<uint8_t> trnsAlphas;    // tRNS of a palette image
    int trnsGrey = -1;                  // tRNS of a grey image
    int trnsRgb[3] = {-1, -1, -1};      // tRNS of a colour image
    int background[3] = {-1, -1, -1};   // bKGD (grey images: the first value)
    uint32_t physX = 0, physY = 0;      // pHYs when both are set
    int physUnit = 0;                   // 0 unknown, 1 metre
    bool offs = false;                  // oFFs in pixels
    int32_t offX = 0, offY = 0;
    bool srgb = false;                  // sRGB
    double gamma = 0;                   // gAMA when above 0
};

// Rows of packed samples at `bitDepth` (PNG's own byte layout, rows top first) as a PNG file.
std::vector<uint8_t> pngBytes(uint32_t width, uint32_t height, int colorType, int bitDepth,
                              const std::vector<uint8_t>& rows, const PngChunks& chunks = {});

}  // namespace testing_support
