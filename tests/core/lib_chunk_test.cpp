// CHNK containers: building, reading through paths, nesting, table growth, regions, and
// refusing damaged or crafted containers.
#include "file_test_support.h"

namespace {

using namespace file_testing;

using Containers = FileModuleTest;

// A writable memory stream over a handle of its own, for container tests without a disk.
struct MemoryContainer {
    Handle bytes;
    FileStream* s = nullptr;
    // An empty image leaves a zero-length handle, which is what Chunk_Format needs to start from.
    // EXPECT is used because the fatal assertions return from the function, which a constructor
    // does not allow.
    explicit MemoryContainer(const std::string& image = "") : bytes(image) {
        EXPECT_EQ(File_OpenMemoryStream(bytes.h, true, &s), kLibErrNone);
    }
    // The body runs before the members are destroyed, so the stream is closed while the handle
    // under it still exists.
    ~MemoryContainer() {
        if (s) File_CloseStream(s);
    }
    // Read from the handle each time, so it shows at once how far the stream has grown or shrunk
    // the container.
    uint32_t length() const { return uint32_t(Mem_GetHandleSize(bytes.h)); }
};

// The length is 20 + 80 × slots. A request for 0 or for more than 1000 slots gets 10 instead,
// hence 820 bytes; 1000 itself is still granted and gives 80,020.
TEST_F(Containers, FormatGivesTheSlotsAsked) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 820}, {1001, 820}, {3, 260}, {1, 100}, {1000, 80020}};
    for (const auto& [slots, length] : cases) {
        MemoryContainer c;
        ASSERT_EQ(Chunk_Format(c.s, slots), kLibErrNone);
        EXPECT_EQ(c.length(), length) << slots;
        const std::string image = c.bytes.bytes();
        EXPECT_EQ(image.substr(0, 4), "CHNK");
        EXPECT_EQ(getBE(image, 4), 20u);
        EXPECT_EQ(getBE(image, 8), 20u);
        EXPECT_EQ(getBE(image, 12), 80u);
        // The stored slot count has to agree with the length, for example (260 - 20) / 80 = 3.
        EXPECT_EQ(getBE(image, 16), (length - 20) / 80);
        // Past the header there are only zeros: a free slot is one that is all zero, with an empty
        // name.
        EXPECT_EQ(image.find_first_not_of('\0', 20), std::string::npos);
    }
    // Formatting refuses a stream that already holds bytes, even a single one, rather than
    // overwriting them.
    MemoryContainer full("x");
    EXPECT_EQ(Chunk_Format(full.s, 3), kLibErrFileBadContainer);
}

