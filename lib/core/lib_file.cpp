// The file module's paths, path objects, the current folder, information and enumeration.
#include "lib/core/lib_file.h"

#include "lib/core/lib_runtime.h"

#include <algorithm>
#include <cstring>

#include "lib/core/lib_file_private.h"
#include "lib/core/lib_filestream.h"

// Turns a base and a path into a Location, then reports on that location, lists it as a PathRef or
// makes it the current folder. A Location is a disk path or a stream-backed root, followed by the
// names of container entries below it. The public calls mostly go through resolve, which starts at
// the current folder and applies base, then path; the disk helpers or openChain then do the work.
// The current folder and the list of PathRefs are shared module state, so File_Init must run
// first, and File_Exit clears both.
struct PathRefPrivate {
    file_detail::Location loc;
    FileStream* kept = nullptr;  // the container file's stream, kept open while listed
};

namespace file_detail {

namespace {

constexpr size_t kMaxNameBytes = 255;

// The list of refs is what makes a PathRef valid: a pointer not found in it is refused or ignored,
// whatever it points to.
struct ModuleState {
    bool initialised = false;
    // Owns one use of its root when it has one, so replacing it means holding the new root and
    // dropping the old.
    Location current;
    std::vector<PathRefPrivate*> refs;
};

ModuleState gState;

// Compares addresses and never reads through ref, so a PathRef that was already released can be
// tested here.
bool isListed(PathRef ref) { return std::find(gState.refs.begin(), gState.refs.end(), ref) != gState.refs.end(); }

// A stored location holds a use of its stream-backed root.
void holdRoot(const Location& loc) {
    // Balanced by the File_CloseStream in dropRoot; each stored copy of a location needs its own
    // pair.
    if (loc.root) ++FileStreamAccess::openCount(loc.root);
}
void dropRoot(const Location& loc) {
    if (loc.root) File_CloseStream(loc.root);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '%' is in the set because it introduces an escape: left bare, a name that really contains "%41"
// would read back as "A".
bool needsEscape(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == '%' || c == '/' || c == ':' || c == '\\';
}

// Climbs one level, container entries first. With disk "/a/f" and entries {x, y}, successive calls
// give {x}, then the file "/a/f" itself, then "/a".
LibErr parentOf(Location& loc) {
    if (!loc.entries.empty()) {
        loc.entries.pop_back();
        return kLibErrNone;
    }
    // Neither a stream-backed root nor the disk root has anything above it.
    if (loc.root || loc.disk == "/") return kLibErrFilePath;
    loc.disk = file_sys::parentOf(loc.disk);
    return kLibErrNone;
}

// Applies a path text. A base text starting with '/' starts at the root; otherwise the text
// runs from `loc` and no component reaches outside it.
LibErr applyText(Location& loc, const char* text, bool fromRoot) {
    std::vector<std::string> parts;
    // Splitting comes first, so a bad name is refused before loc is touched. A failure further
    // down can leave loc half moved, which is harmless because resolve passes in a working copy.
    if (LibErr err = splitPath(text, &parts)) return err;
    // Without fromRoot, a leading '/' only yields an empty component, which splitPath skips, so
    // the path stays below its base.
    if (fromRoot && text[0] == '/') loc = Location{nullptr, "/", {}};
    // Stays fixed while loc.disk moves down, so each lookupChild call gets the folder the text
    // started from, not the one reached so far.
    const std::string tree = loc.disk;
    for (std::string& part : parts) {
        // From the first container entry on, names are only collected; whether they exist shows
        // when the chain is opened. For "a/f/x" with f a file, a and f extend loc.disk and x
        // becomes the first entry.
        if (!loc.entries.empty() || loc.root) {
            // Tested before the push, so a path cannot grow past kChunkMaxNesting entries.
            if (loc.entries.size() >= kChunkMaxNesting) return kLibErrFilePath;
            loc.entries.push_back(std::move(part));
            continue;
        }
        file_sys::DiskStat st;
        if (LibErr err = file_sys::statItem(loc.disk, &st)) return err;
        if (st.isFile) {
            loc.entries.push_back(std::move(part));  // the path enters the file as a container
        } else if (st.isFolder) {
            std::string child;
            if (LibErr err = file_sys::lookupChild(loc.disk, part, tree, &child)) return err;
            loc.disk = std::move(child);
        } else {
            return kLibErrFileNotFound;
        }
    }
    return kLibErrNone;
}

// Applies one argument to the location reached so far. A PathRef, a special folder or the volume
// replaces loc completely, so as a path it overrides the base; the parent code and path texts
// build on it.
LibErr applyArg(Location& loc, const FileBase& arg, bool isBase) {
    switch (arg.kind()) {
        case FileBase::Kind::Invalid:
            return kLibErrParam;
        case FileBase::Kind::Ref:
            if (!isListed(arg.ref())) return kLibErrParam;
            // Copied without taking a use of the root, since loc is only a working value here.
            loc = arg.ref()->loc;
            return kLibErrNone;
        case FileBase::Kind::Text:
            return applyText(loc, arg.text(), isBase);
        case FileBase::Kind::Code:
            break;
    }
    const int32_t code = arg.code();
    if (code == kFileCurrentFolder) return kLibErrNone;
    if (code == kFileParent) return parentOf(loc);
    if (code >= kFileFirstVolume) {
        if (code != kFileFirstVolume) return kLibErrFileNotFound;  // Linux has one volume
        loc = Location{nullptr, "/", {}};
        return kLibErrNone;
    }
    std::string path;
    // Only -2 to -8 get this far: FileBase marks other negative numbers Invalid, and 0 and -1 were
    // handled above.
    if (LibErr err = file_sys::specialFolder(code, &path)) return err;
    loc = Location{nullptr, std::move(path), {}};
    return kLibErrNone;
}

// True for -2 to -8. The current folder and parent codes are left out because their meaning
// changes when the current folder moves.
bool isSpecialCode(const FileBase& b) {
    return b.kind() == FileBase::Kind::Code && b.code() <= kFileApplicationFolder;
}

// A null path also arrives as code 0, so the first test covers it.
bool isEmptyPath(const FileBase& p) {
    return (p.kind() == FileBase::Kind::Code && p.code() == kFileCurrentFolder) ||
           (p.kind() == FileBase::Kind::Text && p.text()[0] == '\0');
}

// Makes the stored form of a location: its root use, and the stream of a container file.
PathRefPrivate* makeRecord(const Location& loc) {
    // The record is made even when the stat, open or table load below fails; it then just has no
    // kept stream.
    auto* rec = new PathRefPrivate{loc, nullptr};
    holdRoot(loc);
    // A stream-backed location has its stream already, and its disk path names nothing.
    if (!loc.root) {
        file_sys::DiskStat st;
        if (file_sys::statItem(loc.disk, &st) == kLibErrNone && st.isFile) {
            FileStream* s = nullptr;
            if (openDisk(loc.disk, false, &s) == kLibErrNone) {
                // Only a file whose chunk tables load is kept open; an ordinary file is closed
                // again at once.
                if (Chunk_LoadTables(s) == kLibErrNone) rec->kept = s;
                else File_CloseStream(s);
            }
        }
    }
    return rec;
}

// The record must be out of gState.refs before this runs, or isListed would go on accepting a
// deleted pointer.
void freeRecord(PathRefPrivate* rec) {
    if (rec->kept) File_CloseStream(rec->kept);
    dropRoot(rec->loc);
    delete rec;
}

// May return an error after filling part of *info, so callers clear it on failure.
LibErr diskInfo(const std::string& path, FileInfo* info, bool lookInside) {
    file_sys::DiskStat st;
    if (LibErr err = file_sys::statItem(path, &st)) return err;
    const std::string raw = file_sys::rawName(file_sys::baseName(path));
    setInfoName(info, raw);
    info->exists = 1;
    info->writable = st.writable;
    info->created = st.created;
    info->modified = st.modified;
    const file_sys::DiskMeta meta = file_sys::readMeta(path);
    info->invisible = (!raw.empty() && raw[0] == '.') || meta.hidden;
    if (st.isFolder) {
        std::vector<std::string> names;
        if (LibErr err = file_sys::listFolder(path, &names)) return err;
        info->isDirectory = 1;
        // The size field has 32 bits, so larger counts are capped, not wrapped; below, a 5 GiB
        // file reports 4294967295.
        info->size = uint32_t(std::min<size_t>(names.size(), UINT32_MAX));
        return kLibErrNone;
    }
    info->size = uint32_t(std::min<uint64_t>(st.size, UINT32_MAX));
    FileTypeRow row{};
    File_LookupType(raw.c_str(), 0, &row);
    // Codes stored with the file win when they are not zero; otherwise the type table's answer for
    // the name is used.
    info->type = meta.type ? meta.type : row.type;
    info->creator = meta.creator ? meta.creator : row.creator;
    uint32_t slots = 0;
    // For a container the slot count replaces the byte size set above.
    if (lookInside && st.isFile && diskFileIsContainer(path, &slots)) {
        info->isDirectory = 1;
        info->isContainer = 1;
        info->size = slots;
    }
    return kLibErrNone;
}

}  // namespace

bool isInitialised() { return gState.initialised; }

// Gives at most 255 bytes, which with the terminator fills FileInfo::name exactly. "a/b" becomes
// "a%2Fb".
std::string escapeName(std::string_view raw) {
    std::string out;
    for (const char ch : raw) {
        // Where char is signed, a byte above 127 would be negative; the cast keeps the shift and
        // the table index in range.
        const auto c = uint8_t(ch);
        if (needsEscape(c)) {
            // Needs room for the whole escape: after 252 bytes it still fits, after 253 the name
            // ends there.
            if (out.size() + 3 > kMaxNameBytes) break;
            static const char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            if (out.size() + 1 > kMaxNameBytes) break;
            out += ch;
        }
    }
    return out;
}

LibErr unescapeName(std::string_view text, std::string* raw) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':' || c == '\\' || c == '/') return kLibErrFileBadName;  // '/' only as %2F in a name
        // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" or
        // "%zz" falls through and is copied as written.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            const char byte = char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (byte == ':') out.append(text.substr(i, 3));  // an escaped ':' keeps its spelling
            else out += byte;
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            out += c;
        }
    }
    // The limit applies to the decoded bytes, so a longer escaped text can still give a complete
    // name.
    if (out.size() > kMaxNameBytes) out.resize(kMaxNameBytes);
    *raw = std::move(out);
    return kLibErrNone;
}

