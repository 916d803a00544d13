// How a live sprite draws itself: one quad cut from its type's atlas, a grid of tiles, or its
// name as text (with an edit field's frame, selection and caret); and the editor's overlay of
// the contact box.
#include <algorithm>
#include <cmath>

#include "engine/engine_display.h"
#include "engine/engine_gl.h"
#include "engine/text_characters.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_fonts.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "engine/zt_engine_sprite_map.h"

namespace {

// Beyond this many tiles a sprite's size is not a level's but damaged data: drawing them
// would stall every frame, so nothing is drawn.
constexpr double kMaxTiles = 1 << 18;

// The selected-text background of edit fields.
constexpr double kSelectionRed = 0.71, kSelectionGreen = 0.84, kSelectionBlue = 1.0;

EngineGL* glOf(const ZTEngineSprite& sprite) {
    ZTEngine* engine = sprite.getEngine();
    return engine ? engine->getGL() : nullptr;
}

// The type's atlas bound for drawing; none when there is no texture to draw with, and then
// texturing is off until the caller turns it on again.
ZTEngineSpriteMap* bindAtlas(EngineGL& gl, const ZTEngineMasterSprite& type) {
    ZTEngineSpriteMap* atlas = type.getSpriteMap();
    if (atlas) atlas->setAsCurrent();
    if (atlas && atlas->hasTexture()) return atlas;
    gl.setTexturing(false);
    return nullptr;
}

// An outline or filled shape drawn nine times, shifted by 0, 0.2 and 0.4 in each direction,
// which thickens a line without a line width.
template <typename Draw>
void nineTimes(Draw draw) {
    for (double ox : {0.0, 0.2, 0.4})
        for (double oy : {0.0, 0.2, 0.4}) draw(ox, oy);
}

}  // namespace

void ZTEngineSprite::drawSprite() {
    if (SolidState > 98) {
        drawTextSprite();
        return;
    }
    EngineGL* gl = glOf(*this);
    if (!gl) return;
    const ZTEngineSpriteMap* atlas = bindAtlas(*gl, *MasterSprite);
    gl->setColor(Red, Green, Blue, Alpha);
    const double px = MasterSprite->getPivotX() * ScaleX, py = MasterSprite->getPivotY() * ScaleY;
    gl->pushMatrix();
    gl->translate(PositionX + px, PositionY + py);
    gl->rotate(Rotation);
    if (TiledFlag) {
        drawTiles();
    } else {
        double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        if (atlas) {
            const double tw = atlas->getTextureSizeX(), th = atlas->getTextureSizeY();
            u0 = MasterSprite->getSpriteMapX() / tw;
            v0 = MasterSprite->getSpriteMapY() / th;
            u1 = (MasterSprite->getSpriteMapX() + MasterSprite->getSizeX()) / tw;
            v1 = (MasterSprite->getSpriteMapY() + MasterSprite->getSizeY()) / th;
        }
        const EngineVertex corners[4] = {
            {-px, -py, u0, v0}, {-px, SizeY - py, u0, v1}, {SizeX - px, SizeY - py, u1, v1}, {SizeX - px, -py, u1, v0}};
        gl->quad(corners);
    }
    gl->popMatrix();
    if (!atlas) gl->setTexturing(true);
}

void ZTEngineSprite::drawTiles() {
    EngineGL* gl = glOf(*this);
    if (!gl || !MasterSprite) return;
    const ZTEngineMasterSprite& type = *MasterSprite;
    const ZTEngineSpriteMap* atlas = type.getSpriteMap();
    const bool textured = atlas && atlas->hasTexture();
    const double tw = type.getSizeX(), th = type.getSizeY();
    const double w = tw * ScaleX, h = th * ScaleY;
    if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h) || (w / tw) * (h / th) > kMaxTiles) return;
    const double texW = textured ? atlas->getTextureSizeX() : 1, texH = textured ? atlas->getTextureSizeY() : 1;
    const double ax = type.getSpriteMapX(), ay = type.getSpriteMapY();
    // Whole tiles from the top left of the scaled rectangle, centred on the pivot point; the
    // last row and column only as large as is left, showing the top-left part of the tile.
    for (double y = -h / 2; y < h / 2; y += th) {
        const double tileH = std::min(th, h / 2 - y);
        for (double x = -w / 2; x < w / 2; x += tw) {
            const double tileW = std::min(tw, w / 2 - x);
            const double u0 = textured ? ax / texW : 0, v0 = textured ? ay / texH : 0;
            const double u1 = textured ? (ax + tileW) / texW : 0, v1 = textured ? (ay + tileH) / texH : 0;
            const EngineVertex corners[4] = {
                {x, y, u0, v0}, {x, y + tileH, u0, v1}, {x + tileW, y + tileH, u1, v1}, {x + tileW, y, u1, v0}};
            gl->quad(corners);
        }
    }
}

