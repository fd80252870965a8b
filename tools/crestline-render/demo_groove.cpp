/*
 * Synthesises a stereo drum and bass loop by adding short voices into two channels that start
 * silent. synthesiseDemoGroove walks every bar in sixteenths and hands the start sample of each
 * hit to the kick, hat and bass helpers, which mix on top of what is there and stop at the end of
 * the buffer. The hats draw from one shared noise generator, so the order of the calls decides
 * which noise each hat gets. The key helpers turn note names into pitch classes and back.
 */
#include "demo_groove.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kTwoPi = 6.283185307179586;
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Holds references, so a copy passed by value still writes into the caller's channels; those must
// outlive it.
struct Stereo {
    std::vector<float>& left;
    std::vector<float>& right;
};

// A fixed xorshift, so the hats hiss the same on every run and every machine.
struct HatNoise {
    // Must not be zero: the shifts and xors would then give zero for ever.
    uint32_t state = 0x2545F491u;
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Reading the 32 bits as signed and dividing by 2^31 spreads the values over -1 to 1.
        return static_cast<float>(static_cast<int32_t>(state)) * (1.0f / 2147483648.0f);
    }
};

// Equal temperament around A4: note 69 gives 440 Hz, note 57 gives 220 Hz.
double noteFrequency(int midiNote) { return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0); }

// Used as y = x + c * (y - x), so a larger coefficient means a lower cutoff. 7000 Hz at 44100
// gives exp(-0.997), about 0.37.
double onePoleCoefficient(double cutoff, double sampleRate) { return std::exp(-kTwoPi * cutoff / sampleRate); }

// A sine whose pitch falls from about 156 Hz to 46 Hz within the first 40 ms:
// the click of the beater, then the boom. Slightly saturated for weight.
void addKick(Stereo out, int64_t start, double sampleRate, float level) {
    // A hit near the end is cut to the samples left, which keeps the writes below inside the
    // buffer.
    const int64_t length =
        std::min<int64_t>(static_cast<int64_t>(0.45 * sampleRate), static_cast<int64_t>(out.left.size()) - start);
    double phase = 0.0;
    const float drive = 1.6f;
    // Undoes the level change of the saturation: a body of 1 comes out at exactly the given level.
    const float norm = 1.0f / std::tanh(drive);
    for (int64_t i = 0; i < length; ++i) {
        double t = static_cast<double>(i) / sampleRate;
        // The phase is summed sample by sample, so the falling pitch bends the wave without a
        // jump. The frequency is 156 Hz at the start and about 86 Hz after 30 ms.
        phase += kTwoPi * (46.0 + 110.0 * std::exp(-t / 0.03)) / sampleRate;
        double attack = std::min(1.0, t / 0.0015);
        float body = static_cast<float>(std::sin(phase) * std::exp(-t / 0.22) * attack);
        float value = level * std::tanh(drive * body) * norm;
        out.left[start + i] += value;
        out.right[start + i] += value;
    }
}

// High-passed noise with a fast decay; pan > 0 leans right.
void addHat(Stereo out, int64_t start, double sampleRate, float level, double decay, float pan, HatNoise& noise) {
    // Seven time constants bring the noise down to about 0.001 of its start, so stopping there
    // leaves no audible edge.
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(decay * 7.0 * sampleRate),
                                             static_cast<int64_t>(out.left.size()) - start);
    const float lowpass = static_cast<float>(onePoleCoefficient(7000.0, sampleRate));
    // The two gains add up to the level: a pan of 0.3 gives 0.35 of it left and 0.65 right.
    const float leftGain = level * (1.0f - pan) * 0.5f;
    const float rightGain = level * (1.0f + pan) * 0.5f;
    float low = 0.0f;
    for (int64_t i = 0; i < length; ++i) {
        double t = static_cast<double>(i) / sampleRate;
        float white = noise.next();
        // Tracks the part of the noise below 7 kHz; subtracting it on the next line leaves the
        // highs.
        low = white + lowpass * (low - white);
        float value = (white - low) * static_cast<float>(std::exp(-t / decay));
        out.left[start + i] += value * leftGain;
        out.right[start + i] += value * rightGain;
    }
}

// Correction for the saw's jump, non-zero only within one sample of the wrap; step is the phase
// advance per sample. At phase 0 it is -1, so the saw's -1 becomes 0, and just below phase 1 it
// nears +1, which also pulls the saw to 0. The rounded jump aliases less.
float polyBlep(double phase, double step) {
    if (phase < step) {
        double x = phase / step;
        return static_cast<float>(x + x - x * x - 1.0);
    }
    if (phase > 1.0 - step) {
        double x = (phase - 1.0) / step;
        return static_cast<float>(x * x + x + x + 1.0);
    }
    return 0.0f;
}

