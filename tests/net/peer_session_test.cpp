// Peer sessions on loopback UDP: hosting, joining, events, closing, rehosting and rejoining, the
// public receive rules and the log of a fresh session.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/core/lib_clock.h"
#include "net/net_datagram.h"
#include "net/peer_admin_wire.h"
#include "net/peer_log.h"
#include "net/peer_session_private.h"
#include "net/transport_test_support.h"
#include "platform/net_socket.h"

namespace {

using transport_test::ip;
using transport_test::portNumber;

// A UDP port on 127.0.0.x that nothing uses right now (nor the `following` ports after it): the
// system picks one, the test checks the following ones, and lets them all go again.
uint16_t freePort(uint8_t last, int following = 0) {
    for (;;) {
        std::vector<int> held;
        const auto bindAt = [&](uint16_t port) -> uint16_t {  // the port bound, 0 when busy
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            if (fd < 0) return 0;
            held.push_back(fd);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(0x7F000000u | last);
            a.sin_port = htons(port);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
            socklen_t n = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
            return ntohs(a.sin_port);
        };
        const uint16_t first = bindAt(0);
        bool free = first != 0 && first + following <= 65535;
        for (int i = 1; i <= following && free; ++i) free = bindAt(uint16_t(first + i)) != 0;
        for (int fd : held) close(fd);
        if (free) return first;
    }
}

// Peer sessions of these tests bind ports the system chooses, but where a test is about the
// default port: then it is one the test checked free, with `following` free ports after it.
void setDefaultPort(uint16_t port) {
    NT_SessionSettings settings;
    settings.defaultPort = port;
    NT_SetSessionSettings(settings);
}

struct Event {
    uint16_t event, member;
    bool operator==(const Event&) const = default;
};

// Records every event; optionally reads what the event announces.
struct Recorder {
    std::mutex guard;
    std::vector<Event> events;
    bool readOnEvent = false;
    std::vector<std::string> packets;
    int depth = 0, deepest = 0;

    static void proc(NT_Session s, void* data, uint16_t event, uint16_t member) {
        auto* r = static_cast<Recorder*>(data);
        {
            std::lock_guard<std::mutex> hold(r->guard);
            r->events.push_back({event, member});
            r->deepest = std::max(r->deepest, ++r->depth);
        }
        if (r->readOnEvent && event == kNT_EventPacket) {
            char buffer[64];
            uint16_t from = 0, length = 0;
            while (NT_SessionRecvPacket(s, &from, buffer, sizeof buffer, &length)) {
                std::lock_guard<std::mutex> hold(r->guard);
                r->packets.emplace_back(buffer, length);
            }
        }
        std::lock_guard<std::mutex> hold(r->guard);
        --r->depth;
    }
    std::vector<Event> take() {
        std::lock_guard<std::mutex> hold(guard);
        std::vector<Event> out;
        out.swap(events);
        return out;
    }
    // The events other than ticks.
    std::vector<Event> takeNoTicks() {
        std::vector<Event> out;
        for (const Event& e : take())
            if (e.event != kNT_EventTick) out.push_back(e);
        return out;
    }
};

// The system's sockets with seeded loss, duplication and reordering on the way out: a lossy link
// between sessions on loopback.
class LossySockets : public platform::DatagramSockets {
public:
    void setConditions(uint32_t loss, uint32_t duplicate, uint32_t reorder) {
        std::lock_guard<std::mutex> hold(guard_);
        loss_ = loss;
        duplicate_ = duplicate;
        reorder_ = reorder;
    }
    platform::SocketStatus sendTo(int fd, const platform::Ipv4Address& to, const void* data, size_t length) override {
        std::lock_guard<std::mutex> hold(guard_);
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (Held& h : held_) --h.after;
        if (roll() < loss_) {
            ++lost;
        } else {
            const int copies = roll() < duplicate_ ? 2 : 1;
            for (int i = 0; i < copies; ++i) {
                if (reorder_ > 0 && roll() < 30) {
                    held_.push_back({fd, to, std::vector<uint8_t>(bytes, bytes + length), int(1 + random_() % reorder_)});
                } else {
                    DatagramSockets::sendTo(fd, to, data, length);
                }
            }
        }
        for (size_t i = 0; i < held_.size();) {
            if (held_[i].after <= 0) {
                DatagramSockets::sendTo(held_[i].fd, held_[i].to, held_[i].bytes.data(), held_[i].bytes.size());
                held_.erase(held_.begin() + long(i));
            } else {
                ++i;
            }
        }
        return platform::SocketStatus::Ok;
    }
    void flush() {
        std::lock_guard<std::mutex> hold(guard_);
        for (const Held& h : held_) DatagramSockets::sendTo(h.fd, h.to, h.bytes.data(), h.bytes.size());
        held_.clear();
    }
    uint32_t lost = 0;

private:
    struct Held {
        int fd;
        platform::Ipv4Address to;
        std::vector<uint8_t> bytes;
        int after;
    };
    uint32_t roll() { return random_() % 100; }

