// CHNK containers: checking and caching the tables, entry streams, adding, deleting and changing
// entries, and moving data regions.
#include "lib/core/lib_chunk.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/core/lib_file_private.h"

namespace file_detail {

namespace {

constexpr uint32_t kMaxHeaderLength = 65536;  // a header this long holds nothing we read
// Bounds the stride from one table row to the next. Rows longer than the 80 bytes used here are
// accepted, and slotBytes steps by the container's own entry size.
constexpr uint32_t kMaxEntrySize = 65536;
constexpr uint32_t kCopyBlock = 32768;

// Field offsets inside an entry.
constexpr uint32_t kFlagsAt = 64;
constexpr uint32_t kOffsetAt = 68;
constexpr uint32_t kLengthAt = 72;
constexpr uint32_t kTypeAt = 76;

// The header fields in native integers. Only values that parseHeader has accepted may be used to
// size buffers or locate the table.
struct Header {
    uint32_t headerLength, tableOffset, entrySize, slots;
};

// The header's own rules, against the container's length (64-bit, so nothing wraps).
bool parseHeader(const uint8_t* bytes, uint64_t length, Header* h) {
    // The length test comes first, so no header byte is read from a shorter buffer.
    if (length < kChunkHeaderSize || getBE(bytes) != kChunkMagic) return false;
    h->headerLength = getBE(bytes + 4);
    h->tableOffset = getBE(bytes + 8);
    h->entrySize = getBE(bytes + 12);
    h->slots = getBE(bytes + 16);
    // A container with its table at 20 and ten 80-byte rows needs 20 + 800 = 820 bytes. This bound
    // also lets later code multiply slot by entry size in 32 bits.
    return h->headerLength >= kChunkHeaderSize && h->headerLength <= std::min<uint64_t>(length, kMaxHeaderLength) &&
           h->entrySize >= kChunkEntrySize && h->entrySize <= kMaxEntrySize &&
           uint64_t(h->tableOffset) + uint64_t(h->slots) * h->entrySize <= length;
}

// Every name ends inside its field; every named entry's data lies inside the container.
bool checkTable(const uint8_t* table, const Header& h, uint64_t length) {
    for (uint64_t slot = 0; slot < h.slots; ++slot) {
        const uint8_t* e = table + slot * h.entrySize;
        // Free slots must pass this too; their zero first byte is enough.
        if (!std::memchr(e, 0, kChunkNameField)) return false;
        // A free slot's offset and length are ignored, so leftovers there cannot make a container
        // invalid.
        if (e[0] == 0) continue;
        const uint32_t offset = getBE(e + kOffsetAt), size = getBE(e + kLengthAt);
        // Offset 0 is the header's place, so it stands for "no data yet" and is accepted only with
        // length 0, the state chunkAdd gives a new entry.
        if ((offset == 0 && size != 0) || uint64_t(offset) + size > length) return false;
    }
    return true;
}

// Null until Chunk_LoadTables has succeeded on the stream. The slot helpers below don't test for
// that, so callers load the tables first.
ChunkCache* cacheOf(const FileStream* s) { return FileStreamAccess::chunk(const_cast<FileStream*>(s)); }

// Points into the cached table; the resize in growTable can invalidate it, so fetch it again after
// adding slots.
uint8_t* slotBytes(ChunkCache* k, uint32_t slot) { return k->table.data() + size_t(slot) * k->entrySize; }

// A view into the cache, not a copy: it changes when the slot is renamed or cleared. An empty view
// marks a free slot.
std::string_view slotName(ChunkCache* k, uint32_t slot) {
    const char* p = reinterpret_cast<const char*>(slotBytes(k, slot));
    return std::string_view(p, strnlen(p, kChunkNameField));
}

uint32_t slotField(ChunkCache* k, uint32_t slot, uint32_t at) { return getBE(slotBytes(k, slot) + at); }

// The error code is dropped, leaving 0 unless getLength stored a length. Chunk_LoadTables then
// rejects the stream as too short.
uint32_t lengthOf(FileStream* s) {
    uint32_t n = 0;
    s->getLength(&n);
    return n;
}

// Writes the cached header at its full length, so bytes after the five known fields go back as
// they were loaded.
LibErr writeHeader(FileStream* c) {
    ChunkCache* k = cacheOf(c);
    return writeAt(c, 0, uint32_t(k->header.size()), k->header.data());
}

// Changes are made in the cached row first and then written through here, which keeps the cache
// and the stream in step.
LibErr writeSlot(FileStream* c, uint32_t slot) {
    ChunkCache* k = cacheOf(c);
    return writeAt(c, k->tableOffset + slot * k->entrySize, k->entrySize, slotBytes(k, slot));
}

// One zero block serves every pass: 70000 bytes go out as 32768, 32768 and 4464. A count of 0
// writes nothing.
LibErr writeZeros(FileStream* c, uint32_t offset, uint32_t count) {
    const std::vector<uint8_t> zeros(std::min(count, kCopyBlock), 0);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, kCopyBlock);
        if (LibErr err = writeAt(c, offset + done, n, zeros.data())) return err;
        done += n;
    }
    return kLibErrNone;
}

