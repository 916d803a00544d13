// The drawings of every sprite type: the players' things in blue ink, enemies and danger in
// red, pickups in green, walls hatched, all on transparent ground. Shots and sparks are drawn
// with a white body inside the ink, because the game tints them with the weapon's colour; the
// ships and what play tints with them are drawn for their tints (see kWash).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "data/atlases.h"
#include "data/levels.h"
#include "data/typeface.h"

namespace resgen {

namespace {

enum Atlas : int32_t { kMenu = 3, kPlayer = 4, kEnemies = 5, kItems = 6, kWorld = 7, kEffects = 8, kMaps = 9 };

Pen pen(Rgba c, double w = 2.5, double wobble = 0.6) { return Pen{c, w, wobble}; }
Rgba light(Rgba c, float amount = 0.75f) { return mix(c, palette::white, amount); }
Vec2 mid(double w, double h) { return {w / 2, h / 2}; }

void shape(Sketch& sk, const std::vector<Vec2>& pts, Rgba fill, const Pen& p) {
    sk.fillPolygon(pts, fill);
    sk.polygon(pts, p);
}

void disc(Sketch& sk, Vec2 c, double r, Rgba fill, const Pen& p) {
    sk.fillCircle(c, r, fill);
    sk.circle(c, r, p);
}

// A blot of irregular outline, as ink spreads.
std::vector<Vec2> blob(Sketch& sk, Vec2 c, double r, double rough, int n = 14) {
    std::vector<Vec2> pts;
    for (int i = 0; i < n; ++i) pts.push_back(c + polar(r * (1 + rough * sk.rng().signedUnit()), 360.0 * i / n));
    return pts;
}

// ---- the players' things -------------------------------------------------------------------

// The hull's outline as listed: its nose along +x.
std::vector<Vec2> shipHull(int kind) {
    switch (kind) {
    case 1: return {{44, 24}, {18, 8}, {6, 6}, {12, 24}, {6, 42}, {18, 40}};
    case 2: return {{49, 26}, {30, 16}, {14, 4}, {8, 8}, {14, 26}, {8, 44}, {14, 48}, {30, 36}};
    default: return {{53, 28}, {36, 18}, {20, 6}, {6, 10}, {12, 28}, {6, 46}, {20, 50}, {36, 38}};
    }
}

// A point of a ship's square picture turned a quarter, so that the nose points up: play flies
// a ship along its rotation - 90 degrees.
Vec2 noseUp(Vec2 p, double w) { return {p.y, w - p.x}; }
std::vector<Vec2> noseUp(std::vector<Vec2> pts, double w) {
    for (Vec2& p : pts) p = noseUp(p, w);
    return pts;
}

// Play tints what it colours (ships black, shadows red and blue, flames orange): such types are
// strokes on transparency with at most a thin wash inside, so a black tint leaves pen lines
// and a coloured one shows its colour; types play keeps white are drawn in full colour.
constexpr float kWash = 0.15f;

// A type play also colours black (the end boss's waves of monsters, the blob two small ones
// merge into, the ground the end boss leaves) while levels keep it white: its areas thinned
// to a wash, so that black leaves pen lines and white still shows its colours.
template <DrawSprite draw>
void alsoBlack(Sketch& sk, double w, double h) {
    sk.setFillOpacity(2 * kWash);
    draw(sk, w, h);
    sk.setFillOpacity(1);
}

void drawShip(Sketch& sk, double w, double h, int kind) {
    const auto up = [w](Vec2 p) { return noseUp(p, w); };
    const auto hull = shipHull(kind);
    sk.fillPolygon(noseUp(hull, w), withAlpha(palette::blueInk, kWash));
    sk.polygon(noseUp(hull, w), pen(palette::blueInk, 2.6));
    const Vec2 c = mid(w, h);
    sk.hatch(noseUp({{hull[3].x + 2, c.y - 4}, {c.x + 2, c.y - 4}, {c.x + 2, c.y + 4}, {hull[3].x + 2, c.y + 4}}, w), -30,
             3, pen(palette::blueInk, 1.2, 0.2));
    sk.circle(up({c.x + w * 0.12, c.y}), w * 0.08, pen(palette::blueInk, 2.0));  // the cockpit
    if (kind >= 2) {
        sk.line(up({14, c.y - h * 0.3}), up({w * 0.55, c.y - h * 0.12}), pen(palette::blueInk, 1.6));
        sk.line(up({14, c.y + h * 0.3}), up({w * 0.55, c.y + h * 0.12}), pen(palette::blueInk, 1.6));
    }
    if (kind == 3) {
        sk.circle(up({18, 8}), 4, pen(palette::blueInk, 1.8));
        sk.circle(up({18, h - 8}), 4, pen(palette::blueInk, 1.8));
    }
}
void ship1(Sketch& sk, double w, double h) { drawShip(sk, w, h, 1); }
void ship2(Sketch& sk, double w, double h) { drawShip(sk, w, h, 2); }
void ship3(Sketch& sk, double w, double h) { drawShip(sk, w, h, 3); }

// Under a two-player ship, a little larger: white, so that the player's colour shows round the
// ship and through its open hull.
void shipShadow(Sketch& sk, double w, double) {
    const auto hull = noseUp(shipHull(1), w);
    sk.fillPolygon(hull, withAlpha(palette::white, 0.6f));
    sk.polygon(hull, pen(palette::white, 3.0, 0.3));
}

// The thruster flame, centred on the ship as play places it: drawn in the lower part of a tall
// picture, from the notch of the hull's tail (`tail` below the centre) down, so that it shows
// behind the hull. Light, for play tints it orange.
void flame(Sketch& sk, double w, double h, double tail) {
    const double top = h / 2 + tail, length = h - 2 - top, c = w / 2;
    const std::vector<Vec2> outer{{c - w * 0.42, top}, {c + w * 0.42, top}, {c + w * 0.3, top + length * 0.45},
                                  {c, h - 2}, {c - w * 0.3, top + length * 0.45}};
    sk.fillPolygon(outer, withAlpha(palette::white, 0.85f));
    sk.polygon(outer, pen(Rgba{0.8f, 0.62f, 0.5f, 1}, 1.6, 0.4));
    sk.fillPolygon({{c - w * 0.2, top}, {c + w * 0.2, top}, {c, top + length * 0.6}}, palette::white);
}
void flame1(Sketch& sk, double w, double h) { flame(sk, w, h, 10); }
void flame2(Sketch& sk, double w, double h) { flame(sk, w, h, 12); }
void flame3(Sketch& sk, double w, double h) { flame(sk, w, h, 14); }

void tetherLink(Sketch& sk, double w, double h) { sk.circle(mid(w, h), w * 0.32, pen(palette::blueInk, 2.2, 0.3)); }

void shieldBubble(Sketch& sk, double w, double h, int strength) {
    const Vec2 c = mid(w, h);
    const double r = w / 2 - 4;
    sk.fillCircle(c, r, withAlpha(light(palette::blueInk, 0.3f), kWash / 2));  // tinted black in play
    sk.circle(c, r, pen(palette::blueInk, strength >= 2 ? 3.0 : 2.2, 0.8));
    if (strength >= 2) sk.circle(c, r - 5, pen(palette::blueInk, 1.6, 0.8));
    if (strength == 1)
        for (int i = 0; i < 4; ++i) sk.arc(c, r - 5, 90.0 * i + 10, 90.0 * i + 50, pen(palette::blueInk, 1.4, 0.4));
    sk.arc(c, r - 9, 200, 250, pen(palette::white, 2.0, 0.3));  // a glint
}
void shield138(Sketch& sk, double w, double h) { shieldBubble(sk, w, h, 0); }
void shield139(Sketch& sk, double w, double h) { shieldBubble(sk, w, h, 2); }
void shield140(Sketch& sk, double w, double h) { shieldBubble(sk, w, h, 1); }

// ---- shots and sparks (tinted by the weapon's colour) ---------------------------------------

void pellet(Sketch& sk, double w, double h) { disc(sk, mid(w, h), w / 2 - 3, palette::white, pen(palette::ink, 1.8, 0.3)); }

void superPellet(Sketch& sk, double w, double h) {
    shape(sk, starPoints(mid(w, h), w / 2 - 2, w / 4, 5, -90), palette::white, pen(palette::ink, 1.6, 0.3));
}

void waveShot(Sketch& sk, double w, double h, bool twin) {
    for (int k = 0; k < (twin ? 2 : 1); ++k) {
        const double x = k * 6.0;
        std::vector<Vec2> pts;
        for (int i = 0; i <= 12; ++i) pts.push_back({4 + x + (w - 10 - x) * std::sin(std::numbers::pi * i / 12), 3 + (h - 6) * i / 12.0});
        for (int i = 12; i >= 0; --i) pts.push_back({4 + x + (w - 16 - x) * std::sin(std::numbers::pi * i / 12) * 0.6, 3 + (h - 6) * i / 12.0});
        shape(sk, pts, palette::white, pen(palette::ink, 1.6, 0.3));
    }
}
void wave(Sketch& sk, double w, double h) { waveShot(sk, w, h, false); }
void superWave(Sketch& sk, double w, double h) { waveShot(sk, w, h, true); }

void homing(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    shape(sk, {{w - 2, c.y}, {c.x, 2}, {3, c.y}, {c.x, h - 2}}, palette::white, pen(palette::ink, 1.6, 0.3));
    sk.dot(c, 1.5, palette::ink);
}

void superHoming(Sketch& sk, double w, double h) {
    homing(sk, w, h);
    sk.circle(mid(w, h), w / 2 - 1.5, pen(palette::ink, 1.2, 0.3));
}

void missile(Sketch& sk, double w, double h) {
    const double c = h / 2;
    const std::vector<Vec2> body{{w - 2, c}, {w - 8, c - 3}, {6, c - 3}, {6, c + 3}, {w - 8, c + 3}};
    sk.fillPolygon(body, withAlpha(palette::blueInk, kWash));  // tinted black in play
    sk.polygon(body, pen(palette::blueInk, 1.8, 0.3));
    sk.line({8, c - 3}, {3, 1.5}, pen(palette::blueInk, 1.6, 0.2));
    sk.line({8, c + 3}, {3, h - 1.5}, pen(palette::blueInk, 1.6, 0.2));
}

void beamSegment(Sketch& sk, double w, double h) {
    sk.fillPolygon(rectPoints(0, 1, w, h - 2), withAlpha(palette::white, 0.6f));
    sk.fillPolygon(rectPoints(0, h / 2 - 1.5, w, 3), palette::white);
}

void beamGlow(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    for (int i = 5; i >= 1; --i) sk.fillCircle(c, w / 2 * i / 5.0, withAlpha(palette::white, 0.25f));
    sk.circle(c, w / 2 - 4, pen(palette::ink, 1.2, 0.4));
}

// ---- danger: enemies, their shots and hazards ------------------------------------------------

// A red ring round a pale core: the pause map also draws its doors with it, squeezed to a thin
// bar in a door's ink, where the core takes the ink.
void enemyShot(Sketch& sk, double w, double h) {
    disc(sk, mid(w, h), w / 2 - 1.5, palette::white, pen(palette::redInk, 1.6, 0.2));
}

void spikyThing(Sketch& sk, double w, double h, int tips, double inner) {
    shape(sk, starPoints(mid(w, h), w / 2 - 2, w / 2 * inner, tips, sk.rng().range(0, 30)), light(palette::redInk, 0.8f),
          pen(palette::redInk, 2.2));
}
void mine(Sketch& sk, double w, double h) {
    spikyThing(sk, w, h, 8, 0.6);
    disc(sk, mid(w, h), w * 0.16, palette::white, pen(palette::redInk, 1.8));
}
void turret(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    shape(sk, rectPoints(4, 4, w - 8, h - 8), light(palette::redInk, 0.8f), pen(palette::redInk, 2.3));
    sk.hatch(rectPoints(4, 4, w - 8, h - 8), 45, 5, pen(palette::redInk, 1.0, 0.2));
    disc(sk, c, w * 0.2, palette::white, pen(palette::redInk, 2.0));
    sk.line(c, {w - 2, c.y}, pen(palette::redInk, 3.0, 0.2));
}
void sawBlade(Sketch& sk, double w, double h) {
    spikyThing(sk, w, h, 12, 0.78);
    sk.circle(mid(w, h), w * 0.12, pen(palette::redInk, 1.8));
}
void spikeBall(Sketch& sk, double w, double h) {
    spikyThing(sk, w, h, 6, 0.45);
    sk.circle(mid(w, h), w * 0.2, pen(palette::redInk, 1.8));
}
void sparkOrb(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    disc(sk, c, w * 0.25, light(palette::redInk, 0.6f), pen(palette::redInk, 2.0));
    for (int i = 0; i < 6; ++i) {
        const double a = 60.0 * i + sk.rng().range(0, 20);
        sk.stroke({c + polar(w * 0.28, a), c + polar(w * 0.37, a + 12), c + polar(w * 0.46, a - 5)}, pen(palette::redInk, 1.5, 0.2));
    }
}

void bugEnemy(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    sk.fillEllipse(c, w * 0.36, h * 0.28, light(palette::redInk, 0.8f));
    sk.ellipse(c, w * 0.36, h * 0.28, pen(palette::redInk, 2.4));
    for (int s : {-1, 1})
        for (int i = -1; i <= 1; ++i)
            sk.line({c.x + i * w * 0.15, c.y + s * h * 0.25}, {c.x + i * w * 0.2 - 3, c.y + s * h * 0.45}, pen(palette::redInk, 1.8));
    sk.line({c.x - w * 0.12, c.y}, {c.x + w * 0.3, c.y}, pen(palette::redInk, 1.4));
    sk.dot({c.x + w * 0.25, c.y - h * 0.1}, 2, palette::redInk);
    sk.dot({c.x + w * 0.25, c.y + h * 0.1}, 2, palette::redInk);
}

void eyeDrone(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    disc(sk, c, w * 0.38, light(palette::redInk, 0.85f), pen(palette::redInk, 2.4));
    disc(sk, {c.x + w * 0.08, c.y}, w * 0.16, palette::white, pen(palette::redInk, 1.8));
    sk.dot({c.x + w * 0.13, c.y}, w * 0.07, palette::ink);
    sk.line({c.x - w * 0.38, c.y}, {2, c.y - h * 0.2}, pen(palette::redInk, 1.8));
    sk.line({c.x - w * 0.38, c.y}, {2, c.y + h * 0.2}, pen(palette::redInk, 1.8));
}

void bomb(Sketch& sk, double w, double h) {
    const Vec2 c{w * 0.45, h * 0.55};
    disc(sk, c, w * 0.32, light(palette::redInk, 0.7f), pen(palette::redInk, 2.4));
    sk.hatch(ellipsePoints(c, w * 0.3, w * 0.3, 20), -30, 4, pen(palette::redInk, 1.0, 0.2));
    sk.stroke({{c.x + w * 0.2, c.y - h * 0.25}, {w * 0.8, h * 0.18}, {w * 0.86, h * 0.08}}, pen(palette::ink, 1.8));
    shape(sk, starPoints({w * 0.86, h * 0.08}, 3.5, 1.5, 5, 0), palette::white, pen(palette::redInk, 1.2, 0.2));
}

void crab(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    shape(sk, blob(sk, c, w * 0.3, 0.08), light(palette::redInk, 0.8f), pen(palette::redInk, 2.4));
    for (int s : {-1, 1}) {
        sk.arc({c.x + w * 0.28, c.y + s * h * 0.28}, w * 0.12, s > 0 ? 200 : 70, s > 0 ? 470 : 340, pen(palette::redInk, 2.0));
        sk.line({c.x, c.y + s * h * 0.28}, {c.x - w * 0.3, c.y + s * h * 0.45}, pen(palette::redInk, 1.8));
    }
    sk.dot({c.x + w * 0.12, c.y - 4}, 2.2, palette::ink);
    sk.dot({c.x + w * 0.12, c.y + 4}, 2.2, palette::ink);
}

void bat(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    for (int s : {-1, 1})
        shape(sk, {{c.x, c.y}, {c.x - w * 0.1, c.y + s * h * 0.45}, {c.x - w * 0.25, c.y + s * h * 0.3}, {c.x - w * 0.4, c.y + s * h * 0.4},
                   {c.x - w * 0.2, c.y + s * h * 0.08}},
              light(palette::redInk, 0.85f), pen(palette::redInk, 2.0));
    disc(sk, {c.x + w * 0.1, c.y}, w * 0.14, light(palette::redInk, 0.6f), pen(palette::redInk, 2.2));
}

void jelly(Sketch& sk, double w, double h) {
    const Vec2 c{w * 0.6, h / 2};
    std::vector<Vec2> dome;
    for (int i = 0; i <= 10; ++i) dome.push_back(c + polar(w * 0.3, -90 + 18.0 * i));
    shape(sk, dome, light(palette::redInk, 0.85f), pen(palette::redInk, 2.2));
    for (int i = -2; i <= 2; ++i) {
        std::vector<Vec2> t;
        for (int k = 0; k <= 6; ++k) t.push_back({c.x - k * w * 0.08, c.y + i * h * 0.1 + 2 * std::sin(k * 1.3 + i)});
        sk.stroke(t, pen(palette::redInk, 1.5));
    }
}

void squid(Sketch& sk, double w, double h) {
    const Vec2 c{w * 0.6, h / 2};
    shape(sk, {{w - 2, c.y}, {c.x, c.y - h * 0.25}, {c.x - w * 0.2, c.y}, {c.x, c.y + h * 0.25}}, light(palette::redInk, 0.8f),
          pen(palette::redInk, 2.3));
    for (int i = -1; i <= 1; ++i)
        sk.stroke({{c.x - w * 0.2, c.y + i * 4}, {c.x - w * 0.35, c.y + i * 9}, {4, c.y + i * 6}}, pen(palette::redInk, 1.7));
    sk.dot({c.x + 4, c.y - 3}, 2, palette::ink);
}

void blobEnemy(Sketch& sk, double w, double h, bool dark) {
    const Vec2 c = mid(w, h);
    shape(sk, blob(sk, c, w * 0.4, 0.1, 16), light(palette::redInk, dark ? 0.55f : 0.8f), pen(palette::redInk, w > 30 ? 2.6 : 2.0));
    sk.dot({c.x + w * 0.12, c.y - h * 0.1}, w * 0.06, palette::ink);
    sk.dot({c.x + w * 0.12, c.y + h * 0.1}, w * 0.06, palette::ink);
}
void blobA(Sketch& sk, double w, double h) { blobEnemy(sk, w, h, false); }
void blobB(Sketch& sk, double w, double h) { blobEnemy(sk, w, h, true); }

void endBoss(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    shape(sk, blob(sk, c, w * 0.42, 0.05, 24), light(palette::redInk, 0.85f), pen(palette::redInk, 3.0, 1.0));
    sk.hatch(ellipsePoints(c, w * 0.4, h * 0.4, 24), 35, 7, pen(palette::redInk, 1.2, 0.4));
    disc(sk, {c.x + w * 0.12, c.y}, w * 0.14, palette::white, pen(palette::redInk, 2.6));
    sk.dot({c.x + w * 0.16, c.y}, w * 0.05, palette::ink);
    for (int i = 0; i < 8; ++i) {
        const double a = 45.0 * i + 22;
        sk.stroke({c + polar(w * 0.42, a), c + polar(w * 0.47, a + 6), c + polar(w * 0.49, a - 4)}, pen(palette::redInk, 2.4));
    }
    for (int i = -2; i <= 2; ++i) sk.line({c.x + w * 0.3, c.y + i * 8}, {c.x + w * 0.38, c.y + i * 9}, pen(palette::ink, 2.0));
}

// ---- pickups ------------------------------------------------------------------------------

void badge(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    disc(sk, c, w / 2 - 2.5, light(palette::greenInk, 0.85f), pen(palette::greenInk, 2.3));
}

// Points scaled and moved so that their bounding box is centred on c and `size` across.
std::vector<Vec2> fitted(const std::vector<Vec2>& pts, Vec2 c, double size) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (Vec2 p : pts) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    const double k = size / std::max(x1 - x0, y1 - y0);
    std::vector<Vec2> out;
    for (Vec2 p : pts) out.push_back({c.x + (p.x - (x0 + x1) / 2) * k, c.y + (p.y - (y0 + y1) / 2) * k});
    return out;
}

void pickupShip(Sketch& sk, double w, double h, int kind) {
    badge(sk, w, h);
    shape(sk, fitted(shipHull(kind), mid(w, h), w * 0.5), palette::white, pen(palette::greenInk, 1.6, 0.3));
}
void pickupShip2(Sketch& sk, double w, double h) { pickupShip(sk, w, h, 2); }
void pickupShip3(Sketch& sk, double w, double h) { pickupShip(sk, w, h, 3); }

void pickupShield(Sketch& sk, double w, double h, int level) {
    badge(sk, w, h);
    const Vec2 c = mid(w, h);
    const std::vector<Vec2> crest{{c.x - 8, c.y - 8}, {c.x + 8, c.y - 8}, {c.x + 7, c.y + 2}, {c.x, c.y + 9}, {c.x - 7, c.y + 2}};
    shape(sk, crest, palette::white, pen(palette::greenInk, 1.8, 0.3));
    for (int i = 0; i < level; ++i) sk.line({c.x - 4, c.y - 3 + i * 5}, {c.x + 4, c.y - 3 + i * 5}, pen(palette::greenInk, 1.6, 0.2));
}
void shieldUp1(Sketch& sk, double w, double h) { pickupShield(sk, w, h, 1); }
void shieldUp2(Sketch& sk, double w, double h) { pickupShield(sk, w, h, 2); }

void pickupMissiles(Sketch& sk, double w, double h) {
    badge(sk, w, h);
    for (int i = -1; i <= 1; i += 2) {
        const double y = h / 2 + i * 5;
        shape(sk, {{w * 0.75, y}, {w * 0.66, y - 2.5}, {w * 0.3, y - 2.5}, {w * 0.3, y + 2.5}, {w * 0.66, y + 2.5}}, palette::white,
              pen(palette::greenInk, 1.5, 0.2));
    }
}

void paintDrop(Sketch& sk, double w, double h, Rgba colour) {
    badge(sk, w, h);
    const Vec2 c{w / 2, h / 2 + 2};
    std::vector<Vec2> drop{{c.x, c.y - 11}};
    for (int i = 0; i <= 8; ++i) drop.push_back(c + polar(6.5, -20 + 220.0 * i / 8));
    shape(sk, drop, colour, pen(palette::greenInk, 1.8, 0.3));
}
void colourYellow(Sketch& sk, double w, double h) { paintDrop(sk, w, h, {0.98f, 0.85f, 0.15f, 1}); }
void colourRed(Sketch& sk, double w, double h) { paintDrop(sk, w, h, {0.9f, 0.2f, 0.15f, 1}); }
void colourBlue(Sketch& sk, double w, double h) { paintDrop(sk, w, h, {0.25f, 0.45f, 0.9f, 1}); }
void colourGreen(Sketch& sk, double w, double h) { paintDrop(sk, w, h, {0.3f, 0.8f, 0.3f, 1}); }

void weaponIcon(Sketch& sk, double w, double h, int weapon, bool super) {
    badge(sk, w, h);
    const Vec2 c = mid(w, h);
    const Pen p = pen(palette::greenInk, 1.9, 0.3);
    switch (weapon) {
    case 0:
        for (int i = -1; i <= 1; ++i) sk.fillCircle({c.x + i * 6, c.y}, 2.4, palette::greenInk);
        break;
    case 1: sk.line({c.x - 9, c.y}, {c.x + 9, c.y}, pen(palette::greenInk, 3.0, 0.2)); break;
    case 2:
        for (int i = 0; i < 2; ++i) sk.arc({c.x - 6 + i * 6, c.y}, 7, -55, 55, p);
        break;
    default:
        sk.arc({c.x, c.y + 4}, 7, 180, 330, p);
        sk.line(c + Vec2{6, 0}, c + Vec2{7, -4}, p);
        break;
    }
    if (super) shape(sk, starPoints({w - 7, 7}, 5, 2.2, 5, -90), palette::white, pen(palette::greenInk, 1.3, 0.2));
}
void pelletsIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 0, false); }
void beamIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 1, false); }
void waveIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 2, false); }
void homingIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 3, false); }
void superPelletsIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 0, true); }
void superBeamIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 1, true); }
void superWaveIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 2, true); }
void superHomingIcon(Sketch& sk, double w, double h) { weaponIcon(sk, w, h, 3, true); }

