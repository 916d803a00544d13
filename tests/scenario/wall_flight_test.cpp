// The ship flown by its keys into every wall of every level at full thrust, head on and at an
// angle: it never crosses a wall, and no wall the view shows is ever culled. The walls and the
// aims come from the loaded level itself (its sprites named "Wall"), so the levels may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "data/arena_levels.h"
#include "data/levels.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_roles.h"
#include "scenario/scenario.h"

namespace scenario {
namespace {

constexpr int kRate = 60;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRunUp = 260;       // from the start of a flight to the wall's face
constexpr double kShortRunUp = 150;  // where something lies in the way of the long one
constexpr double kAimSpacing = 400;  // at most between aims along a wall
constexpr double kShipReach = 24;    // half the widest ship's contact box, and a little
constexpr double kCrusherSlide = 370;  // how far a crusher goes from where it stands, at most: a map cell
constexpr double kAtSpeed = 2.5;     // units a tick at which the wall is at least reached
constexpr int kPushTicks = 20;       // thrust held on into the wall after it is reached
// Under the sanitizers, a run thirty times slower flies at every third wall of a solo level; the
// normal build flies at all of them.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSoloWallStride = 3;
#else
constexpr size_t kSoloWallStride = 1;
#endif

struct Vec {
    double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
Vec turned(Vec a, double degrees) {
    const double r = degrees * kPi / 180, c = std::cos(r), s = std::sin(r);
    return {c * a.x - s * a.y, s * a.x + c * a.y};
}

// A turned rectangle: centre, unit axes and half sizes along them.
struct Box {
    Vec c, u, v;
    double hu, hv;
};

// The rectangle a sprite is drawn in: turned about its pivot.
Box drawnBox(const ZTEngineSprite& s) {
    const ZTEngineMasterSprite* t = s.getMasterSprite();
    const double px = (t ? t->getPivotX() : 0) * s.getScaleX(), py = (t ? t->getPivotY() : 0) * s.getScaleY();
    const Vec pivot{s.getPositionX() + px, s.getPositionY() + py};
    const double w = s.getSizeX(), h = s.getSizeY();
    const Vec u = turned({1, 0}, s.getRotation()), v = turned({0, 1}, s.getRotation());
    return {pivot + (w / 2 - px) * u + (h / 2 - py) * v, u, v, w / 2, h / 2};
}

// What the view shows, in the world: 800 x 600 about the view centre, turned back by the
// camera's rotation.
Box viewBox(const ZTEngine& e) {
    const Vec centre{e.getSizeX() / 2 - e.getOffsetX(), e.getSizeY() / 2 - e.getOffsetY()};
    return {centre, turned({1, 0}, -e.getRotation()), turned({0, 1}, -e.getRotation()), e.getSizeX() / 2,
            e.getSizeY() / 2};
}

bool overlap(const Box& a, const Box& b) {
    const Vec d = b.c - a.c;
    for (const Vec axis : {a.u, a.v, b.u, b.v}) {
        const double ra = a.hu * std::fabs(dot(a.u, axis)) + a.hv * std::fabs(dot(a.v, axis));
        const double rb = b.hu * std::fabs(dot(b.u, axis)) + b.hv * std::fabs(dot(b.v, axis));
        if (std::fabs(dot(d, axis)) > ra + rb) return false;
    }
    return true;
}

// A wall: its sprite, its drawn rectangle, and its middle line along its long side.
struct Wall {
    ZTEngine::SpriteRef sprite;
    Box box;
    Vec a, b, along, normal;
    double halfThickness;
};

std::vector<Wall> wallsOf(ZTEngine& e) {
    std::vector<Wall> walls;
    for (const auto* list : {&e.getSpriteList(), &e.getHiddenSpriteList()})
        for (ZTEngineSprite* s = list->get(); s; s = s->getNext().get()) {
            if (s->getName() != "Wall" || s->getSolidState() != game::kSolidWall || s->getParent()) continue;
            Box box = drawnBox(*s);
            const bool wide = box.hu >= box.hv;
            const Vec along = wide ? box.u : box.v;
            const double half = wide ? box.hu : box.hv;
            walls.push_back({s->shared_from_this(), box, box.c - half * along, box.c + half * along, along,
                             {-along.y, along.x}, wide ? box.hv : box.hu});
        }
    // A ship may clip the corner of a wall's free end without a probe touching it; its middle
    // line counts from a ship's reach in there. Ends that run into another wall stay whole.
    for (Wall& w : walls) {
        const auto joined = [&](Vec end, Vec outward) {
            const Vec beyond = end + 4.0 * outward;
            return std::any_of(walls.begin(), walls.end(), [&](const Wall& other) {
                return &other != &w &&
                       other.sprite->pointInContact({static_cast<float>(beyond.x), static_cast<float>(beyond.y)});
            });
        };
        const double trim = w.halfThickness + kShipReach;
        const bool aFree = !joined(w.a, -1.0 * w.along), bFree = !joined(w.b, w.along);
        if (aFree) w.a = w.a + trim * w.along;
        if (bFree) w.b = w.b - trim * w.along;
    }
    return walls;
}

// The segments p0-p1 and q0-q1 meet (touching counts).
bool segmentsMeet(Vec p0, Vec p1, Vec q0, Vec q1) {
    const double d1 = cross(p1 - p0, q0 - p0), d2 = cross(p1 - p0, q1 - p0);
    const double d3 = cross(q1 - q0, p0 - q0), d4 = cross(q1 - q0, p1 - q0);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    auto on = [](Vec a, Vec b, Vec p, double d) {
        return d == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
               p.y <= std::max(a.y, b.y);
    };
    return on(p0, p1, q0, d1) || on(p0, p1, q1, d2) || on(q0, q1, p0, d3) || on(q0, q1, p1, d4);
}

Vec centreOf(const ZTEngineSprite& s) { return {s.getCenterPositionX(), s.getCenterPositionY()}; }

// One level flown through: its walls, the ships, and what went wrong.
class WallFlights {
public:
    WallFlights(Scenario& s, std::string level) : s_(s), level_(std::move(level)), walls_(wallsOf(s.engine())) {
        for (const auto* list : {&s.engine().getSpriteList(), &s.engine().getHiddenSpriteList()})
            for (ZTEngineSprite* sp = list->get(); sp; sp = sp->getNext().get()) solids_.push_back(sp->shared_from_this());
    }

