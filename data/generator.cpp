/*
 * Fills a resource folder on disk: generate makes the folders, runs the wanted parts in a fixed
 * order and ends with the manifest. The functions here share only the root path and the report,
 * which gains a path once its file is in place. A failed write throws, so the parts after it and
 * the manifest are not made and the caller gets no report. A missing MP3 encoder only leaves a
 * note, and the run goes on.
 */
#include "data/generator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "data/atlases.h"
#include "data/bitmap_font.h"
#include "data/music.h"
#include "data/project.h"
#include "data/scenes.h"
#include "data/sound_effects.h"
#include "engine/resource_manifest.h"
#include "platform/file_io.h"

namespace resgen {

namespace fs = std::filesystem;

namespace {

// The path below the root serves both the error text and the report, so neither of them shows the
// root itself.
void save(const std::string& root, const std::string& relative, const std::vector<uint8_t>& bytes,
          GeneratorReport& report) {
    if (!platform::writeFileAtomically(root + "/" + relative, bytes.data(), bytes.size()))
        throw std::runtime_error("cannot write " + relative);
    report.written.push_back(relative);
}

void savePng(const std::string& root, const std::string& relative, const Canvas& canvas, GeneratorReport& report) {
    if (!writePng(canvas, root + "/" + relative)) throw std::runtime_error("cannot write " + relative);
    report.written.push_back(relative);
}

}  // namespace

void makeFolders(const std::string& root) {
    // create_directories also makes missing parents and accepts folders that are already there, so
    // a run over an existing root works.
    for (const char* sub : {"Data/Textures", "Data/Fonts", "Data/Sprites", "Data/Scripts", "Data/Scenes", "Sounds", "Music"}) fs::create_directories(fs::path(root) / sub);
}

void generateTextures(const std::string& root, GeneratorReport& report) {
    const AtlasSet& set = atlasSet();
    const auto& list = atlasList();
    // The first three atlases in the list have no picture in the set, so the two indexes stay
    // three apart: list[3] goes with images[0], list[4] with images[1].
    for (size_t i = 3; i < list.size(); ++i) savePng(root, "Data/Textures/" + list[i].file, set.images[i - 3], report);
}

void generateFonts(const std::string& root, GeneratorReport& report) {
    const GameFontSet& set = gameFontSet();
    const std::string data = root + "/Data/";
    for (size_t i = 0; i < set.fonts.size(); ++i) {
        // Styles and drawn fonts are matched by position alone; a different order in one of them
        // would save a picture under another font's name.
        const FontStyle& style = gameFonts()[i];
        savePng(root, "Data/Textures/" + style.file, set.fonts[i].atlas, report);
        const std::string file = ZTEngineFonts::fontFileName(style.number);
        if (!set.tables.saveFont(style.number, data)) throw std::runtime_error("cannot write Data/" + file);
        report.written.push_back("Data/" + file);
    }
    // The engine's start-up message draws with this while no atlas is loaded yet; the image
    // is read by its content, whatever the name says.
    savePng(root, "Data/Textures/Font.tiff", set.fonts.front().atlas, report);
}

void generateSounds(const std::string& root, GeneratorReport& report) {
    for (const SoundEffect& e : soundEffects()) save(root, "Sounds/" + e.file, aiffBytes(renderEffect(e)), report);
}

void generateMusic(const std::string& root, GeneratorReport& report) {
    const auto lame = findProgram("lame");
    if (!lame) {
        report.notes.push_back("no MP3 encoder (lame) on PATH: the music was left out");
        return;
    }
    struct Job {
        std::string wave, mp3, relative;
        pid_t pid;
    };
    // Encoders are started one after another without waiting, so they run side by side while the
    // next tune is rendered.
    std::vector<Job> jobs;
    std::string failure;
    for (const Tune& t : tunes()) {
        const std::string relative = "Music/" + t.file;
        const std::string mp3 = root + "/" + relative;
        const std::string wave = mp3 + ".wav";
        const auto bytes = waveBytes(renderTune(t));
        if (!platform::writeFileAtomically(wave, bytes.data(), bytes.size())) {
            failure = "cannot write " + wave;
            break;
        }
        // The encoder writes to a .part name, so an unfinished file never stands under the final
        // one.
        const auto pid = startMp3Encoder(*lame, wave, mp3 + ".part");
        if (!pid) {
            fs::remove(wave);
            failure = "cannot start " + *lame;
            break;
        }
        jobs.push_back({wave, mp3, relative, *pid});
    }
    // This loop runs even after a failure above, so that each encoder already started is waited
    // for and its wave file removed. The first failure is kept and thrown only at the end; tunes
    // that did encode stay in place.
    for (const Job& j : jobs) {
        const bool ok = waitForEncoder(j.pid);
        std::error_code ec;
        fs::remove(j.wave, ec);
        if (ok) fs::rename(j.mp3 + ".part", j.mp3, ec);
        if (!ok || ec) {
            fs::remove(j.mp3 + ".part", ec);
            if (failure.empty()) failure = "encoding " + j.relative + " failed";
            continue;
        }
        report.written.push_back(j.relative);
    }
    if (!failure.empty()) throw std::runtime_error(failure);
}

void writeManifest(const std::string& root, GeneratorReport& report) {
    // The text is built from the files found under the root, so this has to come after the last
    // part is written.
    const auto text = makeManifestText(root);
    if (!text) throw std::runtime_error("cannot read a file of the resource set for its manifest");
    if (!platform::writeFileAtomically(root + "/" + kManifestFile, text->data(), text->size()))
        throw std::runtime_error(std::string("cannot write ") + kManifestFile);
    report.written.push_back(kManifestFile);
}

GeneratorReport generate(const std::string& root, const std::vector<Part>& parts) {
    GeneratorReport report;
    makeFolders(root);
    // The list only selects: its order and any duplicates change nothing, and an empty one selects
    // every part.
    auto wanted = [&](Part p) { return parts.empty() || std::find(parts.begin(), parts.end(), p) != parts.end(); };
    if (wanted(Part::Fonts)) generateFonts(root, report);
    if (wanted(Part::Textures)) generateTextures(root, report);
    if (wanted(Part::Project)) generateProject(root, report);
    if (wanted(Part::Scenes)) generateScenes(root, report);
    if (wanted(Part::Sounds)) generateSounds(root, report);
    if (wanted(Part::Music)) generateMusic(root, report);
    writeManifest(root, report);
    return report;
}

}  // namespace resgen
