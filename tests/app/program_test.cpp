// The real program, headless: it starts on the resource set, runs its timers and quits cleanly
// when a quit event arrives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/installation_check.h"
#include "platform/preferences.h"
#include "net_test_guard.h"
#include "support/temp_dir.h"
#include "support/waits.h"
#include "test_tracker.h"

extern char** environ;

namespace {

struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;      // the signal that ended it, if one did
    std::string errors;  // what the program wrote to its error output
    double cpuSeconds = 0;  // processor time it took, all its threads together
};

// Runs the program with these variables added and waits for it; a run that hangs is ended
// after a generous bound. `whileRunning`, when given, is called once with the process id.
Outcome runProgram(const std::vector<std::string>& variables, const std::string& errorFile,
                   const std::function<void(pid_t)>& whileRunning = {}, std::string program = ZARNOK_PROGRAM,
                   std::vector<std::string> arguments = {}) {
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
    std::vector<char*> argv = {program.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome out;
    if (spawned != 0) return out;
    if (whileRunning) whileRunning(pid);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    out.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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

// The variables of a headless run in `dir`, on the build's resource set.
std::vector<std::string> headless(const testing_support::TempDir& dir, const std::string& resources) {
    // The GL driver is unloaded when the window closes, and the leak checker would then report
    // the driver's own caches under no name; the program's code is leak-checked in process.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
            "ZARNOK_RESOURCES=" + resources,
            "XDG_CONFIG_HOME=" + dir.file("config"),
            "XDG_DATA_HOME=" + dir.file("data"),
            "SDL_VIDEODRIVER=offscreen",
            "SDL_AUDIODRIVER=dummy"};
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
        std::vector<std::string> variables = headless(dir, resources);
        variables.push_back("ZARNOK_TEST_QUIT_AFTER_TICKS=30");
        const Outcome out = runProgram(variables, dir.file("errors.txt"));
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

// Networking started from the menu runs against the tracker the preferences name, and the
// shutdown stops it: the player is listed, then says goodbye.
TEST(Program, StartsNetworkingAgainstTheTrackerAndStopsIt) {
    netfake::TestTracker tracker;
    ASSERT_TRUE(tracker.ok());
    const std::map<std::string, std::string> noNames;  // every target is given in numbers
    NET_TEST_GUARD((netfake::NetTestTargets{tracker.udpText(), "none", "", &noNames}));
    testing_support::TempDir dir;
    platform::Preferences stored(dir.file("config") + "/zarnok-prime/preferences.plist");
    stored.setString("Tracker Server", tracker.udpText());
    stored.setString("Router Gateway", "none");
    ASSERT_TRUE(stored.synchronize());
    std::vector<std::string> variables = headless(dir, ZARNOK_RESOURCE_SET);
    variables.push_back("ZARNOK_TEST_PEER_PORT=0");  // never the game's own port: another run may hold it
    variables.push_back("ZARNOK_TEST_NETWORK_AFTER_TICKS=5:Tester");
    variables.push_back("ZARNOK_TEST_QUIT_AFTER_TICKS=120");
    const Outcome out = runProgram(variables, dir.file("errors.txt"), [&tracker](pid_t pid) {
        siginfo_t info{};
        for (;;) {
            tracker.Poll(20);
            info.si_pid = 0;
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) break;
        }
        tracker.Poll(100);
    });
    ASSERT_TRUE(out.exited);
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(ownErrors(out.errors), "");
    std::string listedBy;  // the host id of the client that listed the player
    for (const netfake::Arrival& a : tracker.ArrivalsOf("INSERT"))
        if (netfake::Get(a.message, "$NAME") == "Tester" && netfake::Get(a.message, "$PLAYERS") == "1")
            listedBy = netfake::Get(a.message, "HOSTID");
    ASSERT_FALSE(listedBy.empty());
    bool goodbye = false;
    for (const netfake::Arrival& a : tracker.ArrivalsOf("GOODBYE")) goodbye = goodbye || netfake::Get(a.message, "HOSTID") == listedBy;
    EXPECT_TRUE(goodbye) << "the session closed its client in order";
}

struct SignalCase {
    const char* name;
    int signal;
    bool duringStartUp;  // else in the menu
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ProgramSignals : public testing::TestWithParam<SignalCase> {};

// Waits until the process catches every one of `signals` (its quit handlers are in place, early
// in the start-up), as its "SigCgt" line in /proc tells.
void waitUntilCatching(pid_t pid, std::initializer_list<int> signals) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    testing_support::waitUntil(
        [&] {
            std::ifstream in(status);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("SigCgt:", 0) == 0) {
                    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                    for (int s : signals)
                        if (!((caught >> (s - 1)) & 1)) return false;
                    return true;
                }
            return false;
        },
        nullptr, std::chrono::milliseconds(10));
}

