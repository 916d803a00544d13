// The click actions: navigation and the main menu, Escape, the options screen, key rebinding,
// the bestiary, web links and the network name.
#include "menu_fixture.h"

#include "app/prefs/game_preferences.h"
#include "platform/preferences.h"

namespace menu_test {
namespace {

// The scene every navigation test starts from: one button per caption.
void showButtons(MenuFixture& f, const std::string& scene, const std::vector<std::string>& captions) {
    // Writing the scene again under the same name replaces the buttons, so a test can call this
    // repeatedly with one fixture.
    std::vector<SceneSprite> sprites;
    for (const std::string& c : captions) sprites.push_back(button(c));
    f.writeScene(scene, sprites);
    f.show(scene);
}

// Clicks each caption in a fixture of its own, so that the sounds and calls checked belong to that
// single click. Four things are compared: the menu shown afterwards, a call to the application, a
// call to the screens, and the exact list of sounds.
TEST(MenuActions, EveryNavigationCaptionReachesItsAction) {
    struct Case {
        const char* caption;
        const char* from;
        const char* shows;       // the menu afterwards
        const char* appCall;     // "" for none
        const char* screenCall;  // "" for none
        std::vector<std::string> sounds;
    };
    // Hide and Quit leave the menu where it is, so only the logged call tells them apart.
    // Highscores and Local Highscores lead to the same screen from different menus. Clear is the
    // one row with two click sounds.
    const std::vector<Case> cases = {
        {"Solo Mission", "KVRPlayMenu", "PlayMenu1P", "", "setUpGameList", {"Click"}},
        {"2P Local", "KVRPlayMenu", "PlayMenu2P", "", "", {"Click"}},
        {"Competition", "PlayMenu2P", "2PCompMenu", "", "", {"Click"}},
        {"Cooperation", "PlayMenu2P", "2PCoopMenu", "", "", {"Click"}},
        {"Play", "MainMenu", "KVRPlayMenu", "", "", {"Click"}},
        {"Extras", "MainMenu", "ExtrasMenu", "", "", {"Click"}},
        {"Credits", "MainMenu", "CreditsMenu", "", "", {"Click"}},
        {"Testers", "CreditsMenu", "CreditsTestersMenu", "", "", {"Click"}},
        {"Options", "MainMenu", "OptionsMenu", "", "", {"Click"}},
        {"Set keys", "OptionsMenu", "KeysMenu", "", "", {"Click"}},
        {"Hide", "MainMenu", "MainMenu", "hide", "", {"Click"}},
        {"Quit", "MainMenu", "MainMenu", "quit", "", {"Click"}},
        {"Back", "ExtrasMenu", "MainMenu", "", "", {"Click"}},
        {"Highscores", "MainMenu", "HighscoresMenu", "", "setUpHighscores", {"Click"}},
        {"Local Highscores", "ExtrasMenu", "HighscoresMenu", "", "setUpHighscores", {"Click"}},
        {"Network Highscores", "ExtrasMenu", "HighscoresNetMenu", "", "getNetworkHighscores", {"Click"}},
        {"Best Times", "ExtrasMenu", "HighscoresNet1PMenu", "", "getNetworkTimes", {"Click"}},
        {"Clear", "HighscoresMenu", "HighscoresMenu", "", "clearHighscores", {"Click", "Click"}},
        {"Bestiary", "ExtrasMenu", "BestiaryMenu", "", "", {"Click"}},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        showButtons(f, c.from, {c.caption, "Back"});
        // A click that fails ends the whole test here, as the checks below would only report its
        // consequences.
        ASSERT_TRUE(f.click(c.caption)) << c.caption;
        EXPECT_EQ(f.menu.getCurrentMenu(), c.shows) << c.caption;
        // An empty string in the table means that no call is named. The log is then not checked at
        // all, so such a row does not prove that the application stayed idle.
        if (*c.appCall) {
            EXPECT_TRUE(f.app.logged(c.appCall)) << c.caption;
        }
        if (*c.screenCall) {
            EXPECT_TRUE(f.screens.logged(c.screenCall)) << c.caption;
        }
        // A caption that no menu action takes is handed on to the screens as "caption:" plus its
        // text, as the next test shows. Its absence proves that the menu handled the click itself.
        EXPECT_FALSE(f.screens.logged(std::string("caption:") + c.caption)) << c.caption << " fell through";
        EXPECT_EQ(f.sounds(), c.sounds) << c.caption;
    }
}

// Captions are matched exactly: "Quit " with a trailing space and "back" in lower case are not the
// buttons Quit and Back. Each must arrive at the screens unchanged, as the only entry in their
// log, and must neither call the application nor change the menu.
TEST(MenuActions, CaptionsOfLaterScreensAndUnknownOnesReachTheGameActions) {
    for (const char* caption : {"New Game", "Play!", "Resume", "2P Internet", "Quit ", "back", "Nothing at all"}) {
        MenuFixture f;
        showButtons(f, "MainMenu", {caption});
        f.click(caption);
        EXPECT_EQ(f.screens.log, std::vector<std::string>{std::string("caption:") + caption});
        EXPECT_TRUE(f.app.log.empty()) << caption;
        EXPECT_EQ(f.menu.getCurrentMenu(), "MainMenu");
    }
}

TEST(MenuActions, MenusTowardsPlayTakeTheMenuKeyFromTheBinding) {
    for (const char* caption : {"Solo Mission", "2P Local"}) {
        MenuFixture f;
        // The binding is changed before the click, so F5 can only reach the menu key if the action
        // reads the binding at that moment.
        f.game.keys["Menu"] = platform::vk::F5;
        showButtons(f, "KVRPlayMenu", {caption});
        f.click(caption);
        EXPECT_EQ(f.menu.getMenuKey(), platform::vk::F5) << caption;
    }
}

// Starts from values that differ from the expected ones, so a missing reset shows. Play must bring
// both tallies to 0, and Cooperation must turn 1 minute into 4.
TEST(MenuActions, PlayResetsTheTalliesAndCooperationTheMinutes) {
    MenuFixture f;
    f.menu.setPlayer1Wins(4);
    f.menu.setPlayer2Wins(2);
    f.menu.setMatchMinutes(1);
    showButtons(f, "MainMenu", {"Play"});
    f.click("Play");
    EXPECT_EQ(f.menu.getPlayer1Wins(), 0);
    EXPECT_EQ(f.menu.getPlayer2Wins(), 0);
    showButtons(f, "PlayMenu2P", {"Cooperation"});
    f.click("Cooperation");
    EXPECT_EQ(f.menu.getMatchMinutes(), 4);
}

// Next leaves the front page, so the second visit would open on a later page if the number were
// kept. Entering through the Bestiary button has to set it back to 0.
TEST(MenuActions, TheBestiaryStartsAtItsFrontPage) {
    MenuFixture f;
    f.writeScene("BestiaryMenu", {button("Next")});
    showButtons(f, "ExtrasMenu", {"Bestiary"});
    f.click("Bestiary");
    f.click("Next");
    f.menu.goToMenu("ExtrasMenu");
    showButtons(f, "ExtrasMenu", {"Bestiary"});
    f.click("Bestiary");
    EXPECT_EQ(f.menu.getBestiaryNr(), 0);
}

// In the navigation table these two captions end on HighscoresNetMenu and HighscoresNet1PMenu.
// When the request times out, the action must not go on to those menus and cover the timeout
// screen.
TEST(MenuActions, NetworkRequestsThatTimeOutStayOnTheTimeoutScreen) {
    for (const char* caption : {"Network Highscores", "Best Times"}) {
        MenuFixture f;
        f.screens.timeoutOnNetworkRequest = true;
        showButtons(f, "ExtrasMenu", {caption});
        f.click(caption);
        EXPECT_EQ(f.menu.getCurrentMenu(), "NetTimeout") << caption;
    }
}

// The same captions act differently while a menu lies over a running world: they go through the
// game object, whose log is compared in exact order, and leave the application and the current
// menu alone.
TEST(MenuActions, InGameTheMainMenuButtonsActThroughTheGame) {
    struct Case {
        const char* caption;
        std::vector<std::string> game;
        std::vector<std::string> sounds;
        bool keysHeld;
    };
    // Options resumes the game before it opens the in-game options, and is the only row that marks
    // the keys as held. Back resumes and then pauses again. Testers opens its menu without a click
    // sound.
    const std::vector<Case> cases = {
        {"Testers", {"goToMenu:CreditsTestersMenu"}, {}, false},
        {"Options", {"resume", "goToMenu:InGameOptionsMenu"}, {"Click"}, true},
        {"Quit", {"exitGameTo:MainMenu"}, {"Click"}, false},
        {"Back", {"resume", "pause"}, {"Click"}, false},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        // Rock serves as a marker: if an action replaced the world's scene instead of the overlay,
        // the sprite would be gone.
        f.writeScene("World", {image("Rock")});
        f.show("World");
        f.showInGameMenu("PauseMenu", {button(c.caption)});
        f.click(c.caption);
        EXPECT_EQ(f.game.log, c.game) << c.caption;
        EXPECT_EQ(f.sounds(), c.sounds) << c.caption;
        EXPECT_EQ(f.menu.getKeysHeldFlag(), c.keysHeld) << c.caption;
        EXPECT_TRUE(f.app.log.empty()) << c.caption;
        EXPECT_EQ(f.menu.getCurrentMenu(), "World") << c.caption;
        EXPECT_NE(f.engine.getSpriteWithName("Rock"), nullptr) << c.caption;  // the world is untouched
    }
}

// ---- Escape ----

TEST(MenuBack, EscapeLeadsBackAlongTheMenuTree) {
    struct Case {
        const char* from;
        const char* to;
    };
    // The table pairs each menu with the one Escape must lead to. Most of these rows go up one
    // level, but HighscoresNetMenu goes straight to MainMenu while HighscoresNet1PMenu stops at
    // ExtrasMenu.
    const std::vector<Case> cases = {
        {"PlayMenu1P", "KVRPlayMenu"},       {"PlayMenu2P", "KVRPlayMenu"},
        {"PlayCustomMenu", "KVRPlayMenu"},   {"KVRNetSetup", kLobbyList},
        {"2PCoopMenu", "PlayMenu2P"},        {"2PCompMenu", "PlayMenu2P"},
        {"HighscoresNet1PMenu", "ExtrasMenu"}, {"BestiaryMenu", "ExtrasMenu"},
        {"KVRNetPlayMenu", kLobbyList},      {"CreditsTestersMenu", "CreditsMenu"},
        {"PlayMenuNewGame", "PlayMenu1P"},   {"PlayMenuNewGameHard", "PlayMenu1P"},
        {"ExtrasMenu", "MainMenu"},          {"HighscoresNetMenu", "MainMenu"},
        {"KVRPlayMenu", "MainMenu"},         {"KeysWarningMessage", "MainMenu"},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        showButtons(f, c.from, {"Back"});
        int highlightedDraws = 0;
        // Counts the draws in which Back wears the highlighted font. The lookup can come back null
        // once the menu has changed, so the pointer is tested before use.
        f.display.onDraw = [&] {
            if (const ZTEngineSprite* back = f.engine.getSpriteWithName("Back"))
                highlightedDraws += back->getExtra1() == kHighlightedFont;
        };
        f.menu.clickBack();
        EXPECT_EQ(f.menu.getCurrentMenu(), c.to) << c.from;
        // The button must be seen highlighted in exactly two draws, and the game is asked to wait
        // once, so that Escape looks like a press of the button.
        EXPECT_EQ(highlightedDraws, 2) << c.from;
        EXPECT_EQ(f.game.log, std::vector<std::string>{"wait:5"}) << c.from;
        // Leaving these menus must not write the preferences; the key menu, tested next, does.
        EXPECT_FALSE(f.app.logged("save")) << c.from;
    }
}

// The key menu has no fixed parent: Escape returns to whichever menu was shown before it. Two
// different starting menus prove that the target is remembered and not built in.
TEST(MenuBack, EscapeFromTheKeyMenuReturnsWhereItCameFromAndSaves) {
    for (const char* before : {"OptionsMenu", "2PCoopMenu"}) {
        MenuFixture f;
        f.writeScene("KeysMenu", {button("Back")});
        f.menu.goToMenu(before);
        f.menu.goToMenu("KeysMenu");
        // Drops what the two menu changes logged, so the single "save" compared below comes from
        // Escape alone.
        f.clearLogs();
        f.menu.clickBack();
        EXPECT_EQ(f.menu.getCurrentMenu(), before);
        EXPECT_EQ(f.app.log, std::vector<std::string>{"save"});
    }
}

TEST(MenuBack, LeavingTheNetworkScreens) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> app;
        std::vector<std::string> screens;
        std::vector<std::string> sounds;
    };
    // Leaving the lobby, with or without the chat, stops networking and goes up to the play menu.
    // Leaving an invitation goes back to the lobby instead: the invitation is cancelled or refused
    // first, and only then is the lobby set up again. The "Menu" entry in the sounds appears only
    // in those two rows.
    const std::vector<Case> cases = {
        {kLobbyList, "KVRPlayMenu", {"stopNetworking"}, {"forgetLobbySprites"}, {"Click", "Click"}},
        {kLobbyChat, "KVRPlayMenu", {"stopNetworking"}, {"forgetLobbySprites"}, {"Click", "Click"}},
        {"KVRInviting", kLobbyList, {"startNetworking:"}, {"cancelInvitation", "setUpNetworkLobby"}, {"Click", "Menu", "Click"}},
        {"KVRInvited", kLobbyList, {"startNetworking:"}, {"refuseInvitation:Player refused.", "setUpNetworkLobby"}, {"Click", "Menu", "Click"}},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        // The chat counts as expanded only while the chat scene is being shown. The flag is
        // cleared before Escape, so that both lobby rows leave from the same state.
        f.menu.setNetLobbyChatExpanded(std::string(c.from) == kLobbyChat);
        showButtons(f, c.from, {"Back"});
        f.menu.setNetLobbyChatExpanded(false);
        f.menu.clickBack();
        EXPECT_EQ(f.menu.getCurrentMenu(), c.to) << c.from;
        // Cursor calls are filtered out because the table lists only the networking calls, which
        // are then compared in full and in order.
        std::vector<std::string> appCalls;
        for (const auto& e : f.app.log)
            if (e != "cursor") appCalls.push_back(e);
        EXPECT_EQ(appCalls, c.app) << c.from;
        EXPECT_EQ(f.screens.log, c.screens) << c.from;
        EXPECT_EQ(f.sounds(), c.sounds) << c.from;
    }
}

