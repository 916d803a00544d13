#pragma once
// Custom level files ("ZarnokMap"): a property-list dictionary (XML or binary) of a level's
// settings and its scene, written by the level editor and read by the game's level list and
// level loading. The files come from other people: a file is read whole and checked, its
// scene included, before anything is handed out, so a level that fails to read changes
// nothing and says why.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ZTEngine;

struct CustomLevel {
    std::optional<int32_t> formatVersion;  // "Format version"; above 1: a later editor wrote it
    std::optional<std::string> name;         // "Name": the level's title; missing: no text
    std::optional<std::string> creator;      // "Creator"
    std::optional<std::string> description;  // "Description"
    int32_t shieldEnergy = 0;                 // "Shield Energy"
    int32_t missiles = 0;                     // "Missiles"
    int32_t missilesMax = 0;                  // "Missiles Max"
    std::optional<int32_t> startRotation;     // "Start Rotation", degrees; optional
    // Equipment at the start. The editor writes every "Has..." key as the integer 0 or 1; a
    // boolean reads the same.
    bool hasMissiles = false;                 // "HasMissiles"
    bool hasYellow = false, hasRed = false, hasGreen = false, hasBlue = false;
    int32_t hasPellets = 0, hasBeam = 0, hasWave = 0, hasHoming = 0;      // weapon types owned
    int32_t hasSPellets = 0, hasSBeam = 0, hasSWave = 0, hasSHoming = 0;  // non-zero: super form
    int32_t shipType = 0;    // "Ship Type": 0, 1 or 2
    int32_t shieldType = 0;  // "Shield Type": 0, 1 or 2
    int32_t music = 0;       // "Music": see customLevelMusic
    int32_t quest = 0;       // "Quest": 0 none, 1 defeat the boss, 2 reach "Race Goal", 3 collect 5 stars
    int32_t timeLimit = 0;   // "TimeLimit", seconds; 0 none
    std::vector<uint8_t> scene;  // "ZTScene": a scene stream, layers stored 13 higher; missing: empty
};

// Drawing layers are stored this much higher in a level's scene.
inline constexpr int32_t kCustomLevelLayerOffset = 13;

// The level in a file's bytes; nothing, with the reason in `error`, when they are not a
// property-list dictionary, a key holds a value of the wrong kind, or the scene is cut off.
// Missing keys read as 0, no text, or an empty scene.
std::optional<CustomLevel> parseCustomLevel(const uint8_t* bytes, size_t length,
                                            std::string* error = nullptr);
std::optional<CustomLevel> readCustomLevelFile(const std::string& path, std::string* error = nullptr);

// Loads the level's scene into the engine's visible list, on top of what it holds, and lowers
// the layer of every sprite it made by 13; answers the records read.
int32_t loadCustomLevelScene(ZTEngine& engine, const CustomLevel& level);

// The music of "Music": 1 "Volcano", 2 "Factory", 3 "Ice Caves", 4 "Forest", 5 "Boss", 6 "Menu",
// any other value "Wasteland".
std::string customLevelMusic(int32_t music);
