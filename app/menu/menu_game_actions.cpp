/*
 * Runs the actions behind menu buttons, chosen by exact caption, and behind Return and Enter. A
 * click enters through dispatchCaption, which tries the network captions first and then either the
 * in-game captions or, with no game running, the starting captions and the two-player selectors.
 * Return and Enter enter through clickEnter, which finds a button by name and shares helpers such
 * as saveInSlot and submitCoopName with the click path. Match level, minutes, mode and saved-game
 * offset are kept in the menu controller, and one lookup there names the two-player levels and
 * decides which are locked, for the selector and the start button alike.
 */
#include "app/menu/menu_game_actions.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_highscores.h"
#include "app/menu/menu_network.h"
#include "app/menu/menu_scene_catalog.h"
#include "app/menu/overlay_list_swap.h"
#include "app/sound/sound_sink.h"
#include "engine/engine_services.h"
#include "engine/network_session.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "net/network_packet.h"

namespace {

constexpr int32_t kTagLocalStatus = 123;  // the status line of the local two-player set-up
constexpr int32_t kTagNetStatus = 774;    // the same on the network set-up

// Level number n sits at index n - 1, so the order is part of the numbering: "Crazy Zone" is
// number 6 and opens only when the local maximum is 6.
constexpr const char* kTwoPlayerLevels[] = {"Wasteland", "Factory", "Volcano", "Ice Caves", "Forest", "Crazy Zone"};

std::string minutesText(int32_t minutes) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:00", static_cast<int>(minutes));
    return text;
}

// The name is also the text that clicks are matched against, so renaming a sprite changes what it
// answers to. A scene without the sprite is accepted.
void setCaption(ZTEngineSprite* s, const std::string& text) {
    if (s) s->setName(text);
}

// "Game 1" … "Game 3", "Custom1" … "Custom3": the row, else 0.
int32_t rowOf(const std::string& caption, const char* prefix) {
    // Rows count from 1 so that 0 can mean "no match" in the callers' if conditions: "Game 2"
    // gives 2, "Game 4" gives 0.
    for (int32_t r = 1; r <= 3; ++r)
        if (caption == prefix + std::to_string(r)) return r;
    return 0;
}

}  // namespace

// ---- Two-player levels --------------------------------------------------------------------

std::string MenuDelegate::get2PLevelNameNumber(int32_t number) {
    // Besides returning a name, each call refreshes localMaxLevels_ and rewrites the status line,
    // so callers use it to show the player why a level is locked.
    NetworkSession* session = app_ ? app_->getNetworkSession() : nullptr;
    localMaxLevels_ = app_ && app_->getFinishedGameFlag() ? 6 : 5;
    // Over the network both sides must be able to play the level: with 6 here and 5 at the peer, 5
    // are usable.
    const int32_t usable = session ? std::min(localMaxLevels_, remoteMaxLevels_) : localMaxLevels_;
    // With 5 usable levels the remainder plus one gives 1 to 5. The test for usable > 0 prevents a
    // division by zero when the peer's maximum is 0.
    if (number == 0 && usable > 0) number = engine_.getRandSource().rand() % usable + 1;
    ZTEngineSprite* status = engine_.getSpriteWithExtra2(session ? kTagNetStatus : kTagLocalStatus);
    // Must come before the general test below, which such a number also meets and which would give
    // the wrong reason. Local 6, remote 5, number 6 ends here; local 5, remote 6, number 6 falls
    // through to "Finish solo mission to unlock".
    if (session && number > remoteMaxLevels_ && number <= localMaxLevels_) {
        setCaption(status, "The other player can't play this level");
        return kLockedLevel;
    }
    if (number > usable) {
        setCaption(status, "Finish solo mission to unlock");
        return kLockedLevel;
    }
    setCaption(status, "Waiting for both players to click Ready");
    // The number is at most 6 here, because larger ones were turned away as locked. Anything below
    // 1 falls back to the first level.
    return kTwoPlayerLevels[number >= 1 ? number - 1 : 0];
}

// ---- Actions --------------------------------------------------------------------------------

MenuPlayActions::MenuPlayActions(MenuDelegate& menu, MenuListScreens* lists, MenuHighscores* highscores)
    : menu_(menu), lists_(lists), highscores_(highscores) {}

