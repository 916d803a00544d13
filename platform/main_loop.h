#pragma once
// The program's main loop: repeating timers on a deadline heap, and event dispatch.
//
// Timers keep their phase: a timer of interval i started at s falls due at s + i, s + 2i, ...
// A timer found late fires once and then skips the due times it missed. Timers due together
// fire in order of their due times, ties in the order the timers were made.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"

namespace platform {

using TimerId = uint64_t;  // 0 is never a timer

class MainLoop {
public:
    using EventHandler = std::function<void(const Event&)>;

    // Both are borrowed and must outlive the loop.
    MainLoop(const Clock& clock, EventSource& events);

    // Timers.
    TimerId addRepeatingTimer(double intervalSeconds, std::function<void()> fire);  // first due one interval from now
    void cancelTimer(TimerId id);          // also from inside a timer's own callback
    bool hasTimer(TimerId id) const;
    size_t timerCount() const { return timers_.size(); }
    std::optional<int64_t> nextDueNanos() const;  // the earliest due time, none without timers
    // Fires every timer due now, once each; answers how many fired.
    int fireDueTimers();

    // Events.
    void setEventHandler(EventHandler handler);
    // Takes one pending event for the caller and fires no timers: the pump of the blocking
    // sequences, which decide themselves what to do with it.
    std::optional<Event> takeOneEvent();

    // Running.
    void run();                            // until a quit is requested: timers, events, waiting
    void requestQuit() { quit_ = true; }
    bool quitRequested() const { return quit_; }
    void clearQuit() { quit_ = false; }

private:
    struct Timer {
        int64_t start;       // the moment the phase counts from
        double intervalNanos;
        uint64_t dueCount;   // due at start + dueCount * interval
        uint64_t order;      // creation order, for ties
        std::shared_ptr<std::function<void()>> fire;
    };
    struct Due {
        int64_t when;
        uint64_t order;
        TimerId id;
        uint64_t dueCount;   // stale entries (cancelled or rescheduled timers) are skipped
        bool operator>(const Due& o) const { return when != o.when ? when > o.when : order > o.order; }
    };

    static int64_t dueTime(const Timer& t, uint64_t count);
    void schedule(TimerId id, const Timer& t);
    bool isCurrent(const Due& d) const;
    void dropStale() const;
    void dispatchPendingEvents();

    const Clock& clock_;
    EventSource& events_;
    EventHandler handler_;
    std::unordered_map<TimerId, Timer> timers_;
    mutable std::priority_queue<Due, std::vector<Due>, std::greater<Due>> heap_;  // stale entries go lazily
    TimerId nextId_ = 1;
    uint64_t nextOrder_ = 0;
    bool quit_ = false;
};

}  // namespace platform
