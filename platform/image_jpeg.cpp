// JPEG through libjpeg with our own memory source and error manager. libjpeg reports errors
// through the error manager, which jumps back with longjmp: only the two C-style functions
// below set the jump target, and every record they touch lives in one plain struct owned by
// the caller, so a jump skips no C++ destructor.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>

#include "platform/image_decode.h"

namespace platform {

namespace {

struct JpegRead {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    std::jmp_buf jump;
    bool created;
    char message[JMSG_LENGTH_MAX + 32];
};

JpegRead* readOf(j_common_ptr c) { return static_cast<JpegRead*>(c->client_data); }

void noteMessage(JpegRead* r, j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    std::snprintf(r->message, sizeof r->message, "damaged JPEG image: %s", text);
}

[[noreturn]] void onError(j_common_ptr c) {
    JpegRead* r = readOf(c);
    noteMessage(r, c);
    std::longjmp(r->jump, 1);
}

// Warnings mean damaged data that libjpeg would paper over; they are counted, the decode
// refuses the image, and the first is kept as the reason.
void onMessage(j_common_ptr c, int level) {
    if (level >= 0) return;  // trace output
    JpegRead* r = readOf(c);
    if (c->err->num_warnings++ == 0) {
        noteMessage(r, c);
        std::fprintf(stderr, "JPEG warning: %s\n", r->message);
    }
}

void onOutput(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    std::fprintf(stderr, "JPEG: %s\n", text);
}

const JOCTET kEndMarker[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}

// The whole file is in the buffer from the start, so more is asked for only past its end:
// the decoder reads ahead there, and gets an end marker. Data that really ends early makes
// libjpeg warn (and the decode refuse the image) or fail outright.
boolean fillInput(j_decompress_ptr c) {
    c->src->next_input_byte = kEndMarker;
    c->src->bytes_in_buffer = sizeof kEndMarker;
    return TRUE;
}

void skipInput(j_decompress_ptr c, long count) {
    if (count <= 0) return;
    if (static_cast<unsigned long>(count) > c->src->bytes_in_buffer) {
        fillInput(c);  // skipping past the end: only the end marker is left
        return;
    }
    c->src->next_input_byte += count;
    c->src->bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

bool readHeader(JpegRead* r, const uint8_t* data, size_t size) {
    if (setjmp(r->jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    r->cinfo.mem->max_memory_to_use = kMaxJpegDecoderBytes;
    r->src.next_input_byte = data;
    r->src.bytes_in_buffer = size;
    r->src.init_source = initSource;
    r->src.fill_input_buffer = fillInput;
    r->src.skip_input_data = skipInput;
    r->src.resync_to_restart = jpeg_resync_to_restart;
    r->src.term_source = termSource;
    r->cinfo.src = &r->src;
    if (jpeg_read_header(&r->cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(r->message, sizeof r->message, "damaged JPEG image: no image in it");
        return false;
    }
    return true;
}

// Decodes into `pixels` (width * height RGBA8) through `row` (width * 3 bytes).
bool readPixels(JpegRead* r, uint8_t* pixels, uint8_t* row) {
    if (setjmp(r->jump)) return false;
    j_decompress_ptr c = &r->cinfo;
    const JDIMENSION width = c->image_width;
    c->out_color_space = JCS_RGB;
    jpeg_start_decompress(c);
    if (c->output_components != 3 || c->output_width != width || c->output_height != c->image_height) {
        std::snprintf(r->message, sizeof r->message, "JPEG image of an unsupported kind");
        return false;
    }
    while (c->output_scanline < c->output_height) {
        uint8_t* out = pixels + static_cast<size_t>(c->output_scanline) * width * 4;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(c, rows, 1) != 1) {
            std::snprintf(r->message, sizeof r->message, "damaged JPEG image: rows missing");
            return false;
        }
        for (JDIMENSION x = 0; x < width; ++x) {
            out[4 * x + 0] = row[3 * x + 0];
            out[4 * x + 1] = row[3 * x + 1];
            out[4 * x + 2] = row[3 * x + 2];
            out[4 * x + 3] = 0xFF;
        }
    }
    jpeg_finish_decompress(c);
    return true;
}

// Owns the records of one read and their libjpeg state.
struct JpegReadOwner {
    std::unique_ptr<JpegRead> read;
    JpegReadOwner() : read(new (std::nothrow) JpegRead{}) {
        if (!read) return;
        read->cinfo.err = jpeg_std_error(&read->err);
        read->err.error_exit = onError;
        read->err.emit_message = onMessage;
        read->err.output_message = onOutput;
        read->cinfo.client_data = read.get();
    }
    ~JpegReadOwner() {
        if (read && read->created) jpeg_destroy_decompress(&read->cinfo);
    }
    JpegReadOwner(const JpegReadOwner&) = delete;
    JpegReadOwner& operator=(const JpegReadOwner&) = delete;
};

bool supportedColours(J_COLOR_SPACE space) {
    return space == JCS_GRAYSCALE || space == JCS_YCbCr || space == JCS_RGB;
}

bool start(const uint8_t* data, size_t size, JpegReadOwner& owner, std::string& error) {
    if (!owner.read) {
        error = "out of memory";
        return false;
    }
    JpegRead* r = owner.read.get();
    if (!data || size < 4 || !readHeader(r, data, size)) {
        error = (data && size >= 4) ? r->message : "damaged JPEG image: too short";
        return false;
    }
    if (r->err.num_warnings != 0) {  // damaged already in its header: refused before any pixel store
        error = r->message;
        return false;
    }
    const jpeg_decompress_struct& c = r->cinfo;
    if (c.image_width == 0 || c.image_height == 0 || c.image_width > kMaxImageSide ||
        c.image_height > kMaxImageSide || uint64_t{c.image_width} * c.image_height > kMaxJpegPixels) {
        error = "JPEG image too large: " + std::to_string(c.image_width) + " x " + std::to_string(c.image_height);
        return false;
    }
    if (!supportedColours(c.jpeg_color_space)) {
        error = "JPEG image in an unsupported colour space";
        return false;
    }
    return true;
}

}  // namespace

bool probeJpeg(const uint8_t* data, size_t size, ImageInfo& info, std::string& error) {
    info = {};
    JpegReadOwner owner;
    if (!start(data, size, owner, error)) return false;
    const jpeg_decompress_struct& c = owner.read->cinfo;
    info = ImageInfo{ImageFormat::Jpeg, c.image_width, c.image_height, static_cast<uint32_t>(8 * c.num_components)};
    return true;
}

bool decodeJpeg(const uint8_t* data, size_t size, DecodedImage& out, std::string& error) {
    out = {};
    JpegReadOwner owner;
    if (!start(data, size, owner, error)) return false;
    JpegRead* r = owner.read.get();
    const uint32_t width = r->cinfo.image_width, height = r->cinfo.image_height;

    std::vector<uint8_t> pixels, row;
    try {
        pixels.assign(size_t{width} * height * 4, 0);
        row.assign(size_t{width} * 3, 0);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    if (!readPixels(r, pixels.data(), row.data())) {
        error = r->message;
        return false;
    }
    if (r->err.num_warnings != 0) {
        error = r->message;
        return false;
    }
    out.width = width;
    out.height = height;
    out.pixels = std::move(pixels);
    return true;
}

}  // namespace platform
