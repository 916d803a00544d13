// The editor as a level designer meets it, through the real controller, its ImGui frames and
// events in SDL's queue: edits are never lost without the question, a save never replaces a
// file unasked, the panels start where levels live, and a quit signal keeps unsaved work.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>

#include "editor_program_fixture.h"
#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine/level_file.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_master_sprite.h"
#include "platform/image_encode.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/mac_roman.h"
#include "platform/fonts.h"
#include "support/file_size_limit.h"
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
constexpr int kShieldFieldX = 60, kShieldFieldY = 227;  // its "Shield energy" field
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

// Every field the undo gives back, and the scene record the file would hold.
struct SpriteFields {
    std::vector<double> numbers;
    std::vector<uint8_t> record;
    const void* type;
    const void* script;
    const void* parent;
    std::string name;
    bool operator==(const SpriteFields&) const = default;
};

SpriteFields fieldsOf(const ZTEngineSprite& s) {
    DSStream record;
    s.writeToStream(record);
    return {{s.getPositionX(), s.getPositionY(), s.getSizeX(), s.getSizeY(), s.getScaleX(), s.getScaleY(),
             s.getSpeedX(), s.getSpeedY(), s.getSpeedRotation(), s.getRotation(), s.getColorRed(),
             s.getColorGreen(), s.getColorBlue(), s.getColorAlpha(), double(s.getExtra1()), double(s.getExtra2()),
             double(s.getExtra3()), double(s.getLayer()), double(s.getSolidState()), double(s.getTiledFlag()),
             double(s.getHiddenFlag()), double(s.getHasChildrenFlag()), double(s.getFirstCommandTime()),
             double(s.getLastCommandTime())},
            record.mutableData(),
            s.getMasterSprite(),
            s.getScript().get(),
            s.getParent().get(),
            s.getName()};
}

std::ostream& operator<<(std::ostream& out, const SpriteFields& f) {
    out << "'" << f.name << "'";
    for (const double v : f.numbers) out << " " << v;
    return out;
}

// Keys pressed while a menu is open are the menu's: Backspace deletes nothing and Escape closes the
// menu, the sprite staying selected; the next Escape deselects.
// Level texts are Mac OS Roman: every character of it that the system's sans-serif font has is
// drawn by the window's own font, not as the "?" of a missing glyph ("€", dashes, curly quotes).
TEST(Designer, TheWindowsFontDrawsEveryCharacterALevelTextCanHold) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    const platform::FontFace* sans = platform::fontFace(platform::kFontApplication, false, false);
    ASSERT_NE(sans, nullptr) << "DejaVu Sans is installed with the editor's packages";
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(w.window().imgui());
    const ImFont* font = ImGui::GetFont();
    std::string lacking;
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        const char32_t cp = macroman::toUnicode(static_cast<uint8_t>(byte));
        if (byte == 0x7F || !platform::fontHasGlyph(sans, cp)) continue;
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        if (glyph == nullptr || (cp != U' ' && cp != 0xA0 && glyph->X1 <= glyph->X0)) utf8::append(lacking, cp);
    }
    const float size = font->FontSize;
    ImGui::SetCurrentContext(previous);
    EXPECT_EQ(lacking, "");
    EXPECT_EQ(size, 13.0f) << "the built-in font keeps its size, and the window its layout";
}

// A number typed into a level setting keeps its sign and size: one too large for the setting is
// held at its largest, never wrapped round to another value.
TEST(Designer, ANumberTooLargeForALevelSettingIsHeldAtItsLargest) {
    const struct {
        const char* typed;
        int32_t value;
    } cases[] = {{"120", 120}, {"-5", -5}, {"2147483647", 2147483647}, {"2147483648", 2147483647},
                 {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1}};
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    click(p, w.window(), kSettingsTabX, kSettingsTabY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        click(p, w.window(), kShieldFieldX, kShieldFieldY);  // the whole number is selected
        pushText(w.window(), c.typed);
        pushKey(w.window(), SDL_SCANCODE_TAB);
        settle(p);
        EXPECT_EQ(w.document.settings.shieldEnergy, c.value);
    }
    EXPECT_TRUE(w.document.isDocumentEdited());
}