MenuGameServices* MenuPlayActions::game() const { return menu_.getGameServices(); }

bool MenuPlayActions::gameRunning() const {
    MenuGameServices* g = game();
    return g && g->isGameRunning();
}

void MenuPlayActions::playSound(const std::string& name) const {
    if (MenuAppServices* app = menu_.getAppServices())
        if (SoundSink* s = app->getSoundSystem()) s->playSound(name);
}

// The running game decides what a shared caption means: "Game 1" saves into a slot during play and
// loads from one otherwise. The test for a missing game in between lets startingCaption and
// inGameCaption use the game pointer unchecked.
bool MenuPlayActions::dispatchCaption(const std::string& caption, ZTEngineSprite& clicked, const ZTEngineSprite&) {
    if (networkCaption(caption, clicked)) return true;
    if (!game()) return false;
    if (gameRunning()) return inGameCaption(caption, clicked);
    return startingCaption(caption) || setupSelector(caption);
}

// Callers load and start their game after this, so whatever they need from the menu screen or its
// lists has to be read before the call.
void MenuPlayActions::startPlay() {
    playSound("Click");
    menu_.getEngine().fpsStatsReset();
    menu_.setKeysHeldFlag();
    if (MenuAppServices* app = menu_.getAppServices()) app->changeDelegate(2);
}

// ---- Starting games -------------------------------------------------------------------------

bool MenuPlayActions::startingCaption(const std::string& caption) {
    MenuGameServices* g = game();
    ZTEngine& engine = menu_.getEngine();
    // Looks the field up at the time of the call, so it must run after goToMenu to find the one in
    // the new scene.
    const auto focusNameField = [&] {
        if (ZTEngineSprite* field = engine.getSpriteWithName("NameField")) menu_.setNameField(field);
    };

    if (caption == "New Game" || caption == "New Hard Game") {
        menu_.goToMenu(caption == "New Game" ? "PlayMenuNewGame" : "PlayMenuNewGameHard");
        focusNameField();
    } else if (caption == "Play " || caption == "Play  ") {
        // Takes the same path as Return: unless networkEnter handles it, clickEnter finds this
        // button by name and calls startNewGame.
        clickEnter();
    } else if (caption == "Tutorial") {
        startPlay();
        g->loadTutorialGame();
        g->startGame();
    } else if (const int32_t row = rowOf(caption, "Game ")) {
        playSound("Click");
        // The offset is the number of slots scrolled past: offset 3 and row 2 mean slot 5.
        const int32_t slot = menu_.getSavedGameOffset() + row;
        // The slots are read again first: a file taken away or spoilt since the page showed it
        // starts no new game in its place, and the page shows the slot as it now is.
        if (lists_ && lists_->getSavedGamePercent(slot) != 0) {
            // Copied because getCurrentMenu returns a reference to the controller's own string,
            // which goToMenu could change while still reading its argument.
            const std::string page = menu_.getCurrentMenu();
            menu_.goToMenu(page);
            if (lists_->getSavedGamePercent(slot) == 0) return true;
            if (MenuAppServices* app = menu_.getAppServices()) app->changeDelegate(2);
            g->loadGameFromFile(slot);
            g->startGame();
        } else {
            menu_.goToMenu("PlayMenuNewGame");
            focusNameField();
        }
    } else if (caption == "GameUp" || caption == "GameDown") {
        const int32_t offset = menu_.getSavedGameOffset();
        if (caption == "GameUp" && offset > 0) menu_.setSavedGameOffset(offset - 1);
        // Scrolling stops one slot past the highest used one. With slot 5 the highest, offset 2
        // may become 3 (slots 4 to 6), but 3 stays, since 6 < 6 fails.
        if (caption == "GameDown" && lists_ && offset + 3 < lists_->getNumberOfSavedGames() + 1)
            menu_.setSavedGameOffset(offset + 1);
        menu_.goToMenu("PlayMenu1P");
    } else if (caption == "Custom Levels") {
        // Set before the scene change, because goToMenu fills the list from this offset.
        if (lists_) lists_->setCustomListOffset(0);
        menu_.goToMenu("PlayCustomMenu");
        menu_.setMenuKeyFromBinding();  // Escape must close a custom level's in-game menus
    } else if (const int32_t row = rowOf(caption, "Custom")) {
        // Only a row that shows a level of the present list starts one.
        const int32_t index = lists_ ? lists_->getCustomListOffset() + row - 1 : -1;
        // Rows count from 1 and the list from 0: offset 3 and row 2 give index 4. A row past the
        // end yields no level, and the click is then used up without effect.
        const CustomLevelEntry* level = lists_ && index < lists_->getCustomLevels() ? lists_->getCustomLevel(index) : nullptr;
        if (!level) return true;
        // The entry belongs to the list screens, so its strings are copied before control leaves
        // the menu instead of being read through the pointer later.
        const std::string file = level->file, folder = level->folder;
        startPlay();
        g->preCustomGameLevel(file, folder);
        g->startGame();
    } else if (caption == "ScrollUp" || caption == "ScrollDown") {
        if (lists_) {
            const int32_t offset = lists_->getCustomListOffset();
            if (caption == "ScrollUp" && offset > 0) lists_->setCustomListOffset(offset - 1);
            // Stops with the last level in the third row: 5 levels allow offsets 0 to 2. Unlike
            // the saved games there is no extra empty row.
            if (caption == "ScrollDown" && offset + 3 < lists_->getCustomLevels()) lists_->setCustomListOffset(offset + 1);
        }
        menu_.goToMenu("PlayCustomMenu");
    } else if (caption == "Play!") {
        // A stored number of 0 is turned into an actual level here, at the start of the match. If
        // the level is locked the screen stays, with the reason in its status line.
        const std::string level = menu_.get2PLevelNameNumber(menu_.getMatchLevelNumber());
        if (level == MenuDelegate::kLockedLevel) {
            playSound("Hit");
            return true;
        }
        // Read before startPlay, while the set-up scene is still the current menu.
        const bool versus = menu_.getCurrentMenu() == "2PCompMenu";
        startPlay();
        g->load2PGameVs(versus, menu_.getMatchMinutes(), level);
        g->startGame();
        menu_.setMenuKeyFromBinding();
    } else if (caption == "Submit") {
        submitTime();
    } else if (caption == "BackEnd") {
        playSound("Click");
        g->checkGameTime();
    } else {
        // Lets dispatchCaption go on to setupSelector.
        return false;
    }
    return true;
}

