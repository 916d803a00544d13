#pragma once
// The writing side of a custom level file ("ZarnokMap"): the level settings as the editor's
// controls hold them, and the file written from them (by the editor, and by the resource
// generator for the sample levels). The reader beside it (custom_level.h) reads them back.
#include <cstdint>
#include <string>
#include <vector>

struct CustomLevel;

// The level-setting controls of a document's window.
struct LevelSettings {
    std::string name;         // InfoName
    std::string creator;      // InfoCreator
    std::string description;  // InfoDescription
    int32_t startRotation = 0;   // InfoStartRotation, degrees
    int32_t shieldEnergy = 0;    // InfoStartShield
    int32_t missiles = 0;        // InfoStartMissiles
    int32_t missilesMax = 0;     // InfoStartMissilesMax
    // Equipment check boxes, in the file's key order.
    bool hasMissiles = false;
    bool hasYellow = false, hasRed = false, hasGreen = false, hasBlue = false;
    bool hasPellets = false, hasBeam = false, hasWave = false, hasHoming = false;
    bool hasSPellets = false, hasSBeam = false, hasSWave = false, hasSHoming = false;
    // Pop-up menus: the selected item's index.
    int32_t shipType = 0;    // InfoStartShipMenu
    int32_t shieldType = 0;  // InfoStartShieldMenu
    int32_t music = 0;       // InfoMusicMenu
    int32_t quest = 0;       // InfoQuestMenu
    int32_t timeLimit = 0;   // InfoTimeLimit, seconds

    bool operator==(const LevelSettings&) const = default;
};

// The version the editor writes under "Format version"; a file with a higher one came from a
// later editor.
inline constexpr int32_t kLevelFormatVersion = 1;

// The file's XML property-list form: every key, the "Has..." keys as the integers 0 or 1, and
// "ZTScene" holding `scene` (a scene stream, its layers already raised by 13).
std::string levelFileXml(const LevelSettings& settings, const std::vector<uint8_t>& scene);

// Writes that form to `path` through a temporary file; false (the old file untouched) when the
// write fails.
bool writeLevelFile(const std::string& path, const LevelSettings& settings, const std::vector<uint8_t>& scene);

// Fills the controls from a level read from a file: every key the file lacks reads as 0, off or
// the first item, a missing text as empty, and a missing "Start Rotation" keeps what `settings`
// held.
void applyLevelSettings(const CustomLevel& level, LevelSettings& settings);
