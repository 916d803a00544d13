#pragma once
// The resource set: the folder holding Data/ (textures, fonts, the project with its sprite
// types and scripts, scenes), Sounds/ and Music/, made by code. Each part can be made on its own; each throws std::runtime_error when a file cannot be
// written or a picture does not fit.
#include <string>
#include <vector>

namespace resgen {

enum class Part { Textures, Fonts, Project, Scenes, Sounds, Music };

struct GeneratorReport {
    std::vector<std::string> written;  // paths below the root, in the order written
    std::vector<std::string> notes;    // what was left out and why
};

void makeFolders(const std::string& root);
void generateTextures(const std::string& root, GeneratorReport& report);
void generateFonts(const std::string& root, GeneratorReport& report);
// The project file with every sprite-type and script file.
void generateProject(const std::string& root, GeneratorReport& report);
// Every scene the program opens.
void generateScenes(const std::string& root, GeneratorReport& report);
void generateSounds(const std::string& root, GeneratorReport& report);
// Needs the `lame` encoder on PATH; without it the music is left out with a note.
void generateMusic(const std::string& root, GeneratorReport& report);

// The manifest of the resource set, "Manifest.txt" at its root: after a first line naming the
// format, one line per file below the root, "CRC-32 (8 hex digits) size path". The game checks
// its installation against it.
inline constexpr const char* kManifestFile = "Manifest.txt";
inline constexpr const char* kManifestHeader = "Zarnok Prime resource set 1";
// Writes the manifest of every file now below the root (the manifest itself left out).
void writeManifest(const std::string& root, GeneratorReport& report);

// Makes the parts asked for (all when the list is empty), then the manifest.
GeneratorReport generate(const std::string& root, const std::vector<Part>& parts);

}  // namespace resgen