// A level's texts take only what its files and the game's fonts hold: a character beyond Mac OS
// Roman, typed or pasted, is left out (a sprite's name holding one was written empty).
TEST(Designer, CharactersTheLevelCannotHoldAreLeftOutOfItsTexts) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    LevelDocument& d = w.document;
    ASSERT_TRUE(d.SelectedSprite);
    const std::string kept = "Caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x93 \xE2\x80\x9Cx\xE2\x80\x9D";  // "Café €5 – “x”"
    const std::string given =  // with a snowman and a Japanese sign
        "Caf\xC3\xA9 \xE2\x98\x83\xE2\x82\xAC" "5 \xE2\x80\x93 \xE6\x97\xA5\xE2\x80\x9Cx\xE2\x80\x9D";

    // ImGui reads Ctrl from the keyboard's state, not from the event.
    const auto chord = [&](SDL_Scancode key) {
        SDL_SetModState(KMOD_LCTRL);
        pushKey(w.window(), key, KMOD_LCTRL);
        settle(p, 1);
        SDL_SetModState(KMOD_NONE);
    };
    click(p, w.window(), 840, 95);  // the inspector's "Name" field
    chord(SDL_SCANCODE_A);
    pushText(w.window(), given);
    settle(p);
    EXPECT_EQ(d.SelectedSprite->getName(), kept) << "typed";
    chord(SDL_SCANCODE_A);
    ASSERT_EQ(SDL_SetClipboardText(given.c_str()), 0) << SDL_GetError();
    chord(SDL_SCANCODE_V);
    settle(p);
    EXPECT_EQ(d.SelectedSprite->getName(), kept) << "pasted";

    typeLevelName(p, w, given);
    EXPECT_EQ(d.settings.name, kept);
}

TEST(Designer, KeysWhileAMenuIsOpenAreTheMenus) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    const auto menuOpen = [&] {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(w.window().imgui());
        const bool open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
        ImGui::SetCurrentContext(previous);
        return open;
    };
    LevelDocument& d = w.document;
    const ZTEngineSprite* sprite = d.SelectedSprite.get();
    ASSERT_NE(sprite, nullptr);
    click(p, w.window(), 15, 8);  // the menu bar's File menu
    ASSERT_TRUE(menuOpen());
    pushKey(w.window(), SDL_SCANCODE_BACKSPACE);
    pushKey(w.window(), SDL_SCANCODE_LEFT);
    settle(p);
    EXPECT_EQ(d.SelectedSprite.get(), sprite) << "not deleted";
    EXPECT_FALSE(d.isDocumentEdited()) << "not nudged";
    EXPECT_TRUE(menuOpen());
    pushKey(w.window(), SDL_SCANCODE_ESCAPE);
    settle(p);
    EXPECT_FALSE(menuOpen());
    EXPECT_EQ(d.SelectedSprite.get(), sprite);
    pushKey(w.window(), SDL_SCANCODE_ESCAPE);
    settle(p);
    EXPECT_EQ(d.SelectedSprite, nullptr);
}

TEST(Designer, TheTextButtonIsAnEditUndoTakesBackFieldForField) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    LevelDocument& d = w.document;
    ASSERT_TRUE(d.SelectedSprite);
    ZTEngineSprite& sprite = *d.SelectedSprite;
    sprite.setSizeX(100, 100);  // a 100 x 100 block, as a designer sizes one
    sprite.setColorR(0.5, 0.75, 1, 0.5);
    sprite.setExtra2(7);
    const SpriteFields before = fieldsOf(sprite);
    click(p, w.window(), kViewX + 50, kViewY + 50);  // the preview box opens the palette
    ASSERT_EQ(d.CurrentEditingMode, 2);
    click(p, w.window(), kViewX + 675, kViewY + 40);  // "Text"
    EXPECT_EQ(sprite.getSolidState(), kSolidText);
    EXPECT_NE(sprite.getMasterSprite(), before.type);
    EXPECT_TRUE(d.isDocumentEdited());
    EXPECT_TRUE(p.controller->getUndoMenuItem().enabled);

    pushKey(w.window(), SDL_SCANCODE_Z, KMOD_LCTRL);
    settle(p);
    EXPECT_EQ(d.SelectedSprite.get(), &sprite);
    EXPECT_EQ(fieldsOf(sprite), before);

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

