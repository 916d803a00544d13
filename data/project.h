#pragma once
// The project: "Data/Project.ZTProject" with its atlases and counts, and every sprite-type and
// script file, all written by the engine's own writers.
#include <string>

#include "data/generator.h"

namespace resgen {

// The project file below a resource root.
std::string projectPath(const std::string& root);

}  // namespace resgen
