#pragma once
// The peer session's public interface: starting the library, hosting and joining, sending and
// receiving packets, requests, responses and raw datagrams, locking, reading the clock,
// statistics, tolerance and members, and the procedure slots the tracker client and the peer
// session call each other by.
//
// Locks. The session lock is the session endpoint's critical section (which holds the library's
// global lock and then the endpoint's exclusion; a wait for the exclusion gives the global lock
// up) plus deferred context. Public calls take it, except the packet, request and response
// receives (their queues have a lock of their own, their marks are atomic); the request and
// response sends hold it to make the datagram and hand it to the endpoint after it. The transport
// callback, the 50 ms timer task, event delivery and the tolerance check take it too: the
// notifier and the timer run on threads of their own. The waits of joining, closing and locking, and disposing of the timer, run with
// the session lock fully released, since the callbacks they wait for need it; nothing under the
// session lock waits for another thread, and nothing relies on holding the global lock across an
// endpoint call or a session-lock entry (such a wait gives it up). Events may therefore reach the
// event procedure on the notifier or the timer thread; the procedure may call any operation here.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/peer_stats.h"

struct NT_SessionPrivate;
using NT_Session = NT_SessionPrivate*;
using NT_EventProc = void (*)(NT_Session session, void* userData, uint16_t event, uint16_t member);
using NT_ToleranceProc = void (*)(NT_Session session, void* userData, uint16_t reason, uint16_t percent,
                                  uint16_t member, bool* dropSelf, bool* dropMember);
// Given for both procedures: host or join again with the session already in the out variable.
inline const NT_EventProc kNT_ReuseEventProc = reinterpret_cast<NT_EventProc>(intptr_t(-1));
inline const NT_ToleranceProc kNT_ReuseToleranceProc = reinterpret_cast<NT_ToleranceProc>(intptr_t(-1));

// Events reported to the session's event procedure.
enum NT_Event : uint16_t {
    kNT_EventHosted = 0,
    kNT_EventJoined = 1,
    kNT_EventClosed = 2,
    kNT_EventMemberJoined = 3,
    kNT_EventMemberLeft = 4,
    kNT_EventTick = 5,
    kNT_EventPacket = 6,
    kNT_EventRequest = 7,
    kNT_EventResponse = 8,
    kNT_EventRaw = 9,
    kNT_EventPassword = 10,
    kNT_EventBanList = 11,
    kNT_EventLock = 12,
    kNT_EventAddress = 13,
};

// Peer session results, family -81xx of the library's codes.
enum : LibStatus {
    kNT_ErrNoSection = -8100,   // the endpoint has no critical section
    kNT_ErrNotMember = -8102,   // not a member, or an address of another network kind
    kNT_ErrNoBuffer = -8103,
    kNT_ErrNoAnswer = -8104,    // join: no answer, or the host is not running
    kNT_ErrJoinBroken = -8105,  // join: broke off after the ready phase
    kNT_ErrKind = -8107,        // join: another kind of session
    kNT_ErrPassword = -8108,
    kNT_ErrFull = -8109,        // no free slot
    kNT_ErrBanned = -8110,
    kNT_ErrLocked = -8111,
};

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

// Settings of every session opened from now on.
struct NT_SessionSettings {
    uint16_t defaultPort = 13698;  // UDP port of an own address given without one (then the next five)
    // A join without a peer address asks on the console only when the program has one; else -7007.
    bool consolePrompt = false;
};
void NT_SetSessionSettings(const NT_SessionSettings& settings);
NT_SessionSettings NT_GetSessionSettings();

struct NT_SessionInfo {
    uint16_t memberCount;
    uint16_t slots;
    char kind[256];
    char password[256];
    char identity[256];  // "%8.8lX:%8.8lX:%8.8lX:%8.8lX"
    uint8_t locked;
};

struct NT_MemberInfo {
    uint16_t index;
    uint8_t active;
    uint8_t self;
    NetworkAddress address;
    char addressText[256];
    NetworkAddress recent[4];
};

// ---- The library
LibStatus NT_Startup();
bool NT_IsStarted();
void NT_Shutdown();

// ---- Sessions
LibStatus NT_SessionHost(NT_Session* session, NT_EventProc eventProc, NT_ToleranceProc toleranceProc, void* userData,
                         NetworkAddress* ownAddress, uint16_t slots, const char* kind, const char* password);
LibStatus NT_SessionJoin(NT_Session* session, NT_EventProc eventProc, NT_ToleranceProc toleranceProc, void* userData,
                         NetworkAddress* ownAddress, NetworkAddress* peerAddress, const char* kind, const char* password);
LibStatus NT_SessionRejoin(NT_Session* session, const NetworkAddress* target, const char* kind, const char* password,
                           int32_t* joinResult);
LibStatus NT_SessionRehost(NT_Session* session, uint16_t slots, const char* kind, const char* password);
LibStatus NT_SessionClose(NT_Session session);

LibStatus NT_SessionSendPacket(NT_Session session, uint32_t memberMask, const void* bytes, uint32_t length);
LibStatus NT_SessionSendRequest(NT_Session session, uint16_t member, const void* bytes, uint32_t length);
bool NT_SessionRecvRequest(NT_Session session, uint16_t* member, void* buffer, uint16_t capacity, uint16_t* length);
LibStatus NT_SessionSendResponse(NT_Session session, const void* bytes, uint32_t length);
bool NT_SessionRecvPacket(NT_Session session, uint16_t* member, void* buffer, uint16_t capacity, uint16_t* length);
bool NT_SessionRecvResponse(NT_Session session, uint16_t* member, void* buffer, uint16_t capacity, uint16_t* length);
LibStatus NT_SessionSendRaw(NT_Session session, const NetworkAddress* address, const void* bytes, uint32_t length);
bool NT_SessionRecvRaw(NT_Session session, NetworkAddress* address, void* buffer, uint16_t capacity, uint16_t* length);

uint32_t NT_SessionGetTime(NT_Session session);  // never 0, never behind its last answer
NetEndpoint* NT_SessionGetEndpoint(NT_Session session);
LibStatus NT_SessionSetLocked(NT_Session session, bool locked);
LibStatus NT_SessionGetLinkStats(NT_Session session, NT_LinkStats* out);
void NT_SessionGetTolerance(NT_Session session, NT_Tolerance* out);
void NT_SessionSetTolerance(NT_Session session, const NT_Tolerance* block);
int32_t NT_SessionGetMemberTolerance(NT_Session session, uint16_t member, uint32_t out[kNT_ReasonCount]);
bool NT_SessionGetInfo(NT_Session session, NT_SessionInfo* out);  // the locked flag
bool NT_SessionGetMemberInfo(NT_Session session, uint16_t index, NT_MemberInfo* out);  // the active flag
// The text the host gave with the last join of this process refused as banned (kNT_ErrBanned),
// cut to fit `capacity` and always terminated; "" before any, and from the start of every join
// until its refusal arrives. The refused session itself is freed by then.
void NT_SessionGetBanText(char* out, uint32_t capacity);

// The library's idle step (registered by NT_Startup): pool, raw-queue and local-address rules.
void NT_SessionIdle();
