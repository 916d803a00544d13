#pragma once
// The state of one peer session behind an NT_Session handle: settings, member masks, the member
// table, the address bookkeeping, the buffer pool and the queues between transport, protocol and
// application. Only the peer session's own code includes this.
//
// Locks (the model is told in peer_session.h): the session lock is the endpoint's critical
// section, which takes the library's global lock and then the endpoint's exclusion, plus deferred
// context. The global lock, re-entered inside it, guards the member addresses, the address
// history, the ban list, the member changes and masks changed together. Flag bits and masks
// change only through the atomic bit operations, so a reader outside the locks sees whole words.
#include <cstdint>

#include "lib/core/lib_locks.h"
#include "lib/core/lib_queue.h"
#include "lib/core/lib_timer.h"
#include "net/net_address.h"
#include "net/net_transport.h"
#include "net/peer_datagram.h"
#include "net/peer_session.h"
#include "net/peer_stats.h"

enum : uint32_t {
    kNT_MaxMembers = 32,
    kNT_AddressHistorySize = 64,
    kNT_BanListSize = 32,
    kNT_RecentAddresses = 4,
    kNT_LocalAddresses = 10,
    kNT_TextSize = 32,  // kind and password: at most 31 characters
    kNT_ProbeSpacing = 1000,   // ms between the starts of two address probes of a member
    kNT_ProbeLifetime = 5000,  // ms a probe runs without an answer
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
    uint32_t probeTime;   // 0: no probe running
    uint32_t probeStart;  // session time the last probe began; 0: none yet
    // Host: the public key the member joined with, behind the link key of its ready messages.
    uint8_t joinerKey[kNT_KeySize];
    uint8_t hasJoinerKey;
};

