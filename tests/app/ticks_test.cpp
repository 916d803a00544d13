// The handling and render timers: what runs while active, inactive or online, the frame skip,
// the key poll and the idle mark.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fakes.h"

namespace app_test {
namespace {

// Each test builds its own app on a fake platform, engine, menu and session, sets the clock or the
// state by hand, fires timers and judges the result by the recorded calls or the app's getters.
// What start-up reads, such as the refresh rate, the stored full-screen setting or a queued event,
// has to be in place before startUp. Where a test clears the log just before the step it checks,
// calls from the setup cannot count as results.
constexpr AppPlatform::TimerId kHandling = 1, kRender = 2;

TEST(Timers, BothRunAtTheRefreshRateOfTheEngine) {
    for (const int rate : {60, 75, 85}) {
        AppRig rig;
        rig.platform.engineRefreshRate = rate;
        rig.startUp();
        EXPECT_EQ(rig.platform.timerIds(), (std::vector<AppPlatform::TimerId>{kHandling, kRender}));
        // Intervals are in seconds, so at 75 Hz both timers fire every 1/75, about 0.0133.
        EXPECT_DOUBLE_EQ(rig.platform.timerInterval(kHandling), 1.0 / rate);
        EXPECT_DOUBLE_EQ(rig.platform.timerInterval(kRender), 1.0 / rate);
    }
}

// Render ticks at the given intervals (µs) after a settled start; D drawn, S skipped.
std::string renderPattern(const std::vector<int64_t>& intervals) {
    // A fresh rig for each pattern, so a drop still pending at the end of one case cannot reach
    // the next.
    AppRig rig;
    rig.startUp();
    rig.platform.fireTimer(kRender);  // the first tick after start-up finds no previous frame
    // One 60 Hz period in nanoseconds. The two on-time ticks settle the frame timing, so the first
    // listed interval is judged on its own.
    rig.platform.nowNanos += 16'667'000;
    rig.platform.fireTimer(kRender);
    rig.platform.nowNanos += 16'667'000;
    rig.platform.fireTimer(kRender);
    std::string pattern;
    for (const int64_t us : intervals) {
        rig.platform.nowNanos += us * 1000;
        // Cleared before every tick, or one drawn frame would make all later ticks read as D.
        rig.log.clear();
        rig.platform.fireTimer(kRender);
        pattern += rig.log.contains("menu.render") ? 'D' : 'S';
    }
    return pattern;
}

TEST(FrameSkip, ALateTickIsDrawnAndTheNextOneDropped) {
    // A period is 1,000,000 / 60, about 16,667 µs, and 1.2 of them make 20,000. In the last case
    // the tick after 50,000 µs is itself drawn, the punctual one behind it is dropped, and the
    // next is drawn again: DDSD.
    struct Case {
        std::vector<int64_t> intervals;
        const char* pattern;
    };
    // At 60 Hz a tick is late past 1.2 periods: 20,000 µs.
    const Case cases[] = {
        {{16'667, 16'667, 16'667}, "DDD"},
        {{20'000, 16'667}, "DD"},                   // exactly 1.2 periods is not late
        {{20'001, 16'667, 16'667}, "DSD"},
        {{30'000, 30'000, 30'000, 30'000}, "DSDS"},  // a dropped tick never causes another drop
        {{16'667, 50'000, 16'667, 16'667}, "DDSD"},
    };
    for (const Case& c : cases) EXPECT_EQ(renderPattern(c.intervals), c.pattern) << c.pattern;
}

TEST(FrameSkip, NothingIsRenderedWhileInactive) {
    AppRig rig;
    rig.startUp();
    rig.app().applicationDidResignActive();
    rig.log.clear();
    for (int i = 0; i < 3; ++i) rig.platform.fireTimer(kRender);
    EXPECT_FALSE(rig.log.contains("menu.render"));
    EXPECT_FALSE(rig.log.contains("engine.presentLastFrame"));

    // Uncovered meanwhile, the window shows the frame it had again, once; still nothing is drawn.
    rig.platform.exposures += 2;
    // Two exposures come before three ticks, yet one present is expected: they are folded into a
    // single redisplay, and the later ticks find nothing new.
    for (int i = 0; i < 3; ++i) rig.platform.fireTimer(kRender);
    EXPECT_EQ(rig.log.only({"engine.presentLastFrame", "menu.render", "engine.swap"}),
              std::vector<std::string>{"engine.presentLastFrame"});
}

TEST(HandlingTick, WhatRunsDependsOnActivationAndTheTracker) {
    struct Case {
        bool active, session, online;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, false, false, {"platform.pollKeyMap", "menu.updateKeys", "menu.handle"}},
        {true, true, true, {"platform.pollKeyMap", "menu.updateKeys", "session.recv", "menu.handle"}},
        {true, true, false, {"platform.pollKeyMap", "menu.updateKeys", "session.recv", "menu.handle"}},
        {false, true, true, {"session.recv", "menu.handle"}},  // a network game goes on in the background
        {false, true, false, {}},
        {false, false, false, {}},
    };
    for (const Case& c : cases) {
        AppRig rig;
        rig.network.online = c.online;
        rig.startUp();
        if (c.session) {
            ASSERT_TRUE(rig.app().startNetworking("Ace"));
        }
        if (!c.active) rig.app().applicationDidResignActive();
        rig.app().touchLastInputTime();
        // Cleared only after the deactivation, which itself renders and calls the menu and would
        // show up under the "menu." filter.
        rig.log.clear();
        rig.platform.fireTimer(kHandling);
        // The filter takes every menu call, so an unexpected one fails the case as well as a
        // missing or misplaced one. The message prints the three flags as digits, 110 for active
        // with a session but offline.
        EXPECT_EQ(rig.log.only({"platform.pollKeyMap", "menu.", "session.recv"}), c.calls)
            << c.active << c.session << c.online;
    }
}

TEST(HandlingTick, KeyPollFillsTheTableForCodesBelow127) {
    AppRig rig;
    rig.startUp();
    // The key map holds one bit per code, lowest bit first: code 49 is bit 1 of byte 6, code 126
    // is bit 6 of byte 15.
    for (const int code : {0, 9, 49, 126, 127}) rig.platform.keys[code / 8] |= static_cast<uint8_t>(1u << (code % 8));
    rig.platform.fireTimer(kHandling);
    for (const int code : {0, 9, 49, 126}) EXPECT_EQ(rig.app().getKey(code), 1) << code;
    // 127 reads 0 although its bit is set, because the table ends at 126. The codes 1, 8, 48 and
    // 125 sit beside set bits and would expose a shifted index; 128, -1 and 1000 lie outside the
    // table and must still give 0.
    for (const int code : {1, 8, 48, 125, 127, 128, -1, 1000}) EXPECT_EQ(rig.app().getKey(code), 0) << code;
    rig.platform.keys = {};
    // A second poll with an empty map shows that released keys are cleared, not accumulated.
    rig.platform.fireTimer(kHandling);
    EXPECT_EQ(rig.app().getKey(49), 0);
}

TEST(HandlingTick, ACentringAskedForIsDoneAtTheNextTickOnce) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.startUp();
    rig.app().setFullscreenFlag(false);  // no stored position
    EXPECT_TRUE(rig.app().getCenterWindow());
    rig.log.clear();
    // Leaving full screen replaced the timers, so all are fired instead of relying on the ids from
    // start-up.
    rig.platform.fireTimers();  // the timers were made anew for the window
    rig.platform.fireTimers();
    EXPECT_EQ(rig.log.only({"engine.centreWindow"}).size(), 1u);
    EXPECT_FALSE(rig.app().getCenterWindow());
}

TEST(IdleMark, OnlineThePlayerIsIdleAfter900SecondsWithoutInputUntilTheNextInput) {
    AppRig rig;
    rig.network.online = true;
    rig.startUp();
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    rig.app().sendEvent(&static_cast<const platform::Event&>(keyEvent(platform::vk::A, "a")));
    const uint32_t input = rig.app().getLastInputTime();
    EXPECT_EQ(input, rig.platform.localSeconds());
    // One handling tick with a cleared log, so the calls returned come from that tick and not from
    // the input event before it.
    auto idleCalls = [&] {
        rig.log.clear();
        rig.platform.fireTimer(kHandling);
        return rig.log.only({"session.setIdleSince", "session.advertise"});
    };
    using Calls = std::vector<std::string>;
    rig.platform.advanceSeconds(899.5);
    EXPECT_EQ(idleCalls(), Calls{});
    // 899.5 + 0.5 reaches exactly 900 seconds, so the limit itself already counts as idle. The
    // time reported is that of the last input, not of this tick.
    rig.platform.advanceSeconds(0.5);
    EXPECT_EQ(idleCalls(), (Calls{"session.setIdleSince " + std::to_string(input), "session.advertise"}));
    EXPECT_TRUE(rig.app().getMarkedIdle());
    rig.platform.advanceSeconds(3600);
    EXPECT_EQ(idleCalls(), Calls{});  // told once
    const platform::Event click = mouseEvent(platform::EventKind::MouseDown);
    rig.app().sendEvent(&click);
    // The click only renews the input time; the following tick notices it and reports 0, meaning
    // no longer idle.
    EXPECT_EQ(idleCalls(), (Calls{"session.setIdleSince 0", "session.advertise"}));
    EXPECT_FALSE(rig.app().getMarkedIdle());
}

TEST(IdleMark, OfflineNoOneIsTold) {
    AppRig rig;
    rig.network.online = false;
    rig.startUp();
    ASSERT_TRUE(rig.app().startNetworking("Ace"));
    rig.app().touchLastInputTime();
    // Far beyond the 900 seconds and with a session started, so being offline is what keeps the
    // mark unset.
    rig.platform.advanceSeconds(2000);
    rig.log.clear();
    rig.platform.fireTimer(kHandling);
    EXPECT_TRUE(rig.log.only({"session.setIdleSince"}).empty());
    EXPECT_FALSE(rig.app().getMarkedIdle());
}

TEST(Activation, LeavingRendersTwiceThenTellsTheDelegateAndComingBackTellsItInAWindow) {
    AppRig rig;
    rig.startUp();
    rig.log.clear();
    rig.app().applicationDidResignActive();
    rig.app().applicationDidResignActive();  // only once
    // The whole log is compared, so the second call must add nothing, and the delegate hears of
    // the change only after both frames are finished.
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("sound.pauseMusic", "menu.render", "engine.finish",
                                                    "menu.render", "engine.finish", "menu.handleActiveEvent 0"));
    EXPECT_FALSE(rig.app().getActiveFlag());
    rig.log.clear();
    rig.app().applicationDidBecomeActive();
    rig.app().applicationDidBecomeActive();
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("sound.unpauseMusic", "menu.handleActiveEvent 1"));
    EXPECT_TRUE(rig.app().getActiveFlag());
}

TEST(Activation, InFullScreenComingBackDoesNotTellTheDelegate) {
    AppRig rig;
    rig.store.setInt("Fullscreen", 1);
    rig.startUp();
    rig.app().applicationDidResignActive();
    rig.log.clear();
    rig.app().applicationDidBecomeActive();
    EXPECT_THAT(rig.log.lines, testing::ElementsAre("sound.unpauseMusic"));
}

TEST(Activation, MusicStartedInTheBackgroundIsPausedAtOnce) {
    AppRig rig;
    // Focus lost while the loading screens are up.
    rig.platform.queue(plainEvent(platform::EventKind::Deactivated));
    rig.startUp();
    const size_t play = rig.log.indexOf("sound.playMusic Menu");
    // Keeps the index in the next line within the log when playing is the last call recorded.
    ASSERT_LT(play + 1, rig.log.lines.size());
    EXPECT_EQ(rig.log.lines[play + 1], "sound.pauseMusic");
}

}  // namespace
}  // namespace app_test
