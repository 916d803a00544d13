/*
 * Decides whether the resources folder is complete enough to start the game, and words the message
 * when it is not. The checks run from cheap to costly: the folder itself, the project file, the
 * scenes of the start-up, then the size and checksum of each file in the manifest. The early
 * checks return at their first fault, while the manifest pass gathers its faults into one message.
 * The stop callback is asked between steps and may be empty; a stopped check returns no fault,
 * just as a sound installation does.
 */
#include "app/shell/installation_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include <zlib.h>

#include "engine/ds_stream.h"
#include "engine/resource_manifest.h"
#include "engine/zt_engine_files.h"
#include "platform/file_io.h"

namespace {

namespace fs = std::filesystem;

// Below the resources folder, in the order the start-up opens them.
constexpr const char* kProjectFile = "Data/Project.ZTProject";
constexpr const char* kStartUpScenes[] = {"Data/Scenes/LoadingScreen.ZTScene", "Data/Scenes/LoadingScreen2.ZTScene",
                                          "Data/Scenes/MainMenu.ZTScene"};

constexpr size_t kFaultsNamed = 8;  // files named in the message; the rest are counted
// The folders the game reads from; a manifest of the set lists files in each of them.
constexpr const char* kNeededFolders[] = {"Data/Fonts/", "Data/Scenes/", "Data/Scripts/",
                                          "Data/Sprites/", "Data/Textures/", "Sounds/"};
// Files are read in chunks of this size, a quit asked for between them.
constexpr size_t kChunkBytes = size_t{1} << 20;

// For example, folder "/opt/game", file "Data/Project.ZTProject" and "is damaged" give: The game
// cannot start: "Data/Project.ZTProject" is damaged in its resources folder /opt/game.
std::string fault(const std::string& folder, const std::string& file, const std::string& what) {
    return "The game cannot start: \"" + file + "\" " + what + " in its resources folder " + folder + ".";
}

// The project file's entries: the atlases (name and image file each), then the two counts.
bool projectIsWhole(DSStream& stream) {
    try {
        const int32_t atlases = stream.unpackInt();
        // A negative count would skip the loop and let the next bytes be taken for the two closing
        // counts, so it is refused at once.
        if (atlases < 0) return false;
        for (int32_t i = 0; i < atlases; ++i) {
            (void)stream.unpackNSString();
            (void)stream.unpackNSString();
        }
        const int32_t types = stream.unpackInt();
        const int32_t scripts = stream.unpackInt();
        return types >= 0 && scripts >= 0;
    } catch (const StreamRangeError&) {
        // A read past the end of the stream throws, so a file cut short counts as damaged and the
        // exception does not reach the start-up.
        return false;
    }
}

// Stopped is no verdict on the file: it makes the caller give up without reporting anything.
enum class FileState { Whole, Missing, Damaged, Unreadable, Stopped };

// Type and size are compared before any content is read, so a file of the wrong length costs no
// checksum pass. A folder standing where a file should be counts as Damaged, not Missing.
FileState checkFile(const std::string& folder, const ManifestEntry& e, const std::function<bool()>& stop) {
    const std::string path = folder + "/" + e.path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return FileState::Missing;
    if (!fs::is_regular_file(status)) return FileState::Damaged;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return FileState::Unreadable;
    if (size != e.size) return FileState::Damaged;
    std::ifstream in(path, std::ios::binary);
    if (!in) return FileState::Unreadable;
    std::vector<char> chunk(kChunkBytes);
    uLong crc = 0;
    uint64_t read = 0;
    while (read < e.size) {
        // Not asked before the first chunk, because checkManifest has just asked. A file of 2.5
        // MiB is read in three chunks and asks twice.
        if (read > 0 && stop && stop()) return FileState::Stopped;
        // The last request is cut to what remains, so the loop ends at exactly the size listed and
        // a full read never runs into the end of the file.
        in.read(chunk.data(), std::streamsize(std::min<uint64_t>(chunk.size(), e.size - read)));
        const std::streamsize got = in.gcount();
        // Covers a read error and a file that shrank after its size was taken; without this exit
        // the loop would never end.
        if (got <= 0) return FileState::Unreadable;
        // The running value is fed back in, which gives the same checksum as one pass over the
        // whole file. An empty file skips the loop and keeps 0, the CRC-32 of no data.
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), size_t(got));
        read += uint64_t(got);
    }
    return crc == e.crc ? FileState::Whole : FileState::Damaged;
}

