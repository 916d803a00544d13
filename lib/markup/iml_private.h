#pragma once
// The library's state, shared by its modules.
#include <string>

#include "lib/markup/iml.h"

struct ImlGlobals {
    bool initialised = false;
    std::string preferredLanguages;  // comma-separated codes, at most 255 characters
    int16_t cursorId = kImlCursorUntracked;
    ImlHost host = Iml_DefaultHost();
};

ImlGlobals& imlGlobals();
