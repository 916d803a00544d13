#include "editor/editor_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "editor/game_resources.h"
#include "engine/engine_display.h"
#include "platform/preferences.h"

namespace fs = std::filesystem;

EditorController::EditorController(EditorServices services)
    : s_(std::move(services)), idleView_(std::make_unique<IdleView>(s_.display)) {}

EditorController::~EditorController() {
    if (renderTimer_) s_.loop.cancelTimer(renderTimer_);
    renderTimer_ = 0;
    SpriteEngine = nullptr;
    while (!documents_.empty()) dispose(*documents_.back());  // the last one ends the engine
    engine_.reset();
}

// --- Launching and quitting -----------------------------------------------------------------

void EditorController::applicationWillFinishLaunching() { openAtLaunch_ = true; }

bool EditorController::openFile(const std::string& path) {
    openAtLaunch_ = false;
    DocumentWindow* w = openWindow(path);
    if (!w && key_) {
        key_->document.setUndoMenuItem(&UndoMenuItem);
        UndoMenuItem.enabled = false;
        UndoMenuItem.title = "change";
    }
    return w != nullptr;
}

bool EditorController::quitAsked() const {
    return quit_ || s_.display.quitPending() || signalled();
}

void EditorController::applicationDidFinishLaunching() {
    if (!quit_) tellOfKeptWork();
    if (openAtLaunch_ && !quit_) {
        // Without a window there would be nothing to choose a command from: a cancelled panel
        // leaves a new level to edit, unless the panel was left by quitting.
        if (!openDocument() && !quitAsked()) newDocument();
        if (key_) {
            key_->document.setUndoMenuItem(&UndoMenuItem);
            UndoMenuItem.enabled = false;
        }
    }
    if (quit_) return;
    // The display's rate once: unknown or 0 counts as 60.
    const std::optional<int> rate = s_.display.refreshRate();
    const int hz = rate && *rate > 0 ? *rate : 60;
    renderInterval_ = 1.0 / hz;
    s_.display.setSwapInterval(0);
    renderTimer_ = s_.loop.addRepeatingTimer(renderInterval_, [this] { renderActive(); });
}

void EditorController::applicationWillTerminate() {
    if (renderTimer_) s_.loop.cancelTimer(renderTimer_);
    renderTimer_ = 0;
    if (documents_.empty() && SpriteEngine) {
        SpriteEngine->setSpriteList(nullptr);
        SpriteEngine->exit();
    }
    SpriteEngine = nullptr;
}

void EditorController::terminate(int status) {
    exitStatus_ = status;
    quit_ = true;
    s_.loop.requestQuit();
}

bool EditorController::quit() {
    // Each edited document is asked about in turn and closes once answered; Cancel ends the
    // review and keeps the documents not yet closed.
    for (size_t i = 0; i < documents_.size();) {
        DocumentWindow& w = *documents_[i];
        if (!w.document.isDocumentEdited()) {
            ++i;
            continue;
        }
        bringForward(w);  // the question is about this one, over it
        const SaveChoice choice = s_.dialogs.askToSaveChanges(w.displayName());
        if (choice == SaveChoice::Cancel) return false;
        if (choice == SaveChoice::Save && !saveDocument(w, false)) return false;
        dispose(w);
    }
    applicationWillTerminate();
    while (!documents_.empty()) dispose(*documents_.back());
    terminate(exitStatus_);
    return true;
}

