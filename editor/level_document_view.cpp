// A document's frame: background, sprites with their contact boxes, the screen rectangle, the
// selection handles, the placer, the sprite-type palette, the preview box and the status texts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "editor/level_document.h"
#include "engine/engine_display.h"
#include "engine/engine_gl.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/real_to_int.h"

namespace {

// The preview box's backing: light enough that the sprites under it still show.
constexpr double kPreviewBoxOpacity = 0.45;

// Text beyond 255 characters is cut off. The values go through C varargs, so they must match the
// pattern exactly, and a std::string has to be passed as c_str().
std::string format(const char* pattern, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// A preview or palette sprite at most `maxWidth` by `maxHeight`, scaled down evenly.
void fitInto(ZTEngineSprite& s, double maxWidth, double maxHeight) {
    // Both axes take the same factor, so the proportions hold, and a sprite that already fits is
    // never enlarged.
    if (s.getSizeX() > maxWidth) {
        const double f = maxWidth / s.getSizeX();
        s.scaleX(f, f);
    }
    // Reads the height left by the first step: 90 by 180 into 45 by 45 becomes 45 by 90, then 22.5
    // by 45.
    if (s.getSizeY() > maxHeight) {
        const double f = maxHeight / s.getSizeY();
        s.scaleX(f, f);
    }
}

// Where a fitted sprite goes so that its type's contact box centres near the middle of a box of
// `boxWidth` by `boxHeight` whose centre is (centreX, centreY).
void placeByContactBox(ZTEngineSprite& s, double boxWidth, double boxHeight, double centreX, double centreY) {
    // The sprite must have a type, and the type a size other than zero, since the contact box is
    // taken as a fraction of it.
    const ZTEngineMasterSprite& t = *s.getMasterSprite();
    // A contact box centred in the art gives a shift of 0, so the sprite itself is centred. One
    // centred at three quarters of the width moves the sprite left by a quarter of the box, 25 for
    // a box 100 wide.
    const double x = (0.5 - (t.getContactX() + t.getContactSizeX() / 2) / t.getSizeX()) * boxWidth + centreX - s.getSizeX() / 2;
    const double y = (0.5 - (t.getContactY() + t.getContactSizeY() / 2) / t.getSizeY()) * boxHeight + centreY - s.getSizeY() / 2;
    s.setPositionX(x, y);
}

// A rectangle of the background's drawing space.
struct Area {
    double x0, y0, x1, y1;
    // The comparisons are strict, so areas that only share an edge don't overlap and cause no
    // cuts.
    bool overlaps(const Area& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The parts of `cell` outside every area of `covers`, as rectangles sharing their edges; the
// cell itself when that would take more than a few.
void uncoveredParts(const Area& cell, const std::vector<Area>& covers, std::vector<Area>& parts) {
    constexpr size_t kMostParts = 16;
    // Starts with the whole cell and cuts each cover out of whatever pieces are left.
    parts.assign(1, cell);
    std::vector<Area> next;
    for (const Area& c : covers) {
        if (!c.overlaps(cell)) continue;
        next.clear();
        for (const Area& p : parts) {
            if (!c.overlaps(p)) {
                next.push_back(p);
                continue;
            }
            // The left and right strips take the piece's full height, while those above and below
            // span only mx0 to mx1, so no two pieces overlap. A cover from 4 to 6 on both axes in
            // a cell from 0 to 10 leaves four pieces.
            const double mx0 = std::max(p.x0, c.x0), mx1 = std::min(p.x1, c.x1);
            if (p.x0 < c.x0) next.push_back({p.x0, p.y0, c.x0, p.y1});
            if (c.x1 < p.x1) next.push_back({c.x1, p.y0, p.x1, p.y1});
            if (p.y0 < c.y0) next.push_back({mx0, p.y0, mx1, c.y0});
            if (c.y1 < p.y1) next.push_back({mx0, c.y1, mx1, p.y1});
        }
        parts.swap(next);
        if (parts.size() > kMostParts) {
            // Falling back to the whole cell only costs extra drawing, as the covers are painted
            // over it afterwards.
            parts.assign(1, cell);
            return;
        }
        if (parts.empty()) return;
    }
}

// Where the bottom layer's sprites will cover the background, shrunk by half a pixel: the
// engine draws that layer without blending, so whatever lies under it there is drawn over. Only
// plain, unturned sprites under an unturned camera count.
std::vector<Area> bottomLayerCover(const ZTEngine& e, double zoom, double width, double height) {
    // Leaving a sprite out merely draws some background for nothing, but counting one that doesn't
    // fully cover its area would leave a hole. Hence every doubtful case is skipped.
    std::vector<Area> covers;
    if (e.getLayerDisplayFlag(1) != 1 || e.getRotation() != 0 || e.getScreenWidth() <= 0 || e.getScreenHeight() <= 0)
        return covers;
    // Background units a pixel, along each axis.
    const double unitsX = e.getSizeX() / e.getScreenWidth() / zoom, unitsY = e.getSizeY() / e.getScreenHeight() / zoom;
    const double ox = e.getOffsetX(), oy = e.getOffsetY();
    // One test of the sum is enough, since an infinity or NaN in any term makes the sum not
    // finite. A zoom of 0 is caught here too.
    if (!std::isfinite(unitsX + unitsY + ox + oy) || !(unitsX > 0 && unitsY > 0)) return covers;
    const Area view{0, 0, width, height};
    for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) {
        if (s->getLayer() != 1 || !s->getMasterSprite() || s->getSolidState() > 98 || s->getTiledFlag() || s->getRotation() != 0)
            continue;
        // Adding the scroll offset brings the sprite into the background's space, where the view
        // starts at (0, 0).
        const double ax = s->getPositionX() + ox, bx = ax + s->getSizeX();
        const double ay = s->getPositionY() + oy, by = ay + s->getSizeY();
        // Min and max keep the area upright when a size is negative.
        const Area a{std::min(ax, bx) + unitsX / 2, std::min(ay, by) + unitsY / 2, std::max(ax, bx) - unitsX / 2,
                     std::max(ay, by) - unitsY / 2};
        // A sprite no larger than a pixel on either axis has nothing left after the shrinking and
        // is dropped.
        if (std::isfinite(a.x0 + a.y0 + a.x1 + a.y1) && a.x0 < a.x1 && a.y0 < a.y1 && a.overlaps(view)) covers.push_back(a);
    }
    return covers;
}

}  // namespace

// Reads the leading number, so "16px" gives 16. Text without a number, a value that isn't finite
// or one below 1 gives 1, so callers can divide by the result.
double gridSizeValue(const std::string& text) {
    char* end = nullptr;
    const double g = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(g) || g < 1) return 1;
    return g;
}

// Asks for the keys held right now, while commandKeyDown keeps what was held at the last press or
// release.
bool LevelDocument::commandKeyHeld() const {
    if (!platform) return false;
    return scrollKeysHeld(platform->keyMap());
}

void LevelDocument::renderZTEngine() {
    if (CurrentTab != 0) return;
    if (platform) platform->setHandCursor(commandKeyHeld());
    if (!SpriteEngine || !activeFlag) return;
    // The view is handed to the engine only while the flag is clear, not on every frame.
    if (!isCurrentOpenGLView && ScenesOpenGLView) {
        SpriteEngine->setOGLView(*ScenesOpenGLView);
        isCurrentOpenGLView = 1;
    }
    EngineGL* gl = SpriteEngine->getGL();
    if (!gl) return;
    // Each frame starts from the identity, as the scaling that follows would otherwise add up from
    // frame to frame.
    gl->loadIdentity();
    renderZTEngineScenes();
}

void LevelDocument::glViewResized(EngineView& view) {
    if (SpriteEngine) SpriteEngine->setOGLView(view);
}

void LevelDocument::drawQuadX1(double x1, double y1, double x2, double y2) {
    EngineGL* gl = SpriteEngine ? SpriteEngine->getGL() : nullptr;
    if (!gl) return;
    // The corners run around the edge, from (x1, y1) through (x1, y2), so the same quad works
    // filled or as an outline, whichever setOutlines last chose.
    const EngineVertex corners[4] = {{x1, y1, 0, 0}, {x1, y2, 0, 1}, {x2, y2, 1, 1}, {x2, y1, 1, 0}};
    gl->quad(corners);
}

void LevelDocument::drawPullQuadX1(double x1, double y1, double x2, double y2) {
    EngineGL* gl = SpriteEngine ? SpriteEngine->getGL() : nullptr;
    if (!gl) return;
    gl->setOutlines(false);
    drawQuadX1(x1, y1, x2, y2);
    // Four squares of 8 units sit outside the corners and touch the quad only at its corner
    // points.
    drawQuadX1(x1 - 8, y1 - 8, x1, y1);
    drawQuadX1(x2, y1 - 8, x2 + 8, y1);
    drawQuadX1(x1 - 8, y2, x1, y2 + 8);
    drawQuadX1(x2, y2, x2 + 8, y2 + 8);
}

// Draws from back to front: background, sprites, screen rectangle, handles or placer, then the
// palette, preview box and texts. Each helper must undo its own scaling and moves, because the
// next one builds on the same transform.
void LevelDocument::renderZTEngineScenes() {
    ZTEngine& e = *SpriteEngine;
    EngineGL& gl = *e.getGL();
    const double zoom = scenesZoom;
    gl.scale(zoom);
    // The mouse is applied before anything is drawn, so this frame already shows its effect.
    if (MouseDownFlag > 0) handleScenesMouse();
    // Children are brought to their parents here only while the animation is stopped.
    if (!ScenesAnimatedFlag)
        for (ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get())
            if (s->getParent()) s->syncWithParent();
    const bool contactBoxes = controls.contactBoxes && e.getSpriteList();
    // With contact boxes the sprites are drawn one by one below, with the blending that
    // drawBackgroundTiles leaves on. The bottom layer can then let the background through, so the
    // background is drawn whole.
    drawBackgroundTiles(!contactBoxes);

    if (contactBoxes) {
        // Sprites whose drawing lies wholly outside the view are left out.
        const std::optional<ZTWorldBox> shown = e.shownWorld(zoom, false);
        gl.translate(e.getOffsetX(), e.getOffsetY());
        // One pass over the list for each layer draws the layers bottom up, keeping the list's
        // order within a layer.
        for (int32_t layer = 1; layer <= 10; ++layer) {
            if (e.getLayerDisplayFlag(layer) != 1) continue;
            for (ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) {
                if (s->getLayer() != layer) continue;
                // Sprites with a solid state outside 0 to 98 get no contact box, and the test for
                // lying outside the view is told so.
                const bool box = s->getSolidState() >= 0 && s->getSolidState() <= 98;
                if (shown && s->drawsOutside(*shown, box)) {
                    s->drawNothing();
                    continue;
                }
                if (box) s->drawContactBox();
                s->drawSprite();
            }
        }
        gl.translate(-e.getOffsetX(), -e.getOffsetY());
    } else {
        e.drawSprites(zoom);
    }

    if (showRectFlag) {
        gl.setTexturing(false);
        gl.setOutlines(true);
        gl.setColor(1, 0, 0, 0.8);
        // Centres an 800 by 600 rectangle in the view, in scene units: a view of 1000 by 700 at
        // zoom 1 puts its corner at (100, 50). The scroll offset isn't applied, so it stays put
        // while the scene moves under it.
        const double x = e.getSizeX() / zoom / 2 - 400, y = e.getSizeY() / zoom / 2 - 300;
        drawQuadX1(x, y, x + 800, y + 600);
        gl.setOutlines(false);
        gl.setTexturing(true);
        gl.setColor(1, 1, 1, 1);
    }
    if (CurrentEditingMode == 1 || CurrentEditingMode == 2) {
        gl.translate(e.getOffsetX(), e.getOffsetY());
        drawScenesSpriteHandles();
        gl.translate(-e.getOffsetX(), -e.getOffsetY());
        // The current type follows the selection while editing and is 0 without one. The palette
        // marks this type, and a copy made by dragging starts from it.
        CurrentSprite = SelectedSprite && SelectedSprite->getMasterSprite() ? SelectedSprite->getMasterSprite()->getNumber() : 0;
    }
    if (CurrentEditingMode == 3) drawScenesSpritePlacer();
    if (CurrentEditingMode == 2 || CurrentEditingMode == 4) renderScenesSpritePalette();
    if (SelectedSprite || CurrentEditingMode == 3 || CurrentEditingMode == 4) drawPreviewBox();
    drawStatusTexts();
    e.swap();
}

void LevelDocument::drawBackgroundTiles(bool underBottomLayer) {
    ZTEngine& e = *SpriteEngine;
    EngineGL& gl = *e.getGL();
    gl.setTexturing(false);
    gl.setBlending(false);
    // The transform already holds the zoom, so the view's size is turned into scene units: 800
    // pixels at zoom 2 are 400 units.
    double width = e.getSizeX(), height = e.getSizeY();
    if (CurrentTab == 0) {
        width /= scenesZoom;
        height /= scenesZoom;
    }
    // Only the parts the bottom layer leaves in view are drawn.
    const std::vector<Area> covers = underBottomLayer ? bottomLayerCover(e, CurrentTab == 0 ? scenesZoom : 1, width, height) : std::vector<Area>();
    std::vector<Area> parts;
    // Reads `covers` and reuses `parts` for each cell; a cell wholly under the bottom layer draws
    // nothing.
    auto drawUncovered = [&](double x1, double y1, double x2, double y2) {
        uncoveredParts({x1, y1, x2, y2}, covers, parts);
        for (const Area& p : parts) drawQuadX1(p.x0, p.y0, p.x1, p.y1);
    };
    const double g = gridSizeValue(controls.gridSize);
    // Cells of fewer than a few pixels on the screen show as their mean grey: a checker that fine
    // reads as grey anyway, and drawing it cell by cell takes a quad for every pixel or two.
    constexpr double kFinestCellPixels = 4;
    const bool checkered = backgroundMode == 1 || backgroundMode == 2;
    const double a = backgroundMode == 1 ? 0.9 : 0.1, b = backgroundMode == 1 ? 0.8 : 0.3;
    // A grid of 16 at zoom 0.2 makes cells of 3.2 pixels, so mode 1 falls back to a plain grey of
    // 0.85.
    if (checkered && g * (CurrentTab == 0 ? scenesZoom : 1) >= kFinestCellPixels) {
        // The remainder of the offset within a cell, less one cell, so drawing starts before the
        // view's edge. With a grid of 16, an offset of 37.5 gives 5.5 - 16 = -10.5, and -5 gives
        // -21. The sum is done in whole thousandths, in 64 bits so that a large grid can't
        // overflow. The grid is at least 1, so `cell` is never 0.
        auto start = [g](double offset) {
            const int64_t cell = int64_t{truncToInt32(g)} * 1000;
            return static_cast<double>(int64_t{truncToInt32(offset * 1000)} % cell) / 1000 - g;
        };
        const double x0 = start(e.getOffsetX()), y0 = start(e.getOffsetY());
        // From up to two cells before the view's edge (scrolled left or up) to past its far edge.
        const int32_t columns = truncToInt32(width / g) + 3, rows = truncToInt32(height / g) + 3;
        // Whether an odd number of whole cells has been scrolled. `start` repeats after every cell
        // but the checker only after two, so the colours swap each time a cell is passed;
        // otherwise the pattern would jump instead of moving with the scene.
        const int32_t px = truncToInt32(std::fabs(truncToInt32(e.getOffsetX())) / g) % 2;
        const int32_t py = truncToInt32(std::fabs(truncToInt32(e.getOffsetY())) / g) % 2;
        const double first = px == py ? a : b, second = px == py ? b : a;
        for (int32_t i = 0; i < columns; ++i)
            for (int32_t j = 0; j < rows; ++j) {
                const double grey = (i + j) % 2 == 0 ? first : second;
                gl.setColor(grey, grey, grey, 1);
                drawUncovered(x0 + i * g, y0 + j * g, x0 + (i + 1) * g, y0 + (j + 1) * g);
            }
    } else {
        // Mode 4 is white and mode 3 black; a checker gets here only when its cells are too fine.
        const double grey = checkered ? (a + b) / 2 : backgroundMode == 4 ? 1 : 0;
        gl.setColor(grey, grey, grey, 1);
        drawUncovered(0, 0, width, height);
    }
    // White, texturing and blending are put back, because the sprites drawn next rely on them.
    gl.setColor(1, 1, 1, 1);
    gl.setTexturing(true);
    gl.setBlending(true);
}

// The sprite's rectangle about its pivot, in its rotated frame, in the current colour.
void LevelDocument::drawSpriteOutline(ZTEngineSprite& s) {
    EngineGL& gl = *SpriteEngine->getGL();
    const ZTEngineMasterSprite& t = *s.getMasterSprite();
    const double px = t.getPivotX() * s.getScaleX(), py = t.getPivotY() * s.getScaleY();
    // The origin moves to the pivot first, so the rotation turns the rectangle about that point.
    gl.translate(s.getPositionX() + px, s.getPositionY() + py);
    gl.rotate(s.getRotation());
    drawQuadX1(-px, -py, s.getSizeX() - px, s.getSizeY() - py);
    // Undone in reverse order, rotation before translation; the other way round the origin would
    // end up elsewhere.
    gl.rotate(-s.getRotation());
    gl.translate(-(s.getPositionX() + px), -(s.getPositionY() + py));
}

// Expects the scroll offset to be in the transform already, as the caller arranges, and works in
// scene units.
void LevelDocument::drawScenesSpriteHandles() {
    if (!SelectedSprite || !SelectedSprite->getMasterSprite()) return;
    ZTEngine& e = *SpriteEngine;
    EngineGL& gl = *e.getGL();
    ZTEngineSprite& s = *SelectedSprite;
    const ZTEngineMasterSprite& t = *s.getMasterSprite();
    const double px = t.getPivotX() * s.getScaleX(), py = t.getPivotY() * s.getScaleY();
    const double w = s.getSizeX(), h = s.getSizeY();
    const double cx = s.getPositionX() + px, cy = s.getPositionY() + py;

    gl.setTexturing(false);
    gl.setOutlines(true);
    if (s.getHasChildrenFlag()) {
        gl.setColor(0, 0, 1, 0.7);
        // Children are matched by their parent's name, not by the parent itself, so the children
        // of another sprite with the same name get a line too.
        for (ZTEngineSprite* c = e.getSpriteList().get(); c; c = c->getNext().get())
            if (const auto parent = c->getParent(); parent && parent->getName() == s.getName())
                gl.line(cx, cy, c->getCenterPositionX(), c->getCenterPositionY());
    }
    gl.setColor(0, 0, 1, 0.5);
    double r = 0, g = 0, b = 1, a = 0.5;
    if (const auto parent = s.getParent()) {
        // With a parent the colour stays green after the line, so the selection box below is drawn
        // green instead of blue.
        r = 0, g = 1, b = 0, a = 1;
        gl.setColor(r, g, b, a);
        gl.line(cx, cy, parent->getCenterPositionX(), parent->getCenterPositionY());
    }
    gl.translate(cx, cy);
    gl.rotate(s.getRotation());
    drawQuadX1(-px, -py, w - px, h - py);
    gl.setColor(0, 0, 1, 1);
    // A small square marks the pivot, which is the origin here.
    drawQuadX1(-2, -2, 2, 2);
    gl.setColor(0, 0, 1, 0.7);
    // The rotation handle. It must stay inside the hit box that handleEditMode lends to the
    // contact box, from w + 4 to w + 32 across and -32 to -4 down, measured from the sprite's
    // corner.
    drawQuadX1(w - px + 8, -py - 16, w - px + 16, -py - 8);
    gl.setOutlines(false);
    // The filled resize handle, which must likewise stay inside its hit box there, reaching from 4
    // units within the corner to 24 beyond it.
    drawQuadX1(w - px, h - py, w - px + 8, h - py + 8);
    gl.setTexturing(true);
    // The rotation is still in force, so both labels turn with the sprite.
    e.DrawText(format("%dx%d", truncToInt32(w), truncToInt32(h)), -w / 2, -h / 2 - 26, 12);
    e.DrawText(format("layer %d", s.getLayer()), -w / 2, -h / 2 - 13, 12);
    gl.rotate(-s.getRotation());
    gl.translate(-cx, -cy);
    gl.setColor(1, 1, 1, 1);
}

void LevelDocument::drawScenesSpritePlacer() {
    if (!SelectedSprite || !SelectedSprite->getMasterSprite()) return;
    EngineGL& gl = *SpriteEngine->getGL();
    // The pointer is asked for on every frame, because presses and drags alone would not move the
    // placer while no button is down.
    if (platform) std::tie(MouseX, MouseY) = platform->mouseInView();
    MouseX /= scenesZoom;
    MouseY /= scenesZoom;
    // The scroll offset isn't in the transform here, so the placer's position is counted from the
    // view's corner. A click takes the offset off when it places the real sprite.
    SelectedSprite->setCenterPositionX(MouseX, MouseY);
    gl.setTexturing(false);
    gl.setOutlines(true);
    gl.setColor(0, 1, 0, 0.5);
    drawSpriteOutline(*SelectedSprite);
    gl.setOutlines(false);
    gl.setTexturing(true);
    gl.setColor(1, 1, 1, 1);
    // The mouse fields hold view pixels everywhere else, so the zoom is multiplied back in before
    // leaving.
    MouseX *= scenesZoom;
    MouseY *= scenesZoom;
}

void LevelDocument::renderScenesSpritePalette() {
    ZTEngine& e = *SpriteEngine;
    EngineGL& gl = *e.getGL();
    // Cancels the zoom, so the palette is laid out in view pixels, the same numbers the mouse code
    // tests.
    gl.scale(1 / scenesZoom);
    gl.setTexturing(false);
    gl.setColor(1, 1, 1, 0.8);
    drawQuadX1(120, 20, 720, 520);
    // Near-white tints get darker cells, so that pale art still stands out.
    const double cell = controls.red + controls.green + controls.blue > 2.9 ? 0.6 : 0.9;
    // Must agree with paletteTypeNumberAt, or a click would pick another type than the one shown.
    // At scroll 0 the first cell is type 1; at scroll -2 it is 23.
    auto typeAt = [&](int32_t r, int32_t c) { return -11 * PaletteScrollPos + 11 * r + c + 1; };
    // The first pass draws the flat squares with texturing off; the art comes in a second pass
    // with texturing on.
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 0; c < 11; ++c) {
            const int32_t n = typeAt(r, c);
            if (!paletteTypeNumber(e, n)) continue;
            const double x = 130 + 50 * c, y = 60 + 50 * r;
            gl.setColor(cell, cell, cell, 1);
            drawQuadX1(x, y, x + 45, y + 45);
            if (n == CurrentSprite) {
                gl.setOutlines(true);
                gl.setColor(1, 0, 0, 1);
                drawQuadX1(x, y, x + 45, y + 45);
                // A second outline one pixel further out makes the mark thicker.
                drawQuadX1(x - 1, y - 1, x + 46, y + 46);
                gl.setOutlines(false);
            }
        }
    gl.setColor(cell, cell, cell, 1);
    // The two scroll buttons and the Text button. Their rectangles are repeated in handlePalette
    // and must be moved together with them.
    drawQuadX1(680, 345, 710, 375);
    drawQuadX1(680, 380, 710, 410);
    drawQuadX1(640, 25, 710, 55);
    gl.setTexturing(true);
    for (int32_t r = 0; r < 9; ++r)
        for (int32_t c = 0; c < 11; ++c) {
            const auto type = paletteTypeNumber(e, typeAt(r, c));
            if (!type) continue;
            const auto s = type->newSpriteAtX(0, 0);
            // Fitting comes before placing, since placeByContactBox uses the size the sprite has
            // by then.
            fitInto(*s, 45, 45);
            placeByContactBox(*s, 45, 45, 130 + 50 * c + 22, 60 + 50 * r + 22);
            // Alpha is fixed at 1, so the types can be seen even when the chosen colour is
            // transparent.
            s->setColorR(controls.red, controls.green, controls.blue, 1);
            s->drawSprite();
        }
    gl.setColor(0, 0, 0, 1);
    e.DrawText("^", 690, 355, 16);
    e.DrawText("v", 690, 390, 16);
    e.DrawText("Select new sprite-type", 130, 30, 12);
    e.DrawText("Text", 650, 30, 16);
    // The type under the pointer, by number and name.
    if (platform) {
        const auto [mx, my] = platform->mouseInView();
        // Gives 0 when the pointer is over no cell, for which paletteTypeNumber finds no type, so
        // no name is drawn.
        const int32_t n = paletteTypeNumberAt(PaletteScrollPos, static_cast<float>(mx), static_cast<float>(my));
        if (const auto hovered = paletteTypeNumber(e, n))
            e.DrawText(format("%d '%s'", n, hovered->getName().c_str()), 330, 30, 12);
    }
    gl.setColor(1, 1, 1, 1);
    // Brings the zoom back for whatever is drawn next.
    gl.scale(scenesZoom);
}

