/*
 * Works out how far outside hosts can reach this client through its router, and turns that into
 * join advice. Each answer's source, and the address it says it saw, go through
 * TrackerNat_Classify, which raises the client's kind and records it in a process-wide table.
 * TrackerNat_AddInsertFields reads that table to put public address, private addresses and kind
 * into an INSERT. On the joining side, the same fields are read back from search results and
 * weighed against the joiner's own kind. TrackerNat_HelpRejoin acts on the advice before a join.
 */
#include "net/tracker_nat.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/net_ascii_case.h"
#include "net/net_datagram.h"
#include "net/net_resolver.h"
#include "net/net_stream.h"
#include "net/peer_session.h"
#include "net/tracker_private.h"
#include "net/tracker_wire.h"

namespace {

// Sizes the stack arrays handed to localAddresses, so addresses of this machine beyond the tenth
// are not considered.
constexpr uint32_t kLocalAddressLimit = 10;

// A host-order value as stored in an address (network byte order).
uint32_t netOrder(uint32_t v) {
    // The high byte goes first in memory whatever the processor's byte order, so 0x7F000001 is
    // stored as 7F 00 00 01 and compares directly with what hostOf returns.
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    uint32_t out;
    std::memcpy(&out, bytes, 4);
    return out;
}

// Newest first; touched only on the main thread (idle steps and public calls).
std::vector<TrackerNatEntry>& table() {
    static std::vector<TrackerNatEntry> entries;
    return entries;
}

uint16_t portOf(const NetworkAddress* a) {
    uint16_t port = 0;
    NetAddr_GetIP(a, &port, nullptr);
    return port;
}

uint32_t hostOf(const NetworkAddress* a) {
    uint32_t host = 0;
    NetAddr_GetIP(a, nullptr, &host);
    return host;
}

bool isIP(const NetworkAddress* a) { return a && NetAddr_GetFamily(a) == kNetFamilyIP; }

// `out` must have room for kLocalAddressLimit entries. The count is capped as well, so the
// callers' loops stay inside their arrays whatever number comes back.
uint32_t localAddresses(NetworkAddress* out) {
    return std::min(NetEndpoint_GetLocalAddresses(kNetworkTcpIp, out, kLocalAddressLimit), kLocalAddressLimit);
}

bool isLocalHost(uint32_t host) {
    NetworkAddress locals[kLocalAddressLimit];
    const uint32_t n = localAddresses(locals);
    for (uint32_t i = 0; i < n; ++i)
        if (hostOf(&locals[i]) == host) return true;
    return false;
}

// The local port of the client's endpoint: the bound port of a datagram endpoint or a stream.
uint16_t endpointPort(TrackerClient* c) {
    NetworkAddress bound;
    // 0 stands for "no port known", both without an endpoint and when its bound address can't be
    // read.
    if (!c->endpoint || NetEndpoint_GetBoundAddress(c->endpoint, &bound) != kLibErrNone) return 0;
    return portOf(&bound);
}

std::string textOf(const NetworkAddress* a) {
    char text[kNetAddressTextSize];
    return NetAddr_ToText(a, text);
}

// Accepts only numeric text that yields an IP address, so nothing here waits for a name lookup.
bool readAddress(const char* text, NetworkAddress* out) {
    return text && *text && NetAddr_FromNumericText(text, out) == kLibErrNone && isIP(out);
}

// Counts by asking for index 0, 1, 2 and so on until there is no such entry. The callers use it to
// skip records with fewer than two entries.
size_t entryCount(HashPrivate* t) {
    size_t n = 0;
    const char* key = nullptr;
    const char* value = nullptr;
    while (Hash_GetEntryAt(t, n, &key, &value)) ++n;
    return n;
}

bool nonEmpty(const char* v) { return v && *v; }

}  // namespace

// ---- Kinds and advice

