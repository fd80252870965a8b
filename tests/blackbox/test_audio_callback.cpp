// The audio callback as a host drives it: buffers, channel layouts, time
// information and the status line it produces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugin_host.h"

using testhost::PluginHost;

namespace {

// A host whose plug-in adds nothing: no candy, no processed track.
void makeTransparent(PluginHost& host) {
    host.set(host.indexOf("mix"), 0.0f);
    host.set(host.indexOf("candy"), 0.0f);
}

std::vector<float> ramp(size_t n, float scale) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = scale * std::sin(0.01f * static_cast<float>(i));
    return v;
}

TEST(AudioCallback, ChannelLayouts) {
    PluginHost host;
    makeTransparent(host);
    host.resume(44100.0f, 256);
    const std::vector<float> inL = ramp(256, 0.5f), inR = ramp(256, -0.3f);

    // In place: the input is the starting signal.
    std::vector<float> l = inL, r = inR;
    host.process(l.data(), r.data(), 256);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);

    // Separate buffers: the input is copied, stale output never survives.
    std::vector<float> outL(256, 7.0f), outR(256, 7.0f);
    float* inputs[2] = {const_cast<float*>(inL.data()), const_cast<float*>(inR.data())};
    float* outputs[2] = {outL.data(), outR.data()};
    host.process(inputs, outputs, 256);
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, inR);

    // A null right input reads the left one: a mono source feeds both outputs.
    float* monoIn[2] = {const_cast<float*>(inL.data()), nullptr};
    std::fill(outR.begin(), outR.end(), 7.0f);
    host.process(monoIn, outputs, 256);
    EXPECT_EQ(outR, inL);

    // Null output buffers are skipped; a null input reads as silence.
    float* noInput[2] = {nullptr, nullptr};
    host.process(noInput, outputs, 256);
    EXPECT_EQ(outL, std::vector<float>(256, 0.0f));
    float* noOutputs[2] = {nullptr, nullptr};
    host.process(inputs, noOutputs, 256);
}

TEST(AudioCallback, SingleOutputAveragesTheEngine) {
    PluginHost host;
    makeTransparent(host);
    host.effect->numOutputs = 1;  // a host that only reads one output pointer
    host.resume(44100.0f, 9000);
    const std::vector<float> in = ramp(9000, 0.4f);
    std::vector<float> l = in;
    float* channels[2] = {l.data(), l.data()};
    host.process(channels, channels, 9000);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(l[i], in[i]) << i;  // (x + x) / 2
}

TEST(AudioCallback, AskForTimeWithTheRequestMask) {
    PluginHost host;
    host.resume();
    std::vector<float> l(64), r(64);
    host.process(l.data(), r.data(), 64);
    EXPECT_EQ(host.state.timeRequests, 1);
    EXPECT_EQ(host.state.lastTimeRequestMask, 0x3E00);
}

std::string statusAt(PluginHost& host) { return host.display(host.indexOf("status")); }

// Plays the transport up to `beat` in 512-frame blocks.
void playTo(PluginHost& host, double beat) {
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    while (host.state.time.ppqPos + 512 * host.state.time.tempo / (60.0 * host.state.time.sampleRate) <= beat)
        host.process(l.data(), r.data(), 512);
    const int32_t rest = static_cast<int32_t>((beat - host.state.time.ppqPos) * 60.0 * host.state.time.sampleRate /
                                              host.state.time.tempo);
    if (rest > 0) host.process(l.data(), r.data(), rest);
}

TEST(StatusLine, WalksThroughBuildGapAndDrop) {
    PluginHost host;
    host.resume(44100.0f, 512);
    std::vector<float> l(512), r(512);
    host.process(l.data(), r.data(), 512);
    EXPECT_EQ(statusAt(host), "STOPPED  -  press play");

    host.play(120.0, 0.0);
    playTo(host, 4.0);
    EXPECT_EQ(statusAt(host), "WAITING  -  drop in 7.0 bars");
    playTo(host, 24.5);
    EXPECT_EQ(statusAt(host), "BUILDING  -  1.9 bars to drop");  // whole within the 31 characters hosts get
    playTo(host, 31.5);
    EXPECT_EQ(statusAt(host), "GAP  -  hold your breath");
    playTo(host, 33.0);
    EXPECT_EQ(statusAt(host), "DROP !!!");
    playTo(host, 37.0);
    EXPECT_EQ(statusAt(host), "WAITING  -  drop in 6.8 bars");

    host.stop();
    host.process(l.data(), r.data(), 512);
    EXPECT_EQ(statusAt(host), "STOPPED  -  press play");
}

