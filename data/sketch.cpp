/*
 * Turns outlines and areas into pixels on a canvas. Lines, ellipses, arcs and hatching all end in
 * stroke(), which lays a row of round dabs along a wavering path, and shape fills end in
 * fillPolygon(), which adds up scanline coverage. Both collect in a LocalMask first and reach the
 * canvas in a single pass, whereas floodFill() reads and writes canvas pixels directly. The random
 * numbers come from one shared stream, so adding, dropping or reordering a call that draws from it
 * changes the irregularities of what is drawn afterwards.
 */
#include "data/sketch.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

namespace resgen {

namespace {

constexpr double kPi = std::numbers::pi;

double length(Vec2 v) { return std::hypot(v.x, v.y); }

// Coverage collected over a small window of the canvas, then laid on it in one pass, so that
// the overlapping dabs of one stroke never darken each other.
class LocalMask {
public:
    // Rounds the box outwards and clips it to the canvas, with x1_ and y1_ exclusive: x from 3.2
    // to 7.4 gives columns 3 to 8. A box wholly off the canvas gets width or height 0 and ignores
    // what is drawn. The sizes are computed from the edges, so the members must stay declared in
    // this order.
    LocalMask(const Canvas& c, double x0, double y0, double x1, double y1)
        : x0_(std::max(0, static_cast<int>(std::floor(x0)))),
          y0_(std::max(0, static_cast<int>(std::floor(y0)))),
          x1_(std::min(c.width(), static_cast<int>(std::ceil(x1)) + 1)),
          y1_(std::min(c.height(), static_cast<int>(std::ceil(y1)) + 1)),
          w_(std::max(0, x1_ - x0_)), h_(std::max(0, y1_ - y0_)),
          cov_(static_cast<size_t>(w_) * h_, 0.0f) {}

    // Keeps the larger value, so dabs that overlap along a stroke do not build up.
    void raise(int x, int y, float v) {
        if (x < x0_ || y < y0_ || x >= x1_ || y >= y1_) return;
        float& c = cov_[static_cast<size_t>(y - y0_) * w_ + (x - x0_)];
        c = std::max(c, std::min(v, 1.0f));
    }
    // Sums instead, because a fill reaches one pixel in several partial slices that belong
    // together.
    void add(int x, int y, float v) {
        if (x < x0_ || y < y0_ || x >= x1_ || y >= y1_) return;
        float& c = cov_[static_cast<size_t>(y - y0_) * w_ + (x - x0_)];
        c = std::min(c + v, 1.0f);
    }
    void dab(Vec2 p, double r, float strength) {
        const int xa = static_cast<int>(std::floor(p.x - r - 1)), xb = static_cast<int>(p.x + r + 1);
        const int ya = static_cast<int>(std::floor(p.y - r - 1)), yb = static_cast<int>(p.y + r + 1);
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) {
                const double d = std::hypot(x + 0.5 - p.x, y + 0.5 - p.y);
                // A soft rim one pixel wide: with r = 1.25 a pixel centre is fully covered up to
                // 0.75 away and not at all from 1.75 on.
                const double c = std::clamp(r + 0.5 - d, 0.0, 1.0);
                if (c > 0) raise(x, y, static_cast<float>(c) * strength);
            }
    }
    void paintOn(Canvas& c, Rgba colour) const {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const float v = cov_[static_cast<size_t>(y) * w_ + x];
                if (v > 0) c.blend(x + x0_, y + y0_, colour, v);
            }
    }
    int x0() const { return x0_; }
    int x1() const { return x1_; }

private:
    int x0_, y0_, x1_, y1_, w_, h_;
    std::vector<float> cov_;
};

}  // namespace

// With y downwards, angles turn clockwise on screen: polar(10, 90) is (0, 10), below the centre.
Vec2 polar(double radius, double degrees) {
    const double t = degrees * kPi / 180.0;
    return {radius * std::cos(t), radius * std::sin(t)};
}