// Follows one container file through its life: built by path, extended with a nested container,
// then read after a restart of the module. Names, sizes, types, order and path text must all come
// back from the stored bytes.
TEST_F(Containers, BuiltReopenedAndReadThroughPaths) {
    ASSERT_EQ(File_Create(0, record("docs.chnk", true, true, 4)), kLibErrNone);
    Handle page("<html>index</html>");
    Handle picture(std::string(5000, 'p'));
    ASSERT_EQ(File_WriteHandle("docs.chnk", "index.iml", false, 0, 0, page.h), kLibErrNone);
    ASSERT_EQ(File_WriteHandle("docs.chnk", "logo.gif", false, 0, 0, picture.h), kLibErrNone);
    // The size of a container's record is the number of slots to make, here two for the nested
    // table.
    FileInfo sub = record("images", true, false, 2);
    ASSERT_EQ(File_Create("docs.chnk", sub), kLibErrNone);
    ASSERT_EQ(File_WriteHandle("docs.chnk/images", "deep.png", false, 0, 0, page.h), kLibErrNone);
    EXPECT_EQ(file_detail::countOpenStreams(), 0u);

    // A fresh module reads everything back from the file alone.
    File_Exit();
    // The restart drops the module's state, so the current folder is set again before relative
    // paths are used.
    ASSERT_EQ(File_Init(), kLibErrNone);
    ASSERT_EQ(File_SetCurrentFolder(root.c_str(), nullptr), kLibErrNone);
    EXPECT_EQ(readItem(0, "docs.chnk/index.iml"), "<html>index</html>");
    EXPECT_EQ(readItem("docs.chnk", "logo.gif"), std::string(5000, 'p'));
    EXPECT_EQ(readItem(0, "DOCS.CHNK/images/deep.png"), "<html>index</html>");  // disk names in any case
    EXPECT_EQ(readItem(0, "docs.chnk/INDEX.IML"), "<error -7203>");            // entry names exactly

    FileInfo info;
    ASSERT_EQ(File_GetInfo(0, "docs.chnk/logo.gif", &info, false), kLibErrNone);
    EXPECT_STREQ(info.name, "logo.gif");
    EXPECT_EQ(info.size, 5000u);
    // No type was given when the entry was written; the code comes from the ending of its name.
    EXPECT_EQ(info.type, memFourCC("GIFf"));
    EXPECT_EQ(info.creator, memFourCC("ogle"));
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.writable, 1);
    FileInfo box;
    ASSERT_EQ(File_GetInfo(0, "docs.chnk", &box, true), kLibErrNone);
    EXPECT_EQ(info.modified, box.modified);  // entries carry their container file's dates
    // For the container file the size is its slot count, four, although only three entries are in
    // use. The nested container below reports its named entries instead.
    EXPECT_EQ(box.size, 4u);

    ASSERT_EQ(File_GetInfo(0, "docs.chnk/images", &info, false), kLibErrNone);
    EXPECT_EQ(info.isContainer, 1);
    EXPECT_EQ(info.isDirectory, 1);
    EXPECT_EQ(info.size, 1u);  // named entries of the nested container

    // Entries come in slot order, which here is the order in which they were made.
    const char* names[] = {"index.iml", "logo.gif", "images"};
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(File_GetIndexedInfo("docs.chnk", i, &info, false), kLibErrNone);
        EXPECT_STREQ(info.name, names[i]);
    }
    // The fourth slot exists but is free, so index 3 is past the last named entry.
    EXPECT_EQ(File_GetIndexedInfo("docs.chnk", 3, &info, false), kLibErrFileNotFound);
    ASSERT_EQ(File_GetIndexedInfo("docs.chnk/images", 0, &info, false), kLibErrNone);
    EXPECT_STREQ(info.name, "deep.png");

    char text[1024];
    ASSERT_EQ(File_GetPathText(0, "docs.chnk/images/deep.png", text, sizeof text), kLibErrNone);
    EXPECT_EQ(std::string(text), root + "/docs.chnk/images/deep.png");

    // A path object inside the container, and its parent.
    FileBase images;
    ASSERT_EQ(File_MakePathRef("docs.chnk", "images", &images), kLibErrNone);
    EXPECT_EQ(readItem(images, "deep.png"), "<html>index</html>");
    // On a path object, -1 in place of a path means its parent, here the container file that holds
    // the nested one.
    EXPECT_EQ(File_GetInfo(images, -1, &info, false), kLibErrNone);
    EXPECT_STREQ(info.name, "docs.chnk");
    File_ReleasePathRef(images);
}

// Writing, appending, renaming, protecting and deleting go through the same File_ calls as for
// disk items and give the same kinds of refusal. Later steps build on earlier ones: a.txt becomes
// b.gif, and c is made to collide with it.
TEST_F(Containers, EntriesAreChangedAsDiskItemsAre) {
    ASSERT_EQ(File_Create(0, record("box", true, true)), kLibErrNone);
    Handle bytes("12345");
    ASSERT_EQ(File_WriteHandle("box", "a.txt", false, 0, 0, bytes.h), kLibErrNone);
    // Without the overwrite flag an existing name is refused, and the append that follows shows
    // the first five bytes were kept.
    EXPECT_EQ(File_WriteHandle("box", "a.txt", false, 0, 0, bytes.h), kLibErrFileExists);
    ASSERT_EQ(File_AppendHandle("box", "a.txt", false, true, 0, 0, bytes.h), kLibErrNone);
    EXPECT_EQ(readItem("box", "a.txt"), "1234512345");

    // Rename, flags and type.
    FileInfo rec = record("b.gif");
    rec.invisible = 1;
    ASSERT_EQ(File_SetInfo("box", "a.txt", rec), kLibErrNone);
    FileInfo info;
    ASSERT_EQ(File_GetInfo("box", "b.gif", &info, false), kLibErrNone);
    EXPECT_EQ(info.invisible, 1);
    EXPECT_EQ(info.type, memFourCC("GIFf"));  // a zero type comes from the new name
    ASSERT_EQ(File_WriteHandle("box", "c", false, 0, 0, bytes.h), kLibErrNone);
    // A rename onto a name in use is refused, so names stay unique within a container.
    EXPECT_EQ(File_SetInfo("box", "c", record("b.gif")), kLibErrFileExists);
    EXPECT_EQ(File_SetInfo("box", "missing", record("x")), kLibErrFileNotFound);

    // A read-only entry refuses writing.
    rec = record("c");
    // The protection is set through the record's writable field. From then on neither opening for
    // writing nor overwriting gets through, even with the overwrite flag set.
    rec.writable = 0;
    ASSERT_EQ(File_SetInfo("box", "c", rec), kLibErrNone);
    FileStream* s = nullptr;
    EXPECT_EQ(File_OpenStream("box", "c", true, &s), kLibErrFilePermission);
    EXPECT_EQ(File_WriteHandle("box", "c", true, 0, 0, bytes.h), kLibErrFilePermission);

    // Delete, refused while open.
    ASSERT_EQ(File_OpenStream("box", "b.gif", false, &s), kLibErrNone);
    // A stream open for reading is enough to block the delete; once it is closed the same call
    // succeeds, and a second one finds nothing.
    EXPECT_EQ(File_Delete("box", "b.gif"), kLibErrFileBusy);
    EXPECT_EQ(File_CloseStream(s), kLibErrNone);
    EXPECT_EQ(File_Delete("box", "b.gif"), kLibErrNone);
    EXPECT_EQ(File_Delete("box", "b.gif"), kLibErrFileNotFound);
    // A null record is accepted when only the item's existence matters.
    EXPECT_EQ(File_GetInfo("box", "b.gif", nullptr, false), kLibErrFileNotFound);
}

