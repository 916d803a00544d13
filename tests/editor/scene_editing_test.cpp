// Scene editing with the mouse, the menus and keys of the scene, and the automatic background.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <set>

#include "scene_fixture.h"

namespace {

using namespace editor_test;
namespace vk = platform::vk;
using Strings = std::vector<std::string>;

// The sprite's top-left corner turned about its pivot, as the resize keeps it.
std::pair<double, double> turnedCorner(const ZTEngineSprite& s) {
    // Turns the corner's offset from the pivot by the sprite's angle. For a 40 x 20 sprite at
    // (100, 100) turned 90 degrees the offset (-20, -10) becomes (10, -20), which puts the corner
    // at (130, 90).
    const double cx = s.getCenterPositionX(), cy = s.getCenterPositionY();
    const double r = s.getRotation() * std::numbers::pi / 180;
    const double x = s.getPositionX() - cx, y = s.getPositionY() - cy;
    return {cx + std::cos(r) * x - std::sin(r) * y, cy + std::sin(r) * x + std::cos(r) * y};
}

// A point at `degrees` from straight up, clockwise, `radius` from (cx, cy).
std::pair<double, double> atAngle(double cx, double cy, double degrees, double radius) {
    // Sine and cosine trade places against the usual form because the angle starts at the top, and
    // y grows downward. From (120, 110) with radius 50, 0 degrees gives (120, 60) and 90 degrees
    // gives (170, 110).
    const double r = degrees * std::numbers::pi / 180;
    return {cx + radius * std::sin(r), cy - radius * std::cos(r)};
}

// One mouse scenario: `what` labels its failures, and `run` gets a fixture of its own, so held
// keys and grid settings do not pass from one case to the next.
struct MouseCase {
    const char* what;
    std::function<void(SceneFixture&)> run;
};

// A 40 x 20 sprite at (100, 100), centre (120, 110), zoom 1 and the camera at the origin.
const MouseCase kMouseCases[] = {
    {"Shift-drag locks the smaller axis; equal truncations move both",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         f.keys.hold(vk::Shift);
         f.press(120, 110);
         EXPECT_EQ(f.doc.SelectedSprite, s);
         EXPECT_EQ(f.doc.MouseDragMode, 1);
         f.drag(127.6, 106.8);  // dX 7.6, dY -3.2
         EXPECT_NEAR(s->getPositionX(), 107.6, 1e-4);
         EXPECT_EQ(s->getPositionY(), 100);
         // Each drag is measured from the press at (120, 110) and applied to the position the
         // sprite had then, not added to the drag before. The x therefore ends at 100 + 5.5, not
         // at 107.6 plus something.
         f.drag(125.5, 104.1);  // dX 5.5, dY -5.9: both truncate to 5
         EXPECT_NEAR(s->getPositionX(), 105.5, 1e-4);
         EXPECT_NEAR(s->getPositionY(), 94.1, 1e-4);
         f.release();
         EXPECT_EQ(f.doc.MouseDragMode, 0);
         EXPECT_TRUE(f.doc.isDocumentEdited());
     }},
    {"a snapped move lands on grid multiples",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         f.doc.controls.gridSnap = true;
         f.press(120, 110);
         // The drag is 50 right and 13 down, so the unsnapped place is (150, 113). Rounding to the
         // nearest multiple would give 160 and 128, so both results below tell truncation from
         // rounding.
         f.drag(170, 123);
         EXPECT_EQ(s->getPositionX(), 128);  // 32 x trunc(150 / 32)
         EXPECT_EQ(s->getPositionY(), 96);   // 32 x trunc(113 / 32)
     }},
    {"resizes snap to the grid and stop at 1",
     [](SceneFixture& f) {
         auto s = f.sprite(200, 200, "s");
         f.select(s);
         f.press(240, 220, ViewButton::Right);
         // The right button resizes without the handle: 30 right and 25 down are added to 40 x 20.
         f.drag(270, 245);
         EXPECT_EQ(s->getSizeX(), 70);
         EXPECT_EQ(s->getSizeY(), 45);
         f.release();
         // The resize handle, pressed with the left button: snapping is read at the first drag.
         f.doc.controls.gridSnap = true;
         // The handle lies just outside the bottom right corner, here pressed 2 units beyond it at
         // (272, 247). The next drag to (300, 270) therefore counts as 28 and 23.
         f.press(200 + 70 + 2, 200 + 45 + 2);
         EXPECT_EQ(f.doc.MouseDragMode, 2);
         f.drag(300, 270);
         EXPECT_EQ(s->getSizeX(), 96);  // 70 + 28 = 98, snapped
         EXPECT_EQ(s->getSizeY(), 64);  // 45 + 23 = 68, snapped
         // The plain sum would be far below zero, and snapping alone could give 0. The lower limit
         // of 1 holds against both.
         f.drag(-500, -500);
         EXPECT_EQ(s->getSizeX(), 1);
         EXPECT_EQ(s->getSizeY(), 1);
     }},
    {"a sprite turned 90 degrees keeps its turned top-left corner while resized",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         s->setRotation(90);
         f.select(s);
         const auto before = turnedCorner(*s);
         f.press(120, 110, ViewButton::Right);
         // On screen the pointer moves by (-15.5, 50.5). Turned back by 90 degrees that is (50.5,
         // 15.5), and the halves are dropped: 40 + 50 is 90 and 20 + 15 is 35. The corner, at
         // (130, 90) before, may shift by at most one unit.
         f.drag(104.5, 160.5);  // in the sprite's frame: 50.5 wider, 15.5 taller
         EXPECT_EQ(s->getSizeX(), 90);
         EXPECT_EQ(s->getSizeY(), 35);
         const auto after = turnedCorner(*s);
         EXPECT_NEAR(after.first, before.first, 1.0);
         EXPECT_NEAR(after.second, before.second, 1.0);
     }},
    {"Shift-rotation in steps of 45 degrees, truncated toward zero",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         // The total angle is snapped, not the change. 10 + 50.3 is 60.3, which holds one whole
         // step of 45; 10 - 50.3 is -40.3, which truncates to 0 where rounding down would give
         // -45.
         for (const auto& [by, want] : {std::pair{50.3, 45.0}, std::pair{-50.3, 0.0}}) {
             s->setRotation(10);
             f.select(s);
             f.keys.hold(vk::Shift);
             // Starting straight above the pivot makes the pointer's turn equal to `by`, since
             // atAngle measures from the same direction.
             f.press(120, 60, ViewButton::Other);  // straight above the pivot
             const auto [x, y] = atAngle(120, 110, by, 50);
             f.drag(x, y);
             EXPECT_EQ(s->getRotation(), want) << by;
             f.release(platform::modifier::Shift);
         }
     }},
    {"Option-drag copies, and again on the next press",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         // An uncommon value, so that the check below shows the copy takes over the sprite's
         // fields and not only its type.
         s->setExtra2(1234);
         f.keys.hold(vk::Option);
         f.press(120, 110);
         f.drag(150, 110);
         EXPECT_EQ(s->getPositionX(), 100) << "the pressed sprite stays";
         ASSERT_NE(f.doc.SelectedSprite, s);
         EXPECT_EQ(f.doc.SelectedSprite->getPositionX(), 130);
         EXPECT_EQ(f.doc.SelectedSprite->getExtra2(), 1234);
         // A second drag event in the same press moves the copy already made, to x = 140, instead
         // of making another.
         f.drag(160, 110);
         EXPECT_EQ(f.engine.getSpriteList() ? SceneFixture::names(f.engine.getSpriteList()).size() : 0u, 2u)
             << "one copy a press";
         f.release();
         // The original ends at x = 140 and the copy covers 140 to 180, so this press lands on the
         // copy. Being a new press, it makes a third sprite.
         f.press(150, 110);
         f.drag(150, 150);
         EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()).size(), 3u);
     }},
    {"Ctrl+Shift drags a copy as Option does, wherever it goes: its Shift locks no axis; Ctrl alone still scrolls",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         f.keys.hold(vk::Control);
         f.keys.hold(vk::Shift);
         f.frame();
         f.doc.renderZTEngine();
         EXPECT_FALSE(f.keys.hand) << "no scrolling hand for the copy chord";
         f.press(120, 110);
         EXPECT_EQ(f.doc.MouseDragMode, 1);
         // The move is 30 by 3. Were Shift still locking the smaller axis, y would stay at 100
         // instead of reaching 103.
         f.drag(150, 113);
         EXPECT_EQ(s->getPositionX(), 100) << "the pressed sprite stays";
         ASSERT_NE(f.doc.SelectedSprite, s);
         EXPECT_EQ(f.doc.SelectedSprite->getPositionX(), 130);
         EXPECT_EQ(f.doc.SelectedSprite->getPositionY(), 103) << "both axes";
         f.release();
         f.keys.hold(vk::Shift, false);
         const double offset = f.engine.getOffsetX();
         // The press lies over the copy, which covers 130 to 170. With Control alone it scrolls
         // all the same, by the 20 units dragged, and neither moves nor copies a sprite.
         f.press(150, 110);
         EXPECT_EQ(f.doc.MouseDragMode, 99);
         f.drag(170, 110);
         EXPECT_EQ(f.engine.getOffsetX(), offset + 20);
         EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()).size(), 2u);
     }},
    {"a sprite under 5 units takes handle hits, yet a press inside moves it",
     [](SceneFixture& f) {
         const int32_t tiny = f.addType(4, 4, 2, 2);
         auto s = f.sprite(200, 200, "tiny", tiny);
         f.select(s);
         // The press is at the centre of a 4 x 4 sprite, so close to the edges that it could count
         // as a handle too. Moving must win: size and rotation stay, and only the position follows
         // the drag by (10, -5).
         f.press(202, 202);
         EXPECT_EQ(f.doc.MouseDragMode, 1);
         f.drag(212, 197);
         EXPECT_EQ(s->getPositionX(), 210);
         EXPECT_EQ(s->getPositionY(), 195);
         EXPECT_EQ(s->getSizeX(), 4);
         EXPECT_EQ(s->getRotation(), 0);
     }},
    {"the grid size is the one of the first drag event",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         f.doc.controls.gridSnap = true;
         f.press(120, 110);
         f.drag(121, 110);
         // Changed in the middle of the drag and so without effect: with a grid of 10 the sprite
         // would land on (150, 110), not on (128, 96).
         f.doc.controls.gridSize = "10";
         f.drag(170, 123);
         EXPECT_EQ(s->getPositionX(), 128);
         EXPECT_EQ(s->getPositionY(), 96);
     }},
    {"the palette scrolls between 0 and -19 and its presses never touch the scene",
     [](SceneFixture& f) {
         auto s = f.sprite(100, 100, "s");
         f.select(s);
         f.press(60, 60);  // the preview box opens the palette
         f.release();
         EXPECT_EQ(f.doc.CurrentEditingMode, 2);
         f.doc.PaletteScrollPos = 0;
         f.press(690, 355);  // up
         f.release();
         EXPECT_EQ(f.doc.PaletteScrollPos, 0);
         EXPECT_EQ(f.doc.CurrentEditingMode, 2);
         // 25 presses are more than the 19 steps there are, so the position has to stop at the
         // limit.
         for (int i = 0; i < 25; ++i) {
             f.press(690, 390);
             f.release();
         }
         EXPECT_EQ(f.doc.PaletteScrollPos, -19);
         f.press(135, 65);  // a cell beyond the types: only closes
         // The press that closed the palette must not go on as a scene drag. The checks below see
         // the sprite still selected, in its place and of its old type.
         f.drag(300, 300);
         f.release();
         EXPECT_EQ(f.doc.CurrentEditingMode, 1);
         EXPECT_EQ(f.doc.SelectedSprite, s);
         EXPECT_EQ(s->getPositionX(), 100);
         EXPECT_EQ(s->getMasterSprite()->getNumber(), f.box);
     }},
    {"a text placer on layer 1 places a text on layer 2",
     [](SceneFixture& f) {
         f.doc.ScenesEditModeChanged(ModeButton::Place);
         ASSERT_TRUE(f.doc.SelectedSprite);
         // Held by reference, so the last check can tell that the very same placer is still
         // selected after the press.
         ZTEngineSprite& placer = *f.doc.SelectedSprite;
         placer.setMasterSprite(f.engine.getTextMasterSprite());
         placer.setSolidState(kSolidText);
         placer.setLayer(1);
         placer.setName("Hello");
         f.press(300, 300);
         // New sprites go to the head of the list, so the head is the text just placed. Its layer
         // 2 differs from the placer's 1, which shows it is a separate sprite.
         const auto placed = f.engine.getSpriteList();
         ASSERT_TRUE(placed);
         EXPECT_EQ(placed->getLayer(), 2);
         EXPECT_EQ(placed->getSolidState(), kSolidText);
         EXPECT_EQ(placed->getMasterSprite(), f.engine.getTextMasterSprite().get());
         EXPECT_EQ(placed->getName(), "Hello");
         EXPECT_EQ(f.doc.SelectedSprite.get(), &placer) << "the placer stays";
     }},
};