TEST(StatusLine, DropLandsWhenTheBarLineFallsOnABlockEdge) {
    PluginHost host;
    host.resume(48000.0f, 256);
    host.play(128.0, 0.0);
    std::vector<float> l(256), r(256);
    bool dropShown = false;
    for (int block = 0; block < 48000 * 60 / 128 * 36 / 256; ++block) {  // to beat 36
        host.process(l.data(), r.data(), 256);
        if (statusAt(host) == "DROP !!!") dropShown = true;
    }
    EXPECT_TRUE(dropShown);
}

// Hosts that play at a tempo but keep no song position (an editor applying
// the effect to a selection) count beats from their sample position; a host
// that gives neither a position nor a tempo is a stopped transport.
TEST(StatusLine, SampleCountStandsInForAMissingSongPosition) {
    struct Case {
        int32_t flags;
        double startBeat;  // where the host's sample count starts, in beats at 120 BPM
        const char* status;
    };
    const Case cases[] = {
        {kVstTransportPlaying | kVstTempoValid, 0.0, "WAITING  -  drop in 7.7 bars"},
        {kVstTransportPlaying | kVstTempoValid, 24.5, "BUILDING  -  1.6 bars to drop"},
        {kVstTransportPlaying | kVstTempoValid | kVstTimeSigValid, 31.5, "DROP !!!"},
        {kVstTempoValid, 24.5, "STOPPED  -  press play"},
        {kVstTransportPlaying, 24.5, "STOPPED  -  press play"},
        {kVstTransportPlaying | kVstTimeSigValid | kVstBarsValid, 24.5, "STOPPED  -  press play"},
    };
    for (const Case& c : cases) {
        PluginHost host;
        host.resume(44100.0f, 512);
        host.state.time.tempo = 120.0;
        host.state.time.ppqPos = 1000.0;  // not valid: must not be read
        host.state.time.samplePos = c.startBeat * 22050.0;
        host.state.time.flags = c.flags;
        std::vector<float> l(512), r(512);
        for (int block = 0; block < 44; ++block) host.process(l.data(), r.data(), 512);  // about 1.02 beats
        EXPECT_EQ(statusAt(host), c.status) << "flags " << c.flags << " from beat " << c.startBeat;
    }
}

// The beat counted from the samples is the one a host that sends both would
// send: the same blocks come out, bit for bit, through a whole build and drop.
TEST(AudioCallback, SampleCountRendersAsTheSongPositionItStandsFor) {
    constexpr double kRate = 48000.0, kTempo = 126.0;
    constexpr int32_t kBlock = 300;
    PluginHost counting, positioned, stopped;
    for (PluginHost* host : {&counting, &positioned, &stopped}) {
        host->resume(static_cast<float>(kRate), kBlock);
        host->state.time.tempo = kTempo;
    }
    counting.state.time.flags = kVstTransportPlaying | kVstTempoValid;
    positioned.state.time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
    stopped.state.time.flags = kVstTempoValid | kVstPpqPosValid;

    const double samplesPerBeat = kRate * 60.0 / kTempo;
    const int32_t blocks = static_cast<int32_t>(40.0 * samplesPerBeat / kBlock);  // past the drop at beat 32
    bool differsFromStopped = false;
    for (int32_t block = 0; block < blocks; ++block) {
        positioned.state.time.ppqPos = positioned.state.time.samplePos / samplesPerBeat;
        std::vector<float> source(2 * kBlock);
        for (int32_t i = 0; i < 2 * kBlock; ++i)
            source[static_cast<size_t>(i)] = 0.25f * std::sin(0.003f * static_cast<float>(block * kBlock + i / 2));
        std::vector<float> out[3];
        PluginHost* hosts[3] = {&counting, &positioned, &stopped};
        for (int h = 0; h < 3; ++h) {
            std::vector<float> l(source.begin(), source.begin() + kBlock), r(source.begin() + kBlock, source.end());
            hosts[h]->process(l.data(), r.data(), kBlock);
            out[h] = l;
            out[h].insert(out[h].end(), r.begin(), r.end());
        }
        ASSERT_EQ(out[0], out[1]) << "block " << block;
        if (out[0] != out[2]) differsFromStopped = true;
    }
    EXPECT_TRUE(differsFromStopped);
    EXPECT_EQ(statusAt(counting), statusAt(positioned));
}

TEST(StatusLine, ManualModeWaitsForFire) {
    PluginHost host;
    host.resume();
    ASSERT_TRUE(host.type(host.indexOf("trigger"), "Manual"));
    host.play(120.0, 1.0);
    playTo(host, 2.0);
    EXPECT_EQ(statusAt(host), "MANUAL  -  hit FIRE");
    host.set(host.indexOf("fire"), 1.0f);
    playTo(host, 3.0);
    EXPECT_EQ(statusAt(host), "ARMED  -  drop in 2.3 bars");  // pressed near beat 2: drop at 4 + 8 beats
    playTo(host, 5.0);
    EXPECT_EQ(statusAt(host), "BUILDING  -  1.8 bars to drop");
}

}  // namespace
