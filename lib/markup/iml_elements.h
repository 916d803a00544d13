#pragma once
// The built-in tag handlers that Iml_Init registers.
#include <string>
#include <vector>

#include "lib/graphics/geometry.h"
#include "lib/markup/iml.h"

// One state of one image of a button: every image has three, normal, dim and lit.
struct ImlButtonImage {
    IntRect source;    // empty: the whole image
    std::string file;  // Mac OS Roman
};

// BUTTON, IMAGE and IMG: images the library draws and tracks, or without images our own push
// button, check box or radio button.
LibStatus Iml_ButtonHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                            void* param1, void* param2);
// Draws state (0 normal, 1 dim, 2 lit) of image `index`, or the placeholder when it has none or
// its file is missing.
LibStatus Iml_DrawButtonImage(GraphicsObject* canvas, const IntRect* rect, const std::vector<ImlButtonImage>& images,
                              int32_t index, int32_t state);
// Whether a button's data stands for one of our own controls; its highlight (0 normal, 10
// pressed, 254 disabled, 255 inactive) and title.
bool Iml_ButtonIsControl(MemHandle data, int* highlight, std::string* title);

// FRAME: another interface document in a nested context inside the element's rectangle.
LibStatus Iml_FrameHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                           void* param1, void* param2);
