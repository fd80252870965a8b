// The generic plug-in base over a toy catalogue: conversions, texts,
// programs, dispatcher answers, MIDI queue, audio callback and chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/fp_guard.h"
#include "core/plugin.h"
#include "vst2/effect.h"

using mpc::ParameterInfo;
using mpc::ParameterKind;

namespace {

// Counts the lifecycle callbacks so a test can prove that prepare or reset did not run, as well as
// that it did.
struct Call {
    int32_t prepares = 0;
    int32_t resets = 0;
    int32_t lastPrepareBlock = 0;
};

// Registers one parameter of each conversion style and records what the base class hands to its
// overrides. It writes no audio, so whatever a test finds in the output buffers was left there by
// the base or by the test itself.
class ToyPlugin : public mpc::Plugin {
public:
    // The order of the addParameter calls fixes the indices the tests use as bare numbers: trigger
    // 0, pitch 1, gateon 2, level 3, cutoff 4, fixed 5. Inserting a parameter anywhere but at the
    // end shifts them, and even one at the end changes the chunk's entry count and makes index 6
    // valid.
    ToyPlugin() {
        effectName = "Crestline";
        vendorName = "KESTRAVEN";
        vendorVersion = 1200;
        ParameterInfo trigger;
        trigger.kind = ParameterKind::Choice;
        trigger.id = "trigger";
        trigger.name = "Trigger";
        trigger.maxValue = 2;
        trigger.choices = {"Phrase", "Manual", "Free"};
        addParameter(trigger);

        ParameterInfo pitch;
        pitch.kind = ParameterKind::Integer;
        pitch.id = "pitch";
        // Exactly forty characters, long enough that the 31-character parameter name and the
        // 7-character short label both have to cut it.
        pitch.name = "A parameter name of forty characters....";
        pitch.label = "st";
        pitch.minValue = -12;
        pitch.maxValue = 12;
        pitch.decimals = 0;
        addParameter(pitch);

        ParameterInfo toggle;
        toggle.kind = ParameterKind::Toggle;
        toggle.id = "gateon";
        toggle.name = "Gate On";
        addParameter(toggle);

        ParameterInfo level;
        level.id = "level";
        level.name = "Level";
        level.defaultValue = 0.5f;
        addParameter(level);

        ParameterInfo cutoff;
        cutoff.id = "cutoff";
        cutoff.name = "Cutoff";
        cutoff.minValue = 20;
        cutoff.maxValue = 20000;
        cutoff.defaultValue = 1000;
        cutoff.logarithmic = true;
        addParameter(cutoff);

        // Equal bounds make the range zero wide, so a plain division by the range would give 0/0.
        // The conversion tests expect 0 instead.
        ParameterInfo fixed;
        fixed.id = "fixed";
        fixed.name = "Fixed";
        fixed.minValue = 3;
        fixed.maxValue = 3;
        fixed.defaultValue = 3;
        addParameter(fixed);
    }

    void prepare(int32_t block, double) override {
        ++calls.prepares;
        calls.lastPrepareBlock = block;
    }
    void reset() override { ++calls.resets; }
    // Runs inside processReplacing, between the base's preparation of the block and its clean-up,
    // so everything is captured here for checks made after the call returns.
    void process(const mpc::ProcessContext& c) override {
        controlWordInBlock = currentFloatControlWord();
        // A shallow copy: its buffer and MIDI pointers are good only during the block. Afterwards
        // the tests read just the time values from it.
        context = c;
        // The messages are copied because the queue is emptied once the block is done.
        seenMidi.assign(c.midi, c.midi + c.midiCount);
        // Appends rather than replaces, so a test that runs several blocks must clear the vector
        // between them.
        if (c.outputs && c.outputs[0])
            for (int32_t i = 0; i < c.frames; ++i) firstOutputAtProcess.push_back(c.outputs[0][i]);
    }
    void parameterChanged(int32_t index, float plain) override { changes.push_back({index, plain}); }
    // Stands for a plug-in's own state behind the parameters in a chunk. What getState hands out
    // from extra should arrive in restored through setState.
    void getState(std::vector<uint8_t>& out) override { out = extra; }
    void setState(const uint8_t* data, size_t size) override { restored.assign(data, data + size); }

    Call calls;
    uint64_t controlWordInBlock = 0;
    mpc::ProcessContext context;
    std::vector<mpc::MidiMessage> seenMidi;
    std::vector<float> firstOutputAtProcess;
    std::vector<std::pair<int32_t, float>> changes;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> restored;
};

// Plays the host: it owns the plug-in, creates the effect around it and answers its callbacks.
// Each test gets a fresh fixture, so no parameter value or count carries over from one test to the
// next.
struct Toy : ::testing::Test {
    ToyPlugin plugin;
    AEffect* effect = nullptr;
    VstTimeInfo time{};
    bool giveTime = false;

