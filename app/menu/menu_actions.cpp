// The click dispatch on exact captions, navigation, the options screen, key rebinding, the
// bestiary, Escape and the network name.
#include <algorithm>
#include <array>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_scene_catalog.h"
#include "app/menu/overlay_list_swap.h"
#include "app/sound/sound_sink.h"
#include "engine/zt_engine_master_sprite.h"
#include "lib/core/real_to_int.h"
#include "lib/markup/iml.h"

namespace {

// Widths the options screen offers, smallest first.
constexpr std::array<int32_t, 4> kScreenWidths = {640, 800, 1024, 1280};
// Both limits are read off the ends of the array, so it has to stay sorted in ascending order; the
// binary searches in stepResolution depend on the same order.
constexpr int32_t kMinWidth = kScreenWidths.front();
constexpr int32_t kMaxWidth = kScreenWidths.back();

// Volumes run 0 … 250 and show as whole percents (× 0.4). A step moves the shown percent to the
// next multiple of 5 that way, and the volume to the least that shows it: every step shows 5 %.
int32_t volumeStep(int32_t volume, bool up) {
    // Volume 130 gives 52 here. The fraction is cut off, exactly as render does when it prints the
    // percent, so the step starts from the number the player sees.
    const int32_t shown = truncToInt32(volume * 0.4);
    // From 52 a step up aims at 55 and a step down at 50; from 50 a step down aims at 45. The
    // clamp holds the ends: 100 up would be 105 and stays 100, 0 down would be -5 and stays 0.
    const int32_t target = std::clamp(up ? (shown / 5 + 1) * 5 : (shown % 5 != 0 ? shown / 5 * 5 : shown - 5), 0, 100);
    // This is target × 2.5 rounded up. Target 5 gives 26 / 2 = 13, which shows as 5, while 12
    // would show as 4; target 100 gives 501 / 2 = 250, the top of the range.
    return (target * 5 + 1) / 2;
}

// The rebinding loop gives up after this many 60 Hz ticks.
constexpr uint32_t kKeyWaitTicks = 179;

// Where Escape and "Back" lead from each menu; any other menu leads to "MainMenu".
struct BackTarget {
    const char* from;
    const char* to;
};
// Searched by clickBack after the scenes that need extra work on leaving. Each entry is one step,
// so leaving "PlayMenuNewGame" takes several presses: to "PlayMenu1P", then "KVRPlayMenu", then,
// as that has no entry, "MainMenu".
constexpr BackTarget kBackTable[] = {
    {"PlayMenu1P", "KVRPlayMenu"},
    {"PlayMenu2P", "KVRPlayMenu"},
    {"PlayCustomMenu", "KVRPlayMenu"},
    {"KVRNetSetup", "KVRNetLobby_List"},
    {"2PCoopMenu", "PlayMenu2P"},
    {"2PCompMenu", "PlayMenu2P"},
    {"HighscoresNet1PMenu", "ExtrasMenu"},
    {"BestiaryMenu", "ExtrasMenu"},
    {"KVRNetPlayMenu", "KVRNetLobby_List"},
    {"CreditsTestersMenu", "CreditsMenu"},
    {"PlayMenuNewGame", "PlayMenu1P"},
    {"PlayMenuNewGameHard", "PlayMenu1P"},
};

}  // namespace

// ---- Dispatch -------------------------------------------------------------------------------

