#pragma once
// Every sound effect the game loads, made by code. "Silence" is exactly 256 ms long: delayed
// sounds are timed by playing it stretched.
#include <cstdint>
#include <string>
#include <vector>

#include "data/pcm.h"
#include "data/rng.h"
#include "data/synth.h"

namespace resgen {

struct SoundEffect {
    std::string file;  // in Sounds/
    const char* use;   // what the game plays it for
    uint32_t rate;
    synth::Buffer (*make)(Rng& rng, uint32_t rate);
};

const std::vector<SoundEffect>& soundEffects();

// Renders one effect with its own random stream (seeded by its file name).
PcmSound renderEffect(const SoundEffect& effect);

}  // namespace resgen
