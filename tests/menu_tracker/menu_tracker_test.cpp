// The highscore screens on the real tracker client against the loopback test tracker, on the
// library's manual clock: the search texts, the posts as they arrive, list loads with paging and
// NOTIFY, and the version check of start-up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/menu/menu_highscores.h"
#include "app/menu/menu_tracker_vesker.h"
#include "app_fakes.h"
#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "menu_fixture.h"
#include "net/net_transport.h"
#include "net/tracker.h"
#include "net/tracker_settings.h"
#include "net_test_guard.h"
#include "platform/preferences.h"
#include "support/waits.h"
#include "test_tracker.h"

namespace {

// The tracker answers from the library's idle pump, as a server would between the client's steps.
// The transport polls its endpoints in the same pump (no receive thread), so an answer sent in one
// pass is read in the next, before the manual clock moves on, however loaded the machine is.
netfake::TestTracker* gPolled = nullptr;
void pollTracker() {
    if (gPolled) gPolled->Poll(1);
}

// Starts the library and TCP/IP on loopback settings, with the test tracker as the default server.
struct LoopbackTracker {
    LibManualClock libClock;
    netfake::TestTracker tracker{[this] { return double(libClock.uptimeNanoseconds()) / 1e9; }};

    LoopbackTracker() {
        Lib_SetClockSource(&libClock);
        EXPECT_EQ(Lib_Init(), 0);
        NetTransportSettings settings;
        settings.notifierThread = false;
        settings.gateway = "none";
        settings.routeProbeHost = "127.0.0.1";
        settings.localAddresses = std::vector<std::string>{"127.0.0.2"};
        NetEndpoint_SetSettings(settings);
        EXPECT_EQ(NetEndpoint_Startup(1), 0);
        TrackerSettings_Set(TrackerSettings{tracker.udpText()});
        gPolled = &tracker;
        Lib_AddIdleProc(pollTracker);
    }
    ~LoopbackTracker() {
        gPolled = nullptr;
        TrackerSettings_Set(TrackerSettings{});
        Lib_Terminate();
        Lib_SetClockSource(nullptr);
    }
    // Idle passes 50 ms apart until `done` holds or `seconds` of the manual clock passed.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 10) {
        for (int i = 0; i < int(seconds * 20); ++i) {
            if (done()) return true;
            Lib_Delay(50);
            testing_support::runDueTimers();
        }
        return done();
    }
    std::string guardProblem() const {
        return netfake::NetTestGuard_Problem({tracker.udpText(), "none", "", &names});
    }
    const std::map<std::string, std::string> names{};
};

// The real client, with every search text recorded as the menus hand it over.
class RecordingService final : public MenuTrackerService {
public:
    std::vector<std::string> queries;

    bool isNetworkAvailable() override { return real_.isNetworkAvailable(); }
    std::unique_ptr<MenuTrackerClient> open(MenuTrackerEvents& events) override {
        std::unique_ptr<MenuTrackerClient> client = real_.open(events);
        return client ? std::make_unique<Recording>(std::move(client), queries) : nullptr;
    }

private:
    class Recording final : public MenuTrackerClient {
    public:
        Recording(std::unique_ptr<MenuTrackerClient> real, std::vector<std::string>& queries)
            : real_(std::move(real)), queries_(queries) {}
        void requestVersion(const std::string& p) override { real_->requestVersion(p); }
        TrackerRecord getVersionResult(const std::string& p) override { return real_->getVersionResult(p); }
        int32_t insert(uint32_t id, uint32_t kind, const TrackerRecord& r) override { return real_->insert(id, kind, r); }
        int32_t search(uint32_t id, uint32_t kind, uint32_t flags, const std::string& query) override {
            queries_.push_back(query);
            return real_->search(id, kind, flags, query);
        }
        Progress getSearchProgress(uint32_t id) override { return real_->getSearchProgress(id); }
        std::optional<TrackerRecord> getSearchResult(uint32_t id, uint32_t i) override {
            return real_->getSearchResult(id, i);
        }
        int32_t getStatus() override { return real_->getStatus(); }

    private:
        std::unique_ptr<MenuTrackerClient> real_;
        std::vector<std::string>& queries_;
    };
    VeskerMenuTrackerService real_;
};

