#pragma once
// Result codes of the graphics library (the -73xx family). Callers compare against the numbers.
#include "lib/core/lib_errors.h"

enum : LibErr {
    kGfxErrPixels = -7300,        // pixels cannot be pinned, a port has no pixel map, text drawing failed
    kGfxErrUnknownImage = -7301,  // the data is of no image type the library reads
    kGfxErrBadImage = -7302,      // image data truncated or malformed; a read past the end of the data
    kGfxErrLocked = -7305,        // a locked bitmap cannot be re-based, resized or grown
    kGfxErrPrinting = -7352,      // a printing session failed
};
