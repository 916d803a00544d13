/*
 * Pumps SDL's events, then samples the modifiers and the mouse into one record, which keeps its
 * defaults while SDL video is not running.
 */
#include "platform/input_poll.h"

#include <SDL.h>

namespace platform {

PolledInput pollInput() {
    PolledInput in;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return in;
    SDL_PumpEvents();
    const SDL_Keymod mods = SDL_GetModState();
    in.capsLock = mods & KMOD_CAPS;
    in.shift = mods & KMOD_SHIFT;
    in.control = mods & KMOD_CTRL;
    in.option = mods & KMOD_ALT;
    const Uint32 buttons = SDL_GetMouseState(&in.windowX, &in.windowY);
    in.buttonDown = buttons != 0;
    SDL_GetGlobalMouseState(&in.globalX, &in.globalY);
    if (SDL_Window* focus = SDL_GetMouseFocus()) in.windowId = SDL_GetWindowID(focus);
    SDL_Event pending;
    // Peeking leaves the event for the program's own loop. A button released and pressed again
    // before this poll reads as down but not as still down.
    const bool waiting = SDL_PeepEvents(&pending, 1, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP) > 0;
    in.stillDown = in.buttonDown && !waiting;
    return in;
}

}  // namespace platform