    std::mutex guard_;
    std::mt19937 random_{20261219};
    uint32_t loss_ = 0, duplicate_ = 0, reorder_ = 0;
    std::vector<Held> held_;
};

void keepEveryone(NT_Session, void*, uint16_t, uint16_t, uint16_t, bool*, bool*) {}

class PeerSession : public transport_test::TransportTest {
protected:
    void SetUp() override {
        if (manualClock_) Lib_SetClockSource(&clock_);
        settings.datagramSockets = &lossy_;
        TransportTest::SetUp();
        ASSERT_EQ(NT_Startup(), 0);
        setDefaultPort(0);
    }
    void TearDown() override {
        lossy_.setConditions(0, 0, 0);
        lossy_.flush();
        for (NT_Session* s : {&host_, &joiner_})
            if (*s) NT_SessionClose(*s);
        NT_Shutdown();
        NT_SetSessionSettings({});
        TransportTest::TearDown();
        Lib_SetClockSource(nullptr);
    }
    // Runs the idle pump (which polls the endpoints) for `ms` of the manual clock, in 10 ms steps;
    // after each the timers due by then have run before the clock moves on.
    void run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 10) {
            Lib_Delay(10);
            if (manualClock_) { ASSERT_TRUE(testing_support::runDueTimers()); }
        }
    }
    uint64_t now() const { return clock_.uptimeNanoseconds() / 1000000; }
    LibStatus host(uint16_t slots = 4, const char* password = nullptr) {
        hostAddress_ = ip(127, 0, 0, 2, 0);
        return NT_SessionHost(&host_, Recorder::proc, tolerance_, &hostEvents_, &hostAddress_, slots, "Zarnok", password);
    }
    LibStatus join(const char* kind = "Zarnok", const char* password = nullptr) {
        NetworkAddress own = ip(127, 0, 0, 3, 0);
        NetworkAddress peer = hostAddress_;
        return NT_SessionJoin(&joiner_, Recorder::proc, tolerance_, &joinerEvents_, &own, &peer, kind, password);
    }

    bool manualClock_ = true;
    LibManualClock clock_;
    LossySockets lossy_;
    NT_ToleranceProc tolerance_ = nullptr;
    NT_Session host_ = nullptr;
    NT_Session joiner_ = nullptr;
    NetworkAddress hostAddress_{};
    Recorder hostEvents_, joinerEvents_;
};

TEST_F(PeerSession, HostAndJoin) {
    const uint16_t defaultPort = freePort(2);
    setDefaultPort(defaultPort);
    ASSERT_EQ(host(), 0);
    EXPECT_EQ(portNumber(hostAddress_), defaultPort);
    setDefaultPort(0);
    ASSERT_EQ(join(), 0);
    EXPECT_EQ(joinerEvents_.takeNoTicks(), (std::vector<Event>{{kNT_EventMemberJoined, 0}, {kNT_EventJoined, 1}}));
    transport_test::pumpUntil([&] { return host_->memberCount == 2; });
    EXPECT_EQ(hostEvents_.takeNoTicks(), (std::vector<Event>{{kNT_EventHosted, 0}, {kNT_EventMemberJoined, 1}}));
    EXPECT_EQ(host_->activeMask, 0x3u);
    EXPECT_EQ(joiner_->activeMask, 0x3u);
    EXPECT_EQ(0, std::memcmp(host_->identity, joiner_->identity, 16));
}

