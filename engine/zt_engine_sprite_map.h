#pragma once
// A texture atlas: one image file loaded into an OpenGL texture whose sides are powers of two
// of at most 1024 (the image is scaled to fill it). Sprite types cut their rectangles from it;
// the engine's table owns the atlases. A texture lost with its context (a display switch) is
// loaded again from the saved path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/texel_runs.h"

class EngineGL;
class GBuffer;
class QTImage;

class ZTEngineSpriteMap {
public:
    static constexpr uint32_t kNoTexture = 0xFFFFFFFF;  // an atlas that never loaded a file

    // Creation: the empty atlas ("No Filename", "New SpriteMap"), or one loaded from a file.
    // Without drawing calls (a headless engine) nothing is read and the texture stays 0.
    explicit ZTEngineSpriteMap(EngineGL* gl = nullptr);
    static std::shared_ptr<ZTEngineSpriteMap> newWithFile(const std::string& path, EngineGL* gl);
    // Remembers the path, takes its last component as the file name and that without its
    // extension as the name, and loads the texture.
    void initWithFile(const std::string& path);

    // Names and sizes.
    void setName(const std::string& name) { GivenName = name; }
    const std::string& getName() const { return GivenName; }
    const std::string& getFilename() const { return Filename; }
    const std::string& getSavedPath() const { return savedPath; }
    double getTextureSizeX() const { return TextureSizeX; }
    double getTextureSizeY() const { return TextureSizeY; }
    uint32_t textureNumber() const { return glTextureNumber; }
    // A texture to draw with: loaded, of a size to divide by.
    bool hasTexture() const;
    // Why the last load failed, or drew only zeros; empty after a clean load.
    const std::string& getLoadError() const { return loadError_; }

    // Loading.
    uint32_t textureFromFile(const std::string& path);  // the new texture name; 0 on failure
    std::shared_ptr<QTImage> bufferFromFile(const std::string& path);  // the 32-bit pixels, or none
    uint32_t textureMake(const QTImage& image);          // uploads the image's buffer
    void reload();                                       // from the saved path
    // Deletes the texture from the current context (before a display switch and at exit).
    void releaseTexture();

    // Binds the texture for drawing; a texture the current context does not have is loaded
    // again first, once in the atlas's life.
    void setAsCurrent();

    // A colour-key pass over n pixels in host byte order: magenta becomes a dark grey, every
    // other pixel opaque. Depths other than 16 and 32 are left alone.
    static void SetAlphaMaskSourceColor(void* pixels, size_t count, int depth);

private:
    static TexelRuns texelsOf(const GBuffer& image);  // a 32-bit buffer's pixels as texel values
    uint32_t textureFromTexels(TexelRuns texels);     // uploads them; sets the name and size

    EngineGL* gl_;
    uint32_t glTextureNumber = kNoTexture;
    double TextureSizeX = 0, TextureSizeY = 0;
    std::string Filename = "No Filename";
    std::string savedPath;
    std::string GivenName = "New SpriteMap";
    bool triedReloadFlag = false;
    std::string loadError_;
};
