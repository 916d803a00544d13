// The pause page over a world the level has turned: "Spin Cycle" starts the page a quarter turn
// round, and its pause page is drawn upright all the same, read back from the screen of the real
// program, paused by the menu key and by the window losing the focus.
#include <gtest/gtest.h>

#include <cmath>

#include "live_program.h"

namespace {

using live::LiveProgram;
using live::Step;

// The page as drawn: its red margin line runs down the left of the sheet, and its title stands
// in ink at the top.
void expectUprightPausePage(const std::vector<uint8_t>& rgba, int w, int h) {
    ASSERT_EQ(w, 800);
    ASSERT_EQ(h, 600);
    const auto at = [&](int x, int y) { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; };
    int marginRows = 0;
    for (int y = 160; y < 520; ++y) {
        bool red = false;
        for (int x = 112; x <= 126; ++x) {
            const uint8_t* p = at(x, y);
            red |= p[0] > 170 && p[1] < 170 && p[2] < 170 && p[0] > p[1] + 40;
        }
        marginRows += red;
    }
    EXPECT_GT(marginRows, 250) << "the sheet's margin runs down its left side";
    int ink = 0;
    for (int y = 78; y < 116; ++y)
        for (int x = 380; x < 500; ++x) {
            const uint8_t* p = at(x, y);
            ink += p[0] + p[1] + p[2] < 3 * 100;
        }
    EXPECT_GT(ink, 150) << "the title stands at the top";
}

void pauseTheTurnedPage(bool byFocus) {
    LiveProgram p;
    int ticks = 0;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    steps.push_back({"the sample", [&] {
                         p.game().preCustomGameLevel("Spin Cycle.ZarnokMap");
                         p.app().changeDelegate(2);
                         p.game().startGame();
                         return true;
                     }});
    steps.push_back({"the world turned", [&] { return p.playing() && ++ticks > 60 && std::fabs(p.game().gameRotation - 90) < 1; }});
    steps.push_back({"pause", [&] {
                         if (byFocus) {
                             SDL_Event ev{};
                             ev.type = SDL_WINDOWEVENT;
                             ev.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
                             if (SDL_Window* window = SDL_GL_GetCurrentWindow()) ev.window.windowID = SDL_GetWindowID(window);
                             SDL_PushEvent(&ev);
                         } else {
                             LiveProgram::key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
                         }
                         return true;
                     }});
    int frames = 0;
    steps.push_back({"the pause page drawn", [&] {
                         if (p.playing() || !p.button("Resume")) return false;
                         if (!byFocus) LiveProgram::key(false, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
                         if (++frames < 10) return false;
                         int w = 0, h = 0;
                         const std::vector<uint8_t> rgba = p.app().getSpriteEngine()->readFramePixels(w, h);
                         expectUprightPausePage(rgba, w, h);
                         return true;
                     }});
    EXPECT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

TEST(TurnedWorld, ThePausePageIsDrawnUprightWhenPausedByTheMenuKey) { pauseTheTurnedPage(false); }

TEST(TurnedWorld, ThePausePageIsDrawnUprightWhenTheWindowLosesTheFocus) { pauseTheTurnedPage(true); }

}  // namespace
