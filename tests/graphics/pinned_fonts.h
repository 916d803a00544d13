#pragma once
// A fontconfig set-up private to a test: only the DejaVu files it names, linked into a temporary
// folder, so that families, faces and fallbacks are the same on every machine.
#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fonts.h"
#include "tests/support/temp_dir.h"

namespace gfxtest {

// The file fontconfig's own set-up gives for a pattern such as "DejaVu Sans:bold".
inline std::string systemFontFile(const char* pattern) {
    FcInit();
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* m = FcFontMatch(nullptr, p, &result);
    std::string file;
    FcChar8* f = nullptr;
    if (m && FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<const char*>(f);
    if (m) FcPatternDestroy(m);
    FcPatternDestroy(p);
    return file;
}

class PinnedFonts {
public:
    // Patterns of the faces to keep; none gives a set-up without any font.
    explicit PinnedFonts(const std::vector<const char*>& patterns) {
        namespace fs = std::filesystem;
        const fs::path fonts = dir_.path() / "fonts";
        fs::create_directories(fonts);
        for (const char* pattern : patterns) {
            const std::string file = systemFontFile(pattern);
            if (file.empty()) continue;
            std::error_code ec;
            fs::create_symlink(file, fonts / fs::path(file).filename(), ec);
            files_.push_back(file);
        }
        testing_support::writeFileBytes(dir_.file("fonts.conf"),
                                        "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" + fonts.string() +
                                            "</dir>\n</fontconfig>\n");
        setenv("FONTCONFIG_FILE", dir_.file("fonts.conf").c_str(), 1);
        platform::fontsReset();
    }
    ~PinnedFonts() {
        unsetenv("FONTCONFIG_FILE");
        platform::fontsReset();
    }
    PinnedFonts(const PinnedFonts&) = delete;
    PinnedFonts& operator=(const PinnedFonts&) = delete;

    const std::vector<std::string>& files() const { return files_; }  // in the order asked for

private:
    testing_support::TempDir dir_;
    std::vector<std::string> files_;
};

}  // namespace gfxtest
