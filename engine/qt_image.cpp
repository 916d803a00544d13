/*
 * Turns an image file into a power-of-two pixel buffer in two steps. SetImageWithName resets the
 * object, reads the whole file and probes its header for format and size; CreateImageWithBitdepth
 * then derives the buffer's sides from that size, decodes the held bytes and scales the picture
 * in. The first has to succeed before the second, since sizes still at zero give a buffer of 1 by
 * 1. File bytes and pixels are released separately.
 */
#include "engine/qt_image.h"

#include <cstring>

#include "lib/core/real_to_int.h"
#include "platform/file_io.h"

// Doubling stops at the last side that still fits: 300 gives 256, 3000 is held at 1024, and 0
// gives 1.
uint32_t textureSideFor(uint32_t imageSide) {
    uint32_t side = 1;
    while (side < 1024 && side * 2 <= imageSide) side *= 2;
    return side;
}

QTImage::~QTImage() { Reset(); }

std::shared_ptr<QTImage> QTImage::imageWithName(const std::string& path) {
    auto image = std::make_shared<QTImage>();
    if (!image->SetImageWithName(path)) return nullptr;
    return image;
}

bool QTImage::SetImageWithName(const std::string& path) {
    Reset();
    path_ = path;
    return SetImageInfo();
}

bool QTImage::SetImageInfo() {
    imageType_ = platform::ImageFormat::Unknown;
    imageWidth_ = imageHeight_ = 0;
    imageBitDepth_ = 0;
    // The header probe and the later decode share one read of the file.
    if (!LoadImageData()) return false;
    platform::ImageInfo info;
    if (!platform::probeImage(imageData_.data(), imageData_.size(), info, error_)) return false;
    imageType_ = info.format;
    imageWidth_ = static_cast<float>(info.width);
    imageHeight_ = static_cast<float>(info.height);
    imageBitDepth_ = info.bitsPerPixel;
    return true;
}

bool QTImage::LoadImageData() {
    if (dataLoaded_) return true;
    auto bytes = platform::readWholeFile(path_, platform::kMaxImageFileBytes);
    if (!bytes) {
        error_ = "cannot read " + path_;
        return false;
    }
    imageData_ = std::move(*bytes);
    dataLoaded_ = true;
    return true;
}

bool QTImage::CreateImageWithBitdepth(uint8_t depth) {
    const float w = static_cast<float>(textureSideFor(truncToUInt32(imageWidth_)));
    const float h = static_cast<float>(textureSideFor(truncToUInt32(imageHeight_)));
    const uint32_t d = depth == 16 ? 16 : 32;
    // A buffer that already has these sides and this depth is drawn over again; otherwise it is
    // released before the new one is made.
    if (!hasPixels() || width() != w || height() != h || bitDepth() != d) {
        ReleaseImageBuffer();
        if (!CreateImageBuffer(w, h, depth)) return false;
    }
    // Returns at once while the probe's bytes are still held; after ReleaseImageData it reads
    // path_ from disk again.
    if (!LoadImageData()) return false;
    imageLoaded_ = drawInto();
    ReleaseImageData();
    return true;
}

bool QTImage::drawInto() {
    zeroPixels();  // a failed draw leaves nothing of an earlier one behind
    platform::DecodedImage decoded;
    if (!platform::decodeImage(imageData_, decoded, error_)) return false;
    if (bitDepth() == 32) {
        drawRgbaScaled(decoded.pixels.data(), decoded.width, decoded.height, *this);
        return true;
    }
    // 16 bits: drawn at full depth first, then each pixel packed as 1-5-5-5.
    GBuffer full;
    if (!full.CreateImageBuffer(width(), height(), 32)) return false;
    drawRgbaScaled(decoded.pixels.data(), decoded.width, decoded.height, full);
    const uint8_t* p = full.pixels();
    uint8_t* q = pixels();
    for (size_t i = 0, n = memorySize() / 2; i < n; ++i, p += 4, q += 2) {
        // Alpha shrinks to one bit, set from 128 up, and each colour keeps its top five bits: the
        // bytes 255, 255, 0, 0 pack to 0x8000 | 31 << 10 = 0xFC00.
        const uint16_t v = static_cast<uint16_t>((p[0] >= 128 ? 0x8000 : 0) | (p[1] >> 3) << 10 |
                                                 (p[2] >> 3) << 5 | (p[3] >> 3));
        std::memcpy(q, &v, 2);
    }
    return true;
}

void QTImage::ReleaseImageBuffer() {
    if (hasPixels()) releaseBuffer();
    imageLoaded_ = false;
}

void QTImage::ReleaseImageData() {
    imageData_.clear();
    // Clearing alone would keep the vector's capacity, the size of the whole file.
    imageData_.shrink_to_fit();
    dataLoaded_ = false;
}

void QTImage::Reset() {
    ReleaseImageBuffer();
    ReleaseImageData();
}
