/*
 * Turns SDL's event queue into the program's own events, one per call, and keeps a process-wide
 * count of window exposures. poll runs pollOnce, which pulls SDL events until one translates,
 * dropping the rest on the way; exposures are only counted, so a caller learns of them from the
 * counter and not from an event. Two flags last between calls: one for a cursor hidden until the
 * mouse moves, one for a minimised window. The order of the queue matters, since a key press is
 * joined with the text event right behind it.
 */
#include "platform/events.h"

#include <SDL.h>

#include <atomic>

#include "platform/key_map.h"
#include "platform/sdl_internal.h"

namespace platform {

namespace {
// Relaxed order is enough because the count publishes no other data; readers can only compare it
// with a value they read earlier.
std::atomic<uint64_t> exposures{0};
}  // namespace

void noteWindowExposed() { exposures.fetch_add(1, std::memory_order_relaxed); }
uint64_t windowExposures() { return exposures.load(std::memory_order_relaxed); }

void discardKeyEvents() {
    // Without the video subsystem there is no keyboard input to drop, so the call does nothing.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    // Pumping first brings in keys the system still holds, which would otherwise arrive after the
    // flush. The flushed range is one of event types and covers key up and text editing too.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
}


namespace {

MouseButton buttonFrom(uint8_t b) {
    switch (b) {
        case SDL_BUTTON_LEFT: return MouseButton::Left;
        case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
        case SDL_BUTTON_RIGHT: return MouseButton::Right;
        default: return MouseButton::Other;
    }
}

// With several buttons held one is reported, left before right before middle: left and right
// together give Left. None means no button at all, which is how pollOnce tells a move from a drag.
MouseButton heldButton(uint32_t state) {
    if (state & SDL_BUTTON_LMASK) return MouseButton::Left;
    if (state & SDL_BUTTON_RMASK) return MouseButton::Right;
    if (state & SDL_BUTTON_MMASK) return MouseButton::Middle;
    return state ? MouseButton::Other : MouseButton::None;
}

// The key's character without modifiers, for key events that type nothing themselves.
std::string plainCharacter(SDL_Keycode key) {
    // Return, Escape and Tab lie below 0x20, and keys without a character, such as the arrows,
    // have codes far above 0x7F, so the cast to char loses nothing.
    if (key < 0x20 || key >= 0x7F) return {};  // only the printable ASCII keys name shortcuts
    return std::string(1, static_cast<char>(key));
}

// SDL sends the text a key typed as a separate event straight after the key's own; joins it.
std::string takeTypedText() {
    SDL_Event next;
    // Looks at the head of the queue whatever its type, without removing it. Text further back
    // belongs to a later key and must stay there.
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 ||
        next.type != SDL_TEXTINPUT)
        return {};
    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    return next.text.text;
}

}  // namespace

std::optional<Event> SdlEventSource::poll() {
    if (!video_.ok()) return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto out = pollOnce()) return out;
        // SDL answers "nothing" once per pump at its end marker, though events added after
        // the marker may wait behind it: look once more when they do.
        if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) break;
    }
    return std::nullopt;
}

