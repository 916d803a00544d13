// The buttons that start games, the two-player set-up selectors, the in-game menus' buttons and
// Return / Enter, on the menu controller with the real actions and a recording gameplay
// controller.
#include <map>
#include <optional>

#include "app/menu/menu_game_actions.h"
#include "app/menu/menu_highscores.h"
#include "menu_fixture.h"
#include "platform/preferences.h"

namespace menu_test {
namespace {

// The saved-game and custom-level lists as a test sets them.
struct StubLists final : MenuListScreens {
    // Of the calls below only setUpGameList writes here, so a test that compares the whole log
    // checks exactly how often the slots were read again.
    std::vector<std::string> log;
    int32_t savedGames = 0;
    std::map<int32_t, int32_t> percents;
    std::vector<CustomLevelEntry> levels;
    int32_t customOffset = 0;

    // Unset, a reread leaves percents as the test set them. An empty map is a different case: it
    // replaces percents, and each slot then reads 0.
    std::optional<std::map<int32_t, int32_t>> onDisk;  // what reading the slots again finds
    void setUpGameList() override {
        log.push_back("setUpGameList");
        if (onDisk) percents = *onDisk;
    }
    void setUpCustomLevelList() override {}
    void scrollToLastSaveSlot() override {}
    int32_t getNumberOfSavedGames() const override { return savedGames; }
    int32_t getSavedGamePercent(int32_t slot) const override {
        // A slot without an entry reads as 0 percent, which the menu takes for an empty slot, so a
        // test lists just the slots that hold a game.
        const auto it = percents.find(slot);
        return it == percents.end() ? 0 : it->second;
    }
    int32_t getCustomLevels() const override { return static_cast<int32_t>(levels.size()); }
    const CustomLevelEntry* getCustomLevel(int32_t i) const override {
        // The lower bound is tested before the cast, as a negative index cast to size_t would
        // become a huge one. Outside the list the answer is null, like the end of the real rows.
        return i >= 0 && i < getCustomLevels() ? &levels[static_cast<size_t>(i)] : nullptr;
    }
    int32_t getCustomListOffset() const override { return customOffset; }
    void setCustomListOffset(int32_t offset) override { customOffset = offset; }
};

// Puts the real highscores and play actions on the base fixture's menu. The members are built in
// the order they are declared and refer to one another by pointer, so lists, store and highscores
// must stay above actions.
struct ActionsFixture : MenuFixture {
    StubLists lists;
    platform::Preferences store{data.file("preferences.plist")};
    MenuHighscores highscores{menu, &store};
    MenuPlayActions actions{menu, &lists, &highscores};

    ActionsFixture() { menu.setExtensions({&lists, &highscores, &screens, &actions}); }

