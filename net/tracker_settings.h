#pragma once
// Where the tracker client finds its server. The default names a host under ".invalid", which the
// name lookup refuses at once: without the "Tracker Server" preference (read by the network
// session) no client reaches out anywhere, and tests point it at their loopback tracker.
#include <string>

constexpr const char* kTrackerDefaultServer = "tracker.invalid:42024";
constexpr const char* kTrackerServerPreference = "Tracker Server";

struct TrackerSettings {
    std::string server = kTrackerDefaultServer;  // host text: "name:port" or "a.b.c.d:port"
};

// The settings every client and the standalone version query use from now on.
void TrackerSettings_Set(const TrackerSettings& settings);
TrackerSettings TrackerSettings_Get();
