#include "editor/document_window.h"

#include <filesystem>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "platform/key_map.h"

namespace {

constexpr int kWindowWidth = 1120, kWindowHeight = 760;
constexpr float kInspectorWidth = 270;

const char* const kShipTypes[] = {"Ship 1", "Ship 2", "Ship 3"};
const char* const kShieldTypes[] = {"Shield 1", "Shield 2", "Shield 3"};
const char* const kMusic[] = {"Wasteland", "Volcano", "Factory", "Ice Caves", "Forest", "Boss", "Menu"};
const char* const kQuests[] = {"None", "Beat the boss", "Reach the goal", "Collect five stars"};

template <size_t N>
bool popUp(const char* label, int32_t& index, const char* const (&items)[N]) {
    int i = index >= 0 && index < static_cast<int>(N) ? index : 0;
    if (!ImGui::Combo(label, &i, items, static_cast<int>(N))) return false;
    index = i;
    return true;
}

}  // namespace

std::optional<EditorCommand> shortcutCommand(int keyCode, bool shift) {
    namespace vk = platform::vk;
    switch (keyCode) {
        case vk::N: return EditorCommand::New;
        case vk::O: return EditorCommand::Open;
        case vk::S: return shift ? EditorCommand::SaveAs : EditorCommand::Save;
        case vk::W: return EditorCommand::Close;
        case vk::Q: return EditorCommand::Quit;
        case vk::Z: return EditorCommand::Undo;
        default: return std::nullopt;
    }
}

std::unique_ptr<DocumentWindow> DocumentWindow::open(platform::EditorDisplay& display, DocumentDialogs& dialogs,
                                                     std::string& error) {
    platform::WindowSpec spec;
    spec.title = "Untitled";
    spec.width = kWindowWidth;
    spec.height = kWindowHeight;
    auto window = display.openWindow(spec, error);
    if (!window) return nullptr;
    std::unique_ptr<DocumentWindow> w(new DocumentWindow(display, std::move(window)));
    w->document.dialogs = &dialogs;
    return w;
}

DocumentWindow::DocumentWindow(platform::EditorDisplay& display, std::unique_ptr<platform::EditorWindow> window)
    : display_(display), window_(std::move(window)), view_(std::make_unique<SceneView>(display, *window_)) {
    window_->makeCurrent();
    view_->setSize(static_cast<int>(kWindowWidth - kInspectorWidth - 24), kWindowHeight - 80);
    document.platform = this;
    document.ScenesOpenGLView = view_.get();
}

DocumentWindow::~DocumentWindow() {
    document.platform = nullptr;
    document.ScenesOpenGLView = nullptr;
    view_.reset();  // its frame goes while the context still has a window
}

std::string DocumentWindow::displayName() const {
    return path ? std::filesystem::path(*path).filename().string() : std::string("Untitled");
}

platform::KeyMap DocumentWindow::keyMap() { return window_->hasFocus() ? platform::pollKeyMap() : platform::KeyMap{}; }

void DocumentWindow::updateTitle() {
    const std::string title = displayName() + (document.isDocumentEdited() ? " *" : "");
    if (title != shownTitle_) window_->setTitle(title);
    shownTitle_ = title;
}

void DocumentWindow::drawFrame() {
    updateTitle();
    if (!window_->beginFrame()) return;
    drawInterface();  // lays out the view first, so the scene is drawn at the size shown
    if (document.activeFlag && view_->bindForDrawing()) {
        document.renderZTEngine();
        view_->unbind();
    }
    window_->endFrame();
    dirty_ = false;
}

std::vector<EditorCommand> DocumentWindow::takeCommands() {
    std::vector<EditorCommand> out;
    out.swap(commands_);
    return out;
}

bool DocumentWindow::takeViewResized() {
    const bool resized = viewResized_;
    viewResized_ = false;
    return resized;
}

