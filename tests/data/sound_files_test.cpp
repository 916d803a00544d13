/*
 * Checks the bytes of the sound writers and the set of generated effects. The AIFF tests write a
 * sound, read it back with the small parser here and compare fields and samples, so writer and
 * reader do not share a mistake. The WAVE test looks at fixed header positions instead. The
 * effects are rendered and sent through the same AIFF round trip to check their names, length,
 * loudness and ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "data/pcm.h"
#include "data/sound_effects.h"

namespace {

using resgen::PcmSound;

// The checked access throws on a file cut short, which fails the test instead of reading past the
// end.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}
uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1)); }
std::string tag(const std::vector<uint8_t>& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b.at(at)), 4); }

// Decodes an 80-bit extended real the way AIFF readers do, independently of the writer.
double extended(const uint8_t* e) {
    // The exponent is biased by 16383, and the mantissa keeps its leading 1 as bit 63, hence the
    // further 63. For 22050 the stored exponent is 16397, as the rate lies between 2 to the 14th
    // and 2 to the 15th.
    const int exponent = ((e[0] & 0x7F) << 8) | e[1];
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | e[2 + i];
    const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (e[0] & 0x80) ? -v : v;
}

// Fields stay zero and samples empty when their chunk is absent, so the comparisons in the tests
// then fail.
struct Aiff {
    uint16_t channels = 0, bits = 0;
    uint32_t frames = 0;
    double rate = 0;
    std::vector<int16_t> samples;
};

// Walks the chunks as a loader must: FORM size, COMM, SSND with its offset.
Aiff parse(const std::vector<uint8_t>& b) {
    // The checks are EXPECT because the ASSERT forms cannot be used in a function that returns a
    // value; parsing goes on after a mismatch.
    Aiff a;
    EXPECT_EQ(tag(b, 0), "FORM");
    EXPECT_EQ(be32(b, 4), b.size() - 8);
    EXPECT_EQ(tag(b, 8), "AIFF");
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = tag(b, at);
        const uint32_t size = be32(b, at + 4);
        EXPECT_LE(at + 8 + size, b.size()) << id;
        if (id == "COMM") {
            EXPECT_EQ(size, 18u);
            a.channels = be16(b, at + 8);
            a.frames = be32(b, at + 10);
            a.bits = be16(b, at + 14);
            a.rate = extended(&b.at(at + 16));
        } else if (id == "SSND") {
            // The samples follow the 8-byte chunk header and two 4-byte fields, offset and block
            // size. The chunk's size counts those fields: six samples with offset 0 give 20, and
            // (20 - 8) / 2 is 6 again.
            const uint32_t offset = be32(b, at + 8);
            const size_t start = at + 16 + offset, count = (size - 8 - offset) / 2;
            for (size_t i = 0; i < count; ++i) a.samples.push_back(static_cast<int16_t>(be16(b, start + 2 * i)));
        }
        // Chunks start on even positions, so an odd size is followed by a pad byte that the size
        // does not count.
        at += 8 + size + (size & 1);
    }
    return a;
}

TEST(AiffWriter, WritesHeaderFieldsAndBigEndianSamples) {
    // Both ends of the 16-bit range test the sign, and 0x1234 would come back as 0x3412 if the
    // bytes were swapped.
    const PcmSound s{22050, {0, 1, -1, 32767, -32768, 0x1234}};
    const Aiff a = parse(resgen::aiffBytes(s));
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.bits, 16);
    EXPECT_EQ(a.frames, 6u);
    EXPECT_EQ(a.rate, 22050.0);
    EXPECT_EQ(a.samples, s.samples);
}

class ExtendedRate : public testing::TestWithParam<uint32_t> {};

TEST_P(ExtendedRate, DecodesToTheSameRate) {
    const auto e = resgen::extendedFromRate(GetParam());
    // Exact equality is right here: a double holds every 32-bit whole number without rounding.
    EXPECT_EQ(extended(e.data()), static_cast<double>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(CommonAndEdgeRates, ExtendedRate, testing::Values(1u, 8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 65535u, 96000u));

// Zero has no leading 1 bit to shift into place, so it is a case of its own.
TEST(AiffWriter, ZeroRateIsAllZeroBytes) {
    const auto e = resgen::extendedFromRate(0);
    for (uint8_t v : e) EXPECT_EQ(v, 0);
}

TEST(WaveWriter, WritesLittleEndianPcmHeader) {
    const PcmSound s{44100, {1, -2}};
    const auto b = resgen::waveBytes(s);
    // A 44-byte header and two samples of 2 bytes.
    ASSERT_EQ(b.size(), 44u + 4);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(b[4], 40);  // 36 + data bytes
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(b[20], 1);  // PCM
    EXPECT_EQ(b[22], 1);  // mono
    EXPECT_EQ(b[24] | (b[25] << 8) | (b[26] << 16), 44100);
    EXPECT_EQ(b[34], 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(b[44], 1);
    // -2 is 0xFFFE, stored with its low byte first.
    EXPECT_EQ(b[46], 0xFE);
    EXPECT_EQ(b[47], 0xFF);
}

TEST(SoundEffects, SilenceLastsExactly256Milliseconds) {
    const auto& effects = resgen::soundEffects();
    const auto it = std::find_if(effects.begin(), effects.end(), [](const auto& e) { return e.file == "Silence.aif"; });
    ASSERT_NE(it, effects.end());
    const Aiff a = parse(resgen::aiffBytes(resgen::renderEffect(*it)));
    ASSERT_GT(a.rate, 0);
    // This holds only for rates that make 0.256 times the rate a whole number: 16000 gives 4096
    // frames, while 22050 would need 5644.8.
    EXPECT_EQ(a.frames * 1000.0, 256.0 * a.rate);  // exact, not rounded
    EXPECT_EQ(a.frames % 8, 0u);                   // the mixer pads sounds to 8 frames
    for (int16_t v : a.samples) ASSERT_EQ(v, 0);
}

// The sound files the program loads at start-up, by name.
const std::set<std::string> kLoadedSounds = {
    "Silence.aif", "Pellet.aif", "EnemyFire.aif", "Hit.aif", "Homing.aif", "Wave.aif", "Tick.aif",
    "Warning.aif", "BangSmall.aif", "BangMedium.aif", "BangBig.aif", "Beam.aif", "BulletHit.aif",
    "Click.aif", "Missile.aif", "Pickup.aif", "SaveStation.aif", "Switch.aif", "Menu.aif",
    "Freeze.aif", "Door.aif", "Pen1.aif", "Pen2.aif", "Pen3.aif", "Pen4.aif", "Pen5.aif",
    "Paper1.aif", "Paper2.aif", "Paper3.aif", "Upgrade.aif", "TimeUp.aif"};

TEST(SoundEffects, MakesExactlyTheSoundsTheProgramLoads) {
    std::set<std::string> made;
    // The set drops duplicates, so a repeated name is caught by the failed insert, not by the
    // comparison below.
    for (const auto& e : resgen::soundEffects()) EXPECT_TRUE(made.insert(e.file).second) << "twice: " << e.file;
    EXPECT_EQ(made, kLoadedSounds);
}

TEST(SoundEffects, EveryEffectIsAnAudibleMonoFileThatDoesNotClip) {
    for (const auto& e : resgen::soundEffects()) {
        SCOPED_TRACE(e.file);
        const Aiff a = parse(resgen::aiffBytes(resgen::renderEffect(e)));
        EXPECT_EQ(a.channels, 1);  // the mixer refuses more than one channel
        EXPECT_EQ(a.bits, 16);
        // The frame count in the header must match the samples really stored.
        EXPECT_EQ(a.frames, a.samples.size());
        EXPECT_LE(a.frames / a.rate, 2.0);
        // Silence has no peak, so it leaves before the loudness checks.
        if (e.file == "Silence.aif") continue;
        int peak = 0;
        // Widened to int first, -32768 gives 32768, which the upper limit below rejects as
        // clipped.
        for (int16_t v : a.samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_GT(peak, 3000);
        EXPECT_LT(peak, 32767);
        // No click at the ends: the first and last samples are near zero.
        EXPECT_LT(std::abs(a.samples.front()), 2000);
        EXPECT_LT(std::abs(a.samples.back()), 2000);
    }
}

}  // namespace
