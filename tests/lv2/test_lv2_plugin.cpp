// The LV2 build as an LV2 host drives it: crestline_lv2.so loaded with dlopen,
// a URID map, control and audio ports, time:Position messages on the
// transport port, and the state interface; the VST 2.x build beside it,
// through its own binary interface, for what the two must share.
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lv2plugin/ports.h"
#include "params/catalogue.h"
#include "params/descriptor.h"
#include "params/port_scale.h"
#include "support/lv2_host.h"
#include "support/plugin_host.h"
#include "support/rt_trap.h"

namespace {

using testlv2::descriptor;
using testlv2::UridMap;

// Index of a parameter id in the catalogue, read from the VST build's chunk
// (the same ids in the same order as the LV2 build's control ports).
int32_t parameterIndex(const std::string& id) {
    testhost::PluginHost vst;
    return vst.indexOf(id);
}

class Lv2Host : public testlv2::Instance {
public:
    explicit Lv2Host(double rate = 48000.0) : Instance(rate), rate(rate) {
        if (!handle) return;
        // The defaults as the description gives them, in the display's units.
        controls.assign(kParameterCount, 0.0f);
        const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
        for (int32_t i = 0; i < kParameterCount; ++i) {
            const ParameterDescriptor& d = descriptors[static_cast<size_t>(i)];
            controls[static_cast<size_t>(i)] = portFromPlain(portScaleOf(d), d.info.defaultValue);
        }
        for (int32_t i = 0; i < kParameterCount; ++i)
            connect(kFirstParameterPort + static_cast<uint32_t>(i), &controls[static_cast<size_t>(i)]);
        connect(kPortTransport, transport.data());
        lv2_atom_forge_init(&forge, &map.feature);
        clearTransport();
        testlv2::activate(*this);
    }

    void connect(uint32_t port, void* data) { testlv2::connect(*this, port, data); }
    float& control(const std::string& id) { return controls[static_cast<size_t>(parameterIndex(id))]; }

    // An empty sequence, or one time:Position at frame 0 of the next block.
    void clearTransport() { testlv2::clearSequence(forge, transport); }
    void sendPosition(int64_t hostFrame, double speed, double bpm, double quarterNotes) {
        LV2_Atom_Forge_Frame sequence, object;
        testlv2::beginSequence(forge, transport, sequence);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, map(LV2_TIME__Position));
        lv2_atom_forge_key(&forge, map(LV2_TIME__frame));
        lv2_atom_forge_long(&forge, hostFrame);
        lv2_atom_forge_key(&forge, map(LV2_TIME__speed));
        lv2_atom_forge_float(&forge, static_cast<float>(speed));
        lv2_atom_forge_key(&forge, map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge, static_cast<float>(bpm));
        lv2_atom_forge_key(&forge, map(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&forge, 4);
        lv2_atom_forge_key(&forge, map(LV2_TIME__beatsPerBar));
        lv2_atom_forge_float(&forge, 4.0f);
        lv2_atom_forge_key(&forge, map(LV2_TIME__bar));
        lv2_atom_forge_long(&forge, static_cast<int64_t>(std::floor(quarterNotes / 4.0)));
        lv2_atom_forge_key(&forge, map(LV2_TIME__barBeat));
        lv2_atom_forge_float(&forge, static_cast<float>(std::fmod(quarterNotes, 4.0)));
        lv2_atom_forge_key(&forge, map(LV2_TIME__beat));
        lv2_atom_forge_double(&forge, quarterNotes);
        lv2_atom_forge_pop(&forge, &object);
        lv2_atom_forge_pop(&forge, &sequence);
    }

    // One stereo block in place.
    void run(float* left, float* right, uint32_t frames) {
        testlv2::runStereo(*this, left, right, frames);
        clearTransport();
    }

    std::vector<uint8_t> saveState() {
        const auto* state = testlv2::stateInterface();
        saved.clear();
        state->save(
            handle,
            [](LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
                auto* out = static_cast<std::vector<uint8_t>*>(h);
                out->assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
                return LV2_STATE_SUCCESS;
            },
            &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, map.features);
        return saved;
    }
    LV2_State_Status restoreState(const std::vector<uint8_t>& bytes) {
        const auto* state = testlv2::stateInterface();
        restoring = bytes;
        chunkType = map(LV2_ATOM__Chunk);
        return state->restore(
            handle,
            [](LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                auto* self = static_cast<Lv2Host*>(h);
                *size = self->restoring.size();
                *type = self->chunkType;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return self->restoring.data();
            },
            this, 0, map.features);
    }