void MenuPlayActions::startNewGame() {
    MenuGameServices* g = game();
    // The scene name is the only thing that tells a hard game from a normal one, so it is read
    // before anything can change the menu.
    const bool hard = menu_.getCurrentMenu() == "PlayMenuNewGameHard";
    playSound("Click");
    menu_.getEngine().fpsStatsReset();
    menu_.setKeysHeldFlag();
    ZTEngineSprite* field = menu_.getNameField();
    if (!field || !g) return;
    // A copy, because the field is released below while the name is still in use. An empty field
    // passes no name at all instead of an empty one.
    const std::string name = field->getName();
    if (!name.empty()) {
        g->setGameName(name);
        menu_.setNameField(nullptr);
    } else {
        g->setGameName(std::nullopt);
    }
    if (MenuAppServices* app = menu_.getAppServices()) app->changeDelegate(2);
    g->loadNewGame();
    g->startGame();
    // Cleared for each new game before the hard menu sets it, so that a mode left by an earlier
    // game cannot carry over.
    g->setHardMode(false);
    if (hard) g->setHardMode(true);
}

void MenuPlayActions::submitTime() {
    MenuGameServices* g = game();
    menu_.setKeysHeldFlag();
    playSound("Click");
    // The name and the game's figures are collected before goToMenu replaces the scene. With no
    // field the name is empty; with no highscore screens or game nothing is recorded, but the menu
    // still changes.
    const std::string name = menu_.getNameField() ? menu_.getNameField()->getName() : std::string();
    if (highscores_ && g)
        highscores_->updateCustomOverlay(name, g->getGameSeconds(), g->getGamePercent(), g->getGameBullets(),
                                         g->getGameDeaths());
    menu_.goToMenu("MainMenu");
    menu_.setNameField(nullptr);
}

// ---- Two-player set-up selectors ------------------------------------------------------------

