// 64-bit inode numbers and sizes on armhf too: without them readdir stops
// early with EOVERFLOW on file systems with large inode numbers.
#define _FILE_OFFSET_BITS 64

#include "samples/sample_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

#include "samples/plugin_folder.h"

namespace {

// One row of names per sample kind. Each underBase entry begins with a slash because addUnderBase
// appends it directly to a base path that has no trailing one.
struct KindFolders {
    const char* variable;
    const char* contentFolder;
    const char* underBase[3];
};

// foldersOf picks the row by position: row 0 for Shouts, row 1 for any other kind.
const KindFolders kKindFolders[2] = {
    {"CL_SHOUT_PATH", "Shouts", {"/Crestline_Shouts", "/Crestline Shouts", "/Samples/Crestline_Shouts"}},
    {"CL_SAMPLE_PATH", "Samples", {"/Crestline_Samples", "/Crestline Samples", "/Samples/Crestline_Samples"}},
};

// The row number is the category number, and buildLibrary fills list kListPerc plus that number,
// so the rows must keep the order of SampleCategory. The names must be lower case, since
// sampleCategoryOf lower-cases a folder name before comparing it with these.
const char* const kCategoryFolders[kSampleCategoryCount][3] = {
    {"percussion", "perc", "drums"}, {"risers", "riser", "sweeps"},    {"candy", "ear candy", "fx"},
    {"impacts", "impact", "hits"},   {"cymbals", "cymbal", "crashes"},
};

// scanFolder joins folder names with this, and countSkipped and sampleCategoryOf split labels on
// it. It is an array so that sizeof gives its length plus the terminator: 4 - 1 = 3 bytes. The
// selection texts split on a copy of their own, which must stay equal to this one.
const char kLabelSeparator[] = " / ";

const KindFolders& foldersOf(SampleKind kind) { return kKindFolders[kind == SampleKind::Shouts ? 0 : 1]; }

// Only A to Z change, whatever the locale, so the bytes of a multi-byte UTF-8 character pass
// through intact.
unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
    return text;
}

void addUnderBase(std::vector<std::string>& out, const KindFolders& kind, const std::string& base) {
    for (const char* name : kind.underBase) out.push_back(base + name);
}

// Closes the directory on every way out.
struct DirectoryHandle {
    DIR* dir = nullptr;
    // A folder that cannot be opened leaves dir null, which callers test before reading.
    explicit DirectoryHandle(const std::string& path) : dir(opendir(path.c_str())) {}
    ~DirectoryHandle() {
        if (dir != nullptr) closedir(dir);
    }
    // A copy would close the same directory twice.
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
};

// The leading dot covers "." and ".." as well as hidden names; without it a walk would enter its
// own folder and its parent again.
bool hiddenOrEmpty(const char* name) { return name[0] == '\0' || name[0] == '.'; }

// stat follows symbolic links, so a link to a folder counts as a folder. A failed query counts as
// not a folder.
bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasWavExtension(const std::string& name) {
    // Five characters at least, so a bare ".wav" is refused, the label left after cutting the
    // extension is never empty, and size() - 4 cannot wrap.
    return name.size() >= 5 && lowerAscii(name.substr(name.size() - 4)) == ".wav";
}

// Audio files people keep beside their WAVs, by extension, and the name of
// their type.
struct OtherAudioType {
    const char* extension;
    const char* type;
};
const OtherAudioType kOtherAudioTypes[] = {
    {".flac", "FLAC"}, {".mp3", "MP3"},    {".ogg", "OGG"},   {".oga", "OGG"}, {".opus", "Opus"},
    {".aif", "AIFF"},  {".aiff", "AIFF"},  {".aifc", "AIFF"}, {".m4a", "M4A"}, {".aac", "AAC"},
    {".wma", "WMA"},   {".w64", "Wave64"}, {".caf", "CAF"},   {".mp2", "MP2"},
};

// Looks at the last dot only: "Kick.v2.FLAC" gives ".flac". The result points into the static
// table, so it stays valid and nobody frees it; null means no known type.
const OtherAudioType* otherAudioType(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return nullptr;
    const std::string extension = lowerAscii(name.substr(dot));
    for (const OtherAudioType& type : kOtherAudioTypes)
        if (extension == type.extension) return &type;
    return nullptr;
}

