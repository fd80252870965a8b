// Display texts and typed texts by each parameter's display format, and the
// two that need the plug-in itself: the sample selections' labels and the
// live status line.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "crestline/crestline.h"
#include "engine/engine.h"
#include "params/descriptor.h"
#include "samples/sample_loader.h"

namespace {

// Converts parameter values to the text a host shows, and typed text back to values.
// getParameterDisplay picks a format by parameter index. parameterFromText asks displayScaleOf for
// the matching scale, inverts it, then renders the result through getParameterDisplay to compare
// it with what was typed. The two index ladders, one in getParameterDisplay and one in
// displayScaleOf, must therefore change together. Status text reads the engine's atomics, and
// typed selection names are looked up under the library lock.
int32_t rounded(double v) { return mpc::roundToInt(v); }

// A status line with its bar count, whole within what reaches a host: one
// decimal where the line fits, whole bars where only they fit (never at a
// bar count the timeline makes), and a short exponent for a count no song has.
void writeBarsLine(char* text, const char* before, double bars, const char* after) {
    // Lengths exclude the terminator. The BUILDING words take 26 of the 31 characters, leaving 5
    // for the number: 999.9 fits, 1000.0 does not and becomes 1000, and 100000 becomes 1e+05.
    const size_t words = std::strlen(before) + std::strlen(after);
    char number[48];
    std::snprintf(number, sizeof number, "%.1f", bars);
    if (words + std::strlen(number) > mpc::kHostTextLength) std::snprintf(number, sizeof number, "%.0f", bars);
    if (words + std::strlen(number) > mpc::kHostTextLength) std::snprintf(number, sizeof number, "%.0e", bars);
    std::snprintf(text, mpc::kDisplayTextSize, "%s%s%s", before, number, after);
}

bool writeStatus(const Crestline& plugin, char* text) {
    const Timeline& tl = plugin.engine->timeline;
    // Two separate relaxed loads, so the status and the bar count may come from different updates.
    // Only the text depends on the pair.
    const int32_t status = tl.status.load(std::memory_order_relaxed);
    const double bars = tl.barsToDrop.load(std::memory_order_relaxed);
    switch (status) {
        case kStatusStopped:
            std::snprintf(text, mpc::kDisplayTextSize, "STOPPED  -  press play");
            break;
        case kStatusWaiting:
            writeBarsLine(text, "WAITING  -  drop in ", bars, " bars");
            break;
        case kStatusArmed:
            writeBarsLine(text, "ARMED  -  drop in ", bars, " bars");
            break;
        case kStatusBuilding:
            writeBarsLine(text, "BUILDING  -  ", bars, " bars to drop");
            break;
        case kStatusGap:
            std::snprintf(text, mpc::kDisplayTextSize, "GAP  -  hold your breath");
            break;
        default:
            std::snprintf(text, mpc::kDisplayTextSize, "DROP !!!");
            break;
    }
    // Runs after the switch to overwrite the WAITING line. Once the status moves on to armed,
    // building or gap, the trigger setting no longer affects the text.
    if (status == kStatusWaiting && rounded(plugin.plainValue(kParamTrigger)) == 1)
        std::snprintf(text, mpc::kDisplayTextSize, "MANUAL  -  hit FIRE");
    return true;
}

}  // namespace

bool Crestline::getParameterDisplay(uint32_t index, char* text, float plain) {
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    if (index >= descriptors.size()) return false;
    const DisplayFormat& format = descriptors[index].display;
    switch (format.form) {
        case DisplayForm::Selection: {
            const int32_t i = static_cast<int32_t>(index);
            return writeSelectionText(*this, i, normalizedValue(i), text);
        }
        case DisplayForm::Status:
            return writeStatus(*this, text);
        default:
            return writeDisplayText(format, plain, text, mpc::kDisplayTextSize);
    }
}

