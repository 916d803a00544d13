#pragma once
// The tracker protocol's wire form: every message is one attribute table written in the table's
// text form ("VESKER SEARCH=HOST CXID=1000/1 ..."), compressed, and sent as one datagram or, on
// TCP, as one length-prefixed piece of a long-lived deflate stream. This module builds the
// messages the client sends, turns received bytes back into tables and names the verbs the
// client dispatches on. It sends nothing itself: the client hands the encoded bytes to its
// endpoint, and any failure here is a send failure there (which disconnects the client).
//
// Received bytes are untrusted: every read is bounded by what arrived, inflation stops at
// kTrackerTextLimit, and a message that does not decode changes nothing but the failed stream.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_hash.h"
#include "lib/core/lib_memory.h"

// How a client talks to its server.
enum TrackerMode : uint32_t {
    kTrackerModeShared = 1,    // the peer session's UDP endpoint
    kTrackerModeDatagram = 2,  // an own UDP endpoint
    kTrackerModeStream = 3,    // an own TCP stream
};
inline bool TrackerWire_IsDatagramMode(uint32_t mode) { return mode == kTrackerModeShared || mode == kTrackerModeDatagram; }

constexpr const char* kTrackerKeyword = "VESKER";
constexpr size_t kTrackerFormatSize = 4096;        // buffer of a formatted fixed text
constexpr size_t kTrackerStreamCapacity = 4096;    // TCP message buffers, length prefix included
constexpr size_t kTrackerTextLimit = size_t(256) << 10;  // decoded text of one received datagram or TCP message
constexpr size_t kTrackerTagSize = 256;            // a "CXID" text with its terminator

// Fixed texts, formatted as they stand. The first five are compressed like every message; the
// last three go out plain.
constexpr const char* kTrackerPingFormat = "VESKER PING HOSTID=%lu";
constexpr const char* kTrackerGoodbyeFormat = "VESKER GOODBYE HOSTID=%lu";
constexpr const char* kTrackerCancelFormat = "VESKER CANCEL CXID=%s HOSTID=%lu";
constexpr const char* kTrackerLookupRangesFormat = "VESKER LOOKUP CXID=%s HOSTID=%lu RECORDS='%s'";
constexpr const char* kTrackerLookupRecordFormat = "VESKER LOOKUP CXID=%s HOSTID=%lu RECORD=%s";
constexpr const char* kTrackerProbeText = "VESKER PROBE=UDP SIMPLE";
constexpr const char* kTrackerPeerPingText = "VESKER RESULT PING";
constexpr const char* kTrackerVersionFormat = "VESKER VERSION $PRODUCT='%s'";

// RESULT texts of the client's answers.
constexpr const char* kTrackerUnexpectedRequest = "Unexpected or invalid request";
constexpr const char* kTrackerBadInviteSender = "Invalid $SENDER in INVITE packet";
constexpr const char* kTrackerBadInviteTarget = "Invalid $TARGET in INVITE packet";
constexpr const char* kTrackerBadMatchSender = "Invalid $SENDER in MATCH packet";
constexpr const char* kTrackerBadMatchTarget = "Invalid $TARGET in MATCH packet";

// One direction of a TCP connection's compression: 16 bytes, zero = no stream yet.
struct TrackerZStream {
    uint32_t tag;   // TrackerZTag
    uint32_t spare;
    void* stream;   // the zlib stream while the tag says deflate or inflate
};
static_assert(sizeof(TrackerZStream) == 16);
enum TrackerZTag : uint32_t { kTrackerZNone = 0, kTrackerZDeflate = 1, kTrackerZInflate = 2, kTrackerZFailed = 3 };

// --- Compression streams
void TrackerZ_Reset(TrackerZStream* z);  // frees the zlib stream; the record is zero again (every new connection)
// Compresses `h` in place with a sync flush, as the next piece of the stream: 0, -7001 (failed
// record), -7002, -7004. Any zlib failure fails the record; the handle is then unchanged.
LibStatus TrackerZ_Deflate(TrackerZStream* z, MemHandle h);
// Inflates `length` bytes as the next piece of the stream into a new handle (`*out`, null on
// failure): 0, -7001 (failed record), -7002 (not inflatable), -7004 (memory, or more than
// kTrackerTextLimit bytes). Every failure fails the record.
LibStatus TrackerZ_Inflate(TrackerZStream* z, const uint8_t* bytes, size_t length, MemHandle* out);

// --- Writing messages
// The table's text with its time fields in server time (local minus `timeOffset`); null out of memory.
MemHandle TrackerWire_TableText(HashPrivate* t, int64_t timeOffset);
// The wire bytes of a text, in place: one zlib stream (datagram modes), or a sync-flushed piece
// of `deflater` behind its 2-byte big-endian length (TCP; -7001, and the stream failed, when the
// compressed piece passes 4094 bytes: no frame could carry it).
LibStatus TrackerWire_EncodeText(uint32_t mode, TrackerZStream* deflater, MemHandle text);
// TableText then EncodeText into a new handle (`*out`, null on failure).
LibStatus TrackerWire_EncodeTable(uint32_t mode, TrackerZStream* deflater, HashPrivate* t, int64_t timeOffset,
                                  MemHandle* out);
