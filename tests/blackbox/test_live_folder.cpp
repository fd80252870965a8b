// A user's sample folder that changes while the song plays, seen from a host:
// a rescan with nothing changed leaves the music bit for bit as it was, a
// file added in front of the chosen ones moves no choice, a changed file
// fades out, the same folder reached twice is walked once, long labels and
// files that cannot be decoded keep their names in the saved state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "plugin_host.h"
#include "unit/wav_fixture.h"

using testhost::PluginHost;
using testhost::SampleFolders;
using testhost::savedLabels;
using testhost::StderrCapture;
using testhost::waitFor;

namespace {

using std::chrono::milliseconds;

constexpr int kFxSlot = 2;  // places among the 13 saved labels
constexpr int kRiser1Slot = 6;
constexpr double kRate = 44100.0;

std::string testRoot() { return testhost::testRoot("live_folder"); }

std::string freshFolder(const std::string& name) {
    const std::string path = testRoot() + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
    return path;
}

// A steady level for `seconds`: a sample cut off at once steps by its whole
// level, one that fades moves by a fraction of it per sample. The second half
// holds the opposite level, so the file has no offset for the loader to take
// out. The FX loop and the riser below are both positive through their first
// halves, where the tests cut them, so their fades never work against each
// other.
void writeLevel(const std::string& path, double seconds, int16_t left, int16_t right) {
    std::vector<int16_t> frames;
    const int n = static_cast<int>(seconds * kRate) / 2 * 2;
    for (int i = 0; i < n; ++i) {
        const int sign = i < n / 2 ? 1 : -1;
        frames.push_back(static_cast<int16_t>(sign * left));
        frames.push_back(static_cast<int16_t>(sign * right));
    }
    wavfix::writeFile(path, wavfix::wav16(2, static_cast<uint32_t>(kRate), frames));
}

void writeSound(const std::string& path) { writeLevel(path, 0.2, 9000, 7000); }

// A host with its parameter indices by id.
struct Instance {
    PluginHost host;
    std::vector<std::string> ids = host.parameterIds();

    int32_t operator()(const std::string& id) const {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return static_cast<int32_t>(i);
        ADD_FAILURE() << "no parameter " << id;
        return 0;
    }
    bool ready() { return host.display((*this)("shouta")) != "scanning..."; }
    std::string shown(const char* id) { return host.display((*this)(id)); }

    // Two whole passes of the loader since the call: a shape preset returns
    // to "Custom" at the end of the pass that applies it.
    void waitPasses() {
        const int32_t shape = (*this)("shape22");
        for (int i = 0; i < 2; ++i) {
            host.set(shape, 1.0f / 11.0f);
            ASSERT_TRUE(waitFor([&] { return host.get(shape) == 0.0f; }));
        }
    }
    // Presses "rescan" and waits until the loader has acted on it.
    void rescan() {
        const int32_t button = (*this)("rescan");
        host.set(button, 1.0f);
        ASSERT_TRUE(waitFor([&] { return host.get(button) == 0.0f; }));
        waitPasses();
    }
    // Silence in, `frames` of output appended (left then right per frame).
    void render(std::vector<float>& out, int32_t frames) {
        std::vector<float> l(256), r(256);
        for (int32_t done = 0; done < frames; done += 256) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            host.process(l.data(), r.data(), 256);
            for (size_t i = 0; i < 256; ++i) {
                out.push_back(l[i]);
                out.push_back(r[i]);
            }
        }
    }
};

// An FX loop and a looping riser lane: both start at the build start (beat
// 24 of the default 8-bar phrase with its 2-bar build) and sound through it.
struct Playing {
    std::string shouts, samples;
};

Playing writePlayingKit(const std::string& name) {
    Playing kit{freshFolder(name + "/shouts"), freshFolder(name + "/samples")};
    writeSound(kit.shouts + "/hey.wav");
    writeLevel(kit.samples + "/fx loop.wav", 1.5, 16000, 12000);
    writeLevel(kit.samples + "/Risers/swell.wav", 3.0, 14000, 9000);
    return kit;
}

