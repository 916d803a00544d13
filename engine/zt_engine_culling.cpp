// Culling: sprites far from the view go to the hidden list, hidden ones near it come back.
// Only root sprites are measured, by their drawn rectangles; children follow their parents.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/real_to_int.h"

namespace {

struct Margins {
    double x, y;
};

// Up to this half-extent on an axis a sprite is measured by its centre, as the margins were
// made for; a longer one by its drawn rectangle shortened by this much at either end, so that
// it stays while any part of it is on screen or within reach of the ship.
constexpr double kSmallHalfExtent = 80;

// The sprite's drawn rectangle, turned about its pivot, as a box in the world.
ZTWorldBox measureDrawnBox(const ZTEngineSprite& s) {
    const ZTEngineMasterSprite* type = s.getMasterSprite();
    const double px = (type ? type->getPivotX() : 0) * s.getScaleX();
    const double py = (type ? type->getPivotY() : 0) * s.getScaleY();
    const double w = s.getSizeX(), h = s.getSizeY();
    if (s.getRotation() == 0) return {s.getPositionX(), s.getPositionY(), s.getPositionX() + w, s.getPositionY() + h};
    const double turn = s.getRotation() * std::numbers::pi / 180;
    const double c = std::cos(turn), sn = std::sin(turn);
    const double ox = s.getPositionX() + px, oy = s.getPositionY() + py;
    ZTWorldBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (double x : {-px, w - px})
        for (double y : {-py, h - py}) {
            const double wx = ox + c * x - sn * y, wy = oy + sn * x + c * y;
            b = {std::min(b.x0, wx), std::min(b.y0, wy), std::max(b.x1, wx), std::max(b.y1, wy)};
        }
    return b;
}

// How far the view centre lies from the span lo..hi shortened at both ends, truncated toward
// zero; a span no longer than twice the small half-extent is its middle.
int64_t distanceTo(double lo, double hi, double centre) {
    const double middle = (lo + hi) / 2;
    const double reach = std::max(0.0, (hi - lo) / 2 - kSmallHalfExtent);
    const double from = middle - reach, to = middle + reach;
    const double d = centre < from ? from - centre : centre > to ? centre - to : 0;
    return std::llabs(int64_t{truncToInt32(d)});
}

}  // namespace

// Measured again only when the sprite's geometry or a sprite type's has changed: most of a
// level lies still, culling measures half the hidden list every other pass, and the editor's
// drawing measures every sprite of a frame.
ZTWorldBox ZTEngine::drawnBox(const ZTEngineSprite& s) const {
    ZTEngineSprite::CullBox& cached = s.cullBox_;
    if (cached.typeEpoch != typeGeometryEpoch_) cached = {measureDrawnBox(s), typeGeometryEpoch_};
    return cached.box;
}

void ZTEngine::cullingDistances(ZTEngineSprite& s, double cx, double cy, int64_t& dx, int64_t& dy) const {
    const ZTWorldBox box = drawnBox(s);
    dx = distanceTo(box.x0, box.x1, cx);
    dy = distanceTo(box.y0, box.y1, cy);
}

void ZTEngine::handleSpriteCulling() {
    const double cx = SizeX_ / 2 - OffsetX_;
    const double cy = SizeY_ / 2 - OffsetY_;
    const bool turned = Rotation_ > 0.1;  // a turned view: half the width on both axes
    const double half = SizeX_ / 2;
    const Margins background = turned ? Margins{half + 500, half + 500} : Margins{half + 500, SizeY_ / 2 + 500};
    const Margins shortRange = turned ? Margins{half + 180, half + 180} : Margins{half + 80, SizeY_ / 2 + 80};
    const Margins normal = turned ? Margins{half + 400, half + 400} : Margins{half + 300, SizeY_ / 2 + 250};
    auto marginsOf = [&](const ZTEngineSprite& s) -> const Margins& {
        if (s.getLayer() <= 1) return background;
        if ((s.getSolidState() == 2 || s.getSolidState() == 3) && !s.getHasChildrenFlag()) return shortRange;
        return normal;
    };
    auto nearEnough = [&](ZTEngineSprite& s) {
        int64_t dx, dy;
        cullingDistances(s, cx, cy, dx, dy);
        const Margins& m = marginsOf(s);
        return dx < m.x && dy < m.y;
    };
    auto farEnough = [&](ZTEngineSprite& s) {
        int64_t dx, dy;
        cullingDistances(s, cx, cy, dx, dy);
        const Margins& m = marginsOf(s);
        return dx > m.x || dy > m.y;
    };

    int32_t& window = hiddenSpritesCountCullCounter_;
    if (!ZTHiddenSpriteList_) {
        // Nothing hidden: the sweep is complete at once, and hiding is considered. The count
        // of the last walk stays, and sizes the next window.
        window = 0;
    } else {
        const int32_t previous = hiddenSpritesCount_;
        const int32_t size = previous <= 299 ? previous + 1 : previous / 2 + 10;
        hiddenSpritesCount_ = 0;
        // Plain pointers: showing and hiding move sprites between the lists, which own them.
        for (ZTEngineSprite* s = ZTHiddenSpriteList_.get(); s;) {
            ZTEngineSprite* next = s->NextSprite.get();
            const int32_t position = ++hiddenSpritesCount_;
            if (s->ParentSprite.expired() && position > window && position <= window + size && nearEnough(*s))
                showSprite(s);
            s = next;
        }
        for (ZTEngineSprite* s = ZTHiddenSpriteList_.get(); s;) {
            ZTEngineSprite* next = s->NextSprite.get();
            if (!s->ParentSprite.expired()) {
                if (const SpriteRef parent = s->getParent(); parent && !parent->HiddenFlag) showSprite(s);
            }
            s = next;
        }
        window += size;
        if (window > hiddenSpritesCount_ || window < 0) window = 0;
        if (window != 0) return;  // the sweep goes on at the next run
    }

    if (cullSpritesFlag_) {
        for (ZTEngineSprite* s = ZTSpriteList_.get(); s;) {
            ZTEngineSprite* next = s->NextSprite.get();
            if (s->ParentSprite.expired() && farEnough(*s)) hideSprite(s);
            s = next;
        }
    }
    // A visible child can have a hidden parent only while something is hidden: a sprite in the
    // hidden list, or one whose hidden flag was set outside it.
    if (!cullSpritesFlag_ && !ZTHiddenSpriteList_ && !looseHiddenFlags_) return;
    for (ZTEngineSprite* s = ZTSpriteList_.get(); s;) {
        ZTEngineSprite* next = s->NextSprite.get();
        if (!s->ParentSprite.expired()) {
            if (const SpriteRef parent = s->getParent(); parent && parent->HiddenFlag) hideSprite(s);
        }
        s = next;
    }
}