// Adds one file to the record with the same folder and type, or appends a new record with a count
// of 1. Records therefore stand in the order they were first met, which skippedFilesText relies on
// when it names the first few.
void countSkipped(ScanReport& report, const std::string& labelPrefix, const OtherAudioType& type) {
    // "Perc / Kits / " under the root "Samples" reads "Samples/Perc/Kits".
    std::string folder = report.rootName;
    // For "Perc / Kits / " the first separator is at 4, so "Perc" is added and the search resumes
    // at 7; the next is at 11, "Kits" is added, and 14 is the end.
    for (size_t at = 0; at < labelPrefix.size();) {
        const size_t separator = labelPrefix.find(kLabelSeparator, at);
        if (separator == std::string::npos) break;
        folder += (folder.empty() ? "" : "/") + labelPrefix.substr(at, separator - at);
        at = separator + sizeof kLabelSeparator - 1;
    }
    if (folder.empty()) folder = ".";
    // The line goes to a log: a folder name's control characters stay out of it.
    for (char& c : folder)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    for (SkippedFiles& skipped : report.skipped)
        if (skipped.folder == folder && skipped.type == type.type) {
            ++skipped.count;
            return;
        }
    // Later files of the same type do not change the extension: a ".aiff" after a ".aif" in one
    // folder only raises the count.
    report.skipped.push_back({folder, type.type, type.extension, 1});
}

std::string lastName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A path of only "/" keeps its slash through the loop above and gives an empty name here.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* sampleFolderVariable(SampleKind kind) { return foldersOf(kind).variable; }

// The order is the order of the walk: the environment's folder, the plug-in's content folder, the
// names under the base, then those on sibling drives. Missing, empty or repeated entries are
// harmless here because catalogueFrom drops them.
std::vector<std::string> candidateFoldersFor(SampleKind kind, const char* environmentValue,
                                             const std::string& pluginFolder) {
    const KindFolders& folders = foldersOf(kind);
    std::vector<std::string> out;
    if (environmentValue != nullptr) out.push_back(environmentValue);
    out.push_back(contentPathFor(pluginFolder, folders.contentFolder));
    if (pluginFolder.empty()) return out;

    // Two levels above the plug-in folder is usually the drive it sits on
    // (/media/disk for /media/disk/Plugins/Crestline).
    std::string base = pluginFolder;
    // "/media/disk/Plugins/Crestline" becomes "/media/disk/Plugins", then "/media/disk". The climb
    // stops early where another cut would leave nothing, so "/Plugins" stays as it is.
    for (int level = 0; level < 2; ++level) {
        const size_t slash = base.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        base.resize(slash);
    }
    addUnderBase(out, folders, base);

    // The same names on every sibling drive.
    const size_t slash = base.rfind('/');
    // A base directly under the file system root has no sibling search, as its parent would be the
    // root itself.
    if (slash == std::string::npos || slash == 0) return out;
    const std::string drives = base.substr(0, slash);
    DirectoryHandle listing(drives);
    if (listing.dir == nullptr) return out;
    while (const dirent* entry = readdir(listing.dir)) {
        if (hiddenOrEmpty(entry->d_name)) continue;
        const std::string sibling = drives + "/" + entry->d_name;
        // The base's own names are already in the list. Entries are not checked for being folders;
        // a plain file here only yields candidates that do not exist.
        if (sibling != base) addUnderBase(out, folders, sibling);
    }
    return out;
}

// loader thread
std::vector<std::string> candidateFolders(SampleKind kind) {
    return candidateFoldersFor(kind, std::getenv(sampleFolderVariable(kind)), resolvePluginFolder());
}

// Appends in directory order, so callers sort afterwards. Below a root, "Perc/Kits/Kick.wav" gets
// the label "Perc / Kits / Kick". A folder that cannot be opened adds nothing and does not stop
// the rest of the walk.
void scanFolder(SampleList& list, const std::string& folder, const std::string& labelPrefix, int depth,
                ScanReport* report) {
    std::vector<std::string> subfolders;
    {
        // Closed before descending, so a walk holds one directory open at a time.
        DirectoryHandle listing(folder);
        if (listing.dir == nullptr) return;
        while (const dirent* entry = readdir(listing.dir)) {
            if (hiddenOrEmpty(entry->d_name)) continue;
            const std::string name = entry->d_name;
            const std::string path = folder + "/" + name;
            // Tested before the extension, so a folder named "Loops.wav" is descended into and not
            // listed as a file.
            if (isDirectory(path))
                subfolders.push_back(name);
            else if (hasWavExtension(name))
                list.push_back({path, labelPrefix + name.substr(0, name.size() - 4)});
            else if (report != nullptr)
                if (const OtherAudioType* type = otherAudioType(name)) countSkipped(*report, labelPrefix, *type);
        }
    }
    // Only depths 0 and 1 descend, so the deepest files taken are two folders below the root. The
    // limit also ends a walk through a symbolic link that leads back to a parent.
    if (depth != 0 && depth != 1) return;
    for (const std::string& name : subfolders)
        scanFolder(list, folder + "/" + name, labelPrefix + name + kLabelSeparator, depth + 1, report);
}