// Escape acts through the Back button, so a scene without one must give no sound, no menu change
// and not even a highlighting draw.
TEST(MenuBack, WithoutABackButtonEscapeDoesNothing) {
    MenuFixture f;
    showButtons(f, "PlayMenu1P", {"New Game"});
    f.menu.clickBack();
    EXPECT_EQ(f.menu.getCurrentMenu(), "PlayMenu1P");
    EXPECT_TRUE(f.sounds().empty());
    EXPECT_EQ(f.display.draws, 0);
}

// ---- Options ----

// The options screen with its buttons, the given volumes and sensitivities.
void showOptions(MenuFixture& f, short music, short sound, int32_t turn = 100, int32_t acc = 100) {
    f.writeScene("OptionsMenu",
                 {image("MusicMinus"), image("MusicPlus"), image("SoundMinus"), image("SoundPlus"), image("TurnMinus"),
                  image("TurnPlus"), image("AccMinus"), image("AccPlus"), image("ResMinus"), image("ResPlus"),
                  button("Switch"), checkBox("Fullscreen"), button("Fullscreen2"), checkBox("ChangeSysVol"),
                  button("ChangeSysVol2"), checkBox("NoMenuMusic"), button("NoMenuMusic2"),
                  label("m", kTagMusicVolume), label("s", kTagSoundVolume), label("r", kTagScreenSize),
                  label("t", kTagTurnSensitivity), label("a", kTagThrustSensitivity)});
    // Volumes and sensitivities are set before the scene is shown, so the screen opens with them
    // already in place.
    f.sound.setMusicVolume(music);
    f.sound.setSoundVolume(sound);
    f.game.turn = turn;
    f.game.acc = acc;
    f.show("OptionsMenu");
}

