// The LV2 build as an LV2 host drives it: crestline_lv2.so loaded with dlopen,
// a URID map, control and audio ports, time:Position messages on the
// transport port, and the state interface; the VST 2.x build beside it,
// through its own binary interface, for what the two must share.
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lv2plugin/ports.h"
#include "params/catalogue.h"
#include "support/plugin_host.h"
#include "support/rt_trap.h"

namespace {

// One URID per URI, as a host keeps them.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                             auto& ids = static_cast<UridMap*>(h)->ids;
                             auto it = ids.find(uri);
                             if (it != ids.end()) return it->second;
                             const LV2_URID id = static_cast<LV2_URID>(ids.size() + 1);
                             ids.emplace(uri, id);
                             return id;
                         }};
    LV2_URID operator()(const char* uri) { return feature.map(this, uri); }
};

const LV2_Descriptor* descriptor() {
    static const LV2_Descriptor* d = [] {
        testsupport::isolatePluginFolder();
        void* library = dlopen(CRESTLINE_LV2_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        return entry ? entry(0) : nullptr;
    }();
    return d;
}

// Index of a parameter id in the catalogue, read from the VST build's chunk
// (the same ids in the same order as the LV2 build's control ports).
int32_t parameterIndex(const std::string& id) {
    testhost::PluginHost vst;
    return vst.indexOf(id);
}

class Lv2Host {
public:
    explicit Lv2Host(double rate = 48000.0) : rate(rate) {
        mapFeature.URI = LV2_URID__map;
        mapFeature.data = &map.feature;
        features[0] = &mapFeature;
        features[1] = nullptr;
        handle = descriptor()->instantiate(descriptor(), rate, "", features);
        if (!handle) return;
        controls.assign(kParameterCount, 0.0f);
        testhost::PluginHost vst;  // the defaults, as plain values through the display-free chunk
        const std::vector<uint8_t> chunk = vst.saveChunk();
        size_t p = 12;
        for (int32_t i = 0; i < kParameterCount; ++i) {
            const size_t n = chunk[p];
            float plain;
            std::memcpy(&plain, chunk.data() + p + 1 + n, 4);
            controls[static_cast<size_t>(i)] = plain;
            p += 1 + n + 8;
        }
        for (int32_t i = 0; i < kParameterCount; ++i)
            connect(kFirstParameterPort + static_cast<uint32_t>(i), &controls[static_cast<size_t>(i)]);
        connect(kPortTransport, transport.data());
        lv2_atom_forge_init(&forge, &map.feature);
        clearTransport();
        descriptor()->activate(handle);
    }
    ~Lv2Host() {
        if (handle) {
            descriptor()->deactivate(handle);
            descriptor()->cleanup(handle);
        }
    }
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    void connect(uint32_t port, void* data) { descriptor()->connect_port(handle, port, data); }
    float& control(const std::string& id) { return controls[static_cast<size_t>(parameterIndex(id))]; }

    // An empty sequence, or one time:Position at frame 0 of the next block.
    void clearTransport() {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(transport.data()), transport.size() * 8);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
        lv2_atom_forge_pop(&forge, &frame);
    }
    void sendPosition(int64_t hostFrame, double speed, double bpm, double quarterNotes) {
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(transport.data()), transport.size() * 8);
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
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
        connect(kPortInLeft, left);
        connect(kPortInRight, right);
        connect(kPortOutLeft, left);
        connect(kPortOutRight, right);
        descriptor()->run(handle, frames);
        clearTransport();
    }

    std::vector<uint8_t> saveState() {
        const auto* state = static_cast<const LV2_State_Interface*>(descriptor()->extension_data(LV2_STATE__interface));
        saved.clear();
        state->save(
            handle,
            [](LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
                auto* out = static_cast<std::vector<uint8_t>*>(h);
                out->assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
                return LV2_STATE_SUCCESS;
            },
            &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        return saved;
    }
    LV2_State_Status restoreState(const std::vector<uint8_t>& bytes) {
        const auto* state = static_cast<const LV2_State_Interface*>(descriptor()->extension_data(LV2_STATE__interface));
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
            this, 0, features);
    }

    double rate;
    UridMap map;
    LV2_Feature mapFeature{};
    const LV2_Feature* features[2] = {};
    LV2_Handle handle = nullptr;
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
// through a build, a gap and a drop, bit for bit.
TEST(Lv2Transport, PositionMessagesScheduleLikeTheVstBuild) {
    constexpr double kRate = 48000.0, kTempo = 126.0;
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
    original.control("mix") = 0.25f;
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
    twin.control("mix") = 0.25f;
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

// run() with moving controls and transport messages, at any block size:
// no allocation, no free, no lock.
TEST(Lv2RealTime, RunTakesNoLockAndAllocatesNothing) {
    if (!rttrap::available()) GTEST_SKIP() << "a sanitizer owns the allocator";
    Lv2Host lv2;
    ASSERT_NE(lv2.handle, nullptr);
    std::vector<float> l(8192, 0.1f), r(8192, -0.1f);
    lv2.sendPosition(0, 1.0, 128.0, 0.0);
    lv2.run(l.data(), r.data(), 512);
    int64_t frame = 512;
    float seed = 1.0f;
    for (uint32_t frames : {1u, 7u, 32u, 511u, 512u, 4096u, 8192u}) {
        lv2.control("seed") = seed++;
        lv2.control("mix") = 0.5f + 0.01f * seed;
        lv2.sendPosition(frame, 1.0, 128.0 + seed, 31.0);
        rttrap::arm();
        lv2.run(l.data(), r.data(), frames);
        const rttrap::Counts counts = rttrap::disarm();
        frame += frames;
        EXPECT_EQ(counts.allocations, 0) << frames;
        EXPECT_EQ(counts.frees, 0) << frames;
        EXPECT_EQ(counts.locks, 0) << frames;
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
    const auto* state = static_cast<const LV2_State_Interface*>(descriptor()->extension_data(LV2_STATE__interface));
    EXPECT_EQ(state->save(
                  handle,
                  [](LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) { return LV2_STATE_SUCCESS; },
                  nullptr, 0, none),
              LV2_STATE_ERR_NO_FEATURE);
    descriptor()->deactivate(handle);
    descriptor()->cleanup(handle);
}

}  // namespace