void sparkle(Sketch& sk, double w, double h) {
    shape(sk, starPoints(mid(w, h), w / 2 - 1, w * 0.12, 4, -90), light(palette::greenInk, 0.6f), pen(palette::greenInk, 1.3, 0.2));
}

void refill(Sketch& sk, double w, double h, bool missiles) {
    const Vec2 c = mid(w, h);
    disc(sk, c, w / 2 - 2.5, light(palette::greenInk, 0.8f), pen(palette::greenInk, 2.0));
    const Pen p = pen(palette::greenInk, 2.6, 0.2);
    if (missiles) {
        sk.line({c.x - w * 0.22, c.y}, {c.x + w * 0.22, c.y}, p);
        sk.line({c.x + w * 0.22, c.y}, {c.x + w * 0.1, c.y - 4}, p);
    } else {
        sk.line({c.x - w * 0.2, c.y}, {c.x + w * 0.2, c.y}, p);
        sk.line({c.x, c.y - h * 0.2}, {c.x, c.y + h * 0.2}, p);
    }
}
void shieldRefill(Sketch& sk, double w, double h) { refill(sk, w, h, false); }
void missileRefill(Sketch& sk, double w, double h) { refill(sk, w, h, true); }

void saveStation(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    disc(sk, c, w / 2 - 3, light(palette::greenInk, 0.88f), pen(palette::greenInk, 2.6));
    sk.circle(c, w / 2 - 10, pen(palette::greenInk, 1.6));
    sk.stroke({{c.x - 10, c.y + 1}, {c.x - 3, c.y + 9}, {c.x + 12, c.y - 10}}, pen(palette::greenInk, 3.0, 0.3));
}

