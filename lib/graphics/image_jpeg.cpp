// JFIF JPEG on libjpeg, with a source manager over the memory cursor and an error manager that
// returns to the reader. The function that sets the jump point holds nothing with a destructor,
// and nothing is thrown through the library.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"
#include "platform/image_decode.h"

using namespace image_reader;

namespace {

// Decodes a whole JPEG from memory into a 32-bit bitmap through libjpeg. ImageRead_Jpeg prepares
// the error manager and calls decode(), which wires up the input callbacks, checks the size and
// copies the rows. libjpeg pulls input through fillInput and skipInput and reports fatal errors
// through errorExit, which jumps back into decode(). What is acquired on the way is recorded in
// Job, so the cleanup in ImageRead_Jpeg works for a return and for a jump alike.
constexpr size_t kInputBuffer = 4096;
constexpr int kCodeOutOfMemory = 54;   // JERR_OUT_OF_MEMORY
constexpr int kCodeEmptyInput = 42;    // JERR_INPUT_EMPTY
constexpr int kCodePrematureEnd = 120; // JWRN_JPEG_EOF

// pub must stay the first member: the callbacks get only cinfo->src and cast it back to Source.
// Errors depends on the same layout.
struct Source {
    jpeg_source_mgr pub;
    MemoryStream* stream;
    JOCTET* buffer;
    bool startOfFile;
};

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr cinfo) {
    reinterpret_cast<Source*>(cinfo->src)->startOfFile = true;
}

// Input that runs out after the start is answered with a made-up end-of-image marker, so a
// truncated file gives a warning instead of an endless request for data; input that is empty from
// the start is a fatal error. The inner min keeps the subtraction from wrapping when the position
// is past the size.
boolean fillInput(j_decompress_ptr cinfo) {
    Source* src = reinterpret_cast<Source*>(cinfo->src);
    MemoryStream* s = src->stream;
    const size_t n = std::min<size_t>(kInputBuffer, s->size - std::min(s->position, s->size));
    if (n == 0) {
        if (src->startOfFile) {
            cinfo->err->msg_code = kCodeEmptyInput;
            cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
        }
        cinfo->err->msg_code = kCodePrematureEnd;
        cinfo->err->emit_message(reinterpret_cast<j_common_ptr>(cinfo), -1);
        src->pub.next_input_byte = kFakeEnd;
        src->pub.bytes_in_buffer = 2;
    } else {
        if (MemoryStream_Read(s, src->buffer, n) != kLibErrNone) {
            cinfo->err->msg_code = kCodeEmptyInput;
            cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
        }
        src->pub.next_input_byte = src->buffer;
        src->pub.bytes_in_buffer = n;
    }
    src->startOfFile = false;
    return TRUE;
}

// The distance may exceed what is buffered. Skipping 5000 bytes with 4096 left takes those,
// refills and moves 904 into the new buffer. Past the end of the data each refill still supplies
// the two marker bytes, so the loop finishes.
void skipInput(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    while (size_t(n) > src->bytes_in_buffer) {
        n -= long(src->bytes_in_buffer);
        src->fill_input_buffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= size_t(n);
}

void termSource(j_decompress_ptr) {}

void outputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);  // formatted and dropped: nothing is shown
}

// Negative levels are warnings: all are counted, but only the first is passed to output_message.
// Other levels are trace messages and are ignored.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->num_warnings++ == 0) cinfo->err->output_message(cinfo);
}

// libjpeg requires that this does not return. The message code becomes the value of setjmp in
// decode(), which tells lack of memory from a bad image.
void errorExit(j_common_ptr cinfo) {
    cinfo->err->output_message(cinfo);
    Errors* e = reinterpret_cast<Errors*>(cinfo->err);
    std::longjmp(e->jump, e->pub.msg_code ? e->pub.msg_code : 1);
}

// Everything the decoding touches, kept outside the function with the jump point so that a
// jump back loses nothing; freed by the caller.
struct Job {
    jpeg_decompress_struct cinfo;
    Errors errors;
    Source* source;
    GraphicsObject* image;
    uint8_t* scanline;
    uint8_t* row;
    // Each is set only once the matching call has succeeded, so the cleanup undoes just what was
    // done.
    bool created, accessed;
    LibErr result;
};

