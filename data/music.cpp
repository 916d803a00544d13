/*
 * Turns the description of a tune into a finished mono loop, and runs the external program that
 * encodes a WAVE file to MP3. Rendering adds synthesised notes to a buffer as long as the tune,
 * and whatever rings past its end is added at its start, so that the loop repeats without a cut.
 * One random stream, seeded from the tune's file name, serves the bass, the drums, the composing
 * and a plucked lead in that order, so a change to an earlier part can alter the later ones. The
 * encoder is started from a full path such as the PATH search returns, and its process id must
 * then be waited for.
 */
#include "data/music.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include "data/rng.h"
#include "data/synth.h"

extern char** environ;

namespace resgen {

using namespace synth;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kTwoPi = 2 * std::numbers::pi;

const std::vector<int> kIonian{0, 2, 4, 5, 7, 9, 11};
const std::vector<int> kDorian{0, 2, 3, 5, 7, 9, 10};
const std::vector<int> kPhrygian{0, 1, 3, 5, 7, 8, 10};
const std::vector<int> kLydian{0, 2, 4, 6, 7, 9, 11};
const std::vector<int> kAeolian{0, 2, 3, 5, 7, 8, 10};
const std::vector<int> kHarmonicMinor{0, 2, 3, 5, 7, 8, 11};

// MIDI note 69 is 440 Hz and twelve notes make an octave, so 57 gives 220 Hz. Fractional notes
// work too.
double hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

int degreeToMidi(const Tune& t, int degree, int octave) {
    const int n = static_cast<int>(t.mode.size());
    // Rounds down for negative degrees as well, which keeps idx within 0 to n - 1. With seven
    // steps, degree -3 gives octave -1 and index 4, where plain division would leave a negative
    // index.
    const int oct = (degree >= 0 ? degree / n : -((-degree + n - 1) / n));
    const int idx = degree - oct * n;
    // For root 60 in kIonian, degree 9 at octave 0 is one octave up at index 2: 60 + 12 + 4 = 76.
    return t.rootMidi + 12 * (octave + oct) + t.mode[idx];
}

// Plucked string: a ring of noise one period long is read round and round, and is smoothed a
// little on the way, so the noise settles into a decaying pitch. It draws one random number per
// ring entry, so the pitch of a note decides how far the shared stream moves on.
Buffer pluck(double f, double len, Rng& rng, double brightness) {
    Buffer b(frames(len, kRate));
    // The period is cut to whole samples: 440 Hz gives 100. At least two are kept, so that an
    // entry has a different neighbour to blend with.
    const size_t period = std::max<size_t>(2, static_cast<size_t>(kRate / f));
    std::vector<float> ring(period);
    for (float& v : ring) v = static_cast<float>(rng.signedUnit());
    size_t pos = 0;
    for (float& v : b) {
        const size_t next = (pos + 1) % period;
        const float out = ring[pos];
        // Blending with the next entry wears away the high partials, fastest when brightness is
        // 0.5; the factor 0.996 makes the whole string die away.
        ring[pos] = static_cast<float>((ring[pos] * brightness + ring[next] * (1 - brightness)) * 0.996);
        v = out;
        pos = next;
    }
    fadeEnds(b, 0.003, kRate);
    return b;
}

// The two overtones are not whole multiples of f, which gives the metallic sound. They get a
// shorter decay of their own before mixing and then share the decay of the whole, so the strike is
// bright and the ring is nearly a pure sine.
Buffer bell(double f, double len) {
    Buffer b = tone(Wave::Sine, f, f, len, kRate);
    Buffer p = tone(Wave::Sine, f * 2.76, f * 2.76, len, kRate);
    Buffer q = tone(Wave::Sine, f * 5.4, f * 5.4, len, kRate);
    decay(p, 0.001, len / 8, kRate);
    decay(q, 0.001, len / 16, kRate);
    mixInto(b, p, 0.35);
    mixInto(b, q, 0.15);
    decay(b, 0.002, len / 4, kRate);
    fadeEnds(b, 0.003, kRate);
    return b;
}

Buffer flute(double f, double len) {
    Buffer b(frames(len, kRate));
    double phase = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The vibrato swings the pitch by 0.6 percent and grows to its full depth over the first
        // quarter second.
        const double vib = 1 + 0.006 * std::sin(kTwoPi * 5.2 * t) * std::min(1.0, t * 4);
        // The phase is summed sample by sample because the frequency changes; computing it from f
        // * vib * t would make the pitch swing wider as the note goes on.
        phase += f * vib / kRate;
        b[i] = static_cast<float>(std::sin(kTwoPi * phase) + 0.2 * std::sin(2 * kTwoPi * phase));
    }
    adsr(b, 0.04, 0.05, 0.8, std::min(0.08, len / 3), kRate);
    return b;
}

