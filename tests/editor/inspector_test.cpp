// The inspector, the editing modes, parent links by name, running the scene and the undo.
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>

#include "scene_fixture.h"

namespace {

using namespace editor_test;
using Strings = std::vector<std::string>;

TEST(SceneUndo, EveryFieldComesBackOnTheSameSprite) {
    SceneFixture f;
    f.padScriptsTo(3);
    auto s = f.sprite(100, 100, "Original");
    s->setColorR(0.25, 0.5, 0.75, 0.5);
    s->setRotation(30);
    s->setExtra1(1), s->setExtra2(2), s->setExtra3(3);
    s->setLayer(4);
    s->setSolidState(2);
    s->setTiledFlag(true);
    s->setScript(f.engine.getScriptNumber(3), 7);
    f.select(s);
    f.doc.storeUndoState();
    EXPECT_TRUE(f.undoItem.enabled);

    // Each field gets a value unlike the stored one before the undo, so a field left out of the
    // copy shows up as a failure.
    s->setPositionX(5, 6);
    s->setSizeX(80, 10);
    s->setColorR(1, 1, 1, 1);
    s->setRotation(90);
    s->setName("Changed");
    s->setExtra1(9), s->setExtra2(9), s->setExtra3(9);
    s->setLayer(9);
    s->setSolidState(0);
    s->setTiledFlag(false);
    s->setScript(nullptr, 0);
    f.doc.restoreUndoState();

    EXPECT_EQ(f.engine.getSpriteList(), s) << "the same sprite, still the only one";
    EXPECT_EQ(s->getNext(), nullptr);
    EXPECT_EQ(s->getPositionX(), 100);
    EXPECT_EQ(s->getSizeX(), 40);
    EXPECT_EQ(s->getScaleX(), 1);
    EXPECT_EQ(s->getColor(), (ZTColor{0.25, 0.5, 0.75, 0.5}));
    EXPECT_EQ(s->getRotation(), 30);
    EXPECT_EQ(s->getName(), "Original");
    EXPECT_EQ((std::vector<int32_t>{s->getExtra1(), s->getExtra2(), s->getExtra3(), s->getLayer(), s->getSolidState()}),
              (std::vector<int32_t>{1, 2, 3, 4, 2}));
    EXPECT_TRUE(s->getTiledFlag());
    EXPECT_EQ(s->getScript(), f.engine.getScriptNumber(3));
    EXPECT_EQ(s->getFirstCommandTime(), 7);
    EXPECT_EQ(f.doc.SelectedSprite, s);
    EXPECT_FALSE(f.undoItem.enabled);

    s->setPositionX(1, 1);
    f.doc.restoreUndoState();  // a second Undo does nothing
    EXPECT_EQ(s->getPositionX(), 1);
}

TEST(SceneUndo, ASpriteDisposedOfSinceIsMadeAnewAtTheHead) {
    SceneFixture f;
    auto other = f.sprite(0, 0, "other");
    // A raw pointer, so that the test itself does not keep the sprite alive once it is disposed
    // of.
    ZTEngineSprite* s = f.sprite(100, 100, "Doomed").get();
    f.sprite(0, 0, "newest");
    s->setExtra2(77);
    f.select(s->shared_from_this());
    f.doc.storeUndoState();
    // The selection holds a reference too, so it is dropped before the sprite is killed.
    f.doc.SelectedSprite.reset();
    f.engine.killSprite(s);  // as a menu command removes it
    // Disposal takes the sprite out of the list, and s must not be used from here on.
    f.engine.disposeOfDeadSprites();
    f.doc.restoreUndoState();
    // Doomed stood between newest and other. Its copy goes in at the front, not in its old place.
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), (Strings{"Doomed", "newest", "other"}));
    EXPECT_EQ(f.engine.getSpriteList()->getExtra2(), 77);
    EXPECT_EQ(f.engine.getSpriteList()->getPositionX(), 100);
    EXPECT_EQ(f.doc.SelectedSprite, f.engine.getSpriteList());
}

