// The program at the keyboard and the mouse: rebinding a key through real input events, the
// window shortcuts that play leaves to the keys it has bound, and the in-game settings page.
#include <gtest/gtest.h>

#include "live_program.h"
#include "platform/key_map.h"

namespace {

using live::LiveProgram;
using live::Step;
namespace vk = platform::vk;

// Plays sessions of the real program from scripts of steps. A test first builds its list, which
// runs nothing; run then tries the current step once per tick and moves on when it answers true.
// The lambdas therefore work on the test's locals by reference, and those must live until run
// returns. A step that pushes input usually answers true at once, and a later step waits for the
// effect. An EXPECT that fails inside a step is recorded and the script goes on, while answering
// false only means trying again until the limit.
TEST(LiveInput, AKeyPressedAfterTheClickIsBoundStoredAndFlies) {
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Options", "OptionsMenu"}, {"Set keys", "KeysMenu"}});

    // A key button waits for a key: it goes down on the loop's third look at the keyboard.
    int looks = 0;
    bool pressed = false;
    // Makes a step that sets the poll hook and holds at once. It must come before the click: the
    // key button then blocks the program in a loop where no step runs, so only the hook can press
    // the key. The two key codes are captured by value because the hook outlives this call.
    auto pressWhenAsked = [&](SDL_Scancode scancode, SDL_Keycode sym) {
        return Step{"arm", [&, scancode, sym] {
                        // Both variables serve every arming. With pressed left true from the W
                        // round, the hook would return at once and F11 would never go down.
                        looks = 0;
                        pressed = false;
                        p.platform().duringPoll = [&, scancode, sym] {
                            // The order of the tests matters: polls before the "new key" sprite
                            // exists are not counted, and once the key is pressed the count stays
                            // put. Looks 1 and 2 return, and look 3 pushes the key.
                            if (pressed || !p.engine().getSpriteWithName("new key") || ++looks < 3) return;
                            LiveProgram::key(true, scancode, sym);
                            pressed = true;
                        };
                        return true;
                    }};
    };
    steps.push_back(pressWhenAsked(SDL_SCANCODE_W, SDLK_w));
    steps.push_back(p.clickOn("Fire"));
    steps.push_back({"Fire bound to W", [&] { return pressed && p.game().getKey("Fire") == vk::W; }});
    steps.push_back({"W released", [&] {
                         EXPECT_EQ(looks, 3) << "the key was taken at once";
                         // Every press pushed needs its own release. W is pressed anew later, in
                         // play, and must be up before that.
                         LiveProgram::key(false, SDL_SCANCODE_W, SDLK_w);
                         return true;
                     }});
    // A key that is also a window shortcut is only bound: its press does not act again.
    steps.push_back(pressWhenAsked(SDL_SCANCODE_F11, SDLK_F11));
    steps.push_back(p.clickOn("CycleType"));
    steps.push_back({"CycleType bound to F11", [&] {
                         // With no key-down left in the queue, F11 has been taken by the program,
                         // so the next step's look at the window comes after any effect of taking
                         // it.
                         return pressed && p.game().getKey("CycleType") == vk::F11 && LiveProgram::keysTaken();
                     }});
    steps.push_back({"F11 released, still windowed", [&] {
                         LiveProgram::key(false, SDL_SCANCODE_F11, SDLK_F11);
                         EXPECT_TRUE(p.app().hasGameWindow());
                         EXPECT_EQ(p.menu().getCurrentMenu(), "KeysMenu");
                         return true;
                     }});
    // Leaving the key menu saves the binding.
    steps.push_back(p.clickOn("Back"));
    steps.push_back(p.menuShows("OptionsMenu"));
    steps.push_back({"stored", [&] {
                         // A new Preferences object is read from the file on each try, so this
                         // sees what was written to disk and not the running program's values.
                         const platform::Preferences saved(p.preferencesFile());
                         return saved.getInt("Fire key") == vk::W;
                     }});
    p.through(steps, {{"Back", "MainMenu"}, {"Play", "KVRPlayMenu"}, {"Solo Mission", "PlayMenu1P"},
                      {"New Game", "PlayMenuNewGame"}});
    // This caption ends in a space, unlike the "Play" of the main menu and the "Play!" of the
    // cooperation page.
    steps.push_back(p.clickOn("Play "));
    steps.push_back({"in play", [&] { return p.playing(); }});
    // The key stays down until a shot is counted, so the test does not depend on the exact tick at
    // which the ship can first fire.
    steps.push_back({"W held", [&] {
                         LiveProgram::key(true, SDL_SCANCODE_W, SDLK_w);
                         return true;
                     }});
    steps.push_back({"the ship fires on W", [&] { return p.game().p1Data.statShots > 0; }});
    steps.push_back({"W let go", [&] {
                         LiveProgram::key(false, SDL_SCANCODE_W, SDLK_w);
                         return true;
                     }});

    // failedStep names a step that ran into its limit. If the program ended early for another
    // reason, run is still false but the name is empty.
    EXPECT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

// The second player's missile key is keypad Enter, the first player's Alt: in a match both fire
// missiles, and the window stays as it is. Outside play the same keys switch to full screen, and
// F11 does in play too.
TEST(LiveInput, AltEnterInPlayIsTheMissileKeysAndF11StillSwitches) {
    LiveProgram p;
    // Alt goes first, so keypad Enter arrives as a key pressed with Alt held, and its event
    // carries the Alt modifier on the way down and up. Press and release are separate calls so
    // that a test can keep both keys held while it waits.
    auto altEnter = [](bool down) {
        LiveProgram::key(down, SDL_SCANCODE_LALT, SDLK_LALT, down ? KMOD_LALT : KMOD_NONE);
        LiveProgram::key(down, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_LALT);
    };
    auto f11 = [] {
        LiveProgram::key(true, SDL_SCANCODE_F11, SDLK_F11);
        LiveProgram::key(false, SDL_SCANCODE_F11, SDLK_F11);
    };
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    steps.push_back({"Alt+Enter on the menu", [&] {
                         altEnter(true);
                         altEnter(false);
                         return true;
                     }});
    steps.push_back({"full screen", [&] { return !p.app().hasGameWindow() && p.app().getFullscreenFlag(); }});
    steps.push_back({"F11 on the menu", [&] {
                         f11();
                         return true;
                     }});
    // Play has to start from a window, or the later check that Alt+Enter left the window alone
    // would prove nothing.
    steps.push_back({"a window again", [&] { return p.app().hasGameWindow(); }});

    p.through(steps, {{"Play", "KVRPlayMenu"}, {"2P Local", "PlayMenu2P"}, {"Cooperation", "2PCoopMenu"}});
    steps.push_back(p.clickOn("Play!"));
    steps.push_back({"in play", [&] { return p.playing() && p.game().twoPlayerMode; }});
    steps.push_back({"Alt+Enter in play", [&] {
                         altEnter(true);
                         return true;
                     }});
    // Each player's count must rise, as one key of the pair alone would move only one. The queue
    // must also be free of key-downs, so that the window is not checked while Enter is still
    // waiting.
    steps.push_back({"both missile keys pressed", [&] {
                         return p.game().p1Data.statShots > 0 && p.game().p2Data.statShots > 0 && LiveProgram::keysTaken();
                     }});
    steps.push_back({"still windowed", [&] {
                         EXPECT_TRUE(p.app().hasGameWindow());
                         EXPECT_FALSE(p.app().getFullscreenFlag());
                         EXPECT_TRUE(p.playing()) << "play goes on";
                         // Both keys are let go before the next step, so F11 is pushed without Alt
                         // held.
                         altEnter(false);
                         return true;
                     }});
    steps.push_back({"F11 in play", [&] {
                         f11();
                         return true;
                     }});
    steps.push_back({"full screen in play", [&] { return !p.app().hasGameWindow(); }});

    EXPECT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

// Escape opens the pause page; its Options lead to the settings page over play, whose buttons
// answer the mouse: Back returns to the pause page, Resume to play.
TEST(LiveInput, TheInGameSettingsPageIsLeftWithTheMouse) {
    LiveProgram p;
    // Both pages lie over play and the pause page is told apart by lacking "MusicPlus". Testing
    // for "Options" alone would not rule out the settings page. These two conditions serve as
    // steps or inside them, so they must answer false, not fail, while a page is still on its way.
    auto settingsShown = [&] { return !p.playing() && p.button("MusicPlus") && p.button("Resume"); };
    auto pauseShown = [&] { return !p.playing() && p.button("Options") && !p.button("MusicPlus"); };
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Play", "KVRPlayMenu"}, {"Solo Mission", "PlayMenu1P"}, {"New Game", "PlayMenuNewGame"}});
    steps.push_back(p.clickOn("Play "));
    steps.push_back({"in play", [&] { return p.playing(); }});
    steps.push_back({"Escape", [&] {
                         LiveProgram::key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
                         return true;
                     }});
    steps.push_back({"the pause page", [&] {
                         if (!pauseShown()) return false;
                         // Escape is released only once the page is up, and in the tick in which
                         // this step holds, so the release is pushed exactly once.
                         LiveProgram::key(false, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
                         return true;
                     }});
    steps.push_back(p.clickOn("Options"));
    steps.push_back({"the settings page", [&] {
                         if (!settingsShown()) return false;
                         // The list is walked to its end, as EXPECT_NE does not stop at a failure:
                         // each offending sprite is reported by name.
                         for (const ZTEngineSprite* s = p.game().OverlaySpriteList.get(); s; s = s->getNext().get())
                             EXPECT_NE(s->getExtra2(), 111) << "no weapon line on the settings page: " << s->getName();
                         return true;
                     }});
    steps.push_back(p.clickOn("Back"));
    steps.push_back({"the pause page again", pauseShown});
    steps.push_back(p.clickOn("Options"));
    steps.push_back({"the settings page again", settingsShown});
    steps.push_back(p.clickOn("Resume"));
    // Resume has to bring back the game as the current delegate with its game still running; a
    // return to the menus would satisfy neither.
    steps.push_back({"play again", [&] { return p.playing() && p.game().gameRunningFlag; }});

    EXPECT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

// A key tapped between two looks at the keyboard: its press and its release both wait in the
// queue when the next frame polls. It still acts, once: on the name page Return logs in, in play
// the fire key fires one shot.
void tap(SDL_Scancode scancode, SDL_Keycode sym) {
    // The queue keeps this order, so the key is already up again once both events are processed.
    // Only the queued press can tell the program that it was hit.
    LiveProgram::key(true, scancode, sym);
    LiveProgram::key(false, scancode, sym);
}

TEST(LiveInput, ReturnTappedBetweenTwoPollsLogsInOnce) {
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Play", "KVRPlayMenu"}, {"2P Internet", "KVRNetPlayMenu"}});
    steps.push_back({"a name typed", [&] {
                         // The field is missing until the page has made it, so the step tries
                         // again and pushes the text just once, when there is a field to take it.
                         if (!p.menu().getNameField()) return false;
                         SDL_Event ev{};
                         // SDL delivers typed characters as text events, apart from key events, so
                         // one event carries the whole name. Its buffer has a fixed size, which
                         // bounds the copy.
                         ev.type = SDL_TEXTINPUT;
                         if (SDL_Window* window = SDL_GL_GetCurrentWindow()) ev.text.windowID = SDL_GetWindowID(window);
                         std::snprintf(ev.text.text, sizeof ev.text.text, "%s", "Tester");
                         SDL_PushEvent(&ev);
                         return true;
                     }});
    steps.push_back({"the name in the field", [&] {
                         // Return must wait for this: pushed before the text has reached the
                         // field, it could act on an empty name.
                         const ZTEngineSprite* field = p.menu().getNameField();
                         return field && field->getName() == "Tester";
                     }});
    steps.push_back({"Return tapped", [&] {
                         tap(SDL_SCANCODE_RETURN, SDLK_RETURN);
                         return true;
                     }});
    steps.push_back({"logged in", [&] {
                         // The name is compared as an optional, so one that was never set counts
                         // as unequal and the step keeps waiting.
                         return p.menu().getCurrentMenu() == "KVRNetLobby_List" &&
                                p.menu().getNetworkName() == std::optional<std::string>("Tester");
                     }});
    EXPECT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

// Without a tracker to reach, the lobby's status line names the one of the settings and says it
// cannot be reached; the line ends on the page, where the typing line does, and no ink of it
// reaches the desk beside the page.
TEST(LiveInput, TheLobbyWithoutATrackerNamesItWithinThePage) {
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Play", "KVRPlayMenu"}, {"2P Internet", "KVRNetPlayMenu"}});
    steps.push_back({"a name and Return", [&] {
                         ZTEngineSprite* field = p.menu().getNameField();
                         if (!field) return false;
                         // The name is put straight into the field, since typing it is the
                         // previous test's subject. Only the Return goes through the event queue.
                         field->setName("Tester");
                         LiveProgram::key(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
                         return true;
                     }});
    steps.push_back({"the lobby", [&] {
                         if (p.menu().getCurrentMenu() != "KVRNetLobby_List") return false;
                         LiveProgram::key(false, SDL_SCANCODE_RETURN, SDLK_RETURN);
                         return true;
                     }});
    // The line is found by its full text, so a different host, port or wording leaves the step
    // waiting until its limit. Names under .invalid are reserved and never resolve, which keeps
    // the tracker out of reach on any network.
    const std::string said = "The tracker tracker.invalid:42024 cannot be reached";
    int frames = 0;
    steps.push_back({"the status line on the page", [&] {
                         const ZTEngineSprite* line = p.engine().getSpriteWithName(said);
                         const ZTEngineSprite* input = p.menu().getInputField();
                         // A text has no width until it is first drawn. The frame count comes last
                         // in the condition, so it rises only on ticks where the line is ready: 1
                         // to 9 wait, and the tenth goes on to measure.
                         if (!line || !input || line->getSizeX() <= 0 || ++frames < 10) return false;
                         // Positions are top-left corners, so position plus width is the right
                         // edge. The status line may end level with the typing line but not beyond
                         // it.
                         EXPECT_LE(line->getPositionX() + line->getSizeX(), input->getPositionX() + input->getSizeX());
                         int w = 0, h = 0;
                         const std::vector<uint8_t> shown = p.app().getSpriteEngine()->readFramePixels(w, h);
                         EXPECT_EQ(w, 800);
                         // The column 766 below holds only for a frame 800 wide, and an empty
                         // buffer must not be indexed. Answering true ends the step; a wrong width
                         // has already been recorded as a failure.
                         if (shown.empty() || w != 800) return true;
                         // The desk right of the sheet, along the line: its own blue-grey, no dark ink.
                         int inked = 0;
                         const int top = static_cast<int>(line->getPositionY()), bottom = top + static_cast<int>(line->getSizeY());
                         // The rows are clamped to the frame, so a line partly above or below it
                         // cannot lead to an index outside the buffer.
                         for (int y = std::max(top, 0); y < std::min(bottom, h); ++y)
                             for (int x = 766; x < w; ++x) {
                                 // Pixels are four bytes each, row after row: in a frame 800 wide,
                                 // x 766 in row 2 starts at (2 * 800 + 766) * 4 = 9464.
                                 const uint8_t* px = &shown[(static_cast<size_t>(y) * w + x) * 4];
                                 // Dark means that the three colour bytes average below 60, a sum
                                 // under 180: 50, 60 and 65 make 175 and count as ink, while three
                                 // times 60 does not.
                                 if (px[0] + px[1] + px[2] < 3 * 60) ++inked;
                             }
                         EXPECT_EQ(inked, 0) << "the line runs off the page";
                         return true;
                     }});
    EXPECT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

TEST(LiveInput, FireTappedBetweenTwoPollsFiresOneShot) {
    LiveProgram p;
    std::vector<Step> steps = {p.menuShows("MainMenu")};
    p.through(steps, {{"Play", "KVRPlayMenu"}, {"Solo Mission", "PlayMenu1P"}, {"New Game", "PlayMenuNewGame"}});
    steps.push_back(p.clickOn("Play "));
    int32_t shotsBefore = -1;
    steps.push_back({"the ship under control", [&] {
                         // The ship may not exist yet, and it must be fully opaque before the tap,
                         // so a ship still fading in is not taken for one under control.
                         const ZTEngineSprite* ship = p.game().p1Data.PlayerSprite.get();
                         if (!p.playing() || !p.game().gameRunningFlag || !ship || ship->getColorAlpha() != 1.0)
                             return false;
                         // The count is taken in the same tick as the tap, so shots from before
                         // are left out of the comparison.
                         shotsBefore = p.game().p1Data.statShots;
                         tap(SDL_SCANCODE_SPACE, SDLK_SPACE);
                         return true;
                     }});
    int frames = 0;
    steps.push_back({"half a second later, one shot", [&] {
                         // At 60 ticks a second, 30 tries make half a second, time for an unwanted
                         // second shot to show. If the key-down is still queued by then, the step
                         // waits on. The exact comparison catches a lost tap as well as a repeated
                         // shot.
                         if (++frames < 30 || !LiveProgram::keysTaken()) return false;
                         EXPECT_EQ(p.game().p1Data.statShots, shotsBefore + 1);
                         return true;
                     }});
    EXPECT_TRUE(p.run(steps)) << "never came: " << p.failedStep();
}

}  // namespace
