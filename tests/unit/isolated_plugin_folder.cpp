// White-box tests see the same isolated plug-in folder as the black-box ones:
// sample folders lying elsewhere on the machine never reach a test.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const bool isolated = [] {
    if (std::getenv("MPC_PLUGIN_FOLDER") != nullptr) return false;
    const char* tmp = std::getenv("CRESTLINE_TEST_TMP");
    const std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/isolated-plugin-" +
                             std::to_string(static_cast<long>(getpid())) + "/a/b/c";
    setenv("MPC_PLUGIN_FOLDER", base.c_str(), 0);
    return true;
}();

}  // namespace
