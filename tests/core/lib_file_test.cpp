// Paths, escaping, special folders, information, enumeration and whole-file reads.
#include <unistd.h>

#include <cstdlib>

#include "file_test_support.h"

namespace {

using namespace file_testing;

// Covers both directions between a name as spelled in a path and its raw bytes. Lengths travel
// with the texts because a raw name may hold a zero byte.
TEST(FileNames, EscapeAndUnescape) {
    struct Case {
        std::string text;
        LibErr err;
        std::string raw;
    };
    // An escape is replaced once and its result is not read again: "%25" gives "%", and "%41%42"
    // gives 0x41 and 0x42, "AB". A bare ':' or '\' is refused, so these can only be written as
    // escapes.
    const Case cases[] = {
        {"plain.txt", kLibErrNone, "plain.txt"},
        {"a%2Fb", kLibErrNone, "a/b"},
        {"a%2fb", kLibErrNone, "a/b"},          // hex digits of either case
        {"a%3Ab", kLibErrNone, "a%3Ab"},        // an escaped ':' keeps its spelling
        {"a%3ab", kLibErrNone, "a%3ab"},
        {"a%5Cb", kLibErrNone, "a\\b"},
        {"%41%42", kLibErrNone, "AB"},
        {"100%", kLibErrNone, "100%"},          // '%' without two hex digits stays
        {"%4", kLibErrNone, "%4"},
        {"%zz", kLibErrNone, "%zz"},
        {"%25", kLibErrNone, "%"},
        {"a%00b", kLibErrNone, std::string("a\0b", 3)},
        {"a:b", kLibErrFileBadName, ""},
        {"a\\b", kLibErrFileBadName, ""},
        {std::string(300, 'x'), kLibErrNone, std::string(255, 'x')},  // cut to 255 bytes
    };
    for (const Case& c : cases) {
        char raw[256];
        size_t length = 0;
        EXPECT_EQ(File_UnescapeName(c.text.data(), c.text.size(), raw, &length), c.err) << c.text;
        // After an error only the code is compared, not the buffer or the length.
        if (c.err == kLibErrNone) {
            EXPECT_EQ(std::string(raw, length), c.raw) << c.text;
        }
    }

    struct Escape {
        std::string raw;
        std::string text;
    };
    // Control bytes, '/', ':', '\' and '%' become three characters. After 252 bytes an escape just
    // fits, 252 + 3 = 255, and leaves no room for the 'y'. After 254 it would need 257, so it is
    // dropped whole and never cut in the middle.
    const Escape escapes[] = {
        {"a/b", "a%2Fb"},
        {"tab\there", "tab%09here"},
        {std::string("nul\0", 4), "nul%00"},
        {"cr\rlf\n", "cr%0Dlf%0A"},
        {"100%:\\", "100%25%3A%5C"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // other bytes pass as they are
        {std::string(254, 'x') + "/", std::string(254, 'x')},     // an escape that does not fit is left out
        {std::string(252, 'x') + "/y", std::string(252, 'x') + "%2F"},
        {std::string(256, 'x'), std::string(255, 'x')},
    };
    for (const Escape& e : escapes) {
        char buf[kFileNameSize];
        EXPECT_EQ(std::string(File_EscapeName(e.raw.data(), e.raw.size(), buf, sizeof buf)), e.text);
    }
}

TEST(FileBaseValues, OnlyCodesAndPathRefsAreBases) {
    // Codes run from -8 to 100, both ends included; a default-made value is no base either.
    EXPECT_TRUE(FileBase(0).isValid());
    EXPECT_TRUE(FileBase(-8).isValid());
    EXPECT_TRUE(FileBase(100).isValid());
    EXPECT_FALSE(FileBase(-9).isValid());
    EXPECT_FALSE(FileBase(101).isValid());
    EXPECT_FALSE(FileBase(0x12345678).isValid());  // never read as the address of a text
    EXPECT_FALSE(FileBase().isValid());
    // A null pointer counts as a code even when typed as text, so a value of kind Text has a real
    // string behind it.
    EXPECT_EQ(FileBase(nullptr).kind(), FileBase::Kind::Code);
    EXPECT_EQ(FileBase(static_cast<const char*>(nullptr)).kind(), FileBase::Kind::Code);
    EXPECT_EQ(FileBase("x").kind(), FileBase::Kind::Text);
}

// Turns a base and a path into a string that holds either the full path or the error number, so
// one table can list successes and failures side by side.
class FilePaths : public FileModuleTest {
protected:
    std::string pathText(FileBase base, FileBase path) {
        char text[1024];
        // A failed call must leave the buffer as an empty string, which is checked before the
        // error is returned.
        const LibErr err = File_GetPathText(base, path, text, sizeof text);
        if (err != kLibErrNone) {
            EXPECT_STREQ(text, "");
            return "<error " + std::to_string(err) + ">";
        }
        return text;
    }
    // The full text of the item that base and path name.
    std::string resolved(FileBase base, FileBase path) {
        // Goes through a path object, so the item has to exist, unlike in a direct call of
        // pathText. The object is released again, so the rows leave none listed.
        FileBase ref;
        const LibErr err = File_MakePathRef(base, path, &ref);
        if (err != kLibErrNone) {
            EXPECT_FALSE(ref.isValid());
            return "<error " + std::to_string(err) + ">";
        }
        const std::string text = pathText(ref, nullptr);
        File_ReleasePathRef(ref);
        return text;
    }
};

TEST_F(FilePaths, ResolveFromTheCurrentFolder) {
    folder("Data/Sub");
    write("Data/ReadMe.txt", "hello");
    write("a:b", "colon");  // a Linux name holding ':' is spelled with '/', escaped
    write("a%3Ab", "percent");
    folder("outside");
    // This file exists so that the refusal of "../outside/secret" below cannot be put down to a
    // missing target.
    write("outside/secret", "x");
    const std::string r = root;
    struct Case {
        FileBase base;
        FileBase path;
        std::string result;
    };
    // As a base, 0 is the current folder and 1 the root of the volume. A path of -1 goes up one
    // folder, while a positive path code replaces the base, so 0 with 1 gives "/". Where letter
    // case differs, the result carries the spelling found on disk.
    const Case cases[] = {
        {0, nullptr, r},
        {0, "Data", r + "/Data"},
        {"Data", "Sub", r + "/Data/Sub"},
        {0, "Data//Sub/", r + "/Data/Sub"},                 // empty components are skipped
        {0, "/Data", r + "/Data"},                          // a path argument stays under its base
        {0, "data/readme.TXT", r + "/Data/ReadMe.txt"},     // no exact match: any case
        {0, "a%2Fb", r + "/a%2Fb"},
        {0, "a%3Ab", r + "/a%253Ab"},
        {0, "Data/ReadMe.txt/inner", r + "/Data/ReadMe.txt/inner"},  // enters the file as a container
        {0, "Data/..", "<error -7203>"},                     // "." and ".." are plain names
        {"Data", "../outside/secret", "<error -7203>"},
        {0, "./Data", "<error -7203>"},
        {0, "missing", "<error -7203>"},
        {0, "Data/missing/x", "<error -7203>"},
        {0, "a:b", "<error -7201>"},
        {0, "a\\b", "<error -7201>"},
        {"Data", -1, r},
        {"Data/Sub", -1, r + "/Data"},
        {-1, nullptr, std::filesystem::path(r).parent_path().string()},
        {1, nullptr, "/"},
        {0, 1, "/"},
        {1, -1, "<error -7202>"},                            // above a volume root
        {2, nullptr, "<error -7203>"},                       // Linux has one volume
        {0, "Data", r + "/Data"},
        {-9, nullptr, "<error -7001>"},
        {0, 4711, "<error -7001>"},
        {FileBase(), nullptr, "<error -7001>"},
        {r.c_str(), "Data", r + "/Data"},                    // a base text from the root
    };
    for (const Case& c : cases) {
        // Names the failing row by its texts, or by its codes where there is no text.
        const std::string label = std::string(c.base.text() ? c.base.text() : std::to_string(c.base.code())) + " + " +
                                  (c.path.text() ? c.path.text() : std::to_string(c.path.code()));
        EXPECT_EQ(resolved(c.base, c.path), c.result) << label;
    }
    // Reading the contents shows which file was reached. "a%2Fb" unescapes to "a/b", stored on
    // disk as "a:b". "a%3Ab" keeps its spelling and so finds the file with that literal name,
    // whose path text escapes the '%' as "a%253Ab".
    EXPECT_EQ(readItem(0, "a%2Fb"), "colon");
    EXPECT_EQ(readItem(0, "a%3Ab"), "percent");
}

TEST_F(FilePaths, PathTextsAppendAPathTextUnresolved) {
    folder("Data");
    // The base is resolved, but the path text is only joined on: nothing named "not" exists, and
    // the call still succeeds. A leading slash is not doubled, nor is the one of the volume root.
    EXPECT_EQ(pathText("Data", "not/there"), root + "/Data/not/there");
    EXPECT_EQ(pathText("Data", "/lead"), root + "/Data/lead");
    EXPECT_EQ(pathText(1, "etc"), "/etc");
    // A text that is too long is cut without an error: 7 bytes and the closing zero fit here.
    char small[8];
    EXPECT_EQ(File_GetPathText(0, "Data", small, sizeof small), kLibErrNone);
    EXPECT_EQ(std::string(small), root.substr(0, 7));
}

// The base marks the tree. What counts is where a link leads, not how its target is written:
// "near" has an absolute target and is followed, "relative" leaves the tree and is refused.
TEST_F(FilePaths, LinksAreFollowedOnlyInsideTheTree) {
    folder("tree/inner");
    write("tree/inner/file", "inside");
    folder("elsewhere");
    write("elsewhere/file", "outside");
    ASSERT_EQ(symlink(file("tree/inner").c_str(), file("tree/near").c_str()), 0);
    ASSERT_EQ(symlink(file("elsewhere").c_str(), file("tree/far").c_str()), 0);
    ASSERT_EQ(symlink("../elsewhere/file", file("tree/relative").c_str()), 0);
    ASSERT_EQ(symlink(file("tree/nothing").c_str(), file("tree/dangling").c_str()), 0);

    FileBase tree;
    ASSERT_EQ(File_MakePathRef(0, "tree", &tree), kLibErrNone);
    EXPECT_EQ(readItem(tree, "near/file"), "inside");
    EXPECT_EQ(readItem(tree, "far/file"), "<error -7202>");
    EXPECT_EQ(readItem(tree, "relative"), "<error -7202>");
    // The target would lie inside the tree but does not exist, so the answer is not found and not
    // the refusal given to links that lead out.
    EXPECT_EQ(readItem(tree, "dangling"), "<error -7203>");
    // The same link from a base that holds both places is inside its tree.
    EXPECT_EQ(readItem(0, "tree/far/file"), "outside");
    File_ReleasePathRef(tree);
}

TEST_F(FilePaths, PathRefsAndTheCurrentFolder) {
    folder("Data/Sub");
    write("Data/Sub/x", "x");

    FileBase special;
    // A special folder code with an empty path needs no object, so the code itself comes back, and
    // releasing it later does nothing.
    EXPECT_EQ(File_MakePathRef(kFilePreferencesFolder, "", &special), kLibErrNone);
    EXPECT_EQ(special, FileBase(kFilePreferencesFolder));  // handed back, nothing listed

    FileBase data, missing;
    ASSERT_EQ(File_MakePathRef(0, "Data", &data), kLibErrNone);
    EXPECT_EQ(data.kind(), FileBase::Kind::Ref);
    // After a failure the output is not a valid base, so it cannot be mistaken for an object.
    EXPECT_EQ(File_MakePathRef(data, "nothing", &missing), kLibErrFileNotFound);
    EXPECT_FALSE(missing.isValid());

    // The path object keeps naming its item whatever the current folder does.
    ASSERT_EQ(File_SetCurrentFolder(1, nullptr), kLibErrNone);
    EXPECT_EQ(readItem(data, "Sub/x"), "x");
    // A failing second step leaves the first move in place.
    EXPECT_EQ(File_SetCurrentFolder(data, "nothing"), kLibErrFileNotFound);
    // Had the failed call restored the old folder, this path would be looked up from "/" and not
    // from Data.
    EXPECT_EQ(readItem(0, "Sub/x"), "x");
    ASSERT_EQ(File_SetCurrentFolder(0, "Sub"), kLibErrNone);
    EXPECT_EQ(readItem(0, "x"), "x");

    File_ReleasePathRef(data);
    File_ReleasePathRef(data);  // no longer listed: ignored
    File_ReleasePathRef(special);
    // A released object is refused as a base even though its folder still exists.
    EXPECT_EQ(readItem(data, "Sub/x"), "<error -7001>");
}

TEST_F(FilePaths, SpecialFoldersAreTheirLinuxCounterparts) {
    folder("config");
    folder("tmp");
    folder("res");
    folder("home/Documents");
    const char* names[] = {"XDG_CONFIG_HOME", "TMPDIR", "ZARNOK_RESOURCES", "HOME", "XDG_DOCUMENTS_DIR"};
    std::string saved[5];
    // Tells a variable that was not set from one set to an empty text, so both can be put back as
    // they were.
    bool had[5];
    for (int i = 0; i < 5; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        // Copied, because setenv may overwrite or free the text that getenv returned.
        saved[i] = v ? v : "";
    }
    setenv("XDG_CONFIG_HOME", file("config/made").c_str(), 1);  // made when missing
    setenv("TMPDIR", file("tmp").c_str(), 1);
    setenv("ZARNOK_RESOURCES", file("res").c_str(), 1);
    setenv("HOME", file("home").c_str(), 1);
    // With this unset, the documents folder has to come from HOME.
    unsetenv("XDG_DOCUMENTS_DIR");

    const std::string exe = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    struct Case {
        int32_t code;
        std::string path;
    };
    const Case cases[] = {
        {kFileApplicationFolder, exe},
        {kFilePreferencesFolder, file("config/made")},
        {kFileSystemPreferencesFolder, file("config/made")},
        {kFileLocalPreferencesFolder, file("config/made")},
        {kFileTemporaryFolder, file("tmp")},
        {kFileDocumentsFolder, file("home/Documents")},
        {kFileResourcesFolder, file("res")},
    };
    char text[1024];
    for (const Case& c : cases) {
        // The checks up to the restoring loop do not end the test when they fail; an ASSERT here
        // could leave the changed environment to later tests.
        EXPECT_EQ(File_GetPathText(c.code, nullptr, text, sizeof text), kLibErrNone) << c.code;
        EXPECT_EQ(std::string(text), c.path) << c.code;
    }
    // Without Documents the home folder itself is the answer. A missing resources folder has no
    // such substitute and is not created, so it gives not found.
    std::filesystem::remove(file("home/Documents"));
    EXPECT_EQ(File_GetPathText(kFileDocumentsFolder, nullptr, text, sizeof text), kLibErrNone);
    EXPECT_EQ(std::string(text), file("home"));
    setenv("ZARNOK_RESOURCES", file("no-such").c_str(), 1);
    EXPECT_EQ(File_GetPathText(kFileResourcesFolder, nullptr, text, sizeof text), kLibErrFileNotFound);

    // Puts the environment back for the tests that follow in the same process.
    for (int i = 0; i < 5; ++i) {
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

TEST_F(FilePaths, InformationOfFilesAndFolders) {
    folder("Folder");
    write("Folder/one", "1");
    write("Folder/two", "22");
    write("photo.JPG", std::string(1234, 'p'));
    write(".hidden", "");
    write("tab\there", "t");

    FileInfo info;
    ASSERT_EQ(File_GetInfo(0, "photo.JPG", &info, false), kLibErrNone);
    EXPECT_STREQ(info.name, "photo.JPG");
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.writable, 1);
    EXPECT_EQ(info.isDirectory, 0);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.type, memFourCC("JPEG"));  // no stored codes: the type table by name
    EXPECT_EQ(info.creator, memFourCC("ogle"));
    // A rough lower bound: 1600000000 is September 2020 in Unix seconds, and the file was written
    // a moment ago.
    EXPECT_GT(info.modified, 1600000000u);
    // Allows the creation time to be up to one second later than the modification time.
    EXPECT_LE(info.created, info.modified + 1);

    ASSERT_EQ(File_GetInfo(0, "Folder", &info, true), kLibErrNone);
    EXPECT_EQ(info.isDirectory, 1);
    EXPECT_EQ(info.isContainer, 0);
    // For this folder the size is the number of items in it, 2, and not the 3 bytes its files
    // hold.
    EXPECT_EQ(info.size, 2u);
    EXPECT_EQ(info.type, 0u);

    ASSERT_EQ(File_GetInfo(0, ".hidden", &info, false), kLibErrNone);
    // The leading dot makes the file invisible.
    EXPECT_EQ(info.invisible, 1);
    ASSERT_EQ(File_GetInfo(0, "tab%09here", &info, false), kLibErrNone);
    // The name comes back in its escaped spelling, so it can be used again as a path.
    EXPECT_STREQ(info.name, "tab%09here");

    // With no record to fill, the call serves as a test of whether the item exists.
    EXPECT_EQ(File_GetInfo(0, "Folder", nullptr, false), kLibErrNone);
    EXPECT_EQ(File_GetInfo(0, "nothing", nullptr, false), kLibErrFileNotFound);
    EXPECT_EQ(File_GetInfo(0, "nothing", &info, false), kLibErrFileNotFound);
    // The name of the previous item must not survive a failed call.
    EXPECT_STREQ(info.name, "");
}

// The items are made in another order than the one expected. Folders and files are sorted
// together, and names with a leading dot are included.
TEST_F(FilePaths, FolderIsEnumeratedInNameOrder) {
    folder("list/b-folder");
    write("list/c", "ccc");
    write("list/a", "a");
    write("list/.dot", "");
    const char* expected[] = {".dot", "a", "b-folder", "c"};
    FileInfo info;
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(File_GetIndexedInfo("list", i, &info, false), kLibErrNone) << i;
        EXPECT_STREQ(info.name, expected[i]);
    }
    // The index starts at 0, so 4 is the first one past the end. Its not-found result can end a
    // loop, while a negative index is a parameter error.
    EXPECT_EQ(File_GetIndexedInfo("list", 4, &info, false), kLibErrFileNotFound);
    EXPECT_EQ(File_GetIndexedInfo("list", -1, &info, false), kLibErrParam);
    EXPECT_EQ(File_GetIndexedInfo("list/a", 0, &info, false), kLibErrFileBadContainer);  // a plain file
}

TEST_F(FilePaths, ReadToHandleKeepsToTheLimit) {
    // The limit is inclusive: 204800 bytes are read in full, and one byte more is refused with no
    // handle made.
    write("exact", std::string(204800, 'e'));
    write("over", std::string(204801, 'o'));
    Handle h;
    EXPECT_EQ(File_ReadToHandle(0, "exact", 204800, true, &h.h), kLibErrNone);
    EXPECT_EQ(Mem_GetHandleSize(h.h), 204800u);
    Handle none;
    EXPECT_EQ(File_ReadToHandle(0, "over", 204800, false, &none.h), kLibErrNoMemory);
    EXPECT_EQ(none.h, nullptr);
    EXPECT_EQ(File_ReadToHandle(0, "missing", 10, false, &none.h), kLibErrFileNotFound);
    EXPECT_EQ(File_ReadToHandle(0, nullptr, 10, false, &none.h), kLibErrFileNotAFile);  // a folder
    EXPECT_EQ(none.h, nullptr);
}

// Uses no fixture, because it has to call File_Init and File_Exit itself at chosen points.
TEST(FileModule, ExitClosesWhatIsStillOpen) {
    testing_support::TempDir dir;
    testing_support::writeFileBytes(dir.file("f"), "bytes");
    ASSERT_EQ(File_Init(), kLibErrNone);
    FileBase ref;
    ASSERT_EQ(File_MakePathRef(dir.path().c_str(), nullptr, &ref), kLibErrNone);
    FileStream* s = nullptr;
    ASSERT_EQ(File_OpenStream(ref, "f", false, &s), kLibErrNone);
    // The second stream works on this handle, which still belongs to the test and is disposed of
    // only after the module has closed.
    MemHandle h = Mem_NewHandle(4);
    FileStream* m = nullptr;
    ASSERT_EQ(File_OpenMemoryStream(h, true, &m), kLibErrNone);
    File_Exit();
    EXPECT_EQ(file_detail::countOpenStreams(), 0u);
    Mem_DisposeHandle(h);  // the hook went with the module
    ASSERT_EQ(File_Init(), kLibErrNone);
    // Path objects do not outlast the module: after a new start the old one is refused, although
    // the file is still there.
    EXPECT_EQ(File_GetInfo(ref, "f", nullptr, false), kLibErrParam);  // no longer listed
    File_Exit();
}

TEST(FileModule, CallsBeforeInitAreRefused) {
    FileInfo info;
    // Counts on earlier tests in the same process having closed the module.
    EXPECT_EQ(File_GetInfo(0, nullptr, &info, false), kLibErrState);
    FileBase ref;
    EXPECT_EQ(File_MakePathRef(0, nullptr, &ref), kLibErrState);
    EXPECT_EQ(File_Init(), kLibErrNone);
    // A repeated start succeeds and does not have to be matched, as one File_Exit ends the test.
    EXPECT_EQ(File_Init(), kLibErrNone);
    EXPECT_EQ(File_GetInfo(0, nullptr, &info, false), kLibErrNone);  // the application folder
    File_Exit();
}

}  // namespace
