#include "samples/sample_loader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "core/parameter.h"
#include "engine/engine.h"
#include "samples/sample_files.h"
#include "samples/sample_scan.h"
#include "samples/wav_reader.h"

const std::string kUnresolvedPath(1, '\x01');
const std::string kRestoredPath(1, '\x02');
const std::string kMissingPath(1, '\x03');

namespace {

constexpr auto kPassPeriod = std::chrono::milliseconds(15);

// "status" carries no meaning of its own: it only has to move so that hosts
// that redraw on value changes ask for the status line again.
constexpr float kStatusTickStep = 0.0137f;
constexpr int32_t kStatusRepeatLimit = 19;  // a change at least every 20 passes

constexpr int32_t kTopProgressStep = 33;

bool isLaneSlot(const SelectionSlot& slot) { return slot.levelParam >= 0; }

// A failed or impossible load is an empty slot, never a dead thread.
std::unique_ptr<SampleBuffer> loadOrNothing(const std::string& path, double maxSeconds, uint64_t maxBytes,
                                            bool& tooLarge) {
    tooLarge = false;
    if (path.empty()) return nullptr;
    try {
        return loadSample(path, maxSeconds, maxBytes, &tooLarge);
    } catch (const std::exception&) {
        return nullptr;
    }
}

uint64_t bytesOf(const SampleBuffer* buffer) {
    return buffer == nullptr ? 0 : (uint64_t{buffer->left.size()} + buffer->right.size()) * sizeof(float);
}

// What a slot's new buffer may take: the slot's bound, and what the other
// slots leave of the whole (halved for a slot that keeps a reversed copy too).
uint64_t sampleBytesAllowed(const SampleSide& plugin, const SelectionSlot& slot) {
    uint64_t others = 0;
    for (int32_t e = 0; e < kSampleSlotCount; ++e)
        if (e != slot.engineSlot && e != slot.reverseSlot) others += bytesOf(plugin.retainedSamples[e].get());
    uint64_t left = others < kMaxSampleBytes ? kMaxSampleBytes - others : 0;
    if (slot.reverseSlot >= 0) left /= 2;
    return std::min(kMaxSlotSampleBytes, left);
}

std::unique_ptr<SampleBuffer> reversedOrNothing(const SampleBuffer* buffer) {
    if (buffer == nullptr) return nullptr;
    try {
        return reversedCopy(*buffer);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A slot's new buffer handed to the engine, and its reversed copy with it
// where the slot plays one (nothing for both where the buffer is nothing).
void publishSlotSample(SampleSide& plugin, LoaderState& state, const SelectionSlot& slot,
                       std::unique_ptr<SampleBuffer> buffer) {
    Engine& engine = *plugin.engine;
    if (slot.reverseSlot >= 0)
        publishSample(engine, slot.reverseSlot, plugin.retainedSamples[slot.reverseSlot],
                      reversedOrNothing(buffer.get()), state.retired);
    publishSample(engine, slot.engineSlot, plugin.retainedSamples[slot.engineSlot], std::move(buffer), state.retired);
}

void publishMissingNames(SampleSide& plugin, const LoaderState& state) {
    std::lock_guard<std::mutex> lock(plugin.selectionMutex);
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) plugin.missingNames[s] = state.missingNames[s];
}

// The slot chooses from the library's list for its role again.
void forgetChosenFolder(SampleSide& plugin, int32_t s) {
    SampleList old;
    std::lock_guard<std::mutex> lock(plugin.libraryMutex);
    if (plugin.chosenFolders[s].empty()) return;
    plugin.chosenFolders[s].clear();
    old.swap(plugin.folderLists[s]);  // freed after the lock is let go (declared before it)
}

// A rescan reads each chosen file's folder again, keeping the selected file
// in the list's window.
void rescanChosenFolders(SampleSide& plugin, const SampleEntry (&chosen)[kSelectionSlotCount]) {
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(plugin.libraryMutex);
            folder = plugin.chosenFolders[s];
        }
        if (folder.empty()) continue;
        size_t kept = 0;
        SampleList list = folderCatalogue(folder, chosen[s].path, kept);
        std::lock_guard<std::mutex> lock(plugin.libraryMutex);
        if (plugin.chosenFolders[s] == folder) plugin.folderLists[s].swap(list);
    }
}

