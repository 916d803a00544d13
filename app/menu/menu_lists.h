#pragma once
// MenuLists: the saved-game list ("PlayMenu1P", and "SaveMenu" over play) and the custom-level
// list ("PlayCustomMenu"). Each set-up reads the slot files and the level folders again and
// fills the three rows of the scene shown; only the two offsets last across visits.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/menu/menu_extensions.h"

class MenuDelegate;
class ZTEngineSprite;
namespace platform { class Preferences; }

class MenuLists final : public MenuListScreens {
public:
    struct Folders {
        std::string data;       // the game's data folder: the slot files and the user's "Custom Levels"
        std::string resources;  // the resource folder; the game's own "Custom Levels" lies beside it
    };

    // The best times come from `store` (none: no level has one).
    MenuLists(MenuDelegate& menu, const platform::Preferences* store, Folders folders);

    // MenuListScreens
    void setUpGameList() override;
    void setUpCustomLevelList() override;
    void scrollToLastSaveSlot() override;
    int32_t getNumberOfSavedGames() const override { return numberOfSavedGames_; }
    int32_t getSavedGamePercent(int32_t slot) const override;
    int32_t getCustomLevels() const override { return static_cast<int32_t>(customLevels_.size()); }
    const CustomLevelEntry* getCustomLevel(int32_t index) const override;
    int32_t getCustomListOffset() const override { return customListOffset_; }
    void setCustomListOffset(int32_t offset) override { customListOffset_ = offset < 0 ? 0 : offset; }

    // The reads behind the set-ups.
    void loadSavedGameData();
    void getCustomLevelsData();

    // One saved-game row as read (index: slot 1 … 99).
    struct SavedGameRow {
        std::string name;     // the game's name, else "Game # <slot>"
        std::string level;    // with " [HARD]" for a hard game
        std::string station;
        int32_t percent = 0;  // 0: empty or unusable
        int32_t seconds = 0;
        int32_t shield = 0;   // upgrades owned: 0, 1, 2
        int32_t ship = 1;     // 1 basic, 2 second, 3 third
        bool damaged = false; // the slot's file was damaged: listed as such, never written over
        std::string aside;    // the name of the copy it was set aside as; empty: left in place
    };
    const SavedGameRow& getSavedGameRow(int32_t slot) const;

    // At most this many custom levels are listed; a level's description is shown whole up to
    // kDescriptionChars characters, else cut to kDescriptionChars - 2 and "...".
    static constexpr int32_t kMaxCustomLevels = 100;
    static constexpr size_t kDescriptionChars = 65;

private:
    void walkLevelFolder(const std::string& root, const std::string& folder, const std::string& relative, int depth);
    void addLevel(const std::string& root, const std::string& relative);

    MenuDelegate& menu_;
    const platform::Preferences* store_;
    Folders folders_;
    std::array<SavedGameRow, 100> savedGames_;
    int32_t numberOfSavedGames_ = 0;
    std::vector<CustomLevelEntry> customLevels_;
    int32_t customListOffset_ = 0;
};
