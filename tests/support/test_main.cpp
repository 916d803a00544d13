// Test entry point: every test program gets its own XDG folders so that no test reads or
// writes a real home folder, and SDL runs headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime follows the dynamic TLS of loaded libraries through its
// __tls_get_addr hook, and takes a block that happens to start 16 bytes into a page for an old
// glibc layout with a header before it: the leak checker then scans a range read from that
// "header" and crashes at exit ("Tracer caught signal 11"), failing a test that passed. Mesa's
// LLVM has such a block. Those blocks are the dynamic linker's allocations, which the leak
// checker counts as reachable anyway, so nothing is lost without the hook. ASAN_OPTIONS can
// still set it.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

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
