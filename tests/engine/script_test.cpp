/*
 * Checks timed command scripts, both as files and in memory. The file tests write bytes with
 * DSStream or save a script into a temporary directory, then load it through newWithFile and query
 * the result, which pins the byte layout, the limit of a hundred commands and the outcome of
 * damaged input. The other tests build scripts with addCommand and cover lookup by time, removal
 * and display text. Numbering differs between calls: getCommandNumber and table rows count from 0,
 * removeCommandNumber and the table columns from 1.
 */
#include <gtest/gtest.h>

#include "engine/ds_stream.h"
#include "engine/zt_engine_script.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// Command codes run 0, 1, 2 in list order, and the values other than the time are zero.
ZTEngineScript scriptAt(std::initializer_list<int32_t> times) {
    ZTEngineScript s;
    int32_t code = 0;
    for (int32_t t : times) s.addCommand(code++, t, 0, 0, 0, 0, 0);
    return s;
}

TEST(ScriptFile, CommandsLieAtTheirOffsetsAndReadBack) {
    TempDir dir;
    ZTEngineScript s;
    s.addCommand(14, 0, 3, 40.5, -1, 0, 0);
    s.addCommand(21, 12, 77, 1.25, 2.5, 3.75, -4);
    s.setName("Turret");
    ASSERT_TRUE(s.saveToFile(dir.file("Script 2.ZTScript")));

    const std::string b = testing_support::readFileBytes(dir.file("Script 2.ZTScript"));
    // A 4-byte count, then 44 bytes per command (three 4-byte integers and four 8-byte doubles, 12
    // + 32), then 4 more bytes and the six letters of the name: 102 in total.
    ASSERT_EQ(b.size(), 4u + 2 * 44 + 4 + 6);
    DSStream in(b.data(), b.size());
    EXPECT_EQ(in.unpackInt(), 2);
    in.skipForward(44);  // command 0
    ASSERT_EQ(in.position(), 4 + 44);
    EXPECT_EQ(in.unpackInt(), 21);
    EXPECT_EQ(in.unpackInt(), 12);
    EXPECT_EQ(in.unpackInt(), 77);
    EXPECT_EQ(in.unpackDouble(), 1.25);
    EXPECT_EQ(in.unpackDouble(), 2.5);
    EXPECT_EQ(in.unpackDouble(), 3.75);
    EXPECT_EQ(in.unpackDouble(), -4);
    EXPECT_EQ(in.position(), 4 + 2 * 44);
    EXPECT_EQ(in.unpackNSString(), "Turret");

    auto back = ZTEngineScript::newWithFile(dir.file("Script 2.ZTScript"));
    ASSERT_EQ(back->getNumberOfCommands(), 2);
    // The length is the time of the last command, not a count.
    EXPECT_EQ(back->getScriptLength(), 12);
    EXPECT_EQ(back->getCommandNumber(0)->value1, 40.5);
    EXPECT_EQ(back->getCommandNumber(1)->intValue, 77);
    EXPECT_EQ(back->getCommandNumber(1)->value4, -4);
    EXPECT_EQ(back->getName(), "Turret");
}

TEST(ScriptFile, MoreThanAHundredCommandsKeepsTheFirstHundredAndTheName) {
    DSStream out;
    out.packInt(103);
    for (int32_t i = 0; i < 103; ++i) {
        out.packInt(2);
        out.packInt(i);
        out.packInt(i);
        for (int k = 0; k < 4; ++k) out.packDouble(0);
    }
    // The name follows record 103, so the loader has to pass over the 3 x 44 = 132 bytes it does
    // not keep, or it would take command data for the name.
    out.packNSString("Long");
    TempDir dir;
    ASSERT_TRUE(out.writeToFile(dir.file("s")));
    auto s = ZTEngineScript::newWithFile(dir.file("s"));
    EXPECT_EQ(s->getNumberOfCommands(), 100);
    EXPECT_EQ(s->getScriptLength(), 99);
    EXPECT_EQ(s->getName(), "Long");
}

TEST(ScriptFile, MissingCutOrHugeCountFilesGiveTheEmptyScript) {
    TempDir dir;
    DSStream cut;
    // Promises two commands but ends after the first integer of the first; the half-read command
    // must not appear in the result.
    cut.packInt(2);
    cut.packInt(14);
    ASSERT_TRUE(cut.writeToFile(dir.file("cut")));
    DSStream huge;
    huge.packInt(0x7FFFFFFF);
    ASSERT_TRUE(huge.writeToFile(dir.file("huge")));
    DSStream noName;
    noName.packInt(0);
    noName.packInt(0);
    ASSERT_TRUE(noName.writeToFile(dir.file("noname")));
    for (const char* name : {"missing", "cut", "huge"}) {
        auto s = ZTEngineScript::newWithFile(dir.file(name));
        EXPECT_EQ(s->getNumberOfCommands(), 0) << name;
        EXPECT_EQ(s->getScriptLength(), 0) << name;
        EXPECT_EQ(s->getName(), "") << name;
    }
    // The zero after the count stands where the name begins and yields "ERROR", which differs from
    // the empty name of a failed load and the "Untitled" of a new script.
    EXPECT_EQ(ZTEngineScript::newWithFile(dir.file("noname"))->getName(), "ERROR");
}

