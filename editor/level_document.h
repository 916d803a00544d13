#pragma once
// One open custom level: its settings, its own sprite list, its editing state, and the reading
// and writing of its "ZarnokMap" file; its frame drawing, mouse editing, inspector, menus, keys
// and undo live in the level_document_*.cpp files beside it. Documents share one engine, which shows one sprite list
// at a time: a document's list is in the engine while its window is key, in SceneSpriteList
// otherwise. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/level_file.h"
#include "engine/zt_engine.h"
#include "platform/key_map.h"

class EngineView;
class ZTEngineMasterSprite;
class ZTEngineSprite;

// What a closing document with unsaved changes is to do.
enum class SaveChoice { Save, DontSave, Cancel };

// The modal dialogs a document runs. Those beyond the first two answer "nothing" or Cancel
// unless a program's dialogs say otherwise.
class DocumentDialogs {
public:
    virtual ~DocumentDialogs() = default;
    // An alert with one button.
    virtual void showAlert(const std::string& title, const std::string& text, const std::string& button) = 0;
    // An open panel starting in `folder`, any kind of item: the first item chosen, or nothing.
    virtual std::optional<std::string> runOpenPanel(const std::string& folder) = 0;
    // An open panel for level files (".ZarnokMap") starting in `folder`.
    virtual std::optional<std::string> runOpenLevelPanel(const std::string& folder) { (void)folder; return std::nullopt; }
    // A save panel for a level file starting in `folder` with the name `name` proposed.
    virtual std::optional<std::string> runSavePanel(const std::string& folder, const std::string& name) {
        (void)folder, (void)name;
        return std::nullopt;
    }
    // Save, Don't Save or Cancel for a document with unsaved changes.
    virtual SaveChoice askToSaveChanges(const std::string& documentName) {
        (void)documentName;
        return SaveChoice::Cancel;
    }
    // An alert with the buttons OK and Cancel: true for OK.
    virtual bool confirm(const std::string& title, const std::string& text) {
        (void)title, (void)text;
        return false;
    }
    // Replace or Cancel, before a save over the existing file `fileName`: true for Replace.
    virtual bool askToReplace(const std::string& fileName) {
        (void)fileName;
        return false;
    }
};

// A menu item as the documents see it.
struct MenuItemState {
    bool enabled = true;
    bool checked = false;
    std::string title;
};

// What a document asks of the platform while it draws.
class DocumentPlatform {
public:
    virtual ~DocumentPlatform() = default;
    virtual platform::KeyMap keyMap() = 0;             // the keyboard now
    virtual void setHandCursor(bool hand) = 0;          // the hand, or the standard arrow
    virtual std::pair<double, double> mouseInView() = 0;  // view pixels, origin top left, y down
};

// A grid size as typed: below 1, or not a number, counts as 1.
double gridSizeValue(const std::string& text);

// The scene controls beside the view that drawing and editing read.
struct SceneControls {
    std::string gridSize = "32";  // ScenesGridSize
    bool gridSnap = false;        // ScenesGridSnap
    bool contactBoxes = false;    // ScenesContactBoxesSwitch
    double red = 1, green = 1, blue = 1;  // ScenesColor
    double alpha = 1;             // ScenesAlpha
    std::string extra1 = "0";     // ScenesSpriteExtra1
    std::string extra2 = "0";     // ScenesSpriteExtra2
    // The inspector, as adjustScenesControls sets it.
    std::string name;             // ScenesSpriteName
    int32_t layerItem = 0;        // ScenesLayerMenu: layer - 1
    int32_t solidItem = 0;        // ScenesSolidMenu: solid states 0 to 4
    int32_t scriptItem = 0;       // ScenesScriptMenu
    int32_t zoomItem = 2;         // ScenesZoomMenu: 0.25, 0.5, 1, 2
    bool tiled = false;           // ScenesTiledSwitch
    bool spriteControlsEnabled = false;  // name, extras, layer, solid state, tiled, script, colour
    bool alphaEnabled = false;    // the opacity slider (off on layer 1)
    bool editButtonOn = true, placeButtonOn = false, modeButtonsEnabled = true;
    std::string runStopTitle = "Run";  // ScenesRunStop
    // The script menu: each item carries its script's number and name.
    std::vector<std::pair<int32_t, std::string>> scripts;
};

