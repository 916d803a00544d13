// The game's network session on loopback: two sessions and the test tracker, a recording
// delegate, packets, requests and responses, the leave and quit race, pings, disconnect reasons
// and the disconnect log.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/game_network_session.h"
#include "net/net_datagram.h"
#include "net/net_resolver.h"
#include "net/peer_session_private.h"
#include "net/tracker_settings.h"
#include "net/transport_test_support.h"
#include "net_test_guard.h"
#include "support/temp_dir.h"
#include "test_tracker.h"

namespace {

using transport_test::ip;
using transport_test::portNumber;

uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

std::string bytesText(const PacketBytes& p) { return p ? std::string(p->begin(), p->end()) : std::string("<nil>"); }
PacketBytes bytesOf(const std::string& s) { return makePacketBytes(std::vector<uint8_t>(s.begin(), s.end())); }

// Records every report. Packets are answered by `reply`; UserEvents 8, 9 and 11 record the
// reasons the menus record.
class Recorder : public NetSessionDelegate {
public:
    GameNetworkSession* session = nullptr;
    std::function<PacketBytes(const PacketBytes&)> reply;
    std::function<void(const Text&)> onDisconnect;
    std::vector<std::string> packets;
    std::vector<bool> connects;
    std::vector<Text> disconnects;
    std::vector<std::string> events;
    struct Ping {
        uint32_t roundTrip;
        std::string host;
    };
    std::vector<Ping> pings;

    PacketBytes handlePacket(const PacketBytes& packet) override {
        packets.push_back(bytesText(packet));
        if (auto p = NetworkPacket::initWithPacket(packet); p && p->getPacketKind() == kPacketUserEvent && session) {
            switch (p->getUserEventKind()) {
                case kUserEventLeaving: session->setDisconnectReason(kDisconnectLeft); break;
                case kUserEventQuitting: session->setDisconnectReason(kDisconnectQuit); break;
                case kUserEventLowBandwidth: session->setDisconnectReason(kDisconnectLowBandwidth); break;
                default: break;
            }
        }
        return reply ? reply(packet) : nullptr;
    }
    void handleConnect(bool incoming) override { connects.push_back(incoming); }
    void handleDisconnect(const Text& reason) override {
        disconnects.push_back(reason);
        if (onDisconnect) onDisconnect(reason);
    }
    void handleOnline() override { events.push_back("online"); }
    void handleOffline() override { events.push_back("offline"); }
    void handleResults() override { events.push_back("results"); }
    void handleMessage() override { events.push_back("message"); }
    void handleProbe(uint32_t kind) override { events.push_back("probe " + std::to_string(kind)); }
    void handleInvite(const NetworkAddress& from, const Text& name, const Text& location) override {
        events.push_back("invite " + transport_test::text(from) + " " + name.value_or("<nil>") + " " +
                         location.value_or("<nil>"));
    }
    void handleCancel(const NetworkAddress& from, const Text& name, const Text&) override {
        events.push_back("cancel " + transport_test::text(from) + " " + name.value_or("<nil>"));
    }
    void handleRefuse(const NetworkAddress& from, const Text& reason) override {
        events.push_back("refuse " + transport_test::text(from) + " " + reason.value_or("<nil>"));
    }
    void handlePing(uint32_t roundTrip, const std::string& host, const NetworkAddress&) override {
        pings.push_back({roundTrip, host});
    }
};

class GameSession : public transport_test::TransportTest {
protected:
    void SetUp() override {
        Lib_SetClockSource(&clock_);
        TransportTest::SetUp();
        ASSERT_TRUE(tracker_.ok());
        // Names the player might type; every lookup is counted.
        NetNameLookup lookup;
        lookup.hostsForName = [this](const std::string& name, uint32_t* hosts, int max) {
            ++lookups_;
            const auto it = names_.find(name);
            if (it == names_.end() || max < 1) return 0;
            hosts[0] = transport_test::host(127, 0, 0, 1);
            return 1;
        };
        lookup.nameForHost = [this](uint32_t, std::string*) {
            ++lookups_;
            return false;
        };
        NetEndpoint_SetNameLookup(lookup);
        targets_.trackerServer = tracker_.udpText();
        targets_.nameTable = &names_;
        NET_TEST_GUARD(targets_);
        TrackerSettings_Set({tracker_.udpText()});
        ASSERT_EQ(NT_Startup(), 0);
        NT_SessionSettings peer;
        peer.defaultPort = freePort();
        NT_SetSessionSettings(peer);
    }
    void TearDown() override {
        a_.reset();
        b_.reset();
        NT_Shutdown();
        NT_SetSessionSettings({});
        TrackerSettings_Set({});
        NetEndpoint_SetNameLookup({});
        TransportTest::TearDown();
        Lib_SetClockSource(nullptr);
    }

