/*
 * Keeps software-drawn windows: callers draw into a window's own pixel buffer, and a flush
 * converts the changed rectangles to the format of SDL's window surface and shows them. Opening a
 * window adds its pointer to one shared registry, which lookup by SDL id and purging walk; closing
 * takes it out and deletes it. The registry has no lock, so calls must not overlap between
 * threads. A resize replaces buffer and window size together, so buffer pointers taken earlier
 * must be fetched again.
 */
#include "platform/soft_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Never destroyed: exit procedures that run after static destruction still look windows up.
std::vector<SoftWindow*>& registry() {
    static auto* windows = new std::vector<SoftWindow*>;
    return *windows;
}

// Windows larger than this are refused before the buffer is allocated.
constexpr int kMaxSide = 16384;

}  // namespace

// Registration comes last, so the registry holds no half-built window; on failure the destructor
// destroys whatever SDL window was made. The window starts hidden and nothing here shows it.
SoftWindow* SoftWindow::open(const std::string& title, int x, int y, int width, int height, int kind) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    auto* w = new SoftWindow();
    if (!w->video_.ok()) {
        delete w;
        return nullptr;
    }
    w->window_ = SDL_CreateWindow(title.c_str(), x, y, width, height, SDL_WINDOW_HIDDEN);
    if (w->window_ == nullptr || !w->resize(width, height)) {
        delete w;
        return nullptr;
    }
    w->kind_ = kind;
    registry().push_back(w);
    return w;
}

void SoftWindow::close(SoftWindow* window) {
    if (window == nullptr) return;
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), window), r.end());
    delete window;
}

const std::vector<SoftWindow*>& SoftWindow::all() {
    return registry();
}

SoftWindow* SoftWindow::find(uint32_t sdlWindowId) {
    for (SoftWindow* w : registry())
        if (SDL_GetWindowID(w->window_) == sdlWindowId) return w;
    return nullptr;
}

void SoftWindow::purgeClosed() {
    std::vector<SoftWindow*> closed;
    // Collected first, because closing erases from the registry and would invalidate this loop's
    // iterators.
    for (SoftWindow* w : registry())
        if (!w->alive_) closed.push_back(w);
    for (SoftWindow* w : closed) close(w);
}

// Runs before the members are destroyed, so the SDL window goes while the video session is still
// held.
SoftWindow::~SoftWindow() {
    if (window_) SDL_DestroyWindow(window_);
}

PixelRect SoftWindow::frame() const {
    PixelRect r{0, 0, width_, height_};
    if (window_) SDL_GetWindowPosition(window_, &r.x, &r.y);
    return r;
}

bool SoftWindow::resize(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    try {
        // Every byte 0xFF gives opaque white. The stored size changes only once the allocation has
        // succeeded.
        buffer_.assign(size_t(width) * size_t(height) * 4, 0xFF);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width_ = width;
    height_ = height;
    if (window_) SDL_SetWindowSize(window_, width, height);
    return true;
}

bool SoftWindow::flush(const PixelRect* rects, int count) {
    SDL_Surface* surface = window_ ? SDL_GetWindowSurface(window_) : nullptr;
    if (surface == nullptr) return false;
    std::vector<SDL_Rect> shown;
    SDL_LockSurface(surface);
    for (int i = 0; i < count; ++i) {
        // Clipped to both buffer and surface, whose sizes can differ: x = -5 with width 20 becomes
        // columns 0 to 14.
        const int x0 = std::max({rects[i].x, 0}), y0 = std::max({rects[i].y, 0});
        const int x1 = std::min({rects[i].x + rects[i].width, width_, surface->w});
        const int y1 = std::min({rects[i].y + rects[i].height, height_, surface->h});
        if (x0 >= x1 || y0 >= y1) continue;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = buffer_.data() + size_t(y) * rowBytes() + size_t(x0) * 4;
            auto* dst = static_cast<uint8_t*>(surface->pixels) + size_t(y) * surface->pitch;
            for (int x = x0; x < x1; ++x, src += 4) {
                // The bytes lie as blue, green, red, alpha: 0xFF102030 is stored 30 20 10 FF, so
                // src[2] is the red 0x10. Alpha is dropped.
                const uint32_t v = SDL_MapRGB(surface->format, src[2], src[1], src[0]);
                std::memcpy(dst + size_t(x) * surface->format->BytesPerPixel, &v, surface->format->BytesPerPixel);
            }
        }
        shown.push_back(SDL_Rect{x0, y0, x1 - x0, y1 - y0});
    }
    SDL_UnlockSurface(surface);
    // With every rectangle clipped away there is nothing to update, which counts as success.
    return shown.empty() || SDL_UpdateWindowSurfaceRects(window_, shown.data(), int(shown.size())) == 0;
}

// Returns 0 outside the surface or without one, the same value as a black pixel.
uint32_t SoftWindow::surfacePixel(int x, int y) const {
    SDL_Surface* surface = window_ ? SDL_GetWindowSurface(window_) : nullptr;
    if (surface == nullptr || x < 0 || y < 0 || x >= surface->w || y >= surface->h) return 0;
    uint32_t v = 0;
    SDL_LockSurface(surface);
    std::memcpy(&v, static_cast<uint8_t*>(surface->pixels) + size_t(y) * surface->pitch + size_t(x) * surface->format->BytesPerPixel,
                surface->format->BytesPerPixel);
    SDL_UnlockSurface(surface);
    uint8_t r, g, b;
    SDL_GetRGB(v, surface->format, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // namespace platform
