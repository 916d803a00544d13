/*
 * Scales 4-byte-per-pixel images by area averaging and manages the memory of the buffers they land
 * in. copyTo and drawRgbaScaled check their arguments, then both call resample, differing only in
 * the channel order of the source; the output order is fixed as alpha, red, green, blue. resample
 * asks spans for the weights of each axis and builds the target one row at a time.
 * CreateImageBuffer has to succeed before a buffer can be a source or a target.
 */
#include "engine/gbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/core/real_to_int.h"

namespace {

// Where red, green, blue and alpha sit in a 4-byte source pixel.
struct ChannelOrder {
    int r, g, b, a;
};
constexpr ChannelOrder kRgba{0, 1, 2, 3};
constexpr ChannelOrder kArgb{1, 2, 3, 0};

// The source pixels one target pixel covers along an axis, with the share of each.
struct Span {
    // weights[k] belongs to source pixel first + k.
    uint32_t first = 0;
    std::vector<double> weights;
};

// Target pixel i covers the source interval [i s, (i + 1) s) with s = source / target; each
// source pixel counts with the part of it inside the interval, so the weights sum to 1.
std::vector<Span> spans(uint32_t source, uint32_t target) {
    // Both sizes must be nonzero. From 3 to 2 pixels s is 1.5: target 0 covers [0, 1.5) with
    // weights 2/3 and 1/3, target 1 starts at source pixel 1 with 1/3 and 2/3.
    std::vector<Span> out(target);
    const double s = static_cast<double>(source) / target;
    for (uint32_t i = 0; i < target; ++i) {
        const double from = i * s, to = (i + 1) * s;
        // The caps keep indices inside the source even if rounding carries an interval past its
        // end.
        const uint32_t first = std::min(truncToUInt32(std::floor(from)), source - 1);
        const uint32_t last = std::min(truncToUInt32(std::ceil(to)), source);
        Span& span = out[i];
        span.first = first;
        for (uint32_t j = first; j < std::max(last, first + 1); ++j) {
            const double overlap = std::min<double>(j + 1, to) - std::max<double>(j, from);
            span.weights.push_back(std::max(overlap, 0.0) / s);
        }
    }
    return out;
}

uint8_t toByte(double v) {
    // Adding 0.5 before truncating rounds to nearest, so 127.5 gives 128; the clamp absorbs sums
    // slightly out of range.
    return static_cast<uint8_t>(std::clamp(truncToInt32(v + 0.5), 0, 255));
}

void resample(const uint8_t* src, uint32_t sw, uint32_t sh, ChannelOrder order, uint8_t* argb, uint32_t dw,
              uint32_t dh) {
    // Equal sizes only reorder bytes, so no colour is lost to rounding.
    if (sw == dw && sh == dh) {
        for (size_t i = 0, n = static_cast<size_t>(sw) * sh; i < n; ++i) {
            const uint8_t* p = src + i * 4;
            uint8_t* q = argb + i * 4;
            q[0] = p[order.a];
            q[1] = p[order.r];
            q[2] = p[order.g];
            q[3] = p[order.b];
        }
        return;
    }
    const std::vector<Span> columns = spans(sw, dw), rows = spans(sh, dh);
    // Per target pixel of one row: alpha-weighted red, green, blue, plain colour sums (for a
    // fully transparent area) and alpha.
    std::vector<double> acc(static_cast<size_t>(dw) * 7);
    for (uint32_t y = 0; y < dh; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0);
        const Span& row = rows[y];
        for (size_t k = 0; k < row.weights.size(); ++k) {
            const uint8_t* line = src + static_cast<size_t>(row.first + k) * sw * 4;
            for (uint32_t x = 0; x < dw; ++x) {
                const Span& col = columns[x];
                double* a = &acc[static_cast<size_t>(x) * 7];
                for (size_t m = 0; m < col.weights.size(); ++m) {
                    const uint8_t* p = line + static_cast<size_t>(col.first + m) * 4;
                    // Each axis's weights sum to 1, so these products do too, and a[6] stays the
                    // average alpha from 0 to 1.
                    const double w = row.weights[k] * col.weights[m];
                    const double alpha = p[order.a] / 255.0;
                    a[0] += w * alpha * p[order.r];
                    a[1] += w * alpha * p[order.g];
                    a[2] += w * alpha * p[order.b];
                    a[3] += w * p[order.r];
                    a[4] += w * p[order.g];
                    a[5] += w * p[order.b];
                    a[6] += w * alpha;
                }
            }
        }
        uint8_t* out = argb + static_cast<size_t>(y) * dw * 4;
        for (uint32_t x = 0; x < dw; ++x) {
            const double* a = &acc[static_cast<size_t>(x) * 7];
            const double alpha = a[6];
            uint8_t* q = out + static_cast<size_t>(x) * 4;
            q[0] = toByte(alpha * 255.0);
            // Dividing by alpha undoes the weighting: half opaque red and half transparent blue
            // gives a[0] = 127.5 and alpha 0.5, hence red 255 and blue 0. At alpha 0 the division
            // is impossible, so the plain averages serve.
            if (alpha > 0) {
                q[1] = toByte(a[0] / alpha);
                q[2] = toByte(a[1] / alpha);
                q[3] = toByte(a[2] / alpha);
            } else {
                q[1] = toByte(a[3]);
                q[2] = toByte(a[4]);
                q[3] = toByte(a[5]);
            }
        }
    }
}

}  // namespace