LibErr decode(Job* job, MemoryStream* stream, ImageInfo* info) {
    if (int code = setjmp(job->errors.jump)) return code == kCodeOutOfMemory ? LibErr(kLibErrNoMemory) : LibErr(kGfxErrBadImage);
    jpeg_decompress_struct* c = &job->cinfo;
    jpeg_create_decompress(c);
    job->created = true;
    c->mem->max_memory_to_use = platform::kMaxJpegDecoderBytes;  // its whole-image buffers
    job->source = static_cast<Source*>(Mem_NewPtrClear(sizeof(Source)));
    if (job->source == nullptr) return kLibErrNoMemory;
    job->source->buffer = static_cast<JOCTET*>(Mem_NewPtr(kInputBuffer));
    if (job->source->buffer == nullptr) return kLibErrNoMemory;
    job->source->stream = stream;
    job->source->pub.init_source = initSource;
    job->source->pub.fill_input_buffer = fillInput;
    job->source->pub.skip_input_data = skipInput;
    job->source->pub.resync_to_restart = jpeg_resync_to_restart;
    job->source->pub.term_source = termSource;
    c->src = &job->source->pub;

    jpeg_read_header(c, TRUE);
    // RGB output means three bytes a pixel, which the copy loop below depends on. It has to be
    // chosen before the output dimensions are worked out.
    c->out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(c);
    const int64_t width = c->output_width, height = c->output_height;
    // What the frame declares decides what the decoding may take: above the ceiling it is
    // refused before the library or the bitmap allocates for it.
    if (width > kMaxSide || height > kMaxSide || uint64_t(width * height) > platform::kMaxJpegPixels ||
        uint64_t(c->image_width) * c->image_height > platform::kMaxJpegPixels)
        return kLibErrNoMemory;
    jpeg_start_decompress(c);

    const IntRect bounds{0, 0, int32_t(width), int32_t(height)};
    job->image = Bitmap_Create(&bounds, kPixel8888, nullptr);
    if (job->image == nullptr) return kLibErrNoMemory;
    if (const LibErr err = Bitmap_BeginAccess(job->image, nullptr, nullptr, nullptr); err != kLibErrNone) return err;
    job->accessed = true;
    info->type = kImageTypeJpeg;
    info->gamma = c->output_gamma;
    job->row = static_cast<uint8_t*>(Mem_NewPtr(size_t(width) * 4 + 4));
    job->scanline = static_cast<uint8_t*>(Mem_NewPtr(size_t(width) * size_t(c->output_components) + 4));
    if (job->row == nullptr || job->scanline == nullptr) return kLibErrNoMemory;
    for (int32_t y = 0; y < int32_t(height); ++y) {
        JSAMPROW lines[1] = {job->scanline};
        if (jpeg_read_scanlines(c, lines, 1) != 1) {
            // A row that was not delivered is left unset and the error kept for the end, while the
            // remaining rows are still asked for.
            job->result = kGfxErrPixels;
            continue;
        }
        for (int64_t x = 0; x < width; ++x) {
            job->row[4 * x] = 255;
            std::memcpy(&job->row[4 * x + 1], &job->scanline[3 * x], 3);
        }
        Bitmap_SetArgbRow(job->image, nullptr, y, job->row);
    }
    jpeg_finish_decompress(c);
    return job->result;
}

}  // namespace

LibErr ImageRead_Jpeg(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                      TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    Outs outs(imageOut, maskOut, transparencyOut, infoOut);
    Job* job = static_cast<Job*>(Mem_NewPtrClear(sizeof(Job)));
    if (job == nullptr) return outs.fail(kLibErrNoMemory);
    // jpeg_std_error fills in the standard handlers, so the replacements have to come after it.
    // cinfo.err must be set before the decompressor is created, so that a failure there reaches
    // errorExit.
    job->cinfo.err = jpeg_std_error(&job->errors.pub);
    job->errors.pub.error_exit = errorExit;
    job->errors.pub.emit_message = emitMessage;
    job->errors.pub.output_message = outputMessage;
    job->errors.pub.trace_level = 0;
    const LibErr err = decode(job, stream, outs.info);
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
    if (job->accessed) Bitmap_EndAccess(job->image, nullptr);
    Mem_DisposePtr(job->scanline);
    Mem_DisposePtr(job->row);
    if (job->source) Mem_DisposePtr(job->source->buffer);
    Mem_DisposePtr(job->source);
    // The bitmap leaves Job before Job is freed, on failure too, so that outs holds it when fail
    // is called.
    outs.image() = job->image;
    Mem_DisposePtr(job);
    return err == kLibErrNone ? LibErr(kLibErrNone) : outs.fail(err);
}
