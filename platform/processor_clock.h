#pragma once
// The processor's clock rate as the kernel reports it; the refresh-rate rules classify
// machines by it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Answers the processor clock in Hz, 0 when unknown. Injected where the rate matters, so
// tests can stand in any machine.
using ProcessorClock = std::function<uint64_t()>;

// Reads the kernel's figures under `root` ("" for the real file system): the nominal rate
// from sysfs cpufreq (cpuinfo_max_freq), else the fastest "cpu MHz" of /proc/cpuinfo; 0 when
// neither can be read.
uint64_t readProcessorClockHz(const std::string& root = "");

// The reader above, over the real file system.
ProcessorClock systemProcessorClock();

// The largest "cpu MHz" figure of a /proc/cpuinfo text in Hz; 0 when there is none.
uint64_t parseCpuinfoClockHz(std::string_view cpuinfo);

// A sysfs cpufreq figure (kHz, one number) in Hz; 0 when it does not read as one.
uint64_t parseCpufreqKhz(std::string_view text);

}  // namespace platform