void setUpPlaying(Instance& x, bool withSamples) {
    ASSERT_TRUE(waitFor([&] { return x.ready(); }));
    // No echo or reverb from either (the room also takes a little of all the
    // candy), so that what they add ends with them.
    x.host.set(x("verblvl"), 0.0f);
    x.host.set(x("candy"), 0.7f);  // loud enough that a cut would show
    x.host.set(x("fxecho"), 0.0f);
    x.host.set(x("sl2echo"), 0.0f);
    x.host.set(x("sl2verb"), 0.0f);
    if (withSamples) {
        ASSERT_TRUE(x.host.type(x("fxmode"), "Loop"));
        ASSERT_TRUE(x.host.type(x("sl2mode"), "Loop"));
        x.host.set(x("fxsample"), 0.0f);  // "fx loop"
        x.host.set(x("sl2smp"), 0.0f);    // the only riser
        x.host.set(x("sl2lvl"), 0.8f);
        ASSERT_TRUE(waitFor([&] {
            const std::vector<std::string> labels = savedLabels(x.host);
            return labels[kFxSlot] == "fx loop" && labels[kRiser1Slot] == "Risers / swell";
        }));
    }
    x.host.resume(static_cast<float>(kRate), 256);
    x.host.play(120.0, 23.75);
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

constexpr int32_t kBeat = 22050;  // frames at 120 BPM

TEST(LiveFolder, UnchangedFilesPlayOnBitForBitAcrossARescan) {
    const Playing kit = writePlayingKit("unchanged");
    SampleFolders env(kit.shouts, kit.samples);
    Instance rescanned, untouched;
    setUpPlaying(rescanned, true);
    setUpPlaying(untouched, true);

    std::vector<float> a, b;
    rescanned.render(a, kBeat * 3 / 2);
    untouched.render(b, kBeat * 3 / 2);
    const size_t before = a.size();
    rescanned.rescan();
    EXPECT_EQ(savedLabels(rescanned.host), savedLabels(untouched.host));
    rescanned.render(a, kBeat * 2);
    untouched.render(b, kBeat * 2);

    ASSERT_EQ(a.size(), b.size());
    size_t firstDifference = a.size();
    for (size_t i = 0; i < a.size() && firstDifference == a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) firstDifference = i;
    EXPECT_EQ(firstDifference, a.size()) << "differs from frame " << firstDifference / 2 << " (the rescan came at "
                                         << before / 2 << ")";
    EXPECT_GT(rms(a, before, a.size()), 0.1) << "the FX loop and the riser are sounding";
}

// One instance sees its two files change and rescans; one keeps the old
// samples; one never had them. The difference to the last is what the
// samples add: it must fall to nothing within the 15 ms lane cut, and never
// move faster than the fade moves it.
TEST(LiveFolder, AChangedFileFadesOutWithinItsFade) {
    const Playing kit = writePlayingKit("changed");
    SampleFolders env(kit.shouts, kit.samples);
    Instance changed, kept, bare;
    setUpPlaying(changed, true);
    setUpPlaying(kept, true);
    setUpPlaying(bare, false);

    std::vector<float> a, b, c;
    for (Instance* x : {&changed, &kept}) x->render(x == &changed ? a : b, kBeat * 3 / 2);
    bare.render(c, kBeat * 3 / 2);
    const size_t swap = a.size();
    // Other lengths, so size and time both change whatever the clock's grain.
    writeLevel(kit.samples + "/fx loop.wav", 1.1, -16000, -3000);
    writeLevel(kit.samples + "/Risers/swell.wav", 2.2, -14000, -9000);
    changed.rescan();
    EXPECT_EQ(savedLabels(changed.host)[kFxSlot], "fx loop");
    changed.render(a, kBeat);
    kept.render(b, kBeat);
    bare.render(c, kBeat);

    size_t first = a.size();
    for (size_t i = 0; i < a.size() && first == a.size(); ++i)
        if (a[i] != b[i]) first = i;
    // The first faded sample still has the whole gain.
    ASSERT_GE(first, swap);
    ASSERT_LE(first / 2, swap / 2 + 1) << "the fade begins with the first block after the swap";

    const size_t fade = 2 * static_cast<size_t>(std::ceil(0.015 * kRate));  // interleaved samples
    double keptStep = 0.0, keptPeak = 0.0, changedStep = 0.0;
    for (size_t i = swap + 2; i < swap + fade; ++i) {
        const double dChanged = (a[i] - c[i]) - (a[i - 2] - c[i - 2]);
        const double dKept = (b[i] - c[i]) - (b[i - 2] - c[i - 2]);
        changedStep = std::max(changedStep, std::fabs(dChanged));
        keptStep = std::max(keptStep, std::fabs(dKept));
        keptPeak = std::max(keptPeak, static_cast<double>(std::fabs(b[i] - c[i])));
    }
    ASSERT_GT(keptPeak, 0.2) << "the samples add little: a cut would not show";
    const double fadeStep = keptPeak / (0.012 * kRate);  // the faster of the two fades
    EXPECT_LE(changedStep, keptStep + fadeStep * 1.05 + 1e-6)
        << "a step of " << changedStep << " where the fade moves by " << fadeStep;
    EXPECT_GT(std::fabs(a[swap] - c[swap]), 0.9 * std::fabs(b[swap] - c[swap])) << "not cut at once";

    // Once faded, nothing of the old samples is left, and the new ones wait
    // for the next build: the output is that of the instance without them.
    for (size_t i = swap + fade + 2; i < a.size(); ++i)
        ASSERT_EQ(a[i], c[i]) << "still sounding at frame " << (i - swap) / 2 << " after the swap";
}

TEST(LiveFolder, AFileAddedBeforeTheChosenOnesMovesNoChoice) {
    const std::string shouts = freshFolder("added/shouts"), samples = freshFolder("added/samples");
    for (const char* name : {"b shout", "c shout"}) writeSound(shouts + "/" + name + ".wav");
    for (const char* name :
         {"fx loop", "Perc/8bit-snare", "Perc/kick", "Cymbals/crash", "Impacts/boom", "Impacts/crack"})
        writeSound(samples + "/" + name + ".wav");
    SampleFolders env(shouts, samples);
    Instance x;
    ASSERT_TRUE(waitFor([&] { return x.ready(); }));
    x.host.set(x("shouta"), 1.0f);    // "c shout"
    x.host.set(x("fxsample"), 0.0f);  // "Cymbals / crash"
    x.host.set(x("sl0smp"), 0.0f);    // "8bit-snare"
    x.host.set(x("sl0lvl"), 0.5f);
    x.host.set(x("sl8smp"), 0.0f);  // the only cymbal
    x.host.set(x("sl8lvl"), 0.5f);
    x.host.set(x("sl6smp"), 1.0f);  // "crack"
    x.host.set(x("sl6lvl"), 0.5f);
    x.host.set(x("sl1smp"), 1.0f);  // a lane never raised: "kick"
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> l = savedLabels(x.host);
        return l[0] == "c shout" && l[2] == "Cymbals / crash" && l[4] == "Perc / 8bit-snare" &&
               l[10] == "Impacts / crack" && l[12] == "Cymbals / crash";
    }));
    const char* const selections[] = {"shouta", "shoutb", "fxsample", "impsample",
                                      "sl0smp", "sl1smp", "sl6smp",   "sl8smp"};
    std::vector<std::string> shownBefore;
    for (const char* id : selections) shownBefore.push_back(x.shown(id));
    const std::vector<std::string> savedBefore = savedLabels(x.host);
    EXPECT_EQ(shownBefore[5], "kick");

    // New files that sort first, in the root and in every category in use.
    for (const char* name : {"000 new", "Perc/000 new snare", "Cymbals/000 new crash", "Impacts/000 new hit"})
        writeSound(samples + "/" + name + ".wav");
    writeSound(shouts + "/a new shout.wav");
    x.rescan();
    for (size_t i = 0; i < std::size(selections); ++i)
        EXPECT_EQ(x.shown(selections[i]), shownBefore[i]) << selections[i];
    EXPECT_EQ(savedLabels(x.host), savedBefore);

    // A chosen file that has gone: that selection keeps its place, shows
    // what now stands there and saves that.
    std::filesystem::remove(samples + "/Impacts/crack.wav");
    x.rescan();
    EXPECT_EQ(x.shown("sl6smp"), "boom");
    EXPECT_TRUE(waitFor([&] { return savedLabels(x.host)[10] == "Impacts / boom"; }));
    EXPECT_EQ(x.shown("sl0smp"), shownBefore[4]);
}