TEST_F(PeerSession, StartupTwiceAndClosingAlone) {
    EXPECT_EQ(NT_Startup(), 0);
    EXPECT_TRUE(NT_IsStarted());
    ASSERT_EQ(host(), 0);
    const uint64_t start = now();
    EXPECT_EQ(NT_SessionClose(host_), 0);
    host_ = nullptr;
    EXPECT_EQ(now(), start) << "nobody to say goodbye to";
    EXPECT_EQ(hostEvents_.takeNoTicks(), (std::vector<Event>{{kNT_EventHosted, 0}, {kNT_EventClosed, 0}}));
}

TEST_F(PeerSession, ASecondHostOnABusyPortTakesTheNext) {
    setDefaultPort(freePort(2, 1));
    ASSERT_EQ(host(), 0);
    NT_Session second = nullptr;
    Recorder events;
    NetworkAddress own = ip(127, 0, 0, 2, 0);
    ASSERT_EQ(NT_SessionHost(&second, Recorder::proc, nullptr, &events, &own, 2, "Zarnok", nullptr), 0);
    EXPECT_EQ(portNumber(own), portNumber(hostAddress_) + 1);
    NT_SessionClose(second);

    // A default port of 0 leaves the choice to the system: a port none of these hold.
    setDefaultPort(0);
    own = ip(127, 0, 0, 2, 0);
    ASSERT_EQ(NT_SessionHost(&second, Recorder::proc, nullptr, &events, &own, 2, "Zarnok", nullptr), 0);
    EXPECT_NE(portNumber(own), 0);
    EXPECT_NE(portNumber(own), portNumber(hostAddress_));
    NT_SessionClose(second);
}

TEST_F(PeerSession, Refusals) {
    struct Case {
        const char* what;
        uint16_t slots;
        const char* hostPassword;
        const char* kind;
        const char* password;
        LibStatus result;
    };
    const Case cases[] = {
        {"another kind", 4, nullptr, "Other", nullptr, kNT_ErrKind},
        {"wrong password", 4, "secret", "Zarnok", "nope", kNT_ErrPassword},
        {"locked", 4, nullptr, "Zarnok", nullptr, kNT_ErrLocked},
        {"full", 1, nullptr, "Zarnok", nullptr, kNT_ErrFull},
        {"banned", 4, nullptr, "Zarnok", nullptr, kNT_ErrBanned},
        {"not running", 4, nullptr, "Zarnok", nullptr, kNT_ErrNoAnswer},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(host(c.slots, c.hostPassword), 0) << c.what;
        if (c.result == kNT_ErrLocked) {
            EXPECT_EQ(NT_SessionSetLocked(host_, true), 0);
        }
        if (c.result == kNT_ErrBanned) {
            NT_BanEntry& ban = host_->banList[0];
            ban.member = -1;
            NetAddr_MakeIP(&ban.address, 0, transport_test::host(127, 0, 0, 3));
            std::strcpy(ban.text, "Banned for flying backwards");
        }
        if (c.result == kNT_ErrNoAnswer) *host_->ownState = kNT_Ready;
        const uint32_t valid = host_->validMask;
        const uint64_t start = now();
        EXPECT_EQ(join(c.kind, c.password), c.result) << c.what;
        EXPECT_EQ(joiner_, nullptr) << c.what;
        // The joiner reads the host's ban text; any other refusal leaves none from before.
        char text[kNT_BanTextSize];
        NT_SessionGetBanText(text, sizeof text);
        EXPECT_STREQ(text, c.result == kNT_ErrBanned ? "Banned for flying backwards" : "") << c.what;
        if (c.result == kNT_ErrBanned) {
            char cut[8];
            NT_SessionGetBanText(cut, sizeof cut);
            EXPECT_STREQ(cut, "Banned ") << "cut to the caller's buffer";
        }
        EXPECT_EQ(host_->validMask, valid) << c.what;
        if (c.result == kNT_ErrNoAnswer) {
            EXPECT_GE(now() - start, 4000u) << "the refusal itself is dropped: five whole seconds";
            EXPECT_LT(now() - start, 6000u);
        } else {
            EXPECT_LT(now() - start, 1000u) << c.what;
        }
        NT_SessionClose(host_);
        host_ = nullptr;
    }
}