// A fixed text formatted into kTrackerFormatSize bytes, then EncodeText into a new handle.
LibStatus TrackerWire_EncodeFormat(uint32_t mode, TrackerZStream* deflater, MemHandle* out, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A fixed text formatted into kTrackerFormatSize bytes, uncompressed; null out of memory.
MemHandle TrackerWire_FormatPlain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Reading messages
// Received bytes to text (`*out`, null on failure). TCP: the length prefix must match the bytes
// after it (else -7002, and `inflater` fails: the stream has lost its place) and the rest goes
// through `inflater`. Datagram modes: a datagram that starts with the keyword is plain text
// (zero bytes become blanks), any other one zlib stream of at most kTrackerTextLimit bytes.
LibStatus TrackerWire_Decode(uint32_t mode, TrackerZStream* inflater, const uint8_t* bytes, size_t length,
                             MemHandle* out);
// Framing rule of the TCP stream: -1 below 2 bytes, else the prefixed length plus 2, at most `capacity`.
int32_t TrackerWire_FrameLength(const uint8_t* bytes, size_t length, size_t capacity);
// Cuts decoded text at each run of CR and LF and parses every piece (extended syntax); `proc`
// gets each non-empty table in order and must not keep it. Returns how many it got.
using TrackerMessageProc = void (*)(void* user, HashPrivate* message);
size_t TrackerWire_SplitMessages(const char* text, size_t length, TrackerMessageProc proc, void* user);

// --- Time fields ("$TIME", "$TIME$..." with a non-zero decimal value)
bool TrackerWire_IsTimeKey(const char* key, size_t keyLength);
// A copy of `t` with `delta` seconds added to each time field (rounded to the minute unless its
// separator is a comparison), entries in order; null out of memory.
HashPrivate* TrackerWire_CopyShiftingTimes(HashPrivate* t, int64_t delta);

// --- Transaction tags
char* TrackerWire_FormatTag(char* tag, uint32_t id, uint32_t buildCount);  // "%lu/%lu" into kTrackerTagSize bytes
// False without "CXID" or when the number before "/" is missing or does not fit 32 bits.
bool TrackerWire_GetTagId(HashPrivate* message, uint32_t* id);

// --- Numbers the server sends
// `*out` = the decimal number `text` (digits only, at least one) when it is at most `max`; false
// for anything else, so that a number too large for its field is refused rather than cut.
bool TrackerWire_ParseDecimal(const char* text, uint64_t max, uint64_t* out);

// --- Verbs
enum TrackerVerb : uint32_t {
    kTrackerVerbOther = 0,
    kTrackerVerbHello, kTrackerVerbPing, kTrackerVerbProbe, kTrackerVerbInsert, kTrackerVerbSearch,
    kTrackerVerbLookup, kTrackerVerbVersion, kTrackerVerbMessage, kTrackerVerbInvite, kTrackerVerbMatch,
    kTrackerVerbNotify, kTrackerVerbResult, kTrackerVerbCancel, kTrackerVerbGoodbye, kTrackerVerbAllow,
    kTrackerVerbBlock,
    kTrackerVerbNone,  // no entry at that place
};
TrackerVerb TrackerWire_VerbOf(const char* word);               // by name, without regard to case
bool TrackerWire_RemoveKeyword(HashPrivate* message);           // drops a leading keyword entry; true when there was one
TrackerVerb TrackerWire_GetVerb(HashPrivate* message);          // the first entry's verb (keyword already removed)
TrackerVerb TrackerWire_GetAnsweredVerb(HashPrivate* message);  // the verb of the entry after RESULT
const char* TrackerWire_GetResult(HashPrivate* message);        // RESULT's value ("" when bare), null without RESULT

// --- Building requests and answers (new tables or null out of memory; inputs unchanged)
const char* TrackerWire_RecordKindName(uint32_t recordKind);    // "HOST", "SCORE", "DATA"; null for others
// Puts in front of `t`: the keyword (datagram modes), verb[=value], "CXID" when given, and
// "HOSTID" when non-zero in datagram modes, in that order. 0, -7004.
LibStatus TrackerWire_PrependHead(HashPrivate* t, uint32_t mode, const char* verb, const char* verbValue,
                                  const char* tag, uint32_t hostId);
HashPrivate* TrackerWire_BuildLogin(uint32_t mode, const char* kind, const char* user, const char* password);
HashPrivate* TrackerWire_BuildVersion(uint32_t mode, const char* tag, uint32_t hostId, const char* product);
// INVITE or MATCH request; `method` ("UDP"/"TCP") only for MATCH.
HashPrivate* TrackerWire_BuildJoin(uint32_t mode, bool invite, const char* tag, uint32_t hostId, const char* sender,
                                   const char* target, const char* method);
// MESSAGE: the record's entries behind the head, "$TARGET" when given, "CXID" last (when given).
HashPrivate* TrackerWire_BuildMessage(uint32_t mode, const char* tag, uint32_t hostId, const char* target,
                                      HashPrivate* record);
// The client's answer to an incoming request (keyword removed): PING, NOTIFY and MESSAGE are
// echoed, INVITE and MATCH carry `result` (null: empty), any other verb is refused.
HashPrivate* TrackerWire_BuildAnswer(uint32_t mode, HashPrivate* incoming, const char* result);

// --- Formatting into a handle
// The text formatted into a new handle that holds no terminator; null out of memory.
MemHandle Vesker_FormatHandle(const char* format, ...) __attribute__((format(printf, 1, 2)));
MemHandle Vesker_FormatHandleV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
