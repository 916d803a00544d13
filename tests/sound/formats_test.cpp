// Sound files into mixer sounds: each format from a small file built here, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/sound/snd_formats.h"
#include "sound_fixtures.h"
#include "support/temp_dir.h"

using namespace sound_fixtures;

namespace {

// 400 samples make 200 bytes of 4-bit codes, and 400 is already a multiple of 8, so the sounds
// built from it need no padding. It stands above both tables because their functions are called
// while the file's statics are set up, in the order they are written here.
const std::vector<int16_t> kRamp = sine(400, 220.0, 9000.0, 44100);

// Each byte is widened by repeating it in both halves, so full scale stays near full scale: signed
// 0x7F becomes 0x7F7F (32639), where a plain shift would give 0x7F00. Unsigned samples have their
// top bit flipped first, which turns their midpoint 0x80 into 0.
std::vector<int16_t> expectedFrom8Bit(const Bytes& bytes, bool unsignedSamples) {
    std::vector<int16_t> s;
    for (uint8_t b : bytes) {
        const uint8_t v = unsignedSamples ? static_cast<uint8_t>(b ^ 0x80) : b;
        s.push_back(static_cast<int16_t>(static_cast<uint16_t>(v << 8 | v)));
    }
    return s;
}

// Keeps only the high byte of each sample: 9000 becomes 35 (0x23), or 0xA3 in the unsigned form.
// The result feeds the 8-bit files and, through expectedFrom8Bit, what they should sound like, so
// the precision lost here is not counted against the loader.
Bytes signed8(const std::vector<int16_t>& source, bool asUnsigned) {
    Bytes b;
    for (int16_t s : source) {
        const uint8_t v = static_cast<uint8_t>(static_cast<int8_t>(s >> 8));
        b.push_back(asUnsigned ? static_cast<uint8_t>(v ^ 0x80) : v);
    }
    return b;
}

// IMA codes for `source`, high nibble first, as the mixer keeps them.
Bytes imaCodes(const std::vector<int16_t>& source) {
    // Two samples share a byte, and an odd last one still needs its own: 7 samples take 4 bytes.
    Bytes codes((source.size() + 1) / 2);
    SndImaState state;
    Snd_ImaEncode(source.data(), codes.data(), source.size(), state);
    return codes;
}

// The same codes as AIFC IMA4 packets: a 2-byte header and 32 bytes holding 64 codes, the earlier
// code of each pair in the low nibble.
Bytes ima4Packets(const Bytes& codes) {
    Bytes b;
    // Each packet takes 32 bytes of codes and comes out as 34, so 224 bytes of codes become 7
    // packets.
    for (size_t p = 0; p < codes.size(); p += 32) {
        b.push_back(0x12);  // a header the reader must drop
        b.push_back(0x34);
        for (size_t i = 0; i < 32; ++i) {
            // A last packet that runs short is filled with zero codes, since the format has no
            // partial packets.
            const uint8_t c = p + i < codes.size() ? codes[p + i] : 0;
            // Exchanges the two nibbles: 0x7F goes out as 0xF7. The cast drops the bits that the
            // shift pushes above the byte.
            b.push_back(static_cast<uint8_t>(c << 4 | c >> 4));
        }
    }
    return b;
}

// One row of the table: how to build a file, and what the loaded sound must look like. The files
// are kept as functions, so each is built only when its test asks for it.
struct Format {
    const char* name;
    std::function<Bytes()> file;
    // Counted after padding to a multiple of 8, so it can exceed the number of samples in the
    // file.
    uint32_t frames;
    uint32_t rate;                            // 16.16
    std::function<std::vector<int16_t>()> heard;  // what playing it must sound like (close to)
    // The largest difference from `heard`, in 16-bit sample units, must stay below this. The codes
    // are lossy, so an exact match cannot be asked for.
    int tolerance;
};

const std::vector<Format>& formats() {
    static const std::vector<Format> table = {
        {"aiff_16_bit",
         [] { return aiff16(kRamp, 44100); }, 400, 44100u << 16, [] { return kRamp; }, 600},
        {"aiff_8_bit_signed",
         [] {
             return formFile("AIFF", {{"COMM", commBody(1, 400, 8, 44100)}, {"SSND", ssndBody(signed8(kRamp, false))}});
         },
         400, 44100u << 16, [] { return expectedFrom8Bit(signed8(kRamp, false), false); }, 600},
        {"aiff_data_offset",
         [] {
             // The 6 sets the chunk's data offset: samples start that far into the data, and a
             // reader ignoring it would play the filler as sound.
             return formFile("AIFF", {{"COMM", commBody(1, 400, 16, 44100)}, {"SSND", ssndBody(pcm16(kRamp, true), 6)}});
         },
         400, 44100u << 16, [] { return kRamp; }, 600},
        {"aiff_odd_chunk_before_data",
         [] {
             // Three bytes of text make an odd chunk. IFF follows such a chunk with a pad byte
             // that its size does not count, so the reader must step over 4 bytes to land on COMM.
             return formFile("AIFF", {{"NAME", Bytes{'a', 'b', 'c'}},
                                      {"COMM", commBody(1, 400, 16, 22050)},
                                      {"SSND", ssndBody(pcm16(kRamp, true))}});
         },
         400, 22050u << 16, nullptr, 0},
        {"aifc_uncompressed",
         [] {
             return formFile("AIFC",
                             {{"COMM", commBody(1, 400, 16, 44100, "NONE")}, {"SSND", ssndBody(pcm16(kRamp, true))}});
         },
         400, 44100u << 16, [] { return kRamp; }, 600},
        {"aifc_ima4",
         [] {
             // For ima4 the COMM frame count is in packets, not samples: 7 packets of 64 codes are
             // the 448 frames expected below.
             return formFile("AIFC", {{"COMM", commBody(1, 7, 16, 44100, "ima4")},
                                      {"SSND", ssndBody(ima4Packets(imaCodes(sine(448, 220.0, 9000.0, 44100))))}});
         },
         448, 44100u << 16, [] { return sine(448, 220.0, 9000.0, 44100); }, 600},
        {"wave_16_bit",
         [] {
             return riffFile(false, {{"fmt ", fmtBody(false, 1, 1, 44100, 16)}, {"data", pcm16(kRamp, false)}});
         },
         400, 44100u << 16, [] { return kRamp; }, 600},
        {"wave_8_bit_unsigned",
         [] {
             return riffFile(false, {{"fmt ", fmtBody(false, 1, 1, 44100, 8)}, {"data", signed8(kRamp, true)}});
         },
         400, 44100u << 16, [] { return expectedFrom8Bit(signed8(kRamp, true), true); }, 600},
        {"rifx_16_bit",
         [] { return riffFile(true, {{"fmt ", fmtBody(true, 1, 1, 44100, 16)}, {"data", pcm16(kRamp, true)}}); },
         400, 44100u << 16, [] { return kRamp; }, 600},
        {"wave_48000_hz",
         [] {
             return riffFile(false, {{"fmt ", fmtBody(false, 1, 1, 48000, 16)}, {"data", pcm16(kRamp, false)}});
         },
         400, 48000u << 16, nullptr, 0},
        {"wave_above_65535_hz_saturates",
         [] {
             // The whole part of a 16.16 rate has 16 bits, so it ends at 65535. Shifting 96000 up
             // by 16 would overflow 32 bits and wrap to a much lower rate; the loader must give
             // the largest value instead.
             return riffFile(false, {{"fmt ", fmtBody(false, 1, 1, 96000, 16)}, {"data", pcm16(kRamp, false)}});
         },
         400, 0xFFFFFFFFu, nullptr, 0},
        {"wave_extra_chunk_and_long_fmt",
         [] {
             // The five-byte LIST chunk below tests the RIFF pad byte as well, and puts an unknown
             // chunk ahead of the format.
             Bytes fmt = fmtBody(false, 1, 1, 44100, 16);
             fmt.insert(fmt.end(), {0, 0});  // the 18-byte form with an empty extension
             return riffFile(false, {{"LIST", Bytes(5, 'x')}, {"fmt ", fmt}, {"data", pcm16(kRamp, false)}});
         },
         400, 44100u << 16, [] { return kRamp; }, 600},
        {"own_form",
         [] { return asndFile(44100u << 16, imaCodes(kRamp)); },
         400, 44100u << 16, [] { return kRamp; }, 600},
        {"mono_100_samples_padded_to_104",
         [] { return aiff16(std::vector<int16_t>(kRamp.begin(), kRamp.begin() + 100), 44100); },
         104, 44100u << 16, [] {
             // 100 rounds up to 104, the next multiple of 8, and the four added frames must play
             // as silence.
             std::vector<int16_t> s(kRamp.begin(), kRamp.begin() + 100);
             s.resize(104, 0);
             return s;
         },
         600},
    };
    return table;
}

// GoogleTest finds this by the argument's type and prints the row's name when a test fails,
// instead of a dump of the struct's bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class SoundFormats : public testing::TestWithParam<Format> {};

// Whatever the source format, the loader must end with the same kind of sound: IMA codes, two
// frames to a byte, in a multiple of 8 frames. Rows with a `heard` function are then played back
// and compared sample by sample.
TEST_P(SoundFormats, LoadsIntoAMixerSound) {
    const Format& f = GetParam();
    LibErr err = 0;
    SoundPtr sound = loadSound(f.file(), &err);
    ASSERT_EQ(err, kLibErrNone);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->tag, kSndTagAsnd);
    EXPECT_EQ(sound->codec, kSndCodecIma);
    EXPECT_EQ(sound->frameCount, f.frames);
    EXPECT_EQ(sound->frameCount % 8, 0u);
    EXPECT_EQ(sound->data.size(), f.frames / 2);
    EXPECT_EQ(sound->rate, f.rate);
    // Rows that test only the header or the rate leave `heard` null.
    if (!f.heard) return;
    const std::vector<int16_t> expected = f.heard();
    const std::vector<int16_t> heard = render(*sound, static_cast<uint32_t>(expected.size()));
    int worst = 0;
    // The first 40 samples are left out: the coder starts at its smallest step and needs some
    // samples to grow it before it can follow the wave.
    for (size_t i = 40; i < expected.size(); ++i) worst = std::max(worst, std::abs(heard[i] - expected[i]));
    EXPECT_LT(worst, f.tolerance);
}

