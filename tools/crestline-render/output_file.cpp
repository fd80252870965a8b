#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

PendingFile::~PendingFile() { discardPendingFile(*this); }

bool openPendingFile(PendingFile& pending, const std::string& path, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    pending.path = path;
    pending.temporaryPath = path + ".partial";
    pending.committed = false;
    pending.file = std::fopen(pending.temporaryPath.c_str(), "wb");
    if (!pending.file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool commitPendingFile(PendingFile& pending, std::string& error) {
    if (!pending.file) {
        error = "cannot write " + pending.path;
        return false;
    }
    bool written = std::fflush(pending.file) == 0 && !std::ferror(pending.file);
    int savedErrno = errno;
    bool closed = std::fclose(pending.file) == 0;
    if (written && !closed) savedErrno = errno;
    pending.file = nullptr;
    if (!written || !closed) {
        error = "cannot write " + pending.path + ": " + std::strerror(savedErrno);
        std::remove(pending.temporaryPath.c_str());
        return false;
    }
    if (std::rename(pending.temporaryPath.c_str(), pending.path.c_str()) != 0) {
        error = "cannot write " + pending.path + ": " + std::strerror(errno);
        std::remove(pending.temporaryPath.c_str());
        return false;
    }
    pending.committed = true;
    return true;
}

void discardPendingFile(PendingFile& pending) {
    if (pending.file) {
        std::fclose(pending.file);
        pending.file = nullptr;
    }
    if (!pending.committed && !pending.temporaryPath.empty()) std::remove(pending.temporaryPath.c_str());
    pending.temporaryPath.clear();
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