uint32_t TrackerNat_KindFromName(const char* name) {
    if (!name) return kTrackerNatUnknown;
    for (uint32_t k = kTrackerNatRestrictive; k <= kTrackerNatDirect; ++k)
        if (netEqualIgnoringCase(name, TrackerNat_KindName(k))) return k;
    return kTrackerNatUnknown;
}

const char* TrackerNat_KindName(uint32_t kind) {
    // The order must follow the enum from Restrictive to Direct, since the kind minus Restrictive
    // is the index: Protective is 4, so 4 - 2 picks the third name. Other kinds give null, which
    // callers have to expect.
    static const char* const names[] = {"Restrictive", "Consistent", "Protective", "Permissive", "Direct"};
    return kind >= kTrackerNatRestrictive && kind <= kTrackerNatDirect ? names[kind - kTrackerNatRestrictive] : nullptr;
}

// `h` is the host's kind and `k` the joiner's, as Vesker_GetJoinAdvice passes them. The order
// matters: a Protective host and a Consistent joiner get Match, the reverse gets Invite.
uint32_t TrackerNat_Advice(uint32_t h, uint32_t k) {
    // Direct is in this range too, so a Direct joiner is also told to use Invite with a
    // Restrictive or Consistent host.
    const bool behindNat = k >= kTrackerNatProtective && k <= kTrackerNatDirect;  // 4 to 6
    switch (h) {
        case kTrackerNatConsistent:
            if (k == kTrackerNatConsistent) return kTrackerJoinMatch;
            if (behindNat) return kTrackerJoinInvite;
            return k == kTrackerNatRestrictive ? kTrackerJoinFails : kTrackerJoinDirect;
        case kTrackerNatProtective:
            return k >= kTrackerNatRestrictive && k <= kTrackerNatDirect ? kTrackerJoinMatch : kTrackerJoinDirect;
        case kTrackerNatRestrictive:
            if (k == kTrackerNatRestrictive || k == kTrackerNatConsistent) return kTrackerJoinFails;
            return behindNat ? kTrackerJoinInvite : kTrackerJoinDirect;
        // Permissive, Direct and unknown hosts need no help from the server, whatever the joiner's
        // kind.
        default: return kTrackerJoinDirect;
    }
}

// ---- The table

void TrackerNat_UpdateTable(uint32_t kind, uint16_t localPort, uint16_t publicPort, uint32_t publicHost) {
    auto& t = table();
    auto e = std::find_if(t.begin(), t.end(), [&](const TrackerNatEntry& x) { return x.localPort == localPort; });
    // With no entry for the local port, one with the same public address is taken over and given
    // the new local port. A public port of 0 means none was seen and must not match anything.
    if (e == t.end() && publicPort != 0)
        e = std::find_if(t.begin(), t.end(), [&](const TrackerNatEntry& x) {
            return x.publicPort == publicPort && x.publicHost == publicHost;
        });
    // Inserting at the front keeps the newest entry first, which is also the first that a lookup
    // finds. The insert invalidates older iterators, so `e` takes the returned one.
    if (e == t.end()) e = t.insert(t.begin(), TrackerNatEntry{});
    e->localPort = localPort;
    // An entry's kind only rises, and its public address changes only together with it. A weaker
    // or equal result just refreshes the time below.
    if (e->kind < kind) {
        e->kind = kind;
        if (publicHost == 0) {
            e->publicPort = localPort;
        } else {
            e->publicPort = publicPort;
            e->publicHost = publicHost;
        }
    }
    e->time = Lib_GetElapsedSeconds();
}

bool TrackerNat_LookupTable(uint16_t port, uint32_t host, TrackerNatEntry* out) {
    // A host of 0 or one of this machine's own addresses means the port is a local one; any other
    // host has to match the public port and host together.
    const bool local = host == 0 || isLocalHost(host);
    for (const TrackerNatEntry& e : table())
        if (local ? e.localPort == port : e.publicPort == port && e.publicHost == host) {
            // The caller gets a copy, so later changes to the table don't reach it.
            if (out) *out = e;
            return true;
        }
    return false;
}

