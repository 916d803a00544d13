// The pointer, clicks, typing, the menu keys, key names, drawing and the menu tick.
#include "menu_fixture.h"

#include "net/network_packet.h"

namespace menu_test {
namespace {

// The pointer visits two buttons, a label, a web link and an empty spot. Moving it changes nothing
// by itself, so handleMouseOver follows each move. The steps build on each other: each one also
// expects the highlight left by the step before to be gone.
TEST(MenuHover, TheButtonUnderThePointerIsHighlightedUntilThePointerLeaves) {
    MenuFixture f;
    f.writeScene("MainMenu", {button("Play"), button("Quit"), label("Title"), {"http://x.example/", 1, kTagWebLink}});
    f.menu.goToMenu("MainMenu");
    ZTEngineSprite* play = f.find("Play");
    ZTEngineSprite* quit = f.find("Quit");

    f.pointAt(*play);
    f.menu.handleMouseOver();
    EXPECT_EQ(play->getExtra1(), kHighlightedFont);
    EXPECT_EQ(f.menu.getMouseOverSprite(), play);

    f.pointAt(*quit);
    f.menu.handleMouseOver();
    EXPECT_EQ(play->getExtra1(), kNormalFont);
    EXPECT_EQ(quit->getExtra1(), kHighlightedFont);

    f.pointAt(*f.find("Title"));  // not a button
    f.menu.handleMouseOver();
    EXPECT_EQ(quit->getExtra1(), kNormalFont);
    EXPECT_EQ(f.find("Title")->getExtra1(), kNormalFont);
    EXPECT_EQ(f.menu.getMouseOverSprite(), nullptr);

    f.pointAt(*f.find("http://x.example/"));
    f.menu.handleMouseOver();
    EXPECT_EQ(f.find("http://x.example/")->getExtra1(), kHighlightedFont);

    f.app.pointer = {790, 590};  // nothing there
    f.menu.handleMouseOver();
    EXPECT_EQ(f.menu.getMouseOverSprite(), nullptr);
}

TEST(MenuHover, ButtonsOnTheDecorationLayerNeverHighlight) {
    MenuFixture f;
    SceneSprite decoration = button("Ornament");
    decoration.layer = kDecorationLayer;
    f.writeScene("MainMenu", {decoration});
    f.menu.goToMenu("MainMenu");
    // Hiding the layer first gives the last check its meaning: the flag can only be 1 again
    // because handleMouseOver sets it.
    f.engine.setLayerDisplayFlag(kDecorationLayer, 0);
    f.pointAt(*f.find("Ornament"));
    f.menu.handleMouseOver();
    EXPECT_EQ(f.menu.getMouseOverSprite(), nullptr);
    EXPECT_EQ(f.engine.getLayerDisplayFlag(kDecorationLayer), 1);  // shown again, also when it was hidden
}

TEST(MenuHover, AHeldMouseButtonFreezesTheHighlight) {
    MenuFixture f;
    f.writeScene("MainMenu", {button("Idle"), button("Other")});
    f.menu.goToMenu("MainMenu");
    f.pointAt(*f.find("Idle"));
    // From here until mouseUp the button counts as held, and handleMouseOver highlights nothing,
    // even with the pointer on another button.
    f.menu.mouseDown(eventOf(platform::EventKind::MouseDown));
    f.pointAt(*f.find("Other"));
    f.menu.handleMouseOver();
    EXPECT_EQ(f.find("Other")->getExtra1(), kNormalFont);
    EXPECT_EQ(f.menu.getMouseOverSprite(), nullptr);
    // mouseUp accepts a null event. The pointer has not moved since, so the highlight that follows
    // comes from the release alone.
    f.menu.mouseUp(nullptr);
    f.menu.handleMouseOver();
    EXPECT_EQ(f.find("Other")->getExtra1(), kHighlightedFont);
}

TEST(MenuHover, ThePointerIsScaledFromScreenPixelsToEngineUnits) {
    MenuFixture f;
    f.writeScene("MainMenu", {{"Quit", 1, kTagButton, kSolidText, 300, 200}});
    f.menu.goToMenu("MainMenu");
    // The display is twice the 800 by 600 engine units in both directions. Pixel 620, 420
    // therefore becomes 310, 210, which lies 10 units inside the button at 300, 200.
    f.display.width = 1600;
    f.display.height = 1200;
    f.app.pointer = {2 * 310, 2 * 210};
    const ZTPoint p = f.menu.pointerPosition();
    EXPECT_FLOAT_EQ(p.x, 310);
    EXPECT_FLOAT_EQ(p.y, 210);
    f.menu.handleMouseOver();
    EXPECT_EQ(f.menu.getMouseOverSprite(), f.find("Quit"));
}

TEST(MenuClicks, AClickReachesTheDispatchWithTheExactCaption) {
    struct Case {
        SceneSprite sprite;
        bool dispatched;
    };
    // Captions differ in their trailing blanks, and "Play " and "Play  " must arrive as two
    // different texts, so nothing on the way may trim them.
    const std::vector<Case> cases = {
        {button("Play "), true},
        {button("Play  "), true},
        {button("Lobby "), true},
        {{"Lobby", 1, 0}, false},                // a text sprite that is no button
        {image("Ready! ", 0), true},             // any non-text sprite takes clicks
        {{"Visit us", 1, kTagWebLink}, true},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        f.writeScene("KVRPlayMenu", {c.sprite});
        f.show("KVRPlayMenu");
        ASSERT_TRUE(f.click(c.sprite.name));
        EXPECT_EQ(f.screens.logged("caption:" + c.sprite.name), c.dispatched) << "'" << c.sprite.name << "'";
        // A click leaves no sprite marked as under the pointer, whether or not it was dispatched.
        EXPECT_EQ(f.menu.getMouseOverSprite(), nullptr);
    }
}

TEST(MenuClicks, ATextSpriteThatIsNoButtonDoesNothingEvenWithAnActionCaption) {
    MenuFixture f;
    // A tag of 0 on a text sprite means that it is no button. The captions would otherwise lead to
    // an action, which would show in the application's log or as a change of menu.
    f.writeScene("MainMenu", {{"Quit", 1, 0}, {"Options", 1, 0}});
    f.show("MainMenu");
    f.click("Quit");
    f.click("Options");
    EXPECT_TRUE(f.app.log.empty());
    EXPECT_EQ(f.menu.getCurrentMenu(), "MainMenu");
}

TEST(MenuClicks, AClickAboveTheSceneReachesOnlyTheEditFields) {
    MenuFixture f;
    // Both sprites start at y -10 and so reach across the top edge. A pointer at y 0 is on them
    // although it is at the very top of the scene.
    f.writeScene("KVRNetPlayMenu", {{"NameField", 1, 0, kSolidText, 100, -10}, {"Back", 1, kTagButton, kSolidText, 0, -10}});
    f.show("KVRNetPlayMenu");
    ZTEngineSprite* field = f.find("NameField");
    f.menu.setNameField(field);
    // setNameField gives the field the focus, so it is taken away again. Only the press can then
    // explain the flag being set.
    field->setIsTargetedFlag(false);
    f.app.pointer = {110, 0};
    f.press();
    EXPECT_TRUE(field->getIsTargetedFlag());  // the click reached the field
    EXPECT_EQ(f.menu.getCurrentMenu(), "KVRNetPlayMenu");

    f.app.pointer = {5, 0};  // on "Back", still at the very top
    f.press();
    EXPECT_EQ(f.menu.getCurrentMenu(), "KVRNetPlayMenu");
}

TEST(MenuClicks, AClickBesideAnInGameMenuClosesIt) {
    MenuFixture f;
    f.showInGameMenu("PauseMenu", {button("Resume")});
    // Far from the only button, so the press hits nothing in the menu and the game resumes.
    f.app.pointer = {700, 500};
    f.press();
    EXPECT_EQ(f.game.log, std::vector<std::string>{"resume"});

    // The same press with no game running has nothing to resume and must leave the game alone.
    f.game.running = false;
    f.game.log.clear();
    f.press();
    EXPECT_TRUE(f.game.log.empty());
}

TEST(MenuClicks, InGameMenusAreHitTestedInTheOverlay) {
    MenuFixture f;
    // The wall is a button that covers the whole 800 by 600 view. If the click were tested against
    // the world's sprites, its caption would be dispatched.
    f.writeScene("World", {{"Wall", 1, kTagButton, 0, 0, 0, 800, 600, 2}});
    f.engine.loadSpriteListFromFile(f.data.file(scenePath("World")));
    // Keeps the list itself, so the later comparison checks that the very same list is back and
    // not an equal one.
    const auto world = f.engine.getSpriteList();
    f.showInGameMenu("PauseMenu", {button("Hint")});
    ASSERT_TRUE(f.click("Hint"));
    EXPECT_TRUE(f.screens.logged("caption:Hint"));
    EXPECT_FALSE(f.screens.logged("caption:Wall"));
    EXPECT_EQ(f.engine.getSpriteList(), world);  // the world is back in place
    // The overlay was lent to the engine for the hit test and has to be handed back to the game
    // afterwards.
    EXPECT_NE(f.game.overlay, nullptr);
}

// The key code and the text are set separately because the fields use both: letters come from the
// text, while Delete and Return carry no letter and are known by their code.
platform::Event typed(int keyCode, const std::string& text) {
    platform::Event e = eventOf(platform::EventKind::KeyDown, keyCode);
    e.text = text;
    return e;
}

TEST(MenuTyping, ANameFieldTakesTypedText) {
    MenuFixture f;
    f.writeScene("PlayMenuNewGame", {label("NameField")});
    f.show("PlayMenuNewGame");
    f.menu.setNameField(f.find("NameField"));
    ZTEngineSprite* field = f.menu.getNameField();
    // The field grows to "A", "Ad" and "Ada", Delete takes the last letter away, and the blank and
    // the L make it "Ad L". Upper and lower case come from the text, since A is pressed twice with
    // different results.
    for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{
             {platform::vk::A, "A"}, {platform::vk::D, "d"}, {platform::vk::A, "a"}, {platform::vk::Delete, ""},
             {platform::vk::Space, " "}, {platform::vk::L, "L"}})
        f.menu.keyDown(typed(code, text));
    EXPECT_EQ(field->getName(), "Ad L");
    // Letters typed into a field must not reach the screens as commands.
    EXPECT_TRUE(f.screens.log.empty());

