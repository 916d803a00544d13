/*
 * Translates between SDL scancodes and the program's virtual key codes, and reports which keys are
 * down and what they type. One constant list fills a lookup table for each direction. An event
 * watch notes key presses and releases in two atomic arrays as SDL queues them, and pollKeyMap
 * merges those with SDL's own keyboard state into a bit map of 128 codes. The watch has to be
 * installed through watchKeyEvents(bool) before pushed keys or short taps can show up in a poll.
 * Characters and names go from code to scancode and then through the current keyboard layout.
 */
#include "platform/key_map.h"

#include <SDL.h>

#include <atomic>
#include <utility>

namespace platform {

namespace {

// Scancodes by physical position, each to the program's code for the key in that place. Keys
// with no code of their own take the code of the key in their place: Insert is Help, Print
// Screen, Scroll Lock and Pause are F13 to F15, Num Lock is the keypad's Clear.
constexpr std::pair<SDL_Scancode, int> kScancodeToVirtual[] = {
    {SDL_SCANCODE_A, vk::A}, {SDL_SCANCODE_S, vk::S}, {SDL_SCANCODE_D, vk::D}, {SDL_SCANCODE_F, vk::F},
    {SDL_SCANCODE_H, vk::H}, {SDL_SCANCODE_G, vk::G}, {SDL_SCANCODE_Z, vk::Z}, {SDL_SCANCODE_X, vk::X},
    {SDL_SCANCODE_C, vk::C}, {SDL_SCANCODE_V, vk::V}, {SDL_SCANCODE_NONUSBACKSLASH, vk::ISOSection},
    {SDL_SCANCODE_B, vk::B}, {SDL_SCANCODE_Q, vk::Q}, {SDL_SCANCODE_W, vk::W}, {SDL_SCANCODE_E, vk::E},
    {SDL_SCANCODE_R, vk::R}, {SDL_SCANCODE_Y, vk::Y}, {SDL_SCANCODE_T, vk::T},
    {SDL_SCANCODE_1, vk::Num1}, {SDL_SCANCODE_2, vk::Num2}, {SDL_SCANCODE_3, vk::Num3},
    {SDL_SCANCODE_4, vk::Num4}, {SDL_SCANCODE_6, vk::Num6}, {SDL_SCANCODE_5, vk::Num5},
    {SDL_SCANCODE_EQUALS, vk::Equal}, {SDL_SCANCODE_9, vk::Num9}, {SDL_SCANCODE_7, vk::Num7},
    {SDL_SCANCODE_MINUS, vk::Minus}, {SDL_SCANCODE_8, vk::Num8}, {SDL_SCANCODE_0, vk::Num0},
    {SDL_SCANCODE_RIGHTBRACKET, vk::RightBracket}, {SDL_SCANCODE_O, vk::O}, {SDL_SCANCODE_U, vk::U},
    {SDL_SCANCODE_LEFTBRACKET, vk::LeftBracket}, {SDL_SCANCODE_I, vk::I}, {SDL_SCANCODE_P, vk::P},
    {SDL_SCANCODE_RETURN, vk::Return}, {SDL_SCANCODE_L, vk::L}, {SDL_SCANCODE_J, vk::J},
    {SDL_SCANCODE_APOSTROPHE, vk::Quote}, {SDL_SCANCODE_K, vk::K}, {SDL_SCANCODE_SEMICOLON, vk::Semicolon},
    {SDL_SCANCODE_BACKSLASH, vk::Backslash}, {SDL_SCANCODE_NONUSHASH, vk::Backslash},
    {SDL_SCANCODE_COMMA, vk::Comma}, {SDL_SCANCODE_SLASH, vk::Slash}, {SDL_SCANCODE_N, vk::N},
    {SDL_SCANCODE_M, vk::M}, {SDL_SCANCODE_PERIOD, vk::Period},
    {SDL_SCANCODE_TAB, vk::Tab}, {SDL_SCANCODE_SPACE, vk::Space}, {SDL_SCANCODE_GRAVE, vk::Grave},
    {SDL_SCANCODE_BACKSPACE, vk::Delete}, {SDL_SCANCODE_ESCAPE, vk::Escape},
    {SDL_SCANCODE_LGUI, vk::Command}, {SDL_SCANCODE_RGUI, vk::Command},
    {SDL_SCANCODE_LSHIFT, vk::Shift}, {SDL_SCANCODE_RSHIFT, vk::Shift},
    {SDL_SCANCODE_CAPSLOCK, vk::CapsLock},
    {SDL_SCANCODE_LALT, vk::Option}, {SDL_SCANCODE_RALT, vk::Option},
    {SDL_SCANCODE_LCTRL, vk::Control}, {SDL_SCANCODE_RCTRL, vk::Control},
    {SDL_SCANCODE_KP_PERIOD, vk::KeypadDecimal}, {SDL_SCANCODE_KP_MULTIPLY, vk::KeypadMultiply},
    {SDL_SCANCODE_KP_PLUS, vk::KeypadPlus}, {SDL_SCANCODE_NUMLOCKCLEAR, vk::KeypadClear},
    {SDL_SCANCODE_KP_DIVIDE, vk::KeypadDivide}, {SDL_SCANCODE_KP_ENTER, vk::KeypadEnter},
    {SDL_SCANCODE_KP_MINUS, vk::KeypadMinus}, {SDL_SCANCODE_KP_EQUALS, vk::KeypadEquals},
    {SDL_SCANCODE_KP_0, vk::Keypad0}, {SDL_SCANCODE_KP_1, vk::Keypad1}, {SDL_SCANCODE_KP_2, vk::Keypad2},
    {SDL_SCANCODE_KP_3, vk::Keypad3}, {SDL_SCANCODE_KP_4, vk::Keypad4}, {SDL_SCANCODE_KP_5, vk::Keypad5},
    {SDL_SCANCODE_KP_6, vk::Keypad6}, {SDL_SCANCODE_KP_7, vk::Keypad7}, {SDL_SCANCODE_KP_8, vk::Keypad8},
    {SDL_SCANCODE_KP_9, vk::Keypad9},
    {SDL_SCANCODE_VOLUMEUP, vk::VolumeUp}, {SDL_SCANCODE_VOLUMEDOWN, vk::VolumeDown},
    {SDL_SCANCODE_MUTE, vk::Mute},
    {SDL_SCANCODE_INTERNATIONAL3, vk::JISYen}, {SDL_SCANCODE_INTERNATIONAL1, vk::JISUnderscore},
    {SDL_SCANCODE_KP_COMMA, vk::JISKeypadComma}, {SDL_SCANCODE_LANG2, vk::JISEisu},
    {SDL_SCANCODE_LANG1, vk::JISKana},
    {SDL_SCANCODE_F1, vk::F1}, {SDL_SCANCODE_F2, vk::F2}, {SDL_SCANCODE_F3, vk::F3}, {SDL_SCANCODE_F4, vk::F4},
    {SDL_SCANCODE_F5, vk::F5}, {SDL_SCANCODE_F6, vk::F6}, {SDL_SCANCODE_F7, vk::F7}, {SDL_SCANCODE_F8, vk::F8},
    {SDL_SCANCODE_F9, vk::F9}, {SDL_SCANCODE_F10, vk::F10}, {SDL_SCANCODE_F11, vk::F11},
    {SDL_SCANCODE_F12, vk::F12}, {SDL_SCANCODE_F13, vk::F13}, {SDL_SCANCODE_F14, vk::F14},
    {SDL_SCANCODE_F15, vk::F15}, {SDL_SCANCODE_F16, vk::F16}, {SDL_SCANCODE_F17, vk::F17},
    {SDL_SCANCODE_F18, vk::F18}, {SDL_SCANCODE_F19, vk::F19}, {SDL_SCANCODE_F20, vk::F20},
    {SDL_SCANCODE_PRINTSCREEN, vk::F13}, {SDL_SCANCODE_SCROLLLOCK, vk::F14}, {SDL_SCANCODE_PAUSE, vk::F15},
    {SDL_SCANCODE_INSERT, vk::Help}, {SDL_SCANCODE_HELP, vk::Help}, {SDL_SCANCODE_HOME, vk::Home},
    {SDL_SCANCODE_PAGEUP, vk::PageUp}, {SDL_SCANCODE_DELETE, vk::ForwardDelete}, {SDL_SCANCODE_END, vk::End},
    {SDL_SCANCODE_PAGEDOWN, vk::PageDown}, {SDL_SCANCODE_LEFT, vk::LeftArrow},
    {SDL_SCANCODE_RIGHT, vk::RightArrow}, {SDL_SCANCODE_DOWN, vk::DownArrow}, {SDL_SCANCODE_UP, vk::UpArrow},
};

// The list above in both directions: by scancode, and by virtual code. A code in the list must lie
// between 0 and 127, since it indexes toScancode without a check and is stored in an int8_t.
struct Tables {
    std::array<int8_t, SDL_NUM_SCANCODES> toVirtual{};
    std::array<int16_t, 128> toScancode{};
    Tables() {
        toVirtual.fill(vk::None);
        toScancode.fill(SDL_SCANCODE_UNKNOWN);
        // Order in the list matters where keys share a code: both Shift keys become vk::Shift, but
        // vk::Shift goes back to the left one, and vk::Help goes back to Insert because that is
        // listed before the Help key. Reordering entries changes what scancodeForVirtualKey
        // answers, and with it names and characters.
        for (const auto& [sc, code] : kScancodeToVirtual) {
            toVirtual[sc] = static_cast<int8_t>(code);
            // The first scancode listed for a code is the key that names it.
            if (toScancode[code] == SDL_SCANCODE_UNKNOWN) toScancode[code] = static_cast<int16_t>(sc);
        }
    }
};

// The first call builds the tables, and the language makes that safe between threads; this counts
// because the event watch gets here too and may run on another thread.
const Tables& tables() {
    static const Tables t;  // built once from the constant list above
    return t;
}

// Keypad keys type the same character under every layout.
char keypadCharacter(int scancode) {
    // SDL's keycodes for these keys carry the scancode mask, which character() turns away, so
    // their text has to come from here. 0 means no keypad character; the keypad's Enter ends there
    // as well.
    switch (scancode) {
        case SDL_SCANCODE_KP_0: return '0';
        case SDL_SCANCODE_KP_1: return '1';
        case SDL_SCANCODE_KP_2: return '2';
        case SDL_SCANCODE_KP_3: return '3';
        case SDL_SCANCODE_KP_4: return '4';
        case SDL_SCANCODE_KP_5: return '5';
        case SDL_SCANCODE_KP_6: return '6';
        case SDL_SCANCODE_KP_7: return '7';
        case SDL_SCANCODE_KP_8: return '8';
        case SDL_SCANCODE_KP_9: return '9';
        case SDL_SCANCODE_KP_PERIOD: return '.';
        case SDL_SCANCODE_KP_MULTIPLY: return '*';
        case SDL_SCANCODE_KP_PLUS: return '+';
        case SDL_SCANCODE_KP_MINUS: return '-';
        case SDL_SCANCODE_KP_DIVIDE: return '/';
        case SDL_SCANCODE_KP_EQUALS: return '=';
        case SDL_SCANCODE_KP_COMMA: return ',';
        default: return 0;
    }
}

// Splits the code point into groups of six bits from the low end, with the lead byte telling the
// length: U+00E9 becomes C3 A9. Values above 0x10FFFF are not checked here; character() filters
// them out first.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes, for example U+20AC: 0x2 gives E2, the middle six bits 0x02 give 82, and the
        // low six bits 0x2C give AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Keys held by the key events SDL has queued, real or pushed: SDL's own keyboard state knows
// only the keys its drivers reported, so a poll reads both.
std::array<std::atomic<uint8_t>, 128> queuedKeys{};
// Keys pressed since the last poll: a tap whose press and release both came between two polls
// still reads as down for that one poll.
std::array<std::atomic<uint8_t>, 128> pressedSincePoll{};

// SDL calls this as an event is added to the queue, before the program takes it, and possibly on
// another thread, hence the atomics. SDL ignores a watch's return value, so no event is held back
// here.
int watchKeyEvents(void*, SDL_Event* e) {
    if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) {
        const int code = virtualKeyForScancode(e->key.keysym.scancode);
        // A key without a code is dropped before the code serves as an index.
        if (code == vk::None) return 1;
        const bool down = e->type == SDL_KEYDOWN;
        // Left and right modifiers share one slot, so letting go of one clears it while the other
        // is held. For real keys pollKeyMap still sees the other, because SDL's state keeps the
        // two sides apart.
        queuedKeys[static_cast<size_t>(code)].store(down ? 1 : 0);
        if (down) pressedSincePoll[static_cast<size_t>(code)].store(1);
    } else if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // Without the focus no key is held for the program.
        for (auto& k : queuedKeys) k.store(0);
        // Tap marks go too, or a press made before the focus left would still be reported by the
        // next poll.
        for (auto& k : pressedSincePoll) k.store(0);
    }
    return 1;
}

}  // namespace

