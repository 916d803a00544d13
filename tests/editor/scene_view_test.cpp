// The scene view read back where it lies, headless on Mesa: zoom, the screen rectangle, the
// checkerboard, the selection outline, resizes of other windows, and the scene drawn straight
// into the window looking as drawn into a frame of its own, under a menu too.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "editor_program_fixture.h"
#include "user_input.h"

namespace {

using namespace editor_test;
using Rgb = std::array<int, 3>;

struct SceneView : testing::Test {
    EditorProgram p;
    DocumentWindow* w = nullptr;

    void SetUp() override {
        ASSERT_TRUE(p.display) << p.error;
        p.launch({});
        ASSERT_TRUE(p.controller->newDocument());
        w = p.controller->currentDocument();
        w->document.backgroundMode = 4;  // white
        p.frame();                       // the first frame sizes the view
    }
    Rgb at(int x, int y) {
        const std::vector<uint8_t> px = w->view().frame().readPixels(x, y, 1, 1);
        return px.size() == 4 ? Rgb{px[0], px[1], px[2]} : Rgb{-1, -1, -1};
    }
    int width() { return w->view().frameWidth(); }
    int height() { return w->view().frameHeight(); }
};

constexpr Rgb kWhite{255, 255, 255};

TEST_F(SceneView, ZoomTwoDrawsTheWorldPointAtTwiceItsPlace) {
    p.engine().newSprite(1, 10, 10);  // the paper sheet, opaque to its corner
    w->document.ScenesZoomChanged(3);
    p.engine().setOffsetX(0, 0);
    p.frame();
    EXPECT_EQ(at(19, 19), kWhite);
    EXPECT_EQ(at(19, 25), kWhite);
    EXPECT_NE(at(21, 21), kWhite);
    w->document.ScenesZoomChanged(2);
    p.engine().setOffsetX(0, 0);
    p.frame();
    EXPECT_NE(at(11, 11), kWhite);
    EXPECT_EQ(at(9, 30), kWhite);
}

TEST_F(SceneView, TheScreenRectangleStaysCentredWhileScrolling) {
    w->window().setSize(1120, 760);  // wider than the display it opened on, to hold the rectangle
    p.frame();
    w->document.showRectFlag = 1;
    const int left = width() / 2 - 400, top = height() / 2 - 300;
    ASSERT_GT(left, 2);
    for (const double offset : {0.0, 123.0}) {
        p.engine().setOffsetX(offset, -offset);
        p.frame();
        // Red over white at 0.8 on the left edge, half way down.
        bool red = false;
        for (int x = left - 1; x <= left + 1; ++x) {
            const Rgb edge = at(x, top + 300);
            red = red || (edge[0] == 255 && edge[1] < 80 && edge[2] < 80);
        }
        EXPECT_TRUE(red) << offset;
        EXPECT_EQ(at(left + 3, top + 300), kWhite) << offset;
    }
}

TEST_F(SceneView, TheCheckerboardStartsAtTheOffsetRemainderLessOneCell) {
    w->document.backgroundMode = 1;
    w->document.controls.gridSize = "32";
    p.engine().setOffsetX(40, 0);
    p.frame();
    // Columns from -24: 8 to 40 is one cell, 40 to 72 the next.
    const int a = at(7, 5)[0], b = at(8, 5)[0], c = at(39, 5)[0], d = at(40, 5)[0];
    EXPECT_NE(a, b);
    EXPECT_EQ(b, c);
    EXPECT_NE(c, d);
    EXPECT_EQ(a, d);
    for (int grey : {a, b}) EXPECT_TRUE(std::abs(grey - 230) <= 1 || std::abs(grey - 204) <= 1) << grey;
}

// A grid too fine for the screen to show (a size of 1, or the field emptied) draws the view in
// the checker's mean grey, not a cell for every pixel.
TEST_F(SceneView, AGridFinerThanTheScreenShowsTheCheckersGrey) {
    w->document.backgroundMode = 1;
    for (const char* size : {"1", "", "3"}) {
        w->document.controls.gridSize = size;
        p.frame();
        for (const int x : {10, 11, 12, 13})
            EXPECT_NEAR(at(x, 20)[0], 217, 1) << "grid size \"" << size << "\" at x " << x;
    }
}

// The checkerboard reaches every edge of the view, scrolled either way and at every zoom: the frame,
// emptied to magenta first, keeps none of it.
TEST_F(SceneView, TheCheckerboardCoversTheWholeView) {
    ZTEngine& e = p.engine();
    w->document.backgroundMode = 1;
    w->document.controls.gridSize = "32";
    struct Case {
        int zoomItem;
        double offsetX, offsetY;
    };
    for (const Case c : {Case{2, -40, -25}, Case{2, -63.5, -1}, Case{2, 40, 25}, Case{0, -90, -70}, Case{3, -33, -31}}) {
        w->document.ScenesZoomChanged(c.zoomItem);
        e.setOffsetX(c.offsetX, c.offsetY);
        glClearColor(1, 0, 1, 1);
        e.getGL()->clear();
        p.frame();
        const std::vector<uint8_t> px = w->view().frame().readPixels(0, 0, width(), height());
        size_t magenta = 0;
        for (size_t i = 0; i + 3 < px.size(); i += 4) magenta += px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 255;
        EXPECT_EQ(magenta, 0u) << "zoom item " << c.zoomItem << " at " << c.offsetX << ", " << c.offsetY;
    }
}

// The bottom layer is drawn over the background without blending, so the background is left out
// where it will be covered: every pixel is still written, and each shows the sheet where a sheet
// reaches it and the checkerboard elsewhere, at edges between pixels, sheets meeting, zooms and
// scrolled views alike.
TEST_F(SceneView, TheBackgroundShowsWhereverTheBottomLayerLeavesIt) {
    ZTEngine& e = p.engine();
    w->document.controls.gridSize = "32";
    auto sheet = [&](double x, double y, double width, double height) {
        auto s = e.newSprite(1, x, y);  // the paper sheet, opaque to its corner
        s->setLayer(1);
        s->setSizeX(width, height);
        s->setPositionX(x, y);
        return s;
    };
    sheet(10.3, 20.7, 150.25, 90.5);
    sheet(160.55, 20.7, 60, 90.5);        // meeting the first at a fraction of a pixel
    sheet(40.5, 150.5, 200, 100);         // edges on pixel centres
    sheet(300, 40, 64, 64)->setRotation(30);  // turned: not counted as covering
    sheet(-50, 260, 5000, 3000);          // past the view's edges
    const size_t count = static_cast<size_t>(width()) * static_cast<size_t>(height()) * 4;
    // The frame emptied to a colour of its own before the scene is drawn into it, so that a pixel
    // nothing was drawn on differs from one frame to the next.
    auto drawn = [&](int background, float red, float green, float blue) {
        w->document.backgroundMode = background;
        glClearColor(red, green, blue, 1);
        e.getGL()->clear();
        p.frame();
        std::vector<uint8_t> px = w->view().frame().readPixels(0, 0, width(), height());
        EXPECT_EQ(px.size(), count);
        px.resize(count);
        return px;
    };
    struct Case {
        int zoomItem;
        double offsetX, offsetY;
    };
    for (const Case c : {Case{2, 0, 0}, Case{2, 17.25, 9.5}, Case{1, 3.5, 0}, Case{3, 20.75, 40.25}, Case{0, 0, 0}}) {
        w->document.ScenesZoomChanged(c.zoomItem);
        e.setOffsetX(c.offsetX, c.offsetY);
        const std::string where = "zoom item " + std::to_string(c.zoomItem) + " at " + std::to_string(c.offsetX);
        // A pixel the sheets cover is the same over white and over black; the checkerboard's
        // own colour at each pixel comes from a frame with the bottom layer hidden.
        const std::vector<uint8_t> overWhite = drawn(4, 0, 1, 0), overBlack = drawn(3, 0, 0, 1);
        e.setLayerDisplayFlag(1, 0);
        const std::vector<uint8_t> checkerboard = drawn(1, 1, 1, 0);
        e.setLayerDisplayFlag(1, 1);
        const std::vector<uint8_t> shown = drawn(1, 1, 0, 1);
        size_t covered = 0, wrong = 0;
        for (size_t i = 0; i < count; i += 4) {
            const bool sheetHere = std::equal(overWhite.begin() + long(i), overWhite.begin() + long(i + 4), overBlack.begin() + long(i));
            const std::vector<uint8_t>& expected = sheetHere ? overWhite : checkerboard;
            covered += sheetHere;
            wrong += !std::equal(shown.begin() + long(i), shown.begin() + long(i + 4), expected.begin() + long(i));
        }
        EXPECT_GT(covered, count / 4 / 4) << where;
        EXPECT_LT(covered, count / 4) << where;
        EXPECT_EQ(wrong, 0u) << where;
    }
}

TEST_F(SceneView, ASelectedSpriteWithAParentIsOutlinedInGreen) {
    const int32_t type = 1;
    auto car = p.engine().newSprite(type, 300, 300);
    car->setName("Car");
    auto wheel = p.engine().newSprite(type, 400, 100);
    wheel->setName("Car.Wheel");
    wheel->setSizeX(100, 100);
    w->document.updateParentChildLinks();
    auto greenNear = [&](int x, int y) {
        const std::vector<uint8_t> px = w->view().frame().readPixels(x - 2, y - 2, 5, 5);
        for (size_t i = 0; i + 3 < px.size(); i += 4)
            if (px[i] == 0 && px[i + 1] == 255 && px[i + 2] == 0) return true;
        return false;
    };
    w->document.SelectedSprite = wheel;
    p.frame();
    EXPECT_TRUE(greenNear(400, 150)) << "the left edge of the wheel";
    w->document.SelectedSprite = car;
    p.frame();
    EXPECT_FALSE(greenNear(300, 350)) << "no parent: blue at half opacity";
}

TEST_F(SceneView, ResizingAnotherWindowLeavesTheKeyViewAlone) {
    p.engine().newSprite(1, 30, 30);
    p.frame();
    const std::vector<uint8_t> before = w->view().frame().readPixels(0, 0, width(), height());

    const double engineWidth = p.engine().getSizeX();
    ASSERT_TRUE(p.controller->newDocument());
    DocumentWindow* other = p.controller->currentDocument();
    p.controller->makeKey(*w);
    other->view().setSize(300, 200);
    other->setDirty();
    p.frame();
    EXPECT_EQ(p.engine().getSizeX(), engineWidth);
    EXPECT_EQ(w->view().frame().readPixels(0, 0, width(), height()), before);
}

// A level's window made as small as the user can still holds its inspector and a scene view.
TEST_F(SceneView, AWindowMadeSmallKeepsRoomForItsSceneView) {
    w->window().setSize(300, 200);
    p.controller->pumpEvents();
    p.frame();
    EXPECT_GE(w->window().width(), 640);
    EXPECT_GE(w->window().height(), 480);
    EXPECT_GE(w->view().frame().width(), 300) << "the scene view beside the inspector";
}

// The window shows the scene frame as it is, pixel for pixel, where the interface puts it: when
// the interface is drawn anew, and when only the scene changed, where the interface is not drawn
// again and the frame alone is copied in, the interface around it left as it was.
TEST_F(SceneView, TheWindowShowsTheSceneFrameAsItIs) {
    platform::EditorWindow& window = w->window();
    window.setKeepFramePixels(true);
    const auto sprite = p.engine().newSprite(1, 30, 30);
    sprite->setColorR(0.3, 0.6, 0.9, 0.5);  // blended into the scene, half transparent
    std::vector<uint8_t> drawnInterface;        // the window as the interface was last drawn
    for (int i = 0, drawn = window.interfaceFramesDrawn(); i < 3; ++i) {  // the interface settles
        p.frame();
        if (window.interfaceFramesDrawn() != drawn) drawnInterface = window.lastFramePixels();
        drawn = window.interfaceFramesDrawn();
    }
    ASSERT_FALSE(drawnInterface.empty());
    // Where the frame lies in the window: its first row found there.
    const auto findView = [&](int& left, int& top) {
        const std::vector<uint8_t> scene = w->view().frame().readPixels(0, 0, width(), height());
        const std::vector<uint8_t>& shown = window.lastFramePixels();
        const size_t row = static_cast<size_t>(width()) * 4, windowRow = static_cast<size_t>(window.width()) * 4;
        for (top = 0; top + height() <= window.height(); ++top)
            for (left = 0; left + width() <= window.width(); ++left) {
                bool same = true;
                for (int y = 0; y < height() && same; ++y) {
                    const uint8_t* a = scene.data() + static_cast<size_t>(y) * row;
                    const uint8_t* b = shown.data() + static_cast<size_t>(top + y) * windowRow + static_cast<size_t>(left) * 4;
                    for (size_t i = 0; i < row && same; i += 4)  // the colour: the window may keep no alpha
                        same = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
                }
                if (same) return true;
            }
        return false;
    };
    int left = 0, top = 0;
    ASSERT_TRUE(findView(left, top)) << "the scene frame, unblended, somewhere in the window";
    // Everything of the window but the scene frame, as the interface last drew it.
    const auto interfacePixels = [&](std::vector<uint8_t> rest) {
        const size_t windowRow = static_cast<size_t>(window.width()) * 4;
        for (int y = top; y < top + height(); ++y)
            std::fill_n(rest.begin() + static_cast<long>(static_cast<size_t>(y) * windowRow + static_cast<size_t>(left) * 4),
                        static_cast<size_t>(width()) * 4, uint8_t{0});
        return rest;
    };
    const std::vector<uint8_t> settled = interfacePixels(drawnInterface);
    const int interfaceDrawn = window.interfaceFramesDrawn();
    for (int step = 1; step <= 3; ++step) {
        sprite->setPositionX(30 + 40 * step, 30 + 10 * step);
        p.frame();
        int l = 0, t = 0;
        ASSERT_TRUE(findView(l, t)) << "step " << step;
        EXPECT_EQ(std::make_pair(l, t), std::make_pair(left, top));
        EXPECT_TRUE(interfacePixels(window.lastFramePixels()) == settled) << "the interface around it stays as drawn, step " << step;
    }
    EXPECT_EQ(window.interfaceFramesDrawn(), interfaceDrawn) << "only the scene changed";
    w->document.ScenesZoomChanged(3);  // the zoom menu shows another item: the interface changes
    p.frame();
    EXPECT_GT(window.interfaceFramesDrawn(), interfaceDrawn);
    int l = 0, t = 0;
    EXPECT_TRUE(findView(l, t));
}

// Drawn straight into the window at the view's place, the scene looks as drawn into its own frame
// and copied in: blended, turned and scaled sprites, contact boxes, the selection's handles and
// texts, the screen rectangle, at fractions of a pixel and zoomed. The rasteriser works in window
// coordinates, so moved by the view's place its rounding of a filtered texel or of an edge at a
// pixel's boundary may differ: a few pixels in the view, by one step of a channel but for an edge
// or two; a picture out of place or not drawn would differ in thousands.
TEST_F(SceneView, TheSceneDrawnIntoTheWindowLooksAsDrawnIntoAFrameOfItsOwn) {
    platform::EditorWindow& window = w->window();
    window.setKeepFramePixels(true);
    ZTEngine& e = p.engine();
    auto sheet = e.newSprite(1, 40.3, 50.7);
    sheet->setSizeX(300.5, 200.25);
    auto turned = e.newSprite(1, 420.25, 80.5);
    turned->setRotation(33);
    turned->setColorR(0.3, 0.6, 0.9, 0.5);
    turned->setLayer(4);
    auto small = e.newSprite(1, 200, 400);
    small->setSizeX(37.5, 21.25);
    small->setLayer(7);
    w->document.SelectedSprite = small;
    w->document.showRectFlag = 1;
    w->document.backgroundMode = 1;
    w->document.controls.gridSize = "32";
    struct Case {
        const char* what;
        int zoomItem;
        double offsetX, offsetY;
        bool contactBoxes;
    };
    for (const Case c : {Case{"plain", 2, 0, 0, false}, Case{"scrolled, contact boxes", 2, 17.25, -9.5, true},
                         Case{"zoomed in", 3, 20.75, 40.25, false}, Case{"zoomed out", 0, -3.5, 7, true}}) {
        w->document.ScenesZoomChanged(c.zoomItem);
        e.setOffsetX(c.offsetX, c.offsetY);
        w->document.controls.contactBoxes = c.contactBoxes;
        const auto shown = [&](bool offscreen) {
            window.setScenesOffscreen(offscreen);
            for (int i = 0; i < 3; ++i) p.frame();
            EXPECT_EQ(w->view().frameOrigin() == std::make_pair(0, 0), offscreen) << c.what;
            return window.lastFramePixels();
        };
        const std::vector<uint8_t> copied = shown(true), direct = shown(false);
        ASSERT_EQ(direct.size(), copied.size());
        ASSERT_FALSE(direct.empty());
        int rounded = 0, apart = 0;
        for (size_t i = 0; i < direct.size(); i += 4) {
            int most = 0;
            for (size_t k = 0; k < 3; ++k) most = std::max(most, std::abs(int(direct[i + k]) - int(copied[i + k])));
            rounded += most > 0;
            apart += most > 1;
        }
        EXPECT_LE(rounded, width() * height() / 10000) << c.what;
        EXPECT_LE(apart, 2) << c.what;
        EXPECT_TRUE(shown(true) == copied) << c.what << ": and back";
    }
}

// A scene that changes in a few places is drawn again only there, straight into the window or
// into its own frame: each frame looks as the same frame drawn whole.
TEST_F(SceneView, AFrameDrawnAgainInPartLooksAsDrawnWhole) {
    platform::EditorWindow& window = w->window();
    ZTEngine& e = p.engine();
    auto sheet = e.newSprite(1, 40.3, 50.7);
    sheet->setSizeX(300.5, 200.25);
    auto turning = e.newSprite(1, 420.25, 80.5);
    turning->setColorR(0.3, 0.6, 0.9, 0.5);
    turning->setLayer(4);
    auto moving = e.newSprite(1, 200, 300);
    moving->setSizeX(37.5, 21.25);
    moving->setLayer(7);
    w->document.backgroundMode = 1;
    w->document.controls.gridSize = "32";
    const uint64_t before = e.getDisplay()->frames_->framesDrawnInPart();
    for (const bool offscreen : {false, true}) {
        window.setScenesOffscreen(offscreen);
        w->document.SelectedSprite = offscreen ? moving : nullptr;  // its handles and texts move with it
        w->document.controls.contactBoxes = offscreen;
        for (int i = 0; i < 3; ++i) p.frame();
        for (int step = 1; step <= 4; ++step) {
            turning->setRotation(21.5 * step);
            moving->setPositionX(200 + 35.25 * step, 300 - 12.5 * step);
            p.frame();
            const std::vector<uint8_t> inPart = w->view().readPixels(0, 0, width(), height());
            e.redrawNextFrame();
            p.frame();
            EXPECT_TRUE(w->view().readPixels(0, 0, width(), height()) == inPart)
                << "offscreen " << offscreen << ", step " << step;
        }
    }
    EXPECT_GE(e.getDisplay()->frames_->framesDrawnInPart() - before, 8u);
}

// A menu opened over the scene goes over it while the scene goes on being drawn beneath; closed,
// it leaves the scene whole, as it was drawn last.
TEST_F(SceneView, AMenuOverTheSceneCoversItWhileOpenAndLeavesItWhole) {
    platform::EditorWindow& window = w->window();
    window.setKeepFramePixels(true);
    auto sprite = p.engine().newSprite(1, 20, 20);
    sprite->setSizeX(200, 200);  // under the menu's place
    const auto settle = [&](int frames = 3) {
        for (int i = 0; i < frames; ++i) p.pumpAndTick();
    };
    settle();
    const std::pair<int, int> inWindow = w->view().frameOrigin();
    ASSERT_NE(inWindow, std::make_pair(0, 0)) << "drawn straight into the window";
    const int viewLeft = inWindow.first, viewTop = window.height() - inWindow.second - height();
    // The scene's part of the window, from the top left.
    const auto sceneInWindow = [&] {
        std::vector<uint8_t> out;
        const std::vector<uint8_t>& px = window.lastFramePixels();
        const size_t row = static_cast<size_t>(window.width()) * 4;
        for (int y = viewTop; y < viewTop + height(); ++y)
            out.insert(out.end(), px.begin() + long(y * row + size_t(viewLeft) * 4),
                       px.begin() + long(y * row + size_t(viewLeft + width()) * 4));
        return out;
    };
    const std::vector<uint8_t> before = sceneInWindow();
    ASSERT_EQ(w->view().readPixels(0, 0, width(), height()), before) << "the view read where it lies";

    pointTo(window, 15, 8);  // the menu bar's File menu
    settle(2);
    pushButton(window, true, 15, 8);
    settle(1);
    pushButton(window, false, 15, 8);
    settle();
    EXPECT_EQ(w->view().frameOrigin(), std::make_pair(0, 0)) << "covered: drawn into its own frame";
    EXPECT_NE(sceneInWindow(), before) << "the menu over the scene";
    sprite->setPositionX(300, 150);  // the scene changes beneath the menu
    settle();
    const std::vector<uint8_t> moved = w->view().readPixels(0, 0, width(), height());
    EXPECT_NE(moved, before);
    // Away from the menu the window shows the changed scene.
    const std::vector<uint8_t> shown = sceneInWindow();
    const size_t row = static_cast<size_t>(width()) * 4;
    for (int y = 250; y < height(); y += 37)
        EXPECT_TRUE(std::equal(shown.begin() + long(y * row), shown.begin() + long((y + 1) * row), moved.begin() + long(y * row)))
            << "row " << y;

    pushKey(window, SDL_SCANCODE_ESCAPE);
    pointTo(window, 600, 400);
    pushButton(window, true, 600, 400);
    pushButton(window, false, 600, 400);
    settle();
    EXPECT_EQ(w->view().frameOrigin(), inWindow) << "uncovered: straight into the window again";
    EXPECT_EQ(sceneInWindow(), moved);
}

}  // namespace