// An interrupt, a termination or a hang-up, whether the loading screens are up or the menu is,
// ends the game as a quit does: exit status 0 and the preferences saved once they were loaded
// (one second into the start-up they were not, and the file stays as it was: absent).
TEST_P(ProgramSignals, EndTheGameCleanlyWithThePreferencesSaved) {
    const SignalCase& c = GetParam();
    testing_support::TempDir dir;
    std::vector<std::string> variables = headless(dir, ZARNOK_RESOURCE_SET);
    std::function<void(pid_t)> send;
    if (c.duringStartUp) {
        // The first loading screen stays at least four seconds: once the handlers are in place
        // the start-up is still on it.
        send = [&c](pid_t pid) {
            waitUntilCatching(pid, {c.signal});
            kill(pid, c.signal);
        };
    } else {
        variables.push_back("ZARNOK_TEST_SIGNAL_AFTER_TICKS=30:" + std::to_string(c.signal));
    }
    const Outcome out = runProgram(variables, dir.file("errors.txt"), send);
    ASSERT_TRUE(out.exited) << "ended by signal " << out.signal;
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(ownErrors(out.errors), "");
    const std::string prefsFile = dir.file("config") + "/zarnok-prime/preferences.plist";
    if (c.duringStartUp) {
        EXPECT_FALSE(std::filesystem::exists(prefsFile));
        return;
    }
    const platform::Preferences saved(prefsFile);
    EXPECT_EQ(saved.loadState(), platform::Preferences::LoadState::Loaded);
    EXPECT_EQ(saved.getInt("Fire key"), 49);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramSignals,
                         testing::Values(SignalCase{"InterruptDuringStartUp", SIGINT, true},
                                         SignalCase{"TerminationDuringStartUp", SIGTERM, true},
                                         SignalCase{"HangUpDuringStartUp", SIGHUP, true},
                                         SignalCase{"InterruptInTheMenu", SIGINT, false},
                                         SignalCase{"TerminationInTheMenu", SIGTERM, false},
                                         SignalCase{"HangUpInTheMenu", SIGHUP, false}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

namespace fs = std::filesystem;

// ---- Quit signals in a row ----

// Closing a terminal sends two hang-ups, a logout a termination and a hang-up. However many come,
// the game ends as after one: exit status 0, the preferences written (or, before they were loaded,
// left as they were) and no temporary file left beside them or in the temporary folder.
struct RepeatedSignalCase {
    const char* name;
    int first, second;  // 10 ms apart
    const char* where;  // "start-up", "menu" or "play"
};

void PrintTo(const RepeatedSignalCase& c, std::ostream* os) { *os << c.name; }

class RepeatedQuitSignals : public testing::TestWithParam<RepeatedSignalCase> {};

// The scripted player for the menu and play: it reaches the place, then says so in its trace.
std::string scriptTo(const std::string& where) {
    const std::string menu = "screen MainMenu\n";
    const std::string play = menu + "click Play\nclick \"Solo Mission\"\nscreen PlayMenu1P\nclick Tutorial\nscreen (play)\n";
    return (where == "play" ? play : menu) + "trace there\nsleep 120\n";
}

TEST_P(RepeatedQuitSignals, EndAsOneDoesWithThePreferencesWrittenAndNoTemporaryLeft) {
    const RepeatedSignalCase& c = GetParam();
    testing_support::TempDir dir;
    const std::string prefsFolder = dir.file("config") + "/zarnok-prime";
    const std::string prefsFile = prefsFolder + "/preferences.plist";
    const bool startUp = std::string(c.where) == "start-up";
    {
        // A setting of the player's own, which must come through whatever the signals cut.
        platform::Preferences stored(prefsFile);
        stored.setInt("Fire key", 50);
        ASSERT_TRUE(stored.synchronize());
    }
    std::vector<std::string> variables = headless(dir, ZARNOK_RESOURCE_SET);
    fs::create_directories(dir.file("tmp"));
    variables.push_back("TMPDIR=" + dir.file("tmp"));
    std::string program = ZARNOK_PROGRAM;
    std::vector<std::string> arguments;
    const std::string trace = dir.file("trace.txt");
    if (!startUp) {
        program = ZARNOK_E2E_PLAYER;
        testing_support::writeFileBytes(dir.file("script.txt"), scriptTo(c.where));
        testing_support::writeFileBytes(dir.file("names.txt"), "");
        arguments = {"--tracker", "tracker.invalid:42024", "--gateway", "none", "--ssdp", "", "--names",
                     dir.file("names.txt"), "--peer-port", "0", "--script", dir.file("script.txt"), "--trace", trace};
    }
    bool reached = false;
    const Outcome out = runProgram(
        variables, dir.file("errors.txt"),
        [&](pid_t pid) {
            if (startUp) {
                // The first loading screen stays at least four seconds: once the handlers are in
                // place the start-up is still on it.
                waitUntilCatching(pid, {c.first, c.second});
            } else {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(150);
                while (!(reached = testing_support::readFileBytes(trace).find(" there\n") != std::string::npos)) {
                    if (std::chrono::steady_clock::now() > limit || waitpid(pid, nullptr, WNOHANG) != 0) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            kill(pid, c.first);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, c.second);
        },
        program, arguments);
    if (!startUp) {
        ASSERT_TRUE(reached) << testing_support::readFileBytes(trace) << out.errors;
    }
    ASSERT_TRUE(out.exited) << "ended by signal " << out.signal;
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(ownErrors(out.errors), "");
    const platform::Preferences saved(prefsFile);
    EXPECT_EQ(saved.loadState(), platform::Preferences::LoadState::Loaded);
    EXPECT_EQ(saved.getInt("Fire key"), 50);
    if (!startUp) {
        EXPECT_TRUE(saved.getInt("Screen Resolution").has_value()) << "written by the shutdown";
    }
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(prefsFolder)) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"preferences.plist"});
    EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeatedQuitSignals,
                         testing::Values(RepeatedSignalCase{"HangUpTwiceDuringStartUp", SIGHUP, SIGHUP, "start-up"},
                                         RepeatedSignalCase{"TerminationThenHangUpDuringStartUp", SIGTERM, SIGHUP,
                                                            "start-up"},
                                         RepeatedSignalCase{"HangUpTwiceInTheMenu", SIGHUP, SIGHUP, "menu"},
                                         RepeatedSignalCase{"TerminationThenHangUpInTheMenu", SIGTERM, SIGHUP, "menu"},
                                         RepeatedSignalCase{"HangUpTwiceInPlay", SIGHUP, SIGHUP, "play"},
                                         RepeatedSignalCase{"TerminationThenHangUpInPlay", SIGTERM, SIGHUP, "play"}),
                         [](const testing::TestParamInfo<RepeatedSignalCase>& info) { return info.param.name; });

