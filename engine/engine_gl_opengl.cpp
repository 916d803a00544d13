// The engine's drawing calls on the current OpenGL context (a compatibility context: the
// engine draws in immediate mode).
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/engine_gl.h"
#include "platform/gl_window.h"

namespace {

// The fixed-function pipeline's texturing (texture times colour) and plain colour, as programs:
// `ftransform` keeps the fixed-function vertex position, and the primary colour is interpolated
// as there (taken flat instead, turned quads come out a step apart in a few pixels). On a
// software renderer they cost less a fragment than the fixed-function shader, for the same
// pixels.
constexpr const char* kVertexShader = R"(#version 120
varying vec2 uv;
void main() {
    gl_Position = ftransform();
    gl_FrontColor = gl_Color;
    uv = gl_MultiTexCoord0.xy;
}
)";
constexpr const char* kTexturedShader = R"(#version 120
uniform sampler2D picture;
varying vec2 uv;
void main() { gl_FragColor = texture2D(picture, uv) * gl_Color; }
)";
constexpr const char* kPlainShader = R"(#version 120
void main() { gl_FragColor = gl_Color; }
)";
// A texture under opaque white: the texture as it is, with no colour to carry.
constexpr const char* kWhiteVertexShader = R"(#version 120
varying vec2 uv;
void main() {
    gl_Position = ftransform();
    uv = gl_MultiTexCoord0.xy;
}
)";
constexpr const char* kWhiteShader = R"(#version 120
uniform sampler2D picture;
varying vec2 uv;
void main() { gl_FragColor = texture2D(picture, uv); }
)";

// The program functions of OpenGL 2.0, from the driver.
struct ProgramCalls {
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLGETSHADERIVPROC getShaderiv = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
    PFNGLISPROGRAMPROC isProgram = nullptr;
    PFNGLUSEPROGRAMPROC useProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC getUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC uniform1i = nullptr;

    bool load() {
        auto get = [](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(platform::glProcedure(name));
            return f != nullptr;
        };
        return get(createShader, "glCreateShader") && get(shaderSource, "glShaderSource") &&
               get(compileShader, "glCompileShader") && get(getShaderiv, "glGetShaderiv") &&
               get(deleteShader, "glDeleteShader") && get(createProgram, "glCreateProgram") &&
               get(attachShader, "glAttachShader") && get(linkProgram, "glLinkProgram") &&
               get(getProgramiv, "glGetProgramiv") && get(deleteProgram, "glDeleteProgram") &&
               get(isProgram, "glIsProgram") && get(useProgram, "glUseProgram") &&
               get(getUniformLocation, "glGetUniformLocation") && get(uniform1i, "glUniform1i");
    }
};

class OpenGLDrawing final : public EngineGL {
    // The alpha of each texel of every texture made here, to answer what a rectangle holds;
    // the answers are kept, since sprites ask about the same few rectangles every frame.
    struct Alphas {
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> alpha;  // top row first
    };
    std::map<uint32_t, Alphas> alphas_;
    std::map<std::tuple<uint32_t, int, int, int, int>, TexelCover> covers_;

    // The programs, made by the first set-up on a context that can (none: fixed function).
    const bool fixedFunction_;
    ProgramCalls calls_;
    GLuint textured_ = 0, white_ = 0, plain_ = 0;
    GLuint inUse_ = 0;            // the program this drawing last put in use
    bool texturing_ = true;       // as the fixed-function state: 2-D textures on
    uint32_t boundTexture_ = 0;   // the texture bound by this drawing (0: none)
    bool colorWhite_ = true;      // the current colour is opaque white (as the fixed-function pipeline clamps it)

public:
    explicit OpenGLDrawing(bool fixedFunction) : fixedFunction_(fixedFunction) {}

    void setUpState() override {
        makePrograms();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glMatrixMode(GL_MODELVIEW);
        glClearColor(0, 0, 0, 0);
        glDisable(GL_DEPTH_TEST);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
    }