// Looks the labels up in the catalogue and points each found one's selection at it.
void selectByLabel(SampleSide& plugin, LoaderState& state, const std::string (&names)[kSelectionSlotCount],
                   bool (&found)[kSelectionSlotCount]) {
    float values[kSelectionSlotCount] = {};
    {
        std::lock_guard<std::mutex> lock(plugin.libraryMutex);
        for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
            if (names[s].empty()) continue;
            const SampleList& list = slotList(plugin, s);
            const size_t n = list.size();
            if (n == 0) continue;
            const size_t saved = selectionIndex(plugin.cells->plainValue(kSelectionSlots[s].selectionParam), n);
            const size_t j = findLabel(list, names[s], saved);
            if (j == SIZE_MAX) continue;
            found[s] = true;
            values[s] = n == 1 ? 0.0f : static_cast<float>(static_cast<double>(j) / static_cast<double>(n - 1));
        }
    }
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        if (!found[s]) continue;
        plugin.cells->setParameterNormalized(kSelectionSlots[s].selectionParam, values[s]);
        if (!isLaneSlot(kSelectionSlots[s])) continue;
        // A lane a state names is resolved at once, whatever its level.
        if (state.currentPaths[s] == kUnresolvedPath) state.currentPaths[s] = kRestoredPath;
        state.recheck[s] = false;
    }
}

void applyRestoredSelections(SampleSide& plugin, LoaderState& state) {
    std::string names[kSelectionSlotCount];
    std::string paths[kSelectionSlotCount];
    {
        std::lock_guard<std::mutex> lock(plugin.selectionMutex);
        for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
            names[s] = plugin.restoredNames[s];
            paths[s].swap(plugin.restoredPaths[s]);
        }
    }
    // A saved file that is still there and reads is taken as it is; every
    // other slot chooses from the library again and is found by its label.
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        if (!paths[s].empty() && chooseSampleFile(plugin, state, s, paths[s])) {
            names[s].clear();
            continue;
        }
        forgetChosenFolder(plugin, s);
    }
    bool found[kSelectionSlotCount] = {};
    selectByLabel(plugin, state, names, found);
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        state.missingNames[s].clear();
        if (names[s].empty() || found[s]) continue;
        state.missingNames[s] = names[s];
        state.missingValues[s] = plugin.cells->normalizedValue(kSelectionSlots[s].selectionParam);
    }
    publishMissingNames(plugin, state);
}

// After a rescan, missing files that have turned up are selected again.
void retryMissingSelections(SampleSide& plugin, LoaderState& state) {
    bool anyMissing = false;
    for (const std::string& name : state.missingNames) anyMissing = anyMissing || !name.empty();
    if (!anyMissing) return;
    bool found[kSelectionSlotCount] = {};
    selectByLabel(plugin, state, state.missingNames, found);
    for (int32_t s = 0; s < kSelectionSlotCount; ++s)
        if (found[s]) state.missingNames[s].clear();
    publishMissingNames(plugin, state);
}

// The entry each selection points at before a rescan (its label empty where
// there is none, or where a missing saved label stands in for it).
void chosenEntries(SampleSide& plugin, const LoaderState& state, SampleEntry (&chosen)[kSelectionSlotCount]) {
    std::lock_guard<std::mutex> lock(plugin.libraryMutex);
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        if (!state.missingNames[s].empty()) continue;
        const SelectionSlot& slot = kSelectionSlots[s];
        const SampleList& list = slotList(plugin, s);
        if (!list.empty()) chosen[s] = list[selectionIndex(plugin.cells->plainValue(slot.selectionParam), list.size())];
    }
}

