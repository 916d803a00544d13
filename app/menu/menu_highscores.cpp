/*
 * Keeps a local table of best scores and two lists fetched from a network tracker, best scores and
 * best full-game times, and writes them into the highscore scenes. A finished score goes through
 * registerHighscore, which places it and returns an id; update2PlayerOverlay then takes that id
 * with the typed names and posts the score, relying on the level and score left behind by
 * registerHighscore. Each network list has a loaded flag: 0 means search, -1 a search outstanding,
 * 1 rows ready. Posts, tracker events, the background prefetch and loadList move it. Table changes
 * stay in memory until saveHighscores.
 */
#include "app/menu/menu_highscores.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_scene_catalog.h"
#include "app/menu/menu_text_fit.h"
#include "app/prefs/preference_keys.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "engine/network_session.h"
#include "lib/core/lib_clock.h"
#include "lib/core/lib_date.h"
#include "lib/core/lib_runtime.h"
#include "app/sound/sound_sink.h"
#include "platform/local_time.h"
#include "platform/preferences.h"

namespace {

// setUpHighscores compares the current scene with these two names; under any other name it shows
// the local table.
constexpr const char* kNetScoresScene = "HighscoresNetMenu";
constexpr const char* kNetTimesScene = "HighscoresNet1PMenu";

std::string numbered(const char* pattern, int32_t n) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, static_cast<int>(n));
    return text;
}

// Null is let through, so a sprite lookup can be passed in directly even when the scene lacks the
// sprite.
void hide(ZTEngineSprite* s) {
    if (s) s->setColorR(0, 0, 0, 0);
}

constexpr size_t kResultTextLimit = 255;  // bytes of a text taken from a tracker result
constexpr uint32_t kWaitMs = 50;

// At most `limit` bytes, cut before a UTF-8 sequence that would not fit whole.
std::string cutText(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // lies inside a character, so it moves back to that character's lead byte. With a limit of 255
    // and a three-byte character starting at byte 254, end goes from 255 to 254 and the character
    // is dropped whole.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool sameKey(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    // Both must end together, so that $NAME does not match $NAME$PLAYER2.
    return i == a.size() && !b[i];
}

// The first value under `key` (keys compare without regard to case), cut for the lists; empty
// when absent.
std::string resultText(const TrackerRecord& record, const char* key) {
    for (const auto& [k, v] : record.entries)
        if (sameKey(k, key)) return cutText(v, kResultTextLimit);
    return {};
}

// The leading decimal digits, held at the largest value when they go beyond it.
uint32_t resultUnsigned(const TrackerRecord& record, const char* key) {
    const std::string text = resultText(record, key);
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        // Clamping after each digit keeps the 64-bit product from overflowing however many digits
        // follow: 99999999999 yields 4294967295. Text without a leading digit, such as -5 or an
        // absent value, yields 0.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), std::numeric_limits<uint32_t>::max());
    }
    return static_cast<uint32_t>(value);
}

// Written as unsigned 32-bit, the range resultUnsigned reads back, so -1 goes out as 4294967295.
std::string decimal(int32_t value) { return std::to_string(static_cast<uint32_t>(value)); }

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t ticksSince(uint32_t start) { return Lib_GetTicks() - start; }

}  // namespace

// What tells the two network lists apart.
struct MenuHighscores::NetList {
    uint32_t id;
    const char* query;
    const char* loadingScene;
    uint32_t limitTicks;
    uint32_t refreshTicks;  // a loaded list older than this is searched again; 0: kept until it changes
    // Chooses the row parser, the placeholder and the test for an empty row: score 0 here, a blank
    // time otherwise.
    bool scores;
    // This and the references below point at the owner's members, so loadList updates the state in
    // place. otherFlag belongs to the other list, whose outstanding search loadList gives up.
    int32_t& flag;
    int32_t& otherFlag;
    uint32_t& lastTick;
    Rows& rows;
};

