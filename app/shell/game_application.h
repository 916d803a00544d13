#pragma once
// GameApplication: the game's one application object. It owns the engine, the sound system,
// the menu and gameplay controllers and, while networking is on, the network session; runs
// the start-up behind the two loading screens; drives everything from its handling, render
// and network timers; routes events to the current scene delegate; switches between window
// and full screen; and shuts down in a fixed order. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/prefs/game_preferences.h"
#include "app/shell/app_controllers.h"
#include "app/shell/app_network.h"
#include "app/shell/app_platform.h"
#include "app/shell/installation_check.h"
#include "engine/engine_host.h"

class GameApplication final : public EngineHost, public prefs::ApplicationSettings {
public:
    // Everything the object is built on; all of it outlives the object.
    struct Parts {
        AppPlatform& platform;
        ControllerFactory& controllers;
        NetworkServices& network;
        platform::Preferences& preferences;  // the game's domain
        std::string resourcesPath;           // the folder holding "Data", "Music" and "Sounds"
        // The first fault of the installation in that folder, none when the start-up can go on;
        // it asks `stop` as it goes, and ends early when a quit is asked for.
        std::function<std::optional<std::string>(const std::string& resourcesPath, const std::function<bool()>& stop)>
            installationFault = findInstallationFault;
    };

    explicit GameApplication(const Parts& parts);
    ~GameApplication() override;
    GameApplication(const GameApplication&) = delete;
    GameApplication& operator=(const GameApplication&) = delete;

    // The entry point's run: launching (the start-up), the main loop until a quit is accepted,
    // then termination (the shutdown). Answers the exit status.
    int run();

    // Platform callbacks.
    void applicationWillFinishLaunching() {}
    void applicationDidFinishLaunching();  // runs the start-up
    void windowDidBecomeKey() {}
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    void applicationDidUnhide();
    bool applicationShouldTerminate();     // false (cancel) while starting up; the start-up then gives way
    void applicationWillTerminate();       // the shutdown, when the engine exists

    // Commands of the main menu (and their keys: F1, F11 or Alt+Enter, Ctrl+H, Ctrl+Q).
    void presentAboutScreen();
    void toggleFullscreen();
    void hide();
    void menuQuit();                       // a terminate request

    // Events and ticks.
    void sendEvent(const platform::Event* event);  // null: the one-event pump of the wait loops
    void delegateHandle();
    void delegateRender();
    platform::KeyMap checkKeys();          // polls the keyboard into getKey; the map polled
    void discardKeyEvents() { platform_.discardKeyEvents(); }  // a blocking wait took the keyboard
    void setupTimers();
    void handleUpdate();                   // the network timer
    void changeDelegate(int which);        // 1 menu, 2 game, anything else none
    void loadingMessage(const std::string& text);

    // Display.
    void setFullscreenFlag(bool fullscreen);
    void setScreenResolution(int32_t resolution);
    bool checkFullscreenModeWidth(int width, int height);
    int getRefreshRate() const;            // the engine's
    bool hasGameWindow() const;            // false in full screen
    std::pair<double, double> getPointerLocation();  // view pixels, origin top left
    void unhideCursor();
    void hideCursorUntilMouseMoves();      // windowed play: the cursor goes until the mouse moves

    // Repeating main-loop timers for the controllers; a cancelled one never fires again.
    AppPlatform::TimerId addRepeatingTimer(double seconds, std::function<void()> fire);
    void cancelRepeatingTimer(AppPlatform::TimerId id);

    // Clocks of the blocking loops.
    uint32_t tickCount() { return platform_.tickCount(); }  // 60 a second
    uint64_t microseconds() { return platform_.microseconds(); }
    void waitBriefly() { platform_.waitBriefly(); }

    // Networking.
    bool isNetworkAvailable() { return network_.isNetworkAvailable(); }  // TCP/IP can be used now
    bool startNetworking(const std::string& playerName);
    void stopNetworking();

    // System volume.
    void saveSystemVolume();
    uint16_t getSavedSystemVolume() const { return savedSystemVolume_; }
    void setDeviceVolume(uint16_t volume);  // the system output, 0 … 255 of 256

    // Preferences.
    void loadPreferences();
    bool savePreferences();                 // false when the file could not be written

    // System facts.
    void getSystemInformation();
    double getSystemVersion();
    std::string getBundleVersion() const;   // "CFBundleVersion"
    const std::string& getResourcesPath() const { return resourcesPath_; }
    platform::Preferences& getPreferenceStore() { return store_; }

