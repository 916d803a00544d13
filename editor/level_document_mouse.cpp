// Scene editing with the mouse: presses, drags and releases are recorded as they come; once a
// frame, while a button is down, handleScenesMouse applies them to the scene by editing mode.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "editor/level_document.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "engine/zt_engine_sprite_map.h"
#include "lib/core/real_to_int.h"
#include "platform/events.h"

namespace {

constexpr float kDegrees = static_cast<float>(std::numbers::pi / 180.0);

// The platform's rectangle rule applied to y-down numbers.
bool inRect(float px, float py, float x, float y, float w, float h) {
    return x <= px && px < x + w && y < py && py <= y + h;
}

// (x, y) turned by `degrees` the way sprites turn (clockwise on screen), in single precision.
void turn(float degrees, float x, float y, float& outX, float& outY) {
    const float c = std::cos(degrees * kDegrees), s = std::sin(degrees * kDegrees);
    outX = c * x - s * y;
    outY = s * x + c * y;
}

// The current type's row near the middle, within the scroll range, so that the first rows shown
// are never the empty ones before type 1.
int32_t paletteRowFor(int32_t currentSprite) {
    return std::clamp(truncToInt32(4 - (currentSprite + 1) / 11), kPaletteLowestScroll, 0);
}

// The type offered in a palette cell at P, if any.
std::shared_ptr<ZTEngineMasterSprite> paletteTypeAt(const ZTEngine& e, int32_t scroll, float px, float py) {
    return paletteTypeNumber(e, paletteTypeNumberAt(scroll, px, py));
}

ZTEngine::SpriteRef refOf(ZTEngineSprite* s) { return s ? s->shared_from_this() : nullptr; }

// A layer that is drawn and picked: a new sprite on another would never show nor be reached. A
// type's default below the drawn layers (bookkeeping and scenery the game lays itself) gives
// the lowest layer drawn over the backgrounds.
int32_t drawnLayer(int32_t layer) {
    constexpr int32_t kGroundLayer = 2, kTopLayer = 10;
    return layer < 1 ? kGroundLayer : std::min(layer, kTopLayer);
}

}  // namespace

// Window managers take Alt-drags for moving windows, and none takes Ctrl+Shift: that chord
// drags a copy too, and Ctrl then does not scroll.
bool LevelDocument::copyChordHeld(const platform::KeyMap& keys) {
    return platform::isKeyDown(keys, platform::vk::Control) && platform::isKeyDown(keys, platform::vk::Shift);
}

bool LevelDocument::scrollKeysHeld(const platform::KeyMap& keys) {
    return platform::isKeyDown(keys, platform::vk::Command) ||
           (platform::isKeyDown(keys, platform::vk::Control) && !copyChordHeld(keys));
}

int32_t paletteTypeNumberAt(int32_t scroll, float px, float py) {
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 0; c < 11; ++c)
            if (inRect(px, py, 130.0f + 50 * c, 60.0f + 50 * r, 45, 45)) return -11 * scroll + 11 * r + c + 1;
    return 0;
}

std::shared_ptr<ZTEngineMasterSprite> paletteTypeNumber(const ZTEngine& e, int32_t n) {
    std::shared_ptr<ZTEngineMasterSprite> type = n > 0 ? e.getMasterSpriteNumber(n) : nullptr;
    if (!type || !type->getSpriteMap() || !type->getSpriteMap()->hasTexture()) return nullptr;
    if (type->getSizeX() <= 1 && type->getSizeY() <= 1) return nullptr;
    return type;
}

