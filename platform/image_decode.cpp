/*
 * Recognises PNG or JPEG data by its first bytes and passes it to that format's prober or decoder,
 * whose result and error text go back unchanged. Results are emptied on entry, so a caller who
 * reuses a record sees no earlier image after a failure. File and vector input both end in the
 * pointer-and-size decodeImage.
 */
#include "platform/image_decode.h"

#include <cstring>

#include "platform/file_io.h"

namespace platform {

// The length is tested before the bytes, so null or short data comes out as Unknown instead of
// being read past its end. A match covers only the opening bytes; damage further on is left for
// the decoders to find.
ImageFormat detectImageFormat(const uint8_t* data, size_t size) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data && size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0) return ImageFormat::Png;
    if (data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
    return ImageFormat::Unknown;
}

bool probeImage(const uint8_t* data, size_t size, ImageInfo& info, std::string& error) {
    info = {};
    switch (detectImageFormat(data, size)) {
        case ImageFormat::Png: return probePng(data, size, info, error);
        case ImageFormat::Jpeg: return probeJpeg(data, size, info, error);
        case ImageFormat::Unknown: break;
    }
    error = "not a PNG or JPEG image";
    return false;
}

bool decodeImage(const uint8_t* data, size_t size, DecodedImage& out, std::string& error) {
    out = {};
    switch (detectImageFormat(data, size)) {
        case ImageFormat::Png: return decodePng(data, size, out, error);
        case ImageFormat::Jpeg: return decodeJpeg(data, size, out, error);
        case ImageFormat::Unknown: break;
    }
    error = "not a PNG or JPEG image";
    return false;
}

bool decodeImage(const std::vector<uint8_t>& data, DecodedImage& out, std::string& error) {
    return decodeImage(data.data(), data.size(), out, error);
}

bool decodeImageFile(const std::string& path, DecodedImage& out, std::string& error) {
    out = {};
    const auto bytes = readWholeFile(path, kMaxImageFileBytes);
    if (!bytes) {
        error = "cannot read " + path;
        return false;
    }
    return decodeImage(*bytes, out, error);
}

}  // namespace platform
