/*
 * Writes and parses the checksum list of a folder tree. makeManifestText walks the tree, sorts the
 * paths and emits a checksum, size and path for each file; readManifestText takes such text apart
 * again and is all or nothing, so one bad line rejects the whole text. A path that was read has to
 * pass safePath before its entry is kept.
 */
#include "engine/resource_manifest.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <set>

#include "lib/core/lib_memory.h"
#include "platform/file_io.h"

namespace {

bool safePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return false;
    size_t at = 0;
    // The bound includes path.size() so that a trailing slash yields an empty last part and is
    // refused: "a/" gives "a", then "".
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> makeManifestText(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        // Only the manifest at the root matches; a file of that name in a subfolder is listed.
        if (relative != kManifestFile) files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    std::string text = std::string(kManifestHeader) + "\n";
    for (const std::string& relative : files) {
        const auto bytes = platform::readWholeFile(root + "/" + relative, SIZE_MAX);
        if (!bytes) return std::nullopt;
        // The longest prefix is 8 digits, a space, 20 digits of a 64-bit size, a space and the
        // terminator: 31 bytes.
        char line[32];
        std::snprintf(line, sizeof line, "%08" PRIx32 " %zu ", Mem_Crc32(bytes->data(), bytes->size()), bytes->size());
        text += line + relative + "\n";
    }
    return text;
}

std::optional<std::vector<ManifestEntry>> readManifestText(const std::string& text) {
    if (text.size() > kManifestLimit) return std::nullopt;
    std::vector<ManifestEntry> entries;
    std::set<std::string> paths;
    size_t at = 0;
    bool header = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return std::nullopt;  // cut short
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (header) {
            if (line != kManifestHeader) return std::nullopt;
            header = false;
            continue;
        }
        unsigned crc = 0;
        unsigned long long size = 0;
        int pathAt = 0;
        // %n stores where the path begins and is not counted in the result, hence 2. Taking the
        // rest of the line from there keeps spaces inside a path.
        if (std::sscanf(line.c_str(), "%8x %llu %n", &crc, &size, &pathAt) != 2 || pathAt <= 0) return std::nullopt;
        ManifestEntry e{uint32_t(crc), size, line.substr(size_t(pathAt))};
        if (!safePath(e.path) || e.size > kManifestLargestFile || entries.size() >= kManifestMostEntries ||
            !paths.insert(e.path).second)
            return std::nullopt;
        entries.push_back(std::move(e));
    }
    // Still set only when the text was empty; a header line alone gives an empty list.
    if (header) return std::nullopt;
    return entries;
}
