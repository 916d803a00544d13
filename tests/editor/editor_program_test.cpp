// The editor program headless: documents in their windows on the shared engine, the game's
// resources found or not, and closing and quitting with unsaved changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/game_resources.h"
#include "editor_program_fixture.h"
#include "engine/level_file.h"
#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"

namespace {

using namespace editor_test;
using Strings = std::vector<std::string>;

// The bounding box of the pixels that differ from the frame's top-left pixel.
struct Box {
    // Both minimums start far above any pixel coordinate and both maximums at -1, so the first
    // differing pixel sets all four. A box whose x1 is still -1 has met no such pixel, which is
    // what empty() tests.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    bool operator==(const Box&) const = default;
};

Strings visibleNames(const ZTEngine& e) {
    Strings out;
    for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) out.push_back(s->getName());
    return out;
}

// An empty level written without the editor's windows.
std::string emptyLevel(const EditorProgram& p) {
    // The scene holds nothing but the end marker. Writing the file directly opens no document and
    // needs no engine, so a program that has yet to find its resources can be given this level.
    DSStream scene;
    scene.packNSString(kSceneEndMarker);
    const std::string path = p.dir.file("Empty.ZarnokMap");
    EXPECT_TRUE(writeLevelFile(path, LevelSettings{}, scene.mutableData()));
    return path;
}

// Takes the top-left pixel as the background, so nothing may be drawn there. The pixels come row
// by row, four bytes each, and the first three are compared: in a frame 100 wide, pixel (3, 2)
// starts at byte (2 * 100 + 3) * 4 = 812.
Box inkBox(platform::SceneFrame& frame) {
    const int w = frame.width(), h = frame.height();
    const std::vector<uint8_t> px = frame.readPixels(0, 0, w, h);
    Box b;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &px[(size_t(y) * w + x) * 4];
            if (p[0] == px[0] && p[1] == px[1] && p[2] == px[2]) continue;
            b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
        }
    return b;
}

TEST(EditorProgram, TwoLevelsNamedAtLaunchEachShowTheirOwnSceneAndCamera) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Alpha", 1, 100, 100);
    const std::string b = writeLevel(p, "Beta", 1, 300, 200);
    EXPECT_EQ(p.controller->documents().size(), 0u);

    // Writing the levels went through the save panel and was logged; once cleared, the log holds
    // only what the launch asks.
    p.dialogs.log.clear();
    p.launch({a, b});
    ASSERT_EQ(p.controller->documents().size(), 2u);
    EXPECT_EQ(p.dialogs.log, Strings{}) << "no open panel when files are named";
    DocumentWindow& first = p.document(0);
    DocumentWindow& second = p.document(1);
    EXPECT_EQ(p.controller->currentDocument(), &second);
    // inkBox counts everything unlike the corner as ink, so a background with a pattern would
    // widen the boxes.
    for (DocumentWindow* w : {&first, &second}) w->document.backgroundMode = 4;  // plain white

    // The first one key, its camera at the origin.
    p.controller->makeKey(first);
    p.engine().setOffsetX(0, 0);
    p.frame();
    const Box alpha = inkBox(first.view().frame());
    ASSERT_FALSE(alpha.empty());
    EXPECT_EQ(visibleNames(p.engine()), Strings{"Alpha"});

    // The second one key, its camera scrolled.
    p.controller->makeKey(second);
    EXPECT_EQ(visibleNames(p.engine()), Strings{"Beta"});
    // The offset is added to a sprite's position. Beta lands at x 300 - 250 = 50 and y 200 - 100 =
    // 100, against Alpha's 100 and 100, so its box lies 50 to the left at the same height.
    p.engine().setOffsetX(-250, -100);
    p.frame();
    const Box beta = inkBox(second.view().frame());
    ASSERT_FALSE(beta.empty());
    // Its sprite 200 right and 100 down of the first's, drawn 250 left and 100 up.
    EXPECT_EQ(beta, (Box{alpha.x0 - 50, alpha.y0, alpha.x1 - 50, alpha.y1}));
    EXPECT_EQ(inkBox(first.view().frame()), alpha) << "the other view keeps its picture";

    // Back to the first: its sprite and camera as they were, the second's kept for later.
    p.controller->makeKey(first);
    // Read before another frame is drawn: makeKey itself has to put the document's camera back
    // into the shared engine.
    EXPECT_EQ(p.engine().getOffsetX(), 0);
    p.frame();
    EXPECT_EQ(inkBox(first.view().frame()), alpha);
    p.controller->makeKey(second);
    EXPECT_EQ(p.engine().getOffsetX(), -250);
    EXPECT_EQ(p.engine().getOffsetY(), -100);
    p.frame();
    EXPECT_EQ(inkBox(second.view().frame()), beta);
}

