// What the black-box suites that touch sample folders share: a scratch folder
// per suite, the sample-folder environment for one test, standard error caught
// in a file, waiting for the loader thread, and the labels a saved state holds.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"
#include "tools/make-sample-kit/sample_kit.h"

namespace testhost {

// CRESTLINE_TEST_TMP (else /tmp) / suite: each suite writes only there.
inline std::string testRoot(const char* suite) {
    const char* root = std::getenv("CRESTLINE_TEST_TMP");
    return std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/" + suite;
}

// The synthesised starter kit written afresh at `folder` (Crestline_Shouts and
// Crestline_Samples beneath it); false, and a test failure, if it cannot be.
inline bool writeKit(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::vector<std::string> written;
    std::string error;
    if (samplekit::writeSampleKit(folder, written, error)) return true;
    ADD_FAILURE() << error;
    return false;
}

// The kit at root/small, and at root/large the kit with `extra` more files in
// each of its two folders (one byte each, so never readable) whose scan takes
// a while.
struct Kits {
    std::string small, large;
};

inline Kits writeKits(const std::string& root, int extra) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    Kits k{root + "/small", root + "/large"};
    writeKit(k.small);
    writeKit(k.large);
    for (const char* folder : {"/Crestline_Shouts", "/Crestline_Samples"})
        for (int i = 0; i < extra; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/zz_%04d.wav", i);
            std::ofstream(k.large + folder + name).put('x');
        }
    return k;
}

// Points CL_SHOUT_PATH and CL_SAMPLE_PATH at two folders for the lifetime of
// the object and puts back whatever was there before.
class SampleFolders {
public:
    SampleFolders(const std::string& shouts, const std::string& samples) {
        remember("CL_SHOUT_PATH", 0);
        remember("CL_SAMPLE_PATH", 1);
        setenv("CL_SHOUT_PATH", shouts.c_str(), 1);
        setenv("CL_SAMPLE_PATH", samples.c_str(), 1);
    }
    ~SampleFolders() {
        restore("CL_SHOUT_PATH", 0);
        restore("CL_SAMPLE_PATH", 1);
    }
    SampleFolders(const SampleFolders&) = delete;
    SampleFolders& operator=(const SampleFolders&) = delete;

private:
    void remember(const char* name, int i) {
        const char* value = std::getenv(name);
        had[i] = value != nullptr;
        old[i] = had[i] ? value : "";
    }
    void restore(const char* name, int i) {
        if (had[i])
            setenv(name, old[i].c_str(), 1);
        else
            unsetenv(name);
    }
    bool had[2] = {};
    std::string old[2];
};

// Standard error goes to `file` until finish() or the end of the object.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& file) : path(file) {
        std::fflush(stderr);
        saved = dup(2);
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void finish() {
        if (saved < 0) return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
    }

private:
    std::string path;
    int saved = -1;
};

// Polls every 2 ms until the condition holds; false when the time runs out.
template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The 13 sample labels of the state the plug-in saves now: past the parameter
// entries (id length, id, plain and normalized value), the extra state's
// length and "CLN3", one length byte and the text per label.
inline std::vector<std::string> savedLabels(PluginHost& host) {
    const std::vector<uint8_t> chunk = host.saveChunk();
    uint32_t count = 0;
    std::memcpy(&count, chunk.data() + 8, 4);
    size_t p = 12;
    for (uint32_t i = 0; i < count; ++i) p += 1 + chunk[p] + 8;
    p += 4 + 4;
    std::vector<std::string> labels;
    while (labels.size() < 13 && p < chunk.size()) {
        const size_t n = chunk[p++];
        labels.emplace_back(reinterpret_cast<const char*>(chunk.data() + p), n);
        p += n;
    }
    return labels;
}

}  // namespace testhost