TEST(Script, NextCommandLookups) {
    const ZTEngineScript s = scriptAt({0, 0, 40});
    // The answer is the first command strictly later than the given time: -1 finds the first of
    // the two at 0, 0 skips both and finds the one at 40, and 40 itself finds none.
    const std::pair<int32_t, int32_t> cases[] = {{-4, 0}, {-1, 0}, {0, 2}, {39, 2}, {40, -1}, {500, -1}};
    for (auto [time, index] : cases) {
        EXPECT_EQ(s.getNextCommandNumber(time), index) << time;
        EXPECT_EQ(s.getNextCommand(time), index < 0 ? nullptr : s.getCommandNumber(index)) << time;
    }
    const ZTEngineScript empty;
    EXPECT_EQ(empty.getLastCommand(), nullptr);
    EXPECT_EQ(empty.getNextCommandNumber(-10), -1);
    EXPECT_EQ(empty.getScriptLength(), 0);
    EXPECT_EQ(empty.getName(), "Untitled");
    EXPECT_EQ(s.getCommandNumber(3), nullptr);
    EXPECT_EQ(s.getCommandNumber(-1), nullptr);
}

TEST(Script, RemovingKeepsOrderAndLengthAndRefusesOutOfRange) {
    ZTEngineScript s = scriptAt({0, 10, 20, 30});
    EXPECT_FALSE(s.removeCommandNumber(0));
    EXPECT_FALSE(s.removeCommandNumber(5));
    EXPECT_EQ(s.getNumberOfCommands(), 4);

    ASSERT_TRUE(s.removeCommandNumber(3));  // the second-to-last
    ASSERT_EQ(s.getNumberOfCommands(), 3);
    EXPECT_EQ(s.getCommandNumber(2)->time, 30);
    EXPECT_EQ(s.getScriptLength(), 30);
    ASSERT_TRUE(s.removeCommandNumber(3));
    EXPECT_EQ(s.getScriptLength(), 10);
    // Taking number 1 twice empties the script, because the second command moves down into the
    // first place.
    ASSERT_TRUE(s.removeCommandNumber(1));
    ASSERT_TRUE(s.removeCommandNumber(1));
    EXPECT_EQ(s.getScriptLength(), 0);
    EXPECT_EQ(s.getLastCommand(), nullptr);
}

TEST(Script, AddingStopsAtAHundred) {
    ZTEngineScript s;
    for (int32_t i = 0; i < 100; ++i) ASSERT_TRUE(s.addCommand(1, i, 0, 0, 0, 0, 0));
    EXPECT_FALSE(s.addCommand(1, 500, 0, 0, 0, 0, 0));
    EXPECT_EQ(s.getNumberOfCommands(), 100);
    // The refused command at 500 must leave the length alone.
    EXPECT_EQ(s.getScriptLength(), 99);
}

TEST(Script, DisplayTextsAndTableRows) {
    EXPECT_EQ(ZTEngineScript::getNameOfCommandNumber(0), "DIE");
    EXPECT_EQ(ZTEngineScript::getNameOfCommandNumber(18), "Return to previous script");
    EXPECT_EQ(ZTEngineScript::getNameOfCommandNumber(26), "TARGET closest of type:%d");
    for (int32_t code : {27, -1})
        EXPECT_EQ(ZTEngineScript::getNameOfCommandNumber(code), "???? (int: %d floats: %f, %f, %f, %f");

    ZTEngineScript s;
    s.addCommand(4, 5, 2, 1.5, -2, 0.25, 0);
    s.addCommand(24, 9, 7, 0, 0, 0, 0);
    s.addCommand(99, 9, 1, 1, 2, 3, 4);
    EXPECT_EQ(scriptTableRowCount(s), 3);
    // Arguments are column, then row: column 1 gives the time, column 2 the code with its text
    // filled in, and an unknown column gives question marks.
    EXPECT_EQ(scriptTableValue(s, 1, 0), "5");
    EXPECT_EQ(scriptTableValue(s, 2, 0),
              "4 Set POSITION (2) [1.500000, -2.000000] rand:[0.250000, 0.000000]");
    EXPECT_EQ(scriptTableValue(s, 2, 1), "24 Set EXTRA1 to:7");
    EXPECT_EQ(scriptTableValue(s, 2, 2),
              "99 ???? (int: 1 floats: 1.000000, 2.000000, 3.000000, 4.000000");
    EXPECT_EQ(scriptTableValue(s, 3, 0), "????");
}

}  // namespace
