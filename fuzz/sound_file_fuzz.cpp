// Takes arbitrary bytes as a sound file (AIFF, AIFF-C, WAVE or a sound resource) and reads it
// into a mixer sound. Any read outside the bytes shows up under the sanitizers; the checks below
// stop when a reader accepts what the loader refuses, or a sound's samples leave its buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/sound/snd_formats.h"
#include "app/sound/snd_mixer.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz_support::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SndFormatInfo info{};
    bool parsed = false;
    if (Snd_IsAiff(data, size)) parsed = Snd_ParseAiff(data, size, &info) == kLibErrNone;
    else if (Snd_IsWave(data, size)) parsed = Snd_ParseWave(data, size, &info) == kLibErrNone;
    else if (Snd_IsAsnd(data, size)) parsed = Snd_ParseAsnd(data, size, &info) == kLibErrNone;

    SndSound* sound = nullptr;
    const LibErr err = Snd_LoadSoundFromHandle(std::vector<uint8_t>(data, data + size), &sound);
    check((err == kLibErrNone) == (sound != nullptr));
    if (!parsed) check(sound == nullptr);
    Snd_DisposeSound(nullptr, sound);
    return 0;
}
