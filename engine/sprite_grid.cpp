/*
 * Answers which listed sprites might cover a point, or share a type, without walking the list. A
 * sprite's bounding box becomes a range of 128-unit cells; file records that range, the type and
 * the type bucket position on the sprite itself, and unfile works from those records, not from the
 * current geometry. Geometry changes only queue the sprite, and the queue is worked off at the
 * next lookup. Ranks order the results: build numbers the list from zero and later heads count
 * downward. The grid holds plain pointers, so a sprite has to leave it before being destroyed.
 */
#include "engine/sprite_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/zt_engine_master_sprite.h"

namespace {

constexpr double kMaxCell = 1 << 30;  // cell numbers filed; beyond them a sprite is wide
constexpr int64_t kMaxCellsFiled = 64;  // a sprite over more cells goes to the wide bucket

// The last element fills the hole, so a bucket keeps no order; a sprite that is not there is
// ignored.
void eraseOne(std::vector<ZTEngineSprite*>& v, ZTEngineSprite* s) {
    const auto it = std::find(v.begin(), v.end(), s);
    if (it == v.end()) return;
    *it = v.back();
    v.pop_back();
}

// Sprites without a type are filed under a number no type has.
int32_t typeOf(const ZTEngineSprite& s) {
    return s.getMasterSprite() ? s.getMasterSprite()->getNumber() : INT32_MIN;
}

}  // namespace

SpriteGrid::~SpriteGrid() { clear(); }

void SpriteGrid::build(ZTEngineSprite* head) {
    built_ = true;
    headRank_ = 0;
    int64_t rank = 0;
    for (ZTEngineSprite* s = head; s; s = s->NextSprite.get()) {
        if (s->grid_) s->grid_->remove(s);  // a sprite is filed in one grid at most
        s->gridRank_ = rank++;
        file(s);
    }
}

void SpriteGrid::clear() {
    auto unmark = [](ZTEngineSprite* s) {
        s->grid_ = nullptr;
        s->gridStaleIndex_ = -1;
    };
    for (auto& [k, sprites] : cells_)
        for (ZTEngineSprite* s : sprites) unmark(s);
    for (ZTEngineSprite* s : wide_) unmark(s);
    for (ZTEngineSprite* s : stale_) unmark(s);
    // Every filed sprite is in byType_, so this loop alone reaches them all; unmarking one twice
    // does no harm.
    for (auto& [k, sprites] : byType_)
        for (ZTEngineSprite* s : sprites) unmark(s);
    byType_.clear();
    cells_.clear();
    wide_.clear();
    stale_.clear();
    built_ = false;
}

void SpriteGrid::insertAtHead(ZTEngineSprite* sprite) {
    // Done even when this grid is not built, so that the old grid keeps no pointer to a sprite
    // that has left its list.
    if (sprite->grid_) sprite->grid_->remove(sprite);  // filed with the list it came from
    if (!built_) return;
    // Counting down spares renumbering the rest: after a build with ranks 0, 1, 2 the next heads
    // get -1 and -2.
    sprite->gridRank_ = --headRank_;
    file(sprite);
}

void SpriteGrid::remove(ZTEngineSprite* sprite) {
    if (sprite->grid_ != this) return;
    unfile(sprite);
    if (const int32_t i = sprite->gridStaleIndex_; i >= 0) {
        stale_[i] = stale_.back();
        // The entry moved into the gap must learn its new index. If the sprite was itself the last
        // entry, this writes its own index back, which is why the reset to -1 comes after.
        stale_[i]->gridStaleIndex_ = i;
        stale_.pop_back();
        sprite->gridStaleIndex_ = -1;
    }
    sprite->grid_ = nullptr;
}

void SpriteGrid::markStale(ZTEngineSprite* sprite) {
    // The index doubles as the queued flag, so many changes between two lookups cost one refiling.
    if (sprite->grid_ != this || sprite->gridStaleIndex_ >= 0) return;
    sprite->gridStaleIndex_ = static_cast<int32_t>(stale_.size());
    stale_.push_back(sprite);
}

