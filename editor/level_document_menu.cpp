// The Display and Scene menus, the keys of the scene, and the automatic background.
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "editor/level_document.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "platform/key_map.h"

namespace {

// Applies menu choices and key presses to the scene held by SpriteEngine, and lays the tiled
// background of layer 1. Sprites are removed in two stages, first marked as dying and then
// disposed of, and the selection is let go along the way so that it doesn't outlast its sprite.
// Background tiles are kept in no list of their own: generateBackgroundType stamps them with the
// values that isAutoBackgroundTile looks for, so the two must change together. After a bulk
// change, changedFlag is set and SceneSpriteList is read again from the engine.
constexpr double kTileWidth = 443, kTileHeight = 437;
constexpr char kAutoBackgroundName[] = "Auto Background Sprite";

// Kills every sprite of the visible list that `match` picks, then disposes of the dying ones.
template <typename Match>
void killWhere(ZTEngine& e, Match match) {
    // The next sprite is fetched before the kill, so the walk never reads the links of a killed
    // sprite.
    for (ZTEngine::SpriteRef s = e.getSpriteList(); s;) {
        ZTEngine::SpriteRef next = s->getNext();
        if (match(*s)) e.killSprite(s.get());
        s = std::move(next);
    }
    // Disposal waits until the walk has ended, so no sprite is taken out of the list under the
    // loop.
    e.disposeOfDeadSprites();
}

// A partial step counts as a whole one, so the range is fully covered: 0 to 1000 by 443 gives 3.
// An empty or reversed range gives 0.
int64_t steps(double from, double to, double step) {
    return to > from ? static_cast<int64_t>(std::ceil((to - from) / step)) : 0;
}

}  // namespace

// Every one of these values must match. A tile that is moved to another layer or given another
// extra2 stops counting as background, so it survives the next generation and can be picked like
// an ordinary sprite.
bool isAutoBackgroundTile(const ZTEngineSprite& s) {
    return s.getLayer() == 1 && s.getMasterSprite() && s.getMasterSprite()->getNumber() < 5 && s.getSolidState() == 0 &&
           s.getExtra2() == -999;
}

void LevelDocument::doMenuItem(DocumentMenu menu, int32_t index) {
    if (!SpriteEngine) return;
    ZTEngine& e = *SpriteEngine;
    // A layer submenu: items 0-9 toggle a layer, 10 sets all to 1, 11 all to 0. The selection
    // goes when its layer takes the value that keeps it from being picked (`outOfReach`).
    auto setLayerFlags = [this](int32_t item, int outOfReach, auto get, auto set) {
        // The defaults serve items 10 and 11, which cover all ten layers; a single item narrows
        // the range below.
        int32_t first = 1, last = 10, value = item == 10 ? 1 : 0;
        if (item >= 0 && item <= 9) {
            // Items count from 0 and layers from 1, so item 3 toggles layer 4.
            first = last = item + 1;
            value = get(first) ? 0 : 1;
        } else if (item != 10 && item != 11) {
            return;
        }
        for (int32_t layer = first; layer <= last; ++layer) set(layer, static_cast<uint8_t>(value));
        // Hiding passes 0 here and locking passes 1, so the selection goes when its layer is
        // hidden or locked, but not when it is shown or unlocked.
        if (value == outOfReach && SelectedSprite && SelectedSprite->getLayer() >= first && SelectedSprite->getLayer() <= last)
            selectNothing();
    };
    switch (menu) {
        case DocumentMenu::ClearAllVisibleSprites:
            // Without a dialog service nobody can confirm, so nothing is deleted.
            if (!dialogs || !dialogs->confirm("Warning",
                                              "This will delete all sprites in layers currently shown and it cannot be undone!"))
                return;
            selectNothing();
            killWhere(e, [&e](const ZTEngineSprite& s) { return e.getLayerDisplayFlag(s.getLayer()) == 1; });
            changedFlag = 1;
            SceneSpriteList = e.getSpriteList();
            break;
        case DocumentMenu::ShowScreenRectangle: showRectFlag = showRectFlag ? 0 : 1; break;
        case DocumentMenu::AutoBackground: autoBackgroundDialogOpen = true; break;
        case DocumentMenu::ShowLayers:
            setLayerFlags(index, 0, [&e](int32_t l) { return e.getLayerDisplayFlag(l) == 1 ? 1 : 0; },
                          [&e](int32_t l, uint8_t v) { e.setLayerDisplayFlag(l, v); });
            break;
        case DocumentMenu::LockLayers:
            setLayerFlags(index, 1, [&e](int32_t l) { return e.getLayerLockFlag(l) != 0 ? 1 : 0; },
                          [&e](int32_t l, uint8_t v) { e.setLayerLockFlag(l, v); });
            break;
        case DocumentMenu::Background:
            // Items 0 to 3 become modes 1 to 4, as drawBackgroundTiles reads them; another index
            // leaves the mode alone.
            if (index >= 0 && index <= 3) backgroundMode = index + 1;
            break;
    }
}

