// The game's network session: life, hosting and joining, sending and receiving, pings, the
// peer session's events, disconnect reasons and the disconnect log. The lobby side is in
// game_network_lobby.cpp.
#include "net/game_network_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_memory.h"
#include "lib/core/lib_runtime.h"
#include "net/net_resolver.h"
#include "net/peer_log.h"
#include "net/tracker.h"

namespace {

constexpr const char* kSessionKind = "Zarnok";
constexpr uint16_t kSessionSlots = 2;
constexpr size_t kPayloadLimit = size_t(kNetworkPacketMaxBytes);
constexpr size_t kLogTextSize = 40960;
constexpr uint32_t kPongLimitMs = 5000;
constexpr uint32_t kSweepTicks = 6;      // 0.1 s
constexpr uint32_t kRepingTicks = 150;   // 2.5 s
constexpr int32_t kMostUnanswered = 2;   // a host gets at most three PINGs
constexpr uint32_t kTolerancePackets = 16;

struct ReasonRow {
    int32_t code;
    const char* text;
    bool log;
};
constexpr ReasonRow kReasons[] = {
    {0, "Connection timed out", true},
    {1, "Excessive latency", true},
    {2, "Heartbeat timer stalled", true},
    {3, "Network backlog", true},
    {4, "Network failure", true},
    {5, "Too many errors", true},
    {kDisconnectNone, "Unexpected disconnect", true},
    {kDisconnectLeft, "Player %i left the game", false},
    {kDisconnectQuit, "Player %i has quit", false},
    {kDisconnectNatConflict, "Restrictive NAT vs. NAT conflict", false},
    {kDisconnectLowBandwidth, "Not enough bandwidth to continue", false},
    {kDisconnectUnexpectedPacket, "Unexpected network state or packet", false},
    {-7008, "Connection timed out", true},
    {-7101, "Can't load network stack", false},
    {-7108, "Can't resolve host name", false},
    {-8104, "That game doesn't exist", false},
    {-8105, "Connection timed out", true},
    {-8107, "Not a Zarnok session", false},
    {-8109, "That game is in progress", false},
    {-8110, "You have been banned", false},
    {-8111, "Session has been locked", false},
};

const ReasonRow* findReason(int32_t code) {
    for (const ReasonRow& r : kReasons)
        if (r.code == code) return &r;
    return nullptr;
}

uint32_t readBig32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void writeBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct HandleDeleter {
    void operator()(MemHandle h) const { Mem_DisposeHandle(h); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<MemHandle>, HandleDeleter>;

// The zlib stream of a packet (an empty packet stays empty); nothing when it cannot be made or
// does not fit one peer-session payload.
std::optional<std::vector<uint8_t>> deflatePacket(const uint8_t* bytes, size_t length) {
    if (length == 0) return std::vector<uint8_t>();
    Handle h(Mem_NewHandleFromBytes(bytes, length));
    if (!h || Mem_CompressHandle(h.get(), kMemMethodZlib) != kLibErrNone) return std::nullopt;
    const size_t size = Mem_GetHandleSize(h.get());
    if (size > kPayloadLimit) return std::nullopt;
    const auto* data = reinterpret_cast<const uint8_t*>(*h.get());
    return std::vector<uint8_t>(data, data + size);
}

enum class Inflated { Ok, Dropped, NoMemory };

// A received payload as the game reads it: inflated, or as it arrived when it is no zlib stream.
// One that would inflate past a packet's limit is dropped.
Inflated inflatePayload(const uint8_t* bytes, uint16_t length, PacketBytes* out) {
    if (length == 0) {
        *out = makePacketBytes({});
        return Inflated::Ok;
    }
    Handle h(Mem_NewHandleFromBytes(bytes, length));
    if (!h) return Inflated::NoMemory;
    const LibErr err = Mem_ExpandHandle(h.get(), kMemMethodZlib, nullptr, kPayloadLimit);
    if (err == kLibErrNoMemory) return Inflated::Dropped;
    if (err != kLibErrNone) {
        *out = makePacketBytes(std::vector<uint8_t>(bytes, bytes + length));
        return Inflated::Ok;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(*h.get());
    *out = makePacketBytes(std::vector<uint8_t>(data, data + Mem_GetHandleSize(h.get())));
    return Inflated::Ok;
}

std::string addressText(const NetworkAddress& a) {
    char text[kNetAddressTextSize];
    return NetAddr_ToText(&a, text);
}

// Sessions whose last owner let go while their tracker client reported: the client is still in
// its step, so they go at a later idle pass, once it has left. Never destroyed at exit.
std::vector<std::shared_ptr<GameNetworkSession>>& retiredSessions() {
    static auto* list = new std::vector<std::shared_ptr<GameNetworkSession>>();
    return *list;
}

void releaseRetiredSessions() {
    auto& list = retiredSessions();
    for (size_t i = 0; i < list.size();) {
        if (Vesker_IsBusy(list[i]->getTracker())) {
            ++i;
            continue;
        }
        const std::shared_ptr<GameNetworkSession> gone = std::move(list[i]);
        list.erase(list.begin() + ptrdiff_t(i));  // the disposal may pump idle and come here again
    }
}

}  // namespace

// ---- Waiting calls

class GameNetworkSession::Busy {
public:
    explicit Busy(GameNetworkSession& s) : s_(s), keep_(s.weak_from_this().lock()), ok_(s.busy_ == 0) { ++s_.busy_; }
    ~Busy() {
        if (--s_.busy_ == 0 && !s_.disposing_) s_.releaseHeldEvents();
    }
    bool ok() const { return ok_; }

private:
    GameNetworkSession& s_;
    std::shared_ptr<GameNetworkSession> keep_;
    bool ok_;
};

void GameNetworkSession::releaseHeldEvents() {
    while (!heldEvents_.empty() && busy_ == 0 && !disposing_) {
        const auto [id, event] = heldEvents_.front();
        heldEvents_.erase(heldEvents_.begin());
        dispatchTrackerEvent(id, event);
    }
}

// ---- Life

std::shared_ptr<GameNetworkSession> GameNetworkSession::create(GameNetworkSessionSettings settings) {
    return std::shared_ptr<GameNetworkSession>(new GameNetworkSession(std::move(settings)));
}

GameNetworkSession::GameNetworkSession(GameNetworkSessionSettings settings)
    : settings_(std::move(settings)) {
    NetAddr_MakeIP(&myAddress_, 0, 0);
    recvTimestamp_ = Lib_GetMilliseconds();
}

GameNetworkSession::~GameNetworkSession() {
    disposing_ = true;
    ++busy_;
    if (isConnected()) {
        if (auto p = NetworkPacket::initUserEventWithKind(kUserEventQuitting, std::nullopt, getTimestamp())) {
            for (int i = 0; i < 2; ++i) sendCompressed(p->getRawPacket()->data(), p->getRawPacket()->size(), false);
        }
    }
    if (veskerRef_) Vesker_Close(veskerRef_, true);
    veskerRef_ = nullptr;
    if (session_) NT_SessionClose(session_);
    session_ = nullptr;
    for (HashPrivate*& m : messages_) {
        Hash_Dispose(m);
        m = nullptr;
    }
    heldEvents_.clear();
}

bool GameNetworkSession::startLibrary() { return NT_IsStarted() || NT_Startup() == kLibErrNone; }

void GameNetworkSession::sendLeaving(int32_t kind) {
    if (auto p = NetworkPacket::initUserEventWithKind(kind, std::nullopt, getTimestamp())) {
        for (int i = 0; i < 2; ++i) sendCompressed(p->getRawPacket()->data(), p->getRawPacket()->size(), false);
    }
}

void GameNetworkSession::clearConnectionState() {
    myMemberID_ = 0;
    numPlayers_ = 0;
    receiving_ = false;
    newConnection_ = false;
    hasConnection_ = false;
    sendFoundLost_ = false;
}

bool GameNetworkSession::commonSuccessSteps() {
    NT_Tolerance tolerance;
    NT_SessionGetTolerance(session_, &tolerance);
    tolerance.value[0] = kTolerancePackets;
    tolerance.value[1] = kTolerancePackets;
    NT_SessionSetTolerance(session_, &tolerance);
    NT_SessionSetLocked(session_, false);
    if (!veskerRef_) {
        oldSearch_ = newSearch_ = 0;
        TrackerClient* client = nullptr;
        if (Vesker_OpenShared(&client, this, &GameNetworkSession::trackerProc, NT_SessionGetEndpoint(session_),
                                nullptr, kSessionKind, nullptr, nullptr) != kLibErrNone ||
            !client)
            return false;
        veskerRef_ = client;
    }
    opponentName_.reset();
    advertise();
    return true;
}

// ---- Hosting and joining

bool GameNetworkSession::host() {
    bool ok = false;
    {
        Busy busy(*this);
        if (!busy.ok() || (veskerRef_ && !session_) || !startLibrary()) return false;
        if (isConnected()) sendLeaving(disconnectReason_ == kDisconnectLowBandwidth ? kUserEventLowBandwidth : kUserEventLeaving);
        clearConnectionState();
        LibStatus err;
        if (session_) {
            err = NT_SessionRehost(&session_, kSessionSlots, kSessionKind, nullptr);
        } else {
            NetAddr_MakeIP(&myAddress_, htons(settings_.peerPort), 0);
            err = NT_SessionHost(&session_, &GameNetworkSession::eventProc, &GameNetworkSession::toleranceProc, this,
                                 &myAddress_, kSessionSlots, kSessionKind, nullptr);
        }
        ok = err == kLibErrNone && session_ && commonSuccessSteps();
    }
    return ok;
}

bool GameNetworkSession::join(const NetworkAddress& address) {
    auto keep = weak_from_this().lock();
    bool joined = false;
    {
        Busy busy(*this);
        if (!busy.ok() || (veskerRef_ && !session_) || !startLibrary()) return false;
        if (isConnected()) sendLeaving(kUserEventLeaving);
        clearConnectionState();
        LibStatus err;
        int32_t attempt = 0;
        const bool rejoin = session_ != nullptr;
        if (rejoin) {
            err = NT_SessionRejoin(&session_, &address, kSessionKind, nullptr, &attempt);
        } else {
            NetAddr_MakeIP(&myAddress_, htons(settings_.peerPort), 0);
            NetworkAddress target = address;
            err = NT_SessionJoin(&session_, &GameNetworkSession::eventProc, &GameNetworkSession::toleranceProc, this,
                                 &myAddress_, &target, kSessionKind, nullptr);
            attempt = err;
        }
        if (err == kLibErrNone && attempt == kLibErrNone && session_ && isConnected()) {
            joined = commonSuccessSteps();
        } else if (err == kLibErrNone && attempt == kLibErrNone && session_) {
            // A rejoin through the router whose host never answered stays hosting: no join.
            disconnectReason_ = kLibErrTimeout;
            commonSuccessSteps();
        } else {
            if (attempt != kLibErrNone)
                disconnectReason_ = DoesVeskerThinkJoiningThisAddressWillFail(address) ? kDisconnectNatConflict : attempt;
            else
                disconnectReason_ = err != kLibErrNone ? err : kLibErrState;
            // A failed rejoin leaves the peer session hosting again: so is this side.
            if (rejoin && err == kLibErrNone && session_) commonSuccessSteps();
        }
    }
    if (!joined) {
        onDisconnect(std::nullopt);
        return false;
    }
    if (NetSessionDelegate* d = currentDelegate()) d->handleConnect(false);
    newConnection_ = false;
    return true;
}

bool GameNetworkSession::joinHost(const char* hostText) {
    auto keep = weak_from_this().lock();
    if (!startLibrary()) return false;
    NetworkAddress address;
    NetAddr_Clear(&address);
    const LibStatus err = hostText && *hostText ? NetAddr_FromText(kNetworkTcpIp, hostText, &address) : LibStatus(-7108);
    if (err != kLibErrNone) {
        disconnectReason_ = err;
        onDisconnect(std::nullopt);
        return false;
    }
    return join(address);
}

bool GameNetworkSession::joinHash(HashPrivate* result) {
    if (!lobbyReady() || !result) return false;
    NetworkAddress address;
    NetAddr_Clear(&address);
    if (!Vesker_GetResultAddress(veskerRef_, oldSearch_, result, &address, nullptr) || NetAddr_IsEmpty(&address))
        return false;
    return join(address);
}

bool GameNetworkSession::lock() {
    Busy busy(*this);
    if (!busy.ok()) return false;
    if (session_) {
        NT_SessionSetLocked(session_, true);
        advertise();
    }
    return true;
}

// ---- Sending

bool GameNetworkSession::send(const PacketBytes& packet, bool reliable) {
    static const uint8_t none = 0;
    return packet ? send(packet->data(), packet->size(), reliable) : send(&none, 0, reliable);
}

bool GameNetworkSession::send(const uint8_t* bytes, size_t length, bool reliable) {
    if (!session_) return true;
    // A lost connection is reported by the next receive pass, after what arrived before it.
    if (hasConnection_ && !isConnected()) return true;
    return sendCompressed(bytes, length, reliable);
}

bool GameNetworkSession::sendCompressed(const uint8_t* bytes, size_t length, bool reliable) {
    if (!session_) return false;
    const auto z = deflatePacket(bytes, length);
    if (!z) return false;
    const LibStatus err = reliable ? NT_SessionSendRequest(session_, uint16_t(1 - myMemberID_), z->data(), uint32_t(z->size()))
                                   : NT_SessionSendPacket(session_, 0xFFFFFFFFu, z->data(), uint32_t(z->size()));
    if (err == kNT_ErrNotMember && hasConnection_) sendFoundLost_ = true;
    return err == kLibErrNone;
}

// ---- Receiving

void GameNetworkSession::recv() {
    if (busy_ > 0 || inRecv_) return;
    auto keep = weak_from_this().lock();
    inRecv_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inRecv_};
    Lib_Idle();
    if (busy_ > 0) return;
    receiving_ = true;
    if (session_ && newConnection_ && isConnected()) {
        if (NetSessionDelegate* d = currentDelegate()) d->handleConnect(true);
    }
    newConnection_ = false;

    uint8_t buffer[kPayloadLimit];
    uint16_t member = 0, length = 0;
    bool passOn = true;
    auto deliver = [this](const PacketBytes& in) -> PacketBytes {
        recvTimestamp_ = Lib_GetMilliseconds();
        NetSessionDelegate* d = currentDelegate();
        return d ? d->handlePacket(in) : nullptr;
    };

    // Packets and responses: each delivered, its reply sent back by `sendReply` (a packet to its
    // sender, a reply to a response as a new request).
    const auto passOnAll = [&](auto recvNext, auto sendReply) {
        while (passOn && session_ && recvNext()) {
            PacketBytes in;
            const Inflated r = inflatePayload(buffer, length, &in);
            if (r == Inflated::NoMemory) passOn = false;
            if (r != Inflated::Ok) continue;
            const PacketBytes reply = deliver(in);
            if (!reply || !session_) continue;
            const auto z = deflatePacket(reply->data(), reply->size());
            if (!z) {
                passOn = false;
                continue;
            }
            sendReply(*z);
        }
    };
    passOnAll([&] { return NT_SessionRecvPacket(session_, &member, buffer, sizeof buffer, &length); },
              [&](const std::vector<uint8_t>& z) {
                  NT_SessionSendPacket(session_, member < 32 ? 1u << member : 0, z.data(), uint32_t(z.size()));
              });
    while (passOn && session_ && NT_SessionRecvRequest(session_, &member, buffer, sizeof buffer, &length)) {
        PacketBytes in;
        const Inflated r = inflatePayload(buffer, length, &in);
        PacketBytes reply;
        if (r == Inflated::Ok) reply = deliver(in);
        if (!session_) break;
        std::optional<std::vector<uint8_t>> z;
        if (reply) z = deflatePacket(reply->data(), reply->size());
        if (z) {
            NT_SessionSendResponse(session_, z->data(), uint32_t(z->size()));
        } else {
            NT_SessionSendResponse(session_, nullptr, 0);  // every request is answered
            if (reply || r == Inflated::NoMemory) passOn = false;
        }
    }
    passOnAll([&] { return NT_SessionRecvResponse(session_, &member, buffer, sizeof buffer, &length); },
              [&](const std::vector<uint8_t>& z) { NT_SessionSendRequest(session_, member, z.data(), uint32_t(z.size())); });
    NetworkAddress from;
    while (passOn && session_ && NT_SessionRecvRaw(session_, &from, buffer, sizeof buffer, &length))
        handleRaw(from, buffer, length);
    if (!passOn) {
        receiving_ = false;
        return;
    }
    repingSweep();
    receiving_ = false;
    if (session_ && hasConnection_ && (!isConnected() || sendFoundLost_)) onDisconnect(std::nullopt);
}

// ---- Queries

bool GameNetworkSession::isConnected() const { return session_ != nullptr && numPlayers_ > 1; }
bool GameNetworkSession::isHosting() const { return session_ != nullptr && myMemberID_ == 0; }
uint32_t GameNetworkSession::getTimestamp() const { return session_ ? NT_SessionGetTime(session_) : 0; }

uint32_t GameNetworkSession::getMillsecondsSinceLastRecv() const {
    const int32_t since = int32_t(uint32_t(Lib_GetMilliseconds()) - uint32_t(recvTimestamp_));
    return since > 0 ? uint32_t(since) : 0;
}

uint32_t GameNetworkSession::getLinkLatency() const {
    if (!session_) return 1;
    NT_LinkStats stats{};
    if (NT_SessionGetLinkStats(session_, &stats) != kLibErrNone) return 1;
    return stats.link[0];
}

void GameNetworkSession::setPlayerName(const std::string& name) {
    playerName_ = name;
    advertise();
}

void GameNetworkSession::setOpponentName(const Text& name) {
    opponentName_ = name;
    advertise();
}

GameNetworkSession::Text GameNetworkSession::getOpponentName() const {
    if (!opponentName_ || opponentName_->empty()) return std::nullopt;
    return opponentName_;
}

GameNetworkSession::Text GameNetworkSession::getOpponentAddress() const {
    if (!hasConnection_ || !session_) return std::nullopt;
    NT_MemberInfo info{};
    if (!NT_SessionGetMemberInfo(session_, uint16_t(1 - myMemberID_), &info) || info.active == 0) return std::nullopt;
    return addressText(info.address);
}

// ---- Pings

bool GameNetworkSession::ping(const NetworkAddress& address) {
    if (!session_ || NetAddr_IsEmpty(&address)) return false;
    uint8_t datagram[8] = {'P', 'I', 'N', 'G'};
    writeBig32(datagram + 4, NT_SessionGetTime(session_));
    const LibStatus err = NT_SessionSendRaw(session_, &address, datagram, sizeof datagram);
    lastPingTime_ = Lib_GetTicks();
    return err == kLibErrNone;
}

bool GameNetworkSession::pingHost(const char* hostText) {
    if (!session_ || !hostText || !*hostText) return false;
    NetworkAddress address;
    if (NetAddr_FromText(kNetworkTcpIp, hostText, &address) != kLibErrNone) return false;
    return ping(address);
}

namespace {
// A host text up to its first ':', ',' or blank, at most 255 bytes.
std::string hostKey(const char* text) {
    std::string key;
    for (const char* p = text; *p && *p != ':' && *p != ',' && *p != ' ' && key.size() < 255; ++p) key += *p;
    return key;
}
}  // namespace

const PingEntry* GameNetworkSession::findPingEntry(const std::string& key) const {
    for (const auto& [k, e] : pingTable_)
        if (k == key) return &e;
    return nullptr;
}

uint32_t GameNetworkSession::pingFor(const std::string& host) const {
    if (host.empty()) return 0;
    const PingEntry* e = findPingEntry(hostKey(host.c_str()));
    return e ? e->roundTrip : 0;
}

uint32_t GameNetworkSession::getPingForHost(const std::string& host) { return pingFor(host); }

uint32_t GameNetworkSession::getPingTime(const NetworkAddress* address) const {
    return address ? pingFor(addressText(*address)) : 0;
}

void GameNetworkSession::addPingHost(const std::string& text) {
    const std::string key = hostKey(text.c_str());
    if (key.empty() || findPingEntry(key)) return;
    PingEntry entry{};
    // Result addresses come from other players: read as numbers, never looked up.
    if (NetAddr_FromNumericText(text.c_str(), &entry.address) != kLibErrNone) return;
    if (pingTable_.size() >= kPingTableLimit) {
        auto victim = pingTable_.begin();
        for (auto it = pingTable_.begin(); it != pingTable_.end(); ++it) {
            if (it->second.roundTrip == 0) {
                victim = it;
                break;
            }
        }
        pingTable_.erase(victim);
    }
    pingTable_.emplace_back(key, entry);
}

void GameNetworkSession::repingSweep() {
    if (pingTable_.empty()) return;
    const uint32_t now = Lib_GetTicks();
    if (now - lastPingTime_ < kSweepTicks) return;
    for (auto& [key, e] : pingTable_) {
        if (e.roundTrip == 0 && e.unanswered <= kMostUnanswered && now - e.ticks > kRepingTicks && ping(e.address)) {
            e.ticks = now;
            ++e.unanswered;
        }
    }
    lastPingTime_ = now;
}

void GameNetworkSession::handleRaw(const NetworkAddress& from, uint8_t* bytes, uint16_t length) {
    if (length != 8) return;
    if (std::memcmp(bytes, "PING", 4) == 0) {
        std::memcpy(bytes, "PONG", 4);
        NT_SessionSendRaw(session_, &from, bytes, 8);
        return;
    }
    if (std::memcmp(bytes, "PONG", 4) != 0) return;
    const int32_t elapsed = int32_t(NT_SessionGetTime(session_) - readBig32(bytes + 4));
    if (elapsed > int32_t(kPongLimitMs)) return;
    const uint32_t roundTrip = elapsed <= 0 ? 1 : uint32_t(elapsed);
    NetworkAddress host = from;
    uint32_t ip = 0;
    NetAddr_GetIP(&from, nullptr, &ip);
    NetAddr_MakeIP(&host, 0, ip);
    const std::string key = addressText(host);
    for (auto& [k, e] : pingTable_) {
        if (k != key) continue;
        e.ticks = Lib_GetTicks();
        e.roundTrip = roundTrip;
        e.unanswered = 0;
        if (NetSessionDelegate* d = currentDelegate()) d->handlePing(roundTrip, key, host);
        return;
    }
}

// ---- Peer-session events

void GameNetworkSession::eventProc(NT_Session, void* user, uint16_t event, uint16_t member) {
    auto* s = static_cast<GameNetworkSession*>(user);
    if (!s) return;
    switch (event) {
        case kNT_EventHosted: s->onMemberID(member, true); break;
        case kNT_EventJoined: s->onMemberID(member, false); break;
        case kNT_EventMemberJoined: s->onConnection(); break;
        case kNT_EventMemberLeft: s->onMemberLeft(member); break;
        default: break;
    }
}

void GameNetworkSession::toleranceProc(NT_Session, void* user, uint16_t reason, uint16_t percent, uint16_t member,
                                       bool* dropSelf, bool* dropMember) {
    *dropSelf = false;
    *dropMember = false;
    if (percent < 100) return;
    *dropSelf = member != 0;
    *dropMember = member == 0;
    if (auto* s = static_cast<GameNetworkSession*>(user)) s->setDisconnectReason(reason);
}

void GameNetworkSession::onMemberID(uint16_t member, bool hosting) {
    myMemberID_ = member;
    ++numPlayers_;
    if (!hosting) hasConnection_ = true;
}

void GameNetworkSession::onConnection() {
    ++numPlayers_;
    newConnection_ = true;
    hasConnection_ = true;
    sendFoundLost_ = false;
    disconnectReason_ = kDisconnectNone;
}

void GameNetworkSession::onMemberLeft(uint16_t) {
    int32_t n = numPlayers_.load();
    while (n > 0 && !numPlayers_.compare_exchange_weak(n, n - 1)) {
    }
}

// ---- Disconnect reasons and the log

void GameNetworkSession::setDisconnectReason(int32_t code) {
    int32_t recorded = disconnectReason_.load();
    while (recorded < 0 && !disconnectReason_.compare_exchange_weak(recorded, code)) {
    }
}

GameNetworkSession::Text GameNetworkSession::reasonText(int32_t code, int32_t myMemberID) {
    const ReasonRow* r = findReason(code);
    if (!r) return std::nullopt;
    std::string text = r->text;
    if (const size_t at = text.find("%i"); at != std::string::npos)
        text.replace(at, 2, std::to_string(2 - myMemberID));
    return text;
}

bool GameNetworkSession::reasonWritesLog(int32_t code) {
    const ReasonRow* r = findReason(code);
    return r && r->log;
}

void GameNetworkSession::onDisconnect(const Text& text) {
    auto keep = weak_from_this().lock();
    hasConnection_ = false;
    sendFoundLost_ = false;
    Text shown = text;
    if (!text) {
        const int32_t code = disconnectReason_;
        shown = reasonText(code, myMemberID_);
        if (reasonWritesLog(code) && session_) writeDisconnectLog(shown.value_or(""));
    }
    if (NetSessionDelegate* d = currentDelegate()) d->handleDisconnect(shown);
}

std::string GameNetworkSession::logFolder() const {
    if (!settings_.logFolder.empty()) return settings_.logFolder;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A new file of this user alone is written beside the log's name and renamed over it: a link
// planted at that name is replaced, never followed, and a reader sees one whole log.
void GameNetworkSession::writeDisconnectLog(const std::string& text) {
    const std::string folder = logFolder();
    char name[64];
    std::snprintf(name, sizeof name, "zarnok_%8.8lX.log", static_cast<unsigned long>(Lib_GetLocalSeconds()));
    const std::string path = folder + "/" + name;
    std::string temporary = folder + "/.zarnok_log_XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return;
    std::string contents = "Zarnok Disconnect Log: " + text + "\n\n";
    std::unique_ptr<char[]> log(new char[kLogTextSize]);
    log[0] = 0;
    NT_SessionWriteLog(session_, 0xFFFFFFFFu, log.get(), kLogTextSize);
    log[kLogTextSize - 1] = 0;
    contents += log.get();
    contents += "\n\n";
    bool ok = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < contents.size();) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

// ---- Tracker events

void GameNetworkSession::trackerProc(TrackerClient*, void* user, uint32_t id, uint32_t event) {
    auto* s = static_cast<GameNetworkSession*>(user);
    if (!s) return;
    std::shared_ptr<GameNetworkSession> keep = s->weak_from_this().lock();
    s->onTrackerEvent(id, event);
    if (keep && keep.use_count() == 1) {
        // A handler stopped networking: closing the client here would pull it from under its step.
        Lib_AddIdleProc(releaseRetiredSessions);
        retiredSessions().push_back(std::move(keep));
    }
}

void GameNetworkSession::onTrackerEvent(uint32_t id, uint32_t event) {
    if (disposing_) return;
    if (busy_ > 0) {
        heldEvents_.emplace_back(id, event);
        return;
    }
    auto keep = weak_from_this().lock();
    dispatchTrackerEvent(id, event);
}
