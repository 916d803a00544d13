// The game's network session on loopback: two sessions and the test tracker, a recording
// delegate, packets, requests and responses, the leave and quit race, pings, disconnect reasons
// and the disconnect log; then the lobby: the host record, result sets, chat, invitations and
// the fields of tracker records.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "net/tracker.h"
#include "net/tracker_settings.h"
#include "net/transport_test_support.h"
#include "net_test_guard.h"
#include "support/temp_dir.h"
#include "test_tracker.h"

namespace {

using transport_test::ip;
using transport_test::portNumber;

// A UDP port nothing listens on right now: the target of a join that finds nobody.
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
    std::function<void()> onOffline;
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
    void handleOffline() override {
        events.push_back("offline");
        if (onOffline) onOffline();
    }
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
        NT_SessionSettings peer;  // sessions bind ports the system chooses
        peer.defaultPort = 0;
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
        ASSERT_TRUE(testing_support::runDueTimers());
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
    // A and B host; the tracker lists A under the address it sees (with `more` fields) as
    // "Listed", and B's search finds that record.
    std::optional<LobbyRecord> listHost(const netfake::Message& more = {}) {
        a_ = make(ra_);
        b_ = make(rb_);
        if (!a_->host() || !b_->host()) return std::nullopt;
        netfake::Message record{netfake::Entry{"$KIND", '=', "ZARNOK", true}, netfake::Entry{"$NAME", '=', "Listed", true},
                                netfake::Entry{"$PLAYERS", '=', "1", true}, netfake::Entry{"$MEMBERID", '=', "0", true},
                                netfake::Entry{"$LOCKED", '=', "0", true}};
        record.insert(record.end(), more.begin(), more.end());
        record.push_back(netfake::Entry{"$ADDRESS", '=', transport_test::text(hostAddress()), true});
        tracker_.AddRecord("HOST", record);
        std::optional<LobbyRecord> listed;
        until([&] {
            b_->search();
            for (int i = 0; i < 8; ++i) round();
            for (int32_t i = 0; i < b_->countResults(); ++i)
                if (auto r = b_->getResultByIndex(i); r && b_->getNameFromResult(*r) == std::string("Listed")) listed = r;
            return listed.has_value() && b_->isProbeComplete();
        }, 40);
        return listed;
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
    // An Update goes out before every receive pass, so one always falls between the leave's
    // arrival and the pass that delivers the packets before it.
    for (int i = 0; i < 600 && ra_.disconnects.empty(); ++i) {
        a_->send(update->getRawPacket(), false);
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


// ---- Pings

class GamePings : public GameSession {
protected:
    void SetUp() override {
        GameSession::SetUp();
        a_ = make(ra_);
        ASSERT_TRUE(a_->host());
        far_ = netfake::UdpBind(netfake::Loopback(5));
        stranger_ = netfake::UdpBind(netfake::Loopback(6));
        ASSERT_TRUE(far_ && stranger_);
    }
    netfake::Peer session() const { return {netfake::Loopback(1), portNumber(hostAddress())}; }
    // The PINGs that reached `fd`, each answered by nothing.
    int pingsAt(int fd) {
        int n = 0;
        std::string bytes;
        netfake::Peer from;
        while (netfake::RecvFrom(fd, &bytes, &from)) n += bytes.size() == 8 && bytes.compare(0, 4, "PING") == 0;
        return n;
    }
    std::string stamped(const char* word, uint32_t time) {
        std::string d(word, 4);
        for (int shift = 24; shift >= 0; shift -= 8) d += char(time >> shift);
        return d;
    }
    // Moves the clock and lets the session receive until nothing more arrives.
    void pass(uint64_t ms) {
        clock_.advanceMilliseconds(ms);
        for (int i = 0; i < 20; ++i) {
            a_->recv();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    netfake::Fd far_, stranger_;
};

TEST_F(GamePings, ANewHostIsPingedAtMostThreeTimes) {
    a_->addPingHost("127.0.0.5:" + std::to_string(netfake::LocalPeer(far_.get()).port));
    ASSERT_EQ(a_->countPingEntries(), 1u);
    pass(0);
    EXPECT_EQ(pingsAt(far_.get()), 1);
    pass(1000);
    EXPECT_EQ(pingsAt(far_.get()), 0) << "2.5 s apart";
    pass(2000);
    EXPECT_EQ(pingsAt(far_.get()), 1);
    pass(3000);
    EXPECT_EQ(pingsAt(far_.get()), 1);
    pass(3000);
    pass(3000);
    EXPECT_EQ(pingsAt(far_.get()), 0) << "three in all";
    EXPECT_EQ(a_->findPingEntry("127.0.0.5")->unanswered, 3);
}

TEST_F(GamePings, PongsAndPings) {
    a_->addPingHost("127.0.0.5:" + std::to_string(netfake::LocalPeer(far_.get()).port));
    pass(0);
    ASSERT_EQ(pingsAt(far_.get()), 1);
    struct Case {
        const char* what;
        int64_t offset;   // of the echoed time from the session clock
        bool fromKnown;
        int64_t expected;  // the round trip reported; -1 none
    };
    for (const Case& c : {Case{"6000 ms old", -6000, true, -1}, Case{"now", 0, true, 1}, Case{"in the future", 3000, true, 1},
                          Case{"from a host not in the table", 0, false, -1}}) {
        ra_.pings.clear();
        const uint32_t echoed = uint32_t(int64_t(a_->getTimestamp()) + c.offset);
        netfake::SendTo(c.fromKnown ? far_.get() : stranger_.get(), session(), stamped("PONG", echoed));
        pass(0);
        if (c.expected < 0) {
            EXPECT_TRUE(ra_.pings.empty()) << c.what;
        } else {
            ASSERT_EQ(ra_.pings.size(), 1u) << c.what;
            EXPECT_EQ(ra_.pings[0].roundTrip, uint32_t(c.expected)) << c.what;
            EXPECT_EQ(ra_.pings[0].host, "127.0.0.5") << c.what;
        }
    }
    EXPECT_EQ(a_->getPingForHost("127.0.0.5:13698"), 1u) << "the port is not part of the key";
    EXPECT_EQ(a_->getPingForHost("127.0.0.5"), 1u);
    EXPECT_EQ(a_->getPingForHost("127.0.0.6"), 0u);
    pass(3000);
    pass(3000);
    EXPECT_EQ(pingsAt(far_.get()), 0) << "an answered host is not pinged again";

    // A PING from anyone is answered with the same stamp.
    netfake::SendTo(stranger_.get(), session(), stamped("PING", 0xA1B2C3D4));
    std::string answer;
    netfake::Peer from;
    for (int i = 0; i < 500 && !netfake::RecvFrom(stranger_.get(), &answer, &from); ++i) pass(0);
    EXPECT_EQ(answer, stamped("PONG", 0xA1B2C3D4));
    // Datagrams of another size or word are dropped.
    netfake::SendTo(far_.get(), session(), stamped("PONG", a_->getTimestamp()) + "x");
    netfake::SendTo(far_.get(), session(), stamped("PANG", a_->getTimestamp()));
    ra_.pings.clear();
    pass(0);
    EXPECT_TRUE(ra_.pings.empty());
}

TEST_F(GamePings, TheTableKeepsAtMost256Hosts) {
    for (int i = 0; i < 256; ++i) a_->addPingHost("127.0.1." + std::to_string(i) + ":13698");
    ASSERT_EQ(a_->countPingEntries(), 256u);
    a_->addPingHost("127.0.2.1:13698");
    EXPECT_EQ(a_->countPingEntries(), 256u);
    EXPECT_EQ(a_->findPingEntry("127.0.1.0"), nullptr) << "the oldest unanswered one made room";
    EXPECT_NE(a_->findPingEntry("127.0.2.1"), nullptr);
    a_->addPingHost("peer.example:13698");
    EXPECT_EQ(a_->findPingEntry("peer.example"), nullptr) << "names are not looked up";
    EXPECT_EQ(lookups_, 0);
}

// ---- Disconnect reasons and the log

TEST_F(GameSession, ReasonsTextsAndLogs) {
    // Each text with the codes that show it, the logged ones first.
    struct Shown {
        const char* text;  // null: nil
        bool log;
        std::vector<int32_t> codes;
    };
    const Shown table[] = {
        {"Connection timed out", true, {0, -7008, -8105}},
        {"Excessive latency", true, {1}},
        {"Heartbeat timer stalled", true, {2}},
        {"Network backlog", true, {3}},
        {"Network failure", true, {4}},
        {"Too many errors", true, {5}},
        {"Unexpected disconnect", true, {-1}},
        {"Player 2 left the game", false, {-2}},
        {"Player 2 has quit", false, {-3}},
        {"Restrictive NAT vs. NAT conflict", false, {-4}},
        {"Not enough bandwidth to continue", false, {-7}},
        {"Unexpected network state or packet", false, {-8}},
        {"Can't load network stack", false, {-7101}},
        {"Can't resolve host name", false, {-7108}},
        {"That game doesn't exist", false, {-8104}},
        {"Not a Zarnok session", false, {-8107}},
        {"That game is in progress", false, {-8109}},
        {"You have been banned", false, {-8110}},
        {"Session has been locked", false, {-8111}},
        {nullptr, false, {42, -9999}},
    };
    struct Row {
        int32_t code;
        const char* text;
        bool log;
    };
    std::vector<Row> rows;
    for (const Shown& shown : table)
        for (int32_t code : shown.codes) rows.push_back({code, shown.text, shown.log});
    char name[64];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        for (const auto& e : std::filesystem::directory_iterator(logs_.path())) std::filesystem::remove(e.path());
        ra_.disconnects.clear();
        a_ = make(ra_);
        ASSERT_TRUE(a_->host());
        a_->setDisconnectReason(row.code);
        std::snprintf(name, sizeof name, "zarnok_%8.8lX.log", static_cast<unsigned long>(Lib_GetLocalSeconds()));
        a_->onDisconnect(std::nullopt);
        ASSERT_EQ(ra_.disconnects.size(), 1u);
        EXPECT_EQ(ra_.disconnects[0], row.text ? Recorder::Text(row.text) : std::nullopt);
        EXPECT_EQ(GameNetworkSession::reasonWritesLog(row.code), row.log);
        if (row.log) {
            ASSERT_EQ(logFiles(), std::vector<std::string>{name});
            const std::string log = testing_support::readFileBytes(logs_.file(name));
            EXPECT_EQ(log.rfind(std::string("Zarnok Disconnect Log: ") + row.text + "\n\n", 0), 0u);
            EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
            EXPECT_GT(log.size(), 40u) << "the peer session's log text";
            struct stat st {};
            ASSERT_EQ(lstat(logs_.file(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_TRUE(logFiles().empty());
        }
        // The code stays recorded; an explicit text takes the table's place.
        EXPECT_EQ(a_->getDisconnectReason(), row.code);
        a_->onDisconnect(std::string("Given"));
        EXPECT_EQ(ra_.disconnects.back(), std::string("Given"));
    }
}

TEST_F(GameSession, ToleranceReportsAndTheLogsName) {
    a_ = make(ra_);
    ASSERT_TRUE(a_->host());
    NT_Session s = a_->getPeerSession();
    bool dropSelf = true, dropMember = true;
    s->toleranceProc(s, s->userData, kNT_ReasonLcy, 99, 1, &dropSelf, &dropMember);
    EXPECT_FALSE(dropSelf || dropMember);
    EXPECT_EQ(a_->getDisconnectReason(), -1) << "99 % records nothing";
    s->toleranceProc(s, s->userData, kNT_ReasonLcy, 100, 1, &dropSelf, &dropMember);
    EXPECT_TRUE(dropSelf);
    EXPECT_FALSE(dropMember);
    s->toleranceProc(s, s->userData, kNT_ReasonTmt, 130, 0, &dropSelf, &dropMember);
    EXPECT_FALSE(dropSelf);
    EXPECT_TRUE(dropMember);
    a_->setDisconnectReason(kDisconnectLeft);
    EXPECT_EQ(a_->getDisconnectReason(), kNT_ReasonLcy) << "a tolerance reason sticks";

    // A link planted at the log's name is replaced, not followed; a second loss in the same
    // second replaces the first log.
    testing_support::TempDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    testing_support::writeFileBytes(victim, "keep");
    char name[64];
    std::snprintf(name, sizeof name, "zarnok_%8.8lX.log", static_cast<unsigned long>(Lib_GetLocalSeconds()));
    ASSERT_EQ(symlink(victim.c_str(), logs_.file(name).c_str()), 0);
    a_->onDisconnect(std::nullopt);
    EXPECT_EQ(ra_.disconnects.back(), std::string("Excessive latency"));
    EXPECT_EQ(testing_support::readFileBytes(victim), "keep");
    struct stat st {};
    ASSERT_EQ(lstat(logs_.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    a_->onDisconnect(std::nullopt);
    EXPECT_EQ(logFiles(), std::vector<std::string>{name});
}

// ---- Nesting and failed joins

GameNetworkSession* gNested = nullptr;
std::vector<bool> gNestedAnswers;
std::function<void()> gDuringWait;
void nestedIdle() {
    if (!gNested) return;
    GameNetworkSession* s = gNested;
    gNested = nullptr;
    gNestedAnswers = {s->host(), s->lock(), s->join(ip(127, 0, 0, 1, 9))};
    if (gDuringWait) gDuringWait();
}

TEST_F(GameSession, AFailedRejoinHostsAgainAndNothingNests) {
    a_ = make(ra_);
    ASSERT_TRUE(a_->host());
    ASSERT_TRUE(until([&] { return !tracker_.ArrivalsOf("INSERT").empty(); }));
    tracker_.ClearLog();
    ra_.events.clear();

    // The join pumps idle while it waits: what runs then finds every waiting call refused,
    // and the tracker's events wait for the join to return.
    Lib_AddIdleProc(nestedIdle);
    gNested = a_.get();
    bool heldWhileWaiting = false;
    gDuringWait = [&] {
        a_->onTrackerEvent(0, 1);  // the tracker comes online meanwhile
        heldWhileWaiting = ra_.events.empty();
    };
    const NetworkAddress dead = ip(127, 0, 0, 1, freePort());
    EXPECT_FALSE(a_->join(dead));
    gDuringWait = nullptr;
    EXPECT_TRUE(heldWhileWaiting);
    EXPECT_EQ(ra_.events.front(), "online") << "handed on once the join returned";
    EXPECT_EQ(gNestedAnswers, (std::vector<bool>{false, false, false}));
    ASSERT_EQ(ra_.disconnects.size(), 1u);
    EXPECT_EQ(ra_.disconnects[0], std::string("That game doesn't exist"));

    // Hosting again as before: tolerance 16/16, unlocked, and advertised once more.
    EXPECT_TRUE(a_->isHosting());
    NT_Tolerance tolerance;
    NT_SessionGetTolerance(a_->getPeerSession(), &tolerance);
    EXPECT_EQ(tolerance.value[0], 16u);
    EXPECT_EQ(tolerance.value[1], 16u);
    ASSERT_TRUE(until([&] { return !tracker_.ArrivalsOf("INSERT").empty(); }));
    EXPECT_EQ(netfake::Get(tracker_.ArrivalsOf("INSERT").back().message, "$PLAYERS"), "1");

    // A handler that stops networking while the join reports does not pull the session away.
    ra_.onDisconnect = [&](const Recorder::Text&) { a_.reset(); };
    std::weak_ptr<GameNetworkSession> watch = a_;
    GameNetworkSession* raw = a_.get();
    EXPECT_FALSE(raw->join(dead));
    EXPECT_TRUE(watch.expired());
}

// A handler that stops networking while the tracker client reports from its own idle step, as
// the menus' waits pump it outside any receive pass: the client finishes its step first.
TEST_F(GameSession, StoppedFromATrackerEventTheClientFinishesItsStep) {
    a_ = make(ra_);
    ASSERT_TRUE(a_->host());
    ASSERT_TRUE(until([&] { return a_->isOnline(); }));
    tracker_.script().silent = true;
    std::weak_ptr<GameNetworkSession> watch = a_;
    ra_.onOffline = [&] { a_.reset(); };
    clock_.advanceMilliseconds(131000);  // the server silent past the client's patience
    for (int i = 0; i < 50 && !watch.expired(); ++i) Lib_Idle();
    EXPECT_EQ(std::count(ra_.events.begin(), ra_.events.end(), "offline"), 1);
    for (int i = 0; i < 50 && !watch.expired(); ++i) Lib_Idle();
    EXPECT_TRUE(watch.expired()) << "gone once no tracker step runs";
    ra_.onOffline = nullptr;
    tracker_.script().silent = false;
}

// A rejoin through the router whose host never calls back leaves the peer session hosting and
// answering success: that is no join, and the player is told so.
TEST_F(GameSession, ARouterRejoinWithoutAnAnswerIsNoJoin) {
    a_ = make(ra_);
    ASSERT_TRUE(a_->host());
    const NT_TrackerHooks saved = NT_gTrackerHooks;
    NT_gTrackerHooks.helpRejoin = [](NetEndpoint*, const NetworkAddress*, const NetworkAddress*) { return true; };
    const bool joined = a_->join(ip(127, 0, 0, 1, freePort()));
    NT_gTrackerHooks = saved;
    EXPECT_FALSE(joined);
    EXPECT_TRUE(ra_.connects.empty());
    ASSERT_EQ(ra_.disconnects.size(), 1u);
    EXPECT_EQ(ra_.disconnects[0], std::string("Connection timed out"));
    EXPECT_TRUE(a_->isHosting());
    EXPECT_FALSE(a_->isConnected());
    NT_Tolerance tolerance;
    NT_SessionGetTolerance(a_->getPeerSession(), &tolerance);
    EXPECT_EQ(tolerance.value[0], 16u);
}

TEST_F(GameSession, JoiningAHostByName) {
    a_ = make(ra_);
    b_ = make(rb_);
    ASSERT_TRUE(a_->host());
    const std::string port = std::to_string(portNumber(hostAddress()));
    EXPECT_FALSE(b_->joinHost("nowhere.invalid"));
    EXPECT_EQ(rb_.disconnects.back(), std::string("Can't resolve host name"));
    EXPECT_TRUE(b_->joinHost(("alice.example:" + port).c_str()));
    EXPECT_EQ(b_->getMyMemberID(), 1);
    ASSERT_TRUE(until([&] { return a_->isConnected() && !ra_.connects.empty(); }));
    EXPECT_EQ(*b_->getOpponentAddress(), "127.0.0.1:" + port);
    ASSERT_TRUE(a_->lock());
    ASSERT_TRUE(until([&] {
        const auto inserts = tracker_.ArrivalsOf("INSERT");
        return !inserts.empty() && netfake::Get(inserts.back().message, "$LOCKED") == "1";
    }));
}

// ---- The lobby

// The "$" entries the session gave its latest host record, in order, without the ones the
// tracker client adds for the NAT side.
std::vector<std::string> hostRecord(const netfake::TestTracker& tracker) {
    std::vector<std::string> out;
    const auto inserts = tracker.ArrivalsOf("INSERT");
    if (inserts.empty()) return out;
    for (const netfake::Entry& e : inserts.back().message) {
        if (e.key.empty() || e.key[0] != '$' || e.key == "$ADDRESS" || e.key == "$PRIVATE" || e.key == "$NETWORK")
            continue;
        // The client carries times in the tracker's clock: only the key is the session's.
        out.push_back(e.key + (e.key == "$TIME$IDLE" ? "=*" : e.hasValue ? "=" + e.value : ""));
    }
    return out;
}

TEST_F(GameSession, TheHostRecord) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string opponent = "$ADDRESS$OPPONENT=" + transport_test::text(hostAddress());
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"no opponent", [&] { b_->advertise(); },
         {"$KIND=ZARNOK", "$NAME=Bob", "$VERSION=1.O.1", "$PLAYERS=1", "$MEMBERID=0", "$ISIDLE=0", "$LOCKED=0"}},
        {"an opponent, this player member 1", [&] { b_->setOpponentName(std::string("Alice")); },
         {"$KIND=ZARNOK", "$NAME=Bob", "$VERSION=1.O.1", "$PLAYERS=2", "$MEMBERID=1", "$NAME$OPPONENT=Alice",
          opponent, "$ISIDLE=0", "$LOCKED=0"}},
        {"idle", [&] { b_->setIdleSince(1766000000); },
         {"$KIND=ZARNOK", "$NAME=Bob", "$VERSION=1.O.1", "$PLAYERS=2", "$MEMBERID=1", "$NAME$OPPONENT=Alice",
          opponent, "$ISIDLE=1", "$TIME$IDLE=*", "$LOCKED=0"}},
        {"active again, ignoring", [&] {
             b_->setOpponentName(std::nullopt);
             b_->setIdleSince(0);
             b_->setIgnoreInvites(true);
         },
         {"$KIND=ZARNOK", "$NAME=Bob", "$VERSION=1.O.1", "$PLAYERS=1", "$MEMBERID=0", "$ISIDLE=0", "$IGNORING=1",
          "$LOCKED=0"}},
        {"locked", [&] {
             b_->setIgnoreInvites(false);
             b_->lock();
         },
         {"$KIND=ZARNOK", "$NAME=Bob", "$VERSION=1.O.1", "$PLAYERS=1", "$MEMBERID=0", "$ISIDLE=0", "$LOCKED=1"}},
    };
    for (const Case& c : cases) {
        tracker_.ClearLog();
        c.change();
        ASSERT_TRUE(until([&] { return hostRecord(tracker_) == c.keys; }, 300)) << c.what << ": "
            << testing::PrintToString(hostRecord(tracker_));
    }
}

TEST_F(GameSession, ChatThroughTheTracker) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(until([&] { return a_->isOnline() && b_->isOnline(); }));
    EXPECT_EQ(a_->getVeskerMOTD(), std::string("Welcome"));

    // A line holding quotes and a key of its own arrives as that text and adds no key.
    const std::string tricky = "say \"hi\" 'there' $INVITE $REFUSE=no";
    ASSERT_TRUE(a_->message(tricky, "Alice"));
    ASSERT_TRUE(until([&] { return b_->countMessages() == 1; }));
    HashPrivate* got = b_->messageAt(0);
    EXPECT_EQ(b_->getFieldFromMessage(got), tricky);
    EXPECT_EQ(Hash_GetValue(got, "$INVITE", nullptr), nullptr);
    EXPECT_EQ(Hash_GetValue(got, "$REFUSE", nullptr), nullptr);
    EXPECT_EQ(b_->getLabelFromMessage(got), std::string("Alice"));
    ASSERT_EQ(tracker_.ArrivalsOf("MESSAGE").size(), 1u);
    EXPECT_FALSE(netfake::Has(tracker_.ArrivalsOf("MESSAGE")[0].message, "$INVITE"));
    // The own copy shows at once, marked local.
    ASSERT_EQ(a_->countMessages(), 1);
    EXPECT_STREQ(Hash_GetValue(a_->messageAt(0), "$LOCAL", nullptr), "1");
    EXPECT_TRUE(ra_.events.end() != std::find(ra_.events.begin(), ra_.events.end(), "message"));

    // An empty line sends nothing.
    EXPECT_TRUE(a_->message("", "Alice"));
    for (int i = 0; i < 20; ++i) round();
    EXPECT_EQ(tracker_.ArrivalsOf("MESSAGE").size(), 1u);

    // Ten slots: the eleventh line pushes the first out.
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(a_->message("line " + std::to_string(i), "Alice"));
    EXPECT_EQ(a_->countMessages(), 10);
    EXPECT_EQ(a_->getFieldFromMessage(a_->messageAt(0)), std::string("line 10"));
    EXPECT_EQ(a_->getFieldFromMessage(a_->messageAt(9)), std::string("line 1"));
    EXPECT_EQ(a_->messageAt(10), nullptr);
    EXPECT_EQ(a_->messageAt(-1), nullptr);
    EXPECT_FALSE(a_->getMessageByIndex(10).has_value());
    EXPECT_EQ(a_->getFieldFromMessage(*a_->getMessageByIndex(0)), std::string("line 10"));

    // Going offline clears the chat and reports once per outage.
    ra_.events.clear();
    a_->onVesker(false);
    a_->onVesker(false);
    EXPECT_EQ(ra_.events, (std::vector<std::string>{"offline", "results"}));
    EXPECT_EQ(a_->countMessages(), 0);
    EXPECT_EQ(a_->getOldSearch(), 0u);
}

// The lobby's message line is the text of the server the game is logged in to: after a restart
// the new server's text, not the first one's.
TEST_F(GameSession, TheMessageOfTheDayFollowsARestartedTracker) {
    a_ = make(ra_);
    ASSERT_TRUE(a_->host());
    ASSERT_TRUE(until([&] { return a_->isOnline(); }));
    EXPECT_EQ(a_->getVeskerMOTD(), std::string("Welcome"));
    // The login's own traffic (host record, searches) first: the PING waits for 30 quiet seconds.
    size_t heard = 0;
    int quiet = 0;
    ASSERT_TRUE(until([&] {
        quiet = tracker_.arrivals().size() == heard ? quiet + 1 : 0;
        heard = tracker_.arrivals().size();
        return quiet >= 20;
    }));
    tracker_.script().instance = "2";
    tracker_.script().motd = "Back after maintenance";
    ra_.events.clear();
    clock_.advanceMilliseconds(31000);  // a PING is due: its answer tells of the restart
    ASSERT_TRUE(until([&] { return a_->getVeskerMOTD() == std::string("Back after maintenance"); }));
    EXPECT_TRUE(a_->isOnline());
    const auto offline = std::find(ra_.events.begin(), ra_.events.end(), "offline");
    ASSERT_NE(offline, ra_.events.end());
    EXPECT_NE(std::find(offline, ra_.events.end(), "online"), ra_.events.end()) << "logged in again after the restart";
}

// A record parsed from test text, as a tracker client hands one out.
struct TestRecord {
    explicit TestRecord(const char* text) : t(Hash_ParseString(kHashExtended, text)) {}
    ~TestRecord() { Hash_Dispose(t); }
    HashPrivate* t;
};

TEST_F(GameSession, RelayedRecordsAndResultFields) {
    a_ = make(ra_);
    ASSERT_TRUE(a_->host());
    struct Case {
        const char* record;
        bool invite;
        const char* event;  // null: ignored
    };
    const Case cases[] = {
        {"$KIND=Zarnok $INVITE $NAME=Bob", true, nullptr},
        {"$KIND=Zarnok $INVITE $NAME=Bob $SENDER=", true, nullptr},
        {"$KIND=Zarnok $INVITE $NAME=Bob $SENDER=peer.example:13698", true, nullptr},
        {"$KIND=Zarnok $INVITE $NAME=Bob $SENDER=127.0.0.9:13698 $LOCATION='Far, Farther, Farthest'", true,
         "invite 127.0.0.9:13698 Bob Farthest"},
        {"$KIND=Zarnok $INVITE $SENDER=127.0.0.9:13698", true, "invite 127.0.0.9:13698 <nil> <nil>"},
        {"$KIND=Zarnok $CANCEL $NAME=Bob $SENDER=127.0.0.9:13698", false, "cancel 127.0.0.9:13698 Bob"},
    };
    for (const Case& c : cases) {
        ra_.events.clear();
        TestRecord r(c.record);
        ASSERT_NE(r.t, nullptr) << c.record;
        if (c.invite) a_->onInvite(r.t);
        else a_->onCancel(r.t);
        EXPECT_EQ(ra_.events, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{}) << c.record;
    }
    ra_.events.clear();
    for (const char* refusal : {"$KIND=Zarnok $REFUSE='Player is busy' $SENDER=127.0.0.9:13698",
                                "$KIND=Zarnok $REFUSE $SENDER=127.0.0.9:13698", "$KIND=Zarnok $REFUSE=x"}) {
        TestRecord r(refusal);
        a_->onRefuse(r.t);
    }
    EXPECT_EQ(ra_.events, (std::vector<std::string>{"refuse 127.0.0.9:13698 Player is busy", "refuse 127.0.0.9:13698 <nil>"}));
    EXPECT_EQ(lookups_, 0) << "addresses from others are never looked up";

    TestRecord result("$KIND=Zarnok $NAME=Carol $VERSION=1.O.1 $TIME=3600 $TIME$IDLE=77 $IGNORING "
                      "$ADDRESS=127.0.0.9:13698 $LOCATION='Some Town, Some County, Abcdefghijklmnopqrstuvwxy'");
    EXPECT_EQ(a_->getNameFromResult(result.t), std::string("Carol"));
    EXPECT_EQ(a_->getVersionFromResult(result.t), std::string("1.O.1"));
    EXPECT_EQ(a_->getOpponentFromResult(result.t), std::nullopt);
    EXPECT_EQ(a_->getTimeFromResult(result.t), std::string("01:00"));
    EXPECT_EQ(a_->getIdleSinceFromResult(result.t), 77u);
    EXPECT_TRUE(a_->getIgnoreFlagFromResult(result.t));
    EXPECT_EQ(a_->getLocationFromResult(result.t), "Abcdefghijklmnopqrst...");
    NetworkAddress raw;
    EXPECT_TRUE(a_->getRawAddressFromResult(result.t, &raw));
    EXPECT_EQ(transport_test::text(raw), "127.0.0.9:13698");
    TestRecord bare("$KIND=Zarnok $ADDRESS=peer.example:13698");
    EXPECT_FALSE(a_->getRawAddressFromResult(bare.t, &raw));
    EXPECT_TRUE(NetAddr_IsEmpty(&raw));
    EXPECT_EQ(a_->getLocationFromResult(bare.t), "");
    EXPECT_EQ(a_->getTimeFromResult(bare.t), std::nullopt);
    EXPECT_FALSE(a_->getIgnoreFlagFromResult(bare.t));
    EXPECT_EQ(lookups_, 0);
    // The cut stays on a character boundary: 19 letters and a two-byte character.
    TestRecord wide("$KIND=Zarnok $LOCATION='Abcdefghijklmnopqrs\xC3\xA9\xC3\xA9'");
    EXPECT_EQ(a_->getLocationFromResult(wide.t), "Abcdefghijklmnopqrs...");
    EXPECT_EQ(a_->getNameFromResult(static_cast<HashPrivate*>(nullptr)), std::nullopt);

    // The menus' copies read the same.
    LobbyRecord copy;
    copy.entries = {{"$NAME", "Dave"}, {"$LOCATION", "Here, There"}, {"$MESSAGE", "hello"}};
    EXPECT_EQ(a_->getLabelFromMessage(copy), std::string("Dave [There]"));
    EXPECT_EQ(a_->getFieldFromMessage(copy), std::string("hello"));
    EXPECT_EQ(a_->getLocationFromResult(copy), "There");
}

TEST_F(GameSession, ResultSets) {
    a_ = make(ra_);
    ASSERT_TRUE(a_->host());
    ASSERT_TRUE(until([&] { return a_->isOnline(); }));
    NetworkAddress own;
    NetEndpoint_GetBoundAddress(NT_SessionGetEndpoint(a_->getPeerSession()), &own);
    const std::string ownText = "127.0.0.1:" + std::to_string(portNumber(own));
    auto add = [&](const std::string& name, const std::string& address) {
        tracker_.AddRecord("HOST", {netfake::Entry{"$KIND", '=', "ZARNOK", true}, netfake::Entry{"$NAME", '=', name, true},
                                    netfake::Entry{"$PLAYERS", '=', "1", true}, netfake::Entry{"$MEMBERID", '=', "0", true},
                                    netfake::Entry{"$LOCKED", '=', "0", true},
                                    netfake::Entry{"$ADDRESS", '=', address, true}});
    };
    for (int i = 0; i < 3; ++i) add("Host " + std::to_string(i), "127.0.0." + std::to_string(20 + i) + ":13698");
    add("Me", ownText);  // this player as the tracker lists it
    ASSERT_TRUE(a_->search());
    ASSERT_TRUE(until([&] { return a_->getOldSearch() != 0 && a_->countResults() >= 4; }));
    const uint32_t first = a_->getOldSearch();
    EXPECT_GE(a_->countPingEntries(), 3u) << "each listed host is pinged";
    EXPECT_NE(a_->findPingEntry("127.0.0.21"), nullptr);

    // A new search runs while the old set stays shown, until all of it is in.
    tracker_.script().silent = true;
    ASSERT_TRUE(a_->search());
    const uint32_t second = a_->getNewSearch();
    EXPECT_GT(second, first);
    for (int i = 0; i < 20; ++i) round();
    EXPECT_EQ(a_->getOldSearch(), first);
    EXPECT_EQ(a_->getNameFromResult(a_->resultAt(0)).has_value(), true);
    tracker_.script().silent = false;
    ASSERT_TRUE(until([&] { return a_->getOldSearch() == second; }));

    // The own record is listed too, and not pinged.
    bool ownListed = false;
    for (uint32_t i = 0; i < uint32_t(a_->countResults()); ++i)
        ownListed = ownListed || (a_->getNameFromResult(a_->resultAt(i)) == std::string("Me") && a_->isMyResult(a_->resultAt(i)));
    EXPECT_TRUE(ownListed);
    EXPECT_EQ(a_->findPingEntry("127.0.0.1"), nullptr);

    // A set older than the one shown comes too late: it is dropped.
    ra_.events.clear();
    EXPECT_FALSE(a_->onResults(first));
    EXPECT_EQ(a_->getOldSearch(), second);
    EXPECT_TRUE(ra_.events.empty());
    EXPECT_EQ(lookups_, 0);

    // A search overtaken by the next before its set was in keeps running, and is given up once
    // a newer set is shown, also when its own set never comes.
    tracker_.script().silent = true;
    ASSERT_TRUE(a_->search());
    const uint32_t overtaken = a_->getNewSearch();
    ASSERT_TRUE(a_->search());
    const uint32_t newest = a_->getNewSearch();
    EXPECT_NE(Vesker_GetSearchResult(a_->getTracker(), overtaken, 0), nullptr) << "still running";
    EXPECT_EQ(a_->getOldSearch(), second) << "the set shown stays";
    EXPECT_TRUE(a_->onResults(newest));
    EXPECT_EQ(Vesker_GetSearchResult(a_->getTracker(), overtaken, 0), nullptr);
    EXPECT_EQ(Vesker_GetSearchResult(a_->getTracker(), second, 0), nullptr);

    // Going offline gives up the searches under way too: they would go out again after the login.
    ASSERT_TRUE(a_->search());
    const uint32_t first2 = a_->getNewSearch();
    ASSERT_TRUE(a_->search());
    const uint32_t underWay = a_->getNewSearch();
    a_->onVesker(false);
    EXPECT_EQ(Vesker_GetSearchResult(a_->getTracker(), first2, 0), nullptr);
    EXPECT_EQ(Vesker_GetSearchResult(a_->getTracker(), underWay, 0), nullptr);
    EXPECT_EQ(a_->getNewSearch(), 0u);
    tracker_.script().silent = false;
}

TEST_F(GameSession, InvitationsThroughTheTracker) {
    a_ = make(ra_);
    b_ = make(rb_);
    ASSERT_TRUE(a_->host());
    ASSERT_TRUE(b_->host());
    ASSERT_TRUE(until([&] { return a_->isOnline() && b_->isOnline(); }));
    NetworkAddress aAt, bAt;
    NetEndpoint_GetBoundAddress(NT_SessionGetEndpoint(a_->getPeerSession()), &aAt);
    NetEndpoint_GetBoundAddress(NT_SessionGetEndpoint(b_->getPeerSession()), &bAt);
    const NetworkAddress toB = ip(127, 0, 0, 1, portNumber(bAt));
    const std::string fromA = "127.0.0.1:" + std::to_string(portNumber(aAt));
    rb_.events.clear();
    ASSERT_TRUE(a_->invite(toB));
    auto seen = [](const Recorder& r, const std::string& start) {
        for (const std::string& e : r.events)
            if (e.rfind(start, 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(until([&] { return seen(rb_, "invite " + fromA + " Alice"); }));
    rb_.events.clear();
    ASSERT_TRUE(a_->cancel(toB));
    ASSERT_TRUE(until([&] { return seen(rb_, "cancel " + fromA + " <nil>"); }));
    ra_.events.clear();
    ASSERT_TRUE(b_->refuse(ip(127, 0, 0, 1, portNumber(aAt)), "Player is busy"));
    ASSERT_TRUE(until([&] { return seen(ra_, "refuse 127.0.0.1:" + std::to_string(portNumber(bAt)) + " Player is busy"); }));
    EXPECT_FALSE(a_->inviteHost("nowhere.invalid"));
    EXPECT_TRUE(a_->inviteHost(("alice.example:" + std::to_string(portNumber(bAt))).c_str()));
}

// The tracker answers from the library's idle pump too, as a server would while a join waits.
netfake::TestTracker* gPolledTracker = nullptr;
void pollTracker() {
    if (gPolledTracker) gPolledTracker->Poll(0);
}

// A host listed as behind a PROTECTIVE router is joined after a MATCH through the tracker. The
// MATCH serves that one join: once the join is answered it is not sent again.
TEST_F(GameSession, JoiningAListedHostThroughAMatch) {
    const std::optional<LobbyRecord> listed = listHost({netfake::Entry{"$NETWORK", '=', "Protective", true}});
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(b_->DoesVeskerNeedToHelpMeJoinThisAddress(hostAddress()));
    gPolledTracker = &tracker_;
    Lib_AddIdleProc(pollTracker);
    tracker_.ClearLog();
    const bool joined = b_->joinHash(*listed);
    gPolledTracker = nullptr;
    ASSERT_TRUE(joined);
    ASSERT_TRUE(until([&] { return !ra_.connects.empty(); }));
    for (int i = 0; i < 1500; ++i) round();  // 15 s: longer than a request waits for its answer
    EXPECT_EQ(tracker_.ArrivalsOf("MATCH").size(), 1u);
    EXPECT_TRUE(a_->isConnected() && b_->isConnected());
}

TEST_F(GameSession, JoiningAListedHost) {
    const std::optional<LobbyRecord> listed = listHost();
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(b_->getAddressFromResult(*listed), transport_test::text(hostAddress()));
    ASSERT_TRUE(b_->joinHash(*listed));
    EXPECT_EQ(rb_.connects, std::vector<bool>{false});
    ASSERT_TRUE(until([&] { return !ra_.connects.empty(); }));
    EXPECT_TRUE(a_->isConnected());
}

}  // namespace
