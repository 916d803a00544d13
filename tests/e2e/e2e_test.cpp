// Two games meet through the test tracker and play a match over loopback: two processes of the
// game's test build (e2e_player), each with its own folders, driven by scripts as players would
// act, and the test tracker inside this test. On failure the traces, the programs' error
// output, the tracker's record and the last screenshot of each are kept in the test output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net_test_guard.h"
#include "member_forger.h"
#include "stranger_flood.h"
#include "support/temp_dir.h"
#include "test_tracker.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kOverallLimit = std::chrono::seconds(280);

// The lines every player runs from the start to the lobby under `name`.
std::string toLobby(const std::string& name) {
    return "screen MainMenu\n"
           "click Play\n"
           "click \"2P Internet\"\n"
           "screen KVRNetPlayMenu\n"
           "type " + name + "\n"
           "key Return\n"
           "screen KVRNetLobby_List\n";
}

// B hosts: invites A, sets up a one-minute competitive match on the first level and starts it
// once A is ready.
std::string hostUntilPlay() {
    return toLobby("Bravo") +
           "sees Alpha\n"
           "sleep 3\n"  // A's list catches up
           "invite Alpha\n"
           "screen KVRNetSetup\n"
           "shows Alpha\n"
           "click \">  \"\n"
           "text 300 Competitive\n"
           "click \"< \"\n"
           "text 301 3:00\n"
           "click \"< \"\n"
           "text 301 2:00\n"
           "click \"< \"\n"
           "text 301 1:00\n"
           "click \">\"\n"
           "text 302 Wasteland\n"
           "text 774 \"The other player is ready\"\n"
           "click \"Play! \"\n"
           "match\n";
}

// A joins: waits for the invitation, accepts, agrees once the terms have arrived.
std::string guestUntilPlay() {
    return toLobby("Alpha") +
           "sees Bravo\n"
           "screen KVRInvited\n"
           "text 776 Bravo\n"
           "click Accept\n"
           "screen KVRNetSetup\n"
           "text 300 Competitive\n"
           "text 301 1:00\n"
           "text 302 Wasteland\n"
           "click \"Ready! \"\n"
           "match\n";
}

struct Player {
    std::string name;
    testing_support::TempDir dir;
    pid_t pid = 0;
    int status = -1;
    bool ended = false;
    std::string trace() const { return testing_support::readFileBytes(dir.file("trace.txt")); }
    std::string tmp() const { return dir.file("tmp"); }
};

// Lines of the trace without their time stamps.
std::vector<std::string> events(const std::string& trace) {
    std::vector<std::string> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return out;
}

bool hasEvent(const Player& p, const std::string& prefix) {
    for (const std::string& e : events(p.trace()))
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string eventStarting(const Player& p, const std::string& prefix) {
    for (const std::string& e : events(p.trace()))
        if (e.rfind(prefix, 0) == 0) return e;
    return {};
}

// One value of a "key=value" event.
std::string field(const std::string& event, const std::string& key) {
    const size_t at = event.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 2;
    return event.substr(start, event.find(' ', start) - start);
}

// Which synchronised sprites one side had when, from its "synced +ID,..." and "synced -ID,..."
// lines, on the clock both players' traces share.
class Synchronised {
public:
    explicit Synchronised(const std::string& trace) {
        std::istringstream in(trace);
        for (std::string line; std::getline(in, line);) {
            unsigned long at = 0;
            char sign = 0, ids[1024] = {};
            if (std::sscanf(line.c_str(), "%lu synced %c%1023s", &at, &sign, ids) != 3 || (sign != '+' && sign != '-'))
                continue;
            std::istringstream list(ids);
            for (std::string id; std::getline(list, id, ',');)
                changes_[static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10))].push_back(
                    {static_cast<int64_t>(at), sign == '+'});
        }
    }
    bool has(uint32_t id, int64_t at) const {  // none before its first "+"
        bool present = false;
        if (const auto it = changes_.find(id); it != changes_.end())
            for (const auto& [when, came] : it->second)
                if (when <= at) present = came;
        return present;
    }
    std::vector<int64_t> changesOf(uint32_t id) const {
        std::vector<int64_t> times;
        if (const auto it = changes_.find(id); it != changes_.end())
            for (const auto& change : it->second) times.push_back(change.first);
        return times;
    }

