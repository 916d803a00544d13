// The names the program looks for, found in the generated scenes and sound files as the engine
// reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

#include "app/menu/menu_scene_catalog.h"
#include "game/game_scene_catalog.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_sprite.h"
#include "generated_set.h"
#include "referenced_names.h"

namespace {

using namespace data_test;

// The solid state that marks a sprite as text. It is a different field from Extra2, where 99 also
// turns up as the tag of the loading message.
constexpr int32_t kTextState = 99;

// A headless engine with the generated project and one scene loaded.
struct LoadedScene {
    // Members are initialised in the order they are declared, so the clock must stay above the
    // engine that is built from it.
    StillClock clock;
    ZTEngine engine{clock};
    int32_t records = 0;

    explicit LoadedScene(const std::string& scene) {
        // The project goes in before the scene, because the scene's records name sprite types that
        // the project defines.
        engine.loadProject(projectFile());
        // Keeps the record count the loader reports. The tests take zero as a scene that did not
        // load, so check it before trusting what the list holds.
        records = engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + scene + ".ZTScene");
    }
    int32_t sprites() const {
        // Counts the sprites really in the list, by walking it to its null end. Compared with
        // `records`, this shows records that produced no sprite.
        int32_t n = 0;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) ++n;
        return n;
    }
};

// What the click dispatch takes for a button: a text sprite tagged as a button or web link, or
// any sprite that is not text.
bool isButton(const ZTEngineSprite& s) {
    // A picture with Extra2 0 is a button, as is text with Extra2 1 or 999; text with any other
    // tag is not.
    return s.getSolidState() != kTextState || s.getExtra2() == 1 || s.getExtra2() == 999;
}

TEST(ScenesTheCodeOpens, EachLoadsWholeWithEverySpriteTheCodeLooksUp) {
    for (const SceneNames& want : scenesTheCodeOpens()) {
        SCOPED_TRACE(want.scene);
        // A failed ASSERT ends the whole test, so scenes later in the list go unchecked until the
        // file is there. The EXPECT checks below it let the loop go on.
        ASSERT_TRUE(std::filesystem::is_regular_file(dataFolder() + "Scenes/" + want.scene + ".ZTScene"));
        // A new engine for each scene, so a sprite left from the scene before cannot satisfy a
        // lookup in this one.
        LoadedScene s(want.scene);
        EXPECT_GT(s.records, 0);
        EXPECT_EQ(s.sprites(), s.records) << "a record names a sprite type the project lacks";
        for (const std::string& name : want.sprites) EXPECT_NE(s.engine.getSpriteWithName(name), nullptr) << '"' << name << '"';
        for (int32_t tag : want.tags) EXPECT_NE(s.engine.getSpriteWithExtra2(tag), nullptr) << "tag " << tag;
    }
}