MenuHighscores::MenuHighscores(MenuDelegate& menu, platform::Preferences* store, MenuTrackerService* tracker,
                               std::function<std::string()> now)
    : menu_(menu), store_(store), tracker_(tracker), now_(std::move(now)) {
    // An empty std::function would throw when registerHighscore calls it to date an entry.
    if (!now_) now_ = [] { return platform::localTimeText("%H:%M %Y-%m-%d"); };
    clearHighscores();
}

MenuHighscores::~MenuHighscores() = default;

// ---- The tracker client ---------------------------------------------------------------------

MenuTrackerClient* MenuHighscores::getVesker() {
    // The client is opened on first need and kept. An existing one is returned even with the
    // network gone, which is why trackerReachable tests the network first. A failed open blocks
    // further tries, so the prefetch does not repeat it on each tick, until registerHighscore,
    // rankNetTime or loadList sets tryGettingVesker_ again.
    if (!vesker_ && tryGettingVesker_ && tracker_ && tracker_->isNetworkAvailable()) {
        vesker_ = tracker_->open(*this);
        if (!vesker_) tryGettingVesker_ = false;  // no further try until an operation asks again
    }
    return vesker_.get();
}

// A pointer obtained from getVesker must not be used after this.
void MenuHighscores::releaseVesker() {
    vesker_.reset();
    // A client opened later watches nothing: the lists are searched again when next wanted.
    if (netHighscoresLoaded_ == 1) requestNetworkHighscores();
    if (netTimesLoaded_ == 1) requestNetworkTimes();
}

bool MenuHighscores::trackerReachable() { return tracker_ && tracker_->isNetworkAvailable() && getVesker(); }

void MenuHighscores::trackerEvent(uint32_t transactionId, uint32_t event) {
    if (event == MenuTrackerClient::kEventOffline) {
        // A tracker that went away, or restarted, forgot the watches: nothing would tell of a
        // change any more. A search still outstanding goes out again with the next login.
        if (netHighscoresLoaded_ == 1) requestNetworkHighscores();
        if (netTimesLoaded_ == 1) requestNetworkTimes();
        return;
    }
    if (event != MenuTrackerClient::kEventNotify) return;
    // The watch set by startSearch reports under its search id, which tells the list that changed.
    if (transactionId == kTimesId) requestNetworkTimes();
    else if (transactionId == kScoresId) requestNetworkHighscores();
}

// ---- Rankings -------------------------------------------------------------------------------

std::string MenuHighscores::scoreRankQuery(int32_t score, uint32_t localSeconds) {
    char text[128];
    // The count of matches is the number of scores ahead. Ties count as ahead, and records from
    // the last 60 seconds are left out: score 500 at second 1000 asks for $SCORE>='500'
    // $TIME<='940'.
    std::snprintf(text, sizeof text, "$SCORE>='%ld' $TIME<='%lu' SORT='<$SCORE,>$TIME' COUNT", static_cast<long>(score),
                  static_cast<unsigned long>(localSeconds - 60));
    return text;
}

std::string MenuHighscores::timeRankQuery(int32_t seconds) {
    char text[128];
    // Ties count as ahead here too, and recorded times of 0 or 1 second are kept out of the count.
    std::snprintf(text, sizeof text, "$GAMETIME>'1' $GAMETIME<='%ld' SORT='>$GAMETIME,>$TIME' COUNT",
                  static_cast<long>(seconds));
    return text;
}

// The tracker's count for a rank query. Unreachable when the search cannot start, when the
// tracker leaves the online state, and when an online tracker has not answered in 10 s.
int32_t MenuHighscores::rankCount(const std::string& query) {
    MenuTrackerClient* client = getVesker();
    // Flags of 0: a rank query is asked once and sets no watch, unlike the searches of
    // startSearch.
    if (!client || client->search(kRankId, MenuTrackerClient::kRecordScore, 0, query) != 0) return kRankUnreachable;
    const uint32_t start = Lib_GetTicks();
    bool wasOnline = false;
    for (;;) {
        Lib_Delay(kWaitMs);
        // The status is judged before the progress, so a count is used only while the client is
        // online or still logging in. A received of 0 already ends the wait, since only the count
        // matters here.
        const MenuTrackerClient::Progress progress = client->getSearchProgress(kRankId);
        const int32_t status = client->getStatus();
        // A client still logging in may yet come online; one that was online and left, or that
        // is offline or refused, will not answer this query.
        if (status == MenuTrackerClient::kStatusOnline) wasOnline = true;
        else if (wasOnline || status != 2) return kRankUnreachable;
        if (progress.received >= 0) return progress.count;
        if (ticksSince(start) > kRankTimeLimitTicks) return kRankUnreachable;
    }
}

