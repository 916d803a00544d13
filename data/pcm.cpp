/*
 * Converts float samples to 16-bit sound and lays that sound out in memory as a complete AIFF or
 * WAVE file. Both writers work out their chunk sizes from the sample count before writing, so the
 * headers must be kept in step with the fields that follow them. AIFF stores numbers high byte
 * first and WAVE low byte first, so they use separate packing.
 */
#include "data/pcm.h"

#include <algorithm>
#include <cmath>

#include "engine/ds_stream.h"

namespace resgen {

// Scaling by 32767 keeps both ends in range: 1 gives 32767, -1 gives -32767 and 0.85 gives 27852.
PcmSound toPcm(const std::vector<float>& samples, uint32_t sampleRate) {
    PcmSound out;
    out.sampleRate = sampleRate;
    out.samples.reserve(samples.size());
    for (float v : samples)
        out.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
    return out;
}

std::array<uint8_t, 10> extendedFromRate(uint32_t rate) {
    std::array<uint8_t, 10> out{};
    if (rate == 0) return out;
    // Finds the highest set bit; zero has none and has already returned. For 44100 it is bit 15,
    // so the exponent is 16398 and the bytes are 40 0E AC 44 in hex, then zeros.
    int top = 31;
    while (!(rate & (1u << top))) --top;
    const uint16_t exponent = static_cast<uint16_t>(16383 + top);
    const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - top);  // explicit leading 1
    out[0] = static_cast<uint8_t>(exponent >> 8);
    out[1] = static_cast<uint8_t>(exponent);
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
    return out;
}

std::vector<uint8_t> aiffBytes(const PcmSound& sound) {
    const int32_t frames = static_cast<int32_t>(sound.samples.size());
    const int32_t dataBytes = frames * 2;
    // The 8 in ssndSize covers the offset and block size fields. For 100 samples ssndSize is 208,
    // and the FORM size, which leaves out its own 8-byte header, is 246.
    const int32_t commSize = 18, ssndSize = 8 + dataBytes;
    DSStream s;
    s.pack("FORM", 4);
    s.packInt(4 + (8 + commSize) + (8 + ssndSize));
    s.pack("AIFF", 4);
    s.pack("COMM", 4);
    s.packInt(commSize);
    s.packShort(1);
    s.packInt(frames);
    s.packShort(16);
    const auto rate = extendedFromRate(sound.sampleRate);
    s.pack(rate.data(), 10);
    s.pack("SSND", 4);
    s.packInt(ssndSize);
    s.packInt(0);  // data offset
    s.packInt(0);  // block size
    for (int16_t v : sound.samples) s.packShort(v);
    return s.data();  // every chunk has an even size: no pad byte
}

std::vector<uint8_t> waveBytes(const PcmSound& sound) {
    std::vector<uint8_t> out;
    auto le = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&out](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i]));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(sound.samples.size() * 2);
    tag("RIFF");
    // 36 is 4 for the WAVE tag, 24 for the whole fmt chunk and 8 for the data header; 100 samples
    // give 236.
    le(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    le(16, 4);
    le(1, 2);  // PCM
    le(1, 2);  // mono
    le(sound.sampleRate, 4);
    le(sound.sampleRate * 2, 4);
    le(2, 2);
    le(16, 2);
    tag("data");
    le(dataBytes, 4);
    for (int16_t v : sound.samples) le(static_cast<uint16_t>(v), 2);
    return out;
}

}  // namespace resgen