TEST_F(Containers, EnumerationSkipsFreeSlots) {
    // Built by hand, since the gaps at slots 1, 3 and 4 are what is being tested. Six slots put
    // the data at 20 + 6 × 80 = 500.
    std::string image = containerImage(6);
    const std::string data = "abc";
    const uint32_t at = uint32_t(image.size());
    image += data;
    putEntry(image, 0, "zero", kChunkReadable, at, 3);
    // Shares its offset with slot 0 but has length 1, so it reads as "a": the length in the entry
    // decides how much is read.
    putEntry(image, 2, "two", kChunkReadable, at, 1);
    // Offset 0 with length 0 is a valid empty entry. Offset 0 with a nonzero length is refused, as
    // the damaged images further down show.
    putEntry(image, 5, "five", kChunkReadable | kChunkInvisible, 0, 0);
    write("slots.chnk", image);
    const char* names[] = {"zero", "two", "five"};
    FileInfo info;
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(File_GetIndexedInfo("slots.chnk", i, &info, false), kLibErrNone);
        EXPECT_STREQ(info.name, names[i]);
    }
    // The record still holds the last entry read by the loop, "five".
    EXPECT_EQ(info.invisible, 1);
    EXPECT_EQ(File_GetIndexedInfo("slots.chnk", 3, &info, false), kLibErrFileNotFound);
    EXPECT_EQ(readItem(0, "slots.chnk/two"), "a");
    EXPECT_EQ(readItem(0, "slots.chnk/five"), "");
}

