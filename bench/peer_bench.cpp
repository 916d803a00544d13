// The peer session's reliable path: requests answered by responses between two sessions. Over
// the in-memory link on a hand-moved clock (clean, and with loss, duplication and reordering),
// 16 in flight, its items per second are processor throughput; over loopback UDP sockets on the
// real clock, 1 and 16 in flight, they are a delivery rate, read against a bare two-thread UDP
// echo on loopback (its ratio to that floor) with the round trip's p50 and p99.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "lib/core/lib_memory.h"
#include "net/peer_datagram.h"
#include "net/peer_link.h"
#include "net/peer_session.h"

extern char** environ;

namespace {

// Keeps every member whatever the link's figures: on a busy machine the kernel can reorder
// loopback datagrams, each of which the session counts as lost, and with the default rule enough
// of those within ten seconds drop the member in the middle of a run.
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

// What each datagram costs its thread on the way out and in: written (checked, sealed,
// scrambled), then opened and its seal checked, at the request's and the reply's length.
void BM_DatagramWriteAndOpen(benchmark::State& state) {
    const uint16_t payloadLength = uint16_t(state.range(0));
    uint8_t key[kNT_KeySize] = {1, 2, 3};
    const NT_Seal seal{key, 1};
    NT_Noise noise;
    uint8_t payload[kNT_PayloadLimit] = {};
    NetDatagramBuffer* b = static_cast<NetDatagramBuffer*>(Mem_NewPtrClear(sizeof(NetDatagramBuffer) + kNT_DatagramLimit));
    b->capacity = kNT_DatagramLimit;
    for (auto _ : state) {
        NT_WriteHeader(b, &noise, seal, 1, NT_MakeFlags(kNT_Req, kNT_ClassUser, 0, true), 7, 3, 4, payload,
                       payloadLength);
        if (!NT_OpenReceived(b) || !NT_SealValid(b, key, 1)) state.SkipWithError("the datagram did not open");
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations());
    Mem_DisposePtr(b);
}
BENCHMARK(BM_DatagramWriteAndOpen)->Arg(200)->Arg(16);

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

uint16_t portNumberOf(const NetworkAddress& a) {
    uint16_t port = 0;
    NetAddr_GetIP(&a, &port, nullptr);
    return ntohs(port);
}

// A port on 127.0.0.x free right now, for a session that needs one named.
uint16_t freePort(uint8_t last) {
    uint16_t port = 0;
    const int fd = boundSocket(last, port);
    if (fd >= 0) close(fd);
    return port;
}

// Round trips in nanoseconds, read as percentiles in microseconds.
class Latencies {
public:
    void add(uint64_t ns) {
        if (ns_.size() < kKept) ns_.push_back(ns);
    }
    double percentileUs(double p) {
        if (ns_.empty()) return 0;
        const size_t at = std::min(ns_.size() - 1, size_t(p * double(ns_.size())));
        std::nth_element(ns_.begin(), ns_.begin() + long(at), ns_.end());
        return double(ns_[at]) / 1000.0;
    }

private:
    static constexpr size_t kKept = size_t(1) << 22;
    std::vector<uint64_t> ns_;
};

uint64_t steadyNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

constexpr size_t kRequestBytes = 200;  // what the session benchmark sends
constexpr size_t kReplyBytes = 16;
constexpr unsigned kBatch = 64;

// The floor: a bare UDP echo between two threads on loopback, each side receiving in batches
// (recvmmsg) and answering a batch with one call (sendmmsg), as a fast server would. The server
// thread answers each 200-byte request with 16 bytes; the client keeps `outstanding` requests in
// flight and sends one more for each reply. A request carries its send time and its run.
class EchoFloor {
public:
    EchoFloor() {
        uint16_t server = 0, client = 0;
        server_ = boundSocket(3, server);
        client_ = boundSocket(2, client);
        if (server_ < 0 || client_ < 0) return;
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(0x7F000003u);
        to_.sin_port = htons(server);
        const timeval tenth{0, 100000};  // a stop request, or a datagram the system dropped, is noticed
        for (int fd : {server_, client_}) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tenth, sizeof tenth);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoFloor() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        for (int fd : {server_, client_})
            if (fd >= 0) close(fd);
    }
    bool ok() const { return thread_.joinable(); }

