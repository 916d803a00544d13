#pragma once
// NetSessionDelegate: what the game's network session reports to whatever the player currently
// sees. The application hands each report on to its current scene delegate; tests record them.
// Every handler runs on the main thread, from the session's receive pass, its sends, joins and
// the tracker client's events.
#include <cstdint>
#include <optional>
#include <string>

#include "net/network_packet.h"

struct NetworkAddress;

class NetSessionDelegate {
public:
    using Text = std::optional<std::string>;  // a text that may be nil

    virtual ~NetSessionDelegate() = default;

    virtual PacketBytes handlePacket(const PacketBytes& packet) = 0;  // reply to the sender, or null
    virtual void handleConnect(bool incoming) = 0;  // true: a player joined this host
    virtual void handleDisconnect(const Text& reason) = 0;
    virtual void handleOnline() = 0;
    virtual void handleOffline() = 0;
    virtual void handleResults() = 0;
    virtual void handleMessage() = 0;
    virtual void handleProbe(uint32_t natKind) = 0;
    virtual void handleInvite(const NetworkAddress& from, const Text& name, const Text& location) = 0;
    virtual void handleCancel(const NetworkAddress& from, const Text& name, const Text& location) = 0;
    virtual void handleRefuse(const NetworkAddress& from, const Text& reason) = 0;
    virtual void handlePing(uint32_t roundTripMs, const std::string& host, const NetworkAddress& address) = 0;
};
