#pragma once
// GameNetworkSession: the game's one network session. It runs one peer session of at most two
// members (this player and one opponent), the tracker client that lists this player in the
// lobby on the peer session's own endpoint, and a table of round-trip times to other players'
// hosts. Game packets travel as zlib streams in peer-session packets, requests and responses;
// bare PING and PONG datagrams measure the round trips. Every report goes to the delegate the
// delegate source names at that moment (none: the report is dropped).
//
// Threads. Everything runs on the main thread except the peer session's two callbacks, which
// may run on its timer or notifier thread and only change the atomic counters, flags and the
// recorded disconnect reason; the receive pass turns those into reports.
//
// Nesting. host, join, lock and the disposal wait inside the peer session and the tracker
// client, and those waits pump the idle procedures and the event loop. While one of them runs,
// the tracker client's events are held and handed on when it returns, a nested call of any of
// them answers false, and a receive pass does nothing. The session is owned through shared
// pointers and keeps itself alive across its own calls, so a handler may drop the last outside
// reference (stop networking) without pulling the session from under the call that reported.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/lib_hash.h"
#include "net/net_address.h"
#include "net/net_session_delegate.h"
#include "net/network_lobby.h"
#include "net/tracker_client.h"
#include "net/network_packet.h"
#include "net/peer_session.h"

// One host of the ping table, stored under the host's address text without its port.
struct PingEntry {
    NetworkAddress address;  // where the PINGs go, port included
    uint32_t ticks;          // 1/60 s: the last PING sent or the last PONG received
    uint32_t roundTrip;      // ms; 0 = not answered yet
    int32_t unanswered;      // PINGs sent without an answer
};
static_assert(sizeof(PingEntry) == 272);

struct GameNetworkSessionSettings {
    std::string logFolder;  // disconnect logs; empty: $TMPDIR, else /tmp
    uint16_t peerPort = 0;  // the local port of a new peer session; 0: NT_SessionSettings::defaultPort,
                            // and the system chooses when that is 0 too
};

// Disconnect reasons of the game's own (the peer session's tolerance reasons are 0 to 5, the
// library's and the peer session's error codes negative).
enum : int32_t {
    kDisconnectNone = -1,
    kDisconnectLeft = -2,
    kDisconnectQuit = -3,
    kDisconnectNatConflict = -4,
    kDisconnectLowBandwidth = -7,
    kDisconnectUnexpectedPacket = -8,
};

class GameNetworkSession : public NetworkLobby, public std::enable_shared_from_this<GameNetworkSession> {
public:
    using Text = std::optional<std::string>;
    using DelegateSource = std::function<NetSessionDelegate*()>;

    static constexpr uint32_t kPingTableLimit = 256;
    static constexpr int kChatSlots = 10;

    static std::shared_ptr<GameNetworkSession> create(GameNetworkSessionSettings settings = {});
    ~GameNetworkSession() override;  // disposal
    GameNetworkSession(const GameNetworkSession&) = delete;
    GameNetworkSession& operator=(const GameNetworkSession&) = delete;

    void setDelegateSource(DelegateSource source) { delegateSource_ = std::move(source); }

    // ---- Hosting and joining; true on success
    bool host();
    bool join(const NetworkAddress& address) override;
    bool joinHost(const char* hostText);
    bool joinHash(HashPrivate* result);
    bool joinHash(const LobbyRecord& result) override;
    bool lock();

    // ---- Sending and receiving
    bool send(const PacketBytes& packet, bool reliable);
    bool send(const uint8_t* bytes, size_t length, bool reliable);
    void recv() override;

    // ---- Queries
    bool isConnected() const;
    bool isHosting() const;
    bool isRecving() const { return session_ != nullptr && receiving_; }
    uint32_t getTimestamp() const;
    uint32_t getMillsecondsSinceLastRecv() const;
    uint32_t getLinkLatency() const;
    void setPlayerName(const std::string& name);
    std::string getPlayerName() const { return playerName_; }
    void setOpponentName(const Text& name) override;
    Text getOpponentName() const;
    Text getOpponentAddress() const;
    int32_t getMyMemberID() const { return myMemberID_; }
    NT_Session getPeerSession() const { return session_; }
    TrackerClient* getTracker() const { return veskerRef_; }
    const NetworkAddress& myAddressForTest() const { return myAddress_; }