// A step shows 5 % more or less: the volume goes to the least value that shows the next multiple
// of 5, from one off that grid too.
TEST(MenuOptions, VolumesStepByFiveShownPercentWithinTheirRange) {
    struct Case {
        const char* caption;
        short before, after;
        std::vector<std::string> sounds;
        bool plusGreyed, minusGreyed;
    };
    // Volumes run from 0 to 250 and the shown percentage is rounded down: 162 is 64.8 % and shows
    // 64 %. Since 65 % of 250 is 162.5, the least value that shows it is 163. At the limits the
    // sounds differ: MusicPlus, MusicMinus and SoundPlus stay silent when nothing can change,
    // while SoundMinus at 0 still plays its sample.
    const std::vector<Case> cases = {
        {"MusicPlus", 150, 163, {"Click"}, false, false},   // 60 % to 65 %
        {"MusicPlus", 162, 163, {"Click"}, false, false},   // 64 % to 65 %
        {"MusicPlus", 237, 238, {"Click"}, false, false},   // 94 % to 95 %
        {"MusicPlus", 238, 250, {"Click"}, true, false},
        {"MusicPlus", 244, 250, {"Click"}, true, false},
        {"MusicPlus", 250, 250, {}, true, false},
        {"MusicMinus", 150, 138, {"Click"}, false, false},  // 60 % to 55 %
        {"MusicMinus", 162, 150, {"Click"}, false, false},  // 64 % to 60 %
        {"MusicMinus", 25, 13, {"Click"}, false, false},    // 10 % to 5 %
        {"MusicMinus", 13, 0, {"Click"}, false, true},
        {"MusicMinus", 5, 0, {"Click"}, false, true},
        {"MusicMinus", 0, 0, {}, false, true},
        {"SoundPlus", 150, 163, {"EnemyFire"}, false, false},
        {"SoundPlus", 244, 250, {"EnemyFire"}, true, false},
        {"SoundPlus", 250, 250, {}, true, false},
        {"SoundMinus", 150, 138, {"EnemyFire"}, false, false},
        {"SoundMinus", 5, 0, {"EnemyFire"}, false, true},
        {"SoundMinus", 0, 0, {"EnemyFire"}, false, true},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        const bool music = std::string(c.caption).starts_with("Music");
        // The volume that is not under test stays at 150, well away from both limits.
        showOptions(f, music ? c.before : 150, music ? 150 : c.before);
        const std::string plus = music ? "MusicPlus" : "SoundPlus", minus = music ? "MusicMinus" : "SoundMinus";
        // Both buttons are recoloured beforehand, so a normal colour afterwards shows that the
        // click has set it. That holds at the limits too: MusicPlus at 250 changes no volume but
        // must still leave MusicMinus normal.
        f.find(plus)->setColorR(0.7, 0.7, 0.7, 1);
        f.find(minus)->setColorR(0.7, 0.7, 0.7, 1);
        f.click(c.caption);
        const short now = music ? f.sound.getMusicVolume() : f.sound.getSoundVolume();
        EXPECT_EQ(now, c.after) << c.caption << " from " << c.before;
        EXPECT_EQ(f.sounds(), c.sounds) << c.caption << " from " << c.before;
        EXPECT_EQ(MenuFixture::isGreyed(f.find(plus)), c.plusGreyed) << c.caption << " from " << c.before;
        EXPECT_EQ(MenuFixture::isGreyed(f.find(minus)), c.minusGreyed) << c.caption << " from " << c.before;
        // A button that is not greyed must have exactly the normal colour, not merely some colour
        // other than grey.
        EXPECT_TRUE(MenuFixture::isNormal(f.find(plus)) || c.plusGreyed);
        EXPECT_TRUE(MenuFixture::isNormal(f.find(minus)) || c.minusGreyed);
    }
}

