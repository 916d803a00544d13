#pragma once
// The library's dynamic memory: fixed pointer blocks and resizable handles (a master pointer to
// the contents, which may move while the handle is unlocked), byte-range edits on handles,
// CRC-32, and in-place compression and expansion of a handle's contents.
//
// A handle is a pointer to its master pointer: `*h` is the contents, valid until the next size
// change of an unlocked handle. Every edit either succeeds or leaves the handle as it was.
// Memory calls may run on any thread; a handle belongs to one thread at a time.
#include <cstddef>
#include <cstdint>

#include "lib/core/lib_errors.h"

using MemHandle = char**;

// A four-character code as one 32-bit value, first character in the high byte.
constexpr uint32_t memFourCC(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// Method codes of compression and expansion.
constexpr uint32_t kMemMethodZlib = memFourCC("zlib");       // one zlib stream (RFC 1950)
constexpr uint32_t kMemMethodBest = memFourCC("best");       // compression only: taken as zlib
constexpr uint32_t kMemMethodAny = memFourCC("****");        // compression only: taken as zlib
constexpr uint32_t kMemMethodFast = memFourCC("fast");       // compression only: taken as pack
constexpr uint32_t kMemMethodPack = memFourCC("pack");       // PackBits on bytes
constexpr uint32_t kMemMethodPackWords = memFourCC("PACK");  // PackBits on 16-bit units
constexpr uint32_t kMemMethodNone = memFourCC("none");       // contents unchanged
constexpr uint32_t kSqshTag = memFourCC("sqsh");

// What a compression or expansion did; filled for the caller, never stored in the handle.
struct SqshHeader {
    uint32_t tag;               // kSqshTag
    uint32_t method;            // the method actually used
    uint32_t uncompressedSize;  // bytes before compression (after expansion)
    uint32_t uncompressedCrc;   // CRC-32 of those bytes
    uint32_t storedSize;        // bytes in compressed form
    uint32_t storedCrc;         // CRC-32 of those bytes
    uint32_t reserved[2];       // zero
};
static_assert(sizeof(SqshHeader) == 32);

// Expansion refuses output beyond this many bytes unless the caller gives its own limit.
constexpr size_t kMemExpandLimit = size_t(16) << 20;

// Answers true for a handle that must not be freed (it backs an open memory stream).
using MemDisposeHook = bool (*)(MemHandle h);

// --- Pointer blocks
void* Mem_NewPtr(size_t size);                              // uncleared block, or null
void* Mem_NewPtrClear(size_t size);                         // zero-filled block, or null
void Mem_DisposePtr(void* p);                               // frees a block of either kind; null is ignored
void Mem_Zero(void* p, size_t count);                       // sets count bytes to 0
void Mem_Fill(void* p, uint8_t byte, size_t count);         // sets count bytes to byte
void Mem_Copy(void* dst, const void* src, size_t count);    // overlapping ranges allowed
void Mem_Move(void* dst, const void* src, size_t count);    // the same operation as Mem_Copy
uint32_t Mem_Crc32(const void* bytes, size_t length);       // standard CRC-32; length 0 gives 0

// --- Handles
MemHandle Mem_NewHandle(size_t size);                       // uncleared contents (size 0 allowed), or null
MemHandle Mem_NewTempHandle(size_t size);                   // for large short-lived reads, or null
MemHandle Mem_NewHandleFromBytes(const void* bytes, size_t count);  // a copy of the bytes, or null
MemHandle Mem_DuplicateHandle(MemHandle h);                 // a copy of the contents, or null
void Mem_DisposeHandle(MemHandle h);                        // frees it unless the dispose hook claims it
void Mem_SetDisposeHook(MemDisposeHook hook);               // one process-wide hook; null removes it
size_t Mem_GetHandleSize(MemHandle h);                      // contents size; 0 for null
bool Mem_IsHandleLocked(MemHandle h);                       // false also for null
bool Mem_LockHandle(MemHandle h, bool lock);                // locks or unlocks; returns the previous state

// --- Edits: -7002 on a locked handle, -7004 when memory runs out; the handle is unchanged then
LibErr Mem_SetHandleSize(MemHandle h, size_t size);                          // keeps the contents
LibErr Mem_AppendHandle(MemHandle h, MemHandle other);                       // appends other's contents
LibErr Mem_SetHandleFromHandle(MemHandle h, MemHandle other);                // becomes a copy of other
LibErr Mem_AppendBytes(MemHandle h, const void* bytes, size_t count);        // adds at the end
LibErr Mem_PrependBytes(MemHandle h, const void* bytes, size_t count);       // inserts at the start
LibErr Mem_SetHandleBytes(MemHandle h, const void* bytes, size_t count);     // replaces the contents
LibErr Mem_ReplaceBytes(MemHandle h, size_t offset, size_t length,           // [offset, offset+length)
                        const void* bytes, size_t count);                    // becomes the count bytes

// --- Compression in place; -7003 for an unknown method; header (optional) describes the result
LibErr Mem_CompressHandle(MemHandle h, uint32_t method, SqshHeader* header = nullptr);
// Expansion in place: -7002 for damaged or truncated data, -7004 when the result would pass
// `limit` bytes or memory runs out. Only zlib, pack, PACK and none expand.
LibErr Mem_ExpandHandle(MemHandle h, uint32_t method, SqshHeader* header = nullptr,
                        size_t limit = kMemExpandLimit);
