#pragma once
// Windows drawn by software: each holds a back buffer of 32-bit pixels (0xAARRGGBB stored least
// significant byte first) that the graphics library draws into, and copies rectangles of it to the
// window's surface when flushed. A registry keeps every open one; a window the user closed is
// marked not alive and removed by the next purge.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_session.h"

struct SDL_Window;

namespace platform {

struct PixelRect {  // x, y of the top-left pixel; width and height
    int x = 0, y = 0, width = 0, height = 0;
};

class SoftWindow {
public:
    // A window of the given content size at (x, y) on the desktop; null when SDL cannot make it.
    static SoftWindow* open(const std::string& title, int x, int y, int width, int height, int kind);
    // Closes it and removes it from the registry.
    static void close(SoftWindow* window);
    static const std::vector<SoftWindow*>& all();
    static SoftWindow* find(uint32_t sdlWindowId);
    static void purgeClosed();  // closes every window no longer alive

    int kind() const { return kind_; }
    bool alive() const { return alive_; }
    void markClosed() { alive_ = false; }
    SDL_Window* sdl() const { return window_; }
    PixelRect frame() const;  // content position and size on the desktop

    uint8_t* buffer() { return buffer_.data(); }
    int rowBytes() const { return width_ * 4; }
    int width() const { return width_; }
    int height() const { return height_; }
    // New content size; the buffer is cleared to white.
    bool resize(int width, int height);

    // The part of the window that needs redrawing, as rectangles in buffer pixels.
    std::vector<PixelRect>& updateRects() { return update_; }

    // Copies the rectangles (clipped to the buffer) to the window's surface and shows them.
    bool flush(const PixelRect* rects, int count);
    // The surface's pixel (x, y) as 0xRRGGBB; for reading a flushed drawing back.
    uint32_t surfacePixel(int x, int y) const;

private:
    SoftWindow() = default;
    ~SoftWindow();
    VideoSession video_;
    SDL_Window* window_ = nullptr;
    int kind_ = 0;
    bool alive_ = true;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<PixelRect> update_;
};

}  // namespace platform