// After a rescan every selection points at its entry's label again (the same
// file first) wherever the new lists put it; one whose label has gone keeps
// its value, and so names whatever now stands at that place.
void followChosenLabels(SampleSide& plugin, const SampleEntry (&chosen)[kSelectionSlotCount]) {
    bool moved[kSelectionSlotCount] = {};
    float values[kSelectionSlotCount] = {};
    {
        std::lock_guard<std::mutex> lock(plugin.libraryMutex);
        for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
            if (chosen[s].label.empty()) continue;
            const SelectionSlot& slot = kSelectionSlots[s];
            const SampleList& list = slotList(plugin, s);
            const size_t n = list.size();
            if (n == 0) continue;
            const size_t now = selectionIndex(plugin.cells->plainValue(slot.selectionParam), n);
            const size_t j = findLabel(list, chosen[s].label, now, &chosen[s].path);
            if (j == SIZE_MAX || j == now) continue;
            moved[s] = true;
            values[s] = n == 1 ? 0.0f : static_cast<float>(static_cast<double>(j) / static_cast<double>(n - 1));
        }
    }
    for (int32_t s = 0; s < kSelectionSlotCount; ++s)
        if (moved[s]) plugin.cells->setParameterNormalized(kSelectionSlots[s].selectionParam, values[s]);
}

void rescan(SampleSide& plugin, LoaderState& state) {
    SampleEntry chosen[kSelectionSlotCount];
    chosenEntries(plugin, state, chosen);
    scanLibrary(plugin.library, plugin.libraryMutex);
    rescanChosenFolders(plugin, chosen);
    plugin.cells->setParameterPlain(kParamRescan, 0.0f);
    followChosenLabels(plugin, chosen);
    for (bool& again : state.recheck) again = true;
    retryMissingSelections(plugin, state);
}

// A slot whose saved sample is missing plays nothing and keeps the saved label
// until the user moves its selection. Returns true while it holds.
bool holdMissingSelection(SampleSide& plugin, LoaderState& state, int32_t s) {
    if (state.missingNames[s].empty()) return false;
    const SelectionSlot& slot = kSelectionSlots[s];
    if (plugin.cells->normalizedValue(slot.selectionParam) != state.missingValues[s]) {
        state.missingNames[s].clear();
        publishMissingNames(plugin, state);
        if (state.currentPaths[s] == kMissingPath) state.currentPaths[s] = kRestoredPath;
        return false;
    }
    if (state.currentPaths[s] != kMissingPath) {
        state.currentPaths[s] = kMissingPath;
        state.loadedStamps[s] = FileStamp{};
        publishSlotSample(plugin, state, slot, nullptr);
    }
    std::lock_guard<std::mutex> lock(plugin.selectionMutex);
    plugin.selectionNames[s] = state.missingNames[s];
    plugin.unreadablePaths[s].clear();
    return true;
}

