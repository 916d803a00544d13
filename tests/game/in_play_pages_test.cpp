// The generated pages that play opens over the world: play switches layer 10 off, so every
// button of such a page must lie below it, where the pointer finds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "game/game_scene_catalog.h"
#include "support/engine_stand_ins.h"

namespace {

TEST(InPlayPages, EveryButtonLiesOnALayerPlayShows) {
    std::vector<std::string> pages = {"CreditsMenu", "CreditsTestersMenu"};  // the about command in play
    for (const game_scene::Scene& s : game_scene::kScenes) {
        const std::string name = s.name;
        // The full-game time pages come once play has ended, as menus with every layer shown.
        if (name != "GameTimeHighscore" && name != "GameTimeOldBetter") pages.push_back(name);
    }
    for (const game_scene::MenuSceneInPlay& s : game_scene::kMenuScenesInPlay) pages.push_back(s.name);
    const std::string data = std::string(std::getenv("ZARNOK_TEST_RESOURCES")) + "/Data/";
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        FakeClock clock;
        ZTEngine engine{clock};
        ASSERT_TRUE(engine.loadProject(data + "Project.ZTProject"));
        ASSERT_GT(engine.loadSpriteListFromFile(data + "Scenes/" + page + ".ZTScene"), 0);
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s->getExtra2() == 1 || s->getExtra2() == 999) {
                EXPECT_LT(s->getLayer(), 10) << '"' << s->getName() << "\" on layer 10";
            }
    }
}

}  // namespace