    // Static because the effect takes a plain function pointer; the fixture is found again through
    // the effect's user field.
    static intptr_t VST_CALL callback(AEffect* e, int32_t opcode, int32_t, intptr_t, void*, float) {
        // Calls made while createEffect runs arrive before user is set, so there is no fixture to
        // consult yet. Only then is the version query answered with 2400; later it gets 0 like
        // other opcodes.
        if (!e || !e->user) return opcode == audioMasterVersion ? 2400 : 0;
        Toy* self = static_cast<Toy*>(e->user);
        if (opcode == audioMasterGetTime && self->giveTime) return reinterpret_cast<intptr_t>(&self->time);
        return 0;
    }

    // The effect has to exist before user can point at the fixture, which is why the callback must
    // cope with a null user.
    void SetUp() override {
        effect = mpc::createEffect(&plugin, callback);
        effect->user = this;
    }
    // Releases only the effect's own block. The plug-in is a member of the fixture and is
    // destroyed after this, so it outlives the effect.
    void TearDown() override { std::free(effect); }

    intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    // Runs one block in place, with 0.25 on the left and 0.5 on the right. The frame count must
    // not be negative, as it also sizes the vectors.
    void processStereo(int32_t frames) {
        std::vector<float> l(static_cast<size_t>(frames), 0.25f), r(static_cast<size_t>(frames), 0.5f);
        float* ch[2] = {l.data(), r.data()};
        effect->processReplacing(effect, ch, ch, frames);
    }
};

TEST(ParameterConversion, ChoiceIntegerToggleFloat) {
    ToyPlugin p;
    const ParameterInfo& choice = p.parameters[0];
    // Three choices span plain 0 to 2, so 0.24 gives 0.48 and rounds to 0, while 0.25 gives
    // exactly 0.5 and rounds up to 1.
    EXPECT_EQ(choice.toPlain(0.24f), 0.0f);
    EXPECT_EQ(choice.toPlain(0.25f), 1.0f);
    EXPECT_EQ(choice.toPlain(1.0f), 2.0f);
    EXPECT_EQ(choice.toNormalized(1.0f), 0.5f);
    EXPECT_EQ(choice.formatValue(1.0f), "Manual");

    const ParameterInfo& integer = p.parameters[1];
    EXPECT_EQ(integer.toPlain(0.5f), 0.0f);
    // -12 + 24 * 0.52 is 0.48, which still rounds to 0.
    EXPECT_EQ(integer.toPlain(0.52f), 0.0f);
    EXPECT_EQ(integer.formatValue(0.5f), "1");
    // Halves round away from zero on both sides, so -0.5 shows as -1 and not as 0.
    EXPECT_EQ(integer.formatValue(-0.5f), "-1");
    EXPECT_EQ(integer.toPlain(12.5f / 24.0f), 1.0f);  // unrounded 0.5 rounds away from zero

    const ParameterInfo& toggle = p.parameters[2];
    // The switch point belongs to the upper side: 0.5 is already On.
    EXPECT_EQ(toggle.formatValue(0.5f), "On");
    EXPECT_EQ(toggle.formatValue(0.49999f), "Off");

    const ParameterInfo& level = p.parameters[3];
    // A small negative value that rounds to zero must lose its sign, or the display would show
    // -0.00.
    EXPECT_EQ(level.formatValue(-0.001f), "0.00");
    EXPECT_EQ(level.formatValue(-0.01f), "-0.01");

    const ParameterInfo& cutoff = p.parameters[4];
    // On a logarithmic range the midpoint is the geometric mean: 20 * (20000 / 20)^0.5, about
    // 632.5, where a linear range would give 10010.
    EXPECT_NEAR(cutoff.toPlain(0.5f), 20.0f * std::sqrt(1000.0f), 0.01f);
    EXPECT_NEAR(cutoff.toNormalized(20.0f * std::sqrt(1000.0f)), 0.5f, 1e-6f);

    EXPECT_EQ(p.parameters[5].toNormalized(3.0f), 0.0f);
}

TEST(ParameterConversion, NonFiniteInputsStayDefined) {
    ToyPlugin p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const ParameterInfo& info : p.parameters) {
        // Each value is fed in both as a normalized and as a plain number, since either side can
        // receive rubbish. The huge finite values check that scaling does not overflow to
        // infinity.
        for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
            const float plain = info.toPlain(v);
            const float normalized = info.toNormalized(v);
            EXPECT_TRUE(std::isfinite(plain)) << info.id;
            // Written as two comparisons so that a NaN fails too, since any comparison with NaN is
            // false.
            EXPECT_TRUE(normalized >= 0.0f && normalized <= 1.0f) << info.id;
            (void)info.formatValue(plain);
        }
    }
}