bool MenuPlayActions::setupSelector(const std::string& caption) {
    using namespace menu_scene;
    // Trailing blanks tell the three pairs of arrows apart: two blanks for the mode, one for the
    // minutes, none for the level. Each pair works only if its label is in the scene, so elsewhere
    // these captions stay unhandled.
    ZTEngine& engine = menu_.getEngine();
    ZTEngineSprite* mode = engine.getSpriteWithExtra2(kTagMatchMode);
    ZTEngineSprite* minutes = engine.getSpriteWithExtra2(kTagMatchMinutes);
    ZTEngineSprite* levelLabel = engine.getSpriteWithExtra2(kTagMatchLevel);
    const int32_t before = menu_.getMatchLevelNumber();
    // acted means an arrow took the click; changed means the mode or minutes really differ. At a
    // limit the first is true without the second, so the click counts but the peer is told
    // nothing.
    bool acted = false, changed = false;

    if (mode && (caption == "<  " || caption == ">  ")) {
        playSound("Click");
        menu_.setMatchCompetitive(!menu_.getMatchCompetitive());
        setCaption(mode, menu_.getMatchCompetitive() ? "Competitive" : "Cooperative");
        acted = changed = true;
    }
    if (minutes && (caption == "< " || caption == "> ")) {
        playSound("Click");
        acted = true;
        // Minutes stay within 1 to 4: "> " at 3 gives 4, and at 4 does nothing more than click.
        const int32_t m = menu_.getMatchMinutes();
        if (caption == "< " && m > 1) {
            menu_.setMatchMinutes(m - 1);
            changed = true;
        } else if (caption == "> " && m <= 3) {
            menu_.setMatchMinutes(m + 1);
            changed = true;
        }
        if (changed) setCaption(minutes, minutesText(menu_.getMatchMinutes()));
    }
    bool refresh = changed;
    if (levelLabel) {
        if (caption == "<" || caption == ">") {
            playSound("Click");
            acted = true;
            // Wide enough for any number a peer's Setup left here.
            int64_t n = int64_t{menu_.getMatchLevelNumber()} + (caption == "<" ? -1 : 1);
            // Levels run in a ring from 0 (random) to 6: "<" at 0 gives -1 and so 6, ">" at 6
            // gives 7 and so 0.
            if (n < 0) n = 6;
            if (n > 6) n = 0;
            menu_.setMatchLevelNumber(static_cast<int32_t>(n));
        }
        const int32_t n = menu_.getMatchLevelNumber();
        refresh = n != before || changed;
        if (refresh) {
            // Random is handled here because passing 0 to get2PLevelNameNumber would pick a level
            // at once and reveal it on the label.
            if (n == 0) {
                menu_.setMatchLevel("Random");
                setCaption(engine.getSpriteWithExtra2(kTagNetStatus), "Waiting for both players to click Ready");
            } else {
                // May store the locked text as the level name while the number stays, so the
                // arrows can step across locked levels and show the reason for each.
                menu_.setMatchLevel(menu_.get2PLevelNameNumber(n));
            }
            setCaption(levelLabel, menu_.getMatchLevel());
        }
    }
    // The peer's set-up screen follows, and both sides must say Ready again.
    if (refresh && menu_.getCurrentMenu() == "KVRNetSetup") {
        MenuAppServices* app = menu_.getAppServices();
        if (NetworkSession* session = app ? app->getNetworkSession() : nullptr)
            if (const auto packet = NetworkPacket::initSetupWithLevel(menu_.getMatchLevelNumber(), menu_.getMatchMinutes(),
                                                                      menu_.getMatchCompetitive()))
                session->send(*packet->getRawPacket(), true);
        // Done even when no session is open to send the packet.
        if (MenuNetworkScreens* network = menu_.getNetworkScreens()) network->setPlayerIsReady(false);
        // The peer clears its own state when the Setup arrives; this side's view of it follows.
        if (network_) network_->setPeerIsReady(false);
    }
    return acted;
}

// ---- In-game menus --------------------------------------------------------------------------

