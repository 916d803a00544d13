#pragma once
// MenuDelegate: the menu controller, current whenever the player is not playing and while an
// in-game menu is shown over a running game. Every menu is an engine scene ("Scenes/<name>.
// ZTScene"); the controller fills it by sprite name and Extra2 tag, highlights the button
// under the pointer and dispatches a click on the button's exact caption (its name; trailing
// blanks count). During an in-game menu the scene lives in the gameplay controller's overlay
// list, which is swapped into the engine for every lookup and swapped back.
//
// What the controller takes from around it is in menu_services.h; the screens that build on it
// are in menu_extensions.h. menu_scene_catalog.h lists what every scene it opens must hold.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/menu/menu_extensions.h"
#include "app/menu/menu_services.h"
#include "app/prefs/game_preferences.h"
#include "app/prefs/web_links.h"
#include "app/shell/app_controllers.h"
#include "app/shell/scene_delegate.h"
#include "engine/zt_engine.h"

class SoundSink;

class MenuDelegate final : public AppMenuController {
public:
    using SpriteRef = ZTEngine::SpriteRef;

    // initInEngine: the engine the menus draw in; it outlives the controller.
    explicit MenuDelegate(ZTEngine& engine);
    ~MenuDelegate() override;
    MenuDelegate(const MenuDelegate&) = delete;
    MenuDelegate& operator=(const MenuDelegate&) = delete;

    // ---- Wiring (all kept, none owned) ----
    // The application object reaches the menus through setAppServices; this keeps its pointer.
    void setAppDelegate(GameApplication* app) override { appObject_ = app; }
    GameApplication* getAppDelegate() const { return appObject_; }
    void setAppServices(MenuAppServices* app) { app_ = app; }
    MenuAppServices* getAppServices() const { return app_; }
    void setDisplay(MenuDisplay* display);                       // none: the engine's own frames
    void setExtensions(const MenuExtensions& extensions) { ext_ = extensions; }
    const MenuExtensions& getExtensions() const { return ext_; }
    MenuNetworkScreens* getNetworkScreens() const { return ext_.network; }
    MenuGameServices* getGameServices() const { return game(); }  // none before it exists
    void setKeyCharacters(std::unique_ptr<KeyCharacters> keys);  // none: the platform's layout
    void setWebLinks(const prefs::WebLinkSettings& links) { webLinks_ = links; }
    ZTEngine& getEngine() const { return engine_; }

    // ---- Scenes ----
    void goToMenu(const std::string& sceneName) override;  // replaces the scene and fills it in
    void reloadCurrentMenu() override;                     // the same scene again; Back unchanged
    void fixPaperEdges() override;                         // edges and shadows of the paper sheets
    const std::string& getCurrentMenu() const { return currentMenu_; }
    const std::string& getPreviousMenu() const { return previousMenu_; }
    // A scene loaded over the one shown (the lobby under an invitation or a lost connection),
    // becoming the current menu: fields released, paper edges added.
    void showSceneOver(const std::string& sceneName);
    void loadSceneNamed(const std::string& sceneName);   // "Scenes/<name>.ZTScene" into the engine's list
    void setCurrentMenuName(const std::string& sceneName);  // the previous one becomes the previous menu
    void setCheckBox(const std::string& name, bool ticked);  // type 55 ticked, 51 empty

    // ---- Ticks and drawing ----
    void handle() override;
    void render() override;
    void updateKeys() override;                  // Return, Enter and Escape (or the menu key)
    void setKeysHeldFlag();                      // the keys that opened an in-game menu do not act
    bool getKeysHeldFlag() const { return keysHeld_; }
    void setGameRotation(double degrees) { gameRotation_ = degrees; }
    void handleMouseOver();                      // highlights the button under the pointer
    ZTPoint pointerPosition() const;             // in engine units

    // ---- Input ----
    void keyDown(const platform::Event& event) override;
    void mouseDown(const platform::Event& event) override;
    void mouseUp(const platform::Event* event) override;
    void mouseDragged(const platform::Event& event) override;
    void handleActiveEvent(bool activated) override;
    ZTEngineSprite* getMouseOverSprite() const { return mouseOverSprite_.get(); }