void followSelection(SampleSide& plugin, LoaderState& state, int32_t s) {
    const SelectionSlot& slot = kSelectionSlots[s];
    if (holdMissingSelection(plugin, state, s)) return;
    // A lane at level 0 is left as it is until raised: one never resolved
    // loads nothing, and after a rescan its sample stays as it was.
    if (isLaneSlot(slot) && plugin.cells->plainValue(slot.levelParam) <= 0.0f &&
        (state.currentPaths[s] == kUnresolvedPath || state.recheck[s]))
        return;

    std::string path;
    std::string label;
    {
        std::lock_guard<std::mutex> lock(plugin.libraryMutex);
        const SampleList& list = slotList(plugin, s);
        if (!list.empty()) {
            const SampleEntry& entry = list[selectionIndex(plugin.cells->plainValue(slot.selectionParam), list.size())];
            path = entry.path;
            label = entry.label;
        }
    }
    const bool recheck = state.recheck[s];
    state.recheck[s] = false;
    if (path == state.currentPaths[s]) {
        if (!recheck) return;
        // After a rescan: a sample whose file is as it was when read stays,
        // and its voices play on.
        if (state.loadedStamps[s].found && fileStamp(path) == state.loadedStamps[s]) {
            std::lock_guard<std::mutex> lock(plugin.selectionMutex);
            plugin.selectionNames[s].swap(label);
            return;
        }
    }
    state.currentPaths[s] = path;

    // Taken before the read, so a file that changes during it is read again
    // at the next rescan.
    const FileStamp stamp = path.empty() ? FileStamp{} : fileStamp(path);
    bool tooLarge = false;
    std::unique_ptr<SampleBuffer> buffer =
        loadOrNothing(path, slot.maxSeconds, sampleBytesAllowed(plugin, slot), tooLarge);
    const bool loaded = buffer != nullptr;
    state.loadedStamps[s] = loaded ? stamp : FileStamp{};
    publishSlotSample(plugin, state, slot, std::move(buffer));

    // A file that cannot be decoded keeps its label, so the project still
    // names it, and is shown as unreadable.
    std::lock_guard<std::mutex> lock(plugin.selectionMutex);
    plugin.selectionNames[s].swap(label);
    if (loaded || path.empty())
        plugin.unreadablePaths[s].clear();
    else
        plugin.unreadablePaths[s].swap(path);
    plugin.unreadableTooLarge[s] = !loaded && tooLarge;
}

// Files the host chose since the last pass, each the newest for its slot. A
// refused one leaves the slot as it was and tells the host again what the
// slot holds.
void takeChosenFiles(SampleSide& plugin, LoaderState& state) {
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        const PathText* text = takePath(plugin.files->chosen[s]);
        if (text == nullptr) continue;
        const std::string path(text->bytes, text->size);
        if (!chooseSampleFile(plugin, state, s, path)) state.announcedPaths[s] = kUnresolvedPath;
    }
}

// The file a slot holds: the path it last read, when a sample came of it.
std::string heldPathOf(const SampleSide& plugin, const LoaderState& state, int32_t s) {
    const std::string& path = state.currentPaths[s];
    if (path.empty() || path[0] != '/' || path.size() >= kMaxSamplePathBytes) return std::string();
    if (plugin.retainedSamples[kSelectionSlots[s].engineSlot] == nullptr) return std::string();
    return path;
}

// Hands each slot's file, when it changed, to the audio thread (which tells
// the host) and to the state save.
void announceHeldPaths(SampleSide& plugin, LoaderState& state) {
    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        std::string held = heldPathOf(plugin, state, s);
        if (held == state.announcedPaths[s]) continue;
        (void)postPath(plugin.files->held[s], held.data(), held.size());
        state.announcedPaths[s] = held;
        std::lock_guard<std::mutex> lock(plugin.selectionMutex);
        plugin.heldPaths[s].swap(held);
    }
}

void applyShapePresets(SampleSide& plugin, LoaderState& state) {
    for (int32_t j = 0; j < kShapeCount; ++j) {
        const int32_t shapeIndex = kFirstShapeParam + j;
        const int32_t shape = mpc::roundToInt(plugin.cells->plainValue(shapeIndex));
        if (shape < 1) continue;
        ++state.presetCounter;
        const uint32_t seed = shapeSeed(state.presetCounter, j);
        for (int32_t k = 0; k < kStepsPerLane; ++k)
            plugin.cells->setParameterPlain(stepLaneParam(j) + k, shapeStepValue(shape, k, seed));
        plugin.cells->setParameterPlain(shapeIndex, 0.0f);
    }
}

