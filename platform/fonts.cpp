/*
 * Turns family numbers and styles into loaded FreeType faces, with fontconfig choosing the font
 * file. A name first becomes a number; a number with bold and italic becomes a fontconfig pattern,
 * whose match names a file that is opened once and shared. Characters a face lacks go through a
 * similar search, with the character added to the pattern. One registry, set up on first use,
 * holds the numbers, the faces and the remembered answers. A reset empties these but keeps the old
 * faces alive, since callers hold plain pointers to them.
 */
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <memory>
#include <strings.h>
#include <tuple>
#include <vector>

namespace platform {
namespace {

constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kMono = "DejaVu Sans Mono";
constexpr int kFirstFreeNumber = 1024;

// Faces are owned by `faces` and, after a reset, by `retired`; `styled` and `fallbacks` merely
// point at them, so they must be cleared whenever `faces` is.
struct Registry {
    FT_Library library = nullptr;
    bool ready = false;
    std::map<int, std::string> families;
    int nextNumber = kFirstFreeNumber;
    std::map<std::string, std::unique_ptr<FontFace>> faces;  // by file and index
    std::map<std::tuple<int, bool, bool>, const FontFace*> styled;
    std::map<std::pair<const FontFace*, char32_t>, const FontFace*> fallbacks;
    std::vector<std::unique_ptr<FontFace>> retired;  // faces from before a reset stay valid

