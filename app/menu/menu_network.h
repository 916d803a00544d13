#pragma once
// MenuNetwork: the menus' side of Internet play before and between matches. The lobby lists the
// players the tracker knows and its chat; invitations go out and come in, one at a time; the
// set-up screen carries the level, length and mode both players agree on and their ready
// states; the match-start handshake starts the same game on both machines. It also takes every
// network event delivered while the menus are current, including the packets of play that
// arrive under an in-game menu, and keeps the chat of the set-up, pause and aftermath screens.
//
// Which side is which: the host of the peer session is player 1, the side that joined player 2.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/menu/menu_extensions.h"
#include "app/menu/menu_services.h"
#include "net/net_address.h"
#include "net/network_lobby.h"
#include "net/network_packet.h"

class MenuDelegate;
class NetworkSession;

class MenuNetwork final : public MenuNetworkScreens {
public:
    using SpriteRef = ZTEngine::SpriteRef;
    static constexpr int32_t kMaxLobbyRows = 14;
    static constexpr int32_t kLobbyChatLines = 10;
    static constexpr int32_t kPauseChatLines = 4;
    static constexpr const char* kOwnVersion = "1.O.1";  // what the host records of this game carry
    static constexpr const char* kLitBar = "\xC2\xB6";     // font character 166: one lit bar of a ping
    static constexpr const char* kBlankBar = "\xC2\xA0";   // font character 202: an unlit bar

    explicit MenuNetwork(MenuDelegate& menu);
    ~MenuNetwork() override;
    MenuNetwork(const MenuNetwork&) = delete;
    MenuNetwork& operator=(const MenuNetwork&) = delete;

    // ---- MenuNetworkScreens ----
    void forgetLobbySprites() override;
    void resetReadyStates() override;
    void setUpNetworkLobby() override;
    void setUpNetworkSetup() override;
    bool getPlayerIsReady() const override { return playerIsReady_; }
    void setPlayerIsReady(bool ready) override;
    bool handleSetupAndMatch() override;
    void watchInvitation() override;
    bool clickLobbyRow(ZTEngineSprite& clicked) override;
    void cancelInvitation() override;
    void refuseInvitation(const std::string& reason) override;
    PacketBytes handlePacket(const PacketBytes& packet) override;
    void handleConnect(bool hosting) override;
    bool handleDisconnect(const OptionalText& reason, bool flag) override;
    void handleOnline() override;
    void handleOffline() override;
    void handleResults() override;
    void handleMessage() override;
    void handleProbe(uint32_t verdict) override;
    void handleInvite(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) override;
    void handleCancel(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) override;
    void handleRefuse(const NetworkAddress& from, const OptionalText& reason) override;
    void handlePing(uint32_t roundTripMs, const std::string& host, const NetworkAddress& address) override;

    // ---- Screens the gameplay controller shows over play ----
    void setUpNetworkPause();      // after it loaded "KVRPauseMenu"
    void setUpNetworkAftermath();  // after it loaded "KVRAftermathComp" or "KVRAftermathCoop"

    // ---- What the network screens' buttons do ----
    void resetNetworkLobby();                 // the rows and chat lines of the lobby scene just loaded
    void switchLobbyLayout(bool expanded);    // "Expand Chat" / "Collapse Chat"
    void scrollPlayers(int32_t step);         // +1 down, -1 up
    bool clickPlayer(int32_t index);          // invites result `index`; always false
    void toggleIgnoreInvitations();
    void acceptInvitation();                  // joins the inviter
    void sendUserEvent(int32_t kind);         // no text, the network timestamp, reliably
    bool sendReady();                         // "Ready! ": false (and "Hit") for a locked level
    bool sendMatch();                         // "Play! ": false (and "Hit") for a locked level
    void sendChatMessage();                   // the chat input's line to the other player
    void showChatMessage(const std::string& text, const std::string& sender);
    void setPeerIsReady(bool ready);

