/*
 * Reads the saved-game slots and the custom-level folders and writes what it finds into the
 * sprites of the loaded list scene. A set-up method first refills its own store, then looks
 * sprites up by names such as GameName1 and captions, recolours or hides them. A sprite's name is
 * also the text it shows, so a set-up expects a freshly loaded scene: a captioned sprite no longer
 * answers to its numbered name. The two offsets decide which slots or levels the rows stand for.
 * Sprites a scene lacks are passed over, and unreadable input gives a damaged or empty row, or no
 * level at all.
 */
#include "app/menu/menu_lists.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_text_fit.h"
#include "app/menu/overlay_list_swap.h"
#include "app/prefs/game_preferences.h"
#include "app/prefs/preference_keys.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "app/saves/saved_game.h"
#include "lib/core/mac_roman.h"
#include "lib/core/time_text.h"
#include "platform/plist_file.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnclickable = "blablabl";  // a caption no action answers
constexpr const char* kLevelFolder = "Custom Levels";
constexpr const char* kLevelExtension = ".ZarnokMap";
// The level folder itself is depth 0, so folders nested up to 16 deep are still read and deeper
// ones are passed over.
constexpr int kMaxFolderDepth = 16;
constexpr int32_t kSecondShipType = 159, kThirdShipType = 160;
constexpr int32_t kOneShieldType = 138, kTwoShieldsType = 139;

// Makes the sprite fully transparent but leaves its name, so it can still be found by name
// afterwards.
void hide(ZTEngineSprite* s) {
    if (s) s->setColorR(0, 0, 0, 0);
}

// Fading alone would leave the caption in place for a click to act on, so the name is replaced as
// well.
void hideUnclickable(ZTEngineSprite* s) {
    if (!s) return;
    s->setColorR(0, 0, 0, 0);
    s->setName(kUnclickable);
}

void green(ZTEngineSprite* s) {
    if (s) s->setColorR(0, 2.0 / 3.0, 0, 1);
}

void caption(ZTEngineSprite* s, const std::string& text) {
    if (s) s->setName(text);
}

// The pattern must hold exactly one %d. Text beyond 63 characters would be cut by the buffer.
std::string numbered(const char* pattern, int32_t n) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, static_cast<int>(n));
    return text;
}

// m:ss.
std::string bestTime(int32_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    return text;
}

// The first `chars` characters of UTF-8 text, and whether anything was left over.
std::pair<std::string, bool> leadingCharacters(const std::string& text, size_t chars) {
    size_t pos = 0;
    // Counting goes by whole characters, so a cut cannot split a multi-byte one. Malformed bytes
    // stop the walk early and then count as something left over.
    for (size_t n = 0; n < chars && pos < text.size(); ++n)
        if (!utf8::next(text, pos)) break;
    return {text.substr(0, pos), pos < text.size()};
}

// With the limit of 65, a text of 65 characters is returned whole, while one of 66 becomes its
// first 63 characters and three dots.
std::string rowDescription(const std::string& text) {
    if (!leadingCharacters(text, MenuLists::kDescriptionChars).second) return text;
    return leadingCharacters(text, MenuLists::kDescriptionChars - 2).first + "...";
}

// A missing key, a value of another kind and text with malformed UTF-8 anywhere in it all give an
// empty string, so callers need not tell them apart.
std::string textValue(const platform::PlistDictionary& dict, const char* key) {
    const auto it = dict.find(key);
    if (it == dict.end() || it->second.kind != platform::PlistValue::Kind::kString) return std::string();
    const std::string& text = it->second.text;
    size_t pos = 0;
    while (pos < text.size())
        if (!utf8::next(text, pos)) return std::string();
    return text;
}

bool nonZeroNumber(const platform::PlistDictionary& dict, const char* key) {
    const auto it = dict.find(key);
    if (it == dict.end()) return false;
    switch (it->second.kind) {
        case platform::PlistValue::Kind::kInteger: return it->second.integer != 0;
        case platform::PlistValue::Kind::kBoolean: return it->second.boolean;
        // The fraction is dropped before the test, so 0.5 counts as zero and 1.5 does not.
        case platform::PlistValue::Kind::kReal: return static_cast<int64_t>(it->second.real) != 0;
        default: return false;
    }
}

}  // namespace

MenuLists::MenuLists(MenuDelegate& menu, const platform::Preferences* store, Folders folders)
    : menu_(menu), store_(store), folders_(std::move(folders)) {}

// ---- Saved games ----------------------------------------------------------------------------