TEST(SceneMouse, PressDragAndReleaseFrameByFrame) {
    for (const MouseCase& c : kMouseCases) {
        SCOPED_TRACE(c.what);
        SceneFixture f;
        c.run(f);
    }
}

// Sprites on layers 1 to 6, two on layer 3, named by layer.
void spritesOnLayers(SceneFixture& f) {
    // The list runs from newest to oldest, so the names read from L6 down to L1, and seven sprites
    // stand on six layers.
    for (int32_t layer : {1, 2, 3, 3, 4, 5, 6}) f.sprite(10.0 * layer, 0, "L" + std::to_string(layer))->setLayer(layer);
}

TEST(SceneMenus, ClearingKeepsTheHiddenLayersAndCancelKeepsAll) {
    SceneFixture f;
    spritesOnLayers(f);
    // Menu items count from 0 and layers from 1: items 2 and 4 hide layers 3 and 5.
    f.doc.doMenuItem(DocumentMenu::ShowLayers, 2);
    f.doc.doMenuItem(DocumentMenu::ShowLayers, 4);
    f.doc.doMenuItem(DocumentMenu::ClearAllVisibleSprites);  // no answer: Cancel
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()).size(), 7u);
    EXPECT_EQ(f.dialogs.log, (Strings{"confirm:Warning|This will delete all sprites in layers currently shown and it "
                                      "cannot be undone!"}));
    // The dialogs need an answer prepared for each question. Without one, as above, the question
    // counts as cancelled and nothing is deleted.
    f.dialogs.confirmations = {true};
    f.doc.doMenuItem(DocumentMenu::ClearAllVisibleSprites);
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), (Strings{"L5", "L3", "L3"}));
    // The document keeps its own reference to the head of the list, which must follow the engine's
    // when the old head is deleted.
    EXPECT_EQ(f.doc.SceneSpriteList, f.engine.getSpriteList());
    EXPECT_TRUE(f.doc.isDocumentEdited());
}

