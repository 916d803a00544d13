#pragma once
// CHNK containers: a small file system inside one stream (a disk file, a memory handle, or the
// data of an entry of another container, which makes a nested container).
//
// Layout, all integers unsigned 32-bit big-endian: a header {"CHNK", header length (>= 20),
// entry table offset, entry size (80 here), slot count}; the table of entries, each {name: a C
// string in 64 bytes, flags, data offset, data length, type}; and the entries' data regions.
// A container is used only after its header, table, names and regions have been checked
// against its length; anything else is -7206. Names given as text are escaped (lib_file.h) and
// compare byte for byte; a stored name holds at most 63 bytes, and a longer one is refused.
// Every call leaves the container stream's position as it found it.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_file.h"
#include "lib/core/lib_filestream.h"
#include "lib/core/lib_memory.h"

constexpr uint32_t kChunkMagic = memFourCC("CHNK");
constexpr uint32_t kChunkHeaderSize = 20;     // header length of containers made here
constexpr uint32_t kChunkEntrySize = 80;      // entry size of containers made here
constexpr uint32_t kChunkNameField = 64;      // bytes of an entry's name field
constexpr uint32_t kChunkMaxName = kChunkNameField - 1;
constexpr uint32_t kChunkDefaultSlots = 10;   // slots of a new container asked for 0 or above 1000
constexpr uint32_t kChunkMaxNesting = 32;     // containers a path may pass through

// Entry flags.
constexpr uint32_t kChunkReadable = 1;
constexpr uint32_t kChunkWritable = 2;
constexpr uint32_t kChunkNested = 4;  // the data is a container
constexpr uint32_t kChunkInvisible = 8;

bool Chunk_IsContainerHandle(MemHandle handle);                       // holds a valid container
bool Chunk_IsContainerFile(FileBase file, uint32_t* slots);           // a disk file holding one; its slot count
LibErr Chunk_LoadTables(FileStream* stream);                          // checks and caches header and table
// Opens the named entry as a new stream (for writing: the container and the entry must be
// writable, else -7209); with `nested` its own tables are loaded at once.
LibErr Chunk_OpenEntry(FileStream* container, const char* name, bool write, bool nested, FileStream** out);
// Named entries of the container, or (with a name) of that entry opened as a nested container.
LibErr Chunk_CountEntries(FileStream* container, const char* name, uint32_t* count);
// The entry's record; dates are those of `containerFile` (0 when it is not a disk file).
LibErr Chunk_GetEntryInfo(FileStream* container, const char* name, FileInfo* info, FileBase containerFile);
LibErr Chunk_GetIndexedEntryInfo(FileStream* container, int32_t index, FileInfo* info, FileBase containerFile);
// Makes an empty stream a container of `slots` slots (1 … 1000, else 10).
LibErr Chunk_Format(FileStream* stream, uint32_t slots);
// Adds an entry as the record describes (a nested container when it says is-directory, with
// `size` slots), doubling the table when no slot is free.
LibErr Chunk_AddEntry(FileStream* container, const FileInfo& info);
LibErr Chunk_DeleteEntry(FileStream* container, const char* name);   // -7208 while it is open
LibErr Chunk_SetEntryInfo(FileStream* container, const char* name, const FileInfo& info);  // rename, flags, type
// Gives a data region a new size; a region not at the end that grows moves to the end.
LibErr Chunk_ResizeRegion(FileStream* container, uint32_t offset, uint32_t oldSize, uint32_t newSize,
                          uint32_t* newOffset);
