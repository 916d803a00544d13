#pragma once
// Windows as the graphics library sees them: a software window of the platform with a drawing
// port over its back buffer, the bitmap that addresses that buffer, and an update region.
#include <cstdint>

#include "lib/graphics/bitmap.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/port.h"
#include "platform/soft_window.h"

struct WindowRecord {
    platform::SoftWindow* system;  // the platform's window, owned
    GrafPort* port;                // draws into the back buffer
    GraphicsObject* pixels;        // the port's bitmap: the back buffer itself (kind 1)
    PixMap pixMap;                 // describes the back buffer; it has no storage of its own
    IntRect bufferBounds;          // where the back buffer lies, in port coordinates
    IntRect portBounds;            // the port's bounds
    bool buffered;                 // offscreens share the back buffer instead of a world of their own
    RgnHandle updateRgn;           // local coordinates
    int32_t kind;
};

// A window with its content at `globalBounds` on the desktop; null when it cannot be made.
WindowRef Window_New(const char* title, const IntRect* globalBounds, int32_t kind, bool buffered);
void Window_Dispose(WindowRef window);
// A new content size: buffer, port and pixels follow; offscreens that follow the window rebuild
// at their next first lock.
LibErr Window_Resize(WindowRef window, int32_t width, int32_t height);
IntRect Window_GlobalBounds(WindowRef window);
// Shows the rectangles (port coordinates) of the back buffer on the window's surface.
LibErr Window_FlushBuffer(WindowRef window, const IntRect* rects, int32_t count);