TEST(SceneMenus, HidingOrLockingTheSelectedSpritesLayerDeselectsIt) {
    struct Case { DocumentMenu menu; int32_t item; bool keeps; };
    // Item 2 is the sprite's layer 3 and item 3 the layer beside it, which must not touch the
    // selection. Items 10 and 11 act differently in the two menus: 11 deselects under ShowLayers
    // but keeps the selection under LockLayers.
    const Case cases[] = {{DocumentMenu::ShowLayers, 2, false}, {DocumentMenu::ShowLayers, 3, true},
                          {DocumentMenu::ShowLayers, 11, false}, {DocumentMenu::LockLayers, 2, false},
                          {DocumentMenu::LockLayers, 10, false}, {DocumentMenu::LockLayers, 11, true}};
    for (const Case& c : cases) {
        SceneFixture f;
        auto s = f.sprite(0, 0, "s");
        s->setLayer(3);
        f.select(s);
        f.doc.doMenuItem(c.menu, c.item);
        EXPECT_EQ(f.doc.SelectedSprite != nullptr, c.keeps) << static_cast<int>(c.menu) << " " << c.item;
        // An undo sprite is stored exactly in the cases where the selection was dropped.
        EXPECT_EQ(f.doc.StoredUndoSprite != nullptr, !c.keeps);
    }
    SceneFixture f;
    f.doc.doMenuItem(DocumentMenu::ShowLayers, 4);
    f.doc.doMenuItem(DocumentMenu::ShowLayers, 4);
    EXPECT_EQ(f.engine.getLayerDisplayFlag(5), 1) << "a second toggle shows it again";
    f.doc.doMenuItem(DocumentMenu::Background, 2);
    EXPECT_EQ(f.doc.backgroundMode, 3);
    f.doc.doMenuItem(DocumentMenu::ShowScreenRectangle);
    EXPECT_EQ(f.doc.showRectFlag, 1);
}

