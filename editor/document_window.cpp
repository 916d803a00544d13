/*
 * Shows one level document in a window of its own, with a menu bar, a scene tab beside an
 * inspector, and a settings tab. drawFrame() rebuilds the ImGui interface from the document's
 * state; the widgets write to the document or call it at once, while menu choices wait in two
 * queues until takeCommands() and takeMenuItems() fetch them. After the layout has fixed the
 * view's size and place, the engine draws the scene. The document holds plain pointers to this
 * window and its view, set in the constructor and cleared in the destructor.
 */
#include "editor/document_window.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "lib/core/mac_roman.h"
#include "platform/events.h"
#include "platform/key_map.h"

namespace {

constexpr int kWindowWidth = 1120, kWindowHeight = 760;
constexpr int kMinimumWidth = 640, kMinimumHeight = 480;  // room for the inspector beside a scene view
// Taken off the width of the scene view both when the window opens and in drawSceneTab().
constexpr float kInspectorWidth = 270;

// In this and the next three lists the position of a title is the number popUp() stores in the
// level's settings, so reordering them would change what existing numbers mean.
const char* const kShipTypes[] = {"Ship 1", "Ship 2", "Ship 3"};
const char* const kShieldTypes[] = {"Shield 1", "Shield 2", "Shield 3"};
const char* const kMusic[] = {"Wasteland", "Volcano", "Factory", "Ice Caves", "Forest", "Boss", "Menu"};
const char* const kQuests[] = {"None", "Beat the boss", "Reach the goal", "Collect five stars"};

// Shows a list and returns true only when the user picks from it. An index outside the list is
// shown as the first entry but not altered: a ship type of 9 reads "Ship 1" and stays 9 until a
// pick.
template <size_t N>
bool popUp(const char* label, int32_t& index, const char* const (&items)[N]) {
    int i = index >= 0 && index < static_cast<int>(N) ? index : 0;
    if (!ImGui::Combo(label, &i, items, static_cast<int>(N))) return false;
    index = i;
    return true;
}

// Only characters of Mac OS Roman, the character set of the level's scene and of the game's
// fonts, enter a level's texts, typed or pasted: a sprite name holding any other is written
// empty, and the game shows "?" for them.
int levelTextCharacter(ImGuiInputTextCallbackData* data) {
    // ImGui calls this for each character about to enter a field; returning 0 keeps it and 1 drops
    // it. Line breaks pass for the sake of the description, while tabs, other control characters
    // and delete do not.
    const char32_t c = data->EventChar;
    const bool kept = c == '\n' || (c >= 0x20 && c != 0x7F && macroman::fromUnicode(c));
    return kept ? 0 : 1;
}

}  // namespace

// Does not test for Control or Command, so it must be called only when that modifier is already
// known to be down. Shift matters for S alone: with Z it still gives Undo.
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
                                                     std::optional<std::pair<int, int>> at, std::string& error) {
    platform::WindowSpec spec;
    spec.title = "Untitled";
    spec.width = kWindowWidth;
    spec.height = kWindowHeight;
    spec.minimumSize = {kMinimumWidth, kMinimumHeight};
    // Without a position the spec keeps its defaults.
    if (at) spec.x = at->first, spec.y = at->second;
    auto window = display.openWindow(spec, error);
    if (!window) return nullptr;
    std::unique_ptr<DocumentWindow> w(new DocumentWindow(display, std::move(window)));
    // The document keeps this pointer, so the dialogs must outlive the window.
    w->document.dialogs = &dialogs;
    return w;
}

// The view is built from *window_, as the parameter has been moved from by then. This relies on
// window_ being declared before view_, since members are initialised in the order of their
// declaration.
DocumentWindow::DocumentWindow(platform::EditorDisplay& display, std::unique_ptr<platform::EditorWindow> window)
    : display_(display), window_(std::move(window)), view_(std::make_unique<SceneView>(display, *window_)) {
    window_->makeCurrent();
    // A first estimate, 826 × 680; drawSceneTab() replaces it once the real layout is known.
    view_->setSize(static_cast<int>(kWindowWidth - kInspectorWidth - 24), kWindowHeight - 80);
    document.platform = this;
    document.ScenesOpenGLView = view_.get();
}