// A name an entry can be given: stored whole, so that it is always found again.
LibErr entryName(const char* escaped, std::string* raw) {
    if (LibErr err = unescapeName(escaped, raw)) return err;
    // An empty name would mark the slot as free, and a zero byte inside one would make slotName
    // stop early. The limit of 63 leaves room for the terminator.
    if (raw->empty() || raw->size() > kChunkMaxName || raw->find('\0') != std::string::npos) return kLibErrFileBadName;
    return kLibErrNone;
}

// Clearing the whole field first supplies the terminator and removes the tail of a longer old
// name. The name must have passed entryName, or the copy could overrun the field.
void storeName(ChunkCache* k, uint32_t slot, const std::string& raw) {
    uint8_t* e = slotBytes(k, slot);
    std::memset(e, 0, kChunkNameField);
    std::memcpy(e, raw.data(), raw.size());
}

// Doubles the table and returns the first new slot: 10 rows of 80 bytes grow from 800 to 1600
// bytes, and slot 10 is free. An empty table gets one slot.
LibErr growTable(FileStream* c, uint32_t* freeSlot) {
    ChunkCache* k = cacheOf(c);
    const uint64_t oldSize = uint64_t(k->slots) * k->entrySize;
    const uint64_t newSlots = k->slots ? uint64_t(k->slots) * 2 : 1;
    const uint64_t newSize = newSlots * k->entrySize;
    if (newSize > UINT32_MAX) return kLibErrFileEOF;
    const uint32_t oldOffset = k->tableOffset;
    uint32_t newOffset = 0;
    // The table is handled like any data region: it grows in place at the container's end,
    // otherwise its rows are copied to the end.
    if (LibErr err = Chunk_ResizeRegion(c, oldOffset, uint32_t(oldSize), uint32_t(newSize), &newOffset)) return err;
    k->tableOffset = newOffset;
    putBE(k->header.data() + 8, newOffset);
    // The header now points to the moved rows but still holds the old slot count, which matches
    // what has been copied there.
    if (LibErr err = writeHeader(c)) return err;
    try {
        k->table.resize(size_t(newSize), 0);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    // Writes the old rows and the zeroed new ones together, before the count below makes the new
    // rows part of the table.
    if (LibErr err = writeAt(c, newOffset, uint32_t(newSize), k->table.data())) return err;
    *freeSlot = k->slots;
    k->slots = uint32_t(newSlots);
    putBE(k->header.data() + 16, k->slots);
    if (LibErr err = writeHeader(c)) return err;
    // The old place is wiped only after the header has stopped pointing to it. When the table grew
    // in place the offsets are equal, and wiping would erase live rows.
    if (newOffset != oldOffset) return writeZeros(c, oldOffset, uint32_t(oldSize));
    return kLibErrNone;
}

LibErr needWritable(FileStream* c) { return c->isWritable() ? kLibErrNone : kLibErrFilePermission; }

}  // namespace

// Applies the same two checks as Chunk_LoadTables to bytes already in memory. The header check
// must pass first, since it proves that the table lies inside the image; slots is set only on
// success.
bool chunkValidImage(const uint8_t* bytes, size_t length, uint32_t* slots) {
    Header h;
    if (!parseHeader(bytes, length, &h) || !checkTable(bytes + h.tableOffset, h, length)) return false;
    if (slots) *slots = h.slots;
    return true;
}