// Gold in a level; black once its level is finished and when a boss drops it in a match: a wash
// and pen lines, so the black star still reads as a drawn star.
void star(Sketch& sk, double w, double h) {
    const auto pts = starPoints(mid(w, h), w / 2 - 2, w * 0.2, 5, -90);
    sk.fillPolygon(pts, withAlpha(Rgba{0.98f, 0.82f, 0.2f, 1}, 0.3f));
    sk.polygon(pts, pen(palette::greenInk, 2.0, 0.3));
    sk.hatch(starPoints(mid(w, h), w / 2 - 7, w * 0.12, 5, -90), 70, 4, pen(Rgba{0.85f, 0.62f, 0.1f, 1}, 1.0, 0.2));
}

// ---- the world ----------------------------------------------------------------------------

void hatchedShape(Sketch& sk, const std::vector<Vec2>& pts, double spacing = 5) {
    sk.fillPolygon(pts, withAlpha(palette::paper, 0.9f));
    sk.hatch(pts, 45, spacing, pen(palette::ink, 1.3, 0.3));
    sk.polygon(pts, pen(palette::ink, 2.6));
}
void wallBlock(Sketch& sk, double w, double h) { hatchedShape(sk, rectPoints(2, 2, w - 4, h - 4)); }
void wallTriangle(Sketch& sk, double w, double h) { hatchedShape(sk, {{2, h - 2}, {w - 2, h - 2}, {w - 2, 2}}); }
void boulder(Sketch& sk, double w, double h) { hatchedShape(sk, blob(sk, mid(w, h), w * 0.43, 0.08, 12)); }