    // Every wall, at aims along it from its ends in, each from one side that has a clear run-up,
    // the angles taking turns: straight on, 40 degrees from one side, 40 from the other.
    void flyIntoEveryWall(size_t stride = 1) {
        ASSERT_FALSE(walls_.empty()) << level_ << ": no walls";
        int angle = 0, unflown = 0, cornered = 0, visited = 0;
        for (size_t w = 0; w < walls_.size(); w += stride, ++visited) {
            const int before = flights_;
            const Wall& wall = walls_[w];
            const double length = std::hypot(wall.b.x - wall.a.x, wall.b.y - wall.a.y);
            const int gaps = std::max(1, static_cast<int>(std::ceil((length - 2 * kShipReach) / kAimSpacing)));
            bool open = false;  // some aim lies clear of the walls beside it
            for (int i = 0; i <= gaps; ++i) {
                const double t = kShipReach + (length - 2 * kShipReach) * i / gaps;
                const Vec aim = wall.a + t * wall.along;
                open |= nearestOther(aim, wall) > wall.halfThickness + kShipReach;
                const double tilt = (angle++ % 3 - 1) * 40.0;
                if (!flyAt(w, aim, tilt)) flyAt(w, aim, -tilt);
            }
            if (flights_ == before && open) ++unflown;
            if (!open) ++cornered;
        }
        // A wall with no clear run-up at it from inside (behind a goal line or a door, round a
        // corner object) is reached by none; most are. A piece wholly in a corner is flown at
        // where it can be, but may be beyond reach.
        const int walls = visited - cornered;
        EXPECT_LE(unflown, std::max(1, walls / 3)) << level_ << ": walls without a clear run-up, of " << walls;
        std::printf("%s: %d walls, %d flights, %d walls not flown into\n", level_.c_str(), walls, flights_, unflown);
    }

