#pragma once
// A user at the editor's windows: SDL events pushed into SDL's own queue, which the program
// pumps. The pointer is put in place as SDL itself does, so the interface sees it where it is.
#include <SDL.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/editor_display.h"

namespace editor_test {

inline SDL_Window* sdlWindow(const platform::EditorWindow& w) { return SDL_GetWindowFromID(w.id()); }

inline void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// The pointer moved to (x, y) in the window's points.
inline void pointTo(const platform::EditorWindow& w, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = w.id();
    e.motion.x = x, e.motion.y = y;
    push(e);
}

// A press or a release of `button` (SDL_BUTTON_LEFT ...) at (x, y).
inline void pushButton(const platform::EditorWindow& w, bool down, int x, int y, uint8_t button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = w.id();
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x, e.button.y = y;
    push(e);
}

// A key pressed (or released) with the modifiers `mod` (KMOD_...), held until released.
inline void pushKeyState(const platform::EditorWindow& w, SDL_Scancode scancode, bool down, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = w.id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = mod;
    push(e);
}

// A key pressed and released with the modifiers `mod`.
inline void pushKey(const platform::EditorWindow& w, SDL_Scancode scancode, uint16_t mod = 0) {
    pushKeyState(w, scancode, true, mod);
    pushKeyState(w, scancode, false, mod);
}

// Text typed into whatever field holds the keyboard.
inline void pushText(const platform::EditorWindow& w, const std::string& text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = w.id();
    SDL_strlcpy(e.text.text, text.c_str(), sizeof e.text.text);
    push(e);
}

inline void pushCloseBox(const platform::EditorWindow& w) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = w.id();
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    push(e);
}

}  // namespace editor_test
