#include "editor/scene_view.h"

#include <GL/gl.h>

bool SceneView::bindForDrawing() {
    if (!window_.makeCurrent() || !frame_.bind()) return false;
    glViewport(0, 0, frame_.width(), frame_.height());
    return true;
}
