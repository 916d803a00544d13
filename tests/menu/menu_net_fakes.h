/*
 * Drives one or two real menu controllers in a single thread, with the tracker, the connection and
 * the far player all played by test data. The menus read players and chat through the lobby
 * interface, and their requests end up as strings in a log. A reliable send lands in the peer's
 * inbox, and the peer's next receive pass hands it to that side's scene delegate. A receive pass
 * with nothing to read can run the other side once, which lets a menu waiting for an answer get it
 * inside the same call. Delegates and peers are linked in the constructors, before packets flow.
 */
#pragma once
// The network menus over a fake session: a tracker list of players written by the test, the
// lobby chat, invitations and joins logged, and a pair of sessions whose sends arrive in the
// other one's receive pass, so that two menu controllers in one process play a whole set-up.
#include <arpa/inet.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/menu/menu_game_actions.h"
#include "app/menu/menu_network.h"
#include "app/shell/scene_delegate.h"
#include "engine/network_session.h"
#include "menu_fixture.h"
#include "net/tracker_settings.h"
#include "net/net_address.h"
#include "net/network_lobby.h"
#include "net/network_packet.h"

namespace menu_test {

// One player the tracker lists.
struct ListedPlayer {
    // The tests fill this struct by position, as in {"A", 5001, "1.O.1", "", "", false, false, 0,
    // 50}, so a field moved or put in the middle shifts the meaning of those lists; add new ones
    // at the end.
    std::string name;
    uint16_t port = 0;  // its address is 127.0.0.1:port
    // The default is the menus' own version, which makes a plain {"A", 5001} a player who can be
    // invited. An empty optional means a record that names no version.
    std::optional<std::string> version = std::string(MenuNetwork::kOwnVersion);
    std::string location{};
    std::string opponent{};
    bool ignoring = false;
    bool mine = false;
    // In seconds, on the same clock as the fixture's nowSeconds; with 0 the row shows no idle tag.
    uint32_t idleSince = 0;
    // In milliseconds; 0 stands for a ping not answered yet.
    uint32_t ping = 0;
};

// Takes the port in host byte order and swaps both parts to network order, as the address
// functions expect; 0x7F000001 is 127.0.0.1.
inline NetworkAddress loopbackAddress(uint16_t port) {
    NetworkAddress a;
    NetAddr_MakeIP(&a, htons(port), htonl(0x7F000001));
    return a;
}

// Logs what the menus ask of it: "invite:<name>", "cancel:<port>", "refuse:<port>:<reason>",
// "join:<port>", "joinHash:<name>", "lock", "advertise", "opponent:<name>|nil", "ignore:1",
// "message:<text>|<from>", "reason:<code>", "disconnect".
struct FakeLobbySession final : NetworkSession, NetworkLobby {
    std::vector<std::string> log;
    std::vector<ListedPlayer> players;
    std::vector<std::pair<std::string, std::string>> messages;  // label, text; 0 the newest
    std::optional<std::string> motd;
    // Set by the test for a hosting side. A join through connect() puts it back to false, since
    // the side that joins is the guest.
    bool hosting = false;
    bool connected = false;
    bool natLonely = false;
    bool probeComplete = true;
    bool joinSucceeds = true;
    std::string joinFailure = "Connection timed out";
    // The last code given to setDisconnectReason; onDisconnect reads it afterwards, so the code
    // has to be set first.
    int32_t reason = -1;

    // The pair: what this side sends arrives in the peer's inbox.
    FakeLobbySession* peer = nullptr;
    SceneDelegate* delegate = nullptr;  // the current scene delegate of this side
    std::deque<std::vector<uint8_t>> inbox;
    // Reliable packets in sending order, kept even without a peer. Tests clear it before a step to
    // see just what that step sent.
    std::vector<std::vector<uint8_t>> sent;
    std::function<void()> onIdle;  // a receive pass that found nothing: lets the other side run
    // Counts the empty passes over the whole life of the session: a packet that arrives does not
    // start the count again.
    int idlePasses = 0;
    static constexpr int kIdleLimit = 400;  // a peer that never answers: the connection times out