    // ---- Edit fields ----
    void setNameField(ZTEngineSprite* sprite) override;                  // 222 x 32, emptied, focused
    void setInputField(ZTEngineSprite* sprite, int32_t width) override;  // width x 22 (0 keeps it); null also drops the name field
    ZTEngineSprite* getNameField() const { return nameField_.get(); }
    ZTEngineSprite* getInputField() const { return inputField_.get(); }

    // ---- Keys ----
    std::string getKeyName(int32_t code) const;  // display text of a virtual key code
    int32_t getMenuKey() const { return menuKey_; }
    void setMenuKey(int32_t code) { menuKey_ = code; }
    void setMenuKeyFromBinding();                // the gameplay controller's binding of "Menu"

    // ---- Click actions ----
    void handleMenuClick(ZTPoint point);         // hit test and dispatch on the caption
    void clickBack();                            // Escape and the "Back" button
    void clickEnter();                           // Return and Enter, handled by the game actions
    void setKey(const std::string& action);      // waits up to three seconds for a new key
    void showBestiaryItem(int32_t page);         // "Scenes/Bestiary<n>.ZTScene" over the front scene
    int32_t getBestiaryNr() const { return bestiaryNr_; }

    // ---- Options screen ----
    int32_t getNewWidth() const { return newWidth_; }
    int32_t getNewHeight() const { return newHeight_; }
    static int32_t heightForWidth(int32_t width);  // 480, 600, 768 or 1024

    // ---- Version texts ----
    void setNewVersion(const OptionalText& version) override;
    void setNewVersionURL(const OptionalText& url) override;   // the first call installs the default
    void setHighscoreURL(const OptionalText& text) override;   // likewise
    const std::optional<std::string>& getNewVersion() const { return newVersion_; }
    const std::optional<std::string>& getNewVersionURL() const { return newVersionURL_; }
    const std::optional<std::string>& getHighscoreURL() const { return highscoreURL_; }

    // ---- Settings (prefs::MenuSettings) ----
    void setSavedGameOffset(int32_t offset) override;  // kept within the saved-game tables
    int32_t getSavedGameOffset() const override { return savedGameOffset_; }
    void setMuteMusicInMenusFlag(bool muted) override { muteMusicInMenus_ = muted; }
    bool getMuteMusicInMenusFlag() const override { return muteMusicInMenus_; }
    void unlockBestiary(int32_t pages) override;       // raises, never lowers
    int32_t getUnlockedBestiary() const override { return unlockedBestiary_; }
    void setNetworkName(const std::optional<std::string>& name) override;  // and saves the preferences
    std::optional<std::string> getNetworkName() const override { return networkName_; }
    void loadHighscores() override;
    void saveHighscores() override;

    // ---- The tracker client (kept by the highscore screens) ----
    TrackerVersionClient* getVesker() override;
    void releaseVesker() override;

    // ---- State the later screens share ----
    int32_t getPlayer1Wins() const { return player1Wins_; }
    void setPlayer1Wins(int32_t wins) { player1Wins_ = wins; }
    int32_t getPlayer2Wins() const { return player2Wins_; }
    void setPlayer2Wins(int32_t wins) { player2Wins_ = wins; }
    int32_t getMatchMinutes() const { return matchMinutes_; }
    void setMatchMinutes(int32_t minutes) { matchMinutes_ = minutes; }
    const std::string& getMatchLevel() const { return matchLevel_; }
    void setMatchLevel(const std::string& level) { matchLevel_ = level; }
    int32_t getMatchLevelNumber() const { return matchLevelNumber_; }
    void setMatchLevelNumber(int32_t number) { matchLevelNumber_ = number; }
    bool getMatchCompetitive() const { return matchCompetitive_; }
    void setMatchCompetitive(bool competitive) { matchCompetitive_ = competitive; }
    int32_t getLocalMaxLevels() const { return localMaxLevels_; }
    void setLocalMaxLevels(int32_t levels) { localMaxLevels_ = levels; }
    // The two-player level of a number (0 picks one the players may play) and the status line
    // telling why a level is locked: "[ Locked ]" for a level beyond those unlocked.
    std::string get2PLevelNameNumber(int32_t number);
    static constexpr const char* kLockedLevel = "[ Locked ]";
    int32_t getRemoteMaxLevels() const { return remoteMaxLevels_; }
    void setRemoteMaxLevels(int32_t levels) { remoteMaxLevels_ = levels; }
    bool getNetLobbyChatExpanded() const { return netLobbyChatExpanded_; }
    void setNetLobbyChatExpanded(bool expanded) { netLobbyChatExpanded_ = expanded; }
    bool getIgnoreInvitations() const { return ignoreInvitations_; }
    void setIgnoreInvitations(bool ignore) { ignoreInvitations_ = ignore; }
    int32_t getMaxFitLobbyPlayers() const { return maxFitLobbyPlayers_; }
    void setMaxFitLobbyPlayers(int32_t rows) { maxFitLobbyPlayers_ = rows; }
    void clearMouseOverSprite() { mouseOverSprite_.reset(); }

