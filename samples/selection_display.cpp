// The texts of the 13 sample-selection parameters: the label of the entry a
// value points at in the live catalogue, so the name changes as soon as the
// control moves, before the file has been read.
#include <exception>
#include <mutex>

#include "samples/sample_loader.h"

namespace {

constexpr size_t kLongestLabel = 34;
const char kCategorySeparator[] = " / ";

}  // namespace

std::string selectionLabelText(const SampleList& list, int32_t listIndex, float value) {
    if (list.empty())
        return listIndex == kListShouts ? "(no WAVs - add a Crestline_Shouts folder)"
                                        : "(no WAVs - add a Crestline_Samples folder)";
    std::string text = list[selectionIndex(value, list.size())].label;
    // A category list only holds files of its own folder: its name says nothing.
    if (listIndex >= kListPerc) {
        const size_t separator = text.find(kCategorySeparator);
        if (separator != std::string::npos) text.erase(0, separator + sizeof kCategorySeparator - 1);
    }
    if (text.size() > kLongestLabel) {
        text.resize(kLongestLabel - 1);
        text += '~';
    }
    return text;
}

// host thread
std::string selectionDisplayText(SampleSide& plugin, int32_t listIndex, float value) {
    if (!plugin.libraryReady.load(std::memory_order_acquire)) return "scanning...";
    std::lock_guard<std::mutex> lock(plugin.libraryMutex);
    return selectionLabelText(plugin.library.lists[listIndex], listIndex, value);
}

// host thread
bool writeSelectionText(SampleSide& plugin, int32_t parameterIndex, float value, char* text) {
    const int32_t listIndex = selectionListOf(parameterIndex);
    if (listIndex < 0 || text == nullptr) return false;
    try {
        std::string missing;
        for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
            if (kSelectionSlots[s].selectionParam != parameterIndex) continue;
            std::lock_guard<std::mutex> lock(plugin.selectionMutex);
            missing = plugin.missingNames[s];
        }
        std::string shown;
        if (!missing.empty()) {
            shown = "(missing) " + missing;
            if (shown.size() > kLongestLabel) {
                shown.resize(kLongestLabel - 1);
                shown += '~';
            }
        } else {
            shown = selectionDisplayText(plugin, listIndex, value);
        }
        mpc::copyText(text, shown.c_str(), mpc::kDisplayTextSize - 1);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
