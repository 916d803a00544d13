#pragma once
// The levels outside the solo world: the six two-player arenas ("Wasteland", "Factory",
// "Volcano", "Ice Caves", "Forest", "Crazy Zone"), written as scenes beside the others, and the
// sample custom levels, written as the level editor writes them into the "Custom Levels" folder
// that the game finds beside its resources folder.
#include <string>
#include <vector>

#include "data/generator.h"
#include "data/scenes.h"
#include "engine/level_file.h"

namespace resgen {

// The arenas by two-player level number, 1 to 6.
std::vector<SceneSpec> buildArenaScenes();

struct SampleLevel {
    std::string file;  // below "Custom Levels/", sub-folders included
    LevelSettings settings;
    std::vector<SpriteListRecord> records;  // layers as played; raised by 13 in the file
};
std::vector<SampleLevel> sampleLevels();

// Writes the samples into `folder` (sub-folders made as needed); the arenas go with the other
// scenes. Reported paths are below `folder`.
void generateSampleLevels(const std::string& folder, GeneratorReport& report);

}  // namespace resgen
