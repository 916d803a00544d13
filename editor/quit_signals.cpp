/*
 * Installs one handler for the three signals; it stores the signal's number in a flag that
 * ordinary code polls through received().
 */
#include "editor/quit_signals.h"

#include <csignal>
#include <initializer_list>

namespace quit_signals {

namespace {

volatile std::sig_atomic_t gReceived = 0;

extern "C" void onQuitSignal(int sig) {
    if (gReceived == 0) gReceived = sig;
}

}  // namespace

bool install() {
    bool ok = true;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: a wait in progress returns at once
        // sigaction stands before ok, so one refusal doesn't skip the remaining signals.
        ok = sigaction(sig, &action, nullptr) == 0 && ok;
    }
    return ok;
}

int received() { return gReceived; }

}  // namespace quit_signals
