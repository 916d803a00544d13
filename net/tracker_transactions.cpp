// The tracker client's transactions: every request that expects an answer keeps its text until
// the server answers, goes out again after a growing pause on UDP, waits through an outage for
// the next login, and holds what the answers bring back. Also the version query that works
// without a client.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_format.h"
#include "lib/core/lib_string.h"
#include "net/net_datagram.h"
#include "net/net_resolver.h"
#include "net/peer_session.h"
#include "net/port_map.h"
#include "net/tracker.h"
#include "net/tracker_nat.h"
#include "net/tracker_private.h"
#include "net/tracker_settings.h"


namespace {

// At this limit the oldest message is disposed of to make room, in incomingMessage as in
// Vesker_SendMessage, so the newest still gets in and the caller sees no error.
constexpr size_t kListLimit = 100;           // received messages and queued outgoing ones, each
// Bounds the slots one search may allocate, whatever count the server reports. Vesker_Search
// writes the same number as the text "100" into LIMIT, so the two have to change together.
constexpr uint32_t kSearchLimit = 100;       // records one search may ask for
constexpr uint32_t kFirstLookupLimit = 6;
constexpr uint32_t kBlock = 6;               // never-asked slots asked for in one run
// Ticks run at 60 a second here (15 are a quarter second), so this is three seconds. It is also
// the pause between two lookups of a search when hardly any records are coming in.
constexpr uint32_t kOverdueTicks = 3 * 60;   // a slot asked for this long ago is asked again
constexpr uint32_t kQuickLookupTicks = 15;   // a quarter second
constexpr uint32_t kLateSends = 4;           // a late request sent this often gives the client up
constexpr uint32_t kStandaloneLife = 9;      // seconds the standalone version endpoint waits
constexpr uint32_t kStandaloneBuffers = 4;
constexpr uint32_t kStandaloneBufferSize = 2048;
constexpr const char* kVersionAnswerStart = "VESKER RESULT VERSION ";

bool online(const TrackerClient* c) { return c->state == kTrackerOnline; }
bool datagram(const TrackerClient* c) { return TrackerWire_IsDatagramMode(c->mode); }

TrackerTransaction* find(TrackerClient* c, uint32_t id) {
    for (TrackerTransaction* t = c->transactions; t; t = t->next)
        if (t->id == id) return t;
    return nullptr;
}

// Gives the newest transaction of the type, since the list is newest first. messageQueue relies on
// it to find the one queue a client has.
TrackerTransaction* findType(TrackerClient* c, uint32_t type) {
    for (TrackerTransaction* t = c->transactions; t; t = t->next)
        if (t->type == type) return t;
    return nullptr;
}

// Compares addresses and never reads through `tx`, so it may be asked about a transaction that an
// event callback or a failed send has already freed. The client itself must still exist.
bool isLive(TrackerClient* c, const TrackerTransaction* tx) {
    for (TrackerTransaction* t = c->transactions; t; t = t->next)
        if (t == tx) return true;
    return false;
}

// Null gives an empty text, and anything longer is cut to 255 characters. Only a to z are changed,
// so the result does not depend on the locale.
std::string upperKind(const char* text) {
    std::string s(text ? text : "");
    if (s.size() > kTrackerFieldSize - 1) s.resize(kTrackerFieldSize - 1);
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

// Letters upper-cased, letters and digits kept, everything else "_": how products are compared.
std::string normalisedProduct(const std::string& name) {
    // For example "My App 2" and "my-app-2" both become "MY_APP_2" and so count as one product.
    // The cut to 255 comes first, so names that differ only behind it are equal too.
    std::string s = name.substr(0, kTrackerFieldSize - 1);
    for (char& ch : s) {
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        else if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) ch = '_';
    }
    return s;
}

// A decimal count, or false when it is not one or does not fit 32 bits.
bool parseCount(const char* text, uint32_t* out) {
    uint64_t v = 0;
    // `*out` is left as it was when the text is refused; searchAnswer depends on that for its
    // count of 0.
    if (!TrackerWire_ParseDecimal(text, UINT32_MAX, &v)) return false;
    *out = uint32_t(v);
    return true;
}

// Ends the request but leaves the tag and build count alone. A repeated answer then fails the
// outstanding() test, while LOOKUP answers and NOTIFY requests, which come after the SEARCH was
// answered, can still be matched by the tag.
void clearRequest(TrackerTransaction* tx) {
    Hash_Dispose(tx->request);
    tx->request = nullptr;
    tx->waiting = false;
    tx->sentAt = 0;
    tx->sends = 0;
}

// A send time of 0 means "not sent yet", so a request that is neither waiting nor sent does not
// count. That is its state inside sendRequest just before the first send.
bool outstanding(const TrackerTransaction* tx) { return tx->request && (tx->waiting || tx->sentAt != 0); }

// Every record pointer handed out for this search dies here. The change counter is left to the
// callers, which raise it where a poller should notice that the results are gone.
void freeResults(TrackerTransaction* tx) {
    for (TrackerResultSlot& s : tx->results) Hash_Dispose(s.record);
    tx->results.clear();
    tx->hasResults = false;
    tx->received = 0;
    tx->givenUp = 0;
    tx->sinceLookup = 0;
}

void disposeAll(std::vector<HashPrivate*>& list) {
    for (HashPrivate* h : list) Hash_Dispose(h);
    list.clear();
}

// Takes everything the transaction owns with it, including the message last handed to the caller.
// The transaction must be out of the client's list first, or the next walk would read freed
// memory.
void destroy(TrackerTransaction* tx) {
    clearRequest(tx);
    freeResults(tx);
    Hash_Dispose(tx->kept);
    disposeAll(tx->outgoing);
    disposeAll(tx->incoming);
    Hash_Dispose(tx->handedOut);
    Hash_Dispose(tx->version);
    delete tx;
}

void unlink(TrackerClient* c, TrackerTransaction* tx) {
    // Walks the links themselves rather than the nodes, so removing the first transaction needs no
    // case of its own. A transaction that is not in the list leaves it unchanged.
    for (TrackerTransaction** p = &c->transactions; *p; p = &(*p)->next)
        if (*p == tx) {
            *p = tx->next;
            return;
        }
}

TrackerTransaction* make(TrackerClient* c, uint32_t type, uint32_t id) {
    TrackerTransaction* tx = new (std::nothrow) TrackerTransaction;
    if (!tx) return nullptr;
    tx->type = type;
    tx->id = id;
    // The client's list owns the transaction from here on. A caller that fails later must use
    // freeTransaction, not a plain delete.
    tx->next = c->transactions;
    c->transactions = tx;
    return tx;
}

// Must run once for each newly built request. The id stays the same when a caller reuses it, so
// the raised build count is what tells an answer to the new request from a late one to its
// predecessor. A resend keeps the tag, so the answer to either copy is accepted.
void nextTag(TrackerTransaction* tx) { TrackerWire_FormatTag(tx->tag, tx->id, ++tx->buildCount); }

bool tagMatches(const TrackerTransaction* tx, HashPrivate* m) {
    const char* tag = Hash_GetValue(m, "CXID", nullptr);
    return tag && std::strcmp(tag, tx->tag) == 0;
}

// A copy holding only the "$" entries of `m`, its time fields in local time; null out of memory.
HashPrivate* recordFields(TrackerClient* c, HashPrivate* m) {
    HashPrivate* only = Hash_New(kHashExtended);
    if (!only) return nullptr;
    for (size_t i = 0;; ++i) {
        const char *key = nullptr, *value = nullptr;
        size_t keyLength = 0, valueLength = 0;
        Hash_GetEntryInfoAt(m, i, &key, &keyLength, &value, &valueLength);
        if (!key) break;
        // Entries without "$" belong to the protocol (RECORD, COUNT, CXID and the like) and must
        // not show up in a record given to the caller.
        if (keyLength == 0 || key[0] != '$') continue;
        if (Hash_Insert(only, key, ptrdiff_t(keyLength), value, ptrdiff_t(valueLength), Hash_GetSeparatorAt(m, i),
                        false, kHashKeyBytes) != kLibErrNone) {
            Hash_Dispose(only);
            return nullptr;
        }
    }
    // The shift produces a second table, so the filtered one is disposed of whether or not the
    // copy succeeded; a failure reaches the caller as null.
    HashPrivate* local = TrackerWire_CopyShiftingTimes(only, c->timeOffset);
    Hash_Dispose(only);
    return local;
}

// Stops at `atMost`, so a caller that needs to know whether a table has exactly one entry asks
// with 2 and does not walk a long record.
size_t entryCount(HashPrivate* t, size_t atMost) {
    size_t n = 0;
    while (n < atMost && Hash_GetEntryAt(t, n, nullptr, nullptr)) ++n;
    return n;
}

// The wire table of the transaction's request: its entries behind a head written now.
HashPrivate* wireRequest(TrackerClient* c, TrackerTransaction* tx) {
    // Works on a copy, so the stored request stays without a head. Writing the head into the
    // original would stack up one more of them with every resend.
    HashPrivate* t = Hash_Copy(tx->request);
    if (!t) return nullptr;
    // The tag goes either into the head or behind the last entry, never into both: with tagLast
    // the head is written without one and CXID is appended below.
    bool ok = TrackerWire_PrependHead(t, c->mode, tx->verb, tx->verbValue, tx->tagLast ? nullptr : tx->tag,
                                      c->hostId) == kLibErrNone;
    if (ok && tx->tagLast) ok = Hash_AppendString(t, "CXID", tx->tag) == kLibErrNone;
    if (!ok) {
        Hash_Dispose(t);
        return nullptr;
    }
    return t;
}

// Sends the request now. On failure the client has disconnected and the owner may have freed
// the transaction: the caller must not touch it.
LibStatus sendNow(TrackerClient* c, TrackerTransaction* tx) {
    if (const LibStatus err = TrackerClient_SendTable(c, wireRequest(c, tx))) return err;
    // The state changes only after a successful send, because after a failure `tx` may no longer
    // exist. A table that could not be built also ends in the error path above, since SendTable
    // answers null with an error.
    tx->waiting = false;
    tx->sentAt = TrackerClient_Now();
    c->lastSend = tx->sentAt;
    ++tx->sends;
    return kLibErrNone;
}

// A new request: out at once while online, else waiting for the login.
LibStatus sendRequest(TrackerClient* c, TrackerTransaction* tx) {
    // Setting the send count back restarts the growing pause at its shortest. While offline the
    // call succeeds with nothing sent: `waiting` makes the step function send the request after
    // the next login.
    tx->sends = 0;
    tx->sentAt = 0;
    tx->waiting = !online(c);
    return online(c) ? sendNow(c, tx) : kLibErrNone;
}

// --- Search result slots

void resetSearch(TrackerTransaction* tx) {
    // Also used by release for an INSERT whose CANCEL could not be sent. The transaction stays in
    // the list under its id, but with neither request nor kept record, so no login or re-insert
    // sends it again. The raised change counter tells a poller that something happened.
    freeResults(tx);
    clearRequest(tx);
    Hash_Dispose(tx->kept);
    tx->kept = nullptr;
    tx->notified = false;
    tx->countOnly = false;
    tx->serverCount = 0;
    ++tx->changes;
}

uint32_t receivedSlots(const TrackerTransaction* tx) {
    uint32_t n = 0;
    // A placeholder has exactly one entry ("$KIND"), while lookupAnswer accepts a record only with
    // "$UNIQUEID" as well, so an entry count other than 1 means the record is there. The slot's
    // `ask` cannot tell: in stream mode it is set to kReceived as soon as the records are
    // requested.
    for (const TrackerResultSlot& s : tx->results) n += s.ask != TrackerResultSlot::kGivenUp && entryCount(s.record, 2) != 1;
    return n;
}

uint32_t givenUpSlots(const TrackerTransaction* tx) {
    uint32_t n = 0;
    for (const TrackerResultSlot& s : tx->results) n += s.ask == TrackerResultSlot::kGivenUp;
    return n;
}

// Every slot holds its record or was given up.
bool allIn(const TrackerTransaction* tx) { return tx->received + tx->givenUp == tx->results.size(); }

// Builds up a list such as "7-12,3,15-16"; a range of one slot is written as a single number.
// Numbers count from 1, so callers add 1 to their indices.
void appendRange(std::string& text, uint32_t first, uint32_t last) {
    char piece[32];
    if (!text.empty()) text += ",";
    if (first == last) Str_Format(piece, sizeof piece, "%lu", (unsigned long)first);
    else Str_Format(piece, sizeof piece, "%lu-%lu", (unsigned long)first, (unsigned long)last);
    text += piece;
}

LibStatus sendLookup(TrackerClient* c, TrackerTransaction* tx, const std::string& range) {
    // A "-" or "," in the text means more than one record, which takes the other message format;
    // "5" goes out as a single record, "5-6" as ranges. Both carry the tag of the search itself,
    // which lookupAnswer compares.
    const bool many = range.find_first_of("-,") != std::string::npos;
    // Restarts both values that pace the next lookup in the step function: the time of the last
    // one and the number of records received since.
    tx->lastLookupTicks = Lib_GetTicks();
    tx->sinceLookup = 0;
    return TrackerClient_SendFormat(c, many ? kTrackerLookupRangesFormat : kTrackerLookupRecordFormat, tx->tag,
                                    (unsigned long)c->hostId, range.c_str());
}

// --- Answers

void insertAnswer(TrackerClient* c, TrackerTransaction* tx, HashPrivate* m) {
    if (!outstanding(tx) || !tagMatches(tx, m)) return;
    const char* result = TrackerWire_GetResult(m);
    // A result text that is not empty is a refusal. Dropping the kept record stops
    // TrackerTx_ReinsertHosts from sending it again; the transaction stays, and no event is
    // reported.
    if (result && *result) {
        clearRequest(tx);
        Hash_Dispose(tx->kept);
        tx->kept = nullptr;
        return;
    }
    // Cleared before the event, because the callback may insert again under the same id, and
    // clearing afterwards would throw away that new request.
    clearRequest(tx);
    TrackerClient_Report(c, tx->id, kTrackerEventInserted);
}

void searchAnswer(TrackerClient* c, TrackerTransaction* tx, HashPrivate* m) {
    if (!outstanding(tx) || !tagMatches(tx, m)) return;
    const char* result = TrackerWire_GetResult(m);
    const char* kind = Hash_GetValue(m, "$KIND", nullptr);
    const char* countText = Hash_GetValue(m, "COUNT", nullptr);
    uint32_t count = 0;
    // A count that is no number, or too large for one, is as bad as a refusal.
    const bool bad = (result && *result) || (countText && *countText && !parseCount(countText, &count));
    // An answer without kind or count, or for another kind, is ignored while the request is still
    // outstanding, so the search is sent again or times out instead of ending with nothing.
    if (!bad && (!kind || !countText || upperKind(kind) != tx->kindText)) return;
    clearRequest(tx);
    if (bad) {
        freeResults(tx);
        ++tx->changes;
        return;
    }
    std::string range;
    // A count-only search gets no slots and hasResults stays false, so the step function never
    // asks for records on its behalf.
    if (tx->countOnly) {
        tx->serverCount = count;
    } else {
        freeResults(tx);
        // A server that counts more records than were asked for gets slots for those asked for
        // (the first ones of its order): the rest are not fetched.
        try {
            // With 250 records counted and 100 asked for, there are 100 slots; with 12 counted
            // there are 12. serverCount keeps the full number.
            tx->results.resize(std::min(count, tx->askedLimit));
        } catch (const std::bad_alloc&) {
            tx->results.clear();
            return;
        }
        for (TrackerResultSlot& s : tx->results) {
            // Every slot gets a table at once, so a caller reading results early finds a record
            // holding just the kind instead of null. It must stay at one entry, which is how
            // receivedSlots recognises a missing record.
            s.record = Hash_New(kHashExtended);
            if (!s.record || Hash_AppendString(s.record, "$KIND", tx->kindText.c_str()) != kLibErrNone) {
                freeResults(tx);
                return;
            }
        }
        tx->serverCount = count;
        tx->hasResults = true;
        tx->lastLookupTicks = 0;
        // Worked out before the events below, because it also marks the slots as asked for. With
        // 20 slots in a datagram mode it gives "1-6", in stream mode "1-20".
        range = TrackerTx_RangeText(tx->results, datagram(c), kFirstLookupLimit, Lib_GetTicks());
    }
    ++tx->changes;
    // The callback may cancel this search or start another under the same id. Id and build count
    // are therefore copied first, and after each event the transaction must still be listed with
    // the same build before it is touched.
    const uint32_t build = tx->buildCount;
    const uint32_t id = tx->id;
    TrackerClient_Report(c, id, kTrackerEventSearchCount);
    if (!isLive(c, tx) || tx->buildCount != build) return;
    // True at once when there are no slots: a search that found nothing and a count-only search
    // are reported as done right after their count.
    if (allIn(tx)) {
        TrackerClient_Report(c, id, kTrackerEventSearchDone);
        if (!isLive(c, tx) || tx->buildCount != build) return;
    }
    // A failed send disconnects the client, and the owner may have freed the transaction in answer
    // to that; the slots are dropped only if it is still listed.
    if (!range.empty() && sendLookup(c, tx, range) != kLibErrNone && isLive(c, tx)) freeResults(tx);
}

void lookupAnswer(TrackerClient* c, TrackerTransaction* tx, HashPrivate* m) {
    // Does not ask for an outstanding request, since the SEARCH was already answered by the time
    // records arrive. The tag keeps out records of an earlier search under the same id.
    if (!tx->hasResults || !tagMatches(tx, m)) return;
    const char* result = TrackerWire_GetResult(m);
    if (result && *result) {
        freeResults(tx);
        ++tx->changes;
        return;
    }
    const char* kind = Hash_GetValue(m, "$KIND", nullptr);
    uint32_t n = 0;
    if (!kind || !Hash_GetValue(m, "$UNIQUEID", nullptr) || upperKind(kind) != tx->kindText ||
        !parseCount(Hash_GetValue(m, "RECORD", nullptr), &n) || n < 1 || n > tx->results.size())
        return;
    HashPrivate* record = recordFields(c, m);
    if (!record) return;
    // RECORD counts from 1, so "3" fills results[2]; the check above has bounded it to 1 up to the
    // number of slots.
    TrackerResultSlot& slot = tx->results[n - 1];
    if (slot.ask == TrackerResultSlot::kGivenUp) return;  // left out for good
    // The old table is replaced, not filled in, so a pointer the caller got for this slot earlier
    // is no longer valid. This holds for a record that arrives twice as well.
    Hash_Dispose(slot.record);
    slot.record = record;
    slot.ask = TrackerResultSlot::kReceived;
    ++tx->sinceLookup;
    ++tx->changes;
    // Counted afresh instead of raised by one, because a second copy of a record already held
    // would otherwise count twice and end the search too early.
    tx->received = receivedSlots(tx);
    const uint32_t build = tx->buildCount;
    TrackerClient_Report(c, tx->id, kTrackerEventSearchRecord);
    if (isLive(c, tx) && tx->buildCount == build && tx->hasResults && allIn(tx))
        TrackerClient_Report(c, tx->id, kTrackerEventSearchDone);
}

void messageAnswer(TrackerClient* c, TrackerTransaction* tx, HashPrivate* m) {
    // The result text is not looked at: a message the server refused counts as dealt with, and the
    // next one follows.
    if (!outstanding(tx) || !tagMatches(tx, m)) return;
    clearRequest(tx);
    if (tx->outgoing.empty()) return;
    // Ownership moves from the queue to the request. One message is in flight at a time, so
    // messages reach the server in the order they were given, each with a tag of its own.
    tx->request = tx->outgoing.front();
    tx->outgoing.erase(tx->outgoing.begin());
    nextTag(tx);
    sendRequest(c, tx);
}

void versionAnswer(TrackerClient* c, TrackerTransaction* tx, HashPrivate* m) {
    if (!outstanding(tx) || !tagMatches(tx, m)) return;
    const char* result = TrackerWire_GetResult(m);
    HashPrivate* record = nullptr;
    if (result && *result) {
        // After a refusal the placeholder with "$PRODUCT" gives way to an empty record, so the
        // caller can tell "no answer yet" from "the server has nothing".
        record = Hash_New(kHashExtended);
    } else {
        const char* product = Hash_GetValue(m, "$PRODUCT", nullptr);
        const char* version = Hash_GetValue(m, "$VERSION", nullptr);
        if (!product || !*product || !version || !*version ||
            normalisedProduct(product) != normalisedProduct(tx->product))
            return;
        record = recordFields(c, m);
    }
    if (!record) return;
    Hash_Dispose(tx->version);
    tx->version = record;
    // Cleared only now, with the record in hand: when memory ran out above, the request is still
    // outstanding and a datagram client asks again.
    clearRequest(tx);
    TrackerClient_Report(c, 0, kTrackerEventVersion);
}

void freeTransaction(TrackerClient* c, TrackerTransaction* tx) {
    unlink(c, tx);
    destroy(tx);
}

// --- Requests relayed by the server

void answerRequest(TrackerClient* c, HashPrivate* m, const char* result, LibStatus* err) {
    *err = TrackerClient_SendTable(c, TrackerWire_BuildAnswer(c->mode, m, result));
}

// Addresses chosen by another client are read as numbers only: never a lookup.
const char* joinProblem(HashPrivate* m, bool invite, NetworkAddress* sender) {
    NetworkAddress target;
    const char* s = Hash_GetValue(m, "$SENDER", nullptr);
    // The sender is checked first, so a request with both addresses unreadable is answered with
    // the sender problem. A null return means both could be read and `*sender` is filled in.
    if (!s || NetAddr_FromNumericText(s, sender) != kLibErrNone)
        return invite ? kTrackerBadInviteSender : kTrackerBadMatchSender;
    const char* t = Hash_GetValue(m, "$TARGET", nullptr);
    if (!t || NetAddr_FromNumericText(t, &target) != kLibErrNone)
        return invite ? kTrackerBadInviteTarget : kTrackerBadMatchTarget;
    return nullptr;
}

void relayedJoin(TrackerClient* c, HashPrivate* m, bool invite) {
    NetworkAddress sender;
    NetAddr_Clear(&sender);
    const char* problem = joinProblem(m, invite, &sender);
    LibStatus err = kLibErrNone;
    // The server gets its answer, good or bad, before the client's callback hears of the request;
    // nothing is reported when an address was bad or the answer could not be sent.
    answerRequest(c, m, problem, &err);
    if (problem || err != kLibErrNone) return;
    TrackerClient_Report(c, 0, invite ? kTrackerEventInvite : kTrackerEventMatch);
    // Only a client on a shared endpoint has the peer session's hooks act on the sender's address.
    // An invite uses one hook and a match the other, and either may be unset.
    if (c->mode == kTrackerModeShared && c->endpoint) {
        auto hook = invite ? NT_gSessionHooks.sendPingTwice : NT_gSessionHooks.sendLowTtlPing;
        if (hook) hook(c->endpoint, &sender);
    }
}

TrackerTransaction* messageQueue(TrackerClient* c) {
    // Made on first use, whether that is sending, receiving or asking for a message, and from then
    // on the same transaction serves both directions.
    if (TrackerTransaction* tx = findType(c, kTrackerTxMessages)) return tx;
    TrackerTransaction* tx = make(c, kTrackerTxMessages, TrackerTx_NewId(c));
    if (tx) {
        tx->verb = "MESSAGE";
        tx->tagLast = true;
    }
    return tx;
}

void incomingMessage(TrackerClient* c, HashPrivate* m) {
    LibStatus err = kLibErrNone;
    answerRequest(c, m, nullptr, &err);  // every copy is answered, so the server stops resending
    // A failed answer has disconnected the client, so this check stands in for one of `err`.
    if (!online(c)) return;
    TrackerTransaction* q = messageQueue(c);
    if (!q) return;
    const char* tag = Hash_GetValue(m, "CXID", nullptr);
    // Compared with the last message alone, which is enough to catch a resend that crossed our
    // answer. A message without a tag is never taken for a repeat.
    if (tag && q->seenIncoming && q->lastIncomingTag == tag) return;
    HashPrivate* copy = TrackerWire_CopyShiftingTimes(m, c->timeOffset);
    if (!copy) return;
    Hash_Remove(copy, "MESSAGE");
    Hash_Remove(copy, "CXID");
    // Noted only once the copy exists, so a message that could not be copied is not mistaken for a
    // repeat if it comes again.
    q->lastIncomingTag = tag ? tag : "";
    q->seenIncoming = true;
    if (q->incoming.size() >= kListLimit) {
        Hash_Dispose(q->incoming.front());
        q->incoming.erase(q->incoming.begin());
    }
    q->incoming.push_back(copy);
    TrackerClient_Report(c, 0, kTrackerEventMessage);
}

void incomingNotify(TrackerClient* c, HashPrivate* m) {
    uint32_t id = 0;
    TrackerTransaction* tx = TrackerWire_GetTagId(m, &id) ? find(c, id) : nullptr;
    // A notice for an id that is no search here is not answered at all.
    if (!tx || tx->type != kTrackerTxSearch) return;
    LibStatus err = kLibErrNone;
    answerRequest(c, m, nullptr, &err);
    // The tag is compared after answering: a notice for an earlier build of this search is
    // acknowledged to the server but does not mark the present one.
    if (err != kLibErrNone || !isLive(c, tx) || !tagMatches(tx, m)) return;
    tx->notified = true;
    ++tx->changes;
    TrackerClient_Report(c, tx->id, kTrackerEventNotify);
}

// --- Freeing

// Frees one transaction; with `orderly` an INSERT or SEARCH is first given up at the server.
// When that CANCEL cannot be sent it is only reset and the error returned.
LibStatus release(TrackerClient* c, TrackerTransaction* tx, bool orderly) {
    if (tx->type == kTrackerTxInsert || tx->type == kTrackerTxSearch) {
        if (orderly && online(c)) {
            // The CANCEL carries a tag of its own, built from the same id with the next build
            // count. The other transaction types are freed without telling the server.
            nextTag(tx);
            if (const LibStatus err = TrackerClient_SendFormat(c, kTrackerCancelFormat, tx->tag,
                                                               (unsigned long)c->hostId)) {
                if (isLive(c, tx)) resetSearch(tx);
                return err;
            }
        }
    }
    if (isLive(c, tx)) freeTransaction(c, tx);
    return kLibErrNone;
}

// The transaction under `id` for a new request of `type`: made when there is none; one of
// another type is freed (-7002).
LibStatus claim(TrackerClient* c, uint32_t id, uint32_t type, TrackerTransaction** out) {
    *out = nullptr;
    if (c->portMap && PortMap_CancelMapping(c->portMap, id)) return kLibErrState;  // a port mapping had it
    *out = find(c, id);
    // The id is free again after the error, so a caller that repeats its call gets a new
    // transaction. One of the same type is reused as it is, and the caller has to clear what the
    // last request left in it.
    if (*out && (*out)->type != type) {
        freeTransaction(c, *out);
        *out = nullptr;
        return kLibErrState;
    }
    if (!*out) *out = make(c, type, id);
    return *out ? kLibErrNone : kLibErrNoMemory;
}

std::string aliasText(const TrackerClient* c) {
    std::string text;
    for (const NetworkAddress& a : c->aliases) {
        if (NetAddr_IsEmpty(&a)) continue;
        char buf[kNetAddressTextSize];
        if (!text.empty()) text += ",";
        text += NetAddr_ToText(&a, buf);
    }
    return text;
}

HashPrivate* copyWithout(HashPrivate* t, const char* key) {
    HashPrivate* copy = t ? Hash_Copy(t) : Hash_New(kHashExtended);
    // Removes until nothing is found, because a table may hold the same key several times; a
    // single leftover "$KIND" would go out beside the one the caller puts in front.
    if (copy)
        while (Hash_Remove(copy, key)) {
        }
    return copy;
}

// --- The standalone version query

struct VersionEntry {
    std::string product;
    HashPrivate* record = nullptr;
};

// One per process. The endpoint lives from a request until its answers have had time to arrive,
// while the entries outlast it, so a result can still be read after the endpoint was closed.
struct Standalone {
    NetEndpoint* endpoint = nullptr;
    LibQueue freeQueue{}, received{};
    NetworkAddress server{};
    uint32_t requestTime = 0;
    std::vector<VersionEntry> entries;
};

Standalone& standalone() {
    static Standalone s;
    return s;
}

void closeStandalone() {
    Standalone& s = standalone();
    // The endpoint goes first because it works on both queues; freeing their buffers while it is
    // open would leave it with memory that is gone. The entries are not touched.
    if (s.endpoint) NetEndpoint_CloseDatagram(s.endpoint);
    s.endpoint = nullptr;
    NetBuffer_FreeAll(&s.received);
    NetBuffer_FreeAll(&s.freeQueue);
}

void dropEntries(const std::string& product) {
    auto& list = standalone().entries;
    for (auto it = list.begin(); it != list.end();) {
        // Compares the exact spelling, unlike the client's version query, which compares
        // normalised names.
        if (it->product == product) {
            Hash_Dispose(it->record);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void standaloneAnswer(NetDatagramBuffer* b) {
    Standalone& s = standalone();
    const size_t start = std::strlen(kVersionAnswerStart);
    // The length is checked before the comparison, so a short datagram is not read past its end.
    // Anything not sent from the server's address is dropped.
    if (!NetAddr_Equal(&b->address, &s.server) || b->length < start ||
        std::memcmp(NetBuffer_Data(b), kVersionAnswerStart, start) != 0)
        return;
    std::string text(reinterpret_cast<const char*>(NetBuffer_Data(b)), b->length);
    // A datagram need not end in a null, so the text is first built from its length and then cut
    // at the first null inside it, if there is one.
    text.resize(std::strlen(text.c_str()));
    HashPrivate* m = Hash_ParseString(kHashExtended, text.c_str());
    if (!m) return;
    HashPrivate* record = Hash_New(kHashExtended);
    for (size_t i = 0; record; ++i) {
        const char *key = nullptr, *value = nullptr;
        size_t keyLength = 0, valueLength = 0;
        Hash_GetEntryInfoAt(m, i, &key, &keyLength, &value, &valueLength);
        if (!key) break;
        if (keyLength && key[0] == '$' &&
            Hash_Insert(record, key, ptrdiff_t(keyLength), value, ptrdiff_t(valueLength), Hash_GetSeparatorAt(m, i),
                        false, kHashKeyBytes) != kLibErrNone) {
            Hash_Dispose(record);
            record = nullptr;
        }
    }
    Hash_Dispose(m);
    const char* product = record ? Hash_GetValue(record, "$PRODUCT", nullptr) : nullptr;
    // The answer must name a product that was asked for, spelled as in the request, and carry a
    // version; otherwise the list is left alone.
    const bool asked = product && Hash_GetValue(record, "$VERSION", nullptr) &&
                       std::any_of(s.entries.begin(), s.entries.end(),
                                   [&](const VersionEntry& e) { return e.product == product; });
    if (!asked) {
        Hash_Dispose(record);
        return;
    }
    const std::string name = product;
    // The answer takes the place of the placeholder, so a record pointer returned for this product
    // earlier is no longer valid.
    dropEntries(name);
    s.entries.push_back(VersionEntry{name, record});
}

LibStatus openStandalone() {
    Standalone& s = standalone();
    // Needed even without a client, because start-up also registers the idle procedure that polls
    // this endpoint.
    if (const LibStatus err = Vesker_Startup()) return err;
    LibStatus err = NetAddr_FromText(kNetworkTcpIp, TrackerSettings_Get().server.c_str(), &s.server);
    if (err == kLibErrNone)
        err = NetBuffer_AddToPool(&s.freeQueue, kNetBufferDatagram, kStandaloneBuffers, kStandaloneBufferSize);
    if (err == kLibErrNone) {
        s.endpoint = NetEndpoint_OpenDatagram(kNetworkTcpIp, nullptr, nullptr, &s.freeQueue, &s.freeQueue,
                                              &s.received, &s.received);
        if (!s.endpoint) err = kLibErrNoMemory;
    }
    if (err == kLibErrNone) {
        NetworkAddress any;
        NetAddr_MakeAny(&any, kNetworkTcpIp);
        err = NetEndpoint_BindDatagram(s.endpoint, &any);
    }
    // Whatever step failed, everything opened so far is taken down. requestStandalone looks only
    // at the endpoint pointer, so a half-open endpoint left here would be used by the next
    // request.
    if (err != kLibErrNone) closeStandalone();
    return err;
}

LibStatus requestStandalone(const char* product) {
    Standalone& s = standalone();
    const std::string name = std::string(product).substr(0, kTrackerFieldSize - 1);
    dropEntries(name);
    // A placeholder with just "$PRODUCT" is what the caller reads until the answer comes. It must
    // be in the list before the request goes out, since standaloneAnswer accepts only products
    // that have an entry.
    HashPrivate* record = Hash_New(kHashExtended);
    if (!record || Hash_AppendString(record, "$PRODUCT", name.c_str()) != kLibErrNone) {
        Hash_Dispose(record);
        return kLibErrNoMemory;
    }
    try {
        s.entries.push_back(VersionEntry{name, record});
    } catch (const std::bad_alloc&) {
        Hash_Dispose(record);
        return kLibErrNoMemory;
    }
    if (!s.endpoint)
        if (const LibStatus err = openStandalone()) return err;
    if (Queue_Count(&s.freeQueue) == 0)
        if (const LibStatus err =
                NetBuffer_AddToPool(&s.freeQueue, kNetBufferDatagram, kStandaloneBuffers, kStandaloneBufferSize))
            return err;
    NetDatagramBuffer* b = NetBuffer_AsDatagram(NetBuffer_Take(&s.freeQueue));
    if (!b) return kLibErrNoMemory;
    char text[kTrackerFormatSize];
    Str_Format(text, sizeof text, kTrackerVersionFormat, name.c_str());
    // The terminating null is not sent, and a text longer than the buffer is cut to fit.
    const size_t length = std::min(std::strlen(text), size_t(b->capacity));
    std::memcpy(NetBuffer_Data(b), text, length);
    b->length = uint32_t(length);
    NetAddr_Copy(&b->address, &s.server);
    // Each request starts the waiting time anew, so a second product asked for after eight seconds
    // keeps the endpoint open for its own answer.
    s.requestTime = TrackerClient_Now();
    const LibStatus err = NetEndpoint_SendDatagram(s.endpoint, b);
    // A failed send leaves the buffer with us, so it goes back to the free queue.
    if (err != kLibErrNone) Queue_Enqueue(&s.freeQueue, &b->header.link);
    return err;
}

}  // namespace

// --- Range text

std::string TrackerTx_RangeText(std::vector<TrackerResultSlot>& slots, bool datagramMode, uint32_t limit,
                                uint32_t nowTicks) {
    std::string text;
    const uint32_t n = uint32_t(slots.size());
    if (n == 0) return text;
    if (!datagramMode) {
        bool missing = false;
        for (TrackerResultSlot& s : slots) {
            // The slots are marked as received although nothing has arrived, so a second call
            // returns an empty text and no record is asked for twice. A stream needs no repeats;
            // receivedSlots tells real arrivals by the content of the slots.
            missing = missing || s.ask != TrackerResultSlot::kReceived;
            s.ask = TrackerResultSlot::kReceived;  // asked for once and for all
        }
        if (missing) appendRange(text, 1, n);
        return text;
    }
    // The step function passes the number of records received since the last lookup, which may be
    // 0; the lower bound still lets a stalled search ask for something.
    limit = std::clamp<uint32_t>(limit, 3, 12);
    const auto overdue = [&](const TrackerResultSlot& s) {
        // The unsigned difference stays right when the tick counter wraps around between the two
        // readings.
        return s.ask == TrackerResultSlot::kAsked && nowTicks - s.askedAt >= kOverdueTicks;
    };
    // A record that could not be read however often it was asked for is left out, or a server
    // that keeps sending it unreadable would be asked for it for ever.
    for (TrackerResultSlot& s : slots)
        if (overdue(s) && s.asks >= kTrackerSlotAsks) s.ask = TrackerResultSlot::kGivenUp;
    uint32_t count = 0;
    uint32_t before = n;
    for (uint32_t i = 0; i < n; ++i) {
        if (slots[i].ask != TrackerResultSlot::kNeverAsked) continue;
        // With slots 1 to 6 already asked for out of 20, `i` is 6 and `end` 12, giving "7-12". At
        // the end of the list the block is shorter: from slot 19 of 20 it is "19-20".
        const uint32_t end = std::min(i + kBlock, n);
        appendRange(text, i + 1, end);
        for (uint32_t j = i; j < end; ++j)
            if (slots[j].ask == TrackerResultSlot::kNeverAsked || slots[j].ask == TrackerResultSlot::kAsked) {
                slots[j].ask = TrackerResultSlot::kAsked;
                slots[j].askedAt = nowTicks;
                ++slots[j].asks;
            }
        // Each range costs its number of slots plus one, so six slots cost 7. With a limit of 6
        // the block fills the text on its own; with 12 there is room for overdue slots.
        count = end - i + 1;
        // Overdue slots are looked for only in front of the block, so no slot is named twice in
        // one text.
        before = i;
        break;
    }
    while (count < limit) {
        // The slot asked for longest ago, once that is overdue, with the missing ones asked for
        // together with it right behind it.
        uint32_t oldest = n;
        // Compares ages instead of the stored times, so the oldest is found across a wrap of the
        // tick counter as well. A tie goes to the lower slot.
        for (uint32_t i = 0; i < before; ++i)
            if (overdue(slots[i]) && (oldest == n || nowTicks - slots[i].askedAt > nowTicks - slots[oldest].askedAt))
                oldest = i;
        if (oldest == n) break;
        const uint32_t askedAt = slots[oldest].askedAt;
        uint32_t last = oldest;
        // An equal time means the slots went out in one request. If slots 1 to 4 were lost
        // together they are asked for as "1-4", not as four numbers.
        while (last + 1 < before && slots[last + 1].ask == TrackerResultSlot::kAsked &&
               slots[last + 1].askedAt == askedAt)
            ++last;
        appendRange(text, oldest + 1, last + 1);
        for (uint32_t j = oldest; j <= last; ++j) {
            // The new time takes these slots out of the overdue ones, which is what brings the
            // loop to an end.
            slots[j].askedAt = nowTicks;
            ++slots[j].asks;
        }
        // Continuing the example, "7-12" costs 7 and "1-4" costs 3 - 0 + 2 = 5; together that is
        // 12, so a limit of 12 is used up and the text is "7-12,1-4".
        count += last - oldest + 2;
    }
    return text;
}

// --- Seams of the connection

bool TrackerTx_HandleAnswer(TrackerClient* c, HashPrivate* m, TrackerVerb answered) {
    uint32_t id = 0;
    // False means the id is missing or unknown. An answer that names a known transaction but has
    // the wrong type or an old tag is ignored and still returns true.
    if (!TrackerWire_GetTagId(m, &id)) return false;
    TrackerTransaction* tx = find(c, id);
    if (!tx) return false;
    switch (answered) {
        case kTrackerVerbInsert:
            if (tx->type == kTrackerTxInsert) insertAnswer(c, tx, m);
            break;
        case kTrackerVerbSearch:
            if (tx->type == kTrackerTxSearch) searchAnswer(c, tx, m);
            break;
        case kTrackerVerbLookup:
            if (tx->type == kTrackerTxSearch) lookupAnswer(c, tx, m);
            break;
        case kTrackerVerbMessage:
            if (tx->type == kTrackerTxMessages) messageAnswer(c, tx, m);
            break;
        case kTrackerVerbVersion:
            if (tx->type == kTrackerTxVersion) versionAnswer(c, tx, m);
            break;
        case kTrackerVerbInvite:
        case kTrackerVerbMatch:
            // The first comparison pairs the verbs: an INVITE answer ends only an invite and a
            // MATCH answer only a match. The result text is not read, so a refusal ends the
            // request as well.
            if ((tx->type == kTrackerTxInvite) == (answered == kTrackerVerbInvite) &&
                (tx->type == kTrackerTxInvite || tx->type == kTrackerTxMatch) && outstanding(tx) &&
                tagMatches(tx, m))
                freeTransaction(c, tx);
            break;
        default:
            break;
    }
    return true;
}

void TrackerTx_HandleRequest(TrackerClient* c, HashPrivate* m, TrackerVerb verb) {
    switch (verb) {
        case kTrackerVerbMessage: incomingMessage(c, m); break;
        case kTrackerVerbNotify: incomingNotify(c, m); break;
        case kTrackerVerbInvite: relayedJoin(c, m, true); break;
        case kTrackerVerbMatch: relayedJoin(c, m, false); break;
        default: break;
    }
}

namespace {

LibStatus step(TrackerClient* c, TrackerTransaction* tx) {
    // Streams skip this, as they asked for all their records at once.
    if (tx->type == kTrackerTxSearch && datagram(c) && tx->hasResults && !allIn(tx)) {
        const uint32_t ticks = Lib_GetTicks();
        // More than two records since the last lookup show that answers are flowing, so the next
        // one follows after a quarter second; otherwise the search waits the full three seconds
        // before it asks again.
        const uint32_t interval = tx->sinceLookup > 2 ? kQuickLookupTicks : kOverdueTicks;
        if (ticks - tx->lastLookupTicks > interval) {
            const std::string range = TrackerTx_RangeText(tx->results, true, tx->sinceLookup, ticks);
            // TrackerTx_RangeText has just decided which slots to give up, and this difference is
            // how the search learns of it. Giving up the last missing slot ends the search just as
            // its record would have.
            if (const uint32_t givenUp = givenUpSlots(tx); givenUp != tx->givenUp) {
                tx->givenUp = givenUp;
                ++tx->changes;
                if (allIn(tx)) {
                    // The event may start, cancel or replace this search: nothing of it is used after.
                    TrackerClient_Report(c, tx->id, kTrackerEventSearchDone);
                    return kLibErrNone;
                }
            }
            if (!range.empty())
                if (const LibStatus err = sendLookup(c, tx, range)) return err;
        }
    }
    if (!outstanding(tx)) return kLibErrNone;
    // The pause grows with every send. After the first it takes 5 whole seconds, then 6, 7 and 8,
    // so a request sent at 0 goes out again at 5, 11, 18 and 26.
    const bool late = !tx->waiting && TrackerClient_Now() - tx->sentAt > tx->sends + 3;
    // Reached after five sends, nine seconds after the last, so at 35 in that example. Stream
    // requests are not resent when late, so their count stays at 1 and they never get here.
    if (late && tx->sends > kLateSends) {
        TrackerClient_Disconnect(c, "Transaction timeout to server");
        return kLibErrNone;
    }
    // A waiting request goes out in every mode, as it has not been sent since the login. Resending
    // a late one is for datagrams, which may get lost.
    if (tx->waiting || (late && datagram(c))) return sendNow(c, tx);
    return kLibErrNone;
}

}  // namespace

LibStatus TrackerTx_StepAll(TrackerClient* c) {
    LibStatus result = kLibErrNone;
    std::vector<TrackerTransaction*> walk;
    // Walks a copy, because a step may report events whose callbacks free or add transactions and
    // so change the links under the loop.
    for (TrackerTransaction* t = c->transactions; t; t = t->next) walk.push_back(t);
    for (TrackerTransaction* tx : walk) {
        if (!online(c)) break;
        // Comes before the first read of the transaction, since an earlier step in this pass may
        // have freed it.
        if (!isLive(c, tx)) continue;
        if (tx->removal) {
            freeTransaction(c, tx);
            continue;
        }
        // One failed step does not stop the others, unless it took the client offline; the check
        // at the top ends the pass in that case.
        if (const LibStatus err = step(c, tx)) result = err;
    }
    return result;
}

void TrackerTx_OnDisconnect(TrackerClient* c) {
    for (TrackerTransaction* t = c->transactions; t; t = t->next)
        if (t->request) {
            // This covers the request in flight; queued messages follow it once it is answered.
            // The tag stays the same, and the head with the new login's host id is written when it
            // is sent again.
            t->waiting = true;
            t->sentAt = 0;
            t->sends = 0;
        }
}

void TrackerTx_FreeAll(TrackerClient* c) {
    std::vector<TrackerTransaction*> walk;
    for (TrackerTransaction* t = c->transactions; t; t = t->next) walk.push_back(t);
    for (TrackerTransaction* tx : walk)
        if (isLive(c, tx)) {
            // With `orderly` false nothing is sent, so this cannot fail on a connection that is
            // already gone.
            release(c, tx, false);
            if (isLive(c, tx)) freeTransaction(c, tx);
        }
}

LibStatus TrackerTx_ReinsertHosts(TrackerClient* c) {
    // Ids and copies are gathered first: Vesker_Insert disposes of the kept record it replaces,
    // and a failed send may free transactions while the list is being walked.
    std::vector<std::pair<uint32_t, HashPrivate*>> hosts;
    for (TrackerTransaction* t = c->transactions; t; t = t->next)
        if (t->type == kTrackerTxInsert && t->recordKind == 0 && t->kept)
            if (HashPrivate* copy = Hash_Copy(t->kept)) hosts.emplace_back(t->id, copy);
    LibStatus result = kLibErrNone;
    for (auto& [id, record] : hosts) {
        // After the first failure the remaining records are only disposed of. Vesker_Insert makes
        // its own copies, so the ones gathered here are freed either way.
        if (result == kLibErrNone) result = Vesker_Insert(c, id, 0, record);
        Hash_Dispose(record);
    }
    return result;
}

uint32_t TrackerTx_NewId(TrackerClient* c) {
    // Counting starts behind 999, so the first id is 1000 unless taken. Callers may pick ids
    // themselves, and port mappings share the same numbers, hence the search for a free one.
    ++c->nextId;
    while (find(c, c->nextId) || (c->portMap && PortMap_HasMapping(c->portMap, c->nextId))) ++c->nextId;
    return c->nextId;
}

uint32_t TrackerTx_SearchProgress(TrackerClient* c, uint32_t id, int32_t* received, uint32_t* count,
                                  bool* notified) {
    if (received) *received = 0;
    if (count) *count = 0;
    if (notified) *notified = false;
    TrackerTransaction* tx = find(c, id);
    if (!tx || tx->type != kTrackerTxSearch) return 0;
    // Minus one means the answer is still awaited. Zero without slots means the search was refused
    // or counts only, or that its results were dropped.
    if (received) *received = tx->hasResults ? int32_t(tx->received) : outstanding(tx) ? -1 : 0;
    // Slots given up are taken off, so received can reach the count: with 20 slots and one given
    // up, 19 of 19.
    if (count) *count = tx->countOnly ? tx->serverCount : uint32_t(tx->results.size()) - tx->givenUp;
    if (notified) *notified = tx->notified;
    return tx->changes;
}

HashPrivate* TrackerTx_SearchResult(TrackerClient* c, uint32_t id, uint32_t index) {
    TrackerTransaction* tx = find(c, id);
    if (!tx || tx->type != kTrackerTxSearch) return nullptr;
    // The bound is the number of slots shown, not of those that exist, and matches the count that
    // TrackerTx_SearchProgress reports.
    if (tx->countOnly || index >= tx->results.size() - tx->givenUp) return c->emptyRecord;
    if (tx->givenUp == 0) return tx->results[index].record;
    // Slots given up are left out: index counts the others.
    for (TrackerResultSlot& s : tx->results)
        if (s.ask != TrackerResultSlot::kGivenUp && index-- == 0) return s.record;
    return c->emptyRecord;
}

LibStatus TrackerTx_SendJoin(TrackerClient* c, bool invite, bool tcp, const NetworkAddress* sender,
                             const NetworkAddress* target, uint32_t* id) {
    if (id) *id = 0;
    TrackerTransaction* tx = make(c, invite ? kTrackerTxInvite : kTrackerTxMatch, TrackerTx_NewId(c));
    if (!tx) return kLibErrNoMemory;
    if (id) *id = tx->id;
    tx->tcp = tcp;
    NetAddr_Copy(&tx->sender, sender);
    NetAddr_Copy(&tx->target, target);
    char from[kNetAddressTextSize], to[kNetAddressTextSize];
    tx->request = Hash_New(kHashExtended);
    bool ok = tx->request && Hash_AppendString(tx->request, "$SENDER", NetAddr_ToText(sender, from)) == kLibErrNone &&
              Hash_AppendString(tx->request, "$TARGET", NetAddr_ToText(target, to)) == kLibErrNone;
    // "$METHOD" belongs to MATCH alone; an INVITE goes out without it.
    if (ok && !invite) ok = Hash_AppendString(tx->request, "$METHOD", tcp ? "TCP" : "UDP") == kLibErrNone;
    if (!ok) {
        freeTransaction(c, tx);
        return kLibErrNoMemory;
    }
    tx->verb = invite ? "INVITE" : "MATCH";
    tx->verbValue = "REQUEST";
    nextTag(tx);
    return sendRequest(c, tx);
}

void TrackerTx_EndJoin(TrackerClient* c, uint32_t id) {
    TrackerTransaction* tx = find(c, id);
    // The type is checked because the id may by now belong to another kind of transaction, which
    // must not be freed.
    if (tx && (tx->type == kTrackerTxMatch || tx->type == kTrackerTxInvite)) freeTransaction(c, tx);
}

void TrackerVersion_PollStandalone() {
    Standalone& s = standalone();
    if (!s.endpoint) return;
    bool any = false;
    while (NetBuffer* b = NetBuffer_Take(&s.received)) {
        any = true;
        standaloneAnswer(NetBuffer_AsDatagram(b));
        // The record was copied out of the datagram, so the buffer can go straight back for the
        // next one.
        Queue_Enqueue(&s.freeQueue, &b->link);
    }
    // Closes only in a pass that brought nothing, so an answer that arrives late but before the
    // close is still read.
    if (!any && TrackerClient_Now() - s.requestTime > kStandaloneLife) closeStandalone();
}

bool TrackerVersion_StandaloneOpen() { return standalone().endpoint != nullptr; }

// --- The public calls

LibStatus Vesker_Insert(TrackerClient* c, uint32_t id, uint32_t recordKind, HashPrivate* record) {
    const char* kindName = TrackerWire_RecordKindName(recordKind);
    if (!c || !kindName) return kLibErrParam;
    TrackerTransaction* tx = nullptr;
    if (const LibStatus err = claim(c, id, kTrackerTxInsert, &tx)) return err;
    clearRequest(tx);
    Hash_Dispose(tx->kept);
    // Keeps the caller's record as it was given, without the fields added below.
    // TrackerTx_ReinsertHosts starts from this copy, so a re-insert gets the NAT fields and
    // aliases that are valid then.
    tx->kept = record ? Hash_Copy(record) : Hash_New(kHashExtended);
    tx->recordKind = recordKind;
    const char* kind = record ? Hash_GetValue(record, "$KIND", nullptr) : nullptr;
    tx->kindText = upperKind(kind && *kind ? kind : c->kind.c_str());
    // Any "$KIND" of the record is taken out and one put in front, so it appears once and in upper
    // case. Later additions are placed before it.
    HashPrivate* body = copyWithout(record, "$KIND");
    bool ok = tx->kept && body && Hash_PrependString(body, "$KIND", tx->kindText.c_str()) == kLibErrNone;
    if (ok) ok = TrackerNat_AddInsertFields(c, tx->kept, body) == kLibErrNone;
    // Only HOST records carry aliases, and a list the caller supplied is left alone.
    if (ok && recordKind == 0 && !Hash_GetValue(body, "$ALIASES", nullptr)) {
        const std::string aliases = aliasText(c);
        if (!aliases.empty()) ok = Hash_PrependString(body, "$ALIASES", aliases.c_str()) == kLibErrNone;
    }
    if (!ok) {
        Hash_Dispose(body);
        // The body is not yet part of the transaction and has to be disposed of separately. The id
        // is given up altogether, including a record inserted under it earlier.
        freeTransaction(c, tx);
        return kLibErrNoMemory;
    }
    tx->request = body;
    tx->verb = "INSERT";
    tx->verbValue = kindName;
    nextTag(tx);
    return sendRequest(c, tx);
}

LibStatus Vesker_Search(TrackerClient* c, uint32_t id, uint32_t recordKind, uint32_t flags, HashPrivate* query) {
    const char* kindName = TrackerWire_RecordKindName(recordKind);
    if (!c || !kindName) return kLibErrParam;
    TrackerTransaction* tx = nullptr;
    if (const LibStatus err = claim(c, id, kTrackerTxSearch, &tx)) return err;
    // Results of an earlier search under this id are freed here, so pointers obtained from it must
    // not be used after this call.
    resetSearch(tx);
    tx->kept = query ? Hash_Copy(query) : Hash_New(kHashExtended);
    tx->recordKind = recordKind;
    const char* kind = query ? Hash_GetValue(query, "$KIND", nullptr) : nullptr;
    tx->kindText = upperKind(kind && *kind ? kind : c->kind.c_str());
    HashPrivate* body = copyWithout(query, "$KIND");
    bool ok = tx->kept && body && Hash_PrependString(body, "$KIND", tx->kindText.c_str()) == kLibErrNone;
    if (ok && (flags & kTrackerSearchNotify) && !Hash_GetValue(body, "NOTIFY", nullptr))
        ok = Hash_PrependString(body, "NOTIFY", nullptr) == kLibErrNone;
    const char* limit = ok ? Hash_GetValue(body, "LIMIT", nullptr) : nullptr;
    // A query that brings its own COUNT entry counts only, even without the flag, and gets no
    // second one.
    if (ok && Hash_GetValue(body, "COUNT", nullptr)) {
        tx->countOnly = true;
    } else if (ok && (flags & kTrackerSearchCountOnly)) {
        tx->countOnly = true;
        ok = Hash_PrependString(body, "COUNT", nullptr) == kLibErrNone;
    } else if (ok && !limit) {
        ok = Hash_PrependString(body, "LIMIT", "100") == kLibErrNone;
    }
    // A LIMIT of "20" allows 20 slots, "250" allows 100, and none at all 100. `limit` points into
    // the body and is read only where the body has not been changed since it was fetched.
    tx->askedLimit = tx->countOnly ? UINT32_MAX
                     : limit       ? std::min(kSearchLimit, Str_ToUnsigned(limit))
                                   : kSearchLimit;
    if (!ok) {
        Hash_Dispose(body);
        freeTransaction(c, tx);
        return kLibErrNoMemory;
    }
    tx->request = body;
    tx->verb = "SEARCH";
    tx->verbValue = kindName;
    nextTag(tx);
    return sendRequest(c, tx);
}

LibStatus Vesker_Cancel(TrackerClient* c, uint32_t id) {
    TrackerTransaction* tx = c ? find(c, id) : nullptr;
    // Ids are shared with the port mappings, so an id that no transaction has may still name one
    // of those.
    if (!tx) return c && c->portMap && PortMap_CancelMapping(c->portMap, id) ? kLibErrNone : kLibErrNotFound;
    return release(c, tx, online(c));
}

LibStatus Vesker_SendMessage(TrackerClient* c, const NetworkAddress* target, HashPrivate* record) {
    if (!c) return kLibErrParam;
    TrackerTransaction* q = messageQueue(c);
    if (!q) return kLibErrNoMemory;
    HashPrivate* body = record ? Hash_Copy(record) : Hash_New(kHashExtended);
    if (body && target && !NetAddr_IsEmpty(target)) {
        char text[kNetAddressTextSize];
        if (Hash_PrependString(body, "$TARGET", NetAddr_ToText(target, text)) != kLibErrNone) {
            Hash_Dispose(body);
            body = nullptr;
        }
    }
    if (!body) return kLibErrNoMemory;
    // While one message awaits its answer or the next login, further ones are queued, and success
    // only means that they were accepted. messageAnswer sends them on one by one.
    if (outstanding(q)) {
        if (q->outgoing.size() >= kListLimit) {
            Hash_Dispose(q->outgoing.front());
            q->outgoing.erase(q->outgoing.begin());
        }
        q->outgoing.push_back(body);
        return kLibErrNone;
    }
    clearRequest(q);
    q->request = body;
    nextTag(q);
    return sendRequest(c, q);
}

HashPrivate* Vesker_GetMessage(TrackerClient* c) {
    TrackerTransaction* q = messageQueue(c);
    if (!q) return c->emptyRecord;
    // A message stays valid until the next call, which frees it here even when there is no new one
    // to return.
    Hash_Dispose(q->handedOut);
    q->handedOut = nullptr;
    if (q->incoming.empty()) return c->emptyRecord;
    q->handedOut = q->incoming.front();
    q->incoming.erase(q->incoming.begin());
    return q->handedOut;
}

LibStatus Vesker_RequestVersion(TrackerClient* c, const char* product) {
    if (!product) return kLibErrParam;
    if (!c) return requestStandalone(product);
    const std::string name = std::string(product).substr(0, kTrackerFieldSize - 1);
    TrackerTransaction* tx = nullptr;
    for (TrackerTransaction* t = c->transactions; t && !tx; t = t->next)
        if (t->type == kTrackerTxVersion && normalisedProduct(t->product) == normalisedProduct(name)) tx = t;
    if (!tx) {
        tx = make(c, kTrackerTxVersion, TrackerTx_NewId(c));
        if (!tx) return kLibErrNoMemory;
        tx->product = name;
        tx->version = Hash_New(kHashExtended);
        if (!tx->version || Hash_AppendString(tx->version, "$PRODUCT", name.c_str()) != kLibErrNone) {
            freeTransaction(c, tx);
            return kLibErrNoMemory;
        }
        tx->verb = "VERSION";
    }
    clearRequest(tx);
    tx->request = Hash_New(kHashExtended);
    if (!tx->request || Hash_AppendString(tx->request, "$PRODUCT", name.c_str()) != kLibErrNone) {
        // The transaction is kept, with its last version record, so an earlier result can still be
        // read when this request could not be built.
        clearRequest(tx);
        return kLibErrNoMemory;
    }
    nextTag(tx);
    return sendRequest(c, tx);
}

HashPrivate* Vesker_GetVersionResult(TrackerClient* c, const char* product) {
    if (!product) return c ? c->emptyRecord : nullptr;
    if (!c) {
        // Polled here too, so a caller that waits by calling this again and again gets its answer
        // without running the idle procedure.
        TrackerVersion_PollStandalone();
        for (const VersionEntry& e : standalone().entries)
            if (e.product == product) return e.record;
        return nullptr;
    }
    // Runs a whole client step first, so events may be reported from inside this call. The
    // returned record belongs to the transaction and is replaced by the next answer for the
    // product.
    Vesker_Idle(c);
    const std::string name = normalisedProduct(product);
    for (TrackerTransaction* t = c->transactions; t; t = t->next)
        if (t->type == kTrackerTxVersion && normalisedProduct(t->product) == name && t->version) return t->version;
    return c->emptyRecord;
}