bool diskFileIsContainer(const std::string& path, uint32_t* slots) {
    FileStream* s = nullptr;
    if (openDisk(path, false, &s) != kLibErrNone) return false;
    // Loading the tables is the validity test. The slot count is taken before the close, because
    // the cache is reached through the stream.
    const bool valid = Chunk_LoadTables(s) == kLibErrNone;
    if (valid && slots) *slots = cacheOf(s)->slots;
    File_CloseStream(s);
    return valid;
}

// Searches linearly and loads the tables if needed, so later slot calls on the same container can
// rely on the cache. The result is a slot number, which stays right when the entry's data moves.
LibErr chunkFind(FileStream* c, std::string_view raw, uint32_t* slot) {
    if (LibErr err = Chunk_LoadTables(c)) return err;
    ChunkCache* k = cacheOf(c);
    // Free slots have empty names, so searching for an empty name would otherwise return the first
    // free slot.
    if (raw.empty() || raw.size() > kChunkMaxName) return kLibErrFileNotFound;
    for (uint32_t i = 0; i < k->slots; ++i) {
        if (slotName(k, i) == raw) {
            *slot = i;
            return kLibErrNone;
        }
    }
    return kLibErrFileNotFound;
}

uint32_t chunkFlags(FileStream* c, uint32_t slot) { return slotField(cacheOf(c), slot, kFlagsAt); }

// Opens by slot number, so the tables must already be loaded. bypassEntryLock skips the entry's
// own readable and writable flags, but writing still needs a writable container.
LibErr chunkOpenSlot(FileStream* c, uint32_t slot, bool write, bool nested, bool bypassEntryLock, FileStream** out) {
    *out = nullptr;
    ChunkCache* k = cacheOf(c);
    const uint32_t flags = slotField(k, slot, kFlagsAt);
    if (!bypassEntryLock && !(flags & kChunkReadable)) return kLibErrFilePermission;
    if (write && (!c->isWritable() || (!bypassEntryLock && !(flags & kChunkWritable)))) return kLibErrFilePermission;
    // The region was checked at load time; this checks it again against the container's present
    // length.
    if (uint64_t(slotField(k, slot, kOffsetAt)) + slotField(k, slot, kLengthAt) > lengthOf(c))
        return kLibErrFileBadContainer;
    auto* e = new EntryStream(c, slot, write);
    // The entry stream works through c and its cache, so c's open count rises with it. Both steps
    // come before Chunk_LoadTables, which refuses a stream that isStreamOpen doesn't report as
    // open.
    ++FileStreamAccess::openCount(c);
    addStream(e);
    if (nested) {
        if (LibErr err = Chunk_LoadTables(e)) {
            // A nested open that fails its checks leaves no stream behind, and the caller's
            // pointer stays null.
            File_CloseStream(e);
            return err;
        }
    }
    *out = e;
    return kLibErrNone;
}

LibErr chunkCountNamed(FileStream* c, uint32_t* count) {
    *count = 0;
    if (LibErr err = Chunk_LoadTables(c)) return err;
    ChunkCache* k = cacheOf(c);
    for (uint32_t i = 0; i < k->slots; ++i)
        if (!slotName(k, i).empty()) ++*count;
    return kLibErrNone;
}

LibErr chunkEntryInfo(FileStream* c, uint32_t slot, FileInfo* info, FileDates dates) {
    ChunkCache* k = cacheOf(c);
    std::memset(info, 0, sizeof *info);
    // Copied out of the cache because File_LookupType below takes a C string.
    const std::string name(slotName(k, slot));
    const uint32_t flags = slotField(k, slot, kFlagsAt);
    setInfoName(info, name);
    info->exists = (flags & kChunkReadable) != 0;
    info->writable = (flags & kChunkWritable) != 0;
    info->isDirectory = info->isContainer = (flags & kChunkNested) != 0;
    info->invisible = (flags & kChunkInvisible) != 0;
    info->created = dates.created;
    info->modified = dates.modified;
    if (flags & kChunkNested) {
        // A nested container that cannot be read reports no entries rather than failing.
        FileStream* nested = findEntryStream(c, slot);
        // A stream already open on this slot is reused. Raising its count pairs with the
        // File_CloseStream below, so the earlier user's hold on it remains.
        if (nested) ++FileStreamAccess::openCount(nested);
        else if (chunkOpenSlot(c, slot, false, true, false, &nested) != kLibErrNone) nested = nullptr;
        if (nested) {
            // The result can be ignored, because chunkCountNamed sets the count to 0 before
            // anything can fail.
            chunkCountNamed(nested, &info->size);
            File_CloseStream(nested);
        }
        // For a nested container, size is the number of named entries, not bytes, and type and
        // creator stay 0.
        return kLibErrNone;
    }
    info->size = slotField(k, slot, kLengthAt);
    info->type = slotField(k, slot, kTypeAt);
    FileTypeRow row{};
    File_LookupType(name.c_str(), info->type, &row);
    info->creator = row.creator;
    return kLibErrNone;
}