    // A menu scene with these buttons (and a name field when asked), shown with fresh logs.
    void showMenu(const std::string& name, std::vector<SceneSprite> sprites, bool nameField = false) {
        // The label has to be in the sprite list before the scene is written, while the menu can
        // be given the field only after the scene is shown, when find has a live sprite to return.
        if (nameField) sprites.push_back(label("NameField"));
        writeScene(name, sprites);
        show(name);
        if (nameField) menu.setNameField(find("NameField"));
    }
    // Drawing calls are dropped because their number depends on how many frames the menu draws.
    // What is left can be compared as an exact sequence.
    std::vector<std::string> starts() const {  // what the game was told, without the drawing
        std::vector<std::string> calls;
        for (const std::string& e : game.log)
            if (e != "drawOverlay") calls.push_back(e);
        return calls;
    }
};

using Calls = std::vector<std::string>;

// ---- Starting games -------------------------------------------------------------------------

TEST(StartingGames, CaptionsAndWhatTheyStart) {
    // One click on one scene. An empty calls list means that the click must start nothing, and
    // gameCurrent says whether the app is to be told changeDelegate:2.
    struct Case {
        const char* scene;
        std::vector<SceneSprite> sprites;
        bool nameField;
        const char* typed;
        const char* click;
        Calls calls;
        bool gameCurrent;
    };
    // Captions are told apart by their trailing characters: "Play " with one space starts a normal
    // game, "Play  " with two also sets hard mode after the normal start, and "Play!" starts a
    // two-player match. An empty name is passed on as nil, and without a name field "Play " does
    // nothing.
    const std::vector<Case> cases = {
        {"PlayMenuNewGame", {button("Play ")}, true, "Ann", "Play ",
         {"setGameName:Ann", "loadNewGame", "startGame", "setHardMode:0"}, true},
        {"PlayMenuNewGame", {button("Play ")}, true, "", "Play ",
         {"setGameName:nil", "loadNewGame", "startGame", "setHardMode:0"}, true},
        {"PlayMenuNewGameHard", {button("Play  ")}, true, "Bo", "Play  ",
         {"setGameName:Bo", "loadNewGame", "startGame", "setHardMode:0", "setHardMode:1"}, true},
        {"PlayMenuNewGame", {button("Play ")}, false, "", "Play ", {}, false},
        {"PlayMenu1P", {button("Tutorial")}, false, "", "Tutorial", {"loadTutorialGame", "startGame"}, true},
        {"PlayMenu1P", {button("Game 2")}, false, "", "Game 2", {"loadGameFromFile:7", "startGame"}, true},
        {"PlayCustomMenu", {button("Custom2")}, false, "", "Custom2", {"preCustomGameLevel:c.ZarnokMap@/levels", "startGame"},
         true},
        {"PlayCustomMenu", {button("Custom3")}, false, "", "Custom3", {}, false},  // beyond the list
        {"2PCoopMenu", {button("Play!")}, false, "", "Play!", {"load2PGameVs:0:3:Factory", "startGame"}, true},
        {"2PCompMenu", {button("Play!")}, false, "", "Play!", {"load2PGameVs:1:3:Factory", "startGame"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + c.click + " '" + c.typed + "'");
        ActionsFixture f;
        // The row number is added to the offset: "Game 2" at offset 5 is slot 7, the one slot
        // given a percentage below, so the expected call is loadGameFromFile:7.
        f.menu.setSavedGameOffset(5);
        f.lists.percents[7] = 40;
        // With the custom list scrolled by 2, "Custom2" is the fourth level, c.ZarnokMap at index
        // 3. "Custom3" would be index 4, one past the four levels added here.
        f.lists.customOffset = 2;
        for (const char* file : {"a.ZarnokMap", "b.ZarnokMap", "x.ZarnokMap", "c.ZarnokMap"}) {
            CustomLevelEntry level;
            level.folder = "/levels";
            level.file = file;
            f.lists.levels.push_back(level);
        }
        // These two values come back in load2PGameVs:0:3:Factory, as three minutes and level 2,
        // which is Factory. The leading 0 or 1 follows from the scene, co-op or competitive.
        f.menu.setMatchMinutes(3);
        f.menu.setMatchLevelNumber(2);
        f.showMenu(c.scene, c.sprites, c.nameField);
        // Renaming the sprite is how a typed name is simulated. It must come after showMenu, which
        // finds the field by its name "NameField".
        if (c.nameField) f.menu.getNameField()->setName(c.typed);

        ASSERT_TRUE(f.click(c.click));

        EXPECT_EQ(f.starts(), c.calls);
        EXPECT_EQ(f.app.logged("changeDelegate:2"), c.gameCurrent);
        // A click that starts nothing may leave the sound log empty, and front() on an empty
        // vector is undefined, so the sound is checked for the starting cases alone.
        if (!c.calls.empty()) {
            EXPECT_EQ(f.sounds().front(), "Click");
        }
    }
}

TEST(StartingGames, AnEmptySlotOpensTheNewGameScreenWithItsNameField) {
    ActionsFixture f;
    // The target scene is written first, because the click itself switches to it. No percentage is
    // set for slot 2, so it reads 0 and counts as empty.
    f.writeScene("PlayMenuNewGame", {button("Play "), label("NameField")});
    f.showMenu("PlayMenu1P", {button("Game 2")});
    ASSERT_TRUE(f.click("Game 2"));
    EXPECT_TRUE(f.starts().empty());
    EXPECT_EQ(f.menu.getCurrentMenu(), "PlayMenuNewGame");
    ASSERT_NE(f.menu.getNameField(), nullptr);
    // The field is already targeted when the screen opens, without a click on it.
    EXPECT_TRUE(f.menu.getNameField()->getIsTargetedFlag());
}

// The slot's file was taken away, or spoilt, while the page showed it: the click reads the
// slots again, starts nothing and shows the row as it now is.
TEST(StartingGames, ASlotGoneSinceThePageShowedItStartsNoGame) {
    ActionsFixture f;
    // The new-game scene exists here too, so staying on PlayMenu1P is the menu's decision and not
    // the result of having no scene to go to.
    f.writeScene("PlayMenuNewGame", {button("Play "), label("NameField")});
    f.lists.percents[2] = 40;
    f.showMenu("PlayMenu1P", {button("Game 2")});
    f.lists.onDisk = std::map<int32_t, int32_t>{};
    // showMenu's fresh logs do not cover the stub's own log. Clearing it here leaves just the
    // reread caused by the click, which the last check expects once.
    f.lists.log.clear();
    ASSERT_TRUE(f.click("Game 2"));
    EXPECT_TRUE(f.starts().empty());
    EXPECT_FALSE(f.app.logged("changeDelegate:2"));
    EXPECT_EQ(f.menu.getCurrentMenu(), "PlayMenu1P");
    EXPECT_EQ(f.lists.log, std::vector<std::string>{"setUpGameList"});
}

TEST(StartingGames, ALockedLevelRefusesWithHit) {
    ActionsFixture f;
    // Level 6 is locked as long as the solo game is not finished, and this fixture never sets
    // app.finished.
    f.menu.setMatchLevelNumber(6);
    f.showMenu("2PCoopMenu", {button("Play!"), label("status", 123)});
    ASSERT_TRUE(f.click("Play!"));
    EXPECT_TRUE(f.starts().empty());
    // The whole sound list is compared, so a refused click must not play the usual Click as well.
    EXPECT_EQ(f.sounds(), std::vector<std::string>{"Hit"});
    EXPECT_EQ(f.findTag(123)->getName(), "Finish solo mission to unlock");
}

TEST(StartingGames, CustomLevelsStartsAtTheTopAndTakesTheMenuKey) {
    ActionsFixture f;
    // A scroll position left from an earlier visit, which the button has to put back to 0 before
    // the list is shown.
    f.lists.customOffset = 4;
    f.game.keys["Menu"] = 12;
    f.writeScene("PlayCustomMenu", {button("Custom1")});
    f.showMenu("KVRPlayMenu", {button("Custom Levels")});
    ASSERT_TRUE(f.click("Custom Levels"));
    EXPECT_EQ(f.lists.customOffset, 0);
    EXPECT_EQ(f.menu.getCurrentMenu(), "PlayCustomMenu");
    EXPECT_EQ(f.menu.getMenuKey(), 12);
}

TEST(StartingGames, SubmitPostsTheTimeAndGoesToTheMainMenu) {
    ActionsFixture f;
    // Ten stars is what a time needs to be posted and kept, so the missing "Checksum" below is due
    // to the highscores having no tracker and not to too few stars.
    f.game.gameStars = 10;
    f.game.gameSeconds = 4000;
    f.showMenu("GameTimeHighscore", {button("Submit")}, true);
    f.menu.getNameField()->setName("Solo");
    ASSERT_TRUE(f.click("Submit"));
    EXPECT_EQ(f.menu.getCurrentMenu(), "MainMenu");
    // The field belongs to the screen just left, so the menu must not go on holding it.
    EXPECT_EQ(f.menu.getNameField(), nullptr);
    EXPECT_FALSE(f.store.has("Checksum")) << "offline, no personal best is kept";
}

TEST(StartingGames, BackEndRanksTheTime) {
    ActionsFixture f;
    f.showMenu("TheEnd", {button("BackEnd")});
    ASSERT_TRUE(f.click("BackEnd"));
    EXPECT_EQ(f.starts(), Calls{"checkGameTime"});
}

// ---- Bounds ---------------------------------------------------------------------------------

TEST(ListBounds, GameDownStopsWhenTheLastRowShowsTheSlotAfterTheLastGame) {
    struct Case {
        int32_t games, from, to;
    };
    // Three rows are visible, and one of them may show the free slot after the last game. With 5
    // games offset 3 shows slots 4 to 6. With 2 games slots 1 to 3 already fit. With 99 the end is
    // 96, showing 97 to 99, as there is no slot 100 to offer.
    const Case cases[] = {{5, 0, 3}, {2, 0, 0}, {99, 94, 96}};
    for (const Case& c : cases) {
        ActionsFixture f;
        f.lists.savedGames = c.games;
        f.menu.setSavedGameOffset(c.from);
        f.showMenu("PlayMenu1P", {button("GameDown"), button("GameUp")});
        // More clicks than any case needs, so the surplus ones test that the offset stays at its
        // limit.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.click("GameDown"));
        EXPECT_EQ(f.menu.getSavedGameOffset(), c.to) << c.games;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(f.click("GameUp"));
        EXPECT_EQ(f.menu.getSavedGameOffset(), 0);
    }
}

TEST(ListBounds, ScrollDownStopsAtTheLastLevel) {
    ActionsFixture f;
    // Only the count matters here, so the entries stay default. This list has no extra free row,
    // unlike the saved games: 5 levels less 3 visible rows gives a last offset of 2.
    f.lists.levels.resize(5);
    f.showMenu("PlayCustomMenu", {button("ScrollDown"), button("ScrollUp")});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.click("ScrollDown"));
    EXPECT_EQ(f.lists.customOffset, 2);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.click("ScrollUp"));
    EXPECT_EQ(f.lists.customOffset, 0);
}

TEST(SetupSelectors, MinutesStayWithinOneToFour) {
    ActionsFixture f;
    // The minutes selector's captions end in one space. The bare "<" and ">" belong to the level,
    // and ">  " with two spaces to the mode.
    f.showMenu("2PCoopMenu", {button("< "), button("> "), label("minutes", 301)});
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.click("> "));
    EXPECT_EQ(f.menu.getMatchMinutes(), 4);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.click("< "));
    EXPECT_EQ(f.menu.getMatchMinutes(), 1);
    EXPECT_EQ(f.findTag(301)->getName(), "1:00");
}

