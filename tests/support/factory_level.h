#pragma once
// The Factory, the game's level, as the editor opens it: written as a level file, its scene as
// the game has it, and where its ship starts.
#include <filesystem>
#include <string>
#include <utility>

#include "data/levels.h"
#include "data/scenes.h"
#include "engine/custom_level.h"
#include "engine/level_file.h"

// The level file in `folder`; empty when it could not be written.
inline std::string writeFactoryLevel(const std::filesystem::path& folder) {
    const resgen::Level* factory = resgen::levelNamed("The Factory");
    if (!factory) return {};
    resgen::SceneSpec scene{"", factory->records};
    for (SpriteListRecord& r : scene.records) r.layer += kCustomLevelLayerOffset;
    LevelSettings settings;
    settings.name = "The Factory";
    const std::string path = (folder / "The Factory.ZarnokMap").string();
    return writeLevelFile(path, settings, resgen::sceneBytes(scene)) ? path : std::string();
}

// The centre of its start marker, in world units.
inline std::pair<double, double> factoryStart() {
    if (const resgen::Level* factory = resgen::levelNamed("The Factory"))
        for (const SpriteListRecord& r : factory->records)
            if (r.name.size() > 6 && r.name.compare(r.name.size() - 6, 6, " Start") == 0)
                return {r.x + r.width / 2, r.y + r.height / 2};
    return {0, 0};
}