    double rate;
    std::vector<float> controls;
    std::vector<uint64_t> transport = std::vector<uint64_t>(512);
    LV2_Atom_Forge forge{};
    std::vector<uint8_t> saved, restoring;
    LV2_URID chunkType = 0;
};

std::vector<float> tone(uint32_t frames, uint32_t start, float scale) {
    std::vector<float> v(frames);
    for (uint32_t i = 0; i < frames; ++i) v[i] = scale * std::sin(0.004f * static_cast<float>(start + i));
    return v;
}

// A host that tells its transport once and lets it roll renders what the
// VST 2.x build renders for a host that sends the same beat every block:
// through a build, a gap and a drop, bit for bit, also at a tempo beyond
// the range the units are timed in (the position moves at the host's own).
TEST(Lv2Transport, PositionMessagesScheduleLikeTheVstBuild) {
    for (const double kTempo : {126.0, 400.0}) {
        SCOPED_TRACE(testing::Message() << kTempo << " BPM");
        constexpr double kRate = 48000.0;
        constexpr uint32_t kBlock = 256;
        Lv2Host lv2(kRate);
        ASSERT_NE(lv2.handle, nullptr);
        testhost::PluginHost vst;
        vst.resume(static_cast<float>(kRate), kBlock);
        vst.state.time.tempo = kTempo;
        vst.state.time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;

        const double samplesPerBeat = kRate * 60.0 / kTempo;
        const uint32_t blocks = static_cast<uint32_t>(40.0 * samplesPerBeat / kBlock);
        lv2.sendPosition(0, 1.0, kTempo, 0.0);
        bool changed = false;
        for (uint32_t b = 0; b < blocks; ++b) {
            vst.state.time.ppqPos = vst.state.time.samplePos / samplesPerBeat;
            std::vector<float> l1 = tone(kBlock, b * kBlock, 0.3f), r1 = tone(kBlock, b * kBlock, -0.2f);
            std::vector<float> l2 = l1, r2 = r1, dry = l1;
            lv2.run(l1.data(), r1.data(), kBlock);
            vst.process(l2.data(), r2.data(), kBlock);
            ASSERT_EQ(l1, l2) << "block " << b;
            ASSERT_EQ(r1, r2) << "block " << b;
            if (l1 != dry) changed = true;
        }
        EXPECT_TRUE(changed);
    }
}

// A chunk with the values of the two read-only outputs cleared: the loader
// thread mirrors the timeline into "progress" and "status" on its own clock,
// so two saves of the same state may carry different values there.
std::vector<uint8_t> withoutOutputs(std::vector<uint8_t> chunk) {
    if (chunk.size() < 12) return chunk;
    uint32_t count = 0;
    std::memcpy(&count, chunk.data() + 8, 4);
    size_t p = 12;
    for (uint32_t i = 0; i < count && p < chunk.size(); ++i) {
        const size_t n = chunk[p];
        if (p + 1 + n + 8 > chunk.size()) break;
        const std::string id(reinterpret_cast<const char*>(chunk.data() + p + 1), n);
        if (id == "progress" || id == "status") std::memset(chunk.data() + p + 1 + n, 0, 8);
        p += 1 + n + 8;
    }
    return chunk;
}

// The state is the VST 2.x chunk: saved by the LV2 build it loads into the
// VST build and back; restored into a fresh instance it renders as the
// instance that made it.
TEST(Lv2State, RoundTripsAndIsTheVstChunk) {
    Lv2Host original;
    ASSERT_NE(original.handle, nullptr);
    original.control("seed") = 4321.0f;
    original.control("trigger") = 2.0f;  // Free: runs on its own clock, no transport needed
    original.control("mix") = 25.0f;     // %
    original.control("build") = 1.0f;
    // A run of no frames takes the controls in and renders nothing, so the
    // read-only outputs keep their resting values in every state compared here.
    std::vector<float> l(16, 0.0f), r(16, 0.0f);
    original.run(l.data(), r.data(), 0);
    const std::vector<uint8_t> state = original.saveState();
    ASSERT_GT(state.size(), 12u);
    ASSERT_EQ(std::memcmp(state.data(), "MPCP", 4), 0);

    testhost::PluginHost vst;
    ASSERT_TRUE(vst.loadChunk(state));
    EXPECT_EQ(vst.display(vst.indexOf("seed")), "4321");
    EXPECT_EQ(vst.display(vst.indexOf("trigger")), "Free");
    EXPECT_EQ(withoutOutputs(vst.saveChunk()), withoutOutputs(state));

    Lv2Host restored;
    ASSERT_EQ(restored.restoreState(vst.saveChunk()), LV2_STATE_SUCCESS);
    EXPECT_EQ(withoutOutputs(restored.saveState()), withoutOutputs(state));

    // Rendered side by side from here on: the restored instance and one whose
    // controls carry the same values.
    Lv2Host twin;
    twin.control("seed") = 4321.0f;
    twin.control("trigger") = 2.0f;
    twin.control("mix") = 25.0f;
    twin.control("build") = 1.0f;
    bool changed = false;
    for (uint32_t b = 0; b < 48000 * 18 / 512; ++b) {  // past the build from beat 28 at 120 BPM
        std::vector<float> l1 = tone(512, b * 512, 0.3f), r1 = tone(512, b * 512, 0.2f);
        std::vector<float> l2 = l1, r2 = r1, dry = l1;
        restored.run(l1.data(), r1.data(), 512);
        twin.run(l2.data(), r2.data(), 512);
        ASSERT_EQ(l1, l2) << "block " << b;
        ASSERT_EQ(r1, r2) << "block " << b;
        if (l1 != dry) changed = true;
    }
    EXPECT_TRUE(changed);

    // Bytes that are no chunk change nothing.
    Lv2Host untouched;
    untouched.control("seed") = 4321.0f;
    untouched.run(l.data(), r.data(), 0);
    const std::vector<uint8_t> before = untouched.saveState();
    EXPECT_NE(untouched.restoreState({'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0, 0, 0}), LV2_STATE_SUCCESS);
    EXPECT_EQ(withoutOutputs(untouched.saveState()), withoutOutputs(before));
}

// Atom bytes laid out by hand, so that a size can lie.
struct AtomBytes {
    std::vector<uint8_t> b;
    void u32(uint32_t v) { b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }
    void i64(int64_t v) { b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8); }
    void f32(float v) { b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }
    void f64(double v) { b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8); }
    void pad() { b.resize((b.size() + 7) / 8 * 8, 0); }
    void add(const AtomBytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); }
};

// A time:Position object body (id, otype, properties): playing at 128 BPM
// on `beat`, whose Double claims `beatSize` bytes.
AtomBytes positionBody(UridMap& map, double beat, uint32_t beatSize = 8) {
    AtomBytes o;
    o.u32(0);
    o.u32(map(LV2_TIME__Position));
    o.u32(map(LV2_TIME__speed));
    o.u32(0);
    o.u32(4);
    o.u32(map(LV2_ATOM__Float));
    o.f32(1.0f);
    o.pad();
    o.u32(map(LV2_TIME__beatsPerMinute));
    o.u32(0);
    o.u32(4);
    o.u32(map(LV2_ATOM__Float));
    o.f32(128.0f);
    o.pad();
    o.u32(map(LV2_TIME__beat));
    o.u32(0);
    o.u32(beatSize);
    o.u32(map(LV2_ATOM__Double));
    if (beatSize >= 8) o.f64(beat);
    o.pad();
    return o;
}

AtomBytes eventOf(UridMap& map, int64_t frame, const AtomBytes& body, uint32_t claimedSize = 0) {
    AtomBytes e;
    e.i64(frame);
    e.u32(claimedSize != 0 ? claimedSize : static_cast<uint32_t>(body.b.size()));
    e.u32(map(LV2_ATOM__Object));
    e.add(body);
    e.pad();
    return e;
}

// The sequence's header and body; its size the bytes that follow the header
// unless `claimedSize` says otherwise.
std::vector<uint8_t> sequenceOf(UridMap& map, const std::vector<AtomBytes>& events, uint32_t claimedSize = 0) {
    AtomBytes body;
    body.u32(0);
    body.u32(0);
    for (const AtomBytes& e : events) body.add(e);
    AtomBytes s;
    s.u32(claimedSize != 0 ? claimedSize : static_cast<uint32_t>(body.b.size()));
    s.u32(map(LV2_ATOM__Sequence));
    s.add(body);
    return s.b;
}

// One block with `sequence` on the transport port, in a buffer exactly as
// long as its bytes (so a read past them is caught under AddressSanitizer).
std::vector<float> runWith(Lv2Host& lv2, const std::vector<uint8_t>& sequence, uint32_t start) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[sequence.size()]);
    std::memcpy(exact.get(), sequence.data(), sequence.size());
    std::vector<float> l = tone(512, start, 0.3f), r = tone(512, start + 7, 0.3f);
    lv2.connect(kPortTransport, exact.get());
    testlv2::runStereo(lv2, l.data(), r.data(), 512);
    lv2.connect(kPortTransport, lv2.transport.data());
    l.insert(l.end(), r.begin(), r.end());
    return l;
}