// With the program's own dialogs: the open panel at start left for a new level, whose name is
// then typed.
DocumentWindow& newLevelNamed(EditorProgram& p, const std::string& name) {
    p.panels->onShown = [](platform::EditorWindow& panel) { pushKey(panel, SDL_SCANCODE_ESCAPE); };
    p.launch({});
    EXPECT_EQ(p.controller->documents().size(), 1u);
    DocumentWindow& w = p.document(0);
    settle(p);
    typeLevelName(p, w, name);
    return w;
}

TEST(Designer, AQuitSignalWhileTheSaveQuestionIsUpStillKeepsTheWork) {
    EditorProgram p(builtResources(), true);
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = newLevelNamed(p, "Signalled");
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

// --- Second pass: a level that cannot open is never saved, edits undo whole, the palette and the
// automatic background, new sprites' colour, and the work a quit signal keeps ------------------

// A press at `from`, the pointer moved to `to` with the button held, and the release there.
void drag(EditorProgram& p, const platform::EditorWindow& w, int fromX, int fromY, int toX, int toY) {
    pointTo(w, fromX, fromY);
    settle(p, 2);
    pushButton(w, true, fromX, fromY);
    settle(p, 1);
    for (int i = 1; i <= 4; ++i) {
        pointTo(w, fromX + (toX - fromX) * i / 4, fromY + (toY - fromY) * i / 4);
        settle(p, 1);
    }
    pushButton(w, false, toX, toY);
    settle(p);
}

size_t spriteCount(const ZTEngine& e) {
    size_t n = 0;
    for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) ++n;
    return n;
}

// A level of `count` wall blocks written without the editor: the first at (100, 100), the rest
// in rows far off the view.
std::string levelOfWalls(EditorProgram& p, const std::string& name, int count) {
    DSStream scene;
    for (int i = 0; i < count; ++i) {
        SpriteListRecord r;
        r.name = "Wall";
        r.spriteType = 2;
        r.x = i == 0 ? 100 : 5000 + (i % 100) * 70;
        r.y = i == 0 ? 100 : 5000 + (i / 100) * 70;
        r.width = r.height = 64;
        r.layer = 3 + kCustomLevelLayerOffset;
        r.writeTo(scene);
    }
    scene.packNSString(kSceneEndMarker);
    const std::string path = p.dir.file(name + ".ZarnokMap");
    LevelSettings settings;
    settings.name = name;
    EXPECT_TRUE(writeLevelFile(path, settings, scene.mutableData()));
    return path;
}

TEST(Designer, ALevelCopiedPastTheSpriteLimitIsRefusedOnSaveAndItsFileKeepsItsBytes) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string path = levelOfWalls(p, "Crowded", kSceneSpriteLimit);
    const std::string before = bytesOf(path);
    p.launch({path});
    ASSERT_EQ(p.controller->documents().size(), 1u);
    DocumentWindow& w = p.document(0);
    settle(p);
    p.engine().setOffsetX(0, 0);
    ASSERT_EQ(spriteCount(p.engine()), size_t(kSceneSpriteLimit));

    // The first wall copied with Ctrl+Shift held: one sprite past the limit.
    click(p, w.window(), kViewX + 132, kViewY + 132);
    ASSERT_TRUE(w.document.SelectedSprite);
    pushKeyState(w.window(), SDL_SCANCODE_LCTRL, true);
    pushKeyState(w.window(), SDL_SCANCODE_LSHIFT, true, KMOD_LCTRL);
    drag(p, w.window(), kViewX + 132, kViewY + 132, kViewX + 232, kViewY + 132);
    pushKeyState(w.window(), SDL_SCANCODE_LSHIFT, false, KMOD_LCTRL);
    pushKeyState(w.window(), SDL_SCANCODE_LCTRL, false);
    settle(p);
    ASSERT_EQ(spriteCount(p.engine()), size_t(kSceneSpriteLimit) + 1) << "a copy dragged off the first wall";
    ASSERT_TRUE(w.document.isDocumentEdited());

    const std::string refused = "alert:The level was not saved|The level holds 10001 sprites, and a level may hold at "
                                "most 10000: neither the game nor the editor would open it. Remove 1 sprite, then "
                                "save again.|OK";
    for (const uint16_t mod : {uint16_t(KMOD_LCTRL), uint16_t(KMOD_LCTRL | KMOD_LSHIFT)}) {
        p.dialogs.log.clear();
        p.dialogs.saveChoices = {p.dir.file("Elsewhere.ZarnokMap")};
        pushKey(w.window(), SDL_SCANCODE_S, mod);
        settle(p);
        EXPECT_EQ(p.dialogs.log, Strings{refused}) << (mod & KMOD_LSHIFT ? "Save As: refused before a name is asked" : "Save");
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_FALSE(std::filesystem::exists(p.dir.file("Elsewhere.ZarnokMap")));
        EXPECT_TRUE(w.document.isDocumentEdited());
    }

    // As the message says: the copy (still selected) deleted, the level saves and opens again.
    pushKey(w.window(), SDL_SCANCODE_BACKSPACE);
    settle(p);
    p.dialogs.log.clear();
    pushKey(w.window(), SDL_SCANCODE_S, KMOD_LCTRL);
    settle(p);
    EXPECT_EQ(p.dialogs.log, Strings{});
    EXPECT_FALSE(w.document.isDocumentEdited());
    const std::optional<CustomLevel> saved = readCustomLevelFile(path);
    ASSERT_TRUE(saved);
    DSStream stream(saved->scene);
    EXPECT_EQ(checkSceneStream(stream), kSceneSpriteLimit);
}

