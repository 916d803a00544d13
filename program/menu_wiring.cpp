/*
 * Builds the menu and gameplay controllers and joins them to the application object and to each
 * other through forwarding classes. Requests from the menus pass through MenuServices, those from
 * the gameplay through GameServices, and calls from the gameplay to the menus through
 * GameMenuForward. The factory owns the forwarders and the menus' helpers, but gives the
 * controllers to its caller and keeps plain pointers to them. Without a call to setApplication
 * first, both create methods return what the absent controllers' factory makes.
 */
#include "program/menu_wiring.h"

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_game_actions.h"
#include "app/menu/menu_highscores.h"
#include "app/menu/menu_lists.h"
#include "app/menu/menu_tracker_vesker.h"
#include "app/menu/menu_network.h"
#include "app/menu/menu_services.h"
#include "app/prefs/preference_keys.h"
#include "app/shell/game_application.h"
#include "game/game_delegate.h"
#include "game/game_services.h"
#include "platform/user_folders.h"

// What the menus ask of the application object, forwarded to it.
class GameControllerFactory::MenuServices final : public MenuAppServices {
public:
    // Takes the game pointer by reference because it is still null when the menus are made; a copy
    // would stay null after createGameController fills it in.
    MenuServices(GameApplication& app, GameDelegate*& game) : app_(app), game_(game) {}

    // prefs::ApplicationSettings
    void setExtrasUnlockedFlag(bool on) override { app_.setExtrasUnlockedFlag(on); }
    void setFinishedGameFlag(bool on) override { app_.setFinishedGameFlag(on); }
    bool getExtrasUnlockedFlag() const override { return app_.getExtrasUnlockedFlag(); }
    bool getFinishedGameFlag() const override { return app_.getFinishedGameFlag(); }
    bool getChangeSysVolFlag() const override { return app_.getChangeSysVolFlag(); }
    bool getFullscreenFlag() const override { return app_.getFullscreenFlag(); }
    int32_t getScreenResolution() const override { return app_.getScreenResolution(); }
    std::optional<std::pair<double, double>> getWindowOrigin() const override { return app_.getWindowOrigin(); }

    // MenuAppServices
    bool hasGameWindow() const override { return app_.hasGameWindow(); }
    void setFullscreenFlag(bool fullscreen) override { app_.setFullscreenFlag(fullscreen); }
    void setScreenResolution(int32_t width) override { app_.setScreenResolution(width); }
    bool checkFullscreenModeWidth(int32_t width, int32_t height) const override {
        return app_.checkFullscreenModeWidth(width, height);
    }
    std::pair<double, double> getPointerLocation() const override { return app_.getPointerLocation(); }
    void unhideCursor() override { app_.unhideCursor(); }
    void hide() override { app_.hide(); }
    void requestQuit() override { app_.menuQuit(); }
    void checkKeys() override { app_.checkKeys(); }
    bool getKey(int32_t code) const override { return app_.getKey(code) != 0; }
    void discardKeyEvents() override { app_.discardKeyEvents(); }
    void setChangeSysVolFlag(bool raised) override { app_.setChangeSysVolFlag(raised); }
    void saveSystemVolume() override { app_.saveSystemVolume(); }
    uint16_t getSavedSystemVolume() const override { return app_.getSavedSystemVolume(); }
    void setDeviceVolume(uint16_t volume) override { app_.setDeviceVolume(volume); }
    bool savePreferences() override { return app_.savePreferences(); }
    SoundSink* getSoundSystem() override { return app_.getSoundSystem(); }
    // Null until createGameController has stored the gameplay controller, so the menus can't count
    // on it while they are being built.
    MenuGameServices* getGameServices() override { return game_; }
    NetworkSession* getNetworkSession() override { return app_.getNetworkSession(); }
    NetworkLobby* getNetworkLobby() override {
        AppNetworkSession* session = app_.getAppNetworkSession();
        return session ? session->getLobby() : nullptr;
    }
    uint32_t getNetworkTimestamp() override { return app_.getNetworkTimestamp(); }
    bool startNetworking(const std::string& playerName) override { return app_.startNetworking(playerName); }
    void stopNetworking() override { app_.stopNetworking(); }
    void changeDelegate(int32_t which) override { app_.changeDelegate(which); }
    std::string getBundleVersion() const override { return app_.getBundleVersion(); }

