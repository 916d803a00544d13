/*
 * Turns level records into a grid of open and closed points and searches it. The constructor sizes
 * the grid, opens every point and then closes those near standing walls; closeRect can close more
 * later, and nothing opens a point again. Points are numbered row by row, and index and point
 * convert between that number and level units. The searches first snap their ends to open points
 * with nearestOpen, then spread outwards breadth first.
 */
#include "data/level_space.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

namespace resgen {

namespace {

constexpr double kDegrees = std::numbers::pi / 180;

// Cracked walls are told by name because their sprite type lies outside the range tested here.
bool opens(const SpriteListRecord& r) {
    return (r.spriteType >= 58 && r.spriteType <= 63) || r.name == "Cracked Wall";
}

}  // namespace

// A script may move the record and layer 0 keeps it hidden, so either one rules it out even when
// it is solid.
bool isStandingWall(const SpriteListRecord& r) {
    return r.solidState == 1 && r.script == 0 && r.layer > 0 && !opens(r);
}

SpaceGrid::SpaceGrid(const std::vector<SpriteListRecord>& records, double clearance, double step)
    : step_(step), clearance_(clearance) {
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (const SpriteListRecord& r : records) {
        if (r.layer == 1) continue;  // the paper reaches past the walls
        x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width), y1 = std::max(y1, r.y + r.height);
    }
    // With no record counted the extent becomes a single point, and the margins alone give a small
    // grid: 200 / 20 + 1 = 11 points a side at the default step.
    if (x0 > x1) x0 = y0 = x1 = y1 = 0;
    // A margin of 100 units on each side leaves room around the outermost records. The origin and
    // size must be set before closeRect runs, since it works from them.
    left_ = x0 - 100, top_ = y0 - 100;
    cols_ = static_cast<int>((x1 - x0 + 200) / step_) + 1;
    rows_ = static_cast<int>((y1 - y0 + 200) / step_) + 1;
    open_.assign(static_cast<size_t>(cols_) * static_cast<size_t>(rows_), 1);
    for (const SpriteListRecord& r : records)
        if (isStandingWall(r)) closeRect(r.x + r.width / 2, r.y + r.height / 2, r.width, r.height, r.rotation);
}

int SpaceGrid::index(double x, double y) const {
    // Rounding picks the nearest point, so a place less than half a step outside the edge still
    // counts as on the grid.
    const long c = std::lround((x - left_) / step_), r = std::lround((y - top_) / step_);
    if (c < 0 || r < 0 || c >= cols_ || r >= rows_) return -1;
    return static_cast<int>(r * cols_ + c);
}

SpacePoint SpaceGrid::point(int i) const { return {left_ + (i % cols_) * step_, top_ + (i / cols_) * step_}; }

void SpaceGrid::closeRect(double cx, double cy, double w, double h, double rotation) {
    // Half the diagonal plus the clearance covers the rectangle at any angle, so only points in
    // that square need the exact test.
    const double reach = std::hypot(w, h) / 2 + clearance_;
    const int c0 = std::max(0, static_cast<int>(std::floor((cx - reach - left_) / step_)));
    const int c1 = std::min(cols_ - 1, static_cast<int>(std::ceil((cx + reach - left_) / step_)));
    const int r0 = std::max(0, static_cast<int>(std::floor((cy - reach - top_) / step_)));
    const int r1 = std::min(rows_ - 1, static_cast<int>(std::ceil((cy + reach - top_) / step_)));
    const double a = -rotation * kDegrees, ca = std::cos(a), sa = std::sin(a);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const double dx = left_ + c * step_ - cx, dy = top_ + r * step_ - cy;
            // The point is turned back by the rectangle's rotation, so that the sides lie along
            // the axes and the distance splits into two parts.
            const double lx = dx * ca - dy * sa, ly = dx * sa + dy * ca;
            // Each part is zero between the sides, and the corners come out rounded. For 100 x 32
            // and clearance 30, a point at (70, 30) gives 20 and 14, 596 < 900, and closes; (75,
            // 40) gives 25 and 24, 1201, and stays open.
            const double ex = std::max(0.0, std::fabs(lx) - w / 2), ey = std::max(0.0, std::fabs(ly) - h / 2);
            if (ex * ex + ey * ey < clearance_ * clearance_) open_[static_cast<size_t>(r * cols_ + c)] = 0;
        }
}

int SpaceGrid::nearestOpen(SpacePoint p, double snap) const {
    const int centre = index(p.x, p.y);
    if (open(centre)) return centre;
    // A snap of 120 at step 20 looks 6 points each way; the distance test below trims that square
    // to a circle. The centre may lie off the grid, so a place just outside can still snap in.
    const int reach = static_cast<int>(snap / step_);
    int best = -1;
    double bestD = 1e18;
    const long pc = std::lround((p.x - left_) / step_), pr = std::lround((p.y - top_) / step_);
    for (long r = pr - reach; r <= pr + reach; ++r)
        for (long c = pc - reach; c <= pc + reach; ++c) {
            if (c < 0 || r < 0 || c >= cols_ || r >= rows_) continue;
            const int i = static_cast<int>(r * cols_ + c);
            if (!open(i)) continue;
            const SpacePoint q = point(i);
            const double d = std::hypot(q.x - p.x, q.y - p.y);
            if (d <= snap && d < bestD) bestD = d, best = i;
        }
    return best;
}

