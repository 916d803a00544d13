/*
 * Builds image data for tests in memory and puts it on disk: solidRgba fills a pixel buffer, the
 * encoders turn pixels into file bytes through shared helpers, and writeBytes stores them.
 */
#include "image_files.h"

#include "support/image_files.h"

#include <fstream>

#include "platform/image_encode.h"

namespace engine_test {

std::vector<uint8_t> pngBytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    return platform::encodePng(width, height, rgba);
}

std::vector<uint8_t> jpegBytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
    return testing_support::jpegBytes(width, height, 3, rgb);
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so its buffer is flushed before a
    // caller reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> solidRgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> out;
    out.reserve(size_t{width} * height * 4);
    for (size_t i = 0; i < size_t{width} * height; ++i) out.insert(out.end(), {r, g, b, a});
    return out;
}

}  // namespace engine_test
