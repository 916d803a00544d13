// The scenes: loading screens, menus and bestiary pages, laid out on notebook pages. Every
// caption below is a text the menus dispatch on, so it is written exactly, blanks included.
#include <array>
#include <cstdio>
#include <stdexcept>

#include "data/arena_levels.h"
#include "data/generator.h"
#include "data/scene_builder.h"
#include "data/scenes.h"
#include "engine/ds_stream.h"
#include "platform/file_io.h"

namespace resgen {

namespace {

// Fixed numbers in the same coordinates as kColumn and kLeft stand in many scenes, so changing a
// constant moves only what is built on it. The 440 of the title in pageOverPlay, for one, is
// written out and would stay behind.
constexpr double kColumn = 440;  // the middle of the page right of its margin line
constexpr double kLeft = 150;    // where left-aligned text starts
// The bottom row of a page. Other buttons are set on it beside Back, and content above has to end
// before it: the eleventh highscore row, for example, starts at 466.
constexpr double kBackY = 522;
constexpr int32_t kTitleType = 7, kMinusType = 9, kPlusType = 10, kUpType = 11, kDownType = 12;
constexpr Rgba kBlack{0, 0, 0, 1};

// The format must hold exactly one int conversion, as in "Custom%d", which gives "Custom2" for 2.
// No type check protects it, because the format arrives as a plain pointer. A result longer than
// 63 characters would be cut off by snprintf, still ended properly.
std::string numbered(const char* format, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, i);
    return buf;
}

// Called last in a scene's function, once the builder holds all its records, whose order is kept.
// The name also becomes the file name in generateScenes, so it has to be unique among the scenes
// and fit for a path.
SceneSpec scene(const std::string& name, const SceneBuilder& b) { return {name, b.records()}; }

void back(SceneBuilder& b) { b.buttonAt("Back", kLeft, kBackY); }

// A page shown over play: it starts below the heads-up cards, which stay on the screen.
void pageOverPlay(SceneBuilder& b, const std::string& title) {
    // The height is worked out from the top, so the sheet's lower edge stays at 580 when kTop
    // changes: 86 + 494 = 580. The title hangs on kTop too, but the callers' rows have fixed
    // positions and would have to be moved by hand.
    constexpr double kTop = 86;
    b.desk();
    b.sheet(40, kTop, 720, 580 - kTop);
    b.centredText(title, 440, kTop + 8, kMenuFont, 44);
}

// A white button picture in the menus' normal colour (greyed, it turns 0.7 grey).
SpriteListRecord& control(SceneBuilder& b, int32_t type, const std::string& name, double cx, double cy) {
    // Returns the new record so that a caller can change it further, as savedGameRows does with
    // the layer. Callers here use the reference at once, before they add another record; keep to
    // that, since the builder may move its records as it grows.
    SpriteListRecord& r = b.picture(type, name, cx, cy, 1, kBoxLayer);
    setColour(r, kBlack);
    r.extra2 = kButtonTag;
    return r;
}

// A label, a minus and a plus button around a value the menus write (by its tag).
void settingRow(SceneBuilder& b, const std::string& label, const std::string& minus, const std::string& plus,
                int32_t tag, const std::string& value, double y) {
    // The minus and plus pictures are placed by their centres, the texts by their top, hence y +
    // 14 against y and y + 2. The value has the space from 470 up to the plus button at 600, so a
    // long one must still fit there.
    b.text(label, kLeft, y, kMenuFont, 26);
    control(b, kMinusType, minus, 440, y + 14);
    b.tagged(tag, value, 470, y + 2, kMenuFont, 24);
    control(b, kPlusType, plus, 600, y + 14);
}

// A check box, its label, and a button over the label that ticks the same box.
void checkRow(SceneBuilder& b, const std::string& box, const std::string& labelButton, const std::string& label,
              double x, double y) {
    // The box and the area over the label need different names, because both stand in the same
    // scene and the menus tell buttons apart by their text.
    b.checkBox(box, x, y - 2);
    b.text(label, x + 44, y, kMenuFont, 26);
    // The width is measured with the font and size the label is drawn in; change one and the other
    // must follow. The area starts 4 units before the label, at x + 40 against x + 44, and the
    // added 8 lets it end 4 units after it.
    b.area(labelButton, x + 40, y - 2, b.textWidth(label, kMenuFont, 26) + 8, 32);
}

// A key button (the menus show the bound key on it) with what it does beside it.
void keyRow(SceneBuilder& b, const std::string& label, const std::string& action, double x, double y,
            double gap = 150) {
    // The button's text is the action's name, which is what the menus look for; the label is only
    // for the reader and can be reworded freely. The gap is counted from the label's start, so a
    // longer label needs a larger one.
    b.text(label, x, y, kMenuFont, 24);
    b.buttonAt(action, x + gap, y, 24);
}

// Buttons one under the other, centred on the page.
void buttonColumn(SceneBuilder& b, std::initializer_list<const char*> captions, double top, double step,
                  double size = 34) {
    // The step is added after each button, so the first sits exactly at top. The main menu's seven
    // captions from 172 in steps of 48 end at 172 + 6 * 48 = 460, clear of the bottom row.
    for (const char* caption : captions) {
        b.button(caption, kColumn, top, size);
        top += step;
    }
}

// A picture that only decorates; clicking it does nothing.
void doodle(SceneBuilder& b, int32_t type, double cx, double cy, double scale, double rotation = 0) {
    // Every doodle has the same name, so none can be picked out by it. Nothing is returned either:
    // a decoration that needs a tag, as on the bestiary's front page, is added through picture
    // directly.
    b.picture(type, "Doodle", cx, cy, scale, kPictureLayer, rotation);
}

// ---- start-up ----------------------------------------------------------------------------

SceneSpec loadingScreen(const std::string& name, bool second) {
    // Both loading screens share the sheet, the title and the loading line; the flag changes only
    // the drawings between them.
    SceneBuilder b;
    b.desk();
    b.sheet(70, 50, 660, 500, -1.5);
    // The title is given the same -1.5 as the sheet under it, so change the two together.
    b.picture(kTitleType, "Title", 400, 210, 1.15, kPictureLayer, -1.5);
    if (!second) {
        doodle(b, 27, 250, 370, 1.6, -25);
        doodle(b, 296, 560, 380, 1.3);
    } else {
        doodle(b, 159, 250, 370, 1.5, -15);
        doodle(b, 120, 470, 360, 1.2, 30);
        doodle(b, 176, 590, 390, 1.0, 10);
    }
    // Tag 99 marks the loading line here and on the main menu, where it holds a single blank. Code
    // that finds the line by its tag therefore works on either scene.
    b.tagged(99, "Loading...", 130, 470, kPlainFont, 20, kButtonLayer);
    return scene(name, b);
}

// The message is split by hand into lines of 34 units, at 150, 184 and 218. Nothing here wraps
// text, so a longer sentence needs another entry in the array.
SceneSpec keysWarning() {
    SceneBuilder b;
    b.page("Keyboard");
    const char* lines[] = {"Another program has taken hold of the keyboard",
                           "(secure keyboard entry is on), so the game",
                           "cannot read its keys. Close that program first."};
    double y = 150;
    for (const char* l : lines) {
        b.text(l, kLeft, y, kPlainFont, 22);
        y += 34;
    }
    doodle(b, 27, 640, 380, 1.4, 200);
    back(b);
    return scene("KeysWarningMessage", b);
}

// ---- main menu and its neighbours ---------------------------------------------------------

SceneSpec mainMenu() {
    SceneBuilder b;
    // The page gets an empty title because the title picture takes its place.
    b.page("");
    b.picture(kTitleType, "Title", kColumn, 96, 1.1);
    // The extras button is found by its own name; the menus caption it "Extras" once the
    // extras are unlocked, and remove it until then.
    buttonColumn(b, {"Play", "Options", "Highscores", "ExtrasButton", "Credits", "Hide", "Quit"}, 172, 48);
    b.text("Version", 560, 548, kPlainFont, 16);
    b.tagged(99, " ", kLeft, 548, kPlainFont, 16, kButtonLayer);  // the loading line, hidden on menus
    doodle(b, 27, 200, 470, 1.5, -30);
    doodle(b, 121, 680, 260, 1.1, 160);
    doodle(b, 176, 660, 470, 0.9, 12);
    return scene("MainMenu", b);
}

SceneSpec newVersionNote() {
    SceneBuilder b;
    // The reference is used for the layer straight away, before the texts add further records. The
    // texts go into kButtonLayer, apart from the note's kBoxLayer.
    SpriteListRecord& note = b.sheet(470, 420, 270, 120, 2.5);
    note.layer = kBoxLayer;  // over the main menu's sheet, with its shadow between
    b.text("NewVersion", 492, 436, kPlainFont, 20, kButtonLayer);
    b.text("is out:", 492, 460, kPlainFont, 20, kButtonLayer);
    // The tag is set after buttonAt returns and so replaces whatever the builder put there: this
    // button is marked as a web link, like the one in the credits.
    b.buttonAt("Download it now!", 492, 488, 28).extra2 = kWebLinkTag;
    return scene("NewVersionNote", b);
}

// Play that cannot start: the game puts what into "Refusal" and why into "Reason", and captions
// the button with the way back to the list ("Solo Mission" or "Custom Levels").
SceneSpec playRefused() {
    SceneBuilder b;
    b.page("Cannot Play");
    b.text("Refusal", kLeft, 180, kPlainFont, 20);
    b.text("Reason", kLeft, 214, kPlainFont, 16);
    back(b);
    return scene("PlayRefused", b);
}

SceneSpec playMenu() {
    SceneBuilder b;
    b.page("Choose a Game");
    buttonColumn(b, {"Solo Mission", "2P Local", "2P Internet", "Custom Levels"}, 150, 60);
    doodle(b, 160, 660, 420, 1.3, -40);
    back(b);
    return scene("KVRPlayMenu", b);
}

// The solo menu: new games, the tutorial and the three visible rows of the saved-game list.
SceneSpec soloMenu() {
    SceneBuilder b;
    b.page("One Player");
    b.buttonAt("New Game", kLeft, 110, 30);
    b.buttonAt("New Hard Game", 330, 110, 30);
    b.buttonAt("Tutorial", 590, 110, 30);
    // With top at 160 the three rows start at 160, 272 and 384, and the last ends at 484, which
    // leaves the bottom row free for Back.
    savedGameRows(b, 160, kButtonLayer);
    back(b);
    return scene("PlayMenu1P", b);
}

// Serves the normal and the hard game. The play caption is what tells them apart: it is "Play "
// with one blank for the normal game and "Play  " with two for the hard one, while the main menu's
// has none. Trimming the blanks would make the three the same.
SceneSpec newGameMenu(const std::string& name, const std::string& title, const std::string& play) {
    SceneBuilder b;
    b.page(title);
    b.text("Your name:", kLeft, 200, kMenuFont, 30);
    b.text("NameField", 320, 200, kMenuFont, 30, kButtonLayer);
    b.button(play, kColumn, 320, 40);
    doodle(b, 27, 640, 440, 1.6, -20);
    back(b);
    return scene(name, b);
}

SceneSpec customMenu() {
    SceneBuilder b;
    b.page("Your Levels");
    // Lies above the first row, which starts at 150, so the message and the rows have separate
    // space.
    b.text("no levels found", kLeft, 120, kMenuFont, 26, kRowLayer);
    control(b, kUpType, "ScrollUp", 720, 150);
    control(b, kDownType, "ScrollDown", 720, 470);
    for (int i = 1; i <= 3; ++i) {
        // Rows start at 150, 268 and 386. Each area is 108 high in steps of 118, so 10 units
        // between two rows belong to neither, and the last one ends at 494, above Back.
        const double top = 150 + (i - 1) * 118;
        // The area spans 140 to 680, which takes in all the row's texts and the star at 650 but
        // stops short of the scroll buttons centred at 720.
        b.area(numbered("Custom%d", i), kLeft - 10, top, 540, 108);
        b.text(numbered("CustomName%d", i), kLeft, top + 4, kMenuFont, 28, kRowLayer);
        b.text(numbered("by%d", i), kLeft, top + 38, kPlainFont, 18, kRowLayer);
        // The row's creator starts 30 units in, leaving room for the "by" text on the same line.
        b.text(numbered("CustomCreator%d", i), kLeft + 30, top + 38, kPlainFont, 18, kRowLayer);
        b.text(numbered("CustomDescription%d", i), kLeft, top + 64, kPlainFont, 16, kRowLayer);
        b.text(numbered("StarString%d", i), 560, top + 8, kPlainFont, 18, kRowLayer);
        b.picture(176, numbered("CustomStar%d", i), 650, top + 20, 0.8, kRowLayer);
    }
    back(b);
    return scene("PlayCustomMenu", b);
}

SceneSpec twoPlayerMenu() {
    SceneBuilder b;
    b.page("Two Players");
    buttonColumn(b, {"Cooperation", "Competition"}, 190, 80, 36);
    doodle(b, 27, 300, 420, 1.3, -30);
    doodle(b, 27, 560, 420, 1.3, 210);
    back(b);
    return scene("PlayMenu2P", b);
}

// A selector: "<" caption, the value the menus write (by its tag), ">" caption.
void selector(SceneBuilder& b, const std::string& label, const std::string& less, const std::string& more,
              int32_t tag, const std::string& value, double y) {
    // Several selectors can share a page, so each needs its own spelling of the two captions. The
    // length row uses "< " and "> " with one blank, the level row none, and the mode row of the
    // network set-up two. The blanks are what tells the rows apart.
    b.text(label, kLeft, y, kMenuFont, 26);
    b.buttonAt(less, 330, y, 28);
    b.tagged(tag, value, 370, y, kMenuFont, 26);
    b.buttonAt(more, 560, y, 28);
}

// The cooperative and the competitive menu have the same layout and the same button names; only
// the scene's name and its title differ.
SceneSpec localMatchMenu(const std::string& name, const std::string& title) {
    SceneBuilder b;
    b.page(title);
    // Tags 301 and 302 stand for length and level here and in netSetup alike, so the two scenes
    // have to keep the same numbers.
    selector(b, "Length", "< ", "> ", 301, "4:00", 110);
    selector(b, "Level", "<", ">", 302, "Random", 150);
    b.tagged(123, " ", kLeft, 190, kPlainFont, 18);
    b.text("Player 1", kLeft, 226, kMenuFont, 26);
    b.text("Player 2", 460, 226, kMenuFont, 26);
    // The labels differ from the key buttons' names: those are how the menus find the buttons.
    const std::array<std::array<const char*, 3>, 6> keys = {{{"Fire:", "Fire", "Fire2"},
                                                             {"Forward:", "Forward", "Forward2"},
                                                             {"Backward:", "Backward", "Backward2"},
                                                             {"Left:", "Left", "Left2"},
                                                             {"Right:", "Right", "Right2"},
                                                             {"Missile:", "Missile", "Missile2"}}};
    // Six rows in steps of 32 run from 262 to 422. Both players share k[0] as the label, while
    // k[1] and k[2] name the buttons, the second player's with a 2 at the end.
    double y = 262;
    for (const auto& k : keys) {
        b.text(k[0], kLeft, y, kPlainFont, 18);
        b.buttonAt(k[1], 280, y - 2, 22);
        b.text(k[0], 460, y, kPlainFont, 18);
        b.buttonAt(k[2], 590, y - 2, 22);
        y += 32;
    }
    // Here button takes the middle of the caption, so 600 is its centre, whereas buttonAt, used by
    // back, takes the left edge.
    b.button("Play!", 600, kBackY, 34);
    back(b);
    return scene(name, b);
}

// ---- options and keys ---------------------------------------------------------------------

void volumeAndSteering(SceneBuilder& b, double y) {
    // Shared by the options of the main menu and those shown over play, so that names and tags
    // agree in both. Tag 1103 is left out because it belongs to the screen size row, which only
    // optionsMenu has. The rows take 120 units from y to the last one; both callers put their
    // first check box at y + 170.
    settingRow(b, "Music", "MusicMinus", "MusicPlus", 1101, "60%", y);
    settingRow(b, "Sounds", "SoundMinus", "SoundPlus", 1102, "60%", y + 40);
    settingRow(b, "Turning", "TurnMinus", "TurnPlus", 1104, "100%", y + 80);
    settingRow(b, "Thrust", "AccMinus", "AccPlus", 1105, "100%", y + 120);
}

SceneSpec optionsMenu() {
    SceneBuilder b;
    b.page("Settings");
    settingRow(b, "Screen", "ResMinus", "ResPlus", 1103, "800x600", 104);
    b.buttonAt("Switch", 640, 104, 26);
    // "Fullscreen" is the box and "Fullscreen2" the button over its label; the other check rows on
    // this page follow the same pattern.
    checkRow(b, "Fullscreen", "Fullscreen2", "Full screen", kLeft, 146);
    volumeAndSteering(b, 196);
    checkRow(b, "ChangeSysVol", "ChangeSysVol2", "Turn the system volume up", kLeft, 366);
    checkRow(b, "NoMenuMusic", "NoMenuMusic2", "No music in the menus", kLeft, 406);
    b.buttonAt("Set keys", kLeft, 458, 30);
    back(b);
    return scene("OptionsMenu", b);
}

SceneSpec inGameOptionsMenu() {
    SceneBuilder b;
    pageOverPlay(b, "Settings");
    // Starts at 150 rather than at optionsMenu's 196, since the screen rows are missing and the
    // sheet itself begins lower. The check boxes move by the same 46 units, from 366 to 320 and
    // from 406 to 360.
    volumeAndSteering(b, 150);
    checkRow(b, "ChangeSysVol", "ChangeSysVol2", "Turn the system volume up", kLeft, 320);
    checkRow(b, "NoMenuMusic", "NoMenuMusic2", "No music in the menus", kLeft, 360);
    b.buttonAt("Resume", 470, kBackY, 30);
    back(b);
    return scene("InGameOptionsMenu", b);
}

SceneSpec keysMenu() {
    SceneBuilder b;
    b.page("Keys");
    b.text("Click a key, then press the new one.", kLeft, 96, kPlainFont, 18);
    b.text("Player 1", kLeft, 126, kMenuFont, 26);
    // The first text is what the player reads, the second the button's name. They may differ
    // widely, as with "Turn left:" and "Left", and the names must match those of localMatchMenu
    // wherever both offer the same key.
    const std::array<std::array<const char*, 2>, 9> one = {{{"Fire:", "Fire"}, {"Forward:", "Forward"},
                                                            {"Backward:", "Backward"}, {"Turn left:", "Left"},
                                                            {"Turn right:", "Right"}, {"Missile:", "Missile"},
                                                            {"Next colour:", "CycleColor"}, {"Next weapon:", "CycleType"},
                                                            {"Menu:", "Menu"}}};
    // Nine rows in steps of 36 run from 162 to 450. A tenth would start at 486 and come close to
    // Back.
    double y = 162;
    for (const auto& k : one) {
        keyRow(b, k[0], k[1], kLeft, y);
        y += 36;
    }
    // Player 2's keys are the keypad's, whose names are long ("Enter (keypad)"): the column
    // starts further left and its buttons closer to their labels, within the page.
    b.text("Player 2", 440, 126, kMenuFont, 26);
    const std::array<std::array<const char*, 2>, 6> two = {{{"Fire:", "Fire2"}, {"Forward:", "Forward2"},
                                                            {"Backward:", "Backward2"}, {"Turn left:", "Left2"},
                                                            {"Turn right:", "Right2"}, {"Missile:", "Missile2"}}};
    y = 162;
    for (const auto& k : two) {
        // The buttons of this column start at 440 + 140 = 580, those of the first at 150 + 150 =
        // 300.
        keyRow(b, k[0], k[1], 440, y, 140);
        y += 36;
    }
    back(b);
    return scene("KeysMenu", b);
}

// ---- extras: highscores, bestiary, credits --------------------------------------------------

SceneSpec extrasMenu() {
    SceneBuilder b;
    b.page("More");
    buttonColumn(b, {"Local Highscores", "Network Highscores", "Best Times", "Bestiary"}, 140, 64);
    doodle(b, 226, 660, 450, 0.5, 0);
    back(b);
    return scene("ExtrasMenu", b);
}

// Used by the local and the network tables, so both offer the same names to fill: "Highscore1" to
// "Highscore11" and "Level1" to "Level11". The place numbers are fixed text and are not put into
// kRowLayer like the entries.
void highscoreRows(SceneBuilder& b) {
    for (int i = 1; i <= 11; ++i) {
        // Eleven rows in steps of 37 run from 96 to 466. One more would start at 503 and run into
        // the buttons at 522.
        const double y = 96 + (i - 1) * 37;
        b.text(numbered("%d.", i), kLeft - 4, y, kPlainFont, 20);
        b.text(numbered("Highscore%d", i), kLeft + 36, y - 2, kMenuFont, 24, kRowLayer);
        b.text(numbered("Level%d", i), 470, y + 4, kPlainFont, 16, kRowLayer);
    }
}

SceneSpec highscoresMenu() {
    SceneBuilder b;
    b.page("High Scores");
    highscoreRows(b);
    b.buttonAt("Network Highscores", 270, kBackY, 26);
    b.buttonAt("Best Times", 520, kBackY, 26);
    b.buttonAt("Clear", 660, kBackY, 26);
    back(b);
    return scene("HighscoresMenu", b);
}

SceneSpec networkScoresMenu(const std::string& name, const std::string& title, bool scores) {
    SceneBuilder b;
    b.page(title);
    highscoreRows(b);
    // Lies across the table, between the sixth row at 281 and the seventh at 318, so it shares its
    // space with the entries.
    b.text("Network unavailable", 300, 300, kMenuFont, 30, 9);
    b.buttonAt("Local Highscores", 270, kBackY, 26);
    // The caption and the address line below it are set 6 above and 14 below kBackY, which fits
    // two small lines into the height of the button row.
    b.text(scores ? "All the scores" : "All the times", 500, kBackY - 6, kPlainFont, 16);
    b.text("HighscoreURL", 500, kBackY + 14, kPlainFont, 16);
    back(b);
    return scene(name, b);
}

// With progress the page shows a percentage, starting from "0%", and has no button at all; without
// it the page is a plain message that the player leaves with Back.
SceneSpec netMessage(const std::string& name, const std::string& line, bool progress) {
    SceneBuilder b;
    b.page("");
    b.centredText(line, kColumn, 220, kMenuFont, 32);
    if (progress) b.centredText("0%", kColumn, 290, kMenuFont, 40, kRowLayer);
    else back(b);
    return scene(name, b);
}

// One bestiary page: the picture's type, its heading and the sentence below. The strings are
// literals, so the pointers stay valid for the whole run.
struct Creature {
    int32_t type;
    const char* name;
    const char* line;
};

// The position is the page number: the first entry is page 1, and inserting one renumbers all that
// follow. Too many entries do not compile, but too few do: the rest would then be filled with type
// 0 and null pointers, which bestiaryPage would pass on as texts. Change kBestiaryPages together
// with the table.
constexpr std::array<Creature, kBestiaryPages> kCreatures = {{
    {120, "Scribble Bug", "Wanders about and bites what it bumps into."},
    {121, "Ink Eye", "Follows your ship and spits ink at it."},
    {264, "Big Blot", "Hit it and it splits into small blots."},
    {266, "Small Blot", "A light and a dark one that meet grow big again."},
    {193, "Fuse Bomb", "Rushes at your ship and goes off."},
    {272, "Spike Mine", "Stays where it was left. Keep away."},
    {273, "Ink Turret", "Turns to face you and fires darts."},
    {274, "Saw Blade", "Spins in place and cuts deep into a shield."},
    {275, "Spike Ball", "Turns slowly and hurts just as much."},
    {276, "Spark Orb", "Floats about, crackling."},
    {197, "Margin Crab", "Sidles after you with both claws open."},
    {241, "Paper Bat", "Flutters in a zigzag, fast and fragile."},
    {260, "Ink Jelly", "Drifts towards you, trailing its threads."},
    {285, "Quill Squid", "Darts in bursts, then floats."},
    {196, "Red Fuse", "A bomb that comes with the last waves."},
    {206, "Long Fuse", "Slower to arrive, just as loud."},
    {215, "Short Fuse", "Do not let it come close."},
    {252, "Last Fuse", "The final bomb of its kind."},
    {265, "Dark Blot", "The darker, tougher kind of blot."},
    {267, "Dark Droplet", "Looks for a light droplet to merge with."},
    {55, "Crate", "A few shots burst it open."},
    {62, "Round Switch", "Shoot it in the right colour to open a door."},
    {63, "Square Switch", "Another switch; it too wants its colour."},
    {58, "Colour Door", "Only a shot of its own colour opens it."},
    {76, "Lava", "Hot ink: it slowly eats a light ship's shield."},
    {289, "Mud", "Slows your ship down."},
    {162, "Save Station", "Fly through it to save and to fill your shield."},
    {176, "Star", "Ten of them are hidden in the world."},
    {125, "Second Ship", "A sturdier hull that lava cannot hurt."},
    {126, "Third Ship", "The best hull there is."},
    {129, "Missiles", "Fire them with the missile key."},
    {51, "Square Ghost", "It crept out of the boxes of a form."},
    {226, "The Last Boss", "The reason for all of this."},
}};

constexpr int32_t kPageTag = 666;  // what a bestiary page's loading clears away

// The scene that stays while pages are turned. Its heading and its buttons are not given kPageTag
// here, unlike the front page's words and pictures, so they remain for the pages loaded over it.
SceneSpec bestiaryMenu() {
    SceneBuilder b;
    b.page("The Bestiary");
    // The front page's own words and pictures go when the first page is turned to.
    b.text("Everything that lives on these pages.", kLeft, 110, kPlainFont, 20).extra2 = kPageTag;
    b.text("Turn the pages with Next and Previous.", kLeft, 140, kPlainFont, 20).extra2 = kPageTag;
    b.picture(120, "Doodle", 300, 330, 1.6, kPictureLayer, 20).extra2 = kPageTag;
    b.picture(264, "Doodle", 520, 320, 1.4).extra2 = kPageTag;
    b.buttonAt("Previous", 420, kBackY, 30);
    b.buttonAt("Next", 620, kBackY, 30);
    back(b);
    return scene("BestiaryMenu", b);
}

// A page is loaded over the bestiary scene, everything on it tagged to go with the next turn.
SceneSpec bestiaryPage(int page) {
    // Pages count from 1 and the array from 0. The index is not checked, so page has to lie
    // between 1 and kBestiaryPages, as the loop in buildScenes ensures.
    const Creature& c = kCreatures[static_cast<size_t>(page - 1)];
    // No desk, sheet or Back button is added, because those come from the bestiary scene below; a
    // second sheet would lie there again with every page.
    SceneBuilder b;
    // Type 226 is drawn at 1.0 where the others are enlarged 2.4 times; the extras menu shrinks
    // the same picture to 0.5. Like every record on this page it needs kPageTag, or it would stay
    // behind when the next page comes.
    b.picture(c.type, c.name, kColumn, 310, c.type == 226 ? 1.0 : 2.4, kPictureLayer).extra2 = kPageTag;
    b.centredText(c.name, kColumn, 170, kMenuFont, 40).extra2 = kPageTag;
    b.centredText(c.line, kColumn, 440, kPlainFont, 20).extra2 = kPageTag;
    b.text(numbered("%d", page), 700, 44, kPlainFont, 18).extra2 = kPageTag;
    return scene(numbered("Bestiary%d", page), b);
}

SceneSpec creditsMenu() {
    SceneBuilder b;
    b.page("Made by");
    b.picture(kTitleType, "Title", kColumn, 150, 0.8);
    const char* lines[] = {"A game drawn with a pen on paper.", "Programming, pictures, sounds and music",
                           "by the Zarnok Prime team."};
    double y = 230;
    // Three lines in steps of 34 end at 298, which leaves a gap before the "Testers" button at
    // 380.
    for (const char* l : lines) {
        b.centredText(l, kColumn, y, kPlainFont, 22);
        y += 34;
    }
    b.button("Testers", kColumn, 380, 32);
    b.button("Visit the website", kColumn, 430, 28).extra2 = kWebLinkTag;
    back(b);
    return scene("CreditsMenu", b);
}

SceneSpec testersMenu() {
    SceneBuilder b;
    b.page("Thanks");
    b.centredText("Thanks to everyone who played it", kColumn, 200, kPlainFont, 22);
    b.centredText("and told us what broke.", kColumn, 234, kPlainFont, 22);
    doodle(b, 176, kColumn, 340, 1.4);
    back(b);
    return scene("CreditsTestersMenu", b);
}

// ---- network screens -----------------------------------------------------------------------

void chatLines(SceneBuilder& b, int count, double top, double step) {
    // Names start at 150 and messages at 320, so a name has 170 units before it meets its message.
    // Each scene with a chat gets the same names, "Name1", "Text1" and so on; only their count
    // differs.
    for (int i = 1; i <= count; ++i) {
        const double y = top + (i - 1) * step;
        b.text(numbered("Name%d", i), kLeft, y, kPlainFont, 16, kRowLayer);
        b.text(numbered("Text%d", i), kLeft + 170, y, kPlainFont, 16, kRowLayer);
    }
    // The input line follows the last message at a distance of 6: with 4 lines from 330 in steps
    // of 22 it lies at 330 + 88 + 6 = 424. Being in kButtonLayer, it is moved along with the
    // buttons by belowLayer10.
    b.text("InputArea", kLeft, top + count * step + 6, kPlainFont, 18, kButtonLayer);
}

SceneSpec netNameMenu() {
    SceneBuilder b;
    b.page("Internet");
    b.text("Your name on the network:", kLeft, 180, kMenuFont, 28);
    b.text("NameField", kLeft, 230, kMenuFont, 30, kButtonLayer);
    b.button("Enter", kColumn, 330, 36);
    back(b);
    return scene("KVRNetPlayMenu", b);
}

// One layout for two scenes that trade player rows for chat lines. With 14 players and 2 lines the
// list ends at 92 + 14 * 21 = 386 and the input line is at 438; with 6 and 10 the list ends at 92
// + 6 * 26 = 248 and the input line is at 430. Both stay above the check box at 476. Check these
// sums before changing a count or a step.
SceneSpec lobby(const std::string& name, int players, int chat, const std::string& toggle) {
    SceneBuilder b;
    b.page("The Lobby");
    const double rowStep = players > 6 ? 21 : 26;
    for (int i = 1; i <= players; ++i)
        b.text(numbered("Player%d", i), kLeft, 92 + (i - 1) * rowStep, kMenuFont, 18, kButtonLayer);
    const double listEnd = 92 + players * rowStep;
    control(b, kUpType, "ScrollPlayerUp", 720, 110);
    // Tied to the end of the list, so the button sits beside the last player row in both forms: at
    // 370 for the long list and at 232 for the short one.
    control(b, kDownType, "ScrollPlayerDown", 720, listEnd - 16);
    chatLines(b, chat, listEnd + 6, chat > 4 ? 17 : 20);
    // The box and the button over its label differ only by the blank at the end of the second
    // name.
    checkRow(b, "Ignore Invitations", "Ignore Invitations ", "Ignore invitations", kLeft, kBackY - 46);
    b.buttonAt(toggle, 470, kBackY - 46, 26);
    b.buttonAt("Change Name", 470, kBackY, 26);
    back(b);
    return scene(name, b);
}

SceneSpec invitationScreen(const std::string& name, const std::string& line, int32_t tag,
                           std::initializer_list<const char*> buttons, bool overPlay = false) {
    SceneBuilder b;
    if (overPlay) pageOverPlay(b, "");
    else b.page("");
    // The message is fixed, while the tagged line below starts as a blank and is meant to be
    // filled by its tag. Scenes with the same kind of content share a tag, such as 776 for both
    // sides of an invitation.
    b.centredText(line, kColumn, 170, kMenuFont, 32);
    b.tagged(tag, " ", kLeft + 60, 240, kMenuFont, 28);
    // Buttons start at 150, 370 and 590. Three fit; a fourth would start at 810, beyond the sheet.
    // A list that begins with "Back" puts it exactly where back would.
    double x = kLeft;
    for (const char* caption : buttons) {
        b.buttonAt(caption, x, kBackY, 30);
        x += 220;
    }
    return scene(name, b);
}

// A screen shown where layer 10 is off (the set-up screen switches it off, play does): its
// buttons and fields lie just below it.
SceneSpec belowLayer10(SceneSpec s) {
    // Works on its own copy of the finished scene and changes only records that lie exactly in
    // kButtonLayer. It therefore has to come after everything has been added, and a record in
    // another layer, such as the blocker in netPause, keeps its place.
    for (SpriteListRecord& r : s.records)
        if (r.layer == kButtonLayer) r.layer = kButtonLayer - 1;
    return s;
}

SceneSpec netSetup() {
    SceneBuilder b;
    b.page("Match");
    b.text("P1Name", kLeft, 100, kMenuFont, 26, kRowLayer);
    b.text("P1Location", kLeft, 128, kPlainFont, 16, kRowLayer);
    b.text("P2Name", 460, 100, kMenuFont, 26, kRowLayer);
    b.text("P2Location", 460, 128, kPlainFont, 16, kRowLayer);
    // Three selectors on one page, told apart by two, one and no blanks in their captions. Tag 300
    // for the mode appears only here; the other two are shared with localMatchMenu.
    selector(b, "Mode", "<  ", ">  ", 300, "Cooperative", 166);
    selector(b, "Length", "< ", "> ", 301, "4:00", 206);
    selector(b, "Level", "<", ">", 302, "Random", 246);
    b.tagged(774, "Waiting for both players to click Ready", kLeft, 290, kPlainFont, 18);
    chatLines(b, 4, 330, 22);
    // One ready button: the menus caption it "Ready! ", "Cancel! " or "Play! " as both sides'
    // states change.
    b.buttonAt("Ready! ", 560, kBackY, 30);
    back(b);
    return belowLayer10(scene("KVRNetSetup", b));
}

// The pause of a network match. Of its two sprites named "Resume" the one found first (the
// engine finds the last record first) becomes a blocker over the page; the other is the one
// button, "Ready  ", "Cancel  " or "Resume" as both sides' states change.
SceneSpec netPause() {
    SceneBuilder b;
    pageOverPlay(b, "Pause");
    b.text("Both players must be ready to go on.", kLeft, 148, kPlainFont, 20);
    // Must be added before the area of the same name below. As the last record is found first, the
    // area is then the one taken as the blocker; in the other order the button itself would be.
    b.buttonAt("Resume", kLeft, 188, 30);
    // The layer is set by hand to kBoxLayer, so the area does not share a layer with the buttons.
    // It covers 70 to 730 across and 50 to 550 down.
    b.area("Resume", 70, 50, 660, 500).layer = kBoxLayer;
    chatLines(b, 4, 250, 24);
    // The weapon's name: a long one is drawn 40 units further left, which still keeps it on the
    // page, right of the margin.
    b.tagged(111, " ", kLeft + 40, 400, kPlainFont, 18);
    b.buttonAt("Exit", 560, kBackY, 30);
    return belowLayer10(scene("KVRPauseMenu", b));
}

// After a network match: the winner or the team, both players' figures, the chat, and the
// way on to another match or back to the lobby.
SceneSpec netAftermath(const std::string& name, bool versus) {
    SceneBuilder b;
    b.page(versus ? "Match Over" : "Well Played");
    // The figures end with a row at 276, so the chat can start at 310.
    aftermathFigures(b, versus, 0);
    chatLines(b, 4, 310, 22);
    // The exclamation mark separates the two kinds of match for the menus, and "Lobby " carries a
    // blank that the "Lobby" of the invitation screens lacks.
    b.buttonAt(versus ? "Play again!" : "Play again", kLeft, kBackY, 30);
    b.buttonAt("Lobby ", 460, kBackY, 30);
    return belowLayer10(scene(name, b));
}

}  // namespace

