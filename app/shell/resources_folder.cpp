/*
 * Picks the resources folder: a non-empty ZARNOK_RESOURCES wins unchecked, otherwise the first
 * existing candidate near the executable.
 */
#include "app/shell/resources_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string findResourcesFolder(const std::string& executablePath) {
    if (const char* env = std::getenv("ZARNOK_RESOURCES"); env && *env) return env;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path exe = executablePath.empty() ? fs::read_symlink("/proc/self/exe", ec) : fs::path(executablePath);
    // If the link cannot be read, the current directory stands in. For /opt/z/bin/game the
    // candidates are /opt/z/bin/resources, /opt/z/resources and /opt/z/share/zarnok-prime.
    const fs::path folder = ec ? fs::current_path(ec) : fs::absolute(exe, ec).parent_path();
    const fs::path candidates[] = {folder / "resources", folder.parent_path() / "resources",
                                   folder.parent_path() / "share" / "zarnok-prime"};
    for (const fs::path& c : candidates)
        if (fs::is_directory(c, ec)) return c.string();
    return candidates[0].string();
}
