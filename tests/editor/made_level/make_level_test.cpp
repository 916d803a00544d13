// The editor's step of the made-level check: the editor program, headless, makes two levels
// the way a designer does (sprites placed and named through the inspector, level settings typed,
// Save answered in the dialog) into a folder in the build tree that the game's step plays.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "../editor_program_fixture.h"
#include "support/temp_dir.h"
#include "engine/custom_level.h"
#include "made_level_shared.h"

namespace {

using namespace editor_test;
namespace ml = made_level;

struct Placed {
    int32_t type;
    const char* name;
    int32_t layer;
    double x, y;                 // world centre; zoom 1, camera at the origin
    int32_t solid = -1;          // -1: the type's own
};

// Picks the type, names and layers the placer in the inspector, then clicks where it goes.
ZTEngineSprite* place(LevelDocument& doc, const Placed& p) {
    doc.ScenesEditModeChanged(ModeButton::Edit);
    doc.CurrentSprite = p.type;
    doc.ScenesEditModeChanged(ModeButton::Place);
    EXPECT_TRUE(doc.SelectedSprite) << p.name;
    if (!doc.SelectedSprite) return nullptr;
    doc.ScenesSpriteNameChanged(p.name);
    doc.SpriteLayerChanged(p.layer - 1);
    if (p.solid >= 0) doc.SpriteSolidStateChanged(p.solid);
    doc.openGLViewMouseDown(ViewButton::Left, p.x, p.y);
    doc.handleScenesMouse();
    doc.openGLViewMouseUp(0);
    doc.handleScenesMouse();
    doc.ScenesEditModeChanged(ModeButton::Edit);
    return doc.getSpriteEngine()->getSpriteWithName(p.name);
}

void typeSettings(LevelDocument& doc, const LevelSettings& s) {
    doc.settings = s;
    for (LevelControl c : {LevelControl::Name, LevelControl::Creator, LevelControl::Description,
                           LevelControl::TimeLimit, LevelControl::CheckBox, LevelControl::PopUpMenu})
        doc.fieldEdited(c);
}

LevelSettings baseSettings(const char* name, int timeLimit) {
    LevelSettings s;
    s.name = name;
    s.creator = ml::kRaceCreator;
    s.description = ml::kRaceDescription;
    s.shieldEnergy = 100;
    s.missiles = 5;
    s.missilesMax = 10;
    s.hasMissiles = true;
    s.hasRed = true;
    s.hasPellets = true;
    s.music = 1;
    s.quest = 2;  // "Race Goal"
    s.timeLimit = timeLimit;
    return s;
}

// Makes one level in a new document and saves it through the dialog.
void makeLevel(EditorProgram& p, const std::string& file, const LevelSettings& settings, double goalY) {
    ASSERT_TRUE(p.controller->newDocument());
    DocumentWindow& w = *p.controller->currentDocument();
    LevelDocument& doc = w.document;
    p.engine().setOffsetX(0, 0);
    doc.scenesZoom = 1;

    ASSERT_TRUE(place(doc, {30, "Game Start", 5, ml::kStartX, ml::kStartY}));
    ZTEngineSprite* goal = place(doc, {164, "Race Goal", 5, ml::kGoalX, goalY, 4});
    ASSERT_TRUE(goal);
    ZTEngineSprite* car = place(doc, {30, "Car", ml::kCarLayer, 700, 500});
    ZTEngineSprite* wheel = place(doc, {30, "Car.Wheel", ml::kWheelLayer, 720, 520});
    ASSERT_TRUE(car && wheel);
    EXPECT_EQ(wheel->getParent().get(), car) << "the editor links the child by its name";
    typeSettings(doc, settings);
    EXPECT_TRUE(doc.isDocumentEdited());

    p.dialogs.saveChoices.push_back(ml::folder() + "/" + file);
    ASSERT_TRUE(p.controller->saveDocument(w, true));
    EXPECT_FALSE(doc.isDocumentEdited());
    EXPECT_TRUE(p.controller->closeDocument(w));
}

// Files this process writes stop at `bytes` while it lives: a write beyond fails (even for root,
// whom a read-only folder would not stop).
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit low = old;
        low.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(MadeLevel, TheEditorMakesAndSavesTheLevelsTheGamePlays) {
    EditorProgram p;
    ASSERT_TRUE(p.display) << p.error;
    std::filesystem::remove_all(ml::folder());
    std::filesystem::create_directories(ml::folder());

    makeLevel(p, ml::kRaceFile, baseSettings(ml::kRaceName, ml::kRaceTimeLimit), ml::kGoalY);
    // The time-out level is saved as a draft without a limit, then reopened, changed and saved
    // again under its own name.
    makeLevel(p, ml::kTimeoutFile, baseSettings("Draft", 0), -20000);
    const std::string timeout = ml::folder() + "/" + ml::kTimeoutFile;
    ASSERT_TRUE(p.controller->openFile(timeout));
    DocumentWindow& w = *p.controller->currentDocument();
    EXPECT_EQ(w.document.settings.name, "Draft");
    EXPECT_FALSE(w.document.isDocumentEdited());
    LevelSettings changed = w.document.settings;
    changed.name = ml::kTimeoutName;
    changed.timeLimit = ml::kTimeoutLimit;
    typeSettings(w.document, changed);
    ASSERT_TRUE(w.document.isDocumentEdited());
    ASSERT_TRUE(p.controller->saveDocument(w, false));

    // A later change whose save fails leaves the saved level whole on disk.
    const std::string saved = testing_support::readFileBytes(timeout);
    changed.name = "Broken";
    typeSettings(w.document, changed);
    p.dialogs.log.clear();
    {
        FileSizeLimit limit(64);
        EXPECT_FALSE(p.controller->saveDocument(w, false));
    }
    EXPECT_TRUE(w.document.isDocumentEdited());
    ASSERT_EQ(p.dialogs.log.size(), 1u);
    EXPECT_EQ(p.dialogs.log[0].rfind("alert:The level was not saved", 0), 0u) << p.dialogs.log[0];
    EXPECT_EQ(testing_support::readFileBytes(timeout), saved);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(ml::folder())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{ml::kRaceFile, ml::kTimeoutFile})) << "no temporary file left";
    p.dialogs.saveQuestions.push_back(SaveChoice::DontSave);
    EXPECT_TRUE(p.controller->closeDocument(w));
    const auto again = readCustomLevelFile(timeout);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, std::optional<std::string>(ml::kTimeoutName));
    EXPECT_EQ(again->timeLimit, ml::kTimeoutLimit);

    // What the game's reader sees in the saved race.
    const auto level = readCustomLevelFile(ml::folder() + "/" + ml::kRaceFile);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->name, std::optional<std::string>(ml::kRaceName));
    EXPECT_EQ(level->quest, 2);
    EXPECT_EQ(level->timeLimit, ml::kRaceTimeLimit);
    EXPECT_TRUE(level->hasMissiles);
    EXPECT_TRUE(level->hasRed);
}

}  // namespace
