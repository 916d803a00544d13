// Delivery between members: packets, reliable requests and responses, raw datagrams, the receive
// path and the resends.
#include "net/peer_session_private.h"

uint32_t NT_ResendPass(NT_SessionPrivate* s, uint16_t member, uint32_t timeout, uint32_t level, uint32_t now) {
    (void)timeout;
    (void)level;
    NT_Member* m = &s->members[member];
    uint32_t oldest = 0;
    Lib_LockGlobal();
    for (LibQueueElement* e = m->outgoingRequests.head.load(); e; e = e->next) {
        const NT_BufferInfo* info = NT_GetBufferInfo(NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e)));
        const int32_t age = info ? NT_TimeDiff(now, info->word) : 0;
        if (age > 0 && uint32_t(age) > oldest) oldest = uint32_t(age);
    }
    Lib_UnlockGlobal();
    return oldest;
}
