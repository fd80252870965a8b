/*
 * Plays the shouts, the FX sample, the impact and its reversed lead-in. The schedule functions
 * test whether a slice crosses a starting beat and, if so, fill in a voice; the render functions
 * then step that voice through its buffer and add it to the mix buses. A voice with a null buffer
 * is idle, and the renderers end a voice by clearing that pointer. Rendering goes sample by sample
 * or in runs of n, and both paths share the same voice steppers and bus mixers. Voices read
 * buffers they do not own, so replaced buffers are faded out here and the held ones are reported.
 */
#include "engine/sample_voices.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "params/portable_math.h"

namespace {

// Every voice that starts or ends cuts its neighbours with this fade.
constexpr float kCutSeconds = 0.012f;
// The fade before the chop point, in source frames, so the repeat never clicks.
constexpr double kChopFadeFrames = 48.0;

// Twelve semitones up doubles the ratio, twelve down halves it, and zero gives exactly 1.
double semitoneRatio(double semitones) { return pm::exp2(semitones / 12.0); }

// A rate the per-sample loop can step with: positive and finite.
bool usableRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

// Null and empty buffers are both refused here, so the start functions can divide by or measure
// the frame count afterwards.
bool holdsAudio(const SampleBuffer* buffer) { return buffer != nullptr && frameCount(*buffer) > 0; }

// The amount taken off fadeGain per output sample: at 48000 Hz the fade lasts 576 samples, so the
// step is 1/576.
float cutStep(float sampleRate) { return 1.0f / (kCutSeconds * sampleRate); }

struct Frame {
    float left;
    float right;
};

// Linear interpolation; the caller guarantees 0 <= position < frames - 1,
// so a signed conversion gives the same whole part without the unsigned
// conversion's fix-ups (a buffer's frames fit a ptrdiff_t).
inline Frame readFrame(const VoiceSource& src, double position) {
    // Truncation equals rounding down because the position is not negative: 10.25 reads frames 10
    // and 11, weighted 0.75 and 0.25.
    const std::ptrdiff_t whole = static_cast<std::ptrdiff_t>(position);
    const size_t i = static_cast<size_t>(whole);
    const float f = static_cast<float>(position - static_cast<double>(whole));
    const float* l = src.left;
    const float* r = src.right;
    return {l[i] + (l[i + 1] - l[i]) * f, r[i] + (r[i + 1] - r[i]) * f};
}

// One sample of a shout; false once it has run off its end (and gone idle).
inline bool renderShout(ShoutVoice& v, const VoiceSource& src, Frame& out) {
    // Interpolation needs a following frame, so with 100 frames position 98.9 still plays and 99
    // ends the voice. Written as a negation so that a NaN position ends it too.
    if (!(v.position >= 0.0 && v.position + 1.0 < src.frames)) {
        v.buffer = nullptr;
        return false;
    }
    const Frame f = readFrame(src, v.position);
    float gain = v.level * v.fadeGain;
    // Fades only while a repeat is still due; the last pass runs on past the chop point to the
    // sample's end. At 24 frames before the chop point the factor is 0.5.
    if (v.chopRepeats >= 1)
        gain *= static_cast<float>(std::clamp((v.chopLength - v.position) / kChopFadeFrames, 0.0, 1.0));
    out = {f.left * gain, f.right * gain};

    v.position += v.rate;
    // A count of 2 plays the opening chunk twice and then the whole sample, three starts in total.
    if (v.chopRepeats >= 1 && v.position >= v.chopLength) {
        v.position = 0.0;
        --v.chopRepeats;
    }
    // The output was computed before this step, so the sample on which the fade reaches zero is
    // still returned as rendered.
    if (v.fadeStep > 0.0f) {
        v.fadeGain -= v.fadeStep;
        if (v.fadeGain <= 0.0f) v.buffer = nullptr;
    }
    return true;
}

// Inlined into each voice's loop: a call per sample costs more than the sample.
[[gnu::always_inline]] inline bool renderOneShot(SampleVoice& v, const VoiceSource& src, Frame& out) {
    const size_t count = src.count;
    const double frames = src.frames;
    if (!(v.position >= 0.0 && v.position + 1.0 < frames)) {
        // A loop needs two distinct frames to wrap between.
        if (!v.loop || count < 3) {
            v.buffer = nullptr;
            return false;
        }
        // The loop period is frames - 1: with 100 frames, position 99.3 wraps to 0.3, which leaves
        // a following frame to interpolate towards.
        double wrapped = std::fmod(v.position, frames - 1.0);
        // fmod keeps the sign of its input and gives NaN for an infinite one; both become 0 so
        // that readFrame's range holds.
        if (!(wrapped >= 0.0)) wrapped = 0.0;
        v.position = wrapped;
    }
    // A linear ramp that switches itself off by zeroing its step once it reaches full gain.
    if (v.fadeInStep > 0.0f) {
        v.fadeInGain += v.fadeInStep;
        if (v.fadeInGain >= 1.0f) {
            v.fadeInGain = 1.0f;
            v.fadeInStep = 0.0f;
        }
    }
    const Frame f = readFrame(src, v.position);
    // The fade-in is squared, so halfway up the ramp the gain is a quarter; the release fade stays
    // linear.
    const float gain = v.fadeInGain * v.fadeInGain * v.level * v.fadeGain;
    out = {f.left * gain, f.right * gain};

    v.position += v.rate;
    if (v.fadeStep > 0.0f) {
        v.fadeGain -= v.fadeStep;
        if (v.fadeGain <= 0.0f) v.buffer = nullptr;
    }
    return true;
}

// Overwrites the voice's whole playing state, so no fade is left over from its last use. A caller
// that wants a fade-in must set it after this call. baseRate keeps the starting rate, from which
// prepareFxSample derives the risen one.
void startOneShot(SampleVoice& v, const SampleBuffer* buffer, double position, double rate, float level, bool loop) {
    v.buffer = buffer;
    v.position = position;
    v.rate = rate;
    v.baseRate = rate;
    v.level = level;
    v.fadeGain = 1.0f;
    v.fadeStep = 0.0f;
    v.fadeInGain = 1.0f;
    v.fadeInStep = 0.0f;
    v.loop = loop;
}

// Includes the slice in which the build begins, so a start placed exactly on the build's first
// beat is not missed.
bool buildWindow(const SliceTimeline& slice) { return slice.inBuild || slice.buildStartsInSlice; }

// FX and lead-in starts need a running timeline with a drop scheduled.
bool dropScheduled(const SliceTimeline& slice) { return slice.running && slice.relative > -1e8; }

}  // namespace