    field->setIsTargetedFlag(false);  // without the focus it takes nothing
    f.menu.keyDown(typed(platform::vk::X, "x"));
    EXPECT_EQ(field->getName(), "Ad L");
}

TEST(MenuTyping, ReturnInTheChatInputSendsAndOtherKeysType) {
    MenuFixture f;
    f.writeScene(kLobbyChat, {label("Name"), label("Chat")});
    f.menu.setNetLobbyChatExpanded(true);
    f.show(kLobbyChat);
    ZTEngineSprite* name = f.find("Name");
    f.menu.setInputField(f.find("Chat"), 300);
    f.menu.setNameField(name);  // after the input field: both are kept
    ZTEngineSprite* chat = f.menu.getInputField();

    // One key press with the focus set as given, the texts expected in both fields after it, and
    // whether the press was passed on as "enter".
    struct Case {
        bool nameFocused, chatFocused;
        int keyCode;
        const char* text;
        const char *nameAfter, *chatAfter;
        bool enter;
    };
    // The rows share their two sprites and run in order, so each expected text includes what
    // earlier rows typed. Return and key code 52 send while the chat field has the focus, and the
    // "\r" is added to neither text. With both fields focused, Return still sends and a letter
    // goes into both.
    const std::vector<Case> cases = {
        {true, false, platform::vk::H, "h", "h", "", false},
        {false, true, platform::vk::I, "i", "h", "i", false},
        {false, true, platform::vk::Return, "\r", "h", "i", true},
        {false, true, 52, "", "h", "i", true},
        {true, true, platform::vk::Return, "\r", "h", "i", true},
        {true, true, platform::vk::Num1, "1", "h1", "i1", false},
        {false, false, platform::vk::Num2, "2", "h1", "i1", false},
    };
    for (const Case& c : cases) {
        // Without this, the "enter" of one row would still be in the log for the next row that
        // expects none.
        f.clearLogs();
        name->setIsTargetedFlag(c.nameFocused);
        chat->setIsTargetedFlag(c.chatFocused);
        f.menu.keyDown(typed(c.keyCode, c.text));
        EXPECT_EQ(name->getName(), c.nameAfter) << c.keyCode;
        EXPECT_EQ(chat->getName(), c.chatAfter) << c.keyCode;
        EXPECT_EQ(f.screens.logged("enter"), c.enter) << c.keyCode;
    }
}

TEST(MenuTyping, DraggingWidensTheSelectionOfBothFields) {
    MenuFixture f;
    f.writeScene("PlayMenuNewGame", {{"NameField", 1, 0, kSolidText, 100, 100}});
    f.show("PlayMenuNewGame");
    f.menu.setNameField(f.find("NameField"));
    ZTEngineSprite* field = f.menu.getNameField();
    // Every press has the code of A; the fields take the text, so the name becomes "abcd".
    for (const char* letter : {"a", "b", "c", "d"}) f.menu.keyDown(typed(platform::vk::A, letter));
    f.app.pointer = {101, 110};  // before the first character
    f.menu.mouseDown(eventOf(platform::EventKind::MouseDown));
    // The text starts at x 100 and the test reckons 11.2 units per letter. Three letters end at
    // 133.6, and one more unit puts the pointer just past the third.
    f.app.pointer = {100 + 3 * 11.2 + 1, 110};  // after the third
    f.menu.mouseDragged(eventOf(platform::EventKind::MouseDragged));
    f.menu.mouseUp(nullptr);
    // The selection is kept as two character positions in extra2 and extra3. The mouse press sets
    // it at 0 and dragging moves its end to 3, so "abc" is selected.
    EXPECT_EQ(field->getExtra2(), 0);
    EXPECT_EQ(field->getExtra3(), 3);
}

TEST(MenuKeys, ReturnEnterAndEscapeActOncePerPress) {
    // The state before one updateKeys call and what has to follow: the calls that reach the
    // screens and the game, whether the menu went back, and the held flag afterwards.
    struct Case {
        bool running;
        std::set<int> down;
        bool heldBefore;
        std::vector<std::string> screens;  // clickEnter reaches the game actions
        std::vector<std::string> game;
        bool back;
        bool heldAfter;
    };
    const int esc = platform::vk::Escape, ret = platform::vk::Return, enter = platform::vk::KeypadEnter;
    const int f1 = platform::vk::F1;
    // The held flag blocks every action until a call finds none of the watched keys down. Held
    // Return therefore does nothing in row 4, while F1 alone clears the flag in row 6. Escape goes
    // back one menu after a wait when no game is running, and resumes the game when one is.
    const std::vector<Case> cases = {
        {false, {}, true, {}, {}, false, false},
        {false, {ret}, false, {"enter"}, {}, false, true},
        {false, {enter}, false, {"enter"}, {}, false, true},
        {false, {ret}, true, {}, {}, false, true},
        {false, {esc}, false, {}, {"wait:5"}, true, true},
        {false, {f1}, true, {}, {}, false, false},  // only the watched keys keep it held
        {true, {esc}, false, {}, {"resume"}, false, true},  // Escape is the menu key by default
        {true, {f1}, false, {}, {}, false, false},
        {true, {ret}, false, {"enter"}, {}, false, true},
        {true, {esc}, true, {}, {}, false, true},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        f.writeScene("KeysMenu", {button("Back")});
        f.writeScene("OptionsMenu", {button("Back")});
        // Visited first so that there is a menu to go back to. Escape outside a game must end up
        // here.
        f.menu.goToMenu("OptionsMenu");
        f.menu.goToMenu("KeysMenu");
        f.game.running = c.running;
        f.menu.setMenuKeyFromBinding();
        if (c.heldBefore) f.menu.setKeysHeldFlag();
        for (const int k : c.down) f.app.keys[static_cast<size_t>(k)] = true;
        f.clearLogs();
        f.menu.updateKeys();
        // Going back to a menu also makes calls to the screens. Only "enter" matters here, so the
        // others are left out.
        std::vector<std::string> screenCalls;
        for (const auto& e : f.screens.log)
            if (e == "enter") screenCalls.push_back(e);
        EXPECT_EQ(screenCalls, c.screens);
        std::vector<std::string> gameCalls = f.game.log;
        EXPECT_EQ(gameCalls, c.game);
        EXPECT_EQ(f.menu.getCurrentMenu() == "OptionsMenu", c.back);
        EXPECT_EQ(f.menu.getKeysHeldFlag(), c.heldAfter);

        // Held down, nothing repeats.
        f.clearLogs();
        // The same keys are still down. The first call left the held flag set for the watched
        // keys, so this one must reach neither the screens nor the game.
        f.menu.updateKeys();
        EXPECT_TRUE(f.screens.log.empty());
        EXPECT_TRUE(f.game.log.empty());
    }
}

TEST(MenuKeys, EscapeDoesNotLeaveTheNetworkPauseMenu) {
    MenuFixture f;
    FakeSession session;
    // A match over the network is set up with this side as host. On an ordinary in-game menu the
    // same Escape would resume the game.
    session.hosting = true;
    f.app.session = &session;
    f.menu.goToMenu("KVRPauseMenu");
    f.game.running = true;
    f.menu.setMenuKeyFromBinding();
    f.app.keys[platform::vk::Escape] = true;
    f.clearLogs();
    f.menu.updateKeys();
    EXPECT_TRUE(f.game.log.empty());
    // The press counts as used although it did nothing, so it cannot act later while the key stays
    // down.
    EXPECT_TRUE(f.menu.getKeysHeldFlag());
}

TEST(MenuKeys, KeyNamesFollowTheFixedTableThenTheLayout) {
    struct Case {
        int32_t code;
        const char* name;
    };
    // The first entries come from the fixed table and do not depend on the layout. The arrow names
    // end in a blank, which is part of the name. A code without a character, or one that is
    // negative, gives an empty text.
    const std::vector<Case> cases = {
        {36, "Enter"}, {48, "Tab"}, {49, "Space"}, {51, "Backspace"}, {53, "Esc"}, {55, "Super"},
        {56, "Shift"}, {57, "Caps Lock"}, {58, "Alt"}, {59, "Ctrl"}, {71, "Num Lock"}, {76, "Enter (keypad)"},
        {96, "F5"}, {97, "F6"}, {98, "F7"}, {99, "F3"}, {100, "F8"}, {101, "F9"}, {103, "F11"},
        {105, "Print Screen"}, {107, "Scroll Lock"}, {109, "F10"}, {111, "F12"}, {113, "Pause"}, {114, "Insert"},
        {115, "Home"}, {116, "Page Up"}, {117, "Delete"}, {118, "F4"}, {119, "End"}, {120, "F2"},
        {121, "Page Down"}, {122, "F1"}, {106, "F16"}, {64, "F17"}, {79, "F18"}, {80, "F19"}, {90, "F20"},
        {72, "Volume Up"}, {73, "Volume Down"}, {74, "Mute"},
        {123, "Left "}, {124, "Right "}, {125, "Down "}, {126, "Up "},
        // Through the layout: upper case, keypad keys as their character and "(keypad)".
        {0, "A"}, {6, "Z"}, {18, "1"}, {41, ";"}, {33, "\xC3\x89"}, {10, "\xC2\xA7"},
        {2, ""},  // no character under the layout
        {platform::vk::Keypad0, ""},  // the fake layout has no keypad characters
        {-1, ""},
    };
    MenuFixture f;
    for (const Case& c : cases) EXPECT_EQ(f.menu.getKeyName(c.code), c.name) << c.code;
}

TEST(MenuKeys, KeyNamesThroughThePlatformLayout) {
    MenuFixture f;
    // Null replaces the fixture's fake layout with that of the platform, which does have keypad
    // characters. The letter checks below must therefore hold on any machine.
    f.menu.setKeyCharacters(nullptr);  // the layout in use
    EXPECT_EQ(f.menu.getKeyName(platform::vk::Keypad5), "5 (keypad)");
    EXPECT_EQ(f.menu.getKeyName(platform::vk::Keypad0), "0 (keypad)");
    EXPECT_EQ(f.menu.getKeyName(platform::vk::KeypadMinus), "- (keypad)");
    EXPECT_EQ(f.menu.getKeyName(platform::vk::Space), "Space");
    const std::string a = f.menu.getKeyName(platform::vk::A);
    EXPECT_EQ(a.size(), 1u);  // one letter, whatever the layout
    // A failed EXPECT does not end the test, so the length is tested again before the character is
    // looked at.
    if (a.size() == 1) {
        EXPECT_FALSE(a[0] >= 'a' && a[0] <= 'z') << a;
    }
}

TEST(MenuDrawing, KeyButtonsShowTheirKeysWhileDrawnAndTheirActionsOtherwise) {
    // The first three scenes swap the captions for keys; OptionsMenu has the same buttons and must
    // keep them.
    for (const char* scene : {"KeysMenu", "2PCoopMenu", "2PCompMenu", "OptionsMenu"}) {
        MenuFixture f;
        f.writeScene(scene, {button("Fire"), button("Left"), button("Menu"), button("Missile2")});
        f.menu.goToMenu(scene);
        // Only Fire is rebound. The other three show the keys that the fixture's game gives them.
        f.game.keys["Fire"] = platform::vk::Z;
        std::set<std::string> drawn;
        // The hook runs in the middle of render, the only moment at which the key names stand in
        // the sprites. Afterwards the action names must be back, because clicks are dispatched by
        // caption.
        f.display.onDraw = [&] {
            for (const ZTEngineSprite* s = f.engine.getSpriteList().get(); s; s = s->getNext().get())
                drawn.insert(s->getName());
        };
        f.menu.render();
        const bool labelled = std::string(scene) != "OptionsMenu";
        const std::set<std::string> keys = {"Z", "Left ", "Esc", "Enter (keypad)"};
        const std::set<std::string> actions = {"Fire", "Left", "Menu", "Missile2"};
        EXPECT_EQ(drawn, labelled ? keys : actions) << scene;
        for (const char* action : {"Fire", "Left", "Menu", "Missile2"}) EXPECT_NE(f.find(action), nullptr) << scene;
        EXPECT_EQ(f.display.swaps, 1);
        EXPECT_EQ(f.display.draws, 1);
    }
}

TEST(MenuDrawing, TheOptionsScreenShowsItsValues) {
    struct Case {
        short music, sound;
        int32_t width, turn, acc;
        const char *musicText, *soundText, *sizeText, *turnText, *accText;
    };
    // A volume of 250 is 100% and fractions are cut off: 138 gives 55.2 and shows 55%, 249 gives
    // 99.6 and shows 99%. The height follows from the width, and a width outside the known ones,
    // such as 900, is shown with 600.
    const std::vector<Case> cases = {
        {150, 150, 800, 100, 100, "60%", "60%", "800x600", "100%", "100%"},
        {250, 0, 640, 10, 50, "100%", "0%", "640x480", "10%", "50%"},
        {138, 6, 1024, 30, 70, "55%", "2%", "1024x768", "30%", "70%"},
        {12, 249, 1280, 90, 20, "4%", "99%", "1280x1024", "90%", "20%"},
        {150, 150, 900, 100, 100, "60%", "60%", "900x600", "100%", "100%"},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        f.writeScene("OptionsMenu", {label("m", kTagMusicVolume), label("s", kTagSoundVolume), label("r", kTagScreenSize),
                                     label("t", kTagTurnSensitivity), label("a", kTagThrustSensitivity)});
        f.display.width = c.width;
        f.menu.goToMenu("OptionsMenu");
        // The values change after the menu was entered, so the texts have to be written by render
        // and not when the scene is loaded.
        f.sound.setMusicVolume(c.music);
        f.sound.setSoundVolume(c.sound);
        f.game.turn = c.turn;
        f.game.acc = c.acc;
        f.menu.render();
        EXPECT_EQ(f.findTag(kTagMusicVolume)->getName(), c.musicText);
        EXPECT_EQ(f.findTag(kTagSoundVolume)->getName(), c.soundText);
        EXPECT_EQ(f.findTag(kTagScreenSize)->getName(), c.sizeText);
        EXPECT_EQ(f.findTag(kTagTurnSensitivity)->getName(), c.turnText);
        EXPECT_EQ(f.findTag(kTagThrustSensitivity)->getName(), c.accText);
    }
}

TEST(MenuDrawing, AnInGameMenuIsDrawnOverTheRotatedWorld) {
    for (const char* weapon : {"Pellets", "Homing Missiles II"}) {
        MenuFixture f;
        f.writeScene("World", {image("Rock")});
        f.engine.loadSpriteListFromFile(f.data.file(scenePath("World")));
        const auto world = f.engine.getSpriteList();
        f.showInGameMenu("InGameOptionsMenu", {label("weapon", kTagWeaponName), button("Fire"), label("m", kTagMusicVolume)});
        // Read before render, as the place that the sprite has to return to.
        const double weaponX = f.findTag(kTagWeaponName)->getPositionX();
        f.menu.setGameRotation(33);
        f.game.weapon = weapon;

        // Starts at a value that no drawing sets, so a hook that never ran would fail the check
        // below.
        double rotationWhileDrawn = -1;
        ZTEngineSprite* drawnList = nullptr;
        // render draws twice over. This hook sees the world in the engine, turned by the game's
        // rotation; the next one sees the menu there in its place.
        f.display.onDraw = [&] {
            rotationWhileDrawn = f.engine.getRotation();
            drawnList = f.engine.getSpriteList().get();
        };
        std::string fireWhileOverlay;
        double weaponXWhileOverlay = 0;
        f.game.onDrawOverlay = [&] {
            ZTEngineSprite* w = f.engine.getSpriteWithExtra2(kTagWeaponName);
            weaponXWhileOverlay = w->getPositionX();
            EXPECT_EQ(w->getName(), weapon);
            fireWhileOverlay = f.engine.getSpriteWithExtra2(kTagButton)->getName();
        };
        f.menu.render();
        EXPECT_EQ(rotationWhileDrawn, 33);
        EXPECT_EQ(drawnList, world.get());
        EXPECT_EQ(f.engine.getRotation(), 0);
        EXPECT_EQ(weaponXWhileOverlay, weaponX - (std::string(weapon).size() > 15 ? 40 : 0));
        // The shift lasts only while the menu is drawn. If it stayed, the line would move another
        // 40 units left with each frame.
        EXPECT_EQ(f.findTag(kTagWeaponName)->getPositionX(), weaponX);
        EXPECT_EQ(fireWhileOverlay, "Space");
        // The button has its action name back, while the volume text written by render stays in
        // its sprite.
        EXPECT_NE(f.find("Fire"), nullptr);
        EXPECT_EQ(f.findTag(kTagMusicVolume)->getName(), "60%");
        EXPECT_EQ(f.engine.getSpriteList(), world);
        EXPECT_EQ(f.game.log, std::vector<std::string>{"drawOverlay"});
    }
}

// The network pause page of the game's own resources, as drawn over a match: the weapon's name,
// moved left as a long one is, stays on the sheet right of its red margin line (28/256 of the
// sheet's width in).
TEST(MenuDrawing, TheNetworkPausePagesWeaponLineStaysOnItsPage) {
    // The page comes from the real resources, so the environment variable must be set: getenv
    // returns null without it, and a string cannot be built from null.
    const std::string scene = std::string(std::getenv("ZARNOK_TEST_RESOURCES")) + "/Data/Scenes/KVRPauseMenu.ZTScene";
    // The first two names have 18 characters and are moved; the third has 12 and stays where the
    // scene puts it.
    for (const char* weapon : {"Red super pellets ", "Blue super homing ", "Red pellets "}) {
        MenuFixture f;
        // setSpriteList returns the list it replaces. The world is taken out, the page is loaded
        // into the empty engine, and the second call puts the world back and hands the page over
        // as the overlay.
        auto world = f.engine.setSpriteList(nullptr);
        ASSERT_GT(f.engine.loadSpriteListFromFile(scene), 0);
        f.game.overlay = f.engine.setSpriteList(world);
        f.game.running = true;
        f.game.weapon = weapon;
        // The page may hold several paper sprites. The largest one that is not text is taken as
        // the sheet.
        const ZTEngineSprite* sheet = nullptr;
        for (const ZTEngineSprite* s = f.game.overlay.get(); s; s = s->getNext().get())
            if (s->getMasterSprite() && s->getMasterSprite()->getNumber() == kPaperType && s->getSolidState() != kSolidText &&
                (!sheet || s->getSizeX() * s->getSizeY() > sheet->getSizeX() * sheet->getSizeY()))
                sheet = s;
        ASSERT_NE(sheet, nullptr);
        const double margin = sheet->getPositionX() + sheet->getSizeX() * 28 / 256;
        double left = 0, right = 0;
        std::string shown;
        // An ASSERT in a lambda leaves only the lambda. If the weapon line is missing, the text
        // stays empty and the comparison after render fails the test.
        f.game.onDrawOverlay = [&] {
            const ZTEngineSprite* w = f.engine.getSpriteWithExtra2(kTagWeaponName);
            ASSERT_NE(w, nullptr);
            shown = w->getName();
            left = w->getPositionX();
            right = left + w->getSizeX();
        };
        f.menu.render();
        EXPECT_EQ(shown, weapon);
        // Both ends of the line are checked, because moving it left to fit the right edge could
        // push it over the margin.
        EXPECT_GT(left, margin) << weapon;
        EXPECT_LT(right, sheet->getPositionX() + sheet->getSizeX()) << weapon;
    }
}

TEST(MenuTicks, TheMenuSceneRunsWhileTheWorldUnderAnInGameMenuStaysFrozen) {
    for (const bool running : {false, true}) {
        MenuFixture f;
        f.writeScene("MainMenu", {button("Quit")});
        f.menu.goToMenu("MainMenu");
        if (running) f.showInGameMenu("PauseMenu", {button("Resume")});
        // The pointer is on a button of the menu that should react. In the running case that
        // button is in the overlay, so the hover must work there although the world stands still.
        f.pointAt(*f.find(running ? "Resume" : "Quit"));
        const double ticksBefore = f.engine.getZTTicksInternal();
        f.clearLogs();
        f.menu.handle();
        // The engine's clock may advance only without a running game; under an in-game menu it has
        // to keep its value.
        EXPECT_EQ(f.engine.getZTTicksInternal() > ticksBefore, !running);
        EXPECT_EQ(f.menu.getMouseOverSprite(), f.find(running ? "Resume" : "Quit"));
        EXPECT_TRUE(f.app.logged("cursor"));
        EXPECT_TRUE(f.screens.logged("prefetch"));
        // This tick is on no invitation screen, so the invitation must not be watched.
        EXPECT_FALSE(f.screens.logged("watchInvitation"));
    }
}

TEST(MenuTicks, InvitationScreensAreWatchedEveryTick) {
    for (const char* scene : {"KVRInvited", "KVRInviting"}) {
        MenuFixture f;
        f.show(scene);
        f.menu.handle();
        EXPECT_TRUE(f.screens.logged("watchInvitation")) << scene;
    }
}

TEST(MenuTicks, LeavingTheProgramLeavesTheReadyState) {
    // The first four fields describe the situation, with activated false when the program loses
    // the focus. The last one tells whether a packet goes out.
    struct Case {
        bool ready, connected, sessionExists, activated, sends;
    };
    // The first case meets all conditions: ready, connected, with a session, and the program being
    // left. Each of the others breaks just one of them and must send nothing.
    for (const Case c : {Case{true, true, true, false, true}, Case{true, true, true, true, false},
                         Case{false, true, true, false, false}, Case{true, false, true, false, false},
                         Case{true, true, false, false, false}}) {
        MenuFixture f;
        FakeSession session;
        session.hosting = true;
        session.connected = c.connected;
        if (c.sessionExists) f.app.session = &session;
        f.screens.playerReady = c.ready;
        f.menu.handleActiveEvent(c.activated);
        // This has to be an ASSERT, since the packet at index 0 is read further down.
        ASSERT_EQ(session.sent.size(), c.sends ? 1u : 0u);
        // The ready state is dropped only together with the packet, so both sides keep the same
        // view of it. Without a packet it stays as it was.
        EXPECT_EQ(f.screens.playerReady, c.ready && !c.sends);
        if (c.sends) {
            // The bytes are read back with the packet class itself, so the check does not depend
            // on their layout.
            const auto packet = NetworkPacket::initWithPacket(makePacketBytes(session.sent[0]));
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->getUserEventKind(), kUserEventNotReady);
            EXPECT_EQ(packet->getUserEventTimestamp(), 4242u);
        }
    }
}