std::string skippedFilesText(const ScanReport& report) {
    if (report.skipped.empty()) return std::string();
    constexpr size_t kFoldersNamed = 3;
    std::string text;
    for (size_t i = 0; i < report.skipped.size() && i < kFoldersNamed; ++i) {
        const SkippedFiles& skipped = report.skipped[i];
        text += i == 0 ? "" : ", ";
        text += std::to_string(skipped.count) + " " + skipped.type + (skipped.count == 1 ? " file" : " files");
        // Only the first part carries the verb: "3 FLAC files skipped in Samples/Perc, 1 MP3 file
        // in Samples".
        text += (i == 0 ? " skipped in " : " in ") + skipped.folder;
    }
    if (report.skipped.size() > kFoldersNamed)
        text += " and more in " + std::to_string(report.skipped.size() - kFoldersNamed) + " other folders";
    // The advice uses the extension of the first record alone, even when several types are named.
    const std::string& extension = report.skipped.front().extension;
    return text + ": the plug-in reads WAV; convert with `sox in" + extension + " out.wav`";
}

std::string scanLogLine(size_t shoutCount, size_t sampleCount, const ScanReport& report) {
    std::string line = "Crestline: " + std::to_string(shoutCount) + " shout WAVs, " + std::to_string(sampleCount) +
                       " sample WAVs found";
    const std::string skipped = skippedFilesText(report);
    return skipped.empty() ? line : line + "; " + skipped;
}

