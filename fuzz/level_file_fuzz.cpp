// Reads arbitrary bytes twice: as a scene stream loaded into an engine, and as a custom level
// file whose scene is then loaded. Any read outside the bytes shows up under the sanitizers;
// the checks below stop when the reader and the scene check disagree, or a saved scene does not
// load back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/custom_level.h"
#include "engine/ds_stream.h"
#include "engine/engine_services.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz_support::check;
using fuzz_support::StillClock;

struct StillRand final : CRandSource {
    int32_t rand() override { return 7; }
};

struct PlainFonts final : EngineFonts {
    int32_t font = 0;
    void setCurrentFont(int32_t f) override { font = f >= 0 && f <= 9 ? f : 0; }
    int32_t getCurrentFont() const override { return font; }
    int32_t getTextWidthInt(const std::string& text, double) const override {
        return static_cast<int32_t>(text.size());
    }
};

// Three sprite types (the second starts a script of its own) and five scripts.
struct Engine {
    StillClock clock;
    StillRand rand;
    ZTEngine engine{clock};
    Engine() {
        engine.setRandSource(&rand);
        engine.setFonts(std::make_shared<PlainFonts>());
        for (int i = 0; i < 3; ++i) {
            auto type = std::make_shared<ZTEngineMasterSprite>(&engine);
            type->setDefaultScript(i == 1 ? 3 : 0);
            engine.addMasterSprite(type);
        }
        for (int i = 0; i < 5; ++i) {
            auto script = std::make_shared<ZTEngineScript>();
            script->addCommand(14, 10 * i, 0, 1, 0, 0, 0);
            engine.addScript(script);
        }
        engine.resetSynchronizedCounter(true, 1);
    }
    int32_t sprites() const {
        int32_t n = 0;
        for (ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) ++n;
        return n;
    }
};

void loadScene(const uint8_t* data, size_t size) {
    DSStream checked(data, size);
    const auto records = checkSceneStream(checked);
    Engine first;
    DSStream stream(data, size);
    std::string error;
    const int32_t read = first.engine.loadSpriteListFromStream(stream, &error);
    check(records ? read == *records && error.empty() : !error.empty());

    DSStream saved;
    first.engine.saveSpriteListToStream(saved);
    Engine second;
    saved.skipBackward(saved.position());
    check(second.engine.loadSpriteListFromStream(saved, &error) == first.sprites());
    check(error.empty());
}

void loadLevel(const uint8_t* data, size_t size) {
    std::string error;
    const auto level = parseCustomLevel(data, size, &error);
    if (!level) {
        check(!error.empty());
        return;
    }
    DSStream scene(level->scene);
    const auto records = level->scene.empty() ? std::optional<int32_t>(0) : checkSceneStream(scene);
    check(records.has_value());
    Engine e;
    check(loadCustomLevelScene(e.engine, *level) == *records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    loadScene(data, size);
    loadLevel(data, size);
    return 0;
}