int32_t MenuLists::getSavedGamePercent(int32_t slot) const {
    if (slot < saved_game::kFirstSlot || slot > saved_game::kLastSlot) return 0;
    return savedGames_[static_cast<size_t>(slot)].percent;
}

// Out-of-range slots are clamped instead of refused. Anything below 1 lands on element 0, which
// stays a default, empty row because loading starts at the first slot.
const MenuLists::SavedGameRow& MenuLists::getSavedGameRow(int32_t slot) const {
    return savedGames_[static_cast<size_t>(std::clamp(slot, 0, saved_game::kLastSlot))];
}

// Rebuilds the rows from the slot files. The number kept is the highest slot in use, not a count:
// files in slots 1 and 7 give 7, which is what the scrolling limit needs.
void MenuLists::loadSavedGameData() {
    numberOfSavedGames_ = 0;
    savedGames_.fill(SavedGameRow{});
    if (folders_.data.empty()) return;
    using Kind = saved_game::SlotState::Kind;
    for (int32_t slot = saved_game::kFirstSlot; slot <= saved_game::kLastSlot; ++slot) {
        // Every slot that has a file counts, an empty one too; a damaged one is set aside and
        // its row says so (as long as its copy is there and nothing new was saved in its place).
        const saved_game::SlotState state = saved_game::inspectAndSetAside(saved_game::slotPath(folders_.data, slot));
        SavedGameRow& row = savedGames_[static_cast<size_t>(slot)];
        // A missing file with no copy set aside is a plain empty slot. With a copy it falls
        // through, so that the row can name that copy.
        if (state.kind == Kind::Missing && state.aside.empty()) continue;
        numberOfSavedGames_ = slot;
        if (state.kind == Kind::Damaged || state.kind == Kind::Missing) {
            row.damaged = true;
            row.aside = fs::path(state.aside).filename().string();
            continue;
        }
        // The slot has already been counted above, but its row keeps the defaults, and percent 0
        // lists it as empty.
        if (!state.game) continue;
        const auto& game = state.game;
        row.percent = game->gamePercent;
        row.seconds = game->gameSeconds;
        // The mark is appended before the split, so it travels with the text that splitLevelText
        // takes apart.
        const std::string text = game->levelText + (game->hardMode ? " [HARD]" : "");
        auto [name, level] = saved_game::splitLevelText(text);
        row.name = name ? *name : numbered("Game # %d", slot);
        row.level = level;
        row.station = game->saveStation;
        // Percent 0 is what the list treats as empty, so a save marked this way is not offered as
        // a game, although its other fields are filled.
        if (game->saveStation == "ERROR" || game->levelText == "ERROR") row.percent = 0;
        row.shield = game->hasShields2 ? 2 : game->hasShields1 ? 1 : 0;
        row.ship = game->hasShip3 ? 3 : game->hasShip2 ? 2 : 1;
    }
}

