/*
 * Turns a saved game into the bytes of its slot file and back, and judges what stands at a slot's
 * path. The stream names no field, so encode and decode must walk the fields in the same order
 * with the same types. A slot is read from inspectSlot through readFile to decode, and a failure
 * comes back as an empty result with its reason in the error text. Writing replaces the file
 * atomically, under the same size limit as reading.
 */
#include "app/saves/saved_game.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine/ds_stream.h"
#include "platform/file_io.h"

namespace saved_game {

namespace {

void setError(std::string* error, const std::string& why) {
    if (error) *error = why;
}

}  // namespace

std::vector<uint8_t> encode(const SavedGame& g) {
    DSStream s;
    for (int32_t flag : g.savedFlags) s.packInt(flag);
    s.packInt(g.gamePercent);
    s.packInt(g.playerMissiles);
    s.packInt(g.playerMissilesMax);
    s.packInt(g.playerShield);
    s.packInt(g.weaponColor);
    s.packInt(g.weaponType);
    // The percent goes out a second time because decode skips the first copy and keeps this one;
    // dropping it would shift every field that follows.
    s.packInt(g.gamePercent);
    s.packLong(g.gameSeconds);
    s.packBool(g.hardMode);
    s.packNSString(g.levelText);
    s.packNSString(g.saveStation);
    for (bool owned : {g.hasYellow, g.hasRed, g.hasBlue, g.hasGreen, g.hasMissiles}) s.packBool(owned);
    for (int32_t level : {g.hasPellets, g.hasBeam, g.hasWave, g.hasHoming}) s.packInt(level);
    for (bool owned : {g.hasShields1, g.hasShields2, g.hasShip2, g.hasShip3}) s.packBool(owned);
    s.packInt(g.playerStars);
    s.packLong(g.statShots);
    s.packInt(g.playerDeaths);
    return s.data();
}

std::optional<SavedGame> decode(const uint8_t* bytes, size_t length, std::string* error, size_t* fieldsEnd) {
    if (length > kMaxFileBytes) {
        setError(error, "larger than any saved game");
        return std::nullopt;
    }
    DSStream s(bytes, length);
    SavedGame g;
    // Running out of bytes throws, so a cut file never yields a half-filled slot; fieldsEnd is
    // then left untouched.
    try {
        for (int32_t& flag : g.savedFlags) flag = s.unpackInt();
        s.unpackInt();  // the first copy of the percent
        g.playerMissiles = s.unpackInt();
        g.playerMissilesMax = s.unpackInt();
        g.playerShield = s.unpackInt();
        g.weaponColor = s.unpackInt();
        g.weaponType = s.unpackInt();
        g.gamePercent = s.unpackInt();
        g.gameSeconds = s.unpackLong();
        g.hardMode = s.unpackBool();
        g.levelText = s.unpackNSString();
        g.saveStation = s.unpackNSString();
        for (bool* owned : {&g.hasYellow, &g.hasRed, &g.hasBlue, &g.hasGreen, &g.hasMissiles}) *owned = s.unpackBool();
        for (int32_t* level : {&g.hasPellets, &g.hasBeam, &g.hasWave, &g.hasHoming}) *level = s.unpackInt();
        for (bool* owned : {&g.hasShields1, &g.hasShields2, &g.hasShip2, &g.hasShip3}) *owned = s.unpackBool();
        g.playerStars = s.unpackInt();
        g.statShots = s.unpackLong();
        g.playerDeaths = s.unpackInt();
    } catch (const StreamRangeError&) {
        setError(error, "the file ends inside its fields");
        return std::nullopt;
    }
    // Bytes after the last field are left to a later version of the file.
    if (fieldsEnd) *fieldsEnd = static_cast<size_t>(s.position());
    return g;
}

std::optional<SavedGame> readFile(const std::string& path, std::string* error) {
    const auto bytes = platform::readWholeFile(path, kMaxFileBytes);
    if (!bytes) {
        setError(error, "missing, not a file, unreadable or too large");
        return std::nullopt;
    }
    return decode(bytes->data(), bytes->size(), error);
}

SlotState inspectSlot(const std::string& path) {
    SlotState state;
    struct stat st;
    // lstat looks at the entry itself, so a dangling link counts as something present and not as a
    // missing slot. ENOENT and ENOTDIR mean that nothing stands there; after another error a slot
    // may still exist, hence Damaged.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            state.kind = SlotState::Kind::Damaged;
            state.error = "cannot be looked at";
            return state;
        }
        const std::string aside = path + ".damaged";
        if (::lstat(aside.c_str(), &st) == 0) state.aside = aside;
        return state;
    }
    state.kind = SlotState::Kind::Damaged;
    // stat follows links, so a link to a regular file passes. Testing the type before opening
    // keeps a FIFO from blocking the read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        state.error = "not a file";
        return state;
    }
    if (st.st_size == 0) {
        state.kind = SlotState::Kind::Empty;
        return state;
    }
    state.game = readFile(path, &state.error);
    if (state.game) state.kind = SlotState::Kind::Game;
    return state;
}

SlotState inspectAndSetAside(const std::string& path) {
    SlotState state = inspectSlot(path);
    if (state.kind != SlotState::Kind::Damaged) return state;
    // A successful move leaves the path free, hence Missing, while error still holds the reason
    // for the damage.
    if (auto aside = platform::setAside(path)) {
        state.kind = SlotState::Kind::Missing;
        state.aside = std::move(*aside);
    }
    return state;
}

bool writeFile(const std::string& path, const SavedGame& game) {
    const std::vector<uint8_t> bytes = encode(game);
    if (bytes.size() > kMaxFileBytes) return false;
    return platform::writeFileAtomically(path, bytes.data(), bytes.size());
}

bool rewriteDeaths(const std::string& path, int32_t deaths) {
    auto bytes = platform::readWholeFile(path, kMaxFileBytes);
    size_t end = 0;
    // Decoding only proves the file whole and finds where the fields end. The raw bytes are
    // patched instead of encoded anew, so appended bytes survive.
    if (!bytes || !decode(bytes->data(), bytes->size(), nullptr, &end)) return false;
    // The count is the last field, wherever bytes a later version appended begin.
    const uint32_t v = static_cast<uint32_t>(deaths);
    // Most significant byte first: 258 deaths become 0, 0, 1, 2 in the four bytes before end.
    for (int k = 0; k < 4; ++k) (*bytes)[end - 4 + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    return platform::writeFileAtomically(path, bytes->data(), bytes->size());
}

std::string slotPath(const std::string& folder, int32_t slot) { return folder + "/Game " + std::to_string(slot); }

std::string levelText(const std::optional<std::string>& gameName, const std::string& level) {
    return gameName && !gameName->empty() ? *gameName + "." + level : level;
}

// Searching from the right lets the game name hold full stops: "a.b.c" gives "a.b" and "c". The
// level itself must hold none if a text from levelText is to split into the same pair.
std::pair<std::optional<std::string>, std::string> splitLevelText(const std::string& text) {
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos) return {std::nullopt, text};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

}  // namespace saved_game
