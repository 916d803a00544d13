#pragma once
// The networking the program runs: TCP/IP availability from the transport, and network sessions
// that are GameNetworkSessions reporting to the application's current scene delegate. The
// preference "Tracker Server" names the tracker every client of the program uses; "Router
// Gateway" ("none" or a dotted address) the router that discovery asks, in place of the
// kernel's default gateway.
#include <memory>

#include "app/shell/app_network.h"
#include "net/game_network_session.h"

namespace platform {
class Preferences;
}

constexpr const char* kRouterGatewayPreference = "Router Gateway";

class GameNetworkServices final : public NetworkServices {
public:
    // `sessions`: what every session made here is made with.
    explicit GameNetworkServices(const platform::Preferences& preferences, GameNetworkSessionSettings sessions = {});
    bool isNetworkAvailable() override;
    std::unique_ptr<AppNetworkSession> createSession() override;

private:
    GameNetworkSessionSettings sessions_;
};