    // ---- Pings
    bool ping(const NetworkAddress& address);
    bool pingHost(const char* hostText);
    uint32_t getPingForHost(const std::string& host) override;
    uint32_t pingFor(const std::string& host) const;
    uint32_t getPingTime(const NetworkAddress* address) const;
    // Adds a host as search results do: its address text read as numbers, the key without the port.
    void addPingHost(const std::string& addressText);
    size_t countPingEntries() const { return pingTable_.size(); }
    const PingEntry* findPingEntry(const std::string& key) const;

    // ---- Events, disconnect reasons and the log
    void setDisconnectReason(int32_t code);
    int32_t getDisconnectReason() const { return disconnectReason_; }
    void onDisconnect(const Text& text);
    // The text shown for a reason and whether a log goes with it; nil for a code without text.
    static Text reasonText(int32_t code, int32_t myMemberID);
    static bool reasonWritesLog(int32_t code);
    std::string logFolder() const;

    // ---- Presence and lobby
    bool advertise() override;
    void setIgnoreInvites(bool ignore) override;
    void setIdleSince(uint32_t localSeconds);
    bool isOnline() const;
    Text getVeskerMOTD() override { return motd_; }

    bool search();
    int32_t countResults() override;
    HashPrivate* resultAt(uint32_t index) const;  // the tracker client's record, null when none
    std::optional<LobbyRecord> getResultByIndex(int32_t index) override;
    Text getNameFromResult(HashPrivate* record) const;
    Text getVersionFromResult(HashPrivate* record) const;
    Text getOpponentFromResult(HashPrivate* record) const;
    std::string getLocationFromResult(HashPrivate* record) const;
    Text getTimeFromResult(HashPrivate* record) const;
    uint32_t getIdleSinceFromResult(HashPrivate* record) const;
    bool getIgnoreFlagFromResult(HashPrivate* record) const;
    bool getRawAddressFromResult(HashPrivate* record, NetworkAddress* address) const;
    std::string getAddressFromResult(HashPrivate* record) const;
    bool isMyResult(HashPrivate* record) const;
    HashPrivate* findListedRecord(const NetworkAddress& address) const;
    Text getNameFromResult(const LobbyRecord& result) override;
    Text getOpponentFromResult(const LobbyRecord& result) override;
    Text getVersionFromResult(const LobbyRecord& result) override;
    std::string getLocationFromResult(const LobbyRecord& result) override;
    std::string getAddressFromResult(const LobbyRecord& result) override;
    bool getRawAddressFromResult(const LobbyRecord& result, NetworkAddress& address) override;
    bool getIgnoreFlagFromResult(const LobbyRecord& result) override;
    uint32_t getIdleSinceFromResult(const LobbyRecord& result) override;
    Text getTimeFromResult(const LobbyRecord& record) override;
    bool isMyResult(const LobbyRecord& result) override;
    bool getOwnPublicAddress(NetworkAddress& address) override;
    std::optional<LobbyRecord> isAddressStillListedOnTracker(const NetworkAddress& address) override;
    uint32_t getOldSearch() const { return oldSearch_; }
    uint32_t getNewSearch() const { return newSearch_; }

    bool message(const std::string& text, const std::string& sender) override;
    int32_t countMessages() override;
    HashPrivate* messageAt(int index) const;  // 0 the newest; null when none
    std::optional<LobbyRecord> getMessageByIndex(int32_t index) override;
    Text getLabelFromMessage(HashPrivate* record) const;
    Text getFieldFromMessage(HashPrivate* record) const;
    Text getLabelFromMessage(const LobbyRecord& message) override;
    Text getFieldFromMessage(const LobbyRecord& message) override;

    bool invite(const NetworkAddress& address);
    bool inviteHost(const char* hostText);
    bool inviteHash(HashPrivate* result);
    bool inviteHash(const LobbyRecord& result) override;
    bool cancel(const NetworkAddress& address) override;
    bool refuse(const NetworkAddress& address, const std::string& reason) override;

