/*
 * Finds a font file, opens it with FreeType and turns characters into coverage bitmaps, which
 * drawText() blends onto a canvas one after another. Failures raise no error: a constructor that
 * cannot open its font leaves face_ null, after which the metrics are 0 and render() returns an
 * empty image. Although render() is const, it sets a transform on the face and loads into its
 * single glyph slot, so one Typeface must not render on two threads at once.
 */
#include "data/typeface.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>
#include <numbers>

#include "lib/core/mac_roman.h"

namespace resgen {

std::string findDejaVu(const std::string& family, bool bold) {
    std::string found;
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            FcChar8* matchedFamily = nullptr;
            int weight = 0;
            // fontconfig answers with the nearest font it has, possibly of another family, so
            // family and weight are compared before the file is accepted. The strings belong to
            // match and must be copied before it is destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
                FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
                family == reinterpret_cast<const char*>(matchedFamily) &&
                (weight >= FC_WEIGHT_BOLD) == bold)
                found = reinterpret_cast<const char*>(file);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
    }
    if (!found.empty()) return found;
    // Debian's fonts-dejavu-core folder, for machines whose fontconfig knows nothing.
    std::string name = family;
    // "DejaVu Sans" in bold becomes DejaVuSans-Bold.ttf.
    std::erase(name, ' ');
    const std::string path = "/usr/share/fonts/truetype/dejavu/" + name + (bold ? "-Bold" : "") + ".ttf";
    return std::filesystem::exists(path) ? path : std::string();
}

// Owns the FreeType library; ft stays null when initialising fails, and the constructor of
// Typeface tests for that.
struct Typeface::Library {
    FT_Library ft = nullptr;
    Library() { FT_Init_FreeType(&ft); }
    ~Library() {
        if (ft) FT_Done_FreeType(ft);
    }
};

Typeface::Typeface(const std::string& path, double pixelSize) : lib_(std::make_shared<Library>()) {
    if (!lib_->ft || path.empty()) return;
    FT_Face face = nullptr;
    if (FT_New_Face(lib_->ft, path.c_str(), 0, &face) != 0) return;
    // Sizes are in 64ths of a point, and at 72 dpi a point is a pixel: 12.5 pixels are passed as
    // 800.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixelSize * 64)), 72, 72) != 0) {
        FT_Done_Face(face);
        return;
    }
    face_ = face;
}

Typeface::~Typeface() {
    // This body runs before lib_ is released, so the face goes before the library that made it.
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

double Typeface::ascender() const {
    return face_ ? static_cast<FT_Face>(face_)->size->metrics.ascender / 64.0 : 0;
}

double Typeface::descender() const {
    // FreeType counts depths below the baseline as negative: -192 is returned as 3.
    return face_ ? -static_cast<FT_Face>(face_)->size->metrics.descender / 64.0 : 0;
}

GlyphImage Typeface::render(char32_t cp, double slant, double turnDeg, double squeeze) const {
    GlyphImage out;
    if (!face_) return out;
    FT_Face face = static_cast<FT_Face>(face_);
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    // Index 0 means the face lacks the character; the image stays empty, with present false and
    // advance 0.
    if (index == 0) return out;
    out.present = true;
    const double t = turnDeg * std::numbers::pi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    // FreeType's y grows upwards: a turn clockwise on screen is negative there.
    const double a = c * squeeze, b = s + c * slant, cc = -s * squeeze, d = c - s * slant;
    // Squeeze and slant apply first, then the turn. The entries are 16.16 fixed point, where 65536
    // is 1.
    FT_Matrix m;
    m.xx = static_cast<FT_Fixed>(std::lround(a * 65536));
    m.xy = static_cast<FT_Fixed>(std::lround(b * 65536));
    m.yx = static_cast<FT_Fixed>(std::lround(cc * 65536));
    m.yy = static_cast<FT_Fixed>(std::lround(d * 65536));
    // Shear about a line 8 pixels above the baseline, so that a slanted letter leans both
    // ways and stays within its advance.
    FT_Vector shift{static_cast<FT_Pos>(std::lround(-slant * 8 * 64)), 0};
    FT_Set_Transform(face, &m, &shift);
    // Embedded bitmaps are refused because the transform works on outlines only.
    const bool loaded = FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
    // Cleared before the failure check, so neither way out leaves the transform on the face.
    FT_Set_Transform(face, nullptr, nullptr);
    if (!loaded) return out;
    const FT_Bitmap& bm = face->glyph->bitmap;
    out.width = static_cast<int>(bm.width);
    out.height = static_cast<int>(bm.rows);
    out.left = face->glyph->bitmap_left;
    out.top = face->glyph->bitmap_top;
    // The transform does not touch this linear advance, so the squeeze is applied by hand.
    out.advance = face->glyph->linearHoriAdvance / 65536.0 * squeeze;  // before the turn
    // Copied because the next glyph loaded overwrites the slot. Rows in the source are pitch bytes
    // apart, which can be more than the width.
    out.coverage.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.coverage[static_cast<size_t>(y) * out.width + x] = bm.buffer[y * bm.pitch + x];
    return out;
}

double Typeface::drawText(Canvas& canvas, const std::string& text, double x, double y, Rgba colour) const {
    double pen = x;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = utf8::next(text, pos);
        if (!cp) break;
        const GlyphImage g = render(*cp);
        // Only the bitmap's place is rounded; the pen keeps its fraction. With advances of 7.4 the
        // third glyph starts at 15 (14.8), where summing rounded steps would give 14.
        const int ox = static_cast<int>(std::lround(pen)) + g.left;
        const int oy = static_cast<int>(std::lround(y)) - g.top;
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx) {
                const uint8_t v = g.coverage[static_cast<size_t>(gy) * g.width + gx];
                if (v) canvas.blend(ox + gx, oy + gy, colour, v / 255.0f);
            }
        pen += g.advance;
    }
    return pen - x;
}

}  // namespace resgen
