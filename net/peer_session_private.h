#pragma once
// The state of one peer session behind an NT_Session handle: settings, member masks, the member
// table, the address bookkeeping, the buffer pool and the queues between transport, protocol and
// application. Only the peer session's own code includes this.
//
// Locks: the session lock (the endpoint's critical section, then deferred context) comes first;
// the library's global lock, taken inside it, guards the member addresses, the address history,
// the ban list, the member changes and masks changed together. Flag bits and masks change only
// through the atomic bit operations, so a reader outside the locks sees whole words.
#include <cstdint>

#include "lib/core/lib_locks.h"
#include "lib/core/lib_queue.h"
#include "lib/core/lib_timer.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/peer_datagram.h"
#include "net/peer_stats.h"

enum : uint32_t {
    kNT_MaxMembers = 32,
    kNT_AddressHistorySize = 64,
    kNT_BanListSize = 32,
    kNT_RecentAddresses = 4,
    kNT_LocalAddresses = 10,
    kNT_TextSize = 32,  // kind and password: at most 31 characters
};

// Session flag bits (bit numbers for Lib_AtomicSetBit and friends).
enum NT_SessionFlag : uint32_t {
    kNT_FlagStopped = 0,
    kNT_FlagBusy = 1,             // open, join or close running: no tick, no heartbeat rotation
    kNT_FlagDelivering = 2,
    kNT_FlagTraversal = 3,        // router traversal on rejoin
    kNT_FlagOpen = 4,             // connected events delivered
    kNT_FlagPoolDry = 5,
    kNT_FlagPacketEvent = 6,
    kNT_FlagRequestEvent = 7,
    kNT_FlagRequestTaken = 8,
    kNT_FlagResponseEvent = 9,
    kNT_FlagRawEvent = 10,
    kNT_FlagPasswordPending = 11,
    kNT_FlagBanListPending = 12,
    kNT_FlagLockPending = 13,
};

enum NT_MemberState : uint16_t {
    kNT_Inactive = 0,
    kNT_Joining = 1,
    kNT_Ready = 2,
    kNT_Active = 3,
    kNT_Leaving = 4,
};

// Member flag bits.
enum : uint32_t { kNT_MemberPingOutstanding = 1u << 0, kNT_MemberPingReliable = 1u << 1 };

struct NT_GapWindow {
    uint32_t base;
    uint32_t missing;  // bit k: ID base - 1 - k has not arrived
};

struct NT_Member {
    uint16_t index;
    uint16_t state;         // NT_MemberState
    uint32_t failureCount;  // consecutive failed sends since its last valid datagram
    uint32_t flags;
    NetworkAddress address;
    uint32_t lastRecvPacketId;
    uint32_t lastSentRequestId;
    uint32_t lastRecvRequestId;     // in order
    uint32_t ackedRequestId;        // highest own request the member acknowledged
    uint32_t lastRecvResponseId;    // in order
    uint32_t ackedResponseId;       // last own response the member acknowledged
    NT_GapWindow requestGaps;
    NT_GapWindow responseGaps;
    uint32_t pingsOutstanding;
    uint32_t pingDeadline;
    uint32_t lastReceive, lastAck, lastResendPass, nextHeartbeat;  // session times
    uint32_t rotationCounter;
    LibQueue incomingRequests;   // out of order
    LibQueue incomingResponses;  // out of order
    LibQueue outgoingRequests;   // awaiting an answer
    LibQueue outgoingResponses;  // awaiting acknowledgement
    NT_Stats stats;
    uint16_t relayNumber[kNT_MaxMembers];  // per originator: last response relayed to this member
    uint16_t tolerance[kNT_ReasonCount];   // percentages per reason
    NetworkAddress recentAddresses[kNT_RecentAddresses];  // newest first
    uint32_t historyIndex;
    uint32_t addressChangeTime;
    uint32_t probeTime;  // 0: no probe running
};

struct NT_AddressEntry {
    uint16_t member;
    uint16_t spare;
    uint32_t lastUse;  // elapsed seconds; 0 = free
    NetworkAddress address;
};

struct NT_BanEntry {
    int16_t member;  // -1: names no member
    uint8_t subnet;  // the address names a whole network
    uint8_t spare;
    NetworkAddress address;  // empty: entry not in use
    char text[256];
};

struct NT_MemberChange {
    uint32_t start;  // session time; 0 = none
    uint8_t reply;   // send a ready reply to the new member when done
    uint8_t resend;
    uint16_t spare;
    uint32_t pending;  // members that must still acknowledge
    NetworkAddress address;  // empty for a removal
};

