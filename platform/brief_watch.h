#pragma once
// A bounded watch for something another thread is about to do: it asks between short processor
// pauses for a few tens of microseconds, so that a thread about to be woken need not sleep first.
#include <chrono>
#include <thread>

namespace platform {

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Asks `ready` every `pausesPerLook` pauses until it answers true or `limit` has passed; its
// last answer.
template <class Ready>
bool watchFor(std::chrono::nanoseconds limit, int pausesPerLook, Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        for (int i = 0; i < pausesPerLook; ++i) pauseBriefly();
    }
}

}  // namespace platform
