// The engine on a display, headless: a view that counts, a recorder for the drawing calls and
// a main loop on a hand-driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "drawing_fixture.h"

namespace {

using namespace engine_test;

// With no events and a wait that returns at once, nothing but the timers fired by hand can drive
// the loop.
struct NoEvents final : platform::EventSource {
    std::optional<platform::Event> poll() override { return std::nullopt; }
    void waitForEvent(int64_t) override {}
};

// What the engine borrows outlives it: these are made first and go last.
struct Borrowed {
    FakeView view;
    platform::ManualClock loopClock;
    NoEvents events;
    // Has to stay below loopClock and events: members are built in the order they are declared,
    // and the loop is built from both.
    platform::MainLoop loop{loopClock, events};
    int processorQueries = 0;
};

// Two clocks are at work here. loopClock counts nanoseconds and makes timers due, while the
// fixture's clock counts 60 ticks to the second and decides when the per-second counts are taken.
// Moving one does not move the other.
struct DisplayTest : Borrowed, DrawingFixture, testing::Test {
    EngineDisplayServices loopServices() {
        EngineDisplayServices s = services(&loop);
        // The comma operator counts the query first and then returns 1 GHz, so a test can tell
        // whether the processor was asked at all.
        s.processorClock = [this] { return ++processorQueries, uint64_t{1'000'000'000}; };
        return s;
    }
    void create() { engine.initIntoOGLView(view, "", loopServices()); }
    EngineDisplay& display() { return *engine.getDisplay(); }
    // Runs the main loop over that many seconds of its clock, a millisecond at a time.
    void run(double seconds) {
        // Millisecond steps give each timer a turn close to its due time; the shorter period here
        // is about 11.8 ms, at 85 a second. Callers pass 1.001 so that a timer due right at the
        // end of the second still fires.
        for (int ms = 0; ms < seconds * 1000; ++ms) {
            loopClock.advance(1'000'000);
            loop.fireDueTimers();
        }
    }
    int handlingPasses() const {
        // The engine's internal ticks are divided by the ticks of one pass, so the result is a
        // pass count only while the refresh rate stays the same. Rounding is needed because a step
        // such as 85/60 has no exact binary form.
        return static_cast<int>(std::lround(engine.getZTTicksInternal() / engine.getRefreshRateComp()));
    }
    // Handling passes until the per-second count reads n.
    void handlingRateOf(int n) {
        // All but one of the passes happen within the same tick; the last comes 60 ticks later and
        // closes the second. For 49 that is 48 passes, the jump, then one more.
        for (int i = 0; i < n - 1; ++i) engine.spriteHandelingTimerFire();
        clock.ticks += 60;
        engine.spriteHandelingTimerFire();
        // ASSERT only leaves this helper, not the test that called it, and it requires the helper
        // to return void.
        ASSERT_EQ(engine.getHandelingCounterDisplay(), n);
    }
    ZTEngineSprite* at(int32_t type, double x, double y, int32_t layer) {
        // The engine's list keeps the sprite alive after the returned handle is gone, so the bare
        // pointer is good until the sprite is disposed of.
        ZTEngineSprite* s = engine.newSprite(type, x, y).get();
        s->setLayer(layer);
        return s;
    }
};

TEST(RefreshRate, TheDisplaysOwnElseByProcessorSpeed) {
    // A positive display rate wins. With 0 or -1 the processor decides: 60 up to 600 MHz, 75 up to
    // 900 and 85 above, where 600.9 MHz still counts as 600. An absent rate gives 60 even at 2
    // GHz, so nullopt and 0 are different cases.
    struct Case { std::optional<int> display; uint64_t hz; int32_t rate; };
    const Case cases[] = {
        {75, 0, 75},          {120, 1'000'000'000, 120}, {std::nullopt, 2'000'000'000, 60},
        {0, 700'000'000, 75}, {0, 1'000'000'000, 85},    {0, 600'000'000, 60},
        {0, 600'900'000, 60}, {0, 601'000'000, 75},      {0, 900'000'000, 75},
        {0, 901'000'000, 85}, {0, 0, 60},                {-1, 1'000'000'000, 85},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refreshRateFor(c.display, c.hz), c.rate) << c.display.value_or(-99) << " at " << c.hz;
}

#ifndef ZARNOK_ENGINE_EDITOR  // the editor's build reads the rate on every call
TEST_F(DisplayTest, TheRateIsReadOnceUntilTheDisplayChanges) {
    // A rate of 0 makes the engine fall back on the processor, so both query counters have
    // something to count.
    view.rate = 0;
    create();
    EXPECT_EQ(engine.getRefreshRate(), 85);  // 1 GHz
    const int queries = view.rateQueries, processor = processorQueries;
    engine.getRefreshRate();
    engine.getRefreshRate();
    EXPECT_EQ(view.rateQueries, queries);
    EXPECT_EQ(processorQueries, processor);
    view.rate = 60;
    // This counts as a change of display even from a window, so the kept rate is dropped and the
    // view is asked once more.
    engine.removeFullscreen();
    EXPECT_EQ(engine.getRefreshRate(), 60);
    EXPECT_EQ(view.rateQueries, queries + 1);
    EXPECT_EQ(processorQueries, processor) << "a display that tells its rate needs no processor";
}
#endif

TEST_F(DisplayTest, CreationInAWindow) {
    create();
    EXPECT_FALSE(engine.getFullscreenFlag());
    EXPECT_EQ(engine.getScreenWidth(), 640);
    EXPECT_EQ(engine.getScreenHeight(), 480);
    EXPECT_EQ(engine.getSizeX(), 640);
    EXPECT_EQ(gl->projectionWidth, 640);
    EXPECT_EQ(gl->projectionHeight, 480);
    EXPECT_NE(std::find(gl->calls.begin(), gl->calls.end(), "setUpState"), gl->calls.end());
    EXPECT_NE(std::find(gl->calls.begin(), gl->calls.end(), "viewport 640x480"), gl->calls.end());
    // Only a lower bound, because how often the swap interval is set during creation is not part
    // of what is checked.
    EXPECT_GE(view.swapIntervals, 1);
    EXPECT_EQ(view.presents, 1);  // the start-up message
    // One timer renders and one handles the sprites.
    EXPECT_EQ(loop.timerCount(), 2u);
    // The handling rate over the refresh rate: at 60 Hz each handling pass stands for 85/60, about
    // 1.417 ticks.
    EXPECT_DOUBLE_EQ(engine.getRefreshRateComp(), 85.0 / 60);
    for (int layer = 0; layer <= 10; ++layer) EXPECT_EQ(engine.getLayerDisplayFlag(layer), 1);
    // A new size has to reach the projection straight away, without waiting for the next frame.
    engine.setSizeX(800, 600);
    EXPECT_EQ(gl->projectionWidth, 800);
}

TEST_F(DisplayTest, TheTimersRenderAtTheRefreshRateAndHandleAt85) {
    create();
    const int presents = view.presents;
    // Rendering and handling run on separate periods, so the same second holds 60 frames and 85
    // handling passes.
    run(1.001);
    EXPECT_EQ(view.presents - presents, 60);
    EXPECT_EQ(handlingPasses(), 85);

    engine.setAutomatedRenderTimer(true);  // a restart, not a second timer
    engine.setAutomatedHandelingTimer(true);
    EXPECT_EQ(loop.timerCount(), 2u);
    // Each timer can be stopped by itself: handling stands still over the next half second while
    // the render timer is still registered.
    engine.setAutomatedHandelingTimer(false);
    EXPECT_EQ(loop.timerCount(), 1u);
    const int passes = handlingPasses();
    run(0.5);
    EXPECT_EQ(handlingPasses(), passes);
    engine.setAutomatedRenderTimer(false);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(DisplayTest, AFullScreenModeOfAnotherRateRestartsTheRenderTimer) {
    create();
    // The view takes on 75 Hz at the moment it accepts the mode, although 85 was asked for. The
    // engine therefore has to read the rate again after the switch and not rely on its request.
    view.accept = [this](int, int, int) { return view.rate = 75, true; };
    engine.OGLViewToFullscreenWidth(800, 600, 85);
    EXPECT_EQ(engine.getRefreshRate(), 75);
    EXPECT_DOUBLE_EQ(engine.getRefreshRateComp(), 85.0 / 75);
    const int presents = view.presents;
    run(1.001);
    // A render timer left at its old period would give 60 frames here, and one added beside the
    // old timer would give more than 75.
    EXPECT_EQ(view.presents - presents, 75);
    EXPECT_EQ(loop.timerCount(), 2u);
}

TEST_F(DisplayTest, SlowHandlingSkipsEverySecondFrame) {
    struct Case { int handlingRate, framesDrawn; };
    // The limit lies between 49 and 50 handling passes a second: at 49 every second frame is
    // dropped, at 50 all six are drawn.
    for (const Case c : {Case{49, 3}, Case{50, 6}, Case{10, 3}, Case{85, 6}}) {
        // The clock goes back to zero and the display is made anew, so that no count carries over
        // from the previous rate.
        clock.ticks = 0;
        create();
        // With both timers off, only the direct calls below render or handle, which makes the
        // frame pattern exact.
        engine.setAutomatedRenderTimer(false);
        engine.setAutomatedHandelingTimer(false);
        handlingRateOf(c.handlingRate);
        const int presents = view.presents;
        std::string pattern;
        for (int i = 0; i < 6; ++i) {
            const int before = view.presents;
            engine.renderTimerFire();
            pattern += view.presents > before ? 'D' : '-';
        }
        EXPECT_EQ(view.presents - presents, c.framesDrawn) << c.handlingRate;
        if (c.framesDrawn == 3) {
            // The first frame after the count is drawn and the second is skipped; a total of three
            // alone would not show that they alternate.
            EXPECT_EQ(pattern, "D-D-D-") << c.handlingRate;
        }
    }
}

TEST_F(DisplayTest, LayersOneToTenInOrderTheFirstUnblended) {
    create();
    const int32_t type = addType(2, 2, 1, 1);
    // Each sprite's layer in its x; made in this order, so the list runs from the last made.
    // Translucent, so that above layer 1 they blend.
    for (const auto& [x, layer] : {std::pair{30, 3}, {10, 1}, {20, 2}, {0, 0}, {110, 11}, {11, 1}})
        at(type, x, 0, layer)->setColorR(1, 1, 1, 0.5);
    // Drops what creation drew, so only this frame's quads are looked at.
    gl->drawn.clear();
    engine.drawSprites();
    std::vector<double> xs;
    std::vector<bool> blended;
    for (const auto& q : gl->quads()) {
        xs.push_back(q.minX());
        blended.push_back(q.blending);
    }
    // Sprite 11 was made after 10 and so comes first within layer 1. Layers 0 and 11 lie outside
    // the drawn range and leave no quad.
    EXPECT_EQ(xs, (std::vector<double>{11, 10, 20, 30}));  // within a layer, from the head
    EXPECT_EQ(blended, (std::vector<bool>{false, false, true, true}));
    EXPECT_TRUE(gl->blending);
    // The total is taken from the whole list, so it also includes the two sprites that were not
    // drawn.
    EXPECT_EQ(display().SpriteCounterDisplay, 6);  // every sprite, counted with layer 1
    engine.swap();
    EXPECT_EQ(display().SpriteCounterDisplay, 0);

    struct Flags { uint8_t one, two, three; std::vector<double> xs; int counted; };
    // Only a flag of exactly 1 shows a layer: 2 and 255 hide it just as 0 does. Because the
    // counting is done with layer 1, hiding that layer leaves the count at 0 even though layer 2
    // still draws its sprite.
    for (const Flags& f : {Flags{1, 2, 1, {11, 10, 30}, 6}, Flags{0, 1, 0, {20}, 0}, Flags{1, 0, 255, {11, 10}, 6}}) {
        engine.setLayerDisplayFlag(1, f.one);
        engine.setLayerDisplayFlag(2, f.two);
        engine.setLayerDisplayFlag(3, f.three);
        gl->drawn.clear();
        engine.drawSprites();
        xs.clear();
        for (const auto& q : gl->quads()) xs.push_back(q.minX());
        EXPECT_EQ(xs, f.xs) << int(f.one) << int(f.two) << int(f.three);
        EXPECT_EQ(display().SpriteCounterDisplay, f.counted);
        // The swap sets the count back to zero; without it the next set of flags would add to this
        // one.
        engine.swap();
    }
}

// Above layer 1 a sprite that blending would leave unchanged is not drawn, and one that covers
// what it is drawn on is drawn without blending; on layer 1 every sprite is drawn unblended.
TEST_F(DisplayTest, AboveTheFirstLayerWhatCannotShowIsSkippedAndWhatCoversIsUnblended) {
    create();
    const int32_t type = addType(2, 2, 1, 1);  // no atlas: a quad in the sprite's colour
    struct Case {
        int32_t layer;
        double alpha;
        int quads;
        bool blending;
    };
    // Alpha 1 and 1.5 both count as opaque, 0 and -0.2 both as invisible. Layer 1 makes no such
    // distinction, so its sprite gives a quad even at alpha 0.
    for (const Case c : {Case{2, 0.5, 1, true}, Case{2, 1, 1, false}, Case{2, 1.5, 1, false}, Case{5, 0, 0, false},
                         Case{10, -0.2, 0, false}, Case{1, 0, 1, false}, Case{1, 0.5, 1, false}}) {
        // Killing is followed by disposal, so each case begins with an empty list and the quad
        // count belongs to one sprite.
        engine.killSpriteList(engine.getSpriteList());
        engine.disposeOfDeadSprites();
        at(type, 10, 10, c.layer)->setColorR(1, 0, 0, c.alpha);
        gl->drawn.clear();
        engine.drawSprites();
        const auto quads = gl->quads();
        // Stops before quads[0] is read if the count is wrong.
        ASSERT_EQ(static_cast<int>(quads.size()), c.quads) << c.layer << " " << c.alpha;
        if (c.quads) { EXPECT_EQ(quads[0].blending, c.blending) << c.layer << " " << c.alpha; }
        EXPECT_TRUE(gl->blending);  // on again for what comes after
    }
}

// Unchanged frames are skipped at the swap; the frame-rate display's sprite count starts again
// all the same, so it shows the sprites of one frame, never a sum.
TEST_F(DisplayTest, TheSpriteCountStartsAgainOnASkippedFrame) {
    EngineDisplayServices s = services();
    // The setting is given to the display through its services, so a display is built here by hand
    // instead of through create().
    s.skipUnchangedFrames = EngineDisplayServices::SkipUnchangedFrames::on;
    engine.setDisplay(std::make_shared<EngineDisplay>(s));
    const int32_t type = addType(10, 10, 5, 5);
    for (int i = 0; i < 3; ++i) at(type, 10.0 * i, 0, 2);
    for (int frame = 1; frame <= 4; ++frame) {
        // The sprites never change between turns, so frames after the first are candidates for
        // skipping, yet each must count its own 3 and not 6 or 9.
        engine.drawSprites();
        EXPECT_EQ(display().SpriteCounterDisplay, 3) << "frame " << frame;
        engine.swap();
        EXPECT_EQ(display().SpriteCounterDisplay, 0) << "frame " << frame;
    }
    // Only swaps that were really carried out add to superSwapCount; four would mean that no frame
    // was skipped.
    EXPECT_LT(display().superSwapCount, 4) << "identical frames were skipped";
}

TEST_F(DisplayTest, TheCameraScrollsAndTurnsAboutTheViewCentreAndIsUndone) {
    create();
    engine.setSizeX(800, 600);
    const int32_t type = addType(10, 10, 5, 5);
    // A 10 by 10 sprite at (395, 295) has its middle at (400, 300), the centre of the 800 by 600
    // view, so turning the camera must not move it.
    at(type, 395, 295, 2);  // centred on the view
    at(type, 10, 10, 2);
    engine.setRotation(90);
    engine.drawSprites();
    auto quads = gl->quads();
    ASSERT_EQ(quads.size(), 2u);
    // The list runs from the last made, so quads[1] is the centred sprite and quads[0] the one at
    // (10, 10).
    EXPECT_NEAR((quads[1].minX() + quads[1].maxX()) / 2, 400, 1e-9);
    EXPECT_NEAR((quads[1].minY() + quads[1].maxY()) / 2, 300, 1e-9);
    // (15, 15) is (-385, -285) from the centre; a quarter turn takes it to (285, -385).
    EXPECT_NEAR((quads[0].minX() + quads[0].maxX()) / 2, 685, 1e-9);
    // Adding the centre back to the turned offset gives 400 + 285 = 685 and 300 - 385 = -85.
    EXPECT_NEAR((quads[0].minY() + quads[0].maxY()) / 2, -85, 1e-9);
    // The camera's turn must not stay in the matrix, or whatever is drawn next would be turned as
    // well.
    EXPECT_TRUE(gl->matrix().isIdentity());

    gl->drawn.clear();
    engine.setRotation(0);
    engine.setOffsetX(5, -7);
    engine.drawSprites();
    quads = gl->quads();
    // The offset is added to the position: 10 + 5 = 15 across and 10 - 7 = 3 down.
    EXPECT_DOUBLE_EQ(quads[0].minX(), 15);
    EXPECT_DOUBLE_EQ(quads[0].minY(), 3);
    // Neither sine nor cosine of this angle is exact, which makes it a harder test of the matrix
    // being put back than a quarter turn.
    engine.setRotation(33.3);
    engine.drawSprites();
    EXPECT_TRUE(gl->matrix().isIdentity());
}

// Given the view's scale, a sprite drawing wholly outside the view is left out: still counted,
// and an edit field's caret blinks on as if drawn.
TEST_F(DisplayTest, GivenTheViewsScaleWhatDrawsWhollyOutsideIsLeftOut) {
    create();
    const int32_t type = addType(10, 10, 5, 5);
    at(type, 100, 100, 2);
    at(type, 400, 100, 2);   // outside at twice the size
    at(type, 300, 500, 2);   // below the view, inside it turned a quarter
    at(type, 2000, 100, 2);  // outside however turned
    struct Case { double zoom, rotation; std::vector<double> xs; };  // xs on the view
    // The view is 640 by 480. At twice the size x = 400 lands on 800, outside, while 100 lands on
    // 200. Turned by 90 degrees about (320, 240), the middle of the sprite at (300, 500) goes from
    // (305, 505) to (55, 225) and comes into view, so leaving it out by its unturned place would
    // be wrong.
    for (const Case& c : {Case{1, 0, {400, 100}}, Case{2, 0, {200}}, Case{1, 90, {300, 400, 100}}}) {
        engine.setRotation(c.rotation);
        gl->drawn.clear();
        gl->loadIdentity();
        // The caller scales the matrix itself and passes the same factor to drawSprites, which
        // uses it to work out what part of the world the view covers. The two have to agree.
        gl->scale(c.zoom);
        engine.drawSprites(c.zoom);
        std::vector<double> xs;
        for (const auto& q : gl->quads()) xs.push_back(q.minX());
        if (c.rotation == 0) {
            EXPECT_EQ(xs, c.xs) << c.zoom;
        } else {
            // Turned quads have other left edges than the sprites' own x, so only their number is
            // compared.
            EXPECT_EQ(xs.size(), c.xs.size()) << c.rotation;
        }
        // All four are counted, however many were left out.
        EXPECT_EQ(display().SpriteCounterDisplay, 4);
        engine.swap();
    }
    engine.setRotation(0);
    gl->drawn.clear();
    gl->loadIdentity();
    engine.drawSprites();
    EXPECT_EQ(gl->quads().size(), 4u);  // without the scale nothing is left out

    // Two fields alike, one far outside: after 40 frames both carets show, once it comes in.
    ZTEngineSprite* fields[2];
    // Both fields are set up alike, so any difference between their carets can come only from one
    // being outside the view.
    for (ZTEngineSprite*& f : fields) {
        f = engine.newSprite(type, 0, 0).get();
        f->setSizeX(1, 20);
        f->setSolidState(99);
        f->makeEditField();
        f->setLayer(3);
    }
    fields[0]->setPositionX(200, 200);
    fields[1]->setPositionX(5000, 200);
    // The caret's blinking advances with the frames. If a left-out field did not take part, its
    // caret would be at another point of the blink when it returns.
    for (int frame = 0; frame < 40; ++frame) {
        gl->loadIdentity();
        engine.drawSprites(1.0);
        engine.swap();
    }
    fields[1]->setPositionX(300, 200);
    // Keeps only the last frame's strokes, so 18 means two carets in that one frame and not one
    // caret seen twice.
    gl->drawn.clear();
    gl->loadIdentity();
    engine.drawSprites(1.0);
    EXPECT_EQ(gl->only(Prim::Line).size(), 18u);  // nine strokes a caret
}

TEST_F(DisplayTest, ClearingFirstIsASetting) {
    create();
    auto clears = [&] { return std::count(gl->calls.begin(), gl->calls.end(), "clear"); };
    auto before = clears();
    engine.drawSprites();  // also with an empty list
    EXPECT_EQ(clears(), before + 1);
    // With the setting off the count stays where it was, so the new frame is drawn over the old
    // picture.
    engine.setClearBackgroundFlag(false);
    engine.drawSprites();
    EXPECT_EQ(clears(), before + 1);
}

TEST_F(DisplayTest, FramesPerSecondAreSampledOncePerSecond) {
    create();
    engine.fpsStatsReset();
    EngineDisplay& d = display();
    // All swaps but the last fall within the same tick; the last comes after the jump and is the
    // one that can close the second. It counts as a frame of that second.
    auto second = [&](int frames, uint32_t ticks) {
        for (int i = 0; i < frames - 1; ++i) engine.swap();
        clock.ticks += ticks;
        engine.swap();
    };
    second(10, 60);  // ten frames in a second are too few to count as the slowest
    EXPECT_EQ(d.FrameCounterDisplay, 10);
    EXPECT_EQ(d.superMaxFPS, 10);
    // 1000 is still the value set by the reset, since a sample of 10 raises the maximum but is not
    // taken as a minimum.
    EXPECT_EQ(d.superMinFPS, 1000);
    second(30, 60);
    EXPECT_EQ(d.superMinFPS, 30);
    EXPECT_EQ(d.superMaxFPS, 30);
    second(20, 59);  // 59 ticks are not yet a second
    EXPECT_EQ(d.FrameCounterDisplay, 30);
    // The 20 frames stay in the running count and are not lost when the second is still open.
    EXPECT_EQ(d.FrameCounter, 20);
    second(1, 1);
    // The missing tick completes the second with 20 + 1 = 21 frames, which lowers the minimum from
    // 30.
    EXPECT_EQ(d.superMinFPS, 21);
    EXPECT_EQ(d.superMaxFPS, 30);
    // Every swap since the reset: 10 + 30 + 20 + 1.
    EXPECT_EQ(d.superSwapCount, 61);
    EXPECT_TRUE(gl->matrix().isIdentity());
}

TEST_F(DisplayTest, FullScreenAtTheSmallerOfTheTwoRates) {
    engine.initFullscreenWidth(view, 800, 600, 85, "", loopServices());
    ASSERT_EQ(view.requests.size(), 1u);
    // 85 was asked for, but the view's own rate of 60 is smaller and is what gets requested.
    EXPECT_EQ(view.requests[0].rate, 60);
    EXPECT_TRUE(engine.getFullscreenFlag());
    EXPECT_EQ(engine.getScreenWidth(), 800);
    EXPECT_EQ(gl->projectionHeight, 600);
    EXPECT_TRUE(display().lastError.empty());
}

TEST_F(DisplayTest, AFailedSwitchFromAWindowStaysInTheWindow) {
    view.accept = [](int, int, int) { return false; };
    engine.initFullscreenWidth(view, 800, 600, 60, "", loopServices());
    // There is no earlier full-screen mode to go back to, so a refusal is not followed by a second
    // request.
    EXPECT_EQ(view.requests.size(), 1u);
    EXPECT_FALSE(engine.getFullscreenFlag());
    EXPECT_FALSE(view.fullscreen);
    EXPECT_EQ(engine.getScreenWidth(), 640);
    EXPECT_EQ(gl->projectionWidth, 640);
    EXPECT_EQ(display().lastError, "   ERROR switching resolution:refused");
}

TEST_F(DisplayTest, AFailedSwitchFromFullScreenTriesThePreviousModeOnce) {
    struct Case { bool previousWorks; bool fullscreenAfter; int width; };
    for (const Case c : {Case{true, true, 800}, Case{false, false, 640}}) {
        // A fresh view clears the recorded requests and the accept rule of the previous case; the
        // request numbers below rely on starting from zero.
        view = FakeView{};
        engine.initFullscreenWidth(view, 800, 600, 60, "", loopServices());
        ASSERT_TRUE(engine.getFullscreenFlag());
        view.accept = [&](int w, int, int) { return c.previousWorks && w == 800; };
        engine.OGLViewToFullscreenWidth(1024, 768, 60);
        // The three are the first 800 by 600, the refused 1024 by 768 and one return to 800 by
        // 600. If that is refused too, the engine ends up in the window at 640 wide.
        ASSERT_EQ(view.requests.size(), 3u) << "no second retry";
        EXPECT_EQ(view.requests[1].width, 1024);
        EXPECT_EQ(view.requests[2].width, 800);
        EXPECT_EQ(view.requests[2].height, 600);
        EXPECT_EQ(engine.getFullscreenFlag(), c.fullscreenAfter);
        EXPECT_EQ(view.fullscreen, c.fullscreenAfter);
        EXPECT_EQ(engine.getScreenWidth(), c.width);
        EXPECT_EQ(gl->projectionWidth, c.width);
        // The reason for the refusal is kept even when the return to the earlier mode worked.
        EXPECT_EQ(display().lastError, "   ERROR switching resolution:refused");
    }
}

TEST(FullscreenErrors, OneTextPerFailingStep) {
    using platform::FullscreenStep;
    const std::pair<FullscreenStep, const char*> cases[] = {
        {FullscreenStep::None, ""},
        {FullscreenStep::FindingMode, "   ERROR switching resolution:why"},
        {FullscreenStep::SwitchingMode, "   ERROR switching resolution:why"},
        {FullscreenStep::GoingFullscreen, "   ERROR going full screen:why"},
        {FullscreenStep::BuildingFrame, "   ERROR creating ZTOpenGLContext:why"},
    };
    // With no failing step the text is empty although a reason is passed in; two of the steps
    // share one wording.
    for (const auto& [step, text] : cases) EXPECT_EQ(fullscreenErrorText({step, "why"}), text);
}

TEST_F(DisplayTest, SwitchingReloadsEveryAtlasAfterDeletingItsTexture) {
    create();
    const std::string path = writePng("tile.png", 2, 2, solidRgba(2, 2, 1, 2, 3, 255));
    // The same file is loaded 150 times, and each atlas still has a texture of its own, as the
    // count at the end of each switch shows.
    for (int i = 0; i < 150; ++i) engine.addSpriteMap(ZTEngineSpriteMap::newWithFile(path, gl.get()));
    auto names = [&] {
        std::vector<uint32_t> out;
        for (int i = 0; i < 150; ++i) out.push_back(engine.getSpriteMapNumber(i)->textureNumber());
        return out;
    };
    FakeView window;
    window.width = 320;
    window.height = 200;
    // One switch goes from the window to full screen, the other from there into a different
    // window. They depend on this order.
    const std::function<void()> switches[] = {[&] { engine.OGLViewToFullscreenWidth(800, 600, 60); },
                                              [&] { engine.fullscreenToOGLView(window); }};
    for (const auto& doSwitch : switches) {
        // Taken before the switch, since reloading gives the atlases new textures and the old
        // names could not be looked up afterwards.
        const std::vector<uint32_t> before = names();
        gl->calls.clear();
        doSwitch();
        for (uint32_t name : before)
            EXPECT_NE(std::find(gl->calls.begin(), gl->calls.end(), "delete " + std::to_string(name)), gl->calls.end())
                << name;
        const auto firstUpload = std::find_if(gl->calls.begin(), gl->calls.end(),
                                              [](const std::string& c) { return c.rfind("upload", 0) == 0; });
        const auto lastDelete = std::find_if(gl->calls.rbegin(), gl->calls.rend(),
                                             [](const std::string& c) { return c.rfind("delete", 0) == 0; });
        // The base of a reverse iterator points just past the element it found, so this compares
        // the place after the last deletion with the first upload. Deleting and uploading atlas by
        // atlas would fail here.
        EXPECT_LT(std::distance(gl->calls.begin(), lastDelete.base()), std::distance(gl->calls.begin(), firstUpload));
        for (uint32_t name : names()) EXPECT_TRUE(gl->isTexture(name)) << name;
        // Exactly one texture for each atlas: none left over from before the switch and none
        // missing.
        EXPECT_EQ(gl->textures.size(), 150u);
    }
    EXPECT_FALSE(engine.getFullscreenFlag());
    EXPECT_FALSE(view.fullscreen);
    EXPECT_EQ(engine.getScreenWidth(), 320);
    const int presents = window.presents;
    // Presenting must follow the engine to the new window and not stay with the view it was
    // created in.
    engine.swap();
    EXPECT_EQ(window.presents, presents + 1);
}

TEST_F(DisplayTest, MovingToAnotherViewIsForWindowsOnly) {
    create();
    FakeView other;
    other.width = 300;
    other.height = 200;
    engine.setOGLView(other);
    // In a window the engine takes over the size of the new view, for the screen as well as for
    // the projection.
    EXPECT_EQ(engine.getScreenWidth(), 300);
    EXPECT_EQ(engine.getSizeY(), 200);
    EXPECT_EQ(gl->projectionWidth, 300);

    engine.fullscreenToOGLView(view);
    engine.OGLViewToFullscreenWidth(800, 600, 60);
    ASSERT_TRUE(engine.getFullscreenFlag());
    // In full screen the call changes nothing: the width stays 800 and the swap below does not
    // reach the other view.
    engine.setOGLView(other);
    EXPECT_EQ(engine.getScreenWidth(), 800);
    const int presents = other.presents;
    engine.swap();
    EXPECT_EQ(other.presents, presents);
}

TEST_F(DisplayTest, TheStartUpMessageUsesATemporaryFontAtlas) {
    std::filesystem::create_directories(dir.file("Textures"));
    writePng("Textures/Font.tiff", 512, 512, solidRgba(512, 512, 255, 255, 255, 255));
    create();
    const auto quads = gl->quads();
    ASSERT_EQ(quads.size(), 11u);  // "starting up." without its space
    EXPECT_DOUBLE_EQ(quads[0].minX(), 20);
    // The text stands 31 above the lower edge of the 480 high view and is 11 high, so it runs from
    // 449 to 460.
    EXPECT_DOUBLE_EQ(quads[0].minY(), 480 - 31);
    EXPECT_DOUBLE_EQ(quads[0].maxY(), 480 - 31 + 11);
    EXPECT_EQ(quads[0].colour, (std::array<double, 4>{0.4, 0.4, 0.4, 1}));
    // The atlas used for the message is gone again and its number is free, so the project's own
    // atlases can start from 0.
    EXPECT_EQ(engine.getSpriteMapNumber(0), nullptr);
    EXPECT_EQ(engine.getNumberOfSpriteMaps(), 0);
    EXPECT_TRUE(gl->textures.empty());

    const int32_t own = addAtlas(512, 512);
    gl->drawn.clear();
    engine.showStartupMessage("ok");
    ASSERT_EQ(gl->quads().size(), 2u);
    // Once an atlas is in place the message draws with it, and that atlas has to survive the
    // message, unlike the temporary one.
    EXPECT_EQ(gl->quads()[0].texture, engine.getSpriteMapNumber(own)->textureNumber());
    EXPECT_NE(engine.getSpriteMapNumber(0), nullptr);
}

// The three start-up lines follow one another: creation, after the atlases, after the project.
TEST_F(DisplayTest, TheStartUpMessagesCountUpWhileTheProjectLoads) {
    std::filesystem::create_directories(dir.file("Textures"));
    writePng("Textures/Font.tiff", 512, 512, solidRgba(512, 512, 255, 255, 255, 255));
    struct Case { const char* name; std::optional<std::vector<uint8_t>> project; };
    const Case cases[] = {
        {"no atlases, types or scripts", std::vector<uint8_t>(12, 0)},
        {"a project cut after its atlases", std::vector<uint8_t>(4, 0)},
        {"no project file", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string project = dir.file("Project.ZTProject");
        // The file of the previous case has to go first, because the last case writes none and
        // would otherwise find it.
        std::filesystem::remove(project);
        if (c.project) writeBytes(project, *c.project);
        // Each case loads into an engine of its own, so atlases and types from one project cannot
        // hide a failure in the next.
        ZTEngine fresh{clock};
        gl->drawn.clear();
        const int presents = view.presents;
        fresh.initIntoOGLView(view, project, loopServices());
        // Each line starts again at x = 20; its glyphs are the text without its space.
        std::vector<size_t> lines;
        for (const auto& q : gl->quads()) {
            // The test for an empty list comes into play if the first glyph is not at 20; back()
            // on an empty vector would be undefined.
            if (q.minX() == 20 || lines.empty()) lines.push_back(0);
            ++lines.back();
        }
        // All three messages appear even when the project is cut short or absent, each one glyph
        // longer than the one before.
        EXPECT_EQ(lines, (std::vector<size_t>{11, 12, 13})) << c.name;
        EXPECT_EQ(view.presents - presents, 3) << c.name;
        // Called while the borrowed view and loop still exist and before the next case makes
        // another engine on them.
        fresh.exit();
    }
}

TEST_F(DisplayTest, ExitClearsTwiceStopsTheTimersAndReleasesEverything) {
    engine.initFullscreenWidth(view, 800, 600, 60, "", loopServices());
    const int32_t type = addType(2, 2, 1, 1);
    at(type, 0, 0, 1);
    // One sprite stays in the list and one goes to the hidden list, so that exit has both to
    // empty.
    engine.hideSprite(at(type, 5, 5, 1));
    // The numbers run from 0 to 200, so the lookup of 200 below checks the last atlas added.
    for (int i = 0; i < 201; ++i) addAtlas(2, 2);
    const int presents = view.presents;
    const auto clears = std::count(gl->calls.begin(), gl->calls.end(), "clear");
    engine.exit();
    // With a double-buffered view a single cleared frame would leave the old picture in the other
    // buffer, so clearing and presenting are each expected twice.
    EXPECT_EQ(view.presents, presents + 2);
    EXPECT_EQ(std::count(gl->calls.begin(), gl->calls.end(), "clear"), clears + 2);
    // A timer still registered after exit would call into an engine that has given up its display.
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(engine.getSpriteList(), nullptr);
    EXPECT_EQ(engine.getHiddenSpriteList(), nullptr);
    EXPECT_EQ(engine.getSpriteMapNumber(200), nullptr);
    EXPECT_EQ(engine.getMasterSpriteNumber(type), nullptr);
    EXPECT_TRUE(gl->textures.empty());
    EXPECT_FALSE(engine.getFullscreenFlag());
    // Leaving full screen has to reach the view itself and not just the engine's flag.
    EXPECT_FALSE(view.fullscreen);
}

}  // namespace
