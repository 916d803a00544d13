#pragma once
// Input and window events in the program's own terms, delivered from SDL; the pointer,
// cursor and text-input services that go with them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/video_session.h"

namespace platform {

// Exposures of the game's windows (shown, uncovered, resized): a frame kept on screen must be
// presented again after one. Counted for the whole process.
void noteWindowExposed();
uint64_t windowExposures();

// Drops the key and text events waiting in SDL's queue (after a loop that read the keyboard by
// polling, so that the keys it took do not act again as events).
void discardKeyEvents();

enum class EventKind : uint8_t {
    MouseDown, MouseUp, MouseMoved, MouseDragged,
    KeyDown, KeyUp,
    Activated, Deactivated,  // the program became, or stopped being, the one with the focus
    WindowMoved,
    Unhidden,                // the window came back after being minimised
    Quit,                    // the user asked the program to quit
};

enum class MouseButton : uint8_t { None = 0, Left = 1, Middle = 2, Right = 3, Other = 4 };

// Modifier flags of mouse and key events.
namespace modifier {
constexpr uint32_t Shift = 1u << 0, Control = 1u << 1, Option = 1u << 2, Command = 1u << 3;
constexpr uint32_t CapsLock = 1u << 4;
}  // namespace modifier

struct Event {
    EventKind kind = EventKind::Quit;
    // Mouse events: the position in view pixels, origin at the top left, y downwards, the same
    // in a window and in full screen. WindowMoved: the window's new position on the desktop.
    double x = 0, y = 0;
    MouseButton button = MouseButton::None;  // down and up: the button; dragged: the one held
    int clickCount = 0;                      // down and up: 1 single, 2 double click...
    // Key events: the virtual key code (key_map.h), or vk::None for text that no single key
    // typed (an input method's result).
    int keyCode = -1;
    uint32_t modifiers = 0;
    bool isRepeat = false;
    // Key down: the text typed (UTF-8). With Command or Control held, keys type nothing, so
    // the text is then the key's own character without modifiers ("c" for Control-C).
    std::string text;
};

// What a main loop takes its events from.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Takes one pending event without waiting.
    virtual std::optional<Event> poll() = 0;
    // Returns when an event is pending or the time has passed, whichever comes first.
    virtual void waitForEvent(int64_t timeoutNanos) = 0;
};

// Events from SDL's queue.
class SdlEventSource final : public EventSource {
public:
    std::optional<Event> poll() override;
    void waitForEvent(int64_t timeoutNanos) override;

    // Takes the quit request SDL has pending (the window closed), leaving every other event.
    bool takeQuit();

    void startTextInput();                          // keys deliver typed text
    void stopTextInput();
    void setCursorVisible(bool visible);
    void setCursorHiddenUntilMouseMoves(bool hidden); // hides it now, shows it at the next movement
    // The pointer in view pixels over the window with the focus (origin top left), as the last
    // pump left it; pumps nothing itself.
    std::pair<int, int> pointerLocation() const;

private:
    std::optional<Event> pollOnce();

    VideoSession video_;
    bool hiddenUntilMoved_ = false;
    bool minimised_ = false;
};

}  // namespace platform