void TrackerNat_ClearTable() { table().clear(); }

// ---- Classification

void TrackerNat_Classify(TrackerClient* c, const NetworkAddress* source, const char* seenText) {
    // `source` is who answered and `seenText` the address they saw this client under. If the first
    // answer reported port 4000 and the probe address also reports 4000 on the same host, the
    // router keeps one mapping for both: Consistent or better. If the probe address reports 4001,
    // the kind is only Restrictive.
    NetworkAddress* publicAddress = &c->publicAddress;
    const NetworkAddress* server = &c->server;
    const NetworkAddress* probe = &c->probe;
    NetworkAddress seen;
    const bool haveSeen = readAddress(seenText, &seen);
    if (!haveSeen) NetAddr_Clear(&seen);

    uint32_t kind = kTrackerNatRestrictive;
    if (!NetAddr_IsEmpty(probe) && NetAddr_Equal(source, probe)) {
        if (haveSeen && NetAddr_Equal(&seen, publicAddress))
            kind = c->portRestricted ? kTrackerNatProtective : kTrackerNatConsistent;
    } else if (hostOf(source) != hostOf(server)) {
        // The answer came from a host that is neither the probe address nor the server's. If the
        // address it saw is one of this machine's own, no router translates in between: Direct.
        kind = haveSeen && isLocalHost(hostOf(&seen)) ? kTrackerNatDirect : kTrackerNatPermissive;
    } else if (portOf(source) != portOf(server)) {
        // Records that an answer from another port of the server's host got through. The kind
        // doesn't rise yet; a matching probe answer classified later becomes Protective instead of
        // Consistent.
        c->portRestricted = true;
    }
    // Only the first address seen is kept here, as the reference for later answers. It is set
    // after the comparison above, so an answer can't confirm itself.
    if (haveSeen && NetAddr_IsEmpty(publicAddress)) NetAddr_Copy(publicAddress, &seen);
    // The kind never falls here, and a repeated result ends without a table update, new INSERTs or
    // an event.
    if (kind <= c->natKind) return;
    c->natKind = kind;
    // The table comes first because TrackerNat_AddInsertFields takes kind and address from it. The
    // event comes last, so the owner's procedure finds everything up to date.
    TrackerNat_UpdateTable(kind, endpointPort(c), haveSeen ? portOf(&seen) : 0, haveSeen ? hostOf(&seen) : 0);
    TrackerTx_ReinsertHosts(c);
    TrackerClient_Report(c, 0, kTrackerEventNatKind);
}

void TrackerNat_SendProbes(TrackerClient* c) {
    // Probing goes on only while the kind is Restrictive or lower, and needs a known probe
    // address.
    if (c->natKind > kTrackerNatRestrictive || NetAddr_IsEmpty(&c->probe) || !c->endpoint) return;
    // Two copies go out, so a single lost datagram need not cost the answer. The first failure
    // ends the round.
    for (int i = 0; i < 2; ++i) {
        MemHandle text = TrackerWire_FormatPlain("%s", kTrackerProbeText);
        const LibStatus err = text ? NetEndpoint_SendHandle(c->endpoint, &c->probe, text) : kLibErrNoMemory;
        if (text) Mem_DisposeHandle(text);
        if (err != kLibErrNone) break;
    }
}

// ---- INSERT

