#pragma once
// NetworkLobby: what the menus ask of the network session outside a match: the tracker's list
// of players and what each record says, the lobby chat, invitations and joins, the NAT advice
// and the pings, and the own host record. The network session implements it beside
// NetworkSession (the state of the peer session, sending, locking, disconnect reasons); the
// application object hands both out for the one session it holds, and neither while
// networking is off. Everything runs on the main thread; answers never throw.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/net_address.h"

// A tracker record as the lobby holds it (a search result or a stored chat message): a copy of
// its entries in the order they arrived. The menus only hand it back to the session's getters;
// two records are the same record when their entries are.
struct LobbyRecord {
    std::vector<std::pair<std::string, std::string>> entries;

    bool empty() const { return entries.empty(); }
    bool operator==(const LobbyRecord& other) const = default;
};

class NetworkLobby {
public:
    virtual ~NetworkLobby() = default;

    // The current search's result set (the players the tracker lists).
    virtual int32_t countResults() = 0;  // 0 without a tracker client or a result set
    virtual std::optional<LobbyRecord> getResultByIndex(int32_t index) = 0;  // from 0; none without a set or beyond it
    // True when the record's address or its opponent address is this side's public address.
    virtual bool isMyResult(const LobbyRecord& result) = 0;
    // The address the tracker gives others as this side's, the sender of what it relays from
    // here; false while the tracker has not told it.
    virtual bool getOwnPublicAddress(NetworkAddress& address) {
        (void)address;
        return false;
    }
    virtual std::optional<std::string> getNameFromResult(const LobbyRecord& result) = 0;      // none when absent
    virtual std::optional<std::string> getOpponentFromResult(const LobbyRecord& result) = 0;  // none when absent
    virtual std::optional<std::string> getVersionFromResult(const LobbyRecord& result) = 0;   // none when absent
    // The part after the last ", ", cut to 20 characters and "..." when longer; "" when absent.
    virtual std::string getLocationFromResult(const LobbyRecord& result) = 0;
    virtual std::string getAddressFromResult(const LobbyRecord& result) = 0;  // the chosen address as text; "" for none
    // The chosen address resolved into `address`; on failure `address` is cleared and the answer is false.
    virtual bool getRawAddressFromResult(const LobbyRecord& result, NetworkAddress& address) = 0;
    virtual bool getIgnoreFlagFromResult(const LobbyRecord& result) = 0;     // the player ignores invitations
    virtual uint32_t getIdleSinceFromResult(const LobbyRecord& result) = 0;  // seconds since 1970; 0 = not idle
    virtual std::optional<std::string> getTimeFromResult(const LobbyRecord& record) = 0;  // "%H:%M" GMT; none when absent
    // The record of the current set whose public or private address is `address`; none once it is no longer listed.
    virtual std::optional<LobbyRecord> isAddressStillListedOnTracker(const NetworkAddress& address) = 0;

    // NAT advice and pings.
    virtual bool isProbeComplete() = 0;                     // the tracker's NAT probe has finished
    virtual bool CouldMyNATCauseMyServerToBeLonely() = 0;   // others may not reach a game hosted here
    virtual bool DoesVeskerThinkJoiningThisHostWillFail(const std::string& host) = 0;  // false when it does not resolve
    virtual bool DoesVeskerThinkJoiningThisAddressWillFail(const NetworkAddress& address) = 0;
    // Round trip in ms of the last answered ping to `host` (cut at its first ':', ',' or blank); 0 when unknown.
    virtual uint32_t getPingForHost(const std::string& host) = 0;

    // The lobby chat: at most 10 stored messages, 0 the newest.
    virtual int32_t countMessages() = 0;
    virtual std::optional<LobbyRecord> getMessageByIndex(int32_t index) = 0;  // none beyond the stored ones
    virtual std::optional<std::string> getLabelFromMessage(const LobbyRecord& message) = 0;  // "name" or "name [place]"
    virtual std::optional<std::string> getFieldFromMessage(const LobbyRecord& message) = 0;  // its text
    virtual std::optional<std::string> getVeskerMOTD() = 0;  // none before the tracker first came online
    // Posts a chat line to the tracker and hands a local copy to the current scene delegate;
    // empty text does nothing. False without a tracker client or when sending failed.
    virtual bool message(const std::string& text, const std::string& from) = 0;

    // Invitations and joins. inviteHash and joinHash use the address the tracker client chooses
    // for the record (its public one, or its private one behind the same public address).
    virtual bool inviteHash(const LobbyRecord& result) = 0;  // false when nothing could be sent
    virtual bool cancel(const NetworkAddress& address) = 0;  // withdraws the invitation sent there
    virtual bool refuse(const NetworkAddress& address, const std::string& reason) = 0;
    virtual bool joinHash(const LobbyRecord& result) = 0;
    // Joins the peer session there; success reports handleConnect(false) to the current scene
    // delegate, failure reports handleDisconnect and answers false.
    virtual bool join(const NetworkAddress& address) = 0;

    // The own host record (each change advertises it again) and the receive pass.
    virtual void setOpponentName(const std::optional<std::string>& name) = 0;  // none: no opponent
    virtual void setIgnoreInvites(bool ignore) = 0;
    virtual bool advertise() = 0;  // false without a peer session or tracker client
    virtual void recv() = 0;       // one receive pass, delivering to the current scene delegate
};