void Sketch::stroke(const std::vector<Vec2>& input, const Pen& pen, bool closed) {
    if (input.empty()) return;
    std::vector<Vec2> pts = input;
    if (closed && pts.size() > 2) {
        // The hand comes back past where it started.
        const Vec2 a = pts[0], b = pts[1];
        // The floor avoids dividing by zero when the first two points coincide. The overshoot is 2
        // to 5 pixels, but never longer than the first edge.
        const double l = std::max(length(b - a), 1e-9);
        pts.push_back(a);
        pts.push_back(a + (b - a) * (std::min(l, rng_.range(2.0, 5.0)) / l));
    }
    // Resample along the path.
    std::vector<Vec2> path, normals;
    const double step = 0.35;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Vec2 a = pts[i], b = pts[i + 1];
        const double l = length(b - a);
        if (l < 1e-9) continue;
        const Vec2 n{-(b.y - a.y) / l, (b.x - a.x) / l};
        // Rounds down, so the spacing is at least `step` on longer segments: a length of 1 gives 2
        // points, 0.5 apart. The distances computed from `step` below are therefore approximate.
        const int count = std::max(1, static_cast<int>(l / step));
        for (int k = 0; k < count; ++k) {
            path.push_back(a + (b - a) * (static_cast<double>(k) / count));
            normals.push_back(n);
        }
    }
    path.push_back(pts.back());
    // Without a segment of any length there is no normal to copy; the path is then a single point
    // and the stroke becomes one dab.
    normals.push_back(normals.empty() ? Vec2{0, 1} : normals.back());

    // Wavelengths and phases are drawn once per stroke, which keeps the waver smooth. The two
    // drift waves weigh 0.65 and 0.35, so together they never exceed `wobble`.
    const double l1 = rng_.range(22, 45), l2 = rng_.range(7, 13), l3 = rng_.range(15, 30);
    const double p1 = rng_.range(0, 2 * kPi), p2 = rng_.range(0, 2 * kPi), p3 = rng_.range(0, 2 * kPi);
    const double total = step * static_cast<double>(path.size());
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (Vec2 p : path) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    // Room for the full drift and the thickest dab with its soft rim; a tighter window would cut
    // the stroke off.
    const double margin = pen.width + pen.wobble + 3;
    LocalMask mask(canvas_, x0 - margin, y0 - margin, x1 + margin, y1 + margin);
    for (size_t i = 0; i < path.size(); ++i) {
        const double s = step * static_cast<double>(i);
        const double drift = pen.wobble * (0.65 * std::sin(2 * kPi * s / l1 + p1) +
                                           0.35 * std::sin(2 * kPi * s / l2 + p2));
        // Pressure: a light touch-down and lift-off, and a slow swell in between.
        const double ends = std::min({1.0, 0.65 + s / 8.0, 0.6 + (total - s) / 10.0});
        // The taper starts at 0.65 and is full after 2.8 pixels, then falls again over the last 4.
        // A pen of width 2.5 thus touches down at about 1.6, before the swell of up to 12 percent
        // either way.
        const double width = pen.width * ends * (1.0 + 0.12 * std::sin(2 * kPi * s / l3 + p3));
        const Vec2 p = path[i] + normals[i] * drift;
        mask.dab(p, std::max(0.5, width / 2), 1.0f);
    }
    mask.paintOn(canvas_, pen.colour);
}

void Sketch::line(Vec2 a, Vec2 b, const Pen& pen) { stroke({a, b}, pen); }

void Sketch::polygon(const std::vector<Vec2>& points, const Pen& pen) {
    stroke(points, pen, true);
}

void Sketch::ellipse(Vec2 c, double rx, double ry, const Pen& pen) {
    // The sweep passes the full turn by 6 to 18 degrees, so the ends overlap as in a hand-drawn
    // ring. That is why the points go to stroke() as an open line.
    const double start = rng_.range(0, 360), sweep = 360 + rng_.range(6, 18);
    const int count = std::max(12, static_cast<int>((rx + ry) * 1.2));
    std::vector<Vec2> pts;
    for (int i = 0; i <= count; ++i) {
        const double t = (start + sweep * i / count) * kPi / 180.0;
        pts.push_back({c.x + rx * std::cos(t), c.y + ry * std::sin(t)});
    }
    stroke(pts, pen);
}

