/*
 * Moves settings between the preference store and the objects that own them. Reading has two
 * steps: readGamePreferences builds a plain struct, in which missing keys keep the struct's
 * defaults and some values are forced into range, and loadPreferences hands its fields to the
 * owners. savePreferences goes the other way, asking the owners and writing the store, but only
 * after loadPreferences has run. Display settings and the window origin have their own read
 * functions and are not handed out by loadPreferences, though savePreferences writes them too.
 */
#include "app/prefs/game_preferences.h"

#include <algorithm>
#include <cmath>

#include "lib/core/real_to_int.h"

namespace prefs {

namespace {

// Any stored number other than 0 counts as true; a missing one gives the fallback.
bool readFlag(const platform::Preferences& store, const char* key, bool fallback) {
    const auto v = store.getInt(key);
    return v ? *v != 0 : fallback;
}

int32_t readInt(const platform::Preferences& store, const char* key, int32_t fallback) {
    return store.getInt(key).value_or(fallback);
}

}  // namespace

// The NaN test has to come first: NaN compares false with both limits, so std::clamp would hand it
// back unchanged.
double clampSensitivity(double v) {
    if (std::isnan(v)) return 1.0;  // no number at all: the default
    return std::clamp(v, kMinSensitivity, kMaxSensitivity);
}

// Rounded, so that a factor read and written again keeps its value.
int32_t sensitivityPercent(double factor) { return static_cast<int32_t>(std::lround(factor * 100)); }

int32_t clampScreenResolution(int32_t width) {
    return std::clamp(width, kMinScreenResolution, kMaxScreenResolution);
}

DisplayPreferences readDisplayPreferences(const platform::Preferences& store) {
    DisplayPreferences d;
    d.fullscreen = readFlag(store, key::kFullscreen, d.fullscreen);
    d.changeSystemVolume = readFlag(store, key::kChangeSystemVolume, d.changeSystemVolume);
    d.screenResolution = clampScreenResolution(readInt(store, key::kScreenResolution, d.screenResolution));
    return d;
}

StoredWindowOrigin readWindowOrigin(const platform::Preferences& store) {
    return {store.getInt(key::kWindowX), store.getInt(key::kWindowY)};
}

std::pair<int32_t, int32_t> startupWindowOrigin(const platform::Preferences& store, int32_t displayWidth,
                                                int32_t displayHeight, int32_t width, int32_t height) {
    const StoredWindowOrigin stored = readWindowOrigin(store);
    // Each coordinate falls back by itself, so a stored x is kept even when y is missing. The
    // fallback centres the window: a display 1920 wide and a window 800 wide give 960 - 400 = 560.
    return {stored.x.value_or(displayWidth / 2 - width / 2), stored.y.value_or(displayHeight / 2 - height / 2)};
}

GamePreferences readGamePreferences(const platform::Preferences& store) {
    GamePreferences p;
    p.turnSensitivity = clampSensitivity(store.getDouble(key::kTurnSensitivity).value_or(p.turnSensitivity));
    p.accSensitivity = clampSensitivity(store.getDouble(key::kAccelerationSensitivity).value_or(p.accSensitivity));
    // A negative stored offset becomes 0, and one past the limit becomes kMaxSavedGameOffset.
    p.savedGameOffset =
        std::clamp(readInt(store, key::kSavedGameListOffset, p.savedGameOffset), 0, kMaxSavedGameOffset);
    p.muteMusicInMenus = readFlag(store, key::kMuteMusicInMenus, p.muteMusicInMenus);
    p.extrasUnlocked = readFlag(store, key::kExtras, p.extrasUnlocked);
    p.finishedGame = readFlag(store, key::kFinishedGame, p.finishedGame);
    p.bestiary = readInt(store, key::kBestiary, p.bestiary);
    // The sound system takes 16-bit volumes.
    p.musicVolume = static_cast<int16_t>(readInt(store, key::kMusicVolume, p.musicVolume));
    p.soundVolume = static_cast<int16_t>(readInt(store, key::kSoundVolume, p.soundVolume));
    // Slot i of keys belongs to entry i of kKeyBindings; loadPreferences relies on the same
    // pairing to find the action.
    for (int i = 0; i < kKeyBindingCount; ++i) p.keys[i] = readInt(store, kKeyBindings[i].preferenceKey, p.keys[i]);
    p.networkName = store.getString(key::kNetworkName);
    return p;
}

void ApplicationPreferences::loadPreferences(const PreferenceOwners& o) {
    const GamePreferences p = readGamePreferences(store_);
    o.game.setTurnSensitivity(p.turnSensitivity);
    o.game.setAccSensitivity(p.accSensitivity);
    o.menu.setSavedGameOffset(p.savedGameOffset);
    o.menu.setMuteMusicInMenusFlag(p.muteMusicInMenus);
    o.app.setExtrasUnlockedFlag(p.extrasUnlocked);
    o.app.setFinishedGameFlag(p.finishedGame);
    o.menu.unlockBestiary(p.bestiary);
    o.sound.setMusicVolume(p.musicVolume);
    o.sound.setSoundVolume(p.soundVolume);
    for (int i = 0; i < kKeyBindingCount; ++i) o.game.setKey(kKeyBindings[i].action, p.keys[i]);
    o.menu.setNetworkName(p.networkName);
    o.menu.loadHighscores();
    // Set last, once every owner has its values, because this flag is what allows savePreferences
    // to write.
    loaded_ = true;
}

// Skipping the save counts as success; otherwise the result is that of the closing synchronize,
// which follows all the writes.
bool ApplicationPreferences::savePreferences(const PreferenceOwners& o) {
    // A run that ends before the settings were handed out must not overwrite them with defaults.
    if (!loaded_) return true;
    o.menu.saveHighscores();
    // The getters give percentages while the store holds factors, so 150 is written as 1.5, the
    // form readGamePreferences expects.
    store_.setDouble(key::kTurnSensitivity, o.game.getTurnSensitivity() * 0.01);
    store_.setDouble(key::kAccelerationSensitivity, o.game.getAccSensitivity() * 0.01);
    // Without an origin to report, both keys stay untouched and the position stored earlier
    // remains.
    if (const auto origin = o.app.getWindowOrigin()) {
        store_.setInt(key::kWindowX, truncToInt32(origin->first));
        store_.setInt(key::kWindowY, truncToInt32(origin->second));
    }
    store_.setInt(key::kBestiary, o.menu.getUnlockedBestiary());
    store_.setInt(key::kSavedGameListOffset, o.menu.getSavedGameOffset());
    store_.setInt(key::kScreenResolution, o.app.getWindowResolution());
    store_.setInt(key::kMuteMusicInMenus, o.menu.getMuteMusicInMenusFlag() ? 1 : 0);
    store_.setInt(key::kFinishedGame, o.app.getFinishedGameFlag() ? 1 : 0);
    store_.setInt(key::kExtras, o.app.getExtrasUnlockedFlag() ? 1 : 0);
    store_.setInt(key::kChangeSystemVolume, o.app.getChangeSysVolFlag() ? 1 : 0);
    store_.setInt(key::kFullscreen, o.app.getFullscreenFlag() ? 1 : 0);
    store_.setInt(key::kMusicVolume, o.sound.getMusicVolume());
    store_.setInt(key::kSoundVolume, o.sound.getSoundVolume());
    // The order list holds indices into kKeyBindings, not actions, so it changes only the sequence
    // of the writes.
    for (const int i : kKeyBindingSaveOrder)
        store_.setInt(kKeyBindings[i].preferenceKey, o.game.getKey(kKeyBindings[i].action));
    // Without a name the key is removed, so that the next read finds none instead of the previous
    // name.
    if (const auto name = o.menu.getNetworkName()) store_.setString(key::kNetworkName, *name);
    else store_.remove(key::kNetworkName);
    // Runs after the writes above, so a key just stored counts as present and keeps its value.
    for (const auto& [key, value] : writtenWhenMissing_)
        if (!store_.has(key)) store_.setString(key, value);
    return store_.synchronize();
}

}  // namespace prefs
