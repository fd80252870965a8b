// The VST 2.x face of a plug-in model: the descriptor (AEffect) a host holds,
// the dispatcher that answers its opcodes, the audio callback that asks the
// host for its time and runs one block of the model, and the MIDI the block
// sends. It knows no product.
#pragma once

#include "core/plugin.h"
#include "vst2/vst2.h"

namespace mpc {

// Fills a zeroed descriptor for a constructed plug-in and links the two; the
// plug-in and the descriptor are freed together by effClose.
AEffect* createEffect(Plugin* plugin, audioMasterCallback audioMaster);

}  // namespace mpc
