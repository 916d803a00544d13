// Preparing each kind of game, starting play, loading levels and custom levels, the restart
// after game over, and the two blocking animations (page transition and intro reveal).
#include "game/game_delegate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "app/prefs/preference_keys.h"
#include "app/sound/sound_sink.h"
#include "engine/custom_level.h"
#include "engine/engine_gl.h"
#include "engine/network_session.h"
#include "engine/zt_engine_script.h"
#include "game/game_roles.h"
#include "platform/preferences.h"

namespace {

// What a level's name decides: the area entry it sets, its music and its world-map area.
struct LevelArea {
    // Indexes savedFlags directly, without the kLinkBase offset that link ids need. As 0 stands
    // for none, flag 0 cannot serve as an area entry.
    int32_t entry = 0;                 // 0: none
    std::optional<std::string> music;  // none: the music stays as it is
    // Picks the block of link ids that placeMapMarkers gives its markers, so two areas must not
    // share a number.
    int32_t mapArea = 0;               // 0: no map markers
};

// Names are compared exactly, and some areas answer to two spellings. An unlisted name yields the
// defaults: no flag set, the music left playing and no map markers.
LevelArea areaOf(const std::string& level) {
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return level == n; });
    };
    if (is({"The Factory", "Factory"})) return {73, "Factory", 2};
    if (is({"The End Zone"})) return {76, "Factory", 0};
    if (is({"The Forest", "Forest"})) return {75, "Forest", 5};
    if (is({"The Wasteland", "Wasteland", "RaceTrack"})) return {71, "Wasteland", 1};
    if (is({"The Ice Caves", "Ice Caves"})) return {74, "Ice Caves", 4};
    if (is({"The Volcano", "Volcano"})) return {72, "Volcano", 3};
    if (is({"Crazy Zone"})) return {0, "Boss", 0};
    return {};
}

// A level name becomes part of a file path and may come from the other player.
bool safeLevelName(const std::string& level) {
    // Two dots in a row are refused anywhere in the name, so "a..b" fails as well as "../b".
    // safeCustomPath compares whole path parts instead.
    return level.find('/') == std::string::npos && level.find("..") == std::string::npos;
}

constexpr int32_t kTransitionFrames = 20;
constexpr int32_t kIntroFrames = 100;
constexpr double kShadowScoreStart = 0.00042;
// Stands in for the best time when the preferences hold none, so a first win in fewer seconds than
// this counts as a best time.
constexpr int32_t kNoBestTime = 1'410'065'407;

// Ordinary pickups and stars count only while their solid state is still that of a pickup. The
// super weapon pickups count by type alone, whatever their solid state.
bool isListedPickup(const ZTEngineSprite& s) {
    const int32_t t = game::typeOf(s);
    const bool pickup = s.getSolidState() == game::kSolidPickup &&
                        ((t >= game::kTypePickupShip2 && t <= game::kTypePickupHoming) || t == game::kTypeStar);
    return pickup || (t >= game::kTypePickupSuperPellets && t <= game::kTypePickupSuperHoming);
}

// Walks a list taking each successor first, so the handler may move or kill the sprite.
template <class Handle>
void walk(const ZTEngine::SpriteRef& head, Handle handle) {
    // Both references are held while the handler runs, so neither sprite goes away under the loop.
    // The successor is fixed beforehand: a sprite inserted directly after the current one is not
    // visited.
    ZTEngine::SpriteRef s = head;
    while (s) {
        ZTEngine::SpriteRef next = s->getNext();
        handle(*s);
        s = std::move(next);
    }
}

}  // namespace

// ---- Preparing a game ----

void GameDelegate::resetSoloPlayer() {
    // Weapon types are numbers, not flags: 0 is not owned, 1 the plain form and 2 the super form.
    // Score and combo fields are not touched here.
    _structPlayerData& p = p1Data;
    p.statShots = 0;
    p.fireDelay = 0;
    p.beamActive = false;
    p.hasYellow = true;
    p.hasRed = p.hasBlue = p.hasGreen = false;
    p.hasPellets = 1;
    p.hasBeam = p.hasWave = p.hasHoming = 0;
    p.hasMissiles = false;
    p.hasShields1 = p.hasShields2 = false;
    p.hasShip2 = p.hasShip3 = false;
    p.playerMissiles = 0;
    playerMissilesMax = 0;
    p.playerShield = 100;
    p.playerWeaponColor = game::kColorYellow;
    p.playerWeaponType = 1;
    p.playerWeaponUpgraded = false;
}

// Only sets values; nothing is loaded until startGame reads them. hardMode is left as the caller
// chose it.
void GameDelegate::loadNewGame() {
    savedFlags.fill(0);
    seenBossWarning = false;
    customMode = false;
    gamePercent = 1;
    gameSeconds = 0;
    playerStars = 0;
    playerDeaths = 0;  // a new game never carries the last game's deaths into its slot
    twoPlayerMode = false;
    resetSoloPlayer();
    // Zero means no slot: tryAgain then begins afresh instead of loading a file, and startGame
    // skips the check that the level's scene file exists.
    lastSaveFile = 0;
    networked = isServer = false;
    stalledUpdateCount = 0;
    randomSeed = AppDelegate ? static_cast<uint32_t>(AppDelegate->microseconds()) : 0;
    revealedSprites.fill(0);
    currentLevel = "The Wasteland";
    currentSaveStation = "Game Start";
}

