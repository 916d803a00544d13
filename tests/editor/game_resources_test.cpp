/*
 * Checks how the game's project file is looked up, running findGameProject once for each row of a
 * table. Every row builds a fresh temporary folder, lays out the stored, default and chosen games
 * as its flags say, and compares the returned path, the dialogs shown and what reached the
 * preferences on disk. The project files have to be in place or removed, and the stored path set,
 * before the call, since its answer depends on them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/game_resources.h"
#include "editor/level_document.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Answers the open panel with a fixed choice and records what was shown.
struct ScriptedDialogs final : DocumentDialogs {
    // Left empty, the panel reports a cancel.
    std::optional<std::string> choice;
    std::vector<std::string> log;
    void showAlert(const std::string& title, const std::string& text, const std::string& button) override {
        log.push_back("alert:" + title + "|" + text + "|" + button);
    }
    std::optional<std::string> runOpenPanel(const std::string& folder) override {
        log.push_back("panel:" + folder);
        return choice;
    }
};

// A game resources folder holding a project file.
std::string makeGame(const TempDir& dir, const std::string& name) {
    // Returns the folder, not the project file; callers append kProjectInGameFolder themselves.
    const std::string game = dir.file(name);
    std::filesystem::create_directories(game + "/Data");
    testing_support::writeFileBytes(game + kProjectInGameFolder, "project");
    return game;
}

TEST(GameResources, TheStoredPathThenTheDefaultThenTheUsersChoice) {
    struct Case {
        const char* what;
        bool stored, storedExists, defaultExists, chooses, choiceHasProject;
        const char* answer;  // "stored", "default", "chosen" or "" for nothing
        bool asked;
    };
    const std::vector<Case> cases = {
        {"stored and there", true, true, true, false, false, "stored", false},
        {"nothing stored, the default there", false, false, true, false, false, "default", false},
        {"stored but gone: the default is not tried", true, false, true, true, true, "chosen", true},
        {"nothing found, the user cancels", false, false, false, false, false, "", true},
        {"nothing found, the choice holds no project", false, false, false, true, false, "", true},
        {"nothing found, the user locates the game", false, false, false, true, true, "chosen", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string storedProject = makeGame(dir, "Stored") + kProjectInGameFolder;
        const std::string defaultProject = makeGame(dir, "Default") + kProjectInGameFolder;
        // Elsewhere is only named and never created, so that choice cannot hold a project.
        const std::string chosen = c.choiceHasProject ? makeGame(dir, "Chosen") : dir.file("Elsewhere");
        // Removes the project file alone. Its folder stays, so finding the folder is not enough
        // for the lookup.
        if (!c.storedExists) std::filesystem::remove(storedProject);
        if (!c.defaultExists) std::filesystem::remove(defaultProject);

        const std::string prefsFile = dir.file("prefs/preferences.plist");
        platform::Preferences prefs(prefsFile);
        if (c.stored) prefs.setString(kGamePathKey, storedProject);
        ScriptedDialogs dialogs;
        if (c.chooses) dialogs.choice = chosen;

        // The third argument is the folder the open panel has to start in, as the expected log
        // shows.
        const auto answer = findGameProject(prefs, defaultProject, dir.file("Editor"), dialogs);
        const std::string want = std::string(c.answer) == "stored"    ? storedProject
                                 : std::string(c.answer) == "default" ? defaultProject
                                 : std::string(c.answer) == "chosen"  ? chosen + kProjectInGameFolder
                                                                      : std::string();
        EXPECT_EQ(answer.value_or(""), want) << c.what;
        const std::vector<std::string> asked = {
            "alert:Unable to find resources|Please locate your copy of Zarnok Prime|OK",
            "panel:" + dir.file("Editor")};
        EXPECT_EQ(dialogs.log, c.asked ? asked : std::vector<std::string>{}) << c.what;

        // A located game is remembered on disk at once; nothing else is written.
        const platform::Preferences reloaded(prefsFile);
        // In the first row setString has changed prefs in memory alone, so the object that reads
        // the file anew finds nothing although a path is set.
        const bool located = c.asked && !want.empty();
        EXPECT_EQ(reloaded.getString(kGamePathKey).value_or(""), located ? want : "") << c.what;
    }
}

}  // namespace
