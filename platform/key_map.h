#pragma once
// The program's virtual key codes (0-127), the 128-key map poll and key names.
//
// The codes stay the program's own: key bindings in the preferences hold them. SDL scancodes
// are turned into them at this edge, with the right-hand modifiers folded into the left-hand
// codes so that a binding to Shift, Option, Control or Command works with either key.
#include <array>
#include <cstdint>
#include <string>

#include "platform/video_session.h"

namespace platform {

namespace vk {
// Letters and digits of the ANSI layout, by position.
constexpr int A = 0x00, S = 0x01, D = 0x02, F = 0x03, H = 0x04, G = 0x05, Z = 0x06, X = 0x07;
constexpr int C = 0x08, V = 0x09, ISOSection = 0x0A, B = 0x0B, Q = 0x0C, W = 0x0D, E = 0x0E, R = 0x0F;
constexpr int Y = 0x10, T = 0x11, Num1 = 0x12, Num2 = 0x13, Num3 = 0x14, Num4 = 0x15, Num6 = 0x16;
constexpr int Num5 = 0x17, Equal = 0x18, Num9 = 0x19, Num7 = 0x1A, Minus = 0x1B, Num8 = 0x1C;
constexpr int Num0 = 0x1D, RightBracket = 0x1E, O = 0x1F, U = 0x20, LeftBracket = 0x21, I = 0x22;
constexpr int P = 0x23, Return = 0x24, L = 0x25, J = 0x26, Quote = 0x27, K = 0x28, Semicolon = 0x29;
constexpr int Backslash = 0x2A, Comma = 0x2B, Slash = 0x2C, N = 0x2D, M = 0x2E, Period = 0x2F;
// Editing and modifier keys.
constexpr int Tab = 0x30, Space = 0x31, Grave = 0x32, Delete = 0x33, Escape = 0x35;
constexpr int RightCommand = 0x36, Command = 0x37, Shift = 0x38, CapsLock = 0x39, Option = 0x3A;
constexpr int Control = 0x3B, RightShift = 0x3C, RightOption = 0x3D, RightControl = 0x3E;
constexpr int Function = 0x3F;
// Keypad.
constexpr int KeypadDecimal = 0x41, KeypadMultiply = 0x43, KeypadPlus = 0x45, KeypadClear = 0x47;
constexpr int KeypadDivide = 0x4B, KeypadEnter = 0x4C, KeypadMinus = 0x4E, KeypadEquals = 0x51;
constexpr int Keypad0 = 0x52, Keypad1 = 0x53, Keypad2 = 0x54, Keypad3 = 0x55, Keypad4 = 0x56;
constexpr int Keypad5 = 0x57, Keypad6 = 0x58, Keypad7 = 0x59, Keypad8 = 0x5B, Keypad9 = 0x5C;
// Volume keys.
constexpr int VolumeUp = 0x48, VolumeDown = 0x49, Mute = 0x4A;
// Japanese keyboards.
constexpr int JISYen = 0x5D, JISUnderscore = 0x5E, JISKeypadComma = 0x5F, JISEisu = 0x66, JISKana = 0x68;
// Function keys.
constexpr int F1 = 0x7A, F2 = 0x78, F3 = 0x63, F4 = 0x76, F5 = 0x60, F6 = 0x61, F7 = 0x62, F8 = 0x64;
constexpr int F9 = 0x65, F10 = 0x6D, F11 = 0x67, F12 = 0x6F, F13 = 0x69, F14 = 0x6B, F15 = 0x71;
constexpr int F16 = 0x6A, F17 = 0x40, F18 = 0x4F, F19 = 0x50, F20 = 0x5A;
// Navigation.
constexpr int Help = 0x72, Home = 0x73, PageUp = 0x74, ForwardDelete = 0x75, End = 0x77;
constexpr int PageDown = 0x79, LeftArrow = 0x7B, RightArrow = 0x7C, DownArrow = 0x7D, UpArrow = 0x7E;

constexpr int None = -1;  // a key with no virtual code
}  // namespace vk

// The virtual key code of an SDL scancode (SDL_Scancode value), right-hand modifiers folded
// into the left-hand codes; vk::None for keys that have no code.
int virtualKeyForScancode(int scancode);

// The scancode that produces a virtual key code (the left-hand key for modifiers); 0
// (SDL_SCANCODE_UNKNOWN) for codes no key produces.
int scancodeForVirtualKey(int virtualKey);

// The 128-key map: key code k is down when bit (k mod 8) of byte
// (k div 8) is set.
using KeyMap = std::array<uint8_t, 16>;

bool isKeyDown(const KeyMap& map, int virtualKey);

// The key map from a scancode state array (SDL's layout: one byte per scancode, non-zero down).
KeyMap keyMapFromScancodeState(const uint8_t* state, int count);

// The key map as the keyboard is now: SDL's events are pumped (none is taken from the queue), and
// a key counts as down from its key-down event, real or pushed, to its key-up. A key pressed since
// the last poll reads as down for this one, even when it was released again. `held`, when given,
// gets the same map without those released keys. Main thread.
KeyMap pollKeyMap(KeyMap* held = nullptr);
// Installs the watch over SDL's key events that pollKeyMap reads; the video session does this
// whenever SDL's video comes up, forgetting the keys held when it comes up afresh.
void watchKeyEvents(bool forgetHeldKeys);

// Key names through the keyboard layout in use.
class KeyboardLayout {
public:
    // The character the key types with no modifier keys (UTF-8), keypad keys included; "" for
    // keys that type none.
    std::string character(int virtualKey) const;
    // The layout's display name of the key ("A", "Left", "Keypad 1"); "" when it has none.
    std::string name(int virtualKey) const;

private:
    VideoSession video_;
};

}  // namespace platform
