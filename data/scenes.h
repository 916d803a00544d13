#pragma once
// Every scene the program opens, as records of the engine's scene stream: the two loading
// screens, the menus with the captions the click dispatch matches (trailing blanks count), the
// sprites the menu code fills by name or by tag, and the bestiary pages.
#include <string>
#include <vector>

#include "engine/zt_engine_files.h"

namespace resgen {

struct SceneSpec {
    std::string name;  // the file is "Data/Scenes/" + name + ".ZTScene"
    std::vector<SpriteListRecord> records;
};

// The bestiary pages "Bestiary1" to "Bestiary<kBestiaryPages>".
constexpr int kBestiaryPages = 33;

std::vector<SceneSpec> buildScenes();

// The scene stream of a scene, written by the engine's record writer.
std::vector<uint8_t> sceneBytes(const SceneSpec& scene);

}  // namespace resgen
