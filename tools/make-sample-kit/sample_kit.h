// A small synthesised sample kit laid out the way users are told to lay out
// theirs: a "Crestline_Shouts" folder of vocal-like chops and a
// "Crestline_Samples" folder with category subfolders and one loose file.
// Every sound is computed with plain arithmetic (own sine and exponential,
// fixed noise seeds), so the files are the same bytes on every machine.
// Header-only so that tests can write the kit as their fixture.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace samplekit {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

enum class Encoding { Pcm16, Pcm24, Float32 };

// One file of the kit before encoding, with one vector of samples per channel. encodeWav takes the
// frame count from the first channel, so the channels must have equal length.
struct Sound {
    std::string relativePath;
    Encoding encoding = Encoding::Pcm16;
    std::vector<std::vector<double>> channels;
};

// sin(2 pi cycles) from a Taylor series on the folded quarter wave; better
// than 1e-7, and free of any math library's rounding.
inline double sineOfCycles(double cycles) {
    // Subtracting the nearest whole number of cycles leaves -0.5 to 0.5, and the next two lines
    // mirror the outer quarters inward. For 0.375 cycles, t is 0.75 pi and folds to 0.25 pi, which
    // has the same sine.
    double t = (cycles - std::floor(cycles + 0.5)) * 2.0 * kPi;
    if (t > 0.5 * kPi) t = kPi - t;
    if (t < -0.5 * kPi) t = -kPi - t;
    const double t2 = t * t;
    // The series up to the eleventh power in nested form, where each divisor is the product of the
    // next two factorial steps: 2*3, 4*5, up to 10*11.
    return t * (1.0 - t2 / 6.0 * (1.0 - t2 / 20.0 * (1.0 - t2 / 42.0 * (1.0 - t2 / 72.0 * (1.0 - t2 / 110.0)))));
}

// e^x by halving into the series' fast range and squaring back.
inline double exponential(double x) {
    int halvings = 0;
    // For x = 1 three halvings reach 0.125, and the result is then squared three times. The limit
    // of 64 ends the loop for an infinite x, which halving cannot shrink.
    while (std::fabs(x) > 0.125 && halvings < 64) {
        x *= 0.5;
        ++halvings;
    }
    double term = 1.0;
    double sum = 1.0;
    // Each term comes from the previous one, up to x^9 / 9!, which is ample for arguments of at
    // most 0.125.
    for (int n = 1; n < 10; ++n) {
        term *= x / n;
        sum += term;
    }
    while (halvings-- > 0) sum *= sum;
    return sum;
}

// The level falls to about 0.37 after `seconds` and to about 0.05 after three times that. It is a
// time constant, not a length.
inline double decay(double t, double seconds) { return exponential(-t / seconds); }

