// crestline-lv2-ttl FOLDER: writes the LV2 bundle's description into FOLDER
// (manifest.ttl, crestline.ttl, presets.ttl) from the parameter catalogue and
// the factory programs themselves, so the description cannot drift from the
// plug-in: every parameter's range, default, unit, integer, toggle and choice
// properties (from its descriptor), the read-only outputs, the transport port,
// the MIDI input and the programs as presets.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "crestline/crestline.h"
#include "lv2plugin/ports.h"
#include "params/catalogue.h"
#include "params/descriptor.h"

namespace {

// The catalogue and the programs without an engine, a loader or a folder scan.
class Catalogue final : public mpc::Plugin {
public:
    Catalogue() {
        buildParameters(*this);
        buildPrograms(*this);
    }
    void process(const mpc::ProcessContext&) override {}
};

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A Turtle number that reads back as the same float.
std::string number(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

bool validSymbol(const std::string& id) {
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string unitOf(const std::string& label) {
    if (label == "st") return "units:semitone12TET";
    if (label == "dB") return "units:db";
    if (label == "ms") return "units:ms";
    if (label == "s") return "units:s";
    if (label == "Hz") return "units:hz";
    if (label == "%") return "units:pc";
    if (label == "BPM") return "units:bpm";
    return "";
}

const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string presetUri(size_t index) { return "<" + std::string(kLv2PresetUriPrefix) + std::to_string(index) + ">"; }

std::string manifest(const Catalogue& c) {
    std::string t = kPrefixes;
    t += "<" + std::string(kLv2PluginUri) + ">\n    a lv2:Plugin ;\n    lv2:binary <" + kLv2Binary +
         "> ;\n    rdfs:seeAlso <crestline.ttl> .\n";
    for (size_t p = 0; p < c.programs.size(); ++p)
        t += "\n" + presetUri(p) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + kLv2PluginUri +
             "> ;\n    rdfs:label " + quoted(c.programs[p].name) + " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    return t;
}

std::string audioPort(uint32_t index, bool input, const char* symbol, const char* name) {
    return std::string("        a lv2:AudioPort , ") + (input ? "lv2:InputPort" : "lv2:OutputPort") +
           " ;\n        lv2:index " + std::to_string(index) + " ;\n        lv2:symbol \"" + symbol +
           "\" ;\n        lv2:name \"" + name + "\"\n";
}

std::string controlPort(uint32_t index, const ParameterDescriptor& descriptor) {
    const mpc::ParameterInfo& info = descriptor.info;
    const bool output = !info.automatable;
    std::string t =
        std::string("        a lv2:ControlPort , ") + (output ? "lv2:OutputPort" : "lv2:InputPort") + " ;\n";
    t += "        lv2:index " + std::to_string(index) + " ;\n";
    t += "        lv2:symbol " + quoted(info.id) + " ;\n";
    t += "        lv2:name " + quoted(info.name) + " ;\n";
    t += "        lv2:default " + number(info.defaultValue) + " ;\n";
    t += "        lv2:minimum " + number(info.minValue) + " ;\n";
    t += "        lv2:maximum " + number(info.maxValue);
    std::vector<std::string> properties;
    switch (info.kind) {
        case mpc::ParameterKind::Integer:
            properties = {"lv2:integer"};
            break;
        case mpc::ParameterKind::Toggle:
            properties = {"lv2:toggled"};
            break;
        case mpc::ParameterKind::Choice:
            properties = {"lv2:integer", "lv2:enumeration"};
            break;
        case mpc::ParameterKind::Float:
            break;
    }
    if (info.logarithmic && info.minValue > 0.0f) properties.push_back("pprops:logarithmic");
    if (output) properties.push_back("pprops:notOnGUI");
    for (size_t i = 0; i < properties.size(); ++i)
        t += (i == 0 ? " ;\n        lv2:portProperty " : " , ") + properties[i];
    const std::string unit = unitOf(info.label);
    if (!unit.empty()) t += " ;\n        units:unit " + unit;
    for (size_t i = 0; i < info.choices.size(); ++i)
        t += std::string(i == 0 ? " ;\n        lv2:scalePoint " : " ,\n            ") + "[ rdfs:label " +
             quoted(info.choices[i]) + " ; rdf:value " + std::to_string(i) + " ]";
    return t + "\n";
}

// The ports after the on/off switch: the two this build leaves unused (plain
// control outputs, so that every index up to the MIDI input is described),
// then the MIDI input.
std::string midiInputPorts() {
    std::string t;
    for (uint32_t index = kPortEnabled + 1; index < kPortMidiIn; ++index)
        t += "    ] , [\n        a lv2:ControlPort , lv2:OutputPort ;\n        lv2:index " + std::to_string(index) +
             " ;\n        lv2:symbol \"reserved_" + std::to_string(index) + "\" ;\n        lv2:name \"Reserved " +
             std::to_string(index) + "\" ;\n        lv2:portProperty pprops:notOnGUI\n";
    t += "    ] , [\n        a lv2:InputPort , atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
         "        atom:supports midi:MidiEvent ;\n        lv2:portProperty lv2:connectionOptional ;\n"
         "        lv2:index " +
         std::to_string(kPortMidiIn) + " ;\n        lv2:symbol \"midi_in\" ;\n        lv2:name \"MIDI In\"\n";
    return t;
}

std::string description() {
    std::string t = kPrefixes;
    t += "<" + std::string(kLv2PluginUri) + ">\n";
    t += "    a lv2:Plugin , lv2:EffectPlugin ;\n";
    t += "    doap:name " + quoted(kEffectName) + " ;\n";
    t += "    doap:maintainer [ foaf:name " + quoted(kVendorName) + " ] ;\n";
    t += "    lv2:minorVersion " + std::to_string(kVendorVersion / 100) + " ;\n";
    t += "    lv2:microVersion " + std::to_string(kVendorVersion % 100) + " ;\n";
    t += "    lv2:optionalFeature urid:map , lv2:hardRTCapable ;\n";
    t += "    lv2:extensionData state:interface ;\n";
    t += "    lv2:port [\n" + audioPort(kPortInLeft, true, "in_left", "In Left");
    t += "    ] , [\n" + audioPort(kPortInRight, true, "in_right", "In Right");
    t += "    ] , [\n" + audioPort(kPortOutLeft, false, "out_left", "Out Left");
    t += "    ] , [\n" + audioPort(kPortOutRight, false, "out_right", "Out Right");
    t += "    ] , [\n        a lv2:InputPort , atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
         "        atom:supports time:Position ;\n        lv2:designation lv2:control ;\n"
         "        lv2:portProperty lv2:connectionOptional ;\n        lv2:index " +
         std::to_string(kPortTransport) + " ;\n        lv2:symbol \"transport\" ;\n        lv2:name \"Transport\"\n";
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    for (size_t i = 0; i < descriptors.size(); ++i)
        t += "    ] , [\n" + controlPort(kFirstParameterPort + static_cast<uint32_t>(i), descriptors[i]);
    t += "    ] , [\n        a lv2:ControlPort , lv2:InputPort ;\n        lv2:index " + std::to_string(kPortEnabled) +
         " ;\n        lv2:symbol \"enabled\" ;\n        lv2:name \"Enabled\" ;\n"
         "        lv2:designation lv2:enabled ;\n        lv2:portProperty lv2:connectionOptional , lv2:toggled ;\n"
         "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1\n";
    t += midiInputPorts();
    return t + "    ] .\n";
}

std::string presets(const Catalogue& c) {
    std::string t = kPrefixes;
    for (size_t p = 0; p < c.programs.size(); ++p) {
        const mpc::Program& program = c.programs[p];
        t += presetUri(p) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + kLv2PluginUri + "> ;\n    rdfs:label " +
             quoted(program.name);
        bool first = true;
        for (size_t i = 0; i < c.parameters.size() && i < program.values.size(); ++i) {
            if (!c.parameters[i].automatable) continue;
            t += std::string(first ? " ;\n    lv2:port " : " , ") + "[ lv2:symbol " + quoted(c.parameters[i].id) +
                 " ; pset:value " + number(program.values[i]) + " ]";
            first = false;
        }
        t += " .\n\n";
    }
    return t;
}

bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crestline-lv2-ttl FOLDER\n");
        return 2;
    }
    const Catalogue catalogue;
    if (catalogue.parameterCount() != kParameterCount || catalogue.programs.size() != kProgramCount) {
        std::fprintf(stderr, "crestline-lv2-ttl: %d parameters and %zu programs, expected %d and %d\n",
                     catalogue.parameterCount(), catalogue.programs.size(), kParameterCount, kProgramCount);
        return 1;
    }
    for (const ParameterDescriptor& d : parameterDescriptors())
        if (!validSymbol(d.info.id)) {
            std::fprintf(stderr, "crestline-lv2-ttl: \"%s\" is not a valid port symbol\n", d.info.id.c_str());
            return 1;
        }
    const std::string folder = argv[1];
    if (!writeFile(folder + "/manifest.ttl", manifest(catalogue)) ||
        !writeFile(folder + "/crestline.ttl", description()) ||
        !writeFile(folder + "/presets.ttl", presets(catalogue))) {
        std::fprintf(stderr, "crestline-lv2-ttl: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
