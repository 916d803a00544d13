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

// Writes the manifest (engine/resource_manifest.h) of every file now below the root.
void writeManifest(const std::string& root, GeneratorReport& report);

// Makes the parts asked for (all when the list is empty), then the manifest.
GeneratorReport generate(const std::string& root, const std::vector<Part>& parts);

}  // namespace resgen
