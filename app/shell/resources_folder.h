#pragma once
// Where the game's resources are found: the rule both programs share (platform/).
#include "platform/resources_folder.h"

using platform::findResourcesFolder;
