// The texts of the 13 sample-selection parameters: the label of the entry a
// value points at in the live catalogue (or in the folder of a file a host
// chose for the slot), so the name changes as soon as the control moves,
// before the file has been read. Every text fits the 31 bytes a host is shown.
#include <exception>
#include <mutex>

#include "samples/sample_loader.h"

namespace {

const char kCategorySeparator[] = " / ";

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// A label as a selection shows it: a category list only holds files of its
// own folder, so that folder's name says nothing.
std::string shownLabel(const std::string& label, int32_t listIndex) {
    std::string text = label;
    if (listIndex >= kListPerc) {
        const size_t separator = text.find(kCategorySeparator);
        if (separator != std::string::npos) text.erase(0, separator + sizeof kCategorySeparator - 1);
    }
    return text;
}

}  // namespace

std::string fitSelectionText(std::string text) {
    if (text.size() <= kSelectionTextBytes) return text;
    size_t keep = kSelectionTextBytes - 1;
    while (keep > 0 && continuationByte(text[keep])) --keep;
    text.resize(keep);
    text += '~';
    return text;
}

std::string selectionLabelText(const SampleList& list, int32_t listIndex, float value) {
    if (list.empty())
        return listIndex == kListShouts ? "(no WAV: add Crestline_Shouts)" : "(no WAV: add Crestline_Samples)";
    return fitSelectionText(shownLabel(list[selectionIndex(value, list.size())].label, listIndex));
}

// host thread
bool writeSelectionText(SampleSide& plugin, int32_t parameterIndex, float value, char* text) {
    const int32_t s = selectionSlotOf(parameterIndex);
    if (s < 0 || text == nullptr) return false;
    try {
        std::string missing;
        std::string unreadable;
        bool tooLarge = false;
        {
            std::lock_guard<std::mutex> lock(plugin.selectionMutex);
            missing = plugin.missingNames[s];
            unreadable = plugin.unreadablePaths[s];
            tooLarge = plugin.unreadableTooLarge[s];
        }
        std::string shown;
        if (!missing.empty()) {
            shown = fitSelectionText("(missing) " + missing);
        } else if (!plugin.libraryReady.load(std::memory_order_acquire)) {
            shown = "scanning...";
        } else {
            std::lock_guard<std::mutex> lock(plugin.libraryMutex);
            const SampleList& list = slotList(plugin, s);
            const int32_t listIndex = shownListOf(plugin, s);
            const SampleEntry* entry = list.empty() ? nullptr : &list[selectionIndex(value, list.size())];
            // Unreadable only while the selection still points at that file.
            if (!unreadable.empty() && entry != nullptr && entry->path == unreadable)
                shown = fitSelectionText((tooLarge ? "(too large) " : "(unreadable) ") +
                                         shownLabel(entry->label, listIndex));
            else
                shown = selectionLabelText(list, listIndex, value);
        }
        mpc::copyText(text, shown.c_str(), mpc::kDisplayTextSize - 1);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