    bool isProbeComplete() override { return probeComplete_; }
    bool CouldMyNATCauseMyServerToBeLonely() override;
    bool DoesVeskerThinkJoiningThisAddressWillFail(const NetworkAddress& address) override;
    bool DoesVeskerNeedToHelpMeJoinThisAddress(const NetworkAddress& address);
    bool DoesVeskerThinkJoiningThisHostWillFail(const std::string& host) override;
    bool DoesVeskerNeedToHelpMeJoinThisHost(const std::string& host);

    // Tracker events as the client reports them (held while a waiting call runs).
    void onTrackerEvent(uint32_t id, uint32_t event);
    void onVesker(bool online);
    bool onResults(uint32_t id);
    void onMessage(HashPrivate* record);
    void onInvite(HashPrivate* record);
    void onCancel(HashPrivate* record);
    void onInviteOrCancel(HashPrivate* record, bool invite);
    void onRefuse(HashPrivate* record);
    void onProbe();

private:
    explicit GameNetworkSession(GameNetworkSessionSettings settings);

    // Peer-session callbacks and their handlers (any thread).
    static void eventProc(NT_Session session, void* user, uint16_t event, uint16_t member);
    static void toleranceProc(NT_Session session, void* user, uint16_t reason, uint16_t percent, uint16_t member,
                              bool* dropSelf, bool* dropMember);
    static void trackerProc(TrackerClient* client, void* user, uint32_t id, uint32_t event);
    void onMemberID(uint16_t member, bool hosting);
    void onConnection();
    void onMemberLeft(uint16_t member);

    // A waiting call: refuses nesting, holds the tracker's events, keeps the session alive.
    class Busy;
    void releaseHeldEvents();

    NetSessionDelegate* currentDelegate() const { return delegateSource_ ? delegateSource_() : nullptr; }
    bool startLibrary();
    void sendLeaving(int32_t kind);
    void clearConnectionState();
    bool commonSuccessSteps();
    bool sendCompressed(const uint8_t* bytes, size_t length, bool reliable);
    void writeDisconnectLog(const std::string& text);
    void dispatchTrackerEvent(uint32_t id, uint32_t event);
    void repingSweep();
    void handleRaw(const NetworkAddress& from, uint8_t* bytes, uint16_t length);
    bool lobbyReady() const { return session_ != nullptr && veskerRef_ != nullptr; }
    NetworkAddress endpointLocalAddress() const;
    uint32_t joinAdvice(const NetworkAddress& address) const;
    bool sendTrackerMessage(const NetworkAddress* target, HashPrivate* record);

    GameNetworkSessionSettings settings_;
    DelegateSource delegateSource_;

    NT_Session session_ = nullptr;
    TrackerClient* veskerRef_ = nullptr;
    std::vector<std::pair<std::string, PingEntry>> pingTable_;  // in order of arrival
    uint32_t lastPingTime_ = 0;
    uint64_t recvTimestamp_ = 0;
    uint32_t idleSince_ = 0;
    bool ignoreInvitations_ = false;
    NetworkAddress myAddress_{};
    std::array<HashPrivate*, kChatSlots> messages_{};
    std::string playerName_;
    Text opponentName_;
    Text motd_;
    std::atomic<int32_t> myMemberID_{0};
    std::atomic<int32_t> numPlayers_{0};
    bool receiving_ = false;
    bool wasOffline_ = false;
    bool probeComplete_ = false;
    std::atomic<bool> newConnection_{false};
    std::atomic<bool> hasConnection_{false};
    std::atomic<int32_t> disconnectReason_{kDisconnectNone};
    std::atomic<bool> sendFoundLost_{false};  // a send was told the opponent is gone: the next pass reports it
    bool inRecv_ = false;
    uint32_t oldSearch_ = 0;
    uint32_t newSearch_ = 0;
    std::vector<uint32_t> overtaken_;  // searches a newer one overtook, still running

    int busy_ = 0;
    bool disposing_ = false;
    std::vector<std::pair<uint32_t, uint32_t>> heldEvents_;
};