// Starts a shout in an idle voice, or takes over the quietest one when none is idle, and fades out
// the others. A missing buffer, a level that is not positive or an unusable rate leaves the voices
// already playing untouched.
void startShout(SampleVoices& voices, const SampleBuffer* buffer, float level, float pitch, int32_t chop,
                double samplesPerBeat, float sampleRate) {
    if (!holdsAudio(buffer) || !(level > 0.0f)) return;
    const double sr = static_cast<double>(sampleRate);
    // Source frames per output sample: a 44100 Hz file at 48000 Hz output steps by 0.91875 at zero
    // pitch and 1.8375 an octave up.
    const double rate = semitoneRatio(pitch) * buffer->sampleRate / sr;
    if (!usableRate(rate)) return;

    int32_t chosen = -1;
    for (int32_t i = 0; i < kShoutVoiceCount && chosen < 0; ++i)
        if (voices.shouts[i].buffer == nullptr) chosen = i;
    if (chosen < 0) {
        // Loudness is judged by level times release fade, not by the waveform, so a voice far into
        // its fade tends to be taken first. On a tie the lower index wins.
        chosen = 0;
        float quietest = voices.shouts[0].level * voices.shouts[0].fadeGain;
        for (int32_t i = 1; i < kShoutVoiceCount; ++i) {
            const float g = voices.shouts[i].level * voices.shouts[i].fadeGain;
            if (g < quietest) {
                quietest = g;
                chosen = i;
            }
        }
    }
    // Voices already fading keep their own step. The chosen voice may be marked here as well, but
    // its fade is reset below, so this loop has to come before the new values are written.
    for (ShoutVoice& other : voices.shouts)
        if (other.buffer != nullptr && other.fadeStep == 0.0f) other.fadeStep = cutStep(sampleRate);

    ShoutVoice& v = voices.shouts[chosen];
    v.buffer = buffer;
    v.position = 0.0;
    v.rate = rate;
    // An eighth of a beat of source, never shorter than the chop fade.
    const double chopLength = samplesPerBeat * 0.125 * buffer->sampleRate / sr;
    // At 24000 output samples per beat, a file at the output rate gets 3000 source frames. The
    // floor of 64 exceeds the 48-frame chop fade, so a pass starts at full gain.
    v.chopLength = chopLength >= 64.0 ? chopLength : 64.0;
    v.chopRepeats = chop > 0 ? chop : 0;
    v.level = level;
    v.fadeGain = 1.0f;
    v.fadeStep = 0.0f;
}