TEST_F(PeerSession, ClosingWithASilentPeer) {
    ASSERT_EQ(host(), 0);
    ASSERT_EQ(join(), 0);
    run(200);
    // The joiner goes silent: its socket stays (no unreachable reports), it answers nothing.
    Lib_AtomicSetBit(&joiner_->flags, kNT_FlagStopped);
    const uint64_t start = now();
    EXPECT_EQ(NT_SessionSetLocked(host_, true), kLibErrTimeout);
    EXPECT_GE(now() - start, 1000u);
    EXPECT_LT(now() - start, 1200u);
    EXPECT_EQ(host_->locked, 1);
    const uint64_t closing = now();
    EXPECT_EQ(NT_SessionClose(host_), 0);
    host_ = nullptr;
    EXPECT_GE(now() - closing, 3000u);
    EXPECT_LE(now() - closing, 4500u) << "about 4 s";
}

TEST_F(PeerSession, AJoinThroughAMemberIsRedirectedToTheHost) {
    ASSERT_EQ(host(), 0);
    ASSERT_EQ(join(), 0);
    NT_Session third = nullptr;
    Recorder events;
    NetworkAddress own = ip(127, 0, 0, 3, 0);
    NetworkAddress peer;
    NetEndpoint_GetBoundAddress(joiner_->endpoint, &peer);
    ASSERT_EQ(NT_SessionJoin(&third, Recorder::proc, nullptr, &events, &own, &peer, "Zarnok", nullptr), 0);
    EXPECT_EQ(third->ownIndex, 2);
    EXPECT_TRUE(NetAddr_Equal(&third->members[0].address, &hostAddress_)) << "redirected";
    run(300);
    for (NT_Session s : {host_, joiner_, third}) EXPECT_EQ(s->activeMask, 0x7u);
    EXPECT_EQ(events.takeNoTicks(),
              (std::vector<Event>{{kNT_EventMemberJoined, 0}, {kNT_EventMemberJoined, 1}, {kNT_EventJoined, 2}}));
    NT_SessionClose(third);
    run(300);
    EXPECT_EQ(host_->activeMask, 0x3u);
    EXPECT_EQ(joiner_->activeMask, 0x3u);
}

TEST_F(PeerSession, AForgedJoinRequestTakesNoSlot) {
    ASSERT_EQ(host(), 0);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000009);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    std::vector<uint8_t> block(sizeof(NetDatagramBuffer) + kNT_DatagramLimit);
    auto* b = reinterpret_cast<NetDatagramBuffer*>(block.data());
    b->capacity = kNT_DatagramLimit;
    uint8_t request[kNT_JoinRequestLength];
    const uint8_t publicKey[kNT_PublicKeySize] = {9};
    NT_BuildJoinRequest(request, 1234, "Zarnok", nullptr, publicKey);
    NT_WriteHeader(b, nullptr, NT_Seal{nullptr, kNT_AnyDestination}, 0, NT_MakeFlags(kNT_Raw, kNT_ClassAdmin, 0, false),
                   0, 0, 0, request, sizeof request);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    NetAddr_GetIP(&hostAddress_, &to.sin_port, &to.sin_addr.s_addr);
    ASSERT_EQ(sendto(fd, NetBuffer_Data(b), b->length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(b->length));
    hostEvents_.take();
    run(3000);
    int replies = 0;
    uint8_t reply[2048];
    while (recv(fd, reply, sizeof reply, 0) > 0) ++replies;
    close(fd);
    EXPECT_EQ(replies, 1) << "answered once, never again";
    EXPECT_EQ(host_->validMask, 0x1u);
    EXPECT_EQ(host_->joiningMask, 0u);
    EXPECT_EQ(host_->memberCount, 1);
    EXPECT_EQ(hostEvents_.takeNoTicks(), std::vector<Event>{});
    ASSERT_EQ(join(), 0);
    EXPECT_EQ(joiner_->ownIndex, 1) << "the real joiner gets the slot";
}

