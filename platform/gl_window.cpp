#include "platform/gl_window.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstring>

#include "platform/sdl_internal.h"

namespace platform {

struct GLWindow::Impl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    FrameFunctions gl;
    GLuint framebuffer = 0;
    GLuint colour = 0;
    bool keepOffscreenFrame = false;
    std::optional<std::array<float, 4>> firstColour;
    bool direct = false;  // frames go into the window's own back buffer

    GLuint target() const { return direct ? 0 : framebuffer; }

    void dropFrame() {
        if (framebuffer) gl.deleteFramebuffers(1, &framebuffer);
        if (colour) gl.deleteRenderbuffers(1, &colour);
        framebuffer = colour = 0;
    }
};

GLWindow::GLWindow() : impl_(std::make_unique<Impl>()) {}

GLWindow::~GLWindow() {
    if (impl_->context) {
        // Another window's context that was current stays current.
        SDL_Window* const otherWindow = SDL_GL_GetCurrentWindow();
        SDL_GLContext const otherContext = SDL_GL_GetCurrentContext();
        ensureCurrent();
        impl_->dropFrame();
        SDL_GL_MakeCurrent(impl_->window, nullptr);
        SDL_GL_DeleteContext(impl_->context);
        if (otherContext && otherContext != impl_->context) SDL_GL_MakeCurrent(otherWindow, otherContext);
    }
    if (impl_->window) SDL_DestroyWindow(impl_->window);
}

void* glProcedure(const char* name) { return SDL_GL_GetProcAddress(name); }

std::unique_ptr<GLWindow> GLWindow::open(const WindowSpec& spec, std::string& error) {
    return create(spec, false, error);
}

std::unique_ptr<GLWindow> GLWindow::openFullscreen(const WindowSpec& spec, int width, int height, int refreshRate,
                                                   FullscreenError& fullscreenError, std::string& error) {
    // Hidden until the switch is decided, so no window flashes up before full screen.
    auto w = create(spec, true, error);
    if (!w) return nullptr;
    w->enterFullscreen(width, height, refreshRate, fullscreenError);
    SDL_ShowWindow(w->impl_->window);
    return w;
}

std::unique_ptr<GLWindow> GLWindow::create(const WindowSpec& spec, bool hidden, std::string& error) {
    std::unique_ptr<GLWindow> w(new GLWindow());
    if (!w->video_.ok()) {
        error = "no video: " + w->video_.error();
        return nullptr;
    }
    if (spec.width <= 0 || spec.height <= 0 || spec.width > kMaxFrameSide || spec.height > kMaxFrameSide) {
        error = "window size out of range";
        return nullptr;
    }

    requestCompatibilityContext();
    // The click that brings the window to the front also reaches it, as the menus expect.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Where nothing composites the window, its buffers can carry the frame's alpha as well, so
    // that drawing straight into them reads back as the offscreen frame would.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "offscreen") == 0) SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);

    const int x = spec.x ? *spec.x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    const int y = spec.y ? *spec.y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    Impl& im = *w->impl_;
    im.keepOffscreenFrame = spec.keepOffscreenFrame;
    im.firstColour = spec.firstColour;
    im.window = SDL_CreateWindow(spec.title.c_str(), x, y, spec.width, spec.height,
                                 SDL_WINDOW_OPENGL | (hidden ? SDL_WINDOW_HIDDEN : 0));
    if (!im.window) {
        error = "cannot open the window: " + sdlError();
        return nullptr;
    }
    im.context = SDL_GL_CreateContext(im.window);
    if (!im.context) {
        error = "cannot create the OpenGL context: " + sdlError();
        return nullptr;
    }
    if (SDL_GL_MakeCurrent(im.window, im.context) != 0) {
        error = "cannot make the OpenGL context current: " + sdlError();
        return nullptr;
    }
    if (!im.gl.load()) {
        error = "OpenGL lacks framebuffer objects";
        return nullptr;
    }
    if (!w->buildFrame(spec.width, spec.height, error)) return nullptr;
    glViewport(0, 0, spec.width, spec.height);
    // A window manager places a new window's frame where the content was asked for, so the
    // content lands below its title bar. Once the window is shown its frame is known, and a move
    // puts the content itself there.
    if (!hidden) {
        if (spec.x && spec.y) w->setPosition(*spec.x, *spec.y);
        else w->centre();
    }
    return w;
}