// Starts shout A during the build. Beats count relative to the drop, so those before it are
// negative.
void scheduleShoutA(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                    const SampleBuffer* shoutA, double samplesPerBeat, float sampleRate) {
    if (!buildWindow(slice)) return;
    const double gap = settings.gap;
    auto startAt = [&](double beat) {
        if (crossesBeat(slice.relative, slice.relativeEnd, beat))
            startShout(voices, shoutA, settings.shoutalvl, settings.shoutapitch, settings.shoutchop, samplesPerBeat,
                       sampleRate);
    };
    switch (settings.shoutawhen) {
        case 1:
            // Lands on the start of the gap, or half a beat before the drop when there is no gap.
            startAt(gap > 0.0 ? -gap : -0.5);
            break;
        case 2:
            startAt(-gap - 1.0);
            break;
        case 3:
            // A countdown into the gap: with a gap of 1 the shouts fall on beats -5, -4, -3 and
            // -2.
            for (int32_t beatsLeft = 4; beatsLeft >= 1; --beatsLeft) startAt(-gap - beatsLeft);
            break;
        case 4:
            startAt(-settings.build);
            break;
        default:
            break;
    }
}

// Shout B at the drop itself. No beat is tested here, so the caller must call this at the moment
// of the drop. Choice 2 plays now and again two beats later through scheduleShoutB.
void startDropShout(SampleVoices& voices, const EngineSettings& settings, const SampleBuffer* shoutB,
                    double samplesPerBeat, float sampleRate) {
    if (settings.shoutbwhen != 1 && settings.shoutbwhen != 2) return;
    startShout(voices, shoutB, settings.shoutblvl, settings.shoutbpitch, settings.shoutchop, samplesPerBeat,
               sampleRate);
}

void scheduleShoutB(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                    const SampleBuffer* shoutB, double samplesPerBeat, float sampleRate) {
    // The beats below count up from the drop, unlike shout A's: choice 2 repeats on beat 2, and
    // choice 3 plays for the first time on beat 4.
    if (!slice.dropPhase) return;
    double beat;
    if (settings.shoutbwhen == 2)
        beat = 2.0;
    else if (settings.shoutbwhen == 3)
        beat = 4.0;
    else
        return;
    if (crossesBeat(slice.sinceDrop, slice.sinceDropEnd, beat))
        startShout(voices, shoutB, settings.shoutblvl, settings.shoutbpitch, settings.shoutchop, samplesPerBeat,
                   sampleRate);
}

