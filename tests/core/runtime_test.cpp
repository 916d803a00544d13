// The library runtime: start and stop, the idle and exit procedure lists, the idle timer on the
// program's main loop, waits that pump idle, signals, and binding functions by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <array>
#include <utility>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_locks.h"
#include "lib/core/lib_runtime.h"
#include "lib/core/lib_runtime_internal.h"

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

constexpr uint64_t kSecond = 1'000'000'000ull;

// A main loop that fires its timers only when told to.
class FakeLoop : public LibEventLoop {
public:
    struct Timer {
        uint64_t id;
        double seconds;
        std::function<void()> fire;
    };
    uint64_t addRepeatingTimer(double seconds, std::function<void()> fire) override {
        timers.push_back({++lastId, seconds, std::move(fire)});
        return lastId;
    }
    void removeTimer(uint64_t id) override {
        std::erase_if(timers, [id](const Timer& t) { return t.id == id; });
    }
    void requestQuit() override { ++quitRequests; }
    void fireAll() {
        const std::vector<Timer> now = timers;
        for (const Timer& t : now) t.fire();
    }
    std::vector<Timer> timers;
    uint64_t lastId = 0;
    int quitRequests = 0;
};

// Distinct procedures for the list limits, each recording its number.
std::vector<int> gRuns;
template <int N>
void numbered() {
    gRuns.push_back(N);
}
template <int... N>
constexpr std::array<void (*)(), sizeof...(N)> makeNumbered(std::integer_sequence<int, N...>) {
    return {numbered<N>...};
}
const auto kProcs = makeNumbered(std::make_integer_sequence<int, 51>());

class RuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        gRuns.clear();
        Lib_SetClockSource(&clock_);
    }
    void TearDown() override {
        Lib_Terminate();
        Lib_SetEventLoop(nullptr);
        Lib_SetClockSource(nullptr);
    }
    LibManualClock clock_{3600 * kSecond};  // a whole number of ticks
    FakeLoop loop_;  // outlives the library's use of it: TearDown hands it back
};

TEST_F(RuntimeTest, InitRunsOnceUntilTerminated) {
    EXPECT_TRUE(Lib_IsMacOSX());
    EXPECT_FALSE(Lib_IsInitialized());
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    EXPECT_TRUE(Lib_IsInitialized());
    clock_.advanceMilliseconds(5000);
    EXPECT_EQ(Lib_Init(), kLibErrNone);
    EXPECT_EQ(Lib_GetElapsedSeconds(), 6u);  // the second call changed nothing
    Lib_Terminate();
    EXPECT_FALSE(Lib_IsInitialized());
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    EXPECT_EQ(Lib_GetElapsedSeconds(), 1u);  // a new start runs every step again
    EXPECT_EQ(Lib_LockGlobal(), 0);
    Lib_UnlockGlobal();
}

TEST_F(RuntimeTest, ExitProceduresRunNewestFirstAndOnlyOnce) {
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    Lib_AddExitProc(kProcs[1]);
    Lib_AddExitProc(kProcs[2]);
    Lib_AddExitProc(kProcs[1]);  // listed once
    Lib_AddExitProc(kProcs[3]);
    Lib_Terminate();
    EXPECT_EQ(gRuns, (std::vector<int>{3, 2, 1}));
    Lib_Shutdown();  // the atexit run after a termination finds nothing
    Lib_Terminate();
    EXPECT_EQ(gRuns.size(), 3u);
}

void registersAnother() {
    gRuns.push_back(100);
    Lib_AddExitProc(kProcs[7]);
}

TEST_F(RuntimeTest, ExitProcedureRegisteredDuringShutdownRunsNext) {
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    Lib_AddExitProc(kProcs[1]);
    Lib_AddExitProc(registersAnother);
    Lib_Terminate();
    EXPECT_EQ(gRuns, (std::vector<int>{100, 7, 1}));
}

