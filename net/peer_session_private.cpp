#include "net/peer_session_private.h"

#include "lib/core/lib_clock.h"

const char* NT_StateName(uint16_t state) {
    static const char* const kNames[] = {"Inactive", "Joining", "Ready", "Active", "Leaving"};
    return state < 5 ? kNames[state] : kNames[0];
}

uint32_t NT_SessionTime(const NT_SessionPrivate* s) {
    if (Lib_TestBit(&s->flags, kNT_FlagStopped)) return 1;
    const uint32_t t = uint32_t(Lib_GetMilliseconds()) - s->clockBase;
    return t == 0 ? 1 : t;
}

NT_BufferInfo* NT_GetBufferInfo(NetDatagramBuffer* buffer) {
    return buffer ? static_cast<NT_BufferInfo*>(buffer->header.userWord) : nullptr;
}

void NT_SessionLock(NT_SessionPrivate* s) {
    if (s->section) Lib_EnterCriticalSection(s->section);
    Lib_EnterDeferred(false);
}

void NT_SessionUnlock(NT_SessionPrivate* s) {
    Lib_LeaveDeferred(false);
    if (s->section) Lib_LeaveCriticalSection(s->section);
}
