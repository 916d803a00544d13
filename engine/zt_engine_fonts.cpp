/*
 * Keeps the glyph tables of the bitmap fonts, reads and writes them as files, and turns text into
 * textured quads. Loading resets the tables and then lays each readable font file over the
 * defaults. Measuring and drawing both take their bytes from glyphBytes and their widths from the
 * current font, so a measured width equals the distance the pen travels. The ZTEngine methods at
 * the end hold the tables through fonts_ and pass the atlas in by its number.
 */
#include "engine/zt_engine_fonts.h"

#include <cstdio>

#include "engine/ds_stream.h"
#include "engine/engine_gl.h"
#include "engine/zt_engine_sprite_map.h"
#include "lib/core/mac_roman.h"
#include "lib/core/real_to_int.h"

void ZTEngineFonts::reset() {
    for (int f = 0; f < kFonts; ++f) {
        // Widths are fractions of the text size, so a font without a file still advances the pen
        // by one full size per character.
        ZTFontsWidth[f].fill(1.0);
        ZTFontsHOffset[f].fill(0.0);
        ZTFontsVOffset[f].fill(0.0);
        ZTFontsSpriteMap[f] = 0;
        ZTFontsActiveFlag[f] = false;
    }
    ZTFontsActiveFlag[0] = true;
    setCurrentFont(0);
}

std::string ZTEngineFonts::fontFileName(int32_t font) {
    // The longest int32, -2147483648, makes a name of 29 characters, so 40 bytes hold any number.
    char name[40];
    std::snprintf(name, sizeof name, "Fonts/Font %d.ZTFont", font);
    return name;
}

void ZTEngineFonts::load(const std::string& dataPath) {
    reset();
    // The result is ignored on purpose of the defaults: a font whose file can't be read keeps what
    // reset gave it.
    for (int32_t f = 0; f < kFonts; ++f) loadFontFile(f, dataPath + fontFileName(f));
}

bool ZTEngineFonts::loadFontFile(int32_t font, const std::string& path) {
    if (font < 0 || font >= kFonts) return false;
    auto stream = DSStream::initFromFile(path);
    if (!stream) return false;
    // Everything is read into locals first. The members are assigned only after the last cell, so
    // an exception halfway can't leave a font with mixed tables.
    Cells width, hOffset, vOffset;
    int32_t atlas;
    try {
        atlas = stream->unpackInt();
        for (int c = 0; c < kCells; ++c) {
            width[c] = stream->unpackDouble();
            hOffset[c] = stream->unpackDouble();
            vOffset[c] = stream->unpackDouble();
        }
    } catch (const StreamRangeError&) {
        return false;  // a cut-off file leaves the font as it was
    }
    ZTFontsActiveFlag[font] = true;
    ZTFontsSpriteMap[font] = atlas;
    ZTFontsWidth[font] = width;
    ZTFontsHOffset[font] = hOffset;
    ZTFontsVOffset[font] = vOffset;
    return true;
}

bool ZTEngineFonts::saveFont(int32_t font, const std::string& dataPath) const {
    if (font < 0 || font >= kFonts) return false;
    DSStream stream;
    // The order must match the reads in loadFontFile: atlas number, then width, horizontal and
    // vertical offset interleaved cell by cell.
    stream.packInt(ZTFontsSpriteMap[font]);
    for (int c = 0; c < kCells; ++c) {
        stream.packDouble(ZTFontsWidth[font][c]);
        stream.packDouble(ZTFontsHOffset[font][c]);
        stream.packDouble(ZTFontsVOffset[font][c]);
    }
    return stream.writeToFile(dataPath + fontFileName(font));
}

std::string ZTEngineFonts::glyphBytes(const std::string& text) {
    std::string bytes = macroman::encodeShown(text);
    // The cut comes after encoding, so it counts Mac OS Roman bytes and can't split a multi-byte
    // UTF-8 character.
    if (bytes.size() > kMaxCharacters) bytes.resize(kMaxCharacters);
    return bytes;
}

double ZTEngineFonts::getTextWidth(const std::string& text, double size) const {
    double sum = 0;
    for (const char ch : glyphBytes(text)) {
        const auto b = static_cast<uint8_t>(ch);
        // Byte 0 would index cell -1. Widths of 0.5 and 0.75 at size 20 add up to 20 * 1.25 = 25.
        if (b != 0) sum += ZTFontsWidth[currentFont][b - 1];
    }
    return size * sum;
}