TEST_F(Toy, HostWritesAreLimitedAndNotified) {
    effect->setParameter(effect, 3, 1.7f);
    EXPECT_EQ(effect->getParameter(effect, 3), 1.0f);
    effect->setParameter(effect, 3, -3.0f);
    EXPECT_EQ(effect->getParameter(effect, 3), 0.0f);
    // The stored value is 0 before this write, so reading 0 back proves little by itself. The
    // count of two notifications below shows that the NaN was dropped and not turned into a write.
    effect->setParameter(effect, 3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(effect->getParameter(effect, 3), 0.0f);
    // Indices past either end are ignored on writing and read as 0.
    effect->setParameter(effect, 99, 0.5f);
    effect->setParameter(effect, -1, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, 99), 0.0f);
    // Just the writes of 1.7 and -3 were announced, each with its limited value; the NaN and the
    // two bad indices were not.
    ASSERT_EQ(plugin.changes.size(), 2u);
    EXPECT_EQ(plugin.changes[0], std::make_pair(3, 1.0f));
    // -12 + 24 * 0.75 gives 6 semitones.
    effect->setParameter(effect, 1, 0.75f);
    EXPECT_EQ(plugin.changes.back(), std::make_pair(1, 6.0f));  // plain value notified
}

TEST_F(Toy, TypedText) {
    struct Case {
        int32_t index;
        const char* text;
        bool accepted;
        float normalized;
    };
    // The order matters, because a refused text must leave the value set by an earlier row. "st"
    // keeps the 1.0 from "12.5 st", "manu" keeps the 0.5 from "manual", "Onward" keeps the 0 from
    // "0", and "nan" keeps the 0.25 from the first row. The hexadecimal "0x0.8p0" is 8/16, so 0.5.
    const Case cases[] = {
        {3, "0.25", true, 0.25f},   {4, "12.5 st", true, 0.0f},  // clamped to 20 Hz
        {1, "12.5 st", true, 1.0f}, {1, "st", false, 1.0f},     {0, "Manual", true, 0.5f},  {0, "FREE", true, 1.0f},
        {0, "manual", true, 0.5f},  {0, "manu", false, 0.5f},   {2, "On", true, 1.0f},      {2, " off ", true, 0.0f},
        {2, "ON", true, 1.0f},      {2, "0", true, 0.0f},       {2, "Onward", false, 0.0f}, {3, "nan", false, 0.25f},
        {3, "inf", true, 1.0f},     {3, "0x0.8p0", true, 0.5f}, {3, "  -1e1", true, 0.0f},
    };
    for (const Case& c : cases) {
        const intptr_t ok = dispatch(effString2Parameter, c.index, 0, const_cast<char*>(c.text));
        EXPECT_EQ(ok, c.accepted ? 1 : 0) << c.text;
        EXPECT_FLOAT_EQ(effect->getParameter(effect, c.index), c.normalized) << c.text;
    }
    EXPECT_EQ(dispatch(effString2Parameter, 3, 0, nullptr), 0);
    EXPECT_EQ(dispatch(effString2Parameter, 40, 0, const_cast<char*>("1")), 0);
}

TEST_F(Toy, NamesAreCutAndTerminated) {
    char buffer[80];
    // Filled with a non-zero byte so that a missing terminator shows up as trailing x characters
    // in the string comparison.
    std::memset(buffer, 'x', sizeof buffer);
    dispatch(effGetParamName, 1, 0, buffer);
    // 31 characters and the terminator fill 32 bytes.
    EXPECT_EQ(std::string(buffer), plugin.parameters[1].name.substr(0, 31));
    VstParameterProperties props;
    // The pattern makes any field the plug-in leaves unwritten visible, such as stepFloat, which
    // is expected to be 0 for an integer parameter.
    std::memset(&props, 0x55, sizeof props);
    EXPECT_EQ(dispatch(effGetParameterProperties, 1, 0, &props), 1);
    EXPECT_EQ(std::string(props.label), plugin.parameters[1].name.substr(0, 40));
    // Seven characters and the terminator, the full size of the short label field.
    EXPECT_EQ(std::string(props.shortLabel), "A param");
    EXPECT_EQ(props.flags, kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep);
    EXPECT_EQ(props.minInteger, -12);
    EXPECT_EQ(props.maxInteger, 12);
    EXPECT_EQ(props.stepFloat, 0.0f);
    // The struct is reused without refilling, so the integer flags of the previous answer must be
    // overwritten and not added to.
    EXPECT_EQ(dispatch(effGetParameterProperties, 2, 0, &props), 1);
    EXPECT_EQ(props.flags, kVstParameterIsSwitch);
    EXPECT_EQ(dispatch(effGetParameterProperties, 3, 0, &props), 1);
    EXPECT_EQ(props.flags, 0);
    // Six parameters, so index 6 is the first one past the end.
    EXPECT_EQ(dispatch(effGetParameterProperties, 6, 0, &props), 0);
    EXPECT_EQ(dispatch(effGetParameterProperties, 0, 0, nullptr), 0);
}

