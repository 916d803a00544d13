#pragma once
// One decode through the library's entry, with what it gave back and ways to read its pixels.
#include <cstdint>
#include <vector>

#include "lib/graphics/image_read.h"
#include "tests/graphics/pixels.h"

namespace gfxtest {

struct Decoded {
    LibErr err = 0;
    GraphicsObject* image = nullptr;
    GraphicsObject* mask = nullptr;
    TransparencyInfo transparency{};
    ImageInfo info{};
    Decoded() = default;
    Decoded(Decoded&& other) noexcept
        : err(other.err), image(other.image), mask(other.mask), transparency(other.transparency), info(other.info) {
        other.image = other.mask = nullptr;
    }
    Decoded& operator=(Decoded&&) = delete;
    ~Decoded() {
        ImageRead_Dispose(image);
        ImageRead_Dispose(mask);
    }
    uint32_t index(int x, int y) const { return Image(image, false).get(x, y); }  // the raw pixel value
    uint32_t maskAt(int x, int y) const { return Image(mask, false).get(x, y); }
    // Pixel (x, y) from the top-left as {alpha, red, green, blue}; indexed through the palette.
    ArgbColor at(int x, int y) const {
        const uint32_t v = index(x, y);
        const Bitmap* bm = image->bitmap;
        if (bm->bytesPerPixel == 1) return bm->palette.entries[v];
        uint8_t ch[4];
        for (int k = 0; k < 4; ++k)
            ch[k] = uint8_t((((v >> bm->channelShifts[k]) & bm->channelMasks[k]) * bm->multipliers[k]) >> 8);
        return ArgbColor{bm->channelBits[0] ? ch[0] : uint8_t(255), ch[1], ch[2], ch[3]};
    }
    uint32_t rgb(int x, int y) const {  // 0xRRGGBB
        const ArgbColor c = at(x, y);
        return uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
    }
    int width() const { return image->bitmap->bounds.right - image->bitmap->bounds.left; }
    int height() const { return image->bitmap->bounds.bottom - image->bitmap->bounds.top; }
};

// Decoded with a mask out and a transparency out only when asked for.
inline Decoded decode(const std::vector<uint8_t>& bytes, bool wantMask = true, bool wantTransparency = true) {
    Decoded d;
    MemHandle h = Mem_NewHandleFromBytes(bytes.data(), bytes.size());
    d.err = ImageRead_Decode(h, &d.image, wantMask ? &d.mask : nullptr, wantTransparency ? &d.transparency : nullptr,
                             &d.info);
    Mem_DisposeHandle(h);
    return d;
}

}  // namespace gfxtest
