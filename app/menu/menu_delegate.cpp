/*
 * Runs the menu screens: it loads scenes as sprites, follows the pointer and the keys, draws the
 * frames and passes network, list and highscore work to the helpers in ext_. goToMenu clears the
 * sprite lists, loads a scene and fills its buttons and captions from the settings. Clicks enter
 * through mouseDown and are dispatched by sprite name, while handle and updateKeys poll. A
 * sprite's name is both its visible text and its lookup key, so render relabels key buttons only
 * while drawing. During a game the menu sprites are reached through OverlayListSwap.
 */
#include "app/menu/menu_delegate.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/menu/menu_scene_catalog.h"
#include "app/menu/overlay_list_swap.h"
#include "app/sound/sound_sink.h"
#include "engine/network_session.h"
#include "engine/zt_engine_master_sprite.h"
#include "lib/core/real_to_int.h"
#include "net/network_packet.h"
#include "platform/events.h"
#include "platform/key_map.h"

namespace {

// The engine's own frames and screen size.
class EngineMenuDisplay final : public MenuDisplay {
public:
    explicit EngineMenuDisplay(ZTEngine& engine) : engine_(engine) {}
    void drawSprites() override { engine_.drawSprites(); }
    void swap() override { engine_.swap(); }
    double getScreenWidth() const override { return engine_.getScreenWidth(); }
    double getScreenHeight() const override { return engine_.getScreenHeight(); }

private:
    ZTEngine& engine_;
};

constexpr double kGrey = 0.7;

// The pattern must take exactly one int. Text beyond 31 characters would be cut off, which the
// short number patterns used here never reach.
std::string format(const char* pattern, int32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, static_cast<int>(value));
    return text;
}

bool isOneOf(const std::string& s, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

}  // namespace

// Each entry serves three ways: as the name of a button in the scenes, as the caption that starts
// a rebinding, and as the action passed to the game's getKey and setKey. A new action needs the
// same spelling in all three places.
const std::array<const char*, 15> MenuDelegate::kKeyButtons = {
    "Fire", "Forward", "Backward", "Left", "Right", "Menu", "Missile", "CycleColor",
    "CycleType", "Fire2", "Forward2", "Backward2", "Left2", "Right2", "Missile2",
};

// display_ is taken from engineDisplay_, and members are initialised in the order the class
// declares them, so engineDisplay_ has to be declared first.
MenuDelegate::MenuDelegate(ZTEngine& engine)
    : engine_(engine), engineDisplay_(std::make_unique<EngineMenuDisplay>(engine)), display_(engineDisplay_.get()) {}

MenuDelegate::~MenuDelegate() = default;

void MenuDelegate::setKeyCharacters(std::unique_ptr<KeyCharacters> keys) { keyCharacters_ = std::move(keys); }

// Null brings back the engine's own display, which keeps display_ usable without a test. The
// display passed in is not owned and must outlive its use here.
void MenuDelegate::setDisplay(MenuDisplay* display) { display_ = display ? display : engineDisplay_.get(); }

// ---- Objects around -----------------------------------------------------------------------

MenuGameServices* MenuDelegate::game() const { return app_ ? app_->getGameServices() : nullptr; }

SoundSink* MenuDelegate::sound() const { return app_ ? app_->getSoundSystem() : nullptr; }

// True implies that game() is not null, so code that has checked this may use the pointer without
// testing it again.
bool MenuDelegate::gameRunning() const {
    MenuGameServices* g = game();
    return g && g->isGameRunning();
}

void MenuDelegate::playSound(const std::string& name) const {
    if (SoundSink* s = sound()) s->playSound(name);
}

// ---- Sprite helpers -----------------------------------------------------------------------

void MenuDelegate::setCheckBox(const std::string& name, bool ticked) {
    // A scene without the box is simply passed over, which lets goToMenu try every check box after
    // each load. The tick is a change of the sprite's type, and an unknown type leaves the box as
    // it was.
    ZTEngineSprite* box = named(name);
    if (!box) return;
    if (auto type = engine_.getMasterSpriteNumber(ticked ? menu_scene::kTickedBoxType : menu_scene::kEmptyBoxType))
        box->setMasterSprite(std::move(type));
}