// A quit signal while the loading screens are up ends the game at the start-up's next step, not
// once the start-up is over. Which step it ended at is read from what it left, not from a clock a
// loaded machine can stretch: the signal goes during the first loading screen, which stays at
// least four seconds, and the preferences are loaded only after it (and then saved at the end),
// so a game that waited the start-up out leaves a preferences file, and one that gave way leaves
// none.
TEST(Program, AQuitSignalDuringStartUpEndsItWithinMoments) {
    testing_support::TempDir dir;
    double secondsToEnd = 0;
    const Outcome out = runProgram(headless(dir, ZARNOK_RESOURCE_SET), dir.file("errors.txt"), [&](pid_t pid) {
        waitUntilCatching(pid, {SIGTERM});
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        siginfo_t info{};
        waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
        secondsToEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    });
    ASSERT_TRUE(out.exited) << "ended by signal " << out.signal;
    EXPECT_EQ(out.status, 0) << out.errors;
    RecordProperty("seconds_to_end", std::to_string(secondsToEnd));
    std::printf("the game ended %.2f s after the signal\n", secondsToEnd);
    EXPECT_FALSE(fs::exists(dir.file("config") + "/zarnok-prime/preferences.plist"))
        << "the start-up went on to its preferences: it did not give way at its next step";
}

