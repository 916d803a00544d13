/*
 * Runs the main loop on a hand-set clock and a scripted event queue, so no test sleeps and the
 * expected times are exact. The table cases and several tests call fireDueTimers directly after
 * setting the clock. The tests of run() rely on waiting to move time: the loop asks the event
 * source to wait, which sets the clock to the timeout or the next event, whichever is sooner.
 * Callbacks write what happened to a log or a counter, which is then compared.
 */
#include "platform/main_loop.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::Event;
using platform::EventKind;
using platform::MainLoop;
using platform::ManualClock;

// Nanoseconds in a millisecond. The clock counts nanoseconds, while timer intervals are given in
// seconds.
constexpr int64_t kMs = 1'000'000;

// Events that arrive at set moments of a hand-driven clock; waiting moves the clock on.
class ScriptedEvents final : public platform::EventSource {
public:
    // Only a reference is kept, so the clock must outlive this object; the tests declare the clock
    // first, then the events, then the loop.
    explicit ScriptedEvents(ManualClock& clock) : clock_(clock) {}
    // Events must be added in order of time, because poll and waitForEvent look only at the front;
    // an earlier event added later would be held up behind it.
    void at(int64_t whenMs, Event e) { script_.push_back({whenMs * kMs, std::move(e)}); }
    // Never waits. An event is ready from its exact moment on, and one that lies ahead stays
    // queued.
    std::optional<Event> poll() override {
        if (script_.empty() || script_.front().first > clock_.nowNanos()) return std::nullopt;
        Event e = std::move(script_.front().second);
        script_.pop_front();
        return e;
    }
    void waitForEvent(int64_t timeout) override {
        ++waits;
        int64_t until = clock_.nowNanos() + timeout;
        // The inner max keeps the clock from running backwards: with an event due at 15 ms and the
        // clock already at 20 ms, the wait ends at 20.
        if (!script_.empty()) until = std::min(until, std::max(script_.front().first, clock_.nowNanos()));
        clock_.set(until);
    }
    int waits = 0;

private:
    ManualClock& clock_;
    std::deque<std::pair<int64_t, Event>> script_;
};

Event keyDown(int code) {
    Event e;
    e.kind = EventKind::KeyDown;
    e.keyCode = code;
    return e;
}

struct TimerSpec {
    const char* name;
    double intervalMs;
};

struct TimerCase {
    const char* what;
    std::vector<TimerSpec> timers;
    std::vector<int64_t> stepsMs;  // the clock is set to each in turn and due timers fire
    const char* expected;          // "time:name" per firing
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.what; }

class TimerTable : public testing::TestWithParam<TimerCase> {};

// Sets the clock to each step and makes one pass over the timers, logging firings as "35:A". A
// timer that fires twice in a pass, or out of turn, changes the log text.
TEST_P(TimerTable, FiresAsTheOriginalRunLoop) {
    const TimerCase& c = GetParam();
    ManualClock clock;
    ScriptedEvents events(clock);
    MainLoop loop(clock, events);
    std::string log;
    for (const TimerSpec& t : c.timers) {
        // Copied into the callback, which outlives this turn of the loop; clock and log outlive
        // the callbacks' use and are taken by reference.
        const std::string name = t.name;
        loop.addRepeatingTimer(t.intervalMs / 1000.0, [&, name] {
            log += (log.empty() ? "" : " ") + std::to_string(clock.nowNanos() / kMs) + ":" + name;
        });
    }
    for (int64_t step : c.stepsMs) {
        clock.set(step * kMs);
        loop.fireDueTimers();
    }
    EXPECT_EQ(log, c.expected) << c.what;
}

