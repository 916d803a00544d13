#pragma once
// File streams over a disk file, a CHNK container entry or a memory handle: one interface, three
// kinds. The write side of the file module (create, write a handle, rename and set attributes,
// delete), the table that maps names and type codes to type and creator codes, and the
// translation of system errors into the library's -72xx codes.
//
// Streams are shared: opening an item that already has a stream raises its open count, and
// File_CloseStream ends one use. Lengths and positions are 32-bit.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_file.h"
#include "lib/core/lib_memory.h"

struct ChunkCache;

class FileStream {
public:
    enum class Kind : uint8_t { Disk, Memory, Entry };

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // The six methods; each returns a library status.
    virtual LibErr read(uint32_t count, void* dst) = 0;         // -7210 past the length; advances
    virtual LibErr write(uint32_t count, const void* src) = 0;  // grows as needed; advances
    virtual LibErr getLength(uint32_t* length) = 0;
    virtual LibErr setLength(uint32_t length) = 0;              // new bytes read as zeros
    virtual LibErr getPosition(uint32_t* position);              // the same for every kind
    virtual LibErr setPosition(uint32_t position) = 0;          // disk and entry: -7210 past the length

    Kind kind() const { return kind_; }
    bool isWritable() const { return writable_; }
    int32_t openCount() const { return openCount_; }

protected:
    explicit FileStream(Kind kind) : kind_(kind) {}
    virtual ~FileStream();

    friend struct FileStreamAccess;  // the module's own sources

    Kind kind_;
    bool writable_ = false;
    int32_t openCount_ = 1;
    uint32_t length_ = 0;
    uint32_t position_ = 0;
    ChunkCache* chunk_ = nullptr;  // header and entry table, while read as a container
};

// One row of the type table.
struct FileTypeRow {
    uint32_t type;       // file type code
    uint32_t creator;    // creator code
    uint32_t extension;  // up to four extension characters, lower-cased, first in the high byte
    uint32_t flags;      // kFileTypePreferred
};
constexpr uint32_t kFileTypePreferred = 1;  // the preferred row for its extension or type

constexpr uint32_t kFileTypeContainer = memFourCC("CHNK");  // type and creator of container files

// --- Streams
// Opens the item: a disk file (shared with a stream already open on it; asking to write turns a
// read-only one writable), or a container entry through every container on its path. *out is
// null on failure; -7205 for a folder, -7214 for a stream-backed root itself.
LibErr File_OpenStream(FileBase base, FileBase path, bool write, FileStream** out);
// A stream over the handle; while it is open the handle cannot be disposed. The handle stays
// the caller's.
LibErr File_OpenMemoryStream(MemHandle handle, bool writable, FileStream** out);
LibErr File_CloseStream(FileStream* stream);   // ends one use; at the last one the stream goes
LibErr File_FlushStream(FileStream* stream);   // disk: to the device; entry: its container; memory: nothing
// Lists a PathRef whose root is the container held by the stream (which it keeps a use of), so
// that paths can run through a container in memory. -7206 when the stream holds none.
LibErr File_MakeStreamRoot(FileStream* stream, FileBase* out);

// --- Writing
// Creates the item the record describes inside the base: a new entry when the base is or lies
// in a container; else a container file, a folder or a file (locked when not writable, hidden
// when invisible, `size` bytes long). -7204 when the name is taken, -7201 for a bad name.
LibErr File_Create(FileBase base, const FileInfo& info);
// Writes the handle's bytes as the file's whole contents. An existing file needs `replace`
// (else -7204); a missing one is made (path: one name) with the type and creator given, a zero
// one taken from the type table. A failed replace of a disk file leaves its old contents.
LibErr File_WriteHandle(FileBase base, FileBase path, bool replace, uint32_t type, uint32_t creator,
                        MemHandle handle);
// The same, adding the bytes at the end of an existing file when `append` is set.
LibErr File_AppendHandle(FileBase base, FileBase path, bool replace, bool append, uint32_t type,
                         uint32_t creator, MemHandle handle);
// Renames the item to the record's name, locks or unlocks it, hides or shows it, and sets a
// file's type and creator (a zero one from the type table by the new name).
LibErr File_SetInfo(FileBase base, FileBase path, const FileInfo& info);
// Deletes a file, an empty folder or a container entry; -7208 while it is open.
LibErr File_Delete(FileBase base, FileBase path);

// --- Type table (the built-in rows; the last is the default row '????')
// The row for the name's extension (or first four characters when it has no '.'), or, with
// no name or an empty extension, for the type code; the default row when none matches.
LibErr File_LookupType(const char* name, uint32_t type, FileTypeRow* row);
uint32_t File_ExtensionCode(const char* name);  // the extension code of a name, 0 for none

// --- System errors
LibErr File_TranslateSystemError(int error);  // an errno value as a library code (0 for 0)
