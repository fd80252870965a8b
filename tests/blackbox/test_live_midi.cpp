// Playing the plug-in live through a VST 2.x host's MIDI: a pad's note or a
// controller presses "Fire" at its own frame, exactly as the control pressed
// there; a program change fades out, switches and fades back in; floods and
// malformed events change nothing they should not, on a trapped audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

namespace {

// 48 kHz at 120 BPM: 24000 frames a beat, so the host's beat at any frame and
// the plug-in's own count of it come out as the same double.
constexpr float kRate = 48000.0f;
constexpr double kTempo = 120.0;
constexpr int32_t kBlock = 512;
constexpr double kFramesPerBeat = 24000.0;
constexpr int32_t kFadeFrames = 240;  // 5 ms at 48 kHz

struct Event {
    int32_t frame;
    uint8_t bytes[3];
    int32_t type = kVstMidiType;
};

// A host's event list, built before the audio thread's trap is armed.
struct EventList {
    explicit EventList(const std::vector<Event>& events)
        : midi(events.size()), bytes(sizeof(VstEvents) + sizeof(VstEvent*) * (events.size() + 1)) {
        VstEvents* vst = list();
        vst->numEvents = static_cast<int32_t>(events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            midi[i] = VstMidiEvent{};
            midi[i].type = events[i].type;
            midi[i].byteSize = sizeof(VstMidiEvent);
            midi[i].deltaFrames = events[i].frame;
            for (int b = 0; b < 3; ++b) midi[i].midiData[b] = static_cast<char>(events[i].bytes[b]);
            vst->events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
        }
    }
    VstEvents* list() { return reinterpret_cast<VstEvents*>(bytes.data()); }
    std::vector<VstMidiEvent> midi;
    std::vector<uint8_t> bytes;
};

// One effProcessEvents call with these events.
void send(PluginHost& host, EventList& events) { EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, events.list()), 1); }
void send(PluginHost& host, const std::vector<Event>& events) {
    EventList list(events);
    send(host, list);
}

float input(int64_t frame) { return 0.25f * std::sin(static_cast<float>(frame % 4800) * 0.0130899694f); }

struct Take {
    std::vector<float> left, right;
    std::vector<std::pair<int64_t, std::string>> statuses;  // the status line after the block ending there
};

// What a host does at a frame of the render: MIDI queued for the block that
// holds it, or a control, program or block cut there.
struct Cue {
    int64_t frame;
    std::vector<Event> midi;  // frames inside the block, filled in by render
    int32_t fire = -1;        // 1: "Fire" pressed here (the host cuts its block)
    int32_t program = -1;     // effSetProgram here (the host cuts its block)
};

// From `startBeat` for `frames`, program `program`, in blocks of kBlock that a
// control cue cuts; MIDI cues go to the block holding their frame.
using Settings = std::vector<std::pair<const char*, const char*>>;  // id, typed text

Take render(int32_t program, double startBeat, int64_t frames, const std::vector<Cue>& cues, PluginHost* keep = nullptr,
            const Settings& settings = {}) {
    PluginHost local;
    PluginHost& host = keep ? *keep : local;
    host.dispatch(effSetProgram, 0, program);
    for (const auto& [id, typed] : settings) EXPECT_TRUE(host.type(host.indexOf(id), typed)) << id << " " << typed;
    host.resume(kRate, kBlock);
    host.play(kTempo, startBeat);
    Take t{std::vector<float>(static_cast<size_t>(frames)), std::vector<float>(static_cast<size_t>(frames)), {}};
    for (int64_t i = 0; i < frames; ++i) t.left[static_cast<size_t>(i)] = t.right[static_cast<size_t>(i)] = input(i);
    const int32_t fire = host.indexOf("fire");
    const int32_t status = host.indexOf("status");
    for (int64_t at = 0; at < frames;) {
        int64_t end = std::min<int64_t>(frames, (at / kBlock + 1) * kBlock);
        for (const Cue& c : cues)
            if ((c.fire >= 0 || c.program >= 0) && c.frame > at && c.frame < end) end = c.frame;
        for (const Cue& c : cues) {
            if (c.frame != at) continue;
            if (c.fire >= 0) host.set(fire, static_cast<float>(c.fire));
            if (c.program >= 0) host.dispatch(effSetProgram, 0, c.program);
        }
        for (const Cue& c : cues) {
            if (c.midi.empty() || c.frame < at || c.frame >= end) continue;
            std::vector<Event> shifted = c.midi;
            for (Event& e : shifted) e.frame += static_cast<int32_t>(c.frame - at);
            send(host, shifted);
        }
        host.process(t.left.data() + at, t.right.data() + at, static_cast<int32_t>(end - at));
        t.statuses.emplace_back(end, host.display(status));
        at = end;
    }
    return t;
}