private:
    std::map<uint32_t, std::vector<std::pair<int64_t, bool>>> changes_;
};

// Whether the sides were apart on a sprite only for a moment around the agreed time `at`: they
// agreed on having it (or not) at some step in [from, at) and again in (at, to], the time since
// the round before and until the next round (or the end of play). A sprite born, or gone, on one
// side before its dump and on the other after it passes, however slowly the machine runs; one
// whose creation or removal never reached the other side keeps them apart.
bool apartOnlyForAMoment(const Synchronised& a, const Synchronised& b, uint32_t id, int64_t at, int64_t from, int64_t to) {
    std::vector<int64_t> moments = {from, to};
    for (const Synchronised* side : {&a, &b})
        for (const int64_t t : side->changesOf(id)) moments.push_back(t);
    bool before = false, after = false;
    for (const int64_t t : moments) {
        if (a.has(id, t) != b.has(id, t)) continue;
        before = before || (t >= from && t < at);
        after = after || (t > at && t <= to);
    }
    return before && after;
}

std::vector<std::string> disconnectLogs(const Player& p) {
    std::vector<std::string> logs;
    if (!fs::is_directory(p.tmp())) return logs;
    for (const auto& entry : fs::directory_iterator(p.tmp())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zarnok_", 0) == 0 && entry.path().extension() == ".log") logs.push_back(entry.path().string());
    }
    return logs;
}

class Match : public testing::Test {
protected:
    void SetUp() override {
        isolated_ = netfake::NetTestGuard_Isolate();  // before any socket: the players inherit it
        std::printf("%s\n", isolated_ ? "in a network namespace with only loopback"
                                       : "no network namespace here: on the machine's loopback");
        tracker_ = std::make_unique<netfake::TestTracker>();
        ASSERT_TRUE(tracker_->ok());
        netfake::NetTestTargets targets{tracker_->udpText(), "none", "", &names_};
        NET_TEST_GUARD(targets);
    }

    void TearDown() override {
        for (Player* p : {&a_, &b_})
            if (p->pid > 0 && !p->ended) {
                kill(p->pid, SIGKILL);
                waitpid(p->pid, &p->status, 0);
            }
        if (HasFailure()) keepRecord();
    }

