#pragma once
// The editor program headless: SDL's offscreen driver, the build's resources, a main loop on a
// hand-driven clock, preferences in a temporary folder and dialogs the test answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor_controller.h"
#include "editor/imgui_dialogs.h"
#include "editor/level_document.h"
#include "engine/zt_engine_sprite.h"
#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/preferences.h"
#include "support/engine_stand_ins.h"
#include "support/keep_libraries.h"
#include "support/temp_dir.h"

namespace editor_test {

// Answers every dialog from what the test queued and logs what was asked.
struct ScriptedDialogs final : DocumentDialogs {
    std::vector<std::string> log;
    std::optional<std::string> locateChoice;      // the panel that locates the game
    std::deque<std::string> openChoices;          // level open panels
    std::deque<std::string> saveChoices;          // save panels; empty: cancelled
    std::deque<SaveChoice> saveQuestions;         // closing an edited document; empty: Cancel
    std::deque<bool> confirmations;               // OK or Cancel; empty: Cancel
    std::deque<bool> replaceAnswers;              // Replace or Cancel; empty: Cancel
    std::function<void()> whileConfirming;        // what happens while a confirmation is up

    void showAlert(const std::string& title, const std::string& text, const std::string& button) override {
        log.push_back("alert:" + title + "|" + text + "|" + button);
    }
    std::optional<std::string> runOpenPanel(const std::string& folder) override {
        log.push_back("locate:" + folder);
        return locateChoice;
    }
    std::optional<std::string> runOpenLevelPanel(const std::string& folder) override {
        log.push_back("open:" + folder);
        return take(openChoices);
    }
    std::optional<std::string> runSavePanel(const std::string& folder, const std::string& name) override {
        log.push_back("save:" + folder + "|" + name);
        return take(saveChoices);
    }
    SaveChoice askToSaveChanges(const std::string& name) override {
        log.push_back("ask:" + name);
        if (saveQuestions.empty()) return SaveChoice::Cancel;
        const SaveChoice c = saveQuestions.front();
        saveQuestions.pop_front();
        return c;
    }
    bool confirm(const std::string& title, const std::string& text) override {
        log.push_back("confirm:" + title + "|" + text);
        if (whileConfirming) whileConfirming();
        if (confirmations.empty()) return false;
        const bool ok = confirmations.front();
        confirmations.pop_front();
        return ok;
    }

    bool askToReplace(const std::string& name) override {
        log.push_back("replace:" + name);
        if (replaceAnswers.empty()) return false;
        const bool replace = replaceAnswers.front();
        replaceAnswers.pop_front();
        return replace;
    }

private:
    static std::optional<std::string> take(std::deque<std::string>& queue) {
        if (queue.empty()) return std::nullopt;
        std::string s = queue.front();
        queue.pop_front();
        return s;
    }
};

struct NoEvents final : platform::EventSource {
    std::optional<platform::Event> poll() override { return std::nullopt; }
    void waitForEvent(int64_t) override {}
};

inline std::string builtResources() { return std::getenv("ZARNOK_TEST_RESOURCES"); }

// One program: display, loop, preferences and the controller over them.
struct EditorProgram {
    testing_support::TempDir dir;
    std::string error;
    std::unique_ptr<platform::EditorDisplay> display = platform::EditorDisplay::open(error);
    platform::ManualClock loopClock;
    NoEvents events;
    platform::MainLoop loop{loopClock, events};
    FakeClock engineClock;
    ScriptedDialogs dialogs;
    platform::Preferences prefs{dir.file("config/preferences.plist")};
    std::string levels = dir.file("data/Custom Levels");
    std::unique_ptr<EditorController> controller;

    std::unique_ptr<ImGuiDialogs> panels;  // the program's own dialogs, when asked for
    static inline int signalled = 0;       // the quit signal the controller is told of

    // With `realDialogs` the program's own ImGui dialogs run instead of the scripted answers.
    explicit EditorProgram(const std::string& resources = builtResources(), bool realDialogs = false) {
        if (!display) return;
        testing_support::keepLoadedLibrariesMapped();  // Mesa's driver stays for the leak checker
        signalled = 0;
        if (realDialogs) {
            panels = std::make_unique<ImGuiDialogs>(*display, [] { return signalled; });
            panels->owner = [this] { return controller->keyWindow(); };
            panels->redraw = [this](uint32_t window) { controller->redrawWindow(window); };
        }
        resources_ = resources;
        start();
    }
    ~EditorProgram() { controller.reset(); }

    // The program ended and started again on the same folders and display, no signal taken.
    void restart() {
        controller.reset();
        signalled = 0;
        prefs.load();
        start();
    }

    // Launch with these files named.
    void launch(const std::vector<std::string>& files) {
        controller->applicationWillFinishLaunching();
        for (const std::string& f : files) controller->openFile(f);
        controller->applicationDidFinishLaunching();
    }
    // One tick of the render timer after a change the test made directly: the program's own
    // changes come with an event, which has every window drawn anew.
    void frame() {
        for (const auto& w : controller->documents()) w->setDirty();
        tick();
    }
    // One tick of the render timer, nothing else.
    void tick() {
        loopClock.advanceSeconds(controller->renderInterval());
        loop.fireDueTimers();
    }
    // The events queued so far taken as the main loop takes them, then one tick.
    void pumpAndTick() {
        controller->pumpEvents();
        tick();
    }
    ZTEngine& engine() { return *controller->getSpriteEngine(); }
    DocumentWindow& document(size_t i) { return *controller->documents().at(i); }

private:
    void start() {
        DocumentDialogs& asked = panels ? static_cast<DocumentDialogs&>(*panels) : dialogs;
        controller = std::make_unique<EditorController>(EditorServices{
            *display, loop, asked, prefs, engineClock, resources_, dir.file("bin"), levels, [] { return signalled; }});
    }
    std::string resources_;
};

// A level file holding one sprite of `type` at (x, y), written by the editor's own document.
inline std::string writeLevel(EditorProgram& p, const std::string& name, int32_t type, double x, double y) {
    p.dialogs.saveChoices.push_back(p.dir.file(name));
    EXPECT_TRUE(p.controller->newDocument());
    DocumentWindow& w = *p.controller->currentDocument();
    auto sprite = p.engine().newSprite(type, x, y);
    sprite->setName(name);
    w.document.changedFlag = 1;
    EXPECT_TRUE(p.controller->saveDocument(w, false));
    EXPECT_TRUE(p.controller->closeDocument(w));
    return p.dir.file(name + ".ZarnokMap");
}

}  // namespace editor_test