    void setViewport(int x, int y, int width, int height) override { glViewport(x, y, width, height); }

    void setProjection(double width, double height) override {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, height, 0, -width, width);
        glMatrixMode(GL_MODELVIEW);
    }

    void clear() override { glClear(GL_COLOR_BUFFER_BIT); }
    void flush() override { glFlush(); }

    void setColor(double r, double g, double b, double a) override {
        glColor4d(r, g, b, a);
        colorWhite_ = static_cast<float>(r) >= 1 && static_cast<float>(g) >= 1 && static_cast<float>(b) >= 1 &&
                      static_cast<float>(a) >= 1;
    }
    void setBlending(bool on) override { on ? glEnable(GL_BLEND) : glDisable(GL_BLEND); }
    void setTexturing(bool on) override {
        texturing_ = on;
        on ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
    }
    void setOutlines(bool on) override { glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL); }

    void loadIdentity() override { glLoadIdentity(); }
    void pushMatrix() override { glPushMatrix(); }
    void popMatrix() override { glPopMatrix(); }
    void translate(double x, double y) override { glTranslated(x, y, 0); }
    void rotate(double degrees) override { glRotated(degrees, 0, 0, 1); }
    void rotateX(double degrees) override { glRotated(degrees, 1, 0, 0); }
    void scale(double factor) override { glScaled(factor, factor, 1); }

    void endDrawing() override { use(0); }

    void quad(const EngineVertex (&corners)[4]) override {
        useForDrawing();
        glBegin(GL_QUADS);
        for (const EngineVertex& c : corners) {
            glTexCoord2d(c.u, c.v);
            glVertex2d(c.x, c.y);
        }
        glEnd();
    }

    void rect(double x0, double y0, double x1, double y1) override {
        useForDrawing();
        glBegin(GL_QUADS);
        glVertex2d(x0, y0);
        glVertex2d(x0, y1);
        glVertex2d(x1, y1);
        glVertex2d(x1, y0);
        glEnd();
    }

    void line(double x0, double y0, double x1, double y1) override {
        useForDrawing();
        glBegin(GL_LINES);
        glVertex2d(x0, y0);
        glVertex2d(x1, y1);
        glEnd();
    }

    uint32_t createTexture(uint32_t width, uint32_t height, const uint8_t* argb) override {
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
        // Stored as blue, green, red, alpha bytes: the order the window's buffers keep.
        std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
        for (size_t i = 0; i < bgra.size(); i += 4) {
            bgra[i] = argb[i + 3];
            bgra[i + 1] = argb[i + 2];
            bgra[i + 2] = argb[i + 1];
            bgra[i + 3] = argb[i];
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                     GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
        if (glGetError() != GL_NO_ERROR || name == 0) {
            if (name) glDeleteTextures(1, &name);
            return 0;
        }
        forget(name);  // a name the context gave again
        Alphas& a = alphas_[name];
        a.width = width;
        a.height = height;
        a.alpha.resize(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < a.alpha.size(); ++i) a.alpha[i] = argb[i * 4];
        return name;
    }

    TexelCover texelCover(uint32_t name, int x, int y, int width, int height) override {
        const auto found = alphas_.find(name);
        if (found == alphas_.end()) return TexelCover::mixed;
        const Alphas& a = found->second;
        const int x0 = std::clamp(x, 0, static_cast<int>(a.width)), x1 = std::clamp(x + std::max(width, 0), x0, static_cast<int>(a.width));
        const int y0 = std::clamp(y, 0, static_cast<int>(a.height)), y1 = std::clamp(y + std::max(height, 0), y0, static_cast<int>(a.height));
        if (x0 == x1 || y0 == y1) return TexelCover::mixed;
        const auto key = std::make_tuple(name, x0, y0, x1, y1);
        if (const auto known = covers_.find(key); known != covers_.end()) return known->second;
        bool anyShown = false, anyClear = false;
        for (int row = y0; row < y1; ++row) {
            const uint8_t* p = a.alpha.data() + static_cast<size_t>(row) * a.width;
            for (int col = x0; col < x1; ++col) {
                anyShown = anyShown || p[col] != 0;
                anyClear = anyClear || p[col] != 255;
            }
        }
        const TexelCover cover = !anyShown ? TexelCover::transparent : !anyClear ? TexelCover::opaque : TexelCover::mixed;
        return covers_[key] = cover;
    }

    bool isTexture(uint32_t name) override { return name != 0 && glIsTexture(name) == GL_TRUE; }
    void bindTexture(uint32_t name) override {
        glBindTexture(GL_TEXTURE_2D, name);
        boundTexture_ = name;
    }

    void deleteTexture(uint32_t name) override {
        const GLuint n = name;
        if (n != 0) glDeleteTextures(1, &n);
        if (name == boundTexture_) boundTexture_ = 0;  // the binding falls back to 0
        forget(name);
    }

private:
    void makePrograms() {
        const auto alive = [&](GLuint program) { return program != 0 && calls_.isProgram(program); };
        if (fixedFunction_ || (alive(textured_) && alive(white_) && alive(plain_))) return;
        textured_ = white_ = plain_ = inUse_ = 0;
        if (!calls_.load()) return;
        auto compile = [&](GLenum kind, const char* source) {
            const GLuint shader = calls_.createShader(kind);
            calls_.shaderSource(shader, 1, &source, nullptr);
            calls_.compileShader(shader);
            GLint ok = GL_FALSE;
            calls_.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
            if (ok == GL_TRUE) return shader;
            calls_.deleteShader(shader);
            return GLuint{0};
        };
        auto link = [&](const char* vertexSource, const char* fragmentSource) {
            const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
            const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
            GLuint program = 0;
            if (vertex && fragment) {
                program = calls_.createProgram();
                calls_.attachShader(program, vertex);
                calls_.attachShader(program, fragment);
                calls_.linkProgram(program);
                GLint ok = GL_FALSE;
                calls_.getProgramiv(program, GL_LINK_STATUS, &ok);
                if (ok != GL_TRUE) {
                    calls_.deleteProgram(program);
                    program = 0;
                }
            }
            if (vertex) calls_.deleteShader(vertex);  // kept by the program while it lives
            if (fragment) calls_.deleteShader(fragment);
            return program;
        };
        while (glGetError() != GL_NO_ERROR) {}
        const GLuint textured = link(kVertexShader, kTexturedShader), white = link(kWhiteVertexShader, kWhiteShader),
                     plain = link(kVertexShader, kPlainShader);
        if (textured && white && plain) {
            for (const GLuint program : {textured, white}) {
                calls_.useProgram(program);
                calls_.uniform1i(calls_.getUniformLocation(program, "picture"), 0);
            }
            calls_.useProgram(0);
        }
        if (!textured || !white || !plain || glGetError() != GL_NO_ERROR) {
            for (const GLuint program : {textured, white, plain})
                if (program) calls_.deleteProgram(program);
            return;
        }
        textured_ = textured;
        white_ = white;
        plain_ = plain;
    }

    // The program that draws as the fixed-function state would: texturing with a texture bound
    // (every texture made here is complete), else the plain colour.
    void useForDrawing() {
        if (textured_) use(!(texturing_ && boundTexture_ != 0) ? plain_ : colorWhite_ ? white_ : textured_);
    }
    void use(GLuint program) {
        if (program == inUse_ || !calls_.useProgram) return;
        calls_.useProgram(program);
        inUse_ = program;
    }

    void forget(uint32_t name) {
        alphas_.erase(name);
        covers_.erase(covers_.lower_bound(std::make_tuple(name, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN)),
                      covers_.upper_bound(std::make_tuple(name, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX)));
    }
};

}  // namespace

std::shared_ptr<EngineGL> makeOpenGL(bool fixedFunction) { return std::make_shared<OpenGLDrawing>(fixedFunction); }