    void start(Player& p, const std::string& name, const std::string& script) {
        p.name = name;
        fs::create_directories(p.tmp());
        testing_support::writeFileBytes(p.dir.file("script.txt"), script);
        std::string table;
        for (const auto& [host, address] : names_) table += host + " " + address + "\n";
        testing_support::writeFileBytes(p.dir.file("names.txt"), table);

        const char* asan = std::getenv("ASAN_OPTIONS");
        // The GL driver's caches go unnamed when the window closes; leaks are checked in process.
        std::vector<std::string> variables = {
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
            "ZARNOK_RESOURCES=" + std::string(ZARNOK_RESOURCE_SET),
            "XDG_CONFIG_HOME=" + p.dir.file("config"),
            "XDG_DATA_HOME=" + p.dir.file("data"),
            "TMPDIR=" + p.tmp(),
            "HOME=" + p.dir.file("home"),
            "SDL_VIDEODRIVER=offscreen",
            "SDL_AUDIODRIVER=dummy"};
        auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
        std::vector<std::string> env = variables;
        for (char** e = environ; *e; ++e) {
            bool replaced = false;
            for (const std::string& v : variables) replaced = replaced || named(v) == named(*e);
            if (!replaced) env.push_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);

        std::vector<std::string> args = {E2E_PLAYER,
                                         "--tracker", tracker_->udpText(),
                                         "--gateway", "none",
                                         "--ssdp", "",
                                         "--names", p.dir.file("names.txt"),
                                         "--peer-port", "0",
                                         "--wait-limit", std::getenv("E2E_WAIT_LIMIT") ? std::getenv("E2E_WAIT_LIMIT") : "90",
                                         "--script", p.dir.file("script.txt"),
                                         "--trace", p.dir.file("trace.txt"),
                                         "--screenshot", p.dir.file("screen.png")};
        args.insert(args.end(), playerOptions_.begin(), playerOptions_.end());
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errors = p.dir.file("errors.txt");
        posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_EQ(posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Serves the tracker and watches the players until `done` holds, both players have ended,
    // or the overall limit passes; true when `done` held.
    bool runUntil(const std::function<bool()>& done) {
        while (Clock::now() < deadline_) {
            tracker_->Poll(20);
            for (Player* p : {&a_, &b_}) {
                if (p->pid <= 0 || p->ended) continue;
                int status = 0;
                if (waitpid(p->pid, &status, WNOHANG) == p->pid) {
                    p->ended = true;
                    p->status = status;
                }
            }
            if (done && done()) return true;
            if ((a_.pid <= 0 || a_.ended) && (b_.pid <= 0 || b_.ended)) return done ? done() : true;
        }
        return false;
    }

    bool bothEnded() const { return a_.ended && b_.ended; }

    static bool exitedCleanly(const Player& p) { return p.ended && WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0; }

    // Everything that reached the tracker came from loopback.
    void expectOnlyLoopback() {
        ASSERT_FALSE(tracker_->arrivals().empty());
        for (const netfake::Arrival& a : tracker_->arrivals())
            EXPECT_EQ(a.from.host >> 24, 127u) << "from " << a.from.Text() << ": " << a.text;
    }

    void keepRecord() {
        const char* out = std::getenv("ZARNOK_TEST_OUTPUT");
        if (!out) return;
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const fs::path folder = fs::path(out) / "e2e" / (std::string(info->test_suite_name()) + "." + info->name());
        fs::create_directories(folder);
        for (Player* p : {&a_, &b_}) {
            for (const auto& entry : fs::directory_iterator(p->dir.path())) {
                const std::string file = entry.path().filename().string();
                if (entry.path().extension() == ".png" || entry.path().extension() == ".txt")
                    fs::copy_file(entry.path(), folder / (p->name + "-" + file), fs::copy_options::overwrite_existing);
            }
            for (const std::string& log : disconnectLogs(*p))
                fs::copy_file(log, folder / (p->name + "-" + fs::path(log).filename().string()),
                              fs::copy_options::overwrite_existing);
        }
        std::ostringstream record;
        for (const netfake::Arrival& a : tracker_->arrivals())
            record << a.time << (a.tcp ? " tcp " : " udp ") << a.from.Text() << " " << a.text << "\n";
        record << "---- sent\n";
        for (const std::string& s : tracker_->sent()) record << s << "\n";
        testing_support::writeFileBytes((folder / "tracker.txt").string(), record.str());
        std::printf("kept the players' traces, logs and screenshots and the tracker's record in %s%s\n",
                    folder.string().c_str(), isolated_ ? "" : " (run without a network namespace)");
    }

    // Both players still run the match: no screen left play, no disconnect, no log.
    void expectBothStillPlaying() {
        for (const Player* p : {&a_, &b_}) {
            EXPECT_FALSE(p->ended) << p->name << "\n" << p->trace();
            const std::vector<std::string> seen = events(p->trace());
            size_t matchAt = 0;
            for (size_t i = 0; i < seen.size(); ++i)
                if (seen[i].rfind("match", 0) == 0) matchAt = i;
            for (size_t i = matchAt; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].rfind("screen", 0), std::string::npos) << p->name << " left play: " << seen[i];
                EXPECT_EQ(seen[i].rfind("disconnect", 0), std::string::npos) << p->name << ": " << seen[i];
            }
            EXPECT_TRUE(disconnectLogs(*p).empty()) << p->name;
        }
    }