    // Compares whole entries, so "refuse:5001" does not find "refuse:5001:Player refused.".
    bool logged(const std::string& entry) const { return std::find(log.begin(), log.end(), entry) != log.end(); }
    // Reads the kind straight from the fourth byte, without parsing; a packet too short to have
    // one gives -1 and still keeps its place in the list.
    std::vector<int32_t> sentKinds() const {
        std::vector<int32_t> kinds;
        for (const auto& p : sent) kinds.push_back(p.size() >= 4 ? p[3] : -1);
        return kinds;
    }
    // Parses each packet and skips those that do not parse or are not user events, so the result
    // can be shorter than sent and its indices do not match.
    std::vector<int32_t> sentUserEvents() const {
        std::vector<int32_t> kinds;
        for (const auto& p : sent)
            if (auto packet = NetworkPacket::initWithPacket(makePacketBytes(p));
                packet && packet->getPacketKind() == kPacketUserEvent)
                kinds.push_back(packet->getUserEventKind());
        return kinds;
    }

    // The pointer leads into the record and is good only as long as the record is; null means the
    // key is missing.
    static const std::string* field(const LobbyRecord& r, const std::string& key) {
        for (const auto& [k, v] : r.entries)
            if (k == key) return &v;
        return nullptr;
    }
    // A record is tied to its player by port alone, so ports in the list must differ: of two
    // players on one port, the first answers for both. Null means the player has left the list
    // since the record was made.
    const ListedPlayer* player(const LobbyRecord& r) const {
        const std::string* port = field(r, "$PORT");
        if (!port) return nullptr;
        for (const ListedPlayer& p : players)
            if (std::to_string(p.port) == *port) return &p;
        return nullptr;
    }
    // Just the name and port travel in the record. The rest is looked up in players at the time of
    // the question, so a record the menus kept gives current answers, or empty ones once the
    // player is gone.
    static LobbyRecord recordOf(const ListedPlayer& p) { return {{{"$NAME", p.name}, {"$PORT", std::to_string(p.port)}}}; }

    // NetworkSession
    bool isHosting() const override { return hosting; }
    bool isConnected() const override { return connected; }
    bool isRecving() const override { return false; }
    uint32_t getTimestamp() const override { return 0; }
    uint32_t getLinkLatency() const override { return 1; }
    uint32_t getMillsecondsSinceLastRecv() const override { return 0; }
    // An unreliable packet is reported as sent but dropped: it reaches neither the list of sent
    // packets nor the peer.
    bool send(const std::vector<uint8_t>& packet, bool reliable) override {
        if (!reliable) return true;
        sent.push_back(packet);
        if (peer) peer->inbox.push_back(packet);
        return true;
    }
    void setDisconnectReason(int32_t r) override {
        reason = r;
        log.push_back("reason:" + std::to_string(r));
    }
    // The connection is marked closed before the delegate hears of it, so a menu that asks during
    // the call sees it down. A given text wins; without one, reason -8 gets its own wording and
    // other codes pass on no text.
    void onDisconnect(const std::optional<std::string>& text) override {
        log.push_back("disconnect");
        connected = false;
        std::optional<std::string> shown = text;
        if (!shown && reason == -8) shown = "Unexpected network state or packet";
        if (delegate) delegate->handleDisconnect(shown, false);
    }
    std::string getPlayerName() const override { return ""; }
    std::optional<std::string> getOpponentName() const override { return std::nullopt; }
    std::optional<std::string> getOpponentAddress() const override { return std::string("127.0.0.1:5001"); }
    bool lock() override {
        log.push_back("lock");
        return true;
    }

