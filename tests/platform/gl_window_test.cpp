// Runs on SDL's offscreen driver (Mesa's software OpenGL), no display needed.
#include "platform/gl_window.h"

#include <SDL_opengl.h>

#include <array>

#include <gtest/gtest.h>

#include "support/keep_libraries.h"

namespace {

using platform::GLWindow;
using Rgba = std::array<uint8_t, 4>;

// SDL unloads Mesa's libraries with the last GL window; what they still hold would then read
// as leaks to the leak checker, with no names to suppress them by. Keeping every library that
// is loaded now mapped until the process ends leaves that memory reachable.
std::unique_ptr<GLWindow> openWindow(int w, int h, bool keepOffscreenFrame = false) {
    std::string error;
    platform::WindowSpec spec;
    spec.width = w;
    spec.height = h;
    spec.keepOffscreenFrame = keepOffscreenFrame;
    auto win = GLWindow::open(spec, error);
    EXPECT_TRUE(win) << error;
    if (win) testing_support::keepLoadedLibrariesMapped();
    return win;
}

// A pixel-exact 2-D projection over the whole frame, origin top left.
void pixelProjection(const GLWindow& win) {
    glViewport(0, 0, win.width(), win.height());
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, win.width(), win.height(), 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void fillRect(int x, int y, int w, int h, Rgba c) {
    glColor4ub(c[0], c[1], c[2], c[3]);
    glBegin(GL_QUADS);
    glVertex2i(x, y);
    glVertex2i(x + w, y);
    glVertex2i(x + w, y + h);
    glVertex2i(x, y + h);
    glEnd();
}

Rgba pixelAt(GLWindow& win, int x, int y) {
    const auto p = win.readPixels(x, y, 1, 1);
    if (p.size() != 4) return {1, 2, 3, 4};  // a value no test draws
    return {p[0], p[1], p[2], p[3]};
}

constexpr Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255};

TEST(GLWindow, OpensACompatibilityContextWithAClearedFrame) {
    auto win = openWindow(64, 48);
    ASSERT_TRUE(win);
    EXPECT_EQ(win->width(), 64);
    EXPECT_EQ(win->height(), 48);
    EXPECT_FALSE(win->isFullscreen());
    // Immediate mode is there: no core profile.
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_FALSE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(pixelAt(*win, 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(*win, 63, 47), (Rgba{0, 0, 0, 0}));
}

TEST(GLWindow, ReadsBackWhatWasDrawnTopRowFirst) {
    auto win = openWindow(64, 48);
    ASSERT_TRUE(win);
    pixelProjection(*win);
    fillRect(0, 0, 64, 48, kBlue);
    fillRect(0, 0, 16, 8, kRed);  // the top left corner, in y-down coordinates
    const auto block = win->readPixels(14, 6, 4, 4);
    ASSERT_EQ(block.size(), 4u * 4 * 4);
    auto at = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * 4 + x) * 4;
        return Rgba{block[i], block[i + 1], block[i + 2], block[i + 3]};
    };
    EXPECT_EQ(at(0, 0), kRed);   // (14, 6)
    EXPECT_EQ(at(1, 1), kRed);   // (15, 7)
    EXPECT_EQ(at(2, 1), kBlue);  // (16, 7)
    EXPECT_EQ(at(1, 2), kBlue);  // (15, 8)
    EXPECT_EQ(pixelAt(*win, 63, 47), kBlue);
}

TEST(GLWindow, ReadingOutsideTheFrameGivesNothing) {
    auto win = openWindow(32, 32);
    ASSERT_TRUE(win);
    struct Rect { int x, y, w, h; };
    for (const Rect r : {Rect{-1, 0, 1, 1}, Rect{0, -1, 1, 1}, Rect{31, 0, 2, 1}, Rect{0, 31, 1, 2},
                         Rect{0, 0, 0, 1}, Rect{0, 0, 1, -1}, Rect{INT32_MAX, 0, 1, 1}})
        EXPECT_TRUE(win->readPixels(r.x, r.y, r.w, r.h).empty()) << r.x << "," << r.y << " " << r.w << "x" << r.h;
    EXPECT_EQ(win->readPixels(0, 0, 32, 32).size(), 32u * 32 * 4);
}