// A xorshift generator with values from just above -1 to just below 1. The seed must not be zero,
// since a zero state stays zero. The sequence depends on the seed alone, so adding, removing or
// reordering calls to next() changes the sound that follows.
struct Noise {
    uint32_t state;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// Chamberlin state-variable filter; stable for the cutoffs used here.
struct Resonator {
    double low = 0.0;
    double band = 0.0;
    double high = 0.0;
    void run(double in, double cutoff, double q) {
        // The argument is in cycles, so this is 2 sin(pi * cutoff / rate). It is worked out again
        // for each sample, which lets callers sweep the cutoff.
        const double f = 2.0 * sineOfCycles(cutoff / (2.0 * kRate));
        // The order matters: low uses the band of the previous sample, high uses the new low, and
        // band uses the new high. All three outputs stay readable after the call, and a larger q
        // means less damping and a narrower peak.
        low += f * band;
        high = in - low - band / q;
        band += f * high;
    }
};

struct OnePole {
    double state = 0.0;
    double lowpass(double in, double cutoff) {
        // Moves the state a fixed share of the way to the input. At 400 Hz that share is about
        // 0.055 per sample; a higher cutoff follows the input faster.
        state += (1.0 - exponential(-2.0 * kPi * cutoff / kRate)) * (in - state);
        return state;
    }
};

// Fractions of a frame are dropped: 0.005 s is 220.5 frames and gives 220.
inline size_t framesFor(double seconds) { return static_cast<size_t>(seconds * kRate); }

inline double lerp(double a, double b, double x) { return a + (b - a) * x; }

// Peak 0.9, then a 5 ms fade so that no file ends on a step.
inline void finish(Sound& sound) {
    // The tiny starting value prevents a division by zero for a silent sound. One peak is shared
    // by all channels, so the balance between left and right survives the scaling.
    double peak = 1e-9;
    for (const auto& ch : sound.channels)
        for (double v : ch) peak = std::fmax(peak, std::fabs(v));
    const size_t fade = framesFor(0.005);
    for (auto& ch : sound.channels) {
        for (double& v : ch) v *= 0.9 / peak;
        // Counts back from the end: the last sample is multiplied by 0, the one 110 places earlier
        // by 0.5. The second condition covers sounds shorter than the fade.
        for (size_t k = 0; k < fade && k < ch.size(); ++k) ch[ch.size() - 1 - k] *= static_cast<double>(k) / fade;
    }
}

struct Vowel {
    double f1, f2, f3;
};

// A sung syllable: a buzzing pulse with vibrato through three moving
// formants, with an optional breathy "h" or a plosive burst in front.
inline Sound shout(const char* name, double pitchFrom, double pitchTo, Vowel from, Vowel to, double breath,
                   double plosive, uint32_t seed) {
    Sound s{std::string("Crestline_Shouts/") + name + ".wav", Encoding::Pcm16, {}};
    const double seconds = 0.42;
    const size_t n = framesFor(seconds);
    std::vector<double> out(n);
    Noise noise{seed};
    Resonator formant[3];
    OnePole tilt;
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        const double x = t / seconds;
        // The voice waits until the breath is over and then rises over 20 ms. With a breath of
        // 0.06 it starts at 60 ms and is full at 80 ms; with 0 it starts to rise at once.
        const double voiceOn = t < breath ? 0.0 : std::fmin(1.0, (t - breath) / 0.02);
        // The glide runs in a straight line over the whole syllable, with a vibrato of 1.2 percent
        // either way at 5.5 Hz.
        const double pitch = lerp(pitchFrom, pitchTo, x) * (1.0 + 0.012 * sineOfCycles(5.5 * t));
        // The phase is summed step by step because the pitch moves; multiplying time by the
        // current pitch would bend the tone wrongly. Wrapping it to 0..1 also lets it serve
        // directly as a sawtooth below.
        phase += pitch / kRate;
        phase -= std::floor(phase);
        const double buzz = tilt.lowpass(2.0 * phase - 1.0, 2800.0) * voiceOn;
        // Noise is strong during the breath, then drops to a faint hiss that follows the voice.
        double air = noise.next() * (t < breath ? 0.2 : 0.04 * voiceOn);
        // The burst takes its own noise value, so a plosive also shifts the noise sequence used by
        // the rest of the syllable.
        if (plosive > 0.0) air += 2.0 * noise.next() * decay(t, plosive);
        const double source = buzz + air;
        const Vowel v{lerp(from.f1, to.f1, x), lerp(from.f2, to.f2, x), lerp(from.f3, to.f3, x)};
        // The three formants run side by side on the same source, each keeping its own filter
        // state; their band outputs are mixed below with falling weights.
        formant[0].run(source, v.f1, 8.0);
        formant[1].run(source, v.f2, 10.0);
        formant[2].run(source, v.f3, 12.0);
        // Rises from zero over 12 ms and falls over the last 90 ms.
        const double env = std::fmin(1.0, t / 0.012) * std::fmin(1.0, (seconds - t) / 0.09);
        out[i] = (formant[0].band + 0.7 * formant[1].band + 0.35 * formant[2].band) * env;
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

inline Sound kick() {
    Sound s{"Crestline_Samples/Perc/Kick.wav", Encoding::Pcm16, {}};
    const size_t n = framesFor(0.4);
    std::vector<double> out(n);
    Noise noise{0x6B69636Bu};
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        // The pitch drops from 155 Hz towards 45 Hz; the 3 ms noise burst below adds the click at
        // the start.
        phase += (45.0 + 110.0 * decay(t, 0.04)) / kRate;
        out[i] = sineOfCycles(phase) * decay(t, 0.12) + 0.3 * noise.next() * decay(t, 0.003);
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

inline Sound snare() {
    Sound s{"Crestline_Samples/Perc/Snare.wav", Encoding::Pcm16, {}};
    const size_t n = framesFor(0.25);
    std::vector<double> out(n);
    Noise noise{0x736E6172u};
    OnePole body;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        const double white = noise.next();
        // Taking the lowpassed part away from the noise leaves the highs, so one filter serves as
        // a highpass.
        const double bright = white - body.lowpass(white, 1500.0);
        out[i] = 0.6 * sineOfCycles(185.0 * t) * decay(t, 0.04) + bright * decay(t, 0.07);
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

inline Sound clap() {
    Sound s{"Crestline_Samples/Perc/Clap.wav", Encoding::Pcm16, {}};
    const size_t n = framesFor(0.3);
    std::vector<double> out(n);
    Noise noise{0x636C6170u};
    Resonator band;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        double env = 0.0;
        // Three bursts start at 0, 10 and 20 ms, each falling to about 0.08 before the next one
        // jumps back to 1. The longer tail takes over at 30 ms.
        for (int burst = 0; burst < 3; ++burst) {
            const double start = 0.01 * burst;
            if (t >= start && t < start + 0.01) env = std::fmax(env, decay(t - start, 0.004));
        }
        if (t >= 0.03) env = std::fmax(env, decay(t - 0.03, 0.08));
        // The envelope shapes the noise before the filter, so the filter's ringing smooths the
        // edges between bursts.
        band.run(noise.next() * env, 1200.0, 1.5);
        out[i] = band.band;
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

inline Sound noiseRiser() {
    Sound s{"Crestline_Samples/Risers/Noise Riser.wav", Encoding::Pcm24, {}};
    const double seconds = 2.5;
    const size_t n = framesFor(seconds);
    for (uint32_t side = 0; side < 2; ++side) {
        std::vector<double> out(n);
        // Each side has its own seed, so left and right carry different noise and the riser sounds
        // wide.
        Noise noise{0x72697365u + side * 7919u};
        Resonator sweep;
        for (size_t i = 0; i < n; ++i) {
            const double x = (i / kRate) / seconds;
            // A straight line in the exponent raises the cutoff by equal ratios in equal times:
            // halfway it is about 1342 Hz, not the 3150 Hz of a linear sweep.
            sweep.run(noise.next(), 300.0 * exponential(2.9957322735539909 * x), 2.5);  // 300 Hz to 6 kHz
            out[i] = sweep.band * x * x;
        }
        s.channels.push_back(std::move(out));
    }
    finish(s);
    return s;
}

inline Sound toneSweep() {
    Sound s{"Crestline_Samples/Risers/Tone Sweep.wav", Encoding::Pcm16, {}};
    const double seconds = 2.0;
    const size_t n = framesFor(seconds);
    std::vector<double> out(n);
    OnePole filter;
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = (i / kRate) / seconds;
        // The frequency goes from 110 Hz through 220 Hz at the midpoint to 440 Hz at the end.
        phase += 110.0 * exponential(2.0 * kLn2 * x) / kRate;  // two octaves up
        phase -= std::floor(phase);
        out[i] = filter.lowpass(2.0 * phase - 1.0, 400.0 + 5000.0 * x) * (0.2 + 0.8 * x);
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

inline Sound zap() {
    Sound s{"Crestline_Samples/FX/Zap.wav", Encoding::Float32, {}};
    const size_t n = framesFor(0.18);
    std::vector<double> out(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        // Falls from 2580 Hz towards 80 Hz with a 30 ms time constant, faster than the level, so
        // the low end of the sweep is still heard.
        phase += (80.0 + 2500.0 * decay(t, 0.03)) / kRate;
        out[i] = sineOfCycles(phase) * decay(t, 0.06);
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

inline Sound blip() {
    Sound s{"Crestline_Samples/FX/Blip.wav", Encoding::Pcm16, {}};
    const size_t n = framesFor(0.09);
    std::vector<double> out(n);
    OnePole soften;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        // The sign of the sine gives a square wave; the lowpass below rounds its edges, and the 1
        // ms rise avoids a click at the start.
        const double square = sineOfCycles(1320.0 * t) >= 0.0 ? 1.0 : -1.0;
        out[i] = soften.lowpass(square, 6000.0) * std::fmin(1.0, t / 0.001) * decay(t, 0.03);
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

inline Sound boom() {
    Sound s{"Crestline_Samples/Impacts/Boom.wav", Encoding::Pcm16, {}};
    const size_t n = framesFor(1.6);
    for (uint32_t side = 0; side < 2; ++side) {
        std::vector<double> out(n);
        Noise noise{0x626F6F6Du + side * 104729u};
        OnePole thump;
        double phase = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = i / kRate;
            // Drops from 60 Hz towards 32 Hz. The tone is the same on both sides, and only the
            // noise in the thump differs.
            phase += (32.0 + 28.0 * decay(t, 0.25)) / kRate;
            out[i] = sineOfCycles(phase) * decay(t, 0.5) + 1.5 * thump.lowpass(noise.next(), 400.0) * decay(t, 0.08);
        }
        s.channels.push_back(std::move(out));
    }
    finish(s);
    return s;
}

inline Sound crash() {
    Sound s{"Crestline_Samples/Cymbals/Crash.wav", Encoding::Pcm16, {}};
    const size_t n = framesFor(1.8);
    const double partials[6] = {587.0, 845.0, 1253.0, 1689.0, 2311.0, 3078.0};
    for (uint32_t side = 0; side < 2; ++side) {
        std::vector<double> out(n);
        Noise noise{0x63726173u + side * 15485863u};
        OnePole dark;
        for (size_t i = 0; i < n; ++i) {
            const double t = i / kRate;
            double metal = 0.0;
            // Six square waves whose frequencies share no simple ratio give a metallic clang. Each
            // adds or subtracts 0.15, so their sum stays within 0.9 either way.
            for (double f : partials) metal += sineOfCycles(f * t) >= 0.0 ? 0.15 : -0.15;
            const double raw = noise.next() + metal;
            const double bright = raw - dark.lowpass(raw, 4000.0);
            out[i] = bright * std::fmin(1.0, t / 0.002) * decay(t, 0.45);
        }
        s.channels.push_back(std::move(out));
    }
    finish(s);
    return s;
}

inline Sound chordStab() {
    Sound s{"Crestline_Samples/Chord Stab.wav", Encoding::Pcm16, {}};
    const size_t n = framesFor(0.6);
    std::vector<double> out(n);
    const double notes[3] = {261.63, 311.13, 392.00};  // C minor
    // Different starting phases keep the three sawtooth waves from beginning in step.
    double phases[3] = {0.0, 0.31, 0.67};
    OnePole filter;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / kRate;
        double saw = 0.0;
        for (int k = 0; k < 3; ++k) {
            phases[k] += notes[k] / kRate;
            phases[k] -= std::floor(phases[k]);
            saw += 2.0 * phases[k] - 1.0;
        }
        // The cutoff closes from 4300 Hz towards 300 Hz, so the stab starts bright and darkens as
        // it fades.
        out[i] = filter.lowpass(saw, 300.0 + 4000.0 * decay(t, 0.12)) * decay(t, 0.18);
    }
    s.channels.push_back(std::move(out));
    finish(s);
    return s;
}

// Builds the whole kit in memory, in the order in which writeSampleKit writes it. The last three
// numbers of each shout are breath, plosive and noise seed. Paths must differ, since a repeated
// one would overwrite the earlier file.
inline std::vector<Sound> kitSounds() {
    return {
        shout("Hey", 230.0, 200.0, {530, 1850, 2500}, {320, 2250, 3000}, 0.06, 0.0, 0x68657921u),
        shout("Yeah", 200.0, 235.0, {300, 2250, 3000}, {750, 1700, 2500}, 0.0, 0.0, 0x79656168u),
        shout("Ho", 190.0, 170.0, {560, 950, 2400}, {450, 800, 2400}, 0.07, 0.0, 0x686F6F6Fu),
        shout("Go", 180.0, 200.0, {500, 900, 2400}, {350, 700, 2300}, 0.0, 0.012, 0x676F676Fu),
        kick(),
        snare(),
        clap(),
        noiseRiser(),
        toneSweep(),
        zap(),
        blip(),
        boom(),
        crash(),
        chordStab(),
    };
}

// Writes the lowest bytes of v, least significant first, whatever the machine's byte order; bytes
// may be at most 4.
inline void putLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Rounded half away from zero after clipping, the same on every machine.
inline int32_t quantise(double v, double fullScale) {
    // At 16 bits 0.9 becomes 29490.3 and is stored as 29490. Both signs reach the same limit,
    // 32767 either way.
    const double x = std::fmax(-1.0, std::fmin(1.0, v)) * fullScale;
    return static_cast<int32_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
}

inline std::vector<uint8_t> encodeWav(const Sound& sound) {
    const uint32_t channels = static_cast<uint32_t>(sound.channels.size());
    const size_t frames = channels != 0 ? sound.channels[0].size() : 0;
    const uint32_t bytesPerSample = sound.encoding == Encoding::Pcm16 ? 2 : sound.encoding == Encoding::Pcm24 ? 3 : 4;
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * bytesPerSample);
    const uint32_t rate = static_cast<uint32_t>(kRate);
    // Float files carry the longer format chunk and the frame count in a
    // "fact" chunk, as non-PCM formats should.
    const bool isFloat = sound.encoding == Encoding::Float32;
    // Counts what follows the RIFF size field: the WAVE tag, the format chunk, the fact chunk for
    // floats, and the data chunk's own tag and size.
    const uint32_t headerBytes = isFloat ? 4 + 26 + 12 + 8 : 4 + 24 + 8;
    std::vector<uint8_t> b;
    b.reserve(8 + headerBytes + dataBytes + 1);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The pad byte counts in this size but not in the data chunk's size. It is needed when the
    // data length is odd, as for an odd number of mono 24-bit frames.
    putLe(b, headerBytes + dataBytes + (dataBytes & 1u), 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, isFloat ? 18 : 16, 4);
    putLe(b, isFloat ? 3 : 1, 2);
    putLe(b, channels, 2);
    putLe(b, rate, 4);
    putLe(b, rate * channels * bytesPerSample, 4);
    putLe(b, channels * bytesPerSample, 2);
    putLe(b, bytesPerSample * 8, 2);
    if (isFloat) {
        putLe(b, 0, 2);
        b.insert(b.end(), {'f', 'a', 'c', 't'});
        putLe(b, 4, 4);
        putLe(b, static_cast<uint32_t>(frames), 4);
    }
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, dataBytes, 4);
    for (size_t i = 0; i < frames; ++i) {
        // The channel loop sits inside the frame loop because WAV stores the samples of one frame
        // next to each other.
        for (const auto& ch : sound.channels) {
            switch (sound.encoding) {
                case Encoding::Pcm16:
                    // The cast to unsigned keeps the two's complement bits, so the low bytes of
                    // negative samples come out right.
                    putLe(b, static_cast<uint32_t>(quantise(ch[i], 32767.0)), 2);
                    break;
                case Encoding::Pcm24:
                    putLe(b, static_cast<uint32_t>(quantise(ch[i], 8388607.0)), 3);
                    break;
                case Encoding::Float32: {
                    const float f = static_cast<float>(ch[i]);
                    uint32_t u;
                    static_assert(sizeof u == sizeof f);
                    std::memcpy(&u, &f, sizeof u);
                    putLe(b, u, 4);
                    break;
                }
            }
        }
    }
    if (dataBytes & 1u) b.push_back(0);
    return b;
}

// Writes every file of the kit under `folder`. On failure `error` names the
// file and the reason; `written` lists the relative paths written so far.
inline bool writeSampleKit(const std::string& folder, std::vector<std::string>& written, std::string& error) {
    // Stops at the first failure and leaves the files already written in place.
    for (const Sound& sound : kitSounds()) {
        const std::filesystem::path path = std::filesystem::path(folder) / sound.relativePath;
        std::error_code ec;
        // Folders that already exist are no error, so the kit can be written again over an earlier
        // one.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            error = "cannot create " + path.parent_path().string() + ": " + ec.message();
            return false;
        }
        const std::vector<uint8_t> bytes = encodeWav(sound);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing before the check flushes buffered bytes, so a full disk shows up in the stream
        // state. A failed open leaves the same state set and is caught here too.
        out.close();
        if (!out) {
            error = "cannot write " + path.string();
            return false;
        }
        written.push_back(sound.relativePath);
    }
    return true;
}

}  // namespace samplekit