bool MenuPlayActions::inGameCaption(const std::string& caption, ZTEngineSprite& clicked) {
    MenuGameServices* g = game();
    // Position plus one is the number handed to the game, Yellow 1 to Green 4 and Pellets 1 to
    // Homing 4, so reordering either list changes which weapon a button selects.
    static constexpr std::array<const char*, 4> kColours = {"Yellow", "Red", "Blue", "Green"};
    static constexpr std::array<const char*, 4> kTypes = {"Pellets", "Beam", "Wave", "Homing"};
    const auto indexIn = [&](const std::array<const char*, 4>& names) {
        for (size_t i = 0; i < names.size(); ++i)
            if (caption == names[i]) return static_cast<int32_t>(i) + 1;
        return 0;
    };
    const auto moveMarker = [&](const char* marker) {
        // The clicked button's centre is read first; the marker is then looked up with the overlay
        // list swapped into the engine, since an in-game menu's sprites live there.
        const double x = clicked.getCenterPositionX(), y = clicked.getCenterPositionY();
        OverlayListSwap swap(menu_.getEngine(), g, true);
        if (ZTEngineSprite* s = menu_.getEngine().getSpriteWithName(marker)) s->setCenterPositionX(x, y);
    };

    if (caption == "Resume" || caption == "Cancel" || caption == "Right on!") {
        menu_.setKeysHeldFlag();
        playSound("Click");
        g->resume();
    } else if (caption == "Hint") {
        menu_.setKeysHeldFlag();
        playSound("Click");
        // The open menu is closed before the hint scene is shown, and the message is loaded once
        // that scene has been requested.
        g->resume();
        g->goToMenu("HintMessage");
        g->loadHintMessage();
    } else if (caption == "Exit") {
        playSound("Click");
        g->exitGameTo("MainMenu");
    } else if (caption == "Try again") {
        playSound("Click");
        g->tryAgain();
    } else if (const int32_t colour = indexIn(kColours)) {
        playSound("Click");
        g->setWeaponColor(colour);
        g->adjustOverlay();
        moveMarker("Select1");
    } else if (const int32_t type = indexIn(kTypes)) {
        playSound("Click");
        g->setWeaponType(type);
        g->adjustOverlay();
        moveMarker("Select2");
    } else if (const int32_t row = rowOf(caption, "Game ")) {
        saveInSlot(menu_.getSavedGameOffset() + row);
    } else if (caption == "GameUp" || caption == "GameDown") {
        const int32_t offset = menu_.getSavedGameOffset();
        if (caption == "GameUp" && offset > 0) menu_.setSavedGameOffset(offset - 1);
        // The same limit as on the loading page. Here the extra row offers a fresh slot: with 3
        // the highest, offset 1 shows slots 2 to 4.
        if (caption == "GameDown" && lists_ && offset + 3 < lists_->getNumberOfSavedGames() + 1)
            menu_.setSavedGameOffset(offset + 1);
        // Goes through the game, which shows the scene over play; the controller's own goToMenu
        // would replace the scene.
        g->goToMenu("SaveMenu");
    } else if (caption == "OK") {
        submitCoopName();
    } else if (caption == "Play again" || caption == "Play again!") {
        playSound("Click");
        // The exclamation mark is what separates a versus match from a cooperative one.
        playAgain(caption == "Play again!");
    } else {
        return false;
    }
    return true;
}

void MenuPlayActions::saveInSlot(int32_t slot) {
    MenuGameServices* g = game();
    // A save that cannot be written says so and keeps the game paused on it.
    if (!g->saveGameToFile(slot)) {
        g->goToMenu("SaveMenuReadOnly");
        return;
    }
    playSound("SaveStation");
    g->goToMenu("SaveMenu");
    // Read again after the save so that the row shows it, and before the two renders, which put
    // the result on screen for the wait that precedes resuming.
    if (lists_) lists_->setUpGameList();
    menu_.render();
    menu_.render();
    g->wait(30);
    g->resume();
}

void MenuPlayActions::submitCoopName() {
    MenuGameServices* g = game();
    menu_.setKeysHeldFlag();
    playSound("Click");
    const std::string name = menu_.getNameField() ? menu_.getNameField()->getName() : std::string();
    // A local match has one entered name and no peer address, so the last two arguments are empty;
    // clickEnter fills them in for a network match.
    g->submitHighscoreName(name, "", "");
    g->goTo2PAftermath();
    menu_.setNameField(nullptr);
}

