// The loader thread seen from a host: sample folders written by the tests
// and named through CL_SHOUT_PATH and CL_SAMPLE_PATH, selections followed
// and saved by label, the buttons and read-only values it keeps up to date,
// and the hand-off under a running audio thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "plugin_host.h"
#include "unit/wav_fixture.h"

using testhost::PluginHost;
using testhost::SampleFolders;
using testhost::savedLabels;
using testhost::StderrCapture;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSelectionCount = 13;
// The text a sample selection shows until the first scan is done. It has to match the plug-in's
// own text letter for letter: ready() only tests for inequality, so a changed wording would make
// an instance look ready at once.
const char kScanning[] = "scanning...";

// Everything these tests write goes under this root, which the first call of folders() empties. A
// test that writes files of its own therefore calls folders() first, or its files would be deleted
// with the rest.
std::string testRoot() { return testhost::testRoot("loader_host"); }

// A short stereo file; every test file sounds, so every one loads.
void writeSound(const std::string& path) {
    // Interleaved 16-bit samples, left then right: 2205 pairs at 44100 Hz make 50 ms. The peaks of
    // 8000 and 6000 stay well inside the range of int16_t.
    std::vector<int16_t> frames;
    for (int i = 0; i < 2205; ++i) {
        frames.push_back(static_cast<int16_t>(8000.0 * std::sin(0.05 * i)));
        frames.push_back(static_cast<int16_t>(6000.0 * std::sin(0.07 * i)));
    }
    wavfix::writeFile(path, wavfix::wav16(2, 44100, frames));
}

const char* const kShoutFiles[] = {"a", "b", "c", "Big/hey"};
const char* const kSampleFiles[] = {"loose",        "Perc/kick",         "Perc/snare",
                                    "Impacts/boom", "Impacts/Big/crash", "FX Loops/zip"};
// Catalogue order of the files above.
const char* const kShoutLabels[] = {"a", "b", "Big / hey", "c"};
const char* const kSampleLabels[] = {"FX Loops / zip", "Impacts / Big / crash", "Impacts / boom",
                                     "loose",          "Perc / kick",           "Perc / snare"};

void writeKit(const std::string& shouts, const std::string& samples) {
    for (const char* name : kShoutFiles) writeSound(shouts + "/" + name + ".wav");
    for (const char* name : kSampleFiles) writeSound(samples + "/" + name + ".wav");
}

// Paths only; folders() writes the files behind them.
struct Folders {
    std::string shouts, samples;            // the kit
    std::string largeShouts, largeSamples;  // the kit and thousands of empty files that sort last
    std::string empty;
};

// The static makes the lambda run once per process, at the first call, so all tests share one set
// of files. They must leave these files as they are; a test that spoils or rewrites a sound makes
// its own folder.
const Folders& folders() {
    static const Folders built = [] {
        Folders f;
        const std::string root = testRoot();
        std::error_code ec;
        // Files left by an earlier run would change the counts the tests expect. With the error
        // code passed in, a failed removal does not throw.
        std::filesystem::remove_all(root, ec);
        f.shouts = root + "/kit/shouts";
        f.samples = root + "/kit/samples";
        f.largeShouts = root + "/large/shouts";
        f.largeSamples = root + "/large/samples";
        f.empty = root + "/empty";
        writeKit(f.shouts, f.samples);
        writeKit(f.largeShouts, f.largeSamples);
        std::filesystem::create_directories(f.empty);
        // Each large folder holds 4000 files beyond the kit. Their names sort behind the kit's, so
        // the kit keeps the first places and stays inside the 512 entries that the log line of a
        // large scan reports.
        for (const std::string& folder : {f.largeShouts, f.largeSamples})
            for (int i = 0; i < 4000; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/zz_%04d.wav", i);
                std::ofstream(folder + name).put('x');
            }
        return f;
    }();
    return built;
}

// Points the next scans at two folders; the previous values come back at the
// end. Only set while no instance is alive, since the loader reads them.

// Standard error into a file while alive.