// Lateness never causes a burst, and the phase stays tied to the start: a 10 ms timer first served
// at 35 fires once, then at 40, not 45. Served at exactly 30 it is next due at 40. Where due times
// tie, creation order decides, so B made before A goes first at 20. At 1000/60 ms the due times
// are 16.67, 33.33 and 50, which is why steps 16 and 33 stay silent.
INSTANTIATE_TEST_SUITE_P(
    MainLoop, TimerTable,
    testing::Values(
        TimerCase{"nothing before the first interval", {{"A", 10}}, {0, 9}, ""},
        TimerCase{"on time, once per due time", {{"A", 10}}, {10, 20, 30}, "10:A 20:A 30:A"},
        TimerCase{"a late timer fires once and keeps its phase", {{"A", 10}}, {35, 39, 40}, "35:A 40:A"},
        TimerCase{"late by exactly whole intervals", {{"A", 10}}, {30, 39, 40}, "30:A 40:A"},
        TimerCase{"two late timers fire in due order", {{"A", 30}, {"B", 20}}, {60}, "60:B 60:A"},
        TimerCase{"equal due times fire in creation order", {{"A", 10}, {"B", 10}}, {10, 20}, "10:A 10:B 20:A 20:B"},
        TimerCase{"ties after different histories", {{"B", 20}, {"A", 10}}, {10, 20}, "10:A 20:B 20:A"},
        TimerCase{"a fractional interval does not drift", {{"A", 1000.0 / 60}}, {16, 17, 33, 34, 50, 1000},
                  "17:A 34:A 50:A 1000:A"},
        TimerCase{"a zero interval is the shortest, still once per pass", {{"A", 0}}, {1, 1, 2}, "1:A 2:A"},
        TimerCase{"a negative interval likewise", {{"A", -5}}, {1}, "1:A"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The first firing starts at 10 and ends at 35, so the due times 20 and 30 pass inside the
// callback. They are dropped: the calls at 35 and 39 fire nothing, and 40 is next. Choosing the
// next due time from the start of the callback would give a firing at 35.
TEST(MainLoop, TimeSpentInACallbackCountsAsMissed) {
    ManualClock clock;
    ScriptedEvents events(clock);
    MainLoop loop(clock, events);
    std::vector<int64_t> fired;
    loop.addRepeatingTimer(0.010, [&] {
        fired.push_back(clock.nowNanos() / kMs);
        if (fired.size() == 1) clock.advance(25 * kMs);  // the first firing overruns to 35 ms
    });
    for (int64_t t : {10, 35, 39, 40}) {
        clock.set(t * kMs);
        loop.fireDueTimers();
    }
    EXPECT_EQ(fired, (std::vector<int64_t>{10, 40}));
}

TEST(MainLoop, CancellingFromCallbacks) {
    ManualClock clock;
    ScriptedEvents events(clock);
    MainLoop loop(clock, events);
    int a = 0, b = 0, c = 0;
    // Declared before the timers because the callbacks capture them by reference and read them
    // only when fired, after the ids have been assigned.
    platform::TimerId idA = 0, idB = 0;
    idA = loop.addRepeatingTimer(0.010, [&] { ++a; loop.cancelTimer(idA); });  // cancels itself
    idB = loop.addRepeatingTimer(0.010, [&] { ++b; });
    // Made last, but its due time of 5 ms comes before the 10 ms of the other two. It therefore
    // runs first in the pass at 10 and removes B, which was already due in that same pass.
    loop.addRepeatingTimer(0.005, [&] { ++c; loop.cancelTimer(idB); });  // due first: B never fires
    clock.set(10 * kMs);
    loop.fireDueTimers();
    clock.set(20 * kMs);
    loop.fireDueTimers();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 2);
    EXPECT_FALSE(loop.hasTimer(idA));
    EXPECT_FALSE(loop.hasTimer(idB));
    EXPECT_EQ(loop.timerCount(), 1u);
}

// Adding a timer while the loop is going through its timers must not upset that pass. The
// zero-interval timer made at 10 is left for the next pass; at 11 it alone fires, as the outer one
// is not due before 20.
TEST(MainLoop, ATimerMadeInACallbackWaitsItsInterval) {
    ManualClock clock;
    ScriptedEvents events(clock);
    MainLoop loop(clock, events);
    int inner = 0;
    bool made = false;
    loop.addRepeatingTimer(0.010, [&] {
        if (!made) loop.addRepeatingTimer(0.0, [&] { ++inner; });
        made = true;
    });
    clock.set(10 * kMs);
    EXPECT_EQ(loop.fireDueTimers(), 1);
    EXPECT_EQ(inner, 0);
    clock.set(11 * kMs);
    EXPECT_EQ(loop.fireDueTimers(), 1);
    EXPECT_EQ(inner, 1);
}

// Callers can pull events themselves without setting off game logic: the overdue timer stays
// unfired and the handler is not called. With the queue empty the answer is nothing, at once.
TEST(MainLoop, TakeOneEventTakesExactlyOneAndFiresNoTimers) {
    ManualClock clock;
    ScriptedEvents events(clock);
    MainLoop loop(clock, events);
    int fired = 0, handled = 0;
    loop.addRepeatingTimer(0.010, [&] { ++fired; });
    loop.setEventHandler([&](const Event&) { ++handled; });
    events.at(0, keyDown(1));
    events.at(0, keyDown(2));
    clock.set(50 * kMs);  // the timer is long due

    auto first = loop.takeOneEvent();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->keyCode, 1);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(handled, 0);  // handed to the caller, not dispatched
    auto second = loop.takeOneEvent();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->keyCode, 2);
    EXPECT_FALSE(loop.takeOneEvent());
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(events.waits, 0);  // and never waits
}

