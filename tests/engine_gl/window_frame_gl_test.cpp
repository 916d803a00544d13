// Frames drawn straight into the window's buffer through the engine's shader programs, sparing
// blending where it changes nothing (what cannot show skipped, what covers unblended), read back
// as frames drawn offscreen by the fixed-function pipeline with every sprite blended above layer 1
// and copied at each present: frame by frame, with every layer, a turning and scrolling camera,
// skipped frames and a fade that draws over the last frame, at the view's own size and scaled.
// Mesa keeps a window's rows in the opposite order to a framebuffer object's, so where sprites are
// turned, an edge through a pixel's centre or a texture's rounding may come out the other way in
// a few pixels; with nothing turned, nothing may differ. Into the same buffer, the programs and
// the fixed-function pipeline give the same pixels, turned or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gl_engine.h"

namespace {

using engine_gl_test::GLEngine;

// An opaque 64 x 64 pattern (a paper sheet), and one (ink) clear in its top-left 16 x 16,
// opaque in its bottom-right 32 x 32 and with alpha rising across the rest.
std::vector<uint8_t> pattern(bool opaque) {
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &rgba[static_cast<size_t>(y * 64 + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = static_cast<uint8_t>((x ^ y) * 4);
            p[3] = opaque || (x >= 32 && y >= 32) ? 255
                   : x < 16 && y < 16            ? 0
                                                 : static_cast<uint8_t>(std::min(255, (x + y) * 3));
        }
    return rgba;
}

struct Level {
    ZTEngineSprite* mover = nullptr;
    ZTEngineSprite* fade = nullptr;
};

// Sprites on every layer from 0 to 11: paper sheets, a tiled strip and translucent pieces on
// layer 1, and above it opaque and translucent cuts, turned, scaled and tinted; cuts that cannot
// show (clear texels, no alpha), and cuts of opaque texels just inside and just over the edge
// of what linear filtering reads.
Level buildLevel(GLEngine& g, bool turned) {
    const int32_t paper = g.atlas(64, 64, pattern(true));
    const int32_t ink = g.atlas(64, 64, pattern(false));
    const int32_t sheet = g.type(paper, 64, 64, 1);
    const int32_t inner = g.type(paper, 32, 32, 1, 8, 8);
    const int32_t stroke = g.type(ink, 48, 40, 1, 4, 10);
    Level level;
    for (int i = 0; i < 4; ++i)
        g.engine.newSprite(sheet, 400.0 * (i % 2), 300.0 * (i / 2))->setSizeX(400, 300);
    auto strip = g.engine.newSprite(inner, 100, 420);
    strip->setSizeX(300, 70);
    strip->setTiledFlag(true);
    g.engine.newSprite(stroke, 500, 80)->setColorR(1, 1, 1, 0.5);
    for (int32_t layer = 0; layer <= 11; ++layer) {
        for (int k = 0; k < 3; ++k) {
            auto s = g.engine.newSprite(k == 1 ? inner : stroke, 60.0 * layer + 20 * k, 40.0 * layer + 30 * k);
            s->setLayer(layer == 1 ? 2 : layer);
            s->setSizeX(40 + 10 * k, 30 + 8 * layer);
            if (turned) s->setRotation(17.0 * layer + 40 * k);
            s->setColorR(1 - 0.05 * layer, 0.6 + 0.03 * layer, 1, k == 1 ? 1 : 0.3 + 0.06 * layer);
        }
    }
    struct Cut {
        int32_t atlas;
        double x, y, w, h;
        int32_t layer;
        double alpha;
    };
    for (const Cut c : {Cut{ink, 0, 0, 14, 14, 5, 1}, Cut{ink, 2, 2, 14, 14, 5, 1}, Cut{ink, 33, 33, 30, 30, 7, 1},
                        Cut{ink, 32, 32, 31, 31, 8, 1}, Cut{ink, 31, 33, 31, 30, 8, 1}, Cut{paper, 0, 0, 64, 64, 3, 0},
                        Cut{paper, 10, 10, 40, 40, 9, 0.999}}) {
        auto s = g.engine.newSprite(g.type(c.atlas, c.w, c.h, c.layer, c.x, c.y), 100 + 7 * c.x + 40 * c.layer, 380 - 3 * c.y);
        s->setSizeX(c.w * 3.3, c.h * 2.7);
        if (turned) s->setRotation(11.0 * c.layer);
        s->setColorR(0.9, 0.8, 0.7, c.alpha);
    }
    level.mover = g.engine.newSprite(inner, 300, 250).get();
    level.mover->setLayer(6);
    level.fade = g.engine.newSprite(sheet, -10, -10).get();
    level.fade->setSizeX(900, 700);
    level.fade->setLayer(0);
    level.fade->setColorR(0, 0, 0, 0.2);
    return level;
}

// How a play is drawn: offscreen or into the window, sparing blending or not, and through the
// fixed-function pipeline or the engine's programs.
struct Drawing {
    bool offscreen, spareBlending, fixedFunction;
};
constexpr Drawing kBefore{true, false, true};
constexpr Drawing kAfter{false, true, false};

// Every frame's read-back of a short play: the camera scrolls and turns, a layer goes and comes
// back, frames repeat, and a fade draws over the last frame without clearing.
std::vector<std::vector<uint8_t>> play(int width, int height, bool turned, Drawing drawing) {
    GLEngine g(width, height, true, drawing.offscreen, drawing.spareBlending, drawing.fixedFunction);
    if (!g.ok()) return {};
    EXPECT_EQ(g.window->drawsIntoWindow(), !drawing.offscreen);
    g.engine.setSizeX(800, 600);
    const Level level = buildLevel(g, turned);
    std::vector<std::vector<uint8_t>> frames;
    for (int frame = 0; frame < 24; ++frame) {
        if (frame == 3) g.engine.setOffsetX(-37, 21);
        if (frame == 5 && turned) g.engine.setRotation(30);
        if (frame == 7) g.engine.setLayerDisplayFlag(4, 0);
        if (frame == 8) g.engine.setLayerDisplayFlag(4, 1);
        if (frame == 11) {  // the fade: only the veil is drawn, over what the screen shows
            g.engine.setClearBackgroundFlag(false);
            for (int32_t layer = 1; layer <= 9; ++layer) g.engine.setLayerDisplayFlag(layer, 0);
            level.fade->setLayer(10);
        }
        if (frame >= 11 && frame < 16) g.engine.redrawNextFrame();  // the same calls, drawn again
        if (frame == 16) {
            g.engine.setClearBackgroundFlag(true);
            for (int32_t layer = 1; layer <= 9; ++layer) g.engine.setLayerDisplayFlag(layer, 1);
            level.fade->setLayer(0);
        }
        if (frame >= 17) level.mover->setPositionX(300 + 13 * frame, 250 - 7 * frame);
        g.engine.drawSprites();
        g.engine.swap();
        frames.push_back(g.window->readPixels(0, 0, width, height));
    }
    return frames;
}

TEST(WindowFrameGL, DrawingIntoTheWindowReadsBackAsTheOffscreenCopyFrameByFrame) {
    struct Case {
        int width, height;
        bool turned;
    };
    for (const Case c : {Case{800, 600, false}, Case{1024, 768, false}, Case{800, 600, true}, Case{1024, 768, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.turned ? ", turned" : ""));
        const auto before = play(c.width, c.height, c.turned, kBefore);
        const auto after = play(c.width, c.height, c.turned, kAfter);
        ASSERT_EQ(before.size(), 24u);
        ASSERT_EQ(after.size(), before.size());
        const size_t pixels = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        for (size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(after[i].size(), pixels * 4);
            size_t differ = 0;
            for (size_t p = 0; p < pixels; ++p)
                differ += !std::equal(&after[i][p * 4], &after[i][p * 4 + 4], &before[i][p * 4]);
            EXPECT_LE(differ, c.turned ? pixels / 2000 : 0) << "frame " << i;
        }
        // The fade darkened what was there: the frames did stay until drawn over.
        EXPECT_NE(before[15], before[11]);
    }
}

TEST(WindowFrameGL, TheProgramsDrawTheFixedFunctionPixelsFrameByFrame) {
    struct Case {
        int width, height;
        bool turned, offscreen;
    };
    for (const Case c : {Case{800, 600, false, false}, Case{800, 600, true, false}, Case{1024, 768, true, false},
                         Case{800, 600, true, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.turned ? ", turned" : "") +
                     (c.offscreen ? ", offscreen" : ", into the window"));
        const auto fixed = play(c.width, c.height, c.turned, Drawing{c.offscreen, true, true});
        const auto programs = play(c.width, c.height, c.turned, Drawing{c.offscreen, true, false});
        ASSERT_EQ(fixed.size(), 24u);
        ASSERT_EQ(programs.size(), fixed.size());
        for (size_t i = 0; i < fixed.size(); ++i) {
            ASSERT_EQ(programs[i].size(), fixed[i].size());
            size_t differ = 0;
            for (size_t b = 0; b < fixed[i].size(); b += 4)
                differ += !std::equal(&programs[i][b], &programs[i][b + 4], &fixed[i][b]);
            EXPECT_EQ(differ, 0u) << "pixels differing in frame " << i;
        }
    }
}

}  // namespace
