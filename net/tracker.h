#pragma once
// The tracker client's public interface: every call the menus, the application's start-up and
// the network session make of the tracker service. A client is opened with its own endpoint
// (`Vesker_Open`) or on the peer session's datagram endpoint (`Vesker_OpenShared`), runs in the
// library's idle pump and reports to one TrackerEventProc; it is closed with `Vesker_Close`.
//
// All calls are made on the main thread. Records passed in are copied; records handed out belong
// to the client and stay valid as said at each call (everything until `Vesker_Close`). Reading
// calls never fail: an unknown id gives 0, null or the client's empty record.
//
// A shared client borrows the peer session's endpoint and its free-receive queue: close it
// before the peer session that owns the endpoint.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_hash.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/tracker_client.h"

// How this machine's address translation behaves towards the tracker and its probe server; the
// names are the "$NETWORK" values of host records.
enum TrackerNatKind : uint32_t {
    kTrackerNatOffline = 0,      // the client is offline
    kTrackerNatUnknown = 1,      // nothing is known about the local address
    kTrackerNatRestrictive = 2,  // after every login; also after a reply from another port of the server's host
    kTrackerNatConsistent = 3,   // the probe server saw the same public address and port as the server
    kTrackerNatProtective = 4,   // as 3, after a reply from the server's host on another port
    kTrackerNatPermissive = 5,   // a reply from a third host arrived
    kTrackerNatDirect = 6,       // such a reply reported a public host that is one of this machine's
};

// What the peer session should do before it joins a host.
enum TrackerJoinAdvice : uint32_t {
    kTrackerJoinDirect = 0,  // no help needed, or nothing known
    kTrackerJoinMatch = 1,   // ask the server for a simultaneous opening (MATCH)
    kTrackerJoinInvite = 2,  // a datagram with a time-to-live of 2, then ask the host to connect back (INVITE)
    kTrackerJoinFails = 4,   // the join will fail
};

// Record kinds of Vesker_Insert and Vesker_Search.
enum TrackerRecordKind : uint32_t { kTrackerRecordHost = 0, kTrackerRecordScore = 1, kTrackerRecordData = 2 };
// Flags of Vesker_Search.
constexpr uint32_t kTrackerSearchNotify = 1;     // ask to be told of new matches (event 6)
constexpr uint32_t kTrackerSearchCountOnly = 2;  // only the number of matches
// Results of Vesker_GetStatus.
enum : uint32_t { kTrackerStatusOffline = 0, kTrackerStatusFailed = 1, kTrackerStatusConnecting = 2, kTrackerStatusOnline = 3 };

// ---- Start-up and idle
// Once per process: the library runtime, Vesker_IdleAll as idle procedure, TCP/IP, and the
// tracker's procedures in NT_gTrackerHooks. Every open runs it; later calls return 0.
LibStatus Vesker_Startup();
void Vesker_IdleAll();                      // idle procedure: one step of every client, then the standalone version query
LibStatus Vesker_Idle(TrackerClient* client);  // one idle step; -7110 for good after a refused login
// Whether the client is inside its idle step or its owner's event procedure: not to be closed now.
bool Vesker_IsBusy(const TrackerClient* client);

// ---- Opening and closing
// A client on its own endpoint: a TCP stream when `tcp`, else a UDP endpoint. A null or empty
// server means the default server (TrackerSettings). Kind, user and password may be null.
// 0 with `*out`; on failure the error, `*out` null and no client.
LibStatus Vesker_Open(TrackerClient** out, void* userData, TrackerEventProc proc, const char* server, bool tcp,
                      const char* kind, const char* user, const char* password);
// The same on the peer session's bound datagram endpoint; its datagrams come through the
// filterDatagram hook, and the login asks for NAT probes.
LibStatus Vesker_OpenShared(TrackerClient** out, void* userData, TrackerEventProc proc, NetEndpoint* endpoint,
                            const char* server, const char* kind, const char* user, const char* password);
// Unlinks the client, frees its transactions, says goodbye when `orderly` and the endpoint is
// bound, gives up its endpoint (a shared one is only forgotten) and frees it. Null: nothing.
void Vesker_Close(TrackerClient* client, bool orderly);

// ---- Status and ids
// kTrackerStatus…; each given out (256 bytes) gets "$MOTD" / "$MOTD$URL" of the last login.
uint32_t Vesker_GetStatus(TrackerClient* client, char* motd, char* motdUrl);
// A transaction id no transaction of the client has: the counter (999 for a new client) moves on. 0.
LibStatus Vesker_NewTransactionId(TrackerClient* client, uint32_t* id);

// ---- Transactions
// Posts `record` under `id` (again, when the id already posts one): event 2 when confirmed.
// -7002 when the id belongs to a transaction of another type, which is then gone.
LibStatus Vesker_Insert(TrackerClient* client, uint32_t id, uint32_t recordKind, HashPrivate* record);
// Searches with `query` under `id`: event 3 with the count, 4 per record, 5 when all are in.
LibStatus Vesker_Search(TrackerClient* client, uint32_t id, uint32_t recordKind, uint32_t flags, HashPrivate* query);
// Runs one idle pass, then reads the SEARCH under `id`: received (-1 while the answer is
// outstanding), count and notified (outs may be null, 0 when none). Returns the change counter.
uint32_t Vesker_GetSearchProgress(TrackerClient* client, uint32_t id, int32_t* received, uint32_t* count,
                                  bool* notified);
// Slot `index` of the SEARCH under `id`: null for an unknown id or another type; the empty record
// past the slots or for a count-only search; a placeholder holding only "$KIND" until it arrives.
HashPrivate* Vesker_GetSearchResult(TrackerClient* client, uint32_t id, uint32_t index);
// Gives up the transaction `id` (telling the server while online); -7005 for an unknown id.
LibStatus Vesker_Cancel(TrackerClient* client, uint32_t id);
// Sends a chat record through the server, to `target` or, when null, to every client it relays to.
LibStatus Vesker_SendMessage(TrackerClient* client, const NetworkAddress* target, HashPrivate* record);
// The oldest received message, kept until the next call; the empty record when none.
HashPrivate* Vesker_GetMessage(TrackerClient* client);
// Asks for the newest version of `product`; a null client asks on an endpoint of its own.
LibStatus Vesker_RequestVersion(TrackerClient* client, const char* product);
// The version record of `product`: "$PRODUCT" alone until the answer came. With a null client
// null when the product was never asked for; with a client the empty record.
HashPrivate* Vesker_GetVersionResult(TrackerClient* client, const char* product);

// ---- NAT help
// The kind of `local`'s port (1 for port 0 or AppleTalk, without an idle step; 0 offline) and the
// public address that belongs to it (the local address itself when none is known).
TrackerNatKind Vesker_GetNatKind(TrackerClient* client, bool tcp, const NetworkAddress* local,
                                 NetworkAddress* publicAddress);
// The address the tracker sees this client's own endpoint `local` by, which it gives others as the
// sender of what this client sends through it; false while the tracker has not told it, or for
// another endpoint.
bool Vesker_GetPublicAddress(TrackerClient* client, const NetworkAddress* local, NetworkAddress* out);
// What to do before joining `target`, from this side's kind and the kind its search record publishes.
TrackerJoinAdvice Vesker_GetJoinAdvice(TrackerClient* client, bool tcp, const NetworkAddress* local,
                                       const NetworkAddress* target);
// The best address to reach the host of a search result, and its kind; false for a placeholder.
bool Vesker_GetResultAddress(TrackerClient* client, uint32_t reserved, HashPrivate* record, NetworkAddress* address,
                             TrackerNatKind* kind);