// Whether a scene holds what the menu code's catalog asks of one of its sprites.
bool holds(const ZTEngine& e, const menu_scene::Sprite& want) {
    using menu_scene::Kind;
    // One matching sprite is enough. A `break` in the switch leaves only the switch, so a sprite
    // with the right name but the wrong kind does not stop the search: a later one of the same
    // name may still match.
    for (const ZTEngineSprite* s = e.getSpriteList().get(); s; s = s->getNext().get()) {
        const bool text = s->getSolidState() == kTextState;
        const bool named = s->getName() == want.name;
        // A sprite without a master sprite counts as type 0. Only the CheckBox case reads the
        // type.
        const int32_t type = s->getMasterSprite() ? s->getMasterSprite()->getNumber() : 0;
        switch (want.kind) {
        // A text sprite needs the button tag and the normal font; a sprite that is not text needs
        // the tag alone.
        case Kind::TextButton:
            // A caption over a label may be an invisible area: any sprite that is not text
            // takes clicks by itself.
            if (named && s->getExtra2() == menu_scene::kTagButton && (!text || s->getExtra1() == menu_scene::kNormalFont)) return true;
            break;
        // Stricter than isButton(), which takes any sprite that is not text: the catalog also asks
        // for the button tag.
        case Kind::ImageButton:
            if (named && !text && s->getExtra2() == menu_scene::kTagButton) return true;
            break;
        case Kind::WebLink:
            if (named && text && s->getExtra2() == menu_scene::kTagWebLink) return true;
            break;
        // Either box type will do, since a scene may be stored with the box ticked or empty.
        case Kind::CheckBox:
            if (named && !text && (type == menu_scene::kEmptyBoxType || type == menu_scene::kTickedBoxType)) return true;
            break;
        case Kind::Label:
            if (named && text) return true;
            break;
        // Found by tag among text sprites. The name is not compared, so it may differ from the
        // catalog's.
        case Kind::TaggedLabel:
            if (text && s->getExtra2() == want.extra2) return true;
            break;
        case Kind::Hidden:
            if (named) return true;
            break;
        case Kind::Picture:
            if (named && !text) return true;
            break;
        // Matched by tag alone, whether the sprite is text or not.
        case Kind::Item:
            if (s->getExtra2() == want.extra2) return true;
            break;
        }
    }
    return false;
}

TEST(MenuCatalog, EverySceneHoldsWhatTheMenuCodeAsksOfIt) {
    for (const menu_scene::Scene& scene : menu_scene::kScenes) {
        std::vector<std::string> names = {scene.name};
        // This catalog entry is a pattern for many scenes, not a file name. It is replaced by
        // Bestiary1, Bestiary2 and so on up to kBestiaryPages, and cleared first so that the
        // pattern itself is never loaded.
        if (names[0] == "Bestiary%d") {
            names.clear();
            for (int32_t page = 1; page <= menu_scene::kBestiaryPages; ++page) names.push_back("Bestiary" + std::to_string(page));
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            LoadedScene s(name);
            ASSERT_GT(s.records, 0) << "no such scene";
            for (const auto& group : scene.groups)
                for (const menu_scene::Sprite& want : group) EXPECT_TRUE(holds(s.engine, want)) << '"' << want.name << '"';
        }
    }
}

// A failed ASSERT returns from this helper only, so the calling test still goes on to the next
// scene.
void expectHolds(const std::string& name, const std::array<std::span<const menu_scene::Sprite>, 3>& groups) {
    SCOPED_TRACE(name);
    LoadedScene s(name);
    ASSERT_GT(s.records, 0) << "no such scene";
    for (const auto& group : groups)
        for (const menu_scene::Sprite& want : group) EXPECT_TRUE(holds(s.engine, want)) << '"' << want.name << '"';
}

TEST(GameCatalog, EverySceneHoldsWhatPlayAsksOfIt) {
    for (const game_scene::Scene& scene : game_scene::kHeadsUpScenes) expectHolds(scene.name, scene.groups);
    for (const game_scene::Scene& scene : game_scene::kScenes) expectHolds(scene.name, scene.groups);
    // Nothing is looked up by name or tag in these scenes, so it is enough that they load with at
    // least one record.
    for (const char* name : game_scene::kSilentScenes) EXPECT_GT(LoadedScene(name).records, 0) << name;
}

// What a scene answers to: its Extra2 tags (buttons and web links aside) and its names.
struct Lookups {
    std::set<int32_t> tags;
    std::set<std::string> names;
};

Lookups lookupsOf(const std::string& scene) {
    Lookups l;
    LoadedScene s(scene);
    for (const ZTEngineSprite* sp = s.engine.getSpriteList().get(); sp; sp = sp->getNext().get()) {
        // Zero means no tag, and the button and web link tags are shared by many sprites. Left in,
        // they would make any two scenes with buttons seem to collide.
        if (sp->getExtra2() != 0 && sp->getExtra2() != menu_scene::kTagButton && sp->getExtra2() != menu_scene::kTagWebLink)
            l.tags.insert(sp->getExtra2());
        l.names.insert(sp->getName());
    }
    return l;
}

