/*
 * Checks how findResourcesFolder chooses a folder: a path in ZARNOK_RESOURCES comes first, and
 * without one the folder is found from the program's own path. ResourcesVariable pins the variable
 * for the length of a test, so the environment of whoever runs the tests cannot change the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/resources_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Sets or clears ZARNOK_RESOURCES for one test and puts the old value back.
class ResourcesVariable {
public:
    explicit ResourcesVariable(const char* value) {
        // Copied before the variable changes, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("ZARNOK_RESOURCES")) saved_ = old;
        if (value) setenv("ZARNOK_RESOURCES", value, 1);
        else unsetenv("ZARNOK_RESOURCES");
    }
    ~ResourcesVariable() {
        if (saved_) setenv("ZARNOK_RESOURCES", saved_->c_str(), 1);
        else unsetenv("ZARNOK_RESOURCES");
    }

private:
    std::optional<std::string> saved_;
};

TEST(ResourcesFolder, TheVariableWinsWhenSet) {
    ResourcesVariable v("/somewhere/resources");
    EXPECT_EQ(findResourcesFolder("/opt/game/bin/zarnok-prime"), "/somewhere/resources");
}

TEST(ResourcesFolder, OtherwiseTheFolderBesideTheProgramTheBuildTreeOrTheInstallation) {
    ResourcesVariable v("");
    struct Case {
        const char* made;  // below the temporary folder; the program is in "top/bin"
        const char* found;
    };
    // The last case makes no resources folder at all, yet a path beside the program comes back, so
    // a returned path need not exist.
    for (const Case c : {Case{"top/bin/resources", "top/bin/resources"}, Case{"top/resources", "top/resources"},
                         Case{"top/share/zarnok-prime", "top/share/zarnok-prime"},
                         Case{nullptr, "top/bin/resources"}}) {
        testing_support::TempDir dir;
        fs::create_directories(dir.path() / "top/bin");
        if (c.made) fs::create_directories(dir.path() / c.made);
        EXPECT_EQ(findResourcesFolder((dir.path() / "top/bin/zarnok-prime").string()), (dir.path() / c.found).string())
            << (c.made ? c.made : "none");
    }
}

}  // namespace