// Damaged messages on the transport port: every size is checked before it is
// read, and a damaged message is skipped whole. Each case plays on as the
// same instance given `instead` does (nothing, or only the good message).
TEST(Lv2Transport, DamagedMessagesAreSkippedWhole) {
    struct Case {
        const char* what;
        std::vector<uint8_t> damaged, instead;
    };
    // Built with the URIDs of `map`, a host's map after the plug-in's own
    // requests (every host here asks for them in the same order).
    auto casesFor = [](UridMap& map) {
        auto good = [&map](double beat) { return eventOf(map, 0, positionBody(map, beat)); };
        const std::vector<uint8_t> nothing = sequenceOf(map, {});
        AtomBytes tiny;  // 16 header bytes and 8 of body in a 40-byte sequence
        tiny.i64(0);
        tiny.u32(0xFFFFFF00u);
        tiny.u32(map(LV2_ATOM__Object));
        tiny.u32(0);
        tiny.u32(map(LV2_TIME__Position));
        AtomBytes cut;  // the sequence ends inside the object's body
        const AtomBytes whole = good(40.0);
        cut.b.assign(whole.b.begin(), whole.b.begin() + 40);
        return std::vector<Case>{
            {"an event claiming 0xFFFFFF00 bytes in a 40-byte sequence", sequenceOf(map, {tiny}), nothing},
            {"a sequence claiming 0xFFFFFFFF bytes with 16 present", sequenceOf(map, {}, 0xFFFFFFFFu), nothing},
            {"an object whose body overruns the sequence", sequenceOf(map, {cut}), nothing},
            {"an object claiming more than its sequence holds",
             sequenceOf(map, {eventOf(map, 0, positionBody(map, 40.0), 0x7FFFFFF0u)}), nothing},
            {"a Double of size 0", sequenceOf(map, {eventOf(map, 0, positionBody(map, 40.0, 0))}), nothing},
            {"a Double of size 0, then a good message",
             sequenceOf(map, {eventOf(map, 0, positionBody(map, 40.0, 0)), eventOf(map, 256, positionBody(map, 8.0))}),
             sequenceOf(map, {eventOf(map, 256, positionBody(map, 8.0))})},
        };
    };
    const size_t count = [&] {
        Lv2Host probe;
        return casesFor(probe.map).size();
    }();
    for (size_t i = 0; i < count; ++i) {
        Lv2Host damaged, clean;
        ASSERT_NE(damaged.handle, nullptr);
        const Case c = casesFor(damaged.map)[i];
        casesFor(clean.map);  // the same URIDs in the clean host's map
        SCOPED_TRACE(c.what);
        // Both rolling at beat 30 before the damage: the message is heard.
        const std::vector<uint8_t> start =
            sequenceOf(damaged.map, {eventOf(damaged.map, 0, positionBody(damaged.map, 30.0))});
        const std::vector<float> first = runWith(damaged, start, 0);
        EXPECT_EQ(first, runWith(clean, start, 0));
        Lv2Host unaware;
        EXPECT_NE(first, runWith(unaware, sequenceOf(unaware.map, {}), 0));
        const std::vector<float> a = runWith(damaged, c.damaged, 512);
        for (float v : a) ASSERT_TRUE(std::isfinite(v));
        EXPECT_EQ(a, runWith(clean, c.instead, 512));
        const std::vector<uint8_t> nothing = sequenceOf(damaged.map, {});
        EXPECT_EQ(runWith(damaged, nothing, 1024), runWith(clean, nothing, 1024));
    }
}

