#include "lib/core/lib_runtime.h"

#include "lib/core/lib_encoding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_locks.h"
#include "lib/core/lib_runtime_internal.h"

namespace {

constexpr int kMaxProcs = 50;
constexpr uint32_t kIdleQuietTicks = 6;  // the idle timer skips a pass when one ran this recently
constexpr double kIdleTimerSeconds = 0.1;

template <class Proc>
struct ProcList {
    Proc procs[kMaxProcs] = {};
    uint8_t running[kMaxProcs] = {};
    int count = 0;

    bool contains(Proc proc) const { return std::find(procs, procs + count, proc) != procs + count; }
    bool accepts(Proc proc) const { return proc && count < kMaxProcs && !contains(proc); }
};

bool gInitialized = false;
bool gShutdownRunning = false;
bool gAtexitRegistered = false;
bool gHandlersInstalled = false;

ProcList<IdleProc> gIdle;
ProcList<ExitProc> gExit;
uint32_t gLastIdlePass = 0;
bool gTimerDriven = false;

LibEventLoop* gLoop = nullptr;
bool gIdleTimerWanted = false;  // installed by the hooks, removed by a reset
uint64_t gIdleTimerId = 0;      // the timer on gLoop, 0 when none

// Read by the signal handler, hence lock-free atomics and sig_atomic_t only.
std::atomic<bool> gLoopPresent{false};
enum : int { kNoInterrupt = 0, kInterruptPending = 1, kInterruptDelivered = 2 };
volatile std::sig_atomic_t gInterrupt = kNoInterrupt;
volatile std::sig_atomic_t gQuitSignalled = 0;  // a quit signal came: the process is on its way out
static_assert(std::atomic<bool>::is_always_lock_free);

// Signals the handler takes: every signal except SIGTRAP, SIGKILL and SIGSTOP.
constexpr int kHandledSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGABRT,   SIGFPE,  SIGBUS,
                                   SIGSEGV, SIGSYS,  SIGPIPE, SIGALRM, SIGTERM,   SIGURG,  SIGTSTP,
                                   SIGCONT, SIGCHLD, SIGTTIN, SIGTTOU, SIGIO,     SIGXCPU, SIGXFSZ,
                                   SIGVTALRM, SIGPROF, SIGWINCH, SIGUSR1, SIGUSR2};

// A fault resumed by returning from its handler would fault again forever.
bool isFault(int sig) {
    return sig == SIGILL || sig == SIGABRT || sig == SIGBUS || sig == SIGSEGV || sig == SIGFPE || sig == SIGSYS;
}

// The end of the session or of the terminal, a kill and an interrupt all ask for a normal quit,
// so that what the program saves at its end is saved.
bool asksToQuit(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

}  // namespace

// Present only when a sanitizer's runtime or libFuzzer is linked in.
extern "C" __attribute__((weak)) void __sanitizer_print_stack_trace();
extern "C" __attribute__((weak)) int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Under a fuzzer every handler it installed stays; under a sanitizer its fault handlers stay, so
// that a crash still shows its stack (and a fuzzer keeps the input).
bool toolKeepsSignal(int sig) {
    const bool fuzzer = LLVMFuzzerTestOneInput != nullptr;
    const bool sanitizer = __sanitizer_print_stack_trace != nullptr;
    if (!fuzzer && !(sanitizer && isFault(sig))) return false;
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) return false;
    const bool custom = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                                         : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    return custom;
}

// Ends the process at once by the signal's default action: no exit procedures, no atexit.
[[noreturn]] void endByDefaultAction(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, sig);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    raise(sig);
    _exit(255);
}

// Only async-signal-safe work here. An interrupt, a termination or a hang-up is handed to the
// main loop as a quit request (by the next idle timer firing, idle pass or pump); without a main
// loop it ends the process as it would without the library. Every later quit signal asks again
// and never cuts the first one's quit short (closing a terminal sends two hang-ups, a logout a
// termination and a hang-up), even once the main loop has gone. Faults end the process at once;
// every other signal (job control among them) is swallowed.
extern "C" void onLibSignal(int sig) {
    const int savedErrno = errno;
    if (isFault(sig)) endByDefaultAction(sig);
    if (asksToQuit(sig)) {
        if (!gLoopPresent.load() && !gQuitSignalled) endByDefaultAction(sig);
        gQuitSignalled = 1;
        gInterrupt = kInterruptPending;
    }
    errno = savedErrno;
}

void deliverInterrupt() {
    if (gInterrupt != kInterruptPending || !gLoop) return;
    gInterrupt = kInterruptDelivered;
    gLoop->requestQuit();
}

}  // namespace

void Lib_DeliverQuitSignal() { deliverInterrupt(); }

