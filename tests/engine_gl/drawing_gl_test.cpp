// Atlases, sprites and text on a real context, read back from the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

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

// A texture is handed to OpenGL in bands of rows: one taller than a band reads back whole.
TEST(DrawingGL, AnImageOfManyBandsDrawnOneToOneReadsBackExactly) {
    GLEngine g(64, 320);
    ASSERT_TRUE(g.ok());
    constexpr uint32_t kW = 32, kH = 1024;  // 512 rows a band at this width
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            rgba.insert(rgba.end(), {static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(x * 8), 255});
    const int32_t a = g.atlas(kW, kH, rgba);
    ASSERT_EQ(g.engine.getSpriteMapNumber(a)->getTextureSizeY(), kH);
    // Rows 400 to 700, across the first band's end, drawn 1:1 without blending.
    g.engine.newSprite(g.type(a, kW, 300, 1, 0, 400), 8, 10);
    g.engine.drawSprites();
    const auto block = g.window->readPixels(8, 10, kW, 300);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), rgba.begin() + 400 * kW * 4));
}

// Letters are white on clear texels; such a texture is kept as luminance and alpha, half the
// size, and must draw as the same texels kept whole: here beside a copy made whole by one
// coloured texel where nothing is cut from: turned, scaled and tinted, blended and not.
TEST(DrawingGL, AGreyTextureKeptAsLuminanceDrawsAsTheSameTexelsKeptWhole) {
    constexpr uint32_t kSide = 64;
    std::vector<uint8_t> letters;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t d = (x * 7 + y * 13) % 29;
            const uint8_t alpha = d < 6 ? 0 : d < 20 ? static_cast<uint8_t>(d * 12) : 255;
            const uint8_t v = alpha ? (d % 3 ? 255 : 200) : 0;
            letters.insert(letters.end(), {v, v, v, alpha});
        }
    std::vector<uint8_t> whole = letters;
    const size_t corner = ((kSide - 1) * kSide + kSide - 1) * 4;
    whole[corner] = 255, whole[corner + 1] = 0, whole[corner + 2] = 0, whole[corner + 3] = 255;
    struct Case {
        int32_t layer;  // 1 unblended, 2 blended
        double scale, degrees;
        std::array<double, 4> tint;
    };
    const Case cases[] = {
        {2, 1.0, 0, {1, 1, 1, 1}},
        {2, 1.7, 23, {0.4, 0.8, 1, 0.9}},
        {2, 0.6, 131, {1, 0.5, 0.25, 0.6}},
        {1, 1.3, 7, {0.9, 0.9, 0.3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << ", x" << c.scale << ", " << c.degrees << " degrees");
        // Each in a frame of its own at the same place: the pixels of a turned quad depend on
        // where it lies.
        std::vector<uint8_t> frames[2];
        for (const bool isGrey : {true, false}) {
            GLEngine g(192, 192);
            ASSERT_TRUE(g.ok());
            const int32_t a = g.atlas(kSide, kSide, isGrey ? letters : whole);
            GLint luminance = -1;
            glBindTexture(GL_TEXTURE_2D, g.engine.getSpriteMapNumber(a)->textureNumber());
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_LUMINANCE_SIZE, &luminance);
            EXPECT_EQ(luminance, isGrey ? 8 : 0);
            ZTEngineSprite* s = g.engine.newSprite(g.type(a, 48, 48, c.layer), 64, 64).get();
            s->setSizeX(48 * c.scale, 48 * c.scale);
            s->setRotation(c.degrees);
            s->setColorR(c.tint[0], c.tint[1], c.tint[2], c.tint[3]);
            g.engine.drawSprites();
            frames[isGrey] = g.window->readPixels(0, 0, 192, 192);
        }
        EXPECT_EQ(frames[true], frames[false]);
        EXPECT_GT(std::count_if(frames[true].begin(), frames[true].end(), [](uint8_t v) { return v != 0; }), 2000);
    }
}

}  // namespace
