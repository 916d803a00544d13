#pragma once
// One document's window: the platform window with its ImGui interface (menu bar, the scene tab
// with the view and the scene controls, the level-settings tab), the scene view the engine draws
// into, and the document itself. Commands chosen in the interface are queued for the controller,
// which carries them out between frames.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor_commands.h"
#include "editor/level_document.h"
#include "editor/scene_view.h"
#include "platform/editor_display.h"

class DocumentWindow final : public DocumentPlatform {
public:
    // At `at` (window points; centred when none). None (and why) when the window cannot be
    // opened.
    static std::unique_ptr<DocumentWindow> open(platform::EditorDisplay& display, DocumentDialogs& dialogs,
                                                std::optional<std::pair<int, int>> at, std::string& error);
    ~DocumentWindow() override;

    LevelDocument document;
    std::optional<std::string> path;  // the level file; none until first saved

    platform::EditorWindow& window() { return *window_; }
    SceneView& view() { return *view_; }
    // The name shown in the title and the dialogs.
    std::string displayName() const;

    // One frame: the scene (only while the document is key), then the interface.
    void drawFrame();
    std::vector<EditorCommand> takeCommands();
    std::vector<std::pair<DocumentMenu, int32_t>> takeMenuItems();
    // Something the window shows may have changed (an event, an edit, a command): the next
    // frames are drawn, enough for the interface to settle.
    void setDirty() { framesWanted_ = platform::kFramesToSettle; }
    // Whether the next tick must draw: a change not yet settled, a running scene, or a press in
    // the view that the frames apply.
    bool wantsFrame() const;
    long framesDrawn() const { return framesDrawn_; }

    // DocumentPlatform.
    platform::KeyMap keyMap() override;
    void setHandCursor(bool hand) override { display_.setHandCursor(hand); }
    std::pair<double, double> mouseInView() override { return mouse_; }

    // The menus' state the controller keeps (Undo); shown in this window's menu bar.
    const MenuItemState* undoItem = nullptr;

private:
    DocumentWindow(platform::EditorDisplay& display, std::unique_ptr<platform::EditorWindow> window);
    void drawInterface();
    void drawMenuBar();
    void drawSceneTab();
    void drawLevelSettingsTab();
    void updateTitle();

    platform::EditorDisplay& display_;
    std::unique_ptr<platform::EditorWindow> window_;
    std::unique_ptr<SceneView> view_;
    std::vector<EditorCommand> commands_;
    std::vector<std::pair<DocumentMenu, int32_t>> menuItems_;
    int pressedButton_ = -1;  // the button pressed in the view, while held
    void drawInspector();
    void drawAutoBackgroundDialog();
    void forwardMouse(bool hovered);
    std::pair<double, double> mouse_{0, 0};
    bool viewResized_ = false;
    std::pair<int, int> engineOrigin_{0, 0};  // where the engine last took the view as lying
    bool typingUndoTaken_[3] = {};  // the inspector's name, Extra1 and Extra2 fields
    bool editingDescription_ = false, focusDescription_ = false;  // the description's box is open
    int framesWanted_ = platform::kFramesToSettle;
    long framesDrawn_ = 0;
    std::string shownTitle_;
};
