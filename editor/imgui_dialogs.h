#pragma once
// The editor's own modal dialogs, each in a window of its own drawn with ImGui: alerts, the
// question before closing an edited document, and the open and save panels. Each runs until
// answered, as a dialog of the window `owner` names (the display keeps it above that window and
// gives it the input); the window events of other windows wait for the program meanwhile.
// Escape and the close box answer as Cancel does; Ctrl+Q does too and then quits the program.
#include <functional>
#include <optional>
#include <string>

#include "editor/level_document.h"
#include "platform/editor_display.h"

// Where a name typed into the save panel saves: a bare name in the folder shown; a name with
// folders in the folder it names, from the folder shown or, written from "/", from the root.
// Nothing, and why in `error`, when that folder does not exist or the name ends in no file name.
std::optional<std::string> savePanelTarget(const std::string& folder, const std::string& typed, std::string& error);

class ImGuiDialogs final : public DocumentDialogs {
public:
    // `quitSignal` (quit_signals.h), when given, makes every dialog give way to a quit signal.
    explicit ImGuiDialogs(platform::EditorDisplay& display, int (*quitSignal)() = nullptr)
        : display_(display), quitSignal_(quitSignal) {}

    void showAlert(const std::string& title, const std::string& text, const std::string& button) override;
    std::optional<std::string> runOpenPanel(const std::string& folder) override;
    std::optional<std::string> runOpenLevelPanel(const std::string& folder) override;
    std::optional<std::string> runSavePanel(const std::string& folder, const std::string& name) override;
    SaveChoice askToSaveChanges(const std::string& documentName) override;
    bool confirm(const std::string& title, const std::string& text) override;
    bool askToReplace(const std::string& fileName) override;

    // The folder the open or save panel shows now (or showed last).
    const std::string& shownFolder() const { return shownFolder_; }
    // Called with each dialog's window once its first frame is shown.
    std::function<void(platform::EditorWindow&)> onShown;
    // The window the dialogs belong to now (the key document's), or none.
    std::function<platform::EditorWindow*()> owner;
    // Draws another window anew while a dialog is up, when part of it came into view, so that
    // it never shows a stale picture (another window's pixels) under or beside the dialog.
    std::function<void(uint32_t windowId)> redraw;

private:
    enum class PanelKind { AnyItem, OpenLevel, SaveLevel };
    std::optional<std::string> runPanel(PanelKind kind, const std::string& folder, const std::string& name);
    // Runs `body` each frame until it answers true or the window is closed (false then).
    bool runModal(const std::string& title, int width, int height, const std::function<bool()>& body);

    platform::EditorDisplay& display_;
    int (*quitSignal_)() = nullptr;
    std::string shownFolder_;
};
