#pragma once
// What the menu controller asks of the objects around it: the application object
// (MenuAppServices), the gameplay controller (MenuGameServices), the engine's frames
// (MenuDisplay) and the keyboard layout (KeyCharacters). Each is an interface so that the
// menus run headless in tests with recording fakes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/prefs/game_preferences.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "net/network_packet.h"

class NetworkLobby;
class NetworkSession;
class SoundSink;

class MenuGameServices;

// The application object as the menus use it. Its preference flags and the screen width come
// from prefs::ApplicationSettings.
class MenuAppServices : public prefs::ApplicationSettings {
public:
    // Window, full screen and screen size.
    virtual bool hasGameWindow() const = 0;                     // false in full screen
    virtual void setFullscreenFlag(bool fullscreen) = 0;        // switches, reloading the menu
    virtual void setScreenResolution(int32_t width) = 0;        // 640 … 1280
    virtual bool checkFullscreenModeWidth(int32_t width, int32_t height) const = 0;  // the display offers it
    virtual std::pair<double, double> getPointerLocation() const = 0;  // view pixels, origin top left
    virtual void unhideCursor() = 0;                            // the cursor is shown on every menu tick
    virtual void hide() = 0;                                    // the "Hide" command
    virtual void requestQuit() = 0;                             // the platform's terminate request

    // The 128-key table: refreshed by checkKeys, read by getKey (codes 0 … 127).
    virtual void checkKeys() = 0;
    virtual bool getKey(int32_t code) const = 0;
    virtual void discardKeyEvents() {}  // drops the key events waiting in the queue

    // The system output volume raised while the game runs.
    virtual void setChangeSysVolFlag(bool raised) = 0;
    virtual void saveSystemVolume() = 0;                        // keeps the device volume
    virtual uint16_t getSavedSystemVolume() const = 0;
    virtual void setDeviceVolume(uint16_t volume) = 0;          // 0 … 255 on the card's scale

    // Settings, objects and networking.
    virtual bool savePreferences() = 0;
    virtual SoundSink* getSoundSystem() = 0;                    // none before it exists
    virtual MenuGameServices* getGameServices() = 0;            // none before it exists
    virtual NetworkSession* getNetworkSession() = 0;            // none while networking is off
    virtual NetworkLobby* getNetworkLobby() { return nullptr; } // the same session's lobby side; none likewise
    virtual uint32_t getNetworkTimestamp() = 0;
    virtual bool startNetworking(const std::string& playerName) = 0;
    virtual void stopNetworking() = 0;
    virtual void changeDelegate(int32_t which) = 0;             // 1 menus, 2 game, 0 none
    virtual std::string getBundleVersion() const = 0;           // shown as "Version %@"

    // The window and the clocks of the network screens.
    virtual bool getActiveFlag() const { return true; }         // the program is the active one
    virtual int32_t requestUserAttention() { return 0; }       // the window flashes; its id, 0 when none
    virtual void cancelUserAttentionRequest(int32_t id) { (void)id; }
    using TimerId = uint64_t;                                   // 0 is never a timer
    virtual TimerId addRepeatingTimer(double seconds, std::function<void()> fire);  // on the main loop
    virtual void cancelTimer(TimerId id) { (void)id; }
    virtual uint32_t milliseconds();                            // the library's clock, low 32 bits
    virtual uint64_t microseconds();
    virtual uint32_t localSeconds();                            // local wall-clock seconds since 1970
    virtual void delayPumpingIdle(uint32_t milliseconds);       // waits, running the library's idle passes
};

// The gameplay controller as the menus use it; the sensitivities and key bindings come from
// prefs::GameplaySettings.
class MenuGameServices : public prefs::GameplaySettings {
public:
    virtual bool isGameRunning() = 0;                   // an in-game menu is shown over play
    virtual ZTEngine::SpriteRef getOverlayList() = 0;   // the list the in-game menu lives in
    virtual void setOverlayList(ZTEngine::SpriteRef head) = 0;  // its head after the menus used it
    virtual void drawOverlay() = 0;
    virtual std::string getWeaponName() const = 0;
    virtual void resume() = 0;                          // closes the in-game menu
    virtual void pause() = 0;                           // opens the pause menu
    virtual void goToMenu(const std::string& sceneName) = 0;  // an in-game scene over play
    virtual void exitGameTo(const std::string& sceneName) = 0;
    virtual void wait(int32_t ticks) = 0;               // 60 Hz ticks, keeping events and music going
    virtual int32_t getLastSaveSlot() const { return -1; }  // the running game's slot; -1 while none runs

    // Starting games.
    virtual void loadNewGame() = 0;
    virtual void loadTutorialGame() = 0;
    virtual void setGameName(const std::optional<std::string>& name) = 0;
    virtual void setHardMode(bool hard) = 0;
    virtual void loadGameFromFile(int32_t slot) = 0;
    virtual bool saveGameToFile(int32_t slot) = 0;  // false: nothing was written, the old file stands
    virtual void preCustomGameLevel(const std::string& fileName, const std::string& folder) = 0;
    virtual void load2PGameVs(bool vs, int32_t minutes, const std::string& level) = 0;
    // A network match: both sides load the same level from the same seed.
    virtual void load2PGameVs(bool vs, int32_t minutes, const std::string& level, uint32_t seed) = 0;
    virtual void startGame() = 0;
    virtual void tryAgain() = 0;

    // In-game menus and the end of play.
    virtual void loadHintMessage() = 0;
    virtual void setWeaponColor(int32_t color) = 0;
    virtual void setWeaponType(int32_t type) = 0;
    virtual void adjustOverlay() = 0;
    virtual void submitHighscoreName(const std::string& name, const std::string& p2Name,
                                     const std::string& p2Address) = 0;
    virtual void goTo2PAftermath() = 0;
    virtual void checkGameTime() = 0;

    // Statistics of the game that ended.
    virtual bool isHardMode() const = 0;
    virtual int32_t getGameSeconds() const = 0;
    virtual int32_t getGamePercent() const = 0;
    virtual int32_t getGameBullets() const = 0;
    virtual int32_t getGameDeaths() const = 0;
    virtual int32_t getStatBullets() const = 0;
    virtual int32_t getStatKills() const = 0;
    virtual int32_t getStatLargestScore() const = 0;
    virtual int32_t getGameStars() const = 0;

    // Network play while a menu is current: the packets of play, the other side's figures at
    // the end of a match, and a lost connection while an in-game menu is shown.
    virtual PacketBytes handlePacket(const PacketBytes& packet) = 0;  // the reply to the sender, or null
    virtual void handleGameStats(int32_t score, int32_t numShots, int32_t numHits, int32_t numPickups) = 0;
    virtual bool handleDisconnect(const std::optional<std::string>& reason, bool flag) = 0;
};

// The engine's frames as the menus draw them; the engine itself unless a test watches.
class MenuDisplay {
public:
    virtual ~MenuDisplay() = default;
    virtual void drawSprites() = 0;
    virtual void swap() = 0;                                  // ends a frame
    virtual double getScreenWidth() const = 0;                // pixels; 0 without a display
    virtual double getScreenHeight() const = 0;
};

// The character a key types under the keyboard layout, with no modifier keys (UTF-8), "" for
// none.
class KeyCharacters {
public:
    virtual ~KeyCharacters() = default;
    virtual std::string character(int32_t code) const = 0;
};

// The keyboard layout in use, through the platform.
std::unique_ptr<KeyCharacters> makeLayoutKeyCharacters();