LibStatus TrackerNat_AddInsertFields(TrackerClient* c, HashPrivate* record, HashPrivate* request) {
    // Decisions are made on `record`, and only `request` is changed. Success is also returned when
    // nothing can be added: the given address isn't numeric, there is none and the endpoint isn't
    // shared, or the table has no matching entry.
    const char* recordAddress = Hash_GetValue(record, "$ADDRESS", nullptr);
    NetworkAddress given;
    NetAddr_Clear(&given);
    uint16_t port = 0;
    uint32_t host = 0;
    if (nonEmpty(recordAddress)) {
        if (!readAddress(recordAddress, &given)) return kLibErrNone;
        port = portOf(&given);
        host = hostOf(&given);
    } else if (c->mode == kTrackerModeShared) {
        // The host stays 0 here, which makes the lookup go by local port and the private list come
        // from this machine's addresses.
        port = endpointPort(c);
    } else {
        return kLibErrNone;
    }
    TrackerNatEntry entry;
    if (!TrackerNat_LookupTable(port, host, &entry)) return kLibErrNone;

    NetworkAddress entryPublic;
    NetAddr_MakeIP(&entryPublic, entry.publicPort, entry.publicHost);
    // Up to Restrictive, the public address may differ for each peer, so none is published.
    const std::string published = entry.kind > kTrackerNatRestrictive ? textOf(&entryPublic) : std::string();
    std::string privateList;
    if (host != 0) {
        // The given address stays the private one, also when the public one replaces it in
        // "$ADDRESS": a player behind the same router reaches it only there.
        privateList = textOf(&given);
    } else {
        NetworkAddress locals[kLocalAddressLimit];
        const uint32_t n = localAddresses(locals);
        for (uint32_t i = 0; i < n; ++i) {
            // The loopback address means nothing to another machine.
            if (hostOf(&locals[i]) == netOrder(0x7F000001)) continue;
            NetworkAddress withPort;
            NetAddr_MakeIP(&withPort, port, hostOf(&locals[i]));
            // Vesker_GetResultAddress splits the list at these commas and skips the blanks.
            if (!privateList.empty()) privateList += ", ";
            privateList += textOf(&withPort);
        }
    }
    const char* name = TrackerNat_KindName(entry.kind);

    bool ok = true;
    if (nonEmpty(recordAddress) && published != recordAddress) {
        // Hash_Remove is repeated until no "$ADDRESS" is left, so duplicates go too. With nothing
        // to publish, the request then carries no address at all.
        while (Hash_Remove(request, "$ADDRESS")) {
        }
        if (!published.empty()) ok = Hash_PrependString(request, "$ADDRESS", published.c_str()) == kLibErrNone;
    }
    // A "$PRIVATE" or "$NETWORK" that the record already has takes precedence over the derived
    // value.
    if (ok && !privateList.empty() && !Hash_GetValue(record, "$PRIVATE", nullptr))
        ok = Hash_PrependString(request, "$PRIVATE", privateList.c_str()) == kLibErrNone;
    if (ok && name && !Hash_GetValue(record, "$NETWORK", nullptr))
        ok = Hash_PrependString(request, "$NETWORK", name) == kLibErrNone;
    return ok ? kLibErrNone : kLibErrNoMemory;
}

namespace {

// `local` is the endpoint the client shares with its peer session, whose public address the
// tracker's own answers tell.
bool isSharedEndpoint(TrackerClient* c, const NetworkAddress* local) {
    // Only the port is compared; the host in `local` plays no part.
    return c->mode == kTrackerModeShared && portOf(local) == endpointPort(c);
}

}  // namespace

// ---- Public calls

bool Vesker_GetPublicAddress(TrackerClient* c, const NetworkAddress* local, NetworkAddress* out) {
    if (out) NetAddr_Clear(out);
    if (!c || !isIP(local) || portOf(local) == 0 || c->state == kTrackerOffline) return false;
    if (!isSharedEndpoint(c, local) || NetAddr_IsEmpty(&c->publicAddress)) return false;
    if (out) NetAddr_Copy(out, &c->publicAddress);
    return true;
}