// The waits end at 10, 15, 20, 30 and 32 ms, the earlier of next timer and next event each time.
// The quit request at 32 ends the run before a tick at 40.
TEST(MainLoop, RunInterleavesTimersAndEventsUntilQuit) {
    ManualClock clock;
    ScriptedEvents events(clock);
    MainLoop loop(clock, events);
    std::vector<std::string> log;
    loop.addRepeatingTimer(0.010, [&] { log.push_back("tick@" + std::to_string(clock.nowNanos() / kMs)); });
    loop.setEventHandler([&](const Event& e) {
        log.push_back("key" + std::to_string(e.keyCode) + "@" + std::to_string(clock.nowNanos() / kMs));
        if (e.keyCode == 9) loop.requestQuit();
    });
    events.at(15, keyDown(1));
    events.at(32, keyDown(9));
    loop.run();
    EXPECT_EQ(log, (std::vector<std::string>{"tick@10", "key1@15", "tick@20", "tick@30", "key9@32"}));
    EXPECT_TRUE(loop.quitRequested());
}

// With no events scripted, only the loop's own timeouts move the clock. Ending at exactly 50 ms
// shows that rounding does not add up: three steps of 16,666,667 ns would end at 50,000,001.
TEST(MainLoop, RunReturnsAtOnceWhenQuitIsRequestedByATimer) {
    ManualClock clock;
    ScriptedEvents events(clock);
    MainLoop loop(clock, events);
    int ticks = 0;
    loop.addRepeatingTimer(1.0 / 60, [&] {
        if (++ticks == 3) loop.requestQuit();
    });
    loop.run();
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.nowNanos(), 50 * kMs);  // the third due time, 3/60 s
}

// A tick is 1/60 s, about 16,666,666.67 ns, so the count turns between the second and third rows.
// Times below zero count as zero. For the largest time, whole seconds and the rest are counted
// apart, 9,223,372,036 * 60 plus 51 ticks for the remaining 0.85 s, then cut to 32 bits;
// multiplying the nanoseconds by 60 would overflow.
TEST(Clocks, TicksAndMilliseconds) {
    struct Row { int64_t nanos; uint32_t ticks; uint64_t ms; };
    const Row rows[] = {
        {0, 0, 0},
        {16'666'666, 0, 16},
        {16'666'667, 1, 16},
        {1'000'000'000, 60, 1000},
        {-5, 0, 0},
        // A clock at the end of its range: the tick arithmetic must not overflow.
        {INT64_MAX, static_cast<uint32_t>((uint64_t{9'223'372'036} * 60 + 51)), 9'223'372'036'854},
    };
    for (const Row& r : rows) {
        ManualClock c(r.nanos);
        EXPECT_EQ(platform::tickCount60(c), r.ticks) << r.nanos;
        EXPECT_EQ(platform::milliseconds(c), r.ms) << r.nanos;
    }
}

}  // namespace
