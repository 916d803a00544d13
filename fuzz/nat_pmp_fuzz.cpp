// Reads arbitrary datagrams of 0 to 32 bytes as what the gateway or the UPnP device sends, in
// every discovery state and, once a NAT-PMP router is known, against mappings in every state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/port_map_private.h"

namespace {

// Aborts rather than asserting, so a broken rule still stops the run in builds that define NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

constexpr uint32_t kMaxDatagram = 32;

// Runs on from one input to the next without a reset, so it is only compared with a value taken
// beforehand.
uint32_t gEvents = 0;
void onEvent(TrackerClient*, uint32_t) { ++gEvents; }

NetworkAddress address(uint32_t host, uint16_t port) {
    NetworkAddress a;
    NetAddr_Clear(&a);
    NetAddr_MakeIP(&a, port, host);
    return a;
}

// Puts a new mapper straight into the wanted state and kind by writing its fields, with no
// exchange before it. The caller ends it with PortMap_Dispose.
PortMapper* mapper(int32_t state, int32_t kind) {
    PortMapHost host;
    host.trackerMode = 2;  // no endpoint: nothing can be sent
    host.event = onEvent;
    PortMapper* const pm = PortMap_Create(host);
    check(pm != nullptr);
    pm->state = state;
    pm->kind = kind;
    pm->gateway = address(0x0100007F, 0xE714);
    pm->device = address(0x0100007F, 0x6C07);
    return pm;
}

struct Snapshot {
    int32_t state, kind;
    explicit Snapshot(const PortMapper* pm) : state(pm->state), kind(pm->kind) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxDatagram) size = kMaxDatagram;
    std::vector<uint8_t> block(sizeof(NetDatagramBuffer) + kMaxDatagram);
    NetDatagramBuffer* const d = reinterpret_cast<NetDatagramBuffer*>(block.data());
    d->capacity = kMaxDatagram;
    d->length = uint32_t(size);
    if (size) std::memcpy(NetBuffer_Data(d), data, size);
    // The port a mapping reply names, big-endian, so that some mappings below can match it: 1F 90
    // gives 8080. Under 10 bytes there is no such field and 0 stands in.
    const uint16_t port = size >= 10 ? uint16_t(data[8] << 8 | data[9]) : 0;

    for (int32_t state = kPortMapStart; state <= kPortMapControlReply; ++state) {
        for (bool fromGateway : {true, false}) {
            PortMapper* const pm = mapper(state, kPortMapUnknown);
            NetAddr_Copy(&d->address, fromGateway ? &pm->gateway : &pm->device);
            const Snapshot before(pm);
            PortMap_HandleDatagram(pm, d, fromGateway);
            check(pm->kind >= kPortMapUnknown && pm->kind <= kPortMapNatPmp);
            check(pm->kind != kPortMapUpnp);
            // Outside the two discovery states a datagram must leave state and kind alone. Within
            // them, settling on NAT-PMP takes exactly 12 bytes and ends the search at once.
            if (state != kPortMapStart && state != kPortMapSearching) {
                check(pm->state == before.state && pm->kind == before.kind);
            } else if (pm->kind == kPortMapNatPmp) {
                check(pm->state == kPortMapFinished && size == 12);
            }
            check(std::memchr(pm->model, 0, sizeof pm->model) != nullptr);
            PortMap_Dispose(pm);
        }
    }

    // Mappings of both protocols in every state, on the reply's port and on another one.
    PortMapper* const pm = mapper(kPortMapFinished, kPortMapNatPmp);
    std::vector<PortMapping*> mappings;
    for (int32_t state = kMappingNew; state <= kMappingDeleteReply; ++state) {
        for (bool tcp : {true, false}) {
            for (uint16_t internal : {port, uint16_t(port + 1)}) {
                PortMapping* const m = new PortMapping;
                // Ids count from 1 and four mappings share each state, so the id alone tells the
                // state a mapping began in: id 7 gives (7 - 1) / 4 = 1. This holds while
                // kMappingNew is 0 and the states are consecutive.
                m->id = uint32_t(mappings.size() + 1);
                m->state = state;
                m->tcp = tcp;
                m->internalPort = internal;
                m->mappedPort = 77;
                m->next = pm->mappings;
                pm->mappings = m;
                mappings.push_back(m);
            }
        }
    }
    NetAddr_Copy(&d->address, &pm->gateway);
    const uint32_t eventsBefore = gEvents;
    PortMap_HandleDatagram(pm, d, true);
    uint32_t changed = 0;
    for (const PortMapping* m : mappings) {
        check(m->state >= kMappingNew && m->state <= kMappingDeleteReply);
        // Either a new mapped port or a new state counts as a change, and a mapping with both
        // counts once.
        if (m->mappedPort != 77 || m->state != int32_t(((m->id - 1) / 4))) ++changed;
    }
    check(changed <= 1);  // a reply settles at most one mapping
    check(gEvents - eventsBefore <= 1);
    check(pm->state == kPortMapFinished && pm->kind == kPortMapNatPmp);
    PortMap_Dispose(pm);
    return 0;
}