// The same folder given with a trailing slash, through a symbolic link and
// under a name the plug-in looks for beside its own folder.
TEST(LiveFolder, TheSameFolderReachedThreeWaysIsScannedOnce) {
    const std::string kit = freshFolder("once/kit"), none = freshFolder("once/none");
    for (const char* name : {"kick", "Perc/snare", "Hits/boom"}) writeSound(kit + "/" + name + ".wav");
    testhost::pluginLibrary();  // settles the plug-in folder
    const char* pluginFolder = std::getenv("MPC_PLUGIN_FOLDER");
    ASSERT_NE(pluginFolder, nullptr);
    const std::filesystem::path base = std::filesystem::path(pluginFolder).parent_path().parent_path();
    std::filesystem::create_directories(base);
    const std::filesystem::path linked = base / "Crestline_Samples", spaced = base / "Crestline Samples";
    if (std::filesystem::exists(std::filesystem::symlink_status(linked)) ||
        std::filesystem::exists(std::filesystem::symlink_status(spaced)))
        GTEST_SKIP() << "sample folders already lie beside " << pluginFolder;
    std::filesystem::create_directory_symlink(kit, linked);
    std::filesystem::create_directory_symlink(kit + "/", spaced);
    // The links, then the folders made for them (left alone if anything else lies there).
    struct Unlink {
        std::filesystem::path a, b, folder;
        ~Unlink() {
            std::error_code ec;
            std::filesystem::remove(a, ec);
            std::filesystem::remove(b, ec);
            std::filesystem::remove(folder, ec);
            std::filesystem::remove(folder.parent_path(), ec);
        }
    } unlink{linked, spaced, base};

    SampleFolders env(none, kit + "/");
    StderrCapture capture(testRoot() + "/once/stderr.txt");
    {
        Instance x;
        ASSERT_TRUE(waitFor([&] { return x.ready(); }));
        const std::string labels[] = {"Hits / boom", "kick", "Perc / snare"};
        for (int i = 0; i < 3; ++i) {
            x.host.set(x("fxsample"), static_cast<float>(i) / 2.0f);
            EXPECT_EQ(x.shown("fxsample"), labels[i]) << i;
        }
        x.rescan();
        x.host.set(x("fxsample"), 0.5f);
        EXPECT_EQ(x.shown("fxsample"), "kick") << "and again after a rescan";
    }
    capture.finish();
    EXPECT_EQ(capture.text(), "[plugin] Crestline: 0 shout WAVs, 3 sample WAVs found\n");
}

