// Stands in for the project-file reader until it joins this tree: loads nothing.
#include "engine/zt_engine.h"

void ZTEngine::loadResourcesFromFile(const std::string&) {}