// Adding an entry to a full table doubles the slots. Where the new table goes depends on whether
// anything lies behind the old one, so both layouts are checked down to their bytes.
TEST_F(Containers, TableDoublesInPlaceOrMovesToTheEnd) {
    // A fresh container: the table is the last region and grows where it is.
    {
        MemoryContainer c;
        ASSERT_EQ(Chunk_Format(c.s, 10), kLibErrNone);
        // Ten entries fill the table and the eleventh doubles it to 20 slots: 20 + 20 × 80 = 1620
        // bytes, with the table still at offset 20.
        for (int i = 0; i < 11; ++i) ASSERT_EQ(Chunk_AddEntry(c.s, record(("e" + std::to_string(i)).c_str())), kLibErrNone);
        EXPECT_EQ(c.length(), 1620u);
        const std::string image = c.bytes.bytes();
        EXPECT_EQ(getBE(image, 8), 20u);
        EXPECT_EQ(getBE(image, 16), 20u);
        uint32_t count = 0;
        ASSERT_EQ(Chunk_CountEntries(c.s, nullptr, &count), kLibErrNone);
        EXPECT_EQ(count, 11u);
        EXPECT_EQ(image.substr(20, 2), "e0");
        // Slot 10 is the first of the added half and starts at 20 + 800 = 820.
        EXPECT_EQ(image.substr(20 + 10 * 80, 3), "e10");
    }
    // Data after the table: the table moves to the end and its old place is zeroed.
    MemoryContainer c;
    ASSERT_EQ(Chunk_Format(c.s, 10), kLibErrNone);
    ASSERT_EQ(Chunk_AddEntry(c.s, record("data")), kLibErrNone);
    FileStream* e = nullptr;
    ASSERT_EQ(Chunk_OpenEntry(c.s, "data", true, false, &e), kLibErrNone);
    // The first write gives the entry its region right behind the table, at 820 to 824, so the
    // table can no longer grow where it is.
    ASSERT_EQ(e->write(4, "DATA"), kLibErrNone);
    EXPECT_EQ(File_CloseStream(e), kLibErrNone);
    ASSERT_EQ(c.length(), 824u);
    // With "data" already in slot 0, these ten make eleven entries and so force the doubling.
    for (int i = 1; i < 11; ++i) ASSERT_EQ(Chunk_AddEntry(c.s, record(("e" + std::to_string(i)).c_str())), kLibErrNone);
    const std::string image = c.bytes.bytes();
    // The old 800 bytes of table are not reclaimed: the new 1600-byte table is appended at 824.
    ASSERT_EQ(image.size(), 824u + 1600u);
    EXPECT_EQ(getBE(image, 8), 824u);
    EXPECT_EQ(getBE(image, 16), 20u);
    EXPECT_EQ(image.find_first_not_of('\0', 20), 820u);  // the old table is zeros, the data stays
    EXPECT_EQ(image.substr(820, 4), "DATA");
    EXPECT_EQ(image.substr(824, 4), "data");
    EXPECT_EQ(image.substr(824 + 10 * 80, 3), "e10");
    FileBase root;
    ASSERT_EQ(File_MakeStreamRoot(c.s, &root), kLibErrNone);
    // The entry came along with its data offset unchanged, so the contents are still found at 820.
    EXPECT_EQ(readItem(root, "data"), "DATA");
    File_ReleasePathRef(root);
}

// Data regions are never compacted. The test tracks the container's length through growing,
// shrinking and deleting, where only the region at the very end can give space back.
TEST_F(Containers, RegionsMoveWhenTheyGrowAndShrinkOnlyAtTheEnd) {
    MemoryContainer c;
    // Two slots end at 20 + 2 × 80 = 180, which is where the first data region will start.
    ASSERT_EQ(Chunk_Format(c.s, 2), kLibErrNone);  // 180 bytes
    ASSERT_EQ(Chunk_AddEntry(c.s, record("first")), kLibErrNone);
    ASSERT_EQ(Chunk_AddEntry(c.s, record("second")), kLibErrNone);
    FileStream* first = nullptr;
    FileStream* second = nullptr;
    ASSERT_EQ(Chunk_OpenEntry(c.s, "first", true, false, &first), kLibErrNone);
    ASSERT_EQ(Chunk_OpenEntry(c.s, "second", true, false, &second), kLibErrNone);
    ASSERT_EQ(first->write(3, "AAA"), kLibErrNone);    // 180..183
    ASSERT_EQ(second->write(3, "BBB"), kLibErrNone);   // 183..186
    ASSERT_EQ(c.length(), 186u);
    // The second region lies directly behind the first, so the first cannot grow in place. Its
    // three bytes are copied to the end and the two new ones follow: 186 + 5 = 191.
    ASSERT_EQ(first->write(2, "aa"), kLibErrNone);     // grows: moves to 186..191
    EXPECT_EQ(c.length(), 191u);
    std::string image = c.bytes.bytes();
    EXPECT_EQ(image.substr(180), "AAABBBAAAaa");        // the old bytes stay as unused space
    // Slot 0 starts at 20, with its data offset at +68 and its length at +72. Both must follow the
    // move, or the entry would still point at the old bytes.
    EXPECT_EQ(getBE(image, 20 + 68), 186u);
    EXPECT_EQ(getBE(image, 20 + 72), 5u);

    ASSERT_EQ(second->setLength(1), kLibErrNone);      // not last: only the length shrinks
    EXPECT_EQ(c.length(), 191u);
    // The first region now runs from 186 to 188, and the bytes behind it are cut off.
    ASSERT_EQ(first->setLength(2), kLibErrNone);       // last: the container shrinks
    EXPECT_EQ(c.length(), 188u);
    // The position stood at 5 after the writes and is pulled back to the new end.
    uint32_t position = 0;
    first->getPosition(&position);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(File_CloseStream(first), kLibErrNone);
    EXPECT_EQ(File_CloseStream(second), kLibErrNone);

    EXPECT_EQ(Chunk_DeleteEntry(c.s, "second"), kLibErrNone);  // not last: nothing shrinks
    EXPECT_EQ(c.length(), 188u);
    EXPECT_EQ(Chunk_DeleteEntry(c.s, "first"), kLibErrNone);   // last region: cut off
    EXPECT_EQ(c.length(), 186u);

    uint32_t offset = 0;
    // Offset 0 lies in the header, so a region said to have four bytes there is refused. With a
    // length of 0 the same offset means that there is no region yet.
    EXPECT_EQ(Chunk_ResizeRegion(c.s, 0, 4, 8, &offset), kLibErrFileBadContainer);
    ASSERT_EQ(Chunk_ResizeRegion(c.s, 0, 0, 6, &offset), kLibErrNone);  // a new region, appended
    EXPECT_EQ(offset, 186u);
    EXPECT_EQ(c.length(), 192u);
}

