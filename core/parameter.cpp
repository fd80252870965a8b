/*
 * Converts a parameter value between the normalized 0 to 1 form, the plain form and display text.
 * The kind picks the rule: toPlain limits its input and then applies the curve, toNormalized
 * limits to the range and applies the inverse curve, and formatValue expects a plain value, not a
 * normalized one. A change to a curve in one direction needs the matching change in the other, or
 * values drift on a round trip.
 */
#include "core/parameter.h"

#include <cmath>
#include <cstdio>

namespace mpc {

int32_t roundToInt(double value) {
    if (!(value == value)) return 0;
    const double r = std::round(value);  // halves away from zero
    // Both int32 limits are exact as doubles, so the cast below only sees values that fit.
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(r);
}

float clampUnit(float value) {
    if (!(value >= 0.0f)) return 0.0f;  // also catches NaN
    return value > 1.0f ? 1.0f : value;
}

float ParameterInfo::toPlain(float normalized) const {
    const float v = clampUnit(normalized);
    switch (kind) {
        case ParameterKind::Integer:
            return static_cast<float>(roundToInt(minValue + v * (maxValue - minValue)));
        case ParameterKind::Choice: {
            const int32_t n = static_cast<int32_t>(choices.size());
            if (n < 2) return 0.0f;
            // The n choices sit at n - 1 equal steps: with four, 0.5 gives 1.5, which rounds to
            // index 2.
            int32_t i = roundToInt(v * static_cast<float>(n - 1));
            if (i < 0) i = 0;
            if (i > n - 1) i = n - 1;
            return static_cast<float>(i);
        }
        case ParameterKind::Toggle:
            return v >= 0.5f ? 1.0f : 0.0f;
        case ParameterKind::Float:
        default:
            // Equal steps of v multiply by equal ratios: from 20 to 20000, 0.5 gives about 632. A
            // bound at or below zero falls through to the skew rule.
            if (logarithmic && minValue > 0.0f && maxValue > 0.0f) return minValue * std::pow(maxValue / minValue, v);
            if (skew == 1.0f) return minValue + v * (maxValue - minValue);
            return minValue + (maxValue - minValue) * std::pow(v, 1.0f / skew);
    }
}

float ParameterInfo::toNormalized(float x) const {
    switch (kind) {
        case ParameterKind::Choice: {
            const int32_t n = static_cast<int32_t>(choices.size());
            if (n < 2) return 0.0f;
            return clampUnit(x / static_cast<float>(n - 1));
        }
        case ParameterKind::Toggle:
            return x >= 0.5f ? 1.0f : 0.0f;
        default:
            break;
    }
    if (maxValue == minValue) return 0.0f;
    // The range may run downward, so the limits are ordered here, while the division below keeps
    // the direction. Limiting first also keeps a negative base out of pow.
    const float lo = minValue < maxValue ? minValue : maxValue;
    const float hi = minValue < maxValue ? maxValue : minValue;
    if (!(x == x)) x = lo;
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    if (kind == ParameterKind::Float && logarithmic && minValue > 0.0f && maxValue > 0.0f)
        return clampUnit(std::log(x / minValue) / std::log(maxValue / minValue));
    const float b = (x - minValue) / (maxValue - minValue);
    if (kind == ParameterKind::Integer) return clampUnit(b);
    return clampUnit(skew == 1.0f ? b : std::pow(b, skew));
}

std::string ParameterInfo::formatValue(float x) const {
    char text[64];
    switch (kind) {
        case ParameterKind::Integer:
            std::snprintf(text, sizeof text, "%d", roundToInt(x));
            return text;
        case ParameterKind::Choice: {
            const int32_t n = static_cast<int32_t>(choices.size());
            if (n == 0) return std::string();
            int32_t i = roundToInt(x);
            if (i < 0) i = 0;
            if (i > n - 1) i = n - 1;
            return choices[static_cast<size_t>(i)];
        }
        case ParameterKind::Toggle:
            return x >= 0.5f ? "On" : "Off";
        case ParameterKind::Float:
        default: {
            std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), static_cast<double>(x));
            // A small negative such as -0.001 prints as "-0.00" at two decimals, so the sign is
            // dropped when only zeros follow.
            if (text[0] == '-') {
                bool allZero = true;
                for (const char* p = text + 1; *p; ++p)
                    if (*p != '0' && *p != '.') allZero = false;
                if (allZero) return std::string(text + 1);
            }
            return text;
        }
    }
}

}  // namespace mpc
