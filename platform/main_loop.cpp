#include "platform/main_loop.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// A non-positive interval is taken as the shortest the loop keeps, 0.1 ms.
constexpr double kShortestIntervalNanos = 100'000.0;
// Far enough to mean "never" yet small enough that due times stay inside 64 bits.
constexpr double kLongestIntervalNanos = 1e9 * 86400 * 365 * 100;
// Events handled in one turn before the timers get their look: a flood of pointer movement
// must not starve them.
constexpr int kEventsPerTurn = 64;
// Longest sleep without timers; the loop looks at its quit flag at least this often.
constexpr int64_t kIdleWaitNanos = kNanosPerSecond;

}  // namespace

MainLoop::MainLoop(const Clock& clock, EventSource& events) : clock_(clock), events_(events) {}

int64_t MainLoop::dueTime(const Timer& t, uint64_t count) {
    const double offset = static_cast<double>(count) * t.intervalNanos;
    if (offset >= 9.0e18 - static_cast<double>(std::max<int64_t>(t.start, 0))) return INT64_MAX;
    return t.start + static_cast<int64_t>(offset);
}

void MainLoop::schedule(TimerId id, const Timer& t) {
    heap_.push(Due{dueTime(t, t.dueCount), t.order, id, t.dueCount});
}

bool MainLoop::isCurrent(const Due& d) const {
    const auto it = timers_.find(d.id);
    return it != timers_.end() && it->second.dueCount == d.dueCount;
}

void MainLoop::dropStale() const {
    while (!heap_.empty() && !isCurrent(heap_.top())) heap_.pop();
}

TimerId MainLoop::addRepeatingTimer(double intervalSeconds, std::function<void()> fire) {
    double interval = intervalSeconds * 1e9;
    if (!(interval > kShortestIntervalNanos)) interval = kShortestIntervalNanos;  // NaN too
    interval = std::min(interval, kLongestIntervalNanos);
    const TimerId id = nextId_++;
    Timer t{clock_.nowNanos(), interval, 1, nextOrder_++,
            std::make_shared<std::function<void()>>(std::move(fire))};
    schedule(id, t);
    timers_.emplace(id, std::move(t));
    return id;
}

void MainLoop::cancelTimer(TimerId id) {
    timers_.erase(id);
    // Timers made and cancelled over and over would otherwise leave the heap growing.
    if (heap_.size() > 2 * timers_.size() + 32) {
        decltype(heap_) kept;
        while (!heap_.empty()) {
            if (isCurrent(heap_.top())) kept.push(heap_.top());
            heap_.pop();
        }
        heap_ = std::move(kept);
    }
}

bool MainLoop::hasTimer(TimerId id) const { return timers_.count(id) != 0; }

std::optional<int64_t> MainLoop::nextDueNanos() const {
    dropStale();
    if (heap_.empty()) return std::nullopt;
    return heap_.top().when;
}

int MainLoop::fireDueTimers() {
    const int64_t passNow = clock_.nowNanos();
    int fired = 0;
    for (;;) {
        dropStale();
        if (heap_.empty() || heap_.top().when > passNow) break;
        const Due due = heap_.top();
        heap_.pop();
        // The callback may cancel its own timer, which destroys the record: hold it.
        const auto fire = timers_.at(due.id).fire;
        if (*fire) (*fire)();
        ++fired;

        const auto it = timers_.find(due.id);
        if (it == timers_.end()) continue;
        Timer& t = it->second;
        // Due times up to now are missed, including those that passed during the callback:
        // the next one is the first in the future.
        const int64_t now = std::max(passNow, clock_.nowNanos());
        uint64_t next = due.dueCount + 1;
        if (dueTime(t, next) <= now) {
            const double passed = static_cast<double>(now - t.start) / t.intervalNanos;
            next = std::max(next, static_cast<uint64_t>(std::floor(passed)));
            while (dueTime(t, next) <= now) ++next;
        }
        t.dueCount = next;
        schedule(due.id, t);
    }
    return fired;
}

void MainLoop::setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

std::optional<Event> MainLoop::takeOneEvent() { return events_.poll(); }

void MainLoop::dispatchPendingEvents() {
    for (int i = 0; i < kEventsPerTurn && !quit_; ++i) {
        auto e = events_.poll();
        if (!e) return;
        if (handler_) handler_(*e);
    }
}

void MainLoop::run() {
    while (!quit_) {
        fireDueTimers();
        if (quit_) break;
        dispatchPendingEvents();
        if (quit_) break;
        const int64_t now = clock_.nowNanos();
        const auto next = nextDueNanos();
        if (!next) events_.waitForEvent(kIdleWaitNanos);
        else if (*next > now) events_.waitForEvent(std::min(*next - now, kIdleWaitNanos));
    }
}

}  // namespace platform
