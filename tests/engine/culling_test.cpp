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