// The first frame from `from` on where the takes differ; -1 where none does.
int64_t firstDifference(const Take& a, const Take& b, int64_t from = 0) {
    for (size_t i = static_cast<size_t>(from); i < a.left.size(); ++i)
        if (std::memcmp(&a.left[i], &b.left[i], 4) != 0 || std::memcmp(&a.right[i], &b.right[i], 4) != 0)
            return static_cast<int64_t>(i);
    return -1;
}

int64_t frameOf(double beat, double startBeat) { return static_cast<int64_t>((beat - startBeat) * kFramesPerBeat); }

constexpr int32_t kManual = 9;  // "Manual Fire (1 Bar)": the build is one bar
// A render that begins 50 frames before the bar line of beat 8: frame 100 of
// its first block lies 50 frames after it, frame 20 30 frames before it.
constexpr double kBeforeBar8 = 8.0 - 50.0 / kFramesPerBeat;

// The end of the first block after which the status line shows the drop.
int64_t firstDrop(const Take& t) {
    for (const auto& [end, text] : t.statuses)
        if (text == "DROP !!!") return end;
    return -1;
}

Event note(int32_t frame, uint8_t status, uint8_t number, uint8_t velocity) {
    return {frame, {status, number, velocity}};
}

}  // namespace

TEST(LiveMidi, HostsAreToldItTakesMidiOnSixteenChannels) {
    PluginHost host;
    char events[] = "receiveVstEvents", midi[] = "receiveVstMidiEvent", send[] = "sendVstMidiEvent";
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, events), 1);
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, midi), 1);
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, send), -1);
    EXPECT_EQ(host.dispatch(effGetNumMidiInputChannels), 16);
    EXPECT_EQ(host.dispatch(effGetNumMidiOutputChannels), 0);
    EXPECT_EQ(host.display(host.indexOf("firenote")), "36");
    EXPECT_EQ(host.display(host.indexOf("firecc")), "Off");
    EXPECT_EQ(host.display(host.indexOf("midichan")), "Omni");
}

// The pad's note at frame 100, 50 frames past the bar line of beat 8, arms
// the drop bit for bit as "Fire" pressed at that frame does: the build of one
// bar starts on the next bar line (12) and the drop lands on beat 16, a bar
// later than a note at frame 20, before the bar line, gives (that build starts
// on beat 8 itself). The press shows as the "Fire" value.
TEST(LiveMidi, ANoteOnArmsTheDropAtItsFrameAsAFirePressThere) {
    const int64_t frames = frameOf(17.0, kBeforeBar8);
    PluginHost noted, pressed, early;
    const Take byNote = render(kManual, kBeforeBar8, frames, {{100, {note(0, 0x90, 36, 100)}}}, &noted);
    const Take byControl = render(kManual, kBeforeBar8, frames, {{100, {}, 1}}, &pressed);
    const Take before = render(kManual, kBeforeBar8, frames, {{20, {note(0, 0x90, 36, 100)}}}, &early);
    EXPECT_EQ(firstDifference(byNote, byControl), -1);
    EXPECT_EQ(noted.get(noted.indexOf("fire")), 1.0f);
    EXPECT_EQ(byNote.statuses.front().second, "ARMED  -  drop in 2.0 bars");
    EXPECT_EQ(before.statuses.front().second, "BUILDING  -  1.0 bars to drop");
    EXPECT_EQ(firstDrop(byNote), firstDrop(byControl));
    EXPECT_NEAR(static_cast<double>(firstDrop(byNote)), static_cast<double>(frameOf(16.0, kBeforeBar8)), kBlock + 32);
    EXPECT_NEAR(static_cast<double>(firstDrop(before)), static_cast<double>(frameOf(12.0, kBeforeBar8)), kBlock + 32);
}

