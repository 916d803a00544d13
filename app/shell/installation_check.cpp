#include "app/shell/installation_check.h"

#include <filesystem>
#include <system_error>

#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"

namespace {

// Below the resources folder, in the order the start-up opens them.
constexpr const char* kProjectFile = "Data/Project.ZTProject";
constexpr const char* kStartUpScenes[] = {"Data/Scenes/LoadingScreen.ZTScene", "Data/Scenes/LoadingScreen2.ZTScene",
                                          "Data/Scenes/MainMenu.ZTScene"};

std::string fault(const std::string& folder, const std::string& file, const char* what) {
    return "The game cannot start: \"" + file + "\" " + what + " in its resources folder " + folder + ".";
}

// The project file's entries: the atlases (name and image file each), then the two counts.
bool projectIsWhole(DSStream& stream) {
    try {
        const int32_t atlases = stream.unpackInt();
        if (atlases < 0) return false;
        for (int32_t i = 0; i < atlases; ++i) {
            (void)stream.unpackNSString();
            (void)stream.unpackNSString();
        }
        const int32_t types = stream.unpackInt();
        const int32_t scripts = stream.unpackInt();
        return types >= 0 && scripts >= 0;
    } catch (const StreamRangeError&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> findInstallationFault(const std::string& resourcesPath) {
    std::error_code ec;
    if (resourcesPath.empty() || !std::filesystem::is_directory(resourcesPath, ec))
        return "The game cannot start: its resources folder " + (resourcesPath.empty() ? "(none)" : resourcesPath) +
               " does not exist.";
    auto project = DSStream::initFromFile(resourcesPath + "/" + kProjectFile);
    if (!project) return fault(resourcesPath, kProjectFile, "is missing or empty");
    if (!projectIsWhole(*project)) return fault(resourcesPath, kProjectFile, "is damaged");
    for (const char* scene : kStartUpScenes) {
        auto stream = DSStream::initFromFile(resourcesPath + "/" + scene);
        if (!stream) return fault(resourcesPath, scene, "is missing or empty");
        if (!checkSceneStream(*stream)) return fault(resourcesPath, scene, "is damaged");
    }
    return std::nullopt;
}
