/*
 * Turns immediate-mode ImGui drawing into blocking questions. Each dialog passes runModal a body
 * that draws one frame and returns true once answered, while runModal owns the window, the event
 * loop and the ways of giving up. Answers travel through locals the body captures, so a dialog
 * that ends early returns whatever those locals were preset to, which is the cancelling answer.
 * The three panels share runPanel, which keeps its folder, listing and selection between frames
 * and leaves the checking of a typed name to savePanelTarget.
 */
#include "editor/imgui_dialogs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "editor/editor_commands.h"
#include "platform/events.h"
#include "platform/key_map.h"

namespace {

namespace fs = std::filesystem;

constexpr char kLevelExtension[] = ".ZarnokMap";

// One row of a panel. The name is bare, so it has to be joined to the folder shown to give a path.
struct Entry {
    std::string name;
    bool folder;
};

// A folder's entries, folders first, then by name; levels only unless `everything`. Entries that
// cannot be read are left out.
std::vector<Entry> listFolder(const fs::path& folder, bool everything) {
    std::vector<Entry> out;
    std::error_code ec;
    // An error in opening or stepping ends the loop and keeps the rows read so far; a folder that
    // cannot be opened gives an empty list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, so that an entry whose type cannot be read counts as a file and
        // does not end the whole listing.
        std::error_code typeError;
        const bool isFolder = it->is_directory(typeError);
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // The comparison is case-sensitive: "a.zarnokmap" is left out, while a folder passes
        // whatever its name.
        if (!isFolder && !everything && it->path().extension() != kLevelExtension) continue;
        out.push_back({name, isFolder});
        // Sorting comes after this cut, so a larger folder shows the first 5000 the system
        // returned, not the first 5000 by name.
        if (out.size() >= 5000) break;  // enough to choose from
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        // Names compare by character code, so "Zeta" comes before "alpha" among the folders, and
        // both come before a file "a".
        return a.folder != b.folder ? a.folder : a.name < b.name;
    });
    return out;
}

// Reads the key state of the whole ImGui frame, not of one widget, so Return counts wherever the
// keyboard focus is.
bool returnPressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

// The button that Return presses, drawn in the pressed colour so that it shows which one it is.
bool defaultButton(const char* label, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor();
    return clicked || returnPressed();
}

}  // namespace

// True means that the body answered. A window that did not open, a quit signal, a close or a frame
// that could not begin all give false, and the caller's preset answer stands.
bool ImGuiDialogs::runModal(const std::string& title, int width, int height, const std::function<bool()>& body) {
    platform::WindowSpec spec;
    spec.title = title;
    spec.width = width;
    spec.height = height;
    std::string error;
    std::unique_ptr<platform::EditorWindow> window = display_.openWindow(spec, error, owner ? owner() : nullptr);
    if (!window) return false;
    window->raise();
    // Drawn while something may have changed, then at rest until the next event.
    int framesWanted = platform::kFramesToSettle;
    bool shown = false;
    for (;;) {
        if (quitSignal_ && quitSignal_() != 0) return false;
        std::vector<platform::EditorEvent> others;
        bool closed = false;
        for (const platform::EditorEvent& e : display_.pumpEvents()) {
            if (e.windowId != window->id()) {
                // A Quit for the program ends the dialog and is postponed as well, so the program
                // still receives it afterwards.
                if (e.kind == platform::EditorEvent::Kind::Quit) closed = true;
                if (e.kind == platform::EditorEvent::Kind::Exposed && redraw) redraw(e.windowId);
                others.push_back(e);
                continue;
            }
            // Any event of this window renews the full count of frames, since ImGui may need more
            // than one to show its effect.
            framesWanted = platform::kFramesToSettle;
            if (e.kind == platform::EditorEvent::Kind::CloseRequested) closed = true;
            if (e.kind != platform::EditorEvent::Kind::KeyDown) continue;
            if (e.keyCode == platform::vk::Escape) closed = true;
            const bool command = (e.modifiers & (platform::modifier::Control | platform::modifier::Command)) != 0;
            // The key press went to the dialog's window and is not passed on, so a Quit event with
            // window id 0 is postponed in its place.
            if (command && shortcutCommand(e.keyCode, false) == EditorCommand::Quit) {
                closed = true;
                others.push_back({platform::EditorEvent::Kind::Quit, 0});
            }
        }
        // Handed back after the whole batch is read and before the returns below, so that closing
        // the dialog does not lose events that arrived with the closing one.
        display_.postpone(std::move(others));
        if (closed) return false;
        if (framesWanted > 0) {
            if (!window->beginFrame()) return false;
            const ImGuiViewport* vp = ImGui::GetMainViewport();
            ImGui::SetNextWindowPos(vp->WorkPos);
            ImGui::SetNextWindowSize(vp->WorkSize);
            ImGui::Begin("##modal", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
            // The answer is held until End and endFrame have run; returning at once would leave
            // ImGui's Begin without its End and the frame unfinished.
            const bool done = body();
            ImGui::End();
            window->endFrame();
            --framesWanted;
            if (done) return true;
            // A dialog answered in its very first frame has already returned here, so onShown is
            // not called for it.
            if (!shown && onShown) onShown(*window);
            shown = true;
        }
        display_.waitForEvent(framesWanted > 0 ? 16'000'000 : 100'000'000);
    }
}

void ImGuiDialogs::showAlert(const std::string& title, const std::string& text, const std::string& button) {
    runModal(title, 480, 170, [&] {
        ImGui::TextUnformatted(title.c_str());
        ImGui::Separator();
        // Passed through "%s" so that a percent sign in the text, as in a file named "100%d", is
        // not read as a format.
        ImGui::TextWrapped("%s", text.c_str());
        ImGui::Spacing();
        return ImGui::Button(button.c_str(), ImVec2(90, 0)) || returnPressed();
    });
}

SaveChoice ImGuiDialogs::askToSaveChanges(const std::string& documentName) {
    // Stands when the dialog ends without a button: Escape, the close box, a quit, or a window
    // that could not be opened.
    SaveChoice choice = SaveChoice::Cancel;
    runModal("Save changes?", 480, 170, [&] {
        ImGui::TextWrapped("Do you want to save the changes you made in \"%s\"?", documentName.c_str());
        ImGui::TextWrapped("Your changes will be lost if you don't save them.");
        ImGui::Spacing();
        // The comma stores the choice and then yields true, which ends the dialog; the buttons
        // after it are not drawn in that frame.
        if (ImGui::Button("Don't Save", ImVec2(100, 0))) return choice = SaveChoice::DontSave, true;
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(90, 0))) return choice = SaveChoice::Cancel, true;
        ImGui::SameLine();
        if (defaultButton("Save", ImVec2(90, 0))) return choice = SaveChoice::Save, true;
        return false;
    });
    return choice;
}

