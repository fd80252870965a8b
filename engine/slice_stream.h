// The render slices and the beat position, kept on the stream of frames
// rather than on the host's blocks: a slice cut by a block end finishes in
// the next block with the values it started with, and the position of every
// slice is an anchor plus a frame count. Any partition of the same stream
// into blocks then renders the same samples; only a jump of the host's
// position (a locate, a loop, the transport starting) moves the anchor.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/limits.h"

// A block whose position lies this close to the carried one continues the
// stream. Hosts that round the position they report per block (Ardour to
// its tick of 1/1920 beat) stay within twice their rounding of it.
constexpr double kSameStreamBeats = 1e-3;

struct SliceStream {
    bool started = false;               // false until the first block after a reset
    double anchorPosition = 0.0;        // the host's beat at the anchor
    double anchorBeatFrames = 22050.0;  // frames per beat at the host's tempo since the anchor
    // At the next frame to render: a whole number, exact below 2^53 frames, and
    // kept as a double because 32-bit ARM converts a 64-bit integer by a call.
    double framesSinceAnchor = 0.0;
    int32_t sliceFramesDone = kSliceFrames;  // of the slice begun last; all of them: the next frame begins one
};

// The beat of the next frame to render.
inline double carriedPosition(const SliceStream& s) {
    return s.anchorPosition + s.framesSinceAnchor / s.anchorBeatFrames;
}

inline void anchorStream(SliceStream& s, double position, double beatFrames) {
    s.anchorPosition = position;
    s.anchorBeatFrames = beatFrames;
    s.framesSinceAnchor = 0.0;
}

// At a block start (audio thread): where the host's position `ppq` (if
// `positionUsable`) meets the carried one. A playing block that continues the
// stream keeps it; one at another tempo takes its own position as the anchor
// and keeps the slices going. A playing block anywhere else, or the first
// block, is a start or a jump: the anchor moves there and the slice begun
// last is let go, so that the slices count from this block's first frame.
// A stopped block never lets a slice go; it takes its own position when it
// has a usable one that is not the carried one, and otherwise the stream
// goes on from where it was (a block without time counts its frames on).
// Returns true where the slices start again.
inline bool followHost(SliceStream& s, bool playing, bool positionUsable, double ppq, double beatFrames) {
    const bool sameTempo = std::bit_cast<uint64_t>(beatFrames) == std::bit_cast<uint64_t>(s.anchorBeatFrames);
    const bool matches = s.started && positionUsable && std::fabs(ppq - carriedPosition(s)) <= kSameStreamBeats;
    if (!s.started || (playing && !matches)) {
        anchorStream(s, positionUsable ? ppq : 0.0, beatFrames);
        s.sliceFramesDone = kSliceFrames;
        s.started = true;
        return true;
    }
    if (positionUsable && (!matches || !sameTempo))
        anchorStream(s, ppq, beatFrames);
    else if (!sameTempo)
        anchorStream(s, carriedPosition(s), beatFrames);
    return false;
}
