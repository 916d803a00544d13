/*
 * Turns a property list, from memory or from a file, into a CustomLevel, and later puts that
 * level's scene into an engine. Both entry points hand their dictionary to levelOf, which reads it
 * through one KeyReader and then checks the scene bytes, so a level comes back whole or not at
 * all, with the reason in the error string. The scene stays raw bytes in the level until
 * loadCustomLevelScene streams it into the engine's sprite list and shifts the layers of what it
 * added.
 */
#include "engine/custom_level.h"

#include <limits>

#include "engine/ds_stream.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/mac_roman.h"
#include "lib/core/real_to_int.h"
#include "platform/plist_file.h"

namespace {

using platform::PlistValue;
using Kind = PlistValue::Kind;

// Out-of-range values stick at the nearest limit instead of wrapping: 3000000000 becomes
// 2147483647.
int32_t clampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// utf8::next moves pos forward itself, so the loop has no step of its own. Empty text passes.
bool isUtf8(const std::string& text) {
    for (size_t pos = 0; pos < text.size();)
        if (!utf8::next(text, pos)) return false;
    return true;
}

// Reads the keys of one dictionary; the first value of a wrong kind stops it with a reason.
class KeyReader {
public:
    // Only a reference is kept, so the dictionary must outlive the reader.
    explicit KeyReader(const platform::PlistDictionary& dict) : dict_(dict) {}

    const std::string& error() const { return error_; }

    // Integers take an integer, a boolean (0 or 1) or a real (truncated).
    void integer(const char* key, int32_t& out) {
        // A missing key leaves out untouched, so the level keeps its default.
        if (const auto v = number(key)) out = *v;
    }
    // Unlike integer(), this assigns even when the key is missing, which clears whatever out held.
    void optionalInteger(const char* key, std::optional<int32_t>& out) { out = number(key); }
    void flag(const char* key, bool& out) {
        // Any nonzero number counts as true, but a real is truncated first: 0.5 gives false, -1
        // gives true.
        if (const auto v = number(key)) out = *v != 0;
    }
    void text(const char* key, std::optional<std::string>& out) {
        const PlistValue* v = find(key);
        if (!v) return;
        if (v->kind != Kind::kString) return wrongKind(key, "text");
        if (!isUtf8(v->text)) return wrongKind(key, "valid UTF-8 text");
        out = v->text;
    }
    void data(const char* key, std::vector<uint8_t>& out) {
        const PlistValue* v = find(key);
        if (!v) return;
        if (v->kind != Kind::kData) return wrongKind(key, "data");
        out = v->data;
    }

private:
    const PlistValue* find(const char* key) const {
        // After the first error every lookup finds nothing, so later reads change no plain field
        // and cannot overwrite the first reason.
        if (!error_.empty()) return nullptr;
        const auto it = dict_.find(key);
        return it == dict_.end() ? nullptr : &it->second;
    }

    std::optional<int32_t> number(const char* key) {
        const PlistValue* v = find(key);
        if (!v) return std::nullopt;
        switch (v->kind) {
        case Kind::kInteger: return clampToInt32(v->integer);
        case Kind::kBoolean: return v->boolean ? 1 : 0;
        case Kind::kReal: return truncToInt32(v->real);
        default: wrongKind(key, "a number"); return std::nullopt;
        }
    }

    void wrongKind(const char* key, const char* expected) {
        error_ = std::string("the value of \"") + key + "\" is not " + expected;
    }

    const platform::PlistDictionary& dict_;
    std::string error_;
};

// Callers that don't want the reason may pass null.
void setError(std::string* error, const std::string& why) {
    if (error) *error = why;
}

std::optional<CustomLevel> levelOf(const platform::PlistDictionary& dict, std::string* error) {
    CustomLevel level;
    KeyReader r(dict);
    r.optionalInteger("Format version", level.formatVersion);
    r.text("Name", level.name);
    r.text("Creator", level.creator);
    r.text("Description", level.description);
    r.integer("Shield Energy", level.shieldEnergy);
    r.integer("Missiles", level.missiles);
    r.integer("Missiles Max", level.missilesMax);
    r.optionalInteger("Start Rotation", level.startRotation);
    r.flag("HasMissiles", level.hasMissiles);
    r.flag("HasYellow", level.hasYellow);
    r.flag("HasRed", level.hasRed);
    r.flag("HasGreen", level.hasGreen);
    r.flag("HasBlue", level.hasBlue);
    r.integer("HasPellets", level.hasPellets);
    r.integer("HasBeam", level.hasBeam);
    r.integer("HasWave", level.hasWave);
    r.integer("HasHoming", level.hasHoming);
    r.integer("HasSPellets", level.hasSPellets);
    r.integer("HasSBeam", level.hasSBeam);
    r.integer("HasSWave", level.hasSWave);
    r.integer("HasSHoming", level.hasSHoming);
    r.integer("Ship Type", level.shipType);
    r.integer("Shield Type", level.shieldType);
    r.integer("Music", level.music);
    r.integer("Quest", level.quest);
    r.integer("TimeLimit", level.timeLimit);
    r.data("ZTScene", level.scene);
    // One check after all the reads is enough, because the reader keeps its first error. The
    // partly filled level is dropped.
    if (!r.error().empty()) {
        setError(error, r.error());
        return std::nullopt;
    }
    // A missing or empty scene is accepted unchecked; loadCustomLevelScene then adds nothing and
    // returns 0.
    if (!level.scene.empty()) {
        DSStream scene(level.scene);
        std::string why;
        if (!checkSceneStream(scene, &why)) {
            setError(error, "\"ZTScene\": " + why);
            return std::nullopt;
        }
    }
    return level;
}

}  // namespace

std::optional<CustomLevel> parseCustomLevel(const uint8_t* bytes, size_t length, std::string* error) {
    const auto dict = platform::parsePlistDictionary(bytes, length, error);
    if (!dict) return std::nullopt;
    return levelOf(*dict, error);
}

std::optional<CustomLevel> readCustomLevelFile(const std::string& path, std::string* error) {
    const auto dict = platform::readPlistDictionaryFile(path, error);
    if (!dict) return std::nullopt;
    return levelOf(*dict, error);
}

int32_t loadCustomLevelScene(ZTEngine& engine, const CustomLevel& level) {
    if (level.scene.empty()) return 0;
    // The old head marks where the new sprites end: the loop below counts on the loader putting
    // them in front of it. If the list was empty, the mark is null and the walk covers the whole
    // list. Sprites already there keep their layers. The subtraction is done in 64 bits, so it
    // cannot overflow before the clamp.
    const ZTEngine::SpriteRef before = engine.getSpriteList();
    DSStream stream(level.scene);
    const int32_t records = engine.loadSpriteListFromStream(stream);
    for (ZTEngineSprite* s = engine.getSpriteList().get(); s && s != before.get(); s = s->getNext().get())
        s->setLayer(clampToInt32(int64_t{s->getLayer()} - kCustomLevelLayerOffset));
    return records;
}

// Any number outside 1 to 6, zero and negatives included, falls back to "Wasteland".
std::string customLevelMusic(int32_t music) {
    switch (music) {
    case 1: return "Volcano";
    case 2: return "Factory";
    case 3: return "Ice Caves";
    case 4: return "Forest";
    case 5: return "Boss";
    case 6: return "Menu";
    default: return "Wasteland";
    }
}
