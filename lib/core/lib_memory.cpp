/*
 * Builds resizable handles from a small heap record whose first field points to the contents; the
 * caller holds that field's address, and record() casts it back. Appends, prepends and
 * whole-content replacements reduce to Mem_ReplaceBytes, which changes the size through
 * Mem_SetHandleSize. The dispose hook is the only state shared between handles, and
 * Mem_DisposeHandle consults it before freeing.
 */
#include "lib/core/lib_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/core/lib_memory_private.h"

namespace {

std::atomic<MemDisposeHook> gDisposeHook{nullptr};

// malloc(0) may answer null; every block holds at least one byte so that a null result
// always means that memory ran out.
void* allocBytes(size_t size) { return std::malloc(size ? size : 1); }

MemHandle newHandle(size_t size, bool temporary) {
    auto* rec = static_cast<mem_detail::HandleRecord*>(std::malloc(sizeof(mem_detail::HandleRecord)));
    if (!rec) return nullptr;
    rec->master = static_cast<char*>(allocBytes(size));
    if (!rec->master) {
        std::free(rec);
        return nullptr;
    }
    rec->size = size;
    rec->locked = false;
    rec->temporary = temporary;
    // The address of the first member is also the record's address, which is what lets record()
    // cast back.
    return &rec->master;
}

// True when [p, p + count) overlaps the handle's contents, which a resize may move or free.
bool insideContents(const mem_detail::HandleRecord* rec, const void* p, size_t count) {
    // Compared as integers, because ordering pointers into unrelated blocks is unspecified in C++.
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(rec->master);
    return count && a < b + rec->size && b < a + count;
}

}  // namespace

namespace mem_detail {

HandleRecord* record(MemHandle h) { return reinterpret_cast<HandleRecord*>(h); }

// The old contents are freed first, so bytes must be a different block. It must come from malloc,
// since later calls pass it to realloc or free.
void adoptContents(MemHandle h, char* bytes, size_t size) {
    HandleRecord* rec = record(h);
    std::free(rec->master);
    rec->master = bytes;
    rec->size = size;
}

}  // namespace mem_detail

using mem_detail::HandleRecord;
using mem_detail::record;

void* Mem_NewPtr(size_t size) { return allocBytes(size); }

void* Mem_NewPtrClear(size_t size) { return std::calloc(size ? size : 1, 1); }

void Mem_DisposePtr(void* p) { std::free(p); }

// The count test lets a null pointer through with count 0, which memset itself does not allow.
void Mem_Zero(void* p, size_t count) {
    if (count) std::memset(p, 0, count);
}

void Mem_Fill(void* p, uint8_t byte, size_t count) {
    if (count) std::memset(p, byte, count);
}

void Mem_Copy(void* dst, const void* src, size_t count) {
    if (count) std::memmove(dst, src, count);
}

void Mem_Move(void* dst, const void* src, size_t count) { Mem_Copy(dst, src, count); }

MemHandle Mem_NewHandle(size_t size) { return newHandle(size, false); }

MemHandle Mem_NewTempHandle(size_t size) { return newHandle(size, true); }

MemHandle Mem_NewHandleFromBytes(const void* bytes, size_t count) {
    if (count && !bytes) return nullptr;
    MemHandle h = Mem_NewHandle(count);
    if (h) Mem_Copy(*h, bytes, count);
    return h;
}

MemHandle Mem_DuplicateHandle(MemHandle h) {
    if (!h) return nullptr;
    // The copy starts unlocked and not temporary, whatever the source was.
    return Mem_NewHandleFromBytes(*h, record(h)->size);
}

void Mem_DisposeHandle(MemHandle h) {
    if (!h) return;
    // Loaded once, so a hook removed by another thread cannot turn null between the test and the
    // call.
    const MemDisposeHook hook = gDisposeHook.load();
    if (hook && hook(h)) return;
    HandleRecord* rec = record(h);
    std::free(rec->master);
    std::free(rec);
}

void Mem_SetDisposeHook(MemDisposeHook hook) { gDisposeHook.store(hook); }

size_t Mem_GetHandleSize(MemHandle h) { return h ? record(h)->size : 0; }

