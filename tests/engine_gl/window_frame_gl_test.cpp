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
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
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

// Lined paper in the top-left 64 x 64 of a 128 x 128 atlas: one colour, with lines two texels
// wide every 16 rows and a margin down columns 11 and 12; the rest of the atlas other colours.
std::vector<uint8_t> linedPaper(const std::array<uint8_t, 4>& paper) {
    std::vector<uint8_t> rgba(128 * 128 * 4);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            uint8_t* p = &rgba[static_cast<size_t>(y * 128 + x) * 4];
            const bool line = y % 16 == 15 || (y % 16 == 0 && y > 0) || x == 11 || x == 12;
            if (x < 64 && y < 64 && !line) {
                std::copy(paper.begin(), paper.end(), p);
            } else {
                p[0] = static_cast<uint8_t>(90 + x);
                p[1] = static_cast<uint8_t>(60 + y);
                p[2] = static_cast<uint8_t>(200 - x);
                p[3] = 255;
            }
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
    // Pages of lined paper over them, a little overlapping and tinted each its own way.
    const int32_t page = g.type(g.atlas(128, 128, linedPaper({244, 241, 230, 255})), 64, 64, 1);
    for (int i = 0; i < 6; ++i) {
        auto s = g.engine.newSprite(page, 37 + 183 * (i % 3), 41 + 177 * (i / 3));
        s->setSizeX(187, 181);
        s->setColorR(1 - 0.07 * i, 0.93 + 0.01 * i, 0.8 + 0.04 * i, 1);
    }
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
    // Sprites a hair beyond each edge of the view, where nothing of them is drawn, and slivers of
    // others just inside it.
    for (const double in : {-0.2, 0.6}) {
        for (const auto& [x, y] : {std::pair{-40 + in, 200.0}, std::pair{800 - in, 260.0}, std::pair{330.0, -30 + in},
                                   std::pair{390.0, 600 - in}}) {
            auto s = g.engine.newSprite(stroke, x, y);
            s->setSizeX(40, 30);
            s->setLayer(5);
            s->setColorR(0.3, 0.5, 0.7, 0.6);
        }
    }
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

// Every frame's read-back of a short play: the camera scrolls (to whole pixels, or also between
// them) and turns, a layer goes and comes back, frames repeat, and a fade draws over the last
// frame without clearing.
std::vector<std::vector<uint8_t>> play(int width, int height, bool turned, Drawing drawing, bool betweenPixels = false) {
    GLEngine g(width, height, true, drawing.offscreen, drawing.spareBlending, drawing.fixedFunction);
    if (!g.ok()) return {};
    EXPECT_EQ(g.window->drawsIntoWindow(), !drawing.offscreen);
    g.engine.setSizeX(800, 600);
    const Level level = buildLevel(g, turned);
    std::vector<std::vector<uint8_t>> frames;
    for (int frame = 0; frame < 24; ++frame) {
        if (frame == 3) g.engine.setOffsetX(-37, 21);
        if (frame == 4 && betweenPixels) g.engine.setOffsetX(-37.37, 21.61);
        if (frame == 18 && betweenPixels) g.engine.setOffsetX(-36.5, 20.45);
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
    for (const Case c : {Case{800, 600, false, false}, Case{1024, 768, false, false}, Case{800, 600, false, true},
                         Case{800, 600, true, false}, Case{1024, 768, true, false}, Case{800, 600, true, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.turned ? ", turned" : "") +
                     (c.offscreen ? ", offscreen" : ", into the window"));
        const auto fixed = play(c.width, c.height, c.turned, Drawing{c.offscreen, true, true}, true);
        const auto programs = play(c.width, c.height, c.turned, Drawing{c.offscreen, true, false}, true);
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

// Pages of lined paper of many colours under many tints, at fractions of a pixel, enlarged and
// shrunk, overlapping and over the view's edges: where they show one colour it is drawn plain,
// and every pixel reads back as the fixed-function pipeline samples it, frame by frame as the
// camera moves between pixels; drawn as they come, the programs give the same.
TEST(WindowFrameGL, TheOneColourPartsOfPaperDrawnPlainReadBackAsSampled) {
    struct Run {
        bool fixedFunction, plainRegions;
    };
    constexpr std::array<uint8_t, 4> kPapers[] = {{244, 241, 230, 255}, {0, 0, 0, 255},     {255, 255, 255, 255},
                                                  {1, 254, 128, 255},   {37, 99, 201, 255}, {250, 3, 77, 255}};
    constexpr double kTints[] = {1, 0, 0.2, 1.0 / 3, 0.5, 0.7, 0.999, 0.81};
    constexpr double kScales[] = {1.37, 2.93, 0.71};
    for (const int width : {800, 1024}) {
        SCOPED_TRACE(std::to_string(width) + " wide");
        const int height = width * 3 / 4;
        auto run = [&](Run r, uint64_t& plain) {
            GLEngine g(width, height, false, false, true, r.fixedFunction, r.plainRegions);
            std::vector<std::vector<uint8_t>> frames;
            if (!g.ok()) return frames;
            g.engine.setSizeX(800, 600);
            g.engine.setClearBackgroundFlag(false);
            int n = 0;
            for (const auto& paper : kPapers) {
                const int32_t page = g.type(g.atlas(128, 128, linedPaper(paper)), 64, 64, 1);
                for (const double scale : kScales) {
                    const double t = kTints[static_cast<size_t>(n) % std::size(kTints)];
                    const double u = kTints[static_cast<size_t>(n + 3) % std::size(kTints)];
                    auto s = g.engine.newSprite(page, -40.3 + 47.9 * (n % 18), -30.15 + 61.7 * (n / 6 % 11));
                    s->setSizeX(64 * scale, 64 * scale * 0.97);
                    s->setColorR(t, u, 1 - t / 2, 1);
                    ++n;
                }
            }
            for (int frame = 0; frame < 6; ++frame) {
                g.engine.setOffsetX(0.37 * frame, -0.29 * frame);
                g.engine.drawSprites();
                g.engine.swap();
                frames.push_back(g.window->readPixels(0, 0, width, height));
            }
            plain = g.engine.getGL()->pixelsDrawnPlain();
            return frames;
        };
        uint64_t plain = 0, noPlain = 0, none = 0;
        const auto fixed = run(Run{true, false}, noPlain);
        const auto plainRuns = run(Run{false, true}, plain);
        const auto asTheyCome = run(Run{false, false}, none);
        ASSERT_EQ(fixed.size(), 6u);
        ASSERT_EQ(plainRuns.size(), fixed.size());
        ASSERT_EQ(asTheyCome.size(), fixed.size());
        EXPECT_EQ(noPlain, 0u);
        EXPECT_EQ(none, 0u);
        EXPECT_GT(plain, 6u * 100'000) << "the single-colour parts were drawn plain";
        for (size_t i = 0; i < fixed.size(); ++i) {
            size_t differ = 0, differAsTheyCome = 0;
            for (size_t b = 0; b < fixed[i].size(); b += 4) {
                differ += !std::equal(&plainRuns[i][b], &plainRuns[i][b + 4], &fixed[i][b]);
                differAsTheyCome += !std::equal(&asTheyCome[i][b], &asTheyCome[i][b + 4], &fixed[i][b]);
            }
            EXPECT_EQ(differ, 0u) << "pixels differing in frame " << i;
            EXPECT_EQ(differAsTheyCome, 0u) << "pixels differing in frame " << i;
        }
    }
}

}  // namespace
