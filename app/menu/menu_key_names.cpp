// Display names of virtual key codes.
#include <cstdint>
#include <string>

#include "app/menu/menu_delegate.h"
#include "platform/key_map.h"

namespace {

struct FixedName {
    int32_t code;
    const char* name;
};

// Keys whose name is not the character they type, as a PC keyboard labels them. The arrows end
// in a blank so that they never read as the action captions "Left", "Right"...
constexpr FixedName kFixedNames[] = {
    {36, "Enter"},        {48, "Tab"},          {49, "Space"},       {51, "Backspace"},   {53, "Esc"},
    {55, "Super"},        {56, "Shift"},        {57, "Caps Lock"},   {58, "Alt"},         {59, "Ctrl"},
    {71, "Num Lock"},     {72, "Volume Up"},    {73, "Volume Down"}, {74, "Mute"},        {76, "Enter (keypad)"},
    {64, "F17"},          {79, "F18"},          {80, "F19"},         {90, "F20"},         {106, "F16"},
    {96, "F5"},           {97, "F6"},           {98, "F7"},          {99, "F3"},          {100, "F8"},
    {101, "F9"},          {103, "F11"},         {105, "Print Screen"}, {107, "Scroll Lock"}, {109, "F10"},
    {111, "F12"},         {113, "Pause"},       {114, "Insert"},     {115, "Home"},       {116, "Page Up"},
    {117, "Delete"},      {118, "F4"},          {119, "End"},        {120, "F2"},         {121, "Page Down"},
    {122, "F1"},          {123, "Left "},       {124, "Right "},     {125, "Down "},      {126, "Up "},
};

// The keypad's keys, named by what they type and where they are.
bool isKeypadKey(int32_t code) {
    namespace vk = platform::vk;
    switch (code) {
        case vk::KeypadDecimal: case vk::KeypadMultiply: case vk::KeypadPlus: case vk::KeypadDivide:
        case vk::KeypadMinus: case vk::KeypadEquals:
            return true;
        default: return code >= vk::Keypad0 && code <= vk::Keypad9;
    }
}

// Upper case of one UTF-8 character: ASCII and the Latin-1 letters (the characters keyboard
// layouts put on letter keys); others are returned as they are.
std::string upperCase(const std::string& c) {
    if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') return std::string(1, static_cast<char>(c[0] - 'a' + 'A'));
    if (c.size() == 2 && static_cast<unsigned char>(c[0]) == 0xC3) {
        const unsigned char second = static_cast<unsigned char>(c[1]);
        // U+00E0 … U+00FE except U+00F7 (division sign) map 0x20 lower.
        if (second >= 0xA0 && second <= 0xBE && second != 0xB7)
            return std::string{c[0], static_cast<char>(second - 0x20)};
    }
    return c;
}

class LayoutKeyCharacters final : public KeyCharacters {
public:
    std::string character(int32_t code) const override { return layout_.character(code); }

private:
    platform::KeyboardLayout layout_;
};

}  // namespace

std::unique_ptr<KeyCharacters> makeLayoutKeyCharacters() { return std::make_unique<LayoutKeyCharacters>(); }

std::string MenuDelegate::getKeyName(int32_t code) const {
    const int32_t key = static_cast<int16_t>(code);  // a 16-bit code, as bindings pass it
    for (const FixedName& f : kFixedNames)
        if (f.code == key) return f.name;
    if (!keyCharacters_) keyCharacters_ = makeLayoutKeyCharacters();  // opens the video service: only when asked
    const std::string c = keyCharacters_->character(key);
    if (isKeypadKey(key)) return c.empty() ? c : c + " (keypad)";
    return upperCase(c);
}
