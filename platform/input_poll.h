#pragma once
// The keyboard's modifier keys and the mouse as they are now, read straight from SDL (for
// tracking loops that poll instead of waiting for events).
#include <cstdint>

namespace platform {

struct PolledInput {
    bool capsLock = false, shift = false, control = false, option = false;  // option: Alt
    bool buttonDown = false;
    bool stillDown = false;  // down, and no press or release is waiting in the queue
    int globalX = 0, globalY = 0;
    int windowX = 0, windowY = 0;     // in the window under the mouse, when there is one
    uint32_t windowId = 0;            // SDL's id of that window, 0 when none
};

PolledInput pollInput();  // everything off without a display

}  // namespace platform
