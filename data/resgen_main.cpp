// zarnok-resgen ROOT [textures|fonts|project|scenes|sounds|music ...] [--levels FOLDER]: makes the
// game's resource set in ROOT, and the sample custom levels in FOLDER (the "Custom Levels" folder
// beside ROOT, where the game looks for them).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "data/arena_levels.h"
#include "data/generator.h"

// Reads all arguments before generating, so a mistyped part ends the run with nothing written. The
// exit code is 2 for bad arguments, 1 when generating throws and 0 on success.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zarnok-resgen ROOT [textures|fonts|project|scenes|sounds|music ...] [--levels FOLDER]\n");
        return 2;
    }
    // Keeps the order given, repeats included, and stays empty when no part is named.
    std::vector<resgen::Part> parts;
    std::string levels;
    for (int i = 2; i < argc; ++i) {
        const std::string p = argv[i];
        // As the last argument, --levels has no folder to take and falls through to the unknown
        // part error. Given twice, the later folder wins.
        if (p == "--levels" && i + 1 < argc) levels = argv[++i];
        else if (p == "textures") parts.push_back(resgen::Part::Textures);
        else if (p == "fonts") parts.push_back(resgen::Part::Fonts);
        else if (p == "project") parts.push_back(resgen::Part::Project);
        else if (p == "scenes") parts.push_back(resgen::Part::Scenes);
        else if (p == "sounds") parts.push_back(resgen::Part::Sounds);
        else if (p == "music") parts.push_back(resgen::Part::Music);
        else {
            std::fprintf(stderr, "zarnok-resgen: unknown part '%s'\n", p.c_str());
            return 2;
        }
    }
    try {
        const auto report = resgen::generate(argv[1], parts);
        for (const std::string& n : report.notes) std::printf("zarnok-resgen: %s\n", n.c_str());
        std::printf("zarnok-resgen: %zu files in %s\n", report.written.size(), argv[1]);
        // The levels come after the resource set, so they are not made if that throws; they have
        // their own report and are counted separately.
        if (!levels.empty()) {
            resgen::GeneratorReport samples;
            resgen::generateSampleLevels(levels, samples);
            std::printf("zarnok-resgen: %zu levels in %s\n", samples.written.size(), levels.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarnok-resgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
