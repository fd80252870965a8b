// Finding the user's WAV files: the candidate shout and sample folders, the
// walk to two levels of subfolders, the sorted catalogues and the five
// category lists, published into a SampleLibrary. Loader thread only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "samples/sample_library.h"

enum class SampleCategory : int { Perc = 0, Riser = 1, Candy = 2, Impact = 3, Cymbal = 4 };
constexpr int kSampleCategoryCount = 5;

// "CL_SHOUT_PATH" or "CL_SAMPLE_PATH".
const char* sampleFolderVariable(SampleKind kind);

// The candidate root folders of a kind for a given environment value (null
// when unset) and plug-in folder; they need not exist.
std::vector<std::string> candidateFoldersFor(SampleKind kind, const char* environmentValue,
                                             const std::string& pluginFolder);
std::vector<std::string> candidateFolders(SampleKind kind);

// Audio files the scan passed over because they are not WAV files (FLAC,
// MP3, OGG, AIFF, ...), counted by folder and type for the scan's log line.
struct SkippedFiles {
    std::string folder;     // the root's own name and the subfolders: "Samples/Perc"
    std::string type;       // "FLAC", "MP3", "OGG", "AIFF", ...
    std::string extension;  // as the first such file spells it, lower-cased: ".flac"
    int count = 0;
};
struct ScanReport {
    std::string rootName;  // the last name of the root folder being walked
    std::vector<SkippedFiles> skipped;
};

// Appends the WAV files of `folder` and, below depth 2, of its subfolders;
// counts the other audio files into `report` when one is given.
void scanFolder(SampleList& list, const std::string& folder, const std::string& labelPrefix, int depth,
                ScanReport* report = nullptr);

// "3 FLAC files skipped in Samples/Perc: the plug-in reads WAV; convert with
// `sox in.flac out.wav`", naming at most three folders; empty when the
// report holds nothing.
std::string skippedFilesText(const ScanReport& report);

// The scan's one log line: the counts, then what it skipped and why.
std::string scanLogLine(size_t shoutCount, size_t sampleCount, const ScanReport& report);

// What tells whether a file changed on disk: its size and modification time.
struct FileStamp {
    bool found = false;  // false: the status query failed
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp fileStamp(const std::string& path);  // loader thread

// Catalogue order: labels compared with A to Z lower-cased, byte by byte.
bool labelBefore(const std::string& a, const std::string& b);

// The finished catalogue of the existing folders among `candidates`: each
// folder walked once however it is spelt (an extra slash, a symbolic link, a
// second mention), by the first spelling; sorted, without repeated paths, at
// most kMaxCatalogueEntries long.
SampleList catalogueFrom(const std::vector<std::string>& candidates, ScanReport* report = nullptr);
SampleList rescanList(SampleKind kind, ScanReport* report = nullptr);
// Catalogue order, in place.
void sortCatalogue(SampleList& list);

// The WAV files directly in `folder` (none of its subfolders) in catalogue
// order: a slot's list once a host has chosen one of them as a file. `keep`
// (a full path, or empty) is listed even where the walk passes over its name,
// and a folder of more than kMaxCatalogueEntries keeps those around it.
// `keptIndex` is its place in the list, SIZE_MAX when it is not there.
SampleList folderCatalogue(const std::string& folder, const std::string& keep, size_t& keptIndex);

// The category of a catalogue label by its top-level subfolder, or -1 for a
// file directly in a root folder or an unknown subfolder.
int sampleCategoryOf(const std::string& label);

// The seven lists from the two catalogues; an empty category list becomes
// the whole Samples catalogue.
SampleLibrary buildLibrary(SampleList shouts, SampleList samples);

// Swaps all seven lists in under the mutex; the old ones come back in
// `fresh` and are freed by the caller outside the lock.
void publishLibrary(SampleLibrary& library, std::mutex& libraryMutex, SampleLibrary& fresh);

// A full scan, built without the lock and swapped in under it. False (the
// old lists stay) only when memory ran out on the way.
bool scanLibrary(SampleLibrary& library, std::mutex& libraryMutex, ScanReport* report = nullptr);
