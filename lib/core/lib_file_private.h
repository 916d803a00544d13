#pragma once
// Shared by the file module's own sources (paths, streams, containers, the disk layer) and its
// tests; nothing else includes it.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/lib_chunk.h"
#include "lib/core/lib_file.h"
#include "lib/core/lib_filestream.h"

// --- Container caches: the header and entry table of a stream read as a container
struct ChunkCache {
    std::vector<uint8_t> header;  // header-length bytes from offset 0
    std::vector<uint8_t> table;   // slots × entry size bytes from the table offset
    uint32_t tableOffset = 0;
    uint32_t entrySize = 0;
    uint32_t slots = 0;
};

// The stream fields, for the module's free functions.
struct FileStreamAccess {
    static bool& writable(FileStream* s) { return s->writable_; }
    static int32_t& openCount(FileStream* s) { return s->openCount_; }
    static uint32_t& length(FileStream* s) { return s->length_; }
    static uint32_t& position(FileStream* s) { return s->position_; }
    static ChunkCache*& chunk(FileStream* s) { return s->chunk_; }
    static void destroy(FileStream* s) { delete s; }
};

namespace file_detail {

// Big-endian 32-bit fields of containers and of the attributes kept beside disk items.
inline uint32_t getBE(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void putBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// --- The three stream kinds
class DiskStream final : public FileStream {
public:
    DiskStream(int fd, dev_t dev, ino_t ino, bool writable, uint32_t length);
    ~DiskStream() override;
    LibErr read(uint32_t count, void* dst) override;
    LibErr write(uint32_t count, const void* src) override;
    LibErr getLength(uint32_t* length) override;
    LibErr setLength(uint32_t length) override;
    LibErr setPosition(uint32_t position) override;

    int fd;
    dev_t dev;
    ino_t ino;
};

class MemoryStream final : public FileStream {
public:
    MemoryStream(MemHandle h, bool writable);
    LibErr read(uint32_t count, void* dst) override;
    LibErr write(uint32_t count, const void* src) override;
    LibErr getLength(uint32_t* length) override;
    LibErr setLength(uint32_t length) override;
    LibErr setPosition(uint32_t position) override;

    MemHandle handle;
};

class EntryStream final : public FileStream {
public:
    EntryStream(FileStream* container, uint32_t slot, bool writable);
    LibErr read(uint32_t count, void* dst) override;
    LibErr write(uint32_t count, const void* src) override;
    LibErr getLength(uint32_t* length) override;
    LibErr setLength(uint32_t length) override;
    LibErr setPosition(uint32_t position) override;

    FileStream* container;  // holds one use of it
    uint32_t slot;
};

// --- Where an item is: a disk item, or a chain of entries inside containers
struct Location {
    FileStream* root = nullptr;         // a stream-backed root, or null for a disk item
    std::string disk;                   // canonical absolute path of the disk item ("/" the root)
    std::vector<std::string> entries;   // raw entry names, outermost first
};

struct FileDates {
    uint32_t created = 0;
    uint32_t modified = 0;
};

bool isInitialised();
void streamsStart();  // the dispose hook and an empty stream list
void streamsStop();   // every stream goes, whatever its open count
// Applies base, then path, to a copy of the current folder. A path text never leaves the place
// it starts from; a base text starting with '/' starts at the root.
LibErr resolve(FileBase base, FileBase path, Location* out);
LibErr locationInfo(const Location& loc, FileInfo* info, bool lookInside);
FileDates containerDates(const Location& loc);  // of the disk file holding the entries

// --- Open streams
void addStream(FileStream* s);
bool isStreamOpen(const FileStream* s);
size_t countOpenStreams();                  // for tests
LibErr openDisk(const std::string& path, bool write, FileStream** out);
LibErr flushDisk(DiskStream* s);
LibErr reopenForWriting(DiskStream* s, const std::string& path);  // same file, now writable
// Opens the root of loc (its disk file or root stream) and walks `depth` entries; the result
// holds one use. With `asContainer` the result's tables are loaded (-7206 when it holds none).
LibErr openChain(const Location& loc, size_t depth, bool write, bool asContainer, FileStream** out);
void closeDiskStreamsKeptFor(dev_t dev, ino_t ino);  // the streams listed PathRefs keep on a file
bool isDiskFileOpen(dev_t dev, ino_t ino);

// --- Names
std::string escapeName(std::string_view raw);            // at most 255 characters
LibErr unescapeName(std::string_view text, std::string* raw);  // cut to 255 bytes
void setInfoName(FileInfo* info, std::string_view raw);
LibErr splitPath(std::string_view text, std::vector<std::string>* rawComponents);

// --- Stream positions: reads and writes at an offset that leave the position as it was
LibErr readAt(FileStream* s, uint32_t offset, uint32_t count, void* dst);
LibErr writeAt(FileStream* s, uint32_t offset, uint32_t count, const void* src);

// --- Containers with raw names (lib_chunk.cpp)
LibErr chunkFind(FileStream* c, std::string_view raw, uint32_t* slot);
// A new entry stream holding a use of c; with `nested` its tables are loaded at once.
LibErr chunkOpenSlot(FileStream* c, uint32_t slot, bool write, bool nested, bool bypassEntryLock, FileStream** out);
EntryStream* findEntryStream(const FileStream* container, uint32_t slot);
bool diskFileIsContainer(const std::string& path, uint32_t* slots);
uint32_t chunkFlags(FileStream* c, uint32_t slot);
LibErr chunkEntryInfo(FileStream* c, uint32_t slot, FileInfo* info, FileDates dates);
LibErr chunkIndexedInfo(FileStream* c, int32_t index, FileInfo* info, FileDates dates);
LibErr chunkCountNamed(FileStream* c, uint32_t* count);
LibErr chunkAdd(FileStream* c, const FileInfo& info);
LibErr chunkDelete(FileStream* c, std::string_view raw);
LibErr chunkSetInfo(FileStream* c, std::string_view raw, const FileInfo& info);
bool chunkValidImage(const uint8_t* bytes, size_t length, uint32_t* slots);

}  // namespace file_detail

// --- The disk layer over POSIX (lib_file_posix.cpp)
namespace file_sys {

LibErr readAll(int fd, uint64_t offset, void* dst, size_t count);
LibErr writeAll(int fd, uint64_t offset, const void* src, size_t count);

struct DiskStat {
    bool isFolder = false;
    bool isFile = false;
    bool writable = false;      // some write permission bit set and the volume not read-only
    uint64_t size = 0;          // file bytes
    dev_t dev = 0;
    ino_t ino = 0;
    uint32_t created = 0;
    uint32_t modified = 0;
};

// Finder-style attributes kept beside a disk item; absent ones read as 0.
struct DiskMeta {
    uint32_t type = 0;
    uint32_t creator = 0;
    bool hidden = false;
};

LibErr specialFolder(int32_t code, std::string* path);     // canonical path of -2 … -8
LibErr statItem(const std::string& path, DiskStat* st);    // never follows a link
// The child of a folder by raw name: exact, else without regard to case; a link is followed
// only when it ends inside `tree`. Gives the canonical path.
LibErr lookupChild(const std::string& dir, std::string_view raw, const std::string& tree, std::string* child);
bool childExists(const std::string& dir, std::string_view raw, std::string* posixName);  // either case
LibErr listFolder(const std::string& dir, std::vector<std::string>* names);  // sorted POSIX names
std::string posixName(std::string_view raw);   // '/' stored as ':'
std::string rawName(std::string_view posix);   // and back
LibErr checkNewName(std::string_view raw);     // -7201 for names a Linux folder cannot hold
std::string parentOf(const std::string& path);
std::string baseName(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);

DiskMeta readMeta(const std::string& path);
LibErr writeMeta(const std::string& path, const DiskMeta& meta);
LibErr setLocked(const std::string& path, bool locked);

LibErr createFile(const std::string& path, int* fd);       // exclusive; never through a link
LibErr createFolder(const std::string& path);
LibErr removeItem(const std::string& path, bool folder);
LibErr renameItem(const std::string& from, const std::string& to);  // never replaces
LibErr openFile(const std::string& path, bool write, int* fd, DiskStat* st);  // a regular file only
LibErr closeFile(int fd);
LibErr setFileLength(int fd, uint64_t length);
// Writes the bytes to a new file beside `path` (with its mode, and its attributes unless new
// ones are given) and renames it over `path`: afterwards the file holds either all the new
// bytes or its old contents.
LibErr replaceContents(const std::string& path, const void* bytes, size_t length, const DiskMeta* meta);

}  // namespace file_sys
