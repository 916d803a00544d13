/*
 * Turns level settings and scene bytes into a property list, saves that to disk, and in the other
 * direction fills settings from a loaded level. writeLevelFile gets its text from levelFileXml;
 * applyLevelSettings works apart from both and shares only the LevelSettings type with them. The
 * scene travels beside the settings as raw bytes and is not touched by applyLevelSettings.
 */
#include "engine/level_file.h"

#include <map>

#include "engine/custom_level.h"
#include "platform/file_io.h"
#include "platform/preferences.h"

namespace {

using platform::PrefValue;

// Switches are stored as the integers 1 and 0, not as property list booleans.
PrefValue flag(bool on) { return PrefValue::integer(on ? 1 : 0); }

}  // namespace

std::string levelFileXml(const LevelSettings& s, const std::vector<uint8_t>& scene) {
    // The map sorts by key, so the order of the lines here has no effect on its contents. The key
    // spellings are part of the format, including which of them contain spaces.
    const std::map<std::string, PrefValue> keys = {
        {"Format version", PrefValue::integer(kLevelFormatVersion)},
        {"Name", PrefValue::string(s.name)},
        {"Creator", PrefValue::string(s.creator)},
        {"Description", PrefValue::string(s.description)},
        {"Shield Energy", PrefValue::integer(s.shieldEnergy)},
        {"Missiles", PrefValue::integer(s.missiles)},
        {"Missiles Max", PrefValue::integer(s.missilesMax)},
        {"Start Rotation", PrefValue::integer(s.startRotation)},
        {"HasMissiles", flag(s.hasMissiles)},
        {"HasYellow", flag(s.hasYellow)},
        {"HasRed", flag(s.hasRed)},
        {"HasGreen", flag(s.hasGreen)},
        {"HasBlue", flag(s.hasBlue)},
        {"HasPellets", flag(s.hasPellets)},
        {"HasBeam", flag(s.hasBeam)},
        {"HasWave", flag(s.hasWave)},
        {"HasHoming", flag(s.hasHoming)},
        {"HasSPellets", flag(s.hasSPellets)},
        {"HasSBeam", flag(s.hasSBeam)},
        {"HasSWave", flag(s.hasSWave)},
        {"HasSHoming", flag(s.hasSHoming)},
        {"Ship Type", PrefValue::integer(s.shipType)},
        {"Shield Type", PrefValue::integer(s.shieldType)},
        {"Music", PrefValue::integer(s.music)},
        {"Quest", PrefValue::integer(s.quest)},
        {"TimeLimit", PrefValue::integer(s.timeLimit)},
        {"ZTScene", PrefValue::data(scene)},
    };
    return platform::propertyListXml(keys);
}

bool writeLevelFile(const std::string& path, const LevelSettings& settings, const std::vector<uint8_t>& scene) {
    const std::string xml = levelFileXml(settings, scene);
    // Empty text counts as failure and stops before the write, so a file already at the path is
    // left alone.
    return !xml.empty() && platform::writeFileAtomically(path, xml.data(), xml.size());
}

void applyLevelSettings(const CustomLevel& level, LevelSettings& s) {
    // A missing text becomes an empty one, so nothing of the previous level's name, creator or
    // description stays behind.
    s.name = level.name.value_or(std::string());
    s.creator = level.creator.value_or(std::string());
    s.description = level.description.value_or(std::string());
    s.shieldEnergy = level.shieldEnergy;
    s.missiles = level.missiles;
    s.missilesMax = level.missilesMax;
    // Unlike the texts, a missing rotation keeps what the settings already hold: with 90 in s and
    // none in the level, it stays 90.
    if (level.startRotation) s.startRotation = *level.startRotation;
    s.hasMissiles = level.hasMissiles;
    s.hasYellow = level.hasYellow;
    s.hasRed = level.hasRed;
    s.hasGreen = level.hasGreen;
    s.hasBlue = level.hasBlue;
    // From here to hasSHoming, any nonzero number counts as on: a 2 becomes true, and saving it
    // again writes 1.
    s.hasPellets = level.hasPellets != 0;
    s.hasBeam = level.hasBeam != 0;
    s.hasWave = level.hasWave != 0;
    s.hasHoming = level.hasHoming != 0;
    s.hasSPellets = level.hasSPellets != 0;
    s.hasSBeam = level.hasSBeam != 0;
    s.hasSWave = level.hasSWave != 0;
    s.hasSHoming = level.hasSHoming != 0;
    s.shipType = level.shipType;
    s.shieldType = level.shieldType;
    s.music = level.music;
    s.quest = level.quest;
    s.timeLimit = level.timeLimit;
}
