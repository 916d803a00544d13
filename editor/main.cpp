// zarnok-editor: the level editor. Level files named on the command line open; with none the
// open panel asks for one. It takes no command-line options.
//
// ZARNOK_RESOURCES names the game's resources folder (see platform/resources_folder.h). For
// automated runs, ZARNOK_TEST_SCREENSHOT=path writes the key window as a PNG file after
// ZARNOK_TEST_QUIT_AFTER_FRAMES frames (default 30) and quits; the frame count alone quits too,
// telling on stderr how many frames the windows drew meanwhile. ZARNOK_TEST_RUN_SCENE=1 runs the
// key document's scene from the start.
// SIGTERM, SIGHUP and SIGINT keep unsaved levels in recovery files beside "Custom Levels" (else in
// the configuration folder, else in the temporary folder), say where on stderr, then end: with
// status 1 when some work could not be kept. The next start offers to open them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/editor_controller.h"
#include "editor/imgui_dialogs.h"
#include "editor/quit_signals.h"
#include "platform/clock.h"
#include "platform/gl_window.h"
#include "platform/image_encode.h"
#include "platform/preferences.h"
#include "platform/resources_folder.h"

namespace {

struct NoEvents final : platform::EventSource {
    std::optional<platform::Event> poll() override { return std::nullopt; }
    void waitForEvent(int64_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
    platform::chooseRasteriserThreads();
    // From the start: a quit signal keeps the unsaved work instead of ending the program at once.
    if (!quit_signals::install()) std::fprintf(stderr, "zarnok-editor: quit signals are not taken\n");
    std::string error;
    std::unique_ptr<platform::EditorDisplay> display = platform::EditorDisplay::open(error);
    if (!display) {
        std::fprintf(stderr, "zarnok-editor: %s\n", error.c_str());
        return 1;
    }
    platform::SystemClock clock;
    NoEvents noEvents;
    platform::MainLoop loop(clock, noEvents);
    SteadyEngineClock engineClock;
    ImGuiDialogs dialogs(*display, quit_signals::received);
    platform::Preferences prefs = platform::Preferences::forDomain("zarnok-editor");
    EditorController controller({*display, loop, dialogs, prefs, engineClock, platform::findResourcesFolder(),
                                 platform::executableFolder(), platform::userDataFolder() + "/Custom Levels",
                                 quit_signals::received});

    dialogs.owner = [&controller] { return controller.keyWindow(); };
    dialogs.redraw = [&controller](uint32_t window) { controller.redrawWindow(window); };

    const char* screenshot = std::getenv("ZARNOK_TEST_SCREENSHOT");
    const char* frames = std::getenv("ZARNOK_TEST_QUIT_AFTER_FRAMES");
    const long quitAfter = frames ? std::strtol(frames, nullptr, 10) : screenshot ? 30 : 0;

    controller.applicationWillFinishLaunching();
    for (int i = 1; i < argc; ++i) controller.openFile(argv[i]);
    controller.applicationDidFinishLaunching();
    if (const char* run = std::getenv("ZARNOK_TEST_RUN_SCENE"); run && *run == '1' && controller.currentDocument())
        controller.currentDocument()->document.ScenesRun();

    if (quitAfter > 0) {
        auto shown = [&controller]() -> DocumentWindow* {
            if (DocumentWindow* w = controller.currentDocument()) return w;
            return controller.documents().empty() ? nullptr : controller.documents().front().get();
        };
        if (DocumentWindow* w = shown()) w->window().setKeepFramePixels(screenshot != nullptr);
        // Once, after that many ticks' time: the render timer itself rests while nothing changes.
        loop.addRepeatingTimer(static_cast<double>(quitAfter) * controller.renderInterval(), [&, shown, done = false]() mutable {
            if (done) return;
            done = true;
            if (DocumentWindow* w = shown(); w && screenshot) {
                const platform::EditorWindow& win = w->window();
                if (!platform::writePngFile(screenshot, static_cast<uint32_t>(win.width()),
                                            static_cast<uint32_t>(win.height()), win.lastFramePixels()))
                    std::fprintf(stderr, "zarnok-editor: the screenshot was not written\n");
            }
            long drawn = 0;
            for (const auto& d : controller.documents()) drawn += d->framesDrawn();
            std::fprintf(stderr, "zarnok-editor: %ld frames drawn in %ld ticks\n", drawn, quitAfter);
            controller.quit();
        });
    }

    while (!controller.quitRequested()) {
        controller.pumpEvents();
        if (controller.quitRequested()) break;
        loop.fireDueTimers();
        // At rest the render timer has nothing to draw: the loop sleeps until an event comes
        // (a quit signal is seen within the quarter second).
        const std::optional<int64_t> due = loop.nextDueNanos();
        display->waitForEvent(controller.resting() ? 250'000'000 : due ? *due - clock.nowNanos() : 100'000'000);
    }
    if (controller.getSpriteEngine()) controller.applicationWillTerminate();
    return controller.exitStatus();
}