    // Accessors.
    uint8_t getKey(int code) const;         // 1 down, 0 up; 0 outside 0-127
    uint32_t getLastInputTime() const { return lastInputTime_; }
    void touchLastInputTime();
    int width() const { return width_; }
    int height() const { return height_; }
    bool getActiveFlag() const { return activeFlag_; }
    bool getFrameSkipFlag() const { return frameSkipFlag_; }
    bool getStartingUpFlag() const { return startingUpFlag_; }
    bool getMarkedIdle() const { return markedIdle_; }
    bool getCenterWindow() const { return centerWindow_; }
    bool isQuitting() const { return quitAccepted_; }  // a quit was accepted; shutdown follows
    AppEngine* getSpriteEngine() const { return engine_.get(); }
    AppSound* getSoundSystem() const { return sound_.get(); }
    AppMenuController* getMenuDelegate() const { return menu_.get(); }
    AppGameController* getGameDelegateController() const { return game_.get(); }
    SceneDelegate* getCurrentDelegate() const { return current_; }
    AppNetworkSession* getAppNetworkSession() const { return session_.get(); }
    const platform::Preferences& getPreferencesStore() const { return store_; }
    void setChangeSysVolFlag(bool on) { changeSysVolFlag_ = on; }
    void setFinishedGameFlag(bool on) { finishedGameFlag_ = on; }
    void setExtrasUnlockedFlag(bool on) { extrasUnlockedFlag_ = on; }

    // prefs::ApplicationSettings (read and written by the preferences).
    bool getExtrasUnlockedFlag() const override { return extrasUnlockedFlag_; }
    bool getFinishedGameFlag() const override { return finishedGameFlag_; }
    bool getChangeSysVolFlag() const override { return changeSysVolFlag_; }
    bool getFullscreenFlag() const override { return fullScreenFlag_; }
    int32_t getScreenResolution() const override { return screenResolution_; }
    int32_t getWindowResolution() const override { return chosenResolution_; }
    std::optional<std::pair<double, double>> getWindowOrigin() const override;

    // EngineHost.
    uint32_t getNetworkTimestamp() override;
    EngineGameDelegate* getGameDelegate() override;
    NetworkSession* getNetworkSession() override;
    void onUnexpectedNetworkState() override;

private:
    void setKeys(const platform::KeyMap& map);
    void starup();
    bool startUpGivesWay();               // a quit came: the start-up stops here, and true
    void reportMissingTextures();
    void shutdown();
    void terminate();                      // the platform's terminate request
    void dispatchPlatformEvent(const platform::Event& event);
    bool performKeyEquivalent(const platform::Event& event);
    bool shortcutUsesBoundKey(const platform::Event& event) const;
    void waitTicks(uint32_t ticks);        // keeps non-input events and the music going
    void pollVersionReply(int times, bool musicAfterWait);
    bool versionReplyArrived();
    void applyVersionRecord();
    void reloadMenuUnlessPlaying();
    platform::WindowSpec windowAt(int x, int y) const;
    void fitWindowSizeToDisplay();         // steps the window size down until it fits the display
    platform::WindowSpec storedWindow();   // at "Window X", "Window Y" (0 for a missing value)
    bool networkTrackerUsable();
    void cancelTimer(AppPlatform::TimerId& id);
    prefs::PreferenceOwners preferenceOwners();

    AppPlatform& platform_;
    ControllerFactory& controllers_;
    NetworkServices& network_;
    platform::Preferences& store_;
    prefs::ApplicationPreferences preferences_;
    const std::string resourcesPath_;
    const std::function<std::optional<std::string>(const std::string&, const std::function<bool()>&)> installationFault_;

    // Owned parts, in the order they are made.
    std::unique_ptr<AppEngine> engine_;
    std::unique_ptr<AppSound> sound_;
    std::unique_ptr<AppMenuController> menu_;
    std::unique_ptr<AppGameController> game_;
    std::unique_ptr<AppNetworkSession> session_;
    std::vector<std::unique_ptr<AppNetworkSession>> retiredSessions_;  // stopped during their own receive pass
    int recvDepth_ = 0;
    class SoundSettingsOf;
    std::unique_ptr<prefs::SoundSettings> soundSettings_;
    SceneDelegate* current_ = nullptr;

    AppPlatform::TimerId renderTimer_ = 0, handlingTimer_ = 0, networkTimer_ = 0;
    int height_ = 600, width_ = 800;
    uint32_t lastInputTime_ = 0;
    bool markedIdle_ = false;
    std::array<uint8_t, 128> myKeys_{};
    bool activeFlag_ = false;
    bool fullScreenFlag_ = false;
    bool changeSysVolFlag_ = false;
    bool centerWindow_ = false;
    int32_t screenResolution_ = 800;
    int32_t chosenResolution_ = 800;  // the player's: the window's width whatever full screen uses
    bool finishedGameFlag_ = false;
    bool extrasUnlockedFlag_ = false;
    uint64_t lastRenderMicroseconds_ = 0;
    uint64_t exposuresShown_ = 0;  // window exposures answered while inactive
    uint16_t savedSystemVolume_ = 0;
    double systemVersion_ = 0;
    bool frameSkipFlag_ = false;
    bool processingEventFlag_ = false;
    // The left button is down in the window; a hide asked meanwhile waits for its release (a
    // window taken away under a held button comes back with the press still counted, and the
    // next click is lost).
    bool leftButtonHeld_ = false, hideOnRelease_ = false;
    bool startingUpFlag_ = false;
    bool quitAfterStartUp_ = false;  // a quit asked while starting up: it ends at its next step
    bool quitAccepted_ = false;
    bool shutDown_ = false;
    TrackerRecord versionRecord_;
};