// Whether a frame's pixel is the colour.
bool pixelIs(const std::vector<uint8_t>& px, int width, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* q = &px[(size_t(y) * width + x) * 4];
    return q[0] == r && q[1] == g && q[2] == b;
}

TEST(Designer, ThePaletteOffersOnlyTypesWithAPicture) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = openWithTheSpriteSelected(p);
    LevelDocument& d = w.document;
    ASSERT_TRUE(d.SelectedSprite);
    const auto type = d.SelectedSprite->getMasterSprite();
    d.backgroundMode = 4;  // white, and the sprite scrolled away: the panel around the cells is plain white
    p.engine().setOffsetX(-5000, -5000);
    platform::SceneFrame& frame = w.view().frame();
    const int width = frame.width();
    click(p, w.window(), kViewX + 50, kViewY + 50);
    ASSERT_EQ(d.CurrentEditingMode, 2);
    ASSERT_EQ(p.engine().getMasterSpriteNumber(73)->getName(), "Unused") << "a number the resource set leaves unused";

    // Each page: a cell holds nothing at all (no type offered), or a picture over its grey.
    const uint8_t grey = 153;  // the cells' grey while the colour is white
    std::set<int32_t> offered;
    for (int32_t page = 0; page <= -kPaletteLowestScroll; ++page) {
        ASSERT_EQ(d.PaletteScrollPos, -page);
        settle(p);
        const std::vector<uint8_t> px = frame.readPixels(0, 0, width, frame.height());
        for (int32_t r = 0; r < 9; ++r)
            for (int32_t c = 0; c < 11; ++c) {
                const int32_t n = 11 * page + 11 * r + c + 1;
                const int x0 = 130 + 50 * c, y0 = 60 + 50 * r;
                int blank = 0, fill = 0, picture = 0;
                for (int y = y0 + 2; y < y0 + 43; ++y)
                    for (int x = x0 + 2; x < x0 + 43; ++x) {
                        if (pixelIs(px, width, x, y, 255, 255, 255)) ++blank;
                        else if (pixelIs(px, width, x, y, grey, grey, grey)) ++fill;
                        else ++picture;
                    }
                if (blank == 41 * 41) continue;
                EXPECT_GT(picture, 0) << "type " << n << " is offered and shows no picture";
                offered.insert(n);
            }
        click(p, w.window(), kViewX + 695, kViewY + 395);  // "v"
    }
    EXPECT_EQ(offered.count(73), 0u);
    EXPECT_GT(offered.size(), 100u) << "the types the game draws";
    for (const int32_t n : offered) EXPECT_NE(p.engine().getMasterSpriteNumber(n)->getName(), "Unused") << n;

    // The cell of an unused type only closes the palette.
    ASSERT_EQ(d.CurrentEditingMode, 2);
    d.PaletteScrollPos = 0;
    click(p, w.window(), kViewX + 130 + 50 * 6 + 22, kViewY + 60 + 50 * 6 + 22);  // type 73's cell
    EXPECT_EQ(d.CurrentEditingMode, 1);
    EXPECT_EQ(d.SelectedSprite->getMasterSprite(), type);
}