void scheduleFxSample(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                      const SampleBuffer* fxBuffer, double samplesPerBeat, float sampleRate) {
    // There is one FX voice, and while it is busy, even fading, no new start is made.
    if (!dropScheduled(slice) || voices.fx.buffer != nullptr || !holdsAudio(fxBuffer)) return;
    if (settings.fxmode < 1 || settings.fxmode > 3 || !(settings.fxlevel > 0.0f)) return;
    const double frames = static_cast<double>(frameCount(*fxBuffer));
    const double sr = static_cast<double>(sampleRate);
    const double build = settings.build;
    const double gap = settings.gap;

    double rate = semitoneRatio(settings.fxpitch);
    double beat = -build;
    double start = 0.0;
    // With a build of 16, a gap of 1 and 24000 samples per beat, a file of 720000 frames plays at
    // rate 2. The 0.25 keeps the divisor positive when the gap is as long as the build.
    if (settings.fxmode == 2) {
        // At zero pitch the whole file spans the build up to the gap, whatever its rate.
        rate *= frames / (std::max(build - gap, 0.25) * samplesPerBeat);
    } else {
        rate *= fxBuffer->sampleRate / sr;
        if (settings.fxmode == 1) {
            // Places the start so the sample ends at the gap. With 24000 samples per beat, rate 1,
            // a gap of 1 and 72000 frames, it lasts 3 beats and starts on beat -4. If the build is
            // only 3 beats, the start moves to -3 and 24000 frames are skipped.
            beat = -gap - frames / rate / samplesPerBeat;
            if (beat < -build) {
                // Longer than the build: skip its opening so it still ends at the gap.
                start = rate * samplesPerBeat * (-build - beat);
                beat = -build;
            }
        }
    }
    // The rate is tested first, so a beat derived by dividing by a bad rate is never acted on.
    if (!usableRate(rate) || !crossesBeat(slice.relative, slice.relativeEnd, beat)) return;
    // Mode 3 loops from the build's first beat; prepareFxSample is what lets the loop go at the
    // gap or at the end of the build.
    startOneShot(voices.fx, fxBuffer, start, rate, settings.fxlevel, settings.fxmode == 3);
}

void scheduleLeadIn(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                    const SampleBuffer* reversedImpact, double samplesPerBeat, float sampleRate) {
    if (!dropScheduled(slice) || !(settings.revin > 0.0) || settings.impsource == 0) return;
    // A lead-in still playing blocks a new one.
    if (voices.leadIn.buffer != nullptr || !holdsAudio(reversedImpact)) return;
    const double rate = semitoneRatio(settings.imppitch) * reversedImpact->sampleRate / static_cast<double>(sampleRate);
    if (!usableRate(rate)) return;
    const double frames = static_cast<double>(frameCount(*reversedImpact));
    // A sample shorter than the lead-in starts that much later, from its
    // beginning, so that it too ends on the drop.
    const double leadIn = std::min(settings.revin, frames / rate / samplesPerBeat);
    if (!crossesBeat(slice.relative, slice.relativeEnd, -leadIn)) return;
    // Skips the part that would not fit: with revin at 2 beats, 24000 samples per beat and rate 1,
    // a sample of 96000 frames starts at frame 48000. A sample of 24000 frames gives a negative
    // value, clamped to 0, and starts one beat before the drop.
    const double position = std::max(frames - samplesPerBeat * settings.revin * rate, 0.0);
    startOneShot(voices.leadIn, reversedImpact, position, rate, settings.implevel, false);
    // Swells in over the first 70 % of what is left to play.
    voices.leadIn.fadeInGain = 0.0f;
    // Counted in output samples, hence the division by rate: 48000 left to play gives a ramp of
    // 33600. It must follow startOneShot, which sets the fade-in to finished.
    voices.leadIn.fadeInStep = static_cast<float>(1.0 / std::max((frames - position) / rate * 0.7, 64.0));
}

// Starts the impact at once, with no beat test, so the caller picks the moment. An impact still
// playing is replaced, as there is a single voice for it.
void startImpactSample(SampleVoices& voices, const EngineSettings& settings, const SampleBuffer* impactBuffer,
                       float sampleRate) {
    if (settings.impsource == 0 || !(settings.implevel > 0.0f) || !holdsAudio(impactBuffer)) return;
    const double rate = impactBuffer->sampleRate / static_cast<double>(sampleRate) * semitoneRatio(settings.imppitch);
    if (!usableRate(rate)) return;
    startOneShot(voices.impact, impactBuffer, 0.0, rate, settings.implevel, false);
}