TEST_F(Toy, EmptyProgramListReportsDefault) {
    // The effect announces one program even though none was added, and index 0 then answers as
    // "Default".
    EXPECT_EQ(effect->numPrograms, 1);
    char name[32] = "junk";
    dispatch(effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Default");
    EXPECT_EQ(dispatch(effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ(name, "Default");
    EXPECT_EQ(dispatch(effGetProgramNameIndexed, 1, 0, name), 0);
    EXPECT_EQ(dispatch(effGetProgramNameIndexed, -1, 0, name), 0);
}

TEST_F(Toy, ProgramSwitchWritesOnlyListedValues) {
    // Program values are plain, in parameter order. The 2.0 selects the last choice of the
    // trigger, which reads back as normalized 1.0.
    plugin.addProgram("Short", {2.0f});
    // Seven values for six parameters: the trailing 9 has no parameter to go to and must do no
    // harm.
    plugin.addProgram("A program with a name longer than 24", {0.0f, -12.0f, 1.0f, 0.75f, 20.0f, 3.0f, 9.0f});
    effect->setParameter(effect, 3, 0.1f);
    dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(dispatch(effGetProgram), 0);
    EXPECT_EQ(effect->getParameter(effect, 0), 1.0f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 3), 0.1f);  // beyond the program's list
    // A program switch raises the flag that makes the next audio block start with a reset.
    EXPECT_TRUE(plugin.stateChanged.load());

    dispatch(effSetProgram, 0, 5);  // invalid: ignored
    EXPECT_EQ(dispatch(effGetProgram), 0);
    dispatch(effSetProgram, 0, 1);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 3), 0.75f);
    char name[32];
    dispatch(effGetProgramName, 0, 0, name);
    // Cut to 24 characters, which leaves "A program with a name lo".
    EXPECT_EQ(std::string(name), std::string("A program with a name longer than 24").substr(0, 24));
    // Forces an index past the two programs to show that the name query checks its range and gives
    // an empty string.
    plugin.currentProgram = 9;
    dispatch(effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "");
    // A null buffer still gets 1, because the answer tells whether the index exists.
    EXPECT_EQ(dispatch(effGetProgramNameIndexed, 1, 0, nullptr), 1);
}

