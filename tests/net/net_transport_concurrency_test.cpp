// Endpoint work on the notifier thread against calls from other threads: unbinding, the
// endpoint's critical section, unbinding a sender while another thread sends, and a timer
// callback (which holds the global lock) sending. These
// are the cases to run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "lib/core/lib_timer.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

// Keeps sending small datagrams from its own endpoint to a target port, on its own thread. Its
// send-return queue is its free queue, so buffers come back by themselves.
class Flood {
public:
    Flood(NetEndpoint* ep, Queues& q) : ep_(ep), q_(q) {}
    ~Flood() { stop(); }
    void start(uint16_t portNo) {
        port_ = portNo;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        while (running_) {
            NetDatagramBuffer* b = take(&q_.freeReceive);
            if (!b) {
                std::this_thread::yield();
                continue;
            }
            fill(b, loopback(port_.load()), "flood");
            if (NetEndpoint_SendDatagram(ep_, b) != 0) Queue_Enqueue(&q_.freeReceive, &b->header.link);
            std::this_thread::yield();
        }
    }
    NetEndpoint* ep_;
    Queues& q_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// A receiving owner that hands every buffer straight back and notes where it ran.
struct Receiver {
    static void proc(NetEndpoint* ep, void* data, uint32_t event) {
        Receiver* r = static_cast<Receiver*>(data);
        if (event != kNetEventData) return;
        if (r->sectionHeld.load()) ++r->insideSection;
        if (r->slowDelivery) std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (r->touchGlobalLock) {
            Lib_LockGlobal();
            Lib_UnlockGlobal();
        }
        NetworkAddress local;
        NetEndpoint_GetBoundAddress(ep, &local);  // re-enters the exclusion from inside it
        if (NetDatagramBuffer* b = take(&r->q.received)) Queue_Enqueue(&r->q.freeReceive, &b->header.link);
        ++r->delivered;
    }
    Queues q;
    std::atomic<int> delivered{0};
    std::atomic<bool> sectionHeld{false};
    std::atomic<int> insideSection{0};
    bool touchGlobalLock = false;
    bool slowDelivery = false;  // keeps the notifier inside the owner for a while
};

class ConcurrencyTest : public TransportTest {
protected:
    ConcurrencyTest() { notifierThread = true; }

    NetEndpoint* openReceiver(Receiver& r) {
        EXPECT_EQ(NetBuffer_AddToPool(&r.q.freeReceive, kNetBufferDatagram, 16, 64), 0);
        NetEndpoint* ep = NetEndpoint_OpenDatagram(kNetworkTcpIp, &r, Receiver::proc, &r.q.sendReturn,
                                                   &r.q.freeReceive, &r.q.received, &r.q.expedited);
        opened.push_back(ep);
        return ep;
    }
    // A flood toward `to` from an endpoint of its own; it stops at the end of the test.
    Flood& floodTo(const NetworkAddress& to) {
        Queues& q = queues();
        Flood& flood = floods.emplace_back(openSender(q), q);
        flood.start(portNumber(to));
        return flood;
    }
    NetEndpoint* openSender(Queues& q) {
        EXPECT_EQ(NetBuffer_AddToPool(&q.freeReceive, kNetBufferDatagram, 16, 64), 0);
        NetEndpoint* ep = NetEndpoint_OpenDatagram(kNetworkTcpIp, nullptr, nullptr, &q.freeReceive, &q.freeReceive,
                                                   &q.received, &q.expedited);
        opened.push_back(ep);
        bindLoopback(ep);
        return ep;
    }
    void TearDown() override {
        for (Flood& f : floods) f.stop();
        TransportTest::TearDown();
    }
    std::deque<Receiver> receivers;
    std::deque<Flood> floods;
    bool deliveredMore(Receiver& r, int than) {
        return eventually([&] { return r.delivered.load() > than; }, [] { NetEndpoint_Idle(); });
    }
};

}  // namespace

TEST_F(ConcurrencyTest, UnbindWhileTheNotifierDelivers) {
    Receiver& r = receivers.emplace_back();
    r.touchGlobalLock = true;
    r.slowDelivery = true;
    NetEndpoint* rx = openReceiver(r);
    const NetworkAddress addr = bindLoopback(rx);
    Flood& flood = floodTo(addr);
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(deliveredMore(r, r.delivered.load())) << round;
        NetEndpoint_UnbindDatagram(rx, false);
        ASSERT_EQ(NetEndpoint_GetState(rx), kNetStateIdle);
        NetworkAddress again = addr;
        ASSERT_EQ(NetEndpoint_BindDatagram(rx, &again), 0) << round;
    }
    flood.stop();
}