// The index counts named entries from 0 and skips free slots. With names in slots 0, 2 and 5,
// index 1 gives slot 2. A null info only asks whether the index exists.
LibErr chunkIndexedInfo(FileStream* c, int32_t index, FileInfo* info, FileDates dates) {
    if (index < 0) return kLibErrParam;
    if (LibErr err = Chunk_LoadTables(c)) return err;
    ChunkCache* k = cacheOf(c);
    int32_t seen = 0;
    for (uint32_t i = 0; i < k->slots; ++i) {
        if (slotName(k, i).empty()) continue;
        if (seen++ == index) return info ? chunkEntryInfo(c, i, info, dates) : kLibErrNone;
    }
    return kLibErrFileNotFound;
}

LibErr chunkAdd(FileStream* c, const FileInfo& info) {
    if (LibErr err = Chunk_LoadTables(c)) return err;
    if (LibErr err = needWritable(c)) return err;
    std::string raw;
    if (LibErr err = entryName(info.name, &raw)) return err;
    uint32_t slot = 0;
    // The tables are loaded and the name is valid by now, so a failed search can only mean that
    // the name is unused.
    if (chunkFind(c, raw, &slot) == kLibErrNone) return kLibErrFileExists;
    ChunkCache* k = cacheOf(c);
    bool found = false;
    // Slots freed by chunkDelete are used again before the table grows.
    for (uint32_t i = 0; i < k->slots && !found; ++i) {
        if (slotName(k, i).empty()) {
            slot = i;
            found = true;
        }
    }
    if (!found) {
        if (LibErr err = growTable(c, &slot)) return err;
    }
    // Taken only after growTable, whose resize may have moved the table's memory.
    uint8_t* e = slotBytes(k, slot);
    // Clears offset and length as well, so the entry starts without a data region and gets one on
    // its first growth.
    std::memset(e, 0, k->entrySize);
    storeName(k, slot, raw);
    // A writable, existing directory gets 1 + 2 + 4 = 7.
    const uint32_t flags = (info.exists ? kChunkReadable : 0) | (info.writable ? kChunkWritable : 0) |
                           (info.isDirectory ? kChunkNested : 0) | (info.invisible ? kChunkInvisible : 0);
    putBE(e + kFlagsAt, flags);
    putBE(e + kTypeAt, info.type);
    if (LibErr err = writeSlot(c, slot)) return err;
    if (!info.isDirectory) return kLibErrNone;
    // The new container is formatted even when the record makes it read-only or unreadable.
    FileStream* nested = nullptr;
    // Opened with nested false because there are no tables to load yet, and for writing because
    // Chunk_Format must set its length.
    if (LibErr err = chunkOpenSlot(c, slot, true, false, true, &nested)) return err;
    // Chunk_Format insists on an empty stream, which the cleared offset and length provide. Here
    // info.size is a slot count: 5 slots make 20 + 5 * 80 = 420 bytes, placed at the end of the
    // parent.
    const LibErr err = Chunk_Format(nested, info.size);
    File_CloseStream(nested);
    return err;
}

LibErr chunkDelete(FileStream* c, std::string_view raw) {
    if (LibErr err = Chunk_LoadTables(c)) return err;
    if (LibErr err = needWritable(c)) return err;
    uint32_t slot = 0;
    if (LibErr err = chunkFind(c, raw, &slot)) return err;
    // An open entry stream finds its data through the slot number; freeing the slot would leave it
    // reading an empty row or, later, another entry's.
    if (findEntryStream(c, slot)) return kLibErrFileBusy;
    ChunkCache* k = cacheOf(c);
    // Read before the row is cleared, since the region can't be found afterwards.
    const uint32_t offset = slotField(k, slot, kOffsetAt), size = slotField(k, slot, kLengthAt);
    std::memset(slotBytes(k, slot), 0, k->entrySize);
    if (LibErr err = writeSlot(c, slot)) return err;
    uint32_t unused = 0;
    // The region is given up only after its row is gone, so no entry refers to bytes that are cut
    // off. Only a region at the end shortens the container; others remain as unused space.
    return Chunk_ResizeRegion(c, offset, size, 0, &unused);
}