void linkedWall(Sketch& sk, double w, double h) {
    const auto box = rectPoints(3, 3, w - 6, h - 6);
    sk.hatch(box, -45, 9, pen(withAlpha(palette::ink, 0.35f), 1.2, 0.3));
    for (int side = 0; side < 4; ++side) {  // a dashed outline: not solid yet
        const Vec2 a = box[side], b = box[(side + 1) % 4];
        for (int i = 0; i < 6; ++i) sk.line(a + (b - a) * (i / 6.0), a + (b - a) * ((i + 0.55) / 6.0), pen(palette::ink, 2.0, 0.3));
    }
}

// Doors are drawn for the ink that opens them: white panels the levels tint with it. A colour
// door (shot open in its ink) carries a target; a switch door, the bolts of its switch; a cage,
// bars.
void door(Sketch& sk, double w, double h, int style) {
    const auto body = rectPoints(3, 2, w - 6, h - 4);
    shape(sk, body, palette::white, pen(palette::ink, 2.6));
    if (style == 0) {
        for (double y = h * 0.25; y < h; y += h * 0.25) {
            sk.circle({w / 2, y}, w * 0.26, pen(palette::ink, 1.8));
            sk.dot({w / 2, y}, 2.0, palette::ink);
        }
    } else if (style == 1) {
        for (double y = h * 0.125; y < h; y += h * 0.25) {
            sk.line({7, y - 6}, {w - 7, y + 6}, pen(palette::ink, 1.6, 0.3));
            sk.line({7, y + 6}, {w - 7, y - 6}, pen(palette::ink, 1.6, 0.3));
        }
        for (double y = h * 0.25; y < h - 4; y += h * 0.25) sk.line({5, y}, {w - 5, y}, pen(palette::ink, 1.8, 0.3));
    } else {
        for (double x = w * 0.3; x < w - 4; x += w * 0.2) sk.line({x, 5}, {x, h - 5}, pen(palette::ink, 1.8, 0.3));
        for (double y = h * 0.2; y < h - 4; y += h * 0.2) sk.line({5, y}, {w - 5, y}, pen(palette::ink, 1.4, 0.3));
    }
}
void colourDoor(Sketch& sk, double w, double h) { door(sk, w, h, 0); }
void heavyDoor(Sketch& sk, double w, double h) { door(sk, w, h, 1); }
void plainDoor(Sketch& sk, double w, double h) { door(sk, w, h, 2); }

// A force field seen from above: chevrons that point the way it pushes (+x, its rotation) between
// dashed edges, light for the ink of its switch to tint; drawn as tiles down the field's span.
void fieldBand(Sketch& sk, double w, double h) {
    sk.fillPolygon(rectPoints(0, 0, w, h), withAlpha(palette::white, 0.45f));
    for (int k = 0; k < 2; ++k) {
        const double x0 = w * (0.22 + 0.34 * k);
        const std::vector<Vec2> chevron{{x0, h * 0.18}, {x0 + w * 0.2, h / 2}, {x0, h * 0.82}};
        sk.stroke(chevron, pen(palette::white, 7.0, 0.2));
        sk.stroke(chevron, pen(withAlpha(palette::ink, 0.75f), 1.6, 0.3));
    }
    for (const double x : {3.0, w - 3}) sk.line({x, 4}, {x, h * 0.55}, pen(withAlpha(palette::ink, 0.8f), 2.0, 0.2));
}

// A gate on the floor: a ring of blue ink that turns slowly, strokes running into its middle.
void gateRing(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    const double r = w / 2 - 4;
    sk.fillCircle(c, r, withAlpha(light(palette::blueInk, 0.7f), 0.5f));
    sk.circle(c, r, pen(palette::blueInk, 3.2, 0.6));
    sk.circle(c, r * 0.72, pen(palette::blueInk, 2.0, 0.6));
    for (int i = 0; i < 8; ++i) {
        const double a = 45.0 * i;
        sk.stroke({c + polar(r * 0.72, a), c + polar(r * 0.45, a + 25), c + polar(r * 0.2, a + 55)}, pen(palette::blueInk, 1.6, 0.4));
    }
    sk.fillCircle(c, r * 0.12, palette::blueInk);
}

// Where a gate puts the ship down: a dashed blue circle with four ticks.
void arrivalPad(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    const double r = w / 2 - 4;
    for (int i = 0; i < 12; ++i) sk.arc(c, r, 30.0 * i, 30.0 * i + 18, pen(palette::blueInk, 2.2, 0.3));
    for (int i = 0; i < 4; ++i) sk.line(c + polar(r + 2, 90.0 * i), c + polar(r - 9, 90.0 * i), pen(palette::blueInk, 2.0, 0.2));
}

// A wall that gives way to shots: hatched more thinly than a standing wall, split by cracks.
void crackedWall(Sketch& sk, double w, double h) {
    const auto box = rectPoints(1, 2, w - 2, h - 4);
    sk.fillPolygon(box, withAlpha(light(palette::paper, 0.3f), 0.95f));
    sk.hatch(box, 45, 9, pen(withAlpha(palette::ink, 0.55f), 1.1, 0.3));
    sk.line({1, 3}, {w - 1, 3}, pen(palette::ink, 2.4));
    sk.line({1, h - 3}, {w - 1, h - 3}, pen(palette::ink, 2.4));
    for (int k = 0; k < 3; ++k) {
        const double x = w * (0.16 + 0.33 * k);
        std::vector<Vec2> crack{{x, 3}};
        for (int i = 1; i <= 4; ++i) crack.push_back({x + sk.rng().range(-7, 7), 3 + (h - 6) * i / 4.0});
        sk.stroke(crack, pen(palette::ink, 2.2, 0.4));
        sk.line(crack[2], crack[2] + polar(9, sk.rng().range(-40, 40)), pen(palette::ink, 1.4, 0.3));
    }
}

// A switch: a box with a target to shoot, white for the ink of the shots that operate it to
// tint (black once it is used).
void switchBox(Sketch& sk, double w, double h, bool round) {
    const Vec2 c = mid(w, h);
    shape(sk, rectPoints(3, 3, w - 6, h - 6), palette::white, pen(palette::ink, 2.6));
    if (round) {
        disc(sk, c, w * 0.27, palette::white, pen(palette::ink, 2.0));
        sk.dot(c, w * 0.07, palette::ink);
    } else {
        shape(sk, {{c.x, c.y - w * 0.28}, {c.x + w * 0.28, c.y}, {c.x, c.y + w * 0.28}, {c.x - w * 0.28, c.y}}, palette::white,
              pen(palette::ink, 2.0));
    }
    for (const Vec2 d : {Vec2{1, 0}, Vec2{-1, 0}, Vec2{0, 1}, Vec2{0, -1}})
        sk.line(c + d * (w * 0.3), c + d * (w * 0.42), pen(palette::ink, 1.6, 0.2));
}
void switchRound(Sketch& sk, double w, double h) { switchBox(sk, w, h, true); }
void switchDiamond(Sketch& sk, double w, double h) { switchBox(sk, w, h, false); }

void lava(Sketch& sk, double w, double h, double step) {
    sk.fillPolygon(rectPoints(0, 0, w, h), withAlpha(light(palette::redInk, 0.6f), 0.7f));
    for (double y = step / 2; y < h; y += step) {
        std::vector<Vec2> wave;
        for (double x = 0; x <= w; x += 4) wave.push_back({x, y + 2.5 * std::sin(x * 2 * std::numbers::pi / (w / 2))});
        sk.stroke(wave, pen(palette::redInk, 1.8, 0.4));
    }
}
void lavaPool(Sketch& sk, double w, double h) { lava(sk, w, h, 16); }
void lavaTile(Sketch& sk, double w, double h) { lava(sk, w, h, 8); }

void slowGround(Sketch& sk, double w, double h, double density) {
    sk.fillPolygon(rectPoints(0, 0, w, h), withAlpha(palette::shadow, 0.12f));
    const int dots = static_cast<int>(w * h * density);
    for (int i = 0; i < dots; ++i) sk.dot({sk.rng().range(2, w - 2), sk.rng().range(2, h - 2)}, sk.rng().range(0.6, 1.4), withAlpha(palette::ink, 0.7f));
}
void mud(Sketch& sk, double w, double h) { slowGround(sk, w, h, 0.012); }
void swamp(Sketch& sk, double w, double h) { slowGround(sk, w, h, 0.02); }
void tar(Sketch& sk, double w, double h) { slowGround(sk, w, h, 0.03); }