// Changes the colour and nothing else: a greyed button still takes clicks, so the actions check
// their own limits.
void MenuDelegate::greyOut(const std::string& name, bool greyed) {
    if (ZTEngineSprite* s = named(name)) {
        if (greyed) s->setColorR(kGrey, kGrey, kGrey, 1);
        else s->setColorR(0, 0, 0, 1);
    }
}

void MenuDelegate::setCaption(ZTEngineSprite* sprite, const std::string& text) {
    if (sprite) sprite->setName(text);
}

void MenuDelegate::removeSprite(ZTEngineSprite* sprite) {
    // Accepting null lets callers pass the result of a lookup directly.
    if (!sprite) return;
    // Gone at once: a killed sprite keeps its name and rectangle until the next handling pass,
    // and would still take clicks meanwhile.
    engine_.killSprite(sprite);
    engine_.disposeOfDeadSprite(sprite);
}

double MenuDelegate::screenWidth() const {
    // A display that reports no size falls back to the engine's own, so pointerPosition never
    // divides by zero and then maps one to one.
    const double w = display_->getScreenWidth();
    return w > 0 ? w : engine_.getSizeX();
}

double MenuDelegate::screenHeight() const {
    const double h = display_->getScreenHeight();
    return h > 0 ? h : engine_.getSizeY();
}

int32_t MenuDelegate::heightForWidth(int32_t width) {
    switch (width) {
        case 640: return 480;
        case 1024: return 768;
        case 1280: return 1024;
        // Covers the offered width 800, and any width that is not offered as well.
        default: return 600;
    }
}

// ---- Scenes -------------------------------------------------------------------------------

void MenuDelegate::loadScene(const std::string& relativePath) {
    engine_.loadSpriteListFromFile(engine_.getPath() + relativePath);  // a missing file loads nothing
}

// The argument may refer to currentMenu_ or previousMenu_, as in reloadCurrentMenu and clickBack.
// Both are rewritten further down, so only the local copy of the name may be used after this
// point.
void MenuDelegate::goToMenu(const std::string& requested) {
    using namespace menu_scene;
    // The two lobby scenes are one screen with the chat folded in or out.
    std::string name = requested;
    // Whichever of the two lobby names is asked for, the fold state picks the scene. For every
    // other scene the network part drops its lobby sprites before the lists are killed.
    if (name == kLobbyList || name == kLobbyChat) {
        name = netLobbyChatExpanded_ ? kLobbyChat : kLobbyList;
    } else if (ext_.network) {
        ext_.network->forgetLobbySprites();
    }

    if (ext_.network) ext_.network->resetReadyStates();
    mouseOverSprite_.reset();
    engine_.setOffsetX(0, 0);
    engine_.setLayerDisplayFlag(10, 1);
    // Clearing the input field also clears the name field and the hovered sprite, so no reference
    // to the old scene's fields survives the kill below.
    setInputField(nullptr, 0);
    setNameField(nullptr);
    engine_.killSpriteList(engine_.getSpriteList());
    engine_.killSpriteList(engine_.getHiddenSpriteList());
    engine_.setCurrentFont(2);

    loadScene(scenePath(name));
    // The note is loaded on top of the main menu; fillCaptions writes the version number into it
    // at the end.
    if (name == "MainMenu" && newVersion_) loadScene(scenePath("NewVersionNote"));

    fixPaperEdges();
    // Alpha 0 makes the message invisible but leaves it in the scene, where it can still be found
    // by its tag.
    if (ZTEngineSprite* loading = engine_.getSpriteWithExtra2(kTagLoadingMessage)) loading->setColorR(0, 0, 0, 0);

    // Check boxes the scene shows unticked are ticked from the settings.
    if (app_ && !app_->hasGameWindow()) setCheckBox("Fullscreen", true);
    if (app_ && app_->getChangeSysVolFlag()) setCheckBox("ChangeSysVol", true);
    if (muteMusicInMenus_) setCheckBox("NoMenuMusic", true);

    if (name == "OptionsMenu") fillOptionsButtons();
    if (name == "PlayCustomMenu" && ext_.lists) ext_.lists->setUpCustomLevelList();

    // The calls above still see the old scene in currentMenu_, those below see the new one. The
    // first scene of all leaves previousMenu_ untouched, as there was none before it.
    if (!currentMenu_.empty()) previousMenu_ = currentMenu_;
    currentMenu_ = name;

    if (name == kLobbyList) maxFitLobbyPlayers_ = 14;
    if (name == kLobbyList || name == kLobbyChat) {
        setCheckBox("Ignore Invitations", ignoreInvitations_);
        for (const char* scroll : {"ScrollPlayerUp", "ScrollPlayerDown"}) {
            if (ZTEngineSprite* s = named(scroll)) {
                s->setColorR(0, 0, 0, 0);
                s->setSolidState(0);
            }
        }
        if (ext_.network) ext_.network->setUpNetworkLobby();
        // Runs on every entry to the lobby, so it can be called while networking is already up,
        // for instance when Back leads here from "KVRNetSetup".
        if (app_) app_->startNetworking(networkName_.value_or(""));
    }
    if (name == "KVRNetSetup" && ext_.network) ext_.network->setUpNetworkSetup();
    // The value is written back unchanged, so the call matters only for what the setter does
    // besides storing it.
    if (isOneOf(name, {"KVRNetSetup", "KVRPauseMenu", "KVRAftermathComp", "KVRAftermathCoop"}) && ext_.network)
        ext_.network->setPlayerIsReady(ext_.network->getPlayerIsReady());

    if (ZTEngineSprite* extras = named(kExtrasButton)) {
        // The button is found under kExtrasButton and gets the name "Extras", which is the caption
        // the dispatch matches. While the extras are locked the sprite is removed altogether.
        if (app_ && app_->getExtrasUnlockedFlag()) extras->setName("Extras");
        else removeSprite(extras);
    }
    // Without an app the game counts as unfinished, and the button goes.
    if (!(app_ && app_->getFinishedGameFlag())) removeSprite(named("New Hard Game"));

    if (name != "MainMenu") playSound("Click");

    if (name == "PlayMenu1P" && ext_.lists) ext_.lists->setUpGameList();
    if (isOneOf(name, {"HighscoresMenu", "HighscoresNetMenu", "HighscoresNet1PMenu"}) && ext_.highscores)
        ext_.highscores->setUpHighscores();

    // Comes last, when every sprite of the scene exists and the removed ones are gone.
    fillCaptions();
}