    std::shared_ptr<GameNetworkSession> make(Recorder& r) {
        GameNetworkSessionSettings settings;
        settings.logFolder = logs_.path().string();
        auto s = GameNetworkSession::create(settings);
        s->setDelegateSource([&r] { return &r; });
        r.session = s.get();
        s->setPlayerName(&r == &ra_ ? "Alice" : "Bob");
        return s;
    }
    // One round: the tracker answers, both sessions receive, and the manual clock moves 10 ms.
    void round() {
        tracker_.Poll(0);
        if (a_) a_->recv();
        if (b_) b_->recv();
        Lib_Delay(10);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bool until(const std::function<bool()>& done, int rounds = 1500) {
        for (int i = 0; i < rounds; ++i) {
            if (done()) return true;
            round();
        }
        return done();
    }
    NetworkAddress hostAddress() const {
        NetworkAddress bound;
        NetEndpoint_GetBoundAddress(NT_SessionGetEndpoint(a_->getPeerSession()), &bound);
        return ip(127, 0, 0, 1, portNumber(bound));
    }
    // A hosts, B joins it, both see the connection.
    void connect() {
        a_ = make(ra_);
        b_ = make(rb_);
        ASSERT_TRUE(a_->host());
        ASSERT_TRUE(b_->join(hostAddress()));
        EXPECT_EQ(rb_.connects, std::vector<bool>{false});
        ASSERT_TRUE(until([&] { return !ra_.connects.empty(); }));
        EXPECT_EQ(ra_.connects, std::vector<bool>{true});
        EXPECT_TRUE(a_->isHosting());
        EXPECT_FALSE(b_->isHosting());
        EXPECT_TRUE(a_->isConnected() && b_->isConnected());
    }
    std::vector<std::string> logFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(logs_.path())) names.push_back(e.path().filename());
        return names;
    }

    LibManualClock clock_;
    std::map<std::string, std::string> names_{{"alice.example", "127.0.0.1"}};
    std::atomic<int> lookups_{0};
    netfake::TestTracker tracker_;
    netfake::NetTestTargets targets_;
    testing_support::TempDir logs_;
    Recorder ra_, rb_;
    std::shared_ptr<GameNetworkSession> a_, b_;
};

TEST_F(GameSession, WithoutAPeerSession) {
    a_ = make(ra_);
    EXPECT_TRUE(a_->send(bytesOf("x"), true)) << "nothing to send through";
    EXPECT_EQ(a_->getLinkLatency(), 1u);
    EXPECT_EQ(a_->getTimestamp(), 0u);
    EXPECT_FALSE(a_->isHosting());
    EXPECT_FALSE(a_->isConnected());
    EXPECT_FALSE(a_->advertise());
    EXPECT_FALSE(a_->ping(ip(127, 0, 0, 1, 9)));
}

TEST_F(GameSession, PacketsRequestsAndResponses) {
    ASSERT_NO_FATAL_FAILURE(connect());

    // A request the host answers with nil gets an empty response.
    ASSERT_TRUE(b_->send(bytesOf("question"), true));
    ASSERT_TRUE(until([&] { return !rb_.packets.empty(); }));
    EXPECT_EQ(ra_.packets, std::vector<std::string>{"question"});
    EXPECT_EQ(rb_.packets, std::vector<std::string>{""});

    // Empty and non-zlib payloads arrive as they came.
    ra_.packets.clear();
    ASSERT_EQ(NT_SessionSendPacket(b_->getPeerSession(), 1, "plain text", 10), 0);
    ASSERT_EQ(NT_SessionSendPacket(b_->getPeerSession(), 1, nullptr, 0), 0);
    ASSERT_TRUE(until([&] { return ra_.packets.size() == 2; }));
    EXPECT_EQ(ra_.packets, (std::vector<std::string>{"plain text", ""}));

    // A reply to a response goes back as a new request, and is answered in turn.
    ra_.packets.clear();
    rb_.packets.clear();
    ra_.reply = [](const PacketBytes& p) { return bytesText(p) == "ask" ? bytesOf("answer") : nullptr; };
    rb_.reply = [](const PacketBytes& p) { return bytesText(p) == "answer" ? bytesOf("follow-up") : nullptr; };
    ASSERT_TRUE(b_->send(bytesOf("ask"), true));
    ASSERT_TRUE(until([&] { return rb_.packets.size() == 2; }));
    EXPECT_EQ(ra_.packets, (std::vector<std::string>{"ask", "follow-up"}));
    EXPECT_EQ(rb_.packets, (std::vector<std::string>{"answer", ""}));

    // A packet reply goes to its sender alone.
    ra_.packets.clear();
    rb_.packets.clear();
    ra_.reply = [](const PacketBytes&) { return bytesOf("echo"); };
    rb_.reply = nullptr;
    ASSERT_TRUE(b_->send(bytesOf("update"), false));
    ASSERT_TRUE(until([&] { return !rb_.packets.empty(); }));
    EXPECT_EQ(rb_.packets, std::vector<std::string>{"echo"});
}