// The mouse buttons as the view tells them apart.
enum class ViewButton { Left, Right, Other };

// The commands of the Display and Scene menus, with the item's index where a submenu holds it.
enum class DocumentMenu {
    ClearAllVisibleSprites,  // "Clear all visible sprites..."
    ShowScreenRectangle,     // "Show screen rectangle"
    AutoBackground,          // "Auto background..."
    ShowLayers,              // "Show layers": 0-9 a layer, 10 all, 11 none
    LockLayers,              // "Lock layers": 0-9 a layer, 10 all, 11 none
    Background,              // "Background": 0-3
};

// The automatic-background dialog's fields.
struct AutoBackgroundFields {
    int32_t typeItem = 0;  // AutoBackgroundTypeMenu: type item + 1
    std::string rotation = "0";
    double red = 1, green = 1, blue = 1;
};

// The palette's scroll range: 0 shows types 1 to 99 in its first page, each step down a row.
inline constexpr int32_t kPaletteLowestScroll = -19;

// The type number of the palette cell at view point P (unzoomed), scrolled to `scroll`; 0 when
// P is in no cell.
int32_t paletteTypeNumberAt(int32_t scroll, float px, float py);

// The type the palette offers in the cell of type number `n`: one with a picture (cut from an
// atlas that holds a texture, more than a single texel), none for numbers without one, whose
// sprites would draw nothing.
std::shared_ptr<ZTEngineMasterSprite> paletteTypeNumber(const ZTEngine& engine, int32_t n);

// A tile of the automatic background: layer 1, a type below 5, solid state 0 and Extra2 -999.
bool isAutoBackgroundTile(const ZTEngineSprite& sprite);

// Areas of more tiles than this are refused.
inline constexpr int64_t kMaxAutoBackgroundTiles = 10000;

// The senders of the mode change: the two buttons, or none (a run starting).
enum class ModeButton { Edit, Place, None };