// The copy is not length-checked: it relies on escapeName's limit of 255 bytes. Zero bytes are
// escaped, so the first one in the field is the terminator.
void setInfoName(FileInfo* info, std::string_view raw) {
    const std::string escaped = escapeName(raw);
    std::memcpy(info->name, escaped.c_str(), escaped.size() + 1);
}

// Separators are found before unescaping, so an escaped '/' never splits a name: "a//b%2Fc/" gives
// "a" and "b/c".
LibErr splitPath(std::string_view text, std::vector<std::string>* components) {
    components->clear();
    size_t start = 0;
    // start may equal the size after a trailing '/' or for an empty text; that pass finds an empty
    // component, adds nothing and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) {
            std::string raw;
            if (LibErr err = unescapeName(text.substr(start, end - start), &raw)) return err;
            components->push_back(std::move(raw));
        }
        start = end + 1;
    }
    return kLibErrNone;
}

// The result borrows its root stream: a caller that stores the location must take a use with
// holdRoot. On failure *out is left as it was.
LibErr resolve(FileBase base, FileBase path, Location* out) {
    if (!gState.initialised) return kLibErrState;
    Location loc = gState.current;
    if (LibErr err = applyArg(loc, base, true)) return err;
    if (LibErr err = applyArg(loc, path, false)) return err;
    *out = std::move(loc);
    return kLibErrNone;
}

