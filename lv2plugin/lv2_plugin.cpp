// The LV2 face of the plug-in: the same Crestline object, its parameters,
// programs, state and sample loader, driven through the plug-in model's own
// calls, as the VST 2.x face drives it. The host's time:Position messages
// become the model's transport record, the MIDI input's events the model's
// MIDI queue; control ports become parameter cells.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "crestline/crestline.h"
#include "engine/engine.h"
#include "lv2plugin/file_parameters.h"
#include "lv2plugin/ports.h"
#include "params/descriptor.h"
#include "params/port_scale.h"

namespace {

struct Urids {
    LV2_URID atomBlank = 0, atomObject = 0, atomChunk = 0, atomFloat = 0, atomDouble = 0, atomInt = 0, atomLong = 0;
    LV2_URID timePosition = 0, timeFrame = 0, timeSpeed = 0, timeBar = 0, timeBarBeat = 0, timeBeat = 0,
             timeBeatUnit = 0, timeBeatsPerBar = 0, timeBeatsPerMinute = 0;
    LV2_URID chunk = 0;
    LV2_URID midiEvent = 0;
};

// What the host last said about its transport, carried forward between its
// messages: a host sends time:Position when something changes, and the
// position moves on with the frames while the transport rolls.
struct HostTransport {
    double speed = 0.0;
    bool tempoKnown = false;
    double tempo = 120.0;
    bool beatKnown = false;
    double anchorBeat = 0.0;   // quarter notes at anchorFrame
    double anchorFrame = 0.0;  // the host frame of the last message
    double frame = 0.0;        // the host frame of the next frame to render
    double beatUnit = 4.0;
    double beatsPerBar = 4.0;
};

struct Instance {
    Crestline* plugin = nullptr;
    Urids urids;
    bool mapped = false;  // the host gave a URID map
    double rate = 44100.0;
    HostTransport transport;
    const LV2_Atom_Sequence* transportPort = nullptr;
    const float* audioIn[2] = {nullptr, nullptr};
    float* audioOut[2] = {nullptr, nullptr};
    float* controls[kParameterCount] = {};
    const float* enabled = nullptr;  // the host's on/off switch, when it connects one
    float* barsToDrop = nullptr;     // read-only, when the host connects it
    // The MIDI input, read along with the stretches of run() (audio thread):
    // the bytes of its sequence read so far, and the frames of this run.
    const LV2_Atom_Sequence* midiPort = nullptr;
    uint64_t midiRead = 0;
    uint32_t runFrames = 0;
    uint32_t seenBits[kParameterCount] = {};
    bool seenAny[kParameterCount] = {};
    // Each control's number in its display's unit, both ways.
    PortScale scales[kParameterCount] = {};
    // The port's number for the value the plug-in holds, as it was created or
    // restored: a host that writes back just that number changes nothing, so
    // a value no port number names exactly stays exact.
    uint32_t heldBits[kParameterCount] = {};
    bool heldKnown[kParameterCount] = {};
    // The buttons' ports as last seen: pressed (not 0) or not.
    bool pressed[std::size(kLv2TriggerParameters)] = {};
    FileParameters files;
};

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The largest transport sequence read, in bytes of its body: far beyond any
// buffer a host gives an input port. A size past it can only be damage, and
// the whole sequence is skipped rather than read past the host's buffer.
constexpr uint32_t kMaxTransportBytes = 1u << 20;

// The time:Position properties the transport follows, each pointing at a
// value whose size was checked against its type.
struct PositionFields {
    const LV2_Atom *frame = nullptr, *speed = nullptr, *bar = nullptr, *barBeat = nullptr, *beat = nullptr,
                   *beatUnit = nullptr, *beatsPerBar = nullptr, *tempo = nullptr;
};

// The bytes a number of this type needs; 0 for a type that is no number.
uint32_t numberBytes(const Urids& u, LV2_URID type) {
    if (type == u.atomFloat || type == u.atomInt) return 4;
    if (type == u.atomDouble || type == u.atomLong) return 8;
    return 0;
}

double numberOf(const Urids& u, const LV2_Atom* atom, double fallback) {
    if (!atom) return fallback;
    const void* body = atom + 1;
    if (atom->type == u.atomFloat) return *static_cast<const float*>(body);
    if (atom->type == u.atomDouble) return *static_cast<const double*>(body);
    if (atom->type == u.atomInt) return *static_cast<const int32_t*>(body);
    if (atom->type == u.atomLong) return static_cast<double>(*static_cast<const int64_t*>(body));
    return fallback;
}

// Reads an object body of `size` bytes as time:Position properties; false
// when a property runs past the body or a number is not as long as its type
// says: the message is then dropped whole.
bool readPosition(const Urids& u, const uint8_t* body, uint32_t size, PositionFields& out) {  // audio thread
    const std::pair<LV2_URID, const LV2_Atom**> keys[] = {{u.timeFrame, &out.frame},
                                                          {u.timeSpeed, &out.speed},
                                                          {u.timeBar, &out.bar},
                                                          {u.timeBarBeat, &out.barBeat},
                                                          {u.timeBeat, &out.beat},
                                                          {u.timeBeatUnit, &out.beatUnit},
                                                          {u.timeBeatsPerBar, &out.beatsPerBar},
                                                          {u.timeBeatsPerMinute, &out.tempo}};
    uint64_t offset = sizeof(LV2_Atom_Object_Body);
    while (offset < size) {
        if (size - offset < sizeof(LV2_Atom_Property_Body)) return false;
        const LV2_Atom_Property_Body* property = reinterpret_cast<const LV2_Atom_Property_Body*>(body + offset);
        const uint32_t valueSize = property->value.size;
        if (size - offset - sizeof(LV2_Atom_Property_Body) < valueSize) return false;
        const uint32_t needed = numberBytes(u, property->value.type);
        for (const auto& [key, field] : keys) {
            if (property->key != key || *field) continue;  // the first of a key counts
            if (needed != 0 && valueSize < needed) return false;
            *field = &property->value;
        }
        offset += sizeof(LV2_Atom_Property_Body) + lv2_atom_pad_size(valueSize);
    }
    return true;
}

// A time:Position message: whatever it carries replaces what was known.
void applyPosition(Instance& self, const PositionFields& f) {  // audio thread
    const Urids& u = self.urids;
    HostTransport& t = self.transport;
    t.frame = numberOf(u, f.frame, t.frame);
    t.speed = numberOf(u, f.speed, t.speed);
    if (f.tempo) {
        t.tempo = numberOf(u, f.tempo, t.tempo);
        t.tempoKnown = true;
    }
    const double unit = numberOf(u, f.beatUnit, t.beatUnit);
    if (unit >= 1.0 && unit <= 64.0) t.beatUnit = unit;
    const double perBar = numberOf(u, f.beatsPerBar, t.beatsPerBar);
    if (perBar > 0.0 && perBar <= 1024.0) t.beatsPerBar = perBar;
    // Beats of the time signature's unit, counted in quarter notes.
    const double quarters = 4.0 / t.beatUnit;
    if (f.beat) {
        t.anchorBeat = numberOf(u, f.beat, 0.0) * quarters;
        t.beatKnown = true;
    } else if (f.bar && f.barBeat) {
        t.anchorBeat = (numberOf(u, f.bar, 0.0) * t.beatsPerBar + numberOf(u, f.barBeat, 0.0)) * quarters;
        t.beatKnown = true;
    } else if (t.beatKnown) {
        t.anchorBeat += (t.frame - t.anchorFrame) / hostSamplesPerBeatAt(t.tempo, static_cast<float>(self.rate));
    }
    t.anchorFrame = t.frame;
}

// The transport at the next frame to render, as the plug-in model reads it:
// a time signature always, a tempo and a position once the host gave them.
mpc::Transport timeNow(const Instance& self) {  // audio thread
    const HostTransport& t = self.transport;
    mpc::Transport time;
    time.known = true;
    time.samplePos = t.frame;
    time.timeSigNumerator = static_cast<int32_t>(t.beatsPerBar);
    time.timeSigDenominator = static_cast<int32_t>(t.beatUnit);
    time.playing = t.speed != 0.0;
    time.tempoValid = t.tempoKnown;
    if (t.tempoKnown) time.tempo = t.tempo;
    if (t.beatKnown) {
        // One division from the last message, so no rounding piles up.
        const double spb = hostSamplesPerBeatAt(t.tempo, static_cast<float>(self.rate));
        time.ppqPos = t.anchorBeat + (t.frame - t.anchorFrame) / spb;
        time.ppqValid = true;
    }
    return time;
}

// The MIDI input's events before frame `to` (all that are left, for the
// run's last stretch), queued for the stretch that starts at `from`, each at
// its own frame within it: the same queue and the same frames a VST 2.x
// host's events reach. Every size is checked before it is read; SysEx and
// anything longer than a channel message is skipped.
void queueMidiSpan(Instance& self, uint32_t from, uint32_t to) {  // audio thread
    if (!self.midiPort || !self.mapped) return;
    const uint32_t size = self.midiPort->atom.size;
    if (size > kMaxTransportBytes) return;
    const uint8_t* body = reinterpret_cast<const uint8_t*>(&self.midiPort->body);
    if (self.midiRead < sizeof(LV2_Atom_Sequence_Body)) self.midiRead = sizeof(LV2_Atom_Sequence_Body);
    while (self.midiRead < size && size - self.midiRead >= sizeof(LV2_Atom_Event)) {
        const LV2_Atom_Event* event = reinterpret_cast<const LV2_Atom_Event*>(body + self.midiRead);
        const uint32_t eventSize = event->body.size;
        if (size - self.midiRead - sizeof(LV2_Atom_Event) < eventSize) {
            self.midiRead = size;
            return;
        }
        if (to < self.runFrames && event->time.frames >= static_cast<int64_t>(to)) return;
        self.midiRead += sizeof(LV2_Atom_Event) + lv2_atom_pad_size(eventSize);
        if (event->body.type != self.urids.midiEvent || eventSize < 1 || eventSize > 3) continue;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(event + 1);
        uint8_t message[3] = {0, 0, 0};
        for (uint32_t b = 0; b < eventSize; ++b) message[b] = bytes[b];
        const int64_t at = event->time.frames - static_cast<int64_t>(from);
        self.plugin->queueMidi(at < 0 ? 0 : (at > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(at)), message);
    }
}

void renderSpan(Instance& self, uint32_t from, uint32_t to) {  // audio thread
    queueMidiSpan(self, from, to);
    if (to <= from) return;
    const uint32_t frames = to - from;
    float* inputs[2] = {self.audioIn[0] ? const_cast<float*>(self.audioIn[0]) + from : nullptr,
                        self.audioIn[1] ? const_cast<float*>(self.audioIn[1]) + from : nullptr};
    float* outputs[2] = {self.audioOut[0] ? self.audioOut[0] + from : nullptr,
                         self.audioOut[1] ? self.audioOut[1] + from : nullptr};
    try {
        self.plugin->runBlock(inputs, outputs, static_cast<int32_t>(frames), timeNow(self));
    } catch (...) {
    }
    if (self.transport.speed != 0.0) self.transport.frame += static_cast<double>(frames) * self.transport.speed;
}

// Notes, for every control, the port number of the value the plug-in holds
// now (host thread).
void noteHeldValues(Instance& self) {
    for (int32_t i = 0; i < kParameterCount; ++i) {
        self.heldBits[i] = bitsOf(portFromPlain(self.scales[i], self.plugin->plainValue(i)));
        self.heldKnown[i] = true;
    }
}

void prepareControls(Instance& self) {  // host thread
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    for (int32_t i = 0; i < kParameterCount && i < static_cast<int32_t>(descriptors.size()); ++i)
        self.scales[i] = portScaleOf(descriptors[static_cast<size_t>(i)]);
    noteHeldValues(self);
}

// The button a parameter is, or -1.
int32_t triggerOf(int32_t index) {
    for (size_t t = 0; t < std::size(kLv2TriggerParameters); ++t)
        if (kLv2TriggerParameters[t] == index) return static_cast<int32_t>(t);
    return -1;
}

// A button acts once as its port rises from 0, as a press of it in the VST
// 2.x face does; what lets it go again is the plug-in's own business (the
// drop's end, the rescan's), never the port falling back.
void readButton(Instance& self, int32_t index, int32_t button, float value) {  // audio thread
    const bool down = value > 0.0f || value < 0.0f;                            // NaN is not a press
    if (down && !self.pressed[button]) {
        if (index == kParamFire)
            self.plugin->pressFire();
        else
            self.plugin->setParameterPlain(index, 1.0f);
    }
    self.pressed[button] = down;
}

// A moved control becomes a cell store, its number read back from the
// display's unit, as a host's setParameter would.
void readControls(Instance& self, int32_t count) {  // audio thread
    Crestline& plugin = *self.plugin;
    for (int32_t i = 0; i < count; ++i) {
        const float* port = self.controls[i];
        if (!port || !plugin.parameters[static_cast<size_t>(i)].automatable) continue;
        const float value = *port;
        const int32_t button = triggerOf(i);
        if (button >= 0) {
            readButton(self, i, button, value);
            continue;
        }
        const uint32_t bits = bitsOf(value);
        if (self.seenAny[i] && bits == self.seenBits[i]) continue;
        self.seenAny[i] = true;
        self.seenBits[i] = bits;
        if (self.heldKnown[i] && bits == self.heldBits[i]) continue;
        if (std::isnan(value)) continue;  // no number: the value stays
        self.heldKnown[i] = false;
        plugin.setParameterPlain(i, plainFromPort(self.scales[i], value));
    }
}

// The timeline's state as the status port's code: its own, or "MANUAL" for
// a wait that only a press of "Fire" ends, as the display says it.
float statusCode(const Crestline& plugin) {  // any thread
    const int32_t status = plugin.engine->timeline.status.load(std::memory_order_relaxed);
    if (status == kStatusWaiting && mpc::roundToInt(plugin.plainValue(kParamTrigger)) == 1)
        return static_cast<float>(kLv2StatusManual);
    if (status < kStatusStopped || status > kStatusDrop) return static_cast<float>(kStatusDrop);
    return static_cast<float>(status);
}

// Bars to the drop while one is coming, else 0.
float barsToDropNow(const Crestline& plugin) {  // any thread
    const Timeline& tl = plugin.engine->timeline;
    const int32_t status = tl.status.load(std::memory_order_relaxed);
    const float bars = tl.barsToDrop.load(std::memory_order_relaxed);
    if (status != kStatusWaiting && status != kStatusArmed && status != kStatusBuilding && status != kStatusGap)
        return 0.0f;
    if (!(bars >= 0.0f) || bars > kLv2MostBarsToDrop) return 0.0f;  // no drop scheduled, or NaN
    return bars;
}

// The read-only outputs: build progress in percent, status, bars to the drop.
void writeOutputs(Instance& self, int32_t count) {  // audio thread
    const Crestline& plugin = *self.plugin;
    for (int32_t i = 0; i < count; ++i) {
        if (!self.controls[i] || plugin.parameters[static_cast<size_t>(i)].automatable) continue;
        if (i == kParamStatus)
            *self.controls[i] = statusCode(plugin);
        else if (i == kParamProgress)
            *self.controls[i] = progressPercent(plugin.engine->timeline.progressStep.load(std::memory_order_relaxed));
        else
            *self.controls[i] = plugin.plainValue(i);
    }
    if (self.barsToDrop) *self.barsToDrop = barsToDropNow(plugin);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
    Instance* self = nullptr;
    try {
        self = new Instance();
        self->plugin = new Crestline();
    } catch (...) {
        delete self;
        return nullptr;
    }
    try {
        self->plugin->open();
    } catch (...) {
        delete self->plugin;
        delete self;
        return nullptr;
    }
    prepareControls(*self);
    self->rate = effectiveSampleRate(rate);
    // The rate as a VST 2.x host would pass it, in single precision, so that
    // both faces size and sound alike at any rate.
    try {
        self->plugin->setSampleRate(static_cast<double>(static_cast<float>(rate)));
    } catch (...) {
    }
    // Without a URID map (a plain file processor) there is no transport and
    // no saved state: the plug-in runs on its own clock as with a stopped host.
    if (!map) return self;
    self->mapped = true;
    Urids& u = self->urids;
    auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    u.atomBlank = id(LV2_ATOM__Blank);
    u.atomObject = id(LV2_ATOM__Object);
    u.atomChunk = id(LV2_ATOM__Chunk);
    u.atomFloat = id(LV2_ATOM__Float);
    u.atomDouble = id(LV2_ATOM__Double);
    u.atomInt = id(LV2_ATOM__Int);
    u.atomLong = id(LV2_ATOM__Long);
    u.timePosition = id(LV2_TIME__Position);
    u.timeFrame = id(LV2_TIME__frame);
    u.timeSpeed = id(LV2_TIME__speed);
    u.timeBar = id(LV2_TIME__bar);
    u.timeBarBeat = id(LV2_TIME__barBeat);
    u.timeBeat = id(LV2_TIME__beat);
    u.timeBeatUnit = id(LV2_TIME__beatUnit);
    u.timeBeatsPerBar = id(LV2_TIME__beatsPerBar);
    u.timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
    u.chunk = id(kLv2ChunkUri);
    mapFileParameters(self->files, map);
    u.midiEvent = id(LV2_MIDI__MidiEvent);
    return self;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance& self = *static_cast<Instance*>(handle);
    switch (port) {
        case kPortInLeft:
            self.audioIn[0] = static_cast<const float*>(data);
            return;
        case kPortInRight:
            self.audioIn[1] = static_cast<const float*>(data);
            return;
        case kPortOutLeft:
            self.audioOut[0] = static_cast<float*>(data);
            return;
        case kPortOutRight:
            self.audioOut[1] = static_cast<float*>(data);
            return;
        case kPortTransport:
            self.transportPort = static_cast<const LV2_Atom_Sequence*>(data);
            return;
        case kPortEnabled:
            self.enabled = static_cast<const float*>(data);
            return;
        case kPortBarsToDrop:
            self.barsToDrop = static_cast<float*>(data);
            return;
        case kPortNotify:
            self.files.notify = static_cast<LV2_Atom_Sequence*>(data);
            return;
        case kPortMidiIn:
            self.midiPort = static_cast<const LV2_Atom_Sequence*>(data);
            return;
        default:
            break;
    }
    if (port >= kFirstParameterPort && port < kFirstParameterPort + kParameterCount)
        self.controls[port - kFirstParameterPort] = static_cast<float*>(data);
}

void activate(LV2_Handle handle) {
    Instance& self = *static_cast<Instance*>(handle);
    self.transport = HostTransport{};
    try {
        self.plugin->resume();
    } catch (...) {
    }
}

void run(LV2_Handle handle, uint32_t frames) {  // audio thread
    Instance& self = *static_cast<Instance*>(handle);
    Crestline& plugin = *self.plugin;
    const int32_t count = plugin.parameterCount() < kParameterCount ? plugin.parameterCount() : kParameterCount;
    self.midiRead = 0;
    self.runFrames = frames;

    // Off below one half; unconnected, or a value that is no number, plays.
    plugin.setBypass(self.enabled && *self.enabled < 0.5f);

    readControls(self, count);

    // The block is cut where a transport message lands, so each part runs
    // with the time the host gave for its first frame.
    // Every size is checked before it is read: an event that runs past the
    // sequence ends it (nothing after it can be found), a damaged message is
    // skipped whole.
    uint32_t done = 0;
    if (self.transportPort && self.mapped) {
        const LV2_Atom_Sequence* sequence = self.transportPort;
        const uint32_t size = sequence->atom.size;
        const uint8_t* body = reinterpret_cast<const uint8_t*>(&sequence->body);
        uint64_t offset = sizeof(LV2_Atom_Sequence_Body);
        if (size > kMaxTransportBytes) offset = size;
        while (offset < size && size - offset >= sizeof(LV2_Atom_Event)) {
            const LV2_Atom_Event* event = reinterpret_cast<const LV2_Atom_Event*>(body + offset);
            const uint32_t eventSize = event->body.size;
            if (size - offset - sizeof(LV2_Atom_Event) < eventSize) break;
            offset += sizeof(LV2_Atom_Event) + lv2_atom_pad_size(eventSize);
            if (event->body.type != self.urids.atomObject && event->body.type != self.urids.atomBlank) continue;
            if (eventSize < sizeof(LV2_Atom_Object_Body)) continue;
            const uint8_t* objectBody = reinterpret_cast<const uint8_t*>(event + 1);
            if (isPatchMessage(self.files, objectBody)) {
                readPatchMessage(self.files, plugin, objectBody, eventSize);
                continue;
            }
            if (reinterpret_cast<const LV2_Atom_Object_Body*>(objectBody)->otype != self.urids.timePosition) continue;
            PositionFields fields;
            if (!readPosition(self.urids, objectBody, eventSize, fields)) continue;
            int64_t at = event->time.frames;
            if (at < static_cast<int64_t>(done)) at = done;
            if (at > static_cast<int64_t>(frames)) at = frames;
            renderSpan(self, done, static_cast<uint32_t>(at));
            done = static_cast<uint32_t>(at);
            applyPosition(self, fields);
        }
    }
    renderSpan(self, done, frames);

    writeOutputs(self, count);
    writeFileNotices(self.files, plugin);
}

// Nothing to stop: the next activate starts the plug-in clean.
void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) {
    Instance* self = static_cast<Instance*>(handle);
    delete self->plugin;
    delete self;
}