// On the offscreen driver the window's buffer keeps its picture through a swap, so frames go
// straight into it unless the window is told to keep an offscreen frame; either way a frame
// stays until drawn over.
TEST(GLWindow, AFrameStaysUntilDrawnOver) {
    for (const bool keepOffscreenFrame : {false, true}) {
        SCOPED_TRACE(keepOffscreenFrame ? "offscreen frame" : "the window's buffer");
        auto win = openWindow(64, 48, keepOffscreenFrame);
        ASSERT_TRUE(win);
        EXPECT_EQ(win->drawsIntoWindow(), !keepOffscreenFrame);
        EXPECT_EQ(pixelAt(*win, 63, 47), (Rgba{0, 0, 0, 0}));  // the probe's marks are gone
        pixelProjection(*win);
        fillRect(0, 0, 64, 48, kRed);
        win->present();
        win->present();  // nothing drawn in between
        EXPECT_EQ(pixelAt(*win, 10, 10), kRed);
        EXPECT_EQ(pixelAt(*win, 50, 40), kRed);

        fillRect(0, 0, 32, 48, kBlue);  // drawing over half of the last frame, no clearing
        win->present();
        EXPECT_EQ(pixelAt(*win, 10, 10), kBlue);
        EXPECT_EQ(pixelAt(*win, 50, 40), kRed);
    }
}

TEST(GLWindow, PresentLeavesTheCallersScissorAlone) {
    auto win = openWindow(32, 32);
    ASSERT_TRUE(win);
    pixelProjection(*win);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 8, 8);
    win->present();
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);
}

// A window given a first colour starts in it, and so does each new frame: full screen, then a
// new window size, before anything is drawn there.
TEST(GLWindow, EveryNewFrameStartsInTheFirstColour) {
    std::string error;
    platform::WindowSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.firstColour = std::array<float, 4>{0xF4 / 255.0f, 0xF1 / 255.0f, 0xE6 / 255.0f, 1};
    auto win = GLWindow::open(spec, error);
    ASSERT_TRUE(win) << error;
    testing_support::keepLoadedLibrariesMapped();
    const Rgba paper{0xF4, 0xF1, 0xE6, 0xFF};
    EXPECT_EQ(pixelAt(*win, 0, 0), paper);
    EXPECT_EQ(pixelAt(*win, 159, 119), paper);

    pixelProjection(*win);
    fillRect(0, 0, 160, 120, kRed);
    platform::FullscreenError fullscreen;
    ASSERT_TRUE(win->enterFullscreen(800, 600, 60, fullscreen)) << fullscreen.detail;
    EXPECT_EQ(pixelAt(*win, win->width() - 1, win->height() - 1), paper) << "what was drawn before shows";

    win->leaveFullscreen(200, 150);
    EXPECT_EQ(pixelAt(*win, 199, 149), paper);
}

TEST(GLWindow, FullScreenAndBackKeepTheContext) {
    auto win = openWindow(320, 240);
    ASSERT_TRUE(win);
    // A texture made before the switch is still a texture afterwards.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);

    // The frame takes the size of the mode the display picks: the offscreen driver has any
    // size, a real display its nearest mode.
    const auto mode = win->display().bestMode(800, 600, 60);
    ASSERT_TRUE(mode);
    platform::FullscreenError error;
    ASSERT_TRUE(win->enterFullscreen(800, 600, 60, error)) << error.detail;
    EXPECT_TRUE(win->isFullscreen());
    EXPECT_EQ(win->width(), mode->width);
    EXPECT_EQ(win->height(), mode->height);
    EXPECT_TRUE(glIsTexture(texture));
    pixelProjection(*win);
    fillRect(0, 0, win->width(), win->height(), kGreen);
    EXPECT_EQ(pixelAt(*win, win->width() - 1, win->height() - 1), kGreen);
    EXPECT_FALSE(win->setContentSize(640, 480));  // full screen has no window size to set

    win->leaveFullscreen(400, 300);
    EXPECT_FALSE(win->isFullscreen());
    EXPECT_EQ(win->width(), 400);
    EXPECT_EQ(win->height(), 300);
    EXPECT_TRUE(glIsTexture(texture));
    pixelProjection(*win);
    fillRect(0, 0, 400, 300, kBlue);
    EXPECT_EQ(pixelAt(*win, 399, 299), kBlue);
    glDeleteTextures(1, &texture);
}