void Sketch::arc(Vec2 c, double r, double fromDeg, double toDeg, const Pen& pen) {
    // Pieces of about 0.7 pixels: radius 20 over 90 degrees gives 45 of them.
    const int count = std::max(6, static_cast<int>(r * std::abs(toDeg - fromDeg) / 40.0));
    std::vector<Vec2> pts;
    for (int i = 0; i <= count; ++i) pts.push_back(c + polar(r, fromDeg + (toDeg - fromDeg) * i / count));
    stroke(pts, pen);
}

void Sketch::dot(Vec2 c, double radius, Rgba colour) {
    LocalMask mask(canvas_, c.x - radius - 2, c.y - radius - 2, c.x + radius + 2, c.y + radius + 2);
    mask.dab(c, radius, 1.0f);
    mask.paintOn(canvas_, colour);
}

void Sketch::fillPolygon(const std::vector<Vec2>& pts, Rgba colour) {
    if (pts.size() < 3) return;
    double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
    for (Vec2 p : pts) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    LocalMask mask(canvas_, x0 - 1, y0 - 1, x1 + 1, y1 + 1);
    const int sub = 4;
    const int ya = std::max(0, static_cast<int>(std::floor(y0)));
    const int yb = std::min(canvas_.height() - 1, static_cast<int>(std::ceil(y1)));
    std::vector<double> xs;
    for (int y = ya; y <= yb; ++y)
        for (int s = 0; s < sub; ++s) {
            // Four sample rows per pixel, at 1/8, 3/8, 5/8 and 7/8 of its height; across, the
            // coverage is exact.
            const double sy = y + (s + 0.5) / sub;
            xs.clear();
            for (size_t i = 0; i < pts.size(); ++i) {
                const Vec2 a = pts[i], b = pts[(i + 1) % pts.size()];
                // The half-open test counts a vertex shared by two edges once and skips level
                // edges, so the crossings pair up and the division never meets zero.
                if ((a.y <= sy) != (b.y <= sy)) xs.push_back(a.x + (sy - a.y) / (b.y - a.y) * (b.x - a.x));
            }
            std::sort(xs.begin(), xs.end());
            for (size_t k = 0; k + 1 < xs.size(); k += 2) {
                const double xl = std::max(xs[k], static_cast<double>(mask.x0()));
                const double xr = std::min(xs[k + 1], static_cast<double>(mask.x1()));
                for (int x = static_cast<int>(std::floor(xl)); x < xr; ++x) {
                    // A span from 2.25 to 4.5 covers 0.75, 1 and 0.5 of pixels 2, 3 and 4; each
                    // share is then divided by the 4 rows.
                    const double cover = std::min(xr, x + 1.0) - std::max(xl, static_cast<double>(x));
                    if (cover > 0) mask.add(x, y, static_cast<float>(cover / sub));
                }
            }
        }
    mask.paintOn(canvas_, filled(colour));
}

void Sketch::fillEllipse(Vec2 c, double rx, double ry, Rgba colour) {
    fillPolygon(ellipsePoints(c, rx, ry, std::max(16, static_cast<int>((rx + ry) * 2))), colour);
}

void Sketch::hatch(const std::vector<Vec2>& area, double degrees, double spacing, const Pen& pen) {
    // A spacing of 0 or less would keep the loop over `o` from ever ending.
    if (area.size() < 3 || spacing <= 0) return;
    double lo = 1e18, hi = -1e18;
    const double t0 = degrees * kPi / 180.0;
    const Vec2 n0{-std::sin(t0), std::cos(t0)};
    for (Vec2 p : area) {
        const double o = p.x * n0.x + p.y * n0.y;
        lo = std::min(lo, o), hi = std::max(hi, o);
    }
    for (double o = lo + spacing * rng_.range(0.3, 0.7); o < hi; o += spacing) {
        // Each line is laid by hand: its angle strays a little from the others'.
        const double t = t0 + rng_.range(-0.03, 0.03);
        const Vec2 d{std::cos(t), std::sin(t)}, n{-std::sin(t), std::cos(t)};
        std::vector<double> ts;
        for (size_t i = 0; i < area.size(); ++i) {
            const Vec2 a = area[i], b = area[(i + 1) % area.size()];
            const double da = a.x * n.x + a.y * n.y - o, db = b.x * n.x + b.y * n.y - o;
            // Only edges with ends on opposite sides of the line go on, so da - db cannot be 0
            // below.
            if ((da < 0) == (db < 0)) continue;
            const Vec2 p = a + (b - a) * (da / (da - db));
            ts.push_back(p.x * d.x + p.y * d.y);
        }
        std::sort(ts.begin(), ts.end());
        for (size_t k = 0; k + 1 < ts.size(); k += 2) {
            // Pulls both ends in by more than half the pen's width plus up to a pixel, keeping the
            // ink off the outline; what is left under 1.5 pixels is dropped.
            const double inset = pen.width * 0.6;
            const double ta = ts[k] + inset + rng_.range(0, 1.0), tb = ts[k + 1] - inset - rng_.range(0, 1.0);
            if (tb - ta < 1.5) continue;
            line(n * o + d * ta, n * o + d * tb, pen);
        }
    }
}