// Draws the saved-game list for any page that asks for it, top being the upper edge of the first
// row. With kButtonLayer the rows' areas use that layer and the arrows stay in kBoxLayer; with
// another layer, areas and arrows all go into the one given.
void savedGameRows(SceneBuilder& b, double top, int32_t buttonLayer) {
    control(b, kUpType, "GameUp", 720, top + 16).layer = buttonLayer == kButtonLayer ? kBoxLayer : buttonLayer;
    control(b, kDownType, "GameDown", 720, top + 312).layer = buttonLayer == kButtonLayer ? kBoxLayer : buttonLayer;
    for (int i = 1; i <= 3; ++i) {
        // Areas are 100 high in steps of 112, leaving 12 units between rows. The third ends at top
        // + 324, with the down arrow centred beside it at top + 312.
        const double row = top + (i - 1) * 112;
        b.area(numbered("Game %d", i), kLeft - 10, row, 540, 100).layer = buttonLayer;
        b.text(numbered("Slot%d", i), kLeft - 6, row + 32, kMenuFont, 30, kRowLayer);
        b.picture(27, numbered("Ship%d", i), 260, row + 50, 1.2, kRowLayer);
        // Has the same centre as the ship, the middle of the row, so that the shield surrounds it;
        // move both together.
        b.picture(138, numbered("Shield%d", i), 260, row + 50, 1.0, 9);
        b.text(numbered("GameName%d", i), 320, row + 14, kMenuFont, 28, kRowLayer);
        b.text(numbered("Level%d", i), 320, row + 50, kPlainFont, 18, kRowLayer);
        b.text(numbered("Percent%d", i), 540, row + 50, kPlainFont, 18, kRowLayer);
    }
}