// Each case starts its own program with a different source for the resources and checks the
// outcome three ways: whether there is an engine, whether quitting was requested, and the exit
// status.
TEST(EditorProgram, TheGamesResourcesStoredDefaultLocatedOrNot) {
    struct Case {
        const char* what;
        bool stored;
        bool defaultThere;
        bool locates;
        bool runs;
        Strings asked;
    };
    const std::string resources = builtResources();
    const Strings locate = {"alert:Unable to find resources|Please locate your copy of Zarnok Prime|OK", "locate:"};
    const Case cases[] = {
        {"stored", true, false, false, true, {}},
        {"default", false, true, false, true, {}},
        {"missing, then located", false, false, true, true, locate},
        {"missing, the user cancels", false, false, false, false,
         {locate[0], locate[1], "alert:Unable to find resources|Cannot continue without game resources|OK"}},
    };
    for (const Case& c : cases) {
        // A default folder that does not exist keeps the other cases from succeeding through it,
        // so a case that runs does so by the source it names.
        EditorProgram p(c.defaultThere ? resources : "/nonexistent/resources");
        ASSERT_TRUE(p.display) << p.error;
        if (c.stored) p.prefs.setString(kGamePathKey, resources + kProjectInResources);
        if (c.locates) p.dialogs.locateChoice = resources;
        p.launch({emptyLevel(p)});
        EXPECT_EQ(p.controller->getSpriteEngine() != nullptr, c.runs) << c.what;
        EXPECT_EQ(p.controller->quitRequested(), !c.runs) << c.what;
        EXPECT_EQ(p.controller->exitStatus(), c.runs ? 0 : 1) << c.what;
        Strings asked;
        for (const std::string& line : p.dialogs.log)
            asked.push_back(line.rfind("locate:", 0) == 0 ? "locate:" : line);
        EXPECT_EQ(asked, c.asked) << c.what;
        if (c.locates) {
            // A second Preferences object on the same path reads the file, so this shows that the
            // located game was saved and not just held in memory.
            EXPECT_EQ(platform::Preferences(p.prefs.path()).getString(kGamePathKey), resources + kProjectInResources);
        }
    }
}

TEST(EditorProgram, LaunchedWithoutAFileTheOpenPanelAsks) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Alpha", 1, 10, 10);
    p.dialogs.log.clear();
    p.dialogs.openChoices.push_back(a);
    p.launch({});
    EXPECT_EQ(p.dialogs.log, Strings{"open:" + p.levels});
    ASSERT_EQ(p.controller->documents().size(), 1u);
    EXPECT_EQ(p.document(0).path, a);
    EXPECT_NEAR(p.controller->renderInterval(), 1.0 / 60, 1e-9);  // offscreen tells no rate

    // With openChoices empty the panel counts as cancelled, and the launch goes on to a new level
    // without a path instead of ending.
    EditorProgram cancelled;
    ASSERT_TRUE(cancelled.display) << cancelled.error;
    cancelled.launch({});
    ASSERT_EQ(cancelled.controller->documents().size(), 1u) << "a new level to edit " << testing::PrintToString(cancelled.dialogs.log);
    EXPECT_FALSE(cancelled.document(0).path);
    // Closing the last window ends the program.
    cancelled.controller->perform(EditorCommand::Close);
    EXPECT_TRUE(cancelled.controller->quitRequested());
    EXPECT_EQ(cancelled.controller->exitStatus(), 0);
}

