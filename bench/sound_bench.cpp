// The sample mixer's pass: 512 stereo frames (the size of one audio buffer at 44,100 Hz) with
// 1, 8 and 32 voices playing, each sound at the output's rate or resampled.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "app/sound/snd_mixer.h"
#include "platform/audio_output.h"

namespace {

constexpr uint32_t kPassFrames = 512;

// Ten seconds of IMA ADPCM codes that wander up and down, so the decoder and the step table
// work as on a real sound.
SndSound longSound(uint32_t rateHz) {
    SndSound s;
    s.rate = rateHz << 16;
    s.frameCount = rateHz * 10;
    s.data.resize(s.frameCount / 2);
    uint32_t x = 2463534242u;
    for (uint8_t& b : s.data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return s;
}

// Argument 0: voices; argument 1: 0 plays 44,100 Hz sounds at rate 1, 1 plays 22,050 Hz
// sounds stretched by 1.5 (every voice resampled).
void BM_SndMix(benchmark::State& state) {
    const auto voices = static_cast<uint16_t>(state.range(0));
    const bool resampled = state.range(1) != 0;
    platform::ManualAudioOutput output;
    SndMixerPrivate* mixer = Snd_NewMixer(output);
    if (Snd_Open(mixer, voices, 0) != kLibErrNone) {
        state.SkipWithError("the mixer did not open");
        Snd_DisposeMixer(mixer);
        return;
    }
    const SndSound sound = longSound(resampled ? 22050 : 44100);
    SndPlayRequest request;
    request.sound = &sound;
    request.rate = resampled ? kSndRateOne * 3 / 2 : kSndRateOne;
    request.leftVolume = 90;
    request.rightVolume = 60;
    auto topUp = [&] {
        while (Snd_CountVoices(mixer, nullptr) < voices) {
            SndPlayRequest r = request;
            if (Snd_Play(mixer, r) == SndVoiceId::none) break;
        }
    };
    topUp();
    std::vector<int16_t> buffer(size_t{kPassFrames} * 2);
    for (auto _ : state) {
        Snd_Mix(mixer, buffer.data(), kPassFrames);
        benchmark::DoNotOptimize(buffer.data());
        topUp();  // a voice that reached the end of its ten seconds is started again
    }
    state.counters["voices"] = Snd_CountVoices(mixer, nullptr);
    state.SetItemsProcessed(state.iterations() * kPassFrames * voices);
    Snd_DisposeMixer(mixer);
}
BENCHMARK(BM_SndMix)->ArgsProduct({{1, 8, 32}, {0, 1}})->ArgNames({"voices", "resampled"});

}  // namespace

BENCHMARK_MAIN();
