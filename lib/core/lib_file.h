#pragma once
// The library's file module: one path-based interface to disk items and to entries inside CHNK
// containers. An item is named by a base and a path, each a FileBase: a code (the current
// folder, the parent, a special folder, a volume), a listed PathRef, or a path text.
//
// Path texts are '/'-separated; empty components are skipped. A base given as a text that starts
// with '/' is a full path from the root (Linux has one volume, the root, and its name is empty);
// a path argument always stays below its base. Names crossing this interface are
// escaped: '%' and two upper-case hex digits for the bytes 0, tab, line feed, carriage return,
// '%', '/', ':' and '\'. On disk a name's '/' is stored as ':' (and read back as '/'), so every
// Linux file name can be spelled. "." and ".." are plain names: no path text climbs out of the
// folder it starts from, and a symbolic link is followed only to a place inside that folder.
// An exact name that is not found in a disk folder is looked for again without regard to case.
//
// Streams, writing and the type table are in lib_filestream.h, containers in lib_chunk.h.
// The module is used from one thread; File_Init comes before every other call.
#include <cstddef>
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_memory.h"

struct PathRefPrivate;
using PathRef = PathRefPrivate*;  // made by File_MakePathRef, freed by File_ReleasePathRef

// Codes of base and path arguments.
enum : int32_t {
    kFileCurrentFolder = 0,         // the module's current folder (initially the application folder)
    kFileParent = -1,               // as a base: the current folder's parent; as a path: the base's
    kFileApplicationFolder = -2,    // the folder holding the running executable
    kFilePreferencesFolder = -3,    // $XDG_CONFIG_HOME (default ~/.config), created when missing
    kFileSystemPreferencesFolder = -4,  // the same folder as -3 on Linux
    kFileTemporaryFolder = -5,      // $TMPDIR (default /tmp), created when missing
    kFileDocumentsFolder = -6,      // $XDG_DOCUMENTS_DIR, else ~/Documents, else the home folder
    kFileLocalPreferencesFolder = -7,   // the same folder as -3 on Linux
    kFileResourcesFolder = -8,      // $ZARNOK_RESOURCES, else "resources" beside the executable
    kFileFirstVolume = 1,           // 1 … 100: the n-th volume; Linux has one, the root "/"
    kFileLastVolume = 100,
};

// A base or path argument. Numbers other than the codes above, and PathRefs that are not listed
// (released, or never made here), are refused with -7001 wherever they are used.
class FileBase {
public:
    enum class Kind : uint8_t { Invalid, Code, Ref, Text };

    constexpr FileBase() = default;                                    // refused
    constexpr FileBase(int code) : kind_(isCode(code) ? Kind::Code : Kind::Invalid), code_(code) {}
    constexpr FileBase(std::nullptr_t) : kind_(Kind::Code) {}          // no path: as 0
    constexpr FileBase(const char* text) : kind_(text ? Kind::Text : Kind::Code), text_(text) {}
    constexpr FileBase(PathRef ref) : kind_(ref ? Kind::Ref : Kind::Invalid), ref_(ref) {}

    constexpr Kind kind() const { return kind_; }
    constexpr int32_t code() const { return kind_ == Kind::Code ? code_ : 0; }
    constexpr PathRef ref() const { return kind_ == Kind::Ref ? ref_ : nullptr; }
    constexpr const char* text() const { return kind_ == Kind::Text ? text_ : nullptr; }
    constexpr bool isValid() const { return kind_ != Kind::Invalid; }
    constexpr bool operator==(const FileBase& o) const {
        return kind_ == o.kind_ && code_ == o.code_ && ref_ == o.ref_ && text_ == o.text_;
    }

    static constexpr bool isCode(int code) {
        return (code >= kFileResourcesFolder && code <= kFileCurrentFolder) ||
               (code >= kFileFirstVolume && code <= kFileLastVolume);
    }

private:
    Kind kind_ = Kind::Invalid;
    int32_t code_ = 0;
    PathRef ref_ = nullptr;
    const char* text_ = nullptr;  // not owned: valid for the call it is passed to
};

constexpr size_t kFileNameSize = 256;  // FileInfo::name, escaped, terminated

// What the module reports of a disk item or container entry; zero-filled before use.
struct FileInfo {
    char name[kFileNameSize];  // escaped; at most 255 characters, an escape that does not fit is left out
    uint8_t exists;            // 1 for every item reported (entry: its readable flag)
    uint8_t writable;          // neither the volume nor the item is locked (entry: its writable flag)
    uint8_t isDirectory;       // a folder, a container file looked into, a nested container
    uint8_t invisible;         // hidden: a name starting with '.', or the hidden attribute
    uint8_t isContainer;       // a CHNK container (file looked into, or nested entry)
    uint32_t size;             // file: bytes; folder: items; container file: slots; nested: named entries
    uint32_t created;          // seconds since 1970; entries report their container file's dates
    uint32_t modified;         // seconds since 1970
    uint32_t type;             // file type code
    uint32_t creator;          // creator code
};

// --- Module
LibErr File_Init();        // once (later calls return 0); current folder = the application folder
void File_Exit();          // the exit procedure: closes every stream, frees every PathRef, forgets the state

// --- Path objects and the current folder
// Resolves base then path from the current folder and lists a new PathRef in *out. A special
// folder code with no path is handed back itself. *out is an invalid FileBase on failure.
LibErr File_MakePathRef(FileBase base, FileBase path, FileBase* out);
void File_ReleasePathRef(FileBase ref);                     // codes and unlisted values are ignored
LibErr File_SetCurrentFolder(FileBase base, FileBase path);  // moves to base, then to path from there

// --- Information
// Full text of an item: "/" and every folder from the root, then each container entry, all
// escaped; a path given as text is appended unresolved. Cut to size, always terminated; empty
// on failure. -7214 for a stream-backed root.
LibErr File_GetPathText(FileBase base, FileBase path, char* text, size_t size);
// Fills *info (or, with null, only checks that the item exists: -7203 when missing). With
// lookInside a disk file holding a valid container reports is-container and its slot count.
LibErr File_GetInfo(FileBase base, FileBase path, FileInfo* info, bool lookInside);
// The n-th item (from 0) of a folder, container file or nested container named by `path` from
// the current folder: folders in name order, containers in table order; -7203 past the last.
LibErr File_GetIndexedInfo(FileBase path, int32_t index, FileInfo* info, bool lookInside);
// Reads a whole file or entry into a new handle (temporary memory when asked). -7004 when it is
// longer than limit or memory runs out, -7210 on a short read; *out is null on failure.
LibErr File_ReadToHandle(FileBase base, FileBase path, uint32_t limit, bool temporary, MemHandle* out);

// --- Name escaping (the form names take in FileInfo, path texts and records)
// Escapes a raw name into buf (at most size - 1 characters, stopping before an escape that
// does not fit whole); returns buf.
char* File_EscapeName(const void* raw, size_t length, char* buf, size_t size);
// Unescapes one name of `length` bytes into raw (which holds 256 bytes): '%' and two hex digits
// of either case give that byte, except that an escaped ':' stays as written; a '%' without
// two hex digits stays. Cut to 255 bytes. -7201 for a raw ':', '\' or '/'.
LibErr File_UnescapeName(const char* text, size_t length, char* raw, size_t* rawLength);
