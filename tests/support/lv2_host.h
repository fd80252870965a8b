// An LV2 host's plumbing for black-box tests: crestline_lv2.so loaded with
// dlopen, one instance of it with a URID map as its one feature, its stereo
// block and its state interface.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lv2_atoms.h"
#include "lv2plugin/ports.h"
#include "scratch.h"

namespace testlv2 {

inline const LV2_Descriptor* descriptor() {
    static const LV2_Descriptor* d = [] {
        testsupport::isolatePluginFolder();
        void* library = dlopen(CRESTLINE_LV2_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        return entry ? entry(0) : nullptr;
    }();
    return d;
}

inline const LV2_State_Interface* stateInterface() {
    return static_cast<const LV2_State_Interface*>(descriptor()->extension_data(LV2_STATE__interface));
}

// One instance, instantiated with the map; the host connects its ports and
// activates it. Deactivated (where it was active) and cleaned up at its end.
struct Instance {
    UridMap map;
    LV2_Handle handle = nullptr;
    bool active = false;

    explicit Instance(double rate) : handle(descriptor()->instantiate(descriptor(), rate, "", map.features)) {}
    ~Instance() {
        if (!handle) return;
        if (active) descriptor()->deactivate(handle);
        descriptor()->cleanup(handle);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

inline void connect(Instance& instance, uint32_t port, void* data) {
    descriptor()->connect_port(instance.handle, port, data);
}

inline void activate(Instance& instance) {
    descriptor()->activate(instance.handle);
    instance.active = true;
}

// One stereo block in place.
inline void runStereo(Instance& instance, float* left, float* right, uint32_t frames) {
    connect(instance, kPortInLeft, left);
    connect(instance, kPortInRight, right);
    connect(instance, kPortOutLeft, left);
    connect(instance, kPortOutRight, right);
    descriptor()->run(instance.handle, frames);
}

}  // namespace testlv2