netfake::Message scoreFields(const std::string& score, const std::string& name) {
    return {{"$KIND", '=', "Zarnok", true}, {"$SCORE", '=', score, true}, {"$NAME", '=', name, true},
            {"$LEVEL", '=', "Forest", true}, {"$TIME", '=', "1", true}};  // stored long ago
}

netfake::Message timeFields(const std::string& seconds, const std::string& name) {
    return {{"$KIND", '=', "Zarnok", true}, {"$GAMETIME", '=', seconds, true}, {"$GAMEPERCENT", '=', "100", true},
            {"$NAME", '=', name, true}};
}

struct QuietEvents final : MenuTrackerEvents {
    void trackerEvent(uint32_t, uint32_t) override {}
};

// The "$" keys of a message, in order.
std::vector<std::string> dollarKeys(const netfake::Message& m) {
    std::vector<std::string> keys;
    for (const netfake::Entry& e : m)
        if (!e.key.empty() && e.key[0] == '$') keys.push_back(e.key);
    return keys;
}

struct TrackerMenus : LoopbackTracker, menu_test::MenuFixture {
    platform::Preferences store{data.file("preferences.plist")};
    RecordingService service;
    MenuHighscores highscores{menu, &store, &service, [] { return std::string("12:00 2026-12-19"); }};
    FakeSession session;

    TrackerMenus() {
        menu.setExtensions({&screens, &highscores, &screens, &screens});
        writeScene("LoadingNetHighscores", {menu_test::label("0%")});
        writeScene("LoadingNetTimes", {menu_test::label("0%")});
        writeScene("NetTimeout", {menu_test::button("Back")});
    }
    ~TrackerMenus() { highscores.releaseVesker(); }

    bool online() {
        MenuTrackerClient* c = highscores.getVesker();
        return c && pumpUntil([c] { return c->getStatus() == MenuTrackerClient::kStatusOnline; });
    }
    std::vector<netfake::Arrival> inserts() const { return tracker.ArrivalsOf("INSERT"); }
};

TEST(MenusOnTheTestTracker, TheFourSearchTextsGoOutAsWritten) {
    TrackerMenus f;
    ASSERT_EQ(f.guardProblem(), "");
    ASSERT_TRUE(f.online());
    f.libClock.setUtcSeconds(1'800'000'000);
    f.tracker.AddRecord("SCORE", scoreFields("900", "High"));
    f.tracker.AddRecord("SCORE", scoreFields("700", "Mid"));
    f.tracker.AddRecord("SCORE", scoreFields("100", "Low"));
    f.tracker.AddRecord("SCORE", timeFields("4000", "Slow"));
    f.tracker.AddRecord("SCORE", timeFields("3000", "Quick"));

    // Eleven local places above it, two network scores at least as high: network rank 3.
    for (int32_t p = 1; p <= 11; ++p) f.highscores.registerHighscore(10000, "Factory");
    EXPECT_EQ(f.highscores.registerHighscore(500, "Volcano"), 300);
    EXPECT_EQ(f.highscores.rankNetTime(3500), 1);
    f.highscores.getNetworkHighscores();
    f.highscores.getNetworkTimes();

    ASSERT_EQ(f.service.queries.size(), 15u);  // eleven placings ranked first
    const std::vector<std::string> last(f.service.queries.end() - 4, f.service.queries.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        "$SCORE>='500' $TIME<='1799999940' SORT='<$SCORE,>$TIME' COUNT",
                        "$GAMETIME>'1' $GAMETIME<='3500' SORT='>$GAMETIME,>$TIME' COUNT",
                        "SORT='-$SCORE' LIMIT=11",
                        "$GAMETIME>1 SORT='>$GAMETIME' LIMIT=11",
                    }));
    const std::vector<netfake::Arrival> searches = f.tracker.ArrivalsOf("SEARCH");
    ASSERT_GE(searches.size(), 4u);
    EXPECT_EQ(netfake::Get(searches[searches.size() - 2].message, "SORT"), "-$SCORE");
    EXPECT_TRUE(netfake::Has(searches[searches.size() - 2].message, "NOTIFY"));

    EXPECT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 1);
    EXPECT_EQ(f.highscores.getNetHighscore(1).name, "High");
    EXPECT_EQ(f.highscores.getNetHighscore(1).location, "Testville, Loopland");
    EXPECT_EQ(f.highscores.getNetHighscore(3).score, 100);
    EXPECT_EQ(f.highscores.getNetHighscore(4).name, "empty");
    EXPECT_EQ(f.highscores.getNetTime(1).time, "0:50:00");
    EXPECT_EQ(f.highscores.getNetTime(2).name, "Slow");
}

