#include "samples/sample_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

bool postPath(PathMailbox& mailbox, const char* text, size_t size) {  // writer's thread
    if (size >= kMaxSamplePathBytes || (size != 0 && text == nullptr)) return false;
    PathText& mine = mailbox.texts[mailbox.writing];
    if (size != 0) std::memcpy(mine.bytes, text, size);
    mine.bytes[size] = '\0';
    mine.size = static_cast<uint32_t>(size);
    // Release: the text is complete before the reader can take it; acquire:
    // the reader has finished with the text that comes back.
    const uint32_t back = mailbox.between.exchange(mailbox.writing | kFreshPath, std::memory_order_acq_rel);
    mailbox.writing = back & (kFreshPath - 1);
    return true;
}

const PathText* takePath(PathMailbox& mailbox) {  // reader's thread
    if ((mailbox.between.load(std::memory_order_relaxed) & kFreshPath) == 0) return nullptr;
    const uint32_t posted = mailbox.between.exchange(mailbox.reading, std::memory_order_acq_rel);
    mailbox.reading = posted & (kFreshPath - 1);
    return &mailbox.texts[mailbox.reading];
}

bool plausibleSamplePath(const char* text, size_t size) {
    if (text == nullptr || size < 6 || size >= kMaxSamplePathBytes || text[0] != '/') return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    if (text[size - 5] == '/') return false;  // a bare ".wav" is a hidden name, not a sample
    const char* end = text + size - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'w' && (end[2] | 0x20) == 'a' && (end[3] | 0x20) == 'v';
}

bool sampleFileUsable(const std::string& path) {  // loader thread
    if (!plausibleSamplePath(path.c_str(), path.size())) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
