#pragma once
// The game's settings in its preferences domain: the values with their defaults and limits,
// and loadPreferences / savePreferences, which hand them to the objects that use them and
// collect them again. The objects are reached through the small interfaces below, which the
// gameplay controller, the menu controller, the sound system and the application object
// implement.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/prefs/preference_keys.h"
#include "platform/preferences.h"

namespace prefs {

// Limits applied on reading.
inline constexpr int32_t kMinScreenResolution = 640;
inline constexpr int32_t kMaxScreenResolution = 1280;
inline constexpr double kMinSensitivity = 0.1;
inline constexpr double kMaxSensitivity = 1.0;
// The saved-game list shows three of the slots 1 to 99 from the offset on.
inline constexpr int32_t kSavedGameSlots = 99;
inline constexpr int32_t kSavedGameRows = 3;
inline constexpr int32_t kMaxSavedGameOffset = kSavedGameSlots - kSavedGameRows;

// The display keys, read at start-up before the window or full screen is made.
struct DisplayPreferences {
    bool fullscreen = false;
    bool changeSystemVolume = false;
    int32_t screenResolution = 800;  // screen width, 640 … 1280
};
DisplayPreferences readDisplayPreferences(const platform::Preferences& store);
// A turn or thrust factor kept within 0.1 … 1.0, and as whole percents.
double clampSensitivity(double factor);
int32_t sensitivityPercent(double factor);
int32_t clampScreenResolution(int32_t width);

// The stored bottom-left corner of the window content (screen coordinates, y upwards).
struct StoredWindowOrigin {
    std::optional<int32_t> x, y;
};
StoredWindowOrigin readWindowOrigin(const platform::Preferences& store);
// The window's corner at start-up: the stored one, else centred on the main display (each
// half truncated), per coordinate.
std::pair<int32_t, int32_t> startupWindowOrigin(const platform::Preferences& store, int32_t displayWidth,
                                                int32_t displayHeight, int32_t width, int32_t height);

// The values loadPreferences hands out, with their defaults.
struct GamePreferences {
    double turnSensitivity = 1.0;  // factor 0.1 … 1.0
    double accSensitivity = 1.0;
    int32_t savedGameOffset = 0;   // 0 … kMaxSavedGameOffset
    bool muteMusicInMenus = false;
    bool extrasUnlocked = false;
    bool finishedGame = false;
    int32_t bestiary = 2;          // sections unlocked, as stored
    int16_t musicVolume = 150;     // 0 … 250 in the options, as stored
    int16_t soundVolume = 150;
    std::array<int32_t, kKeyBindingCount> keys = defaultKeys();  // by kKeyBindings index
    std::optional<std::string> networkName;

    static constexpr std::array<int32_t, kKeyBindingCount> defaultKeys() {
        std::array<int32_t, kKeyBindingCount> k{};
        for (int i = 0; i < kKeyBindingCount; ++i) k[i] = kKeyBindings[i].defaultCode;
        return k;
    }
};
// Reads them: a missing key gives its default, another type goes through the store's number
// conversion; the sensitivities, the screen width and the list offset are limited.
GamePreferences readGamePreferences(const platform::Preferences& store);

// ---- The objects that own the values ----

class GameplaySettings {
public:
    virtual ~GameplaySettings() = default;
    virtual void setTurnSensitivity(double factor) = 0;          // kept within 0.1 … 1.0
    virtual void setAccSensitivity(double factor) = 0;
    virtual int32_t getTurnSensitivity() const = 0;              // whole percent
    virtual int32_t getAccSensitivity() const = 0;
    virtual void setKey(const std::string& action, int32_t code) = 0;
    virtual int32_t getKey(const std::string& action) const = 0;
};

class MenuSettings {
public:
    virtual ~MenuSettings() = default;
    virtual void setSavedGameOffset(int32_t offset) = 0;
    virtual int32_t getSavedGameOffset() const = 0;
    virtual void setMuteMusicInMenusFlag(bool muted) = 0;
    virtual bool getMuteMusicInMenusFlag() const = 0;
    virtual void unlockBestiary(int32_t sections) = 0;           // raises, never lowers
    virtual int32_t getUnlockedBestiary() const = 0;
    virtual void setNetworkName(const std::optional<std::string>& name) = 0;
    virtual std::optional<std::string> getNetworkName() const = 0;
    virtual void loadHighscores() = 0;                           // its own keys, same store
    virtual void saveHighscores() = 0;
};

class SoundSettings {
public:
    virtual ~SoundSettings() = default;
    virtual void setMusicVolume(int16_t volume) = 0;
    virtual void setSoundVolume(int16_t volume) = 0;
    virtual int16_t getMusicVolume() const = 0;
    virtual int16_t getSoundVolume() const = 0;
};

class ApplicationSettings {
public:
    virtual ~ApplicationSettings() = default;
    virtual void setExtrasUnlockedFlag(bool unlocked) = 0;
    virtual void setFinishedGameFlag(bool finished) = 0;
    virtual bool getExtrasUnlockedFlag() const = 0;
    virtual bool getFinishedGameFlag() const = 0;
    virtual bool getChangeSysVolFlag() const = 0;
    virtual bool getFullscreenFlag() const = 0;
    virtual int32_t getScreenResolution() const = 0;
    // The size chosen for the window, kept as "Screen Resolution": in full screen the display
    // may run wider than any window should open.
    virtual int32_t getWindowResolution() const { return getScreenResolution(); }
    // The window frame's origin while a window exists; nothing in full screen.
    virtual std::optional<std::pair<double, double>> getWindowOrigin() const = 0;
};

struct PreferenceOwners {
    GameplaySettings& game;
    MenuSettings& menu;
    SoundSettings& sound;
    ApplicationSettings& app;
};

// loadPreferences and savePreferences of the application object, over its store.
class ApplicationPreferences {
public:
    explicit ApplicationPreferences(platform::Preferences& store) : store_(store) {}

    // Hands every value to its owner in the order of the keys, then lets the menu controller
    // load its high scores, and notes that the preferences are loaded.
    void loadPreferences(const PreferenceOwners& owners);
    // Nothing until loaded; then the menu controller saves its high scores, every value is
    // written from its owner and the store is written to disk. False when the disk write failed.
    bool savePreferences(const PreferenceOwners& owners);
    bool isLoaded() const { return loaded_; }
    // Text settings read by others (the network's servers) that a save writes with their
    // defaults while the store lacks them, so that a player opening the file finds them.
    void writeWhenMissing(std::vector<std::pair<std::string, std::string>> defaults) {
        writtenWhenMissing_ = std::move(defaults);
    }

private:
    platform::Preferences& store_;
    bool loaded_ = false;
    std::vector<std::pair<std::string, std::string>> writtenWhenMissing_;
};

}  // namespace prefs
