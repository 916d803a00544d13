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

// Whether the back buffer of `window` (its framebuffer bound, `width` x `height` pixels) holds
// after a swap what it held before, so that only what changes need be drawn again. Tried rather
// than trusted: two nearly black marks, each swapped and read back from both corners; what the
// buffer held is gone.
inline bool swapKeepsPicture(SDL_Window* window, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    GLint alignment;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    ScissorOff scissor;
    bool kept = true;
    for (const GLubyte mark : {1, 2}) {
        glClearColor(0, 0, mark / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{width - 1, height - 1}}) {
            GLubyte seen[4] = {9, 9, 9, 9};
            glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, seen);
            kept = kept && seen[0] == 0 && seen[1] == 0 && seen[2] == mark;
        }
    }
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    while (glGetError() != GL_NO_ERROR) {}
    return kept;
}

}  // namespace platform