TEST(GLWindow, AFailedSwitchLeavesAWorkingWindow) {
    auto win = openWindow(320, 240);
    ASSERT_TRUE(win);
    platform::FullscreenError error;
    EXPECT_FALSE(win->enterFullscreen(0, 0, 60, error));
    EXPECT_EQ(error.step, platform::FullscreenStep::FindingMode);
    EXPECT_FALSE(error.detail.empty());
    EXPECT_FALSE(win->isFullscreen());
    EXPECT_EQ(win->width(), 320);
    pixelProjection(*win);
    fillRect(0, 0, 320, 240, kRed);
    EXPECT_EQ(pixelAt(*win, 319, 239), kRed);
}

TEST(GLWindow, OpensStraightIntoFullScreenOrFallsBackToTheWindow) {
    platform::WindowSpec spec;
    spec.width = 320;
    spec.height = 240;
    std::string error;
    platform::FullscreenError fsError;
    auto full = GLWindow::openFullscreen(spec, 800, 600, 60, fsError, error);
    ASSERT_TRUE(full) << error;
    testing_support::keepLoadedLibrariesMapped();
    EXPECT_TRUE(full->isFullscreen()) << fsError.detail;
    EXPECT_EQ(fsError.step, platform::FullscreenStep::None);
    full.reset();

    auto windowed = GLWindow::openFullscreen(spec, -1, 600, 60, fsError, error);
    ASSERT_TRUE(windowed) << error;
    EXPECT_FALSE(windowed->isFullscreen());
    EXPECT_EQ(fsError.step, platform::FullscreenStep::FindingMode);
    EXPECT_EQ(windowed->width(), 320);
    pixelProjection(*windowed);
    fillRect(0, 0, 320, 240, kGreen);
    EXPECT_EQ(pixelAt(*windowed, 319, 239), kGreen);
}

TEST(GLWindow, ResizingTheWindowResizesTheFrame) {
    auto win = openWindow(100, 80);
    ASSERT_TRUE(win);
    EXPECT_TRUE(win->setContentSize(200, 150));
    EXPECT_EQ(win->width(), 200);
    EXPECT_EQ(win->height(), 150);
    EXPECT_EQ(pixelAt(*win, 199, 149), (Rgba{0, 0, 0, 0}));
    // The whole new frame takes drawing, whether or not the window's own buffer grew with it.
    pixelProjection(*win);
    fillRect(0, 0, 200, 150, kGreen);
    win->present();
    EXPECT_EQ(pixelAt(*win, 199, 149), kGreen);
    EXPECT_FALSE(win->setContentSize(0, 10));
    EXPECT_FALSE(win->setContentSize(100000, 10));
    EXPECT_EQ(win->width(), 200);
}

TEST(GLWindow, TwoWindowsKeepTheirOwnFrames) {
    auto a = openWindow(32, 32);
    auto b = openWindow(32, 32);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->makeCurrent());
    pixelProjection(*a);
    fillRect(0, 0, 32, 32, kRed);
    ASSERT_TRUE(b->makeCurrent());
    pixelProjection(*b);
    fillRect(0, 0, 32, 32, kBlue);
    a->present();  // from whichever context is current
    EXPECT_EQ(pixelAt(*a, 5, 5), kRed);
    EXPECT_EQ(pixelAt(*b, 5, 5), kBlue);
    a.reset();  // closing one leaves the other's context current
    fillRect(0, 0, 8, 8, kGreen);
    EXPECT_EQ(pixelAt(*b, 5, 5), kGreen);
}

TEST(GLWindow, RefusesImpossibleSizes) {
    std::string error;
    platform::WindowSpec spec;
    spec.width = 0;
    EXPECT_FALSE(GLWindow::open(spec, error));
    EXPECT_FALSE(error.empty());
    spec.width = 100;
    spec.height = -3;
    EXPECT_FALSE(GLWindow::open(spec, error));
}

TEST(Display, ModesAndRefreshRateAreReadable) {
    platform::Display display;
    ASSERT_TRUE(display.ok());
    const auto desktop = display.desktopMode();
    ASSERT_TRUE(desktop);
    EXPECT_GT(desktop->width, 0);
    const auto rate = display.refreshRate();
    ASSERT_TRUE(rate);
    EXPECT_GE(*rate, 0);  // the offscreen driver does not tell: 0
    for (const auto& m : display.modes()) EXPECT_GT(m.width * m.height, 0);
    EXPECT_FALSE(display.bestMode(0, 600, 60));
}

}  // namespace