// ---- Broken installations ----

// A resources folder in `at` that shares the build's resource set but for one file, which is
// left out or cut short.
struct BrokenFile {
    std::string file;     // below the resources folder (a file or a folder); empty: the whole set as it is
    bool cut;             // else left out
    bool random = false;  // neither: the same number of bytes, at random
};

void makeResources(const fs::path& at, const BrokenFile& broken) {
    const fs::path set = ZARNOK_RESOURCE_SET;
    const fs::path brokenPath = broken.file.empty() ? fs::path() : set / broken.file;
    // Folders on the way to the broken file are made; everything else is linked.
    std::function<void(const fs::path&, const fs::path&)> mirror = [&](const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(from)) {
            const fs::path target = to / entry.path().filename();
            const std::string inside = entry.path().string() + "/";
            if (entry.path() == brokenPath) {
                if (broken.cut || broken.random) {
                    std::string bytes = testing_support::readFileBytes(entry.path().string());
                    if (broken.random) {
                        std::mt19937 noise(7);
                        for (char& b : bytes) b = char(noise());
                    } else {
                        bytes.resize(bytes.size() / 2);
                    }
                    testing_support::writeFileBytes(target.string(), bytes);
                }
            } else if (!brokenPath.empty() && brokenPath.string().rfind(inside, 0) == 0) {
                mirror(entry.path(), target);
            } else {
                fs::create_symlink(entry.path(), target);
            }
        }
    };
    mirror(set, at);
}

struct InstallCase {
    const char* name;
    BrokenFile broken;
    const char* named;  // what the message names
};

const InstallCase kBrokenInstalls[] = {
    {"NoProjectFile", {"Data/Project.ZTProject", false}, "\"Data/Project.ZTProject\" is missing"},
    {"DamagedProjectFile", {"Data/Project.ZTProject", true}, "\"Data/Project.ZTProject\" is damaged"},
    {"NoMainMenuScene", {"Data/Scenes/MainMenu.ZTScene", false}, "\"Data/Scenes/MainMenu.ZTScene\" is missing"},
    {"DamagedMainMenuScene", {"Data/Scenes/MainMenu.ZTScene", true}, "\"Data/Scenes/MainMenu.ZTScene\" is damaged"},
    {"DamagedLoadingScreen", {"Data/Scenes/LoadingScreen.ZTScene", true},
     "\"Data/Scenes/LoadingScreen.ZTScene\" is damaged"},
    {"NoSecondLoadingScreen", {"Data/Scenes/LoadingScreen2.ZTScene", false},
     "\"Data/Scenes/LoadingScreen2.ZTScene\" is missing"},
    // Beyond what the start-up opens, every file of the set's manifest.
    {"NoSpritesFolder", {"Data/Sprites", false}, "the folder \"Data/Sprites/\" is missing"},
    {"NoFontsFolder", {"Data/Fonts", false}, "the folder \"Data/Fonts/\" is missing"},
    {"NoScriptsFolder", {"Data/Scripts", false}, "the folder \"Data/Scripts/\" is missing"},
    {"NoOptionsMenuScene", {"Data/Scenes/OptionsMenu.ZTScene", false},
     "\"Data/Scenes/OptionsMenu.ZTScene\" is missing"},
    {"CutTexture", {"Data/Textures/Effects.png", true}, "\"Data/Textures/Effects.png\" is damaged"},
    {"RandomFontFile", {"Data/Fonts/Font 1.ZTFont", false, true}, "\"Data/Fonts/Font 1.ZTFont\" is damaged"},
    {"NoSound", {"Sounds/Pellet.aif", false}, "\"Sounds/Pellet.aif\" is missing"},
    {"NoManifest", {"Manifest.txt", false}, "\"Manifest.txt\" is missing"},
    {"CutManifest", {"Manifest.txt", true}, "\"Manifest.txt\" is damaged"},
};