// The zoom of each item of the zoom menu.
inline constexpr double kZoomItems[] = {0.25, 0.5, 1, 2};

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
    // through a temporary file; false, with the document still marked changed and why in
    // `error`, when it failed or the scene holds more sprites than a level may (nothing is
    // written then).
    bool readFromFile(const std::string& path, std::string* error = nullptr);
    bool writeToFile(const std::string& path, std::string* error = nullptr);
    // The scene stream the file would hold.
    std::vector<uint8_t> sceneData();
    // Why the level cannot be saved as it is (more sprites than the game and the editor open),
    // or nothing.
    std::optional<std::string> whyNotSaveable();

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
    // Kills and disposes of the document's sprites. The last document to close ends the engine
    // when the controller has let go of it (`lastDocument`, `controllerHoldsEngine`).
    void close(bool lastDocument = false, bool controllerHoldsEngine = true);

    // Window set-up once the engine exists: the file read (if any), the scene tab entered, the
    // document unchanged, the Undo item disabled.
    // False (why in `error`) when the file was not readable: the document then keeps its
    // defaults and an empty scene.
    bool windowControllerDidLoadNib(ZTEngine* engine, const std::optional<std::string>& file,
                                    std::string* error = nullptr);
    void setUndoMenuItem(MenuItemState* item) { UndoMenuItem = item; }

    // Drawing (level_document_view.cpp). The per-tick entry draws only while the document is
    // active, binding the engine to its view on the first frame after becoming key.
    void renderZTEngine();
    void renderZTEngineScenes();
    // `underBottomLayer`: the engine draws the bottom layer over it without blending.
    void drawBackgroundTiles(bool underBottomLayer);
    void drawScenesSpriteHandles();
    void drawScenesSpritePlacer();
    void renderScenesSpritePalette();
    void drawQuadX1(double x1, double y1, double x2, double y2);
    void drawPullQuadX1(double x1, double y1, double x2, double y2);
    void glViewResized(EngineView& view);
    // The mouse in the view (level_document_mouse.cpp): presses, drags and releases record the
    // mouse in view pixels; each frame's handling applies it to the scene.
    void openGLViewMouseDown(ViewButton button, double x, double y);
    void openGLViewMouseDragged(double x, double y);
    void openGLViewMouseUp(uint32_t modifiers);
    void handleScenesMouse();
    // Menu commands and keys of the scene (level_document_menu.cpp).
    void doMenuItem(DocumentMenu menu, int32_t index = 0);
    void keyDown(int keyCode);
    // The automatic background of type `type` turned by `rotation` degrees; false (with an
    // alert, nothing changed) when the area would take too many tiles.
    bool generateBackgroundType(int32_t type, double rotation);
    void AutoBackgroundOK();
    AutoBackgroundFields autoBackground;
    bool autoBackgroundDialogOpen = false;  // the dialog is shown (modal)
    // Check marks of the Display menu for this document: background item, screen rectangle.
    int32_t checkedBackgroundItem() const { return backgroundMode - 1; }
    // Entering the scene tab, the inspector and the one-step undo (level_document_inspector.cpp).
    void switchToScenes();
    void adjustScenesControls();
    void storeUndoState();
    void restoreUndoState();
    // The inspector's actions on the selected sprite, each storing the undo state first.
    void ScenesEditModeChanged(ModeButton sender);
    void ScenesZoomChanged(int32_t item);
    void ScenesScriptChanged(int32_t item);
    void ScenesTiledChanged(bool on);
    // The text fields store no undo state when `storeUndo` is false (typing on in the same field).
    void ScenesSpriteNameChanged(const std::string& name, bool storeUndo = true);
    void ScenesSpriteExtraChanged(int32_t which, const std::string& text, bool storeUndo = true);  // 1 or 2
    void ScenesColorChanged();  // from controls' colour and opacity
    void SpriteSolidStateChanged(int32_t item);
    void SpriteLayerChanged(int32_t item);
    void ScenesRun();           // runs or stops the scene
    void updateParentChildLinks();
    void selectNothing();
    void tabView(int32_t tab);  // a tab was selected

    LevelSettings settings;  // the level-setting controls
    SceneControls controls;  // the scene controls
    DocumentDialogs* dialogs = nullptr;  // alerts; none: shown nowhere
    DocumentPlatform* platform = nullptr;  // keyboard, cursor and mouse; none: nothing held
    EngineView* ScenesOpenGLView = nullptr;  // the editing view
    MenuItemState* UndoMenuItem = nullptr;   // the main menu's Undo item

    // Scene and engine.
    ZTEngine* SpriteEngine = nullptr;
    SpriteRef SelectedSprite;         // in place mode the placer, in no list
    SpriteRef StoredUndoSprite;       // one-step undo copy
    std::weak_ptr<ZTEngineSprite> StoredSelectedSprite;  // the sprite the copy was taken from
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
    bool copyByChord = false;  // the press held Ctrl+Shift for a copy: its Shift locks no axis
    bool ScenesAnimatedFlag = false;  // the scene is running
    int8_t changedFlag = 0;           // unsaved changes
    int8_t activeFlag = 0;            // window key, list in the engine
    std::optional<LevelControl> cachedLastField;  // the text field seen last
    std::string cachedLastFieldContent;
    int8_t isCurrentOpenGLView = 0;   // the engine draws into this document's view
    int8_t colorPickerActive = 0;

private:
    std::string controlText(LevelControl control) const;
    std::vector<uint8_t> runSnapshot_;  // the scene as it was when the run started
    void drawPreviewBox();
    void recordResizeStart();
    void handleEditMode(float px, float py, float wx, float wy, float dx, float dy);
    void handlePalette(float px, float py, bool overPlace);
    void handlePlaceMode(float px, float py, float dx, float dy);
    void drawStatusTexts();
    void drawSpriteOutline(ZTEngineSprite& sprite);
    bool commandKeyHeld() const;
    // The sprite a press at the world point selects; see level_document_mouse.cpp.
    ZTEngineSprite* spriteToSelectAt(float x, float y) const;
    // The keys of a press: Command or Ctrl scrolls; Option, or Ctrl+Shift, drags a copy.
    static bool copyChordHeld(const platform::KeyMap& keys);
    static bool scrollKeysHeld(const platform::KeyMap& keys);
};
