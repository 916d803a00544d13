#pragma once
// What the menu scenes must hold for the menu controller: the numbers it looks sprites up by,
// and for every scene it opens (or acts on while another part shows it) the sprites it
// dispatches on or fills. The resource generator builds the scenes from this table; the menu
// code uses the constants. A scene may hold more (paper, art, labels); it must hold these.
//
// A button is found by its name, which is its caption, compared exactly (trailing blanks
// count). A text sprite (solid state 99) is a button only with Extra2 kTagButton or
// kTagWebLink; any non-text sprite (an image button, a check box) takes clicks by itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include "engine/paper_edges.h"

namespace menu_scene {

using ::kShadowCornerType;
using ::kShadowEdgeType;


// ---- Numbers the menus rely on ----

// Extra2 tags.
inline constexpr int32_t kTagButton = 1;               // a live button (hover highlight, clicks)
inline constexpr int32_t kTagWebLink = 999;            // opens its caption, or the maker's site
inline constexpr int32_t kTagLoadingMessage = 99;      // the loading line; made invisible on menus
inline constexpr int32_t kTagWeaponName = 111;         // in-game menus: the weapon's name
inline constexpr int32_t kTagMatchMode = 300;          // "Competitive" / "Cooperative"
inline constexpr int32_t kTagMatchMinutes = 301;       // "4:00"
inline constexpr int32_t kTagMatchLevel = 302;         // the level's name, "Random" for 0
inline constexpr int32_t kTagBestiaryItem = 666;       // a sprite of one bestiary page
inline constexpr int32_t kTagMusicVolume = 1101;       // "60%"
inline constexpr int32_t kTagSoundVolume = 1102;
inline constexpr int32_t kTagScreenSize = 1103;        // "800x600"
inline constexpr int32_t kTagTurnSensitivity = 1104;   // "100%"
inline constexpr int32_t kTagThrustSensitivity = 1105;

// Text sprites: Extra1 is the font.
inline constexpr int32_t kNormalFont = 1;
inline constexpr int32_t kHighlightedFont = 2;

// Sprite types.
inline constexpr int32_t kPaperType = 1;        // a sheet of paper (alpha 1, layer 2 or above) gets edges and a shadow
inline constexpr int32_t kHiddenOnMenusType = 43;  // moved to layer 0 (never drawn) on menus
inline constexpr int32_t kEmptyBoxType = 51;
inline constexpr int32_t kTickedBoxType = 55;
inline constexpr int32_t kPaperEdgeType = 292;

// Layers.
inline constexpr int32_t kDecorationLayer = 5;  // never hovered
inline constexpr int32_t kAlwaysShownLayer = 10;

// The main menu's extras button, captioned "Extras" once the extras are unlocked and removed
// until then.
inline constexpr char kExtrasButton[] = "ExtrasButton";

// The two faces of the network lobby.
inline constexpr char kLobbyList[] = "KVRNetLobby_List";
inline constexpr char kLobbyChat[] = "KVRNetLobby_Chat";

// Shown where the network highscores can be seen until the tracker names a page.
inline constexpr char kDefaultHighscoreText[] = "at the Quantaris Software website";

inline constexpr int32_t kBestiaryPages = 33;  // "Scenes/Bestiary1.ZTScene" … "Bestiary33"

inline std::string scenePath(const std::string& sceneName) { return "Scenes/" + sceneName + ".ZTScene"; }
inline std::string bestiaryPagePath(int32_t page) { return "Scenes/Bestiary" + std::to_string(page) + ".ZTScene"; }

// ---- The scenes ----

enum class Kind {
    TextButton,   // text sprite, Extra2 kTagButton, Extra1 kNormalFont
    ImageButton,  // non-text sprite named as the caption, Extra2 kTagButton (greyed by colour)
    WebLink,      // text sprite, Extra2 kTagWebLink; the caption is an address or any text
    CheckBox,     // sprite of kEmptyBoxType named as the caption (the code ticks it)
    Label,        // text sprite found by name; the code sets its caption
    TaggedLabel,  // text sprite found by its Extra2 tag; the code sets its caption
    Hidden,       // found by name and hidden or removed by the code
    Picture,      // non-text sprite found by name; the code moves, retypes, sizes or colours it
    Item,         // any sprite carrying the tag (bestiary pages)
};

struct Sprite {
    const char* name;  // caption or name; for tagged sprites any name
    int32_t extra2;
    Kind kind;
};

// A scene's sprites come in up to three groups, so that screens sharing buttons share them here.
struct Scene {
    const char* name;     // "Scenes/<name>.ZTScene"
    const char* purpose;  // where it is reached from
    std::array<std::span<const Sprite>, 3> groups;
};

// Every scene shows the "Back" button when Escape is to leave it.
inline constexpr Sprite kBackOnly[] = {{"Back", kTagButton, Kind::TextButton}};

inline constexpr Sprite kMainMenu[] = {
    {"Play", kTagButton, Kind::TextButton},
    {"Highscores", kTagButton, Kind::TextButton},
    {"Options", kTagButton, Kind::TextButton},
    {kExtrasButton, kTagButton, Kind::TextButton},
    {"Credits", kTagButton, Kind::TextButton},
    {"Hide", kTagButton, Kind::TextButton},
    {"Quit", kTagButton, Kind::TextButton},
    {"Version", 0, Kind::Label},
    {"loading line", kTagLoadingMessage, Kind::TaggedLabel},
};
inline constexpr Sprite kNewVersionNote[] = {  // loaded over the main menu when a newer version exists
    {"NewVersion", 0, Kind::Label},
    {"Download it now!", kTagWebLink, Kind::WebLink},
};
inline constexpr Sprite kPlayMenu[] = {  // "KVRPlayMenu"
    {"Solo Mission", kTagButton, Kind::TextButton},
    {"2P Local", kTagButton, Kind::TextButton},
    {"2P Internet", kTagButton, Kind::TextButton},
    {"Custom Levels", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kPlayMenu1P[] = {  // the saved-game rows are the list screen's
    {"New Game", kTagButton, Kind::TextButton},
    {"New Hard Game", kTagButton, Kind::Hidden},  // a text button, removed until the game was finished
    {"Tutorial", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kPlayMenu2P[] = {
    {"Cooperation", kTagButton, Kind::TextButton},
    {"Competition", kTagButton, Kind::TextButton},
};
// The keys of both players' ships; the key menu adds the menu key and the cycling keys.
inline constexpr Sprite kShipKeys[] = {
    {"Fire", kTagButton, Kind::TextButton},     {"Forward", kTagButton, Kind::TextButton},
    {"Backward", kTagButton, Kind::TextButton}, {"Left", kTagButton, Kind::TextButton},
    {"Right", kTagButton, Kind::TextButton},    {"Missile", kTagButton, Kind::TextButton},
    {"Fire2", kTagButton, Kind::TextButton},    {"Forward2", kTagButton, Kind::TextButton},
    {"Backward2", kTagButton, Kind::TextButton}, {"Left2", kTagButton, Kind::TextButton},
    {"Right2", kTagButton, Kind::TextButton},   {"Missile2", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kMenuAndCycleKeys[] = {
    {"Menu", kTagButton, Kind::TextButton},
    {"CycleColor", kTagButton, Kind::TextButton},
    {"CycleType", kTagButton, Kind::TextButton},
    {"Back", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kTwoPlayerLocal[] = {  // "2PCoopMenu" and "2PCompMenu", below the keys
    {"minutes", kTagMatchMinutes, Kind::TaggedLabel},
    {"level", kTagMatchLevel, Kind::TaggedLabel},
    {"< ", kTagButton, Kind::TextButton},  {"> ", kTagButton, Kind::TextButton},
    {"<", kTagButton, Kind::TextButton},   {">", kTagButton, Kind::TextButton},
    {"Play!", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kExtrasMenu[] = {
    {"Bestiary", kTagButton, Kind::TextButton},
    {"Local Highscores", kTagButton, Kind::TextButton},
    {"Network Highscores", kTagButton, Kind::TextButton},
    {"Best Times", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kCreditsMenu[] = {
    {"Testers", kTagButton, Kind::TextButton},
    {"Visit the website", kTagWebLink, Kind::WebLink},
};
// Volumes, sensitivities and the system volume: on the options screen and over play.
inline constexpr Sprite kSoundAndControlOptions[] = {
    {"music volume", kTagMusicVolume, Kind::TaggedLabel},
    {"sound volume", kTagSoundVolume, Kind::TaggedLabel},
    {"turn sensitivity", kTagTurnSensitivity, Kind::TaggedLabel},
    {"thrust sensitivity", kTagThrustSensitivity, Kind::TaggedLabel},
    {"MusicMinus", kTagButton, Kind::ImageButton}, {"MusicPlus", kTagButton, Kind::ImageButton},
    {"SoundMinus", kTagButton, Kind::ImageButton}, {"SoundPlus", kTagButton, Kind::ImageButton},
    {"TurnMinus", kTagButton, Kind::ImageButton},  {"TurnPlus", kTagButton, Kind::ImageButton},
    {"AccMinus", kTagButton, Kind::ImageButton},   {"AccPlus", kTagButton, Kind::ImageButton},
    {"ChangeSysVol", 0, Kind::CheckBox},           {"ChangeSysVol2", kTagButton, Kind::TextButton},
    {"Back", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kDisplayOptions[] = {
    {"screen size", kTagScreenSize, Kind::TaggedLabel},
    {"ResMinus", kTagButton, Kind::ImageButton}, {"ResPlus", kTagButton, Kind::ImageButton},
    {"Switch", kTagButton, Kind::TextButton},
    {"Fullscreen", 0, Kind::CheckBox},   {"Fullscreen2", kTagButton, Kind::TextButton},
    {"NoMenuMusic", 0, Kind::CheckBox},  {"NoMenuMusic2", kTagButton, Kind::TextButton},
    {"Set keys", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kInGameOptions[] = {{"Resume", kTagButton, Kind::TextButton}};
inline constexpr Sprite kHighscoresMenu[] = {  // the table rows are the highscore screen's
    {"Clear", kTagButton, Kind::TextButton},
    {"Network Highscores", kTagButton, Kind::TextButton},
    {"Best Times", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kHighscoresNet[] = {
    {"HighscoreURL", 0, Kind::Label},
    {"Local Highscores", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kBestiaryMenu[] = {
    {"Next", kTagButton, Kind::TextButton},
    {"Previous", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kBestiaryPage[] = {  // "Bestiary1" … "Bestiary33", loaded over "BestiaryMenu"
    {"page art and text", kTagBestiaryItem, Kind::Item},
};
// The network screens' rows, chat lines, names and status lines are text the network screens
// fill (never buttons, so that a player's name is never taken for a caption).
inline constexpr Sprite kLobby[] = {
    {"Ignore Invitations", 0, Kind::CheckBox},
    {"Ignore Invitations ", kTagButton, Kind::TextButton},  // over the box's label
    {"ScrollPlayerUp", kTagButton, Kind::Hidden},
    {"ScrollPlayerDown", kTagButton, Kind::Hidden},
    {"Change Name", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kLobbyListFace[] = {{"Expand Chat", kTagButton, Kind::TextButton}};
inline constexpr Sprite kLobbyChatFace[] = {{"Collapse Chat", kTagButton, Kind::TextButton}};
inline constexpr Sprite kNetName[] = {{"Enter", kTagButton, Kind::TextButton}};
inline constexpr Sprite kTwoPlayerNetSetup[] = {
    {"mode", kTagMatchMode, Kind::TaggedLabel},
    {"minutes", kTagMatchMinutes, Kind::TaggedLabel},
    {"level", kTagMatchLevel, Kind::TaggedLabel},
    {"<  ", kTagButton, Kind::TextButton}, {">  ", kTagButton, Kind::TextButton},
    {"< ", kTagButton, Kind::TextButton},  {"> ", kTagButton, Kind::TextButton},
    {"<", kTagButton, Kind::TextButton},   {">", kTagButton, Kind::TextButton},
    {"Ready! ", kTagButton, Kind::TextButton},  // the one ready button, captioned by the states
};
inline constexpr Sprite kInviting[] = {{"Cancel ", kTagButton, Kind::TextButton}};
inline constexpr Sprite kInvited[] = {{"Accept", kTagButton, Kind::TextButton}, {"Refuse", kTagButton, Kind::TextButton}};
inline constexpr Sprite kBackToLobby[] = {{"Lobby", kTagButton, Kind::TextButton}};
inline constexpr Sprite kAftermath[] = {  // "KVRAftermathComp", "KVRAftermathCoop", over play
    {"Wins1", 0, Kind::Label},
    {"Wins2", 0, Kind::Label},
    {"Lobby ", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kAftermathComp[] = {{"Play again!", kTagButton, Kind::TextButton}};
inline constexpr Sprite kAftermathCoop[] = {{"Play again", kTagButton, Kind::TextButton}};

inline constexpr Scene kScenes[] = {
    {"MainMenu", "first menu; Escape and Back from most menus", {kMainMenu}},
    {"NewVersionNote", "over MainMenu while a newer version is known", {kNewVersionNote}},
    {"KeysWarningMessage", "first menu while secure keyboard entry is on", {kBackOnly}},
    {"KVRPlayMenu", "\"Play\"", {kPlayMenu, kBackOnly}},
    {"PlayMenu1P", "\"Solo Mission\"", {kPlayMenu1P, kBackOnly}},
    {"PlayMenuNewGame", "\"New Game\"", {kBackOnly}},
    {"PlayMenuNewGameHard", "\"New Hard Game\"", {kBackOnly}},
    {"PlayCustomMenu", "\"Custom Levels\"", {kBackOnly}},
    {"PlayRefused", "play that cannot start: a saved game's missing level, an unreadable custom level", {kBackOnly}},
    {"PlayMenu2P", "\"2P Local\"", {kPlayMenu2P, kBackOnly}},
    {"2PCoopMenu", "\"Cooperation\"", {kShipKeys, kTwoPlayerLocal, kBackOnly}},
    {"2PCompMenu", "\"Competition\"", {kShipKeys, kTwoPlayerLocal, kBackOnly}},
    {"ExtrasMenu", "\"Extras\"", {kExtrasMenu, kBackOnly}},
    {"CreditsMenu", "\"Credits\"", {kCreditsMenu, kBackOnly}},
    {"CreditsTestersMenu", "\"Testers\"", {kBackOnly}},
    {"OptionsMenu", "\"Options\"", {kSoundAndControlOptions, kDisplayOptions}},
    {"InGameOptionsMenu", "\"Options\" over play", {kSoundAndControlOptions, kInGameOptions}},
    {"KeysMenu", "\"Set keys\"", {kShipKeys, kMenuAndCycleKeys}},
    {"HighscoresMenu", "\"Highscores\", \"Local Highscores\", \"Clear\"", {kHighscoresMenu, kBackOnly}},
    {"HighscoresNetMenu", "\"Network Highscores\"", {kHighscoresNet, kBackOnly}},
    {"HighscoresNet1PMenu", "\"Best Times\"", {kHighscoresNet, kBackOnly}},
    {"NetTimeout", "the tracker did not answer", {kBackOnly}},
    {"BestiaryMenu", "\"Bestiary\"", {kBestiaryMenu, kBackOnly}},
    {"Bestiary%d", "\"Next\" and \"Previous\"", {kBestiaryPage}},
    {kLobbyList, "\"2P Internet\"; Back from the network screens", {kLobby, kLobbyListFace, kBackOnly}},
    {kLobbyChat, "the lobby with the chat expanded", {kLobby, kLobbyChatFace, kBackOnly}},
    {"KVRNetPlayMenu", "\"2P Internet\" without a network name", {kNetName, kBackOnly}},
    {"KVRNetSetup", "a network match being set up", {kTwoPlayerNetSetup, kBackOnly}},
    {"KVRInviting", "an invitation sent, over the lobby", {kInviting, kBackOnly}},
    {"KVRInvited", "an invitation received, over the lobby", {kInvited, kBackOnly}},
    {"KVRRefused", "the invited player refused, over the lobby", {kBackToLobby}},
    {"KVRJoinFailed", "a join or an invitation failed, over the lobby", {kBackToLobby}},
    {"KVRDisconnect", "the connection was lost, over the lobby", {kBackToLobby}},
    {"KVRAftermathComp", "after a competitive match", {kAftermath, kAftermathComp}},
    {"KVRAftermathCoop", "after a co-operative match", {kAftermath, kAftermathCoop}},
};

}  // namespace menu_scene