// `replace` turns true in one place, the click on Replace; every other way out leaves the file
// alone.
bool ImGuiDialogs::askToReplace(const std::string& fileName) {
    bool replace = false;
    runModal("Replace?", 480, 170, [&] {
        ImGui::TextWrapped("\"%s\" already exists. Do you want to replace it?", fileName.c_str());
        ImGui::TextWrapped("Replacing it will overwrite its current contents.");
        ImGui::Spacing();
        if (defaultButton("Cancel", ImVec2(90, 0))) return true;  // replacing is never the default
        ImGui::SameLine();
        if (ImGui::Button("Replace", ImVec2(90, 0))) return replace = true, true;
        return false;
    });
    return replace;
}

// returnPressed is not consulted here, so Return is not taken as OK as it is in the alert.
bool ImGuiDialogs::confirm(const std::string& title, const std::string& text) {
    bool ok = false;
    runModal(title, 480, 170, [&] {
        ImGui::TextUnformatted(title.c_str());
        ImGui::Separator();
        ImGui::TextWrapped("%s", text.c_str());
        ImGui::Spacing();
        if (ImGui::Button("OK", ImVec2(90, 0))) return ok = true, true;
        ImGui::SameLine();
        return ImGui::Button("Cancel", ImVec2(90, 0));
    });
    return ok;
}

std::optional<std::string> ImGuiDialogs::runOpenPanel(const std::string& folder) {
    return runPanel(PanelKind::AnyItem, folder, "");
}

std::optional<std::string> ImGuiDialogs::runOpenLevelPanel(const std::string& folder) {
    return runPanel(PanelKind::OpenLevel, folder, "");
}

std::optional<std::string> ImGuiDialogs::runSavePanel(const std::string& folder, const std::string& name) {
    return runPanel(PanelKind::SaveLevel, folder, name);
}

std::optional<std::string> savePanelTarget(const std::string& folder, const std::string& typed, std::string& error) {
    const fs::path named(typed);
    // With folder "/levels", "sub/a.ZarnokMap" splits into "sub" and "a.ZarnokMap" and saves in
    // "/levels/sub"; "sub/" has no last part and is refused. No extension is added.
    const std::string bare = named.filename().string();
    if (bare.empty() || bare == "." || bare == "..") {
        error = "Type a name for the level's file.";
        return std::nullopt;
    }
    // Joining an absolute path replaces the left side, so a typed "/tmp/a" looks in "/tmp"
    // whatever folder is shown.
    const fs::path where = named.has_parent_path() ? fs::path(folder) / named.parent_path() : fs::path(folder);
    std::error_code ec;
    if (!fs::is_directory(where, ec)) {
        error = "There is no folder \"" + where.lexically_normal().string() + "\".";
        return std::nullopt;
    }
    error.clear();
    // The folder as it was found, links and ".." followed, so that the file goes where it was checked.
    return (fs::weakly_canonical(where, ec) / bare).string();
}

