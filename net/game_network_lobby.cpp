// The network session's presence on the tracker and the lobby: the host record, searches and
// their double-buffered result sets, chat, invitations, NAT advice and the tracker's events.
//
// Records are parsed from constant text only; every value that comes from a player (names, chat
// lines, reasons) is added as an entry, never spliced into text that is parsed, so no value can
// add keys. Address texts that come from other players are read as numbers, never looked up.
#include <ctime>
#include <memory>
#include <string>

#include "lib/core/lib_clock.h"
#include "net/game_network_session.h"
#include "net/net_datagram.h"
#include "net/net_resolver.h"
#include "net/tracker.h"

namespace {

constexpr const char* kRecordHead = "$KIND='Zarnok'";
constexpr const char* kInviteHead = "$KIND='Zarnok' $INVITE";
constexpr const char* kCancelHead = "$KIND='Zarnok' $CANCEL";
constexpr const char* kSearchQuery =
    "$KIND='Zarnok' $MEMBERID=0 $LOCKED=0 SORT='>$PLAYERS,>$ISIDLE,<$TIME$IDLE,$NAME,$LOCATION'";
constexpr const char* kGameVersion = "1.O.1";
constexpr uint32_t kHostInsertId = 1;
constexpr size_t kLocationKept = 255;
constexpr size_t kLocationShown = 20;
constexpr size_t kOvertakenKept = 8;  // overtaken searches left running at most

struct RecordDeleter {
    void operator()(HashPrivate* t) const { Hash_Dispose(t); }
};
using Record = std::unique_ptr<HashPrivate, RecordDeleter>;

Record parseConstant(const char* text) { return Record(Hash_ParseString(kHashExtended, text)); }

const char* field(HashPrivate* record, const char* key) { return record ? Hash_GetValue(record, key, nullptr) : nullptr; }

GameNetworkSession::Text textField(HashPrivate* record, const char* key) {
    const char* v = field(record, key);
    if (!v) return std::nullopt;
    return std::string(v);
}

GameNetworkSession::Text nonEmpty(const char* v) {
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The part of a place text after its last ", ".
std::string lastPlacePart(const char* text) {
    const std::string s = text ? text : "";
    const size_t at = s.rfind(", ");
    return at == std::string::npos ? s : s.substr(at + 2);
}

// The longest start of `s` of at most `limit` bytes that ends on a character boundary.
std::string cutUtf8(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

std::string addressText(const NetworkAddress& a) {
    char text[kNetAddressTextSize];
    return NetAddr_ToText(&a, text);
}

bool isEmptyRecord(HashPrivate* r) { return !r || Hash_IsEmpty(r); }

}  // namespace

// ---- Presence

bool GameNetworkSession::advertise() {
    if (!lobbyReady()) return false;
    Record r = parseConstant(kRecordHead);
    if (!r) return false;
    const Text opponent = getOpponentName();
    HashPrivate* t = r.get();
    LibErr err = Hash_AppendString(t, "$NAME", playerName_.c_str());
    if (!err) err = Hash_AppendString(t, "$VERSION", kGameVersion);
    if (!err) err = Hash_AppendString(t, "$PLAYERS", opponent ? "2" : "1");
    if (!err) err = Hash_AppendString(t, "$MEMBERID", opponent ? std::to_string(myMemberID_.load()).c_str() : "0");
    if (opponent) {
        if (!err) err = Hash_AppendString(t, "$NAME$OPPONENT", opponent->c_str());
        NT_MemberInfo info{};
        if (!err && NT_SessionGetMemberInfo(session_, uint16_t(1 - myMemberID_), &info))
            err = Hash_AppendString(t, "$ADDRESS$OPPONENT", addressText(info.address).c_str());
    }
    if (!err) err = Hash_AppendString(t, "$ISIDLE", idleSince_ ? "1" : "0");
    if (!err && idleSince_) err = Hash_AppendString(t, "$TIME$IDLE", std::to_string(idleSince_).c_str());
    if (!err && ignoreInvitations_) err = Hash_AppendString(t, "$IGNORING", "1");
    NT_SessionInfo info{};
    const bool locked = NT_SessionGetInfo(session_, &info) && info.locked;
    if (!err) err = Hash_AppendString(t, "$LOCKED", locked ? "1" : "0");
    if (err) return false;
    return Vesker_Insert(veskerRef_, kHostInsertId, kTrackerRecordHost, t) == kLibErrNone;
}

void GameNetworkSession::setIgnoreInvites(bool ignore) {
    ignoreInvitations_ = ignore;
    advertise();
}

void GameNetworkSession::setIdleSince(uint32_t localSeconds) {
    idleSince_ = localSeconds;
    advertise();
}

bool GameNetworkSession::isOnline() const {
    return veskerRef_ && Vesker_GetStatus(veskerRef_, nullptr, nullptr) == kTrackerStatusOnline;
}

// ---- Searching and results

bool GameNetworkSession::search() {
    if (!lobbyReady()) return false;
    // A search overtaken before its set was in still runs, and goes once a newer set is shown:
    // left alone it would keep listening for changes.
    if (newSearch_ && newSearch_ != oldSearch_) {
        if (overtaken_.size() >= kOvertakenKept) {
            Vesker_Cancel(veskerRef_, overtaken_.front());
            overtaken_.erase(overtaken_.begin());
        }
        overtaken_.push_back(newSearch_);
    }
    newSearch_ = 0;
    uint32_t id = 0;
    if (Vesker_NewTransactionId(veskerRef_, &id) != kLibErrNone) return false;
    newSearch_ = id;
    Record query = parseConstant(kSearchQuery);
    if (!query) return false;
    return Vesker_Search(veskerRef_, id, kTrackerRecordHost, kTrackerSearchNotify, query.get()) == kLibErrNone;
}

int32_t GameNetworkSession::countResults() {
    if (!lobbyReady() || !oldSearch_) return 0;
    uint32_t count = 0;
    Vesker_GetSearchProgress(veskerRef_, oldSearch_, nullptr, &count, nullptr);
    return int32_t(count);
}

HashPrivate* GameNetworkSession::resultAt(uint32_t index) const {
    if (!lobbyReady() || !oldSearch_) return nullptr;
    return Vesker_GetSearchResult(veskerRef_, oldSearch_, index);
}

GameNetworkSession::Text GameNetworkSession::getNameFromResult(HashPrivate* r) const { return textField(r, "$NAME"); }
GameNetworkSession::Text GameNetworkSession::getVersionFromResult(HashPrivate* r) const {
    return textField(r, "$VERSION");
}
GameNetworkSession::Text GameNetworkSession::getOpponentFromResult(HashPrivate* r) const {
    return textField(r, "$NAME$OPPONENT");
}

std::string GameNetworkSession::getLocationFromResult(HashPrivate* r) const {
    const char* location = field(r, "$LOCATION");
    if (!location) return "";
    const std::string part = cutUtf8(lastPlacePart(location), kLocationKept);
    if (part.size() <= kLocationShown) return part;
    return cutUtf8(part, kLocationShown) + "...";
}

GameNetworkSession::Text GameNetworkSession::getTimeFromResult(HashPrivate* r) const {
    const char* v = field(r, "$TIME");
    if (!v) return std::nullopt;
    const time_t seconds = static_cast<time_t>(std::strtoull(v, nullptr, 10));
    struct tm parts {};
    if (!gmtime_r(&seconds, &parts)) return std::nullopt;
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &parts);
    return std::string(text);
}

uint32_t GameNetworkSession::getIdleSinceFromResult(HashPrivate* r) const {
    const char* v = field(r, "$TIME$IDLE");
    return v ? uint32_t(std::strtoul(v, nullptr, 10)) : 0;
}

bool GameNetworkSession::getIgnoreFlagFromResult(HashPrivate* r) const { return field(r, "$IGNORING") != nullptr; }

bool GameNetworkSession::getRawAddressFromResult(HashPrivate* r, NetworkAddress* address) const {
    if (!address) return false;
    const char* text = field(r, "$ADDRESS");
    if (text && *text && NetAddr_FromNumericText(text, address) == kLibErrNone) return true;
    NetAddr_Clear(address);
    return false;
}

std::string GameNetworkSession::getAddressFromResult(HashPrivate* r) const {
    if (!veskerRef_ || !r) return "";
    NetworkAddress address;
    NetAddr_Clear(&address);
    if (!Vesker_GetResultAddress(veskerRef_, oldSearch_, r, &address, nullptr) || NetAddr_IsEmpty(&address)) return "";
    return addressText(address);
}

bool GameNetworkSession::getOwnPublicAddress(NetworkAddress& own) {
    NetAddr_Clear(&own);
    if (!lobbyReady()) return false;
    const NetworkAddress local = endpointLocalAddress();
    return Vesker_GetPublicAddress(veskerRef_, &local, &own);
}

bool GameNetworkSession::isMyResult(HashPrivate* r) const {
    if (!veskerRef_ || !r) return false;
    NetworkAddress own;
    NetAddr_Clear(&own);
    Vesker_GetNatKind(veskerRef_, false, &myAddress_, &own);
    const std::string mine = addressText(own);
    if (mine.empty()) return false;
    for (const char* key : {"$ADDRESS", "$ADDRESS$OPPONENT"}) {
        const char* v = field(r, key);
        if (v && mine == v) return true;
    }
    return false;
}

HashPrivate* GameNetworkSession::findListedRecord(const NetworkAddress& address) const {
    if (!veskerRef_ || !oldSearch_) return nullptr;
    const std::string wanted = addressText(address);
    for (uint32_t i = 0;; ++i) {
        HashPrivate* r = Vesker_GetSearchResult(veskerRef_, oldSearch_, i);
        if (isEmptyRecord(r)) return nullptr;
        for (const char* key : {"$ADDRESS", "$PRIVATE"}) {
            const char* v = field(r, key);
            if (v && wanted == v) return r;
        }
    }
}

// ---- Chat

bool GameNetworkSession::message(const std::string& text, const std::string& sender) {
    if (!lobbyReady()) return false;
    if (text.empty()) return true;
    Record r = parseConstant(kRecordHead);
    if (!r || Hash_AppendString(r.get(), "$NAME", sender.c_str()) || Hash_AppendString(r.get(), "$MESSAGE", text.c_str()))
        return false;
    const bool sent = Vesker_SendMessage(veskerRef_, nullptr, r.get()) == kLibErrNone;
    Hash_AppendString(r.get(), "$LOCAL", "1");
    Hash_AppendString(r.get(), "$TIME", std::to_string(Lib_GetLocalSeconds()).c_str());
    onMessage(r.get());
    return sent;
}

int32_t GameNetworkSession::countMessages() {
    int n = 0;
    for (HashPrivate* m : messages_) n += m != nullptr;
    return n;
}

HashPrivate* GameNetworkSession::messageAt(int index) const {
    if (index < 0 || index >= kChatSlots) return nullptr;
    return messages_[size_t(kChatSlots - 1 - index)];
}

// A line without a name shows an empty label; one without a text an empty text.
GameNetworkSession::Text GameNetworkSession::getLabelFromMessage(HashPrivate* r) const {
    if (!r) return std::nullopt;
    const char* name = field(r, "$NAME");
    std::string label = name ? name : "";
    if (const char* location = field(r, "$LOCATION")) label += " [" + lastPlacePart(location) + "]";
    return label;
}

GameNetworkSession::Text GameNetworkSession::getFieldFromMessage(HashPrivate* r) const {
    if (!r) return std::nullopt;
    const char* text = field(r, "$MESSAGE");
    return std::string(text ? text : "");
}

// ---- Invitations

bool GameNetworkSession::sendTrackerMessage(const NetworkAddress* target, HashPrivate* record) {
    return record && lobbyReady() && Vesker_SendMessage(veskerRef_, target, record) == kLibErrNone;
}

bool GameNetworkSession::invite(const NetworkAddress& address) {
    if (!lobbyReady()) return false;
    Record r = parseConstant(kInviteHead);
    if (!r || Hash_AppendString(r.get(), "$NAME", playerName_.c_str())) return false;
    return sendTrackerMessage(&address, r.get());
}

bool GameNetworkSession::inviteHost(const char* hostText) {
    if (!session_ || !hostText || !*hostText) return false;
    NetworkAddress address;
    if (NetAddr_FromText(kNetworkTcpIp, hostText, &address) != kLibErrNone) return false;
    return invite(address);
}

bool GameNetworkSession::inviteHash(HashPrivate* result) {
    if (!lobbyReady() || !result) return false;
    NetworkAddress address;
    NetAddr_Clear(&address);
    if (!Vesker_GetResultAddress(veskerRef_, oldSearch_, result, &address, nullptr) || NetAddr_IsEmpty(&address))
        return false;
    return invite(address);
}

bool GameNetworkSession::cancel(const NetworkAddress& address) {
    if (!lobbyReady()) return false;
    Record r = parseConstant(kCancelHead);
    return sendTrackerMessage(&address, r.get());
}

bool GameNetworkSession::refuse(const NetworkAddress& address, const std::string& reason) {
    if (!lobbyReady()) return false;
    Record r = parseConstant(kRecordHead);
    if (!r || Hash_AppendString(r.get(), "$REFUSE", reason.c_str())) return false;
    return sendTrackerMessage(&address, r.get());
}

// ---- NAT advice

NetworkAddress GameNetworkSession::endpointLocalAddress() const {
    NetworkAddress local;
    NetAddr_Clear(&local);
    if (session_) NetEndpoint_GetBoundAddress(NT_SessionGetEndpoint(session_), &local);
    return local;
}

bool GameNetworkSession::CouldMyNATCauseMyServerToBeLonely() {
    if (!lobbyReady()) return false;
    const NetworkAddress local = endpointLocalAddress();
    const uint32_t kind = Vesker_GetNatKind(veskerRef_, false, &local, nullptr);
    return kind >= kTrackerNatUnknown && kind <= kTrackerNatProtective;
}

uint32_t GameNetworkSession::joinAdvice(const NetworkAddress& address) const {
    if (!lobbyReady()) return 0;
    const NetworkAddress local = endpointLocalAddress();
    return Vesker_GetJoinAdvice(veskerRef_, false, &local, &address);
}

bool GameNetworkSession::DoesVeskerThinkJoiningThisAddressWillFail(const NetworkAddress& address) {
    return joinAdvice(address) == kTrackerJoinFails;
}

bool GameNetworkSession::DoesVeskerNeedToHelpMeJoinThisAddress(const NetworkAddress& address) {
    return joinAdvice(address) != 0;
}

bool GameNetworkSession::DoesVeskerThinkJoiningThisHostWillFail(const std::string& host) {
    NetworkAddress address;
    if (host.empty() || NetAddr_FromText(kNetworkTcpIp, host.c_str(), &address) != kLibErrNone) return false;
    return DoesVeskerThinkJoiningThisAddressWillFail(address);
}

bool GameNetworkSession::DoesVeskerNeedToHelpMeJoinThisHost(const std::string& host) {
    NetworkAddress address;
    if (host.empty() || NetAddr_FromText(kNetworkTcpIp, host.c_str(), &address) != kLibErrNone) return false;
    return DoesVeskerNeedToHelpMeJoinThisAddress(address);
}

// ---- Tracker events

void GameNetworkSession::dispatchTrackerEvent(uint32_t id, uint32_t event) {
    switch (event) {
        case 0: onVesker(false); break;
        case 1: onVesker(true); break;
        case 5: onResults(id); break;
        case 6: search(); break;
        case 7: {
            HashPrivate* m = veskerRef_ ? Vesker_GetMessage(veskerRef_) : nullptr;
            if (isEmptyRecord(m)) break;
            if (field(m, "$MESSAGE")) onMessage(m);
            else if (field(m, "$INVITE")) onInvite(m);
            else if (field(m, "$CANCEL")) onCancel(m);
            else if (field(m, "$REFUSE")) onRefuse(m);
            break;
        }
        case 9: onProbe(); break;
        default: break;
    }
}

void GameNetworkSession::onVesker(bool online) {
    if (online && veskerRef_) {
        // Each login's own text: a restarted or other server says something else.
        char motd[256] = {}, link[256] = {};
        Vesker_GetStatus(veskerRef_, motd, link);
        motd[sizeof motd - 1] = 0;
        motd_ = std::string(motd);
        if (NetSessionDelegate* d = currentDelegate()) d->handleOnline();
        search();
        wasOffline_ = false;
        return;
    }
    if (wasOffline_) return;
    for (HashPrivate*& m : messages_) {
        Hash_Dispose(m);
        m = nullptr;
    }
    if (oldSearch_ && veskerRef_) Vesker_Cancel(veskerRef_, oldSearch_);
    // The searches under way go too: they would go out again after the next login, beside the new one.
    if (newSearch_ && newSearch_ != oldSearch_ && veskerRef_) Vesker_Cancel(veskerRef_, newSearch_);
    for (const uint32_t id : overtaken_)
        if (veskerRef_) Vesker_Cancel(veskerRef_, id);
    overtaken_.clear();
    oldSearch_ = newSearch_ = 0;
    if (NetSessionDelegate* d = currentDelegate()) d->handleOffline();
    if (NetSessionDelegate* d = currentDelegate()) d->handleResults();
    wasOffline_ = true;
}

// A set older than the one shown is dropped with its search; the lobby never goes back.
bool GameNetworkSession::onResults(uint32_t id) {
    if (!lobbyReady()) return false;
    if (oldSearch_ && id < oldSearch_) {
        Vesker_Cancel(veskerRef_, id);
        if (newSearch_ == id) newSearch_ = 0;
        std::erase(overtaken_, id);
        return false;
    }
    if (oldSearch_ && oldSearch_ < id) Vesker_Cancel(veskerRef_, oldSearch_);
    oldSearch_ = id;
    if (newSearch_ == id) newSearch_ = 0;
    // Overtaken searches older than the set now shown could only be dropped when they complete.
    for (auto it = overtaken_.begin(); it != overtaken_.end();) {
        if (*it > id) {
            ++it;
            continue;
        }
        if (*it != id) Vesker_Cancel(veskerRef_, *it);
        it = overtaken_.erase(it);
    }
    for (uint32_t i = 0;; ++i) {
        HashPrivate* r = Vesker_GetSearchResult(veskerRef_, id, i);
        if (isEmptyRecord(r) || !veskerRef_) break;
        const std::string address = getAddressFromResult(r);
        if (!address.empty() && !isMyResult(r)) addPingHost(address);
    }
    if (NetSessionDelegate* d = currentDelegate()) d->handleResults();
    return true;
}

void GameNetworkSession::onMessage(HashPrivate* record) {
    Hash_Dispose(messages_[0]);
    for (int i = 0; i + 1 < kChatSlots; ++i) messages_[size_t(i)] = messages_[size_t(i + 1)];
    messages_[kChatSlots - 1] = Hash_Copy(record);
    if (NetSessionDelegate* d = currentDelegate()) d->handleMessage();
}

namespace {
// The sender of a relayed invitation, cancel or refusal: an address in numbers, or nothing.
bool senderAddress(HashPrivate* record, NetworkAddress* from) {
    const char* sender = field(record, "$SENDER");
    return sender && *sender && NetAddr_FromNumericText(sender, from) == kLibErrNone;
}
}  // namespace

void GameNetworkSession::onInvite(HashPrivate* record) { onInviteOrCancel(record, true); }
void GameNetworkSession::onCancel(HashPrivate* record) { onInviteOrCancel(record, false); }

void GameNetworkSession::onInviteOrCancel(HashPrivate* record, bool invite) {
    NetworkAddress from;
    if (!senderAddress(record, &from)) return;
    const char* location = field(record, "$LOCATION");
    const Text place = location ? nonEmpty(lastPlacePart(location).c_str()) : std::nullopt;
    const Text name = nonEmpty(field(record, "$NAME"));
    NetSessionDelegate* d = currentDelegate();
    if (!d) return;
    if (invite) d->handleInvite(from, name, place);
    else d->handleCancel(from, name, place);
}

void GameNetworkSession::onRefuse(HashPrivate* record) {
    NetworkAddress from;
    if (!senderAddress(record, &from)) return;
    if (NetSessionDelegate* d = currentDelegate()) d->handleRefuse(from, nonEmpty(field(record, "$REFUSE")));
}

void GameNetworkSession::onProbe() {
    probeComplete_ = true;
    if (!lobbyReady()) return;
    const NetworkAddress local = endpointLocalAddress();
    const uint32_t kind = Vesker_GetNatKind(veskerRef_, false, &local, nullptr);
    if (NetSessionDelegate* d = currentDelegate()) d->handleProbe(kind);
}

// ---- The lobby as the menus call it: records travel as copies of their entries

namespace {

std::optional<LobbyRecord> copyRecord(HashPrivate* r) {
    if (isEmptyRecord(r)) return std::nullopt;
    LobbyRecord out;
    const char* key = nullptr;
    const char* value = nullptr;
    for (size_t i = 0; Hash_GetEntryAt(r, i, &key, &value); ++i) out.entries.emplace_back(key ? key : "", value ? value : "");
    return out;
}

// A table holding the copy's entries again, each added as it stands (nothing is parsed).
Record tableOf(const LobbyRecord& record) {
    Record t(Hash_New(kHashExtended));
    if (!t) return t;
    for (const auto& [key, value] : record.entries)
        if (Hash_AppendString(t.get(), key.c_str(), value.c_str()) != kLibErrNone) return Record();
    return t;
}

}  // namespace

std::optional<LobbyRecord> GameNetworkSession::getResultByIndex(int32_t index) {
    return index < 0 ? std::nullopt : copyRecord(resultAt(uint32_t(index)));
}
std::optional<LobbyRecord> GameNetworkSession::getMessageByIndex(int32_t index) { return copyRecord(messageAt(index)); }
std::optional<LobbyRecord> GameNetworkSession::isAddressStillListedOnTracker(const NetworkAddress& address) {
    return copyRecord(findListedRecord(address));
}

GameNetworkSession::Text GameNetworkSession::getNameFromResult(const LobbyRecord& r) {
    return getNameFromResult(tableOf(r).get());
}
GameNetworkSession::Text GameNetworkSession::getOpponentFromResult(const LobbyRecord& r) {
    return getOpponentFromResult(tableOf(r).get());
}
GameNetworkSession::Text GameNetworkSession::getVersionFromResult(const LobbyRecord& r) {
    return getVersionFromResult(tableOf(r).get());
}
std::string GameNetworkSession::getLocationFromResult(const LobbyRecord& r) {
    return getLocationFromResult(tableOf(r).get());
}
std::string GameNetworkSession::getAddressFromResult(const LobbyRecord& r) {
    return getAddressFromResult(tableOf(r).get());
}
bool GameNetworkSession::getRawAddressFromResult(const LobbyRecord& r, NetworkAddress& address) {
    return getRawAddressFromResult(tableOf(r).get(), &address);
}
bool GameNetworkSession::getIgnoreFlagFromResult(const LobbyRecord& r) {
    return getIgnoreFlagFromResult(tableOf(r).get());
}
uint32_t GameNetworkSession::getIdleSinceFromResult(const LobbyRecord& r) {
    return getIdleSinceFromResult(tableOf(r).get());
}
GameNetworkSession::Text GameNetworkSession::getTimeFromResult(const LobbyRecord& r) {
    return getTimeFromResult(tableOf(r).get());
}
bool GameNetworkSession::isMyResult(const LobbyRecord& r) { return isMyResult(tableOf(r).get()); }
GameNetworkSession::Text GameNetworkSession::getLabelFromMessage(const LobbyRecord& m) {
    return getLabelFromMessage(tableOf(m).get());
}
GameNetworkSession::Text GameNetworkSession::getFieldFromMessage(const LobbyRecord& m) {
    return getFieldFromMessage(tableOf(m).get());
}
bool GameNetworkSession::inviteHash(const LobbyRecord& r) { return inviteHash(tableOf(r).get()); }
bool GameNetworkSession::joinHash(const LobbyRecord& r) { return joinHash(tableOf(r).get()); }