TEST_F(Containers, NamesLongerThanTheFieldAreRefused) {
    MemoryContainer c;
    ASSERT_EQ(Chunk_Format(c.s, 2), kLibErrNone);
    // The name field has 64 bytes including its terminator, so 63 characters is the longest name
    // that fits; 64 and 70 are refused, not cut short.
    const std::string longest(63, 'n');
    const std::string tooLong(70, 'n');
    EXPECT_EQ(Chunk_AddEntry(c.s, record(longest.c_str())), kLibErrNone);
    EXPECT_EQ(Chunk_AddEntry(c.s, record(tooLong.c_str())), kLibErrFileBadName);
    EXPECT_EQ(Chunk_AddEntry(c.s, record(std::string(64, 'm').c_str())), kLibErrFileBadName);
    FileInfo info;
    EXPECT_EQ(Chunk_GetEntryInfo(c.s, longest.c_str(), &info, FileBase()), kLibErrNone);
    EXPECT_STREQ(info.name, longest.c_str());
    // The 70-character name begins with the stored 63 characters. It must not be found, so a
    // lookup may not cut the name to the field's size before comparing.
    EXPECT_EQ(Chunk_GetEntryInfo(c.s, tooLong.c_str(), &info, FileBase()), kLibErrFileNotFound);
    EXPECT_EQ(Chunk_SetEntryInfo(c.s, longest.c_str(), record(tooLong.c_str())), kLibErrFileBadName);
    // Other names a stored field cannot hold back.
    EXPECT_EQ(Chunk_AddEntry(c.s, record("a%00b")), kLibErrFileBadName);
    // An empty name is what marks a free slot, so an entry stored with one would be lost.
    EXPECT_EQ(Chunk_AddEntry(c.s, record("")), kLibErrFileBadName);
    // Inside a container "." and ".." are ordinary names.
    EXPECT_EQ(Chunk_AddEntry(c.s, record("..")), kLibErrNone);
    FileBase root;
    ASSERT_EQ(File_MakeStreamRoot(c.s, &root), kLibErrNone);
    // Reached through a path, ".." still finds the entry and does not step up to the parent.
    EXPECT_EQ(File_GetInfo(root, "..", &info, false), kLibErrNone);
    EXPECT_STREQ(info.name, "..");
    File_ReleasePathRef(root);
}