void MenuDelegate::handleMenuClick(ZTPoint point) {
    const bool running = gameRunning();
    SpriteRef clicked;
    {
        // The swap lasts only for the hit test and the hover update. It must end before the
        // dispatch, because dispatchOptions and setKey open a swap of their own.
        OverlayListSwap swap(engine_, game(), running);
        // The shared reference keeps the sprite alive when the action below kills the scene it
        // belongs to.
        if (ZTEngineSprite* hit = engine_.getSpriteAtPoint(point)) clicked = hit->shared_from_this();
        handleMouseOver();
    }
    if (!clicked) {
        // A click beside an in-game menu closes it, but for the network pause: both players
        // resume it together, through its ready buttons.
        const bool networkPause = currentMenu_ == "KVRPauseMenu" && app_ && app_->getNetworkSession();
        if (running && !networkPause)
            if (MenuGameServices* g = game()) g->resume();
        mouseOverSprite_.reset();
        return;
    }
    // Either tag makes a sprite clickable, and so does any solid state other than kSolidText. Text
    // in that state without a tag is mere decoration, which is what updateSwitchButton uses when
    // it clears Extra2.
    const bool button = clicked->getExtra2() == menu_scene::kTagButton ||
                        clicked->getExtra2() == menu_scene::kTagWebLink ||
                        clicked->getSolidState() != kSolidText;
    if (!button) {
        mouseOverSprite_.reset();
        return;
    }

    // Taken now: an action that replaces the scene must not change what later tests compare.
    const std::string caption = clicked->getName();
    // The copy holds the sprite as it was at the click. The game actions get it together with the
    // live sprite, which earlier steps may have changed by then.
    const SpriteRef copy = clicked->copy();

    if (copy->getExtra2() == menu_scene::kTagWebLink) openWebLink(caption);

    const bool lobby = currentMenu_ == menu_scene::kLobbyList || currentMenu_ == menu_scene::kLobbyChat;
    // In the lobby the rows have the first claim. A click that clickLobbyRow accepts is never
    // compared with the button captions, so a row may show any text without setting off a button
    // of that name.
    const bool lobbyRow = lobby && ext_.network && ext_.network->clickLobbyRow(*clicked);
    if (!lobbyRow && !dispatchOwnCaption(caption) && ext_.gameActions)
        ext_.gameActions->dispatchCaption(caption, *clicked, *copy);

    // The action may have replaced the scene, so the hovered sprite is forgotten and the next
    // handleMouseOver looks for one afresh.
    mouseOverSprite_.reset();
}

void MenuDelegate::openWebLink(const std::string& caption) {
    playSound("Click");
    std::string url;
    // A caption that starts with "http", and so also "https", is itself the address. The download
    // caption needs a stored, non-empty address; without one it falls through to the maker's site,
    // like any other link text.
    if (caption.size() >= 4 && caption.compare(0, 4, "http") == 0) url = caption;
    else if (caption == "Download it now!" && newVersionURL_ && !newVersionURL_->empty()) url = *newVersionURL_;
    else url = webLinks_.makerWebSite;
    Iml_OpenUrl(url.c_str());  // a refused address is reported by the opener itself
}

// The captions of navigation, the main menu, options, keys and the bestiary; true when the
// dispatch ends here (an action ran: all captions are distinct, so no other can match).
bool MenuDelegate::dispatchOwnCaption(const std::string& caption) {
    MenuGameServices* g = game();
    const bool running = gameRunning();

    struct Target {
        const char* caption;
        const char* scene;
    };
    // These captions need nothing but the scene change. No click sound is played here because
    // goToMenu plays one for every scene except "MainMenu".
    static constexpr Target kPlainNavigation[] = {
        {"Competition", "2PCompMenu"},        {"Extras", "ExtrasMenu"},
        {"Credits", "CreditsMenu"},           {"Set keys", "KeysMenu"},
        {"Highscores", "HighscoresMenu"},     {"Local Highscores", "HighscoresMenu"},
    };
    for (const Target& t : kPlainNavigation) {
        if (caption == t.caption) {
            goToMenu(t.scene);
            return true;
        }
    }

    if (caption == "Solo Mission" || caption == "2P Local") {
        goToMenu(caption == "Solo Mission" ? "PlayMenu1P" : "PlayMenu2P");
        // updateKeys compares against the cached menuKey_, so the cache is refreshed from the
        // binding on the way to the play menus.
        setMenuKeyFromBinding();
    } else if (caption == "Cooperation") {
        // Set before the scene change, since goToMenu ends with fillCaptions, which writes this
        // value into the match time text as "4:00".
        matchMinutes_ = 4;
        goToMenu("2PCoopMenu");
    } else if (caption == "Play") {
        // The counts are cleared first because fillCaptions puts the win counts into the scene
        // that is about to load.
        setPlayer1Wins(0);
        setPlayer2Wins(0);
        goToMenu("KVRPlayMenu");
    } else if (caption == "Testers") {
        // During a game the change goes through the game services, because this class's goToMenu
        // kills the engine's own sprite lists.
        if (running) g->goToMenu("CreditsTestersMenu");
        else goToMenu("CreditsTestersMenu");
    } else if (caption == "Options") {
        if (running) {
            // Makes updateKeys ignore keys that are down now, so that one still held cannot close
            // the options page as soon as it opens.
            keysHeld_ = true;
            playSound("Click");
            g->resume();
            g->goToMenu("InGameOptionsMenu");
        } else {
            if (app_) newWidth_ = app_->getScreenResolution();
            goToMenu("OptionsMenu");
        }
    } else if (caption == "Hide") {
        playSound("Click");
        if (app_) app_->hide();
    } else if (caption == "Quit") {
        playSound("Click");
        if (running) g->exitGameTo("MainMenu");
        else if (app_) app_->requestQuit();
    } else if (caption == "Back") {
        clickBack();
    } else if (caption == "Network Highscores" || caption == "Best Times") {
        const bool scores = caption == "Network Highscores";
        if (ext_.highscores) {
            if (scores) ext_.highscores->getNetworkHighscores();
            else ext_.highscores->getNetworkTimes();
        }
        // The request above comes first on purpose: if it leaves the menu at "NetTimeout", that
        // scene stays up instead of being covered by an empty table.
        if (currentMenu_ != "NetTimeout") goToMenu(scores ? "HighscoresNetMenu" : "HighscoresNet1PMenu");
    } else if (caption == "Clear") {
        playSound("Click");
        // Cleared before the scene change, as goToMenu fills the highscore scene through
        // setUpHighscores and would otherwise show the old entries.
        if (ext_.highscores) ext_.highscores->clearHighscores();
        goToMenu("HighscoresMenu");
    } else if (caption == "Bestiary") {
        goToMenu("BestiaryMenu");
        // Page 0 stands before the first page: "Next" then leads to page 1, and "Previous" goes to
        // -1, which pageBestiary wraps to the last unlocked page.
        bestiaryNr_ = 0;
    } else if (caption == "Next" || caption == "Previous") {
        pageBestiary(caption == "Next" ? 1 : -1);
    } else if (dispatchOptions(caption)) {
    } else if (std::find(kKeyButtons.begin(), kKeyButtons.end(), caption) != kKeyButtons.end()) {
        playSound("Click");
        setKey(caption);
    } else {
        // Nothing here knows the caption, so handleMenuClick hands it to the game actions.
        return false;
    }
    return true;
}

