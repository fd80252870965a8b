// Saved state under pressure: chunks saved after random parameter values and
// random sample selections come back identical, in an instance that has
// finished its first scan and in one whose first scan is still running; and
// chunks damaged in every way a disk, a host or a hand-edited project can
// damage them never crash the plug-in, never leave a value cell outside
// [0, 1] or not a number, and never stop it from saving and playing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "plugin_host.h"
#include "random.h"

using testhost::Kits;
using testhost::PluginHost;
using testhost::SampleFolders;
using testhost::savedLabels;
using testhost::waitFor;
using testsupport::Random;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kParameterCount = 365;
constexpr int32_t kSelectionCount = 13;
const char kScanning[] = "scanning...";

std::string testRoot() { return testhost::testRoot("state_fuzz"); }

// The kit, and the kit plus thousands of files whose labels sort after every
// kit label, so that its first scan lasts while the kit's entries keep their
// positions in every list.
const Kits& kits() {
    static const Kits built = testhost::writeKits(testRoot(), 4000);
    return built;
}

// What the tests need to know about the parameter list.
struct Layout {
    explicit Layout(PluginHost& host) {
        const testhost::ParameterIndex index(host);
        for (const char* id : {"shouta", "shoutb", "fxsample", "impsample"}) {
            selection.push_back(index(id));
            level.push_back(-1);
        }
        for (int lane = 0; lane < 9; ++lane) {
            selection.push_back(index("sl" + std::to_string(lane) + "smp"));
            level.push_back(index("sl" + std::to_string(lane) + "lvl"));
        }
        // Written by the loader thread on its own: the two read-only outputs,
        // the rescan button and the step-lane shape presets.
        loaderOwned = {index("progress"), index("status"), index("rescan")};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) loaderOwned.insert(index("shape" + std::to_string(a) + std::to_string(b)));
    }
    bool isSelection(int32_t i) const {
        for (int32_t s : selection)
            if (s == i) return true;
        return false;
    }
    std::vector<int32_t> selection, level;
    std::set<int32_t> loaderOwned;
};

// The 13 labels of the saved state, in slot order.

// A saved label names the entry a selection shows: the whole label, or for a
// lane the label without its category folder.
bool labelShows(const std::string& label, const std::string& shown) {
    if (label == shown) return true;
    const std::string tail = " / " + shown;
    return label.size() > tail.size() && label.compare(label.size() - tail.size(), tail.size(), tail) == 0;
}

// Every slot that follows its selection has loaded it: the dedicated slots
// and raised lanes always, a lowered lane once it has ever been raised.
bool settled(PluginHost& host, const Layout& layout) {
    const std::vector<std::string> labels = savedLabels(host);
    if (labels.size() != kSelectionCount) return false;
    for (int32_t s = 0; s < kSelectionCount; ++s) {
        const bool raised = layout.level[s] < 0 || host.get(layout.level[s]) > 0.0f;
        if (!raised && labels[s].empty()) continue;
        if (!labelShows(labels[s], host.display(layout.selection[s]))) return false;
    }
    return true;
}

