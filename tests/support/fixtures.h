// What the black-box suites that touch sample folders share: a scratch folder
// per suite, the sample-folder environment for one test, standard error caught
// in a file and waiting for the loader thread.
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
#include "scratch.h"
#include "tools/make-sample-kit/sample_kit.h"

namespace testhost {

// The suite's folder in the process's scratch folder: each suite writes only there.
inline std::string testRoot(const char* suite) { return testsupport::scratchPath(suite); }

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

// A parameter's index by its id, from the ids the saved state lists in index
// order; a test failure (and index 0) for an id the plug-in does not have.
struct ParameterIndex {
    explicit ParameterIndex(PluginHost& host) : ids(host.parameterIds()) {}
    int32_t operator()(const std::string& id) const {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return static_cast<int32_t>(i);
        ADD_FAILURE() << "no parameter " << id;
        return 0;
    }
    std::vector<std::string> ids;
};

// The 13 sample selections in the order the saved state keeps them (shout A,
// shout B, FX sample, impact sample, then the nine lanes) and the nine lanes'
// levels.
struct SampleSelections {
    explicit SampleSelections(const ParameterIndex& index)
        : selections{index("shouta"), index("shoutb"), index("fxsample"), index("impsample")} {
        for (int lane = 0; lane < 9; ++lane) {
            selections.push_back(index("sl" + std::to_string(lane) + "smp"));
            levels.push_back(index("sl" + std::to_string(lane) + "lvl"));
        }
    }
    std::vector<int32_t> selections, levels;
};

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

// Waits until every slot the current values select has its file loaded:
// the four dedicated slots always, a lane once its level is above zero. A
// slot counts once its saved label is the entry its parameter points at.
inline bool waitForSelections(PluginHost& host) {
    const char* selectionIds[] = {"shouta", "shoutb", "fxsample", "impsample"};
    std::vector<int32_t> selection, level;
    for (const char* id : selectionIds) {
        selection.push_back(host.indexOf(id));
        level.push_back(-1);
    }
    for (int lane = 0; lane < 9; ++lane) {
        selection.push_back(host.indexOf("sl" + std::to_string(lane) + "smp"));
        level.push_back(host.indexOf("sl" + std::to_string(lane) + "lvl"));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::vector<uint8_t> chunk = host.saveChunk();
        uint32_t count = 0;
        std::memcpy(&count, chunk.data() + 8, 4);
        size_t p = 12;
        for (uint32_t i = 0; i < count; ++i) p += 1 + chunk[p] + 8;
        p += 8;
        bool all = true;
        for (size_t s = 0; s < selection.size() && p < chunk.size(); ++s) {
            const size_t n = chunk[p++];
            const std::string label(reinterpret_cast<const char*>(chunk.data() + p), n);
            p += n;
            if (level[s] >= 0 && host.get(level[s]) <= 0.0f) continue;
            const std::string shown = host.display(selection[s]);
            const bool matches =
                !label.empty() && (label == shown || (label.size() > shown.size() + 3 &&
                                                      label.compare(label.size() - shown.size() - 3, std::string::npos,
                                                                    " / " + shown) == 0));
            all = all && matches;
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

}  // namespace testhost