// Called by updateKeys when Enter goes down and by keyDown when Return is typed into a targeted
// input field.
void MenuDelegate::clickEnter() {
    if (ext_.gameActions) ext_.gameActions->clickEnter();
}

// ---- Options --------------------------------------------------------------------------------

bool MenuDelegate::dispatchOptions(const std::string& caption) {
    // This list decides what the chain below may see, and the chain ends in a plain else. A
    // caption added here without a branch of its own would therefore toggle the menu music.
    static constexpr const char* kOptionCaptions[] = {
        "TurnPlus", "TurnMinus", "AccPlus", "AccMinus", "MusicPlus", "MusicMinus", "SoundPlus",
        "SoundMinus", "ChangeSysVol", "ChangeSysVol2", "ResMinus", "ResPlus", "Switch",
        "Fullscreen", "Fullscreen2", "NoMenuMusic", "NoMenuMusic2",
    };
    if (std::none_of(std::begin(kOptionCaptions), std::end(kOptionCaptions),
                     [&](const char* c) { return caption == c; }))
        return false;

    MenuGameServices* g = game();
    SoundSink* snd = sound();
    // The sensitivity, volume and system-volume buttons also serve the in-game options menu.
    const bool inGameToo = caption.starts_with("Turn") || caption.starts_with("Acc") ||
                           caption.starts_with("Music") || caption.starts_with("Sound") ||
                           caption.starts_with("ChangeSysVol");
    // greyOut and setCheckBox find their sprites by name in the current list, so the swap has to
    // stay in place until the function returns. The resolution, fullscreen and menu music buttons
    // are not swapped.
    OverlayListSwap swap(engine_, g, inGameToo && gameRunning());
    // Without a game or a sound system these fallbacks only steer the click sounds and the
    // greying, since the setters below are skipped.
    const int32_t s = g ? g->getTurnSensitivity() : 100;
    const int32_t a = g ? g->getAccSensitivity() : 100;
    const int32_t v = snd ? snd->getMusicVolume() : 0;
    const int32_t u = snd ? snd->getSoundVolume() : 0;

    // The getter speaks in percent and the setter in fractions: 50 stepped up is passed as 0.5 +
    // 0.1 = 0.6. The result is then read back, so the greying follows the value actually stored
    // and not the sum passed in.
    const auto stepSensitivity = [&](int32_t percent, bool up, const char* plus, const char* minus,
                                     void (prefs::GameplaySettings::*set)(double),
                                     int32_t (prefs::GameplaySettings::*get)() const) {
        // Silent at the limits: no click at 100 going up or at 10 going down.
        if (up ? percent <= 99 : percent > 10) playSound("Click");
        greyOut(up ? minus : plus, false);
        if (!g) return;
        (g->*set)(percent * 0.01 + (up ? 0.1 : -0.1));
        greyOut(up ? plus : minus, (g->*get)() == (up ? 100 : 10));
    };

    if (caption == "TurnPlus" || caption == "TurnMinus") {
        stepSensitivity(s, caption == "TurnPlus", "TurnPlus", "TurnMinus", &prefs::GameplaySettings::setTurnSensitivity,
                        &prefs::GameplaySettings::getTurnSensitivity);
    } else if (caption == "AccPlus" || caption == "AccMinus") {
        stepSensitivity(a, caption == "AccPlus", "AccPlus", "AccMinus", &prefs::GameplaySettings::setAccSensitivity,
                        &prefs::GameplaySettings::getAccSensitivity);
    } else if (caption == "MusicPlus") {
        if (v <= 249) playSound("Click");
        greyOut("MusicMinus", false);
        const int32_t next = volumeStep(v, true);
        // Only the top step gets past 249. Volume 238 shows 95, the step aims at 100 and yields
        // 250, and the button greys.
        greyOut("MusicPlus", next > 249);
        if (snd) snd->setMusicVolume(static_cast<short>(next));
    } else if (caption == "MusicMinus") {
        if (v > 0) playSound("Click");
        greyOut("MusicPlus", false);
        const int32_t next = volumeStep(v, false);
        // Volume 13 shows 5 and steps to 0, which greys the button.
        greyOut("MusicMinus", next <= 0);
        if (snd) snd->setMusicVolume(static_cast<short>(next));
    } else if (caption == "SoundPlus") {
        if (u <= 249) playSound("EnemyFire");  // at the old volume
        const int32_t next = volumeStep(u, true);
        greyOut("SoundMinus", false);
        greyOut("SoundPlus", next > 249);
        if (snd) snd->setSoundVolume(static_cast<short>(next));
    } else if (caption == "SoundMinus") {
        const int32_t next = volumeStep(u, false);
        greyOut("SoundPlus", false);
        greyOut("SoundMinus", next <= 0);
        if (snd) snd->setSoundVolume(static_cast<short>(next));
        playSound("EnemyFire");  // at the new volume
    } else if (caption == "ChangeSysVol" || caption == "ChangeSysVol2") {
        if (app_) {
            // Either caption toggles the flag, but the tick is always drawn on the sprite named
            // "ChangeSysVol".
            if (app_->getChangeSysVolFlag()) {
                setCheckBox("ChangeSysVol", false);
                app_->setChangeSysVolFlag(false);
                app_->setDeviceVolume(app_->getSavedSystemVolume());
            } else {
                setCheckBox("ChangeSysVol", true);
                // Saved before the device volume goes to 255, or the level that unticking restores
                // would be lost.
                app_->saveSystemVolume();
                app_->setDeviceVolume(255);
                app_->setChangeSysVolFlag(true);
            }
        }
        playSound("Click");
    } else if (caption == "ResMinus" || caption == "ResPlus") {
        stepResolution(caption == "ResPlus");
    } else if (caption == "Switch") {
        // The same condition as in updateSwitchButton: the width must be a usable fullscreen mode,
        // or the game must be in a window.
        if (app_ && (app_->checkFullscreenModeWidth(newWidth_, heightForWidth(newWidth_)) || app_->hasGameWindow())) {
            if (newWidth_ != app_->getScreenResolution()) app_->setScreenResolution(newWidth_);
            // Reads the width back from the screen, so the buttons follow the size in force rather
            // than the one asked for.
            greyResolutionButtonsFromEngine();
        }
    } else if (caption == "Fullscreen" || caption == "Fullscreen2") {
        playSound("Click");
        if (app_) {
            // No game window means fullscreen is on, so this click turns it off. goToMenu reads
            // the state the same way when it ticks the box.
            if (!app_->hasGameWindow()) {
                setCheckBox("Fullscreen", false);
                app_->setFullscreenFlag(false);
            } else {
                setCheckBox("Fullscreen", true);
                app_->setFullscreenFlag(true);
                greyResolutionButtonsFromEngine();
            }
        }
    } else {  // "NoMenuMusic", "NoMenuMusic2"
        if (muteMusicInMenus_) {
            setCheckBox("NoMenuMusic", false);
            muteMusicInMenus_ = false;
            if (snd) snd->playMusic("Menu");
        } else {
            setCheckBox("NoMenuMusic", true);
            muteMusicInMenus_ = true;
            if (snd) snd->stopMusic();
        }
        playSound("Click");
    }
    return true;
}

