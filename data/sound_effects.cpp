/*
 * Synthesises the game's sound effects from tones and filtered noise. Each maker shapes its layers
 * with envelopes and mixes them, and soundEffects() ties a maker to a file name and a sample rate.
 * renderEffect() seeds a random stream from that file name, runs the maker, fades the ends and
 * converts the samples to PCM. Makers share one signature so that they fit the table, even where
 * they need no random numbers. Renaming a file therefore changes the sound of the makers that do
 * use them.
 */
#include "data/sound_effects.h"

#include <cmath>

namespace resgen {

using namespace synth;

namespace {

// Can carry frequencies up to 11,025 Hz, so pitches and filter centres here have to stay below
// that.
constexpr uint32_t kRate = 22050;
// 16,000 Hz makes 256 ms a whole number of frames (4,096, a multiple of the mixer's 8).
constexpr uint32_t kSilenceRate = 16000;

Buffer blip(Wave w, double f0, double f1, double len, double half, uint32_t r) {
    Buffer b = tone(w, f0, f1, len, r);
    decay(b, 0.002, half, r);
    return b;
}

// Noise filtered twice for a steeper cut, over a sine thump that drops to 0.4 of its pitch: 120 to
// 48 Hz for the small bang. The envelope times scale with `len`, the thump's being the shorter
// (len / 6 against len / 5), so a longer bang keeps its shape.
Buffer explosion(Rng& rng, uint32_t r, double len, double cutoff, double boom) {
    Buffer b = noise(len, r, rng);
    lowPass(b, cutoff, r);
    lowPass(b, cutoff * 1.5, r);
    decay(b, 0.004, len / 5, r);
    Buffer low = tone(Wave::Sine, boom, boom * 0.4, len, r);
    decay(low, 0.002, len / 6, r);
    mixInto(b, low, 0.6);
    // Levelled after the mix, since filtering and adding layers both change the peak.
    normalise(b, 0.9);
    return b;
}

// A nib dragged over paper: filtered noise in short scratchy bursts.
Buffer penScratch(Rng& rng, uint32_t r, double len, double centre) {
    Buffer b = noise(len, r, rng);
    bandPass(b, centre, 2.5, r);
    Buffer env(b.size(), 0.0f);
    size_t i = 0;
    while (i < env.size()) {
        // The shortest burst is 0.05 s, so `i` moves on in each round and the loop ends.
        const size_t stroke = frames(rng.range(0.05, 0.16), r), gap = frames(rng.range(0.005, 0.04), r);
        const float level = static_cast<float>(rng.range(0.5, 1.0));
        // Half a sine wave per burst starts and ends near 0, so bursts meet the gaps without a
        // click. The bound on i + k cuts off the last burst, which is one reason the ends are
        // faded below.
        for (size_t k = 0; k < stroke && i + k < env.size(); ++k)
            env[i + k] = level * static_cast<float>(std::sin(3.14159 * k / stroke));
        i += stroke + gap;
    }
    // A random gain from 0.8 to 1.2 on each sample roughens the bursts.
    for (size_t k = 0; k < b.size(); ++k) b[k] *= env[k] * static_cast<float>(0.8 + 0.4 * rng.unit());
    fadeEnds(b, 0.01, r);
    normalise(b, 0.6);
    return b;
}

// A sheet being moved: crackles of broadband noise that swell and fall.
Buffer paperRustle(Rng& rng, uint32_t r, double len) {
    Buffer b(frames(len, r), 0.0f);
    // 60 crackles per second of sound: 30 for the half-second sheet.
    const int crackles = static_cast<int>(len * 60);
    for (int c = 0; c < crackles; ++c) {
        Buffer n = noise(rng.range(0.004, 0.03), r, rng);
        highPass(n, rng.range(800, 2500), r);
        decay(n, 0.001, 0.006, r);
        const double t = rng.unit();
        const double swell = std::sin(3.14159 * t);
        // `t` sets both place and loudness, so crackles are strongest in the middle of the sound.
        // The subtraction is unsigned, so `len` must stay clearly above the longest crackle, 0.03
        // s; the shortest sheet here lasts 0.5 s.
        mixInto(b, n, swell * rng.range(0.2, 1.0), static_cast<size_t>(t * (b.size() - n.size() - 1)));
    }
    // A faint hiss under the crackles fills the pauses between them.
    Buffer hiss = noise(len, r, rng);
    bandPass(hiss, 3000, 0.7, r);
    adsr(hiss, len * 0.3, len * 0.2, 0.6, len * 0.4, r);
    mixInto(b, hiss, 0.15);
    fadeEnds(b, 0.01, r);
    normalise(b, 0.55);
    return b;
}

// Notes start `noteLen` apart but sound three times as long, so up to three ring together. The
// four pickup notes start at 0, 0.05, 0.1 and 0.15 s and end after 0.3 s. Each carries a quieter
// octave with a shorter decay, which makes the attack brighter than the tail.
Buffer arpeggio(const std::vector<double>& hz, double noteLen, double half, Wave w, uint32_t r) {
    Buffer b;
    for (size_t i = 0; i < hz.size(); ++i) {
        Buffer n = blip(w, hz[i], hz[i], noteLen * 3, half, r);
        Buffer o = blip(Wave::Sine, hz[i] * 2, hz[i] * 2, noteLen * 3, half * 0.6, r);
        mixInto(n, o, 0.3);
        // `b` starts empty and relies on mixInto() to lengthen it as later notes arrive.
        mixInto(b, n, 0.5, frames(noteLen * static_cast<double>(i), r));
    }
    fadeEnds(b, 0.005, r);
    normalise(b, 0.7);
    return b;
}

// At kRate the same 0.256 s would come to 5,644.8 frames, not a whole number, hence this effect's
// own rate.
Buffer makeSilence(Rng&, uint32_t r) { return silence(0.256, r); }

Buffer makePellet(Rng&, uint32_t r) {
    Buffer b = blip(Wave::Square, 1400, 380, 0.09, 0.03, r);
    lowPass(b, 5000, r);
    normalise(b, 0.5);
    return b;
}

Buffer makeEnemyFire(Rng& rng, uint32_t r) {
    Buffer b = blip(Wave::Saw, 620, 160, 0.16, 0.05, r);
    Buffer n = noise(0.16, r, rng);
    lowPass(n, 2000, r);
    decay(n, 0.001, 0.03, r);
    mixInto(b, n, 0.4);
    lowPass(b, 3500, r);
    normalise(b, 0.55);
    return b;
}

Buffer makeHit(Rng& rng, uint32_t r) {
    Buffer b = blip(Wave::Sine, 180, 70, 0.22, 0.06, r);
    Buffer n = noise(0.22, r, rng);
    lowPass(n, 900, r);
    decay(n, 0.001, 0.04, r);
    mixInto(b, n, 0.8);
    normalise(b, 0.8);
    return b;
}

Buffer makeHoming(Rng&, uint32_t r) {
    Buffer b = tone(Wave::Triangle, 500, 1300, 0.22, r);
    tremolo(b, 30, 0.7, r);
    adsr(b, 0.01, 0.05, 0.7, 0.08, r);
    normalise(b, 0.5);
    return b;
}

Buffer makeWave(Rng& rng, uint32_t r) {
    Buffer b = noise(0.32, r, rng);
    sweepBandPass(b, 400, 2200, 3, r);
    adsr(b, 0.06, 0.1, 0.6, 0.12, r);
    Buffer t = tone(Wave::Sine, 300, 600, 0.32, r);
    adsr(t, 0.05, 0.1, 0.5, 0.12, r);
    mixInto(b, t, 0.3);
    normalise(b, 0.6);
    return b;
}

Buffer makeTick(Rng&, uint32_t r) {
    Buffer b = blip(Wave::Sine, 1800, 1700, 0.04, 0.006, r);
    normalise(b, 0.6);
    return b;
}

// High tones start at 0 and 0.2 s, low ones at 0.1 and 0.3 s. Each lasts 0.09 s, leaving 10 ms
// between them, so they never add up and the mix factor of 0.4 sets the level.
Buffer makeWarning(Rng&, uint32_t r) {
    Buffer b;
    for (int i = 0; i < 2; ++i) {
        Buffer hi = tone(Wave::Square, 880, 880, 0.09, r), lo = tone(Wave::Square, 660, 660, 0.09, r);
        fadeEnds(hi, 0.005, r);
        fadeEnds(lo, 0.005, r);
        mixInto(b, hi, 0.4, frames(0.2 * i, r));
        mixInto(b, lo, 0.4, frames(0.2 * i + 0.1, r));
    }
    lowPass(b, 4000, r);
    return b;
}

Buffer makeBangSmall(Rng& rng, uint32_t r) { return explosion(rng, r, 0.35, 2400, 120); }
Buffer makeBangMedium(Rng& rng, uint32_t r) { return explosion(rng, r, 0.7, 1500, 90); }
Buffer makeBangBig(Rng& rng, uint32_t r) {
    Buffer b = explosion(rng, r, 1.5, 900, 60);
    Buffer rumble = noise(1.5, r, rng);
    lowPass(rumble, 150, r);
    lowPass(rumble, 150, r);
    decay(rumble, 0.05, 0.5, r);
    // Two passes at 150 Hz leave little of the noise, so it is brought to full level before
    // mixing; otherwise the factor of 0.5 would act on something barely audible.
    normalise(rumble, 1.0);
    mixInto(b, rumble, 0.5);
    normalise(b, 0.95);
    return b;
}

Buffer makeBeam(Rng&, uint32_t r) {
    Buffer b = tone(Wave::Saw, 220, 230, 0.3, r);
    // About a fifth above the first saw (331 / 220 = 1.5) and gliding the other way, so the blend
    // keeps shifting during the beam.
    Buffer c = tone(Wave::Saw, 331, 329, 0.3, r);
    mixInto(b, c, 0.6);
    tremolo(b, 24, 0.5, r);
    lowPass(b, 2500, r);
    adsr(b, 0.01, 0.05, 0.8, 0.06, r);
    normalise(b, 0.45);
    return b;
}

Buffer makeBulletHit(Rng& rng, uint32_t r) {
    Buffer b = noise(0.08, r, rng);
    highPass(b, 1200, r);
    decay(b, 0.0005, 0.012, r);
    Buffer p = blip(Wave::Sine, 2400, 1500, 0.08, 0.015, r);
    mixInto(b, p, 0.5);
    normalise(b, 0.5);
    return b;
}

Buffer makeClick(Rng& rng, uint32_t r) {
    // A pen tapped on the desk.
    Buffer b = noise(0.04, r, rng);
    bandPass(b, 2500, 4, r);
    decay(b, 0.0005, 0.004, r);
    Buffer k = blip(Wave::Sine, 900, 700, 0.04, 0.006, r);
    mixInto(b, k, 0.6);
    normalise(b, 0.6);
    return b;
}

Buffer makeMissile(Rng& rng, uint32_t r) {
    Buffer b = noise(0.6, r, rng);
    sweepBandPass(b, 300, 1800, 1.5, r);
    adsr(b, 0.03, 0.1, 0.7, 0.3, r);
    Buffer t = tone(Wave::Saw, 90, 180, 0.6, r);
    lowPass(t, 800, r);
    adsr(t, 0.02, 0.1, 0.5, 0.3, r);
    mixInto(b, t, 0.4);
    normalise(b, 0.7);
    return b;
}

Buffer makePickup(Rng&, uint32_t r) { return arpeggio({784, 988, 1175, 1568}, 0.05, 0.05, Wave::Triangle, r); }

Buffer makeUpgrade(Rng&, uint32_t r) {
    return arpeggio({523, 659, 784, 1047, 784, 1047, 1319, 1568}, 0.09, 0.12, Wave::Triangle, r);
}

Buffer makeSaveStation(Rng&, uint32_t r) {
    Buffer b = arpeggio({392, 494, 587, 784, 988}, 0.11, 0.25, Wave::Sine, r);
    // The notes are over after 0.77 s; this pad, an octave below the first of them, lasts 1.0 s
    // and carries the ending.
    Buffer pad = tone(Wave::Triangle, 196, 196, 1.0, r);
    adsr(pad, 0.2, 0.2, 0.6, 0.4, r);
    mixInto(b, pad, 0.2);
    normalise(b, 0.7);
    return b;
}

Buffer makeSwitch(Rng& rng, uint32_t r) {
    Buffer b;
    for (int i = 0; i < 2; ++i) {
        Buffer n = noise(0.05, r, rng);
        bandPass(n, i ? 1400 : 900, 5, r);
        decay(n, 0.0005, 0.008, r);
        // The second click, with a higher centre, starts at 0.07 s, 20 ms after the first has
        // ended, so the two are heard as a press and a catch.
        mixInto(b, n, 1.0, frames(0.07 * i, r));
    }
    normalise(b, 0.7);
    return b;
}

Buffer makeMenu(Rng& rng, uint32_t r) {
    // The pause menu: a sheet laid down with a soft chime.
    Buffer b = arpeggio({659, 880}, 0.06, 0.08, Wave::Sine, r);
    Buffer n = noise(0.15, r, rng);
    bandPass(n, 2500, 0.8, r);
    decay(n, 0.01, 0.03, r);
    mixInto(b, n, 0.3);
    normalise(b, 0.6);
    return b;
}

Buffer makeFreeze(Rng&, uint32_t r) {
    Buffer b;
    const double notes[] = {2637, 2349, 1976, 1760, 1568, 1319};
    // The bound must match the number of entries in `notes`. The last note starts at 0.225 s and
    // ends at 0.525 s, just inside the 0.55 s of the shimmer.
    for (int i = 0; i < 6; ++i) {
        Buffer n = blip(Wave::Sine, notes[i], notes[i] * 0.99, 0.3, 0.06, r);
        mixInto(b, n, 0.4, frames(0.045 * i, r));
    }
    Buffer ice = tone(Wave::Sine, 4000, 3000, 0.55, r);
    tremolo(ice, 40, 0.9, r);
    decay(ice, 0.01, 0.1, r);
    mixInto(b, ice, 0.15);
    normalise(b, 0.6);
    return b;
}

Buffer makeDoor(Rng& rng, uint32_t r) {
    Buffer b = noise(0.75, r, rng);
    sweepBandPass(b, 250, 120, 2, r);
    adsr(b, 0.05, 0.1, 0.8, 0.2, r);
    Buffer hum = tone(Wave::Saw, 70, 55, 0.75, r);
    lowPass(hum, 400, r);
    adsr(hum, 0.05, 0.1, 0.7, 0.2, r);
    mixInto(b, hum, 0.5);
    Buffer clunk = blip(Wave::Sine, 110, 60, 0.2, 0.04, r);
    // Starts at 0.55 s and lasts 0.2 s, so it ends together with the 0.75 s of noise and hum.
    mixInto(b, clunk, 0.8, frames(0.55, r));
    normalise(b, 0.8);
    return b;
}

Buffer makeTimeUp(Rng&, uint32_t r) {
    Buffer b = tone(Wave::Square, 440, 220, 1.0, r);
    // A semitone above the first tone (466 / 440 = 1.06). Both fall by an octave, so the harsh
    // interval holds to the end.
    Buffer c = tone(Wave::Square, 466, 233, 1.0, r);
    mixInto(b, c, 0.7);
    lowPass(b, 1500, r);
    adsr(b, 0.01, 0.2, 0.6, 0.4, r);
    normalise(b, 0.6);
    return b;
}

// The pen and paper variants differ in length, the pens also in filter centre, and each gets its
// own random pattern through its file name.
Buffer makePen1(Rng& g, uint32_t r) { return penScratch(g, r, 0.35, 3200); }
Buffer makePen2(Rng& g, uint32_t r) { return penScratch(g, r, 0.5, 2600); }
Buffer makePen3(Rng& g, uint32_t r) { return penScratch(g, r, 0.45, 3800); }
Buffer makePen4(Rng& g, uint32_t r) { return penScratch(g, r, 0.6, 2900); }
Buffer makePen5(Rng& g, uint32_t r) { return penScratch(g, r, 0.3, 4300); }
Buffer makePaper1(Rng& g, uint32_t r) { return paperRustle(g, r, 0.5); }
Buffer makePaper2(Rng& g, uint32_t r) { return paperRustle(g, r, 0.7); }
Buffer makePaper3(Rng& g, uint32_t r) { return paperRustle(g, r, 0.9); }

}  // namespace

// The table is built on the first call and lives as long as the program, so references to its
// entries stay valid.
const std::vector<SoundEffect>& soundEffects() {
    static const std::vector<SoundEffect> effects = {
        {"Silence.aif", "stretched to time delayed sounds", kSilenceRate, makeSilence},
        {"Pellet.aif", "pellet shot", kRate, makePellet},
        {"EnemyFire.aif", "enemy shot", kRate, makeEnemyFire},
        {"Hit.aif", "ship hit; refused action", kRate, makeHit},
        {"Homing.aif", "homing shot", kRate, makeHoming},
        {"Wave.aif", "wave shot", kRate, makeWave},
        {"Tick.aif", "last seconds of the match clock", kRate, makeTick},
        {"Warning.aif", "low shield", kRate, makeWarning},
        {"BangSmall.aif", "small explosion", kRate, makeBangSmall},
        {"BangMedium.aif", "medium explosion", kRate, makeBangMedium},
        {"BangBig.aif", "big explosion", kRate, makeBangBig},
        {"Beam.aif", "beam", kRate, makeBeam},
        {"BulletHit.aif", "shot hitting", kRate, makeBulletHit},
        {"Click.aif", "menu click", kRate, makeClick},
        {"Missile.aif", "missile launch", kRate, makeMissile},
        {"Pickup.aif", "pickup collected", kRate, makePickup},
        {"SaveStation.aif", "game saved", kRate, makeSaveStation},
        {"Switch.aif", "switch operated", kRate, makeSwitch},
        {"Menu.aif", "in-game menu opened or closed", kRate, makeMenu},
        {"Freeze.aif", "enemy frozen", kRate, makeFreeze},
        {"Door.aif", "door opening", kRate, makeDoor},
        {"Pen1.aif", "pen stroke", kRate, makePen1},
        {"Pen2.aif", "pen stroke", kRate, makePen2},
        {"Pen3.aif", "pen stroke", kRate, makePen3},
        {"Pen4.aif", "pen stroke", kRate, makePen4},
        {"Pen5.aif", "pen stroke", kRate, makePen5},
        {"Paper1.aif", "page turned", kRate, makePaper1},
        {"Paper2.aif", "page turned", kRate, makePaper2},
        {"Paper3.aif", "page turned", kRate, makePaper3},
        {"Upgrade.aif", "upgrade; a new best", kRate, makeUpgrade},
        {"TimeUp.aif", "match time over", kRate, makeTimeUp},
    };
    return effects;
}

PcmSound renderEffect(const SoundEffect& effect) {
    // A fresh stream for each effect makes the result independent of which others were rendered
    // before it.
    Rng rng(seedFromName(effect.file.c_str()));
    Buffer b = effect.make(rng, effect.rate);
    fadeEnds(b, 0.004, effect.rate);  // no click where a sound starts or stops
    // The rate must be the one the maker was given; another would change both pitch and length.
    return toPcm(b, effect.rate);
}

}  // namespace resgen
