/*
 * Turns an RGBA8 picture into PNG bytes in memory through libpng, and writes a file only from a
 * finished, non-empty result.
 */
#include "platform/image_encode.h"

#include <png.h>

#include "platform/file_io.h"

namespace platform {

namespace {
// libpng delivers its output in pieces, so each is added at the end; the io pointer is the vector
// that encodePng registered.
void appendTo(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
}  // namespace

std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    // A 2 x 3 picture must bring exactly 24 bytes, or the row pointers below could run past the
    // vector.
    if (width == 0 || height == 0 || rgba.size() != size_t{width} * height * 4) return {};
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // A libpng error jumps back here, so both structs are made before this point for the cleanup
    // to free them; bytes already gathered are dropped.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendTo, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t{y} * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool writePngFile(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    const std::vector<uint8_t> bytes = encodePng(width, height, rgba);
    return !bytes.empty() && writeFileAtomically(path, bytes.data(), bytes.size());
}

}  // namespace platform
