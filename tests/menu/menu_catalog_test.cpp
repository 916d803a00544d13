// The scene catalog the resource generator works from agrees with the code: every button it
// lists is one the controller acts on itself, or one of the later screens' captions.
#include "menu_fixture.h"

namespace menu_test {
namespace {

// Flattens a scene's groups into the list writeScene takes. Text buttons, tagged labels and the
// like fall to the default, which writes a type 1 sprite with the catalog's tag. A check box loses
// its extra2, since checkBox puts 0 there.
std::vector<SceneSprite> spritesOf(const Scene& scene) {
    std::vector<SceneSprite> out;
    for (const auto& group : scene.groups) {
        for (const Sprite& s : group) {
            switch (s.kind) {
                case Kind::ImageButton: out.push_back(image(s.name, s.extra2)); break;
                case Kind::CheckBox: out.push_back(checkBox(s.name)); break;
                case Kind::Item: out.push_back(label(s.name, s.extra2)); break;
                default: out.push_back({s.name, 1, s.extra2}); break;
            }
        }
    }
    return out;
}

// Kinds that react to a click; sprites of other kinds are skipped by the button test.
bool clickable(Kind k) {
    return k == Kind::TextButton || k == Kind::ImageButton || k == Kind::CheckBox || k == Kind::WebLink;
}

TEST(MenuSceneCatalog, EveryListedButtonIsAnActionOfTheMenusOrALaterScreen) {
    // Buttons whose actions the game-start, in-game and network screens carry out.
    const std::set<std::string> later = {
        "2P Internet", "Custom Levels", "New Game",    "Tutorial",      "< ",     "> ",     "<",
        ">",           "Play!",         "Resume",      "Ignore Invitations",      "Ignore Invitations ",
        "Change Name", "Expand Chat",   "Collapse Chat", "Enter",       "<  ",    ">  ",    "Ready! ",
        "Cancel ",     "Accept",        "Refuse",      "Lobby",         "Lobby ", "Play again", "Play again!"};
    std::set<std::string> reachedLater;
    for (const Scene& scene : kScenes) {
        const std::vector<SceneSprite> sprites = spritesOf(scene);
        for (const SceneSprite& s : sprites) {
            // SceneSprite carries no kind, so it is looked up again by name. The loop has no
            // break, so with a repeated name the last clickable match wins.
            std::optional<Kind> kind;
            for (const auto& g : scene.groups)
                for (const Sprite& c : g)
                    if (c.name == s.name && clickable(c.kind)) kind = c.kind;
            if (!kind) continue;
            // A new fixture for each button keeps one click's effects from reaching the next.
            MenuFixture f;
            f.menu.setNetLobbyChatExpanded(std::string(scene.name) == kLobbyChat);
            f.app.extras = true;
            f.app.finished = true;
            // The test presses no key, so moving the clock 100 ticks per poll gives a waiting loop
            // time as its way out.
            f.app.onCheckKeys = [&f] { f.clock.ticks += 100; };  // key buttons wait for a key
            const bool overPlay = std::string(scene.name) == "InGameOptionsMenu";
            if (overPlay) f.showInGameMenu(scene.name, sprites);
            else f.writeScene(scene.name, sprites);
            // An empty list still writes the end marker, so this scene exists for a click that
            // leads to it.
            f.writeScene("Scenes/Bestiary1.ZTScene", {});
            if (!overPlay) f.show(scene.name);
            // With both unlock flags set, this sprite is looked up as "Extras", not by its catalog
            // name.
            const std::string caption = s.name == kExtrasButton ? "Extras" : s.name;
            ASSERT_TRUE(f.click(caption)) << scene.name << ": " << caption;
            if (*kind == Kind::WebLink) {
                EXPECT_EQ(f.opened.size(), 1u) << scene.name << ": " << caption;
            } else if (f.screens.logged("caption:" + caption)) {
                EXPECT_EQ(later.count(caption), 1u) << scene.name << ": \"" << caption << "\" is no action";
                reachedLater.insert(caption);
            }
        }
    }
    // Equality works both ways: a caption in the list that no scene reaches fails the test too.
    EXPECT_EQ(reachedLater, later);
}

// A filled label is recognised by its changed name: a tagged one is found by tag and must differ
// from the catalog, an untagged one must no longer be found by its old name.
TEST(MenuSceneCatalog, TaggedAndNamedLabelsAreFilledOnTheirScenes) {
    for (const Scene& scene : kScenes) {
        MenuFixture f;
        f.menu.setNewVersion(std::string("2.0"));
        f.menu.setHighscoreURL(std::nullopt);
        f.menu.setNetLobbyChatExpanded(std::string(scene.name) == kLobbyChat);
        if (std::string(scene.name) == "InGameOptionsMenu") {
            f.showInGameMenu(scene.name, spritesOf(scene));
        } else {
            f.writeScene(scene.name, spritesOf(scene));
            f.show(scene.name);
        }
        // One frame runs first, so text filled in while rendering counts as well.
        f.menu.render();
        for (const auto& group : scene.groups) {
            for (const Sprite& s : group) {
                if (s.kind == Kind::TaggedLabel && s.extra2 != kTagLoadingMessage) {
                    const ZTEngineSprite* l = f.findTag(s.extra2);
                    // Leaves the test when the tag is missing, because the next line dereferences
                    // the sprite.
                    ASSERT_NE(l, nullptr) << scene.name << " " << s.extra2;
                    EXPECT_NE(l->getName(), s.name) << scene.name << ": tag " << s.extra2 << " is not filled";
                }
                if (s.kind == Kind::Label) {
                    EXPECT_EQ(f.find(s.name), nullptr) << scene.name << ": " << s.name << " kept its name";
                }
            }
        }
    }
}

}  // namespace
}  // namespace menu_test
