// PNG through libpng, read from memory. libpng reports errors by longjmp: only the two small
// C-style functions below set the jump target, and they hold nothing that needs destroying,
// so a jump out of libpng skips no C++ destructor.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/image_decode.h"

namespace platform {

namespace {

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
    char message[256];
};

struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colourType;
    int channels;
    size_t rowBytes;  // after the transformations to RGBA8
};

void readData(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->size - src->pos) png_error(png, "the image data ends early");
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->message, sizeof src->message, "damaged PNG image: %s", message ? message : "");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp message) {
    std::fprintf(stderr, "PNG warning: %s\n", message ? message : "");
}

// Reads the header; with `toRgba`, also sets up the conversion of every colour type and
// depth to 8-bit RGBA.
bool readHeader(png_structp png, png_infop info, PngHeader* h, bool toRgba) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    h->width = png_get_image_width(png, info);
    h->height = png_get_image_height(png, info);
    h->bitDepth = png_get_bit_depth(png, info);
    h->colourType = png_get_color_type(png, info);
    h->channels = png_get_channels(png, info);
    if (!toRgba) return true;

    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (h->colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (h->colourType == PNG_COLOR_TYPE_GRAY && h->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTransparency) png_set_tRNS_to_alpha(png);
    if (h->bitDepth == 16) png_set_strip_16(png);
    if (h->colourType == PNG_COLOR_TYPE_GRAY || h->colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(h->colourType & PNG_COLOR_MASK_ALPHA) && !hasTransparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h->rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool readRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);  // checks the rest of the file up to its end chunk
    return true;
}

// One read: the memory source and libpng's two records, up to the header.
class PngRead {
public:
    PngRead(const uint8_t* data, size_t size) : src_{data, size, 0, {}} {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src_, onError, onWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (png_ && info_) {
            png_set_read_fn(png_, &src_, readData);
            // libpng refuses larger images itself, before it allocates rows for them.
            png_set_user_limits(png_, kMaxImageSide, kMaxImageSide);
        }
    }
    ~PngRead() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;

    // Reads and checks the header (see readHeader); false with the reason.
    bool header(PngHeader& h, bool toRgba, std::string& error) {
        if (!src_.data || src_.size < 8) {
            error = "damaged PNG image: too short";
            return false;
        }
        if (!png_ || !info_) {
            error = "out of memory";
            return false;
        }
        if (!readHeader(png_, info_, &h, toRgba)) {
            error = src_.message;
            return false;
        }
        if (h.width == 0 || h.height == 0 || h.width > kMaxImageSide || h.height > kMaxImageSide ||
            uint64_t{h.width} * h.height > kMaxImagePixels) {
            error = "PNG image too large: " + std::to_string(h.width) + " x " + std::to_string(h.height);
            return false;
        }
        return true;
    }

    bool rows(png_bytepp rows, std::string& error) {
        if (readRows(png_, rows)) return true;
        error = src_.message;
        return false;
    }

private:
    PngSource src_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

bool probePng(const uint8_t* data, size_t size, ImageInfo& info, std::string& error) {
    info = {};
    PngRead read(data, size);
    PngHeader h{};
    if (!read.header(h, false, error)) return false;
    info = ImageInfo{ImageFormat::Png, h.width, h.height, static_cast<uint32_t>(h.bitDepth * h.channels)};
    return true;
}

bool decodePng(const uint8_t* data, size_t size, DecodedImage& out, std::string& error) {
    out = {};
    PngRead read(data, size);
    PngHeader h{};
    if (!read.header(h, true, error)) return false;
    const size_t rowBytes = size_t{h.width} * 4;
    if (h.rowBytes != rowBytes) {
        error = "PNG image of an unsupported kind";
        return false;
    }

    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    try {
        pixels.assign(rowBytes * h.height, 0);
        rows.resize(h.height);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    for (png_uint_32 r = 0; r < h.height; ++r) rows[r] = pixels.data() + r * rowBytes;
    if (!read.rows(rows.data(), error)) return false;
    out.width = h.width;
    out.height = h.height;
    out.pixels = std::move(pixels);
    return true;
}

}  // namespace platform