bool Mem_IsHandleLocked(MemHandle h) { return h && record(h)->locked; }

// The lock is a flag, not a count: nested users must put back the returned state rather than
// simply unlock.
bool Mem_LockHandle(MemHandle h, bool lock) {
    if (!h) return false;
    HandleRecord* rec = record(h);
    const bool was = rec->locked;
    rec->locked = lock;
    return was;
}

LibErr Mem_SetHandleSize(MemHandle h, size_t size) {
    if (!h) return kLibErrParam;
    HandleRecord* rec = record(h);
    if (rec->locked) return kLibErrState;
    if (size == rec->size) return kLibErrNone;
    // Asking for at least one byte keeps master non-null. On failure realloc leaves the old block
    // intact, so the record still describes it.
    char* grown = static_cast<char*>(std::realloc(rec->master, size ? size : 1));
    if (!grown) {
        // A failed shrink leaves a block that is merely larger than needed.
        if (size > rec->size) return kLibErrNoMemory;
    } else {
        rec->master = grown;
    }
    rec->size = size;
    return kLibErrNone;
}

LibErr Mem_ReplaceBytes(MemHandle h, size_t offset, size_t length, const void* bytes, size_t count) {
    if (!h || (count && !bytes)) return kLibErrParam;
    HandleRecord* rec = record(h);
    // Subtracting offset, already known to be within the size, avoids the wrap that offset +
    // length could suffer.
    if (rec->locked || offset > rec->size || length > rec->size - offset) return kLibErrState;
    const size_t kept = rec->size - length;
    if (count > SIZE_MAX - kept) return kLibErrNoMemory;

    // Source bytes inside the handle itself would move with the contents: copy them first.
    void* ownCopy = nullptr;
    if (insideContents(rec, bytes, count)) {
        ownCopy = std::malloc(count);
        if (!ownCopy) return kLibErrNoMemory;
        std::memcpy(ownCopy, bytes, count);
        bytes = ownCopy;
    }
    const size_t oldSize = rec->size;
    const size_t tail = oldSize - offset - length;
    LibErr err = kLibErrNone;
    // Growing comes before the move to make room, shrinking after it so the tail is not cut off.
    // Replacing 2 bytes at offset 1 of 6 with 3 gives kept 4 and tail 3: grow to 7, move 3 bytes
    // from 3 to 4, then write 3 at 1.
    if (count > length) err = Mem_SetHandleSize(h, kept + count);
    if (err == kLibErrNone) {
        // master is read again because the resize may have moved it. The tail moves first, or a
        // longer replacement would overwrite its start.
        Mem_Move(rec->master + offset + count, rec->master + offset + length, tail);
        Mem_Copy(rec->master + offset, bytes, count);
        if (count < length) err = Mem_SetHandleSize(h, kept + count);  // shrinking cannot fail
    }
    std::free(ownCopy);
    return err;
}

LibErr Mem_AppendBytes(MemHandle h, const void* bytes, size_t count) {
    return Mem_ReplaceBytes(h, Mem_GetHandleSize(h), 0, bytes, count);
}

LibErr Mem_PrependBytes(MemHandle h, const void* bytes, size_t count) {
    return Mem_ReplaceBytes(h, 0, 0, bytes, count);
}

LibErr Mem_SetHandleBytes(MemHandle h, const void* bytes, size_t count) {
    return Mem_ReplaceBytes(h, 0, Mem_GetHandleSize(h), bytes, count);
}

LibErr Mem_AppendHandle(MemHandle h, MemHandle other) {
    if (!other) return kLibErrParam;
    // Appending a handle to itself works: Mem_ReplaceBytes sees the overlap and copies the source
    // before resizing.
    return Mem_AppendBytes(h, *other, record(other)->size);
}

LibErr Mem_SetHandleFromHandle(MemHandle h, MemHandle other) {
    if (!other) return kLibErrParam;
    // Nothing to copy, but a locked handle is still refused as in other edits.
    if (h == other) return Mem_IsHandleLocked(h) ? kLibErrState : kLibErrNone;
    return Mem_SetHandleBytes(h, *other, record(other)->size);
}