int32_t MenuHighscores::rankNetHighScore(int32_t score) {
    // Tested before the tracker, so a score of 0 or less costs no wait.
    if (score <= 0) return kRankNoScore;
    if (!trackerReachable()) return kRankUnreachable;
    return rankCount(scoreRankQuery(score, Lib_GetLocalSeconds()));
}

int32_t MenuHighscores::rankNetTime(int32_t seconds) {
    const MenuGameServices* game = menu_.getGameServices();
    const bool hard = game && game->isHardMode();
    if (store_) {
        // Each mode has its own stored best, and a time must beat it strictly: with a best of
        // 3600, a run of 3600 is turned away and 3599 goes on to the tracker.
        const std::optional<int32_t> best = store_->getInt(hard ? prefs::key::kChecksum2 : prefs::key::kChecksum);
        if (best && seconds >= *best) return kRankNotBetter;
    }
    tryGettingVesker_ = true;
    if (!trackerReachable()) return kRankUnreachable;
    return rankCount(timeRankQuery(seconds));
}

int32_t MenuHighscores::registerHighscore(int32_t score, const std::string& level) {
    int32_t place = 0;
    for (int32_t p = 1; p <= kPlaces; ++p) {
        // The first strictly lower score gives way, so a tie ranks below the older entry: 300
        // against 500, 300, 100 takes place 3. Empty places hold 0, so a score of 0 does not enter
        // and place stays 0.
        if (local_[static_cast<size_t>(p)].score < score) {
            place = p;
            break;
        }
    }
    if (place != 0) {
        // Runs from the bottom up, so each entry is copied down before it is overwritten; the last
        // one drops out. Places start at 1 and slot 0 stays unused.
        for (int32_t p = kPlaces; p > place; --p) local_[static_cast<size_t>(p)] = local_[static_cast<size_t>(p - 1)];
        local_[static_cast<size_t>(place)] = Entry{"anonymous", level, now_(), score};
    }
    tryGettingVesker_ = true;
    if (trackerReachable()) {
        const int32_t rank = rankNetHighScore(score);
        // rank counts the scores ahead, so rank + 1 is the network place, accepted up to 99. It is
        // packed above the local place: local place 3 with 4 scores ahead returns 3 + 100 * 5 =
        // 503. Level and score are kept aside because update2PlayerOverlay receives only this id.
        if (rank + 1 <= 99) {
            tempNetHighscoreLevel_ = level;
            tempNetHighscoreScore_ = score;
            return place + 100 * (rank + 1);
        }
    }
    return place;
}

