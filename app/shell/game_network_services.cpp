// The program's network services and the application's view of a GameNetworkSession.
#include "app/shell/game_network_services.h"

#include <optional>
#include <string>
#include <utility>

#include "app/shell/game_application.h"
#include "app/shell/scene_delegate.h"
#include "net/game_network_session.h"
#include "net/net_transport.h"
#include "net/tracker_settings.h"
#include "platform/preferences.h"

namespace {

// Hands every report to whatever scene delegate is current when it is made.
class SceneReports final : public NetSessionDelegate {
public:
    // The application pointer is borrowed and may be null, in which case current() finds no
    // delegate and each report is dropped.
    explicit SceneReports(GameApplication* app) : app_(app) {}

    // Unlike the other reports this one has an answer, which goes back to the session unchanged.
    // With no current delegate the packet is dropped and the answer is a null PacketBytes, so the
    // session must accept null as a reply.
    PacketBytes handlePacket(const PacketBytes& packet) override {
        SceneDelegate* d = current();
        return d ? d->handlePacket(packet) : nullptr;
    }
    void handleConnect(bool incoming) override {
        if (SceneDelegate* d = current()) d->handleConnect(incoming);
    }
    // The session supplies only the reason; the delegate's second argument is fixed at false for
    // every disconnect reported from here.
    void handleDisconnect(const Text& reason) override {
        if (SceneDelegate* d = current()) d->handleDisconnect(reason, false);
    }
    void handleOnline() override {
        if (SceneDelegate* d = current()) d->handleOnline();
    }
    void handleOffline() override {
        if (SceneDelegate* d = current()) d->handleOffline();
    }
    void handleResults() override {
        if (SceneDelegate* d = current()) d->handleResults();
    }
    void handleMessage() override {
        if (SceneDelegate* d = current()) d->handleMessage();
    }
    void handleProbe(uint32_t natKind) override {
        if (SceneDelegate* d = current()) d->handleProbe(natKind);
    }
    void handleInvite(const NetworkAddress& from, const Text& name, const Text& location) override {
        if (SceneDelegate* d = current()) d->handleInvite(from, name, location);
    }
    void handleCancel(const NetworkAddress& from, const Text& name, const Text& location) override {
        if (SceneDelegate* d = current()) d->handleCancel(from, name, location);
    }
    void handleRefuse(const NetworkAddress& from, const Text& reason) override {
        if (SceneDelegate* d = current()) d->handleRefuse(from, reason);
    }
    void handlePing(uint32_t roundTripMs, const std::string& host, const NetworkAddress& address) override {
        if (SceneDelegate* d = current()) d->handlePing(roundTripMs, host, address);
    }

private:
    // Looked up afresh for each report and not stored, so after the application changes its
    // delegate the next report goes to the new scene, and none goes to a scene already left. The
    // callers test the result because there can be no delegate at all.
    SceneDelegate* current() const { return app_ ? app_->getCurrentDelegate() : nullptr; }
    GameApplication* app_;
};

// Adapts a GameNetworkSession to the interface the application works with. Calls go straight
// through to the session, and the only logic added here is the delegate hookup in setAppDelegate,
// without which the session has no route from this class to the scenes.
class AppSession final : public AppNetworkSession {
public:
    explicit AppSession(const GameNetworkSessionSettings& settings) : session_(GameNetworkSession::create(settings)) {}

    // NetworkSession
    bool isHosting() const override { return session_->isHosting(); }
    bool isConnected() const override { return session_->isConnected(); }
    bool isRecving() const override { return session_->isRecving(); }
    uint32_t getTimestamp() const override { return session_->getTimestamp(); }
    uint32_t getLinkLatency() const override { return session_->getLinkLatency(); }
    uint32_t getMillsecondsSinceLastRecv() const override { return session_->getMillsecondsSinceLastRecv(); }
    // The vector is split into pointer and length for the session. An empty packet arrives there
    // with length 0 and a pointer that must not be read.
    bool send(const std::vector<uint8_t>& packet, bool reliable) override {
        return session_->send(packet.data(), packet.size(), reliable);
    }
    void setDisconnectReason(int32_t reason) override { session_->setDisconnectReason(reason); }
    void onDisconnect(const std::optional<std::string>& reason) override { session_->onDisconnect(reason); }
    std::string getPlayerName() const override { return session_->getPlayerName(); }
    std::optional<std::string> getOpponentName() const override { return session_->getOpponentName(); }
    std::optional<std::string> getOpponentAddress() const override { return session_->getOpponentAddress(); }
    bool lock() override { return session_->lock(); }
    void setOpponentName(const std::optional<std::string>& name) override { session_->setOpponentName(name); }
    bool refuse(const NetworkAddress& address, const std::string& reason) override {
        return session_->refuse(address, reason);
    }

    // AppNetworkSession
    void setAppDelegate(GameApplication* app) override {
        // The reports outlive this view when a handler stops networking inside a session call.
        auto reports = std::make_shared<SceneReports>(app);
        // The session stores this function, and the captured shared pointer keeps the reports
        // object alive as long as the function is. The raw pointer it returns is therefore good
        // only while the session holds the function; capturing a plain pointer would leave it
        // dangling once setAppDelegate returns.
        session_->setDelegateSource([reports] { return reports.get(); });
    }
    void setPlayerName(const std::string& name) override { session_->setPlayerName(name); }
    bool host() override { return session_->host(); }
    bool isOnline() const override { return session_->isOnline(); }
    void recv() override { session_->recv(); }
    void setIdleSince(uint32_t localSeconds) override { session_->setIdleSince(localSeconds); }
    bool advertise() override { return session_->advertise(); }
    // The lobby is the session object itself seen through another interface. The caller gets a
    // borrowed pointer and must not delete it or keep it beyond the session's life.
    NetworkLobby* getLobby() override { return session_.get(); }

private:
    // Shared, so a holder of another reference can keep the session alive after this view is
    // destroyed.
    std::shared_ptr<GameNetworkSession> session_;
};

}  // namespace

// Applies the two preferences to settings that lie outside this object, so it has to run before
// the tracker or the transport is used for the values to count from the start. The preferences are
// read only here; a later change to them has no effect on this object.
GameNetworkServices::GameNetworkServices(const platform::Preferences& preferences, GameNetworkSessionSettings sessions)
    : sessions_(std::move(sessions)) {
    TrackerSettings settings;
    if (auto server = preferences.getString(kTrackerServerPreference); server && !server->empty())
        settings.server = *server;
    // Set even when the preference is absent or empty, in which case the default server of
    // TrackerSettings is installed.
    TrackerSettings_Set(settings);
    // Router discovery asks the default gateway; the preference names it instead of the kernel.
    if (auto gateway = preferences.getString(kRouterGatewayPreference); gateway && !gateway->empty()) {
        // Read, changed and written back, so that the other transport settings keep their current
        // values.
        NetTransportSettings transport = NetEndpoint_GetSettings();
        transport.gateway = *gateway;
        NetEndpoint_SetSettings(transport);
    }
}

bool GameNetworkServices::isNetworkAvailable() { return NetEndpoint_IsNetworkAvailable(kNetworkTcpIp); }

// Each call makes a separate session from the same stored settings and hands its ownership to the
// caller. It reports to no scene until setAppDelegate is called on it.
std::unique_ptr<AppNetworkSession> GameNetworkServices::createSession() { return std::make_unique<AppSession>(sessions_); }