struct NT_AddressEntry {
    uint16_t member;
    uint16_t proven;   // 1: the member answered a probe there; until then it names nobody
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
enum : uint32_t {
    kNT_BufferSenderKnown = 1u << 0,
    kNT_BufferHeld = 1u << 1,
    kNT_BufferRelayed = 1u << 2,
    kNT_BufferHeader = 1u << 3,  // arrived as a session datagram (not bare)
};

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


// A link in place of the endpoint (tests, benchmarks): takes the buffer and hands it back through
// the send-return queue and transport event 10, as the endpoint does.
using NT_LinkProc = LibStatus (*)(NT_SessionPrivate* s, NetDatagramBuffer* buffer, void* linkData);

struct NT_SessionPrivate {
    NT_SessionPrivate* next;
    uint32_t flags;  // NT_SessionFlag bits
    NT_EventProc eventProc;
    NT_ToleranceProc toleranceProc;
    void* userData;
    uint16_t eventCode;    // while an event is delivered
    uint16_t eventMember;
    // While a received batch is handled: its queue events, each once in the order first raised,
    // wait to be delivered together at its end, as does the check of the backlog they leave.
    uint8_t holdDepth;
    uint8_t heldCount;
    uint16_t heldEvents[4];
    bool backlogCheckHeld;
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
    NT_LinkProc link;
    void* linkData;
    uint32_t joinCheck;  // joiner: the value its Ready must echo
    // Keys. The session key seals every datagram between members; the host makes it, and hands
    // it to a joiner under the link key that the two agree from their public keys in the join
    // handshake, so that only the two ends of the handshake can compute it.
    uint8_t sessionKey[kNT_KeySize];
    uint8_t hasSessionKey;
    uint8_t publicKey[kNT_KeySize], secretKey[kNT_KeySize];  // this side's pair, new at every open
    uint8_t checkKey[kNT_KeySize];  // host: the secret behind the join check values
    uint8_t linkKey[kNT_KeySize];   // joiner: seals its ready messages and the host's answers
    uint8_t wrapKey[kNT_KeySize];   // joiner: unwraps the session key
    uint8_t hasLinkKey;
    // Session datagrams from addresses that are no member's: dropped, and never held against
    // the tolerance, since anyone can send them.
    uint32_t strangerDatagrams;
    // Session datagrams whose seal does not open, or that come back with this side's own index
    // or for another member: forged or replayed, dropped and likewise never held against it.
    uint32_t rejectedDatagrams;
};

// Off only for a test that shows what the seals keep out: every well-formed datagram is then
// taken as sealed.
void NT_SetSealCheck(bool on);


// Whether the caller runs in deferred context (a notifier, a timer task), not counting the
// session lock's own deferred entry.
bool NT_InDeferredContext();

enum : uint32_t {
    kNT_PoolBufferBlock = sizeof(NetDatagramBuffer) + kNT_DatagramLimit + sizeof(NT_BufferInfo),
    kNT_PoolCeiling = 1024,  // buffers a session's pool never grows past
    kNT_RawQueueLimit = 5,
};

// ---- The record and its member table
LibStatus NT_SessionCreate(NT_SessionPrivate** listHead, NT_SessionPrivate** out, NT_EventProc eventProc,
                           NT_ToleranceProc toleranceProc, void* userData);  // zeroed, linked first; -7004
void NT_SessionUnlinkAndFree(NT_SessionPrivate** listHead, NT_SessionPrivate* s);  // frees pool and table too
// Under the session lock: everything cleared but the list link, the procedures, the user data, the
// endpoint with its section, and the pool, send-return and received queues; flags = stopped.
void NT_SessionResetForReuse(NT_SessionPrivate* s);
// The 16 bytes that name a session instance, from the bound address (IP: its host, else the
// primary one) or the AppleTalk address; big-endian.
void NT_NoteBanText(const char* text);  // the joiner's copy of a ban refusal's text ("" clears it)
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
// A session datagram from an unknown address, claiming by its sender index a valid member whose
// host sent it from a new port: the member it claims, or -1. The address goes into the history
// unproven (NT_FindMember skips it) and the member's probe time is set when a new probe is due
// (*startProbe; the caller runs it): one probe at a time per member, at most one a second. The
// datagram is no proof; the member's answer to the probe is (NT_ProveAddress).
int32_t NT_NoteAddressChange(NT_SessionPrivate* s, const NetworkAddress* source, uint16_t headerFlags,
                             bool* startProbe = nullptr);
// The member answered the running probe at the moved address of its history entry: the member
// takes that address, the entry keeps the old one as proven, the address change time is now.
void NT_ProveAddress(NT_SessionPrivate* s, uint16_t member, uint32_t now);
void NT_RefreshLocalAddresses(NT_SessionPrivate* s);  // IP endpoints: the first 10 local hosts, the time

// ---- Buffer pool
LibStatus NT_GrowPool(NT_SessionPrivate* s, uint32_t count);  // -7004 when a buffer cannot be had
void NT_FreeBuffer(NT_SessionPrivate* s, NetDatagramBuffer* buffer);  // back to the pool, its info cleared
void NT_DrainQueue(NT_SessionPrivate* s, LibQueue* queue);  // every buffer back to the pool, in order
void NT_DrainMemberBuffers(NT_SessionPrivate* s, LibQueue* queue, uint16_t member);  // keeps the others in order

// ---- Reading the record
const char* NT_StateName(uint16_t state);  // "Inactive" … "Leaving"; "Inactive" past the table
uint32_t NT_SessionTime(const NT_SessionPrivate* s);  // clock time; 1 while stopped, never 0
NT_BufferInfo* NT_GetBufferInfo(NetDatagramBuffer* buffer);  // null for a buffer without one

// ---- Session times: 0 means none, so a computed 0 becomes 1.
inline uint32_t NT_TimeAdd(uint32_t t, uint32_t amount) {
    const uint32_t r = t + amount;
    return r == 0 ? 1 : r;
}
inline int32_t NT_TimeDiff(uint32_t a, uint32_t b) { return a == 0 || b == 0 ? 0 : int32_t(a - b); }

// ---- Clock, estimates, statistics and tolerance
// Follows a remote clock: t0 the local send time, t1 the local arrival time, remote the other
// side's time when it answered; the member's window `window` (link or transaction) judges it.
void NT_FollowClock(NT_SessionPrivate* s, uint16_t member, bool force, uint32_t window, uint32_t t0, uint32_t t1,
                    uint32_t remote);
void NT_AddRttSample(NT_Stats* stats, uint32_t window, uint32_t sample);  // at least 1; newest first
// Counts one datagram of `bytes` bytes (at least 1) in a count counter and its byte counter.
void NT_CountDatagram(NT_Stats* stats, uint32_t now, uint32_t countIndex, uint32_t bytesIndex, uint32_t bytes);
void NT_Count(NT_Stats* stats, uint32_t now, uint32_t counterIndex, uint32_t amount);
uint32_t NT_HeartbeatEstimate(const NT_Stats* stats, uint32_t fallback);
uint32_t NT_LinkLevel(const NT_Stats* stats);         // 0 fast, 1, 2 slow
uint32_t NT_WindowComparison(const NT_Stats* stats);  // 0, 1, 2: transactions much slower than the link
uint32_t NT_LossLevel(NT_Stats* stats, uint32_t now);  // 0, 1, 2 from the last 10 s
uint32_t NT_LossLevelFor(uint32_t lost, uint32_t received);
uint32_t NT_ResendTimeout(const NT_Stats* stats, uint32_t window, uint32_t fallback, uint32_t level);
// value / limit as a percentage rounded down to a multiple of 5; 0 for a limit of 0.
uint16_t NT_Percent(uint64_t value, uint32_t limit);

// Under the session lock: records the percentage with its hysteresis and, past the limit, marks
// the member or this side in the violation mask; true when a mark was set.
bool NT_ToleranceCheck(NT_SessionPrivate* s, uint16_t member, uint16_t reason, uint16_t percent);
// The backlog and error sources of the check, for a member and for the session as a whole.
void NT_CheckMemberBacklog(NT_SessionPrivate* s, uint16_t member, uint32_t queueLength);
void NT_CheckSessionBacklog(NT_SessionPrivate* s);
void NT_CheckErrors(NT_SessionPrivate* s, int32_t member, uint32_t now);  // member -1: the session only
void NT_CountSendFailure(NT_SessionPrivate* s, uint16_t member);           // reason 4

// ---- Heartbeats and the 50 ms pass
void NT_MarkPing(NT_SessionPrivate* s, uint16_t member, bool reliable, uint32_t now);
void NT_MemberHeartbeat(NT_SessionPrivate* s, uint16_t member, uint32_t now);
void NT_HeartbeatRotation(NT_SessionPrivate* s, uint32_t now);
void NT_TimerPass(NT_SessionPrivate* s, uint32_t now);  // under the session lock

// ---- Pool, raw queue and local addresses
// A buffer for a send (packets and requests grow the pool when it runs dry outside deferred
// context); null when none can be had.
NetDatagramBuffer* NT_TakeSendBuffer(NT_SessionPrivate* s, bool forRequest);
NetDatagramBuffer* NT_TakeRawBuffer(NT_SessionPrivate* s);  // never grows the pool
void NT_PoolIdle(NT_SessionPrivate* s);                     // the idle pass's growth rule
void NT_NoReceiveBuffer(NT_SessionPrivate* s);              // transport event 14
void NT_QueueRaw(NT_SessionPrivate* s, NetDatagramBuffer* buffer);  // keeps at most 5, the oldest dropped
void NT_RawIdle(NT_SessionPrivate* s);                      // three unread passes drop them all
void NT_LocalAddressIdle(NT_SessionPrivate* s);             // every 10 s, and after a claimed slot
void NT_SessionIdleOne(NT_SessionPrivate* s);               // the three rules above

// ---- Work the timer pass hands on (delivery, admin messages and events)
// Resends what member m still owes an answer or acknowledgement for; returns the age of its
// oldest outgoing request (0 when none).
uint32_t NT_ResendPass(NT_SessionPrivate* s, uint16_t member, uint32_t timeout, uint32_t level, uint32_t now);
LibStatus NT_SendPing(NT_SessionPrivate* s, uint16_t member, bool reliable);
void NT_RepeatAddressProbe(NT_SessionPrivate* s, uint16_t member, uint32_t now);
void NT_MemberChangeTimeouts(NT_SessionPrivate* s, uint32_t now);
void NT_DropOut(NT_SessionPrivate* s);                      // this side withdraws
void NT_DropViolator(NT_SessionPrivate* s, uint16_t member);  // Leave to all, removed here
void NT_DeliverEvent(NT_SessionPrivate* s, uint16_t event, uint16_t member);
// Around the handling of a received batch: the request, response, packet and raw events are held
// and the release delivers them, once each; any other event delivers those held before it first.
void NT_HoldQueueEvents(NT_SessionPrivate* s);
void NT_ReleaseQueueEvents(NT_SessionPrivate* s);

// ---- Delivery (under the session lock)
// Each refuses a payload over 1476 bytes with -7001.
// `linkKey` seals the datagram in place of the session key (the join handshake's ready messages).
LibStatus NT_SendPacket(NT_SessionPrivate* s, uint32_t mask, const void* payload, uint32_t length, uint16_t cls,
                        const uint8_t* linkKey = nullptr);
// A datagram made under the session lock for the caller to hand to the endpoint once it has let
// the lock go (NT_TransmitOutside), so that the notifier is not kept out for the send call.
struct NT_Outgoing {
    NetDatagramBuffer* buffer = nullptr;
    int32_t member = -1;
};
// With `later`, a datagram bound for the session's endpoint is left there instead of transmitted.
LibStatus NT_SendRequest(NT_SessionPrivate* s, uint16_t member, const void* payload, uint32_t length, uint16_t cls,
                         NT_Outgoing* later = nullptr);
// Answers with the request's own buffer, which the call takes over whatever the result.
LibStatus NT_SendResponse(NT_SessionPrivate* s, uint16_t member, NetDatagramBuffer* request, const void* payload,
                          uint32_t length, uint16_t cls, NT_Outgoing* later = nullptr);
LibStatus NT_SendRaw(NT_SessionPrivate* s, const NetworkAddress* address, const void* payload, uint32_t length,
                     uint16_t cls, bool relayAllowed, const uint8_t* linkKey = nullptr);
void NT_Route(NT_SessionPrivate* s, NetDatagramBuffer* buffer, uint32_t now);  // a buffer back from the transport
LibStatus NT_Transmit(NT_SessionPrivate* s, NetDatagramBuffer* buffer, int32_t member);
// Hands over what NT_SendRequest or NT_SendResponse left, without the session lock; takes the lock
// only when the endpoint refuses it. Nothing for an empty one.
LibStatus NT_TransmitOutside(NT_SessionPrivate* s, const NT_Outgoing& outgoing);
void NT_Receive(NT_SessionPrivate* s, NetDatagramBuffer* buffer, uint32_t now, bool relayed);
// In-order delivery of member m's responses starting with `first` (also the empty responses of a
// removed member).
void NT_DeliverResponses(NT_SessionPrivate* s, uint16_t member, NetDatagramBuffer* first, uint32_t now);
// A ResendRequest from m: which 1 names my requests, 0 my responses.
void NT_HandleResendRequest(NT_SessionPrivate* s, uint16_t member, uint32_t base, uint32_t missing, uint8_t which,
                            uint32_t now);
void NT_SessionTransportProc(NetEndpoint* endpoint, void* ownerData, uint32_t event);
// Test hook: both directions of the sequences with member m continue from `id`.
void NT_StartSequencesAt(NT_SessionPrivate* s, uint16_t member, uint32_t id);
// Moves the gap window to `id`; returns how many IDs it skipped (counted lost). Shifts of 32 or
// more mark the whole window missing.
uint32_t NT_UpdateGaps(NT_GapWindow* window, uint32_t id);

enum : uint32_t { kNT_PacketQueueLimit = 64 };

// ---- Admin messages, as far as delivery hands them on
// Takes over the buffer of an admin datagram of kind `kind` from `sender` (-1: unknown).
void NT_AdminReceive(NT_SessionPrivate* s, NetDatagramBuffer* buffer, int32_t sender, uint16_t kind, uint32_t now);
LibStatus NT_SendResendRequest(NT_SessionPrivate* s, uint16_t member, uint32_t base, uint32_t missing, uint8_t which);
// The relay rule of an outgoing datagram: true when the authority relays it instead.
bool NT_RelayOutgoing(NT_SessionPrivate* s, NetDatagramBuffer* buffer);
// A bare datagram the rejoin waits for; true when it was taken.
bool NT_RendezvousCapture(NT_SessionPrivate* s, NetDatagramBuffer* buffer);
void NT_StartAddressProbe(NT_SessionPrivate* s, uint16_t member, uint32_t now);

// ---- Keys and seals
// What this side seals with: the session key once it has one, else nothing.
const uint8_t* NT_SessionSealKey(const NT_SessionPrivate* s);
void NT_MakeKeys(NT_SessionPrivate* s, bool withSessionKey);  // a new pair and check secret; the host's session key
void NT_SetSessionKey(NT_SessionPrivate* s, const uint8_t* key);  // kNT_KeySize bytes
void NT_WipeKeys(NT_SessionPrivate* s);
// The link and wrap keys of a joiner's public key, at the host; false for a key that makes none.
bool NT_HostLinkKeys(const NT_SessionPrivate* s, const uint8_t* joinerKey, uint8_t* link, uint8_t* wrap);
bool NT_JoinerLinkKeys(NT_SessionPrivate* s, const uint8_t* hostKey);  // the joiner's, into the record
void NT_WrapSessionKey(const uint8_t* key, const uint8_t* wrap, uint8_t* out);  // both ways
// Whether an opened datagram may be taken: sealed with the session key for this side, or one of
// the handshake messages that travel before a joiner has it (checked here against its own key).
bool NT_SealOpens(NT_SessionPrivate* s, const NetDatagramBuffer* buffer, uint16_t headerFlags);

// ---- Admin flows
// The check value a join reply gives the joiner at `source` with that public key; its Ready must
// echo it.
uint32_t NT_JoinCheck(const NT_SessionPrivate* s, const NetworkAddress* source, uint32_t joinerTime,
                      const uint8_t* joinerKey);
bool NT_JoinCheckValid(const NT_SessionPrivate* s, const NetworkAddress* source, uint32_t check,
                       const uint8_t* joinerKey);
LibStatus NT_SendJoinRequest(NT_SessionPrivate* s);  // to member 0, with the own time, kind and password
LibStatus NT_SendReady(NT_SessionPrivate* s);        // to the join target, echoing the check value
void NT_StartMemberChange(NT_SessionPrivate* s, uint16_t member, const NetworkAddress* address, bool reply);
bool NT_MemberChangeRunning(const NT_SessionPrivate* s);
LibStatus NT_SendLeave(NT_SessionPrivate* s, uint32_t mask, uint16_t member);
void NT_SendBanList(NT_SessionPrivate* s, uint16_t member);  // every entry, over as many requests as it takes
// Inserts and announces a member (event 3); removes and announces one, delivering its empty
// responses (event 4 when it was active).
void NT_InsertAndReport(NT_SessionPrivate* s, uint16_t member, const NetworkAddress* address);
void NT_RemoveAndReport(NT_SessionPrivate* s, uint16_t member);
// Lock: step 2 under the session lock; 0 and *sent when Lock requests went out.
LibStatus NT_StartLock(NT_SessionPrivate* s, bool locked, uint32_t* stamp, uint32_t* pendingAtStart, bool* sent);

// ---- The session lock
// The library's global lock for one scope.
class NT_GlobalLock {
public:
    NT_GlobalLock() { Lib_LockGlobal(); }
    ~NT_GlobalLock() { Lib_UnlockGlobal(); }
    NT_GlobalLock(const NT_GlobalLock&) = delete;
    NT_GlobalLock& operator=(const NT_GlobalLock&) = delete;
};
void NT_SessionLock(NT_SessionPrivate* s);
void NT_SessionUnlock(NT_SessionPrivate* s);
