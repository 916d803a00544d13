// Atlases, sprites and text on a real context, read back from the frame.
#include <gtest/gtest.h>

#include "engine/zt_engine_fonts.h"
#include "gl_engine.h"

namespace {

using namespace engine_gl_test;

TEST(DrawingGL, ATwoByTwoImageDrawnOneToOneReadsBackExactly) {
    GLEngine g(32, 32);
    ASSERT_TRUE(g.ok());
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, /**/ 0, 0, 255, 0, 255, 255, 255, 64};
    const int32_t a = g.atlas(2, 2, rgba);
    EXPECT_EQ(g.engine.getSpriteMapNumber(a)->getTextureSizeX(), 2);
    g.engine.newSprite(g.type(a, 2, 2, 1), 10, 12);  // layer 1: drawn without blending
    g.engine.drawSprites();
    const auto block = g.window->readPixels(10, 12, 2, 2);
    EXPECT_EQ(block, rgba);
    EXPECT_EQ(g.pixel(9, 12), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(g.pixel(12, 13), (Rgba{0, 0, 0, 0}));
}

TEST(DrawingGL, AJpegIsOpaque) {
    GLEngine g(32, 32);
    ASSERT_TRUE(g.ok());
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 8 * 8; ++i) rgb.insert(rgb.end(), {200, 100, 50});
    const std::string path = g.dir.file("photo.jpg");
    engine_test::writeBytes(path, engine_test::jpegBytes(8, 8, rgb));
    g.engine.addSpriteMap(ZTEngineSpriteMap::newWithFile(path, g.engine.getGL()));
    g.engine.newSprite(g.type(0, 8, 8, 2), 4, 4);  // blended over the cleared frame
    g.engine.drawSprites();
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) {
            const Rgba p = g.pixel(x, y);
            ASSERT_EQ(p[3], 255) << x << "," << y;
            EXPECT_NEAR(p[0], 200, 3);
            EXPECT_NEAR(p[1], 100, 3);
            EXPECT_NEAR(p[2], 50, 3);
        }
}

TEST(DrawingGL, ATypeWithoutAnAtlasDrawsInItsColour) {
    GLEngine g(16, 16);
    ASSERT_TRUE(g.ok());
    ZTEngineSprite* s = g.engine.newSprite(g.type(33, 4, 4, 1), 2, 2).get();  // atlas slot 33 is empty
    s->setColorR(0, 1, 0, 1);
    g.engine.drawSprites();
    EXPECT_EQ(g.pixel(3, 3), (Rgba{0, 255, 0, 255}));
}

TEST(DrawingGL, TextCoversExactlyItsMeasuredWidth) {
    GLEngine g(96, 32);
    ASSERT_TRUE(g.ok());
    ZTEngineFonts& fonts = *g.engine.getFontTables();
    fonts.setFontSpriteMapFont(0, g.atlas(512, 512, engine_test::solidRgba(512, 512, 255, 255, 255, 255)));
    fonts.setFontWidthFont(0, 'i' - 1, 0.5);
    fonts.setFontWidthFont(0, ' ' - 1, 0.25);
    ZTEngineSprite* text = g.engine.newSprite(g.type(0, 1, 1, 1), 0, 0).get();
    text->setSizeX(1, 16);
    text->setName("Wi W");
    text->setSolidState(99);
    text->setPositionX(4, 4);
    EXPECT_EQ(text->getSizeX(), 44);  // 16 x (1 + 0.5 + 0.25 + 1)
    g.engine.drawSprites();
    const Rgba white{255, 255, 255, 255}, clear{0, 0, 0, 0};
    EXPECT_EQ(g.pixel(4, 12), white);
    EXPECT_EQ(g.pixel(27, 12), white);  // the end of "i"
    EXPECT_EQ(g.pixel(28, 12), clear);  // the space: the pen moves, nothing is drawn
    EXPECT_EQ(g.pixel(31, 12), clear);
    EXPECT_EQ(g.pixel(32, 12), white);
    EXPECT_EQ(g.pixel(47, 12), white);
    EXPECT_EQ(g.pixel(48, 12), clear);  // 4 + 44
    EXPECT_EQ(g.pixel(10, 3), clear);
    EXPECT_EQ(g.pixel(10, 19), white);
    EXPECT_EQ(g.pixel(10, 20), clear);
}

}  // namespace