    // ---- State, for the buttons and tests ----
    bool getPeerIsReady() const { return peerIsReady_; }
    const NetworkAddress& getInviteAddress() const { return inviteAddress_; }
    bool isInvitationPending() const;
    const std::optional<std::string>& getP1Name() const { return p1Name_; }
    const std::optional<std::string>& getP2Name() const { return p2Name_; }
    const std::string& getMyLocation() const { return myLocation_; }
    int32_t getLobbyPlayerOffset() const { return lobbyPlayerOffset_; }
    void setLobbyPlayerOffset(int32_t offset) { lobbyPlayerOffset_ = offset < 0 ? 0 : offset; }
    int32_t getLobbyPlayerCount() const { return lobbyPlayerCount_; }
    bool getTrackerDown() const { return trackerDown_; }
    // Why the lobby cannot reach anyone (the tracker of the settings cannot be reached, no
    // session), shown on its status line.
    std::optional<std::string> networkUnavailable() const;
    int32_t getCurrentUserAttentionRequest() const { return currentUserAttentionRequest_; }
    bool getHandleMatchGame() const { return handleMatchGame_; }
    uint32_t getMatchSeed() const { return matchSeed_; }
    const std::string& getPauseChatSender(int32_t i) const { return pauseChatSenders_.at(static_cast<size_t>(i)); }
    const std::string& getPauseChatString(int32_t i) const { return pauseChatStrings_.at(static_cast<size_t>(i)); }

    // The ping indicator and the idle text of a lobby row.
    static std::string pingIndicator(int32_t pingMs, bool inGame);
    static std::string idleText(uint32_t idleSeconds);
    static bool isTwoPlayerLevel(const std::string& name);

private:
    MenuAppServices* app() const;
    MenuGameServices* game() const;
    NetworkSession* session() const;
    NetworkLobby* lobby() const;
    bool gameRunning() const;
    void playSound(const std::string& name) const;
    void send(const std::optional<NetworkPacket>& packet);
    ZTEngineSprite* tagged(int32_t tag) const;   // in the in-game menu while a game runs
    ZTEngineSprite* named(const std::string& name) const;
    bool onLobbyScreen() const;
    ZTEngineSprite* readyButton() const;
    void showReadyState(bool ready, const char* readyStatus, const char* setupCaption, const char* pauseCaption);
    void renderIfInactive();
    void requestAttention();
    void clearInvitation();
    void joinAddress(const NetworkAddress& address);
    void findPauseChatLines();
    void showPauseChat();
    void runMatchStart();
    void readHello(const NetworkPacket& packet);
    void readSetup(const NetworkPacket& packet);
    void readMatch(const NetworkPacket& packet);
    void readUserEvent(const NetworkPacket& packet);
    PacketBytes passToGame(const PacketBytes& packet);
    std::optional<std::string> opponentName() const;

    MenuDelegate& menu_;

    std::array<SpriteRef, kMaxLobbyRows> lobbyPlayers_{};
    std::array<SpriteRef, kLobbyChatLines> lobbyChatLabels_{}, lobbyChatFields_{};
    int32_t lobbyPlayerCount_ = 0;
    int32_t lobbyPlayerOffset_ = 0;
    int32_t lastPlayerCount_ = 0;
    bool trackerDown_ = false;
    std::optional<LobbyRecord> lastMessage_;

    std::array<SpriteRef, kPauseChatLines> pauseChatLabels_{}, pauseChatFields_{};
    std::array<std::string, kPauseChatLines> pauseChatSenders_{}, pauseChatStrings_{};
    uint32_t pauseChatTimestamp_ = 0;
    SpriteRef resumeField1_, resumeField2_;
    SpriteRef p1NameSprite_, p1LocationSprite_, p2NameSprite_, p2LocationSprite_;

    std::string myLocation_;
    std::optional<std::string> p1Name_, p1Location_, p2Name_, p2Location_;
    NetworkAddress inviteAddress_{};
    bool joiningPlayer_ = false;
    bool invitingPlayer_ = false;
    int32_t currentUserAttentionRequest_ = 0;
    MenuAppServices::TimerId resultsTimer_ = 0;

    bool playerIsReady_ = false, peerIsReady_ = false;
    bool handleSetupGame_ = false, handleMatchGame_ = false, handleStartGame_ = false;
    bool inHandshake_ = false;     // between loading the match and the peer's Started
    bool restartMatch_ = false;    // the host's Match came during the handshake: load that one
    bool lostInHandshake_ = false; // the game showed the lost connection during the handshake
    bool matchVsFlag_ = false;
    int32_t matchDuration_ = 4;
    std::string matchLevelName_;
    uint32_t matchSeed_ = 0;
};
