// Takes arbitrary bytes as an image file (PNG or JPEG, found by content) and probes and decodes
// it. Any read outside the bytes shows up under the sanitizers; the checks below stop when the
// probe and the decode disagree or a decoded image breaks its own limits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/image_decode.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz_support::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::ImageInfo info;
    std::string error;
    const bool probed = platform::probeImage(data, size, info, error);
    platform::DecodedImage image;
    const bool decoded = platform::decodeImage(data, size, image, error);
    if (!decoded) {
        check(!error.empty() && image.width == 0 && image.height == 0 && image.pixels.empty());
        return 0;
    }
    // Whatever decodes was accepted by the probe too, with the same size.
    check(probed && info.width == image.width && info.height == image.height);
    check(image.width > 0 && image.height > 0 && image.width <= platform::kMaxImageSide &&
          image.height <= platform::kMaxImageSide);
    check(image.pixels.size() == size_t{image.width} * image.height * 4);
    return 0;
}
