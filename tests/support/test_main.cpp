// Test entry point: every test program gets its own XDG folders so that no test reads or
// writes a real home folder, and SDL runs headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    testing_support::TempDir home;
    const std::string config = home.file("config");
    const std::string data = home.file("data");
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(data);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ZARNOK_TEST_RESOURCES", ZARNOK_BUILT_RESOURCES, 0);
    setenv("ZARNOK_TEST_FIXTURES", ZARNOK_SOURCE_FIXTURES, 0);
    setenv("ZARNOK_TEST_OUTPUT", ZARNOK_BUILT_TEST_OUTPUT, 0);
    setenv("ZARNOK_RESOURCES", std::getenv("ZARNOK_TEST_RESOURCES"), 0);

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
