#pragma once
// The editor's own modal dialogs, each in a window of its own drawn with ImGui: alerts, the
// question before closing an edited document, and the open and save panels. Each runs until
// answered; events of other windows wait for the program meanwhile.
#include <functional>
#include <string>

#include "editor/level_document.h"
#include "platform/editor_display.h"

class ImGuiDialogs final : public DocumentDialogs {
public:
    explicit ImGuiDialogs(platform::EditorDisplay& display) : display_(display) {}

    void showAlert(const std::string& title, const std::string& text, const std::string& button) override;
    std::optional<std::string> runOpenPanel(const std::string& folder) override;
    std::optional<std::string> runOpenLevelPanel(const std::string& folder) override;
    std::optional<std::string> runSavePanel(const std::string& folder, const std::string& name) override;
    SaveChoice askToSaveChanges(const std::string& documentName) override;
    bool confirm(const std::string& title, const std::string& text) override;

private:
    enum class PanelKind { AnyItem, OpenLevel, SaveLevel };
    std::optional<std::string> runPanel(PanelKind kind, const std::string& folder, const std::string& name);
    // Runs `body` each frame until it answers true or the window is closed (false then).
    bool runModal(const std::string& title, int width, int height, const std::function<bool()>& body);

    platform::EditorDisplay& display_;
};