void MenuDelegate::stepResolution(bool up) {
    if (up ? newWidth_ <= kMaxWidth - 1 : newWidth_ > kMinWidth) playSound("Click");
    greyOut(up ? "ResMinus" : "ResPlus", false);
    // One size along the offered widths; a width between them (a hand-edited setting) moves to
    // the nearest offered one in that direction instead of staying stuck.
    if (up) {
        // Finds the first offered width above the current one: 800 and 900 both go to 1024. At
        // 1280 or beyond there is none, and the width becomes or stays 1280.
        const auto next = std::upper_bound(kScreenWidths.begin(), kScreenWidths.end(), newWidth_);
        newWidth_ = next == kScreenWidths.end() ? std::min(newWidth_, kMaxWidth) : *next;
        if (newWidth_ < kMinWidth) newWidth_ = kMinWidth;
        if (newWidth_ == kMaxWidth) greyOut("ResPlus", true);
    } else {
        // Finds the first offered width that is not below the current one and takes its
        // predecessor: 1024 and 900 both go to 800, and 1600 goes to 1280. At 640 or less there is
        // no predecessor and the result is 640.
        const auto next = std::lower_bound(kScreenWidths.begin(), kScreenWidths.end(), newWidth_);
        newWidth_ = next == kScreenWidths.begin() ? std::max(newWidth_, kMinWidth) : *(next - 1);
        if (newWidth_ > kMaxWidth) newWidth_ = kMaxWidth;
        if (newWidth_ == kMinWidth) greyOut("ResMinus", true);
    }
    // Must be renewed before updateSwitchButton, which tests the width and height as a pair.
    newHeight_ = heightForWidth(newWidth_);
    updateSwitchButton();
}