void MenuDelegate::loadSceneNamed(const std::string& sceneName) { loadScene(menu_scene::scenePath(sceneName)); }

// Keeps the two menu names in step when a scene was put up without goToMenu; it loads and clears
// nothing.
void MenuDelegate::setCurrentMenuName(const std::string& sceneName) {
    if (!currentMenu_.empty()) previousMenu_ = currentMenu_;
    currentMenu_ = sceneName;
}

void MenuDelegate::showSceneOver(const std::string& sceneName) {
    // The page on top covers the one beneath, which is neither drawn nor reached by a click.
    for (ZTEngineSprite* s = engine_.getSpriteList().get(); s; s = s->getNext().get()) s->setLayer(0);
    // Loaded after the loop, or the new page's sprites would be moved to layer 0 along with the
    // old ones.
    loadSceneNamed(sceneName);
    // Typing must no longer reach an edit field on the covered page.
    setInputField(nullptr, 0);
    fixPaperEdges();
    setCurrentMenuName(sceneName);
}

void MenuDelegate::fillOptionsButtons() {
    newWidth_ = truncToInt32(screenWidth());
    // This only greys and never restores, so it relies on a freshly loaded scene. The limits here
    // must match the ones dispatchOptions steps to: 640 and 1280, 0 and 250, 10 and 100.
    if (newWidth_ == 640) greyOut("ResMinus", true);
    if (newWidth_ == 1280) greyOut("ResPlus", true);
    if (SoundSink* s = sound()) {
        if (s->getMusicVolume() == 250) greyOut("MusicPlus", true);
        if (s->getMusicVolume() == 0) greyOut("MusicMinus", true);
        if (s->getSoundVolume() == 250) greyOut("SoundPlus", true);
        if (s->getSoundVolume() == 0) greyOut("SoundMinus", true);
    }
    if (MenuGameServices* g = game()) {
        if (g->getTurnSensitivity() == 100) greyOut("TurnPlus", true);
        if (g->getTurnSensitivity() == 10) greyOut("TurnMinus", true);
        if (g->getAccSensitivity() == 100) greyOut("AccPlus", true);
        if (g->getAccSensitivity() == 10) greyOut("AccMinus", true);
    }
}