// Changes name, flags and type in place; the slot, offset and length stay, so streams open on the
// entry keep working. All name checks come before the first change to the cache.
LibErr chunkSetInfo(FileStream* c, std::string_view raw, const FileInfo& info) {
    if (LibErr err = Chunk_LoadTables(c)) return err;
    if (LibErr err = needWritable(c)) return err;
    uint32_t slot = 0;
    if (LibErr err = chunkFind(c, raw, &slot)) return err;
    std::string newName;
    if (LibErr err = entryName(info.name, &newName)) return err;
    uint32_t other = 0;
    // Keeping the same name is allowed; without the first test the entry would collide with
    // itself.
    if (newName != raw && chunkFind(c, newName, &other) == kLibErrNone) return kLibErrFileExists;
    ChunkCache* k = cacheOf(c);
    const uint32_t oldFlags = slotField(k, slot, kFlagsAt);
    storeName(k, slot, newName);
    // The nested flag comes from the stored row and not from the record, because it describes the
    // data, which this call doesn't convert.
    const uint32_t flags = (oldFlags & kChunkNested) | (info.exists ? kChunkReadable : 0) |
                           (info.writable ? kChunkWritable : 0) | (info.invisible ? kChunkInvisible : 0);
    uint32_t type = info.type;
    // Type 0 asks for a type looked up from the new name.
    if (type == 0) {
        FileTypeRow row{};
        File_LookupType(newName.c_str(), 0, &row);
        type = row.type;
    }
    putBE(slotBytes(k, slot) + kFlagsAt, flags);
    putBE(slotBytes(k, slot) + kTypeAt, type);
    return writeSlot(c, slot);
}

// --- Entry streams: the entry's offset and length are read from the container's table each
// time, since a write may move the region.
EntryStream::EntryStream(FileStream* c, uint32_t s, bool writable) : FileStream(Kind::Entry), container(c), slot(s) {
    writable_ = writable;
}

// Reads all or nothing: at position 90 of 100 bytes, a request for 20 fails and the position stays
// at 90.
LibErr EntryStream::read(uint32_t count, void* dst) {
    ChunkCache* k = cacheOf(container);
    const uint32_t size = slotField(k, slot, kLengthAt);
    if (uint64_t(position_) + count > size) return kLibErrFileEOF;
    if (LibErr err = readAt(container, slotField(k, slot, kOffsetAt) + position_, count, dst)) return err;
    position_ += count;
    return kLibErrNone;
}

LibErr EntryStream::write(uint32_t count, const void* src) {
    if (!writable_) return kLibErrFilePermission;
    const uint64_t end = uint64_t(position_) + count;
    if (end > UINT32_MAX) return kLibErrFileEOF;
    ChunkCache* k = cacheOf(container);
    // Writing 20 bytes at position 90 of 100 first grows the entry to 110.
    if (end > slotField(k, slot, kLengthAt)) {
        if (LibErr err = setLength(uint32_t(end))) return err;
    }
    // The offset is looked up after setLength, which may have moved the region; a value saved
    // earlier could point to the old place.
    if (LibErr err = writeAt(container, slotField(k, slot, kOffsetAt) + position_, count, src)) return err;
    position_ += count;
    return kLibErrNone;
}

LibErr EntryStream::getLength(uint32_t* length) {
    *length = slotField(cacheOf(container), slot, kLengthAt);
    return kLibErrNone;
}

// Resizes the region in the container, then records its new place and length in the entry's row.
// If the container is itself an entry, its own setLength repeats this one level up.
LibErr EntryStream::setLength(uint32_t length) {
    if (!writable_) return kLibErrFilePermission;
    ChunkCache* k = cacheOf(container);
    uint32_t offset = 0;
    if (LibErr err = Chunk_ResizeRegion(container, slotField(k, slot, kOffsetAt), slotField(k, slot, kLengthAt),
                                        length, &offset))
        return err;
    putBE(slotBytes(k, slot) + kOffsetAt, offset);
    putBE(slotBytes(k, slot) + kLengthAt, length);
    if (LibErr err = writeSlot(container, slot)) return err;
    // Shrinking pulls the position back, so it never lies beyond the new end.
    position_ = std::min(position_, length);
    return kLibErrNone;
}

