// The scene controls: entering the scene tab, the inspector following the selection and its
// actions, the editing modes and the placer, parent links by name, running the scene, and the
// one-step undo.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "editor/level_document.h"
#include "engine/ds_stream.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/real_to_int.h"

namespace {

int32_t integerValue(const std::string& text) {
    return truncToInt32(std::strtod(text.c_str(), nullptr));
}

bool isGone(const ZTEngineSprite* s) { return !s || s->getDeadFlag() || s->getKissOfDeathFlag(); }

// What the game makes of a level: the solid state of enemies, and the marker its ship starts on.
constexpr int32_t kSolidEnemyState = 3;
constexpr const char* kShipStartName = "Game Start";

}  // namespace

void LevelDocument::switchToScenes() {
    if (!ScenesAnimatedFlag) controls.runStopTitle = "Run";
    ScenesEditModeChanged(ModeButton::Edit);
    if (SpriteEngine && controls.scripts.size() <= 9) {
        controls.scripts.clear();
        for (int32_t n = 1; n <= SpriteEngine->getNumberOfScripts(); ++n)
            if (const auto script = SpriteEngine->getScriptNumber(n)) controls.scripts.emplace_back(n, script->getName());
    }
    adjustScenesControls();
}

void LevelDocument::adjustScenesControls() {
    SceneControls& c = controls;
    c.editButtonOn = CurrentEditingMode == 1;
    c.placeButtonOn = CurrentEditingMode == 3;
    ZTEngineSprite* s = SelectedSprite.get();
    c.spriteControlsEnabled = s != nullptr;
    if (s) {
        if (s->getMasterSprite()) CurrentSprite = s->getMasterSprite()->getNumber();
        c.name = s->getName();
        c.extra1 = std::to_string(s->getExtra1());
        c.extra2 = std::to_string(s->getExtra2());
        c.layerItem = s->getLayer() - 1;
        if (s->getSolidState() >= 5 && s->getSolidState() <= 98) s->setSolidState(0);
        c.solidItem = s->getSolidState() < kSolidText ? s->getSolidState() : 0;
        c.alphaEnabled = s->getLayer() != 1;
        c.alpha = s->getLayer() == 1 ? 1 : s->getColorAlpha();
        c.red = s->getColorRed(), c.green = s->getColorGreen(), c.blue = s->getColorBlue();
        c.tiled = s->getTiledFlag();
        c.scriptItem = 0;
        if (const auto& script = s->getScript())
            for (size_t i = 0; i < c.scripts.size(); ++i)
                if (c.scripts[i].first == script->getNumber()) c.scriptItem = static_cast<int32_t>(i);
    } else {
        c.alphaEnabled = false;
    }
    c.zoomItem = scenesZoom == 0.25 ? 0 : scenesZoom == 0.5 ? 1 : scenesZoom == 2 ? 3 : 2;
}

void LevelDocument::ScenesEditModeChanged(ModeButton sender) {
    if (sender == ModeButton::Place) {
        controls.modeButtonsEnabled = true;
        CurrentEditingMode = 3;
        if (CurrentSprite == 0) CurrentSprite = 1;
        const SpriteRef scene = SelectedSprite;
        SpriteRef placer;
        if (SpriteEngine)
            if (const auto type = SpriteEngine->getMasterSpriteNumber(CurrentSprite)) placer = type->newSpriteAtX(0, 0);
        if (placer) {
            placer->setExtra1(integerValue(controls.extra1));
            placer->setExtra2(integerValue(controls.extra2));
            placer->setColorR(controls.red, controls.green, controls.blue, controls.alpha);
            if (scene) {
                placer->setLayer(scene->getLayer());
                placer->setScript(scene->getScript(), 0);
                placer->setSolidState(scene->getSolidState());
                placer->setName(scene->getName());
                placer->setExtra1(scene->getExtra1());
                placer->setExtra2(scene->getExtra2());
                placer->setSizeX(scene->getSizeX(), scene->getSizeY());
                placer->setColorR(scene->getColorRed(), scene->getColorGreen(), scene->getColorBlue(), scene->getColorAlpha());
                placer->setRotation(scene->getRotation());
            }
        }
        SelectedSprite = placer;  // the scene sprite is only deselected
    } else if (sender == ModeButton::Edit) {
        controls.modeButtonsEnabled = true;
        SelectedSprite.reset();  // coming from place mode, the placer goes
        CurrentEditingMode = 1;
    } else {
        controls.modeButtonsEnabled = false;
        SelectedSprite.reset();
        CurrentEditingMode = 1;
    }
    adjustScenesControls();
}