void MenuDelegate::fillCaptions() {
    using namespace menu_scene;
    // Runs for every scene; captions the scene lacks are skipped because setCaption ignores null.
    // A sprite found by name loses that name here, so it can be filled once per load, while those
    // found by an Extra2 tag can be filled again.
    setCaption(named("Wins1"), format("%d", player1Wins_));
    setCaption(named("Wins2"), format("%d", player2Wins_));
    if (app_) setCaption(named("Version"), "Version " + app_->getBundleVersion());
    if (newVersion_) setCaption(named("NewVersion"), "Version " + *newVersion_);
    if (highscoreURL_) setCaption(named("HighscoreURL"), *highscoreURL_);
    setCaption(engine_.getSpriteWithExtra2(kTagMatchMode), matchCompetitive_ ? "Competitive" : "Cooperative");
    setCaption(engine_.getSpriteWithExtra2(kTagMatchMinutes), format("%d:00", matchMinutes_));
    setCaption(engine_.getSpriteWithExtra2(kTagMatchLevel), matchLevel_);
}

void MenuDelegate::reloadCurrentMenu() {
    // goToMenu would record the current scene as the previous one, and Back from the keys screen
    // would then lead to itself.
    const std::string previous = previousMenu_;
    goToMenu(currentMenu_);
    previousMenu_ = previous;
    mouseOverSprite_.reset();
}

// ---- Ticks ----------------------------------------------------------------------------------

void MenuDelegate::handle() {
    if (app_) app_->unhideCursor();
    // When the network part has handled the tick, the rest is skipped, including the sprite
    // handling and the hover update.
    if (ext_.network && ext_.network->handleSetupAndMatch()) return;
    if ((currentMenu_ == "KVRInvited" || currentMenu_ == "KVRInviting") && ext_.network)
        ext_.network->watchInvitation();
    if (gameRunning()) {
        // The world stays frozen under an in-game menu.
        OverlayListSwap swap(engine_, game(), true);
        handleMouseOver();
    } else {
        // The sprites move first, so the hover test sees them where they now stand.
        engine_.spriteHandelingTimerFire();
        handleMouseOver();
    }
    if (ext_.highscores) ext_.highscores->prefetchNetworkHighscores();
}

void MenuDelegate::render() {
    using namespace menu_scene;
    // Shows the frame drawn by the previous call. A change made now therefore reaches the screen
    // one render later.
    display_->swap();
    const bool running = gameRunning();
    MenuGameServices* g = game();

    // Key buttons show the bound key while they are drawn and carry the action name otherwise,
    // so that hit tests and the dispatch see the action.
    std::vector<std::pair<SpriteRef, const char*>> relabelled;
    {
        OverlayListSwap swap(engine_, g, running);
        if (g && (running || isOneOf(currentMenu_, {"KeysMenu", "2PCoopMenu", "2PCompMenu"}))) {
            for (const char* action : kKeyButtons) {
                ZTEngineSprite* button = named(action);
                if (!button) continue;
                // After the renaming a button can no longer be found by its action, so the
                // reference is kept for putting the name back at the end.
                relabelled.emplace_back(button->shared_from_this(), action);
                button->setName(getKeyName(g->getKey(action)));
            }
        }
        if (running || currentMenu_ == "OptionsMenu") {
            if (SoundSink* s = sound()) {
                // The same cut-off percent that volumeStep counts from: volume 138 gives 55.2 and
                // shows 55%.
                setCaption(engine_.getSpriteWithExtra2(kTagMusicVolume),
                           format("%d%%", truncToInt32(s->getMusicVolume() * 0.4)));
                setCaption(engine_.getSpriteWithExtra2(kTagSoundVolume),
                           format("%d%%", truncToInt32(s->getSoundVolume() * 0.4)));
            }
            char size[32];
            // Shows the size chosen with the resolution buttons, for example 1024x768, which may
            // differ from the one in use until "Switch" is clicked.
            std::snprintf(size, sizeof size, "%dx%d", static_cast<int>(newWidth_),
                          static_cast<int>(heightForWidth(newWidth_)));
            setCaption(engine_.getSpriteWithExtra2(kTagScreenSize), size);
            if (g) {
                setCaption(engine_.getSpriteWithExtra2(kTagTurnSensitivity), format("%d%%", g->getTurnSensitivity()));
                setCaption(engine_.getSpriteWithExtra2(kTagThrustSensitivity), format("%d%%", g->getAccSensitivity()));
            }
        }
    }

    // The rotation applies to the game world alone; it is set back to 0 so that the overlay below
    // is drawn upright.
    if (running) engine_.setRotation(gameRotation_);
    display_->drawSprites();
    if (running) engine_.setRotation(0);

    if (running) {
        OverlayListSwap swap(engine_, g, true);
        ZTEngineSprite* tagged = engine_.getSpriteWithExtra2(kTagWeaponName);
        const SpriteRef weapon = tagged ? tagged->shared_from_this() : nullptr;
        const std::string weaponName = g->getWeaponName();
        // A weapon name of more than 15 characters is drawn 40 units further left. The shift is
        // undone right after drawing, or it would add up frame by frame: a sprite at 300 is drawn
        // at 260 and then returns to 300.
        const bool shifted = weapon && weaponName.size() > 15;
        if (weapon) weapon->setName(weaponName);
        if (shifted) weapon->setPositionX(weapon->getPositionX() - 40, weapon->getPositionY());
        g->drawOverlay();
        if (shifted) weapon->setPositionX(weapon->getPositionX() + 40, weapon->getPositionY());
    }

    // From here on hit tests and the dispatch find the action names again.
    for (const auto& [button, action] : relabelled) button->setName(action);
}