TEST(SceneUndo, AParentDisposedOfSinceIsNotLinkedAgain) {
    SceneFixture f;
    ZTEngineSprite* car = f.sprite(0, 0, "Car").get();
    auto bystander = f.sprite(300, 300, "Bystander");
    auto wheel = f.sprite(10, 10, "Car.Wheel");
    f.doc.updateParentChildLinks();
    ASSERT_EQ(wheel->getParent().get(), car);
    f.select(wheel);
    // Renaming stores the undo state first, with the link to the car in it, and then unlinks the
    // live wheel. The car's removal below therefore leaves the wheel alone.
    f.doc.ScenesSpriteNameChanged("Wheel");  // the copy still follows the car
    EXPECT_EQ(wheel->getParent(), nullptr);
    f.engine.killSprite(car);
    f.engine.disposeOfDeadSprites();
    f.doc.restoreUndoState();
    EXPECT_EQ(wheel->getName(), "Car.Wheel");
    // The name is back, but the car that the copy pointed to is gone, so the link stays empty. The
    // bystander checks below catch a link or a move applied to the wrong sprite.
    EXPECT_EQ(wheel->getParent(), nullptr);
    EXPECT_FALSE(wheel->getKissOfDeathFlag());
    EXPECT_EQ(bystander->getPositionX(), 300);
    EXPECT_FALSE(bystander->getHasChildrenFlag());
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), (Strings{"Car.Wheel", "Bystander"}));
}

TEST(SceneUndo, NothingToUndoAfterARun) {
    SceneFixture f;
    auto s = f.sprite(100, 100, "s");
    f.select(s);
    f.doc.storeUndoState();
    f.doc.ScenesRun();
    EXPECT_FALSE(f.undoItem.enabled);
    // ScenesRun is a toggle: the first call starts the run and this one stops it. Stopping puts
    // new sprite objects in the list, so the sprite is fetched anew instead of using s.
    f.doc.ScenesRun();
    const auto now = f.engine.getSpriteList();
    now->setPositionX(5, 5);
    f.doc.restoreUndoState();
    EXPECT_EQ(now->getPositionX(), 5);
}

// The placer is no part of the level: changing it keeps the last edit of the scene as the one to
// undo, and Undo in place mode gives that sprite back as the selection of edit mode. Without an
// edit before, Undo has nothing to give back, and no copy of the placer enters the scene.
TEST(SceneUndo, ThePlacerIsNoPartOfTheUndo) {
    for (const bool editedBefore : {true, false}) {
        SceneFixture f;
        auto s = f.sprite(100, 100, "moved");
        if (editedBefore) {
            f.select(s);
            f.doc.storeUndoState();
            s->setPositionX(5, 6);
        }
        f.doc.ScenesEditModeChanged(ModeButton::Place);
        const ZTEngine::SpriteRef placer = f.doc.SelectedSprite;
        ASSERT_TRUE(placer);
        // Item 3 means layer 4, since the items count from 0 and the layers from 1. The change
        // reaches the placer but stores no undo state, so the menu item stays as the earlier edit
        // left it.
        f.doc.SpriteLayerChanged(3);
        EXPECT_EQ(placer->getLayer(), 4);
        EXPECT_EQ(f.undoItem.enabled, editedBefore);
        // After an edit, Undo itself goes back to edit mode. With nothing to undo it does not, so
        // the test leaves place mode by hand and the checks below hold for both rounds.
        if (!editedBefore) f.doc.ScenesEditModeChanged(ModeButton::Edit);
        f.doc.restoreUndoState();
        EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), Strings{"moved"}) << editedBefore;
        EXPECT_EQ(s->getPositionX(), 100) << editedBefore;
        EXPECT_EQ(f.doc.CurrentEditingMode, 1);
        EXPECT_EQ(f.doc.SelectedSprite, editedBefore ? s : nullptr) << editedBefore;
    }
}

TEST(SceneInspector, FollowsTheSelection) {
    SceneFixture f;
    auto s = f.sprite(0, 0, "s");
    s->setSolidState(7);
    s->setLayer(1);
    s->setColorR(0.1, 0.2, 0.3, 0.4);
    f.select(s);
    // Selecting writes to the sprite as well as to the controls: state 7 lies in the range 5 to
    // 98, so the sprite itself is set to 0.
    EXPECT_EQ(f.doc.controls.solidItem, 0);
    EXPECT_EQ(s->getSolidState(), 0) << "5 to 98 become 0";
    EXPECT_FALSE(f.doc.controls.alphaEnabled);
    // The control shows 1 but the sprite keeps its own 0.4, which comes back once the layer is no
    // longer 1.
    EXPECT_EQ(f.doc.controls.alpha, 1) << "layer 1 shows full opacity";
    f.doc.SpriteLayerChanged(4);
    EXPECT_EQ(s->getLayer(), 5);
    EXPECT_TRUE(f.doc.controls.alphaEnabled);
    EXPECT_EQ(f.doc.controls.alpha, 0.4);
    f.doc.SpriteSolidStateChanged(3);
    EXPECT_EQ(s->getSolidState(), 3);
    f.doc.ScenesSpriteExtraChanged(2, "1500");
    EXPECT_EQ(s->getExtra2(), 1500);
    f.doc.selectNothing();
    EXPECT_FALSE(f.doc.controls.spriteControlsEnabled);
    f.doc.SpriteLayerChanged(2);  // nothing selected: nothing happens
    EXPECT_EQ(s->getLayer(), 5);
}

