#pragma once
// The peer session's public interface: starting the library, hosting and joining, sending and
// receiving, and the procedure slots the tracker client and the peer session call each other by.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "net/net_address.h"
#include "net/net_transport.h"

// Installed by the tracker client's start-up; each slot may be empty.
struct NT_TrackerHooks {
    void (*addressChanged)(NetEndpoint* endpoint);
    bool (*sessionClosing)(NetEndpoint* endpoint);
    // Claims a datagram that arrived on the session's endpoint; may run in deferred context.
    bool (*filterDatagram)(NetEndpoint* endpoint, const void* data, uint32_t length, const NetworkAddress* source);
    bool (*helpRejoin)(NetEndpoint* endpoint, const NetworkAddress* local, const NetworkAddress* target);
    bool (*addressUnreachable)(const NetworkAddress* address);
};
extern NT_TrackerHooks NT_gTrackerHooks;

// Installed by NT_Startup, called by the tracker client.
struct NT_SessionHooks {
    LibStatus (*getRecentAddresses)(NetEndpoint* endpoint, NetworkAddress* out, uint32_t count);
    LibStatus (*sendPingTwice)(NetEndpoint* endpoint, const NetworkAddress* address);
    LibStatus (*sendLowTtlPing)(NetEndpoint* endpoint, const NetworkAddress* address);
};
extern NT_SessionHooks NT_gSessionHooks;
