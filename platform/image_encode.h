#pragma once
// PNG files written with libpng: screenshots of the programs' windows.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// RGBA8 pixels (red, green, blue, alpha; rows packed, top first) as a PNG file's bytes; empty
// when the pixels do not fill the size or libpng fails.
std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// The same written to a file, atomically; false when nothing was written.
bool writePngFile(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

}  // namespace platform
