// What the level tests play: a loud, finished mix and an explosion one-shot
// that carries an offset, as real ones do.
//
// The mix is a four-on-the-
// floor bar of the starter kit's own one-shots (kick on every beat, snare and
// clap on two and four, a chord stab on the off-beats, the crash every fourth
// bar) over a pumping sine bass, glued by a gentle bus saturation and brought
// to -1 dBFS peak at about -10 dBFS RMS, as a mastered club track sits.
// The explosion is a falling thump, a rumble and a crackle over the slow,
// one-sided pressure wave of a blast, which leaves its mean at -0.009 of a
// 0.9 peak. Both are made with plain double arithmetic, so the samples are the
// same on every machine. Header-only, like the kit they are made from.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/make-sample-kit/sample_kit.h"

namespace loudmix {

constexpr double kRate = samplekit::kRate;
constexpr double kPeak = 0.8912509381337456;  // -1 dBFS

struct Mix {
    std::vector<float> left, right;
};

// The kit sound at its own level, one channel (the first, or the side's own).
inline const std::vector<double>& channelOf(const samplekit::Sound& s, int side) {
    return s.channels[s.channels.size() > 1 ? static_cast<size_t>(side) : 0];
}

inline void place(std::vector<double>& out, const std::vector<double>& sound, int64_t at, double gain) {
    for (size_t i = 0; i < sound.size() && at + static_cast<int64_t>(i) < static_cast<int64_t>(out.size()); ++i)
        if (at + static_cast<int64_t>(i) >= 0) out[static_cast<size_t>(at) + i] += gain * sound[i];
}

// `bars` bars at `tempo`, bar 1 beat 1 on the first frame.
inline Mix makeLoudMix(double tempo, int bars) {
    using namespace samplekit;
    const double beat = kRate * 60.0 / tempo;
    const size_t frames = static_cast<size_t>(bars * 4.0 * beat);
    const Sound kickSound = kick(), snareSound = snare(), clapSound = clap(), stab = chordStab(), cymbal = crash();
    std::vector<double> sides[2] = {std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    const double roots[4] = {55.0, 43.65, 65.41, 49.0};  // A1, F1, C2, G1
    for (int side = 0; side < 2; ++side) {
        std::vector<double>& out = sides[side];
        for (int b = 0; b < bars * 4; ++b) {
            const int64_t at = static_cast<int64_t>(b * beat);
            place(out, channelOf(kickSound, side), at, 1.0);
            if (b % 2 == 1) {
                place(out, channelOf(snareSound, side), at, 0.55);
                place(out, channelOf(clapSound, side), at + static_cast<int64_t>(0.004 * kRate), 0.4);
            }
            place(out, channelOf(stab, side), at + static_cast<int64_t>(0.5 * beat), side == 0 ? 0.4 : 0.32);
            if (b % 16 == 0) place(out, channelOf(cymbal, side), at, 0.35);
        }
        // The bass ducks under each kick and swells back within the beat.
        double phase = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            const double inBeat = std::fmod(static_cast<double>(i), beat) / beat;
            const int bar = static_cast<int>(static_cast<double>(i) / (4.0 * beat));
            phase += roots[bar % 4] / kRate;
            phase -= std::floor(phase);
            const double pump = inBeat < 0.5 ? inBeat * 2.0 : 1.0;
            out[i] += 0.5 * pump * pump * sineOfCycles(phase);
        }
    }
    // Bus glue: x / (1 + |x| / 2) squeezes the transients as a loud master's
    // limiter does, then the whole mix goes to -1 dBFS peak.
    double peak = 1e-9;
    for (auto& out : sides)
        for (double& v : out) {
            v = v / (1.0 + 0.5 * std::fabs(v));
            peak = std::fmax(peak, std::fabs(v));
        }
    Mix mix;
    mix.left.resize(frames);
    mix.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        mix.left[i] = static_cast<float>(sides[0][i] * kPeak / peak);
        mix.right[i] = static_cast<float>(sides[1][i] * kPeak / peak);
    }
    return mix;
}

// The explosion, 2.5 s of stereo 16-bit at the kit's rate, at `path` inside a
// sample folder (for example "Crestline_Samples/Impacts/Blast.wav").
inline samplekit::Sound explosion(const std::string& path) {
    using namespace samplekit;
    Sound s{path, Encoding::Pcm16, {}};
    const size_t n = framesFor(2.5);
    std::vector<double> wave(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate / 0.3;
        wave[i] = -t * exponential(1.0 - t);  // the blast's under-pressure, one-sided
    }
    for (uint32_t side = 0; side < 2; ++side) {
        std::vector<double> out(n);
        Noise noise{0x626C6173u + side * 65537u};
        OnePole rumble, crackle;
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            phase += (28.0 + 14.0 * decay(t, 0.2)) / kRate;
            const double white = noise.next();
            out[i] = 0.8 * sineOfCycles(phase) * decay(t, 0.6) * std::fmin(1.0, t / 0.003) +
                     2.0 * rumble.lowpass(white, 150.0) * decay(t, 0.9) +
                     0.5 * (white - crackle.lowpass(white, 2000.0)) * decay(t, 0.15);
        }
        double peak = 1e-9;
        for (double v : out) peak = std::fmax(peak, std::fabs(v));
        double mean = 0.0, waveMean = 0.0;
        for (size_t i = 0; i < n; ++i) {
            out[i] *= 0.9 / peak;
            mean += out[i] / static_cast<double>(n);
            waveMean += wave[i] / static_cast<double>(n);
        }
        const double depth = (-0.009 - mean) / waveMean;
        const size_t fade = framesFor(0.005);
        for (size_t i = 0; i < n; ++i) {
            out[i] += depth * wave[i];
            if (n - 1 - i < fade) out[i] *= static_cast<double>(n - 1 - i) / static_cast<double>(fade);
        }
        s.channels.push_back(std::move(out));
    }
    return s;
}

}  // namespace loudmix