// The state is the plug-in model's chunk, byte for byte what a VST 2.x host saves:
// a chunk from either build restores in the other.
LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                           const LV2_Feature* const* features) {  // host thread
    Instance& self = *static_cast<Instance*>(handle);
    if (!self.mapped) return LV2_STATE_ERR_NO_FEATURE;
    try {
        const uint8_t* data = nullptr;
        const size_t size = self.plugin->buildChunk(&data);
        if (!data || size == 0) return LV2_STATE_ERR_UNKNOWN;
        const LV2_State_Status status =
            store(state, self.urids.chunk, data, size, self.urids.atomChunk, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (status != LV2_STATE_SUCCESS) return status;
        return saveFilePaths(self.files, *self.plugin, store, state, features);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                              const LV2_Feature* const* features) {  // host thread, never during run
    Instance& self = *static_cast<Instance*>(handle);
    if (!self.mapped) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(state, self.urids.chunk, &size, &type, &flags);
    if (!data) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != self.urids.atomChunk) return LV2_STATE_ERR_BAD_TYPE;
    // The paths first: the loader takes them with the labels the chunk hands over.
    restoreFilePaths(self.files, *self.plugin, retrieve, state, features);
    try {
        if (!self.plugin->loadChunk(static_cast<const uint8_t*>(data), size)) {
            forgetRestoredFilePaths(*self.plugin);
            return LV2_STATE_ERR_UNKNOWN;
        }
    } catch (...) {
        forgetRestoredFilePaths(*self.plugin);
        return LV2_STATE_ERR_UNKNOWN;
    }
    // The chunk's values stand until the host moves a control again, and
    // writing back a value's own port number (a preset's ports beside its
    // state) is no move.
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (self.controls[i]) {
            self.seenAny[i] = true;
            self.seenBits[i] = bitsOf(*self.controls[i]);
        }
    noteHeldValues(self);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface stateInterface = {saveState, restoreState};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &stateInterface;
    return nullptr;
}

const LV2_Descriptor descriptor = {kLv2PluginUri, instantiate, connectPort, activate,
                                   run,           deactivate,  cleanup,     extensionData};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