FileDates containerDates(const Location& loc) {
    FileDates d;
    file_sys::DiskStat st;
    // A stream-backed root has no disk file to ask, so the dates keep their initial values.
    if (!loc.root && file_sys::statItem(loc.disk, &st) == kLibErrNone) {
        d.created = st.created;
        d.modified = st.modified;
    }
    return d;
}

LibErr locationInfo(const Location& loc, FileInfo* info, bool lookInside) {
    // Stands in when the caller passes null, so a pure existence check takes the same path as a
    // full query.
    FileInfo scratch;
    FileInfo* out = info ? info : &scratch;
    std::memset(out, 0, sizeof *out);
    LibErr err;
    // Three cases follow: an item on disk, a stream-backed root itself, and an entry inside a
    // container.
    if (loc.entries.empty() && !loc.root) {
        err = diskInfo(loc.disk, out, lookInside);
    } else if (loc.entries.empty()) {
        uint32_t count = 0;
        err = chunkCountNamed(loc.root, &count);
        if (err == kLibErrNone) {
            setInfoName(out, "_Virtual_");
            out->exists = 1;
            out->writable = loc.root->isWritable();
            out->isDirectory = 1;
            out->isContainer = 1;
            out->size = count;
        }
    } else {
        FileStream* container = nullptr;
        // Opens everything but the last entry, which is then looked up in the container reached.
        // For disk "/a/f" and entries {x, y}, that opens x inside f and finds y there; with one
        // entry it is the file itself.
        err = openChain(loc, loc.entries.size() - 1, false, true, &container);
        if (err == kLibErrNone) {
            uint32_t slot = 0;
            err = chunkFind(container, loc.entries.back(), &slot);
            if (err == kLibErrNone) err = chunkEntryInfo(container, slot, out, containerDates(loc));
            File_CloseStream(container);
        }
    }
    // Wipes whatever was filled in before the failure, so an error goes with an all-zero record.
    if (err != kLibErrNone) std::memset(out, 0, sizeof *out);
    return err;
}

