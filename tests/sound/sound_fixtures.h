#pragma once
// Small sound files built in the tests, and a way to hear what the mixer makes of a sound.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/sound/snd_formats.h"
#include "app/sound/snd_mixer.h"

namespace platform {
class AudioOutput;
}

namespace sound_fixtures {

using Bytes = std::vector<uint8_t>;

void put16be(Bytes& b, uint32_t v);
void put32be(Bytes& b, uint32_t v);
void put16le(Bytes& b, uint32_t v);
void put32le(Bytes& b, uint32_t v);
void putTag(Bytes& b, const char* tag);
Bytes extended80(uint32_t wholeNumber);  // an 80-bit extended real, big-endian, as AIFF stores rates

struct Chunk {
    std::string id;
    Bytes body;
};
// "FORM" files (AIFF, AIFC) and "RIFF"/"RIFX" files from their chunks, each padded to even length.
Bytes formFile(const char* formType, const std::vector<Chunk>& chunks);
Bytes riffFile(bool bigEndian, const std::vector<Chunk>& chunks);

Bytes commBody(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rateHz);  // AIFF
Bytes commBody(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rateHz, const char* compression);  // AIFC
Bytes ssndBody(const Bytes& samples, uint32_t dataOffset = 0);
Bytes fmtBody(bool bigEndian, uint16_t tag, uint16_t channels, uint32_t rateHz, uint16_t bits);

Bytes pcm16(const std::vector<int16_t>& samples, bool bigEndian);
Bytes aiff16(const std::vector<int16_t>& samples, uint32_t rateHz);  // mono 16-bit AIFF
Bytes asndFile(uint32_t rate16_16, const Bytes& codes);

std::vector<int16_t> sine(size_t count, double hz, double amplitude, uint32_t rateHz);

// MPEG-1 layer III frames (44,100 Hz mono, 1152 samples each); `loud` frames carry one spectral
// line, the others are silent.
Bytes mp3Frames(int frames, bool loud);

// A sound freed at the end of the scope.
struct SoundDeleter {
    void operator()(SndSound* s) const { Snd_DisposeSound(nullptr, s); }
};
using SoundPtr = std::unique_ptr<SndSound, SoundDeleter>;

// A mixer opened on an output of its own that nothing pulls but the test.
class TestMixer {
public:
    explicit TestMixer(uint16_t voices = 4);
    ~TestMixer();
    TestMixer(const TestMixer&) = delete;
    TestMixer& operator=(const TestMixer&) = delete;

    SndMixerPrivate* get() const { return mixer_; }
    platform::AudioOutput& output() const { return *output_; }
    SndVoiceId play(const SndSound& sound, uint16_t left, uint16_t right, uint32_t rate = 0);
    std::vector<int16_t> pull(uint32_t frames);  // one pass through the output, interleaved stereo

private:
    std::unique_ptr<platform::AudioOutput> output_;
    SndMixerPrivate* mixer_;
};

SoundPtr soundOfCodes(uint32_t frames, uint8_t codeByte, uint32_t rateHz = 44100);  // every byte `codeByte`
SoundPtr loadSound(const Bytes& bytes, LibErr* err = nullptr);

// The first `frames` frames of the left channel of a mixer at 44,100 Hz playing `sound` once at
// unity volume, in one pass.
std::vector<int16_t> render(const SndSound& sound, uint32_t frames, uint32_t rate = kSndRateOne);

}  // namespace sound_fixtures
