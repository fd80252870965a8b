/*
 * Writes an output under a temporary name so that a regular target is replaced only by a finished
 * file. openPendingFile opens the stream, the caller writes to it, and commitPendingFile flushes,
 * closes and renames; discardPendingFile, which the destructor also runs, removes what was not
 * committed. Standard output, devices and FIFOs are written in place instead. A fixed table of
 * temporary paths is shared with the signal handler, which acts once removePartialFilesOnSignals
 * has installed it.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary files open right now, for the signal handler: fixed storage,
// since the handler may only call async-signal-safe functions.
constexpr int kMaxPending = 8;
// The 16 extra bytes leave room for the ".partial" added to a path of up to PATH_MAX.
char pendingPaths[kMaxPending][PATH_MAX + 16];
volatile sig_atomic_t pendingUsed[kMaxPending];

// A path that is too long, or a ninth file at once, is not recorded: it is still written, but a
// signal would leave it behind.
void registerTemporary(const std::string& path) {
    if (path.size() >= sizeof pendingPaths[0]) return;
    for (int i = 0; i < kMaxPending; ++i)
        if (!pendingUsed[i]) {
            // The copy comes before the flag: a flag raised first would let a signal in between
            // unlink a half-copied name.
            std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            pendingUsed[i] = 1;
            return;
        }
}

void forgetTemporary(const std::string& path) {
    for (int i = 0; i < kMaxPending; ++i)
        if (pendingUsed[i] && path == pendingPaths[i]) pendingUsed[i] = 0;
}

void onSignal(int signalNumber) {
    for (int i = 0; i < kMaxPending; ++i)
        if (pendingUsed[i]) unlink(pendingPaths[i]);
    // With the default action restored, raising the signal again ends the process by that signal,
    // so the parent sees the true cause. Without this the program would carry on after losing its
    // files.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// The file a path will name once written: its identity when it exists (so a
// symlink or "../x" is seen through), else the resolved folder and the name.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

// realpath needs an existing path, so for a new file only the folder is resolved: "a.wav" uses
// ".", "/a.wav" uses "/". If that fails too, the folder stays as typed.
FileIdentity identify(const std::string& path) {
    FileIdentity id;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        return id;
    }
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    id.resolved = (realpath(folder.c_str(), resolved) ? std::string(resolved) : folder) + "/" + name;
    return id;
}

}  // namespace

// After a commit this finds no open file and nothing to remove.
PendingFile::~PendingFile() { discardPendingFile(*this); }

void removePartialFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SIGPIPE is included because a reader that closes the pipe would otherwise end the process
    // with temporary files left behind.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signalNumber, &action, nullptr);
}

// stat follows symlinks, so a link to a device counts as special; a missing path does not.
bool isSpecialFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// pending must not hold an open stream, since its fields are overwritten without closing it.
bool openPendingFile(PendingFile& pending, const std::string& path, std::string& error) {
    pending.path = path;
    pending.finalPath = path;
    pending.temporaryPath.clear();
    pending.committed = false;
    pending.inPlace = false;
    pending.toStdout = false;
    if (path == "-") {
        pending.inPlace = pending.toStdout = true;
        pending.file = stdout;
        return true;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = "cannot write " + path + ": it is a folder";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            pending.inPlace = true;
            pending.file = std::fopen(path.c_str(), "wb");
            if (!pending.file) {
                error = "cannot write " + path + ": " + std::strerror(errno);
                return false;
            }
            return true;
        }
        // A symlink to a song stays a symlink: the new file replaces its target.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) pending.finalPath = resolved;
    }
    // The temporary file sits beside its target because rename cannot cross file systems.
    pending.temporaryPath = pending.finalPath + ".partial";
    // Registered before fopen, so the file never exists unknown to the handler.
    registerTemporary(pending.temporaryPath);
    pending.file = std::fopen(pending.temporaryPath.c_str(), "wb");
    if (!pending.file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        forgetTemporary(pending.temporaryPath);
        pending.temporaryPath.clear();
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
    // fclose may change errno, so the reason for a failed flush is saved first.
    int savedErrno = errno;
    bool closed = true;
    // Standard output is flushed but left open, as it belongs to the whole process.
    if (!pending.toStdout) {
        closed = std::fclose(pending.file) == 0;
        if (written && !closed) savedErrno = errno;
    }
    pending.file = nullptr;
    if (!written || !closed) {
        error = "cannot write " + pending.path + ": " + std::strerror(savedErrno);
        discardPendingFile(pending);
        return false;
    }
    if (!pending.inPlace && std::rename(pending.temporaryPath.c_str(), pending.finalPath.c_str()) != 0) {
        error = "cannot write " + pending.path + ": " + std::strerror(errno);
        discardPendingFile(pending);
        return false;
    }
    pending.committed = true;
    forgetTemporary(pending.temporaryPath);
    return true;
}

void discardPendingFile(PendingFile& pending) {
    if (pending.file && !pending.toStdout) std::fclose(pending.file);
    pending.file = nullptr;
    // In-place outputs have an empty temporaryPath, so a device is closed but not removed.
    if (!pending.committed && !pending.temporaryPath.empty()) {
        std::remove(pending.temporaryPath.c_str());
        forgetTemporary(pending.temporaryPath);
    }
    pending.temporaryPath.clear();
}

// Device and inode also match hard links. "-" equals nothing, not even another "-".
bool sameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    FileIdentity first = identify(a), second = identify(b);
    if (first.exists != second.exists) return false;
    if (first.exists) return first.device == second.device && first.inode == second.inode;
    return first.resolved == second.resolved;
}