// In mode 1 a selected sprite takes the keys; otherwise the arrows scroll the view, in modes 1 and
// 3 only.
void LevelDocument::keyDown(int keyCode) {
    if (CurrentTab != 0 || !SpriteEngine) return;
    namespace vk = platform::vk;
    ZTEngine& e = *SpriteEngine;
    if (CurrentEditingMode == 1 && SelectedSprite) {
        ZTEngineSprite& s = *SelectedSprite;
        auto nudge = [&](double x, double y) {
            storeUndoState();
            s.setPositionX(s.getPositionX() + x, s.getPositionY() + y);
        };
        switch (keyCode) {
            case vk::UpArrow: nudge(0, -1); break;
            case vk::DownArrow: nudge(0, 1); break;
            case vk::RightArrow: nudge(1, 0); break;
            case vk::LeftArrow: nudge(-1, 0); break;
            case vk::Delete:
            case vk::ForwardDelete:
                // The undo state has to be taken while the sprite is still alive and selected.
                storeUndoState();
                StoredSelectedSprite.reset();  // Undo makes the sprite anew
                e.killSprite(&s);              // its children with it
                e.disposeOfDeadSprites();
                // Released last, because `s` refers to the sprite this pointer keeps alive through
                // the kill and the disposal.
                SelectedSprite.reset();
                adjustScenesControls();
                break;
            case vk::Escape: selectNothing(); break;
            default: break;
        }
        return;
    }
    if (CurrentEditingMode != 1 && CurrentEditingMode != 3) return;
    // Dividing by the zoom keeps a key press at 30 pixels on the screen: at zoom 2 the offset
    // changes by 15 units.
    const double step = 30 / scenesZoom;
    switch (keyCode) {
        case vk::UpArrow: e.setOffsetX(e.getOffsetX(), e.getOffsetY() + step); break;
        case vk::DownArrow: e.setOffsetX(e.getOffsetX(), e.getOffsetY() - step); break;
        case vk::RightArrow: e.setOffsetX(e.getOffsetX() - step, e.getOffsetY()); break;
        case vk::LeftArrow: e.setOffsetX(e.getOffsetX() + step, e.getOffsetY()); break;
        default: break;
    }
}

bool LevelDocument::generateBackgroundType(int32_t type, double rotation) {
    if (!SpriteEngine) return false;
    ZTEngine& e = *SpriteEngine;
    // The area: the screen and every sprite that stays, 600 more on every side. Positions that
    // are not finite take no part.
    double left = 0, top = 0, right = 800, bottom = 600;
    for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) {
        // Old tiles are about to be replaced; counting them would make the area grow with each
        // run.
        if (isAutoBackgroundTile(*s) || s->getKissOfDeathFlag() || !s->getMasterSprite()) continue;
        const double x = s->getCenterPositionX(), y = s->getCenterPositionY();
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
    // A scene with nothing outside the screen gives -600 to 1400 by -600 to 1200, hence 5 columns
    // and 5 rows, 25 tiles.
    left -= 600, top -= 600, right += 600, bottom += 600;
    const int64_t columns = steps(left, right, kTileWidth), rows = steps(top, bottom, kTileHeight);
    // Each count is tested alone first, so the product is formed only from two small numbers.
    if (columns > kMaxAutoBackgroundTiles || rows > kMaxAutoBackgroundTiles || columns * rows > kMaxAutoBackgroundTiles) {
        if (dialogs)
            dialogs->showAlert("Auto background",
                               "The scene reaches too far for an automatic background: it would take more than 10000 "
                               "tiles. Nothing was changed.",
                               "OK");
        return false;
    }

    // Changes start only here, after the size check, so a refused run leaves the selection and the
    // old background as they were.
    selectNothing();
    const float red = static_cast<float>(autoBackground.red), green = static_cast<float>(autoBackground.green),
                blue = static_cast<float>(autoBackground.blue);
    if (e.getSpriteList()) killWhere(e, isAutoBackgroundTile);

    // Turned about the area's centre, in single precision as sprites turn.
    const float cx = static_cast<float>((left + right) / 2), cy = static_cast<float>((top + bottom) / 2);
    const float c = std::cos(static_cast<float>(rotation * std::numbers::pi / 180));
    const float sn = std::sin(static_cast<float>(rotation * std::numbers::pi / 180));
    for (int64_t i = 0; i < columns; ++i)
        for (int64_t j = 0; j < rows; ++j) {
            const float x = static_cast<float>(left + i * kTileWidth) - cx, y = static_cast<float>(top + j * kTileHeight) - cy;
            const SpriteRef s = e.newSprite(type, 0, 0);
            if (!s) continue;
            s->setTiledFlag(true);
            s->setSizeX(kTileWidth, kTileHeight);
            // The offset from the centre is turned, then the centre added back. At 90 degrees an
            // offset of (443, 0) becomes (0, 443).
            s->setPositionX(c * x - sn * y + cx, sn * x + c * y + cy);
            // Solid state, layer and extra2 are the marks by which isAutoBackgroundTile finds the
            // tile again.
            s->setSolidState(0);
            s->setLayer(1);
            s->setRotation(rotation);
            s->setExtra2(-999);
            s->setName(kAutoBackgroundName);
            s->setColorR(red, green, blue, 1);
        }
    changedFlag = 1;
    SceneSpriteList = e.getSpriteList();
    return true;
}

// Item 0 of the dialog is type 1. Rotation text that doesn't start with a number counts as 0, and
// the dialog closes even when the generation was refused.
void LevelDocument::AutoBackgroundOK() {
    generateBackgroundType(autoBackground.typeItem + 1, std::strtod(autoBackground.rotation.c_str(), nullptr));
    autoBackgroundDialogOpen = false;
}