// Matches by device and inode, so a file reached through a different path is found too. The
// PathRefs stay listed and lose only their kept stream.
void closeDiskStreamsKeptFor(dev_t dev, ino_t ino) {
    for (PathRefPrivate* rec : gState.refs) {
        if (!rec->kept) continue;
        auto* disk = static_cast<DiskStream*>(rec->kept);
        if (disk->dev == dev && disk->ino == ino) {
            File_CloseStream(rec->kept);
            // Without this, freeRecord would close the same stream a second time.
            rec->kept = nullptr;
        }
    }
}

}  // namespace file_detail

using namespace file_detail;

LibErr File_Init() {
    if (gState.initialised) return kLibErrNone;
    if (LibErr err = Lib_Init()) return err;
    std::string app;
    // Looked up before streamsStart, so a failure here leaves nothing to undo and File_Init can be
    // called again.
    if (LibErr err = file_sys::specialFolder(kFileApplicationFolder, &app)) return err;
    streamsStart();
    gState.current = Location{nullptr, std::move(app), {}};
    gState.initialised = true;
    Lib_AddExitProc(File_Exit);
    return kLibErrNone;
}

void File_Exit() {
    // Makes a second call harmless, for instance when the exit procedure runs after an explicit
    // File_Exit.
    if (!gState.initialised) return;
    for (PathRefPrivate* rec : gState.refs) delete rec;  // their streams go with every other below
    gState.refs.clear();
    // Cleared without dropRoot because streamsStop closes the streams themselves.
    gState.current = Location{};
    streamsStop();
    gState.initialised = false;
}

