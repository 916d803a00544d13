#pragma once

namespace platform {

// On X, an error about a window already gone no longer ends the program (see the .cpp).
void keepGoingOnGoneWindows();

}  // namespace platform