    const std::vector<std::string>& faults() const { return faults_; }

private:
    // A flight at the aim on wall w from its inner side, when the run-up there is clear.
    bool flyAt(size_t w, Vec aim, double tilt) {
        const Wall& wall = walls_[w];
        const double side = innerSide(wall);
        if (side == 0) return false;
        const Vec face = aim + (side * wall.halfThickness) * wall.normal;
        const Vec heading = turned(-side * wall.normal, tilt);  // the way the ship flies
        for (double runUp : {kRunUp, kShortRunUp}) {
            const Vec start = face - (runUp / std::max(0.3, std::fabs(dot(heading, wall.normal)))) * heading;
            if (!clear(start - 90 * heading, face - (kShipReach + 6) * heading, wall.sprite.get())) continue;
            fly(w, start, heading, face);
            return true;
        }
        return false;
    }

    // The side of the wall that play is on: where another wall lies across from it, the nearer
    // one when both sides have one (a corridor beside another); 0 when neither has.
    double innerSide(const Wall& wall) const {
        double nearest[2] = {INFINITY, INFINITY};
        for (int k = 0; k < 2; ++k) {
            const Vec from = wall.box.c, to = wall.box.c + ((k == 0 ? 1 : -1) * 4000.0) * wall.normal;
            for (const Wall& other : walls_)
                if (&other != &wall && segmentsMeet(from, to, other.a, other.b))
                    nearest[k] = std::min(nearest[k], std::fabs(dot(other.box.c - from, wall.normal)));
        }
        if (std::isinf(nearest[0]) && std::isinf(nearest[1])) return 0;
        return nearest[0] <= nearest[1] ? 1 : -1;
    }

    // Nothing solid but the aimed-at wall along the way, a ship's width across, nor where the
    // ship glances off the wall: only walls there.
    bool clear(Vec from, Vec to, const ZTEngineSprite* wall) const {
        const Vec d = to - from;
        const double length = std::hypot(d.x, d.y);
        const Vec u = (1 / length) * d, n{-u.y, u.x};
        // The last stretch may end in another wall too: the one beside it at a corner.
        std::vector<Vec> way, lastStretch;
        for (double t = 0; t <= length; t += 8)
            for (double across : {-kShipReach, 0.0, kShipReach})
                (t < length - 2 * kShipReach ? way : lastStretch).push_back(from + t * u + across * n);
        std::vector<Vec> glance;
        for (double r : {40.0, 80.0, 120.0})
            for (int k = 0; k < 12; ++k) glance.push_back(to + r * turned({1, 0}, k * 30.0));
        const Vec middle = from + 0.5 * d;
        const double reach = length / 2 + 120;
        for (const auto& sp : solids_) {
            ZTEngineSprite& s = *sp;
            if (&s == wall || s.getKissOfDeathFlag() || s.getSolidState() < 1 || s.getSolidState() > 98) continue;
            if (isShip(s) || (isGround(s) && !holdsBack(s, u))) continue;
            const Box b = drawnBox(s);
            if (std::hypot(b.c.x - middle.x, b.c.y - middle.y) > reach + b.hu + b.hv + 40) continue;
            // A crusher slides up and down its passage: wherever it is now, a run-up along its
            // slide is not clear.
            const bool slides = s.getName() == "Crusher";
            const auto holds = [&](Vec p) {
                if (slides) return std::fabs(p.x - b.c.x) < b.hu + kShipReach && std::fabs(p.y - b.c.y) < kCrusherSlide;
                return s.pointInContact({static_cast<float>(p.x), static_cast<float>(p.y)});
            };
            if (std::any_of(way.begin(), way.end(), holds)) return false;
            if (isWall(s)) continue;
            if (std::any_of(lastStretch.begin(), lastStretch.end(), holds)) return false;
            if (std::any_of(glance.begin(), glance.end(), holds)) return false;
        }
        return true;
    }

    static bool isWall(const ZTEngineSprite& s) {
        return s.getSolidState() == game::kSolidWall && s.getName() == "Wall";
    }

    // A force field that pushes against a flight heading `u` stops it like a wall.
    static bool holdsBack(const ZTEngineSprite& s, Vec u) {
        return s.getName() == "Force Field" && dot(turned({1, 0}, s.getRotation()), u) < 0;
    }

    // Ground that acts on what flies over it, and may be flown over on the way: lava, mud, fields.
    static bool isGround(const ZTEngineSprite& s) {
        const int32_t type = game::typeOf(s);
        return s.getSolidState() == game::kSolidPickup &&
               (type == 76 || type == 95 || (type >= 289 && type <= 291) || s.getName() == "Force Field");
    }

