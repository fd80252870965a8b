// The sample catalogue: entries found by the folder scan, in seven lists.
#pragma once

#include <string>
#include <vector>

struct SampleEntry {
    std::string path;   // full path as built during the scan
    std::string label;  // display label: "Sub / Deeper / name" without ".wav"
};

using SampleList = std::vector<SampleEntry>;

enum class SampleKind : int { Shouts = 0, Samples = 1 };

enum SampleListIndex : int {
    kListShouts = 0,
    kListSamples = 1,
    kListPerc = 2,
    kListRiser = 3,
    kListCandy = 4,
    kListImpact = 5,
    kListCymbal = 6,
    kSampleListCount = 7,
};

constexpr size_t kMaxCatalogueEntries = 512;

struct SampleLibrary {
    SampleList lists[kSampleListCount];
};
