#pragma once
// Small building blocks for sounds made by code: oscillators, noise, envelopes and filters
// over buffers of float samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/rng.h"

namespace resgen::synth {

using Buffer = std::vector<float>;

Buffer silence(double seconds, uint32_t rate);
size_t frames(double seconds, uint32_t rate);

enum class Wave { Sine, Triangle, Square, Saw };
// A tone gliding from one frequency to another (exponentially), at full amplitude.
Buffer tone(Wave wave, double fromHz, double toHz, double seconds, uint32_t rate);
Buffer noise(double seconds, uint32_t rate, Rng& rng);  // white, -1..1

// Envelopes multiply in place.
void decay(Buffer& b, double attackSeconds, double halfLifeSeconds, uint32_t rate);
void adsr(Buffer& b, double attack, double decaySec, double sustain, double release, uint32_t rate);
void fadeEnds(Buffer& b, double seconds, uint32_t rate);  // short ramps so no end clicks
void tremolo(Buffer& b, double hz, double depth, uint32_t rate);

// One-pole filters and a resonant band-pass, in place.
void lowPass(Buffer& b, double cutoffHz, uint32_t rate);
void highPass(Buffer& b, double cutoffHz, uint32_t rate);
void bandPass(Buffer& b, double centreHz, double q, uint32_t rate);
// Band-pass whose centre glides from one frequency to another.
void sweepBandPass(Buffer& b, double fromHz, double toHz, double q, uint32_t rate);

void scale(Buffer& b, double gain);
void mixInto(Buffer& dst, const Buffer& src, double gain, size_t offset = 0);  // grows dst
void normalise(Buffer& b, double peak);  // scales the loudest sample to `peak`

}  // namespace resgen::synth
