#pragma once

namespace testing_support {

// Keeps every shared library loaded at this point mapped for the rest of the run. Mesa's drivers are
// unloaded with the last GL window, and what they still hold would then show up under the leak checker
// as unnamed leaks; call this once a GL window is open.
void keepLoadedLibrariesMapped();

}  // namespace testing_support
