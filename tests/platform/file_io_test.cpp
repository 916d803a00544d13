// Whole-file writes: atomic replacement, what killed saves left behind, and symbolic links.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFileBytes;
using testing_support::TempDir;
using testing_support::writeFileBytes;

bool write(const std::string& path, const std::string& text) {
    return platform::writeFileAtomically(path, text.data(), text.size());
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicWrite, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const std::string file = dir.file("prefs.plist");
    ASSERT_TRUE(write(file, "first"));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(write(file, "second"));
    EXPECT_EQ(readFileBytes(file), "second");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"prefs.plist"});
    EXPECT_FALSE(write(dir.file("no-such-folder/x"), "x"));
}

TEST(AtomicWrite, RemovesWhatKilledSavesOfTheSameFileLeft) {
    TempDir dir;
    const std::string file = dir.file("prefs.plist");
    for (const char* left : {"prefs.plist.tmp-a1B2c3", "prefs.plist.tmp-ZZZZZZ"}) writeFileBytes(dir.file(left), "old");
    // Not ours to remove: another file's, one of another shape, and one a save still holds.
    for (const char* kept : {"other.plist.tmp-a1B2c3", "prefs.plist.tmp-short", "prefs.plist.tmp-HELD00"})
        writeFileBytes(dir.file(kept), "keep");
    const int held = ::open(dir.file("prefs.plist.tmp-HELD00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(write(file, "new"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"other.plist.tmp-a1B2c3", "prefs.plist",
                                                             "prefs.plist.tmp-HELD00", "prefs.plist.tmp-short"}));
    ::close(held);
}

TEST(AtomicWrite, NamesUpToTheFolderLimitAreWrittenAndReplaced) {
    TempDir dir;
    const size_t limit = static_cast<size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX));
    // Plain names and names ending in two-byte characters, up to the longest the folder takes.
    for (const std::string& name : {std::string(limit, 'a'), std::string(limit - 5, 'b'),
                                    std::string(limit - 11, 'c') + std::string(5, 'd'),
                                    std::string(limit - 12, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9"}) {
        SCOPED_TRACE(name.size());
        const std::string file = dir.file(name);
        ASSERT_TRUE(write(file, "first"));
        ASSERT_TRUE(write(file, "second"));
        EXPECT_EQ(readFileBytes(file), "second");
    }
    // A killed save of a long name left a cut temporary; the next save of that name removes it.
    const std::string longName(limit, 'f');
    const std::string left = longName.substr(0, limit - 11) + ".tmp-q1W2e3";
    writeFileBytes(dir.file(left), "old");
    ASSERT_TRUE(write(dir.file(longName), "new"));
    EXPECT_FALSE(fs::exists(dir.file(left)));
    EXPECT_EQ(namesIn(dir.path()).size(), 5u);
}

TEST(AtomicWrite, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    TempDir dir;
    fs::create_directories(dir.file("real"));
    fs::create_directories(dir.file("config"));
    struct Case {
        const char* name;
        std::string linkTo;  // as the link holds it
        std::string target;  // the file that must take the contents
    };
    const Case cases[] = {
        {"absolute", dir.file("real/a.plist"), dir.file("real/a.plist")},
        {"relative", "../real/b.plist", dir.file("real/b.plist")},
        {"to a link", dir.file("config/absolute"), dir.file("real/a.plist")},
    };
    for (const Case& c : cases) {
        const std::string link = dir.file(std::string("config/") + c.name);
        fs::create_symlink(c.linkTo, link);
        ASSERT_TRUE(write(link, c.name)) << c.name;  // the first write makes a missing target
        ASSERT_TRUE(write(link, std::string(c.name) + " again")) << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        EXPECT_EQ(readFileBytes(c.target), std::string(c.name) + " again") << c.name;
    }
    EXPECT_EQ(namesIn(dir.file("real")), (std::vector<std::string>{"a.plist", "b.plist"}));
}

// Whatever is not a regular file within the bound is refused at once, never waited on.
TEST(WholeFileRead, RefusesWhatIsNoFileWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("fifo"), link = dir.file("zero"), big = dir.file("big"), ok = dir.file("ok");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", link);
    writeFileBytes(big, std::string(101, 'x'));
    writeFileBytes(ok, std::string(100, 'x'));
    for (const std::string& path : {fifo, link, big, dir.path().string(), dir.file("missing")})
        EXPECT_FALSE(platform::readWholeFile(path, 100)) << path;
    EXPECT_EQ(platform::readWholeFile(ok, 100)->size(), 100u);
}

// Damaged copies are numbered on; what stood at the path moves whole, whatever it is.
TEST(SetAside, NamesEachCopyAfreshAndMovesAnything) {
    TempDir dir;
    const std::string path = dir.file("Game 1");
    writeFileBytes(path, "first");
    EXPECT_EQ(platform::setAside(path), path + ".damaged");
    writeFileBytes(path, "second");
    EXPECT_EQ(platform::setAside(path), path + ".damaged-2");
    EXPECT_EQ(readFileBytes(path + ".damaged"), "first");
    EXPECT_EQ(readFileBytes(path + ".damaged-2"), "second");
    std::filesystem::create_directories(path);
    EXPECT_EQ(platform::setAside(path), path + ".damaged-3");
    EXPECT_TRUE(std::filesystem::is_directory(path + ".damaged-3"));
    EXPECT_FALSE(platform::setAside(path));  // nothing there any more
}

}  // namespace