// Where one label is the start of the other, the shorter comes first: "Kick" before "kick 2".
// "Kick" and "kick" are each not before the other, a tie that sortCatalogue has to break.
bool labelBefore(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
        // signed on the target.
        const unsigned char x = lowerAscii(static_cast<unsigned char>(a[i]));
        const unsigned char y = lowerAscii(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

FileStamp fileStamp(const std::string& path) {
    struct stat st;
    FileStamp stamp;
    // The stamp keeps its defaults when the query fails, so two failed queries compare equal.
    if (stat(path.c_str(), &st) != 0) return stamp;
    stamp.found = true;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return stamp;
}

// Labels that differ only in case are ordered by their bytes and then by
// path, so that every copy of one path under one label lands next to the
// others and a neighbour test removes them all.
void sortCatalogue(SampleList& list) {
    std::sort(list.begin(), list.end(), [](const SampleEntry& a, const SampleEntry& b) {
        // Asking in both directions finds the labels that are equal apart from case; only those go
        // on to the byte and path comparisons.
        if (labelBefore(a.label, b.label)) return true;
        if (labelBefore(b.label, a.label)) return false;
        if (a.label != b.label) return a.label < b.label;
        return a.path < b.path;
    });
}

SampleList catalogueFrom(const std::vector<std::string>& candidates, ScanReport* report) {
    SampleList list;
    // A folder is known by its device and inode, whatever path leads to it.
    std::vector<std::pair<dev_t, ino_t>> walked;
    for (const std::string& folder : candidates) {
        struct stat st;
        // Most candidates are only guesses at a place, so one that does not exist is skipped
        // without an error.
        if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::pair<dev_t, ino_t> identity(st.st_dev, st.st_ino);
        if (std::find(walked.begin(), walked.end(), identity) != walked.end()) continue;
        walked.push_back(identity);
        // Set before the walk, because countSkipped begins each folder name with it. The skipped
        // records themselves add up over all the roots.
        if (report != nullptr) report->rootName = lastName(folder);
        scanFolder(list, folder, "", 0, report);
    }

    sortCatalogue(list);
    // std::unique compares neighbours only, so it depends on the sort just above.
    list.erase(std::unique(list.begin(), list.end(),
                           [](const SampleEntry& a, const SampleEntry& b) { return a.path == b.path; }),
               list.end());
    // Cut after sorting, so what is lost is the end of the alphabet and not whichever folder was
    // walked last.
    if (list.size() > kMaxCatalogueEntries) list.resize(kMaxCatalogueEntries);
    return list;
}

// loader thread
SampleList folderCatalogue(const std::string& folder, const std::string& keep, size_t& keptIndex) {
    SampleList list;
    scanFolder(list, folder, "", 2);  // depth 2: this folder's own files only
    const std::string keptName = keep.empty() ? std::string() : lastName(keep);
    // Finds the kept file by its last name, so a different spelling of the folder's path does not
    // matter. Sorting moves entries, so this has to run again after each sort.
    auto kept = [&] {
        for (size_t j = 0; j < list.size(); ++j)
            if (lastName(list[j].path) == keptName) return j;
        return SIZE_MAX;
    };
    sortCatalogue(list);
    keptIndex = keptName.empty() ? SIZE_MAX : kept();
    struct stat st;
    // The walk passes over a hidden name such as ".kick.wav", or finds nothing in a folder that
    // cannot be opened. The extension test also rejects an empty name and ensures the four
    // characters cut below are there.
    if (keptIndex == SIZE_MAX && hasWavExtension(keptName) && stat(keep.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        list.push_back({keep, keptName.substr(0, keptName.size() - 4)});
        sortCatalogue(list);
        keptIndex = kept();
    }
    if (list.size() > kMaxCatalogueEntries) {
        const size_t half = kMaxCatalogueEntries / 2;
        // Centres the window on the kept entry, then holds it inside the list. With a limit of
        // 100, 250 entries and the kept one at 240, start is 190, then 150; entries 150 to 249
        // remain and the kept index becomes 90.
        size_t start = keptIndex != SIZE_MAX && keptIndex > half ? keptIndex - half : 0;
        start = std::min(start, list.size() - kMaxCatalogueEntries);
        // The tail goes first, while start still counts from the original front.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(start + kMaxCatalogueEntries), list.end());
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(start));
        // start is never above keptIndex, so this cannot wrap.
        if (keptIndex != SIZE_MAX) keptIndex -= start;
    }
    return list;
}

// loader thread
SampleList rescanList(SampleKind kind, ScanReport* report) { return catalogueFrom(candidateFolders(kind), report); }

int sampleCategoryOf(const std::string& label) {
    // A file name cannot contain a slash, so a separator in a label always follows a folder name.
    // "Drums / Kick" gives "drums", which is in row 0; the whole name must match, so "Drums 2"
    // gives -1.
    const size_t separator = label.find(kLabelSeparator);
    if (separator == std::string::npos) return -1;
    const std::string top = lowerAscii(label.substr(0, separator));
    for (int category = 0; category < kSampleCategoryCount; ++category)
        for (const char* name : kCategoryFolders[category])
            if (top == name) return category;
    return -1;
}

SampleLibrary buildLibrary(SampleList shouts, SampleList samples) {
    SampleLibrary library;
    library.lists[kListShouts] = std::move(shouts);
    library.lists[kListSamples] = std::move(samples);
    // Read from the library, since the parameter has been moved from.
    const SampleList& catalogue = library.lists[kListSamples];
    // Going through the sorted catalogue in order leaves each category list sorted too.
    for (const SampleEntry& entry : catalogue) {
        const int category = sampleCategoryOf(entry.label);
        if (category >= 0) library.lists[kListPerc + category].push_back(entry);
    }
    // Runs after every entry is placed, when an empty list really means no match. A category then
    // stays empty only if there are no samples at all.
    for (int category = 0; category < kSampleCategoryCount; ++category)
        if (library.lists[kListPerc + category].empty()) library.lists[kListPerc + category] = catalogue;
    return library;
}

void publishLibrary(SampleLibrary& library, std::mutex& libraryMutex, SampleLibrary& fresh) {
    std::lock_guard<std::mutex> lock(libraryMutex);
    // Swapping vectors exchanges their storage without copying or allocating, so the lock is held
    // briefly and no list can be left half replaced.
    for (int i = 0; i < kSampleListCount; ++i) library.lists[i].swap(fresh.lists[i]);
}

// loader thread
bool scanLibrary(SampleLibrary& library, std::mutex& libraryMutex, ScanReport* report) {
    try {
        // Shouts are scanned first, so their skipped files come first in the report.
        SampleList shouts = rescanList(SampleKind::Shouts, report);
        SampleList samples = rescanList(SampleKind::Samples, report);
        SampleLibrary fresh = buildLibrary(std::move(shouts), std::move(samples));
        // The last step that touches the shared library: an exception earlier leaves it as it was,
        // though the report may already hold part of the scan.
        publishLibrary(library, libraryMutex, fresh);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