TEST_F(Toy, FixedAnswers) {
    struct Case {
        int32_t opcode;
        intptr_t value;
        intptr_t expected;
    };
    const Case cases[] = {
        {effGetPlugCategory, 0, kPlugCategEffect},
        {effGetVendorVersion, 0, 1200},
        {effGetVstVersion, 0, 2400},
        {effGetTailSize, 0, 0},
        {effSetProcessPrecision, 0, 1},
        {effSetProcessPrecision, 1, 0},
        {effGetNumMidiInputChannels, 0, 0},
        {effGetNumMidiOutputChannels, 0, 0},
        {effCanBeAutomated, 0, 0},  // index 0 below: see the index check
    };
    for (const Case& c : cases)
        if (c.opcode != effCanBeAutomated) {
            EXPECT_EQ(dispatch(c.opcode, 0, c.value), c.expected) << c.opcode;
        }
    EXPECT_EQ(dispatch(effCanBeAutomated, 3), 1);
    EXPECT_EQ(dispatch(effCanBeAutomated, 30), 0);
    // None of these opcodes may act on the null pointer passed here, and all must answer 0, the
    // negative number included.
    for (int32_t op : {0, 4, 9, 13, 14, 15, 19, 22, 28, 30, 36, 46, 50, 53, 57, 59, 70, 71, 72, 76, 80, 200, -1})
        EXPECT_EQ(dispatch(op, 0, 0, nullptr), 0) << op;

    // Three kinds of answer: 1 for yes, -1 for a definite no, and 0 for a text the plug-in has no
    // opinion on.
    const std::pair<const char*, intptr_t> canDo[] = {
        {"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1}, {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1}, {"receiveVstTimeInfo", 1},   {"bypass", 1},
        {"offline", -1},          {"midiProgramNames", 0},
    };
    for (const auto& [text, answer] : canDo)
        EXPECT_EQ(dispatch(effCanDo, 0, 0, const_cast<char*>(text)), answer) << text;
    EXPECT_EQ(dispatch(effCanDo, 0, 0, nullptr), 0);
    // Every plug-in of the model bypasses (the model fades to the input).
    EXPECT_EQ(dispatch(effSetBypass, 0, 1), 1);
    EXPECT_EQ(dispatch(effSetBypass, 0, 0), 1);

    char name[80];
    EXPECT_EQ(dispatch(effGetEffectName, 0, 0, name), 1);
    EXPECT_STREQ(name, "Crestline");
    EXPECT_EQ(dispatch(effGetVendorString, 0, 0, name), 1);
    EXPECT_STREQ(name, "KESTRAVEN");
    EXPECT_EQ(dispatch(effGetProductString, 0, 0, name), 1);
    EXPECT_STREQ(name, "Crestline");
    // The query succeeds without a buffer, so the name must not be copied blindly.
    EXPECT_EQ(dispatch(effGetEffectName, 0, 0, nullptr), 1);
}

TEST_F(Toy, PinProperties) {
    VstPinProperties pin;
    ASSERT_EQ(dispatch(effGetInputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "In 1");
    EXPECT_STREQ(pin.shortLabel, "In1");
    // The stereo flag sits on the first pin of a pair only; pin 1 below is merely active.
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    ASSERT_EQ(dispatch(effGetOutputProperties, 1, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Out 2");
    EXPECT_STREQ(pin.shortLabel, "Out2");
    EXPECT_EQ(pin.flags, kVstPinIsActive);
    EXPECT_EQ(dispatch(effGetInputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(dispatch(effGetInputProperties, -1, 0, &pin), 0);
    EXPECT_EQ(dispatch(effGetOutputProperties, 0, 0, nullptr), 0);
}

TEST_F(Toy, MidiQueueKeeps1024SortedAndClamped) {
    // More events than the queue holds. Even without the system-exclusive and the null entry 1098
    // remain, so the limit of 1024 is really reached.
    std::vector<VstMidiEvent> midi(1100);
    std::vector<VstEvent*> pointers;
    for (size_t i = 0; i < midi.size(); ++i) {
        midi[i] = VstMidiEvent{};
        midi[i].type = kVstMidiType;
        midi[i].byteSize = sizeof(VstMidiEvent);
        // Offsets run downwards, from 1099 to 0, so arrival order is the reverse of what the
        // plug-in must see.
        midi[i].deltaFrames = static_cast<int32_t>(1099 - i);
        midi[i].midiData[0] = static_cast<char>(0x90);
        pointers.push_back(reinterpret_cast<VstEvent*>(&midi[i]));
    }
    // Four odd entries at the front of the list: a negative offset, a different status byte, an
    // event that is not plain MIDI, and a null pointer.
    midi[0].deltaFrames = -5;
    midi[1].midiData[0] = static_cast<char>(0xC0);
    midi[2].type = kVstSysExType;
    pointers[3] = nullptr;
    // The event list is a header followed by a run of pointers as long as numEvents says, so the
    // memory is sized by hand. It must stay alive until the dispatch returns.
    std::vector<uint8_t> list(sizeof(VstEvents) + sizeof(VstEvent*) * pointers.size());
    VstEvents* events = reinterpret_cast<VstEvents*>(list.data());
    events->numEvents = static_cast<int32_t>(pointers.size());
    std::memcpy(events->events, pointers.data(), sizeof(VstEvent*) * pointers.size());
    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, events), 1);
    EXPECT_EQ(plugin.midiInCount, 1024);

    processStereo(512);
    ASSERT_EQ(plugin.seenMidi.size(), 1024u);
    for (size_t i = 1; i < plugin.seenMidi.size(); ++i)
        EXPECT_LE(plugin.seenMidi[i - 1].deltaFrames, plugin.seenMidi[i].deltaFrames);
    EXPECT_EQ(plugin.seenMidi.front().deltaFrames, 0);  // the -5 event
    // Offsets beyond the block are pulled back to its last frame, 512 - 1, instead of being
    // dropped or kept for the next block.
    EXPECT_EQ(plugin.seenMidi.back().deltaFrames, 511);
    // The block consumes the queue, so no event is delivered twice.
    EXPECT_EQ(plugin.midiInCount, 0);
    EXPECT_EQ(dispatch(effProcessEvents, 0, 0, nullptr), 1);
}

TEST_F(Toy, MidiOffsetsAndLengths) {
    VstMidiEvent a{}, b{}, c{};
    a.type = b.type = c.type = kVstMidiType;
    a.deltaFrames = 5;
    a.midiData[0] = static_cast<char>(0xD0);  // channel pressure: 2 bytes
    b.deltaFrames = 3;
    b.midiData[0] = static_cast<char>(0xF2);  // song position: 3 bytes
    c.deltaFrames = 5;
    c.midiData[0] = static_cast<char>(0xF8);  // clock: 1 byte
    // Room for three pointers behind the same leading fields, so that the dispatcher can read it
    // as an event list.
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[3];
    } list{3, 0, {reinterpret_cast<VstEvent*>(&a), reinterpret_cast<VstEvent*>(&b), reinterpret_cast<VstEvent*>(&c)}};
    dispatch(effProcessEvents, 0, 0, &list);
    // 64 frames lie well beyond the offsets 3 and 5, so none of them is clamped and only sorting
    // decides the order.
    processStereo(64);
    ASSERT_EQ(plugin.seenMidi.size(), 3u);
    EXPECT_EQ(plugin.seenMidi[0].deltaFrames, 3);
    EXPECT_EQ(plugin.seenMidi[0].length, 3);
    EXPECT_EQ(plugin.seenMidi[1].length, 2);  // a, arrival order kept for equal offsets
    EXPECT_EQ(plugin.seenMidi[2].length, 1);
}

// prepare runs on the host's thread: once at creation with the defaults,
// and at every rate or block size the host sets; the audio callback never
// calls it, however long its blocks.
TEST_F(Toy, PrepareResetAndBlockSize) {
    EXPECT_EQ(plugin.calls.prepares, 1);
    EXPECT_EQ(plugin.calls.lastPrepareBlock, 128);
    EXPECT_TRUE(plugin.prepared);
    // Empty and negative blocks return early, which is why null buffers are acceptable here and
    // the block size stays at 128.
    effect->processReplacing(effect, nullptr, nullptr, 0);
    effect->processReplacing(effect, nullptr, nullptr, -4);
    EXPECT_EQ(plugin.maxBlockSize, 128);

    processStereo(512);
    EXPECT_EQ(plugin.calls.prepares, 1);
    // A longer block raises the known maximum without a new prepare.
    EXPECT_EQ(plugin.maxBlockSize, 512);

    // A resume asks for a clean start; the audio thread makes it, once, at
    // the start of its next block.
    dispatch(effMainsChanged, 0, 1);
    // Two resumes before any audio collapse into one reset.
    dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(plugin.calls.prepares, 1);
    EXPECT_EQ(plugin.calls.resets, 0);
    processStereo(16);
    EXPECT_EQ(plugin.calls.resets, 1);
    dispatch(effSetBlockSize, 0, 256);
    EXPECT_EQ(plugin.calls.prepares, 2);
    EXPECT_EQ(plugin.calls.lastPrepareBlock, 256);
    dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(plugin.calls.prepares, 2);
    // The rate travels in the float argument, unlike the block size, which uses the integer one.
    dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(plugin.calls.prepares, 3);
    dispatch(effSetBlockSize, 0, 0);  // no usable size: the default stands in
    EXPECT_EQ(plugin.calls.lastPrepareBlock, 128);
    processStereo(300);
    // The fourth prepare came from the size of 0 above. The 300-frame block exceeds 128 and still
    // adds none.
    EXPECT_EQ(plugin.calls.prepares, 4);

    dispatch(effSetProgram, 0, 0);  // no programs: nothing changes
    plugin.stateChanged.store(true);
    processStereo(16);
    // One reset for each block that followed a request: the first 16 frames, the 300 frames after
    // the later resume, and this block because of stateChanged.
    EXPECT_EQ(plugin.calls.resets, 3);
    processStereo(16);
    // The block before took the request, so this one runs on without a reset.
    EXPECT_EQ(plugin.calls.resets, 3);
}

TEST_F(Toy, TimeInfoReachesTheContext) {
    // giveTime is still false, so the host returns no time and the context falls back to 120 beats
    // per minute in 4/4.
    processStereo(8);
    EXPECT_FALSE(plugin.context.time.known);
    EXPECT_EQ(plugin.context.time.tempo, 120.0);
    EXPECT_EQ(plugin.context.time.timeSigNumerator, 4);

    giveTime = true;
    // The position flag is left out on purpose, so the 17 set below must not reach the plug-in.
    // The sample position needs no flag and passes through.
    time.flags = kVstTransportPlaying | kVstTempoValid;
    time.tempo = 140.0;
    time.ppqPos = 17.0;
    time.samplePos = 1234.0;
    processStereo(8);
    EXPECT_TRUE(plugin.context.time.known);
    EXPECT_TRUE(plugin.context.time.playing);
    EXPECT_FALSE(plugin.context.time.ppqValid);
    EXPECT_EQ(plugin.context.time.ppqPos, 0.0);  // no position without its flag
    EXPECT_EQ(plugin.context.time.tempo, 140.0);
    EXPECT_EQ(plugin.context.time.samplePos, 1234.0);
}

TEST_F(Toy, OutputsThatAreNotInputsStartCleared) {
    // The 9.0 stands for leftovers in the host's buffers; if it showed up in process, the clearing
    // would be missing.
    std::vector<float> in(32, 0.5f), out(32, 9.0f), out2(32, 9.0f);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out.data(), out2.data()};
    effect->processReplacing(effect, inputs, outputs, 32);
    EXPECT_EQ(plugin.firstOutputAtProcess, std::vector<float>(32, 0.0f));

    plugin.firstOutputAtProcess.clear();
    // When an output is also the input, clearing it would wipe the signal before the plug-in reads
    // it, so the 0.5 has to survive.
    float* inPlace[2] = {in.data(), out2.data()};
    effect->processReplacing(effect, inPlace, inPlace, 32);
    EXPECT_EQ(plugin.firstOutputAtProcess, std::vector<float>(32, 0.5f));
}

TEST_F(Toy, FlushToZeroInsideTheBlockOnly) {
#if defined(__x86_64__) || defined(__i386__)
    const uint64_t bits = 0x8040;
#else
    const uint64_t bits = uint64_t{1} << 24;
#endif
    const uint64_t before = currentFloatControlWord();
    // If the bits were already set outside, the checks that follow could not tell whether the
    // block had set them.
    ASSERT_EQ(before & bits, 0u);
    processStereo(16);
    EXPECT_EQ(plugin.controlWordInBlock & bits, bits);
    // The host's thread must get its floating-point mode back exactly as it was, or its own
    // arithmetic would change after each block.
    EXPECT_EQ(currentFloatControlWord(), before);
    // Volatile keeps the multiplication from being folded at compile time, so it runs in the mode
    // that is active now.
    volatile float tiny = 1e-39f;  // a denormal survives outside the block
    EXPECT_NE(tiny * 1.0f, 0.0f);
}

// Builds a chunk by hand, independently of the code that saves one: magic, version, count,
// entries, then the extra state. The count is written as given, not taken from the entries, and an
// id may be at most 255 bytes because its length is a single byte.
std::vector<uint8_t> chunkOf(uint32_t version, const std::vector<std::tuple<std::string, float, float>>& entries,
                             uint32_t count, const std::vector<uint8_t>& extra, bool withExtraLength = true) {
    std::vector<uint8_t> out = {'M', 'P', 'C', 'P'};
    // Low byte first on any machine, so 40 becomes 28 00 00 00 in hexadecimal.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Stores the bit pattern, which carries a NaN through unchanged.
    auto f32 = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    };
    u32(version);
    u32(count);
    for (const auto& [id, plain, normalized] : entries) {
        out.push_back(static_cast<uint8_t>(id.size()));
        out.insert(out.end(), id.begin(), id.end());
        f32(plain);
        // Version 1 entries end after the plain value; the normalized one exists from version 2
        // on.
        if (version >= 2) f32(normalized);
    }
    if (withExtraLength) {
        u32(static_cast<uint32_t>(extra.size()));
        out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
}

TEST_F(Toy, ChunkLayoutAndRoundTrip) {
    plugin.extra = {'A', 'B', 'C'};
    effect->setParameter(effect, 3, 0.3f);
    void* data = nullptr;
    const intptr_t size = dispatch(effGetChunk, 1, 0, &data);
    // Twelve bytes of header, four for the extra length and three for "ABC". Each entry then adds
    // a length byte, its id and two floats, which makes 107 bytes for the six parameters.
    size_t expected = 12 + 4 + 3;
    for (const ParameterInfo& p : plugin.parameters) expected += 1 + p.id.size() + 8;
    ASSERT_EQ(static_cast<size_t>(size), expected);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Version 2 and a count of 6, both with the low byte first.
    EXPECT_EQ(std::memcmp(bytes, "MPCP\x02\0\0\0\x06\0\0\0", 12), 0);
    EXPECT_EQ(bytes[12], 7);
    EXPECT_EQ(std::memcmp(bytes + 13, "trigger", 7), 0);
    EXPECT_EQ(dispatch(effGetChunk, 0, 0, nullptr), 0);

    // Copied so that the restore does not depend on how long the returned pointer stays good.
    std::vector<uint8_t> saved(bytes, bytes + size);
    effect->setParameter(effect, 3, 0.9f);
    plugin.stateChanged.store(false);
    // Saved with index 1 but restored with index 0: the same layout has to serve both.
    EXPECT_EQ(dispatch(effSetChunk, 0, static_cast<intptr_t>(saved.size()), saved.data()), 1);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 3), 0.3f);
    EXPECT_EQ(plugin.restored, plugin.extra);
    EXPECT_TRUE(plugin.stateChanged.load());
}

