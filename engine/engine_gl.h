#pragma once
// The OpenGL operations the engine draws with: immediate mode, 2-D. The real one issues them on
// whatever context is current; tests put a recorder in its place, so the drawing code can be
// checked with no display at all.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/texel_runs.h"

// What the texels of a rectangle of a texture are: all fully transparent, all fully opaque, or
// neither (also whenever it is not known).
enum class TexelCover { transparent, opaque, mixed };

// One corner of a quad: engine coordinates and texture coordinates.
struct EngineVertex {
    double x = 0, y = 0;
    double u = 0, v = 0;
};

class EngineGL {
public:
    virtual ~EngineGL() = default;

    // Context state.
    // The engine's 2-D state: unpack alignment 1, depth test off, filled polygons on both
    // faces, blending of source alpha over one minus source alpha, 2-D textures on,
    // model-view matrix mode, clear colour black with alpha 0.
    virtual void setUpState() = 0;
    virtual void setViewport(int x, int y, int width, int height) = 0;
    // Orthographic projection from (0, 0) at the top left to (width, height) at the bottom
    // right, near -width, far width; leaves the model-view matrix mode selected.
    virtual void setProjection(double width, double height) = 0;
    virtual void clear() = 0;  // the colour buffer
    virtual void flush() = 0;
    // The engine's drawing is over until its next call: all of it is in the buffer, and the
    // context is left as other drawing on it expects (no program of the engine's in use).
    virtual void endDrawing() {}
    // Until unlimitDrawing, drawing reaches only the pixels within a pixel or two of this
    // rectangle of the projection's space (and within any limit the context had). By default it
    // reaches all of them, which only costs more.
    virtual void limitDrawing(double /*x0*/, double /*y0*/, double /*x1*/, double /*y1*/) {}
    virtual void unlimitDrawing() {}

    // Drawing state.
    virtual void setColor(double r, double g, double b, double a) = 0;
    virtual void setBlending(bool on) = 0;
    virtual void setTexturing(bool on) = 0;
    virtual void setOutlines(bool on) = 0;  // polygons as outlines; off: filled

    // The model-view matrix.
    virtual void loadIdentity() = 0;
    virtual void pushMatrix() = 0;
    virtual void popMatrix() = 0;
    virtual void translate(double x, double y) = 0;
    virtual void rotate(double degrees) = 0;  // about the z axis
    virtual void rotateX(double degrees) = 0; // about the x axis: the picture tilts away
    virtual void scale(double factor) = 0;    // the same in x and y

    // Primitives.
    virtual void quad(const EngineVertex (&corners)[4]) = 0;            // with texture coordinates
    virtual void rect(double x0, double y0, double x1, double y1) = 0;  // corners only
    virtual void line(double x0, double y0, double x1, double y1) = 0;

    // Textures. `argb` holds width x height pixels of the bytes alpha, red, green, blue, rows
    // packed, top row first. 0 when the texture could not be made.
    virtual uint32_t createTexture(uint32_t width, uint32_t height, const uint8_t* argb) = 0;
    // The same from the texels as runs (texel values 0xAARRGGBB), which the drawing may keep in
    // place of a copy of its own. By default they are laid out as bytes for createTexture.
    virtual uint32_t createTextureFromRuns(TexelRuns texels) {
        std::vector<uint8_t> argb(static_cast<size_t>(texels.width()) * static_cast<size_t>(texels.height()) * 4);
        std::vector<uint32_t> row(static_cast<size_t>(texels.width()));
        for (int r = 0; r < texels.height(); ++r) {
            texels.copyRows(r, 1, row.data());
            uint8_t* p = argb.data() + static_cast<size_t>(r) * row.size() * 4;
            for (const uint32_t v : row)
                *p++ = static_cast<uint8_t>(v >> 24), *p++ = static_cast<uint8_t>(v >> 16), *p++ = static_cast<uint8_t>(v >> 8),
                *p++ = static_cast<uint8_t>(v);
        }
        return createTexture(static_cast<uint32_t>(texels.width()), static_cast<uint32_t>(texels.height()), argb.data());
    }
    virtual bool isTexture(uint32_t name) = 0;  // a texture of the current context
    virtual void bindTexture(uint32_t name) = 0;
    virtual void deleteTexture(uint32_t name) = 0;
    // How many pixels of opaque textured quads have been drawn as the quad's single colour
    // instead of sampled (see uniform_regions.h): for benchmarks and tests.
    virtual uint64_t pixelsDrawnPlain() const { return 0; }
    // The texels of the rectangle (x, y, width, height, in texels from the top left; the part
    // inside the texture). Drawing that only knows the calls answers mixed.
    virtual TexelCover texelCover(uint32_t /*name*/, int /*x*/, int /*y*/, int /*width*/, int /*height*/) {
        return TexelCover::mixed;
    }
};

// The real one, over the current OpenGL context: by default it draws through three small shader
// programs of its own (a tinted texture, a texture under opaque white, a plain colour), which give
// the fixed-function pipeline's pixels at less cost a fragment on a software renderer; with
// `fixedFunction`, or where the programs cannot be made, through the fixed-function pipeline.
// With `plainRegions`, on a software renderer, runs of large opaque quads are drawn in textured
// strips and cells of one colour where that gives the same pixels (see uniform_regions.h).
std::shared_ptr<EngineGL> makeOpenGL(bool fixedFunction = false, bool plainRegions = true);
