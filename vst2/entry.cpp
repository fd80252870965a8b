// The one exported symbol: a host hands us its callback and gets a descriptor.
#include <new>

#include "crestline/crestline.h"
#include "vst2/effect.h"
#include "vst2/vst2.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    try {
        if (audioMaster && audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
        Crestline* plugin = new Crestline();
        AEffect* effect = mpc::createEffect(plugin, audioMaster);
        if (!effect) {
            delete plugin;
            return nullptr;
        }
        return effect;
    } catch (...) {
        return nullptr;
    }
}