// Buffer state bits.
enum : uint32_t { kNT_BufferSenderKnown = 1u << 0, kNT_BufferHeld = 1u << 1, kNT_BufferRelayed = 1u << 2 };

// Follows every pool buffer in its block; the buffer's user word points to it.
struct NT_BufferInfo {
    uint32_t word;      // header word; for a request the time of its first send
    uint32_t sendTime;  // last (re)send, or arrival time
    uint32_t id;        // extended
    uint16_t flags;     // header flags
    uint16_t spare;
    uint32_t destinationMask;  // members still to receive a packet; on arrival the header word
    uint16_t member;           // destination or sender
    uint16_t retries;
    uint32_t state;
    uint8_t savedHead[32];  // the first 32 bytes of the scrambled datagram as first sent
};
static_assert(sizeof(NT_BufferInfo) == 60);

struct NT_SessionPrivate;
using NT_Session = NT_SessionPrivate*;
using NT_EventProc = void (*)(NT_Session session, void* userData, uint16_t event, uint16_t member);
using NT_ToleranceProc = void (*)(NT_Session session, void* userData, uint16_t reason, uint16_t percent,
                                  uint16_t member, bool* dropSelf, bool* dropMember);

struct NT_SessionPrivate {
    NT_SessionPrivate* next;
    uint32_t flags;  // NT_SessionFlag bits
    NT_EventProc eventProc;
    NT_ToleranceProc toleranceProc;
    void* userData;
    uint16_t eventCode;    // while an event is delivered
    uint16_t eventMember;
    int32_t joinResult;
    NetworkAddress rendezvousNetwork;
    NetworkAddress rendezvousAddress;
    uint32_t joinsPending, leavesPending;
    uint8_t locked;
    char kind[kNT_TextSize];
    char password[kNT_TextSize];  // empty: none
    uint8_t identity[16];
    uint32_t passwordStamp, passwordAcksPending;
    uint16_t passwordChanger;
    uint32_t lockStamp, lockAcksPending;
    uint16_t lockChanger;
    uint16_t banListMember;
    uint16_t slots, memberCount, ownIndex, joinTarget, authority, allocatedSlots;
    uint16_t* ownState;    // the own member's state word
    uint32_t removalClock;  // session time; 0 = not running
    uint32_t validMask, activeMask, recentMask, joiningMask, unreliablePingMask, reliablePingMask;
    NT_Member* members;  // `slots` long
    uint32_t violationMask;
    NT_AddressEntry history[kNT_AddressHistorySize];
    NT_BanEntry banList[kNT_BanListSize];
    NT_MemberChange changes[kNT_MaxMembers];
    uint32_t rawIdleCounter;
    uint32_t lastSentPacketId;  // starts at 1
    uint16_t currentRequestMember;
    NetDatagramBuffer* currentRequest;  // handed to the application, not yet answered
    NetEndpoint* endpoint;
    CriticalSection* section;
    LibQueue pool, sendReturn, received, incomingPackets, incomingRequests, incomingResponses, incomingRaw;
    LibQueue scratch[5];
    TimerTask timer;
    uint32_t lastTime;  // last value NT_SessionGetTime returned
    NT_Stats stats;
    uint32_t clockBase;
    NT_Tolerance tolerance;
    uint32_t poolGrowth, peakMembers, poolSize, lastReceive, nextRotation;
    uint16_t rotationIndex;
    uint32_t localHosts[kNT_LocalAddresses];  // network byte order; 0 = none
    uint32_t localRefresh;                    // elapsed seconds
    NT_Noise noise;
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

enum : uint32_t { kNT_PoolBufferBlock = sizeof(NetDatagramBuffer) + kNT_DatagramLimit + sizeof(NT_BufferInfo) };

// ---- The record and its member table
LibStatus NT_SessionCreate(NT_SessionPrivate** listHead, NT_SessionPrivate** out, NT_EventProc eventProc,
                           NT_ToleranceProc toleranceProc, void* userData);  // zeroed, linked first; -7004
void NT_SessionUnlinkAndFree(NT_SessionPrivate** listHead, NT_SessionPrivate* s);  // frees pool and table too
// Under the session lock: everything cleared but the list link, the procedures, the user data, the
// endpoint with its section, and the pool, send-return and received queues; flags = stopped.
void NT_SessionResetForReuse(NT_SessionPrivate* s);
// The 16 bytes that name a session instance, from the bound address (IP: its host, else the
// primary one) or the AppleTalk address; big-endian.
void NT_MakeIdentity(NT_SessionPrivate* s, const NetworkAddress* bound, const NetworkAddress* primary);
LibStatus NT_AllocateMembers(NT_SessionPrivate* s, uint16_t slots);  // 1 to 32, all fresh; -7001, -7004
void NT_FreeMembers(NT_SessionPrivate* s);                           // the members' queues go to the pool
void NT_InitMember(NT_SessionPrivate* s, uint16_t index, const NetworkAddress* address, bool fresh);
// Valid and active = mask; each slot in it Active; with an address list (one per slot) every slot
// but the join target and the own one takes its entry.
void NT_SetUpMembers(NT_SessionPrivate* s, uint32_t validMask, uint16_t slots, uint16_t ownIndex, uint16_t joinTarget,
                     uint16_t ownState, const NetworkAddress* addresses);
void NT_SetOwnState(NT_SessionPrivate* s, uint16_t state);  // clears the masks and every member's state
void NT_ComputeAuthority(NT_SessionPrivate* s);             // the lowest active index, else slots

// ---- Member states (each -7002 and nothing changed on a bad transition)
LibStatus NT_ClaimSlot(NT_SessionPrivate* s, const NetworkAddress* address, uint16_t* index);  // -8109 when full
LibStatus NT_MemberReady(NT_SessionPrivate* s, uint16_t index);  // Joining -> Ready
LibStatus NT_OwnReady(NT_SessionPrivate* s);                     // own Ready -> Active
LibStatus NT_OwnLeaving(NT_SessionPrivate* s);                   // own Joining, Ready or Active -> Leaving
// Any -> Active; the caller then delivers the member-joined event.
LibStatus NT_InsertMember(NT_SessionPrivate* s, uint16_t index, const NetworkAddress* address);
// Valid -> Inactive, purged. *wasActive: the caller delivers the member-left event. The request
// answered next in order comes back in *keptResponse (the caller delivers the empty responses
// from it); with a null out the purged requests go to the pool.
LibStatus NT_RemoveMember(NT_SessionPrivate* s, uint16_t index, bool* wasActive, NetDatagramBuffer** keptResponse);
LibStatus NT_DropMember(NT_SessionPrivate* s, uint16_t index, NetDatagramBuffer** keptResponse);  // no notice
NetDatagramBuffer* NT_PurgeMember(NT_SessionPrivate* s, uint16_t index);  // see NT_RemoveMember
// Each tick: runs while members are recent or joining; after 3 s clears recent and drops joiners.
void NT_RemovalClockTick(NT_SessionPrivate* s, uint32_t now);

// ---- Addresses
// Under the global lock: the member in `mask` (valid or active) at the address, members on this
// machine told apart by port, else through the address history; -1 when none.
int32_t NT_FindMember(NT_SessionPrivate* s, const NetworkAddress* address, uint32_t mask);
// A session datagram from an unknown address: the member named by its sender index when that
// member's host sent it from a new port (recorded in the history and its recent addresses, probe
// time set; the caller runs the probe), else -1.
int32_t NT_NoteAddressChange(NT_SessionPrivate* s, const NetworkAddress* source, uint16_t headerFlags);
void NT_RefreshLocalAddresses(NT_SessionPrivate* s);  // IP endpoints: the first 10 local hosts, the time

// ---- Buffer pool
LibStatus NT_GrowPool(NT_SessionPrivate* s, uint32_t count);  // -7004 when a buffer cannot be had
void NT_FreeBuffer(NT_SessionPrivate* s, NetDatagramBuffer* buffer);  // back to the pool, its info cleared
void NT_DrainQueue(NT_SessionPrivate* s, LibQueue* queue);
void NT_DrainMemberBuffers(NT_SessionPrivate* s, LibQueue* queue, uint16_t member);  // keeps the others in order

// ---- Reading the record
const char* NT_StateName(uint16_t state);  // "Inactive" … "Leaving"; "Inactive" past the table
uint32_t NT_SessionTime(const NT_SessionPrivate* s);  // clock time; 1 while stopped, never 0
NT_BufferInfo* NT_GetBufferInfo(NetDatagramBuffer* buffer);  // null for a buffer without one

// ---- The session lock
void NT_SessionLock(NT_SessionPrivate* s);
void NT_SessionUnlock(NT_SessionPrivate* s);