TEST_F(RuntimeTest, ExitListHoldsFiftyProcedures) {
    // Without Lib_Init: registering installs the hooks, which is all Lib_Shutdown needs.
    for (const auto proc : kProcs) Lib_AddExitProc(proc);
    Lib_Shutdown();
    ASSERT_EQ(gRuns.size(), 50u);
    EXPECT_EQ(gRuns.front(), 49);
    EXPECT_EQ(gRuns.back(), 0);
}

TEST_F(RuntimeTest, IdleListHoldsFiftyProceduresEachOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process with an empty idle list
    EXPECT_EXIT(
        {
            for (const auto proc : kProcs) Lib_AddIdleProc(proc);
            Lib_AddIdleProc(kProcs[0]);
            Lib_Idle();
            std::fprintf(stderr, "ran %zu, first %d, last %d\n", gRuns.size(), gRuns.front(), gRuns.back());
            std::exit(0);
        },
        testing::ExitedWithCode(0), HasSubstr("ran 50, first 0, last 49"));
}

TEST_F(RuntimeTest, ShutdownInsideDeferredContextReleasesTheGlobalLockFirst) {
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    static bool sawDeferred;
    static int32_t sawDepth;
    sawDeferred = true;
    sawDepth = -1;
    Lib_AddExitProc([] {
        sawDeferred = Lib_IsDeferred();
        sawDepth = lib_internal::globalLockDepth();
    });
    Lib_EnterDeferred(true);
    Lib_EnterDeferred(true);
    Lib_Terminate();
    EXPECT_FALSE(sawDeferred);
    EXPECT_EQ(sawDepth, 0);
}

// ---- Idle passes

// Idle procedures stay listed for the life of the process: each keeps quiet outside its own test.
bool gReentryActive = false;
int gOuterRuns = 0;
int gOtherRuns = 0;
void pumpsFromInside() {
    if (!gReentryActive) return;
    ++gOuterRuns;
    Lib_Idle();
    Lib_Delay(10);
}
void countsRuns() {
    if (gReentryActive) ++gOtherRuns;
}

TEST_F(RuntimeTest, IdleProcedurePumpingIdleIsNotEnteredTwice) {
    Lib_AddIdleProc(pumpsFromInside);
    Lib_AddIdleProc(countsRuns);
    gReentryActive = true;
    gOuterRuns = gOtherRuns = 0;
    const uint32_t tick = Lib_Idle();
    gReentryActive = false;
    EXPECT_EQ(gOuterRuns, 1);
    EXPECT_EQ(gOtherRuns, 3);  // the inner pass, the delay's pass and the outer pass
    EXPECT_EQ(tick, Lib_GetTicks());
}

bool gCountingPasses = false;
int gPasses = 0;
void countsPasses() {
    if (gCountingPasses) ++gPasses;
}

TEST_F(RuntimeTest, WaitsPumpIdleBeforeEachSlice) {
    struct Case {
        uint32_t delayMs;  // UINT32_MAX: Lib_WaitBriefly
        int passes;
        uint64_t waitedMs;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {50, 1, 50}, {51, 2, 51}, {120, 3, 120}, {UINT32_MAX, 1, 1}};
    Lib_AddIdleProc(countsPasses);
    for (const Case& c : cases) {
        gCountingPasses = true;
        gPasses = 0;
        const uint64_t before = clock_.uptimeNanoseconds();
        if (c.delayMs == UINT32_MAX)
            Lib_WaitBriefly();
        else
            Lib_Delay(c.delayMs);
        gCountingPasses = false;
        EXPECT_EQ(gPasses, c.passes) << c.delayMs;
        EXPECT_EQ(clock_.uptimeNanoseconds() - before, c.waitedMs * 1'000'000ull) << c.delayMs;
    }
}