// The names the gameplay looks up in a heads-up scene.
std::set<std::string> namesLookedUpIn(const std::string& hud) {
    // Tagged labels are left out because they are found by tag, and expectApart() compares tags
    // separately. A scene that is not among kHeadsUpScenes gives an empty set.
    std::set<std::string> names;
    for (const game_scene::Scene& scene : game_scene::kHeadsUpScenes)
        if (scene.name == hud)
            for (const auto& group : scene.groups)
                for (const menu_scene::Sprite& sp : group)
                    if (sp.kind != menu_scene::Kind::TaggedLabel) names.insert(sp.name);
    return names;
}

void expectApart(const std::string& scene, const game_scene::ShownWith& with) {
    const Lookups mine = lookupsOf(scene);
    for (const char* hud : with) {
        // Slots in the list may be null and are skipped before a string is made from them.
        if (!hud) continue;
        SCOPED_TRACE(scene + " over " + hud);
        const Lookups theirs = lookupsOf(hud);
        // The two checks differ in reach. Any tag in the heads-up scene must be absent from the
        // other one, but a name matters only if the gameplay looks it up in the heads-up scene. If
        // both scenes held tag 50, a lookup by that tag could find the wrong sprite; two
        // decorations of the same name do no harm.
        for (int32_t tag : theirs.tags) EXPECT_FALSE(mine.tags.count(tag)) << "tag " << tag << " is in both";
        for (const std::string& name : namesLookedUpIn(hud)) EXPECT_FALSE(mine.names.count(name)) << '"' << name << "\" is in both";
    }
}

TEST(GameCatalog, HeadsUpTagsAndNamesNeverCollideWithTheScenesLoadedBesideThem) {
    for (const game_scene::Scene& scene : game_scene::kHeadsUpScenes) expectApart(scene.name, scene.shownWith);
    for (const game_scene::Scene& scene : game_scene::kScenes) expectApart(scene.name, scene.shownWith);
    for (const game_scene::MenuSceneInPlay& scene : game_scene::kMenuScenesInPlay) expectApart(scene.name, scene.shownWith);
}

TEST(GameCatalog, EverySceneThatWaitsForThePlayerHasAWayOutTheDispatchKnows) {
    // The long ending's middle pages turn by themselves; the network rank lies over an
    // aftermath page that has the buttons.
    const std::set<std::string> passing = {"TheEnd2", "TheEnd3", "TheEnd4", "TheEnd5", "KVRAftermathCoopHighscore"};
    // Taking begin() and end() from two calls works because inGameCaptions() returns a reference
    // to one static vector. Were it to return a copy, the iterators would belong to different
    // containers.
    const std::set<std::string> ways(inGameCaptions().begin(), inGameCaptions().end());
    for (const game_scene::Scene& scene : game_scene::kScenes) {
        // A new scene that moves on by itself, or lies over one with the buttons, has to be added
        // to `passing`, or the check below fails for it.
        if (passing.count(scene.name)) continue;
        LoadedScene s(scene.name);
        bool out = false;
        // The name alone is not enough: a text sprite named "OK" without a button tag gives no way
        // out, while a picture named "OK" does.
        for (const ZTEngineSprite* sp = s.engine.getSpriteList().get(); sp; sp = sp->getNext().get())
            out = out || (isButton(*sp) && ways.count(sp->getName()));
        EXPECT_TRUE(out) << scene.name << " cannot be left";
    }
}

