#pragma once
// Mouse events queued for a window under SDL's offscreen driver, and its pixels read back.
#include <SDL.h>

#include <cstdint>
#include <cstring>

#include "lib/graphics/window.h"
#include "platform/soft_window.h"

namespace markup_test {

// Queues a press, release or drag (motion with the left button held) at window point (x, y).
inline bool pushMouse(WindowRef window, uint32_t type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = SDL_GetWindowID(window->system->sdl());
        e.motion.x = x, e.motion.y = y;
        e.motion.state = SDL_BUTTON_LMASK;
    } else {
        e.button.windowID = SDL_GetWindowID(window->system->sdl());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x, e.button.y = y;
    }
    return SDL_PushEvent(&e) == 1;
}

// The window's pixel as 0xRRGGBB.
inline uint32_t windowPixel(WindowRef window, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, window->system->buffer() + y * window->system->rowBytes() + x * 4, 4);
    return v & 0xFFFFFF;
}

}  // namespace markup_test
