#pragma once
// The names the program looks for in its resources: the scenes it opens, the sprites it finds
// in them by name or by tag, the captions its click dispatch matches, the sounds it plays. One
// list for the data tests, beside the menu code's own scene catalog (menu_scene_catalog.h),
// which the tests check as well; what the code takes over into its catalog can go from here.
#include <cstdint>
#include <string>
#include <vector>

namespace data_test {

struct SceneNames {
    std::string scene;
    std::vector<std::string> sprites;  // named sprites the code finds in this scene
    std::vector<int32_t> tags;         // Extra2 tags it finds in this scene
};

// Every scene the program opens, with what it looks up in it.
const std::vector<SceneNames>& scenesTheCodeOpens();
// Captions the click dispatch matches exactly; each must be a button in some scene.
const std::vector<std::string>& dispatchedCaptions();
// Dispatched captions that no scene holds: a button takes them at run time (the network
// set-up's ready button, the network pause's one button).
const std::vector<std::string>& renamedCaptions();
// Captions of the in-game scenes that the click dispatch and Return act on; every in-game
// scene that waits for the player holds one of them.
const std::vector<std::string>& inGameCaptions();
// Sound files the program loads (in "Sounds/").
const std::vector<std::string>& soundFiles();
// Sounds played by name; each names one of the files above without ".aif".
const std::vector<std::string>& playedSounds();

}  // namespace data_test
