// Events pushed into SDL's own queue come out in the program's terms.
#include "platform/events.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/key_map.h"

namespace {

using platform::Event;
using platform::EventKind;
using platform::MouseButton;
namespace modifier = platform::modifier;
namespace vk = platform::vk;

// Pushes hand-built SDL events into SDL's queue and checks what the platform layer hands back, in
// order: key, mouse, window and quit events, the key map, cursor visibility and waiting. The
// static helpers each fill one zeroed SDL_Event, `push` queues it, and the tests then read results
// through `source` or `pollKeyMap`. The queue, the key state and the cursor outlive a single test,
// so the fixture drains the queue before and after each one, and tests undo what else they change.
// A separate test at the end covers the clipboard.
class Events : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without a working
    // session. Draining afterwards keeps events already queued from being taken for the test's
    // own.
    void SetUp() override {
        ASSERT_TRUE(session.ok()) << session.error();
        drain();
    }
    void TearDown() override { drain(); }
    // An empty poll means nothing deliverable is left: events without a counterpart are skipped
    // inside `poll` and don't end the loop early.
    void drain() { while (source.poll()) {} }

    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // value on error. ASSERT needs a void function and leaves only `push`, so the calling test
    // carries on after a failure.
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }
    static SDL_Event key(bool down, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod = 0, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        return e;
    }
    static SDL_Event text(const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, t, sizeof e.text.text);
        return e;
    }
    static SDL_Event button(bool down, uint8_t b, int x, int y, uint8_t clicks = 1) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = b;
        e.button.x = x;
        e.button.y = y;
        e.button.clicks = clicks;
        return e;
    }
    // `state` is the mask of buttons held during the motion; it alone decides between a move and a
    // drag, and which button drags.
    static SDL_Event motion(int x, int y, uint32_t state) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        e.motion.state = state;
        return e;
    }
    static SDL_Event window(uint8_t which, int d1 = 0, int d2 = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = which;
        e.window.data1 = d1;
        e.window.data2 = d2;
        return e;
    }

    // Declared before `source` so that the session is constructed first and destroyed last.
    platform::VideoSession session;
    platform::SdlEventSource source;
};

// Twelve pushes become nine events: each of the two "A" texts joins the key press before it, and
// the key with neither code nor text vanishes.
TEST_F(Events, KeysCarryTheirVirtualCodeAndTypedText) {
    push(key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT));
    push(text("A"));
    push(key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, true));
    push(text("A"));
    push(key(false, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT));
    push(key(true, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_RSHIFT));  // types nothing
    push(key(true, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL));         // a shortcut: its plain character
    push(key(true, SDL_SCANCODE_V, SDLK_v, KMOD_RGUI));
    push(key(true, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT));   // folded to Option
    push(key(true, SDL_SCANCODE_APPLICATION, SDLK_APPLICATION));  // no code, no text: dropped
    push(text("é"));                                              // an input method's result
    // No text event follows, and the expected text is empty: unlike Control or Command above, Caps
    // Lock doesn't make the source supply the plain character.
    push(key(true, SDL_SCANCODE_Q, SDLK_q, KMOD_CAPS));

    struct Want { EventKind kind; int code; uint32_t mods; const char* text; bool repeat; };
    const Want wants[] = {
        {EventKind::KeyDown, vk::A, modifier::Shift, "A", false},
        {EventKind::KeyDown, vk::A, modifier::Shift, "A", true},
        {EventKind::KeyUp, vk::A, modifier::Shift, "", false},
        {EventKind::KeyDown, vk::LeftArrow, modifier::Shift, "", false},
        {EventKind::KeyDown, vk::C, modifier::Control, "c", false},
        {EventKind::KeyDown, vk::V, modifier::Command, "v", false},
        {EventKind::KeyDown, vk::Option, modifier::Option, "", false},
        {EventKind::KeyDown, vk::None, 0, "é", false},
        {EventKind::KeyDown, vk::Q, modifier::CapsLock, "", false},
    };
    for (const Want& w : wants) {
        const auto e = source.poll();
        ASSERT_TRUE(e) << w.text;
        EXPECT_EQ(e->kind, w.kind) << w.code;
        EXPECT_EQ(e->keyCode, w.code);
        EXPECT_EQ(e->modifiers, w.mods) << w.code;
        EXPECT_EQ(e->text, w.text) << w.code;
        EXPECT_EQ(e->isRepeat, w.repeat) << w.code;
    }
    // Shows that the merged texts and the dropped key left nothing extra behind.
    EXPECT_FALSE(source.poll());
}

// A key tapped between two polls is down in the next poll only, and never among the keys still
// held; a key whose release has not come is in both, poll after poll.
TEST_F(Events, ATappedKeyIsDownForOnePollButNotHeld) {
    platform::pollKeyMap();  // taps of earlier tests are spent
    push(key(true, SDL_SCANCODE_SPACE, SDLK_SPACE));
    push(key(false, SDL_SCANCODE_SPACE, SDLK_SPACE));
    push(key(true, SDL_SCANCODE_W, SDLK_w));
    // In round 0 Space is in `map` but not in `held`; in round 1 it is in neither. W is in both
    // each time, as its release is pushed only after the loop.
    for (int poll = 0; poll < 2; ++poll) {
        platform::KeyMap held{};
        const platform::KeyMap map = platform::pollKeyMap(&held);
        EXPECT_EQ(platform::isKeyDown(map, vk::Space), poll == 0) << "poll " << poll;
        EXPECT_FALSE(platform::isKeyDown(held, vk::Space)) << "poll " << poll;
        EXPECT_TRUE(platform::isKeyDown(map, vk::W)) << "poll " << poll;
        EXPECT_TRUE(platform::isKeyDown(held, vk::W)) << "poll " << poll;
    }
    // W's press was already reported, so its release clears both maps at once. It also keeps W
    // from staying down for later tests.
    push(key(false, SDL_SCANCODE_W, SDLK_w));
    platform::KeyMap held{};
    EXPECT_FALSE(platform::isKeyDown(platform::pollKeyMap(&held), vk::W));
    EXPECT_FALSE(platform::isKeyDown(held, vk::W));
}

