#pragma once
// MenuHighscores: the local table of the eleven best co-operative scores (kept in the
// preferences), the two network lists (co-op scores and full-game times), the rankings asked of
// the tracker before an entry is named, and the three highscore scenes.
//
// The tracker is reachable when TCP/IP is available and the menus' own tracker client is open
// (opened on demand through a MenuTrackerService). Without it rank queries answer "unreachable"
// (9999999), posts are skipped and the network lists hold their unreachable placeholders. Every
// wait is a Lib_Delay of 50 ms, and time limits count the library's 60 Hz ticks.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/menu/menu_extensions.h"
#include "app/menu/menu_tracker.h"

class MenuDelegate;
namespace platform { class Preferences; }

class MenuHighscores final : public MenuHighscoreScreens, private MenuTrackerEvents {
public:
    static constexpr int32_t kPlaces = 11;
    static constexpr int32_t kRankUnreachable = 9999999;
    static constexpr int32_t kRankNoScore = 999999;
    static constexpr int32_t kRankNotBetter = 99998;
    static constexpr uint32_t kRankTimeLimitTicks = 600;        // a rank query gives up after 10 s
    static constexpr uint32_t kScoresTimeLimitTicks = 1200;     // the highscore list, 20 s
    static constexpr uint32_t kTimesTimeLimitTicks = 1800;      // the best-times list, 30 s
    static constexpr uint32_t kRefreshTicks = 18000;            // a loaded highscore list stays 5 min
    static constexpr uint32_t kRankId = 1, kPostId = 2, kTimesId = 3, kScoresId = 4;
    static constexpr const char* kScoresQuery = "SORT='-$SCORE' LIMIT=11";
    static constexpr const char* kTimesQuery = "$GAMETIME>1 SORT='>$GAMETIME' LIMIT=11";

    // `store` holds the table and the personal bests; `tracker` opens the menus' tracker client
    // (none: never reachable); `now` gives the date text of a new entry (none: the present local
    // time as "%H:%M %Y-%m-%d").
    MenuHighscores(MenuDelegate& menu, platform::Preferences* store, MenuTrackerService* tracker = nullptr,
                   std::function<std::string()> now = {});
    ~MenuHighscores() override;

    // MenuHighscoreScreens
    void setUpHighscores() override;
    void getNetworkHighscores() override;
    void getNetworkTimes() override;
    void clearHighscores() override;
    void loadHighscores() override;
    void saveHighscores() override;
    void prefetchNetworkHighscores() override;
    MenuTrackerClient* getVesker() override;
    void releaseVesker() override;

    // The search texts of the two rank queries.
    static std::string scoreRankQuery(int32_t score, uint32_t localSeconds);
    static std::string timeRankQuery(int32_t seconds);

    // What the end of play asks.
    int32_t rankNetHighScore(int32_t score);
    int32_t rankNetTime(int32_t seconds);
    int32_t registerHighscore(int32_t score, const std::string& level);  // place + 100 × network rank
    void update2PlayerOverlay(const std::string& name1, const std::string& name2, const std::string& address2,
                              int32_t highscoreId);
    void updateCustomOverlay(const std::string& name, int32_t seconds, int32_t percent, int32_t bullets,
                             int32_t deaths);

    // One place of the local table (1 … 11); texts absent from the preferences stay absent.
    struct Entry {
        std::optional<std::string> name, level, date;
        int32_t score = 0;  // 0: an empty place
    };
    const Entry& getEntry(int32_t place) const { return local_[static_cast<size_t>(place)]; }

    // One row of a network list; the tracker's scores are unsigned.
    struct NetRow {
        std::string name, level, time, percent, date, location;
        uint32_t score = 0;
    };
    const NetRow& getNetHighscore(int32_t place) const { return netScores_[static_cast<size_t>(place)]; }
    const NetRow& getNetTime(int32_t place) const { return netTimes_[static_cast<size_t>(place)]; }
    int32_t getNetHighscoresLoadedFlag() const { return netHighscoresLoaded_; }
    int32_t getNetTimesLoadedFlag() const { return netTimesLoaded_; }
    uint32_t getLastNetHighscoreTick() const { return lastNetHighscoreTick_; }

    // The tracker's events: a NOTIFY of either list makes it load again when next wanted, and so
    // does the end of the login for a loaded list (the tracker no longer watches its search).
    void requestNetworkHighscores() { netHighscoresLoaded_ = 0; }
    void requestNetworkTimes() { netTimesLoaded_ = 0; }

private:
    using Rows = std::array<NetRow, kPlaces + 1>;
    struct NetList;

    void trackerEvent(uint32_t transactionId, uint32_t event) override;
    bool trackerReachable();
    int32_t rankCount(const std::string& query);
    void loadList(const NetList& list);
    bool startSearch(uint32_t id, const char* query);
    static void fillRows(Rows& rows, const NetRow& placeholder);
    static NetRow scoreRow(const TrackerRecord& record);
    static NetRow timeRow(const TrackerRecord& record);

    MenuDelegate& menu_;
    platform::Preferences* store_;
    MenuTrackerService* tracker_;
    std::unique_ptr<MenuTrackerClient> vesker_;
    bool tryGettingVesker_ = true;
    std::function<std::string()> now_;
    std::array<Entry, kPlaces + 1> local_;  // slot 0 unused
    std::array<NetRow, kPlaces + 1> netScores_, netTimes_;
    int32_t netHighscoresLoaded_ = 0, netTimesLoaded_ = 0;  // 0 to load, -1 searching, 1 loaded
    uint32_t lastNetHighscoreTick_ = 0, lastNetTimesTick_ = 0;
    std::string tempNetHighscoreLevel_;  // the score that placed on the network, until it is named
    int32_t tempNetHighscoreScore_ = 0;
};