TEST_F(Toy, ChunkEntriesByIdWithTolerance) {
    struct Case {
        const char* what;
        std::vector<uint8_t> chunk;
        // Expected normalized values; -1 means the row does not check that parameter.
        float level;
        float cutoff;
    };
    // The plain value that matches normalized 0.5 on the cutoff's logarithmic range, so the two
    // numbers of that entry agree.
    const float mid = 20.0f * std::sqrt(1000.0f);
    const Case cases[] = {
        {"version 1 uses plain values", chunkOf(1, {{"level", 0.75f, 0.0f}}, 1, {}), 0.75f, -1},
        {"normalized value that agrees is used", chunkOf(2, {{"cutoff", mid, 0.5f}}, 1, {}), -1, 0.5f},
        {"normalized 1.2 falls back to plain", chunkOf(2, {{"level", 0.4f, 1.2f}}, 1, {}), 0.4f, -1},
        {"disagreeing normalized falls back", chunkOf(2, {{"level", 0.4f, 0.9f}}, 1, {}), 0.4f, -1},
        {"unknown ids are ignored", chunkOf(2, {{"nothere", 1.0f, 1.0f}, {"level", 0.6f, 0.6f}}, 2, {}), 0.6f, -1},
        {"a non-finite plain value is skipped",
         chunkOf(2, {{"level", std::numeric_limits<float>::quiet_NaN(), 0.9f}}, 1, {}), 0.2f, -1},
        {"a NaN normalized value falls back",
         chunkOf(2, {{"level", 0.35f, std::numeric_limits<float>::quiet_NaN()}}, 1, {}), 0.35f, -1},
    };
    for (const Case& c : cases) {
        // A known start value for every row. The row with a non-finite plain value expects to find
        // this 0.2 untouched.
        effect->setParameter(effect, 3, 0.2f);
        ASSERT_TRUE(plugin.loadChunk(c.chunk.data(), c.chunk.size())) << c.what;
        if (c.level >= 0) {
            EXPECT_FLOAT_EQ(effect->getParameter(effect, 3), c.level) << c.what;
        }
        if (c.cutoff >= 0) {
            EXPECT_FLOAT_EQ(effect->getParameter(effect, 4), c.cutoff) << c.what;
        }
    }
}