void prepareFxSample(SampleVoices& voices, const SliceTimeline& slice, const EngineSettings& settings,
                     float sampleRate) {
    SampleVoice& fx = voices.fx;
    if (fx.buffer == nullptr) return;
    // Worked out from baseRate rather than the current rate, so repeated calls do not compound the
    // rise. With fxrise at 12 and progress 0.5 the rate is about 1.414 times the base.
    fx.rate = fx.baseRate * semitoneRatio(slice.buildProgress * settings.fxrise);
    // A gap of zero never counts as begun; the FX then plays until the build window closes.
    const bool gapBegun = settings.gap > 0.0 && slice.relative >= -settings.gap;
    // The fade is set only if none is running, so later slices do not restart or alter it.
    if (fx.fadeStep == 0.0f && (!buildWindow(slice) || gapBegun)) fx.fadeStep = cutStep(sampleRate);
}

namespace {

// Templated on the bus so that the per-sample and the run renderer share one mix, with MixBus in
// the first and MixBusRef in the second.
template <class Bus>
void addShout(const EngineSettings& settings, const Frame& f, Bus& bus) {
    bus.candyLeft += 0.8f * f.left;
    bus.candyRight += 0.8f * f.right;
    bus.echoSend += settings.shoutecho * (f.left + f.right) * 0.5f;
}

template <class Bus>
void addFx(const EngineSettings& settings, const Frame& f, float candyGate, Bus& bus) {
    bus.candyLeft += f.left * candyGate;
    bus.candyRight += f.right * candyGate;
    // The echo send bypasses the candy gate, so the echo is still fed while the gate mutes the
    // direct sound.
    bus.echoSend += settings.fxecho * (f.left + f.right) * 0.5f;
}

template <class Bus>
void addImpact(const EngineSettings& settings, const Frame& f, Bus& bus) {
    bus.candyLeft += f.left;
    bus.candyRight += f.right;
    bus.echoSend += settings.impecho * (f.left + f.right) * 0.5f;
    bus.reverbSendLeft += 0.2f * f.left;
    bus.reverbSendRight += 0.2f * f.right;
    // Echo and thunder take the mono average, while the reverb sends above keep left and right
    // apart.
    bus.thunderSend += settings.thunder * (f.left + f.right) * 0.5f;
}

template <class Bus>
void addLeadIn(const EngineSettings& settings, const Frame& f, Bus& bus) {
    bus.candyLeft += f.left;
    bus.candyRight += f.right;
    // A quarter of the channel sum, which is half of what an impact of the same level sends.
    bus.thunderSend += settings.thunder * 0.25f * (f.left + f.right);
}

// A voice over `n` samples in a local copy, until it goes idle; `add` puts
// each sample it renders into the buses.
template <class Voice, class Render, class Add>
void runVoice(Voice& voice, int32_t n, Render render, Add add) {
    // Must come before voiceSource, which is given the dereferenced buffer.
    if (voice.buffer == nullptr) return;
    Voice v = voice;
    const VoiceSource src = voiceSource(*v.buffer);
    Frame f;
    // The renderers change the buffer pointer only by clearing it, so the source taken above stays
    // right for the whole loop.
    for (int32_t k = 0; k < n && v.buffer != nullptr; ++k)
        if (render(v, src, f)) add(k, f);
    // Carries position, fades and a cleared buffer back; without it the next run would replay the
    // same samples.
    voice = v;
}

}  // namespace