DocumentWindow::~DocumentWindow() {
    // The document is a member and is destroyed after this body, so its pointers are cleared first
    // and cannot lead to a view that is already gone.
    document.platform = nullptr;
    document.ScenesOpenGLView = nullptr;
    view_.reset();  // its frame goes while the context still has a window
}

std::string DocumentWindow::displayName() const {
    return path ? std::filesystem::path(*path).filename().string() : std::string("Untitled");
}

// The keyboard is the key document's: the window the program last saw take the focus.
platform::KeyMap DocumentWindow::keyMap() { return document.activeFlag ? platform::pollKeyMap() : platform::KeyMap{}; }

void DocumentWindow::updateTitle() {
    const std::string title = displayName() + (document.isDocumentEdited() ? " *" : "");
    // The window is told only of a changed title, as this runs on every frame.
    if (title != shownTitle_) window_->setTitle(title);
    shownTitle_ = title;
}

void DocumentWindow::drawFrame() {
    updateTitle();
    // Leaving here keeps viewResized_ and framesWanted_ as they are, so a frame that could not
    // begin does not use up a request.
    if (!window_->beginFrame()) return;
    drawInterface();  // lays out the view first, so the scene is drawn at the size and place shown
    window_->prepareFrame();
    // Only the key document's view takes the engine; the others keep their new size for later.
    // A view drawn elsewhere than before (into the window or its frame) re-binds it as a resize.
    if (document.activeFlag && view_->bindForDrawing()) {
        if (viewResized_ || view_->frameOrigin() != engineOrigin_) document.glViewResized(*view_);
        // Remembered for the comparison on the next frame: a view that moves without changing size
        // must be bound anew as well.
        engineOrigin_ = view_->frameOrigin();
        document.renderZTEngine();
        view_->unbind();
    }
    viewResized_ = false;
    window_->endFrame();
    ++framesDrawn_;
    // Counts only frames really drawn; at 0 the count stops and wantsFrame() depends on its other
    // conditions.
    if (framesWanted_ > 0) --framesWanted_;
}

// Tells whether another frame is due without new input: frames still owed, an animated scene, or a
// mouse button held. With framesWanted_ at 2 and nothing else going on, it turns false after two
// drawn frames.
bool DocumentWindow::wantsFrame() const {
    return framesWanted_ > 0 || document.ScenesAnimatedFlag || document.MouseDownFlag > 0 || pressedButton_ >= 0;
}

// The swap hands over the queue and leaves it empty, so each choice is given out once. Commands
// are thus carried out by the caller and not in the middle of laying out the interface.
std::vector<EditorCommand> DocumentWindow::takeCommands() {
    std::vector<EditorCommand> out;
    out.swap(commands_);
    return out;
}

std::vector<std::pair<DocumentMenu, int32_t>> DocumentWindow::takeMenuItems() {
    std::vector<std::pair<DocumentMenu, int32_t>> out;
    out.swap(menuItems_);
    return out;
}

