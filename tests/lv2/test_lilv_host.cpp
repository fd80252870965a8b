// The LV2 bundle as a lilv host sees it: the description read from the built
// bundle, the plug-in instantiated by lilv, presets applied through lilv's
// state API, the outputs read through the scale points the description
// gives them; the VST 2.x build beside it for what the two faces share.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lv2plugin/ports.h"
#include "params/catalogue.h"
#include "support/lv2_atoms.h"
#include "support/plugin_host.h"

namespace {

// The world holds the built bundle only.
struct World {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    World() {
        testsupport::isolatePluginFolder();
        world = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, CRESTLINE_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, kLv2PluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    LilvNode* node(const char* uri) const { return lilv_new_uri(world, uri); }
};

World& lv2World() {
    static World w;
    return w;
}

const LilvPort* portAt(uint32_t index) { return lilv_plugin_get_port_by_index(lv2World().plugin, index); }

bool portHas(const LilvPort* port, const char* property) {
    LilvNode* p = lv2World().node(property);
    const bool has = lilv_port_has_property(lv2World().plugin, port, p);
    lilv_node_free(p);
    return has;
}

bool isOutput(const LilvPort* port) {
    LilvNode* output = lv2World().node(LV2_CORE__OutputPort);
    const bool is = lilv_port_is_a(lv2World().plugin, port, output);
    lilv_node_free(output);
    return is;
}

// The label the description gives a port's value, or "" when it has none.
std::string scalePointLabel(const LilvPort* port, float value) {
    std::string label;
    LilvScalePoints* points = lilv_port_get_scale_points(lv2World().plugin, port);
    LILV_FOREACH(scale_points, i, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, i);
        if (lilv_node_as_float(lilv_scale_point_get_value(point)) == value)
            label = lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);
    return label;
}

// The symbol of a port's unit: an LV2 unit's, or the one its own unit names.
std::string unitSymbol(const LilvPort* port) {
    const World& w = lv2World();
    LilvNode* unitKey = w.node(LV2_UNITS__unit);
    LilvNodes* units = lilv_port_get_value(w.plugin, port, unitKey);
    lilv_node_free(unitKey);
    std::string symbol;
    if (units && lilv_nodes_size(units) > 0) {
        const LilvNode* unit = lilv_nodes_get_first(units);
        static const std::map<std::string, std::string> known = {
            {LV2_UNITS__pc, "%"},    {LV2_UNITS__hz, "Hz"},   {LV2_UNITS__khz, "kHz"},         {LV2_UNITS__s, "s"},
            {LV2_UNITS__oct, "oct"}, {LV2_UNITS__bpm, "BPM"}, {LV2_UNITS__semitone12TET, "st"}};
        if (lilv_node_is_uri(unit)) {
            const auto it = known.find(lilv_node_as_uri(unit));
            symbol = it != known.end() ? it->second : lilv_node_as_uri(unit);
        } else {
            LilvNode* symbolKey = w.node(LV2_UNITS__symbol);
            LilvNode* own = lilv_world_get(w.world, unit, symbolKey, nullptr);
            if (own) symbol = lilv_node_as_string(own);
            lilv_node_free(own);
            lilv_node_free(symbolKey);
        }
    }
    lilv_nodes_free(units);
    return symbol;
}

class LilvHost {
public:
    explicit LilvHost(double rate = 48000.0) {
        const World& w = lv2World();
        instance = lilv_plugin_instantiate(w.plugin, rate, map.features);
        if (!instance) return;
        const uint32_t ports = lilv_plugin_get_num_ports(w.plugin);
        controls.assign(ports, 0.0f);
        std::vector<float> defaults(ports, NAN);
        lilv_plugin_get_port_ranges_float(w.plugin, nullptr, nullptr, defaults.data());
        for (uint32_t p = kFirstParameterPort; p < ports; ++p)
            if (!std::isnan(defaults[p])) {
                controls[p] = defaults[p];
                lilv_instance_connect_port(instance, p, &controls[p]);
            }
        lilv_instance_connect_port(instance, kPortTransport, transport.data());
        lv2_atom_forge_init(&forge, &map.feature);
        clearTransport();
        lilv_instance_activate(instance);
    }
    ~LilvHost() {
        if (!instance) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    LilvHost(const LilvHost&) = delete;
    LilvHost& operator=(const LilvHost&) = delete;

    float& parameter(int32_t index) { return controls[kFirstParameterPort + static_cast<uint32_t>(index)]; }

    void applyPreset(const LilvNode* preset) {
        lilv_world_load_resource(lv2World().world, preset);
        LilvState* state = lilv_state_new_from_world(lv2World().world, &map.feature, preset);
        ASSERT_NE(state, nullptr);
        lilv_state_restore(
            state, instance,
            [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
                LilvNode* s = lilv_new_string(lv2World().world, symbol);
                const LilvPort* port = lilv_plugin_get_port_by_symbol(lv2World().plugin, s);
                lilv_node_free(s);
                if (!port || size != sizeof(float)) return;
                auto* self = static_cast<LilvHost*>(user);
                std::memcpy(&self->controls[lilv_port_get_index(lv2World().plugin, port)], value, sizeof(float));
            },
            this, 0, map.features);
        lilv_state_free(state);
    }

    void clearTransport() { testlv2::clearSequence(forge, transport); }
    // Rolling at `bpm` in 4/4 from `quarterNotes`, told once.
    void play(double bpm, double quarterNotes) {
        LV2_Atom_Forge_Frame sequence, object;
        testlv2::beginSequence(forge, transport, sequence);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, map(LV2_TIME__Position));
        lv2_atom_forge_key(&forge, map(LV2_TIME__frame));
        lv2_atom_forge_long(&forge, 0);
        lv2_atom_forge_key(&forge, map(LV2_TIME__speed));
        lv2_atom_forge_float(&forge, 1.0f);
        lv2_atom_forge_key(&forge, map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge, static_cast<float>(bpm));
        lv2_atom_forge_key(&forge, map(LV2_TIME__beat));
        lv2_atom_forge_double(&forge, quarterNotes);
        lv2_atom_forge_pop(&forge, &object);
        lv2_atom_forge_pop(&forge, &sequence);
    }