    // ---- Network play (passed to the network screens) ----
    PacketBytes handleUpdate() override { return nullptr; }
    PacketBytes handlePacket(const PacketBytes& packet) override;
    void handleConnect(bool incoming) override;
    bool handleDisconnect(const OptionalText& reason, bool flag) override;
    void handleOnline() override;
    void handleOffline() override;
    void handleResults() override;
    void handleMessage() override;
    void handleProbe(uint32_t verdict) override;
    void handleInvite(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) override;
    void handleCancel(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) override;
    void handleRefuse(const NetworkAddress& from, const OptionalText& reason) override;
    void handlePing(uint32_t roundTripMs, const std::string& host, const NetworkAddress& address) override;

    // The fifteen key buttons, named after the actions they bind.
    static const std::array<const char*, 15> kKeyButtons;

private:
    // Objects around, each possibly missing.
    MenuGameServices* game() const;
    SoundSink* sound() const;
    bool gameRunning() const;
    void playSound(const std::string& name) const;

    // Engine and screen.
    void loadScene(const std::string& relativePath);  // below the data folder
    double screenWidth() const;                       // pixels; the logical size without a display
    double screenHeight() const;

    // Sprites.
    ZTEngineSprite* named(const std::string& name) const { return engine_.getSpriteWithName(name); }
    void greyOut(const std::string& name, bool greyed);
    void setCaption(ZTEngineSprite* sprite, const std::string& text);
    void removeSprite(ZTEngineSprite* sprite);

    // goToMenu's steps.
    void fillOptionsButtons();
    void fillCaptions();

    // Click dispatch.
    void openWebLink(const std::string& caption);
    bool dispatchOwnCaption(const std::string& caption);
    bool dispatchOptions(const std::string& caption);
    void stepResolution(bool up);
    void updateSwitchButton();
    void greyResolutionButtonsFromEngine();
    void pageBestiary(int32_t step);

    ZTEngine& engine_;
    GameApplication* appObject_ = nullptr;
    MenuAppServices* app_ = nullptr;
    std::unique_ptr<MenuDisplay> engineDisplay_;  // the engine's own frames
    MenuDisplay* display_ = nullptr;
    MenuExtensions ext_;
    mutable std::unique_ptr<KeyCharacters> keyCharacters_;
    prefs::WebLinkSettings webLinks_;

    SpriteRef mouseOverSprite_;
    SpriteRef nameField_;
    SpriteRef inputField_;
    std::string currentMenu_;
    std::string previousMenu_;
    double gameRotation_ = 0;
    int32_t menuKey_ = -1;
    bool keysHeld_ = false;
    bool mouseDownFlag_ = false;

    int32_t savedGameOffset_ = 0;
    int32_t matchMinutes_ = 4;
    std::string matchLevel_ = "Random";
    int32_t matchLevelNumber_ = 0;
    bool matchCompetitive_ = false;
    int32_t localMaxLevels_ = 2;
    int32_t remoteMaxLevels_ = 2;
    int32_t unlockedBestiary_ = 2;
    int32_t bestiaryNr_ = 0;
    int32_t player1Wins_ = 0;
    int32_t player2Wins_ = 0;
    int32_t maxFitLobbyPlayers_ = 14;
    std::optional<std::string> networkName_;
    std::optional<std::string> newVersion_;
    std::optional<std::string> newVersionURL_;
    std::optional<std::string> highscoreURL_;
    int32_t newWidth_ = 800;
    int32_t newHeight_ = 600;
    bool netLobbyChatExpanded_ = false;
    bool ignoreInvitations_ = false;
    bool muteMusicInMenus_ = false;
};