TEST_F(Toy, ChunkRefusals) {
    const std::vector<uint8_t> good = chunkOf(2, {{"level", 0.6f, 0.6f}, {"gateon", 1.0f, 1.0f}}, 2, {'X'});
    std::vector<uint8_t> badMagic = good;
    badMagic[0] = 'N';
    // The chunk ends with five bytes of extra state, so removing nine also takes the four bytes of
    // gateon's normalized value. The level entry before it is complete, which makes a half-applied
    // load detectable.
    std::vector<uint8_t> cut(good.begin(), good.end() - 9);  // second entry incomplete
    // One byte less than the twelve-byte header.
    const std::vector<uint8_t> tooShort(good.begin(), good.begin() + 11);

    EXPECT_FALSE(plugin.loadChunk(nullptr, 100));
    EXPECT_FALSE(plugin.loadChunk(tooShort.data(), tooShort.size()));
    EXPECT_FALSE(plugin.loadChunk(badMagic.data(), badMagic.size()));

    effect->setParameter(effect, 3, 0.1f);
    plugin.stateChanged.store(false);
    // setParameter has already recorded a change, so the refusal is judged against this count and
    // not against zero.
    const size_t changesBefore = plugin.changes.size();
    EXPECT_EQ(dispatch(effSetChunk, 0, static_cast<intptr_t>(cut.size()), cut.data()), 0);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 3), 0.1f);  // a refused chunk changes nothing
    EXPECT_EQ(plugin.changes.size(), changesBefore);
    EXPECT_FALSE(plugin.stateChanged.load());
    EXPECT_TRUE(plugin.restored.empty());
    EXPECT_EQ(dispatch(effSetChunk, 0, -5, const_cast<uint8_t*>(good.data())), 0);

    // An extra-state length that runs past the end: a cut chunk, refused
    // whole; so is one cut inside its extra length.
    std::vector<uint8_t> longExtra = chunkOf(2, {{"level", 0.5f, 0.5f}}, 1, {});
    // With no extra state the last four bytes are its length. Setting the lowest to 40 promises
    // bytes that are not there.
    longExtra[longExtra.size() - 4] = 40;
    effect->setParameter(effect, 2, 0.25f);  // "level", which the chunk would set to 0.5
    EXPECT_FALSE(plugin.loadChunk(longExtra.data(), longExtra.size()));
    // Two bytes fewer, so the chunk now ends in the middle of the length field.
    EXPECT_FALSE(plugin.loadChunk(longExtra.data(), longExtra.size() - 2));
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 2), 0.25f);
    EXPECT_TRUE(plugin.restored.empty());
    EXPECT_FALSE(plugin.stateChanged.load());
    // No extra length at all (an older chunk that ends with its entries): accepted.
    const std::vector<uint8_t> bare = chunkOf(2, {{"level", 0.5f, 0.5f}}, 1, {}, false);
    EXPECT_TRUE(plugin.loadChunk(bare.data(), bare.size()));
}

}  // namespace