// The rank is the tracker's count however large: a count of 1,500 places no score or time on the
// network lists, and a count of 98 places it 99th.
TEST(MenusOnTheTestTracker, RanksFollowTheCountHoweverLarge) {
    struct Case {
        int64_t count;
        int32_t rank;
        int32_t networkPlace;  // registerHighscore's hundreds: the network place, 0 for none
    };
    for (const Case c : {Case{1500, 1500, 0}, Case{4294967295LL, INT32_MAX, 0}, Case{98, 98, 99}, Case{0, 0, 1}}) {
        TrackerMenus f;
        ASSERT_EQ(f.guardProblem(), "");
        ASSERT_TRUE(f.online());
        f.tracker.script().countOverride = c.count;
        EXPECT_EQ(f.highscores.rankNetHighScore(500), c.rank) << c.count;
        EXPECT_EQ(f.highscores.rankNetTime(3500), c.rank) << c.count;
        EXPECT_EQ(f.highscores.registerHighscore(500, "Volcano") / 100, c.networkPlace) << c.count;
    }
}

TEST(MenusOnTheTestTracker, ACoopScoreIsPostedInOrderOnlyByTheHost) {
    for (bool hosting : {false, true}) {
        TrackerMenus f;
        ASSERT_EQ(f.guardProblem(), "");
        ASSERT_TRUE(f.online());
        f.tracker.AddRecord("SCORE", scoreFields("900", "High"));
        f.game.statBullets = 40;
        f.game.statKills = 7;
        f.game.statLargestScore = 250;
        f.session.hosting = hosting;
        f.app.session = &f.session;

        const int32_t id = f.highscores.registerHighscore(650, "Ice Caves");
        ASSERT_EQ(id, 201);
        f.highscores.update2PlayerOverlay("Ann", "Bob", "10.0.0.9:13698", id);
        f.pumpUntil([&] { return !f.inserts().empty(); }, 1);
        if (!hosting) {
            EXPECT_TRUE(f.inserts().empty()) << "the side that joined posts nothing";
            continue;
        }
        ASSERT_EQ(f.inserts().size(), 1u);
        const netfake::Message post = f.inserts()[0].message;
        EXPECT_EQ(netfake::Get(post, "INSERT"), "SCORE");
        EXPECT_EQ(dollarKeys(post), (std::vector<std::string>{"$KIND", "$NAME", "$NAME$PLAYER2", "$MODE", "$BULLETS",
                                                               "$KILLS", "$LARGESTSCORE", "$SCORE", "$LEVEL",
                                                               "$VERSION"}));
        EXPECT_EQ(netfake::Get(post, "$NAME"), "Ann");
        EXPECT_EQ(netfake::Get(post, "$NAME$PLAYER2"), "Bob");
        EXPECT_EQ(netfake::Get(post, "$MODE"), "2P COOP");
        EXPECT_EQ(netfake::Get(post, "$BULLETS"), "40");
        EXPECT_EQ(netfake::Get(post, "$KILLS"), "7");
        EXPECT_EQ(netfake::Get(post, "$LARGESTSCORE"), "250");
        EXPECT_EQ(netfake::Get(post, "$SCORE"), "650");
        EXPECT_EQ(netfake::Get(post, "$LEVEL"), "Ice Caves");
        EXPECT_EQ(netfake::Get(post, "$VERSION"), "1.2.3");
        EXPECT_EQ(f.inserts()[0].text.find("10.0.0.9"), std::string::npos);
    }
}