namespace {

void idleTimerFired() {
    deliverInterrupt();
    if (Lib_GetTicks() - gLastIdlePass < kIdleQuietTicks) return;
    gTimerDriven = true;
    Lib_Idle();
    gTimerDriven = false;
}

bool installIdleTimer() {
    if (!gLoop || gIdleTimerId != 0) return true;
    gIdleTimerId = gLoop->addRepeatingTimer(kIdleTimerSeconds, idleTimerFired);
    return gIdleTimerId != 0;
}

void removeIdleTimer() {
    if (gLoop && gIdleTimerId != 0) gLoop->removeTimer(gIdleTimerId);
    gIdleTimerId = 0;
}

int installSignalHandlers() {
    int failure = 0;
    for (const int sig : kHandledSignals) {
        if (toolKeepsSignal(sig)) continue;
        struct sigaction action {};
        action.sa_handler = onLibSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (sigaction(sig, &action, nullptr) != 0) failure = errno;
    }
    return failure;
}

void sleepMilliseconds(uint64_t ms) {
    LibClockSource& clock = Lib_GetClockSource();
    clock.sleepUntil(clock.uptimeNanoseconds() + ms * 1'000'000ull);
}

}  // namespace

LibErr Lib_Init() {
    if (gInitialized) return kLibErrNone;
    // The system is always recent enough: no version to check, and no Thread Manager.
    if (!lib_internal::createGlobalLock()) return kLibErrNoMemory;
    lib_internal::setDeferredStorage(true);
    gInitialized = true;
    const uint64_t now = Lib_GetMilliseconds();
    lib_internal::setElapsedStart(now >= 1000 ? now - 1000 : 0);

    // The hooks are installed before the text tables, so that shutdown runs at exit and frees them.
    if (const LibErr err = Lib_InstallSystemHooks(); err != kLibErrNone) {
        Lib_Terminate();
        return err;
    }
    if (const LibErr err = Text_InitTables(); err != kLibErrNone) {
        Lib_Terminate();
        return err;
    }
    Lib_AddExitProc(Text_FreeTables);
    return kLibErrNone;
}

void Lib_Terminate() {
    if (!gInitialized) return;
    Lib_Shutdown();
    gInitialized = false;
}

void Lib_Shutdown() {
    if (gShutdownRunning || !gAtexitRegistered) return;
    gShutdownRunning = true;
    // A shutdown started inside a timer callback releases the global lock first.
    while (Lib_IsDeferred()) Lib_LeaveDeferred(true);
    while (gExit.count > 0) {
        --gExit.count;
        if (const ExitProc proc = gExit.procs[gExit.count]) proc();
    }
    lib_internal::setDeferredStorage(false);
    lib_internal::retireGlobalLock();
    Lib_ResetSystemHooks();
    gShutdownRunning = false;
}

bool Lib_IsInitialized() { return gInitialized; }

bool Lib_IsMacOSX() { return true; }

void Lib_AddIdleProc(IdleProc proc) {
    if (!gIdle.accepts(proc)) return;
    gIdle.procs[gIdle.count] = proc;
    gIdle.running[gIdle.count] = 0;
    ++gIdle.count;
}

uint32_t Lib_Idle() {
    // The count is read each turn: a procedure registered during the pass runs in it.
    for (int i = 0; i < gIdle.count; ++i) {
        if (gIdle.running[i]) continue;  // it is pumping idle from inside itself
        gIdle.running[i] = 1;
        gIdle.procs[i]();
        gIdle.running[i] = 0;
    }
    if (gTimerDriven) std::this_thread::yield();
    deliverInterrupt();
    gLastIdlePass = Lib_GetTicks();
    return gLastIdlePass;
}

void Lib_AddExitProc(ExitProc proc) {
    if (!gExit.accepts(proc)) return;
    if (Lib_InstallSystemHooks() != kLibErrNone) return;
    gExit.procs[gExit.count++] = proc;
}

LibErr Lib_InstallSystemHooks() {
    if (!gAtexitRegistered) {
        if (std::atexit(Lib_Shutdown) != 0) return kLibErrNoMemory;
        gAtexitRegistered = true;
    }
    if (!gHandlersInstalled) {
        if (const int failure = installSignalHandlers(); failure != 0) return failure;
        gHandlersInstalled = true;
    }
    gIdleTimerWanted = true;
    return installIdleTimer() ? kLibErrNone : kLibErrGeneral;
}

void Lib_ResetSystemHooks() {
    removeIdleTimer();
    gIdleTimerWanted = false;
    gAtexitRegistered = false;
}

void Lib_SetEventLoop(LibEventLoop* loop) {
    if (loop == gLoop) return;
    removeIdleTimer();
    gLoop = loop;
    gLoopPresent.store(loop != nullptr);
    if (gIdleTimerWanted) installIdleTimer();
}

void Lib_WaitBriefly() {
    sleepMilliseconds(1);
    Lib_Idle();
}

void Lib_Delay(uint32_t ms) {
    while (ms > 0) {
        const uint32_t slice = std::min<uint32_t>(ms, 50);
        LibClockSource& clock = Lib_GetClockSource();
        const uint64_t deadline = clock.uptimeNanoseconds() + uint64_t{slice} * 1'000'000ull;
        Lib_Idle();
        clock.sleepUntil(deadline);
        ms -= slice;
    }
}

void* Lib_GetFrameworkFunction(const char* library, const char* function) {
    // A bare name makes the loader search the system's library folders only.
    if (!library || !function || !*library || !*function || std::strchr(library, '/')) return nullptr;
    void* const handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    dlerror();
    void* const symbol = dlsym(handle, function);
    if (!symbol) {
        dlclose(handle);
        return nullptr;
    }
    return symbol;
}

void Lib_BeginToolboxAccess() {}

void Lib_EndToolboxAccess() {}
