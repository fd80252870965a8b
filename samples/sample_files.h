// Samples chosen as files (a host's file parameters): the hand-offs that carry
// a chosen path from the audio thread to the loader and the path each slot
// holds back to the audio thread, neither of which allocates, locks or waits
// on the audio thread, and the checks a path passes before a slot takes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "samples/sample_library.h"

constexpr int32_t kFileSlotCount = 13;  // one per sample selection, in the saved labels' order

// The longest path taken, terminator included (Linux's PATH_MAX): a longer
// one could not be opened anyway.
constexpr size_t kMaxSamplePathBytes = 4096;

// A path in a fixed buffer, always terminated.
struct PathText {
    uint32_t size = 0;  // bytes before the terminator
    char bytes[kMaxSamplePathBytes] = {};
};

// Latest wins between one writing and one reading thread: a triple buffer.
// The writer fills its own text and swaps it with the one between them; the
// reader swaps that one with its own when the fresh mark says it changed.
// Neither side ever waits for the other, and nothing is allocated.
struct PathMailbox {
    PathText texts[3];
    std::atomic<uint32_t> between{1};  // index of the text between them, | kFreshPath once posted
    uint32_t writing = 0;              // the writer's own
    uint32_t reading = 2;              // the reader's own
};
constexpr uint32_t kFreshPath = 4;

// Writer: fills the writer's text with `size` bytes (false, nothing posted,
// when they do not fit) and posts it.
bool postPath(PathMailbox& mailbox, const char* text, size_t size);
// Reader: the newest text posted since the last take, or null.
const PathText* takePath(PathMailbox& mailbox);

struct SampleFiles {
    PathMailbox chosen[kFileSlotCount];  // audio thread -> loader: a file a host chose for the slot
    PathMailbox held[kFileSlotCount];    // loader -> audio thread: the file the slot now holds ("" for none)
};

// What the audio thread can tell of a path without touching a file: not
// empty, absolute, within kMaxSamplePathBytes, no control byte (newlines
// included), named *.wav in any case. A path failing this is never looked at.
bool plausibleSamplePath(const char* text, size_t size);

// A plausible path naming a regular file this process may read (loader thread).
bool sampleFileUsable(const std::string& path);

// The folder holding a file: the text before the last slash ("/" for a file
// in the root folder).
std::string folderOf(const std::string& path);