TEST(SceneKeys, ArrowsNudgeTheSelectionOrScrollByThirtyOverTheZoom) {
    SceneFixture f;
    // The step is 30 / zoom, so the scene moves equally far on screen at any zoom: 30 / 0.5 is 60
    // and 30 / 2 is 15. Up and left raise the offsets.
    for (const auto& [zoom, step] : {std::pair{0.5, 60.0}, std::pair{2.0, 15.0}}) {
        f.doc.scenesZoom = zoom;
        f.engine.setOffsetX(0, 0);
        f.doc.keyDown(vk::UpArrow);
        f.doc.keyDown(vk::LeftArrow);
        EXPECT_EQ(f.engine.getOffsetY(), step);
        EXPECT_EQ(f.engine.getOffsetX(), step);
    }
    auto s = f.sprite(100, 100, "s");
    f.select(s);
    f.doc.keyDown(vk::DownArrow);
    f.doc.keyDown(vk::RightArrow);
    EXPECT_EQ(s->getPositionX(), 101);
    EXPECT_EQ(s->getPositionY(), 101);
    // 15 is what the last round of the loop left, at zoom 2. The arrows moved the sprite by 1 and
    // left the view where it was.
    EXPECT_EQ(f.engine.getOffsetX(), 15) << "no scrolling with a selection";
    f.doc.keyDown(vk::Escape);
    EXPECT_FALSE(f.doc.SelectedSprite);
}

