// Takes arbitrary bytes as one of the engine's resource files, the first byte picking which: a
// project file, a sprite-type file, a script file or a font file. Each is written into a folder
// of its own and read as the engine reads it; what was read is saved and read back, and must
// come back the same. Any read outside the bytes shows up under the sanitizers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/engine_services.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_fonts.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz_support::check;
using fuzz_support::StillClock;

// A data folder for this process (in memory where the machine has such a folder), removed at exit.
const std::string& dataFolder() {
    static const std::string* const folder = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr;
        std::string pattern =
            ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "zarnok-fuzz-XXXXXX")
                .string();
        check(::mkdtemp(pattern.data()) != nullptr);
        for (const char* sub : {"/Sprites", "/Scripts", "/Fonts"}) std::filesystem::create_directories(pattern + sub);
        std::atexit([] { std::filesystem::remove_all(*folder); });
        return new std::string(pattern + "/");
    }();
    return *folder;
}

std::string write(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = dataFolder() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    check(static_cast<bool>(out));
    return path;
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void project(const uint8_t* data, size_t size) {
    StillClock clock;
    ZTEngine engine(clock);
    engine.loadProject(write("Project.ZTProject", data, size));
    for (int32_t i = 0; i < 4; ++i) (void)engine.getSpriteMapEntry(i);
}

// What was read, saved and read again saves the same bytes once more. (One save may still change:
// an empty text is stored as nothing and reads back as "ERROR".)
void spriteType(const uint8_t* data, size_t size) {
    StillClock clock;
    ZTEngine engine(clock);
    engine.setPath(dataFolder());
    write("Sprites/Sprite 1.ZTSprite", data, size);
    auto type = ZTEngineMasterSprite::newWithFile("Sprite 1.ZTSprite", &engine);
    check(type != nullptr && type->getSizeX() > 0 && type->getSizeY() > 0);  // a file keeps sizes below 1
    std::string saved;
    for (int round = 2; round <= 4; ++round) {
        const std::string name = "Sprite " + std::to_string(round) + ".ZTSprite";
        if (!type->saveToFile(name)) return;
        const std::string bytes = bytesOf(dataFolder() + "Sprites/" + name);
        if (round == 4) check(bytes == saved);
        saved = bytes;
        type = ZTEngineMasterSprite::newWithFile(name, &engine);
    }
}

void script(const uint8_t* data, size_t size) {
    auto s = ZTEngineScript::newWithFile(write("Scripts/Script 1.ZTScript", data, size));
    check(s != nullptr);
    std::string saved;
    for (int round = 2; round <= 4; ++round) {
        const std::string path = dataFolder() + "Scripts/Script " + std::to_string(round) + ".ZTScript";
        if (!s->saveToFile(path)) return;
        const std::string bytes = bytesOf(path);
        if (round == 4) check(bytes == saved);
        saved = bytes;
        s = ZTEngineScript::newWithFile(path);
    }
}

void font(const uint8_t* data, size_t size) {
    ZTEngineFonts fonts;
    const bool loaded = fonts.loadFontFile(1, write("Fonts/Font 1.ZTFont", data, size));
    check(!loaded || size >= ZTEngineFonts::kFileSize);
    fonts.setCurrentFont(1);
    (void)fonts.getTextWidth("The quick brown fox \xA5\xFF", 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 4) {
        case 0: project(data + 1, size - 1); break;
        case 1: spriteType(data + 1, size - 1); break;
        case 2: script(data + 1, size - 1); break;
        default: font(data + 1, size - 1); break;
    }
    return 0;
}
