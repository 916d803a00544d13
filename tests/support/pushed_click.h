#pragma once
// A left click as a player makes one: the pointer moved to (x, y) in the window's points, then a
// press and a release there, pushed into SDL's queue for the program's next pump.
#include <SDL.h>

namespace testing_support {

inline void pushLeftClick(SDL_Window* window, int x, int y) {
    SDL_WarpMouseInWindow(window, x, y);
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

}  // namespace testing_support
