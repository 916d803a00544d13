#pragma once
// MenuHighscores: the local table of the eleven best co-operative scores (kept in the
// preferences), the two network lists (co-op scores and full-game times), the rankings asked of
// the tracker before an entry is named, and the three highscore scenes.
//
// The tracker is reachable only when a tracker client for searches exists; until networking
// brings one, rank queries answer "unreachable" (9999999), posts are skipped and the network
// lists hold their unreachable placeholders.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/menu/menu_extensions.h"

class MenuDelegate;
namespace platform { class Preferences; }

class MenuHighscores final : public MenuHighscoreScreens {
public:
    static constexpr int32_t kPlaces = 11;
    static constexpr int32_t kRankUnreachable = 9999999;
    static constexpr int32_t kRankNoScore = 999999;
    static constexpr int32_t kRankNotBetter = 99998;

    // `store` holds the table and the personal bests; `now` gives the date text of a new entry
    // (none: the present local time as "%H:%M %Y-%m-%d").
    MenuHighscores(MenuDelegate& menu, platform::Preferences* store, std::function<std::string()> now = {});

    // MenuHighscoreScreens
    void setUpHighscores() override;
    void getNetworkHighscores() override;
    void getNetworkTimes() override;
    void clearHighscores() override;
    void loadHighscores() override;
    void saveHighscores() override;
    void prefetchNetworkHighscores() override;
    TrackerVersionClient* getVesker() override { return nullptr; }  // no client for searches yet
    void releaseVesker() override {}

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

    // One row of a network list.
    struct NetRow {
        std::string name, level, time, percent, date, location;
        int32_t score = 0;
    };
    const NetRow& getNetHighscore(int32_t place) const { return netScores_[static_cast<size_t>(place)]; }
    const NetRow& getNetTime(int32_t place) const { return netTimes_[static_cast<size_t>(place)]; }
    int32_t getNetHighscoresLoadedFlag() const { return netHighscoresLoaded_; }
    int32_t getNetTimesLoadedFlag() const { return netTimesLoaded_; }

private:
    bool trackerReachable() { return getVesker() != nullptr; }
    void fillUnreachable(std::array<NetRow, kPlaces + 1>& rows, bool scores);

    MenuDelegate& menu_;
    platform::Preferences* store_;
    std::function<std::string()> now_;
    std::array<Entry, kPlaces + 1> local_;  // slot 0 unused
    std::array<NetRow, kPlaces + 1> netScores_, netTimes_;
    int32_t netHighscoresLoaded_ = 0, netTimesLoaded_ = 0;  // 0 to load, -1 searching, 1 loaded
};
