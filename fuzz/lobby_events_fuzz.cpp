// Drives the game's network session hosting a game, with its tracker client on the peer
// session's endpoint, by what the tracker sends; a delegate reads every report as the lobby
// screen does (results and each of their fields, the chat, invitations, refusals, the probe).
// The first byte picks the tracker client's state: 0 HELLO sent; 1 online, the host record
// (CXID 1/1) and the lobby's search (1000/1) outstanding; 2 as 1 with the search answered by
// six slots and their LOOKUP out. The rest is up to 16 datagrams, each ended by a 0xFF byte,
// each starting with a control byte: bit 0 compresses the datagram as the tracker would, bit 1
// sends it from another player's host (127.0.0.5:13698) instead of the tracker, bits 2 to 7
// move the manual clock by that many tenths of a second first. Every datagram passes a fake
// socket, the peer session's endpoint and its tracker filter, the client and the session's
// receive pass. Nothing reaches the system's sockets, and no name is looked up but the two
// address names of a login answer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_network.h"
#include "net/game_network_session.h"
#include "net/peer_session.h"
#include "net/tracker.h"
#include "net/tracker_settings.h"

namespace {

using fuzz_support::check;

constexpr fuzz_support::NetworkWorld::Sender kTracker{0x7F000001, 42024};  // 127.0.0.1
constexpr fuzz_support::NetworkWorld::Sender kPeer{0x7F000005, 13698};
constexpr size_t kMaxDatagrams = 16;
constexpr size_t kMaxInput = 16384;

// The transport, the tracker's server and the peer session's library, once per process.
fuzz_support::NetworkWorld& world() {
    static fuzz_support::NetworkWorld* w = [] {
        auto* made = new fuzz_support::NetworkWorld;
        TrackerSettings tracker;
        tracker.server = "127.0.0.1:42024";
        TrackerSettings_Set(tracker);
        check(NT_Startup() == kLibErrNone);
        return made;
    }();
    return *w;
}

// Reads every report as the lobby screen does, and checks what the session promises.
class LobbyReader final : public NetSessionDelegate {
public:
    GameNetworkSession* session = nullptr;
    int reports = 0;

