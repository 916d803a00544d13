// The heads-up overlay, the hint lines, the in-game menus over the frozen world, and the mouse
// and activation events of play.
#include "game/game_delegate.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/menu/menu_text_fit.h"
#include "app/sound/sound_sink.h"
#include "engine/engine_gl.h"
#include "engine/network_session.h"
#include "engine/zt_engine_master_sprite.h"
#include "lib/core/time_text.h"
#include "net/network_packet.h"

namespace {

// One grid cell of 370 world units is about 9.8 map units wide, so the 22 by 18 cells take up
// roughly 215 by 176 on the pause page.
constexpr double kMapScale = 0.02637;  // world units onto the pause menu's area map
// The middle of an area's grid of map cells (22 x 18 cells of 370 from (-2200, -1000)): an area
// map's picture shows the whole grid around it.
constexpr double kMapGridCentreX = 370.0 * 21 / 2 - 2200, kMapGridCentreY = 370.0 * 17 / 2 - 1000;
constexpr int32_t kRedWithin = 39;     // ticks after a shield warning that the texts stay red

// These tags are matched against a sprite's Extra2 value, so a text is found by its number in
// whichever overlay scene is loaded.
constexpr int32_t kTagClock = 400, kTagCustomClock = 401;
constexpr int32_t kTagScore1 = 301, kTagScore2 = 302;
constexpr int32_t kTagShield1 = 102, kTagShield2 = 202;
constexpr int32_t kTagMissiles1 = 100, kTagMissiles2 = 200;
constexpr int32_t kTagWeapon1 = 99, kTagWeapon2 = 299;

// The text is cut at 127 characters. The pattern reaches snprintf unchecked, so the arguments must
// fit it exactly; a std::string has to be passed as a C string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// Minutes and seconds, the seconds with two digits.
std::string clockText(const char* prefix, int32_t minutes, int32_t seconds) {
    // Minutes 1 and seconds 5 give "1:05", 1 and 35 give "1:35". Seconds are not carried into
    // minutes, so a caller holding a total splits it with / 60 and % 60 first.
    return format(seconds < 10 ? "%s%d:0%d" : "%s%d:%d", prefix, minutes, seconds);
}

// A null sprite is ignored here and in the colour helpers below. Callers can pass a lookup result
// straight in, as the scenes do not all hold the same sprites.
void setText(ZTEngineSprite* s, const std::string& text) {
    if (s) s->setName(text);
}

// This also sets alpha back to 1 and so undoes transparent(). Where both are used on one sprite,
// black() has to come first.
void black(ZTEngineSprite* s) {
    if (s) s->setColorR(0, 0, 0, 1);
}

void red(ZTEngineSprite* s) {
    if (s) s->setColorR(1, 0, 0, 1);
}

// The colour is kept and just the alpha drops to 0. The sprite stays in the list and can still be
// found by name or tag.
void transparent(ZTEngineSprite* s) {
    if (s) s->setColorR(s->getColorRed(), s->getColorGreen(), s->getColorBlue(), 0);
}

void centreOn(ZTEngineSprite* s, double x, double y) {
    if (s) s->setCenterPositionX(x, y);
}

bool isOneOf(const std::string& s, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// A type outside 1 to 4 gives a single blank.
std::string weaponText(int32_t type, bool super) {
    switch (type) {
        case 1: return super ? "s. pellets" : "pellets ";
        case 2: return super ? "s. beam" : "beam ";
        case 3: return super ? "s. wave" : "wave ";
        case 4: return super ? "s. homing " : "homing";
        default: return " ";
    }
}

// An upgrade field holds a level: 2 means the super form is owned, and any other value counts as
// not owning it.
bool ownsSuperForm(const _structPlayerData& p, int32_t type) {
    switch (type) {
        case 1: return p.hasPellets == 2;
        case 2: return p.hasBeam == 2;
        case 3: return p.hasWave == 2;
        case 4: return p.hasHoming == 2;
        default: return false;
    }
}

// The third ship wins over the second when both are owned; with neither, the type is 27.
int32_t shipType(const _structPlayerData& p) { return p.hasShip3 ? 160 : p.hasShip2 ? 159 : 27; }

// The area map of each level: the offset of its origin from the "Map" sprite, the map's sprite
// type and the overview piece of its area. The race track, the end zone and the tutorial have
// pictures of their own too (the scene's "Map" is the wasteland's).
struct AreaMap {
    const char* level;
    double dx, dy;
    int32_t type;
    const char* piece;
};
constexpr AreaMap kAreaMaps[] = {
    {"The Wasteland", 73, 26, 235, "MiniWasteland"},
    {"The Factory", 63, 24, 236, "MiniFactory"},
    {"The Volcano", 58, 39, 237, "MiniVolcano"},
    {"The Ice Caves", 50, 37, 238, "MiniIceCaves"},
    {"The Forest", 76, 15, 239, "MiniForest"},
    {"RaceTrack", 0, 0, 230, "MiniWasteland"},
    {"The End Zone", 0, 0, 231, "MiniEndZone"},
    {"Tutorial", 0, 0, 232, "MiniEndZone"},
};

// The name must match exactly. Null means the level has no row in the table, and callers then skip
// the area's offset and picture.
const AreaMap* areaMapOf(const std::string& level) {
    for (const AreaMap& m : kAreaMaps)
        if (level == m.level) return &m;
    return nullptr;
}

// Overview pieces and gate marks shown once their area's progress entry is set.
struct AreaPieces {
    // Index into the saved progress table; while that entry is 0 the named sprites are hidden.
    int32_t entry;
    // The list does not own its names. They last because the table is a namespace-scope object, so
    // don't keep a copy of a list built from a temporary.
    std::initializer_list<const char*> names;
};
const AreaPieces kAreaPieces[] = {
    {71, {"MiniWasteland", "Gate1", "Gate2", "Gate3", "Gate4"}},
    {72, {"MiniVolcano", "Gate5"}},
    {73, {"MiniFactory", "Gate6", "Gate7", "Gate8"}},
    {74, {"MiniIceCaves", "Gate9"}},
    {75, {"MiniForest"}},
    {76, {"MiniEndZone"}},
};

// The goal the pause map points to: later entries of the progress table replace earlier ones.
struct Goal {
    const char* level;
    double x, y;
    // When false, x and y mean nothing and just the level counts: the goal is marked on the
    // overview but not on the area map.
    bool hasPoint;
};
// Entry 51 picks the starting goal, then each set entry in the table replaces the goal found so
// far. The row order is therefore the priority: with 51, 52 and 54 set, the result is the Ice
// Caves, even if 53 is still 0.
Goal goalFor(const std::array<int32_t, GameDelegate::kSavedFlagCount>& flags) {
    Goal goal = flags[51] ? Goal{"The Volcano", -418, 1018, true} : Goal{"The Wasteland", -1580, 3450, true};
    const std::pair<int32_t, Goal> steps[] = {
        {52, {"The Factory", 1714, 3595, true}},  {53, {"The Volcano", -1295, 3533, true}},
        {54, {"The Ice Caves", -406, 2431, true}}, {55, {"The Forest", 5060, -333, true}},
        {56, {"The Factory", 3017, -517, true}},  {63, {"The End Zone", 0, 0, false}},
    };
    for (const auto& [entry, next] : steps)
        if (flags[static_cast<size_t>(entry)]) goal = next;
    return goal;
}

}  // namespace

// ---- Overlay list -------------------------------------------------------------------------

void GameDelegate::drawOverlay() {
    // The engine draws whichever list it currently holds, so the overlay is swapped in and the
    // world's list is kept in a local until the swap back. An early return in between would leave
    // the overlay in the world's place.
    ZTEngine& e = engine();
    SpriteRef world = e.setSpriteList(OverlaySpriteList);
    // The engine draws through its camera; the overlay stays in screen space.
    EngineGL* gl = e.getGL();
    if (gl) {
        gl->pushMatrix();
        // Shifting by the negative camera offset cancels the camera. The push and pop confine the
        // shift to the overlay, so the next world drawing does not inherit it.
        gl->translate(-e.getOffsetX(), -e.getOffsetY());
    }
    e.drawSprites();
    if (gl) gl->popMatrix();
    OverlaySpriteList = e.setSpriteList(std::move(world));
}

// The member is null afterwards, so a later swap cannot put the killed list back into the engine.
// The scene functions set the world aside before calling this and then load the new sprites.
void GameDelegate::killOverlayList() {
    engine().killSpriteList(std::move(OverlaySpriteList));
    OverlaySpriteList.reset();
}

// Returns the host's name first and the client's second, on both machines. Names once heard are
// kept in knownPlayerNames, so the opponent's name still shows after handleDisconnect has cleared
// it in the session.
std::pair<std::string, std::string> GameDelegate::matchPlayerNames() {
    std::array<std::string, 2> names = {"Player 1", "Player 2"};
    if (!networked) return {names[0], names[1]};
    NetworkSession* s = session();
    const bool host = s ? s->isHosting() : isServer;
    std::array<std::optional<std::string>, 2> told;
    if (s) {
        // Slot 0 belongs to the host. On the client, `host` is false, so its own name goes to slot
        // 1 and the opponent's to slot 0.
        told[host ? 0 : 1] = s->getPlayerName();
        told[host ? 1 : 0] = s->getOpponentName();
    }
    for (size_t i = 0; i < 2; ++i) {
        // A missing or empty name does not overwrite the one remembered earlier; with none
        // remembered, the "Player 1" or "Player 2" default stands.
        if (told[i] && !told[i]->empty()) knownPlayerNames[i] = *told[i];
        if (!knownPlayerNames[i].empty()) names[i] = knownPlayerNames[i];
    }
    return {names[0], names[1]};
}

// Copies the current game state into the overlay's texts and icons. The overlay is swapped into
// the engine first because the name and tag lookups search the engine's current list, and every
// path must reach the swap back at the end. Sprites the loaded scene lacks are skipped.
void GameDelegate::adjustOverlay() {
    ZTEngine& e = engine();
    SpriteRef world = e.setSpriteList(OverlaySpriteList);
    auto named = [&](const char* name) { return e.getSpriteWithName(name); };
    auto tagged = [&](int32_t tag) { return e.getSpriteWithExtra2(tag); };
    // Despite the name this covers the last ten seconds: 0:10 is red, 0:11 is not.
    const bool lastMinuteRed = matchMinutes == 0 && matchSeconds <= 10;

    if (ZTEngineSprite* clock = tagged(kTagClock)) {
        if (racingGameFlag) {
            // In a race matchSeconds holds the whole time, so 95 is split into 1:35; otherwise
            // minutes and seconds are already separate.
            setText(clock, clockText("", matchSeconds / 60, matchSeconds % 60));
        } else {
            setText(clock, clockText("", matchMinutes, matchSeconds));
            if (lastMinuteRed) red(clock);
        }
    }
    // The bar is 200 wide at full strength: 150 hit points left of 600 give 50. The test on
    // bossMaxHP prevents a division by zero, and 200.0 keeps the division out of integers.
    if (ZTEngineSprite* health = named("BossHealth"); health && bossMode && Boss && bossMaxHP > 0)
        health->setSizeX(200.0 * Boss->getExtra1() / bossMaxHP, 10);
    if (customMode) {
        // A level's own name, of any length, stays on its card.
        if (ZTEngineSprite* title = named("CurrentLevel"))
            menu_text::fitCaption(*title, "", currentLevel, "", menu_text::pageRight(e, *title));
        std::string info = " ";
        if (customQuestType == 2) info = "Get to the goal!";
        else if (customQuestType == 3) info = format("Stars %d/5 ", playerStars);
        else if (customQuestType == 1) info = "Beat the Boss!";
        setText(named("CustomInfo"), info);
        if (ZTEngineSprite* clock = tagged(kTagCustomClock)) {
            // A matchSeconds of -1 marks a level without a time limit, so the elapsed play time is
            // shown instead of a countdown.
            if (matchSeconds == -1) {
                setText(clock, clockText("time ", gameSeconds / 60, gameSeconds % 60));
            } else {
                setText(clock, clockText("time left ", matchMinutes, matchSeconds));
                if (lastMinuteRed) red(clock);
            }
        }
    }
    if (networked) {
        const auto [host, client] = matchPlayerNames();
        setText(named("PlayerName1"), host);
        setText(named("PlayerName2"), client);
    }
    // Outside versus mode the first score is the team's total: 300 and 200 show as 500, while the
    // second text still shows 200.
    setText(tagged(kTagScore1), format("%d", vsMode ? p1Data.playerScore : p1Data.playerScore + p2Data.playerScore));
    setText(tagged(kTagScore2), format("%d", p2Data.playerScore));

    // Red needs both a low shield and a recent warning. With hasShields1 set, a shield of 49 is
    // red up to 39 ticks after the warning and black again from tick 40; without it the shield
    // must be below 25.
    const bool warned = now() - lastWarningTick <= kRedWithin;
    const int32_t warningLevel = p1Data.hasShields1 ? 50 : 25;
    const bool p1Red = p1Data.playerShield < warningLevel && warned;
    if (ZTEngineSprite* shield = tagged(kTagShield1)) {
        setText(shield, format("%d%%", p1Data.playerShield));
        p1Red ? red(shield) : black(shield);
    }
    if (ZTEngineSprite* shield = tagged(kTagShield2)) {
        setText(shield, format("%d%%", p2Data.playerShield));
        // The second player's limit is fixed at 49 and does not depend on that player's shield
        // upgrades.
        p2Data.playerShield <= 49 && warned ? red(shield) : black(shield);
    }
    const std::pair<int32_t, const _structPlayerData*> missiles[] = {{kTagMissiles1, &p1Data}, {kTagMissiles2, &p2Data}};
    for (const auto& [tag, player] : missiles) {
        if (ZTEngineSprite* m = tagged(tag)) {
            setText(m, format("%d", player->playerMissiles));
            // Black first restores the alpha, so the count reappears once missiles are owned; the
            // next line hides it again while they are not.
            black(m);
            if (!player->hasMissiles) transparent(m);
        }
    }
    if (ZTEngineSprite* icon = named("MissileIcon")) {
        black(icon);
        if (!p1Data.hasMissiles) transparent(icon);
    }
    if (ZTEngineSprite* ship = named("Ship")) {
        ship->setMasterSprite(e.getMasterSpriteNumber(shipType(p1Data)));
        // The ship icon turns red for a low shield in single-player games alone; with two players
        // it stays black.
        p1Red && !twoPlayerMode ? red(ship) : black(ship);
    }
    const std::pair<const char*, const _structPlayerData*> shields[] = {{"Shield", &p1Data}, {"Shield2", &p2Data}};
    for (const auto& [name, player] : shields) {
        ZTEngineSprite* icon = named(name);
        if (!icon) continue;
        black(icon);
        int32_t type = 0;
        if (player->hasShields1) type = 138;
        // The second upgrade overrides the first and has two pictures: 140 up to a shield of 200,
        // 139 from 201.
        if (player->hasShields2) type = player->playerShield <= 200 ? 140 : 139;
        if (type) icon->setMasterSprite(e.getMasterSpriteNumber(type));
        // The icon stands for shield beyond the basic 100, so it is hidden at 100 and shown at
        // 101, and it needs the first upgrade as well.
        if (!player->hasShields1 || player->playerShield <= 100) transparent(icon);
    }

    // This writes game state, not just the display: in single-player games the upgraded flag
    // follows the super form owned for the selected weapon type. With two players the flag is left
    // as it is.
    if (!twoPlayerMode) p1Data.playerWeaponUpgraded = ownsSuperForm(p1Data, p1Data.playerWeaponType);
    setText(tagged(kTagWeapon1), p1Data.playerWeaponColor == 0 ? " "
                                     : weaponText(p1Data.playerWeaponType, p1Data.playerWeaponUpgraded));
    setText(tagged(kTagWeapon2), weaponText(p2Data.playerWeaponType, p2Data.playerWeaponUpgraded));
    if (ZTEngineSprite* gun = named("GunColor")) {
        // Row 0 is a filler that lets the weapon colour index the table directly; the test below
        // admits 1 to 4 and hides the icon for anything else.
        static constexpr double kGunColors[5][3] = {
            {0, 0, 0}, {246 / 255.0, 178 / 255.0, 26 / 255.0}, {226 / 255.0, 7 / 255.0, 0},
            {38 / 255.0, 141 / 255.0, 202 / 255.0}, {0, 170 / 255.0, 0}};
        const int32_t c = p1Data.playerWeaponColor;
        if (c >= 1 && c <= 4) gun->setColorR(kGunColors[c][0], kGunColors[c][1], kGunColors[c][2], 1);
        else transparent(gun);
        // The picture follows the colour, so colour 3 gives type 132. Colour 0 also gets its type,
        // 129, although the icon is transparent then.
        if (c >= 0 && c <= 4) gun->setMasterSprite(e.getMasterSpriteNumber(129 + c));
    }
    OverlaySpriteList = e.setSpriteList(std::move(world));
}

// ---- In-game scenes -----------------------------------------------------------------------

void GameDelegate::goToMenu(const std::string& sceneName) {
    // Opens a scene over the world. The world's list is set aside, the old overlay is killed, the
    // new scene is built in the engine's empty list and its texts filled, and the result becomes
    // the overlay before the menus take control.
    ZTEngine& e = engine();
    if (AppDelegate) AppDelegate->unhideCursor();
    playSound("Menu");
    const bool silent = isOneOf(sceneName, {"BossWarningMenu", "CreditsTestersMenu", "CreditsMenu",
                                            "CustomTimeOutMessage", "InGameOptionsMenu", "HintMessage", "SaveMenu",
                                            "SaveMenuCustom", "RaceInfoMessage", "RaceLoseMessage"});
    // The extra sound needs an alpha of exactly 1. handleDisconnect sets the ship to 0.99 before
    // it comes here, so a lost connection does not play it.
    if (Player && Player->getColorAlpha() == 1 && !silent) playSound("Upgrade");

    menuKeyHeld = true;
    // In a network game both sides number the sprites they make from one shared counter: set
    // back to 0 it would hand out the ids of sprites alive on both sides.
    if (networked) e.disableSynchronizedCounter();
    else e.resetSynchronizedCounter(false, 0);

    SpriteRef world = e.setSpriteList(nullptr);
    killOverlayList();
    e.loadSpriteListFromFile(e.getPath() + "Scenes/" + sceneName + ".ZTScene");
    const bool credits = sceneName == "CreditsMenu" || sceneName == "CreditsTestersMenu";
    const bool aftermath = isOneOf(sceneName, {"KVRAftermathComp", "KVRAftermathCoop", "KVRAftermathCoopHighscore"});
    // The credits, and the result scenes of a two-player match, are shown without the heads-up
    // overlay.
    if (!credits && !(twoPlayerMode && aftermath)) e.loadSpriteListFromFile(e.getPath() + getOverlayScene());

    if (ZTEngineSprite* race = e.getSpriteWithName("RaceTime")) setText(race, clockText("", matchSeconds / 60, matchSeconds % 60));
    setText(e.getSpriteWithName("GameTime"), "time " + hoursMinutesSeconds(gameSeconds));
    setText(e.getSpriteWithName("Stars"), format("%d", playerStars));
    setText(e.getSpriteWithName("MissilesMax"), format("%d", playerMissilesMax));
    if (menuServices) {
        const std::pair<const char*, int32_t> keys[] = {{"ColorKey", p1Inputs.cycleColorKey},
                                                        {"TypeKey", p1Inputs.cycleTypeKey},
                                                        {"MissileKey", p1Inputs.missileKey},
                                                        {"FireKey", p1Inputs.fireKey}};
        for (const auto& [name, code] : keys) setText(e.getSpriteWithName(name), menuServices->getKeyName(code));
        menuServices->fixPaperEdges();
    }
    if (sceneName == "InGameOptionsMenu") {
        // A button greys when its value sits at the end of its range: 0 or 250 for the volumes, 10
        // or 100 for turning and acceleration. The greying is just a colour; it does not stop the
        // button from acting.
        auto grey = [&](const char* name, bool atLimit) {
            if (ZTEngineSprite* s = e.getSpriteWithName(name); s && atLimit) s->setColorR(0.7, 0.7, 0.7, 1);
        };
        if (SoundSink* s = sound()) {
            grey("MusicPlus", s->getMusicVolume() == 250);
            grey("MusicMinus", s->getMusicVolume() == 0);
            grey("SoundPlus", s->getSoundVolume() == 250);
            grey("SoundMinus", s->getSoundVolume() == 0);
        }
        grey("TurnPlus", getTurnSensitivity() == 100);
        grey("TurnMinus", getTurnSensitivity() == 10);
        grey("AccPlus", getAccSensitivity() == 100);
        grey("AccMinus", getAccSensitivity() == 10);
    }

    OverlaySpriteList = e.setSpriteList(std::move(world));
    // The list fills its rows in the overlay, so it runs once the overlay is in place.
    if (sceneName == "SaveMenu" && menuServices) menuServices->setUpGameList();
    // adjustOverlay swaps OverlaySpriteList into the engine itself, so it has to run after the new
    // list is stored there; before that the member is null and no text would be found.
    adjustOverlay();
    enterMenuController();
}

// The held-key flag and the rotation are handed over before the switch, so the menus have them
// when they take control. Delegate 1 is the menus; resume switches back to play with 2.
void GameDelegate::enterMenuController() {
    if (menuServices) {
        menuServices->setKeysHeldFlag();
        menuServices->setGameRotation(gameRotation);
    }
    if (AppDelegate) AppDelegate->changeDelegate(1);
}

// Nothing is sent while a received packet is being handled: a pause or resume that came from the
// peer would otherwise be echoed back to it. The event goes out reliably, since the peer's state
// depends on it.
void GameDelegate::sendUserEvent(int32_t kind, bool onlyConnected) {
    NetworkSession* s = session();
    if (!networked || !s || s->isRecving() || (onlyConnected && !s->isConnected())) return;
    if (const auto packet = NetworkPacket::initUserEventWithKind(kind, std::nullopt, networkTime()))
        s->send(*packet->getRawPacket(), true);
}

// Stops play and builds the pause menu as the new overlay. The peer is told and the engine halted
// first; the world's list is then set aside, and it is still passed to fillPauseMap, which reads
// its sprites for the map.
void GameDelegate::pause() {
    ZTEngine& e = engine();
    playSound("Menu");
    sendUserEvent(kUserEventPause, false);
    pausedTime = networkTime();
    // Zero until resume() stores the time at which play went on.
    resumeTime = 0;
    e.pauseHandling();
    // Switched off before the menu scenes load. resume() switches it on again after its own scenes
    // are loaded, so no overlay is loaded with the shared counter running.
    e.disableSynchronizedCounter();

    SpriteRef world = e.setSpriteList(nullptr);
    killOverlayList();
    // The order of the tests matters: a network game gets its own scene even when the two-player
    // or custom flag is set too.
    const char* scene = networked ? "Scenes/KVRPauseMenu.ZTScene"
                        : twoPlayerMode ? "Scenes/PauseMenu2P.ZTScene"
                        : customMode    ? "Scenes/PauseMenuCustom.ZTScene"
                                        : "Scenes/PauseMenu.ZTScene";
    e.loadSpriteListFromFile(e.getPath() + scene);
    e.loadSpriteListFromFile(e.getPath() + getOverlayScene());
    if (racingGameFlag) e.loadSpriteListFromFile(e.getPath() + "Scenes/OverlayRace.ZTScene");
    if (menuServices) menuServices->fixPaperEdges();
    if (!twoPlayerMode) fillPauseMap(world);

    // The member already points to the new menu while setUpNetworkPause runs, with the same list
    // still in the engine. The line after it takes the list's head from the engine again as the
    // world returns.
    OverlaySpriteList = e.getSpriteList();
    if (networked && menuServices) menuServices->setUpNetworkPause();
    OverlaySpriteList = e.setSpriteList(std::move(world));
    adjustOverlay();
    enterMenuController();
}

// The weapon selectors, the play time and stars, and the world map of a single-player pause
// menu, built in the engine's list while `world` is set aside.
void GameDelegate::fillPauseMap(const SpriteRef& world) {
    // Expects the pause scene to be the engine's current list, because the lookups, removals and
    // new icons all act on that list.
    ZTEngine& e = engine();
    auto named = [&](const char* name) { return e.getSpriteWithName(name); };
    // Takes the sprite out at once instead of hiding it. The pointer must not be used afterwards;
    // null is accepted.
    auto remove = [&](ZTEngineSprite* s) {
        if (!s) return;
        e.killSprite(s);
        e.disposeOfDeadSprite(s);
    };

    // Weapon selectors.
    const std::pair<const char*, bool> colors[] = {
        {"Yellow", p1Data.hasYellow}, {"Red", p1Data.hasRed}, {"Blue", p1Data.hasBlue}, {"Green", p1Data.hasGreen}};
    const std::tuple<const char*, int32_t, int32_t> types[] = {
        {"Pellets", p1Data.hasPellets, 277}, {"Beam", p1Data.hasBeam, 278},
        {"Wave", p1Data.hasWave, 279}, {"Homing", p1Data.hasHoming, 280}};
    // The selectors are moved before unowned icons are removed, since they are placed by looking
    // the icon up. Colour 3 picks colors[2], "Blue"; colour 0 leaves the selector where the scene
    // put it.
    const int32_t color = p1Data.playerWeaponColor, type = p1Data.playerWeaponType;
    if (color >= 1 && color <= 4)
        if (ZTEngineSprite* icon = named(colors[color - 1].first))
            centreOn(named("Select1"), icon->getCenterPositionX(), icon->getCenterPositionY());
    if (type >= 1 && type <= 4)
        if (ZTEngineSprite* icon = named(std::get<0>(types[type - 1])))
            centreOn(named("Select2"), icon->getCenterPositionX(), icon->getCenterPositionY());
    for (const auto& [name, owned] : colors)
        if (!owned) remove(named(name));
    // Level 0 removes the icon, 1 keeps the scene's picture, and 2 swaps in the super form's type.
    for (const auto& [name, level, superType] : types) {
        ZTEngineSprite* icon = named(name);
        if (level == 0) remove(icon);
        else if (level == 2 && icon) icon->setMasterSprite(e.getMasterSpriteNumber(superType));
    }

    setText(named("Current Level"), currentLevel);
    setText(named("GameTime"), "time " + hoursMinutesSeconds(gameSeconds));
    if (playerStars > 0) {
        setText(named("Stars"), format("%d", playerStars));
    } else {
        remove(named("Star"));
        remove(named("Stars"));
    }
    // These pieces are made transparent rather than removed because the markers further down are
    // centred on them by name, even while their area is still undiscovered.
    for (const AreaPieces& area : kAreaPieces)
        if (savedFlags[static_cast<size_t>(area.entry)] == 0)
            for (const char* name : area.names) transparent(named(name));

    ZTEngineSprite* map = named("Map");
    if (map) {
        // The origin is the point on the page where world position (0, 0) falls. It is read before
        // the map picture is moved, and everything placed through onMap depends on it.
        double originX = map->getPositionX(), originY = map->getPositionY();
        const AreaMap* area = customMode ? nullptr : areaMapOf(currentLevel);
        if (area) {
            originX += area->dx;
            originY += area->dy;
            if (area->type) map->setMasterSprite(e.getMasterSpriteNumber(area->type));
        }
        ZTEngineSprite* here = named("PlayerMarker2");
        // No map is shown in a custom level, in a race while matchSeconds is 39 or less, or when
        // the scene has left the marker exactly on the origin. This must be tested before the
        // marker is moved onto its overview piece.
        const bool noMap = (here && here->getPositionX() == originX && here->getPositionY() == originY) ||
                           (racingGameFlag && matchSeconds <= 39) || customMode;
        if (area && !noMap) {
            // The picture at its own size, its grid's middle where the origin puts that point: it
            // holds every cell, marker and icon placed from the origin.
            if (const auto type = map->getMasterSprite()) {
                const double w = type->getSizeX(), h = type->getSizeY();
                map->setSizeX(w, h);
                // The grid's middle, world point (1685, 2145), lies about 44.4 and 56.6 map units
                // from the origin. Half the picture's size is taken off because the position is
                // its corner.
                map->setPositionX(originX + kMapScale * kMapGridCentreX - w / 2, originY + kMapScale * kMapGridCentreY - h / 2);
            }
        }
        if (noMap) {
            transparent(map);
            transparent(here);
            // With no map, the origin moves 2000 units away, so the markers and icons placed from
            // it below land off the page without a test of their own.
            originX += 2000;
            originY += 2000;
            if (ZTEngineSprite* label = named("no map")) label->setLayer(8);
        }
        ZTEngineSprite* piece = area ? named(area->piece) : nullptr;
        if (here && piece) centreOn(here, piece->getCenterPositionX(), piece->getCenterPositionY());
        // World to page: the point (1000, 2000) lands 26.37 and 52.74 units from the origin.
        auto onMap = [&](double x, double y) { return std::pair{originX + kMapScale * x, originY + kMapScale * y}; };

        if (Player) {
            const auto [x, y] = onMap(Player->getCenterPositionX(), Player->getCenterPositionY());
            centreOn(named("PlayerMarker1"), x, y);
        }
        const Goal goal = goalFor(savedFlags);
        if (ZTEngineSprite* target = named("TargetMarker1")) {
            if (goal.hasPoint) {
                const auto [x, y] = onMap(goal.x, goal.y);
                centreOn(target, x, y);
            }
            // The area map shows the goal just when the player is in the goal's own level;
            // elsewhere the overview marker below points the way.
            if (!goal.hasPoint || currentLevel != goal.level) transparent(target);
        }
        // This marker sits on the overview piece of the goal's area and does not need a goal
        // point, so the End Zone goal is shown here too.
        if (ZTEngineSprite* target = named("TargetMarker2")) {
            if (customMode || currentLevel == "Tutorial") {
                transparent(target);
            } else if (const AreaMap* goalArea = areaMapOf(goal.level)) {
                if (ZTEngineSprite* goalPiece = named(goalArea->piece))
                    centreOn(target, goalPiece->getCenterPositionX(), goalPiece->getCenterPositionY());
            }
        }

        // Icons of the world's unseen map markers, doors and save stations.
        if (!customMode) {
            // Both lists are gathered before any icon is made, so adding sprites cannot disturb
            // the walk. The pointers stay valid because the caller still holds the world.
            std::vector<ZTEngineSprite*> sources;
            for (ZTEngineSprite* s = e.getHiddenSpriteList().get(); s; s = s->getNext().get()) sources.push_back(s);
            for (ZTEngineSprite* s = world.get(); s; s = s->getNext().get()) sources.push_back(s);
            for (ZTEngineSprite* s : sources) {
                // A sprite without a master sprite counts as type 0, which matches none of the
                // cases below.
                const int32_t t = s->getMasterSprite() ? s->getMasterSprite()->getNumber() : 0;
                const auto [x, y] = onMap(s->getCenterPositionX(), s->getCenterPositionY());
                if (t == 251) {
                    if (SpriteRef icon = e.newSprite(250, 0, 0)) {
                        icon->setCenterPositionX(x, y - 1);
                        icon->setLayer(7);
                    }
                } else if (t >= 58 && t <= 61 && s->getLayer() <= 9) {
                    if (SpriteRef icon = e.newSprite(165, 0, 0)) {
                        icon->setScript(nullptr, 0);
                        // The icon's length comes from the door's height: 100 world units give 3 +
                        // 2.6 = 5.6, and the added 3 keeps short doors visible. As the length
                        // moves from the y size to the x size, the icon is turned by a further 90
                        // degrees.
                        icon->setSizeX(3 + kMapScale * s->getSizeY(), 3);
                        icon->setCenterPositionX(x, y);
                        icon->setRotation(s->getRotation() + 90);
                        // The door's colour is kept but the alpha is forced to 1, so a faded door
                        // still shows on the map.
                        icon->setColorR(s->getColorRed(), s->getColorGreen(), s->getColorBlue(), 1);
                        icon->setLayer(6);
                    }
                } else if (t == 162 && s->getSolidState() == 4) {
                    if (SpriteRef icon = e.newSprite(146, 0, 0)) {
                        icon->setScript(nullptr, 0);
                        icon->setSizeX(10, 10);
                        icon->setCenterPositionX(x, y);
                        icon->setColorR(0.2, 0.9, 0.2, 1);
                        icon->setLayer(6);
                    }
                }
            }
        }
    }
    // The hints are chosen from the story's progress entries, which mean nothing in a custom
    // level.
    if (customMode) remove(named("Hint"));
}

// The counterpart of pause(): rebuilds the play overlay, including the race and boss parts,
// restarts the engine and returns control to play. It may refuse, and then the menu stays open
// with nothing changed.
void GameDelegate::resume() {
    ZTEngine& e = engine();
    if (Player) {
        const double alpha = Player->getColorAlpha();
        // At the match's end the clock reads 0:00; a respawning ship in a running match may go on.
        const bool matchOver = matchMinutes <= 0 && matchSeconds <= 0;
        // A single-player game goes on just with a fully opaque ship. With two players, a ship at
        // alpha 0.5 and the clock at 1:30 may resume, but 0.99, the mark handleDisconnect leaves,
        // blocks it because the connection is gone.
        if (alpha != 1 && (!twoPlayerMode || matchOver || alpha == 0.99)) {
            playSound("Hit");
            return;
        }
    }
    menuKeyHeld = true;
    playSound("Menu");
    // The resume event needs a live connection, while pause() tries to send even without one.
    sendUserEvent(kUserEventResume, true);

    SpriteRef world = e.setSpriteList(nullptr);
    killOverlayList();
    e.loadSpriteListFromFile(e.getPath() + getOverlayScene());
    if (racingGameFlag) e.loadSpriteListFromFile(e.getPath() + "Scenes/OverlayRace.ZTScene");
    if (bossMode) e.loadSpriteListFromFile(e.getPath() + "Scenes/OverlayBoss.ZTScene");
    if (menuServices) menuServices->fixPaperEdges();

    OverlaySpriteList = e.setSpriteList(std::move(world));
    // The counter and the engine start again after the world's list is back in place, so new
    // sprites join the world and not the overlay.
    e.enableSynchronizedCounter();
    resumeTime = networkTime();
    e.resumeHandling();
    adjustOverlay();
    if (AppDelegate) AppDelegate->changeDelegate(2);
}

// Leaves play for a menu scene. The name is copied because a custom level replaces whatever was
// requested with its own menu, and the network decision below uses the replaced name.
void GameDelegate::exitGameTo(const std::string& requested) {
    ZTEngine& e = engine();
    std::string sceneName = requested;
    // Zero means no timer is pending. It is cancelled first so that it cannot fire after play has
    // ended.
    if (monsterTimer) {
        if (AppDelegate) AppDelegate->cancelTimer(monsterTimer);
        monsterTimer = 0;
    }
    // A custom level's link ids count from 1001 like the story's, so its progress table says
    // nothing about the bestiary.
    if (customMode) {
        lastSaveFile = 0;
        sceneName = "PlayCustomMenu";
    } else {
        unlockBestiarySections();
    }
    if (SoundSink* s = sound()) s->stopMusic();

    NetworkSession* s = session();
    // The lobby scenes start hosting again, the result scenes and the network setup leave the
    // connection alone, and any other scene ends it. None of this happens while a received packet
    // is being handled.
    if (networked && s && !s->isRecving() && AppDelegate) {
        if (isOneOf(sceneName, {"KVRNetLobby_List", "KVRNetLobby_Chat"})) AppDelegate->hostAgain();
        else if (!isOneOf(sceneName, {"KVRAftermathComp", "KVRAftermathCoop", "KVRAftermathCoopHighscore", "KVRNetSetup"}))
            AppDelegate->stopNetworking();
    }

    if (AppDelegate) AppDelegate->changeDelegate(1);
    gameRunningFlag = false;

    // The camera offset is saved before the menu is built, because the transition has to draw the
    // old world where it last stood.
    const double savedX = e.getOffsetX(), savedY = e.getOffsetY();
    SpriteRef world = e.setSpriteList(nullptr);
    if (menuServices) menuServices->goToMenu(sceneName);
    if (SoundSink* sink = sound(); sink && !(menuServices && menuServices->getMuteMusicInMenusFlag()))
        sink->playMusic("Menu");

    killOverlayList();
    // The transition needs both lists, so the world is killed only after it. Unlike the other
    // scene changes, the world is not put back: the menu's list stays in the engine.
    transitionFrom(world, e.getSpriteList(), savedX, savedY);
    e.killSpriteList(std::move(world));
}

// ---- Hints --------------------------------------------------------------------------------

void GameDelegate::loadHintMessage() {
    using Lines = std::array<const char*, 5>;
    // Shorthand for an entry of the saved progress table; the index is not checked.
    auto F = [&](int32_t n) { return savedFlags[static_cast<size_t>(n)]; };
    Lines lines = {" ", " ", "         No hints at this point", " ", " "};
    struct Rule {
        bool applies;
        Lines lines;
    };
    // The first rule that applies wins, so the order is the priority: while entry 23 is 0 the
    // forcefield hint hides all others. With 23, 51, 2, 1 and 73 set and 53 and 72 at 0, the sixth
    // rule is the first to fit and gives the Factory hint.
    const Rule rules[] = {
        {F(23) == 0,
         {"Sometimes your path is blocked by", "forcefields. Try to find switches", "to deactivate them to move on.", "", ""}},
        {F(51) == 0 || F(2) == 0,
         {"Try to get to the first boss. Maybe", "it will guard something the will help",
          "you to move on to new areas.", "Bosses can be quite dangerous, so be",
          "sure to save before you fight them."}},
        {F(72) == 1 && F(25) == 0,
         {"Sometimes you will be forced to go", "through dangerous areas to get where", "you want to.",
          "Careful maneuvering and full shields", "will get you far."}},
        {F(51) == 0 && F(5) == 0,
         {"Hidden in many areas are better weapons", "and other upgrades that will help you",
          "even though they aren't required to", "move on to the next area.", " "}},
        {F(53) == 0 && F(1) == 1 && F(73) == 0,
         {"With the missiles you can blast your", "way into many new areas. Switches", "for forcefields are another",
          "thing to be on the lookout", "for."}},
        {F(53) == 0 && F(1) == 1 && F(73) != 0,
         {"With the missiles you can blast your", "way into many new areas. Even in the",
          "Factory there seemed to be some walls", "that looked like they could be destroyed",
          "with a couple of missiles."}},
        {F(54) == 0 && F(10) == 1,
         {"With the upgraded ship you will no longer", "be damaged by the hot particles in the",
          "volcano. This might allow you to reach new", "areas.", " "}},
        {F(55) == 0 && F(3) == 1,
         {"With your new blue gun you will be ", "able to enter the Ice Caves through ",
          "the Factory. Be careful and look out ", "for traps in the icy maze!", " "}},
        {F(56) == 0 && F(4) == 1,
         {"With the green gun you will be able to", "venture into the forest and see what", "secrets might lurk there.",
          "Be warned that the forest can be a", "confusing place, don't get lost!"}},
        {F(11) == 1 && F(76) == 0,
         {"This ship has stronger engines than", "your old one. With their help", "you'll be able to go through fields",
          "that have been able to hold you back", "before."}},
        {F(11) == 0 && F(6) == 1,
         {"To go through the forcefields you", "find at some places you'll need to", "upgrade your ship again.",
          "Maybe the wave gun will help you to", "hit switches you could not reach before."}},
        {playerStars <= 9 && F(76) == 1,
         {"To open the gates in the end zone", "you'll have to find all the stars", "that are hidden in the areas.",
          "Perhaps the color of the gates has", "something to do with the areas?"}},
    };
    for (const Rule& rule : rules) {
        if (rule.applies) {
            lines = rule.lines;
            break;
        }
    }
    ZTEngine& e = engine();
    SpriteRef world = e.setSpriteList(OverlaySpriteList);
    for (int32_t i = 0; i < 5; ++i) setText(e.getSpriteWithName(format("Hint Line %d", i + 1)), lines[static_cast<size_t>(i)]);
    OverlaySpriteList = e.setSpriteList(std::move(world));
}

// ---- Mouse and activation -----------------------------------------------------------------

void GameDelegate::mouseDown(const platform::Event&) {
    // A click during play opens the pause menu; it is ignored once exitGameTo has cleared the
    // running flag.
    if (gameRunningFlag && respondToEventsFlag) pause();
}

void GameDelegate::mouseUp(const platform::Event*) {}

void GameDelegate::mouseDragged(const platform::Event&) {}

// Losing the focus pauses the game, but regaining it does not resume: the player has to leave the
// pause menu.
void GameDelegate::handleActiveEvent(bool activated) {
    if (activated) return;
    pause();
    if (menuServices) {
        menuServices->render();
        menuServices->render();
    }
}
