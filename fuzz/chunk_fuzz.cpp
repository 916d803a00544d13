// Takes arbitrary bytes as a CHNK container in memory, reads every entry through paths (into
// nested containers too), then changes it: adds, grows, renames and deletes entries. Any access
// outside the bytes shows up under the sanitizers; the checks below stop on answers that break
// the container's own rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/lib_chunk.h"
#include "lib/core/lib_file.h"
#include "lib/core/lib_file_private.h"
#include "lib/core/lib_filestream.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr int kMaxDepth = 3;

// Reads every named entry of the container `where` names, going into nested ones.
void readAll(FileBase where, int depth) {
    FileInfo info;
    for (int32_t i = 0; File_GetIndexedInfo(where, i, &info, true) == kLibErrNone; ++i) {
        check(info.name[0] != '\0' && std::memchr(info.name, 0, sizeof info.name));
        if (info.isContainer && depth < kMaxDepth) {
            FileBase inner;
            if (File_MakePathRef(where, info.name, &inner) == kLibErrNone) {
                readAll(inner, depth + 1);
                File_ReleasePathRef(inner);
            }
            continue;
        }
        // Names need not be unique in a crafted container: a name finds its first entry.
        FileInfo byName;
        const LibErr found = File_GetInfo(where, info.name, &byName, false);
        MemHandle h = nullptr;
        const LibErr err = File_ReadToHandle(where, info.name, 1 << 20, false, &h);
        check(err != kLibErrNone || (found == kLibErrNone && (byName.isContainer || Mem_GetHandleSize(h) == byName.size)));
        Mem_DisposeHandle(h);
    }
}

void change(FileStream* container) {
    FileInfo add{};
    std::strcpy(add.name, "added");
    add.exists = add.writable = 1;
    if (Chunk_AddEntry(container, add) == kLibErrNone) {
        FileStream* e = nullptr;
        if (Chunk_OpenEntry(container, "added", true, false, &e) == kLibErrNone) {
            const char bytes[] = "some bytes for the new entry";
            e->write(sizeof bytes, bytes);
            e->setLength(3);
            File_CloseStream(e);
        }
    }
    FileInfo first;
    if (Chunk_GetIndexedEntryInfo(container, 0, &first, FileBase()) == kLibErrNone) {
        FileInfo renamed = first;
        std::strcpy(renamed.name, "renamed");
        Chunk_SetEntryInfo(container, first.name, renamed);
        FileStream* e = nullptr;
        if (Chunk_OpenEntry(container, "renamed", true, false, &e) == kLibErrNone) {
            uint32_t length = 0;
            e->getLength(&length);
            e->setPosition(length);
            e->write(4, "more");
            File_CloseStream(e);
        }
        Chunk_DeleteEntry(container, "renamed");
    }
    Chunk_DeleteEntry(container, "added");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = File_Init() == kLibErrNone;
    check(ready);
    MemHandle h = Mem_NewHandleFromBytes(data, size);
    FileStream* s = nullptr;
    check(File_OpenMemoryStream(h, true, &s) == kLibErrNone);
    const bool valid = Chunk_LoadTables(s) == kLibErrNone;
    check(valid == Chunk_IsContainerHandle(h));
    if (valid) {
        FileBase root;
        check(File_MakeStreamRoot(s, &root) == kLibErrNone);
        readAll(root, 0);
        File_ReleasePathRef(root);
        change(s);
    }
    check(File_CloseStream(s) == kLibErrNone);
    check(file_detail::countOpenStreams() == 0);  // every stream the calls opened was closed
    Mem_DisposeHandle(h);
    return 0;
}