// ---- Paper edges ----

struct Paper {
    // x and y give the top left corner before the rotation, w and h the size.
    double x, y, w, h, rotation, alpha;
    int32_t layer, solid;
};

// Puts a sheet into the engine as a scene would and sets only what fixPaperEdges is tested on. The
// returned pointer does not own the sprite; it is good for as long as the engine keeps it.
ZTEngineSprite* addPaper(MenuFixture& f, const Paper& p) {
    auto s = f.engine.newSprite(kPaperType, 0, 0);
    s->setSizeX(p.w, p.h);
    s->setPositionX(p.x, p.y);
    s->setRotation(p.rotation);
    // The red value is odd enough to be recognised later, when the edges must have taken the
    // colour of their sheet.
    s->setColorR(0.95, 0.94, 0.9, p.alpha);
    s->setLayer(p.layer);
    s->setSolidState(p.solid);
    return s.get();
}

// Walks the whole list, so it also finds the strips and shadows that fixPaperEdges has added.
std::vector<ZTEngineSprite*> spritesOfType(MenuFixture& f, int32_t type) {
    std::vector<ZTEngineSprite*> out;
    for (ZTEngineSprite* s = f.engine.getSpriteList().get(); s; s = s->getNext().get())
        if (MenuFixture::typeOf(s) == type) out.push_back(s);
    return out;
}

