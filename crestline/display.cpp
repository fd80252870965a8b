// Display texts: units and scales, step and lane values, the progress and
// the live status line.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "crestline/crestline.h"
#include "engine/engine.h"
#include "samples/sample_loader.h"

namespace {

int32_t rounded(double v) { return mpc::roundToInt(v); }

// A status line with its bar count, whole within what reaches a host: one
// decimal where the line fits, whole bars where only they fit (never at a
// bar count the timeline makes), and a short exponent for a count no song has.
void writeBarsLine(char* text, const char* before, double bars, const char* after) {
    const size_t words = std::strlen(before) + std::strlen(after);
    char number[48];
    std::snprintf(number, sizeof number, "%.1f", bars);
    if (words + std::strlen(number) > mpc::kHostTextLength) std::snprintf(number, sizeof number, "%.0f", bars);
    if (words + std::strlen(number) > mpc::kHostTextLength) std::snprintf(number, sizeof number, "%.0e", bars);
    std::snprintf(text, mpc::kDisplayTextSize, "%s%s%s", before, number, after);
}

bool writeStatus(const Crestline& plugin, char* text) {
    const Timeline& tl = plugin.engine->timeline;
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
    if (status == kStatusWaiting && rounded(plugin.plainValue(kParamTrigger)) == 1)
        std::snprintf(text, mpc::kDisplayTextSize, "MANUAL  -  hit FIRE");
    return true;
}

bool writePercent(char* text, double scaled) {
    std::snprintf(text, mpc::kDisplayTextSize, "%d%%", rounded(scaled));
    return true;
}

}  // namespace

bool Crestline::getParameterDisplay(uint32_t index, char* text, float plain) {
    const double v = plain;
    const size_t size = mpc::kDisplayTextSize;
    const int32_t i = static_cast<int32_t>(index);
    switch (i) {
        case 0:
        case 93:
            return writePercent(text, v * 200.0);
        case 10:
            std::snprintf(text, size, "%d", rounded(v));
            return true;
        case kParamProgress: {
            const int32_t p = rounded(v * 33.0);
            if (p == 33)
                std::snprintf(text, size, "DROP");
            else if (p == 0)
                std::snprintf(text, size, "-");
            else
                std::snprintf(text, size, "%d%%", (p * 100) / 32);
            return true;
        }
        case kParamStatus:
            return writeStatus(*this, text);
        case 15:
            std::snprintf(text, size, "%.1f kHz", 1.5 * std::pow(10.0, v));
            return true;
        case 16:
            std::snprintf(text, size, "%.1fx", 0.5 * std::pow(2.0, 3.0 * v));
            return true;
        case 18:
        case 22:
        case 29:
        case 71:
        case 81:
            std::snprintf(text, size, "+%d st", rounded(v));
            return true;
        case 26:
            std::snprintf(text, size, "%.2f s", 0.3 * std::pow(10.0, v));
            return true;
        case kParamShoutA:
        case kParamShoutB:
        case kParamFxSample:
        case kParamImpSample:
            return writeSelectionText(*this, i, normalizedValue(i), text);
        case 36:
        case 40:
        case 80:
        case 86:
            std::snprintf(text, size, "%+d st", rounded(v));
            return true;
        case 58:
            std::snprintf(text, size, "%d oct", rounded(v));
            return true;
        default:
            break;
    }

    if (i >= kFirstStepParam && i < kFirstLaneParam) {
        const int32_t lane = (i - kFirstStepParam) / 16;
        switch (lane % 3) {
            case 0:
                return writePercent(text, v * 125.0);
            case 1:
                return writePercent(text, v * 100.0);
            default:
                std::snprintf(text, size, "%+.1f st", (v - 0.5) * 24.0);
                return true;
        }
    }

    if (i >= kFirstLaneParam && i < kParameterCount) {
        int32_t lane = kLaneCount - 1;
        while (lane > 0 && i < kFirstLaneParam + kLaneStarts[lane]) --lane;
        const int32_t h = i - (kFirstLaneParam + kLaneStarts[lane]);
        if (h == 0) return writeSelectionText(*this, i, normalizedValue(i), text);
        if (h == 4) {
            std::snprintf(text, size, "%+d st", rounded(v));
            return true;
        }
        if (h == 9 && lane <= 3) {
            std::snprintf(text, size, "+%d st", rounded(v));
            return true;
        }
        if (h == 10 && (lane == 4 || lane == 5)) {
            std::snprintf(text, size, "+/-%d st", rounded(v));
            return true;
        }
        if (h == 7 && lane >= 6) {
            if (v >= 0.99) {
                std::snprintf(text, size, "Open");
                return true;
            }
            const double f = 120.0 * std::pow(166.66667, v);
            if (f >= 1000.0)
                std::snprintf(text, size, "%.1f kHz", f / 1000.0);
            else
                std::snprintf(text, size, "%d Hz", static_cast<int32_t>(f));
            return true;
        }
    }

    if (i >= 0 && i < parameterCount()) {
        const mpc::ParameterInfo& info = parameters[index];
        if (info.kind == mpc::ParameterKind::Float && info.minValue == 0.0f && info.maxValue == 1.0f)
            return writePercent(text, v * 100.0);
    }
    return false;
}

