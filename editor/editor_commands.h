#pragma once
// The editor's menu commands, by id, with their titles and Ctrl shortcuts.
#include <cstdint>
#include <optional>

enum class EditorCommand : int32_t {
    New, Open, Save, SaveAs, Close, Quit,  // File
    Undo,                                  // Edit
};

// The command a key typed with Ctrl (Shift as given) stands for; none for other keys.
std::optional<EditorCommand> shortcutCommand(int keyCode, bool shift);
