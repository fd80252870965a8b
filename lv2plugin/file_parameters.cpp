/*
 * Carries sample file paths between an LV2 host and the sample loader, by patch messages while
 * playing and by saved state. Incoming paths are checked and posted to the slot's mailbox; the
 * loader's answers come back through a second mailbox and leave as patch:Set notices. The `untold`
 * flags join the two directions: reading a message or taking an answer raises them, and writing a
 * notice lowers them. Saving and restoring instead go through strings shared under
 * `selectionMutex`. Nothing works until the URIDs have been mapped, so the entry points that use
 * them test `mapped` first.
 */
#include "lv2plugin/file_parameters.h"

#include <lv2/patch/patch.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

// Walks the null-terminated feature list for a matching URI. A null list and an absent feature
// both give null, so callers need one test for either.
template <class T>
const T* featureData(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features && features[i]; ++i)
        if (features[i]->URI && std::strcmp(features[i]->URI, uri) == 0)
            return static_cast<const T*>(features[i]->data);
    return nullptr;
}

// Zero is never a valid URID, so it is refused before the search; otherwise it would match a slot
// whose URID is still at its zero default.
int32_t slotOfProperty(const FileParameterUrids& u, LV2_URID property) {
    for (int32_t s = 0; s < kFileSlotCount; ++s)
        if (property != 0 && u.slots[s] == property) return s;
    return -1;
}

// The first patch:property and patch:value of an object body, each a whole
// atom inside the body; false when a property runs past it.
bool patchFields(const FileParameterUrids& u, const uint8_t* body, uint32_t size, const LV2_Atom*& property,
                 const LV2_Atom*& value) {  // audio thread
    // Held in 64 bits so that adding a padded value size near the 32-bit limit cannot wrap and
    // send the walk backwards.
    uint64_t offset = sizeof(LV2_Atom_Object_Body);
    while (offset < size) {
        if (size - offset < sizeof(LV2_Atom_Property_Body)) return false;
        const LV2_Atom_Property_Body* p = reinterpret_cast<const LV2_Atom_Property_Body*>(body + offset);
        // The subtraction cannot go below zero, because the line above made sure the property
        // header fits.
        if (size - offset - sizeof(LV2_Atom_Property_Body) < p->value.size) return false;
        if (p->key == u.patchProperty && !property) property = &p->value;
        if (p->key == u.patchValue && !value) value = &p->value;
        // Values are padded to 8 bytes. A 4-byte URID value takes 16 + 8 bytes, so a first
        // property at offset 8 puts the next one at 32. If the body ends unpadded at 28, the
        // offset passes `size` and the loop simply ends.
        offset += sizeof(LV2_Atom_Property_Body) + lv2_atom_pad_size(p->value.size);
    }
    return true;
}

// The bytes one notice takes in the sequence: the event header, the object
// body, the patch:property URID and the patch:value path with its terminator.
uint64_t noticeBytes(uint32_t pathSize) {
    // The fixed parts come to 64 bytes. A 20-byte path needs 21 with its terminator, padded to 24,
    // which makes 88 in total.
    return sizeof(LV2_Atom_Event) + sizeof(LV2_Atom_Object_Body) + sizeof(LV2_Atom_Property_Body) +
           lv2_atom_pad_size(sizeof(LV2_URID)) + sizeof(LV2_Atom_Property_Body) + lv2_atom_pad_size(pathSize + 1);
}

}  // namespace

void mapFileParameters(FileParameters& files, const LV2_URID_Map* map) {
    if (!map) return;
    FileParameterUrids& u = files.urids;
    auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    u.atomPath = id(LV2_ATOM__Path);
    u.atomUrid = id(LV2_ATOM__URID);
    u.atomObject = id(LV2_ATOM__Object);
    u.atomBlank = id(LV2_ATOM__Blank);
    u.patchSet = id(LV2_PATCH__Set);
    u.patchGet = id(LV2_PATCH__Get);
    u.patchProperty = id(LV2_PATCH__property);
    u.patchValue = id(LV2_PATCH__value);
    for (int32_t s = 0; s < kFileSlotCount; ++s) u.slots[s] = id(kFileParameters[s].uri);
    lv2_atom_forge_init(&files.forge, const_cast<LV2_URID_Map*>(map));
    // Set last, once the URIDs and the forge are ready. Without a map it stays false and the other
    // functions here do nothing or report a missing feature.
    files.mapped = true;
}

