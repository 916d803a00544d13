/*
 * Makes the window's context current first; if that fails, nothing is bound.
 */
#include "editor/scene_view.h"

bool SceneView::bindForDrawing() { return window_.makeCurrent() && window_.bindScene(frame_, origin_); }
