/*
 * Presents a Plugin to a VST 2 host through the C structure AEffect. createEffect fills in the
 * structure and opens the plug-in; from then on the host calls the callbacks stored in it, and
 * each finds its plug-in again through effect->object. Control requests go through dispatch, which
 * turns opcodes into calls on the plug-in. Audio goes through processReplacingCallback, which asks
 * the host for its time, runs the block and then hands over the MIDI the block produced. The
 * effClose request ends it all by deleting the plug-in and freeing the structure.
 */
#include "vst2/effect.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace mpc {

namespace {

// The descriptor a host sees, followed by what only this face needs: the
// host's callback and the records the block's outgoing MIDI is handed over in.
struct Vst2Effect {
    // Must stay the first member: the host holds a pointer to this part alone, and faceOf turns it
    // back into the whole record by assuming that both start at the same address.
    AEffect effect;
    audioMasterCallback audioMaster = nullptr;
    // Kept with the effect so that sending needs no allocation on the audio thread. The records
    // are filled anew for each block that sends.
    VstMidiEvent midiOutEvents[kMidiQueueSize] = {};
    // Starts like the interface's VstEvents, with the count, a reserved word and the event
    // pointers, but has room for a full queue. The host receives its address as such a list, so
    // the order of the fields is fixed.
    struct OutgoingEventList {
        int32_t numEvents = 0;
        intptr_t reserved = 0;
        VstEvent* events[kMidiQueueSize] = {};
    } midiOutList;
};

Vst2Effect& faceOf(AEffect* effect) { return *reinterpret_cast<Vst2Effect*>(effect); }

// Limits instead of wrapping: on a 64-bit system a plain cast would turn 4294967296 into 0, while
// this gives 2147483647. The lower bound is written as a difference because 2147483648 does not
// fit an int.
int32_t saturateToInt32(intptr_t value) {
    if (value > 2147483647) return 2147483647;
    if (value < -2147483647 - 1) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

bool validIndex(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

// "+24 st" ends in the unit "st"; "24" and "list" do not.
bool endsWithUnit(const std::string& text, const std::string& unit) {
    // The unit must be shorter than the text, so at least one character stands before it and
    // text[at - 1] exists. For "+24 st", at is 4 and text[3] is the space; for "list", at is 2 and
    // text[1] is "i", so it is refused.
    if (text.size() <= unit.size()) return false;
    const size_t at = text.size() - unit.size();
    return text.compare(at, unit.size(), unit) == 0 && text[at - 1] == ' ';
}

// The host's time record as the model's transport (mask 0x3E00: position,
// tempo, bars, cycle and time signature asked for).
Transport askTime(Vst2Effect& face) {  // audio thread
    Transport t;
    if (!face.audioMaster) return t;
    // The host returns the address of its own time record as an integer, or 0 when it has none. In
    // that case the transport goes back as constructed.
    const intptr_t answer = face.audioMaster(&face.effect, audioMasterGetTime, 0, 0x3E00, nullptr, 0.0f);
    const VstTimeInfo* time = reinterpret_cast<const VstTimeInfo*>(answer);
    if (!time) return t;
    const int32_t flags = time->flags;
    t.known = true;
    t.playing = (flags & kVstTransportPlaying) != 0;
    t.cycleActive = (flags & kVstTransportCycleActive) != 0;
    t.recording = (flags & kVstTransportRecording) != 0;
    t.tempoValid = (flags & kVstTempoValid) != 0;
    t.ppqValid = (flags & kVstPpqPosValid) != 0;
    // Each field counts only if the host set its flag. Without a valid tempo 120 is used, and the
    // other flagged fields keep the values a new Transport starts with.
    t.tempo = t.tempoValid ? time->tempo : 120.0;
    if (t.ppqValid) t.ppqPos = time->ppqPos;
    if (flags & kVstBarsValid) t.barStartPos = time->barStartPos;
    if (flags & kVstCyclePosValid) {
        t.cycleStartPos = time->cycleStartPos;
        t.cycleEndPos = time->cycleEndPos;
    }
    if (flags & kVstTimeSigValid) {
        t.timeSigNumerator = time->timeSigNumerator;
        t.timeSigDenominator = time->timeSigDenominator;
    }
    t.samplePos = time->samplePos;
    return t;
}

// What the block sent, handed to the host as VST events.
void sendMidi(Vst2Effect& face, Plugin& plugin) {  // audio thread
    if (plugin.midiOutCount <= 0 || !face.audioMaster || !plugin.sendsMidi) return;
    // Limits the count to the size of the event arrays, which the loop below writes by index.
    const int32_t n = std::min(plugin.midiOutCount, kMidiQueueSize);
    for (int32_t i = 0; i < n; ++i) {
        VstMidiEvent& e = face.midiOutEvents[i];
        // Clears the record first, so nothing from an earlier block remains in the fields not set
        // here.
        e = VstMidiEvent{};
        e.type = kVstMidiType;
        e.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
        e.deltaFrames = plugin.midiOut[i].deltaFrames;
        for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(plugin.midiOut[i].data[b]);
        face.midiOutList.events[i] = reinterpret_cast<VstEvent*>(&e);
    }
    face.midiOutList.numEvents = n;
    face.audioMaster(&face.effect, audioMasterProcessEvents, 0, 0, &face.midiOutList, 0.0f);
    // Emptied after the host has had the events, so the next block does not send them a second
    // time.
    plugin.midiOutCount = 0;
}

// Answers one request of the host. What index, value, ptr and opt mean depends on the opcode, and
// text is ptr seen as a character buffer. An opcode without a case gets 0, which is also how a bad
// index or a null pointer is answered in many cases.
intptr_t dispatch(Plugin& plugin, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    CLocaleScope locale;
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effSetProgram:
            // The range is tested before the cast, so a large 64-bit value cannot wrap round to
            // the number of another program.
            if (value >= 0 && value <= 2147483647) plugin.selectProgram(static_cast<int32_t>(value));
            return 0;
        case effGetProgram:
            return plugin.currentProgram.load();
        case effGetProgramName: {
            if (!text) return 0;
            const int32_t program = plugin.currentProgram.load();
            // A plug-in without programs is announced with one by createEffect, so that one needs
            // a name here.
            if (plugin.programs.empty())
                copyText(text, "Default", 24);
            else if (validIndex(program, plugin.programs.size()))
                copyText(text, plugin.programs[static_cast<size_t>(program)].name.c_str(), 24);
            else
                copyText(text, "", 24);
            return 0;
        }
        case effGetParamLabel:
            if (validIndex(index, plugin.parameters.size()) && text) {
                // Hosts print the display text and the label side by side: a
                // display that already ends in the unit gets an empty label.
                const std::string& label = plugin.parameters[static_cast<size_t>(index)].label;
                // The unit is looked for in the text of the current value: with the label "st", a
                // display of "+24 st" gets an empty label and a display of "24" gets "st".
                const bool shown = !label.empty() && endsWithUnit(plugin.parameterText(index), label);
                copyText(text, shown ? "" : label.c_str(), kHostTextLength);
            }
            return 0;
        case effGetParamDisplay:
            if (validIndex(index, plugin.parameters.size())) {
                const std::string shown = plugin.parameterText(index);
                if (text) copyText(text, shown.c_str(), kHostTextLength);
            }
            return 0;
        case effGetParamName:
            if (validIndex(index, plugin.parameters.size()) && text)
                copyText(text, plugin.parameters[static_cast<size_t>(index)].name.c_str(), kHostTextLength);
            return 0;
        case effSetSampleRate:
            plugin.setSampleRate(static_cast<double>(opt));
            return 0;
        case effSetBlockSize:
            plugin.setBlockSize(saturateToInt32(value));
            return 0;
        case effMainsChanged:
            if (value != 0) plugin.resume();
            return 0;
        case effGetChunk: {
            if (!ptr) return 0;
            const uint8_t* data = nullptr;
            // ptr is the address of a pointer that the host wants filled. Nothing is copied here,
            // so the data buildChunk points to has to outlast this call.
            const size_t size = plugin.buildChunk(&data);
            *static_cast<void**>(ptr) = const_cast<uint8_t*>(data);
            return static_cast<intptr_t>(size);
        }
        case effSetChunk:
            // A negative length would become a huge one when cast to size_t.
            if (value < 0) return 0;
            return plugin.loadChunk(static_cast<const uint8_t*>(ptr), static_cast<size_t>(value)) ? 1 : 0;
        case effProcessEvents: {
            const VstEvents* events = static_cast<const VstEvents*>(ptr);
            if (!events || events->numEvents < 1) return 1;
            for (int32_t i = 0; i < events->numEvents; ++i) {
                const VstEvent* event = events->events[i];
                // The type is tested before the cast below, since the event may be read as a MIDI
                // event only if it is one. Other events are passed over without ending the loop.
                if (!event || event->type != kVstMidiType) continue;
                const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(event);
                uint8_t bytes[3];
                for (int b = 0; b < 3; ++b) bytes[b] = static_cast<uint8_t>(midi->midiData[b]);
                // Once an event is refused, the rest of the list is not offered.
                if (!plugin.queueMidi(midi->deltaFrames, bytes)) break;
            }
            return 1;
        }
        case effCanBeAutomated:
            return validIndex(index, plugin.parameters.size()) &&
                           plugin.parameters[static_cast<size_t>(index)].automatable
                       ? 1
                       : 0;
        case effString2Parameter:
            if (!validIndex(index, plugin.parameters.size()) || !text) return 0;
            return plugin.setParameterFromText(index, text) ? 1 : 0;
        case effGetProgramNameIndexed:
            if (index < 0) return 0;
            if (plugin.programs.empty()) {
                // Without programs, index 0 is the one name there is, in keeping with the count
                // given in createEffect.
                if (index != 0) return 0;
                if (text) copyText(text, "Default", 24);
                return 1;
            }
            if (static_cast<size_t>(index) >= plugin.programs.size()) return 0;
            if (text) copyText(text, plugin.programs[static_cast<size_t>(index)].name.c_str(), 24);
            return 1;
        case effGetInputProperties:
        case effGetOutputProperties: {
            const bool input = opcode == effGetInputProperties;
            const int32_t count = input ? plugin.numInputs : plugin.numOutputs;
            if (index < 0 || !ptr || index >= count) return 0;
            VstPinProperties* pin = static_cast<VstPinProperties*>(ptr);
            std::memset(pin, 0, sizeof *pin);
            const char* word = input ? "In" : "Out";
            const int number = std::min(index + 1, 99);  // two channels; "Out99" still fits the 8-byte short label
            std::snprintf(pin->label, sizeof pin->label, "%s %d", word, number);
            std::snprintf(pin->shortLabel, sizeof pin->shortLabel, "%s%d", word, number);
            // An even pin with a neighbour after it opens a stereo pair. With two outputs, pin 0
            // is marked stereo and pin 1 just active; with three, pin 2 has no partner and is not
            // marked stereo.
            pin->flags = (index % 2 == 0 && index + 1 < count) ? (kVstPinIsActive | kVstPinIsStereo) : kVstPinIsActive;
            return 1;
        }
        case effGetPlugCategory:
            return plugin.isSynth ? kPlugCategSynth : kPlugCategEffect;
        case effGetEffectName:
            if (text) copyText(text, plugin.effectName ? plugin.effectName : "", 32);
            return 1;
        case effGetVendorString:
            if (text) copyText(text, plugin.vendorName, 64);
            return 1;
        case effGetProductString:
            if (text) copyText(text, plugin.effectName, 64);
            return 1;
        case effGetVendorVersion:
            return plugin.vendorVersion;
        // 1 means yes, -1 means no, and 0 tells the host that the question is not known here.
        case effCanDo: {
            if (!text) return 0;
            if (!std::strcmp(text, "receiveVstEvents") || !std::strcmp(text, "receiveVstMidiEvent"))
                return (plugin.isSynth || plugin.receivesMidi) ? 1 : -1;
            if (!std::strcmp(text, "sendVstEvents") || !std::strcmp(text, "sendVstMidiEvent"))
                return plugin.sendsMidi ? 1 : -1;
            if (!std::strcmp(text, "receiveVstTimeInfo")) return 1;
            if (!std::strcmp(text, "bypass")) return 1;
            if (!std::strcmp(text, "offline")) return -1;
            return 0;
        }
        case effSetBypass:
            plugin.setBypass(value != 0);
            return 1;
        case effGetTailSize:
            return plugin.tailFrames();
        case effGetParameterProperties: {
            if (!validIndex(index, plugin.parameters.size()) || !ptr) return 0;
            VstParameterProperties* props = static_cast<VstParameterProperties*>(ptr);
            std::memset(props, 0, sizeof *props);
            const ParameterInfo& info = plugin.parameters[static_cast<size_t>(index)];
            copyText(props->label, info.name.c_str(), 63);
            copyText(props->shortLabel, (info.shortLabel.empty() ? info.name : info.shortLabel).c_str(), 7);
            // Whole-number controls and choices give the host their range and a step of 1, so it
            // can move from one value to the next. Toggles are marked as switches, and other kinds
            // leave these fields at zero.
            if (info.kind == ParameterKind::Integer || info.kind == ParameterKind::Choice) {
                props->flags = kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
                props->minInteger = static_cast<int32_t>(info.minValue);
                props->maxInteger = static_cast<int32_t>(info.maxValue);
                props->stepInteger = 1;
                props->largeStepInteger = 1;
            } else if (info.kind == ParameterKind::Toggle) {
                props->flags = kVstParameterIsSwitch;
            }
            if (!info.category.empty()) {
                // Categories count from 1 in the order the groups first appear;
                // each group's controls follow one another.
                int16_t category = 0, members = 0;
                std::string previous;
                // With the groups A A B B B and index 3, the number rises to 1 at place 0 and to 2
                // at place 2, so the control gets category 2 with 3 members. The loop goes on past
                // index because later members of the group still have to be counted. A group split
                // in two would be numbered twice.
                for (size_t i = 0; i < plugin.parameters.size(); ++i) {
                    const std::string& group = plugin.parameters[i].category;
                    if (i == 0 || group != previous) ++category;
                    previous = group;
                    if (group == info.category) ++members;
                    if (static_cast<int32_t>(i) == index) props->category = category;
                }
                props->flags |= kVstParameterSupportsDisplayCategory;
                props->numParametersInCategory = members;
                copyText(props->categoryLabel, info.category.c_str(), 23);
            }
            return 1;
        }
        case effGetVstVersion:
            return 2400;
        case effSetProcessPrecision:
            // Just the 32-bit process callback is set in createEffect, so double precision is
            // declined.
            return value == kVstProcessPrecision32 ? 1 : 0;
        case effGetNumMidiInputChannels:
            return (plugin.isSynth || plugin.receivesMidi) ? 16 : 0;
        case effGetNumMidiOutputChannels:
            return plugin.sendsMidi ? 16 : 0;
        default:
            return 0;
    }
}

// Null for a missing effect or one whose object has been cleared, and the callbacks then do
// nothing.
Plugin* pluginOf(AEffect* effect) { return effect ? static_cast<Plugin*>(effect->object) : nullptr; }

intptr_t VST_CALL dispatcherCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                     float opt) {
    Plugin* plugin = pluginOf(effect);
    if (!plugin) return 0;
    try {
        // Handled here and not in dispatch, which works on a reference to the very plug-in this
        // deletes. The free matches the calloc in createEffect and releases the whole record, so
        // effect must not be touched afterwards.
        if (opcode == effClose) {
            effect->object = nullptr;
            delete plugin;
            std::free(effect);
            return 0;
        }
        return dispatch(*plugin, opcode, index, value, ptr, opt);
    } catch (...) {
        // An exception must not travel into the host, which calls through a C interface; the
        // request is answered with 0 instead.
        return 0;
    }
}

void VST_CALL setParameterCallback(AEffect* effect, int32_t index, float value) {
    Plugin* plugin = pluginOf(effect);
    if (!plugin) return;
    try {
        plugin->setParameterNormalized(index, value);
    } catch (...) {
    }
}

float VST_CALL getParameterCallback(AEffect* effect, int32_t index) {
    Plugin* plugin = pluginOf(effect);
    if (!plugin) return 0.0f;
    return plugin->normalizedValue(index);
}

void VST_CALL processReplacingCallback(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    Plugin* plugin = pluginOf(effect);
    if (!plugin) return;
    try {
        if (frames <= 0) return;
        Vst2Effect& face = faceOf(effect);
        // The order matters: the transport is read first because the block needs it, and the MIDI
        // goes out last because it is what the block left in the plug-in's queue.
        plugin->runBlock(inputs, outputs, frames, askTime(face));
        sendMidi(face, *plugin);
    } catch (...) {
    }
}

}  // namespace