// Two levels of containers lie inside a memory stream, with no disk file below them. Path objects
// made at different depths must keep resolving while the containers under them grow and move.
TEST_F(Containers, NestedContainersAreWalkedThrough) {
    MemoryContainer c;
    ASSERT_EQ(Chunk_Format(c.s, 2), kLibErrNone);
    FileBase root;
    ASSERT_EQ(File_MakeStreamRoot(c.s, &root), kLibErrNone);
    ASSERT_EQ(File_Create(root, record("outer", true, false, 1)), kLibErrNone);
    EXPECT_EQ(File_Create(root, record("outer/inner", true)), kLibErrFileBadName);  // a record holds one name
    FileBase outer, inner;
    // Since a record holds one name only, the inner container is made through a path object for
    // the outer one.
    ASSERT_EQ(File_MakePathRef(root, "outer", &outer), kLibErrNone);
    ASSERT_EQ(File_Create(outer, record("inner", true, false, 1)), kLibErrNone);
    ASSERT_EQ(File_MakePathRef(root, "outer/inner", &inner), kLibErrNone);
    Handle bytes("deep bytes");
    ASSERT_EQ(File_WriteHandle(inner, "leaf", false, 0, 0, bytes.h), kLibErrNone);
    ASSERT_EQ(File_WriteHandle(inner, "second", false, 0, 0, bytes.h), kLibErrNone);  // the table doubles

    EXPECT_EQ(readItem(root, "outer/inner/leaf"), "deep bytes");
    EXPECT_EQ(readItem(outer, "inner/second"), "deep bytes");
    FileInfo info;
    ASSERT_EQ(File_GetInfo(root, "outer", &info, false), kLibErrNone);
    EXPECT_EQ(info.isContainer, 1);
    EXPECT_EQ(info.size, 1u);
    EXPECT_EQ(info.created, 0u);  // no container file under a stream-backed root
    ASSERT_EQ(File_GetInfo(inner, nullptr, &info, false), kLibErrNone);
    // Two entries after the table doubled from one slot; the null path asks about the path
    // object's own item.
    EXPECT_EQ(info.size, 2u);
    ASSERT_EQ(File_GetInfo(root, nullptr, &info, false), kLibErrNone);
    // A root over a stream has no name of its own, so a fixed one is reported.
    EXPECT_STREQ(info.name, "_Virtual_");
    EXPECT_EQ(info.isContainer, 1);
    EXPECT_EQ(info.writable, 1);
    EXPECT_EQ(info.size, 1u);

    // Below an entry that is not a container nothing resolves.
    EXPECT_EQ(readItem(root, "outer/inner/leaf/more"), "<error -7202>");
    // A missing step on the way gives a different error from a step that exists but holds no
    // entries, as "leaf" above.
    EXPECT_EQ(readItem(root, "outer/missing/leaf"), "<error -7203>");

    // The root itself is no item to open, rename or delete.
    FileStream* s = nullptr;
    // A null path stands for the root itself, which is backed by the caller's stream and not by an
    // item.
    EXPECT_EQ(File_OpenStream(root, nullptr, false, &s), kLibErrFileVirtual);
    EXPECT_EQ(File_SetInfo(root, nullptr, record("x")), kLibErrFileVirtual);
    EXPECT_EQ(File_Delete(root, nullptr), kLibErrFileVirtual);
    char text[64];
    EXPECT_EQ(File_GetPathText(root, "outer", text, sizeof text), kLibErrFileVirtual);

    // An open chain holds every container on the way; closing the innermost frees them.
    ASSERT_EQ(File_OpenStream(root, "outer/inner/leaf", true, &s), kLibErrNone);
    EXPECT_EQ(File_Delete(outer, "inner"), kLibErrFileBusy);
    // Four of the ten bytes are replaced in place, so the entry keeps its length and the remaining
    // bytes.
    EXPECT_EQ(s->write(4, "DEEP"), kLibErrNone);
    EXPECT_EQ(File_CloseStream(s), kLibErrNone);
    EXPECT_EQ(readItem(inner, "leaf"), "DEEP bytes");

    // Path objects are released from the inside out, and a released one is then refused as a
    // parameter.
    File_ReleasePathRef(inner);
    File_ReleasePathRef(outer);
    EXPECT_EQ(File_Delete(outer, "inner"), kLibErrParam);  // released
    EXPECT_EQ(File_Delete(root, "outer"), kLibErrNone);
    EXPECT_EQ(File_GetInfo(root, "outer", nullptr, false), kLibErrFileNotFound);
    File_ReleasePathRef(root);
}