// Adds one output sample of the busy voices to the bus. The null tests come before voiceSource for
// the same reason as in runVoice.
void renderSampleVoices(SampleVoices& voices, const EngineSettings& settings, float candyGate, MixBus& bus) {
    Frame f;
    for (ShoutVoice& v : voices.shouts) {
        if (v.buffer == nullptr || !renderShout(v, voiceSource(*v.buffer), f)) continue;
        addShout(settings, f, bus);
    }
    SampleVoice& fx = voices.fx;
    if (fx.buffer != nullptr && renderOneShot(fx, voiceSource(*fx.buffer), f)) addFx(settings, f, candyGate, bus);
    SampleVoice& impact = voices.impact;
    if (impact.buffer != nullptr && renderOneShot(impact, voiceSource(*impact.buffer), f)) addImpact(settings, f, bus);
    SampleVoice& leadIn = voices.leadIn;
    if (leadIn.buffer != nullptr && renderOneShot(leadIn, voiceSource(*leadIn.buffer), f)) addLeadIn(settings, f, bus);
}

// Takes the voices one after another over n samples, in the same order as renderSampleVoices, so
// contributions reach a given bus sample in the same sequence. candyGates needs a value for each
// of the n samples.
void renderSampleVoicesRun(SampleVoices& voices, const EngineSettings& settings, const float* candyGates,
                           const MixBusRun& bus, int32_t n) {
    // The renderers go in as lambdas so that each loop gets its own inlined copy.
    auto shout = [](ShoutVoice& v, const VoiceSource& src, Frame& f) { return renderShout(v, src, f); };
    auto oneShot = [](SampleVoice& v, const VoiceSource& src, Frame& f) { return renderOneShot(v, src, f); };
    for (ShoutVoice& voice : voices.shouts)
        runVoice(voice, n, shout, [&](int32_t k, const Frame& f) {
            MixBusRef b = sampleOf(bus, k);
            addShout(settings, f, b);
        });
    runVoice(voices.fx, n, oneShot, [&](int32_t k, const Frame& f) {
        MixBusRef b = sampleOf(bus, k);
        addFx(settings, f, candyGates[k], b);
    });
    runVoice(voices.impact, n, oneShot, [&](int32_t k, const Frame& f) {
        MixBusRef b = sampleOf(bus, k);
        addImpact(settings, f, b);
    });
    runVoice(voices.leadIn, n, oneShot, [&](int32_t k, const Frame& f) {
        MixBusRef b = sampleOf(bus, k);
        addLeadIn(settings, f, b);
    });
}

namespace {

// A voice whose buffer has left its slot is let go with the cut fade rather
// than at once: it keeps reading the old buffer, which the loader frees only
// once no voice holds it any more.
template <class Voice>
void releaseIfReplaced(Voice& v, const SampleBuffer* slot, float sampleRate) {
    if (v.buffer == nullptr || v.buffer == slot) return;
    const float step = cutStep(sampleRate);
    // Only ever speeds a release up: a voice already fading at least this fast keeps its step. A
    // slot that is now null counts as replaced too.
    if (!(v.fadeStep >= step)) v.fadeStep = step;
}

}  // namespace

void fadeOutReplacedSampleVoices(SampleVoices& voices, const SampleBuffer* const* slots, float sampleRate) {
    // A shout voice does not record which slot it came from, so it is let go only when its buffer
    // matches neither shout slot.
    for (ShoutVoice& v : voices.shouts)
        if (v.buffer != slots[kSlotShoutB]) releaseIfReplaced(v, slots[kSlotShoutA], sampleRate);
    releaseIfReplaced(voices.fx, slots[kSlotFx], sampleRate);
    releaseIfReplaced(voices.impact, slots[kSlotImpact], sampleRate);
    releaseIfReplaced(voices.leadIn, slots[kSlotImpactReversed], sampleRate);
}

// Writes one entry per voice, null for idle ones, so `out` needs room for kShoutVoiceCount + 3
// pointers whatever is playing.
int32_t heldSampleBuffers(const SampleVoices& voices, const SampleBuffer** out) {
    int32_t n = 0;
    for (const ShoutVoice& v : voices.shouts) out[n++] = v.buffer;
    out[n++] = voices.fx.buffer;
    out[n++] = voices.impact.buffer;
    out[n++] = voices.leadIn.buffer;
    return n;
}

void resetSampleVoices(SampleVoices& voices) { voices = SampleVoices{}; }