// Two files whose labels share their first 250 bytes: each comes back, the
// saved place telling them apart.
TEST(LiveFolder, LabelsLongerThanTheSavedLengthComeBack) {
    const std::string shouts = freshFolder("long/shouts"), samples = freshFolder("long/samples");
    writeSound(shouts + "/hey.wav");
    const std::string folder(150, 'f');
    const std::string stem = std::string(120, 'n');
    const std::string first = "Long/" + folder + "/" + stem + " first take";
    const std::string second = "Long/" + folder + "/" + stem + " second take";
    writeSound(samples + "/" + first + ".wav");
    writeSound(samples + "/" + second + ".wav");
    writeSound(samples + "/zz.wav");
    const std::string label = "Long / " + folder + " / " + stem + " first take";
    ASSERT_GT(label.size(), 290u);

    SampleFolders env(shouts, samples);
    for (const float value : {0.0f, 0.5f}) {
        std::vector<uint8_t> project;
        {
            Instance author;
            ASSERT_TRUE(waitFor([&] { return author.ready(); }));
            author.host.set(author("fxsample"), value);
            ASSERT_TRUE(waitFor([&] { return savedLabels(author.host)[kFxSlot].size() == 250u; }));
            project = author.host.saveChunk();
        }
        Instance device;
        ASSERT_TRUE(waitFor([&] { return device.ready(); }));
        device.host.set(device("fxsample"), 1.0f);  // "zz", until the project says otherwise
        ASSERT_TRUE(device.host.loadChunk(project));
        const std::string expected = (value == 0.0f ? label : "Long / " + folder + " / " + stem + " second take");
        EXPECT_TRUE(waitFor([&] { return savedLabels(device.host)[kFxSlot] == expected.substr(0, 250); }));
        device.waitPasses();
        EXPECT_EQ(device.shown("fxsample"), expected.substr(0, 30) + "~") << "not missing: found and loaded";
        EXPECT_FLOAT_EQ(device.host.get(device("fxsample")), value) << "the one at the saved place";
    }
}