void LevelDocument::ScenesZoomChanged(int32_t item) {
    const double zoom = item == 0 ? 0.25 : item == 1 ? 0.5 : item == 3 ? 2 : 1;
    if (SpriteEngine) {
        // The world point at the view's centre stays there.
        const double w = SpriteEngine->getSizeX(), h = SpriteEngine->getSizeY();
        SpriteEngine->setOffsetX(SpriteEngine->getOffsetX() - w / (2 * scenesZoom) + w / (2 * zoom),
                                 SpriteEngine->getOffsetY() - h / (2 * scenesZoom) + h / (2 * zoom));
    }
    scenesZoom = zoom;
    adjustScenesControls();
}

void LevelDocument::ScenesScriptChanged(int32_t item) {
    if (!SelectedSprite) return;
    storeUndoState();
    changedFlag = 1;
    if (item < 0 || item >= static_cast<int32_t>(controls.scripts.size()) || !SpriteEngine) return;
    const int32_t number = controls.scripts[static_cast<size_t>(item)].first;
    const auto script = SpriteEngine->getScriptNumber(number);
    if (!script) return;
    SelectedSprite->setScript(number == 1 ? nullptr : script, 0);
    controls.scriptItem = item;
}

void LevelDocument::ScenesTiledChanged(bool on) {
    if (!SelectedSprite) return;
    storeUndoState();
    changedFlag = 1;
    SelectedSprite->setTiledFlag(on);
    controls.tiled = on;
}

void LevelDocument::ScenesSpriteNameChanged(const std::string& name, bool storeUndo) {
    if (!SelectedSprite) return;
    if (storeUndo) storeUndoState();
    changedFlag = 1;
    SelectedSprite->setName(name);
    controls.name = name;
    updateParentChildLinks();
}

void LevelDocument::ScenesSpriteExtraChanged(int32_t which, const std::string& text, bool storeUndo) {
    if (!SelectedSprite) return;
    if (storeUndo) storeUndoState();
    changedFlag = 1;
    if (which == 1) {
        SelectedSprite->setExtra1(integerValue(text));
        controls.extra1 = text;
    } else {
        SelectedSprite->setExtra2(integerValue(text));
        controls.extra2 = text;
    }
}

void LevelDocument::ScenesColorChanged() {
    if (!SelectedSprite) return;
    storeUndoState();
    const auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    SelectedSprite->setColorR(single(controls.red), single(controls.green), single(controls.blue), controls.alpha);
}

void LevelDocument::SpriteSolidStateChanged(int32_t item) {
    if (!SelectedSprite) return;
    storeUndoState();
    changedFlag = 1;
    SelectedSprite->setSolidState(item);
    controls.solidItem = item;
}

void LevelDocument::SpriteLayerChanged(int32_t item) {
    if (!SelectedSprite) return;
    storeUndoState();
    changedFlag = 1;
    SelectedSprite->setLayer(item + 1);
    controls.layerItem = item;
    controls.alphaEnabled = item + 1 != 1;
    controls.alpha = item + 1 == 1 ? 1 : SelectedSprite->getColorAlpha();
}

void LevelDocument::updateParentChildLinks() {
    if (!SpriteEngine) return;
    ZTEngineSprite* tail = SpriteEngine->getLastSprite();
    for (ZTEngineSprite* s = tail; s; s = s->getPrevious()) {
        s->setHasChildrenFlag(false);
        s->setParent(nullptr);
    }
    for (ZTEngineSprite* s = tail; s; s = s->getPrevious()) {
        if (s->getSolidState() == kSolidText) continue;
        const std::string& name = s->getName();
        // Path rules: the last extension of the last component goes ("A.b.c" gives "A.b").
        const std::string base = std::filesystem::path(name).replace_extension().string();
        if (!base.empty() && base != name) s->setParent(SpriteEngine->getSpriteWithName(base));
    }
}

void LevelDocument::selectNothing() {
    if (CurrentEditingMode != 1) return;
    if (SelectedSprite && !StoredUndoSprite) storeUndoState();
    SelectedSprite.reset();
    adjustScenesControls();
}

