// Drives a tracker client on its own datagram endpoint with what its server sends. The first
// byte picks the client's state: 0 HELLO sent; 1 online with an INSERT (CXID 1/1), a SEARCH
// (2/1), a MESSAGE (1000/1, a second one queued behind it), a VERSION (1001/1) and a MATCH
// (1002/1) outstanding; 2 as 1 with the SEARCH answered by eight slots and their first LOOKUP
// out; its bit 2 makes the events change what they report, as the lobby does (the search given
// up once done or searched again on a NOTIFY, the record posted again, chat answered). The rest
// is up to 16 datagrams, each ended by a 0xFF byte, each starting with a control
// byte: bit 0 compresses the datagram as the server would, bit 1 sends it from a stranger, bits
// 2 to 7 move the manual clock by that many tenths of a second first. Every datagram passes a
// fake socket, the endpoint and the client's idle step; the events read what they report as the
// lobby does. Nothing reaches the system's sockets and no name is ever looked up.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_network.h"
#include "net/tracker.h"
#include "net/tracker_private.h"

namespace {

using fuzz_support::check;

constexpr fuzz_support::NetworkWorld::Sender kServer{0x7F000001, 42024};  // 127.0.0.1
constexpr fuzz_support::NetworkWorld::Sender kStranger{0x7F000009, 42024};
constexpr size_t kMaxDatagrams = 16;
constexpr size_t kMaxInput = 16384;
constexpr uint32_t kSearchId = 2;

fuzz_support::NetworkWorld& world() {
    static fuzz_support::NetworkWorld w;
    return w;
}

// What the events saw, checked against the client's own rules.
uint32_t gEvents = 0;
uint32_t gLogins = 0;  // login answers taken: each may look up its two address names
// Whether the events also change what they report, as the lobby does: a finished search is
// given up, a new match searched for again, a confirmed record posted again, a chat line answered.
bool gReentrant = false;

HashPrivate* parsed(const char* text) {
    HashPrivate* h = Hash_ParseString(kHashExtended, text);
    check(h != nullptr);
    return h;
}

void changeFromEvent(TrackerClient* c, uint32_t id, uint32_t event) {
    switch (event) {
        case kTrackerEventSearchDone: Vesker_Cancel(c, id); break;
        case kTrackerEventNotify: {
            HashPrivate* query = parsed("$KIND='Zarnok'");
            Vesker_Search(c, id, kTrackerRecordHost, kTrackerSearchNotify, query);
            Hash_Dispose(query);
            break;
        }
        case kTrackerEventInserted: {
            HashPrivate* record = parsed("$NAME='ann' $PLAYERS=2");
            Vesker_Insert(c, id, kTrackerRecordHost, record);
            Hash_Dispose(record);
            break;
        }
        case kTrackerEventMessage: {
            HashPrivate* line = parsed("$KIND='Zarnok' $MESSAGE='back'");
            Vesker_SendMessage(c, nullptr, line);
            Hash_Dispose(line);
            break;
        }
        default: break;
    }
}

void readSearch(TrackerClient* c, uint32_t id) {
    int32_t received = 0;
    uint32_t count = 0;
    TrackerTx_SearchProgress(c, id, &received, &count, nullptr);
    check(count <= 100 && received <= int32_t(count));
    for (uint32_t i = 0; i <= count; ++i) {
        HashPrivate* r = TrackerTx_SearchResult(c, id, i);
        check(r != nullptr);
        if (i == count) {
            check(Hash_IsEmpty(r));  // past the slots: the empty record
            break;
        }
        check(Hash_GetValue(r, "$KIND", nullptr) != nullptr);  // a placeholder or a record of the kind searched
        NetworkAddress address;
        TrackerNatKind kind = kTrackerNatOffline;
        Vesker_GetResultAddress(c, 0, r, &address, &kind);
    }
}

void onEvent(TrackerClient* c, void*, uint32_t id, uint32_t event) {
    ++gEvents;
    if (event == kTrackerEventOnline) ++gLogins;
    switch (event) {
        case kTrackerEventSearchCount:
        case kTrackerEventSearchRecord:
        case kTrackerEventSearchDone:
        case kTrackerEventNotify:
            readSearch(c, id);
            break;
        case kTrackerEventMessage: {
            HashPrivate* m = Vesker_GetMessage(c);
            check(m != nullptr);
            volatile size_t sink = 0;
            for (const char* key : {"$MESSAGE", "$NAME", "$SENDER", "$INVITE", "$TIME"})
                if (const char* v = Hash_GetValue(m, key, nullptr)) sink = sink + std::strlen(v);
            break;
        }
        case kTrackerEventVersion:
            check(Vesker_GetVersionResult(c, "Zarnok") != nullptr);
            break;
        default:
            break;
    }
    if (gReentrant) changeFromEvent(c, id, event);
}

void deliver(TrackerClient* c, int fd, uint8_t control, const uint8_t* bytes, size_t length) {
    world().queue(fd, control, kServer, kStranger, bytes, length);
    // A pass or two: the endpoint takes the datagram off the socket, the client reads it.
    for (int i = 0; i < 2; ++i) {
        NetEndpoint_IdleAll();
        TrackerClient_Idle(c);
    }
}

void deliverText(TrackerClient* c, int fd, const std::string& text) {
    deliver(c, fd, 1, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The client's own rules, whatever the server said. `wasOnline` and `hostId` carry what the
// previous check saw: a client that stayed online kept its login.
void checkClient(TrackerClient* c, bool* wasOnline, uint32_t* hostId) {
    const int32_t state = TrackerClient_GetState(c);
    check(state <= kTrackerOffline && state >= kTrackerOnline);
    const bool online = state == kTrackerOnline;
    if (online && *wasOnline) check(TrackerClient_GetHostId(c) == *hostId);
    *wasOnline = online;
    *hostId = TrackerClient_GetHostId(c);
    for (const TrackerTransaction* t = c->transactions; t; t = t->next) {
        check(t->incoming.size() <= 100 && t->outgoing.size() <= 100);
        if (t->type == kTrackerTxSearch) check(t->results.size() <= 100 && t->received <= t->results.size());
    }
    if (TrackerTx_SearchResult(c, kSearchId, 0)) readSearch(c, kSearchId);
    check(world().lookups <= int(2 * gLogins));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    fuzz_support::NetworkWorld& w = world();
    w.restartClock();
    gEvents = 0;
    gLogins = 0;
    world().lookups = 0;

    TrackerClient* c = nullptr;
    check(TrackerClient_Open(kTrackerModeDatagram, "127.0.0.1:42024", "Zarnok", "ann", "secret", onEvent, nullptr, &c) ==
          kLibErrNone);
    const int fd = w.sockets.lastOpened();
    TrackerClient_Idle(c);
    check(TrackerClient_GetState(c) == kTrackerHelloSent);

    const uint8_t setup = (data[0] & 3) % 3;
    gReentrant = data[0] & 4;
    bool online = false;
    uint32_t hostId = 0;
    if (setup >= 1) {
        deliverText(c, fd,
                    "VESKER RESULT HELLO $TIME=1699999000 $HOSTID=5001 $ADDRESS=127.0.0.2:20001 "
                    "$PROBE=127.0.0.8:42025 $MOTD='Welcome' $MOTD$URL='' $INSTANCE=1");
        check(TrackerClient_GetState(c) == kTrackerOnline && TrackerClient_GetHostId(c) == 5001);
        HashPrivate* record = parsed("$NAME='ann' $PLAYERS=1");
        check(Vesker_Insert(c, 1, kTrackerRecordHost, record) == kLibErrNone);
        Hash_Dispose(record);
        HashPrivate* query = parsed("$KIND='Zarnok' SORT='>$PLAYERS,$NAME'");
        check(Vesker_Search(c, kSearchId, kTrackerRecordHost, kTrackerSearchNotify, query) == kLibErrNone);
        Hash_Dispose(query);
        HashPrivate* chat = parsed("$KIND='Zarnok' $NAME='ann' $MESSAGE='hello'");
        check(Vesker_SendMessage(c, nullptr, chat) == kLibErrNone);
        check(Vesker_SendMessage(c, nullptr, chat) == kLibErrNone);
        Hash_Dispose(chat);
        check(Vesker_RequestVersion(c, "Zarnok") == kLibErrNone);
        NetworkAddress sender, target;
        NetAddr_Clear(&sender);
        NetAddr_Clear(&target);
        NetAddr_MakeIP(&sender, htons(20001), htonl(0x7F000002));
        NetAddr_MakeIP(&target, htons(13698), htonl(0x7F000005));
        check(TrackerTx_SendJoin(c, false, false, &sender, &target) == kLibErrNone);
    }
    if (setup == 2) {
        deliverText(c, fd, "VESKER RESULT SEARCH=HOST CXID=2/1 $KIND=Zarnok COUNT=8");
        uint32_t count = 0;
        TrackerTx_SearchProgress(c, kSearchId, nullptr, &count, nullptr);
        check(count == 8);
    }
    checkClient(c, &online, &hostId);

    fuzz_support::forEachDatagram(data + 1, size - 1, kMaxDatagrams, [&](uint8_t control, const uint8_t* bytes, size_t length) {
        deliver(c, fd, control, bytes, length);
        checkClient(c, &online, &hostId);
    });
    // Everything that still waits for its answer steps on: resends, lookups, timeouts.
    for (int i = 0; i < 4; ++i) {
        w.clock.advanceMilliseconds(1500);
        NetEndpoint_IdleAll();
        TrackerClient_Idle(c);
        checkClient(c, &online, &hostId);
    }
    TrackerClient_Close(c, true);
    check(w.sockets.openSockets() == 0);
    w.finishLookups();
    return 0;
}
