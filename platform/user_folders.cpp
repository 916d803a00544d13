/*
 * Finds the user's configuration and data folders from the environment, falling back to the home
 * folder, and creates folders on request. An empty string means no folder is known and is passed
 * up through each step.
 */
#include "platform/user_folders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    // The call also returns 0 when the user has no entry, hence the test of `found`.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

std::string xdgFolder(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return value;
    const std::string home = homeFolder();
    // An empty home stays empty; appending would give a path at the root, such as "/.config".
    return home.empty() ? home : home + belowHome;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string userConfigHome() { return xdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string userDataHome() { return xdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string userDataFolder(const std::string& domain) {
    // The domain must stay a single path component below the data home.
    if (domain.empty() || domain == "." || domain == ".." || domain.find('/') != std::string::npos)
        return std::string();
    const std::string home = userDataHome();
    return home.empty() ? home : home + "/" + domain;
}

bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    // Starting at 1 skips a leading slash: "/a/b" makes "/a" at 2, then "/a/b" at 4.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also covers a plain file, so the final path is checked.
    return isFolder(path);
}

bool isWritableFolder(const std::string& path) {
    return makeFolders(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace platform
