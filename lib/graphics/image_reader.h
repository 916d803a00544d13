#pragma once
// What every image reader shares: the outs cleared on entry and emptied on failure, and
// little-endian reads through the memory cursor.
#include <cstdint>

#include "lib/graphics/graphics_errors.h"
#include "lib/graphics/image_read.h"

namespace image_reader {

class Outs {
public:
    Outs(GraphicsObject** image, GraphicsObject** mask, TransparencyInfo* transparency, ImageInfo* info)
        : image_(image), mask_(mask) {
        *image_ = nullptr;
        if (mask_) *mask_ = nullptr;
        ImageRead_InitTransparency(transparency ? transparency : &scratchTransparency_);
        ImageRead_InitInfo(info ? info : &scratchInfo_);
        this->transparency = transparency ? transparency : &scratchTransparency_;
        this->info = info ? info : &scratchInfo_;
    }
    // Disposes what was made and clears the outs; returns `err`.
    LibErr fail(LibErr err) {
        Bitmap_DisposeObject(*image_);
        *image_ = nullptr;
        if (mask_) {
            Bitmap_DisposeObject(*mask_);
            *mask_ = nullptr;
        }
        ImageRead_InitTransparency(transparency);
        return err;
    }
    GraphicsObject*& image() { return *image_; }
    bool wantsMask() const { return mask_ != nullptr; }
    GraphicsObject*& mask() { return *mask_; }
    TransparencyInfo* transparency;
    ImageInfo* info;

private:
    GraphicsObject** image_;
    GraphicsObject** mask_;
    TransparencyInfo scratchTransparency_;
    ImageInfo scratchInfo_;
};

inline uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

inline uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
inline uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}
inline LibErr readBe16(MemoryStream* s, uint32_t* v) {
    uint8_t b[2];
    const LibErr err = MemoryStream_Read(s, b, 2);
    *v = err == kLibErrNone ? be16(b) : 0;
    return err;
}
inline LibErr readBe32(MemoryStream* s, uint32_t* v) {
    uint8_t b[4];
    const LibErr err = MemoryStream_Read(s, b, 4);
    *v = err == kLibErrNone ? be32(b) : 0;
    return err;
}
inline uint8_t widen5(uint32_t c) {
    return uint8_t(c * 8 + c / 4);
}

inline LibErr read8(MemoryStream* s, uint8_t* v) {
    return MemoryStream_Read(s, v, 1);
}
inline LibErr read16(MemoryStream* s, uint32_t* v) {
    uint8_t b[2];
    const LibErr err = MemoryStream_Read(s, b, 2);
    *v = err == kLibErrNone ? le16(b) : 0;
    return err;
}
// Moves the cursor on by n bytes, or refuses (-7302) when they are not there.
inline LibErr skip(MemoryStream* s, uint64_t n) {
    if (s->position > s->size || n > s->size - s->position) return kGfxErrBadImage;
    s->position += uint32_t(n);
    return kLibErrNone;
}
inline LibErr seek(MemoryStream* s, uint64_t to) {
    if (to > s->size) return kGfxErrBadImage;
    s->position = uint32_t(to);
    return kLibErrNone;
}

// Bitmap_Create refuses sides beyond the 16-bit plane.
constexpr int64_t kMaxSide = 32767;

// Pixels locked for the rows and unlocked on every path.
class Access {
public:
    Access(GraphicsObject* image, GraphicsObject* mask) : image_(image), mask_(mask) {
        err = Bitmap_BeginAccess(image_, mask_, nullptr, nullptr);
    }
    ~Access() {
        if (err == kLibErrNone) Bitmap_EndAccess(image_, mask_);
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    LibErr err;

private:
    GraphicsObject* image_;
    GraphicsObject* mask_;
};

}  // namespace image_reader