namespace {

constexpr int kCascadeStep = 32;  // window points between a new window and the key one

// The longest name a file in `folder` may have.
size_t longestFileName(const fs::path& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : 255;
}

// `text` cut to at most `bytes`, never inside a UTF-8 character.
std::string cutToBytes(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// The user's own folder below the temporary folder, made for the user alone; refused unless it
// is a real folder of theirs that nobody else may write in, since others can make entries in
// the temporary folder itself.
bool makePrivateFolder(const fs::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// A new level's file name: the level's own name made a file name (no folders, no control
// characters, short enough to be written), or "Untitled".
std::string proposedFileName(const std::string& levelName, const fs::path& folder) {
    std::string name;
    for (const char c : levelName)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c == '/' ? '-' : c;
    const size_t first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    const std::string extension = ".ZarnokMap";
    const size_t longest = longestFileName(folder);
    name = cutToBytes(name, longest > extension.size() ? longest - extension.size() : 0);
    if (name.empty() || name == "." || name == ".." || name[0] == '.') name = "Untitled";
    return name + extension;
}

}  // namespace

std::vector<std::string> EditorController::recoveryFolders() const {
    // Beside the custom-level folder first, so that the game does not list half-done levels.
    const fs::path levels(s_.levelsFolder);
    std::error_code ec;
    fs::path temporary = fs::temp_directory_path(ec);
    if (ec || temporary.empty()) temporary = "/tmp";
    return {(levels.has_parent_path() ? levels.parent_path() : levels).string(),
            fs::path(s_.prefs.path()).parent_path().string(),
            (temporary / ("zarnok-editor-" + std::to_string(::geteuid()))).string()};
}

std::optional<std::string> EditorController::keepUnsaved(DocumentWindow& w, std::string& why) {
    const std::string stem = w.path ? fs::path(*w.path).stem().string() : std::string("Untitled");
    const std::vector<std::string> folders = recoveryFolders();
    for (size_t f = 0; f < folders.size(); ++f) {
        const fs::path folder(folders[f]);
        std::error_code ec;
        const bool temporary = f + 1 == folders.size();
        const bool ready = temporary ? makePrivateFolder(folder) : fs::create_directories(folder, ec) || fs::is_directory(folder, ec);
        if (!ready) {
            why = "no folder \"" + folder.string() + "\"";
            continue;
        }
        const size_t longest = longestFileName(folder);
        for (int n = 1; n <= 999; ++n) {
            const std::string suffix = (n == 1 ? " (unsaved)" : " (unsaved " + std::to_string(n) + ")") + std::string(".ZarnokMap");
            if (longest <= suffix.size()) break;
            const fs::path candidate = folder / (cutToBytes(stem, longest - suffix.size()) + suffix);
            // Nothing there, not even a link: a file of an earlier run stays as it is.
            if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found) continue;
            if (w.document.writeToFile(candidate.string(), &why)) return candidate.string();
            break;  // the folder does not take it: the next one
        }
    }
    return std::nullopt;
}

void EditorController::quitForSignal() {
    std::vector<std::string> kept;
    bool lost = false;
    for (const auto& w : documents_) {
        if (!w->document.isDocumentEdited()) continue;
        std::string why;
        if (const std::optional<std::string> where = keepUnsaved(*w, why)) {
            std::fprintf(stderr, "zarnok-editor: the unsaved changes of \"%s\" are kept in \"%s\"\n",
                         w->displayName().c_str(), where->c_str());
            kept.push_back(*where);
        } else {
            std::fprintf(stderr, "zarnok-editor: the unsaved changes of \"%s\" could not be kept (%s)\n",
                         w->displayName().c_str(), why.c_str());
            lost = true;
        }
    }
    if (!kept.empty()) {
        // Told at the next start, with what an earlier signal kept and nobody has seen yet.
        platform::PrefValue::Array list;
        for (const std::string& path : s_.prefs.getStringArray(kKeptWorkKey).value_or(std::vector<std::string>{}))
            list.push_back(platform::PrefValue::string(path));
        for (const std::string& path : kept) list.push_back(platform::PrefValue::string(path));
        s_.prefs.set(kKeptWorkKey, platform::PrefValue::array(std::move(list)));
        if (!s_.prefs.synchronize())
            std::fprintf(stderr, "zarnok-editor: the next start will not know of it: \"%s\" could not be written\n",
                         s_.prefs.path().c_str());
    }
    applicationWillTerminate();
    while (!documents_.empty()) dispose(*documents_.back());
    terminate(lost ? 1 : exitStatus_);
}

void EditorController::tellOfKeptWork() {
    if (!s_.prefs.has(kKeptWorkKey)) return;
    const std::optional<std::vector<std::string>> listed = s_.prefs.getStringArray(kKeptWorkKey);
    // Told once, when answered: a quit signal while the question is up keeps the list, and adds
    // to it what it keeps.
    auto told = [this] {
        s_.prefs.remove(kKeptWorkKey);
        s_.prefs.synchronize();
    };
    std::vector<std::string> files;
    std::error_code ec;
    for (const std::string& path : listed.value_or(std::vector<std::string>{}))
        if (fs::is_regular_file(path, ec)) files.push_back(path);
    if (files.empty()) return told();
    std::string text = "When the editor was last ended by the system, the unsaved changes were kept in:";
    for (const std::string& path : files) text += "\n" + path;
    text += "\nOpen " + std::string(files.size() == 1 ? "it" : "them") + " now?";
    const bool open = s_.dialogs.confirm("Unsaved work was kept", text);
    if (signalled()) return;
    told();
    if (!open) return;
    for (const std::string& path : files) openFile(path);
}

// --- Documents ------------------------------------------------------------------------------

bool EditorController::setUpEngine(DocumentWindow& w) {
    if (SpriteEngine) return true;
    const std::optional<std::string> project =
        findGameProject(s_.prefs, s_.resourcesFolder + kProjectInResources, s_.panelFolder, s_.dialogs);
    if (!project) {
        s_.dialogs.showAlert("Unable to find resources", "Cannot continue without game resources", "OK");
        return false;
    }
    engine_ = std::make_unique<ZTEngine>(s_.engineClock);
    EngineDisplayServices services;
    services.loop = &s_.loop;
    services.resourceFolder = s_.resourcesFolder;
    services.redrawChangedParts = true;
    w.view().bindForDrawing();
    engine_->initIntoOGLView(w.view(), *project, services);
    w.view().unbind();
    prepareEditorEngine(*engine_);
    s_.display.setSwapInterval(0);
    setSpriteEngine(engine_.get());
    return true;
}

DocumentWindow* EditorController::openWindow(const std::optional<std::string>& path) {
    // A file already open comes to the front instead.
    if (path) {
        std::error_code ec;
        for (const auto& w : documents_)
            if (w->path && std::filesystem::equivalent(*w->path, *path, ec)) {
                bringForward(*w);
                return w.get();
            }
        if (!std::filesystem::is_regular_file(*path, ec)) {
            s_.dialogs.showAlert("Cannot open the level", "\"" + *path + "\" is not a level file.", "OK");
            return nullptr;
        }
    }
    // Each new window a little below and right of the key one, so that neither hides the other.
    std::optional<std::pair<int, int>> at;
    if (key_) {
        const auto [x, y] = key_->window().position();
        at = std::pair{x + kCascadeStep, y + kCascadeStep};
    }
    std::string error;
    std::unique_ptr<DocumentWindow> w = DocumentWindow::open(s_.display, s_.dialogs, at, error);
    if (!w) {
        s_.dialogs.showAlert("Cannot open a window", error, "OK");
        return nullptr;
    }
    if (!setUpEngine(*w)) {
        w.reset();
        terminate(1);
        return nullptr;
    }
    w->undoItem = &UndoMenuItem;
    w->document.setUndoMenuItem(&UndoMenuItem);
    std::string readError;
    const bool read = w->document.windowControllerDidLoadNib(SpriteEngine, path, &readError);
    if (read) w->path = path;  // otherwise untitled, so that Save asks for a name instead of writing over the unread file
    DocumentWindow* raw = w.get();
    documents_.push_back(std::move(w));
    bringForward(*raw);
    if (!read)
        s_.dialogs.showAlert("The level could not be read",
                             "\"" + *path + "\" is not a readable level file (" + readError + ").", "OK");
    return raw;
}

bool EditorController::newDocument() { return openWindow(std::nullopt) != nullptr; }

bool EditorController::openDocument() {
    std::error_code ec;
    fs::create_directories(s_.levelsFolder, ec);  // where levels live, shown even before the first
    const std::optional<std::string> chosen = s_.dialogs.runOpenLevelPanel(s_.levelsFolder);
    if (!chosen) return false;
    return openFile(*chosen);
}

bool EditorController::saveDocument(DocumentWindow& w, bool askForName) {
    // A level neither program would open is refused before a name is asked for.
    if (const std::optional<std::string> why = w.document.whyNotSaveable()) {
        s_.dialogs.showAlert("The level was not saved", *why, "OK");
        return false;
    }
    std::optional<std::string> target = askForName ? std::nullopt : w.path;
    if (!target) {
        // The level's own folder, or the custom-level folder for a new level.
        std::error_code ec;
        std::string folder = s_.levelsFolder;
        if (w.path && fs::is_directory(fs::path(*w.path).parent_path(), ec))
            folder = fs::path(*w.path).parent_path().string();
        else
            fs::create_directories(folder, ec);
        const std::string name = w.path ? w.displayName() : proposedFileName(w.document.settings.name, folder);
        target = s_.dialogs.runSavePanel(folder, name);
        if (!target) return false;
        if (fs::path(*target).extension() != ".ZarnokMap") *target += ".ZarnokMap";
        // A file already there is replaced only when the user says so.
        if (fs::exists(*target, ec) && !s_.dialogs.askToReplace(fs::path(*target).filename().string())) return false;
    }
    if (std::string why; !w.document.writeToFile(*target, &why)) {
        s_.dialogs.showAlert("The level was not saved", why + " The level is unchanged on disk.", "OK");
        return false;
    }
    w.path = target;
    return true;
}

void EditorController::dispose(DocumentWindow& w) {
    const bool wasKey = key_ == &w;
    if (wasKey) {
        w.document.windowDidResignKey();
        key_ = nullptr;
    }
    // The engine leaves this view for one that stays.
    if (engine_ && engine_->getDisplay() && engine_->getDisplay()->view == &w.view()) engine_->setOGLView(*idleView_);
    w.document.close(documents_.size() == 1, SpriteEngine != nullptr);
    for (auto it = documents_.begin(); it != documents_.end(); ++it)
        if (it->get() == &w) {
            documents_.erase(it);
            break;
        }
    if (wasKey && !documents_.empty()) makeKey(*documents_.back());
}

bool EditorController::closeDocument(DocumentWindow& w) {
    if (w.document.isDocumentEdited()) {
        bringForward(w);
        const SaveChoice choice = s_.dialogs.askToSaveChanges(w.displayName());
        if (choice == SaveChoice::Cancel) return false;
        if (choice == SaveChoice::Save && !saveDocument(w, false)) return false;
    }
    dispose(w);
    return true;
}

void EditorController::bringForward(DocumentWindow& w) {
    makeKey(w);
    w.window().raise();
}

void EditorController::makeKey(DocumentWindow& w) {
    if (key_ == &w) return;
    if (key_) key_->document.windowDidResignKey();
    key_ = &w;
    w.document.windowDidBecomeKey();
    w.setDirty();
}

// --- Commands ---------------------------------------------------------------------------------

void EditorController::undo() {
    if (key_) key_->document.restoreUndoState();
}

void EditorController::doMenuItem(DocumentMenu menu, int32_t index) {
    if (!key_) return;
    key_->document.doMenuItem(menu, index);
    // Shown at once, without waiting for the timer.
    for (int i = 0; i < 2; ++i) key_->drawFrame();
}

void EditorController::perform(EditorCommand command) {
    switch (command) {
        case EditorCommand::New: newDocument(); break;
        case EditorCommand::Open: openDocument(); break;
        case EditorCommand::Save:
            if (key_) saveDocument(*key_, false);
            break;
        case EditorCommand::SaveAs:
            if (key_) saveDocument(*key_, true);
            break;
        case EditorCommand::Close:
            if (key_ && closeDocument(*key_) && documents_.empty()) quit();
            break;
        case EditorCommand::Quit: quit(); break;
        case EditorCommand::Undo: undo(); break;
    }
    if (key_) key_->setDirty();
}

// --- Events and frames ------------------------------------------------------------------------

DocumentWindow* EditorController::windowWithId(uint32_t id) const {
    for (const auto& w : documents_)
        if (w->window().id() == id) return w.get();
    return nullptr;
}

void EditorController::handle(const platform::EditorEvent& e) {
    using Kind = platform::EditorEvent::Kind;
    if (e.kind == Kind::Quit) {
        quit();
        return;
    }
    DocumentWindow* w = windowWithId(e.windowId);
    if (!w) return;
    w->setDirty();
    switch (e.kind) {
        case Kind::FocusGained: makeKey(*w); break;
        case Kind::FocusLost:
            if (w == key_) {
                w->document.windowDidResignKey();
                key_ = nullptr;
            }
            break;
        case Kind::Resized: break;    // the next frame's layout sizes the view
        case Kind::Input:             // drawn anew, which is all these ask
        case Kind::Exposed: break;
        case Kind::CloseRequested:
            // The program ends with its last window.
            if (closeDocument(*w) && documents_.empty()) quit();
            break;
        case Kind::KeyDown:
            if (w != key_) makeKey(*w);
            if (e.modifiers & (platform::modifier::Control | platform::modifier::Command)) {
                if (const auto command = shortcutCommand(e.keyCode, (e.modifiers & platform::modifier::Shift) != 0))
                    perform(*command);
            } else {
                w->document.keyDown(e.keyCode);
            }
            break;
        case Kind::Quit: break;
    }
}

void EditorController::runCommands() {
    // Commands chosen in the last frames; a command may close windows, so each is taken first.
    for (size_t i = 0; i < documents_.size(); ++i) {
        DocumentWindow* w = documents_[i].get();
        for (const auto& [menu, index] : w->takeMenuItems()) {
            if (w != key_) makeKey(*w);
            doMenuItem(menu, index);
        }
        const std::vector<EditorCommand> commands = w->takeCommands();
        for (EditorCommand c : commands) {
            if (windowWithId(w->window().id()) != w) break;
            if (w != key_) makeKey(*w);
            perform(c);
            if (quit_) return;
        }
    }
}

void EditorController::pumpEvents() {
    if (quit_) return;
    if (signalled()) return quitForSignal();
    for (const platform::EditorEvent& e : s_.display.pumpEvents()) {
        handle(e);
        if (quit_) return;
        if (signalled()) return quitForSignal();  // a dialog that was up has given way
    }
    runCommands();
    if (!quit_ && signalled()) quitForSignal();
}

void EditorController::redrawWindow(uint32_t windowId) {
    if (DocumentWindow* w = windowWithId(windowId)) w->drawFrame();
}

bool EditorController::resting() const {
    for (const auto& w : documents_)
        if (w->wantsFrame()) return false;
    return true;
}

void EditorController::renderActive() {
    if (!SpriteEngine) return;
    // At rest nothing is drawn: only a window whose picture may differ.
    for (const auto& w : documents_)
        if (w->wantsFrame()) w->drawFrame();
    runCommands();
}
