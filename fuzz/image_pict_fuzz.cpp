// Takes arbitrary bytes as a QuickDraw picture and reads it with the graphics library's reader.
#include "fuzz/image_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz_support::runImageReader(ImageRead_Pict, data, size);
}
