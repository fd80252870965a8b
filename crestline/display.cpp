// Display texts: units and scales, step and lane values, the progress and
// the live status line.
#include <cmath>
#include <cstdio>

#include "crestline/crestline.h"
#include "engine/engine.h"

namespace {

int32_t rounded(double v) { return mpc::roundToInt(v); }

bool writeStatus(const Crestline& plugin, char* text) {
    const Timeline& tl = plugin.engine->timeline;
    const int32_t status = tl.status.load(std::memory_order_relaxed);
    const double bars = tl.barsToDrop.load(std::memory_order_relaxed);
    switch (status) {
        case kStatusStopped:
            std::snprintf(text, mpc::kDisplayTextSize, "STOPPED  -  press play");
            break;
        case kStatusWaiting:
            std::snprintf(text, mpc::kDisplayTextSize, "WAITING  -  drop in %.1f bars", bars);
            break;
        case kStatusArmed:
            std::snprintf(text, mpc::kDisplayTextSize, "ARMED  -  drop in %.1f bars", bars);
            break;
        case kStatusBuilding:
            std::snprintf(text, mpc::kDisplayTextSize, "BUILDING  -  %.1f bars to the drop", bars);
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
