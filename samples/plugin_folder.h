// Where the plug-in is installed: from MPC_PLUGIN_FOLDER, else from the file
// of its own shared library, with the bundle, marker-file and "VST" folder
// rules. Paths are byte strings with forward slashes. Loader thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Backslashes become slashes; trailing slashes go while more than one
// character is left, so a lone slash stays.
std::string normalisePath(std::string path);
// The text before the last slash: "/" when that slash is the first
// character, "" when there is none.
std::string parentPath(const std::string& path);
// The text after the last slash, or the whole path without one.
std::string lastComponent(const std::string& path);

// True when the file can be opened for reading; it is closed again at once.
bool fileOpensForReading(const std::string& path);

// The plug-in folder for a given environment value (null when unset) and
// library path. `canOpen` answers for the "plugin.json" marker files, so the
// rules can be tried without touching the file system.
std::string resolvePluginFolderFrom(const char* environmentValue, const std::string& libraryPath,
                                    const std::function<bool(const std::string&)>& canOpen = fileOpensForReading);

// One line of /proc/self/maps. True when its range holds `address`; `path`
// is then the mapped file (possibly empty), without " (deleted)".
bool parseMapsLine(const std::string& line, uintptr_t address, std::string& path);
// The file mapped at `address` by the first line of a maps file that holds it.
std::string mappedPathFromFile(const std::string& mapsFile, uintptr_t address);
// The dynamic loader's file name made absolute against the working
// directory (null when it cannot be read: the name stays relative).
std::string absoluteLoaderPath(const char* name, const char* workingDirectory);

// The full path of the shared library holding this code, or "".
std::string modulePath();
// The plug-in folder, worked out on the first call and fixed for the process.
std::string resolvePluginFolder();

// <plug-in folder>/Content/<name>, or Content/<name> without a plug-in folder.
std::string contentPathFor(const std::string& pluginFolder, const std::string& name);
std::string contentPath(const std::string& name);
