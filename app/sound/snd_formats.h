#pragma once
// Sound files into mixer sounds: AIFF, AIFC (uncompressed and IMA4), WAVE (RIFF and RIFX) and the
// mixer's own "asnd" form, each converted once into the mixer's IMA ADPCM. Files come from outside:
// every size and offset is checked against the data before it is used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/sound/snd_mixer.h"
#include "lib/core/lib_errors.h"

constexpr uint32_t kSndFormatNone = 0x4E4F4E45;  // 'NONE': linear PCM
constexpr uint32_t kSndFormatIma4 = 0x696D6134;  // 'ima4'

// A parsed sound file; `data` points into the caller's bytes.
struct SndFormatInfo {
    const uint8_t* data = nullptr;  // first sample byte
    uint32_t rate = 0;              // sample rate, unsigned 16.16 Hz
    uint16_t sampleSize = 0;        // bits per sample
    uint16_t channels = 0;
    uint32_t format = 0;            // kSndFormatNone, or the file's compression code
    uint32_t byteCount = 0;         // bytes of sample data
    bool flag = false;              // IMA: no packet headers (own files); 8-bit linear: signed samples
    bool bigEndian = false;         // 16-bit linear samples are stored most significant byte first
};

// State of the IMA ADPCM encoder, carried from one call to the next.
struct SndImaState {
    int16_t predictor = 0;
    int8_t index = 0;
};

// Detection, in the order the loader tries them
bool Snd_IsAiff(const uint8_t* data, size_t length);
bool Snd_IsWave(const uint8_t* data, size_t length);
bool Snd_IsAsnd(const uint8_t* data, size_t length);

// Parsing: -7404 not this format, -7405 damaged
LibErr Snd_ParseAiff(const uint8_t* data, size_t length, SndFormatInfo* info);
LibErr Snd_ParseWave(const uint8_t* data, size_t length, SndFormatInfo* info);
LibErr Snd_ParseAsnd(const uint8_t* data, size_t length, SndFormatInfo* info);

// Conversion: a new mixer sound (freed with Snd_DisposeSound), or null when memory runs out
SndSound* Snd_MakeSound(const SndFormatInfo& info);
uint8_t* Snd_ImaEncode(const int16_t* samples, uint8_t* out, size_t count, SndImaState& state);  // returns the end
double Snd_ExtendedToDouble(const uint8_t* bytes);  // 10 bytes: an 80-bit extended real, big-endian

// Loading: detects, parses and converts; *out is null on failure
LibErr Snd_LoadSoundFromHandle(const std::vector<uint8_t>& bytes, SndSound** out);  // -7003 unsupported, -7004 memory
LibErr Snd_LoadSoundFile(const std::string& folder, const std::string& fileName, SndSound** out);  // file errors pass through
