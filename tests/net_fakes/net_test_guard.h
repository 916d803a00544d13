#pragma once
// The check before any network test: every target that could send traffic by itself (the tracker
// server, the router's gateway, the SSDP target, the name lookup) must point at loopback or at
// nothing, else the test fails before anything is sent.
#include <map>
#include <string>

namespace netfake {

struct NetTestTargets {
    std::string trackerServer;   // "host:port"; a name must come from `nameTable` (".invalid" names nothing)
    std::string gateway = "none";  // "none" or a 127.0.0.0/8 address
    std::string ssdpTarget;      // empty or a 127.0.0.0/8 "address:port"
    const std::map<std::string, std::string>* nameTable = nullptr;  // null: the system lookup would be asked
};

// Empty when every target is loopback or nothing; otherwise what is wrong.
std::string NetTestGuard_Problem(const NetTestTargets& t);

// Moves this process into a network namespace of its own with only loopback up, where the
// machine allows it (once per process; false when it does not, and nothing changes).
bool NetTestGuard_Isolate();

}  // namespace netfake

// In a test body: fails the test before anything is sent.
#define NET_TEST_GUARD(targets) ASSERT_EQ(::netfake::NetTestGuard_Problem(targets), std::string())