// Can be called again at any time, as is needed once SDL's event system has been restarted. Pass
// false to carry the recorded keys over to the renewed watch.
void watchKeyEvents(bool forgetHeldKeys) {
    if (forgetHeldKeys) {
        for (auto& k : queuedKeys) k.store(0);
        for (auto& k : pressedSincePoll) k.store(0);
    }
    // The overload taking an event is the one meant here, picked by the callback type. Removal
    // matches the function and its user data, so both calls must pass the same pair.
    SDL_DelEventWatch(watchKeyEvents, nullptr);  // exactly one watch, also after SDL came up again
    SDL_AddEventWatch(watchKeyEvents, nullptr);
}

int virtualKeyForScancode(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return vk::None;
    return tables().toVirtual[static_cast<size_t>(scancode)];
}

// An out-of-range code and a code without a key give the same answer, so callers need only one
// test.
int scancodeForVirtualKey(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 127) return SDL_SCANCODE_UNKNOWN;
    return tables().toScancode[static_cast<size_t>(virtualKey)];
}

// Code 10, for example, is bit 2 of byte 1. The range test comes first because a negative code
// would turn into a huge index.
bool isKeyDown(const KeyMap& map, int virtualKey) {
    if (virtualKey < 0 || virtualKey > 127) return false;
    return (map[static_cast<size_t>(virtualKey) / 8] >> (virtualKey % 8)) & 1;
}