// The second square is 0.4 percent sharp, so the two drift in and out of phase: at 440 Hz about
// 1.8 times a second.
Buffer squareLead(double f, double len) {
    Buffer b = tone(Wave::Square, f, f, len, kRate);
    Buffer d = tone(Wave::Square, f * 1.004, f * 1.004, len, kRate);
    mixInto(b, d, 0.6);
    lowPass(b, 2400, kRate);
    adsr(b, 0.005, 0.08, 0.6, std::min(0.05, len / 3), kRate);
    return b;
}

// Builds a note from two saws 0.3 percent below and above its pitch. The envelope times are
// fractions of len, so they fit at any tempo.
Buffer padChord(const std::vector<double>& freqs, double len) {
    Buffer b(frames(len, kRate), 0.0f);
    for (double f : freqs) {
        mixInto(b, tone(Wave::Saw, f * 0.997, f * 0.997, len, kRate), 0.3);
        mixInto(b, tone(Wave::Saw, f * 1.003, f * 1.003, len, kRate), 0.3);
    }
    lowPass(b, 900, kRate);
    lowPass(b, 900, kRate);
    adsr(b, len * 0.25, len * 0.1, 0.8, len * 0.3, kRate);
    return b;
}

Buffer kick() {
    Buffer b = tone(Wave::Sine, 130, 42, 0.25, kRate);
    decay(b, 0.001, 0.06, kRate);
    return b;
}

Buffer snare(Rng& rng) {
    Buffer n = noise(0.18, kRate, rng);
    bandPass(n, 1800, 0.9, kRate);
    decay(n, 0.001, 0.035, kRate);
    Buffer t = tone(Wave::Triangle, 220, 180, 0.18, kRate);
    decay(t, 0.001, 0.02, kRate);
    mixInto(n, t, 0.5);
    return n;
}

Buffer hat(Rng& rng) {
    Buffer n = noise(0.05, kRate, rng);
    highPass(n, 6000, kRate);
    decay(n, 0.0005, 0.008, kRate);
    return n;
}

// Patterns repeat when shorter than the bar: "x....." over twelve sixteenths plays at 0 and 6. An
// empty pattern is silent, and the length test also keeps the remainder from dividing by zero. Any
// character but '.' counts as a hit.
bool step(const char* pattern, int i) {
    const int n = static_cast<int>(std::char_traits<char>::length(pattern));
    return n > 0 && pattern[i % n] != '.';
}

// Adds `src` at `offset`, wrapping whatever runs past the end of the loop to its start.
void mixLooped(Buffer& loop, const Buffer& src, double gain, size_t offset) {
    for (size_t i = 0; i < src.size(); ++i) loop[(offset + i) % loop.size()] += static_cast<float>(src[i] * gain);
}

// A phrase of melody: scale degrees per eighth, -1000 for a rest, continued notes marked by
// the duration that follows each start.
struct Note {
    // Counted from the start of the phrase, not of the bar: with eight eighths to a bar, 11 is the
    // fourth eighth of the second bar.
    int eighth;
    int degree;
    int length;
};

// Random walk over scale degrees, starting an octave above the first chord's root. Notes come out
// in rising order of time and do not cross a bar line; renderTune relies on the order.
std::vector<Note> composePhrase(const Tune& t, Rng& rng, int bars, int firstBar) {
    std::vector<Note> notes;
    const int eighths = t.beatsPerBar * 2;
    int degree = t.chords[static_cast<size_t>(firstBar) % t.chords.size()] + 7;
    for (int bar = 0; bar < bars; ++bar) {
        const int chord = t.chords[static_cast<size_t>(firstBar + bar) % t.chords.size()];
        for (int e = 0; e < eighths;) {
            const bool strong = e % 2 == 0;
            // The first eighth of a bar skips this test, so a bar always opens with a note.
            if (e != 0 && rng.unit() > t.leadDensity) {
                ++e;
                continue;
            }
            degree += rng.below(5) - 2;
            if (strong) {  // land on the chord on the beats
                // Steps above the chord's root, folded into 0 to 6 even when the difference is
                // negative. Root, third and fifth stay; 1, 3 and 5 move down a step and 6 moves up
                // to the next root. For chord 5 and degree 8, rel is 3 and the degree becomes 7,
                // the chord's third.
                const int rel = ((degree - chord) % 7 + 7) % 7;
                if (rel != 0 && rel != 2 && rel != 4) degree += (rel == 1 || rel == 3 || rel == 5) ? -1 : 1;
            }
            degree = std::clamp(degree, 4, 14);
            int len = 1 + rng.below(strong ? 3 : 2);
            // Cuts the note at the bar line; as len is at least 1, the loop still advances.
            len = std::min(len, eighths - e);
            notes.push_back({bar * eighths + e, degree, len});
            e += len;
        }
    }
    return notes;
}

}  // namespace

