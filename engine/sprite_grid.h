#pragma once
// A uniform grid over the visible list for the point lookups: each sprite is filed in the
// cells its drawn rectangle and contact box can cover, so a probe tests only the sprites of
// one cell (and the few too wide, unbounded or non-finite to file) instead of the whole list.
//
// The grid is kept in step lazily: geometry setters mark a filed sprite stale, list changes
// file and unfile sprites, and anything the grid cannot follow (a swapped list, a changed
// sprite type) drops it whole, to be rebuilt from the list at the next probe. Every sprite
// also carries its list rank (smaller toward the head), so ties break as a walk would.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/zt_engine_sprite.h"

class SpriteGrid {
public:
    static constexpr double kCellSize = 128;

    SpriteGrid() = default;
    ~SpriteGrid();
    SpriteGrid(const SpriteGrid&) = delete;
    SpriteGrid& operator=(const SpriteGrid&) = delete;

    bool isBuilt() const { return built_; }
    // Files every sprite of the list from its head; the grid must be empty.
    void build(ZTEngineSprite* head);
    void clear();  // unfiles everything; the next probe rebuilds

    void insertAtHead(ZTEngineSprite* sprite);  // a sprite linked at the visible head
    void remove(ZTEngineSprite* sprite);        // a filed sprite leaves the visible list
    void markStale(ZTEngineSprite* sprite);     // a filed sprite's geometry changed

    // The sprites whose regions may hold the point, after refiling stale ones; false when the
    // point itself cannot be placed (not finite), and the caller walks the list instead.
    template <typename Visit>
    bool forCandidates(ZTPoint point, Visit visit);
    // The filed sprites from rank `fromRank` on whose regions may hold any of the points, once
    // each, in list order; false (and nothing) when a point cannot be placed.
    bool collect(std::span<const ZTPoint> points, int64_t fromRank, std::vector<ZTEngineSprite*>& out);
    // The filed sprites of a sprite type number, in no order.
    const std::vector<ZTEngineSprite*>* ofType(int32_t type);

private:
    struct CellRange {
        int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // empty: in no cell
        bool wide = false;                         // in the wide bucket
    };
    static uint64_t key(int32_t x, int32_t y) {
        return (uint64_t{static_cast<uint32_t>(x)} << 32) | static_cast<uint32_t>(y);
    }
    static CellRange rangeOf(ZTEngineSprite& sprite);
    void file(ZTEngineSprite* sprite);
    void unfile(ZTEngineSprite* sprite);
    void refreshStale();
    bool cellOf(ZTPoint point, int32_t& x, int32_t& y) const;
    const std::vector<ZTEngineSprite*>* cell(int32_t x, int32_t y) const;

    bool built_ = false;
    int64_t headRank_ = 0;
    std::unordered_map<uint64_t, std::vector<ZTEngineSprite*>> cells_;
    std::vector<ZTEngineSprite*> wide_;
    std::vector<ZTEngineSprite*> stale_;
    std::unordered_map<int32_t, std::vector<ZTEngineSprite*>> byType_;
};

template <typename Visit>
bool SpriteGrid::forCandidates(ZTPoint point, Visit visit) {
    int32_t x, y;
    if (!cellOf(point, x, y)) return false;
    refreshStale();
    if (const auto* sprites = cell(x, y))
        for (ZTEngineSprite* s : *sprites) visit(*s);
    for (ZTEngineSprite* s : wide_) visit(*s);
    return true;
}
