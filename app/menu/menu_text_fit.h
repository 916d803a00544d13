#pragma once
// Captions cut to the room they have: a list's column or a page's edge.
#include <string>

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

}  // namespace menu_text
