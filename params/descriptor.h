// One parameter as everything that shows or reads it sees it: the host's
// record (id, name, kind, range, default, label, choices), a short name, its
// group, and how its value shows and is typed back in its own unit and scale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/parameter.h"
#include "params/display_format.h"

struct ParameterDescriptor {
    mpc::ParameterInfo info;
    std::string shortName;  // at most 15 characters (lv2:shortName)
    std::string group;      // the part of the plug-in it belongs to ("Shouts", "Impact 1")
    DisplayFormat display;
    // The curve the engine reads the value through, where it reads one: the
    // display's own for a scaled display, else given with the parameter.
    std::optional<Scale> engine;
};

// All parameters in index order, built on the first call (host thread) and
// never changed after.
const std::vector<ParameterDescriptor>& parameterDescriptors();