TEST(InstallationCheck, NamesTheFolderAndTheFirstMissingOrDamagedFile) {
    ASSERT_EQ(findInstallationFault(ZARNOK_RESOURCE_SET), std::nullopt);
    for (const InstallCase& c : kBrokenInstalls) {
        testing_support::TempDir dir;
        const std::string folder = dir.file("resources");
        makeResources(folder, c.broken);
        const auto fault = findInstallationFault(folder);
        ASSERT_TRUE(fault.has_value()) << c.name;
        EXPECT_NE(fault->find(c.named), std::string::npos) << *fault;
        EXPECT_NE(fault->find(folder), std::string::npos) << *fault;
    }
    // A whole folder missing is named once; past eight faults the rest are counted.
    {
        testing_support::TempDir dir;
        makeResources(dir.file("resources"), {"Data/Sprites", false});
        const std::string fault = findInstallationFault(dir.file("resources")).value_or("");
        EXPECT_EQ(fault.find("Sprite 1.ZTSprite"), std::string::npos) << fault;
        EXPECT_EQ(fault.find("Data/Sprites/\" is missing", fault.find("Data/Sprites/\" is missing") + 1),
                  std::string::npos) << fault;
        makeResources(dir.file("unreadable"), {"Data/Scenes/OptionsMenu.ZTScene", true});
        fs::remove(dir.file("unreadable/Data/Scenes/OptionsMenu.ZTScene"));
        fs::create_directory(dir.file("unreadable/Data/Scenes/OptionsMenu.ZTScene"));
        EXPECT_NE(findInstallationFault(dir.file("unreadable")).value_or("").find("\"Data/Scenes/OptionsMenu.ZTScene\" is damaged"),
                  std::string::npos) << "a folder where a file belongs";
    }
    {
        testing_support::TempDir dir;
        makeResources(dir.file("resources"), {"Sounds", false});
        const std::string fault = findInstallationFault(dir.file("resources")).value_or("");
        EXPECT_NE(fault.find("the folder \"Sounds/\" is missing"), std::string::npos) << fault;
    }
    // A manifest that leads out of the folder is no manifest of ours.
    for (const char* line : {"00000000 0 ../outside", "00000000 0 /etc/passwd", "00000000 99999999999 Data/x", "zz"}) {
        testing_support::TempDir dir;
        makeResources(dir.file("resources"), {"Manifest.txt", false});
        testing_support::writeFileBytes(dir.file("resources/Manifest.txt"),
                                        std::string("Zarnok Prime resource set 1\n") + line + "\n");
        EXPECT_NE(findInstallationFault(dir.file("resources")).value_or("").find("\"Manifest.txt\" is damaged"),
                  std::string::npos) << line;
    }
    testing_support::TempDir dir;
    EXPECT_NE(findInstallationFault(dir.file("nowhere"))->find(dir.file("nowhere") + " does not exist"),
              std::string::npos);
    EXPECT_NE(findInstallationFault("")->find("does not exist"), std::string::npos);
}

// The resources folder's manifest replaced by `text` (the mirrored folder links the set's own,
// which must stay as it is).
void replaceManifest(const std::string& folder, const std::string& text) {
    fs::remove(folder + "/Manifest.txt");
    testing_support::writeFileBytes(folder + "/Manifest.txt", text);
}

