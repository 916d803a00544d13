#pragma once
// The menu screens that build on the menu controller's core: the saved-game and custom-level
// lists, the highscore screens with the tracker client, the network lobby and set-up screens,
// and the buttons that start games, act in in-game menus and on the network screens (with
// Return and Enter). The controller calls them at fixed points of its scene changes, ticks and
// click dispatch; each is optional, and a missing one makes its calls do nothing.
#include <cstdint>
#include <string>

#include "app/shell/scene_delegate.h"

class TrackerVersionClient;
class ZTEngineSprite;

// One level of the custom-level list: the "Custom Levels" folder it was found in and its path
// below that folder (which also keys its best time).
struct CustomLevelEntry {
    std::string folder;
    std::string file;
    std::string name, creator, description;  // the description cut for its row
    int32_t questStatus = 0;                 // 0 no quest, 1 not yet done, 2 done (a best time is stored)
    int32_t bestTime = 0;                    // seconds, with status 2
};

// Saved-game and custom-level lists.
class MenuListScreens {
public:
    virtual ~MenuListScreens() = default;
    virtual void setUpGameList() = 0;         // on "PlayMenu1P", and over play on "SaveMenu"
    virtual void setUpCustomLevelList() = 0;  // on "PlayCustomMenu"
    virtual void scrollToLastSaveSlot() = 0;  // the game's last slot into view, at a save station

    // What the last set-up read, for the buttons acting on the rows.
    virtual int32_t getNumberOfSavedGames() const = 0;        // highest slot with a file; 0 for none
    virtual int32_t getSavedGamePercent(int32_t slot) const = 0;  // 0: empty or unusable
    virtual int32_t getCustomLevels() const = 0;
    virtual const CustomLevelEntry* getCustomLevel(int32_t index) const = 0;  // none beyond the list
    virtual int32_t getCustomListOffset() const = 0;
    virtual void setCustomListOffset(int32_t offset) = 0;      // 0 or more
};

// Local and network highscores and best times.
class MenuHighscoreScreens {
public:
    virtual ~MenuHighscoreScreens() = default;
    virtual void setUpHighscores() = 0;           // on the three highscore scenes
    virtual void getNetworkHighscores() = 0;      // may leave the menu on "NetTimeout"
    virtual void getNetworkTimes() = 0;           // likewise
    virtual void clearHighscores() = 0;
    virtual void loadHighscores() = 0;            // with the preferences
    virtual void saveHighscores() = 0;
    virtual void prefetchNetworkHighscores() = 0; // every menu tick; decides itself whether to search
    virtual TrackerVersionClient* getVesker() = 0; // the tracker client, opened on demand; none when it cannot
    virtual void releaseVesker() = 0;
};

// The network lobby, invitations and the two-player set-up over the network.
class MenuNetworkScreens {
public:
    virtual ~MenuNetworkScreens() = default;

    // Scene changes.
    virtual void forgetLobbySprites() = 0;          // a scene other than a lobby is shown
    virtual void resetReadyStates() = 0;            // both sides not ready, before every scene
    virtual void setUpNetworkLobby() = 0;           // on either lobby scene
    virtual void setUpNetworkSetup() = 0;           // on "KVRNetSetup"
    virtual bool getPlayerIsReady() const = 0;
    virtual void setPlayerIsReady(bool ready) = 0;  // refreshes the ready buttons

    // Menu ticks.
    virtual bool handleSetupAndMatch() = 0;  // the set-up screen and match start; true ends the tick
    virtual void watchInvitation() = 0;      // on "KVRInvited" and "KVRInviting"

    // Clicks and Escape.
    virtual bool clickLobbyRow(ZTEngineSprite& clicked) = 0;  // true: a lobby row took the click
    virtual void cancelInvitation() = 0;                      // the held address, then cleared
    virtual void refuseInvitation(const std::string& reason) = 0;

    // Network events while the menus are current.
    virtual PacketBytes handlePacket(const PacketBytes& packet) = 0;
    virtual void handleConnect(bool incoming) = 0;
    virtual bool handleDisconnect(const OptionalText& reason, bool flag) = 0;
    virtual void handleOnline() = 0;
    virtual void handleOffline() = 0;
    virtual void handleResults() = 0;
    virtual void handleMessage() = 0;
    virtual void handleProbe(uint32_t verdict) = 0;
    virtual void handleInvite(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) = 0;
    virtual void handleCancel(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) = 0;
    virtual void handleRefuse(const NetworkAddress& from, const OptionalText& reason) = 0;
    virtual void handlePing(uint32_t roundTripMs, const std::string& host, const NetworkAddress& address) = 0;
};

// Buttons that start games, the in-game menus' and the network screens' buttons, the
// two-player set-up selectors, and Return / Enter.
class MenuGameActions {
public:
    virtual ~MenuGameActions() = default;
    // One click, after the controller's own captions: `caption` and `copy` were taken when the
    // click arrived (the scene may have changed since); `clicked` is the sprite in its list.
    // True when an action ran.
    virtual bool dispatchCaption(const std::string& caption, ZTEngineSprite& clicked,
                                 const ZTEngineSprite& copy) = 0;
    virtual void clickEnter() = 0;
};

struct MenuExtensions {
    MenuListScreens* lists = nullptr;
    MenuHighscoreScreens* highscores = nullptr;
    MenuNetworkScreens* network = nullptr;
    MenuGameActions* gameActions = nullptr;
};
