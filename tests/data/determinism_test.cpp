#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "data/generator.h"
#include "data/music.h"
#include "support/temp_dir.h"

namespace {

using namespace resgen;

TEST(Generator, TwoRunsWriteTheSameBytes) {
    testing_support::TempDir a, b;
    const auto first = generate(a.path().string(), {Part::Fonts, Part::Sounds, Part::Textures});
    const auto second = generate(b.path().string(), {Part::Fonts, Part::Sounds, Part::Textures});
    ASSERT_EQ(first.written, second.written);
    ASSERT_FALSE(first.written.empty());
    for (const std::string& f : first.written) {
        const std::string x = testing_support::readFileBytes(a.file(f));
        EXPECT_FALSE(x.empty()) << f;
        EXPECT_TRUE(x == testing_support::readFileBytes(b.file(f))) << f << " differs";
    }
}

TEST(Generator, MakesTheFoldersTheGameLooksIn) {
    testing_support::TempDir dir;
    makeFolders(dir.path().string());
    for (const char* sub : {"Data/Textures", "Data/Fonts", "Sounds", "Music"})
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() / sub)) << sub;
}

TEST(Music, EveryTuneIsALoopOfWholeBarsBetween20And40Seconds) {
    std::set<std::string> files;
    for (const Tune& t : tunes()) {
        SCOPED_TRACE(t.file);
        files.insert(t.file);
        const double seconds = t.bars * t.beatsPerBar * 60.0 / t.bpm;
        EXPECT_GE(seconds, 20.0);
        EXPECT_LE(seconds, 40.0);
        EXPECT_EQ(t.mode.size(), 7u);
    }
    const std::set<std::string> expected = {"Menu.mp3", "Boss.mp3", "Factory.mp3", "Forest.mp3",
                                            "Ice Caves.mp3", "Volcano.mp3", "Wasteland.mp3"};
    EXPECT_EQ(files, expected);
}

TEST(Music, RenderingIsRepeatableAndFillsTheLoop) {
    const Tune& t = tunes().front();
    const PcmSound one = renderTune(t), two = renderTune(t);
    EXPECT_TRUE(one.samples == two.samples);
    EXPECT_EQ(one.sampleRate, 44100u);
    const double seconds = t.bars * t.beatsPerBar * 60.0 / t.bpm;
    EXPECT_NEAR(static_cast<double>(one.samples.size()), seconds * 44100, 1.0);
    int peak = 0;
    for (int16_t v : one.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 20000);
}

TEST(Music, ProgramsAreFoundOnPathOnly) {
    EXPECT_TRUE(findProgram("sh").has_value());
    EXPECT_FALSE(findProgram("no-such-program-zarnok").has_value());
}

}  // namespace