void DocumentWindow::drawInterface() {
    drawMenuBar();
    // Below the menu bar from the first frame on (the viewport's work area learns of the bar
    // only a frame later), so that the view keeps its size and picture.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float bar = ImGui::GetFrameHeight();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + bar));
    // The height is kept at 1 or more, as ImGui takes a size of 0 to mean fitting the window to
    // its content.
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, std::max(1.0f, vp->Size.y - bar)));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("##document", nullptr, flags)) {
        if (ImGui::BeginTabBar("##tabs")) {
            if (ImGui::BeginTabItem("Scene")) {
                // BeginTabItem() is true on every frame the tab is shown; the comparison limits
                // tabView() to the time when the document is still on another tab.
                if (document.CurrentTab != 0) document.tabView(0);
                drawSceneTab();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Level settings")) {
                if (document.CurrentTab != 1) document.tabView(1);
                // Scrolled, with a bar, where the window is too small to show it all.
                ImGui::BeginChild("##settings");
                drawLevelSettingsTab();
                ImGui::EndChild();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        // Outside both tab items, so the dialog stays up whichever tab is shown.
        drawAutoBackgroundDialog();
    }
    // End() is due whatever Begin() returned, unlike EndTabBar(), EndTabItem() and EndMenu(),
    // which are called only after a true Begin.
    ImGui::End();
}

void DocumentWindow::drawMenuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    // Queues the command for takeCommands(); nothing is carried out here.
    auto item = [this](const char* title, const char* shortcut, EditorCommand command, bool enabled = true) {
        if (ImGui::MenuItem(title, shortcut, false, enabled)) commands_.push_back(command);
    };
    // Queues the choice in the same way. The check mark is read from the document each time, so it
    // changes only once the document has, not on the click itself.
    auto menuItem = [this](const char* title, bool checked, DocumentMenu menu, int32_t index = 0) {
        if (ImGui::MenuItem(title, nullptr, checked)) menuItems_.emplace_back(menu, index);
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
        // Undo can be chosen only on the scene tab, and only with an undo item that is itself
        // enabled.
        item(title.c_str(), "Ctrl+Z", EditorCommand::Undo, undoItem && undoItem->enabled && document.CurrentTab == 0);
        ImGui::EndMenu();
    }
    // May be null, in which case the layer items below appear unchecked.
    const ZTEngine* e = document.SpriteEngine;
    if (ImGui::BeginMenu("Display")) {
        if (ImGui::BeginMenu("Background")) {
            const char* const titles[] = {"Light checkerboard", "Dark checkerboard", "Black", "White"};
            for (int32_t i = 0; i < 4; ++i)
                menuItem(titles[i], document.checkedBackgroundItem() == i, DocumentMenu::Background, i);
            ImGui::EndMenu();
        }
        menuItem("Show screen rectangle", document.showRectFlag != 0, DocumentMenu::ShowScreenRectangle);
        // Both submenus share one layout: indices 0 to 9 are single layers, 10 sets them all and
        // 11 clears them all.
        for (const DocumentMenu which : {DocumentMenu::ShowLayers, DocumentMenu::LockLayers}) {
            const bool show = which == DocumentMenu::ShowLayers;
            if (!ImGui::BeginMenu(show ? "Show layers" : "Lock layers")) continue;
            for (int32_t i = 0; i < 10; ++i) {
                const std::string title = "Layer " + std::to_string(i + 1);
                // The engine counts layers from 1 and the menu from 0, so item 0 asks for layer 1.
                const bool checked = e && (show ? e->getLayerDisplayFlag(i + 1) == 1 : e->getLayerLockFlag(i + 1) != 0);
                menuItem(title.c_str(), checked, which, i);
            }
            ImGui::Separator();
            menuItem(show ? "Show all" : "Lock all", false, which, 10);
            menuItem(show ? "Hide all" : "Unlock all", false, which, 11);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Scene")) {
        menuItem("Clear all visible sprites...", false, DocumentMenu::ClearAllVisibleSprites);
        menuItem("Auto background...", false, DocumentMenu::AutoBackground);
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

// Turns ImGui's mouse state into the document's down, dragged and up calls. A press must begin
// over the view, but its drag and release are then followed wherever the pointer goes. Until that
// button is released the other buttons are ignored; pressedButton_ is -1 when none is held.
void DocumentWindow::forwardMouse(bool hovered) {
    const ImGuiIO& io = ImGui::GetIO();
    if (pressedButton_ < 0) {
        // When two buttons go down on the same frame the lower number wins: left, then right, then
        // middle.
        for (int b = 0; b < 3 && hovered; ++b)
            if (ImGui::IsMouseClicked(b)) {
                pressedButton_ = b;
                const ViewButton button = b == 0 ? ViewButton::Left : b == 1 ? ViewButton::Right : ViewButton::Other;
                document.openGLViewMouseDown(button, mouse_.first, mouse_.second);
                break;
            }
        return;
    }
    // Tested before movement, so the frame of the release sends the up call and no drag.
    if (ImGui::IsMouseReleased(pressedButton_)) {
        // The modifiers are those held at the release, not at the press. Alt is passed as Option,
        // and the Super key as Command.
        uint32_t mods = 0;
        if (io.KeyShift) mods |= platform::modifier::Shift;
        if (io.KeyAlt) mods |= platform::modifier::Option;
        if (io.KeyCtrl) mods |= platform::modifier::Control;
        if (io.KeySuper) mods |= platform::modifier::Command;
        document.openGLViewMouseUp(mods);
        pressedButton_ = -1;
    } else if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) {
        document.openGLViewMouseDragged(mouse_.first, mouse_.second);
    }
}

void DocumentWindow::drawSceneTab() {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The 8 leaves a gap before the inspector. At least one pixel remains in each direction,
    // however small the window.
    const int viewWidth = std::max(1, static_cast<int>(avail.x - kInspectorWidth - 8));
    const int viewHeight = std::max(1, static_cast<int>(avail.y));
    if (viewWidth != view_->frameWidth() || viewHeight != view_->frameHeight()) {
        view_->setSize(viewWidth, viewHeight);
        // Makes drawFrame() report the new size to the document later in this same frame.
        viewResized_ = true;
    }
    // Read before the image is placed, since placing it moves the cursor.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The scene is drawn at the image's place; the frame, where it is shown instead, keeps its
    // first row at the top of the scene, as GL keeps rows bottom up.
    ImGui::Image(reinterpret_cast<ImTextureID>(view_->frame().texture()),
                 ImVec2(static_cast<float>(view_->frameWidth()), static_cast<float>(view_->frameHeight())),
                 ImVec2(0, 1), ImVec2(1, 0));
    const ImVec2 m = ImGui::GetIO().MousePos;
    // Relative to the view's top left corner, with y growing downwards. During a drag it can be
    // negative or lie beyond the view.
    mouse_ = {m.x - origin.x, m.y - origin.y};
    // IsItemHovered() asks about the last item, so this has to come before the inspector's child
    // window.
    forwardMouse(ImGui::IsItemHovered());
    ImGui::SameLine();
    ImGui::BeginChild("##controls", ImVec2(kInspectorWidth, 0), true);
    drawInspector();
    ImGui::EndChild();
}

// Shows the document's SceneControls and sends changes back. Most widgets work on a local copy and
// pass the new value to a document method; colour and opacity are stored in the controls first,
// and the call that follows carries no value.
void DocumentWindow::drawInspector() {
    LevelDocument& d = document;
    SceneControls& c = d.controls;
    ImGui::BeginDisabled(!c.modeButtonsEnabled);
    if (ImGui::RadioButton("Edit", c.editButtonOn)) d.ScenesEditModeChanged(ModeButton::Edit);
    ImGui::SameLine();
    if (ImGui::RadioButton("Place", c.placeButtonOn)) d.ScenesEditModeChanged(ModeButton::Place);
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button(c.runStopTitle.c_str(), ImVec2(70, 0))) d.ScenesRun();
    ImGui::Separator();

    ImGui::BeginDisabled(!c.spriteControlsEnabled);
    // Text reaches the sprite as it is typed, so nothing typed waits for the field to be left;
    // one stretch of typing in a field is one undo step.
    auto typed = [](bool changed, bool& undoTaken, const auto& apply) {
        // The field is drawn while the arguments are evaluated, so the last item here is that
        // field. Entering it clears the flag: typing "abc" then calls apply with true, false and
        // false.
        if (ImGui::IsItemActivated()) undoTaken = false;
        if (!changed) return;
        apply(!undoTaken);
        undoTaken = true;
    };
    ImGui::SetNextItemWidth(170);
    typed(ImGui::InputText("Name", &c.name, ImGuiInputTextFlags_CallbackCharFilter, levelTextCharacter),
          typingUndoTaken_[0],
          [&](bool storeUndo) { d.ScenesSpriteNameChanged(c.name, storeUndo); });
    for (int32_t which : {1, 2}) {
        // Slots 1 and 2 of typingUndoTaken_ belong to the extras and slot 0 to the name, so each
        // field has its own undo step.
        std::string& text = which == 1 ? c.extra1 : c.extra2;
        ImGui::SetNextItemWidth(100);
        const char* label = which == 1 ? "Extra1" : "Extra2";
        typed(ImGui::InputText(label, &text, ImGuiInputTextFlags_CharsDecimal), typingUndoTaken_[which],
              [&](bool storeUndo) { d.ScenesSpriteExtraChanged(which, text, storeUndo); });
    }
    const char* const layers[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    ImGui::SetNextItemWidth(100);
    // Clamped for display only: a value outside the list shows the nearest entry, and the document
    // hears of a layer only when one is picked. Solid and Zoom work alike.
    int layer = std::clamp(c.layerItem, 0, 9);
    if (ImGui::Combo("Layer", &layer, layers, 10)) d.SpriteLayerChanged(layer);
    const char* const solids[] = {"0 none", "1 wall", "2", "3", "4 never pushed"};
    ImGui::SetNextItemWidth(140);
    int solid = std::clamp(c.solidItem, 0, 4);
    if (ImGui::Combo("Solid", &solid, solids, 5)) d.SpriteSolidStateChanged(solid);
    ImGui::SetNextItemWidth(170);
    // Without a valid script item the closed list shows no title.
    const char* scriptTitle = c.scriptItem >= 0 && c.scriptItem < static_cast<int32_t>(c.scripts.size())
                                  ? c.scripts[static_cast<size_t>(c.scriptItem)].second.c_str()
                                  : "";
    if (ImGui::BeginCombo("Script", scriptTitle)) {
        for (size_t i = 0; i < c.scripts.size(); ++i) {
            // The label starts with the script's number, but what a pick passes on is its position
            // in c.scripts.
            const std::string label = std::to_string(c.scripts[i].first) + " " + c.scripts[i].second;
            if (ImGui::Selectable(label.c_str(), static_cast<int32_t>(i) == c.scriptItem))
                d.ScenesScriptChanged(static_cast<int32_t>(i));
        }
        ImGui::EndCombo();
    }
    bool tiled = c.tiled;
    if (ImGui::Checkbox("Tiled", &tiled)) d.ScenesTiledChanged(tiled);
    // Stored back only when the picker reports a change, so merely drawing it never alters the
    // colour.
    float colour[3] = {static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)};
    if (ImGui::ColorEdit3("Colour", colour, ImGuiColorEditFlags_NoInputs)) {
        c.red = colour[0], c.green = colour[1], c.blue = colour[2];
        d.ScenesColorChanged();
    }
    ImGui::EndDisabled();
    // Opacity has its own switch, so it can be available while the other sprite controls are not,
    // or the other way round.
    ImGui::BeginDisabled(!c.alphaEnabled);
    float alpha = static_cast<float>(c.alpha);
    ImGui::SetNextItemWidth(140);
    if (ImGui::SliderFloat("Opacity", &alpha, 0, 1)) {
        c.alpha = alpha;
        d.ScenesColorChanged();
    }
    ImGui::EndDisabled();
    ImGui::Separator();
    const char* const zooms[] = {"25%", "50%", "100%", "200%"};
    int zoom = std::clamp(c.zoomItem, 0, 3);
    ImGui::SetNextItemWidth(100);
    if (ImGui::Combo("Zoom", &zoom, zooms, 4)) d.ScenesZoomChanged(zoom);
    // This and the next two widgets write straight into the controls with no call to the document.
    // The grid size stays text, so it can be empty or half typed.
    ImGui::Checkbox("Contact boxes", &c.contactBoxes);
    ImGui::Checkbox("Snap to grid", &c.gridSnap);
    ImGui::SetNextItemWidth(80);
    ImGui::InputText("Grid size", &c.gridSize, ImGuiInputTextFlags_CharsDecimal);
}

void DocumentWindow::drawAutoBackgroundDialog() {
    // The document's flag decides whether the dialog is up, and ImGui's popup follows it. The
    // second test keeps an open popup from being opened again on every frame.
    if (document.autoBackgroundDialogOpen && !ImGui::IsPopupOpen("Auto background")) ImGui::OpenPopup("Auto background");
    if (!ImGui::BeginPopupModal("Auto background", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    AutoBackgroundFields& f = document.autoBackground;
    const char* const types[] = {"1", "2", "3", "4"};
    ImGui::SetNextItemWidth(100);
    int type = std::clamp(f.typeItem, 0, 3);
    if (ImGui::Combo("Sprite type", &type, types, 4)) f.typeItem = type;
    ImGui::SetNextItemWidth(100);
    ImGui::InputText("Rotation", &f.rotation, ImGuiInputTextFlags_CharsDecimal);
    float colour[3] = {static_cast<float>(f.red), static_cast<float>(f.green), static_cast<float>(f.blue)};
    if (ImGui::ColorEdit3("Colour", colour)) f.red = colour[0], f.green = colour[1], f.blue = colour[2];
    if (ImGui::Button("Cancel", ImVec2(90, 0))) document.autoBackgroundDialogOpen = false;
    ImGui::SameLine();
    if (ImGui::Button("OK", ImVec2(90, 0))) document.AutoBackgroundOK();
    // Both buttons end here: Cancel has cleared the flag, and after OK the dialog closes only if
    // AutoBackgroundOK() left the flag cleared.
    if (!document.autoBackgroundDialogOpen) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void DocumentWindow::drawLevelSettingsTab() {
    LevelSettings& s = document.settings;
    // Kept for the comparison at the end, because a text or number field changes s with each
    // keystroke while fieldEdited() waits until the field is left.
    const LevelSettings before = s;
    auto text = [this](const char* label, std::string& value, LevelControl control) {
        ImGui::InputText(label, &value, ImGuiInputTextFlags_CallbackCharFilter, levelTextCharacter);
        if (ImGui::IsItemDeactivatedAfterEdit()) document.fieldEdited(control);
    };
    // ImGui's text boxes do not wrap lines: the description is shown wrapped, and a click on it
    // opens the box to type in until the keyboard leaves it.
    auto description = [this](std::string& value) {
        const ImVec2 size(420, 90);
        if (!editingDescription_) {
            ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
            // A child window without a border ignores its padding unless the flag below asks for
            // it. With the frame's colour and padding the text looks like an ordinary field.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGui::GetStyle().FramePadding);
            ImGui::BeginChild("##description", size, false, ImGuiWindowFlags_AlwaysUseWindowPadding);
            // Passed through "%s", so that a percent sign in the description is not read as a
            // format.
            ImGui::TextWrapped("%s", value.c_str());
            const bool clicked = ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0);
            ImGui::EndChild();
            ImGui::PopStyleVar();
            ImGui::PopStyleColor();
            ImGui::SameLine();
            ImGui::TextUnformatted("Description");
            // The box to type in appears from the next frame on, as this one has already drawn the
            // wrapped text.
            if (clicked) editingDescription_ = focusDescription_ = true;
            return;
        }
        // Has to come before the box it applies to, and is asked for once; repeated on every frame
        // it would keep pulling the keyboard back.
        if (focusDescription_) ImGui::SetKeyboardFocusHere();
        focusDescription_ = false;
        ImGui::InputTextMultiline("Description", &value, size, ImGuiInputTextFlags_CallbackCharFilter,
                                  levelTextCharacter);
        if (ImGui::IsItemDeactivatedAfterEdit()) document.fieldEdited(LevelControl::Description);
        // Also true when nothing was edited, so a click into the box and out again brings back the
        // wrapped text.
        if (ImGui::IsItemDeactivated()) editingDescription_ = false;
    };
    auto number = [this](const char* label, int32_t& value, LevelControl control) {
        ImGui::SetNextItemWidth(120);
        // Read wider than the field holds, so that a number too large for it is capped at its
        // largest instead of wrapping round.
        int64_t v = value;
        // Typing 3000000000 stores 2147483647.
        if (ImGui::InputScalar(label, ImGuiDataType_S64, &v))
            value = static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                             std::numeric_limits<int32_t>::max()));
        if (ImGui::IsItemDeactivatedAfterEdit()) document.fieldEdited(control);
    };
    auto check = [this](const char* label, bool& value) {
        // A click completes the change, so it is reported at once, as with the lists below.
        if (ImGui::Checkbox(label, &value)) document.fieldEdited(LevelControl::CheckBox);
    };
    ImGui::SetNextItemWidth(420);
    text("Name", s.name, LevelControl::Name);
    ImGui::SetNextItemWidth(420);
    text("Creator", s.creator, LevelControl::Creator);
    description(s.description);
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
    // ImGui shows only what stands before the ## but builds the id from the whole label; without
    // the suffix this box would share its id with the number field "Missiles" above.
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
    // Whatever changes what Save writes marks the level at once, before the field is left.
    if (s != before) document.changedFlag = 1;
}
