#pragma once
// Runs one of the graphics library's image readers over arbitrary bytes. Any read outside the
// bytes shows up under the sanitizers; the checks stop when a reader breaks its own rules: an
// image on failure, none on success, a result code of no reader, a mask it was not asked for.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/image_read.h"

namespace fuzz_support {

using ImageReader = LibErr (*)(MemoryStream*, GraphicsObject**, GraphicsObject**, TransparencyInfo*, ImageInfo*);

inline void checkOutcome(LibErr err, GraphicsObject* image, GraphicsObject* mask) {
    if (err != kLibErrNone) {
        check(image == nullptr && mask == nullptr);
        // Malformed, unknown, too large, drawing it cannot reproduce, damaged runs, no scanline.
        check(err == kGfxErrBadImage || err == kGfxErrUnknownImage || err == kLibErrNoMemory ||
              err == kLibErrUnsupported || err == kLibErrState || err == kGfxErrPixels);
        return;
    }
    check(image != nullptr && image->bitmap != nullptr && image->bitmap->lockCount == 0);
    if (mask) check(mask->bitmap->bytesPerPixel == 1 && mask->bitmap->lockCount == 0);
}

// `reader` null: through the decoding entry, which finds the reader by content.
inline int runImageReader(ImageReader reader, const uint8_t* data, size_t size) {
    MemHandle h = Mem_NewHandleFromBytes(data, size);
    check(h != nullptr);
    GraphicsObject* image = nullptr;
    GraphicsObject* mask = nullptr;
    TransparencyInfo transparency;
    ImageInfo info;
    LibErr err;
    if (reader) {
        MemoryStream stream = MemoryStream_Make(h);
        err = reader(&stream, &image, &mask, &transparency, &info);
        check(stream.position <= stream.size);
    } else {
        err = ImageRead_Decode(h, &image, &mask, &transparency, &info);
    }
    checkOutcome(err, image, mask);
    if (err == kLibErrNone && transparency.kind == kTransparencyMask) check(mask != nullptr);
    ImageRead_Dispose(image);
    ImageRead_Dispose(mask);
    Mem_DisposeHandle(h);
    return 0;
}

}  // namespace fuzz_support