// Messages that must not fire, each alone in the block where the note above
// fired: the render equals one without any MIDI. Messages that must fire
// equal "Fire" pressed at their frame (an event past the block's end acts on
// its last frame).
TEST(LiveMidi, WhatFiresAndWhatDoesNot) {
    const int64_t frames = frameOf(17.0, kBeforeBar8);
    const Take silent = render(kManual, kBeforeBar8, frames, {});
    const Take pressedAt100 = render(kManual, kBeforeBar8, frames, {{100, {}, 1}});
    ASSERT_NE(firstDifference(silent, pressedAt100), -1);
    struct Case {
        const char* what;
        Event event;
        Settings settings;
        bool fires;
    };
    const Case cases[] = {
        {"note on at velocity 0", note(0, 0x90, 36, 0), {}, false},
        {"note off", note(0, 0x80, 36, 100), {}, false},
        {"another note", note(0, 0x90, 37, 100), {}, false},
        {"Fire Note Off", note(0, 0x90, 36, 100), {{"firenote", "Off"}}, false},
        {"another channel", note(0, 0x91, 36, 100), {{"midichan", "1"}}, false},
        {"running status: no status byte", note(0, 36, 100, 0), {}, false},
        {"a data byte with its top bit set", note(0, 0x90, 0xA4, 100), {}, false},
        {"a system message", note(0, 0xF0, 0x7E, 0x7F), {}, false},
        {"SysEx", {0, {0xF0, 36, 100}, kVstSysExType}, {}, false},
        {"a controller while Fire CC is Off", note(0, 0xB0, 36, 127), {}, false},
        {"program change 17", note(0, 0xC0, 17, 0), {}, false},
        {"program change 127", note(0, 0xC0, 127, 0), {}, false},
        {"note on at velocity 1", note(0, 0x90, 36, 1), {}, true},
        {"channel 16 on Omni", note(0, 0x9F, 36, 100), {}, true},
        {"its own channel", note(0, 0x91, 36, 100), {{"midichan", "2"}}, true},
        {"another Fire Note", note(0, 0x90, 60, 100), {{"firenote", "60"}}, true},
        {"the Fire CC crossing 64", note(0, 0xB5, 20, 64), {{"firecc", "20"}}, true},
    };
    for (const Case& c : cases) {
        const Take t = render(kManual, kBeforeBar8, frames, {{100, {c.event}}}, nullptr, c.settings);
        EXPECT_EQ(firstDifference(t, c.fires ? pressedAt100 : silent), -1) << c.what;
    }
    const Take pressedAt511 = render(kManual, kBeforeBar8, frames, {{511, {}, 1}});
    const Take late = render(kManual, kBeforeBar8, frames, {{0, {note(5000, 0x90, 36, 100)}}});
    EXPECT_EQ(firstDifference(late, pressedAt511), -1) << "an event past the block acts on its last frame";
}

// "Fire CC" fires where the controller crosses 64 upwards, once a crossing:
// staying above, coming down and another controller do nothing.
TEST(LiveMidi, TheControllerFiresOnceEachTimeItCrosses64Upwards) {
    PluginHost host;
    host.resume(kRate, kBlock);
    host.play(kTempo, 0.0);
    ASSERT_TRUE(host.type(host.indexOf("firecc"), "20"));
    const int32_t fire = host.indexOf("fire");
    std::vector<float> left(kBlock), right(kBlock);
    const struct {
        std::vector<Event> events;
        float fireAfter;
    } steps[] = {
        {{note(0, 0xB0, 20, 100)}, 1.0f},
        {{note(0, 0xB0, 20, 120), note(9, 0xB0, 20, 64)}, 0.0f},  // still above
        {{note(0, 0xB0, 20, 63), note(9, 0xB0, 20, 30)}, 0.0f},   // down
        {{note(0, 0xB0, 21, 0), note(9, 0xB0, 21, 127)}, 0.0f},   // another controller
        {{note(0, 0xB0, 20, 64), note(9, 0xB0, 20, 10), note(19, 0xB0, 20, 70)}, 1.0f},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        host.set(fire, 0.0f);  // let go, as a host's button would
        send(host, steps[i].events);
        host.process(left.data(), right.data(), kBlock);
        EXPECT_EQ(host.get(fire), steps[i].fireAfter) << "step " << i;
    }
}