LibErr File_MakePathRef(FileBase base, FileBase path, FileBase* out) {
    if (!out) return kLibErrParam;
    *out = FileBase();
    if (!gState.initialised) return kLibErrState;
    // No record is made in this case, and File_ReleasePathRef ignores codes, so callers may
    // release the result either way.
    if (isSpecialCode(base) && isEmptyPath(path)) {
        *out = base;
        return kLibErrNone;
    }
    Location loc;
    if (LibErr err = resolve(base, path, &loc)) return err;
    PathRefPrivate* rec = makeRecord(loc);
    gState.refs.push_back(rec);
    *out = FileBase(rec);
    return kLibErrNone;
}

LibErr File_MakeStreamRoot(FileStream* stream, FileBase* out) {
    if (!out) return kLibErrParam;
    *out = FileBase();
    if (!gState.initialised) return kLibErrState;
    if (!stream || !isStreamOpen(stream)) return kLibErrParam;
    // Refuses a stream that holds no loadable chunk tables before anything is listed.
    if (LibErr err = Chunk_LoadTables(stream)) return err;
    // The record takes its own use of the stream, separate from the caller's.
    PathRefPrivate* rec = makeRecord(Location{stream, {}, {}});
    gState.refs.push_back(rec);
    *out = FileBase(rec);
    return kLibErrNone;
}

void File_ReleasePathRef(FileBase ref) {
    if (ref.kind() != FileBase::Kind::Ref || !isListed(ref.ref())) return;
    // Unlisted first, then freed, so the list never holds a deleted record.
    gState.refs.erase(std::find(gState.refs.begin(), gState.refs.end(), ref.ref()));
    freeRecord(ref.ref());
}

LibErr File_SetCurrentFolder(FileBase base, FileBase path) {
    // The first pass moves to base and the second applies path from there. When the path fails,
    // the move to base stands.
    for (const bool first : {true, false}) {
        Location loc;
        if (LibErr err = first ? resolve(base, nullptr, &loc) : resolve(kFileCurrentFolder, path, &loc)) return err;
        // The new root is held before the old one is dropped: both may be the same stream, and
        // dropping its last use first could close it.
        holdRoot(loc);
        dropRoot(gState.current);
        gState.current = std::move(loc);
    }
    return kLibErrNone;
}

LibErr File_GetPathText(FileBase base, FileBase path, char* text, size_t size) {
    if (!text || size == 0) return kLibErrParam;
    text[0] = '\0';
    Location loc;
    const bool pathIsText = path.kind() == FileBase::Kind::Text;
    // A text path is left out of the resolving and appended below, so it may name something that
    // does not exist yet.
    if (LibErr err = resolve(base, pathIsText ? FileBase(nullptr) : path, &loc)) return err;
    if (loc.root) return kLibErrFileVirtual;
    std::string out;
    std::vector<std::string> parts;
    for (std::string_view rest = loc.disk; !rest.empty();) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Disk names are turned into raw names and escaped again below, because the stored
        // spelling differs from the one used in path texts.
        if (!part.empty()) parts.push_back(file_sys::rawName(part));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    for (const std::string& p : parts) out += "/" + escapeName(p);
    for (const std::string& e : loc.entries) out += "/" + escapeName(e);
    if (out.empty()) out = "/";
    if (pathIsText && path.text()[0] != '\0') {
        // Keeps exactly one '/' at the join: "/x" and "a" give "/x/a", while "/" with either "a"
        // or "/a" gives "/a".
        if (path.text()[0] != '/' && out != "/") out += '/';
        else if (path.text()[0] == '/' && out == "/") out.clear();
        out += path.text();
    }
    const size_t n = std::min(out.size(), size - 1);
    std::memcpy(text, out.data(), n);
    text[n] = '\0';
    return kLibErrNone;
}