// The level and station must be set after loadNewGame, which would otherwise put the first level's
// names back.
void GameDelegate::loadTutorialGame() {
    networked = isServer = false;
    loadNewGame();
    hardMode = false;  // the tutorial never plays hard
    currentLevel = "Tutorial";
    currentSaveStation = "Tutorial Start";
}

void GameDelegate::setGameName(const std::optional<std::string>& name) { currentGameName = name; }

// Records the choice only; startGame reads the file. lastSaveFile stays as it is, which lets
// tryAgain come through here and still resume from slot 999.
void GameDelegate::preCustomGameLevel(const std::string& fileName, const std::string& folder) {
    twoPlayerMode = false;
    customMode = true;
    currentLevel = fileName;
    currentCustomLevel = fileName;
    currentCustomFolder = folder;
}

void GameDelegate::load2PGameVs(bool vs, int32_t minutes, const std::string& level) {
    load2PGameVs(vs, minutes, level, AppDelegate ? static_cast<uint32_t>(AppDelegate->microseconds()) : 0);
}

// The caller supplies the seed because loadLevel uses it to start the sprite counter of a network
// game, where both sides must count alike. The overload without a seed draws one from the clock.
void GameDelegate::load2PGameVs(bool vs, int32_t minutes, const std::string& level, uint32_t seed) {
    networked = isServer = false;
    // A connected session alone makes the match a network game, and hosting it makes this side the
    // server. Both flags are cleared first, so values from an earlier match cannot linger.
    if (NetworkSession* net = session(); net && net->isConnected()) {
        networked = true;
        isServer = net->isHosting();
    }
    stalledUpdateCount = 0;
    randomSeed = seed;
    revealedSprites.fill(0);
    twoPlayerMode = true;
    customMode = false;
    vsMode = vs;
    matchLastSecondTicks = now();
    matchMinutes = minutes;
    matchSeconds = 0;
    statKills = statLargestScore = 0;
    shadowScore = kShadowScoreStart;
    savedFlags.fill(0);
    gamePercent = 0;
    playerStars = 0;
    for (_structPlayerData* p : {&p1Data, &p2Data}) {
        p->playerComboMultiplier = 1;
        p->playerLastKillTick = 0;
        p->playerScore = 0;
        p->fireDelay = 0;
        p->beamActive = false;
        p->hasYellow = true;
        p->hasRed = p->hasBlue = p->hasGreen = false;
        p->hasMissiles = true;
        p->playerWeaponUpgraded = false;
        // Every weapon type starts in its super form (2). The colours are not collected in a
        // match: each player gets a fixed one below.
        p->hasPellets = p->hasBeam = p->hasWave = p->hasHoming = 2;
        p->hasShields1 = p->hasShields2 = true;
        p->hasShip2 = p->hasShip3 = false;
        p->playerMissiles = 5;
        p->playerShield = 100;
        p->playerWeaponType = 1;
    }
    playerMissilesMax = 1000;
    p1Data.playerWeaponColor = game::kColorPlayer1;
    p2Data.playerWeaponColor = game::kColorPlayer2;
    lastSaveFile = 0;
    currentLevel = level;
    currentSaveStation = "Game Start 1";
}

std::string GameDelegate::getOverlayScene() const {
    if (customMode && !twoPlayerMode) return "Scenes/OverlayCustom.ZTScene";
    if (!twoPlayerMode) return "Scenes/Overlay.ZTScene";
    if (networked) return vsMode ? "Scenes/Overlay2PCompNet.ZTScene" : "Scenes/Overlay2PCoopNet.ZTScene";
    return vsMode ? "Scenes/Overlay2PComp.ZTScene" : "Scenes/Overlay2PCoop.ZTScene";
}

// ---- Custom-level files ----

std::vector<std::string> GameDelegate::customLevelFolders() const {
    // The order matters: without a recorded folder, readCurrentCustomLevel takes the first one
    // that holds the file, so a level beside the resources hides one of the same name in the
    // user's data folder.
    std::vector<std::string> folders;
    if (AppDelegate) {
        // parent_path works on the text alone, so the resources path must come without a trailing
        // slash: "/opt/game/Resources" gives "/opt/game", but "/opt/game/Resources/" would give
        // the resources folder itself.
        const std::filesystem::path resources(AppDelegate->getResourcesPath());
        folders.push_back((resources.parent_path() / "Custom Levels").string());
    }
    std::filesystem::path data;
    // XDG_DATA_HOME wins when set and not empty, then HOME with ".local/share" added. With
    // neither, the list has no user folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = std::filesystem::path(home) / ".local" / "share";
    if (!data.empty()) folders.push_back((data / "zarnok-prime" / "Custom Levels").string());
    return folders;
}

