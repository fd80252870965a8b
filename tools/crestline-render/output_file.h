// An output written beside its final name and moved into place only once it
// is complete: a failed or interrupted render never leaves half a file
// behind, nor spoils the good one from the last run. An output that already
// exists and is not a regular file (a device, a FIFO, a terminal) is written
// in place, and "-" is standard output: renaming over them would replace the
// node with a plain file.
#pragma once

#include <cstdio>
#include <string>

struct PendingFile {
    std::string path;           // as the user gave it
    std::string finalPath;      // where the finished file goes: a symlink's target
    std::string temporaryPath;  // empty when written in place
    FILE* file = nullptr;
    bool inPlace = false;  // a device, FIFO, terminal or standard output
    bool toStdout = false;
    bool committed = false;

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();
};

// Opens the output at once, so that one that cannot be written is reported
// before the render starts.
bool openPendingFile(PendingFile& pending, const std::string& path, std::string& error);
bool commitPendingFile(PendingFile& pending, std::string& error);
void discardPendingFile(PendingFile& pending);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary file still open,
// then end the process as the signal would have.
void removePartialFilesOnSignals();

// True when both paths name the same file, existing or about to be written:
// through "./", "../" and symlinks.
bool sameFile(const std::string& a, const std::string& b);
// An existing file that is not a regular file or folder.
bool isSpecialFile(const std::string& path);