// The set's own manifest lines after its first, those of `without` left out.
std::string setManifestLines(const std::string& without = "\x01") {
    const std::string whole = testing_support::readFileBytes(std::string(ZARNOK_RESOURCE_SET) + "/Manifest.txt");
    std::string lines;
    size_t at = whole.find('\n') + 1;
    while (at < whole.size()) {
        const size_t end = whole.find('\n', at);
        const std::string line = whole.substr(at, end - at + 1);
        if (line.find(" " + without) == std::string::npos) lines += line;
        at = end + 1;
    }
    return lines;
}

// A file of `bytes` bytes that takes no room (a hole), below the resources folder.
std::string sparseFile(const std::string& folder, const std::string& relative, uintmax_t bytes) {
    const fs::path path = fs::path(folder) / relative;
    fs::create_directories(path.parent_path());
    testing_support::writeFileBytes(path.string(), "");
    fs::resize_file(path, bytes);
    return relative;
}

constexpr uintmax_t kGigabyte = uintmax_t{1} << 30;

// The set in `folder`, its manifest listing first `count` files "Extra/<n>.bin" of `bytes` each
// (holes, which the manifest's CRC does not match).
void withLargeFilesFirst(const std::string& folder, int count, uintmax_t bytes) {
    makeResources(folder, {"Manifest.txt", false});
    std::string text = "Zarnok Prime resource set 1\n";
    for (int i = 1; i <= count; ++i)
        text += "00000000 " + std::to_string(bytes) + " " + sparseFile(folder, "Extra/" + std::to_string(i) + ".bin", bytes) + "\n";
    replaceManifest(folder, text + setManifestLines());
}

// A manifest that cannot be the set's is damaged before any file is read: one cut to its first
// line or without the lines of a folder (with that folder gone as well, so that nothing else
// would say so), and one that names a file twice (a file of a gigabyte, thirty times).
TEST(InstallationCheck, AManifestListingNoNeededFolderOrAPathTwiceIsDamaged) {
    const std::string header = "Zarnok Prime resource set 1\n";
    struct Case {
        const char* what;
        std::function<std::string(const std::string& folder)> manifest;
        const char* named;
    };
    const Case cases[] = {
        {"cut to its header line", [&](const std::string&) { return header; }, "it lists nothing in \"Data/Fonts/\""},
        {"without the sprites", [&](const std::string&) { return header + setManifestLines("Data/Sprites/"); },
         "it lists nothing in \"Data/Sprites/\""},
        {"a gigabyte named thirty times",
         [&](const std::string& folder) {
             std::string text = header + setManifestLines();
             const std::string big = sparseFile(folder, "Extra/big.bin", kGigabyte);
             for (int i = 0; i < 30; ++i) text += "00000000 1073741824 " + big + "\n";
             return text;
         },
         "\"Manifest.txt\" is damaged in"},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        const std::string folder = dir.file("resources");
        makeResources(folder, {"Data/Sprites", false});
        replaceManifest(folder, c.manifest(folder));
        const std::string fault = findInstallationFault(folder).value_or("");
        EXPECT_NE(fault.find("\"Manifest.txt\" is damaged"), std::string::npos) << c.what << ": " << fault;
        EXPECT_NE(fault.find(c.named), std::string::npos) << c.what << ": " << fault;
    }
}

// Bytes this process has read so far, by its own count in /proc.
uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

// Asked to stop, the check ends where it is, in the middle of a large file too: it asks before
// every file and between the chunks of one, and reads no further once told to.
TEST(InstallationCheck, ItEndsWhereItIsOnceAskedToStop) {
    testing_support::TempDir dir;
    const std::string folder = dir.file("resources");
    withLargeFilesFirst(folder, 4, kGigabyte / 16);
    // Unasked, it reads the files whole and finds them damaged.
    int asked = 0;
    const auto fault = findInstallationFault(folder, [&] { return ++asked < 0; });
    EXPECT_NE(fault.value_or("").find("\"Extra/1.bin\" is damaged"), std::string::npos) << fault.value_or("");
    EXPECT_GT(asked, 4 * 60) << "asked between the chunks of each file";
    for (const int stopAt : {3, 20}) {  // among the scenes the start-up opens; inside the first large file
        int calls = 0;
        const uint64_t before = bytesReadSoFar();
        EXPECT_EQ(findInstallationFault(folder, [&] { return ++calls >= stopAt; }), std::nullopt) << stopAt;
        EXPECT_EQ(calls, stopAt) << "not asked again once told to stop";
        EXPECT_LT(bytesReadSoFar() - before, uint64_t{48} << 20) << "read on after " << stopAt;
    }
}