// run() with moving controls and transport messages, at any block size:
// no allocation, no free, no lock, and finite output whatever the ports hold.
TEST(Lv2RealTime, RunTakesNoLockAndAllocatesNothing) {
    if (!rttrap::available()) GTEST_SKIP() << "a sanitizer owns the allocator";
    Lv2Host lv2;
    ASSERT_NE(lv2.handle, nullptr);
    std::vector<float> l(8192, 0.1f), r(8192, -0.1f);
    lv2.sendPosition(0, 1.0, 128.0, 0.0);
    lv2.run(l.data(), r.data(), 512);
    int64_t frame = 512;
    float seed = 1.0f;
    // Whatever a host writes, in every port scale (a percent, seconds and
    // kHz on logarithmic curves, semitones, hertz, a button).
    const float hostile[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f, 7.0f};
    const char* const scaled[] = {"volume", "impdecay", "noisetone", "lane02_3", "sl6lp", "fire", "curve"};
    size_t k = 0;
    for (uint32_t frames : {1u, 7u, 32u, 511u, 512u, 4096u, 8192u}) {
        lv2.control("seed") = seed++;
        lv2.control("mix") = 50.0f + seed;  // %
        for (const char* id : scaled) lv2.control(id) = hostile[k++ % std::size(hostile)];
        lv2.sendPosition(frame, 1.0, 128.0 + seed, 31.0);
        rttrap::arm();
        lv2.run(l.data(), r.data(), frames);
        const rttrap::Counts counts = rttrap::disarm();
        frame += frames;
        EXPECT_EQ(counts.allocations, 0) << frames;
        EXPECT_EQ(counts.frees, 0) << frames;
        EXPECT_EQ(counts.locks, 0) << frames;
        for (uint32_t i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << frames;
    }
}

// The host's on/off switch (the port designated lv2:enabled) bypasses as
// effSetBypass does in the VST 2.x build: switched at the same blocks, in the
// build and in the drop, at short blocks and long ones, both render the same
// bits (what the bypassed output holds, the tails ringing out and then the
// input itself, tests/blackbox/test_bypass.cpp follows through the VST 2.x
// build), and switching takes no lock and allocates nothing.
TEST(Lv2Bypass, TheEnabledPortBypassesAsTheVstBuildDoes) {
    constexpr double kRate = 48000.0, kTempo = 128.0;
    constexpr float kDc = 0.25f;
    for (const uint32_t block : {256u, 4096u}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        Lv2Host lv2(kRate);
        ASSERT_NE(lv2.handle, nullptr);
        float enabled = 1.0f;
        lv2.connect(kPortEnabled, &enabled);
        testhost::PluginHost vst;
        vst.resume(static_cast<float>(kRate), block);
        vst.state.time.tempo = kTempo;
        vst.state.time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
        const double samplesPerBeat = kRate * 60.0 / kTempo;
        auto blockAt = [&](double beat) { return static_cast<uint32_t>(beat * samplesPerBeat) / block; };
        const std::vector<uint32_t> switches = {blockAt(28.0), blockAt(30.0), blockAt(33.0), blockAt(36.0)};
        lv2.sendPosition(0, 1.0, kTempo, 0.0);
        size_t next = 0;
        bool bypassed = false;
        for (uint32_t b = 0; b < blockAt(38.0); ++b) {
            if (next < switches.size() && switches[next] == b) {
                bypassed = !bypassed;
                ++next;
                enabled = bypassed ? 0.0f : 1.0f;
                vst.dispatch(effSetBypass, 0, bypassed ? 1 : 0);
            }
            vst.state.time.ppqPos = vst.state.time.samplePos / samplesPerBeat;
            std::vector<float> l1(block, kDc), r1(block, kDc);
            std::vector<float> l2 = l1, r2 = r1;
            const bool trap = rttrap::available();
            if (trap) rttrap::arm();
            lv2.run(l1.data(), r1.data(), block);
            if (trap) {
                const rttrap::Counts c = rttrap::disarm();
                ASSERT_EQ(c.allocations + c.frees + c.locks, 0) << "block " << b;
            }
            vst.process(l2.data(), r2.data(), block);
            ASSERT_EQ(l1, l2) << "block " << b;
            ASSERT_EQ(r1, r2) << "block " << b;
        }
        EXPECT_EQ(next, switches.size());
    }
}

// Without a URID map (a plain file processor) the plug-in still runs, on its
// own clock, and refuses to save a state it could not tag.
TEST(Lv2Features, RunsWithoutAUridMap) {
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle handle = descriptor()->instantiate(descriptor(), 44100.0, "", none);
    ASSERT_NE(handle, nullptr);
    std::vector<float> controls(kParameterCount, 0.0f);
    for (uint32_t i = 0; i < kParameterCount; ++i)
        descriptor()->connect_port(handle, kFirstParameterPort + i, &controls[i]);
    std::vector<float> l(256, 0.2f), r(256, 0.2f);
    descriptor()->connect_port(handle, kPortInLeft, l.data());
    descriptor()->connect_port(handle, kPortInRight, r.data());
    descriptor()->connect_port(handle, kPortOutLeft, l.data());
    descriptor()->connect_port(handle, kPortOutRight, r.data());
    descriptor()->activate(handle);
    descriptor()->run(handle, 256);
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
    const auto* state = testlv2::stateInterface();
    EXPECT_EQ(state->save(
                  handle,
                  [](LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) { return LV2_STATE_SUCCESS; },
                  nullptr, 0, none),
              LV2_STATE_ERR_NO_FEATURE);
    descriptor()->deactivate(handle);
    descriptor()->cleanup(handle);
}

// MIDI on the event port, beside the transport: the same queue, frames and
// results as a VST 2.x host's events.
struct MidiEvent {
    uint32_t frame;
    std::vector<uint8_t> bytes;
};

// The plug-in's MIDI input as a host fills it: the next run's events as a
// sequence of midi:MidiEvent atoms, emptied once the run has read them.
struct MidiInput {
    MidiInput(Lv2Host& lv2, size_t words = 512) : lv2(lv2), buffer(words) {
        lv2_atom_forge_init(&forge, &lv2.map.feature);
        lv2.connect(kPortMidiIn, buffer.data());
        send({});
    }
    void send(const std::vector<MidiEvent>& events) {
        testlv2::beginSequence(forge, buffer, sequence);
        for (const MidiEvent& e : events) {
            lv2_atom_forge_frame_time(&forge, e.frame);
            lv2_atom_forge_atom(&forge, static_cast<uint32_t>(e.bytes.size()), lv2.map(LV2_MIDI__MidiEvent));
            if (!e.bytes.empty()) lv2_atom_forge_write(&forge, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }
    void run(float* left, float* right, uint32_t frames) {
        lv2.run(left, right, frames);
        send({});
    }
    Lv2Host& lv2;
    std::vector<uint64_t> buffer;
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame sequence{};  // a member, as the forge keeps its address until the pop
};

// The same events through effProcessEvents (3-byte messages only).
void sendMidi(testhost::PluginHost& vst, const std::vector<MidiEvent>& events) {
    std::vector<VstMidiEvent> midi;
    for (const MidiEvent& e : events) {
        if (e.bytes.empty() || e.bytes.size() > 3) continue;
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof m;
        m.deltaFrames = static_cast<int32_t>(e.frame);
        for (size_t b = 0; b < e.bytes.size(); ++b) m.midiData[b] = static_cast<char>(e.bytes[b]);
        midi.push_back(m);
    }
    std::vector<uint8_t> list(sizeof(VstEvents) + sizeof(VstEvent*) * (midi.size() + 1));
    VstEvents* events2 = reinterpret_cast<VstEvents*>(list.data());
    events2->numEvents = static_cast<int32_t>(midi.size());
    for (size_t i = 0; i < midi.size(); ++i) events2->events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
    vst.dispatch(effProcessEvents, 0, 0, events2);
}

// The plain value of a control as the instance's state holds it.
float savedValue(Lv2Host& lv2, const std::string& id) {
    const std::vector<uint8_t> chunk = lv2.saveState();
    size_t p = 12;
    while (p < chunk.size()) {
        const size_t n = chunk[p];
        float plain = 0.0f;
        std::memcpy(&plain, chunk.data() + p + 1 + n, 4);
        if (std::string(reinterpret_cast<const char*>(chunk.data() + p + 1), n) == id) return plain;
        p += 1 + n + 8;
    }
    return -1.0f;
}

// In step with the VST 2.x build at 48 kHz and 120 BPM, the MIDI on the
// plug-in's MIDI input: a note on at frame 100
// of a block, 50 frames past the bar line of beat 8, arms the drop as "Fire"
// pressed there (the LV2 host moving the control after running 100 frames);
// velocity 0 does nothing; the controller crossing 64 arms it; a program
// change to 8 fades, switches and fades back; each block the same bits in
// both builds, and the same as or other than no MIDI at all as it should be.
TEST(Lv2Midi, EventsOnTheMidiInputActAsOnTheVstBuild) {
    constexpr double kRate = 48000.0, kTempo = 120.0, kFramesPerBeat = 24000.0;
    constexpr uint32_t kBlock = 512;
    struct Setting {
        const char* id;
        float plain;
        const char* typed;
    };
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        double start;  // the beat of block 0, which carries only the transport
        std::vector<MidiEvent> block1;
        bool acts;
    };
    const std::vector<Setting> manual = {{"trigger", 1.0f, "Manual"}, {"build", 1.0f, "1 Bar"}};
    const double bar8 = 8.0 - (50.0 + kBlock) / kFramesPerBeat;
    std::vector<Setting> byController = manual;
    byController.push_back({"firecc", 20.0f, "20"});
    const Case cases[] = {
        {"a note on at frame 100", manual, bar8, {{100, {0x90, 36, 100}}}, true},
        {"a note on at velocity 0", manual, bar8, {{100, {0x90, 36, 0}}}, false},
        {"SysEx and a message of 4 bytes", manual, bar8, {{100, {0xF0, 36, 100, 0xF7}}}, false},
        {"the controller crossing 64", byController, bar8, {{90, {0xB0, 20, 10}}, {100, {0xB0, 20, 64}}}, true},
        {"program change 8 at frame 10", {}, 20.0, {{10, {0xC0, 8}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lv2Host lv2(kRate), plain(kRate), pressed(kRate);
        MidiInput midi(lv2);
        testhost::PluginHost vst;
        for (const Setting& s : c.settings) {
            lv2.control(s.id) = plain.control(s.id) = pressed.control(s.id) = s.plain;
            ASSERT_TRUE(vst.type(vst.indexOf(s.id), s.typed));
        }
        vst.resume(static_cast<float>(kRate), kBlock);
        vst.state.time.tempo = kTempo;
        vst.state.time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
        for (Lv2Host* h : {&lv2, &plain, &pressed}) h->sendPosition(0, 1.0, kTempo, c.start);
        bool differs = false, pressDiffers = false;
        for (uint32_t b = 0; b < static_cast<uint32_t>(10.0 * kFramesPerBeat / kBlock); ++b) {
            if (b == 1) {
                midi.send(c.block1);
                sendMidi(vst, c.block1);
            }
            vst.state.time.ppqPos = c.start + vst.state.time.samplePos / kFramesPerBeat;
            std::vector<float> l1 = tone(kBlock, b * kBlock, 0.3f), r1 = tone(kBlock, b * kBlock, -0.2f);
            std::vector<float> l2 = l1, r2 = r1, l3 = l1, r3 = r1, l4 = l1, r4 = r1;
            midi.run(l1.data(), r1.data(), kBlock);
            vst.process(l2.data(), r2.data(), kBlock);
            plain.run(l3.data(), r3.data(), kBlock);
            if (b == 1) {  // "Fire" moved after 100 frames
                pressed.run(l4.data(), r4.data(), 100);
                pressed.control("fire") = 1.0f;
                pressed.run(l4.data() + 100, r4.data() + 100, kBlock - 100);
            } else {
                pressed.run(l4.data(), r4.data(), kBlock);
            }
            ASSERT_EQ(l1, l2) << "block " << b;
            ASSERT_EQ(r1, r2) << "block " << b;
            differs = differs || l1 != l3;
            pressDiffers = pressDiffers || l1 != l4;
        }
        EXPECT_EQ(differs, c.acts);
        if (std::string(c.what) == "a note on at frame 100") {
            EXPECT_FALSE(pressDiffers) << "the note and the control pressed at frame 100";
            EXPECT_EQ(savedValue(lv2, "fire"), 1.0f) << "the press shows in the Fire value";
        }
    }
}

// A time:Position message at frame 256 cuts the block into two stretches;
// a note at frame 300, just past the bar line of beat 32 at frame 280, goes
// with the second stretch at its own frame and arms the drop for the next
// bar line, as the VST 2.x build given the note at frame 300 of one block.
TEST(Lv2Midi, AStretchCutByAPositionMessageGetsItsOwnEvents) {
    constexpr double kRate = 48000.0, kTempo = 128.0, kFramesPerBeat = 22500.0;
    constexpr uint32_t kBlock = 512;
    const double start = 32.0 - (kBlock + 280.0) / kFramesPerBeat;
    Lv2Host lv2(kRate);
    ASSERT_NE(lv2.handle, nullptr);
    MidiInput midi(lv2);
    testhost::PluginHost vst;
    for (const auto& [id, plain, typed] : {std::tuple{"trigger", 1.0f, "Manual"}, std::tuple{"build", 1.0f, "1 Bar"}}) {
        lv2.control(id) = plain;
        ASSERT_TRUE(vst.type(vst.indexOf(id), typed));
    }
    vst.resume(static_cast<float>(kRate), kBlock);
    vst.state.time.tempo = kTempo;
    vst.state.time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
    lv2.sendPosition(0, 1.0, kTempo, start);
    std::vector<uint8_t> cut;
    for (uint32_t b = 0; b < static_cast<uint32_t>(12.0 * kFramesPerBeat / kBlock); ++b) {
        if (b == 1) {
            cut = sequenceOf(lv2.map,
                             {eventOf(lv2.map, 256, positionBody(lv2.map, start + (kBlock + 256) / kFramesPerBeat))});
            std::memcpy(lv2.transport.data(), cut.data(), cut.size());
            midi.send({{300, {0x90, 36, 100}}});
            sendMidi(vst, {{300, {0x90, 36, 100}}});
        }
        vst.state.time.ppqPos = start + vst.state.time.samplePos / kFramesPerBeat;
        std::vector<float> l1 = tone(kBlock, b * kBlock, 0.3f), r1 = tone(kBlock, b * kBlock, -0.2f);
        std::vector<float> l2 = l1, r2 = r1;
        midi.run(l1.data(), r1.data(), kBlock);
        vst.process(l2.data(), r2.data(), kBlock);
        ASSERT_EQ(l1, l2) << "block " << b;
        ASSERT_EQ(r1, r2) << "block " << b;
    }
    // Beat 43: inside the first bar after a drop on beat 40, four beats past one on 36.
    EXPECT_EQ(vst.display(vst.indexOf("status")), "DROP !!!");
}

// The controller fires once each time it crosses 64 upwards: the Fire value
// after each block, let go before it by restoring a state saved with Fire
// off ("Fire" is a trigger: its port cannot let go of it).
TEST(Lv2Midi, TheControllerFiresOnceACrossing) {
    Lv2Host lv2;
    ASSERT_NE(lv2.handle, nullptr);
    MidiInput midi(lv2);
    lv2.control("firecc") = 20.0f;
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    lv2.run(l.data(), r.data(), 0);
    const std::vector<uint8_t> fireOff = lv2.saveState();
    const struct {
        std::vector<MidiEvent> events;
        float fireAfter;
    } steps[] = {
        {{{0, {0xB0, 20, 100}}}, 1.0f},
        {{{0, {0xB0, 20, 120}}, {9, {0xB0, 20, 64}}}, 0.0f},
        {{{0, {0xB0, 20, 63}}, {9, {0xB0, 20, 30}}}, 0.0f},
        {{{0, {0xB0, 21, 0}}, {9, {0xB0, 21, 127}}}, 0.0f},
        {{{0, {0xB0, 20, 64}}, {9, {0xB0, 20, 10}}, {19, {0xB0, 20, 70}}}, 1.0f},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        ASSERT_EQ(lv2.restoreState(fireOff), LV2_STATE_SUCCESS);
        midi.send(steps[i].events);
        midi.run(l.data(), r.data(), 512);
        EXPECT_EQ(savedValue(lv2, "fire"), steps[i].fireAfter) << "step " << i;
    }
}

// 2000 MIDI events a block (the queue keeps 1024) of every kind, with SysEx,
// empty and over-long events and frames out of order and past the block, on a
// trapped audio thread.
TEST(Lv2Midi, FloodsOnATrappedAudioThread) {
    Lv2Host lv2;
    ASSERT_NE(lv2.handle, nullptr);
    lv2.control("trigger") = 1.0f;
    MidiInput midi(lv2, 16384);
    lv2.sendPosition(0, 1.0, 128.0, 0.0);
    std::vector<float> l(512, 0.1f), r(512, -0.1f);
    lv2.run(l.data(), r.data(), 512);
    uint32_t x = 777;
    long trapped = 0;
    for (int32_t block = 0; block < 20; ++block) {
        std::vector<MidiEvent> flood;
        for (int32_t i = 0; i < 2000; ++i) {
            x = x * 1664525u + 1013904223u;
            const uint8_t kinds[] = {0x90, 0x80, 0xB0, 0xC0, 0x24, 0xF0, 0xF8, 0xE0};
            MidiEvent e{(x >> 12) % 3000,
                        {static_cast<uint8_t>(kinds[(x >> 8) % 8] | ((x >> 4) & 0x0F)),
                         static_cast<uint8_t>((x >> 16) & 0x7F), static_cast<uint8_t>(x >> 25)}};
            if (i % 89 == 0) e.bytes.assign(6, 0xF0);
            if (i % 113 == 0) e.bytes.clear();
            flood.push_back(e);
        }
        midi.send(flood);
        for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.2f * std::sin(0.01f * static_cast<float>(i));
        const bool trap = rttrap::available();
        if (trap) rttrap::arm();
        lv2.run(l.data(), r.data(), 512);
        if (trap) {
            const rttrap::Counts c = rttrap::disarm();
            trapped += c.allocations + c.frees + c.locks + c.sleeps;
        }
        midi.send({});
        for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << block;
    }
    EXPECT_EQ(trapped, 0);
}

// The description offers the MIDI input on a port of its own, optional, and
// keeps the transport's port free of MIDI, so that a host sends it the
// position whether or not MIDI is routed to the plug-in.
TEST(Lv2Midi, TheMidiInputIsAPortOfItsOwn) {
    std::string path = CRESTLINE_LV2_PATH;
    path = path.substr(0, path.rfind('/')) + "/crestline.ttl";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    EXPECT_NE(text.find("atom:supports time:Position , patch:Message ;"), std::string::npos);
    EXPECT_NE(text.find("atom:supports midi:MidiEvent ;\n        lv2:portProperty lv2:connectionOptional ;\n"
                        "        lv2:index " +
                        std::to_string(kPortMidiIn) + " ;\n        lv2:symbol \"midi_in\""),
              std::string::npos);
    EXPECT_EQ(text.find("lv2:index " + std::to_string(kPortCount) + " "), std::string::npos);
}

}  // namespace
