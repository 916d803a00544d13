/*
 * Builds the project by loading a small starter file into an engine object, filling that engine
 * with sprite types and scripts, and having it save everything. The same path is written twice:
 * first with the atlas list alone, then by the engine with the full contents. A failed write or
 * read-back throws, and the report grows after all the writes have succeeded.
 */
#include "data/project.h"

#include <memory>
#include <stdexcept>

#include "data/atlases.h"
#include "data/scripts.h"
#include "data/sprite_types.h"
#include "engine/ds_stream.h"
#include "engine/engine_services.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"

namespace resgen {

namespace {

// The generator's engine never runs: its clocks stand still.
struct StoppedClock final : EngineClock {
    uint32_t milliseconds() const override { return 0; }
    uint32_t systemTicks() const override { return 0; }
};

}  // namespace

std::string projectPath(const std::string& root) { return root + "/Data/Project.ZTProject"; }

void generateProject(const std::string& root, GeneratorReport& report) {
    const std::string path = projectPath(root);
    // The engine writes only the atlases it read from a project file, so the atlas list goes
    // in first on its own; the engine then adds the types and scripts and writes everything.
    DSStream atlases;
    atlases.packInt(static_cast<int32_t>(atlasList().size()));
    for (const AtlasInfo& a : atlasList()) {
        atlases.packNSString(a.name);
        atlases.packNSString(a.file);
    }
    atlases.packInt(0);
    atlases.packInt(0);
    if (!atlases.writeToFile(path)) throw std::runtime_error("cannot write Data/Project.ZTProject");

    // Declared before the engine, which is given it, so that it is destroyed after the engine.
    const StoppedClock clock;
    ZTEngine engine(clock);
    // The count is compared as well, so a load that succeeds but yields a different number of
    // atlases also stops the run.
    if (!engine.loadProject(path) || engine.getNumberOfSpriteMaps() != static_cast<int32_t>(atlasList().size()))
        throw std::runtime_error("the engine did not read the atlas list back");
    for (const SpriteTypeSpec& spec : spriteTypeSpecs(atlasSet())) {
        // A new object per entry, since the engine is handed the pointer itself. The type also
        // gets the engine's address.
        auto type = std::make_shared<ZTEngineMasterSprite>(&engine);
        applySpriteTypeSpec(spec, *type);
        engine.addMasterSprite(type);
    }
    for (const ScriptSpec& spec : scriptSpecs()) {
        auto s = std::make_shared<ZTEngineScript>();
        s->setName(spec.name);
        for (const _structTagCommand& c : spec.commands)
            s->addCommand(c.command, c.time, c.intValue, c.value1, c.value2, c.value3, c.value4);
        engine.addScript(s);
    }
    // Overwrites the starter file. The resource files are tried only if the project file was
    // saved.
    if (!engine.saveToFile(path) || !engine.saveResourcesToFile(path))
        throw std::runtime_error("cannot write the project's files");
    report.written.push_back("Data/Project.ZTProject");
    // The names are rebuilt from the engine's counts, numbered from 1, so they must match the
    // names its writer uses.
    for (int32_t n = 1; n <= engine.getNumberOfMasterSprites(); ++n)
        report.written.push_back("Data/Sprites/Sprite " + std::to_string(n) + ".ZTSprite");
    for (int32_t n = 1; n <= engine.getNumberOfScripts(); ++n)
        report.written.push_back("Data/Scripts/Script " + std::to_string(n) + ".ZTScript");
}

}  // namespace resgen
