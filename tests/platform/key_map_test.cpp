/*
 * Checks the lookup from SDL scancodes to virtual key codes of 0 to 127, along with its reverse,
 * the sixteen-byte bit map of held keys, and the text and names the keyboard layout gives for a
 * code. The first test pins chosen codes by hand, and the second walks the whole scancode range to
 * show that both lookups agree. The remaining two take a made-up SDL state array and a layout
 * object as input. Out-of-range input is tried in both directions, since callers may pass raw
 * integers.
 */
#include "platform/key_map.h"

#include <SDL.h>

#include <set>

#include <gtest/gtest.h>

namespace {

namespace vk = platform::vk;

// The rows are a hand-written sample, so a slip in the table under test cannot hide by being
// copied here; D, for example, has no row. A changed code must be changed in the row as well.
TEST(KeyMap, ScancodesGiveTheOriginalVirtualCodes) {
    struct Row { SDL_Scancode scancode; int code; };
    const Row rows[] = {
        // Letters by position, with their irregular numbering.
        {SDL_SCANCODE_A, 0x00}, {SDL_SCANCODE_S, 0x01}, {SDL_SCANCODE_H, 0x04}, {SDL_SCANCODE_G, 0x05},
        {SDL_SCANCODE_Z, 0x06}, {SDL_SCANCODE_X, 0x07}, {SDL_SCANCODE_B, 0x0B}, {SDL_SCANCODE_Q, 0x0C},
        {SDL_SCANCODE_Y, 0x10}, {SDL_SCANCODE_T, 0x11}, {SDL_SCANCODE_O, 0x1F}, {SDL_SCANCODE_P, 0x23},
        {SDL_SCANCODE_L, 0x25}, {SDL_SCANCODE_N, 0x2D}, {SDL_SCANCODE_M, 0x2E},
        // Digit row: 5 and 6 are swapped against their order, 9 precedes 7.
        {SDL_SCANCODE_1, 0x12}, {SDL_SCANCODE_4, 0x15}, {SDL_SCANCODE_5, 0x17}, {SDL_SCANCODE_6, 0x16},
        {SDL_SCANCODE_7, 0x1A}, {SDL_SCANCODE_8, 0x1C}, {SDL_SCANCODE_9, 0x19}, {SDL_SCANCODE_0, 0x1D},
        {SDL_SCANCODE_MINUS, 0x1B}, {SDL_SCANCODE_EQUALS, 0x18},
        // Punctuation.
        {SDL_SCANCODE_LEFTBRACKET, 0x21}, {SDL_SCANCODE_RIGHTBRACKET, 0x1E}, {SDL_SCANCODE_APOSTROPHE, 0x27},
        {SDL_SCANCODE_SEMICOLON, 0x29}, {SDL_SCANCODE_BACKSLASH, 0x2A}, {SDL_SCANCODE_COMMA, 0x2B},
        {SDL_SCANCODE_SLASH, 0x2C}, {SDL_SCANCODE_PERIOD, 0x2F}, {SDL_SCANCODE_GRAVE, 0x32},
        {SDL_SCANCODE_NONUSBACKSLASH, 0x0A},
        // Editing keys: Backspace is the code for Delete, Delete the code for Forward Delete.
        {SDL_SCANCODE_RETURN, 0x24}, {SDL_SCANCODE_TAB, 0x30}, {SDL_SCANCODE_SPACE, 0x31},
        {SDL_SCANCODE_BACKSPACE, 0x33}, {SDL_SCANCODE_ESCAPE, 0x35}, {SDL_SCANCODE_DELETE, 0x75},
        {SDL_SCANCODE_INSERT, 0x72}, {SDL_SCANCODE_HOME, 0x73}, {SDL_SCANCODE_END, 0x77},
        {SDL_SCANCODE_PAGEUP, 0x74}, {SDL_SCANCODE_PAGEDOWN, 0x79},
        // Modifiers, the right-hand ones folded into the left-hand codes.
        {SDL_SCANCODE_LGUI, 0x37}, {SDL_SCANCODE_RGUI, 0x37}, {SDL_SCANCODE_LSHIFT, 0x38},
        {SDL_SCANCODE_RSHIFT, 0x38}, {SDL_SCANCODE_CAPSLOCK, 0x39}, {SDL_SCANCODE_LALT, 0x3A},
        {SDL_SCANCODE_RALT, 0x3A}, {SDL_SCANCODE_LCTRL, 0x3B}, {SDL_SCANCODE_RCTRL, 0x3B},
        // Arrows.
        {SDL_SCANCODE_LEFT, 0x7B}, {SDL_SCANCODE_RIGHT, 0x7C}, {SDL_SCANCODE_DOWN, 0x7D}, {SDL_SCANCODE_UP, 0x7E},
        // Function keys, in their scattered order.
        {SDL_SCANCODE_F1, 0x7A}, {SDL_SCANCODE_F2, 0x78}, {SDL_SCANCODE_F3, 0x63}, {SDL_SCANCODE_F4, 0x76},
        {SDL_SCANCODE_F5, 0x60}, {SDL_SCANCODE_F6, 0x61}, {SDL_SCANCODE_F7, 0x62}, {SDL_SCANCODE_F8, 0x64},
        {SDL_SCANCODE_F9, 0x65}, {SDL_SCANCODE_F10, 0x6D}, {SDL_SCANCODE_F11, 0x67}, {SDL_SCANCODE_F12, 0x6F},
        {SDL_SCANCODE_F13, 0x69}, {SDL_SCANCODE_PRINTSCREEN, 0x69}, {SDL_SCANCODE_SCROLLLOCK, 0x6B},
        {SDL_SCANCODE_PAUSE, 0x71},
        // Keypad: 8 and 9 skip 0x5A.
        {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_1, 0x53}, {SDL_SCANCODE_KP_2, 0x54}, {SDL_SCANCODE_KP_3, 0x55},
        {SDL_SCANCODE_KP_5, 0x57}, {SDL_SCANCODE_KP_7, 0x59}, {SDL_SCANCODE_KP_8, 0x5B}, {SDL_SCANCODE_KP_9, 0x5C},
        {SDL_SCANCODE_KP_ENTER, 0x4C}, {SDL_SCANCODE_KP_PERIOD, 0x41}, {SDL_SCANCODE_KP_MULTIPLY, 0x43},
        {SDL_SCANCODE_KP_PLUS, 0x45}, {SDL_SCANCODE_KP_MINUS, 0x4E}, {SDL_SCANCODE_KP_DIVIDE, 0x4B},
        {SDL_SCANCODE_KP_EQUALS, 0x51}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x47},
        // Keys with no code.
        {SDL_SCANCODE_UNKNOWN, vk::None}, {SDL_SCANCODE_APPLICATION, vk::None}, {SDL_SCANCODE_F24, vk::None},
        {SDL_SCANCODE_AC_BACK, vk::None},
    };
    // The scancode name is added to the failure text, because two bare numbers would not tell
    // which row failed.
    for (const Row& r : rows)
        EXPECT_EQ(platform::virtualKeyForScancode(r.scancode), r.code) << SDL_GetScancodeName(r.scancode);
    // Both neighbours of the valid range are tried: -1, and SDL_NUM_SCANCODES, which is one past
    // the last index. They must give None and not read outside a table.
    EXPECT_EQ(platform::virtualKeyForScancode(-1), vk::None);
    EXPECT_EQ(platform::virtualKeyForScancode(SDL_NUM_SCANCODES), vk::None);
}