// Rows show slots offset + 1 onwards. With slot 5 the highest in use, offset 2 still lets the list
// scroll (6 < 6 fails), while offset 3 shows slots 4 to 6, the last one empty, and the down arrow
// goes (6 < 7).
void MenuLists::setUpGameList() {
    loadSavedGameData();
    MenuGameServices* game = menu_.getGameServices();
    const bool running = game && game->isGameRunning();
    const int32_t offset = menu_.getSavedGameOffset();
    // Without game services this is -1, which matches no slot, so no row is marked as the last
    // save.
    const int32_t last = game ? game->getLastSaveSlot() : -1;

    ZTEngine& engine = menu_.getEngine();
    OverlayListSwap swap(engine, game, running);
    auto named = [&](const std::string& name) { return engine.getSpriteWithName(name); };

    if (offset == 0) hideUnclickable(named("GameUp"));
    // The list scrolls until one empty slot follows the highest used one, and never past slot 99.
    if (numberOfSavedGames_ + 1 < offset + 4 || offset >= prefs::kMaxSavedGameOffset)
        hideUnclickable(named("GameDown"));

    for (int32_t i = 1; i <= prefs::kSavedGameRows; ++i) {
        const int32_t slot = offset + i;
        const SavedGameRow& row = getSavedGameRow(slot);
        const bool empty = row.percent == 0;
        const bool isLast = slot == last;

        if (ZTEngineSprite* name = named(numbered("GameName%d", i))) {
            if (!empty) {
                caption(name, row.name);
                if (isLast) green(name);
            } else {
                caption(name, row.damaged ? "damaged slot" : "empty slot");
                // The move is relative to where the scene put the sprite, so running this twice
                // over the same sprites would shift the caption twice.
                name->setSizeX(name->getSizeX(), 14);
                name->setPositionX(name->getPositionX() + 110, name->getPositionY() + 10);
            }
        }
        if (ZTEngineSprite* ship = named(numbered("Ship%d", i))) {
            if (isLast) green(ship);
            // Hiding follows the green on purpose of order: the later colour wins, so an empty
            // slot's ship stays invisible even when it is the last save slot.
            if (empty) hide(ship);
            // Type 0 leaves the picture the scene was loaded with, which stands for the basic
            // ship.
            const int32_t type = row.ship == 3 ? kThirdShipType : row.ship == 2 ? kSecondShipType : 0;
            if (type) ship->setMasterSprite(engine.getMasterSpriteNumber(type));
        }
        caption(named(numbered("Slot%d", i)), numbered("%d", slot));
        if (ZTEngineSprite* shield = named(numbered("Shield%d", i))) {
            if (isLast) green(shield);
            if (empty || row.shield == 0) hide(shield);
            else shield->setMasterSprite(engine.getMasterSpriteNumber(row.shield == 2 ? kTwoShieldsType : kOneShieldType));
        }
        if (ZTEngineSprite* time = named(numbered("Percent%d", i))) {
            caption(time, hoursMinutesSeconds(std::max(row.seconds, 0)));  // as play counts it
            if (empty) hide(time);
            if (isLast) green(time);
        }
        if (ZTEngineSprite* level = named(numbered("Level%d", i))) {
            // A damaged row also has percent 0, so this test must come before the one for empty
            // rows or the explanation would be hidden.
            if (row.damaged) caption(level, row.aside.empty() ? "unreadable, left as it is" : "kept as " + row.aside);
            else if (empty) hide(level);
            if (!empty) caption(level, row.level);  // a percent below 0 is a game too
            if (isLast) green(level);
        }
    }
}

// Puts the last save in the middle row: slot 7 gives offset 5 and rows 6, 7 and 8. Slots 1 and 2,
// or no save at all, give offset 0.
void MenuLists::scrollToLastSaveSlot() {
    MenuGameServices* game = menu_.getGameServices();
    if (!game) return;
    menu_.setSavedGameOffset(std::max(0, game->getLastSaveSlot() - 2));  // kept within the slots
}

// ---- Custom levels --------------------------------------------------------------------------

const CustomLevelEntry* MenuLists::getCustomLevel(int32_t index) const {
    if (index < 0 || index >= getCustomLevels()) return nullptr;
    return &customLevels_[static_cast<size_t>(index)];
}

void MenuLists::getCustomLevelsData() {
    customLevels_.clear();
    std::vector<std::string> roots;
    if (!folders_.resources.empty()) {
        fs::path resources(folders_.resources);
        // A path ending in a slash has an empty last part, and parent_path would merely strip the
        // slash. Dropping it first makes "/app/Resources/" lead to "/app/Custom Levels", beside
        // the folder and not inside it.
        if (!resources.has_filename()) resources = resources.parent_path();  // a trailing '/'
        roots.push_back((resources.parent_path() / kLevelFolder).string());
    }
    if (!folders_.data.empty()) {
        const std::string own = folders_.data + "/" + kLevelFolder;
        platform::makeFolders(own);  // where the player puts levels; nothing in the way is touched
        // When both folders lead to the same place it is walked once, otherwise its levels would
        // be listed twice. The comparison is by text.
        if (roots.empty() || roots.front() != own) roots.push_back(own);
    }
    for (const std::string& root : roots) walkLevelFolder(root, root, std::string(), 0);
}

// Depth first, in the order the folder lists its entries; links to folders are not followed, so
// a link back up cannot loop.
void MenuLists::walkLevelFolder(const std::string& root, const std::string& folder, const std::string& relative,
                                int depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error while opening or advancing ends this folder quietly; levels found before it stay
    // listed.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        // The cap is shared by both roots, so levels beside the resource folder are taken first
        // and those in the data folder get the places that remain.
        if (getCustomLevels() >= kMaxCustomLevels) return;
        const std::string name = it->path().filename().string();
        const std::string path = relative.empty() ? name : relative + "/" + name;
        std::error_code statEc;
        // The entry itself is examined, not what it points to, so a link to a folder does not pass
        // the directory test below.
        const fs::file_status own = it->symlink_status(statEc);
        if (statEc) continue;
        if (fs::is_directory(own)) {
            if (depth < kMaxFolderDepth) walkLevelFolder(root, it->path().string(), path, depth + 1);
            continue;
        }
        // Links to folders are dropped here, while a link to a file goes on to the extension test
        // like an ordinary file.
        if (fs::is_symlink(own) && fs::is_directory(it->status(statEc))) continue;
        if (it->path().extension() == kLevelExtension) addLevel(root, path);
    }
}