LibErr EntryStream::setPosition(uint32_t position) {
    // A position equal to the length is allowed, so that writes can append.
    if (position > slotField(cacheOf(container), slot, kLengthAt)) return kLibErrFileEOF;
    position_ = position;
    return kLibErrNone;
}

}  // namespace file_detail

using namespace file_detail;

namespace {

bool usable(const FileStream* s) { return s && isStreamOpen(s); }

// Yields zero dates when the file is invalid or can't be resolved, so missing dates don't fail an
// entry query.
FileDates datesOf(FileBase containerFile) {
    Location loc;
    if (!containerFile.isValid() || resolve(containerFile, nullptr, &loc) != kLibErrNone) return {};
    return containerDates(loc);
}

}  // namespace

bool Chunk_IsContainerHandle(MemHandle handle) {
    return handle && chunkValidImage(reinterpret_cast<const uint8_t*>(*handle), Mem_GetHandleSize(handle), nullptr);
}

bool Chunk_IsContainerFile(FileBase file, uint32_t* slots) {
    if (slots) *slots = 0;
    Location loc;
    // Only a plain disk path goes on; a root, or a path that leads into container entries, is
    // refused.
    if (resolve(file, nullptr, &loc) != kLibErrNone || loc.root || !loc.entries.empty()) return false;
    return diskFileIsContainer(loc.disk, slots);
}

// Reads in stages: the fixed 20 bytes give the sizes, then the full header and table are read and
// checked. Later calls return at once, so callers can use it as a plain precondition.
LibErr Chunk_LoadTables(FileStream* s) {
    if (!usable(s)) return kLibErrParam;
    if (FileStreamAccess::chunk(s)) return kLibErrNone;
    const uint32_t length = lengthOf(s);
    uint8_t first[kChunkHeaderSize];
    Header h;
    if (length < kChunkHeaderSize || readAt(s, 0, kChunkHeaderSize, first) != kLibErrNone ||
        !parseHeader(first, length, &h))
        return kLibErrFileBadContainer;
    auto* k = new (std::nothrow) ChunkCache;
    if (!k) return kLibErrNoMemory;
    try {
        k->header.resize(h.headerLength);
        // parseHeader has shown that the table fits within the stream's length, so a header can't
        // ask for more memory than that.
        k->table.resize(size_t(h.slots) * h.entrySize);
    } catch (const std::bad_alloc&) {
        delete k;
        return kLibErrNoMemory;
    }
    if (readAt(s, 0, h.headerLength, k->header.data()) != kLibErrNone ||
        readAt(s, h.tableOffset, uint32_t(k->table.size()), k->table.data()) != kLibErrNone ||
        !checkTable(k->table.data(), h, length)) {
        delete k;
        return kLibErrFileBadContainer;
    }
    k->tableOffset = h.tableOffset;
    k->entrySize = h.entrySize;
    k->slots = h.slots;
    // Attached last, so a cache found on a stream is complete and checked. The failure paths above
    // delete it instead.
    FileStreamAccess::chunk(s) = k;
    return kLibErrNone;
}

LibErr Chunk_OpenEntry(FileStream* container, const char* name, bool write, bool nested, FileStream** out) {
    if (!out) return kLibErrParam;
    *out = nullptr;
    if (!usable(container) || !name) return kLibErrParam;
    std::string raw;
    if (LibErr err = unescapeName(name, &raw)) return err;
    uint32_t slot = 0;
    if (LibErr err = chunkFind(container, raw, &slot)) return err;
    return chunkOpenSlot(container, slot, write, nested, false, out);
}

LibErr Chunk_CountEntries(FileStream* container, const char* name, uint32_t* count) {
    if (!count) return kLibErrParam;
    *count = 0;
    if (!usable(container)) return kLibErrParam;
    if (!name) return chunkCountNamed(container, count);
    FileStream* nested = nullptr;
    // Unlike chunkEntryInfo, which reports 0 entries for an unreadable nested container, this
    // returns the error.
    if (LibErr err = Chunk_OpenEntry(container, name, false, true, &nested)) return err;
    const LibErr err = chunkCountNamed(nested, count);
    File_CloseStream(nested);
    return err;
}