TEST(MenuOptions, SensitivitiesStepByTenPercent) {
    struct Case {
        const char* caption;
        int32_t before, after;
        bool click, greyed;  // the clicked button greyed afterwards
    };
    // The range is 10 to 100 in steps of 10. A step that arrives at a limit still clicks and greys
    // its button, as 90 to 100 does. A further click at the limit changes nothing and makes no
    // sound, but the button stays greyed.
    const std::vector<Case> cases = {
        {"TurnPlus", 50, 60, true, false},   {"TurnPlus", 90, 100, true, true},
        {"TurnPlus", 100, 100, false, true}, {"TurnMinus", 50, 40, true, false},
        {"TurnMinus", 20, 10, true, true},   {"TurnMinus", 10, 10, false, true},
        {"AccPlus", 10, 20, true, false},    {"AccPlus", 100, 100, false, true},
        {"AccMinus", 100, 90, true, false},  {"AccMinus", 10, 10, false, true},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        const bool turn = std::string(c.caption).starts_with("Turn");
        showOptions(f, 150, 150, turn ? c.before : 50, turn ? 50 : c.before);
        // Picks the opposite button of the same pair, for example TurnMinus for TurnPlus.
        const std::string other = std::string(c.caption).ends_with("Plus")
                                      ? (turn ? "TurnMinus" : "AccMinus")
                                      : (turn ? "TurnPlus" : "AccPlus");
        // Recoloured first, because every click on one button of the pair must bring the other
        // back to normal, even a click that changes no value.
        f.find(other)->setColorR(0.7, 0.7, 0.7, 1);
        f.click(c.caption);
        EXPECT_EQ(turn ? f.game.turn : f.game.acc, c.after) << c.caption << " from " << c.before;
        EXPECT_EQ(f.sounds(), c.click ? std::vector<std::string>{"Click"} : std::vector<std::string>{}) << c.caption;
        EXPECT_EQ(MenuFixture::isGreyed(f.find(c.caption)), c.greyed) << c.caption << " from " << c.before;
        EXPECT_TRUE(MenuFixture::isNormal(f.find(other))) << c.caption;
        // The other sensitivity started at 50 and must still be there, which catches a button
        // wired to the wrong setting.
        EXPECT_EQ(turn ? f.game.acc : f.game.turn, 50);
    }
}

// All the way up and down again, each step shows 5 % more or less than the one before.
TEST(MenuOptions, EveryVolumeStepShowsFivePercent) {
    MenuFixture f;
    showOptions(f, 0, 150);
    f.menu.render();
    // The label's text is the sprite's name, so the sprite is looked up by its tag, which stays
    // the same as the text changes.
    std::vector<std::string> shown = {f.findTag(kTagMusicVolume)->getName()};
    // Twenty steps of 5 % cover the whole range from 0 % to 100 %. The scene is rendered after
    // each click because the label takes its new text when a frame is drawn.
    for (int i = 0; i < 20; ++i) {
        f.click("MusicPlus");
        f.menu.render();
        shown.push_back(f.findTag(kTagMusicVolume)->getName());
    }
    for (int i = 0; i < 20; ++i) {
        f.click("MusicMinus");
        f.menu.render();
        shown.push_back(f.findTag(kTagMusicVolume)->getName());
    }
    std::vector<std::string> expected;
    for (int p = 0; p <= 100; p += 5) expected.push_back(std::to_string(p) + "%");
    // Starts at 95 because 100 % is already listed as the top of the climb. That makes 21 texts up
    // and 20 down, matching the first reading and the 40 clicks.
    for (int p = 95; p >= 0; p -= 5) expected.push_back(std::to_string(p) + "%");
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(f.sound.getMusicVolume(), 0);
}

TEST(MenuOptions, ChangedSettingsShowOnTheNextFrame) {
    MenuFixture f;
    showOptions(f, 150, 150, 100, 100);
    f.click("MusicPlus");
    f.click("SoundMinus");
    f.click("TurnMinus");
    f.click("AccMinus");
    f.click("AccMinus");
    f.click("ResPlus");
    // One frame has to bring all five labels up to date. Music goes from 150 to 163 and shows 65
    // %, sound goes to 138 and shows 55 %, and the two AccMinus clicks take 100 to 80.
    f.menu.render();
    EXPECT_EQ(f.findTag(kTagMusicVolume)->getName(), "65%");
    EXPECT_EQ(f.findTag(kTagSoundVolume)->getName(), "55%");
    EXPECT_EQ(f.findTag(kTagTurnSensitivity)->getName(), "90%");
    EXPECT_EQ(f.findTag(kTagThrustSensitivity)->getName(), "80%");
    EXPECT_EQ(f.findTag(kTagScreenSize)->getName(), "1024x768");
}

