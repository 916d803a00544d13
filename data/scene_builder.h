#pragma once
// Laying out a scene: records of the engine's scene stream, placed on the 800 x 600 logical
// screen, with captions measured by the engine's own font tables so that centred text is
// centred as the engine draws it. Text sprites are placed by their top-left corner (their
// height is their size), pictures by their centre.
#include <cstdint>
#include <string>
#include <vector>

#include "data/canvas.h"
#include "engine/zt_engine_files.h"
#include "engine/zt_engine_fonts.h"

namespace resgen {

// Fonts of the menus: plain, normal caption, highlighted caption.
constexpr int32_t kPlainFont = 0, kMenuFont = 1, kHighlightFont = 2;
// Tags the code looks sprites up by (Extra2).
constexpr int32_t kButtonTag = 1, kWebLinkTag = 999;
// Menu layers: 1 the desk, 3 sheets, 4 pictures, 5 what the pointer ignores, 6 boxes and
// setting buttons, 8 and 9 list rows, 10 buttons.
constexpr int32_t kDeskLayer = 1, kSheetLayer = 3, kPictureLayer = 4, kDecorLayer = 5, kBoxLayer = 6,
                  kRowLayer = 8, kButtonLayer = 10;

class SceneBuilder {
public:
    SceneBuilder();

    // What the engine measures for a text in a font at a size (its line height).
    double textWidth(const std::string& text, int32_t font, double size) const;

    // The paper: the desk over the whole screen, a sheet on it (decorated by the menus with
    // torn edges and a shadow), and a page: both with a title at the top.
    void desk();
    SpriteListRecord& sheet(double x, double y, double w, double h, double rotation = 0);
    void page(const std::string& title);

    // Text sprites.
    SpriteListRecord& text(const std::string& name, double x, double y, int32_t font, double size,
                           int32_t layer = kDecorLayer);
    SpriteListRecord& centredText(const std::string& name, double cx, double y, int32_t font, double size,
                                  int32_t layer = kDecorLayer);
    SpriteListRecord& button(const std::string& caption, double cx, double y, double size = 30);  // centred
    SpriteListRecord& buttonAt(const std::string& caption, double x, double y, double size = 30);
    SpriteListRecord& tagged(int32_t tag, const std::string& text, double x, double y, int32_t font, double size,
                             int32_t layer = kRowLayer);

    // Pictures: a sprite type at a scale, by its centre.
    SpriteListRecord& picture(int32_t type, const std::string& name, double cx, double cy, double scale,
                              int32_t layer = kPictureLayer, double rotation = 0);
    // A check box (types 51 empty, 55 ticked) by its top-left corner.
    SpriteListRecord& checkBox(const std::string& name, double x, double y, bool ticked = false);
    // An invisible button over a row or a label.
    SpriteListRecord& area(const std::string& name, double x, double y, double w, double h);

    const std::vector<SpriteListRecord>& records() const { return records_; }

private:
    SpriteListRecord& add(SpriteListRecord r);
    ZTEngineFonts fonts_;
    std::vector<SpriteListRecord> records_;
};

// A straight wall cut into pieces short enough for culling to treat them as the level's other
// sprites: each piece by its centre, its length and the rotation of the wall, in degrees.
struct WallPiece {
    double cx, cy, length, rotation;
};
// Half a piece (with its 2 of overlap) is within the least reach of the normal cull margins
// beyond the screen (250 up and down), so a piece is kept whenever any part of it is on screen,
// even measured by its centre, and is culled little later than a small sprite beside it.
constexpr double kWallPieceLength = 496;
// A ship pressed into a corner is pushed away from the centres of the pieces it touches: the
// piece at either end of a wall is this short, so that the push points out of the corner.
constexpr double kWallEndLength = 64;
// The wall from (ax, ay) to (bx, by), running on `overhang` past either end (so that walls
// meet at corners): a short piece at either end, and between them the fewest pieces of equal
// length no longer than `pieceLength`, each overlapping the next by two units.
std::vector<WallPiece> wallPieces(double ax, double ay, double bx, double by, double overhang,
                                  double pieceLength = kWallPieceLength, double endLength = kWallEndLength);

// The colours of the menus.
void setColour(SpriteListRecord& r, Rgba c);
Rgba inkColour();

}  // namespace resgen