void LevelDocument::drawPreviewBox() {
    ZTEngine& e = *SpriteEngine;
    EngineGL& gl = *e.getGL();
    gl.scale(1 / scenesZoom);
    gl.setTexturing(false);
    gl.setColor(1, 1, 1, kPreviewBoxOpacity);
    // A press in this 120 by 120 square opens the palette, so its size must match the test in the
    // mouse code.
    drawQuadX1(0, 0, 120, 120);
    gl.setTexturing(true);
    gl.setColor(1, 1, 1, 1);

    const bool text = SelectedSprite && SelectedSprite->getSolidState() == kSolidText;
    // Text sprites share one type of the engine's own, so the current type number is passed over
    // for them.
    const auto type = text ? e.getTextMasterSprite() : e.getMasterSpriteNumber(CurrentSprite);
    if (type) {
        const auto preview = type->newSpriteAtX(0, 0);
        if (text) {
            preview->setSizeX(16, 16);
            // The value comes straight from the control's text, so the preview shows what is typed
            // there.
            preview->setExtra1(truncToInt32(std::strtod(controls.extra1.c_str(), nullptr)));
        }
        // The 100 by 80 limit is smaller than the box and leaves room for the name above and the
        // hint below.
        fitInto(*preview, 100, 80);
        if (SelectedSprite) preview->setSolidState(SelectedSprite->getSolidState());
        if (text)
            preview->setCenterPositionX(30, 50);
        else
            placeByContactBox(*preview, 100, 80, 60, 60);
        // Alpha is included here, unlike in the palette, so the preview shows the colour exactly
        // as chosen.
        preview->setColorR(controls.red, controls.green, controls.blue, controls.alpha);
        preview->drawSprite();
    }
    e.setCurrentFont(0);
    gl.setColor(0, 0, 0, 1);
    // The type can be missing, for instance when the current number is 0 without a selection; the
    // name is then left blank.
    const auto current = e.getMasterSpriteNumber(CurrentSprite);
    e.DrawText(text ? std::string("Text Sprite")
                    : format("%d '%s'", CurrentSprite, current ? current->getName().c_str() : ""),
               5, 10, 10);
    gl.setColor(0.7, 0.7, 0.7, 1);
    e.DrawText("Click to change", 25, 107, 10);

    // Modes 2 and 3 have dark backgrounds, where the text is red instead of black.
    const bool dark = backgroundMode == 2 || backgroundMode == 3;
    gl.setColor(dark ? 1 : 0, 0, 0, 1);
    e.setCurrentFont(0);
    if (SelectedSprite) {
        const ZTEngineSprite& s = *SelectedSprite;
        if (MouseDragMode == 2) {
            e.DrawText(format("Scale %d%% , %d%%", truncToInt32(s.getScaleX() * 100), truncToInt32(s.getScaleY() * 100)), 125, 10, 12);
        } else if (MouseDragMode == 3) {
            e.DrawText(format("Rotate %d", truncToInt32(s.getRotation())), 125, 10, 12);
        } else if (MouseDragMode == 1) {
            // The delta counts view pixels since the press, while the offset beside it is in scene
            // units.
            int32_t dx = truncToInt32(MouseX - MouseDownX), dy = truncToInt32(MouseY - MouseDownY);
            if (shiftKeyDown) {
                // Follows the Shift rule of the drag, where the smaller movement is dropped: 30
                // and 12 read as 30 and 0. Equal movements are both kept.
                if (std::abs(dx) < std::abs(dy)) dx = 0;
                else if (std::abs(dy) < std::abs(dx)) dy = 0;
            }
            e.DrawText(format("Offset %d,%d delta: %d,%d ", truncToInt32(s.getPositionX()), truncToInt32(s.getPositionY()), dx, dy),
                       125, 10, 12);
        }
    }
    gl.setColor(1, 1, 1, 1);
    gl.scale(scenesZoom);
}

// Drawn last, in view pixels, so zooming changes neither the place nor the size of the texts.
void LevelDocument::drawStatusTexts() {
    ZTEngine& e = *SpriteEngine;
    EngineGL& gl = *e.getGL();
    e.setCurrentFont(0);
    gl.scale(1 / scenesZoom);
    const bool dark = backgroundMode == 2 || backgroundMode == 3;
    gl.setColor(dark ? 1 : 0, 0, 0, 1);
    if (ScenesAnimatedFlag) e.DrawText("Animation running, Stop to enable editing", 20, 20, 12);
    // The negated offset is the scene position at the view's top-left corner. The text sits beside
    // the preview box, or below the animation notice while that is shown.
    if (MouseDragMode == 99)
        e.DrawText(format("Screen offset %d , %d", truncToInt32(-e.getOffsetX()), truncToInt32(-e.getOffsetY())),
                   ScenesAnimatedFlag ? 20 : 125, ScenesAnimatedFlag ? 42 : 10, 12);
    gl.setColor(1, 1, 1, 1);
    gl.scale(scenesZoom);
}
