// Scratch folders: every test process writes beneath a folder of its own,
// CRESTLINE_TEST_TMP (else /tmp) / crestline-<pid>, which it removes when it
// ends. Tests run side by side (ctest -j, a native run beside an emulated
// one, the same build's suites at once) therefore never meet in a folder,
// and a suite needs no lock for its files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// The process's own folder, made on first use.
inline const std::string& scratchRoot() {
    struct Root {
        std::string path;
        Root() {
            const char* base = std::getenv("CRESTLINE_TEST_TMP");
            path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/crestline-" +
                   std::to_string(static_cast<long>(getpid()));
            std::error_code ec;
            std::filesystem::create_directories(path, ec);
        }
        ~Root() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Root root;
    return root.path;
}

// scratchRoot()/name, neither made nor emptied.
inline std::string scratchPath(const std::string& name) { return scratchRoot() + "/" + name; }

// scratchRoot()/name, empty (throws if it cannot be made).
inline std::string freshFolder(const std::string& name) {
    const std::string path = scratchPath(name);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
    return path;
}

// The plug-in looks for sample folders beside and around its own folder. Tests
// point that folder at a place of the process's own where nothing lies around
// (unless the run sets it itself), so samples elsewhere on the machine never
// leak into a test, and a test that lays sample folders beside it never
// reaches another test process.
inline void isolatePluginFolder() {
    if (std::getenv("MPC_PLUGIN_FOLDER") != nullptr) return;
    setenv("MPC_PLUGIN_FOLDER", scratchPath("isolated-plugin/a/b/c").c_str(), 0);
}

}  // namespace testsupport