bool GLWindow::buildFrame(int width, int height, std::string& error) {
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        error = "frame size out of range";
        return false;
    }
    Impl& im = *impl_;
    im.dropFrame();
    while (glGetError() != GL_NO_ERROR) {}
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    im.direct = !im.keepOffscreenFrame && windowKeepsFrames(width, height);
    if (!im.direct) {
        im.gl.genRenderbuffers(1, &im.colour);
        im.gl.bindRenderbuffer(GL_RENDERBUFFER, im.colour);
        im.gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        im.gl.bindRenderbuffer(GL_RENDERBUFFER, 0);
        im.gl.genFramebuffers(1, &im.framebuffer);
        im.gl.bindFramebuffer(GL_FRAMEBUFFER, im.framebuffer);
        im.gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, im.colour);
        if (glGetError() != GL_NO_ERROR ||
            im.gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            im.gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
            im.dropFrame();
            error = "cannot build the offscreen frame";
            return false;
        }
    }
    // A new buffer holds whatever the driver left there: start from the first colour, leaving
    // the caller's clear colour as it was.
    {
        ScissorOff scissor;
        const std::array<float, 4> first = im.firstColour.value_or(std::array<float, 4>{0, 0, 0, 0});
        glClearColor(first[0], first[1], first[2], first[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    frameWidth_ = width;
    frameHeight_ = height;
    if (im.firstColour) present();
    return true;
}

// Whether frames can be drawn straight into the window: its back buffer must be the frame's size,
// hold 8 bits a colour, and keep its picture through a swap, since a frame stays until drawn
// over. Leaves the window's framebuffer bound.
bool GLWindow::windowKeepsFrames(int width, int height) {
    Impl& im = *impl_;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(im.window, &dw, &dh);
    im.gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
    if (dw != width || dh != height) return false;
    GLint red = 0, green = 0, blue = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    if (red != 8 || green != 8 || blue != 8) return false;
    return swapKeepsPicture(im.window, width, height);
}

bool GLWindow::ensureCurrent() {
    if (SDL_GL_GetCurrentContext() == impl_->context && SDL_GL_GetCurrentWindow() == impl_->window) return true;
    return makeCurrent();
}

bool GLWindow::makeCurrent() {
    if (SDL_GL_MakeCurrent(impl_->window, impl_->context) != 0) return false;
    if (impl_->direct || impl_->framebuffer) impl_->gl.bindFramebuffer(GL_FRAMEBUFFER, impl_->target());
    return true;
}

bool GLWindow::enterFullscreen(int width, int height, int refreshRate, FullscreenError& error) {
    error = {};
    Impl& im = *impl_;
    const auto mode = display_.bestMode(width, height, refreshRate);
    if (!mode) {
        error = {FullscreenStep::FindingMode, "no display mode fits " + std::to_string(width) + " x " +
                                                  std::to_string(height)};
        return false;
    }
    SDL_DisplayMode m{0, mode->width, mode->height, mode->refreshRate, nullptr};
    if (SDL_SetWindowDisplayMode(im.window, &m) != 0) {
        error = {FullscreenStep::SwitchingMode, sdlError()};
        return false;
    }
    const int oldWidth = frameWidth_, oldHeight = frameHeight_;
    if (SDL_SetWindowFullscreen(im.window, SDL_WINDOW_FULLSCREEN) != 0) {
        error = {FullscreenStep::GoingFullscreen, sdlError()};
        SDL_SetWindowFullscreen(im.window, 0);
        SDL_SetWindowSize(im.window, oldWidth, oldHeight);
        return false;
    }
    ensureCurrent();
    std::string why;
    if (!buildFrame(mode->width, mode->height, why)) {
        error = {FullscreenStep::BuildingFrame, why};
        SDL_SetWindowFullscreen(im.window, 0);
        SDL_SetWindowSize(im.window, oldWidth, oldHeight);
        buildFrame(oldWidth, oldHeight, why);
        return false;
    }
    fullscreen_ = true;
    return true;
}

void GLWindow::leaveFullscreen(int width, int height) {
    Impl& im = *impl_;
    if (fullscreen_) SDL_SetWindowFullscreen(im.window, 0);
    fullscreen_ = false;
    setContentSize(width, height);
}

bool GLWindow::setContentSize(int width, int height) {
    if (fullscreen_ || width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return false;
    SDL_SetWindowSize(impl_->window, width, height);
    if (width == frameWidth_ && height == frameHeight_) return true;
    ensureCurrent();
    std::string why;
    return buildFrame(width, height, why);
}

std::pair<int, int> GLWindow::position() const {
    int x = 0, y = 0;
    SDL_GetWindowPosition(impl_->window, &x, &y);
    return {x, y};
}

// SDL skips a move to where it last heard the window was: the events that tell where the
// window manager put it are taken in first.
void GLWindow::setPosition(int x, int y) {
    SDL_PumpEvents();
    // The frame stays on the usable part of its display with the content: a place kept from a
    // larger display, or at its very top, would leave the title bar off the screen.
    SDL_Window* w = impl_->window;
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(w);
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        int top = 0, left = 0, bottom = 0, right = 0, width = 0, height = 0;
        if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
        SDL_GetWindowSize(w, &width, &height);
        x = std::clamp(x, usable.x + left, std::max(usable.x + left, usable.x + usable.w - right - width));
        y = std::clamp(y, usable.y + top, std::max(usable.y + top, usable.y + usable.h - bottom - height));
    }
    SDL_SetWindowPosition(w, x, y);
}

void GLWindow::centre() {
    SDL_PumpEvents();
    SDL_SetWindowPosition(impl_->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void GLWindow::setTitle(const std::string& title) { SDL_SetWindowTitle(impl_->window, title.c_str()); }

void GLWindow::raise() {
    SDL_ShowWindow(impl_->window);
    SDL_RaiseWindow(impl_->window);
}

void GLWindow::minimize() { SDL_MinimizeWindow(impl_->window); }

bool GLWindow::requestAttention() { return SDL_FlashWindow(impl_->window, SDL_FLASH_UNTIL_FOCUSED) == 0; }

void GLWindow::cancelAttention() { SDL_FlashWindow(impl_->window, SDL_FLASH_CANCEL); }

bool GLWindow::setSwapInterval(int interval) {
    return ensureCurrent() && SDL_GL_SetSwapInterval(interval) == 0;
}

void GLWindow::present() {
    if (!ensureCurrent()) return;
    Impl& im = *impl_;
    if (im.direct) {
        SDL_GL_SwapWindow(im.window);
        return;
    }
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(im.window, &dw, &dh);
    {
        ScissorOff scissor;
        im.gl.bindFramebuffer(GL_READ_FRAMEBUFFER, im.framebuffer);
        im.gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        const bool sameSize = dw == frameWidth_ && dh == frameHeight_;
        im.gl.blitFramebuffer(0, 0, frameWidth_, frameHeight_, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT,
                              sameSize ? GL_NEAREST : GL_LINEAR);
        SDL_GL_SwapWindow(im.window);
    }
    im.gl.bindFramebuffer(GL_FRAMEBUFFER, im.framebuffer);
}

bool GLWindow::drawsIntoWindow() const { return impl_->direct; }

void GLWindow::finish() {
    if (ensureCurrent()) glFinish();
}

std::vector<uint8_t> GLWindow::readPixels(int x, int y, int width, int height) {
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x > frameWidth_ - width || y > frameHeight_ - height ||
        !ensureCurrent())
        return {};
    Impl& im = *impl_;
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottomUp(row * static_cast<size_t>(height));

    GLint alignment, rowLength, skipRows, skipPixels, swapBytes;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PACK_SWAP_BYTES, &swapBytes);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    im.gl.bindFramebuffer(GL_READ_FRAMEBUFFER, im.target());
    GLint alphaBits = 8;
    if (im.direct) glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
    glReadPixels(x, frameHeight_ - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    glPixelStorei(GL_PACK_SWAP_BYTES, swapBytes);

    // GL counts rows from the bottom; callers think from the top, as the screen does.
    std::vector<uint8_t> out(bottomUp.size());
    for (int r = 0; r < height; ++r)
        std::memcpy(out.data() + static_cast<size_t>(r) * row,
                    bottomUp.data() + static_cast<size_t>(height - 1 - r) * row, row);
    if (alphaBits == 0)  // a window without alpha shows every pixel opaque
        for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

}  // namespace platform