TEST(Designer, APressOnTheAutomaticBackgroundSelectsNoSheet) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const std::string a = writeLevel(p, "Walls", 2, 300, 300);  // a wall block, layer 3
    p.launch({a});
    DocumentWindow& w = p.document(0);
    LevelDocument& d = w.document;
    settle(p);
    p.engine().setOffsetX(0, 0);
    ASSERT_TRUE(d.generateBackgroundType(1, 0));
    settle(p);
    auto tiles = [&] {
        std::vector<std::pair<double, double>> out;
        for (const ZTEngineSprite* s = p.engine().getSpriteList().get(); s; s = s->getNext().get())
            if (isAutoBackgroundTile(*s)) out.emplace_back(s->getPositionX(), s->getPositionY());
        return out;
    };
    const auto sheets = tiles();
    ASSERT_EQ(sheets.size(), 25u);
    const size_t sprites = spriteCount(p.engine());

    const int floorX = kViewX + 600, floorY = kViewY + 500;  // paper only
    click(p, w.window(), floorX, floorY);
    EXPECT_FALSE(d.SelectedSprite) << "a press on the floor";
    drag(p, w.window(), floorX, floorY, floorX + 90, floorY + 40);
    pushKeyState(w.window(), SDL_SCANCODE_LCTRL, true);
    pushKeyState(w.window(), SDL_SCANCODE_LSHIFT, true, KMOD_LCTRL);
    drag(p, w.window(), floorX, floorY, floorX - 90, floorY - 40);
    pushKeyState(w.window(), SDL_SCANCODE_LSHIFT, false, KMOD_LCTRL);
    pushKeyState(w.window(), SDL_SCANCODE_LCTRL, false);
    settle(p);
    EXPECT_FALSE(d.SelectedSprite);
    EXPECT_EQ(tiles(), sheets) << "no sheet moved";
    EXPECT_EQ(spriteCount(p.engine()), sprites) << "none copied";

    click(p, w.window(), kViewX + 332, kViewY + 332);
    ASSERT_TRUE(d.SelectedSprite) << "the wall over the paper";
    EXPECT_EQ(d.SelectedSprite->getName(), "Walls");
    click(p, w.window(), floorX, floorY);
    EXPECT_FALSE(d.SelectedSprite) << "the floor deselects";

    // The paper is edited on purpose: every other layer locked.
    p.controller->doMenuItem(DocumentMenu::LockLayers, 10);
    p.controller->doMenuItem(DocumentMenu::LockLayers, 0);
    click(p, w.window(), floorX, floorY);
    ASSERT_TRUE(d.SelectedSprite);
    EXPECT_TRUE(isAutoBackgroundTile(*d.SelectedSprite));
}

TEST(Designer, ASpriteOnNoDrawnLayerIsSelectedWhereItLies) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    // As an earlier editor placed type 73: 1 x 1 on layer 0, never drawn.
    DSStream scene;
    SpriteListRecord r;
    r.name = "Lost";
    r.spriteType = 73;
    r.x = 400, r.y = 300, r.width = r.height = 1;
    r.layer = 0 + kCustomLevelLayerOffset;
    r.writeTo(scene);
    scene.packNSString(kSceneEndMarker);
    const std::string path = p.dir.file("Lost.ZarnokMap");
    ASSERT_TRUE(writeLevelFile(path, LevelSettings{}, scene.mutableData()));
    p.launch({path});
    DocumentWindow& w = p.document(0);
    settle(p);
    p.engine().setOffsetX(0, 0);
    click(p, w.window(), kViewX + 402, kViewY + 297);
    ASSERT_TRUE(w.document.SelectedSprite);
    EXPECT_EQ(w.document.SelectedSprite->getName(), "Lost");
    pushKey(w.window(), SDL_SCANCODE_BACKSPACE);
    settle(p);
    EXPECT_EQ(spriteCount(p.engine()), 0u) << "and deleted";
}

