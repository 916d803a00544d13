/*
 * Pins down the behaviour of a single engine sprite: its seeded random stream, rotation, size and
 * scale, hit tests, smoothing towards given values, parent links, script clock, wall probing,
 * movement test, copying and text measuring. Cases that depend on types, lists or the clock build
 * their sprites through the engine of the shared fixture, while the others construct a bare
 * ZTEngineSprite. Random draws and time come from scripted sources, so a result can be stated
 * exactly and the number of draws counted. Many expectations build on the state left by the lines
 * before them, so the order of statements inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine_fakes.h"

namespace {

using namespace engine_test;

// gtest constructs a fresh object for each test, so types, sprites, clock and queued draws do not
// carry over from one test to the next.
struct SpriteTest : EngineFixture, testing::Test {};

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST(SpriteRandom, WorkedValuesAreBitExact) {
    struct Case { uint32_t seed; int32_t value; uint32_t after; };
    // The value returned is not simply the new state with its top bit cleared. For seed 1 the
    // state becomes 0x90D6BE40, whose low 31 bits are 282508864, while 1101577792 is returned.
    // Both therefore need their own column.
    const Case cases[] = {{1, 1101577792, 0x90D6BE40u},
                          {12345, 1848695119, 0xEAC0D94Fu},
                          {0x7FFFFFFF, 1, 0x80000001u}};
    // Nothing is queued here; the count of draws afterwards shows that a nonzero seed does not
    // touch this source.
    ScriptedRand never;
    for (const Case& c : cases) {
        // The call writes the next state through the pointer, so it gets a copy and the table
        // keeps its seed for the failure message.
        uint32_t w = c.seed;
        EXPECT_EQ(ZTEngineSprite::randomWithSeed(&w, never), c.value) << c.seed;
        EXPECT_EQ(w, c.after) << c.seed;
    }
    EXPECT_EQ(never.draws, 0);
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST(SpriteRandom, ZeroSeedDrawsFromTheCLibraryAndStaysZero) {
    ScriptedRand rand;
    rand.queue = {-1, 1234};
    uint32_t w = 0;
    EXPECT_EQ(ZTEngineSprite::randomWithSeed(&w, rand), 0x7FFFFFFF);  // bit 31 cleared
    // The state is still zero after the first call, so this one draws again and takes the second
    // queued number. A generator that stored a drawn number as its new seed would fail here.
    EXPECT_EQ(ZTEngineSprite::randomWithSeed(&w, rand), 1234);
    EXPECT_EQ(w, 0u);
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(SpriteTest, OwnStreamFollowsTheSeedGivenWithTheIdentity) {
    auto s = engine.newSprite(addType(10, 10, 5, 5), 0, 0);
    // The arguments are identity, seed and player number. The seed is the 12345 of the table
    // above, so the sprite's own stream has to give that same value and state.
    s->setUniqueID(7, 12345, 2);
    EXPECT_EQ(s->random(), 1848695119);
    EXPECT_EQ(s->getRandSeed(), 0xEAC0D94Fu);
    EXPECT_EQ(s->getUniqueID(), 7u);
    EXPECT_EQ(s->getPlayerNumber(), 2);
}
#endif

TEST(SpriteRotation, WrapsOnceEachWay) {
    // At most one full turn is added or taken away: 725 becomes 365 and -400 becomes -40, both
    // still outside 0 to 360. Exactly 360 is left as it is.
    const std::pair<double, double> cases[] = {
        {360, 360}, {-1, 359}, {725, 365}, {720.5, 360.5}, {-400, -40}, {45, 45}, {0, 0}};
    for (auto [in, out] : cases) {
        ZTEngineSprite s;
        // A starting value that differs from all the expected results makes sure that the second
        // call really stored something, even for 0.
        s.setRotation(10);
        s.setRotation(in);
        EXPECT_EQ(s.getRotation(), out) << in;
    }
    ZTEngineSprite s;
    s.setRotation(350);
    s.setRotation(370);
    EXPECT_EQ(s.getRotation(), 10);
}

TEST_F(SpriteTest, SizeDerivesTheScaleAndScalingKeepsTheCentre) {
    auto s = engine.newSprite(addType(120, 60, 60, 30), 0, 0);
    // Scale is the size divided by the type's size: 240 / 120 = 2 and 30 / 60 = 0.5.
    s->setSizeX(240, 30);
    EXPECT_EQ(s->getScaleX(), 2);
    EXPECT_EQ(s->getScaleY(), 0.5);
    EXPECT_EQ(s->getPositionX(), 0);  // the corner stays

    auto t = engine.newSprite(addType(120, 120, 60, 60), 0, 0);
    // Scaling holds the centre at (60, 60). The pivot offset doubles from 60 to 120, so the corner
    // moves to 60 - 120 = -60.
    t->scaleX(2, 2);
    EXPECT_EQ(t->getPositionX(), -60);
    EXPECT_EQ(t->getPositionY(), -60);
    EXPECT_EQ(t->getCenterPositionX(), 60);
    EXPECT_EQ(t->getCenterPositionY(), 60);
    EXPECT_EQ(t->getSizeX(), 240);
    // The scaled pivot offset of 120 is used again: 100 - 120 = -20 and 50 - 120 = -70.
    t->setCenterPositionX(100, 50);
    EXPECT_EQ(t->getPositionX(), -20);
    EXPECT_EQ(t->getPositionY(), -70);
}

TEST_F(SpriteTest, ChangingTheTypeKeepsTheCentreAndTakesItsSolidState) {
    auto small = engine.getMasterSpriteNumber(addType(20, 20, 10, 10, 2));
    auto big = engine.getMasterSpriteNumber(addType(100, 40, 50, 20, 3));
    auto s = small->newSpriteAtX(90, 90);
    s->scaleX(2, 1);  // centre (100, 100), scale (2, 1)
    // The new size is the new type's size times the kept scale, 100 x 2 by 40 x 1, and the corner
    // shifts so that the centre stays put.
    s->setMasterSprite(big);
    EXPECT_EQ(s->getCenterPositionX(), 100);
    EXPECT_EQ(s->getCenterPositionY(), 100);
    EXPECT_EQ(s->getSizeX(), 200);
    EXPECT_EQ(s->getSizeY(), 40);
    EXPECT_EQ(s->getSolidState(), 3);

    auto text = small->newSpriteAtX(0, 0);
    // Solid state 99 marks a text sprite, as the measuring test further down shows. A change of
    // type must not overwrite it, although it replaced the 2 of the sprite above.
    text->setSolidState(99);
    text->setMasterSprite(big);
    EXPECT_EQ(text->getSolidState(), 99);
}

// The corners of the drawn quad: the centre plus the unrotated corner offsets turned by the
// rotation, as the drawing code places them.
std::array<std::pair<double, double>, 4> drawnCorners(const ZTEngineSprite& s) {
    // The position is the unrotated top-left corner, so this difference is the pivot's offset
    // within the scaled sprite.
    const double px = s.getCenterPositionX() - s.getPositionX();
    const double py = s.getCenterPositionY() - s.getPositionY();
    const double r = s.getRotation() * std::numbers::pi / 180;
    std::array<std::pair<double, double>, 4> out;
    const std::pair<double, double> local[] = {
        {-px, -py}, {s.getSizeX() - px, -py}, {s.getSizeX() - px, s.getSizeY() - py}, {-px, s.getSizeY() - py}};
    for (size_t i = 0; i < 4; ++i) {
        auto [x, y] = local[i];
        // A positive rotation turns the x axis towards the y axis: at 90 degrees the offset (10,
        // 0) becomes (0, 10).
        out[i] = {s.getCenterPositionX() + x * std::cos(r) - y * std::sin(r),
                  s.getCenterPositionY() + x * std::sin(r) + y * std::cos(r)};
    }
    return out;
}

TEST_F(SpriteTest, RectTestOfARotatedSpriteAgreesWithItsDrawnCorners) {
    // The pivot (30, 10) is off the middle of the 100 wide type, so a test that turned the
    // rectangle about its middle would disagree with the corners.
    auto s = engine.newSprite(addType(100, 20, 30, 10), 200, 100);
    for (double rotation : {0.0, 30.0, 90.0, 200.0, 315.0}) {
        s->setRotation(rotation);
        const double cx = s->getCenterPositionX(), cy = s->getCenterPositionY();
        for (auto [x, y] : drawnCorners(*s)) {
            // Just inside and just outside each corner, along the diagonal through the centre.
            const double dx = x - cx, dy = y - cy, len = std::hypot(dx, dy);
            // The pivot lies inside the rectangle, so a ray from it through a corner leaves the
            // shape exactly there. The distance of 1.5 leaves room for rounding, including the
            // narrowing to float.
            const ZTPoint inside{static_cast<float>(x - dx / len * 1.5), static_cast<float>(y - dy / len * 1.5)};
            const ZTPoint outside{static_cast<float>(x + dx / len * 1.5), static_cast<float>(y + dy / len * 1.5)};
            EXPECT_TRUE(s->pointInRect(inside)) << rotation << " " << x << "," << y;
            EXPECT_FALSE(s->pointInRect(outside)) << rotation << " " << x << "," << y;
        }
    }
}

TEST_F(SpriteTest, RectTestEdgesAndSmallSpritesUnrotated) {
    auto s = engine.newSprite(addType(100, 20, 30, 10), 0, 0);
    EXPECT_TRUE(s->pointInRect({0, 0}));      // minimum edges inclusive
    EXPECT_FALSE(s->pointInRect({100, 5}));   // maximum edges exclusive
    EXPECT_FALSE(s->pointInRect({5, 20}));

    auto tiny = engine.newSprite(addType(10, 10, 5, 5), 0, 0);
    // Turned by 45 degrees, the square reaches 5 from its centre along this diagonal, while the
    // point below is 4.8 x 1.414 = 6.8 away. The hit shows that a sprite this small is tested as
    // if unrotated.
    tiny->setRotation(45);
    EXPECT_TRUE(tiny->pointInRect({0.2f, 0.2f}));  // a corner a turned square would not hold
}

TEST_F(SpriteTest, ContactTest) {
    // Contact box (20, 0) 20 x 20 on a 40 x 20 type with pivot (20, 10): the right half.
    auto type = engine.getMasterSpriteNumber(addType(40, 20, 20, 10, 1));
    type->setContactX(20);
    type->setContactSizeX(20);
    auto s = type->newSpriteAtX(0, 0);
    EXPECT_TRUE(s->pointInContact({25, 5}));
    EXPECT_FALSE(s->pointInContact({15, 5}));  // in the rectangle, outside the box
    EXPECT_FALSE(s->pointInContact({40, 5}));  // right edge exclusive
    // The box spans 0 to 20 in x and -10 to 10 in y around the pivot. A quarter turn makes that x
    // 10 to 30 and y 10 to 30, which holds (25, 15) but not (25, 5).
    s->setRotation(90);                        // the box now hangs below the pivot (20, 10)
    EXPECT_TRUE(s->pointInContact({25, 15}));
    EXPECT_FALSE(s->pointInContact({25, 5}));

    // Smaller than 5 x 5: a hit wherever the quick reject lets it through.
    auto tinyType = engine.getMasterSpriteNumber(addType(4, 4, 2, 2, 1));
    // Neither probe below lies in a box of half a unit, or even in the 4 x 4 type. What decides is
    // the squared distance from the centre (2, 2).
    tinyType->setContactSizeX(0.5);
    tinyType->setContactSizeY(0.5);
    auto tiny = tinyType->newSpriteAtX(0, 0);
    EXPECT_TRUE(tiny->pointInContact({6, 2}));   // d^2 = 16 < 40
    EXPECT_FALSE(tiny->pointInContact({9, 2}));  // d^2 = 49
}

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST(SpriteSmoothing, TenPassesThenNothing) {
    ZTEngineSprite s;
    // Without values to smooth towards, a pass must leave the sprite where it is.
    EXPECT_FALSE(s.interpolate());
    EXPECT_EQ(s.getPositionX(), 0);

    s.setSpeedX(1, 0);
    s.setRotation(350);
    // Position, rotation and speed are given as the values to reach, not as differences. Rotation
    // takes the short way: 350 + 20 passes 360 and ends at 10. Speed goes from 1 to 3.
    s.setInterpolationX(100, -50, 10, 3, 0, 0, 999);  // rotation difference +20, not -340
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.interpolate());
    EXPECT_NEAR(s.getPositionX(), 100, 1e-9);
    EXPECT_NEAR(s.getPositionY(), -50, 1e-9);
    EXPECT_NEAR(s.getRotation(), 10, 1e-9);
    EXPECT_NEAR(s.getSpeedX(), 3, 1e-9);
    // An eleventh pass must not carry the sprite beyond the position it has reached.
    s.interpolate();
    EXPECT_NEAR(s.getPositionX(), 100, 1e-9);
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST(SpriteSmoothing, StoppingOrReversingDropsPositionSmoothing) {
    struct Case { double sx, sy; bool kept; };
    // With a smoothed speed change of +1 in x, a new x speed of 0 or -1 drops the position
    // smoothing and 2 keeps it. The y speed of 5 does not matter here, as there is no speed
    // difference in y.
    const Case cases[] = {{0, 0, false}, {-1, 0, false}, {2, 0, true}, {2, 5, true}};
    for (const Case& c : cases) {
        ZTEngineSprite s;
        s.setInterpolationX(50, 0, 0, 1, 0, 0, 0);  // speed difference +1 in x
        s.setSpeedX(c.sx, c.sy);
        // One pass is enough to tell: x leaves 0 if smoothing towards 50 is still active and stays
        // exactly 0 if it was dropped.
        s.interpolate();
        EXPECT_EQ(s.getPositionX() != 0, c.kept) << c.sx << "," << c.sy;
    }
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST(SpriteSmoothing, HugeRotationDifferencesStillEnd) {
    ZTEngineSprite s;
    // Neighbouring doubles near 1e300 lie much further apart than 360, so taking 360 away changes
    // nothing. A loop that wrapped the difference step by step would never finish.
    s.setInterpolationX(0, 0, 1e300, 0, 0, 0, 0);
    s.interpolate();
    EXPECT_TRUE(std::isfinite(s.getRotation()));
}
#endif

TEST_F(SpriteTest, ParentLinksAndFollowing) {
    const int32_t type = addType(10, 10, 5, 5);
    padScriptsTo(24);
    auto parent = engine.newSprite(type, 100, 100);
    auto child = engine.newSprite(type, 120, 100);
    child->setParent(parent.get());
    EXPECT_TRUE(parent->getHasChildrenFlag());

    parent->setPositionX(110, 90);
    parent->setRotation(30);
    // The child gets the parent's change since the last sync: 120 + 10 = 130 and 100 - 10 = 90.
    // Orbiting by the 30 degrees would have given other numbers.
    child->syncWithParent();
    EXPECT_EQ(child->getPositionX(), 130);  // moved along, not orbited
    EXPECT_EQ(child->getPositionY(), 90);
    EXPECT_EQ(child->getRotation(), 30);
    // The parent has not moved since, so a second sync adds nothing. This holds only if the first
    // one saved the parent's new values.
    child->syncWithParent();
    EXPECT_EQ(child->getPositionX(), 130);

    // The parent's change is taken first and then added, which rounds differently from
    // adding the parent's value and then taking away the saved one.
    auto follower = engine.newSprite(type, 0.1, 0.1);
    follower->setRotation(0.1);
    parent->setPositionX(0.3, 0.3);
    parent->setRotation(0.3);
    // Linking records the parent's values at this moment, so the parent has to stand at 0.3 before
    // this line and move to 0.2 after it.
    follower->setParent(parent.get());
    parent->setPositionX(0.2, 0.2);
    parent->setRotation(0.2);
    follower->syncWithParent();
    EXPECT_EQ(follower->getPositionX(), 0.1 + (0.2 - 0.3));
    EXPECT_EQ(follower->getPositionY(), 0.1 + (0.2 - 0.3));
    EXPECT_EQ(follower->getRotation(), 0.1 + (0.2 - 0.3));
    // Guards the choice of numbers: the two orders give about 2.8e-17 and 5.6e-17, so the exact
    // comparisons above can tell them apart.
    EXPECT_NE(follower->getRotation(), (0.1 + 0.2) - 0.3);

    engine.killSprite(parent.get());
    EXPECT_TRUE(child->getKissOfDeathFlag());  // a family dies together
    EXPECT_EQ(child->getParent(), nullptr);

    auto dying = engine.newSprite(type, 0, 0);
    engine.killSprite(dying.get());
    auto late = engine.newSprite(type, 0, 0);
    // A sprite already marked as dying is refused as parent and as target, and its own flags must
    // not claim a child or follower it never got.
    late->setParent(dying.get());
    late->setTarget(dying.get());
    EXPECT_EQ(late->getParent(), nullptr);
    EXPECT_EQ(late->getTarget(), nullptr);
    EXPECT_FALSE(dying->getHasChildrenFlag());
    EXPECT_FALSE(dying->getIsTargetedFlag());
}

TEST_F(SpriteTest, ChildOfAParentThatDiedElsewhereOrphansItself) {
    // The parent dies while the child sits in a list the kill does not walk.
    const int32_t type = addType(10, 10, 5, 5);
    padScriptsTo(24);
    auto parent = engine.newSprite(type, 0, 0);
    // Made directly and not through the engine, so it is in none of the engine's lists and has to
    // notice the parent's death by itself.
    auto child = std::make_shared<ZTEngineSprite>();
    child->setMasterSprite(engine.getMasterSpriteNumber(type));
    child->setExtra1(3);
    child->setExtra2(4);
    child->setParent(parent.get());
    engine.killSprite(parent.get());
    // The sync finds the parent dead. It drops the link, makes the child transparent, clears the
    // two extras set above and hands it script 24, which the padding provides.
    child->syncWithParent();
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->getColorAlpha(), 0);
    EXPECT_EQ(child->getExtra1(), 0);
    EXPECT_EQ(child->getExtra2(), 0);
    EXPECT_EQ(child->getScript(), engine.getScriptNumber(24));
}

TEST(SpriteScriptClock, SameScriptKeepsItsPlaceAndOthersRestart) {
    auto a = std::make_shared<ZTEngineScript>();
    a->setNumber(5);
    auto b = std::make_shared<ZTEngineScript>();
    b->setNumber(6);
    auto notScripted = std::make_shared<ZTEngineScript>();
    notScripted->setNumber(1);

    ZTEngineSprite s;
    // A fresh start at tick 100 puts the last command time at 99, one before the start, so a
    // command due at the start itself is not yet passed.
    s.setScript(a, 100);
    EXPECT_EQ(s.getFirstCommandTime(), 100);
    EXPECT_EQ(s.getLastCommandTime(), 99);
    s.setScript(b, 200);
    EXPECT_EQ(s.getScript(), b);
    EXPECT_EQ(s.getFirstCommandTime(), 200);
    EXPECT_EQ(s.getLastCommandTime(), 199);
    // The place is the last command time relative to the start, here 199 - 200 = -1. The last time
    // becomes the current 250 and the start 250 + 1 = 251, which keeps that distance.
    s.setScript(b, 250);  // running already: keeps its place (last executed = start - 1)
    EXPECT_EQ(s.getLastCommandTime(), 250);
    EXPECT_EQ(s.getFirstCommandTime(), 251);
    // Script number 1 stands for no script, so the sprite ends without one and does not keep b.
    s.setScript(notScripted, 300);
    EXPECT_EQ(s.getScript(), nullptr);
}

TEST(SpriteScriptClock, ShowAfterHideResumesWhereItStopped) {
    auto a = std::make_shared<ZTEngineScript>();
    a->setNumber(5);
    ZTEngineSprite s;
    s.setScript(a, 900);
    s.freezeScriptTicks(1000);
    // The script had run 100 ticks when frozen, so its start moves to 1300 - 100 = 1200. The last
    // command time stays one before it, at 1199.
    s.unfreezeScriptTicks(1300);
    EXPECT_EQ(s.getFirstCommandTime(), 1200);
    EXPECT_EQ(s.getLastCommandTime(), 1199);

    ZTEngineSprite unscripted;
    unscripted.freezeScriptTicks(1000);  // no script: nothing to resume, a fresh start
    unscripted.unfreezeScriptTicks(1300);
    EXPECT_EQ(unscripted.getFirstCommandTime(), 1300);
    EXPECT_EQ(unscripted.getLastCommandTime(), 1299);
}

TEST_F(SpriteTest, WallProbe) {
    const int32_t wallType = addType(20, 100, 10, 50, 1);
    const int32_t shipType = addType(20, 20, 10, 10, 2);
    auto ship = engine.newSprite(shipType, 0, 40);  // centre (10, 50)
    auto wall = engine.newSprite(wallType, 45, 0);  // x 45..65: the second probe (10 + 48 = 58)
    // False means that a wall blocks the heading, true that the way is free. Angle 0 points
    // towards larger x; headings 180 and 90 never reach the wall's x range.
    EXPECT_FALSE(ship->checkAngle(0));
    EXPECT_TRUE(ship->checkAngle(180));
    EXPECT_TRUE(ship->checkAngle(90));

    ship->setWallBehaviour(0);
    EXPECT_TRUE(ship->checkAngle(0));
    // Each condition is put back before the next is changed, so a free way has a single cause:
    // wall behaviour, the ship's solid state, the wall's solid state or their kinship.
    ship->setWallBehaviour(1);
    ship->setSolidState(0);
    EXPECT_TRUE(ship->checkAngle(0));
    ship->setSolidState(2);
    wall->setSolidState(3);  // not a wall
    EXPECT_TRUE(ship->checkAngle(0));
    wall->setSolidState(1);
    wall->setParent(ship.get());  // its own wall piece
    EXPECT_TRUE(ship->checkAngle(0));
}

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(SpriteTest, PickDirectionKeepsASideForTwoOrThreeSeconds) {
    auto s = engine.newSprite(addType(10, 10, 5, 5), 0, 0);
    struct Case { uint32_t id, ticks; int32_t side; };
    // Sprite 2 changes sides every 120 ticks and sprite 3 every 180. The side is -1 while ticks
    // divided by that period is even: for sprite 3, 179 / 180 gives 0, 180 / 180 gives 1, and 360
    // / 180 gives 2.
    const Case cases[] = {{2, 0, -1},   {2, 119, -1}, {2, 120, 1},   {2, 239, 1}, {2, 240, -1},
                          {3, 0, -1},   {3, 179, -1}, {3, 180, 1},   {3, 360, -1}};
    for (const Case& c : cases) {
        s->setUniqueID(c.id, 1, 0);
        clock.ticks = c.ticks;
        EXPECT_EQ(s->pickDirection(), c.side) << c.id << " at " << c.ticks;
    }
}
#endif

TEST_F(SpriteTest, MovedTest) {
    auto s = engine.newSprite(addType(10, 10, 5, 5), 0, 0);
    // An unmoved sprite still answers yes when a draw mod 10 is 1. A fallback of 0 keeps that
    // chance out of the checks that have nothing queued.
    rand.fallback = 0;
    s->setPositionX(4.9, -4.9);  // truncated differences of 4: not moved
    s->setRotation(3.5);
    EXPECT_FALSE(s->getHasMovedFlag());
    EXPECT_EQ(rand.draws, 1);
    rand.queue = {21};  // 21 mod 10 = 1: the one-in-ten
    EXPECT_TRUE(s->getHasMovedFlag());

    s->setPositionX(10, 0);
    // Asking has a side effect: a yes saves the current place and rotation, so the same question
    // right afterwards gets a no.
    EXPECT_TRUE(s->getHasMovedFlag());
    EXPECT_FALSE(s->getHasMovedFlag());  // saved at the last positive answer
    s->setRotation(359);
    EXPECT_TRUE(s->getHasMovedFlag());
    // Wrapped, the difference would be 2 degrees, less than the 3.5 that counted as unmoved above.
    s->setRotation(1);  // 358 degrees back, not wrapped
    EXPECT_TRUE(s->getHasMovedFlag());

    // A flag set by hand answers at once, without a random draw, which the unchanged count shows.
    s->setHasMovedFlag(true);
    const int before = rand.draws;
    EXPECT_TRUE(s->getHasMovedFlag());
    EXPECT_EQ(rand.draws, before);
}

TEST_F(SpriteTest, CopyTakesStateButNoIdentityOrList) {
    const int32_t type = addType(40, 20, 20, 10, 2);
    padScriptsTo(3);
    auto target = engine.newSprite(type, 0, 0);
    auto s = engine.newSprite(type, 10, 20);
    s->setName("Gun");
    s->setSizeX(80, 10);
    s->setSpeedX(1, 2);
    s->setColorR(0.1, 0.2, 0.3, 0.4);
    s->setRotation(45);
    s->setExtra3(9);
    s->setTarget(target.get());
    s->setScript(engine.getScriptNumber(3), 40);
#ifndef ZARNOK_ENGINE_EDITOR
    // Nonzero values, so that the zero identity and the cleared flag of the copy show that they
    // were left out.
    s->setUniqueID(5, 6, 1);
    s->setKeepHidden(true);
#endif

    auto c = s->copy();
    EXPECT_EQ(c->getMasterSprite(), s->getMasterSprite());
    EXPECT_EQ(c->getName(), "Gun");
    EXPECT_EQ(c->getPositionX(), 10);
    EXPECT_EQ(c->getScaleX(), 2);
    EXPECT_EQ(c->getSpeedY(), 2);
    EXPECT_EQ(c->getColorAlpha(), 0.4);
    EXPECT_EQ(c->getColor(), (ZTColor{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(c->getRotation(), 45);
    EXPECT_EQ(c->getExtra3(), 9);
    EXPECT_EQ(c->getTarget(), target);
    EXPECT_EQ(c->getScript(), s->getScript());
    EXPECT_EQ(c->getFirstCommandTime(), 40);
    EXPECT_EQ(c->getSolidState(), 2);
#ifndef ZARNOK_ENGINE_EDITOR
    EXPECT_EQ(c->getUniqueID(), 0u);
    EXPECT_FALSE(c->getKeepHidden());
#endif
    // The copy has no list neighbours, so it stays outside the engine's list until someone inserts
    // it.
    EXPECT_EQ(c->getNext(), nullptr);
    EXPECT_EQ(c->getPrevious(), nullptr);
}

TEST_F(SpriteTest, TextSpritesMeasureTheirName) {
    auto fonts = std::make_shared<FixedFonts>();
    engine.setFonts(fonts);
    auto s = engine.newSprite(addType(40, 20, 20, 10), 0, 0);
    s->setName("Hello");
    s->setSizeX(10, 20);
    s->setExtra1(3);
    // This turns the sprite into text: it takes the engine's text type and its width is measured
    // from the name in font 3, replacing the 10 set above. The height of 20 is kept and serves as
    // the font size.
    s->setSolidState(99);
    EXPECT_EQ(s->getMasterSprite(), engine.getTextMasterSprite().get());
    EXPECT_EQ(fonts->current, 3);
    EXPECT_EQ(s->getSizeX(), 50);  // 5 glyphs x 0.5 x 20
    EXPECT_EQ(s->getSizeY(), 20);
    EXPECT_EQ(s->getScaleX(), 50);  // from the text type's 1 x 1

    s->setName("Hi");
    EXPECT_EQ(s->getSizeX(), 20);
    fonts->glyphWidth = 1;
    // Choosing another font measures again: 2 glyphs x 1 x 20 = 40. From here on size and scale no
    // longer agree, so a text sprite's size must not be worked out from its scale.
    s->setExtra1(4);
    EXPECT_EQ(fonts->current, 4);
    EXPECT_EQ(s->getSizeX(), 40);
    EXPECT_EQ(s->getScaleX(), 50);  // measured again, scale left as it was
}

TEST_F(SpriteTest, Description) {
    // Numbers are printed truncated towards zero: -3.2 shows as -3, where rounding down would give
    // -4.
    auto s = engine.newSprite(addType(10, 10, 5, 5, 1, 3), 12.7, -3.2);
    s->setName("Box");
    s->setExtra1(4);
    s->setExtra2(-5);
    s->setRotation(33.9);
    const std::string d = s->description();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The text after "Next:" is left open and the flags are looked up separately.
    EXPECT_EQ(d.rfind("ZTEngineSprite 'Box' type: 1  script=0   solid:1  layer:3  extra1:4 extra2:-5 "
                      "X=12 Y=-3 Rot=33   Next:", 0), 0u) << d;
    EXPECT_NE(d.find(" HiddenFlag:FALSE HasChildrenFlag:FALSE deadFlag:FALSE"), std::string::npos) << d;
}

}  // namespace
