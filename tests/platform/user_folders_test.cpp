/*
 * Checks where the user's configuration and data folders are placed, and how folders are made on
 * disk. The lookups depend on HOME and the XDG variables, so ScopedEnv sets these and puts them
 * back afterwards.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

// Sets an environment variable for the test's length.
class ScopedEnv {
public:
    // A null value removes the variable. The old value is copied first, since setenv may
    // invalidate the pointer from getenv.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // An empty old_ means the variable was not set before, which differs from set but empty.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserFolders, XdgValuesAndTheirFallbacks) {
    ScopedEnv home("HOME", "/home/player");
    struct Case {
        const char* config;
        const char* data;
        const char* expectConfig;
        const char* expectData;
    };
    const Case cases[] = {
        {"/cfg", "/dat", "/cfg", "/dat"},
        {nullptr, nullptr, "/home/player/.config", "/home/player/.local/share"},
        {"relative/cfg", "relative/dat", "/home/player/.config", "/home/player/.local/share"},
        {"", "", "/home/player/.config", "/home/player/.local/share"},
    };
    // The guards live inside the loop body, so each case restores the variables before the next
    // begins.
    for (const Case& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv data("XDG_DATA_HOME", c.data);
        EXPECT_EQ(platform::userConfigHome(), c.expectConfig);
        EXPECT_EQ(platform::userDataHome(), c.expectData);
    }
}

TEST(UserFolders, DataFolderOfADomain) {
    ScopedEnv data("XDG_DATA_HOME", "/dat");
    EXPECT_EQ(platform::userDataFolder("zarnok-prime"), "/dat/zarnok-prime");
    // A domain has to be a single folder name. The others would give the data folder itself, its
    // parent or a nested path, and are answered with an empty path.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_EQ(platform::userDataFolder(bad), "") << bad;
}

TEST(UserFolders, MakesParentsAndLeavesAFileInTheWay) {
    testing_support::TempDir dir;
    const std::string deep = dir.file("a/b/c");
    EXPECT_TRUE(platform::makeFolders(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(platform::makeFolders(deep));  // already there

    testing_support::writeFileBytes(dir.file("file"), "keep");
    EXPECT_FALSE(platform::makeFolders(dir.file("file")));
    // A file cannot serve as a parent folder either, and the failed attempts must leave its
    // content alone.
    EXPECT_FALSE(platform::makeFolders(dir.file("file/below")));
    EXPECT_EQ(testing_support::readFileBytes(dir.file("file")), "keep");
    EXPECT_FALSE(platform::makeFolders(""));
}

}  // namespace