// The buttons only choose a size; applying it is left to Switch. The table therefore checks the
// chosen width and height, the greying of the two buttons, and whether Switch can be clicked for
// that choice.
TEST(MenuOptions, ScreenSizesStepThroughTheOfferedOnes) {
    struct Case {
        const char* caption;
        double shownWidth;  // the engine's screen width when the screen opens
        bool window;
        int32_t after;
        bool click, plusGreyed, minusGreyed, switchLive;
    };
    // The widths on offer are 640, 800, 1024 and 1280. From 900, which is not among them, a step
    // goes to the nearest offered width in its direction: 800 down or 1024 up. In a window Switch
    // stays live for every size, while in full screen it depends on what the display offers.
    const std::vector<Case> cases = {
        {"ResPlus", 800, true, 1024, true, false, false, true},
        {"ResPlus", 1024, true, 1280, true, true, false, true},
        {"ResPlus", 1280, true, 1280, false, true, false, true},
        {"ResMinus", 800, true, 640, true, false, true, true},
        {"ResMinus", 1280, true, 1024, true, false, false, true},
        {"ResMinus", 640, true, 640, false, false, true, true},
        {"ResPlus", 800, false, 1024, true, false, false, true},     // the display offers 1024 x 768
        {"ResPlus", 1024, false, 1280, true, true, false, false},    // but not 1280 x 1024
        {"ResMinus", 900, true, 800, true, false, false, true},      // a hand-edited width moves on
        {"ResPlus", 900, true, 1024, true, false, false, true},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        // Must be set before the screen is shown, since the first step counts from the width the
        // engine reports at that point.
        f.display.width = c.shownWidth;
        f.app.window = c.window;
        showOptions(f, 150, 150);
        f.click(c.caption);
        EXPECT_EQ(f.menu.getNewWidth(), c.after) << c.caption << " from " << c.shownWidth;
        EXPECT_EQ(f.menu.getNewHeight(), MenuDelegate::heightForWidth(c.after));
        EXPECT_EQ(f.sounds(), c.click ? std::vector<std::string>{"Click"} : std::vector<std::string>{}) << c.caption;
        EXPECT_EQ(MenuFixture::isGreyed(f.find("ResPlus")), c.plusGreyed) << c.caption << " from " << c.shownWidth;
        EXPECT_EQ(MenuFixture::isGreyed(f.find("ResMinus")), c.minusGreyed) << c.caption << " from " << c.shownWidth;
        const ZTEngineSprite* sw = f.find("Switch");
        // A dead Switch loses its button tag as well as its colour, and the missing tag is what
        // keeps a click from reaching it.
        EXPECT_EQ(sw->getExtra2(), c.switchLive ? kTagButton : 0) << c.caption << " from " << c.shownWidth;
        EXPECT_EQ(MenuFixture::isGreyed(sw), !c.switchLive);
        EXPECT_TRUE(f.app.log.empty());  // nothing is applied before "Switch"
    }
}

// Switch may apply a size in a window, or in full screen if the display offers it. Of the four
// cases only 1280 in full screen is refused.
TEST(MenuOptions, SwitchAppliesTheChosenSizeWhenItCan) {
    struct Case {
        bool window;
        int32_t chosen;  // reached with ResPlus from 800
        bool applied;
    };
    for (const Case c : {Case{true, 1024, true}, Case{true, 1280, true}, Case{false, 1024, true},
                         Case{false, 1280, false}}) {
        MenuFixture f;
        f.app.window = c.window;
        showOptions(f, 150, 150);
        f.click("ResPlus");
        if (c.chosen == 1280) f.click("ResPlus");
        // 1111 is none of the offered widths, so finding it in the menu afterwards proves that the
        // width was read back from the engine. After a refused switch the chosen 1280 must remain,
        // although the engine reports 1111 here as well.
        f.display.width = 1111;  // what the engine reports after a switch
        f.click("Switch");
        EXPECT_EQ(f.app.logged("resolution:" + std::to_string(c.chosen)), c.applied) << c.chosen << " " << c.window;
        EXPECT_EQ(f.menu.getNewWidth(), c.applied ? 1111 : c.chosen);
    }
}

TEST(MenuOptions, SwitchAtTheCurrentSizeChangesNothing) {
    MenuFixture f;
    // The application already runs at the width the menu has chosen, so Switch has nothing to
    // apply and must not ask for a resolution change.
    f.app.resolution = 800;
    showOptions(f, 150, 150);
    f.click("Switch");
    EXPECT_TRUE(f.app.log.empty());
}

TEST(MenuOptions, TheFullScreenBoxSwitchesTheDisplay) {
    // The box and the button beside it must act alike. Whichever is clicked, the tick is looked
    // for on the Fullscreen box.
    for (const char* caption : {"Fullscreen", "Fullscreen2"}) {
        MenuFixture f;
        showOptions(f, 150, 150);
        f.click(caption);  // from the window
        EXPECT_EQ(f.app.log, std::vector<std::string>{"fullscreen:1"});
        EXPECT_EQ(MenuFixture::typeOf(f.find("Fullscreen")), kTickedBoxType);
        f.display.width = 1280;
        // Cleared between the clicks, so the log and the single sound compared below belong to the
        // way back to the window.
        f.clearLogs();
        f.click(caption);  // back to the window
        EXPECT_EQ(f.app.log, std::vector<std::string>{"fullscreen:0"});
        EXPECT_EQ(MenuFixture::typeOf(f.find("Fullscreen")), kEmptyBoxType);
        EXPECT_EQ(f.sounds(), std::vector<std::string>{"Click"});
    }
}

TEST(MenuOptions, GoingFullScreenTakesTheSizeTheEngineGot) {
    MenuFixture f;
    showOptions(f, 150, 150);
    // Changes the engine's width in the middle of the switch, as a display that grants another
    // size would. The menu has to read the width after the call: 1280 is the largest size on
    // offer, so ResPlus must turn grey.
    f.app.onFullscreen = [&](bool) { f.display.width = 1280; };
    f.click("Fullscreen");
    EXPECT_EQ(f.menu.getNewWidth(), 1280);
    EXPECT_TRUE(MenuFixture::isGreyed(f.find("ResPlus")));
    EXPECT_TRUE(MenuFixture::isNormal(f.find("ResMinus")));
}

// Ticking the box must save the device volume before raising it to 255. In the reverse order the
// raised value would be saved, and the user's own volume could not be brought back.
TEST(MenuOptions, TheSystemVolumeBoxRaisesAndRestoresTheDeviceVolume) {
    for (const char* caption : {"ChangeSysVol", "ChangeSysVol2"}) {
        MenuFixture f;
        showOptions(f, 150, 150);
        // An unusual value, so that the 77 set by the second click can only be the saved volume.
        f.app.savedVolume = 77;
        f.click(caption);
        EXPECT_EQ(f.app.log, (std::vector<std::string>{"saveSystemVolume", "deviceVolume:255"}));
        EXPECT_TRUE(f.app.changeSysVol);
        EXPECT_EQ(MenuFixture::typeOf(f.find("ChangeSysVol")), kTickedBoxType);
        f.clearLogs();
        f.click(caption);
        EXPECT_EQ(f.app.log, std::vector<std::string>{"deviceVolume:77"});
        EXPECT_FALSE(f.app.changeSysVol);
        EXPECT_EQ(MenuFixture::typeOf(f.find("ChangeSysVol")), kEmptyBoxType);
        EXPECT_EQ(f.sounds(), std::vector<std::string>{"Click"});
    }
}

