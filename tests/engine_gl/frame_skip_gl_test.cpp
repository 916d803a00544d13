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

}  // namespace
