// Routing of events to the current delegate, the main menu's keys and the one-event pump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fakes.h"
#include "engine/zt_engine_sprite.h"

namespace app_test {
namespace {

using platform::EventKind;
using platform::MouseButton;
namespace vk = platform::vk;
namespace mod = platform::modifier;
using Calls = std::vector<std::string>;

// Sends one event to a started application; answers what reached the controllers.
struct Routed {
    // The whole rig is public to the tests, since many effects show up on the engine or the
    // platform rather than on a controller.
    AppRig rig;
    // The delegate is changed before the application resigns active, and the log is cleared last,
    // so none of this preparation shows up in a result.
    explicit Routed(bool gameCurrent = false, bool active = true) {
        rig.startUp();
        if (gameCurrent) rig.app().changeDelegate(2);
        if (!active) rig.app().applicationDidResignActive();
        rig.log.clear();
    }
    // Clears the log first, so each answer belongs to one event. Engine and platform lines are
    // filtered out of the answer but stay in the log for a test to look up.
    Calls send(const platform::Event& e) {
        rig.log.clear();
        rig.app().sendEvent(&e);
        return rig.log.only({"menu.", "game."});
    }
};

// Releases differ from presses: a mouse up reaches the menu even while the application is
// inactive, so a press begun earlier can still end. Presses and keys need an active application,
// and the right button is ignored.
TEST(EventRouting, InputReachesTheCurrentDelegateAsEachKindAllows) {
    struct Case {
        const char* what;
        platform::Event event;
        bool gameCurrent, active;
        Calls calls;
    };
    const Case cases[] = {
        {"mouse down", mouseEvent(EventKind::MouseDown), false, true, {"menu.mouseDown"}},
        {"mouse down in play", mouseEvent(EventKind::MouseDown), true, true, {"game.mouseDown"}},
        {"mouse down inactive", mouseEvent(EventKind::MouseDown), false, false, {}},
        {"right mouse down", mouseEvent(EventKind::MouseDown, MouseButton::Right), false, true, {}},
        {"mouse up", mouseEvent(EventKind::MouseUp), false, true, {"menu.mouseUp"}},
        {"mouse up inactive", mouseEvent(EventKind::MouseUp), false, false, {"menu.mouseUp"}},
        {"drag", mouseEvent(EventKind::MouseDragged), false, true, {"menu.mouseDragged"}},
        {"key in the menus", keyEvent(vk::A, "a"), false, true, {"menu.keyDown a"}},
        {"key in play", keyEvent(vk::A, "a"), true, true, {}},  // play polls the keyboard
        {"key inactive", keyEvent(vk::A, "a"), false, false, {}},
        {"key up", [] { auto e = keyEvent(vk::A, "a"); e.kind = EventKind::KeyUp; return e; }(), false, true, {}},
    };
    for (const Case& c : cases) {
        // A new application for each case, so no held button, delegate or active state carries
        // over to the next.
        Routed r(c.gameCurrent, c.active);
        EXPECT_EQ(r.send(c.event), c.calls) << c.what;
    }
}

TEST(EventRouting, MouseDownAndKeyDownCountAsInputEvenWhenInactive) {
    for (const platform::Event& e : {mouseEvent(EventKind::MouseDown), keyEvent(vk::A, "a")}) {
        Routed r(false, false);
        // Without new input the last input time would now lag 50 seconds behind, so equality with
        // the current time proves that the event was counted.
        r.rig.platform.advanceSeconds(50);
        r.send(e);
        EXPECT_EQ(r.rig.app().getLastInputTime(), r.rig.platform.localSeconds());
    }
    Routed r;
    // The other half of the rule: a release and a right press do not count, so the time stays put
    // while the clock moves on by 50 seconds.
    const uint32_t before = r.rig.app().getLastInputTime();
    r.rig.platform.advanceSeconds(50);
    r.send(mouseEvent(EventKind::MouseUp));
    r.send(mouseEvent(EventKind::MouseDown, MouseButton::Right));
    EXPECT_EQ(r.rig.app().getLastInputTime(), before);
}

// Each command is recognised by the effect it leaves in the log, and the absence of "menu.keyDown"
// shows that the key went no further.
TEST(EventRouting, TheMainMenusKeysAreTakenBeforeTheMenuController) {
    struct Case {
        const char* what;
        platform::Event event;
        const char* effect;  // a log entry the command leaves
    };
    const Case cases[] = {
        {"Ctrl+Q", keyEvent(vk::Q, "q", mod::Control), "platform.requestQuit"},
        {"Ctrl+H", keyEvent(vk::H, "h", mod::Control), "engine.minimizeWindow"},
        {"F1", keyEvent(vk::F1), "menu.goToMenu CreditsMenu"},
        {"F11", keyEvent(vk::F11), "engine.OGLViewToFullscreen 800x600 85"},
        {"Alt+Enter", keyEvent(vk::Return, "\r", mod::Option), "engine.OGLViewToFullscreen 800x600 85"},
        {"Alt+keypad Enter", keyEvent(vk::KeypadEnter, "\r", mod::Option), "engine.OGLViewToFullscreen 800x600 85"},
    };
    for (const Case& c : cases) {
        Routed r;
        r.send(c.event);
        EXPECT_TRUE(r.rig.log.contains(c.effect)) << c.what;
        EXPECT_TRUE(r.rig.log.only({"menu.keyDown"}).empty()) << c.what;
    }
    // Not commands: the letters alone, and held keys repeating.
    for (platform::Event e : {keyEvent(vk::Q, "q"), keyEvent(vk::H, "h"), keyEvent(vk::Return, "\r")}) {
        Routed r;
        EXPECT_EQ(r.send(e), Calls{"menu.keyDown " + e.text});
    }
    Routed r;
    // A held F11 sends repeats; acting on them would flip between window and full screen for as
    // long as the key is down.
    platform::Event held = keyEvent(vk::F11);
    held.isRepeat = true;
    r.send(held);
    EXPECT_FALSE(r.rig.log.contains("engine.OGLViewToFullscreen 800x600 85"));
}

// Quitting leaves no current delegate, so both ways into the controllers are tried: an event sent
// directly and the timers that may still fire.
TEST(EventRouting, CtrlQQuitsAndNothingIsRoutedAfterwards) {
    Routed r;
    r.send(keyEvent(vk::Q, "q", mod::Control));
    EXPECT_TRUE(r.rig.app().isQuitting());
    EXPECT_EQ(r.rig.app().getCurrentDelegate(), nullptr);
    EXPECT_EQ(r.send(mouseEvent(EventKind::MouseDown)), Calls{});
    r.rig.log.clear();
    r.rig.platform.fireTimers();
    EXPECT_EQ(r.rig.log.only({"menu.", "game."}), Calls{});
}

// sendEvent(nullptr) pumps the queue, taking one event a call. Six are queued and the first four
// are input, so the sizes seen in the loop are 5, 4, 3 and 2, and none of the four reaches the
// menu.
TEST(EventPump, TakesOneEventDroppingInputAndDispatchingTheRest) {
    Routed r;
    r.rig.platform.queue(keyEvent(vk::A, "a"));
    r.rig.platform.queue(mouseEvent(EventKind::MouseDown));
    r.rig.platform.queue(mouseEvent(EventKind::MouseUp));
    r.rig.platform.queue(mouseEvent(EventKind::MouseDragged));
    r.rig.platform.queue(plainEvent(EventKind::Deactivated));
    r.rig.platform.queue(plainEvent(EventKind::Activated));
    for (int i = 0; i < 4; ++i) {
        r.rig.app().sendEvent(nullptr);
        EXPECT_EQ(r.rig.platform.events.size(), 5u - i);
    }
    // Still active here because the Deactivated event is only now at the front of the queue; the
    // next call takes it.
    EXPECT_TRUE(r.rig.app().getActiveFlag());
    r.rig.app().sendEvent(nullptr);
    EXPECT_FALSE(r.rig.app().getActiveFlag());
    r.rig.app().sendEvent(nullptr);
    EXPECT_TRUE(r.rig.app().getActiveFlag());
    r.rig.app().sendEvent(nullptr);  // nothing pending: nothing happens
    EXPECT_EQ(r.rig.log.only({"menu.mouse", "menu.keyDown"}), Calls{});
}

// The menu's mouse-down handler pumps from inside the dispatch. That inner call must leave the
// queued Deactivated event alone, or the active state would change under a handler that is still
// running.
TEST(EventPump, DoesNothingWhileADelegateHandlesAnEvent) {
    Routed r;
    r.rig.platform.queue(plainEvent(EventKind::Deactivated));
    r.rig.menu().onMouseDown = [&] { r.rig.app().sendEvent(nullptr); };
    r.send(mouseEvent(EventKind::MouseDown));
    EXPECT_EQ(r.rig.platform.events.size(), 1u);
    EXPECT_TRUE(r.rig.app().getActiveFlag());
    r.rig.app().sendEvent(nullptr);  // afterwards the pump works again
    EXPECT_TRUE(r.rig.platform.events.empty());
}

// In a window, unhiding only reloads the menu and asks for no full-screen mode. While a game runs
// the menu is not reloaded either.
TEST(EventPump, UnhidingReloadsTheMenuAndReturnsToFullScreenWhenSet) {
    Routed r;
    r.send(plainEvent(EventKind::Unhidden));
    EXPECT_EQ(r.rig.log.only({"menu.reloadCurrentMenu", "engine.OGLViewToFullscreen"}),
              Calls{"menu.reloadCurrentMenu"});
    r.rig.game().running = true;
    r.rig.log.clear();
    r.send(plainEvent(EventKind::Unhidden));
    EXPECT_EQ(r.rig.log.only({"menu.reloadCurrentMenu"}), Calls{});
}

// The targets are 2 for play, 1 for the menus and 0 for quitting. Play detaches the menu's input
// and name fields; the menus get the cursor back and a release without an event. No cursor line
// appears for play because the rig is in a window.
TEST(ChangeDelegate, EachTargetPreparesItsOwnWay) {
    Routed r;
    r.rig.app().changeDelegate(2);
    EXPECT_THAT(r.rig.log.lines,
                testing::ElementsAre("engine.setSize 800x600", "menu.setInputField nil 0", "menu.setNameField nil",
                                     "engine.resetModelViewMatrix"));
    EXPECT_EQ(r.rig.app().getCurrentDelegate(), &r.rig.game());

    r.rig.log.clear();
    r.rig.app().changeDelegate(1);
    EXPECT_THAT(r.rig.log.lines,
                testing::ElementsAre("engine.setSize 800x600", "platform.cursorHiddenUntilMouseMoves 0",
                                     "platform.cursorVisible 1", "menu.mouseUp nil", "engine.resetModelViewMatrix"));
    EXPECT_EQ(r.rig.app().getCurrentDelegate(), &r.rig.menu());

    // Quitting kills the gameplay controller's overlay list.
    auto overlay = std::make_shared<ZTEngineSprite>();
    overlay->setMasterSprite(r.rig.engine().core().getTextMasterSprite());
    // The local reference keeps the sprite alive, so its dead flag can be read after the
    // application has let go of the delegate.
    r.rig.game().overlay = overlay;
    r.rig.app().changeDelegate(0);
    EXPECT_TRUE(overlay->getDeadFlag());
    EXPECT_EQ(r.rig.app().getCurrentDelegate(), nullptr);
}

// One comparison covers both directions: the hiding line must be there in full screen and must be
// absent in a window.
TEST(ChangeDelegate, PlayHidesTheCursorOnlyInFullScreen) {
    for (const bool fullscreen : {false, true}) {
        AppRig rig;
        rig.store.setInt("Fullscreen", fullscreen);
        rig.startUp();
        rig.log.clear();
        rig.app().changeDelegate(2);
        EXPECT_EQ(rig.log.contains("platform.cursorVisible 0"), fullscreen);
    }
}

}  // namespace
}  // namespace app_test