TEST(MenuOptions, TheMenuMusicBoxMutesAndRestartsTheMenuMusic) {
    for (const char* caption : {"NoMenuMusic", "NoMenuMusic2"}) {
        MenuFixture f;
        showOptions(f, 150, 150);
        f.click(caption);
        EXPECT_TRUE(f.menu.getMuteMusicInMenusFlag());
        EXPECT_EQ(MenuFixture::typeOf(f.find("NoMenuMusic")), kTickedBoxType);
        // Only the earliest request is compared, so anything that follows it in the same list,
        // such as the click sound, does not matter.
        EXPECT_EQ(f.sound.requests.front().kind, SoundRequest::stopMusic);
        f.clearLogs();
        f.click(caption);
        EXPECT_FALSE(f.menu.getMuteMusicInMenusFlag());
        EXPECT_EQ(MenuFixture::typeOf(f.find("NoMenuMusic")), kEmptyBoxType);
        // The logs were cleared after the first click, so this first request comes from unticking
        // the box: the menu music is started again by name.
        EXPECT_EQ(f.sound.requests.front(), (SoundRequest{SoundRequest::music, "Menu"}));
    }
}

// World and overlay hold sprites with the same names, so a lookup in the wrong list would still
// find a sprite and change it. The checks therefore look at both copies: the overlay's must change
// and the world's must not.
TEST(MenuOptions, TheInGameOptionsMenuActsOnTheOverlay) {
    MenuFixture f;
    f.writeScene("World", {image("MusicPlus"), checkBox("ChangeSysVol")});  // the world must stay untouched
    f.show("World");
    f.showInGameMenu("InGameOptionsMenu", {image("MusicMinus"), image("MusicPlus"), checkBox("ChangeSysVol")});
    // A copy of the list taken before the clicks, compared at the end to show that no sprite of
    // the world was added, removed or exchanged.
    const auto world = f.engine.getSpriteList();
    const ZTEngineSprite* worldPlus = f.engine.getSpriteWithName("MusicPlus");
    const ZTEngineSprite* worldBox = f.engine.getSpriteWithName("ChangeSysVol");
    f.find("MusicMinus")->setColorR(0.7, 0.7, 0.7, 1);
    // One step from 244 reaches the limit of 250, so the click has to grey MusicPlus. That gives a
    // visible change to look for on the overlay and to rule out on the world.
    f.sound.setMusicVolume(244);
    f.click("MusicPlus");
    EXPECT_EQ(f.sound.getMusicVolume(), 250);
    EXPECT_TRUE(MenuFixture::isNormal(f.find("MusicMinus")));
    EXPECT_TRUE(MenuFixture::isGreyed(f.find("MusicPlus")));
    EXPECT_FALSE(MenuFixture::isGreyed(worldPlus));
    f.click("ChangeSysVol");
    EXPECT_EQ(MenuFixture::typeOf(f.find("ChangeSysVol")), kTickedBoxType);
    EXPECT_EQ(MenuFixture::typeOf(worldBox), kEmptyBoxType);
    EXPECT_EQ(f.engine.getSpriteList(), world);
}

// A Switch that cannot be used must swallow nothing and trigger nothing: the click reaches neither
// the application nor, as an unhandled caption would, the screens. The chosen width stays, so
// stepping back can make the button live again.
TEST(MenuOptions, AGreyedSwitchIsPlainText) {
    MenuFixture f;
    f.app.window = false;
    f.display.width = 1024;
    showOptions(f, 150, 150);
    f.click("ResPlus");  // 1280 x 1024, which the display lacks
    f.clearLogs();
    f.click("Switch");
    EXPECT_TRUE(f.app.log.empty());
    EXPECT_TRUE(f.screens.log.empty());
    EXPECT_EQ(f.menu.getNewWidth(), 1280);
}

// ---- Key rebinding ----

struct SoundSettingsOf final : prefs::SoundSettings {
    // Borrowed, so the sink must outlive this adapter. Volumes go straight through in both
    // directions, so loading and saving preferences works on the same values that the options
    // screen changes.
    SoundSink& sink;
    explicit SoundSettingsOf(SoundSink& s) : sink(s) {}
    void setMusicVolume(int16_t v) override { sink.setMusicVolume(v); }
    void setSoundVolume(int16_t v) override { sink.setSoundVolume(v); }
    int16_t getMusicVolume() const override { return sink.getMusicVolume(); }
    int16_t getSoundVolume() const override { return sink.getSoundVolume(); }
};

// Presses `codes` on the given poll; every poll advances the 60 Hz clock by `ticksPerPoll`.
void pressOnPoll(MenuFixture& f, int poll, std::vector<int> codes, uint32_t ticksPerPoll = 5) {
    // The hook runs long after this function has returned, so poll, codes and ticks are captured
    // by value; only the fixture is held by reference. The keys stay down once pressed. A poll
    // number that is not reached, such as 1000, stands for no key at all.
    f.app.onCheckKeys = [&f, poll, codes, ticksPerPoll] {
        // The clock has to move inside the hook, because the click does not return while it waits
        // for a key. Without this the three seconds would not pass.
        f.clock.ticks += ticksPerPoll;
        if (f.app.checks == poll)
            for (const int c : codes) f.app.keys[static_cast<size_t>(c)] = true;
    };
}

