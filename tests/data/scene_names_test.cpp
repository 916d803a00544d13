// The names the program looks for, found in the generated scenes and sound files as the engine
// reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "generated_set.h"
#include "referenced_names.h"

namespace {

using namespace data_test;

constexpr int32_t kTextState = 99;

// A headless engine with the generated project and one scene loaded.
struct LoadedScene {
    StillClock clock;
    ZTEngine engine{clock};
    int32_t records = 0;

    explicit LoadedScene(const std::string& scene) {
        engine.loadProject(projectFile());
        records = engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + scene + ".ZTScene");
    }
    int32_t sprites() const {
        int32_t n = 0;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get()) ++n;
        return n;
    }
};

// What the click dispatch takes for a button: a text sprite tagged as a button or web link, or
// any sprite that is not text.
bool isButton(const ZTEngineSprite& s) {
    return s.getSolidState() != kTextState || s.getExtra2() == 1 || s.getExtra2() == 999;
}

TEST(ScenesTheCodeOpens, EachLoadsWholeWithEverySpriteTheCodeLooksUp) {
    for (const SceneNames& want : scenesTheCodeOpens()) {
        SCOPED_TRACE(want.scene);
        ASSERT_TRUE(std::filesystem::is_regular_file(dataFolder() + "Scenes/" + want.scene + ".ZTScene"));
        LoadedScene s(want.scene);
        EXPECT_GT(s.records, 0);
        EXPECT_EQ(s.sprites(), s.records) << "a record names a sprite type the project lacks";
        for (const std::string& name : want.sprites) EXPECT_NE(s.engine.getSpriteWithName(name), nullptr) << '"' << name << '"';
        for (int32_t tag : want.tags) EXPECT_NE(s.engine.getSpriteWithExtra2(tag), nullptr) << "tag " << tag;
    }
}

TEST(DispatchedCaptions, EachIsAButtonInSomeScene) {
    std::set<std::string> buttons;
    for (const SceneNames& sc : scenesTheCodeOpens()) {
        LoadedScene s(sc.scene);
        for (const ZTEngineSprite* sp = s.engine.getSpriteList().get(); sp; sp = sp->getNext().get())
            if (isButton(*sp)) buttons.insert(sp->getName());
    }
    for (const std::string& caption : dispatchedCaptions()) EXPECT_TRUE(buttons.count(caption)) << '"' << caption << '"';
}

TEST(DispatchedCaptions, NoDecorationCarriesACaption) {
    // A picture or label that is clickable must not start an action by accident.
    std::set<std::string> captions(dispatchedCaptions().begin(), dispatchedCaptions().end());
    for (const SceneNames& sc : scenesTheCodeOpens()) {
        LoadedScene s(sc.scene);
        for (const ZTEngineSprite* sp = s.engine.getSpriteList().get(); sp; sp = sp->getNext().get())
            if (captions.count(sp->getName()) && sp->getSolidState() == kTextState) {
                EXPECT_TRUE(isButton(*sp)) << sc.scene << ": \"" << sp->getName() << "\" reads like a button but is not one";
            }
    }
}

TEST(Sounds, EveryFileTheGameLoadsExistsAndEveryPlayedNameHasOne) {
    const auto& files = soundFiles();
    for (const std::string& f : files) {
        const std::string path = generatedRoot() + "/Sounds/" + f;
        EXPECT_TRUE(std::filesystem::is_regular_file(path) && std::filesystem::file_size(path) > 0) << f;
    }
    for (const std::string& name : playedSounds())
        EXPECT_NE(std::find(files.begin(), files.end(), name + ".aif"), files.end()) << name;
}

}  // namespace
