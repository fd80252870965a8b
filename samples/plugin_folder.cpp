#include "samples/plugin_folder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMarkerSearchFolders = 4;  // the library's folder and three above it
constexpr size_t kWorkingDirectoryBytes = 4096;
const char kDeletedSuffix[] = " (deleted)";

// An address inside this library, looked up in the process's mappings.
void moduleAnchor() {}

}  // namespace

std::string normalisePath(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fileOpensForReading(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

std::string resolvePluginFolderFrom(const char* environmentValue, const std::string& libraryPath,
                                    const std::function<bool(const std::string&)>& canOpen) {
    if (environmentValue != nullptr && *environmentValue != '\0') return normalisePath(environmentValue);

    const std::string library = normalisePath(libraryPath);
    if (library.empty()) return std::string();
    const std::string folder = parentPath(library);

    // A macOS-style bundle keeps its resources next to the binary's folder.
    const std::string bundleContents = parentPath(folder);
    if (lastComponent(folder) == "MacOS" && lastComponent(bundleContents) == "Contents")
        return bundleContents + "/Resources";

    std::string candidate = folder;
    for (int i = 0; i < kMarkerSearchFolders && !candidate.empty(); ++i) {
        if (canOpen(candidate + "/plugin.json")) return candidate;
        const std::string parent = parentPath(candidate);
        if (parent == candidate) break;
        candidate = parent;
    }

    if (lastComponent(folder) == "VST") return parentPath(folder);
    return folder;
}

bool parseMapsLine(const std::string& line, uintptr_t address, std::string& path) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char permissions[8] = {};
    int pathStart = 0;
    const int fields = std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &start, &end, permissions, &pathStart);
    if (fields < 3 || pathStart <= 0) return false;
    const unsigned long long a = address;
    if (!(start <= a && a < end)) return false;

    path = line.substr(std::min(static_cast<size_t>(pathStart), line.size()));
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    const size_t suffix = sizeof kDeletedSuffix - 1;
    if (path.size() >= suffix && path.compare(path.size() - suffix, suffix, kDeletedSuffix) == 0)
        path.resize(path.size() - suffix);
    return true;
}

std::string mappedPathFromFile(const std::string& mapsFile, uintptr_t address) {
    std::FILE* f = std::fopen(mapsFile.c_str(), "r");
    if (f == nullptr) return std::string();
    std::string path;
    char* line = nullptr;
    size_t capacity = 0;
    // Whole lines of any length, so a long path is never split into a
    // second line that could be misread as a mapping.
    while (getline(&line, &capacity, f) > 0) {
        if (parseMapsLine(line, address, path)) break;
    }
    std::free(line);
    std::fclose(f);
    return path;
}

std::string absoluteLoaderPath(const char* name, const char* workingDirectory) {
    if (name == nullptr) return std::string();
    std::string path = name;
    if (!path.empty() && path[0] != '/' && workingDirectory != nullptr)
        path = std::string(workingDirectory) + "/" + path;
    return path;
}

// loader thread
std::string modulePath() {
    const uintptr_t anchor = reinterpret_cast<uintptr_t>(&moduleAnchor);
    std::string path = mappedPathFromFile("/proc/self/maps", anchor);
    if (!path.empty()) return path;

    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(anchor), &info) == 0 || info.dli_fname == nullptr) return std::string();
    char cwd[kWorkingDirectoryBytes];
    return absoluteLoaderPath(info.dli_fname, getcwd(cwd, sizeof cwd));
}

// loader thread
// Kept in a plain buffer, which has no destructor: a host that exits with an
// instance still open runs the static destructors while that instance's
// loader thread may be scanning. (A folder path as long as the buffer could
// not be opened anyway; it resolves to none.)
std::string resolvePluginFolder() {
    struct FolderText {
        char text[4096];
        size_t size;
    };
    static const FolderText folder = [] {
        FolderText f{};
        const std::string resolved = resolvePluginFolderFrom(std::getenv("MPC_PLUGIN_FOLDER"), modulePath());
        if (resolved.size() < sizeof f.text) {
            std::memcpy(f.text, resolved.data(), resolved.size());
            f.size = resolved.size();
        }
        return f;
    }();
    return std::string(folder.text, folder.size);
}

std::string contentPathFor(const std::string& pluginFolder, const std::string& name) {
    std::string tail = normalisePath(name);
    const size_t first = tail.find_first_not_of('/');
    tail.erase(0, first == std::string::npos ? tail.size() : first);
    return (pluginFolder.empty() ? std::string("Content") : pluginFolder + "/Content") + "/" + tail;
}

std::string contentPath(const std::string& name) { return contentPathFor(resolvePluginFolder(), name); }
