#pragma once
// The editor's application controller: the document windows, the key document, the one engine
// they share, the render timer, and the File and Edit commands. Menu commands and Undo go to the
// key document; the render timer draws it. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/document_window.h"
#include "editor/editor_commands.h"
#include "engine/engine_services.h"
#include "engine/zt_engine.h"
#include "platform/main_loop.h"

namespace platform {
class Preferences;
}

// The project file below a resources folder.
inline constexpr char kProjectInResources[] = "/Data/Project.ZTProject";
// The editor's preference listing the recovery files a quit signal wrote, until the next start.
inline constexpr char kKeptWorkKey[] = "Unsaved work kept";

struct EditorServices {
    platform::EditorDisplay& display;
    platform::MainLoop& loop;          // the render timer, and the engine's when a scene runs
    DocumentDialogs& dialogs;
    platform::Preferences& prefs;      // the editor's own ("Game path")
    const EngineClock& engineClock;
    std::string resourcesFolder;       // the game's resources the editor finds by default
    std::string panelFolder;           // where the locate panel starts: the editor's folder
    std::string levelsFolder;          // where level files are saved: the user's "Custom Levels"
    // Whether a quit signal came (quit_signals.h in the program); none: never.
    int (*quitSignal)() = nullptr;
};

class EditorController {
public:
    explicit EditorController(EditorServices services);
    ~EditorController();
    EditorController(const EditorController&) = delete;
    EditorController& operator=(const EditorController&) = delete;

    // Launching and quitting.
    void applicationWillFinishLaunching();
    bool openFile(const std::string& path);   // a level named on the command line or chosen
    // The open panel when none was named (a new level when it is cancelled); the render timer.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool quitRequested() const { return quit_; }
    int exitStatus() const { return exitStatus_; }

    // Commands of the menus and shortcuts, to the key document where they are the document's.
    void perform(EditorCommand command);
    void undo();
    void doMenuItem(DocumentMenu menu, int32_t index = 0);  // Display and Scene menus
    bool newDocument();
    bool openDocument();                        // through the open panel
    bool saveDocument(DocumentWindow& window, bool askForName);
    bool closeDocument(DocumentWindow& window);  // false when the user kept it
    bool quit();                                 // false when the user kept an edited document
    // A quit signal: nobody is there to answer, so each edited document is written to a recovery
    // file, "<name> (unsaved).ZarnokMap" (the name shortened to fit, never over a file that
    // exists), in the first of recoveryFolders() that takes it; standard error names where each
    // went, and the preferences keep the list for the next start. The program then ends, with
    // status 1 when some work could not be kept.
    void quitForSignal();
    // Beside the custom-level folder, then the editor's configuration folder, then a folder of
    // the user's own in the temporary folder.
    std::vector<std::string> recoveryFolders() const;

    // Events and frames.
    void pumpEvents();                           // the display's events, then queued commands
    void handle(const platform::EditorEvent& event);
    void renderActive();                         // the render timer's frame
    // The window's picture drawn again at once (while a dialog is up and the window came into
    // view); nothing for a window that is no document's.
    void redrawWindow(uint32_t windowId);
    double renderInterval() const { return renderInterval_; }
    // No window has a frame to draw: the render timer may wait for the next event.
    bool resting() const;
    void makeKey(DocumentWindow& window);        // as when the user brings the window to front
    void bringForward(DocumentWindow& window);   // key, and in front of the others

    // State.
    ZTEngine* getSpriteEngine() const { return SpriteEngine; }
    void setSpriteEngine(ZTEngine* engine) { SpriteEngine = engine; }
    MenuItemState& getUndoMenuItem() { return UndoMenuItem; }
    const std::vector<std::unique_ptr<DocumentWindow>>& documents() const { return documents_; }
    DocumentWindow* currentDocument() const { return key_; }
    // The key document's window, which the dialogs belong to; none without a key document.
    platform::EditorWindow* keyWindow() const { return key_ ? &key_->window() : nullptr; }

private:
    DocumentWindow* openWindow(const std::optional<std::string>& path);
    bool setUpEngine(DocumentWindow& window);
    DocumentWindow* windowWithId(uint32_t id) const;
    void dispose(DocumentWindow& window);
    void terminate(int status);
    void runCommands();
    bool quitAsked() const;  // quitting, a quit waiting in the queue, or a quit signal
    bool signalled() const { return s_.quitSignal && s_.quitSignal() != 0; }
    std::optional<std::string> keepUnsaved(DocumentWindow& window, std::string& why);
    // At launch: the work a quit signal kept last time, told once and offered to open.
    void tellOfKeptWork();

    EditorServices s_;
    platform::TimerId renderTimer_ = 0;
    double renderInterval_ = 1.0 / 60;
    bool openAtLaunch_ = false;
    ZTEngine* SpriteEngine = nullptr;  // the shared engine while the controller holds it
    std::unique_ptr<ZTEngine> engine_; // kept until the program ends
    MenuItemState UndoMenuItem{false, false, "change"};
    std::vector<std::unique_ptr<DocumentWindow>> documents_;
    DocumentWindow* key_ = nullptr;
    std::unique_ptr<IdleView> idleView_;
    bool quit_ = false;
    int exitStatus_ = 0;
};