TEST(SetupSelectors, TheLevelWrapsAndTheSixthOpensWithTheFinishedGame) {
    for (const bool finished : {false, true}) {
        ActionsFixture f;
        f.app.finished = finished;
        f.showMenu("2PCompMenu", {button("<"), button(">"), label("level", 302), label("status", 123)});
        // The level starts at 0, Random, so one step back wraps to 6. A step forward from 6
        // returns to 0, and the next gives level 1, Wasteland.
        ASSERT_TRUE(f.click("<"));
        EXPECT_EQ(f.menu.getMatchLevelNumber(), 6);
        EXPECT_EQ(f.findTag(302)->getName(), finished ? "Crazy Zone" : "[ Locked ]");
        EXPECT_EQ(f.findTag(123)->getName(),
                  finished ? "Waiting for both players to click Ready" : "Finish solo mission to unlock");
        // The locked level can still be selected and shows as locked. What changes with the
        // finished game is the number of levels that may be played.
        EXPECT_EQ(f.menu.getLocalMaxLevels(), finished ? 6 : 5);
        ASSERT_TRUE(f.click(">"));
        EXPECT_EQ(f.menu.getMatchLevelNumber(), 0);
        EXPECT_EQ(f.findTag(302)->getName(), "Random");
        ASSERT_TRUE(f.click(">"));
        EXPECT_EQ(f.findTag(302)->getName(), "Wasteland");
    }
}