    bool isShip(const ZTEngineSprite& s) const {
        GameDelegate& g = s_.game();
        const ZTEngine::SpriteRef parent = s.getParent();
        for (const ZTEngine::SpriteRef& ship : {g.Player, g.Player2})
            if (ship && (&s == ship.get() || parent == ship)) return true;
        return false;
    }

    std::vector<ZTEngineSprite*> ships() const {
        GameDelegate& g = s_.game();
        std::vector<ZTEngineSprite*> v;
        if (g.Player) v.push_back(g.Player.get());
        if (g.Player2) v.push_back(g.Player2.get());
        return v;
    }

    // Placed at the start facing the heading, at rest, the view on it; then by the keys: turn
    // toward the aim, thrust all the way and on into the wall, reached at speed (slowing ground
    // on the way may take a little of it).
    void fly(size_t w, Vec start, Vec heading, Vec face) {
        GameDelegate& g = s_.game();
        if (ended_ || !g.gameRunningFlag || !g.Player) {
            if (!ended_) fault("play ended before flight " + std::to_string(flights_ + 1));
            ended_ = true;
            return;
        }
        ++flights_;
        ZTEngineSprite& ship = *g.Player;
        const double rotation = std::atan2(heading.y, heading.x) * 180 / kPi + 90;
        std::vector<ZTEngineSprite*> placed = ships();
        for (size_t i = 0; i < placed.size(); ++i) {
            const Vec at = start - (70.0 * i) * heading;  // player 2 waits behind
            placed[i]->setCenterPositionX(at.x, at.y);
            placed[i]->setRotation(rotation);
            placed[i]->setSpeedX(0, 0);
            placed[i]->setSpeedRotation(0);
        }
        s_.engine().setOffsetX(s_.engine().getSizeX() / 2 - start.x, s_.engine().getSizeY() / 2 - start.y);
        // The view settles on the new place: the culling sweep walks the hidden list a window at
        // a time, every second tick, and a level holds hundreds of hidden sprites.
        s_.run(30);
        std::vector<Vec> last;
        for (ZTEngineSprite* sh : ships()) last.push_back(centreOf(*sh));

        const Wall& target = walls_[w];
        double fastest = 0, nearest = INFINITY;
        int pushing = -1;
        for (int tick = 0; tick < 4 * kRate && pushing < kPushTicks; ++tick) {
            // Neither the walls' scrapes nor a clock running out ends the flights.
            g.p1Data.playerShield = g.p2Data.playerShield = 100;
            if (g.matchMinutes > 0 || g.matchSeconds > 0) g.matchMinutes = 5;
            const Vec at = centreOf(ship);
            const double want = std::atan2(face.y - at.y, face.x - at.x) * 180 / kPi;
            const double error = std::remainder(want - (ship.getRotation() - 90), 360.0);
            error > 2 ? s_.hold("Right") : s_.release("Right");
            error < -2 ? s_.hold("Left") : s_.release("Left");
            s_.hold("Forward");
            s_.run(1);
            if (!g.gameRunningFlag || !g.Player) {
                fault("play ended in flight " + std::to_string(flights_) + " at " + where(face));
                ended_ = true;
                return;
            }
            fastest = std::max(fastest, dot({ship.getSpeedX(), ship.getSpeedY()}, heading));
            const double off = std::min(std::fabs(dot(centreOf(ship) - target.box.c, target.normal)) - target.halfThickness,
                                        nearestOther(centreOf(ship), target));
            nearest = std::min(nearest, off);
            if (pushing < 0 && off < kShipReach + 4) pushing = 0;
            if (pushing >= 0) ++pushing;
            watch(last);
        }
        for (const char* key : {"Left", "Right", "Forward"}) s_.release(key);
        if (nearest > kShipReach + 4) fault("never reached the wall at " + where(face));
        if (fastest < kAtSpeed) fault("reached the wall slowly at " + where(face) + ": " + std::to_string(fastest));
    }

