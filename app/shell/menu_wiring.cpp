/*
 * Builds the menu controller and gives it an adapter through which it reaches the application
 * object. The factory owns that adapter and the menu's lists and hands the menu raw pointers to
 * both, while the menu itself goes to the caller. So the factory must outlive the menu's use of
 * them. Without an application it falls back on the absent controllers, which also serve every
 * request for a gameplay controller.
 */
#include "app/shell/menu_wiring.h"

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_lists.h"
#include "app/menu/menu_services.h"
#include "app/prefs/preference_keys.h"
#include "app/shell/game_application.h"
#include "platform/user_folders.h"

// What the menus ask of the application object, forwarded to it.
class GameControllerFactory::MenuServices final : public MenuAppServices {
public:
    // Holds a plain reference, so the application object must outlive this adapter.
    explicit MenuServices(GameApplication& app) : app_(app) {}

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
    // The application's answer is a number; anything but 0 counts as held.
    bool getKey(int32_t code) const override { return app_.getKey(code) != 0; }
    void setChangeSysVolFlag(bool raised) override { app_.setChangeSysVolFlag(raised); }
    void saveSystemVolume() override { app_.saveSystemVolume(); }
    uint16_t getSavedSystemVolume() const override { return app_.getSavedSystemVolume(); }
    void setDeviceVolume(uint16_t volume) override { app_.setDeviceVolume(volume); }
    bool savePreferences() override { return app_.savePreferences(); }
    SoundSink* getSoundSystem() override { return app_.getSoundSystem(); }
    MenuGameServices* getGameServices() override { return nullptr; }  // no gameplay controller yet
    NetworkSession* getNetworkSession() override { return app_.getNetworkSession(); }
    uint32_t getNetworkTimestamp() override { return app_.getNetworkTimestamp(); }
    bool startNetworking(const std::string& playerName) override { return app_.startNetworking(playerName); }
    void stopNetworking() override { app_.stopNetworking(); }
    void changeDelegate(int32_t which) override { app_.changeDelegate(which); }
    std::string getBundleVersion() const override { return app_.getBundleVersion(); }

private:
    GameApplication& app_;
};

// Constructor and destructor are defined here because the header only declares MenuServices and
// MenuLists, and unique_ptr needs the complete types to destroy them.
GameControllerFactory::GameControllerFactory() = default;
GameControllerFactory::~GameControllerFactory() = default;

std::unique_ptr<AppMenuController> GameControllerFactory::createMenuController(ZTEngine& engine) {
    // Without an earlier setApplication() there is nothing to forward to, so the absent factory
    // answers instead.
    if (!app_) return absent_.createMenuController(engine);
    // A second call destroys the adapter of the first, and further down its lists, so a menu made
    // earlier must no longer be using them.
    services_ = std::make_unique<MenuServices>(*app_);
    auto menu = std::make_unique<MenuDelegate>(engine);
    menu->setAppServices(services_.get());
    // The lists are built on the menu, so they can only come after it; they also take the
    // application's preferences store, the user's data folder and the resources folder.
    lists_ = std::make_unique<MenuLists>(*menu, &app_->getPreferencesStore(),
                                         MenuLists::Folders{platform::userDataFolder(prefs::kGameDomain),
                                                            app_->getResourcesPath()});
    // Only the lists are filled in; the other extensions, if any, keep their defaults.
    MenuExtensions extensions;
    extensions.lists = lists_.get();
    menu->setExtensions(extensions);
    return menu;
}

std::unique_ptr<AppGameController> GameControllerFactory::createGameController(ZTEngine& engine) {
    return absent_.createGameController(engine);
}
