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
// The scenes play opens over the world (heads-up display, pause, messages, save menus, the end of
// play) and the pages of the ending, built from the gameplay's scene catalog; part of buildScenes().
std::vector<SceneSpec> buildGameScenes();

// The solo levels (data/levels.h), written beside the other scenes.
std::vector<SceneSpec> buildLevelScenes();

class SceneBuilder;
// Parts that menu and in-game pages share: the three rows of the saved-game list with its
// arrows (row buttons on `buttonLayer`), and the figures of a finished two-player match,
// `dy` lower than on a full menu page, the players' names heading their columns.
void savedGameRows(SceneBuilder& b, double top, int32_t buttonLayer);
void aftermathFigures(SceneBuilder& b, bool versus, double dy);

// The scene stream of a scene, written by the engine's record writer.
std::vector<uint8_t> sceneBytes(const SceneSpec& scene);

}  // namespace resgen
