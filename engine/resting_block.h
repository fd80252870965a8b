// A stopped block: its slices, or, once the engine is at rest and fed +0,
// a resting block that stands in for them.
//
// Entry: the transport is stopped (phrase trigger, or the slices' timeline
// would run on its own clock and nothing rests), the block's input is +0 on
// both sides, and
// - the block before left the engine at rest (`restState`: every unit idle,
//   see restsStopped in resting_block.cpp) with the settings, both beat
//   lengths and the slots this block has: any setting remade clears it, and
//   so does a stopped block that follows slices of a running timeline;
// - a block from that rest, fed +0, gave +0 in every sample (`resting`).
// A resting block fills the capture and ramp rings (and a quiet echo's) with
// what the slices would write, steps the echo's counter and the reverbs'
// cursors on, takes the timeline's last slice, and leaves the +0 the buffers
// hold. Exit: any block that breaks an entry condition runs its slices and
// looks for the rest again.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// A stopped block of `frames` in place on the engine's slice stream, from
// the slots Engine::processBlock picked up.
void processStoppedBlock(Engine& e, float* left, float* right, int32_t frames);  // audio thread