void MenuPlayActions::playAgain(bool versus) {
    MenuGameServices* g = game();
    MenuAppServices* app = menu_.getAppServices();
    NetworkSession* session = app ? app->getNetworkSession() : nullptr;
    // Without a session the mode picks the set-up scene to return to. With one, both modes share
    // the network set-up, and the peer is told before this side leaves the game.
    if (!session) {
        g->exitGameTo(versus ? "2PCompMenu" : "2PCoopMenu");
        return;
    }
    if (const auto packet = NetworkPacket::initUserEventWithKind(kUserEventExitToSetup, std::string(),
                                                                 app->getNetworkTimestamp()))
        session->send(*packet->getRawPacket(), true);
    g->exitGameTo("KVRNetSetup");
}

// ---- Return and Enter -----------------------------------------------------------------------

void MenuPlayActions::pressFeedback(ZTEngineSprite& button) {
    // The highlight is drawn before the caller acts, because the action may take the menu off the
    // screen.
    button.setExtra1(menu_scene::kHighlightedFont);
    menu_.render();
    menu_.render();
}

void MenuPlayActions::clickEnter() {
    MenuGameServices* g = game();
    ZTEngine& engine = menu_.getEngine();
    // A reference to the controller's own string, so it follows any scene change; it is used below
    // only before one can happen.
    const std::string& scene = menu_.getCurrentMenu();

    if (g && g->isGameRunning()) {
        // Over the network screens Return sends the chat line and presses no button.
        if (scene == "KVRNetSetup" || scene == "KVRPauseMenu" || scene == "KVRAftermathComp" ||
            scene == "KVRAftermathCoop") {
            menu_.setKeysHeldFlag();
            if (network_) network_->sendChatMessage();
            return;
        }
        ZTEngine::SpriteRef button;
        std::string caption;
        {
            OverlayListSwap swap(engine, g, true);
            // The order is the priority, as the first name found wins: on a save page "Game 1" is
            // taken ahead of the other buttons.
            for (const char* name :
                 {"Game 1", "Right on!", "Resume", "Lobby ", "Play again", "Play again!", "OK", "Try again"}) {
                if (ZTEngineSprite* s = engine.getSpriteWithName(name)) {
                    // Shares ownership, so the button stays valid after the overlay list is
                    // swapped back and while the action changes scenes.
                    button = s->shared_from_this();
                    caption = name;
                    break;
                }
            }
        }
        // With a game running, Return ends here when no button matches and does not reach the
        // new-game code below.
        if (!button) return;
        if (caption == "Game 1") {
            // Only into the slot this game was saved in; a game never saved has none.
            const int32_t slot = g->getLastSaveSlot();
            if (slot > 0) saveInSlot(slot);
            return;
        }
        pressFeedback(*button);
        if (caption == "Right on!" || caption == "Resume") {
            // Leaves the highlighted button on screen for a moment before play goes on.
            g->wait(5);
            playSound("Click");
            g->resume();
        } else if (caption == "Lobby ") {
            playSound("Click");
            g->exitGameTo(menu_scene::kLobbyList);
        } else if (caption == "Play again" || caption == "Play again!") {
            playSound("Click");
            inGameCaption(caption, *button);
        } else if (caption == "OK") {
            // The last match's names stay after its session ends: only a session makes this a
            // network match.
            MenuAppServices* app = menu_.getAppServices();
            NetworkSession* session = app ? app->getNetworkSession() : nullptr;
            const std::optional<std::string> p2 = network_ && session ? network_->getP2Name() : std::nullopt;
            if (p2 && !p2->empty()) {
                // A network match: both names, and where the other player plays from.
                menu_.setKeysHeldFlag();
                playSound("Click");
                // Taken from the session before the game moves on to the aftermath. A missing
                // address or first name is submitted as an empty string.
                const auto address = session->getOpponentAddress();
                g->submitHighscoreName(network_->getP1Name().value_or(""), *p2, address.value_or(""));
                g->goTo2PAftermath();
                menu_.setNameField(nullptr);
            } else {
                submitCoopName();
            }
        } else {  // "Try again"
            g->wait(5);
            playSound("Click");
            g->tryAgain();
        }
        return;
    }

    // Network screens get Return first and need no game object, so this comes before the test for
    // one.
    if (networkEnter()) return;
    if (!g) return;
    // The presence of either button is the sign that a new-game screen is open; on other screens
    // Return does nothing here.
    if (engine.getSpriteWithName("Play ") || engine.getSpriteWithName("Play  ")) startNewGame();
}