// Works in two passes: the first collects the codes that some scancode gives, the second asks the
// reverse lookup for 0 to 127 and uses that set to decide what to expect.
TEST(KeyMap, EveryCodeLeadsBackToAKeyThatGivesIt) {
    std::set<int> produced;
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
        const int code = platform::virtualKeyForScancode(sc);
        // Keys with no code are skipped before the range check, so None itself need not lie within
        // 0 to 127.
        if (code == vk::None) continue;
        // The key map has 16 bytes, so 128 bits; a code outside 0 to 127 would have no bit there.
        // ASSERT ends the test at the first such code.
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 127);
        produced.insert(code);
    }
    for (int code = 0; code < 128; ++code) {
        const int sc = platform::scancodeForVirtualKey(code);
        // The way back may land on a different key, provided that key gives the same code. F13 and
        // Print Screen both give 0x69, so either would pass here.
        if (produced.count(code)) EXPECT_EQ(platform::virtualKeyForScancode(sc), code) << code;
        else EXPECT_EQ(sc, SDL_SCANCODE_UNKNOWN) << code;
    }
    // Folded right-hand codes come from no key, and name the left-hand one.
    for (int right : {vk::RightShift, vk::RightOption, vk::RightControl, vk::RightCommand})
        EXPECT_EQ(produced.count(right), 0u) << right;
    // Both Shift keys give this code, so the reverse lookup has to choose; the left one is pinned.
    EXPECT_EQ(platform::scancodeForVirtualKey(vk::Shift), SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(platform::scancodeForVirtualKey(128), SDL_SCANCODE_UNKNOWN);
    EXPECT_EQ(platform::scancodeForVirtualKey(-1), SDL_SCANCODE_UNKNOWN);
}