// The number of entries a selection chooses from, seen through its texts.
int32_t entriesOf(PluginHost& host, int32_t selection) {
    std::set<std::string> shown;
    const float before = host.get(selection);
    for (int k = 0; k <= 600; ++k) {
        host.set(selection, static_cast<float>(k) / 600.0f);
        shown.insert(host.display(selection));
    }
    host.set(selection, before);
    return static_cast<int32_t>(shown.size());
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct ChunkCase {
    const char* name;
    bool duringFirstScan;
};

TEST(StateFuzz, RandomStatesComeBackIdentical) {
    const Kits& k = kits();
    Random random{0xC0FFEEu};
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> chunk;
        std::vector<float> saved(kParameterCount);
        std::vector<std::string> savedShown(kSelectionCount);
        std::vector<std::string> labels;
        {
            SampleFolders env(k.small + "/Crestline_Shouts", k.small + "/Crestline_Samples");
            PluginHost host;
            const Layout layout(host);
            ASSERT_TRUE(waitFor([&] { return host.display(layout.selection[0]) != kScanning; }));
            std::vector<int32_t> entries;
            for (int32_t s : layout.selection) entries.push_back(entriesOf(host, s));

            host.dispatch(effSetProgram, 0, static_cast<intptr_t>(random.below(17)));
            for (int32_t i = 0; i < kParameterCount; ++i) {
                if (layout.loaderOwned.count(i) != 0 || layout.isSelection(i)) continue;
                // Now and then an exact end or the middle, otherwise anywhere.
                const uint32_t kind = random.below(8);
                host.set(i, kind == 0 ? 0.0f : kind == 1 ? 1.0f : kind == 2 ? 0.5f : random.unit());
            }
            // A selection is saved by its label and comes back at the
            // label's place, so a random entry rather than a random value.
            for (size_t s = 0; s < layout.selection.size(); ++s) {
                const int32_t n = entries[s];
                const int32_t j = static_cast<int32_t>(random.below(static_cast<uint32_t>(n)));
                host.set(layout.selection[s], n <= 1 ? 0.0f : static_cast<float>(static_cast<double>(j) / (n - 1)));
            }
            ASSERT_TRUE(waitFor([&] { return settled(host, layout); })) << "round " << round;
            chunk = host.saveChunk();
            labels = savedLabels(host);
            for (int32_t i = 0; i < kParameterCount; ++i) saved[static_cast<size_t>(i)] = host.get(i);
            for (int32_t s = 0; s < kSelectionCount; ++s) savedShown[s] = host.display(layout.selection[s]);
        }

        for (const ChunkCase c : {ChunkCase{"after the first scan", false}, ChunkCase{"during the first scan", true}}) {
            const std::string& root = c.duringFirstScan ? k.large : k.small;
            SampleFolders env(root + "/Crestline_Shouts", root + "/Crestline_Samples");
            PluginHost host;
            const Layout layout(host);
            if (c.duringFirstScan) {
                ASSERT_EQ(host.display(layout.selection[0]), kScanning) << c.name;
            } else {
                ASSERT_TRUE(waitFor([&] { return host.display(layout.selection[0]) != kScanning; }));
            }
            ASSERT_TRUE(host.loadChunk(chunk)) << c.name;
            if (c.duringFirstScan) {
                EXPECT_EQ(host.display(layout.selection[0]), kScanning) << "the scan ended before the chunk arrived";
            }
            EXPECT_TRUE(waitFor([&] { return savedLabels(host) == labels; }))
                << "round " << round << ", " << c.name << ": the selections did not come back";
            ASSERT_TRUE(waitFor([&] { return settled(host, layout); })) << c.name;

            for (int32_t i = 0; i < kParameterCount; ++i) {
                if (layout.loaderOwned.count(i) != 0) continue;
                // With more entries in its list a dedicated sample's value
                // moves to the label's new place; the entry stays the same.
                const bool moved = c.duringFirstScan && i <= layout.selection[3] && layout.isSelection(i);
                if (moved) continue;
                EXPECT_TRUE(sameBits(host.get(i), saved[static_cast<size_t>(i)]))
                    << "round " << round << ", " << c.name << ": parameter " << i << " is " << host.get(i) << ", saved "
                    << saved[static_cast<size_t>(i)];
            }
            for (int32_t s = 0; s < kSelectionCount; ++s)
                EXPECT_EQ(host.display(layout.selection[s]), savedShown[s]) << c.name << ", slot " << s;
            EXPECT_EQ(host.saveChunk().size(), chunk.size()) << c.name;
        }
    }
}

// Chunk surgery: the damage a project file can carry.
struct ChunkImage {
    std::vector<uint8_t> bytes;
    size_t extraLengthAt = 0;     // offset of the extra-state length field
    std::vector<size_t> valueAt;  // offset of each entry's plain value

    static ChunkImage parse(const std::vector<uint8_t>& b) {
        ChunkImage image{b, 0, {}};
        uint32_t count = 0;
        std::memcpy(&count, b.data() + 8, 4);
        size_t p = 12;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t n = b[p];
            image.valueAt.push_back(p + 1 + n);
            p += 1 + n + 8;
        }
        image.extraLengthAt = p;
        return image;
    }
};

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void putF32(std::vector<uint8_t>& b, size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    putU32(b, at, v);
}

