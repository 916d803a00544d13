#pragma once
// What the fuzz targets that drive whole network receive paths share: datagram sockets that
// never reach the system (every bind gets 127.0.0.1 and a port of its own, sends are counted and
// dropped, and what a target queues for a socket is what the endpoint on it receives next), the
// transport on them in pump mode with a manual clock and a name lookup that only counts, and the
// reading of an input as a run of datagrams.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_memory.h"
#include "lib/core/lib_runtime.h"
#include "net/net_resolver.h"
#include "net/net_transport.h"
#include "net/tracker_wire.h"
#include "platform/net_socket.h"

namespace fuzz_support {

class FakeDatagramSockets final : public platform::DatagramSockets {
public:
    int open() override {
        const std::lock_guard<std::mutex> hold(guard_);
        const int fd = nextFd_++;
        sockets_[fd];
        last_ = fd;
        return fd;
    }
    int bind(int fd, const platform::Ipv4Address& local, platform::Ipv4Address* bound) override {
        const std::lock_guard<std::mutex> hold(guard_);
        bound->host = htonl(INADDR_LOOPBACK);
        bound->port = local.port ? local.port : htons(uint16_t(20000 + fd % 20000));
        sockets_[fd].local = *bound;
        return 0;
    }
    platform::SocketStatus sendTo(int fd, const platform::Ipv4Address&, const void*, size_t) override {
        const std::lock_guard<std::mutex> hold(guard_);
        ++sockets_[fd].sent;
        return platform::SocketStatus::Ok;
    }
    platform::DatagramReceipt receiveFrom(int fd, void* data, size_t capacity) override {
        const std::lock_guard<std::mutex> hold(guard_);
        platform::DatagramReceipt r;
        auto it = sockets_.find(fd);
        if (it == sockets_.end()) {
            r.status = platform::SocketStatus::Gone;
            return r;
        }
        if (it->second.waiting.empty()) {
            r.status = platform::SocketStatus::WouldBlock;
            return r;
        }
        const auto [from, bytes] = std::move(it->second.waiting.front());
        it->second.waiting.pop_front();
        r.status = platform::SocketStatus::Ok;
        r.length = std::min(capacity, bytes.size());
        r.truncated = bytes.size() > capacity;
        r.moreWaiting = !it->second.waiting.empty();
        r.from = from;
        if (r.length) std::memcpy(data, bytes.data(), r.length);
        return r;
    }
    platform::SocketStatus takeError(int, platform::Ipv4Address*) override { return platform::SocketStatus::WouldBlock; }
    bool setReportErrors(int, bool) override { return true; }
    bool getTimeToLive(int, uint32_t* ttl) override {
        *ttl = 64;
        return true;
    }
    bool setTimeToLive(int, uint32_t) override { return true; }
    uint32_t poll(int fd, uint32_t interest, int) override {
        const std::lock_guard<std::mutex> hold(guard_);
        auto it = sockets_.find(fd);
        if (it == sockets_.end()) return 0;
        uint32_t ready = interest & platform::kReadyWrite;
        if ((interest & platform::kReadyRead) && !it->second.waiting.empty()) ready |= platform::kReadyRead;
        return ready;
    }
    void close(int fd) override {
        const std::lock_guard<std::mutex> hold(guard_);
        sockets_.erase(fd);
    }

