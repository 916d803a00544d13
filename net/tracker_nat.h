#pragma once
// How this machine's address translation behaves, learnt from the addresses under which the
// tracker and its probe server see a client; the process-wide table of the public address that
// belongs to each local port; and what the peer session is advised before a join. The public
// calls are in net/tracker.h; this is what the client, the transactions and the tests use.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_hash.h"
#include "net/net_address.h"
#include "net/tracker.h"

// One local port's public address, shared by all clients; entries are never removed.
struct TrackerNatEntry {
    uint16_t localPort = 0;   // network byte order
    uint16_t publicPort = 0;  // network byte order
    uint32_t publicHost = 0;  // network byte order
    uint32_t kind = 0;
    uint32_t time = 0;        // library seconds of the last update
};

// ---- Kinds and advice
uint32_t TrackerNat_KindFromName(const char* name);  // case-blind "RESTRICTIVE" … "DIRECT"; anything else 1
const char* TrackerNat_KindName(uint32_t kind);      // "Restrictive" … "Direct" for 2 to 6, else null
uint32_t TrackerNat_Advice(uint32_t hostKind, uint32_t ownKind);  // the join-advice matrix

// ---- The table
void TrackerNat_UpdateTable(uint32_t kind, uint16_t localPort, uint16_t publicPort, uint32_t publicHost);
bool TrackerNat_LookupTable(uint16_t port, uint32_t host, TrackerNatEntry* out);  // host 0 or local: by local port
void TrackerNat_ClearTable();  // tests

// ---- For the client
// Classifies one reply: the login answer (source = the server) or a "RESULT PROBE" answer, with
// the "$ADDRESS" text it reported (null or not numeric: none). A rise re-inserts the HOST records
// and reports event 9.
void TrackerNat_Classify(TrackerClient* client, const NetworkAddress* source, const char* seenText);
// After a login on the shared endpoint that left the kind at 2 or below: the probe datagram
// twice to the probe address the login named.
void TrackerNat_SendProbes(TrackerClient* client);

// ---- For INSERT: the NAT fields ("$ADDRESS", "$PRIVATE", "$NETWORK") put in front of `request`
// (which already carries "$KIND"), from the kept `record` and the table entry of its address;
// nothing when there is none. 0, -7004.
LibStatus TrackerNat_AddInsertFields(TrackerClient* client, HashPrivate* record, HashPrivate* request);

// ---- From the public layer: the first open client on `endpoint`, or null.
TrackerClient* TrackerPublic_ClientOn(NetEndpoint* endpoint);

// ---- Hooks for the peer session (NT_gTrackerHooks)
bool TrackerNat_HelpRejoin(NetEndpoint* endpoint, const NetworkAddress* local, const NetworkAddress* target);
