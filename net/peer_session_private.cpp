/*
 * Small readers of a session's record, and the session lock, which tracks its nesting per thread
 * so that its own deferred entry is not mistaken for the caller's.
 */
#include "net/peer_session_private.h"

#include "lib/core/lib_clock.h"

const char* NT_StateName(uint16_t state) {
    static const char* const kNames[] = {"Inactive", "Joining", "Ready", "Active", "Leaving"};
    return state < 5 ? kNames[state] : kNames[0];
}

uint32_t NT_SessionTime(const NT_SessionPrivate* s) {
    if (Lib_TestBit(&s->flags, kNT_FlagStopped)) return 1;
    // Unsigned subtraction stays right across a clock wrap: base 0xFFFFFFF0 and clock 0x10 give
    // 0x20.
    const uint32_t t = uint32_t(Lib_GetMilliseconds()) - s->clockBase;
    return t == 0 ? 1 : t;
}

NT_BufferInfo* NT_GetBufferInfo(NetDatagramBuffer* buffer) {
    return buffer ? static_cast<NT_BufferInfo*>(buffer->header.userWord) : nullptr;
}

namespace {

// How deeply this thread holds session locks, and whether it was in deferred context already when
// it took the outermost one.
thread_local uint32_t t_lockDepth = 0;
thread_local bool t_deferredOutside = false;

}  // namespace

void NT_SessionLock(NT_SessionPrivate* s) {
    // Must be read before Lib_EnterDeferred below, which would hide the caller's own context.
    const bool deferred = Lib_IsDeferred();
    if (s->section) Lib_EnterCriticalSection(s->section);
    Lib_EnterDeferred(false);
    // A nested entry already sees the outer lock's deferred context, so only the outermost one
    // records it.
    if (t_lockDepth++ == 0) t_deferredOutside = deferred;
}

void NT_SessionUnlock(NT_SessionPrivate* s) {
    --t_lockDepth;
    Lib_LeaveDeferred(false);
    if (s->section) Lib_LeaveCriticalSection(s->section);
}

bool NT_InDeferredContext() { return t_lockDepth > 0 ? t_deferredOutside : Lib_IsDeferred(); }