    void run(float* left, float* right, uint32_t frames) {
        lilv_instance_connect_port(instance, kPortInLeft, left);
        lilv_instance_connect_port(instance, kPortInRight, right);
        lilv_instance_connect_port(instance, kPortOutLeft, left);
        lilv_instance_connect_port(instance, kPortOutRight, right);
        lilv_instance_run(instance, frames);
        clearTransport();
    }
    // A block of silence; the status it ends with, by its label.
    std::string runSilent(uint32_t frames) {
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        run(l.data(), r.data(), frames);
        return scalePointLabel(portAt(kFirstParameterPort + kParamStatus), parameter(kParamStatus));
    }

    testlv2::UridMap map;
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<uint64_t> transport = std::vector<uint64_t>(512);
    LV2_Atom_Forge forge{};
};

// A display text's number and unit ("6.0 kHz" is 6.0 with one decimal in
// kHz, "+/-5 st" 5 in st); false for a word.
bool readShown(const std::string& text, double& number, int& decimals, std::string& unit) {
    const char* begin = text.c_str();
    if (std::strncmp(begin, "+/-", 3) == 0) begin += 3;
    char* end = nullptr;
    number = std::strtod(begin, &end);
    if (end == begin) return false;
    const char* point = std::strchr(begin, '.');
    decimals = point && point < end ? static_cast<int>(end - point - 1) : 0;
    while (*end == ' ') ++end;
    unit = end;
    return true;
}

// Every control's default, as the description gives it, is the number the
// VST 2.x display shows for the parameter's default, in the unit the display
// shows it in: "Volume" 100 %, "Noise Tone" 5.97 kHz ("6.0 kHz"), "Impact
// Decay" 0.95 s, a choice's label, "Open" at a lowpass's top.
TEST(LilvBundle, EveryControlDefaultIsTheDisplaysDefaultInItsUnit) {
    ASSERT_NE(lv2World().plugin, nullptr) << kLv2PluginUri << " not in " << CRESTLINE_LV2_BUNDLE;
    testhost::PluginHost vst;
    int32_t inUnits = 0;
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const LilvPort* port = portAt(kFirstParameterPort + static_cast<uint32_t>(i));
        ASSERT_NE(port, nullptr);
        if (isOutput(port)) continue;
        const std::string shown = vst.display(i);
        SCOPED_TRACE(vst.name(i) + " shows \"" + shown + "\"");
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(lv2World().plugin, port, &def, &min, &max);
        ASSERT_NE(def, nullptr);
        const float value = lilv_node_as_float(def), top = lilv_node_as_float(max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        const std::string label = scalePointLabel(port, value);
        double number = 0.0;
        int decimals = 0;
        std::string unit;
        if (!label.empty()) {
            EXPECT_EQ(label, shown);
        } else if (portHas(port, LV2_CORE__toggled)) {
            EXPECT_EQ(value >= 0.5f ? "On" : "Off", shown);
        } else if (shown == "Open") {
            EXPECT_EQ(value, top);
        } else if (readShown(shown, number, decimals, unit)) {
            std::string portUnit = unitSymbol(port);
            if (unit == "kHz" && portUnit == "Hz") {
                number *= 1000.0;
                decimals -= 3;
                unit = "Hz";
            }
            EXPECT_EQ(portUnit, unit);
            EXPECT_NEAR(value, number, 0.5 * std::pow(10.0, -decimals) + 1e-6 * std::fabs(number));
            if (!unit.empty()) ++inUnits;
        } else {
            // A sample selection with no sample shows a word of its own; its
            // port carries its plain position in the list.
            EXPECT_EQ(value, 0.0f);
        }
    }
    EXPECT_GT(inUnits, 250);
}

// The URI of the preset of a program, as the bundle relates it to the plug-in.
std::string presetUri(int32_t program) {
    std::string found;
    LilvNode* presetClass = lv2World().node(LV2_PRESETS__Preset);
    LilvNodes* related = lilv_plugin_get_related(lv2World().plugin, presetClass);
    const std::string wanted = kLv2PresetUriPrefix + std::to_string(program);
    LILV_FOREACH(nodes, i, related) {
        const std::string uri = lilv_node_as_uri(lilv_nodes_get(related, i));
        if (uri == wanted) found = uri;
    }
    lilv_nodes_free(related);
    lilv_node_free(presetClass);
    return found;
}

std::vector<float> tone(uint32_t frames, uint32_t start, float scale) {
    std::vector<float> v(frames);
    for (uint32_t i = 0; i < frames; ++i) v[i] = scale * std::sin(0.004f * static_cast<float>(start + i));
    return v;
}

// LV2 preset N, applied by lilv to a fresh instance, renders what the VST 2.x
// build renders after effSetProgram N: through the build and the drop at bar
// 9, bit for bit, with "Fire" pressed in both at beat 16 (what a program on
// Manual drops on).
class LilvPreset : public testing::TestWithParam<int32_t> {};

TEST_P(LilvPreset, RendersLikeTheVstProgram) {
    const int32_t program = GetParam();
    constexpr double kRate = 48000.0, kTempo = 128.0, kStart = 12.0;
    constexpr uint32_t kBlock = 512;
    const std::string uri = presetUri(program);
    ASSERT_FALSE(uri.empty());
    LilvHost lv2(kRate);
    ASSERT_NE(lv2.instance, nullptr);
    LilvNode* preset = lv2World().node(uri.c_str());
    lv2.applyPreset(preset);
    lilv_node_free(preset);
    testhost::PluginHost vst;
    vst.resume(static_cast<float>(kRate), kBlock);
    vst.dispatch(effSetProgram, 0, program);
    vst.play(kTempo, kStart);

    const double samplesPerBeat = kRate * 60.0 / kTempo;
    lv2.play(kTempo, kStart);
    const uint32_t press = static_cast<uint32_t>((16.0 - kStart) * samplesPerBeat / kBlock);
    bool changed = false;
    for (uint32_t b = 0; b < static_cast<uint32_t>((40.0 - kStart) * samplesPerBeat / kBlock); ++b) {
        vst.state.time.ppqPos = kStart + vst.state.time.samplePos / samplesPerBeat;
        lv2.parameter(kParamFire) = b == press ? 1.0f : 0.0f;
        if (b == press) vst.set(kParamFire, 1.0f);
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

INSTANTIATE_TEST_SUITE_P(AllPrograms, LilvPreset, testing::Range(0, kProgramCount));

// A generic host's view of the build: the status output names its state by
// the description's labels, reads DROP at the drop, and the bars to the drop
// and the progress count down and up towards it.
TEST(LilvOutputs, StatusReadsDropAtTheDropAndTheBarsCountDown) {
    constexpr double kRate = 48000.0, kTempo = 120.0, kStart = 16.0;
    constexpr uint32_t kBlock = 240;  // a hundredth of a beat
    LilvHost lv2(kRate);
    ASSERT_NE(lv2.instance, nullptr);
    const float& bars = lv2.controls[kPortBarsToDrop];
    EXPECT_EQ(lv2.runSilent(0), "STOPPED");
    lv2.play(kTempo, kStart);
    std::map<std::string, int32_t> seen;
    float lastProgress = 0.0f;
    for (int32_t b = 0; b < 2000; ++b) {  // beats 16 to 36; the default drop is at beat 32
        const double beat = kStart + (b + 1) * 0.01;
        const std::string status = lv2.runSilent(kBlock);
        ++seen[status];
        const float progress = lv2.parameter(kParamProgress);
        if (status == "WAITING" || status == "BUILDING") {
            EXPECT_NEAR(bars, (32.0 - beat) / 4.0, 0.01) << "beat " << beat;
            EXPECT_GE(progress, lastProgress) << "beat " << beat;
        }
        if (status == "DROP") {
            EXPECT_GE(beat, 32.0);
            EXPECT_LT(beat, 36.01);
            EXPECT_EQ(bars, 0.0f);
            EXPECT_EQ(progress, 100.0f);
        }
        if (status == "BUILDING") {
            EXPECT_GT(beat, 24.0);
        }
        lastProgress = progress;
    }
    EXPECT_GT(seen["WAITING"], 700);
    EXPECT_GT(seen["BUILDING"], 600);
    EXPECT_GT(seen["DROP"], 300);
    EXPECT_EQ(seen[""], 0);
}

// "Fire" is a trigger: in Manual it arms one drop as its port rises from 0,
// whether the host resets the port or leaves it at 1; a port that stays up
// or holds no number fires nothing more; the next rise fires the next drop.
TEST(LilvButtons, FireActsOncePerRisingEdge) {
    const LilvPort* fire = portAt(kFirstParameterPort + kParamFire);
    ASSERT_TRUE(portHas(fire, LV2_PORT_PROPS__trigger));
    ASSERT_TRUE(portHas(portAt(kFirstParameterPort + kParamRescan), LV2_PORT_PROPS__trigger));
    constexpr double kRate = 48000.0, kTempo = 120.0;
    constexpr uint32_t kBlock = 3000;  // an eighth of a beat
    LilvHost lv2(kRate);
    ASSERT_NE(lv2.instance, nullptr);
    lv2.parameter(kParamTrigger) = 1.0f;  // Manual
    lv2.play(kTempo, 0.0);
    // The Fire port's value per beat from here on (held for the whole beat
    // unless `pulse`, where a host puts it back to 0 after one block).
    struct Step {
        int32_t fromBeat;
        float value;
        bool pulse;
    };
    const Step steps[] = {
        {2, NAN, false},                      // no number: no press
        {3, 0.0f, false},  {4, 1.0f, false},  // pressed and held: the drop at beat 12 (the bar line + the 2-bar build)
        {30, 0.5f, false},                    // still held, another number: no press
        {40, 0.0f, false}, {44, 1.0f, true},  // pressed once more: the drop at beat 52
        {46, 0.0f, false},
    };
    std::vector<int32_t> dropBeats;
    std::string last;
    for (int32_t b = 0; b < 72 * 8; ++b) {
        const int32_t beat = b / 8;
        for (const Step& s : steps)
            if (beat == s.fromBeat && (b % 8 == 0 || !s.pulse)) lv2.parameter(kParamFire) = s.value;
        if (b % 8 == 1)
            for (const Step& s : steps)
                if (beat == s.fromBeat && s.pulse) lv2.parameter(kParamFire) = 0.0f;
        const std::string status = lv2.runSilent(kBlock);
        if (beat < 4) {
            EXPECT_EQ(status, "MANUAL") << "beat " << beat;
        }
        if (status == "DROP" && last != "DROP") dropBeats.push_back((b + 1) / 8);  // the beat the block ends in
        last = status;
        // The loader thread lets go of a latched Fire on its own clock.
        if (b % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(dropBeats, (std::vector<int32_t>{12, 52}));
}

}  // namespace
