/*
 * Keeps one level's settings and sprite scene, and takes turns with other documents in a shared
 * engine. While the document is key its list lives in the engine; otherwise it waits in
 * SceneSpriteList, and ownSpriteList picks the right one. windowDidResignKey takes list and
 * offsets out and windowDidBecomeKey puts them back, so the old key document must resign before
 * the next becomes key. Saving stops a running scene, serialises it, checks the sprite limit and
 * only then writes. changedFlag is cleared by a successful load or save.
 */
#include "editor/level_document.h"

#include "engine/paper_edges.h"

#include <limits>

#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"

namespace {

// Adds in 64 bits and stops at the int32 ends: 2147483000 + 1000 gives 2147483647 instead of
// overflowing.
int32_t addClamped(int32_t value, int32_t delta) {
    const int64_t sum = int64_t{value} + delta;
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(sum);
}

// Rests on the order of the enum: every text field must be declared before CheckBox.
bool isTextField(LevelControl control) { return control < LevelControl::CheckBox; }

// A scene the game and the editor would refuse to open, said with how many sprites must go.
std::optional<std::string> tooManySprites(const std::vector<uint8_t>& scene) {
    DSStream stream(scene);
    int64_t count = 0;
    while (readSceneEntry(stream)) ++count;
    // Exactly the limit still passes; one sprite more makes `over` 1 and the message singular.
    if (count <= kSceneSpriteLimit) return std::nullopt;
    const int64_t over = count - kSceneSpriteLimit;
    return "The level holds " + std::to_string(count) + " sprites, and a level may hold at most " +
           std::to_string(kSceneSpriteLimit) + ": neither the game nor the editor would open it. Remove " +
           std::to_string(over) + (over == 1 ? " sprite" : " sprites") + ", then save again.";
}

}  // namespace

void prepareEditorEngine(ZTEngine& engine) {
    engine.setClearBackgroundFlag(false);
    engine.setAutomatedHandelingTimer(false);
    engine.setAutomatedRenderTimer(false);
    shapeShadowTypes(engine);
}

LevelDocument::LevelDocument(DocumentDialogs* documentDialogs) : dialogs(documentDialogs) {}

bool LevelDocument::readFromFile(const std::string& path, std::string* error) {
    if (!SpriteEngine) {
        if (error) *error = "no sprite engine to hold the scene";
        return false;
    }
    // Read in full before anything changes, so a file that fails leaves the settings and the scene
    // as they were.
    const std::optional<CustomLevel> level = readCustomLevelFile(path, error);
    if (!level) return false;

    if (level->formatVersion && *level->formatVersion > kLevelFormatVersion && dialogs)
        dialogs->showAlert("Version warning",
                          "Warning, this file was saved with a later version of Zarnok Editor. This version "
                          "might not be able read all of the information in the file.",
                          "OK");
    applyLevelSettings(*level, settings);
    fieldEdited(LevelControl::Name);  // the loaded name is the field's unchanged content

    // The scene is loaded into an emptied engine list, which is then handed back.
    ZTEngine& engine = *SpriteEngine;
    // Taken before the engine is emptied: for the key document the engine's list is its own, and
    // could not be found this way afterwards.
    const SpriteRef previousOwn = ownSpriteList();
    SpriteRef aside = engine.setSpriteList(nullptr);
    loadCustomLevelScene(engine, *level);
    SpriteRef loaded = engine.setSpriteList(std::move(aside));
    // For the key document `aside` was this same old list, so the engine holds it until the loaded
    // one replaces it just below.
    if (previousOwn) engine.killSpriteList(previousOwn);
    SceneSpriteList = loaded;
    if (activeFlag) engine.setSpriteList(std::move(loaded));
    // Comes last because fieldEdited above may have set the flag.
    changedFlag = 0;
    return true;
}

std::vector<uint8_t> LevelDocument::sceneData() {
    DSStream stream;
    if (SpriteEngine && activeFlag) {
        // The shift is made on the live sprites, so the opposite one has to follow as soon as the
        // stream is written.
        changeLayers(kCustomLevelLayerOffset);
        SpriteEngine->saveSpriteListToStream(stream);
        changeLayers(-kCustomLevelLayerOffset);
        return stream.mutableData();
    }
    // Not key: the engine holds another document's lists, so the own list is written as the
    // engine writes a visible list, tail to head, dying sprites left out.
    ZTEngineSprite* tail = SceneSpriteList.get();
    while (tail && tail->getNext()) tail = tail->getNext().get();
    for (ZTEngineSprite* s = tail; s; s = s->getPrevious()) {
        if (s->getKissOfDeathFlag()) continue;
        const int32_t layer = s->getLayer();
        // Only the written copy carries the offset; the remembered layer is put back straight
        // after.
        s->setLayer(addClamped(layer, kCustomLevelLayerOffset));
        s->writeToStream(stream);
        s->setLayer(layer);
    }
    stream.packNSString(kSceneEndMarker);
    return stream.mutableData();
}

// Builds the scene but writes no file, so a caller can learn of a refusal beforehand; writeToFile
// makes the same check again.
std::optional<std::string> LevelDocument::whyNotSaveable() {
    if (ScenesAnimatedFlag) ScenesRun();  // the scene as edited, not as it ran
    return tooManySprites(sceneData());
}