// Two dashed lines across the way, where the area begins and ends. The area reaches past the
// walls on both sides, so that no ship slips by its ends; the lines keep to its middle, which is
// the floor between the walls, where lines at its ends would lie on the rock beyond them.
void triggerArea(Sketch& sk, double w, double h) {
    for (const double x : {2.0, w - 2}) {
        const Vec2 a{x, h * 0.2}, b{x, h * 0.8};
        for (int i = 0; i < 4; ++i) sk.line(a + (b - a) * (i / 4.0), a + (b - a) * ((i + 0.5) / 4.0), pen(withAlpha(palette::ink, 0.5f), 1.5, 0.2));
    }
}

void mapMarker(Sketch& sk, double w, double h) {
    sk.line({w * 0.3, h * 0.3}, {w * 0.7, h * 0.7}, pen(palette::redInk, 2.0, 0.3));
    sk.line({w * 0.7, h * 0.3}, {w * 0.3, h * 0.7}, pen(palette::redInk, 2.0, 0.3));
}

// ---- effects ------------------------------------------------------------------------------

void puff(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    for (int i = 0; i < 5; ++i) {
        const Vec2 p = c + polar(w * 0.18, 72.0 * i + sk.rng().range(0, 30));
        sk.fillCircle(p, w * 0.2 + 0.8, palette::white);  // covers the circles drawn before
        sk.circle(p, w * 0.2, pen(withAlpha(palette::ink, 0.7f), w > 40 ? 2.2 : 1.6, 0.5));
    }
}

void flash(Sketch& sk, double w, double h) {
    shape(sk, starPoints(mid(w, h), w / 2 - 3, w * 0.2, 9, sk.rng().range(0, 40)), withAlpha(palette::white, 0.9f), pen(palette::ink, 2.2, 0.8));
}

void splash(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    sk.fillPolygon(blob(sk, c, w * 0.22, 0.25, 10), light(palette::redInk, 0.4f));
    for (int i = 0; i < 7; ++i) sk.fillCircle(c + polar(sk.rng().range(w * 0.28, w * 0.45), sk.rng().range(0, 360)), sk.rng().range(1.2, 2.6), palette::redInk);
}

void chunk(Sketch& sk, double w, double h, Rgba ink, Rgba fill) {
    shape(sk, blob(sk, mid(w, h), w * 0.34, 0.35, 5), fill, pen(ink, 1.6, 0.3));
}
void debris(Sketch& sk, double w, double h) { chunk(sk, w, h, palette::ink, withAlpha(palette::paper, 0.9f)); }
void redDebris(Sketch& sk, double w, double h) { chunk(sk, w, h, palette::redInk, light(palette::redInk, 0.7f)); }
void whiteDebris(Sketch& sk, double w, double h) { chunk(sk, w, h, palette::ink, palette::white); }
void shrapnel(Sketch& sk, double w, double h) { sk.line({1.5, h - 2}, {w - 1.5, 2}, pen(palette::ink, 2.0, 0.1)); }

// ---- menus, maps and the rest ---------------------------------------------------------------

void paperSheet(Sketch& sk, double w, double h) {
    sk.canvas().fill(palette::paper);
    // Faint and thin: a sheet is drawn at two or three times this size.
    for (double y = 16; y < h; y += 16) sk.line({0, y}, {w, y}, pen(withAlpha(palette::rule, 0.3f), 0.7, 0.15));
    sk.line({28, 0}, {28, h}, pen(withAlpha(palette::margin, 0.7f), 1.3, 0.2));
}

void editorMarker(Sketch& sk, double w, double h) {
    sk.line({4, h / 2}, {w - 4, h / 2}, pen(palette::ink, 1.5));
    sk.line({w / 2, 4}, {w / 2, h - 4}, pen(palette::ink, 1.5));
}

void checkBox(Sketch& sk, double w, double h) {
    sk.polygon(rectPoints(5, 5, w - 10, h - 10), pen(palette::ink, 2.4, 0.5));
}
void tickedBox(Sketch& sk, double w, double h) {
    checkBox(sk, w, h);
    sk.stroke({{9, h * 0.5}, {w * 0.42, h - 9}, {w - 4, 4}}, pen(palette::ink, 3.0, 0.4));
}

// A strip across a sheet's edge: opaque paper on the inner (left) half, torn fibres on the
// outer half. Drawn in the paper's own colour, since the game tints it with the sheet's.
void paperEdge(Sketch& sk, double w, double h) {
    Canvas& c = sk.canvas();
    double edge = w * 0.6;
    for (int y = 0; y < static_cast<int>(h); ++y) {
        edge = std::clamp(edge + sk.rng().range(-1.6, 1.6), w * 0.35, w * 0.95);
        for (int x = 0; x < static_cast<int>(w); ++x) {
            const double cov = std::clamp(edge - x, 0.0, 1.0);
            if (cov > 0) c.blend(x, y, palette::paper, static_cast<float>(cov));
        }
    }
}

// The drop shadow's straight part: darkest at the inner (left) side, gone at the outer.
void shadowEdge(Sketch& sk, double w, double h) {
    for (int y = 0; y < static_cast<int>(h); ++y)
        for (int x = 0; x < static_cast<int>(w); ++x) {
            const double t = 1 - (x + 0.5) / w;
            sk.canvas().blend(x, y, palette::shadow, static_cast<float>(0.8 * t * t));
        }
}

// Its corner, drawn from the bottom-left (the inner corner point) outwards.
void shadowCorner(Sketch& sk, double w, double h) {
    for (int y = 0; y < static_cast<int>(h); ++y)
        for (int x = 0; x < static_cast<int>(w); ++x) {
            const double d = std::hypot(x + 0.5, h - (y + 0.5)) / w;
            const double t = std::max(0.0, 1 - d);
            sk.canvas().blend(x, y, palette::shadow, static_cast<float>(0.8 * t * t));
        }
}

void mapSaveIcon(Sketch& sk, double w, double h) { sk.circle(mid(w, h), w / 2 - 2.5, pen(palette::white, 2.2, 0.2)); }
// A cell not seen yet: a grey veil over whatever the map shows there, floor or rock. One cell of
// the map wide, so that veils side by side join without a seam.
void mapUnvisited(Sketch& sk, double w, double h) {
    sk.fillPolygon(rectPoints(0, 0, w, h), withAlpha(Rgba{0.5f, 0.53f, 0.6f, 1}, 0.42f));
    sk.dot({w * 0.3, h * 0.35}, 0.6, withAlpha(palette::ink, 0.35f));
    sk.dot({w * 0.7, h * 0.7}, 0.6, withAlpha(palette::ink, 0.35f));
}

// An area's map, drawn from its level's plan: the whole marker grid at the pause map's scale,
// centred in the picture (play puts the picture there from the map origin). Rock dark and
// hatched, the floor paper with the rooms a shade warmer than the passages, the walls in ink,
// the gates as blue rings, all inside a frame.
void areaMap(Sketch& sk, double w, double h, int32_t type) {
    const Rgba rock{0.42f, 0.47f, 0.57f, 1};
    const auto frame = rectPoints(1.5, 1.5, w - 3, h - 3);
    sk.fillPolygon(frame, rock);
    sk.hatch(frame, 45, 3.5, pen(withAlpha(palette::white, 0.18f), 0.8, 0.1));
    const Level* level = levelOfMapType(type);
    if (level) {
        auto onMap = [&](Waypoint p) {
            return Vec2{w / 2 + (p.x - kGridCentreX) * kAreaMapScale, h / 2 + (p.y - kGridCentreY) * kAreaMapScale};
        };
        constexpr double kCell = 370;
        const Rgba room{0.97f, 0.93f, 0.82f, 1}, passage = palette::paper;
        for (size_t k = 0; k < level->cells.size(); ++k) {
            if (level->cells[k] == kRockCell) continue;
            const int i = static_cast<int>(k % 22), j = static_cast<int>(k / 22);
            const Vec2 a = onMap({kWorldLeft + kCell * i - kCell / 2, kWorldTop + kCell * j - kCell / 2});
            const Vec2 b = onMap({kWorldLeft + kCell * i + kCell / 2, kWorldTop + kCell * j + kCell / 2});
            // A hair wider than the cell, so that the floor of neighbouring cells joins.
            sk.fillPolygon(rectPoints(a.x - 0.3, a.y - 0.3, b.x - a.x + 0.6, b.y - a.y + 0.6), level->cells[k] >= 0 ? room : passage);
        }
        for (const WallStrip& wall : level->walls) sk.line(onMap(wall.a), onMap(wall.b), pen(palette::ink, 1.5, 0.15));
        for (const GateMark& g : level->gates) {
            const Vec2 c = onMap(g.at);
            sk.fillCircle(c, 3.6, light(palette::blueInk, 0.55f));
            sk.circle(c, 3.6, pen(palette::blueInk, 1.5, 0.1));
            sk.dot(c, 1.0, palette::blueInk);
        }
    }
    sk.polygon(frame, pen(palette::ink, 2.0, 0.3));
}
void wastelandMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 235); }
void factoryMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 236); }
void volcanoMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 237); }
void iceCavesMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 238); }
void forestMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 239); }
void raceTrackMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 230); }
void endZoneMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 231); }
void tutorialMap(Sketch& sk, double w, double h) { areaMap(sk, w, h, 232); }

