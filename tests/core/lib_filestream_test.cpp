// Streams, writing, renaming, deleting, the type table and the error translation.
#include <cerrno>

#include "file_test_support.h"

namespace {

using namespace file_testing;

TEST(FileTypes, LookupByExtensionThenByType) {
    struct Case {
        const char* name;
        uint32_t type;
        const char* wantType;
        const char* wantCreator;
        uint32_t wantFlags;
    };
    const Case cases[] = {
        {"readme", 0, "????", "????", 0},           // no '.': its first four letters, "read"
        {"PHOTO.JPG", 0, "JPEG", "ogle", 1},
        {"x.png", 0, "PNGf", "ogle", 1},            // the preferred png row
        {"pic.jpeg", 0, "JPEG", "ogle", 0},
        {"main.C", 0, "TEXT", "CWIE", 0},
        {"archive.tar.txt", 0, "TEXT", "ttxt", 1},  // the last '.' counts
        {"notes.textfile", 0, "TEXT", "ttxt", 0},   // four characters: "text"
        {"x.png", memFourCC("GIFf"), "PNGf", "ogle", 1},  // a usable name wins over the type
        {nullptr, memFourCC("GIF "), "GIF ", "ogle", 0},  // the only 'GIF ' row
        {nullptr, memFourCC("TEXT"), "TEXT", "ttxt", 1},
        {nullptr, memFourCC("ABCD"), "????", "????", 0},
        {"empty.", memFourCC("BMP "), "BMP ", "ogle", 0},  // empty extension: by type
        {"", memFourCC("PICT"), "PICT", "ttxt", 1},
    };
    for (const Case& c : cases) {
        // A fresh zeroed row for each case keeps a lookup that wrote nothing from passing on the
        // values of the case before.
        FileTypeRow row{};
        ASSERT_EQ(File_LookupType(c.name, c.type, &row), kLibErrNone);
        // Three cases have a null name, and a std::string must not be built from a null pointer.
        const std::string label = c.name ? c.name : "(no name)";
        // memFourCC is handed a five-character array here, but the table holds plain pointers, so
        // the cast restores the array type. It holds only while the wanted codes are exactly four
        // characters plus the terminator; a shorter string would be read past its end.
        EXPECT_EQ(row.type, memFourCC(*reinterpret_cast<const char(*)[5]>(c.wantType))) << label;
        EXPECT_EQ(row.creator, memFourCC(*reinterpret_cast<const char(*)[5]>(c.wantCreator))) << label;
        EXPECT_EQ(row.flags, c.wantFlags) << label;
    }
    // The extension is packed from the high byte down and the unused bytes stay zero, so "c"
    // (0x63) gives 0x63000000. Letters are lowered first, and a missing extension or name gives 0,
    // which means "no code" to the lookup.
    EXPECT_EQ(File_ExtensionCode("a.c"), 0x63000000u);
    EXPECT_EQ(File_ExtensionCode("A.JPEG"), memFourCC("jpeg"));
    EXPECT_EQ(File_ExtensionCode("x."), 0u);
    EXPECT_EQ(File_ExtensionCode(nullptr), 0u);
}

// Several errno values fold into one code, so a caller cannot tell ENOENT from ENOTDIR afterwards.
// EIO and ENOSPC have no code of their own and end as the general kLibErrFile.
TEST(FileErrors, SystemErrorsBecomeFileCodes) {
    const std::pair<int, LibErr> cases[] = {
        {0, kLibErrNone},
        {EACCES, kLibErrFilePermission}, {EPERM, kLibErrFilePermission}, {EROFS, kLibErrFilePermission},
        {ENOENT, kLibErrFileNotFound}, {ENOTDIR, kLibErrFileNotFound},
        {EISDIR, kLibErrFileNotAFile},
        {EEXIST, kLibErrFileExists},
        {EFBIG, kLibErrFileEOF}, {EOVERFLOW, kLibErrFileEOF},
        {ECANCELED, kLibErrCancelled},
        {ENODEV, kLibErrFileVolumeGone}, {ESTALE, kLibErrFileVolumeGone},
        {EMFILE, kLibErrFileTooManyOpen}, {ENFILE, kLibErrFileTooManyOpen},
        {ENAMETOOLONG, kLibErrFileBadName},
        {EBUSY, kLibErrFileBusy}, {ENOTEMPTY, kLibErrFileBusy}, {ETXTBSY, kLibErrFileBusy},
        {ENOMEM, kLibErrNoMemory},
        {EMLINK, kLibErrFileFolderFull},
        {ELOOP, kLibErrFilePath},
        {EIO, kLibErrFile}, {ENOSPC, kLibErrFile},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(File_TranslateSystemError(error), code) << error;
}

using FileStreams = FileModuleTest;

// One file goes through create, open, write, close, rename and delete, and the order matters: the
// delete is refused until the stream is closed, and the contents are compared on disk after the
// close.
TEST_F(FileStreams, FileWrittenThroughAStreamRenamedAndDeleted) {
    ASSERT_EQ(File_Create(0, record("draft.txt")), kLibErrNone);
    FileStream* s = nullptr;
    ASSERT_EQ(File_OpenStream(0, "draft.txt", true, &s), kLibErrNone);
    EXPECT_EQ(s->kind(), FileStream::Kind::Disk);
    EXPECT_EQ(s->write(11, "hello world"), kLibErrNone);
    // Going back to 6 makes the next five bytes overwrite "world" with "there". The write ends at
    // 6 + 5 = 11, so the length stays 11 and the position is again at the end.
    EXPECT_EQ(s->setPosition(6), kLibErrNone);
    EXPECT_EQ(s->write(5, "there"), kLibErrNone);
    uint32_t length = 0, position = 0;
    EXPECT_EQ(s->getLength(&length), kLibErrNone);
    EXPECT_EQ(s->getPosition(&position), kLibErrNone);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(position, 11u);
    // Position 11, the end itself, is valid, but 12 lies one past it and a disk stream refuses it.
    // Memory streams differ: they keep such a position and fill the gap on the next write.
    EXPECT_EQ(s->setPosition(12), kLibErrFileEOF);
    EXPECT_EQ(File_FlushStream(s), kLibErrNone);
    EXPECT_EQ(File_Delete(0, "draft.txt"), kLibErrFileBusy);  // open
    EXPECT_EQ(File_CloseStream(s), kLibErrNone);
    EXPECT_EQ(read("draft.txt"), "hello there");

    FileInfo rename = record("final.txt");
    // A record whose name differs from the item's present name makes File_SetInfo rename it. The
    // contents move along unchanged, as the read under the new name shows.
    ASSERT_EQ(File_SetInfo(0, "draft.txt", rename), kLibErrNone);
    EXPECT_FALSE(std::filesystem::exists(file("draft.txt")));
    EXPECT_EQ(readItem(0, "final.txt"), "hello there");
    FileInfo info;
    ASSERT_EQ(File_GetInfo(0, "final.txt", &info, false), kLibErrNone);
    EXPECT_EQ(info.type, memFourCC("TEXT"));  // zero codes come from the table by the new name
    EXPECT_EQ(info.creator, memFourCC("ttxt"));

    ASSERT_EQ(File_Delete(0, "final.txt"), kLibErrNone);
    // Only the result code matters here, so no info record is passed.
    EXPECT_EQ(File_GetInfo(0, "final.txt", nullptr, false), kLibErrFileNotFound);
}

// Three streams are given the same five bytes, one from a file, one from a memory handle and one
// from a container entry, so that a single loop can hold them to the same reading rules.
TEST_F(FileStreams, ReadingPastTheEndFailsOnEveryKind) {
    write("five", "12345");
    FileStream* disk = nullptr;
    ASSERT_EQ(File_OpenStream(0, "five", false, &disk), kLibErrNone);

    Handle mem("12345");
    FileStream* memory = nullptr;
    ASSERT_EQ(File_OpenMemoryStream(mem.h, false, &memory), kLibErrNone);

    // The container lives in an empty handle that grows as it is formatted. Its stream has to be
    // writable, and the order is fixed: format, add the entry, then open the entry by name.
    Handle image;
    image.h = Mem_NewHandle(0);
    FileStream* box = nullptr;
    ASSERT_EQ(File_OpenMemoryStream(image.h, true, &box), kLibErrNone);
    ASSERT_EQ(Chunk_Format(box, 2), kLibErrNone);
    ASSERT_EQ(Chunk_AddEntry(box, record("e")), kLibErrNone);
    FileStream* entry = nullptr;
    ASSERT_EQ(Chunk_OpenEntry(box, "e", true, false, &entry), kLibErrNone);
    ASSERT_EQ(entry->write(5, "12345"), kLibErrNone);
    EXPECT_EQ(entry->kind(), FileStream::Kind::Entry);

    for (FileStream* s : {disk, memory, entry}) {
        char buf[8] = {};
        // From 3 there are two bytes left, so reading two gives "45" and lands on the end, where
        // even one byte more is refused. From 4 a read of two finds only one byte, and the request
        // fails as a whole instead of coming back short.
        ASSERT_EQ(s->setPosition(3), kLibErrNone);
        EXPECT_EQ(s->read(2, buf), kLibErrNone);
        EXPECT_EQ(std::string(buf, 2), "45");
        EXPECT_EQ(s->read(1, buf), kLibErrFileEOF);
        ASSERT_EQ(s->setPosition(4), kLibErrNone);
        EXPECT_EQ(s->read(2, buf), kLibErrFileEOF);
        uint32_t position = 0;
        s->getPosition(&position);
        EXPECT_EQ(position, 4u);  // a refused read does not move
    }
    // These two were opened without write access. The entry is left out because it was opened for
    // writing and has already taken its five bytes.
    EXPECT_EQ(disk->write(1, "x"), kLibErrFilePermission);
    EXPECT_EQ(memory->write(1, "x"), kLibErrFilePermission);
    // The list puts the entry ahead of the container stream it was opened from, so the inner
    // stream is closed first.
    for (FileStream* s : {disk, memory, entry, box}) EXPECT_EQ(File_CloseStream(s), kLibErrNone);
}

// Opening a file that is already open returns the existing stream with its count raised, even when
// the name is spelled in another case. The holders therefore share one position and one access
// mode, and a seek through one pointer moves the others.
TEST_F(FileStreams, OpensShareOneStream) {
    write("shared", "abcdef");
    FileStream* a = nullptr;
    FileStream* b = nullptr;
    ASSERT_EQ(File_OpenStream(0, "shared", false, &a), kLibErrNone);
    ASSERT_EQ(File_OpenStream(0, "SHARED", false, &b), kLibErrNone);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->openCount(), 2);
    EXPECT_FALSE(a->isWritable());
    ASSERT_EQ(a->setPosition(4), kLibErrNone);

    FileStream* w = nullptr;
    // Asking for write access upgrades the shared stream in place, so the two earlier read-only
    // holders can now write as well. The position 4 set through the first pointer is where "EF"
    // lands, giving "abcdEF".
    ASSERT_EQ(File_OpenStream(0, "shared", true, &w), kLibErrNone);
    EXPECT_EQ(w, a);  // the same stream, now writable, at the same position
    EXPECT_EQ(w->openCount(), 3);
    EXPECT_TRUE(w->isWritable());
    uint32_t position = 0;
    w->getPosition(&position);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(w->write(2, "EF"), kLibErrNone);
    // Three opens need three closes, and it does not matter which of the equal pointers is used.
    // Only after the last one is the stream no longer accepted.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(File_CloseStream(a), kLibErrNone);
    EXPECT_EQ(File_CloseStream(a), kLibErrParam);  // gone
    EXPECT_EQ(read("shared"), "abcdEF");
}

TEST_F(FileStreams, WriteHandleReplacesAppendsOrRefuses) {
    write("five", "12345");
    Handle ten("0123456789");
    // With the third argument false an existing file is refused before its contents change; with
    // true, as further down, it is replaced.
    EXPECT_EQ(File_WriteHandle(0, "five", false, 0, 0, ten.h), kLibErrFileExists);
    EXPECT_EQ(read("five"), "12345");
    EXPECT_EQ(File_AppendHandle(0, "five", false, true, 0, 0, ten.h), kLibErrNone);
    EXPECT_EQ(read("five"), "123450123456789");
    // The file holds 15 bytes at this point and the handle only 10, so the result also shows that
    // nothing of the longer old contents stays behind the new ones.
    EXPECT_EQ(File_WriteHandle(0, "five", true, 0, 0, ten.h), kLibErrNone);
    EXPECT_EQ(read("five"), "0123456789");

    // A missing file is made with the codes given, or those of the table.
    EXPECT_EQ(File_WriteHandle(0, "new.gif", false, 0, 0, ten.h), kLibErrNone);
    FileInfo info;
    ASSERT_EQ(File_GetInfo(0, "new.gif", &info, false), kLibErrNone);
    EXPECT_EQ(info.type, memFourCC("GIFf"));
    EXPECT_EQ(info.creator, memFourCC("ogle"));
    EXPECT_EQ(File_WriteHandle(0, "coded", false, memFourCC("Abcd"), memFourCC("Wxyz"), ten.h), kLibErrNone);
    ASSERT_EQ(File_GetInfo(0, "coded", &info, false), kLibErrNone);
    // Explicit codes can be read back only where attributes are kept with the file, hence the
    // condition. The codes of "new.gif" above need none, because the table gives the same answer
    // from the name.
    if (keepsAttributes()) {
        EXPECT_EQ(info.type, memFourCC("Abcd"));
        EXPECT_EQ(info.creator, memFourCC("Wxyz"));
    }

    // A new file's path must be one name.
    folder("sub");
    // The folder "sub" exists, yet a new file may not be reached through a path in the second
    // argument. Naming the folder in the first argument and the file in the second works.
    EXPECT_EQ(File_WriteHandle(0, "sub/inner", false, 0, 0, ten.h), kLibErrFileBadName);
    EXPECT_EQ(File_WriteHandle("sub", "inner", false, 0, 0, ten.h), kLibErrNone);
    EXPECT_EQ(read("sub/inner"), "0123456789");

    // An existing empty folder in the way is replaced by the file.
    folder("was-folder");
    EXPECT_EQ(File_WriteHandle(0, "was-folder", true, 0, 0, ten.h), kLibErrNone);
    EXPECT_EQ(read("was-folder"), "0123456789");
}

// A file made read-only must refuse both replacing and appending and still hold its old bytes. The
// second half checks what a successful replacement carries over from the file it replaces.
TEST_F(FileStreams, AFailedReplaceKeepsTheOldContents) {
    write("locked", "old");
    FileInfo info = record("locked");
    info.writable = 0;
    ASSERT_EQ(File_SetInfo(0, "locked", info), kLibErrNone);
    Handle bytes("new contents");
    EXPECT_EQ(File_WriteHandle(0, "locked", true, 0, 0, bytes.h), kLibErrFilePermission);
    EXPECT_EQ(File_AppendHandle(0, "locked", false, true, 0, 0, bytes.h), kLibErrFilePermission);
    EXPECT_EQ(read("locked"), "old");
    // A replacement keeps the item's attributes and leaves no file beside it.
    write("kept", "old");
    // Starting again from record() drops the writable = 0 left in info from the locked file;
    // otherwise this file would be locked too and the write below would fail.
    info = record("kept");
    info.invisible = 1;
    info.type = memFourCC("Type");
    info.creator = memFourCC("Crea");
    ASSERT_EQ(File_SetInfo(0, "kept", info), kLibErrNone);
    // Both codes are passed as 0, which leaves the stored type in place instead of clearing it or
    // looking it up again.
    ASSERT_EQ(File_WriteHandle(0, "kept", true, 0, 0, bytes.h), kLibErrNone);
    ASSERT_EQ(File_GetInfo(0, "kept", &info, false), kLibErrNone);
    if (keepsAttributes()) {
        EXPECT_EQ(info.invisible, 1);
        EXPECT_EQ(info.type, memFourCC("Type"));
    }
    // Only "locked" and "kept" may be in the folder. A helper file left over from the replacement
    // would make the count 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()), 2);
}

TEST_F(FileStreams, CreateMakesFilesFoldersAndContainers) {
    FileInfo sized = record("sized");
    // For a plain file the size in the record is its length in bytes, and the new file is filled
    // with zeros up to it.
    sized.size = 300;
    sized.type = memFourCC("Data");
    EXPECT_EQ(File_Create(0, sized), kLibErrNone);
    EXPECT_EQ(read("sized"), std::string(300, '\0'));
    EXPECT_EQ(File_Create(0, sized), kLibErrFileExists);
    EXPECT_EQ(File_Create(0, record("SIZED")), kLibErrFileExists);  // names match without regard to case

    EXPECT_EQ(File_Create(0, record("Folder", true)), kLibErrNone);
    EXPECT_TRUE(std::filesystem::is_directory(file("Folder")));
    // Names are given in escaped form: %2F decodes to a slash inside the name, and the slash is
    // stored on disk as ':'. That is why a literal ':' is refused as a name further down, along
    // with "%00", which would put a zero byte into it.
    EXPECT_EQ(File_Create("Folder", record("in%2Fside")), kLibErrNone);
    EXPECT_TRUE(std::filesystem::exists(file("Folder/in:side")));

    FileInfo hidden = record("quiet", true);
    hidden.invisible = 1;
    hidden.writable = 0;
    EXPECT_EQ(File_Create(0, hidden), kLibErrNone);
    FileInfo info;
    ASSERT_EQ(File_GetInfo(0, "quiet", &info, false), kLibErrNone);
    if (keepsAttributes()) {
        EXPECT_EQ(info.invisible, 1);
    }
    EXPECT_EQ(info.writable, 0);

    // Both records carry the size 3, but only the one marked as a directory has it taken as a slot
    // count, so the two container files differ in length.
    EXPECT_EQ(File_Create(0, record("box.chnk", true, true, 3)), kLibErrNone);
    EXPECT_EQ(read("box.chnk").size(), 260u);
    EXPECT_EQ(File_Create(0, record("plain.chnk", false, true, 3)), kLibErrNone);
    EXPECT_EQ(read("plain.chnk").size(), 820u);  // slots from the size only with is-directory
    ASSERT_EQ(File_GetInfo(0, "box.chnk", &info, false), kLibErrNone);
    if (keepsAttributes()) {
        EXPECT_EQ(info.type, kFileTypeContainer);
    }
    // The last argument of File_GetInfo decides how a container is seen. With false it is an
    // ordinary file; with true it is reported as a container and a directory, and size is then 3,
    // the slot count, not the 260 bytes on disk.
    EXPECT_EQ(info.isContainer, 0);
    ASSERT_EQ(File_GetInfo(0, "box.chnk", &info, true), kLibErrNone);
    EXPECT_EQ(info.isContainer, 1);
    EXPECT_EQ(info.isDirectory, 1);
    EXPECT_EQ(info.size, 3u);

    for (const char* bad : {"a:b", "..", ".", "", "a%00b"}) EXPECT_EQ(File_Create(0, record(bad)), kLibErrFileBadName) << bad;
    EXPECT_EQ(File_Create("missing", record("x")), kLibErrFileNotFound);
}

// File_SetInfo applies a whole record at once: name, lock, visibility and codes. A caller who
// wants to change one of them has to fill in the others with the values to keep.
TEST_F(FileStreams, SetInfoRenamesLocksAndHides) {
    write("a.txt", "a");
    write("b.txt", "b");
    EXPECT_EQ(File_SetInfo(0, "a.txt", record("b.txt")), kLibErrFileExists);
    EXPECT_EQ(File_SetInfo(0, "a.txt", record("B.TXT")), kLibErrFileExists);
    // Names match without regard to case, so the new name "A.txt" finds the file itself. That
    // match must not count as a conflict, while "B.TXT" above finds another file and does.
    EXPECT_EQ(File_SetInfo(0, "a.txt", record("A.txt")), kLibErrNone);  // only the case changes
    EXPECT_EQ(read("A.txt"), "a");
    EXPECT_EQ(File_SetInfo(0, "A.txt", record("bad:name")), kLibErrFileBadName);

    FileInfo locked = record("A.txt");
    locked.writable = 0;
    locked.invisible = 1;
    locked.type = memFourCC("Abcd");
    ASSERT_EQ(File_SetInfo(0, "A.txt", locked), kLibErrNone);
    FileInfo info;
    ASSERT_EQ(File_GetInfo(0, "A.txt", &info, false), kLibErrNone);
    EXPECT_EQ(info.writable, 0);
    if (keepsAttributes()) {
        EXPECT_EQ(info.invisible, 1);
        EXPECT_EQ(info.type, memFourCC("Abcd"));
    }
    // The record left the creator at zero, so it is taken from the table by the extension, even
    // though the type was set by hand.
    EXPECT_EQ(info.creator, memFourCC("ttxt"));
    FileStream* s = nullptr;
    EXPECT_EQ(File_OpenStream(0, "A.txt", true, &s), kLibErrFilePermission);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(File_Delete(0, "A.txt"), kLibErrFilePermission);
    // This record would also unlock the file, but a rename is judged by the present lock.
    // Unlocking takes a separate call under the unchanged name, as below.
    EXPECT_EQ(File_SetInfo(0, "A.txt", record("renamed")), kLibErrFilePermission);

    ASSERT_EQ(File_SetInfo(0, "A.txt", record("A.txt")), kLibErrNone);  // unlocked and shown
    ASSERT_EQ(File_GetInfo(0, "A.txt", &info, false), kLibErrNone);
    EXPECT_EQ(info.writable, 1);
    EXPECT_EQ(info.invisible, 0);
    EXPECT_EQ(File_Delete(0, "A.txt"), kLibErrNone);
}

TEST_F(FileStreams, DeleteFilesAndEmptyFolders) {
    folder("full/inner");
    folder("empty");
    // A folder that still holds something is reported as busy, not deleted with its contents;
    // "inner" is empty and goes at once.
    EXPECT_EQ(File_Delete(0, "full"), kLibErrFileBusy);
    EXPECT_EQ(File_Delete(0, "empty"), kLibErrNone);
    EXPECT_EQ(File_Delete(0, "empty"), kLibErrFileNotFound);
    EXPECT_EQ(File_Delete(0, "full/inner"), kLibErrNone);

    // A path object's kept container stream does not hold the file.
    ASSERT_EQ(File_Create(0, record("box", true, true)), kLibErrNone);
    // Making a path object for a container opens a stream that is kept with it, hence the count of
    // 1. Deleting the file closes that stream, unlike a stream opened by a caller, which blocks
    // the delete. The path object itself still has to be released.
    FileBase box;
    ASSERT_EQ(File_MakePathRef(0, "box", &box), kLibErrNone);
    EXPECT_EQ(file_detail::countOpenStreams(), 1u);
    EXPECT_EQ(File_Delete(0, "box"), kLibErrNone);
    EXPECT_EQ(file_detail::countOpenStreams(), 0u);
    File_ReleasePathRef(box);
}

TEST_F(FileStreams, MemoryStreamsGrowAndHoldTheirHandle) {
    MemHandle h = Mem_NewHandleFromBytes("ab", 2);
    FileStream* s = nullptr;
    ASSERT_EQ(File_OpenMemoryStream(h, true, &s), kLibErrNone);
    // Storing position 100 does not grow the handle: the later write of two bytes at 4 leaves a
    // size of 6, with bytes 2 and 3 filled with zeros.
    EXPECT_EQ(s->setPosition(100), kLibErrNone);  // any position is kept
    EXPECT_EQ(s->setPosition(4), kLibErrNone);
    EXPECT_EQ(s->write(2, "yz"), kLibErrNone);
    EXPECT_EQ(std::string(*h, Mem_GetHandleSize(h)), std::string("ab\0\0yz", 6));
    EXPECT_EQ(s->setLength(8), kLibErrNone);
    EXPECT_EQ(std::string(*h, Mem_GetHandleSize(h)), std::string("ab\0\0yz\0\0", 8));
    // Cutting the length to 3 also pulls the position back, from 6 where the last write ended to
    // the new end.
    EXPECT_EQ(s->setLength(3), kLibErrNone);
    uint32_t position = 0;
    s->getPosition(&position);
    EXPECT_EQ(position, 3u);

    // The open stream holds the handle, so this call does nothing and the size can still be read.
    // Closing the stream gives the hold up but does not free the handle, so the caller must
    // dispose of it again.
    Mem_DisposeHandle(h);  // refused while the stream is open
    EXPECT_EQ(Mem_GetHandleSize(h), 3u);
    EXPECT_EQ(File_CloseStream(s), kLibErrNone);
    Mem_DisposeHandle(h);
}

}  // namespace