std::vector<uint8_t> mutate(const ChunkImage& image, Random& random) {
    std::vector<uint8_t> b = image.bytes;
    const float weird[] = {std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           -0.0f,
                           1.0000001f,
                           -1.0e-30f,
                           1.0e9f,
                           -7.5f,
                           0.5f,
                           2.0f};
    const uint32_t passes = 1 + random.below(3);
    for (uint32_t pass = 0; pass < passes; ++pass) {
        switch (random.below(12)) {
            case 0:  // flip bits anywhere
                for (uint32_t k = 1 + random.below(16); k > 0 && !b.empty(); --k)
                    b[random.below(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1u << random.below(8));
                break;
            case 1:  // cut short anywhere
                b.resize(random.below(static_cast<uint32_t>(b.size() + 1)));
                break;
            case 2:  // a strange plain or normalized value in some entries
                for (uint32_t k = 1 + random.below(40); k > 0; --k) {
                    const size_t at =
                        image.valueAt[random.below(static_cast<uint32_t>(image.valueAt.size()))] + 4 * random.below(2);
                    if (at + 4 <= b.size()) putF32(b, at, weird[random.below(std::size(weird))]);
                }
                break;
            case 3:  // a count that promises more or fewer entries
                if (b.size() >= 12) {
                    const uint32_t counts[] = {0, 1, 364, 366, 1000, 0x7FFFFFFFu, 0xFFFFFFFFu};
                    putU32(b, 8, counts[random.below(std::size(counts))]);
                }
                break;
            case 4:  // another version
                if (b.size() >= 8) {
                    const uint32_t versions[] = {0, 1, 3, 0xFFFFFFFFu};
                    putU32(b, 4, versions[random.below(std::size(versions))]);
                }
                break;
            case 5:  // an extra-state length that lies
                if (image.extraLengthAt + 4 <= b.size()) {
                    const uint32_t lengths[] = {0, 1, 5, 6, 0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(b.size())};
                    putU32(b, image.extraLengthAt, lengths[random.below(std::size(lengths))]);
                }
                break;
            case 6: {  // extra state: another magic, or labels whose lengths lie
                const size_t at = image.extraLengthAt + 4;
                if (at + 5 <= b.size()) {
                    const char* magics[] = {"CLN1", "CLN2", "CLN3", "CLN4", "cln3", "\0\0\0\0"};
                    std::memcpy(b.data() + at, magics[random.below(std::size(magics))], 4);
                    b[at + 4 + random.below(static_cast<uint32_t>(b.size() - at - 4))] =
                        static_cast<uint8_t>(random.below(256));
                }
                break;
            }
            case 7: {  // labels of random bytes, some long, none terminated
                const size_t at = image.extraLengthAt;
                if (at <= b.size()) {
                    b.resize(at);
                    std::vector<uint8_t> extra = {'C', 'L', 'N', '3'};
                    for (int s = 0; s < kSelectionCount; ++s) {
                        const uint32_t n = random.below(4) == 0 ? 250 + random.below(6) : random.below(40);
                        extra.push_back(static_cast<uint8_t>(n));
                        for (uint32_t j = 0; j < n; ++j) extra.push_back(static_cast<uint8_t>(random.below(256)));
                    }
                    const uint32_t length = static_cast<uint32_t>(extra.size());
                    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
                    b.insert(b.end(), extra.begin(), extra.end());
                }
                break;
            }
            case 8: {  // an id length byte that runs into its neighbours
                const size_t at = image.valueAt[random.below(static_cast<uint32_t>(image.valueAt.size()))];
                for (size_t p = at; p > 12; --p)
                    if (p - 1 < b.size() && b[p - 1] < 32) {
                        b[p - 1] = static_cast<uint8_t>(random.below(256));
                        break;
                    }
                break;
            }
            case 9:  // entries swapped around: order must not matter
                for (uint32_t k = 0; k < 20 && image.valueAt.size() > 1; ++k) {
                    const size_t a = image.valueAt[random.below(static_cast<uint32_t>(image.valueAt.size()))];
                    const size_t c = image.valueAt[random.below(static_cast<uint32_t>(image.valueAt.size()))];
                    if (a + 8 <= b.size() && c + 8 <= b.size())
                        for (int i = 0; i < 8; ++i)
                            std::swap(b[a + static_cast<size_t>(i)], b[c + static_cast<size_t>(i)]);
                }
                break;
            case 10:  // random bytes behind a valid magic
                b.resize(12 + random.below(3000));
                for (size_t i = 4; i < b.size(); ++i) b[i] = static_cast<uint8_t>(random.below(256));
                break;
            default:  // garbage appended
                for (uint32_t k = random.below(300); k > 0; --k) b.push_back(static_cast<uint8_t>(random.below(256)));
                break;
        }
    }
    return b;
}

TEST(StateFuzz, DamagedChunksNeverCrashNorLeaveBadValues) {
    const Kits& k = kits();
    SampleFolders env(k.small + "/Crestline_Shouts", k.small + "/Crestline_Samples");
    PluginHost host;
    host.resume(44100.0f, 256);
    host.play(174.0, 28.0);
    Random random{0x5EEDu};
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != 12 && i != 13 && i != 44) host.set(i, random.unit());
    ASSERT_TRUE(waitFor([&] { return host.display(host.indexOf("shouta")) != kScanning; }));
    const ChunkImage image = ChunkImage::parse(host.saveChunk());

    std::vector<float> left(256), right(256);
    int accepted = 0;
    const int kChunks = 1500;
    for (int n = 0; n < kChunks; ++n) {
        const std::vector<uint8_t> damaged = mutate(image, random);
        // The host hands over its own copy and may free it at once.
        auto copy = std::make_unique<uint8_t[]>(damaged.size() + 1);
        std::memcpy(copy.get(), damaged.data(), damaged.size());
        accepted += host.loadChunk(std::vector<uint8_t>(copy.get(), copy.get() + damaged.size())) ? 1 : 0;
        copy.reset();
        if (n % 25 == 0) {
            for (int32_t i = 0; i < kParameterCount; ++i) {
                const float v = host.get(i);
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "chunk " << n << ": parameter " << i << " holds " << v;
                (void)host.display(i);
            }
            for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = 0.25f * static_cast<float>(i % 64) / 64.0f;
            host.process(left.data(), right.data(), 256);
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "chunk " << n;
            // What it saves after the damage it loads again.
            ASSERT_TRUE(host.loadChunk(host.saveChunk())) << "chunk " << n;
        }
    }
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const float v = host.get(i);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << "parameter " << i << " holds " << v;
    }
    std::printf("[ figures  ] state: %d damaged chunks loaded, %d accepted\n", kChunks, accepted);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, kChunks);
}

