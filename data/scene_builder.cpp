/*
 * Collects sprite records for a scene, turning centres, captions and scales into the top-left
 * corners and sizes that the records hold. The caption helpers build on one another: a button is a
 * centred text with a tag, and a centred text is a plain text shifted by half its measured width.
 * Records are kept in the order of the calls. Apart from the builder, a wall is cut here into
 * overlapping pieces by plain geometry.
 */
#include "data/scene_builder.h"

#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

#include "data/atlases.h"
#include "data/bitmap_font.h"

namespace resgen {

namespace {

constexpr int32_t kTextState = 99;
constexpr int32_t kPaperType = 1, kDeskType = 8, kEmptyBox = 51, kTickedBox = 55;

// The unscaled size of a drawn sprite type.
Rect typeRect(int32_t type) {
    // The first matching type wins. A type without art throws, since a picture could not be sized.
    for (const SpriteType& t : atlasSet().types)
        if (t.type == type) return t.rect;
    throw std::runtime_error("scene picture of type " + std::to_string(type) + ", which has no art");
}

}  // namespace

namespace {
constexpr double kMaxWallPieces = 1 << 16;  // a wall longer than this many pieces is a mistake
}  // namespace

// For a wall from (0, 0) to (1000, 0) with an overhang of 20 and the default lengths, the total is
// 1040 and the middle 912, cut into two of 456. The centres lie at x = 12, 272, 728 and 988, and
// the lengths with overlap are 66, 458, 458 and 66.
std::vector<WallPiece> wallPieces(double ax, double ay, double bx, double by, double overhang, double pieceLength,
                                  double endLength) {
    const double dx = bx - ax, dy = by - ay;
    const double span = std::hypot(dx, dy);
    const double total = span + 2 * overhang;
    // Written as negated comparisons so that NaN is refused along with zero and negative lengths.
    if (!(total > 0) || !(pieceLength > 0) || !(endLength > 0) || !std::isfinite(total)) return {};
    // A wall whose ends coincide has no direction and is laid along x, its length coming from the
    // overhang alone.
    const double ux = span > 0 ? dx / span : 1, uy = span > 0 ? dy / span : 0;
    const double rotation = std::atan2(uy, ux) * 180 / std::numbers::pi;
    // The lengths from the start: a short piece at either end, the middle cut evenly.
    std::vector<double> lengths;
    const double middle = total - 2 * endLength;
    // Too short for two end pieces, so the wall becomes a single piece.
    if (middle <= 0) {
        lengths.push_back(total);
    } else {
        const double count = std::ceil(middle / pieceLength);
        // Checked while still a double, because a huge or infinite count would not fit the int of
        // the loop.
        if (count > kMaxWallPieces) return {};
        lengths.push_back(endLength);
        for (int i = 0; i < static_cast<int>(count); ++i) lengths.push_back(middle / count);
        lengths.push_back(endLength);
    }
    std::vector<WallPiece> pieces;
    double from = -overhang;  // along the wall from (ax, ay)
    for (const double length : lengths) {
        const double along = from + length / 2;
        // A unit more at either end: the pieces overlap, so that no point of the wall falls
        // between two of them.
        pieces.push_back({ax + ux * along, ay + uy * along, length + 2, rotation});
        from += length;
    }
    return pieces;
}

Rgba inkColour() { return palette::ink; }

void setColour(SpriteListRecord& r, Rgba c) {
    r.red = c.r;
    r.green = c.g;
    r.blue = c.b;
    r.alpha = c.a;
}

SceneBuilder::SceneBuilder() : fonts_(gameFontSet().tables) {}

double SceneBuilder::textWidth(const std::string& text, int32_t font, double size) const {
    // Choosing a font changes the font object, so a copy is measured and fonts_ stays as it was.
    ZTEngineFonts measure = fonts_;
    measure.setCurrentFont(font);
    return measure.getTextWidthInt(text, size);
}

// The reference points into records_ and may dangle after the next add, so callers must finish
// with a record before making another.
SpriteListRecord& SceneBuilder::add(SpriteListRecord r) {
    records_.push_back(std::move(r));
    return records_.back();
}

void SceneBuilder::desk() {
    SpriteListRecord r;
    r.name = "Desk";
    r.spriteType = kDeskType;
    r.width = 800;
    r.height = 600;
    r.layer = kDeskLayer;
    add(r);
}

SpriteListRecord& SceneBuilder::sheet(double x, double y, double w, double h, double rotation) {
    SpriteListRecord r;
    r.name = "Paper";
    r.spriteType = kPaperType;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    r.rotation = rotation;
    r.layer = kSheetLayer;
    return add(r);
}

void SceneBuilder::page(const std::string& title) {
    desk();
    sheet(40, 20, 720, 560);
    // The title is centred on x = 440, which is 40 right of the sheet's middle.
    if (!title.empty()) centredText(title, 440, 34, kMenuFont, 56);
}

SpriteListRecord& SceneBuilder::text(const std::string& name, double x, double y, int32_t font, double size,
                                     int32_t layer) {
    SpriteListRecord r;
    r.name = name;
    r.spriteType = kPaperType;  // any type: a text sprite takes the engine's text type
    r.x = x;
    r.y = y;
    // The width is measured from the name, which is also the caption; changing the name through
    // the returned reference leaves the old width.
    r.width = textWidth(name, font, size);
    r.height = size;
    setColour(r, inkColour());
    r.solidState = kTextState;
    r.layer = layer;
    // The font number travels in extra1, while extra2 is left for the tag set by the button
    // helpers and tagged.
    r.extra1 = font;
    return add(r);
}

SpriteListRecord& SceneBuilder::centredText(const std::string& name, double cx, double y, int32_t font, double size,
                                            int32_t layer) {
    // A caption 200 wide centred on 400 starts at x = 300.
    return text(name, cx - textWidth(name, font, size) / 2, y, font, size, layer);
}

SpriteListRecord& SceneBuilder::button(const std::string& caption, double cx, double y, double size) {
    SpriteListRecord& r = centredText(caption, cx, y, kMenuFont, size, kButtonLayer);
    r.extra2 = kButtonTag;
    return r;
}

SpriteListRecord& SceneBuilder::buttonAt(const std::string& caption, double x, double y, double size) {
    SpriteListRecord& r = text(caption, x, y, kMenuFont, size, kButtonLayer);
    r.extra2 = kButtonTag;
    return r;
}

SpriteListRecord& SceneBuilder::tagged(int32_t tag, const std::string& text_, double x, double y, int32_t font,
                                       double size, int32_t layer) {
    SpriteListRecord& r = text(text_, x, y, font, size, layer);
    r.extra2 = tag;
    return r;
}

SpriteListRecord& SceneBuilder::picture(int32_t type, const std::string& name, double cx, double cy, double scale,
                                        int32_t layer, double rotation) {
    const Rect rect = typeRect(type);
    SpriteListRecord r;
    r.name = name;
    r.spriteType = type;
    r.width = rect.w * scale;
    r.height = rect.h * scale;
    // Goes from centre to corner after scaling: a 40 x 20 type at scale 2 around (100, 100) is 80
    // x 40 at (60, 80).
    r.x = cx - r.width / 2;
    r.y = cy - r.height / 2;
    r.rotation = rotation;
    r.layer = layer;
    return add(r);
}

SpriteListRecord& SceneBuilder::checkBox(const std::string& name, double x, double y, bool ticked) {
    const int32_t type = ticked ? kTickedBox : kEmptyBox;
    const Rect rect = typeRect(type);
    // Adds half the unscaled size because picture expects a centre, so the box's corner lands on
    // (x, y).
    return picture(type, name, x + rect.w / 2.0, y + rect.h / 2.0, 1, kBoxLayer);
}

SpriteListRecord& SceneBuilder::area(const std::string& name, double x, double y, double w, double h) {
    SpriteListRecord r;
    r.name = name;
    r.spriteType = kEmptyBox;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    // Alpha 0 hides the box. Its size comes from the caller, so the type's art is not looked up
    // here.
    setColour(r, {0, 0, 0, 0});
    r.layer = kButtonLayer;
    r.extra2 = kButtonTag;
    return add(r);
}

}  // namespace resgen
