// The scenes of play: the heads-up notes at the top of the screen, the pages and notes that
// play opens over the frozen world, and the pages of the ending. Each is laid out here and
// then checked against the gameplay's scene catalog, so a scene the code fills or dispatches
// on cannot lack a sprite it names.
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "data/levels.h"
#include "data/scene_builder.h"
#include "data/scenes.h"
#include "game/game_scene_catalog.h"

namespace resgen {

namespace {

using namespace game_scene;

// Layers of the overlay. Layer 1 is drawn without blending and layer 10 is switched off in
// play, so neither is used: heads-up notes lie on 3 (their shadows on 2), pages and messages
// on 4, pictures on 5 to 7, labels on 8, buttons on 9.
constexpr int32_t kHudSheet = 3, kPageSheet = 4, kArt = 6, kArtOver = 7, kLabel = 8, kInGameButton = 9;
constexpr int32_t kNeverDrawn = 0;
// Type numbers passed to the builder's picture calls. The colour icons run on from kYellowIcon
// (130 to 133 for yellow, red, blue, green), but weaponChoice and messages() spell those numbers
// out, so changing the constant alone does not move them.
constexpr int32_t kShip = 27, kShieldBubble = 138, kMissile = 142, kYellowIcon = 130, kStar = 176;
constexpr int32_t kBarType = 13, kPieceType = 14, kGateType = 15, kRingType = 16, kInkBlockType = 17;
constexpr int32_t kUpType = 11, kDownType = 12, kPaperType = 1, kMarkerType = 251;
// The sheet's art draws its margin line at 28 of its 256 columns: text on a note starts clear of it.
constexpr double kSheetMarginShare = 28.0 / 256;
// The left edge for text on a note: the margin line scales with the note's width, the 16 of
// clearance does not. A note at 40 that is 720 wide has its line at 40 + 78.75, so text starts at
// 134.75. Narrow heads-up notes take 8 off again to save room.
constexpr double pastMargin(double noteX, double noteW) { return noteX + noteW * kSheetMarginShare + 16; }
// Comes to 134.75. The 40 and 720 must stay equal to the note that inGamePage draws, or text on
// every such page shifts against the margin line.
constexpr double kPageLeft = pastMargin(40, 720);  // on the in-game page
constexpr Rgba kBlack{0, 0, 0, 1};
constexpr Rgba kClear{0, 0, 0, 0};

// The format must hold exactly one int conversion, such as "Gate%d", because nothing checks it
// against the argument. A result longer than 63 characters is cut short by snprintf rather than
// overrunning the buffer.
std::string numbered(const char* format, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, i);
    return buf;
}

// Hands back the very record it was given, so it can be wrapped round a builder call and the
// result still adjusted by the caller.
SpriteListRecord& onLayer(SpriteListRecord& r, int32_t layer) {
    r.layer = layer;
    return r;
}

// The layer the builder gave the sheet is overwritten, because notes in play have to lie on
// kHudSheet or kPageSheet, under their own pictures and labels.
SpriteListRecord& note(SceneBuilder& b, double x, double y, double w, double h, double rotation, int32_t layer) {
    return onLayer(b.sheet(x, y, w, h, rotation), layer);
}

// The first string is the record's name, and holds() looks for text records by exactly that name.
// Renaming a label here therefore breaks the match with the catalog even if the page still looks
// right.
SpriteListRecord& label(SceneBuilder& b, const std::string& name, double x, double y, int32_t font, double size,
                        int32_t layer = kLabel) {
    return b.text(name, x, y, font, size, layer);
}

// The catalog check finds a tagged label by its number in extra2 and ignores its name, so the text
// given here can be a sample value such as "100%" or "0".
SpriteListRecord& tag(SceneBuilder& b, int32_t t, const std::string& text, double x, double y, int32_t font, double size) {
    return b.tagged(t, text, x, y, font, size, kLabel);
}

// Here x is the left edge of the caption, which message() relies on when it lines buttons up from
// the right. The builder's layer is replaced by the one that buttons in play use.
SpriteListRecord& button(SceneBuilder& b, const std::string& caption, double x, double y, double size = 30) {
    return onLayer(b.buttonAt(caption, x, y, size), kInGameButton);
}

SpriteListRecord& picture(SceneBuilder& b, int32_t type, const std::string& name, double cx, double cy, double scale,
                          int32_t layer = kArt, double rotation = 0) {
    return b.picture(type, name, cx, cy, scale, layer, rotation);
}

SpriteListRecord& imageButton(SceneBuilder& b, int32_t type, const std::string& caption, double cx, double cy,
                              double scale) {
    // Made as an ordinary picture first; the tag set next is what lets holds() accept it as an
    // ImageButton. The caption becomes the record's name and is not drawn as text.
    SpriteListRecord& r = picture(b, type, caption, cx, cy, scale, kArt);
    r.extra2 = kTagButton;
    return r;
}

// A picture given by its top-left corner and size rather than its centre and scale.
SpriteListRecord& placed(SceneBuilder& b, int32_t type, const std::string& name, double x, double y, double w,
                         double h, int32_t layer) {
    // The centre and the scale of 1 only serve to get a record from the builder. The four
    // assignments that follow replace its geometry, so the art is stretched to w by h whatever its
    // own proportions; type, name and layer stay as the builder set them.
    SpriteListRecord& r = b.picture(type, name, x + w / 2, y + h / 2, 1, layer);
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

// A label of the code's behind a line of plain text on the same baseline, in red ink.
void labelledLine(SceneBuilder& b, const std::string& before, const std::string& name, const std::string& after,
                  double x, double y, double size = 20) {
    // The running x: each part that is drawn moves it, or the next part's start, to the right.
    double at = x;
    // An empty lead-in adds no record, and the label then starts at x itself.
    if (!before.empty()) {
        b.text(before, at, y, kPlainFont, size, kLabel);
        // Measured with a trailing space, so that the gap before the label is one space of the
        // plain font at this size.
        at += b.textWidth(before + " ", kPlainFont, size);
    }
    // The label is set 2 larger and 2 higher than the plain text, 22 at y - 2 for the usual 20,
    // which keeps the two on one baseline.
    label(b, name, at, y - 2, kHighlightFont, size + 2);
    // The start of `after` is worked out from the width of the label's name, not of the value
    // shown in its place in play. Rows whose value can be wider than the name should leave `after`
    // empty.
    if (!after.empty()) b.text(after, at + b.textWidth(name + " ", kHighlightFont, size + 2), y, kPlainFont, size, kLabel);
}

// A full in-game page below the heads-up band, with its title.
void inGamePage(SceneBuilder& b, const std::string& title, double top = 66) {
    // The height is what remains down to 590, so the bottom edge stays put whatever the top: 66
    // gives 524 high, 100 gives 490. Button rows at 530 and 536 depend on that.
    note(b, 40, top, 720, 590 - top, 0, kPageSheet);  // the page kPageLeft is measured on
    // Centred on 440 and not on the page's middle at 400, because the margin line at 118.75 and
    // the right edge at 760 have their midpoint at about 439.
    b.centredText(title, 440, top + 8, kMenuFont, 44, kLabel);
}

// ---- the heads-up display ------------------------------------------------------------------

// The middle of the ship icon on a heads-up card: its shield bubble (`radius`) clear of the
// card's margin line.
constexpr double hudShipX(double noteX, double noteW, double radius) {
    // Leaves 6 between the margin line and the bubble's left edge. For the solo note, 8 + 39.2 + 6
    // + 17.28 puts the centre at about 70.4.
    return noteX + noteW * kSheetMarginShare + 6 + radius;
}

// Player 1's note at the top left: ship and shield, missiles, the gun's colour and weapon.
void soloHud(SceneBuilder& b) {
    // Ends at 366, which leaves 6 before the race clock's note at 372. Widening this note means
    // moving overlayRace too.
    constexpr double x = 8, w = 358;  // up to the race clock's note
    note(b, x, 6, w, 50, -0.8, kHudSheet);
    // The 0.48 is the scale the bubble is drawn at two lines down, and half of 72 * 0.48 is its
    // radius, 17.28. Change the two together, or the bubble drifts onto the margin line. The
    // shield figure at ship + 22 also counts on this radius.
    constexpr double ship = hudShipX(x, w, 72 * 0.48 / 2);
    picture(b, kShip, "Ship", ship, 31, 0.65, kArt);
    picture(b, kShieldBubble, "Shield", ship, 31, 0.48, kArtOver);
    tag(b, kTagShield1, "100%", ship + 22, 14, kMenuFont, 28);
    picture(b, kMissile, "MissileIcon", 168, 31, 1.0, kArt, -60);
    tag(b, kTagMissiles1, "0", 180, 14, kMenuFont, 28);
    picture(b, kYellowIcon, "GunColor", 236, 31, 0.8);
    tag(b, kTagWeapon1, "pellets ", 254, 18, kMenuFont, 24);
}

// One player's note of a match: the name line, then shield, missiles and weapon, right of the
// card's margin line.
void matchPlayerHud(SceneBuilder& b, int player, bool network, double x) {
    // Anything but 1 is treated as the second player. The choice decides the tilt, the colour, the
    // tags and the record names, while the layout is the same offsets from x for both.
    const bool first = player == 1;
    constexpr double w = 300;
    note(b, x, 6, w, 76, first ? -0.8 : 0.8, kHudSheet);
    // The record's name differs as well as the look: "PlayerName1" in a network match, "Player 1"
    // in a local one. Code that looks the label up by name must use the right one for the scene.
    const std::string name = network ? numbered("PlayerName%d", player) : numbered("Player %d", player);
    SpriteListRecord& n = label(b, name, pastMargin(x, w) - 8, 10, kMenuFont, 22);
    // Written as 0 to 255 channels over 255, since Rgba holds 0 to 1. The float divisors matter:
    // with integers each fraction would come out as 0.
    setColour(n, first ? Rgba{226 / 255.f, 7 / 255.f, 0, 1} : Rgba{38 / 255.f, 141 / 255.f, 202 / 255.f, 1});
    tag(b, first ? kTagWeapon1 : kTagWeapon2, "pellets ", x + 180, 14, kMenuFont, 20);
    const double ship = hudShipX(x, w, 72 * 0.45 / 2);
    // Both players' notes end up in one scene, so the second ship, shield and missile carry names
    // of their own; otherwise a lookup by name could not tell them apart.
    if (first) picture(b, kShip, "Ship", ship, 58, 0.6, kArt);
    else picture(b, kShip, "Ship 2 icon", ship, 58, 0.6, kArt);
    picture(b, kShieldBubble, first ? "Shield" : "Shield2", ship, 58, 0.45, kArtOver);
    tag(b, first ? kTagShield1 : kTagShield2, "100%", ship + 24, 44, kMenuFont, 26);
    if (first) picture(b, kMissile, "MissileIcon", x + 160, 58, 0.9, kArt, -60);
    else picture(b, kMissile, "Missile 2 icon", x + 160, 58, 0.9, kArt, -60);
    tag(b, first ? kTagMissiles1 : kTagMissiles2, "5", x + 176, 44, kMenuFont, 26);
}

// Builds the four match displays from two choices. `versus` gives each player a score on their own
// note; without it there is one shared score, under the clock and tagged kTagScore1. `network`
// changes only the players' name labels.
SceneSpec matchHud(const std::string& name, bool versus, bool network) {
    SceneBuilder b;
    // The notes cover 8 to 308 and 492 to 792, with the clock's note from 330 to 470 between them,
    // so there is a gap of 22 on either side.
    matchPlayerHud(b, 1, network, 8);
    matchPlayerHud(b, 2, network, 492);
    note(b, 330, 6, 140, 60, 0, kHudSheet);
    tag(b, kTagClock, "4:00", 370, 10, kMenuFont, 26);
    if (versus) {
        // The 8 and the 492 are the x of the two players' notes, so each score sits 228 into its
        // note. Moving a note above means changing the number here as well.
        tag(b, kTagScore1, "0", 8 + 228, 44, kMenuFont, 26);
        tag(b, kTagScore2, "0", 492 + 228, 44, kMenuFont, 26);
    } else {
        b.text("score", pastMargin(330, 140) - 8, 42, kPlainFont, 14, kLabel);
        tag(b, kTagScore1, "0", 398, 38, kMenuFont, 20);
    }
    return {name, b.records()};
}

SceneSpec overlay() {
    SceneBuilder b;
    soloHud(b);
    return {kOverlay, b.records()};
}

SceneSpec overlayCustom() {
    SceneBuilder b;
    soloHud(b);
    // Runs from 470 to 792. Together with the solo note ending at 366, this leaves the strip from
    // 372 to 460 free for the clock of overlayRace.
    note(b, 470, 6, 322, 54, 0.8, kHudSheet);
    label(b, "CurrentLevel", pastMargin(470, 322) - 8, 8, kMenuFont, 24);
    label(b, "CustomInfo", pastMargin(470, 322) - 8, 34, kPlainFont, 16);
    tag(b, kTagLevelClock, "time 0:00", 660, 34, kPlainFont, 16);
    return {kOverlayCustom, b.records()};
}

SceneSpec overlayRace() {
    SceneBuilder b;
    // A scene with nothing but the clock, placed in the strip that both overlay() and
    // overlayCustom() leave empty, so it can be shown on top of either.
    note(b, 372, 6, 88, 54, 1.5, kHudSheet);
    b.text("race", pastMargin(372, 88) - 8, 10, kPlainFont, 14, kLabel);
    tag(b, kTagClock, "0:00", pastMargin(372, 88) - 8, 24, kMenuFont, 28);
    return {kOverlayRace, b.records()};
}

SceneSpec overlayBoss() {
    SceneBuilder b;
    note(b, 284, 548, 240, 44, -0.6, kHudSheet);  // the bar, 200 long at full health, right of the margin
    b.text("Boss", pastMargin(284, 240) - 8, 556, kMenuFont, 20, kLabel);
    // Placed by its top-left corner, so the left end stays fixed if the width changes. It starts
    // at 284 + 26.25 + 8 = 318.25 and at 200 long ends at 518.25, just inside the note's edge at
    // 524.
    placed(b, kBarType, "BossHealth", pastMargin(284, 240) - 8, 578, 200, 10, kArt);
    return {kOverlayBoss, b.records()};
}

// ---- pause ---------------------------------------------------------------------------------

// The colour and weapon icons with their selector rings, the weapon's name, the level, the
// play time and the stars.
void weaponChoice(SceneBuilder& b, double top) {
    b.text("Colour", kPageLeft, top - 14, kPlainFont, 16, kLabel);
    b.text("Weapon", kPageLeft, top + 44, kPlainFont, 16, kLabel);
    const char* colours[] = {"Yellow", "Red", "Blue", "Green"};
    const char* types[] = {"Pellets", "Beam", "Wave", "Homing"};
    // The index ties three things together: the name, the picture number (130 + i or 134 + i) and
    // the column, at 220, 276, 332 and 388. The order of the two arrays above must follow the
    // picture numbers, or an icon answers to the wrong name.
    for (int i = 0; i < 4; ++i) {
        imageButton(b, 130 + i, colours[i], 220 + 56.0 * i, top, 0.9);
        imageButton(b, 134 + i, types[i], 220 + 56.0 * i, top + 58, 0.9);
    }
    // Both rings start on the first column, over Yellow and Pellets, and lie one layer above the
    // icons so that they are not hidden by them.
    picture(b, kRingType, "Select1", 220, top, 1.0, kArtOver);
    picture(b, kRingType, "Select2", 220, top + 58, 1.0, kArtOver);
    // The blank is only there to give the record some text; the label is found by kTagWeaponName.
    tag(b, kTagWeaponName, " ", 170, top + 92, kPlainFont, 18);
}

// Shared by both pause pages, which differ only in where they put it. The star's picture is placed
// by its centre and the count by its left edge, hence the 14 and the 36.
void figures(SceneBuilder& b, double x, double top) {
    label(b, "Current Level", x, top, kMenuFont, 28);
    label(b, kGameTimeLabel, x, top + 38, kPlainFont, 20);
    picture(b, kStar, "Star", x + 14, top + 90, 0.8);
    label(b, kStarsLabel, x + 36, top + 76, kMenuFont, 26);
}

// The other buttons keep their places when the hint is left out, so the custom level's page simply
// has a gap at 460.
void pauseButtons(SceneBuilder& b, bool hint) {
    button(b, "Resume", kPageLeft, 530);
    button(b, "Options", 290, 530);
    if (hint) button(b, "Hint", 460, 530);
    button(b, "Exit", 620, 530);
}

// The world overview: one patch per area, the gates between them as rings.
void overview(SceneBuilder& b, double x, double y) {
    // `name` is the record's name, used for lookups; `caption` is the text printed below the
    // patch.
    struct Piece {
        const char* name;
        const char* caption;
        double cx, cy;
    };
    const Piece pieces[] = {{"MiniVolcano", "Volcano", x + 40, y + 30},    {"MiniWasteland", "Wasteland", x + 40, y + 110},
                            {"MiniFactory", "Factory", x + 140, y + 70},   {"MiniIceCaves", "Ice Caves", x + 140, y + 150},
                            {"MiniForest", "Forest", x + 240, y + 40},     {"MiniEndZone", "End Zone", x + 240, y + 130}};
    for (const Piece& p : pieces) {
        picture(b, kPieceType, p.name, p.cx, p.cy, 1.0);
        // Captions go on layer 5, one below the patches on kArt, so where the two overlap the
        // patch covers the caption.
        b.centredText(p.caption, p.cx, p.cy + 20, kPlainFont, 13, 5);
    }
    // The position in this list fixes the gate's name: the first is Gate1. It lies at y + 70,
    // midway between Volcano at y + 30 and Wasteland at y + 110. Inserting an entry renames the
    // ones after it, and the loop's bound of 9 has to follow the list's length.
    const struct {
        double x, y;
    } gates[] = {{x + 40, y + 70},  {x + 90, y + 90},   {x + 90, y + 130}, {x + 90, y + 50},  {x + 90, y + 30},
                          {x + 140, y + 110}, {x + 190, y + 55}, {x + 190, y + 100}, {x + 190, y + 150}};
    for (int i = 0; i < 9; ++i) picture(b, kGateType, numbered("Gate%d", i + 1), gates[i].x, gates[i].y, 1.0, kArtOver);
}

SceneSpec pauseMenu() {
    SceneBuilder b;
    inGamePage(b, "Pause");
    // The area map; the markers are placed on it by the code from its top-left corner (the map
    // origin), and the picture round the origin's grid: by the areas' offsets it lies anywhere from
    // 73 left of and 41 above this corner to 3 right of and 2 below it, clear of the margin, the
    // title and the overview.
    placed(b, 235, "Map", 195, 165, kAreaMapWidth, kAreaMapHeight, 5);
    picture(b, kShip, "PlayerMarker1", 280, 250, 0.4, kArtOver);
    onLayer(picture(b, kMarkerType, "TargetMarker1", 320, 230, 0.8), kArtOver);
    b.centredText("no map", 280, 236, kMenuFont, 30, kNeverDrawn);  // the code shows it where there is no map
    overview(b, 450, 140);
    // Starts on the Wasteland patch, whose centre is 450 + 40, 140 + 110; the target marker after
    // it starts on the Factory patch at 590, 210. Both go with the origin passed to overview().
    picture(b, kShip, "PlayerMarker2", 490, 250, 0.35, kArtOver);
    picture(b, kStar, "TargetMarker2", 590, 210, 0.5, kArtOver);
    // The icon rows come out at 385 and 443 and the weapon's name at 477, which keeps the block
    // above the buttons at 530.
    weaponChoice(b, 385);
    figures(b, 480, 370);
    pauseButtons(b, true);
    return {"PauseMenu", b.records()};
}

// The pause page without area map, world overview or hint button. The weapon choice and the
// figures move up into the room the maps would take.
SceneSpec pauseMenuCustom() {
    SceneBuilder b;
    inGamePage(b, "Pause");
    weaponChoice(b, 200);
    figures(b, 470, 180);
    pauseButtons(b, false);
    return {"PauseMenuCustom", b.records()};
}

// A small square note in place of the full page: a match's pause offers its three buttons and no
// weapon choice or map.
SceneSpec pauseMenu2P() {
    SceneBuilder b;
    note(b, 250, 150, 300, 300, -1.2, kPageSheet);
    b.centredText("Pause", 400, 160, kMenuFont, 44, kLabel);
    button(b, "Resume", 330, 240, 34);
    button(b, "Options", 330, 300, 34);
    button(b, "Exit", 330, 360, 34);
    return {"PauseMenu2P", b.records()};
}

// ---- messages ------------------------------------------------------------------------------

struct Row {
    // When the label is null this is the whole line, and `after` is not looked at.
    const char* before;
    const char* label;  // null: a plain line
    const char* after;
};

// One message as data; message() turns it into a scene. `name` becomes the scene's name and also
// leads the error raised when a row is too wide.
struct MessageText {
    const char* name;
    const char* title;
    int32_t picture;  // 0: none
    double scale;
    std::vector<Row> rows;
    // In reading order, left to right. Entries that leave this out get the single kMessageButton;
    // those that end a game list their own.
    std::vector<const char*> buttons = {kMessageButton};
};

Row line(const char* text) { return {text, nullptr, ""}; }

// Built on the first call and kept, so callers can hold the reference. A new entry becomes a scene
// without further code, provided its name is unique among the in-game scenes and its rows fit,
// both of which are enforced by a throw while the scenes are built.
const std::vector<MessageText>& messages() {
    static const std::vector<MessageText> m = {
        {"Ship2Message", "A Sturdier Ship", 159, 1.6, {line("Your new hull shrugs off"), line("hot lava and sparks.")}},
        {"Ship3Message", "The Best Ship", 160, 1.6,
         {line("Stronger engines: now you can"), line("push through fields that"), line("held you back before.")}},
        {"Shield1Message", "Shield Upgrade", 127, 2.0, {line("Your shield now holds"), line("up to 200.")}},
        {"Shield2Message", "Second Shield Upgrade", 128, 2.0, {line("Your shield now holds"), line("up to 300.")}},
        {"MissilesMessage", "Missiles!", 129, 2.0,
         {line("They blast through cracked walls."), {"Fire one with", "MissileKey", ""},
          {"Missiles you can carry:", kMissilesMaxLabel, ""}}},
        {"MoreMissilesMessage", "More Missiles", 129, 2.0,
         {line("You can carry more of them now."), {"Missiles in all:", kMissilesMaxLabel, ""}}},
        {"YellowMessage", "Yellow Ink", 130, 2.0, {line("Your first colour."), {"Change colours with", "ColorKey", ""}}},
        {"RedMessage", "Red Ink", 131, 2.0,
         {line("Red shots open red doors"), line("and hurt red monsters."), {"Change colours with", "ColorKey", ""}}},
        {"BlueMessage", "Blue Ink", 132, 2.0,
         {line("With blue you can get"), line("into the Ice Caves."), {"Change colours with", "ColorKey", ""}}},
        {"GreenMessage", "Green Ink", 133, 2.0,
         {line("Green opens the way"), line("into the forest."), {"Change colours with", "ColorKey", ""}}},
        {"GreenMessageExtra", "Green Ink", 133, 2.0,
         {line("Green opens the way into the forest,"), line("and the extras of the main menu"),
          line("are open now."), {"Change colours with", "ColorKey", ""}}},
        {"PelletsMessage", "The Pellet Gun", 134, 2.0,
         {line("Your first weapon."), {"Fire with", "FireKey", ""}, {"Change weapons with", "TypeKey", ""}}},
        {"BeamMessage", "The Beam", 135, 2.0, {line("A short, fierce burst of light."), {"Change weapons with", "TypeKey", ""}}},
        {"WaveMessage", "The Wave Gun", 136, 2.0,
         {line("Waves pass through what"), line("they hit and hurt it all."), {"Change weapons with", "TypeKey", ""}}},
        {"HomingMessage", "Homing Shots", 137, 2.0,
         {line("They find the closest"), line("enemy by themselves."), {"Change weapons with", "TypeKey", ""}}},
        {"SuperPelletsMessage", "Super Pellets", 277, 2.0,
         {line("They bounce off flat walls."), {"Change weapons with", "TypeKey", ""}}},
        {"SuperBeamMessage", "The Super Beam", 278, 2.0,
         {line("Twice as wide, and it reaches"), line("as far as you can see."), {"Change weapons with", "TypeKey", ""}}},
        {"SuperWaveMessage", "The Super Wave", 279, 2.0, {line("A wide fan of waves."), {"Change weapons with", "TypeKey", ""}}},
        {"SuperHomingMessage", "Super Homing", 280, 2.0,
         {line("Bigger, faster homing shots."), {"Change weapons with", "TypeKey", ""}}},
        {"StarMessage", "A Star!", kStar, 2.0,
         {line("More of them are"), line("hidden all around."), {"Stars found:", kStarsLabel, ""}}},
        {"SaveMenuCustom", "Saved", 162, 1.0,
         {line("Your progress in this level"), line("is kept: lose your ship and"), line("you start again here.")}},
        {"SaveMenuReadOnly", "Cannot Save", 162, 1.0,
         {line("The save folder cannot be"), line("written to, so nothing"), line("was saved.")}},
        {"BossWarningMessage", "Careful!", 226, 0.45,
         {line("Something big waits ahead."), line("Save your game before"), line("you go on.")}},
        {"RaceInfoMessage", "A Race", kShip, 1.6,
         {line("Fly from the start line to"), line("the finish in 40 seconds"), line("and the prize is yours.")}},
        {"RaceInfoWonMessage", "Race Won", kShip, 1.6, {line("You have won this race."), line("Race again if you like.")}},
        {"RaceWinMessage", "You Made It!", kStar, 2.0,
         {{"Your time:", kRaceTimeLabel, ""}, line("The door to the prize"), line("is open.")}},
        {"RaceLoseMessage", "Too Slow", kShip, 1.6,
         {{"Your time:", kRaceTimeLabel, ""}, line("Finish within 40 seconds"), line("to win.")}},
        {"ForestRaceInfoMessage", "A Forest Race", kShip, 1.6,
         {line("Follow the forest path and"), line("touch this post again"), line("within 25 seconds.")}},
        {"ForestRaceWinMessage", "You Made It!", kStar, 2.0,
         {{"Your time:", kRaceTimeLabel, ""}, line("A door has opened.")}},
        {"ForestRaceLoseMessage", "Too Slow", kShip, 1.6,
         {{"Your time:", kRaceTimeLabel, ""}, line("Come back within"), line("25 seconds.")}},
        {"GameOverMessage", "Game Over", 150, 1.4, {line("Your ship broke apart.")}, {"Try again", "Exit"}},
        {"CustomWinMessage", "Level Complete", kStar, 2.0, {{"Your", kGameTimeLabel, ""}}, {"Exit"}},
        {"CustomWinBestMessage", "A New Best Time!", kStar, 2.0, {{"Your", kGameTimeLabel, ""}, line("Nobody was faster.")},
         {"Exit"}},
        {"CustomTimeOutMessage", "Time Is Up", 150, 1.4, {line("The level's time ran out.")}, {"Try again", "Exit"}},
    };
    return m;
}

// Shared by message() and highscoreEntry(). The note covers 150 to 650 across and 150 to 450 down,
// so its middle is at 400; highscoreEntry() writes some of its positions as plain numbers that
// assume this.
constexpr double kNoteX = 150, kNoteY = 150, kNoteW = 500, kNoteH = 300;

SceneSpec message(const MessageText& m) {
    SceneBuilder b;
    note(b, kNoteX, kNoteY, kNoteW, kNoteH, -1.2, kPageSheet);
    b.centredText(m.title, kNoteX + kNoteW / 2, kNoteY + 14, kMenuFont, 40, kLabel);
    // Without a picture, text starts at 150 + 54.7 + 16, about 220.7. With one it moves to 300, to
    // the right of the picture centred at 230.
    double textX = pastMargin(kNoteX, kNoteW);
    if (m.picture) {
        picture(b, m.picture, "Picture", kNoteX + 80, kNoteY + 150, m.scale);
        textX = kNoteX + 150;
    }
    // Rows start at 236 and step by 34, so a fourth row lands at 338. The buttons are at 394,
    // which leaves no comfortable room for many more.
    double y = kNoteY + 86;
    for (const Row& r : m.rows) {
        // The row as one string, for measuring and for the error text. The label's own name stands
        // in for whatever value it will show.
        std::string whole = r.before;
        if (r.label) whole += std::string(" ") + r.label + " " + r.after;
        // The right limit is 626, so beside a picture a row may be 326 wide. Text does not wrap
        // here: a longer row stops the build with the message's name and the offending text, and
        // has to be split by hand.
        if (textX + b.textWidth(whole, kPlainFont, 20) > kNoteX + kNoteW - 24)
            throw std::logic_error(std::string(m.name) + ": \"" + whole + "\" runs off the note");
        if (r.label) labelledLine(b, r.before, r.label, r.after, textX, y);
        else b.text(r.before, textX, y, kPlainFont, 20, kLabel);
        y += 34;
    }
    // Buttons are set from the right edge inwards, walking the list backwards so that it still
    // reads left to right. With "Try again" and "Exit", Exit ends at 610 and Try again ends 40
    // before Exit begins.
    double x = kNoteX + kNoteW - 40;
    for (auto it = m.buttons.rbegin(); it != m.buttons.rend(); ++it) {
        // Must use the font and size of button()'s caption, or the right edges no longer line up.
        x -= b.textWidth(*it, kMenuFont, 30);
        button(b, *it, x, kNoteY + kNoteH - 56);
        x -= 40;
    }
    return {m.name, b.records()};
}

SceneSpec hintMessage() {
    SceneBuilder b;
    note(b, 110, 140, 580, 320, 0.8, kPageSheet);
    b.centredText("A Hint", 400, 152, kMenuFont, 40, kLabel);
    for (int i = 1; i <= 5; ++i)
        label(b, numbered("Hint Line %d", i), pastMargin(110, 580), 210 + (i - 1) * 32.0, kPlainFont, 20);
    button(b, kMessageButton, 540, 404);
    return {"HintMessage", b.records()};
}

SceneSpec saveMenu() {
    SceneBuilder b;
    inGamePage(b, "Save Your Game");
    b.text("Choose a slot for this game.", kPageLeft + 30, 128, kPlainFont, 18, kLabel);
    // The rows' buttons are given the layer for play explicitly, so that they match the Cancel
    // button below.
    savedGameRows(b, 160, kInGameButton);
    button(b, "Cancel", kPageLeft + 30, 530);
    return {"SaveMenu", b.records()};
}

// ---- the end of a match --------------------------------------------------------------------

SceneSpec localAftermath(const std::string& name, bool versus) {
    SceneBuilder b;
    inGamePage(b, versus ? "Match Over" : "Well Played", 100);  // below the players' notes
    aftermathFigures(b, versus, 110);
    // Buttons are matched by their exact name, so the exclamation mark is part of the identity:
    // "Play again!" and "Play again" are different buttons to the catalog check.
    button(b, versus ? "Play again!" : "Play again", kPageLeft + 30, 536);
    button(b, "Exit", 600, 536);
    return {name, b.records()};
}

SceneSpec highscoreEntry(const std::string& name, const std::string& title) {
    SceneBuilder b;
    note(b, kNoteX, kNoteY, kNoteW, kNoteH, 1.0, kPageSheet);
    b.centredText(title, 400, kNoteY + 14, kMenuFont, 40, kLabel);
    b.text("Together you scored", 190, 236, kPlainFont, 20, kLabel);
    // "Score" here and "#" below are names of labels, each placed to continue the plain text on
    // its left.
    label(b, "Score", 400, 232, kHighlightFont, 26);
    b.text("and placed", 190, 274, kPlainFont, 20, kLabel);
    label(b, "#", 310, 270, kHighlightFont, 26);
    b.text("Your names:", 190, 330, kMenuFont, 26, kLabel);
    // Lies on the same layer as the OK button and not with the other labels.
    label(b, "NameField", 340, 330, kMenuFont, 26, kInGameButton);
    button(b, "OK", 560, 394);
    return {name, b.records()};
}

SceneSpec networkRank() {
    SceneBuilder b;
    // Ends at 760, flush with the right edge of the in-game page, and starts below that page's top
    // on the match's end screen at 100. It is a scene of its own, not part of localAftermath().
    note(b, 590, 170, 170, 64, 2.0, kPageSheet);
    b.text("network rank", pastMargin(590, 170) - 8, 178, kPlainFont, 14, kLabel);
    label(b, "#1", pastMargin(590, 170), 196, kHighlightFont, 30);
    return {"KVRAftermathCoopHighscore", b.records()};
}

// ---- after the last boss ---------------------------------------------------------------------

// Hidden under the pages until the closing fades them in; their grey is the text's own ink.
void closing(SceneBuilder& b, double top) {
    // The return type is deduced as a plain value, so callers get a copy of the record. Anything
    // to be changed in the scene has to be set through `r` inside, as the alpha is; changing the
    // result outside would have no effect.
    auto faded = [&](const std::string& name, double y, int32_t font, double size) {
        SpriteListRecord& r = b.centredText(name, 440, y, font, size, kLabel);
        // The record is there from the start, so it can be found by name, but nothing of it shows
        // until its alpha is raised.
        r.alpha = 0;
        return r;
    };
    faded("the End", top, kMenuFont, 56);
    faded(kGameTimeLabel, top + 70, kPlainFont, 22);
    faded("100% complete", top + 100, kPlainFont, 22);
    faded("Bullets", top + 130, kPlainFont, 22);
    faded("Deaths", top + 160, kPlainFont, 22);
    faded("Crazy Zone arena unlocked!", top + 196, kMenuFont, 24);
    faded("Hard mode unlocked!", top + 228, kMenuFont, 24);
    // The way on, as a picture: its name is no word to show.
    SpriteListRecord& on = b.picture(kUpType + 1, "BackEnd", 690, 530, 1.2, kLabel, -90);
    // The picture is tinted opaque black, unlike the lines above, which start at alpha 0.
    setColour(on, kBlack);
    // Makes the picture count as an image button; the word "on" beside it is only a caption.
    on.extra2 = kTagButton;
    b.text("on", 640, 518, kMenuFont, 24, kLabel);
}

// A sheet over the whole page that the ending fades in or out: black, or paper grey.
SpriteListRecord& cover(SceneBuilder& b, const std::string& name, float grey) {
    // Covers the full 800 by 600 from layer 9, above the pages' text, art and closing lines, none
    // of which lie higher than kLabel in these scenes' own calls.
    SpriteListRecord& r = placed(b, kPaperType, name, 0, 0, 800, 600, 9);
    // Alpha 0 leaves the page visible at first. The grey is the shade it has once the alpha is
    // raised.
    setColour(r, {grey, grey, grey, 0});
    return r;
}

SceneSpec shortEnding() {
    SceneBuilder b;
    b.page("");
    const char* story[] = {"The last boss is gone, and the ink", "runs quiet across the pages.",
                           "But some corners of the world", "were never drawn in.",
                           "Find everything to see the rest."};
    for (int i = 0; i < 5; ++i) {
        const double y = 60 + 38.0 * i;
        const double w = b.textWidth(story[i], kPlainFont, 24);
        b.text(story[i], 440 - w / 2, y, kPlainFont, 24, 5);
        // Sits on kLabel above the text on layer 5, so the line stays hidden while its block is
        // there. Blocks are 34 high at steps of 38 and do not touch; the last ends at 242, just
        // above the closing at 250.
        placed(b, kInkBlockType, numbered("Block %d", i + 1), 440 - w / 2 - 8, y - 4, w + 16, 34, kLabel);
    }
    picture(b, 297, "Block 6", 190, 440, 0.6, kLabel);
    closing(b, 250);
    return {"TheEnd", b.records()};
}

SceneSpec longEndingPage(const std::string& name, std::initializer_list<const char*> lines, int32_t art, double scale,
                         bool first, bool last) {
    SceneBuilder b;
    b.page("");
    // The last page starts its text higher, because the closing lines begin at 170 there. At steps
    // of 42 that leaves room for about two lines.
    double y = last ? 70 : 120;
    for (const char* l : lines) {
        b.centredText(l, 440, y, kPlainFont, 26, 5);
        y += 42;
    }
    // On the last page the art moves to the lower left, out of the way of the closing column
    // centred on 440.
    picture(b, art, "Picture", last ? 190 : 440, last ? 440 : 400, scale, kPictureLayer);
    if (last) closing(b, 170);
    if (first) setColour(cover(b, "Block2", 0), {0, 0, 0, 0});
    cover(b, "Block", 0.95f);
    return {name, b.records()};
}

SceneSpec timeHighscore() {
    SceneBuilder b;
    b.page("A Record Time!");
    labelledLine(b, "You finished the game in", kGameTimeLabel, "", 150, 150, 24);
    labelledLine(b, "Your place on the network:", "#", "", 150, 200, 24);
    b.text("Your name:", 150, 290, kMenuFont, 30);
    // These two record pages are made with b.page() and keep the builder's own button layer,
    // unlike the notes and pages laid over play.
    b.text("NameField", 320, 290, kMenuFont, 30, kButtonLayer);
    b.button("Submit", 440, 420, 40);
    return {"GameTimeHighscore", b.records()};
}

SceneSpec timeOldBetter() {
    SceneBuilder b;
    b.page("Not Quite");
    labelledLine(b, "This game took", kGameTimeLabel, "", 150, 160, 24);
    // Two times on one page need two names, so the earlier best goes by "GameTime2" and not
    // kGameTimeLabel.
    labelledLine(b, "Your best is still", "GameTime2", "", 150, 210, 24);
    b.picture(kShip, "Doodle", 620, 400, 1.6, kPictureLayer, -60);
    b.buttonAt("Back", 150, 522);
    return {"GameTimeOldBetter", b.records()};
}

// ---- the check against the catalog -----------------------------------------------------------

bool holds(const std::vector<SpriteListRecord>& records, const Sprite& want) {
    // Stops at the first record that fits, and an empty list never does. Records are not used up:
    // one can satisfy several wants, so this proves presence, not number.
    for (const SpriteListRecord& r : records) {
        // A solidState of 99 is how a text record is told from a picture here.
        const bool text = r.solidState == 99;
        const bool named = r.name == want.name;
        switch (want.kind) {
        // Asks for name and button tag without caring whether the record is text; the ImageButton
        // case also insists on a picture.
        case Kind::TextButton: if (named && r.extra2 == kTagButton) return true; break;
        case Kind::ImageButton: if (named && !text && r.extra2 == kTagButton) return true; break;
        case Kind::Label: if (named && text) return true; break;
        // The name is left out on purpose, since the text of a tagged label is a sample value.
        case Kind::TaggedLabel: if (text && r.extra2 == want.extra2) return true; break;
        case Kind::Picture: if (named && !text) return true; break;
        default: if (named) return true; break;
        }
    }
    return false;
}

// A template so that both catalogs can go through the same check; it needs scenes with a name and
// groups of sprites. It works one way only: scenes or sprites made here that the catalog does not
// list pass unnoticed.
template <typename Catalog>
void checkAgainst(const Catalog& catalog, const std::map<std::string, const SceneSpec*>& made) {
    for (const auto& scene : catalog) {
        const auto it = made.find(scene.name);
        if (it == made.end()) throw std::logic_error(std::string("no in-game scene ") + scene.name);
        // Sprites in every group are required, so no group acts as an alternative to another.
        for (const auto& group : scene.groups)
            for (const Sprite& want : group)
                if (!holds(it->second->records, want))
                    throw std::logic_error(std::string(scene.name) + " lacks \"" + want.name + "\"");
    }
}

}  // namespace

// Makes every scene first and checks afterwards. A duplicate name, a missing scene or sprite, or
// an overlong message row throws std::logic_error, so a caller never receives a partial list.
std::vector<SceneSpec> buildGameScenes() {
    std::vector<SceneSpec> s;
    s.push_back(overlay());
    s.push_back(overlayCustom());
    // The two flags are `versus` and then `network`; swapping them still compiles.
    s.push_back(matchHud(kOverlay2PCoop, false, false));
    s.push_back(matchHud(kOverlay2PComp, true, false));
    s.push_back(matchHud(kOverlay2PCoopNet, false, true));
    s.push_back(matchHud(kOverlay2PCompNet, true, true));
    s.push_back(overlayRace());
    s.push_back(overlayBoss());
    s.push_back(pauseMenu());
    s.push_back(pauseMenuCustom());
    s.push_back(pauseMenu2P());
    s.push_back(hintMessage());
    for (const MessageText& m : messages()) s.push_back(message(m));
    s.push_back(saveMenu());
    s.push_back(localAftermath("AftermathMenuComp", true));
    s.push_back(localAftermath("AftermathMenuCoop", false));
    s.push_back(highscoreEntry("AftermathMenuCoopHighscore", "A High Score!"));
    s.push_back(highscoreEntry("AftermathMenuCoopHighscoreNet", "A Network Record!"));
    s.push_back(networkRank());
    s.push_back(shortEnding());
    // The flags mark the first and the last page of the long ending. Only the first gets the black
    // "Block2" cover, and only the last gets the closing lines.
    s.push_back(longEndingPage("TheEnd2", {"The last boss is gone.", "The ink settles on the page."}, 226, 1.0, true, false));
    s.push_back(longEndingPage("TheEnd3", {"The factories fall silent", "and the volcano sleeps."}, 159, 2.4, false, false));
    s.push_back(longEndingPage("TheEnd4", {"The forest grows back", "over the old paths."}, 120, 2.4, false, false));
    s.push_back(longEndingPage("TheEnd5", {"Every star is back", "where it belongs."}, kStar, 3.0, false, false));
    s.push_back(longEndingPage("TheEnd6", {"And the ship flies home."}, 297, 0.6, false, true));
    s.push_back(timeHighscore());
    s.push_back(timeOldBetter());

    // Holds pointers into `s`, so it may be filled only after the last push_back: growing the
    // vector could move the scenes and leave the pointers dangling.
    std::map<std::string, const SceneSpec*> made;
    for (const SceneSpec& sc : s)
        if (!made.emplace(sc.name, &sc).second) throw std::logic_error("two in-game scenes named " + sc.name);
    // Both catalogs are checked against the same map, so a scene's place in the list above does
    // not matter, only its name.
    checkAgainst(kHeadsUpScenes, made);
    checkAgainst(kScenes, made);
    return s;
}

}  // namespace resgen