// The second player's address is never posted: nothing reads it back, and every player who
// lists the scores would see it.
void MenuHighscores::update2PlayerOverlay(const std::string& name1, const std::string& name2, const std::string&,
                                          int32_t highscoreId) {
    const std::string name = name1.empty() ? "Anonymous" : name1;
    // An id names a place of the table only; anything else that arrives here names nothing.
    const int32_t place = highscoreId % 100;
    // Id 503 names place 3, whose anonymous entry now gets the typed name. Id 500 or a negative
    // one names no place and leaves the table alone.
    if (place >= 1 && place <= kPlaces) local_[static_cast<size_t>(place)].name = name;
    if (highscoreId <= 100) return;
    netHighscoresLoaded_ = 0;  // the network list is read again when next wanted
    MenuAppServices* app = menu_.getAppServices();
    if (NetworkSession* session = app ? app->getNetworkSession() : nullptr; session && !session->isHosting())
        return;  // of a network pair only the host posts
    if (!trackerReachable()) return;
    const MenuGameServices* game = menu_.getGameServices();
    TrackerRecord record;
    record.entries.emplace_back("$NAME", name);
    if (!name2.empty()) record.entries.emplace_back("$NAME$PLAYER2", name2);
    record.entries.emplace_back("$MODE", "2P COOP");
    record.entries.emplace_back("$BULLETS", decimal(game ? game->getStatBullets() : 0));
    record.entries.emplace_back("$KILLS", decimal(game ? game->getStatKills() : 0));
    record.entries.emplace_back("$LARGESTSCORE", decimal(game ? game->getStatLargestScore() : 0));
    // Score and level come from the last registerHighscore call that earned a network place, so
    // the names must arrive before another such score is registered.
    record.entries.emplace_back("$SCORE", decimal(tempNetHighscoreScore_));
    record.entries.emplace_back("$LEVEL", tempNetHighscoreLevel_);
    record.entries.emplace_back("$VERSION", app ? app->getBundleVersion() : std::string());
    getVesker()->insert(kPostId, MenuTrackerClient::kRecordScore, record);
}

void MenuHighscores::updateCustomOverlay(const std::string& name, int32_t seconds, int32_t percent, int32_t bullets,
                                         int32_t deaths) {
    // Cleared before the checks below, so the times list is searched again even when nothing is
    // posted.
    netTimesLoaded_ = 0;
    const MenuGameServices* game = menu_.getGameServices();
    if (!game || game->getGameStars() != 10 || !trackerReachable()) return;
    const bool hard = game->isHardMode();
    MenuAppServices* app = menu_.getAppServices();
    TrackerRecord record;
    record.entries = {{"$NAME", name},
                      {"$MODE", hard ? "HARD" : "NORMAL"},
                      {"$GAMETIME", decimal(seconds)},
                      {"$GAMEPERCENT", decimal(percent)},
                      {"$BULLETS", decimal(bullets)},
                      {"$DEATHS", decimal(deaths)},
                      {"$VERSION", app ? app->getBundleVersion() : std::string()}};
    // Kept as the personal best only once the post is under way: a time the tracker never got
    // does not stop the next better one from going out.
    if (getVesker()->insert(kPostId, MenuTrackerClient::kRecordScore, record) != 0) return;
    // The same key per mode that rankNetTime compares against.
    if (store_) store_->setInt(hard ? prefs::key::kChecksum2 : prefs::key::kChecksum, seconds);
}

// ---- Local table ----------------------------------------------------------------------------

void MenuHighscores::clearHighscores() {
    // The score of 0 is what marks a place as empty: setUpHighscores hides such a row, and any
    // positive score can displace it.
    for (int32_t p = 1; p <= kPlaces; ++p) local_[static_cast<size_t>(p)] = Entry{"(empty)", " ", " ", 0};
}

void MenuHighscores::loadHighscores() {
    using prefs::HighscoreField;
    // The name of place 1 stands for the whole table: without it nothing else is read.
    if (!store_ || !store_->has(prefs::highscoreKey(1, HighscoreField::Name))) {
        clearHighscores();
        return;
    }
    for (int32_t p = 1; p <= kPlaces; ++p) {
        Entry& e = local_[static_cast<size_t>(p)];
        // Texts missing from the store stay absent and are shown as blanks; a missing score
        // becomes 0, which marks the place as empty.
        e.name = store_->getString(prefs::highscoreKey(p, HighscoreField::Name));
        e.date = store_->getString(prefs::highscoreKey(p, HighscoreField::Date));
        e.level = store_->getString(prefs::highscoreKey(p, HighscoreField::Level));
        e.score = store_->getInt(prefs::highscoreKey(p, HighscoreField::Score)).value_or(0);
    }
}