// The contents decide here: bytes that form a valid container image make the written item a
// container, and plain bytes written over it take that away again, on disk and inside a container
// alike.
TEST_F(Containers, AContainerImageWrittenToDiskBecomesAContainerFile) {
    MemoryContainer c;
    ASSERT_EQ(Chunk_Format(c.s, 1), kLibErrNone);
    ASSERT_EQ(Chunk_AddEntry(c.s, record("in")), kLibErrNone);
    EXPECT_TRUE(Chunk_IsContainerHandle(c.bytes.h));
    ASSERT_EQ(File_WriteHandle(0, "copy", false, 0, 0, c.bytes.h), kLibErrNone);
    FileInfo info;
    ASSERT_EQ(File_GetInfo(0, "copy", &info, false), kLibErrNone);
    // Type and creator are checked only where the file system can store them; elsewhere they come
    // from the name, and "copy" has no ending to tell them by.
    if (keepsAttributes()) {
        EXPECT_EQ(info.type, kFileTypeContainer);
        EXPECT_EQ(info.creator, kFileTypeContainer);
    }
    uint32_t slots = 0;
    // Unlike the codes, this answer holds on any file system, as do the comparisons of the bytes
    // below.
    EXPECT_TRUE(Chunk_IsContainerFile("copy", &slots));
    EXPECT_EQ(slots, 1u);
    EXPECT_EQ(read("copy"), c.bytes.bytes());
    EXPECT_EQ(readItem(0, "copy/in"), "");
    Handle plain("not a container");
    EXPECT_FALSE(Chunk_IsContainerHandle(plain.h));

    // Plain bytes over a container file make it a plain file with the codes of its name, even
    // through a longer path; over a nested container, a plain entry.
    folder("sub");
    ASSERT_EQ(File_WriteHandle("sub", "box.txt", false, 0, 0, c.bytes.h), kLibErrNone);
    EXPECT_TRUE(Chunk_IsContainerFile("sub/box.txt", nullptr));
    ASSERT_EQ(File_WriteHandle(0, "sub/box.txt", true, 0, 0, plain.h), kLibErrNone);
    EXPECT_EQ(read("sub/box.txt"), "not a container");
    ASSERT_EQ(File_GetInfo(0, "sub/box.txt", &info, true), kLibErrNone);
    EXPECT_EQ(info.isContainer, 0);
    EXPECT_EQ(info.type, memFourCC("TEXT"));
    // The image's only slot is taken by "in", so this also makes the table of the file on disk
    // grow.
    ASSERT_EQ(File_Create("copy", record("nest", true)), kLibErrNone);
    ASSERT_EQ(File_WriteHandle("copy", "nest", true, 0, 0, plain.h), kLibErrNone);
    ASSERT_EQ(File_GetInfo("copy", "nest", &info, false), kLibErrNone);
    EXPECT_EQ(info.isContainer, 0);
    EXPECT_EQ(readItem("copy", "nest"), "not a container");
}

// Images that break a rule of the format, each refused before anything is read from them.
TEST_F(Containers, DamagedOrCraftedContainersAreRefused) {
    // Each case starts from a valid image and breaks one rule. With one slot that image is 100
    // bytes long, which is the end that the offsets below are measured against.
    struct Case {
        const char* what;
        std::string image;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ""});
    cases.push_back({"shorter than a header", containerImage(1).substr(0, 19)});
    std::string s = containerImage(1);
    s[0] = 'X';
    cases.push_back({"wrong magic", s});
    s = containerImage(1);
    putBE(s, 4, 19);
    cases.push_back({"header length below 20", s});
    s = containerImage(1);
    putBE(s, 4, 200);
    cases.push_back({"header longer than the container", s});
    s = containerImage(1);
    putBE(s, 12, 40);
    cases.push_back({"entries smaller than their fields", s});
    // The table would need 1000 × 80 = 80,000 bytes, far more than the 1000 there are.
    s = containerImage(0);
    putBE(s, 16, 1000);
    s.resize(1000);
    cases.push_back({"1000 slots in 1000 bytes", s});
    s = containerImage(1);
    // In 32 bits this offset plus 80 wraps to 64, which would seem to lie inside the 100 bytes.
    // The check has to be made without that wrap.
    putBE(s, 8, 0xFFFFFFF0u);
    cases.push_back({"table offset past the end", s});
    s = containerImage(1);
    putBE(s, 16, 0x40000000u);  // slots × 80 wraps to 0 in 32 bits
    // With 256-byte entries the table size is 2^38, which is again 0 in 32 bits, so a check on the
    // wrapped size would let it through.
    putBE(s, 12, 0x100);
    cases.push_back({"table size that wraps in 32 bits", s});
    s = containerImage(1);
    // Fills the whole 64-byte field, so that reading the name as a C string would run on into the
    // flags.
    s.replace(20, 64, std::string(64, 'n'));
    cases.push_back({"name without its terminator", s});
    s = containerImage(1);
    // 90 + 20 = 110, ten bytes past the end.
    putEntry(s, 0, "x", kChunkReadable, 90, 20);
    cases.push_back({"data past the end", s});
    s = containerImage(1);
    putEntry(s, 0, "x", kChunkReadable, 0, 4);
    cases.push_back({"data at offset 0", s});
    s = containerImage(1);
    // The sum wraps to 16 in 32 bits and would look like a region inside the container.
    putEntry(s, 0, "x", kChunkReadable, 0xFFFFFFF0u, 0x20);
    cases.push_back({"data offset and length that wrap in 32 bits", s});

    // Every image is tried in memory and as a disk file, through each way in: loading,
    // recognising, opening a root, reading, listing and writing.
    for (const Case& c : cases) {
        MemoryContainer m(c.image);
        EXPECT_EQ(Chunk_LoadTables(m.s), kLibErrFileBadContainer) << c.what;
        EXPECT_FALSE(Chunk_IsContainerHandle(m.bytes.h)) << c.what;
        FileBase root;
        EXPECT_EQ(File_MakeStreamRoot(m.s, &root), kLibErrFileBadContainer) << c.what;
        write("crafted", c.image);
        EXPECT_EQ(readItem(0, "crafted/x"), "<error -7206>") << c.what;
        FileInfo info;
        EXPECT_EQ(File_GetIndexedInfo("crafted", 0, &info, false), kLibErrFileBadContainer) << c.what;
        // Asking about the file itself still works: it is reported as an ordinary file and not as
        // an error.
        ASSERT_EQ(File_GetInfo(0, "crafted", &info, true), kLibErrNone) << c.what;
        EXPECT_EQ(info.isContainer, 0) << c.what;
        Handle bytes("x");
        EXPECT_EQ(File_WriteHandle("crafted", "new", false, 0, 0, bytes.h), kLibErrFileBadContainer) << c.what;
        EXPECT_EQ(read("crafted"), c.image) << c.what;  // nothing was changed
    }

    // A nested entry whose own header is bad cannot be walked into.
    std::string outer = containerImage(1);
    const uint32_t at = uint32_t(outer.size());
    outer += "CHNK junk that is not a header";
    // The outer container is valid and flags this entry as nested, but the bytes after the magic
    // do not form a header. Walking through it and listing it fail with different errors.
    putEntry(outer, 0, "sub", kChunkReadable | kChunkNested, at, uint32_t(outer.size() - at));
    write("outer", outer);
    EXPECT_EQ(readItem(0, "outer/sub/x"), "<error -7202>");
    FileInfo info;
    EXPECT_EQ(File_GetIndexedInfo("outer/sub", 0, &info, false), kLibErrFileBadContainer);
}

