#pragma once
// Inside the tracker client: the client record and its transactions, shared by the connection
// (tracker_client.cpp), the transactions (tracker_transactions.cpp) and the public interface.
// Nothing outside net/ includes this.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/lib_hash.h"
#include "lib/core/lib_queue.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/tracker_client.h"
#include "net/tracker_wire.h"

constexpr size_t kTrackerFieldSize = 256;
constexpr uint32_t kTrackerAliasSlots = 4;

enum TrackerTransactionType : uint32_t {
    kTrackerTxInsert = 1,
    kTrackerTxSearch = 2,
    kTrackerTxMessages = 3,
    kTrackerTxVersion = 4,
    kTrackerTxMatch = 6,
    kTrackerTxInvite = 7,
    // 8, port mappings, live in the port mapper (net/port_map.h), not among the transactions.
};

// One result slot of a search.
struct TrackerResultSlot {
    HashPrivate* record = nullptr;  // the placeholder ("$KIND" only) until the record arrives
    // kGivenUp: asked for kTrackerSlotAsks times without a record that could be read; the
    // search goes on without it and shows it nowhere.
    enum Ask : uint8_t { kNeverAsked, kAsked, kReceived, kGivenUp } ask = kNeverAsked;
    uint8_t asks = 0;               // how often it was asked for
    uint32_t askedAt = 0;           // ticks of the last ask while kAsked
};
constexpr uint8_t kTrackerSlotAsks = 5;  // a record is asked for at most this often

struct TrackerTransaction {
    TrackerTransaction* next = nullptr;
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t buildCount = 0;        // the second number of "CXID"
    uint32_t recordKind = 0;        // INSERT, SEARCH: 0 HOST, 1 SCORE, 2 DATA
    char tag[kTrackerTagSize] = {}; // the current "CXID" text
    bool removal = false;           // a finished port mapping; the idle step frees it

    // The request to send and to send again: its entries behind the head, which is written at
    // each send, so a request sent after a new login carries that login's host id.
    HashPrivate* request = nullptr; // null: nothing outstanding
    const char* verb = nullptr;
    const char* verbValue = nullptr;
    bool tagLast = false;           // MESSAGE: "CXID" is the last entry, not in the head
    bool waiting = false;           // outstanding, to be sent once online
    uint32_t sentAt = 0;            // library seconds of the last send
    uint32_t sends = 0;

    // SEARCH
    std::vector<TrackerResultSlot> results;
    bool hasResults = false;        // the slots exist (the answer came)
    uint32_t serverCount = 0;
    uint32_t received = 0;
    uint32_t givenUp = 0;           // slots given up (left out of what the search shows)
    uint32_t changes = 0;
    uint32_t lastLookupTicks = 0;
    uint32_t sinceLookup = 0;
    bool notified = false;
    bool countOnly = false;
    uint32_t askedLimit = 0;        // the most records the server may count for this search

    // INSERT and SEARCH
    HashPrivate* kept = nullptr;    // the caller's record or query
    std::string kindText;           // upper case

    // MESSAGE queue
    std::vector<HashPrivate*> outgoing;  // built requests waiting for the one in flight
    std::vector<HashPrivate*> incoming;  // received, oldest first
    HashPrivate* handedOut = nullptr;
    std::string lastIncomingTag;
    bool seenIncoming = false;

    // VERSION
    std::string product;
    HashPrivate* version = nullptr;

    // MATCH and INVITE
    bool tcp = false;
    NetworkAddress target{}, sender{};

};

// The address names of a login answer ("$PROBE", "$ADDRESS"), looked up on the resolver's
// threads while the client goes on; numbers are read at once.
struct TrackerNameLookups {
    NetEndpoint* resolver = nullptr;
    LibQueue results{}, spare{};
    alignas(NetResolverRequest) unsigned char probe[kNetResolverRequestSize] = {};
    alignas(NetResolverRequest) unsigned char address[kNetResolverRequestSize] = {};
    uint32_t startTicks = 0;
    int outstanding = 0;
};

