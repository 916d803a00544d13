#pragma once
// What the start-up cannot go without: the resources folder, the project file and the scenes it
// opens before the menus take over. A missing texture or sound does not stop the game.
#include <optional>
#include <string>

// The first fault of the installation in `resourcesPath`, as the text to show: it names the folder
// and the missing or damaged file. None when everything the start-up opens is there and whole.
std::optional<std::string> findInstallationFault(const std::string& resourcesPath);