// Processor time the process `pid` has taken so far, all its threads together.
double cpuSecondsOf(pid_t pid) {
    const std::string stat = testing_support::readFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: user and system time
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// A quit signal while the installation check reads a large file ends the game at once. That is
// read from what the game took and left, not from a clock a loaded machine stretches: the
// processor time it took after the signal (reading the eight gigabytes it had not finished would
// take seconds of it), no report of those files, and no preferences file (the start-up gave way
// before it came to them).
TEST(Program, AQuitSignalDuringTheInstallationCheckEndsItAtOnce) {
    testing_support::TempDir dir;
    const std::string folder = dir.file("resources");
    withLargeFilesFirst(folder, 8, kGigabyte);
    double cpuAtSignal = -1;
    bool reading = false;
    const Outcome out = runProgram(headless(dir, folder), dir.file("errors.txt"), [&](pid_t pid) {
        waitUntilCatching(pid, {SIGTERM});
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        reading = testing_support::waitUntil(
            [&] {
                std::error_code ec;
                for (const auto& fd : fs::directory_iterator(fds, ec)) {
                    const fs::path target = fs::read_symlink(fd.path(), ec);
                    if (!ec && target.string().rfind(folder + "/Extra/", 0) == 0) return true;
                }
                return false;
            },
            nullptr, std::chrono::microseconds(200));
        cpuAtSignal = cpuSecondsOf(pid);
        kill(pid, SIGTERM);
    });
    ASSERT_TRUE(reading) << "the check never came to the large files";
    ASSERT_TRUE(out.exited) << "ended by signal " << out.signal;
    EXPECT_EQ(out.status, 0) << out.errors;
    EXPECT_EQ(ownErrors(out.errors), "") << "the check went on to its end";
    EXPECT_FALSE(fs::exists(dir.file("config") + "/zarnok-prime/preferences.plist"));
    const double after = out.cpuSeconds - cpuAtSignal;
    RecordProperty("cpu_seconds_after_the_signal", std::to_string(after));
    std::printf("the game took %.2f s of processor time after the signal (%.2f s before it)\n", after, cpuAtSignal);
    EXPECT_LT(after, 1.0);
}

// A texture that cannot be read once the installation check passed (here: the manifest names it
// no more) is reported once, and the game goes on.
TEST(Program, AMissingTextureIsReportedOnceAndTheGameGoesOn) {
    testing_support::TempDir dir;
    makeResources(dir.file("resources"), {"Data/Textures/Effects.png", false});
    fs::remove(dir.file("resources/Manifest.txt"));
    std::string manifest = testing_support::readFileBytes(std::string(ZARNOK_RESOURCE_SET) + "/Manifest.txt");
    const size_t line = manifest.find(" Data/Textures/Effects.png\n");
    ASSERT_NE(line, std::string::npos);
    const size_t start = manifest.rfind('\n', line) + 1;
    manifest.erase(start, manifest.find('\n', line) + 1 - start);
    testing_support::writeFileBytes(dir.file("resources/Manifest.txt"), manifest);
    std::vector<std::string> variables = headless(dir, dir.file("resources"));
    variables.push_back("ZARNOK_TEST_QUIT_AFTER_TICKS=30");
    const Outcome out = runProgram(variables, dir.file("errors.txt"));
    ASSERT_TRUE(out.exited);
    EXPECT_EQ(out.status, 0) << out.errors;
    const std::string own = ownErrors(out.errors);
    const size_t first = own.find("Effects.png");
    EXPECT_NE(first, std::string::npos) << own;
    EXPECT_EQ(own.find("Effects.png", first + 1), std::string::npos) << own;
}

struct ProgramInstallCase {
    const char* name;
    std::optional<BrokenFile> broken;  // none: the variable below names the folder
    const char* resourcesVariable;     // with broken: unused; "": set but empty
    const char* named;
};

void PrintTo(const ProgramInstallCase& c, std::ostream* os) { *os << c.name; }

class BrokenInstallation : public testing::TestWithParam<ProgramInstallCase> {};

// The game says what is wrong, on its error output and on screen, and ends with a failure:
// no window waits for ever.
TEST_P(BrokenInstallation, ReportsTheFileAndExitsWithAFailure) {
    const ProgramInstallCase& c = GetParam();
    testing_support::TempDir dir;
    std::vector<std::string> variables = headless(dir, ZARNOK_RESOURCE_SET);
    std::string program = ZARNOK_PROGRAM;
    std::string named = c.named;
    if (c.broken) {
        makeResources(dir.file("resources"), *c.broken);
        variables[1] = "ZARNOK_RESOURCES=" + dir.file("resources");
    } else if (*c.resourcesVariable) {
        variables[1] = std::string("ZARNOK_RESOURCES=") + c.resourcesVariable;
    } else {
        // Set but empty: the folder beside the program counts, and beside a copy of it there is none.
        variables[1] = "ZARNOK_RESOURCES=";
        program = dir.file("bin/zarnok-prime");
        fs::create_directories(dir.file("bin"));
        std::error_code ec;
        fs::create_hard_link(ZARNOK_PROGRAM, program, ec);
        if (ec) fs::copy_file(ZARNOK_PROGRAM, program);
        named = dir.file("bin/resources") + " does not exist";
    }
    const Outcome out = runProgram(variables, dir.file("errors.txt"), {}, program);
    ASSERT_TRUE(out.exited) << "ended by signal " << out.signal;
    EXPECT_NE(out.status, 0);
    EXPECT_NE(ownErrors(out.errors).find(named), std::string::npos) << out.errors;
    // Nothing was loaded, so nothing was saved.
    EXPECT_FALSE(fs::exists(dir.file("config") + "/zarnok-prime/preferences.plist"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenInstallation,
    testing::Values(
        ProgramInstallCase{"NoProjectFile", kBrokenInstalls[0].broken, "", kBrokenInstalls[0].named},
        ProgramInstallCase{"DamagedProjectFile", kBrokenInstalls[1].broken, "", kBrokenInstalls[1].named},
        ProgramInstallCase{"NoMainMenuScene", kBrokenInstalls[2].broken, "", kBrokenInstalls[2].named},
        ProgramInstallCase{"DamagedMainMenuScene", kBrokenInstalls[3].broken, "", kBrokenInstalls[3].named},
        ProgramInstallCase{"NoSpritesFolder", kBrokenInstalls[6].broken, "", kBrokenInstalls[6].named},
        ProgramInstallCase{"NoFontsFolder", kBrokenInstalls[7].broken, "", kBrokenInstalls[7].named},
        ProgramInstallCase{"NoScriptsFolder", kBrokenInstalls[8].broken, "", kBrokenInstalls[8].named},
        ProgramInstallCase{"NoOptionsMenuScene", kBrokenInstalls[9].broken, "", kBrokenInstalls[9].named},
        ProgramInstallCase{"CutTexture", kBrokenInstalls[10].broken, "", kBrokenInstalls[10].named},
        ProgramInstallCase{"RandomFontFile", kBrokenInstalls[11].broken, "", kBrokenInstalls[11].named},
        ProgramInstallCase{"WrongResourcesVariable", std::nullopt, "/nonexistent/zarnok",
                           "/nonexistent/zarnok does not exist"},
        ProgramInstallCase{"EmptyResourcesVariable", std::nullopt, "", ""}),
    [](const testing::TestParamInfo<ProgramInstallCase>& info) { return info.param.name; });

}  // namespace
