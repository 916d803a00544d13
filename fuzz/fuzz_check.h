#pragma once
// What the fuzz targets share: the stop on a broken rule, and an engine clock that stands still.
#include <cstdint>
#include <cstdlib>

#include "engine/engine_services.h"

namespace fuzz_support {

// Stops the run, so that the fuzzer keeps the input, when a rule of the code under test breaks.
inline void check(bool ok) {
    if (!ok) std::abort();
}

struct StillClock final : EngineClock {
    uint32_t milliseconds() const override { return 0; }
    uint32_t systemTicks() const override { return 0; }
};

}  // namespace fuzz_support
