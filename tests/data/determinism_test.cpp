/*
 * Checks that generation is repeatable, in whole runs compared file by file and in single
 * pictures, fonts and tunes made twice in one process. It also checks the folder layout, the
 * length of the tunes and the search for programs. Tests that write files do so in temporary
 * folders of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "data/atlases.h"
#include "data/bitmap_font.h"
#include "data/generator.h"
#include "data/music.h"
#include "support/temp_dir.h"

namespace {

using namespace resgen;

TEST(Generator, TwoRunsWriteTheSameBytes) {
    testing_support::TempDir a, b;
    const auto first = generate(a.path().string(), {Part::Fonts, Part::Sounds, Part::Textures, Part::Project, Part::Scenes});
    const auto second = generate(b.path().string(), {Part::Fonts, Part::Sounds, Part::Textures, Part::Project, Part::Scenes});
    // Equal lists come first, so that walking the first run's names also covers the second's.
    ASSERT_EQ(first.written, second.written);
    // With nothing written the loop below would pass without comparing a byte.
    ASSERT_FALSE(first.written.empty());
    for (const std::string& f : first.written) {
        const std::string x = testing_support::readFileBytes(a.file(f));
        EXPECT_FALSE(x.empty()) << f;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files.
        EXPECT_TRUE(x == testing_support::readFileBytes(b.file(f))) << f << " differs";
    }
}

TEST(Generator, PicturesAndFontsDrawnAgainComeOutTheSame) {
    // One run draws each atlas and font once and writes it everywhere; a second drawing in
    // the same process must not differ from the first.
    const AtlasSet again = buildAtlases();
    // The sizes must agree before one index is used on both sets.
    ASSERT_EQ(again.images.size(), atlasSet().images.size());
    for (size_t i = 0; i < again.images.size(); ++i) EXPECT_TRUE(again.images[i].rgba8() == atlasSet().images[i].rgba8()) << i;
    for (size_t i = 0; i < gameFonts().size(); ++i) {
        const auto font = rasteriseFont(gameFonts()[i], gameFonts()[i].number);
        ASSERT_TRUE(font);
        EXPECT_TRUE(font->atlas.rgba8() == gameFontSet().fonts[i].atlas.rgba8()) << "font " << i;
    }
}

TEST(Generator, MakesTheFoldersTheGameLooksIn) {
    testing_support::TempDir dir;
    makeFolders(dir.path().string());
    for (const char* sub : {"Data/Textures", "Data/Fonts", "Data/Sprites", "Data/Scripts", "Data/Scenes", "Sounds", "Music"})
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() / sub)) << sub;
}

TEST(Music, EveryTuneIsALoopOfWholeBarsBetween20And40Seconds) {
    std::set<std::string> files;
    for (const Tune& t : tunes()) {
        SCOPED_TRACE(t.file);
        files.insert(t.file);
        // Beats times seconds per beat: 16 bars of 4 beats at 120 bpm are 64 * 60 / 120 = 32
        // seconds.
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
    // A loop of 32 seconds needs 1,411,200 samples; the tolerance of one allows for rounding when
    // the length is no whole number of samples.
    EXPECT_NEAR(static_cast<double>(one.samples.size()), seconds * 44100, 1.0);
    int peak = 0;
    for (int16_t v : one.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    // Full scale for 16-bit samples is 32767, so a silent or very faint rendering fails.
    EXPECT_GT(peak, 20000);
}

TEST(Music, ProgramsAreFoundOnPathOnly) {
    // Needs a system with sh on its PATH.
    EXPECT_TRUE(findProgram("sh").has_value());
    EXPECT_FALSE(findProgram("no-such-program-zarnok").has_value());
}

}  // namespace