std::vector<uint8_t> SpaceGrid::reach(SpacePoint from, double snap) const {
    std::vector<uint8_t> seen(open_.size(), 0);
    const int start = nearestOpen(from, snap);
    if (start < 0) return seen;
    std::deque<int> queue{start};
    seen[static_cast<size_t>(start)] = 1;
    while (!queue.empty()) {
        const int i = queue.front();
        queue.pop_front();
        const int c = i % cols_, r = i / cols_;
        const int next[4][2] = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
        for (const auto& n : next) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= cols_ || n[1] >= rows_) continue;
            const int j = n[1] * cols_ + n[0];
            if (!open(j) || seen[static_cast<size_t>(j)]) continue;
            // Marked when queued, not when taken out, so no point enters the queue twice.
            seen[static_cast<size_t>(j)] = 1;
            queue.push_back(j);
        }
    }
    return seen;
}

bool SpaceGrid::clearLine(SpacePoint a, SpacePoint b) const {
    const double d = std::hypot(b.x - a.x, b.y - a.y);
    // Samples lie about half a step apart, and at least both ends are tested: a length of 100 at
    // step 20 gives 11 samples. The minimum of 1 also avoids a division by zero when the ends
    // coincide.
    const int n = std::max(1, static_cast<int>(d / (step_ / 2)));
    for (int k = 0; k <= n; ++k) {
        const double t = static_cast<double>(k) / n;
        if (!openAt(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t)) return false;
    }
    return true;
}

std::vector<SpacePoint> SpaceGrid::route(SpacePoint from, SpacePoint to, double snap) const {
    const int start = nearestOpen(from, snap);
    int goal = nearestOpen(to, snap);
    if (start < 0 || goal < 0) return {};
    std::vector<int> came(open_.size(), -1);
    std::deque<int> queue{start};
    // The start is its own predecessor, which marks it as visited; -1 means not reached.
    came[static_cast<size_t>(start)] = start;
    while (!queue.empty() && came[static_cast<size_t>(goal)] < 0) {
        const int i = queue.front();
        queue.pop_front();
        const int c = i % cols_, r = i / cols_;
        // A diagonal counts as one step like a straight one, so the search finds the fewest steps.
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                if (!dr && !dc) continue;
                const int nc = c + dc, nr = r + dr;
                if (nc < 0 || nr < 0 || nc >= cols_ || nr >= rows_) continue;
                const int j = nr * cols_ + nc;
                // A diagonal step only where both of its sides are open.
                if (!open(j) || came[static_cast<size_t>(j)] >= 0 || !open(r * cols_ + nc) || !open(nr * cols_ + c)) continue;
                came[static_cast<size_t>(j)] = i;
                queue.push_back(j);
            }
    }
    if (came[static_cast<size_t>(goal)] < 0) {
        // The open point nearest the goal lies apart: go to the nearest one that is reached.
        goal = -1;
        double best = snap;
        // The search has run dry by now, so the entries set are exactly the points reachable from
        // the start.
        for (size_t i = 0; i < came.size(); ++i) {
            if (came[i] < 0) continue;
            const SpacePoint q = point(static_cast<int>(i));
            const double d = std::hypot(q.x - to.x, q.y - to.y);
            if (d <= best) best = d, goal = static_cast<int>(i);
        }
        if (goal < 0) return {};
    }
    std::vector<SpacePoint> raw;
    for (int i = goal; i != start; i = came[static_cast<size_t>(i)]) raw.push_back(point(i));
    raw.push_back(point(start));
    std::reverse(raw.begin(), raw.end());
    // Straightened: from each point on to the farthest one in plain sight.
    std::vector<SpacePoint> way;
    // The start point is left out of the result and the goal comes last. If both snap to the same
    // point, the result is empty, just as when there is no route.
    size_t at = 0;
    while (at + 1 < raw.size()) {
        size_t far = at + 1;
        // Tries the farthest point first, at most 200 ahead to bound the work. The next point
        // needs no test, so each round moves on. If point 0 sees 3 but not 4 or 5, and 3 sees 5,
        // the way is 3, 5.
        for (size_t k = std::min(raw.size() - 1, at + 200); k > at + 1; --k)
            if (clearLine(raw[at], raw[k])) {
                far = k;
                break;
            }
        way.push_back(raw[far]);
        at = far;
    }
    return way;
}

}  // namespace resgen
