#pragma once
// Where the editor finds the game's resources: the game's project file, remembered in the
// editor's preferences once the user has located it.
#include <optional>
#include <string>

namespace platform {
class Preferences;
}
class DocumentDialogs;

// The editor's preference holding the full path of the game's project file.
inline constexpr char kGamePathKey[] = "Game path";
// The project file below the folder the user locates: the game's resources folder (the one
// holding "Data/").
inline constexpr char kProjectInGameFolder[] = "/Data/Project.ZTProject";

// The game's project file: the stored "Game path", else `defaultProject`, when a file or folder
// exists there. Otherwise the user is told and asked to locate the game with an open panel
// starting in `panelFolder`; a located project is stored and the preferences written at once.
// Nothing when the user chooses nothing or the choice holds no project.
std::optional<std::string> findGameProject(platform::Preferences& prefs, const std::string& defaultProject,
                                           const std::string& panelFolder, DocumentDialogs& dialogs);