    PacketBytes handlePacket(const PacketBytes&) override { return nullptr; }
    void handleConnect(bool) override { ++reports; }
    void handleDisconnect(const Text&) override { ++reports; }
    void handleOnline() override {
        ++reports;
        check(session->getVeskerMOTD().has_value());
    }
    void handleOffline() override { ++reports; }
    void handleResults() override {
        ++reports;
        const int32_t n = session->countResults();
        check(n >= 0 && n <= 100);
        for (int32_t i = 0; i <= n; ++i) {
            const std::optional<LobbyRecord> r = session->getResultByIndex(i);
            if (!r) continue;
            check(i < n);
            readResult(*r);
        }
        check(!session->getResultByIndex(-1));
        check(session->countPingEntries() <= GameNetworkSession::kPingTableLimit);
    }
    void handleMessage() override {
        ++reports;
        const int32_t n = session->countMessages();
        check(n >= 0 && n <= GameNetworkSession::kChatSlots);
        for (int32_t i = 0; i < GameNetworkSession::kChatSlots; ++i) {
            const std::optional<LobbyRecord> m = session->getMessageByIndex(i);
            check(m.has_value() == (i < n));
            if (!m) continue;
            session->getLabelFromMessage(*m);
            session->getFieldFromMessage(*m);
        }
    }
    void handleProbe(uint32_t kind) override {
        ++reports;
        check(kind <= kTrackerNatDirect && session->isProbeComplete());
        session->CouldMyNATCauseMyServerToBeLonely();
    }
    void handleInvite(const NetworkAddress& from, const Text&, const Text&) override {
        ++reports;
        check(!NetAddr_IsEmpty(&from));
        // Turned down as a player busy elsewhere would: the answer goes back through the tracker.
        session->refuse(from, "Busy");
    }
    void handleCancel(const NetworkAddress& from, const Text&, const Text&) override {
        ++reports;
        check(!NetAddr_IsEmpty(&from));
    }
    void handleRefuse(const NetworkAddress& from, const Text&) override {
        ++reports;
        check(!NetAddr_IsEmpty(&from));
    }
    void handlePing(uint32_t roundTrip, const std::string&, const NetworkAddress&) override {
        ++reports;
        check(roundTrip >= 1 && roundTrip <= 5000);
    }

private:
    void readResult(const LobbyRecord& r) {
        session->isMyResult(r);
        session->getNameFromResult(r);
        session->getOpponentFromResult(r);
        session->getVersionFromResult(r);
        check(session->getLocationFromResult(r).size() <= 23);  // 20 bytes and "..."
        const std::string address = session->getAddressFromResult(r);
        session->getPingForHost(address);
        NetworkAddress raw;
        if (session->getRawAddressFromResult(r, raw)) {
            session->isAddressStillListedOnTracker(raw);
            session->DoesVeskerThinkJoiningThisAddressWillFail(raw);
        } else {
            check(NetAddr_IsEmpty(&raw));
        }
        session->getIgnoreFlagFromResult(r);
        session->getIdleSinceFromResult(r);
        if (const Text time = session->getTimeFromResult(r)) check(time->size() == 5);
    }
};

void pass(GameNetworkSession& s) {
    for (int i = 0; i < 2; ++i) s.recv();
}

void deliver(GameNetworkSession& s, int fd, uint8_t control, const uint8_t* bytes, size_t length) {
    world().queue(fd, control, kTracker, kPeer, bytes, length);
    pass(s);
}

void deliverText(GameNetworkSession& s, int fd, const std::string& text) {
    deliver(s, fd, 1, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Login answers taken (rises of the online state): each may look up its two address names.
int gLogins = 0;
bool gWasOnline = false;

void checkSession(GameNetworkSession& s) {
    if (s.isOnline() && !gWasOnline) ++gLogins;
    gWasOnline = s.isOnline();
    check(s.countMessages() <= GameNetworkSession::kChatSlots);
    check(s.countResults() >= 0 && s.countResults() <= 100);
    check(s.countPingEntries() <= GameNetworkSession::kPingTableLimit);
    check(s.getTracker() != nullptr && s.isHosting());
    check(world().lookups <= 2 * gLogins);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    fuzz_support::NetworkWorld& w = world();
    w.restartClock();
    w.lookups = 0;
    gLogins = 0;
    gWasOnline = false;

    LobbyReader reader;
    {
        GameNetworkSessionSettings settings;
        settings.logFolder = std::filesystem::temp_directory_path().string();
        std::shared_ptr<GameNetworkSession> s = GameNetworkSession::create(settings);
        reader.session = s.get();
        s->setDelegateSource([&reader] { return &reader; });
        s->setPlayerName("ann");
        check(s->host());
        const int fd = w.sockets.lastOpened();
        pass(*s);
        check(TrackerClient_GetState(s->getTracker()) == kTrackerHelloSent);

        const uint8_t setup = data[0] % 3;
        if (setup >= 1) {
            deliverText(*s, fd,
                        "VESKER RESULT HELLO $TIME=1699999000 $HOSTID=5001 $ADDRESS=127.0.0.2:13698 "
                        "$PROBE=127.0.0.8:42025 $MOTD='Welcome' $MOTD$URL='' $INSTANCE=1");
            check(s->isOnline() && s->getNewSearch() == 1000);
        }
        if (setup == 2) {
            deliverText(*s, fd, "VESKER RESULT SEARCH=HOST CXID=1000/1 $KIND=Zarnok COUNT=6");
            uint32_t count = 0;
            Vesker_GetSearchProgress(s->getTracker(), 1000, nullptr, &count, nullptr);
            check(count == 6);
        }
        checkSession(*s);

        fuzz_support::forEachDatagram(data + 1, size - 1, kMaxDatagrams,
                                      [&](uint8_t control, const uint8_t* bytes, size_t length) {
                                          deliver(*s, fd, control, bytes, length);
                                          checkSession(*s);
                                      });
        // What still waits steps on: lookups, resends, the pings of listed hosts.
        for (int i = 0; i < 3; ++i) {
            w.clock.advanceMilliseconds(1500);
            pass(*s);
            checkSession(*s);
        }
        s->setDelegateSource(nullptr);
    }
    check(w.sockets.openSockets() == 0);
    w.finishLookups();
    return 0;
}