std::optional<std::string> ImGuiDialogs::runPanel(PanelKind kind, const std::string& start, const std::string& name) {
    std::error_code ec;
    // A start folder that does not exist falls back to the program's current folder, so the panel
    // still has something to list.
    fs::path folder = fs::is_directory(start, ec) ? fs::path(start) : fs::current_path(ec);
    std::string fileName = name;
    std::string selected, nameError;
    std::vector<Entry> entries = listFolder(folder, kind == PanelKind::AnyItem);
    shownFolder_ = folder.string();
    std::optional<std::string> answer;
    const char* title = kind == PanelKind::SaveLevel ? "Save level" : kind == PanelKind::OpenLevel ? "Open level" : "Locate";
    bool firstFrame = true;
    // Moves the panel to another folder. The selection is dropped because its name belongs to the
    // old listing, but a typed file name is kept, so the user can name a level first and then look
    // for its folder.
    const auto show = [&](const fs::path& where) {
        folder = where;
        entries = listFolder(folder, kind == PanelKind::AnyItem);
        shownFolder_ = folder.string();
        selected.clear();
    };
    runModal(title, 640, 440, [&] {
        ImGui::TextUnformatted(folder.string().c_str());
        if (ImGui::Button("Up") && folder.has_parent_path()) show(folder.parent_path());
        // Below the entries: the name field and its error line when saving, and the buttons.
        ImGui::BeginChild("##entries", ImVec2(0, kind == PanelKind::SaveLevel ? -84.0f : -64.0f), true);
        // Only noted inside the loop and followed after it, because show() replaces the `entries`
        // the loop is walking.
        fs::path enter;
        for (const Entry& e : entries) {
            const std::string label = e.folder ? e.name + "/" : e.name;
            if (ImGui::Selectable(label.c_str(), selected == e.name, ImGuiSelectableFlags_AllowDoubleClick)) {
                selected = e.name;
                if (!e.folder && kind == PanelKind::SaveLevel) fileName = e.name;
                if (e.folder && ImGui::IsMouseDoubleClicked(0)) enter = folder / e.name;
                // Double-clicking a file answers at once only when opening a level; in the other
                // panels it just selects.
                if (!e.folder && kind == PanelKind::OpenLevel && ImGui::IsMouseDoubleClicked(0))
                    answer = (folder / e.name).string();
            }
        }
        ImGui::EndChild();
        if (answer) return true;
        if (!enter.empty()) show(enter);
        // Return answers as the panel's own button does, in the name field too, which has the
        // keyboard from the start.
        bool confirmed = returnPressed();
        if (kind == PanelKind::SaveLevel) {
            ImGui::SetNextItemWidth(400);
            // Asked for once; doing it every frame would keep pulling the keyboard back to the
            // field.
            if (firstFrame) ImGui::SetKeyboardFocusHere();
            // InputText stands before the ||, so the field is still drawn in a frame where Return
            // was already seen.
            confirmed = ImGui::InputText("Name", &fileName, ImGuiInputTextFlags_EnterReturnsTrue) || confirmed;
            if (!nameError.empty()) {
                ImGui::TextColored(ImVec4(0.8f, 0.1f, 0.1f, 1), "%s", nameError.c_str());
            }
        }
        firstFrame = false;
        // Ends the panel with `answer` empty, which callers read as cancelled.
        if (ImGui::Button("Cancel", ImVec2(90, 0))) return true;
        ImGui::SameLine();
        const char* okTitle = kind == PanelKind::SaveLevel ? "Save" : kind == PanelKind::OpenLevel ? "Open" : "Choose";
        if (ImGui::Button(okTitle, ImVec2(90, 0)) || confirmed) {
            if (kind == PanelKind::SaveLevel) {
                // A refused name leaves `answer` empty and the panel open, with the reason drawn
                // below the field from the next frame on.
                answer = savePanelTarget(folder.string(), fileName, nameError);
                return answer.has_value();
            } else if (!selected.empty()) {
                // A folder picked to open a level is opened to show what it holds.
                const auto picked = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == selected; });
                if (kind == PanelKind::OpenLevel && picked != entries.end() && picked->folder) {
                    show(folder / selected);
                    return false;
                }
                answer = (folder / selected).string();
            } else if (kind == PanelKind::AnyItem) {
                // With nothing selected the folder shown is itself the choice, so a user already
                // inside the wanted folder can just press Choose.
                answer = folder.string();
            } else {
                return false;
            }
            return true;
        }
        return false;
    });
    return answer;
}