    // NetworkLobby
    int32_t countResults() override { return static_cast<int32_t>(players.size()); }
    std::optional<LobbyRecord> getResultByIndex(int32_t i) override {
        if (i < 0 || i >= countResults()) return std::nullopt;
        return recordOf(players[static_cast<size_t>(i)]);
    }
    bool isMyResult(const LobbyRecord& r) override { return player(r) && player(r)->mine; }
    std::optional<std::string> getNameFromResult(const LobbyRecord& r) override {
        return player(r) ? std::optional(player(r)->name) : std::nullopt;
    }
    std::optional<std::string> getOpponentFromResult(const LobbyRecord& r) override {
        return player(r) && !player(r)->opponent.empty() ? std::optional(player(r)->opponent) : std::nullopt;
    }
    std::optional<std::string> getVersionFromResult(const LobbyRecord& r) override {
        return player(r) ? player(r)->version : std::nullopt;
    }
    std::string getLocationFromResult(const LobbyRecord& r) override { return player(r) ? player(r)->location : ""; }
    std::string getAddressFromResult(const LobbyRecord& r) override {
        return player(r) ? "127.0.0.1:" + std::to_string(player(r)->port) : "";
    }
    // Port 0 is the way to list a player without a usable address: the output is cleared and the
    // call fails.
    bool getRawAddressFromResult(const LobbyRecord& r, NetworkAddress& address) override {
        if (!player(r) || player(r)->port == 0) {
            NetAddr_Clear(&address);
            return false;
        }
        address = loopbackAddress(player(r)->port);
        return true;
    }
    bool getIgnoreFlagFromResult(const LobbyRecord& r) override { return player(r) && player(r)->ignoring; }
    uint32_t getIdleSinceFromResult(const LobbyRecord& r) override { return player(r) ? player(r)->idleSince : 0; }
    std::optional<std::string> getTimeFromResult(const LobbyRecord& r) override {
        if (const std::string* t = field(r, "$TIME")) return *t;
        return std::nullopt;
    }
    // Looks through the present list, so a test takes a player off the tracker by clearing
    // players.
    std::optional<LobbyRecord> isAddressStillListedOnTracker(const NetworkAddress& address) override {
        for (const ListedPlayer& p : players) {
            const NetworkAddress a = loopbackAddress(p.port);
            if (NetAddr_Equal(&a, &address)) return recordOf(p);
        }
        return std::nullopt;
    }
    bool isProbeComplete() override { return probeComplete; }
    bool CouldMyNATCauseMyServerToBeLonely() override { return natLonely; }
    // Port 6666 marks a host that cannot be joined. The text form here and the address form below
    // must name the same port, or the two answers disagree.
    bool DoesVeskerThinkJoiningThisHostWillFail(const std::string& host) override { return host == "127.0.0.1:6666"; }
    bool DoesVeskerThinkJoiningThisAddressWillFail(const NetworkAddress& address) override {
        const NetworkAddress bad = loopbackAddress(6666);
        return NetAddr_Equal(&bad, &address);
    }
    uint32_t getPingForHost(const std::string& host) override {
        for (const ListedPlayer& p : players)
            if (host == "127.0.0.1:" + std::to_string(p.port)) return p.ping;
        return 0;
    }
    int32_t countMessages() override { return static_cast<int32_t>(messages.size()); }
    std::optional<LobbyRecord> getMessageByIndex(int32_t i) override {
        if (i < 0 || i >= countMessages()) return std::nullopt;
        const auto& [label, text] = messages[static_cast<size_t>(i)];
        return LobbyRecord{{{"$LABEL", label}, {"$MESSAGE", text}, {"$TIME", "12:34"}}};
    }
    std::optional<std::string> getLabelFromMessage(const LobbyRecord& m) override {
        if (const std::string* l = field(m, "$LABEL")) return *l;
        return std::nullopt;
    }
    std::optional<std::string> getFieldFromMessage(const LobbyRecord& m) override {
        if (const std::string* t = field(m, "$MESSAGE")) return *t;
        return std::nullopt;
    }
    std::optional<std::string> getVeskerMOTD() override { return motd; }
    bool message(const std::string& text, const std::string& from) override {
        log.push_back("message:" + text + "|" + from);
        return true;
    }
    // The port comes back in network byte order and is swapped, so the log shows 5001 as the tests
    // write it.
    static std::string portOf(const NetworkAddress& a) {
        uint16_t port = 0;
        NetAddr_GetIP(&a, &port, nullptr);
        return std::to_string(ntohs(port));
    }
    bool inviteHash(const LobbyRecord& r) override {
        log.push_back("invite:" + getNameFromResult(r).value_or(""));
        return true;
    }
    bool cancel(const NetworkAddress& a) override {
        log.push_back("cancel:" + portOf(a));
        return true;
    }
    bool refuse(const NetworkAddress& a, const std::string& why) override {
        log.push_back("refuse:" + portOf(a) + ":" + why);
        return true;
    }
    // Logged before the attempt, so a join that fails leaves its entry too.
    bool joinHash(const LobbyRecord& r) override {
        log.push_back("joinHash:" + getNameFromResult(r).value_or(""));
        return connect();
    }
    std::optional<uint16_t> ownPort;  // this side's public address, on loopback; none: not known yet
    bool getOwnPublicAddress(NetworkAddress& a) override {
        if (!ownPort) return false;
        a = loopbackAddress(*ownPort);
        return true;
    }
    bool join(const NetworkAddress& a) override {
        log.push_back("join:" + portOf(a));
        return connect();
    }
    // Answers at once, inside the join call. The flags are set before handleConnect so that the
    // delegate finds a connected guest when it asks; a failure reports joinFailure and leaves the
    // flags alone.
    bool connect() {
        if (!joinSucceeds) {
            if (delegate) delegate->handleDisconnect(joinFailure, false);
            return false;
        }
        connected = true;
        hosting = false;
        if (delegate) delegate->handleConnect(false);
        return true;
    }
    void setOpponentName(const std::optional<std::string>& name) override { log.push_back("opponent:" + name.value_or("nil")); }
    void setIgnoreInvites(bool ignore) override { log.push_back(std::string("ignore:") + (ignore ? "1" : "0")); }
    bool advertise() override {
        log.push_back("advertise");
        return true;
    }
    // The idle callback runs before the queue is read, so a packet the other side sends in answer
    // is handled in this same pass. The 401st empty pass marks the connection closed, which ends a
    // wait for a peer that is silent.
    void recv() override {
        if (inbox.empty()) {
            if (++idlePasses > kIdleLimit) connected = false;
            if (onIdle) onIdle();
        }
        while (!inbox.empty()) {
            const PacketBytes bytes = makePacketBytes(inbox.front());
            // Taken off the queue before the delegate sees it: a receive pass started from inside
            // handlePacket then goes on with the next packet instead of handling this one twice.
            inbox.pop_front();
            if (delegate) delegate->handlePacket(bytes);
        }
    }
};

// An absent packet becomes an empty vector, so callers need no check of their own.
inline std::vector<uint8_t> bytesOf(const std::optional<NetworkPacket>& packet) {
    return packet && packet->getRawPacket() ? *packet->getRawPacket() : std::vector<uint8_t>();
}

// One side: a menu controller with the real network screens and buttons over a fake session.
// A tracker named in the settings for as long as it lives (the lobby says it has none otherwise).
struct NamedTracker {
    // Filled before the constructor body sets the new server, so it holds the earlier settings.
    // Two of these in a row restore correctly because the later one is destroyed first.
    TrackerSettings before = TrackerSettings_Get();
    explicit NamedTracker(const std::string& server = "127.0.0.1:42024") { TrackerSettings_Set({server}); }
    ~NamedTracker() { TrackerSettings_Set(before); }
    NamedTracker(const NamedTracker&) = delete;
    NamedTracker& operator=(const NamedTracker&) = delete;
};

// The order of members matters: the network and the play actions are built from f.menu and so come
// after the fixture. Callbacks keep a pointer to this object, and NamedTracker's deleted copy
// keeps it from being copied or moved away.
struct NetSide {
    NamedTracker tracker;
    MenuFixture f;
    FakeLobbySession session;
    MenuNetwork network{f.menu};
    MenuPlayActions actions{f.menu, &f.screens, nullptr};

