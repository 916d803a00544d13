#pragma once
// What the platform layer's SDL code shares inside platform/: the framebuffer-object calls of
// OpenGL loaded from the current context, the frame size limit, SDL's error text and its
// modifier flags in our terms, the attributes of our OpenGL contexts (and the software
// rasteriser's thread count), and whether a window's back buffer keeps its picture through a swap.
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/gl_window.h"

namespace platform {

// Largest frame we build; far beyond any display, small enough that w * h * 4 stays in range.
constexpr int kMaxFrameSide = 16384;

inline std::string sdlError() {
    const char* e = SDL_GetError();
    return (e && *e) ? e : "unknown error";
}

// A compatibility context (the engine draws in immediate mode), double buffered. The window's own
// buffers need no alpha (an alpha channel there would let compositors show the desktop through)
// and no depth; the frames carry what the engine draws.
inline void requestCompatibilityContext() {
    chooseRasteriserThreads();  // a no-op once the programs' start has chosen
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
}

// SDL's modifier state as modifier flags (events.h); defined in events.cpp.
uint32_t modifiersFromSdl(uint16_t mod);

// Framebuffer objects are core since OpenGL 3.0 but reached through the loader, since the
// system's GL headers promise only 1.x symbols.
struct FrameFunctions {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
    PFNGLUSEPROGRAMPROC useProgram = nullptr;  // optional: where programs exist, none may stay in use under fixed function

    bool load() {
        auto get = [](const char* name) { return SDL_GL_GetProcAddress(name); };
        genFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(get("glGenFramebuffers"));
        deleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(get("glDeleteFramebuffers"));
        bindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(get("glBindFramebuffer"));
        framebufferRenderbuffer =
            reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(get("glFramebufferRenderbuffer"));
        checkFramebufferStatus =
            reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(get("glCheckFramebufferStatus"));
        genRenderbuffers = reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(get("glGenRenderbuffers"));
        deleteRenderbuffers = reinterpret_cast<PFNGLDELETERENDERBUFFERSPROC>(get("glDeleteRenderbuffers"));
        bindRenderbuffer = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(get("glBindRenderbuffer"));
        renderbufferStorage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(get("glRenderbufferStorage"));
        blitFramebuffer = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(get("glBlitFramebuffer"));
        framebufferTexture2D = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(get("glFramebufferTexture2D"));
        useProgram = reinterpret_cast<PFNGLUSEPROGRAMPROC>(get("glUseProgram"));
        return genFramebuffers && deleteFramebuffers && bindFramebuffer && framebufferRenderbuffer &&
               checkFramebufferStatus && genRenderbuffers && deleteRenderbuffers && bindRenderbuffer &&
               renderbufferStorage && blitFramebuffer && framebufferTexture2D;
    }
};

// GL state that the frame's own operations change and must hand back untouched.
class ScissorOff {
public:
    ScissorOff() : was_(glIsEnabled(GL_SCISSOR_TEST)) { if (was_) glDisable(GL_SCISSOR_TEST); }
    ~ScissorOff() { if (was_) glEnable(GL_SCISSOR_TEST); }
    ScissorOff(const ScissorOff&) = delete;
    ScissorOff& operator=(const ScissorOff&) = delete;

private:
    GLboolean was_;
};

// Nearly black marks cleared into the bound drawing buffer and read back from it; the clear colour
// and the pack alignment are handed back, and the errors of the trial dropped, afterwards.
class PictureMarks {
public:
    PictureMarks() {
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment_);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    ~PictureMarks() {
        glClearColor(clear_[0], clear_[1], clear_[2], clear_[3]);
        glPixelStorei(GL_PACK_ALIGNMENT, alignment_);
        while (glGetError() != GL_NO_ERROR) {}
    }
    PictureMarks(const PictureMarks&) = delete;
    PictureMarks& operator=(const PictureMarks&) = delete;
    void put(GLubyte mark) {
        glClearColor(0, 0, mark / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    static bool at(int x, int y, GLubyte mark) {
        GLubyte seen[4] = {9, 9, 9, 9};
        glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, seen);
        return seen[0] == 0 && seen[1] == 0 && seen[2] == mark;
    }

private:
    GLint alignment_ = 4;
    GLfloat clear_[4] = {};
};

// Whether the back buffer of `window` (its framebuffer bound, `width` x `height` pixels) holds
// after a swap what it held before, so that only what changes need be drawn again. Tried rather
// than trusted: two marks, each swapped and read back from both corners; what the buffer held is
// gone.
inline bool swapKeepsPicture(SDL_Window* window, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    PictureMarks marks;
    ScissorOff scissor;
    bool kept = true;
    for (const GLubyte mark : {1, 2}) {
        marks.put(mark);
        SDL_GL_SwapWindow(window);
        kept = kept && PictureMarks::at(0, 0, mark) && PictureMarks::at(width - 1, height - 1, mark);
    }
    return kept;
}

// Whether the back buffer of `window` (the context current on it) still holds its picture after
// the context has been current on another window, which a software renderer's drawable does not:
// a mark, read back after a hidden window of its own has had the context.
inline bool switchKeepsPicture(SDL_Window* window, SDL_GLContext context) {
    SDL_Window* other = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!other) return false;
    PictureMarks marks;
    ScissorOff scissor;
    marks.put(3);
    bool kept = SDL_GL_MakeCurrent(other, context) == 0;
    kept = SDL_GL_MakeCurrent(window, context) == 0 && kept && PictureMarks::at(0, 0, 3);
    SDL_DestroyWindow(other);
    return kept;
}

}  // namespace platform