// Adds the result figures, all shifted down by dy, so a page with a different top can reuse them.
// A versus match names a winner; otherwise a joint "Score" is shown, whose name differs from the
// players' "Score1" and "Score2".
void aftermathFigures(SceneBuilder& b, bool versus, double dy) {
    b.text("Wins1", 560, 140 + dy, kMenuFont, 22, kRowLayer);
    b.text("Wins2", 660, 140 + dy, kMenuFont, 22, kRowLayer);
    if (versus) {
        b.text("Winner", kLeft, 96 + dy, kMenuFont, 32, kRowLayer);
    } else {
        b.text("Together:", kLeft, 96 + dy, kMenuFont, 26);
        b.text("Score", 640, 96 + dy, kMenuFont, 26, kRowLayer);
    }
    b.text("Level", kLeft, 140 + dy, kPlainFont, 18, kRowLayer);
    b.text("Time", 400, 140 + dy, kPlainFont, 18, kRowLayer);
    // The players' names head their columns.
    b.text("Player1", 300, 168 + dy, kMenuFont, 20, kRowLayer);
    b.text("Player2", 500, 168 + dy, kMenuFont, 20, kRowLayer);
    const std::array<std::array<const char*, 2>, 4> rows = {{{"Score", "Score:"}, {"Shots", "Shots:"},
                                                            {"Pickups", "Pickups:"}, {"Hit%", "Hits:"}}};
    double y = 198 + dy;
    for (const auto& row : rows) {
        b.text(row[1], kLeft, y, kPlainFont, 18);
        // Joined by hand and not through numbered, because "Hit%" contains a percent sign that a
        // format would read as the start of a conversion. The names come out as "Hit%1" and
        // "Hit%2".
        b.text(std::string(row[0]) + "1", 300, y, kPlainFont, 18, kRowLayer);
        b.text(std::string(row[0]) + "2", 500, y, kPlainFont, 18, kRowLayer);
        y += 26;
    }
}