// The row names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, SoundFormats, testing::ValuesIn(formats()),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// Codes that are already IMA must arrive byte for byte, which a comparison by ear with a tolerance
// would not show. Byte 0x01 is stored as 0x10 in the packet and must come back as 0x01.
TEST(SoundFormatsIma4, PacketHeadersAreDroppedAndNibblesExchanged) {
    Bytes codes(320);
    // Multiplying by the odd number 7 gives 256 different bytes before the pattern repeats, so a
    // lost, moved or unswapped byte shows in the comparison.
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes file =
        formFile("AIFC", {{"COMM", commBody(1, 10, 16, 44100, "ima4")}, {"SSND", ssndBody(ima4Packets(codes))}});
    SoundPtr sound = loadSound(file);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->frameCount, 640u);  // 10 packets of 34 bytes
    EXPECT_EQ(sound->data, codes);
}

// Exact equality is possible here: at the smallest step, 7, a zero code moves the output by 7 / 8,
// which is 0 in whole numbers. Padding that was anything but silence would show.
TEST(SoundFormatsPadding, SilentTailDecodesFromSilence) {
    SoundPtr sound = loadSound(aiff16(std::vector<int16_t>(100, 0), 44100));
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->frameCount, 104u);
    const std::vector<int16_t> heard = render(*sound, 104);
    EXPECT_EQ(heard, std::vector<int16_t>(104, 0));
}