void SpriteGrid::refreshStale() {
    for (ZTEngineSprite* s : stale_) {
        s->gridStaleIndex_ = -1;
        const CellRange range = rangeOf(*s);
        // A move that stays within the same cells and type needs no refiling, as the buckets
        // already hold the sprite correctly.
        if (typeOf(*s) == s->gridType_ && range.wide == s->gridWide_ && range.x0 == s->gridX0_ && range.y0 == s->gridY0_ &&
            range.x1 == s->gridX1_ && range.y1 == s->gridY1_)
            continue;
        unfile(s);
        file(s);
    }
    stale_.clear();
}

// The world box holding every point either hit test can accept, padded against rounding; wide
// when unbounded, not finite or too large to file cell by cell.
SpriteGrid::CellRange SpriteGrid::rangeOf(ZTEngineSprite& s) {
    CellRange wide;
    wide.wide = true;
    const ZTEngineMasterSprite* m = s.MasterSprite.get();
    const double px = (m ? m->getPivotX() : 0) * s.ScaleX;
    const double py = (m ? m->getPivotY() : 0) * s.ScaleY;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto addWorld = [&](double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    // The matrix is brought up to date first, or the box would be computed from the sprite's
    // former position.
    if (s.needToAdjustTransform) s.adjustTransform();
    const ZTAffineTransform& t = s.Transform;
    // Sprite space back to the world: the transform is a turn and a shift.
    auto addBox = [&](double ox, double oy, double w, double h) {
        for (double qx : {ox, ox + w})
            for (double qy : {oy, oy + h})
                addWorld(t.a * (qx - t.tx) + t.b * (qy - t.ty), t.c * (qx - t.tx) + t.d * (qy - t.ty));
    };
    addBox(-px, -py, s.SizeX, s.SizeY);  // the drawn rectangle
    if (m) {
        if (s.SizeX < 5 && s.SizeY < 5) {
            // Tiny sprites match anywhere within the quick-reject circle, or anywhere at all
            // when the contact box starts beyond the pivot.
            if (m->getContactX() > m->getPivotX() || m->getContactY() > m->getPivotY()) return wide;
            // spriteWidth serves as a squared radius here, so 25 gives r = 5; the max keeps a
            // negative value from becoming NaN.
            const double r = std::sqrt(std::max(0.0, s.spriteWidth));
            addWorld(s.getCenterPositionX() - r, s.getCenterPositionY() - r);
            addWorld(s.getCenterPositionX() + r, s.getCenterPositionY() + r);
        } else {
            addBox(m->getContactX() * s.ScaleX - px, m->getContactY() * s.ScaleY - py,
                   m->getContactSizeX() * s.ScaleX, m->getContactSizeY() * s.ScaleY);
        }
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return wide;
    // The padding is at least 1 and grows with the coordinates. A box from 0 to 64 spans -1 to 65
    // and so covers columns -1 and 0.
    const double pad = 1 + 1e-9 * std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)});
    const double cx0 = std::floor((x0 - pad) / kCellSize), cy0 = std::floor((y0 - pad) / kCellSize);
    const double cx1 = std::floor((x1 + pad) / kCellSize), cy1 = std::floor((y1 + pad) / kCellSize);
    // Tested while still in double, before the casts below, which could not hold larger cell
    // numbers.
    if (cx0 < -kMaxCell || cy0 < -kMaxCell || cx1 > kMaxCell || cy1 > kMaxCell) return wide;
    // A box of 8 by 8 cells is still filed; 9 by 8 makes 72 and goes wide.
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > kMaxCellsFiled) return wide;
    CellRange range;
    range.x0 = static_cast<int32_t>(cx0), range.y0 = static_cast<int32_t>(cy0);
    range.x1 = static_cast<int32_t>(cx1), range.y1 = static_cast<int32_t>(cy1);
    return range;
}