// ---- Pointer --------------------------------------------------------------------------------

ZTPoint MenuDelegate::pointerPosition() const {
    if (!app_) return {-1, -1};  // no pointer yet: outside every sprite
    const auto [x, y] = app_->getPointerLocation();
    // Scales from screen to engine units. With an engine 800 wide on a 1024 wide screen, a pointer
    // at 512 lands at 512 × 800 / 1024 = 400.
    return {static_cast<float>(x * engine_.getSizeX() / screenWidth()),
            static_cast<float>(y * engine_.getSizeY() / screenHeight())};
}

void MenuDelegate::handleMouseOver() {
    const ZTPoint point = pointerPosition();
    // Decorations would otherwise catch the test and hide the button beneath them. The layer comes
    // back at once, before any return, so it is never missing from a frame.
    engine_.setLayerDisplayFlag(menu_scene::kDecorationLayer, 0);
    ZTEngineSprite* under = engine_.getSpriteAtPoint(point);
    engine_.setLayerDisplayFlag(menu_scene::kDecorationLayer, 1);
    // While the mouse button is down the highlight stays where it is.
    if (mouseDownFlag_) return;
    if (mouseOverSprite_ && under != mouseOverSprite_.get()) {
        mouseOverSprite_->setExtra1(menu_scene::kNormalFont);
        mouseOverSprite_.reset();
    }
    // Only tagged buttons and links light up; edit fields and plain text do not. The reference
    // keeps the sprite alive until its normal font can be restored.
    if (under && under != mouseOverSprite_.get() && !under->getIsEditFieldFlag() &&
        (under->getExtra2() == menu_scene::kTagButton || under->getExtra2() == menu_scene::kTagWebLink)) {
        under->setExtra1(menu_scene::kHighlightedFont);
        mouseOverSprite_ = under->shared_from_this();
    }
}

// ---- Input ----------------------------------------------------------------------------------

void MenuDelegate::mouseDown(const platform::Event&) {
    const ZTPoint point = pointerPosition();
    const SpriteRef name = nameField_, input = inputField_;
    if ((name && name->pointInRect(point)) || (input && input->pointInRect(point))) {
        // A press inside either field is reported to both, whichever of them was hit.
        if (name) name->editFieldMouseDown(point.x, point.y);
        if (input) input->editFieldMouseDown(point.x, point.y);
    }
    // Set before the click is handled, because handleMenuClick calls handleMouseOver, which must
    // leave the highlight alone during a press.
    mouseDownFlag_ = true;
    // Without an app the pointer lies at -1, so no click is dispatched. Actions run on the press;
    // mouseUp merely releases the highlight.
    if (point.y > 0) handleMenuClick(point);
}