    void expectDumpRoundsAgree(int expectedRounds) {
        // The dump rounds paired every synchronised sprite, with the same types and seeds on both
        // sides. Each side takes its dump on its first frame at the agreed time, so a quickly turning
        // or moving sprite can be a frame apart; the state lies within the tolerance in one round
        // at least (each difference is written out by the game). A sprite out of A's view is one
        // A reports nothing of, so B does not follow it until A sees it again: its state may
        // differ, and such a difference leaves a round clean. Around the dump frames a sprite can
        // come or go on one side first (an enemy shot the host made before A has it, one that hits
        // something a frame apart, a kill A carries out on the host's request before B hears back):
        // it is in one dump only, and the sides agree on it again before the next round.
        std::vector<std::set<uint32_t>> hiddenOnA;
        for (const std::string& answer : events(a_.trace())) {
            if (answer.rfind("answered dump ", 0) != 0) continue;
            std::set<uint32_t> ids;
            std::istringstream list(field(answer, "hidden"));
            for (std::string id; std::getline(list, id, ',');)
                if (id != "-") ids.insert(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10)));
            hiddenOnA.push_back(ids);
        }
        // The differing sprites of each round that found any, in the order of the rounds.
        std::vector<std::vector<uint32_t>> differingIn;
        std::istringstream errors(testing_support::readFileBytes(b_.dir.file("errors.txt")));
        for (std::string line; std::getline(errors, line);) {
            if (line.find("sprite lists differ") != std::string::npos) differingIn.emplace_back();
            unsigned id = 0, seedHere = 0, seedThere = 0;
            int typeHere = 0, typeThere = 0;
            if (std::sscanf(line.c_str(), "  id %u: type %d/%d seed %u/%u", &id, &typeHere, &typeThere, &seedHere,
                            &seedThere) != 5)
                continue;
            EXPECT_EQ(typeHere, typeThere) << line;
            EXPECT_EQ(seedHere, seedThere) << line;
            if (!differingIn.empty()) differingIn.back().push_back(id);
            std::printf("a difference within a dump round: %s\n", line.c_str());
        }
        const Synchronised onA(a_.trace()), onB(b_.trace());
        std::vector<int64_t> roundTimes;
        for (const std::string& dump : events(b_.trace()))
            if (dump.rfind("dump ", 0) == 0) roundTimes.push_back(std::strtoll(field(dump, "at").c_str(), nullptr, 10));
        int clean = 0, rounds = 0;
        size_t differed = 0;
        for (const std::string& dump : events(b_.trace())) {
            if (dump.rfind("dump ", 0) != 0) continue;
            const size_t round = static_cast<size_t>(rounds++);
            // The first round finds the level's sprites; by a later one both sides may have
            // destroyed every synchronised sprite, and then the round pairs nothing.
            if (round == 0) { EXPECT_GT(std::atoi(field(dump, "paired").c_str()), 0) << dump; }
            const int64_t at = roundTimes[round];
            const int64_t from = round > 0 ? roundTimes[round - 1] : INT64_MIN;
            const int64_t to = round + 1 < roundTimes.size() ? roundTimes[round + 1] : INT64_MAX;
            for (const char* key : {"onlyLocalIds", "onlyRemoteIds"}) {
                std::istringstream list(field(dump, key));
                for (std::string id; std::getline(list, id, ',');) {
                    if (id == "-") continue;
                    const auto sprite = static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10));
                    EXPECT_TRUE(apartOnlyForAMoment(onA, onB, sprite, at, from, to))
                        << "sprite " << id << " in one dump only, and not for a moment: " << dump << "\n"
                        << a_.trace() << b_.trace();
                }
            }
            const bool reported = field(dump, "differing") != "0" || field(dump, "onlyLocal") != "0" ||
                                  field(dump, "onlyRemote") != "0";  // the game wrote the round out
            bool onlyUnseen = true;
            if (reported && differed < differingIn.size()) {
                for (const uint32_t id : differingIn[differed])
                    onlyUnseen = onlyUnseen && round < hiddenOnA.size() && hiddenOnA[round].count(id) != 0;
                ++differed;
            }
            clean += field(dump, "differing") == "0" || onlyUnseen;
        }
        EXPECT_EQ(rounds, expectedRounds) << b_.trace();
        EXPECT_EQ(hiddenOnA.size(), size_t(expectedRounds)) << a_.trace();
        EXPECT_GE(clean, 1) << testing_support::readFileBytes(b_.dir.file("errors.txt")) << a_.trace();
    }

    const std::map<std::string, std::string> names_{{"tracker.test", "127.0.0.1"}};
    std::unique_ptr<netfake::TestTracker> tracker_;
    bool isolated_ = false;
    std::vector<std::string> playerOptions_;  // more options for both players
    Player a_, b_;
    Clock::time_point deadline_ = Clock::now() + kOverallLimit;
};