    // Replies per second over `seconds` with `outstanding` requests in flight.
    double run(double seconds, int outstanding, Latencies* latencies) {
        ++run_;
        uint8_t in[kBatch][256];
        mmsghdr msgs[kBatch];
        iovec iovs[kBatch];
        const auto prepare = [&] {
            for (unsigned i = 0; i < kBatch; ++i) {
                iovs[i] = iovec{in[i], sizeof in[i]};
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_iov = &iovs[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
        };
        while (recv(client_, in[0], sizeof in[0], MSG_DONTWAIT) > 0) {
        }  // what the last run left
        sendRequests(outstanding);
        uint64_t answered = 0;
        const uint64_t start = steadyNs();
        const uint64_t end = start + uint64_t(seconds * 1e9);
        for (;;) {
            prepare();
            const int n = recvmmsg(client_, msgs, kBatch, MSG_WAITFORONE, nullptr);
            const uint64_t now = steadyNs();
            if (now >= end) break;
            if (n <= 0) {
                sendRequests(outstanding);  // lost: in flight again
                continue;
            }
            int ours = 0;
            for (int i = 0; i < n; ++i) {
                uint64_t sent = 0;
                uint32_t run = 0;
                std::memcpy(&sent, in[i], 8);
                std::memcpy(&run, in[i] + 8, 4);
                if (msgs[i].msg_len < kReplyBytes || run != run_) continue;
                ++ours;
                if (latencies) latencies->add(now - sent);
            }
            answered += uint64_t(ours);
            sendRequests(ours);
        }
        return double(answered) / (double(steadyNs() - start) / 1e9);
    }

private:
    void sendRequests(int count) {
        uint8_t out[kRequestBytes] = {};
        mmsghdr msgs[kBatch];
        iovec iov{out, sizeof out};
        while (count > 0) {
            const unsigned n = std::min<unsigned>(unsigned(count), kBatch);
            const uint64_t now = steadyNs();
            std::memcpy(out, &now, 8);
            std::memcpy(out + 8, &run_, 4);
            for (unsigned i = 0; i < n; ++i) {
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_name = &to_;
                msgs[i].msg_hdr.msg_namelen = sizeof to_;
                msgs[i].msg_hdr.msg_iov = &iov;
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            const int sent = sendmmsg(client_, msgs, n, 0);
            if (sent <= 0) return;
            count -= sent;
        }
    }
    void serve() {
        uint8_t in[kBatch][256];
        sockaddr_in from[kBatch];
        mmsghdr msgs[kBatch];
        iovec iovs[kBatch];
        while (!stop_.load()) {
            for (unsigned i = 0; i < kBatch; ++i) {
                iovs[i] = iovec{in[i], sizeof in[i]};
                msgs[i] = mmsghdr{};
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
                msgs[i].msg_hdr.msg_iov = &iovs[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = recvmmsg(server_, msgs, kBatch, MSG_WAITFORONE, nullptr);
            if (n <= 0) continue;
            for (int i = 0; i < n; ++i) iovs[i].iov_len = kReplyBytes;  // the reply: the request's first bytes
            for (int i = 0; i < n;) {
                const int sent = sendmmsg(server_, msgs + i, unsigned(n - i), 0);
                if (sent <= 0) break;
                i += sent;
            }
        }
    }

    int server_ = -1, client_ = -1;
    sockaddr_in to_{};
    uint32_t run_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void reportLatencies(benchmark::State& state, Latencies& latencies) {
    state.counters["p50_us"] = latencies.percentileUs(0.50);
    state.counters["p99_us"] = latencies.percentileUs(0.99);
}

// The floor alone, with 1 and 16 requests in flight.
void BM_BareUdpEchoOverLoopback(benchmark::State& state) {
    EchoFloor floor;
    if (!floor.ok()) {
        state.SkipWithError("no sockets on loopback");
        return;
    }
    Latencies latencies;
    double rate = 0;
    for (auto _ : state) rate = floor.run(0.5, int(state.range(0)), &latencies);
    state.counters["per_second"] = rate;
    reportLatencies(state, latencies);
    state.SetLabel("bare UDP echo on loopback, two threads, batched: the floor");
}
BENCHMARK(BM_BareUdpEchoOverLoopback)->Arg(1)->Arg(16)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);


// The transport on loopback, with its notifier thread, as each program of the benchmark runs it.
bool startTransport() {
    NetTransportSettings settings;
    settings.notifierThread = true;
    settings.gateway = "none";
    settings.routeProbeHost = "127.0.0.1";
    settings.localAddresses = std::vector<std::string>{"127.0.0.2", "127.0.0.3"};
    NetEndpoint_SetSettings(settings);
    return NetEndpoint_Startup(1) == 0 && NT_Startup() == 0;
}

// Where the programs take their requests and responses: in the event procedure, on the thread
// that received them, as a fast server does (the floor's threads answer in their receive calls
// alike); or on the application thread, woken by the event procedure.
enum Answering : int64_t { kInEventProcedure = 0, kOnApplicationThread = 1 };

// Wakes the application thread when its session reports a request or a response.
class Wake {
public:
    static void eventProc(NT_Session, void* user, uint16_t event, uint16_t) {
        if (event != kNT_EventRequest && event != kNT_EventResponse) return;
        Wake* w = static_cast<Wake*>(user);
        {
            const std::lock_guard<std::mutex> hold(w->guard_);
            w->raised_ = true;
        }
        w->raisedCv_.notify_one();
    }
    // Waits until an event came since the last wait, or `ms` passed.
    void wait(int ms) {
        std::unique_lock<std::mutex> hold(guard_);
        raisedCv_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return raised_; });
        raised_ = false;
    }

private:
    std::mutex guard_;
    std::condition_variable raisedCv_;
    bool raised_ = false;
};

// The host answers each request with its first 16 bytes, so that its send time goes back.
bool answerWaiting(NT_Session session) {
    uint8_t buffer[256];
    uint16_t member = 0, length = 0;
    bool any = false;
    while (NT_SessionRecvRequest(session, &member, buffer, sizeof buffer, &length)) {
        NT_SessionSendResponse(session, buffer, kReplyBytes);
        any = true;
    }
    return any;
}

void answerRequests(NT_Session session, void*, uint16_t event, uint16_t) {
    if (event == kNT_EventRequest) answerWaiting(session);
}

// The host program (this benchmark started with "--peer-host PORT ANSWERING"): hosts a session
// on 127.0.0.2:PORT, says "ready" on its standard output, answers requests where ANSWERING says,
// runs its idle pump about once a millisecond and ends when its standard input closes.
int runHost(uint16_t port, Answering answering) {
    Lib_Init();
    NT_SessionSettings sessions;
    sessions.defaultPort = port;
    NT_Session host = nullptr;
    NetworkAddress address = loopbackAddress(2, 0);
    Wake wake;
    const bool inProcedure = answering == kInEventProcedure;
    const bool up = startTransport() && (NT_SetSessionSettings(sessions), true) &&
                    NT_SessionHost(&host, inProcedure ? answerRequests : Wake::eventProc, keepEveryone, &wake, &address,
                                   2, "Zarnok", nullptr) == 0;
    const char* said = up ? "ready\n" : "failed\n";
    if (write(1, said, std::strlen(said)) < 0 || !up) return 1;
    uint64_t lastIdle = steadyNs();
    for (;;) {
        if (!inProcedure && !answerWaiting(host)) wake.wait(1);
        if (inProcedure || steadyNs() - lastIdle > 1000000) {
            pollfd in{0, POLLIN, 0};
            char c;
            if (::poll(&in, 1, inProcedure ? 1 : 0) > 0 && read(0, &c, 1) <= 0) break;
            Lib_Idle();
            lastIdle = steadyNs();
        }
    }
    NT_SessionClose(host);
    NT_Shutdown();
    Lib_Terminate();
    return 0;
}

// The host program, started and ended by the benchmark.
class HostProgram {
public:
    HostProgram(uint16_t port, Answering answering) {
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::string self = "/proc/self/exe", flag = "--peer-host", portText = std::to_string(port),
                    mode = std::to_string(int(answering));
        char* argv[] = {self.data(), flag.data(), portText.data(), mode.data(), nullptr};
        if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toHost_ = in[1];
        fromHost_ = out[0];
        // The host says it is ready within seconds on the most loaded machine.
        pollfd ready{fromHost_, POLLIN, 0};
        char said[16] = {};
        ready_ = pid_ > 0 && ::poll(&ready, 1, 30000) > 0 && read(fromHost_, said, sizeof said - 1) > 0 &&
                 std::strncmp(said, "ready", 5) == 0;
    }
    ~HostProgram() {
        if (toHost_ >= 0) close(toHost_);  // the host ends
        if (fromHost_ >= 0) close(fromHost_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int toHost_ = -1, fromHost_ = -1;
    bool ready_ = false;
};

// The joiner's side: each response taken, with its round trip; in the event procedure the next
// request goes out from there while the run lasts, as the floor's client sends in its receive
// thread.
struct Requester {
    std::atomic<bool> sending{true};
    std::atomic<uint64_t> answered{0};
    Latencies latencies;  // written by one thread at a time: the event procedure or the application's

    static bool send(NT_Session session) {
        uint8_t payload[kRequestBytes] = {};
        const uint64_t now = steadyNs();
        std::memcpy(payload, &now, 8);
        return NT_SessionSendRequest(session, 0, payload, sizeof payload) == 0;
    }
    // Takes the responses waiting; from the event procedure each is followed by the next request.
    bool takeWaiting(NT_Session session, bool sendNext = false) {
        uint8_t buffer[256];
        uint16_t member = 0, length = 0;
        bool any = false;
        while (NT_SessionRecvResponse(session, &member, buffer, sizeof buffer, &length)) {
            uint64_t then = 0;
            std::memcpy(&then, buffer, 8);
            latencies.add(steadyNs() - then);
            answered.fetch_add(1);
            any = true;
            if (sendNext && sending.load()) send(session);
        }
        return any;
    }
    static void takeResponses(NT_Session session, void* user, uint16_t event, uint16_t) {
        if (event == kNT_EventResponse) static_cast<Requester*>(user)->takeWaiting(session, true);
    }
};

// A session joined from 127.0.0.3 to one hosted on 127.0.0.2 by another program, each with its
// transport's notifier thread and its session's timer thread on the real clock, as two games on
// one machine run; 1 or 16 requests in flight, each answered with 16 bytes, both programs taking
// them in their event procedures or on their application threads. The floor runs just before
// and just after on the same machine, and `ratio` is the session's rate over the mean of the two;
// `counted_lost` is what the joiner counted as lost (loopback loses nothing, but can reorder).
void BM_RequestsAndResponsesOverLoopback(benchmark::State& state) {
    const int outstanding = int(state.range(0));
    const Answering answering = Answering(state.range(1));
    const bool inProcedure = answering == kInEventProcedure;
    NetworkAddress hostAddress = loopbackAddress(2, freePort(2));
    HostProgram hostProgram(portNumberOf(hostAddress), answering);
    Lib_Init();
    NT_Session joiner = nullptr;
    NetworkAddress own = loopbackAddress(3, freePort(3));
    Requester requester;
    Wake wake;
    const bool up = hostProgram.ready() && startTransport() &&
                    NT_SessionJoin(&joiner, inProcedure ? Requester::takeResponses : Wake::eventProc, keepEveryone,
                                   inProcedure ? static_cast<void*>(&requester) : static_cast<void*>(&wake), &own,
                                   &hostAddress, "Zarnok", nullptr) == 0;
    EchoFloor floor;
    if (!up || !floor.ok()) {
        state.SkipWithError("no session on loopback");
    } else {
        const double floorBefore = floor.run(0.5, outstanding, nullptr);
        const uint64_t start = steadyNs();
        uint64_t lastIdle = start;
        if (inProcedure)
            for (int i = 0; i < outstanding; ++i) Requester::send(joiner);
        uint64_t sent = 0;
        for (auto _ : state) {
            if (inProcedure) {
                // The application thread only runs the idle pump, about once a millisecond.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Lib_Idle();
                continue;
            }
            while (sent - requester.answered.load() < uint64_t(outstanding) && Requester::send(joiner)) ++sent;
            if (!requester.takeWaiting(joiner)) wake.wait(1);
            if (steadyNs() - lastIdle > 1000000) {
                Lib_Idle();
                lastIdle = steadyNs();
            }
        }
        const uint64_t answered = requester.answered.load();
        const double rate = double(answered) / (double(steadyNs() - start) / 1e9);
        requester.sending.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last answers come in
        const double floorAfter = floor.run(0.5, outstanding, nullptr);
        const double floorRate = (floorBefore + floorAfter) / 2;
        state.SetItemsProcessed(int64_t(answered));
        state.counters["floor_per_second"] = floorRate;
        state.counters["ratio"] = floorRate > 0 ? rate / floorRate : 0;
        NT_LinkStats link;
        NT_SessionGetLinkStats(joiner, &link);
        state.counters["counted_lost"] = link.lost.total;  // responses that came out of order
        reportLatencies(state, requester.latencies);
        state.SetLabel(inProcedure ? "two programs, answered in the event procedures; against the bare echo"
                                   : "two programs, answered on the application threads; against the bare echo");
    }
    if (joiner) NT_SessionClose(joiner);
    NT_Shutdown();
    Lib_Terminate();
}
BENCHMARK(BM_RequestsAndResponsesOverLoopback)
    ->ArgsProduct({{1, 16}, {kInEventProcedure, kOnApplicationThread}})
    ->ArgNames({"in_flight", "on_app_thread"})
    ->MinTime(2)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peer-host") == 0)
        return runHost(uint16_t(std::atoi(argv[2])), Answering(std::atoi(argv[3])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
