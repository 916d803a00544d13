#pragma once
// SceneDelegate: what the application object and the network session drive on whatever the player
// currently sees. The menu controller and the gameplay controller implement it; callers never ask
// which one they hold. Every operation is safe to call at any time and never throws: one with
// nothing to do returns at once (handleUpdate and handlePacket return null).
#include <cstdint>
#include <optional>
#include <string>

#include "net/network_packet.h"

namespace platform {
struct Event;
}
struct NetworkAddress;
class GameApplication;

using OptionalText = std::optional<std::string>;  // a text that may be nil

class SceneDelegate {
public:
    virtual ~SceneDelegate() = default;

    // Set-up.
    virtual void setAppDelegate(GameApplication* app) = 0;  // kept, not owned

    // Timers and input.
    virtual void handle() = 0;                                      // one handling tick
    virtual void render() = 0;                                      // one frame
    virtual void updateKeys() = 0;                                  // after each key poll
    virtual void keyDown(const platform::Event& event) = 0;         // only routed to the menus
    virtual void mouseDown(const platform::Event& event) = 0;
    virtual void mouseUp(const platform::Event* event) = 0;         // null when the menus become current
    virtual void mouseDragged(const platform::Event& event) = 0;
    virtual void handleActiveEvent(bool activated) = 0;
    virtual void goToMenu(const std::string& sceneName) = 0;

    // Network play.
    virtual PacketBytes handleUpdate() = 0;                         // periodic update, or null
    virtual PacketBytes handlePacket(const PacketBytes& packet) = 0;  // reply to the sender, or null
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
