#pragma once
// The tracker client's connection: it logs in with HELLO, keeps the login alive with PING,
// notices a silent or restarted server, and logs in again after a wait that grows with the
// outage. Everything happens in its idle step; the owner hears of changes through one event
// procedure. Modes: an own UDP endpoint (2) or an own TCP stream (3). Datagrams from anyone but
// the server are dropped, except the first line of a plain "RESULT PROBE" answer.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/tracker_wire.h"

enum TrackerState : int32_t {
    kTrackerOffline = 0,       // waiting to try again
    kTrackerRefused = -1,      // the server refused the login: failed for good
    kTrackerConnecting = -2,   // TCP connect under way
    kTrackerHelloDue = -3,
    kTrackerHelloSent = -4,
    kTrackerOnline = -5,
};

enum TrackerEvent : uint32_t {
    kTrackerEventOffline = 0,       // went offline, or the login was refused
    kTrackerEventOnline = 1,        // logged in
    kTrackerEventInserted = 2,      // an INSERT was confirmed (its id)
    kTrackerEventSearchCount = 3,   // a SEARCH answer told the count (its id)
    kTrackerEventSearchRecord = 4,  // a search result record arrived (its id)
    kTrackerEventSearchDone = 5,    // all result records of a search are in (its id)
    kTrackerEventNotify = 6,        // a search has new matches (its id)
    kTrackerEventMessage = 7,
    kTrackerEventVersion = 8,
    kTrackerEventNatKind = 9,
    kTrackerEventMatch = 10,        // the server relayed a MATCH request
    kTrackerEventInvite = 11,       // the server relayed an INVITE request
    kTrackerEventPortMap = 12,
};

struct TrackerClient;
using TrackerEventProc = void (*)(TrackerClient* client, void* user, uint32_t id, uint32_t event);

// Opens a client on its own UDP endpoint (mode 2) or TCP stream (mode 3) towards `server` (a host text; null or empty:
// TrackerSettings' server). 0 with `*out`, or the lookup's or endpoint's error (-7108 for the
// default server, at once).
LibStatus TrackerClient_Open(uint32_t mode, const char* server, const char* kind, const char* user,
                             const char* password, TrackerEventProc proc, void* userData, TrackerClient** out);
// Mode 1 on the peer session's bound datagram endpoint, which stays the session's: the client
// takes its buffers from the endpoint's free-receive queue and gets its datagrams through the
// filterDatagram hook (net/tracker.h).
LibStatus TrackerClient_OpenShared(NetEndpoint* endpoint, const char* server, const char* kind, const char* user,
                                   const char* password, TrackerEventProc proc, void* userData, TrackerClient** out);
LibStatus TrackerClient_Idle(TrackerClient* client);  // -7110 for good after a refused login
// With `orderly`, a bound client says goodbye first and its own endpoint lets queued data out.
// A shared endpoint is only forgotten; the buffers the client held go back to its free queue.
void TrackerClient_Close(TrackerClient* client, bool orderly = false);

int32_t TrackerClient_GetState(const TrackerClient* client);
uint32_t TrackerClient_GetHostId(const TrackerClient* client);
int64_t TrackerClient_GetTimeOffset(const TrackerClient* client);
const char* TrackerClient_GetLastReason(const TrackerClient* client);  // the last disconnect's reason, for logs
// The address of the last accepted "RESULT PROBE" answer and what it reported; empty when none.
void TrackerClient_GetProbeResult(const TrackerClient* client, NetworkAddress* from, NetworkAddress* seen);
// The client's router discovery and port mappings (net/port_map.h).
struct PortMapper* TrackerClient_GetPortMapper(TrackerClient* client);
// The waiting time before the next login try after `silentSeconds` without data from the server.
uint32_t TrackerClient_RetryWait(uint32_t silentSeconds);