int32_t ZTEngineFonts::getTextWidthInt(const std::string& text, double size) const {
    return truncToInt32(getTextWidth(text, size));
}

void ZTEngineFonts::drawText(EngineGL& gl, ZTEngineSpriteMap* atlas, const std::string& text, double x,
                             double y, double size) const {
    if (!atlas) return;
    // The quads carry only positions and texture coordinates, so the atlas must be current before
    // they are sent.
    atlas->setAsCurrent();
    if (!atlas->hasTexture()) return;
    const std::string bytes = glyphBytes(text);
    const double atlasW = atlas->getTextureSizeX(), atlasH = atlas->getTextureSizeY();
    const int f = currentFont;
    double pen = x;
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == 0) continue;
        const int c = b - 1;
        const double w = ZTFontsWidth[f][c];
        if (c != kSpaceCell) {
            // The row relies on integer division before the conversion to double. "A" is byte 65,
            // cell 64: column 0, row 4. In a 512-pixel-high atlas with no shift, v runs from 0.253
            // to 0.3095.
            const double column = c % 16, row = c / 16;
            // An offset of 1 shifts by a sixteenth of the texture, which is one whole cell in a
            // 512-pixel atlas.
            const double hShift = ZTFontsHOffset[f][c] * 0.0625, vShift = ZTFontsVOffset[f][c] * 0.0625;
            // The width narrows the sampled strip and the quad alike, so a narrow glyph is cropped
            // and not squeezed: 0.5 samples 16 of the 32 pixels.
            const double u0 = 32 * column / atlasW + hShift, u1 = (32 * column + 32 * w) / atlasW + hShift;
            // The inset keeps the neighbouring cells from bleeding in.
            const double v0 = 32 * row / atlasH + 0.003 + vShift, v1 = (32 * row + 32) / atlasH - 0.003 + vShift;
            const EngineVertex corners[4] = {
                {pen, y, u0, v0}, {pen, y + size, u0, v1}, {pen + size * w, y + size, u1, v1}, {pen + size * w, y, u1, v0}};
            gl.quad(corners);
        }
        pen += size * w;
    }
}

void ZTEngineFonts::setFontWidthFont(int32_t font, int32_t cell, double width) {
    ZTFontsWidth[font][cell] = width;
    ZTFontsActiveFlag[font] = true;
}

void ZTEngineFonts::setFontHOffsetFont(int32_t font, int32_t cell, double offset) {
    ZTFontsHOffset[font][cell] = offset;
    ZTFontsActiveFlag[font] = true;
}

void ZTEngineFonts::setFontVOffsetFont(int32_t font, int32_t cell, double offset) {
    ZTFontsVOffset[font][cell] = offset;
    ZTFontsActiveFlag[font] = true;
}

void ZTEngineFonts::setFontSpriteMapFont(int32_t font, int32_t atlas) {
    ZTFontsSpriteMap[font] = atlas;
    ZTFontsActiveFlag[font] = true;
}

// --- The engine's fonts -------------------------------------------------------------------------

void ZTEngine::LoadFontData() {
    // The tables are filled before they replace the old ones. Fresh tables have font 0 current, so
    // a reload drops the earlier selection.
    auto tables = std::make_shared<ZTEngineFonts>();
    tables->load(dataPath_);
    fonts_ = std::move(tables);
}

// Gives null when fonts_ is empty or holds another kind of EngineFonts, so callers must test the
// result.
ZTEngineFonts* ZTEngine::getFontTables() const { return dynamic_cast<ZTEngineFonts*>(fonts_.get()); }

bool ZTEngine::saveFont(int32_t font) const {
    const ZTEngineFonts* tables = getFontTables();
    return tables && tables->saveFont(font, dataPath_);
}

int32_t ZTEngine::getCurrentFont() const { return fonts_ ? fonts_->getCurrentFont() : 0; }

void ZTEngine::DrawText(const std::string& text, double x, double y, double size) {
    const ZTEngineFonts* tables = getFontTables();
    EngineGL* gl = getGL();
    if (!tables || !gl) return;
    tables->drawText(*gl, getSpriteMapNumber(tables->getFontSpriteMapFont(tables->getCurrentFont())), text, x, y, size);
}

double ZTEngine::getTextWidth(const std::string& text, double size) const {
    if (const ZTEngineFonts* tables = getFontTables()) return tables->getTextWidth(text, size);
    return getTextWidthInt(text, size);
}
