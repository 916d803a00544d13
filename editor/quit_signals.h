#pragma once
// The quit signals a session sends on logout or when its terminal closes (SIGTERM, SIGHUP,
// SIGINT). The handler only records the first one; the main loop and the modal dialogs look at
// the record and the program keeps the unsaved work before it ends, however many follow.
namespace quit_signals {

// Takes the three signals from now on; false when the system refused one.
bool install();
// The first quit signal taken, 0 while none came.
int received();

}  // namespace quit_signals