TEST_F(RuntimeTest, IdleTimerOnTheMainLoopRunsAPassUnlessOneRanRecently) {
    FakeLoop& loop = loop_;
    clock_.setUptime(7200 * kSecond);  // far from the idle passes of other tests
    Lib_SetEventLoop(&loop);
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    ASSERT_EQ(loop.timers.size(), 1u);
    EXPECT_DOUBLE_EQ(loop.timers[0].seconds, 0.1);
    Lib_AddIdleProc(countsPasses);
    gCountingPasses = true;
    gPasses = 0;

    loop.fireAll();
    EXPECT_EQ(gPasses, 1);
    clock_.advanceMilliseconds(99);  // 5 ticks
    loop.fireAll();
    EXPECT_EQ(gPasses, 1);
    clock_.advanceMilliseconds(1);  // 6 ticks
    loop.fireAll();
    EXPECT_EQ(gPasses, 2);
    clock_.advanceMilliseconds(100);
    Lib_Idle();  // a wait loop's pass keeps the timer quiet
    loop.fireAll();
    EXPECT_EQ(gPasses, 3);
    gCountingPasses = false;
}

TEST_F(RuntimeTest, IdleTimerFollowsTheHooksAndTheLoop) {
    FakeLoop& loop = loop_;
    ASSERT_EQ(Lib_Init(), kLibErrNone);  // no loop yet: the timer waits for one
    Lib_SetEventLoop(&loop);
    EXPECT_EQ(loop.timers.size(), 1u);
    Lib_ResetSystemHooks();
    EXPECT_TRUE(loop.timers.empty());
    ASSERT_EQ(Lib_InstallSystemHooks(), kLibErrNone);
    EXPECT_EQ(loop.timers.size(), 1u);
    EXPECT_EQ(Lib_InstallSystemHooks(), kLibErrNone);
    EXPECT_EQ(loop.timers.size(), 1u);  // each once

    FakeLoop next;
    Lib_SetEventLoop(&next);
    EXPECT_TRUE(loop.timers.empty());
    EXPECT_EQ(next.timers.size(), 1u);
    Lib_SetEventLoop(nullptr);
    EXPECT_TRUE(next.timers.empty());
    Lib_SetEventLoop(&loop);
    EXPECT_EQ(loop.timers.size(), 1u);
}

class RefusingLoop : public FakeLoop {
public:
    uint64_t addRepeatingTimer(double, std::function<void()>) override { return 0; }
};

TEST_F(RuntimeTest, IdleTimerThatCannotBeInstalledIsAGeneralFailure) {
    RefusingLoop loop;
    Lib_SetEventLoop(&loop);
    EXPECT_EQ(Lib_Init(), kLibErrGeneral);
    EXPECT_FALSE(Lib_IsInitialized());
    Lib_AddExitProc(kProcs[4]);  // dropped: its hooks failed
    Lib_SetEventLoop(nullptr);
    Lib_Shutdown();
    EXPECT_TRUE(gRuns.empty());
}

// ---- Signals

void reportExit() {
    static int runs = 0;
    std::fprintf(stderr, "exit procedures ran %d\n", ++runs);
}

// In a death test's child: the library started, with an exit procedure that reports itself.
void startReportingExit(LibEventLoop* loop) {
    Lib_SetEventLoop(loop);
    Lib_Init();
    Lib_AddExitProc(reportExit);
}

TEST_F(RuntimeTest, InterruptTerminationAndHangUpLeadToANormalExitThroughTheMainLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        EXPECT_EXIT(
            {
                startReportingExit(&loop_);
                raise(sig);
                std::fprintf(stderr, "still running, quit requests %d\n", loop_.quitRequests);
                loop_.fireAll();
                if (loop_.quitRequests == 1) std::exit(0);  // the program leaves its main loop
                std::_Exit(3);
            },
            testing::ExitedWithCode(0),
            AllOf(HasSubstr("still running, quit requests 0"), HasSubstr("exit procedures ran 1"),
                  Not(HasSubstr("ran 2"))));
    }
}

TEST_F(RuntimeTest, AQuitSignalWithoutAMainLoopEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            startReportingExit(nullptr);
            raise(SIGINT);
            std::_Exit(3);
        },
        testing::KilledBySignal(SIGINT), Not(HasSubstr("exit procedures ran")));
}

