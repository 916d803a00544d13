// Scene editing with the mouse: the press, drag and release handling of each frame.
#include "editor/level_document.h"

void LevelDocument::handleScenesMouse() {}
