/*
 * Wraps a platform software window in a record whose port draws straight into that window's back
 * buffer. Window_New and Window_Resize both derive the pixel map, the bounds and the port
 * rectangle from the platform window, so it has to be opened or resized before they are filled in.
 * Window_FlushBuffer then passes clipped rectangles of the buffer on to be shown. Window_Dispose
 * also unwinds a construction that failed half-way.
 */
#include "lib/graphics/window.h"

#include <new>

#include "lib/graphics/graphics_errors.h"

namespace {

// Keeps a side within the int16_t fields of the port's QDRect, whose largest value is 32767.
constexpr int32_t kMaxSide = 16384;

// The kind-1 bitmap over the back buffer that the window's port draws into.
LibErr attachPixels(WindowRecord* w) {
    Bitmap* bm = nullptr;
    w->pixels = Bitmap_NewObject(nullptr, nullptr, &bm);
    if (w->pixels == nullptr) return kLibErrNoMemory;
    // On an error w->pixels stays set, and Window_New releases it through Window_Dispose.
    return PixBuf_AttachPort(w->pixels, w->port, Port_MainDevice(), w, 0, kBitmapKindWindow);
}

// Runs again after each resize, because the row length can change with the width.
void describeBuffer(WindowRecord* w) {
    w->pixMap = PixMap{};
    w->pixMap.rowBytes = w->system->rowBytes();
    w->pixMap.bounds = Geom_QDRectValue(&w->bufferBounds);
    w->pixMap.pixelType = 16;
    w->pixMap.pixelSize = 32;
    w->pixMap.cmpCount = 3;
    w->pixMap.version = 0;  // no storage handle: the buffer is the platform's
}

}  // namespace

WindowRef Window_New(const char* title, const IntRect* globalBounds, int32_t kind, bool buffered) {
    // Subtracting in 64 bits avoids overflow: edges -2000000000 and 2000000000 give 4000000000,
    // which the limit then refuses.
    const int64_t width = int64_t(globalBounds->right) - globalBounds->left;
    const int64_t height = int64_t(globalBounds->bottom) - globalBounds->top;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    // Value-initialised, so whatever has not been made yet is null when Window_Dispose runs early.
    auto* w = new (std::nothrow) WindowRecord{};
    if (w == nullptr) return nullptr;
    w->kind = kind;
    w->buffered = buffered;
    w->system = platform::SoftWindow::open(title ? title : "", globalBounds->left, globalBounds->top, int(width),
                                           int(height), kind);
    w->bufferBounds = IntRect{0, 0, int32_t(width), int32_t(height)};
    w->portBounds = w->bufferBounds;
    w->updateRgn = Geom_NewRegion();
    if (w->system) describeBuffer(w);
    w->port = w->system ? Port_New(nullptr) : nullptr;
    // The tests short-circuit: attachPixels runs last, once the system window and port it uses
    // exist.
    if (w->system == nullptr || w->updateRgn == nullptr || w->port == nullptr || attachPixels(w) != kLibErrNone) {
        Window_Dispose(w);
        return nullptr;
    }
    w->port->pixels = w->pixels;
    w->port->window = w;
    w->port->portRect = QDRect{0, 0, int16_t(height), int16_t(width)};
    return w;
}

void Window_Dispose(WindowRef window) {
    if (window == nullptr) return;
    // The bitmap addresses the platform's buffer, so it goes before the window that owns that
    // buffer.
    Bitmap_DisposeObject(window->pixels);
    Port_Dispose(window->port);
    Geom_DisposeRegion(window->updateRgn);
    platform::SoftWindow::close(window->system);
    delete window;
}

LibErr Window_Resize(WindowRef window, int32_t width, int32_t height) {
    if (window == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return kLibErrParam;
    // Refused before anything changes, as a lock holder may still be using the present buffer.
    if (window->pixels->bitmap->lockCount != 0) return kGfxErrLocked;
    if (!window->system->resize(width, height)) return kLibErrNoMemory;
    window->bufferBounds = IntRect{0, 0, width, height};
    window->portBounds = window->bufferBounds;
    describeBuffer(window);
    // Keeps the port's top-left corner: top 10, left 20 resized to 300 by 200 gives bottom 210,
    // right 320.
    const QDRect& r = window->port->portRect;
    window->port->portRect = QDRect{r.top, r.left, int16_t(r.top + height), int16_t(r.left + width)};
    return kLibErrNone;
}

IntRect Window_GlobalBounds(WindowRef window) {
    const platform::PixelRect f = window->system->frame();
    return IntRect{f.x, f.y, f.x + f.width, f.y + f.height};
}

LibErr Window_FlushBuffer(WindowRef window, const IntRect* rects, int32_t count) {
    if (window == nullptr || count < 0) return kLibErrParam;
    std::vector<platform::PixelRect> shown;
    try {
        for (int32_t i = 0; i < count; ++i) {
            IntRect r;
            // Clips to the port first; a rectangle wholly outside becomes empty and is skipped.
            Geom_SectRect(&r, &rects[i], &window->portBounds);
            if (Geom_IsRectEmpty(&r)) continue;
            // Port coordinates become buffer offsets, and edges become a width and height.
            shown.push_back(platform::PixelRect{r.left - window->bufferBounds.left, r.top - window->bufferBounds.top,
                                                r.right - r.left, r.bottom - r.top});
        }
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    return window->system->flush(shown.data(), int(shown.size())) ? LibErr(kLibErrNone) : LibErr(kGfxErrPixels);
}
