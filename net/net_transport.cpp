// The transport library's process-wide state: the started kinds, the notifier thread, the
// settings; availability and the machine queries; event reports and the endpoint accessors.
#include "net/net_transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "lib/core/lib_runtime.h"
#include "net/net_endpoint_private.h"
#include "platform/net_socket.h"
#include "platform/socket_notifier.h"

namespace {

// Holds what all endpoints of the process share: a bit mask of started kinds, one settings record
// and one notifier pointer. Start-up checks that TCP/IP can run, sets its bit and registers the
// exit and idle procedures; shutdown stops the notifier before it clears that bit. The machine
// queries go by the settings where these give an answer and otherwise ask the platform layer,
// which is how a test can replace the real network. The mask and the settings have no lock of
// their own; the notifier pointer is atomic. IPv4 hosts pass through as uint32_t values whose
// bytes in memory are the octets in written order.
constexpr uint32_t kKindBits = 3;
constexpr uint32_t kSelectorNothing = 0x20000;

uint32_t gStarted = 0;  // started kinds as bits; main thread
NetTransportSettings gSettings;
std::atomic<platform::SocketNotifier*> gNotifier{nullptr};  // made once, kept for the process

// The range test must come before the shift: a kind of 32 or more would make the shift undefined.
// Kinds from 2 up simply read as not started.
bool isStarted(uint16_t kind) { return kind < 2 && (gStarted & (1u << kind)) != 0; }

// A port number as stored in an address (network byte order).
uint16_t storedPort(uint16_t number) {
    // Splitting by value, not by memory, gives the same stored bytes on any processor: 1024
    // becomes 04 00.
    const uint8_t bytes[2] = {uint8_t(number >> 8), uint8_t(number)};
    uint16_t port;
    std::memcpy(&port, bytes, 2);
    return port;
}

// A dotted IPv4 address as stored (first octet first in memory); exactly four decimal octets.
bool parseDotted(const std::string& text, uint32_t* host) {
    uint8_t octets[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != '.')) return false;
        uint32_t value = 0;
        size_t digits = 0;
        // The cap of three digits keeps value at 999 or less, so it cannot overflow. In
        // "1234.0.0.1" the 4 is left over and fails the dot test of the next round. Leading zeros
        // are accepted and stay decimal: "010" is ten.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + uint32_t(text[at++] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        octets[i] = uint8_t(value);
    }
    if (at != text.size()) return false;
    std::memcpy(host, octets, 4);
    return true;
}

bool isLoopbackHost(uint32_t host) {
    uint8_t first;
    std::memcpy(&first, &host, 1);
    return first == 127;
}

uint32_t loopbackHost() {
    const uint8_t octets[4] = {127, 0, 0, 1};
    uint32_t host;
    std::memcpy(&host, octets, 4);
    return host;
}

// Makes the notifier on first use. The load and the store are separate steps, so creation relies
// on callers coming one at a time; startKind is the only one here. Code that must not create a
// notifier reads gNotifier directly.
platform::SocketNotifier& notifier() {
    platform::SocketNotifier* n = gNotifier.load();
    if (!n) {
        n = new platform::SocketNotifier;
        gNotifier.store(n);
    }
    return *n;
}

LibStatus startKind(uint16_t kind) {
    if (kind != kNetworkTcpIp) return kNetErrNotLoaded;  // no AppleTalk on this system
    if (!platform::ipv4Available()) return kNetErrNotLoaded;
    // With notifierThread off the condition stops early, so no notifier is even created.
    if (gSettings.notifierThread && !notifier().start()) return kNetErrNotLoaded;
    return kLibErrNone;
}

// This machine's interface addresses in the order the system gives them, each once, without
// 127.0.0.1; false when the system cannot tell.
bool collectInterfaceHosts(std::vector<uint32_t>* hosts) {
    const auto add = [hosts](uint32_t host) {
        // Keeps the first occurrence of a host and drops zero and repeats, so the order of the
        // calls decides the order of the result.
        if (host != 0 && std::find(hosts->begin(), hosts->end(), host) == hosts->end()) hosts->push_back(host);
    };
    // A list that is set replaces the system's answer even when it is empty. Entries that do not
    // parse are skipped without an error.
    if (gSettings.localAddresses) {
        for (const std::string& text : *gSettings.localAddresses) {
            uint32_t host;
            if (parseDotted(text, &host)) add(host);
        }
        return true;
    }
    uint32_t probe;
    uint32_t primary;
    if (parseDotted(gSettings.routeProbeHost, &probe) &&
        platform::localAddressToward(platform::Ipv4Address{probe, storedPort(1024)}, &primary) &&
        !isLoopbackHost(primary))
        add(primary);
    std::vector<platform::InterfaceAddress> interfaces;
    if (!platform::listInterfaceAddresses(&interfaces)) return false;
    for (const platform::InterfaceAddress& a : interfaces)
        if (a.up && !a.loopback && !isLoopbackHost(a.host)) add(a.host);
    return true;
}