    bool getActiveFlag() const override { return app_.getActiveFlag(); }
    // Returns the running number of the request, or 0 when there is no engine or it declines. The
    // count rises just for accepted requests: accepted, declined, accepted gives 1, 0, 2.
    int32_t requestUserAttention() override {
        AppEngine* engine = app_.getSpriteEngine();
        return engine && engine->requestAttention() ? ++attentionRequests_ : 0;
    }
    // The engine's cancel call takes no number, so cancelling with an earlier number has the same
    // effect as with the latest.
    void cancelUserAttentionRequest(int32_t) override {
        if (AppEngine* engine = app_.getSpriteEngine()) engine->cancelAttention();
    }
    TimerId addRepeatingTimer(double seconds, std::function<void()> fire) override {
        return app_.addRepeatingTimer(seconds, std::move(fire));
    }
    void cancelTimer(TimerId id) override { app_.cancelRepeatingTimer(id); }
    uint64_t microseconds() override { return app_.microseconds(); }

private:
    GameApplication& app_;
    GameDelegate*& game_;  // made after the menus
    int32_t attentionRequests_ = 0;
};

// What the gameplay controller asks of the application object, forwarded to it.
class GameControllerFactory::GameServices final : public GameAppServices {
public:
    explicit GameServices(GameApplication& app) : app_(app) {}

    // Unwraps the core from the application's engine. The engine is looked up anew at each call,
    // so no pointer to it is kept here.
    ZTEngine* getSpriteEngine() override {
        AppEngine* engine = app_.getSpriteEngine();
        return engine ? &engine->core() : nullptr;
    }
    SoundSink* getSoundSystem() override { return app_.getSoundSystem(); }
    NetworkSession* getNetworkSession() override { return app_.getNetworkSession(); }
    // False without a session as well as when the session's own host call returns false, so the
    // caller can't tell the two apart.
    bool hostAgain() override {
        AppNetworkSession* session = app_.getAppNetworkSession();
        return session && session->host();
    }
    void stopNetworking() override { app_.stopNetworking(); }
    uint32_t getNetworkTimestamp() override { return app_.getNetworkTimestamp(); }

    bool getKey(int32_t code) const override { return app_.getKey(code) != 0; }
    bool getFrameSkipFlag() const override { return app_.getFrameSkipFlag(); }
    bool getExtrasUnlockedFlag() const override { return app_.getExtrasUnlockedFlag(); }
    void setExtrasUnlockedFlag(bool on) override { app_.setExtrasUnlockedFlag(on); }
    void sendEvent() override { app_.sendEvent(nullptr); }
    void waitBriefly() override { app_.waitBriefly(); }
    uint32_t tickCount() override { return app_.tickCount(); }
    uint64_t microseconds() override { return app_.microseconds(); }
    bool isQuitting() const override { return app_.isQuitting(); }

    bool hasGameWindow() const override { return app_.hasGameWindow(); }
    bool getActiveFlag() const override { return app_.getActiveFlag(); }
    void hideCursorUntilMouseMoves() override { app_.hideCursorUntilMouseMoves(); }
    void unhideCursor() override { app_.unhideCursor(); }
    // Drawing and swapping do nothing while there is no engine, so the gameplay controller needs
    // no check of its own.
    void drawSprites() override {
        if (AppEngine* engine = app_.getSpriteEngine()) engine->drawSprites();
    }
    void swap() override {
        if (AppEngine* engine = app_.getSpriteEngine()) engine->swap();
    }

