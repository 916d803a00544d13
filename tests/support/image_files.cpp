/*
 * Encodes raw pixels into complete JPEG or PNG files in memory, without touching the disk. The
 * JPEG path lets libjpeg allocate the output and then copies it into a vector; the PNG path has
 * libpng append to the vector through a write callback. In both, the header settings come before
 * the first row, and the caller's pixel buffer must cover every row.
 */
#include "support/image_files.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

namespace testing_support {

std::vector<uint8_t> jpegBytes(uint32_t width, uint32_t height, int components, const std::vector<uint8_t>& pixels,
                               int quality, JpegCoding coding) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and settles mem and size only in jpeg_finish_compress, so the
    // copy is made after that call and the buffer is released here with free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // Set after jpeg_set_defaults, which would otherwise reset the choice of coding.
    c.arith_code = coding == JpegCoding::Arithmetic;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows have no padding: row 2 of an RGB image 10 pixels wide starts at byte 2 * 10 * 3 =
        // 60. The size_t keeps the product from wrapping at 32 bits.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t{c.next_scanline} * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void noFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> pngBytes(uint32_t width, uint32_t height, int colorType, int bitDepth,
                              const std::vector<uint8_t>& rows, const PngChunks& c) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error inside the libpng calls below jumps back here, and the caller gets an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    // An incomplete last triplet is dropped: 7 bytes give 2 colours.
    for (size_t i = 0; i + 2 < c.palette.size(); i += 3)
        plte.push_back(png_color{c.palette[i], c.palette[i + 1], c.palette[i + 2]});
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
    png_color_16 key{};
    // At most one form of tRNS is written: palette alphas first, then grey, then RGB. Unset is -1,
    // so 0 remains a usable key.
    if (!c.trnsAlphas.empty()) {
        png_set_tRNS(png, info, c.trnsAlphas.data(), int(c.trnsAlphas.size()), nullptr);
    } else if (c.trnsGrey >= 0) {
        key.gray = png_uint_16(c.trnsGrey);
        png_set_tRNS(png, info, nullptr, 0, &key);
    } else if (c.trnsRgb[0] >= 0) {
        key.red = png_uint_16(c.trnsRgb[0]), key.green = png_uint_16(c.trnsRgb[1]), key.blue = png_uint_16(c.trnsRgb[2]);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    if (c.background[0] >= 0) {
        png_color_16 b{};
        b.gray = b.red = png_uint_16(c.background[0]);
        b.green = png_uint_16(c.background[1] >= 0 ? c.background[1] : 0);
        b.blue = png_uint_16(c.background[2] >= 0 ? c.background[2] : 0);
        b.index = 0;
        png_set_bKGD(png, info, &b);
    }
    if (c.physX && c.physY) png_set_pHYs(png, info, c.physX, c.physY, c.physUnit);
    if (c.offs) png_set_oFFs(png, info, c.offX, c.offY, PNG_OFFSET_PIXEL);
    if (c.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    else if (c.gamma > 0) png_set_gAMA(png, info, c.gamma);
    png_write_info(png, info);
    // libpng rounds a row up to whole bytes, so 10 grey pixels at 1 bit take 2 bytes.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> pointers;
    for (uint32_t y = 0; y < height; ++y) pointers.push_back(const_cast<png_bytep>(rows.data() + y * rowBytes));
    // Takes all rows at once because an interlaced image is written in several passes over them.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace testing_support
