// Control values in the display's units and back: known points of each
// scale, whatever a host can write, and the round trip over every range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "params/catalogue.h"
#include "params/descriptor.h"
#include "params/port_scale.h"

namespace {

const ParameterDescriptor& byId(const std::string& id) {
    for (const ParameterDescriptor& d : parameterDescriptors())
        if (d.info.id == id) return d;
    throw std::runtime_error("no parameter " + id);
}

TEST(PortScale, PortNumbersMeanWhatTheDisplayShows) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* id;
        float port;
        float plain;
    };
    const Case cases[] = {
        {"volume", 100.0f, 0.5f},   {"volume", 200.0f, 1.0f},       {"volume", 1e-30f, 0.0f},
        {"volume", kInf, 1.0f},     {"volume", -5.0f, 0.0f},        {"mix", 25.0f, 0.25f},
        {"lane00_0", 100.0f, 0.8f}, {"impdecay", 0.3f, 0.0f},       {"impdecay", 3.0f, 1.0f},
        {"impdecay", -kInf, 0.0f},  {"impdecay", 1e30f, 1.0f},      {"noisetone", 1.5f, 0.0f},
        {"noisetone", 15.0f, 1.0f}, {"curve", 1.0f, 1.0f / 3.0f},   {"lane02_0", -12.0f, 0.0f},
        {"lane02_0", 0.0f, 0.5f},   {"lane02_0", 12.0f, 1.0f},      {"sl6lp", 120.0f, 0.0f},
        {"sl6lp", 20000.0f, 1.0f},  {"sl6lp", 1.0f, 0.0f},          {"trigger", 2.0f, 2.0f},
        {"seed", 1e30f, 9999.0f},   {"shoutapitch", -kInf, -12.0f},
    };
    for (const Case& c : cases) {
        const PortScale scale = portScaleOf(byId(c.id));
        EXPECT_NEAR(plainFromPort(scale, c.port), c.plain, 1e-6f) << c.id << " at " << c.port;
    }
    // No number is no value: the plug-in model leaves the cell as it is.
    for (const ParameterDescriptor& d : parameterDescriptors())
        EXPECT_TRUE(std::isnan(plainFromPort(portScaleOf(d), NAN))) << d.info.id;
    EXPECT_TRUE(portIsLogarithmic(portScaleOf(byId("impdecay"))));
    EXPECT_TRUE(portIsLogarithmic(portScaleOf(byId("sl6lp"))));
    EXPECT_FALSE(portIsLogarithmic(portScaleOf(byId("lane02_0"))));
    EXPECT_FALSE(portIsLogarithmic(portScaleOf(byId("volume"))));
}

// Over every parameter's range a plain value comes back from its port number
// within a float step of itself, or where a logarithmic port's number is
// coarser (near its low end) within a float step of the range, and exactly
// at the ends.
TEST(PortScale, EveryRangeRoundTrips) {
    for (const ParameterDescriptor& d : parameterDescriptors()) {
        const PortScale scale = portScaleOf(d);
        for (int32_t k = 0; k <= 100; ++k) {
            const float plain = scale.plainLow + (scale.plainHigh - scale.plainLow) * static_cast<float>(k) / 100.0f;
            const float back = plainFromPort(scale, portFromPlain(scale, plain));
            const float step =
                std::max(std::nextafter(std::fabs(plain), 2.0f * std::fabs(plain) + 1.0f) - std::fabs(plain),
                         std::ldexp(scale.plainHigh - scale.plainLow, -23));
            if (k == 0 || k == 100)
                EXPECT_EQ(back, plain) << d.info.id;
            else
                EXPECT_LE(std::fabs(back - plain), step) << d.info.id << " at " << plain;
        }
    }
}

TEST(PortScale, ProgressCountsAsTheDisplay) {
    EXPECT_EQ(progressPercent(0), 0.0f);
    EXPECT_EQ(progressPercent(1), 3.0f);
    EXPECT_EQ(progressPercent(16), 50.0f);
    EXPECT_EQ(progressPercent(32), 100.0f);
    EXPECT_EQ(progressPercent(kProgressSteps), 100.0f);
    EXPECT_EQ(progressPercent(-4), 0.0f);
}

}  // namespace
