/*
 * Accepts a project path only after finding it on disk, first the remembered or default one, then
 * the one the user points to.
 */
#include "editor/game_resources.h"

#include <filesystem>
#include <system_error>

#include "editor/level_document.h"
#include "platform/preferences.h"

namespace {

// The error_code overload makes a failed lookup count as "not there" instead of throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

}  // namespace

std::optional<std::string> findGameProject(platform::Preferences& prefs, const std::string& defaultProject,
                                           const std::string& panelFolder, DocumentDialogs& dialogs) {
    const std::string path = prefs.getString(kGamePathKey).value_or(defaultProject);
    if (exists(path)) return path;

    dialogs.showAlert("Unable to find resources", "Please locate your copy of Zarnok Prime", "OK");
    const std::optional<std::string> chosen = dialogs.runOpenPanel(panelFolder);
    if (!chosen) return std::nullopt;
    // Picking "/games/zp" gives "/games/zp/Data/Project.ZTProject"; a wrong folder is not stored,
    // so the old preference stays.
    const std::string project = *chosen + kProjectInGameFolder;
    if (!exists(project)) return std::nullopt;
    prefs.setString(kGamePathKey, project);
    prefs.synchronize();
    return project;
}