// Expects one byte per scancode, nonzero while held, and reads no more than the smaller of `count`
// and SDL's table size. Bits are only ever added, so either of two keys sharing a code is enough
// to set it.
KeyMap keyMapFromScancodeState(const uint8_t* state, int count) {
    KeyMap map{};
    if (!state) return map;
    const int n = count < SDL_NUM_SCANCODES ? count : SDL_NUM_SCANCODES;
    for (int sc = 0; sc < n; ++sc) {
        if (!state[sc]) continue;
        const int code = virtualKeyForScancode(sc);
        if (code != vk::None) map[static_cast<size_t>(code) / 8] |= static_cast<uint8_t>(1u << (code % 8));
    }
    return map;
}

// The returned map includes taps that are already over, while `held` gets only keys still down.
// Press and release a key between two polls: this poll returns it as down but leaves it out of
// `held`, and the next has it in neither. Reading uses up the tap, so a second caller polling
// right after will miss it.
KeyMap pollKeyMap(KeyMap* held) {
    if (held) *held = {};
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return {};
    // Has to come before the reads below: pumping is what updates SDL's keyboard state and runs
    // the watch for new events.
    SDL_PumpEvents();  // the keyboard as it is now, also inside loops that take no events
    int count = 0;
    const uint8_t* state = SDL_GetKeyboardState(&count);
    KeyMap map = keyMapFromScancodeState(state, count);
    KeyMap stillDown = map;
    for (size_t code = 0; code < 128; ++code) {
        const uint8_t bit = static_cast<uint8_t>(1u << (code % 8));
        const bool queued = queuedKeys[code].load() != 0;
        if (queued) stillDown[code / 8] |= bit;
        // The exchange reads and clears in one step, so a press arriving meanwhile is not lost. It
        // must stay to the left of `||`: skipped for a held key, it would leave the mark standing,
        // and the first poll after the release would still report the key as down.
        if (pressedSincePoll[code].exchange(0) != 0 || queued) map[code / 8] |= bit;
    }
    if (held) *held = stillDown;
    return map;
}

