#pragma once
// QTImage: a GBuffer that reads an image file (PNG or JPEG, the format found by content, not
// by file name) and draws it, scaled, into its buffer. It lives for one load: the pixels are
// uploaded and the image is dropped.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gbuffer.h"
#include "platform/image_decode.h"

// The texture side for an image side: the largest power of two not above it (at least 1), at
// most 1024.
uint32_t textureSideFor(uint32_t imageSide);

class QTImage : public GBuffer {
public:
    QTImage() = default;
    ~QTImage() override;

    // An image that knows its file, format and size; none when the file is missing or holds
    // no supported image.
    static std::shared_ptr<QTImage> imageWithName(const std::string& path);

    bool SetImageWithName(const std::string& path);  // Reset, then the file's format and size
    bool SetImageInfo();                             // reads the header of the file
    bool LoadImageData();                            // the whole file, into memory
    // Makes the buffer (power-of-two sides, at most 1024) of that depth and draws the image
    // into it, stretched or squeezed to fill it. True once the buffer exists, also when the
    // drawing failed: the buffer then stays zeroed and imageLoaded() tells.
    bool CreateImageWithBitdepth(uint8_t depth);
    void ReleaseImageBuffer();
    void ReleaseImageData();
    void Reset();  // both

    platform::ImageFormat imageType() const { return imageType_; }
    float imageWidth() const { return imageWidth_; }
    float imageHeight() const { return imageHeight_; }
    uint32_t imageBitDepth() const { return imageBitDepth_; }
    bool imageLoaded() const { return imageLoaded_; }     // the last draw into the buffer succeeded
    const std::string& error() const { return error_; }  // why the last step failed

private:
    bool drawInto();

    std::string path_;
    platform::ImageFormat imageType_ = platform::ImageFormat::Unknown;
    float imageWidth_ = 0, imageHeight_ = 0;
    uint32_t imageBitDepth_ = 0;
    bool imageLoaded_ = false;
    bool dataLoaded_ = false;
    std::vector<uint8_t> imageData_;
    std::string error_;
};
