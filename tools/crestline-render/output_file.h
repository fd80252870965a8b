// An output written beside its final name and moved into place only once it
// is complete: a failed render never leaves half a file behind, nor spoils
// the good one from the last run.
#pragma once

#include <cstdio>
#include <string>

struct PendingFile {
    std::string path;
    std::string temporaryPath;
    FILE* file = nullptr;
    bool committed = false;

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();
};

// Opens the temporary file at once, so that an output that cannot be written
// is reported before the render starts.
bool openPendingFile(PendingFile& pending, const std::string& path, std::string& error);
bool commitPendingFile(PendingFile& pending, std::string& error);
void discardPendingFile(PendingFile& pending);

// True when both paths name the same existing file.
bool sameFile(const std::string& a, const std::string& b);
