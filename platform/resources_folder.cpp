/*
 * Locates the program's folders from the place of its executable, with an environment variable
 * taking precedence for the resources. When the executable's own link cannot be read, the current
 * folder stands in.
 */
#include "platform/resources_folder.h"
#include "platform/user_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

std::filesystem::path folderOf(const std::string& executablePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = executablePath.empty() ? fs::read_symlink("/proc/self/exe", ec) : fs::path(executablePath);
    return ec ? fs::current_path(ec) : fs::absolute(exe, ec).parent_path();
}

}  // namespace

std::string findResourcesFolder(const std::string& executablePath) {
    if (const char* env = std::getenv("ZARNOK_RESOURCES"); env && *env) return env;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = folderOf(executablePath);
    // For /opt/x/bin/prog these are /opt/x/bin/resources, /opt/x/resources and
    // /opt/x/share/zarnok-prime; the first that exists wins.
    const fs::path candidates[] = {folder / "resources", folder.parent_path() / "resources",
                                   folder.parent_path() / "share" / "zarnok-prime"};
    for (const fs::path& c : candidates)
        if (fs::is_directory(c, ec)) return c.string();
    // With none present the first candidate is still returned, so callers must expect a folder
    // that does not exist.
    return candidates[0].string();
}

std::string executableFolder() { return folderOf("").string(); }

std::string userDataFolder() { return userDataFolder("zarnok-prime"); }

}  // namespace platform
