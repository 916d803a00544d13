/*
 * Makes sounds as buffers of float samples and reshapes them in place. The generators turn a
 * duration into a sample count through frames(), so equal durations and rates give buffers that
 * line up for mixing. Envelopes and filters then overwrite the samples, each starting from fresh
 * state, so the order of the calls is the signal chain. Sums are not clipped; normalise() brings a
 * finished mix to a chosen peak.
 */
#include "data/synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace resgen::synth {

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
}

// Rounds to the nearest sample: 0.5 s at 22050 gives 11025, while 0.0004 s at 1000 gives 0, an
// empty buffer. Negative durations count as 0.
size_t frames(double seconds, uint32_t rate) {
    return static_cast<size_t>(std::max(0.0, std::round(seconds * rate)));
}

Buffer silence(double seconds, uint32_t rate) { return Buffer(frames(seconds, rate), 0.0f); }

Buffer tone(Wave wave, double fromHz, double toHz, double seconds, uint32_t rate) {
    Buffer b(frames(seconds, rate));
    double phase = 0;
    const double n = std::max<double>(1.0, static_cast<double>(b.size()));
    for (size_t i = 0; i < b.size(); ++i) {
        // Equal steps in time are equal ratios of pitch: from 220 to 880 the halfway point is 440.
        // Neither frequency may be 0.
        const double f = fromHz * std::pow(toHz / fromHz, static_cast<double>(i) / n);
        // The phase is summed in cycles rather than computed from i, so the wave does not jump
        // while its frequency changes.
        phase += f / rate;
        phase -= std::floor(phase);
        double v = 0;
        switch (wave) {
        case Wave::Sine: v = std::sin(kTwoPi * phase); break;
        case Wave::Triangle: v = 4 * std::abs(phase - 0.5) - 1; break;
        case Wave::Square: v = phase < 0.5 ? 0.7 : -0.7; break;
        case Wave::Saw: v = 2 * phase - 1; break;
        }
        b[i] = static_cast<float>(v);
    }
    return b;
}

Buffer noise(double seconds, uint32_t rate, Rng& rng) {
    Buffer b(frames(seconds, rate));
    for (float& v : b) v = static_cast<float>(rng.signedUnit());
    return b;
}

void decay(Buffer& b, double attack, double halfLife, uint32_t rate) {
    const size_t a = frames(attack, rate);
    // The log of the gain per sample; after halfLife * rate samples exp() gives 0.5. Half-lives
    // under one sample count as one.
    const double k = std::log(0.5) / std::max(halfLife * rate, 1.0);
    for (size_t i = 0; i < b.size(); ++i) {
        // Without an attack the ramp is skipped, which also avoids 0 / 0 at the first sample.
        const double up = a ? std::min(1.0, static_cast<double>(i) / a) : 1.0;
        const double down = i > a ? std::exp(k * static_cast<double>(i - a)) : 1.0;
        b[i] = static_cast<float>(b[i] * up * down);
    }
}

void adsr(Buffer& b, double attack, double decaySec, double sustain, double release, uint32_t rate) {
    const double n = static_cast<double>(b.size());
    const double a = attack * rate, d = decaySec * rate, r = release * rate;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i);
        double e;
        if (t < a) e = t / a;
        else if (t < a + d) e = 1 - (1 - sustain) * (t - a) / d;
        else e = sustain;
        // The release multiplies whatever stage is running: with n = 1000 and r = 200, sample 900
        // is halved.
        if (t > n - r) e *= std::max(0.0, (n - t) / r);
        b[i] = static_cast<float>(b[i] * e);
    }
}

void fadeEnds(Buffer& b, double seconds, uint32_t rate) {
    // Half the buffer at most, so the two ramps never overlap.
    const size_t n = std::min(frames(seconds, rate), b.size() / 2);
    for (size_t i = 0; i < n; ++i) {
        const float k = static_cast<float>(i) / static_cast<float>(n);
        b[i] *= k;
        b[b.size() - 1 - i] *= k;
    }
}

void tremolo(Buffer& b, double hz, double depth, uint32_t rate) {
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<float>(b[i] * (1 - depth * 0.5 * (1 + std::sin(kTwoPi * hz * i / rate))));
}

void lowPass(Buffer& b, double cutoff, uint32_t rate) {
    const double k = 1 - std::exp(-kTwoPi * cutoff / rate);
    double y = 0;
    for (float& v : b) v = static_cast<float>(y += k * (v - y));
}

void highPass(Buffer& b, double cutoff, uint32_t rate) {
    const double k = 1 - std::exp(-kTwoPi * cutoff / rate);
    double low = 0;
    for (float& v : b) {
        // Tracks the slow part as lowPass does; what remains after subtracting it is the high
        // part.
        low += k * (v - low);
        v = static_cast<float>(v - low);
    }
}

namespace {
// State-variable filter, one step; returns the band-pass output.
struct Svf {
    double low = 0, band = 0;
    double step(double in, double f, double q) {
        low += f * band;
        const double high = in - low - band / q;
        band += f * high;
        return band;
    }
};
}  // namespace

void bandPass(Buffer& b, double centre, double q, uint32_t rate) { sweepBandPass(b, centre, centre, q, rate); }

void sweepBandPass(Buffer& b, double fromHz, double toHz, double q, uint32_t rate) {
    Svf s;
    const double n = std::max<double>(1.0, static_cast<double>(b.size()));
    for (size_t i = 0; i < b.size(); ++i) {
        const double c = fromHz * std::pow(toHz / fromHz, static_cast<double>(i) / n);
        // The cap keeps f at 1 or below (2 sin(pi/6) = 1), as this filter turns unstable at high
        // settings.
        const double f = 2 * std::sin(std::numbers::pi * std::min(c, rate / 6.0) / rate);
        b[i] = static_cast<float>(s.step(b[i], f, q));
    }
}

void scale(Buffer& b, double gain) {
    for (float& v : b) v = static_cast<float>(v * gain);
}

void mixInto(Buffer& dst, const Buffer& src, double gain, size_t offset) {
    if (dst.size() < offset + src.size()) dst.resize(offset + src.size(), 0.0f);
    for (size_t i = 0; i < src.size(); ++i) dst[offset + i] += static_cast<float>(src[i] * gain);
}

void normalise(Buffer& b, double peak) {
    float top = 0;
    for (float v : b) top = std::max(top, std::abs(v));
    // A silent buffer stays as it is, since its gain would divide by zero.
    if (top > 0) scale(b, peak / top);
}

}  // namespace resgen::synth
