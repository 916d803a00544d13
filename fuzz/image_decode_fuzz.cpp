// Takes arbitrary bytes as image data of any type and decodes it through the graphics library's
// entry, which picks the reader by content and makes an indexed image's key colour unique.
#include "fuzz/image_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::runImageReader(nullptr, data, size);
}