// Reads `otype` without a size to check against, so the caller must already know that a whole
// LV2_Atom_Object_Body is there.
bool isPatchMessage(const FileParameters& files, const uint8_t* objectBody) {
    if (!files.mapped) return false;
    const LV2_URID otype = reinterpret_cast<const LV2_Atom_Object_Body*>(objectBody)->otype;
    return otype == files.urids.patchSet || otype == files.urids.patchGet;
}

void readPatchMessage(FileParameters& files, SampleSide& side, const uint8_t* objectBody, uint32_t size) {
    const FileParameterUrids& u = files.urids;
    if (!files.mapped || size < sizeof(LV2_Atom_Object_Body)) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    if (!patchFields(u, objectBody, size, property, value)) return;
    // Stays -1 when the property is absent, is not a URID or names no slot. A patch:Get tells an
    // absent property from an unknown one; a patch:Set is dropped for both.
    int32_t slot = -1;
    if (property && property->type == u.atomUrid && property->size >= sizeof(LV2_URID))
        slot = slotOfProperty(u, *reinterpret_cast<const LV2_URID*>(property + 1));
    const LV2_URID otype = reinterpret_cast<const LV2_Atom_Object_Body*>(objectBody)->otype;

    if (otype == u.patchGet) {
        // No property asks for all of them.
        if (!property)
            for (bool& untold : files.untold) untold = true;
        else if (slot >= 0)
            files.untold[slot] = true;
        return;
    }
    if (otype != u.patchSet || slot < 0) return;
    // A path: its bytes and one terminator, and nothing after it. Anything
    // else is refused here, and the host is told the slot's file again.
    bool taken = false;
    // The size must be at least 1, or the length computed below would wrap.
    if (value && value->type == u.atomPath && value->size >= 1) {
        const char* text = reinterpret_cast<const char*>(value + 1);
        const size_t length = value->size - 1;
        // For "a.wav" the size is 6 and the length 5: byte 5 must be the terminator and none may
        // stand before it.
        if (text[length] == '\0' && std::memchr(text, '\0', length) == nullptr && plausibleSamplePath(text, length))
            taken = postPath(side.files->chosen[slot], text, length);
    }
    if (!taken) files.untold[slot] = true;
}

void writeFileNotices(FileParameters& files, SampleSide& side) {
    if (!files.mapped) return;
    // Mailboxes are emptied before the port is looked at, so with no usable buffer the news is
    // still kept in `untold` for a later block.
    for (int32_t s = 0; s < kFileSlotCount; ++s)
        if (const PathText* text = takePath(side.files->held[s])) {
            files.held[s] = text;
            files.untold[s] = true;
        }
    LV2_Atom_Sequence* notify = files.notify;
    if (!notify || notify->atom.size < sizeof(LV2_Atom_Sequence)) return;
    LV2_Atom_Forge& forge = files.forge;
    const FileParameterUrids& u = files.urids;
    // On entry the atom's size field holds the buffer's capacity. It has to be read here, before
    // the sequence head overwrites it.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(notify), notify->atom.size);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    for (int32_t s = 0; s < kFileSlotCount; ++s) {
        if (!files.untold[s]) continue;
        const PathText* held = files.held[s];
        const uint32_t pathSize = held ? held->size : 0;
        // The room is checked for the whole notice beforehand, since a forge that runs out midway
        // would leave a truncated object in the sequence.
        if (forge.offset + noticeBytes(pathSize) > forge.size) continue;  // next block, when a shorter one fits now
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, u.patchSet);
        lv2_atom_forge_key(&forge, u.patchProperty);
        lv2_atom_forge_urid(&forge, u.slots[s]);
        lv2_atom_forge_key(&forge, u.patchValue);
        // `pathSize` leaves out the terminator, which the forge appends itself; noticeBytes counts
        // it.
        lv2_atom_forge_path(&forge, held ? held->bytes : "", pathSize);
        lv2_atom_forge_pop(&forge, &object);
        files.untold[s] = false;
    }
    lv2_atom_forge_pop(&forge, &sequence);
}