// The sprite must not be filed already: the records written here replace the old ones, which
// unfile would need to find its buckets.
void SpriteGrid::file(ZTEngineSprite* s) {
    const CellRange range = rangeOf(*s);
    s->grid_ = this;
    s->gridType_ = typeOf(*s);
    auto& sameType = byType_[s->gridType_];
    s->gridTypeIndex_ = static_cast<int32_t>(sameType.size());
    sameType.push_back(s);
    s->gridWide_ = range.wide;
    s->gridX0_ = range.x0, s->gridY0_ = range.y0, s->gridX1_ = range.x1, s->gridY1_ = range.y1;
    if (range.wide) {
        wide_.push_back(s);
        return;
    }
    for (int32_t x = range.x0; x <= range.x1; ++x)
        for (int32_t y = range.y0; y <= range.y1; ++y) cells_[key(x, y)].push_back(s);
}

void SpriteGrid::unfile(ZTEngineSprite* s) {
    if (const auto it = byType_.find(s->gridType_); it != byType_.end()) {
        auto& sameType = it->second;
        // The stored index makes this removal constant in time; the sprite moved into the gap
        // takes over that index.
        sameType[s->gridTypeIndex_] = sameType.back();
        sameType[s->gridTypeIndex_]->gridTypeIndex_ = s->gridTypeIndex_;
        sameType.pop_back();
    }
    if (s->gridWide_) {
        eraseOne(wide_, s);
        return;
    }
    for (int32_t x = s->gridX0_; x <= s->gridX1_; ++x)
        for (int32_t y = s->gridY0_; y <= s->gridY1_; ++y) {
            const auto it = cells_.find(key(x, y));
            if (it == cells_.end()) continue;
            eraseOne(it->second, s);
            // Dropping emptied cells keeps the map from growing with every place a sprite has
            // passed through.
            if (it->second.empty()) cells_.erase(it);
        }
}

bool SpriteGrid::cellOf(ZTPoint point, int32_t& x, int32_t& y) const {
    const double fx = std::floor(point.x / kCellSize), fy = std::floor(point.y / kCellSize);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return false;
    // Beyond the filed cells only wide sprites can hold the point; no cell has this number.
    auto clamp = [](double f) { return std::fabs(f) > kMaxCell ? INT32_MAX : static_cast<int32_t>(f); };
    x = clamp(fx);
    y = clamp(fy);
    return true;
}

bool SpriteGrid::collect(std::span<const ZTPoint> points, int64_t fromRank, std::vector<ZTEngineSprite*>& out) {
    out.clear();
    // All points are checked before anything else happens, so a false return leaves `out` empty
    // and the stale queue untouched.
    for (const ZTPoint p : points) {
        int32_t x, y;
        if (!cellOf(p, x, y)) return false;
    }
    refreshStale();  // first: refiling adds and drops cells
    std::vector<const std::vector<ZTEngineSprite*>*> cells;
    for (const ZTPoint p : points) {
        int32_t x, y;
        if (!cellOf(p, x, y)) return false;
        // Points that fall in one cell add its bucket once.
        if (const auto* sprites = cell(x, y); sprites && std::find(cells.begin(), cells.end(), sprites) == cells.end())
            cells.push_back(sprites);
    }
    cells.push_back(&wide_);
    for (const auto* sprites : cells)
        for (ZTEngineSprite* s : *sprites)
            if (s->gridRank_ >= fromRank) out.push_back(s);
    std::sort(out.begin(), out.end(), [](const ZTEngineSprite* a, const ZTEngineSprite* b) { return a->gridRank_ < b->gridRank_; });
    // A sprite spanning two probed cells was added twice. Ranks are unique within the grid, so the
    // sort has put its copies side by side.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

// Null means the type was not filed since the last clear; an emptied bucket stays in the map, so
// an empty vector is possible too. The pointer leads into the grid's own storage, which later
// filing or clearing changes.
const std::vector<ZTEngineSprite*>* SpriteGrid::ofType(int32_t type) {
    refreshStale();
    const auto it = byType_.find(type);
    return it == byType_.end() ? nullptr : &it->second;
}

const std::vector<ZTEngineSprite*>* SpriteGrid::cell(int32_t x, int32_t y) const {
    // Uses find because indexing the map would create an empty cell for each probe that misses.
    const auto it = cells_.find(key(x, y));
    return it == cells_.end() ? nullptr : &it->second;
}