// Built on the first call and kept for the life of the program. It copies the mode vectors above,
// so it must not be called before they are constructed, as from a static initialiser in another
// file.
const std::vector<Tune>& tunes() {
    static const std::vector<Tune> list = {
        {"Menu.mp3", 60, kIonian, {0, 5, 3, 4}, 96, 4, 12, Lead::Bell, 0.55,
         "x...o...", "", "", "..x...x...x...x.", 0.35, 0.5},
        {"Forest.mp3", 67, kIonian, {0, 3, 4, 0, 5, 3, 1, 4}, 120, 3, 20, Lead::Flute, 0.6,
         "x.o.o.", "x.....", "", "..x...x...x.", 0.25, 0.35},
        {"Ice Caves.mp3", 64, kLydian, {0, 1, 0, 4}, 72, 4, 8, Lead::Bell, 0.35,
         "x.......", "", "", "", 0.55, 0.6},
        {"Volcano.mp3", 52, kPhrygian, {0, 1, 0, 6}, 100, 4, 12, Lead::Square, 0.45,
         "xx.xx.ox", "x.....x.x.......", "....x.......x...", "", 0.2, 0.3},
        {"Factory.mp3", 57, kAeolian, {0, 5, 6, 4}, 124, 4, 16, Lead::Pluck, 0.7,
         "xoxoxoxo", "x...x...x...x...", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.15, 0.2},
        {"Wasteland.mp3", 62, kDorian, {0, 3, 0, 6}, 84, 4, 12, Lead::Pluck, 0.4,
         "x.....o.", "x.......x.......", "", "....x.......x...", 0.4, 0.35},
        {"Boss.mp3", 59, kHarmonicMinor, {0, 5, 3, 4}, 150, 4, 20, Lead::Square, 0.6,
         "xxxxoxxx", "x..x..x.x..x..x.", "....x.......x..x", "xxxxxxxxxxxxxxxx", 0.2, 0.3},
    };
    return list;
}