TEST(MenusOnTheTestTracker, AFullGameTimeIsPostedOnlyWithTenStarsThenKeptAsTheBest) {
    TrackerMenus f;
    ASSERT_EQ(f.guardProblem(), "");
    ASSERT_TRUE(f.online());
    f.game.hardMode = true;
    f.game.gameStars = 9;
    f.highscores.updateCustomOverlay("Solo", 5400, 96, 800, 4);
    f.pumpUntil([&] { return !f.inserts().empty(); }, 1);
    EXPECT_TRUE(f.inserts().empty());
    EXPECT_FALSE(f.store.has("Checksum2"));

    f.game.gameStars = 10;
    f.highscores.updateCustomOverlay("Solo", 5400, 100, 800, 4);
    ASSERT_TRUE(f.pumpUntil([&] { return !f.inserts().empty(); }));
    const netfake::Message post = f.inserts()[0].message;
    EXPECT_EQ(dollarKeys(post), (std::vector<std::string>{"$KIND", "$NAME", "$MODE", "$GAMETIME", "$GAMEPERCENT",
                                                           "$BULLETS", "$DEATHS", "$VERSION"}));
    EXPECT_EQ(netfake::Get(post, "$MODE"), "HARD");
    EXPECT_EQ(netfake::Get(post, "$GAMETIME"), "5400");
    EXPECT_EQ(netfake::Get(post, "$GAMEPERCENT"), "100");
    EXPECT_EQ(f.store.getInt("Checksum2"), 5400);
    EXPECT_FALSE(f.store.has("Checksum"));

    // The same time again is no better: answered without asking.
    const size_t searches = f.tracker.ArrivalsOf("SEARCH").size();
    EXPECT_EQ(f.highscores.rankNetTime(5400), MenuHighscores::kRankNotBetter);
    f.pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(f.tracker.ArrivalsOf("SEARCH").size(), searches);
}

TEST(MenusOnTheTestTracker, ANotifiedChangeIsSearchedAgainAndASilentTrackerTimesOut) {
    TrackerMenus f;
    ASSERT_EQ(f.guardProblem(), "");
    ASSERT_TRUE(f.online());
    f.tracker.AddRecord("SCORE", scoreFields("300", "First"));
    f.highscores.getNetworkHighscores();
    ASSERT_EQ(f.highscores.getNetHighscoresLoadedFlag(), 1);
    EXPECT_EQ(f.highscores.getNetHighscore(1).name, "First");

    // Another player's post reaches the watched search: the next visit searches again.
    f.highscores.getNetworkHighscores();
    EXPECT_EQ(f.service.queries.size(), 1u) << "loaded: shown again without a search";
    VeskerMenuTrackerService otherService;
    QuietEvents quiet;
    std::unique_ptr<MenuTrackerClient> other = otherService.open(quiet);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(f.pumpUntil([&] { return other->getStatus() == MenuTrackerClient::kStatusOnline; }));
    ASSERT_EQ(other->insert(2, 1, TrackerRecord{{{"$NAME", "Second"}, {"$SCORE", "800"}}}), 0);
    ASSERT_TRUE(f.pumpUntil([&] { return f.highscores.getNetHighscoresLoadedFlag() == 0; }));
    f.highscores.getNetworkHighscores();
    EXPECT_EQ(f.service.queries.size(), 2u);
    EXPECT_EQ(f.highscores.getNetHighscore(1).name, "Second");

    // A tracker that stops answering: the rank query gives up after its own 10 s, the list
    // after 20 s on "NetTimeout".
    f.tracker.script().silent = true;
    const double start = double(f.libClock.uptimeNanoseconds()) / 1e9;
    EXPECT_EQ(f.highscores.rankNetHighScore(100), MenuHighscores::kRankUnreachable);
    EXPECT_LE(double(f.libClock.uptimeNanoseconds()) / 1e9 - start, 10.2);
    f.highscores.requestNetworkHighscores();
    f.highscores.getNetworkHighscores();
    EXPECT_EQ(f.menu.getCurrentMenu(), "NetTimeout");
    EXPECT_EQ(f.highscores.getNetHighscore(1).name, "empty2");
}