// plugin must not be null. On success the effect takes it over and effClose deletes it; on a null
// return it has not been deleted here and remains the caller's.
AEffect* createEffect(Plugin* plugin, audioMasterCallback audioMaster) {
    // Plain memory with the record built in place, so that effClose can release it with free
    // through the AEffect pointer.
    void* memory = std::calloc(1, sizeof(Vst2Effect));
    if (!memory) return nullptr;
    Vst2Effect* face = new (memory) Vst2Effect{};
    face->audioMaster = audioMaster;
    AEffect* effect = &face->effect;
    effect->magic = kEffectMagic;
    effect->dispatcher = dispatcherCallback;
    effect->setParameter = setParameterCallback;
    effect->getParameter = getParameterCallback;
    // At least one program is announced, which dispatch then names "Default".
    effect->numPrograms = plugin->programs.empty() ? 1 : static_cast<int32_t>(plugin->programs.size());
    effect->numParams = plugin->parameterCount();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    effect->flags = effFlagsCanReplacing | effFlagsProgramChunks | (plugin->isSynth ? effFlagsIsSynth : 0);
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->vendorVersion;
    effect->processReplacing = processReplacingCallback;
    try {
        // Opened last, when the structure is complete. If that throws, the memory is given back
        // and the host gets no effect.
        plugin->open();
    } catch (...) {
        std::free(memory);
        return nullptr;
    }
    return effect;
}

}  // namespace mpc