    ~Registry() {  // at exit: fontconfig keeps its set-up until told to let go
        if (!ready) return;
        // Faces go before the library: FT_Done_FreeType would destroy those still open, and
        // releasing them afterwards would touch freed memory.
        for (auto& [key, face] : faces) FT_Done_Face(face->face);
        for (auto& face : retired) FT_Done_Face(face->face);
        FT_Done_FreeType(library);
        FcFini();
    }
};

Registry& registry() {
    static Registry r;
    // A failed set-up is tried again on the next call. The three fixed families are filled in
    // either way, so their names can be looked up even without a working library.
    if (!r.ready) {
        r.ready = FcInit() && FT_Init_FreeType(&r.library) == 0;
        r.families = {{kFontSystem, kSans}, {kFontApplication, kSans}, {kFontMonospace, kMono}};
    }
    return r;
}

bool sameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The key joins file and index, as in "a.ttc#1", because one collection file can hold several
// faces. A failed load is not remembered, so it is tried again next time.
const FontFace* load(const char* file, int index) {
    Registry& r = registry();
    if (!r.ready) return nullptr;
    const std::string key = std::string(file) + "#" + std::to_string(index);
    if (auto it = r.faces.find(key); it != r.faces.end()) return it->second.get();
    FT_Face face = nullptr;
    if (FT_New_Face(r.library, file, index, &face) != 0) return nullptr;
    auto made = std::make_unique<FontFace>(FontFace{face, face->family_name ? face->family_name : "",
                                                    (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                                                    (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0,
                                                    file, index});
    const FontFace* out = made.get();
    r.faces.emplace(key, std::move(made));
    return out;
}

// A pattern asking for a family in a style, with fontconfig's substitutions applied.
FcPattern* stylePattern(const std::string& family, bool bold, bool italic, FcCharSet* chars = nullptr) {
    FcPattern* p = FcPatternCreate();
    if (p == nullptr) return nullptr;
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (chars) FcPatternAddCharSet(p, FC_CHARSET, chars);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

const FontFace* loadMatch(const FcPattern* match) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return nullptr;
    // A pattern without an index leaves 0, the first face in the file.
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    return load(reinterpret_cast<const char*>(file), index);
}

}  // namespace

int fontFamilyNumber(const std::string& name) {
    Registry& r = registry();
    if (name.empty() || !r.ready) return 0;
    // The sans family stands under both 0 and 1. Since 0 also means "not found", the answer is 1,
    // and the loop below skips 0.
    if (sameName(name, kSans)) return kFontApplication;
    for (const auto& [number, family] : r.families)
        if (number != kFontSystem && sameName(name, family.c_str())) return number;

    FcPattern* p = stylePattern(name, false, false);
    if (p == nullptr) return 0;
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    if (match == nullptr) return 0;
    bool found = false;
    FcChar8* family = nullptr;
    // A font can carry several family names, for instance in different languages, so each is
    // compared until one fits.
    for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        found = sameName(name, reinterpret_cast<const char*>(family));
    FcPatternDestroy(match);
    if (!found) return 0;  // fontconfig answers every name with something; only the same name counts
    const int number = r.nextNumber++;
    // Stored in the caller's spelling; the loop above finds it again in any letter case, so a
    // second request gets the same number.
    r.families.emplace(number, name);
    return number;
}

std::string fontFamilyName(int number) {
    Registry& r = registry();
    auto it = r.families.find(number);
    return it == r.families.end() ? std::string() : it->second;
}

const FontFace* fontFace(int family, bool bold, bool italic) {
    Registry& r = registry();
    if (!r.ready) return nullptr;
    const auto key = std::make_tuple(family, bold, italic);
    if (auto it = r.styled.find(key); it != r.styled.end()) return it->second;
    const std::string name = fontFamilyName(family);
    if (name.empty()) return nullptr;
    FcPattern* p = stylePattern(name, bold, italic);
    if (p == nullptr) return nullptr;
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    const FontFace* face = match ? loadMatch(match) : nullptr;
    if (match) FcPatternDestroy(match);
    // Only successes are remembered. Several styles may share one face when the family has no
    // separate bold or italic file.
    if (face) r.styled.emplace(key, face);
    return face;
}

bool fontHasGlyph(const FontFace* face, char32_t ch) {
    return face != nullptr && FT_Get_Char_Index(face->face, ch) != 0;
}

const FontFace* fontFallback(const FontFace* base, char32_t ch) {
    Registry& r = registry();
    if (!r.ready || base == nullptr) return nullptr;
    const auto key = std::make_pair(base, ch);
    if (auto it = r.fallbacks.find(key); it != r.fallbacks.end()) return it->second;
    const FontFace* found = nullptr;
    FcCharSet* chars = FcCharSetCreate();
    if (chars != nullptr && FcCharSetAddChar(chars, ch)) {
        if (FcPattern* p = stylePattern(base->family, base->bold, base->italic, chars)) {
            FcResult result;
            // FcTrue drops fonts that add no characters to those before them; the first font
            // covering `ch` stays in the list.
            if (FcFontSet* set = FcFontSort(nullptr, p, FcTrue, nullptr, &result)) {
                for (int i = 0; i < set->nfont && found == nullptr; ++i) {
                    FcCharSet* has = nullptr;
                    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch ||
                        !FcCharSetHasChar(has, ch))
                        continue;
                    const FontFace* face = loadMatch(set->fonts[i]);
                    // The loaded face is asked too, as its character map decides what can be
                    // drawn; a face that failed to load counts as lacking the character.
                    if (fontHasGlyph(face, ch)) found = face;
                }
                FcFontSetDestroy(set);
            }
            FcPatternDestroy(p);
        }
    }
    if (chars) FcCharSetDestroy(chars);
    // A null result is kept as well, so a character no font has costs one search per base face
    // until a reset.
    r.fallbacks.emplace(key, found);
    return found;
}

FontMetrics fontMetrics(const FontFace* face, int pixelSize) {
    if (face == nullptr) return {};
    // This changes the shared face, so a size selected earlier no longer holds. Sizes below 1
    // become 1; width 0 means the same as the height.
    FT_Set_Pixel_Sizes(face->face, 0, FT_UInt(std::max(pixelSize, 1)));
    const FT_Size_Metrics& m = face->face->size->metrics;
    // FreeType gives 64ths of a pixel, and adding 63 before the shift rounds up: 705 becomes 768
    // >> 6 = 12. The descender is negative below the baseline, so it is negated first: -150 gives
    // 213 >> 6 = 3.
    const int ascent = int((m.ascender + 63) >> 6);
    const int descent = int((-m.descender + 63) >> 6);
    const int height = int((m.height + 63) >> 6);
    // Rounding each part up can exceed the height: 12 + 3 against a height of 13 would give -2, so
    // leading stops at 0.
    return FontMetrics{ascent, descent, std::max(0, height - ascent - descent), int((m.max_advance + 63) >> 6)};
}

void fontsReset() {
    Registry& r = registry();
    // Moving the owners leaves each face at its address. A file loaded again later gets a new
    // FontFace, so pointers from before and after differ.
    for (auto& [key, face] : r.faces) r.retired.push_back(std::move(face));
    r.faces.clear();
    r.styled.clear();
    r.fallbacks.clear();
    r.families = {{kFontSystem, kSans}, {kFontApplication, kSans}, {kFontMonospace, kMono}};
    // Numbers start over, so one given out before the reset may afterwards name another family.
    r.nextNumber = kFirstFreeNumber;
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
        FcConfigSetCurrent(config);
        FcConfigDestroy(config);  // the current configuration holds its own reference
    }
}

}  // namespace platform