void penNib(Sketch& sk, double w, double h) {
    // The pen that draws the world in: its tip at the bottom left, its barrel up and right.
    const Vec2 tip{3, h - 3};
    shape(sk, {tip, {w * 0.22, h * 0.55}, {w * 0.42, h * 0.7}}, light(palette::ink, 0.7f), pen(palette::ink, 1.8, 0.2));
    shape(sk, {{w * 0.22, h * 0.55}, {w * 0.85, 2}, {w - 2, h * 0.15}, {w * 0.42, h * 0.7}}, light(palette::blueInk, 0.4f), pen(palette::ink, 2.0, 0.3));
    sk.line(tip, {w * 0.26, h * 0.7}, pen(palette::ink, 1.0, 0.1));
}

void theEnd(Sketch& sk, double w, double h) {
    // The ship flying home, its trail behind it.
    for (int i = 0; i < 3; ++i) {
        std::vector<Vec2> trail;
        for (int k = 0; k <= 12; ++k) trail.push_back({8 + k * 5.0, h * 0.42 + i * 14 + 6 * std::sin(k * 0.7 + i)});
        sk.stroke(trail, pen(palette::blueInk, 1.8, 0.5));
    }
    const auto hull = fitted(shipHull(3), {w * 0.6, h * 0.5}, w * 0.62);
    shape(sk, hull, light(palette::blueInk, 0.8f), pen(palette::blueInk, 3.0, 0.9));
    sk.hatch(fitted({{12, 22}, {30, 22}, {30, 34}, {12, 34}}, {w * 0.45, h * 0.5}, w * 0.2), 60, 6, pen(palette::blueInk, 1.4, 0.3));
    disc(sk, {w * 0.7, h * 0.5}, w * 0.06, palette::white, pen(palette::blueInk, 2.4));
}


// ---- scenery: what lies on the floor of the rooms, a set for each area ----------------------

// Pebbles and a crack across dry ground (the wasteland).
void pebbles(Sketch& sk, double w, double h) {
    sk.stroke({{w * 0.08, h * 0.6}, {w * 0.3, h * 0.52}, {w * 0.45, h * 0.66}, {w * 0.7, h * 0.5}, {w * 0.92, h * 0.58}},
              pen(palette::ink, 1.4, 0.5));
    sk.line({w * 0.45, h * 0.66}, {w * 0.5, h * 0.85}, pen(palette::ink, 1.1, 0.4));
    for (int i = 0; i < 6; ++i) {
        const Vec2 c{sk.rng().range(w * 0.15, w * 0.85), sk.rng().range(h * 0.15, h * 0.85)};
        shape(sk, blob(sk, c, w * sk.rng().range(0.04, 0.08), 0.25, 7), light(palette::ink, 0.85f), pen(palette::ink, 1.2, 0.3));
    }
}
// A dry bush of bare twigs (the wasteland).
void dryBush(Sketch& sk, double w, double h) {
    const Vec2 root{w / 2, h * 0.9};
    for (int i = 0; i < 7; ++i) {
        const double a = -90 + sk.rng().range(-60, 60);
        const Vec2 tip = root + polar(h * sk.rng().range(0.45, 0.8), a);
        sk.line(root, tip, pen(palette::ink, 1.5, 0.5));
        sk.line(root + (tip - root) * 0.6, root + (tip - root) * 0.6 + polar(h * 0.15, a + 35), pen(palette::ink, 1.0, 0.3));
    }
}
// A glowing crack with embers (the volcano).
void emberCrack(Sketch& sk, double w, double h) {
    const std::vector<Vec2> crack{{w * 0.1, h * 0.45}, {w * 0.3, h * 0.55}, {w * 0.5, h * 0.4}, {w * 0.7, h * 0.58}, {w * 0.9, h * 0.48}};
    sk.stroke(crack, pen(withAlpha(palette::redInk, 0.6f), 5.0, 0.8));
    sk.stroke(crack, pen(palette::ink, 1.6, 0.4));
    for (int i = 0; i < 5; ++i) sk.dot({sk.rng().range(w * 0.2, w * 0.8), sk.rng().range(h * 0.2, h * 0.8)}, 1.8, palette::redInk);
}
// A heap of cooled rock with smoke rising (the volcano).
void ashHeap(Sketch& sk, double w, double h) {
    shape(sk, {{w * 0.12, h * 0.85}, {w * 0.35, h * 0.5}, {w * 0.55, h * 0.6}, {w * 0.75, h * 0.45}, {w * 0.9, h * 0.85}},
          light(palette::ink, 0.7f), pen(palette::ink, 2.0, 0.4));
    for (int i = 0; i < 3; ++i) sk.arc({w * (0.4 + 0.1 * i), h * (0.3 - 0.05 * i)}, w * 0.08, 180, 360, pen(withAlpha(palette::ink, 0.5f), 1.2, 0.3));
}
// A cog wheel (the factory).
void cog(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    std::vector<Vec2> teeth;
    for (int i = 0; i < 24; ++i) teeth.push_back(c + polar(w * (i % 2 ? 0.32 : 0.42), 15.0 * i));
    shape(sk, teeth, light(palette::ink, 0.8f), pen(palette::ink, 1.8, 0.2));
    disc(sk, c, w * 0.12, palette::white, pen(palette::ink, 1.6, 0.2));
}
// A bolted plate with a pipe across it (the factory).
void pipePlate(Sketch& sk, double w, double h) {
    shape(sk, rectPoints(w * 0.12, h * 0.12, w * 0.76, h * 0.76), light(palette::ink, 0.88f), pen(palette::ink, 1.8, 0.3));
    for (const Vec2 b : {Vec2{w * 0.2, h * 0.2}, Vec2{w * 0.8, h * 0.2}, Vec2{w * 0.2, h * 0.8}, Vec2{w * 0.8, h * 0.8}}) sk.dot(b, 2.0, palette::ink);
    sk.fillPolygon(rectPoints(0, h * 0.42, w, h * 0.16), light(palette::blueInk, 0.8f));
    sk.line({0, h * 0.42}, {w, h * 0.42}, pen(palette::ink, 1.6, 0.2));
    sk.line({0, h * 0.58}, {w, h * 0.58}, pen(palette::ink, 1.6, 0.2));
}
// A cluster of ice crystals (the ice caves).
void iceCrystals(Sketch& sk, double w, double h) {
    for (int i = 0; i < 4; ++i) {
        const Vec2 base{w * (0.25 + 0.17 * i), h * 0.85};
        const double a = -90 + sk.rng().range(-30, 30), len = h * sk.rng().range(0.35, 0.7), half = w * 0.06;
        const Vec2 tip = base + polar(len, a), side = polar(half, a + 90);
        shape(sk, {base - side, base - side + polar(len * 0.8, a), tip, base + side + polar(len * 0.8, a), base + side},
              light(palette::blueInk, 0.85f), pen(palette::blueInk, 1.6, 0.2));
    }
}
// Frost: a star of fine strokes (the ice caves).
void frost(Sketch& sk, double w, double h) {
    const Vec2 c = mid(w, h);
    for (int i = 0; i < 6; ++i) {
        const Vec2 tip = c + polar(w * 0.42, 60.0 * i);
        sk.line(c, tip, pen(palette::blueInk, 1.4, 0.2));
        const Vec2 m = c + (tip - c) * 0.6;
        sk.line(m, m + polar(w * 0.12, 60.0 * i + 40), pen(palette::blueInk, 1.0, 0.2));
        sk.line(m, m + polar(w * 0.12, 60.0 * i - 40), pen(palette::blueInk, 1.0, 0.2));
    }
}
// A tree seen from above: a leafy crown round its trunk (the forest).
void treeTop(Sketch& sk, double w, double h) {
    shape(sk, blob(sk, mid(w, h), w * 0.42, 0.18, 16), light(palette::greenInk, 0.75f), pen(palette::greenInk, 2.0, 0.5));
    for (int i = 0; i < 5; ++i) sk.arc(mid(w, h) + polar(w * 0.2, 72.0 * i), w * 0.12, 0, 180, pen(palette::greenInk, 1.2, 0.3));
    sk.dot(mid(w, h), w * 0.06, palette::ink);
}
// The game's name in ink, as written across the top of a page: a leaning serif hand, each
// letter turned a little, and a pen stroke underneath that ends in a flick.
void gameTitle(Sketch& sk, double w, double h) {
    const std::string file = findDejaVu("DejaVu Serif", true);
    const std::u32string text = U"Zarnok Prime";
    double em = h * 0.62;
    {
        const Typeface probe(file, em);
        if (!probe.ok()) return;
        double advance = 0;
        for (char32_t cp : text) advance += probe.render(cp, 0.2).advance;
        em = std::min(em, em * (w - 40) / advance);
    }
    const Typeface face(file, em);
    std::vector<GlyphImage> glyphs;
    double width = 0;
    for (char32_t cp : text) {
        glyphs.push_back(face.render(cp, 0.2, sk.rng().signedUnit() * 3.0));
        width += glyphs.back().advance;
    }
    double penX = (w - width) / 2;
    const double baseline = h * 0.66;
    for (const GlyphImage& g : glyphs) {
        const int ox = static_cast<int>(std::lround(penX)) + g.left;
        const int oy = static_cast<int>(std::lround(baseline + sk.rng().signedUnit() * 1.5)) - g.top;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                if (const uint8_t v = g.coverage[static_cast<size_t>(y) * g.width + x])
                    sk.canvas().blend(ox + x, oy + y, palette::ink, v / 255.0f);
        penX += g.advance;
    }
    const double x0 = (w - width) / 2 + 6, x1 = x0 + width - 4, y = baseline + h * 0.14;
    sk.stroke({{x0, y + 2}, {(x0 + x1) / 2, y - 1}, {x1 - 20, y + 1}, {x1, y - 6}}, pen(palette::ink, 3.0, 0.8));
    sk.stroke({{x0 + 30, y + 8}, {(x0 + x1) / 2 + 40, y + 6}}, pen(palette::ink, 1.8, 0.6));
}

