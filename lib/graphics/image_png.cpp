// PNG on libpng: palette and grey images as one index byte per pixel with a palette, the rest as
// 32-bit ARGB; the alpha optionally split into a mask; gamma for a display of 1.7; physical
// pixel dimensions and the image offset honoured by rescaling and moving the bitmap. The
// function that sets the jump point holds nothing with a destructor.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/transfer.h"

using namespace image_reader;

namespace {

constexpr double kDisplayGamma = 1.7;
constexpr int64_t kMaxStretched = 4095;
// Measured at 4 bytes a pixel whatever the final format: 8192 by 8192 comes to exactly this and is
// still accepted.
constexpr int64_t kMaxPixelBytes = int64_t(256) << 20;

// libpng's allocations come from the library's own heap. png_error does not return, so the caller
// gets a usable block or control leaves through the error exit.
png_voidp pngMalloc(png_structp png, png_alloc_size_t size) {
    void* p = Mem_NewPtr(size_t(size));
    if (p == nullptr) png_error(png, "Out of memory.");
    return p;
}

void pngFree(png_structp, png_voidp p) {
    Mem_DisposePtr(p);
}

// libpng's read callback has no result to return, so a short read has to be raised as an error.
void pngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* stream = static_cast<MemoryStream*>(png_get_io_ptr(png));
    if (MemoryStream_Read(stream, data, length) != kLibErrNone) png_error(png, "Read Error");
}

void pngWarning(png_structp, png_const_charp) {}  // warnings change nothing here

