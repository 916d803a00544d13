/*
 * Holds pictures as float pixels whose colour is already multiplied by alpha, and saves them as
 * PNG. Shapes gather their coverage in a Mask, which is then painted onto or erased from a Canvas;
 * blending, filling and erasing work directly on the multiplied form. Reading a pixel or
 * converting to bytes divides the alpha out again, so callers deal only in plain colours. Reads
 * and writes outside a raster are ignored, so drawing code may run over the edges.
 */
#include "data/canvas.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace resgen {

Rgba withAlpha(Rgba c, float a) {
    c.a = a;
    return c;
}

Rgba mix(Rgba a, Rgba b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

Mask::Mask(int width, int height)
    : w_(std::max(width, 0)), h_(std::max(height, 0)),
      cov_(static_cast<size_t>(w_) * static_cast<size_t>(h_), 0.0f) {}

float Mask::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0.0f;
    return cov_[static_cast<size_t>(y) * w_ + x];
}

void Mask::raise(int x, int y, float coverage) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    float& c = cov_[static_cast<size_t>(y) * w_ + x];
    c = std::max(c, std::min(coverage, 1.0f));
}

void Mask::add(int x, int y, float coverage) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    float& c = cov_[static_cast<size_t>(y) * w_ + x];
    c = std::min(c + coverage, 1.0f);
}

void Mask::clear() { std::fill(cov_.begin(), cov_.end(), 0.0f); }

Canvas::Canvas(int width, int height)
    : w_(std::max(width, 0)), h_(std::max(height, 0)),
      px_(static_cast<size_t>(w_) * static_cast<size_t>(h_) * 4, 0.0f) {}

Rgba Canvas::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return {};
    const float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
    // A clear pixel has no colour to recover, and the division below would be by zero.
    if (p[3] <= 0.0f) return {};
    return {p[0] / p[3], p[1] / p[3], p[2] / p[3], p[3]};
}

// Lays c over what is there. White at coverage 0.5 on a clear pixel stores 0.5 in all four
// channels; a second pass brings them to 0.75.
void Canvas::blend(int x, int y, Rgba c, float coverage) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    const float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
    if (a <= 0.0f) return;
    float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
    const float keep = 1.0f - a;
    p[0] = c.r * a + p[0] * keep;
    p[1] = c.g * a + p[1] * keep;
    p[2] = c.b * a + p[2] * keep;
    p[3] = a + p[3] * keep;
}

// Lays c behind what is there, filling only the alpha still free: over alpha 0.75, a half-covering
// colour adds 0.5 × 0.25 and gives 0.875. An opaque pixel does not change.
void Canvas::blendUnder(int x, int y, Rgba c, float coverage) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    const float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
    if (a <= 0.0f) return;
    float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
    const float room = 1.0f - p[3];
    p[0] += c.r * a * room;
    p[1] += c.g * a * room;
    p[2] += c.b * a * room;
    p[3] += a * room;
}

// Mask and canvas share their top left corner; where sizes differ, only the common part is
// painted.
void Canvas::paint(const Mask& mask, Rgba colour) {
    const int w = std::min(w_, mask.width()), h = std::min(h_, mask.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float m = mask.at(x, y);
            if (m > 0.0f) blend(x, y, colour, m);
        }
}

// Replaces the old pixels instead of blending, so a transparent colour clears the canvas.
void Canvas::fill(Rgba c) {
    for (size_t i = 0; i < px_.size(); i += 4) {
        px_[i] = c.r * c.a;
        px_[i + 1] = c.g * c.a;
        px_[i + 2] = c.b * c.a;
        px_[i + 3] = c.a;
    }
}

void Canvas::blit(const Canvas& src, int dx, int dy) {
    for (int y = 0; y < src.h_; ++y)
        for (int x = 0; x < src.w_; ++x) {
            // pixel() gives the plain colour that blend() expects; passing stored values would
            // multiply by alpha twice.
            const Rgba c = src.pixel(x, y);
            if (c.a > 0.0f) blend(x + dx, y + dy, c, 1.0f);
        }
}

void Canvas::erase(const Mask& mask) {
    const int w = std::min(w_, mask.width()), h = std::min(h_, mask.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float keep = 1.0f - mask.at(x, y);
            float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
            // Scaling colour and alpha alike thins the pixel without shifting its hue.
            for (int k = 0; k < 4; ++k) p[k] *= keep;
        }
}

std::vector<uint8_t> Canvas::rgba8() const {
    std::vector<uint8_t> out(static_cast<size_t>(w_) * h_ * 4);
    auto byte = [](float v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    for (size_t i = 0; i < px_.size(); i += 4) {
        const float a = px_[i + 3];
        if (a <= 0.0f) continue;  // fully transparent pixels stay all zero
        out[i] = byte(px_[i] / a);
        out[i + 1] = byte(px_[i + 1] / a);
        out[i + 2] = byte(px_[i + 2] / a);
        out[i + 3] = byte(a);
    }
    return out;
}

namespace {
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

// Writes to a ".part" file beside the target and renames it at the end, so a failed write leaves
// any earlier image at path in place.
bool writePng(const Canvas& canvas, const std::string& path) {
    if (canvas.width() <= 0 || canvas.height() <= 0) return false;
    const std::string temp = path + ".part";
    std::unique_ptr<FILE, FileCloser> file(std::fopen(temp.c_str(), "wb"));
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Both buffers are built before setjmp, so a jump back from libpng skips no destructor of
    // theirs.
    const std::vector<uint8_t> pixels = canvas.rgba8();
    std::vector<png_bytep> rows(static_cast<size_t>(canvas.height()));
    for (int y = 0; y < canvas.height(); ++y)
        rows[y] = const_cast<png_bytep>(&pixels[static_cast<size_t>(y) * canvas.width() * 4]);
    // libpng reports errors by jumping back to here, with a nonzero result.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, canvas.width(), canvas.height(), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Flushing brings out late write errors, such as a full disk, while the target is still
    // untouched; the file is then closed before the rename.
    if (std::fflush(file.get()) != 0) return false;
    file.reset();
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

}  // namespace resgen
