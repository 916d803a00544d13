#include <gtest/gtest.h>

#include <iterator>

#include "engine_fakes.h"

namespace {

using namespace engine_test;

// One sprite of 20 x 20 measured by its centre against the 800 x 600 view at offset (0, 0),
// whose centre is (400, 300).
struct MarginCase {
    const char* name;
    double centreX, centreY;
    int32_t layer, solid;
    bool withChild, startHidden;
    double cameraRotation;
    bool cullFlag;
    bool hiddenAfter;
};
void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class CullingMargins : public EngineFixture, public testing::TestWithParam<MarginCase> {};

TEST_P(CullingMargins, ShowsAndHidesAtTheMargins) {
    const MarginCase& c = GetParam();
    const int32_t type = addType(20, 20, 10, 10);
    engine.setCullSpritesFlag(c.cullFlag);
    engine.setRotation(c.cameraRotation);
    ZTEngineSprite* s = spawn(type, c.centreX - 10, c.centreY - 10, "s");
    s->setLayer(c.layer);
    s->setSolidState(c.solid);
    if (c.withChild) {
        ZTEngineSprite* child = spawn(type, c.centreX - 10, c.centreY - 10, "child");
        child->setParent(s);
    }
    if (c.startHidden) {
        engine.hideSprite(s);
        engine.resetCullingWindow();
        engine.handleSpriteCulling();  // counts the hidden list, so the next run covers it
        engine.resetCullingWindow();
    }
    engine.handleSpriteCulling();
    EXPECT_EQ(s->getHiddenFlag(), c.hiddenAfter);
    if (c.withChild) {
        EXPECT_EQ(engine.superGetSpriteWithName("child")->getHiddenFlag(), c.hiddenAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ViewOf800x600, CullingMargins,
    testing::Values(
        MarginCase{"HiddenNormalAtTheMarginStays", 1100, 300, 2, 0, false, true, 0, true, true},
        MarginCase{"HiddenNormalJustInsideIsShown", 1099.9, 300, 2, 0, false, true, 0, true, false},
        MarginCase{"HiddenShownEvenWhileHidingIsOff", 1099.9, 300, 2, 0, false, true, 0, false, false},
        MarginCase{"VisibleNormalAtTheMarginStays", 1100, 300, 2, 0, false, false, 0, true, false},
        MarginCase{"VisibleNormalBeyondIsHidden", 1101, 300, 2, 0, false, false, 0, true, true},
        MarginCase{"NoHidingWhileTheFlagIsOff", 5000, 300, 2, 0, false, false, 0, false, false},
        MarginCase{"NormalVertical", 400, 851, 2, 0, false, false, 0, true, true},
        MarginCase{"NormalVerticalInside", 400, 850, 2, 0, false, false, 0, true, false},
        MarginCase{"BackgroundAt900Stays", 1300, 300, 1, 0, false, false, 0, true, false},
        MarginCase{"BackgroundBeyond900", 1301, 300, 1, 0, false, false, 0, true, true},
        MarginCase{"LayerZeroIsBackground", -501, 300, 0, 0, false, false, 0, true, true},
        MarginCase{"ShortRangeAt480Stays", 880, 300, 2, 3, false, false, 0, true, false},
        MarginCase{"ShortRangeBeyond480", 881, 300, 2, 3, false, false, 0, true, true},
        MarginCase{"ShortRangeWithAChildUsesNormal", 881, 300, 2, 2, true, false, 0, true, false},
        MarginCase{"ParentAndChildHideTogether", 1101, 300, 2, 2, true, false, 0, true, true},
        MarginCase{"TurnedViewVerticalAt800Stays", 400, 1100, 2, 0, false, false, 30, true, false},
        MarginCase{"TurnedViewVerticalBeyond800", 400, 1101, 2, 0, false, false, 30, true, true},
        MarginCase{"TurnedShortRangeAt580Stays", 400, 880, 2, 3, false, false, 30, true, false},
        MarginCase{"SlightTurnKeepsUnturnedMargins", 400, 851, 2, 0, false, false, 0.05, true, true},
        MarginCase{"NegativeTurnKeepsUnturnedMargins", 400, 851, 2, 0, false, false, -30, true, true}));

// A long sprite (a wall of a level, or one stretched in the editor) is measured by its drawn
// rectangle: it stays while any part of it is on screen or within reach of the view, however far
// its centre lies. Its ends count from 80 units in, where a small sprite's centre would be, so
// the margins reach 620 x 470 beyond its ends (the view is 800 x 600 at offset (0, 0)).
struct LongCase {
    const char* name;
    double left, top, width, height, rotation;
    int32_t solid;
    double cameraRotation;
    bool startHidden, hiddenAfter;
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class CullingLongSprites : public EngineFixture, public testing::TestWithParam<LongCase> {};

TEST_P(CullingLongSprites, MeasuresTheDrawnRectangle) {
    const LongCase& c = GetParam();
    const int32_t type = addType(20, 20, 10, 10);
    engine.setCullSpritesFlag(true);
    engine.setRotation(c.cameraRotation);
    ZTEngineSprite* s = spawn(type, c.left, c.top, "wall");
    s->setSizeX(c.width, c.height);
    s->setPositionX(c.left, c.top);
    s->setRotation(c.rotation);
    s->setLayer(3);
    s->setSolidState(c.solid);
    if (c.startHidden) {
        engine.hideSprite(s);
        engine.resetCullingWindow();
        engine.handleSpriteCulling();
        engine.resetCullingWindow();
    }
    engine.handleSpriteCulling();
    EXPECT_EQ(s->getHiddenFlag(), c.hiddenAfter);
}

INSTANTIATE_TEST_SUITE_P(
    ViewOf800x600, CullingLongSprites,
    testing::Values(
        // 3000 long, its centre 1900 to the right of the view centre, its left end on screen.
        LongCase{"VisibleWallReachingIntoTheViewStays", 800, 284, 3000, 32, 0, 1, 0, false, false},
        LongCase{"HiddenWallReachingIntoTheViewIsShown", 800, 284, 3000, 32, 0, 1, 0, true, false},
        LongCase{"WallAcrossTheWholeViewStays", -2000, 284, 4800, 32, 0, 1, 0, false, false},
        // Its left end 620 from the view centre (700 with the 80 measured in): at the margin.
        LongCase{"WallEndAtTheMarginStays", 1020, 284, 3000, 32, 0, 1, 0, false, false},
        LongCase{"WallEndBeyondTheMarginIsHidden", 1021, 284, 3000, 32, 0, 1, 0, false, true},
        LongCase{"HiddenWallEndAtTheMarginStaysHidden", 1020, 284, 3000, 32, 0, 1, 0, true, true},
        LongCase{"HiddenWallEndJustInsideIsShown", 1019, 284, 3000, 32, 0, 1, 0, true, false},
        // Upright, 3000 high, its top edge inside the view and its centre far below.
        LongCase{"UprightWallBelowReachingUpStays", 384, 500, 32, 3000, 0, 1, 0, false, false},
        LongCase{"UprightWallEndBeyondTheMarginIsHidden", 384, 771, 32, 3000, 0, 1, 0, false, true},
        // The 3000 x 32 rectangle turned upright about its centre (1500 right, 16 down of its
        // corner): from y -1200 to 1800 down the view's middle column.
        LongCase{"TurnedWallThroughTheViewStays", -1100, 284, 3000, 32, 90, 1, 0, false, false},
        LongCase{"TurnedWallAtAnAngleIsShown", -600, 800, 3000, 32, 30, 1, 0, true, false},
        // A short-range sprite keeps its smaller margin: its end within 400 of the view centre,
        // the edge of the screen.
        LongCase{"ShortRangeLongSpriteOnScreenStays", 800, 284, 3000, 32, 0, 3, 0, false, false},
        LongCase{"ShortRangeLongSpriteBeyondItsMarginIsHidden", 801, 284, 3000, 32, 0, 3, 0, false, true},
        // A turned view keeps long walls by their ends too.
        LongCase{"TurnedViewKeepsAWallReachingIn", 384, 900, 32, 3000, 0, 1, 30, false, false},
        // Far away in both directions: hidden as before.
        LongCase{"FarWallIsHidden", 5000, 5000, 3000, 32, 0, 1, 0, false, true}));


// A sprite measured by one culling run and then changed is measured afresh by the next, whatever
// the change: hidden far from the view, each of these brings it within reach (the view is
// 800 x 600 at offset (0, 0)); the last takes a visible one out of reach.
struct CullTypes {
    std::shared_ptr<ZTEngineMasterSprite> small, wall, bar;  // 20 x 20, 3000 x 32, 2000 x 20, pivots in their middles
};
struct ChangeCase {
    const char* name;
    void (*place)(ZTEngineSprite&, const CullTypes&);
    void (*change)(ZTEngineSprite&, const CullTypes&);
    bool hiddenFirst, hiddenAfter;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class CullingAfterAChange : public EngineFixture, public testing::TestWithParam<ChangeCase> {};

TEST_P(CullingAfterAChange, MeasuresTheSpriteAsItIsNow) {
    const ChangeCase& c = GetParam();
    CullTypes types;
    types.small = engine.getMasterSpriteNumber(addType(20, 20, 10, 10));
    types.wall = engine.getMasterSpriteNumber(addType(3000, 32, 1500, 16));
    types.bar = engine.getMasterSpriteNumber(addType(2000, 20, 1000, 10));
    engine.setCullSpritesFlag(true);
    ZTEngineSprite* s = spawn(types.small->getNumber(), 0, 0, "s");
    s->setLayer(3);
    c.place(*s, types);
    engine.handleSpriteCulling();
    ASSERT_EQ(s->getHiddenFlag(), c.hiddenFirst);
    c.change(*s, types);
    engine.resetCullingWindow();
    engine.handleSpriteCulling();
    EXPECT_EQ(s->getHiddenFlag(), c.hiddenAfter);
}

// Small, its centre 990 left of the view centre.
void smallFarLeft(ZTEngineSprite& s, const CullTypes&) { s.setCenterPositionX(-590, 300); }
// The wall lying across x 400, its middle 1800 below the view centre; upright, it reaches to
// 380 below it.
void wallFarBelow(ZTEngineSprite& s, const CullTypes& t) {
    s.setMasterSprite(t.wall);
    s.setCenterPositionX(400, 2100);
}

INSTANTIATE_TEST_SUITE_P(
    ViewOf800x600, CullingAfterAChange,
    testing::Values(
        ChangeCase{"Moved", smallFarLeft, [](ZTEngineSprite& s, const CullTypes&) { s.setPositionX(390, 290); }, true, false},
        ChangeCase{"MovedByItsCentre", smallFarLeft,
                   [](ZTEngineSprite& s, const CullTypes&) { s.setCenterPositionX(400, 300); }, true, false},
        ChangeCase{"Turned", wallFarBelow, [](ZTEngineSprite& s, const CullTypes&) { s.setRotation(90); }, true, false},
        ChangeCase{"Resized", smallFarLeft, [](ZTEngineSprite& s, const CullTypes&) { s.setSizeX(2000, 20); }, true, false},
        ChangeCase{"ScaledAboutItsCentre", smallFarLeft, [](ZTEngineSprite& s, const CullTypes&) { s.scaleX(100, 1); },
                   true, false},
        ChangeCase{"GivenALongerType", smallFarLeft,
                   [](ZTEngineSprite& s, const CullTypes& t) { s.setMasterSprite(t.bar); }, true, false},
        // Upright, the wall turns about its type's pivot: moved 500 along it, the wall's upper
        // end reaches the view.
        ChangeCase{"ItsTypesPivotMoved",
                   [](ZTEngineSprite& s, const CullTypes& t) {
                       s.setMasterSprite(t.wall);
                       s.setRotation(90);
                       s.setCenterPositionX(400, 2300);
                   },
                   [](ZTEngineSprite&, const CullTypes& t) { t.wall->setPivotX(2000); }, true, false},
        ChangeCase{"VisibleThenMovedAway", [](ZTEngineSprite& s, const CullTypes&) { s.setCenterPositionX(400, 300); },
                   [](ZTEngineSprite& s, const CullTypes&) { s.setPositionX(5000, 290); }, false, true}));

struct Culling : EngineFixture, testing::Test {
    int32_t type = addType(20, 20, 10, 10);
};

TEST_F(Culling, HiddenChildOfAVisibleParentIsShownWhateverItsDistance) {
    engine.setCullSpritesFlag(true);
    ZTEngineSprite* parent = spawn(type, 390, 290, "parent");
    ZTEngineSprite* child = spawn(type, 9000, 9000, "child");
    child->setParent(parent);
    engine.hideSprite(child);
    engine.handleSpriteCulling();
    EXPECT_FALSE(child->getHiddenFlag());
}

TEST_F(Culling, VisibleChildOfAHiddenParentIsHiddenOnTheNextHidingRun) {
    ZTEngineSprite* parent = spawn(type, 390, 290, "parent");
    ZTEngineSprite* child = spawn(type, 390, 290, "child");
    child->setParent(parent);
    engine.hideSprite(parent);
    engine.setCullSpritesFlag(true);
    engine.setOffsetX(-5000, 0);  // the parent stays far away and hidden
    for (int run = 0; run < 3; ++run) engine.handleSpriteCulling();
    EXPECT_TRUE(child->getHiddenFlag());
    EXPECT_TRUE(parent->getHiddenFlag());
}

TEST_F(Culling, LongHiddenListsAreTestedInWindows) {
    // 400 hidden sprites, all near the view: each run shows the part in its window.
    for (int i = 0; i < 400; ++i) {
        ZTEngineSprite* s = spawn(type, 390, 290, std::to_string(i));
        engine.hideSprite(s);  // the last hidden is the head
    }
    engine.setOffsetX(-9000, 0);
    engine.handleSpriteCulling();  // counts 400, shows nothing (all far)
    engine.resetCullingWindow();
    engine.setOffsetX(0, 0);

    struct Run { int shownBefore, hiddenAfter; };
    const Run runs[] = {{0, 190},     // positions 1 to 210 (400 / 2 + 10)
                        {210, 190},   // positions 211 to 420: none left there
                        {210, 0}};    // 190 counted last time: one window of 191
    for (const Run& r : runs) {
        EXPECT_EQ(static_cast<int>(EngineFixture::names(engine.getSpriteList()).size()), r.shownBefore);
        engine.handleSpriteCulling();
        EXPECT_EQ(static_cast<int>(EngineFixture::names(engine.getHiddenSpriteList()).size()), r.hiddenAfter);
    }
    // The first window took the 210 nearest the hidden head: the last ones hidden.
    EXPECT_NE(engine.getSpriteWithName("399"), nullptr);
}

TEST_F(Culling, ShortHiddenListsAreTestedWholeOnEveryRun) {
    for (int i = 0; i < 10; ++i) engine.hideSprite(spawn(type, 5000, 290, std::to_string(i)));
    engine.handleSpriteCulling();  // the first run knows no count yet: a window of 1
    engine.handleSpriteCulling();  // then 11, which ends the sweep
    engine.setOffsetX(-4600, 0);   // now all are near
    engine.handleSpriteCulling();
    EXPECT_EQ(engine.getHiddenSpriteList(), nullptr);
}

TEST_F(Culling, AnEmptyHiddenListKeepsTheLastCountForTheNextWindow) {
    engine.setCullSpritesFlag(true);
    for (int i = 0; i < 3; ++i) engine.hideSprite(spawn(type, 390, 290, std::to_string(i)));
    struct Run { double offsetX; int hiddenAfter; };
    const Run runs[] = {{-9000, 3},  // no count yet: a window of 1, nothing near
                        {-9000, 3},  // 3 counted: a window of 4 ends the sweep
                        {0, 0},      // all near: all shown, 3 counted
                        {-9000, 3},  // nothing hidden to walk: the far ones are hidden
                        {0, 0}};     // the 3 counted before still size the window: 4
    for (size_t i = 0; i < std::size(runs); ++i) {
        engine.setOffsetX(runs[i].offsetX, 0);
        engine.handleSpriteCulling();
        EXPECT_EQ(static_cast<int>(EngineFixture::names(engine.getHiddenSpriteList()).size()),
                  runs[i].hiddenAfter) << "run " << i;
    }
}

TEST_F(Culling, RunsOnEverySecondPass) {
    engine.setCullSpritesFlag(true);
    ZTEngineSprite* s = spawn(type, 5000, 0, "far");
    engine.handleSprites();
    EXPECT_FALSE(s->getHiddenFlag());
    engine.handleSprites();
    EXPECT_TRUE(s->getHiddenFlag());
}

TEST_F(Culling, HidingThroughCullingKillsSpritesWhoseScriptEndsInDie) {
    const int32_t die = addScript({{14, 0, 0, 1, 0, 0, 0}, {0, 500, 0, 0, 0, 0, 0}});
    engine.setCullSpritesFlag(true);
    ZTEngineSprite* s = spawn(type, 5000, 0, "shot");
    s->setScript(engine.getScriptNumber(die), 0);
    engine.handleSpriteCulling();
    EXPECT_TRUE(s->getKissOfDeathFlag());
}

}  // namespace