// The desk the pages lie on: blue-grey card with its fibres.
void desk(Sketch& sk, double w, double h) {
    const Rgba card{0.36f, 0.42f, 0.52f, 1.0f};
    sk.canvas().fill(card);
    for (int i = 0; i < 140; ++i) {
        const Vec2 a{sk.rng().range(0, w), sk.rng().range(0, h)};
        const Vec2 b = a + polar(sk.rng().range(4, 14), sk.rng().range(0, 360));
        sk.line(a, b, pen(withAlpha(mix(card, palette::white, 0.3f), 0.5f), 0.8, 0.2));
    }
}

// The small round buttons beside a setting, in white: the menus draw them black, or grey
// when the setting is at its limit.
void stepButton(Sketch& sk, double w, double h, bool plus) {
    const Vec2 c = mid(w, h);
    sk.circle(c, w / 2 - 3, pen(palette::white, 2.4, 0.4));
    sk.line({c.x - w * 0.22, c.y}, {c.x + w * 0.22, c.y}, pen(palette::white, 3.0, 0.3));
    if (plus) sk.line({c.x, c.y - h * 0.22}, {c.x, c.y + h * 0.22}, pen(palette::white, 3.0, 0.3));
}
// Up and down arrows of the scrolling lists, white for the same reason.
void arrowButton(Sketch& sk, double w, double h, bool up) {
    const Vec2 c = mid(w, h);
    const double d = up ? -1 : 1;
    sk.circle(c, w / 2 - 3, pen(palette::white, 2.4, 0.4));
    sk.stroke({{c.x - w * 0.22, c.y - d * h * 0.1}, {c.x, c.y + d * h * 0.14}, {c.x + w * 0.22, c.y - d * h * 0.1}},
              pen(palette::white, 3.0, 0.3));
}
void upButton(Sketch& sk, double w, double h) { arrowButton(sk, w, h, true); }
void downButton(Sketch& sk, double w, double h) { arrowButton(sk, w, h, false); }
void minusButton(Sketch& sk, double w, double h) { stepButton(sk, w, h, false); }
void plusButton(Sketch& sk, double w, double h) { stepButton(sk, w, h, true); }

// The shots the enemies' scripts fire: a red dart and a red ring.
void enemyDart(Sketch& sk, double w, double h) {
    const double c = h / 2;
    shape(sk, {{w - 2, c}, {w * 0.35, c - h * 0.32}, {2, c}, {w * 0.35, c + h * 0.32}}, light(palette::redInk, 0.4f),
          pen(palette::redInk, 1.6, 0.3));
}
void enemyRing(Sketch& sk, double w, double h) {
    sk.circle(mid(w, h), w / 2 - 2.5, pen(palette::redInk, 2.4, 0.3));
    sk.dot(mid(w, h), 1.8, palette::redInk);
}

// ---- the heads-up display and the in-game pages -------------------------------------------

// The boss's health: a bar of red ink, hatched, that the game stretches to the health left.
void healthBar(Sketch& sk, double w, double h) {
    const auto bar = rectPoints(1, 1, w - 2, h - 2);
    sk.fillPolygon(bar, light(palette::redInk, 0.3f));
    sk.hatch(bar, 60, 4, pen(palette::redInk, 1.2, 0.2));
    sk.polygon(bar, pen(palette::redInk, 1.6, 0.3));
}

// One area on the world overview of the pause menu: a small hatched patch.
void overviewPiece(Sketch& sk, double w, double h) {
    const auto patch = blob(sk, mid(w, h), std::min(w, h) * 0.42, 0.15, 10);
    std::vector<Vec2> wide;
    for (Vec2 p : patch) wide.push_back({w / 2 + (p.x - w / 2) * w / h, p.y});
    sk.fillPolygon(wide, light(palette::ink, 0.85f));
    sk.hatch(wide, 45, 4, pen(withAlpha(palette::ink, 0.5f), 1.0, 0.2));
    sk.polygon(wide, pen(palette::ink, 1.8, 0.4));
}

// A gate between two areas on the overview: a small ring.
void gateMark(Sketch& sk, double w, double h) { disc(sk, mid(w, h), w / 2 - 2, palette::white, pen(palette::ink, 1.6, 0.2)); }

// The pen circle that marks the chosen colour and weapon.
void selectionRing(Sketch& sk, double w, double h) {
    sk.ellipse(mid(w, h), w / 2 - 3, h / 2 - 3, pen(palette::redInk, 2.6, 0.9));
    sk.arc(mid(w, h), w / 2 - 5, 200, 250, pen(palette::redInk, 2.0, 0.6));
}

// Scribbled-over ink that hides a line of the ending until it fades away.
void inkBlock(Sketch& sk, double w, double h) {
    const auto box = rectPoints(2, 2, w - 4, h - 4);
    sk.fillPolygon(box, withAlpha(palette::ink, 0.85f));
    sk.hatch(box, 70, 3, pen(palette::ink, 2.4, 0.8));
    sk.hatch(box, -65, 5, pen(palette::ink, 2.0, 0.8));
}

