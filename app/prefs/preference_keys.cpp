/*
 * Builds the preference keys that vary at run time, by joining fixed words and blanks to a
 * high-score place or a level file's path, both taken as given.
 */
#include "app/prefs/preference_keys.h"

namespace prefs {

std::string highscoreKey(int place, HighscoreField field) {
    const char* suffix = "Name";
    switch (field) {
    case HighscoreField::Name: suffix = "Name"; break;
    case HighscoreField::Level: suffix = "Level"; break;
    case HighscoreField::Date: suffix = "Date"; break;
    case HighscoreField::Score: suffix = "Score"; break;
    }
    return "High #" + std::to_string(place) + " " + suffix;
}

std::string customLevelBestTimeKey(const std::string& levelFile) { return levelFile + " best time"; }

}  // namespace prefs
