// The real program, headless: it starts on the resource set, runs its timers and quits cleanly
// when a quit event arrives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/preferences.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

struct Outcome {
    bool exited = false;
    int status = -1;
    std::string errors;  // what the program wrote to its error output
};

// Runs the program with these variables added and waits for it; a run that hangs is ended
// after a generous bound.
Outcome runProgram(const std::vector<std::string>& variables, const std::string& errorFile) {
    // The test's own environment, each variable given here taking the place of its old value.
    auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> env = variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& v : variables) replaced = replaced || named(v) == named(entry);
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = ZARNOK_PROGRAM;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome out;
    if (spawned != 0) return out;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    out.exited = WIFEXITED(status);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.errors = testing_support::readFileBytes(errorFile);
    return out;
}

// The program's own complaints, without what the sound library says of a machine without a card.
std::string ownErrors(const std::string& errors) {
    std::string own;
    size_t at = 0;
    while (at < errors.size()) {
        size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        const std::string line = errors.substr(at, end - at);
        if (line.rfind("zarnok-prime:", 0) == 0) own += line + "\n";
        at = end + 1;
    }
    return own;
}

TEST(Program, StartsHeadlessRunsItsTimersAndQuitsOnAQuitEvent) {
    const std::string resources = ZARNOK_RESOURCE_SET;  // made by the build
    ASSERT_TRUE(std::filesystem::is_directory(resources)) << resources;
    for (const bool fullscreen : {false, true}) {
        testing_support::TempDir dir;
        const std::string config = dir.file("config");
        const std::string prefsFile = config + "/zarnok-prime/preferences.plist";
        if (fullscreen) {
            platform::Preferences stored(prefsFile);
            stored.setInt("Fullscreen", 1);
            ASSERT_TRUE(stored.synchronize());
        }
        // The GL driver is unloaded when the window closes, and the leak checker would then report
        // the driver's own caches under no name; the program's code is leak-checked in process.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
        const Outcome out = runProgram({asanOptions, "ZARNOK_RESOURCES=" + resources, "XDG_CONFIG_HOME=" + config,
                                        "XDG_DATA_HOME=" + dir.file("data"), "SDL_VIDEODRIVER=offscreen",
                                        "SDL_AUDIODRIVER=dummy", "ZARNOK_TEST_QUIT_AFTER_TICKS=30"},
                                       dir.file("errors.txt"));
        ASSERT_TRUE(out.exited) << "full screen " << fullscreen << ": the program did not end by itself";
        EXPECT_EQ(out.status, 0) << out.errors;
        EXPECT_EQ(ownErrors(out.errors), "") << "full screen " << fullscreen;
        // The shutdown saved the preferences.
        const platform::Preferences saved(prefsFile);
        EXPECT_EQ(saved.loadState(), platform::Preferences::LoadState::Loaded);
        EXPECT_EQ(saved.getInt("Fullscreen"), fullscreen ? 1 : 0);
        EXPECT_TRUE(saved.getInt("Screen Resolution").has_value());
        EXPECT_EQ(saved.getInt("Fire key"), 49);
    }
}

}  // namespace
