#pragma once
// The space a ship can fly in, worked out from a level's records: a raster over the level in
// which a point is open when no standing wall comes within the ship's reach of it. Doors,
// switches, cracked walls and moving blocks are not standing walls: they open or move in play,
// and whoever asks blocks them in as they stand (`closeRect`). The raster answers flood fills
// (what can be reached from a point) and routes (the shortest way between two points).
#include <cstdint>
#include <vector>

#include "engine/zt_engine_files.h"

namespace resgen {

struct SpacePoint {
    double x, y;
};

class SpaceGrid {
public:
    // Over the records' extent, a point every `step` units, open where every standing wall is
    // farther than `clearance` (the ship's radius and a little).
    SpaceGrid(const std::vector<SpriteListRecord>& records, double clearance, double step = 20);

    int index(double x, double y) const;  // the nearest raster point; -1 off the raster
    SpacePoint point(int i) const;
    bool open(int i) const { return i >= 0 && open_[static_cast<size_t>(i)]; }
    bool openAt(double x, double y) const { return open(index(x, y)); }
    size_t size() const { return open_.size(); }

    // Closes every point within the clearance of a turned rectangle (centre, size, degrees).
    void closeRect(double cx, double cy, double w, double h, double rotation);

    // Every point reached from the open point nearest `from` (none when there is no open point
    // within `snap`).
    std::vector<uint8_t> reach(SpacePoint from, double snap = 120) const;
    // The shortest way over open points from `from` to `to` (or, when `to` lies off the open
    // way, to the reached point nearest it within `snap`), as points to fly through in turn;
    // empty when there is none.
    std::vector<SpacePoint> route(SpacePoint from, SpacePoint to, double snap = 120) const;
    // The open point nearest to a point within `snap`; -1 when none.
    int nearestOpen(SpacePoint p, double snap) const;
    // Whether the straight line between two points keeps to open points.
    bool clearLine(SpacePoint a, SpacePoint b) const;

private:
    double left_ = 0, top_ = 0, step_ = 20, clearance_ = 0;
    int cols_ = 0, rows_ = 0;
    std::vector<uint8_t> open_;
};

// A wall that stands for the whole visit: solid, never scripted, and none of the things that
// open (doors, switches, cracked walls).
bool isStandingWall(const SpriteListRecord& r);

}  // namespace resgen