// --- Damaged and unsupported files ------------------------------------------------------

Bytes withForm(Bytes file, uint32_t formSize) {
    // The size follows the four letters FORM, high byte first. The file was passed by value, so
    // the caller's copy keeps its own size.
    file[4] = static_cast<uint8_t>(formSize >> 24);
    file[5] = static_cast<uint8_t>(formSize >> 16);
    file[6] = static_cast<uint8_t>(formSize >> 8);
    file[7] = static_cast<uint8_t>(formSize);
    return file;
}

// Builds an AIFF whose SSND chunk really holds 24 bytes: offset, block size and 16 bytes for 8
// frames. It then writes any claimed size over the true one. With size 24 and offset 0 the file
// would be consistent, so each use spoils a single field: offset 17, for example, leaves only 15
// of the 16 data bytes.
Bytes ssndWithSize(uint32_t size, uint32_t offset) {
    Bytes body;
    put32be(body, offset);
    put32be(body, 0);
    body.insert(body.end(), 16, 0);
    Bytes file = formFile("AIFF", {{"COMM", commBody(1, 8, 16, 44100)}, {"SSND", body}});
    // SSND is the last chunk and its body has an even length, so no pad byte follows and the size
    // field is the four bytes just before the body.
    const size_t at = file.size() - body.size() - 4;  // the SSND size field
    file[at] = static_cast<uint8_t>(size >> 24);
    file[at + 1] = static_cast<uint8_t>(size >> 16);
    file[at + 2] = static_cast<uint8_t>(size >> 8);
    file[at + 3] = static_cast<uint8_t>(size);
    return file;
}