// Configured addresses are judged by their first octet, system interfaces by their up and loopback
// flags. If the interfaces cannot be listed, the answer is no.
bool interfaceConfigured() {
    const bool loopbackCounts = gSettings.loopbackCountsAsNetwork;
    if (gSettings.localAddresses) {
        for (const std::string& text : *gSettings.localAddresses) {
            uint32_t host;
            if (parseDotted(text, &host) && (loopbackCounts || !isLoopbackHost(host))) return true;
        }
        return false;
    }
    std::vector<platform::InterfaceAddress> interfaces;
    if (!platform::listInterfaceAddresses(&interfaces)) return false;
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const platform::InterfaceAddress& a) {
        return a.up && (loopbackCounts || !a.loopback);
    });
}

// The local address toward `target`: the setting when there is one, else the kernel's answer.
bool localTowards(uint32_t target, uint32_t* host) {
    // A setting that does not parse is a failure; it does not fall back to the kernel.
    if (!gSettings.gatewayLocalAddress.empty()) return parseDotted(gSettings.gatewayLocalAddress, host);
    return platform::localAddressToward(platform::Ipv4Address{target, storedPort(1024)}, host);
}

LibStatus findGateway(uint32_t* gateway, uint32_t* local, bool wantLocal) {
    if (gSettings.gateway == "none") return kLibErrNotFound;
    if (!gSettings.gateway.empty()) {
        if (!parseDotted(gSettings.gateway, gateway)) return kLibErrNotFound;
        if (wantLocal && !localTowards(*gateway, local)) return kLibErrNotFound;
        return kLibErrNone;
    }
    uint32_t probe;
    if (!parseDotted(gSettings.routeProbeHost, &probe)) return kLibErrNotFound;
    // With no gateway set, the local address is the one toward the probe host, not toward the
    // gateway found below.
    if (wantLocal && !localTowards(probe, local)) return kLibErrNotFound;
    return platform::routeGatewayToward(probe, gateway) ? kLibErrNone : kLibErrNotFound;
}

}  // namespace

namespace net_internal {

platform::DatagramSockets& datagramSockets() {
    return gSettings.datagramSockets ? *gSettings.datagramSockets : platform::systemDatagramSockets();
}

platform::SocketNotifier* notifierIfRunning() {
    platform::SocketNotifier* const n = gNotifier.load();
    return n && n->running() ? n : nullptr;
}

}  // namespace net_internal

void NetEndpoint_Notify(NetEndpointEventProc proc, void* ownerData, NetEndpoint* endpoint, uint32_t event) {
    if (!proc) return;
    // The marker is the pointer value -1 and must be caught before the call at the end, which
    // would jump to it. Null owner data drops the event.
    if (proc == kNetEventSetsBits) {
        if (ownerData) Lib_AtomicSetBit(static_cast<uint32_t*>(ownerData), event);
        return;
    }
    proc(endpoint, ownerData, event);
}

void NetEndpoint_SetSettings(const NetTransportSettings& settings) { gSettings = settings; }

// Hands out a copy: changes to it count only once they are passed to NetEndpoint_SetSettings.
NetTransportSettings NetEndpoint_GetSettings() { return gSettings; }

// ---- Starting and stopping

LibStatus NetEndpoint_Startup(uint32_t kindMask) {
    if (const LibStatus err = Lib_Init(); err != kLibErrNone) return err;
    for (uint16_t kind = 0; kind < 2; ++kind) {
        if (!(kindMask & (1u << kind))) continue;
        if (const LibStatus err = startKind(kind); err != kLibErrNone) return err;
        gStarted |= 1u << kind;
    }
    // Shutdown must also run at exit after the notifier thread exists.
    Lib_ResetSystemHooks();
    Lib_InstallSystemHooks();
    Lib_AddExitProc(NetEndpoint_Shutdown);
    Lib_AddIdleProc(NetEndpoint_Idle);
    // Catches requests the loop never looked at. Mask 4 on a fresh process starts nothing and
    // fails here; mask 5 starts TCP/IP but still fails for bit 2. Mask 0 succeeds only when a kind
    // is already running.
    if (gStarted == 0 || (kindMask & ~gStarted) != 0) return kNetErrNotLoaded;
    return kLibErrNone;
}

// The TCP/IP bit goes last, so the kind still reads as started while the notifier stops; a second
// call then returns early. The notifier object itself stays, for a later start-up to use again.
void NetEndpoint_Shutdown() {
    gStarted &= ~(1u << kNetworkAppleTalk);
    if (!isStarted(kNetworkTcpIp)) return;
    if (platform::SocketNotifier* const n = gNotifier.load()) {
        // A notifier call under way may be waiting for the global lock.
        const NetGlobalLockRelease released;
        n->stop();
    }
    gStarted &= ~(1u << kNetworkTcpIp);
}

