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
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The names a label answers to: the label ("Perc / Kick 1"), the file name
// after the category, each without the '~' of a shortened label.
std::vector<std::string> namesOf(const std::string& label) {
    std::string whole = lower(label);
    if (!whole.empty() && whole.back() == '~') whole.pop_back();
    std::vector<std::string> names = {whole};
    size_t slash = whole.rfind(" / ");
    if (slash != std::string::npos) names.push_back(whole.substr(slash + 3));
    return names;
}

bool leadingNumber(const std::string& text, double& value) {
    const char* start = text.c_str();
    while (*start == ' ') ++start;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(start, &end);
    return end != start && errno == 0 && std::isfinite(value);
}

}  // namespace

std::vector<ShownValue> shownValues(PluginHost& host, int32_t index, size_t maxTexts) {
    const float original = parameterValue(host, index);
    std::vector<ShownValue> shown;
    int runStart = 0;
    std::string current;
    auto close = [&](int endPoint) {
        if (shown.size() >= maxTexts) return;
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
    if (id == "shouta" || id == "shoutb" || endsWith("sample") || endsWith("smp")) return true;
    const std::string display = parameterDisplay(host, index);
    return display == "scanning..." || display.rfind("(no WAV", 0) == 0;
}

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

bool looksClamped(const std::string& typed, const std::string& shown, float normalized) {
    if (normalized > 0.0f && normalized < 1.0f) return false;
    double wanted = 0.0, got = 0.0;
    if (!leadingNumber(typed, wanted) || !leadingNumber(shown, got)) return false;
    auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-3 * std::max(1.0, std::fabs(b)); };
    const bool percent = shown.find('%') != std::string::npos;
    return !near(wanted, got) && !(percent && near(wanted * 100.0, got));
}