void MenuDelegate::mouseUp(const platform::Event*) { mouseDownFlag_ = false; }

void MenuDelegate::mouseDragged(const platform::Event&) {
    const ZTPoint point = pointerPosition();
    const SpriteRef name = nameField_, input = inputField_;
    if (name) name->editFieldMouseDragged(point.x, point.y);
    if (input) input->editFieldMouseDragged(point.x, point.y);
}

void MenuDelegate::keyDown(const platform::Event& event) {
    if (const SpriteRef name = nameField_; name && name->getIsTargetedFlag())
        name->editFieldKey(event.keyCode, event.modifiers, event.text);
    // The local reference keeps the sprite alive even if clickEnter changes the scene and clears
    // inputField_.
    if (const SpriteRef input = inputField_; input && input->getIsTargetedFlag()) {
        if (event.keyCode == 52 || event.keyCode == platform::vk::Return) clickEnter();
        else input->editFieldKey(event.keyCode, event.modifiers, event.text);
    }
}

void MenuDelegate::handleActiveEvent(bool activated) {
    // Only matters when the window loses focus while this player is marked ready: the other side
    // is told, and the ready mark is withdrawn.
    if (activated || !ext_.network || !app_ || !ext_.network->getPlayerIsReady()) return;
    NetworkSession* session = app_->getNetworkSession();
    if (!session || !session->isConnected()) return;
    if (const auto packet = NetworkPacket::initUserEventWithKind(kUserEventNotReady, std::nullopt,
                                                                 app_->getNetworkTimestamp()))
        session->send(*packet->getRawPacket(), true);
    // Cleared even if no packet could be built, so the local state does not depend on the sending.
    ext_.network->setPlayerIsReady(false);
}

// ---- Edit fields ----------------------------------------------------------------------------

void MenuDelegate::setNameField(ZTEngineSprite* sprite) {
    // Null just drops the field. Otherwise the sprite becomes an empty edit field of fixed size
    // that receives typing at once; the typed text lives in the sprite's name.
    nameField_ = sprite ? sprite->shared_from_this() : nullptr;
    if (!sprite) return;
    sprite->makeEditField();
    sprite->setName("");
    sprite->setSizeX(222, 32);
    sprite->setIsTargetedFlag(true);
}

void MenuDelegate::setInputField(ZTEngineSprite* sprite, int32_t width) {
    inputField_ = sprite ? sprite->shared_from_this() : nullptr;
    // Clearing this field also drops the name field and the hovered sprite, which goToMenu and
    // showSceneOver rely on.
    if (!sprite) {
        nameField_.reset();
        mouseOverSprite_.reset();
        return;
    }
    sprite->makeEditField();
    sprite->setName("");
    // Width 0 keeps the size the scene gave the sprite.
    if (width != 0) sprite->setSizeX(width, 22);
    sprite->setIsTargetedFlag(true);
}

// ---- Menu keys ------------------------------------------------------------------------------

void MenuDelegate::updateKeys() {
    if (!app_) return;
    // Codes outside 0 to 127 count as not pressed, so a menu key of -1 never triggers anything.
    const auto down = [&](int32_t code) { return code >= 0 && code <= 127 && app_->getKey(code); };
    const bool enter = down(platform::vk::KeypadEnter) || down(platform::vk::Return);
    if (gameRunning()) {
        if (!down(menuKey_) && !enter) {
            keysHeld_ = false;
            return;
        }
        if (!keysHeld_) {
            if (enter) clickEnter();
            // Escape, or the key bound to "Menu", closes the in-game menu; the network pause
            // menu is left only through its buttons.
            const bool networkPause = app_->getNetworkSession() && currentMenu_ == "KVRPauseMenu";
            if (!keysHeld_ && (down(platform::vk::Escape) || down(menuKey_)) && !networkPause)
                if (MenuGameServices* g = game()) g->resume();
        }
    } else {
        // keysHeld_ turns the polled state into single presses: the first tick with a key down
        // acts, later ticks do nothing while it stays down, and letting go arms it again.
        if (!down(platform::vk::Escape) && !enter) {
            keysHeld_ = false;
            return;
        }
        if (!keysHeld_) {
            if (enter) clickEnter();
            // Tested again because clickEnter may have set the flag, in which case Escape must not
            // act in the same tick.
            if (!keysHeld_ && down(platform::vk::Escape)) clickBack();
        }
    }
    // Set last, so the press counts as used up whatever the handlers did to the flag.
    keysHeld_ = true;
}

