// What the fuzz targets share: one plug-in instance per process whose loader
// scans only an empty folder, and a hard stop when an invariant breaks (the
// fuzzer then keeps the input that broke it).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crestline/crestline.h"

namespace fuzzsupport {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char* what) {
    if (!condition) broken(what);
}

// Points every folder the plug-in may look at to one empty folder, before
// the first instance exists (the plug-in folder is resolved once).
inline void quietFolders() {
    const char* root = std::getenv("CRESTLINE_TEST_TMP");
    const std::string folder = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/fuzz-empty";
    mkdir(folder.c_str(), 0755);
    setenv("MPC_PLUGIN_FOLDER", folder.c_str(), 1);
    setenv("CL_SHOUT_PATH", folder.c_str(), 1);
    setenv("CL_SAMPLE_PATH", folder.c_str(), 1);
}

// Lives for the whole process, as a host's instance lives for a session.
inline Crestline& plugin() {
    static Crestline* instance = [] {
        quietFolders();
        return new Crestline();
    }();
    return *instance;
}

// Every value cell inside [0, 1].
inline void requireCellsInRange(Crestline& p) {
    for (int32_t i = 0; i < p.parameterCount(); ++i) {
        const float v = p.normalizedValue(i);
        require(v >= 0.0f && v <= 1.0f, "a value cell outside [0, 1] or not a number");
    }
}

}  // namespace fuzzsupport