TEST(SceneInspector, NamesMakeParentLinks) {
    SceneFixture f;
    auto car = f.sprite(0, 0, "Car");
    auto wheel = f.sprite(10, 10, "Wheel");
    auto text = f.sprite(20, 20, "Label");
    text->setSolidState(kSolidText);
    f.select(wheel);
    // The part before the dot names the parent, so "Car.Wheel" hangs the sprite on "Car". Both
    // ends of the link are updated: the child's parent and the parent's flag.
    f.doc.ScenesSpriteNameChanged("Car.Wheel");
    EXPECT_EQ(wheel->getParent(), car);
    EXPECT_TRUE(car->getHasChildrenFlag());
    f.doc.ScenesSpriteNameChanged("Wheel");
    EXPECT_EQ(wheel->getParent(), nullptr);
    EXPECT_FALSE(car->getHasChildrenFlag());
    f.select(text);
    f.doc.ScenesSpriteNameChanged("Car.Wheel");
    EXPECT_EQ(text->getParent(), nullptr) << "a text sprite never follows";
}

TEST(SceneInspector, ZoomKeepsTheCentreAndScriptItemsCarryTheirNumbers) {
    SceneFixture f;
    f.engine.setSizeX(800, 600);
    f.doc.ScenesZoomChanged(3);
    EXPECT_EQ(f.doc.scenesZoom, 2);
    // At zoom 2 an 800 by 600 view shows 400 by 300 of the level. Keeping the centre (400, 300) in
    // the middle takes an offset of 200 - 400 = -200 across and 150 - 300 = -150 down.
    EXPECT_EQ(f.engine.getOffsetX(), -200);
    EXPECT_EQ(f.engine.getOffsetY(), -150);
    EXPECT_EQ(f.doc.controls.zoomItem, 3);

    const int32_t script = f.addScript({{14, 1000, 0, 0, 0, 0, 0}});
    f.doc.switchToScenes();
    // Item 0 stands for no script, so one script makes two items, the second paired with its
    // script number.
    ASSERT_EQ(f.doc.controls.scripts.size(), 2u);
    EXPECT_EQ(f.doc.controls.scripts[1].first, script);
    auto s = f.sprite(0, 0, "s");
    f.select(s);
    // The argument is the item's index, not the script number; the number is found through the
    // item.
    f.doc.ScenesScriptChanged(1);
    EXPECT_EQ(s->getScript(), f.engine.getScriptNumber(script));
    f.doc.ScenesScriptChanged(0);
    EXPECT_EQ(s->getScript(), nullptr) << "item 0: not scripted";
}

TEST(SceneInspector, PlaceModeMakesAPlacerFromTheSelection) {
    SceneFixture f;
    auto s = f.sprite(0, 0, "Model");
    s->setLayer(6);
    s->setRotation(45);
    f.select(s);
    f.doc.ScenesEditModeChanged(ModeButton::Place);
    EXPECT_EQ(f.doc.CurrentEditingMode, 3);
    ASSERT_TRUE(f.doc.SelectedSprite);
    EXPECT_NE(f.doc.SelectedSprite, s);
    EXPECT_EQ(f.doc.SelectedSprite->getLayer(), 6);
    EXPECT_EQ(f.doc.SelectedSprite->getName(), "Model");
    EXPECT_EQ(f.doc.SelectedSprite->getRotation(), 45);
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), Strings{"Model"}) << "the placer is in no list";
    f.doc.ScenesEditModeChanged(ModeButton::Edit);
    EXPECT_EQ(f.doc.CurrentEditingMode, 1);
    // Leaving place mode drops the placer without selecting the model again.
    EXPECT_FALSE(f.doc.SelectedSprite);
}