TEST_F(Events, MouseEventsInViewPixels) {
    push(button(true, SDL_BUTTON_LEFT, 10, 20, 2));
    // Motion carries no click count, so 0 is expected, while the release below reports the 1 that
    // `button` fills in by default.
    push(motion(11, 21, SDL_BUTTON_LMASK));
    push(button(false, SDL_BUTTON_LEFT, 12, 22));
    push(motion(13, 23, 0));
    push(button(true, SDL_BUTTON_RIGHT, 1, 2));
    push(motion(3, 4, SDL_BUTTON_RMASK));

    struct Want { EventKind kind; MouseButton button; double x, y; int clicks; };
    const Want wants[] = {
        {EventKind::MouseDown, MouseButton::Left, 10, 20, 2},
        {EventKind::MouseDragged, MouseButton::Left, 11, 21, 0},
        {EventKind::MouseUp, MouseButton::Left, 12, 22, 1},
        {EventKind::MouseMoved, MouseButton::None, 13, 23, 0},
        {EventKind::MouseDown, MouseButton::Right, 1, 2, 1},
        {EventKind::MouseDragged, MouseButton::Right, 3, 4, 0},
    };
    for (const Want& w : wants) {
        const auto e = source.poll();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, w.kind);
        EXPECT_EQ(e->button, w.button);
        EXPECT_EQ(e->x, w.x);
        EXPECT_EQ(e->y, w.y);
        EXPECT_EQ(e->clickCount, w.clicks);
    }
}

TEST_F(Events, WindowAndApplicationEvents) {
    push(window(SDL_WINDOWEVENT_FOCUS_LOST));
    push(window(SDL_WINDOWEVENT_FOCUS_GAINED));
    push(window(SDL_WINDOWEVENT_MOVED, 40, 50));
    push(window(SDL_WINDOWEVENT_RESTORED));  // not after a minimise: nothing
    push(window(SDL_WINDOWEVENT_EXPOSED));   // nothing the program listens to
    // Yields no event itself, but turns the next RESTORED into Unhidden. Of the eight events
    // pushed, five come out.
    push(window(SDL_WINDOWEVENT_MINIMIZED));
    push(window(SDL_WINDOWEVENT_RESTORED));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);

    const EventKind wants[] = {EventKind::Deactivated, EventKind::Activated, EventKind::WindowMoved,
                               EventKind::Unhidden, EventKind::Quit};
    for (EventKind w : wants) {
        const auto e = source.poll();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, w);
        if (w == EventKind::WindowMoved) {
            EXPECT_EQ(e->x, 40);
            EXPECT_EQ(e->y, 50);
        }
    }
    EXPECT_FALSE(source.poll());
}

TEST_F(Events, TheCursorHiddenUntilTheMouseMoves) {
    source.setCursorHiddenUntilMouseMoves(true);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // A key press must leave the cursor hidden; only the motion below brings it back. The change
    // happens while `poll` handles the event, so its result can be ignored.
    push(key(true, SDL_SCANCODE_A, SDLK_a));
    source.poll();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    push(motion(1, 1, 0));
    source.poll();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    source.setCursorVisible(false);
    push(motion(2, 2, 0));
    source.poll();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);  // hidden for good stays hidden
    // Cursor visibility is SDL's global state, so it is put back for the tests that follow.
    source.setCursorVisible(true);
}

TEST_F(Events, WaitingReturnsAtOnceWhenAnEventIsPending) {
    push(key(true, SDL_SCANCODE_A, SDLK_a));
    // An hour in nanoseconds, 3.6 million million, doesn't fit in 32 bits, hence the int64_t.
    source.waitForEvent(int64_t{3600} * platform::kNanosPerSecond);  // would hang the test if it slept
    // Waiting must leave the event in the queue for `poll`.
    EXPECT_TRUE(source.poll());
}

// Headless, SDL itself would look at its queue every millisecond; the wait sleeps instead, and an
// event pushed by another thread still ends it.
TEST_F(Events, WaitingEndsWhenAnotherThreadPushesAnEvent) {
    // The delay makes it likely that the main thread is already asleep when the push comes. Should
    // the push come first, the wait returns at once and the test still passes.
    std::thread pusher([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        push(key(true, SDL_SCANCODE_B, SDLK_b));
    });
    source.waitForEvent(int64_t{3600} * platform::kNanosPerSecond);  // would hang the test if it slept on
    pusher.join();
    const auto e = source.poll();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->keyCode, vk::B);
    // A fiftieth of a second, 20 ms.
    source.waitForEvent(platform::kNanosPerSecond / 50);  // nothing pushed: back when the time is up
    EXPECT_FALSE(source.poll());
}

TEST(Clipboard, TextRoundTrip) {
    platform::Clipboard clipboard;
    ASSERT_TRUE(clipboard.setText("Zarnok – naïve"));
    EXPECT_EQ(clipboard.text(), "Zarnok – naïve");
    // Setting an empty text succeeds, but reading then gives no value rather than an empty string.
    ASSERT_TRUE(clipboard.setText(""));
    EXPECT_FALSE(clipboard.text());
}

}  // namespace