TEST(EditorProgram, ClosingOrQuittingWithUnsavedChangesAsks) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Alpha", 1, 10, 10);
    p.launch({a});
    DocumentWindow& w = p.document(0);

    // Cancel keeps the document and its change.
    w.document.settings.name = "Changed";
    // The test changes the settings directly, so it sets the edited mark itself; an unmarked
    // document closes without a question.
    w.document.changedFlag = 1;
    p.dialogs.saveQuestions = {SaveChoice::Cancel};
    EXPECT_FALSE(p.controller->closeDocument(w));
    ASSERT_EQ(p.controller->documents().size(), 1u);
    EXPECT_TRUE(w.document.isDocumentEdited());
    EXPECT_NE(readCustomLevelFile(a)->name, "Changed");

    // Save writes it, then it closes.
    p.dialogs.saveQuestions = {SaveChoice::Save};
    // The level has a path, so Save writes there. No save panel answer is queued, and a panel
    // would count as cancelled. After the close w is not used again; the next document is fetched
    // anew.
    EXPECT_TRUE(p.controller->closeDocument(w));
    EXPECT_TRUE(p.controller->documents().empty());
    EXPECT_EQ(readCustomLevelFile(a)->name, "Changed");

    // Don't Save discards.
    ASSERT_TRUE(p.controller->openFile(a));
    DocumentWindow& again = p.document(0);
    again.document.settings.name = "Lost";
    again.document.changedFlag = 1;
    p.dialogs.saveQuestions = {SaveChoice::DontSave};
    EXPECT_TRUE(p.controller->closeDocument(again));
    EXPECT_EQ(readCustomLevelFile(a)->name, "Changed");

    // Quitting asks once for each edited document; a clean one is not asked about, and each
    // answered one closes.
    const std::string b = writeLevel(p, "Beta", 1, 10, 10);
    ASSERT_TRUE(p.controller->openFile(a));
    ASSERT_TRUE(p.controller->openFile(b));
    ASSERT_TRUE(p.controller->newDocument());
    p.document(0).document.changedFlag = 1;
    p.document(2).document.changedFlag = 1;
    p.dialogs.log.clear();
    // The list holds Alpha, Beta and an untitled level, the first and last of them edited. The
    // answers go to those two in order: Alpha is discarded and closes, then Cancel at the untitled
    // one stops the quit. Beta stays open and moves up to index 0.
    p.dialogs.saveQuestions = {SaveChoice::DontSave, SaveChoice::Cancel};
    EXPECT_FALSE(p.controller->quit());
    EXPECT_EQ(p.dialogs.log, (Strings{"ask:Alpha.ZarnokMap", "ask:Untitled"}));
    ASSERT_EQ(p.controller->documents().size(), 2u);
    EXPECT_EQ(p.document(0).displayName(), "Beta.ZarnokMap");
    EXPECT_FALSE(p.controller->quitRequested());
    p.dialogs.log.clear();
    p.dialogs.saveQuestions = {SaveChoice::DontSave};
    EXPECT_TRUE(p.controller->quit());
    EXPECT_EQ(p.dialogs.log, (Strings{"ask:Untitled"}));
    EXPECT_TRUE(p.controller->documents().empty());
    EXPECT_TRUE(p.controller->quitRequested());
    EXPECT_EQ(p.controller->getSpriteEngine(), nullptr);
}

TEST(EditorProgram, AFailedSaveSaysWhyAndKeepsTheMark) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    p.launch({});
    ASSERT_TRUE(p.controller->newDocument());
    DocumentWindow& w = p.document(0);
    w.document.changedFlag = 1;
    // The panel is answered, not cancelled, but the named folder is missing, so the failure comes
    // from the writing itself.
    p.dialogs.saveChoices.push_back(p.dir.file("no such folder/Level"));
    p.dialogs.log.clear();
    EXPECT_FALSE(p.controller->saveDocument(w, false));
    ASSERT_EQ(p.dialogs.log.size(), 2u);
    EXPECT_EQ(p.dialogs.log[0], "save:" + p.levels + "|Untitled.ZarnokMap");
    // Searching back from position 0 can match only a prefix. The reason after the bar is left
    // open, as this test does not fix its wording.
    EXPECT_EQ(p.dialogs.log[1].rfind("alert:The level was not saved|", 0), 0u) << p.dialogs.log[1];
    EXPECT_TRUE(w.document.isDocumentEdited());
    EXPECT_FALSE(w.path);
    EXPECT_TRUE(std::filesystem::is_directory(p.levels)) << "the save panel's folder is made";
}

}  // namespace

namespace {

using namespace editor_test;

TEST(EditorProgram, KeysGoToTheKeyDocumentAndCtrlKeysAreTheMenusShortcuts) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Alpha", 1, 10, 10);
    p.launch({a});
    DocumentWindow& w = p.document(0);
    const uint32_t id = w.window().id();
    using Kind = platform::EditorEvent::Kind;
    p.engine().setOffsetX(0, 0);
    p.controller->handle({Kind::KeyDown, id, platform::vk::UpArrow, 0});
    EXPECT_EQ(p.engine().getOffsetY(), 30);

    w.document.settings.name = "Renamed";
    w.document.changedFlag = 1;
    p.controller->handle({Kind::KeyDown, id, platform::vk::S, platform::modifier::Control});
    EXPECT_FALSE(w.document.isDocumentEdited());
    EXPECT_EQ(readCustomLevelFile(a)->name, "Renamed");

    // Menu items count from 0 and the background modes from 1, so item 3 gives mode 4.
    p.controller->doMenuItem(DocumentMenu::Background, 3);
    EXPECT_EQ(w.document.backgroundMode, 4);
    // No answer is queued for a save question, and an unanswered one means Cancel. The close
    // therefore succeeds only because the level was saved above and choosing a background does not
    // mark it as edited.
    p.controller->handle({Kind::KeyDown, id, platform::vk::W, platform::modifier::Control});
    EXPECT_TRUE(p.controller->documents().empty());
    EXPECT_TRUE(p.controller->quitRequested()) << "the last window closed";
}

}  // namespace