TrackerNatKind Vesker_GetNatKind(TrackerClient* c, bool tcp, const NetworkAddress* local, NetworkAddress* out) {
    if (!isIP(local) || portOf(local) == 0) return kTrackerNatUnknown;
    if (out) NetAddr_Clear(out);
    // The idle step can change state, kind and public address, so it runs before they are read.
    // `c` must not be null.
    Vesker_Idle(c);
    uint32_t kind = kTrackerNatUnknown;
    NetworkAddress found;
    NetAddr_Clear(&found);
    TrackerNatEntry entry;
    if (c->state == kTrackerOffline) {
        kind = kTrackerNatOffline;
    } else if (!tcp && isSharedEndpoint(c, local)) {
        kind = c->natKind;
        NetAddr_Copy(&found, &c->publicAddress);
    } else if (TrackerNat_LookupTable(portOf(local), hostOf(local), &entry)) {
        kind = entry.kind;
        if (entry.publicHost != 0) NetAddr_MakeIP(&found, entry.publicPort, entry.publicHost);
    }
    // Without a known public address the caller gets `local` back, so `out` is usable either way.
    if (out) NetAddr_Copy(out, NetAddr_IsEmpty(&found) ? local : &found);
    return TrackerNatKind(kind);
}

namespace {

struct HostSearch {
    // Borrowed from the caller's string, which has to outlive the search.
    const char* text;
    bool matched = false;
    bool isPrivate = false;
    uint32_t kind = kTrackerNatUnknown;
};

bool visitForHost(HostSearch* s, HashPrivate* record) {
    const char* address = Hash_GetValue(record, "$ADDRESS", nullptr);
    if (address && std::strcmp(address, s->text) == 0) {
        s->matched = true;
        s->kind = TrackerNat_KindFromName(Hash_GetValue(record, "$NETWORK", nullptr));
        return true;
    }
    const char* privateText = Hash_GetValue(record, "$PRIVATE", nullptr);
    if (privateText && std::strcmp(privateText, s->text) == 0) {
        // The kind stays unknown for a private match; Vesker_GetJoinAdvice answers Direct for it
        // without looking at the kind.
        s->matched = s->isPrivate = true;
        return true;
    }
    return false;
}

// Every received record of the client's searches that are not count-only, until one decides.
bool searchRecords(TrackerClient* c, HostSearch* s) {
    for (TrackerTransaction* t = c->transactions; t; t = t->next) {
        if (t->type != kTrackerTxSearch || t->countOnly) continue;
        for (const TrackerResultSlot& slot : t->results)
            if (slot.record && entryCount(slot.record) >= 2 && visitForHost(s, slot.record)) return true;
    }
    return false;
}

}  // namespace

TrackerJoinAdvice Vesker_GetJoinAdvice(TrackerClient* c, bool tcp, const NetworkAddress* local,
                                       const NetworkAddress* target) {
    if (!c || c->state == kTrackerOffline || !target) return kTrackerJoinDirect;
    // This runs an idle step, so it comes before the walk over the client's transactions.
    const uint32_t own = Vesker_GetNatKind(c, tcp, local, nullptr);
    std::string text = textOf(target);
    HostSearch search{text.c_str()};
    searchRecords(c, &search);
    if (!search.matched) {
        // The second try is with the host alone, "a.b.c.d:6000" becoming "a.b.c.d", for records
        // that list no port. Text without a separator would only repeat the first search.
        const size_t cut = text.find_first_of(":, ");
        if (cut == std::string::npos) return kTrackerJoinDirect;
        text.resize(cut);
        search = HostSearch{text.c_str()};
        searchRecords(c, &search);
    }
    if (!search.matched || search.isPrivate) return kTrackerJoinDirect;
    return TrackerJoinAdvice(TrackerNat_Advice(search.kind, own));
}

