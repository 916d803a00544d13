#pragma once
// What the in-game scenes must hold for the gameplay controller and for the menu controller
// that runs them over a frozen world: the numbers the heads-up display is filled by, and for
// every scene play opens the sprites it fills, moves, retypes or dispatches on. The resource
// generator builds the scenes from this table; the gameplay code uses the constants. A scene
// may hold more (paper, art, lines of text); it must hold these.
//
// The sprite kinds and the button rules are the menus' (menu_scene_catalog.h): a button is
// found by its caption, compared exactly, trailing blanks included.
#include <array>
#include <cstdint>
#include <span>

#include "app/menu/menu_scene_catalog.h"

namespace game_scene {

using menu_scene::Kind;
using menu_scene::kTagButton;
using menu_scene::kTagWeaponName;
using menu_scene::Sprite;

// ---- Numbers the heads-up display relies on (Extra2 tags) ----

inline constexpr int32_t kTagWeapon1 = 99;      // "pellets " … "s. homing "
inline constexpr int32_t kTagWeapon2 = 299;
inline constexpr int32_t kTagMissiles1 = 100;   // "%d"
inline constexpr int32_t kTagMissiles2 = 200;
inline constexpr int32_t kTagShield1 = 102;     // "%d%%"
inline constexpr int32_t kTagShield2 = 202;
inline constexpr int32_t kTagScore1 = 301;      // player 1's score, or both players' sum
inline constexpr int32_t kTagScore2 = 302;
inline constexpr int32_t kTagClock = 400;       // the match clock, or the race clock in a race
inline constexpr int32_t kTagLevelClock = 401;  // custom levels: "time …" or "time left …"

// The heads-up scenes, by mode.
inline constexpr char kOverlay[] = "Overlay";
inline constexpr char kOverlayCustom[] = "OverlayCustom";
inline constexpr char kOverlay2PCoop[] = "Overlay2PCoop";
inline constexpr char kOverlay2PComp[] = "Overlay2PComp";
inline constexpr char kOverlay2PCoopNet[] = "Overlay2PCoopNet";
inline constexpr char kOverlay2PCompNet[] = "Overlay2PCompNet";
inline constexpr char kOverlayRace[] = "OverlayRace";  // added during a race
inline constexpr char kOverlayBoss[] = "OverlayBoss";  // added in play during a boss fight

// Named labels that `goToMenu:` fills in whichever in-game scene holds them.
inline constexpr char kRaceTimeLabel[] = "RaceTime";
inline constexpr char kGameTimeLabel[] = "GameTime";
inline constexpr char kStarsLabel[] = "Stars";
inline constexpr char kMissilesMaxLabel[] = "MissilesMax";
inline constexpr std::array<const char*, 4> kKeyLabels = {"ColorKey", "TypeKey", "MissileKey", "FireKey"};

// In-game scenes shown without the "Upgrade" fanfare.
inline constexpr std::array<const char*, 9> kSilentScenes = {
    "CreditsTestersMenu", "CreditsMenu", "CustomTimeOutMessage", "InGameOptionsMenu", "HintMessage",
    "SaveMenu",           "SaveMenuCustom", "RaceInfoMessage", "RaceLoseMessage"};

// Every message closes with this button, which resumes play.
inline constexpr char kMessageButton[] = "Right on!";

// ---- The sprites ----

inline constexpr Sprite kHudSolo[] = {
    {"shield", kTagShield1, Kind::TaggedLabel},   {"missiles", kTagMissiles1, Kind::TaggedLabel},
    {"weapon", kTagWeapon1, Kind::TaggedLabel},   {"Ship", 0, Kind::Picture},
    {"Shield", 0, Kind::Picture},                 {"MissileIcon", 0, Kind::Picture},
    {"GunColor", 0, Kind::Picture},
};
inline constexpr Sprite kHudCustom[] = {
    {"CurrentLevel", 0, Kind::Label},
    {"CustomInfo", 0, Kind::Label},
    {"time", kTagLevelClock, Kind::TaggedLabel},
};
inline constexpr Sprite kHudTwoPlayers[] = {
    {"score", kTagScore1, Kind::TaggedLabel},      {"clock", kTagClock, Kind::TaggedLabel},
    {"shield 1", kTagShield1, Kind::TaggedLabel},  {"shield 2", kTagShield2, Kind::TaggedLabel},
    {"missiles 1", kTagMissiles1, Kind::TaggedLabel}, {"missiles 2", kTagMissiles2, Kind::TaggedLabel},
    {"weapon 1", kTagWeapon1, Kind::TaggedLabel},  {"weapon 2", kTagWeapon2, Kind::TaggedLabel},
    {"Ship", 0, Kind::Picture},                    {"Shield", 0, Kind::Picture},
    {"Shield2", 0, Kind::Picture},                 {"MissileIcon", 0, Kind::Picture},
};
inline constexpr Sprite kHudVersus[] = {{"score 2", kTagScore2, Kind::TaggedLabel}};
inline constexpr Sprite kHudNetwork[] = {{"PlayerName1", 0, Kind::Label}, {"PlayerName2", 0, Kind::Label}};
inline constexpr Sprite kHudRace[] = {{"race clock", kTagClock, Kind::TaggedLabel}};
inline constexpr Sprite kHudBoss[] = {{"BossHealth", 0, Kind::Picture}};

// The solo pause menu: the world map, the weapon choice and the game's figures.
inline constexpr Sprite kPauseMap[] = {
    {"Map", 0, Kind::Picture},
    {"MiniWasteland", 0, Kind::Picture}, {"MiniVolcano", 0, Kind::Picture}, {"MiniFactory", 0, Kind::Picture},
    {"MiniIceCaves", 0, Kind::Picture},  {"MiniForest", 0, Kind::Picture},  {"MiniEndZone", 0, Kind::Picture},
    {"Gate1", 0, Kind::Picture}, {"Gate2", 0, Kind::Picture}, {"Gate3", 0, Kind::Picture},
    {"Gate4", 0, Kind::Picture}, {"Gate5", 0, Kind::Picture}, {"Gate6", 0, Kind::Picture},
    {"Gate7", 0, Kind::Picture}, {"Gate8", 0, Kind::Picture}, {"Gate9", 0, Kind::Picture},
    {"PlayerMarker1", 0, Kind::Picture}, {"PlayerMarker2", 0, Kind::Picture},
    {"TargetMarker1", 0, Kind::Picture}, {"TargetMarker2", 0, Kind::Picture},
    {"no map", 0, Kind::Label},
    {"Hint", kTagButton, Kind::TextButton},
};
// Colour and type icons are buttons (the code kills those not owned); the selectors frame the
// current ones.
inline constexpr Sprite kPauseWeapons[] = {
    {"Yellow", kTagButton, Kind::ImageButton},  {"Red", kTagButton, Kind::ImageButton},
    {"Blue", kTagButton, Kind::ImageButton},    {"Green", kTagButton, Kind::ImageButton},
    {"Pellets", kTagButton, Kind::ImageButton}, {"Beam", kTagButton, Kind::ImageButton},
    {"Wave", kTagButton, Kind::ImageButton},    {"Homing", kTagButton, Kind::ImageButton},
    {"Select1", 0, Kind::Picture},              {"Select2", 0, Kind::Picture},
    {"Current Level", 0, Kind::Label},          {kGameTimeLabel, 0, Kind::Label},
    {"Star", 0, Kind::Picture},                 {kStarsLabel, 0, Kind::Label},
    {"weapon name", kTagWeaponName, Kind::TaggedLabel},
};
inline constexpr Sprite kPauseButtons[] = {
    {"Resume", kTagButton, Kind::TextButton},
    {"Options", kTagButton, Kind::TextButton},
    {"Exit", kTagButton, Kind::TextButton},
};

// The save menu: the saved-game rows of the solo menu, and a way back.
inline constexpr Sprite kSaveRows[] = {
    {"Game 1", kTagButton, Kind::TextButton}, {"Game 2", kTagButton, Kind::TextButton},
    {"Game 3", kTagButton, Kind::TextButton},
    {"GameUp", kTagButton, Kind::ImageButton}, {"GameDown", kTagButton, Kind::ImageButton},
    {"Slot1", 0, Kind::Label},     {"Slot2", 0, Kind::Label},     {"Slot3", 0, Kind::Label},
    {"GameName1", 0, Kind::Label}, {"GameName2", 0, Kind::Label}, {"GameName3", 0, Kind::Label},
    {"Level1", 0, Kind::Label},    {"Level2", 0, Kind::Label},    {"Level3", 0, Kind::Label},
    {"Percent1", 0, Kind::Label},  {"Percent2", 0, Kind::Label},  {"Percent3", 0, Kind::Label},
    {"Ship1", 0, Kind::Picture},   {"Ship2", 0, Kind::Picture},   {"Ship3", 0, Kind::Picture},
    {"Shield1", 0, Kind::Picture}, {"Shield2", 0, Kind::Picture}, {"Shield3", 0, Kind::Picture},
    {"Cancel", kTagButton, Kind::TextButton},
};

inline constexpr Sprite kMessage[] = {{kMessageButton, kTagButton, Kind::TextButton}};
inline constexpr Sprite kMissileLabels[] = {{"MissileKey", 0, Kind::Label}, {kMissilesMaxLabel, 0, Kind::Label}};
inline constexpr Sprite kMissilesMaxOnly[] = {{kMissilesMaxLabel, 0, Kind::Label}};
inline constexpr Sprite kColourKey[] = {{"ColorKey", 0, Kind::Label}};
inline constexpr Sprite kTypeKey[] = {{"TypeKey", 0, Kind::Label}};
inline constexpr Sprite kFireAndTypeKeys[] = {{"FireKey", 0, Kind::Label}, {"TypeKey", 0, Kind::Label}};
inline constexpr Sprite kStarCount[] = {{kStarsLabel, 0, Kind::Label}};
inline constexpr Sprite kRaceTime[] = {{kRaceTimeLabel, 0, Kind::Label}};
inline constexpr Sprite kGameTime[] = {{kGameTimeLabel, 0, Kind::Label}};
inline constexpr Sprite kHintLines[] = {
    {"Hint Line 1", 0, Kind::Label}, {"Hint Line 2", 0, Kind::Label}, {"Hint Line 3", 0, Kind::Label},
    {"Hint Line 4", 0, Kind::Label}, {"Hint Line 5", 0, Kind::Label},
};
inline constexpr Sprite kTryAgainOrExit[] = {
    {"Try again", kTagButton, Kind::TextButton},
    {"Exit", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kExitOnly[] = {{"Exit", kTagButton, Kind::TextButton}};

// After a local match.
inline constexpr Sprite kAftermathFigures[] = {
    {"Score1", 0, Kind::Label},  {"Shots1", 0, Kind::Label}, {"Pickups1", 0, Kind::Label}, {"Hit%1", 0, Kind::Label},
    {"Score2", 0, Kind::Label},  {"Shots2", 0, Kind::Label}, {"Pickups2", 0, Kind::Label}, {"Hit%2", 0, Kind::Label},
    {"Level", 0, Kind::Label},   {"Time", 0, Kind::Label},    {"Player1", 0, Kind::Label}, {"Player2", 0, Kind::Label},
};
inline constexpr Sprite kAftermathVersus[] = {
    {"Winner", 0, Kind::Label}, {"Wins1", 0, Kind::Label}, {"Wins2", 0, Kind::Label},
    {"Play again!", kTagButton, Kind::TextButton}, {"Exit", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kAftermathTogether[] = {
    {"Score", 0, Kind::Label},
    {"Play again", kTagButton, Kind::TextButton}, {"Exit", kTagButton, Kind::TextButton},
};
// Naming a highscore entry: the name field, the rank and the combined score.
inline constexpr Sprite kHighscoreEntry[] = {
    {"Score", 0, Kind::Label}, {"#", 0, Kind::Label}, {"NameField", 0, Kind::Label},
    {"OK", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kNetworkRank[] = {{"#1", 0, Kind::Label}};

// The full-game time, after the end sequence.
inline constexpr Sprite kTimeHighscore[] = {
    {kGameTimeLabel, 0, Kind::Label}, {"#", 0, Kind::Label}, {"NameField", 0, Kind::Label},
    {"Submit", kTagButton, Kind::TextButton},
};
inline constexpr Sprite kTimeOldBetter[] = {
    {kGameTimeLabel, 0, Kind::Label}, {"GameTime2", 0, Kind::Label},
    {"Back", kTagButton, Kind::TextButton},
};

// The end sequence: covers that fade away or in, and the closing figures.
inline constexpr Sprite kShortEndingBlocks[] = {
    {"Block 1", 0, Kind::Picture}, {"Block 2", 0, Kind::Picture}, {"Block 3", 0, Kind::Picture},
    {"Block 4", 0, Kind::Picture}, {"Block 5", 0, Kind::Picture}, {"Block 6", 0, Kind::Picture},
};
inline constexpr Sprite kLongEndingFirst[] = {{"Block2", 0, Kind::Picture}, {"Block", 0, Kind::Picture}};
inline constexpr Sprite kLongEndingPage[] = {{"Block", 0, Kind::Picture}};
inline constexpr Sprite kClosing[] = {
    {"the End", 0, Kind::Label},         {kGameTimeLabel, 0, Kind::Label},
    {"100% complete", 0, Kind::Label},   {"Bullets", 0, Kind::Label},
    {"Deaths", 0, Kind::Label},          {"Crazy Zone arena unlocked!", 0, Kind::Label},
    {"Hard mode unlocked!", 0, Kind::Label},
    {"BackEnd", kTagButton, Kind::ImageButton},
};

// ---- The scenes ----

// Up to four heads-up scenes a scene is shown with (null where the list ends).
using ShownWith = std::array<const char*, 4>;
inline constexpr ShownWith kWithSolo = {kOverlay, kOverlayCustom};
inline constexpr ShownWith kWithSoloOnly = {kOverlay};
inline constexpr ShownWith kWithCustom = {kOverlayCustom};
inline constexpr ShownWith kWithNothing = {};

struct Scene {
    const char* name;  // "Scenes/<name>.ZTScene"
    const char* purpose;
    ShownWith shownWith;
    std::array<std::span<const Sprite>, 3> groups;
};

inline constexpr Scene kHeadsUpScenes[] = {
    {kOverlay, "solo games, the tutorial, saved games", kWithNothing, {kHudSolo}},
    {kOverlayCustom, "custom levels", kWithNothing, {kHudSolo, kHudCustom}},
    {kOverlay2PCoop, "a local co-operative match", kWithNothing, {kHudTwoPlayers}},
    {kOverlay2PComp, "a local versus match", kWithNothing, {kHudTwoPlayers, kHudVersus}},
    {kOverlay2PCoopNet, "a network co-operative match", kWithNothing, {kHudTwoPlayers, kHudNetwork}},
    {kOverlay2PCompNet, "a network versus match", kWithNothing, {kHudTwoPlayers, kHudVersus, kHudNetwork}},
    // Races are solo play: the race clock takes the clock's tag, which only the match HUDs hold.
    {kOverlayRace, "during a race", kWithSoloOnly, {kHudRace}},
    {kOverlayBoss, "back in play during a boss fight", kWithSolo, {kHudBoss}},
};

inline constexpr Scene kScenes[] = {
    // Pause.
    {"PauseMenu", "the menu key in a solo game", {kOverlay, kOverlayRace}, {kPauseMap, kPauseWeapons, kPauseButtons}},
    {"PauseMenuCustom", "the menu key in a custom level", kWithCustom, {kPauseWeapons, kPauseButtons}},
    {"PauseMenu2P", "the menu key in a local match", {kOverlay2PCoop, kOverlay2PComp}, {kPauseButtons}},
    {"HintMessage", "\"Hint\" on the pause menu", kWithSoloOnly, {kHintLines, kMessage}},
    // Pickups.
    {"Ship2Message", "the second ship", kWithSolo, {kMessage}},
    {"Ship3Message", "the third ship", kWithSolo, {kMessage}},
    {"Shield1Message", "the first shield upgrade", kWithSolo, {kMessage}},
    {"Shield2Message", "the second shield upgrade", kWithSolo, {kMessage}},
    {"MissilesMessage", "the missile launcher", kWithSolo, {kMissileLabels, kMessage}},
    {"MoreMissilesMessage", "more missiles", kWithSolo, {kMissilesMaxOnly, kMessage}},
    {"YellowMessage", "the yellow gun", kWithSolo, {kColourKey, kMessage}},
    {"RedMessage", "the red gun", kWithSolo, {kColourKey, kMessage}},
    {"BlueMessage", "the blue gun", kWithSolo, {kColourKey, kMessage}},
    {"GreenMessage", "the green gun", kWithSolo, {kColourKey, kMessage}},
    {"GreenMessageExtra", "the green gun, the first time: the extras open", kWithSolo, {kColourKey, kMessage}},
    {"PelletsMessage", "pellets", kWithSolo, {kFireAndTypeKeys, kMessage}},
    {"BeamMessage", "the beam", kWithSolo, {kTypeKey, kMessage}},
    {"WaveMessage", "the wave gun", kWithSolo, {kTypeKey, kMessage}},
    {"HomingMessage", "homing shots", kWithSolo, {kTypeKey, kMessage}},
    {"SuperPelletsMessage", "super pellets", kWithSolo, {kTypeKey, kMessage}},
    {"SuperBeamMessage", "the super beam", kWithSolo, {kTypeKey, kMessage}},
    {"SuperWaveMessage", "the super wave gun", kWithSolo, {kTypeKey, kMessage}},
    {"SuperHomingMessage", "super homing shots", kWithSolo, {kTypeKey, kMessage}},
    {"StarMessage", "a star", kWithSolo, {kStarCount, kMessage}},
    // Save stations.
    {"SaveMenu", "a save station", kWithSoloOnly, {kSaveRows}},
    {"SaveMenuCustom", "a save station in a custom level", kWithCustom, {kMessage}},
    {"SaveMenuReadOnly", "a save station when nothing can be written", kWithSolo, {kMessage}},
    // Triggers.
    {"BossWarningMessage", "the first \"Boss Warning\" area", kWithSolo, {kMessage}},
    {"RaceInfoMessage", "\"Race Info\" before the race is won", kWithSoloOnly, {kMessage}},
    {"RaceInfoWonMessage", "\"Race Info\" after the race is won", kWithSoloOnly, {kMessage}},
    {"RaceWinMessage", "\"Race Finish\" within 40 seconds", kWithSoloOnly, {kRaceTime, kMessage}},
    {"RaceLoseMessage", "\"Race Finish\" after 40 seconds", kWithSoloOnly, {kRaceTime, kMessage}},
    {"ForestRaceInfoMessage", "the first \"ForestRace\" contact", kWithSoloOnly, {kMessage}},
    {"ForestRaceWinMessage", "the forest race in 3 to 25 seconds", kWithSoloOnly, {kRaceTime, kMessage}},
    {"ForestRaceLoseMessage", "the forest race over 25 seconds", kWithSoloOnly, {kRaceTime, kMessage}},
    // The end of play.
    {"GameOverMessage", "the ship exploded", kWithSolo, {kTryAgainOrExit}},
    {"CustomWinMessage", "a custom level won", kWithCustom, {kGameTime, kExitOnly}},
    {"CustomWinBestMessage", "a custom level won in a best time", kWithCustom, {kGameTime, kExitOnly}},
    {"CustomTimeOutMessage", "a custom level's time ran out", kWithCustom, {kTryAgainOrExit}},
    {"AftermathMenuComp", "the end of a local versus match", {kOverlay2PComp}, {kAftermathFigures, kAftermathVersus}},
    {"AftermathMenuCoop", "the end of a local co-operative match", {kOverlay2PCoop}, {kAftermathFigures, kAftermathTogether}},
    {"AftermathMenuCoopHighscore", "a local co-operative score placed locally", {kOverlay2PCoop}, {kHighscoreEntry}},
    {"AftermathMenuCoopHighscoreNet", "a local co-operative score placed on the network", {kOverlay2PCoop},
     {kHighscoreEntry}},
    {"KVRAftermathCoopHighscore", "over a network co-operative aftermath with a network rank", kWithNothing,
     {kNetworkRank}},
    // After the last boss: no game runs any more, these are menu pages.
    {"TheEnd", "the short ending (below 100 %)", kWithNothing, {kShortEndingBlocks, kClosing}},
    {"TheEnd2", "the long ending, first page", kWithNothing, {kLongEndingFirst}},
    {"TheEnd3", "the long ending", kWithNothing, {kLongEndingPage}},
    {"TheEnd4", "the long ending", kWithNothing, {kLongEndingPage}},
    {"TheEnd5", "the long ending", kWithNothing, {kLongEndingPage}},
    {"TheEnd6", "the long ending, last page", kWithNothing, {kLongEndingPage, kClosing}},
    {"GameTimeHighscore", "\"BackEnd\": a full-game time good enough to enter", kWithNothing, {kTimeHighscore}},
    {"GameTimeOldBetter", "\"BackEnd\": a time slower than the best one", kWithNothing, {kTimeOldBetter}},
};

// Menu scenes that play opens over the world, with the heads-up scenes loaded beside them.
struct MenuSceneInPlay {
    const char* name;
    ShownWith shownWith;
};
inline constexpr MenuSceneInPlay kMenuScenesInPlay[] = {
    {"InGameOptionsMenu", {kOverlay, kOverlayCustom, kOverlay2PCoop, kOverlay2PComp}},
    {"KVRPauseMenu", {kOverlay2PCoopNet, kOverlay2PCompNet}},
    {"KVRAftermathComp", kWithNothing},
    {"KVRAftermathCoop", kWithNothing},
};

}  // namespace game_scene
