#pragma once
// Captions cut to the room they have: a list's column or a page's edge.
#include <algorithm>
#include <string>

#include "app/menu/menu_scene_catalog.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"

namespace menu_text {

// `before` + `text` + `after` as the sprite's caption, the text cut by whole characters and
// followed by "..." as far as the caption would otherwise reach past `right`.
inline void fitCaption(ZTEngineSprite& s, const std::string& before, std::string text, const std::string& after,
                       double right) {
    s.setName(before + text + after);
    while (!text.empty() && s.getPositionX() + s.getSizeX() > right) {
        size_t end = text.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        s.setName(before + text + "..." + after);
    }
}

inline constexpr double kPageMargin = 10;  // text stops this far inside the sheet's right edge

// The first sprite of the list `s` is in.
inline const ZTEngineSprite* listHead(const ZTEngineSprite& s) {
    const ZTEngineSprite* head = &s;
    while (head->getPrevious()) head = head->getPrevious();
    return head;
}

// Where text on the row at `s` has to stop: the right edge of the sheet under it, less a margin;
// without a sheet, the logical screen's. The sheet is looked for in the list `s` is in, which need
// not be the engine's current one (an in-game page lies in the gameplay's overlay list).
inline double pageRight(ZTEngine& engine, const ZTEngineSprite& s) {
    const double x = s.getPositionX(), y = s.getPositionY();
    for (const ZTEngineSprite* p = listHead(s); p; p = p->getNext().get()) {
        const ZTEngineMasterSprite* type = p->getMasterSprite();
        if (!type || type->getNumber() != menu_scene::kPaperType || p->getLayer() < 2 || p->getColorAlpha() != 1 ||
            p->getSolidState() > 98)
            continue;
        if (x >= p->getPositionX() && x < p->getPositionX() + p->getSizeX() && y >= p->getPositionY() &&
            y < p->getPositionY() + p->getSizeY())
            return p->getPositionX() + p->getSizeX() - kPageMargin;
    }
    return engine.getSizeX() - kPageMargin;
}

// Where text at `s` has to stop on its own line: before the first shown sprite that starts to
// its right and shares some of its height (a best time, a star, a button), less the margin; else
// the sheet's edge (pageRight).
inline double rowRight(ZTEngine& engine, const ZTEngineSprite& s) {
    double right = pageRight(engine, s);
    const double x = s.getPositionX(), top = s.getPositionY(), bottom = top + s.getSizeY();
    for (const ZTEngineSprite* p = listHead(s); p; p = p->getNext().get()) {
        const ZTEngineMasterSprite* type = p->getMasterSprite();
        if (p == &s || p->getColorAlpha() == 0 || (type && type->getNumber() == menu_scene::kPaperType)) continue;
        const double left = p->getPositionX() - (type ? type->getPivotX() : 0) * p->getScaleX();
        const double pTop = p->getPositionY() - (type ? type->getPivotY() : 0) * p->getScaleY();
        if (left > x && pTop < bottom && pTop + p->getSizeY() > top) right = std::min(right, left - kPageMargin);
    }
    return right;
}

}  // namespace menu_text