// Gives what the key in that place types without modifiers under the current layout: on a French
// layout the key in Q's place gives "a". Empty without video, for unknown codes and for keys that
// type nothing visible.
std::string KeyboardLayout::character(int virtualKey) const {
    const int sc = scancodeForVirtualKey(virtualKey);
    if (sc == SDL_SCANCODE_UNKNOWN || !video_.ok()) return {};
    if (const char c = keypadCharacter(sc)) return std::string(1, c);
    const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    // Keys without a character carry the scancode mask; control characters type nothing visible.
    if (key <= 0 || (key & SDLK_SCANCODE_MASK) || key < 0x20 || key == 0x7F || key > 0x10FFFF) return {};
    std::string out;
    // The key is now known to be positive and at most 0x10FFFF, so the cast keeps its value.
    appendUtf8(out, static_cast<uint32_t>(key));
    return out;
}

// Keypad keys are not special here and get SDL's own name for them. The text is copied into the
// returned string at once, since SDL keeps its pointer valid only until the next SDL_GetKeyName
// call.
std::string KeyboardLayout::name(int virtualKey) const {
    const int sc = scancodeForVirtualKey(virtualKey);
    if (sc == SDL_SCANCODE_UNKNOWN || !video_.ok()) return {};
    const char* n = SDL_GetKeyName(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc)));
    return n ? n : "";
}

}  // namespace platform