// The topmost sprite of a shown, unlocked layer at the point, passing over the automatic
// background: a press where only its paper lies selects nothing, unless layer 1 is the only
// layer that can be picked (the others locked or hidden), so that the paper is edited on
// purpose. Where nothing else lies, a sprite on no drawn layer (never drawn, so never picked
// by the engine) is found where it lies; one smaller than 5 units within 5 of its pivot.
ZTEngineSprite* LevelDocument::spriteToSelectAt(float x, float y) const {
    const ZTEngine& e = *SpriteEngine;
    const ZTPoint p{x, y};
    ZTEngineSprite* hit = e.getSpriteAtPoint(p);
    if (hit && !isAutoBackgroundTile(*hit)) return hit;
    auto live = [](const ZTEngineSprite& s) { return !s.getKissOfDeathFlag() && s.getMasterSprite(); };
    // A tile was hit, so nothing of layers 2 to 10 lies here: the last drawn of the rest of layer 1.
    if (hit)
        for (ZTEngineSprite* s = e.getLastSprite(); s; s = s->getPrevious())
            if (s->getLayer() == 1 && live(*s) && !isAutoBackgroundTile(*s) && s->pointInRect(p)) return s;
    for (ZTEngineSprite* s = e.getLastSprite(); s; s = s->getPrevious()) {
        if ((s->getLayer() >= 1 && s->getLayer() <= 10) || !live(*s)) continue;
        const bool tiny = s->getSizeX() < 5 && s->getSizeY() < 5;
        if (s->pointInRect(p) || (tiny && std::fabs(x - s->getCenterPositionX()) <= 5 &&
                                  std::fabs(y - s->getCenterPositionY()) <= 5))
            return s;
    }
    if (!hit) return nullptr;
    for (int32_t layer = 2; layer <= 10; ++layer)
        if (e.getLayerDisplayFlag(layer) == 1 && e.getLayerLockFlag(layer) == 0) return nullptr;
    return hit;
}

void LevelDocument::recordResizeStart() {
    ZTEngineSprite& s = *SelectedSprite;
    SavedXSize = s.getSizeX();
    SavedYSize = s.getSizeY();
    SavedX2 = s.getPositionX();
    SavedY2 = s.getPositionY();
    // The top-left corner turned about the pivot.
    const ZTEngineMasterSprite& t = *s.getMasterSprite();
    const float cx = static_cast<float>(s.getPositionX() + t.getPivotX() * s.getScaleX());
    const float cy = static_cast<float>(s.getPositionY() + t.getPivotY() * s.getScaleY());
    float qx, qy;
    turn(static_cast<float>(s.getRotation()), static_cast<float>(s.getPositionX()) - cx,
         static_cast<float>(s.getPositionY()) - cy, qx, qy);
    SavedX = cx + qx;
    SavedY = cy + qy;
}

void LevelDocument::openGLViewMouseDown(ViewButton button, double x, double y) {
    const platform::KeyMap keys = platform ? platform->keyMap() : platform::KeyMap{};
    commandKeyDown = scrollKeysHeld(keys);
    copyByChord = copyChordHeld(keys) && !platform::isKeyDown(keys, platform::vk::Option);
    optionKeyDown = platform::isKeyDown(keys, platform::vk::Option) || copyByChord;
    shiftKeyDown = platform::isKeyDown(keys, platform::vk::Shift);
    MouseDownFlag = 1;
    MouseX = MouseDownX = oldMouseX = x;
    MouseY = MouseDownY = oldMouseY = y;
    if (SelectedSprite && SelectedSprite->getMasterSprite()) {
        if (button == ViewButton::Right) {
            storeUndoState();
            MouseDragMode = 2;
            MouseDownFlag = 2;
            recordResizeStart();
        } else if (button == ViewButton::Other) {
            storeUndoState();
            MouseDragMode = 3;
            MouseDownFlag = 2;
            SavedX = SelectedSprite->getRotation();
        }
    }
    if (commandKeyDown && SpriteEngine) {
        SavedX = SpriteEngine->getOffsetX();
        SavedY = SpriteEngine->getOffsetY();
        MouseDragMode = 99;
        MouseDownFlag = 2;
    }
}

void LevelDocument::openGLViewMouseDragged(double x, double y) {
    if (platform) shiftKeyDown = platform::isKeyDown(platform->keyMap(), platform::vk::Shift);
    if (MouseDownFlag < 2) {
        MouseDownFlag = 2;
        snapFlag = controls.gridSnap ? 1 : 0;
        gridSize = gridSizeValue(controls.gridSize);
    }
    MouseX = x;
    MouseY = y;
}

void LevelDocument::openGLViewMouseUp(uint32_t modifiers) {
    shiftKeyDown = (modifiers & platform::modifier::Shift) != 0;
    optionKeyDown = (modifiers & platform::modifier::Option) != 0;
    commandKeyDown = (modifiers & (platform::modifier::Command | platform::modifier::Control)) != 0;
    MouseDragMode = 0;
    MouseDownFlag = 0;
}

