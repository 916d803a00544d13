// Leaving out sprites that draw wholly outside the view keeps every pixel: the same frame is
// drawn through drawSprites with and without the view's scale given, and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/zt_engine_fonts.h"
#include "gl_engine.h"

namespace {

using namespace engine_gl_test;

constexpr int kWidth = 64, kHeight = 48;

// An atlas of distinct translucent texels, so that filtering at any edge shows.
std::vector<uint8_t> patternRgba(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            rgba.insert(rgba.end(), {static_cast<uint8_t>(40 * x + 15), static_cast<uint8_t>(30 * y + 20),
                                     static_cast<uint8_t>(200 - 11 * (x + y)), static_cast<uint8_t>(255 - 9 * x * y)});
    return rgba;
}

struct Camera {
    const char* what;
    double offsetX, offsetY, rotation, zoom;
};

// Sprites at the view's edges as the camera places them: partly inside an edge, turned near
// a corner, a fraction of a unit outside, tiled, text and an edit field across an edge, and
// far away.
void populate(GLEngine& g) {
    ZTEngine& e = g.engine;
    const int32_t atlas = g.atlas(8, 8, patternRgba(8, 8));
    const int32_t bottom = g.type(atlas, 8, 8, 1), above = g.type(atlas, 8, 8, 4);
    e.newSprite(bottom, -5, 10)->setSizeX(12, 12);                         // across the left edge
    e.newSprite(above, kWidth - 6, kHeight - 3)->setSizeX(9, 7);            // across the bottom right
    e.newSprite(above, kWidth + 0.3, 20)->setSizeX(8, 8);                   // just outside the right
    e.newSprite(above, kWidth - 0.6, 30)->setSizeX(8, 8);                   // a sliver inside the right
    e.newSprite(above, 8, -7.3)->setSizeX(8, 8);                            // a sliver inside the top
    e.newSprite(above, 20, kHeight + 0.4)->setSizeX(10, 6);                 // just outside the bottom
    e.newSprite(above, 30, -8.2)->setSizeX(8, 8);                           // just outside the top
    for (const double turn : {30.0, 45.0, 200.0}) {
        ZTEngineSprite* s = e.newSprite(above, kWidth - 2 + turn / 100, -9).get();  // near the top right
        s->setSizeX(14, 6);
        s->setRotation(turn);
    }
    ZTEngineSprite* scaled = e.newSprite(above, -30, -20).get();  // large, turned, over the top left
    scaled->scaleX(3, 2);
    scaled->setRotation(75);
    ZTEngineSprite* tiled = e.newSprite(above, -20, 30).get();
    tiled->setSizeX(24, 16);
    tiled->setTiledFlag(true);
    e.newSprite(above, 500, 400);   // far away
    e.newSprite(above, -900, 40);

    ZTEngineFonts& fonts = *e.getFontTables();
    fonts.setFontSpriteMapFont(0, atlas);
    fonts.setFontWidthFont(0, 'W' - 1, 1.5);
    ZTEngineSprite* text = e.newSprite(g.type(atlas, 1, 1, 5), 0, 0).get();
    text->setSizeX(1, 10);
    text->setName("WWWW");
    text->setSolidState(99);
    text->setPositionX(kWidth - 20, 2);  // runs past the right edge
    ZTEngineSprite* wide = e.newSprite(g.type(atlas, 1, 1, 5), 0, 0).get();
    wide->setSizeX(1, 12);
    wide->setName("WW");
    wide->setSolidState(99);
    wide->setPositionX(-40, 30);  // its glyphs reach in from the left
    ZTEngineSprite* field = e.newSprite(g.type(atlas, 1, 1, 6), 0, 0).get();
    field->setSizeX(1, 14);
    field->setSolidState(99);
    field->makeEditField();
    field->setName("WWW");
    field->setSizeX(40, 14);
    field->setPositionX(-38.5, kHeight - 10);  // its frame reaches in across the bottom left
    field->setIsTargetedFlag(true);
}

std::vector<uint8_t> frame(GLEngine& g, const Camera& c, bool leaveOut) {
    g.engine.setOffsetX(c.offsetX, c.offsetY);
    g.engine.setRotation(c.rotation);
    EngineGL& gl = *g.engine.getGL();
    gl.loadIdentity();
    gl.scale(c.zoom);
    if (leaveOut)
        g.engine.drawSprites(c.zoom);
    else
        g.engine.drawSprites();
    gl.endDrawing();
    return g.window->readPixels(0, 0, kWidth, kHeight);
}

TEST(ViewSkipGL, SpritesAtTheViewsEdgesShowTheSamePixelsLeftOutOrNot) {
    GLEngine g(kWidth, kHeight);
    ASSERT_TRUE(g.ok());
    populate(g);
    for (const Camera& c : {Camera{"still", 0, 0, 0, 1}, Camera{"scrolled by fractions", 3.3, -2.7, 0, 1},
                            Camera{"turned", 1.5, 2, 17, 1}, Camera{"turned a quarter", -4, 3, 90, 1},
                            Camera{"zoomed in", 2, 1, 0, 2}, Camera{"zoomed out", 60, 40, 0, 0.5},
                            Camera{"zoomed out and turned", 30, 20, 133, 0.25}}) {
        const std::vector<uint8_t> all = frame(g, c, false);
        const std::vector<uint8_t> some = frame(g, c, true);
        ASSERT_EQ(all.size(), size_t{kWidth} * kHeight * 4) << c.what;
        EXPECT_EQ(all, some) << c.what;
        bool drawn = false;
        for (size_t i = 3; i < all.size(); i += 4) drawn = drawn || all[i] != 0;
        EXPECT_TRUE(drawn) << c.what;
    }
}

}  // namespace