TEST(SetupSelectors, TheModeToggles) {
    ActionsFixture f;
    f.showMenu("2PCoopMenu", {button(">  "), label("mode", 300)});
    ASSERT_TRUE(f.click(">  "));
    EXPECT_TRUE(f.menu.getMatchCompetitive());
    EXPECT_EQ(f.findTag(300)->getName(), "Competitive");
    EXPECT_TRUE(f.screens.log.empty()) << "nothing goes to a peer from the local screen";
}

TEST(SetupSelectors, RandomPicksALevelThePlayersMayPlay) {
    ActionsFixture f;
    // The pick is random, so one draw proves little. An even pick among six levels would miss
    // Crazy Zone fifty times running with a chance of (5/6)^50, about 1 in 9000.
    for (int i = 0; i < 50; ++i) {
        const std::string level = f.menu.get2PLevelNameNumber(0);
        EXPECT_NE(level, "[ Locked ]");
        EXPECT_NE(level, "Crazy Zone");
    }
}

// ---- In-game menus --------------------------------------------------------------------------

TEST(InGameMenus, SavingIntoARowOfTheSaveMenu) {
    for (const bool writable : {true, false}) {
        ActionsFixture f;
        f.game.saveSucceeds = writable;
        // Row 2 at offset 4 is slot 6, the number expected in saveGameToFile.
        f.menu.setSavedGameOffset(4);
        f.showInGameMenu("SaveMenu", {button("Game 1"), button("Game 2")});
        f.clearLogs();
        ASSERT_TRUE(f.click("Game 2"));
        if (writable) {
            // After a successful save the slots are read again and the menu is entered anew, so
            // the row shows the new game during the wait before play resumes. A failed save goes
            // to the read-only scene and stays there, without wait or resume.
            EXPECT_EQ(f.starts(), (Calls{"saveGameToFile:6", "goToMenu:SaveMenu", "wait:30", "resume"}));
            EXPECT_EQ(f.sounds(), std::vector<std::string>{"SaveStation"});
            EXPECT_EQ(f.lists.log, std::vector<std::string>{"setUpGameList"});
        } else {
            EXPECT_EQ(f.starts(), (Calls{"saveGameToFile:6", "goToMenu:SaveMenuReadOnly"}));
            EXPECT_TRUE(f.sounds().empty());
            EXPECT_TRUE(f.lists.log.empty());
        }
    }
}

