#pragma once
// Whether the resource set is whole before the menus come: the resources folder, the project file
// and the scenes the start-up opens, then every file the set's manifest lists (made with it by
// the generator), by size and CRC-32.
#include <functional>
#include <optional>
#include <string>

// What is wrong with the installation in `resourcesPath`, as the text to show: it names the
// folder and the missing, damaged or unreadable files (a missing folder once, at most eight
// named, the rest counted). None when everything is there and whole. A manifest that lists a
// path twice, or nothing in one of the folders the game reads, is damaged.
// `stop`, when given, is asked before each file and between the chunks of a large one: once it
// answers true the check ends there and answers none, leaving the caller to give way to it.
std::optional<std::string> findInstallationFault(const std::string& resourcesPath,
                                                 const std::function<bool()>& stop = {});
