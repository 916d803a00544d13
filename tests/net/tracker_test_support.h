#pragma once
// Shared pieces of the tracker tests: a name lookup that only counts its calls, and a fixture
// with the loopback test tracker, the test guard, the NAT table cleared and a client that is
// closed at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "net/net_resolver.h"
#include "net/tracker.h"
#include "net/tracker_nat.h"
#include "net_test_guard.h"
#include "test_tracker.h"
#include "transport_test_support.h"

namespace tracker_test {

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

    // Lets datagrams travel both ways until `done` holds (bounded).
    bool pump(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            Lib_Idle();
            tracker.Poll(1);
            Lib_Idle();
            if (done()) return true;
        }
        return false;
    }

    netfake::TestTracker tracker;
    const std::map<std::string, std::string> table{};
    TrackerClient* client = nullptr;
    std::vector<uint32_t> events;
    std::atomic<int> lookups{0};
};

}  // namespace tracker_test
