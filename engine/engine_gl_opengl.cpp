// The engine's drawing calls on the current OpenGL context (a compatibility context: the
// engine draws in immediate mode).
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/engine_gl.h"
#include "engine/uniform_regions.h"
#include "platform/gl_window.h"

namespace {

// The fixed-function pipeline's texturing (texture times colour) and plain colour, as programs in
// the assembly language: the position invariant keeps the fixed-function vertex position, and the
// primary colour is interpolated as there (taken flat instead, turned quads come out a step apart
// in a few pixels). On a software renderer they cost less a fragment than the fixed-function
// shader, for the same pixels; and unlike the shading language they need no compiler that stays
// in memory with its library of built-in functions.
constexpr const char* kColourVertexProgram = R"(!!ARBvp1.0
OPTION ARB_position_invariant;
MOV result.color, vertex.color;
MOV result.texcoord[0], vertex.texcoord[0];
END
)";
constexpr const char* kTexturedProgram = R"(!!ARBfp1.0
TEMP texel;
TEX texel, fragment.texcoord[0], texture[0], 2D;
MUL result.color, texel, fragment.color;
END
)";
constexpr const char* kPlainProgram = R"(!!ARBfp1.0
MOV result.color, fragment.color;
END
)";
// A texture under opaque white: the texture as it is, with no colour to carry.
constexpr const char* kWhiteVertexProgram = R"(!!ARBvp1.0
OPTION ARB_position_invariant;
MOV result.texcoord[0], vertex.texcoord[0];
END
)";
constexpr const char* kWhiteProgram = R"(!!ARBfp1.0
TEX result.color, fragment.texcoord[0], texture[0], 2D;
END
)";

// The program functions of the assembly-language extensions, from the driver.
struct ProgramCalls {
    PFNGLGENPROGRAMSARBPROC genPrograms = nullptr;
    PFNGLDELETEPROGRAMSARBPROC deletePrograms = nullptr;
    PFNGLBINDPROGRAMARBPROC bindProgram = nullptr;
    PFNGLPROGRAMSTRINGARBPROC programString = nullptr;
    PFNGLISPROGRAMARBPROC isProgram = nullptr;

    bool load() {
        auto get = [](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(platform::glProcedure(name));
            return f != nullptr;
        };
        return get(genPrograms, "glGenProgramsARB") && get(deletePrograms, "glDeleteProgramsARB") &&
               get(bindProgram, "glBindProgramARB") && get(programString, "glProgramStringARB") &&
               get(isProgram, "glIsProgramARB");
    }
};

// A vertex and a fragment program that draw together.
struct ProgramPair {
    GLuint vertex = 0, fragment = 0;
};

// A quad of one colour over part of the window in a run of opaque quads is drawn plain only
// where the renderer samples textures in software; elsewhere sampling costs less than the extra
// draws.
bool softwareRenderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
}

// How far a pixel centre or a texel coordinate may be from the limit of what it is judged by,
// for the judgement to hold whatever the rasteriser's rounding.
constexpr double kPixelSlack = 1.0 / 32;
// A run whose cells cover fewer pixels than this is drawn as it comes; so is a run that would take
// more strips than this (each changes the renderer's state).
constexpr double kMinPixels = 4096;
constexpr size_t kMaxStrips = 96;
constexpr size_t kMaxPending = 64;  // quads in one run
// Textures: the largest side taken, and the texels handed to OpenGL at a time.
constexpr int kMaxTextureSide = 16384;
constexpr int kBandTexels = 16384;

class OpenGLDrawing final : public EngineGL {
    // The texels of every texture made here (as stored: blue, green, red, alpha bytes), in runs
    // along the rows, to answer what a rectangle holds; the answers are kept, since sprites ask
    // about the same few rectangles every frame.
    std::map<uint32_t, TexelRuns> texels_;
    std::map<std::tuple<uint32_t, int, int, int, int>, TexelCover> covers_;
    std::map<std::tuple<uint32_t, int, int, int, int>, TexelSplit> splits_;

