// The host's side of LV2 atoms: a URID map as a host keeps one, offered as
// the host's one feature (one URID per URI, handed out 1, 2, 3... in the
// order they are first asked for), and the sequences a host writes on an
// input port.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testlv2 {

struct UridMap {
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map feature{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                             auto* self = static_cast<UridMap*>(h);
                             auto it = self->ids.find(uri);
                             if (it != self->ids.end()) return it->second;
                             self->uris.push_back(uri);
                             const LV2_URID id = static_cast<LV2_URID>(self->uris.size());
                             self->ids.emplace(uri, id);
                             return id;
                         }};
    LV2_Feature mapFeature{LV2_URID__map, &feature};
    const LV2_Feature* features[2] = {&mapFeature, nullptr};

    UridMap() = default;
    UridMap(const UridMap&) = delete;  // the features point into this record
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID operator()(const char* uri) { return feature.map(this, uri); }
    std::string uriOf(LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1] : std::string(); }
};

// The forge set to write a sequence into `buffer`, its head written into `frame`.
inline void beginSequence(LV2_Atom_Forge& forge, std::vector<uint64_t>& buffer, LV2_Atom_Forge_Frame& frame) {
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * 8);
    lv2_atom_forge_sequence_head(&forge, &frame, 0);
}

// An empty sequence in `buffer`: an input port with nothing to tell.
inline void clearSequence(LV2_Atom_Forge& forge, std::vector<uint64_t>& buffer) {
    LV2_Atom_Forge_Frame frame;
    beginSequence(forge, buffer, frame);
    lv2_atom_forge_pop(&forge, &frame);
}

}  // namespace testlv2