void MenuDelegate::updateSwitchButton() {
    ZTEngineSprite* sw = named("Switch");
    if (!sw) return;
    const bool live = app_ && (app_->checkFullscreenModeWidth(newWidth_, newHeight_) || app_->hasGameWindow());
    greyOut("Switch", !live);
    sw->setExtra2(live ? menu_scene::kTagButton : 0);  // Extra2 0 makes it plain, unclickable text
}

void MenuDelegate::greyResolutionButtonsFromEngine() {
    // Drops a width that was chosen but not switched to. A real width other than 640 or 1280
    // leaves both buttons ungreyed, as greyOut also restores the normal colour.
    newWidth_ = truncToInt32(screenWidth());
    greyOut("ResPlus", newWidth_ == kMaxWidth);
    greyOut("ResMinus", newWidth_ == kMinWidth);
}

// ---- Keys -----------------------------------------------------------------------------------

void MenuDelegate::setKey(const std::string& action) {
    // Held by reference because the name, its lookup key, changes next. The swap closes before the
    // waiting loop, where render opens its own.
    SpriteRef button;
    {
        OverlayListSwap swap(engine_, game(), gameRunning());
        if (ZTEngineSprite* b = named(action)) button = b->shared_from_this();
    }
    if (!button) return;
    // The prompt also hides the button from render, which looks key buttons up by action name;
    // otherwise each frame would overwrite the prompt with the bound key.
    button->setName("new key");
    button->setColorR(1, 0, 0, 1);

    // The keyboard is polled, not read from events. A key counts once it goes down after the
    // click: one held at the click (as the last tick's poll found it) is taken only when it is
    // pressed again.
    std::array<bool, 128> heldAtClick{};
    if (app_)
        for (int32_t k = 0; k < 128; ++k) heldAtClick[static_cast<size_t>(k)] = app_->getKey(k);
    const uint32_t start = engine_.getSystemTicks();
    int32_t code = -1;
    // The loop blocks the normal ticks, so it draws, polls the keys and feeds the music itself.
    // Elapsed counts 0 to 179 pass, which is about three seconds.
    while (app_ && engine_.getSystemTicks() - start <= kKeyWaitTicks) {
        render();
        app_->checkKeys();
        // Runs from the top down, so of two keys newly pressed in the same poll the higher code
        // wins.
        for (int32_t k = 127; k >= 0; --k) {
            const bool down = app_->getKey(k);
            bool& held = heldAtClick[static_cast<size_t>(k)];
            // Once seen up, a key that was held at the click counts as new the next time it goes
            // down.
            if (!down) held = false;
            if (down && !held) {
                code = k;
                break;
            }
        }
        if (SoundSink* s = sound()) s->handleMusic();
        if (code >= 0) break;
    }
    // The key pressed was the answer: it neither types, nor runs a shortcut, nor acts in the menu.
    if (app_) app_->discardKeyEvents();
    if (code >= 0) keysHeld_ = true;

    button->setColorR(0, 0, 0, 1);
    // The action name has to return, because the dispatch and render recognise the button by it.
    button->setName(action);
    // When the wait ran out no key is stored and the old binding stays.
    if (code >= 0)
        if (MenuGameServices* g = game()) g->setKey(action, code);
    if (action == "Menu") {
        menuKey_ = code;
        keysHeld_ = true;  // the new menu key must not act at once
    }
}

