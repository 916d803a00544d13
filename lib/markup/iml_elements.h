#pragma once
// The built-in tag handlers that Iml_Init registers.
#include "lib/markup/iml.h"

// FRAME: another interface document in a nested context inside the element's rectangle.
LibStatus Iml_FrameHandler(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data, int32_t message,
                           void* param1, void* param2);