LV2_State_Status saveFilePaths(const FileParameters& files, SampleSide& side, LV2_State_Store_Function store,
                               LV2_State_Handle state, const LV2_Feature* const* features) {
    if (!files.mapped) return LV2_STATE_ERR_NO_FEATURE;
    const auto* mapPath = featureData<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto* freePath = featureData<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    LV2_State_Status status = LV2_STATE_SUCCESS;
    try {
        std::string paths[kFileSlotCount];
        {
            // The paths are copied under the lock so that the host's callbacks below run without
            // holding it.
            std::lock_guard<std::mutex> lock(side.selectionMutex);
            for (int32_t s = 0; s < kFileSlotCount; ++s) paths[s] = side.heldPaths[s];
        }
        for (int32_t s = 0; s < kFileSlotCount; ++s) {
            if (paths[s].empty()) continue;
            char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, paths[s].c_str()) : nullptr;
            const char* stored = abstract ? abstract : paths[s].c_str();
            // The terminator is stored too, because restoring refuses a path without one.
            const LV2_State_Status stored_status =
                store(state, files.urids.slots[s], stored, std::strlen(stored) + 1, files.urids.atomPath,
                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
            // The first failure is what gets returned, but the remaining slots are still stored.
            if (stored_status != LV2_STATE_SUCCESS && status == LV2_STATE_SUCCESS) status = stored_status;
            if (abstract) {
                if (freePath)
                    freePath->free_path(freePath->handle, abstract);
                else
                    std::free(abstract);
            }
        }
    } catch (const std::exception&) {
        // String copies can throw, and an exception must not unwind into the host's C code.
        return LV2_STATE_ERR_UNKNOWN;
    }
    return status;
}

void restoreFilePaths(const FileParameters& files, SampleSide& side, LV2_State_Retrieve_Function retrieve,
                      LV2_State_Handle state, const LV2_Feature* const* features) {
    if (!files.mapped) return;
    const auto* mapPath = featureData<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto* freePath = featureData<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    try {
        std::string paths[kFileSlotCount];
        for (int32_t s = 0; s < kFileSlotCount; ++s) {
            size_t size = 0;
            uint32_t type = 0, flags = 0;
            const void* data = retrieve(state, files.urids.slots[s], &size, &type, &flags);
            if (!data || type != files.urids.atomPath || size == 0 || size > kMaxSamplePathBytes) continue;
            const char* text = static_cast<const char*>(data);
            // The first terminator found must be the last byte. Finding none gives null, which is
            // refused as well.
            if (std::memchr(text, '\0', size) != text + size - 1) continue;  // one terminator, at the end
            char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, text) : nullptr;
            // Copied into a string first, as the host's buffer is released just below.
            std::string path = absolute ? absolute : text;
            if (absolute) {
                if (freePath)
                    freePath->free_path(freePath->handle, absolute);
                else
                    std::free(absolute);
            }
            // Tested after mapping, since the absolute form is the one handed on. A refused path
            // leaves its slot's entry empty.
            if (plausibleSamplePath(path.data(), path.size())) paths[s].swap(path);
        }
        std::lock_guard<std::mutex> lock(side.selectionMutex);
        // Every slot is replaced, so paths left from an earlier restore do not survive where this
        // state has none.
        for (int32_t s = 0; s < kFileSlotCount; ++s) side.restoredPaths[s].swap(paths[s]);
    } catch (const std::exception&) {
        // Unwinding has already released any lock taken in the try block, so this call can take
        // the mutex itself.
        forgetRestoredFilePaths(side);
    }
}

// Takes `selectionMutex`, which is not recursive, so the caller must not hold it.
void forgetRestoredFilePaths(SampleSide& side) {
    std::lock_guard<std::mutex> lock(side.selectionMutex);
    for (std::string& path : side.restoredPaths) path.clear();
}