// Spreads breadth-first from the start pixel and does nothing if that lies off the canvas or on
// ink. The outline has to be closed: through a gap of faint pixels the colour runs on until ink or
// the canvas edge stops it.
void Sketch::floodFill(int x, int y, Rgba fill, float limit) {
    const Rgba colour = filled(fill);
    const int w = canvas_.width(), h = canvas_.height();
    if (x < 0 || y < 0 || x >= w || y >= h || canvas_.pixel(x, y).a >= limit) return;
    std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
    std::deque<std::pair<int, int>> todo{{x, y}};
    seen[static_cast<size_t>(y) * w + x] = 1;
    while (!todo.empty()) {
        const auto [cx, cy] = todo.front();
        todo.pop_front();
        canvas_.blendUnder(cx, cy, colour, 1.0f);
        const int nx[4] = {cx + 1, cx - 1, cx, cx}, ny[4] = {cy, cy, cy + 1, cy - 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
            uint8_t& s = seen[static_cast<size_t>(ny[k]) * w + nx[k]];
            if (s) continue;
            // Marked on first sight, not when taken from the queue, so a pixel is blended once and
            // its alpha is tested before any fill has changed it.
            s = 1;
            if (canvas_.pixel(nx[k], ny[k]).a < limit) todo.push_back({nx[k], ny[k]});
            else canvas_.blendUnder(nx[k], ny[k], colour, 1.0f);  // under the ink's own edge
        }
    }
}

std::vector<Vec2> ellipsePoints(Vec2 c, double rx, double ry, int count) {
    std::vector<Vec2> pts;
    // Stops short of the full turn, so the first point is not repeated; the fills and closed
    // strokes join the ends themselves.
    for (int i = 0; i < count; ++i) {
        const double t = 2 * kPi * i / count;
        pts.push_back({c.x + rx * std::cos(t), c.y + ry * std::sin(t)});
    }
    return pts;
}

std::vector<Vec2> rectPoints(double x, double y, double w, double h) {
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// Tips and notches alternate 180 / tips degrees apart, 36 for five tips. `turnDeg` is the
// direction of the first tip, so -90 points it straight up.
std::vector<Vec2> starPoints(Vec2 c, double outer, double inner, int tips, double turnDeg) {
    std::vector<Vec2> pts;
    for (int i = 0; i < tips * 2; ++i)
        pts.push_back(c + polar(i % 2 ? inner : outer, turnDeg + 180.0 * i / tips));
    return pts;
}

// Turns and scales about the origin before moving, so a shape should be centred on (0, 0) to turn
// in place: (10, 0) at scale 2, turned 90 degrees and offset by (5, 5), lands on (5, 25).
std::vector<Vec2> transformed(const std::vector<Vec2>& pts, Vec2 offset, double scale, double turnDeg) {
    const double t = turnDeg * kPi / 180.0, cs = std::cos(t), sn = std::sin(t);
    std::vector<Vec2> out;
    for (Vec2 p : pts) out.push_back({offset.x + scale * (p.x * cs - p.y * sn), offset.y + scale * (p.x * sn + p.y * cs)});
    return out;
}

}  // namespace resgen
