// File names reach the host as display texts: control characters and bytes
// that are no UTF-8 never do. The saved label keeps the real name, so the
// project still finds the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin_host.h"

using testhost::PluginHost;

namespace {

std::string scratch(const std::string& name) {
    const char* root = std::getenv("CRESTLINE_TEST_TMP");
    return std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/host_texts/" + name;
}

// 64 frames of 16-bit stereo silence.
void writeWav(const std::string& path) {
    std::vector<uint8_t> h;
    auto u32 = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&h](uint16_t v) {
        h.push_back(static_cast<uint8_t>(v));
        h.push_back(static_cast<uint8_t>(v >> 8));
    };
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    u32(36 + 256);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    u32(256);
    h.resize(h.size() + 256, 0);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
}

bool waitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Shout A's label in the state the plug-in saves now.
std::string savedShoutA(PluginHost& host) {
    const std::vector<uint8_t> chunk = host.saveChunk();
    uint32_t count = 0;
    std::memcpy(&count, chunk.data() + 8, 4);
    size_t p = 12;
    for (uint32_t i = 0; i < count; ++i) p += 1 + chunk[p] + 8;
    p += 4 + 4;
    if (p >= chunk.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(chunk.data() + p + 1), chunk[p]);
}

// A control character becomes a space, a byte that begins no well-formed
// character a '?'; well-formed text passes as it is, and what is shown,
// typed back, selects the file again.
TEST(HostTexts, FileNamesShownWithoutControlsOrBrokenUtf8) {
    struct Case {
        const char* name;  // the file's name without ".wav"
        const char* shown;
    };
    const Case cases[] = {
        {"line\nbreak", "line break"},
        {"tab\there", "tab here"},
        {"return\r", "return "},
        {"bell\a", "bell "},
        {"escape \x1b[31mred", "escape  [31mred"},
        {"delete\x7f", "delete "},
        {"next line \xc2\x85 C1", "next line   C1"},
        {"latin-1 caf\xe9", "latin-1 caf?"},
        {"a lone lead \xc3", "a lone lead ?"},
        {"overlong \xc0\xaf", "overlong ??"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF ????"},
        {"\xff\xfe", "??"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x8a",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x8a"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string folder = scratch("case" + std::to_string(i++));
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder + "/shouts");
        std::filesystem::create_directories(folder + "/samples");
        writeWav(folder + "/shouts/" + c.name + ".wav");
        setenv("CL_SHOUT_PATH", (folder + "/shouts").c_str(), 1);
        setenv("CL_SAMPLE_PATH", (folder + "/samples").c_str(), 1);
        {
            PluginHost host;
            const int32_t shoutA = host.indexOf("shouta");
            ASSERT_TRUE(waitFor([&] { return savedShoutA(host) == c.name; })) << savedShoutA(host);
            EXPECT_EQ(host.display(shoutA), c.shown);
            EXPECT_TRUE(host.type(shoutA, c.shown));  // the shown text typed back finds the file
        }
        unsetenv("CL_SHOUT_PATH");
        unsetenv("CL_SAMPLE_PATH");
    }
}

}  // namespace
