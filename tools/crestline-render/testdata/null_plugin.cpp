// A plug-in that refuses to start: its entry answers with no effect, as a
// plug-in does when it cannot be built.
#include "vst2/vst2.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (audioMaster) audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    return nullptr;
}
