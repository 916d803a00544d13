#pragma once
// Shared pieces of the transport tests: addresses in stored form, an owner that records every
// event, and a fixture that starts the library and the transport on loopback settings.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/lib_locks.h"
#include "lib/core/lib_queue.h"
#include "lib/core/lib_runtime.h"
#include "net/net_address.h"
#include "net/net_datagram.h"
#include "net/net_transport.h"
#include "support/waits.h"

namespace transport_test {

inline uint32_t host(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t octets[4] = {a, b, c, d};
    uint32_t h;
    std::memcpy(&h, octets, 4);
    return h;
}

inline uint16_t port(uint16_t number) {
    const uint8_t bytes[2] = {uint8_t(number >> 8), uint8_t(number)};
    uint16_t p;
    std::memcpy(&p, bytes, 2);
    return p;
}

inline uint16_t portNumber(const NetworkAddress& a) {
    uint16_t p;
    NetAddr_GetIP(&a, &p, nullptr);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    return uint16_t(b[0] << 8 | b[1]);
}

inline NetworkAddress ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t portNo = 0) {
    NetworkAddress addr;
    NetAddr_Clear(&addr);
    NetAddr_MakeIP(&addr, port(portNo), host(a, b, c, d));
    return addr;
}

inline NetworkAddress loopback(uint16_t portNo = 0) { return ip(127, 0, 0, 1, portNo); }

inline std::string text(const NetworkAddress& a) {
    char buf[kNetAddressTextSize];
    return NetAddr_ToText(&a, buf);
}

// Records every event of the endpoints it owns, from any thread.
class EventLog {
public:
    static void proc(NetEndpoint*, void* data, uint32_t event) { static_cast<EventLog*>(data)->add(event); }

    void add(uint32_t event) {
        if (onEvent) onEvent(event);
        const std::lock_guard<std::mutex> hold(guard_);
        events_.push_back(event);
        if (event < counts_.size()) ++counts_[event];
    }
    int count(uint32_t event) const {
        const std::lock_guard<std::mutex> hold(guard_);
        return event < counts_.size() ? counts_[event] : 0;
    }
    std::vector<uint32_t> events() const {
        const std::lock_guard<std::mutex> hold(guard_);
        return events_;
    }
    void clear() {
        const std::lock_guard<std::mutex> hold(guard_);
        events_.clear();
        counts_.fill(0);
    }

    std::function<void(uint32_t)> onEvent;  // set before the endpoint opens

private:
    mutable std::mutex guard_;
    std::vector<uint32_t> events_;
    std::array<int, 32> counts_{};
};

// Waits for something the kernel or the notifier thread does by itself. The bound only keeps a
// broken test from hanging; nothing depends on how long the wait takes.
inline bool eventually(const std::function<bool()>& done, const std::function<void()>& turn = [] {}) {
    return testing_support::waitUntil(done, turn);
}

// Pumps the idle pass (which polls every endpoint without a notifier thread) until `done`.
inline bool pumpUntil(const std::function<bool()>& done) {
    return eventually(done, [] { NetEndpoint_Idle(); });
}

// Four queues of one owner, freed with their buffers at the end.
struct Queues {
    LibQueue sendReturn{};
    LibQueue freeReceive{};
    LibQueue received{};
    LibQueue expedited{};
    ~Queues() {
        for (LibQueue* q : {&sendReturn, &freeReceive, &received, &expedited}) NetBuffer_FreeAll(q);
    }
};

inline NetDatagramBuffer* take(LibQueue* q) { return NetBuffer_AsDatagram(NetBuffer_Take(q)); }

inline void fill(NetDatagramBuffer* b, const NetworkAddress& to, const std::string& bytes) {
    NetAddr_Copy(&b->address, &to);
    std::memcpy(NetBuffer_Data(b), bytes.data(), bytes.size());
    b->length = uint32_t(bytes.size());
}

inline std::string payload(NetDatagramBuffer* b) {
    return std::string(reinterpret_cast<const char*>(NetBuffer_Data(b)), b->length);
}

// Starts the library and TCP/IP with loopback settings; the transport runs in pump mode unless
// a test asks for the notifier thread before SetUp.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Lib_Init(), 0);
        settings.notifierThread = notifierThread;
        settings.gateway = "none";
        settings.routeProbeHost = "127.0.0.1";
        settings.localAddresses = std::vector<std::string>{"127.0.0.2", "127.0.0.3"};
        NetEndpoint_SetSettings(settings);
        if (startTransport) {
            ASSERT_EQ(NetEndpoint_Startup(1), 0);
        }
    }
    void TearDown() override {
        for (NetEndpoint* ep : opened) NetEndpoint_CloseDatagram(ep);
        opened.clear();
        Lib_Terminate();
    }
    void apply() { NetEndpoint_SetSettings(settings); }
    // Queues and logs that outlive the endpoints, which TearDown closes.
    Queues& queues() { return queueStore.emplace_back(); }
    EventLog& newLog() { return logStore.emplace_back(); }

    // A TCP/IP datagram endpoint owned by `log`, with `buffers` free buffers of `capacity` bytes.
    NetEndpoint* openDatagram(Queues& q, EventLog& log, uint32_t buffers = 8, uint32_t capacity = 256) {
        EXPECT_EQ(NetBuffer_AddToPool(&q.freeReceive, kNetBufferDatagram, buffers, capacity), 0);
        NetEndpoint* ep = NetEndpoint_OpenDatagram(kNetworkTcpIp, &log, EventLog::proc, &q.sendReturn,
                                                   &q.freeReceive, &q.received, &q.expedited);
        if (ep) opened.push_back(ep);
        return ep;
    }
    // Binds to 127.0.0.1 and a free port; returns the bound address.
    NetworkAddress bindLoopback(NetEndpoint* ep) {
        NetworkAddress local = loopback();
        EXPECT_EQ(NetEndpoint_BindDatagram(ep, &local), 0);
        return local;
    }
    void closeEndpoint(NetEndpoint* ep) {
        NetEndpoint_CloseDatagram(ep);
        opened.erase(std::find(opened.begin(), opened.end(), ep));
    }

    std::deque<Queues> queueStore;
    std::deque<EventLog> logStore;
    bool notifierThread = false;
    bool startTransport = true;
    NetTransportSettings settings;
    std::vector<NetEndpoint*> opened;
};

}  // namespace transport_test