// Two slightly detuned saws through a two-pole low-pass whose cutoff snaps
// open at the note start and settles low: a short plucked bass.
void addBassNote(Stereo out, int64_t start, int64_t length, double sampleRate, int midiNote, float level) {
    length = std::min<int64_t>(length, static_cast<int64_t>(out.left.size()) - start);
    const double frequency = noteFrequency(midiNote);
    // About 5 cents below and above the note, so the two saws beat slowly against each other.
    const double steps[2] = {frequency * 0.9971 / sampleRate, frequency * 1.0029 / sampleRate};
    double phases[2] = {0.0, 0.5};
    // At least one sample, because the tail below divides by it.
    const int64_t release = std::max<int64_t>(1, static_cast<int64_t>(0.02 * sampleRate));
    float stage1 = 0.0f, stage2 = 0.0f;
    for (int64_t i = 0; i < length; ++i) {
        double t = static_cast<double>(i) / sampleRate;
        float saw = 0.0f;
        for (int v = 0; v < 2; ++v) {
            saw += static_cast<float>(2.0 * phases[v] - 1.0) - polyBlep(phases[v], steps[v]);
            phases[v] += steps[v];
            if (phases[v] >= 1.0) phases[v] -= 1.0;
        }
        // The cutoff starts at 1660 Hz and falls towards 160 Hz, so the coefficient is worked out
        // afresh for every sample.
        float pole = static_cast<float>(onePoleCoefficient(160.0 + 1500.0 * std::exp(-t / 0.06), sampleRate));
        stage1 = saw + pole * (stage1 - saw);
        stage2 = stage1 + pole * (stage2 - stage1);
        double attack = std::min(1.0, t / 0.003);
        // Counts back from the shortened length, so a note cut off by the end of the buffer fades
        // out too.
        double tail = std::min(1.0, static_cast<double>(length - i) / static_cast<double>(release));
        float value = level * 0.5f * stage2 * static_cast<float>(attack * tail);
        out.left[start + i] += value;
        out.right[start + i] += value;
    }
}

// The bass stays between E1 and D#2 whatever the key.
int bassNote(int pitchClass, int interval) { return 28 + (pitchClass + interval + 8) % 12; }

}  // namespace

// Spelling and case must match exactly; on failure pitchClass keeps the value it had.
bool pitchClassFromName(const std::string& name, int& pitchClass) {
    for (int i = 0; i < 12; ++i)
        if (name == kNoteNames[i]) {
            pitchClass = i;
            return true;
        }
    static const char* const flats[12] = {"", "Db", "", "Eb", "", "", "Gb", "", "Ab", "", "Bb", ""};
    for (int i = 0; i < 12; ++i)
        if (flats[i][0] != '\0' && name == flats[i]) {
            pitchClass = i;
            return true;
        }
    return false;
}

std::string keyName(const GrooveKey& key) {
    // The double remainder also folds negative classes into 0 to 11: -1 becomes 11, B.
    return std::string(kNoteNames[((key.pitchClass % 12) + 12) % 12]) + (key.minor ? " minor" : " major");
}

std::vector<std::vector<float>> synthesiseDemoGroove(double sampleRate, double tempo, int bars, GrooveKey key) {
    const double samplesPerBeat = sampleRate * 60.0 / tempo;
    const int64_t frames = static_cast<int64_t>(std::llround(bars * 4.0 * samplesPerBeat));
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(frames), 0.0f));
    Stereo out{channels[0], channels[1]};
    HatNoise noise;
    // i - VI - III - VII in minor, I - V - vi - IV in major.
    const int minorRoots[4] = {0, 8, 3, 10};
    const int majorRoots[4] = {0, 7, 9, 5};
    const int pitchClass = ((key.pitchClass % 12) + 12) % 12;
    const double sixteenth = samplesPerBeat / 4.0;
    for (int bar = 0; bar < bars; ++bar) {
        // Semitones above the key note, one root per bar, starting over every four bars. A minor
        // walks A, F, C, G.
        const int root = (key.minor ? minorRoots : majorRoots)[bar % 4];
        for (int step = 0; step < 16; ++step) {
            // Worked out from the start of the groove rather than by adding up rounded steps, so
            // the error stays within half a sample however many bars there are.
            const int64_t at = static_cast<int64_t>(std::llround((bar * 16 + step) * sixteenth));
            if (at >= frames) break;
            if (step % 4 == 0) addKick(out, at, sampleRate, 0.6f);
            // Steps 2, 6, 10 and 14 fall halfway between the kicks.
            if (step % 4 == 2) {
                bool open = step == 14 && bar % 2 == 1;
                addHat(out, at, sampleRate, open ? 0.11f : 0.09f, open ? 0.09 : 0.025, 0.3f, noise);
                // At 1.6 sixteenths the note is over before the next kick, two sixteenths later.
                // For A minor, bassNote gives 33 (A1) on root 0 and 29 (F1) on root 8.
                addBassNote(out, at, static_cast<int64_t>(sixteenth * 1.6), sampleRate, bassNote(pitchClass, root),
                            0.24f);
            } else if (step % 2 == 1) {
                addHat(out, at, sampleRate, 0.035f, 0.015, -0.3f, noise);
            }
            // A fifth as a pickup into every fourth bar.
            if (bar % 4 == 3 && step == 15)
                addBassNote(out, at, static_cast<int64_t>(sixteenth * 0.9), sampleRate, bassNote(pitchClass, root + 7),
                            0.2f);
        }
    }
    return channels;
}