TEST_F(PeerSession, EventsAndReceiving) {
    ASSERT_EQ(host(), 0);
    ASSERT_EQ(join(), 0);
    run(100);
    hostEvents_.take();
    joinerEvents_.take();

    // Ticks every 50 ms while not busy.
    run(1000);
    int ticks = 0;
    for (const Event& e : hostEvents_.take()) ticks += e.event == kNT_EventTick;
    EXPECT_GE(ticks, 1) << "the timer thread runs on its own, so only roughly";
    EXPECT_LE(ticks, 21);

    // Each queue event once until the queue is read.
    struct Case {
        const char* what;
        uint16_t event;
    };
    const char text[] = "hello";
    char buffer[64];
    uint16_t member = 9, length = 0;
    ASSERT_EQ(NT_SessionSendPacket(joiner_, 1, text, 5), 0);
    ASSERT_EQ(NT_SessionSendPacket(joiner_, 1, text, 5), 0);
    ASSERT_EQ(NT_SessionSendRequest(joiner_, 0, text, 5), 0);
    ASSERT_EQ(NT_SessionSendRequest(joiner_, 0, text, 5), 0);
    run(100);
    // Unread raw datagrams last three idle passes: these are read at once.
    ASSERT_EQ(NT_SessionSendRaw(joiner_, &hostAddress_, text, 5), 0);
    ASSERT_EQ(NT_SessionSendRaw(joiner_, &hostAddress_, text, 5), 0);
    // The datagrams come in through the notifier thread: idle until the raw one is told, boundedly.
    std::vector<Event> seen;
    testing_support::waitUntil([&] { return std::count(seen.begin(), seen.end(), Event{kNT_EventRaw, 1}) > 0; },
                               [&] {
                                   Lib_Idle();
                                   for (const Event& e : hostEvents_.takeNoTicks()) seen.push_back(e);
                               });
    for (const Case& c : {Case{"packet", kNT_EventPacket}, Case{"request", kNT_EventRequest}, Case{"raw", kNT_EventRaw}})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), Event{c.event, 1}), 1) << c.what;
    NetworkAddress from;
    ASSERT_TRUE(NT_SessionRecvRaw(host_, &from, buffer, sizeof buffer, &length));
    EXPECT_EQ(std::string(buffer, length), "hello");
    ASSERT_TRUE(NT_SessionRecvRaw(host_, &from, buffer, sizeof buffer, &length));
    EXPECT_FALSE(NT_SessionRecvRaw(host_, &from, buffer, sizeof buffer, &length));

    ASSERT_TRUE(NT_SessionRecvRequest(host_, &member, buffer, sizeof buffer, &length));
    EXPECT_EQ(member, 1);
    EXPECT_EQ(std::string(buffer, length), "hello");
    EXPECT_FALSE(NT_SessionRecvRequest(host_, &member, buffer, sizeof buffer, &length)) << "the first is current";
    ASSERT_EQ(NT_SessionSendResponse(host_, "one", 3), 0);
    EXPECT_EQ(hostEvents_.takeNoTicks(), (std::vector<Event>{{kNT_EventRequest, 1}})) << "the next one waits";
    ASSERT_TRUE(NT_SessionRecvRequest(host_, &member, buffer, sizeof buffer, &length));
    ASSERT_EQ(NT_SessionSendResponse(host_, nullptr, 0), 0) << "an empty answer";
    EXPECT_EQ(NT_SessionSendResponse(host_, "x", 1), kLibErrState) << "nothing left to answer";

    int packets = 0;
    while (NT_SessionRecvPacket(host_, &member, buffer, sizeof buffer, &length)) ++packets;
    EXPECT_EQ(packets, 2);

    run(100);
    seen = joinerEvents_.takeNoTicks();
    EXPECT_EQ(seen, (std::vector<Event>{{kNT_EventResponse, 0}}));
    std::vector<std::string> answers;
    while (NT_SessionRecvResponse(joiner_, &member, buffer, sizeof buffer, &length)) answers.emplace_back(buffer, length);
    EXPECT_EQ(answers, (std::vector<std::string>{"one", ""}));

    NT_SessionClose(joiner_);
    joiner_ = nullptr;
    run(100);
    EXPECT_EQ(hostEvents_.takeNoTicks(), (std::vector<Event>{{kNT_EventMemberLeft, 1}}));
}