struct TrackerClient {
    int32_t state = kTrackerHelloDue;
    uint32_t mode = kTrackerModeDatagram;
    NetEndpoint* endpoint = nullptr;  // owned in modes 2 and 3, borrowed in mode 1
    NetworkAddress server{};
    NetworkAddress probe{};
    NetworkAddress publicAddress{};
    NetworkAddress aliases[kTrackerAliasSlots] = {};
    bool portRestricted = false;
    uint32_t natKind = 0;
    NetworkAddress probeFrom{}, probeSeen{};
    LibQueue freeQueue{};
    LibQueue pending{};
    TrackerEventProc proc = nullptr;
    void* user = nullptr;
    bool inCallback = false;
    bool busy = false;
    std::string kind, userName, password;
    uint32_t lastReceive = 0, lastSend = 0, lastAttempt = 0;
    uint32_t loginTicks = 0;
    bool loginResent = false;
    uint32_t unreachable = 0;
    char instance[kTrackerFieldSize] = {};
    char motd[kTrackerFieldSize] = {};
    char motdUrl[kTrackerFieldSize] = {};
    int64_t timeOffset = 0;
    uint32_t hostId = 0;
    const char* lastReason = "";
    TrackerZStream deflater{}, inflater{};
    std::atomic<bool> streamClosed{false};
    HashPrivate* emptyRecord = nullptr;
    uint32_t nextId = 999;
    TrackerTransaction* transactions = nullptr;  // newest first
    LibQueue* sharedFree = nullptr;  // mode 1: the shared endpoint's free-receive queue
    std::atomic<uint32_t> unreachableReports{0};  // from the peer session; the next idle step counts them
    std::vector<NetworkAddress> unreachableRouter;  // the same for router addresses; under the global lock
    struct PortMapper* portMap = nullptr;        // router discovery and port mappings (net/port_map.h)
    TrackerNameLookups names;
};

// --- The connection, for the transactions
uint32_t TrackerClient_Now();  // library seconds
void TrackerClient_Report(TrackerClient* c, uint32_t id, uint32_t event);
void TrackerClient_Disconnect(TrackerClient* c, const char* reason);
// Sends a table to the server and disposes of it (null: -7004); a failure disconnects.
LibStatus TrackerClient_SendTable(TrackerClient* c, HashPrivate* t);
// Sends a fixed text, compressed like every message; a failure disconnects.
LibStatus TrackerClient_SendFormat(TrackerClient* c, const char* format, ...) __attribute__((format(printf, 2, 3)));

// --- The transactions, for the connection
// A RESULT naming a transaction by "CXID"; false when no transaction of this client has the id.
bool TrackerTx_HandleAnswer(TrackerClient* c, HashPrivate* m, TrackerVerb answered);
// A MESSAGE, NOTIFY, INVITE or MATCH from the server.
void TrackerTx_HandleRequest(TrackerClient* c, HashPrivate* m, TrackerVerb verb);
// The timer step of every transaction while the client is online; the last error.
LibStatus TrackerTx_StepAll(TrackerClient* c);
// After a disconnect: every outstanding request waits for the next login.
void TrackerTx_OnDisconnect(TrackerClient* c);
// Frees every transaction; none is released in order (the goodbye that follows ends them all).
void TrackerTx_FreeAll(TrackerClient* c);
// Builds and sends every HOST record again (the NAT kind rose, the shared endpoint was re-bound).
LibStatus TrackerTx_ReinsertHosts(TrackerClient* c);

// --- Reading searches and ids, for the public interface
uint32_t TrackerTx_NewId(TrackerClient* c);  // the next id no transaction has
// Progress of a SEARCH: the change counter, or 0 (outs 0) for an unknown id or another type.
uint32_t TrackerTx_SearchProgress(TrackerClient* c, uint32_t id, int32_t* received, uint32_t* count, bool* notified);
// Slot `index` of a SEARCH: null for an unknown id or another type; the empty record past the
// slots or for a count-only search.
HashPrivate* TrackerTx_SearchResult(TrackerClient* c, uint32_t id, uint32_t index);
// A MATCH or INVITE request of this client towards `target`, from its public `sender`; `*id`
// (when given) names its transaction.
LibStatus TrackerTx_SendJoin(TrackerClient* c, bool invite, bool tcp, const NetworkAddress* sender,
                             const NetworkAddress* target, uint32_t* id = nullptr);
// Gives up the MATCH or INVITE request `id` when it is still there, with nothing sent.
void TrackerTx_EndJoin(TrackerClient* c, uint32_t id);

// The next range text of result records to ask for (slots counted from 1), marking what it
// asks; `limit` bounds a datagram-mode text (3 to 12), TCP asks for all at once. In datagram
// modes a slot asked for kTrackerSlotAsks times that is overdue again is given up instead.
std::string TrackerTx_RangeText(std::vector<TrackerResultSlot>& slots, bool datagramMode, uint32_t limit,
                                uint32_t nowTicks);

// --- The standalone version query
void TrackerVersion_PollStandalone();      // each pass of the idle procedure
bool TrackerVersion_StandaloneOpen();      // its endpoint is open

