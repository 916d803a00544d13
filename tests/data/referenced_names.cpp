/*
 * Builds the lists of scene, sprite, caption and sound names that the data tests look for, as
 * plain vectors with no engine behind them. Small helpers write out numbered names and join lists,
 * and the scene table adds entries from the gameplay's own catalog to those typed in by hand. Each
 * public function keeps its list in a function-local static, built on the first call and returned
 * by reference after that. The lists lean on each other: the dispatched captions take in the
 * in-game ones and the shared button lists, and the renamed captions are exceptions to the
 * dispatched ones.
 */
#include "referenced_names.h"

#include "game/game_scene_catalog.h"

namespace data_test {

namespace {

// Both ends are included: series("Ship", 1, 3) gives Ship1, Ship2, Ship3. A `from` above `to`
// gives an empty list. The prefix is used as it stands, so "Game " with its space gives "Game 1",
// while "GameName" gives "GameName1".
std::vector<std::string> series(const std::string& prefix, int from, int to, const std::string& suffix = "") {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(prefix + std::to_string(i) + suffix);
    return v;
}

// Keeps the order of the parts and any duplicates. The parts may be braced literals, results of
// series() or the shared constants, all copied into the new vector.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Used twice: as the sprites KeysMenu must hold and as captions the click dispatch matches. A name
// added here has to be a findable sprite in that scene and a button in some scene.
const std::vector<std::string> kKeyButtons = {"Fire",  "Forward",  "Backward",  "Left",  "Right",
                                              "Menu",  "Missile",  "CycleColor", "CycleType", "Fire2",
                                              "Forward2", "Backward2", "Left2", "Right2", "Missile2"};

// Shared by OptionsMenu, InGameOptionsMenu and the dispatched captions, so a name added here must
// exist in both scenes. The resolution and fullscreen buttons are listed apart because only
// OptionsMenu is asked for them.
const std::vector<std::string> kSettingButtons = {"MusicPlus", "MusicMinus", "SoundPlus", "SoundMinus", "TurnPlus",
                                                  "TurnMinus", "AccPlus",    "AccMinus",  "ChangeSysVol", "NoMenuMusic"};

// A chat panel has a numbered name and text per line and one input field: chat(4) gives Name1 to
// Name4, Text1 to Text4 and InputArea, nine names.
std::vector<std::string> chat(int lines) {
    return joined({series("Name", 1, lines), series("Text", 1, lines), {"InputArea"}});
}

// Eleven rows of two columns, Highscore1 to Highscore11 and Level1 to Level11, shared by the local
// and network tables.
std::vector<std::string> highscoreRows() { return joined({series("Highscore", 1, 11), series("Level", 1, 11)}); }

}  // namespace

const std::vector<SceneNames>& scenesTheCodeOpens() {
    // The lambda runs once, on the first call. It copies kKeyButtons and kSettingButtons, which
    // are set up during static initialisation, so call this from test bodies and not from another
    // file's static initialiser, where those lists may still be empty.
    static const std::vector<SceneNames> scenes = [] {
        // Each entry reads scene, sprite names, Extra2 tags. Empty braces mean nothing is looked
        // up there, yet the scene must still exist and load whole.
        std::vector<SceneNames> s = {
            // Start-up: the loading message line.
            {"LoadingScreen", {}, {99}},
            {"LoadingScreen2", {}, {99}},
            {"KeysWarningMessage", {"Back"}, {}},
            {"MainMenu", {"Version"}, {}},
            {"NewVersionNote", {"NewVersion"}, {}},
            // Navigation.
            {"KVRPlayMenu", {}, {}},
            {"PlayMenu1P",
             joined({{"GameUp", "GameDown", "New Hard Game"}, series("Game ", 1, 3), series("GameName", 1, 3), series("Ship", 1, 3),
                     series("Slot", 1, 3), series("Shield", 1, 3), series("Percent", 1, 3), series("Level", 1, 3)}),
             {}},
            {"PlayMenuNewGame", {"NameField"}, {}},
            {"PlayMenuNewGameHard", {"NameField"}, {}},
            {"PlayCustomMenu",
             joined({{"no levels found", "ScrollUp", "ScrollDown"}, series("StarString", 1, 3), series("CustomStar", 1, 3),
                     series("CustomName", 1, 3), series("CustomCreator", 1, 3), series("CustomDescription", 1, 3),
                     series("by", 1, 3), series("Custom", 1, 3)}),
             {}},
            {"PlayMenu2P", {}, {}},
            {"2PCoopMenu", {"Play!"}, {301, 302, 123}},
            {"2PCompMenu", {"Play!"}, {301, 302, 123}},
            // Options and keys.
            {"OptionsMenu", joined({kSettingButtons, {"ResMinus", "ResPlus", "Switch", "Fullscreen"}}), {1101, 1102, 1103, 1104, 1105}},
            {"InGameOptionsMenu", kSettingButtons, {1101, 1102, 1104, 1105}},
            {"KeysMenu", kKeyButtons, {}},
            // Extras.
            {"ExtrasMenu", {}, {}},
            {"HighscoresMenu", highscoreRows(), {}},
            {"HighscoresNetMenu", joined({highscoreRows(), {"Network unavailable", "HighscoreURL"}}), {}},
            {"HighscoresNet1PMenu", joined({highscoreRows(), {"Network unavailable"}}), {}},
            {"LoadingNetHighscores", {"0%"}, {}},
            {"LoadingNetTimes", {"0%"}, {}},
            {"NetTimeout", {}, {}},
            {"BestiaryMenu", {"Next", "Previous"}, {}},
            {"CreditsMenu", {"Testers"}, {}},
            {"CreditsTestersMenu", {}, {}},
            // Network screens.
            {"KVRNetPlayMenu", {"NameField"}, {}},
            {"KVRNetLobby_List", joined({series("Player", 1, 14), {"ScrollPlayerUp", "ScrollPlayerDown", "Ignore Invitations"}}), {}},
            {"KVRNetLobby_Chat",
             joined({series("Player", 1, 6), chat(10), {"ScrollPlayerUp", "ScrollPlayerDown", "Ignore Invitations"}}),
             {}},
            {"KVRInviting", {}, {776}},
            {"KVRInvited", {}, {776}},
            {"KVRRefused", {}, {775}},
            {"KVRJoinFailed", {}, {777}},
            {"KVRDisconnect", {}, {777}},
            {"KVRNetSetup", joined({{"P1Name", "P1Location", "P2Name", "P2Location"}, chat(4)}), {300, 301, 302, 774}},
            {"KVRPauseMenu", joined({{"Resume"}, chat(4)}), {}},
            {"KVRAftermathComp",
             joined({{"Winner", "Wins1", "Wins2", "Player1", "Player2", "Score1", "Shots1", "Pickups1", "Hit%1", "Score2",
                      "Shots2", "Pickups2", "Hit%2", "Level", "Time"},
                     chat(4)}),
             {}},
            {"KVRAftermathCoop",
             joined({{"Player1", "Player2", "Score", "Score1", "Shots1", "Pickups1", "Hit%1", "Score2", "Shots2", "Pickups2",
                      "Hit%2", "Level", "Time"},
                     chat(4)}),
             {}},
        };
        // The bestiary pages: everything on a page carries the tag that clears it away.
        for (int page = 1; page <= 33; ++page) s.push_back({"Bestiary" + std::to_string(page), {}, {666}});
        // The scenes of play, with what the gameplay's catalog names in them.
        auto fromCatalog = [&](const game_scene::Scene& scene) {
            SceneNames names{scene.name, {}, {}};
            for (const auto& group : scene.groups)
                for (const menu_scene::Sprite& sprite : group) {
                    // A TaggedLabel is recorded by its Extra2 tag, and its name is dropped. Every
                    // other kind is recorded by name.
                    if (sprite.kind == menu_scene::Kind::TaggedLabel) names.tags.push_back(sprite.extra2);
                    else names.sprites.push_back(sprite.name);
                }
            s.push_back(std::move(names));
        };
        // Catalog scenes come after the handwritten ones, so a sprite added to the game catalog is
        // checked here with no edit to this table.
        for (const auto& scene : game_scene::kHeadsUpScenes) fromCatalog(scene);
        for (const auto& scene : game_scene::kScenes) fromCatalog(scene);
        return s;
    }();
    return scenes;
}

const std::vector<std::string>& dispatchedCaptions() {
    // Captions are matched exactly, so trailing spaces count: "Play ", "Play  " and "Play! " are
    // three different entries. Do not trim or merge them. Some captions come in more than once, as
    // "Resume" does through inGameCaptions(); that is harmless, since the tests look them up one
    // by one or through a set.
    static const std::vector<std::string> captions = joined({
        // Navigation, main menu, extras.
        {"Solo Mission", "2P Local", "Competition", "Cooperation", "Play", "Credits", "Testers", "Options",
         "Set keys", "Hide", "Quit", "Back", "Highscores", "Local Highscores", "Network Highscores", "Best Times", "Clear",
         "Bestiary", "Next", "Previous", "Download it now!"},
        // Options.
        kSettingButtons,
        {"ChangeSysVol2", "ResMinus", "ResPlus", "Switch", "Fullscreen", "Fullscreen2", "NoMenuMusic2"},
        kKeyButtons,
        // Starting games.
        {"New Game", "New Hard Game", "Play ", "Play  ", "Tutorial", "Game 1", "Game 2", "Game 3", "GameUp", "GameDown",
         "Custom Levels", "Custom1", "Custom2", "Custom3", "ScrollUp", "ScrollDown", "Play!"},
        // The two-player selectors.
        {"<  ", ">  ", "< ", "> ", "<", ">"},
        // Network screens.
        {"2P Internet", "Change Name", "Ignore Invitations", "Ignore Invitations ", "Expand Chat", "Collapse Chat",
         "ScrollPlayerDown", "ScrollPlayerUp", "Cancel ", "Refuse", "Accept", "Ready! ", "Cancel! ", "Play! ", "Ready  ",
         "Cancel  ", "Enter", "Lobby", "Resume", "Exit", "Play again", "Play again!", "Lobby "},
        inGameCaptions(),
    });
    return captions;
}

const std::vector<std::string>& renamedCaptions() {
    // Each of these must also stand, spaces included, in dispatchedCaptions(), since the list
    // serves only to skip entries there. "Ready! " is not here, so a scene must hold it.
    static const std::vector<std::string> captions = {"Cancel! ", "Play! ", "Ready  ", "Cancel  "};
    return captions;
}

const std::vector<std::string>& inGameCaptions() {
    // These also become part of dispatchedCaptions(), so each must be a button in some scene as
    // well as a way out of the in-game ones.
    static const std::vector<std::string> captions = {
        "Right on!", "Resume", "Cancel", "Hint", "Options", "Exit", "Try again", "Play again", "Play again!", "OK", "Submit",
        "BackEnd", "Back", "Game 1", "Game 2",
        "Game 3", "GameUp", "GameDown", "Yellow", "Red", "Blue", "Green", "Pellets", "Beam", "Wave", "Homing"};
    return captions;
}

const std::vector<std::string>& soundFiles() {
    // Names carry their extension but no folder; the test puts the "Sounds/" path in front.
    static const std::vector<std::string> files = {
        "Silence.aif",  "Pellet.aif", "EnemyFire.aif", "Hit.aif",       "Homing.aif",  "Wave.aif",     "Tick.aif",
        "Warning.aif",  "BangSmall.aif", "BangMedium.aif", "BangBig.aif", "Beam.aif",  "BulletHit.aif", "Click.aif",
        "Missile.aif",  "Pickup.aif", "SaveStation.aif", "Switch.aif",  "Menu.aif",    "Freeze.aif",   "Door.aif",
        "Pen1.aif",     "Pen2.aif",   "Pen3.aif",      "Pen4.aif",      "Pen5.aif",    "Paper1.aif",   "Paper2.aif",
        "Paper3.aif",   "Upgrade.aif", "TimeUp.aif"};
    return files;
}

const std::vector<std::string>& playedSounds() {
    // Written without the extension and matched with its case: "Pen1" needs "Pen1.aif" in
    // soundFiles(). The reverse is not asked: Silence.aif and BulletHit.aif are loaded but have no
    // entry here.
    static const std::vector<std::string> names = {
        "Click", "EnemyFire", "Hit", "Menu", "Pen1", "Pen2", "Pen3", "Pen4", "Pen5", "SaveStation", "Warning",
        "BangSmall", "BangMedium", "BangBig", "Door", "Pickup",
        // Play: the weapons, pickups, switches, clocks, page turns and fanfares.
        "Pellet", "Beam", "Wave", "Homing", "Missile", "Upgrade", "Switch", "Tick", "TimeUp", "Freeze", "Paper1",
        "Paper2", "Paper3"};
    return names;
}

}  // namespace data_test
