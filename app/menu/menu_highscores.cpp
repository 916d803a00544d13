#include "app/menu/menu_highscores.h"

#include <cstdio>

#include "app/menu/menu_delegate.h"
#include "app/menu/menu_scene_catalog.h"
#include "app/prefs/preference_keys.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "platform/local_time.h"
#include "platform/preferences.h"

namespace {

constexpr const char* kNetScoresScene = "HighscoresNetMenu";
constexpr const char* kNetTimesScene = "HighscoresNet1PMenu";

std::string numbered(const char* pattern, int32_t n) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, static_cast<int>(n));
    return text;
}

void hide(ZTEngineSprite* s) {
    if (s) s->setColorR(0, 0, 0, 0);
}

}  // namespace

MenuHighscores::MenuHighscores(MenuDelegate& menu, platform::Preferences* store, std::function<std::string()> now)
    : menu_(menu), store_(store), now_(std::move(now)) {
    if (!now_) now_ = [] { return platform::localTimeText("%H:%M %Y-%m-%d"); };
    clearHighscores();
}

// ---- Rankings -------------------------------------------------------------------------------

int32_t MenuHighscores::rankNetHighScore(int32_t score) {
    if (score <= 0) return kRankNoScore;
    return kRankUnreachable;  // the count needs the tracker's search
}

int32_t MenuHighscores::rankNetTime(int32_t seconds) {
    const MenuGameServices* game = menu_.getGameServices();
    const bool hard = game && game->isHardMode();
    if (store_) {
        const std::optional<int32_t> best = store_->getInt(hard ? prefs::key::kChecksum2 : prefs::key::kChecksum);
        if (best && seconds >= *best) return kRankNotBetter;
    }
    return kRankUnreachable;  // the count needs the tracker's search
}

int32_t MenuHighscores::registerHighscore(int32_t score, const std::string& level) {
    int32_t place = 0;
    for (int32_t p = 1; p <= kPlaces; ++p) {
        if (local_[static_cast<size_t>(p)].score < score) {
            place = p;
            break;
        }
    }
    if (place != 0) {
        for (int32_t p = kPlaces; p > place; --p) local_[static_cast<size_t>(p)] = local_[static_cast<size_t>(p - 1)];
        local_[static_cast<size_t>(place)] = Entry{"anonymous", level, now_(), score};
    }
    if (trackerReachable()) {
        const int32_t rank = rankNetHighScore(score);
        if (rank + 1 <= 99) return place + 100 * (rank + 1);
    }
    return place;
}

void MenuHighscores::update2PlayerOverlay(const std::string& name1, const std::string&, const std::string&,
                                          int32_t highscoreId) {
    const std::string name = name1.empty() ? "Anonymous" : name1;
    // An id names a place of the table only; anything else that arrives here names nothing.
    const int32_t place = highscoreId % 100;
    if (place >= 1 && place <= kPlaces) local_[static_cast<size_t>(place)].name = name;
    if (highscoreId <= 100) return;
    netHighscoresLoaded_ = 0;  // the network list is read again when next wanted
    // The entry is posted to the tracker, by the host of a network pair only; without a tracker
    // client nothing is posted.
}

void MenuHighscores::updateCustomOverlay(const std::string&, int32_t, int32_t, int32_t, int32_t) {
    netTimesLoaded_ = 0;
    // The time is posted, and only then kept as the personal best, with all ten stars and the
    // tracker reachable; without a tracker client nothing is posted or kept.
}

// ---- Local table ----------------------------------------------------------------------------

void MenuHighscores::clearHighscores() {
    for (int32_t p = 1; p <= kPlaces; ++p) local_[static_cast<size_t>(p)] = Entry{"(empty)", " ", " ", 0};
}

void MenuHighscores::loadHighscores() {
    using prefs::HighscoreField;
    if (!store_ || !store_->has(prefs::highscoreKey(1, HighscoreField::Name))) {
        clearHighscores();
        return;
    }
    for (int32_t p = 1; p <= kPlaces; ++p) {
        Entry& e = local_[static_cast<size_t>(p)];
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

void MenuHighscores::fillUnreachable(std::array<NetRow, kPlaces + 1>& rows, bool scores) {
    for (int32_t p = 1; p <= kPlaces; ++p)
        rows[static_cast<size_t>(p)] = scores ? NetRow{"empty3", "", "", "", "", "", 2} : NetRow{"empty", "", "", "", "", "", 0};
}

void MenuHighscores::getNetworkHighscores() {
    if (!trackerReachable()) fillUnreachable(netScores_, true);
}

void MenuHighscores::getNetworkTimes() {
    if (!trackerReachable()) fillUnreachable(netTimes_, false);
}

void MenuHighscores::prefetchNetworkHighscores() {
    // The background search needs the tracker; without it there is nothing to keep warm.
}

// ---- Scenes ---------------------------------------------------------------------------------

void MenuHighscores::setUpHighscores() {
    ZTEngine& engine = menu_.getEngine();
    const std::string& scene = menu_.getCurrentMenu();
    const bool netScores = scene == kNetScoresScene;
    const bool netTimes = scene == kNetTimesScene;
    const bool reachable = trackerReachable();
    if (reachable) hide(engine.getSpriteWithName("Network unavailable"));

    for (int32_t p = 1; p <= kPlaces; ++p) {
        ZTEngineSprite* row = engine.getSpriteWithName(numbered("Highscore%d", p));
        ZTEngineSprite* detail = engine.getSpriteWithName(numbered("Level%d", p));
        std::string caption, line;
        bool empty = false;
        if (netScores || netTimes) {
            const NetRow& r = (netScores ? netScores_ : netTimes_)[static_cast<size_t>(p)];
            empty = netScores ? r.score == 0 : r.time.empty();
            caption = netScores ? "'" + r.name + "' " + numbered("%dpts", r.score) : "'" + r.name + "' " + r.time;
            line = (netScores ? r.level : r.percent) + " at " + r.date + "    " + r.location;
        } else {
            const Entry& e = local_[static_cast<size_t>(p)];
            empty = e.score == 0;
            caption = "'" + e.name.value_or("") + "' " + numbered("%dpts", e.score);
            line = e.level.value_or("") + " at " + e.date.value_or("") + "    " + " ";
        }
        if (empty || ((netScores || netTimes) && !reachable)) {
            hide(row);
            hide(detail);
            continue;
        }
        if (row) {
            row->setName(caption);
            row->setExtra1(menu_scene::kHighlightedFont);
        }
        if (detail) detail->setName(line);
    }
}
