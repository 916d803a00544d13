#pragma once
// Resolver endpoints: host texts ("name", "10.0.0.7", "host:port", "host,port", "host port")
// become addresses, and addresses become host names, one request after another. Lookups run
// on threads of their own through a replaceable name lookup (the system's by default), so that a
// slow name service never holds up the caller; dotted addresses are read without any lookup.
// NetAddr_FromText is the blocking form almost every caller uses.
#include <cstdint>
#include <functional>
#include <string>

#include "net/net_transport.h"

// How names and hosts are looked up; both may block and run on lookup threads.
struct NetNameLookup {
    // Up to `max` IPv4 hosts (network byte order) for a name; the number found, 0 for none.
    std::function<int(const std::string& name, uint32_t* hosts, int max)> hostsForName;
    // The name of a host (network byte order); false when it has none.
    std::function<bool(uint32_t host, std::string* name)> nameForHost;
};
void NetEndpoint_SetNameLookup(const NetNameLookup& lookup);  // empty members: the system's
NetNameLookup NetEndpoint_GetSystemNameLookup();               // getaddrinfo and getnameinfo
uint32_t NetEndpoint_GetLookupsRunning();
// At most this many lookup threads run at once; a request beyond them finishes empty. The empty
// name and names under ".invalid" finish empty at once, without a thread.
constexpr uint32_t kMaxLookupThreads = 4;  // lookup threads not yet finished, also of closed resolvers

// Requests are resolver buffers (NetResolverRequest): a non-empty host text asks for its address,
// an empty text with an IP address in `result` asks for the host's name. Each comes back through
// the result queue with event 8 and then 9; a lookup that finds nothing gives an empty address
// (or an empty text), never an error.
NetEndpoint* NetEndpoint_OpenResolver(uint16_t kind, void* ownerData, NetEndpointEventProc proc,
                                      LibQueue* results, LibQueue* freeQueue);  // null out of memory; events 0, 1
LibStatus NetEndpoint_BindResolver(NetEndpoint* endpoint);  // state 4; -7102 for AppleTalk, -7109 when bound
LibStatus NetEndpoint_Resolve(NetEndpoint* endpoint, NetResolverRequest* request);  // -7109 when not bound
// State 0 and event 1. Requests not yet answered go back to the free queue, unanswered.
void NetEndpoint_UnbindResolver(NetEndpoint* endpoint);
void NetEndpoint_CloseResolver(NetEndpoint* endpoint);  // unbinds, event 3, frees

// Clears `address`, then looks the text up, waiting at most 10 seconds. -7108 when nothing was
// found in time, -7004 when no resolver can be made, a resolver error, else 0.
LibStatus NetAddr_FromText(uint16_t kind, const char* text, NetworkAddress* address);
LibStatus NetAddr_FromTextWaiting(uint16_t kind, const char* text, NetworkAddress* address, uint32_t seconds);
// The same host-text rule for dotted IPv4 only, for every address text that comes from the
// network: never a lookup, never a wait. Clears `address`; -7108 for anything else.
LibStatus NetAddr_FromNumericText(const char* text, NetworkAddress* address);
