#pragma once
// Mono 16-bit sound in memory and the two file forms the generator writes it in: AIFF for the
// sound effects (what the mixer's loader reads) and WAVE as the MP3 encoder's input.
#include <array>
#include <cstdint>
#include <vector>

namespace resgen {

struct PcmSound {
    uint32_t sampleRate = 22050;
    std::vector<int16_t> samples;  // one channel
};

// Converts floating-point samples (nominally -1..1) to 16 bits, clipping what overshoots.
PcmSound toPcm(const std::vector<float>& samples, uint32_t sampleRate);

// An integral sample rate as the 80-bit extended real of an AIFF COMM chunk, big-endian.
std::array<uint8_t, 10> extendedFromRate(uint32_t rate);

// FORM 'AIFF' with a COMM chunk (1 channel, frame count, 16 bits, rate) and an SSND chunk.
std::vector<uint8_t> aiffBytes(const PcmSound& sound);
// RIFF 'WAVE' with 'fmt ' (PCM, 1 channel, 16 bits) and 'data', sizes little-endian.
std::vector<uint8_t> waveBytes(const PcmSound& sound);

}  // namespace resgen