void NetEndpoint_Idle() {
    if (isStarted(kNetworkTcpIp)) NetEndpoint_IdleAll();
}

// ---- Availability

bool NetEndpoint_IsNetworkStarted(uint16_t kind) { return isStarted(kind); }

bool NetEndpoint_IsNetworkPresent(uint16_t kind) {
    if (isStarted(kind)) return true;
    return kind == kNetworkTcpIp && platform::ipv4Available();
}

// A started kind is available without another look at the interfaces, so the answer stays true if
// they go down later.
bool NetEndpoint_IsNetworkAvailable(uint16_t kind) {
    if (isStarted(kind)) return true;
    return NetEndpoint_IsNetworkPresent(kind) && kind == kNetworkTcpIp && interfaceConfigured();
}

// ---- The machine

uint32_t NetEndpoint_GetLocalAddresses(uint16_t kind, NetworkAddress* addresses, uint32_t size) {
    if (addresses)
        for (uint32_t i = 0; i < size; ++i) NetAddr_Clear(&addresses[i]);
    if (kind != kNetworkTcpIp || !isStarted(kind)) return 0;
    std::vector<uint32_t> hosts;
    try {
        if (!collectInterfaceHosts(&hosts)) return 0;
        hosts.push_back(loopbackHost());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (addresses)
        for (uint32_t i = 0; i < size && i < hosts.size(); ++i) NetAddr_MakeIP(&addresses[i], 0, hosts[i]);
    return uint32_t(hosts.size());
}

LibStatus NetEndpoint_GetPrimaryAddress(uint16_t kind, NetworkAddress* address) {
    if (NetEndpoint_GetLocalAddresses(kind, address, 1) == 0) return kNetErrNoAddress;
    return kLibErrNone;
}

LibStatus NetEndpoint_GetGateway(const NetworkAddress* reference, NetworkAddress* gateway, NetworkAddress* local) {
    if (gateway) NetAddr_Clear(gateway);
    if (local) NetAddr_Clear(local);
    if (reference && NetAddr_IsAppleTalk(reference)) return kLibErrUnsupported;
    if (!isStarted(kNetworkTcpIp)) return kLibErrNone;
    uint32_t gatewayHost = 0;
    uint32_t localHost = 0;
    // The outs are filled only after every lookup has succeeded, so on failure both stay cleared.
    if (const LibStatus err = findGateway(&gatewayHost, &localHost, local != nullptr); err != kLibErrNone) return err;
    if (gateway) NetAddr_MakeIP(gateway, 0, gatewayHost);
    if (local) NetAddr_MakeIP(local, 0, localHost);
    return kLibErrNone;
}

LibStatus NetEndpoint_GetHostName(char* text) {
    text[0] = 0;
    std::string name;
    if (!platform::hostName(&name)) return kNetErrNoAddress;
    // Longer names are cut to 255 bytes, leaving the last of the caller's 256 for the terminator.
    const size_t n = std::min<size_t>(name.size(), 255);
    std::memcpy(text, name.data(), n);
    text[n] = 0;
    return kLibErrNone;
}

LibStatus NetEndpoint_GetNetworkInfo(uint16_t kind, void*, uint32_t selector, uint32_t) {
    if (!isStarted(kind)) return kLibErrState;
    if (selector == kSelectorNothing) return kLibErrNone;
    return kLibErrUnsupported;  // the AppleTalk zone lists need AppleTalk, which never starts
}

// ---- Any endpoint

uint16_t NetEndpoint_GetType(const NetEndpoint* endpoint) { return endpoint->type; }

uint16_t NetEndpoint_GetNetworkKind(const NetEndpoint* endpoint) { return endpoint->kind; }

uint16_t NetEndpoint_GetState(const NetEndpoint* endpoint) { return endpoint->reportedState(); }

CriticalSection* NetEndpoint_GetCriticalSection(NetEndpoint* endpoint) { return &endpoint->section; }

void NetEndpoint_GetOwner(const NetEndpoint* endpoint, NetEndpointEventProc* proc, void** data) {
    // Procedure and data are read under one hold of the lock, so a writer that takes the same lock
    // cannot leave the caller with a mixed pair.
    Lib_LockGlobal();
    if (proc) *proc = endpoint->ownerProc;
    if (data) *data = endpoint->ownerData;
    Lib_UnlockGlobal();
}

void NetEndpoint_GetQueues(const NetEndpoint* endpoint, LibQueue** sendReturn, LibQueue** freeReceive,
                           LibQueue** received, LibQueue** expedited) {
    if (sendReturn) *sendReturn = endpoint->sendReturn;
    if (freeReceive) *freeReceive = endpoint->freeReceive;
    if (received) *received = endpoint->received;
    if (expedited) *expedited = endpoint->expedited;
}
