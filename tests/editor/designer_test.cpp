// The editor as a level designer meets it, through the real controller, its ImGui frames and
// events in SDL's queue: edits are never lost without the question, a save never replaces a
// file unasked, the panels start where levels live, and a quit signal keeps unsaved work.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "editor_program_fixture.h"
#include "engine/custom_level.h"
#include "platform/image_encode.h"
#include "engine/zt_engine_sprite.h"
#include "user_input.h"

namespace {

using namespace editor_test;
using Strings = std::vector<std::string>;

// Frames of the main loop: the queued events taken, then a tick of the render timer.
void settle(EditorProgram& p, int frames = 3) {
    for (int i = 0; i < frames; ++i) p.pumpAndTick();
}

void click(EditorProgram& p, const platform::EditorWindow& w, int x, int y) {
    pointTo(w, x, y);
    settle(p, 2);
    pushButton(w, true, x, y);
    settle(p, 1);
    pushButton(w, false, x, y);
    settle(p);
}

// Window points of the interface (the default ImGui font and style).
constexpr int kSettingsTabX = 105, kSettingsTabY = 37;  // "Level settings"
constexpr int kNameFieldX = 200, kNameFieldY = 59;      // its "Name" field
constexpr int kViewX = 8, kViewY = 50;                  // the scene view's top left

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void typeLevelName(EditorProgram& p, DocumentWindow& w, const std::string& text) {
    click(p, w.window(), kSettingsTabX, kSettingsTabY);
    click(p, w.window(), kNameFieldX, kNameFieldY);
    pushText(w.window(), text);
    settle(p);
}

TEST(Designer, ATypedLevelNameIsAskedAboutHoweverTheWindowGoes) {
    enum class Way { CtrlQ, CtrlW, CloseBox };
    for (const bool fromFile : {true, false})
        for (const Way way : {Way::CtrlQ, Way::CtrlW, Way::CloseBox}) {
            const std::string what = std::string(fromFile ? "a level file, " : "a new level, ") +
                                     (way == Way::CtrlQ ? "Ctrl+Q" : way == Way::CtrlW ? "Ctrl+W" : "the close box");
            EditorProgram p;
            ASSERT_TRUE(p.display) << p.error;
            const std::string a = writeLevel(p, "Alpha", 1, 100, 100);
            const std::string before = bytesOf(a);
            p.launch(fromFile ? Strings{a} : Strings{});  // no file: the panel cancelled, a new level
            ASSERT_EQ(p.controller->documents().size(), 1u) << what;
            DocumentWindow& w = p.document(0);
            settle(p);
            typeLevelName(p, w, "Zed");
            EXPECT_EQ(w.document.settings.name, "Zed") << what;
            EXPECT_TRUE(w.document.isDocumentEdited()) << what << ": marked while the field still has the keyboard";

            p.dialogs.log.clear();
            if (way == Way::CloseBox)
                pushCloseBox(w.window());
            else
                pushKey(w.window(), way == Way::CtrlQ ? SDL_SCANCODE_Q : SDL_SCANCODE_W, KMOD_LCTRL);
            settle(p);
            EXPECT_EQ(p.dialogs.log, Strings{"ask:" + std::string(fromFile ? "Alpha.ZarnokMap" : "Untitled")}) << what;
            EXPECT_FALSE(p.controller->quitRequested()) << what << ": Cancel keeps the window";
            ASSERT_EQ(p.controller->documents().size(), 1u) << what;
            EXPECT_EQ(bytesOf(a), before) << what;
        }
}

// "Alpha", a level of one sprite of type 1, open with its sprite selected by a click on it.
DocumentWindow& openWithTheSpriteSelected(EditorProgram& p) {
    const std::string a = writeLevel(p, "Alpha", 1, 100, 100);
    p.launch({a});
    DocumentWindow& w = p.document(0);
    settle(p);
    p.engine().setOffsetX(0, 0);
    click(p, w.window(), kViewX + 200, kViewY + 200);
    return w;
}

TEST(Designer, TheTextButtonIsAnEditUndoTakesBack) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    LevelDocument& d = w.document;
    ASSERT_TRUE(d.SelectedSprite);
    const ZTEngineSprite* sprite = d.SelectedSprite.get();
    const auto type = sprite->getMasterSprite();
    const int32_t solid = sprite->getSolidState();
    click(p, w.window(), kViewX + 50, kViewY + 50);  // the preview box opens the palette
    ASSERT_EQ(d.CurrentEditingMode, 2);
    click(p, w.window(), kViewX + 675, kViewY + 40);  // "Text"
    EXPECT_EQ(sprite->getSolidState(), 99);
    EXPECT_NE(sprite->getMasterSprite(), type);
    EXPECT_TRUE(d.isDocumentEdited());
    EXPECT_TRUE(p.controller->getUndoMenuItem().enabled);

