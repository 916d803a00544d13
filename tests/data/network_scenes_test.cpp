// The network screens as generated: what the network menus fill is text and never a button,
// each set-up has one ready button, and the network pause one blocker and one button.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "generated_set.h"

namespace {

using namespace data_test;

// Text and buttons both carry this solid state; Extra2 tells them apart, with 1 on a button.
constexpr int32_t kTextState = 99;

// The clock is declared before the engine because the engine takes a reference to it while being
// built, and members are built in declaration order.
struct Scene {
    StillClock clock;
    ZTEngine engine{clock};
    explicit Scene(const std::string& name) {
        engine.loadProject(projectFile());
        engine.loadSpriteListFromFile(dataFolder() + "Scenes/" + name + ".ZTScene");
    }
    // Collects each exact match in list order, so the size shows a missing name (0) as well as a
    // duplicate (2 or more). The pointers own nothing, so use them only while this Scene lives.
    std::vector<const ZTEngineSprite*> named(const std::string& name) const {
        std::vector<const ZTEngineSprite*> out;
        for (const ZTEngineSprite* s = engine.getSpriteList().get(); s; s = s->getNext().get())
            if (s->getName() == name) out.push_back(s);
        return out;
    }
};

// A null sprite gives false before anything is read from it.
bool plainText(const ZTEngineSprite* s) { return s && s->getSolidState() == kTextState && s->getExtra2() != 1 && s->getExtra2() != 999; }

std::string numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

TEST(NetworkScenes, RowsChatLinesAndNamesAreTextThatNeverActs) {
    // Rows and chat lines count from 1; a chat line is a pair, so 10 lines stand for Name1 to
    // Name10 and Text1 to Text10.
    struct Case {
        const char* scene;
        int rows, chatLines;
        std::vector<const char*> names;
    } cases[] = {
        {"KVRNetLobby_List", 14, 2, {}},
        {"KVRNetLobby_Chat", 6, 10, {}},
        {"KVRNetSetup", 0, 4, {"P1Name", "P1Location", "P2Name", "P2Location"}},
        {"KVRPauseMenu", 0, 4, {}},
        {"KVRAftermathComp", 0, 4, {}},
        {"KVRAftermathCoop", 0, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        Scene s(c.scene);
        for (int i = 1; i <= c.rows; ++i) {
            // This must be an ASSERT: the next line takes element 0, which an empty result does
            // not have.
            ASSERT_EQ(s.named(numbered("Player", i)).size(), 1u) << i;
            EXPECT_TRUE(plainText(s.named(numbered("Player", i))[0])) << i;
        }
        // Looks one past the last row, so the count is exact: with 14 rows, Player15 must not
        // exist.
        if (c.rows > 0) { EXPECT_TRUE(s.named(numbered("Player", c.rows + 1)).empty()); }
        for (int i = 1; i <= c.chatLines; ++i)
            for (const char* prefix : {"Name", "Text"}) {
                ASSERT_EQ(s.named(numbered(prefix, i)).size(), 1u) << prefix << i;
                EXPECT_TRUE(plainText(s.named(numbered(prefix, i))[0])) << prefix << i;
            }
        for (const char* name : c.names) {
            ASSERT_EQ(s.named(name).size(), 1u) << name;
            EXPECT_TRUE(plainText(s.named(name)[0])) << name;
        }
        EXPECT_EQ(s.named("InputArea").size(), 1u);
    }
}

TEST(NetworkScenes, TaggedTextsSitOnTheirScreens) {
    struct Case {
        const char* scene;
        std::vector<int32_t> tags;
    } cases[] = {
        {"KVRInviting", {776}},  {"KVRInvited", {776}},    {"KVRRefused", {775}},
        {"KVRJoinFailed", {777}}, {"KVRDisconnect", {777}}, {"KVRNetSetup", {300, 301, 302, 774}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        Scene s(c.scene);
        for (int32_t tag : c.tags) {
            // The lookup gives one sprite, so this proves that the tag is present, not that it is
            // unique.
            const ZTEngineSprite* t = s.engine.getSpriteWithExtra2(tag);
            ASSERT_NE(t, nullptr) << tag;
            EXPECT_EQ(t->getSolidState(), kTextState) << tag;
        }
    }
}

TEST(NetworkScenes, OneReadyButtonOnTheSetUpAndOneBlockerAndButtonInThePause) {
    Scene setup("KVRNetSetup");
    // The trailing space belongs to the name, since names are compared exactly. Without it in the
    // two checks below, they would pass even with those buttons on the screen.
    EXPECT_EQ(setup.named("Ready! ").size(), 1u);
    EXPECT_TRUE(setup.named("Cancel! ").empty());
    EXPECT_TRUE(setup.named("Play! ").empty());

    // The first "Resume" the lookup finds becomes the blocker; the next one is the button.
    Scene pause("KVRPauseMenu");
    ASSERT_EQ(pause.named("Resume").size(), 2u);
    ZTEngineSprite* blocker = pause.engine.getSpriteWithName("Resume");
    ASSERT_NE(blocker, nullptr);
    EXPECT_NE(blocker->getSolidState(), kTextState);
    // Renaming takes the blocker out of the name lookup. Otherwise the same call below would
    // return it again and the button would never be reached.
    blocker->setName("ModalBlock");
    const ZTEngineSprite* button = pause.engine.getSpriteWithName("Resume");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getSolidState(), kTextState);
    EXPECT_EQ(button->getExtra2(), 1);
    // The comparison is strict: blocker and button on the same layer fail.
    EXPECT_LT(blocker->getLayer(), button->getLayer());
}

// The pages shown over play keep the heads-up cards on the screen: each page, its title, texts
// and buttons start below the lowest card of every play they are shown over.
TEST(NetworkScenes, PagesOverPlayLieBelowTheHeadsUpCards) {
    const struct {
        const char* page;
        std::vector<const char*> overlays;
    } cases[] = {
        {"KVRPauseMenu", {"Overlay2PCoopNet", "Overlay2PCompNet"}},
        {"KVRDisconnect", {"Overlay2PCoopNet", "Overlay2PCompNet"}},
        {"InGameOptionsMenu", {"Overlay", "OverlayCustom", "Overlay2PCoop", "Overlay2PComp", "Overlay2PCoopNet",
                               "Overlay2PCompNet"}},
    };
    for (const auto& c : cases)
        for (const char* overlay : c.overlays) {
            SCOPED_TRACE(std::string(c.page) + " over " + overlay);
            const Scene hud(overlay);
            // Becomes the lowest bottom edge of the overlay, as y grows downwards. A card at y 5
            // with height 40 gives 45, so a page text at 45 passes and one at 44 fails.
            double band = 0;
            for (const ZTEngineSprite* s = hud.engine.getSpriteList().get(); s; s = s->getNext().get())
                band = std::max(band, s->getPositionY() + s->getSizeY());
            // An overlay without sprites leaves the band at 0 and stops here, before the page
            // checks could pass for nothing.
            ASSERT_GT(band, 20);
            ASSERT_LT(band, 100);
            const Scene page(c.page);
            for (const ZTEngineSprite* s = page.engine.getSpriteList().get(); s; s = s->getNext().get())
                if (s->getSolidState() == kTextState || s->getName() == "Paper")
                    EXPECT_GE(s->getPositionY(), band) << s->getName();
        }
}

// The set-up screen switches layer 10 off when it opens, and play does for its level: nothing a
// player reads or clicks on these screens lies there.
TEST(NetworkScenes, NothingOfTheScreensOverPlayOrTheSetUpLiesOnLayer10) {
    // The number is the fewest buttons the screen may have, not the exact count.
    const std::pair<const char*, int> screens[] = {{"KVRNetSetup", 8},      {"KVRPauseMenu", 2},
                                                   {"KVRAftermathComp", 2}, {"KVRAftermathCoop", 2},
                                                   {"KVRDisconnect", 1}};
    for (const auto& [name, leastButtons] : screens) {
        Scene scene(name);
        int buttons = 0;
        for (const ZTEngineSprite* s = scene.engine.getSpriteList().get(); s; s = s->getNext().get()) {
            EXPECT_NE(s->getLayer(), 10) << name << ": " << s->getName();
            // The comparison adds 1 for a button and 0 for any other sprite.
            buttons += s->getExtra2() == 1;
        }
        // Also catches a scene that loaded empty, where the layer check above would never run.
        EXPECT_GE(buttons, leastButtons) << name;
    }
}

}  // namespace