// Typed texts in the display's own units: what a parameter shows, typed
// back, sets the value it shows.
namespace {

std::string trimmed(const char* text) {
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') ++begin;
    // Counted from the first non-blank character, so a text of blanks alone ends up empty.
    size_t n = std::strlen(begin);
    while (n > 0 && (begin[n - 1] == ' ' || begin[n - 1] == '\t' || begin[n - 1] == '\n' || begin[n - 1] == '\r')) --n;
    return std::string(begin, n);
}

// Changes ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 names,
// pass through unchanged.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The normalized value of the entry of a selection list whose label the
// host shows as `typed` (its first 31 characters): the exact text first,
// then the same letters in any case. False while the list is being scanned,
// empty, or holds no such label.
bool selectionFromText(Crestline& plugin, int32_t index, const std::string& typed, float& plain) {
    const int32_t slot = selectionSlotOf(index);
    if (slot < 0 || !plugin.libraryReady.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(plugin.libraryMutex);
    const SampleList& list = slotList(plugin, slot);
    const int32_t listIndex = shownListOf(plugin, slot);
    const size_t n = list.size();
    if (n == 0) return false;
    const std::string wanted = lowered(typed);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < n; ++k) {
            const float value = n == 1 ? 0.0f : static_cast<float>(static_cast<double>(k) / static_cast<double>(n - 1));
            // As the host shows it (a file name's control characters and
            // stray bytes as the display replaces them), trimmed as the typed
            // text is.
            char shown[mpc::kHostTextLength + 1];
            mpc::copyText(shown, selectionLabelText(list, listIndex, value).c_str(), mpc::kHostTextLength);
            std::string label = trimmed(shown);
            if (pass == 1) label = lowered(label);
            if (label == (pass == 0 ? typed : wanted)) {
                plain = value;
                return true;
            }
        }
    return false;
}

}  // namespace

bool Crestline::parameterFromText(uint32_t index, const char* text, float& plain) {
    const std::vector<ParameterDescriptor>& descriptors = parameterDescriptors();
    if (index >= descriptors.size()) return false;
    const DisplayFormat& format = descriptors[index].display;
    if (format.form == DisplayForm::Default || format.form == DisplayForm::Status) return false;
    const std::string typed = trimmed(text);
    const std::string word = lowered(typed);
    if (format.form == DisplayForm::Selection)
        return selectionFromText(*this, static_cast<int32_t>(index), typed, plain);
    if (plainFromWord(format, word, plain)) return true;

    // A number, bare or with a unit the display reads, in the display's own
    // scale: "75" on a percent is 75 %. Anything else is refused (a NaN).
    plain = std::nanf("");
    const char* begin = typed.c_str();
    if (std::strncmp(begin, "+/-", 3) == 0) begin += 3;  // a spread: "+/-5 st"
    char* end = nullptr;
    const double x = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(x)) return true;
    const std::string unit = lowered(trimmed(end));
    if (!plainFromNumber(format, x, unit, plain)) {
        plain = std::nanf("");
        return true;
    }
    if (unit == "db") return true;

    // The display rounds or cuts its number: the value lands inside the
    // stretch that shows the text typed, a few steps of the stored value
    // away at most where it came out on the edge of it.
    const mpc::ParameterInfo& info = parameters[index];
    const std::string shownUnit = lowered(format.unit);
    auto shows = [&](float normalized) {
        char shown[mpc::kDisplayTextSize] = {};
        if (!getParameterDisplay(index, shown, info.toPlain(normalized))) return false;
        const std::string s = lowered(shown);
        return s == word ||
               (unit.empty() && (s == word + shownUnit || s == word + " " + shownUnit || s == word + " hz"));
    };
    const float normalized = info.toNormalized(plain);
    if (shows(normalized)) return true;
    float up = normalized, down = normalized;
    for (int32_t step = 0; step < 64; ++step) {
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
        if (up <= 1.0f && shows(up)) {
            plain = info.toPlain(up);
            return true;
        }
        if (down >= 0.0f && shows(down)) {
            plain = info.toPlain(down);
            return true;
        }
    }
    return true;
}
