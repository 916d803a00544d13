#pragma once
// Bitmaps for the graphics tests: made, filled, read back and disposed without ceremony.
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/graphics/bitmap.h"
#include "lib/graphics/pixel_buffer.h"

namespace gfxtest {

// An owned bitmap; pixels are read and written through a lock of their own.
class Image {
public:
    Image(int w, int h, PixelFormatCode format, const Palette* palette = nullptr, int left = 0, int top = 0) {
        const IntRect r{left, top, left + w, top + h};
        obj_ = Bitmap_Create(&r, format, palette);
    }
    // Takes `object` over, or only looks at it when `owned` is false.
    explicit Image(GraphicsObject* object, bool owned = true) : obj_(object), owned_(owned) {}
    ~Image() {
        if (owned_) Bitmap_DisposeObject(obj_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    GraphicsObject* obj() const { return obj_; }
    Bitmap* bm() const { return obj_->bitmap; }
    int width() const { return bm()->bounds.right - bm()->bounds.left; }
    int height() const { return bm()->bounds.bottom - bm()->bounds.top; }
    int bpp() const { return bm()->bytesPerPixel; }

    uint32_t get(int x, int y) const {
        Lock lock(obj_);
        const uint8_t* p = bm()->baseAddress + int64_t(y) * bm()->rowBytes + int64_t(x) * bpp();
        uint32_t v = 0;
        for (int k = 0; k < bpp(); ++k) v |= uint32_t(p[k]) << (8 * k);
        return v;
    }
    void set(int x, int y, uint32_t v) {
        Lock lock(obj_);
        uint8_t* p = bm()->baseAddress + int64_t(y) * bm()->rowBytes + int64_t(x) * bpp();
        for (int k = 0; k < bpp(); ++k) p[k] = uint8_t(v >> (8 * k));
    }
    void fill(uint32_t v) {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) set(x, y, v);
    }
    // Every pixel value, row by row.
    std::vector<uint32_t> pixels() const {
        std::vector<uint32_t> out;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) out.push_back(get(x, y));
        return out;
    }

private:
    struct Lock {
        explicit Lock(GraphicsObject* o) : o(o) { Bitmap_LockPixels(o, nullptr, nullptr); }
        ~Lock() { Bitmap_UnlockPixels(o, nullptr); }
        GraphicsObject* o;
    };
    GraphicsObject* obj_;
    bool owned_ = true;
};

// The value a direct pixel has for an 8-bit colour, stored as the row writers store it.
inline uint32_t packRgb(const Bitmap* bm, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* bits = bm->channelBits;
    const uint8_t* sh = bm->channelShifts;
    auto part = [&](uint8_t v, int c) { return bits[c] == 0 ? 0u : uint32_t(v >> (8 - bits[c])) << sh[c]; };
    return part(a, kChanAlpha) | part(r, kChanRed) | part(g, kChanGreen) | part(b, kChanBlue);
}

}  // namespace gfxtest