    // Opaque quads waiting to be drawn together, split into strips drawn textured and cells of
    // one colour drawn plain (see uniform_regions.h). Each keeps what it was drawn with.
    struct Pending {
        GLfloat modelView[16];
        double color[4];
        EngineVertex corners[4];
        GLuint program;
        float plain[4];  // the colour the program writes where the texture shows its single colour
    };
    std::vector<Pending> pending_;
    std::vector<PlannedQuad> planned_;
    GLfloat projection_[16] = {};
    GLint viewport_[4] = {};
    bool splitting_ = false;  // programs on a software renderer
    uint64_t plainPixels_ = 0;
    bool blending_ = true, outlines_ = false;
    // A limit to the drawing, and the scissor the context had before it.
    bool limited_ = false, limitedBefore_ = false;
    GLint scissorBefore_[4] = {};
    double color_[4] = {1, 1, 1, 1};

    // The programs, made by the first set-up on a context that can (none: fixed function).
    const bool fixedFunction_, plainRegions_;
    // Programs are named 1 to 3 here (0: none, the fixed-function pipeline).
    ProgramCalls calls_;
    ProgramPair pairs_[4];
    GLuint textured_ = 0, white_ = 0, plain_ = 0;
    GLuint inUse_ = 0;            // the program this drawing last put in use
    bool texturing_ = true;       // as the fixed-function state: 2-D textures on
    uint32_t boundTexture_ = 0;   // the texture bound by this drawing (0: none)
    bool colorWhite_ = true;      // the current colour is opaque white (as the fixed-function pipeline clamps it)

public:
    OpenGLDrawing(bool fixedFunction, bool plainRegions) : fixedFunction_(fixedFunction), plainRegions_(plainRegions) {}

    void setUpState() override {
        drawPending();
        makePrograms();
        splitting_ = plainRegions_ && textured_ != 0 && softwareRenderer();
        blending_ = true;
        outlines_ = false;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glMatrixMode(GL_MODELVIEW);
        glClearColor(0, 0, 0, 0);
        glDisable(GL_DEPTH_TEST);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
    }

    void setViewport(int x, int y, int width, int height) override {
        drawPending();
        glViewport(x, y, width, height);
    }