bool Vesker_GetResultAddress(TrackerClient* c, uint32_t, HashPrivate* record, NetworkAddress* out,
                             TrackerNatKind* kindOut) {
    NetworkAddress answer;
    NetAddr_Clear(&answer);
    if (out) NetAddr_Clear(out);
    if (kindOut) *kindOut = kTrackerNatUnknown;
    // The outputs are already cleared at this point, so a failed call leaves no stale address or
    // kind behind.
    if (!record || entryCount(record) < 2) return false;
    const char* network = Hash_GetValue(record, "$NETWORK", nullptr);
    uint32_t kind = network ? TrackerNat_KindFromName(network) : kTrackerNatUnknown;
    const char* address = Hash_GetValue(record, "$ADDRESS", nullptr);
    const char* privateText = Hash_GetValue(record, "$PRIVATE", nullptr);
    if (readAddress(address, &answer) && c && hostOf(&answer) == hostOf(&c->publicAddress) &&
        nonEmpty(privateText)) {
        // Both players behind one router: the other's private address on a network of ours.
        std::vector<NetworkAddress> privates;
        for (const char* p = privateText; *p;) {
            while (*p == ' ' || *p == '\t') ++p;
            const char* end = std::strchr(p, ',');
            const std::string one(p, end ? size_t(end - p) : std::strlen(p));
            NetworkAddress a;
            // Entries that aren't numeric IP addresses are dropped, and the rest of the list still
            // counts.
            if (readAddress(one.c_str(), &a)) privates.push_back(a);
            if (!end) break;
            p = end + 1;
        }
        NetworkAddress locals[kLocalAddressLimit];
        const uint32_t n = localAddresses(locals);
        bool found = false;
        // All candidates are tried on the first three bytes before any on the first two, so the
        // closest network wins whatever the list order. A private host ending in 1.20 matches a
        // local one ending in 1.7 in the first round, but one ending in 2.7 only in the second.
        // With no match, the public address and the record's kind stand.
        for (const uint32_t mask : {netOrder(0xFFFFFF00u), netOrder(0xFFFF0000u)}) {
            for (const NetworkAddress& p : privates) {
                for (uint32_t i = 0; i < n && !found; ++i)
                    found = (hostOf(&p) & mask) == (hostOf(&locals[i]) & mask);
                if (found) {
                    answer = p;
                    kind = kTrackerNatDirect;
                    break;
                }
            }
            if (found) break;
        }
    }
    if (out) NetAddr_Copy(out, &answer);
    if (kindOut) *kindOut = TrackerNatKind(kind);
    // True can also mean that only "$NETWORK" was there, so callers have to check `out` for an
    // empty address.
    return !NetAddr_IsEmpty(&answer) || network != nullptr;
}

// ---- The pre-join procedure

bool TrackerNat_HelpRejoin(NetEndpoint* endpoint, const NetworkAddress* local, const NetworkAddress* target) {
    // Returns true only when an INVITE was sent for. After a MATCH the result is false, as it is
    // when no help is needed or possible.
    TrackerClient* c = TrackerPublic_ClientOn(endpoint);
    if (!c) return false;
    const uint32_t advice = Vesker_GetJoinAdvice(c, false, local, target);
    NetworkAddress own;
    if (advice == kTrackerJoinInvite) {
        // Opens this side's mapping towards the host; the peer session keeps the low
        // time-to-live to this one datagram.
        if (NT_gSessionHooks.sendLowTtlPing) NT_gSessionHooks.sendLowTtlPing(endpoint, target);
        Vesker_GetNatKind(c, false, local, &own);
        TrackerTx_SendJoin(c, true, false, &own, target);
        return true;
    }
    if (advice == kTrackerJoinMatch) {
        Vesker_GetNatKind(c, false, local, &own);
        uint32_t id = 0;
        // `id` stays 0 unless the send sets it. After the pause, `c` is used again only if it is
        // still the client on this endpoint.
        TrackerTx_SendJoin(c, false, false, &own, target, &id);
        Lib_Delay(1000);
        // The MATCH opens the routers for the join that follows this pause and is over with it:
        // sent again seconds later (when its answer was lost while the session was down for the
        // rejoin) it would have the host open them for a join already answered.
        if (id && TrackerPublic_ClientOn(endpoint) == c) TrackerTx_EndJoin(c, id);
    }
    return false;
}