TEST(InGameMenus, ColoursAndTypesMoveTheirMarkers) {
    ActionsFixture f;
    f.showInGameMenu("PauseMenu", {image("Yellow"), image("Red"), image("Select1", 0), image("Pellets"), image("Wave"),
                                   image("Select2", 0)});
    f.clearLogs();
    ASSERT_TRUE(f.click("Red"));
    ASSERT_TRUE(f.click("Wave"));
    EXPECT_EQ(f.starts(), (Calls{"setWeaponColor:2", "adjustOverlay", "setWeaponType:3", "adjustOverlay"}));
    // Colours and types have separate markers: Select1 moves to the clicked colour and Select2 to
    // the clicked type, so neither click may disturb the other's marker.
    EXPECT_EQ(f.find("Select1")->getCenterPositionY(), f.find("Red")->getCenterPositionY());
    EXPECT_EQ(f.find("Select2")->getCenterPositionY(), f.find("Wave")->getCenterPositionY());
}

TEST(InGameMenus, ButtonsAndWhatTheyTellTheGame) {
    struct Case {
        const char* caption;
        Calls calls;
    };
    // "Play again" and "Play again!" differ by one character and lead to the co-op and the
    // competitive set-up. "Hint" resumes before it opens its own message, and "OK" submits the
    // name before it goes on to the aftermath.
    const std::vector<Case> cases = {
        {"Resume", {"resume"}},
        {"Right on!", {"resume"}},
        {"Hint", {"resume", "goToMenu:HintMessage", "loadHintMessage"}},
        {"Exit", {"exitGameTo:MainMenu"}},
        {"Try again", {"tryAgain"}},
        {"Play again", {"exitGameTo:2PCoopMenu"}},
        {"Play again!", {"exitGameTo:2PCompMenu"}},
        {"OK", {"submitHighscoreName:Duo||", "goTo2PAftermath"}},
    };
    for (const Case& c : cases) {
        ActionsFixture f;
        f.showInGameMenu("InGame", {button(c.caption), label("NameField")});
        f.menu.setNameField(f.find("NameField"));
        // Done for each case, though "OK" is the one that reads the name. The two empty parts
        // after "Duo" show that no partner details are sent.
        f.menu.getNameField()->setName("Duo");
        f.clearLogs();
        ASSERT_TRUE(f.click(c.caption));
        EXPECT_EQ(f.starts(), c.calls) << c.caption;
        EXPECT_EQ(f.sounds().front(), "Click") << c.caption;
    }
}