void ZTEngineSprite::drawTextSprite() {
    ZTEngine* engine = getEngine();
    EngineGL* gl = glOf(*this);
    if (!gl) return;
    const double px = MasterSprite->getPivotX() * ScaleX, py = MasterSprite->getPivotY() * ScaleY;
    const int32_t previousFont = engine->getCurrentFont();
    engine->setCurrentFont(Extra1);

    gl->setColor(Red, Green, Blue, Alpha);
    gl->pushMatrix();
    gl->translate(PositionX + px, PositionY + py);
    gl->rotate(Rotation);
    if (isEditFieldFlag) {
        clampSelection();
        gl->setTexturing(false);
        gl->setOutlines(true);
        gl->setColor(Red, Green, Blue, Alpha / 9);
        nineTimes([&](double ox, double oy) { gl->rect(-2 - px + ox, -py + oy, SizeX - px + ox, SizeY - py + oy); });
        if (isTargetedFlag)
            nineTimes([&](double ox, double oy) {
                gl->rect(-3 - px + ox, -1 - py + oy, SizeX - px + 1 + ox, SizeY - py + 1 + oy);
            });
        if (Extra2 < Extra3) {
            const double from = editFieldWidth(static_cast<size_t>(Extra2)) - px;
            const double to = editFieldWidth(static_cast<size_t>(Extra3)) - px;
            gl->setOutlines(false);
            gl->setColor(kSelectionRed, kSelectionGreen, kSelectionBlue, Alpha / 12);
            nineTimes([&](double ox, double oy) { gl->rect(from + ox, 2 - py + oy, to + ox, SizeY - py - 2 + oy); });
        } else if (caretBlinkStep()) {
            const double x = editFieldWidth(static_cast<size_t>(Extra2)) - px;
            nineTimes([&](double ox, double oy) { gl->line(x + ox, 2 - py + oy, x + ox, SizeY - py - 2 + oy); });
        }
    }
    gl->scale(ScaleY);
    gl->setOutlines(false);
    gl->setTexturing(true);
    gl->setColor(Red, Green, Blue, Alpha);
    if (isEditFieldFlag)
        engine->DrawText(GivenName, 0, 0.2, 0.7);
    else
        engine->DrawText(GivenName, 0, 0, 1);
    gl->popMatrix();
    engine->setCurrentFont(previousFont);
}

namespace {

bool boxOutside(const ZTWorldBox& box, const ZTWorldBox& shown) {
    return box.x1 < shown.x0 || box.x0 > shown.x1 || box.y1 < shown.y0 || box.y0 > shown.y1;
}

// The extent of drawing about a turning point: how far from it, on either axis, anything
// drawn reaches before the turn.
struct Reach {
    double x = 0, y = 0;
    void take(double x0, double y0, double x1, double y1) {
        for (const double v : {x0, x1}) x = std::isnan(v) ? INFINITY : std::max(x, std::abs(v));
        for (const double v : {y0, y1}) y = std::isnan(v) ? INFINITY : std::max(y, std::abs(v));
    }
};

}  // namespace

