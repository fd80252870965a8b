// Port values in the display's own units, both ways.
#include "params/port_scale.h"

#include <cmath>
#include <cstring>

#include "params/display_format.h"
#include "params/portable_math.h"

namespace {

// Builds a parameter's port record and converts values across it both ways. portScaleOf picks the
// map first and then runs forward on the two plain ends to get the port range, so both conversions
// need a finished record. plainFromPort clamps, inverts and clamps again; portFromPlain tests its
// own answers by sending them back through plainFromPort and comparing bits.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float forward(const PortScale& s, float plain) {
    switch (s.map) {
        case PortScale::Map::Times:
            return static_cast<float>(static_cast<double>(plain) * s.factor);
        case PortScale::Map::Curve:
            return static_cast<float>(static_cast<double>(scaled(s.scale, plain)) * s.factor);
        case PortScale::Map::Plain:
        default:
            return plain;
    }
}

// The inverse of a curve in double precision through the portable maths.
double uncurved(const Scale& s, double x) {
    switch (s.curve) {
        case Scale::Curve::Power:
            // For a = 2 and b = 4, x = 8 gives log2(4) / log2(4) = 1.
            return pm::log2(x / s.a) / pm::log2(static_cast<double>(s.b));
        case Scale::Curve::TwoToThe:
            return pm::log2(x / s.a) / s.b;
        case Scale::Curve::Linear:
        default:
            return x / s.a + s.b;
    }
}

}  // namespace

PortScale portScaleOf(const ParameterDescriptor& d) {
    PortScale s;
    // A descriptor with its ends reversed still gives plainLow <= plainHigh, which the clamps rely
    // on.
    s.plainLow = d.info.minValue < d.info.maxValue ? d.info.minValue : d.info.maxValue;
    s.plainHigh = d.info.minValue < d.info.maxValue ? d.info.maxValue : d.info.minValue;
    const DisplayFormat& f = d.display;
    switch (f.form) {
        case DisplayForm::Percent:
            s.map = PortScale::Map::Times;
            s.factor = static_cast<float>(f.factor);
            break;
        case DisplayForm::Scaled:
        case DisplayForm::Cutoff:
            s.map = PortScale::Map::Curve;
            s.scale = f.scale;
            s.factor = static_cast<float>(f.factor);
            break;
        default:
            s.map = PortScale::Map::Plain;
            break;
    }
    // Must follow the switch, since forward reads map, scale and factor.
    s.portLow = forward(s, s.plainLow);
    s.portHigh = forward(s, s.plainHigh);
    return s;
}

float plainFromPort(const PortScale& s, float port) {  // any thread
    if (std::isnan(port)) return port;
    double x = port >= s.portLow ? port : s.portLow;
    if (x > s.portHigh) x = s.portHigh;
    double v = x;
    switch (s.map) {
        case PortScale::Map::Times:
            // With a factor of 200, port 100 comes back as plain 0.5.
            v = x / s.factor;
            break;
        case PortScale::Map::Curve:
            v = uncurved(s.scale, x / s.factor);
            break;
        case PortScale::Map::Plain:
        default:
            break;
    }
    // Written negated so that a NaN from the logarithm also lands on plainLow.
    if (!(v >= s.plainLow)) v = s.plainLow;
    if (v > s.plainHigh) v = s.plainHigh;
    return static_cast<float>(v);
}

float portFromPlain(const PortScale& s, float plain) {
    const float shown = forward(s, plain);
    if (!std::isfinite(shown) || bitsOf(plainFromPort(s, shown)) == bitsOf(plain)) return shown;
    // A few floats either side: the display's number rounded the other way.
    float up = shown, down = shown;
    for (int32_t step = 0; step < 8; ++step) {
        // The target lies past the end, so a step from portHigh leaves the range and is rejected
        // below.
        up = std::nextafter(up, s.portHigh + 1.0f);
        down = std::nextafter(down, s.portLow - 1.0f);
        if (up <= s.portHigh && bitsOf(plainFromPort(s, up)) == bitsOf(plain)) return up;
        if (down >= s.portLow && bitsOf(plainFromPort(s, down)) == bitsOf(plain)) return down;
    }
    // No neighbour came back as the same bits, as when plain lies outside the range.
    return shown;
}

bool portIsLogarithmic(const PortScale& s) {
    return s.map == PortScale::Map::Curve && s.scale.curve != Scale::Curve::Linear && s.portLow > 0.0f;
}

float progressPercent(int32_t step) {
    if (step <= 0) return 0.0f;
    if (step >= kProgressSteps) return 100.0f;
    // Whole percents, rounded down: with 33 steps, step 1 gives 3, 16 gives 50 and 32 already
    // gives 100.
    return static_cast<float>((step * 100) / (kProgressSteps - 1));
}
