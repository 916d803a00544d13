#pragma once
// Every key of the game's preferences domain. Key names are case-sensitive, blanks included.
#include <array>
#include <cstdint>
#include <string>

namespace prefs {

// Preferences domains (folders below $XDG_CONFIG_HOME) of the two programs.
inline constexpr char kGameDomain[] = "zarnok-prime";
inline constexpr char kEditorDomain[] = "zarnok-editor";

namespace key {
// Owned by the application object; the display keys are read at start-up, before the window.
inline constexpr char kFullscreen[] = "Fullscreen";
inline constexpr char kChangeSystemVolume[] = "Change System Volume";
inline constexpr char kScreenResolution[] = "Screen Resolution";
inline constexpr char kWindowX[] = "Window X";
inline constexpr char kWindowY[] = "Window Y";
inline constexpr char kTurnSensitivity[] = "Turn Sensitivity";
inline constexpr char kAccelerationSensitivity[] = "Acceleration Sensitivity";
inline constexpr char kSavedGameListOffset[] = "Saved game list offset";
inline constexpr char kMuteMusicInMenus[] = "Mute music in menus flag";
inline constexpr char kExtras[] = "Extras flag";
inline constexpr char kFinishedGame[] = "Finished game flag";
inline constexpr char kBestiary[] = "Bestiary";
inline constexpr char kMusicVolume[] = "Music Volume";
inline constexpr char kSoundVolume[] = "Sound Volume";
inline constexpr char kNetworkName[] = "Network Name";

// Owned elsewhere, in the same domain.
inline constexpr char kChecksum[] = "Checksum";        // best solo game time, normal mode
inline constexpr char kChecksum2[] = "Checksum2";      // the same, hard mode
inline constexpr char kAppleLanguages[] = "AppleLanguages";  // read only, by the markup renderer

// The editor's own domain.
inline constexpr char kGamePath[] = "Game path";  // full path of the game's project file
}  // namespace key

// One key binding: its preference key, the action the gameplay controller knows it by, and the
// default virtual key code (0 … 127) with the key it denotes on the standard keyboard.
struct KeyBinding {
    const char* preferenceKey;
    const char* action;
    int32_t defaultCode;
};

inline constexpr int kKeyBindingCount = 15;

// In the order the bindings are read. The second player's colour and type cycling keys are
// not stored.
inline constexpr std::array<KeyBinding, kKeyBindingCount> kKeyBindings = {{
    {"Fire key", "Fire", 49},               // Space
    {"Forward key", "Forward", 126},        // Up arrow
    {"Backward key", "Backward", 125},      // Down arrow
    {"Left key", "Left", 123},              // Left arrow
    {"Right key", "Right", 124},            // Right arrow
    {"Menu key", "Menu", 53},               // Escape
    {"Missile key", "Missile", 58},         // Option
    {"CycleColor key", "CycleColor", 6},    // Z
    {"CycleType key", "CycleType", 7},      // X
    {"Fire key 2", "Fire2", 82},            // keypad 0
    {"Forward key 2", "Forward2", 87},      // keypad 5
    {"Backward key 2", "Backward2", 84},    // keypad 2
    {"Left key 2", "Left2", 83},            // keypad 1
    {"Right key 2", "Right2", 85},          // keypad 3
    {"Missile key 2", "Missile2", 76},      // keypad Enter
}};

// The order in which they are written (indices into kKeyBindings): each player's Fire, then
// Backward before Forward.
inline constexpr std::array<int, kKeyBindingCount> kKeyBindingSaveOrder = {0, 2, 1, 3, 4, 5, 6, 7, 8,
                                                                            9, 11, 10, 12, 13, 14};

// The local high-score table: places 1 to 11, four keys each.
inline constexpr int kHighscorePlaces = 11;
enum class HighscoreField { Name, Level, Date, Score };  // texts, and the score as an int
std::string highscoreKey(int place, HighscoreField field);  // "High #3 Level"

// The best time (int seconds) of a custom level, by its file path relative to the folder.
std::string customLevelBestTimeKey(const std::string& levelFile);  // "<file> best time"

}  // namespace prefs
