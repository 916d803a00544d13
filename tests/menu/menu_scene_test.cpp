// Showing menu scenes: loading, the settings they show, their captions, reloading, and the
// later screens each scene sets up.
#include "menu_fixture.h"

namespace menu_test {
namespace {

// Most of these tests write scene files into a MenuFixture, set up the menu and the fakes, call
// goToMenu and then inspect the sprite list, finding sprites by name or by tag. The order matters:
// files and settings must be in place before goToMenu, because boxes, captions and greyed buttons
// are worked out while the scene is being shown. The fake screens and app log the calls made to
// them, so a test that checks a log either starts from a new fixture or clears the logs first.
// Tests that loop over cases build a new fixture for each one, so no setting carries over to the
// next.
TEST(MenuScenes, GoToMenuReplacesTheSceneWithTheFileOfThatName) {
    MenuFixture f;
    f.writeScene("MainMenu", {button("Play"), label("Loading...", kTagLoadingMessage)});
    f.writeScene("ExtrasMenu", {button("Bestiary"), button("Back")});

    f.menu.goToMenu("MainMenu");
    // Asserted rather than expected, so a scene that failed to load ends the test here and not at
    // the dereference of the tagged sprite below.
    ASSERT_NE(f.find("Play"), nullptr);
    EXPECT_EQ(f.findTag(kTagLoadingMessage)->getColorAlpha(), 0);  // the loading line is hidden
    EXPECT_TRUE(f.sounds().empty());                               // the main menu comes without a click

    f.menu.goToMenu("ExtrasMenu");
    EXPECT_EQ(f.find("Play"), nullptr);
    EXPECT_NE(f.find("Bestiary"), nullptr);
    // The log is compared whole and was empty after the first change, so this one change must have
    // added exactly one click.
    EXPECT_EQ(f.sounds(), std::vector<std::string>{"Click"});
    EXPECT_EQ(f.menu.getCurrentMenu(), "ExtrasMenu");
    EXPECT_EQ(f.menu.getPreviousMenu(), "MainMenu");
    // The old sprites must be gone, not parked on the hidden list.
    EXPECT_EQ(f.engine.getHiddenSpriteList(), nullptr);
}

TEST(MenuScenes, AMissingSceneFileLeavesAnEmptyScene) {
    MenuFixture f;
    f.writeScene("MainMenu", {button("Play")});
    // A scene with a sprite is shown first, so the empty list below proves that the old sprites
    // were removed even though nothing replaced them.
    f.menu.goToMenu("MainMenu");
    f.menu.goToMenu("NoSuchMenu");
    EXPECT_EQ(f.engine.getSpriteList(), nullptr);
    // The menu name moves on although no sprites were loaded.
    EXPECT_EQ(f.menu.getCurrentMenu(), "NoSuchMenu");
}

TEST(MenuScenes, TheLobbyShowsTheFaceTheChatStateAsksFor) {
    struct Case {
        const char* requested;
        bool chatExpanded;
        const char* shown;
    };
    // All four pairings are tried: the chat flag alone picks the face. Asking for kLobbyChat while
    // the chat is not expanded, for example, shows kLobbyList, and the reverse holds when it is
    // expanded.
    for (const Case c : {Case{kLobbyList, false, kLobbyList}, Case{kLobbyChat, false, kLobbyList},
                         Case{kLobbyList, true, kLobbyChat}, Case{kLobbyChat, true, kLobbyChat}}) {
        MenuFixture f;
        f.writeScene(kLobbyList, {button("list face")});
        f.writeScene(kLobbyChat, {button("chat face")});
        f.menu.setNetLobbyChatExpanded(c.chatExpanded);
        f.menu.goToMenu(c.requested);
        EXPECT_EQ(f.menu.getCurrentMenu(), c.shown) << c.requested << " " << c.chatExpanded;
        EXPECT_NE(f.find(c.chatExpanded ? "chat face" : "list face"), nullptr);
        // Entering either lobby face must not make this call; the other scenes listed in
        // EachSceneSetsUpItsLaterScreen do make it.
        EXPECT_FALSE(f.screens.logged("forgetLobbySprites"));
    }
}

TEST(MenuScenes, EnteringTheLobbyStartsNetworkingWithTheNetworkName) {
    for (const bool ignore : {false, true}) {
        MenuFixture f;
        f.writeScene(kLobbyList, {checkBox("Ignore Invitations"), button("ScrollPlayerUp"), button("ScrollPlayerDown")});
        f.menu.setIgnoreInvitations(ignore);
        f.menu.setNetworkName(std::string("Ada"));
        // Any value other than 14 would do; it lets the check below show that entering the lobby
        // sets the count afresh.
        f.menu.setMaxFitLobbyPlayers(6);
        f.clearLogs();
        f.menu.goToMenu(kLobbyList);
        EXPECT_EQ(MenuFixture::typeOf(f.find("Ignore Invitations")), ignore ? kTickedBoxType : kEmptyBoxType);
        for (const char* scroll : {"ScrollPlayerUp", "ScrollPlayerDown"}) {
            // A scroll button is put away in two ways, by zero alpha and by solid state 0, and
            // both are checked.
            EXPECT_EQ(f.find(scroll)->getColorAlpha(), 0);
            EXPECT_EQ(f.find(scroll)->getSolidState(), 0);
        }
        EXPECT_EQ(f.menu.getMaxFitLobbyPlayers(), 14);
        EXPECT_TRUE(f.screens.logged("setUpNetworkLobby"));
        // Taken from the end of the log, so starting the network has to be the last call the app
        // receives.
        EXPECT_EQ(f.app.log.back(), "startNetworking:Ada");
    }
}

TEST(MenuScenes, CheckBoxesAreTickedFromTheSettings) {
    struct Case {
        bool window, raisedVolume, muted;
    };
    // Five of the eight combinations are enough to see each flag both on and off.
    for (const Case c : {Case{true, false, false}, Case{false, false, false}, Case{true, true, false},
                         Case{true, false, true}, Case{false, true, true}}) {
        MenuFixture f;
        f.writeScene("OptionsMenu", {checkBox("Fullscreen"), checkBox("ChangeSysVol"), checkBox("NoMenuMusic")});
        f.app.window = c.window;
        f.app.changeSysVol = c.raisedVolume;
        f.menu.setMuteMusicInMenusFlag(c.muted);
        f.menu.goToMenu("OptionsMenu");
        // This box runs opposite to its setting: window == true means not fullscreen, so the box
        // is empty. The other two boxes follow their flags directly.
        EXPECT_EQ(MenuFixture::typeOf(f.find("Fullscreen")), c.window ? kEmptyBoxType : kTickedBoxType);
        EXPECT_EQ(MenuFixture::typeOf(f.find("ChangeSysVol")), c.raisedVolume ? kTickedBoxType : kEmptyBoxType);
        EXPECT_EQ(MenuFixture::typeOf(f.find("NoMenuMusic")), c.muted ? kTickedBoxType : kEmptyBoxType);
    }
}

TEST(MenuScenes, TheOptionsScreenGreysTheButtonsOfSettingsAtTheirLimits) {
    struct Case {
        double screenWidth;
        short music, sound;
        int32_t turn, acc;
        std::set<std::string> greyed;
    };
    // The first row sits inside every range and greys nothing. The others pin the limits: widths
    // 640 and 1280, volumes 0 and 250, turn and acc 10 and 100. Music and sound sit at opposite
    // ends in the last two rows, so mixing them up would grey the wrong buttons.
    const std::vector<Case> cases = {
        {800, 150, 150, 50, 50, {}},
        {640, 150, 150, 50, 50, {"ResMinus"}},
        {1280, 250, 0, 100, 10, {"ResPlus", "MusicPlus", "SoundMinus", "TurnPlus", "AccMinus"}},
        {1024, 0, 250, 10, 100, {"MusicMinus", "SoundPlus", "TurnMinus", "AccPlus"}},
    };
    const std::vector<std::string> all = {"ResMinus", "ResPlus", "MusicPlus", "MusicMinus", "SoundPlus",
                                          "SoundMinus", "TurnPlus", "TurnMinus", "AccPlus", "AccMinus"};
    for (const Case& c : cases) {
        MenuFixture f;
        std::vector<SceneSprite> scene;
        for (const std::string& name : all) scene.push_back(image(name));
        f.writeScene("OptionsMenu", scene);
        f.display.width = c.screenWidth;
        f.sound.setMusicVolume(c.music);
        f.sound.setSoundVolume(c.sound);
        f.game.turn = c.turn;
        f.game.acc = c.acc;
        f.menu.goToMenu("OptionsMenu");
        // Entering the screen starts the pending width from the display's current one.
        EXPECT_EQ(f.menu.getNewWidth(), static_cast<int32_t>(c.screenWidth));
        // All ten buttons are checked in every case, so one greyed by mistake fails as surely as
        // one left ungreyed.
        for (const std::string& name : all)
            EXPECT_EQ(MenuFixture::isGreyed(f.find(name)), c.greyed.count(name) != 0) << name << " at " << c.screenWidth;
    }
}

TEST(MenuScenes, TheExtrasAndHardGameButtonsNeedTheirFlags) {
    struct Case {
        bool extras, finished;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        MenuFixture f;
        f.writeScene("MainMenu", {button(kExtrasButton), button("New Hard Game"), button("Play")});
        f.app.extras = c.extras;
        f.app.finished = c.finished;
        f.menu.goToMenu("MainMenu");
        EXPECT_EQ(f.find("Extras") != nullptr, c.extras);
        // The name from the file is gone in every case: with the flag set the button is found as
        // "Extras" instead, and without it there is no such button.
        EXPECT_EQ(f.find(kExtrasButton), nullptr);
        EXPECT_EQ(f.find("New Hard Game") != nullptr, c.finished);
        // With neither flag set, "Play" must be the only sprite, so it has no successor. This
        // shows that the buttons are taken off the list and not merely made invisible.
        EXPECT_EQ(f.engine.getSpriteList()->getNext() != nullptr, c.extras || c.finished);
    }
}

TEST(MenuScenes, ARemovedButtonTakesNoClicks) {
    MenuFixture f;
    f.writeScene("PlayMenu1P", {button("New Hard Game")});
    // Where the button was, before it goes.
    f.engine.loadSpriteListFromFile(f.data.file(scenePath("PlayMenu1P")));
    // The pointer is placed from a live sprite, so the scene is loaded straight through the engine
    // above; goToMenu would already have taken the button out.
    f.pointAt(*f.find("New Hard Game"));
    f.menu.goToMenu("PlayMenu1P");
    // Entering "PlayMenu1P" logs screen calls of its own, which would hide whether the press
    // caused any.
    f.clearLogs();
    f.press();
    EXPECT_TRUE(f.screens.log.empty());
}

TEST(MenuScenes, CaptionsShowTheTalliesVersionsAndMatchSettings) {
    MenuFixture f;
    // The plain labels are recognised by their names and then renamed to their captions, so the
    // checks look for the new text. The tagged labels are found by tag, whatever their text has
    // become.
    f.writeScene("KVRNetSetup", {label("Wins1"), label("Wins2"), label("Version"), label("NewVersion"),
                                 label("HighscoreURL"), label("mode", kTagMatchMode), label("minutes", kTagMatchMinutes),
                                 label("level", kTagMatchLevel)});
    f.menu.setPlayer1Wins(3);
    f.menu.setPlayer2Wins(12);
    f.menu.setNewVersion(std::string("2.0"));
    f.menu.setHighscoreURL(std::nullopt);  // installs the default text
    // Whole minutes are shown as a clock time, so 2 becomes "2:00".
    f.menu.setMatchMinutes(2);
    f.menu.setMatchCompetitive(true);
    f.menu.setMatchLevel("Ice Caves");
    f.menu.goToMenu("KVRNetSetup");
    EXPECT_NE(f.find("3"), nullptr);
    EXPECT_NE(f.find("12"), nullptr);
    EXPECT_NE(f.find("Version 1.2.3"), nullptr);
    EXPECT_NE(f.find("Version 2.0"), nullptr);
    EXPECT_NE(f.find("at the Quantaris Software website"), nullptr);
    EXPECT_EQ(f.findTag(kTagMatchMode)->getName(), "Competitive");
    EXPECT_EQ(f.findTag(kTagMatchMinutes)->getName(), "2:00");
    EXPECT_EQ(f.findTag(kTagMatchLevel)->getName(), "Ice Caves");
}

TEST(MenuScenes, UnsetVersionTextsLeaveTheirLabelsAlone) {
    MenuFixture f;
    // No setter is called in this test, so the labels meet the menu's starting state.
    f.writeScene("ExtrasMenu", {label("NewVersion"), label("HighscoreURL"), label("mode", kTagMatchMode)});
    f.menu.goToMenu("ExtrasMenu");
    EXPECT_NE(f.find("NewVersion"), nullptr);
    EXPECT_NE(f.find("HighscoreURL"), nullptr);
    // Unlike the two texts above, the match mode has a caption even when unset, so the name from
    // the file is replaced.
    EXPECT_EQ(f.findTag(kTagMatchMode)->getName(), "Cooperative");
}

TEST(MenuScenes, TheNewVersionNoteJoinsOnlyTheMainMenu) {
    for (const bool known : {false, true}) {
        MenuFixture f;
        f.writeScene("MainMenu", {button("Play")});
        f.writeScene("ExtrasMenu", {button("Back")});
        // The note is a scene file of its own, whose sprites are added to those of the main menu;
        // "Play" must therefore still be found beside it.
        f.writeScene("NewVersionNote", {button("Download it now!")});
        if (known) f.menu.setNewVersion(std::string("9.9"));
        f.menu.goToMenu("MainMenu");
        EXPECT_NE(f.find("Play"), nullptr);
        EXPECT_EQ(f.find("Download it now!") != nullptr, known);
        f.menu.goToMenu("ExtrasMenu");
        // Checked after the main menu has shown the note, so its sprites must also leave with that
        // scene.
        EXPECT_EQ(f.find("Download it now!"), nullptr);
    }
}

TEST(MenuScenes, VersionLinksInstallTheirDefaultsOnTheFirstCall) {
    MenuFixture f;
    prefs::WebLinkSettings links;
    links.defaultDownloadPage = "https://download.example.org/";
    // Set before the URL setters run, because the default download page checked below comes from
    // these settings.
    f.menu.setWebLinks(links);

    // With nothing stored, the first call installs the default text and drops its argument. The
    // second call stores what it is given, and a later nullopt clears the text instead of bringing
    // the default back.
    f.menu.setHighscoreURL(std::string("ignored while nothing is stored"));
    EXPECT_EQ(f.menu.getHighscoreURL(), std::string("at the Quantaris Software website"));
    f.menu.setHighscoreURL(std::string("see the tracker"));
    EXPECT_EQ(f.menu.getHighscoreURL(), std::string("see the tracker"));
    f.menu.setHighscoreURL(std::nullopt);
    EXPECT_EQ(f.menu.getHighscoreURL(), std::nullopt);

    f.menu.setNewVersionURL(std::nullopt);
    EXPECT_EQ(f.menu.getNewVersionURL(), std::string("https://download.example.org/"));
    f.menu.setNewVersionURL(std::string("https://new.example.org/"));
    EXPECT_EQ(f.menu.getNewVersionURL(), std::string("https://new.example.org/"));

    // The version itself has no default: nullopt simply clears it.
    f.menu.setNewVersion(std::string("1.10"));
    f.menu.setNewVersion(std::nullopt);
    EXPECT_EQ(f.menu.getNewVersion(), std::nullopt);
}

TEST(MenuScenes, ReloadingKeepsWhereBackLeads) {
    MenuFixture f;
    f.writeScene("OptionsMenu", {button("Set keys")});
    f.writeScene("KeysMenu", {button("Fire"), button("Back")});
    f.menu.goToMenu("OptionsMenu");
    f.menu.goToMenu("KeysMenu");
    // The hover is set up first so that the reload has a sprite pointer to drop; the sprite it
    // points to belongs to the scene being replaced.
    f.pointAt(*f.find("Back"));
    f.menu.handleMouseOver();
    ASSERT_NE(f.menu.getMouseOverSprite(), nullptr);

    f.menu.reloadCurrentMenu();
    EXPECT_EQ(f.menu.getCurrentMenu(), "KeysMenu");
    // A plain goToMenu records the menu being left as the previous one. If a reload did the same,
    // "KeysMenu" would become its own previous menu and Back would lead nowhere new.
    EXPECT_EQ(f.menu.getPreviousMenu(), "OptionsMenu");
    EXPECT_EQ(f.menu.getMouseOverSprite(), nullptr);
    f.menu.clickBack();
    EXPECT_EQ(f.menu.getCurrentMenu(), "OptionsMenu");
}

TEST(MenuScenes, EachSceneSetsUpItsLaterScreen) {
    struct Case {
        const char* scene;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"PlayMenu1P", {"forgetLobbySprites", "setUpGameList"}},
        {"PlayCustomMenu", {"forgetLobbySprites", "setUpCustomLevelList"}},
        {"HighscoresMenu", {"forgetLobbySprites", "setUpHighscores"}},
        {"HighscoresNetMenu", {"forgetLobbySprites", "setUpHighscores"}},
        {"HighscoresNet1PMenu", {"forgetLobbySprites", "setUpHighscores"}},
        {"KVRNetSetup", {"forgetLobbySprites", "setUpNetworkSetup", "setPlayerIsReady:0"}},
        {"KVRPauseMenu", {"forgetLobbySprites", "setPlayerIsReady:0"}},
        {"KVRAftermathComp", {"forgetLobbySprites", "setPlayerIsReady:0"}},
        {"KVRAftermathCoop", {"forgetLobbySprites", "setPlayerIsReady:0"}},
        {kLobbyChat, {"setUpNetworkLobby"}},
        {"ExtrasMenu", {"forgetLobbySprites"}},
    };
    for (const Case& c : cases) {
        MenuFixture f;
        // Raised beforehand so that finding it false shows it was reset. That is required even of
        // scenes whose list has no setPlayerIsReady:0, which is why it is checked apart from the
        // log.
        f.screens.playerReady = true;
        f.menu.goToMenu(c.scene);
        // Compares the whole log, so an extra call or a changed order fails too. No scene files
        // are written here: the calls depend on the scene's name, not on its sprites.
        EXPECT_EQ(f.screens.log, c.calls) << c.scene;
        EXPECT_FALSE(f.screens.playerReady) << c.scene;
    }
}

TEST(MenuScenes, NameAndInputFieldsAreMadeEditFields) {
    MenuFixture f;
    f.writeScene("PlayMenuNewGame", {label("NameField"), label("Chat")});
    f.menu.goToMenu("PlayMenuNewGame");
    ZTEngineSprite* name = f.find("NameField");
    ZTEngineSprite* chat = f.find("Chat");

    // Turning a label into the name field empties its text, gives it a fixed size of 222 by 32 and
    // targets it.
    f.menu.setNameField(name);
    EXPECT_TRUE(name->getIsEditFieldFlag());
    EXPECT_EQ(name->getName(), "");
    EXPECT_EQ(name->getSizeX(), 222);
    EXPECT_EQ(name->getSizeY(), 32);
    EXPECT_TRUE(name->getIsTargetedFlag());
    EXPECT_EQ(f.menu.getNameField(), name);

    const double chatHeight = chat->getSizeY();
    f.menu.setInputField(chat, 0);
    EXPECT_TRUE(chat->getIsEditFieldFlag());
    EXPECT_EQ(chat->getSizeY(), chatHeight);  // width 0 keeps the size
    // A width other than 0 sets the height as well, to 22.
    f.menu.setInputField(chat, 300);
    EXPECT_EQ(chat->getSizeX(), 300);
    EXPECT_EQ(chat->getSizeY(), 22);
    EXPECT_TRUE(chat->getIsTargetedFlag());

    f.menu.setInputField(nullptr, 0);  // drops both fields
    EXPECT_EQ(f.menu.getInputField(), nullptr);
    EXPECT_EQ(f.menu.getNameField(), nullptr);
}

TEST(MenuScenes, ASceneChangeDropsTheFieldsHoverAndScroll) {
    MenuFixture f;
    f.writeScene("PlayMenuNewGame", {label("NameField"), button("Back")});
    f.menu.goToMenu("PlayMenuNewGame");
    f.menu.setNameField(f.find("NameField"));
    f.pointAt(*f.find("Back"));
    f.menu.handleMouseOver();
    // The scroll offsets and the layer flag live in the engine, not in the scene's sprites, so
    // replacing the sprites would not reset them by itself.
    f.engine.setOffsetX(30, 40);
    f.engine.setLayerDisplayFlag(10, 0);

    // This scene has no file in the test, so the resets must happen even when nothing is loaded.
    // The name field and hover pointers would otherwise refer to sprites of the scene just left.
    f.menu.goToMenu("PlayMenu1P");
    EXPECT_EQ(f.menu.getNameField(), nullptr);
    EXPECT_EQ(f.menu.getMouseOverSprite(), nullptr);
    EXPECT_EQ(f.engine.getOffsetX(), 0);
    EXPECT_EQ(f.engine.getOffsetY(), 0);
    EXPECT_EQ(f.engine.getLayerDisplayFlag(10), 1);
}

TEST(MenuScenes, TheSavedGameListOffsetStaysWithinTheTables) {
    struct Case {
        int32_t given, kept;
    };
    // Offsets are clamped to 0 through 96: 96 stays, 97 becomes 96 and -1 becomes 0. The two INT32
    // extremes check that the clamping does not overflow.
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{96, 96}, Case{97, 96}, Case{99, 96}, Case{-1, 0},
                         Case{INT32_MIN, 0}, Case{INT32_MAX, 96}}) {
        MenuFixture f;
        f.menu.setSavedGameOffset(c.given);
        EXPECT_EQ(f.menu.getSavedGameOffset(), c.kept) << c.given;
    }
}

}  // namespace
}  // namespace menu_test
