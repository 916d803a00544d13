// Frames that look like the last one drawn are neither drawn nor presented, and the screen
// still shows exactly what a full redraw would.
#include <gtest/gtest.h>

#include <vector>

#include "gl_engine.h"
#include "platform/events.h"

namespace {

using engine_gl_test::GLEngine;
using engine_gl_test::Rgba;

// A short scene that changes now and then: frames 3, 5 and 7 repeat the one before.
std::vector<std::vector<uint8_t>> playScene(GLEngine& g, std::vector<int32_t>* presented) {
    ZTEngineSprite* a = g.solid({255, 0, 0, 255}, 8, 8, 10, 10, 2);
    ZTEngineSprite* b = g.solid({0, 0, 255, 128}, 20, 12, 12, 8, 3);
    std::vector<std::vector<uint8_t>> frames;
    for (int frame = 0; frame < 8; ++frame) {
        if (frame == 2) a->setPositionX(30, 20);
        if (frame == 4) b->setColorR(0, 1, 0, 0.5);
        if (frame == 6) g.engine.setOffsetX(4, -3);
        g.engine.drawSprites();
        g.engine.swap();
        frames.push_back(g.window->readPixels(0, 0, 64, 48));
        if (presented) presented->push_back(g.engine.getPresentedFrames());
    }
    return frames;
}

TEST(FrameSkipGL, SkippedFramesLeaveWhatAFullRedrawShows) {
    std::vector<std::vector<uint8_t>> full;
    {
        GLEngine g(64, 48);
        ASSERT_TRUE(g.ok());
        full = playScene(g, nullptr);
    }
    GLEngine g(64, 48, true);
    ASSERT_TRUE(g.ok());
    std::vector<int32_t> presented;
    const auto skipped = playScene(g, &presented);
    ASSERT_EQ(skipped.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) EXPECT_EQ(skipped[i], full[i]) << "frame " << i;
    // The first frames also upload the atlases; from then on only changed frames are presented.
    for (size_t i = 2; i < presented.size(); ++i)
        EXPECT_EQ(presented[i] - presented[i - 1], i % 2 == 0 ? 1 : 0) << "frame " << i;
}

TEST(FrameSkipGL, AnExposedWindowOrANewTextureIsDrawnAtOnce) {
    GLEngine g(64, 48, true);
    ASSERT_TRUE(g.ok());
    g.solid({255, 255, 255, 255}, 4, 4, 8, 8, 2);
    for (int i = 0; i < 3; ++i) {
        g.engine.drawSprites();
        g.engine.swap();
    }
    const int32_t before = g.engine.getPresentedFrames();
    platform::noteWindowExposed();
    g.engine.drawSprites();
    g.engine.swap();
    EXPECT_EQ(g.engine.getPresentedFrames(), before + 1) << "exposed";
    g.engine.drawSprites();
    g.engine.swap();
    EXPECT_EQ(g.engine.getPresentedFrames(), before + 1);
    g.engine.redrawNextFrame();
    g.engine.drawSprites();
    g.engine.swap();
    EXPECT_EQ(g.engine.getPresentedFrames(), before + 2) << "asked for";
    EXPECT_EQ(g.pixel(6, 6), (Rgba{255, 255, 255, 255}));
}

// A scene on an opaque floor, whose frames change in parts: a turning sprite, one moving over a
// blended one, a colour, one hidden and shown again (fewer and more primitives), then the whole
// view scrolled.
std::vector<std::vector<uint8_t>> playChangingParts(GLEngine& g) {
    g.engine.setClearBackgroundFlag(false);
    // The floor: one colour but for a line across it, which the drawing fills plain but for
    // strips about the line.
    std::vector<uint8_t> floor = engine_test::solidRgba(16, 16, 200, 180, 160, 255);
    for (int x = 0; x < 16; ++x) floor[static_cast<size_t>((7 * 16 + x) * 4)] = 40;
    g.engine.newSprite(g.type(g.atlas(16, 16, floor), 16, 16, 1), 0, 0)->setSizeX(128, 96);
    ZTEngineSprite* turning = g.solid({255, 0, 0, 255}, 6.3, 5.7, 12, 9, 2);
    ZTEngineSprite* moving = g.solid({0, 0, 255, 200}, 30, 50, 10, 10, 3);
    g.solid({0, 255, 0, 100}, 34, 54, 14, 12, 2);
    g.solid({0, 255, 255, 255}, 80, 38, 20, 14, 2);  // still, over the floor's line
    ZTEngineSprite* shown = g.solid({255, 255, 0, 255}, 100, 76, 8, 8, 2);
    std::vector<std::vector<uint8_t>> frames;
    for (int frame = 0; frame < 12; ++frame) {
        if (frame < 3 || frame > 7) turning->setRotation(frame * 17.5);
        if (frame >= 3 && frame <= 5) moving->setPositionX(30 + frame * 6.5, 50 + frame * 2.5);
        if (frame == 6) moving->setColorR(1, 0, 1, 0.6);
        if (frame == 7) g.engine.hideSprite(shown);
        if (frame == 9) g.engine.showSprite(shown);
        if (frame == 11) g.engine.setOffsetX(3, -2);
        g.engine.drawSprites();
        g.engine.swap();
        frames.push_back(g.window->readPixels(0, 0, 128, 96));
    }
    return frames;
}

TEST(FrameSkipGL, FramesRedrawnInPartShowWhatAWholeRedrawShows) {
    std::vector<std::vector<uint8_t>> whole;
    {
        GLEngine g(128, 96, true);
        ASSERT_TRUE(g.ok());
        whole = playChangingParts(g);
    }
    GLEngine g(128, 96, true, false, true, false, true, true);
    ASSERT_TRUE(g.ok());
    const auto inPart = playChangingParts(g);
    ASSERT_EQ(inPart.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(inPart[i], whole[i]) << "frame " << i;
    // All but the first frames (the atlases' uploads) and the scroll, which moves everything.
    EXPECT_GE(g.engine.getDisplay()->frames_->framesDrawnInPart(), 7u);
}

}  // namespace