    pushKey(w.window(), SDL_SCANCODE_Z, KMOD_LCTRL);
    settle(p);
    ASSERT_TRUE(d.SelectedSprite);
    EXPECT_EQ(d.SelectedSprite->getMasterSprite(), type);
    EXPECT_EQ(d.SelectedSprite->getSolidState(), solid);

    p.dialogs.log.clear();
    pushKey(w.window(), SDL_SCANCODE_Q, KMOD_LCTRL);
    settle(p);
    EXPECT_EQ(p.dialogs.log, Strings{"ask:Alpha.ZarnokMap"});
}

TEST(Designer, ASpriteNameTypedInTheInspectorCountsAtOnceAndUndoesInOneStep) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    LevelDocument& d = w.document;
    ASSERT_TRUE(d.SelectedSprite);
    const ZTEngineSprite* sprite = d.SelectedSprite.get();
    const std::string before = sprite->getName();
    click(p, w.window(), 840, 95);  // the inspector's "Name" field
    for (const char* typed : {"W", "h", "e", "e", "l"}) {
        pushText(w.window(), typed);
        settle(p, 1);
    }
    settle(p);
    EXPECT_EQ(sprite->getName(), before + "Wheel") << "on the sprite while the field is still being typed in";
    EXPECT_TRUE(d.isDocumentEdited());

    click(p, w.window(), kViewX + 600, kViewY + 600);  // the field is left, nothing selected there
    pushKey(w.window(), SDL_SCANCODE_Z, KMOD_LCTRL);
    settle(p);
    EXPECT_EQ(sprite->getName(), before) << "one undo step for the whole name";
}

TEST(Designer, SaveAsOverAnotherLevelAsksAndCancelKeepsItsBytes) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Alpha", 1, 100, 100);
    const std::string b = writeLevel(p, "Beta", 1, 300, 300);
    const std::string beta = bytesOf(b);
    p.launch({a});
    DocumentWindow& w = p.document(0);
    settle(p);
    struct Case {
        bool replace;
        std::string path;   // the document's file afterwards
        bool betaKept;
    };
    for (const Case& c : {Case{false, a, true}, Case{true, b, false}}) {
        p.dialogs.log.clear();
        p.dialogs.saveChoices = {b};
        p.dialogs.replaceAnswers = {c.replace};
        pushKey(w.window(), SDL_SCANCODE_S, KMOD_LCTRL | KMOD_LSHIFT);
        settle(p);
        // The panel starts in the level's own folder.
        const std::string folder = std::filesystem::path(a).parent_path().string();
        EXPECT_EQ(p.dialogs.log, (Strings{"save:" + folder + "|Alpha.ZarnokMap", "replace:Beta.ZarnokMap"}))
            << c.replace;
        EXPECT_EQ(w.path, c.path) << c.replace;
        EXPECT_EQ(bytesOf(b) == beta, c.betaKept) << c.replace;
    }
    EXPECT_EQ(bytesOf(b), bytesOf(a)) << "Alpha's level in Beta's file once replaced";
}

TEST(Designer, AnUnreadableLevelOpensUntitledAndSaveAsksForAName) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string broken = p.dir.file("Broken.ZarnokMap");
    {
        std::ofstream out(broken, std::ios::binary);
        out << "<?xml version=\"1.0\"?><plist><dict><key>Name</key><string>cut off";
    }
    const std::string before = bytesOf(broken);
    p.launch({broken});
    ASSERT_EQ(p.controller->documents().size(), 1u);
    DocumentWindow& w = p.document(0);
    ASSERT_EQ(p.dialogs.log.size(), 1u);
    EXPECT_EQ(p.dialogs.log[0].rfind("alert:The level could not be read|", 0), 0u) << p.dialogs.log[0];
    EXPECT_FALSE(w.path);
    EXPECT_EQ(w.displayName(), "Untitled");
    settle(p);

    p.dialogs.log.clear();
    pushKey(w.window(), SDL_SCANCODE_S, KMOD_LCTRL);  // the panel is cancelled
    settle(p);
    EXPECT_EQ(p.dialogs.log, Strings{"save:" + p.levels + "|Untitled.ZarnokMap"});
    EXPECT_EQ(bytesOf(broken), before);
}

