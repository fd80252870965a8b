// Chunk loading on arbitrary bytes, through both the generic part and the
// extra state: every cell stays inside [0, 1], and whatever the plug-in holds
// afterwards it saves as a chunk it accepts again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Crestline& p = fuzzsupport::plugin();
    // The host's copy, exactly as long as it says: no slack to read into.
    std::vector<uint8_t> copy(data, data + size);
    if (size > 0 && (data[0] & 0x80u) != 0) {
        p.setState(copy.data() + 1, copy.size() - 1);  // the extra state alone
    } else {
        (void)p.loadChunk(copy.data(), copy.size());
    }
    fuzzsupport::requireCellsInRange(p);
    const uint8_t* saved = nullptr;
    const size_t savedSize = p.buildChunk(&saved);
    const std::vector<uint8_t> again(saved, saved + savedSize);
    fuzzsupport::require(p.loadChunk(again.data(), again.size()), "its own chunk refused");
    fuzzsupport::requireCellsInRange(p);
    return 0;
}
