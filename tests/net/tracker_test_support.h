#pragma once
// The tracker tests' fixtures: the loopback test tracker on a manual clock, a name lookup that
// counts every call (network text must never reach it), and helpers that move time while
// datagrams travel both ways; and one on the real clock for the public calls and NAT.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/net_resolver.h"
#include "net/tracker.h"
#include "net/tracker_client.h"
#include "net/tracker_nat.h"
#include "net/tracker_settings.h"
#include "net_test_guard.h"
#include "support/waits.h"
#include "test_tracker.h"
#include "transport_test_support.h"

namespace tracker_test {

using namespace transport_test;

// Answers nothing and counts every call: network text must never reach the lookup.
inline NetNameLookup countingLookup(std::atomic<int>* calls) {
    NetNameLookup counting;
    counting.hostsForName = [calls](const std::string&, uint32_t*, int) {
        ++*calls;
        return 0;
    };
    counting.nameForHost = [calls](uint32_t, std::string*) {
        ++*calls;
        return false;
    };
    return counting;
}

class TrackerFixture : public TransportTest {
protected:
    void SetUp() override {
        Lib_SetClockSource(&clock);
        TransportTest::SetUp();
        NetEndpoint_SetNameLookup(countingLookup(&lookups));
        ASSERT_TRUE(tracker.ok());
        NET_TEST_GUARD((netfake::NetTestTargets{tracker.udpText(), "none", "", &table}));
        TrackerSettings settings;
        settings.server = tracker.udpText();
        TrackerSettings_Set(settings);
    }
    void TearDown() override {
        for (TrackerClient* c : clients) TrackerClient_Close(c);
        TrackerSettings_Set(TrackerSettings{});
        NetEndpoint_SetNameLookup({});
        TransportTest::TearDown();
        Lib_SetClockSource(nullptr);
    }

    struct Event {
        TrackerClient* client;
        uint32_t id, event;
    };
    static void onEvent(TrackerClient* c, void* user, uint32_t id, uint32_t event) {
        auto* self = static_cast<TrackerFixture*>(user);
        self->log.push_back(Event{c, id, event});
        // Every login also raises the NAT kind (event 9): the NAT tests follow that one.
        if (c == self->client && event != kTrackerEventNatKind) self->events.push_back(event);
    }

    // Opens a client towards the test tracker; the first one becomes `client`.
    TrackerClient* open(uint32_t mode = kTrackerModeDatagram, const char* kind = "Zarnok") {
        const std::string server = mode == kTrackerModeStream ? tracker.tcpText() : tracker.udpText();
        TrackerClient* c = nullptr;
        EXPECT_EQ(TrackerClient_Open(mode, server.c_str(), kind, "ann", "secret", onEvent, this, &c), 0);
        if (c) clients.push_back(c);
        if (!client) client = c;
        settle();
        return c;
    }

    // Lets datagrams travel both ways at the present time: passes go on while the tracker
    // still hears or says something (bounded), since a loaded machine may be slow to deliver.
    void settle() {
        int quiet = 0;
        for (int i = 0; i < 40 && (i < 4 || quiet < 2); ++i) {
            const size_t before = tracker.arrivals().size() + tracker.sent().size();
            NetEndpoint_IdleAll();
            tracker.Poll(3);
            NetEndpoint_IdleAll();
            for (TrackerClient* c : clients) {
                const LibStatus s = TrackerClient_Idle(c);
                if (c == client) status = s;
            }
            quiet = tracker.arrivals().size() + tracker.sent().size() == before ? quiet + 1 : 0;
        }
    }

    // Moves the clock in steps (tenths of a second unless given) until `done` holds or `seconds`
    // have passed.
    bool advance(double seconds, const std::function<bool()>& done = [] { return false; }, int stepMs = 100) {
        for (int i = 0; i < int(seconds * 1000 / stepMs + 0.5); ++i) {
            clock.advanceMilliseconds(stepMs);
            testing_support::runDueTimers();
            settle();
            if (done()) return true;
        }
        return false;
    }

    // Online within a few seconds (a TCP connect takes a pass or two).
    bool online(TrackerClient* c) {
        return advance(3, [&] { return TrackerClient_GetState(c) == kTrackerOnline; }) ||
               TrackerClient_GetState(c) == kTrackerOnline;
    }

    double seconds() const { return double(clock.uptimeNanoseconds()) / 1e9; }
    size_t arrivals(const char* verb) const { return tracker.ArrivalsOf(verb).size(); }
    int32_t state() const { return TrackerClient_GetState(client); }

    LibManualClock clock;
    netfake::TestTracker tracker{[this] { return double(clock.uptimeNanoseconds()) / 1e9; }};
    const std::map<std::string, std::string> table{};
    std::vector<TrackerClient*> clients;
    TrackerClient* client = nullptr;
    std::vector<uint32_t> events;  // of `client`
    std::vector<Event> log;        // of every client
    std::atomic<int> lookups{0};
    LibStatus status = 0;
};

// This machine's interface address is 192.168.1.20 (and loopback).
class LoopbackTracker : public transport_test::TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        settings.localAddresses = std::vector<std::string>{"192.168.1.20"};
        apply();
        NetEndpoint_SetNameLookup(countingLookup(&lookups));
        TrackerNat_ClearTable();
        ASSERT_TRUE(tracker.ok());
        NET_TEST_GUARD((netfake::NetTestTargets{tracker.udpText(), "none", "", &table}));
    }
    void TearDown() override {
        Vesker_Close(client, false);
        client = nullptr;
        NetEndpoint_SetNameLookup({});
        TrackerNat_ClearTable();
        TransportTest::TearDown();
    }

    static void onEvent(TrackerClient*, void* user, uint32_t, uint32_t event) {
        static_cast<LoopbackTracker*>(user)->events.push_back(event);
    }

    // Lets datagrams travel both ways until `done` holds (bounded by a generous real-time limit).
    bool pump(const std::function<bool()>& done) {
        return testing_support::waitUntil(
            done,
            [&] {
                Lib_Idle();
                tracker.Poll(1);
                Lib_Idle();
            },
            std::chrono::microseconds(0));
    }

    netfake::TestTracker tracker;
    const std::map<std::string, std::string> table{};
    TrackerClient* client = nullptr;
    std::vector<uint32_t> events;
    std::atomic<int> lookups{0};
};

}  // namespace tracker_test