// The whole way: the lobby, the invitation, the set-up, a one-minute match with a dump round,
// the aftermath, and A going back to the lobby while B, left behind, is told so.
TEST_F(Match, TwoGamesMeetPlayAMatchAndPart) {
    start(b_, "Bravo",
          hostUntilPlay() +
              "play 15 7\n"
              "dump\n"
              "play 8 9\n"
              "dump\n"
              "play 90 8\n"
              "screen KVRAftermathComp\n"
              "disconnect\n"
              "sleep 1\n"
              "quit\n");
    start(a_, "Alpha",
          guestUntilPlay() +
              "play 90 11\n"
              "screen KVRAftermathComp\n"
              "sleep 2\n"
              "click \"Lobby \"\n"
              "screen KVRNetLobby_List\n"
              "sleep 1\n"
              "quit\n");
    ASSERT_TRUE(runUntil([&] { return bothEnded(); })) << "the players did not end within the limit";
    EXPECT_TRUE(exitedCleanly(a_)) << a_.trace();
    EXPECT_TRUE(exitedCleanly(b_)) << b_.trace();

    // They found each other through the tracker: both listed, each saw the other, the
    // invitation relayed with its sender.
    std::set<std::string> listed;
    for (const netfake::Arrival& a : tracker_->ArrivalsOf("INSERT")) listed.insert(netfake::Get(a.message, "$NAME"));
    EXPECT_TRUE(listed.count("Alpha") && listed.count("Bravo"));
    EXPECT_TRUE(hasEvent(a_, "sees Bravo"));
    EXPECT_TRUE(hasEvent(b_, "sees Alpha"));
    bool relayed = false;
    for (const std::string& s : tracker_->sent())
        relayed = relayed || (s.find("$INVITE") != std::string::npos && s.find("$SENDER") != std::string::npos);
    EXPECT_TRUE(relayed) << "no invitation relayed with \"$SENDER\"";

    // Both started the same match.
    const std::string matchA = eventStarting(a_, "match"), matchB = eventStarting(b_, "match");
    ASSERT_FALSE(matchA.empty()) << a_.trace();
    ASSERT_FALSE(matchB.empty()) << b_.trace();
    EXPECT_EQ(field(matchB, "host"), "1");
    EXPECT_EQ(field(matchA, "host"), "0");
    for (const char* key : {"vs", "level", "seed"}) EXPECT_EQ(field(matchA, key), field(matchB, key)) << key;
    EXPECT_EQ(field(matchA, "vs"), "1");
    EXPECT_NE(field(matchA, "level").find("Wasteland"), std::string::npos) << matchA;
    for (const std::string& m : {matchA, matchB}) {  // one minute, a moment into it
        const int seconds = std::atoi(field(m, "seconds").c_str());
        EXPECT_TRUE(seconds > 50 && seconds <= 60) << m;
    }

    expectDumpRoundsAgree(2);

    // The aftermath on both; A back in the lobby; B told that player 2 left, with no log.
    EXPECT_TRUE(hasEvent(a_, "screen KVRAftermathComp"));
    EXPECT_TRUE(hasEvent(b_, "screen KVRAftermathComp"));
    EXPECT_TRUE(hasEvent(a_, "screen KVRNetLobby_List")) << a_.trace();
    EXPECT_EQ(eventStarting(b_, "disconnect"), "disconnect Player 2 left the game") << b_.trace();
    EXPECT_TRUE(disconnectLogs(b_).empty());
    expectOnlyLoopback();
}

