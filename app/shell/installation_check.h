#pragma once
// Whether the resource set is whole before the menus come: the resources folder, the project file
// and the scenes the start-up opens, then every file the set's manifest lists (made with it by
// the generator), by size and CRC-32.
#include <optional>
#include <string>

// What is wrong with the installation in `resourcesPath`, as the text to show: it names the
// folder and the missing, damaged or unreadable files (a missing folder once, at most eight
// named, the rest counted). None when everything is there and whole.
std::optional<std::string> findInstallationFault(const std::string& resourcesPath);
