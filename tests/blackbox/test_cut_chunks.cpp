// A project file cut short anywhere: every shorter length of a saved chunk
// is refused whole, but one that ends cleanly where its parameter entries end
// (as chunks of builds that saved no extra state do) still loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_host.h"

using testhost::PluginHost;

namespace {

constexpr int32_t kProgress = 12, kStatus = 13;  // outputs the loader thread moves

// Every cell but the two outputs.
std::vector<float> cells(PluginHost& host) {
    std::vector<float> v;
    for (int32_t i = 0; i < host.effect->numParams; ++i)
        if (i != kProgress && i != kStatus) v.push_back(host.get(i));
    return v;
}

// The plug-in's chunk with 13 sample labels in its extra state, as a project
// with samples chosen saves it; `entriesEnd` is where the entries end.
std::vector<uint8_t> chunkWithLabels(PluginHost& host, size_t& entriesEnd) {
    std::vector<uint8_t> chunk = host.saveChunk();
    uint32_t count = 0;
    std::memcpy(&count, chunk.data() + 8, 4);
    size_t p = 12;
    for (uint32_t i = 0; i < count; ++i) p += 1 + chunk[p] + 8;
    entriesEnd = p;
    chunk.resize(p);
    std::vector<uint8_t> extra = {'C', 'L', 'N', '3'};
    const char* labels[13] = {"Go",           "Yeah",          "Loops / sweep up", "Hits / boom",  "Perc / roll",
                              "Perc / clap",  "Riser / noise", "Riser / saw",      "Candy / blip", "Candy / zap",
                              "Impact / big", "Impact / low",  "Cymbal / crash"};
    for (const char* label : labels) {
        extra.push_back(static_cast<uint8_t>(std::strlen(label)));
        extra.insert(extra.end(), label, label + std::strlen(label));
    }
    const uint32_t n = static_cast<uint32_t>(extra.size());
    for (int b = 0; b < 4; ++b) chunk.push_back(static_cast<uint8_t>(n >> (8 * b)));
    chunk.insert(chunk.end(), extra.begin(), extra.end());
    return chunk;
}

// The table: for each length from 0 to the whole chunk, whether it loads.
// Only the whole chunk and the clean end of the entries do; every refusal
// leaves every value as it was.
TEST(CutChunks, EveryShorterLengthOfASavedChunkIsRefused) {
    PluginHost source;
    source.dispatch(effSetProgram, 0, 5);
    size_t entriesEnd = 0;
    const std::vector<uint8_t> saved = chunkWithLabels(source, entriesEnd);

    PluginHost host;
    host.dispatch(effSetProgram, 0, 2);  // another state, which an accepted cut would change
    const std::vector<float> before = cells(host);
    size_t accepted = 0, changedByRefusal = 0;
    std::vector<size_t> acceptedLengths;
    for (size_t length = 0; length < saved.size(); ++length) {
        // The host's copy, exactly as long as it says: no slack to read into.
        const std::vector<uint8_t> cut(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(length));
        if (host.loadChunk(cut)) {
            ++accepted;
            acceptedLengths.push_back(length);
            host.dispatch(effSetProgram, 0, 2);
        } else if (cells(host) != before) {
            ++changedByRefusal;
            host.dispatch(effSetProgram, 0, 2);
        }
    }
    std::printf("[ figures  ] cut chunks: %zu shorter lengths, %zu accepted (the end of the entries at %zu)\n",
                saved.size(), accepted, entriesEnd);
    ASSERT_EQ(acceptedLengths, std::vector<size_t>{entriesEnd});
    EXPECT_EQ(changedByRefusal, 0u);
    EXPECT_TRUE(host.loadChunk(saved));
    EXPECT_EQ(cells(host), cells(source));
}

}  // namespace
