#pragma once
// Texture images: PNG and JPEG, the format found by content rather than by file name,
// decoded into plain RGBA8 pixels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class ImageFormat { Unknown, Png, Jpeg };

// Pixels of a decoded image: width * height * 4 bytes, red, green, blue, alpha, rows packed
// top row first. Empty (0 x 0, no pixels) when nothing was decoded.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// What an image says about itself before it is decoded.
struct ImageInfo {
    ImageFormat format = ImageFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;  // of the file's own pixels: bits per channel x channels
};

// Images larger than this are refused before anything is allocated for them.
constexpr uint32_t kMaxImageSide = 16384;
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 26;
// JPEG: a file of a few bytes may declare any size and still decode (a flat image, a file cut
// short), so what its decoding may take is bounded by what it declares: at most this many
// pixels (4096 x 4096), and libjpeg's own buffers for a whole image (progressive and
// multi-scan files) within its memory limit, which holds those of any image below the ceiling.
constexpr uint64_t kMaxJpegPixels = uint64_t{1} << 24;
constexpr long kMaxJpegDecoderBytes = 128L << 20;
// Image files larger than this are not read.
constexpr size_t kMaxImageFileBytes = size_t{256} << 20;

ImageFormat detectImageFormat(const uint8_t* data, size_t size);

// Reads the header only. False, with `info` cleared and the reason in `error`, for data that
// is no supported image or has a damaged or oversized header.
bool probeImage(const uint8_t* data, size_t size, ImageInfo& info, std::string& error);

// Decodes a whole image. `out` is cleared on entry; on failure it stays empty (never partly
// filled) and `error` says why.
bool decodeImage(const uint8_t* data, size_t size, DecodedImage& out, std::string& error);
bool decodeImage(const std::vector<uint8_t>& data, DecodedImage& out, std::string& error);
bool decodeImageFile(const std::string& path, DecodedImage& out, std::string& error);

// Per format; decodeImage chooses between them.
bool decodePng(const uint8_t* data, size_t size, DecodedImage& out, std::string& error);
bool decodeJpeg(const uint8_t* data, size_t size, DecodedImage& out, std::string& error);
bool probePng(const uint8_t* data, size_t size, ImageInfo& info, std::string& error);
bool probeJpeg(const uint8_t* data, size_t size, ImageInfo& info, std::string& error);

}  // namespace platform