TEST(Designer, ANewLevelsPlacedSpriteIsWhiteAndShowsItsArtAsDrawn) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    p.launch({});  // the open panel cancelled: a new level
    ASSERT_EQ(p.controller->documents().size(), 1u);
    DocumentWindow& w = p.document(0);
    LevelDocument& d = w.document;
    d.backgroundMode = 4;
    settle(p);
    click(p, w.window(), 822, 67);  // "Place"
    ASSERT_EQ(d.CurrentEditingMode, 3);
    click(p, w.window(), kViewX + 50, kViewY + 50);                  // the preview box
    ASSERT_EQ(d.CurrentEditingMode, 4);
    click(p, w.window(), kViewX + 130 + 50 + 22, kViewY + 60 + 22);  // type 2, the wall block
    ASSERT_EQ(d.CurrentSprite, 2);
    click(p, w.window(), kViewX + 400, kViewY + 400);
    const auto placed = p.engine().getSpriteList();
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->getMasterSprite()->getNumber(), 2);
    EXPECT_EQ(placed->getColor(), (ZTColor{1, 1, 1, 1}));
    EXPECT_EQ(placed->getLayer(), 3);

    // Its ink as drawn: dark blue, never the black a black tint makes of it.
    pointTo(w.window(), kViewX + 700, kViewY + 100);  // the placer's outline elsewhere
    settle(p);
    platform::SceneFrame& frame = w.view().frame();
    const std::vector<uint8_t> px = frame.readPixels(368, 368, 64, 64);
    int ink = 0, black = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        if (px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0) ++black;
        if (px[i + 2] < 200 && px[i + 2] > px[i]) ++ink;
    }
    EXPECT_GT(ink, 50);
    EXPECT_EQ(black, 0);
}


// A folder nothing can be written in, not even by root: in a mount namespace of this thread's
// own, a read-only mount of it (root, whom permissions do not stop); otherwise its write
// permission taken away. ok() says whether writes are refused there.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& path) : path_(path) {
        if (::geteuid() == 0)
            mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        else
            ::chmod(path.c_str(), 0555);
    }
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        else ::chmod(path_.c_str(), 0755);
    }
    bool ok() const {
        const std::string probe = path_ + "/probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    std::string path_;
    bool mounted_ = false;
};

// The work a quit signal keeps: the program's stderr and its recovery files.
struct Kept {
    std::string stderrText;
    int status = 0;
};

// What the program writes on stderr meanwhile, through a pipe: no file, which a full disk
// would cut off.
class StderrPipe {
public:
    StderrPipe() {
        if (::pipe(fds_) != 0) return;
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(fds_[1], 2);
    }
    std::string take() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(fds_[1]);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
        ::close(fds_[0]);
        return out;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

Kept quitSignalled(EditorProgram& p) {
    StderrPipe captured;
    EditorProgram::signalled = SIGTERM;
    settle(p, 1);
    Kept k;
    k.stderrText = captured.take();
    EXPECT_TRUE(p.controller->quitRequested());
    k.status = p.controller->exitStatus();
    return k;
}

// The temporary folder (TMPDIR) a folder of the test's own while it lives.
class OwnTemporaryFolder {
public:
    explicit OwnTemporaryFolder(const std::string& path) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        std::filesystem::create_directories(path);
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~OwnTemporaryFolder() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

// A level open with a typed name.
DocumentWindow& openEdited(EditorProgram& p, const std::string& path) {
    p.launch({path});
    DocumentWindow& w = p.document(0);
    settle(p);
    typeLevelName(p, w, "Typed");
    EXPECT_TRUE(w.document.isDocumentEdited());
    return w;
}

TEST(Designer, AQuitSignalKeepsALevelWithALongNameUnderAShortenedName) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const OwnTemporaryFolder tmp(p.dir.file("tmp"));
    // 240 bytes before ".ZarnokMap", two-byte letters from the second on.
    std::string stem = "L";
    for (int i = 0; i < 119; ++i) stem += "\u00e9";
    stem += "!";
    ASSERT_EQ(stem.size(), 240u);
    const std::string path = p.dir.file(stem + ".ZarnokMap");
    std::filesystem::rename(writeLevel(p, "Alpha", 1, 100, 100), path);
    openEdited(p, path);
    const Kept k = quitSignalled(p);
    EXPECT_EQ(k.status, 0);
    const Strings files = filesIn(p.dir.file("data"));
    ASSERT_EQ(files.size(), 1u) << k.stderrText;
    const std::string& name = files[0];
    EXPECT_LE(name.size(), 255u) << "fits the file-name limit";
    const std::string suffix = " (unsaved).ZarnokMap";
    ASSERT_GT(name.size(), suffix.size());
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
    const std::string shortened = name.substr(0, name.size() - suffix.size());
    EXPECT_EQ(stem.compare(0, shortened.size(), shortened), 0) << "the level's name, cut";
    EXPECT_EQ(shortened.size() % 2, 1u) << "never inside a letter";
    const std::string kept = p.dir.file("data") + "/" + name;
    EXPECT_EQ(readCustomLevelFile(kept)->name, "Typed");
    EXPECT_NE(k.stderrText.find(kept), std::string::npos) << k.stderrText;
}

TEST(Designer, AQuitSignalKeepsTheWorkWhenTheDataFolderIsReadOnlyAndTheNextStartOffersIt) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const OwnTemporaryFolder tmp(p.dir.file("tmp"));
    const std::string level = writeLevel(p, "Alpha", 1, 100, 100);
    openEdited(p, level);
    const std::string kept = p.dir.file("config") + "/Alpha (unsaved).ZarnokMap";
    {
        ReadOnlyFolder readOnly(p.dir.file("data"));
        if (!readOnly.ok()) GTEST_SKIP() << "no way to make a folder read-only here";
        const Kept k = quitSignalled(p);
        EXPECT_EQ(k.status, 0);
        EXPECT_EQ(filesIn(p.dir.file("data")), Strings{});
        EXPECT_NE(k.stderrText.find("kept in \"" + kept + "\""), std::string::npos) << k.stderrText;
    }
    ASSERT_TRUE(readCustomLevelFile(kept)) << "in the configuration folder";
    EXPECT_EQ(readCustomLevelFile(kept)->name, "Typed");