TEST(SceneKeys, DeleteThenUndoBringsTheSpriteBack) {
    SceneFixture f;
    auto other = f.sprite(0, 0, "other");
    auto s = f.sprite(100, 100, "Gone");
    s->setExtra1(42);
    f.select(s);
    f.doc.keyDown(vk::Delete);
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), Strings{"other"});
    // The test's own reference keeps the deleted sprite alive, so its flag can still be read after
    // it has left the list.
    EXPECT_TRUE(s->getDeadFlag());
    f.doc.restoreUndoState();
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), (Strings{"Gone", "other"}));
    // Read from the head of the list and not through `s`, so the checks hold whether undo brings
    // back the same object or makes a new one.
    EXPECT_EQ(f.engine.getSpriteList()->getExtra1(), 42);
    EXPECT_EQ(f.engine.getSpriteList()->getPositionX(), 100);
    EXPECT_EQ(other->getName(), "other");
}

TEST(SceneMenus, UndoAfterClearingOrANewBackgroundTouchesNoOtherSprite) {
    for (bool clearing : {true, false}) {
        SceneFixture f;
        f.padScriptsTo(1);
        auto hidden = f.sprite(0, 0, "kept");
        hidden->setLayer(7);
        auto s = f.sprite(100, 100, "picked");
        s->setLayer(2);
        f.select(s);
        if (clearing) {
            // Hiding layer 7 spares the "kept" sprite from the clearing, so one sprite is left
            // that a wrong undo could overwrite.
            f.engine.setLayerDisplayFlag(7, 0);
            f.dialogs.confirmations = {true};
            f.doc.doMenuItem(DocumentMenu::ClearAllVisibleSprites);
        } else {
            f.doc.generateBackgroundType(f.box, 0);
        }
        const size_t before = SceneFixture::names(f.engine.getSpriteList()).size();
        f.doc.restoreUndoState();
        // Clearing deleted the selected sprite, so undo adds one. The new background deleted
        // neither sprite, so undo must add none.
        EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()).size(), before + (clearing ? 1 : 0)) << clearing;
        EXPECT_EQ(hidden->getName(), "kept");
        EXPECT_EQ(hidden->getLayer(), 7);
        EXPECT_EQ(f.engine.getSpriteWithName("picked")->getPositionX(), 100);
    }
}