TEST_F(ConcurrencyTest, UnbindWhileAnotherThreadSends) {
    // The sender's send calls run outside its exclusion; unbinding and binding it again meanwhile
    // must neither lose a buffer nor send on a socket that is no longer its own.
    Receiver& r = receivers.emplace_back();
    NetEndpoint* rx = openReceiver(r);
    const NetworkAddress addr = bindLoopback(rx);
    Queues& sq = queues();
    NetEndpoint* tx = openSender(sq);
    Flood flood(tx, sq);
    flood.start(portNumber(addr));
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(deliveredMore(r, r.delivered.load())) << round;
        NetEndpoint_UnbindDatagram(tx, round % 2 == 0);
        ASSERT_EQ(NetEndpoint_GetState(tx), kNetStateIdle);
        bindLoopback(tx);
    }
    flood.stop();
    NetEndpoint_UnbindDatagram(tx, false);
    EXPECT_EQ(Queue_Count(&sq.freeReceive), 16u);  // every buffer came back
}

TEST_F(ConcurrencyTest, CloseWhileTheNotifierDelivers) {
    Queues& sq = queues();
    NetEndpoint* tx = openSender(sq);
    Flood flood(tx, sq);
    uint16_t portNo = 0;
    for (int round = 0; round < 20; ++round) {
        Receiver& r = receivers.emplace_back();
        r.slowDelivery = true;
        NetEndpoint* rx = openReceiver(r);
        NetworkAddress addr = loopback(portNo);
        ASSERT_EQ(NetEndpoint_BindDatagram(rx, &addr), 0) << round;
        if (round == 0) {
            portNo = portNumber(addr);
            flood.start(portNo);
        }
        ASSERT_TRUE(deliveredMore(r, 0)) << round;
        closeEndpoint(rx);
    }
    flood.stop();
}

TEST_F(ConcurrencyTest, CriticalSectionHoldsTheNotifierOff) {
    Receiver& r = receivers.emplace_back();
    NetEndpoint* rx = openReceiver(r);
    const NetworkAddress addr = bindLoopback(rx);
    Flood& flood = floodTo(addr);
    CriticalSection* section = NetEndpoint_GetCriticalSection(rx);
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(deliveredMore(r, r.delivered.load()));
        Lib_EnterCriticalSection(section);
        Lib_EnterCriticalSection(section);  // nests
        r.sectionHeld = true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        r.sectionHeld = false;
        Lib_LeaveCriticalSection(section);
        Lib_LeaveCriticalSection(section);
    }
    flood.stop();
    EXPECT_EQ(r.insideSection, 0);
}

namespace {

struct TimedSender {
    NetEndpoint* ep;
    LibQueue* free;
    NetworkAddress to;
    std::atomic<int> sent{0};
    int wanted = 50;
};

void sendFromTimer(TimerTask* timer, void* data) {
    TimedSender* s = static_cast<TimedSender*>(data);
    // Runs holding the global lock; entering the endpoint's exclusion must still be safe.
    if (NetDatagramBuffer* b = take(s->free)) {
        fill(b, s->to, "tick");
        if (NetEndpoint_SendDatagram(s->ep, b) != 0) Queue_Enqueue(s->free, &b->header.link);
    }
    if (++s->sent < s->wanted) Lib_PrimeTimer(timer, 1);
}

}  // namespace

TEST_F(ConcurrencyTest, TimerCallbackSendsWhileTheNotifierDelivers) {
    // The receiver's own endpoint sends from the timer while the notifier delivers to it and its
    // owner takes the global lock inside the exclusion.
    Receiver& r = receivers.emplace_back();
    r.touchGlobalLock = true;
    NetEndpoint* rx = openReceiver(r);
    const NetworkAddress addr = bindLoopback(rx);
    Flood& flood = floodTo(addr);

    Queues& tq = queues();
    ASSERT_EQ(NetBuffer_AddToPool(&tq.freeReceive, kNetBufferDatagram, 64, 64), 0);
    TimedSender sender{rx, &tq.freeReceive, addr};
    TimerTask timer{};
    ASSERT_EQ(Lib_CreateTimer(&timer, &sender, sendFromTimer), 0);
    Lib_PrimeTimer(&timer, 1);
    ASSERT_TRUE(eventually([&] { return sender.sent.load() >= sender.wanted; }, [] { NetEndpoint_Idle(); }));
    Lib_DisposeTimer(&timer);
    flood.stop();
    EXPECT_GT(r.delivered, 0);
}
