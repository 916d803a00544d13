#pragma once
// The user's own folders under the XDG base-directory convention, and making a folder with its
// parents.
#include <string>

namespace platform {

// $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME, else ~/.local/share. A relative value of the
// variable is ignored, as the convention says; "" when no home folder is known either.
std::string userConfigHome();
std::string userDataHome();

// A program's own data folder: userDataHome() + "/" + domain; "" when there is no data home or
// the domain is not a plain name.
std::string userDataFolder(const std::string& domain);

// Makes the folder and whichever of its parents are missing (new ones private to the user). True
// when the path is a folder afterwards; whatever stands in the way is left as it is.
bool makeFolders(const std::string& path);

// Made as makeFolders does, and open to new files of this user.
bool isWritableFolder(const std::string& path);

}  // namespace platform
