/*
 * Saves sprite lists to bytes, loads them into a second engine and checks what survives: fields,
 * list order, parent links, identities and error texts. A scene is a run of records closed by an
 * "[End of File]" string. The hidden list is written first from head to tail, then the visible
 * list from tail to head, and loading puts each record in front of the ones before it, which
 * restores the visible order and leaves the formerly hidden sprites behind it. Both engines need
 * the same sprite types and scripts, because records refer to them by number; SceneEngine sets
 * these up.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/ds_stream.h"
#include "engine/zt_engine_files.h"
#include "engine_fakes.h"
#include "support/temp_dir.h"

namespace {

using namespace engine_test;
using Strings = std::vector<std::string>;
using testing_support::TempDir;

// Hex digits; "--" starts a comment that runs to the end of its line.
std::string fromHex(const std::string& hex) {
    std::string out;
    std::string digits;
    bool comment = false;
    // Spaces and other characters that are not hex digits are dropped. The comments have to be
    // skipped explicitly, since words such as "name" contain the digits a and e.
    for (size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        if (c == '\n') comment = false;
        else if (c == '-' && i + 1 < hex.size() && hex[i + 1] == '-') comment = true;
        else if (!comment && std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    // Two digits make one byte, so "00000001 42" gives the five bytes 00 00 00 01 42. An odd digit
    // at the end is ignored.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string bytesOf(const DSStream& s) { return std::string(s.data().begin(), s.data().end()); }

DSStream streamOf(const std::string& bytes) { return DSStream(bytes.data(), bytes.size()); }

// An engine with the sprite types and scripts every scene here uses, and fonts of fixed width.
struct SceneEngine : EngineFixture {
    std::shared_ptr<FixedFonts> fonts = std::make_shared<FixedFonts>();
    // The order of these two lines fixes the type numbers: big becomes 1 and small becomes 2, the
    // numbers that stand in the golden bytes below.
    int32_t big = addType(20, 20, 10, 10);
    int32_t small = addType(10, 10, 5, 5);
    SceneEngine() {
        engine.setFonts(fonts);
        // Scripts up to number 5 must exist, as the records below refer to 3, 4 and 5.
        padScriptsTo(5);
    }
    std::string save() const {
        DSStream s;
        engine.saveSpriteListToStream(s);
        return bytesOf(s);
    }
    int32_t load(const std::string& bytes, std::string* error = nullptr) {
        DSStream s = streamOf(bytes);
        return engine.loadSpriteListFromStream(s, error);
    }
    // The words are passed as the sprite's name, so the text travels through a scene in the name
    // field. Extra1 carries the font number and the height of 24 sets the size of the letters.
    ZTEngineSprite* text(const std::string& words, double x, double y, int32_t font) {
        ZTEngineSprite* s = spawn(big, x, y, words);
        s->setSizeX(1, 24);
        s->setSolidState(kSolidText);
        s->setExtra1(font);
        s->setLayer(10);
        return s;
    }
};

// SceneEngine is not itself a test, so a test body can create more of them as local objects to
// load into.
struct Scenes : SceneEngine, testing::Test {};

// The scene of one visible sprite "A" and one hidden sprite "B".
const std::string kTwoRecordScene = fromHex(R"(
    00000001 42  -- name "B" (the hidden list comes first)
    00000002 00000003  -- type 2, script 3
    3FE0000000000000 BFF0000000000000  -- x 0.5, y -1
    4024000000000000 4024000000000000  -- width 10, height 10
    3FE0000000000000 3FD0000000000000 0000000000000000 3FF0000000000000  -- colour .5 .25 0 1
    0000000000000000  -- rotation 0
    00000001 00000005 00000001 FFFFFFFF 00000000  -- solid 1, layer 5, tiled, extra1 -1, extra2 0
    00000001 41  -- name "A"
    00000001 00000000  -- type 1, no script
    4024000000000000 4034000000000000  -- x 10, y 20
    4034000000000000 4034000000000000  -- width 20, height 20
    3FF0000000000000 3FF0000000000000 3FF0000000000000 3FF0000000000000  -- colour 1 1 1 1
    4056800000000000  -- rotation 90
    00000000 00000001 00000000 00000000 00000007  -- solid 0, layer 1, not tiled, extra1 0, extra2 7
    0000000D 5B456E64206F662046696C655D  -- "[End of File]"
)");

TEST_F(Scenes, EmptySceneIsOnlyTheEndMarker) {
    EXPECT_EQ(save(), fromHex("0000000D 5B456E64206F662046696C655D"));
    // A load that succeeds must clear whatever the caller's string held before.
    std::string error = "stale";
    EXPECT_EQ(load(save(), &error), 0);
    EXPECT_EQ(engine.getSpriteList(), nullptr);
    EXPECT_EQ(error, "");
}

TEST_F(Scenes, TwoRecordsGoldenBytesAndReadBack) {
    ZTEngineSprite* a = spawn(big, 10, 20, "A");
    a->setRotation(90);
    a->setExtra2(7);
    ZTEngineSprite* b = spawn(small, 0.5, -1, "B");
    b->setColorR(0.5, 0.25, 0, 1);
    b->setSolidState(1);
    b->setLayer(5);
    b->setTiledFlag(true);
    b->setExtra1(-1);
    b->setScript(engine.getScriptNumber(3), 0);
    // Being hidden puts B into the hidden list and so at the front of the bytes, although A was
    // spawned first.
    engine.hideSprite(b);
    ASSERT_EQ(save(), kTwoRecordScene);

    SceneEngine other;
    EXPECT_EQ(other.load(kTwoRecordScene), 2);
    EXPECT_EQ(names(other.engine.getSpriteList()), (Strings{"A", "B"}));
    const ZTEngineSprite* readB = other.engine.getLastSprite();
    EXPECT_EQ(readB->getMasterSprite()->getNumber(), 2);
    EXPECT_EQ(readB->getScript()->getNumber(), 3);
    EXPECT_EQ(readB->getPositionX(), 0.5);
    EXPECT_EQ(readB->getPositionY(), -1);
    EXPECT_EQ(readB->getColorGreen(), 0.25);
    EXPECT_EQ(readB->getSolidState(), 1);
    EXPECT_EQ(readB->getLayer(), 5);
    EXPECT_TRUE(readB->getTiledFlag());
    EXPECT_EQ(readB->getExtra1(), -1);
    // A record has no field for being hidden, so B comes back visible.
    EXPECT_FALSE(readB->getHiddenFlag());
    EXPECT_EQ(other.engine.getSpriteList()->getRotation(), 90);
    EXPECT_EQ(other.engine.getSpriteList()->getExtra2(), 7);
    // Both are visible now, B at the tail: written back as the same bytes.
    EXPECT_EQ(other.save(), kTwoRecordScene);
}

TEST_F(Scenes, RoundTripOfTextSpritesAndDottedChildren) {
    ZTEngineSprite* turret = spawn(big, 100, 100, "Turret");
    ZTEngineSprite* barrel = spawn(small, 105, 90, "Turret.Barrel");
    barrel->setRotation(30);
    spawn(small, 0, 0, "1");
    // With a sprite named "1" in the scene, the name "1.5" looks like a child of it. Only its
    // being text keeps the two from being linked.
    text("1.5", 50, 60, 2);
    text("Score: 10", 10, 10, 3);
    spawn(small, 0, 0, "Ghost.Arm");
    ASSERT_EQ(turret->getParent(), nullptr);
    const std::string bytes = save();

    SceneEngine other;
    std::string error = "stale";
    EXPECT_EQ(other.load(bytes, &error), 6);
    EXPECT_EQ(error, "");
    // The same order as in the first engine, where each new sprite went to the head: Turret was
    // spawned first and stands last.
    EXPECT_EQ(names(other.engine.getSpriteList()),
              (Strings{"Ghost.Arm", "Score: 10", "1.5", "1", "Turret.Barrel", "Turret"}));
    ZTEngine& e = other.engine;
    EXPECT_EQ(e.getSpriteWithName("Turret.Barrel")->getParent().get(), e.getSpriteWithName("Turret"));
    EXPECT_TRUE(e.getSpriteWithName("Turret")->getHasChildrenFlag());
    EXPECT_EQ(e.getSpriteWithName("1.5")->getParent(), nullptr);  // text: "1" is no parent
    EXPECT_EQ(e.getSpriteWithName("Ghost.Arm")->getParent(), nullptr);

    const ZTEngineSprite* score = e.getSpriteWithName("Score: 10");
    // text() spawned it from the type big, but after loading it belongs to the engine's own text
    // type.
    EXPECT_EQ(score->getMasterSprite(), e.getTextMasterSprite().get());
    EXPECT_EQ(score->getExtra1(), 3);
    // Nine characters at half of 24 each make 108, not the 1 that text() passed as the width.
    EXPECT_EQ(score->getSizeX(), 9 * 0.5 * 24);  // measured in its own font
    EXPECT_EQ(score->getLayer(), 10);
    EXPECT_EQ(other.save(), bytes);
}

TEST_F(Scenes, ReloadKeepsVisibleOrderWithHiddenSpritesBehindReversed) {
    // Each spawn goes to the head, so the names are given in reverse. Hiding also adds at the
    // head: h2 first and then h1 gives h1, h2.
    for (const char* name : {"v3", "v2", "v1", "h2", "h1"}) spawn(big, 0, 0, name);
    engine.hideSprite(engine.getSpriteWithName("h2"));
    engine.hideSprite(engine.getSpriteWithName("h1"));
    ASSERT_EQ(names(engine.getSpriteList()), (Strings{"v1", "v2", "v3"}));
    ASSERT_EQ(names(engine.getHiddenSpriteList()), (Strings{"h1", "h2"}));

    SceneEngine other;
    other.load(save());
    // The records lie in the file as h1, h2, v3, v2, v1. Putting each in front of the last turns
    // that round, so the hidden pair ends up behind and reversed.
    EXPECT_EQ(names(other.engine.getSpriteList()), (Strings{"v1", "v2", "v3", "h2", "h1"}));

    // One visible "Ship" and one hidden "Gun": the first record read (Gun) ends at the tail.
    SceneEngine ship;
    ship.spawn(big, 0, 0, "Gun");
    ship.spawn(big, 0, 0, "Ship");
    ship.engine.hideSprite(ship.engine.getSpriteWithName("Gun"));
    SceneEngine reloaded;
    reloaded.load(ship.save());
    EXPECT_EQ(reloaded.engine.getSpriteList()->getName(), "Ship");
    EXPECT_EQ(reloaded.engine.getLastSprite()->getName(), "Gun");
}

TEST_F(Scenes, DyingSpritesAreNotWritten) {
    spawn(big, 0, 0, "a");
    ZTEngineSprite* b = spawn(big, 0, 0, "b");
    spawn(big, 0, 0, "c");
    engine.killSprite(b);
    SceneEngine other;
    EXPECT_EQ(other.load(save()), 2);
    EXPECT_EQ(names(other.engine.getSpriteList()), (Strings{"c", "a"}));
}

TEST_F(Scenes, RecordFieldsAsRead) {
    struct Case { const char* name; int32_t type; int32_t tiled; int32_t wantType; bool wantTiled; };
    // Records are written directly here, because these are values to be read whatever wrote them.
    // Only the low byte of the tiled number counts: 256 is 0x100 with low byte 0, 257 is 0x101
    // with low byte 1.
    const Case cases[] = {
        {"type 0 reads as 1", 0, 0, 1, false},
        {"tiled 1", 2, 1, 2, true},
        {"tiled 256 is off", 2, 256, 2, false},
        {"tiled 257 is on", 2, 257, 2, true},
    };
    for (const Case& c : cases) {
        SceneEngine e;
        DSStream s;
        SpriteListRecord r;
        r.name = c.name;
        r.spriteType = c.type;
        r.tiled = c.tiled;
        r.writeTo(s);
        s.packNSString("[End of File]");
        EXPECT_EQ(e.load(bytesOf(s)), 1) << c.name;
        ZTEngineSprite* read = e.engine.getSpriteList().get();
        ASSERT_NE(read, nullptr) << c.name;
        EXPECT_EQ(read->getMasterSprite()->getNumber(), c.wantType) << c.name;
        EXPECT_EQ(read->getTiledFlag(), c.wantTiled) << c.name;
    }
}

#ifndef ZARNOK_ENGINE_EDITOR  // network play: the game's build only
TEST_F(Scenes, ScriptedRecordsTakeSynchronisedIdentitiesUnknownTypesAreSkippedButCounted) {
    engine.resetSynchronizedCounter(true, 1000);
    DSStream s;
    for (const auto& [name, type, script] : std::initializer_list<std::tuple<const char*, int32_t, int32_t>>{
             {"plain", big, 0}, {"scripted", big, 5}, {"unknown", 77, 5}, {"after", small, 4}}) {
        SpriteListRecord r;
        r.name = name;
        r.spriteType = type;
        r.script = script;
        r.writeTo(s);
    }
    s.packNSString("[End of File]");
    // The result counts records read, not sprites made: type 77 does not exist, so four records
    // give three sprites.
    EXPECT_EQ(load(bytesOf(s)), 4);
    EXPECT_EQ(names(engine.getSpriteList()), (Strings{"after", "scripted", "plain"}));
    // No script, so no identity is taken from the counter: it stays 0 and the next record gets 1.
    EXPECT_EQ(engine.getSpriteWithName("plain")->getUniqueID(), 0u);
    EXPECT_EQ(engine.getSpriteWithName("scripted")->getUniqueID(), 1u);
    // The unknown type still stepped the counter, as it does on the other peer.
    EXPECT_EQ(engine.getSpriteWithName("after")->getUniqueID(), 3u);
    EXPECT_EQ(engine.getSpriteWithName("after")->getPlayerNumber(), 0);
    EXPECT_EQ(engine.getSpriteWithName("after")->getScript()->getNumber(), 4);
}
#endif

TEST_F(Scenes, CutOffSceneKeepsWholeRecordsAndSaysWhere) {
    struct Case { size_t length; int32_t records; Strings names; const char* where; };
    // Each record here is 105 bytes long, so 150 bytes hold one whole record and the second starts
    // at byte 105. Lengths 105 and 210 end exactly between records and still count as cut off,
    // since the end marker is absent; 220 stops inside the marker.
    const Case cases[] = {
        {0, 0, {}, "record 1 (at byte 0)"},
        {50, 0, {}, "record 1 (at byte 0)"},
        {105, 1, {"B"}, "record 2 (at byte 105)"},
        {150, 1, {"B"}, "record 2 (at byte 105)"},
        {210, 2, {"A", "B"}, "record 3 (at byte 210)"},
        {220, 2, {"A", "B"}, "record 3 (at byte 210)"},
    };
    for (const Case& c : cases) {
        SceneEngine e;
        std::string error;
        EXPECT_EQ(e.load(kTwoRecordScene.substr(0, c.length), &error), c.records) << c.length;
        EXPECT_EQ(names(e.engine.getSpriteList()), c.names) << c.length;
        EXPECT_NE(error.find(c.where), std::string::npos) << c.length << ": " << error;

        // The check that makes no sprites must agree: it returns no count for a cut-off scene,
        // even where the load kept some records.
        DSStream check = streamOf(kTwoRecordScene.substr(0, c.length));
        EXPECT_FALSE(checkSceneStream(check)) << c.length;
    }
    DSStream whole = streamOf(kTwoRecordScene);
    EXPECT_EQ(checkSceneStream(whole), 2);
}

// The engine's lists are walked whole many times a frame: a scene of more sprites than a scene
// may hold is refused before any sprite is made (the walk stops at the limit), whole or cut.
TEST_F(Scenes, AScenePastTheSpriteLimitIsRefusedWhole) {
    // The first 105 bytes are the record of B; from byte 210 on there is only the end marker.
    const std::string record = kTwoRecordScene.substr(0, 105);
    const std::string end = kTwoRecordScene.substr(210);
    auto sceneOf = [&](int32_t records, bool cut) {
        std::string bytes;
        bytes.reserve(size_t(records) * record.size() + end.size());
        for (int32_t i = 0; i < records; ++i) bytes += record;
        // The cut form ends in 40 bytes of one more record and has no end marker.
        return cut ? bytes + record.substr(0, 40) : bytes + end;
    };
    struct Case { int32_t records; bool cut; bool refused; };
    // Exactly the limit still loads and one more does not. In the last case the scene is both too
    // long and cut off, and the limit decides: the error names it, and no whole records are kept
    // as they would be for a shorter cut scene.
    const Case cases[] = {{kSceneSpriteLimit, false, false}, {kSceneSpriteLimit + 1, false, true},
                          {100'000, false, true}, {kSceneSpriteLimit + 1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + (c.cut ? ", cut" : ""));
        const std::string bytes = sceneOf(c.records, c.cut);
        SceneEngine e;
        std::string error;
        const int32_t read = e.load(bytes, &error);
        DSStream check = streamOf(bytes);
        std::string why;
        const auto checked = checkSceneStream(check, &why);
        if (c.refused) {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(e.engine.getSpriteList(), nullptr);
            EXPECT_EQ(e.engine.getHiddenSpriteList(), nullptr);
            EXPECT_EQ(error, "the scene holds more than 10000 sprites, the most a scene may hold");
            EXPECT_FALSE(checked);
            EXPECT_EQ(why, error);
        } else {
            EXPECT_EQ(read, c.records);
            EXPECT_EQ(error, "");
            // checked is an optional, so this fails for an empty result as well as for a wrong
            // count.
            EXPECT_EQ(checked, c.records);
        }
    }
}

TEST_F(Scenes, CutOffSceneLinksNoParents) {
    spawn(big, 0, 0, "Base");
    spawn(small, 0, 0, "Base.Child");
    const std::string bytes = save();
    SceneEngine cut;
    std::string error;
    // Three bytes less damage only the end marker: both records are whole and load, but parents
    // are linked only once the marker has been read.
    EXPECT_EQ(cut.load(bytes.substr(0, bytes.size() - 3), &error), 2);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(cut.engine.getSpriteWithName("Base.Child")->getParent(), nullptr);
}

TEST_F(Scenes, ParentNamesOfDottedNames) {
    struct Case { const char* name; std::optional<std::string> parent; };
    // The name splits at its last dot, which must come after the last slash and have text on both
    // sides. So "a.b.c" gives "a.b", while "a.b/c" has its dot in the folder part and "dir/.x" has
    // nothing between slash and dot.
    const Case cases[] = {
        {"Turret.Barrel", "Turret"}, {"a.b.c", "a.b"}, {"a/b.c", "a/b"},
        {"Turret", std::nullopt}, {"Turret.", std::nullopt}, {".hidden", std::nullopt},
        {"a.b/c", std::nullopt}, {"dir/.x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parentNameOf(c.name), c.parent) << c.name;
}

TEST_F(Scenes, FilesAreReadOnlyWithTheSceneExtensions) {
    TempDir dir;
    spawn(big, 0, 0, "only");
    ASSERT_TRUE(engine.saveSpriteListToFile(dir.file("menu.ZTScene")));
    const std::string bytes = testing_support::readFileBytes(dir.file("menu.ZTScene"));
    EXPECT_EQ(bytes, save());
    testing_support::writeFileBytes(dir.file("menu.txt"), bytes);
    // All three files hold the same bytes, so a different result can come only from the extension.
    testing_support::writeFileBytes(dir.file("menu.ZarnokMap"), bytes);

    struct Case { const char* file; int32_t records; };
    // The last two names were never written; like the wrong extension, a file that is not there
    // gives 0 records and an empty list.
    for (const Case& c : {Case{"menu.ZTScene", 1}, Case{"menu.ZarnokMap", 1}, Case{"menu.txt", 0},
                          Case{"missing.ZTScene", 0}, Case{"ZTScene", 0}}) {
        SceneEngine e;
        EXPECT_EQ(e.engine.loadSpriteListFromFile(dir.file(c.file)), c.records) << c.file;
        EXPECT_EQ(e.engine.getSpriteList() != nullptr, c.records > 0) << c.file;
    }
}

}  // namespace
