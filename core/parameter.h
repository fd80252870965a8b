// One parameter's description and the conversions between the host's
// normalized values and the plain values the engine, programs and chunks use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpc {

enum class ParameterKind : int32_t { Float = 0, Integer = 1, Toggle = 2, Choice = 3 };

struct ParameterInfo {
    ParameterKind kind = ParameterKind::Float;
    std::string id;
    std::string name;
    std::string label;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    float skew = 1.0f;
    bool logarithmic = false;
    int32_t decimals = 2;
    bool automatable = true;
    std::vector<std::string> choices;
    std::string shortLabel;  // at most 7 characters, unique: a narrow display's name
    std::string category;    // the group of controls it belongs to ("Shouts", "Perc 1")

    float toPlain(float normalized) const;
    float toNormalized(float plain) const;
    std::string formatValue(float plain) const;
};

struct Program {
    std::string name;
    std::vector<float> values;  // plain values by parameter index
};

// Nearest whole number, halves away from zero; NaN gives 0 and the result is
// held inside the int32 range so that no conversion is undefined.
int32_t roundToInt(double value);

// Limits to [lo, hi]; NaN gives lo.
float clampUnit(float value);

}  // namespace mpc