const std::vector<SpriteArt>& makeArt() {
    static const std::vector<SpriteArt> art = {
        {1, "menu paper sheet", kMenu, 256, 256, paperSheet, 0, 0},
        {13, "heads-up bar", kMaps, 100, 10, healthBar},
        {14, "overview piece of an area", kMaps, 48, 36, overviewPiece},
        {15, "gate mark on the overview", kMaps, 12, 12, gateMark},
        {16, "selection ring", kMaps, 44, 44, selectionRing},
        {17, "ink block", kMaps, 256, 32, inkBlock},
        {2, "wall block", kWorld, 64, 64, wallBlock},
        {3, "long wall", kWorld, 128, 32, wallBlock},
        {4, "flat wall", kWorld, 128, 14, wallBlock},
        {5, "wall slope", kWorld, 64, 64, wallTriangle},
        {6, "boulder", kWorld, 48, 48, boulder},
        {7, "the game's title", kMenu, 504, 120, gameTitle, 0, 264},
        {8, "desk under the pages", kMenu, 128, 128, desk, 376, 4},
        {9, "setting down", kMenu, 32, 32, minusButton, 0, 392},
        {10, "setting up", kMenu, 32, 32, plusButton, 40, 392},
        {11, "list up", kMenu, 32, 32, upButton, 80, 392},
        {12, "list down", kMenu, 32, 32, downButton, 120, 392},
        {27, "player ship, first kind", kPlayer, 48, 48, ship1},
        {29, "pellet shot; hit spark", kPlayer, 12, 12, pellet},
        {30, "debris chunk", kEffects, 12, 12, debris},
        {31, "debris chunk", kEffects, 10, 10, debris},
        {32, "debris chunk", kEffects, 14, 14, debris},
        {33, "debris chunk", kEffects, 8, 8, debris},
        {35, "small explosion puff", kEffects, 32, 32, puff},
        {43, "editor marker (never drawn in menus)", kMenu, 32, 32, editorMarker, 260, 0},
        {51, "empty check box; end-boss wave monster", kMenu, 32, 32, checkBox, 296, 0},
        {55, "ticked check box; breakable object", kMenu, 32, 32, tickedBox, 332, 0},
        {58, "colour door", kWorld, 32, 128, colourDoor},
        {59, "door", kWorld, 32, 128, heavyDoor},
        {60, "force field band", kWorld, 140, 70, fieldBand},
        {61, "door", kWorld, 32, 192, plainDoor},
        {62, "switch", kWorld, 44, 44, switchRound},
        {63, "switch", kWorld, 32, 32, switchDiamond},
        {64, "linked object that becomes a wall", kWorld, 64, 64, linkedWall},
        {66, "gate ring", kMaps, 150, 150, gateRing},
        {67, "gate arrival pad", kMaps, 96, 96, arrivalPad},
        {69, "cracked wall", kWorld, 128, 40, crackedWall},
        {65, "linked object that becomes a wall", kWorld, 128, 32, linkedWall},
        {76, "lava", kWorld, 128, 128, lavaPool},
        {95, "lava", kWorld, 64, 64, lavaTile},
        {120, "enemy (debris 181)", kEnemies, 40, 40, bugEnemy},
        {121, "enemy (debris 182)", kEnemies, 40, 40, eyeDrone},
        {125, "pickup: ship 2", kItems, 32, 32, pickupShip2},
        {126, "pickup: ship 3", kItems, 32, 32, pickupShip3},
        {127, "pickup: first shield upgrade", kItems, 32, 32, shieldUp1},
        {128, "pickup: second shield upgrade", kItems, 32, 32, shieldUp2},
        {129, "pickup: missiles", kItems, 32, 32, pickupMissiles},
        {130, "pickup: colour yellow", kItems, 32, 32, colourYellow},
        {131, "pickup: colour red", kItems, 32, 32, colourRed},
        {132, "pickup: colour blue", kItems, 32, 32, colourBlue},
        {133, "pickup: colour green", kItems, 32, 32, colourGreen},
        {134, "pickup: pellets", kItems, 32, 32, pelletsIcon},
        {135, "pickup: beam", kItems, 32, 32, beamIcon},
        {136, "pickup: wave", kItems, 32, 32, waveIcon},
        {137, "pickup: homing", kItems, 32, 32, homingIcon},
        {138, "shield bubble", kPlayer, 72, 72, shield138},
        {139, "shield bubble, second upgrade, shield above 200", kPlayer, 72, 72, shield139},
        {140, "shield bubble, second upgrade, shield up to 200", kPlayer, 72, 72, shield140},
        {141, "sparkle on an uncollected pickup", kItems, 16, 16, sparkle},
        {142, "missile", kPlayer, 28, 10, missile},
        {143, "homing shot", kPlayer, 14, 14, homing},
        {144, "wave shot", kPlayer, 16, 36, wave},
        {145, "beam segment", kPlayer, 32, 8, beamSegment},
        {146, "world-map icon: save station", kMaps, 12, 12, mapSaveIcon},
        {150, "large explosion puff", kEffects, 64, 64, puff},
        {154, "effect that vanishes on contact", kEffects, 12, 12, whiteDebris},
        {156, "blob splash", kEffects, 32, 32, splash},
        {157, "shield refill", kItems, 24, 24, shieldRefill},
        {158, "missile refill", kItems, 24, 24, missileRefill},
        {159, "player ship, second kind", kPlayer, 52, 52, ship2},
        {160, "player ship, third kind", kPlayer, 56, 56, ship3},
        {162, "save station", kItems, 64, 64, saveStation},
        {163, "beam glow", kPlayer, 24, 24, beamGlow},
        {164, "trigger area", kWorld, 64, 64, triggerArea},
        {165, "enemy shot; world-map door icon", kEnemies, 12, 12, enemyShot},
        {176, "star", kItems, 32, 32, star},
        {179, "piece of a breakable object", kEffects, 10, 10, whiteDebris},
        {180, "piece of a breakable object", kEffects, 10, 10, debris},
        {181, "debris of enemy 120", kEffects, 14, 14, redDebris},
        {182, "debris of enemy 121", kEffects, 14, 14, redDebris},
        {183, "two-player missile shrapnel", kEffects, 8, 8, shrapnel},
        {193, "exploding enemy", kEnemies, 36, 36, bomb},
        {196, "exploding enemy; end-boss wave monster", kEnemies, 36, 36, alsoBlack<bomb>},
        {197, "end-boss wave monster", kEnemies, 40, 40, alsoBlack<crab>},
        {206, "exploding enemy", kEnemies, 36, 36, bomb},
        {209, "enemy dart", kEnemies, 16, 10, enemyDart},
        {212, "enemy ring shot", kEnemies, 14, 14, enemyRing},
        {215, "exploding enemy", kEnemies, 36, 36, bomb},
        {226, "the end boss", kEnemies, 160, 160, endBoss},
        {230, "world map of the race track", kMaps, kAreaMapWidth, kAreaMapHeight, raceTrackMap},
        {231, "world map of the end zone", kMaps, kAreaMapWidth, kAreaMapHeight, endZoneMap},
        {232, "world map of the tutorial", kMaps, kAreaMapWidth, kAreaMapHeight, tutorialMap},
        {235, "world map of the wasteland", kMaps, kAreaMapWidth, kAreaMapHeight, wastelandMap},
        {236, "world map of the factory", kMaps, kAreaMapWidth, kAreaMapHeight, factoryMap},
        {237, "world map of the volcano", kMaps, kAreaMapWidth, kAreaMapHeight, volcanoMap},
        {238, "world map of the ice caves", kMaps, kAreaMapWidth, kAreaMapHeight, iceCavesMap},
        {239, "world map of the forest", kMaps, kAreaMapWidth, kAreaMapHeight, forestMap},
        {240, "ship shadow", kPlayer, 48, 48, shipShadow},
        {241, "end-boss wave monster", kEnemies, 40, 40, alsoBlack<bat>},
        {244, "explosion flash", kEffects, 96, 96, flash},
        {246, "two-player tether link", kPlayer, 12, 12, tetherLink},
        {247, "thruster flame, first ship", kPlayer, 20, 68, flame1},
        {248, "thruster flame, second ship", kPlayer, 22, 76, flame2},
        {249, "thruster flame, third ship", kPlayer, 26, 84, flame3},
        {250, "world-map icon: unvisited cell", kMaps, 10, 10, mapUnvisited},
        {251, "map marker", kWorld, 32, 32, mapMarker},
        {252, "exploding enemy; score pop-up", kEnemies, 36, 36, bomb},
        {260, "end-boss wave monster", kEnemies, 40, 40, alsoBlack<jelly>},
        {264, "large blob", kEnemies, 48, 48, alsoBlack<blobA>},
        {265, "large blob", kEnemies, 48, 48, alsoBlack<blobB>},
        {266, "small blob", kEnemies, 24, 24, blobA},
        {267, "small blob", kEnemies, 24, 24, blobB},
        {272, "enemy-side object", kEnemies, 32, 32, mine},
        {273, "enemy-side object", kEnemies, 32, 32, turret},
        {274, "enemy-side object (takes 25 shield)", kEnemies, 32, 32, sawBlade},
        {275, "enemy-side object (takes 25 shield)", kEnemies, 32, 32, spikeBall},
        {276, "enemy-side object (takes 25 shield)", kEnemies, 32, 32, sparkOrb},
        {277, "pickup: super pellets", kItems, 32, 32, superPelletsIcon},
        {278, "pickup: super beam", kItems, 32, 32, superBeamIcon},
        {279, "pickup: super wave", kItems, 32, 32, superWaveIcon},
        {280, "pickup: super homing", kItems, 32, 32, superHomingIcon},
        {281, "super wave shot", kPlayer, 20, 44, superWave},
        {282, "super pellet shot", kPlayer, 16, 16, superPellet},
        {283, "super homing shot", kPlayer, 18, 18, superHoming},
        {284, "large shield refill", kItems, 32, 32, shieldRefill},
        {285, "end-boss wave monster", kEnemies, 40, 40, alsoBlack<squid>},
        {289, "slowing ground", kWorld, 128, 128, alsoBlack<mud>},
        {290, "slowing ground", kWorld, 128, 128, swamp},
        {291, "slowing ground", kWorld, 128, 128, tar},
        {292, "paper edge strip", kMenu, 16, 128, paperEdge, 260, 40},
        // 293 takes 294's width and atlas x at run time: both live in one column.
        {293, "paper shadow edge", kMenu, 32, 128, shadowEdge, 280, 40},
        {294, "paper shadow corner", kMenu, 32, 32, shadowCorner, 280, 172},
        {296, "pen of the pen-drawing effect", kPlayer, 64, 64, penNib},
        {297, "end sequence", kMaps, 256, 256, theEnd},
        // Scenery of the areas' rooms.
        {184, "scenery: pebbles", kWorld, 64, 64, pebbles},
        {185, "scenery: dry bush", kWorld, 64, 64, dryBush},
        {186, "scenery: ember crack", kWorld, 64, 64, emberCrack},
        {187, "scenery: ash heap", kWorld, 64, 64, ashHeap},
        {188, "scenery: cog wheel", kWorld, 64, 64, cog},
        {189, "scenery: pipe plate", kWorld, 64, 64, pipePlate},
        {190, "scenery: ice crystals", kWorld, 64, 64, iceCrystals},
        {191, "scenery: frost", kWorld, 64, 64, frost},
        {192, "scenery: tree top", kWorld, 64, 64, treeTop},
    };
    return art;
}

}  // namespace

const std::vector<SpriteArt>& spriteArt() { return makeArt(); }

}  // namespace resgen
