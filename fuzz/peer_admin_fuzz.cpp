// Reads arbitrary bytes as an admin message on each datagram kind, and as a ban list, the way
// the peer session reads what arrives from the network. Any read outside the bytes shows up
// under the sanitizers; the checks stop on answers that break the reader's own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/peer_admin_wire.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1476) return 0;  // never more than one datagram's payload
    const uint32_t length = uint32_t(size);
    for (uint16_t kind = 0; kind < 4; ++kind) {
        NT_AdminMessage m;
        if (!NT_ParseAdmin(data, length, kind, &m)) continue;
        check(m.member < 32);
        check(m.address.length <= kNetAddressBytes);
        if (m.type == kNT_JoinReply && m.result == 0) {
            check(m.slots >= 1 && m.slots <= 32 && m.assignedIndex < m.slots && m.hostIndex < m.slots);
            for (uint16_t i = 0; i < m.addressCount; ++i) check(m.addresses[i].length <= kNetAddressBytes);
        }
        if (m.body) check(m.body >= data && m.body + m.bodyLength <= data + size);
        if (m.type == kNT_BanList) {
            uint32_t at = 0;
            for (int n = 0; n < 2000; ++n) {
                NT_BanWireEntry e;
                bool end = false;
                const uint32_t before = at;
                if (!NT_ReadBanEntry(m.body, m.bodyLength, &at, &e, &end) || end) break;
                check(at > before && at <= m.bodyLength);
                check(e.address.length <= kNetAddressBytes);
            }
        }
    }
    return 0;
}
