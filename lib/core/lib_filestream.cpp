// File streams (open, share, close), memory streams, the write side of the file module and the
// type table.
#include "lib/core/lib_filestream.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "lib/core/lib_file_private.h"

// The cached container tables belong to the stream and go with it; a stream never read as a
// container has null here, which delete accepts.
FileStream::~FileStream() { delete chunk_; }

LibErr FileStream::getPosition(uint32_t* position) {
    *position = position_;
    return kLibErrNone;
}

namespace file_detail {

namespace {

// Owns the streams from addStream until finish or streamsStop deletes them. No lock covers this
// list, unlike the handles below, so stream calls must not run at the same time on several
// threads.
std::vector<FileStream*> gStreams;  // every open stream

// Handles backing open memory streams. The dispose hook may run on any thread.
std::mutex gHandlesLock;
// Holds one element for each open memory stream, so a handle opened twice appears twice and stays
// protected until both streams are closed.
std::vector<MemHandle> gStreamHandles;

bool refuseDispose(MemHandle h) {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    return std::find(gStreamHandles.begin(), gStreamHandles.end(), h) != gStreamHandles.end();
}

void forgetHandle(MemHandle h) {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    // Removes a single occurrence, leaving those of other streams on the same handle.
    const auto it = std::find(gStreamHandles.begin(), gStreamHandles.end(), h);
    if (it != gStreamHandles.end()) gStreamHandles.erase(it);
}

// Identity is device plus inode, not path, so two hard links to one file lead to the same stream.
DiskStream* findDisk(dev_t dev, ino_t ino) {
    for (FileStream* s : gStreams) {
        if (s->kind() != FileStream::Kind::Disk) continue;
        auto* d = static_cast<DiskStream*>(s);
        if (d->dev == dev && d->ino == ino) return d;
    }
    return nullptr;
}

// Frees a stream whose last use ended, closing the use it holds of its container.
LibErr finish(FileStream* s) {
    gStreams.erase(std::find(gStreams.begin(), gStreams.end(), s));
    LibErr err = kLibErrNone;
    switch (s->kind()) {
        case FileStream::Kind::Entry:
            err = File_CloseStream(static_cast<EntryStream*>(s)->container);
            break;
        case FileStream::Kind::Memory:
            forgetHandle(static_cast<MemoryStream*>(s)->handle);
            break;
        case FileStream::Kind::Disk: {
            // Closed here and not left to the destructor, which could not hand a close error back
            // to the caller.
            auto* d = static_cast<DiskStream*>(s);
            err = file_sys::closeFile(d->fd);
            d->fd = -1;  // released by the system even when the close reports an error
            break;
        }
    }
    FileStreamAccess::destroy(s);
    return err;
}

// Built-in type and creator codes by extension; the last row is the default row.
struct BuiltInRow {
    const char type[5];
    const char creator[5];
    const char extension[5];
    bool preferred;
};
// The default row must stay last, because findRow leaves that position out of both searches. Where
// several rows share a type or an extension, the preferred flag decides: "png" gives PNGf, not
// "PNG ".
constexpr BuiltInRow kTypeRows[] = {
    {"TEXT", "ttxt", "txt", true},  {"TEXT", "ttxt", "text", false}, {"TEXT", "CWIE", "c", false},
    {"TEXT", "CWIE", "cp", false},  {"TEXT", "CWIE", "cpp", false},  {"TEXT", "CWIE", "h", false},
    {"TEXT", "CWIE", "hp", false},  {"TEXT", "CWIE", "hpp", false},  {"PNGf", "ogle", "png", true},
    {"PNG ", "ogle", "png", false}, {"GIFf", "ogle", "gif", true},   {"GIF ", "ogle", "gif", false},
    {"JPEG", "ogle", "jpg", true},  {"JPEG", "ogle", "jpeg", false}, {"BMPf", "ogle", "bmp", true},
    {"BMP ", "ogle", "bmp", false}, {"PICT", "ttxt", "pct", true},   {"PICT", "ttxt", "pict", false},
    {"????", "????", "", false},
};
constexpr size_t kTypeRowCount = sizeof kTypeRows / sizeof kTypeRows[0];

// Packs up to four characters, lower-cased, from the top byte down, with zeros after a short text:
// "TXT" and "txt" both give 0x74787400. Characters after the fourth are ignored, so "jpeg2" has
// the code of "jpeg".
uint32_t packCode(const char* chars) {
    uint32_t code = 0;
    size_t i = 0;
    for (; i < 4 && chars[i]; ++i) {
        char c = chars[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        code |= uint32_t(uint8_t(c)) << (24 - 8 * i);
    }
    return code;
}

FileTypeRow rowAt(size_t i) {
    const BuiltInRow& r = kTypeRows[i];
    return {memFourCC(r.type), memFourCC(r.creator), packCode(r.extension), r.preferred ? kFileTypePreferred : 0};
}

// The first preferred row that matches, else the first that matches, else the default row.
template <class Match>
FileTypeRow findRow(Match matches) {
    // Two passes are needed because a preferred row wins even over an earlier plain one. "cpp" has
    // no preferred row, so the second pass finds it. Stopping at i + 1 keeps the default row out
    // of both.
    for (size_t i = 0; i + 1 < kTypeRowCount; ++i)
        if (matches(rowAt(i)) && kTypeRows[i].preferred) return rowAt(i);
    for (size_t i = 0; i + 1 < kTypeRowCount; ++i)
        if (matches(rowAt(i))) return rowAt(i);
    return rowAt(kTypeRowCount - 1);
}

// Succeeds only for a text path of exactly one component. File_AppendHandle uses it before
// creating an item, as File_Create takes a base and one name, not a longer path.
bool singleName(const FileBase& path, std::string* raw) {
    if (path.kind() != FileBase::Kind::Text) return false;
    std::vector<std::string> parts;
    if (splitPath(path.text(), &parts) != kLibErrNone || parts.size() != 1) return false;
    raw->swap(parts.front());
    return true;
}

// For a container to be made, size counts slots, not bytes: a directory record with 40 gives 40
// slots, while 0 or 1001 gives the default.
uint32_t formatSlots(const FileInfo& info) {
    return info.isDirectory && info.size >= 1 && info.size <= 1000 ? info.size : kChunkDefaultSlots;
}

// Makes a folder, a container file or a plain file, and removes it again if a later step fails.
// The name test ignores case, so "README" is refused beside "Readme".
LibErr createOnDisk(const std::string& folder, const std::string& raw, const FileInfo& info) {
    if (LibErr err = file_sys::checkNewName(raw)) return err;
    if (file_sys::childExists(folder, raw, nullptr)) return kLibErrFileExists;
    const std::string path = file_sys::joinPath(folder, file_sys::posixName(raw));
    if (info.isDirectory && !info.isContainer) {
        if (LibErr err = file_sys::createFolder(path)) return err;
        LibErr err = file_sys::writeMeta(path, {0, 0, info.invisible != 0});
        // Locking comes after the attribute, since Linux asks for write permission on an item to
        // set its user attributes.
        if (err == kLibErrNone && !info.writable) err = file_sys::setLocked(path, true);
        if (err != kLibErrNone) file_sys::removeItem(path, true);
        return err;
    }
    int fd = -1;
    if (LibErr err = file_sys::createFile(path, &fd)) return err;
    LibErr err = kLibErrNone;
    if (info.isContainer) {
        // The descriptor served only to claim the name exclusively. Formatting needs a listed
        // stream, so the file is opened again through openDisk.
        file_sys::closeFile(fd);
        err = file_sys::writeMeta(path, {kFileTypeContainer, kFileTypeContainer, false});
        FileStream* s = nullptr;
        if (err == kLibErrNone) err = openDisk(path, true, &s);
        if (err == kLibErrNone) {
            err = Chunk_Format(s, formatSlots(info));
            // The stream is closed even when formatting failed, and the first error is the one
            // reported.
            const LibErr closed = File_CloseStream(s);
            if (err == kLibErrNone) err = closed;
        }
    } else {
        // The new file is extended to the asked size and reads as zeros.
        if (info.size > 0) err = file_sys::setFileLength(fd, info.size);
        const LibErr closed = file_sys::closeFile(fd);
        if (err == kLibErrNone) err = closed;
        if (err == kLibErrNone) err = file_sys::writeMeta(path, {info.type, info.creator, info.invisible != 0});
        if (err == kLibErrNone && !info.writable) err = file_sys::setLocked(path, true);
    }
    // createFile succeeded only because the name was free, so what is removed here is the file
    // made above.
    if (err != kLibErrNone) file_sys::removeItem(path, false);
    return err;
}

LibErr setDiskInfo(const std::string& path, const FileInfo& info) {
    std::string raw;
    if (LibErr err = unescapeName(info.name, &raw)) return err;
    file_sys::DiskStat st;
    if (LibErr err = file_sys::statItem(path, &st)) return err;
    std::string target = path;
    const std::string current = file_sys::baseName(path);
    // The names are compared in raw form, with '/' restored, so a record read from the item and
    // passed back unchanged causes no rename.
    if (raw != file_sys::rawName(current)) {
        if (LibErr err = file_sys::checkNewName(raw)) return err;
        if (path == "/" || !st.writable) return kLibErrFilePermission;  // a locked item keeps its name
        const std::string folder = file_sys::parentOf(path);
        std::string taken;
        // A match on the item itself is allowed, which makes a change of case possible: for
        // "readme" to "README" the folded search finds "readme", which equals current.
        if (file_sys::childExists(folder, raw, &taken) && taken != current) return kLibErrFileExists;
        target = file_sys::joinPath(folder, file_sys::posixName(raw));
        if (LibErr err = file_sys::renameItem(path, target)) return err;
    }
    // Read under the new name, because the attribute moved with the item. Starting from the stored
    // values lets a folder keep its codes, as only files get new ones below.
    file_sys::DiskMeta meta = file_sys::readMeta(target);
    meta.hidden = info.invisible != 0;
    if (st.isFile) {
        FileTypeRow row{};
        // Zero codes are filled in from the new name's extension, so renaming to "a.png" with both
        // codes 0 stores PNGf and ogle.
        File_LookupType(raw.c_str(), 0, &row);
        meta.type = info.type ? info.type : row.type;
        meta.creator = info.creator ? info.creator : row.creator;
    }
    if (LibErr err = file_sys::writeMeta(target, meta)) return err;
    return file_sys::setLocked(target, !info.writable);
}

LibErr deleteOnDisk(const std::string& path) {
    file_sys::DiskStat st;
    if (LibErr err = file_sys::statItem(path, &st)) return err;
    if (st.isFile) {
        // Streams that path references merely keep on the file are let go first; a stream still
        // found after that is in real use and makes the file busy.
        closeDiskStreamsKeptFor(st.dev, st.ino);
        if (findDisk(st.dev, st.ino)) return kLibErrFileBusy;
    }
    if (!st.writable) return kLibErrFilePermission;
    return file_sys::removeItem(path, st.isFolder);
}

// The record of an item that a handle's bytes will fill: a container for a CHNK image, else a
// file whose zero codes come from the type table.
FileInfo newItemRecord(const std::string& raw, uint32_t type, uint32_t creator, MemHandle h) {
    FileInfo rec{};
    setInfoName(&rec, raw);
    rec.exists = 1;
    rec.writable = 1;
    if (Chunk_IsContainerHandle(h)) {
        rec.isContainer = 1;
        // Container records are also directories. createOnDisk still makes a file, because its
        // folder branch asks for a directory that is not a container.
        rec.isDirectory = 1;
        rec.type = type ? type : kFileTypeContainer;
        rec.creator = creator ? creator : kFileTypeContainer;
    } else {
        FileTypeRow row{};
        File_LookupType(raw.c_str(), 0, &row);
        rec.type = type ? type : row.type;
        // The table's creator is used only together with the table's type. For "a.txt" without
        // codes the result is TEXT and ttxt; with type PICT given and no creator, the creator
        // stays 0.
        rec.creator = creator ? creator : (type ? 0 : row.creator);
    }
    return rec;
}

// Writes the handle through a stream opened for writing: at the end when appending, else as the
// whole contents. On failure the file is cut back to what it held before the new bytes.
LibErr writeThroughStream(FileStream* s, bool append, MemHandle h) {
    // Stays 0 unless appending, so the same steps serve both uses. Appending 50 bytes to 100 sets
    // the length to 150 and writes at 100.
    uint32_t start = 0;
    LibErr err = kLibErrNone;
    if (append) {
        err = s->getLength(&start);
        if (err == kLibErrNone) err = s->setPosition(start);
    }
    const size_t size = Mem_GetHandleSize(h);
    if (err == kLibErrNone && uint64_t(start) + size > UINT32_MAX) err = kLibErrFileEOF;
    // Setting the length first lets a stream that cannot grow fail before any new byte is written.
    // When replacing with fewer bytes it also drops the old tail.
    if (err == kLibErrNone) err = s->setLength(uint32_t(start + size));
    if (err == kLibErrNone) err = s->setPosition(start);
    if (err == kLibErrNone) {
        // The block must not move while write uses its address. The earlier lock state is put back
        // afterwards, so a handle the caller had locked stays locked.
        const bool wasLocked = Mem_LockHandle(h, true);
        err = s->write(uint32_t(size), *h);
        Mem_LockHandle(h, wasLocked);
    }
    if (err != kLibErrNone) s->setLength(start);
    const LibErr flushed = File_FlushStream(s);
    if (err == kLibErrNone) err = flushed;
    return err;
}

}  // namespace

void streamsStart() {
    gStreams.clear();
    Mem_SetDisposeHook(refuseDispose);
}

void streamsStop() {
    // Deletes directly, without finish: every stream in the list goes anyway, so uses held on
    // containers need no counting down. The destructor of each disk stream closes its descriptor.
    for (FileStream* s : gStreams) FileStreamAccess::destroy(s);
    gStreams.clear();
    std::lock_guard<std::mutex> lock(gHandlesLock);
    gStreamHandles.clear();
    Mem_SetDisposeHook(nullptr);
}

void addStream(FileStream* s) { gStreams.push_back(s); }

bool isStreamOpen(const FileStream* s) { return std::find(gStreams.begin(), gStreams.end(), s) != gStreams.end(); }

size_t countOpenStreams() { return gStreams.size(); }

// Compares the container by pointer. That works because openDisk and openChain reuse open streams,
// so one open container is represented by one object.
EntryStream* findEntryStream(const FileStream* container, uint32_t slot) {
    for (FileStream* s : gStreams) {
        if (s->kind() != FileStream::Kind::Entry) continue;
        auto* e = static_cast<EntryStream*>(s);
        if (e->container == container && e->slot == slot) return e;
    }
    return nullptr;
}

bool isDiskFileOpen(dev_t dev, ino_t ino) { return findDisk(dev, ino) != nullptr; }

// Gives one shared stream per file: a second open adds a use and returns the same object, with the
// same position and length. Each success must be matched by one File_CloseStream.
LibErr openDisk(const std::string& path, bool write, FileStream** out) {
    *out = nullptr;
    file_sys::DiskStat st;
    if (LibErr err = file_sys::statItem(path, &st)) return err;
    if (!st.isFile) return st.isFolder ? kLibErrFileNotAFile : kLibErrFileNotFound;
    if (DiskStream* open = findDisk(st.dev, st.ino)) {
        // A stream opened for reading is upgraded in place when a writer comes, so those already
        // holding it see it become writable as well.
        if (write && !open->isWritable()) {
            if (!st.writable) return kLibErrFilePermission;
            if (LibErr err = reopenForWriting(open, path)) return err;
        }
        ++FileStreamAccess::openCount(open);
        *out = open;
        return kLibErrNone;
    }
    if (write && !st.writable) return kLibErrFilePermission;
    int fd = -1;
    // openFile overwrites size and identity in st with those of the opened descriptor, so the
    // stream is built from these and not from the earlier lookup by path.
    if (LibErr err = file_sys::openFile(path, write, &fd, &st)) return err;
    // Stream positions and lengths are 32-bit, so a larger file is refused instead of being cut to
    // a wrong length.
    if (st.size > UINT32_MAX) {
        file_sys::closeFile(fd);
        return kLibErrFileEOF;
    }
    auto* s = new DiskStream(fd, st.dev, st.ino, write, uint32_t(st.size));
    addStream(s);
    *out = s;
    return kLibErrNone;
}

// Walks inwards with cur holding exactly one use at each step; fail gives that use back, and
// success passes it to the caller. The write flag applies to each level, because changing an entry
// also changes the containers around it.
LibErr openChain(const Location& loc, size_t depth, bool write, bool asContainer, FileStream** out) {
    *out = nullptr;
    FileStream* cur = nullptr;
    if (loc.root) {
        // A root stream has no path to open again, so it cannot be upgraded the way a disk file
        // is.
        if (write && !loc.root->isWritable()) return kLibErrFilePermission;
        cur = loc.root;
        ++FileStreamAccess::openCount(cur);
    } else if (LibErr err = openDisk(loc.disk, write, &cur)) {
        return err;
    }
    const auto fail = [&](LibErr err) {
        File_CloseStream(cur);
        return err;
    };
    if (depth > 0 || asContainer) {
        if (LibErr err = Chunk_LoadTables(cur)) return fail(err);
    }
    for (size_t i = 0; i < depth; ++i) {
        const bool last = i + 1 == depth;
        uint32_t slot = 0;
        if (LibErr err = chunkFind(cur, loc.entries[i], &slot)) return fail(err);
        const bool nested = (chunkFlags(cur, slot) & kChunkNested) != 0;
        // Only a nested container can be walked through, so a plain entry in the middle is a path
        // error. As the last one it is fine, unless the caller wants a container.
        if (!nested && !last) return fail(kLibErrFilePath);
        if (!nested && asContainer) return fail(kLibErrFileBadContainer);
        // An entry that is already open is shared, like a disk file in openDisk, so both users
        // work on the same stream.
        FileStream* next = findEntryStream(cur, slot);
        if (next) {
            if (write && !next->isWritable()) {
                // An upgrade needs both the container to be writable and the entry's own writable
                // flag; a locked entry stays read-only.
                if (!cur->isWritable() || !(chunkFlags(cur, slot) & kChunkWritable)) return fail(kLibErrFilePermission);
                FileStreamAccess::writable(next) = true;
            }
            ++FileStreamAccess::openCount(next);
        } else if (LibErr err = chunkOpenSlot(cur, slot, write, nested, false, &next)) {
            // A failure to open an outer entry is reported as a path error; the exact cause is
            // kept only for the last entry.
            return fail(last ? err : kLibErrFilePath);
        }
        // The container stays alive after this, because next holds a use of it. Closing it before
        // next was obtained could free it.
        File_CloseStream(cur);
        cur = next;
    }
    *out = cur;
    return kLibErrNone;
}

LibErr readAt(FileStream* s, uint32_t offset, uint32_t count, void* dst) {
    uint32_t saved = 0;
    if (LibErr err = s->getPosition(&saved)) return err;
    LibErr err = s->setPosition(offset);
    if (err == kLibErrNone) err = s->read(count, dst);
    // The position goes back whether or not the read worked, so users sharing the stream do not
    // notice the call.
    s->setPosition(saved);
    return err;
}

LibErr writeAt(FileStream* s, uint32_t offset, uint32_t count, const void* src) {
    uint32_t saved = 0;
    if (LibErr err = s->getPosition(&saved)) return err;
    LibErr err = s->setPosition(offset);
    if (err == kLibErrNone) err = s->write(count, src);
    uint32_t length = 0;
    s->getLength(&length);
    s->setPosition(std::min(saved, length));
    return err;
}

MemoryStream::MemoryStream(MemHandle h, bool writable) : FileStream(Kind::Memory), handle(h) { writable_ = writable; }

LibErr MemoryStream::read(uint32_t count, void* dst) {
    // Asks the handle for its size each time and keeps no length of its own, so a resize made
    // outside the stream is taken into account.
    if (uint64_t(position_) + count > Mem_GetHandleSize(handle)) return kLibErrFileEOF;
    Mem_Copy(dst, *handle + position_, count);
    position_ += count;
    return kLibErrNone;
}

LibErr MemoryStream::write(uint32_t count, const void* src) {
    if (!writable_) return kLibErrFilePermission;
    const uint64_t end = uint64_t(position_) + count;
    if (end > UINT32_MAX) return kLibErrFileEOF;
    const size_t size = Mem_GetHandleSize(handle);
    // Grows the block only when the write passes its end. With 10 bytes held and the position at
    // 16, writing 4 makes 20 and clears bytes 10 to 15.
    if (end > size) {
        if (LibErr err = Mem_SetHandleSize(handle, size_t(end))) return err;
        if (position_ > size) Mem_Zero(*handle + size, position_ - size);  // the gap before a far position
    }
    // *handle is read after the resize, so a block that moved is found at its new address.
    Mem_Copy(*handle + position_, src, count);
    position_ += count;
    return kLibErrNone;
}

LibErr MemoryStream::getLength(uint32_t* length) {
    *length = uint32_t(std::min<size_t>(Mem_GetHandleSize(handle), UINT32_MAX));
    return kLibErrNone;
}

LibErr MemoryStream::setLength(uint32_t length) {
    if (!writable_) return kLibErrFilePermission;
    const size_t size = Mem_GetHandleSize(handle);
    if (LibErr err = Mem_SetHandleSize(handle, length)) return err;
    // Clears just the added part: going from 10 to 16 zeroes bytes 10 to 15.
    if (length > size) Mem_Zero(*handle + size, length - size);
    position_ = std::min(position_, length);
    return kLibErrNone;
}

// Accepts a position beyond the end, unlike a disk stream. A read there fails with kLibErrFileEOF,
// and a write fills the gap with zeros.
LibErr MemoryStream::setPosition(uint32_t position) {
    position_ = position;
    return kLibErrNone;
}

}  // namespace file_detail

using namespace file_detail;

LibErr File_OpenStream(FileBase base, FileBase path, bool write, FileStream** out) {
    if (!out) return kLibErrParam;
    *out = nullptr;
    Location loc;
    if (LibErr err = resolve(base, path, &loc)) return err;
    if (loc.entries.empty()) {
        // A path that ends at a stream-backed root names no item of its own to open, so it is
        // refused.
        if (loc.root) return kLibErrFileVirtual;
        return openDisk(loc.disk, write, out);
    }
    return openChain(loc, loc.entries.size(), write, false, out);
}

// The handle stays the caller's: closing the stream removes it from the protected list but does
// not free it.
LibErr File_OpenMemoryStream(MemHandle handle, bool writable, FileStream** out) {
    if (!out) return kLibErrParam;
    *out = nullptr;
    if (!isInitialised()) return kLibErrState;
    if (!handle) return kLibErrParam;
    {
        std::lock_guard<std::mutex> lock(gHandlesLock);
        gStreamHandles.push_back(handle);
    }
    auto* s = new MemoryStream(handle, writable);
    addStream(s);
    *out = s;
    return kLibErrNone;
}

LibErr File_CloseStream(FileStream* stream) {
    // The pointer is looked up in the list before it is used, so a stream already closed gives
    // kLibErrParam instead of an access to freed memory.
    if (!stream || !isStreamOpen(stream)) return kLibErrParam;
    if (--FileStreamAccess::openCount(stream) > 0) return kLibErrNone;
    return finish(stream);
}

LibErr File_FlushStream(FileStream* stream) {
    if (!stream || !isStreamOpen(stream)) return kLibErrParam;
    switch (stream->kind()) {
        case FileStream::Kind::Disk:
            return flushDisk(static_cast<DiskStream*>(stream));
        case FileStream::Kind::Entry:
            // An entry has no storage of its own, so the flush passes outwards through its
            // containers until it reaches a disk file, which is synced, or a memory stream, which
            // needs nothing.
            return File_FlushStream(static_cast<EntryStream*>(stream)->container);
        case FileStream::Kind::Memory:
            break;
    }
    return kLibErrNone;
}

// The base alone decides where the item goes: a disk folder gets a disk item, and anything else is
// opened for writing as a container and gets an entry.
LibErr File_Create(FileBase base, const FileInfo& info) {
    std::string raw;
    if (LibErr err = unescapeName(info.name, &raw)) return err;
    if (raw.empty()) return kLibErrFileBadName;
    Location loc;
    if (LibErr err = resolve(base, nullptr, &loc)) return err;
    if (!loc.root && loc.entries.empty()) {
        file_sys::DiskStat st;
        if (LibErr err = file_sys::statItem(loc.disk, &st)) return err;
        if (st.isFolder) return createOnDisk(loc.disk, raw, info);
    }
    FileStream* container = nullptr;
    if (LibErr err = openChain(loc, loc.entries.size(), true, true, &container)) return err;
    const LibErr err = Chunk_AddEntry(container, info);
    File_CloseStream(container);
    return err;
}

LibErr File_WriteHandle(FileBase base, FileBase path, bool replace, uint32_t type, uint32_t creator,
                        MemHandle handle) {
    return File_AppendHandle(base, path, replace, false, type, creator, handle);
}

LibErr File_AppendHandle(FileBase base, FileBase path, bool replace, bool append, uint32_t type,
                         uint32_t creator, MemHandle handle) {
    if (!handle) return kLibErrParam;
    FileInfo info{};
    LibErr err = File_GetInfo(base, path, &info, true);
    bool exists = err == kLibErrNone;
    // Only a missing item means that one should be created; any other failure, such as a broken
    // path, ends the call before anything is changed.
    if (!exists && err != kLibErrFileNotFound) return err;
    if (exists && !replace && !append) return kLibErrFileExists;
    // A folder or container in the way is made anew, with the codes of a new item.
    const bool remake = exists && (info.isDirectory || info.isContainer);

    Location loc;
    file_sys::DiskStat st;
    // The order of the tests matters: resolve fills loc and statItem fills st, so both can be
    // relied on below only when this is true.
    const bool diskFile = exists && resolve(base, path, &loc) == kLibErrNone && !loc.root && loc.entries.empty() &&
                          file_sys::statItem(loc.disk, &st) == kLibErrNone && st.isFile;
    if (diskFile && (remake || !append)) {
        // A disk file's whole new contents go to a new file renamed over it, so that a failure
        // leaves the old contents; a file someone has open is written in place instead.
        closeDiskStreamsKeptFor(st.dev, st.ino);
        if (!isDiskFileOpen(st.dev, st.ino)) {
            if (!st.writable) return kLibErrFilePermission;
            file_sys::DiskMeta fresh;
            if (remake) {
                const FileInfo rec = newItemRecord(file_sys::rawName(file_sys::baseName(loc.disk)), type, creator, handle);
                fresh = {rec.type, rec.creator, false};
            }
            const bool wasLocked = Mem_LockHandle(handle, true);
            // Passing null keeps the file's present attributes; a remade item gets the fresh ones
            // instead.
            err = file_sys::replaceContents(loc.disk, *handle, Mem_GetHandleSize(handle), remake ? &fresh : nullptr);
            Mem_LockHandle(handle, wasLocked);
            return err;
        }
        // Remaking means deleting the file, which is not possible while streams still use it. A
        // plain replacement goes on below and writes through the open stream.
        if (remake) return kLibErrFileBusy;
    }

    std::string name;
    const bool oneName = singleName(path, &name);
    if (remake) {
        if (!oneName) return kLibErrFileBadName;  // checked before anything is deleted
        if ((err = File_Delete(base, path))) return err;
        exists = false;
    }
    bool made = false;
    if (!exists) {
        if (!oneName) return kLibErrFileBadName;
        if ((err = File_Create(base, newItemRecord(name, type, creator, handle)))) return err;
        made = true;
    }
    FileStream* s = nullptr;
    err = File_OpenStream(base, path, true, &s);
    if (err == kLibErrNone) {
        // An item made by this call has no old contents to keep, so its bytes are written from the
        // start even when appending was asked for.
        err = writeThroughStream(s, append && !made, handle);
        const LibErr closed = File_CloseStream(s);
        if (err == kLibErrNone) err = closed;
    }
    // Takes back only what this call created; an item that was there before is not deleted.
    if (err != kLibErrNone && made) File_Delete(base, path);
    return err;
}

LibErr File_SetInfo(FileBase base, FileBase path, const FileInfo& info) {
    Location loc;
    if (LibErr err = resolve(base, path, &loc)) return err;
    if (loc.entries.empty()) {
        if (loc.root) return kLibErrFileVirtual;
        return setDiskInfo(loc.disk, info);
    }
    FileStream* container = nullptr;
    // Opens the container around the item, hence one level less: for the entries "a", "b" it opens
    // "a" and changes "b". With a single entry the depth is 0 and the disk file or root stream
    // itself is the container.
    if (LibErr err = openChain(loc, loc.entries.size() - 1, true, true, &container)) return err;
    const LibErr err = chunkSetInfo(container, loc.entries.back(), info);
    File_CloseStream(container);
    return err;
}

LibErr File_Delete(FileBase base, FileBase path) {
    Location loc;
    if (LibErr err = resolve(base, path, &loc)) return err;
    if (loc.entries.empty()) {
        if (loc.root) return kLibErrFileVirtual;
        // A folder on disk must be empty, since deleteOnDisk ends in rmdir; otherwise the result
        // is kLibErrFileBusy.
        return deleteOnDisk(loc.disk);
    }
    FileStream* container = nullptr;
    if (LibErr err = openChain(loc, loc.entries.size() - 1, true, true, &container)) return err;
    const LibErr err = chunkDelete(container, loc.entries.back());
    File_CloseStream(container);
    return err;
}

// Takes the text after the last dot, or the whole name when there is none, so a bare "txt" works
// like "notes.txt". Null, an empty name and a name ending in a dot give 0.
uint32_t File_ExtensionCode(const char* name) {
    if (!name) return 0;
    const char* dot = std::strrchr(name, '.');
    return packCode(dot ? dot + 1 : name);
}

LibErr File_LookupType(const char* name, uint32_t type, FileTypeRow* row) {
    if (!row) return kLibErrParam;
    const uint32_t ext = File_ExtensionCode(name);
    // The extension has priority, and type is looked at only when the code is 0. A name with an
    // unknown extension therefore gets the default row even if type would have matched.
    if (ext != 0) *row = findRow([ext](const FileTypeRow& r) { return r.extension == ext; });
    else *row = findRow([type](const FileTypeRow& r) { return r.type == type; });
    return kLibErrNone;
}