// A pad hit with the transport stopped arms nothing and leaves "Fire" on,
// which a pad can never let go of: the next hit, with the transport rolling,
// still arms the drop (a held control would need letting go first).
TEST(LiveMidi, APadHitThatArmedNothingLeavesTheNextOneFree) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, kManual);
    host.resume(kRate, kBlock);
    const int32_t fire = host.indexOf("fire");
    const int32_t status = host.indexOf("status");
    std::vector<float> left(kBlock), right(kBlock);
    host.play(kTempo, 4.0);
    host.stop();
    send(host, {note(0, 0x90, 36, 100)});
    host.process(left.data(), right.data(), kBlock);
    EXPECT_EQ(host.get(fire), 1.0f) << "the hit shows";
    host.play(kTempo, 4.0);
    auto dropsWithin = [&](double beats) {
        for (int64_t done = 0; done < static_cast<int64_t>(beats * kFramesPerBeat); done += kBlock) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            host.process(left.data(), right.data(), kBlock);
            if (host.display(status) == "DROP !!!") return true;
        }
        return false;
    };
    EXPECT_FALSE(dropsWithin(12.0)) << "the stopped hit armed nothing";
    send(host, {note(0, 0x90, 36, 100)});
    EXPECT_TRUE(dropsWithin(12.0)) << "the rolling hit arms the drop";
}

// Program change 8 at frame 10 of a block: the output fades to silence over
// 5 ms, the program switches there and it fades back in; from the end of the
// fade the output is bit for bit that of the host choosing program 8 at the
// switch, and no step of the fade is a click.
TEST(LiveMidi, AProgramChangeFadesSwitchesAndFadesBack) {
    const double start = 20.0;
    const int64_t frames = frameOf(36.0, start);
    const int64_t change = 3 * kBlock + 10, switchAt = change + kFadeFrames, settled = switchAt + kFadeFrames;
    PluginHost played, chosen;
    const Take byMidi = render(0, start, frames, {{change, {note(0, 0xC0, 8, 0)}}}, &played);
    const Take byHost = render(0, start, frames, {{switchAt, {}, -1, 8}}, &chosen);
    EXPECT_EQ(played.dispatch(effGetProgram), 8);
    EXPECT_EQ(firstDifference(byMidi, byHost, settled), -1);
    EXPECT_GE(firstDifference(byMidi, byHost), change);
    EXPECT_EQ(byMidi.left[static_cast<size_t>(switchAt - 1)], 0.0f);
    float step = 0.0f;
    for (int64_t i = change; i < settled; ++i)
        step = std::max(step, std::fabs(byMidi.left[static_cast<size_t>(i)] - byMidi.left[static_cast<size_t>(i - 1)]));
    EXPECT_LT(step, 0.02f);
}

// Bypassed from the start, so that nothing rings: a program change from a
// pad leaves the input as it came, bit for bit (it once dipped to silence for
// the 10 ms of the fade), and the program is chosen all the same.
TEST(LiveMidi, AProgramChangeWhileBypassedLeavesTheInputAsItCame) {
    PluginHost host;
    host.resume(kRate, kBlock);
    host.play(kTempo, 0.0);
    EXPECT_EQ(host.dispatch(effSetBypass, 0, 1), 1);
    const int64_t frames = 4 * static_cast<int64_t>(kRate), change = 3 * static_cast<int64_t>(kRate) + 10;
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = input(i) + 0.25f;
    for (int64_t at = 0; at < frames; at += kBlock) {
        if (change >= at && change < at + kBlock) send(host, {note(static_cast<int32_t>(change - at), 0xC0, 8, 0)});
        host.process(left.data() + at, right.data() + at, kBlock);
    }
    EXPECT_EQ(host.dispatch(effGetProgram), 8);
    for (int64_t i = static_cast<int64_t>(kRate); i < frames; ++i) {
        ASSERT_EQ(left[static_cast<size_t>(i)], input(i) + 0.25f) << "frame " << i;
        ASSERT_EQ(right[static_cast<size_t>(i)], input(i) + 0.25f) << "frame " << i;
    }
}