void mirrorTimeline(SampleSide& plugin, LoaderState& state) {
    Timeline& timeline = plugin.engine->timeline;
    if (timeline.fireReleaseRequest.exchange(false, std::memory_order_acq_rel))
        plugin.cells->setParameterPlain(kParamFire, 0.0f);

    const int32_t step = timeline.progressStep.load(std::memory_order_relaxed);
    if (step != state.lastProgressStep) {
        plugin.cells->setParameterNormalized(
            kParamProgress, mpc::clampUnit(static_cast<float>(step) / static_cast<float>(kTopProgressStep)));
        state.lastProgressStep = step;
    }

    const int32_t status = timeline.status.load(std::memory_order_relaxed);
    if (status == state.lastStatus && state.statusRepeats < kStatusRepeatLimit) {
        ++state.statusRepeats;
        return;
    }
    state.statusTick += kStatusTickStep;
    if (state.statusTick > 1.0f) state.statusTick -= 1.0f;
    plugin.cells->setParameterNormalized(kParamStatus, mpc::clampUnit(state.statusTick));
    state.statusRepeats = 0;
    state.lastStatus = status;
}

}  // namespace

size_t findLabel(const SampleList& list, const std::string& label, size_t savedIndex, const std::string* path) {
    // A saved label of the longest length may have been cut from a longer one.
    const bool cut = label.size() >= kSavedLabelBytes;
    auto names = [&](const SampleEntry& entry) {
        if (entry.label.size() == label.size()) return entry.label == label;
        return cut && entry.label.size() > label.size() && entry.label.compare(0, label.size(), label) == 0;
    };
    size_t first = SIZE_MAX;
    size_t samePath = SIZE_MAX;
    for (size_t j = 0; j < list.size(); ++j) {
        if (!names(list[j])) continue;
        if (first == SIZE_MAX) first = j;
        if (path != nullptr && samePath == SIZE_MAX && list[j].path == *path) samePath = j;
    }
    if (samePath != SIZE_MAX) return samePath;
    if (first != SIZE_MAX && savedIndex < list.size() && names(list[savedIndex])) return savedIndex;
    return first;
}

int32_t selectionListOf(int32_t parameterIndex) {
    for (const SelectionSlot& slot : kSelectionSlots)
        if (slot.selectionParam == parameterIndex) return slot.listIndex;
    return -1;
}

size_t selectionIndex(float value, size_t n) {
    if (n <= 1) return 0;
    const int32_t i = mpc::roundToInt(static_cast<double>(value) * static_cast<double>(n - 1));
    if (i <= 0) return 0;
    return std::min(static_cast<size_t>(i), n - 1);
}

float shapeStepValue(int32_t shape, int32_t k, uint32_t seed) {
    const float c = static_cast<float>(k) / 15.0f;
    switch (shape) {
        case 1:  // Ramp Up
            return c;
        case 2:  // Ramp Down
            return 1.0f - c;
        case 3:  // Exp Up
            return c * c * c;
        case 4: {  // Exp Down
            const float d = 1.0f - c;
            return d * d * d;
        }
        case 5:  // S-Curve
            return c * c * (3.0f - 2.0f * c);
        case 6:  // Max
            return 1.0f;
        case 7:  // Middle
            return 0.5f;
        case 8:  // Saw x4
            return static_cast<float>(k % 4) / 3.0f;
        case 9:  // Steps x4
            return static_cast<float>(k / 4) / 3.0f;
        case 10: {  // Triangle
            const float t = 2.0f * c - 1.0f;
            return 1.0f - (t < 0.0f ? -t : t);
        }
        case 11: {  // Random
            uint32_t x = seed ^ (static_cast<uint32_t>(k) * 0x9E3779B1u);
            x ^= x >> 15;
            x *= 0x2C1B3C6Du;
            x ^= x >> 12;
            return static_cast<float>(x & 0x3FFu) / 1023.0f;
        }
        default:
            return 0.5f;
    }
}

uint32_t shapeSeed(uint32_t presetCounter, int32_t j) {
    return (presetCounter * 7919u + static_cast<uint32_t>(j)) * 40503u + 7u;
}

std::unique_ptr<SampleBuffer> reversedCopy(const SampleBuffer& buffer) {
    auto reversed = std::make_unique<SampleBuffer>();
    reversed->sampleRate = buffer.sampleRate;
    reversed->left.assign(buffer.left.rbegin(), buffer.left.rend());
    reversed->right.assign(buffer.right.rbegin(), buffer.right.rend());
    return reversed;
}