    // How far a point lies outside the nearest wall across `except` (its rectangle's nearer
    // side); the pieces of the same straight wall do not count.
    double nearestOther(Vec p, const Wall& except) const {
        double best = INFINITY;
        for (const Wall& w : walls_) {
            if (&w == &except || std::fabs(dot(w.along, except.along)) > 0.99) continue;
            const Vec d = p - w.box.c;
            const double du = std::fabs(dot(d, w.box.u)) - w.box.hu, dv = std::fabs(dot(d, w.box.v)) - w.box.hv;
            best = std::min(best, std::hypot(std::max(du, 0.0), std::max(dv, 0.0)));
        }
        return best;
    }

    // After a tick: no ship crossed a wall's middle line, no wall the view shows is hidden.
    void watch(std::vector<Vec>& last) {
        const std::vector<ZTEngineSprite*> now = ships();
        for (size_t i = 0; i < now.size() && i < last.size(); ++i) {
            const Vec p = centreOf(*now[i]);
            for (const Wall& wall : walls_)
                if (standing(wall) && segmentsMeet(last[i], p, wall.a, wall.b))
                    fault("ship " + std::to_string(i + 1) + " crossed the wall at " + where(wall.box.c) + " from " +
                          where(last[i]) + " to " + where(p));
            last[i] = p;
        }
        const Box view = viewBox(s_.engine());
        for (const Wall& wall : walls_)
            if (standing(wall) && wall.sprite->getHiddenFlag() && overlap(view, wall.box))
                fault("the wall at " + where(wall.box.c) + ", " + where({2 * wall.box.hu, 2 * wall.box.hv}) +
                      " in size, is hidden in view of " + where(view.c));
    }

    // Not destroyed, nor turned into something else by play.
    static bool standing(const Wall& wall) {
        const ZTEngineSprite& s = *wall.sprite;
        return !s.getKissOfDeathFlag() && !s.getDeadFlag() && s.getSolidState() == game::kSolidWall;
    }

    static std::string where(Vec p) {
        std::ostringstream o;
        o << "(" << std::lround(p.x) << ", " << std::lround(p.y) << ")";
        return o.str();
    }

    void fault(const std::string& what) {
        if (faults_.size() < 12) faults_.push_back(level_ + ": " + what);
        ++faultCount_;
    }

    Scenario& s_;
    std::string level_;
    std::vector<Wall> walls_;
    std::vector<ZTEngine::SpriteRef> solids_;
    std::vector<std::string> faults_;
    int faultCount_ = 0, flights_ = 0;
    bool ended_ = false;
};

// A level started as `begin` starts it, then flown into wall by wall.
void expectWallsHold(const std::string& level, const std::function<void(Scenario&)>& begin, size_t stride = 1) {
    SCOPED_TRACE(level);
    Scenario s({.rate = kRate});
    s.start();
    s.step(level);
    begin(s);
    ASSERT_TRUE(s.game().gameRunningFlag) << level;
    WallFlights flights(s, level);
    flights.flyIntoEveryWall(stride);
    for (const std::string& f : flights.faults()) ADD_FAILURE() << f;
}

// Each solo level and the tutorial, a test of its own so that they run side by side.
class SoloLevelWalls : public testing::TestWithParam<std::string> {};

TEST_P(SoloLevelWalls, HoldAgainstTheShipByItsKeys) {
    const std::string level = GetParam();
    expectWallsHold(
        level,
        [&](Scenario& s) {
            if (level == "Tutorial") s.newGame("Tutorial", "Tutorial Start");
            else s.newGame(level);
        },
        kSoloWallStride);
}

std::vector<std::string> soloLevelNames() {
    std::vector<std::string> names;
    for (const resgen::Level& level : resgen::levels()) names.push_back(level.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(WallFlights, SoloLevelWalls, testing::ValuesIn(soloLevelNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

TEST(WallFlights, ArenasInATwoPlayerMatch) {
    for (const resgen::SceneSpec& arena : resgen::buildArenaScenes())
        expectWallsHold(arena.name, [&](Scenario& s) {
            GameDelegate& g = s.game();
            g.load2PGameVs(false, 5, arena.name);
            s.app().changeDelegate(2);
            g.startGame();
        });
}

TEST(WallFlights, SampleLevels) {
    for (const resgen::SampleLevel& sample : resgen::sampleLevels())
        expectWallsHold(sample.file, [&](Scenario& s) { s.playCustomLevel(sample.file); });
}

}  // namespace
}  // namespace scenario
