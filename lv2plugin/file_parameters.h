// The 13 sample selections as LV2 file parameters: a host sets one with a
// patch:Set of an atom:Path on the control input, asks with patch:Get, and
// hears each slot's file on the notification port; the state keeps one
// mapped path per slot beside the chunk, so a session moved with its files
// finds them again.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>

#include "samples/sample_files.h"
#include "samples/sample_side.h"

struct FileParameter {
    const char* uri;  // the patch property, also the state key of the slot's path
    const char* label;
};

// In the slot order of the saved labels.
inline constexpr FileParameter kFileParameters[kFileSlotCount] = {
    {"urn:kestraven:crestline2#shouta", "Shout A File"},
    {"urn:kestraven:crestline2#shoutb", "Shout B File"},
    {"urn:kestraven:crestline2#fxsample", "FX Sample File"},
    {"urn:kestraven:crestline2#impsample", "Impact Sample File"},
    {"urn:kestraven:crestline2#sl0smp", "Perc 1 File"},
    {"urn:kestraven:crestline2#sl1smp", "Perc 2 File"},
    {"urn:kestraven:crestline2#sl2smp", "Riser 1 File"},
    {"urn:kestraven:crestline2#sl3smp", "Riser 2 File"},
    {"urn:kestraven:crestline2#sl4smp", "Candy 1 File"},
    {"urn:kestraven:crestline2#sl5smp", "Candy 2 File"},
    {"urn:kestraven:crestline2#sl6smp", "Impact 1 File"},
    {"urn:kestraven:crestline2#sl7smp", "Impact 2 File"},
    {"urn:kestraven:crestline2#sl8smp", "Cymbal File"},
};

// The notification port's smallest useful buffer: one notice of the longest
// path taken, with room to spare.
inline constexpr uint32_t kNotifyMinimumBytes = 8192;

struct FileParameterUrids {
    LV2_URID atomPath = 0, atomUrid = 0, atomObject = 0, atomBlank = 0;
    LV2_URID patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0;
    LV2_URID slots[kFileSlotCount] = {};
};

struct FileParameters {
    FileParameterUrids urids;
    LV2_Atom_Forge forge{};
    bool mapped = false;
    LV2_Atom_Sequence* notify = nullptr;  // the host's notification buffer, when it connects one
    // Audio thread: the file each slot was last said to hold (the loader's
    // text, valid until the next take from the same mailbox; null: none yet)
    // and the slots the host is still to be told about.
    const PathText* held[kFileSlotCount] = {};
    bool untold[kFileSlotCount] = {};
};

void mapFileParameters(FileParameters& files, const LV2_URID_Map* map);  // host thread, at instantiation

// Whether an object body (LV2_Atom_Object_Body and its properties) is a
// patch:Set or patch:Get.
bool isPatchMessage(const FileParameters& files, const uint8_t* objectBody);
// Takes a patch message of `size` body bytes: a set path goes to the loader,
// a question marks the slots to tell about. Every size is checked first.
void readPatchMessage(FileParameters& files, SampleSide& side, const uint8_t* objectBody,
                      uint32_t size);  // audio thread
// Writes the notification port's sequence: a patch:Set for every slot whose
// file changed or was asked for, as many as the host's buffer holds (the rest
// follow in the next blocks).
void writeFileNotices(FileParameters& files, SampleSide& side);  // audio thread

// One atom:Path per slot that holds a file, abstract through the host's
// state:mapPath when it gives one.
LV2_State_Status saveFilePaths(const FileParameters& files, SampleSide& side, LV2_State_Store_Function store,
                               LV2_State_Handle state, const LV2_Feature* const* features);  // host thread
// Hands the saved paths (absolute again through state:mapPath) to the loader,
// to be taken with the chunk's labels; a path that cannot be a sample file is
// dropped here and its slot falls back to its label.
void restoreFilePaths(const FileParameters& files, SampleSide& side, LV2_State_Retrieve_Function retrieve,
                      LV2_State_Handle state, const LV2_Feature* const* features);  // host thread
// After a refused chunk: the paths are not taken.
void forgetRestoredFilePaths(SampleSide& side);  // host thread