bool LevelDocument::writeToFile(const std::string& path, std::string* error) {
    if (ScenesAnimatedFlag) ScenesRun();
    const std::vector<uint8_t> scene = sceneData();
    // Checked before the file is touched, so a refused scene leaves an existing file at `path` as
    // it was.
    if (const std::optional<std::string> why = tooManySprites(scene)) {
        if (error) *error = *why;
        return false;
    }
    if (!writeLevelFile(path, settings, scene)) {
        if (error) *error = "\"" + path + "\" could not be written.";
        return false;
    }
    // Reached only after a successful write; a failed save leaves the document marked as edited.
    changedFlag = 0;
    return true;
}

// Works on whichever list the engine holds, so it is for the key document only.
void LevelDocument::changeLayers(int32_t delta) {
    if (!SpriteEngine) return;
    for (ZTEngineSprite* s = SpriteEngine->getSpriteList().get(); s; s = s->getNext().get())
        s->setLayer(addClamped(s->getLayer(), delta));
}

std::string LevelDocument::controlText(LevelControl control) const {
    switch (control) {
    case LevelControl::Name: return settings.name;
    case LevelControl::Creator: return settings.creator;
    case LevelControl::Description: return settings.description;
    case LevelControl::StartRotation: return std::to_string(settings.startRotation);
    case LevelControl::StartShield: return std::to_string(settings.shieldEnergy);
    case LevelControl::StartMissiles: return std::to_string(settings.missiles);
    case LevelControl::StartMissilesMax: return std::to_string(settings.missilesMax);
    case LevelControl::TimeLimit: return std::to_string(settings.timeLimit);
    case LevelControl::CheckBox:
    case LevelControl::PopUpMenu: break;
    }
    return std::string();
}

void LevelDocument::fieldEdited(LevelControl sender) {
    if (!isTextField(sender)) {
        changedFlag = 1;
        return;
    }
    // Focus moving to another field counts as an edit, as does a changed text; the first field
    // ever seen only starts the record.
    const std::string text = controlText(sender);
    // After a first call for Name with "A", the same again changes nothing, while Name with "B",
    // or any call for Creator, marks the document as edited.
    if (cachedLastField && (*cachedLastField != sender || text != cachedLastFieldContent)) changedFlag = 1;
    cachedLastField = sender;
    cachedLastFieldContent = text;
}

// SceneSpriteList is not kept up to date while the document is key, so the engine has to be asked
// then.
LevelDocument::SpriteRef LevelDocument::ownSpriteList() const {
    return activeFlag && SpriteEngine ? SpriteEngine->getSpriteList() : SceneSpriteList;
}

void LevelDocument::windowDidBecomeKey() {
    // The menu item is shared, so it is set anew to tell whether this document has something to
    // undo.
    if (UndoMenuItem) UndoMenuItem->enabled = StoredUndoSprite != nullptr;
    if (SpriteEngine && !isCurrentOpenGLView) SpriteEngine->setSpriteList(SceneSpriteList);
    activeFlag = 1;
    if (SpriteEngine) SpriteEngine->setOffsetX(offsetX, offsetY);
}

void LevelDocument::windowDidResignKey() {
    // The engine's handling would go on moving whichever list is in it next.
    if (ScenesAnimatedFlag) ScenesRun();
    if (SpriteEngine) {
        // The engine goes on holding the list too, until another one is put in.
        SceneSpriteList = SpriteEngine->getSpriteList();
        offsetX = SpriteEngine->getOffsetX();
        offsetY = SpriteEngine->getOffsetY();
    }
    activeFlag = 0;
    isCurrentOpenGLView = 0;
}

bool LevelDocument::windowControllerDidLoadNib(ZTEngine* engine, const std::optional<std::string>& file,
                                               std::string* error) {
    isCurrentOpenGLView = 0;
    SpriteEngine = engine;
    CurrentSprite = 1;
    SelectedSprite.reset();
    SceneSpriteList.reset();
    CurrentEditingMode = 1;
    // A new document has no file and counts as read. SpriteEngine had to be set above, as
    // readFromFile refuses to work without it.
    const bool read = !file || readFromFile(*file, error);
    SelectedSprite.reset();
    switchToScenes();
    changedFlag = 0;
    if (UndoMenuItem) UndoMenuItem->enabled = false;
    return read;
}

void LevelDocument::close(bool lastDocument, bool controllerHoldsEngine) {
    // Fetched before activeFlag and the references are cleared, since both decide where the list
    // is found.
    const SpriteRef own = ownSpriteList();
    if (SpriteEngine && own) {
        // The engine keeps showing another document's list; only this one's goes.
        if (activeFlag) SpriteEngine->setSpriteList(nullptr);
        SpriteEngine->killSpriteList(own);
    }
    SceneSpriteList.reset();
    SelectedSprite.reset();
    StoredUndoSprite.reset();
    StoredSelectedSprite.reset();
    ScenesOpenGLView = nullptr;
    // The engine is shut down only with the last document, and not while the controller still
    // holds it.
    if (lastDocument && SpriteEngine && !controllerHoldsEngine) {
        SpriteEngine->setSpriteList(nullptr);
        SpriteEngine->exit();
    }
    activeFlag = 0;
    isCurrentOpenGLView = 0;
}