TEST(SceneRun, ScriptedSpritesMoveAndStopPutsEverySpriteBack) {
    SceneFixture f;
    testing_support::TempDir data;
    // The data path points at an empty folder, so a file the run leaves there shows in the last
    // check.
    f.engine.setPath(data.path().string() + "/");
    const int32_t moving = f.addScript({{8, 0, 0, 2, 0, 0, 0}});
    auto s = f.sprite(100, 100, "Mover");
    s->setScript(f.engine.getScriptNumber(moving), 0);
    auto still = f.sprite(50, 50, "Still");
    f.select(still);
    f.doc.ScenesRun();
    EXPECT_TRUE(f.doc.ScenesAnimatedFlag);
    EXPECT_EQ(f.doc.controls.runStopTitle, "Stop");
    EXPECT_FALSE(f.doc.controls.modeButtonsEnabled);
    EXPECT_FALSE(f.doc.SelectedSprite);
    for (int i = 0; i < 10; ++i) f.engine.spriteHandelingTimerFire();
    EXPECT_GT(s->getPositionX(), 100);
    f.press(70, 60);  // nothing can be selected while it runs
    EXPECT_FALSE(f.doc.SelectedSprite);

    f.doc.ScenesRun();
    EXPECT_FALSE(f.doc.ScenesAnimatedFlag);
    EXPECT_EQ(f.doc.controls.runStopTitle, "Run");
    EXPECT_FALSE(f.doc.SelectedSprite);
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), (Strings{"Still", "Mover"}));
    ZTEngineSprite* back = f.engine.getSpriteWithName("Mover");
    // The test's s still owns the old object, so its address cannot have been reused and a
    // different pointer proves a new sprite.
    EXPECT_NE(back, s.get()) << "new sprite objects";
    EXPECT_EQ(back->getPositionX(), 100);
    EXPECT_EQ(f.doc.SceneSpriteList, f.engine.getSpriteList());
    EXPECT_TRUE(std::filesystem::is_empty(data.path())) << "nothing is written to the game's data folder";
}

// Enemies steer by the ship they chase; in a run its start marker stands in for it, so a chasing
// enemy comes round to the marker instead of flying straight on out of the level.
TEST(SceneRun, EnemiesChaseTheShipsStartMarker) {
    SceneFixture f;
    const int32_t chase = f.addScript({{19, 0, 0, 8, 0, 0, 0}, {20, 0, 0, 1.5, 0, 0, 0}, {1, 8, 0, 0, 0, 0, 0}});
    auto enemy = f.sprite(300, 100, "Monster");
    enemy->setSolidState(3);
    enemy->setScript(f.engine.getScriptNumber(chase), 0);  // facing away from the marker
    auto bystander = f.sprite(300, 300, "Wall");
    // The wall has the same script but is not given solid state 3, so what sets the two paths
    // apart is the target.
    bystander->setScript(f.engine.getScriptNumber(chase), 0);
    auto start = f.sprite(100, 100, "Game Start");
    f.doc.ScenesRun();
    // The run works on the sprite objects the test already holds. New ones replace them at the
    // stop, which is why the last check looks Monster up by name.
    EXPECT_EQ(enemy->getTarget(), start);
    EXPECT_FALSE(bystander->getTarget()) << "only enemies chase the ship";
    for (int i = 0; i < 400; ++i) f.engine.spriteHandelingTimerFire();
    // The enemy starts 200 away from the marker, so ending within 120 means it turned and closed
    // in.
    EXPECT_LT(std::hypot(enemy->getPositionX() - 100, enemy->getPositionY() - 100), 120) << "it circles the marker";
    EXPECT_GT(bystander->getPositionX(), 600) << "without a target it flies straight on";
    EXPECT_EQ(start->getPositionX(), 100);
    f.doc.ScenesRun();
    EXPECT_FALSE(f.engine.getSpriteWithName("Monster")->getTarget()) << "the level as it was";
}

TEST(SceneRun, TwoDocumentsRunInTurnKeepTheirOwnScenes) {
    SceneFixture f;
    const int32_t moving = f.addScript({{8, 0, 0, 2, 0, 0, 0}});
    f.sprite(100, 100, "A")->setScript(f.engine.getScriptNumber(moving), 0);
    LevelDocument other(&f.dialogs);
    other.platform = &f.keys;
    // Both documents are loaded on the one engine, so they have to take turns at having their
    // scene in it.
    other.windowControllerDidLoadNib(&f.engine, std::nullopt);

    f.doc.ScenesRun();
    f.engine.spriteHandelingTimerFire();
    // Resigning comes before the other document takes over the shared engine, so that A is back at
    // its starting position before its scene is set aside.
    f.doc.windowDidResignKey();  // the run stops with the window
    EXPECT_FALSE(f.doc.ScenesAnimatedFlag);
    other.windowDidBecomeKey();
    // The fixture adds sprites to the engine's current scene, which now belongs to the other
    // document.
    f.sprite(0, 0, "B");
    other.ScenesRun();
    f.engine.spriteHandelingTimerFire();
    other.ScenesRun();
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), Strings{"B"});
    other.windowDidResignKey();
    f.doc.windowDidBecomeKey();
    EXPECT_EQ(SceneFixture::names(f.engine.getSpriteList()), Strings{"A"});
    EXPECT_EQ(f.engine.getSpriteList()->getPositionX(), 100);
    other.close();
}

}  // namespace