void forgetCurrentPaths(LoaderState& state) {
    for (std::string& path : state.currentPaths) path = kUnresolvedPath;
}

int32_t selectionSlotOf(int32_t parameterIndex) {
    for (int32_t s = 0; s < kSelectionSlotCount; ++s)
        if (kSelectionSlots[s].selectionParam == parameterIndex) return s;
    return -1;
}

const SampleList& slotList(const SampleSide& plugin, int32_t s) {
    return plugin.chosenFolders[s].empty() ? plugin.library.lists[kSelectionSlots[s].listIndex] : plugin.folderLists[s];
}

int32_t shownListOf(const SampleSide& plugin, int32_t s) {
    const int32_t list = kSelectionSlots[s].listIndex;
    return plugin.chosenFolders[s].empty() || list < kListSamples ? list : kListSamples;
}

bool chooseSampleFile(SampleSide& plugin, LoaderState& state, int32_t s, const std::string& path) {
    if (s < 0 || s >= kSelectionSlotCount || !sampleFileUsable(path)) return false;
    const SelectionSlot& slot = kSelectionSlots[s];
    const FileStamp stamp = fileStamp(path);
    bool tooLarge = false;
    std::unique_ptr<SampleBuffer> buffer =
        loadOrNothing(path, slot.maxSeconds, sampleBytesAllowed(plugin, slot), tooLarge);
    if (buffer == nullptr) return false;  // no WAV this plug-in reads: the slot stays as it was
    const std::string folder = folderOf(path);
    size_t j = SIZE_MAX;
    SampleList list = folderCatalogue(folder, path, j);
    if (j == SIZE_MAX) return false;
    const SampleEntry chosen = list[j];
    const size_t n = list.size();
    const float value = n == 1 ? 0.0f : static_cast<float>(static_cast<double>(j) / static_cast<double>(n - 1));
    {
        std::lock_guard<std::mutex> lock(plugin.libraryMutex);
        plugin.chosenFolders[s] = folder;
        plugin.folderLists[s].swap(list);
    }
    plugin.cells->setParameterNormalized(slot.selectionParam, value);
    state.currentPaths[s] = chosen.path;
    state.recheck[s] = false;
    state.loadedStamps[s] = stamp;
    if (!state.missingNames[s].empty()) {
        state.missingNames[s].clear();
        publishMissingNames(plugin, state);
    }
    publishSlotSample(plugin, state, slot, std::move(buffer));
    std::lock_guard<std::mutex> lock(plugin.selectionMutex);
    plugin.selectionNames[s] = chosen.label;
    plugin.unreadablePaths[s].clear();
    plugin.unreadableTooLarge[s] = false;
    return true;
}

namespace {

// Whether any voice held `buffer` at the end of the block the engine last
// published its holdings for.
bool heldByAVoice(const Engine& engine, const SampleBuffer* buffer) {
    for (const auto& held : engine.heldBuffers)
        if (held.load(std::memory_order_acquire) == buffer) return true;
    return false;
}

// The engine has let go of a buffer swapped out at `countAtSwap` when no
// voice holds it and no block that could still take it up runs: either no
// block runs now, or a block has begun since the swap (so the one that
// spanned it has ended, and every block from then on reads the new slot).
// What the voices hold is read after busy and the count, which the engine
// stores after the holdings of the block it ends.
bool letGo(const Engine& engine, const SampleBuffer* buffer, int32_t countAtSwap, bool busy, int32_t count) {
    return (!busy || count != countAtSwap) && !heldByAVoice(engine, buffer);
}

}  // namespace

