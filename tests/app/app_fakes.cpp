/*
 * Fakes for testing GameApplication without a window, sound device or network. Most calls add a
 * line to a Log, so a test can check what the application asked for and in which order. Tests
 * steer the fakes through fields and callbacks, some of which have to be set before the object
 * that reads them is created. Factory methods hand the new object to the caller and keep a plain
 * pointer for the test, good for as long as the owner holds the object.
 */
#include "app_fakes.h"

#include <algorithm>

#include "engine/zt_engine_sprite.h"

namespace app_test {

namespace {

std::string size(double w, double h) {
    return std::to_string(static_cast<int>(w)) + "x" + std::to_string(static_cast<int>(h));
}

// The position appears when both coordinates are set, as in 640x480 at 10,20 'T'; otherwise the
// text is 640x480 'T'.
std::string windowText(const platform::WindowSpec& w) {
    std::string text = size(w.width, w.height);
    if (w.x && w.y) text += " at " + std::to_string(*w.x) + "," + std::to_string(*w.y);
    return text + " '" + w.title + "'";
}

}  // namespace

// ---- Log ----

void Log::add(const std::string& line) {
    // Stored before the callback runs, so onAdd finds the new line in the log.
    lines.push_back(line);
    if (onAdd) onAdd(line);
}

// Keeps the order of the log. A prefix has to match at the start of the line, and an empty prefix
// matches every line.
std::vector<std::string> Log::only(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        for (const std::string& p : prefixes)
            if (l.rfind(p, 0) == 0) {
                out.push_back(l);
                // One match is enough; without this a line that fits two prefixes would appear
                // twice.
                break;
            }
    return out;
}

bool Log::contains(const std::string& line) const { return indexOf(line) != lines.size(); }

// Gives the first exact match, or lines.size() when there is none, so test for that before using
// the result as an index.
size_t Log::indexOf(const std::string& line) const {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// ---- Engine ----

RecordingEngine::RecordingEngine(FakePlatform& platform, EngineHost& host, bool fullscreen, int width, int height)
    : window(!fullscreen), screenWidth(width), screenHeight(height), platform_(platform), core_(*this, &host) {
    core_.setPath("/res/Data/");
}

RecordingEngine::~RecordingEngine() { platform_.log().add("engine.destroyed"); }

uint32_t RecordingEngine::milliseconds() const { return platform_.milliseconds(); }
uint32_t RecordingEngine::systemTicks() const { return platform_.tickCount(); }

// The log shows the width asked for, while screenWidth takes what fullscreenWidthFor returns, if
// it is set. Asked for 1000 with a callback that returns 1024, the log says 1000 and screenWidth
// is 1024.
void RecordingEngine::OGLViewToFullscreen(int width, int height, int rate) {
    platform_.log().add("engine.OGLViewToFullscreen " + size(width, height) + " " + std::to_string(rate));
    window = false;
    screenWidth = fullscreenWidthFor ? fullscreenWidthFor(width) : width;
    screenHeight = height;
}

void RecordingEngine::fullscreenToOGLView(const platform::WindowSpec& w) {
    platform_.log().add("engine.fullscreenToOGLView " + windowText(w));
    window = true;
    screenWidth = w.width;
    screenHeight = w.height;
}

void RecordingEngine::setOGLView(const platform::WindowSpec& w) {
    platform_.log().add("engine.setOGLView " + windowText(w));
    screenWidth = w.width;
    screenHeight = w.height;
}

void RecordingEngine::setSize(double x, double y) {
    platform_.log().add("engine.setSize " + size(x, y));
    core_.setSizeX(x, y);
}

void RecordingEngine::setAutomatedRenderTimer(bool on) {
    platform_.log().add("engine.setAutomatedRenderTimer " + std::to_string(on));
}

void RecordingEngine::setAutomatedHandelingTimer(bool on) {
    platform_.log().add("engine.setAutomatedHandelingTimer " + std::to_string(on));
}

void RecordingEngine::setClearBackgroundFlag(bool on) {
    platform_.log().add("engine.setClearBackgroundFlag " + std::to_string(on));
}

// Every scene is a loading screen here: one text sprite for the messages.
bool RecordingEngine::loadSpriteListFromFile(const std::string& path) {
    // Reads no file and so succeeds for any path. loadTick keeps the tick of the latest load of
    // each path.
    platform_.log().add("engine.load " + path);
    loadTick[path] = platform_.tickCount();
    auto text = std::make_shared<ZTEngineSprite>();
    text->setMasterSprite(core_.getTextMasterSprite());
    text->setExtra2(99);
    core_.setSpriteList(text);
    return true;
}

void RecordingEngine::showStartupMessage(const std::string& text) {
    platform_.log().add("engine.showStartupMessage " + text);
}

// Takes the message from the first sprite's name. With no sprites the line has no brackets; a
// sprite with an empty name gives [].
void RecordingEngine::drawSprites() {
    const ZTEngineSprite* head = core_.getSpriteList().get();
    shownMessage = head ? head->getName() : "";
    platform_.log().add("engine.drawSprites" + (head ? " [" + shownMessage + "]" : std::string()));
}

void RecordingEngine::swap() { platform_.log().add("engine.swap"); }
void RecordingEngine::finish() { platform_.log().add("engine.finish"); }
void RecordingEngine::presentLastFrame() { platform_.log().add("engine.presentLastFrame"); }
void RecordingEngine::resetModelViewMatrix() { platform_.log().add("engine.resetModelViewMatrix"); }
void RecordingEngine::exit() { platform_.log().add("engine.exit"); }
void RecordingEngine::centreWindow() { platform_.log().add("engine.centreWindow"); }
void RecordingEngine::minimizeWindow() { platform_.log().add("engine.minimizeWindow"); }

bool RecordingEngine::requestAttention() {
    platform_.log().add("engine.requestAttention");
    return true;
}

void RecordingEngine::cancelAttention() { platform_.log().add("engine.cancelAttention"); }

void RecordingEngine::closeWindow() {
    platform_.log().add("engine.closeWindow");
    window = false;
}

std::optional<std::pair<int, int>> RecordingEngine::windowPosition() const {
    if (!window) return std::nullopt;
    return position;
}

// ---- Sound, tracker, controllers, network ----

void RecordingSound::handleMusic() {
    // Calls in a row make one line, which keeps the log short. Another line in between lets the
    // next call be logged again.
    if (log_.lines.empty() || log_.lines.back() != "sound.handleMusic") log_.add("sound.handleMusic");
}

uint16_t RecordingSound::getDeviceVolume() {
    log_.add("sound.getDeviceVolume");
    return deviceVolume;
}

void RecordingSound::setDeviceVolume(uint16_t v) {
    log_.add("sound.setDeviceVolume " + std::to_string(v));
    deviceVolume = v;
}

// The product entry comes back on each poll, and the prepared answer joins it from poll number
// answerOnPoll on. With 3, polls 1 and 2 give just the product; with 0 the answer doesn't come at
// all.
TrackerRecord FakeTracker::getVersionResult(const std::string& product) {
    ++polls;
    TrackerRecord r;
    r.entries.emplace_back("$PRODUCT", product);
    if (answerOnPoll != 0 && polls >= answerOnPoll)
        r.entries.insert(r.entries.end(), answer.entries.begin(), answer.entries.end());
    return r;
}

void RecordingMenu::setAppDelegate(GameApplication* a) {
    app = a;
    log_.add("menu.setAppDelegate");
}

void RecordingMenu::handle() {
    log_.add("menu.handle");
    if (onHandle) onHandle();
}

void RecordingMenu::mouseDown(const platform::Event&) {
    log_.add("menu.mouseDown");
    if (onMouseDown) onMouseDown();
}

PacketBytes RecordingMenu::handleUpdate() {
    log_.add("menu.handleUpdate");
    return update;
}

// The width is logged just for a null field, since the conditional covers the whole sum.
void RecordingMenu::setInputField(ZTEngineSprite* f, int32_t w) {
    log_.add(f ? "menu.setInputField" : "menu.setInputField nil " + std::to_string(w));
}

void RecordingGame::setAppDelegate(GameApplication* a) {
    app = a;
    log_.add("game.setAppDelegate");
}

void RecordingGame::handle() {
    log_.add("game.handle");
    if (onHandle) onHandle();
}

std::unique_ptr<AppMenuController> FakeControllers::createMenuController(ZTEngine&) {
    auto m = std::make_unique<RecordingMenu>(log_);
    m->tracker = tracker;
    menu = m.get();
    return m;
}

std::unique_ptr<AppGameController> FakeControllers::createGameController(ZTEngine&) {
    auto g = std::make_unique<RecordingGame>(log_);
    game = g.get();
    return g;
}

// The flag lies outside the session, so a test can still read it once the session is gone.
FakeSession::~FakeSession() {
    log_.add("session.released");
    if (alive) *alive = false;
}

bool FakeSession::send(const std::vector<uint8_t>& packet, bool reliable) {
    log_.add("session.send " + std::to_string(packet.size()) + " bytes reliable=" + std::to_string(reliable));
    return true;
}

void FakeSession::setPlayerName(const std::string& n) {
    name = n;
    log_.add("session.setPlayerName " + n);
}

bool FakeSession::host() {
    log_.add("session.host");
    return hostResult;
}

// recving is true while onRecv runs, so a test can see whether something happens inside the
// receive. The session has to outlive the callback, because the flag is cleared on it afterwards.
void FakeSession::recv() {
    log_.add("session.recv");
    recving = true;
    if (onRecv) onRecv();
    recving = false;
}

bool FakeSession::advertise() {
    log_.add("session.advertise");
    return true;
}

// The settings are copied at creation, so changing them here later doesn't reach a session already
// made. A refused request is still logged and leaves the earlier session pointer as it was.
std::unique_ptr<AppNetworkSession> FakeNetwork::createSession() {
    log_.add("network.createSession");
    if (!sessionsCanBeMade) return nullptr;
    auto s = std::make_unique<FakeSession>(log_);
    s->hostResult = hostResult;
    s->online = online;
    session = s.get();
    return s;
}

// ---- Platform ----

uint32_t FakePlatform::tickCount() { return static_cast<uint32_t>(nowNanos * 60 / 1'000'000'000); }

// Ids count up and aren't reused, so an old id can't hit a newer timer. The interval is logged
// with six decimals: 1/60 gives 0.016667.
AppPlatform::TimerId FakePlatform::addRepeatingTimer(double seconds, std::function<void()> fire) {
    const TimerId id = nextTimer_++;
    timers_[id] = Timer{seconds, std::make_shared<std::function<void()>>(std::move(fire))};
    log_.add("platform.addTimer #" + std::to_string(id) + " " + std::to_string(seconds));
    return id;
}

void FakePlatform::cancelTimer(TimerId id) {
    log_.add("platform.cancelTimer #" + std::to_string(id));
    timers_.erase(id);
}

std::optional<platform::Event> FakePlatform::takeOneEvent() {
    if (events.empty()) return std::nullopt;
    platform::Event e = events.front();
    events.pop_front();
    return e;
}

// Each turn runs the hook, then the queued events, then the timers, each once whatever its
// interval, and then moves the time on. The turn limit ends a run in which nothing asks to quit.
void FakePlatform::runMainLoop(const std::function<void(const platform::Event&)>& handler) {
    log_.add("platform.runMainLoop");
    handler_ = handler;
    for (int turn = 0; turn < mainLoopTurns && !quitRequested; ++turn) {
        if (eachTurn) eachTurn(turn);
        while (!events.empty() && !quitRequested) {
            const platform::Event e = events.front();
            events.pop_front();
            handler_(e);
        }
        // A quit during the hook or the events skips the timers and the time step; a quit from a
        // timer still lets the time move on.
        if (quitRequested) break;
        double step = 1.0 / 60;
        // Goes through a copy of the ids because callbacks may add or cancel timers. Added ones
        // wait for the next turn, and cancelled ones fail the count test.
        for (const TimerId id : timerIds()) {
            if (quitRequested) break;
            if (timers_.count(id)) {
                // Read before firing, as the timer may cancel itself. The shortest interval sets
                // the step: timers of 1/60 and 1/120 give 1/120, and a timer of 1 second leaves it
                // at 1/60.
                step = std::min(step, timers_[id].seconds);
                fireTimer(id);
            }
        }
        advanceSeconds(step);
    }
    handler_ = nullptr;
    log_.add("platform.mainLoopEnded");
}

void FakePlatform::requestQuit() {
    log_.add("platform.requestQuit");
    quitRequested = true;
}

platform::KeyMap FakePlatform::pollKeyMap() {
    log_.add("platform.pollKeyMap");
    return keys;
}

void FakePlatform::setCursorHiddenUntilMouseMoves(bool h) {
    log_.add("platform.cursorHiddenUntilMouseMoves " + std::to_string(h));
}

// Logged before the check, so a failed attempt shows too. On failure the caller gets null and a
// text in error, and the engine pointer keeps its earlier value.
std::unique_ptr<AppEngine> FakePlatform::initFullscreen(int width, int height, int rate, const std::string& project,
                                                        EngineHost& host, std::string& error) {
    log_.add("engine.initFullscreen " + size(width, height) + " " + std::to_string(rate) + " " + project);
    if (!engineCanBeMade) {
        error = "no display";
        return nullptr;
    }
    auto e = std::make_unique<RecordingEngine>(*this, host, true, width, height);
    e->refreshRate = engineRefreshRate;
    e->fullscreenWidthFor = fullscreenWidthFor;
    if (fullscreenWidthFor) e->screenWidth = fullscreenWidthFor(width);
    engine = e.get();
    return e;
}

std::unique_ptr<AppEngine> FakePlatform::initIntoOGLView(const platform::WindowSpec& w, const std::string& project,
                                                         EngineHost& host, std::string& error) {
    log_.add("engine.initIntoOGLView " + windowText(w) + " " + project);
    if (!engineCanBeMade) {
        error = "no display";
        return nullptr;
    }
    auto e = std::make_unique<RecordingEngine>(*this, host, false, w.width, w.height);
    e->refreshRate = engineRefreshRate;
    e->fullscreenWidthFor = fullscreenWidthFor;
    if (w.x && w.y) e->position = {*w.x, *w.y};
    engine = e.get();
    return e;
}

std::unique_ptr<AppSound> FakePlatform::createSoundSystem(const std::string&) {
    auto s = std::make_unique<RecordingSound>(log_);
    sound = s.get();
    return s;
}

// Does nothing for an id that is gone. The copied shared pointer keeps the function alive when it
// erases its own timer while running.
void FakePlatform::fireTimer(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    const auto fire = it->second.fire;  // the timer may cancel itself
    (*fire)();
}

// Fires each timer once without moving the time.
void FakePlatform::fireTimers() {
    for (const TimerId id : timerIds()) fireTimer(id);
}

std::vector<AppPlatform::TimerId> FakePlatform::timerIds() const {
    std::vector<TimerId> ids;
    for (const auto& [id, t] : timers_) ids.push_back(id);
    return ids;
}

double FakePlatform::timerInterval(TimerId id) const {
    const auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.seconds;
}

// ---- Events and the rig ----

platform::Event mouseEvent(platform::EventKind kind, platform::MouseButton button) {
    platform::Event e;
    e.kind = kind;
    e.button = button;
    e.clickCount = 1;
    return e;
}

platform::Event keyEvent(int keyCode, std::string text, uint32_t modifiers) {
    platform::Event e;
    e.kind = platform::EventKind::KeyDown;
    e.keyCode = keyCode;
    e.text = std::move(text);
    e.modifiers = modifiers;
    return e;
}

platform::Event plainEvent(platform::EventKind kind) {
    platform::Event e;
    e.kind = kind;
    return e;
}

AppRig::AppRig() : store(dir.file("preferences.plist")) { controllers.tracker = &tracker; }

// Built at the first call, so tests can set up the fakes before it. The last part reads
// installationFault when it is called, so that field can also be set later, up to that moment.
GameApplication& AppRig::app() {
    if (!application)
        application = std::make_unique<GameApplication>(
            GameApplication::Parts{platform, controllers, network, store, "/res",
                                   [this](const std::string&, const std::function<bool()>&) { return installationFault; }});
    return *application;
}

// Takes the two launch steps in their order without calling run, for tests that go on by hand.
void AppRig::startUp() {
    app().applicationWillFinishLaunching();
    app().applicationDidFinishLaunching();
}

int AppRig::run() { return app().run(); }

}  // namespace app_test