// Closing a terminal sends two hang-ups, a logout a termination and a hang-up: however many come,
// and whenever (waiting for the main loop, after it took the quit, once it has gone), they end
// the process as the first one does, through the main loop and the exit procedures.
TEST_F(RuntimeTest, LaterQuitSignalsNeverCutTheFirstOneShort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::array<int, 2> pairs[] = {{SIGTERM, SIGHUP}, {SIGHUP, SIGHUP}, {SIGINT, SIGTERM}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
        EXPECT_EXIT(
            {
                startReportingExit(&loop_);
                raise(first);
                raise(second);  // the first still waits for the main loop
                Lib_DeliverQuitSignal();  // a blocking sequence's pump hands it over
                raise(second);  // after the main loop took the quit
                loop_.fireAll();
                std::fprintf(stderr, "quit requests %d\n", loop_.quitRequests);
                Lib_SetEventLoop(nullptr);  // the main loop is gone; the shutdown runs
                raise(second);
                std::exit(0);
            },
            testing::ExitedWithCode(0),
            AllOf(HasSubstr("quit requests 2"), HasSubstr("exit procedures ran 1"), Not(HasSubstr("ran 2"))));
    }
}

}  // namespace

// Present when a sanitizer's runtime is linked in, whose fault handlers the library leaves alone.
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();

namespace {

bool endedAbnormally(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

TEST_F(RuntimeTest, FaultSignalsEndTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE, SIGSYS}) {
        SCOPED_TRACE(strsignal(sig));
        // A sanitizer's own handler may report the fault and exit instead of dying by it.
        std::function<bool(int)> ended = testing::KilledBySignal(sig);
        if (__sanitizer_print_stack_trace) ended = endedAbnormally;
        EXPECT_EXIT(
            {
                startReportingExit(&loop_);
                raise(sig);
                std::_Exit(0);
            },
            ended, Not(HasSubstr("exit procedures ran")));
    }
}

extern "C" void toolFaultHandler(int) {
    static const char text[] = "the tool's handler\n";
    (void)!write(2, text, sizeof text - 1);
    _exit(7);
}

TEST_F(RuntimeTest, UnderASanitizerItsFaultHandlersStay) {
    if (!__sanitizer_print_stack_trace) GTEST_SKIP() << "no sanitizer in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct sigaction tool {};
            tool.sa_handler = toolFaultHandler;
            sigemptyset(&tool.sa_mask);
            sigaction(SIGBUS, &tool, nullptr);
            startReportingExit(&loop_);
            raise(SIGBUS);
            std::_Exit(3);
        },
        testing::ExitedWithCode(7), HasSubstr("the tool's handler"));
}

TEST_F(RuntimeTest, OtherSignalsAreSwallowed) {
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    // Job control among them: a stop from the terminal does not stop the game.
    for (const int sig : {SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
        errno = 1234;
        EXPECT_EQ(raise(sig), 0) << strsignal(sig);
        EXPECT_EQ(errno, 1234) << strsignal(sig);
    }
}

// ---- Binding functions by name

TEST(FrameworkFunctionTest, BindsFunctionsOfSystemLibrariesByName) {
    using Version = const char* (*)();
    const auto version = reinterpret_cast<Version>(Lib_GetFrameworkFunction("libz.so.1", "zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), zlibVersion());

    struct Case {
        const char* library;
        const char* function;
    };
    const Case failures[] = {
        {"libz.so.1", "noSuchFunction"},
        {"libno-such-library.so.1", "zlibVersion"},
        {"./libz.so.1", "zlibVersion"},  // a path, not a name
        {"/lib/x86_64-linux-gnu/libz.so.1", "zlibVersion"},
        {"", "zlibVersion"},
        {"libz.so.1", ""},
        {nullptr, "zlibVersion"},
        {"libz.so.1", nullptr},
    };
    for (const Case& c : failures)
        EXPECT_EQ(Lib_GetFrameworkFunction(c.library, c.function), nullptr)
            << (c.library ? c.library : "null") << " " << (c.function ? c.function : "null");
}

}  // namespace
