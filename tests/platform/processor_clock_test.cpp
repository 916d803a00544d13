/*
 * Checks how the processor's clock rate is found, in hertz, first from cpuinfo text alone and then
 * from files below a temporary root that stands in for "/". The results therefore do not depend on
 * the machine running the tests.
 */
#include "platform/processor_clock.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// The highest figure wins, because idle cores report lower ones: 3400.5 MHz gives 3,400,500,000.
// Zero means that no usable figure was found.
TEST(ProcessorClock, CpuinfoText) {
    struct Row { const char* what; const char* text; uint64_t hz; };
    const Row rows[] = {
        {"one processor", "processor\t: 0\ncpu MHz\t\t: 2600.000\n", 2'600'000'000},
        {"the fastest core counts", "cpu MHz : 800.000\ncpu MHz : 3400.5\ncpu MHz : 1200\n", 3'400'500'000},
        {"fractional MHz", "cpu MHz\t: 700.25\n", 700'250'000},
        {"no figure", "processor : 0\nmodel name : Some CPU @ 2.40GHz\n", 0},
        {"not a number", "cpu MHz : fast\n", 0},
        {"negative", "cpu MHz : -5\n", 0},
        {"a similar key", "cpu MHz max : 900\n", 0},
        {"no line end", "cpu MHz : 601", 601'000'000},
        {"empty", "", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(platform::parseCpuinfoClockHz(r.text), r.hz) << r.what;
}

// The cpufreq figure is in kHz, so 3200000 gives 3.2 GHz. The cpuinfo file stays in place while it
// is added and then spoiled, which shows both the preference and the return to the fallback.
TEST(ProcessorClock, PrefersTheNominalRateAndFallsBack) {
    testing_support::TempDir root;
    const auto cpufreq = root.path() / "sys/devices/system/cpu/cpu0/cpufreq";
    std::filesystem::create_directories(cpufreq);
    std::filesystem::create_directories(root.path() / "proc");
    const std::string r = root.path().string();

    EXPECT_EQ(platform::readProcessorClockHz(r), 0u);  // neither file
    testing_support::writeFileBytes(r + "/proc/cpuinfo", "cpu MHz : 1500.000\n");
    EXPECT_EQ(platform::readProcessorClockHz(r), 1'500'000'000u);
    testing_support::writeFileBytes((cpufreq / "cpuinfo_max_freq").string(), "3200000\n");
    EXPECT_EQ(platform::readProcessorClockHz(r), 3'200'000'000u);
    testing_support::writeFileBytes((cpufreq / "cpuinfo_max_freq").string(), "garbage\n");
    EXPECT_EQ(platform::readProcessorClockHz(r), 1'500'000'000u);
}

}  // namespace