// In the switch, continue drops the event and takes the next one, while return hands out a
// translated one. Each pass starts with a fresh Event, so nothing carries over from a dropped one.
std::optional<Event> SdlEventSource::pollOnce() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        Event out;
        switch (e.type) {
            case SDL_QUIT:
                out.kind = EventKind::Quit;
                return out;

            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                out.kind = e.type == SDL_MOUSEBUTTONDOWN ? EventKind::MouseDown : EventKind::MouseUp;
                out.x = e.button.x;
                out.y = e.button.y;
                out.button = buttonFrom(e.button.button);
                out.clickCount = e.button.clicks;
                // SDL's mouse events carry no modifiers, so the state held at this moment is used.
                out.modifiers = modifiersFromSdl(static_cast<uint16_t>(SDL_GetModState()));
                return out;

            case SDL_MOUSEMOTION:
                if (hiddenUntilMoved_) {
                    SDL_ShowCursor(SDL_ENABLE);
                    hiddenUntilMoved_ = false;
                }
                out.button = heldButton(e.motion.state);
                out.kind = out.button == MouseButton::None ? EventKind::MouseMoved : EventKind::MouseDragged;
                out.x = e.motion.x;
                out.y = e.motion.y;
                out.modifiers = modifiersFromSdl(static_cast<uint16_t>(SDL_GetModState()));
                return out;

            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const bool down = e.type == SDL_KEYDOWN;
                out.kind = down ? EventKind::KeyDown : EventKind::KeyUp;
                out.keyCode = virtualKeyForScancode(e.key.keysym.scancode);
                out.modifiers = modifiersFromSdl(e.key.keysym.mod);
                out.isRepeat = e.key.repeat != 0;
                if (down) {
                    out.text = takeTypedText();
                    // Control-C types no text, so it gets "c" from the key symbol; F1 with Control
                    // stays empty and is known by its key code alone.
                    if (out.text.empty() && (out.modifiers & (modifier::Command | modifier::Control)))
                        out.text = plainCharacter(e.key.keysym.sym);
                }
                if (out.keyCode == vk::None && out.text.empty()) continue;  // a key the program cannot name
                return out;
            }

            case SDL_TEXTINPUT:  // text with no key of its own, from an input method
                out.kind = EventKind::KeyDown;
                out.keyCode = vk::None;
                out.modifiers = modifiersFromSdl(static_cast<uint16_t>(SDL_GetModState()));
                out.text = e.text.text;
                if (out.text.empty()) continue;
                return out;

            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_MAXIMIZED: noteWindowExposed(); continue;
                    default: break;
                }
                // These two are counted and also go on to the switch below, as they may end a
                // minimised state.
                if (e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_SHOWN)
                    noteWindowExposed();
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = EventKind::Activated; return out;
                    case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = EventKind::Deactivated; return out;
                    case SDL_WINDOWEVENT_MOVED:
                        out.kind = EventKind::WindowMoved;
                        out.x = e.window.data1;
                        out.y = e.window.data2;
                        return out;
                    case SDL_WINDOWEVENT_MINIMIZED: minimised_ = true; continue;
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_SHOWN:
                        // A window shown for the first time, or restored from maximised, was not
                        // minimised and reports nothing. If both events follow one minimising, the
                        // first clears the flag and only it yields Unhidden.
                        if (!minimised_) continue;
                        minimised_ = false;
                        out.kind = EventKind::Unhidden;
                        return out;
                    default: continue;
                }
                continue;

            default: continue;  // nothing the program listens to
        }
    }
    return std::nullopt;
}

void SdlEventSource::waitForEvent(int64_t timeoutNanos) { video_.waitForEvent(timeoutNanos); }

bool SdlEventSource::takeQuit() {
    if (!video_.ok()) return false;
    // SDL_PeepEvents does not pump by itself, so a quit the system has just delivered would be
    // missed without this.
    SDL_PumpEvents();
    SDL_Event e;
    return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1;
}

void SdlEventSource::startTextInput() { SDL_StartTextInput(); }

void SdlEventSource::stopTextInput() { SDL_StopTextInput(); }

void SdlEventSource::setCursorVisible(bool visible) {
    // Cancels a pending hide-until-moved; otherwise the next mouse movement would show a cursor
    // hidden here on purpose.
    hiddenUntilMoved_ = false;
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void SdlEventSource::setCursorHiddenUntilMouseMoves(bool hidden) {
    hiddenUntilMoved_ = hidden;
    SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
}

std::pair<int, int> SdlEventSource::pointerLocation() const {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    return {x, y};
}

// Each KMOD mask covers the left and right key alike, so left Shift with right Control gives 1 | 2
// = 3. Num Lock and other states without a flag are left out.
uint32_t modifiersFromSdl(uint16_t mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= modifier::Shift;
    if (mod & KMOD_CTRL) m |= modifier::Control;
    if (mod & KMOD_ALT) m |= modifier::Option;
    if (mod & KMOD_GUI) m |= modifier::Command;
    if (mod & KMOD_CAPS) m |= modifier::CapsLock;
    return m;
}

}  // namespace platform