void LevelDocument::handleScenesMouse() {
    if (!SpriteEngine) return;
    const ZTEngine& e = *SpriteEngine;
    const float zoom = static_cast<float>(scenesZoom);
    const float offX = static_cast<float>(e.getOffsetX()), offY = static_cast<float>(e.getOffsetY());
    const float px = static_cast<float>(MouseX), py = static_cast<float>(MouseY);
    const float wx = px / zoom - offX, wy = py / zoom - offY;
    const float dx = static_cast<float>(MouseDownX) / zoom - offX, dy = static_cast<float>(MouseDownY) / zoom - offY;
    switch (CurrentEditingMode) {
        case 1: handleEditMode(px, py, wx, wy, dx, dy); break;
        case 2:
        case 4:
            if (MouseDownFlag == 1) handlePalette(px, py, CurrentEditingMode == 4);
            break;
        case 3: handlePlaceMode(px, py, dx, dy); break;
        default: break;
    }
    if (MouseDownFlag == 2 && MouseDragMode == 99 && CurrentEditingMode == 3)
        SpriteEngine->setOffsetX(SavedX + (wx - dx), SavedY + (wy - dy));
}

void LevelDocument::handleEditMode(float px, float py, float wx, float wy, float dx, float dy) {
    ZTEngine& e = *SpriteEngine;
    if (MouseDownFlag == 1) {
        MouseDragMode = 0;
        MouseDownFlag = 0;
        if (SelectedSprite && SelectedSprite->getMasterSprite()) {
            if (inRect(px, py, 0, 0, 120, 120)) {
                CurrentEditingMode = 2;
                PaletteScrollPos = paletteRowFor(CurrentSprite);
                return;
            }
            ZTEngineSprite& s = *SelectedSprite;
            ZTEngineMasterSprite& t = *s.getMasterSprite();
            // The handles' hit boxes lent to the type's contact box, in the sprite's frame.
            const double cx = t.getContactX(), cy = t.getContactY(), cw = t.getContactSizeX(), ch = t.getContactSizeY();
            const double w = s.getSizeX(), h = s.getSizeY(), sx = s.getScaleX(), sy = s.getScaleY();
            auto lend = [&](double x0, double y0, double x1, double y1) {
                t.setContactX(x0 / sx);
                t.setContactY(y0 / sy);
                t.setContactSizeX((x1 - x0) / sx);
                t.setContactSizeY((y1 - y0) / sy);
            };
            lend(w + 4, -32, w + 32, -4);
            if (s.pointInContact({wx, wy})) {
                MouseDragMode = 3;
                SavedX = s.getRotation();
                storeUndoState();
            }
            lend(w - 4, h - 4, w + 24, h + 24);
            if (s.pointInContact({dx, dy})) {
                storeUndoState();
                MouseDragMode = 2;
                recordResizeStart();
            }
            t.setContactX(cx);
            t.setContactY(cy);
            t.setContactSizeX(cw);
            t.setContactSizeY(ch);
            if (MouseDragMode == 0) {
                SelectedSprite = refOf(spriteToSelectAt(dx, dy));
                adjustScenesControls();
            } else {
                storeUndoState();
            }
            if (SelectedSprite && SelectedSprite->pointInRect({wx, wy})) {
                MouseDragMode = 1;
                SavedX = SelectedSprite->getPositionX();
                SavedY = SelectedSprite->getPositionY();
            }
        } else if (!ScenesAnimatedFlag) {
            if (ZTEngineSprite* hit = spriteToSelectAt(wx, wy)) {
                SelectedSprite = refOf(hit);
                adjustScenesControls();
                MouseDragMode = 1;
                SavedX = hit->getPositionX();
                SavedY = hit->getPositionY();
            }
        }
        return;
    }
    if (MouseDownFlag != 2) return;
    float mx = wx - dx, my = wy - dy;
    if (MouseDragMode == 99) {
        e.setOffsetX(SavedX + mx, SavedY + my);
        return;
    }
    if (!SelectedSprite || !SelectedSprite->getMasterSprite()) return;
    if (MouseDragMode == 1) {
        const SpriteRef stored = StoredSelectedSprite.lock();
        if (!StoredUndoSprite)
            storeUndoState();
        else if (stored != SelectedSprite && (mx != 0 || my != 0))
            storeUndoState();
        changedFlag = 1;
        if (shiftKeyDown && !copyByChord) {
            int32_t ix = std::abs(truncToInt32(mx)), iy = std::abs(truncToInt32(my));
            if (ix < iy) mx = 0, ix = 0;
            if (iy < ix) my = 0;
        }
        if (optionKeyDown) {
            // The copy is the one moved; the sprite it came from stays.
            const ZTEngineSprite& from = *SelectedSprite;
            SpriteRef c = e.newSprite(CurrentSprite, 0, 0);
            if (c) {
                if (from.getSolidState() == kSolidText) c->setMasterSprite(e.getTextMasterSprite());
                c->setName(from.getName());
                c->setTiledFlag(from.getTiledFlag());
                c->setScript(from.getScript(), 0);
                c->setLayer(from.getLayer());
                c->setSolidState(from.getSolidState());
                c->setColorR(static_cast<float>(from.getColorRed()), static_cast<float>(from.getColorGreen()),
                             static_cast<float>(from.getColorBlue()), static_cast<float>(from.getColorAlpha()));
                c->setSizeX(from.getSizeX(), from.getSizeY());
                c->setRotation(from.getRotation());
                c->setExtra1(from.getExtra1());
                c->setExtra2(from.getExtra2());
                c->setParent(from.getParent().get());
                c->setCenterPositionX(dx, dy);
                SelectedSprite = c;
            }
            optionKeyDown = false;
        }
        if (snapFlag) {
            const double g = gridSize >= 1 ? gridSize : 1;
            SelectedSprite->setPositionX(g * truncToInt32((SavedX + mx) / g), g * truncToInt32((SavedY + my) / g));
        } else {
            SelectedSprite->setPositionX(SavedX + mx, SavedY + my);
        }
        return;
    }
    ZTEngineSprite& s = *SelectedSprite;
    const ZTEngineMasterSprite& t = *s.getMasterSprite();
    if (MouseDragMode == 2) {
        changedFlag = 1;
        // W and D in the sprite's frame: about its pivot point, turned back by its rotation.
        const float cx = static_cast<float>(s.getCenterPositionX()), cy = static_cast<float>(s.getCenterPositionY());
        const float r = -static_cast<float>(s.getRotation());
        float w1x, w1y, d1x, d1y;
        turn(r, wx - cx, wy - cy, w1x, w1y);
        turn(r, dx - cx, dy - cy, d1x, d1y);
        const double dW = w1x - d1x;
        double dH = w1y - d1y;
        if (shiftKeyDown && SavedYSize != 0) dH = dW / (SavedXSize / SavedYSize);
        double width = SavedXSize + dW, height = SavedYSize + dH;
        if (snapFlag) {
            const double g = gridSize >= 1 ? gridSize : 1;
            width = g * truncToInt32(width / g);
            height = g * truncToInt32(height / g);
        }
        s.setSizeX(std::max(1, truncToInt32(width)), std::max(1, truncToInt32(height)));
        const float ppx = static_cast<float>(t.getPivotX() * s.getScaleX()), ppy = static_cast<float>(t.getPivotY() * s.getScaleY());
        float qx, qy;
        turn(static_cast<float>(s.getRotation()), -ppx, -ppy, qx, qy);
        s.setPositionX(truncToInt32(static_cast<float>(SavedX) - qx - ppx), truncToInt32(static_cast<float>(SavedY) - qy - ppy));
        return;
    }
    if (MouseDragMode == 3) {
        changedFlag = 1;
        const float cx = static_cast<float>(s.getCenterPositionX()), cy = static_cast<float>(s.getCenterPositionY());
        auto angle = [&](float x, float y) { return std::atan2(x - cx, cy - y) * 180 / std::numbers::pi_v<float>; };
        const int32_t delta = truncToInt32(angle(wx, wy) - angle(dx, dy));
        const double rotation = SavedX + delta;
        s.setRotation(shiftKeyDown ? 45 * truncToInt32(rotation / 45) : rotation);
    }
}

