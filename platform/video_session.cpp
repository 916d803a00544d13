#include "platform/video_session.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/key_map.h"

namespace platform {

namespace {

// Events pushed into SDL's queue, counted by an event watch, from whatever thread pushes them.
struct Pushes {
    std::mutex lock;
    std::condition_variable pushed;
    uint64_t count = 0;
};
Pushes& pushes() {
    static auto* p = new Pushes;  // never destroyed: a thread may push while the program ends
    return *p;
}

int notePush(void*, SDL_Event*) {
    Pushes& p = pushes();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        ++p.count;
    }
    p.pushed.notify_all();
    return 1;
}

bool headlessDriver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
}

// What SDL does only when its queue is pumped (a quit signal becoming a quit event) is seen at
// least this often while nothing else wakes the wait.
constexpr auto kLongestSleep = std::chrono::milliseconds(250);
// A watch runs just before its event enters the queue: how long a woken wait looks for it there.
constexpr auto kArrivalWait = std::chrono::milliseconds(2);

}  // namespace

VideoSession::VideoSession() {
    const bool fresh = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    ok_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!ok_) {
        error_ = SDL_GetError();
        return;
    }
    watchKeyEvents(fresh);
    SDL_DelEventWatch(notePush, nullptr);  // exactly one watch, also after SDL came up again
    SDL_AddEventWatch(notePush, nullptr);
}

VideoSession::~VideoSession() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void VideoSession::waitForEvent(int64_t timeoutNanos) const {
    if (!ok_ || timeoutNanos <= 0) return;
    if (!headlessDriver()) {
        const int64_t ms = (timeoutNanos + 999'999) / 1'000'000;  // never wake before the deadline
        SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::nanoseconds(timeoutNanos);
    Pushes& p = pushes();
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> hold(p.lock);
            seen = p.count;
        }
        SDL_PumpEvents();
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
        const Clock::time_point now = Clock::now();
        if (now >= end) return;
        bool woken = false;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            woken = p.pushed.wait_until(hold, std::min(end, now + kLongestSleep), [&] { return p.count != seen; });
        }
        if (!woken) continue;  // the time is up, or the queue is to be pumped again
        const Clock::time_point arrival = Clock::now() + kArrivalWait;
        while (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) && Clock::now() < arrival)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        return;
    }
}

}  // namespace platform