// Typed texts in the display's own units: what a parameter shows, typed
// back, sets the value it shows. Each scale below is the inverse of its
// text above.
namespace {

enum class Scale { None, Percent, Identity, Kilohertz, Curve, Seconds, StepPitch, LaneLowpass, Progress, Selection };

struct DisplayScale {
    Scale scale = Scale::None;
    double factor = 1.0;    // Percent: the display's percent at plain 1
    const char* unit = "";  // Identity: the unit after the number
};

DisplayScale displayScaleOf(const Crestline& plugin, int32_t i) {
    switch (i) {
        case 0:
        case 93:
            return {Scale::Percent, 200.0};
        case kParamProgress:
            return {Scale::Progress};
        case kParamStatus:
        case 10:
            return {};
        case 15:
            return {Scale::Kilohertz};
        case 16:
            return {Scale::Curve};
        case 18:
        case 22:
        case 29:
        case 71:
        case 81:
        case 36:
        case 40:
        case 80:
        case 86:
            return {Scale::Identity, 1.0, "st"};
        case 26:
            return {Scale::Seconds};
        case kParamShoutA:
        case kParamShoutB:
        case kParamFxSample:
        case kParamImpSample:
            return {Scale::Selection};
        case 58:
            return {Scale::Identity, 1.0, "oct"};
        default:
            break;
    }
    if (i >= kFirstStepParam && i < kFirstLaneParam) {
        switch ((i - kFirstStepParam) / 16 % 3) {
            case 0:
                return {Scale::Percent, 125.0};
            case 1:
                return {Scale::Percent, 100.0};
            default:
                return {Scale::StepPitch};
        }
    }
    if (i >= kFirstLaneParam && i < kParameterCount) {
        int32_t lane = kLaneCount - 1;
        while (lane > 0 && i < kFirstLaneParam + kLaneStarts[lane]) --lane;
        const int32_t h = i - (kFirstLaneParam + kLaneStarts[lane]);
        if (h == 0) return {Scale::Selection};
        if (h == 4 || (h == 9 && lane <= 3) || (h == 10 && (lane == 4 || lane == 5)))
            return {Scale::Identity, 1.0, "st"};
        if (h == 7 && lane >= 6) return {Scale::LaneLowpass};
    }
    if (i >= 0 && i < plugin.parameterCount()) {
        const mpc::ParameterInfo& info = plugin.parameters[static_cast<size_t>(i)];
        if (info.kind == mpc::ParameterKind::Float && info.minValue == 0.0f && info.maxValue == 1.0f)
            return {Scale::Percent, 100.0};
    }
    return {};
}

std::string trimmed(const char* text) {
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') ++begin;
    size_t n = std::strlen(begin);
    while (n > 0 && (begin[n - 1] == ' ' || begin[n - 1] == '\t' || begin[n - 1] == '\n' || begin[n - 1] == '\r')) --n;
    return std::string(begin, n);
}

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
    const int32_t listIndex = selectionListOf(index);
    if (listIndex < 0 || !plugin.libraryReady.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(plugin.libraryMutex);
    const SampleList& list = plugin.library.lists[listIndex];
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

// The plain value a number in the display's unit stands for; false when the
// unit is not the display's.
bool plainFromNumber(const DisplayScale& d, double x, const std::string& unit, float& plain) {
    auto logOf = [](double ratio, double base) {  // log_base(ratio), held to the display's range
        if (!(ratio > 0.0)) return 0.0;
        const double v = std::log(ratio) / std::log(base);
        return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
    };
    double v = 0.0;
    switch (d.scale) {
        case Scale::Percent:
            if (unit != "%") return false;
            v = x / d.factor;
            break;
        case Scale::Identity:
            if (unit != d.unit) return false;
            v = x;
            break;
        case Scale::Kilohertz:
            if (unit == "khz")
                v = logOf(x / 1.5, 10.0);
            else if (unit == "hz")
                v = logOf(x / 1500.0, 10.0);
            else
                return false;
            break;
        case Scale::Curve:
            if (unit != "x") return false;
            v = logOf(x / 0.5, 8.0);
            break;
        case Scale::Seconds:
            if (unit == "s")
                v = logOf(x / 0.3, 10.0);
            else if (unit == "ms")
                v = logOf(x / 300.0, 10.0);
            else
                return false;
            break;
        case Scale::StepPitch:
            if (unit != "st") return false;
            v = x / 24.0 + 0.5;
            break;
        case Scale::LaneLowpass:
            if (unit == "khz")
                v = logOf(x * 1000.0 / 120.0, 166.66667);
            else if (unit == "hz")
                v = logOf(x / 120.0, 166.66667);
            else
                return false;
            break;
        case Scale::Progress: {
            if (unit != "%") return false;
            // The step whose text this is, or the nearest one.
            int32_t step = mpc::roundToInt(x * 32.0 / 100.0);
            for (int32_t p = 1; p <= 32; ++p)
                if ((p * 100) / 32 == mpc::roundToInt(x)) step = p;
            step = step < 1 ? 1 : step > 32 ? 32 : step;
            v = step / 33.0;
            break;
        }
        default:
            return false;
    }
    if (std::isnan(v)) return false;
    plain = static_cast<float>(v);
    return true;
}

}  // namespace

bool Crestline::parameterFromText(uint32_t index, const char* text, float& plain) {
    const int32_t i = static_cast<int32_t>(index);
    const DisplayScale d = displayScaleOf(*this, i);
    if (d.scale == Scale::None) return false;
    const std::string typed = trimmed(text);
    const std::string word = lowered(typed);
    if (d.scale == Scale::Selection) return selectionFromText(*this, i, typed, plain);
    if (d.scale == Scale::Progress && (word == "drop" || word == "-")) {
        plain = word == "drop" ? 1.0f : 0.0f;
        return true;
    }
    if (d.scale == Scale::LaneLowpass && word == "open") {
        plain = 1.0f;
        return true;
    }

    const char* begin = typed.c_str();
    if (std::strncmp(begin, "+/-", 3) == 0) begin += 3;  // a spread: "+/-5 st"
    char* end = nullptr;
    const double x = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(x)) return false;
    const std::string unit = lowered(trimmed(end));
    if (unit.empty() || !plainFromNumber(d, x, unit, plain)) return false;  // a bare number is a plain value

    // The display rounds or cuts its number: the value lands inside the
    // stretch that shows the text typed, a few steps of the stored value
    // away at most where it came out on the edge of it.
    const mpc::ParameterInfo& info = parameters[index];
    auto shows = [&](float normalized) {
        char shown[mpc::kDisplayTextSize] = {};
        if (!getParameterDisplay(index, shown, info.toPlain(normalized))) return false;
        return lowered(shown) == word;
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