void LevelDocument::handlePalette(float px, float py, bool overPlace) {
    ZTEngine& e = *SpriteEngine;
    MouseDragMode = 0;
    MouseDownFlag = 0;
    CurrentEditingMode = overPlace ? 3 : 1;
    const int32_t paletteMode = overPlace ? 4 : 2;
    if (inRect(px, py, 680, 345, 30, 30)) {
        if (PaletteScrollPos < 0) ++PaletteScrollPos;
        CurrentEditingMode = paletteMode;
        return;
    }
    if (inRect(px, py, 680, 380, 30, 30)) {
        if (PaletteScrollPos > kPaletteLowestScroll) --PaletteScrollPos;
        CurrentEditingMode = paletteMode;
        return;
    }
    ZTEngineSprite* s = SelectedSprite.get();
    if (inRect(px, py, 640, 25, 70, 30)) {
        if (!s) return;
        // A scene sprite's change is an edit like any other: one undo step, the level changed.
        if (!overPlace) {
            storeUndoState();
            changedFlag = 1;
        }
        s->setMasterSprite(e.getTextMasterSprite());
        if (s->getScaleX() < 5) s->setSizeX(16 * s->getScaleX(), 16 * s->getScaleY());
        if (s->getExtra1() > 2) s->setExtra1(0);
        if (s->getExtra1() == 0) s->setExtra1(1);
        s->setSolidState(kSolidText);
        s->setName(s->getName());
        if (overPlace) s->setColorR(0, 0, 0, 1);
        adjustScenesControls();
        return;
    }
    const auto type = paletteTypeAt(e, PaletteScrollPos, px, py);
    if (!type || !s) return;
    if (!overPlace) {
        storeUndoState();
        const bool wasText = s->getSolidState() == kSolidText;
        s->setMasterSprite(type);
        s->setScript(e.getScriptNumber(type->getDefaultScript()), 0);
        if (wasText) {
            s->setSolidState(0);
            s->setSizeX(type->getSizeX(), type->getSizeY());
        }
        s->setColorR(controls.red, controls.green, controls.blue, controls.alpha);
        changedFlag = 1;
    } else {
        s->setMasterSprite(type);
        s->setLayer(drawnLayer(type->getDefaultLayer()));
        s->setSolidState(type->getDefaultSolidState());
        s->setExtra1(type->getExtra1());
        s->setExtra2(type->getExtra2());
        s->setSizeX(type->getSizeX(), type->getSizeY());
        // The colour tints the type's art: white or black (a text placer's) becomes white, so
        // that the art shows as drawn; a colour chosen in the well stays.
        const double sum = s->getColorRed() + s->getColorGreen() + s->getColorBlue();
        if (sum > 2.999 || sum < 0.001) s->setColorR(1, 1, 1, s->getColorAlpha());
        s->setScript(e.getScriptNumber(type->getDefaultScript()), 0);
    }
    adjustScenesControls();
}

