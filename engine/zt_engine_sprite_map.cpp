/*
 * Turns an image file into an OpenGL texture and binds it for drawing. Data runs from a path to a
 * 32-bit image, then to texel runs, then to the texture, and the steps share one texture name, its
 * size and the last load error. A failed file load leaves name and size at 0, which hasTexture
 * reports as nothing to draw with. Call setAsCurrent before asking hasTexture, because binding may
 * first reload a lost texture and change the answer.
 */
#include "engine/zt_engine_sprite_map.h"

#include <cstring>
#include <utility>

#include "engine/engine_gl.h"
#include "engine/qt_image.h"
#include "lib/core/real_to_int.h"

ZTEngineSpriteMap::ZTEngineSpriteMap(EngineGL* gl) : gl_(gl) {}

std::shared_ptr<ZTEngineSpriteMap> ZTEngineSpriteMap::newWithFile(const std::string& path, EngineGL* gl) {
    auto map = std::make_shared<ZTEngineSpriteMap>(gl);
    map->initWithFile(path);
    return map;
}

// Only the last dot cuts the name: "art/wall.old.png" gives the file name "wall.old.png" and the
// name "wall.old".
void ZTEngineSpriteMap::initWithFile(const std::string& path) {
    savedPath = path;
    const size_t slash = path.rfind('/');
    Filename = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = Filename.rfind('.');
    GivenName = dot == std::string::npos ? Filename : Filename.substr(0, dot);
    // A newly given file gets its own single reload attempt in setAsCurrent.
    triedReloadFlag = false;
    // Early failures return 0 without touching glTextureNumber, so the result has to be stored
    // here.
    glTextureNumber = textureFromFile(path);
}

bool ZTEngineSpriteMap::hasTexture() const {
    return glTextureNumber != 0 && glTextureNumber != kNoTexture && TextureSizeX > 0 && TextureSizeY > 0;
}

uint32_t ZTEngineSpriteMap::textureFromFile(const std::string& path) {
    TextureSizeX = TextureSizeY = 0;
    if (!gl_) {
        loadError_ = "no drawing context";
        return 0;
    }
    auto image = bufferFromFile(path);
    if (!image || !image->hasPixels() || image->bitDepth() != 32) return 0;
    TexelRuns texels = texelsOf(*image);
    image.reset();  // the pixels go before OpenGL makes its copy
    return textureFromTexels(std::move(texels));
}

std::shared_ptr<QTImage> ZTEngineSpriteMap::bufferFromFile(const std::string& path) {
    auto image = QTImage::imageWithName(path);
    if (!image) {
        loadError_ = "cannot read the image " + path;
        return nullptr;
    }
    if (!image->LoadImageData() || !image->CreateImageWithBitdepth(32)) {
        loadError_ = image->error();
        return nullptr;
    }
    // A failed draw still gives a buffer, zeroed: the texture shows nothing, and says why.
    loadError_ = image->imageLoaded() ? std::string() : "cannot decode " + path + ": " + image->error();
    return image;
}

// A refused image returns 0 and leaves the present texture and size alone. An accepted one does
// not change savedPath, so a later reload brings back the file's picture.
uint32_t ZTEngineSpriteMap::textureMake(const QTImage& image) {
    if (!gl_ || !image.hasPixels() || image.bitDepth() != 32) return 0;
    return textureFromTexels(texelsOf(image));
}

TexelRuns ZTEngineSpriteMap::texelsOf(const GBuffer& image) {
    return TexelRuns::ofArgbBytes(image.pixels(), truncToInt32(image.width()), truncToInt32(image.height()));
}

uint32_t ZTEngineSpriteMap::textureFromTexels(TexelRuns texels) {
    // Read before the move below, which may leave texels empty.
    const double width = texels.width(), height = texels.height();
    glTextureNumber = gl_ && !texels.empty() ? gl_->createTextureFromRuns(std::move(texels)) : 0;
    TextureSizeX = glTextureNumber ? width : 0;
    TextureSizeY = glTextureNumber ? height : 0;
    return glTextureNumber;
}

void ZTEngineSpriteMap::reload() { glTextureNumber = textureFromFile(savedPath); }

// The size stays as it was; the zero name alone makes hasTexture false.
void ZTEngineSpriteMap::releaseTexture() {
    if (gl_ && glTextureNumber != 0 && glTextureNumber != kNoTexture) gl_->deleteTexture(glTextureNumber);
    glTextureNumber = 0;
}

void ZTEngineSpriteMap::setAsCurrent() {
    if (!gl_) return;
    bool present = gl_->isTexture(glTextureNumber);
    if (!present && !triedReloadFlag) {
        reload();
        // Set even when the reload failed, so an unreadable file is not tried again on every draw.
        triedReloadFlag = true;
        present = gl_->isTexture(glTextureNumber);
    }
    // A name the context does not know is never bound: binding would make an empty texture.
    gl_->bindTexture(present ? glTextureNumber : 0);
}

void ZTEngineSpriteMap::SetAlphaMaskSourceColor(void* pixels, size_t count, int depth) {
    auto* bytes = static_cast<uint8_t*>(pixels);
    if (depth == 32) {
        for (size_t i = 0; i < count; ++i) {
            uint32_t p;
            std::memcpy(&p, bytes + i * 4, 4);
            // The match ignores the top byte: 0xFFFF00FF becomes 0x00303040, with alpha 0, while
            // 0x00123456 becomes 0xFF123456.
            p = (p & 0xFFFFFF) == 0xFF00FF ? 0x303040 : (p | 0xFF000000u);
            std::memcpy(bytes + i * 4, &p, 4);
        }
    } else if (depth == 16) {
        for (size_t i = 0; i < count; ++i) {
            uint16_t p;
            std::memcpy(&p, bytes + i * 2, 2);
            p = (p & 0x7FFF) == 0x03E0 ? uint16_t{0x0C63} : static_cast<uint16_t>(p | 0x8000);
            std::memcpy(bytes + i * 2, &p, 2);
        }
    }
}
