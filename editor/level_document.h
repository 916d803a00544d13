#pragma once
// One open custom level: its settings, its own sprite list, its editing state, and the reading
// and writing of its "ZarnokMap" file. Documents share one engine, which shows one sprite list
// at a time: a document's list is in the engine while its window is key, in SceneSpriteList
// otherwise. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/level_file.h"
#include "engine/zt_engine.h"

class ZTEngineSprite;

// The modal dialogs a document runs.
class DocumentDialogs {
public:
    virtual ~DocumentDialogs() = default;
    // An alert with one button.
    virtual void showAlert(const std::string& title, const std::string& text, const std::string& button) = 0;
    // An open panel starting in `folder`, any kind of item: the first item chosen, or nothing.
    virtual std::optional<std::string> runOpenPanel(const std::string& folder) = 0;
};

// The level-setting controls, for change tracking. The first eight are text fields.
enum class LevelControl {
    Name, Creator, Description, StartRotation, StartShield, StartMissiles, StartMissilesMax, TimeLimit,
    CheckBox, PopUpMenu,
};

// Readies a newly made shared engine for editing: no background clearing and none of the
// engine's own timers (the editor draws and runs scenes itself), and the two paper-edge sprite
// types sized as the game sizes them. The first document's window set-up calls it once.
void prepareEditorEngine(ZTEngine& engine);

class LevelDocument {
public:
    using SpriteRef = ZTEngine::SpriteRef;

    // A new document: no engine, scene tab, background 1, zoom 1, no screen rectangle.
    explicit LevelDocument(DocumentDialogs* dialogs = nullptr);
    ~LevelDocument() = default;
    LevelDocument(const LevelDocument&) = delete;
    LevelDocument& operator=(const LevelDocument&) = delete;

    // Only "ZarnokMap" documents are the editor's own.
    static bool isNativeType(const std::string& type) { return type == "ZarnokMap"; }

    // The shared engine (not owned); the window set-up hands it over.
    void setSpriteEngine(ZTEngine* engine) { SpriteEngine = engine; }
    ZTEngine* getSpriteEngine() const { return SpriteEngine; }

    // The file. Reading fills the settings and puts a new scene list (layers lowered by 13) in
    // place of the old one, the document then unchanged; false, with nothing changed, when
    // there is no engine or the file is not a readable level. A later format shows a warning.
    // Writing stores every key and the document's own scene (layers raised by 13 on disk only)
    // through a temporary file; false, with the document still marked changed, when it failed.
    bool readFromFile(const std::string& path, std::string* error = nullptr);
    bool writeToFile(const std::string& path);
    // The scene stream the file would hold.
    std::vector<uint8_t> sceneData();

    // Adds `delta` to the layer of every sprite of the engine's visible list.
    void changeLayers(int32_t delta);

    // Change tracking of the level-setting controls, called after a control changed; a text
    // field's text is taken from `settings`.
    void fieldEdited(LevelControl sender);
    bool isDocumentEdited() const { return changedFlag != 0; }

    // Engine sharing: the document's list enters the engine when its window becomes key and
    // leaves when it resigns.
    void windowDidBecomeKey();
    void windowDidResignKey();
    // The document's own list head, wherever it is now.
    SpriteRef ownSpriteList() const;
    // Kills and disposes of the document's sprites.
    void close();

    LevelSettings settings;  // the level-setting controls
    DocumentDialogs* dialogs = nullptr;  // alerts; none: shown nowhere

    // Scene and engine.
    ZTEngine* SpriteEngine = nullptr;
    SpriteRef SelectedSprite;         // in place mode the placer, in no list
    SpriteRef StoredUndoSprite;       // one-step undo copy
    ZTEngineSprite* StoredSelectedSprite = nullptr;  // the sprite the copy was taken from
    SpriteRef SceneSpriteList;        // the document's visible list while it is not in the engine

    // Editing state.
    int32_t CurrentTab = 0;           // 0 is the scene tab
    int32_t CurrentEditingMode = 1;   // 1 edit, 2 palette over edit, 3 place, 4 palette over place
    int32_t CurrentSprite = 1;        // current sprite-type number
    int32_t backgroundMode = 1;       // 1 to 4
    int32_t showRectFlag = 0;
    double offsetX = 0, offsetY = 0;  // the camera offset while the document is not key
    double scenesZoom = 1.0;          // 0.25, 0.5, 1 or 2
    double MouseX = 0, MouseY = 0, MouseDownX = 0, MouseDownY = 0;  // view pixels
    double SavedX = 0, SavedY = 0, SavedX2 = 0, SavedY2 = 0, SavedXSize = 0, SavedYSize = 0;
    double oldMouseX = 0, oldMouseY = 0;
    int32_t MouseDragMode = 0;        // 0 none, 1 move, 2 resize, 3 rotate, 99 scroll
    int8_t snapFlag = 0;
    double gridSize = 0;
    int32_t PaletteScrollPos = 0;
    int32_t MouseDownFlag = 0;        // 0 up, 1 pressed and not handled, 2 handled or dragging
    bool shiftKeyDown = false, optionKeyDown = false, commandKeyDown = false;
    bool ScenesAnimatedFlag = false;  // the scene is running
    int8_t changedFlag = 0;           // unsaved changes
    int8_t activeFlag = 0;            // window key, list in the engine
    std::optional<LevelControl> cachedLastField;  // the text field seen last
    std::string cachedLastFieldContent;
    int8_t isCurrentOpenGLView = 0;   // the engine draws into this document's view
    int8_t colorPickerActive = 0;

private:
    std::string controlText(LevelControl control) const;
};
