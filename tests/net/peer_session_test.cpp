// Peer sessions on loopback UDP: hosting, joining, events, closing, rehosting and rejoining, the
// public receive rules and the log of a fresh session.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/peer_log.h"
#include "net/peer_session_private.h"
#include "net/transport_test_support.h"

namespace {

using transport_test::ip;
using transport_test::portNumber;

// A UDP port on 127.0.0.x that nothing uses right now.
uint16_t freePort(uint8_t last) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u | last);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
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

class PeerSession : public transport_test::TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        ASSERT_EQ(NT_Startup(), 0);
        NT_SessionSettings settings;
        settings.defaultPort = freePort(2);
        NT_SetSessionSettings(settings);
    }
    void TearDown() override {
        for (NT_Session* s : {&host_, &joiner_})
            if (*s) NT_SessionClose(*s);
        NT_Shutdown();
        NT_SetSessionSettings({});
        TransportTest::TearDown();
    }
    LibStatus host(uint16_t slots = 4, const char* password = nullptr) {
        hostAddress_ = ip(127, 0, 0, 2, 0);
        return NT_SessionHost(&host_, Recorder::proc, nullptr, &hostEvents_, &hostAddress_, slots, "Zarnok", password);
    }
    LibStatus join(const char* kind = "Zarnok", const char* password = nullptr) {
        NetworkAddress own = ip(127, 0, 0, 3, freePort(3));
        NetworkAddress peer = hostAddress_;
        return NT_SessionJoin(&joiner_, Recorder::proc, nullptr, &joinerEvents_, &own, &peer, kind, password);
    }

    NT_Session host_ = nullptr;
    NT_Session joiner_ = nullptr;
    NetworkAddress hostAddress_{};
    Recorder hostEvents_, joinerEvents_;
};

TEST_F(PeerSession, HostAndJoin) {
    ASSERT_EQ(host(), 0);
    EXPECT_EQ(portNumber(hostAddress_), NT_GetSessionSettings().defaultPort);
    ASSERT_EQ(join(), 0);
    EXPECT_EQ(joinerEvents_.takeNoTicks(), (std::vector<Event>{{kNT_EventMemberJoined, 0}, {kNT_EventJoined, 1}}));
    transport_test::pumpUntil([&] { return host_->memberCount == 2; });
    EXPECT_EQ(hostEvents_.takeNoTicks(), (std::vector<Event>{{kNT_EventHosted, 0}, {kNT_EventMemberJoined, 1}}));
    EXPECT_EQ(host_->activeMask, 0x3u);
    EXPECT_EQ(joiner_->activeMask, 0x3u);
    EXPECT_EQ(0, std::memcmp(host_->identity, joiner_->identity, 16));
}

}  // namespace
