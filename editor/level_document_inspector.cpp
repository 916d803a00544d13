// The scene controls: entering the scene tab and the inspector following the selection.
#include "editor/level_document.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"

void LevelDocument::switchToScenes() {
    CurrentEditingMode = 1;
    SelectedSprite.reset();
    adjustScenesControls();
}

void LevelDocument::adjustScenesControls() {
    if (SelectedSprite && SelectedSprite->getMasterSprite()) CurrentSprite = SelectedSprite->getMasterSprite()->getNumber();
}

void LevelDocument::storeUndoState() {}

void LevelDocument::restoreUndoState() {}