LibErr File_GetInfo(FileBase base, FileBase path, FileInfo* info, bool lookInside) {
    // Cleared before resolving, so a path that cannot be resolved also leaves zeros.
    if (info) std::memset(info, 0, sizeof *info);
    Location loc;
    if (LibErr err = resolve(base, path, &loc)) return err;
    return locationInfo(loc, info, lookInside);
}

LibErr File_GetIndexedInfo(FileBase path, int32_t index, FileInfo* info, bool lookInside) {
    if (!info) return kLibErrParam;
    std::memset(info, 0, sizeof *info);
    if (index < 0) return kLibErrParam;
    Location loc;
    if (LibErr err = resolve(kFileCurrentFolder, path, &loc)) return err;
    // Only a plain disk location can be a folder; anything else, a disk file included, is opened
    // as a container below.
    if (!loc.root && loc.entries.empty()) {
        file_sys::DiskStat st;
        if (LibErr err = file_sys::statItem(loc.disk, &st)) return err;
        if (st.isFolder) {
            std::vector<std::string> names;
            // The folder is listed anew on each call, so items added or removed between calls
            // shift the indexes.
            if (LibErr err = file_sys::listFolder(loc.disk, &names)) return err;
            if (size_t(index) >= names.size()) return kLibErrFileNotFound;
            const LibErr err = diskInfo(file_sys::joinPath(loc.disk, names[size_t(index)]), info, lookInside);
            if (err != kLibErrNone) std::memset(info, 0, sizeof *info);
            return err;
        }
    }
    FileStream* container = nullptr;
    // Opens the full chain, unlike locationInfo, because here the location itself is the container
    // whose entries are wanted.
    if (LibErr err = openChain(loc, loc.entries.size(), false, true, &container)) return err;
    const LibErr err = chunkIndexedInfo(container, index, info, containerDates(loc));
    File_CloseStream(container);
    return err;
}

LibErr File_ReadToHandle(FileBase base, FileBase path, uint32_t limit, bool temporary, MemHandle* out) {
    if (!out) return kLibErrParam;
    *out = nullptr;
    FileStream* s = nullptr;
    if (LibErr err = File_OpenStream(base, path, false, &s)) return err;
    uint32_t length = 0;
    LibErr err = s->getLength(&length);
    MemHandle h = nullptr;
    // Checked before allocating, so an oversized file costs no memory.
    if (err == kLibErrNone && length > limit) err = kLibErrNoMemory;
    if (err == kLibErrNone) {
        h = temporary ? Mem_NewTempHandle(length) : Mem_NewHandle(length);
        if (!h) err = kLibErrNoMemory;
    }
    if (err == kLibErrNone) err = s->setPosition(0);
    // h is dereferenced only while err is still clear, which means the allocation succeeded.
    if (err == kLibErrNone) err = s->read(length, *h);
    File_CloseStream(s);
    if (err != kLibErrNone) {
        Mem_DisposeHandle(h);
        return err;
    }
    *out = h;
    return kLibErrNone;
}

char* File_EscapeName(const void* raw, size_t length, char* buf, size_t size) {
    if (!buf || size == 0) return buf;
    // The explicit length lets a raw name contain zero bytes; each comes out as "%00".
    const std::string escaped = escapeName(std::string_view(static_cast<const char*>(raw), length));
    const size_t n = std::min(escaped.size(), size - 1);
    std::memcpy(buf, escaped.data(), n);
    buf[n] = '\0';
    return buf;
}

LibErr File_UnescapeName(const char* text, size_t length, char* raw, size_t* rawLength) {
    if (!text || !raw) return kLibErrParam;
    std::string out;
    if (LibErr err = unescapeName(std::string_view(text, length), &out)) return err;
    // unescapeName cuts at 255 bytes, so the name and its terminator fit the 256 bytes that raw
    // must hold.
    std::memcpy(raw, out.data(), out.size());
    raw[out.size()] = '\0';
    // "%00" decodes to a zero byte inside the name, so this length can be larger than what strlen
    // reports.
    if (rawLength) *rawLength = out.size();
    return kLibErrNone;
}