    void changeDelegate(int32_t which) override { app_.changeDelegate(which); }
    TimerId addRepeatingTimer(double seconds, std::function<void()> fire) override {
        return app_.addRepeatingTimer(seconds, std::move(fire));
    }
    void cancelTimer(TimerId id) override { app_.cancelRepeatingTimer(id); }
    // True while the gameplay controller is the current scene delegate. The null test is needed
    // because with neither a current delegate nor a gameplay controller the two pointers would be
    // equal. The cast brings both to the same base class, so that one object compares equal to
    // itself.
    bool isPlayCurrent() const override {
        const SceneDelegate* current = app_.getCurrentDelegate();
        return current && current == static_cast<const SceneDelegate*>(app_.getGameDelegateController());
    }

    bool getFinishedGameFlag() const override { return app_.getFinishedGameFlag(); }
    void setFinishedGameFlag(bool on) override { app_.setFinishedGameFlag(on); }
    platform::Preferences& getPreferences() override { return app_.getPreferenceStore(); }
    std::string getResourcesPath() const override { return app_.getResourcesPath(); }

private:
    GameApplication& app_;
};

// What the gameplay controller asks of the menus, forwarded to the menu controller. Without
// the highscore and network screens the tables place nothing and the screens stay as they are.
class GameControllerFactory::GameMenuForward final : public GameMenuServices {
public:
    // Refers to the factory's members and not to the objects behind them, so it can be built
    // before the menus exist, and each call checks afresh what is there.
    GameMenuForward(MenuDelegate*& menu, std::unique_ptr<MenuLists>& lists, std::unique_ptr<MenuHighscores>& highscores,
                    std::unique_ptr<MenuNetwork>& network)
        : menu_(menu), lists_(lists), highscores_(highscores), network_(network) {}

    // Calls to the menus are dropped when there is no menu, for example when the gameplay
    // controller was created first.
    void goToMenu(const std::string& sceneName) override {
        if (menu_) menu_->goToMenu(sceneName);
    }
    void reloadCurrentMenu() override {
        if (menu_) menu_->reloadCurrentMenu();
    }
    void fixPaperEdges() override {
        if (menu_) menu_->fixPaperEdges();
    }
    void setNameField(ZTEngineSprite* field) override {
        if (menu_) menu_->setNameField(field);
    }
    void setInputField(ZTEngineSprite* field, int32_t width) override {
        if (menu_) menu_->setInputField(field, width);
    }
    void setKeysHeldFlag() override {
        if (menu_) menu_->setKeysHeldFlag();
    }
    void setGameRotation(double degrees) override {
        if (menu_) menu_->setGameRotation(degrees);
    }
    void render() override {
        if (menu_) menu_->render();
    }
    bool getMuteMusicInMenusFlag() const override { return menu_ && menu_->getMuteMusicInMenusFlag(); }
    void setMenuKeyFromBinding() override {
        if (menu_) menu_->setMenuKeyFromBinding();
    }
    std::string getKeyName(int32_t code) const override { return menu_ ? menu_->getKeyName(code) : std::string(); }
    void unlockBestiary(int32_t pages) override {
        if (menu_) menu_->unlockBestiary(pages);
    }
    void setUpGameList() override {
        if (lists_) lists_->setUpGameList();
    }
    void scrollToLastSaveSlot() override {
        if (lists_) lists_->scrollToLastSaveSlot();
    }
    int32_t registerHighscore(int32_t score, const std::string& level) override {
        return highscores_ ? highscores_->registerHighscore(score, level) : 0;
    }
    void update2PlayerOverlay(const std::string& name1, const std::string& name2, const std::string& address2,
                              int32_t id) override {
        if (highscores_) highscores_->update2PlayerOverlay(name1, name2, address2, id);
    }
    // Without a highscore screen the result is kRankUnreachable, unlike the 0 of
    // registerHighscore, so callers have to test the two results differently.
    int32_t rankNetTime(int32_t seconds) override {
        return highscores_ ? highscores_->rankNetTime(seconds) : MenuHighscores::kRankUnreachable;
    }
    // Wins set while there is no menu are lost, and both counts then read as 0.
    int32_t getPlayer1Wins() const override { return menu_ ? menu_->getPlayer1Wins() : 0; }
    void setPlayer1Wins(int32_t wins) override {
        if (menu_) menu_->setPlayer1Wins(wins);
    }
    int32_t getPlayer2Wins() const override { return menu_ ? menu_->getPlayer2Wins() : 0; }
    void setPlayer2Wins(int32_t wins) override {
        if (menu_) menu_->setPlayer2Wins(wins);
    }
    int32_t getMatchMinutes() const override { return menu_ ? menu_->getMatchMinutes() : 0; }
    void setUpNetworkAftermath() override {
        if (network_) network_->setUpNetworkAftermath();
    }
    void setUpNetworkPause() override {
        if (network_) network_->setUpNetworkPause();
    }

private:
    MenuDelegate*& menu_;
    std::unique_ptr<MenuLists>& lists_;
    std::unique_ptr<MenuHighscores>& highscores_;
    std::unique_ptr<MenuNetwork>& network_;
};