void LevelDocument::tabView(int32_t tab) {
    CurrentTab = tab;
    if (tab == 0) {
        if (UndoMenuItem) UndoMenuItem->enabled = StoredUndoSprite != nullptr;
        switchToScenes();
    } else {
        if (UndoMenuItem) UndoMenuItem->enabled = false;
        if (platform) platform->setHandCursor(false);
    }
}

void LevelDocument::ScenesRun() {
    if (!SpriteEngine) return;
    ZTEngine& e = *SpriteEngine;
    if (!ScenesAnimatedFlag) {
        ScenesEditModeChanged(ModeButton::None);
        StoredUndoSprite.reset();
        StoredSelectedSprite.reset();
        if (UndoMenuItem) UndoMenuItem->enabled = false;
        // The snapshot stays with this document, in memory.
        DSStream snapshot;
        e.saveSpriteListToStream(snapshot);
        runSnapshot_ = snapshot.mutableData();
        ScenesAnimatedFlag = true;
        e.setAutomatedHandelingTimer(true);
        controls.runStopTitle = "Stop";
        // In play enemies turn to the ship, and only with it in their sights do their scripts
        // steer them clear of walls; here the ship would stand on its start marker. Without a
        // target they would fly straight on through the walls and out of view.
        ZTEngineSprite* start = e.getSpriteWithName(kShipStartName);
        for (ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) {
            s->setScript(s->getScript(), e.getZTTicks() + 1);
            if (const auto parent = s->getParent()) s->setParent(parent.get());
            if (start && s != start && s->getSolidState() == kSolidEnemyState && !s->getTarget()) s->setTarget(start);
        }
        return;
    }
    ScenesAnimatedFlag = false;
    controls.runStopTitle = "Run";
    e.setAutomatedHandelingTimer(false);
    e.killSpriteList(e.getSpriteList());
    e.killSpriteList(e.getHiddenSpriteList());
    DSStream snapshot(runSnapshot_);
    e.loadSpriteListFromStream(snapshot);
    runSnapshot_.clear();
    SceneSpriteList = e.getSpriteList();
    SelectedSprite.reset();
    ScenesEditModeChanged(ModeButton::Edit);
}

void LevelDocument::storeUndoState() {
    // The placer is in no list and never saved: changing it edits nothing of the level, and the
    // last edit of the scene stays the one to undo.
    if (CurrentEditingMode >= 3) return;
    if (UndoMenuItem) UndoMenuItem->enabled = false;
    StoredUndoSprite.reset();
    StoredSelectedSprite.reset();
    if (!SelectedSprite) return;
    if (UndoMenuItem) UndoMenuItem->enabled = true;
    StoredSelectedSprite = SelectedSprite;
    StoredUndoSprite = SelectedSprite->copy();
    changedFlag = 1;
}

void LevelDocument::restoreUndoState() {
    if (CurrentTab != 0 || !StoredUndoSprite || !SpriteEngine) return;
    // The sprite given back becomes the selection, which in place mode is the placer.
    if (CurrentEditingMode >= 3) ScenesEditModeChanged(ModeButton::Edit);
    const ZTEngineSprite& copy = *StoredUndoSprite;
    SpriteRef target = StoredSelectedSprite.lock();
    if (isGone(target.get())) {
        // Disposed of since: made anew at the head of the list.
        const int32_t type = copy.getMasterSprite() ? copy.getMasterSprite()->getNumber() : 1;
        target = SpriteEngine->newSprite(type, 0, 0);
        if (!target) target = SpriteEngine->newSprite(1, 0, 0);
        if (!target) return;
    }
    SelectedSprite = target;
    // The name is given back before the solid state: were the sprite a text sprite still, the
    // name would measure it anew and the size just restored would be lost. With a state other
    // than text it only takes the name, and the copy's state comes last.
    if (target->getSolidState() == kSolidText) target->setSolidState(0);
    target->restoreFrom(copy);
    // Links to sprites that are gone since are not written back.
    if (const auto parent = target->getParent(); isGone(parent.get())) target->setParent(nullptr);
    if (const auto aim = target->getTarget(); isGone(aim.get())) target->setTarget(nullptr);
    StoredUndoSprite.reset();
    StoredSelectedSprite.reset();
    adjustScenesControls();
    if (UndoMenuItem) UndoMenuItem->enabled = false;
}
