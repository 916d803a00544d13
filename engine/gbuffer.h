#pragma once
// GBuffer: a pixel buffer of 16 or 32 bits per pixel, rows packed without gaps, top row
// first. A 32-bit pixel holds the bytes alpha, red, green, blue in that order; a 16-bit pixel
// is 1-5-5-5 with the top bit as alpha. A new buffer is all zeros.
#include <cstdint>
#include <memory>
#include <vector>

class GBuffer {
public:
    // Sides beyond this are refused: far above any texture, small enough that sizes stay in range.
    static constexpr uint32_t kMaxSide = 16384;

    GBuffer() = default;
    virtual ~GBuffer() = default;
    GBuffer(const GBuffer&) = delete;
    GBuffer& operator=(const GBuffer&) = delete;

    // A new buffer of that size (sides truncated to whole pixels) and depth (16, else 32);
    // none when it cannot be made. The caller shares it.
    static std::shared_ptr<GBuffer> Create(float width, float height, uint8_t depth);
    // Replaces the pixels with a zeroed buffer; false (and no buffer) for an empty or
    // oversized request.
    bool CreateImageBuffer(float width, float height, uint8_t depth);
    // Draws this 32-bit buffer, scaled to fill it, into another 32-bit buffer.
    void copyTo(GBuffer& other) const;

    float width() const { return bufferWidth_; }
    float height() const { return bufferHeight_; }
    uint32_t bitDepth() const { return bufferBitDepth_; }
    uint32_t memorySize() const { return static_cast<uint32_t>(pixels_.size()); }
    bool hasPixels() const { return !pixels_.empty(); }
    const uint8_t* pixels() const { return pixels_.data(); }
    uint8_t* pixels() { return pixels_.data(); }
    void zeroPixels();

protected:
    void releaseBuffer();

private:
    float bufferWidth_ = 0, bufferHeight_ = 0;
    uint32_t bufferBitDepth_ = 0;
    std::vector<uint8_t> pixels_;
};

// Scales RGBA8 pixels (red, green, blue, alpha; rows packed, top first) to fill a 32-bit
// buffer, each axis on its own, averaging the area each target pixel covers with the colours
// weighted by their alpha. Equal sizes copy exactly.
void drawRgbaScaled(const uint8_t* rgba, uint32_t width, uint32_t height, GBuffer& target);