void LevelDocument::handlePlaceMode(float px, float py, float dx, float dy) {
    ZTEngine& e = *SpriteEngine;
    if (MouseDownFlag != 1) return;  // drags only scroll
    MouseDragMode = 0;
    MouseDownFlag = 0;
    if (inRect(px, py, 0, 0, 120, 120)) {
        CurrentEditingMode = 4;
        PaletteScrollPos = paletteRowFor(CurrentSprite);
        return;
    }
    const ZTEngineSprite* placer = SelectedSprite.get();
    if (!placer) return;
    changedFlag = 1;
    SpriteRef s = e.newSprite(CurrentSprite, 0, 0);
    if (!s) return;
    const bool text = placer->getSolidState() == kSolidText;
    s->setSizeX(placer->getSizeX(), placer->getSizeY());
    s->setName(placer->getName());
    s->setScript(placer->getScript(), 0);
    s->setTiledFlag(placer->getTiledFlag());
    s->setLayer(drawnLayer(placer->getLayer()));
    s->setSolidState(placer->getSolidState());
    if (text) {
        if (s->getLayer() == 1) s->setLayer(2);
        s->setMasterSprite(e.getTextMasterSprite());
        s->setSizeX(16, 16);
        s->setSolidState(kSolidText);
    }
    s->setCenterPositionX(dx, dy);
    s->setColorR(controls.red, controls.green, controls.blue, controls.alpha);
    s->setExtra1(placer->getExtra1());
    s->setExtra2(placer->getExtra2());
    s->setRotation(placer->getRotation());
    updateParentChildLinks();
}