    // The next start tells of it once and opens it when asked to.
    p.restart();
    p.dialogs.log.clear();
    p.dialogs.confirmations = {true};
    p.launch({});
    EXPECT_EQ(p.dialogs.log, Strings{"confirm:Unsaved work was kept|When the editor was last ended by the system, the "
                                     "unsaved changes were kept in:\n" + kept + "\nOpen it now?"});
    ASSERT_EQ(p.controller->documents().size(), 1u);
    EXPECT_EQ(p.document(0).path, kept);
    EXPECT_EQ(p.document(0).document.settings.name, "Typed");
    p.restart();
    p.dialogs.log.clear();
    p.launch({});
    EXPECT_EQ(p.dialogs.log, Strings{"open:" + p.levels}) << "told once";
}

// A second quit signal while the first one's kept work is offered keeps the new work beside it,
// and the next start offers both.
TEST(Designer, ASignalWhileKeptWorkIsOfferedForgetsNoneOfIt) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const OwnTemporaryFolder tmp(p.dir.file("tmp"));
    const std::string level = writeLevel(p, "Alpha", 1, 100, 100);
    openEdited(p, level);
    EXPECT_EQ(quitSignalled(p).status, 0);
    const std::string first = p.dir.file("data") + "/Alpha (unsaved).ZarnokMap";
    ASSERT_TRUE(readCustomLevelFile(first));

    // The level named at launch is edited while the offer is up, and the system ends the editor.
    p.restart();
    p.dialogs.whileConfirming = [&p] {
        p.document(0).document.changedFlag = 1;
        EditorProgram::signalled = SIGTERM;
    };
    StderrPipe captured;
    p.launch({level});
    settle(p, 1);
    const std::string said = captured.take();
    EXPECT_TRUE(p.controller->quitRequested());
    const std::string second = p.dir.file("data") + "/Alpha (unsaved 2).ZarnokMap";
    EXPECT_TRUE(readCustomLevelFile(second)) << said;

    p.dialogs.whileConfirming = nullptr;
    p.restart();
    p.dialogs.log.clear();
    p.launch({});
    const Strings asked = {"confirm:Unsaved work was kept|When the editor was last ended by the system, the unsaved "
                           "changes were kept in:\n" + first + "\n" + second + "\nOpen them now?",
                           "open:" + p.levels};
    EXPECT_EQ(p.dialogs.log, asked);
}

TEST(Designer, AQuitSignalThatKeepsNothingSaysSoAndEndsWithAFailure) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    const OwnTemporaryFolder tmp(p.dir.file("tmp"));
    openEdited(p, writeLevel(p, "Alpha", 1, 100, 100));
    Kept k;
    {
        testing_support::FileSizeLimit full(64);  // every folder full
        k = quitSignalled(p);
    }
    EXPECT_EQ(k.status, 1);
    EXPECT_NE(k.stderrText.find("the unsaved changes of \"Alpha.ZarnokMap\" could not be kept"), std::string::npos)
        << k.stderrText;
    for (const char* folder : {"data", "config", "tmp"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(p.dir.file(folder)))
            EXPECT_EQ(e.path().string().find("unsaved"), std::string::npos) << e.path();
}