// ---- Bestiary -------------------------------------------------------------------------------

void MenuDelegate::pageBestiary(int32_t step) {
    playSound("Click");
    bestiaryNr_ += step;
    // Wraps at both ends. With 3 pages unlocked, "Next" on page 3 gives 4 and so page 1, and
    // "Previous" on page 1 gives 0 and so page 3.
    if (bestiaryNr_ <= 0) bestiaryNr_ = unlockedBestiary_;
    else if (bestiaryNr_ > unlockedBestiary_) bestiaryNr_ = 1;
    showBestiaryItem(bestiaryNr_);
}

void MenuDelegate::showBestiaryItem(int32_t page) {
    // Killing clears Extra2, so the lookup moves on to the next of the page's sprites.
    while (ZTEngineSprite* item = engine_.getSpriteWithExtra2(menu_scene::kTagBestiaryItem)) engine_.killSprite(item);
    // Killed sprites would otherwise stay in the list, with their names and rectangles, while the
    // new page is already loaded.
    engine_.disposeOfDeadSprites();
    loadScene(menu_scene::bestiaryPagePath(page));
}

// ---- Escape ---------------------------------------------------------------------------------

void MenuDelegate::clickBack() {
    MenuGameServices* g = game();
    if (gameRunning()) {
        playSound("Click");
        // During a game Back does not walk the scene table: it closes the open in-game page and
        // pauses again at once.
        g->resume();
        g->pause();
        return;
    }
    ZTEngineSprite* back = named("Back");
    // updateKeys calls this for Escape, so a scene without a "Back" button does not react to that
    // key either.
    if (!back) return;
    back->setExtra1(menu_scene::kHighlightedFont);
    // Two calls, since render first shows the finished frame and then draws the next. The second
    // one brings the highlighted button to the screen, and the wait keeps it there for a moment.
    render();
    render();
    if (g) g->wait(5);
    playSound("Click");

    const std::string from = currentMenu_;
    if (from == "KeysMenu") {
        // The keys screen returns to wherever it was opened from, and the preferences are saved so
        // that new bindings last.
        goToMenu(previousMenu_);
        if (app_) app_->savePreferences();
        return;
    }
    if (from == menu_scene::kLobbyList || from == menu_scene::kLobbyChat) {
        // The counterpart of startNetworking, which goToMenu calls on entering the lobby.
        if (app_) app_->stopNetworking();
        goToMenu("KVRPlayMenu");
        return;
    }
    if (from == "KVRInviting" || from == "KVRInvited") {
        playSound("Menu");
        if (ext_.network) {
            // The inviting side withdraws its own invitation, the invited side turns down the one
            // it received; both then return to the lobby.
            if (from == "KVRInviting") ext_.network->cancelInvitation();
            else ext_.network->refuseInvitation("Player refused.");
        }
        goToMenu(menu_scene::kLobbyList);
        return;
    }
    for (const BackTarget& t : kBackTable) {
        if (from == t.from) {
            goToMenu(t.to);
            return;
        }
    }
    goToMenu("MainMenu");
}