TEST(MenuPaper, OnlyOpaquePaperAboveTheBackgroundLayerIsDecorated) {
    struct Case {
        Paper paper;
        bool decorated;
    };
    // Each limit is tested from both sides: alpha 1 passes and 0.99 does not, layer 2 passes and 1
    // does not, solid state 98 passes and 99 does not.
    const std::vector<Case> cases = {
        {{100, 100, 200, 100, 0, 1, 3, 0}, true},
        {{100, 100, 200, 100, 0, 0.99, 3, 0}, false},
        {{100, 100, 200, 100, 0, 1, 1, 0}, false},
        {{100, 100, 200, 100, 0, 1, 2, 98}, true},
        {{100, 100, 200, 100, 0, 1, 2, 99}, false},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        addPaper(f, c.paper);
        f.menu.fixPaperEdges();
        // A decorated sheet gets twelve new sprites, four of each kind. A sheet that is passed
        // over gets none, not even a shadow.
        EXPECT_EQ(spritesOfType(f, kPaperEdgeType).size(), c.decorated ? 4u : 0u);
        EXPECT_EQ(spritesOfType(f, kShadowEdgeType).size(), c.decorated ? 4u : 0u);
        EXPECT_EQ(spritesOfType(f, kShadowCornerType).size(), c.decorated ? 4u : 0u);
    }
}