    // Queues a datagram from `host`:`port` (host order) for the socket `fd`.
    void deliver(int fd, uint32_t host, uint16_t port, const void* bytes, size_t length) {
        const std::lock_guard<std::mutex> hold(guard_);
        auto it = sockets_.find(fd);
        if (it == sockets_.end()) return;
        platform::Ipv4Address from;
        from.host = htonl(host);
        from.port = htons(port);
        it->second.waiting.emplace_back(from, std::string(static_cast<const char*>(bytes), length));
    }
    int lastOpened() const {
        const std::lock_guard<std::mutex> hold(guard_);
        return last_;
    }
    size_t sent(int fd) const {
        const std::lock_guard<std::mutex> hold(guard_);
        const auto it = sockets_.find(fd);
        return it == sockets_.end() ? 0 : it->second.sent;
    }
    size_t waiting(int fd) const {
        const std::lock_guard<std::mutex> hold(guard_);
        const auto it = sockets_.find(fd);
        return it == sockets_.end() ? 0 : it->second.waiting.size();
    }
    size_t openSockets() const {
        const std::lock_guard<std::mutex> hold(guard_);
        return sockets_.size();
    }

private:
    struct Socket {
        platform::Ipv4Address local;
        std::deque<std::pair<platform::Ipv4Address, std::string>> waiting;
        size_t sent = 0;
    };
    mutable std::mutex guard_;
    std::map<int, Socket> sockets_;
    int nextFd_ = 1 << 20;  // far from any descriptor of the system
    int last_ = -1;
};

// Stops the run, so that the fuzzer keeps the input, when a rule of the code under test breaks.
inline void check(bool ok) {
    if (!ok) std::abort();
}

// The library on a manual clock and TCP/IP on the fake sockets, set up once per process. Each
// input starts at the same time.
struct NetworkWorld {
    LibManualClock clock;
    FakeDatagramSockets sockets;
    // Network text reaches the name lookup only as the two address names of a login answer;
    // counted on the lookup threads.
    std::atomic<int> lookups{0};

    NetworkWorld() {
        Lib_SetClockSource(&clock);
        check(Lib_Init() == kLibErrNone);
        NetTransportSettings settings;
        settings.notifierThread = false;
        settings.gateway = "none";
        settings.routeProbeHost = "127.0.0.1";
        settings.localAddresses = std::vector<std::string>{"127.0.0.2"};
        settings.datagramSockets = &sockets;
        NetEndpoint_SetSettings(settings);
        NetNameLookup counting;
        counting.hostsForName = [this](const std::string&, uint32_t*, int) {
            ++lookups;
            return 0;
        };
        counting.nameForHost = [this](uint32_t, std::string*) {
            ++lookups;
            return false;
        };
        NetEndpoint_SetNameLookup(counting);
        check(NetEndpoint_Startup(1) == kLibErrNone);
    }
    // Lets the lookup threads of the last input finish, so that none counts into the next.
    void finishLookups() {
        for (int spin = 0; spin < 1'000'000 && NetEndpoint_GetLookupsRunning() != 0; ++spin) std::this_thread::yield();
    }
    void restartClock() {
        clock.setUptime(1'000'000'000ull * 3600);
        clock.setUtcSeconds(1'700'000'000);
    }

    // Queues one datagram of an input for `fd`: the control byte's bit 0 compresses it as the
    // tracker does, bit 1 picks the second sender, bits 2 to 7 move the clock by that many
    // tenths of a second first.
    struct Sender {
        uint32_t host;  // host order
        uint16_t port;
    };
    void queue(int fd, uint8_t control, Sender first, Sender second, const uint8_t* bytes, size_t length) {
        clock.advanceMilliseconds(uint64_t(control >> 2) * 100);
        const Sender from = control & 2 ? second : first;
        if (!(control & 1)) {
            sockets.deliver(fd, from.host, from.port, bytes, length);
            return;
        }
        MemHandle text = Mem_NewHandleFromBytes(bytes, length);
        check(text != nullptr);
        if (length && TrackerWire_EncodeText(kTrackerModeDatagram, nullptr, text) == kLibErrNone)
            sockets.deliver(fd, from.host, from.port, *text, Mem_GetHandleSize(text));
        Mem_DisposeHandle(text);
    }
};

// Splits an input into at most `most` datagrams, each a control byte and the bytes up to the
// next 0xFF (or the end), and hands each on.
inline void forEachDatagram(const uint8_t* data, size_t size, size_t most,
                            const std::function<void(uint8_t control, const uint8_t* bytes, size_t length)>& take) {
    size_t at = 0;
    for (size_t n = 0; at < size && n < most; ++n) {
        const uint8_t control = data[at++];
        const uint8_t* start = data + at;
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(start, 0xFF, size - at));
        const size_t length = end ? size_t(end - start) : size - at;
        take(control, start, length);
        at += length + 1;
    }
}

}  // namespace fuzz_support