// A code's byte is code / 8 and its bit is code % 8: 0x4C is 76, so byte 9, bit 4, value 0x10. In
// the short read the count ends just before the Up entry, and keypad Enter and right Shift have
// higher scancodes still, so only the bit of A is left.
TEST(KeyMap, StateBecomesTheSixteenByteMap) {
    // One byte per scancode, the form SDL_GetKeyboardState returns.
    std::vector<uint8_t> state(SDL_NUM_SCANCODES, 0);
    state[SDL_SCANCODE_RSHIFT] = 1;    // 0x38: byte 7, bit 0
    state[SDL_SCANCODE_A] = 1;         // 0x00: byte 0, bit 0
    state[SDL_SCANCODE_UP] = 1;        // 0x7E: byte 15, bit 6
    state[SDL_SCANCODE_KP_ENTER] = 1;  // 0x4C: byte 9, bit 4
    state[SDL_SCANCODE_APPLICATION] = 1;  // no code: no bit
    const platform::KeyMap map = platform::keyMapFromScancodeState(state.data(), static_cast<int>(state.size()));
    // Starts as all zeros, so comparing whole maps also proves that no further bit was set.
    platform::KeyMap expected{};
    expected[0] = 0x01;
    expected[7] = 0x01;
    expected[9] = 0x10;
    expected[15] = 0x40;
    EXPECT_EQ(map, expected);
    EXPECT_TRUE(platform::isKeyDown(map, vk::Shift));
    EXPECT_TRUE(platform::isKeyDown(map, vk::UpArrow));
    EXPECT_FALSE(platform::isKeyDown(map, vk::DownArrow));
    // Codes just outside 0 to 127 have no bit and must read as not pressed, without touching
    // memory beyond the sixteen bytes.
    EXPECT_FALSE(platform::isKeyDown(map, -1));
    EXPECT_FALSE(platform::isKeyDown(map, 128));

    // A short state array (an older SDL) is read only as far as it goes.
    EXPECT_EQ(platform::keyMapFromScancodeState(state.data(), SDL_SCANCODE_UP), (platform::KeyMap{1}));
    EXPECT_EQ(platform::keyMapFromScancodeState(nullptr, 10), platform::KeyMap{});
}

TEST(KeyMap, NamesThroughTheLayout) {
    // SDL's offscreen driver uses the default US layout.
    platform::KeyboardLayout layout;
    // The character is what the key types and the name is what a player is shown, so keypad 1
    // types "1" but is called "Keypad 1". Keys that type nothing printable, such as Return, have
    // an empty character and still have a name.
    struct Row { int code; const char* character; const char* name; };
    const Row rows[] = {
        {vk::A, "a", "A"},
        {vk::Semicolon, ";", ";"},
        {vk::Num5, "5", "5"},
        {vk::Keypad1, "1", "Keypad 1"},
        {vk::KeypadMultiply, "*", "Keypad *"},
        {vk::Space, " ", "Space"},
        {vk::Return, "", "Return"},
        {vk::LeftArrow, "", "Left"},
        {vk::F5, "", "F5"},
        {vk::Shift, "", "Left Shift"},
        {vk::RightShift, "", ""},  // folded: no key gives it
        {vk::None, "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(layout.character(r.code), r.character) << r.code;
        EXPECT_EQ(layout.name(r.code), r.name) << r.code;
    }
}

}  // namespace