// Lists the menu scenes one by one and appends those of buildGameScenes. A new scene function has
// to be added here, or no file is made for it. Scenes shown where layer 10 is off are wrapped in
// belowLayer10, either here or in their own function.
std::vector<SceneSpec> buildScenes() {
    std::vector<SceneSpec> s;
    s.push_back(loadingScreen("LoadingScreen", false));
    s.push_back(loadingScreen("LoadingScreen2", true));
    s.push_back(mainMenu());
    s.push_back(keysWarning());
    s.push_back(newVersionNote());
    s.push_back(playMenu());
    s.push_back(soloMenu());
    s.push_back(newGameMenu("PlayMenuNewGame", "A New Game", "Play "));
    s.push_back(newGameMenu("PlayMenuNewGameHard", "A Hard Game", "Play  "));
    s.push_back(customMenu());
    s.push_back(playRefused());
    s.push_back(twoPlayerMenu());
    s.push_back(localMatchMenu("2PCoopMenu", "Together"));
    s.push_back(localMatchMenu("2PCompMenu", "Against Each Other"));
    s.push_back(optionsMenu());
    s.push_back(belowLayer10(inGameOptionsMenu()));
    s.push_back(keysMenu());
    s.push_back(extrasMenu());
    s.push_back(highscoresMenu());
    s.push_back(networkScoresMenu("HighscoresNetMenu", "Network Scores", true));
    s.push_back(networkScoresMenu("HighscoresNet1PMenu", "Fastest Games", false));
    s.push_back(netMessage("LoadingNetHighscores", "Loading the network highscores", true));
    s.push_back(netMessage("LoadingNetTimes", "Loading the best times", true));
    s.push_back(netMessage("NetTimeout", "The network did not answer in time.", false));
    s.push_back(bestiaryMenu());
    // Makes one scene for each entry of kCreatures, named "Bestiary1" upwards. The loop includes
    // kBestiaryPages itself because pages count from 1.
    for (int page = 1; page <= kBestiaryPages; ++page) s.push_back(bestiaryPage(page));
    s.push_back(belowLayer10(creditsMenu()));  // also shown over play
    s.push_back(belowLayer10(testersMenu()));
    s.push_back(netNameMenu());
    s.push_back(lobby("KVRNetLobby_List", 14, 2, "Expand Chat"));
    s.push_back(lobby("KVRNetLobby_Chat", 6, 10, "Collapse Chat"));
    s.push_back(invitationScreen("KVRInviting", "Waiting for an answer from", 776, {"Back", "Cancel "}));
    s.push_back(invitationScreen("KVRInvited", "You are invited to play by", 776, {"Back", "Accept", "Refuse"}));
    s.push_back(invitationScreen("KVRRefused", "The other player said no.", 775, {"Lobby"}));
    s.push_back(invitationScreen("KVRJoinFailed", "Joining did not work.", 777, {"Lobby"}));
    // Also shown over a match that broke off, below its heads-up cards.
    s.push_back(belowLayer10(invitationScreen("KVRDisconnect", "The connection was lost.", 777, {"Lobby"}, true)));
    s.push_back(netSetup());
    s.push_back(netPause());
    s.push_back(netAftermath("KVRAftermathComp", true));
    s.push_back(netAftermath("KVRAftermathCoop", false));
    for (SceneSpec& game : buildGameScenes()) s.push_back(std::move(game));
    return s;
}