TEST(Designer, TheOpenPanelAtStartShowsTheCustomLevelsAndGivesWay) {
    enum class Answer { Escape, CloseBox, CtrlQ };
    for (const Answer answer : {Answer::Escape, Answer::CloseBox, Answer::CtrlQ}) {
        const char* what = answer == Answer::Escape ? "Escape" : answer == Answer::CloseBox ? "close box" : "Ctrl+Q";
        EditorProgram p(builtResources(), true);
        ASSERT_TRUE(p.display) << p.error;
        ASSERT_FALSE(std::filesystem::exists(p.levels));
        int shown = 0;
        p.panels->onShown = [&](platform::EditorWindow& panel) {
            ++shown;
            if (answer == Answer::Escape) pushKey(panel, SDL_SCANCODE_ESCAPE);
            if (answer == Answer::CloseBox) pushCloseBox(panel);
            if (answer == Answer::CtrlQ) pushKey(panel, SDL_SCANCODE_Q, KMOD_LCTRL);
        };
        p.launch({});
        EXPECT_EQ(shown, 1) << what;
        EXPECT_EQ(p.panels->shownFolder(), p.levels) << what;
        EXPECT_TRUE(std::filesystem::is_directory(p.levels)) << what << ": made when missing";
        settle(p);
        if (answer == Answer::CtrlQ) {
            EXPECT_TRUE(p.controller->documents().empty()) << what;
            EXPECT_TRUE(p.controller->quitRequested()) << what;
            EXPECT_EQ(p.controller->exitStatus(), 0) << what;
        } else {
            ASSERT_EQ(p.controller->documents().size(), 1u) << what << ": a new level";
            EXPECT_FALSE(p.document(0).path) << what;
            EXPECT_FALSE(p.controller->quitRequested()) << what;
        }
    }
}

// The files of a folder, by name.
Strings filesIn(const std::string& folder) {
    Strings out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Designer, AQuitSignalKeepsEachUnsavedLevelBesideTheCustomLevels) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Alpha", 1, 100, 100);
    const std::string b = writeLevel(p, "Beta", 1, 100, 100);
    const std::string alpha = bytesOf(a);
    p.launch({a, b});
    ASSERT_TRUE(p.controller->newDocument());
    ASSERT_TRUE(p.controller->newDocument());
    ASSERT_EQ(p.controller->documents().size(), 4u);
    settle(p);
    // Alpha and the two new levels have typed names; Beta is unchanged.
    const Strings typed = {"Alpha typed", "", "First new", "Second new"};
    for (size_t i = 0; i < 4; ++i) {
        if (typed[i].empty()) continue;
        DocumentWindow& w = p.document(i);
        p.controller->makeKey(w);
        settle(p);
        typeLevelName(p, w, typed[i]);
        ASSERT_TRUE(w.document.isDocumentEdited()) << typed[i];
    }
    // A recovery file from an earlier run stays as it is.
    const std::string data = p.dir.file("data");
    const std::string earlier = data + "/Alpha (unsaved).ZarnokMap";
    { std::ofstream(earlier) << "earlier"; }

    EditorProgram::signalled = SIGTERM;
    settle(p, 1);
    EXPECT_TRUE(p.controller->quitRequested());
    EXPECT_TRUE(p.controller->documents().empty());
    EXPECT_EQ(filesIn(data), (Strings{"Alpha (unsaved 2).ZarnokMap", "Alpha (unsaved).ZarnokMap",
                                      "Untitled (unsaved 2).ZarnokMap", "Untitled (unsaved).ZarnokMap"}));
    EXPECT_EQ(bytesOf(earlier), "earlier");
    EXPECT_EQ(bytesOf(a), alpha) << "never over the level's own file";
    EXPECT_EQ(readCustomLevelFile(data + "/Alpha (unsaved 2).ZarnokMap")->name, "Alpha typed");
    EXPECT_EQ(readCustomLevelFile(data + "/Untitled (unsaved).ZarnokMap")->name, "First new");
    EXPECT_EQ(readCustomLevelFile(data + "/Untitled (unsaved 2).ZarnokMap")->name, "Second new");
    EXPECT_EQ(filesIn(p.levels), Strings{}) << "nothing half done in the game's list";
}

TEST(Designer, AQuitSignalWhileTheSaveQuestionIsUpStillKeepsTheWork) {
    EditorProgram p(builtResources(), true);
    ASSERT_TRUE(p.display) << p.error;
    p.panels->onShown = [](platform::EditorWindow& panel) { pushKey(panel, SDL_SCANCODE_ESCAPE); };
    p.launch({});  // the open panel left: a new level
    ASSERT_EQ(p.controller->documents().size(), 1u);
    DocumentWindow& w = p.document(0);
    settle(p);
    typeLevelName(p, w, "Signalled");
    std::vector<std::string> asked;
    p.panels->onShown = [&](platform::EditorWindow&) {
        asked.push_back("question");
        EditorProgram::signalled = SIGHUP;  // nobody answers; the signal comes
    };
    pushKey(w.window(), SDL_SCANCODE_Q, KMOD_LCTRL);
    settle(p, 2);
    EXPECT_EQ(asked, Strings{"question"});
    EXPECT_TRUE(p.controller->quitRequested());
    const std::string kept = p.dir.file("data") + "/Untitled (unsaved).ZarnokMap";
    ASSERT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(readCustomLevelFile(kept)->name, "Signalled");
}