// Positions of the automatic tiles, as sets of x and of y.
std::pair<std::set<double>, std::set<double>> tiles(const ZTEngine& e, size_t* count) {
    // The sets drop repeated values, so a full grid of 25 tiles gives five x and five y. The count
    // is handed back separately because the sets alone would not show a tile missing or doubled.
    std::pair<std::set<double>, std::set<double>> out;
    *count = 0;
    for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get())
        if (s->getName() == "Auto Background Sprite") {
            ++*count;
            out.first.insert(s->getPositionX());
            out.second.insert(s->getPositionY());
            EXPECT_EQ(s->getExtra2(), -999);
            EXPECT_EQ(s->getLayer(), 1);
            EXPECT_TRUE(s->getTiledFlag());
            EXPECT_EQ(s->getSizeX(), 443);
        }
    return out;
}

TEST(AutoBackground, AnEmptySceneGetsFiveByFiveTilesAndASecondRunReplacesThem) {
    SceneFixture f;
    ASSERT_TRUE(f.doc.generateBackgroundType(f.box, 0));
    size_t count = 0;
    const auto [xs, ys] = tiles(f.engine, &count);
    EXPECT_EQ(count, 25u);
    // Columns lie 443 apart, the width of a tile, and rows 437 apart, both starting at -600.
    EXPECT_EQ(xs, (std::set<double>{-600, -157, 286, 729, 1172}));
    EXPECT_EQ(ys, (std::set<double>{-600, -163, 274, 711, 1148}));
    EXPECT_TRUE(f.doc.isDocumentEdited());
    ASSERT_TRUE(f.doc.generateBackgroundType(f.box, 0));
    tiles(f.engine, &count);
    EXPECT_EQ(count, 25u);
    // Counting the whole list, not only the tiles found by name, shows that the second run left
    // nothing of the first behind.
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()).size(), 25u);
}

TEST(AutoBackground, AFarSpriteIsRefusedAndOneNotANumberIsLeftOut) {
    SceneFixture f;
    // Reaching this sprite with tiles 443 wide would take over two million columns. The call must
    // refuse before changing anything: the list, the edited mark and the scene stay as they were,
    // and one alert is shown.
    f.sprite(1e9, 0, "far");
    // Cleared after the sprite is added, so the edited check below can only be tripped by the
    // refused call.
    f.doc.changedFlag = 0;
    EXPECT_FALSE(f.doc.generateBackgroundType(f.box, 0));
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), Strings{"far"});
    EXPECT_FALSE(f.doc.isDocumentEdited());
    ASSERT_EQ(f.dialogs.log.size(), 1u);
    EXPECT_EQ(f.dialogs.log[0].rfind("alert:Auto background|", 0), 0u);

    SceneFixture g;
    // Comparisons with a NaN are false, so such a position cannot widen the area to cover. The
    // result is the 25 tiles an empty scene gets.
    g.sprite(std::numeric_limits<double>::quiet_NaN(), 0, "lost");
    ASSERT_TRUE(g.doc.generateBackgroundType(g.box, 0));
    size_t count = 0;
    tiles(g.engine, &count);
    EXPECT_EQ(count, 25u);
}

}  // namespace