bool ZTEngineSprite::drawsOutside(const ZTWorldBox& shown, bool contactBox) const {
    const ZTEngine* engine = getEngine();
    if (!engine || !MasterSprite) return false;
    const ZTEngineMasterSprite& type = *MasterSprite;
    const double px = type.getPivotX() * ScaleX, py = type.getPivotY() * ScaleY;
    Reach reach;
    if (SolidState > 98) {
        // The name at ScaleY, no glyph wider than the font's widest; an edit field's frame,
        // selection and caret.
        const ZTEngineFonts* fonts = engine->getFontTables();
        if (!fonts) return false;
        const int32_t font = Extra1 >= 0 && Extra1 < ZTEngineFonts::kFonts ? Extra1 : 0;
        double widest = 0;
        for (int c = 0; c < ZTEngineFonts::kCells; ++c) {
            const double w = std::abs(fonts->getFontWidthFont(font, c));
            widest = std::isnan(w) ? INFINITY : std::max(widest, w);
        }
        const double glyphs = static_cast<double>(std::min<size_t>(GivenName.size(), ZTEngineFonts::kMaxCharacters));
        const double along = std::abs(ScaleY) * glyphs * widest;
        if (!std::isfinite(along)) return false;
        reach.take(-along, 0, along, std::abs(ScaleY));
        if (isEditFieldFlag) {
            reach.take(-3 - px, -1 - py, SizeX - px + 1.4, SizeY - py + 1.4);
            const auto length = static_cast<int32_t>(text_characters::count(GivenName));
            for (const int32_t k : {std::clamp(Extra2, 0, length), std::clamp(Extra3, 0, length)})
                reach.take(editFieldWidth(static_cast<size_t>(k)) - px, 2 - py, 0, SizeY - py - 1.6);
        }
    } else if (TiledFlag) {
        const double w = type.getSizeX() * ScaleX, h = type.getSizeY() * ScaleY;
        reach.take(-w / 2, -h / 2, w / 2, h / 2);
    } else if (!boxOutside(engine->drawnBox(*this), shown)) {
        return false;
    }
    if (contactBox) {
        const double x0 = type.getContactX() * ScaleX - px, y0 = type.getContactY() * ScaleY - py;
        reach.take(x0, y0, x0 + type.getContactSizeX() * ScaleX, y0 + type.getContactSizeY() * ScaleY);
        reach.take(-px, -py, SizeX - px, SizeY - py);
    }
    // Turned any way, all of it lies within this distance of the turning point.
    const double r = std::hypot(reach.x, reach.y);
    const double cx = PositionX + px, cy = PositionY + py;
    return boxOutside({cx - r, cy - r, cx + r, cy + r}, shown);
}

void ZTEngineSprite::drawNothing() {
    if (SolidState <= 98 || !isEditFieldFlag || !glOf(*this)) return;
    clampSelection();
    if (Extra2 >= Extra3) caretBlinkStep();
}

bool ZTEngineSprite::caretBlinkStep() {
    if (++scriptLoops <= 30) return false;
    if (scriptLoops > 60) scriptLoops = 0;
    return true;
}

void ZTEngineSprite::drawContactBox() {
    EngineGL* gl = glOf(*this);
    if (!gl || !MasterSprite) return;
    const ZTEngineMasterSprite& type = *MasterSprite;
    const double px = type.getPivotX() * ScaleX, py = type.getPivotY() * ScaleY;
    struct Colour {
        double r, g, b, a;
    };
    Colour c{1, 1, 1, 0.5};  // kept by a negative state
    if (SolidState == 0) c = {0, 0, 0, 0};
    else if (SolidState == 1) c = {1, 0, 0, 0.4};
    else if (SolidState == 2) c = {0, 1, 0, 0.4};
    else if (SolidState == 3) c = {0, 0, 1, 0.4};
    else if (SolidState == 4) c = {1, 1, 0, 0.4};
    else if (SolidState == 5) c = {1, 0, 1, 0.4};
    else if (SolidState > 5) c = {0, 1, 1, 0.4};

    gl->setTexturing(false);
    gl->pushMatrix();
    gl->translate(PositionX + px, PositionY + py);
    gl->rotate(Rotation);
    gl->setColor(c.r, c.g, c.b, c.a);
    const double x0 = type.getContactX() * ScaleX - px, y0 = type.getContactY() * ScaleY - py;
    gl->rect(x0, y0, x0 + type.getContactSizeX() * ScaleX, y0 + type.getContactSizeY() * ScaleY);
    gl->setOutlines(true);
    gl->setColor(0, 0, 0, 0.3);
    gl->rect(-px, -py, SizeX - px, SizeY - py);
    gl->setOutlines(false);
    gl->popMatrix();
    gl->setTexturing(true);
}