// Writes the records in the order they were added, which has a meaning for the engine since it
// finds the last one first. The end marker must follow them all; a scene without records consists
// of the marker alone.
std::vector<uint8_t> sceneBytes(const SceneSpec& scene) {
    DSStream s;
    for (const SpriteListRecord& r : scene.records) r.writeTo(s);
    s.packNSString(kSceneEndMarker);
    return s.data();
}

void generateScenes(const std::string& root, GeneratorReport& report) {
    // All scenes are built before the first file is written, so an exception while building leaves
    // the scene files untouched.
    std::vector<SceneSpec> all = buildScenes();
    for (SceneSpec& level : buildLevelScenes()) all.push_back(std::move(level));
    for (SceneSpec& arena : buildArenaScenes()) all.push_back(std::move(arena));
    for (const SceneSpec& sc : all) {
        // The scene "MainMenu" goes to Data/Scenes/MainMenu.ZTScene under root. Two scenes of the
        // same name would share one path, and nothing here checks for that.
        const std::string relative = "Data/Scenes/" + sc.name + ".ZTScene";
        const auto bytes = sceneBytes(sc);
        // The first failed write ends the run with an exception. Scenes written before it stay on
        // the disk and in the report; those after it are not attempted.
        if (!platform::writeFileAtomically(root + "/" + relative, bytes.data(), bytes.size()))
            throw std::runtime_error("cannot write " + relative);
        // Added only after the write has succeeded, and without root, so the report lists just the
        // files that were really written.
        report.written.push_back(relative);
    }
}

}  // namespace resgen
