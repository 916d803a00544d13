#pragma once
// A document on a headless engine (no GL): sprite types made by hand, a keyboard the test holds
// keys on, dialogs the test answers, and the mouse fed press, drag and release frame by frame.
#include <gtest/gtest.h>

#include <memory>

#include "editor/level_document.h"
#include "editor_program_fixture.h"
#include "engine_fakes.h"
#include "platform/events.h"
#include "platform/key_map.h"

namespace editor_test {

struct HeldKeys final : DocumentPlatform {
    platform::KeyMap keys{};
    bool hand = false;
    void hold(int keyCode, bool down = true) {
        const auto bit = static_cast<uint8_t>(1u << (keyCode % 8));
        if (down)
            keys[static_cast<size_t>(keyCode / 8)] |= bit;
        else
            keys[static_cast<size_t>(keyCode / 8)] &= static_cast<uint8_t>(~bit);
    }
    void releaseAll() { keys = {}; }
    platform::KeyMap keyMap() override { return keys; }
    void setHandCursor(bool h) override { hand = h; }
    std::pair<double, double> mouseInView() override { return {0, 0}; }
};

struct SceneFixture : engine_test::EngineFixture {
    int32_t box = addType(40, 20, 20, 10);  // pivot at its centre
    ScriptedDialogs dialogs;
    HeldKeys keys;
    MenuItemState undoItem;
    LevelDocument doc{&dialogs};

    SceneFixture() {
        engine.setFonts(std::make_shared<FixedFonts>());
        doc.platform = &keys;
        doc.setUndoMenuItem(&undoItem);
        doc.windowControllerDidLoadNib(&engine, std::nullopt);
        doc.windowDidBecomeKey();
    }
    ZTEngine::SpriteRef sprite(double x, double y, const std::string& name, int32_t type = 0) {
        auto s = engine.newSprite(type ? type : box, x, y);
        s->setName(name);
        return s;
    }
    // One frame's mouse handling, as the frame drawing does it.
    void frame() {
        if (doc.MouseDownFlag > 0) doc.handleScenesMouse();
    }
    void press(double x, double y, ViewButton button = ViewButton::Left) {
        doc.openGLViewMouseDown(button, x, y);
        frame();
    }
    void drag(double x, double y) {
        doc.openGLViewMouseDragged(x, y);
        frame();
    }
    void release(uint32_t modifiers = 0) {
        doc.openGLViewMouseUp(modifiers);
        frame();
    }
    void select(const ZTEngine::SpriteRef& s) {
        doc.SelectedSprite = s;
        doc.adjustScenesControls();
    }
    static std::vector<std::string> names(const ZTEngine::SpriteRef& head) { return EngineFixture::names(head); }
};

}  // namespace editor_test
