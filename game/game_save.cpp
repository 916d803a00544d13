// Saved-game files: writing a slot from the present state, reading one back, counting deaths.
#include "game/game_delegate.h"

#include <algorithm>
#include <climits>

#include "app/prefs/preference_keys.h"
#include "app/saves/saved_game.h"
#include "game/game_roles.h"
#include "platform/user_folders.h"

namespace {

bool isSlot(int32_t slot) {
    return (slot >= saved_game::kFirstSlot && slot <= saved_game::kLastSlot) || slot == saved_game::kCustomSlot;
}

// The equipment fields, named alike in the player's record and in the slot.
template <typename From, typename To>
void copyEquipment(const From& from, To& to) {
    to.hasYellow = from.hasYellow;
    to.hasRed = from.hasRed;
    to.hasBlue = from.hasBlue;
    to.hasGreen = from.hasGreen;
    to.hasMissiles = from.hasMissiles;
    to.hasPellets = from.hasPellets;
    to.hasBeam = from.hasBeam;
    to.hasWave = from.hasWave;
    to.hasHoming = from.hasHoming;
    to.hasShields1 = from.hasShields1;
    to.hasShields2 = from.hasShields2;
    to.hasShip2 = from.hasShip2;
    to.hasShip3 = from.hasShip3;
}

// Counters play adds to (percent, shield, missiles, time, stars, shots, deaths) keep this much
// room, so that no amount of play makes them overflow.
constexpr int32_t kCounterCeiling = INT32_MAX / 2;
// Each capacity upgrade of the world adds 5 and is one entry of the progress table.
constexpr int32_t kCapacityUpgrade = 5;
constexpr int32_t kWorldCapacity = kCapacityUpgrade * saved_game::kProgressEntries;

// Capacity upgrades in a list: how many are tied to the progress table, and whether any is not
// (such an upgrade comes back each time the level starts again, so it sets no bound).
void countUpgrades(const ZTEngine::SpriteRef& head, int64_t& linked, bool& unlinked) {
    for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get()) {
        if (game::typeOf(*s) != game::kTypePickupMissiles) continue;
        if (game::isLinkId(s->getExtra2())) ++linked;
        else unlinked = true;
    }
}

}  // namespace

// The most missiles the running level lets a slot carry: a custom level's own capacity and its
// launcher upgrades; in the world, every upgrade there is.
int32_t GameDelegate::missileCapacityAllowed() const {
    if (!customMode) return kWorldCapacity;
    int64_t linked = 0;
    bool unlinked = false;
    countUpgrades(engine().getSpriteList(), linked, unlinked);
    countUpgrades(engine().getHiddenSpriteList(), linked, unlinked);
    if (unlinked) return kCounterCeiling;
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{playerMissilesMax} + kCapacityUpgrade * linked, 0, kCounterCeiling));
}

std::string GameDelegate::getSaveFolder() const {
    return savedGamesFolder.empty() ? platform::userDataFolder(prefs::kGameDomain) : savedGamesFolder;
}

bool GameDelegate::saveGameToFile(int32_t slot) {
    // A save that fails leaves the game tied to the slot it had: a later death must not be
    // counted into a slot that holds another game.
    const std::string folder = getSaveFolder();
    if (!isSlot(slot) || folder.empty() || !platform::makeFolders(folder)) return false;

    saved_game::SavedGame g;
    g.savedFlags = savedFlags;
    g.gamePercent = gamePercent;
    g.playerMissiles = p1Data.playerMissiles;
    g.playerMissilesMax = playerMissilesMax;
    g.playerShield = p1Data.playerShield;
    g.weaponColor = p1Data.playerWeaponColor;
    g.weaponType = p1Data.playerWeaponType;
    g.gameSeconds = gameSeconds;
    g.hardMode = hardMode;
    g.levelText = saved_game::levelText(currentGameName, currentLevel);
    g.saveStation = currentSaveStation;
    copyEquipment(p1Data, g);
    g.playerStars = playerStars;
    g.statShots = p1Data.statShots;
    g.playerDeaths = playerDeaths;
    // A damaged slot is set aside before anything is written in its place; one that cannot be
    // moved is not written over.
    const std::string path = saved_game::slotPath(folder, slot);
    if (saved_game::inspectAndSetAside(path).kind == saved_game::SlotState::Kind::Damaged) return false;
    if (!saved_game::writeFile(path, g)) return false;
    lastSaveFile = slot;
    return true;
}

void GameDelegate::loadGameFromFile(int32_t slot) {
    networked = false;
    isServer = false;
    twoPlayerMode = false;
    lastSaveFile = slot;
    if (slot != saved_game::kCustomSlot) customMode = false;
    gamePercent = 0;

    // The slot is applied only when its fields read; a damaged one is set aside and counts as
    // missing.
    const std::string folder = getSaveFolder();
    const auto g = isSlot(slot) && !folder.empty() ? saved_game::inspectAndSetAside(saved_game::slotPath(folder, slot)).game
                                                   : std::nullopt;
    if (g) {
        // Each field as the slot holds it, bounded only where play could not go on with it:
        // counts below 0, a capacity beyond what the level allows, counters without room to
        // count on, and a weapon colour or type that names none.
        const auto count = [](int32_t v) { return std::clamp(v, 0, kCounterCeiling); };
        savedFlags = g->savedFlags;
        playerMissilesMax = std::clamp(g->playerMissilesMax, 0, missileCapacityAllowed());
        p1Data.playerMissiles = std::clamp(g->playerMissiles, 0, playerMissilesMax);
        p1Data.playerShield = count(g->playerShield);
        p1Data.playerWeaponColor = std::clamp(g->weaponColor, 0, 4);
        p1Data.playerWeaponType = std::clamp(g->weaponType, 0, 4);
        gamePercent = std::min(g->gamePercent, kCounterCeiling);
        gameSeconds = count(g->gameSeconds);
        hardMode = g->hardMode;
        auto [name, level] = saved_game::splitLevelText(g->levelText);
        currentLevel = level;
        if (name) currentGameName = *name;
        currentSaveStation = g->saveStation;
        copyEquipment(*g, p1Data);
        playerStars = count(g->playerStars);
        p1Data.statShots = count(g->statShots);
        playerDeaths = count(g->playerDeaths);
    }

    switch (p1Data.playerWeaponType) {
        case 1: p1Data.playerWeaponUpgraded = p1Data.hasPellets == 2; break;
        case 2: p1Data.playerWeaponUpgraded = p1Data.hasBeam == 2; break;
        case 3: p1Data.playerWeaponUpgraded = p1Data.hasWave == 2; break;
        case 4: p1Data.playerWeaponUpgraded = p1Data.hasHoming == 2; break;
        default: p1Data.playerWeaponUpgraded = false; break;
    }

    if (gamePercent == 0 && !customMode) loadNewGame();
}

void GameDelegate::recordPlayerDeath() {
    ++playerDeaths;
    if (lastSaveFile == 0 || customMode || !isSlot(lastSaveFile)) return;
    const std::string folder = getSaveFolder();
    if (!folder.empty()) saved_game::rewriteDeaths(saved_game::slotPath(folder, lastSaveFile), playerDeaths);
}
