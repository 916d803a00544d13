#pragma once
// The saved-game slot file: one binary file per slot ("Game %d" in the game's data folder),
// written through DSStream in a fixed order. The gameplay controller writes and loads whole
// slots; the menu's list reads every slot for its rows. Slot files are taken as untrusted: a
// file is read within a bounded size and used only when every field reads. Each field is taken
// as the file holds it, so that a slot written back from what was read is the same slot; what
// play can do with a value is the gameplay controller's business.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace saved_game {

inline constexpr int32_t kProgressEntries = 2500;
inline constexpr int32_t kFirstSlot = 1;      // the menus' slots are 1 … 99
inline constexpr int32_t kLastSlot = 99;
inline constexpr int32_t kCustomSlot = 999;   // the custom level being played
// A file is 10,108 bytes and its two strings; no save has strings near this size.
inline constexpr size_t kFixedBytes = 10108;
inline constexpr size_t kMaxStringBytes = 64u << 10;
inline constexpr size_t kMaxFileBytes = kFixedBytes + 2 * kMaxStringBytes;
// Offsets of the fields before the strings.
inline constexpr size_t kPercentOffset = 10000;
inline constexpr size_t kLevelTextOffset = 10036;

struct SavedGame {
    std::array<int32_t, kProgressEntries> savedFlags{};
    int32_t gamePercent = 0;          // written twice; the second copy is the one read
    int32_t playerMissiles = 0;
    int32_t playerMissilesMax = 0;
    int32_t playerShield = 0;
    int32_t weaponColor = 0;          // 0 … 4
    int32_t weaponType = 0;           // 0 … 4
    int32_t gameSeconds = 0;
    bool hardMode = false;
    std::string levelText;            // "<game>.<level>", or the level alone (see levelText below)
    std::string saveStation;          // the start marker where play resumes
    bool hasYellow = false, hasRed = false, hasBlue = false, hasGreen = false, hasMissiles = false;
    int32_t hasPellets = 0, hasBeam = 0, hasWave = 0, hasHoming = 0;  // 0, 1, or 2 for the super form
    bool hasShields1 = false, hasShields2 = false, hasShip2 = false, hasShip3 = false;
    int32_t playerStars = 0;
    int32_t statShots = 0;            // player 1's shots
    int32_t playerDeaths = 0;         // always the file's last 4 bytes
};

// The file's bytes, in the order of the layout. Texts are UTF-8 here and Mac OS Roman in the
// file (a text it cannot hold is stored empty, and reads back as "ERROR").
std::vector<uint8_t> encode(const SavedGame& game);

// The slot in a file's bytes: nothing, with the reason in `error`, when the bytes end before
// the last field. Bytes after it are accepted (a later version may append); `fieldsEnd` gets
// the offset where the fields end. Values are clamped to what play can make: weapon colour and
// type to 0 … 4, the weapon levels to 0 … 2, shield, capacity and percent to the limits above,
// missiles to the capacity, and the counters (play time, stars, shots, deaths) to 0 and above.
std::optional<SavedGame> decode(const uint8_t* bytes, size_t length, std::string* error = nullptr,
                                size_t* fieldsEnd = nullptr);

// Files: reading refuses files larger than kMaxFileBytes unread; writing replaces the file whole
// or leaves it as it was, and refuses a slot too large to be read back. False when nothing was
// written.
std::optional<SavedGame> readFile(const std::string& path, std::string* error = nullptr);
bool writeFile(const std::string& path, const SavedGame& game);

// What stands at a slot's path. Missing: nothing (or a damaged slot set aside before: `aside`
// names its copy). Empty: a 0-byte file, an existing slot without a game. Game: a file whose
// fields read, in `game`. Damaged: anything else (a cut or random file, one too large, a
// folder, a FIFO, a device, a dangling link), with the reason in `error`; it is never read
// beyond kMaxFileBytes and never waited on.
struct SlotState {
    enum class Kind { Missing, Empty, Game, Damaged } kind = Kind::Missing;
    std::optional<SavedGame> game;
    std::string error;
    std::string aside;  // the copy a damaged slot was set aside as
};
SlotState inspectSlot(const std::string& path);

// Inspects the slot and, when it is damaged, sets it aside ("<path>.damaged", as the
// preferences are): afterwards nothing stands at the path. A damaged slot that cannot be moved
// stays Damaged and must not be written over.
SlotState inspectAndSetAside(const std::string& path);

// Rewrites the death count of the slot file at `path`: only when the file reads whole, and with
// only the count's 4 bytes changed (the last 4 of a file this version wrote), atomically. False
// when the file was left alone.
bool rewriteDeaths(const std::string& path, int32_t deaths);

// The file of a slot in the data folder: "<folder>/Game <slot>".
std::string slotPath(const std::string& folder, int32_t slot);

// The level text of a save ("%@.%@" of the game's name and the level when a name is set) and its
// split at the last full stop: the game name (nothing without a full stop) and the level.
std::string levelText(const std::optional<std::string>& gameName, const std::string& level);
std::pair<std::optional<std::string>, std::string> splitLevelText(const std::string& text);

}  // namespace saved_game
