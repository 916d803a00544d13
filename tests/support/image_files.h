#pragma once
// Image files written with libjpeg, for the tests of the image decoders and the atlases.
#include <cstdint>
#include <vector>

namespace testing_support {

// Pixels of `components` bytes (1 grey, 3 RGB; rows packed, top first) as a JPEG file's bytes.
std::vector<uint8_t> jpegBytes(uint32_t width, uint32_t height, int components, const std::vector<uint8_t>& pixels,
                               int quality = 100);

}  // namespace testing_support