// Edge entries the loader must survive: refused and odd chunks at the edges
// of the format, with the plug-in still answering afterwards.
TEST(StateFuzz, ChunksAtTheEdgesOfTheFormat) {
    const Kits& k = kits();
    SampleFolders env(k.small + "/Crestline_Shouts", k.small + "/Crestline_Samples");
    PluginHost host;
    const std::vector<uint8_t> good = host.saveChunk();
    auto header = [](uint32_t version, uint32_t count) {
        std::vector<uint8_t> b = {'M', 'P', 'C', 'P', 0, 0, 0, 0, 0, 0, 0, 0};
        putU32(b, 4, version);
        putU32(b, 8, count);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    std::vector<uint8_t> zeroLengthId = header(2, 1);
    zeroLengthId.insert(zeroLengthId.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> longId = header(2, 1);
    longId.push_back(255);
    longId.insert(longId.end(), 255 + 8, 'a');
    std::vector<uint8_t> hugeExtra = header(2, 0);
    hugeExtra.insert(hugeExtra.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'C', 'L', 'N', '3'});
    std::vector<uint8_t> shortExtra = header(2, 0);
    shortExtra.insert(shortExtra.end(), {6, 0, 0, 0, 'C', 'L', 'N', '3', 200, 'x'});
    const Case cases[] = {
        {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), false},
        {"header only", header(2, 0), true},
        {"count without entries", header(2, 5), false},
        {"a nameless entry", zeroLengthId, true},
        {"an id of 255 bytes", longId, true},
        {"an extra length past the end", hugeExtra, false},
        {"labels longer than their blob", shortExtra, true},
        {"wrong magic", std::vector<uint8_t>{'M', 'P', 'C', 'Q', 2, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.loadChunk(c.bytes), c.accepted) << c.name;
        EXPECT_TRUE(host.loadChunk(good)) << "after " << c.name;
    }
    EXPECT_EQ(host.dispatch(effSetChunk, 0, 100, nullptr), 0) << "null data";
    EXPECT_EQ(host.dispatch(effSetChunk, 0, -1, const_cast<uint8_t*>(good.data())), 0) << "negative size";
    EXPECT_TRUE(host.loadChunk(host.saveChunk()));
}

}  // namespace