TEST(DispatchedCaptions, EachIsAButtonInSomeScene) {
    std::set<std::string> buttons;
    // Buttons from all the scenes are pooled first, so a caption passes if any one scene has it;
    // which scene that is does not matter here.
    for (const SceneNames& sc : scenesTheCodeOpens()) {
        LoadedScene s(sc.scene);
        for (const ZTEngineSprite* sp = s.engine.getSpriteList().get(); sp; sp = sp->getNext().get())
            if (isButton(*sp)) buttons.insert(sp->getName());
    }
    const std::set<std::string> renamed(renamedCaptions().begin(), renamedCaptions().end());
    // Renamed captions are skipped, as a button takes them only at run time and no stored scene
    // would show them.
    for (const std::string& caption : dispatchedCaptions())
        if (!renamed.count(caption)) { EXPECT_TRUE(buttons.count(caption)) << '"' << caption << '"'; }
}

TEST(DispatchedCaptions, NoDecorationCarriesACaption) {
    // A picture or label that is clickable must not start an action by accident.
    std::set<std::string> captions(dispatchedCaptions().begin(), dispatchedCaptions().end());
    for (const SceneNames& sc : scenesTheCodeOpens()) {
        LoadedScene s(sc.scene);
        // Only text sprites can fail, because isButton() is true for everything else. A label that
        // shares a caption must therefore carry a button or web link tag, or have another name.
        for (const ZTEngineSprite* sp = s.engine.getSpriteList().get(); sp; sp = sp->getNext().get())
            if (captions.count(sp->getName()) && sp->getSolidState() == kTextState) {
                EXPECT_TRUE(isButton(*sp)) << sc.scene << ": \"" << sp->getName() << "\" reads like a button but is not one";
            }
    }
}

// A value the code writes into a line of text (a key, a count, a time, a rank) ends its line: a
// text placed after it would sit where its placeholder ended, apart from or over the value.
TEST(ScenesTheCodeOpens, AValueFilledIntoALineEndsIt) {
    // Names of the text sprites whose content is filled in at run time. Add a new one here when
    // the code starts to write into it.
    const std::set<std::string> values = {game_scene::kMissilesMaxLabel, "MissileKey", "TypeKey", "ColorKey", "FireKey",
                                          game_scene::kStarsLabel, game_scene::kRaceTimeLabel, game_scene::kGameTimeLabel,
                                          "GameTime2", "#"};
    for (const SceneNames& sc : scenesTheCodeOpens()) {
        LoadedScene s(sc.scene);
        for (const ZTEngineSprite* v = s.engine.getSpriteList().get(); v; v = v->getNext().get()) {
            if (!values.count(v->getName()) || v->getSolidState() != kTextState) continue;
            // Text counts as following when it starts further right and less than 8 away in
            // height. For a value at x 100, y 50, text at x 140, y 55 fails, while text at y 58 is
            // taken as another line. Each such pair is reported, since ADD_FAILURE does not stop
            // the loop.
            for (const ZTEngineSprite* t = s.engine.getSpriteList().get(); t; t = t->getNext().get())
                if (t != v && t->getSolidState() == kTextState && t->getPositionX() > v->getPositionX() &&
                    std::abs(t->getPositionY() - v->getPositionY()) < 8)
                    ADD_FAILURE() << sc.scene << ": \"" << t->getName() << "\" follows \"" << v->getName() << "\"";
        }
    }
}

TEST(Sounds, EveryFileTheGameLoadsExistsAndEveryPlayedNameHasOne) {
    const auto& files = soundFiles();
    for (const std::string& f : files) {
        const std::string path = generatedRoot() + "/Sounds/" + f;
        // The order matters: file_size() throws for a missing file, so the existence check must
        // come first to give a plain failure instead. An empty file fails too.
        EXPECT_TRUE(std::filesystem::is_regular_file(path) && std::filesystem::file_size(path) > 0) << f;
    }
    // Adds the extension before searching, so "Door" is looked for as "Door.aif" in the list, not
    // on disk; the loop above covers the disk.
    for (const std::string& name : playedSounds())
        EXPECT_NE(std::find(files.begin(), files.end(), name + ".aif"), files.end()) << name;
}

}  // namespace