// Returns nothing on failure and, if the caller passed a string, puts the reason there in words
// that startGame can show the player.
std::optional<CustomLevel> GameDelegate::readCurrentCustomLevel(std::string* why) const {
    const auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (!safeCustomPath(currentCustomLevel)) return refuse("it lies outside the level folders");
    std::vector<std::string> folders;
    // A folder recorded with the choice is searched alone, so a file of the same name elsewhere
    // cannot be opened in its place.
    if (!currentCustomFolder.empty())
        folders.push_back(currentCustomFolder);
    else
        folders = customLevelFolders();
    for (const std::string& folder : folders) {
        const std::filesystem::path path = std::filesystem::path(folder) / currentCustomLevel;
        std::error_code ec;
        // The error_code form does not throw: a folder that is missing or cannot be examined just
        // counts as not holding the file.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        std::string error;
        std::optional<CustomLevel> level = readCustomLevelFile(path.string(), &error);
        // The first file found decides. If it does not parse, the search ends with its error
        // rather than going on to the next folder.
        if (!level) return refuse(error.empty() ? "it does not read" : error);
        return level;
    }
    return refuse("it is not there any more");
}

// A relative path inside its folder: no root, no step up.
bool GameDelegate::safeCustomPath(const std::string& relative) {
    if (relative.empty()) return false;
    const std::filesystem::path p(relative);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    // Whole parts are compared, so "a..b" passes while "sub/../x" is refused, even though it would
    // end up inside the folder.
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

// ---- Starting play ----

void GameDelegate::startGame() {
    // A level that cannot be read starts nothing: the list the player chose from stays.
    std::optional<CustomLevel> custom;
    // The level is read before anything is torn down, and the same copy is handed to
    // applyCustomLevel later, so the file that was checked is the one played.
    std::string why;
    if (customMode) custom = readCurrentCustomLevel(&why);
    if (customMode && !custom) {
        refuseStart("\"" + currentCustomLevel + "\" is not a readable level file:", why, "Custom Levels");
        return;
    }
    // A saved game whose level this installation does not have would play in an empty world.
    if (!customMode) {
        std::error_code ec;
        const bool fromSlot = !twoPlayerMode && lastSaveFile != 0;
        // The name is checked for every game, but the scene file is looked for only when a slot
        // was loaded. A bad name without a slot is refused with empty text, which makes
        // refuseStart show no page.
        const bool missing = !safeLevelName(currentLevel) ||
                             (fromSlot && !std::filesystem::is_regular_file(
                                              engine().getPath() + "Scenes/" + currentLevel + ".ZTScene", ec));
        if (missing) {
            if (fromSlot)
                refuseStart("The saved game is in \"" + currentLevel + "\",", "a level this game does not have.",
                            "Solo Mission");
            else
                refuseStart("", "", "Solo Mission");
            return;
        }
    }

    ZTEngine& before = engine();
    // The camera offset is kept because loading the level moves it, while the page transition must
    // still draw the old scene where it stood.
    const double savedX = before.getOffsetX(), savedY = before.getOffsetY();
    Boss.reset();
    if (monsterTimer != 0 && AppDelegate) AppDelegate->cancelTimer(monsterTimer);
    monsterTimer = 0;
    gameRunningFlag = false;
    racingGameFlag = false;

    if (AppDelegate)
        if (ZTEngine* fetched = AppDelegate->getSpriteEngine()) SpriteEngine = fetched;
    ZTEngine& e = engine();
    // Detaches the old scene without destroying it: transitionFrom draws it once more and only
    // then is it killed. The current list is now empty, ready for the heads-up scene.
    SpriteRef oldScene = e.setSpriteList(nullptr);
    e.setLayerDisplayFlag(10, 0);
    // The synchronized counter stays off while the heads-up scene loads and is on again before the
    // level does.
    e.disableSynchronizedCounter();

    PlayerProxy.reset();
    Player2Proxy.reset();
    lastBulletID = doneBulletID = recvBulletID = 0;
    freeNetworkLists();
    remoteDeathSeen = false;
    displayedAftermath = receivedPeerStats = false;
    knownPlayerNames = {};
    resumeTime = pausedTime = 0;
    p1Data.playerNumber = 1;

    // Solo play drops what a match left behind. A match instead clears both players' shot, hit and
    // pickup figures, as load2PGameVs does not touch them.
    if (!twoPlayerMode) {
        Player2.reset();
        p1Data.PlayerShadow.reset();
        p2Data.PlayerShadow.reset();
    } else {
        p2Data.playerNumber = 2;
        for (_structPlayerData* p : {&p1Data, &p2Data}) p->statShots = p->statHits = p->statPickups = 0;
    }
    e.loadSpriteListFromFile(e.getPath() + getOverlayScene());

    if (menuServices) menuServices->fixPaperEdges();
    e.enableSynchronizedCounter();

    lastWarningTick = 0;
    warningRefreshDue = false;
    // The heads-up scene was loaded into the current list, where fixPaperEdges ran over it. It now
    // moves to its own list, leaving the current one empty for the level.
    OverlaySpriteList = e.setSpriteList(nullptr);
    bossMode = false;
    e.setCullSpritesFlag(true);

    if (customMode)
        applyCustomLevel(&*custom);
    else
        loadLevel(currentLevel, currentSaveStation);

    refreshOverlay();
    // Needs both scenes alive and the new camera offset set, so it comes after loading and before
    // the old list is killed. introDraw follows because it reveals the world around the placed
    // ship.
    transitionFrom(oldScene, e.getSpriteList(), savedX, savedY);
    e.killSpriteList(std::move(oldScene));
    introDraw();

    // Play counts as running only once both animations are over, and the second counter starts
    // from here, so the time they take is not added to the game's.
    gameRunningFlag = true;
    lastGameSecondTick = now();
    if (customMode) matchLastSecondTicks = lastGameSecondTick;  // a time limit counts the seconds the play time does
    e.spriteHandelingCounterReset();  // the animations' time is not played
}

// The delegate goes back to the menus before the page is opened. With no text in what, the player
// hears the sound and returns to the menus, but no page appears.
void GameDelegate::refuseStart(const std::string& what, const std::string& why, const std::string& backTo) {
    playSound("Hit");
    if (AppDelegate) AppDelegate->changeDelegate(1);
    if (what.empty() || !menuServices) return;
    menuServices->goToMenu("PlayRefused");
    ZTEngine& e = engine();
    // Found before any is renamed: a reason could read like another sprite's name.
    ZTEngineSprite* const lines[] = {e.getSpriteWithName("Refusal"), e.getSpriteWithName("Reason"),
                                     e.getSpriteWithName("Back")};
    const std::string texts[] = {what, why.empty() ? " " : why, backTo};
    for (int i = 0; i < 3; ++i)
        if (lines[i]) lines[i]->setName(texts[i]);
}

// ---- Level loading ----

GameDelegate::SpriteRef GameDelegate::newShip(int32_t type, double x, double y) {
    SpriteRef ship = engine().newSprite(type, x, y);
    if (ship) ship->setColorR(0, 0, 0, 1);
    return ship;
}

// The highest ship wins, so having hasShip3 set is enough, whatever hasShip2 says.
int32_t GameDelegate::playerShipType() const {
    if (p1Data.hasShip3) return game::kTypeShip3;
    if (p1Data.hasShip2) return game::kTypeShip2;
    return game::kTypeShip1;
}

// The ship takes the marker's centre and rotation; the marker runs its used script and goes.
bool GameDelegate::placeAtMarker(ZTEngineSprite* ship, const std::string& markerName, bool moveCamera) {
    // The marker is looked for in the current list. If it or the ship is missing, nothing changes
    // and false tells the caller that the ship still stands where it was created.
    ZTEngineSprite* marker = engine().getSpriteWithName(markerName);
    if (!marker || !ship) return false;
    ship->setCenterPositionX(marker->getCenterPositionX(), marker->getCenterPositionY());
    ship->setRotation(marker->getRotation());
    if (!runsScript(*marker, game::kScriptUsed)) startScript(*marker, game::kScriptUsed, now());
    marker->setColorR(0, 0, 0, 0);
    // Puts the marker in the middle of the 800 by 600 view: a marker at (1000, 700) gives the
    // offset (-600, -400).
    if (moveCamera)
        engine().setOffsetX(400 - marker->getCenterPositionX(), 300 - marker->getCenterPositionY());
    return true;
}

// Replaces the world and puts the ships in it. A refused name returns false before anything is
// touched; a missing start marker is not reported, and the ship then keeps its default place.
bool GameDelegate::loadLevel(const std::string& level, const std::string& startAt) {
    if (!safeLevelName(level)) return false;
    ZTEngine& e = engine();
    const LevelArea area = areaOf(level);
    if (area.entry) savedFlags[area.entry] = 1;
    if (area.music)
        if (SoundSink* s = sound()) s->playMusic(*area.music);
    currentLevel = level;

    e.killSpriteList(e.getSpriteList());
    e.killSpriteList(e.getHiddenSpriteList());

    Player = newShip(playerShipType(), 400, 300);
    p1Data.PlayerSprite = Player;
    std::string marker = startAt;
    if (twoPlayerMode) {
        Player2 = newShip(game::kTypeShip1, 500, 300);
        p2Data.PlayerSprite = Player2;
        // A match ignores the requested start: the first ship goes to "Game Start 1" and the
        // second to "Game Start 2".
        marker = "Game Start 1";
    }

    // Only network games share the sprite identities.
    e.resetSynchronizedCounter(true, randomSeed);
    // For a local game this replaces the seed just given with the tick count, so randomSeed has a
    // lasting effect here only in a network game. Both resets must precede the scene load.
    if (!networked) e.resetSynchronizedCounter(true, e.getSystemTicks());

    e.loadSpriteListFromFile(e.getPath() + "Scenes/" + level + ".ZTScene");

    placeAtMarker(Player.get(), marker, true);
    if (twoPlayerMode) {
        placeAtMarker(Player2.get(), "Game Start 2", false);
        // The shadows copy their ship's position and rotation when made, so both ships must be at
        // their markers by now. Colours are given as fractions of 255.
        p1Data.PlayerShadow = newShadow(Player.get(), 226.0 / 255, 7.0 / 255, 0);
        p2Data.PlayerShadow = newShadow(Player2.get(), 38.0 / 255, 141.0 / 255, 202.0 / 255);
    } else if (area.mapArea) {
        placeMapMarkers(area.mapArea);
    }

    // Must follow the creation of the ships, since enemies are given a ship as their target.
    levelPreProcessing();
    if (twoPlayerMode) setupPlayerChain();
    activatedTrigger.reset();
    gameTargetRotation = gameRotation = 0;
    return true;
}

// Follows the ship as its child, drawn a tenth larger on layer 2 in the player's own colour.
// Without a ship, or if the sprite cannot be made, the result is null.
GameDelegate::SpriteRef GameDelegate::newShadow(ZTEngineSprite* ship, double r, double g, double b) {
    if (!ship) return nullptr;
    SpriteRef shadow = engine().newSprite(game::kTypeShadow, 0, 0);
    if (!shadow) return nullptr;
    shadow->scaleX(1.1, 1.1);
    shadow->setCenterPositionX(ship->getCenterPositionX(), ship->getCenterPositionY());
    shadow->setRotation(ship->getRotation());
    shadow->setLayer(2);
    shadow->setParent(ship);
    shadow->setColorR(r, g, b, 1);
    return shadow;
}

// The cells of the area's map not seen yet: 22 columns by 18 rows of markers.
void GameDelegate::placeMapMarkers(int32_t mapArea) {
    for (int32_t i = 0; i < 22; ++i) {
        for (int32_t j = 0; j < 18; ++j) {
            // Ids run down each column: area 1 takes 1100 (column 0, row 0) to 1495 (column 21,
            // row 17), and area 2 starts at 1537. The step of 437 exceeds the 396 cells, so areas
            // never overlap. Changing the numbers would detach saved flags from their cells.
            const int32_t id = 663 + 437 * mapArea + 18 * i + j;
            if (savedFlags[id - game::kLinkBase] != 0) continue;
            SpriteRef m = engine().newSprite(game::kTypeMapMarker, 0, 0);
            if (!m) return;
            // Cells are 370 units apart: column 0 is centred at x = -2200 and column 21 at 5570,
            // row 0 at y = -1000 and row 17 at 5290.
            m->setCenterPositionX(370.0 * i - 2200, 370.0 * j - 1000);
            m->setExtra2(id);
            m->setColorR(1, 0, 0, 1);
            m->setName("Map marker " + std::to_string(i) + "," + std::to_string(j));
        }
    }
}

// An unreadable file passes null: applyCustomLevel then still switches to custom mode and places a
// ship, but keeps the present scene and equipment.
void GameDelegate::loadCustomGameLevel(const std::string& fileName) {
    currentCustomLevel = fileName;
    const std::optional<CustomLevel> level = readCurrentCustomLevel();
    applyCustomLevel(level ? &*level : nullptr);
}

void GameDelegate::applyCustomLevel(const CustomLevel* level) {
    ZTEngine& e = engine();
    networked = isServer = twoPlayerMode = false;
    customMode = true;
    hardMode = false;
    customQuestFinished = false;

    if (level) {
        _structPlayerData& p = p1Data;
        p.playerShield = level->shieldEnergy;
        p.playerMissiles = level->missiles;
        playerMissilesMax = level->missilesMax;
        p.hasMissiles = level->hasMissiles;
        // Without the launcher the file's missile counts are dropped, both the stock and the
        // maximum.
        if (!p.hasMissiles) p.playerMissiles = playerMissilesMax = 0;
        p.hasYellow = level->hasYellow;
        p.hasRed = level->hasRed;
        p.hasGreen = level->hasGreen;
        p.hasBlue = level->hasBlue;
        p.hasPellets = level->hasPellets;
        p.hasBeam = level->hasBeam;
        p.hasWave = level->hasWave;
        p.hasHoming = level->hasHoming;
        // The super form overrides the plain flag, so a level that lists only the super beam still
        // grants the beam. This must precede the choice of weapon below.
        if (level->hasSPellets) p.hasPellets = 2;
        if (level->hasSBeam) p.hasBeam = 2;
        if (level->hasSWave) p.hasWave = 2;
        if (level->hasSHoming) p.hasHoming = 2;

        // The ship starts with the first colour and the first type it owns, in this order: with
        // only blue and green the colour is 3. Zero means it has none.
        p.playerWeaponColor = p.hasYellow ? 1 : p.hasRed ? 2 : p.hasBlue ? 3 : p.hasGreen ? 4 : 0;
        p.playerWeaponType = p.hasPellets ? 1 : p.hasBeam ? 2 : p.hasWave ? 3 : p.hasHoming ? 4 : 0;
        // Ship and shield types are cumulative: 0 is the basic one, 1 sets the first upgrade and 2
        // sets both.
        p.hasShip2 = level->shipType > 0;
        p.hasShip3 = level->shipType > 1;
        p.hasShields1 = level->shieldType > 0;
        p.hasShields2 = level->shieldType > 1;

        // From here currentLevel is the title written in the level, empty if there is none. The
        // file itself stays in currentCustomLevel, which rereading and best times use.
        currentLevel = level->name.value_or(std::string());
        currentSaveStation = "Game Start";
        customQuestType = level->quest;

        currentCustomMusic = customLevelMusic(level->music);
        if (SoundSink* s = sound()) s->playMusic(currentCustomMusic);

        matchLastSecondTicks = now();
        // A limit of 150 seconds becomes 2 minutes and 30 seconds. Zero or a negative limit is
        // replaced below by the mark for no limit.
        matchMinutes = level->timeLimit / 60;
        matchSeconds = level->timeLimit % 60;
        e.resetSynchronizedCounter(true, e.getSystemTicks());
        if (level->timeLimit <= 0) {
            matchMinutes = 0;
            matchSeconds = -1;  // no limit
        }

        e.killSpriteList(e.getSpriteList());
        e.killSpriteList(e.getHiddenSpriteList());
        loadCustomLevelScene(e, *level);  // layers come down by 13

        gameTargetRotation = gameRotation = 0;
        // Only the target is set; gameRotation itself starts from 0.
        if (level->startRotation) gameTargetRotation = *level->startRotation;

        gameSeconds = 0;
        for (_structPlayerData* q : {&p1Data, &p2Data}) {
            q->playerComboMultiplier = 1;
            q->playerLastKillTick = 0;
            q->playerScore = 0;
            q->fireDelay = 0;
            q->beamActive = false;
        }
        statKills = statLargestScore = 0;
        shadowScore = kShadowScoreStart;
        savedFlags.fill(0);
        gamePercent = 0;
        playerStars = 0;
    }

    // Slot 999 is the save of a custom level. It is loaded after the defaults above, which would
    // otherwise wipe what it restores, and before the ship is made, whose type depends on the
    // player's data.
    if (lastSaveFile == 999) loadGameFromFile(999);

    Player = newShip(playerShipType(), 400, 300);
    p1Data.PlayerSprite = Player;
    Player2.reset();
    // Must run before the ship is placed: it names the save stations, and currentSaveStation may
    // be one of those names. The link ids it deals out are also what levelPreProcessing looks up.
    customLevelSetUpFlags();
    // When the ship starts at a save station, the unused start marker is removed, because
    // placeAtMarker hides only the marker it uses.
    if (currentSaveStation != "Game Start")
        if (ZTEngineSprite* start = e.getSpriteWithName("Game Start")) e.killSprite(start);
    // With no marker the camera goes to the origin, where the ship's default place (400, 300) is
    // the middle of the view.
    if (!placeAtMarker(Player.get(), currentSaveStation, true)) e.setOffsetX(0, 0);
    levelPreProcessing();
    activatedTrigger.reset();
}

// ---- Link ids ----

void GameDelegate::customLevelSetUpFlags() {
    ZTEngine& e = engine();
    if (!e.getSpriteList()) return;

    // A boss and its start area share one link id, taken from the boss; it gets a fresh one if its
    // own is below 1000.
    for (const auto& [boss, start] : {std::pair{"Boss", "Boss Start"}, std::pair{"Mini Boss", "Mini Boss Start"}}) {
        ZTEngineSprite* b = e.getSpriteWithName(boss);
        if (!b) continue;
        if (b->getExtra2() < 1000) b->setExtra2(getFreeExtra2Value());
        if (ZTEngineSprite* s = e.getSpriteWithName(start)) s->setExtra2(b->getExtra2());
    }

    // Stations are numbered in list order from 1. A saved station name finds its station again
    // only as long as the level loads in the same order.
    int32_t ring = 1;
    walk(e.getSpriteList(), [&](ZTEngineSprite& s) {
        const int32_t type = game::typeOf(s);
        if (type == game::kTypeSaveStation) s.setName("Save station ring " + std::to_string(ring++));
        if (isListedPickup(s) && s.getExtra2() < 1000) s.setExtra2(getFreeExtra2Value());
        // Ids above 2500 move to a free one, and every sprite with the old number moves along, so
        // a linked group stays together. New ids never exceed 2199, so members met later in the
        // walk are not moved again.
        if (s.getExtra2() > 2500) {
            const int32_t old = s.getExtra2();
            const int32_t id = getFreeExtra2Value();
            walk(e.getSpriteList(), [&](ZTEngineSprite& other) {
                if (other.getExtra2() == old) other.setExtra2(id);
            });
        }
        // A solid switch is linked by name: sprites that share its name and have an id below 1000
        // take over the switch's id. A switch named "Sprite" links nothing.
        if (game::isSwitchType(type) && s.getSolidState() == game::kSolidWall && s.getName() != "Sprite") {
            if (s.getExtra2() < 1000) s.setExtra2(getFreeExtra2Value());
            const int32_t id = s.getExtra2();
            walk(e.getSpriteList(), [&](ZTEngineSprite& other) {
                if (&other == &s || other.getName() != s.getName() || other.getExtra2() >= 1000) return;
                other.setExtra2(id);
                other.setExtra1(0);
            });
        }
    });
}

// Scans the whole current list on every call, so an id must be put on its sprite before the next
// is asked for. It returns the lowest unused number from 1001 to 2198; once these are used up,
// each call gives 2199.
int32_t GameDelegate::getFreeExtra2Value() const {
    std::unordered_set<int32_t> used;
    for (const ZTEngineSprite* s = engine().getSpriteList().get(); s; s = s->getNext().get()) used.insert(s->getExtra2());
    for (int32_t id = 1001; id < 2199; ++id)
        if (!used.count(id)) return id;
    return 2199;
}

void GameDelegate::levelPreProcessing() {
    ZTEngine& e = engine();
    if (!e.getSpriteList()) return;

    static const std::pair<const char*, const char*> kKeyLabels[] = {
        {"FireKey", "Fire"}, {"MenuKey", "Menu"},     {"UpKey", "Forward"},
        {"DownKey", "Backward"}, {"LeftKey", "Left"}, {"RightKey", "Right"},
    };
    // The label sprite's name is replaced by the display text of the bound key, so it can no
    // longer be found as "FireKey" afterwards. Without menu services the text is empty.
    for (const auto& [label, action] : kKeyLabels)
        if (ZTEngineSprite* s = e.getSpriteWithName(label))
            s->setName(menuServices ? menuServices->getKeyName(getKey(action)) : std::string());

    // Switches already used return to their switched state, with what they control.
    if (customMode) {
        // Must come before the pass below, which clears the link id of every used switch; after
        // that the switch would no longer pass this test and what it controls would stay
        // unswitched.
        for (const SpriteRef& head : {e.getSpriteList(), e.getHiddenSpriteList()}) {
            walk(head, [&](ZTEngineSprite& s) {
                if (game::isSwitchType(game::typeOf(s)) && game::isLinkId(s.getExtra2()) &&
                    savedFlags[s.getExtra2() - game::kLinkBase] != 0)
                    hitSwitch(&s, true);
            });
        }
    }

    for (const SpriteRef& head : {e.getSpriteList(), e.getHiddenSpriteList()}) {
        walk(head, [&](ZTEngineSprite& s) { preProcessSprite(s); });
    }
}

void GameDelegate::preProcessSprite(ZTEngineSprite& s) {
    ZTEngine& e = engine();
    // Comes before the link test so that enemies without a link id get a target too. In a match
    // the sprite's own random number picks it: odd goes for the second ship, even for the first.
    if (s.getSolidState() == game::kSolidEnemy) {
        s.setTarget(Player.get());
        if (twoPlayerMode && s.random() % 2 == 1) s.setTarget(Player2.get());
    }
    if (!game::isLinkId(s.getExtra2())) return;
    const int32_t type = game::typeOf(s);

    if (savedFlags[s.getExtra2() - game::kLinkBase] != 0) {
        const int32_t solid = s.getSolidState();
        // Used enemies, pickups, map markers and doors leave the scene. The script depends on
        // whether the sprite is already hidden. The blank name keeps lookups by name from finding
        // it, while its link id stays.
        if (solid == game::kSolidEnemy || solid == game::kSolidPickup || type == game::kTypeMapMarker ||
            game::isDoorType(type)) {
            if (s.getHiddenFlag()) {
                startScript(s, game::kScriptVanish, now());
                s.setColorR(0, 0, 0, 0);
            } else {
                startScript(s, game::isDoorType(type) ? game::kScriptDoorOpens : game::kScriptAlreadyUsed, now());
            }
            s.setName(" ");
            s.setExtra1(0);
            s.setSolidState(game::kSolidInert);
        } else {
            // Anything else used stays in view with its present alpha but loses its script and
            // link id. Switches and linked walls remain solid, so the ship still cannot pass
            // through them.
            s.setName(" ");
            s.setExtra1(0);
            s.setExtra2(0);
            s.setColorR(0, 0, 0, s.getColorAlpha());
            s.setScript(nullptr, now());
            const bool wall = game::isSwitchType(type) || type == game::kTypeLinkedWall1 || type == game::kTypeLinkedWall2;
            s.setSolidState(wall ? game::kSolidWall : game::kSolidInert);
        }
        return;
    }

    // An uncollected linked pickup sparkles.
    if (isListedPickup(s) && !s.getHasChildrenFlag()) {
        SpriteRef sparkle = e.newSynchronizedSprite(game::kTypeSparkle, 0, 0, 0);
        if (!sparkle) return;
        sparkle->setCenterPositionX(s.getCenterPositionX(), s.getCenterPositionY());
        sparkle->setParent(&s);
    }
}

// ---- Restarting and winning ----

void GameDelegate::tryAgain() {
    killOverlayList();
    std::optional<int32_t> keptSeconds;
    if (customMode) {
        // Loading the custom level sets gameSeconds back, so the present count is put aside here
        // and restored after startGame. Without a save in slot 999 the time begins again.
        if (lastSaveFile == 999) keptSeconds = gameSeconds;
        preCustomGameLevel(currentCustomLevel, currentCustomFolder);
    } else if (lastSaveFile != 0) {
        loadGameFromFile(lastSaveFile);
    } else if (currentLevel == "Tutorial") {
        loadTutorialGame();
    } else {
        loadNewGame();
    }
    // Must precede startGame: if the level is refused, refuseStart hands control back to the
    // menus, and a later switch to the game would undo that.
    if (AppDelegate) AppDelegate->changeDelegate(2);
    startGame();
    if (keptSeconds) gameSeconds = *keptSeconds;  // the time runs on across deaths after a save
}

// Answers -1 while no game is running, and 0 for a running game that has no slot.
int32_t GameDelegate::getLastSaveSlot() const { return gameRunningFlag ? lastSaveFile : -1; }

void GameDelegate::winCustomLevel() {
    if (Player) Player->setColorR(0, 0, 0, 0);
    std::string scene = "CustomWinMessage";
    if (AppDelegate) {
        platform::Preferences& prefs = AppDelegate->getPreferences();
        const std::string key = prefs::customLevelBestTimeKey(currentCustomLevel);
        // Only a strictly shorter time is stored, so equalling the best one brings the ordinary
        // message. The key is built from the level's file, not from its title.
        if (gameSeconds < prefs.getInt(key).value_or(kNoBestTime)) {
            prefs.setInt(key, gameSeconds);
            prefs.synchronize();
            scene = "CustomWinBestMessage";
        }
    }
    goToMenu(scene);
}

// ---- The blocking animations ----

void GameDelegate::drawLayer(const SpriteRef& head, int32_t layer) const {
    // Walks the whole list for one layer. Callers go through the layers in rising order, so higher
    // layers end up on top.
    for (ZTEngineSprite* s = head.get(); s; s = s->getNext().get())
        if (s->getLayer() == layer) s->drawSprite();
}

void GameDelegate::transitionFrom(const SpriteRef& oldList, const SpriteRef& newList, double savedX, double savedY) {
    ZTEngine& e = engine();
    static const char* const kPaper[] = {"Paper1", "Paper2", "Paper3"};
    playSound(kPaper[rnd(3)]);
    respondToEventsFlag = false;
    // With either list missing there is nothing to turn over, and only the paper sound remains.
    if (oldList && newList) {
        // An angle of 260 to 279 degrees, so the old page slides almost straight along negative y
        // with a slight random lean, 30 units further each frame.
        const double a = (rnd(20) + 260) * game::kDegToRad;
        for (int32_t i = 0; i < kTransitionFrames && !quitting(); ++i) {
            if (EngineGL* gl = e.getGL()) {
                gl->pushMatrix();
                gl->translate(e.getOffsetX(), e.getOffsetY());
                gl->setBlending(false);
                drawLayer(newList, 1);
                gl->setBlending(true);
                gl->popMatrix();
            }
            drawOverlay();
            if (EngineGL* gl = e.getGL()) {
                gl->setTexturing(false);
                // The shade over the new scene thins from 0.9 in the first frame to 0.14 in the
                // twentieth, while the old page above it tilts by 4 degrees a frame, up to 76.
                gl->setColor(0, 0, 0, 0.9 - 0.04 * i);
                const EngineVertex shade[4] = {{0, 0, 0, 0}, {800, 0, 1, 0}, {800, 600, 1, 1}, {0, 600, 0, 1}};
                gl->quad(shade);
                gl->setTexturing(true);
                gl->pushMatrix();
                gl->rotateX(4.0 * i);
                gl->translate(savedX + 30 * std::cos(a) * i, savedY + 30 * std::sin(a) * i);
                for (int32_t layer = 1; layer <= 9; ++layer) drawLayer(oldList, layer);
                gl->popMatrix();
            }
            if (AppDelegate) AppDelegate->swap();
            // The loop holds up the main loop, so the music has to be served here on every frame.
            if (SoundSink* s = sound()) s->handleMusic();
            wait(1);
        }
    }
    respondToEventsFlag = true;
}

void GameDelegate::introDraw() {
    ZTEngine& e = engine();
    respondToEventsFlag = false;
    // The centre of the reveal is taken once, before the sprites are advanced below, and stays
    // fixed for the whole animation.
    const double cx = Player ? Player->getCenterPositionX() : 0;
    const double cy = Player ? Player->getCenterPositionY() : 0;
    handleCamera();
    handleCamera();
    for (int i = 0; i < 5; ++i) e.handleSpriteCulling();
    e.spriteHandelingTimerFire();
    e.spriteHandelingTimerFire();

    if (e.getSpriteList()) {
        static const char* const kPen[] = {"Pen1", "Pen2", "Pen3", "Pen4", "Pen5"};
        double r = 0;
        int32_t c = 0;
        for (int32_t frame = 0; frame < kIntroFrames && !quitting(); ++frame) {
            if (EngineGL* gl = e.getGL()) {
                gl->pushMatrix();
                gl->translate(e.getOffsetX(), e.getOffsetY());
                gl->setBlending(false);
                drawLayer(e.getSpriteList(), 1);
                gl->setBlending(true);
                if (e.getLayerDisplayFlag(0)) {
                    for (int32_t layer = 2; layer <= 9; ++layer) {
                        for (ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) {
                            if (s->getLayer() != layer) continue;
                            // At radius 0 no sprite passes, so the first frame shows only layer 1
                            // and the heads-up display. The radius grows by 5 a frame and reaches
                            // 495 in the last, close to the 500 from the middle of the view to a
                            // corner.
                            if (std::hypot(s->getCenterPositionX() - cx, s->getCenterPositionY() - cy) < r) s->drawSprite();
                        }
                    }
                }
                gl->popMatrix();
            }
            handleCamera();
            drawOverlay();
            if (AppDelegate) AppDelegate->swap();
            wait(1);
            // A pen stroke sounds on every ninth frame while the radius is below 400, which makes
            // eight in a full run: the first at radius 40, the last at 355.
            if (++c > 8 && r < 400) {
                playSound(kPen[rnd(5)]);
                c = 0;
            }
            r += 5;
        }
    }
    e.spriteHandelingCounterReset();
    respondToEventsFlag = true;
}
