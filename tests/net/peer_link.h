#pragma once
// Peer sessions joined by an in-memory link instead of endpoints: what one sends arrives at the
// member whose address it names, after seeded loss, duplication and reordering. Each pump hands
// the senders their buffers back (transport event 10) and the receivers what arrived (event 12),
// as the datagram endpoint would. Used by the delivery tests and the benchmarks.
#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "lib/core/lib_clock.h"
#include "net/peer_session_private.h"

namespace peer_test {

struct LinkConditions {
    uint32_t lossPercent = 0;
    uint32_t duplicatePercent = 0;
    uint32_t reorderWithin = 0;  // an arrival may overtake up to this many earlier ones
    uint32_t seed = 1;
};

class MemoryLink {
public:
    explicit MemoryLink(LinkConditions c = {}) : conditions_(c), random_(c.seed) {}

    // The sessions take part under the address their members know them by.
    void attach(NT_SessionPrivate* s, const NetworkAddress& address) {
        ends_.push_back({s, address});
        s->link = &MemoryLink::carry;
        s->linkData = this;
    }
    void setConditions(const LinkConditions& c) { conditions_ = c; }
    // The session's datagrams come from, and reach it at, another address (a router moved its port).
    void move(const NT_SessionPrivate* s, const NetworkAddress& address) {
        for (End& e : ends_)
            if (e.session == s) e.address = address;
    }
    // The session also receives what is sent to `address`, as through a router that still
    // forwards a port it no longer sends from.
    void alsoReach(NT_SessionPrivate* s, const NetworkAddress& address) { aliases_.push_back({s, address}); }

    // Send-done for every buffer handed over, then every datagram in flight. Returns how many arrived.
    uint32_t pump() {
        for (const End& e : ends_)
            if (!Queue_IsEmpty(&e.session->sendReturn)) NT_SessionTransportProc(nullptr, e.session, kNetEventSent);
        std::deque<Datagram> now;
        now.swap(inFlight_);
        uint32_t arrived = 0;
        for (Datagram& d : now) {
            NT_SessionPrivate* to = d.to;
            LibQueueElement* e = Queue_Dequeue(&to->pool);
            if (!e) {
                ++noBuffer;
                continue;
            }
            auto* b = NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e));
            std::memcpy(NetBuffer_Data(b), d.bytes.data(), d.bytes.size());
            b->length = uint32_t(d.bytes.size());
            b->address = d.from;
            Queue_Enqueue(&to->received, &b->header.link);
            NT_SessionTransportProc(nullptr, to, kNetEventData);
            ++arrived;
        }
        return arrived;
    }
    bool idle() const { return inFlight_.empty(); }

    uint32_t sent = 0, lost = 0, duplicated = 0, noBuffer = 0;
    // Every datagram handed over, as it went out (scrambled), with its destination.
    struct Sent {
        NetDatagramBuffer* buffer;
        NetworkAddress to;
        std::vector<uint8_t> bytes;
    };
    std::vector<Sent> log;
    bool keepLog = false;

