// Catalogue labels as a scan could make them from any file and folder
// names (one label per line): the catalogue order is a strict weak order,
// sorting never fails, every category list holds only entries of the
// catalogue, and a category is found only for labels with a subfolder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "samples/sample_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SampleList list;
    std::string label;
    for (size_t i = 0; i <= size && list.size() < 600; ++i) {
        if (i == size || data[i] == '\n') {
            list.push_back(SampleEntry{"/root/" + label + ".wav", label});
            label.clear();
        } else {
            label.push_back(static_cast<char>(data[i]));
        }
    }
    for (const SampleEntry& a : list) {
        fuzzsupport::require(!labelBefore(a.label, a.label), "a label sorts before itself");
        const int category = sampleCategoryOf(a.label);
        fuzzsupport::require(category >= -1 && category < kSampleCategoryCount, "no such category");
        fuzzsupport::require(category < 0 || a.label.find(" / ") != std::string::npos,
                             "a category for a file outside any subfolder");
    }
    for (size_t i = 0; i + 1 < list.size(); ++i)
        fuzzsupport::require(
            !(labelBefore(list[i].label, list[i + 1].label) && labelBefore(list[i + 1].label, list[i].label)),
            "two labels sort before each other");
    std::sort(list.begin(), list.end(),
              [](const SampleEntry& a, const SampleEntry& b) { return labelBefore(a.label, b.label); });
    for (size_t i = 0; i + 1 < list.size(); ++i)
        fuzzsupport::require(!labelBefore(list[i + 1].label, list[i].label), "sorted out of order");
    const SampleList samples = list;
    const SampleLibrary library = buildLibrary(list, samples);
    for (int c = kListPerc; c < kSampleListCount; ++c)
        for (const SampleEntry& e : library.lists[c])
            fuzzsupport::require(
                std::any_of(samples.begin(), samples.end(), [&](const SampleEntry& s) { return s.path == e.path; }),
                "a category entry that is not in the catalogue");
    return 0;
}