// For code that has used up a key press itself: updateKeys then waits until the keys are released.
void MenuDelegate::setKeysHeldFlag() {
    keysHeld_ = true;
    mouseOverSprite_.reset();
}

void MenuDelegate::setMenuKeyFromBinding() {
    // Without a game the last known key stays in use.
    if (MenuGameServices* g = game()) menuKey_ = g->getKey("Menu");
}

// ---- Version texts --------------------------------------------------------------------------

void MenuDelegate::setNewVersion(const OptionalText& version) { newVersion_ = version; }

void MenuDelegate::setNewVersionURL(const OptionalText& url) {
    if (!newVersionURL_) newVersionURL_ = webLinks_.defaultDownloadPage;
    else newVersionURL_ = url;
}

void MenuDelegate::setHighscoreURL(const OptionalText& text) {
    if (!highscoreURL_) highscoreURL_ = menu_scene::kDefaultHighscoreText;
    else highscoreURL_ = text;
}

// ---- Settings -------------------------------------------------------------------------------

void MenuDelegate::setSavedGameOffset(int32_t offset) {
    // The list shows three slots from offset + 1; the last of them must be a slot the tables hold.
    savedGameOffset_ = std::clamp(offset, 0, prefs::kMaxSavedGameOffset);
}

void MenuDelegate::unlockBestiary(int32_t pages) {
    // The count only grows, so reporting an earlier page never locks a later one.
    if (pages > unlockedBestiary_) unlockedBestiary_ = pages;
}

void MenuDelegate::setNetworkName(const std::optional<std::string>& name) {
    // The name is stored and saved at once, but it is handed to the network only when goToMenu
    // next opens the lobby.
    networkName_ = name;
    if (app_) app_->savePreferences();
}

void MenuDelegate::loadHighscores() {
    if (ext_.highscores) ext_.highscores->loadHighscores();
}

void MenuDelegate::saveHighscores() {
    if (ext_.highscores) ext_.highscores->saveHighscores();
}

// Null without the highscore helper, so callers have to test the result.
TrackerVersionClient* MenuDelegate::getVesker() { return ext_.highscores ? ext_.highscores->getVesker() : nullptr; }

void MenuDelegate::releaseVesker() {
    if (ext_.highscores) ext_.highscores->releaseVesker();
}

// ---- Network events -------------------------------------------------------------------------

PacketBytes MenuDelegate::handlePacket(const PacketBytes& packet) {
    // Without the network helper a packet gets a null answer, a disconnect reports false, and the
    // other events below do nothing.
    return ext_.network ? ext_.network->handlePacket(packet) : nullptr;
}
void MenuDelegate::handleConnect(bool incoming) {
    if (ext_.network) ext_.network->handleConnect(incoming);
}
bool MenuDelegate::handleDisconnect(const OptionalText& reason, bool flag) {
    return ext_.network ? ext_.network->handleDisconnect(reason, flag) : false;
}
void MenuDelegate::handleOnline() {
    if (ext_.network) ext_.network->handleOnline();
}
void MenuDelegate::handleOffline() {
    if (ext_.network) ext_.network->handleOffline();
}
void MenuDelegate::handleResults() {
    if (ext_.network) ext_.network->handleResults();
}
void MenuDelegate::handleMessage() {
    if (ext_.network) ext_.network->handleMessage();
}
void MenuDelegate::handleProbe(uint32_t verdict) {
    if (ext_.network) ext_.network->handleProbe(verdict);
}
void MenuDelegate::handleInvite(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) {
    if (ext_.network) ext_.network->handleInvite(from, name, location);
}
void MenuDelegate::handleCancel(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) {
    if (ext_.network) ext_.network->handleCancel(from, name, location);
}
void MenuDelegate::handleRefuse(const NetworkAddress& from, const OptionalText& reason) {
    if (ext_.network) ext_.network->handleRefuse(from, reason);
}
void MenuDelegate::handlePing(uint32_t roundTripMs, const std::string& host, const NetworkAddress& address) {
    if (ext_.network) ext_.network->handlePing(roundTripMs, host, address);
}