// A file that cannot be read as a dictionary adds no entry and takes none of the listed places.
void MenuLists::addLevel(const std::string& root, const std::string& relative) {
    const auto dict = platform::readPlistDictionaryFile(root + "/" + relative);  // bounded in size
    if (!dict) return;
    CustomLevelEntry entry;
    entry.folder = root;
    entry.file = relative;
    entry.name = textValue(*dict, "Name");
    entry.creator = textValue(*dict, "Creator");
    entry.description = rowDescription(textValue(*dict, "Description"));
    if (nonZeroNumber(*dict, "Quest")) {
        entry.questStatus = 1;
        if (store_) {
            // The key is the path below the level folder, so levels with the same relative path in
            // both roots share one best time. A stored time marks the quest as won (2); without
            // one it stays at 1.
            if (const auto best = store_->getInt(prefs::customLevelBestTimeKey(relative))) {
                entry.questStatus = 2;
                entry.bestTime = *best;
            }
        }
    }
    customLevels_.push_back(std::move(entry));
}

void MenuLists::setUpCustomLevelList() {
    getCustomLevelsData();
    const int32_t offset = customListOffset_;
    const int32_t count = getCustomLevels();
    ZTEngine& engine = menu_.getEngine();
    auto named = [&](const std::string& name) { return engine.getSpriteWithName(name); };

    if (count > 0) {
        if (ZTEngineSprite* none = named("no levels found")) {
            hide(none);
            none->setLayer(2);
        }
    }
    if (offset == 0) hideUnclickable(named("ScrollUp"));
    // The three rows show levels offset + 1 to offset + 3, so scrolling on needs a fourth. Of 5
    // levels, offset 1 still scrolls (5 > 5 fails) and offset 2 does not.
    if (offset + 4 > count) hideUnclickable(named("ScrollDown"));

    for (int32_t i = 1; i <= 3; ++i) {
        const CustomLevelEntry* level = getCustomLevel(offset + i - 1);
        if (ZTEngineSprite* time = named(numbered("StarString%d", i))) {
            if (level && level->questStatus == 2) {
                caption(time, bestTime(level->bestTime));
                // Keeps the sprite's own colour and makes it fully opaque.
                time->setColorR(time->getColorRed(), time->getColorGreen(), time->getColorBlue(), 1);
            } else {
                hide(time);
            }
        }
        if (ZTEngineSprite* star = named(numbered("CustomStar%d", i))) {
            if (!level || level->questStatus == 0) hide(star);
            // Not won yet: greyed and faded, plainly apart from a won star in its own colours.
            else if (level->questStatus == 1) star->setColorR(0.7, 0.7, 0.7, 0.4);
            else star->setColorR(1, 1, 1, 1);  // won: the star as it is picked up, in its own colours
        }
        const std::pair<const char*, std::string CustomLevelEntry::*> texts[] = {
            {"CustomName%d", &CustomLevelEntry::name},
            {"CustomCreator%d", &CustomLevelEntry::creator},
            {"CustomDescription%d", &CustomLevelEntry::description},
        };
        // Each text stops before what follows it on its line (the best time, the star, shown or
        // hidden above) and before the sheet's edge.
        for (const auto& [pattern, field] : texts) {
            ZTEngineSprite* s = named(numbered(pattern, i));
            if (!s) continue;
            if (!level) {
                hide(s);
                continue;
            }
            // The whole text is tried first. If a description that already ends in dots does not
            // fit, it is fitted again without them, so that the second cut works on the
            // description's own words.
            const std::string& text = level->*field;
            const double right = menu_text::rowRight(menu_.getEngine(), *s);
            menu_text::fitCaption(*s, "", text, "", right);
            if (s->getName() != text && text.ends_with("..."))  // a description already cut
                menu_text::fitCaption(*s, "", text.substr(0, text.size() - 3), "", right);
        }
        if (ZTEngineSprite* by = named(numbered("by%d", i))) {
            if (level) caption(by, "by");
            else hide(by);
        }
        // With no level behind the row, its clickable area gets the caption that no action
        // answers.
        if (!level) caption(named(numbered("Custom%d", i)), kUnclickable);
    }
}