void MenuHighscores::saveHighscores() {
    using prefs::HighscoreField;
    if (!store_) return;
    auto text = [&](int32_t place, HighscoreField field, const std::optional<std::string>& value) {
        const std::string key = prefs::highscoreKey(place, field);
        if (value) store_->setString(key, *value);
        else store_->remove(key);  // absent stays absent
    };
    for (int32_t p = 1; p <= kPlaces; ++p) {
        const Entry& e = local_[static_cast<size_t>(p)];
        text(p, HighscoreField::Name, e.name);
        text(p, HighscoreField::Level, e.level);
        text(p, HighscoreField::Date, e.date);
        store_->setInt(prefs::highscoreKey(p, HighscoreField::Score), e.score);
    }
}

// ---- Network lists --------------------------------------------------------------------------

void MenuHighscores::fillRows(Rows& rows, const NetRow& placeholder) {
    for (int32_t p = 1; p <= kPlaces; ++p) rows[static_cast<size_t>(p)] = placeholder;
}

bool MenuHighscores::startSearch(uint32_t id, const char* query) {
    MenuTrackerClient* client = getVesker();
    // The notify flag asks to be told of later changes, which trackerEvent turns into a new
    // search.
    return client && client->search(id, MenuTrackerClient::kRecordScore, MenuTrackerClient::kSearchNotify, query) == 0;
}

