// The WAV parser on arbitrary bytes: it accepts or refuses, and what it
// accepts is a consistent set of channels.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "samples/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodedWav out;
    const bool accepted = parseWav(data, size, out);
    if (!accepted) return 0;
    fuzzsupport::require(!out.channels.empty() && out.channels.size() <= 16, "accepted with no or too many channels");
    const size_t frames = out.channels[0].size();
    fuzzsupport::require(frames >= 1, "accepted without a whole frame");
    fuzzsupport::require(frames <= size, "more frames than bytes");
    for (const auto& channel : out.channels)
        fuzzsupport::require(channel.size() == frames, "channels of unequal length");
    fuzzsupport::require(out.sampleRate > 0.0, "accepted at rate 0");
    return 0;
}
