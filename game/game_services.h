#pragma once
// What the gameplay controller asks of the objects around it: the application object
// (GameAppServices) and the menu controller (GameMenuServices). The program forwards them to
// the real objects (program/menu_wiring.cpp); tests put recording fakes in their place.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {
class Preferences;
}
class NetworkSession;
class SoundSink;
class ZTEngine;
class ZTEngineSprite;

class GameAppServices {
public:
    using TimerId = uint64_t;  // 0 is never a timer

    virtual ~GameAppServices() = default;

    // Objects the application owns; none while they do not exist.
    virtual ZTEngine* getSpriteEngine() = 0;
    virtual SoundSink* getSoundSystem() = 0;
    virtual NetworkSession* getNetworkSession() = 0;
    virtual bool hostAgain() = 0;              // the session opens for a new peer; false: it cannot
    virtual void stopNetworking() = 0;
    virtual uint32_t getNetworkTimestamp() = 0;

    // Keys, events and clocks.
    virtual bool getKey(int32_t code) const = 0;  // from the last keyboard poll
    virtual void sendEvent() = 0;                 // one pending event, input dropped, no timers
    virtual void waitBriefly() = 0;               // the pause inside the blocking loops
    virtual uint32_t tickCount() = 0;             // system ticks, 60 a second
    virtual uint64_t microseconds() = 0;          // the library's microsecond clock
    virtual bool isQuitting() const = 0;          // a quit was accepted: blocking loops stop
    virtual bool getFrameSkipFlag() const { return false; }  // the last frame was skipped to catch up

    // Window, cursor and frames.
    virtual bool hasGameWindow() const = 0;       // false in full screen
    virtual bool getActiveFlag() const = 0;
    virtual void hideCursorUntilMouseMoves() = 0;
    virtual void unhideCursor() = 0;
    virtual void drawSprites() = 0;               // the engine's visible list, through the camera
    virtual void swap() = 0;                      // ends a frame

    // The current delegate: 1 menus, 2 game, 0 none.
    virtual void changeDelegate(int32_t which) = 0;
    virtual bool isPlayCurrent() const { return true; }  // the gameplay controller is the current delegate

    // Repeating main-loop timers; a cancelled one never fires again.
    virtual TimerId addRepeatingTimer(double seconds, std::function<void()> fire) = 0;
    virtual void cancelTimer(TimerId id) = 0;

    // Flags kept in the preferences, and the game's preference store itself.
    virtual bool getExtrasUnlockedFlag() const { return false; }
    virtual void setExtrasUnlockedFlag(bool) {}
    virtual bool getFinishedGameFlag() const = 0;
    virtual void setFinishedGameFlag(bool on) = 0;
    virtual platform::Preferences& getPreferences() = 0;

    // The folder holding "Data", "Music" and "Sounds"; "Custom Levels" lies beside it.
    virtual std::string getResourcesPath() const = 0;
};

class GameMenuServices {
public:
    virtual ~GameMenuServices() = default;

    // Scenes and fields.
    virtual void goToMenu(const std::string& sceneName) = 0;
    virtual void reloadCurrentMenu() = 0;
    virtual void fixPaperEdges() = 0;
    virtual void setNameField(ZTEngineSprite* field) = 0;                 // null: none
    virtual void setInputField(ZTEngineSprite* field, int32_t width) = 0;  // null, 0: none
    virtual void setKeysHeldFlag() = 0;          // the keys that opened an in-game menu do not act
    virtual void setGameRotation(double degrees) = 0;
    virtual void render() = 0;
    virtual bool getMuteMusicInMenusFlag() const = 0;
    virtual void setMenuKeyFromBinding() = 0;
    virtual std::string getKeyName(int32_t code) const = 0;  // display text of a virtual key code

    // Bestiary and lists.
    virtual void unlockBestiary(int32_t pages) = 0;  // raises, never lowers
    virtual void setUpGameList() = 0;
    virtual void scrollToLastSaveSlot() = 0;         // the game's last slot into the list's view

    // Highscores and rankings.
    virtual int32_t registerHighscore(int32_t score, const std::string& level) = 0;  // highscore id, 0: no place
    virtual void update2PlayerOverlay(const std::string& name1, const std::string& name2,
                                      const std::string& address2, int32_t highscoreId) = 0;
    virtual int32_t rankNetTime(int32_t seconds) = 0;

    // Two-player matches.
    virtual int32_t getPlayer1Wins() const = 0;
    virtual void setPlayer1Wins(int32_t wins) = 0;
    virtual int32_t getPlayer2Wins() const = 0;
    virtual void setPlayer2Wins(int32_t wins) = 0;
    virtual int32_t getMatchMinutes() const = 0;
    virtual void setUpNetworkAftermath() = 0;
    virtual void setUpNetworkPause() = 0;
};