    explicit NetSide(const std::string& ownName = "Ann") {
        actions.setNetwork(&network);
        f.menu.setExtensions({&f.screens, &f.screens, &network, &actions});
        f.app.session = &session;
        f.app.lobby = &session;
        session.delegate = &f.menu;
        f.game.syncOn = [this] { return f.engine.spriteSynchronizationEnabled(); };
        f.menu.setNetworkName(ownName);
        writeNetworkScenes();
    }

    // A lobby face: its player rows, chat lines and buttons.
    void writeLobby(const std::string& name, int rows, int lines, const std::string& toggle,
                    const std::vector<SceneSprite>& more = {}) {
        std::vector<SceneSprite> lobby;
        for (int i = 1; i <= rows; ++i) lobby.push_back(label("Player" + std::to_string(i)));
        for (int i = 1; i <= lines; ++i) {
            lobby.push_back(label("Name" + std::to_string(i)));
            lobby.push_back(label("Text" + std::to_string(i)));
        }
        // The box and the button differ by one trailing space: tests click "Ignore Invitations "
        // and read the tick from "Ignore Invitations".
        for (SceneSprite s : {label("InputArea"), image("ScrollPlayerUp"), image("ScrollPlayerDown"),
                              checkBox("Ignore Invitations"), button("Ignore Invitations "), button(toggle)})
            lobby.push_back(s);
        lobby.insert(lobby.end(), more.begin(), more.end());
        f.writeScene(name, lobby);
    }