// The tracker going silent mid-match does not stop it; A killed then leaves B, within seconds,
// on the disconnect screen with a reason of the link and its log.
TEST_F(Match, SilentTrackerThenAPlayerKilledMidMatch) {
    start(b_, "Bravo", hostUntilPlay() + "play 120 3\n" + "disconnect\n" + "sleep 1\n" + "quit\n");
    start(a_, "Alpha", guestUntilPlay() + "play 120 5\n" + "sleep 60\n");
    ASSERT_TRUE(runUntil([&] { return hasEvent(a_, "match") && hasEvent(b_, "match"); }))
        << a_.trace() << "\n" << b_.trace();

    // Some play, then the tracker answers nothing while the match goes on.
    auto playFor = [&](std::chrono::seconds d) {
        const auto until = Clock::now() + d;
        return runUntil([&] { return Clock::now() >= until; });
    };
    ASSERT_TRUE(playFor(std::chrono::seconds(5)));
    tracker_->script().silent = true;
    ASSERT_TRUE(playFor(std::chrono::seconds(10)));
    for (const Player* p : {&a_, &b_}) {
        EXPECT_FALSE(p->ended) << p->name;
        const std::vector<std::string> seen = events(p->trace());
        size_t matchAt = 0;
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i].rfind("match", 0) == 0) matchAt = i;
        for (size_t i = matchAt; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].rfind("screen", 0), std::string::npos) << p->name << " left play: " << seen[i];
    }

    // A goes; B's link to it fails.
    kill(a_.pid, SIGKILL);
    waitpid(a_.pid, &a_.status, 0);
    a_.ended = true;
    const auto killed = Clock::now();
    ASSERT_TRUE(runUntil([&] { return hasEvent(b_, "disconnect"); })) << b_.trace();
    const double after = std::chrono::duration<double>(Clock::now() - killed).count();
    RecordProperty("seconds_to_disconnect", std::to_string(after));
    std::printf("B showed the disconnect %.1f s after A was killed\n", after);
    // The link fails as a failure of the network, or, where a starved machine let the dead
    // peer's silence run out first, as a time-out: both are the link's reasons, with its log.
    const std::string reason = eventStarting(b_, "disconnect").substr(std::string("disconnect ").size());
    EXPECT_TRUE(reason == "Network failure" || reason == "Connection timed out") << b_.trace();
    ASSERT_TRUE(runUntil([&] { return b_.ended; }));
    EXPECT_TRUE(exitedCleanly(b_)) << b_.trace();
    const std::vector<std::string> logs = disconnectLogs(b_);
    ASSERT_EQ(logs.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(logs[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testing_support::readFileBytes(logs[0]).rfind("Zarnok Disconnect Log: " + reason + "\n\n", 0), 0u);
    expectOnlyLoopback();
}

// A stranger who knows the players' ports (the tracker publishes them) floods both with
// well-formed session datagrams for ten seconds; the match goes on regardless.
TEST_F(Match, AStrangersFloodDoesNotEndTheMatch) {
    start(b_, "Bravo", hostUntilPlay() + "play 120 3\n" + "sleep 60\n");
    start(a_, "Alpha", guestUntilPlay() + "play 120 5\n" + "sleep 60\n");
    ASSERT_TRUE(runUntil([&] { return hasEvent(a_, "match") && hasEvent(b_, "match"); }))
        << a_.trace() << "\n" << b_.trace();

    // Every loopback port the players spoke to the tracker from.
    std::set<uint16_t> seen;
    for (const netfake::Arrival& a : tracker_->arrivals())
        if (!a.tcp && (a.from.host >> 24) == 127u) seen.insert(a.from.port);
    ASSERT_FALSE(seen.empty());
    const std::vector<uint16_t> ports(seen.begin(), seen.end());
    StrangerFlood stranger;
    ASSERT_TRUE(stranger.ok());
    uint32_t sent = 0;
    const auto until = Clock::now() + std::chrono::seconds(10);
    ASSERT_TRUE(runUntil([&] {
        sent += stranger.send(ports, 5);  // about 250 a second to each port
        return Clock::now() >= until;
    }));
    std::printf("the stranger sent %u datagrams to %zu ports\n", sent, ports.size());
    EXPECT_GT(sent, 1000u);
    expectBothStillPlaying();
    expectOnlyLoopback();
}

// Someone who can forge UDP source addresses (anyone on the path, and off it wherever forged
// sources are not filtered out) sends each player datagrams with the other player's own address
// and port: exact copies of their captured traffic, the same with the contents changed, made-up
// session datagrams of every kind and random bytes, thousands in ten seconds, while the host runs
// dump rounds. The match goes on and the dumps agree. With E2E_SEAL_CHECK=off both games take
// every well-formed datagram as sealed, and the same forger ends the match: what the seals keep
// out.
TEST_F(Match, AForgerWithTheMembersOwnAddressesDoesNotEndTheMatch) {
    const char* check = std::getenv("E2E_SEAL_CHECK");
    const bool sealed = !(check && std::string(check) == "off");
    MemberForger forger;
    if (!forger.ok()) GTEST_SKIP() << forger.problem();
    if (!sealed) playerOptions_ = {"--seal-check", "off"};
    start(b_, "Bravo", hostUntilPlay() + "play 8 7\n" + "dump\n" + "play 6 9\n" + "dump\n" + "play 90 8\n" + "sleep 60\n");
    start(a_, "Alpha", guestUntilPlay() + "play 120 11\n" + "sleep 60\n");
    ASSERT_TRUE(runUntil([&] {
        forger.capture();
        return hasEvent(a_, "match") && hasEvent(b_, "match") && forger.membersKnown();
    })) << a_.trace() << "\n" << b_.trace();

    uint32_t sent = 0;
    const auto until = Clock::now() + std::chrono::seconds(10);
    runUntil([&] {
        forger.capture();
        sent += forger.send(4);  // about 200 a second to each player
        return Clock::now() >= until;
    });
    std::printf("the forger captured %u session datagrams and sent %u: %u copies, %u changed, %u made up, %u random\n",
                forger.captured(), sent, forger.copies, forger.changed, forger.madeUp, forger.random);
    EXPECT_GT(sent, 2000u);
    if (!sealed) {
        const bool ended = runUntil([&] { return hasEvent(a_, "disconnect") || hasEvent(b_, "disconnect") ||
                                                 eventStarting(b_, "screen KVRDisconnect") != "" ||
                                                 eventStarting(a_, "screen KVRDisconnect") != ""; });
        std::printf("without the seal check: %s\n", ended ? "the match ended" : "the match went on");
        for (const Player* p : {&a_, &b_})
            for (const std::string& log : disconnectLogs(*p)) {
                const std::string text = testing_support::readFileBytes(log);
                std::printf("%s: %s\n", p->name.c_str(), text.substr(0, text.find('\n')).c_str());
            }
        EXPECT_TRUE(ended) << a_.trace() << b_.trace();
        return;
    }
    expectBothStillPlaying();
    // Both dump rounds, with the forger's datagrams still arriving during the second, as each
    // side traced them (A once its answer has left).
    const auto count = [&](const Player& p, const std::string& prefix) {
        int n = 0;
        for (const std::string& e : events(p.trace())) n += e.rfind(prefix, 0) == 0;
        return n;
    };
    ASSERT_TRUE(runUntil([&] {
        forger.capture();
        forger.send(1);
        return count(b_, "dump ") >= 2 && count(a_, "answered dump ") >= 2;
    })) << b_.trace() << a_.trace();
    expectDumpRoundsAgree(2);
    expectOnlyLoopback();
}

}  // namespace