// The first folder on the way to `path` that is missing, or "" when all are there.
std::string missingFolder(const std::string& folder, const std::string& path) {
    std::string below;
    // For "Data/Scenes/MainMenu.ZTScene" this tests "Data/" and then "Data/Scenes/"; the file name
    // has no slash after it and is not tested. Going from the outside in names the outermost
    // missing folder.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        below = path.substr(0, slash + 1);
        std::error_code ec;
        if (!fs::is_directory(folder + "/" + below, ec)) return below;
    }
    return {};
}

// The first folder the game reads of which the manifest lists no file, or "".
std::string unlistedFolder(const std::vector<ManifestEntry>& entries) {
    for (const char* needed : kNeededFolders) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&](const ManifestEntry& e) { return e.path.rfind(needed, 0) == 0; });
        if (!listed) return needed;
    }
    return {};
}

// Every file of the manifest, whole; else what is missing or damaged, folders named once.
std::optional<std::string> checkManifest(const std::string& folder, const std::function<bool()>& stop) {
    const auto bytes = platform::readWholeFile(folder + "/" + kManifestFile, kManifestLimit + 1);
    if (!bytes) return fault(folder, kManifestFile, "is missing or cannot be read");
    const std::string text(bytes->begin(), bytes->end());
    const auto entries = readManifestText(text);
    if (!entries) return fault(folder, kManifestFile, "is damaged");
    // A manifest can be readable and yet lack a whole folder, whose files would then go unchecked.
    if (const std::string unlisted = unlistedFolder(*entries); !unlisted.empty())
        return fault(folder, kManifestFile, "is damaged (it lists nothing in \"" + unlisted + "\")");
    std::vector<std::string> named;
    std::set<std::string> folders;
    size_t faults = 0;
    for (const ManifestEntry& e : *entries) {
        if (stop && stop()) return std::nullopt;
        const FileState state = checkFile(folder, e, stop);
        if (state == FileState::Stopped) return std::nullopt;
        if (state == FileState::Whole) continue;
        std::string what;
        if (state == FileState::Missing) {
            const std::string gone = missingFolder(folder, e.path);
            if (!gone.empty()) {
                // With forty files listed under a missing "Data/Fonts/", the first adds the folder
                // to the message and the other thirty-nine are skipped, adding nothing to the
                // count.
                if (!folders.insert(gone).second) continue;
                what = "the folder \"" + gone + "\" is missing";
            } else {
                what = "\"" + e.path + "\" is missing";
            }
        } else {
            what = "\"" + e.path + "\" " + (state == FileState::Damaged ? "is damaged" : "cannot be read");
        }
        // Counting goes on after the list is full, so the message can give the remainder: eleven
        // faults name eight and end with "; and 3 more".
        if (++faults <= kFaultsNamed) named.push_back(what);
    }
    if (faults == 0) return std::nullopt;
    std::string message = "The game cannot start: its resources folder " + folder + " is incomplete: ";
    for (size_t i = 0; i < named.size(); ++i) message += (i ? "; " : "") + named[i];
    if (faults > named.size()) message += "; and " + std::to_string(faults - named.size()) + " more";
    return message + ".";
}

}  // namespace

// No value means either that nothing was wrong or that stop ended the check, so a caller that must
// tell them apart has to look at its own quit state.
std::optional<std::string> findInstallationFault(const std::string& resourcesPath, const std::function<bool()>& stop) {
    std::error_code ec;
    // An empty path is caught first, since joining it with "/" would make the later checks look in
    // the root of the file system.
    if (resourcesPath.empty() || !std::filesystem::is_directory(resourcesPath, ec))
        return "The game cannot start: its resources folder " + (resourcesPath.empty() ? "(none)" : resourcesPath) +
               " does not exist.";
    auto project = DSStream::initFromFile(resourcesPath + "/" + kProjectFile);
    if (!project) return fault(resourcesPath, kProjectFile, "is missing or empty");
    if (!projectIsWhole(*project)) return fault(resourcesPath, kProjectFile, "is damaged");
    for (const char* scene : kStartUpScenes) {
        if (stop && stop()) return std::nullopt;
        auto stream = DSStream::initFromFile(resourcesPath + "/" + scene);
        if (!stream) return fault(resourcesPath, scene, "is missing or empty");
        if (!checkSceneStream(*stream)) return fault(resourcesPath, scene, "is damaged");
    }
    if (stop && stop()) return std::nullopt;
    return checkManifest(resourcesPath, stop);
}
