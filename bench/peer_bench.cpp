// The peer session's reliable path: requests answered by responses between two sessions, 16 in
// flight. Over the in-memory link on a hand-moved clock (clean, and with loss, duplication and
// reordering) its items per second are processor throughput; over loopback UDP sockets on the
// real clock they are a delivery rate, read against a bare UDP echo on the same sockets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "lib/core/lib_runtime.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/peer_link.h"
#include "net/peer_session.h"

namespace {

void keepEveryone(NT_Session, void*, uint16_t, uint16_t, uint16_t, bool*, bool*) {}

void BM_RequestsAndResponses(benchmark::State& state) {
    LibManualClock clock;
    Lib_SetClockSource(&clock);
    Lib_Init();
    const uint32_t loss = uint32_t(state.range(0));
    peer_test::MemberGroup g(2, peer_test::LinkConditions{loss, loss ? 10u : 0u, loss ? 6u : 0u, 11});
    for (NT_SessionPrivate* s : g.sessions) s->toleranceProc = keepEveryone;
    NT_SessionPrivate* a = g.sessions[0];
    NT_SessionPrivate* b = g.sessions[1];
    uint8_t payload[200] = {};
    uint64_t answered = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        NT_Member* m = &a->members[1];
        while (m->lastSentRequestId - m->lastRecvResponseId < 16) NT_SendRequest(a, 1, payload, sizeof payload, kNT_ClassUser);
        g.link.pump();
        while (NetDatagramBuffer* r = peer_test::takeQueued(&b->incomingRequests))
            NT_SendResponse(b, 0, r, payload, 16, kNT_ClassUser);
        g.link.pump();
        while (NetDatagramBuffer* r = peer_test::takeQueued(&a->incomingResponses)) {
            NT_FreeBuffer(a, r);
            ++answered;
        }
        if (++round % 2 == 0) {
            clock.advanceMilliseconds(50);
            g.timerPass();
            NT_SessionIdleOne(a);
            NT_SessionIdleOne(b);
        }
    }
    state.SetItemsProcessed(int64_t(answered));
    state.SetLabel("in memory, hand-moved clock: processor throughput, not a delivery rate");
    Lib_SetClockSource(nullptr);
}
BENCHMARK(BM_RequestsAndResponses)->Arg(0)->Arg(20)->Arg(30);

// 127.0.0.x and a UDP port (host order) as the library keeps addresses.
NetworkAddress loopbackAddress(uint8_t last, uint16_t port) {
    const uint8_t octets[4] = {127, 0, 0, last};
    uint32_t host;
    std::memcpy(&host, octets, 4);
    NetworkAddress a;
    NetAddr_Clear(&a);
    NetAddr_MakeIP(&a, htons(port), host);
    return a;
}

// A UDP socket bound to 127.0.0.x and a port the system chooses; -1 when there is none.
int boundSocket(uint8_t last, uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u | last);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A port on 127.0.0.x free right now, for a session that needs one named.
uint16_t freePort(uint8_t last) {
    uint16_t port = 0;
    const int fd = boundSocket(last, port);
    if (fd >= 0) close(fd);
    return port;
}

// A session hosted on 127.0.0.2 and one joined from 127.0.0.3, with the transport's notifier
// thread and the session's timer thread on the real clock, as in the program.
void BM_RequestsAndResponsesOverLoopback(benchmark::State& state) {
    Lib_Init();
    NetTransportSettings settings;
    settings.notifierThread = true;
    settings.gateway = "none";
    settings.routeProbeHost = "127.0.0.1";
    settings.localAddresses = std::vector<std::string>{"127.0.0.2", "127.0.0.3"};
    NetEndpoint_SetSettings(settings);
    NT_Session host = nullptr, joiner = nullptr;
    NetworkAddress hostAddress = loopbackAddress(2, 0);
    NetworkAddress own = loopbackAddress(3, freePort(3));
    NT_SessionSettings sessions;
    sessions.defaultPort = freePort(2);
    const bool up = NetEndpoint_Startup(1) == 0 && NT_Startup() == 0 && (NT_SetSessionSettings(sessions), true) &&
                    NT_SessionHost(&host, nullptr, nullptr, nullptr, &hostAddress, 2, "Zarnok", nullptr) == 0 &&
                    NT_SessionJoin(&joiner, nullptr, nullptr, nullptr, &own, &hostAddress, "Zarnok", nullptr) == 0;
    if (!up) {
        state.SkipWithError("no session on loopback");
    } else {
        uint8_t payload[200] = {};
        uint8_t buffer[256];
        uint16_t member = 0, length = 0;
        uint64_t sent = 0, answered = 0;
        for (auto _ : state) {
            while (sent - answered < 16 && NT_SessionSendRequest(joiner, 0, payload, sizeof payload) == 0) ++sent;
            while (NT_SessionRecvRequest(host, &member, buffer, sizeof buffer, &length)) NT_SessionSendResponse(host, payload, 16);
            while (NT_SessionRecvResponse(joiner, &member, buffer, sizeof buffer, &length)) ++answered;
            Lib_Idle();
        }
        state.SetItemsProcessed(int64_t(answered));
        state.SetLabel("loopback UDP, real clock: a delivery rate");
    }
    for (NT_Session s : {joiner, host})
        if (s) NT_SessionClose(s);
    NT_Shutdown();
    NT_SetSessionSettings({});
    Lib_Terminate();
}
BENCHMARK(BM_RequestsAndResponsesOverLoopback)->UseRealTime();

// The floor for the above: datagrams of the same size echoed between two bare sockets on
// loopback, 16 in flight, with nothing of the session between.
void BM_BareUdpEchoOverLoopback(benchmark::State& state) {
    uint16_t portA = 0, portB = 0;
    const int a = boundSocket(2, portA), b = boundSocket(3, portB);
    if (a < 0 || b < 0) {
        state.SkipWithError("no sockets on loopback");
    } else {
        sockaddr_in toA{}, toB{};
        toA.sin_family = toB.sin_family = AF_INET;
        toA.sin_addr.s_addr = htonl(0x7F000002u);
        toB.sin_addr.s_addr = htonl(0x7F000003u);
        toA.sin_port = htons(portA);
        toB.sin_port = htons(portB);
        // A datagram the system drops would stall the echo: after a second without one, another
        // goes out in its place.
        const timeval second{1, 0};
        for (int fd : {a, b}) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
        uint8_t payload[200] = {};
        uint8_t buffer[256];
        uint64_t answered = 0;
        for (int i = 0; i < 16; ++i) sendto(a, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB);
        for (auto _ : state) {
            if (recv(b, buffer, sizeof buffer, 0) > 0) sendto(b, payload, 16, 0, reinterpret_cast<sockaddr*>(&toA), sizeof toA);
            answered += recv(a, buffer, sizeof buffer, 0) > 0;
            sendto(a, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB);
        }
        state.SetItemsProcessed(int64_t(answered));
        state.SetLabel("bare UDP echo on loopback: the floor");
    }
    for (int fd : {a, b})
        if (fd >= 0) close(fd);
}
BENCHMARK(BM_BareUdpEchoOverLoopback)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
