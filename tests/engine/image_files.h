#pragma once
// Image files for the atlas tests, written with libpng and libjpeg.
#include <cstdint>
#include <string>
#include <vector>

namespace engine_test {

// RGBA8 pixels (red, green, blue, alpha; rows packed, top first) as a PNG file's bytes.
std::vector<uint8_t> pngBytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);
// RGB8 pixels as a JPEG file's bytes (quality 100).
std::vector<uint8_t> jpegBytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// One RGBA colour over a whole image.
std::vector<uint8_t> solidRgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

}  // namespace engine_test
