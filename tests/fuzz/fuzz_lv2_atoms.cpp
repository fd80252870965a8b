// The LV2 build's atom input on arbitrary bytes: a sequence (its header
// included) on the transport port, run over a block. Every read stays inside
// the sequence the host gave, and the output stays finite.
//
// Input: byte 0 chooses how the header's size is taken (bit 0 clear: the
// bytes present, as an honest host says; set: as the input says, the buffer
// then holding exactly that many bytes, zeros past the input), byte 1 the
// block length - 1, then the sequence: size, type, body. URIDs are small
// numbers handed out in the order the plug-in asks for them, so mutations
// reach real types and keys (1 Blank, 2 Object, 3 Chunk, 4 Float, 5 Double,
// 6 Int, 7 Long, 8 time:Position, 9 frame, 10 speed, 11 bar, 12 barBeat,
// 13 beat, 14 beatUnit, 15 beatsPerBar, 16 beatsPerMinute).
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "lv2plugin/ports.h"
#include "tests/support/lv2_atoms.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

// The plug-in reads no sequence declared longer than this (a megabyte); past
// it the buffer holds only the bytes present.
constexpr uint32_t kLargestDeclared = 1u << 20;

struct Rig {
    testlv2::UridMap map;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<float> controls;
    float left[256] = {}, right[256] = {};

    Rig() {
        fuzzsupport::quietFolders();
        descriptor = lv2_descriptor(0);
        handle = descriptor->instantiate(descriptor, 48000.0, "", map.features);
        fuzzsupport::require(handle != nullptr, "no instance");
        controls.assign(kParameterCount, 0.0f);
        for (uint32_t i = 0; i < kParameterCount; ++i)
            descriptor->connect_port(handle, kFirstParameterPort + i, &controls[i]);
        // Unconnected controls would hold 0 everywhere; a quiet port of NaN
        // leaves each cell at its default (a NaN store never reaches a cell).
        for (float& c : controls) c = std::nanf("");
        descriptor->activate(handle);
    }
};

Rig& rig() {
    static Rig* r = new Rig();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 + sizeof(LV2_Atom)) return 0;
    Rig& r = rig();
    const bool declared = (data[0] & 1u) != 0;
    const uint32_t frames = 1u + data[1];
    const uint8_t* sequence = data + 2;
    const size_t present = size - 2;
    uint32_t claimed = 0;
    std::memcpy(&claimed, sequence, 4);

    // The host's buffer, exactly as long as the header says it is (or as the
    // bytes present when the size is past any real buffer).
    size_t length = present;
    if (!declared) {
        claimed = static_cast<uint32_t>(present - sizeof(LV2_Atom));
    } else if (claimed <= kLargestDeclared) {
        length = sizeof(LV2_Atom) + claimed;
    }
    std::unique_ptr<uint64_t[]> buffer(new uint64_t[(length + 7) / 8]());
    std::memcpy(buffer.get(), sequence, present < length ? present : length);
    std::memcpy(buffer.get(), &claimed, 4);

    for (uint32_t i = 0; i < frames; ++i) r.left[i] = r.right[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
    r.descriptor->connect_port(r.handle, kPortInLeft, r.left);
    r.descriptor->connect_port(r.handle, kPortInRight, r.right);
    r.descriptor->connect_port(r.handle, kPortOutLeft, r.left);
    r.descriptor->connect_port(r.handle, kPortOutRight, r.right);
    r.descriptor->connect_port(r.handle, kPortTransport, buffer.get());
    r.descriptor->run(r.handle, frames);
    for (uint32_t i = 0; i < frames; ++i)
        fuzzsupport::require(std::isfinite(r.left[i]) && std::isfinite(r.right[i]), "a sample not finite");
    return 0;
}