template <class Condition>
bool waitFor(Condition condition, milliseconds timeout = milliseconds(5000)) {
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping. A timeout only returns false; the caller decides whether that fails the test. The
    // condition runs again every 2 ms or so and must bear being repeated.
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// Parameter indices by id.
using Index = testhost::ParameterIndex;

// The 13 sample labels the instance's saved state carries.

bool ready(PluginHost& host, const Index& index) { return host.display(index("shouta")) != kScanning; }

// Waits until the loader has run two whole passes since the call: a shape
// preset is taken back to "Custom" at the end of the pass that applies it.
void waitPasses(PluginHost& host, const Index& index) {
    // One round is not enough: the pass that ends it may have been under way, past the selections,
    // when the call was made. The second preset is set only after that pass took the first one
    // back. A failed ASSERT here leaves this helper, not the test that called it.
    const int32_t shape = index("shape22");
    for (int i = 0; i < 2; ++i) {
        host.set(shape, 1.0f / 11.0f);  // "Ramp Up"
        ASSERT_TRUE(waitFor([&] { return host.get(shape) == 0.0f; }));
    }
}

// The buffers start silent and are reused, so each later block is fed what the one before it left
// there. For tests that need time to pass in the engine and do not look at the sound.
void processBlocks(PluginHost& host, int32_t blocks, int32_t frames = 512) {
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    for (int32_t i = 0; i < blocks; ++i) host.process(l.data(), r.data(), frames);
}

// Stops before the block that would run past the beat, so the song position ends less than one
// block short of it. At 44100 Hz and 300 BPM a beat is 8820 frames and a block 0.058 beats. The
// transport must have been started with play(), which supplies the tempo, and process() has to
// move ppqPos on or the loop would not end.
void playTo(PluginHost& host, double beat) {
    const double framesPerBeat = 60.0 * host.state.time.sampleRate / host.state.time.tempo;
    std::vector<float> l(512), r(512);
    while (host.state.time.ppqPos + 512.0 / framesPerBeat <= beat) host.process(l.data(), r.data(), 512);
}

// One pair of folders and the whole of standard error expected from its first scan.
struct ScanCase {
    const char* name;
    std::string shouts, samples;
    const char* logLine;
};

TEST(LoaderHost, FirstScanLogsTheCatalogueSizesAndTheTextsFollowIt) {
    const Folders& f = folders();
    const ScanCase cases[] = {
        {"kit", f.shouts, f.samples, "[plugin] Crestline: 4 shout WAVs, 6 sample WAVs found\n"},
        {"no shouts", f.empty, f.samples, "[plugin] Crestline: 0 shout WAVs, 6 sample WAVs found\n"},
        {"no samples", f.shouts, f.empty, "[plugin] Crestline: 4 shout WAVs, 0 sample WAVs found\n"},
    };
    for (const ScanCase& c : cases) {
        // The order of these three matters. Locals are destroyed in reverse, so the host goes
        // first, while the capture and the folder variables its loader thread uses are still in
        // place.
        SampleFolders env(c.shouts, c.samples);
        StderrCapture capture(testRoot() + "/stderr.txt");
        PluginHost host;
        const Index index(host);
        ASSERT_TRUE(waitFor([&] { return capture.text().find("found\n") != std::string::npos; })) << c.name;
        EXPECT_EQ(capture.text(), c.logLine) << c.name;
        // Asserted without waiting: once the line is logged, the texts must already follow the new
        // catalogue.
        ASSERT_TRUE(ready(host, index));

        // Sets and reads back at once, so the text has to follow the value without waiting for a
        // loader pass.
        auto shown = [&](const char* id, float value) {
            host.set(index(id), value);
            return host.display(index(id));
        };
        if (c.shouts == f.empty) {
            EXPECT_EQ(shown("shoutb", 0.5f), "(no WAV: add Crestline_Shouts)") << "whole within the host's 31";
            EXPECT_EQ(shown("fxsample", 0.0f), "FX Loops / zip");
        } else if (c.samples == f.empty) {
            // This text is exactly 31 characters long, one more than the one for shouts, so it
            // fills the host's limit completely.
            EXPECT_EQ(shown("sl4smp", 0.5f), "(no WAV: add Crestline_Samples)");
            EXPECT_EQ(shown("impsample", 0.5f), "(no WAV: add Crestline_Samples)");
        } else {
            // Four shouts: the value times 3, rounded half away from zero.
            const std::pair<float, const char*> shouts[] = {{0.0f, "a"},          {0.2f, "b"}, {0.5f, "Big / hey"},
                                                            {0.75f, "Big / hey"}, {0.9f, "c"}, {1.0f, "c"}};
            // Traced: 0.2 gives 0.6, entry 1, "b"; 0.5 gives 1.5 and 0.75 gives 2.25, both entry
            // 2, "Big / hey"; 0.9 gives 2.7, entry 3, "c".
            for (const auto& [value, label] : shouts) EXPECT_EQ(shown("shouta", value), label) << value;
            // A lane with a category folder of its own spreads its value over that folder alone:
            // 1.0 is the last of kick and snare, not the last of all six.
            EXPECT_EQ(shown("sl1smp", 1.0f), "snare") << "the Perc folder's name is not shown";
            EXPECT_EQ(shown("sl7smp", 0.0f), "Big / crash") << "only the category folder goes";
            // Six entries, so 0.6 times 5 is 3, and entry 3 counted from 0 is "loose".
            EXPECT_EQ(shown("sl3smp", 0.6f), "loose") << "no Riser folder: the whole catalogue";
            EXPECT_EQ(shown("fxsample", 0.0f), "FX Loops / zip");
        }
    }
}

// The scan of two folders of thousands of files outlasts everything below.
TEST(LoaderHost, ScanningUntilTheFirstScanAndClosingDuringIt) {
    const Folders& f = folders();
    SampleFolders env(f.largeShouts, f.largeSamples);
    StderrCapture capture(testRoot() + "/stderr.txt");
    auto host = std::make_unique<PluginHost>();
    for (const char* id : {"shouta", "impsample", "sl0smp", "sl8smp"})
        EXPECT_EQ(host->display(Index(*host)(id)), kScanning) << id;
    // The scan logs its line when it ends, so a log still empty after the texts were read shows
    // that they were all read during the scan.
    EXPECT_EQ(capture.text(), "") << "the first scan ended before the checks";
    // Closed by hand instead of by the destructor, so the log can be read after the thread's end
    // while the capture still exists.
    host->close();
    // The folders hold 4004 and 4006 files; the catalogue stops at 512 of each kind.
    EXPECT_EQ(capture.text(), "[plugin] Crestline: 512 shout WAVs, 512 sample WAVs found\n")
        << "closing returns only after the thread has finished";
}

TEST(LoaderHost, LaneNeverRaisedLoadsNothing) {
    SampleFolders env(folders().shouts, folders().samples);
    PluginHost host;
    const Index index(host);
    ASSERT_TRUE(waitFor([&] { return ready(host, index); }));
    const int perc1 = 4;  // its place among the saved labels

    host.set(index("sl0smp"), 1.0f);
    // That nothing happens cannot be polled for. An empty label read straight away would prove
    // nothing, so the loader first gets two whole passes in which it could have loaded the file.
    waitPasses(host, index);
    EXPECT_EQ(savedLabels(host)[perc1], "");

    // The selection was made while the lane was silent; raising the level alone must load it.
    host.set(index("sl0lvl"), 0.5f);
    EXPECT_TRUE(waitFor([&] { return savedLabels(host)[perc1] == "Perc / snare"; }));

    // The level goes down before the selection moves, so the new entry can only load if a lane
    // that was once raised keeps following at level 0.
    host.set(index("sl0lvl"), 0.0f);
    host.set(index("sl0smp"), 0.0f);
    EXPECT_TRUE(waitFor([&] { return savedLabels(host)[perc1] == "Perc / kick"; })) << "a lowered lane still follows";
}

// A file spoilt on disk shows whether it is read again: reading it fails,
// and the selection then shows it as unreadable, its label still saved.
TEST(LoaderHost, SameEntryAgainLoadsNothingAndRescanReloads) {
    const Folders& f = folders();
    // A folder of its own, because this test overwrites a.wav and the shared kit must stay intact.
    const std::string shouts = testRoot() + "/rescan/shouts";
    for (const char* name : {"a", "b", "c"}) writeSound(shouts + "/" + name + ".wav");
    SampleFolders env(shouts, f.samples);
    StderrCapture capture(testRoot() + "/stderr.txt");
    PluginHost host;
    const Index index(host);
    ASSERT_TRUE(waitFor([&] { return ready(host, index); }));
    const int32_t shoutA = index("shouta");
    const int32_t rescan = index("rescan");

    host.set(shoutA, 0.0f);
    // The good file must be loaded before it is spoilt, or the first read could already meet the
    // junk.
    ASSERT_TRUE(waitFor([&] { return savedLabels(host)[0] == "a"; }));
    wavfix::writeFile(shouts + "/a.wav", {'j', 'u', 'n', 'k'});
    host.set(shoutA, 0.2f);  // 0.4 of the way to "b": still "a"
    waitPasses(host, index);
    EXPECT_EQ(savedLabels(host)[0], "a") << "the same entry was read again";

    host.set(rescan, 1.0f);
    EXPECT_TRUE(waitFor([&] { return host.get(rescan) == 0.0f; })) << "rescan returns to off";
    EXPECT_TRUE(waitFor([&] { return host.display(shoutA) == "(unreadable) a"; })) << "rescan reads the changed file";
    EXPECT_EQ(savedLabels(host)[0], "a") << "and keeps its label";
    // The unreadable file leaves the parameter where the host put it.
    EXPECT_FLOAT_EQ(host.get(shoutA), 0.2f);
    // With three files 0.5 is entry 1, "b". The text is read without waiting, so the unreadable
    // mark must belong to the entry and not to the selection as a whole.
    host.set(shoutA, 0.5f);
    EXPECT_EQ(host.display(shoutA), "b") << "moved: no longer the unreadable file";
    host.set(shoutA, 0.2f);
    EXPECT_TRUE(waitFor([&] { return host.display(shoutA) == "(unreadable) a"; }));

    writeSound(shouts + "/a.wav");
    host.set(rescan, 1.0f);
    EXPECT_TRUE(waitFor([&] { return host.display(shoutA) == "a"; })) << "a rescan finds it readable";
    EXPECT_EQ(savedLabels(host)[0], "a");
    // Ends the capture while the host is still open, after two rescans, so a line from either
    // would be in the text.
    capture.finish();
    EXPECT_EQ(capture.text(), "[plugin] Crestline: 3 shout WAVs, 6 sample WAVs found\n")
        << "a rescan does not log again";
}

TEST(LoaderHost, ShapePresetWritesItsStepsAndReturnsToCustom) {
    SampleFolders env(folders().shouts, folders().samples);
    PluginHost host;
    const Index index(host);
    const int32_t shape = index("shape10");
    ASSERT_TRUE(host.type(shape, "Ramp Up"));
    // The preset goes back to "Custom" at the end of the pass that wrote the steps, so after this
    // wait all 16 can be read.
    ASSERT_TRUE(waitFor([&] { return host.get(shape) == 0.0f; }));
    EXPECT_EQ(host.display(shape), "Custom");
    // A straight line over the 16 steps: step 0 is 0, step 5 is 1/3 and step 15 is 1.
    for (int k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ(host.get(index("lane10_" + std::to_string(k))), static_cast<float>(k) / 15.0f) << k;
}

TEST(LoaderHost, FireReturnsToOffAfterAManualDrop) {
    SampleFolders env(folders().shouts, folders().samples);
    PluginHost host;
    const Index index(host);
    host.resume(44100.0f, 512);
    ASSERT_TRUE(host.type(index("trigger"), "Manual"));
    const int32_t fire = index("fire");
    // Pressed before the transport starts, so the first block at beat 0 already finds it held.
    host.set(fire, 1.0f);
    host.play(300.0, 0.0);
    playTo(host, 12.0);  // armed at 0: the drop lands at 8 and its phase lasts 8 beats
    // Gives the loader two passes in which it could wrongly let go of the button, before checking
    // that it did not.
    waitPasses(host, index);
    EXPECT_EQ(host.get(fire), 1.0f) << "still held during the drop";
    // The drop phase ends at beat 16; 17 leaves nearly a whole beat of margin, although playTo()
    // can stop almost a block early.
    playTo(host, 17.0);
    EXPECT_TRUE(waitFor([&] { return host.get(fire) == 0.0f; }));
}

TEST(LoaderHost, ProgressFollowsTheEngineStep) {
    SampleFolders env(folders().shouts, folders().samples);
    PluginHost host;
    const Index index(host);
    const int32_t progress = index("progress");
    host.resume(44100.0f, 512);
    host.play(120.0, 28.0);  // half-way through the 8-beat build before the drop at 32
    processBlocks(host, 1);
    // The build runs from beat 24 to 32 in 32 quarter-beat steps, and beat 28 begins the 17th. The
    // value is 17 of 33, with 33 of 33 kept for the drop, while the text counts 17 of 32, which is
    // 53%; 17 of 33 would read 52%.
    EXPECT_TRUE(waitFor([&] { return host.get(progress) == 17.0f / 33.0f; })) << host.get(progress);
    EXPECT_EQ(host.display(progress), "53%");
    playTo(host, 33.0);
    EXPECT_TRUE(waitFor([&] { return host.get(progress) == 1.0f; })) << host.get(progress);
    EXPECT_EQ(host.display(progress), "DROP");
    host.stop();
    // The loader learns of the stop through the engine, so a block has to run after it.
    processBlocks(host, 1);
    EXPECT_TRUE(waitFor([&] { return host.get(progress) == 0.0f; })) << host.get(progress);
}

// Twenty passes take at least 300 ms (each sleeps 15 ms), so a change sooner
// than that after the last one comes from the status itself.
TEST(LoaderHost, StatusMovesAtEveryStatusChangeAndAtLeastEveryTwentyPasses) {
    SampleFolders env(folders().shouts, folders().samples);
    PluginHost host;
    const Index index(host);
    const int32_t status = index("status");
    host.resume(44100.0f, 512);
    processBlocks(host, 1);

    // Waits for the next move of the status value, stores it in the argument and returns the time
    // it was seen, which can be a polling interval of about 2 ms late.
    auto nextChange = [&](float& value) {
        const float before = value;
        EXPECT_TRUE(waitFor([&] { return host.get(status) != before; }, milliseconds(3000)));
        value = host.get(status);
        return Clock::now();
    };
    float value = host.get(status);
    // The first change is thrown away: it may come from the block just processed or from a count
    // of passes already part-way. Only from here on are the intervals whole.
    nextChange(value);
    const float first = value;
    const auto t0 = nextChange(value);
    EXPECT_NEAR(value - first, 0.0137f, 1e-5f) << "a quiet tick";
    const auto t1 = nextChange(value);
    // Twenty sleeps of 15 ms are 300 ms; 20 ms are allowed for changes seen late by the polling.
    EXPECT_GE(t1 - t0, milliseconds(280)) << "no quiet tick before the 20th pass";

    host.play(120.0, 4.0);  // stopped to waiting
    processBlocks(host, 1);
    // A quiet tick could not come this soon after t1, so a shorter gap can only be the change from
    // stopped to waiting.
    const auto t2 = nextChange(value);
    EXPECT_LT(t2 - t1, milliseconds(280)) << "the status change moved it";
    EXPECT_EQ(host.display(status).rfind("WAITING", 0), 0u);
}

struct RoundTripCase {
    const char* name;
    bool duringFirstScan;
};

TEST(LoaderHost, SavedSelectionsComeBackByLabel) {
    const Folders& f = folders();
    // The places are shout A, shout B, FX, impact, then lanes 0 to 8. Lanes 0, 6 and 8 are the
    // raised ones, at places 4, 10 and 12; the lanes left down load nothing and save an empty
    // label.
    const std::vector<std::string> chosen = {"Big / hey", "c", "Impacts / boom", "loose", "Perc / snare",  "", "", "",
                                             "",          "",  "Impacts / boom", "",      "FX Loops / zip"};
    std::vector<uint8_t> chunk;
    float shoutAValue = 0.0f;
    {
        SampleFolders env(f.shouts, f.samples);
        PluginHost host;
        const Index index(host);
        ASSERT_TRUE(waitFor([&] { return ready(host, index); }));
        host.set(index("shouta"), 2.0f / 3.0f);
        host.set(index("shoutb"), 1.0f);
        // Over the six samples 2/5 is entry 2, "Impacts / boom", and 3/5 below is entry 3,
        // "loose".
        host.set(index("fxsample"), 2.0f / 5.0f);
        host.set(index("impsample"), 3.0f / 5.0f);
        host.set(index("sl0smp"), 1.0f);
        host.set(index("sl0lvl"), 0.5f);
        host.set(index("sl6smp"), 1.0f);
        host.set(index("sl6lvl"), 0.5f);
        host.set(index("sl8smp"), 0.0f);
        host.set(index("sl8lvl"), 0.5f);
        // All must be loaded before lane 6 is muted, since a lane that was not raised would load
        // nothing.
        ASSERT_TRUE(waitFor([&] { return savedLabels(host) == chosen; }));
        host.set(index("sl6lvl"), 0.0f);  // muted, still loaded: still saved
        waitPasses(host, index);
        chunk = host.saveChunk();
        shoutAValue = host.get(index("shouta"));
    }
    // The same state is loaded once into a finished catalogue and once before there is any, where
    // the labels have to wait for the scan.
    for (const RoundTripCase c :
         {RoundTripCase{"after its scan", false}, RoundTripCase{"during its first scan", true}}) {
        SampleFolders env(c.duringFirstScan ? f.largeShouts : f.shouts, c.duringFirstScan ? f.largeSamples : f.samples);
        PluginHost host;
        const Index index(host);
        if (c.duringFirstScan)
            ASSERT_EQ(host.display(index("shouta")), kScanning) << c.name;
        else
            ASSERT_TRUE(waitFor([&] { return ready(host, index); })) << c.name;
        ASSERT_TRUE(host.loadChunk(chunk)) << c.name;
        EXPECT_TRUE(waitFor([&] { return savedLabels(host) == chosen; })) << c.name;
        // "Big / hey" is entry 2 in both catalogues, but the value is spread over 512 entries
        // here, so it must be rewritten from 2/3 to 2/511. Keeping the old value would select
        // another file.
        if (c.duringFirstScan)
            EXPECT_FLOAT_EQ(host.get(index("shouta")), 2.0f / 511.0f) << "the same label at its new place";
        else
            EXPECT_FLOAT_EQ(host.get(index("shouta")), shoutAValue);
        // Lane 6 was saved at level 0 and still gets its sample back.
        EXPECT_EQ(host.display(index("sl6smp")), "boom") << c.name;
    }
}

// The audio thread renders, the host thread moves every selection, level and
// the rescan button and reads texts and state, the loader swaps buffers
// under both. Run under ThreadSanitizer and AddressSanitizer.
TEST(LoaderHost, HandOffUnderAudioAndAutomation) {
    SampleFolders env(folders().shouts, folders().samples);
    PluginHost host;
    const Index index(host);
    ASSERT_TRUE(waitFor([&] { return ready(host, index); }));
    host.resume(44100.0f, 256);
    host.play(174.0, 0.0);

    const auto [selections, levels] = testhost::SampleSelections(index);
    const int32_t rescan = index("rescan");

    std::atomic<bool> stop{false};
    // The audio thread only records what it sees; the checks are made on the test's thread after
    // the join.
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        // Relaxed order is enough, since the flag carries no other data and join() orders the
        // rest.
        while (!stop.load(std::memory_order_relaxed)) {
            for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
            host.process(l.data(), r.data(), 256);
            for (size_t i = 0; i < l.size(); ++i)
                if (!std::isfinite(l[i]) || !std::isfinite(r[i])) finite.store(false);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // A fixed seed repeats the same sequence of choices in every run, though not the same timing.
    // The low bits are shifted away because the lowest bit of this generator merely alternates,
    // which would spoil the choice by next() & 1.
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    const auto end = Clock::now() + milliseconds(1200);
    for (int step = 0; Clock::now() < end; ++step) {
        const int32_t s = selections[next() % selections.size()];
        host.set(s, static_cast<float>(next() % 1001) / 1000.0f);
        host.set(levels[next() % levels.size()], (next() & 1) ? 0.0f : 0.7f);
        // The first rescan comes at step 199, then one every 200 steps, at least 60 ms apart with
        // the sleep below.
        if (step % 200 == 199) host.set(rescan, 1.0f);
        if (step % 16 == 0) {
            (void)host.display(s);
            (void)host.saveChunk();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The thread has to be stopped and joined on every way out, or its destructor would end the
    // program; that is why no ASSERT stands between its start and this line.
    stop.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
    // Guards against a pass in which the audio thread hardly ran and so tested nothing.
    EXPECT_GT(blocks.load(), 100);
}

}  // namespace
