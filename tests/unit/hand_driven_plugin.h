// A plug-in whose own loader thread has been stopped after its first scan,
// so that each test runs the loader's service passes itself.
#pragma once

#include <memory>

#include "crestline/crestline.h"

inline std::unique_ptr<Crestline> handDrivenPlugin() {
    auto plugin = std::make_unique<Crestline>();
    plugin->quit.store(true);
    plugin->loaderThread.join();
    plugin->quit.store(false);
    return plugin;
}