// Adding an entry and writing its data are separate steps, so a failure in the second must undo
// the first. A failed append, by contrast, must keep the entry and its old bytes.
TEST_F(Containers, AFailedWriteRemovesTheEntryItMade) {
    MemoryContainer m;
    ASSERT_EQ(Chunk_Format(m.s, 2), kLibErrNone);
    FileBase root;
    ASSERT_EQ(File_MakeStreamRoot(m.s, &root), kLibErrNone);
    Handle bytes("0123456789");
    ASSERT_EQ(File_WriteHandle(root, "kept", false, 0, 0, bytes.h), kLibErrNone);
    // A locked handle cannot change size. The second slot is still free, so the new entry can be
    // made and it is the data that fails.
    Mem_LockHandle(m.bytes.h, true);  // the container can no longer grow
    EXPECT_EQ(File_WriteHandle(root, "new", false, 0, 0, bytes.h), kLibErrState);
    EXPECT_EQ(File_GetInfo(root, "new", nullptr, false), kLibErrFileNotFound);
    EXPECT_EQ(File_AppendHandle(root, "kept", false, true, 0, 0, bytes.h), kLibErrState);
    EXPECT_EQ(readItem(root, "kept"), "0123456789");  // an append that fails takes nothing away
    Mem_LockHandle(m.bytes.h, false);
    File_ReleasePathRef(root);
}

// Builds a path one step longer than kChunkMaxNesting. The container is empty, so the path error
// instead of "not found" shows that the depth is judged before the first name is reported missing.
TEST_F(Containers, PathsPassThroughAtMostSoManyContainers) {
    std::string deep(kChunkMaxNesting + 1, 'a');
    std::string path;
    for (char c : deep) {
        path += c;
        path += '/';
    }
    MemoryContainer m;
    ASSERT_EQ(Chunk_Format(m.s, 1), kLibErrNone);
    FileBase root;
    ASSERT_EQ(File_MakeStreamRoot(m.s, &root), kLibErrNone);
    EXPECT_EQ(File_GetInfo(root, path.c_str(), nullptr, false), kLibErrFilePath);
    File_ReleasePathRef(root);
}

}  // namespace
