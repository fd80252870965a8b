// Playing the plug-in live: a pad, a key or a controller presses "Fire", a
// program change picks a factory program. Everything here runs on the audio
// thread inside the block: it reads the block's sorted MIDI, allocates
// nothing and takes no lock.
#include <cmath>

#include "crestline/crestline.h"
#include "engine/engine.h"

namespace {

// Each half of a program change's fade: long enough that neither edge
// clicks, short enough that the track barely dips.
constexpr double kProgramFadeSeconds = 0.005;

enum class LiveAction { None, Fire, Program };

// What one message asks of the plug-in. A message without a status byte (a
// host passing on running status), system messages and SysEx, data bytes
// with the top bit set and channels other than the chosen one ask nothing;
// a note on at velocity 0 is a note off, and a note off does nothing.
LiveAction readLiveMidi(const mpc::MidiMessage& m, const float* plain, uint8_t* controllers, int32_t programCount,
                        int32_t& program) {
    const uint8_t status = m.data[0];
    if (status < 0x80 || status >= 0xF0) return LiveAction::None;
    const int32_t channel = mpc::roundToInt(plain[kParamMidiChannel]);
    if (channel != 0 && (status & 0x0F) != channel - 1) return LiveAction::None;
    const uint8_t first = m.data[1];
    const uint8_t second = m.data[2];
    switch (status & 0xF0) {
        case 0x90: {
            if ((first | second) & 0x80) return LiveAction::None;
            const int32_t note = mpc::roundToInt(plain[kParamFireNote]);
            return note >= 0 && first == note && second > 0 ? LiveAction::Fire : LiveAction::None;
        }
        case 0xB0: {
            if ((first | second) & 0x80) return LiveAction::None;
            const uint8_t before = controllers[first];
            controllers[first] = second;
            const int32_t controller = mpc::roundToInt(plain[kParamFireCc]);
            return controller >= 0 && first == controller && before < 64 && second >= 64 ? LiveAction::Fire
                                                                                         : LiveAction::None;
        }
        case 0xC0:
            if (first >= programCount) return LiveAction::None;
            program = first;
            return LiveAction::Program;
        default:
            return LiveAction::None;
    }
}

}  // namespace

// The block's events in order, each acting at its own frame: the engine runs
// up to it, the event acts, the engine goes on. Only events that change
// something cut the block, so a flood costs a read per message.
void Crestline::renderLive(const EngineRun& run, const mpc::MidiMessage* midi, int32_t count) {
    // Most blocks: no message and no fade, the engine over the whole block.
    if (count == 0 && programFade.phase == kFadeNone) {
        runEngine(run, 0, run.frames);
        return;
    }
    int32_t done = 0;
    const int32_t programCount = static_cast<int32_t>(programs.size());
    for (int32_t k = 0; midi && k < count; ++k) {
        int32_t program = -1;
        const LiveAction action = readLiveMidi(midi[k], plainValues, controllerValues, programCount, program);
        if (action == LiveAction::None) continue;
        if (action == LiveAction::Fire && plainValues[kParamFire] >= 0.5f && engine->timeline.armed) continue;
        int32_t at = midi[k].deltaFrames;
        if (at < done) at = done;
        if (at > run.frames) at = run.frames;
        renderUntil(run, done, at);
        if (action == LiveAction::Fire) {
            pressFire();
            refreshPlainValues();
            continue;
        }
        ProgramFade& fade = programFade;
        // Bypassed, with its tails died away, nothing of its own sounds: the
        // program changes at the message's frame and the input passes on as
        // it came, without the fade's dip.
        if (fade.phase == kFadeNone && engine->bypass.requested && engine->bypass.passing) {
            switchProgramNow(program);
            continue;
        }
        if (fade.phase == kFadeNone) {
            const double frames = std::round(kProgramFadeSeconds * static_cast<double>(engine->sampleRate));
            fade.length = frames >= 1.0 ? static_cast<int32_t>(frames) : 1;
            fade.level = fade.length;
            fade.phase = kFadeOut;
            fade.program = program;
        } else if (fade.phase == kFadeOut) {
            fade.program = program;  // the latest one is where it goes
        } else {
            fade.next = program;  // after the fade in, out again to this one
        }
    }
    renderUntil(run, done, run.frames);
}

// Renders up to frame `to`, cut where the fade out falls silent (the program
// switches there, and may fall on the block's edge) and where a fade in ends.
void Crestline::renderUntil(const EngineRun& run, int32_t& done, int32_t to) {
    ProgramFade& fade = programFade;
    while (done < to || (fade.phase == kFadeOut && fade.level == 0)) {
        int32_t end = to;
        if (fade.phase == kFadeOut && done + fade.level < end) end = done + fade.level;
        if (fade.phase == kFadeIn && done + (fade.length - fade.level) < end) end = done + (fade.length - fade.level);
        runEngine(run, done, end);
        fadePiece(run, done, end);
        done = end;
        if (fade.phase == kFadeOut && fade.level == 0) {
            switchProgramNow(fade.program);
            fade.phase = kFadeIn;
            fade.level = 0;
            fade.program = -1;
        }
    }
}

// The fade's gain over frames [from, to), one step a frame: (length - 1) /
// length down to 0 going out, 1 / length up to 1 coming in.
void Crestline::fadePiece(const EngineRun& run, int32_t from, int32_t to) {
    ProgramFade& fade = programFade;
    const float length = static_cast<float>(fade.length);
    for (int32_t i = from; i < to && fade.phase != kFadeNone; ++i) {
        if (fade.phase == kFadeOut && fade.level == 0) break;
        fade.level += fade.phase == kFadeIn ? 1 : -1;
        const float gain = static_cast<float>(fade.level) / length;
        run.left[i] *= gain;
        if (run.right != run.left) run.right[i] *= gain;
        if (fade.phase == kFadeIn && fade.level >= fade.length) {
            fade.phase = fade.next >= 0 ? kFadeOut : kFadeNone;
            fade.program = fade.next;
            fade.next = -1;
        }
    }
}

// Where the output is silent: the program's values, and the engine starts
// clean as a program chosen by the host makes it start at the next block.
// The note, controller and channel stay as the rig has them: were they the
// program's, the first program change on channel 10 would set the channel
// back to Omni.
void Crestline::switchProgramNow(int32_t program) {
    const int32_t rig[] = {kParamFireNote, kParamFireCc, kParamMidiChannel};
    float kept[3];
    for (int32_t i = 0; i < 3; ++i) kept[i] = normalizedValue(rig[i]);
    storeProgramValues(program);
    for (int32_t i = 0; i < 3; ++i) setParameterNormalized(rig[i], kept[i]);
    refreshPlainValues();
    reset();
}