LibErr Chunk_GetEntryInfo(FileStream* container, const char* name, FileInfo* info, FileBase containerFile) {
    if (!usable(container) || !name || !info) return kLibErrParam;
    std::memset(info, 0, sizeof *info);
    std::string raw;
    if (LibErr err = unescapeName(name, &raw)) return err;
    uint32_t slot = 0;
    if (LibErr err = chunkFind(container, raw, &slot)) return err;
    return chunkEntryInfo(container, slot, info, datesOf(containerFile));
}

LibErr Chunk_GetIndexedEntryInfo(FileStream* container, int32_t index, FileInfo* info, FileBase containerFile) {
    if (!usable(container)) return kLibErrParam;
    if (info) std::memset(info, 0, sizeof *info);
    return chunkIndexedInfo(container, index, info, datesOf(containerFile));
}

LibErr Chunk_Format(FileStream* stream, uint32_t slots) {
    if (!usable(stream)) return kLibErrParam;
    // Existing data is never overwritten.
    if (lengthOf(stream) != 0) return kLibErrFileBadContainer;
    const uint32_t n = slots >= 1 && slots <= 1000 ? slots : kChunkDefaultSlots;
    // The new bytes read as zeros, so the table needs no writing.
    if (LibErr err = stream->setLength(kChunkHeaderSize + n * kChunkEntrySize)) return err;
    uint8_t header[kChunkHeaderSize];
    putBE(header, kChunkMagic);
    putBE(header + 4, kChunkHeaderSize);
    // Header length and table offset are the same number because the table starts right after the
    // header.
    putBE(header + 8, kChunkHeaderSize);
    putBE(header + 12, kChunkEntrySize);
    putBE(header + 16, n);
    return writeAt(stream, 0, kChunkHeaderSize, header);
}

LibErr Chunk_AddEntry(FileStream* container, const FileInfo& info) {
    return usable(container) ? chunkAdd(container, info) : kLibErrParam;
}

LibErr Chunk_DeleteEntry(FileStream* container, const char* name) {
    if (!usable(container) || !name) return kLibErrParam;
    std::string raw;
    if (LibErr err = unescapeName(name, &raw)) return err;
    return chunkDelete(container, raw);
}

LibErr Chunk_SetEntryInfo(FileStream* container, const char* name, const FileInfo& info) {
    if (!usable(container) || !name) return kLibErrParam;
    std::string raw;
    if (LibErr err = unescapeName(name, &raw)) return err;
    return chunkSetInfo(container, raw, info);
}

// Moves bytes but doesn't touch the entry table, so the caller must store the new offset, as
// EntryStream::setLength and growTable do.
LibErr Chunk_ResizeRegion(FileStream* c, uint32_t offset, uint32_t oldSize, uint32_t newSize, uint32_t* newOffset) {
    if (!newOffset || !usable(c)) return kLibErrParam;
    *newOffset = offset;
    if (offset == 0 && oldSize != 0) return kLibErrFileBadContainer;
    if (oldSize == newSize) return kLibErrNone;
    const uint32_t length = lengthOf(c);
    // Covers an empty region at the very end as well. A new entry has offset 0 and goes on to the
    // move below.
    if (offset != 0 && uint64_t(offset) + oldSize == length) {
        if (uint64_t(offset) + newSize > UINT32_MAX) return kLibErrFileEOF;
        return c->setLength(offset + newSize);  // the last region: the container grows or shrinks
    }
    if (newSize < oldSize) return kLibErrNone;  // the tail stays as unused space
    // Old and new regions exist side by side during the copy, so the limit applies to the current
    // length plus the whole new size.
    if (uint64_t(length) + newSize > UINT32_MAX) return kLibErrFileEOF;
    // The region moves to the end; the new bytes past the old data already read as zeros.
    if (LibErr err = c->setLength(length + newSize)) return err;
    std::vector<uint8_t> block(std::min(newSize, kCopyBlock));
    // Growing 50 bytes at offset 100 to 80 in a 1000-byte container extends it to 1080 and copies
    // 100–149 to 1000–1049. Source and target can't overlap, and newOffset changes only once the
    // copy is complete.
    for (uint32_t done = 0; done < oldSize;) {
        const uint32_t n = std::min<uint32_t>(oldSize - done, uint32_t(block.size()));
        if (LibErr err = readAt(c, offset + done, n, block.data())) return err;
        if (LibErr err = writeAt(c, length + done, n, block.data())) return err;
        done += n;
    }
    *newOffset = length;
    return kLibErrNone;
}