std::shared_ptr<GBuffer> GBuffer::Create(float width, float height, uint8_t depth) {
    auto buffer = std::make_shared<GBuffer>();
    if (!buffer->CreateImageBuffer(width, height, depth)) return nullptr;
    return buffer;
}

bool GBuffer::CreateImageBuffer(float width, float height, uint8_t depth) {
    // Releasing first means a refused request leaves the buffer empty, with sides and depth 0.
    releaseBuffer();
    const uint32_t w = truncToUInt32(width), h = truncToUInt32(height);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
    // Any depth but 16 makes a 32-bit buffer, memory and pixel layout alike.
    const uint32_t d = depth == 16 ? 16 : 32;
    // The largest buffer takes 4 * 16384 * 16384 = 1073741824 bytes, which still fits the 32 bits
    // of memorySize.
    pixels_.assign(static_cast<size_t>(d / 8) * w * h, 0);
    bufferWidth_ = static_cast<float>(w);
    bufferHeight_ = static_cast<float>(h);
    bufferBitDepth_ = d;
    return true;
}

void GBuffer::releaseBuffer() {
    pixels_.clear();
    pixels_.shrink_to_fit();
    bufferWidth_ = bufferHeight_ = 0;
    bufferBitDepth_ = 0;
}

void GBuffer::zeroPixels() { std::fill(pixels_.begin(), pixels_.end(), uint8_t{0}); }

void GBuffer::copyTo(GBuffer& other) const {
    // On a mismatch the target keeps its pixels; otherwise they are replaced, not blended.
    if (!hasPixels() || !other.hasPixels() || bufferBitDepth_ != 32 || other.bufferBitDepth_ != 32) return;
    resample(pixels(), truncToUInt32(bufferWidth_), truncToUInt32(bufferHeight_), kArgb, other.pixels(),
             truncToUInt32(other.bufferWidth_), truncToUInt32(other.bufferHeight_));
}

void drawRgbaScaled(const uint8_t* rgba, uint32_t width, uint32_t height, GBuffer& target) {
    // Zero sides must stop here, since spans divides by the target size and subtracts 1 from the
    // source size.
    if (!target.hasPixels() || target.bitDepth() != 32 || width == 0 || height == 0) return;
    resample(rgba, width, height, kRgba, target.pixels(), truncToUInt32(target.width()),
             truncToUInt32(target.height()));
}
