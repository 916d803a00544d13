// The engine's frame on a real context: layers, blending, the camera, and switching between a
// window and full screen.
#include <gtest/gtest.h>

#include "gl_engine.h"

namespace {

using namespace engine_gl_test;

constexpr Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

bool modelViewIsIdentity() {
    GLdouble m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0 : 0.0)) return false;
    return true;
}

TEST(DisplayGL, ASceneOnSeveralLayers) {
    GLEngine g(64, 48);
    ASSERT_TRUE(g.ok());
    g.solid(kRed, 10, 10, 10, 10, 3);   // older, nearer the tail, but on the higher layer
    g.solid(kBlue, 15, 15, 10, 10, 2);
    g.solid({0, 255, 0, 128}, 40, 4, 6, 6, 1);
    g.solid({0, 255, 0, 128}, 40, 20, 6, 6, 2);
    g.solid(kWhite, 2, 36, 4, 4, 0);    // layers 0 and 11 are never drawn
    g.solid(kWhite, 10, 36, 4, 4, 11);
    g.solid(kWhite, 50, 36, 6, 6, 4);   // two of one layer: the older ends up on top
    g.solid(kBlue, 53, 36, 6, 6, 4);
    g.engine.drawSprites();

    EXPECT_EQ(g.pixel(12, 12), kRed);
    EXPECT_EQ(g.pixel(17, 17), kRed);  // the overlap: layer 3 over layer 2
    EXPECT_EQ(g.pixel(23, 23), kBlue);
    EXPECT_EQ(g.pixel(42, 6), (Rgba{0, 255, 0, 128}));  // layer 1 replaces what is under it
    const Rgba blended = g.pixel(42, 22);                 // layer 2 blends over the cleared frame
    EXPECT_NEAR(blended[1], 128, 2);
    EXPECT_NEAR(blended[3], 64, 2);
    EXPECT_EQ(g.pixel(3, 37), kClear);
    EXPECT_EQ(g.pixel(11, 37), kClear);
    EXPECT_EQ(g.pixel(54, 38), kWhite);
    EXPECT_EQ(g.pixel(57, 38), kBlue);
    EXPECT_TRUE(modelViewIsIdentity());
}

TEST(DisplayGL, ATurnedCameraTurnsAboutTheViewCentreAndLeavesTheMatrixAlone) {
    GLEngine g(64, 48);
    ASSERT_TRUE(g.ok());
    g.solid(kRed, 20, 22, 4, 4, 2);  // centred 10 left of the view centre (32, 24)
    g.engine.setRotation(90);
    g.engine.drawSprites();
    EXPECT_TRUE(modelViewIsIdentity());
    EXPECT_EQ(g.pixel(32, 14), kRed);  // a quarter turn takes it 10 above the centre
    EXPECT_EQ(g.pixel(22, 24), kClear);

    g.engine.setRotation(37.5);
    g.engine.setOffsetX(3, -2);
    g.engine.drawSprites();
    EXPECT_TRUE(modelViewIsIdentity());
    g.engine.swap();
    EXPECT_TRUE(modelViewIsIdentity());
}

TEST(DisplayGL, FullScreenAndBackReloadTheAtlases) {
    GLEngine g(64, 48);
    ASSERT_TRUE(g.ok());
    g.solid(kRed, 4, 4, 8, 8, 1);
    ZTEngineSpriteMap* atlas = g.engine.getSpriteMapNumber(0);

    g.engine.OGLViewToFullscreenWidth(800, 600, 60);
    ASSERT_TRUE(g.engine.getFullscreenFlag()) << g.engine.getDisplay()->lastError;
    EXPECT_TRUE(g.window->isFullscreen());
    EXPECT_EQ(g.engine.getScreenWidth(), 800);
    EXPECT_EQ(g.engine.getSizeX(), 800);
    EXPECT_TRUE(glIsTexture(atlas->textureNumber()));
    g.engine.drawSprites();
    EXPECT_EQ(g.pixel(8, 8), kRed);
    EXPECT_EQ(g.pixel(700, 500), kClear);

    g.engine.fullscreenToOGLView(*g.view);
    EXPECT_FALSE(g.engine.getFullscreenFlag());
    EXPECT_FALSE(g.window->isFullscreen());
    EXPECT_EQ(g.engine.getScreenWidth(), 64);
    EXPECT_EQ(g.window->width(), 64);
    EXPECT_TRUE(glIsTexture(atlas->textureNumber()));
    g.engine.drawSprites();
    EXPECT_EQ(g.pixel(8, 8), kRed);
}

TEST(DisplayGL, AFailedSwitchKeepsAWindowToDrawIn) {
    GLEngine g(64, 48);
    ASSERT_TRUE(g.ok());
    g.solid(kBlue, 4, 4, 8, 8, 1);
    g.engine.OGLViewToFullscreenWidth(0, 0, 60);  // no mode fits
    EXPECT_FALSE(g.engine.getFullscreenFlag());
    EXPECT_FALSE(g.window->isFullscreen());
    EXPECT_EQ(g.engine.getDisplay()->lastError.rfind("   ERROR switching resolution:", 0), 0u)
        << g.engine.getDisplay()->lastError;
    EXPECT_EQ(g.engine.getScreenWidth(), 64);
    g.engine.drawSprites();
    EXPECT_EQ(g.pixel(8, 8), kBlue);
}

}  // namespace
