#pragma once
// The library's runtime: one-time start and stop for the whole process, the idle and exit
// procedure lists, the process hooks that make shutdown happen (atexit, signal handlers and a
// repeating 0.1 s idle timer on the program's main loop), waits that keep the idle pump running,
// and binding functions of system libraries by name.
//
// Initialisation, termination, registration and idle passes belong to the main thread.
#include <cstdint>
#include <functional>

#include "lib/core/lib_errors.h"

using IdleProc = void (*)();
using ExitProc = void (*)();

// The program's main loop, lent to the runtime. The runtime knows no main loop of its own: the
// program hands one over with Lib_SetEventLoop, and its timers and quit request drive the library.
class LibEventLoop {
public:
    virtual ~LibEventLoop() = default;
    // Starts a repeating timer, first firing `seconds` from now and then every `seconds`, calling
    // `fire` on the main thread. Returns its id, or 0 when it cannot be made.
    virtual uint64_t addRepeatingTimer(double seconds, std::function<void()> fire) = 0;
    virtual void removeTimer(uint64_t id) = 0;
    // An interrupt, termination or hang-up (SIGINT, SIGTERM, SIGHUP) asks for a normal exit:
    // leave the main loop as a quit command would.
    virtual void requestQuit() = 0;
};

LibErr Lib_Init();            // once; later calls return 0 at once
void Lib_Terminate();         // when initialised: Lib_Shutdown, then uninitialised
void Lib_Shutdown();          // runs the exit procedures newest first; also the atexit hook
bool Lib_IsInitialized();     // between a successful Lib_Init and Lib_Terminate
bool Lib_IsMacOSX();          // always true: the library takes its modern paths

void Lib_AddIdleProc(IdleProc proc);  // at most 50, each once, never removed
uint32_t Lib_Idle();                  // one idle pass; returns its tick count
void Lib_AddExitProc(ExitProc proc);  // at most 50, each once; installs the system hooks first

LibErr Lib_InstallSystemHooks();  // atexit, signal handlers and the idle timer, each once
void Lib_ResetSystemHooks();      // removes the idle timer and forgets the atexit registration

// Hands the program's main loop to the runtime (null: none). The idle timer moves to the new loop
// when the hooks want one. Call with null before the loop goes away.
void Lib_SetEventLoop(LibEventLoop* loop);

// A quit signal (SIGINT, SIGTERM, SIGHUP) waiting for the main loop is handed to it now. The idle
// timer and every idle pass do this; the event pumps of blocking sequences, which fire no timers,
// call it so that a quit is not held up by them.
void Lib_DeliverQuitSignal();

void Lib_WaitBriefly();        // about 1 ms, then one idle pass
void Lib_Delay(uint32_t ms);   // waits that long in slices of at most 50 ms, an idle pass before each

// Binds a function of a system library by name (e.g. "libasound.so.2", "snd_pcm_open"). The
// library is looked up only in the system's library folders, never by a path; it stays loaded
// for the life of the process. Null on any failure.
void* Lib_GetFrameworkFunction(const char* library, const char* function);

void Lib_BeginToolboxAccess();  // bracket runs of calls into non-reentrant services; do nothing
void Lib_EndToolboxAccess();
