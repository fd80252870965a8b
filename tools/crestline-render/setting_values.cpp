/*
 * Turns what a parameter displays into help with a typed setting: a label matched to a normalized
 * value, a test for clamping, and a sentence on what the parameter takes. The plug-in is asked by
 * moving the parameter and reading its display, so the functions that probe it save the held value
 * first and put it back last. The list made by shownValues is what findShownLabel and joinTexts
 * work on, without touching the plug-in again.
 */
#include "setting_values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "nearest.h"

namespace {

// Enough points that each of 512 files is met at least three times.
constexpr int kProbePoints = 2048;

std::string lower(const std::string& text) {
    std::string out = text;
    // tolower is undefined for a negative char, so the byte goes through unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The names a label answers to: the label ("Perc / Kick 1"), the file name
// after the category, each without the '~' of a shortened label.
std::vector<std::string> namesOf(const std::string& label) {
    std::string whole = lower(label);
    if (!whole.empty() && whole.back() == '~') whole.pop_back();
    std::vector<std::string> names = {whole};
    // The last separator counts: "Drums / Perc / Kick 1" answers to its whole text and to "kick
    // 1".
    size_t slash = whole.rfind(" / ");
    if (slash != std::string::npos) names.push_back(whole.substr(slash + 3));
    return names;
}

bool leadingNumber(const std::string& text, double& value) {
    const char* start = text.c_str();
    while (*start == ' ') ++start;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    value = std::strtod(start, &end);
    return end != start && errno == 0 && std::isfinite(value);
}

}  // namespace

// Steps through 2049 evenly spaced points and closes a run whenever the text differs from the one
// before. Only neighbours are compared, so a text that comes back later gets a second entry, and a
// span narrower than one step can be missed.
std::vector<ShownValue> shownValues(PluginHost& host, int32_t index, size_t maxTexts) {
    const float original = parameterValue(host, index);
    std::vector<ShownValue> shown;
    int runStart = 0;
    std::string current;
    auto close = [&](int endPoint) {
        if (shown.size() >= maxTexts) return;
        // The middle of the run stays clear of its edges, where rounding could select the
        // neighbour. A run from point 0 to 682 gives 341/2048, about 0.1665.
        const float middle = static_cast<float>(0.5 * (runStart + endPoint) / kProbePoints);
        shown.push_back({current, middle});
    };
    for (int k = 0; k <= kProbePoints; ++k) {
        setParameterValue(host, index, static_cast<float>(k) / kProbePoints);
        std::string text = parameterDisplay(host, index);
        if (k == 0) {
            current = text;
        } else if (text != current) {
            close(k - 1);
            current = text;
            runStart = k;
        }
    }
    // The last run has no change of text after it, so it is closed here.
    close(kProbePoints);
    setParameterValue(host, index, original);
    return shown;
}

bool isSampleSelection(PluginHost& host, int32_t index) {
    const std::string id = parameterId(host, index);
    auto endsWith = [&](const char* tail) {
        const std::string end = tail;
        return id.size() >= end.size() && id.compare(id.size() - end.size(), end.size(), end) == 0;
    };
    // The id is compared with its case as it stands, and the display is read only when the id does
    // not settle it.
    if (id == "shouta" || id == "shoutb" || endsWith("sample") || endsWith("smp")) return true;
    const std::string display = parameterDisplay(host, index);
    return display == "scanning..." || display.rfind("(no WAV", 0) == 0;
}

// Sets value only when it returns Found, and error only otherwise. An exact name outranks names
// that merely begin with the text, so "kick 1" finds "Kick 1" even beside "Kick 10". A label cut
// short with '~' also matches a longer typed text that it begins.
LabelMatch findShownLabel(const std::vector<ShownValue>& shown, const std::string& text, float& value,
                          std::string& error) {
    const std::string wanted = lower(text);
    std::vector<const ShownValue*> exact, prefixed;
    for (const ShownValue& entry : shown) {
        bool isExact = false, isPrefix = false;
        for (const std::string& name : namesOf(entry.text)) {
            isExact = isExact || name == wanted;
            isPrefix = isPrefix || name.rfind(wanted, 0) == 0 ||
                       (!name.empty() && wanted.rfind(name, 0) == 0 && entry.text.back() == '~');
        }
        if (isExact) exact.push_back(&entry);
        if (isPrefix) prefixed.push_back(&entry);
    }
    if (exact.size() == 1 || (exact.empty() && prefixed.size() == 1)) {
        value = (exact.empty() ? prefixed : exact).front()->value;
        return LabelMatch::Found;
    }
    auto quoteList = [](const std::vector<const ShownValue*>& entries) {
        std::string list;
        for (size_t i = 0; i < entries.size() && i < 5; ++i) list += (i ? ", \"" : "\"") + entries[i]->text + "\"";
        return list;
    };
    if (!exact.empty() || prefixed.size() > 1) {
        error = "\"" + text + "\" names more than one sample: " + quoteList(exact.empty() ? prefixed : exact);
        return LabelMatch::Ambiguous;
    }
    // Nothing matched at all, so the entries are ranked by the closer of their names; the stable
    // sort leaves ties in the parameter's own order.
    std::vector<std::pair<size_t, const ShownValue*>> ranked;
    for (const ShownValue& entry : shown) {
        size_t best = std::string::npos;
        for (const std::string& name : namesOf(entry.text)) best = std::min(best, nameDistance(wanted, name));
        ranked.push_back({best, &entry});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const ShownValue*> nearest;
    for (size_t i = 0; i < ranked.size() && i < 3; ++i) nearest.push_back(ranked[i].second);
    error = "no sample is called \"" + text + "\"" + (nearest.empty() ? "" : "; the nearest are " + quoteList(nearest));
    return LabelMatch::None;
}

bool isNumber(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(start, &end);
    if (end == start || errno != 0 || !std::isfinite(value)) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

std::string joinTexts(const std::vector<ShownValue>& shown, size_t most) {
    std::string list;
    for (size_t i = 0; i < shown.size() && i < most; ++i) list += (i ? ", " : "") + shown[i].text;
    if (shown.size() > most) list += ", ...";
    return list;
}

namespace {

// A text's number and what follows it ("15.0 kHz": 15, "khz"), the digits
// after its point in `decimals`.
bool numberAndUnit(const std::string& text, double& value, std::string& unit, int& decimals) {
    const char* start = text.c_str();
    while (*start == ' ') ++start;
    // strtod cannot read "+/-", so it is skipped and the number after it is taken as positive.
    if (std::string(start).rfind("+/-", 0) == 0) start += 3;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(start, &end);
    if (end == start || errno != 0 || !std::isfinite(value)) return false;
    // For "15.0 kHz" the number ends after the 0, one character past the point, so decimals is 1.
    const char* point = std::find(start, static_cast<const char*>(end), '.');
    decimals = point < end ? static_cast<int>(end - point - 1) : 0;
    std::string rest = lower(end);
    rest.erase(std::remove(rest.begin(), rest.end(), ' '), rest.end());
    unit = rest;
    return true;
}

}  // namespace

bool looksClamped(const std::string& typed, const std::string& shown, float normalized) {
    // A clamped value sits at one end of the range, so anything strictly between 0 and 1 was taken
    // as typed.
    if (normalized > 0.0f && normalized < 1.0f) return false;
    double wanted = 0.0, got = 0.0;
    std::string typedUnit, shownUnit;
    int typedDecimals = 0, shownDecimals = 0;
    if (!numberAndUnit(typed, wanted, typedUnit, typedDecimals) || !numberAndUnit(shown, got, shownUnit, shownDecimals))
        return false;
    // The typed number in the shown one's unit; a bare frequency is in hertz.
    if (typedUnit.empty() && shownUnit == "khz") typedUnit = "hz";
    // Decibels become a percentage of amplitude: +9 dB is about 281.8, which a display of "200%"
    // cannot account for.
    if (typedUnit == "db" && shownUnit == "%")
        wanted = 100.0 * std::pow(10.0, wanted / 20.0);
    else if (typedUnit == "hz" && shownUnit == "khz")
        wanted /= 1000.0;
    else if (typedUnit == "khz" && shownUnit == "hz")
        wanted *= 1000.0;
    else if (typedUnit == "ms" && shownUnit == "s")
        wanted /= 1000.0;
    // The display rounds to its last digit: within half of it is what it shows.
    const double half = 0.5 * std::pow(10.0, -shownDecimals);
    // "15.0 kHz" allows 0.05 either way: 15040 Hz differs by 0.04 and passes, 15100 Hz differs by
    // 0.1 and counts as clamped. The small extra terms keep a difference of exactly half a digit
    // from failing by rounding.
    return std::fabs(wanted - got) > half * (1.0 + 1e-6) + 1e-9;
}

std::string acceptedForms(PluginHost& host, int32_t index) {
    const float held = parameterValue(host, index);
    auto shownAt = [&](float normalized) {
        setParameterValue(host, index, normalized);
        return parameterDisplay(host, index);
    };
    std::string low = shownAt(0.0f), high = shownAt(1.0f);
    const std::string example = shownAt(0.25f);
    std::string open;
    double number = 0.0;
    if (!leadingNumber(high, number)) {  // a filter's "Open" at the top
        open = high;
        high = shownAt(0.98f);
    }
    // Trying the text may move the parameter, so this comes before the held value is restored.
    const bool decibels = setParameterText(host, index, "-6 dB");
    setParameterValue(host, index, held);

    // "0%" and "200%" as "0–200 %", "1.5 kHz" and "15.0 kHz" as "1.5–15.0 kHz".
    std::string range = low + "\u2013" + high;
    double lowNumber = 0.0, highNumber = 0.0;
    std::string lowUnit, highUnit;
    int lowDecimals = 0, highDecimals = 0;
    // The ends are merged only when both are numbers in one unit; "900 Hz" and "15.0 kHz" would
    // keep their full texts.
    if (numberAndUnit(low, lowNumber, lowUnit, lowDecimals) &&
        numberAndUnit(high, highNumber, highUnit, highDecimals) && lowUnit == highUnit) {
        auto numberOf = [](const std::string& text) {
            size_t end = text.find_first_not_of("+-/0123456789.");
            return text.substr(0, end);
        };
        std::string unit = high.substr(numberOf(high).size());
        if (!unit.empty() && unit[0] != ' ') unit = " " + unit;
        range = numberOf(low) + "\u2013" + numberOf(high) + unit;
    }
    std::string text = parameterName(host, index) + " takes " + range;
    if (!open.empty()) text += " or " + open;
    text += " (for example " + example + ")";
    if (decibels) text += " or dB (-6 dB)";
    return text;
}
