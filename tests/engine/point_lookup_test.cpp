// The point and nearest-of-a-type lookups answer from a grid; on random levels they must name the very sprite a
// plain walk of the visible list names, through moves, resizes, kills, hiding, type changes and
// swapped lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine_fakes.h"

namespace {

using namespace engine_test;

struct RandomLevel : EngineFixture {
    std::mt19937 rng;
    std::vector<int32_t> types;
    std::vector<std::shared_ptr<ZTEngineMasterSprite>> typeRefs;

    explicit RandomLevel(uint32_t seed) : rng(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    int32_t pick(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
    bool chance(double p) { return uniform(0, 1) < p; }

    // Types from tiny (the contact test's quick accept) to large, with contact boxes inside,
    // overlapping or beyond the pivot.
    void makeTypes() {
        for (int i = 0; i < 8; ++i) {
            const double w = chance(0.2) ? uniform(1, 4.9) : uniform(5, 300);
            const double h = chance(0.2) ? uniform(1, 4.9) : uniform(5, 300);
            const int32_t t = addType(w, h, uniform(-0.2, 1.2) * w, uniform(-0.2, 1.2) * h, pick(0, 3), pick(0, 11));
            auto type = engine.getMasterSpriteNumber(t);
            type->setContactX(uniform(-0.3, 1.0) * w);
            type->setContactY(uniform(-0.3, 1.0) * h);
            type->setContactSizeX(uniform(0.1, 1.3) * w);
            type->setContactSizeY(uniform(0.1, 1.3) * h);
            types.push_back(t);
            typeRefs.push_back(type);
        }
    }

    ZTEngineSprite* addSprite() {
        ZTEngineSprite* s = spawn(types[pick(0, static_cast<int32_t>(types.size()) - 1)], uniform(-200, 2000),
                                  uniform(-200, 1500), "s");
        s->setRotation(chance(0.5) ? 0 : uniform(0, 360));
        if (chance(0.3)) s->scaleX(uniform(0.2, 3), uniform(0.2, 3));
        s->setLayer(pick(0, 11));
        s->setSolidState(pick(0, 4));
        if (chance(0.2)) s->setSpeedX(uniform(-20, 20), uniform(-20, 20));
        if (chance(0.1)) s->setSpeedRotation(uniform(-10, 10));
        return s;
    }

    std::vector<ZTEngineSprite*> visible() const {
        std::vector<ZTEngineSprite*> out;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) out.push_back(s);
        return out;
    }
    std::vector<ZTEngineSprite*> hidden() const {
        std::vector<ZTEngineSprite*> out;
        for (ZTEngineSprite* s = engine.getHiddenSpriteList().get(); s; s = s->getNext().get()) out.push_back(s);
        return out;
    }

    // Random points, and points on and just beside sprites' centres and corners.
    std::vector<ZTPoint> probes() {
        std::vector<ZTPoint> out;
        for (int i = 0; i < 150; ++i)
            out.push_back({static_cast<float>(uniform(-400, 2400)), static_cast<float>(uniform(-400, 1900))});
        for (ZTEngineSprite* s : visible()) {
            if (!chance(0.3)) continue;
            const double x = s->getPositionX(), y = s->getPositionY();
            for (const auto& [px, py] : {std::pair{s->getCenterPositionX(), s->getCenterPositionY()},
                                         std::pair{x, y}, std::pair{x + s->getSizeX(), y + s->getSizeY()},
                                         std::pair{x + s->getSizeX() * 0.5, y}})
                for (float e : {-0.01f, 0.0f, 0.01f})
                    out.push_back({static_cast<float>(px) + e, static_cast<float>(py) - e});
        }
        return out;
    }

    // Every probe answers as the walk; the count of hits shows the probes hit something.
    int compareAll(const std::string& when) {
        int hits = 0;
        for (const ZTPoint p : probes()) {
            ZTEngineSprite* contact = engine.getSpriteContactAtPointByWalk(p);
            ZTEngineSprite* picked = engine.getSpriteAtPointByWalk(p);
            EXPECT_EQ(engine.getSpriteContactAtPoint(p), contact) << when << " at " << p.x << "," << p.y;
            EXPECT_EQ(engine.getSpriteAtPoint(p), picked) << when << " at " << p.x << "," << p.y;
            hits += (contact != nullptr) + (picked != nullptr);
            const int32_t type = types[pick(0, static_cast<int32_t>(types.size()) - 1)];
            EXPECT_EQ(engine.getClosestSpriteType(type, p.x, p.y), engine.getClosestSpriteTypeByWalk(type, p.x, p.y))
                << when << " type " << type << " at " << p.x << "," << p.y;
        }
        return hits;
    }

    // The sprites a walk from a random visible sprite (or the head) finds holding any of up to
    // four points, in walk order, against the grid's candidates filtered alike.
    void compareNear(const std::string& when) {
        const auto list = visible();
        std::vector<ZTEngineSprite*> nearby;
        for (int i = 0; i < 40; ++i) {
            ZTEngineSprite* from = list.empty() || chance(0.2) ? nullptr : list[pick(0, static_cast<int32_t>(list.size()) - 1)];
            std::vector<ZTPoint> points;
            const double x = uniform(-300, 2300), y = uniform(-300, 1800);
            for (int k = pick(1, 4); k > 0; --k)
                points.push_back({static_cast<float>(x + uniform(-60, 60)), static_cast<float>(y + uniform(-60, 60))});
            auto holds = [&](ZTEngineSprite& s) {
                for (const ZTPoint p : points)
                    if (s.pointInContact(p) || s.pointInRect(p)) return true;
                return false;
            };
            std::vector<ZTEngineSprite*> walked, found;
            for (ZTEngineSprite* s = from ? from : engine.getSpriteList().get(); s; s = s->getNext().get())
                if (holds(*s)) walked.push_back(s);
            ASSERT_TRUE(engine.getSpritesNear(points, from, nearby)) << when;
            for (ZTEngineSprite* s : nearby)
                if (holds(*s)) found.push_back(s);
            EXPECT_EQ(found, walked) << when;
        }
        if (ZTEngineSprite* out = engine.getHiddenSpriteList().get()) {
            EXPECT_FALSE(engine.getSpritesNear(std::vector<ZTPoint>{{0, 0}}, out, nearby)) << when;
        }
    }

    // One round of changes of every kind the engine and the game make between probes.
    void change() {
        auto list = visible();
        for (ZTEngineSprite* s : list) {
            switch (pick(0, 14)) {
                case 0: s->setPositionX(s->getPositionX() + uniform(-100, 100), s->getPositionY() + uniform(-100, 100)); break;
                case 1: s->setCenterPositionX(uniform(-200, 2000), uniform(-200, 1500)); break;
                case 2: s->setRotation(uniform(0, 360)); break;
                case 3: s->scaleX(uniform(0.5, 2), uniform(0.5, 2)); break;
                case 4: s->setSizeX(uniform(1, 400), uniform(1, 400)); break;
                case 5: engine.killSprite(s); break;
                case 6: engine.hideSprite(s); break;
                case 7: s->setLayer(pick(0, 11)); break;
                case 8: s->setSolidState(pick(0, 3)); break;
                case 9: s->setMasterSprite(typeRefs[pick(0, static_cast<int32_t>(typeRefs.size()) - 1)]); break;
                default: break;
            }
        }
        for (ZTEngineSprite* s : hidden())
            if (chance(0.3)) engine.showSprite(s);
        for (int i = pick(0, 10); i > 0; --i) addSprite();
        if (chance(0.3)) typeRefs[pick(0, static_cast<int32_t>(typeRefs.size()) - 1)]->setPivotX(uniform(0, 100));
        if (chance(0.3)) typeRefs[pick(0, static_cast<int32_t>(typeRefs.size()) - 1)]->setContactSizeY(uniform(1, 200));
        for (int32_t layer = 1; layer <= 10; ++layer) {
            engine.setLayerDisplayFlag(layer, chance(0.15) ? static_cast<uint8_t>(pick(0, 2)) : 1);
            engine.setLayerLockFlag(layer, chance(0.15) ? 1 : 0);
        }
    }
};

TEST(PointLookups, AnswerAsThePlainWalkOnRandomLevels) {
    for (uint32_t seed : {1u, 2u, 3u, 17u, 99u, 2024u, 31337u, 123456u}) {
        RandomLevel level(seed);
        level.makeTypes();
        const int32_t count = level.pick(50, 400);
        for (int32_t i = 0; i < count; ++i) level.addSprite();
        for (ZTEngineSprite* s : level.visible())
            if (level.chance(0.15)) level.engine.hideSprite(s);

        int hits = level.compareAll("seed " + std::to_string(seed) + " built");
        for (int round = 0; round < 6; ++round) {
            const std::string when = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            level.change();
            hits += level.compareAll(when + " changed");  // killed sprites still linked
            level.compareNear(when + " changed");
            level.engine.handleSprites();                  // moves, and disposes of the dead
            hits += level.compareAll(when + " after a pass");
        }
        EXPECT_GT(hits, 100) << seed;
    }
}

// A sprite no walk has tested yet, while a walk ends at once on a layer-10 sprite at the tail:
// its type's pivot then moves. The walk tests it with the new pivot; so must the grid, in a
// world of its own, however the first probe filed it.
TEST(PointLookups, AnUntestedSpriteFollowsItsTypesNewPivotInBothWorlds) {
    struct World : EngineFixture {
        int32_t box = 0;
        ZTEngineSprite* sprite = nullptr;
        World() {
            const int32_t top = addType(10, 10, 5, 5, 1, 10);
            box = addType(40, 40, 0, 0, 1, 1);
            spawn(top, 500, 500, "top");  // the tail: the walk starts and ends here
            sprite = spawn(box, 0, 0, "box");
        }
    } walked, gridded;
    const ZTPoint first{505, 505}, second{30, 30};
    ASSERT_EQ(walked.engine.getSpriteContactAtPointByWalk(first)->getName(), "top");
    ASSERT_EQ(walked.engine.getSpriteAtPointByWalk(first)->getName(), "top");
    ASSERT_EQ(gridded.engine.getSpriteContactAtPoint(first)->getName(), "top");
    ASSERT_EQ(gridded.engine.getSpriteAtPoint(first)->getName(), "top");
    for (World* w : {&walked, &gridded}) {
        w->engine.getMasterSpriteNumber(w->box)->setPivotX(20);
        w->engine.getMasterSpriteNumber(w->box)->setPivotY(40);
    }
    EXPECT_EQ(walked.engine.getSpriteContactAtPointByWalk(second), walked.sprite);
    EXPECT_EQ(gridded.engine.getSpriteContactAtPoint(second), gridded.sprite);
    EXPECT_EQ(walked.engine.getSpriteAtPointByWalk(second), walked.sprite);
    EXPECT_EQ(gridded.engine.getSpriteAtPoint(second), gridded.sprite);
}

// Two worlds built alike, one probed only by walks and one only through the grid, while the
// sprite types' pivots and contact boxes change between probes: a probe leaves in each world
// what a walk would, so both keep answering alike (as the list positions of their sprites).
TEST(PointLookups, TwoWorldsAnswerAlikeWhileTypeGeometryChanges) {
    for (uint32_t seed : {5u, 11u, 4242u}) {
        RandomLevel walked(seed), gridded(seed);
        for (RandomLevel* level : {&walked, &gridded}) {
            level->makeTypes();
            for (int i = 0; i < 150; ++i) level->addSprite();
        }
        auto indexIn = [](const RandomLevel& level, const ZTEngineSprite* s) {
            const auto list = level.visible();
            return s ? static_cast<int>(std::find(list.begin(), list.end(), s) - list.begin()) : -1;
        };
        std::mt19937 rng(seed);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        int hits = 0;
        for (int round = 0; round < 8; ++round) {
            for (int i = 0; i < 120; ++i) {
                const ZTPoint p{static_cast<float>(uniform(-300, 2200)), static_cast<float>(uniform(-300, 1700))};
                const size_t type = static_cast<size_t>(uniform(0, 7.99));
                const int32_t number = walked.types[type];
                const int contact = indexIn(walked, walked.engine.getSpriteContactAtPointByWalk(p));
                const int picked = indexIn(walked, walked.engine.getSpriteAtPointByWalk(p));
                const int closest = indexIn(walked, walked.engine.getClosestSpriteTypeByWalk(number, p.x, p.y));
                EXPECT_EQ(indexIn(gridded, gridded.engine.getSpriteContactAtPoint(p)), contact)
                    << "seed " << seed << " round " << round << " at " << p.x << "," << p.y;
                EXPECT_EQ(indexIn(gridded, gridded.engine.getSpriteAtPoint(p)), picked)
                    << "seed " << seed << " round " << round << " at " << p.x << "," << p.y;
                EXPECT_EQ(indexIn(gridded, gridded.engine.getClosestSpriteType(number, p.x, p.y)), closest)
                    << "seed " << seed << " round " << round << " type " << number;
                hits += (contact >= 0) + (picked >= 0);
            }
            // The same new pivot and contact box for one type in both worlds.
            const size_t type = static_cast<size_t>(uniform(0, 7.99));
            const double px = uniform(-50, 150), py = uniform(-50, 150), cx = uniform(-50, 100), cw = uniform(1, 200);
            for (RandomLevel* level : {&walked, &gridded}) {
                auto& t = level->typeRefs[type];
                t->setPivotX(px);
                t->setPivotY(py);
                t->setContactX(cx);
                t->setContactSizeX(cw);
            }
        }
        EXPECT_GT(hits, 50) << seed;
    }
}

TEST(PointLookups, FollowSwappedListsAndTheListOrderOfTies) {
    RandomLevel level(7);
    ZTEngine& engine = level.engine;
    const int32_t box = level.addType(40, 40, 20, 20, 1, 3);
    ZTEngineSprite* older = level.spawn(box, 0, 0, "older");
    ZTEngineSprite* newer = level.spawn(box, 10, 10, "newer");
    const ZTPoint p{25, 25};
    EXPECT_EQ(engine.getSpriteContactAtPoint(p), older);  // the tail wins a tie
    engine.hideSprite(older);
    engine.showSprite(older);  // now at the head
    EXPECT_EQ(engine.getSpriteContactAtPoint(p), newer);
    EXPECT_EQ(engine.getSpriteAtPoint(p), newer);

    // A list swapped in is found; the world swapped back answers as before.
    ZTEngine::SpriteRef world = engine.setSpriteList(nullptr);
    EXPECT_EQ(engine.getSpriteContactAtPoint(p), nullptr);
    ZTEngineSprite* overlay = level.spawn(box, 0, 0, "overlay");
    EXPECT_EQ(engine.getSpriteAtPoint(p), overlay);
    ZTEngine::SpriteRef overlayList = engine.setSpriteList(world);
    EXPECT_EQ(engine.getSpriteAtPoint(p), newer);
    overlay->setPositionX(1000, 1000);  // moves in a list the engine does not hold
    engine.setSpriteList(overlayList);
    EXPECT_EQ(engine.getSpriteAtPoint({1010, 1010}), overlay);
    engine.setSpriteList(world);
    overlayList.reset();  // dropped while out of the engine

    // A sprite moved far away, and a sprite type's contact box moved off the point.
    newer->setPositionX(5000, -5000);
    EXPECT_EQ(engine.getSpriteContactAtPoint(p), older);
    EXPECT_EQ(engine.getSpriteContactAtPoint({5020, -4980}), newer);
    engine.getMasterSpriteNumber(box)->setContactX(100);
    EXPECT_EQ(engine.getSpriteContactAtPoint({5020, -4980}), nullptr);
    EXPECT_EQ(engine.getSpriteContactAtPoint({5125, -4980}), newer);
    EXPECT_EQ(engine.getSpriteContactAtPoint({5125, -4980}), engine.getSpriteContactAtPointByWalk({5125, -4980}));

    // While a killed visible list is being emptied, lookups made from the kill callbacks see
    // an empty list.
#ifndef ZARNOK_ENGINE_EDITOR
    level.attachHost();
    int probesDuringKill = 0;
    level.game.onKill = [&](ZTEngineSprite*) {
        ++probesDuringKill;
        EXPECT_EQ(engine.getSpriteAtPoint({1010, 1010}), nullptr);
    };
    engine.newSprite(box, 1000, 1000);
    engine.killSpriteList(engine.getSpriteList());
    EXPECT_GT(probesDuringKill, 0);
    level.game.onKill = nullptr;
#endif
}


// The game swaps its overlay in and out around the world several times a frame, and the world's
// sprites change meanwhile: moved, turned, retyped, killed, hidden, their types' geometry moved.
// Each list, swapped back in, answers as a walk of it would; while out, none of it is found.
TEST(PointLookups, AListSwappedOutAndBackAnswersAsTheWalkThoughItChangedMeanwhile) {
    for (uint32_t seed : {5u, 8u, 13u, 21u}) {
        RandomLevel level(seed);
        ZTEngine& engine = level.engine;
        level.makeTypes();
        for (int32_t i = level.pick(80, 300); i > 0; --i) level.addSprite();
        ZTEngine::SpriteRef world = engine.setSpriteList(nullptr);
        for (int32_t i = level.pick(5, 30); i > 0; --i) level.addSprite();
        ZTEngine::SpriteRef overlay = engine.setSpriteList(world);
        int hits = level.compareAll("seed " + std::to_string(seed) + " built");
        for (int round = 0; round < 8; ++round) {
            const std::string when = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            world = engine.setSpriteList(overlay);
            hits += level.compareAll(when + " overlay in");
            for (ZTEngineSprite* s = world.get(); s;) {
                ZTEngineSprite* next = s->getNext().get();
                switch (level.pick(0, 9)) {
                    case 0: s->setPositionX(s->getPositionX() + level.uniform(-150, 150), s->getPositionY()); break;
                    case 1: s->setRotation(level.uniform(0, 360)); break;
                    case 2: s->setMasterSprite(level.typeRefs[level.pick(0, static_cast<int32_t>(level.typeRefs.size()) - 1)]); break;
                    case 3: engine.killSprite(s); break;
                    case 4:
                        if (s != world.get()) engine.hideSprite(s);  // out of the world, into the hidden list
                        break;
                    default: break;
                }
                s = next;
            }
            if (level.chance(0.4)) level.typeRefs[level.pick(0, 7)]->setContactX(level.uniform(-20, 80));
            if (level.chance(0.5)) level.addSprite();  // into the overlay
            hits += level.compareAll(when + " world changed while out");
            overlay = engine.setSpriteList(world);
            hits += level.compareAll(when + " world back");
            level.compareNear(when + " world back");
            level.change();
            engine.handleSprites();  // the dead disposed of, in and out of the lists
            hits += level.compareAll(when + " after a pass");
            world = engine.getSpriteList();
        }
        EXPECT_GT(hits, 100) << seed;
    }
}

}  // namespace
