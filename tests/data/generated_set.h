#pragma once
// The resource set, generated once for the whole test program (everything but the music),
// and what the tests need to read it back with the engine.
#include <cstdint>
#include <string>

#include "engine/engine_services.h"

namespace data_test {

// The root folder (holding Data/ and Sounds/); the folder goes when the program ends.
const std::string& generatedRoot();
std::string dataFolder();   // generatedRoot() + "/Data/"
std::string projectFile();  // its project file

// The engine's clocks, standing still.
struct StillClock final : EngineClock {
    uint32_t milliseconds() const override { return 0; }
    uint32_t systemTicks() const override { return 0; }
};

}  // namespace data_test