void DocumentWindow::drawInterface() {
    drawMenuBar();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##document", nullptr, flags)) {
        if (ImGui::BeginTabBar("##tabs")) {
            if (ImGui::BeginTabItem("Scene")) {
                if (document.CurrentTab != 0) {
                    document.CurrentTab = 0;
                    document.switchToScenes();
                }
                drawSceneTab();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Level settings")) {
                if (document.CurrentTab != 1) {
                    document.CurrentTab = 1;
                    display_.setHandCursor(false);
                }
                drawLevelSettingsTab();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    ImGui::End();
}

void DocumentWindow::drawMenuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    auto item = [this](const char* title, const char* shortcut, EditorCommand command, bool enabled = true) {
        if (ImGui::MenuItem(title, shortcut, false, enabled)) commands_.push_back(command);
    };
    if (ImGui::BeginMenu("File")) {
        item("New", "Ctrl+N", EditorCommand::New);
        item("Open...", "Ctrl+O", EditorCommand::Open);
        ImGui::Separator();
        item("Save", "Ctrl+S", EditorCommand::Save);
        item("Save As...", "Ctrl+Shift+S", EditorCommand::SaveAs);
        item("Close", "Ctrl+W", EditorCommand::Close);
        ImGui::Separator();
        item("Quit", "Ctrl+Q", EditorCommand::Quit);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Edit")) {
        const std::string title = undoItem && !undoItem->title.empty() ? "Undo " + undoItem->title : "Undo";
        item(title.c_str(), "Ctrl+Z", EditorCommand::Undo, undoItem && undoItem->enabled && document.CurrentTab == 0);
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

void DocumentWindow::drawSceneTab() {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const int viewWidth = std::max(1, static_cast<int>(avail.x - kInspectorWidth - 8));
    const int viewHeight = std::max(1, static_cast<int>(avail.y));
    if (viewWidth != view_->frameWidth() || viewHeight != view_->frameHeight()) {
        view_->setSize(viewWidth, viewHeight);
        viewResized_ = true;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The frame's first row is the top of the scene: GL keeps rows bottom up.
    ImGui::Image(reinterpret_cast<ImTextureID>(view_->frame().texture()),
                 ImVec2(static_cast<float>(view_->frameWidth()), static_cast<float>(view_->frameHeight())),
                 ImVec2(0, 1), ImVec2(1, 0));
    const ImVec2 m = ImGui::GetIO().MousePos;
    mouse_ = {m.x - origin.x, m.y - origin.y};
    ImGui::SameLine();
    ImGui::BeginChild("##controls", ImVec2(kInspectorWidth, 0), true);
    ImGui::TextUnformatted("Scene");
    ImGui::Checkbox("Contact boxes", &document.controls.contactBoxes);
    ImGui::Checkbox("Snap to grid", &document.controls.gridSnap);
    ImGui::SetNextItemWidth(80);
    ImGui::InputText("Grid size", &document.controls.gridSize, ImGuiInputTextFlags_CharsDecimal);
    ImGui::EndChild();
}

void DocumentWindow::drawLevelSettingsTab() {
    LevelSettings& s = document.settings;
    auto text = [this](const char* label, std::string& value, LevelControl control, bool multiline = false) {
        if (multiline)
            ImGui::InputTextMultiline(label, &value, ImVec2(420, 90));
        else
            ImGui::InputText(label, &value);
        if (ImGui::IsItemDeactivatedAfterEdit()) document.fieldEdited(control);
    };
    auto number = [this](const char* label, int32_t& value, LevelControl control) {
        ImGui::SetNextItemWidth(120);
        int v = value;
        if (ImGui::InputInt(label, &v, 0, 0)) value = v;
        if (ImGui::IsItemDeactivatedAfterEdit()) document.fieldEdited(control);
    };
    auto check = [this](const char* label, bool& value) {
        if (ImGui::Checkbox(label, &value)) document.fieldEdited(LevelControl::CheckBox);
    };
    ImGui::SetNextItemWidth(420);
    text("Name", s.name, LevelControl::Name);
    ImGui::SetNextItemWidth(420);
    text("Creator", s.creator, LevelControl::Creator);
    text("Description", s.description, LevelControl::Description, true);
    ImGui::Separator();
    number("Start rotation", s.startRotation, LevelControl::StartRotation);
    number("Shield energy", s.shieldEnergy, LevelControl::StartShield);
    number("Missiles", s.missiles, LevelControl::StartMissiles);
    number("Missiles max", s.missilesMax, LevelControl::StartMissilesMax);
    number("Time limit (seconds)", s.timeLimit, LevelControl::TimeLimit);
    ImGui::SetNextItemWidth(160);
    if (popUp("Ship", s.shipType, kShipTypes)) document.fieldEdited(LevelControl::PopUpMenu);
    ImGui::SetNextItemWidth(160);
    if (popUp("Shield", s.shieldType, kShieldTypes)) document.fieldEdited(LevelControl::PopUpMenu);
    ImGui::SetNextItemWidth(160);
    if (popUp("Music", s.music, kMusic)) document.fieldEdited(LevelControl::PopUpMenu);
    ImGui::SetNextItemWidth(160);
    if (popUp("Quest", s.quest, kQuests)) document.fieldEdited(LevelControl::PopUpMenu);
    ImGui::Separator();
    ImGui::TextUnformatted("Equipment at the start");
    check("Missiles##has", s.hasMissiles);
    check("Yellow", s.hasYellow);
    ImGui::SameLine();
    check("Red", s.hasRed);
    ImGui::SameLine();
    check("Green", s.hasGreen);
    ImGui::SameLine();
    check("Blue", s.hasBlue);
    check("Pellets", s.hasPellets);
    ImGui::SameLine();
    check("Beam", s.hasBeam);
    ImGui::SameLine();
    check("Wave", s.hasWave);
    ImGui::SameLine();
    check("Homing", s.hasHoming);
    check("Super pellets", s.hasSPellets);
    ImGui::SameLine();
    check("Super beam", s.hasSBeam);
    ImGui::SameLine();
    check("Super wave", s.hasSWave);
    ImGui::SameLine();
    check("Super homing", s.hasSHoming);
}
