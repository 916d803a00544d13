#pragma once
// What the editor-side step makes and the game-side step plays: the folder in the build tree
// between them, and the level's names and settings both steps check.
#include <cstdlib>
#include <string>

namespace made_level {

// The folder the editor saves into; the game step copies from it.
inline std::string folder() {
    const char* out = std::getenv("ZARNOK_TEST_OUTPUT");
    return std::string(out ? out : ".") + "/made-levels";
}

inline constexpr const char* kRaceFile = "Made Race.ZarnokMap";
inline constexpr const char* kRaceName = "Made Race";
inline constexpr const char* kRaceCreator = "A Designer";
inline constexpr const char* kRaceDescription = "Fly up into the goal.";
inline constexpr int kRaceTimeLimit = 90;

inline constexpr const char* kTimeoutFile = "Made Timeout.ZarnokMap";
inline constexpr const char* kTimeoutName = "Made Timeout";
inline constexpr int kTimeoutLimit = 3;

// Where the editor puts the ship start (centre) and the goal, in world units.
inline constexpr double kStartX = 400, kStartY = 300;
inline constexpr double kGoalX = 400, kGoalY = 0;  // a short way up, where Forward flies
inline constexpr int kWheelLayer = 10, kCarLayer = 2;

}  // namespace made_level
