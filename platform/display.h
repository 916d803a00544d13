#pragma once
// The main display: its modes, the mode it runs now and its refresh rate.
#include <optional>
#include <vector>

#include "platform/video_session.h"

namespace platform {

struct DisplayBounds {  // one display's place on the desktop
    int x = 0, y = 0, width = 0, height = 0;
};

struct DisplayMode {
    int width = 0;
    int height = 0;
    int refreshRate = 0;   // Hz; 0 when the display does not tell
    int bitsPerPixel = 0;
    bool operator==(const DisplayMode&) const = default;
};

class Display {
public:
    bool ok() const { return video_.ok(); }

    std::vector<DisplayMode> modes() const;                 // every mode the main display offers
    bool hasMode(int width, int height) const;              // one of them is exactly this size
    std::optional<DisplayMode> desktopMode() const;         // the mode of the desktop, outside full screen
    std::optional<DisplayMode> currentMode() const;         // the mode it runs now
    // The closest mode at least this large (rate 0: any rate); none when nothing fits.
    std::optional<DisplayMode> bestMode(int width, int height, int refreshRate) const;
    // The current refresh rate in Hz: 0 when the display does not tell, none when no mode
    // can be read at all.
    std::optional<int> refreshRate() const;

    // Every display's bounds, the main display first; empty when video is not available.
    std::vector<DisplayBounds> allBounds() const;

private:
    VideoSession video_;
};

}  // namespace platform