TEST(MenuKeyBinding, TheHighestKeyPressedBecomesTheBinding) {
    MenuFixture f;
    showButtons(f, "KeysMenu", {"Fire", "Back"});
    // Three keys go down in the same poll. Semicolon has the highest code, 41, and must win
    // although it is neither the first nor the last in the list.
    pressOnPoll(f, 3, {platform::vk::A, platform::vk::Semicolon, platform::vk::Q});
    std::vector<std::string> shownWhileWaiting;
    // While the menu waits, the button's own caption gives way to "new key" in red. The hook looks
    // for that sprite on every draw, since the text is gone again by the time the click returns.
    f.display.onDraw = [&] {
        if (const ZTEngineSprite* s = f.engine.getSpriteWithName("new key")) {
            shownWhileWaiting.push_back(s->getName());
            EXPECT_EQ(s->getColorRed(), 1);
            EXPECT_EQ(s->getColorGreen(), 0);
        }
    };
    f.click("Fire");
    EXPECT_EQ(f.game.log, std::vector<std::string>{"setKey:Fire:41"});
    EXPECT_EQ(f.app.checks, 3);
    EXPECT_EQ(shownWhileWaiting.size(), 3u);  // drawn before each poll
    EXPECT_EQ(f.sound.musicTicks, 3);          // the music goes on meanwhile
    // Finding the sprite as "Fire" shows that its caption was put back after the wait, and the
    // next check shows the same for its colour.
    const ZTEngineSprite* fire = f.find("Fire");
    ASSERT_NE(fire, nullptr);
    EXPECT_TRUE(MenuFixture::isNormal(fire));
    EXPECT_EQ(f.sounds(), std::vector<std::string>{"Click"});
    EXPECT_FALSE(f.screens.logged("caption:Fire"));  // a key button ends the dispatch
}

TEST(MenuKeyBinding, WithoutAKeyForThreeSecondsTheBindingStays) {
    MenuFixture f;
    showButtons(f, "KeysMenu", {"Missile"});
    pressOnPoll(f, 1000, {}, 30);
    f.click("Missile");
    EXPECT_EQ(f.app.checks, 6);  // ticks 0 to 150 are within the wait, 180 is past it
    EXPECT_TRUE(f.game.log.empty());
    // 58 is the binding the fixture starts with, so running out of time must leave it as it was.
    // The caption must return as well, or the button could no longer be found.
    EXPECT_EQ(f.game.keys["Missile"], 58);
    EXPECT_NE(f.find("Missile"), nullptr);
}

// Both cases begin with Shift down, as it would be if the player held it while clicking. A held
// key must not be taken at the first poll; it counts only after it has been seen released.
TEST(MenuKeyBinding, AKeyHeldAtTheClickCountsOnlyOncePressedAgain) {
    namespace vk = platform::vk;
    struct Case {
        const char* what;
        bool shiftPressedAgain;  // else A is pressed while Shift stays held
        int32_t bound;
    };
    for (const Case c : {Case{"held throughout", false, vk::A}, Case{"released and pressed again", true, vk::Shift}}) {
        MenuFixture f;
        showButtons(f, "KeysMenu", {"Fire"});
        f.app.keys[vk::Shift] = true;  // down when the button is clicked
        f.app.onCheckKeys = [&f, c] {
            f.clock.ticks += 5;
            // The release has its own poll: up on poll 2, down again on poll 3. In the other case
            // Shift stays down throughout, and A on poll 3 must be bound in spite of it.
            if (f.app.checks == 2 && c.shiftPressedAgain) f.app.keys[vk::Shift] = false;
            if (f.app.checks == 3) f.app.keys[c.shiftPressedAgain ? vk::Shift : vk::A] = true;
        };
        f.click("Fire");
        EXPECT_EQ(f.game.keys["Fire"], c.bound) << c.what;
        EXPECT_EQ(f.app.checks, 3) << c.what;
    }
}

// The menu key leads two lives here, as a game binding and as the key the menu itself listens to.
// With a key pressed both become Tab. Without one the binding keeps Escape, but the menu's own key
// ends up as -1. The keys count as held in both cases.
TEST(MenuKeyBinding, RebindingTheMenuKeySetsItAndHoldsTheKeys) {
    struct Case {
        bool pressed;
        int32_t menuKey;
    };
    for (const Case c : {Case{true, platform::vk::Tab}, Case{false, -1}}) {
        MenuFixture f;
        showButtons(f, "KeysMenu", {"Menu"});
        f.menu.setMenuKey(platform::vk::Escape);
        // At 60 ticks a poll, the wait without a key is over after three polls, or 180 ticks.
        pressOnPoll(f, c.pressed ? 1 : 1000, {platform::vk::Tab}, 60);
        f.click("Menu");
        EXPECT_EQ(f.menu.getMenuKey(), c.menuKey);
        EXPECT_TRUE(f.menu.getKeysHeldFlag());
        EXPECT_EQ(f.game.keys["Menu"], c.pressed ? platform::vk::Tab : platform::vk::Escape);
    }
}

// The button exists only in the overlay, so a search limited to the world's sprites would miss it.
// The last check shows that its caption is restored there too.
TEST(MenuKeyBinding, InGameTheKeyButtonIsFoundInTheOverlay) {
    MenuFixture f;
    f.writeScene("World", {image("Rock")});
    f.show("World");
    f.showInGameMenu("InGameKeys", {button("Fire2")});
    pressOnPoll(f, 2, {platform::vk::Keypad7});
    f.click("Fire2");
    EXPECT_TRUE(f.game.logged("setKey:Fire2:89"));
    EXPECT_NE(f.find("Fire2"), nullptr);
}

// Runs the whole way from a click to the file: the fake application's save is tied to real
// preferences, which collect their values from the game, the menu, the sound and the application.
TEST(MenuKeyBinding, AReboundKeyIsSavedWhenTheKeyMenuIsLeft) {
    MenuFixture f;
    platform::Preferences store(f.data.file("prefs/preferences.plist"));
    prefs::ApplicationPreferences preferences(store);
    SoundSettingsOf soundSettings(f.sound);
    const prefs::PreferenceOwners owners{f.game, f.menu, soundSettings, f.app};
    f.app.onSave = [&] { preferences.savePreferences(owners); };
    // Loaded before any click, because loading later would overwrite the changes this test makes.
    preferences.loadPreferences(owners);

    f.writeScene("OptionsMenu", {button("Set keys"), image("MusicPlus")});
    f.writeScene("KeysMenu", {button("Fire"), button("Back")});
    f.show("OptionsMenu");
    f.click("MusicPlus");
    f.click("Set keys");
    pressOnPoll(f, 1, {platform::vk::K});
    f.click("Fire");
    // Leaving the key menu is what triggers the save; nothing in this test asks for it directly.
    f.click("Back");
    EXPECT_EQ(f.menu.getCurrentMenu(), "OptionsMenu");

    // A second store opened on the same path reads what was written to disk, not what the first
    // one holds in memory.
    platform::Preferences reread(f.data.file("prefs/preferences.plist"));
    EXPECT_EQ(reread.getInt("Fire key"), platform::vk::K);
    EXPECT_EQ(reread.getInt("Forward key"), 126);
    // The volume was changed on the options screen, not in the key menu. It is in the file because
    // one save writes the settings of all owners together.
    EXPECT_EQ(reread.getInt("Music Volume"), 163);
}