    void writeNetworkScenes() {
        // The two faces trade player rows for chat lines, 14 and 3 against 6 and 10; the paging
        // tests count on these numbers.
        writeLobby(kLobbyList, 14, 3, "Expand Chat");
        writeLobby(kLobbyChat, 6, 10, "Collapse Chat");
        // The screens loaded over the lobby sit low on the page, clear of its rows.
        const auto over = [](const std::string& caption, double x) {
            SceneSprite s = button(caption);
            // ThePageOverTheLobbyTakesTheClick puts a lobby button at x 100, y 560, right under
            // the ones placed here; change both together.
            s.x = x;
            s.y = 560;
            return s;
        };
        // Tests read these labels by tag: 776 names the other player, 775 gives the reason for a
        // refusal and 777 the reason for a failed or lost connection.
        f.writeScene("KVRInviting", {label("other", 776), over("Cancel ", 100)});
        f.writeScene("KVRInvited", {label("other", 776), over("Accept", 100), over("Refuse", 300)});
        f.writeScene("KVRRefused", {label("why", 775), over("Lobby", 100)});
        f.writeScene("KVRJoinFailed", {label("why", 777), over("Lobby", 100)});
        f.writeScene("KVRDisconnect", {label("why", 777), over("Lobby", 100)});
        // Trailing spaces tell the three pairs of arrows apart: "<  " changes the mode and "<" the
        // level.
        std::vector<SceneSprite> setup = {label("P1Name"), label("P1Location"), label("P2Name"), label("P2Location"),
                                          label("mode", kTagMatchMode), label("minutes", kTagMatchMinutes),
                                          label("level", kTagMatchLevel), label("status", 774),
                                          button("<  "), button(">  "), button("< "), button("> "), button("<"),
                                          button(">"), button("Ready! "), button("Back")};
        for (int i = 1; i <= 4; ++i) {
            setup.push_back(label("Name" + std::to_string(i)));
            setup.push_back(label("Text" + std::to_string(i)));
        }
        setup.push_back(label("InputArea"));
        f.writeScene("KVRNetSetup", setup);
    }

    // The network pause menu over a running game, as the gameplay controller shows it.
    void showPause() {
        std::vector<SceneSprite> pause = {button("Resume"), button("Resume"), button("Exit")};
        for (int i = 1; i <= 4; ++i) {
            pause.push_back(label("Name" + std::to_string(i)));
            pause.push_back(label("Text" + std::to_string(i)));
        }
        pause.push_back(label("InputArea"));
        f.showInGameMenu("KVRPauseMenu", pause);
        // Called once the overlay is up, since it works on the buttons there: both are written as
        // "Resume", and the tests then find "Ready  ".
        network.setUpNetworkPause();
    }

    // A packet from the other side, delivered as the session's receive pass does.
    PacketBytes deliver(const std::optional<NetworkPacket>& packet) {
        // Goes to the menu directly, past the inbox, so no peer is needed and the reply comes back
        // to the test.
        return f.menu.handlePacket(makePacketBytes(bytesOf(packet)));
    }

    std::string caption(const std::string& name) { return f.find(name) ? f.find(name)->getName() : "<none>"; }
    std::string tagText(int32_t tag) { return f.findTag(tag) ? f.findTag(tag)->getName() : "<none>"; }
};

// Two sides whose sessions reach each other; a receive pass that finds nothing lets the other
// side run one receive pass and one menu tick, as the other machine would meanwhile.
struct NetPair {
    NetSide host{"Ann"};
    NetSide guest{"Bob"};
    bool pumping = false;

    NetPair() {
        host.session.peer = &guest.session;
        guest.session.peer = &host.session;
        host.session.onIdle = [this] { pump(guest); };
        guest.session.onIdle = [this] { pump(host); };
    }
    // The flag stops the two idle callbacks from calling each other without end: while the guest
    // is pumped, its own empty pass asks for the host and returns at once. A side that waits while
    // pumped must therefore find its answer already in its inbox or run into the idle limit.
    void pump(NetSide& side) {
        if (pumping) return;
        pumping = true;
        side.session.recv();
        side.f.menu.handle();
        pumping = false;
    }
    // Both are in the lobby; the guest joins the host.
    void connect() {
        host.f.menu.goToMenu(kLobbyList);
        guest.f.menu.goToMenu(kLobbyList);
        // The connection is set up by hand, without a join; both flags are up before either menu
        // is told, so what one sends can be received by the other.
        host.session.connected = guest.session.connected = true;
        host.session.hosting = true;
        host.f.menu.handleConnect(true);
        guest.f.menu.handleConnect(false);
        exchange();
    }
    // Three rounds, host first, leave room for an answer and a reply to it. An empty inbox also
    // ticks the other side's menu through the idle callback, so this can do more than move
    // packets.
    void exchange() {
        for (int i = 0; i < 3; ++i) {
            host.session.recv();
            guest.session.recv();
        }
    }
};

}  // namespace menu_test
