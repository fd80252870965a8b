// What a host sees first: the entry, the descriptor, the fixed answers of the
// dispatcher, parameter access, chunks and teardown, all through dlopen.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin_host.h"
#include "rt_trap.h"

using testhost::PluginHost;

TEST(Entry, VersionRefusalGivesNoEffect) {
    PluginHost refused(true, 0);
    EXPECT_EQ(refused.effect, nullptr);
    EXPECT_EQ(refused.state.versionQueries, 1);

    PluginHost noCallback(false);
    ASSERT_NE(noCallback.effect, nullptr);
}

TEST(Entry, DescriptorFields) {
    PluginHost host;
    ASSERT_NE(host.effect, nullptr);
    const AEffect& e = *host.effect;
    EXPECT_EQ(e.magic, 0x56737450);
    EXPECT_EQ(e.flags, 48);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.numParams, 365);
    EXPECT_EQ(e.numPrograms, 17);
    EXPECT_EQ(e.uniqueID, 0x51375257);
    EXPECT_EQ(e.version, 1200);
    EXPECT_EQ(e.ioRatio, 1.0f);
    EXPECT_EQ(e.initialDelay, 0);
    EXPECT_EQ(e.process, nullptr);
    EXPECT_EQ(e.processDoubleReplacing, nullptr);
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_NE(e.object, nullptr);
}

TEST(Entry, NullObjectMakesEveryCallbackANoOp) {
    PluginHost host;
    AEffect* e = host.effect;
    void* object = e->object;
    e->object = nullptr;
    char text[64] = "x";
    EXPECT_EQ(e->dispatcher(e, effGetEffectName, 0, 0, text, 0), 0);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
    e->setParameter(e, 0, 1.0f);
    float buffer[8] = {};
    float* ch[2] = {buffer, buffer};
    e->processReplacing(e, ch, ch, 8);
    e->object = object;
}

TEST(Dispatcher, NamesAndVersions) {
    PluginHost host;
    EXPECT_EQ(host.text(effGetEffectName, 0), "Crestline");
    EXPECT_EQ(host.text(effGetVendorString, 0), "KESTRAVEN");
    EXPECT_EQ(host.text(effGetProductString, 0), "Crestline");
    EXPECT_EQ(host.dispatch(effGetVendorVersion), 1200);
    EXPECT_EQ(host.dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(host.dispatch(effGetPlugCategory), 1);
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo")), 1);
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>("bypass")), 1);
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>("sendVstMidiEvent")), -1);
    EXPECT_EQ(host.dispatch(effCanDo, 0, 0, const_cast<char*>("midiProgramNames")), 0);
    for (int32_t op : {0, 4, 13, 14, 71, 72, 80, 1000}) EXPECT_EQ(host.dispatch(op), 0) << op;
}

TEST(Dispatcher, ParameterAccessIsBounded) {
    PluginHost host;
    const int32_t volume = host.indexOf("volume");
    host.set(volume, 2.0f);
    EXPECT_EQ(host.get(volume), 1.0f);
    host.set(volume, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(host.get(volume), 1.0f);
    host.set(365, 0.5f);
    EXPECT_EQ(host.get(365), 0.0f);
    EXPECT_EQ(host.get(-1), 0.0f);
}

TEST(Chunk, SizeFormulaAndRoundTrip) {
    PluginHost host;
    const std::vector<std::string> ids = host.parameterIds();
    ASSERT_EQ(ids.size(), 365u);
    size_t expected = 12 + 4 + (4 + 13);  // 13 empty selection labels
    for (const std::string& id : ids) expected += 1 + id.size() + 8;
    const std::vector<uint8_t> chunk = host.saveChunk();
    EXPECT_EQ(chunk.size(), expected);
    EXPECT_EQ(std::string(chunk.end() - 17, chunk.end() - 13), "CLN3");

    // Buttons and shape presets are commands the loader answers, not state: leave them alone.
    auto isCommand = [&](int32_t i) {
        const std::string& id = ids[static_cast<size_t>(i)];
        return id == "fire" || id == "rescan" || id == "progress" || id == "status" || id.rfind("shape", 0) == 0;
    };
    for (int32_t i = 0; i < 365; i += 7)
        if (!isCommand(i)) host.set(i, static_cast<float>((i * 37) % 101) / 100.0f);
    std::vector<float> values;
    for (int32_t i = 0; i < 365; ++i) values.push_back(host.get(i));
    const std::vector<uint8_t> saved = host.saveChunk();

    PluginHost other;
    ASSERT_TRUE(other.loadChunk(saved));
    for (int32_t i = 0; i < 365; ++i) {
        if (isCommand(i)) continue;
        EXPECT_EQ(other.get(i), values[static_cast<size_t>(i)]) << ids[i];
    }
}

TEST(Chunk, TruncatedChunkIsRefusedWhole) {
    PluginHost source;
    for (int32_t i = 0; i < 103; ++i)  // the fixed block; the shape presets after it would rewrite steps
        if (i != 7 && i != 12 && i != 13 && i != 44) source.set(i, 1.0f);
    for (int32_t i = 112; i < 365; ++i) source.set(i, 1.0f);
    const std::vector<uint8_t> full = source.saveChunk();
    // Keep the header and the first 200 complete entries.
    size_t p = 12;
    for (int i = 0; i < 200; ++i) p += 1 + full[p] + 8;
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(p));

    PluginHost host;
    EXPECT_FALSE(host.loadChunk(cut));
    EXPECT_NE(host.get(0), 1.0f);  // not even the entries before the cut land
    EXPECT_NE(host.get(199), 1.0f);
    EXPECT_NE(host.get(200), 1.0f);
}

TEST(Lifetime, ManyInstancesOpenAndClose) {
    for (int i = 0; i < 20; ++i) {
        PluginHost host;
        ASSERT_NE(host.effect, nullptr);
        host.resume(48000.0f, 256);
        std::vector<float> l(256, 0.1f), r(256, -0.1f);
        host.play(128.0, 0.0);
        host.process(l.data(), r.data(), 256);
    }
}

TEST(RealTime, PreparedBlocksNeitherAllocateNorLock) {
    if (!rttrap::available()) GTEST_SKIP() << "allocator owned by a sanitizer";
    PluginHost host;
    host.resume(48000.0f, 512);
    host.play(128.0, 0.0);
    std::vector<float> l(8192, 0.1f), r(8192, -0.1f);
    host.process(l.data(), r.data(), 512);  // first block after resume
    for (int32_t frames : {1, 7, 32, 511, 512, 4096, 8192}) {
        rttrap::arm();
        host.process(l.data(), r.data(), frames);
        const rttrap::Counts counts = rttrap::disarm();
        EXPECT_EQ(counts.allocations, 0) << frames;
        EXPECT_EQ(counts.frees, 0) << frames;
        EXPECT_EQ(counts.locks, 0) << frames;
    }
}