// ---- Bestiary ----

TEST(MenuBestiary, PagesStepAndWrapWithinTheUnlockedOnes) {
    struct Case {
        int32_t unlocked;
        std::vector<std::string> clicks;
        std::vector<int32_t> pages;
    };
    // The bestiary opens on page 0, which the buttons do not return to: with three pages, Next
    // after 3 gives 1, and Previous from the front page gives 3. With two unlocked, Previous from
    // page 1 wraps to 2, so page 3 stays out of reach.
    const std::vector<Case> cases = {
        {3, {"Next", "Next", "Next", "Next"}, {1, 2, 3, 1}},
        {3, {"Previous", "Previous", "Previous", "Previous"}, {3, 2, 1, 3}},
        {2, {"Next", "Previous", "Previous"}, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        f.menu.unlockBestiary(c.unlocked);
        f.writeScene("BestiaryMenu", {button("Next"), button("Previous"), button("Back")});
        // All three page scenes are written even when only two are unlocked, so it must be the
        // count that keeps page 3 away and not a missing file.
        for (int page = 1; page <= 3; ++page)
            f.writeScene("Scenes/Bestiary" + std::to_string(page) + ".ZTScene",
                         {label("art " + std::to_string(page), kTagBestiaryItem),
                          label("text " + std::to_string(page), kTagBestiaryItem)});
        showButtons(f, "ExtrasMenu", {"Bestiary"});
        f.click("Bestiary");
        for (size_t i = 0; i < c.clicks.size(); ++i) {
            f.clearLogs();
            f.click(c.clicks[i]);
            const int32_t page = c.pages[i];
            EXPECT_EQ(f.menu.getBestiaryNr(), page);
            EXPECT_EQ(f.sounds(), std::vector<std::string>{"Click"});
            // Looks for the sprites of all three pages after each click: those of the current page
            // must be there, and those of the page before must have been removed.
            for (int other = 1; other <= 3; ++other) {
                const bool shown = other == page;
                EXPECT_EQ(f.find("art " + std::to_string(other)) != nullptr, shown) << other << " after click " << i;
                EXPECT_EQ(f.find("text " + std::to_string(other)) != nullptr, shown) << other << " after click " << i;
            }
            // Turning a page may replace only the bestiary items; the menu's own buttons have to
            // survive.
            EXPECT_NE(f.find("Back"), nullptr);
        }
    }
}

// The count starts at 2 and rises to 9. The later, smaller call must be ignored, so progress
// already made is not lost.
TEST(MenuBestiary, UnlockingNeverLowersTheCount) {
    MenuFixture f;
    EXPECT_EQ(f.menu.getUnlockedBestiary(), 2);
    f.menu.unlockBestiary(9);
    f.menu.unlockBestiary(5);
    EXPECT_EQ(f.menu.getUnlockedBestiary(), 9);
}

// ---- Web links and the network name ----

TEST(MenuWebLinks, LinkButtonsOpenTheirAddress) {
    struct Case {
        const char* caption;
        // Without a value the download page is left unset for that row, which differs from a page
        // set to an empty string.
        std::optional<std::string> downloadPage;
        const char* opened;  // "" for nothing
    };
    // A caption that begins with "http" is itself the address; "htt" is too short for that and
    // leads to the maker's site. The download caption uses the download page only if it is not
    // empty, and other captions ignore that page even when it is set.
    const std::vector<Case> cases = {
        {"http://www.example.org/zarnok", std::nullopt, "http://www.example.org/zarnok"},
        {"https://example.net/", std::nullopt, "https://example.net/"},
        {"Download it now!", std::string("https://example.net/new"), "https://example.net/new"},
        {"Download it now!", std::string(""), "https://maker.example.com/"},
        {"Visit us", std::string("https://example.net/new"), "https://maker.example.com/"},
        {"htt", std::nullopt, "https://maker.example.com/"},
        {"http", std::nullopt, ""},  // taken as an address, which the opener refuses
    };
    for (const Case& c : cases) {
        MenuFixture f;
        prefs::WebLinkSettings links;
        links.makerWebSite = "https://maker.example.com/";
        f.menu.setWebLinks(links);
        if (c.downloadPage) {
            f.menu.setNewVersionURL(std::nullopt);
            f.menu.setNewVersionURL(c.downloadPage);
        }
        f.writeScene("CreditsMenu", {{c.caption, 1, kTagWebLink}});
        f.show("CreditsMenu");
        f.click(c.caption);
        if (*c.opened) {
            // Stops the test if nothing was opened, since the next line reads the first entry. The
            // address is the last item of that entry.
            ASSERT_EQ(f.opened.size(), 1u) << c.caption;
            EXPECT_EQ(f.opened[0].back(), c.opened) << c.caption;
        } else {
            EXPECT_TRUE(f.opened.empty()) << c.caption;
        }
        EXPECT_EQ(f.sounds(), std::vector<std::string>{"Click"});
        EXPECT_TRUE(f.screens.logged(std::string("caption:") + c.caption));  // the dispatch goes on
    }
}

// The tag decides, not the text: the same kind of caption on an ordinary button must open nothing.
TEST(MenuWebLinks, AnAddressCaptionWithoutTheLinkTagIsNoLink) {
    MenuFixture f;
    f.writeScene("CreditsMenu", {button("https://example.net/")});
    f.show("CreditsMenu");
    f.click("https://example.net/");
    EXPECT_TRUE(f.opened.empty());
}

TEST(MenuNetworkName, SettingTheNameSavesThePreferences) {
    MenuFixture f;
    EXPECT_EQ(f.menu.getNetworkName(), std::nullopt);
    f.menu.setNetworkName(std::string("Grace"));
    EXPECT_EQ(f.menu.getNetworkName(), std::string("Grace"));
    // Exactly one save and no other call, so setting the name is enough to store it without
    // leaving a menu.
    EXPECT_EQ(f.app.log, std::vector<std::string>{"save"});
}

}  // namespace
}  // namespace menu_test
