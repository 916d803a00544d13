// The torn-paper look of menu scenes: every opaque sheet of paper gets four edge strips and a
// drop shadow of four corners and four edges.
#include <cmath>
#include <numbers>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_scene_catalog.h"
#include "engine/paper_edges.h"
#include "engine/zt_engine_master_sprite.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A new sprite of `type` with its centre at (cx, cy); nothing when the type is missing.
void place(ZTEngine& engine, int32_t type, int32_t layer, double rotation, double w, double h, double cx,
           double cy, const ZTEngineSprite* colourOf) {
    const auto s = engine.newSprite(type, 0, 0);
    if (!s) return;
    s->setLayer(layer);
    s->setRotation(rotation);
    s->setSizeX(w, h);
    s->setCenterPositionX(cx, cy);
    if (colourOf) s->setColorR(colourOf->getColorRed(), colourOf->getColorGreen(), colourOf->getColorBlue(), 1);
}

void decorate(ZTEngine& engine, const ZTEngineSprite& paper) {
    using namespace menu_scene;
    const int32_t n = paper.getLayer();
    const double W = paper.getSizeX(), H = paper.getSizeY();
    const double r = paper.getRotation();
    const double t = r * kPi / 180;
    const double cx = paper.getPositionX() + W / 2, cy = paper.getPositionY() + H / 2;

    // Edge strips, in the paper's own colour.
    place(engine, kPaperEdgeType, n, r + 180, 5, H + 6, cx + W / 2 * std::cos(t - kPi), cy + W / 2 * std::sin(t - kPi), &paper);
    place(engine, kPaperEdgeType, n, r, 5, H + 6, cx + W / 2 * std::cos(t), cy + W / 2 * std::sin(t), &paper);
    place(engine, kPaperEdgeType, n, r + 270, 5, W + 6, cx + H / 2 * std::cos(t - kPi / 2), cy + H / 2 * std::sin(t - kPi / 2), &paper);
    place(engine, kPaperEdgeType, n, r + 90, 5, W + 6, cx + H / 2 * std::cos(t + kPi / 2), cy + H / 2 * std::sin(t + kPi / 2), &paper);

    // The shadow, one layer below, offset down and right.
    const double sx = cx + 4, sy = cy + 4;
    const double SW = W + 4, SH = H + 4;
    const double a = (SW - 20) / 2, b = (SH - 20) / 2;
    const double R = std::sqrt(a * a + b * b);
    const double phi = R > 0 ? std::acos(a / R) : 0;
    const int32_t below = n - 1;
    const struct {
        double rotation, angle;
    } corners[] = {{r, t - phi}, {r + 90, t + phi}, {r + 180, t + kPi - phi}, {r + 270, t + phi + kPi}};
    for (const auto& c : corners)
        place(engine, kShadowCornerType, below, c.rotation, 20, 20, sx + R * std::cos(c.angle), sy + R * std::sin(c.angle), nullptr);
    place(engine, kShadowEdgeType, below, r + 180, 20, SH - 20, sx + SW / 2 * std::cos(t - kPi), sy + SW / 2 * std::sin(t - kPi), nullptr);
    place(engine, kShadowEdgeType, below, r, 20, SH - 20, sx + SW / 2 * std::cos(t), sy + SW / 2 * std::sin(t), nullptr);
    place(engine, kShadowEdgeType, below, r + 270, 20, SW - 20, sx + SH / 2 * std::cos(t - kPi / 2), sy + SH / 2 * std::sin(t - kPi / 2), nullptr);
    place(engine, kShadowEdgeType, below, r + 90, 20, SW - 20, sx + SH / 2 * std::cos(t + kPi / 2), sy + SH / 2 * std::sin(t + kPi / 2), nullptr);
}

}  // namespace

void MenuDelegate::fixPaperEdges() {
    using namespace menu_scene;
    shapeShadowTypes(engine_);

    // New sprites go in at the head, so walking on from the old head never visits them.
    for (SpriteRef s = engine_.getSpriteList(); s; s = s->getNext()) {
        const ZTEngineMasterSprite* type = s->getMasterSprite();
        if (!type || s->getLayer() <= 1 || s->getSolidState() > 98) continue;
        if (type->getNumber() == kHiddenOnMenusType) s->setLayer(0);
        else if (type->getNumber() == kPaperType && s->getColorAlpha() == 1) decorate(engine_, *s);
    }
}