TEST(MenuPaper, EdgesFramePaperAndTheShadowLiesBelowIt) {
    MenuFixture f;
    // The sheet covers x 100 to 300 and y 50 to 150 on layer 4, which leaves layer 3 for the
    // shadow.
    addPaper(f, {100, 50, 200, 100, 0, 1, 4, 0});
    f.menu.fixPaperEdges();

    // Unrotated, the strips are centred on the four sides, as long as the side plus 6.
    std::set<std::pair<long, long>> centres, sizes;
    // The sets ignore order and merge equal values: four strips give four centres but only two
    // sizes. The strips on top and bottom are upright ones that are turned, so their width is 5 as
    // well. Rounding absorbs what the rotation leaves in the fractions.
    for (ZTEngineSprite* e : spritesOfType(f, kPaperEdgeType)) {
        centres.insert({std::lround(e->getCenterPositionX()), std::lround(e->getCenterPositionY())});
        sizes.insert({std::lround(e->getSizeX()), std::lround(e->getSizeY())});
        EXPECT_EQ(e->getLayer(), 4);
        EXPECT_EQ(e->getColorRed(), 0.95);
        EXPECT_EQ(e->getColorAlpha(), 1);
    }
    EXPECT_EQ(centres, (std::set<std::pair<long, long>>{{100, 100}, {300, 100}, {200, 50}, {200, 150}}));
    EXPECT_EQ(sizes, (std::set<std::pair<long, long>>{{5, 106}, {5, 206}}));

    for (ZTEngineSprite* s : spritesOfType(f, kShadowEdgeType)) EXPECT_EQ(s->getLayer(), 3);
    // The shadow is 204 by 104 around 204, 104, so it runs from 102 to 306 and from 52 to 156. A
    // corner square of 20 has its centre 10 further in, at 112 or 296 and at 62 or 146.
    std::set<std::pair<long, long>> corners;
    for (ZTEngineSprite* s : spritesOfType(f, kShadowCornerType)) {
        EXPECT_EQ(s->getLayer(), 3);
        EXPECT_EQ(s->getSizeX(), 20);
        corners.insert({std::lround(s->getCenterPositionX()), std::lround(s->getCenterPositionY())});
    }
    // The shadow is 4 larger and 4 further down and right: its corner squares sit 10 inside.
    EXPECT_EQ(corners, (std::set<std::pair<long, long>>{{112, 62}, {296, 62}, {112, 146}, {296, 146}}));
}