private:
    struct End {
        NT_SessionPrivate* session;
        NetworkAddress address;
    };
    struct Datagram {
        NT_SessionPrivate* to;
        NetworkAddress from;
        std::vector<uint8_t> bytes;
    };

    static LibStatus carry(NT_SessionPrivate* s, NetDatagramBuffer* b, void* data) {
        static_cast<MemoryLink*>(data)->take(s, b);
        return kLibErrNone;
    }
    void take(NT_SessionPrivate* s, NetDatagramBuffer* b) {
        ++sent;
        std::vector<uint8_t> bytes(NetBuffer_Data(b), NetBuffer_Data(b) + std::min(b->length, b->capacity));
        if (keepLog) log.push_back({b, b->address, bytes});
        const End* from = find(s);
        const End* to = findAddress(b->address);
        Queue_Enqueue(&s->sendReturn, &b->header.link);
        if (!from || !to) return;
        if (chance(conditions_.lossPercent)) {
            ++lost;
            return;
        }
        const uint32_t copies = chance(conditions_.duplicatePercent) ? 2 : 1;
        duplicated += copies - 1;
        for (uint32_t i = 0; i < copies; ++i) {
            const uint32_t back = conditions_.reorderWithin == 0
                                      ? 0
                                      : std::uniform_int_distribution<uint32_t>(0, conditions_.reorderWithin)(random_);
            const size_t at = inFlight_.size() - std::min<size_t>(back, inFlight_.size());
            inFlight_.insert(inFlight_.begin() + long(at), Datagram{to->session, from->address, bytes});
        }
    }
    bool chance(uint32_t percent) {
        return percent > 0 && std::uniform_int_distribution<uint32_t>(0, 99)(random_) < percent;
    }
    const End* find(const NT_SessionPrivate* s) const {
        for (const End& e : ends_)
            if (e.session == s) return &e;
        return nullptr;
    }
    const End* findAddress(const NetworkAddress& a) const {
        for (const End& e : ends_)
            if (NetAddr_Equal(&e.address, &a)) return &e;
        for (const End& alias : aliases_)
            if (NetAddr_Equal(&alias.address, &a)) return find(alias.session);
        return nullptr;
    }

    LinkConditions conditions_;
    std::mt19937 random_;
    std::vector<End> ends_;
    std::vector<End> aliases_;
    std::deque<Datagram> inFlight_;
};

// Sessions that are each other's members from the start (no join): slot i is session i, every
// one active and open, on the manual clock the caller installed.
class MemberGroup {
public:
    explicit MemberGroup(uint16_t count, LinkConditions c = {}) : link(c) {
        for (uint16_t i = 0; i < count; ++i) {
            NetworkAddress a;
            NetAddr_MakeIP(&a, htons(uint16_t(20000 + i)), htonl(0x7F000002 + i));
            addresses.push_back(a);
        }
        for (uint16_t i = 0; i < count; ++i) {
            NT_SessionPrivate* s = nullptr;
            NT_SessionCreate(&list_, &s, nullptr, nullptr, nullptr);
            NT_SessionSetTolerance(s, nullptr);
            s->poolGrowth = 0;
            s->clockBase = uint32_t(Lib_GetMilliseconds()) - 1000;
            NT_GrowPool(s, 64);
            NT_AllocateMembers(s, count);
            NT_SetUpMembers(s, (1u << count) - 1, count, i, 0, kNT_Active, nullptr);
            for (uint16_t j = 0; j < count; ++j) NT_InitMember(s, j, &addresses[j], false);
            s->memberCount = count;
            s->peakMembers = count;
            s->flags |= 1u << kNT_FlagOpen;
            NT_MakeKeys(s, true);
            if (!sessions.empty()) NT_SetSessionKey(s, sessions[0]->sessionKey);  // one key, as after the joins
            sessions.push_back(s);
            link.attach(s, addresses[i]);
        }
    }
    ~MemberGroup() {
        while (list_) NT_SessionUnlinkAndFree(&list_, list_);
    }
    MemberGroup(const MemberGroup&) = delete;
    MemberGroup& operator=(const MemberGroup&) = delete;

    // Everything in flight delivered, the buffers back, until the link is quiet.
    void settle() {
        for (int i = 0; i < 100 && (link.pump() > 0 || !link.idle()); ++i) {
        }
    }
    void timerPass() {
        for (NT_SessionPrivate* s : sessions) {
            NT_SessionLock(s);
            NT_TimerPass(s, NT_SessionTime(s));
            NT_SessionUnlock(s);
        }
    }

    MemoryLink link;
    std::vector<NetworkAddress> addresses;
    std::vector<NT_SessionPrivate*> sessions;

private:
    NT_SessionPrivate* list_ = nullptr;
};

inline NetDatagramBuffer* takeQueued(LibQueue* q) {
    LibQueueElement* e = Queue_Dequeue(q);
    return e ? NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e)) : nullptr;
}

inline uint32_t payloadWord(NetDatagramBuffer* b) {
    uint8_t bytes[4] = {};
    uint16_t n = 4;
    NT_CopyPayload(b, bytes, &n);
    return n == 4 ? NT_Get32(bytes) : 0xFFFFFFFFu;
}

}  // namespace peer_test