// Hosts that flood: 2000 events a block (the queue keeps 1024), notes,
// controllers and program changes on every channel, running status, velocity
// 0, offsets before and far past the block, SysEx, on a trapped audio thread.
TEST(LiveMidi, FloodsAndMisuseOnATrappedAudioThread) {
    PluginHost host;
    host.dispatch(effSetProgram, 0, kManual);
    ASSERT_TRUE(host.type(host.indexOf("firecc"), "1"));
    host.resume(kRate, kBlock);
    host.play(kTempo, 0.0);
    std::vector<float> left(kBlock), right(kBlock);
    long trapped = 0;
    uint32_t r = 12345;
    for (int32_t block = 0; block < 40; ++block) {
        std::vector<Event> flood;
        for (int32_t i = 0; i < 2000; ++i) {
            r = r * 1664525u + 1013904223u;
            const uint8_t kinds[] = {0x90, 0x80, 0xB0, 0xC0, 0x24, 0xF0, 0xF8, 0xE0};
            const uint8_t status = static_cast<uint8_t>(kinds[(r >> 8) % 8] | ((r >> 4) & 0x0F));
            Event e = note(static_cast<int32_t>((r >> 12) % 3000) - 200, status, static_cast<uint8_t>((r >> 16) & 0x7F),
                           static_cast<uint8_t>((r >> 24) % 2 ? 0 : (r >> 20) & 0x7F));
            if (i % 97 == 0) e.type = kVstSysExType;
            flood.push_back(e);
        }
        for (int32_t i = 0; i < kBlock; ++i) left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = input(i);
        EventList list(flood);
        const bool trap = rttrap::available();
        if (trap) rttrap::arm();
        send(host, list);
        host.process(left.data(), right.data(), kBlock);
        if (trap) {
            const rttrap::Counts c = rttrap::disarm();
            trapped += c.allocations + c.frees + c.locks + c.sleeps;
        }
        for (int32_t i = 0; i < kBlock; ++i) {
            ASSERT_TRUE(std::isfinite(left[static_cast<size_t>(i)]) && std::isfinite(right[static_cast<size_t>(i)]))
                << "block " << block << " frame " << i;
            ASSERT_LE(std::fabs(left[static_cast<size_t>(i)]), 4.0f);
        }
    }
    EXPECT_EQ(trapped, 0);
    const intptr_t program = host.dispatch(effGetProgram);
    EXPECT_TRUE(program >= 0 && program < 17) << program;
}

// A host that sends MIDI from a thread of its own while blocks run: nothing
// crashes, every block stays finite, and the notes it sends reach a block
// (each at most once: the status never replays a press the host let go).
TEST(LiveMidiConcurrency, EventsFromAnotherThreadWhileBlocksRun) {
    PluginHost host;
    host.resume(kRate, kBlock);
    host.play(kTempo, 0.0);
    const int32_t fire = host.indexOf("fire");
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop.load()) {
            send(host, {note(3, 0x90, 36, 100), note(5, 0x90, 36, 0), note(7, 0xB0, 7, 100)});
            std::this_thread::yield();
        }
    });
    std::vector<float> left(kBlock), right(kBlock);
    bool fired = false;
    for (int32_t block = 0; block < 2000; ++block) {
        for (int32_t i = 0; i < kBlock; ++i) left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = input(i);
        host.process(left.data(), right.data(), kBlock);
        for (int32_t i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(left[static_cast<size_t>(i)]));
        fired = fired || host.get(fire) == 1.0f;
    }
    stop.store(true);
    sender.join();
    EXPECT_TRUE(fired);
}