// A file that must be refused, and the exact error. The table tells apart data not recognised as a
// sound, a recognised file with broken contents, and a sound form that is not supported.
struct Damaged {
    const char* name;
    std::function<Bytes()> file;
    LibErr expected;
};

const std::vector<Damaged>& damaged() {
    // Static, so that the lambdas below can use it without capturing it; they run long after this
    // function has returned.
    static const Bytes pcm = pcm16(kRamp, true);
    static const std::vector<Damaged> table = {
        {"empty", [] { return Bytes{}; }, kSndErrNotSound},
        {"text", [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'}; },
         kSndErrNotSound},
        {"aiff_form_size_beyond_the_data",
         [] { return withForm(aiff16(kRamp, 44100), static_cast<uint32_t>(aiff16(kRamp, 44100).size())); },
         kSndErrNotSound},
        {"aiff_truncated_header", [] { return Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F'}; }, kSndErrNotSound},
        {"aiff_without_ssnd", [] { return formFile("AIFF", {{"COMM", commBody(1, 400, 16, 44100)}}); },
         kSndErrBadSound},
        {"aiff_without_comm", [] { return formFile("AIFF", {{"SSND", ssndBody(pcm)}}); }, kSndErrBadSound},
        {"aiff_short_comm", [] { return formFile("AIFF", {{"COMM", Bytes(16, 0)}, {"SSND", ssndBody(pcm)}}); },
         kSndErrBadSound},
        {"aifc_comm_without_compression",
         [] { return formFile("AIFC", {{"COMM", commBody(1, 400, 16, 44100)}, {"SSND", ssndBody(pcm)}}); },
         kSndErrBadSound},
        {"aiff_ssnd_of_8_bytes",
         [] { return formFile("AIFF", {{"COMM", commBody(1, 400, 16, 44100)}, {"SSND", Bytes(8, 0)}}); },
         kSndErrBadSound},
        {"aiff_ssnd_past_the_end", [] { return ssndWithSize(100, 0); }, kSndErrBadSound},
        {"aiff_ssnd_size_that_wraps", [] { return ssndWithSize(0xFFFFFFF8u, 0); }, kSndErrBadSound},
        {"aiff_data_offset_past_the_chunk", [] { return ssndWithSize(24, 17); }, kSndErrBadSound},
        {"aiff_data_offset_that_wraps", [] { return ssndWithSize(24, 0xFFFFFFF0u); }, kSndErrBadSound},
        {"aiff_stereo",
         [] { return formFile("AIFF", {{"COMM", commBody(2, 200, 16, 44100)}, {"SSND", ssndBody(pcm)}}); },
         kLibErrUnsupported},
        {"aifc_little_endian_compression",
         [] { return formFile("AIFC", {{"COMM", commBody(1, 400, 16, 44100, "sowt")}, {"SSND", ssndBody(pcm)}}); },
         kLibErrUnsupported},
        {"wave_floating_point",
         [] { return riffFile(false, {{"fmt ", fmtBody(false, 3, 1, 44100, 32)}, {"data", pcm16(kRamp, false)}}); },
         kSndErrBadSound},
        {"wave_riff_size_beyond_the_data",
         [] {
             Bytes f = riffFile(false, {{"fmt ", fmtBody(false, 1, 1, 44100, 16)}, {"data", pcm16(kRamp, false)}});
             // A RIFF size leaves out the first 8 bytes, so writing the whole file's length claims
             // 8 bytes too many. The file is 844 bytes, 0x034C, hence two bytes, low one first.
             f[4] = static_cast<uint8_t>(f.size());
             f[5] = static_cast<uint8_t>(f.size() >> 8);
             return f;
         },
         kSndErrNotSound},
        {"wave_without_data", [] { return riffFile(false, {{"fmt ", fmtBody(false, 1, 1, 44100, 16)}}); },
         kSndErrBadSound},
        {"wave_short_fmt", [] { return riffFile(false, {{"fmt ", Bytes(14, 0)}, {"data", pcm16(kRamp, false)}}); },
         kSndErrBadSound},
        {"wave_data_size_that_wraps",
         [] {
             Bytes f = riffFile(false, {{"fmt ", fmtBody(false, 1, 1, 44100, 16)}, {"data", pcm16(kRamp, false)}});
             // The RIFF header, the fmt chunk's header and body, then the four letters of the data
             // chunk's name: 40.
             const size_t at = 12 + 8 + 16 + 4;  // the data chunk's size field
             // Low byte first this makes 0xFFFFFFF8. Adding the 8-byte chunk header in 32 bits
             // gives 0, so a bounds check done that way would let the chunk pass.
             f[at] = 0xF8;
             f[at + 1] = f[at + 2] = f[at + 3] = 0xFF;
             return f;
         },
         kSndErrBadSound},
        {"wave_stereo",
         [] { return riffFile(false, {{"fmt ", fmtBody(false, 1, 2, 44100, 16)}, {"data", pcm16(kRamp, false)}}); },
         kLibErrUnsupported},
        {"own_form_rate_too_low", [] { return asndFile(4000u << 16, Bytes(32, 0)); }, kSndErrNotSound},
        {"own_form_frame_count_beyond_the_data",
         [] {
             Bytes f = asndFile(22050u << 16, Bytes(32, 0));
             f[7] = 65;  // 2 × 48 − 32 = 64 frames at most
             return f;
         },
         kSndErrNotSound},
    };
    return table;
}

void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

class DamagedSounds : public testing::TestWithParam<Damaged> {};

// A refusal must give both the error and a null sound, so a caller may test either one.
TEST_P(DamagedSounds, AreRefused) {
    const Damaged& d = GetParam();
    const Bytes file = d.file();
    // Taken before the load, to show afterwards that the input bytes were left as they were.
    const Bytes copy = file;
    LibErr err = 0;
    SoundPtr sound = loadSound(file, &err);
    EXPECT_EQ(err, d.expected);
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(file, copy);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedSounds, testing::ValuesIn(damaged()),
                         [](const testing::TestParamInfo<Damaged>& info) { return std::string(info.param.name); });

TEST(SoundFiles, LoadsFromAFolderAndReportsMissingFiles) {
    testing_support::TempDir dir;
    const Bytes file = aiff16(kRamp, 44100);
    testing_support::writeFileBytes(dir.file("Tone.aif"), std::string(file.begin(), file.end()));
    testing_support::writeFileBytes(dir.file("Broken.aif"), "not a sound at all");
    SndSound* sound = nullptr;
    EXPECT_EQ(Snd_LoadSoundFile(dir.path().string(), "Tone.aif", &sound), kLibErrNone);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->frameCount, 400u);
    // The caller owns the loaded sound and must dispose of it before the pointer is used for
    // another load.
    Snd_DisposeSound(nullptr, sound);
    EXPECT_EQ(Snd_LoadSoundFile(dir.path().string() + "/", "Missing.aif", &sound), kLibErrFileNotFound);
    // The pointer still held the disposed sound before this call, so a failed load must set it to
    // null itself.
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(Snd_LoadSoundFile(dir.path().string(), "Broken.aif", &sound), kSndErrNotSound);
    EXPECT_EQ(sound, nullptr);
}

// --- 80-bit extended reals ----------------------------------------------------------------

struct Extended {
    // Ten bytes, high byte first: a sign bit, a 15-bit exponent with a bias of 16383, and a 64-bit
    // mantissa whose top bit is the whole 1.
    std::vector<uint8_t> bytes;
    double value;
};

void PrintTo(const Extended& e, std::ostream* os) { *os << e.value; }

class ExtendedReals : public testing::TestWithParam<Extended> {};

TEST_P(ExtendedReals, ReadAsDouble) {
    const Extended& e = GetParam();
    // Compared exactly, as each value in the table fits a double without rounding.
    EXPECT_EQ(Snd_ExtendedToDouble(e.bytes.data()), e.value);
}

// For 44100 the exponent is 0x400E - 16383 = 15, and 0xAC44 at the top of the mantissa is 44100 /
// 32768, so the product is 44100. In 4294967297 the last 1 comes from the low half of the
// mantissa, which a reader of the high 32 bits alone would lose. An exponent of all ones is
// infinite with either mantissa shown.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedReals,
    testing::Values(Extended{{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
                    Extended{{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}, 8000.0},
                    Extended{{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
                    Extended{{0xBF, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, -1.5},
                    Extended{{0x40, 0x1F, 0x80, 0, 0, 0, 0x80, 0, 0, 0}, 4294967297.0},
                    Extended{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
                    Extended{{0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, HUGE_VAL},
                    Extended{{0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -HUGE_VAL}));

TEST(ExtendedReals, RateOfAnInfiniteAiffSaturates) {
    Bytes comm = commBody(1, 400, 16, 44100);
    // The rate starts at byte 8 of COMM, after the channels (2 bytes), frames (4) and sample size
    // (2). Setting its exponent to all ones makes it infinite, which must saturate like 96000 Hz
    // does.
    comm[8] = 0x7F;
    comm[9] = 0xFF;
    SoundPtr sound = loadSound(formFile("AIFF", {{"COMM", comm}, {"SSND", ssndBody(pcm16(kRamp, true))}}));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->rate, 0xFFFFFFFFu);
}

// --- The encoder --------------------------------------------------------------------------

TEST(ImaEncoder, PacksHighNibbleFirstAndCarriesItsState) {
    const std::vector<int16_t> samples = {0, 1000, 2000, -3000, 5, 0, 0};
    // Filled with 0xAA so that the unused last nibble reads as zero only if the encoder clears it.
    Bytes whole(4, 0xAA);
    SndImaState one;
    uint8_t* end = Snd_ImaEncode(samples.data(), whole.data(), samples.size(), one);
    EXPECT_EQ(end - whole.data(), 4);
    EXPECT_EQ(whole[3] & 0x0F, 0);  // an odd count ends with an empty low nibble

    Bytes split(4, 0);
    SndImaState two;
    // The first part has an even number of samples, so it ends on a whole byte and the second
    // starts at byte 4 / 2 = 2. The state carries the predictor and step index across; starting
    // afresh would change the later codes.
    Snd_ImaEncode(samples.data(), split.data(), 4, two);
    Snd_ImaEncode(samples.data() + 4, split.data() + 2, 3, two);
    EXPECT_EQ(split, whole);
    EXPECT_EQ(two.predictor, one.predictor);
    EXPECT_EQ(two.index, one.index);
    // A positive jump sets no sign bit and the largest magnitude at step 7.
    EXPECT_EQ(whole[0] >> 4, 0);
    EXPECT_EQ(whole[0] & 0x0F, 7);
    // Worked by hand: each difference is step / 8 plus the step, half and quarter steps chosen.
    EXPECT_EQ(whole, (Bytes{0x07, 0x7F, 0x18, 0x00}));
    // The predictor goes 0, 11, 41, -22, 5, -3, 4.
    EXPECT_EQ(one.predictor, 4);
    // The index goes 0, 8, 16, 24, 23, 22, 21: up 8 for a magnitude of 7, down 1 for a small one,
    // and not below 0.
    EXPECT_EQ(one.index, 21);
}

}  // namespace