    void setProjection(double width, double height) override {
        drawPending();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, height, 0, -width, width);
        glMatrixMode(GL_MODELVIEW);
    }

    void clear() override {
        drawPending();
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void flush() override {
        drawPending();
        glFlush();
    }

    void setColor(double r, double g, double b, double a) override {
        glColor4d(r, g, b, a);
        color_[0] = r, color_[1] = g, color_[2] = b, color_[3] = a;
        colorWhite_ = static_cast<float>(r) >= 1 && static_cast<float>(g) >= 1 && static_cast<float>(b) >= 1 &&
                      static_cast<float>(a) >= 1;
    }
    void setBlending(bool on) override {
        if (on != blending_) drawPending();
        blending_ = on;
        on ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    }
    void setTexturing(bool on) override {
        if (on != texturing_) drawPending();
        texturing_ = on;
        on ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
    }
    void setOutlines(bool on) override {
        if (on != outlines_) drawPending();
        outlines_ = on;
        glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL);
    }

    void loadIdentity() override { glLoadIdentity(); }
    void pushMatrix() override { glPushMatrix(); }
    void popMatrix() override { glPopMatrix(); }
    void translate(double x, double y) override { glTranslated(x, y, 0); }
    void rotate(double degrees) override { glRotated(degrees, 0, 0, 1); }
    void rotateX(double degrees) override { glRotated(degrees, 1, 0, 0); }
    void scale(double factor) override { glScaled(factor, factor, 1); }

    void endDrawing() override {
        drawPending();
        use(0);
    }

    void limitDrawing(double x0, double y0, double x1, double y1) override {
        drawPending();
        limited_ = true;
        limitedBefore_ = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        glGetIntegerv(GL_SCISSOR_BOX, scissorBefore_);
        GLdouble p[16];
        GLint vp[4];
        glGetDoublev(GL_PROJECTION_MATRIX, p);
        glGetIntegerv(GL_VIEWPORT, vp);
        double left = 1e30, right = -1e30, bottom = 1e30, top = -1e30;
        for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x0, y1}, std::pair{x1, y0}, std::pair{x1, y1}}) {
            const double w = p[3] * x + p[7] * y + p[15];
            const double nx = (p[0] * x + p[4] * y + p[12]) / w, ny = (p[1] * x + p[5] * y + p[13]) / w;
            const double wx = vp[0] + (nx + 1) / 2 * vp[2], wy = vp[1] + (ny + 1) / 2 * vp[3];
            left = std::min(left, wx), right = std::max(right, wx);
            bottom = std::min(bottom, wy), top = std::max(top, wy);
        }
        // Lines and edges reach a little beyond the corners; anything odd is not limited.
        constexpr double kMargin = 2;
        const double limit = 1 << 24;
        if (!(std::isfinite(left + right + bottom + top) && left > -limit && right < limit && bottom > -limit && top < limit)) {
            left = bottom = -limit;
            right = top = limit;
        }
        long bx0 = static_cast<long>(std::floor(left - kMargin)), bx1 = static_cast<long>(std::ceil(right + kMargin));
        long by0 = static_cast<long>(std::floor(bottom - kMargin)), by1 = static_cast<long>(std::ceil(top + kMargin));
        if (limitedBefore_) {
            bx0 = std::max<long>(bx0, scissorBefore_[0]), by0 = std::max<long>(by0, scissorBefore_[1]);
            bx1 = std::min<long>(bx1, long{scissorBefore_[0]} + scissorBefore_[2]);
            by1 = std::min<long>(by1, long{scissorBefore_[1]} + scissorBefore_[3]);
        }
        glEnable(GL_SCISSOR_TEST);
        glScissor(static_cast<GLint>(bx0), static_cast<GLint>(by0), static_cast<GLsizei>(std::max(bx1 - bx0, 0L)),
                  static_cast<GLsizei>(std::max(by1 - by0, 0L)));
    }

    void unlimitDrawing() override {
        if (!limited_) return;
        drawPending();
        limited_ = false;
        glScissor(scissorBefore_[0], scissorBefore_[1], scissorBefore_[2], scissorBefore_[3]);
        if (!limitedBefore_) glDisable(GL_SCISSOR_TEST);
    }

    void quad(const EngineVertex (&corners)[4]) override {
        if (splitting_ && (outsideView(corners) || defer(corners))) return;
        drawPending();
        useForDrawing();
        glBegin(GL_QUADS);
        for (const EngineVertex& c : corners) {
            glTexCoord2d(c.u, c.v);
            glVertex2d(c.x, c.y);
        }
        glEnd();
    }

    void rect(double x0, double y0, double x1, double y1) override {
        drawPending();
        useForDrawing();
        glBegin(GL_QUADS);
        glVertex2d(x0, y0);
        glVertex2d(x0, y1);
        glVertex2d(x1, y1);
        glVertex2d(x1, y0);
        glEnd();
    }

    void line(double x0, double y0, double x1, double y1) override {
        drawPending();
        useForDrawing();
        glBegin(GL_LINES);
        glVertex2d(x0, y0);
        glVertex2d(x1, y1);
        glEnd();
    }

    uint32_t createTexture(uint32_t width, uint32_t height, const uint8_t* argb) override {
        if (!argb || width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide) return 0;
        return createTextureFromRuns(TexelRuns::ofArgbBytes(argb, static_cast<int>(width), static_cast<int>(height)));
    }

    // OpenGL makes its copy band by band from the runs, which stay as this drawing's only copy.
    // A texture whose texels are all grey (red, green and blue equal, as the fonts' white
    // letters on clear texels) is kept as luminance and alpha, half the size, which every
    // filtering and blending reads as the same red, green, blue and alpha.
    uint32_t createTextureFromRuns(TexelRuns texels) override {
        drawPending();
        const int width = texels.width(), height = texels.height();
        if (texels.empty() || height <= 0 || width > kMaxTextureSide || height > kMaxTextureSide) return 0;
        const bool grey = texels.everyValue([](uint32_t v) {
            return (v >> 16 & 0xff) == (v >> 8 & 0xff) && (v >> 8 & 0xff) == (v & 0xff);
        });
        while (glGetError() != GL_NO_ERROR) {}
        GLuint name = 0;
        glGenTextures(1, &name);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, name);
        texturing_ = true;
        boundTexture_ = name;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GLint alignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
        const GLenum internal = grey ? GL_LUMINANCE8_ALPHA8 : GL_RGBA8;
        const GLenum format = grey ? GL_LUMINANCE_ALPHA : GL_BGRA;
        // A texel value 0xAARRGGBB is read as one native word, blue in its lowest bits (the order
        // the window's buffers keep), so a colour band goes as the runs wrote it.
        const GLenum type = grey ? GL_UNSIGNED_BYTE : GL_UNSIGNED_INT_8_8_8_8_REV;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), width, height, 0, format, type, nullptr);
        const int bandRows = std::clamp(kBandTexels / width, 1, height);
        std::vector<uint32_t> band(static_cast<size_t>(width) * static_cast<size_t>(bandRows));
        bool made = glGetError() == GL_NO_ERROR;
        for (int row = 0; row < height && made; row += bandRows) {
            const int rows = std::min(bandRows, height - row);
            texels.copyRows(row, rows, band.data());
            if (grey) {
                // Luminance and alpha bytes in place over the words.
                auto* bytes = reinterpret_cast<uint8_t*>(band.data());
                for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(rows); i < n; ++i) {
                    const uint32_t v = band[i];
                    bytes[2 * i] = static_cast<uint8_t>(v);
                    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 24);
                }
            }
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, rows, format, type, band.data());
            made = glGetError() == GL_NO_ERROR;
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        if (!made || name == 0) {
            if (name) glDeleteTextures(1, &name);
            boundTexture_ = 0;
            return 0;
        }
        forget(name);  // a name the context gave again
        texels_.emplace(name, std::move(texels));
        return name;
    }

    TexelCover texelCover(uint32_t name, int x, int y, int width, int height) override {
        const auto found = texels_.find(name);
        if (found == texels_.end()) return TexelCover::mixed;
        const TexelRuns& a = found->second;
        const int x0 = std::clamp(x, 0, a.width()), x1 = std::clamp(x + std::max(width, 0), x0, a.width());
        const int y0 = std::clamp(y, 0, a.height()), y1 = std::clamp(y + std::max(height, 0), y0, a.height());
        if (x0 == x1 || y0 == y1) return TexelCover::mixed;
        const auto key = std::make_tuple(name, x0, y0, x1, y1);
        if (const auto known = covers_.find(key); known != covers_.end()) return known->second;
        bool anyShown = false, anyClear = false;
        for (int row = y0; row < y1 && !(anyShown && anyClear); ++row)
            a.forEachRun(row, x0, x1, [&](int, int, uint32_t texel) {
                const uint32_t alpha = texel >> 24;
                anyShown = anyShown || alpha != 0;
                anyClear = anyClear || alpha != 255;
            });
        const TexelCover cover = !anyShown ? TexelCover::transparent : !anyClear ? TexelCover::opaque : TexelCover::mixed;
        return covers_[key] = cover;
    }

    uint64_t pixelsDrawnPlain() const override { return plainPixels_; }

    bool isTexture(uint32_t name) override { return name != 0 && glIsTexture(name) == GL_TRUE; }
    void bindTexture(uint32_t name) override {
        if (name != boundTexture_) drawPending();
        glBindTexture(GL_TEXTURE_2D, name);
        boundTexture_ = name;
    }

    void deleteTexture(uint32_t name) override {
        drawPending();
        const GLuint n = name;
        if (n != 0) glDeleteTextures(1, &n);
        if (name == boundTexture_) boundTexture_ = 0;  // the binding falls back to 0
        forget(name);
    }