TEST(MenuPaper, TypesAreSetUpAndCoversHideAndRunningTwiceDecoratesTwice) {
    MenuFixture f;
    // Only the corner type is given a height and a place in the sprite map. fixPaperEdges has to
    // derive the rest: the corner's width and pivot from its height of 24, and the width and map
    // position of the shadow edge from the corner.
    const auto corner = f.engine.getMasterSpriteNumber(kShadowCornerType);
    corner->setSizeY(24);
    corner->setSpriteMapX(77);
    // A sprite of this type starts on layer 6 and must end on layer 0.
    auto cover = f.engine.newSprite(kHiddenOnMenusType, 0, 0);
    cover->setLayer(6);
    addPaper(f, {0, 0, 50, 50, 30, 1, 2, 0});
    f.menu.fixPaperEdges();
    EXPECT_EQ(corner->getPivotX(), 0);
    EXPECT_EQ(corner->getSizeX(), 24);
    EXPECT_EQ(corner->getPivotY(), 24);
    const auto edge = f.engine.getMasterSpriteNumber(kShadowEdgeType);
    EXPECT_EQ(edge->getSizeX(), 24);
    EXPECT_EQ(edge->getSpriteMapX(), 77);
    EXPECT_EQ(cover->getLayer(), 0);
    for (ZTEngineSprite* e : spritesOfType(f, kPaperEdgeType)) {
        const double r = e->getRotation();
        // Each strip is turned by the sheet's 30 degrees plus a multiple of 90. Adding 360 keeps
        // the value positive, so 120 gives 450 and leaves 0. A rounding error can also leave a
        // value just under 90, which counts as a hit too.
        EXPECT_TRUE(std::fmod(r - 30 + 360, 90) < 1e-9 || std::fmod(r - 30 + 360, 90) > 90 - 1e-9) << r;
    }

    // The call does not notice its own earlier work and adds another four strips, so it should run
    // once for each scene that is loaded.
    f.menu.fixPaperEdges();
    EXPECT_EQ(spritesOfType(f, kPaperEdgeType).size(), 8u);
}

}  // namespace
}  // namespace menu_test
