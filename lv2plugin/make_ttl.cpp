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
#include "lv2plugin/file_parameters.h"
#include "lv2plugin/ports.h"
#include "params/catalogue.h"
#include "params/descriptor.h"
#include "params/display_format.h"
#include "params/port_scale.h"
#include "samples/sample_loader.h"

namespace {

// The catalogue and the programs without an engine, a loader or a folder scan.
class Catalogue final : public mpc::Plugin {
public:
    // Both lists are filled once, here. main() compares their sizes with the compiled-in counts
    // before anything else uses them, so the code below may index them by parameter and program
    // number.
    Catalogue() {
        buildParameters(*this);
        buildPrograms(*this);
    }
    // Nothing is ever rendered here: the tool only reads the lists, selects programs and builds
    // chunks.
    void process(const mpc::ProcessContext&) override {}
};

// Makes a Turtle string in double quotes. The text must hold no line break, since this short form
// of string cannot span lines and only the quote and the backslash are escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash goes in ahead of the character it escapes: a"b comes out as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A Turtle number that reads back as the same float.
std::string number(float value) {
    // Nine significant digits are enough to tell any two floats apart, so 0.1f is written as
    // 0.100000001 and reads back to the same bits. The value must be finite, as Turtle has no bare
    // number for infinity or NaN.
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string s = text;
    // A whole value such as 20 prints without a point and becomes 20.0, a decimal instead of an
    // integer. 1e+09 already has its exponent and is left as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// LV2 wants a symbol shaped like a C identifier: "in_left" passes, "2nd" and "in-left" do not.
// main() tests each parameter's id before any file is written.
bool validSymbol(const std::string& id) {
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    // The ranges are plain ASCII, so a byte of an accented letter has already been turned down
    // above.
    return true;
}

// The unit a port's number is in: the display's, as LV2 names it, or one of
// our own with the display's symbol and format.
std::string unitOf(const ParameterDescriptor& d) {
    // Held as a std::string so that the comparisons below compare the text.
    const std::string unit = d.display.unit;
    // The display form decides first: a percent, a progress or a cutoff gets its unit whatever the
    // unit text says. Only whole and scaled numbers look at the text.
    switch (d.display.form) {
        case DisplayForm::Percent:
        case DisplayForm::Progress:
            return "units:pc";
        case DisplayForm::Cutoff:
            return "units:hz";
        case DisplayForm::Whole:
        case DisplayForm::Scaled:
            if (unit == "st") return "units:semitone12TET";
            if (unit == "oct") return "units:oct";
            if (unit == "BPM") return "units:bpm";
            if (unit == "s") return "units:s";
            if (unit == "kHz") return "units:khz";
            if (unit.empty()) return "";
            // A unit the list above does not know is described in place as a blank node. The
            // result is only the object of units:unit, so it carries no closing separator.
            return "[\n            a units:Unit ;\n            rdfs:label " + quoted(unit) +
                   " ;\n            units:symbol " + quoted(unit) + " ;\n            units:render " +
                   quoted(d.display.format) + "\n        ]";
        // An empty result tells controlPort() to leave units:unit out altogether.
        default:
            return "";
    }
}

// Takes a parameter index, not a port number. It reads the same table as the plug-in's
// triggerOf(), so the ports described as triggers are the ones run() treats as buttons.
bool isTrigger(size_t index) {
    for (int32_t t : kLv2TriggerParameters)
        if (static_cast<size_t>(t) == index) return true;
    return false;
}

// The status output: the timeline's state as one of its words.
std::string statusPortTail() {
    // kLv2StatusManual is the highest code statusCode() can send, so it is both the maximum and
    // the last label. The label table needs an entry for each code from 0 up to and including it.
    std::string t = "        lv2:default 0 ;\n        lv2:minimum 0 ;\n        lv2:maximum " +
                    std::to_string(kLv2StatusManual) + " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
    // The first point opens the property and the later ones follow as further objects after a
    // comma.
    for (int32_t i = 0; i <= kLv2StatusManual; ++i)
        t += std::string(i == 0 ? " ;\n        lv2:scalePoint " : " ,\n            ") + "[ rdfs:label " +
             quoted(kLv2StatusLabels[i]) + " ; rdf:value " + std::to_string(i) + " ]";
    return t + "\n";
}

// Shared by all three files, each of which starts with it. Turtle allows a prefix that a file
// never uses.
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

// manifest.ttl and presets.ttl both name a preset through this function, by its program index.
// That is what joins the two entries, and reordering the programs gives each URI another program's
// sound.
std::string presetUri(size_t index) { return "<" + std::string(kLv2PresetUriPrefix) + std::to_string(index) + ">"; }

// The manifest is what a host reads to discover the bundle, so it holds just enough to name the
// plug-in, its binary and the presets; rdfs:seeAlso points to the files with the rest.
std::string manifest(const Catalogue& c) {
    std::string t = kPrefixes;
    t += "<" + std::string(kLv2PluginUri) + ">\n    a lv2:Plugin ;\n    lv2:binary <" + kLv2Binary +
         "> ;\n    rdfs:seeAlso <crestline.ttl> .\n";
    for (size_t p = 0; p < c.programs.size(); ++p)
        t += "\n" + presetUri(p) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + kLv2PluginUri +
             "> ;\n    rdfs:label " + quoted(c.programs[p].name) + " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    return t;
}

// The plug-in's own resources (port groups, the licence) are named under its URI.
std::string ownUri(const char* fragment) { return "<" + std::string(kLv2PluginUri) + "#" + fragment + ">"; }

// Kept apart from kPrefixes because only crestline.ttl uses pg: terms.
const char* kGroupPrefix = "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n\n";

// An audio port's place in the stereo input or output pair.
std::string stereoChannel(uint32_t index, bool input) {
    // Any index that is not one of the two left ports counts as right, so only the four audio
    // ports may be passed.
    const bool left = index == kPortInLeft || index == kPortOutLeft;
    // Starts with " ;" because it continues a port whose name was written without a separator.
    return std::string(" ;\n        pg:group ") + ownUri(input ? "in" : "out") + " ;\n        lv2:designation " +
           (left ? "pg:left" : "pg:right");
}

// The caller must pass an index and a direction that agree. Symbol and name go in unescaped, so
// they must be plain literals without quotes or backslashes.
std::string audioPort(uint32_t index, bool input, const char* symbol, const char* name) {
    return std::string("        a lv2:AudioPort , ") + (input ? "lv2:InputPort" : "lv2:OutputPort") +
           " ;\n        lv2:index " + std::to_string(index) + " ;\n        lv2:symbol \"" + symbol +
           "\" ;\n        lv2:name \"" + name + "\"" + stereoChannel(index, input) + "\n";
}

// The first LV2 release ended with the parameter before "Tempo": every port
// from Tempo's on (later parameters, the on/off switch, the outputs after it)
// may be left unconnected by a host that saved a session with that release.
bool addedAfterFirstRelease(uint32_t index) {
    // Takes a port number. The test holds only while new parameters are added behind Tempo: one
    // inserted before it would move the ports that saved sessions refer to and would not be marked
    // optional.
    return index >= kFirstParameterPort + static_cast<uint32_t>(kParamTempo);
}

// Both lines end in " ;", so the caller must write another property after them.
std::string shortNameAndHistory(uint32_t index, const ParameterDescriptor& descriptor) {
    std::string t = "        lv2:shortName " + quoted(descriptor.shortName) + " ;\n";
    if (addedAfterFirstRelease(index)) t += "        lv2:portProperty lv2:connectionOptional ;\n";
    return t;
}

// Who makes it, under which terms, and the stereo pair it is inserted on.
std::string projectHeader() {
    // Each property here ends in " ;" because description() goes on with the same subject.
    std::string t = "    rdfs:comment " +
                    quoted(
                        "A stereo effect that turns any track into a build-up and a drop: it follows the "
                        "host's transport, schedules a drop at a bar line, layers risers, rolls, zaps, an "
                        "arpeggio, shouts and your own WAV samples over the build, and lands the drop with an "
                        "impact, a sub drop, echo and reverbs.") +
                    " ;\n";
    // The licence is only referred to here; projectResources() defines it under the same fragment.
    t += "    doap:license " + ownUri("licence") + " ;\n";
    // The manual the package ships one folder up from the bundle (Crestline/Manual/).
    t += "    doap:maintainer [\n        a foaf:Organization ;\n        foaf:name " + quoted(kVendorName) +
         " ;\n        foaf:homepage <../Manual/index.html>\n    ] ;\n";
    // These fragments must stay the ones stereoChannel() gives the ports and projectResources()
    // defines, or the main groups would have no members.
    t += "    pg:mainInput " + ownUri("in") + " ;\n    pg:mainOutput " + ownUri("out") + " ;\n";
    return t;
}

std::string projectResources() {
    // These are subjects of their own, so the text may only follow the full stop that ends the
    // plug-in's description.
    std::string t = "\n" + ownUri("in") +
                    "\n    a pg:StereoGroup , pg:InputGroup ;\n    lv2:symbol \"in\" ;\n    rdfs:label \"Input\" .\n";
    t += "\n" + ownUri("out") +
         "\n    a pg:StereoGroup , pg:OutputGroup ;\n    lv2:symbol \"out\" ;\n    rdfs:label \"Output\" .\n";
    t += "\n" + ownUri("licence") + "\n    rdfs:label " + quoted(std::string(kEffectName) + " licence") +
         " ;\n    rdfs:comment " +
         quoted(std::string("Proprietary software of ") + kVendorName + "; all rights reserved.") + " .\n";
    // The saved state's one property, which each preset also carries.
    t += "\n<" + std::string(kLv2ChunkUri) + ">\n    a rdf:Property ;\n    rdfs:label " +
         quoted(std::string(kEffectName) + " state") + " ;\n    rdfs:range atom:Chunk .\n";
    return t;
}

// Writes one parameter's port without its brackets, which description() supplies. Up to the
// maximum the properties have a fixed order; from there on each optional one brings its own
// leading " ;", so any of them can be missing without leaving a stray separator.
std::string controlPort(uint32_t index, const ParameterDescriptor& descriptor) {
    const mpc::ParameterInfo& info = descriptor.info;
    // The same flag divides the ports at run time: readControls() reads the automatable ones and
    // writeOutputs() fills the others.
    const bool output = !info.automatable;
    std::string t =
        std::string("        a lv2:ControlPort , ") + (output ? "lv2:OutputPort" : "lv2:InputPort") + " ;\n";
    t += "        lv2:index " + std::to_string(index) + " ;\n";
    t += "        lv2:symbol " + quoted(info.id) + " ;\n";
    t += shortNameAndHistory(index, descriptor);
    t += "        lv2:name " + quoted(info.name) + " ;\n";
    // The status port carries a code and not a scaled value, so it leaves before the scale, the
    // unit and the choices are written.
    if (descriptor.display.form == DisplayForm::Status) return t + statusPortTail();
    const PortScale scale = portScaleOf(descriptor);
    // Port numbers are in the display's unit, so an input's plain default is converted. An output
    // has no setting to start from and takes the low end of its range.
    const float defaultValue = output ? scale.portLow : portFromPlain(scale, info.defaultValue);
    // writeOutputs() sends progress through progressPercent(), so the top of the range comes from
    // the same function at the last step and not from the port scale.
    const float top =
        descriptor.display.form == DisplayForm::Progress ? progressPercent(kProgressSteps) : scale.portHigh;
    t += "        lv2:default " + number(defaultValue) + " ;\n";
    t += "        lv2:minimum " + number(scale.portLow) + " ;\n";
    t += "        lv2:maximum " + number(top);
    std::vector<std::string> properties;
    // A choice is also an integer because its port carries the index of the choice. A plain float
    // adds nothing here, but may still gain one of the two properties below.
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
    // This follows from the scale and not from the kind, and so is added beside whatever the kind
    // gave.
    if (portIsLogarithmic(scale)) properties.push_back("pprops:logarithmic");
    // The index is a port number here, while the trigger table holds parameter numbers.
    if (isTrigger(index - kFirstParameterPort)) properties.push_back("pprops:trigger");
    for (size_t i = 0; i < properties.size(); ++i)
        t += (i == 0 ? " ;\n        lv2:portProperty " : " , ") + properties[i];
    const std::string unit = unitOf(descriptor);
    if (!unit.empty()) t += " ;\n        units:unit " + unit;
    // A choice's value is its place in the list, so the third has the value 2. A display word
    // written after the choices opens a second lv2:scalePoint, which Turtle allows for one
    // subject.
    for (size_t i = 0; i < info.choices.size(); ++i)
        t += std::string(i == 0 ? " ;\n        lv2:scalePoint " : " ,\n            ") + "[ rdfs:label " +
             quoted(info.choices[i]) + " ; rdf:value " + std::to_string(i) + " ]";
    // A number that shows as a word ("Off", "Omni") is named so in the host too.
    if (descriptor.display.word)
        t += " ;\n        lv2:scalePoint [ rdfs:label " + quoted(descriptor.display.word) + " ; rdf:value " +
             number(portFromPlain(scale, descriptor.display.wordValue)) + " ]";
    return t + "\n";
}

// Read-only: the bars still to go before the drop, 0 when none is coming.
std::string barsToDropPort() {
    // Begins by closing the port before it, so it can never be the first in the list. The maximum
    // holds at run time because barsToDropNow() sends 0 for anything above it.
    return "    ] , [\n        a lv2:ControlPort , lv2:OutputPort ;\n        lv2:index " +
           std::to_string(kPortBarsToDrop) +
           " ;\n        lv2:symbol \"barstodrop\" ;\n        lv2:name \"Bars to Drop\" ;\n"
           "        lv2:portProperty lv2:connectionOptional ;\n        lv2:default 0 ;\n        lv2:minimum 0 ;\n"
           "        lv2:maximum " +
           number(kLv2MostBarsToDrop) + "\n";
}

// The sample files a host can set and read (patch:writable, one atom:Path per
// selection) and the port the plug-in answers on.
std::string fileParameterPrefixes() {
    return "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
           "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n\n";
}

std::string fileParameterList() {
    std::string t;
    for (int32_t s = 0; s < kFileSlotCount; ++s)
        t += std::string(s == 0 ? "    patch:writable " : " ,\n        ") + "<" + kFileParameters[s].uri + ">";
    return t + " ;\n";
}

std::string notifyPort() {
    // rsz:minimumSize asks the host for a buffer of at least this many bytes for the plug-in's
    // messages.
    return "    ] , [\n        a lv2:OutputPort , atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
           "        atom:supports patch:Message ;\n        lv2:designation lv2:control ;\n"
           "        lv2:portProperty lv2:connectionOptional ;\n        rsz:minimumSize " +
           std::to_string(kNotifyMinimumBytes) + " ;\n        lv2:index " + std::to_string(kPortNotify) +
           " ;\n        lv2:symbol \"notify\" ;\n        lv2:name \"Notify\"\n";
}

std::string fileParameterDefinitions() {
    // Defines the URIs that patch:writable lists, from the same table. The range atom:Path tells a
    // host that the value is a file.
    std::string t;
    for (const FileParameter& file : kFileParameters)
        t += "\n<" + std::string(file.uri) + ">\n    a lv2:Parameter ;\n    rdfs:label " + quoted(file.label) +
             " ;\n    rdfs:range atom:Path .\n";
    return t;
}

// Each file parameter is named after the selection parameter it sets.
bool fileParametersMatchSelections(const Catalogue& c) {
    // Guards two tables that are kept by hand in the same slot order: if one were reordered alone,
    // a host would set a file on the wrong selection.
    for (int32_t s = 0; s < kFileSlotCount; ++s) {
        const std::string uri = kFileParameters[s].uri;
        const std::string& id = c.parameters[static_cast<size_t>(kSelectionSlots[s].selectionParam)].id;
        // The URI must end in "#" and the whole id: for the id "abc", "...#abc" matches and
        // "...#xabc" does not. The length is tested first because the unsigned subtraction would
        // otherwise wrap and compare() would throw.
        if (uri.size() < id.size() + 1 || uri.compare(uri.size() - id.size() - 1, std::string::npos, "#" + id) != 0)
            return false;
    }
    return true;
}

// The MIDI input, after the on/off switch, the bars to the drop and the
// notification port.
std::string midiInputPort() {
    return "    ] , [\n        a lv2:InputPort , atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
           "        atom:supports midi:MidiEvent ;\n        lv2:portProperty lv2:connectionOptional ;\n"
           "        lv2:index " +
           std::to_string(kPortMidiIn) + " ;\n        lv2:symbol \"midi_in\" ;\n        lv2:name \"MIDI In\"\n";
}

// Puts crestline.ttl together in the order Turtle needs: prefixes before their first use, then the
// plug-in's properties, its ports as the last of them, and the separate resources after the full
// stop.
std::string description() {
    std::string t = std::string(kPrefixes) + kGroupPrefix;
    t += fileParameterPrefixes();
    t += "<" + std::string(kLv2PluginUri) + ">\n";
    t += "    a lv2:Plugin , lv2:GeneratorPlugin , doap:Project ;\n";
    t += "    doap:name " + quoted(kEffectName) + " ;\n";
    t += projectHeader();
    // The version number splits at the hundreds: 1203 would give minor 12 and micro 3.
    t += "    lv2:minorVersion " + std::to_string(kVendorVersion / 100) + " ;\n";
    t += "    lv2:microVersion " + std::to_string(kVendorVersion % 100) + " ;\n";
    // The map is optional because instantiate() goes on without one; transport, MIDI input and
    // saved state are then off.
    t += "    lv2:optionalFeature urid:map , lv2:hardRTCapable ;\n";
    t += "    lv2:extensionData state:interface ;\n";
    t += fileParameterList();
    // Opens the single port list. Each later piece starts with "] , [", which closes the port
    // before it and opens its own, and the last bracket is closed at the return.
    t += "    lv2:port [\n" + audioPort(kPortInLeft, true, "in_left", "In Left");
    t += "    ] , [\n" + audioPort(kPortInRight, true, "in_right", "In Right");
    t += "    ] , [\n" + audioPort(kPortOutLeft, false, "out_left", "Out Left");
    t += "    ] , [\n" + audioPort(kPortOutRight, false, "out_right", "Out Right");
    // One input takes both kinds of message: run() picks file messages and time positions out of
    // the same sequence.
    t += "    ] , [\n        a lv2:InputPort , atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
         "        atom:supports time:Position , patch:Message ;\n        lv2:designation lv2:control ;\n"
         "        lv2:portProperty lv2:connectionOptional ;\n        lv2:index " +
         std::to_string(kPortTransport) + " ;\n        lv2:symbol \"transport\" ;\n        lv2:name \"Transport\"\n";
    // A descriptor's place in this list is its parameter number, and connectPort() turns the port
    // back into it by subtracting kFirstParameterPort. The order here must therefore be the
    // plug-in's own.
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    for (size_t i = 0; i < descriptors.size(); ++i)
        t += "    ] , [\n" + controlPort(kFirstParameterPort + static_cast<uint32_t>(i), descriptors[i]);
    // On by default, as in run(), where an unconnected switch also plays and only a value below
    // one half bypasses.
    t += "    ] , [\n        a lv2:ControlPort , lv2:InputPort ;\n        lv2:index " + std::to_string(kPortEnabled) +
         " ;\n        lv2:symbol \"enabled\" ;\n        lv2:name \"Enabled\" ;\n"
         "        lv2:designation lv2:enabled ;\n        lv2:portProperty lv2:connectionOptional , lv2:toggled ;\n"
         "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1\n";
    t += barsToDropPort();
    t += notifyPort();
    t += midiInputPort();
    return t + "    ] .\n" + projectResources() + fileParameterDefinitions();
}

// A program's values as its ports carry them, in the display's units.
std::string presetPorts(const Catalogue& c, const mpc::Program& program) {
    // Descriptors and parameters are read side by side by index, so there must be a descriptor for
    // each parameter.
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    std::string t;
    // A flag and not i == 0, since the first parameters could be outputs, which are skipped, and
    // the list must still open with lv2:port.
    bool first = true;
    for (size_t i = 0; i < c.parameters.size() && i < program.values.size(); ++i) {
        // A preset can only set inputs; the outputs belong to the plug-in.
        if (!c.parameters[i].automatable) continue;
        const float port = portFromPlain(portScaleOf(descriptors[i]), program.values[i]);
        t += std::string(first ? " ;\n    lv2:port " : " , ") + "[ lv2:symbol " + quoted(c.parameters[i].id) +
             " ; pset:value " + number(port) + " ]";
        first = false;
    }
    return t;
}

// Three bytes make four digits, and "=" fills up a short last group. The single byte 77 gives n =
// 77 << 16, whose top six-bit groups are 19 and 16, so the result is "TQ==".
std::string base64(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as 0 and are never read.
        const uint32_t n = (static_cast<uint32_t>(data[i]) << 16) |
                           (i + 1 < size ? static_cast<uint32_t>(data[i + 1]) << 8 : 0u) |
                           (i + 2 < size ? static_cast<uint32_t>(data[i + 2]) : 0u);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < size ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kDigits[n & 63] : '=';
    }
    return out;
}

// A program's values to the bit, as the plug-in's chunk: a port's number in
// the display's unit comes back as the same plain value for most values, but
// a percent has too few floats to name every plain value between 0.64 and 1
// of each octave, and the state settles those.
std::string presetState(Catalogue& c, size_t program) {
    // The program is selected first so that the chunk is built with it current. This changes the
    // catalogue, which is why it is not const here and stays on the last program afterwards.
    c.selectProgram(static_cast<int32_t>(program));
    const uint8_t* data = nullptr;
    const size_t size = c.buildChunk(&data);
    // The property is the one restoreState() asks for, and the bytes are turned into text before
    // the next program's chunk is built.
    return " ;\n    state:state [\n        <" + std::string(kLv2ChunkUri) + "> \"" + base64(data, size) +
           "\"^^<http://www.w3.org/2001/XMLSchema#base64Binary>\n    ]";
}

// The ports and the state of a preset both come from the same program: hosts show and set the
// ports, and the state carries the exact values.
std::string presets(Catalogue& c) {
    std::string t = kPrefixes;
    for (size_t p = 0; p < c.programs.size(); ++p) {
        const mpc::Program& program = c.programs[p];
        t += presetUri(p) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + kLv2PluginUri + "> ;\n    rdfs:label " +
             quoted(program.name);
        t += presetPorts(c, program);
        t += presetState(c, p);
        t += " .\n\n";
    }
    return t;
}

// Binary mode keeps the line ends as written on every platform. An existing file is replaced.
bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even after a short write. The result of fclose() counts too, because
    // buffered bytes may fail only when they are flushed there.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Returns 2 for wrong usage, 1 for a failed check or write and 0 on success, so a build step can
// stop on it. All checks come before the first write, and a failed check leaves the folder
// untouched.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crestline-lv2-ttl FOLDER\n");
        return 2;
    }
    Catalogue catalogue;
    // This check must come first: the later ones index the parameters by compiled-in numbers.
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
    if (!fileParametersMatchSelections(catalogue)) {
        std::fprintf(stderr, "crestline-lv2-ttl: the file parameters are not in the selections' order\n");
        return 1;
    }
    const std::string folder = argv[1];
    // Stops at the first file that fails, and those already written stay. The folder must exist,
    // since fopen() does not create it.
    if (!writeFile(folder + "/manifest.ttl", manifest(catalogue)) ||
        !writeFile(folder + "/crestline.ttl", description()) ||
        !writeFile(folder + "/presets.ttl", presets(catalogue))) {
        std::fprintf(stderr, "crestline-lv2-ttl: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
