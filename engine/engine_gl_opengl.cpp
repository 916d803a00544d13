// The engine's drawing calls on the current OpenGL context (a compatibility context: the
// engine draws in immediate mode).
#include <GL/gl.h>

#include "engine/engine_gl.h"

namespace {

class OpenGLDrawing final : public EngineGL {
public:
    void setUpState() override {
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

    void setColor(double r, double g, double b, double a) override { glColor4d(r, g, b, a); }
    void setBlending(bool on) override { on ? glEnable(GL_BLEND) : glDisable(GL_BLEND); }
    void setTexturing(bool on) override { on ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D); }
    void setOutlines(bool on) override { glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL); }

    void loadIdentity() override { glLoadIdentity(); }
    void pushMatrix() override { glPushMatrix(); }
    void popMatrix() override { glPopMatrix(); }
    void translate(double x, double y) override { glTranslated(x, y, 0); }
    void rotate(double degrees) override { glRotated(degrees, 0, 0, 1); }
    void rotateX(double degrees) override { glRotated(degrees, 1, 0, 0); }
    void scale(double factor) override { glScaled(factor, factor, 1); }

    void quad(const EngineVertex (&corners)[4]) override {
        glBegin(GL_QUADS);
        for (const EngineVertex& c : corners) {
            glTexCoord2d(c.u, c.v);
            glVertex2d(c.x, c.y);
        }
        glEnd();
    }

    void rect(double x0, double y0, double x1, double y1) override {
        glBegin(GL_QUADS);
        glVertex2d(x0, y0);
        glVertex2d(x0, y1);
        glVertex2d(x1, y1);
        glVertex2d(x1, y0);
        glEnd();
    }

    void line(double x0, double y0, double x1, double y1) override {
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
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The buffer's bytes alpha, red, green, blue, read as byte-swapped 32-bit words, put
        // alpha in the top byte: BGRA in reversed 8-8-8-8 order.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                     GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);  // no other upload expects swapped bytes
        if (glGetError() != GL_NO_ERROR || name == 0) {
            if (name) glDeleteTextures(1, &name);
            return 0;
        }
        return name;
    }

    bool isTexture(uint32_t name) override { return name != 0 && glIsTexture(name) == GL_TRUE; }
    void bindTexture(uint32_t name) override { glBindTexture(GL_TEXTURE_2D, name); }

    void deleteTexture(uint32_t name) override {
        const GLuint n = name;
        if (n != 0) glDeleteTextures(1, &n);
    }
};

}  // namespace

std::shared_ptr<EngineGL> makeOpenGL() { return std::make_shared<OpenGLDrawing>(); }