PcmSound renderTune(const Tune& t) {
    // Renaming a tune gives it another melody, since the name is the seed.
    Rng rng(seedFromName(t.file.c_str()));
    const double beat = 60.0 / t.bpm, eighth = beat / 2, sixteenth = beat / 4;
    const double barLen = beat * t.beatsPerBar;
    Buffer loop(frames(barLen * t.bars, kRate), 0.0f);
    // Offsets are taken from the time since the start of the tune, so rounding to frames does not
    // add up over the bars.
    auto at = [](double seconds) { return frames(seconds, kRate); };

    // Held chords and bass.
    for (int bar = 0; bar < t.bars; ++bar) {
        const int chord = t.chords[static_cast<size_t>(bar) % t.chords.size()];
        if (t.pad > 0) {
            std::vector<double> f;
            for (int k : {0, 2, 4}) f.push_back(hz(degreeToMidi(t, chord + k, 0)));
            // A pad lasts 5 percent longer than its bar, so it overlaps the next chord; the last
            // one wraps into the first.
            mixLooped(loop, padChord(f, barLen * 1.05), t.pad * 0.35, at(bar * barLen));
        }
        for (int e = 0; e < t.beatsPerBar * 2; ++e) {
            if (!step(t.bassSteps, e)) continue;
            const char kind = t.bassSteps[e % std::char_traits<char>::length(t.bassSteps)];
            // Four scale steps above the chord's root is its fifth. With root 60 in kIonian and
            // chord 0, 'x' is note 36 and 'o' is 43.
            const double f = hz(degreeToMidi(t, chord + (kind == 'o' ? 4 : 0), -2));
            Buffer b = pluck(f, eighth * 1.8, rng, 0.35);
            lowPass(b, 700, kRate);
            mixLooped(loop, b, 0.55, at(bar * barLen + e * eighth));
        }
    }

    // Drums.
    const Buffer k = kick(), s = snare(rng), h = hat(rng);
    for (int bar = 0; bar < t.bars; ++bar)
        for (int i = 0; i < t.beatsPerBar * 4; ++i) {
            const size_t o = at(bar * barLen + i * sixteenth);
            if (step(t.kickSteps, i)) mixLooped(loop, k, 0.7, o);
            if (step(t.snareSteps, i)) mixLooped(loop, s, 0.35, o);
            // Hats on even sixteenths, the eighths, are louder: 0.18 against 0.12.
            if (step(t.hatSteps, i)) mixLooped(loop, h, 0.12 + 0.06 * (i % 2 == 0), o);
        }

    // Melody: two phrases of four bars, in the order A B A B', the lead an octave lower in
    // the last pass of the longer tunes.
    Buffer lead(loop.size(), 0.0f);
    const int phraseBars = 4;
    const auto a = composePhrase(t, rng, phraseBars, 0);
    const auto b = composePhrase(t, rng, phraseBars, phraseBars);
    // Same arguments as b but a different melody, because the stream has moved on.
    const auto b2 = composePhrase(t, rng, phraseBars, phraseBars);
    for (int p = 0; p * phraseBars < t.bars; ++p) {
        // The phrases were composed over the chords from bar 0 and bar 4. They fit wherever they
        // recur because the chord lists have four or eight entries; a list of three would put
        // other chords under the repeats.
        const auto& phrase = p % 2 == 0 ? a : (p % 4 == 3 ? b2 : b);
        // Seven degrees make an octave. With 20 bars the order is A B A B' A, and the last A is
        // the lowered one.
        const int shift = (t.bars >= 16 && p == t.bars / phraseBars - 1) ? -7 : 0;
        for (const Note& n : phrase) {
            const int barOf = p * phraseBars + n.eighth / (t.beatsPerBar * 2);
            // Ends a phrase early when the bars are not a multiple of four; breaking is enough
            // because the notes are in order.
            if (barOf >= t.bars) break;
            const double start = p * phraseBars * barLen + n.eighth * eighth;
            const double f = hz(degreeToMidi(t, n.degree + shift, 0));
            const double len = n.length * eighth;
            Buffer v;
            switch (t.lead) {
            // Bell and pluck ring on past the written length, while flute and square stop short of
            // it to separate the notes.
            case Lead::Bell: v = bell(f, len + 1.0); break;
            case Lead::Flute: v = flute(f, len * 0.95); break;
            case Lead::Pluck: v = pluck(f, len + 0.4, rng, 0.55); break;
            case Lead::Square: v = squareLead(f, len * 0.9); break;
            }
            mixLooped(lead, v, 0.3, at(start));
        }
    }
    // The echo runs around the loop twice so that its tail wraps into the beginning.
    if (t.echo > 0) {
        // Adding the size before subtracting the delay below keeps the unsigned index from going
        // under zero, so the loop must be at least three eighths long. As wet feeds on itself, an
        // echo of 0.5 repeats at 0.5, 0.25, 0.125 and so on.
        const size_t delay = at(eighth * 3);
        Buffer wet = lead;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < wet.size(); ++i)
                wet[i] = lead[i] + static_cast<float>(t.echo * wet[(i + wet.size() - delay) % wet.size()]);
        lead = wet;
    }
    mixInto(loop, lead, 1.0);
    normalise(loop, 0.85);
    return toPcm(loop, kRate);
}

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry is skipped, not taken as the current directory. The first match
        // wins.
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The path is used as given, without a PATH search. A process id shows only that the process was
// created; if the program cannot be run, the failure may first appear in waitForEncoder.
std::optional<pid_t> startMp3Encoder(const std::string& lame, const std::string& wavePath,
                                     const std::string& mp3Path) {
    std::vector<std::string> args = {lame, "--quiet", "--noreplaygain", "-m", "m", "-b", "96",
                                     wavePath, mp3Path};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete by now and stay alive
    // until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, lame.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    return pid;
}

// Collects the process, so call it once per process id. A signal that interrupts the wait just
// restarts it; a nonzero exit code or death by a signal gives false.
bool waitForEncoder(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace resgen