// Drops the message and jumps back to the setjmp in `decode`, which turns libpng errors into
// kGfxErrBadImage.
void pngErrorExit(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// What `decode` has made so far, kept on the heap because locals changed after setjmp are
// indeterminate after the jump. It starts zeroed, so a null pointer or false flag means that step
// was not reached, and ImageRead_Png can clean up from any point.
struct Job {
    png_structp png;
    png_infop info;
    GraphicsObject* image;
    GraphicsObject* mask;
    png_bytep* rows;
    bool accessed;
    bool hasAlpha;
    // What the chunks ask for once the pixels are in.
    uint32_t physX, physY;
    int physUnit;
    bool hasPhys;
    int32_t offX, offY;
    int offUnit;
    bool hasOffs;
};

// Sets up the conversions from the header, creates the bitmap, lets libpng write into it, then
// splits off the mask and notes the physical chunks. It releases nothing itself: on every return,
// early or by jump, the caller frees what `job` holds.
LibErr decode(Job* job, MemoryStream* stream, bool wantMask, TransparencyInfo* transparency, ImageInfo* meta) {
    png_structp png = job->png;
    png_infop info = job->info;
    if (setjmp(png_jmpbuf(png))) return kGfxErrBadImage;
    png_set_read_fn(png, stream, pngRead);
    // Larger sides make libpng raise an error while it reads the header, which also keeps the
    // later casts to int32_t in range.
    png_set_user_limits(png, uint32_t(kMaxSide), uint32_t(kMaxSide));
    png_read_info(png, info);
    png_uint_32 width, height;
    int depth, type, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (int64_t(width) * height * 4 > kMaxPixelBytes) return kLibErrNoMemory;

    meta->type = kImageTypePng;
    png_color_16p background;
    if (png_get_bKGD(png, info, &background)) {
        meta->hasBackground = 1;
        meta->background = (type & PNG_COLOR_MASK_COLOR)
                               ? ArgbColor{255, uint8_t(background->red), uint8_t(background->green), uint8_t(background->blue)}
                               : ArgbColor{255, uint8_t(background->gray), uint8_t(background->gray), uint8_t(background->gray)};
    }
    int intent;
    double gamma;
    // An sRGB chunk takes precedence over gAMA. The file stores the encoding exponent and the info
    // its reciprocal: a gAMA of 0.5 is reported as 2.0. With neither chunk, 2.2 is assumed.
    if (png_get_sRGB(png, info, &intent)) {
        png_set_sRGB(png, info, intent);
        meta->gamma = 2.2;
    } else if (png_get_gAMA(png, info, &gamma) && gamma > 0) {
        png_set_gamma(png, kDisplayGamma, gamma);
        meta->gamma = 1.0 / gamma;
    } else {
        png_set_gamma(png, kDisplayGamma, 1.0 / 2.2);
        meta->gamma = 2.2;
    }
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
    if ((type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB) && trns) {
        png_set_tRNS_to_alpha(png);
        // The key colour becomes an alpha channel, so the type must say so too: the branches below
        // then take grey as grey with alpha and RGB as RGB with alpha.
        type |= PNG_COLOR_MASK_ALPHA;
    }

    Palette palette{};
    PixelFormatCode format = kPixelNibble8888;
    if (type == PNG_COLOR_TYPE_GRAY) {
        // Packing spreads small samples to one byte each without scaling them, so the sample
        // itself is the palette index. At depth 2 the four entries are 0, 85, 170 and 255.
        if (depth < 8) png_set_packing(png);
        // `depth` has to follow the stripping, or the palette would be counted as 65536 entries.
        if (depth == 16) png_set_strip_16(png), depth = 8;
        const uint32_t n = 1u << depth;
        palette.count = n;
        for (uint32_t i = 0; i < n; ++i) {
            const auto v = uint8_t(i * 255 / (n - 1));
            palette.entries[i] = ArgbColor{255, v, v, v};
        }
        format = kPixelIndexed8;
    } else if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte;
        int count = 0;
        if (!png_get_PLTE(png, info, &plte, &count)) return kGfxErrPixels;
        // The palette covers each index the depth can express, not just those in PLTE: at depth 4
        // with 10 colours, entries 10 to 15 are opaque black.
        const uint32_t n = 1u << depth;
        palette.count = n;
        for (uint32_t i = 0; i < n; ++i)
            palette.entries[i] = int(i) < count ? ArgbColor{255, plte[i].red, plte[i].green, plte[i].blue}
                                                : ArgbColor{255, 0, 0, 0};
        png_bytep alphas;
        int alphaCount = 0;
        if (trns && png_get_tRNS(png, info, &alphas, &alphaCount, nullptr)) {
            int key = -1;
            for (int i = 0; i < alphaCount && i < int(n); ++i) {
                palette.entries[i].alpha = alphas[i];
                // Finds the first entry with the lowest alpha: 255, 0, 128, 0 gives key 1. If all
                // are 255, the transparency stays as it was initialised.
                if (key < 0 || alphas[i] < alphas[key]) key = i;
            }
            if (key >= 0 && alphas[key] != 255) *transparency = TransparencyInfo{kTransparencyKeyColor, uint8_t(key), 0, 0, 0};
        }
        if (depth < 8) png_set_packing(png);
        format = kPixelIndexed8;
    } else if (type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (depth == 16) png_set_strip_16(png);
        if (!trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        // The three channels come out equal, so this branch needs no BGR swap.
        png_set_gray_to_rgb(png);
        job->hasAlpha = true;
    } else {
        if (depth == 16) png_set_strip_16(png);
        // Leaves blue, green, red, alpha in memory, which is why the mask loop takes byte 3 of
        // each pixel. The filler applies to files without an alpha channel.
        png_set_bgr(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        job->hasAlpha = type == PNG_COLOR_TYPE_RGB_ALPHA;
    }
    // Both calls belong after the last conversion request and before the pixels: the update fixes
    // the row layout that png_read_image will write.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const IntRect bounds{0, 0, int32_t(width), int32_t(height)};
    job->image = Bitmap_Create(&bounds, format, format == kPixelIndexed8 ? &palette : nullptr);
    if (job->image == nullptr) return kLibErrNoMemory;
    if (job->hasAlpha && wantMask) {
        job->mask = Bitmap_Create(&bounds, kPixelIndexed8, &Bitmap_GreyPalette);
        if (job->mask == nullptr) return kLibErrNoMemory;
        *transparency = TransparencyInfo{kTransparencyMask, 255, 0, 0, 0};
    }  // else the alpha stays in the pixels
    if (const LibErr err = Bitmap_BeginAccess(job->image, job->mask, nullptr, nullptr); err != kLibErrNone) return err;
    // Set only after the lock succeeded, so the caller unlocks exactly when there is a lock, even
    // if libpng jumps out below.
    job->accessed = true;
    const Bitmap* bm = job->image->bitmap;
    job->rows = static_cast<png_bytep*>(Mem_NewPtr(sizeof(png_bytep) * (height ? height : 1)));
    if (job->rows == nullptr) return kLibErrNoMemory;
    // The row pointers lead straight into the bitmap, so no copy follows; stepping by its rowBytes
    // allows for padding.
    for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = bm->baseAddress + int64_t(y) * bm->rowBytes;
    png_read_image(png, job->rows);
    // Reads up to the end chunk, so a file cut off after its last row still fails.
    png_read_end(png, nullptr);

    if (job->mask) {
        const Bitmap* mb = job->mask->bitmap;
        for (png_uint_32 y = 0; y < height; ++y)
            for (png_uint_32 x = 0; x < width; ++x)
                mb->baseAddress[int64_t(y) * mb->rowBytes + x] = bm->baseAddress[int64_t(y) * bm->rowBytes + 4 * x + 3];
    }
    png_uint_32 px, py;
    int unit;
    // Zero densities are ignored because `stretched` divides by them.
    if (png_get_pHYs(png, info, &px, &py, &unit) && px && py) {
        job->hasPhys = true;
        job->physX = px, job->physY = py, job->physUnit = unit;
    }
    png_int_32 ox, oy;
    if (png_get_oFFs(png, info, &ox, &oy, &unit)) {
        job->hasOffs = true;
        job->offX = ox, job->offY = oy, job->offUnit = unit;
    }
    return kLibErrNone;
}

// The stretch that makes pixels square or brings them to 72 dpi, held within 4095 a side.
void stretched(const Job& job, int64_t width, int64_t height, int64_t* newWidth, int64_t* newHeight) {
    double sx = 1, sy = 1;
    if (job.physUnit == PNG_RESOLUTION_UNKNOWN) {
        // Only the coarser axis grows: densities of 1 across and 2 down give r = 2, hence sx = 2
        // and sy = 1.
        const double r = double(job.physY) / job.physX;
        sx = std::max(r, 1.0);
        sy = std::max(1 / r, 1.0);
    } else if (job.physUnit == PNG_RESOLUTION_METER) {
        // 2835 pixels a metre is 72 dpi rounded to a whole number. The formula would give 1.000125
        // and turn a side of 4090 into 4091, so it counts as exactly 1.
        sx = job.physX == 2835 ? 1 : job.physX * 0.0254 / 72;
        sy = job.physY == 2835 ? 1 : job.physY * 0.0254 / 72;
    }
    const auto side = [](int64_t n, double s) {
        const double v = std::floor(double(n) * s + 0.5);
        return int64_t(std::clamp(v, 1.0, 4294967295.0));  // never 0 pixels
    };
    // A factor whose side would pass 4095 is lowered to fit, never below 1; a side already that
    // long is not stretched at all.
    const auto fit = [&](int64_t n, double f) -> int64_t {
        // Each side is held on its own, so proportions can change: 3000 by 1000 at a factor of 2
        // becomes 4095 by 2000.
        if (f == 1 || n >= kMaxStretched) return n;
        return std::min(side(n, f), kMaxStretched);
    };
    *newWidth = fit(width, sx);
    *newHeight = fit(height, sy);
}

}  // namespace

// Runs `decode`, then tears down in a fixed order whatever the result: libpng, the pixel lock, the
// row table. After that the bitmaps pass to the outs, so that outs.fail can dispose them, and only
// a successful image is rescaled and moved.
LibErr ImageRead_Png(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    Outs outs(imageOut, maskOut, transparencyOut, infoOut);
    Job* job = static_cast<Job*>(Mem_NewPtrClear(sizeof(Job)));
    if (job == nullptr) return outs.fail(kLibErrNoMemory);
    job->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngErrorExit, pngWarning, nullptr, pngMalloc,
                                        pngFree);
    job->info = job->png ? png_create_info_struct(job->png) : nullptr;
    LibErr err = job->info ? decode(job, stream, outs.wantsMask(), outs.transparency, outs.info) : kLibErrNoMemory;
    if (job->png) png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
    if (job->accessed) Bitmap_EndAccess(job->image, job->mask);
    Mem_DisposePtr(job->rows);
    outs.image() = job->image;
    if (outs.wantsMask()) outs.mask() = job->mask;
    else Bitmap_DisposeObject(job->mask);

    // Rescaling comes before the offset because it sets bounds starting at 0,0, which would wipe
    // out an earlier move.
    if (err == kLibErrNone && job->hasPhys) {
        const Bitmap* bm = job->image->bitmap;
        const int64_t w = bm->bounds.right - bm->bounds.left, h = bm->bounds.bottom - bm->bounds.top;
        int64_t nw, nh;
        stretched(*job, w, h, &nw, &nh);
        if (nw != w || nh != h) {
            const IntRect r{0, 0, int32_t(nw), int32_t(nh)};
            err = Bitmap_SetBounds(job->image, job->mask, &r);
        }
    }
    if (err == kLibErrNone && job->hasOffs) {
        int64_t x = 0, y = 0;
        if (job->offUnit == PNG_OFFSET_MICROMETER) {
            // 25400 micrometres are an inch, or 72 pixels: an offset of 12700 gives 36.
            x = int64_t(job->offX * 72.0 / 25400 + 0.5);
            y = int64_t(job->offY * 72.0 / 25400 + 0.5);
        } else if (job->offUnit == PNG_OFFSET_PIXEL) {
            x = job->offX, y = job->offY;
        }
        if (x || y) {
            IntRect r = job->image->bitmap->bounds;
            // Limits the shift, not the size, to the 16-bit plane in either direction.
            Geom_OffsetRect(&r, int32_t(std::clamp<int64_t>(x, -kMaxSide, kMaxSide)),
                            int32_t(std::clamp<int64_t>(y, -kMaxSide, kMaxSide)));
            err = Bitmap_SetBounds(job->image, job->mask, &r);
        }
    }
    Mem_DisposePtr(job);
    if (err != kLibErrNone) {
        const LibErr out = outs.fail(err);
        // outs.fail resets the transparency but not the info, where `decode` may already have put
        // a type and gamma.
        ImageRead_InitInfo(outs.info);
        return out;
    }
    return kLibErrNone;
}