TEST(InGameMenus, AReboundMenuKeyClosesTheMenuAsEscapeDoes) {
    ActionsFixture f;
    f.menu.setMenuKey(12);
    f.showInGameMenu("PauseMenu", {button("Resume")});
    f.menu.updateKeys();  // nothing held yet
    // The key goes down between two updates, so the second one sees it as newly pressed.
    f.app.keys[12] = true;
    f.menu.updateKeys();
    EXPECT_EQ(f.starts(), Calls{"resume"});
}

// ---- Return and Enter -----------------------------------------------------------------------

TEST(ReturnKey, InPlayTheFirstButtonOfTheMenuActs) {
    struct Case {
        std::vector<SceneSprite> sprites;
        int32_t lastSlot;
        Calls calls;
        bool feedback;
    };
    // Return acts on the first button, so "Exit" after "Try again" is ignored. On a save menu it
    // saves to the slot last used in this game, 3 here, whatever row comes first, and slot 0 means
    // there is none. The name is empty for "OK" as no name field was handed to the menu.
    const std::vector<Case> cases = {
        {{button("Game 1"), button("Game 2")}, 3, {"saveGameToFile:3", "goToMenu:SaveMenu", "wait:30", "resume"}, false},
        {{button("Game 1")}, 0, {}, false},  // no slot used in this game
        {{button("Resume")}, 0, {"wait:5", "resume"}, true},
        {{button("Try again"), button("Exit")}, 0, {"wait:5", "tryAgain"}, true},
        {{button("Play again!")}, 0, {"exitGameTo:2PCompMenu"}, true},
        {{button("OK"), label("NameField")}, 0, {"submitHighscoreName:||", "goTo2PAftermath"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sprites.front().name);
        ActionsFixture f;
        f.game.lastSaveSlot = c.lastSlot;
        f.showInGameMenu("InGame", c.sprites);
        f.clearLogs();
        // Taken after the menu was shown, so only frames drawn by clickEnter are counted.
        const int drawsBefore = f.display.draws;
        f.menu.clickEnter();
        EXPECT_EQ(f.starts(), c.calls);
        if (c.feedback) {
            EXPECT_GE(f.display.draws - drawsBefore, 2) << "the highlight is drawn first";
        }
    }
}

TEST(ReturnKey, PressFeedbackHighlightsTheButton) {
    ActionsFixture f;
    f.showInGameMenu("InGame", {button("Resume")});
    ZTEngineSprite* resume = f.find("Resume");
    f.menu.clickEnter();
    EXPECT_EQ(resume->getExtra1(), kHighlightedFont);
}

TEST(ReturnKey, OverTheNetworkScreensNoButtonActs) {
    ActionsFixture f;
    f.showInGameMenu("KVRPauseMenu", {button("Resume")});
    f.menu.goToMenu("KVRPauseMenu");
    f.game.running = true;
    f.clearLogs();
    f.menu.clickEnter();
    EXPECT_TRUE(f.starts().empty());
    // The key press is still recorded as held, although no button acted on it.
    EXPECT_TRUE(f.menu.getKeysHeldFlag());
}

TEST(ReturnKey, OutsidePlay) {
    ActionsFixture f;
    f.showMenu("PlayMenuNewGame", {button("Play ")}, true);
    f.menu.getNameField()->setName("Cy");
    f.menu.clickEnter();
    // The same calls in the same order as for a mouse click on "Play ", so both ways must lead
    // through the same start.
    EXPECT_EQ(f.starts(), (Calls{"setGameName:Cy", "loadNewGame", "startGame", "setHardMode:0"}));

    // A second fixture, because the first one has already started a game and its log would hide a
    // wrong call made here.
    ActionsFixture g;
    g.showMenu("GameTimeHighscore", {button("Submit")}, true);
    g.menu.clickEnter();
    EXPECT_EQ(g.menu.getCurrentMenu(), "MainMenu");
    EXPECT_TRUE(g.starts().empty());
}

}  // namespace
}  // namespace menu_test