// Keys typed at a level while its dialog is up, before the window system has moved the keyboard
// to the dialog, are the dialog's: Escape cancels the closing question, Return takes the name the
// save panel proposes.
TEST(Designer, KeysTypedAtALevelWhileItsDialogIsUpGoToTheDialog) {
    {
        EditorProgram p(builtResources(), true);
        ASSERT_TRUE(p.display) << p.error;
        DocumentWindow& w = newLevelNamed(p, "Kept");
        int asked = 0;
        p.panels->onShown = [&](platform::EditorWindow&) {
            ++asked;
            pushKey(w.window(), SDL_SCANCODE_ESCAPE);
        };
        pushKey(w.window(), SDL_SCANCODE_W, KMOD_LCTRL);
        settle(p);
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(p.controller->documents().size(), 1u) << "Escape at the level cancels its closing";
        EXPECT_TRUE(w.document.isDocumentEdited());
    }
    {
        EditorProgram p(builtResources(), true);
        ASSERT_TRUE(p.display) << p.error;
        DocumentWindow& w = newLevelNamed(p, "Typed");
        p.panels->onShown = [&](platform::EditorWindow&) { pushKeyState(w.window(), SDL_SCANCODE_RETURN, true); };
        pushKey(w.window(), SDL_SCANCODE_S, KMOD_LCTRL);
        settle(p);
        EXPECT_EQ(w.path, p.levels + "/Typed.ZarnokMap") << "Return at the level saves under the proposed name";
        EXPECT_FALSE(w.document.isDocumentEdited());
    }
}

// A name typed with folders saves in the folder it names, or is refused with why; it never
// saves silently somewhere else.
TEST(Designer, ANameTypedIntoTheSavePanelSavesWhereItSays) {
    testing_support::TempDir dir;
    const std::string shown = dir.file("shown"), other = dir.file("other");
    std::filesystem::create_directories(shown + "/sub/deep");
    std::filesystem::create_directories(other);
    std::filesystem::create_directory_symlink(shown + "/sub/deep", shown + "/link");
    const struct {
        std::string typed;
        std::optional<std::string> saved, error;
    } cases[] = {
        {"Level.ZarnokMap", shown + "/Level.ZarnokMap", {}},
        {"sub/Level.ZarnokMap", shown + "/sub/Level.ZarnokMap", {}},
        {"../other/Level.ZarnokMap", other + "/Level.ZarnokMap", {}},
        {other + "/Level.ZarnokMap", other + "/Level.ZarnokMap", {}},
        {"link/../Level.ZarnokMap", shown + "/sub/Level.ZarnokMap", {}},  // where the folder was found
        {"missing/Level.ZarnokMap", {}, "There is no folder \"" + shown + "/missing\"."},
        {other + "/missing/Level.ZarnokMap", {}, "There is no folder \"" + other + "/missing\"."},
        {"", {}, "Type a name for the level's file."},
        {"..", {}, "Type a name for the level's file."},
        {"sub/", {}, "Type a name for the level's file."},
    };
    for (const auto& c : cases) {
        std::string error = "left from before";
        EXPECT_EQ(savePanelTarget(shown, c.typed, error), c.saved) << c.typed;
        EXPECT_EQ(error, c.error.value_or("")) << c.typed;
    }
}

TEST(Designer, ANewLevelIsSavedUnderItsOwnNameWithReturn) {
    EditorProgram p(builtResources(), true);
    ASSERT_TRUE(p.display) << p.error;
    DocumentWindow& w = newLevelNamed(p, "Race/Two");
    // The save panel proposes the level's name and takes Return, its name field holding the keyboard.
    // (Pressed only: a press and its release in one frame would never reach the interface.)
    p.panels->onShown = [](platform::EditorWindow& panel) { pushKeyState(panel, SDL_SCANCODE_RETURN, true); };
    pushKey(w.window(), SDL_SCANCODE_S, KMOD_LCTRL);
    settle(p);
    const std::string saved = p.levels + "/Race-Two.ZarnokMap";
    EXPECT_EQ(w.path, saved);
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(readCustomLevelFile(saved)->name, "Race/Two");
    EXPECT_FALSE(w.document.isDocumentEdited());

    // A second window does not hide the first.
    ASSERT_TRUE(p.controller->newDocument());
    EXPECT_NE(p.document(1).window().position(), w.window().position());
}

}  // namespace
