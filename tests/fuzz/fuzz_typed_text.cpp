// Typed values on arbitrary text: the first two bytes choose the parameter,
// the rest is the text. Accepted or not, the cell stays inside [0, 1] and the
// parameter still has a display text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    Crestline& p = fuzzsupport::plugin();
    const int32_t index = static_cast<int32_t>((data[0] | (data[1] << 8)) % p.parameterCount());
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    (void)p.setParameterFromText(index, text.c_str());
    const float v = p.normalizedValue(index);
    fuzzsupport::require(v >= 0.0f && v <= 1.0f, "a typed value left the cell outside [0, 1]");
    const std::string shown = p.parameterText(index);
    fuzzsupport::require(shown.size() < 96, "a display text longer than its buffer");
    return 0;
}
