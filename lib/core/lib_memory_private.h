#pragma once
// The record behind a MemHandle, shared by the memory module's own sources only.
#include <cstddef>

#include "lib/core/lib_memory.h"

namespace mem_detail {

// The master pointer comes first, so a handle (its address) is also the record's address.
struct HandleRecord {
    char* master;     // the contents; never null, at least one byte is allocated
    size_t size;      // bytes of contents
    bool locked;      // size changes are refused while set
    bool temporary;   // made by Mem_NewTempHandle
};

HandleRecord* record(MemHandle h);

// Replaces the contents by a malloc'd block the handle takes over.
void adoptContents(MemHandle h, char* bytes, size_t size);

}  // namespace mem_detail
