#pragma once
// Drawing in the notebook look: ink strokes of 2 to 3 pixels that wobble a little and change
// width as a hand-held pen does, shapes whose outline overshoots where it closes, washes of
// thin colour, hatching clipped to a shape, and flood fills. Every irregularity is drawn from
// the sketch's own random stream, so a picture is the same on every run.
#include <vector>

#include "data/canvas.h"
#include "data/rng.h"

namespace resgen {

struct Vec2 {
    double x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
Vec2 polar(double radius, double degrees);  // a point on a circle, y downwards

struct Pen {
    Rgba colour = palette::ink;
    double width = 2.5;   // nominal stroke width in pixels
    double wobble = 0.6;  // largest sideways drift of the hand, in pixels
};

class Sketch {
public:
    Sketch(Canvas& canvas, Rng& rng) : canvas_(canvas), rng_(rng) {}
    Canvas& canvas() { return canvas_; }
    Rng& rng() { return rng_; }

    // Strokes: an open or closed line through points, drawn as one pass of the pen.
    void stroke(const std::vector<Vec2>& points, const Pen& pen, bool closed = false);
    void line(Vec2 a, Vec2 b, const Pen& pen);
    void polygon(const std::vector<Vec2>& points, const Pen& pen);  // closes with an overshoot
    void ellipse(Vec2 centre, double rx, double ry, const Pen& pen);
    void circle(Vec2 centre, double r, const Pen& pen) { ellipse(centre, r, r, pen); }
    void arc(Vec2 centre, double r, double fromDeg, double toDeg, const Pen& pen);
    void dot(Vec2 centre, double radius, Rgba colour);  // a round, solid blot

    // Areas.
    void fillPolygon(const std::vector<Vec2>& points, Rgba colour);  // anti-aliased, even-odd
    void fillEllipse(Vec2 centre, double rx, double ry, Rgba colour);
    void fillCircle(Vec2 centre, double r, Rgba colour) { fillEllipse(centre, r, r, colour); }
    // Parallel strokes at an angle, every `spacing` pixels, clipped to the polygon.
    void hatch(const std::vector<Vec2>& area, double degrees, double spacing, const Pen& pen);
    // Fills the 4-connected region around (x, y) whose alpha stays below `limit` (the inside
    // of an outline), with the colour underneath the ink already drawn.
    void floodFill(int x, int y, Rgba colour, float limit = 0.5f);
    // Every fill's opacity is multiplied by this (1 at first): a picture for a type the game
    // tints dark keeps its strokes and thins its areas to a wash.
    void setFillOpacity(float opacity) { fillOpacity_ = opacity; }

private:
    Rgba filled(Rgba c) const { return {c.r, c.g, c.b, c.a * fillOpacity_}; }
    Canvas& canvas_;
    Rng& rng_;
    float fillOpacity_ = 1;
};

// Shapes as point lists, for outlines and fills alike.
std::vector<Vec2> ellipsePoints(Vec2 centre, double rx, double ry, int count);
std::vector<Vec2> rectPoints(double x, double y, double w, double h);
std::vector<Vec2> starPoints(Vec2 centre, double outer, double inner, int tips, double turnDeg);
std::vector<Vec2> transformed(const std::vector<Vec2>& pts, Vec2 offset, double scale,
                              double turnDeg);

}  // namespace resgen
