#pragma once
// The networking the application object starts and drives: the game's network session and
// the tracker client's version query. The networking subsystem implements them; until it
// does, the program runs with no network (NoNetworkServices).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/network_session.h"
#include "net/network_lobby.h"

class GameApplication;

// A tracker record: entries in the order they arrived.
struct TrackerRecord {
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string* find(const std::string& key) const;  // null when absent
};

class TrackerVersionClient {
public:
    virtual ~TrackerVersionClient() = default;
    virtual void requestVersion(const std::string& product) = 0;  // starts (or restarts) the query
    // One idle step of the client, then the record as it stands: before the answer at most
    // "$PRODUCT"; afterwards also "$VERSION" and, when the tracker has them, the links.
    virtual TrackerRecord getVersionResult(const std::string& product) = 0;
};

// The session as the application object drives it; released by destroying it.
class AppNetworkSession : public NetworkSession {
public:
    virtual void setAppDelegate(GameApplication* app) = 0;  // asked for the current delegate at every event
    virtual void setPlayerName(const std::string& name) = 0;
    virtual bool host() = 0;           // false: networking cannot run
    virtual bool isOnline() const = 0;  // the tracker client reports online
    virtual void recv() = 0;           // one receive pass, delivering to the current delegate
    virtual void setIdleSince(uint32_t localSeconds) = 0;  // 0: not idle
    virtual bool advertise() = 0;
    // The same session's lobby side (tracker list, chat, invitations); none when it has none.
    virtual NetworkLobby* getLobby() { return nullptr; }
};

class NetworkServices {
public:
    virtual ~NetworkServices() = default;
    virtual bool isNetworkAvailable() = 0;  // TCP/IP can be used now
    virtual std::unique_ptr<AppNetworkSession> createSession() = 0;  // none when it cannot be made
};

// No networking subsystem: the network is never available and no session can be made.
class NoNetworkServices final : public NetworkServices {
public:
    bool isNetworkAvailable() override { return false; }
    std::unique_ptr<AppNetworkSession> createSession() override { return nullptr; }
};
