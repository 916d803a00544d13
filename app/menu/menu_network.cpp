/*
 * Runs the two-player side of the menus: the lobby's player list and chat, invitations, the match
 * set-up screen, the start of a match and the end of a connection. Packets enter through
 * handlePacket; those that change the scene or start a match mostly raise a flag, which
 * handleSetupAndMatch acts on at a menu tick. One invitation at a time, sent or received, is held
 * in inviteAddress_, and an empty address means none. Sprites whose captions change are kept by
 * reference, because a caption replaces the name they were found by. Session, lobby and game may
 * each be absent, so they are asked for anew at each use.
 */
#include "app/menu/menu_network.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_scene_catalog.h"
#include "app/menu/menu_text_fit.h"
#include "app/menu/overlay_list_swap.h"
#include "app/sound/sound_sink.h"
#include "engine/network_session.h"
#include "engine/text_characters.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "net/network_packet.h"
#include "net/tracker_settings.h"
#include "platform/local_time.h"

namespace {

using namespace menu_scene;

constexpr int32_t kTagNetStatus = 774;
constexpr int32_t kTagRefusal = 775;
constexpr int32_t kTagOtherPlayer = 776;
constexpr int32_t kTagDisconnect = 777;
constexpr int32_t kIdleUnclickableSeconds = 1799;  // idle longer than this: listed, not invitable
constexpr uint32_t kQuickChatMs = 4999;            // chat lines closer than this play a random pen
constexpr uint32_t kHandshakeStepMs = 50;
constexpr int32_t kUnexpectedPacketReason = -8;
constexpr const char* kTwoPlayerLevels[] = {"Wasteland", "Factory", "Volcano", "Ice Caves", "Forest", "Crazy Zone"};

std::string print(const char* pattern, int value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string print(const char* pattern, int a, int b) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Absent and empty texts both give an empty string, so no bare "[]" is shown.
std::string bracketed(const std::optional<std::string>& text) {
    return text && !text->empty() ? "[" + *text + "]" : std::string();
}

// "Ann" with the location "Oslo" gives "Ann [Oslo]"; without a location the name stands alone.
std::string withPlace(const std::string& name, const std::optional<std::string>& location) {
    return location && !location->empty() ? name + " [" + *location + "]" : name;
}

void setText(const ZTEngine::SpriteRef& sprite, const std::string& text) {
    if (sprite) sprite->setName(text);
}

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// A chat line: its sender's label cut where the line's text begins, the text at the page's edge.
// The fonts draw 255 characters at most, so no more are measured.
void setChatLine(ZTEngine& engine, const ZTEngine::SpriteRef& label, const std::string& labelText,
                 const ZTEngine::SpriteRef& field, const std::string& fullText) {
    constexpr double kColumnGap = 8;
    constexpr size_t kDrawnCharacters = 255;
    const std::string text = text_characters::first(fullText, kDrawnCharacters);
    if (label) {
        // A label to the left of its field must end 8 units before the field begins: a field at
        // 200 leaves the label up to 192. Without such a field the label may run to the page's
        // edge.
        const double right = field && field->getPositionX() > label->getPositionX()
                                 ? field->getPositionX() - kColumnGap
                                 : menu_text::pageRight(engine, *label);
        menu_text::fitCaption(*label, "", labelText, "", right);
    }
    if (field) menu_text::fitCaption(*field, "", text, "", menu_text::pageRight(engine, *field));
}

}  // namespace

MenuNetwork::MenuNetwork(MenuDelegate& menu) : menu_(menu) { NetAddr_Clear(&inviteAddress_); }

MenuNetwork::~MenuNetwork() = default;

// ---- Objects around -------------------------------------------------------------------------

MenuAppServices* MenuNetwork::app() const { return menu_.getAppServices(); }
MenuGameServices* MenuNetwork::game() const { return menu_.getGameServices(); }

NetworkSession* MenuNetwork::session() const {
    MenuAppServices* a = app();
    return a ? a->getNetworkSession() : nullptr;
}

// A lobby is handed out only while there is a session too, so code holding a lobby here need not
// fear that the session is absent.
NetworkLobby* MenuNetwork::lobby() const {
    MenuAppServices* a = app();
    return a && a->getNetworkSession() ? a->getNetworkLobby() : nullptr;
}

bool MenuNetwork::gameRunning() const {
    MenuGameServices* g = game();
    return g && g->isGameRunning();
}

void MenuNetwork::playSound(const std::string& name) const {
    if (MenuAppServices* a = app())
        if (SoundSink* s = a->getSoundSystem()) s->playSound(name);
}

// Without a session, or when the packet could not be built, nothing is sent and the caller is not
// told.
void MenuNetwork::send(const std::optional<NetworkPacket>& packet) {
    NetworkSession* s = session();
    if (s && packet && packet->getRawPacket()) s->send(*packet->getRawPacket(), true);
}

void MenuNetwork::sendUserEvent(int32_t kind) {
    MenuAppServices* a = app();
    if (!a) return;
    send(NetworkPacket::initUserEventWithKind(kind, std::string(), a->getNetworkTimestamp()));
}

// The list swap lasts just for the lookup and ends on return; the sprite pointer is used after
// that.
ZTEngineSprite* MenuNetwork::tagged(int32_t tag) const {
    OverlayListSwap swap(menu_.getEngine(), game(), gameRunning());
    return menu_.getEngine().getSpriteWithExtra2(tag);
}

ZTEngineSprite* MenuNetwork::named(const std::string& name) const {
    OverlayListSwap swap(menu_.getEngine(), game(), gameRunning());
    return menu_.getEngine().getSpriteWithName(name);
}

// The invitation dialogs count as lobby screens, so the list and the chat behind them keep
// updating while one is open.
bool MenuNetwork::onLobbyScreen() const {
    const std::string& m = menu_.getCurrentMenu();
    return m == kLobbyList || m == kLobbyChat || m == "KVRInviting" || m == "KVRInvited" || m == "KVRRefused";
}

void MenuNetwork::renderIfInactive() {
    MenuAppServices* a = app();
    if (a && !a->getActiveFlag()) {
        menu_.render();
        menu_.render();
    }
}

// A player looking at another program sees the window ask for attention.
void MenuNetwork::requestAttention() {
    MenuAppServices* a = app();
    if (!a || a->getActiveFlag()) return;
    menu_.render();
    menu_.render();
    // An answer of 0 leaves the earlier id in place, so handleCancel can still withdraw the
    // request made before.
    if (const int32_t id = a->requestUserAttention()) currentUserAttentionRequest_ = id;
}

// The host is player 1 and the joining side player 2, so each side's opponent is the other number.
// Without a session this gives player 1's name.
std::optional<std::string> MenuNetwork::opponentName() const {
    NetworkSession* s = session();
    return s && s->isHosting() ? p2Name_ : p1Name_;
}

bool MenuNetwork::isInvitationPending() const { return !NetAddr_IsEmpty(&inviteAddress_); }

void MenuNetwork::clearInvitation() { NetAddr_Clear(&inviteAddress_); }

// The match is exact, including case and blanks. readMatch relies on it before a name sent by the
// peer is used.
bool MenuNetwork::isTwoPlayerLevel(const std::string& name) {
    return std::any_of(std::begin(kTwoPlayerLevels), std::end(kTwoPlayerLevels),
                       [&](const char* level) { return name == level; });
}

// ---- Scene set-up ---------------------------------------------------------------------------

void MenuNetwork::forgetLobbySprites() {
    lobbyPlayers_.fill(nullptr);
    lobbyChatLabels_.fill(nullptr);
    lobbyChatFields_.fill(nullptr);
}

void MenuNetwork::resetReadyStates() { playerIsReady_ = peerIsReady_ = false; }

void MenuNetwork::setUpNetworkLobby() {
    // Made once and kept for the run: the main loop that fires it ends before the menus go.
    if (!resultsTimer_)
        if (MenuAppServices* a = app()) resultsTimer_ = a->addRepeatingTimer(30.0, [this] { handleResults(); });
    // The flags go back to false before the reset below, because its handleMessage reads
    // trackerDown_ and a leftover match flag would start a match at the next tick.
    trackerDown_ = joiningPlayer_ = invitingPlayer_ = false;
    handleSetupGame_ = handleMatchGame_ = handleStartGame_ = false;
    resetNetworkLobby();
}

// Finds the scene's rows and chat lines by name, blanks them and fills them from the lobby. It
// must run after each load of a lobby scene, since the old references belong to the former one.
void MenuNetwork::resetNetworkLobby() {
    ZTEngine& engine = menu_.getEngine();
    forgetLobbySprites();
    // The clamp keeps the number of rows within the array of references, whatever the menu claims
    // to fit.
    const int32_t rows = std::clamp(menu_.getMaxFitLobbyPlayers(), 0, kMaxLobbyRows);
    for (int32_t i = 0; i < rows; ++i) {
        if (ZTEngineSprite* row = engine.getSpriteWithName(print("Player%d", i + 1))) {
            row->setName("");
            // Blanking has just removed the name the row was found by, so this reference is the
            // way back to it.
            lobbyPlayers_[static_cast<size_t>(i)] = row->shared_from_this();
        }
    }
    for (int32_t i = 0; i < kLobbyChatLines; ++i) {
        if (ZTEngineSprite* label = engine.getSpriteWithName(print("Name%d", i + 1))) {
            label->setName("");
            lobbyChatLabels_[static_cast<size_t>(i)] = label->shared_from_this();
        }
        if (ZTEngineSprite* text = engine.getSpriteWithName(print("Text%d", i + 1))) {
            text->setName("");
            lobbyChatFields_[static_cast<size_t>(i)] = text->shared_from_this();
        }
    }
    if (ZTEngineSprite* input = engine.getSpriteWithName("InputArea")) menu_.setInputField(input, 605);
    handleResults();
    handleMessage();
}

// Swaps between the long player list (14 rows) and the expanded chat (6 rows) by loading the other
// scene in place. The chosen layout is stored in the menu first.
void MenuNetwork::switchLobbyLayout(bool expanded) {
    ZTEngine& engine = menu_.getEngine();
    menu_.setNetLobbyChatExpanded(expanded);
    playSound("Click");
    menu_.clearMouseOverSprite();
    engine.setOffsetX(0, 0);
    engine.setLayerDisplayFlag(kAlwaysShownLayer, 1);
    // References and the input field are let go before the lists are killed, so that nothing here
    // points at a sprite of the old scene.
    forgetLobbySprites();
    menu_.setInputField(nullptr, 0);
    engine.killSpriteList(engine.getSpriteList());
    engine.killSpriteList(engine.getHiddenSpriteList());
    engine.setCurrentFont(2);
    menu_.loadSceneNamed(expanded ? kLobbyChat : kLobbyList);
    menu_.fixPaperEdges();
    // Has to be set before resetNetworkLobby, which takes its number of rows from it.
    menu_.setMaxFitLobbyPlayers(expanded ? 6 : 14);
    for (const char* scroll : {"ScrollPlayerUp", "ScrollPlayerDown"}) {
        // Both arrows start invisible and not solid; handleResults, called by the reset below,
        // shows them if the players do not fit.
        if (ZTEngineSprite* s = engine.getSpriteWithName(scroll)) {
            s->setColorR(0, 0, 0, 0);
            s->setSolidState(0);
        }
    }
    resetNetworkLobby();
    // The scene was loaded anew, so its check box has to be set again from the stored choice.
    menu_.setCheckBox("Ignore Invitations", menu_.getIgnoreInvitations());
}

// Looks up the chat lines of the scene now shown and writes the kept conversation into them, so
// the chat carries over from set-up to pause to aftermath.
void MenuNetwork::findPauseChatLines() {
    for (int32_t i = 0; i < kPauseChatLines; ++i) {
        ZTEngineSprite* label = named(print("Name%d", i + 1));
        ZTEngineSprite* text = named(print("Text%d", i + 1));
        pauseChatLabels_[static_cast<size_t>(i)] = label ? label->shared_from_this() : nullptr;
        pauseChatFields_[static_cast<size_t>(i)] = text ? text->shared_from_this() : nullptr;
    }
    showPauseChat();
    if (ZTEngineSprite* input = named("InputArea")) menu_.setInputField(input, 605);
}

void MenuNetwork::showPauseChat() {
    for (size_t i = 0; i < kPauseChatLines; ++i)
        setChatLine(menu_.getEngine(), pauseChatLabels_[i], pauseChatSenders_[i], pauseChatFields_[i], pauseChatStrings_[i]);
}

void MenuNetwork::setUpNetworkSetup() {
    ZTEngine& engine = menu_.getEngine();
    engine.setLayerDisplayFlag(kAlwaysShownLayer, 0);
    // The references outlast the renaming below. The peer's Hello may come before or after this
    // scene: readHello stores the texts and also writes to these sprites if they are set, so
    // either order shows the names.
    const auto ref = [&](const char* name) {
        ZTEngineSprite* s = engine.getSpriteWithName(name);
        return s ? s->shared_from_this() : nullptr;
    };
    p1NameSprite_ = ref("P1Name");
    p1LocationSprite_ = ref("P1Location");
    p2NameSprite_ = ref("P2Name");
    p2LocationSprite_ = ref("P2Location");
    setText(p1NameSprite_, p1Name_.value_or(""));
    setText(p2NameSprite_, p2Name_.value_or(""));
    setText(p1LocationSprite_, bracketed(p1Location_));
    setText(p2LocationSprite_, bracketed(p2Location_));
    findPauseChatLines();
    if (ZTEngineSprite* mode = engine.getSpriteWithExtra2(kTagMatchMode))
        mode->setName(menu_.getMatchCompetitive() ? "Competitive" : "Cooperative");
    if (ZTEngineSprite* minutes = engine.getSpriteWithExtra2(kTagMatchMinutes))
        minutes->setName(print("%d:00", menu_.getMatchMinutes()));
    if (ZTEngineSprite* level = engine.getSpriteWithExtra2(kTagMatchLevel)) level->setName(menu_.getMatchLevel());
}

void MenuNetwork::setUpNetworkPause() {
    findPauseChatLines();
    // A time of 0 makes the next line count as the first for a while, unless the millisecond clock
    // itself is still under five seconds.
    pauseChatTimestamp_ = 0;
    resumeField1_ = resumeField2_ = nullptr;
    if (ZTEngineSprite* first = named("Resume")) {
        resumeField1_ = first->shared_from_this();
        // Two sprites are called "Resume". Renaming the first lets the same lookup find the
        // second, which becomes the button whose caption changes.
        first->setName("ModalBlock");
        if (ZTEngineSprite* second = named("Resume")) resumeField2_ = second->shared_from_this();
    }
    // The name has to be in place before the ready states are reset, because showReadyState picks
    // the sprites to change by the current scene.
    menu_.setCurrentMenuName("KVRPauseMenu");
    setPlayerIsReady(false);
    setPeerIsReady(false);
}

void MenuNetwork::setUpNetworkAftermath() {
    findPauseChatLines();
    pauseChatTimestamp_ = 0;
}

// ---- Ready states ---------------------------------------------------------------------------

// The one ready button of a set-up scene, whichever caption it shows now.
ZTEngineSprite* MenuNetwork::readyButton() const {
    // The caption is the button's name, so the three possible captions are tried in turn. The
    // trailing blanks are part of the names and must match those written by showReadyState.
    ZTEngineSprite* button = named("Play! ");
    if (!button) button = named("Ready! ");
    if (!button) button = named("Cancel! ");
    return button;
}

// The status line and the ready buttons after a change of either side's state: `readyStatus`
// is shown while `ready`, the level's own status otherwise.
void MenuNetwork::showReadyState(bool ready, const char* readyStatus, const char* setupCaption,
                                 const char* pauseCaption) {
    if (ZTEngineSprite* status = tagged(kTagNetStatus)) {
        if (ready) status->setName(readyStatus);
        else menu_.get2PLevelNameNumber(menu_.getMatchLevelNumber());
    }
    const std::string& scene = menu_.getCurrentMenu();
    if (scene == "KVRNetSetup") {
        if (ZTEngineSprite* button = readyButton()) button->setName(ready ? setupCaption : "Ready! ");
    } else if (scene == "KVRPauseMenu") {
        // The first sprite keeps its blocking name and the second carries the caption. Both
        // references are set by setUpNetworkPause and are null if the scene had no such sprites.
        setText(resumeField1_, "ModalBlock");
        setText(resumeField2_, ready ? pauseCaption : "Ready  ");
    }
}

// Redraws even when the state is unchanged, which setUpNetworkPause and readSetup use to bring the
// captions back to "not ready".
void MenuNetwork::setPlayerIsReady(bool ready) {
    playerIsReady_ = ready;
    showReadyState(ready, "Waiting for the other player to click Ready", "Cancel! ", "Cancel  ");
}

void MenuNetwork::setPeerIsReady(bool ready) {
    // Repeated packets with the same state leave the captions alone, so they do not overwrite what
    // the player's own state put there. The request for attention is made regardless.
    if (ready != peerIsReady_) {
        peerIsReady_ = ready;
        showReadyState(ready, "The other player is ready, click Play to start", "Play! ", "Resume");
    }
    requestAttention();
}

// Returns false for a locked level: the hit sound plays, the peer hears nothing and the state
// stays as it was.
bool MenuNetwork::sendReady() {
    if (menu_.get2PLevelNameNumber(menu_.getMatchLevelNumber()) == MenuDelegate::kLockedLevel) {
        playSound("Hit");
        return false;
    }
    playSound("Click");
    sendUserEvent(kUserEventReady);
    setPlayerIsReady(true);
    return true;
}

bool MenuNetwork::sendMatch() {
    playSound("Click");
    MenuAppServices* a = app();
    // The low 32 bits of the microsecond clock serve as seed. It is sent with the match, so both
    // sides load with the same one; without app services it is 0.
    const uint32_t seed = a ? static_cast<uint32_t>(a->microseconds()) : 0;
    // The level is settled once and travels by name, and the same text is kept for this side's own
    // load, so both play the same level.
    const std::string level = menu_.get2PLevelNameNumber(menu_.getMatchLevelNumber());
    if (level == MenuDelegate::kLockedLevel) {
        playSound("Hit");
        return false;
    }
    send(NetworkPacket::initMatchWithSeed(seed, menu_.getMatchCompetitive(), menu_.getMatchMinutes(), level));
    // The start itself waits for the next menu tick, when handleSetupAndMatch sees the flag. The
    // fields below must hold exactly what was sent.
    handleMatchGame_ = true;
    matchVsFlag_ = menu_.getMatchCompetitive();
    matchDuration_ = menu_.getMatchMinutes();
    matchLevelName_ = level;
    matchSeed_ = seed;
    return true;
}

// ---- Menu ticks: the set-up screen and the match start --------------------------------------

bool MenuNetwork::handleSetupAndMatch() {
    if (handleSetupGame_) {
        handleSetupGame_ = false;
        menu_.goToMenu("KVRNetSetup");
        return false;
    }
    if (handleMatchGame_) {
        runMatchStart();
        return true;
    }
    return false;
}

// Loads the match, tells the peer and waits for the peer's own Started before play takes over. The
// wait has no time limit; the end of the connection is what breaks it off.
void MenuNetwork::runMatchStart() {
    handleMatchGame_ = false;
    MenuGameServices* g = game();
    MenuAppServices* a = app();
    if (!g || !a) return;
    // Set before the game starts, because from then on the game counts as running and readMatch
    // tells a crossed match from a late one by this flag.
    inHandshake_ = true;
    restartMatch_ = lostInHandshake_ = false;
    g->load2PGameVs(matchVsFlag_, matchDuration_, matchLevelName_, matchSeed_);
    g->startGame();
    sendUserEvent(kUserEventStarted);
    // The peer's Started, or the end of the connection, ends the wait; the receive pass of the
    // session delivers both to this controller, still the current one.
    for (;;) {
        // Session and lobby are fetched at each pass, since handling a packet may have ended them.
        NetworkSession* s = session();
        NetworkLobby* l = lobby();
        if (handleStartGame_ || !s || !l || !s->isConnected()) break;
        a->delayPumpingIdle(kHandshakeStepMs);
        l->recv();
    }
    // Cleared after the wait, not before it: the peer's Started may arrive before this side has
    // begun loading, and clearing it at the top would leave this side waiting for a packet that
    // had already come.
    handleStartGame_ = false;
    inHandshake_ = false;
    if (lostInHandshake_) {
        // The game's disconnect screen is up, with the menus current: play does not start under it.
        lostInHandshake_ = restartMatch_ = false;
        return;
    }
    if (restartMatch_) {
        // Both pressed "Play! " at once: the client plays the host's match.
        restartMatch_ = false;
        // readMatch has put the host's settings and seed into these fields during the wait, so the
        // same call now loads the host's match over the first one.
        g->load2PGameVs(matchVsFlag_, matchDuration_, matchLevelName_, matchSeed_);
        g->startGame();
    }
    a->changeDelegate(2);
}

// ---- Packets --------------------------------------------------------------------------------

PacketBytes MenuNetwork::handlePacket(const PacketBytes& bytes) {
    if (!bytes) return nullptr;
    const auto packet = NetworkPacket::initWithPacket(bytes);
    if (!packet) return nullptr;
    switch (packet->getPacketKind()) {
        case kPacketHello: readHello(*packet); break;
        case kPacketSetup: readSetup(*packet); break;
        case kPacketMatch: readMatch(*packet); break;
        case kPacketUserEvent: readUserEvent(*packet); break;
        case kPacketUpdate:
        case kPacketCreatedSprite:
        case kPacketCreatedResponse:
        case kPacketDestroyedSprite:
        case kPacketDestroyedResponse:
        case kPacketGameEvent: return passToGame(bytes);
        // Statistics go to the game directly, without the synchronized counter that passToGame
        // switches on.
        case kPacketGameStats:
            if (MenuGameServices* g = game())
                g->handleGameStats(packet->getGameStatsScore(), packet->getGameStatsShots(),
                                   packet->getGameStatsHits(), packet->getGameStatsPickups());
            break;
        default: break;
    }
    return nullptr;
}

// Hands the packet to the game with the engine's synchronized counter on, then puts the counter
// back as it was. If it was on already, it is left on.
PacketBytes MenuNetwork::passToGame(const PacketBytes& bytes) {
    MenuGameServices* g = game();
    if (!g) return nullptr;
    ZTEngine& engine = menu_.getEngine();
    const bool wasOn = engine.spriteSynchronizationEnabled();
    if (!wasOn) engine.enableSynchronizedCounter();
    PacketBytes reply = g->handlePacket(bytes);
    if (!wasOn) engine.disableSynchronizedCounter();
    return reply;
}

void MenuNetwork::readHello(const NetworkPacket& packet) {
    // A peer that claims no level (or more than there are) still leaves one to pick.
    menu_.setRemoteMaxLevels(std::clamp(packet.getHelloMaxLevels(), 1, 6));
    const auto name = packet.getHelloName();
    const auto location = packet.getHelloLocation();
    if (NetworkLobby* l = lobby()) {
        // The opponent's name is given to the lobby before it advertises. handleDisconnect takes
        // the name away again.
        l->setOpponentName(name);
        l->advertise();
    }
    NetworkSession* s = session();
    // The host is player 1, so a Hello received by the host describes player 2, and the other way
    // round.
    if (s && s->isHosting()) {
        p2Name_ = name;
        p2Location_ = location;
        setText(p2NameSprite_, name.value_or(""));
        setText(p2LocationSprite_, bracketed(location));
    } else {
        p1Name_ = name;
        p1Location_ = location;
        setText(p1NameSprite_, name.value_or(""));
        setText(p1LocationSprite_, bracketed(location));
    }
}

void MenuNetwork::readSetup(const NetworkPacket& packet) {
    // Settings that arrive on another scene are dropped, since the sprites below belong to the
    // set-up screen.
    if (menu_.getCurrentMenu() != "KVRNetSetup") return;
    ZTEngine& engine = menu_.getEngine();
    playSound("Click");
    // A change of settings withdraws both ready states, so neither side stays ready for a match it
    // has not seen.
    setPlayerIsReady(false);
    setPeerIsReady(false);
    menu_.setMatchLevelNumber(packet.getSetupLevel());
    // The peer's value is held to 1 to 4 minutes: 0 becomes 1 and 9 becomes 4.
    menu_.setMatchMinutes(std::clamp(packet.getSetupMinutes(), 1, 4));
    menu_.setMatchCompetitive(packet.getSetupVsFlag());
    if (ZTEngineSprite* mode = engine.getSpriteWithExtra2(kTagMatchMode))
        mode->setName(menu_.getMatchCompetitive() ? "Competitive" : "Cooperative");
    if (ZTEngineSprite* minutes = engine.getSpriteWithExtra2(kTagMatchMinutes))
        minutes->setName(print("%d:00", menu_.getMatchMinutes()));
    if (ZTEngineSprite* level = engine.getSpriteWithExtra2(kTagMatchLevel)) {
        // Number 0 stands for a random level, which has no status of its own, so a general line is
        // written in its place.
        if (menu_.getMatchLevelNumber() == 0) {
            menu_.setMatchLevel("Random");
            if (ZTEngineSprite* status = engine.getSpriteWithExtra2(kTagNetStatus))
                status->setName("Waiting for both players to click Ready");
        } else {
            menu_.setMatchLevel(menu_.get2PLevelNameNumber(menu_.getMatchLevelNumber()));
        }
        level->setName(menu_.getMatchLevel());
    }
}

// Takes over the match the peer has started. The settings are stored here and used later by
// runMatchStart.
void MenuNetwork::readMatch(const NetworkPacket& packet) {
    NetworkSession* s = session();
    const std::string level = packet.getMatchLevel().value_or("");
    if (!isTwoPlayerLevel(level)) {
        // The level name becomes a scene path: anything but a two-player level is refused.
        if (s) {
            // The reason is set before the disconnect is triggered, so that it is already there
            // when the end of the connection is handled.
            s->setDisconnectReason(kUnexpectedPacketReason);
            s->onDisconnect(std::nullopt);
        }
        return;
    }
    // During the handshake the game is already running, so the second test is needed to let a
    // crossed match through.
    if (gameRunning() && !inHandshake_) return;  // a match is under way already
    const bool hosting = s && s->isHosting();
    // If both sides pressed at once, the host ignores the client's match while the client goes on
    // and adopts the host's. Both end up with the same seed and level.
    if (hosting && (handleMatchGame_ || inHandshake_)) return;  // crossed: the host's own match wins
    matchVsFlag_ = packet.getMatchVsFlag();
    matchDuration_ = std::clamp(packet.getMatchMinutes(), 1, 4);
    matchLevelName_ = level;
    matchSeed_ = packet.getMatchSeed();
    // In the middle of a start the wait loop is told to load again; otherwise the next menu tick
    // begins the start.
    if (inHandshake_) restartMatch_ = true;
    else handleMatchGame_ = true;
}

void MenuNetwork::readUserEvent(const NetworkPacket& packet) {
    MenuGameServices* g = game();
    NetworkSession* s = session();
    switch (packet.getUserEventKind()) {
        // May be raised before this side's own wait has begun; runMatchStart then passes its wait
        // at once.
        case kUserEventStarted: handleStartGame_ = true; break;
        case kUserEventReady:
            setPeerIsReady(true);
            playSound("Click");
            break;
        case kUserEventNotReady:
            setPeerIsReady(false);
            playSound("Click");
            break;
        case kUserEventPause:
            if (g && g->isGameRunning()) g->pause();
            break;
        case kUserEventResume:
            if (g && g->isGameRunning()) g->resume();
            break;
        case kUserEventChat:
            // The sender shown is the opponent's name from the Hello, so the packet needs to carry
            // only the line itself.
            showChatMessage(packet.getUserEventName().value_or(""), opponentName().value_or(""));
            break;
        case kUserEventExitToSetup:
            if (g && g->isGameRunning()) g->exitGameTo("KVRNetSetup");
            break;
        // The farewell events just record why the connection is about to end. The disconnect
        // itself arrives separately and finds the reason waiting.
        case kUserEventLeaving:
            if (s) s->setDisconnectReason(-2);
            break;
        case kUserEventQuitting:
            if (s) s->setDisconnectReason(-3);
            break;
        case kUserEventLowBandwidth:
            if (s) s->setDisconnectReason(-7);
            break;
        default: break;
    }
}

// ---- Connection -----------------------------------------------------------------------------

void MenuNetwork::handleConnect(bool hosting) {
    clearInvitation();
    // Must come before the Hello, which carries getLocalMaxLevels.
    menu_.get2PLevelNameNumber(0);  // recomputes the levels this side can play
    const std::optional<std::string> ownName = menu_.getNetworkName();
    send(NetworkPacket::initHelloWithName(ownName, myLocation_, menu_.getLocalMaxLevels()));

    pauseChatSenders_.fill("");
    pauseChatStrings_.fill("");
    // All four texts are cleared first, so nothing of an earlier opponent remains; then this
    // side's own go in as player 1 when hosting, else as player 2.
    p1Name_ = p1Location_ = p2Name_ = p2Location_ = std::nullopt;
    (hosting ? p1Name_ : p2Name_) = ownName;
    (hosting ? p1Location_ : p2Location_) = myLocation_;

    menu_.setMatchMinutes(4);
    menu_.setMatchLevel("Random");
    menu_.setMatchLevelNumber(0);
    menu_.setMatchCompetitive(false);
    playerIsReady_ = peerIsReady_ = false;
    menu_.setPlayer1Wins(0);
    menu_.setPlayer2Wins(0);
    // The flag is raised before the menu is run, so that handleSetupAndMatch can open the set-up
    // screen.
    handleSetupGame_ = true;
    menu_.handle();
}

// Ends a connection in one of two ways. During play the game shows the loss; in the menus the
// lobby comes back with a dialog over it, worded as a failed join if one was under way.
bool MenuNetwork::handleDisconnect(const OptionalText& reason, bool flag) {
    if (gameRunning()) {
        MenuGameServices* g = game();
        // Tells runMatchStart that the game has put up its disconnect screen, so it must not hand
        // over to play.
        if (inHandshake_) lostInHandshake_ = true;
        // The game is resumed before it handles the loss, so a match paused by the peer does not
        // stay paused.
        g->resume();
        g->handleDisconnect(reason, flag);
        return true;
    }
    if (NetworkLobby* l = lobby()) l->setOpponentName(std::nullopt);
    if (NetworkSession* s = session()) s->lock();
    menu_.getEngine().disableSynchronizedCounter();

    // Remembered now, because setting the lobby up again resets both flags.
    const bool failedJoin = joiningPlayer_ || invitingPlayer_;
    if (joiningPlayer_) {
        if (NetworkLobby* l = lobby()) {
            // The host we failed to join is told why. A reason "timeout" is sent as "Join failed
            // (timeout)"; if the tracker already expected failure the reason goes as it is, and
            // without one the bare sentence is sent.
            std::string why = "Join failed.";
            if (nonEmpty(reason))
                why = l->DoesVeskerThinkJoiningThisAddressWillFail(inviteAddress_) ? *reason
                                                                                   : "Join failed (" + *reason + ")";
            const NetworkAddress to = inviteAddress_;
            l->refuse(to, why);
        }
    }

    menu_.goToMenu(kLobbyList);
    if (NetworkSession* s = session()) s->lock();
    // The dialog goes up after the lobby scene is loaded, since it is laid over that scene.
    menu_.showSceneOver(failedJoin ? "KVRJoinFailed" : "KVRDisconnect");
    ZTEngine& engine = menu_.getEngine();
    if (ZTEngineSprite* text = engine.getSpriteWithExtra2(kTagDisconnect)) text->setName(reason.value_or(""));
    if (ZTEngineSprite* button = readyButton()) button->setName(" ");
    renderIfInactive();
    return true;
}

// ---- Tracker state --------------------------------------------------------------------------

void MenuNetwork::handleOnline() {
    // The newest message is taken as already seen, so old chat does not play the sound of a new
    // line when the tracker comes back.
    if (NetworkLobby* l = lobby()) lastMessage_ = l->getMessageByIndex(0);
    // Starting from 0 makes the next list with a player in it sound like an arrival.
    lastPlayerCount_ = 0;
    trackerDown_ = false;
    handleMessage();
}

void MenuNetwork::handleOffline() {
    // Set first, because handleMessage picks its status line by it.
    trackerDown_ = true;
    if (!isInvitationPending()) {
        playSound("Pen1");
        handleMessage();
    } else {
        // An open invitation cannot go on without the tracker and ends as if refused. The address
        // is copied because handleRefuse clears inviteAddress_ while still holding its parameter.
        const NetworkAddress to = inviteAddress_;
        handleRefuse(to, std::string("Tracker has gone offline."));
    }
}

void MenuNetwork::handleProbe(uint32_t) {
    if (NetworkLobby* l = lobby(); l && l->CouldMyNATCauseMyServerToBeLonely()) playSound("Pen1");
    handleMessage();
}

// The new ping is not used directly; the whole list is redrawn and asks the lobby for each row's
// ping.
void MenuNetwork::handlePing(uint32_t, const std::string&, const NetworkAddress&) { handleResults(); }

// ---- The lobby list -------------------------------------------------------------------------

std::string MenuNetwork::pingIndicator(int32_t pingMs, bool inGame) {
    int lit = 0;
    if (!inGame && pingMs > 0) {
        if (pingMs <= 50) lit = 5;
        else if (pingMs <= 100) lit = 4;
        else if (pingMs <= 150) lit = 3;
        else if (pingMs <= 300) lit = 2;
        else lit = 1;
    }
    std::string text = " ";
    for (int i = 0; i < 5; ++i) text += i < 5 - lit ? kBlankBar : kLitBar;
    return text + " ";
}

// Shows the two largest units: 93784 seconds give "Idle 1d 2h", and 3900 give "Idle 1h 05m". Below
// an hour there are just minutes, so 59 seconds read "Idle 0m".
std::string MenuNetwork::idleText(uint32_t idleSeconds) {
    const uint32_t minutes = idleSeconds / 60;
    const int minutePart = static_cast<int>(minutes % 60);
    const uint32_t hours = minutes / 60;
    const int hourPart = static_cast<int>(hours % 24);
    const int days = static_cast<int>(hours / 24);
    if (days > 0) return print("Idle %id %ih", days, hourPart);
    if (hourPart > 0) return print(minutePart <= 9 ? "Idle %ih 0%im" : "Idle %ih %im", hourPart, minutePart);
    return print("Idle %im", minutePart);
}

// Redraws the player list from the lobby's results, decides which rows can be invited and plays a
// sound for what changed. The timer, pings, scrolling and scene set-up all come here, so it must
// work at any moment and does nothing off the lobby screens.
void MenuNetwork::handleResults() {
    NetworkLobby* l = lobby();
    MenuAppServices* a = app();
    if (!onLobbyScreen() || !l || !a) return;
    const int32_t rows = std::clamp(menu_.getMaxFitLobbyPlayers(), 0, kMaxLobbyRows);
    // A negative count is taken as 0. The loop after it pulls the offset back when the list has
    // shrunk: with 14 rows and 16 players left, an offset of 5 drops to 2.
    lobbyPlayerCount_ = std::max(l->countResults(), 0);
    while (lobbyPlayerOffset_ > 0 && lobbyPlayerCount_ < lobbyPlayerOffset_ + rows) --lobbyPlayerOffset_;

    int32_t players = 0;
    bool changed = false;
    const uint32_t now = a->localSeconds();
    for (int32_t r = 0; r < rows; ++r) {
        const SpriteRef& row = lobbyPlayers_[static_cast<size_t>(r)];
        if (!row) continue;
        // Kept to tell afterwards whether the row's text is different.
        const std::string before = row->getName();
        const std::optional<LobbyRecord> record = l->getResultByIndex(lobbyPlayerOffset_ + r);
        if (!record || record->empty()) {
            row->setName("");
            row->setColorR(0, 0, 0, 1);
            row->setExtra2(0);  // nothing to invite
            continue;
        }
        const std::string name = l->getNameFromResult(*record).value_or("");
        const std::string address = l->getAddressFromResult(*record);
        const std::optional<std::string> version = l->getVersionFromResult(*record);
        const std::string location = l->getLocationFromResult(*record);
        const std::optional<std::string> opponent = l->getOpponentFromResult(*record);
        const bool ignoring = l->getIgnoreFlagFromResult(*record);
        const bool mine = l->isMyResult(*record);
        const bool restrictive =
            mine ? l->CouldMyNATCauseMyServerToBeLonely() : l->DoesVeskerThinkJoiningThisHostWillFail(address);
        const uint32_t ping = l->getPingForHost(address);
        const uint32_t idleSince = l->getIdleSinceFromResult(*record);
        // A clock behind the tracker's reads as just gone idle.
        const uint32_t idleSeconds = idleSince != 0 && now > idleSince ? now - idleSince : 0;
        const bool idle = idleSince != 0;
        const bool inGame = nonEmpty(opponent);

        // The ping is unsigned and the indicator takes a signed number, so huge values are capped
        // instead of turning negative and reading as no ping.
        const std::string lead = pingIndicator(static_cast<int32_t>(std::min<uint32_t>(ping, INT32_MAX)), inGame) + " ";
        std::string text;  // what follows the name
        if (inGame) {
            text += " vs " + *opponent;
            row->setColorR(0, 0, 0, 0.5);
            row->setExtra2(0);
            // A listed game stands for two players, while our own listing counts as one. Just the
            // rows on show are counted, so the total is for choosing the sound and not the size of
            // the lobby.
            players += mine ? 1 : 2;
        } else {
            const bool sameVersion = version && *version == kOwnVersion;
            if (!location.empty()) text += " [" + location + "]";
            if (restrictive) text += " [Restrictive NAT]";
            if (!sameVersion) text += " [" + version.value_or("?") + "]";
            if (idle) text += " [" + idleText(idleSeconds) + "]";
            // Our own row, players who ignore invitations, other versions and those idle for half
            // an hour cannot be invited: 1799 seconds still can, 1800 cannot. Such a row is
            // dimmed.
            const bool clickable = !mine && !ignoring && sameVersion && idleSeconds <= kIdleUnclickableSeconds;
            row->setColorR(0, 0, 0, clickable ? 1 : 0.5);
            // This tag is what clickLobbyRow tests, so colour and tag have to change together.
            row->setExtra2(clickable ? kTagButton : 0);
            players += 1;
        }
        // This side learns its location from its own listing. handleConnect later sends it in the
        // Hello.
        if (mine && !location.empty()) myLocation_ = location;
        // A long name is cut so the row stays on its page and its tags still show.
        menu_text::fitCaption(*row, lead, name, text, menu_text::pageRight(menu_.getEngine(), *row));
        // Rows of idle players are left out, since their idle time alters the text as minutes pass
        // and would sound each time.
        if (!idle && row->getName() != before) changed = true;
    }

    // More players play one sound; fewer, or the same number with a changed row, play another.
    if (players > lastPlayerCount_) playSound("Pen2");
    else if (players < lastPlayerCount_ || changed) playSound("Pen3");
    lastPlayerCount_ = players;

    ZTEngine& engine = menu_.getEngine();
    ZTEngineSprite* up = engine.getSpriteWithName("ScrollPlayerUp");
    ZTEngineSprite* down = engine.getSpriteWithName("ScrollPlayerDown");
    const auto show = [](ZTEngineSprite* s, bool live) {
        if (!s) return;
        s->setColorR(0, 0, 0, live ? 1 : 0.5);
        s->setSolidState(live ? 1 : 0);
    };
    // When the whole list fits, both arrows vanish. Otherwise the one that can go no further is
    // dimmed and not solid: with 20 players and 14 rows, offset 6 ends the way down (20 > 20
    // fails).
    if (lobbyPlayerCount_ <= rows) {
        for (ZTEngineSprite* s : {up, down}) {
            if (!s) continue;
            s->setColorR(0, 0, 0, 0);
            s->setSolidState(0);
        }
    } else {
        show(up, lobbyPlayerOffset_ > 0);
        show(down, lobbyPlayerCount_ > rows + lobbyPlayerOffset_);
    }
    renderIfInactive();
}

// Only the sign of the step matters; the list moves one row at a time and stops at either end,
// though the click sounds and the list is redrawn even there.
void MenuNetwork::scrollPlayers(int32_t step) {
    playSound("Click");
    if (step > 0 && lobbyPlayerOffset_ + menu_.getMaxFitLobbyPlayers() < lobbyPlayerCount_) ++lobbyPlayerOffset_;
    if (step < 0 && lobbyPlayerOffset_ > 0) --lobbyPlayerOffset_;
    handleResults();
}

// ---- The lobby chat -------------------------------------------------------------------------

std::optional<std::string> MenuNetwork::networkUnavailable() const {
    // The default names no tracker anyone runs: its lookup is refused at once.
    if (const std::string server = TrackerSettings_Get().server; server == kTrackerDefaultServer)
        return "The tracker " + server + " cannot be reached";
    if (!lobby()) return std::string("Networking is unavailable: it could not be started");
    return std::nullopt;
}

void MenuNetwork::handleMessage() {
    if (!onLobbyScreen()) return;
    NetworkLobby* l = lobby();
    const std::optional<std::string> unavailable = networkUnavailable();
    if (!l) {
        // No session to ask: only the status line, saying why.
        for (int32_t i = 0; i < kLobbyChatLines; ++i) {
            setText(lobbyChatLabels_[static_cast<size_t>(i)], "");
            if (const SpriteRef& field = lobbyChatFields_[static_cast<size_t>(i)]) {
                field->setExtra1(i == 1 ? kHighlightedFont : kNormalFont);
                setChatLine(menu_.getEngine(), nullptr, "", field, i == 1 ? unavailable.value_or("") : std::string());
            }
        }
        renderIfInactive();
        return;
    }
    const int32_t n = std::clamp(l->countMessages(), 0, kLobbyChatLines);
    for (int32_t i = 0; i < kLobbyChatLines; ++i) {
        const std::optional<LobbyRecord> message = i < n ? l->getMessageByIndex(i) : std::nullopt;
        std::string labelText;
        if (message && !trackerDown_) {
            if (const auto label = l->getLabelFromMessage(*message)) {
                labelText = *label;
                if (const auto time = l->getTimeFromResult(*message)) labelText += " @ " + *time;
            }
        }
        // Only the newest message is compared with the last one seen. Our own lines, labelled
        // "me", are noted without a sound.
        if (i == 0 && message && message != lastMessage_) {
            if (labelText != "me") playSound("Pen1");
            lastMessage_ = message;
        }
        const SpriteRef& label = lobbyChatLabels_[static_cast<size_t>(i)];
        const SpriteRef& field = lobbyChatFields_[static_cast<size_t>(i)];
        if (!field) {
            setChatLine(menu_.getEngine(), label, labelText, nullptr, "");
            continue;
        }
        // Reset on each pass, because a line that held the highlighted status may hold a message
        // now.
        field->setExtra1(kNormalFont);
        std::string text;
        if (message && !trackerDown_) text = l->getFieldFromMessage(*message).value_or("");
        if (i == n && l->isProbeComplete() && l->CouldMyNATCauseMyServerToBeLonely())
            text = "Your network setup might not work with restrictive NAT players!";
        if (i == n + 1) {
            field->setExtra1(kHighlightedFont);
            // A reason why networking cannot work outranks a lost tracker, and the tracker's
            // message of the day shows when neither applies.
            text = unavailable ? *unavailable
                   : trackerDown_ ? "Unable to contact tracker"
                                  : l->getVeskerMOTD().value_or("");
        }
        setChatLine(menu_.getEngine(), label, labelText, field, text);
    }
    renderIfInactive();
}

// ---- The chat of the set-up, pause and aftermath screens -----------------------------------

void MenuNetwork::sendChatMessage() {
    ZTEngineSprite* input = menu_.getInputField();
    if (!input || input->getName().empty()) return;
    const std::string line = input->getName() + " ";
    if (MenuAppServices* a = app())
        send(NetworkPacket::initUserEventWithKind(kUserEventChat, line, a->getNetworkTimestamp()));
    showChatMessage(line, menu_.getNetworkName().value_or(""));
    menu_.setInputField(input, 0);
}

void MenuNetwork::showChatMessage(const std::string& text, const std::string& sender) {
    MenuAppServices* a = app();
    const uint32_t now = a ? a->milliseconds() : 0;
    // The unsigned difference stays right when the millisecond counter wraps round: from
    // 4294967290 to 10 it is 16. A line within 4999 ms of the last one plays one of Pen1 to Pen5
    // at random.
    if (now - pauseChatTimestamp_ <= kQuickChatMs)
        playSound(print("Pen%i", static_cast<int>(menu_.getEngine().getRandSource().rand() % 5 + 1)));
    else
        playSound("Pen2");
    for (size_t i = kPauseChatLines - 1; i > 0; --i) {
        pauseChatSenders_[i] = pauseChatSenders_[i - 1];
        pauseChatStrings_[i] = pauseChatStrings_[i - 1];
    }
    pauseChatSenders_[0] = sender + " @ " + platform::localTimeText("%H:%M");
    pauseChatStrings_[0] = text;
    pauseChatTimestamp_ = now;
    showPauseChat();
}

// ---- Invitations ----------------------------------------------------------------------------

bool MenuNetwork::clickLobbyRow(ZTEngineSprite& clicked) {
    const int32_t rows = std::clamp(menu_.getMaxFitLobbyPlayers(), 0, kMaxLobbyRows);
    for (int32_t i = 0; i < rows; ++i) {
        if (lobbyPlayers_[static_cast<size_t>(i)].get() != &clicked) continue;
        if (clicked.getExtra2() == kTagButton) {
            // Held during the call, so that a disconnect coming out of it is shown by
            // handleDisconnect as a failed join.
            invitingPlayer_ = true;
            clickPlayer(lobbyPlayerOffset_ + i);
            invitingPlayer_ = false;
        }
        return true;
    }
    return false;
}

// Invites the player at this place in the whole result list, not on the screen. Getting the raw
// address also fills inviteAddress_, which marks the invitation as pending.
bool MenuNetwork::clickPlayer(int32_t index) {
    NetworkLobby* l = lobby();
    if (!l) return false;
    const std::optional<LobbyRecord> record = l->getResultByIndex(index);
    if (!record || record->empty()) return false;
    // The address is resolved first, so that no invitation goes out that could not be followed.
    if (l->getRawAddressFromResult(*record, inviteAddress_) && !NetAddr_IsEmpty(&inviteAddress_) &&
        l->inviteHash(*record)) {
        const std::string label = withPlace(l->getNameFromResult(*record).value_or(""), l->getLocationFromResult(*record));
        playSound("Menu");
        menu_.showSceneOver("KVRInviting");
        if (ZTEngineSprite* other = menu_.getEngine().getSpriteWithExtra2(kTagOtherPlayer)) other->setName(label);
    } else {
        playSound("Hit");
        // The address may have been filled in although the invitation itself failed; left there,
        // it would make every later invitation find this player busy.
        clearInvitation();
    }
    return false;
}

void MenuNetwork::joinAddress(const NetworkAddress& address) {
    NetworkLobby* l = lobby();
    if (!l) return;
    const NetworkAddress to = address;  // the join may clear the held address
    // The flag is up during the join itself, so handleDisconnect can tell the other side why it
    // failed.
    joiningPlayer_ = true;
    // A player still on the tracker is joined through the listed record; one who is gone from it
    // is joined by address alone.
    if (const std::optional<LobbyRecord> record = l->isAddressStillListedOnTracker(to)) l->joinHash(*record);
    else l->join(to);
    joiningPlayer_ = false;
}

// Answers an invitation with the first rule that applies: ignoring, in a game, connected already,
// free, invited by the one we invited, or busy with somebody else. Just a free player gets the
// dialog.
void MenuNetwork::handleInvite(const NetworkAddress& from, const OptionalText& name, const OptionalText& location) {
    NetworkLobby* l = lobby();
    if (!l) return;
    if (menu_.getIgnoreInvitations()) {
        l->refuse(from, "Player is refusing invitations.");
    } else if (gameRunning()) {
        l->refuse(from, "Game in progress");
    } else if (NetworkSession* joined = session(); joined && joined->isConnected()) {
        // Set up with a player already (an invitation crossed by the join it brought comes late).
        l->refuse(from, "Player is busy.");
    } else if (!isInvitationPending()) {
        const std::string label = withPlace(name.value_or(""), location);
        playSound("Menu");
        // Holding the address marks this side as busy for others, and later messages are checked
        // against it.
        NetAddr_Copy(&inviteAddress_, &from);
        menu_.showSceneOver("KVRInvited");
        if (ZTEngineSprite* other = menu_.getEngine().getSpriteWithExtra2(kTagOtherPlayer)) other->setName(label);
        requestAttention();
    } else if (NetAddr_Equal(&from, &inviteAddress_)) {
        // Both invited each other. Were both to join, each would find the other's session taken
        // by its own join: the side whose public address reads first joins, and the other waits
        // for that join as for the answer to its invitation.
        NetworkAddress own;
        char ownText[kNetAddressTextSize], fromText[kNetAddressTextSize];
        // The two addresses are compared as text, character by character, so both sides reach
        // opposite answers from the same pair. If the own address is not known, this side joins.
        if (l->getOwnPublicAddress(own) &&
            std::string(NetAddr_ToText(&own, ownText)) > std::string(NetAddr_ToText(&from, fromText)))
            return;
        joinAddress(from);
        clearInvitation();
    } else {
        l->refuse(from, "Player is busy.");
    }
}

void MenuNetwork::handleCancel(const NetworkAddress& from, const OptionalText&, const OptionalText&) {
    // A cancellation from anyone but the player whose invitation is open is ignored.
    if (!isInvitationPending() || !NetAddr_Equal(&from, &inviteAddress_)) return;
    playSound("Menu");
    clearInvitation();
    menu_.goToMenu(kLobbyList);
    // Nothing is left to answer, so the window stops asking for attention.
    if (currentUserAttentionRequest_) {
        if (MenuAppServices* a = app()) a->cancelUserAttentionRequest(currentUserAttentionRequest_);
        currentUserAttentionRequest_ = 0;
    }
}

// Closes the open invitation with a dialog giving the reason. Besides the peer's refusal,
// handleOffline and watchInvitation use it with the held address as sender, which passes the test
// below.
void MenuNetwork::handleRefuse(const NetworkAddress& from, const OptionalText& reason) {
    if (!isInvitationPending() || !NetAddr_Equal(&from, &inviteAddress_)) return;
    playSound("Menu");
    clearInvitation();
    menu_.goToMenu(kLobbyList);
    if (NetworkSession* s = session()) s->lock();
    // The lobby is loaded first and the dialog laid over it, then the reason is written into the
    // dialog's sprite.
    menu_.showSceneOver("KVRRefused");
    if (ZTEngineSprite* why = menu_.getEngine().getSpriteWithExtra2(kTagRefusal)) why->setName(reason.value_or(""));
    renderIfInactive();
}

// Closes an invitation dialog whose other player is no longer listed. An invitation we sent ends
// with a refusal text; one we received simply returns to the lobby.
void MenuNetwork::watchInvitation() {
    if (gameRunning()) return;
    const std::string& scene = menu_.getCurrentMenu();
    if (scene != "KVRInvited" && scene != "KVRInviting") return;
    NetworkLobby* l = lobby();
    const bool gone = !isInvitationPending() || !l || !l->isAddressStillListedOnTracker(inviteAddress_);
    if (!gone) return;
    if (scene == "KVRInviting" && isInvitationPending()) {
        // Copied because handleRefuse clears the held address during the call.
        const NetworkAddress to = inviteAddress_;
        handleRefuse(to, std::string("Player is no longer available."));
        return;
    }
    if (menu_.getCurrentMenu() != "KVRDisconnect") {
        playSound("Menu");
        menu_.goToMenu(kLobbyList);
    }
    clearInvitation();
}

// The other side is told while the address is still held; clearing it comes last. The same order
// holds for refusing.
void MenuNetwork::cancelInvitation() {
    if (NetworkLobby* l = lobby(); l && isInvitationPending()) l->cancel(inviteAddress_);
    clearInvitation();
}

void MenuNetwork::refuseInvitation(const std::string& reason) {
    if (NetworkLobby* l = lobby(); l && isInvitationPending()) l->refuse(inviteAddress_, reason);
    clearInvitation();
}

// The join comes before the clearing because it needs the held address; joinAddress works on its
// own copy.
void MenuNetwork::acceptInvitation() {
    if (isInvitationPending()) joinAddress(inviteAddress_);
    clearInvitation();
}

// The choice is kept in three places that must agree: the menu's setting, read by handleInvite,
// the check box on the screen, and the lobby.
void MenuNetwork::toggleIgnoreInvitations() {
    playSound("Click");
    const bool ignore = !menu_.getIgnoreInvitations();
    menu_.setIgnoreInvitations(ignore);
    menu_.setCheckBox("Ignore Invitations", ignore);
    if (NetworkLobby* l = lobby()) l->setIgnoreInvites(ignore);
}