// The slot exchange and the loads below are sequentially consistent, as are
// the engine's store of busy and its loads of the slots: each side writes
// first and loads second, and only a single total order rules out both sides
// reading the other's old value (the loader seeing busy clear while a block
// that read the old pointer is still running). Both writes are read-modify-
// writes (the engine's is the count's increment): a plain release store
// followed by an acquire load is kept in order by ARMv8 itself, but not by
// every emulator of it, which lets the store pass the load.
void publishSample(Engine& engine, int32_t engineSlot, std::unique_ptr<SampleBuffer>& retained,
                   std::unique_ptr<SampleBuffer> fresh, std::vector<RetiredBuffer>& retired) {
    std::unique_ptr<SampleBuffer> old = std::move(retained);
    retained = std::move(fresh);
    const double seconds = retained && retained->sampleRate > 0.0
                               ? static_cast<double>(frameCount(*retained)) / retained->sampleRate
                               : 0.0;
    engine.sampleSeconds[engineSlot].store(static_cast<float>(seconds), std::memory_order_relaxed);
    (void)engine.sampleSlots[engineSlot].exchange(retained.get(), std::memory_order_seq_cst);
    if (!old) return;

    const int32_t count = engine.processCount.load(std::memory_order_seq_cst);
    if (!engine.busy.load(std::memory_order_seq_cst) && !heldByAVoice(engine, old.get()))
        return;  // nothing can reach it: freed here

    try {
        retired.push_back(RetiredBuffer{std::move(old), count});
    } catch (const std::exception&) {
        // Out of memory for the list itself: better to lose the buffer than to
        // free it under a running block.
        (void)old.release();
    }
}

void freeRetired(Engine& engine, std::vector<RetiredBuffer>& retired) {
    if (retired.empty()) return;
    const bool busy = engine.busy.load(std::memory_order_seq_cst);
    const int32_t count = engine.processCount.load(std::memory_order_seq_cst);
    std::erase_if(retired, [&](const RetiredBuffer& r) {
        return letGo(engine, r.buffer.get(), r.processCountAtSwap, busy, count);
    });
}

void servicePass(SampleSide& plugin, LoaderState& state) {
    freeRetired(*plugin.engine, state.retired);

    if (plugin.cells->plainValue(kParamRescan) >= 0.5f) rescan(plugin, state);

    takeChosenFiles(plugin, state);
    if (plugin.restorePending.exchange(false, std::memory_order_acq_rel)) applyRestoredSelections(plugin, state);

    for (int32_t s = 0; s < kSelectionSlotCount; ++s) {
        // Closing the plug-in waits for this pass; the rest of the loads would
        // only be thrown away.
        if (plugin.quit.load(std::memory_order_acquire)) return;
        followSelection(plugin, state, s);
    }

    applyShapePresets(plugin, state);
    mirrorTimeline(plugin, state);
    announceHeldPaths(plugin, state);
}

void releaseRetiredLines(SampleSide& side) { Engine::destroy(side.retiredLines.exchange(nullptr)); }

void loaderMain(SampleSide* plugin) {
    LoaderState state;
    ScanReport report;
    scanLibrary(plugin->library, plugin->libraryMutex, &report);
    plugin->libraryReady.store(true, std::memory_order_release);
    size_t shouts = 0;
    size_t samples = 0;
    {
        std::lock_guard<std::mutex> lock(plugin->libraryMutex);
        shouts = plugin->library.lists[kListShouts].size();
        samples = plugin->library.lists[kListSamples].size();
    }
    mpc::logMessage("%s", scanLogLine(shouts, samples, report).c_str());
    forgetCurrentPaths(state);

    while (!plugin->quit.load(std::memory_order_acquire)) {
        try {
            releaseRetiredLines(*plugin);  // delay lines a new sample rate replaced
            servicePass(*plugin, state);
        } catch (const std::exception&) {
            // Out of memory somewhere in the pass: the next pass tries again.
        }
        std::this_thread::sleep_for(kPassPeriod);
    }
    // Whatever is still retired is freed with `state`: the host has stopped
    // calling the audio callback before it closes the plug-in, and none of
    // these buffers is in a slot any more.
}