// A header of an AIFF file, which some tools write under a .wav name.
wavfix::Bytes aiffBytes() {
    wavfix::Bytes b = {'F', 'O', 'R', 'M', 0,   0,   0,  46, 'A', 'I',  'F',  'F',  'C',  'O', 'M', 'M', 0, 0, 0,
                       18,  0,   2,   0,   0,   0,   16, 0,  16,  0x40, 0x0E, 0xAC, 0x44, 0,   0,   0,   0, 0, 0,
                       0,   0,   'S', 'S', 'N', 'D', 0,  0,  0,   8,    0,    0,    0,    0,   0,   0,   0, 0};
    b.resize(b.size() + 64, 0x11);
    return b;
}

// The same sound as a 16-bit file and as a 64-bit float file (as sox writes
// it where installed): through the FX loop both give the same output bits. A
// file that cannot be decoded is listed, shown as unreadable and saved.
TEST(LiveFolder, DoubleFilesPlayAndUndecodableFilesKeepTheirLabel) {
    const std::string shouts = freshFolder("formats/shouts"), samples = freshFolder("formats/samples");
    std::vector<int16_t> frames;
    std::vector<double> doubles;
    for (int i = 0; i < 40000; ++i) {
        const int16_t v = static_cast<int16_t>(12000.0 * std::sin(0.003 * i) + 3000.0 * std::sin(0.05 * i));
        frames.push_back(v);
        frames.push_back(static_cast<int16_t>(-v / 2));
        doubles.push_back(v / 32768.0);
        doubles.push_back((-v / 2) / 32768.0);
    }
    wavfix::writeFile(samples + "/b short.wav", wavfix::wav16(2, 44100, frames));
    const std::string doublePath = samples + "/a double.wav";
    const bool sox = access("/usr/bin/sox", X_OK) == 0 &&
                     std::system(("/usr/bin/sox -D \"" + samples + "/b short.wav\" -b 64 -e floating-point \"" +
                                  doublePath + "\" 2>/dev/null")
                                     .c_str()) == 0;
    if (!sox) wavfix::writeFile(doublePath, wavfix::wavDouble(2, 44100, doubles));
    const wavfix::Bytes written = wavfix::readFile(doublePath);
    ASSERT_GT(written.size(), 36u);
    EXPECT_EQ(written[34], 64) << "64 bits per sample";
    writeSound(shouts + "/hey.wav");
    wavfix::writeFile(shouts + "/not really.wav", aiffBytes());

    SampleFolders env(shouts, samples);
    Instance fromDouble, fromShort;
    std::vector<float> out[2];
    int k = 0;
    for (Instance* x : {&fromDouble, &fromShort}) {
        ASSERT_TRUE(waitFor([&] { return x->ready(); }));
        x->host.set((*x)("candy"), 0.7f);
        ASSERT_TRUE(x->host.type((*x)("fxmode"), "Loop"));
        x->host.set((*x)("fxsample"), x == &fromDouble ? 0.0f : 1.0f);
        const std::string name = x == &fromDouble ? "a double" : "b short";
        ASSERT_TRUE(waitFor([&] { return savedLabels(x->host)[kFxSlot] == name; })) << name;
        x->host.resume(static_cast<float>(kRate), 256);
        x->host.play(120.0, 23.75);
        x->render(out[k++], kBeat * 2);
    }
    EXPECT_GT(rms(out[0], out[0].size() / 2, out[0].size()), 0.05);
    EXPECT_TRUE(out[0] == out[1]) << "the 64-bit file decodes to other values";

    Instance& x = fromDouble;
    x.host.set(x("shouta"), 1.0f);  // "not really", after "hey"
    EXPECT_TRUE(waitFor([&] { return x.shown("shouta") == "(unreadable) not really"; })) << x.shown("shouta");
    EXPECT_EQ(savedLabels(x.host)[0], "not really") << "the project still names it";
    x.host.set(x("shouta"), 0.0f);
    EXPECT_EQ(x.shown("shouta"), "hey");
    EXPECT_TRUE(waitFor([&] { return savedLabels(x.host)[0] == "hey"; }));
}

}  // namespace