private:
    void makePrograms() {
        const auto alive = [&](GLuint program) {
            return program != 0 && calls_.isProgram(pairs_[program].vertex) && calls_.isProgram(pairs_[program].fragment);
        };
        if (fixedFunction_ || (alive(textured_) && alive(white_) && alive(plain_))) return;
        textured_ = white_ = plain_ = inUse_ = 0;
        if (!calls_.load()) return;
        while (glGetError() != GL_NO_ERROR) {}
        auto make = [&](GLenum target, const char* source) {
            GLuint name = 0;
            calls_.genPrograms(1, &name);
            calls_.bindProgram(target, name);
            calls_.programString(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(std::strlen(source)), source);
            GLint errorAt = -1;
            glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorAt);
            calls_.bindProgram(target, 0);
            if (errorAt == -1 && glGetError() == GL_NO_ERROR) return name;
            calls_.deletePrograms(1, &name);
            return GLuint{0};
        };
        const ProgramPair made[3] = {{make(GL_VERTEX_PROGRAM_ARB, kColourVertexProgram), make(GL_FRAGMENT_PROGRAM_ARB, kTexturedProgram)},
                                     {make(GL_VERTEX_PROGRAM_ARB, kWhiteVertexProgram), make(GL_FRAGMENT_PROGRAM_ARB, kWhiteProgram)},
                                     {make(GL_VERTEX_PROGRAM_ARB, kColourVertexProgram), make(GL_FRAGMENT_PROGRAM_ARB, kPlainProgram)}};
        bool complete = glGetError() == GL_NO_ERROR;
        for (const ProgramPair& pair : made) complete = complete && pair.vertex && pair.fragment;
        if (!complete) {
            for (const ProgramPair& pair : made)
                for (const GLuint name : {pair.vertex, pair.fragment})
                    if (name) calls_.deletePrograms(1, &name);
            return;
        }
        for (int i = 0; i < 3; ++i) pairs_[i + 1] = made[i];
        textured_ = 1;
        white_ = 2;
        plain_ = 3;
    }

    // The program that draws as the fixed-function state would: texturing with a texture bound
    // (every texture made here is complete), else the plain colour.
    void useForDrawing() {
        if (textured_) use(!(texturing_ && boundTexture_ != 0) ? plain_ : colorWhite_ ? white_ : textured_);
    }
    void use(GLuint program) {
        if (program == inUse_ || !calls_.bindProgram) return;
        if (program == 0) {
            glDisable(GL_VERTEX_PROGRAM_ARB);
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
        } else {
            if (inUse_ == 0) {
                glEnable(GL_VERTEX_PROGRAM_ARB);
                glEnable(GL_FRAGMENT_PROGRAM_ARB);
            }
            calls_.bindProgram(GL_VERTEX_PROGRAM_ARB, pairs_[program].vertex);
            calls_.bindProgram(GL_FRAGMENT_PROGRAM_ARB, pairs_[program].fragment);
        }
        inUse_ = program;
    }

    void forget(uint32_t name) {
        texels_.erase(name);
        const auto from = std::make_tuple(name, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN);
        const auto to = std::make_tuple(name, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
        covers_.erase(covers_.lower_bound(from), covers_.upper_bound(to));
        splits_.erase(splits_.lower_bound(from), splits_.upper_bound(to));
    }

    // Whether a filled quad lies wholly beyond one edge of the view, where it would give no
    // pixel: a level holds far more sprites than are near the view, and the renderer would set
    // each one up only to find nothing of it to fill.
    bool outsideView(const EngineVertex (&c)[4]) {
        if (outlines_) return false;  // lines have a width of their own
        GLfloat m[16], p[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        glGetFloatv(GL_PROJECTION_MATRIX, p);
        // Beyond an edge by more than this in clip coordinates (a thousandth of the view).
        constexpr double kMargin = 0.002;
        bool left = true, right = true, below = true, above = true;
        for (const EngineVertex& v : c) {
            double eye[4];
            for (int r = 0; r < 4; ++r) eye[r] = m[r] * v.x + m[4 + r] * v.y + m[12 + r];
            double clip[4];
            for (int r = 0; r < 4; ++r) clip[r] = p[r] * eye[0] + p[4 + r] * eye[1] + p[8 + r] * eye[2] + p[12 + r] * eye[3];
            const double w = clip[3];
            if (!(w > 0) || !std::isfinite(clip[0] + clip[1] + w)) return false;
            left = left && clip[0] < -w * (1 + kMargin);
            right = right && clip[0] > w * (1 + kMargin);
            below = below && clip[1] < -w * (1 + kMargin);
            above = above && clip[1] > w * (1 + kMargin);
        }
        return left || right || below || above;
    }

    // Takes an opaque, unturned quad of a texture that is mostly one colour into the waiting run,
    // where it is worth it; false when it is to be drawn as it comes.
    bool defer(const EngineVertex (&c)[4]) {
        if (blending_ || outlines_ || !texturing_ || boundTexture_ == 0) return false;
        for (const double v : color_)
            if (!(v >= 0 && v <= 1)) return false;
        // Corners as the engine gives them: top left, bottom left, bottom right, top right, each
        // texture coordinate following one axis.
        if (c[0].x != c[1].x || c[2].x != c[3].x || c[0].y != c[3].y || c[1].y != c[2].y || c[0].u != c[1].u ||
            c[2].u != c[3].u || c[0].v != c[3].v || c[1].v != c[2].v)
            return false;
        const auto found = texels_.find(boundTexture_);
        if (found == texels_.end()) return false;
        const TexelRuns& texture = found->second;
        const auto textureWidth = static_cast<uint32_t>(texture.width()), textureHeight = static_cast<uint32_t>(texture.height());
        Pending p;
        glGetFloatv(GL_MODELVIEW_MATRIX, p.modelView);
        const GLfloat* m = p.modelView;
        if (m[1] != 0 || m[2] != 0 || m[3] != 0 || m[4] != 0 || m[6] != 0 || m[7] != 0 || m[15] != 1) return false;
        if (pending_.size() >= kMaxPending) drawPending();
        if (pending_.empty()) {
            glGetFloatv(GL_PROJECTION_MATRIX, projection_);
            glGetIntegerv(GL_VIEWPORT, viewport_);
        }
        const GLfloat* pr = projection_;
        if (pr[1] != 0 || pr[2] != 0 || pr[3] != 0 || pr[4] != 0 || pr[6] != 0 || pr[7] != 0 || pr[8] != 0 ||
            pr[9] != 0 || pr[11] != 0 || pr[15] != 1 || !(std::abs(pr[10] * m[14] + pr[14]) < 0.5) || viewport_[2] <= 0 ||
            viewport_[3] <= 0)
            return false;
        // Window coordinates (from the bottom left) of the quad's edges, and the texel coordinate
        // along each axis as a function of them.
        const GLint* vp = viewport_;
        const auto windowX = [&](double x) { return vp[0] + (pr[0] * (m[0] * x + m[12]) + pr[12] + 1) * 0.5 * vp[2]; };
        const auto windowY = [&](double y) { return vp[1] + (pr[5] * (m[5] * y + m[13]) + pr[13] + 1) * 0.5 * vp[3]; };
        const double xa = windowX(c[0].x), xb = windowX(c[2].x), ya = windowY(c[0].y), yb = windowY(c[2].y);
        const double sa = c[0].u * textureWidth, sb = c[2].u * textureWidth;
        const double ta = c[0].v * textureHeight, tb = c[2].v * textureHeight;
        const PixelBox view{vp[0], vp[1], vp[0] + vp[2], vp[1] + vp[3]};
        if (!std::isfinite(xa + xb + ya + yb + sa + sb + ta + tb) || std::abs(xb - xa) < 8 || std::abs(yb - ya) < 8)
            return false;
        const double x0 = std::max(std::min(xa, xb), view.x0 - 2.0), x1 = std::min(std::max(xa, xb), view.x1 + 2.0);
        const double y0 = std::max(std::min(ya, yb), view.y0 - 2.0), y1 = std::min(std::max(ya, yb), view.y1 + 2.0);
        // Wholly outside the view, it would cover no pixel: the run goes on past it.
        if (x1 < view.x0 - 1.0 || x0 > view.x1 + 1.0 || y1 < view.y0 - 1.0 || y0 > view.y1 + 1.0) return true;
        // The texels linear filtering may read for it, and how they split.
        const auto texel = [](double v, uint32_t size) {  // a bound of the texels read, within the texture
            return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(size)));
        };
        const auto key = std::make_tuple(boundTexture_, texel(std::floor(std::min(sa, sb) - 1), textureWidth),
                                         texel(std::floor(std::min(ta, tb) - 1), textureHeight),
                                         texel(std::ceil(std::max(sa, sb) + 1), textureWidth),
                                         texel(std::ceil(std::max(ta, tb) + 1), textureHeight));
        auto known = splits_.find(key);
        if (known == splits_.end())
            known = splits_.emplace(key, splitTexels(texture, std::get<1>(key), std::get<2>(key), std::get<3>(key),
                                                     std::get<4>(key)))
                        .first;
        const TexelSplit& split = known->second;
        if (!split.usable) return false;
        PlannedQuad q;
        // Pixels whose centres may lie inside, and those whose centres surely do.
        q.outer = PixelBox{static_cast<int>(std::ceil(x0 - kPixelSlack - 0.5)), static_cast<int>(std::ceil(y0 - kPixelSlack - 0.5)),
                           static_cast<int>(std::floor(x1 + kPixelSlack - 0.5)) + 1,
                           static_cast<int>(std::floor(y1 + kPixelSlack - 0.5)) + 1};
        q.inner = PixelBox{static_cast<int>(std::ceil(x0 + kPixelSlack - 0.5)), static_cast<int>(std::ceil(y0 + kPixelSlack - 0.5)),
                           static_cast<int>(std::floor(x1 - kPixelSlack - 0.5)) + 1,
                           static_cast<int>(std::floor(y1 - kPixelSlack - 0.5)) + 1};
        const double sPerPixel = (sb - sa) / (xb - xa), tPerPixel = (tb - ta) / (yb - ya);
        const double sSlack = kPixelSlack * (1 + std::abs(sPerPixel)), tSlack = kPixelSlack * (1 + std::abs(tPerPixel));
        for (int x = q.inner.x0; x < q.inner.x1; ++x)
            q.cleanCol.push_back(split.cleanColumnsAt(sa + (x + 0.5 - xa) * sPerPixel, sSlack, texture.width()));
        for (int y = q.inner.y0; y < q.inner.y1; ++y)
            q.cleanRow.push_back(split.cleanRowsAt(ta + (y + 0.5 - ya) * tPerPixel, tSlack, texture.height()));
        // The byte the program writes: the texel's byte to a float, times the tint, to the
        // nearest byte (halves to even); then given as that byte's own float, which every way
        // of filling turns back into it.
        const float scale = static_cast<float>(1.0 / 255.0);
        for (int i = 0; i < 4; ++i) {
            static constexpr int kByte[4] = {16, 8, 0, 24};  // red, green, blue, alpha of a stored texel
            const float texel = static_cast<float>((split.colour >> kByte[i]) & 0xff) * scale;
            const float shade = texel * static_cast<float>(color_[i]);
            p.plain[i] = std::nearbyint(shade * 255.0f) * scale;
            p.color[i] = color_[i];
        }
        std::copy(std::begin(c), std::end(c), p.corners);
        p.program = colorWhite_ ? white_ : textured_;
        pending_.push_back(p);
        planned_.push_back(std::move(q));
        return true;
    }

    // Draws the waiting run: as planned where that saves work, else each quad as it came.
    void drawPending() {
        if (pending_.empty()) return;
        const GLint* vp = viewport_;
        const RegionPlan plan = planRegions(planned_, PixelBox{vp[0], vp[1], vp[0] + vp[2], vp[1] + vp[3]});
        const bool worth = plan.cellPixels >= kMinPixels && plan.cellPixels >= plan.stripPixels && plan.strips.size() <= kMaxStrips;
        glPushMatrix();
        const auto drawTextured = [&](const Pending& p) {
            use(p.program);
            glLoadMatrixf(p.modelView);
            glColor4d(p.color[0], p.color[1], p.color[2], p.color[3]);
            glBegin(GL_QUADS);
            for (const EngineVertex& v : p.corners) {
                glTexCoord2d(v.u, v.v);
                glVertex2d(v.x, v.y);
            }
            glEnd();
        };
        if (!worth) {
            for (const Pending& p : pending_) drawTextured(p);
        } else {
            const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
            GLint box[4] = {};
            glGetIntegerv(GL_SCISSOR_BOX, box);
            glEnable(GL_SCISSOR_TEST);
            for (const RegionPlan::Strip& strip : plan.strips) {
                PixelBox b = strip.box;
                if (scissored) {  // within a limit already set (the drawing's own, or its caller's)
                    b.x0 = std::max(b.x0, box[0]), b.y0 = std::max(b.y0, box[1]);
                    b.x1 = std::max(b.x0, std::min(b.x1, box[0] + box[2]));
                    b.y1 = std::max(b.y0, std::min(b.y1, box[1] + box[3]));
                }
                glScissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
                for (const size_t q : strip.quads) drawTextured(pending_[q]);
            }
            if (!scissored) glDisable(GL_SCISSOR_TEST);
            glScissor(box[0], box[1], box[2], box[3]);
            // The cells, in window pixels.
            use(plain_);
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            glOrtho(vp[0], vp[0] + vp[2], vp[1], vp[1] + vp[3], -1, 1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glBegin(GL_QUADS);
            for (const RegionPlan::Cell& cell : plan.cells) {
                const float* c = pending_[cell.quad].plain;
                glColor4f(c[0], c[1], c[2], c[3]);
                glVertex2i(cell.box.x0, cell.box.y0);
                glVertex2i(cell.box.x0, cell.box.y1);
                glVertex2i(cell.box.x1, cell.box.y1);
                glVertex2i(cell.box.x1, cell.box.y0);
            }
            glEnd();
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            plainPixels_ += plan.cellPixels;
        }
        glPopMatrix();
        glColor4d(color_[0], color_[1], color_[2], color_[3]);
        pending_.clear();
        planned_.clear();
    }
};

}  // namespace

std::shared_ptr<EngineGL> makeOpenGL(bool fixedFunction, bool plainRegions) {
    return std::make_shared<OpenGLDrawing>(fixedFunction, plainRegions);
}