TEST(Designer, AtRestNothingIsDrawnRunningDrawsEveryTick) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Alpha", 1, 100, 100);
    p.launch({a});
    DocumentWindow& w = p.document(0);
    settle(p, platform::kFramesToSettle);
    auto drawnOver = [&](int ticks) {
        const long before = w.framesDrawn();
        for (int i = 0; i < ticks; ++i) p.pumpAndTick();
        return w.framesDrawn() - before;
    };
    EXPECT_EQ(drawnOver(30), 0) << "a level open, nothing changing";
    EXPECT_TRUE(p.controller->resting());

    pointTo(w.window(), 300, 300);  // the pointer moves: the frame may differ
    EXPECT_GT(drawnOver(1), 0);
    settle(p, platform::kFramesToSettle);
    EXPECT_EQ(drawnOver(30), 0) << "at rest again";

    // A press held in the view is applied frame by frame.
    pushButton(w.window(), true, kViewX + 200, kViewY + 200);
    settle(p, 2);
    EXPECT_EQ(drawnOver(10), 10);
    pushButton(w.window(), false, kViewX + 200, kViewY + 200);
    settle(p, platform::kFramesToSettle);
    EXPECT_EQ(drawnOver(10), 0);

    click(p, w.window(), 913, 67);  // "Run"
    ASSERT_TRUE(w.document.ScenesAnimatedFlag);
    EXPECT_EQ(drawnOver(30), 30) << "a running scene at the display rate";
    EXPECT_FALSE(p.controller->resting());
    click(p, w.window(), 913, 67);  // "Stop"
    ASSERT_FALSE(w.document.ScenesAnimatedFlag);
    settle(p, platform::kFramesToSettle);
    EXPECT_EQ(drawnOver(30), 0);
}

TEST(Designer, TheWindowFitsTheDisplayItOpensOn) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    p.launch({});
    ASSERT_EQ(p.controller->documents().size(), 1u);
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    ASSERT_LT(usable.w, 1120) << "the headless display is smaller than the window asked for";
    int x = 0, y = 0, width = 0, height = 0;
    SDL_Window* w = sdlWindow(p.document(0).window());
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &width, &height);
    EXPECT_GE(x, usable.x);
    EXPECT_GE(y, usable.y);
    EXPECT_LE(x + width, usable.x + usable.w);
    EXPECT_LE(y + height, usable.y + usable.h);
    EXPECT_EQ(width, usable.w) << "as wide as it can be";
}

// Whether the scene frame holds pixels other than the first one's in the rectangle.
bool inkIn(platform::SceneFrame& frame, int x, int y, int width, int height) {
    const std::vector<uint8_t> px = frame.readPixels(x, y, width, height);
    for (size_t i = 4; i + 3 < px.size(); i += 4)
        if (px[i] != px[0] || px[i + 1] != px[1] || px[i + 2] != px[2]) return true;
    return false;
}

TEST(Designer, ThePaletteOpensOnItsFirstTypesAndNamesTheOneUnderThePointer) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    LevelDocument& d = w.document;
    ASSERT_TRUE(d.SelectedSprite);
    click(p, w.window(), kViewX + 50, kViewY + 50);   // the preview box
    ASSERT_EQ(d.CurrentEditingMode, 2);
    EXPECT_EQ(d.PaletteScrollPos, 0) << "type 1 in the first cell, no empty rows before it";
    platform::SceneFrame& frame = w.view().frame();
    EXPECT_TRUE(inkIn(frame, 130, 60, 45, 45)) << "the first cell shows type 1";

    // The label's place in the panel's top row, with the pointer on the margin, on another
    // spot of the margin, and on the cell of type 1.
    auto label = [&](int x, int y) {
        pointTo(w.window(), kViewX + x, kViewY + y);
        settle(p);
        return frame.readPixels(330, 28, 250, 16);
    };
    const std::vector<uint8_t> none = label(125, 300);
    EXPECT_EQ(label(125, 250), none) << "nothing named off the cells";
    EXPECT_NE(label(150, 80), none) << "the type's number and name";
    EXPECT_EQ(paletteTypeNumberAt(d.PaletteScrollPos, 150, 80), 1);
}

}  // namespace
