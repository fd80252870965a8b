/*
 * Unit tests for the code that finds WAV files, labels and sorts them, and groups them into
 * per-category lists. They build trees of empty files in scratch folders, scan them with
 * scanFolder or catalogueFrom, and compare labels in order, so one check covers both membership
 * and sorting. Those catalogues then go through buildLibrary, and the last tests publish whole
 * libraries under a mutex. Two tests share a generated kit of real audio, written on the first
 * request and reused after that. Tests that depend on environment variables set them through a
 * guard that restores them at scope end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "samples/plugin_folder.h"
#include "samples/sample_scan.h"
#include "samples/wav_reader.h"
#include "tools/make-sample-kit/sample_kit.h"
#include "wav_fixture.h"

namespace {

namespace fs = std::filesystem;

// The file has no content, not even a WAV header, so a test that lists it shows that the scan goes
// by name alone. Many paths lie in folders no test has made, so writeFile has to create the
// parents.
void touch(const std::string& path) { wavfix::writeFile(path, {}); }

// Keeps the order of the list, so comparing the result with a literal vector also checks the sort.
std::vector<std::string> labelsOf(const SampleList& list) {
    std::vector<std::string> labels;
    for (const SampleEntry& e : list) labels.push_back(e.label);
    return labels;
}

// Sets an environment variable for one scope and puts the old value back.
struct ScopedVariable {
    std::string name;
    // Tells an unset variable from one set to an empty string; without it the destructor would
    // leave an empty variable where there was none.
    bool wasSet = false;
    std::string old;
    // A null value removes the variable for the scope, which lets a test check the case where the
    // user has set nothing.
    ScopedVariable(const char* n, const char* value) : name(n) {
        const char* v = std::getenv(n);
        wasSet = v != nullptr;
        // Copied into a string because the pointer from getenv may stop being valid once setenv or
        // unsetenv runs below.
        if (wasSet) old = v;
        if (value != nullptr)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    // Runs on an early return from a failed ASSERT too, so one test's setting does not leak into
    // the next.
    ~ScopedVariable() {
        if (wasSet)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// The generated kit, written once for every test that scans it.
const std::string& generatedKit(std::vector<std::string>* written = nullptr) {
    // Declared before the folder because the folder's initializer fills it. Being static, it is
    // usable in the lambda without a capture.
    static std::vector<std::string> files;
    static const std::string folder = [] {
        const std::string dir = wavfix::scratchFolder("scan_kit");
        std::string error;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a lambda
        // returning a string does not allow.
        EXPECT_TRUE(samplekit::writeSampleKit(dir, files, error)) << error;
        return dir;
    }();
    // Done on every call, so a caller gets the file names even when another test caused the kit to
    // be written.
    if (written != nullptr) *written = files;
    return folder;
}

// A label is the path below the root without its extension, joined with " / ". The tree covers
// upper-case extensions, hidden files and folders, a near-miss extension, and a folder whose own
// name ends in .wav. Deeper/d.wav lies three folders down, one too many.
TEST(SampleScan, TakesWavFilesToTwoLevelsOfSubfolders) {
    const std::string root = wavfix::scratchFolder("scan_tree");
    for (const char* f : {"a.wav", "X.WAV", ".wav", "x.wav5", ".hidden.wav", "notes.txt", "Loops.wav/y.wav",
                          "Sub/b.wav", "Sub/Deep/c.wav", "Sub/Deep/Deeper/d.wav", ".git/e.wav"})
        touch(root + "/" + f);
    // A link to nowhere cannot be told from a file, so it is listed.
    ASSERT_EQ(symlink("missing-target", (root + "/dangling.wav").c_str()), 0);

    const SampleList list = catalogueFrom({root});
    EXPECT_EQ(labelsOf(list),
              (std::vector<std::string>{"a", "dangling", "Loops.wav / y", "Sub / b", "Sub / Deep / c", "X"}));
    EXPECT_EQ(list[3].path, root + "/Sub/b.wav");
    EXPECT_EQ(list[4].path, root + "/Sub/Deep/c.wav");

    SampleList deep;
    // The last argument is the depth already used up. Starting at 1, the walk still enters Deep
    // but not Deeper; starting at 2, as below, it takes only the files directly in the folder. The
    // prefix goes in front of every label.
    scanFolder(deep, root + "/Sub", "Kit / ", 1);
    EXPECT_EQ(labelsOf(deep), (std::vector<std::string>{"Kit / b", "Kit / Deep / c"}));
    deep.clear();
    scanFolder(deep, root + "/Sub", "", 2);
    EXPECT_EQ(labelsOf(deep), (std::vector<std::string>{"b"}));
    // scanFolder appends, so a missing folder leaves the one entry from the call before in place.
    scanFolder(deep, root + "/missing", "", 0);
    EXPECT_EQ(deep.size(), 1u);
}

// Audio files that are not WAVs are counted by folder and type for the log
// line; other files, and folders the walk does not reach, are not.
TEST(SampleScan, NamesTheAudioFilesItSkips) {
    // The report names folders from the last part of the root onwards, so a root ending in
    // /Samples gives fixed names whatever the scratch path is.
    const std::string root = wavfix::scratchFolder("scan_skipped") + "/Samples";
    for (const char* f : {"Perc/a.flac", "Perc/b.FLAC", "Perc/c.flac", "Perc/kick.wav", "Perc/notes.txt", "top.mp3",
                          "Risers/Big/up.ogg", "Risers/Big/Deeper/far.flac", "Line\nBreak/x.aiff", ".hidden.flac"})
        touch(root + "/" + f);
    ScanReport report;
    const SampleList list = catalogueFrom({root}, &report);
    EXPECT_EQ(labelsOf(list), (std::vector<std::string>{"Perc / kick"}));
    std::vector<std::string> counted;
    for (const SkippedFiles& s : report.skipped)
        counted.push_back(std::to_string(s.count) + " " + s.type + " in " + s.folder);
    // Sorted as plain text so that the test does not depend on the order in which the report lists
    // folders.
    std::sort(counted.begin(), counted.end());
    // The three FLAC files in Perc make one entry because the extension's case is ignored. The
    // newline in a folder name comes out as '?', and the hidden file and the one in Deeper are not
    // counted.
    EXPECT_EQ(counted, (std::vector<std::string>{"1 AIFF in Samples/Line?Break", "1 MP3 in Samples",
                                                 "1 OGG in Samples/Risers/Big", "3 FLAC in Samples/Perc"}));

    // Hand-made reports from here on test the wording alone, without a scan.
    ScanReport flacs;
    flacs.skipped = {{"Samples/Perc", "FLAC", ".flac", 3}};
    EXPECT_EQ(scanLogLine(0, 0, flacs),
              "Crestline: 0 shout WAVs, 0 sample WAVs found; 3 FLAC files skipped in Samples/Perc: the plug-in reads "
              "WAV; convert with `sox in.flac out.wav`");
    EXPECT_EQ(scanLogLine(4, 6, ScanReport{}), "Crestline: 4 shout WAVs, 6 sample WAVs found");
    ScanReport many;
    // Five folders with one file each: three are named, and the remaining 5 - 3 = 2 are only
    // counted.
    for (int i = 0; i < 5; ++i) many.skipped.push_back({"F" + std::to_string(i), "MP3", ".mp3", 1});
    EXPECT_EQ(skippedFilesText(many),
              "1 MP3 file skipped in F0, 1 MP3 file in F1, 1 MP3 file in F2 and more in 2 other folders: the plug-in "
              "reads WAV; convert with `sox in.mp3 out.wav`");
}

TEST(SampleScan, OrdersLabelsIgnoringAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        bool before;
    };
    // "kick" and "Kick" are before each other in neither direction, so they count as equal, as a
    // strict ordering for std::sort needs. The bytes above 0x7F must compare as unsigned: as
    // signed chars they would be negative and sort ahead of "Z".
    const Case cases[] = {
        {"kick", "Kick", false}, {"Kick", "kick", false}, {"Apple", "banana", true}, {"banana", "Apple", false},
        {"ab", "abc", true},     {"abc", "ab", false},    {"Z", "\xC3\xA9", true},   {"", "a", true},
        {"[", "a", true},  // '[' sorts before the lower-cased letters, though after 'A'
    };
    for (const Case& c : cases) EXPECT_EQ(labelBefore(c.a, c.b), c.before) << c.a << " / " << c.b;
}

TEST(SampleScan, DropsRepeatedPathsAndKeepsTheFirst512) {
    const std::string root = wavfix::scratchFolder("scan_dedupe");
    for (const char* f : {"kick.wav", "Kick2.wav", "snare.wav"}) touch(root + "/one/" + f);
    touch(root + "/notafolder.wav");
    ASSERT_EQ(symlink((root + "/one").c_str(), (root + "/link").c_str()), 0);

    EXPECT_EQ(catalogueFrom({root + "/one", root + "/one"}).size(), 3u);
    // An empty name, a missing folder and a plain file given as a folder each add nothing and do
    // not stop the folders after them.
    EXPECT_EQ(catalogueFrom({root + "/one", "", root + "/missing", root + "/notafolder.wav", root + "/one"}).size(),
              3u);
    // One folder however it is spelt, walked by the first spelling.
    const SampleList slashed = catalogueFrom({root + "/one/", root + "/one", root + "/link", root + "/link//"});
    ASSERT_EQ(slashed.size(), 3u);
    // The root is joined to the file name with a slash as it was given, so the double slash shows
    // which of the four spellings was walked.
    EXPECT_EQ(slashed[0].path, root + "/one//kick.wav");
    EXPECT_EQ(catalogueFrom({root + "/link", root + "/one"})[0].path, root + "/link/kick.wav");

    // Same label, different case and folder: both stay, and the copies of
    // each path are removed however the sort interleaves them.
    touch(root + "/two/Kick.wav");
    const SampleList mixed = catalogueFrom({root + "/one", root + "/two", root + "/one", root + "/two"});
    // "Kick" comes from /two, the second folder, yet stands first, so labels equal but for case do
    // not simply follow the folder order.
    EXPECT_EQ(labelsOf(mixed), (std::vector<std::string>{"Kick", "kick", "Kick2", "snare"}));

    const std::string many = root + "/many";
    std::vector<std::string> expected;
    for (int i = 0; i < 600; ++i) {
        char name[32];
        // Names run from s599 down to S000, with the letter's case alternating. Each number occurs
        // once, so no two names tie when case is ignored and the expected order is unambiguous.
        std::snprintf(name, sizeof name, i % 2 ? "S%03d" : "s%03d", 599 - i);
        touch(many + "/" + name + ".wav");
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end(), labelBefore);
    // The cut comes after the sort: S000 to s511 stay, although they were created last.
    expected.resize(512);
    EXPECT_EQ(labelsOf(catalogueFrom({many})), expected);
}

TEST(SampleScan, SortsSamplesIntoCategoriesByTopFolder) {
    struct Case {
        const char* label;
        int category;
    };
    // Only the text before the first " / " counts, compared whole and without regard to case. So
    // "FX Loops / a" is not FX, "Perc/x" has no separator and no category, and a Perc folder
    // further down does not count.
    const Case cases[] = {
        {"Drums / Kick", 0}, {"PERCUSSION / a", 0}, {"Risers / Big / up", 1}, {"sweeps / s", 1},  {"EAR CANDY / x", 2},
        {"fx / zap", 2},     {"FX Loops / a", -1},  {"Hits / boom", 3},       {"crashes / c", 4}, {"Cymbal / ride", 4},
        {"root file", -1},   {"Perc/x", -1},        {"Other / Perc / x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(sampleCategoryOf(c.label), c.category) << c.label;

    const SampleList samples = {
        {"/r/Drums/k.wav", "Drums / k"}, {"/r/Hits/boom.wav", "Hits / boom"}, {"/r/loose.wav", "loose"}};
    const SampleLibrary library = buildLibrary({{"/s/hey.wav", "hey"}}, samples);
    EXPECT_EQ(labelsOf(library.lists[kListShouts]), std::vector<std::string>{"hey"});
    EXPECT_EQ(labelsOf(library.lists[kListSamples]), labelsOf(samples));
    EXPECT_EQ(labelsOf(library.lists[kListPerc]), std::vector<std::string>{"Drums / k"});
    EXPECT_EQ(labelsOf(library.lists[kListImpact]), std::vector<std::string>{"Hits / boom"});
    // No sample here belongs to these three categories, so each of their lists falls back to all
    // the samples rather than staying empty.
    for (int list : {kListRiser, kListCandy, kListCymbal}) EXPECT_EQ(labelsOf(library.lists[list]), labelsOf(samples));

    const SampleLibrary empty = buildLibrary({}, {});
    for (const SampleList& list : empty.lists) EXPECT_TRUE(list.empty());
}

TEST(SampleScan, ListsCandidateFoldersAroundThePluginFolder) {
    const std::string tmp = wavfix::scratchFolder("scan_candidates");
    const std::string media = tmp + "/media";
    const std::string plugin = media + "/disk/Plugins/Crestline";
    fs::create_directories(plugin);
    fs::create_directories(media + "/usb");
    fs::create_directories(media + "/.trash");
    touch(media + "/notes.txt");

    const std::vector<std::string> shouts = candidateFoldersFor(SampleKind::Shouts, "/env/shouts", plugin);
    // 1 from the environment + 1 inside the plug-in folder + 3 on its own drive, two levels up + 3
    // for each of the siblings usb and notes.txt = 11. The hidden .trash adds none, and disk is
    // not repeated among the siblings.
    ASSERT_EQ(shouts.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(shouts.begin(), shouts.begin() + 5),
              (std::vector<std::string>{"/env/shouts", plugin + "/Content/Shouts", media + "/disk/Crestline_Shouts",
                                        media + "/disk/Crestline Shouts", media + "/disk/Samples/Crestline_Shouts"}));
    // Siblings come in listing order, three names each, hidden ones skipped
    // and entries not tested for being folders.
    std::set<std::string> siblings(shouts.begin() + 5, shouts.end());
    for (const char* drive : {"/usb", "/notes.txt"})
        for (const char* name : {"/Crestline_Shouts", "/Crestline Shouts", "/Samples/Crestline_Shouts"})
            EXPECT_EQ(siblings.count(media + drive + name), 1u) << drive << name;
    // Directory listing order is unspecified, so the loop recovers each drive from the first path
    // of its group of three and checks the other two against it.
    for (size_t i = 5; i < shouts.size(); i += 3) {
        const std::string drive = shouts[i].substr(0, shouts[i].size() - std::string("/Crestline_Shouts").size());
        EXPECT_EQ(shouts[i + 1], drive + "/Crestline Shouts");
        EXPECT_EQ(shouts[i + 2], drive + "/Samples/Crestline_Shouts");
    }

    // A null environment value adds no entry at all, whereas an empty string, as in the cases
    // below, is kept as an empty first entry.
    const std::vector<std::string> samples = candidateFoldersFor(SampleKind::Samples, nullptr, plugin);
    ASSERT_GE(samples.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(samples.begin(), samples.begin() + 4),
              (std::vector<std::string>{plugin + "/Content/Samples", media + "/disk/Crestline_Samples",
                                        media + "/disk/Crestline Samples", media + "/disk/Samples/Crestline_Samples"}));

    struct Case {
        const char* plugin;
        std::vector<std::string> expected;
    };
    // Short paths have too few parents for the usual two steps up. "/a/b" stops at /a, while "/x"
    // and "plugin" use the plug-in folder itself as the drive. An empty plug-in path leaves only
    // the relative content folder.
    const Case cases[] = {
        {"", {"", "Content/Shouts"}},
        {"/x", {"", "/x/Content/Shouts", "/x/Crestline_Shouts", "/x/Crestline Shouts", "/x/Samples/Crestline_Shouts"}},
        {"/a/b",
         {"", "/a/b/Content/Shouts", "/a/Crestline_Shouts", "/a/Crestline Shouts", "/a/Samples/Crestline_Shouts"}},
        {"plugin",
         {"", "plugin/Content/Shouts", "plugin/Crestline_Shouts", "plugin/Crestline Shouts",
          "plugin/Samples/Crestline_Shouts"}},
        {"/no-such-crestline-drive/m/p/q",  // the drives folder cannot be listed
         {"", "/no-such-crestline-drive/m/p/q/Content/Shouts", "/no-such-crestline-drive/m/Crestline_Shouts",
          "/no-such-crestline-drive/m/Crestline Shouts", "/no-such-crestline-drive/m/Samples/Crestline_Shouts"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(candidateFoldersFor(SampleKind::Shouts, "", c.plugin), c.expected) << c.plugin;

    {
        // The trailing slash shows that the variable's value is passed on unchanged.
        ScopedVariable shoutPath("CL_SHOUT_PATH", "/from/the/environment/");
        const std::vector<std::string> live = candidateFolders(SampleKind::Shouts);
        ASSERT_GE(live.size(), 2u);
        EXPECT_EQ(live[0], "/from/the/environment/");
        EXPECT_EQ(live[1], contentPath("Shouts"));
    }
    ScopedVariable samplePath("CL_SAMPLE_PATH", nullptr);
    EXPECT_EQ(candidateFolders(SampleKind::Samples).front(), contentPath("Samples"));
}

TEST(SampleScan, CataloguesTheGeneratedKit) {
    std::vector<std::string> written;
    const std::string kit = generatedKit(&written);
    // Four shouts and ten samples.
    ASSERT_EQ(written.size(), 14u);

    const SampleLibrary library =
        buildLibrary(catalogueFrom({kit + "/Crestline_Shouts"}), catalogueFrom({kit + "/Crestline_Samples"}));
    EXPECT_EQ(labelsOf(library.lists[kListShouts]), (std::vector<std::string>{"Go", "Hey", "Ho", "Yeah"}));
    EXPECT_EQ(labelsOf(library.lists[kListPerc]),
              (std::vector<std::string>{"Perc / Clap", "Perc / Kick", "Perc / Snare"}));
    EXPECT_EQ(labelsOf(library.lists[kListRiser]),
              (std::vector<std::string>{"Risers / Noise Riser", "Risers / Tone Sweep"}));
    EXPECT_EQ(labelsOf(library.lists[kListCandy]), (std::vector<std::string>{"FX / Blip", "FX / Zap"}));
    EXPECT_EQ(labelsOf(library.lists[kListImpact]), std::vector<std::string>{"Impacts / Boom"});
    EXPECT_EQ(labelsOf(library.lists[kListCymbal]), std::vector<std::string>{"Cymbals / Crash"});
    // The categories above hold 3 + 2 + 2 + 1 + 1 = 9 samples; the tenth, Chord Stab, lies outside
    // any category folder and so appears only in the full list.
    EXPECT_EQ(library.lists[kListSamples].size(), 10u);
    EXPECT_EQ(library.lists[kListSamples][0].label, "Chord Stab");

    uintmax_t total = 0;
    // Only the two full lists are walked. The category lists repeat the same samples, which would
    // count their sizes twice.
    for (const SampleList* list : {&library.lists[kListShouts], &library.lists[kListSamples]})
        for (const SampleEntry& e : *list) {
            const auto buffer = loadSample(e.path, 30.0);
            // Fatal, because the lines below dereference the buffer.
            ASSERT_NE(buffer, nullptr) << e.path;
            EXPECT_EQ(buffer->sampleRate, 44100.0) << e.path;
            EXPECT_GE(buffer->frames(), 3000u) << e.path;
            total += fs::file_size(e.path);
        }
    // 5 << 20 is 5,242,880 bytes, the limit for the whole kit.
    EXPECT_LT(total, 5u << 20);

    // The same bytes on every run.
    const std::string again = wavfix::scratchFolder("scan_kit_again");
    std::vector<std::string> writtenAgain;
    std::string error;
    ASSERT_TRUE(samplekit::writeSampleKit(again, writtenAgain, error)) << error;
    // The names are relative to the kit folder, so the two runs can be compared directly. This
    // must hold before the loop, which reads both copies by the first run's names.
    ASSERT_EQ(writtenAgain, written);
    for (const std::string& f : written)
        EXPECT_EQ(wavfix::readFile(kit + "/" + f), wavfix::readFile(again + "/" + f)) << f;
}

TEST(SampleScan, ScanLibraryPublishesBothCatalogues) {
    const std::string kit = generatedKit();
    ScopedVariable shoutPath("CL_SHOUT_PATH", (kit + "/Crestline_Shouts").c_str());
    ScopedVariable samplePath("CL_SAMPLE_PATH", (kit + "/Crestline_Samples").c_str());

    SampleLibrary library;
    // Every list starts with a stale entry, so one that the scan failed to replace shows up at the
    // end.
    for (SampleList& list : library.lists) list.push_back({"/old.wav", "old"});
    std::mutex libraryMutex;
    ASSERT_TRUE(scanLibrary(library, libraryMutex));

    // The tests look for single labels rather than whole lists, since other candidate folders on
    // the machine may add samples of their own.
    auto has = [&](int list, const std::string& label) {
        for (const SampleEntry& e : library.lists[list])
            if (e.label == label) return true;
        return false;
    };
    EXPECT_TRUE(has(kListShouts, "Hey"));
    EXPECT_TRUE(has(kListSamples, "Chord Stab"));
    EXPECT_TRUE(has(kListPerc, "Perc / Kick"));
    EXPECT_TRUE(has(kListCymbal, "Cymbals / Crash"));
    for (int list = 0; list < kSampleListCount; ++list) EXPECT_FALSE(has(list, "old")) << list;
}

// A reader holding the mutex sees all old or all new lists, never a mix.
TEST(SampleScan, ReadersSeeOneWholeLibrary) {
    // Every list the reader checks has one entry here and two in the large library. The riser list
    // has no match in either, so it takes the size of the full sample list, and unequal sizes
    // therefore reveal a half-finished update.
    const SampleLibrary small = buildLibrary({{"/s/a.wav", "a"}}, {{"/r/Drums/k.wav", "Drums / k"}});
    const SampleLibrary large =
        buildLibrary({{"/s/a.wav", "a"}, {"/s/b.wav", "b"}}, {{"/r/Drums/k.wav", "Drums / k"}, {"/r/x.wav", "x"}});
    SampleLibrary library = small;
    std::mutex libraryMutex;
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};

    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            // Held for all three size reads and released on each turn, so the publisher can get in
            // between.
            std::lock_guard<std::mutex> lock(libraryMutex);
            const size_t shouts = library.lists[kListShouts].size();
            const size_t samples = library.lists[kListSamples].size();
            const size_t riser = library.lists[kListRiser].size();
            if (!((shouts == 1 && samples == 1 && riser == 1) || (shouts == 2 && samples == 2 && riser == 2)))
                mixed.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // A new copy each turn keeps small and large intact whatever publishing does to its
        // argument. Starting with large, as the library holds small, makes every publish change
        // the sizes.
        SampleLibrary fresh = (i % 2 == 0) ? large : small;
        publishLibrary(library, libraryMutex, fresh);
    }
    done.store(true, std::memory_order_release);
    // The join comes before mixed is read, so the final count is complete even though its
    // increments are relaxed.
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