// Defined here and not in the header, where the services and helpers are just declared: destroying
// a unique_ptr needs the complete type. Members go in reverse order, so actions_ is destroyed
// before the network, highscore and list objects it was given pointers to.
GameControllerFactory::GameControllerFactory() = default;
GameControllerFactory::~GameControllerFactory() = default;

// The order matters: first the services, because the menu is given a pointer to them, then the
// menu, then the helpers built on it, and setExtensions once all the helpers exist. The caller
// gets the menu while the rest stays here, so the factory has to outlive the application object.
// GameProgram sees to that by declaring controllers before app.
std::unique_ptr<AppMenuController> GameControllerFactory::createMenuController(ZTEngine& engine) {
    if (!app_) return absent_.createMenuController(engine);
    services_ = std::make_unique<MenuServices>(*app_, game_);
    auto menu = std::make_unique<MenuDelegate>(engine);
    menu->setAppServices(services_.get());
    // Taken before the return moves ownership away. GameMenuForward reads this member, so from
    // here on gameplay calls reach the menu.
    menu_ = menu.get();
    lists_ = std::make_unique<MenuLists>(*menu, &app_->getPreferencesStore(),
                                         MenuLists::Folders{platform::userDataFolder(prefs::kGameDomain),
                                                            app_->getResourcesPath()});
    // The function asks the application each time it is called, so a change in the network after
    // the start-up is seen. It holds the application pointer and not the factory.
    tracker_ = std::make_unique<VeskerMenuTrackerService>([app = app_] { return app->isNetworkAvailable(); });
    highscores_ = std::make_unique<MenuHighscores>(*menu, &app_->getPreferenceStore(), tracker_.get());
    MenuExtensions extensions;
    extensions.lists = lists_.get();
    extensions.highscores = highscores_.get();
    network_ = std::make_unique<MenuNetwork>(*menu);
    extensions.network = network_.get();
    // Made after the lists and highscores, which its constructor takes; the network screen follows
    // through setNetwork.
    actions_ = std::make_unique<MenuPlayActions>(*menu, lists_.get(), highscores_.get());
    actions_->setNetwork(network_.get());
    extensions.gameActions = actions_.get();
    menu->setExtensions(extensions);
    return menu;
}

// Needs no menu yet: GameMenuForward takes references to the factory's members, so it works with
// menus made before or after.
std::unique_ptr<AppGameController> GameControllerFactory::createGameController(ZTEngine& engine) {
    if (!app_) return absent_.createGameController(engine);
    gameServices_ = std::make_unique<GameServices>(*app_);
    gameMenu_ = std::make_unique<GameMenuForward>(menu_, lists_, highscores_, network_);
    auto game = std::make_unique<GameDelegate>(engine);
    game->setAppServices(gameServices_.get());
    game->setMenuServices(gameMenu_.get());
    // From here on getGameServices gives the menus this controller.
    game_ = game.get();
    return game;
}