// The network highscore page as drawn, on the real client. The tracker first holds nothing, then
// restarts (forgetting the watch of the search) holding scores: the client notices at its next
// ping and logs in again, and the next visit of the page searches again and shows them, a score
// of 4294967295 as the tracker holds it and a name of 300 characters cut to its column.
TEST(MenusOnTheTestTracker, TheHighscorePageAsDrawnIsSearchedAgainAfterTheTrackerRestarts) {
    TrackerMenus f;
    ASSERT_EQ(f.guardProblem(), "");
    // The page as the game's own: rows on a sheet, the detail column at 470.
    std::vector<menu_test::SceneSprite> page = {{"sheet", menu_scene::kPaperType, 0, 0, 40, 20, 720, 560, 3}};
    for (int32_t p = 1; p <= 11; ++p) {
        const double y = 96 + (p - 1) * 37;
        page.push_back({"Highscore" + std::to_string(p), 1, 0, kSolidText, 186, y, 0, 24, 5});
        page.push_back({"Level" + std::to_string(p), 1, 0, kSolidText, 470, y + 4, 0, 16, 5});
    }
    f.writeScene("HighscoresNetMenu", page);
    struct Drawn {
        std::string text;
        double left, right, alpha;
    };
    std::vector<Drawn> drawn;
    f.display.onDraw = [&] {
        drawn.clear();
        for (const ZTEngineSprite* s = f.engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s->getSolidState() == kSolidText)
                drawn.push_back({s->getName(), s->getPositionX(), s->getPositionX() + s->getSizeX(), s->getColorAlpha()});
    };
    auto showPage = [&] {
        f.highscores.getNetworkHighscores();
        f.menu.goToMenu("HighscoresNetMenu");
        f.menu.render();
    };
    auto shown = [&](const std::string& ending) -> const Drawn* {
        for (const Drawn& d : drawn)
            if (d.alpha > 0 && d.text.size() >= ending.size() && d.text.compare(d.text.size() - ending.size(), ending.size(), ending) == 0)
                return &d;
        return nullptr;
    };

    ASSERT_TRUE(f.online());
    showPage();
    EXPECT_EQ(shown("pts"), nullptr) << "nothing to show yet";

    f.tracker.Restart();
    f.tracker.AddRecord("SCORE", scoreFields("4294967295", std::string(300, 'x')));
    f.tracker.AddRecord("SCORE", scoreFields("12", "Ann"));
    ASSERT_TRUE(f.pumpUntil([&] { return f.tracker.ArrivalsOf("HELLO").size() == 2; }, 60)) << "no second login";
    ASSERT_TRUE(f.online());
    showPage();
    EXPECT_EQ(f.service.queries.size(), 2u) << "searched again";
    const Drawn* top = shown("' 4294967295pts");
    ASSERT_NE(top, nullptr) << "the score as the tracker holds it";
    EXPECT_EQ(top->text.rfind("'xx", 0), 0u) << top->text;
    EXPECT_NE(top->text.find("x...' 4294967295pts"), std::string::npos) << top->text;
    EXPECT_LE(top->right, 470) << "within its column: " << top->text;
    ASSERT_NE(shown("'Ann' 12pts"), nullptr);
}

}  // namespace

namespace app_test {
namespace {

// The start-up asks the menus' client; the test tracker answers between its polls.
class PumpedVersionClient final : public TrackerVersionClient {
public:
    explicit PumpedVersionClient(TrackerVersionClient& real) : real_(real) {}
    void requestVersion(const std::string& p) override { real_.requestVersion(p); }
    TrackerRecord getVersionResult(const std::string& p) override {
        Lib_Idle();
        return real_.getVersionResult(p);
    }

private:
    TrackerVersionClient& real_;
};

TEST(StartUpOnTheTestTracker, RecordsANewerVersionAndItsDownloadLink) {
    LoopbackTracker net;
    ASSERT_EQ(net.guardProblem(), "");
    net.tracker.script().versions = {{"Zarnok", "1.10"}};
    net.tracker.script().versionLinks = {{"$URL$DOWNLOAD", "http://127.0.0.1/zarnok-1.10"}};
    VeskerMenuTrackerService service;
    QuietEvents events;
    std::unique_ptr<MenuTrackerClient> client = service.open(events);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(net.pumpUntil([&] { return client->getStatus() == MenuTrackerClient::kStatusOnline; }));
    PumpedVersionClient pumped(*client);

    AppRig rig;
    rig.network.available = true;
    rig.controllers.tracker = &pumped;
    rig.startUp();

    EXPECT_TRUE(rig.log.contains("menu.setNewVersion 1.10"));
    EXPECT_TRUE(rig.log.contains("menu.setNewVersionURL http://127.0.0.1/zarnok-1.10"));
    ASSERT_FALSE(net.tracker.ArrivalsOf("VERSION").empty());
    EXPECT_EQ(netfake::Get(net.tracker.ArrivalsOf("VERSION")[0].message, "$PRODUCT"), "Zarnok");
}

}  // namespace
}  // namespace app_test
