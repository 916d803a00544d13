#pragma once
// The scene stream: zero or more SpriteListRecords closed by the string "[End of File]", with
// no count and no header. The engine's scene reader and writer (ZTEngine, zt_engine_files.cpp)
// and the custom level reader share these pieces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class DSStream;

inline constexpr std::string_view kSceneEndMarker = "[End of File]";

// The most sprites one scene (a menu, a level, a custom level) may hold: the engine's lists are
// walked whole many times a frame, and a scene beyond this is refused before any sprite is made.
inline constexpr int32_t kSceneSpriteLimit = 10'000;

// One sprite of a scene, fields in file order (4 + name bytes + 100 bytes).
struct SpriteListRecord {
    std::string name;        // a text sprite's text
    int32_t spriteType = 0;  // 0 loads as 1
    int32_t script = 0;      // 0: none
    double x = 0, y = 0, width = 0, height = 0;
    double red = 1, green = 1, blue = 1, alpha = 1;
    double rotation = 0;
    int32_t solidState = 0;  // 99: a text sprite
    int32_t layer = 0;
    int32_t tiled = 0;       // its lowest byte is the flag
    int32_t extra1 = 0;      // a text sprite's font
    int32_t extra2 = 0;

    void writeTo(DSStream& stream) const;
    // The fields after the name; throws StreamRangeError when the stream ends inside them.
    void readAfterName(DSStream& stream);
};

// The next entry of a scene stream: a record, or nothing at the end marker. Throws
// StreamRangeError when the stream ends first.
std::optional<SpriteListRecord> readSceneEntry(DSStream& stream);

// Walks a scene stream without an engine: the number of records up to the end marker, or
// nothing (with the reason in `error`) when the stream ends first or holds more records than
// kSceneSpriteLimit (the walk stops there).
std::optional<int32_t> checkSceneStream(DSStream& stream, std::string* error = nullptr);

// The name a dotted child is attached to: "Turret" for "Turret.Barrel"; nothing when the name
// has no extension (none after the last full stop of its last "/" part, or only a leading one).
std::optional<std::string> parentNameOf(const std::string& name);