TEST_F(GameSession, OversizedMessagesAreNotSent) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // Bytes that do not compress: their zlib stream passes one payload.
    std::vector<uint8_t> noise(1476);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    EXPECT_FALSE(b_->send(noise.data(), noise.size(), true));
    EXPECT_FALSE(b_->send(noise.data(), noise.size(), false));

    // A zlib stream inflating past one packet is dropped; a request of that kind still gets its
    // (empty) answer.
    std::vector<uint8_t> zeros(4000, 0);
    MemHandle h = Mem_NewHandleFromBytes(zeros.data(), zeros.size());
    ASSERT_EQ(Mem_CompressHandle(h, kMemMethodZlib), 0);
    const auto* bomb = reinterpret_cast<const uint8_t*>(*h);
    const uint32_t bombSize = uint32_t(Mem_GetHandleSize(h));
    ASSERT_EQ(NT_SessionSendPacket(b_->getPeerSession(), 1, bomb, bombSize), 0);
    ASSERT_EQ(NT_SessionSendRequest(b_->getPeerSession(), 0, bomb, bombSize), 0);
    Mem_DisposeHandle(h);
    ASSERT_TRUE(until([&] { return !rb_.packets.empty(); }));
    EXPECT_TRUE(ra_.packets.empty());
    EXPECT_EQ(rb_.packets, std::vector<std::string>{""});
}

TEST_F(GameSession, QuittingAndLeaving) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The joined player quits: one report, and no log.
    b_.reset();
    ASSERT_TRUE(until([&] { return !ra_.disconnects.empty(); }));
    for (int i = 0; i < 50; ++i) round();
    EXPECT_EQ(ra_.disconnects, std::vector<Recorder::Text>{std::string("Player 2 has quit")});
    EXPECT_TRUE(logFiles().empty());
    EXPECT_FALSE(a_->isConnected());
}

// The opponent re-hosts (UserEvent 8, then its leave) while this side sends Updates at 16 Hz:
// the leave is reported once, after the packets that came before it.
TEST_F(GameSession, TheOpponentRehostsWhileUpdatesGoOut) {
    ASSERT_NO_FATAL_FAILURE(connect());
    auto update = NetworkPacket::initGameEventWithKind(kGameEventBeam, 1, 0);
    ASSERT_TRUE(update);
    ASSERT_TRUE(b_->host());
    for (int i = 0; i < 600 && ra_.disconnects.empty(); ++i) {
        if (i % 6 == 0) a_->send(update->getRawPacket(), false);
        round();
    }
    for (int i = 0; i < 50; ++i) {
        a_->send(update->getRawPacket(), false);
        round();
    }
    EXPECT_EQ(ra_.disconnects, std::vector<Recorder::Text>{std::string("Player 2 left the game")});
    EXPECT_TRUE(logFiles().empty());
    EXPECT_TRUE(b_->isHosting());

    // And a joined player whose host leaves sees the host's number.
    ASSERT_TRUE(b_->join(hostAddress()));
    ASSERT_TRUE(until([&] { return a_->isConnected(); }));
    ASSERT_TRUE(a_->host());
    ASSERT_TRUE(until([&] { return !rb_.disconnects.empty(); }));
    EXPECT_EQ(rb_.disconnects.back(), std::string("Player 1 left the game"));
}

TEST_F(GameSession, AMemberLeftIsReportedOnce) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // The peer session reports the opponent gone.
    NT_Session s = a_->getPeerSession();
    s->eventProc(s, s->userData, kNT_EventMemberLeft, 1);
    for (int i = 0; i < 30; ++i) {
        a_->send(bytesOf("more"), i % 2 == 0);
        a_->recv();
    }
    EXPECT_EQ(ra_.disconnects, std::vector<Recorder::Text>{std::string("Unexpected disconnect")});
    EXPECT_EQ(logFiles().size(), 1u) << "no reason recorded: a log";
}

}  // namespace