TEST_F(PeerSession, AnEventProcedureReadingPacketsSeesEachOnce) {
    hostEvents_.readOnEvent = true;
    ASSERT_EQ(host(), 0);
    ASSERT_EQ(join(), 0);
    for (int i = 0; i < 10; ++i) {
        const std::string text = "packet " + std::to_string(i);
        ASSERT_EQ(NT_SessionSendPacket(joiner_, 1, text.data(), uint32_t(text.size())), 0);
        if (i % 3 == 0) run(20);
    }
    run(200);
    std::lock_guard<std::mutex> hold(hostEvents_.guard);
    ASSERT_EQ(hostEvents_.packets.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(hostEvents_.packets[i], "packet " + std::to_string(i));
    EXPECT_EQ(hostEvents_.deepest, 1) << "no nested event";
}

TEST_F(PeerSession, ARejoinToADeadAddressKeepsHosting) {
    ASSERT_EQ(host(3, "pw"), 0);
    const uint16_t port = portNumber(hostAddress_);
    const NetworkAddress dead = ip(127, 0, 0, 3, freePort(3));
    int32_t joinResult = 0;
    EXPECT_EQ(NT_SessionRejoin(&host_, &dead, "Zarnok", "other", &joinResult), 0);
    EXPECT_EQ(joinResult, kNT_ErrNoAnswer);
    ASSERT_NE(host_, nullptr);
    NT_SessionInfo info;
    NT_SessionGetInfo(host_, &info);
    EXPECT_STREQ(info.kind, "Zarnok");
    EXPECT_STREQ(info.password, "pw");
    EXPECT_EQ(info.slots, 3);
    NetworkAddress bound;
    NetEndpoint_GetBoundAddress(NT_SessionGetEndpoint(host_), &bound);
    EXPECT_EQ(portNumber(bound), port);
    EXPECT_EQ(*host_->ownState, kNT_Active);
    ASSERT_EQ(join("Zarnok", "pw"), 0) << "and others can join it";
}

TEST_F(PeerSession, RehostKeepsThePortAndTheProcedures) {
    ASSERT_EQ(host(), 0);
    ASSERT_EQ(join(), 0);
    const uint16_t port = portNumber(hostAddress_);
    ASSERT_EQ(NT_SessionRehost(&host_, 2, "Zarnok", "new"), 0);
    NetworkAddress bound;
    NetEndpoint_GetBoundAddress(NT_SessionGetEndpoint(host_), &bound);
    EXPECT_EQ(portNumber(bound), port);
    EXPECT_EQ(host_->eventProc, &Recorder::proc);
    EXPECT_EQ(host_->slots, 2);
    EXPECT_STREQ(host_->password, "new");
    run(500);
    EXPECT_EQ(joiner_->validMask & 1u, 0u) << "the old members were told";
}

TEST_F(PeerSession, TheLogOfAFreshHostedSession) {
    ASSERT_EQ(host(4, "secret"), 0);
    std::vector<char> text(16384);
    NT_SessionWriteLog(host_, 1, text.data(), text.size());
    char port[8];
    std::snprintf(port, sizeof port, "%u", portNumber(hostAddress_));
    const std::string expected = std::string() +
        "*** Start Session Log ***\r\n"
        "  Kind='Zarnok'  Pass='" + kNT_LogPasswordPlaceholder + "'\r\n"
        "  Members=1/4, Self=0, Auth=0\r\n"
        "  Valid=0x00000001, Active=0x00000001, Recent=0x00000000\r\n"
        "  State=Active, Flags=0x00000010, Time=0x00000001\r\n"
        "  Last Sent Packet ID=1, Current Request Member=0\r\n"
        "  Link Layer  : min=0, avg=0, p80=0, max=0\r\n"
        "  Transaction : min=0, avg=0, p80=0, max=0\r\n"
        "  Bandwidth   : snd=0/0, rcv=0/0, try=0, err=0\r\n"
        "  Tolerance   : pkt=8+4, blg=32, stl=1000, tmt=5000\r\n"
        "                lcy=100-1000, flr=3, err=20\r\n"
        " \r\n";
    EXPECT_EQ(std::string(text.data()).substr(0, expected.size()), expected);
    EXPECT_NE(std::string(text.data()).find(std::string("127.0.0.2:") + port), std::string::npos);
}

TEST_F(PeerSession, TheHooksForTheTrackerClient) {
    ASSERT_EQ(host(), 0);
    ASSERT_EQ(join(), 0);
    NetEndpoint* endpoint = NT_SessionGetEndpoint(host_);
    uint32_t ttl = 0;
    ASSERT_EQ(NetEndpoint_SetOption(endpoint, &ttl, kNetOptionTimeToLive, 0), 0);
    NetworkAddress peer;
    NetEndpoint_GetBoundAddress(joiner_->endpoint, &peer);
    EXPECT_EQ(NT_gSessionHooks.sendLowTtlPing(endpoint, &peer), 0);
    uint32_t after = 0;
    NetEndpoint_SetOption(endpoint, &after, kNetOptionTimeToLive, 0);
    EXPECT_EQ(after, ttl) << "the time-to-live is back";
    EXPECT_EQ(NT_gSessionHooks.sendPingTwice(endpoint, &peer), 0);
    int pings = 0;
    char buffer[64];
    uint16_t length = 0;
    NetworkAddress from;
    // Loopback datagrams arrive through the notifier thread: wait for them, boundedly.
    testing_support::waitUntil([&] { return pings >= 3; }, [&] {
        Lib_Idle();
        while (NT_SessionRecvRaw(joiner_, &from, buffer, sizeof buffer, &length))
            pings += std::string(buffer, length) == "VESKER RESULT PING";
    });
    EXPECT_EQ(pings, 3) << "bare, exactly the 18 bytes";

    NetworkAddress recent[6];
    host_->members[0].recentAddresses[0] = ip(127, 0, 0, 2, 4000);
    EXPECT_EQ(NT_gSessionHooks.getRecentAddresses(endpoint, recent, 6), 0);
    EXPECT_TRUE(NetAddr_Equal(&recent[0], &host_->members[0].recentAddresses[0]));
    EXPECT_TRUE(NetAddr_IsEmpty(&recent[5]));
}

// Both sides send requests (at most 16 waiting) through the public calls and answer every
// request with its number, while the timer task resends what the lossy link ate.
struct Side {
    NT_Session session;
    uint16_t peer;
    uint32_t sent = 0, answeredOut = 0, requestsIn = 0;
    uint32_t packetsSent = 0, lastPacket = 0, packetsIn = 0;
    bool disorder = false;
};

void step(Side& side, uint32_t limit) {
    while (side.sent < limit && side.sent - side.answeredOut < 16) {
        uint8_t number[4];
        NT_Put32(number, side.sent);
        if (NT_SessionSendRequest(side.session, side.peer, number, 4) != 0) break;
        ++side.sent;
    }
    uint8_t buffer[16];
    uint16_t member = 0, length = 0;
    NT_Put32(buffer, ++side.packetsSent);
    NT_SessionSendPacket(side.session, 1u << side.peer, buffer, 4);
    while (NT_SessionRecvPacket(side.session, &member, buffer, sizeof buffer, &length)) {
        if (length != 4 || NT_Get32(buffer) <= side.lastPacket) side.disorder = true;  // never twice
        side.lastPacket = NT_Get32(buffer);
        ++side.packetsIn;
    }
    while (NT_SessionRecvRequest(side.session, &member, buffer, sizeof buffer, &length)) {
        if (length != 4 || NT_Get32(buffer) != side.requestsIn) side.disorder = true;
        ++side.requestsIn;
        NT_SessionSendResponse(side.session, buffer, length);
    }
    while (NT_SessionRecvResponse(side.session, &member, buffer, sizeof buffer, &length)) {
        if (length != 4 || NT_Get32(buffer) != side.answeredOut) side.disorder = true;
        ++side.answeredOut;
    }
}

TEST_F(PeerSession, RequestsThroughALossyLinkWithTheTimerTaskResending) {
    struct Case {
        const char* what;
        uint32_t loss, duplicate, reorder;
        uint32_t requests;   // each way; 0: as many as 10 s allow
        uint32_t startId;    // request IDs continue from here (0: as they are)
    };
    const Case cases[] = {
        {"1,000 each way at 20 % loss", 20, 10, 6, 1000, 0},
        {"1,000 each way at 30 % loss", 30, 10, 6, 1000, 0},
        {"1,000 each way at 20 % loss over the 16-bit wrap", 20, 10, 6, 1000, 65530},
        {"10 s at 20 % loss", 20, 0, 0, 0, 0},
    };
    tolerance_ = keepEveryone;
    for (const Case& c : cases) {
        ASSERT_EQ(host(), 0) << c.what;
        ASSERT_EQ(join(), 0) << c.what;
        if (c.startId) {
            for (NT_Session s : {host_, joiner_}) {
                NT_SessionLock(s);
                NT_StartSequencesAt(s, s == host_ ? 1 : 0, c.startId);
                NT_SessionUnlock(s);
            }
        }
        lossy_.setConditions(c.loss, c.duplicate, c.reorder);
        Side sides[2] = {{host_, 1}, {joiner_, 0}};
        const uint32_t limit = c.requests ? c.requests : 0xFFFFFFFFu;
        const uint64_t start = now();
        for (int i = 0; i < 60000; ++i) {
            for (Side& s : sides) step(s, c.requests || now() - start < 10000 ? limit : s.sent);
            const bool done = c.requests ? sides[0].answeredOut == limit && sides[1].answeredOut == limit
                                         : now() - start >= 10000 && sides[0].answeredOut == sides[0].sent &&
                                               sides[1].answeredOut == sides[1].sent;
            if (done) break;
            run(10);
        }
        for (const Side& s : sides) {
            EXPECT_FALSE(s.disorder) << c.what;
            EXPECT_EQ(s.answeredOut, s.sent) << c.what;
            EXPECT_GE(s.sent, c.requests ? c.requests : 50u) << c.what;
        }
        EXPECT_EQ(sides[0].requestsIn, sides[1].sent) << c.what;
        EXPECT_EQ(sides[1].requestsIn, sides[0].sent) << c.what;
        EXPECT_GT(lossy_.lost, 100u) << c.what;
        EXPECT_GT(sides[0].packetsIn, 100u) << c.what;
        if (c.startId) {
            EXPECT_GT(host_->members[1].lastSentRequestId, 65536u) << c.what;
        }
        EXPECT_EQ(host_->validMask, 0x3u) << c.what;
        lossy_.setConditions(0, 0, 0);
        lossy_.flush();
        NT_SessionClose(joiner_);
        joiner_ = nullptr;
        NT_SessionClose(host_);
        host_ = nullptr;
    }
}

// The notifier thread and the timer thread on the real clock, with traffic from another thread.
class PeerSessionThreads : public PeerSession {
protected:
    PeerSessionThreads() {
        notifierThread = true;
        manualClock_ = false;
    }
};

TEST_F(PeerSessionThreads, ClosingRehostingAndLockingUnderTraffic) {
    ASSERT_EQ(host(), 0);
    ASSERT_EQ(join(), 0);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rounds{0};
    std::thread traffic([&] {
        uint8_t buffer[16];
        uint16_t member = 0, length = 0;
        while (!stop.load()) {
            NT_SessionSendRaw(joiner_, &hostAddress_, "raw", 3);
            NT_SessionSendPacket(joiner_, 1, "packet", 6);
            NT_SessionSendRequest(joiner_, 0, "request", 7);
            while (NT_SessionRecvResponse(joiner_, &member, buffer, sizeof buffer, &length)) {
            }
            while (NT_SessionRecvRequest(joiner_, &member, buffer, sizeof buffer, &length))
                NT_SessionSendResponse(joiner_, buffer, length);
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto serve = [&](int ms) {
        uint8_t buffer[16];
        uint16_t member = 0, length = 0;
        NetworkAddress from;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            while (NT_SessionRecvRequest(host_, &member, buffer, sizeof buffer, &length))
                NT_SessionSendResponse(host_, buffer, length);
            while (NT_SessionRecvPacket(host_, &member, buffer, sizeof buffer, &length)) {
            }
            while (NT_SessionRecvRaw(host_, &from, buffer, sizeof buffer, &length)) {
            }
            Lib_Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    serve(300);
    const LibStatus locked = NT_SessionSetLocked(host_, true);
    EXPECT_TRUE(locked == 0 || locked == kLibErrTimeout) << locked;
    serve(100);
    ASSERT_EQ(NT_SessionRehost(&host_, 4, "Zarnok", nullptr), 0);
    serve(200);
    const uint32_t before = rounds.load();
    EXPECT_EQ(NT_SessionClose(host_), 0) << "returns while traffic still arrives";
    host_ = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(rounds.load(), before) << "the traffic went on meanwhile";
    stop = true;
    traffic.join();
}

}  // namespace