namespace {

std::string dateText(uint32_t seconds) {
    // An absent or unreadable $TIME reads as 0 and is left blank instead of being shown as a date.
    if (seconds == 0) return {};
    char text[kDateTextSize];
    return Date_ToText(text, seconds, kDateMediumNames);
}

// h:mm:ss
std::string gameTimeText(uint32_t seconds) {
    char text[32];
    // 3725 gives 1:02:05. Hours are not wrapped into days: 90000 gives 25:00:00.
    std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

MenuHighscores::NetRow MenuHighscores::scoreRow(const TrackerRecord& record) {
    NetRow row;
    // A missing $SCORE reads as 0, and loadList then leaves the place empty.
    row.score = resultUnsigned(record, "$SCORE");
    row.name = resultText(record, "$NAME");
    if (row.name.empty()) row.name = "Anonymous";
    if (const std::string second = resultText(record, "$NAME$PLAYER2"); !second.empty()) row.name += " and " + second;
    row.level = resultText(record, "$LEVEL");
    row.location = resultText(record, "$LOCATION");
    row.date = dateText(resultUnsigned(record, "$TIME"));
    return row;
}

MenuHighscores::NetRow MenuHighscores::timeRow(const TrackerRecord& record) {
    NetRow row;
    const uint32_t seconds = resultUnsigned(record, "$GAMETIME");
    row.name = resultText(record, "$NAME");
    if (row.name.empty()) row.name = "Anonymous";
    // A zero time stays blank, the mark by which loadList and setUpHighscores know an empty time
    // row.
    if (seconds != 0) row.time = gameTimeText(seconds);
    row.percent = std::to_string(resultUnsigned(record, "$GAMEPERCENT")) + "%";
    row.location = resultText(record, "$LOCATION");
    row.date = dateText(resultUnsigned(record, "$TIME"));
    return row;
}

// Blocks the main loop until the list's search has brought all its records or the time limit
// has passed, keeping the music going and the loading scene's progress text up to date.
void MenuHighscores::loadList(const NetList& list) {
    const uint32_t start = Lib_GetTicks();
    tryGettingVesker_ = true;
    const NetRow empty{"empty", "", "", "", "", "", 0};
    if (!trackerReachable()) {
        // setUpHighscores takes a score of 0 as empty, so the score placeholders carry 2 to be
        // able to appear. The times placeholder has a blank time and stays hidden.
        fillRows(list.rows, list.scores ? NetRow{"empty3", "", "", "", "", "", 2} : empty);
        return;
    }
    // A stale list falls back to 0. The times list passes refreshTicks 0, so age alone does not
    // renew it; posts, notifications and a lost tracker do.
    if (list.flag == 1 && list.refreshTicks != 0 && ticksSince(list.lastTick) > list.refreshTicks) list.flag = 0;
    if (list.flag == 1) return;

    fillRows(list.rows, NetRow{});
    menu_.goToMenu(list.loadingScene);
    menu_.render();
    menu_.render();
    // Looked up once, after the loading scene is current. Its name is also the text shown, so
    // after the first change it can no longer be found as 0%.
    ZTEngineSprite* progressText = menu_.getEngine().getSpriteWithName("0%");
    std::string shown = progressText ? progressText->getName() : std::string();
    auto showProgress = [&](const std::string& text) {
        if (!progressText || text == shown) return;
        progressText->setName(text);
        shown = text;
        menu_.render();
        menu_.render();
    };

    // A search left outstanding by the prefetch or by a timed-out visit is resumed, not sent
    // again. When both lists are outstanding this one is restarted. In either case an outstanding
    // other list drops to 0 and is searched again when wanted.
    bool searchAnew = list.flag == 0;
    if (list.otherFlag == -1) {
        if (list.flag == -1) searchAnew = true;  // both outstanding: this one starts over
        list.otherFlag = 0;
    }
    if (searchAnew) {
        if (!startSearch(list.id, list.query)) {
            // The search could not go out: nothing will come, and the next visit tries again.
            list.flag = 0;
            fillRows(list.rows, list.scores ? NetRow{"empty3", "", "", "", "", "", 2} : empty);
            return;
        }
        list.flag = -1;
    }

    MenuTrackerClient* client = getVesker();
    MenuAppServices* app = menu_.getAppServices();
    MenuTrackerClient::Progress progress;
    for (;;) {
        Lib_Delay(kWaitMs);
        if (SoundSink* sound = app ? app->getSoundSystem() : nullptr) sound->handleMusic();
        progress = client->getSearchProgress(list.id);
        // Testing the count first keeps the division below from dividing by zero; 3 of 10 records
        // shows 30%. An empty list, 0 of 0, goes to 100% and ends the wait.
        if (progress.count <= 0) showProgress("Connecting...");
        else if (progress.received > 0) showProgress(std::to_string(progress.received * 100 / progress.count) + "%");
        if (progress.received == progress.count) showProgress("100%");
        if (ticksSince(start) > list.limitTicks) break;
        if (progress.received == progress.count) break;
    }

    // The time is read again, so a list completed just as the limit passes is treated as timed out
    // too. At exactly the limit the placeholders are set without the NetTimeout scene.
    const uint32_t elapsed = ticksSince(start);
    if (elapsed >= list.limitTicks) {
        if (elapsed > list.limitTicks) {
            menu_.goToMenu("NetTimeout");
            menu_.render();
            menu_.render();
        }
        fillRows(list.rows, list.scores ? NetRow{"empty2", "", "", "", "", "", 2} : empty);
        return;  // the search stays outstanding; the next load resumes it
    }

    // Starts the age that refreshTicks is compared with; flag 1 lets later visits return at once.
    list.lastTick = Lib_GetTicks();
    list.flag = 1;
    const int32_t results = std::min(kPlaces, progress.count);
    // All places are written, those beyond the results as empty, so no row of an earlier load
    // remains. Places count from 1, results from 0. An unusable record leaves its own place empty,
    // and later ones do not move up.
    for (int32_t p = 1; p <= kPlaces; ++p) {
        NetRow row = empty;
        if (p <= results) {
            const std::optional<TrackerRecord> record = client->getSearchResult(list.id, static_cast<uint32_t>(p - 1));
            if (record && record->entries.size() > 1) {
                NetRow read = list.scores ? scoreRow(*record) : timeRow(*record);
                if (list.scores ? read.score != 0 : !read.time.empty()) row = std::move(read);
            }
        }
        list.rows[static_cast<size_t>(p)] = std::move(row);
    }
}

void MenuHighscores::getNetworkHighscores() {
    // The values follow the field order of NetList. The two flags trade places in getNetworkTimes,
    // so each list sees its own first.
    loadList({kScoresId, kScoresQuery, "LoadingNetHighscores", kScoresTimeLimitTicks, kRefreshTicks, true, netHighscoresLoaded_,
              netTimesLoaded_, lastNetHighscoreTick_, netScores_});
}

void MenuHighscores::getNetworkTimes() {
    loadList({kTimesId, kTimesQuery, "LoadingNetTimes", kTimesTimeLimitTicks, 0, false, netTimesLoaded_,
              netHighscoresLoaded_, lastNetTimesTick_, netTimes_});
}

// One pass of the menu tick: keeps the highscore list's search going in the background, and
// never waits.
void MenuHighscores::prefetchNetworkHighscores() {
    if (!tracker_ || !tracker_->isNetworkAvailable()) return;
    MenuTrackerClient* client = getVesker();
    if (!client) return;
    if (netHighscoresLoaded_ == 1) {
        // This pass only marks the list stale; the next one starts the search.
        if (ticksSince(lastNetHighscoreTick_) > kRefreshTicks) netHighscoresLoaded_ = 0;
        return;
    }
    // Starting now would leave both searches outstanding, and loadList would then have to start
    // one over.
    if (netTimesLoaded_ == -1) return;
    if (netHighscoresLoaded_ == 0) {
        netHighscoresLoaded_ = -1;
        // A search that could not go out returns to 0, so the next pass tries again.
        if (!startSearch(kScoresId, kScoresQuery)) netHighscoresLoaded_ = 0;
    }
    if (netHighscoresLoaded_ == -1) {
        const MenuTrackerClient::Progress progress = client->getSearchProgress(kScoresId);
        // The flag stays -1 even when all records are in. loadList fills the rows: it finds this
        // search outstanding, reads its results and sets the flag to 1.
        if (progress.received == progress.count) lastNetHighscoreTick_ = Lib_GetTicks();
    }
}

// ---- Scenes ---------------------------------------------------------------------------------

namespace {

constexpr double kColumnGap = 12;  // text stops this far before the next column

}  // namespace

void MenuHighscores::setUpHighscores() {
    ZTEngine& engine = menu_.getEngine();
    const std::string& scene = menu_.getCurrentMenu();
    const bool netScores = scene == kNetScoresScene;
    const bool netTimes = scene == kNetTimesScene;
    const bool reachable = trackerReachable();
    // Otherwise the notice stays visible, and the loop below hides the network rows even if they
    // were loaded earlier.
    if (reachable) hide(engine.getSpriteWithName("Network unavailable"));

    for (int32_t p = 1; p <= kPlaces; ++p) {
        ZTEngineSprite* row = engine.getSpriteWithName(numbered("Highscore%d", p));
        ZTEngineSprite* detail = engine.getSpriteWithName(numbered("Level%d", p));
        std::string name, after, line;
        bool empty = false;
        if (netScores || netTimes) {
            const NetRow& r = (netScores ? netScores_ : netTimes_)[static_cast<size_t>(p)];
            empty = netScores ? r.score == 0 : r.time.empty();
            name = r.name;
            // The closing quote starts here and the opening one is the prefix given to fitCaption,
            // so a row reads 'Ann' 500pts.
            after = netScores ? "' " + std::to_string(r.score) + "pts" : "' " + r.time;
            line = (netScores ? r.level : r.percent) + " at " + r.date + "    " + r.location;
        } else {
            const Entry& e = local_[static_cast<size_t>(p)];
            empty = e.score == 0;
            name = e.name.value_or("");
            after = "' " + numbered("%dpts", e.score);
            line = e.level.value_or("") + " at " + e.date.value_or("") + "    " + " ";
        }
        if (empty || ((netScores || netTimes) && !reachable)) {
            hide(row);
            hide(detail);
            continue;
        }
        // Long names and lines are cut to their column, as the other lists cut theirs.
        if (row) {
            row->setExtra1(menu_scene::kHighlightedFont);
            // The limit is the page edge, or the gap before the detail text when that stands
            // further right: a detail at 300 ends the row at 288.
            double right = menu_text::pageRight(engine, *row);
            if (detail && detail->getPositionX() > row->getPositionX())
                right = std::min(right, detail->getPositionX() - kColumnGap);
            menu_text::fitCaption(*row, "'", name, after, right);
        }
        if (detail) menu_text::fitCaption(*detail, "", line, "", menu_text::pageRight(engine, *detail));
    }
}
